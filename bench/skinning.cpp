// SPDX-License-Identifier: MIT
// Skinning: ns per vertex-influence on submeshes of 10,000, 100,000 and
// 1,000,000 vertices with 1, 2 and 4 influences each (one influence has
// weight 1: rigid vertices), 64 bones. Positions and normals in one pass
// (GetVerticesAndNormals) on every submesh, and at 100,000 vertices also
// apart and together (the two getters one after the other). "Library" is
// KynRenderer's getters on each lane path (portable, AVX2, AVX-512);
// "Literal" evaluates the formulas step by step with KynVector::Rotate and
// Add in the same run. Before timing, both are compared: every component
// must agree within float rounding, 4 ulps of the size of the terms it is
// summed from (counters max_ulps_*, and exact_share_* for the share of
// bit-identical components), and every path must give the portable path's
// floats bit for bit. "LibrarySkinningScaled" is the same character with a
// non-uniform scale on every bone (affine frames: positions and normals in
// a pass each, the normals by the frames' inverse transposes), beside the
// rows without scale of the same cells. "FloatSkinning" is the one-pass call
// with KynSkinPrecision::Float on each path, in every cell.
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

constexpr int kBoneCount = 64;

// A 64-bone tree in a random pose and one submesh of `vertexCount` vertices
// with `influences` influences each.
struct Character {
    KynCoreModel core{"bench"};
    std::unique_ptr<KynModel> model;
    int vertexCount;
    int influences;
    bool scaled;

    Character(int vertices, int perVertex, bool withScale)
        : vertexCount(vertices), influences(perVertex), scaled(withScale) {
        std::mt19937 random(5);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        core.coreSkeleton = RandomSkeleton(kBoneCount, random);

        auto mesh = std::make_unique<KynCoreMesh>();
        KynCoreSubmesh& submesh = mesh->coreSubmeshes.emplace_back();
        submesh.vertices.resize(vertexCount);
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
            const KynVector translation(unit(random), unit(random), unit(random));
            if (scaled)
                pose.GetBone(b)->BlendSample(
                    1.0f, translation, q,
                    KynVector(1.25f + 0.75f * unit(random), 1.25f + 0.75f * unit(random),
                              1.25f + 0.75f * unit(random)));
            else
                pose.GetBone(b)->BlendSample(1.0f, translation, q);
        }
        pose.CommitLayer();
        pose.ComputeAbsoluteTransforms();
        model->GetRenderer()->BeginRendering();
    }

    const KynCoreSubmesh& Submesh() const { return core.GetCoreMesh(0)->coreSubmeshes[0]; }
    KynRenderer& Renderer() const { return *model->GetRenderer(); }
};

// The character of one cell, made when a benchmark of another cell asks
// (the largest cells take hundreds of megabytes, so one is kept at a time).
Character& TheCharacter(int vertexCount, int influences, bool scaled = false) {
    static std::unique_ptr<Character> character;
    if (!character || character->vertexCount != vertexCount ||
        character->influences != influences || character->scaled != scaled) {
        character.reset();
        character = std::make_unique<Character>(vertexCount, influences, scaled);
    }
    return *character;
}

// The bone's frame applied to p: rotated, or by an affine frame's linear
// part M, in float (what the literal formulas do).
KynVector Transformed(const KynBone& bone, const KynVector& p) {
    const KynBoneLinear& linear = bone.GetAbsoluteLinear();
    if (!linear.affine) {
        KynVector rotated = p;
        rotated.Rotate(bone.GetAbsoluteRotation());
        return rotated;
    }
    const float* m = &linear.rows[0][0];
    return KynVector(float(double(m[0]) * p.x + double(m[1]) * p.y + double(m[2]) * p.z),
                     float(double(m[3]) * p.x + double(m[4]) * p.y + double(m[5]) * p.z),
                     float(double(m[6]) * p.x + double(m[7]) * p.y + double(m[8]) * p.z));
}

