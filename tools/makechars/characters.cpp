#include "characters.h"

#include <algorithm>
#include <cmath>

namespace makechars {

namespace {

// A radius that varies along a piece: (fraction, side radius, front radius)
// keys, eased between them; at angle `around` the cross-section is the ellipse
// with those two radii.
class Profile {
  public:
    // Keys must number at least two, with rising fractions and radii above zero, since the lookup
    // works on neighbouring pairs and divides by the radii.
    Profile(std::vector<std::array<double, 3>> keys, double scale = 1)
        : keys_(std::move(keys)), scale_(scale) {}
    // Picks the pair of keys round `along`, eases both radii between them, then uses the polar
    // form of an ellipse. With Zorva's torso at 0.12 the radii are 16 and 11, so angle 0 or pi
    // returns 11 and pi/2 returns 16.
    double operator()(double along, double around) const {
        size_t i = 1;
        while (i + 1 < keys_.size() && keys_[i][0] < along) ++i;
        const auto& a = keys_[i - 1];
        const auto& b = keys_[i];
        double t = Smoothstep(a[0], b[0], along);
        double side = a[1] + (b[1] - a[1]) * t, front = a[2] + (b[2] - a[2]) * t;
        double c = std::cos(around) / front, s = std::sin(around) / side;
        return scale_ / std::sqrt(c * c + s * s);
    }

