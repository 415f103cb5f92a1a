// SPDX-License-Identifier: MIT
// Every public entry that takes a time, speed, weight, delay, target or limit
// refuses a NaN or an infinity and leaves the instance as it was: after the
// refusal, and after the same good calls later, its pose and its skinned
// vertices are the same bits as those of a twin that never saw the value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "instance_fixture.h"
#include "kynema/ik.h"

namespace {

using kyninstance::ErrorCapture;
using kyninstance::Key;
using kyninstance::MakeAnimation;
using kyninstance::MakeSkeleton;
using kyninstance::MakeTrack;

// Builds the quaternion from the half angle: the axis scaled by its sine, then its cosine as w.
// The axis must have length 1, or the result is no unit quaternion. An angle of 0 gives (0, 0, 0,
// 1), the same rotation as the outer keys in Swing().
KynQuaternion About(float x, float y, float z, float angle) {
    const float s = std::sin(angle / 2);
    return KynQuaternion(x * s, y * s, z * s, std::cos(angle / 2));
}

// Every bone of the chain 0 -> 1 -> 2 -> 3 one unit above its parent, turning
// about its own axis and back within `duration`.
std::unique_ptr<KynCoreAnimation> Swing(float duration, float angle) {
    std::vector<KynCoreTrack> tracks;
    for (int b = 0; b < 4; ++b) {
        // Even bones turn about z and odd ones about x, so the axis has length 1 for each b. The
        // angle grows along the chain: with `angle` 0.5 the four bones reach 0.5, 1.0, 1.5 and 2.0
        // radians. No two bones move alike, so a mix-up between them shows in a snapshot.
        const KynQuaternion turned = About(b % 2, 0, (b + 1) % 2, angle * float(b + 1));
        // The first and last key are the same pose, so a cycle wraps without a jump. The
        // translation is the same in all three keys; only the rotation moves.
        tracks.push_back(MakeTrack(b, {Key{0.0f, {0, 1, 0}, KynQuaternion(0, 0, 0, 1)},
                                       Key{duration / 2, {0, 1, 0}, turned},
                                       Key{duration, {0, 1, 0}, KynQuaternion(0, 0, 0, 1)}}));
    }
    return MakeAnimation(duration, std::move(tracks));
}

// Sets one bone's share of a vertex. The position is given per influence, so two influences of one
// vertex may carry different positions; the normal is x for each of them.
Influence On(int boneId, float weight, KynVector position) {
    Influence influence;
    influence.boneId = boneId;
    influence.weight = weight;
    influence.position = position;
    influence.normal = KynVector(1, 0, 0);
    return influence;
}

// Animations: 0 and 1 cycles, 2 an action, 3 free for new cycles and actions.
// One submesh of six vertices along the chain, the last two of which the
// lower levels of detail drop.
class NonFiniteTest : public ::testing::Test {
  protected:
    NonFiniteTest() {
        // Each entry is the parent of the bone at that index, -1 marking the root.
        core.coreSkeleton = MakeSkeleton({-1, 0, 1, 2});
        core.AddCoreAnimation(Swing(1.0f, 0.5f));
        core.AddCoreAnimation(Swing(2.0f, -0.3f));
        core.AddCoreAnimation(Swing(1.5f, 0.8f));
        core.AddCoreAnimation(Swing(0.75f, 0.2f));
        auto mesh = std::make_unique<KynCoreMesh>();
        KynCoreSubmesh& submesh = mesh->coreSubmeshes.emplace_back();
        for (int v = 0; v < 6; ++v) {
            Vertex& vertex = submesh.vertices.emplace_back();
            // Bones are dealt out in turn, the second influence going to the next bone, wrapping
            // at the end: vertex 3 hangs on bones 3 and 0. The two weights add up to 1.
            const int bone = v % 4;
            vertex.influences = {On(bone, 0.75f, KynVector(0.2f, 0.1f * float(v), 0)),
                                 On((bone + 1) % 4, 0.25f, KynVector(-0.1f, 0.3f, 0.1f))};
            // A vertex that is dropped hands its faces to the one two places before it. Without
            // vertex 5, face {3, 4, 5} becomes {3, 4, 3} and vanishes, which is the one face its
            // faceCollapseCount announces; without vertex 4, {2, 3, 4} goes the same way. Faces
            // must therefore stay in this order, the first to vanish last.
            vertex.collapseId = v - 2;
            vertex.faceCollapseCount = v >= 4 ? 1 : 0;
        }
        submesh.faces = {{{0, 1, 2}}, {{1, 2, 3}}, {{2, 3, 4}}, {{3, 4, 5}}};
        // Must match the number of vertices that may be dropped, here 4 and 5, leaving at least
        // four.
        submesh.lodCount = 2;
        core.AddCoreMesh(std::move(mesh));
    }

