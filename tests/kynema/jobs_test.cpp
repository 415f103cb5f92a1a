// The jobs give the floats of the model instance, bit for bit, on every lane
// path: a character's pose sampled, blended and brought to model space
// through the jobs, and its submeshes skinned, against the same character's
// mixer, skeleton and renderer; and Validate() refuses what does not fit.
#include "kynema/jobs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "instance_fixture.h"
#include "jobs_support.h"
#include "lane_path.h"

namespace {

using kyninstance::MakeAnimation;
using kyninstance::MakeSkeleton;
using kyninstance::MakeTrack;
using kynjobs::SameBits;

// A core model from a bundled character or a random one, with the cycles
// and the action that the test plays.
struct Source {
    std::string name;
    // MakeSource sets exactly one of these two pointers, and Core() picks whichever it is. The
    // Source owns the core model, so it must outlive a KynModel built on it.
    std::unique_ptr<KynCharacter> character;
    std::unique_ptr<KynCoreModel> randomCore;
    // The defaults fit a random core, whose three animations have ids 0 to 2.
    int cycles[2] = {0, 1};
    int action = 2;

    KynCoreModel& Core() const { return character ? *character->GetCoreModel() : *randomCore; }
};

Source MakeSource(const std::string& name) {
    Source source;
    source.name = name;
    if (name.rfind("random", 0) == 0) {
        // A name that starts with "random" but is not "random40" gives 90 bones. Both names in use
        // have 8 characters, so both seeds are 56 and the cores differ through the bone count.
        source.randomCore = kynjobs::RandomCore(name == "random40" ? 40 : 90, name.size() * 7u);
        return source;
    }
    if (name == "scaled40") {
        source.randomCore = kynjobs::RandomCore(40, 11u, true);
        return source;
    }
    source.character =
        std::make_unique<KynCharacter>(std::string(KYNEMA_DATA_DIR) + "/" + name + ".cfg");
    // Every bundled character has idle, funky, three motion cycles and two
    // actions, in that order.
    source.cycles[0] = 2;
    source.cycles[1] = 3;
    // Counting from 0, the motion cycles are 2 to 4 and the actions 5 and 6, so this is the first
    // action.
    source.action = 5;
    return source;
}

class JobsTest : public ::testing::TestWithParam<std::tuple<std::string, KynLanePath>> {};

// Each frame lets the model update itself, then repeats the work through the jobs from the mixer's
// resulting times and weights, and compares the bits after each stage. The pose before the update
// has to be copied first, and the layers can be sampled only after it, because SampleLayers reads
// what the mixer's last pass used.
TEST_P(JobsTest, GiveTheModelInstancesFloats) {
    const auto& [name, path] = GetParam();
    // The scope object stays alive to the end of the test, so the model instance and the jobs run
    // under the same setting. A path that is not offered counts as skipped, not as passed.
    LanePathScope scope(path);
    if (!scope.Offered()) {
        GTEST_SKIP() << "the processor does not offer this lane path";
    }
    const Source source = MakeSource(name);
    KynCoreModel& core = source.Core();
    KynModel model(&core);
    KynMixer& mixer = *model.GetMixer();
    KynRenderer& renderer = *model.GetRenderer();
    for (int m = 0; m < core.GetCoreMeshCount(); ++m) ASSERT_TRUE(renderer.AttachMesh(m));
    const KynSkeleton& skeleton = *model.GetSkeleton();
    const int boneCount = skeleton.GetBoneCount();
    const std::vector<int32_t> parents = kynjobs::ParentsOf(*core.GetCoreSkeleton());
    ASSERT_TRUE(mixer.BlendCycle(source.cycles[0], 0.7f, 0.0f));
    ASSERT_TRUE(mixer.BlendCycle(source.cycles[1], 0.3f, 0.4f));
    // One bone weight other than 1 is enough for SampleLayers to hand over a full mask, so this
    // cycle covers masked blending. With 40 bones it is bone 20.
    ASSERT_TRUE(mixer.SetBoneWeight(source.cycles[1], boneCount / 2, 0.25f));

    // Declared outside the frame loop because the cursors in it carry over from frame to frame.
    std::vector<kynjobs::SampledLayer> sampled;
    std::vector<KynBoneTransform> pose(static_cast<size_t>(boneCount));
    std::vector<KynBoneTransform> modelPose(pose.size());
    std::vector<KynSkinFrame> frames(pose.size()), normalFrames(pose.size());
    // The same steps again with the scale spans, on every source: where
    // nothing holds scale they must change no float.
    const std::vector<KynVector> restScales = kynjobs::RestScalesOf(*core.GetCoreSkeleton());
    // Kept apart from `sampled`, so that the second pass has cursors of its own and does not
    // overwrite buffers the first pass's layers point into.
    std::vector<kynjobs::SampledLayer> scaledSampled;
    std::vector<KynBoneTransform> scaledPose(pose.size()), scaledModel(pose.size());
    std::vector<KynVector> scales(pose.size()), modelScales(pose.size());
    std::vector<KynBoneLinear> linears(pose.size());
    std::vector<KynSkinFrame> scaledFrames(pose.size()), scaledNormalFrames(pose.size());
    model.GetSkeleton()->SetRestPose();
    // The uneven steps add up to 0.98, and a random animation lasts between 0.6 and 2, so a short
    // one can run past its end within the six frames.
    const float steps[] = {0.05f, 0.13f, 0.21f, 0.08f, 0.34f, 0.17f};
    for (int frame = 0; frame < 6; ++frame) {
        // SampleLayers puts actions before cycles, so a new action moves the cycles to later
        // entries of `sampled`. The cursors found there then stem from another animation, and the
        // comparison still demands the right sample.
        if (frame == 1) {
            ASSERT_TRUE(mixer.ExecuteAction(source.action, 0.2f, 0.3f));
        }
        if (frame == 4) {
            ASSERT_TRUE(mixer.ClearCycle(source.cycles[0], 0.5f));
        }
        // The blend job reads `pose` as well as writing it: a bone without weight keeps what it
        // holds. It must therefore start from the skeleton's transforms before the update, or such
        // bones would be compared with the wrong start.
        for (int b = 0; b < boneCount; ++b) pose[b] = kynjobs::LocalOf(*skeleton.GetBone(b));
        for (int b = 0; b < boneCount; ++b) scales[b] = skeleton.GetBone(b)->GetScale();
        // Copied before the first blend changes `pose`, so both passes start from the same
        // transforms.
        scaledPose = pose;
        model.Update(steps[frame]);
        const bool scaled = skeleton.HoldsScale();
        // Makes sure the scaled source really has scale; without it the scale checks below would
        // be passed over unnoticed.
        ASSERT_TRUE(scaled || name != "scaled40");

        // Has to start as true: SampleLayers only ever clears it, and goes on running the
        // remaining jobs after one has failed.
        bool sampledAll = true;
        const std::vector<KynBlendLayer> layers =
            kynjobs::SampleLayers(mixer, boneCount, sampled, sampledAll);
        ASSERT_TRUE(sampledAll);
        ASSERT_TRUE((KynBlendJob{layers, {}, pose}.Run()));
        for (int b = 0; b < boneCount; ++b)
            ASSERT_TRUE(SameBits(pose[b], kynjobs::LocalOf(*skeleton.GetBone(b))))
                << "frame " << frame << ", local transform of bone " << b;

        // In two ranges, the second reading parents of the first.
        const int half = boneCount / 2;
        // With 40 bones the ranges are 0 to 19 and 20 to 39. The calls cannot be swapped, since
        // bone 20 reads the model transform of a parent with a lower index, which the first call
        // writes.
        ASSERT_TRUE((KynLocalToModelJob{parents, pose, modelPose, 0, half}.Run()));
        ASSERT_TRUE((KynLocalToModelJob{parents, pose, modelPose, half}.Run()));
        // Without the scale spans a skeleton with scale has other model
        // transforms (those of its chains without scale).
        for (int b = 0; b < boneCount && !scaled; ++b)
            ASSERT_TRUE(SameBits(modelPose[b], kynjobs::ModelOf(*skeleton.GetBone(b))))
                << "frame " << frame << ", model transform of bone " << b;

        {
            bool ok = true;
            const std::vector<KynBlendLayer> scaledLayers =
                kynjobs::SampleLayers(mixer, boneCount, scaledSampled, ok, restScales);
            ASSERT_TRUE(ok);
            KynBlendJob blend{scaledLayers, {}, scaledPose};
            // The scales, too, go in with their values from before the update and come out
            // blended.
            blend.outputScales = scales;
            ASSERT_TRUE(blend.Run());
            KynLocalToModelJob toModel{parents, scaledPose, scaledModel};
            toModel.localScales = scales;
            // The linear parts are not just compared: the skin frames job below takes them as
            // input.
            toModel.modelLinears = linears;
            toModel.modelScales = modelScales;
            ASSERT_TRUE(toModel.Run());
            for (int b = 0; b < boneCount; ++b) {
                const KynBone& bone = *skeleton.GetBone(b);
                ASSERT_TRUE(SameBits(scaledPose[b], kynjobs::LocalOf(bone))) << frame << " " << b;
                ASSERT_TRUE(SameBits(scaledModel[b], kynjobs::ModelOf(bone))) << frame << " " << b;
                // A single vector is wrapped in a one-element span to reach the SameBits overload
                // that compares bytes, so 0 and -0 count as different here.
                ASSERT_TRUE(SameBits(std::span(&scales[b], 1), std::span(&bone.GetScale(), 1)))
                    << frame << " " << b;
                ASSERT_EQ(linears[b].affine, bone.GetAbsoluteLinear().affine) << frame << " " << b;
                // The affine flag has to agree on all sources; the model scale and the matrix rows
                // are compared only for a skeleton that holds scale.
                if (!scaled) continue;
                ASSERT_TRUE(
                    SameBits(std::span(&modelScales[b], 1), std::span(&bone.GetAbsoluteScale(), 1)))
                    << frame << " " << b;
                ASSERT_EQ(std::memcmp(linears[b].rows, bone.GetAbsoluteLinear().rows,
                                      sizeof linears[b].rows),
                          0)
                    << frame << " " << b;
            }
            // Positions and normals get separate frames because non-uniform scale turns them
            // differently. Stretching x by 2 takes the plane x + y = 0 to x/2 + y = 0, so its
            // normal goes from (1, 1, 0) to the direction (0.5, 1, 0).
            ASSERT_TRUE(
                (KynSkinFramesJob{scaledModel, scaledFrames, true, linears, scaledNormalFrames}
                     .Run()));
        }

        ASSERT_TRUE((KynSkinFramesJob{modelPose, frames}.Run()));
        // These frames go only to the job that writes normals alone; `frames` serves the positions
        // and the job that writes both outputs.
        ASSERT_TRUE((KynSkinFramesJob{modelPose, normalFrames, false}.Run()));
        for (int m = 0; m < renderer.GetMeshCount(); ++m) {
            for (int s = 0; s < renderer.GetSubmeshCount(m); ++s) {
                // The renderer's getters below work on the selected submesh, so the selection has
                // to come before them.
                ASSERT_TRUE(renderer.SelectMeshSubmesh(m, s));
                TVertices positions, alone;
                TNormals normals, normalsAlone;
                renderer.GetVerticesAndNormals(positions, normals);
                renderer.GetVertices(alone);
                renderer.GetNormals(normalsAlone);
                const KynSkinInfluences& layout =
                    renderer.GetMesh(m)->GetSubmesh(s)->GetSkinInfluences();
                const size_t count = positions.size();
                std::vector<KynVector> p(count), n(count), p2(count), n2(count);
                // Both at once in three ranges; each alone over the whole.
                const int third = static_cast<int>(count) / 3;
                for (auto [first, end] : {std::pair{0, third}, std::pair{third, 2 * third},
                                          std::pair{2 * third, static_cast<int>(count)}})
                    ASSERT_TRUE((KynSkinJob{&layout, frames, p, n, first, end}.Run()));
                // An empty span stands for an output that is not wanted: no normals here, no
                // positions in the next job.
                ASSERT_TRUE((KynSkinJob{&layout, frames, p2, {}, 0, int(count)}.Run()));
                ASSERT_TRUE((KynSkinJob{&layout, normalFrames, {}, n2, 0, int(count)}.Run()));
                // `frames` was built from model transforms without scale, so on a scaled skeleton
                // its results differ from the renderer's. The jobs still have to run there, but
                // their output is not compared.
                if (!scaled) {
                    EXPECT_TRUE(SameBits(p, positions)) << "frame " << frame << ", submesh " << s;
                    EXPECT_TRUE(SameBits(n, normals)) << "frame " << frame << ", submesh " << s;
                    EXPECT_TRUE(SameBits(p2, alone)) << "frame " << frame << ", submesh " << s;
                    EXPECT_TRUE(SameBits(n2, normalsAlone))
                        << "frame " << frame << ", submesh " << s;
                }
                EXPECT_TRUE(SameBits(alone, positions)) << "frame " << frame << ", submesh " << s;
                EXPECT_TRUE(SameBits(normalsAlone, normals))
                    << "frame " << frame << ", submesh " << s;
                // Reuses p and n, so the comparisons of the unscaled results have to come before
                // this. Without a range the job covers all vertices.
                KynSkinJob skin{&layout, scaledFrames, p, n};
                skin.normalFrames = scaledNormalFrames;
                ASSERT_TRUE(skin.Run());
                EXPECT_TRUE(SameBits(p, positions)) << "frame " << frame << ", submesh " << s;
                EXPECT_TRUE(SameBits(n, normals)) << "frame " << frame << ", submesh " << s;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, JobsTest,
    ::testing::Combine(::testing::Values("zorva", "paladin", "skeleton", "random40", "random90",
                                         "scaled40"),
                       kLanePaths),
    [](const ::testing::TestParamInfo<JobsTest::ParamType>& info) {
        // Joins source and path with an underscore, since test names may hold only letters, digits
        // and underscores and must be unique within the suite. LanePathName takes a parameter
        // record, so one is rebuilt from the path and the index.
        return std::get<0>(info.param) + "_" + LanePathName({std::get<1>(info.param), info.index});
    });

// A sample job writes the bones its tracks name and marks them, clears the
// marks of the others and leaves their transforms; of two tracks on one
// bone the later one's sample stays, as a skeleton's last sample would be.
TEST(SampleJobTest, MarksTheBonesItPoses) {
    KynCoreModel core("dummy");
    core.coreSkeleton = MakeSkeleton({-1, 0, 0, 0});
    // The animation goes through the core model because the sample job refuses one that is not
    // prepared.
    core.AddCoreAnimation(
        MakeAnimation(1.0f, {MakeTrack(1, {{0.0f, {1, 0, 0}}}), MakeTrack(3, {{0.0f, {2, 0, 0}}}),
                             MakeTrack(7, {{0.0f, {4, 0, 0}}}),  // names no bone of the output
                             MakeTrack(3, {{0.0f, {3, 0, 0}}})}));
    // One cursor per track, not per bone; here both happen to number four.
    std::vector<int32_t> cursors(4);
    std::vector<KynBoneTransform> out(4, KynBoneTransform{KynVector(9, 9, 9), {}});
    // The marks start at 1 and the translations at 9, so a cleared mark and an untouched transform
    // can both be told from a fresh buffer.
    std::vector<uint8_t> posed(4, 1);
    ASSERT_TRUE((KynSampleJob{core.GetCoreAnimation(0), 0.5f, cursors, out, posed}.Run()));
    EXPECT_EQ(posed, (std::vector<uint8_t>{0, 1, 0, 1}));
    EXPECT_EQ(out[0].translation.x, 9.0f);
    EXPECT_EQ(out[1].translation.x, 1.0f);
    EXPECT_EQ(out[3].translation.x, 3.0f);
}

// Bones no layer gives weight keep their pose, or take the rest pose.
TEST(BlendJobTest, BonesWithoutWeightKeepTheirPoseOrTakeTheRestPose) {
    const std::vector<KynBoneTransform> samples(2, KynBoneTransform{KynVector(1, 0, 0), {}});
    // Bone 1 has a sample but no mark, so its sample must not reach the output.
    const std::vector<uint8_t> posed = {1, 0};
    const std::vector<KynBoneTransform> rest(2, KynBoneTransform{KynVector(5, 0, 0), {}});
    const KynBlendLayer layer{samples, posed, 0.5f};
    std::vector<KynBoneTransform> kept(2, KynBoneTransform{KynVector(7, 0, 0), {}});
    ASSERT_TRUE((KynBlendJob{{&layer, 1}, {}, kept}.Run()));
    // A lone layer of weight 0.5 gives its sample in full. Mixing it half and half with the old 7
    // would give 4.
    EXPECT_EQ(kept[0].translation.x, 1.0f);
    EXPECT_EQ(kept[1].translation.x, 7.0f);
    // Starts from the kept pose, where bone 1 still holds 7, so the 5 can only come from the rest
    // pose.
    std::vector<KynBoneTransform> rested = kept;
    ASSERT_TRUE((KynBlendJob{{&layer, 1}, rest, rested}.Run()));
    EXPECT_EQ(rested[1].translation.x, 5.0f);
}

// Validate() refuses spans of the wrong size, missing or unprepared data,
// ranges outside the data and parent tables out of order; Run() then writes
// nothing.
TEST(JobsValidateTest, RefusesWhatDoesNotFit) {
    KynCoreModel core("dummy");
    core.coreSkeleton = MakeSkeleton({-1, 0});
    core.AddCoreAnimation(MakeAnimation(
        1.0f, {MakeTrack(0, {{0.0f, {1, 0, 0}}}), MakeTrack(1, {{0.0f, {1, 0, 0}}})}));
    const KynCoreAnimation& prepared = *core.GetCoreAnimation(0);
    const KynCoreAnimation unprepared = prepared;  // a copy starts unprepared
    std::vector<int32_t> cursors(2), fewCursors(1);
    std::vector<KynBoneTransform> two(2), three(3);
    std::vector<uint8_t> posed(2), posedThree(3);
    struct SampleCase {
        const char* what;
        KynSampleJob job;
        bool valid;
    };
    // The refused entries each differ from the fitting one in a single argument, so a wrong
    // verdict points at one check. The animation has two tracks and therefore needs two cursors.
    const SampleCase sampleCases[] = {
        {"fitting", {&prepared, 0.0f, cursors, two, posed}, true},
        {"no animation", {nullptr, 0.0f, cursors, two, posed}, false},
        {"unprepared", {&unprepared, 0.0f, cursors, two, posed}, false},
        {"a cursor per track", {&prepared, 0.0f, fewCursors, two, posed}, false},
        {"marks per bone", {&prepared, 0.0f, cursors, three, posed}, false},
    };
    for (const SampleCase& c : sampleCases) EXPECT_EQ(c.job.Validate(), c.valid) << c.what;

    const std::vector<float> weights(2, 1.0f), fewWeights(1, 1.0f);
    const KynBlendLayer fitting{two, posed, 1.0f, weights, 1};
    const KynBlendLayer earlierGroup{two, posed, 1.0f, {}, 0};
    const KynBlendLayer shortMask{two, posed, 1.0f, fewWeights, 1};
    // Its transforms and marks agree with each other at three bones, so only the two-bone output
    // can make it unfit.
    const KynBlendLayer longer{three, posedThree, 1.0f};
    const KynBlendLayer inOrder[] = {earlierGroup, fitting};
    const KynBlendLayer outOfOrder[] = {fitting, earlierGroup};
    struct BlendCase {
        const char* what;
        KynBlendJob job;
        bool valid;
    };
    // Group numbers may not fall from one layer to the next: 0, 1 passes and 1, 0 does not. A
    // range's end is exclusive, so 2 fits two bones and 3 does not. Only Validate() is called, so
    // `two` can serve as both sample and output.
    const BlendCase blendCases[] = {
        {"fitting", {inOrder, {}, two}, true},
        {"a range", {inOrder, {}, two, 1, 2}, true},
        {"groups out of order", {outOfOrder, {}, two}, false},
        {"a short mask", {{&shortMask, 1}, {}, two}, false},
        {"a layer of other bones", {{&longer, 1}, {}, two}, false},
        {"a rest pose of other bones", {inOrder, three, two}, false},
        {"a range past the end", {inOrder, {}, two, 1, 3}, false},
        {"a range backwards", {inOrder, {}, two, 2, 1}, false},
        {"a negative start", {inOrder, {}, two, -1}, false},
    };
    for (const BlendCase& c : blendCases) EXPECT_EQ(c.job.Validate(), c.valid) << c.what;

    // Each bad table breaks one rule: bone 1 names the later bone 2, bone 1 names itself, or bone
    // 0 has -2, where -1 is the lowest id allowed.
    const std::vector<int32_t> parents = {-1, 0, 1}, forward = {-1, 2, 0}, self = {-1, 1, 0},
                               below = {-2, 0, 1};
    std::vector<KynBoneTransform> modelPose(3);
    struct ModelCase {
        const char* what;
        KynLocalToModelJob job;
        bool valid;
    };
    // A range from 1 is valid although bone 1's parent lies before it; the parent's model
    // transform is then expected in the output already.
    const ModelCase modelCases[] = {
        {"fitting", {parents, three, modelPose}, true},
        {"a range", {parents, three, modelPose, 1, 3}, true},
        {"a parent after its child", {forward, three, modelPose}, false},
        {"a bone its own parent", {self, three, modelPose}, false},
        {"a parent id below -1", {below, three, modelPose}, false},
        {"fewer outputs", {parents, three, two}, false},
        {"outputs that are the inputs", {parents, modelPose, modelPose}, false},
        {"a range past the end", {parents, three, modelPose, 0, 4}, false},
    };
    for (const ModelCase& c : modelCases) EXPECT_EQ(c.job.Validate(), c.valid) << c.what;

    auto mesh = std::make_unique<KynCoreMesh>();
    mesh->coreSubmeshes.resize(1);
    mesh->coreSubmeshes[0].vertices.resize(3);
    for (Vertex& vertex : mesh->coreSubmeshes[0].vertices) {
        Influence& influence = vertex.influences.emplace_back();
        // With bone 1 as the highest bone named, the layout needs two frames, which is why
        // `oneFrame` is refused below.
        influence.boneId = 1;
        influence.weight = 1.0f;
    }
    core.AddCoreMesh(std::move(mesh));
    // The mesh has been moved into the core, so the layout is reached through it, and the pointer
    // is used only while `core` lives.
    const KynSkinInfluences* layout = core.GetCoreMesh(0)->coreSubmeshes[0].skinLayout.Get();
    std::vector<KynSkinFrame> frames(2), oneFrame(1);
    std::vector<KynVector> vertices(3), fewVertices(2);
    struct SkinCase {
        const char* what;
        KynSkinJob job;
        bool valid;
    };
    // Two outputs are enough for a range that ends at 2, but not for the default range over all
    // three vertices.
    const SkinCase skinCases[] = {
        {"fitting", {layout, frames, vertices, vertices}, true},
        {"a range of shorter outputs", {layout, frames, fewVertices, {}, 1, 2}, true},
        {"no layout", {nullptr, frames, vertices, vertices}, false},
        {"no frame of a bone the layout names", {layout, oneFrame, vertices, vertices}, false},
        {"no output", {layout, frames, {}, {}}, false},
        {"outputs shorter than the range", {layout, frames, fewVertices}, false},
        {"a range past the vertices", {layout, frames, vertices, {}, 0, 4}, false},
    };
    for (const SkinCase& c : skinCases) EXPECT_EQ(c.job.Validate(), c.valid) << c.what;
    EXPECT_FALSE((KynSkinFramesJob{two, oneFrame}.Validate()));

    // A refused job writes nothing.
    std::vector<KynVector> untouched(2, KynVector(3, 3, 3));
    // Two outputs for three vertices: even the first, which would have had room, must stay as it
    // was.
    EXPECT_FALSE((KynSkinJob{layout, frames, untouched}.Run()));
    EXPECT_EQ(untouched[0].x, 3.0f);
}

}  // namespace
