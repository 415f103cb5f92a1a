/*
 * Builds a character's bones from its proportions and turns poses into bone transforms. The
 * constructor lays out joints in model space, z up and -y forward, then evaluates the unposed rig
 * once to get the bind pose. A pose holds one turn per bone, expressed in model axes rather than
 * the bone's own; products of turns apply the left factor first, so a world turn is the bone's
 * turn times its parent's world turn. SolveLeg writes leg turns into a pose, which Evaluate then
 * converts like the rest.
 */
#include "rig.h"

namespace makechars {

namespace {

// Local z hint of a bone's frame: forward for the upright and sideways bones,
// up for those that point forward (jaw, feet, toes).
V3 FrameHint(int bone) {
    // The hint settles the roll about the bone, so it must not run along the bone itself. The
    // bones listed here point mostly forward, where the default hint would be nearly parallel to
    // them.
    switch (bone) {
        case kJaw:
        case kLFoot:
        case kLToes:
        case kRFoot:
        case kRToes:
            return {0, 0, 1};
        default:
            return {0, -1, 0};
    }
}

}  // namespace

Rig::Rig(const Proportions& p) : proportions_(p) {
    bones_.resize(kBoneCount);
    auto set = [&](int id, const char* name, int parent, V3 head, V3 tail) {
        bones_[id] = BoneDef{name, parent, head, tail};
    };
    // Legs first: their lengths set the hip height.
    V3 kneeDir = Normalized(V3{-0.02, -0.035, -1});
    V3 shinDir = Normalized(V3{-0.015, 0.045, -1});
    // Both z components are negative, so the leg lengths add to the ankle height, and following
    // the leg down from the hip ends exactly at ankleHeight. Thigh and shin of 40 over an ankle at
    // 8 put the hip at about 87.9.
    double hipZ = p.ankleHeight - p.thigh * kneeDir.z - p.shin * shinDir.z;
    const double u = p.unit;
    V3 pelvis{0, 0.5 * u, hipZ + 4 * u};
    V3 spine1{0, 1.0 * u, hipZ + 8 * u};
    V3 spine2 = spine1 + V3{0, 0.6 * u, p.spine1};
    V3 chest = spine2 + V3{0, -0.4 * u, p.spine2};
    V3 neck = chest + V3{0, -1.6 * u, p.chest};
    V3 head = neck + V3{0, -1.2 * u, p.neck};
    set(kPelvis, "pelvis", -1, pelvis, spine1);
    set(kSpine1, "spine1", kPelvis, spine1, spine2);
    set(kSpine2, "spine2", kSpine1, spine2, chest);
    set(kChest, "chest", kSpine2, chest, neck);
    set(kNeck, "neck", kChest, neck, head);
    set(kHead, "head", kNeck, head, head + V3{0, -0.5 * u, p.head});
    V3 jaw = head + V3{0, -1.5 * u, p.head * 0.12};
    set(kJaw, "jaw", kHead, jaw, jaw + V3{0, -p.head * 0.38, -p.head * 0.12});

    double spread = p.armSpreadDegrees * kPi / 180;
    for (int side = 0; side < 2; ++side) {
        double sx = side == 0 ? 1 : -1;  // left arm and leg toward +x
        // The arm bones are numbered base to base + 4 and the leg bones leg to leg + 3, so their
        // ids must stay consecutive in this order on both sides.
        int base = side == 0 ? kLClavicle : kRClavicle;
        const char* const armNames[2][5] = {
            {"l_clavicle", "l_upperarm", "l_forearm", "l_hand", "l_fingers"},
            {"r_clavicle", "r_upperarm", "r_forearm", "r_hand", "r_fingers"}};
        V3 clav = neck + V3{sx * 2.5, 0.5, -4} * u;
        V3 shoulder{sx * p.shoulderHalfWidth, 1.5 * u, neck.z - 3 * u};
        // The spread is measured from straight down, so 0 would let the arm hang. The forearm goes
        // 0.05 radians further out and more to the front, which leaves the elbow slightly bent.
        V3 upperDir = Normalized(V3{sx * std::sin(spread), 0.06, -std::cos(spread)});
        V3 lowerDir = Normalized(V3{sx * std::sin(spread + 0.05), -0.2, -std::cos(spread + 0.05)});
        V3 elbow = shoulder + upperDir * p.upperArm;
        V3 wrist = elbow + lowerDir * p.forearm;
        V3 knuckle = wrist + lowerDir * p.hand;
        set(base, armNames[side][0], kChest, clav, shoulder);
        set(base + 1, armNames[side][1], base, shoulder, elbow);
        set(base + 2, armNames[side][2], base + 1, elbow, wrist);
        set(base + 3, armNames[side][3], base + 2, wrist, knuckle);
        set(base + 4, armNames[side][4], base + 3, knuckle, knuckle + lowerDir * p.fingers);

        int leg = side == 0 ? kLThigh : kRThigh;
        const char* const legNames[2][4] = {{"l_thigh", "l_shin", "l_foot", "l_toes"},
                                            {"r_thigh", "r_shin", "r_foot", "r_toes"}};
        V3 hip{sx * p.hipHalfWidth, 0, hipZ};
        V3 knee = hip + V3{sx * kneeDir.x, kneeDir.y, kneeDir.z} * p.thigh;
        V3 ankle = knee + V3{sx * shinDir.x, shinDir.y, shinDir.z} * p.shin;
        // The ankle is at ankleHeight, so the ball of the foot comes out at 2.5 units above the
        // floor and the toe tip at 2.
        V3 ball = ankle + V3{sx * 0.6 * u, -p.footLength * 0.55, 2.5 * u - p.ankleHeight};
        V3 tip = ball + V3{0, -p.footLength * 0.23, -0.5 * u};
        set(leg, legNames[side][0], kPelvis, hip, knee);
        set(leg + 1, legNames[side][1], leg, knee, ankle);
        set(leg + 2, legNames[side][2], leg + 1, ankle, ball);
        set(leg + 3, legNames[side][3], leg + 2, ball, tip);
    }
    // Last, because Evaluate reads the finished bone list.
    bind_ = Evaluate(Pose{});
}

std::vector<int> Rig::Children(int bone) const {
    std::vector<int> children;
    for (int i = 0; i < kBoneCount; ++i)
        if (bones_[i].parent == bone) children.push_back(i);
    return children;
}

Q Rig::WorldTurn(const Pose& pose, int bone) const {
    Q w = pose.turns[bone];
    for (int b = bones_[bone].parent; b >= 0; b = bones_[b].parent) w = w * pose.turns[b];
    return w;
}

std::vector<BoneTransform> Rig::Evaluate(const Pose& pose) const {
    // Parents come before their children in the bone list.
    std::vector<BoneTransform> out(kBoneCount);
    std::vector<Q> bindRot(kBoneCount), world(kBoneCount);
    for (int i = 0; i < kBoneCount; ++i) {
        const BoneDef& b = bones_[i];
        bindRot[i] = FrameRotation(b.tail - b.head, FrameHint(i));
        BoneTransform& t = out[i];
        if (b.parent < 0) {
            world[i] = pose.turns[i];
            t.translation = b.head + pose.rootOffset;
            t.rotation = bindRot[i] * pose.turns[i];
            t.absoluteTranslation = t.translation;
        } else {
            const BoneDef& p = bones_[b.parent];
            world[i] = pose.turns[i] * world[b.parent];
            // The offset is measured in the parent's bind frame and does not depend on the pose,
            // so bones keep their lengths.
            t.translation = Unrotate(b.head - p.head, bindRot[b.parent]);
            // Chosen so that multiplying by the parent's absolute rotation cancels the parent's
            // bind rotation and leaves bindRot[i] * world[i], the absolute rotation set below.
            t.rotation = bindRot[i] * pose.turns[i] * Conj(bindRot[b.parent]);
            t.absoluteTranslation =
                out[b.parent].absoluteTranslation + Rotate(b.head - p.head, world[b.parent]);
        }
        t.absoluteRotation = bindRot[i] * world[i];
    }
    return out;
}

// Two-bone inverse kinematics. It reads the pelvis turn and rootOffset, so both must be final
// before the call, and it replaces the turns of thigh, shin and foot; the toes stay as they are.
void Rig::SolveLeg(Pose& pose, bool left, V3 ankle, Q footTurn) const {
    int thigh = left ? kLThigh : kRThigh;
    int shin = thigh + 1, foot = thigh + 2;
    const BoneDef& t = bones_[thigh];
    const BoneDef& s = bones_[shin];
    pose.turns[thigh] = pose.turns[shin] = pose.turns[foot] = Q{};
    Q pelvisTurn = WorldTurn(pose, kPelvis);
    V3 pelvisPos = bones_[kPelvis].head + pose.rootOffset;
    V3 hip = pelvisPos + Rotate(t.head - bones_[kPelvis].head, pelvisTurn);

    double l1 = Length(t.tail - t.head), l2 = Length(s.tail - s.head);
    V3 reach = ankle - hip;
    // For two bones of 40 the distance is held between 0.001 and 79.96. A target out of reach is
    // approached along the same line, and the knee keeps a slight bend.
    double d = Clamp(Length(reach), std::fabs(l1 - l2) + 1e-3, (l1 + l2) * 0.9995);
    V3 u = Normalized(reach);
    V3 forward = Rotate({0, -1, 0}, pelvisTurn);
    // The knee bends toward the pelvis's front, at right angles to the hip-ankle line. That line
    // must not run along the front direction, or no side is left.
    V3 side = Normalized(forward - u * Dot(u, forward));
    // Law of cosines for the angle at the hip. Bones of 40 with d = 64 give 0.8, so the knee lies
    // 32 along the line and 24 in front of it.
    double cosA = Clamp((l1 * l1 + d * d - l2 * l2) / (2 * l1 * d), -1, 1);
    V3 knee = hip + (u * cosA + side * std::sqrt(1 - cosA * cosA)) * l1;
    V3 target = hip + u * d;

    Q thighWorld = pelvisTurn * RotationBetween(Rotate(t.tail - t.head, pelvisTurn), knee - hip);
    Q shinWorld = thighWorld * RotationBetween(Rotate(s.tail - s.head, thighWorld), target - knee);
    pose.turns[thigh] = thighWorld * Conj(pelvisTurn);
    pose.turns[shin] = shinWorld * Conj(thighWorld);
    // Cancels the leg's world turn, so the foot's own world turn is footTurn however the knee
    // bends.
    pose.turns[foot] = footTurn * Conj(shinWorld);
}

}  // namespace makechars