    // The same start for the instance and its twin: two cycles, an action and
    // an additive cycle playing, posed once.
    std::unique_ptr<KynModel> Start() {
        // Models made here share `core`, so a change to the core would reach every later model of
        // the same test, while mixer, skeleton and renderer state belongs to one model.
        auto model = std::make_unique<KynModel>(&core);
        model->GetRenderer()->AttachMesh(0);
        KynMixer& mixer = *model->GetMixer();
        mixer.BlendCycle(0, 1.0f, 0.0f);
        mixer.BlendCycle(1, 0.5f, 0.4f);
        mixer.ExecuteAction(2, 0.2f, 0.2f);
        mixer.BlendAdditiveCycle(3, 0.5f, 0.0f);
        // After 0.3 s the parts are in different phases: cycle 1 is still inside its 0.4 s fade,
        // while the action has finished its 0.2 s fade-in. A refused call that disturbed either
        // would alter what follows.
        model->Update(0.3f);
        return model;
    }

    // The good calls that follow, each stage ending in a snapshot.
    static void Later(KynModel& model, std::vector<std::vector<uint32_t>>& snapshots) {
        KynMixer& mixer = *model.GetMixer();
        // Taken before any further update, so that bones written by a refused call show up before
        // a new pose can cover them.
        snapshots.push_back(Snapshot(model));
        mixer.SetSpeed(0, 1.5f);
        mixer.BlendCycle(1, 1.0f, 0.2f);
        model.Update(0.2f);
        KynSkeleton& skeleton = *model.GetSkeleton();
        KynSolveTwoBoneIK(skeleton, 2, KynVector(0.5f, 1.5f, 0.2f), KynVector(0, 1, 2), true);
        KynLookAt(skeleton, 3, KynVector(2, 3, 1), KynVector(0, 1, 0), 0.4f);
        model.GetRenderer()->SetLodLevel(0.5f);
        snapshots.push_back(Snapshot(model));
        // The action lands at 0.9 s and the update carries it to 1.35 s, past 1.3 s where the
        // fade-out of this 1.5 s action begins. The last stage thus depends on its fade-out time
        // as well.
        mixer.Seek(2, 0.9f);
        model.Update(0.45f);
        snapshots.push_back(Snapshot(model));
    }