// The normal n by the bone: rotated, or by M^-T (adjugate over determinant)
// for an affine frame.
KynVector TransformedNormal(const KynBone& bone, const KynVector& n) {
    const KynBoneLinear& linear = bone.GetAbsoluteLinear();
    if (!linear.affine) return Transformed(bone, n);
    const auto& m = linear.rows;
    double c[3][3];
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            c[r][k] = double(m[(r + 1) % 3][(k + 1) % 3]) * m[(r + 2) % 3][(k + 2) % 3] -
                      double(m[(r + 1) % 3][(k + 2) % 3]) * m[(r + 2) % 3][(k + 1) % 3];
    const double det = m[0][0] * c[0][0] + m[0][1] * c[0][1] + m[0][2] * c[0][2];
    return KynVector(float((c[0][0] * n.x + c[0][1] * n.y + c[0][2] * n.z) / det),
                     float((c[1][0] * n.x + c[1][1] * n.y + c[1][2] * n.z) / det),
                     float((c[2][0] * n.x + c[2][1] * n.y + c[2][2] * n.z) / det));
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
            KynVector p = Transformed(bone, influence.position);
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
            const KynVector n =
                TransformedNormal(*skeleton.GetBone(influence.boneId), influence.normal);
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

// The library's positions and normals on `path`, in one pass.
void SkinOnPath(KynRenderer& renderer, KynLanePath path, TVertices& positions, TNormals& normals) {
    const KynLanePath chosen = KynActiveLanePath();
    KynSelectLanePathForTesting(path);
    renderer.GetVerticesAndNormals(positions, normals);
    KynSelectLanePathForTesting(chosen);
}

bool SameBits(const std::vector<KynVector>& a, const std::vector<KynVector>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0;
}

// Fails the benchmark unless the library (on the active path) and the
// literal formulas agree within 4 ulps, and the path gives the portable
// path's floats.
bool CheckAgreement(benchmark::State& state, Character& character) {
    KynRenderer& renderer = character.Renderer();
    const KynSkeleton& skeleton = *character.model->GetSkeleton();
    TVertices library, literal, portable;
    TNormals libraryNormals, portableNormals;
    std::vector<float> scales;
    SkinOnPath(renderer, KynActiveLanePath(), library, libraryNormals);
    SkinOnPath(renderer, KynLanePath::Portable, portable, portableNormals);
    if (!SameBits(library, portable) || !SameBits(libraryNormals, portableNormals)) {
        state.SkipWithError("the path's floats differ from the portable path's");
        return false;
    }
    LiteralPositions(skeleton, character.Submesh(), literal, &scales);
    const Agreement positions = Compare(library, literal, scales);
    LiteralNormals(skeleton, character.Submesh(), literal, &scales);
    const Agreement normals = Compare(libraryNormals, literal, scales);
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
void SetRate(benchmark::State& state, const Character& character, Clock::time_point start) {
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    state.counters["ns_per_vertex_influence"] =
        ns / (double(state.iterations()) * character.vertexCount * character.influences);
}

enum Part { kPositions = 1, kNormals = 2, kBoth = 3, kOnePass = 4 };

constexpr KynLanePath kPaths[] = {KynLanePath::Portable, KynLanePath::Avx2, KynLanePath::Avx512};

void LibrarySkinning(benchmark::State& state, bool scaled) {
    Character& character = TheCharacter(int(state.range(0)), int(state.range(1)), scaled);
    const Part part = Part(state.range(2));
    const KynLanePath chosen = KynActiveLanePath();
    if (!KynSelectLanePathForTesting(kPaths[state.range(3)])) {
        state.SkipWithError("this processor does not offer the path");
        return;
    }
    if (CheckAgreement(state, character)) {
        KynRenderer& renderer = character.Renderer();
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
        SetRate(state, character, start);
    }
    KynSelectLanePathForTesting(chosen);
}

void BM_LibrarySkinning(benchmark::State& state) {
    LibrarySkinning(state, false);
}

void BM_LibrarySkinningScaled(benchmark::State& state) {
    LibrarySkinning(state, true);
}

// Float skinning (KynSkinPrecision::Float) on a path, in one pass, after a
// check that every component is within 1e-5 of the exact one relative to
// the size of the terms it sums (the literal formulas' scales): counters
// max_relative_positions and max_relative_normals.
void BM_FloatSkinning(benchmark::State& state) {
    Character& character = TheCharacter(int(state.range(0)), int(state.range(1)));
    const KynLanePath chosen = KynActiveLanePath();
    if (!KynSelectLanePathForTesting(kPaths[state.range(2)])) {
        state.SkipWithError("this processor does not offer the path");
        return;
    }
    KynRenderer& renderer = character.Renderer();
    const KynSkeleton& skeleton = *character.model->GetSkeleton();
    TVertices vertices, exact, literal;
    TNormals normals, exactNormals;
    std::vector<float> positionScales, normalScales;
    renderer.GetVerticesAndNormals(exact, exactNormals);
    renderer.SetSkinPrecision(KynSkinPrecision::Float);
    renderer.GetVerticesAndNormals(vertices, normals);
    LiteralPositions(skeleton, character.Submesh(), literal, &positionScales);
    LiteralNormals(skeleton, character.Submesh(), literal, &normalScales);
    double worst[2] = {0, 0};
    for (size_t i = 0; i < vertices.size(); ++i) {
        const float* got[2] = {&vertices[i].x, &normals[i].x};
        const float* want[2] = {&exact[i].x, &exactNormals[i].x};
        const float scale[2] = {positionScales[i], normalScales[i]};
        for (int part = 0; part < 2; ++part)
            for (int c = 0; c < 3; ++c)
                worst[part] = std::max(
                    worst[part], std::fabs(double(got[part][c]) - want[part][c]) / scale[part]);
    }
    state.counters["max_relative_positions"] = worst[0];
    state.counters["max_relative_normals"] = worst[1];
    if (worst[0] > 1e-5 || worst[1] > 1e-5) {
        state.SkipWithError("float skinning is more than 1e-5 from the exact floats");
    } else {
        const Clock::time_point start = Clock::now();
        for (auto _ : state) {
            renderer.GetVerticesAndNormals(vertices, normals);
            benchmark::DoNotOptimize(vertices.data());
            benchmark::DoNotOptimize(normals.data());
        }
        SetRate(state, character, start);
    }
    renderer.SetSkinPrecision(KynSkinPrecision::Exact);
    KynSelectLanePathForTesting(chosen);
}

void BM_LiteralSkinning(benchmark::State& state) {
    Character& character = TheCharacter(int(state.range(0)), int(state.range(1)));
    const Part part = Part(state.range(2));
    const KynSkeleton& skeleton = *character.model->GetSkeleton();
    TVertices vertices;
    TNormals normals;
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        if (part & kPositions) LiteralPositions(skeleton, character.Submesh(), vertices);
        if (part & kNormals) LiteralNormals(skeleton, character.Submesh(), normals);
        benchmark::DoNotOptimize(vertices.data());
        benchmark::DoNotOptimize(normals.data());
    }
    SetRate(state, character, start);
}

// Arguments: vertices, influences per vertex, part (1 positions, 2 normals,
// 3 both, 4 both in one pass), and for the library its path (0 portable, 1
// AVX2 and FMA, 2 AVX-512). Each cell's library runs come before its
// literal ones, so that a cell's submesh is made once.
void Cells(benchmark::internal::Benchmark* library, benchmark::internal::Benchmark* literal) {
    library->ArgNames({"vertices", "influences", "part", "path"})->Unit(benchmark::kMillisecond);
    literal->ArgNames({"vertices", "influences", "part"})->Unit(benchmark::kMillisecond);
}

void RegisterCells() {
    for (int vertices : {10000, 100000, 1000000}) {
        for (int influences : {1, 2, 4}) {
            auto* library = benchmark::RegisterBenchmark("BM_LibrarySkinning", BM_LibrarySkinning);
            auto* literal = benchmark::RegisterBenchmark("BM_LiteralSkinning", BM_LiteralSkinning);
            Cells(library, literal);
            auto* floats = benchmark::RegisterBenchmark("BM_FloatSkinning", BM_FloatSkinning);
            floats->ArgNames({"vertices", "influences", "path"})->Unit(benchmark::kMillisecond);
            for (int path = 0; path < 3; ++path) floats->Args({vertices, influences, path});
            const bool apart = vertices == 100000;
            for (int part : {kPositions, kNormals, kBoth, kOnePass}) {
                if (part != kOnePass && !apart) continue;
                for (int path = 0; path < 3; ++path)
                    library->Args({vertices, influences, part, path});
                if (part != kOnePass) literal->Args({vertices, influences, part});
            }
            if (!apart) literal->Args({vertices, influences, kBoth});
        }
    }
    // The scaled character in the one-pass call, beside the cells above.
    auto* scaled =
        benchmark::RegisterBenchmark("BM_LibrarySkinningScaled", BM_LibrarySkinningScaled);
    scaled->ArgNames({"vertices", "influences", "part", "path"})->Unit(benchmark::kMillisecond);
    for (int influences : {1, 4})
        for (int path = 0; path < 3; ++path) scaled->Args({100000, influences, kOnePass, path});
}

}  // namespace

int main(int argc, char** argv) {
    RegisterCells();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
