// Progressive-mesh builder: orders a submesh for the run-time level of detail.
//
// The builder takes one indexed triangle submesh and computes a sequence of
// half-edge collapses by quadric error: each step moves one vertex onto a
// neighbour that shares a face with it (the kept vertex keeps its position, which
// is all the mesh file can express) and removes the faces that held both. The
// cost of a step is the sum of the two vertices' quadrics (squared distances to
// the planes of the faces around each position, weighted by face area) measured
// at the kept position, plus penalties that hold in place
//   - open borders: edges used by one face only, kept by planes standing upright
//     on the border;
//   - seams: vertices that share a position but not their other attributes
//     (texture coordinates, normals); the edges along a seam are borders of the
//     index connectivity, so they get the same planes, and when one side of a
//     seam collapses its twin on the other side follows at once along the same
//     edge, so the seam does not open;
//   - sharp creases and silhouettes: edges whose two faces meet at a sharp angle
//     get upright planes on both sides;
//   - differing normals and bone weights between the two vertices.
// A step that would flip a face, pinch the surface into a non-manifold shape or
// join two borders is refused; collapsing stops when no step is left.
//
// The result is laid out the way the run-time level of detail reads it:
//   - vertices: those that never collapse first, in input order, then the
//     collapsed ones, the first to collapse last. A collapsed vertex's
//     `collapseId` names the vertex it moved onto, always a lower id, so a chain
//     of collapses ends; `faceCollapseCount` is the number of faces that vanished
//     with it. Vertices that never collapse name themselves and count 0.
//   - faces: the faces that never vanish first, in input order, then the faces of
//     each collapse, the first collapse's faces last. Corners are the input
//     corners renumbered, not moved: the run-time code follows the collapse
//     chains itself.
//   - `lodCount`: the number of collapsed vertices.
// So after removing the last k vertices and the faces they take with them, every
// remaining face whose corners are moved along the chains to ids below N - k has
// three distinct corners: exactly the faces that became degenerate are gone.
//
// Input faces whose corners are not three distinct vertices are dropped (they
// would be degenerate at every level). Vertices used by no face never collapse.
// The builder is deterministic: the same input gives the same output.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class KynCoreSubmesh;

// One bone influence, as the mesh file stores it: position and normal in the
// bone's frame. The builder only carries these over; it reads boneId and weight
// to keep vertices with different skinning apart.
struct ProgressiveMeshInfluence {
    std::int32_t boneId = 0;
    float weight = 0.0f;
    std::array<float, 3> position{};
    std::array<float, 3> normal{};
};

// One submesh in model space, vertex ids = indices into the per-vertex lists.
struct ProgressiveMeshInput {
    std::int32_t coreMaterialThreadId = 0;
    // Per vertex, model space: the error measure works on these.
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<float, 3>> normals;
    // Per vertex: the influences written to the file.
    std::vector<std::vector<ProgressiveMeshInfluence>> influences;
    // One entry per texture-coordinate set, each with one (u, v) per vertex.
    std::vector<std::vector<std::array<float, 2>>> textureCoordinates;
    // Triangles: three vertex ids each.
    std::vector<std::array<std::int32_t, 3>> faces;
};

// The collapse order in output numbering (see the layout above).
struct ProgressiveMesh {
    std::vector<std::int32_t> inputVertexIds;      // output vertex id -> input vertex id
    std::vector<std::int32_t> collapseIds;         // per output vertex
    std::vector<std::int32_t> faceCollapseCounts;  // per output vertex
    std::vector<std::array<std::int32_t, 3>> faces;  // output order, output vertex ids
    std::int32_t lodCount = 0;
};

// Computes the collapse order. Throws std::invalid_argument when the per-vertex
// lists differ in length from `positions`, a texture-coordinate set has the wrong
// length, a face corner lies outside the vertex list, a position or normal is not
// finite, or the vertex or face count does not fit an int32.
ProgressiveMesh PlanProgressiveMesh(const ProgressiveMeshInput& input);

// Plans the collapses and returns the core submesh in that order, ready for the
// mesh writer. Throws as PlanProgressiveMesh does.
std::unique_ptr<KynCoreSubmesh> BuildProgressiveMesh(const ProgressiveMeshInput& input);
