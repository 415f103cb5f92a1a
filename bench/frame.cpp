// SPDX-License-Identifier: MIT
// One character's frame on one thread, for each bundled character and each lane
// path the processor offers: the pose (KynModel::Update with the three motion
// cycles blended) and the skinning (positions and normals of every submesh), in
// microseconds per frame, the median of several rounds. A plain program rather
// than a Google Benchmark one, so that the same source runs natively and as
// WebAssembly under node, where the two can be set side by side:
//
//   bench_frame DATA_DIR
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kynema/internal/lanepath.h"
#include "kynema/kynema.h"

namespace {

const char* const kCharacters[] = {"zorva", "paladin", "skeleton"};
constexpr int kCycles[] = {2, 3, 4};  // the motion cycles in a character's slot order
constexpr int kFramesPerRound = 200;
constexpr int kRounds = 9;

struct Times {
    double poseUs;
    double skinUs;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Every submesh skinned once; the checksum keeps the work observable.
float SkinAll(KynRenderer& renderer, TVertices& vertices, TNormals& normals) {
    float checksum = 0.0f;
    if (!renderer.BeginRendering()) return checksum;
    for (int mesh = 0; mesh < renderer.GetMeshCount(); ++mesh)
        for (int submesh = 0; submesh < renderer.GetSubmeshCount(mesh); ++submesh) {
            if (!renderer.SelectMeshSubmesh(mesh, submesh)) continue;
            renderer.GetVertices(vertices);
            renderer.GetNormals(normals);
            if (!vertices.empty()) checksum += vertices[0].x + normals[0].y;
        }
    renderer.EndRendering();
    return checksum;
}

Times TimeFrame(const KynCharacter& character, float& checksum) {
    const std::unique_ptr<KynModel> model = character.CreateModel();
    KynMixer& mixer = *model->GetMixer();
    for (int c = 0; c < 3; ++c) mixer.BlendCycle(kCycles[c], 0.2f + 0.3f * c, 0.0f);
    model->Update(0.0f);
    TVertices vertices;
    TNormals normals;
    // A round not counted: under node the first frames run in the baseline
    // compiler's code until the optimising compiler's is ready.
    for (int frame = 0; frame < kFramesPerRound; ++frame) {
        model->Update(1.0f / 60.0f);
        checksum += SkinAll(*model->GetRenderer(), vertices, normals);
    }
    using Clock = std::chrono::steady_clock;
    std::vector<double> pose, skin;
    for (int round = 0; round < kRounds; ++round) {
        Clock::duration posed{}, skinned{};
        for (int frame = 0; frame < kFramesPerRound; ++frame) {
            const Clock::time_point start = Clock::now();
            model->Update(1.0f / 60.0f);
            const Clock::time_point middle = Clock::now();
            checksum += SkinAll(*model->GetRenderer(), vertices, normals);
            skinned += Clock::now() - middle;
            posed += middle - start;
        }
        auto us = [](Clock::duration d) {
            return std::chrono::duration<double, std::micro>(d).count() / kFramesPerRound;
        };
        pose.push_back(us(posed));
        skin.push_back(us(skinned));
    }
    return {Median(pose), Median(skin)};
}

const char* PathName(KynLanePath path) {
    switch (path) {
        case KynLanePath::Portable:
            return "portable";
        case KynLanePath::Avx2:
            return "avx2";
        case KynLanePath::Avx512:
            return "avx512";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_frame DATA_DIR\n");
        return 2;
    }
    const KynLanePath found = KynActiveLanePath();
    float checksum = 0.0f;
    std::printf("%-10s %-9s %9s %9s\n", "character", "path", "pose_us", "skin_us");
    for (const char* name : kCharacters) {
        const KynCharacter character(std::string(argv[1]) + "/" + name + ".cfg");
        for (KynLanePath path : {KynLanePath::Portable, KynLanePath::Avx2, KynLanePath::Avx512}) {
            if (!KynSelectLanePathForTesting(path)) continue;
            const Times times = TimeFrame(character, checksum);
            std::printf("%-10s %-9s %9.2f %9.2f\n", name, PathName(path), times.poseUs,
                        times.skinUs);
        }
    }
    KynSelectLanePathForTesting(found);
    std::fprintf(stderr, "checksum %g\n", double(checksum));
    return 0;
}
