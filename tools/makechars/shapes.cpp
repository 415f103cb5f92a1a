/*
 * Builds skinned triangle meshes from sampled surfaces. Tubes and ellipsoids each supply a
 * function from (u, v) to a point, and one shared grid builder samples it, joins the samples into
 * faces, then sums face normals and asks the skin for weights. Tubes take positions and directions
 * from an arc-length path, and chain skins project vertices onto such a path to find which bones
 * they follow. New pieces are appended to the submesh, so a cut or a lining works on vertices and
 * faces already there.
 */
#include "shapes.h"

#include <algorithm>
#include <cmath>

namespace makechars {

// Entry i holds the arc length at point i: segments of length 3 and 4 give 0, 3, 7. The other
// methods rely on the two arrays matching index by index, which needs at least one point.
Path::Path(std::vector<V3> points) : points_(std::move(points)) {
    cumulative_.push_back(0);
    for (size_t i = 1; i < points_.size(); ++i)
        cumulative_.push_back(cumulative_.back() + makechars::Length(points_[i] - points_[i - 1]));
}

V3 Path::PointAt(double s) const {
    if (points_.size() == 1) return points_[0];
    size_t i = 1;
    while (i + 1 < points_.size() && cumulative_[i] < s) ++i;
    double len = cumulative_[i] - cumulative_[i - 1];
    // Repeated points make a segment of zero length; its start is used instead of dividing by
    // zero.
    double t = len > 0 ? (s - cumulative_[i - 1]) / len : 0;
    return Lerp(points_[i - 1], points_[i], t);
}

V3 Path::TangentAt(double s) const {
    // The window is 3 units to each side, or a tenth of the path if that is less: a path of length
    // 20 uses 2. Near an end it is cut short on that side.
    double reach = std::min(3.0, Length() * 0.1);
    double a = std::max(0.0, s - reach), b = std::min(Length(), s + reach);
    // Nothing is left of the window when s lies past an end by the full reach, so the end-to-end
    // direction stands in.
    if (b - a < 1e-9) return Normalized(points_.back() - points_.front());
    return Normalized(PointAt(b) - PointAt(a));
}

double Path::Project(V3 p) const {
    double best = 1e300, bestS = 0;
    for (size_t i = 1; i < points_.size(); ++i) {
        V3 a = points_[i - 1], d = points_[i] - a;
        double len2 = Dot(d, d);
        double t = len2 > 0 ? Clamp(Dot(p - a, d) / len2, 0, 1) : 0;
        V3 q = a + d * t;
        double dist = makechars::Length(p - q);
        // The small margin makes the earlier segment win a tie, so rounding noise doesn't decide
        // between equally near segments.
        if (dist < best - 1e-9) {
            best = dist;
            bestS = cumulative_[i - 1] + t * std::sqrt(len2);
        }
    }
    return bestS;
}

// The path runs through each bone's head and ends at the last bone's tail, so the list must be
// non-empty and in chain order. The returned function holds copies and doesn't need the rig
// afterwards.
Skin ChainSkin(const Rig& rig, std::vector<int> bones, double blend) {
    std::vector<V3> joints;
    for (int b : bones) joints.push_back(rig.bones()[b].head);
    joints.push_back(rig.bones()[bones.back()].tail);
    Path path(joints);
    return [path, bones, blend](V3 p) {
        double s = path.Project(p);
        const std::vector<double>& at = path.cumulative();
        // Membership of bone j: rises across joint j and falls across joint
        // j + 1; the memberships of a chain always sum to 1.
        auto rise = [&](size_t joint) {
            if (joint == 0) return 1.0;
            if (joint >= bones.size()) return 0.0;
            return Smoothstep(at[joint] - blend, at[joint] + blend, s);
        };
        Weights w;
        for (size_t j = 0; j < bones.size(); ++j) {
            // The differences telescope from rise(0) = 1 to 0, hence the sum of 1. With a joint at
            // 10, a vertex at s = 10 gets half from each neighbour if no other blend zone reaches
            // it.
            double m = rise(j) - rise(j + 1);
            if (m > 1e-9) w.emplace_back(bones[j], m);
        }
        return w;
    };
}

Skin RigidSkin(int bone) {
    return [bone](V3) { return Weights{{bone, 1.0}}; };
}

namespace {

// A grid of (nu + 1) x (nv + 1) vertices whose first and last columns meet
// (the texture seam); a pole row is a single vertex closing a fan.
void AddGrid(SubmeshData& sub, int nu, int nv, bool poleStart, bool poleEnd,
             const std::function<V3(double, double)>& surface, double uScale, double vScale,
             double uOffset, double vOffset, const Skin& skin) {
    // The submesh may already hold other pieces, so ids are absolute and the normal sums below are
    // offset by this base.
    int base = static_cast<int>(sub.vertices.size());
    std::vector<std::vector<int>> ids(nv + 1);
    for (int j = 0; j <= nv; ++j) {
        double v = static_cast<double>(j) / nv;
        bool pole = (j == 0 && poleStart) || (j == nv && poleEnd);
        int count = pole ? 1 : nu + 1;
        for (int i = 0; i < count; ++i) {
            double u = pole ? 0.5 : static_cast<double>(i) / nu;
            MeshVertex mv;
            mv.position = surface(u, v);
            mv.u = uOffset + u * uScale;
            mv.v = vOffset + v * vScale;
            ids[j].push_back(static_cast<int>(sub.vertices.size()));
            sub.vertices.push_back(mv);
        }
    }
    size_t firstFace = sub.faces.size();
    auto at = [&](int j, int i) { return ids[j].size() == 1 ? ids[j][0] : ids[j][i]; };
    for (int j = 0; j < nv; ++j) {
        for (int i = 0; i < nu; ++i) {
            int a = at(j, i), b = at(j, i + 1), c = at(j + 1, i + 1), d = at(j + 1, i);
            // At a pole row two corners of the quad are the same vertex, so one triangle is
            // dropped. With nu = 8, nv = 2 and both poles, 16 faces remain instead of 32.
            if (a != b) sub.faces.push_back({a, b, c});
            if (c != d) sub.faces.push_back({a, c, d});
        }
    }
    // Smooth normals: area-weighted face normals, shared across the seam.
    auto key = [&](int id) {
        // Maps the last column to the first, so both seam copies share one normal sum while
        // keeping their own u. The range test works because the ids of a row are consecutive.
        for (int j = 0; j <= nv; ++j) {
            if (ids[j].size() == 1 && ids[j][0] == id) return id;
            if (ids[j].size() > 1 && id >= ids[j].front() && id <= ids[j].back())
                return id == ids[j].back() ? ids[j].front() : id;
        }
        return id;
    };
    std::vector<V3> sum(sub.vertices.size() - base);
    for (size_t f = firstFace; f < sub.faces.size(); ++f) {
        const auto& face = sub.faces[f];
        V3 n = Cross(sub.vertices[face[1]].position - sub.vertices[face[0]].position,
                     sub.vertices[face[2]].position - sub.vertices[face[0]].position);
        for (int corner : face) sum[key(corner) - base] = sum[key(corner) - base] + n;
    }
    for (size_t k = base; k < sub.vertices.size(); ++k) {
        MeshVertex& mv = sub.vertices[k];
        mv.normal = Normalized(sum[key(static_cast<int>(k)) - base]);
        // Called for every new vertex, so a spec must have its skin set; calling an empty
        // std::function throws.
        mv.weights = skin(mv.position);
    }
}

}  // namespace

void SubmeshData::AddTube(const TubeSpec& tube) {
    Path path(tube.path);
    double length = path.Length() * tube.end;
    // The caps are quarter circles of the end radius, each given a share of
    // the rows that matches its length.
    double r0 = tube.radius(0, kPi), r1 = tube.radius(tube.end, kPi);
    double cap0 = tube.capStart ? r0 * kPi / 2 * tube.capScale : 0,
           cap1 = tube.capEnd ? r1 * kPi / 2 * tube.capScale : 0;
    double total = cap0 + length + cap1;
    // With along = 16, a body of 100 and two caps of about 15.7, the share is 1.9, which the
    // minimum raises to 2 rows per cap, leaving 12 for the body.
    int capRows0 = tube.capStart ? std::max(2, static_cast<int>(tube.along * cap0 / total)) : 0;
    int capRows1 = tube.capEnd ? std::max(2, static_cast<int>(tube.along * cap1 / total)) : 0;
    // The minimums can push the total past `along`: 4 rows with two caps become 2 + 1 + 2.
    int bodyRows = std::max(1, tube.along - capRows0 - capRows1);
    int nv = capRows0 + bodyRows + capRows1;
    auto surface = [&](double u, double v) {
        int row = static_cast<int>(std::lround(v * nv));
        double s, shrink = 1, push = 0;
        if (row < capRows0) {
            // phi falls from a quarter turn at the pole, where the ring shrinks to a point, to 0
            // where the cap meets the body at full radius.
            double phi = (1.0 - static_cast<double>(row) / capRows0) * kPi / 2;
            s = 0;
            shrink = std::cos(phi);
            push = -std::sin(phi) * r0 * 0.9 * tube.capScale;
        } else if (row > capRows0 + bodyRows) {
            double phi = static_cast<double>(row - capRows0 - bodyRows) / capRows1 * kPi / 2;
            s = length;
            shrink = std::cos(phi);
            push = std::sin(phi) * r1 * 0.9 * tube.capScale;
        } else {
            s = length * (row - capRows0) / bodyRows;
        }
        V3 t = path.TangentAt(s);
        // Only the part of front perpendicular to the path counts, so front must not run parallel
        // to it.
        V3 f = Normalized(tube.front - t * Dot(tube.front, t));
        V3 side = Cross(t, f);
        double theta = kPi + 2 * kPi * u;
        // Wraps u = 1 back to angle 0, so the radius function gets the same angle on both sides of
        // the seam and the edges meet.
        double around = std::fmod(2 * kPi * u, 2 * kPi);
        V3 dir = f * std::cos(theta) + side * std::sin(theta);
        double r = tube.radius(path.Length() > 0 ? s / path.Length() : 0, around) * shrink;
        return path.PointAt(s) + t * push + dir * r;
    };
    AddGrid(*this, tube.around, nv, tube.capStart, tube.capEnd, surface, tube.uScale, tube.vScale,
            tube.uOffset, tube.vOffset, tube.skin);
}

void SubmeshData::AddEllipsoid(const EllipsoidSpec& ellipsoid) {
    V3 up = Normalized(ellipsoid.up);
    V3 f = Normalized(ellipsoid.front - up * Dot(ellipsoid.front, up));
    V3 side = Cross(up, f);
    auto surface = [&](double u, double v) {
        double lat = -kPi / 2 + kPi * v;
        double theta = kPi + 2 * kPi * u;
        double around = std::fmod(2 * kPi * u, 2 * kPi);
        // Without a shape function the factor is 1, a plain ellipsoid. The factor scales the whole
        // offset from the centre, poles included.
        double k = ellipsoid.shape ? ellipsoid.shape(around, lat) : 1.0;
        return ellipsoid.center + (f * (std::cos(lat) * std::cos(theta) * ellipsoid.radiusFront) +
                                   side * (std::cos(lat) * std::sin(theta) * ellipsoid.radiusSide) +
                                   up * (std::sin(lat) * ellipsoid.radiusUp)) *
                                      k;
    };
    AddGrid(*this, ellipsoid.around, ellipsoid.rings, true, true, surface, ellipsoid.uScale,
            ellipsoid.vScale, ellipsoid.uOffset, ellipsoid.vOffset, ellipsoid.skin);
}

void SubmeshData::CutAway(size_t first, const std::function<bool(V3)>& hidden) {
    auto covered = [&](int id) {
        return static_cast<size_t>(id) >= first && hidden(vertices[id].position);
    };
    std::erase_if(faces, [&](const std::array<int, 3>& f) {
        return covered(f[0]) && covered(f[1]) && covered(f[2]);
    });
    std::vector<bool> used(vertices.size(), false);
    for (const auto& f : faces)
        for (int c : f) used[c] = true;
    std::vector<int> newId(vertices.size(), -1);
    std::vector<MeshVertex> kept;
    for (size_t v = 0; v < vertices.size(); ++v) {
        // Vertices before `first` stay even if unused, so their ids don't change; ids from `first`
        // on may shift.
        if (v >= first && !used[v]) continue;
        newId[v] = static_cast<int>(kept.size());
        kept.push_back(std::move(vertices[v]));
    }
    vertices = std::move(kept);
    // Every corner left in a face was marked used, so none maps to -1.
    for (auto& f : faces)
        for (int& c : f) c = newId[c];
}

SubmeshData Lining(const SubmeshData& outer, int outerIndex, const std::function<double(V3)>& depth,
                   double uOffset, double uScale, double vOffset, double vScale) {
    SubmeshData lining;
    lining.material = outer.material;
    lining.liningOf = outerIndex;
    for (MeshVertex v : outer.vertices) {
        // The move must come before the normal is flipped, or the lining would go outward. Bone
        // weights come along with the copied vertex, so both layers bend together.
        v.position = v.position - v.normal * depth(v.position);
        v.normal = v.normal * -1.0;
        v.u = uOffset + v.u * uScale;
        v.v = vOffset + v.v * vScale;
        lining.vertices.push_back(std::move(v));
    }
    // Swapping two corners reverses the winding to agree with the flipped normals.
    for (const auto& f : outer.faces) lining.faces.push_back({f[0], f[2], f[1]});
    return lining;
}

}  // namespace makechars