  private:
    std::vector<std::array<double, 3>> keys_;
    double scale_;
};

// A bump with peak 1, not scaled to unit area. At a distance of `width` from the centre it is down
// to 1/e, about 0.37, so width is not the standard deviation.
double Gauss(double x, double width) {
    return std::exp(-(x / width) * (x / width));
}

// Hands the share of the weight beyond a plane over to another bone: 0 at
// `from` along `axis` from `origin`, all of it at `to`.
Skin Attach(Skin inner, int bone, V3 origin, V3 axis, double from, double to) {
    return [=](V3 p) {
        // The axis is normalised, so from and to are plain distances along it. The inner weights
        // shrink by 1 - k and the new bone gets k, which keeps their sum: a single weight of 1
        // with k = 0.25 becomes 0.75 and 0.25. The new bone should not be one that `inner`
        // returns, or it would be listed twice.
        double k = Smoothstep(from, to, Dot(p - origin, Normalized(axis)));
        Weights w;
        for (auto [b, x] : inner(p))
            if (x * (1 - k) > 1e-9) w.emplace_back(b, x * (1 - k));
        if (k > 1e-9) w.emplace_back(bone, k);
        return w;
    };
}

V3 Head(const Rig& rig, int bone) {
    return rig.bones()[bone].head;
}
V3 Tail(const Rig& rig, int bone) {
    return rig.bones()[bone].tail;
}
V3 Along(const Rig& rig, int bone, double t) {
    return Lerp(Head(rig, bone), Tail(rig, bone), t);
}

// Side 0 is left and 1 is right. The right arm's bones have to be numbered in the same order as
// the left's, because one offset serves the whole chain from the collar bone to the fingers. The
// code also steps along the chain with +1 and -1, so these numbers must stay consecutive.
int Side(int leftBone, int side) {
    return leftBone + (side == 0 ? 0 : kRClavicle - kLClavicle);
}
// The same scheme for the legs, with their own offset; the thigh, shin, foot and toe bones must be
// consecutive.
int LegBone(int leftBone, int side) {
    return leftBone + (side == 0 ? 0 : kRThigh - kLThigh);
}

// Every material carries a texture that holds its colours; the material's own
// colours stay grey so that they light the texture without tinting it.
constexpr std::array<uint8_t, 4> kAmbient{50, 50, 50, 255};
constexpr std::array<uint8_t, 4> kDiffuse{235, 235, 235, 255};

// Both file names come from `name`: "outfit" gives outfit.krf and outfit.raw. Two materials of one
// character therefore need different names.
MaterialDef Material(std::string name, std::array<uint8_t, 4> ambient,
                     std::array<uint8_t, 4> diffuse, std::array<uint8_t, 4> specular,
                     Image texture) {
    return {name + ".krf", ambient, diffuse, specular, name + ".raw", std::move(texture)};
}

// Lists the lengths one by one and leaves out armSpreadDegrees, as an angle does not grow with
// size. A new length in Proportions must be added here, or it keeps its unscaled value.
Proportions Scaled(Proportions p, double k) {
    for (double* d : {&p.unit, &p.hipHalfWidth, &p.spine1, &p.spine2, &p.chest, &p.neck, &p.head,
                      &p.shoulderHalfWidth, &p.upperArm, &p.forearm, &p.hand, &p.fingers, &p.thigh,
                      &p.shin, &p.ankleHeight, &p.footLength})
        *d *= k;
    return p;
}

// ---------------------------------------------------------------------------
// Pieces shared by the fleshed characters (zorva and the paladin); `k` is the
// size of one centimetre in the character's units, `bulk` widens the limbs.

TubeSpec TorsoTube(const Rig& rig, double k, const Profile& profile, double bottom,
                   const std::function<double(double, double)>& extra) {
    TubeSpec t;
    // The path starts `bottom` centimetres below the pelvis joint, so fractions in a torso profile
    // count from there and not from the joint.
    t.path = {Head(rig, kPelvis) + V3{0, 0, -bottom * k},
              Head(rig, kPelvis),
              Head(rig, kSpine1),
              Head(rig, kSpine2),
              Head(rig, kChest),
              Head(rig, kNeck)};
    // Captures by value, because the spec is returned and its radius is called after the arguments
    // are gone. Both profile and extra are in centimetres and are scaled here.
    t.radius = [=](double a, double r) { return profile(a, r) * k + extra(a, r) * k; };
    t.around = 28;
    t.along = 30;
    t.skin = ChainSkin(rig, {kPelvis, kSpine1, kSpine2, kChest, kNeck}, 5 * k);
    return t;
}

void AddTorso(SubmeshData& sub, const Rig& rig, double k, const Profile& profile, double bottom,
              const std::function<double(double, double)>& extra) {
    sub.AddTube(TorsoTube(rig, k, profile, bottom, extra));
}

// Adds a limb's tube in two parts that meet at a ring round its middle joint:
// the part up to the ring to `upper`, the rest to `lower`. The two are
// separate submeshes, so the ring is an open border of each, which the level
// of detail keeps in place; one tube across the joint would lose the rings at
// the joint, as the joint lies straight in the bind pose, and its long faces
// would cut through the bent knee or elbow. The parts share the whole tube's
// normals, so the ring does not show.
void AddJointedTube(SubmeshData& upper, SubmeshData& lower, const TubeSpec& t, V3 joint) {
    SubmeshData whole;
    whole.AddTube(t);
    const Path path(t.path);
    const double split = path.Project(joint);
    for (SubmeshData* part : {&upper, &lower}) {
        std::vector<int> id(whole.vertices.size(), -1);
        for (const auto& f : whole.faces) {
            V3 centre = (whole.vertices[f[0]].position + whole.vertices[f[1]].position +
                         whole.vertices[f[2]].position) *
                        (1.0 / 3);
            if ((path.Project(centre) < split) != (part == &upper)) continue;
            std::array<int, 3> face;
            for (int k = 0; k < 3; ++k) {
                if (id[f[k]] < 0) {
                    id[f[k]] = static_cast<int>(part->vertices.size());
                    part->vertices.push_back(whole.vertices[f[k]]);
                }
                face[k] = id[f[k]];
            }
            part->faces.push_back(face);
        }
    }
}

void AddLeg(SubmeshData& upper, SubmeshData& lower, const Rig& rig, double k, int side,
            const Profile& profile) {
    int thigh = LegBone(kLThigh, side);
    V3 hip = Head(rig, thigh);
    TubeSpec t;
    t.path = {hip + V3{(side == 0 ? -1.0 : 1.0) * k, 0, 6 * k}, hip, Head(rig, thigh + 1),
              Head(rig, thigh + 2)};
    t.radius = [&](double a, double r) { return profile(a, r) * k; };
    t.around = 24;
    t.along = 30;
    t.vOffset = 0.07;  // the hem trim of the texture shows at the ankle only
    t.vScale = 0.93;
    t.skin =
        Attach(ChainSkin(rig, {thigh, thigh + 1}, 6 * k), kPelvis, hip, {0, 0, 1}, -2 * k, 6 * k);
    AddJointedTube(upper, lower, t, Head(rig, thigh + 1));
}

void AddArm(SubmeshData& upper, SubmeshData& lower, const Rig& rig, double k, int side,
            const Profile& profile) {
    int arm = Side(kLUpperArm, side);
    double sx = side == 0 ? 1 : -1;
    V3 shoulder = Head(rig, arm);
    TubeSpec t;
    t.path = {shoulder + V3{-sx * 5 * k, 0, 0.5 * k}, shoulder, Head(rig, arm + 1),
              Head(rig, arm + 2)};
    t.radius = [&](double a, double r) { return profile(a, r) * k; };
    t.around = 18;
    t.along = 26;
    t.vOffset = 0.07;  // a cuff at the wrist, none at the shoulder
    t.vScale = 0.93;
    t.skin = Attach(ChainSkin(rig, {arm, arm + 1}, 5 * k), arm - 1, shoulder, {-sx, 0, 0}, -1 * k,
                    4 * k);
    AddJointedTube(upper, lower, t, Head(rig, arm + 1));
}

// A mitten of a hand with a thumb; widths in centimetres.
void AddHand(SubmeshData& sub, const Rig& rig, double k, int side, double width, double thickness,
             double uOffset, double uScale, double vOffset, double vScale) {
    int hand = Side(kLHand, side);
    V3 wrist = Head(rig, hand), knuckle = Head(rig, hand + 1), tip = Tail(rig, hand + 1);
    V3 d = Normalized(knuckle - wrist);
    TubeSpec t;
    // Starting 1.5 cm behind the wrist makes the hand overlap the end of the arm tube.
    t.path = {wrist - d * (1.5 * k), knuckle, tip};
    // Thickness goes in the side slot and width in the front slot, so the palm is broad from front
    // to back. Both act as radii: a width of 4 makes the hand 8 cm across at its widest key.
    Profile p({{0, thickness * 0.9, width * 0.8},
               {0.35, thickness, width},
               {0.6, thickness * 0.85, width * 0.9},
               {1, thickness * 0.6, width * 0.55}});
    t.radius = [&](double a, double r) { return p(a, r) * k; };
    t.around = 14;
    t.along = 16;
    t.uOffset = uOffset;
    t.uScale = uScale;
    t.vOffset = vOffset;
    t.vScale = vScale;
    t.skin = ChainSkin(rig, {hand, hand + 1}, 2.5 * k);
    sub.AddTube(t);
    // The copy keeps the hand's texture placement; path, radius, mesh density and skin are
    // replaced. The thumb follows the hand bone alone and does not bend with the fingers.
    TubeSpec thumb = t;
    V3 base = wrist + d * (2.5 * k) + V3{0, -width * 0.6 * k, 0};
    thumb.path = {base, base + d * (3.5 * k) + V3{0, -1.5 * k, 0},
                  base + d * (6 * k) + V3{0, -1.2 * k, 0}};
    Profile tp({{0, thickness * 0.8, thickness * 0.9}, {1, thickness * 0.6, thickness * 0.6}});
    thumb.radius = [tp, k](double a, double r) { return tp(a, r) * k; };
    thumb.around = 8;
    thumb.along = 8;
    thumb.skin = RigidSkin(hand);
    sub.AddTube(thumb);
}

// A bare hand: the palm, the fingers in two groups (index and middle, ring and
// little) that bend at the knuckles, and a thumb set off the palm toward the front.
void AddFingeredHand(SubmeshData& sub, const Rig& rig, int side) {
    int hand = Side(kLHand, side);
    V3 wrist = Head(rig, hand), knuckle = Head(rig, hand + 1);
    V3 d = Normalized(knuckle - wrist);
    V3 ahead = Normalized(V3{0, -1, 0} - d * Dot(V3{0, -1, 0}, d));  // toward the thumb
    V3 out = Cross(d, ahead);                                        // across the palm
    const Skin skin = ChainSkin(rig, {hand, hand + 1}, 1.5);
    auto piece = [&](std::vector<V3> path, Profile profile, int around, int along) {
        TubeSpec t;
        t.path = std::move(path);
        t.radius = [profile](double a, double r) { return profile(a, r); };
        t.around = around;
        t.along = along;
        t.capScale = 0.6;
        t.uOffset = 0.2;  // plain skin of the face texture
        t.uScale = 0.05;
        t.vOffset = 0.1;
        t.vScale = 0.05;
        t.skin = skin;
        sub.AddTube(t);
    };
    piece({wrist - d * 1.5, knuckle + d * 0.6},
          Profile({{0, 1.5, 2.7}, {0.45, 1.55, 3.8}, {1, 1.25, 3.7}}), 14, 10);
    const double lengths[2] = {8.6, 7.4};
    for (int g = 0; g < 2; ++g) {
        // The two groups side by side, closing a little toward the tips.
        double sa = g == 0 ? 1 : -1, len = lengths[g];
        V3 at = knuckle + ahead * (sa * 1.6);
        piece({at - d * 1.2, at + d * (len * 0.5) + out * 0.1 - ahead * (sa * 0.15),
               at + d * len - out * 0.2 - ahead * (sa * 0.3)},
              Profile({{0, 0.95, 1.75}, {0.55, 0.85, 1.65}, {1, 0.7, 1.4}}), 12, 12);
    }
    V3 base = wrist + d * 1.6 + ahead * 2.4;
    TubeSpec thumb;
    thumb.path = {base, base + d * 2.8 + ahead * 1.7 + out * 0.6,
                  base + d * 5.4 + ahead * 2.1 + out * 1.0};
    Profile tp({{0, 1.15, 1.25}, {1, 0.75, 0.8}});
    thumb.radius = [tp](double a, double r) { return tp(a, r); };
    thumb.around = 10;
    thumb.along = 10;
    thumb.capScale = 0.6;
    thumb.uOffset = 0.2;
    thumb.uScale = 0.05;
    thumb.vOffset = 0.1;
    thumb.vScale = 0.05;
    thumb.skin = RigidSkin(hand);
    sub.AddTube(thumb);
}

// A foot or shoe from heel to toe tip, flat underneath.
void AddFoot(SubmeshData& sub, const Rig& rig, double k, int side, double width, double height) {
    int foot = LegBone(kLFoot, side);
    V3 ankle = Head(rig, foot), tip = Tail(rig, foot + 1);
    // Heel and toe are put at z = 0, the ground, whatever the height of the joints; the heel lies
    // 6 cm behind the ankle.
    V3 heel{ankle.x, ankle.y + 6 * k, 0};
    V3 toe{tip.x, tip.y, 0};
    EllipsoidSpec e;
    e.center = Lerp(heel, toe, 0.5) + V3{0, 0, height * 0.5 * k};
    e.front = toe - heel;
    e.radiusFront = Length(toe - heel) * 0.5;
    e.radiusSide = width * k;
    e.radiusUp = height * k;
    // Returns a factor on the ellipsoid's radius. At the very bottom 0.55 of the height radius is
    // left, and the centre is half a height up, so the sole ends just 0.05 of the height below the
    // ground: 0.24 cm for a height of 4.8. The second factor lowers the upper front by up to a
    // quarter, toward the toes.
    e.shape = [](double around, double lat) {
        double flat = lat < 0 ? 1 - 0.45 * std::sin(-lat) : 1;
        double toeDown = 1 - 0.25 * std::max(0.0, -std::cos(around)) * std::max(0.0, std::sin(lat));
        return flat * toeDown;
    };
    e.around = 20;
    e.rings = 12;
    e.skin = ChainSkin(rig, {foot, foot + 1}, 3 * k);
    sub.AddEllipsoid(e);
}

// A boot's foot from the back of the heel to the toe, in two parts that meet at
// the ball (see AddJointedTube): a flat heel, the arch lifted behind the ball,
// the toe box lower than the instep and rounded, its tip sprung up a little.
// The heel stands lowest: the sole under the ball clears the floor by a few
// millimetres, which a blend of the gaits' push-offs, each about the ball,
// may take up without sinking it. Sizes in centimetres.
void AddBoot(SubmeshData& foot, SubmeshData& toes, const Rig& rig, double k, int side) {
    int bone = LegBone(kLFoot, side);
    V3 ankle = Head(rig, bone), ball = Head(rig, bone + 1), tip = Tail(rig, bone + 1);
    const double heelY = ankle.y + 4.5 * k, toeY = tip.y - 0.2 * k;
    // Along the foot (0 at the heel, 1 at the toe): the sole's lift, the
    // height above it at the axis, and the upper's height and half width.
    auto lift = [](double a) {
        return 0.4 * Smoothstep(0.2, 0.35, a) +
               0.5 * Smoothstep(0.2, 0.35, a) * (1 - Smoothstep(0.45, 0.62, a)) +
               0.7 * Smoothstep(0.85, 1, a);
    };
    Profile upper({{0, 3.0, 6.2},
                   {0.25, 3.5, 7.0},
                   {0.45, 4.3, 5.6},
                   {0.68, 4.7, 3.9},
                   {0.85, 4.4, 3.2},
                   {1, 3.2, 2.4}});
    const double below = 1.8;  // sole under the axis
    TubeSpec t;
    const int points = 12;
    for (int j = 0; j <= points; ++j) {
        double a = static_cast<double>(j) / points;
        double x = ankle.x + (tip.x - ankle.x) * Smoothstep(0.3, 1, a);
        t.path.push_back(V3{x, heelY + (toeY - heelY) * a, (below + lift(a)) * k});
    }
    t.front = {0, 0, 1};  // around = 0 under the sole, pi over the instep
    t.radius = [upper, k, below](double a, double r) {
        double up = -std::cos(r), across = std::fabs(std::sin(r));
        double width = upper(a, kPi / 2), height = up > 0 ? upper(a, 0) : below;
        // A squarish section: flat under the sole, rounded over the top.
        double n = up > 0 ? 2.2 : 4.0;
        double d =
            std::pow(std::pow(std::fabs(up) / height, n) + std::pow(across / width, n), -1 / n);
        return d * k;
    };
    t.capScale = 0.35;
    t.around = 20;
    t.along = 22;
    t.uOffset = 0.25;  // the stitched welt along the outside
    t.vOffset = 0.15;
    t.vScale = 0.85;
    t.skin = ChainSkin(rig, {bone, bone + 1}, 3 * k);
    AddJointedTube(foot, toes, t, ball);
}

// ---------------------------------------------------------------------------

std::vector<MeshDef> ZorvaMeshes(const Rig& rig) {
    const double k = 1;
    // limbs: the outfit below knees and elbows; toes: the boots from the ball on
    SubmeshData outfit, limbs, skin, boots, toes, hair;
    outfit.material = 0;
    limbs.material = 0;
    toes.material = 2;
    skin.material = 1;
    boots.material = 2;
    hair.material = 3;

    Profile torso({{0, 12.5, 9.5},
                   {0.12, 16, 11},
                   {0.42, 11.5, 8.2},
                   {0.66, 13.5, 9.5},
                   {0.86, 15, 8.5},
                   {0.95, 10, 6.6},
                   {1, 6.4, 5.6}});
    AddTorso(outfit, rig, k, torso, 12, [](double a, double r) {
        double front = std::max(0.0, -std::cos(r)), back = std::max(0.0, std::cos(r));
        double bust = 2.6 * Gauss(a - 0.66, 0.07) * std::pow(front, 3) *
                      (0.6 + 0.4 * std::pow(std::fabs(std::sin(r)) * 2.2, 2) / 1.5);
        return bust + 2.0 * Gauss(a - 0.1, 0.08) * back * back;
    });
    Profile leg({{0, 7.2, 7.2},
                 {0.07, 8.2, 8.3},
                 {0.3, 7.2, 7.5},
                 {0.52, 5.0, 5.2},
                 {0.56, 4.9, 5.2},
                 {0.7, 5.4, 5.6},
                 {0.96, 3.4, 3.6},
                 {1, 3.3, 3.5}});
    Profile arm({{0, 4.2, 4.2},
                 {0.1, 4.7, 4.6},
                 {0.35, 4.0, 4.1},
                 {0.56, 3.2, 3.3},
                 {0.7, 3.5, 3.6},
                 {1, 2.5, 2.6}});
    for (int side = 0; side < 2; ++side) {
        AddLeg(outfit, limbs, rig, k, side, leg);
        AddArm(outfit, limbs, rig, k, side, arm);
        AddFingeredHand(skin, rig, side);
        // Boot shaft from mid-calf to the ankle, over the trouser leg.
        int shin = LegBone(kLShin, side);
        TubeSpec b;
        b.path = {Along(rig, shin, 0.35), Tail(rig, shin)};
        Profile bp({{0, 6.1, 6.3}, {0.4, 5.6, 5.8}, {1, 4.3, 4.6}});
        b.radius = [bp](double a, double r) { return bp(a, r); };
        b.capScale = 0.12;  // a flat rim round the trouser leg
        b.around = 20;
        b.along = 10;
        b.vOffset = 0.15;
        b.vScale = 0.85;
        b.skin = ChainSkin(rig, {shin, shin + 1}, 3);
        boots.AddTube(b);
        AddBoot(boots, toes, rig, k, side);
    }

    // Neck and head.
    TubeSpec neck;
    neck.path = {Head(rig, kNeck) + V3{0, 0.8, -6}, Head(rig, kNeck), Head(rig, kHead),
                 Head(rig, kHead) + V3{0, -0.3, 4}};
    neck.radius = [](double a, double) { return 5.8 - 1.2 * a; };
    neck.around = 16;
    neck.along = 10;
    neck.uOffset = 0.2;
    neck.uScale = 0.1;
    neck.vOffset = 0.1;
    neck.vScale = 0.1;
    neck.skin = ChainSkin(rig, {kChest, kNeck, kHead}, 3);
    skin.AddTube(neck);

    // The head, its face a little down from upright: a brow ridge over the eye
    // sockets, a nose from between the eyes to its tip, cheekbones, lips and a chin;
    // the lower face narrows to the jaw, whose underside runs level from the chin
    // back to its angle below the ears. Features sit where the face texture paints
    // them (v = (latitude + pi / 2) / pi: eyes at 0.525, nose tip 0.445, mouth 0.385).
    V3 headCenter = Head(rig, kHead) + V3{0, -1.4, 8.9};
    EllipsoidSpec head;
    head.center = headCenter;
    head.up = {0, -0.12, 1};
    head.radiusFront = 9.6;
    head.radiusSide = 7.8;
    head.radiusUp = 11.3;
    head.shape = [radiusUp = head.radiusUp](double around, double lat) {
        double face = around - kPi;  // 0 at the middle of the face
        double front = std::max(0.0, -std::cos(around)), side = std::fabs(std::sin(around));
        double jaw = 1 - 0.17 * Smoothstep(-0.1, -0.9, lat) * side * side;
        double nose = 0.15 * Gauss(face, 0.075) * Smoothstep(0.16, -0.1, lat) *
                      (1 - Smoothstep(-0.17, -0.27, lat));
        double nostrils =
            0.025 * (Gauss(face - 0.12, 0.05) + Gauss(face + 0.12, 0.05)) * Gauss(lat + 0.2, 0.045);
        double brow = 0.035 * Gauss(face, 0.55) * Gauss(lat - 0.2, 0.06);
        double sockets =
            -0.04 * (Gauss(face - 0.39, 0.13) + Gauss(face + 0.39, 0.13)) * Gauss(lat - 0.08, 0.09);
        double cheeks =
            0.03 * (Gauss(face - 0.85, 0.25) + Gauss(face + 0.85, 0.25)) * Gauss(lat + 0.12, 0.15);
        double lips = 0.02 * Gauss(face, 0.17) * Gauss(lat + 0.37, 0.05);
        double chin = 0.06 * Gauss(face, 0.28) * Gauss(lat + 0.85, 0.15);
        double occiput = 0.04 * std::max(0.0, std::cos(around)) * Gauss(lat - 0.1, 0.5);
        double k = jaw + nose + nostrils + brow + sockets + cheeks + lips + chin + occiput;
        // The jaw's underside: no lower than a plane from the chin to the jaw's angle.
        double floor = -radiusUp * (0.5 + 0.38 * front * front);
        double z = std::sin(lat) * radiusUp * k;
        if (front > 0 && z < floor) k = floor / (std::sin(lat) * radiusUp);
        return k;
    };
    head.around = 32;
    head.rings = 24;
    head.skin = RigidSkin(kHead);
    skin.AddEllipsoid(head);
    // Ears, a little behind the middle of the head and tilted back.
    for (double sx : {1.0, -1.0}) {
        EllipsoidSpec ear;
        ear.center = headCenter + V3{sx * 7.6, 0.9, -0.2};
        ear.front = {0, -1, 0};
        ear.up = {0, 0.3, 1};
        ear.radiusFront = 1.9;
        ear.radiusSide = 0.9;
        ear.radiusUp = 3.1;
        ear.shape = [](double, double lat) { return lat < 0 ? 1 - 0.25 * std::sin(-lat) : 1; };
        ear.around = 12;
        ear.rings = 8;
        ear.uOffset = 0.2;  // plain skin of the face texture
        ear.uScale = 0.1;
        ear.vOffset = 0.1;
        ear.vScale = 0.1;
        ear.skin = RigidSkin(kHead);
        skin.AddEllipsoid(ear);
    }

    // Hair: a shell just outside the head where the texture shows hair, pulled
    // inside it over the face, and a ponytail.
    EllipsoidSpec cap = head;
    cap.center = headCenter + V3{0, 0.6, 0.4};
    cap.radiusFront *= 1.07;
    cap.radiusSide *= 1.08;
    cap.radiusUp *= 1.06;
    cap.shape = [](double around, double lat) {
        double u = around / (2 * kPi), v = (lat + kPi / 2) / kPi;
        double du = u - 0.5, front = std::fabs(du) * 2;
        double hairline = 0.64 + 0.02 * std::cos(du * 40) - 0.5 * Smoothstep(0.3, 0.9, front);
        return 0.7 + 0.3 * Smoothstep(hairline - 0.04, hairline + 0.02, v);
    };
    cap.around = 32;
    cap.rings = 24;
    hair.AddEllipsoid(cap);
    TubeSpec tail;
    tail.path = {headCenter + V3{0, 7, 6}, headCenter + V3{0, 11.5, 0},
                 headCenter + V3{0, 12.5, -10}, headCenter + V3{0, 11, -22}};
    Profile tp({{0, 3.2, 3.2}, {0.25, 3.8, 3.5}, {0.7, 2.8, 2.6}, {1, 1.2, 1.2}});
    tail.radius = [tp](double a, double r) { return tp(a, r); };
    tail.around = 12;
    tail.along = 16;
    tail.front = {0, 0, 1};
    tail.skin = ChainSkin(rig, {kHead}, 1);
    hair.AddTube(tail);

    return {MeshDef{"body.kmf", {outfit, skin, boots, limbs, toes}}, MeshDef{"hair.kmf", {hair}}};
}

// ---------------------------------------------------------------------------

// A long bone: a thin shaft swelling into knobs at both ends.
void AddLongBone(SubmeshData& sub, V3 a, V3 b, double shaft, double knob, Skin skin,
                 int around = 8) {
    TubeSpec t;
    t.path = {a, b};
    // The two bumps are 1 at the ends and nearly 0 in the middle. With shaft 1.3 and knob 2.6, the
    // radius is about 1.3 halfway, 1.8 at 0.09 from an end and 2.6 at the end itself. The cosine
    // makes the section slightly oval.
    t.radius = [=](double s, double r) {
        double ends = Gauss(s, 0.09) + Gauss(1 - s, 0.09);
        return shaft * (1 + 0.08 * std::cos(2 * r)) + (knob - shaft) * ends;
    };
    t.around = around;
    t.along = 14;
    t.skin = std::move(skin);
    sub.AddTube(t);
}

std::vector<MeshDef> SkeletonMeshes(const Rig& rig) {
    SubmeshData bones, ribs, skull;
    // Bones and ribs share material 0 and the skull uses 1, in the order of the list in
    // MakeSkeleton.
    bones.material = 0;
    ribs.material = 0;
    skull.material = 1;

    // Spine: one knobbly column from the tail bone to the skull.
    TubeSpec spine;
    spine.path = {Head(rig, kPelvis) + V3{0, 3, -8},
                  Head(rig, kPelvis) + V3{0, 2, 0},
                  Head(rig, kSpine1),
                  Head(rig, kSpine2),
                  Head(rig, kChest),
                  Head(rig, kNeck),
                  Head(rig, kHead),
                  Head(rig, kHead) + V3{0, 0.5, 3}};
    // The sine passes through 17 half waves, one for each knob. The power below 1 broadens the
    // knobs and narrows the grooves, and the last term makes the column thicker at the bottom by
    // 0.6.
    spine.radius = [](double s, double) {
        return 1.5 + 0.9 * std::pow(std::fabs(std::sin(kPi * 17 * s)), 0.6) + 0.6 * (1 - s);
    };
    spine.around = 10;
    // 64 rows give nearly four per knob; with far fewer the knobs would be lost.
    spine.along = 64;
    spine.vScale = 4;
    spine.skin = ChainSkin(rig, {kPelvis, kSpine1, kSpine2, kChest, kNeck, kHead}, 3);
    bones.AddTube(spine);

    // Pelvis: two flared hip blades and a sacrum.
    V3 pelvis = Head(rig, kPelvis);
    for (double sx : {1.0, -1.0}) {
        EllipsoidSpec blade;
        // A wing of the hip: thin front to back, turned inward like a bowl.
        blade.center = pelvis + V3{sx * 7.5, 1.5, 1.5};
        blade.front = {-sx * 0.55, -1, 0};
        blade.up = {sx * 0.3, 0, 1};
        blade.radiusFront = 1.5;
        blade.radiusSide = 6.5;
        blade.radiusUp = 5.5;
        blade.shape = [](double, double lat) { return lat < 0 ? 1 - 0.35 * std::sin(-lat) : 1; };
        blade.around = 16;
        blade.rings = 10;
        blade.skin = RigidSkin(kPelvis);
        bones.AddEllipsoid(blade);
        // Socket bar from the blade down to the hip joint, and the pubic arch.
        AddLongBone(bones, pelvis + V3{sx * 9, 0, -2}, Head(rig, sx > 0 ? kLThigh : kRThigh), 1.6,
                    2.6, RigidSkin(kPelvis), 8);
        // Both sides end at the same point, 5 in front of and 9 below the pelvis joint, which
        // closes the arch.
        AddLongBone(bones, Head(rig, sx > 0 ? kLThigh : kRThigh) + V3{-sx * 1, -1, -1},
                    pelvis + V3{0, -5, -9}, 1.1, 1.6, RigidSkin(kPelvis), 8);
    }

    // Ribcage: seven pairs hung from the spine, curving round to the
    // breastbone and dipping toward the front.
    V3 chest = Head(rig, kChest);
    for (int i = 0; i < 7; ++i) {
        double z = chest.z + 13 - i * 3.2;
        // The half width swells and shrinks down the cage: 11.9 for the top rib, about 13.5 for
        // the third and 10.5 for the last. The depth follows a similar curve, peaking near 9.
        double halfWidth = 8 + 5.5 * std::sin(kPi * (0.25 + 0.6 * i / 6.0));
        double depth = 6.5 + 2.5 * std::sin(kPi * (0.3 + 0.5 * i / 6.0));
        double reach = i < 5 ? 0.92 : 0.8;  // the lowest ribs stop short of the front
        // The upper four pairs follow the chest and the lower three the spine bone below. Each rib
        // is rigid, so it keeps its curve while the torso bends.
        int bone = i < 4 ? kChest : kSpine2;
        for (double sx : {1.0, -1.0}) {
            std::vector<V3> path;
            for (int j = 0; j <= 12; ++j) {
                double a = kPi * reach * j / 12.0;  // 0 at the spine, pi at the front
                // Seen from above this is half an ellipse: x goes out and comes back with the
                // sine, while y moves forward by up to twice the depth. The rib sinks by up to 3.5
                // on its way to the front.
                path.push_back(V3{sx * halfWidth * std::sin(a),
                                  chest.y + 1.5 - depth * (1 - std::cos(a)),
                                  z - 3.5 * (1 - std::cos(a)) / 2});
            }
            TubeSpec rib;
            rib.path = path;
            // With `front` set to z, the cosine is largest upward and downward, so a rib is 1.1
            // tall but 0.75 thick in radius.
            rib.radius = [](double, double r) { return 0.75 + 0.35 * std::fabs(std::cos(r)); };
            rib.front = {0, 0, 1};
            rib.around = 6;
            rib.along = 14;
            rib.skin = RigidSkin(bone);
            ribs.AddTube(rib);
        }
    }
    TubeSpec sternum;
    // A rib of depth 8.6 reaches 2 * 8.6 forward of its start, so the same expression puts the
    // breastbone where the ribs arrive.
    sternum.path = {V3{0, chest.y + 1.5 - 2 * 8.6, chest.z + 11},
                    V3{0, chest.y + 1.5 - 2 * 8.8, chest.z - 6}};
    // The polar ellipse of Profile again, with a front radius of 0.8 and a side radius that tapers
    // from 2.2 to 1.4 downward.
    sternum.radius = [](double s, double r) {
        double w = 2.2 - 0.8 * s, t = 0.8;
        double c = std::cos(r) / t, si = std::sin(r) / w;
        return 1 / std::sqrt(c * c + si * si);
    };
    sternum.around = 10;
    sternum.along = 10;
    sternum.skin = RigidSkin(kChest);
    ribs.AddTube(sternum);

    for (int side = 0; side < 2; ++side) {
        double sx = side == 0 ? 1 : -1;
        int clav = Side(kLClavicle, side);
        // Collar bone and a shoulder blade.
        AddLongBone(bones, Head(rig, clav), Tail(rig, clav), 0.9, 1.5, RigidSkin(clav), 8);
        EllipsoidSpec blade;
        // The blade sits 6 inward, 5.5 behind and 6 below the outer end of the collar bone, and
        // follows that bone instead of the spine, so it moves with the shoulder.
        blade.center = Tail(rig, clav) + V3{-sx * 6, 5.5, -6};
        blade.front = {0, 1, 0};
        blade.radiusFront = 1.0;
        blade.radiusSide = 5;
        blade.radiusUp = 7;
        blade.shape = [](double, double lat) { return 1 - 0.3 * std::max(0.0, -std::sin(lat)); };
        blade.around = 12;
        blade.rings = 8;
        blade.skin = RigidSkin(clav);
        bones.AddEllipsoid(blade);
        // Arm: upper arm, the two forearm bones.
        int upper = Side(kLUpperArm, side);
        AddLongBone(bones, Head(rig, upper), Tail(rig, upper), 1.3, 2.6, RigidSkin(upper));
        // The two forearm bones lie about 0.9 to either side of the joint line in y. Both follow
        // the same rig bone, so they never cross.
        V3 e = Head(rig, upper + 1), w = Tail(rig, upper + 1);
        AddLongBone(bones, e + V3{0, 0.9, 0}, w + V3{0, 1.0, 0}, 0.75, 1.4, RigidSkin(upper + 1),
                    8);
        AddLongBone(bones, e + V3{0, -0.9, 0}, w + V3{0, -1.0, 0}, 0.75, 1.5, RigidSkin(upper + 1),
                    8);
        // Hand: four fingers and a thumb, each bending at the knuckle.
        int hand = upper + 2;
        V3 wrist = Head(rig, hand), knuckle = Head(rig, hand + 1), tip = Tail(rig, hand + 1);
        V3 d = Normalized(knuckle - wrist);
        for (int f = 0; f < 4; ++f) {
            // The fingers lie at -3, -1, 1 and 3 across the hand. They start at 0.4 of that
            // spacing at the wrist, which makes them fan out.
            V3 spread{0, -3.0 + 2.0 * f, 0};
            // The second finger comes out longest, 0.96 of the full length, against 0.84, 0.92 and
            // 0.80 for the others.
            double len = 1 - 0.12 * std::fabs(f - 1.3);
            TubeSpec finger;
            finger.path = {wrist + d * 1.0 + spread * 0.4, knuckle + spread,
                           knuckle + spread * 1.1 + (tip - knuckle) * len};
            // The cosine peaks at 0, 1/3, 2/3 and 1, and the fourth power keeps the peaks narrow,
            // so they read as joints on a thin finger that tapers to the tip.
            finger.radius = [](double s, double) {
                return 0.55 + 0.25 * std::pow(std::fabs(std::cos(kPi * 3 * s)), 4.0) - 0.15 * s;
            };
            finger.around = 6;
            finger.along = 10;
            finger.skin = ChainSkin(rig, {hand, hand + 1}, 1.5);
            bones.AddTube(finger);
        }
        TubeSpec thumb;
        V3 base = wrist + d * 1.5 + V3{0, -3, 0};
        thumb.path = {base, base + d * 3.5 + V3{0, -2.5, 0}, base + d * 6.5 + V3{0, -3, 0}};
        thumb.radius = [](double s, double) { return 0.7 - 0.2 * s; };
        thumb.around = 6;
        thumb.along = 10;
        thumb.skin = RigidSkin(hand);
        bones.AddTube(thumb);

        // Leg: thigh bone, shin bone and its thin partner, a kneecap.
        int thigh = LegBone(kLThigh, side);
        AddLongBone(bones, Head(rig, thigh) + V3{sx * 1.5, 0, 1}, Tail(rig, thigh) + V3{0, 0, 1},
                    1.8, 3.4, RigidSkin(thigh), 12);
        AddLongBone(bones, Head(rig, thigh + 1) + V3{0, 0, -1},
                    Tail(rig, thigh + 1) + V3{0, 0, 1.5}, 1.6, 3.0, RigidSkin(thigh + 1), 12);
        // The thin partner runs about 2.5 outward of the shin bone and 1 behind it, and starts
        // lower at the knee.
        AddLongBone(bones, Head(rig, thigh + 1) + V3{sx * 2.5, 1, -3},
                    Tail(rig, thigh + 1) + V3{sx * 2.2, 1, 2}, 0.7, 1.2, RigidSkin(thigh + 1), 8);
        // The kneecap lies 3.5 in front of the knee and follows the shin, so it swings with the
        // lower leg when the knee bends.
        EllipsoidSpec patella;
        patella.center = Head(rig, thigh + 1) + V3{0, -3.5, 0.5};
        patella.radiusFront = 1.2;
        patella.radiusSide = 2.2;
        patella.radiusUp = 2.6;
        patella.around = 10;
        patella.rings = 6;
        patella.skin = RigidSkin(thigh + 1);
        bones.AddEllipsoid(patella);
        // Foot: heel bone and five toes that bend at the ball.
        int foot = thigh + 2;
        V3 ankle = Head(rig, foot), ball = Head(rig, foot + 1), toe = Tail(rig, foot + 1);
        EllipsoidSpec heel;
        heel.center = ankle + V3{0, 3.5, -4};
        // Pointing `front` slightly downward tilts the heel bone, so its rear end is higher than
        // its front.
        heel.front = {0, -1, -0.3};
        heel.radiusFront = 4.5;
        heel.radiusSide = 2.2;
        heel.radiusUp = 2.6;
        heel.around = 10;
        heel.rings = 8;
        heel.skin = RigidSkin(foot);
        bones.AddEllipsoid(heel);
        for (int f = 0; f < 5; ++f) {
            // Multiplying by sx mirrors the order, so toe 0 is the inner one on both feet; it is
            // also made thicker, 0.9 against 0.6.
            V3 spread{sx * (-2.4 + 1.3 * f), 0, 0};
            TubeSpec bone;
            // The tip moves back in y by 0.6 * |f - 0.5|: 0.3 for the first two toes and 2.1 for
            // the last, which slants the toe line.
            bone.path = {ankle + V3{0, -1.5, -2.5} + spread * 0.4, ball + spread + V3{0, 0, -1},
                         toe + spread * 1.05 + V3{0, 1.2 * std::fabs(f - 0.5) * 0.5, -0.5}};
            bone.radius = [f](double s, double) {
                return (f == 0 ? 0.9 : 0.6) +
                       0.25 * std::pow(std::fabs(std::cos(kPi * 2 * s)), 4.0) - 0.2 * s;
            };
            bone.around = 6;
            bone.along = 12;
            bone.skin = ChainSkin(rig, {foot, foot + 1}, 1.5);
            bones.AddTube(bone);
        }
    }

    // Skull: the cranium with hollow eyes and cheekbones, and the jaw.
    V3 headCenter = Head(rig, kHead) + V3{0, -1.5, 9};
    EllipsoidSpec cranium;
    cranium.center = headCenter;
    cranium.radiusFront = 10.5;
    cranium.radiusSide = 8.2;
    cranium.radiusUp = 9.6;
    // The same scheme as Zorva's head with stronger terms: the sockets sink by 0.13 instead of
    // 0.035, about 1.4 on a front radius of 10.5. The nose term is negative, so it leaves a hole,
    // and the lower face narrows by up to 0.45 at the sides.
    cranium.shape = [](double around, double lat) {
        double lowerFace = Smoothstep(-0.3, -1.2, lat) * (0.2 + 0.25 * std::fabs(std::sin(around)));
        double sockets = -0.13 *
                         (Gauss(around - kPi - 0.44, 0.16) + Gauss(around - kPi + 0.44, 0.16)) *
                         Gauss(lat - 0.0, 0.14);
        double cheeks = 0.06 * (Gauss(around - kPi - 0.85, 0.2) + Gauss(around - kPi + 0.85, 0.2)) *
                        Gauss(lat + 0.25, 0.12);
        double brow = 0.05 * Gauss(around - kPi, 0.6) * Gauss(lat - 0.22, 0.08);
        double nose = -0.08 * Gauss(around - kPi, 0.07) * Gauss(lat + 0.3, 0.1);
        return 1 - lowerFace + sockets + cheeks + brow + nose;
    };
    cranium.around = 36;
    cranium.rings = 28;
    cranium.skin = RigidSkin(kHead);
    skull.AddEllipsoid(cranium);
    EllipsoidSpec jaw;
    // The jaw is laid along its own bone and follows it alone, so it can open without bending the
    // cranium.
    jaw.center = Along(rig, kJaw, 0.62) + V3{0, 0, 0.8};
    jaw.front = Tail(rig, kJaw) - Head(rig, kJaw);
    jaw.radiusFront = 5.5;
    jaw.radiusSide = 5.2;
    jaw.radiusUp = 2.6;
    jaw.shape = [](double around, double lat) {
        // Hollow behind the chin: the back half is pulled in.
        double back = std::max(0.0, std::cos(around));
        // The back is pulled in by up to 0.45 in the upper half and 0.27 in the lower.
        return 1 - 0.45 * back * (lat > 0 ? 1 : 0.6);
    };
    jaw.around = 20;
    jaw.rings = 12;
    jaw.uOffset = 0.35;
    jaw.uScale = 0.3;
    jaw.vOffset = 0.25;
    jaw.vScale = 0.08;
    jaw.skin = RigidSkin(kJaw);
    skull.AddEllipsoid(jaw);

    return {MeshDef{"bones.kmf", {bones}}, MeshDef{"ribcage.kmf", {ribs}},
            MeshDef{"skull.kmf", {skull}}};
}

// ---------------------------------------------------------------------------

std::vector<MeshDef> PaladinMeshes(const Rig& rig, double k) {
    // limbs: the plate below knees and elbows; coat: the surcoat, lined by `lining`
    SubmeshData plate, limbs, helmet, cloth, coat;
    plate.material = 0;
    limbs.material = 0;
    helmet.material = 1;
    cloth.material = 2;
    coat.material = 2;

    Profile cuirass({{0, 15, 11},
                     {0.12, 17.5, 12},
                     {0.42, 16, 12},
                     {0.66, 19, 14},
                     {0.86, 19, 11.5},
                     {0.95, 9, 8},
                     {1, 7.5, 7}});
    const TubeSpec torso = TorsoTube(rig, k, cuirass, 12, [](double a, double r) {
        double front = std::max(0.0, -std::cos(r));
        return 1.5 * Gauss(a - 0.62, 0.15) * front * front;  // breastplate ridge
    });
    plate.AddTube(torso);
    // The surcoat from the chest down: over the cuirass it is the cuirass's own
    // surface pushed out by a fixed gap, on the same rows and with the same
    // skinning, so that the two layers keep that gap in every pose; the
    // cuirass under it is cut away but for a band below its top edge.
    const double hipZ = Head(rig, kLThigh).z;
    const double gap = 1.5 * k;
    const V3 hem{0, 0.5 * k, hipZ - 32 * k};
    TubeSpec surcoat = torso;
    surcoat.path.insert(surcoat.path.begin(), hem);
    const Path coatPath(surcoat.path);
    const double skirtLength = Length(torso.path.front() - hem);
    const double torsoLength = coatPath.Length() - skirtLength;
    const V3 top = Head(rig, kChest) + V3{0, 0, 8 * k};
    surcoat.end = coatPath.Project(top) / coatPath.Length();
    const double pelvisAt = coatPath.Project(Head(rig, kPelvis)) / coatPath.Length();
    // Round the hips and below, the skirt is wide enough for the tops of the
    // legs and flares to the knees.
    Profile skirt({{0, 23, 19},
                   {pelvisAt * 0.7, 21.3, 16.5},
                   {pelvisAt, 20.3, 15.3},
                   {pelvisAt + 0.15, 20.3, 15.3},
                   {pelvisAt + 0.3, 5, 5},
                   {1, 5, 5}});
    surcoat.radius = [torso, skirt, k, gap, coatLength = coatPath.Length(), skirtLength,
                      torsoLength](double a, double r) {
        double s = a * coatLength - skirtLength;
        double over = s < 0 ? 0 : torso.radius(s / torsoLength, r) + gap;
        return std::max(over, skirt(std::min(a, 1.0), r) * k);
    };
    surcoat.capStart = surcoat.capEnd = false;
    surcoat.along = 28;
    surcoat.skin = [torsoSkin = torso.skin, hipZ, k](V3 p) {
        double lower = Smoothstep(hipZ + 6 * k, hipZ - 8 * k, p.z);
        double left = Smoothstep(-5 * k, 5 * k, p.x);
        Weights w;
        for (auto [b, x] : torsoSkin(p))
            if (x * (1 - lower) > 1e-9) w.emplace_back(b, x * (1 - lower));
        if (lower * left > 1e-9) w.emplace_back(kLThigh, lower * left);
        if (lower * (1 - left) > 1e-9) w.emplace_back(kRThigh, lower * (1 - left));
        return w;
    };
    plate.CutAway(0, [cut = top.z - 2.5 * k](V3 p) { return p.z < cut; });
    Profile leg({{0, 7.0, 7.3},
                 {0.07, 7.3, 7.5},
                 {0.3, 8.8, 9.2},
                 {0.5, 6.8, 7.2},
                 {0.55, 7.6, 8.4},
                 {0.6, 6.6, 7.0},
                 {0.7, 6.8, 7.0},
                 {0.96, 5.0, 5.2},
                 {1, 4.8, 5.0}});
    Profile arm({{0, 6.0, 6.0},
                 {0.12, 6.4, 6.4},
                 {0.4, 5.4, 5.6},
                 {0.55, 5.0, 5.6},
                 {0.6, 5.0, 5.2},
                 {0.75, 5.2, 5.3},
                 {1, 4.2, 4.4}});
    for (int side = 0; side < 2; ++side) {
        double sx = side == 0 ? 1 : -1;
        AddLeg(plate, limbs, rig, k, side, leg);
        AddArm(plate, limbs, rig, k, side, arm);
        // One lame of the plate texture, ending short of its dark lower edge so
        // that the fingertips read as closed steel.
        AddHand(plate, rig, k, side, 4.8, 2.4, 0, 1, 0.8, 0.17);
        AddFoot(plate, rig, k, side, 5.5, 5.8);
        // Shoulder guard: a dome over the shoulder that follows the arm.
        int upper = Side(kLUpperArm, side);
        EllipsoidSpec pauldron;
        pauldron.center = Head(rig, upper) + V3{sx * 1.5, 0, 2} * k;
        pauldron.up = {sx * 0.5, 0, 1};
        pauldron.radiusFront = 9 * k;
        pauldron.radiusSide = 9.5 * k;
        pauldron.radiusUp = 8 * k;
        pauldron.shape = [](double, double lat) { return lat < 0 ? 1 - 0.75 * std::sin(-lat) : 1; };
        pauldron.around = 22;
        pauldron.rings = 12;
        pauldron.skin = ChainSkin(rig, {upper - 1, upper}, 4 * k);
        plate.AddEllipsoid(pauldron);
        // Knee guard.
        int shin = LegBone(kLShin, side);
        EllipsoidSpec cop;
        cop.center = Head(rig, shin) + V3{0, -4.5, 1} * k;
        cop.radiusFront = 4 * k;
        cop.radiusSide = 6 * k;
        cop.radiusUp = 6 * k;
        cop.around = 16;
        cop.rings = 10;
        cop.skin = ChainSkin(rig, {shin - 1, shin}, 3 * k);
        plate.AddEllipsoid(cop);
    }
    // Gorget round the neck.
    TubeSpec gorget;
    gorget.path = {Head(rig, kNeck) + V3{0, 0.5, -5} * k, Head(rig, kNeck), Head(rig, kHead)};
    gorget.radius = [k](double a, double) { return (8.5 - 2.5 * a) * k; };
    gorget.around = 20;
    gorget.along = 8;
    gorget.skin = ChainSkin(rig, {kChest, kNeck, kHead}, 3 * k);
    plate.AddTube(gorget);

    // Great helm with a flat top, a visor slit and a crest.
    V3 headCenter = Head(rig, kHead) + V3{0, -0.8, 10.5} * k;
    EllipsoidSpec helm;
    helm.center = headCenter;
    helm.radiusFront = 11 * k;
    helm.radiusSide = 10 * k;
    helm.radiusUp = 13.5 * k;
    helm.shape = [](double around, double lat) {
        double s = std::sin(lat), c = std::cos(lat);
        // Superellipse profile: straight sides, rounded top and chin.
        double r = std::pow(std::pow(std::fabs(c), 4.0) + std::pow(std::fabs(s), 4.0), -0.25);
        double snout = 0.06 * Gauss(around - kPi, 0.5) * Gauss(lat + 0.1, 0.3);
        return r * (1 + snout);
    };
    helm.around = 32;
    helm.rings = 24;
    helm.skin = RigidSkin(kHead);
    helmet.AddEllipsoid(helm);
    TubeSpec crest;
    for (int j = 0; j <= 10; ++j) {
        double a = kPi * (0.15 + 0.7 * j / 10.0);  // over the top, front to back
        crest.path.push_back(headCenter + V3{0, -std::cos(a) * 11.5, std::sin(a) * 14.5 + 1.5} * k);
    }
    crest.radius = [k](double s, double r) {
        double h = (2.2 + 4 * std::sin(kPi * s)) * k, w = 1.3 * k;
        double c = std::cos(r) / w, si = std::sin(r) / h;
        return 1 / std::sqrt(c * c + si * si);
    };
    crest.front = {1, 0, 0};
    crest.around = 12;
    crest.along = 24;
    crest.vScale = 0.2;
    crest.vOffset = 0.63;  // gold flecks from the star's points along its sides
    crest.skin = RigidSkin(kHead);
    cloth.AddTube(crest);

    coat.AddTube(surcoat);
    // The lining: the surcoat's surface a little inside it, turned to face inward, so
    // that where a lifted thigh or a view from below shows the inside, lit cloth shows
    // instead of the back of the outer surface (the cuirass is cut away under the
    // surcoat). It meets the outer surface at the hem, lies deep in the gap over the
    // cuirass's band at the top, out of sight, and takes a plain stretch of the
    // texture: no emblem, no hem.
    auto liningDepth = [hemZ = hem.z, topZ = top.z, k](V3 p) {
        return (0.5 + 0.8 * Smoothstep(topZ - 8 * k, topZ - 3 * k, p.z)) * k *
               Smoothstep(hemZ, hemZ + 1.5 * k, p.z);
    };
    SubmeshData lining = Lining(coat, 1, liningDepth, 0.2, 0.1, 0.55, 0.35);

    // Round shield on the left forearm, its face outward.
    EllipsoidSpec shield;
    shield.center = Along(rig, kLForearm, 0.5) + V3{6, -1, 0} * k;
    shield.front = {1, 0, 0.1};
    shield.up = Normalized(Tail(rig, kLForearm) - Head(rig, kLForearm)) * -1.0;
    shield.radiusFront = 3 * k;
    shield.radiusSide = 17 * k;
    shield.radiusUp = 17 * k;
    shield.around = 28;
    shield.rings = 16;
    shield.vOffset = 1;  // the star upside down, a little below the middle
    shield.vScale = -1;
    shield.skin = RigidSkin(kLForearm);
    cloth.AddEllipsoid(shield);

    return {MeshDef{"armour.kmf", {plate, helmet, limbs}},
            MeshDef{"surcoat.kmf", {cloth, coat, lining}}};
}

}  // namespace

Character MakeZorva() {
    Proportions p;
    p.shoulderHalfWidth = 17;
    Character c{"zorva", "# Zorva: a slender dancer in a woven suit", "1", Rig(p), {}, {}, {}};
    c.clips = MakeClips(c.rig);
    c.meshes = ZorvaMeshes(c.rig);
    c.materials = {
        Material("outfit", kAmbient, kDiffuse, {40, 40, 40, 255},
                 FabricTexture({0.1, 0.42, 0.46}, {0.86, 0.66, 0.22})),
        Material(
            "skin", kAmbient, kDiffuse, {30, 30, 30, 255},
            FaceTexture({0.87, 0.67, 0.55}, {0.4, 0.13, 0.07}, {0.2, 0.5, 0.3}, {0.7, 0.25, 0.3})),
        Material("boots", kAmbient, kDiffuse, {90, 90, 90, 255},
                 LeatherTexture({0.46, 0.27, 0.14})),
        Material("hair", kAmbient, kDiffuse, {70, 70, 70, 255}, HairTexture({0.42, 0.14, 0.07})),
    };
    return c;
}

Character MakeSkeleton() {
    Proportions p;
    p.shoulderHalfWidth = 16;
    p.armSpreadDegrees = 16;
    Character c{"skeleton", "# Skeleton: a bony figure", "1", Rig(p), {}, {}, {}};
    c.clips = MakeClips(c.rig);
    c.meshes = SkeletonMeshes(c.rig);
    c.materials = {
        Material("bone", kAmbient, kDiffuse, {60, 60, 60, 255}, BoneTexture(false)),
        Material("skull", kAmbient, kDiffuse, {60, 60, 60, 255}, BoneTexture(true)),
    };
    return c;
}

// The paladin is modelled at two units to the centimetre; its scale of 2
// makes the camera stand back by as much.
Character MakePaladin() {
    // The same k scales the rig's lengths and the thickness of the pieces. The lengths below are
    // in centimetres: an upper arm of 29 becomes 58 units. Using different factors would leave
    // limbs too thin or too thick for their bones.
    const double k = 2;
    Proportions p;
    p.hipHalfWidth = 10;
    p.shoulderHalfWidth = 21;
    p.upperArm = 29;
    p.forearm = 26;
    p.thigh = 45;
    p.shin = 43;
    p.spine2 = 13;
    p.chest = 19;
    p.armSpreadDegrees = 24;
    Character c{
        "paladin", "# Paladin: a knight in plate armour, modelled at two units to the centimetre",
        "2.2",     Rig(Scaled(p, k)),
        {},        {},
        {}};
    c.clips = MakeClips(c.rig);
    c.meshes = PaladinMeshes(c.rig, k);
    c.materials = {
        Material("plate", kAmbient, kDiffuse, {255, 255, 255, 255},
                 PlateTexture({0.72, 0.74, 0.78}, false)),
        Material("helmet", kAmbient, kDiffuse, {255, 255, 255, 255},
                 PlateTexture({0.7, 0.72, 0.76}, true)),
        Material("surcoat", kAmbient, kDiffuse, {40, 40, 40, 255},
                 TabardTexture({0.6, 0.08, 0.1}, {0.9, 0.72, 0.25})),
    };
    return c;
}

}  // namespace makechars