    // The bits of every bone transform, of the skinned vertices and normals,
    // and the counts of the level of detail.
    static std::vector<uint32_t> Snapshot(KynModel& model) {
        std::vector<uint32_t> bits;
        auto add = [&bits](float value) {
            uint32_t word;
            // Comparing words instead of floats tells 0 from -0 and lets a NaN equal itself,
            // neither of which == on floats does.
            std::memcpy(&word, &value, sizeof word);
            bits.push_back(word);
        };
        auto vector = [&add](const KynVector& v) {
            add(v.x);
            add(v.y);
            add(v.z);
        };
        auto quaternion = [&add](const KynQuaternion& q) {
            add(q.x);
            add(q.y);
            add(q.z);
            add(q.w);
        };
        for (const KynBone& bone : model.GetSkeleton()->GetBones()) {
            vector(bone.GetTranslation());
            quaternion(bone.GetRotation());
            vector(bone.GetAbsoluteTranslation());
            quaternion(bone.GetAbsoluteRotation());
        }
        KynRenderer& renderer = *model.GetRenderer();
        // The submesh has to be selected before its vertices, normals and faces are read, and
        // EndRendering() closes the pass. A failure here is recorded but does not stop the
        // snapshot.
        EXPECT_TRUE(renderer.BeginRendering() && renderer.SelectMeshSubmesh(0, 0));
        TVertices vertices;
        TNormals normals;
        renderer.GetVertices(vertices);
        renderer.GetNormals(normals);
        Faces faces;
        renderer.GetFaces(faces);
        renderer.EndRendering();
        for (const KynVector& v : vertices) vector(v);
        for (const KynVector& n : normals) vector(n);
        // Only the face count needs a word of its own. The vertex count shows in the length of the
        // result, since each vertex adds three words and each normal three more.
        bits.push_back(static_cast<uint32_t>(faces.size()));
        return bits;
    }

