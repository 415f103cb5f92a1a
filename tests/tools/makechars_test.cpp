// SPDX-License-Identifier: MIT
// The bundled characters: the committed data/ is what makechars writes, and
// the characters behave as the demo needs them to (loops close, the motion
// cycles keep their feet in step, every level of detail stays a valid mesh,
// the model files validate).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "characters.h"
#include "kynema/kynema.h"
#include "output.h"
#include "tolerance.h"
#include "tool_run.h"

namespace fs = std::filesystem;

namespace {

const fs::path kSource = KYNEMA_SOURCE_DIR;
const char* const kNames[] = {"zorva", "skeleton", "paladin"};

// Slots of the configuration file.
enum { kIdle, kFunky, kWalk, kJog, kRun, kWave, kJump };

struct Loaded {
    std::unique_ptr<KynCoreModel> core;
    std::vector<int> animations;  // in file order
    float scale = 1;
    std::vector<std::string> files;  // model files, as resolved
};

// Reads a configuration file as the demo does: keys acted on in order, the
// path joined to each value by plain concatenation.
Loaded LoadCharacter(const std::string& name) {
    Loaded c;
    c.core = std::make_unique<KynCoreModel>("dummy");
    std::ifstream cfg(kSource / "data" / (name + ".cfg"));
    std::string line, path;
    while (std::getline(cfg, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        EXPECT_NE(eq, std::string::npos) << line;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        std::string file = (kSource / (path + value)).string();
        if (key == "scale")
            c.scale = std::stof(value);
        else if (key == "path")
            path = value;
        else if (key == "skeleton")
            EXPECT_TRUE(c.core->LoadCoreSkeleton(file)) << file;
        else if (key == "animation")
            c.animations.push_back(c.core->LoadCoreAnimation(file));
        else if (key == "mesh")
            EXPECT_GE(c.core->LoadCoreMesh(file), 0) << file;
        else if (key == "material")
            EXPECT_GE(c.core->LoadCoreMaterial(file), 0) << file;
        else
            ADD_FAILURE() << "unknown key " << key;
        if (key != "scale" && key != "path") c.files.push_back(file);
    }
    for (int j = 0; j < c.core->GetCoreMaterialCount(); ++j) {
        c.core->CreateCoreMaterialThread(j);
        c.core->SetCoreMaterialId(j, 0, j);
    }
    return c;
}

std::unique_ptr<KynModel> Instance(const Loaded& c) {
    auto model = std::make_unique<KynModel>(c.core.get());
    for (int m = 0; m < c.core->GetCoreMeshCount(); ++m) model->GetRenderer()->AttachMesh(m);
    model->SetMaterialSet(0);
    return model;
}

// Bone positions after playing the cycles (slot, weight) for `time` seconds
// from their start; with `inPlace` the pelvis's travel is taken out of the
// pose (root motion), as the demo shows the characters.
std::vector<KynVector> PoseAt(const Loaded& c, const std::vector<std::pair<int, float>>& cycles,
                              float time, bool inPlace = false) {
    auto model = Instance(c);
    if (inPlace) {
        EXPECT_TRUE(model->SetRootMotion(makechars::kPelvis));
    }
    for (auto [slot, weight] : cycles) model->GetMixer()->BlendCycle(c.animations[slot], weight, 0);
    model->Update(0);
    model->Update(time);
    std::vector<KynVector> out;
    for (int b = 0; b < static_cast<int>(c.core->GetCoreSkeleton()->coreBones.size()); ++b)
        out.push_back(model->GetSkeleton()->GetBone(b)->GetAbsoluteTranslation());
    return out;
}

float Duration(const Loaded& c, int slot) {
    return c.core->GetCoreAnimation(c.animations[slot])->duration;
}

std::vector<uint8_t> Bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

class Characters : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST(Makechars, RegeneratesTheCommittedDataByteForByte) {
    kyntooltest::TempFolder out("makechars");
    std::vector<std::string> written = makechars::WriteAllCharacters(out.path().string());
    std::set<std::string> committed;
    for (const auto& entry : fs::recursive_directory_iterator(kSource / "data"))
        if (entry.is_regular_file())
            committed.insert(fs::relative(entry.path(), kSource / "data").generic_string());
    EXPECT_EQ(std::set<std::string>(written.begin(), written.end()), committed);
    for (const std::string& file : written)
        EXPECT_TRUE(Bytes(out.path() / file) == Bytes(kSource / "data" / file)) << file;
}

TEST(Makechars, CommandLine) {
    kyntooltest::TempFolder work("makechars-cli");
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{}, 2},          // no folder
        {{"a", "b"}, 2},  // two folders
        {{"--help"}, 0},
        {{(work.path() / "taken" / "out").string()}, 1},  // below a plain file
    };
    std::ofstream(work.path() / "taken") << "a file, not a folder";
    for (const Case& k : cases) {
        kyntooltest::ToolResult result = kyntooltest::RunTool(MAKECHARS, k.args, work.path());
        EXPECT_EQ(result.status, k.status) << result.err;
        EXPECT_TRUE(result.out.empty());
        EXPECT_FALSE(result.err.empty());
    }
    kyntooltest::ToolResult ok =
        kyntooltest::RunTool(MAKECHARS, {(work.path() / "out").string()}, work.path());
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(ok.out.find("zorva.cfg\n"), std::string::npos);  // one line per file written
    EXPECT_TRUE(Bytes(work.path() / "out" / "paladin.cfg") ==
                Bytes(kSource / "data" / "paladin.cfg"));
}

