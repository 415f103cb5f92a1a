// SPDX-License-Identifier: MIT
// The floor under the demo's character: the grid kept in step with the character's
// travel, the legs found by their names, and the bundled characters' feet stood on the
// tilted floor by IK while they walk and run. No GL context is needed.
#include "Floor.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "Feet.h"
#include "kynema/character.h"
#include "kynema/coremodel.h"
#include "kynema/coreskeleton.h"
#include "kynema/mixer.h"
#include "kynema/model.h"
#include "kynema/skeleton.h"

namespace {

constexpr double kPi = std::numbers::pi;

// A point on the ground, in the character's model space, stays a lattice point of the
// grid however the character moves and turns, and the grid's offset and turn stay
// within one square and one turn.
TEST(Floor, GridKeepsAGroundPointOnTheLattice) {
    struct Step {
        float x, y, yaw;
    };
    const Step steps[] = {{0.0f, -4.0f, 0.0f},  {0.0f, -31.5f, 0.0f}, {3.0f, 2.0f, 0.4f},
                          {0.0f, -20.0f, 1.3f}, {-7.0f, 0.0f, -2.9f}, {150.0f, -90.0f, 3.1f},
                          {0.0f, 0.0f, 3.0f}};
    const double square = 15.0;
    TFloor floor;
    double px = 0.0, py = 0.0;  // the lattice point at the origin to begin with
    for (const Step& step : steps) {
        // The character moves by (x, y) and turns by yaw: the point goes the other way.
        const double mx = px - step.x, my = py - step.y;
        px = mx * std::cos(-step.yaw) - my * std::sin(-step.yaw);
        py = mx * std::sin(-step.yaw) + my * std::cos(-step.yaw);
        floor.Follow(KynVector(step.x, step.y, 0.0f), step.yaw, static_cast<float>(square));

        const double c = std::cos(-double(floor.turn)), s = std::sin(-double(floor.turn));
        const double u = (px * c - py * s) / square - floor.offset[0];
        const double v = (px * s + py * c) / square - floor.offset[1];
        EXPECT_NEAR(u, std::round(u), 1e-4) << "after the step to " << step.x << " " << step.y;
        EXPECT_NEAR(v, std::round(v), 1e-4) << "after the step to " << step.x << " " << step.y;
        for (float o : floor.offset) {
            EXPECT_GE(o, 0.0f);
            EXPECT_LT(o, 1.0f);
        }
        EXPECT_LE(std::abs(floor.turn), kPi);
    }
}

// A bundled character's walk, jog and run with root motion on its root bone, as the demo
// has it, over two laps in small steps: while an ankle is at its lowest (the foot
// planted), the grid following the root motion keeps it over the same point of its
// lattice.
TEST(Floor, PlantedFootStaysOnItsSquare) {
    for (const char* name : {"zorva", "skeleton", "paladin"}) {
        const KynCharacter character(std::string(KYNEMA_SOURCE_DIR) + "/data/" + name + ".cfg");
        const float scale = character.GetScale();
        for (const char* motion : {"walk", "jog", "run"}) {
            const int animation = character.GetAnimationId(motion);
            const std::unique_ptr<KynModel> model = character.CreateModel();
            const KynSkeleton& skeleton = *model->GetSkeleton();
            const std::optional<TLegs> legs = FindLegs(skeleton);
            ASSERT_TRUE(legs.has_value()) << name;
            ASSERT_TRUE(model->SetRootMotion(skeleton.GetCoreSkeleton()->rootCoreBoneIds[0]));
            model->GetMixer()->BlendCycle(animation, 1.0f, 0.0f);
            const float duration = character.GetCoreModel()->GetCoreAnimation(animation)->duration;
            constexpr int kSteps = 120;
            const float square = TFloor::SquareSize * scale;
            TFloor floor;
            // Per step and foot: the ankle's height and its place in the lattice.
            struct Place {
                double z, u, v;
            };
            std::vector<std::array<Place, 2>> places;
            model->Update(0.0f);
            for (int step = 0; step <= kSteps; ++step) {
                if (step > 0) {
                    model->Update(2.0f * duration / kSteps);
                    floor.Follow(model->GetRootDisplacement(), model->GetRootYaw(), square);
                }
                std::array<Place, 2> place;
                for (int side = 0; side < 2; ++side) {
                    const KynVector& a =
                        skeleton.GetBone(legs->feet[side])->GetAbsoluteTranslation();
                    const double c = std::cos(-double(floor.turn)),
                                 s = std::sin(-double(floor.turn));
                    place[side] = {a.z, (a.x * c - a.y * s) / square - floor.offset[0],
                                   (a.x * s + a.y * c) / square - floor.offset[1]};
                }
                places.push_back(place);
            }
            for (int side = 0; side < 2; ++side) {
                double lowest = HUGE_VAL;
                for (const auto& place : places) lowest = std::min(lowest, place[side].z);
                double slide = 0.0;
                int planted = 0;
                for (std::size_t i = 1; i < places.size(); ++i) {
                    const Place& a = places[i - 1][side];
                    const Place& b = places[i][side];
                    if (a.z > lowest + 0.5 * scale || b.z > lowest + 0.5 * scale) continue;
                    ++planted;
                    // Lattice places count modulo whole squares.
                    const double du = b.u - a.u - std::round(b.u - a.u);
                    const double dv = b.v - a.v - std::round(b.v - a.v);
                    slide = std::max(slide, std::hypot(du, dv) * square);
                }
                EXPECT_GT(planted, 5) << name << " " << motion << " side " << side;
                EXPECT_LT(slide, 0.5 * scale) << name << " " << motion << " side " << side;
            }
        }
    }
}

// Legs: a hips bone with two chains of thigh, shin and foot, the feet named as given.
std::unique_ptr<KynCoreSkeleton> LegSkeleton(const std::string& left, const std::string& right,
                                             const std::vector<int>& parents) {
    auto owned = std::make_unique<KynCoreSkeleton>();
    KynCoreSkeleton& skeleton = *owned;
    const std::vector<std::string> names = {"hips",    "thigh.l", "shin.l", left,
                                            "thigh.r", "shin.r",  right};
    for (std::size_t i = 0; i < parents.size(); ++i) {
        skeleton.coreBones.emplace_back(&skeleton);
        skeleton.coreBones.back().name = names[i];
        skeleton.coreBones.back().parentId = parents[i];
        skeleton.coreBones.back().rotation = KynQuaternion(0, 0, 0, 1);
    }
    for (std::size_t i = 0; i < parents.size(); ++i) {
        if (parents[i] == -1)
            skeleton.rootCoreBoneIds.push_back(static_cast<int>(i));
        else
            skeleton.coreBones[parents[i]].childIds.push_back(static_cast<int>(i));
    }
    return owned;
}

TEST(Floor, LegsAreFoundByTheirFeetsNames) {
    struct Case {
        const char* left;
        const char* right;
        std::vector<int> parents;
        bool found;
    };
    const std::vector<int> twoRoots = {-1, -1, 1, 2, 0, 4, 5};   // no bone above both
    const std::vector<int> shortLeg = {-1, 0, 0, 0, 0, 4, 5};    // the left foot on the hips
    const std::vector<int> sharedShin = {-1, 0, 1, 2, 0, 4, 2};  // right foot on the left shin
    const std::vector<int> legs = {-1, 0, 1, 2, 0, 4, 5};
    const Case cases[] = {
        {"l_foot", "r_foot", legs, true},
        {"mixamorig:LeftFoot", "mixamorig:RightFoot", legs, true},
        {"foot.L", "Foot_R", legs, true},
        {"l_foot", "r_hand", legs, false},
        {"foot", "foot", legs, false},
        {"l_foot", "r_foot", twoRoots, false},
        {"l_foot", "r_foot", shortLeg, false},
        {"l_foot", "r_foot", sharedShin, false},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<KynCoreSkeleton> core = LegSkeleton(c.left, c.right, c.parents);
        const KynSkeleton skeleton(core.get());
        const std::optional<TLegs> found = FindLegs(skeleton);
        ASSERT_EQ(found.has_value(), c.found) << c.left << " " << c.right;
        if (found) {
            EXPECT_EQ(found->feet[0], 3);
            EXPECT_EQ(found->feet[1], 6);
            EXPECT_EQ(found->hips, 0);
        }
    }
}

double Distance(const KynVector& a, const KynVector& b) {
    const double x = double(a.x) - b.x, y = double(a.y) - b.y, z = double(a.z) - b.z;
    return std::sqrt(x * x + y * y + z * z);
}

// Where the knee of the leg ending at `foot` lies off the line from its hip to its
// ankle.
std::array<double, 3> Bend(const KynBones& bones, int foot) {
    const int knee = bones[foot].GetCoreBone()->parentId;
    const int hip = bones[knee].GetCoreBone()->parentId;
    const KynVector& h = bones[hip].GetAbsoluteTranslation();
    const KynVector& k = bones[knee].GetAbsoluteTranslation();
    const KynVector& a = bones[foot].GetAbsoluteTranslation();
    const std::array<double, 3> line = {double(a.x) - h.x, double(a.y) - h.y, double(a.z) - h.z};
    const std::array<double, 3> toKnee = {double(k.x) - h.x, double(k.y) - h.y, double(k.z) - h.z};
    const double along = (line[0] * toKnee[0] + line[1] * toKnee[1] + line[2] * toKnee[2]) /
                         (line[0] * line[0] + line[1] * line[1] + line[2] * line[2]);
    return {toKnee[0] - along * line[0], toKnee[1] - along * line[1], toKnee[2] - along * line[2]};
}

// Each bundled character walking and running, with root motion on its root bone as the
// demo has it, stood on a floor tilted by the demo's slope: every ankle and every toe
// keeps its height above the plane from the flat floor, the ankles stay above the same
// point of the floor, the knees bend the way they did, and no bone changes its length.
TEST(Floor, BundledCharactersStandOnTheSlope) {
    const TSlope slope{0.0f, TFloor::SlopeDegrees * static_cast<float>(kPi) / 180.0f};
    for (const char* name : {"zorva", "skeleton", "paladin"}) {
        const KynCharacter character(std::string(KYNEMA_SOURCE_DIR) + "/data/" + name + ".cfg");
        for (const char* motion : {"walk", "run"}) {
            const int animation = character.GetAnimationId(motion);
            ASSERT_GE(animation, 0) << name << " " << motion;
            const std::unique_ptr<KynModel> model = character.CreateModel();
            KynSkeleton& skeleton = *model->GetSkeleton();
            const std::optional<TLegs> legs = FindLegs(skeleton);
            ASSERT_TRUE(legs.has_value()) << name;
            ASSERT_TRUE(model->SetRootMotion(skeleton.GetCoreSkeleton()->rootCoreBoneIds[0]));
            model->GetMixer()->BlendCycle(animation, 1.0f, 0.0f);
            const float duration = character.GetCoreModel()->GetCoreAnimation(animation)->duration;
            const KynBones& bones = skeleton.GetBones();
            for (int step = 0; step < 8; ++step) {
                model->Update(step == 0 ? 0.0f : duration / 8.0f);
                const KynBones posed = bones;
                PlantFeet(skeleton, *legs, slope);

                const std::string at =
                    std::string(name) + " " + motion + " step " + std::to_string(step);
                for (int side = 0; side < 2; ++side) {
                    const int foot = legs->feet[side];
                    const int toes = skeleton.GetCoreSkeleton()->coreBones[foot].childIds[0];
                    for (int bone : {foot, toes}) {
                        const KynVector& before = posed[bone].GetAbsoluteTranslation();
                        const KynVector& after = bones[bone].GetAbsoluteTranslation();
                        EXPECT_NEAR(slope.Distance(after), before.z, 0.01)
                            << at << " bone " << bone;
                    }
                    const KynVector& before = posed[foot].GetAbsoluteTranslation();
                    const KynVector& after = bones[foot].GetAbsoluteTranslation();
                    EXPECT_NEAR(after.x, before.x, 0.01) << at;
                    EXPECT_NEAR(after.y, before.y, 0.01) << at;
                    const std::array<double, 3> was = Bend(posed, foot), is = Bend(bones, foot);
                    EXPECT_GT(was[0] * is[0] + was[1] * is[1] + was[2] * is[2], 0.0) << at;
                }
                for (std::size_t b = 0; b < bones.size(); ++b) {
                    const int parent = bones[b].GetCoreBone()->parentId;
                    if (parent < 0) continue;
                    EXPECT_NEAR(Distance(bones[b].GetAbsoluteTranslation(),
                                         bones[parent].GetAbsoluteTranslation()),
                                Distance(posed[b].GetAbsoluteTranslation(),
                                         posed[parent].GetAbsoluteTranslation()),
                                1e-3)
                        << at << " bone " << b;
                }
            }
        }
    }
}

}  // namespace
