// SPDX-License-Identifier: MIT
// The progressive-mesh builder's working parts (offline/progressivemesh.h says what
// it makes and refuses): the rules' constants, the quadrics and the decimator that
// runs the collapses. Not installed; only the builder includes it.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <queue>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kynema/internal/dmath.h"
#include "offline/progressivemesh.h"

namespace kyndecimate {

// Penalty weights, in units of the squared edge length so that every term of the
// cost scales like the area-weighted quadric error (length to the fourth).
constexpr double kBorderWeight = 100.0;  // upright planes along open borders
constexpr double kSeamWeight = 10.0;     // upright planes along seams
constexpr double kCreaseWeight = 10.0;   // upright planes along sharp creases
constexpr double kNormalWeight = 1.0;    // times (1 - cos) of the two vertex normals
constexpr double kSkinWeight = 1.0;      // times the L1 distance of the bone weights
constexpr double kEdgeWeight = 1e-3;     // prefers short edges where all else is equal
// The vertices keep their normals at every level, so a face may only take
// corners whose normals lie within about 37 degrees of its own (or, for a face
// that was further off in the input, no further than it was): lit by those
// normals it never turns dark, and the coarsest level keeps every curved
// shape as a polygon of at least five sides around.
constexpr double kMinNormalCos = 0.8;
// An open border keeps its shape: a border vertex only slides along the border
// onto its neighbour where the border runs straight through it (turns by less
// than about 2.6 degrees).
constexpr double kStraightBorderCos = 0.999;
// Two faces meet at a sharp crease when their normals differ by more than 60 degrees.
constexpr double kCreaseCos = 0.5;
// A collapse may turn a face by at most about 78 degrees.
constexpr double kMinTurnCos = 0.2;
// A collapse may not leave a vertex with more neighbours than this, unless it
// had more before.
constexpr std::size_t kMaxValence = 24;
// More copies of one position than this are not a seam but a pile of
// coincident vertices; they collapse one by one.
constexpr std::size_t kMaxSeamCopies = 8;

using Vec3 = dmath::Vec;

// Sum of weighted squared distances to planes n.x + d = 0, kept as the symmetric
// 4x4 matrix [n d]^T [n d] in its ten distinct entries.
struct Quadric {
    std::array<double, 10> m{};

    void AddPlane(const Vec3& n, double d, double weight) {
        const double p[4] = {n.x, n.y, n.z, d};
        int k = 0;
        for (int i = 0; i < 4; ++i)
            for (int j = i; j < 4; ++j) m[k++] += weight * p[i] * p[j];
    }
    Quadric& operator+=(const Quadric& o) {
        for (int i = 0; i < 10; ++i) m[i] += o.m[i];
        return *this;
    }
    double Evaluate(const Vec3& v) const {
        const double p[4] = {v.x, v.y, v.z, 1.0};
        double sum = 0.0;
        int k = 0;
        for (int i = 0; i < 4; ++i)
            for (int j = i; j < 4; ++j) sum += (i == j ? 1.0 : 2.0) * m[k++] * p[i] * p[j];
        return std::max(sum, 0.0);  // rounding can push a zero error slightly below
    }
};

// Refuses input that the builder cannot take, naming what is wrong.
void Validate(const ProgressiveMeshInput& in);

// Runs the collapses on a working copy of the connectivity and records them.
class Decimator {
  public:
    explicit Decimator(const ProgressiveMeshInput& in);
    void Run();
    ProgressiveMesh Result() const;

  private:
    struct Collapse {
        int from;
        int to;
        std::vector<int> faces;  // input face ids that vanish, ascending
    };
    struct Neighbour {
        int id;
        int sharedFaces;  // alive faces holding both vertices
    };
    // One move: v onto target, and each other copy of v's position onto a copy
    // of the target's position, so that a seam moves as one.
    struct Candidate {
        double cost;
        int target;
        std::vector<std::pair<int, int>> followers;
    };

    void BuildQuadrics();
    void CollectNeighbours(int v, std::vector<Neighbour>& out);
    bool IsBorder(const std::vector<Neighbour>& ring) const;
    int FacesOnEdge(int v, int t) const;
    bool Allowed(int v, int t, const std::vector<Neighbour>& ringV);
    double NormalAgreement(const std::array<int, 3>& corners, const Vec3& faceNormal) const;
    double Cost(int v, int t) const;
    std::optional<Candidate> Best(int v);
    std::optional<int> FollowTarget(int w, int t, double& cost);
    void Perform(int v, int t);
    // What a move can change, kept so that it can be taken back.
    struct Snapshot {
        std::size_t collapses;
        std::vector<std::pair<int, std::vector<int>>> vertexFaces;
        std::vector<std::pair<int, std::array<int, 3>>> faces;  // alive at the time
        std::vector<std::pair<int, Quadric>> quadrics;
        std::vector<std::pair<int, unsigned>> versions;  // of the vertices that move
    };
    Snapshot Save(int v, const Candidate& move) const;
    void Restore(const Snapshot& snapshot);
    void Requeue(int v);
    void MarkNearby(int v);
    double SkinDistance(int a, int b) const;

    const ProgressiveMeshInput& in_;
    int n_;
    std::vector<Vec3> pos_;
    std::vector<Vec3> normal_;
    std::vector<std::vector<std::pair<int, double>>> skin_;  // (boneId, share), by bone id
    std::vector<int> group_;                                 // vertices at one position
    std::vector<std::vector<int>> groupMembers_;
    std::vector<std::array<int, 3>> faces_;  // current corners
    std::vector<bool> faceAlive_;
    std::vector<Vec3> faceNormal_;  // unit normal of the input face, zero if it has no area
    std::vector<std::vector<int>> vertexFaces_;  // may hold dead faces until compacted
    std::vector<bool> vertexAlive_;
    std::vector<Quadric> quadric_;
    // Per position group: not on an open border, on a straight stretch of one
    // (may slide along it), or held in place (a corner or a curve of a border,
    // or an edge with more than two faces).
    enum class Border : unsigned char { None, Straight, Held };
    std::vector<Border> border_;
    std::vector<unsigned> version_;
    using Entry = std::tuple<double, int, unsigned>;  // cost, vertex, version
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue_;
    std::vector<Collapse> collapses_;
    // Vertices within two edges of a collapse (and their seam copies), whose
    // steps may have become possible since they were last looked at.
    std::vector<int> nearby_;
    std::vector<bool> isNearby_;
    std::vector<Neighbour> ringT_;  // scratch of Allowed
    std::vector<int> common_;       // scratch of Allowed
};

}  // namespace kyndecimate
