// SPDX-License-Identifier: MIT
// Skinning: ns per vertex-influence for 1, 2 and 4 influences per vertex, on
// a 100,000-vertex submesh with 64 bones, positions and normals apart and
// together (the two getters one after the other, and for the library also
// GetVerticesAndNormals, which does both in one pass). "Library" is
// KynRenderer's getters (portable and AVX2 paths); "Literal" evaluates the
// formulas step by step with KynVector::Rotate and Add in the same run. Before
// timing, both are compared: every component must agree within float
// rounding, 4 ulps of the size of the terms it is summed from (counters
// max_ulps_*, and exact_share_* for the share of bit-identical components).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kynema/internal/lanepath.h"
#include "kynema/kynema.h"
#include "random_skeleton.h"

namespace {

constexpr int kVertexCount = 100000;
constexpr int kBoneCount = 64;

// A 64-bone tree in a random pose and one submesh per influence count.
struct Character {
    KynCoreModel core{"bench"};
    std::unique_ptr<KynModel> model;

    Character() {
        std::mt19937 random(5);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        core.coreSkeleton = RandomSkeleton(kBoneCount, random);

        auto mesh = std::make_unique<KynCoreMesh>();
        for (int influences : {1, 2, 4}) {
            KynCoreSubmesh& submesh = mesh->coreSubmeshes.emplace_back();
            submesh.vertices.resize(kVertexCount);
            for (Vertex& vertex : submesh.vertices) {
                float total = 0.0f;
                for (int k = 0; k < influences; ++k) {
                    Influence influence;
                    influence.boneId = int(random() % kBoneCount);
                    influence.weight = 0.1f + 0.5f * (unit(random) + 1.0f);
                    total += influence.weight;
                    influence.position =
                        KynVector(20 * unit(random), 20 * unit(random), 20 * unit(random));
                    KynVector n(unit(random), unit(random), unit(random));
                    const float s = 1.0f / std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
                    influence.normal = KynVector(n.x * s, n.y * s, n.z * s);
                    vertex.influences.push_back(influence);
                }
                for (Influence& influence : vertex.influences) influence.weight /= total;
            }
        }
        core.AddCoreMesh(std::move(mesh));
        model = std::make_unique<KynModel>(&core);
        model->GetRenderer()->AttachMesh(0);

        KynSkeleton& pose = *model->GetSkeleton();
        pose.ResetWeights();
        for (int b = 0; b < kBoneCount; ++b) {
            KynQuaternion q(unit(random), unit(random), unit(random), unit(random));
            const double length = std::sqrt(double(q.x) * q.x + double(q.y) * q.y +
                                            double(q.z) * q.z + double(q.w) * q.w);
            q = KynQuaternion(float(q.x / length), float(q.y / length), float(q.z / length),
                              float(q.w / length));
            pose.GetBone(b)->BlendSample(1.0f, KynVector(unit(random), unit(random), unit(random)),
                                         q);
        }
        pose.CommitLayer();
        pose.ComputeAbsoluteTransforms();
    }

    const KynCoreSubmesh& Submesh(int index) const {
        return core.GetCoreMesh(0)->coreSubmeshes[index];
    }
};

Character& TheCharacter() {
    static Character character;
    return character;
}

int SubmeshIndex(int influences) {
    return influences == 1 ? 0 : influences == 2 ? 1 : 2;
}

// The largest component's size.
float Size(const KynVector& v) {
    return std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
}

// The formulas as written: rotate, translate, weigh, sum in float32. With
// `scales`, also the size of what each result is summed from (sum of
// weight times term size), against which rounding errors are measured.
void LiteralPositions(const KynSkeleton& skeleton, const KynCoreSubmesh& submesh, TVertices& out,
                      std::vector<float>* scales = nullptr) {
    out.resize(submesh.vertices.size());
    if (scales) scales->assign(submesh.vertices.size(), 0.0f);
    for (size_t i = 0; i < submesh.vertices.size(); ++i) {
        float sum[3] = {0, 0, 0};
        for (const Influence& influence : submesh.vertices[i].influences) {
            const KynBone& bone = *skeleton.GetBone(influence.boneId);
            KynVector p = influence.position;
            p.Rotate(bone.GetAbsoluteRotation());
            if (scales)
                (*scales)[i] +=
                    std::fabs(influence.weight) * (Size(p) + Size(bone.GetAbsoluteTranslation()));
            p.Add(bone.GetAbsoluteTranslation());
            const float c[] = {p.x, p.y, p.z};
            for (int k = 0; k < 3; ++k)
                sum[k] = float(double(sum[k]) + double(influence.weight) * c[k]);
        }
        out[i] = KynVector(sum[0], sum[1], sum[2]);
    }
}

// Normals: the scale is the terms' size over the length of their sum, which
// the normalisation divides by.
void LiteralNormals(const KynSkeleton& skeleton, const KynCoreSubmesh& submesh, TNormals& out,
                    std::vector<float>* scales = nullptr) {
    out.resize(submesh.vertices.size());
    if (scales) scales->assign(submesh.vertices.size(), 0.0f);
    for (size_t i = 0; i < submesh.vertices.size(); ++i) {
        float sum[3] = {0, 0, 0};
        for (const Influence& influence : submesh.vertices[i].influences) {
            KynVector n = influence.normal;
            n.Rotate(skeleton.GetBone(influence.boneId)->GetAbsoluteRotation());
            if (scales) (*scales)[i] += std::fabs(influence.weight) * Size(n);
            const float c[] = {n.x, n.y, n.z};
            for (int k = 0; k < 3; ++k)
                sum[k] = float(double(sum[k]) + double(influence.weight) * c[k]);
        }
        const double s = float(1.0 / std::sqrt(double(sum[0]) * sum[0] + double(sum[1]) * sum[1] +
                                               double(sum[2]) * sum[2]));
        out[i] = KynVector(float(sum[0] * s), float(sum[1] * s), float(sum[2] * s));
        if (scales) (*scales)[i] = std::max(1.0f, float((*scales)[i] * s));
    }
}

int64_t UlpDistance(float a, float b) {
    int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    const int64_t ka = ia < 0 ? int64_t(INT32_MIN) - ia : ia;
    const int64_t kb = ib < 0 ? int64_t(INT32_MIN) - ib : ib;
    return ka > kb ? ka - kb : kb - ka;
}

struct Agreement {
    int64_t maxUlps = 0;      // largest difference, in ulps of the vertex's scale
    double exactShare = 0.0;  // share of components equal bit for bit
};

Agreement Compare(const std::vector<KynVector>& a, const std::vector<KynVector>& b,
                  const std::vector<float>& scales) {
    Agreement result;
    size_t exact = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const float ca[] = {a[i].x, a[i].y, a[i].z}, cb[] = {b[i].x, b[i].y, b[i].z};
        const float ulp = std::nextafter(scales[i], INFINITY) - scales[i];
        for (int k = 0; k < 3; ++k) {
            if (UlpDistance(ca[k], cb[k]) == 0) {
                ++exact;
                continue;
            }
            result.maxUlps =
                std::max(result.maxUlps, int64_t(std::ceil(std::fabs(ca[k] - cb[k]) / ulp)));
        }
    }
    result.exactShare = double(exact) / double(3 * a.size());
    return result;
}

