#include "motions.h"

#include <algorithm>
#include <cmath>

namespace makechars {

namespace {

constexpr V3 kX{1, 0, 0}, kY{0, 1, 0}, kZ{0, 0, 1};

double Wave(double t, double period, double phase = 0) {
    return std::sin(2 * kPi * (t / period + phase));
}

// Hinge of a limb segment at bind: across the plane that holds the segment
// and the forward direction, so that a positive angle bends it forward.
V3 Hinge(const Rig& rig, int bone) {
    const BoneDef& b = rig.bones()[bone];
    return Normalized(Cross(b.tail - b.head, V3{0, -1, 0}));
}

V3 BindAnkle(const Rig& rig, int side) {
    return rig.bones()[side == 0 ? kLFoot : kRFoot].head;
}

}  // namespace

Pose BuildPose(const Rig& rig, const Body& body) {
    Pose pose;
    pose.rootOffset = body.pelvisOffset;
    pose.turns[kPelvis] =
        AxisAngle(kZ, body.twist) * AxisAngle(kY, body.roll) * AxisAngle(kX, body.lean);
    Q spine = AxisAngle(kZ, body.spineTwist / 3) * AxisAngle(kY, body.spineSide / 3) *
              AxisAngle(kX, body.spineBend / 3);
    pose.turns[kSpine1] = pose.turns[kSpine2] = pose.turns[kChest] = spine;
    pose.turns[kNeck] = AxisAngle(kX, body.neckBend);
    pose.turns[kHead] =
        AxisAngle(kZ, body.headTurn) * AxisAngle(kY, body.headTilt) * AxisAngle(kX, body.headNod);
    pose.turns[kJaw] = AxisAngle(kX, body.jaw);
    for (int side = 0; side < 2; ++side) {
        const ArmAngles& a = body.arm[side];
        double sx = side == 0 ? 1 : -1;
        int c = side == 0 ? kLClavicle : kRClavicle;
        pose.turns[c] = AxisAngle(kY, -sx * a.raise);
        pose.turns[c + 1] = AxisAngle(kY, -sx * a.abduct) * AxisAngle(kX, a.swing);
        pose.turns[c + 2] =
            AxisAngle(Hinge(rig, c + 2), a.elbow) * AxisAngle(kY, -sx * a.forearmLift);
        pose.turns[c + 3] = AxisAngle(Hinge(rig, c + 3), a.wrist);
        pose.turns[c + 4] = AxisAngle(Hinge(rig, c + 4), a.fingers);
    }
    for (int side = 0; side < 2; ++side) {
        const LegTarget& l = body.leg[side];
        int thigh = side == 0 ? kLThigh : kRThigh;
        rig.SolveLeg(pose, side == 0, l.ankle, AxisAngle(kX, l.pitch));
        pose.turns[thigh + 3] = AxisAngle(kX, l.toes);
    }
    return pose;
}

namespace {

// Standing at rest: the pose every motion starts from.
Body Stand(const Rig& rig) {
    Body b;
    for (int side = 0; side < 2; ++side) {
        b.arm[side].abduct = -11;
        b.arm[side].elbow = 12;
        b.arm[side].wrist = 6;
        b.arm[side].fingers = 10;
        b.leg[side].ankle = BindAnkle(rig, side);
    }
    return b;
}

// Breathing, a slow shift of weight between the feet and a look around; the
// feet stay where they are. All terms repeat within the 4 s loop.
Body Idle(const Rig& rig, double t) {
    const double d = 4.0;
    Body b = Stand(rig);
    double breath = Wave(t, d / 2);
    const double u = rig.proportions().unit;
    b.pelvisOffset =
        V3{1.6 * Wave(t, d), 0.3 * Wave(t, d, 0.25), -0.8 - 0.6 * Wave(t, d / 2, 0.25)} * u;
    b.roll = -2.0 * Wave(t, d);
    b.spineSide = 3.0 * Wave(t, d);
    b.spineBend = -1.5 * breath;
    b.neckBend = 1.0 * breath;
    b.headTurn = 10 * Wave(t, d, 0.1);
    b.headNod = 3 * Wave(t, d / 2, 0.3);
    for (int side = 0; side < 2; ++side) {
        ArmAngles& a = b.arm[side];
        a.raise = 1.5 * (1 + breath);
        a.swing = 2.5 * Wave(t, d, side * 0.5);
        a.elbow += 3 * Wave(t, d / 2, 0.1 + side * 0.3);
    }
    return b;
}

// A dance of four beats in 2 s: knees pump on the beat, hips swing, the right
// arm points up and down across the body, the head nods, the jaw snaps.
Body Funky(const Rig& rig, double t) {
    const double d = 2.0, beat = d / 4;
    Body b = Stand(rig);
    double bounce = 0.5 - 0.5 * std::cos(2 * kPi * t / beat);  // 0 on the beat, 1 between
    double sway = Wave(t, d);
    const double u = rig.proportions().unit;
    for (int side = 0; side < 2; ++side)
        b.leg[side].ankle = BindAnkle(rig, side) + V3{(side == 0 ? 4.0 : -4.0) * u, 0, 0};
    b.pelvisOffset = V3{5 * sway, 0, -4 - 5 * bounce} * u;
    b.roll = -6 * sway;
    b.twist = 12 * Wave(t, d, 0.25);
    b.lean = 6;
    b.spineSide = 10 * sway;
    b.spineTwist = -18 * Wave(t, d, 0.25);
    b.spineBend = 4 * bounce;
    b.headNod = 10 * bounce - 5;
    b.headTilt = -8 * sway;
    b.jaw = 14 * bounce;
    // Right arm: up and out on the first half, down across on the second.
    double point = Wave(t, d);
    ArmAngles& r = b.arm[1];
    r.abduct = 60 + 70 * point;
    r.swing = -30 - 20 * point;
    r.elbow = 20 - 15 * point;
    r.wrist = 10;
    r.fingers = 5;
    // Left hand on the hip, elbow out, pumping with the beat.
    ArmAngles& l = b.arm[0];
    l.abduct = 25 + 6 * bounce;
    l.swing = 20;
    l.elbow = 95 + 10 * bounce;
    l.wrist = 25;
    l.fingers = 40;
    return b;
}

const Gait kGaits[3] = {
    // duration duty stride lift kneeStrike kneeMid heelOff flight lean armSwing elbow twist
    {1.2, 0.6, 46, 9, 3, 15, 16, 0, 3, 18, 16, 6},           // walk
    {0.8, 0.52, 54, 13, 7, 23, 16, 0, 6, 24, 45, 9},         // jog: a brisk, longer stride
    {2.0 / 3, 0.42, 62, 20, 11, 31, 16, 3, 10, 32, 80, 12},  // run, with a flight phase
};

// A stance leg: the ankle over the floor at fraction u of the stance (0 at
// touchdown), the foot flat until the heel rises about the ball for push-off.
struct Stance {
    V3 ankle;
    double pitch;
};

Stance StanceAt(const Rig& rig, const Gait& g, int side, double u) {
    const Proportions& pr = rig.proportions();
    const double stride = g.stride * pr.unit;
    V3 flat = {BindAnkle(rig, side).x, -stride / 2 + stride * u, pr.ankleHeight};
    const BoneDef& foot = rig.bones()[side == 0 ? kLFoot : kRFoot];
    const V3 toBall = foot.tail - foot.head;
    double pitch = g.heelOff * std::pow(Smoothstep(0.55, 1.0, u), 1.5);
    return {flat + toBall - Rotate(toBall, AxisAngle(kX, pitch)), pitch};
}

// The hips' height above the floor that gives a stance leg reaching `ankle`
// the knee flexion of the gait's profile at stance fraction u.
double HipHeightOver(const Rig& rig, const Gait& g, int side, double u, V3 ankle) {
    const Proportions& pr = rig.proportions();
    double knee = (g.kneeStrike + (g.kneeMid - g.kneeStrike) * std::sin(kPi * std::min(u, 1.0)) -
                   0.5 * g.kneeStrike * u) *
                  kPi / 180;
    double reach = std::sqrt(pr.thigh * pr.thigh + pr.shin * pr.shin +
                             2 * pr.thigh * pr.shin * std::cos(knee));
    V3 hip = rig.bones()[side == 0 ? kLThigh : kRThigh].head;
    double dx = ankle.x - hip.x, dy = ankle.y - hip.y;
    return ankle.z + std::sqrt(std::max(0.0, reach * reach - dx * dx - dy * dy));
}

// The hips' height at phase p, the same for either leg half a cycle apart:
// set by the leg that touched down last, and for a gait with a flight phase
// carried from its lift-off to the next touchdown on a low arc. Without one,
// the height drifts across the half cycle from the leg's own profile to meet
// the next touchdown's, so that it never jumps; the leg behind bends to suit.
double HipHeight(const Rig& rig, const Gait& g, double p) {
    auto lead = [&](double q) {
        double u = q / g.duty;
        return HipHeightOver(rig, g, 0, u, StanceAt(rig, g, 0, u).ankle);
    };
    double q = p - std::floor(p * 2) / 2;
    if (g.duty >= 0.5) return lead(q) + (lead(0) - lead(0.5)) * q / 0.5;
    if (q < g.duty) return lead(q);
    double f = (q - g.duty) / (0.5 - g.duty);
    return lead(g.duty) + (lead(0) - lead(g.duty)) * Smoothstep(0, 1, f) +
           g.flight * rig.proportions().unit * 4 * f * (1 - f);
}

// One gait cycle at phase p in [0, 1], posed on the spot. Stance: the foot
// lies on the floor and slides back at constant speed under the pelvis;
// swing: it is carried forward on an arc from the pitch of its push-off to
// flat at touchdown. GaitLap carries the whole body forward at that speed,
// which plants the stance foot.
Body Gaited(const Rig& rig, const Gait& g, double p) {
    Body b = Stand(rig);
    const Proportions& pr = rig.proportions();
    const double stride = g.stride * pr.unit, half = stride / 2, lift = g.lift * pr.unit;
    const double hipZ = rig.bones()[kLThigh].head.z;
    b.pelvisOffset = {0, 0, HipHeight(rig, g, p) - hipZ};
    b.lean = g.lean;
    b.twist = -g.twist * std::cos(2 * kPi * p);
    b.spineTwist = 1.3 * g.twist * std::cos(2 * kPi * p);
    b.roll = 2.5 * std::sin(2 * kPi * (p - g.duty / 2));
    b.spineSide = -1.5 * std::sin(2 * kPi * (p - g.duty / 2));
    b.neckBend = -g.lean * 0.4;
    b.headNod = -g.lean * 0.3 - 1.5 * std::cos(4 * kPi * (p - g.duty / 2));
    for (int side = 0; side < 2; ++side) {
        double local = p - 0.5 * side;
        local -= std::floor(local);
        LegTarget& l = b.leg[side];
        if (local < g.duty) {
            double u = local / g.duty;
            Stance s = StanceAt(rig, g, side, u);
            l.ankle = s.ankle;
            l.pitch = s.pitch;
            l.toes = -1.4 * s.pitch;  // the toes stay on the floor, their tips a little up
        } else {
            double u = (local - g.duty) / (1 - g.duty);
            double s = std::sin(kPi * u);
            Stance off = StanceAt(rig, g, side, 1);
            double carry = 0.5 - 0.5 * std::cos(kPi * u);
            double settle = 1 - Smoothstep(0, 0.6, u);  // from the push-off's pose
            l.ankle = {off.ankle.x, off.ankle.y + (-half - off.ankle.y) * carry,
                       pr.ankleHeight + (off.ankle.z - pr.ankleHeight) * settle +
                           lift * s * (1.15 - 0.3 * u)};
            // Toes up ahead of the heel strike, flat at touchdown.
            l.pitch = off.pitch * settle - 16 * s * u * u;
            l.toes = -1.4 * off.pitch * settle - 12 * s * (1 - u);
        }
        // Arms swing against the legs, the left arm forward with the right
        // foot, a little behind the legs and farther forward than back; the
        // elbow bends as the arm comes forward.
        ArmAngles& arm = b.arm[side];
        double swing = g.armSwing * (std::cos(2 * kPi * (p - 0.03)) - 0.2) * (side == 0 ? 1 : -1);
        arm.swing = swing;
        arm.elbow = g.elbow + 0.6 * std::max(0.0, -swing);
        arm.abduct = -8 + 0.1 * g.elbow;
        arm.wrist = 6 + 0.2 * std::max(0.0, -swing);
        arm.fingers = 10 + g.elbow * 0.3;
    }
    return b;
}

// The travel of one lap: a stance foot slides back by the stride within
// `duty` of the cycle, so the body, moving forward at that speed, travels
// stride / duty per lap.
V3 GaitLap(const Rig& rig, const Gait& g) {
    return {0, -g.stride * rig.proportions().unit / g.duty, 0};
}

// Carries every frame of `clip` forward by its share of `lap`: the pelvis
// (the root, whose translation is in model space) and with it every bone.
void Travel(Clip& clip, V3 lap) {
    clip.lap = lap;
    for (size_t k = 0; k < clip.frames.size(); ++k) {
        const V3 on = lap * (clip.times[k] / clip.duration);
        clip.frames[k][kPelvis].translation = clip.frames[k][kPelvis].translation + on;
        for (BoneTransform& bone : clip.frames[k])
            bone.absoluteTranslation = bone.absoluteTranslation + on;
    }
}

double Ease(double a, double b, double t) {
    return Smoothstep(a, b, t);
}
double Mix(double from, double to, double e) {
    return from + (to - from) * e;
}

// 2.4 s: the right arm rises, the hand waves three times, the arm comes down.
Body WaveAction(const Rig& rig, double t) {
    Body b = Idle(rig, 0);
    double e = Ease(0.0, 0.6, t) * (1 - Ease(1.8, 2.4, t));
    ArmAngles& r = b.arm[1];
    r.raise = Mix(r.raise, 12, e);
    r.abduct = Mix(r.abduct, 78, e);
    r.swing = Mix(r.swing, -20, e);
    r.elbow = Mix(r.elbow, 15, e);
    r.forearmLift = Mix(0, 75 + 22 * Wave(t - 0.5, 0.45), e);
    r.wrist = Mix(r.wrist, -10, e);
    r.fingers = Mix(r.fingers, 0, e);
    b.headTilt = Mix(b.headTilt, 8, e);
    b.headTurn = Mix(b.headTurn, -12, e);
    return b;
}

// 1.8 s: crouch, leap, tuck in the air, land, stand up again.
Body JumpAction(const Rig& rig, double t) {
    Body b = Idle(rig, 0);
    const double unit = rig.proportions().unit;
    const double takeOff = 0.62, landing = 1.12, height = 24 * unit;
    double crouch = 0;  // hip drop, positive down
    if (t < takeOff) {
        crouch = 16 * unit * Ease(0.05, 0.42, t) * (1 - Ease(0.45, takeOff, t));
    } else if (t > landing) {
        crouch = 18 * unit * Ease(landing, landing + 0.12, t) * (1 - Ease(1.3, 1.75, t));
    }
    double air = 0, s = 0;
    if (t > takeOff && t < landing) {
        s = (t - takeOff) / (landing - takeOff);
        air = height * 4 * s * (1 - s);
    }
    double tuck = 14 * unit * std::sin(kPi * s);
    b.pelvisOffset.z += air - crouch;
    b.lean = b.lean + 1.1 * crouch / unit + 4 * std::sin(kPi * s);
    b.spineBend = b.spineBend + 0.6 * crouch / unit - 6 * std::sin(kPi * s);
    b.headNod = b.headNod - 0.5 * crouch / unit;
    double reach = Ease(0.3, takeOff, t) * (1 - Ease(landing - 0.1, landing + 0.3, t));
    double back = Ease(0.05, 0.4, t) * (1 - Ease(0.4, takeOff, t)) +
                  Ease(landing, landing + 0.1, t) * (1 - Ease(1.3, 1.7, t));
    for (int side = 0; side < 2; ++side) {
        ArmAngles& a = b.arm[side];
        a.swing = a.swing + 35 * back - 150 * reach;
        a.abduct = a.abduct + 18 * reach;
        a.elbow = a.elbow + 15 * back + 10 * reach;
        LegTarget& l = b.leg[side];
        l.ankle.z += std::max(0.0, air - tuck);
        l.ankle.y += 4 * unit * std::sin(kPi * s);
        l.pitch = 25 * std::sin(kPi * s);
    }
    return b;
}

Clip Sample(const Rig& rig, const std::string& name, double duration, std::vector<int> bones,
            const auto& bodyAt) {
    Clip clip{name, duration, std::move(bones), {}, {}, {}};
    int frames = static_cast<int>(std::lround(duration * kFramesPerSecond));
    for (int k = 0; k < frames; ++k) {
        double t = k / kFramesPerSecond;
        clip.times.push_back(t);
        clip.frames.push_back(rig.Evaluate(BuildPose(rig, bodyAt(t))));
    }
    return clip;
}

std::vector<int> AllBones() {
    std::vector<int> all;
    for (int i = 0; i < kBoneCount; ++i) all.push_back(i);
    return all;
}

}  // namespace

std::vector<Clip> MakeClips(const Rig& rig) {
    std::vector<Clip> clips;
    clips.push_back(Sample(rig, "idle", 4.0, AllBones(), [&](double t) { return Idle(rig, t); }));
    clips.push_back(Sample(rig, "funky", 2.0, AllBones(), [&](double t) { return Funky(rig, t); }));
    const char* const gaitNames[3] = {"walk", "jog", "run"};
    for (int i = 0; i < 3; ++i) {
        const Gait& g = kGaits[i];
        clips.push_back(Sample(rig, gaitNames[i], g.duration, AllBones(),
                               [&](double t) { return Gaited(rig, g, t / g.duration); }));
        Travel(clips.back(), GaitLap(rig, g));
    }
    // The wave moves only the right arm and the head, so that it plays over
    // whatever the legs are doing.
    clips.push_back(Sample(rig, "wave", 2.4,
                           {kNeck, kHead, kRClavicle, kRUpperArm, kRForearm, kRHand, kRFingers},
                           [&](double t) { return WaveAction(rig, t); }));
    clips.push_back(
        Sample(rig, "jump", 1.8, AllBones(), [&](double t) { return JumpAction(rig, t); }));
    return clips;
}

}  // namespace makechars
