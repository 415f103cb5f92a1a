// SPDX-License-Identifier: MIT
// The seven animations of a character, in the order of the configuration
// file's slots: idle, funky, walk, jog, run (the three motion cycles), wave and
// jump (the two one-shot actions).
//
// Every motion is written as a Body: a handful of joint angles in degrees and
// the two ankle targets, turned into bone rotations by BuildPose (the legs by
// inverse kinematics, so that a planted foot stays exactly on the floor).
#pragma once

#include <string>
#include <vector>

#include "rig.h"

namespace makechars {

struct ArmAngles {
    double raise = 0;        // clavicle, shoulder up
    double abduct = 0;       // upper arm out from the bind spread (negative: in)
    double swing = 0;        // upper arm about the lateral axis, positive backward
    double elbow = 0;        // forearm flexion, positive bends forward
    double forearmLift = 0;  // forearm out and up in the body's frontal plane
    double wrist = 0, fingers = 0;
};

struct LegTarget {
    V3 ankle;          // model space
    double pitch = 0;  // foot about the lateral axis, positive toes down
    double toes = 0;
};

struct Body {
    V3 pelvisOffset;
    double lean = 0, roll = 0, twist = 0;                 // pelvis
    double spineBend = 0, spineSide = 0, spineTwist = 0;  // shared by the three spine bones
    double neckBend = 0, headNod = 0, headTurn = 0, headTilt = 0, jaw = 0;
    ArmAngles arm[2];  // 0 left, 1 right
    LegTarget leg[2];
};

Pose BuildPose(const Rig& rig, const Body& body);

// One animation: bones posed at 30 frames a second, from time 0 up to the last
// frame before the duration. No keyframe stands at the duration itself: the
// library's sampling runs from the last keyframe back to the first one, which
// it reaches at the duration, so a loop closes on its first pose (and an
// action, which starts and ends at rest, ends on it too). A cycle that
// travels is the exception: its pelvis moves on by `lap` every lap, evenly
// over the lap, and the pelvis track ends with a keyframe at the duration
// that holds its first pose moved on by `lap`, so that the lap's travel is
// exact and the loop seamless.
struct Clip {
    std::string name;                                // file name without extension
    double duration = 0;                             // seconds
    std::vector<int> bones;                          // the tracked bones, ascending
    std::vector<std::vector<BoneTransform>> frames;  // frame k, at time k / 30
    std::vector<double> times;
    V3 lap;  // the pelvis's travel per lap, model space; zero on the spot
};

// The three motion cycles share one step pattern: the left foot touches down
// at phase 0 and the right one at phase 0.5; a foot stays planted from its
// touchdown for `duty` of the cycle, while the body travels forward (-y).
//
// The demo blends the three by their joint rotations, and a planted leg keeps
// its length in a blend only where the gaits bend its knee alike: so every
// gait sets the hips' height from one knee profile (nearly straight at heel
// strike, most bent in mid stance, straightening to push-off), the gaits
// differing by degrees, and every gait lifts the heel about the ball of the
// foot before the toes leave the ground.
struct Gait {
    double duration, duty, stride, lift;
    double kneeStrike, kneeMid;  // stance knee flexion, degrees
    double heelOff;              // foot pitch at lift-off, degrees, the ball on the ground
    double flight;               // rise of the hips over a flight phase
    double lean, armSwing, elbow, twist;
};

std::vector<Clip> MakeClips(const Rig& rig);

constexpr double kFramesPerSecond = 30;

}  // namespace makechars