TEST_P(Characters, ConfigurationListsTheSevenAnimationsAndAFramingScale) {
    Loaded c = LoadCharacter(GetParam());
    ASSERT_EQ(c.animations.size(), 7u);
    for (int id : c.animations) EXPECT_GE(id, 0);
    // The scale brings every character to the same height on screen: the
    // head joint, divided by the scale, stands about 150 units high.
    auto bind = PoseAt(c, {{kIdle, 1}}, 0);
    float top = 0;
    for (const KynVector& p : bind) top = std::max(top, p.z);
    EXPECT_NEAR(top / c.scale, 150, 12);
    size_t bones = c.core->GetCoreSkeleton()->coreBones.size();
    EXPECT_GE(bones, 20u);
    EXPECT_LE(bones, 60u);
}

TEST_P(Characters, LoopsCloseAtTheirDuration) {
    Loaded c = LoadCharacter(GetParam());
    for (int slot : {kIdle, kFunky, kWalk, kJog, kRun}) {
        SCOPED_TRACE(slot);
        const KynCoreAnimation* a = c.core->GetCoreAnimation(c.animations[slot]);
        // The track itself: at the duration the pose is the first keyframe's,
        // but for the pelvis of a motion cycle, which travels.
        for (const KynCoreTrack& track : a->coreTracks) {
            KynVector t;
            KynQuaternion r;
            ASSERT_TRUE(track.Sample(a->duration, a->duration, t, r));
            const KynCoreKeyframe& first = track.coreKeyframes.front();
            const KynCoreKeyframe& last = track.coreKeyframes.back();
            if (slot >= kWalk && track.coreBoneId == makechars::kPelvis) {
                // A lap ends on a keyframe at the duration: the first pose,
                // carried forward (-y, the way the character faces).
                EXPECT_EQ(last.time, a->duration);
                EXPECT_SAME_BITS(last.rotation, first.rotation);
                EXPECT_EQ(t.x, first.translation.x);
                EXPECT_EQ(t.z, first.translation.z);
                EXPECT_LT(t.y - first.translation.y, -40 * c.scale);
            } else {
                EXPECT_FLOAT_ROUNDING(t, first.translation);
                float dot = r.x * first.rotation.x + r.y * first.rotation.y +
                            r.z * first.rotation.z + r.w * first.rotation.w;
                EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-6f);
                // No keyframe stands at the duration itself, so a time at or
                // past it (the shared clock may overrun for a frame) never
                // divides by a zero-length interval.
                EXPECT_LT(last.time, a->duration);
            }
            ASSERT_TRUE(track.Sample(a->duration * 1.05f, a->duration, t, r));
            EXPECT_TRUE(std::isfinite(t.x) && std::isfinite(t.y) && std::isfinite(t.z));
            EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z) &&
                        std::isfinite(r.w));
        }
        // Through the mixer, the travel taken out as the demo does: just
        // before the wrap the bones stand where they start, to within the
        // motion of a few microseconds.
        auto start = PoseAt(c, {{slot, 1}}, 0, true);
        auto end = PoseAt(c, {{slot, 1}}, a->duration * (1 - 1e-6f), true);
        for (size_t b = 0; b < start.size(); ++b) {
            EXPECT_COMPONENTS_NEAR(end[b], start[b], 0.01f * c.scale) << "bone " << b;
        }
    }
}