    KynCoreModel core{"dummy"};
    // Constructed before the body of the fixture's constructor runs, so it is already in place
    // while the core model is being filled.
    ErrorCapture errors;
};

// Calls `call` and tells whether it recorded exactly one error, code 11.
bool Records(const std::function<void()>& call) {
    // Counting first keeps an older error with the same code from passing as a new one. A call
    // that records two errors fails too.
    const uint64_t before = KynError::GetErrorCount();
    call();
    return KynError::GetErrorCount() == before + 1 &&
           KynError::GetLastErrorCode() == KynError::INVALID_ATTRIBUTE_VALUE;
}

TEST_F(NonFiniteTest, EveryEntryRefusesAndLeavesTheInstanceAsItWas) {
    // Each entry with the value v; true when it refused it.
    struct Entry {
        const char* what;
        std::function<bool(KynModel&, float v)> refuses;
        bool nanOnly = false;  // infinities are valid values of this argument
    };
    // The return type is spelled out because a deduced one would drop the reference and copy the
    // cycle; the call under test would then act on the copy. The index relies on Start() having
    // blended more than one cycle.
    auto cycle = [](KynModel& m) -> KynAnimationCycle& { return *m.GetMixer()->GetCycles()[1]; };
    auto action = [](KynModel& m) -> KynAnimationAction& {
        return *m.GetMixer()->GetActions().front();
    };
    // Only y carries the bad value, so a check that looked at x alone would not be enough.
    auto at = [](float v) { return KynVector(0.5f, v, 0.2f); };
    // In each entry the other arguments are good, so v is the only ground for a refusal. Entries
    // whose call reports success by its result are negated; those returning nothing, or something
    // else as Advance() does, go through Records().
    const Entry entries[] = {
        {"Update", [](KynModel& m, float v) { return Records([&] { m.Update(v); }); }},
        {"AdvanceAnimations",
         [](KynModel& m, float v) { return Records([&] { m.GetMixer()->AdvanceAnimations(v); }); }},
        {"BlendCycle weight",
         [](KynModel& m, float v) { return !m.GetMixer()->BlendCycle(0, v, 0.1f); }},
        {"BlendCycle delay",
         [](KynModel& m, float v) { return !m.GetMixer()->BlendCycle(0, 1, v); }},
        {"BlendCycle weight of a new cycle",
         [](KynModel& m, float v) { return !m.GetMixer()->BlendCycle(2, v, 0.1f); }},
        {"BlendAdditiveCycle weight",
         [](KynModel& m, float v) { return !m.GetMixer()->BlendAdditiveCycle(3, v, 0.1f); }},
        {"BlendAdditiveCycle delay",
         [](KynModel& m, float v) { return !m.GetMixer()->BlendAdditiveCycle(3, 1, v); }},
        {"BlendAdditiveCycle reference time of a new cycle",
         [](KynModel& m, float v) { return !m.GetMixer()->BlendAdditiveCycle(2, 1, 0.1f, v); }},
        {"ClearCycle delay", [](KynModel& m, float v) { return !m.GetMixer()->ClearCycle(0, v); }},
        {"ExecuteAction fade-in",
         [](KynModel& m, float v) { return !m.GetMixer()->ExecuteAction(2, v, 0.1f); }},
        {"ExecuteAction fade-out",
         [](KynModel& m, float v) { return !m.GetMixer()->ExecuteAction(2, 0.1f, v); }},
        {"ExecuteAdditiveAction fade-in",
         [](KynModel& m, float v) { return !m.GetMixer()->ExecuteAdditiveAction(3, v, 0.1f); }},
        {"ExecuteAdditiveAction fade-out",
         [](KynModel& m, float v) { return !m.GetMixer()->ExecuteAdditiveAction(3, 0.1f, v); }},
        {"ExecuteAdditiveAction reference time",
         [](KynModel& m, float v) {
             // Both fades are valid here, which leaves the reference time as the only thing to
             // refuse.
             return !m.GetMixer()->ExecuteAdditiveAction(3, 0.1f, 0.1f, v);
         }},
        {"SetBoneWeight",
         [](KynModel& m, float v) { return !m.GetMixer()->SetBoneWeight(0, 1, v); }},
        {"SetSpeed of the shared clock",
         [](KynModel& m, float v) { return !m.GetMixer()->SetSpeed(0, v); }},
        {"SetSpeed of an action",
         [](KynModel& m, float v) { return !m.GetMixer()->SetSpeed(2, v); }},
        {"SetSpeed of an own clock",
         [](KynModel& m, float v) { return !m.GetMixer()->SetSpeed(3, v); }},
        {"Seek on the shared clock",
         [](KynModel& m, float v) { return !m.GetMixer()->Seek(0, v); }},
        {"Seek of an action", [](KynModel& m, float v) { return !m.GetMixer()->Seek(2, v); }},
        {"Seek on an own clock", [](KynModel& m, float v) { return !m.GetMixer()->Seek(3, v); }},
        {"cycle SetTarget weight",
         [&](KynModel& m, float v) { return !cycle(m).SetTarget(v, 0.1f); }},
        {"cycle SetTarget delay", [&](KynModel& m, float v) { return !cycle(m).SetTarget(1, v); }},
        {"cycle Desynchronize time",
         [&](KynModel& m, float v) { return Records([&] { cycle(m).Desynchronize(v, 1.0f); }); }},
        {"cycle Desynchronize duration",
         [&](KynModel& m, float v) { return Records([&] { cycle(m).Desynchronize(0.5f, v); }); }},
        {"cycle Advance",
         [&](KynModel& m, float v) { return Records([&] { EXPECT_TRUE(cycle(m).Advance(v)); }); }},
        {"action Start fade-in", [&](KynModel& m, float v) { return !action(m).Start(v, 0.1f); }},
        {"action Start fade-out", [&](KynModel& m, float v) { return !action(m).Start(0.1f, v); }},
        {"action Advance",
         [&](KynModel& m, float v) { return Records([&] { EXPECT_TRUE(action(m).Advance(v)); }); }},
        {"action Seek", [&](KynModel& m, float v) { return Records([&] { action(m).Seek(v); }); }},
        {"KynSolveTwoBoneIK target",
         [&](KynModel& m, float v) {
             return !KynSolveTwoBoneIK(*m.GetSkeleton(), 2, at(v), KynVector(0, 1, 2), true);
         }},
        {"KynSolveTwoBoneIK pole",
         [&](KynModel& m, float v) {
             return !KynSolveTwoBoneIK(*m.GetSkeleton(), 2, KynVector(0.5f, 1.5f, 0), at(v), false);
         }},
        {"KynLookAt target",
         [&](KynModel& m, float v) {
             return !KynLookAt(*m.GetSkeleton(), 3, at(v), KynVector(0, 1, 0), 0.4f);
         }},
        {"KynLookAt axis",
         [&](KynModel& m, float v) {
             return !KynLookAt(*m.GetSkeleton(), 3, KynVector(2, 3, 1), at(v), 0.4f);
         }},
        {"KynLookAt limit",
         [](KynModel& m, float v) {
             return !KynLookAt(*m.GetSkeleton(), 3, KynVector(2, 3, 1), KynVector(0, 1, 0), v);
         }},
        {"SetLodLevel",
         [](KynModel& m, float v) { return Records([&] { m.GetRenderer()->SetLodLevel(v); }); },
         true},
        {"AddMarker",
         [this](KynModel&, float v) { return !core.GetCoreAnimation(0)->AddMarker(v, "never"); }},
    };

    const std::unique_ptr<KynModel> twin = Start();
    std::vector<std::vector<uint32_t>> expected;
    Later(*twin, expected);
    // A float with all exponent bits set is an infinity or a NaN; 1.0f, 0x3F800000, passes.
    // Without this check a twin gone bad could match equally bad models bit for bit.
    for (const std::vector<uint32_t>& snapshot : expected)
        for (const uint32_t word : snapshot) ASSERT_NE(word & 0x7F800000u, 0x7F800000u);

    const float inf = std::numeric_limits<float>::infinity();
    for (const Entry& entry : entries) {
        for (const float value : {std::numeric_limits<float>::quiet_NaN(), inf, -inf}) {
            if (entry.nanOnly && !std::isnan(value)) continue;
            SCOPED_TRACE(testing::Message() << entry.what << " " << value);
            // A new model for each value, so one failed refusal does not carry over into the next
            // case.
            const std::unique_ptr<KynModel> model = Start();
            const std::vector<uint32_t> before = Snapshot(*model);
            EXPECT_TRUE(entry.refuses(*model, value));
            std::vector<std::vector<uint32_t>> snapshots;
            Later(*model, snapshots);
            // The front snapshot shows what the refused call did to the pose at once. The
            // comparison with the twin also catches hidden state, such as a clock or a fade, that
            // surfaces only in later stages.
            EXPECT_EQ(snapshots.front(), before);
            EXPECT_EQ(snapshots, expected);
        }
    }
    // Markers belong to the shared core animation and are in no snapshot, so they are checked
    // apart, after all three values.
    EXPECT_TRUE(core.GetCoreAnimation(0)->GetMarkers().empty());
}

// The refusals of the entries that return nothing, as the error output shows
// them.
TEST_F(NonFiniteTest, RefusalsNameTheCallAndTheValue) {
    const std::unique_ptr<KynModel> model = Start();
    model->Update(std::numeric_limits<float>::quiet_NaN());
    model->GetMixer()->AdvanceAnimations(-std::numeric_limits<float>::infinity());
    model->GetRenderer()->SetLodLevel(std::numeric_limits<float>::quiet_NaN());
    // The lines appear in the order of the calls. Update() must refuse before it reaches the
    // mixer, or a second line would follow its own.
    EXPECT_EQ(errors.Lines(),
              "model.imp (1) \u00abInvalid attribute value\u00bb Update deltaTime nan\n"
              "mixer.imp (1) \u00abInvalid attribute value\u00bb AdvanceAnimations deltaTime -inf\n"
              "renderer.imp (1) \u00abInvalid attribute value\u00bb SetLodLevel level nan\n");
    // Infinite levels are levels beyond the ends.
    model->GetRenderer()->SetLodLevel(-std::numeric_limits<float>::infinity());
    // The lowest level drops both collapsible vertices: 6 - 2 = 4.
    EXPECT_EQ(model->GetRenderer()->GetMesh(0)->GetSubmesh(0)->GetVertexCount(), 4);
}

}  // namespace
