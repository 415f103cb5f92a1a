// SPDX-License-Identifier: MIT
// Skinned surface pieces: tubes swept along a path and deformed ellipsoids,
// each with per-vertex bone weights, normals and texture coordinates, gathered
// into submeshes.
#pragma once

#include <array>
#include <functional>
#include <utility>
#include <vector>

#include "rig.h"

namespace makechars {

using Weights = std::vector<std::pair<int, double>>;  // bone id, weight; sums to 1
using Skin = std::function<Weights(V3 position)>;

// A polyline measured by arc length.
class Path {
  public:
    explicit Path(std::vector<V3> points);
    double Length() const { return cumulative_.back(); }
    V3 PointAt(double s) const;
    // Direction at s, averaged over a short stretch so that kinks turn smoothly.
    V3 TangentAt(double s) const;
    // Arc length of the point of the path nearest to p.
    double Project(V3 p) const;
    const std::vector<double>& cumulative() const { return cumulative_; }

  private:
    std::vector<V3> points_;
    std::vector<double> cumulative_;
};

// Weights shared between consecutive bones of a chain: a vertex belongs to the
// bone whose segment it lies along, and within `blend` of a joint it passes
// smoothly to the next bone, so a bent joint stretches instead of tearing.
Skin ChainSkin(const Rig& rig, std::vector<int> bones, double blend);
// Everything to one bone.
Skin RigidSkin(int bone);

struct TubeSpec {
    std::vector<V3> path;
    // Distance of the surface from the path at the fraction `along` of its
    // length and the angle `around` (radians, 0 at the back, pi at the front).
    std::function<double(double along, double around)> radius;
    int around = 16, along = 16;
    // The surface covers the path from its start to this fraction of its
    // length; the path beyond only steers the direction at the end, so that a
    // tube stopped part-way lies exactly on the longer one.
    double end = 1;
    bool capStart = true, capEnd = true;
    double capScale = 1;  // a cap reaches this times 0.9 of the end radius beyond the path
    V3 front{0, -1, 0};   // where the middle of the texture faces
    double uScale = 1, vScale = 1, uOffset = 0, vOffset = 0;
    Skin skin;
};

struct EllipsoidSpec {
    V3 center;
    V3 front{0, -1, 0}, up{0, 0, 1};
    double radiusFront = 1, radiusSide = 1, radiusUp = 1;
    // Radial factor at (around, latitude): around as for tubes, latitude from
    // -pi/2 (bottom) to pi/2.
    std::function<double(double around, double latitude)> shape;
    int around = 16, rings = 10;
    double uScale = 1, vScale = 1, uOffset = 0, vOffset = 0;
    Skin skin;
};

struct MeshVertex {
    V3 position, normal;
    double u = 0, v = 0;
    Weights weights;
};

struct SubmeshData {
    int material = 0;  // also its material thread
    // A lining of another submesh of the same mesh (its index): one vertex for each
    // of that one's, its faces that one's turned over. It takes that submesh's level
    // of detail, so that the two layers coarsen together and never cross.
    int liningOf = -1;
    std::vector<MeshVertex> vertices;
    std::vector<std::array<int, 3>> faces;

    void AddTube(const TubeSpec& tube);
    void AddEllipsoid(const EllipsoidSpec& ellipsoid);
    // Removes the faces from vertex `first` on whose corners all lie where
    // `hidden` says another layer covers them, and the vertices no face uses
    // any more; the faces along the cut become an open border.
    void CutAway(size_t first, const std::function<bool(V3)>& hidden);
};

// The lining of `outer`: each vertex moved inward by `depth(position)`, its normal
// turned round, its texture coordinates mapped to (uOffset + u * uScale, vOffset +
// v * vScale); every face turned over.
SubmeshData Lining(const SubmeshData& outer, int outerIndex, const std::function<double(V3)>& depth,
                   double uOffset, double uScale, double vOffset, double vScale);

}  // namespace makechars