TEST_P(Characters, ActionsStartAndEndAtTheIdlePose) {
    Loaded c = LoadCharacter(GetParam());
    const KynCoreAnimation* idle = c.core->GetCoreAnimation(c.animations[kIdle]);
    for (int slot : {kWave, kJump}) {
        SCOPED_TRACE(slot);
        const KynCoreAnimation* a = c.core->GetCoreAnimation(c.animations[slot]);
        ASSERT_FALSE(a->coreTracks.empty());
        for (const KynCoreTrack& track : a->coreTracks) {
            const KynCoreTrack* rest = nullptr;
            for (const KynCoreTrack& t : idle->coreTracks)
                if (t.coreBoneId == track.coreBoneId) rest = &t;
            ASSERT_NE(rest, nullptr) << "bone " << track.coreBoneId;
            const KynCoreKeyframe& r = rest->coreKeyframes.front();
            // At the start and, where the sampling wraps to the first
            // keyframe, at the end.
            for (float time : {0.0f, a->duration}) {
                KynVector t;
                KynQuaternion q;
                ASSERT_TRUE(track.Sample(time, a->duration, t, q));
                EXPECT_COMPONENTS_NEAR(t, r.translation, 1e-3f * c.scale);
                float dot = q.x * r.rotation.x + q.y * r.rotation.y + q.z * r.rotation.z +
                            q.w * r.rotation.w;
                EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-5f) << "bone " << track.coreBoneId;
            }
        }
    }
}

TEST_P(Characters, MotionCyclesPlantTheFeetAtTheSamePhases) {
    Loaded c = LoadCharacter(GetParam());
    const int leftFoot = makechars::kLFoot, rightFoot = makechars::kRFoot;
    const int leftBall = makechars::kLToes, rightBall = makechars::kRToes;
    const float floor = PoseAt(c, {{kIdle, 1}}, 0)[leftBall].z;
    // Between keyframes the interpolated leg rotations let a planted foot
    // drift by a little; at the keyframes it stands on the floor.
    const float planted = 0.25f * c.scale, lifted = 2.0f * c.scale;
    // Normalised phases: the left foot is down from 0 to 0.3 and up at 0.8 in
    // every cycle; the right one half a cycle later. A planted foot stands on
    // the ball, which stays down when the heel rises for the push-off.
    struct Case {
        float phase;
        bool leftDown;
        bool rightDown;
    };
    const Case cases[] = {{0.0f, true, false}, {0.15f, true, false}, {0.3f, true, false},
                          {0.5f, false, true}, {0.65f, false, true}, {0.8f, false, true}};
    for (int slot : {kWalk, kJog, kRun}) {
        // The body travels over a planted foot: where it touched down, in
        // the model space of the file, it stays.
        KynVector touchdown[2];
        for (const Case& k : cases) {
            SCOPED_TRACE(::testing::Message() << "slot " << slot << " phase " << k.phase);
            auto pose = PoseAt(c, {{slot, 1}}, k.phase * Duration(c, slot));
            const int side = k.leftDown ? 0 : 1;
            const KynVector& foot = pose[k.leftDown ? leftBall : rightBall];
            EXPECT_NEAR(foot.z, floor, planted);
            if (k.phase == 0.0f || k.phase == 0.5f)
                touchdown[side] = foot;
            else
                EXPECT_COMPONENTS_NEAR(foot, touchdown[side], planted);
            if (k.phase == 0.8f) {
                EXPECT_GT(pose[leftFoot].z, floor + lifted);
            }
            if (k.phase == 0.3f) {
                EXPECT_GT(pose[rightFoot].z, floor + lifted);
            }
        }
    }
    // The demo's blend of the three: the blended joint angles bend the planted
    // leg a little differently from any one cycle, but the foot stays within
    // a centimetre and a half of the floor.
    const float cycle =
        0.6f * Duration(c, kWalk) + 0.1f * Duration(c, kJog) + 0.3f * Duration(c, kRun);
    for (float phase : {0.05f, 0.15f, 0.25f}) {
        auto pose = PoseAt(c, {{kWalk, 0.6f}, {kJog, 0.1f}, {kRun, 0.3f}}, phase * cycle);
        EXPECT_NEAR(pose[leftBall].z, floor, 1.5f * c.scale) << phase;
    }
}