// Fails the benchmark unless library and literal paths agree within 4 ulps.
bool CheckAgreement(benchmark::State& state, int influences) {
    Character& character = TheCharacter();
    KynRenderer& renderer = *character.model->GetRenderer();
    renderer.BeginRendering();
    renderer.SelectMeshSubmesh(0, SubmeshIndex(influences));
    TVertices library, literal;
    std::vector<float> scales;
    renderer.GetVertices(library);
    LiteralPositions(*character.model->GetSkeleton(), character.Submesh(SubmeshIndex(influences)),
                     literal, &scales);
    const Agreement positions = Compare(library, literal, scales);
    renderer.GetNormals(library);
    LiteralNormals(*character.model->GetSkeleton(), character.Submesh(SubmeshIndex(influences)),
                   literal, &scales);
    const Agreement normals = Compare(library, literal, scales);
    state.counters["max_ulps_positions"] = double(positions.maxUlps);
    state.counters["max_ulps_normals"] = double(normals.maxUlps);
    state.counters["exact_share_positions"] = positions.exactShare;
    state.counters["exact_share_normals"] = normals.exactShare;
    if (positions.maxUlps > 4 || normals.maxUlps > 4) {
        static std::string message;
        message = "library skinning differs from the literal formulas: " +
                  std::to_string(positions.maxUlps) + " ulps (positions), " +
                  std::to_string(normals.maxUlps) + " ulps (normals)";
        state.SkipWithError(message.c_str());
        return false;
    }
    return true;
}

using Clock = std::chrono::steady_clock;

// Wall time of the timed loop per vertex-influence, in ns.
void SetRate(benchmark::State& state, int influences, Clock::time_point start) {
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    state.counters["ns_per_vertex_influence"] =
        ns / (double(state.iterations()) * kVertexCount * influences);
}

enum Part { kPositions = 1, kNormals = 2, kBoth = 3, kOnePass = 4 };

void BM_LibrarySkinning(benchmark::State& state) {
    const int influences = int(state.range(0));
    const Part part = Part(state.range(1));
    const KynLanePath path = state.range(2) == 0 ? KynLanePath::Portable : KynLanePath::Avx2;
    if (!KynSelectLanePathForTesting(path)) {
        state.SkipWithError("this processor has no AVX2 and FMA");
        return;
    }
    if (!CheckAgreement(state, influences)) return;
    KynRenderer& renderer = *TheCharacter().model->GetRenderer();
    renderer.BeginRendering();
    renderer.SelectMeshSubmesh(0, SubmeshIndex(influences));
    TVertices vertices;
    TNormals normals;
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        if (part == kOnePass) {
            renderer.GetVerticesAndNormals(vertices, normals);
        } else {
            if (part & kPositions) renderer.GetVertices(vertices);
            if (part & kNormals) renderer.GetNormals(normals);
        }
        benchmark::DoNotOptimize(vertices.data());
        benchmark::DoNotOptimize(normals.data());
    }
    SetRate(state, influences, start);
}

void BM_LiteralSkinning(benchmark::State& state) {
    const int influences = int(state.range(0));
    const Part part = Part(state.range(1));
    Character& character = TheCharacter();
    const KynCoreSubmesh& submesh = character.Submesh(SubmeshIndex(influences));
    TVertices vertices;
    TNormals normals;
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        if (part & kPositions) LiteralPositions(*character.model->GetSkeleton(), submesh, vertices);
        if (part & kNormals) LiteralNormals(*character.model->GetSkeleton(), submesh, normals);
        benchmark::DoNotOptimize(vertices.data());
        benchmark::DoNotOptimize(normals.data());
    }
    SetRate(state, influences, start);
}

// Arguments: influences per vertex, part (1 positions, 2 normals, 3 both,
// 4 both in one pass), and for the library its path (0 portable, 1 AVX2 and
// FMA).
BENCHMARK(BM_LibrarySkinning)
    ->ArgsProduct({{1, 2, 4}, {kPositions, kNormals, kBoth, kOnePass}, {0, 1}})
    ->ArgNames({"influences", "part", "avx2"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiteralSkinning)
    ->ArgsProduct({{1, 2, 4}, {kPositions, kNormals, kBoth}})
    ->ArgNames({"influences", "part"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