// The lowest point of the character's skinned mesh, as the renderer gives it.
float LowestVertex(KynModel& model) {
    KynRenderer* r = model.GetRenderer();
    float low = HUGE_VALF;
    EXPECT_TRUE(r->BeginRendering());
    for (int m = 0; m < r->GetMeshCount(); ++m) {
        for (int s = 0; s < r->GetSubmeshCount(m); ++s) {
            EXPECT_TRUE(r->SelectMeshSubmesh(m, s));
            TVertices vs;
            r->GetVertices(vs);
            for (const KynVector& v : vs) low = std::min(low, v.z);
        }
    }
    r->EndRendering();
    return low;
}

// The demo blends the three motion cycles by the blend triangle's weights: at its
// corners and its centre, all through the shared cycle, the soles neither sink into the
// ground (the rest pose's lowest point, where the demo draws it) nor float above it
// while a foot is down: the lowest point of the mesh stays within half a unit (in the
// view's scale) of the ground, but for the run's flight, where both feet are up.
TEST_P(Characters, BlendedMotionCyclesKeepTheSolesOnTheGround) {
    Loaded c = LoadCharacter(GetParam());
    auto rest = Instance(c);
    rest->GetSkeleton()->SetRestPose();
    const float ground = LowestVertex(*rest);
    const float tolerance = 0.5f * c.scale;
    struct Blend {
        float walk, jog, run;
    };
    // The corners, the centre and the demo's start.
    const Blend blends[] = {
        {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1 / 3.0f, 1 / 3.0f, 1 / 3.0f}, {0.6f, 0.1f, 0.3f}};
    for (const Blend& b : blends) {
        auto model = Instance(c);
        const float weights[3] = {b.walk, b.jog, b.run};
        float cycle = 0, total = 0;
        for (int k = 0; k < 3; ++k) {
            if (weights[k] == 0) continue;
            model->GetMixer()->BlendCycle(c.animations[kWalk + k], weights[k], 0);
            cycle += weights[k] * Duration(c, kWalk + k);
            total += weights[k];
        }
        cycle /= total;
        model->Update(0);
        constexpr int kSteps = 48;
        float deepest = HUGE_VALF;
        int grounded = 0;
        for (int step = 0; step < kSteps; ++step) {
            model->Update(cycle / kSteps);
            const float low = LowestVertex(*model) - ground;
            deepest = std::min(deepest, low);
            if (low < tolerance) ++grounded;
        }
        SCOPED_TRACE(::testing::Message() << "blend " << b.walk << " " << b.jog << " " << b.run);
        EXPECT_GT(deepest, -tolerance);
        // The walk and the jog always have a foot down; even the run's flight is short.
        EXPECT_GE(grounded, b.run == 1 ? kSteps / 2 : kSteps * 3 / 4);
    }
}

TEST_P(Characters, EveryLevelOfDetailKeepsValidFaces) {
    Loaded c = LoadCharacter(GetParam());
    auto model = Instance(c);
    KynRenderer* r = model->GetRenderer();
    int vertices = 0;
    std::map<float, int> faceTotals;
    for (float level : {1.0f, 0.5f, 0.0f}) {
        r->SetLodLevel(level);
        ASSERT_TRUE(r->BeginRendering());
        int total = 0;
        for (int m = 0; m < r->GetMeshCount(); ++m) {
            for (int s = 0; s < r->GetSubmeshCount(m); ++s) {
                ASSERT_TRUE(r->SelectMeshSubmesh(m, s));
                TVertices vs;
                Faces faces;
                r->GetVertices(vs);
                r->GetFaces(faces);
                if (level == 1.0f) vertices += static_cast<int>(vs.size());
                for (const Face& f : faces) {
                    for (int k = 0; k < 3; ++k) {
                        ASSERT_GE(f.vertexId[k], 0);
                        ASSERT_LT(f.vertexId[k], static_cast<int>(vs.size()));
                    }
                    EXPECT_NE(f.vertexId[0], f.vertexId[1]);
                    EXPECT_NE(f.vertexId[1], f.vertexId[2]);
                    EXPECT_NE(f.vertexId[0], f.vertexId[2]);
                }
                total += static_cast<int>(faces.size());
            }
        }
        r->EndRendering();
        faceTotals[level] = total;
    }
    EXPECT_GE(vertices, 2000);
    EXPECT_LE(vertices, 8000);
    EXPECT_LT(faceTotals[0.5f], faceTotals[1.0f]);
    EXPECT_LT(faceTotals[0.0f], faceTotals[0.5f]);
}

// The connected pieces of one submesh as the renderer gives it at its current level,
// each as its triangles: faces are joined where they share a corner position (a
// texture seam splits vertices but not the surface).
using Triangle = std::array<KynVector, 3>;
std::vector<std::vector<Triangle>> Pieces(KynRenderer& r, int mesh, int submesh) {
    EXPECT_TRUE(r.SelectMeshSubmesh(mesh, submesh));
    TVertices vs;
    Faces faces;
    r.GetVertices(vs);
    r.GetFaces(faces);
    std::vector<int> parent(vs.size());
    for (size_t i = 0; i < vs.size(); ++i) parent[i] = static_cast<int>(i);
    auto find = [&](int i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    std::map<std::array<float, 3>, int> at;
    for (const Face& f : faces) {
        for (int id : f.vertexId) {
            const KynVector& v = vs[id];
            auto it = at.emplace(std::array<float, 3>{v.x, v.y, v.z}, id).first;
            parent[find(id)] = find(it->second);
            parent[find(id)] = find(f.vertexId[0]);
        }
    }
    std::map<int, std::vector<Triangle>> byRoot;
    for (const Face& f : faces)
        byRoot[find(f.vertexId[0])].push_back(
            {vs[f.vertexId[0]], vs[f.vertexId[1]], vs[f.vertexId[2]]});
    std::vector<std::vector<Triangle>> pieces;
    for (auto& [root, triangles] : byRoot) pieces.push_back(std::move(triangles));
    return pieces;
}

// Where a piece's surface crosses the plane at height z: one segment per triangle that
// crosses it.
std::vector<std::array<KynVector, 2>> Section(const std::vector<Triangle>& piece, float z) {
    std::vector<std::array<KynVector, 2>> segments;
    for (const Triangle& t : piece) {
        std::vector<KynVector> ends;
        for (int k = 0; k < 3; ++k) {
            const KynVector &a = t[k], &b = t[(k + 1) % 3];
            if ((a.z < z) == (b.z < z)) continue;
            const float f = (z - a.z) / (b.z - a.z);
            ends.emplace_back(a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, z);
        }
        if (ends.size() == 2) segments.push_back({ends[0], ends[1]});
    }
    return segments;
}

// The bounds of a piece's corners.
struct Box {
    KynVector low{HUGE_VALF, HUGE_VALF, HUGE_VALF}, high{-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
    explicit Box(const std::vector<Triangle>& piece) {
        for (const Triangle& t : piece) {
            for (const KynVector& p : t) {
                low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
                high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
            }
        }
    }
};

// Zorva's face, ears and hands (her skin, in centimetres, in the rest pose, where she
// faces -y with her left toward +x and her mid plane at x = 0) keep their shape down to
// the coarsest level: a nose that stands out of the face in profile, a chin at a
// neck's length above the shoulders, ears that stand off the head, and on each hand
// two finger groups side by side beyond the palm and a thumb set off toward the front.
TEST(Zorva, HeadAndHandsKeepTheirShapeAtEveryLevel) {
    Loaded c = LoadCharacter("zorva");
    auto model = Instance(c);
    model->GetSkeleton()->SetRestPose();
    const float shoulders =
        model->GetSkeleton()->GetBone(makechars::kLUpperArm)->GetAbsoluteTranslation().z;
    KynRenderer* r = model->GetRenderer();
    for (float level : {1.0f, 0.25f, 0.0f}) {
        SCOPED_TRACE(::testing::Message() << "level " << level);
        r->SetLodLevel(level);
        ASSERT_TRUE(r->BeginRendering());
        const std::vector<std::vector<Triangle>> skin = Pieces(*r, 0, 1);
        r->EndRendering();
        std::vector<Box> boxes;
        for (const auto& piece : skin) boxes.emplace_back(piece);

        // The head is the piece that reaches highest.
        const size_t headAt = static_cast<size_t>(
            std::max_element(boxes.begin(), boxes.end(),
                             [](const Box& a, const Box& b) { return a.high.z < b.high.z; }) -
            boxes.begin());
        const std::vector<Triangle>& head = skin[headAt];
        const Box& box = boxes[headAt];
        // The front (least y) of the head at height z where it crosses x = at; none
        // (infinity) if it does not reach there.
        auto front = [&](float z, float at) {
            float y = HUGE_VALF;
            for (const auto& [a, b] : Section(head, z))
                if ((a.x < at) != (b.x < at))
                    y = std::min(y, a.y + (b.y - a.y) * (at - a.x) / (b.x - a.x));
            return y;
        };
        // Down the profile a millimetre at a time: where the middle of the face stands
        // furthest out of the face beside it (the nose), and where the face ends below
        // (the chin: the lowest height at which the profile stays near the front).
        float noseOut = -HUGE_VALF, chinZ = box.high.z;
        for (float z = box.high.z - 0.05f; z > box.low.z; z -= 0.1f) {
            const float middle = front(z, 0);
            if (middle < box.low.y + 4) chinZ = z;
            if (middle < box.low.y + 0.5f)
                for (float beside : {-2.0f, 2.0f})
                    if (const float y = front(z, beside); y < HUGE_VALF)
                        noseOut = std::max(noseOut, y - middle);
        }
        // The nose stands out of the face 2 cm to either side of it by more than an egg
        // would: an egg-shaped head with a bump where the texture paints the nose gives
        // 1.3 cm.
        EXPECT_GT(noseOut, 1.55f);
        // A head held on a neck of human length, not raised on a long one.
        EXPECT_GT(chinZ - shoulders, 8.0f);
        EXPECT_LT(chinZ - shoulders, 12.5f);

        // The ears: a piece on each side of the head, behind its front, standing off it.
        for (float side : {1.0f, -1.0f}) {
            SCOPED_TRACE(side > 0 ? "left ear" : "right ear");
            const auto ear = std::find_if(boxes.begin(), boxes.end(), [&](const Box& b) {
                const float middle = (b.low.x + b.high.x) / 2 * side;
                return middle > 5 && middle < 12 && b.low.z > box.low.z && b.high.z < box.high.z;
            });
            ASSERT_NE(ear, boxes.end());
            const float z = (ear->low.z + ear->high.z) / 2;
            float headWidth = 0;
            for (const auto& segment : Section(head, z))
                for (const KynVector& p : segment) headWidth = std::max(headWidth, p.x * side);
            EXPECT_GT(std::max(ear->high.x * side, ear->low.x * side), headWidth + 0.5f);
            EXPECT_GT(ear->low.y, box.low.y + 8);
        }

        // The hands: the pieces beside the hips. The palm reaches highest; the finger
        // groups hang well below it, one in front of the other (the hands face inward,
        // the thumbs forward); the thumb starts above the palm's end and stands out in
        // front of it.
        for (float side : {1.0f, -1.0f}) {
            SCOPED_TRACE(side > 0 ? "left hand" : "right hand");
            std::vector<Box> hand;
            for (const Box& b : boxes)
                if ((b.low.x + b.high.x) / 2 * side > 25) hand.push_back(b);
            ASSERT_EQ(hand.size(), 4u);
            std::sort(hand.begin(), hand.end(),
                      [](const Box& a, const Box& b) { return a.low.z < b.low.z; });
            const Box &fingers1 = hand[0], &fingers2 = hand[1], &palm = hand[2], &thumb = hand[3];
            EXPECT_GT(palm.high.z, thumb.high.z);
            for (const Box* f : {&fingers1, &fingers2}) EXPECT_GT(palm.low.z - f->low.z, 4.0f);
            EXPECT_GT(
                std::fabs((fingers1.low.y + fingers1.high.y) - (fingers2.low.y + fingers2.high.y)) /
                    2,
                2.0f);
            EXPECT_GT(thumb.low.z, palm.low.z + 2);
            EXPECT_LT(thumb.low.y, palm.low.y - 0.5f);
        }
    }
}

#ifdef KYNEMA_TOOL
TEST_P(Characters, ModelFilesValidate) {
    Loaded c = LoadCharacter(GetParam());
    kyntooltest::TempFolder work("makechars-validate");
    std::vector<std::string> args = {"validate"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    kyntooltest::ToolResult result = kyntooltest::RunTool(KYNEMA_TOOL, args, work.path());
    EXPECT_EQ(result.status, 0) << result.out << result.err;
}
#endif

INSTANTIATE_TEST_SUITE_P(Bundled, Characters, ::testing::ValuesIn(kNames));
