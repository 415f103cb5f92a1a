// SPDX-License-Identifier: MIT
// Progressive-mesh builder: orders a submesh for the run-time level of detail.
//
// The builder takes one indexed triangle submesh and computes a sequence of
// half-edge collapses by quadric error: each step moves one vertex onto a
// neighbour that shares a face with it (the kept vertex keeps its position, which
// is all the mesh file can express) and removes the faces that held both. The
// cost of a step is the sum of the two vertices' quadrics (squared distances to
// the planes of the faces around each position, weighted by face area) measured
// at the kept position, plus penalties that hold in place
//   - open borders: edges with one face, kept by planes standing upright on
//     the border;
//   - seams: vertices that share a position but not their other attributes
//     (texture coordinates, normals) are copies of one point. Quadrics belong
//     to the point, edges along a seam get upright planes, and a copy only
//     moves when every other copy can move onto a copy of the same target:
//     they collapse one right after the other, so the seam stays closed but
//     for the one step between them;
//   - sharp creases and silhouettes: edges whose two faces meet at more than
//     60 degrees get upright planes on both sides;
//   - differing normals and bone weights between the two vertices.
// A step is refused when it would turn a face over (or by more than about 78
// degrees, or away from its input direction), tilt a face more than about 37
// degrees away from the normal of one of its corners (the vertices keep their
// normals at every level, so such a face would be lit wrongly), pinch the
// surface into a non-manifold shape, join two borders across the surface, lay
// a face onto another, remove the last face of a piece, or leave a vertex with
// more than 24 neighbours. Open borders keep their shape: a border vertex only
// slides along the border onto its neighbour, and only where the border runs
// straight through it, so pieces that meet at a border stay closed at every
// level. Collapsing stops when no step is left: the coarsest level is as
// coarse as the shape allows (a curved surface keeps at least five sides
// around, a thin part its thickness), so `lodCount` can be below the vertex
// count.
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

#include <cstdint>
#include <vector>

#include "kynema/coremesh.h"
#include "kynema/math.h"

// One submesh in model space; vertex ids are indices into the per-vertex lists.
struct ProgressiveMeshInput {
    int32_t coreMaterialThreadId = 0;
    // Per vertex, model space: the error measure works on these.
    std::vector<KynVector> positions;
    std::vector<KynVector> normals;
    // Per vertex, as the mesh file stores them (position and normal in the
    // bone's frame). They are carried over; boneId and weight also keep
    // vertices with different skinning apart.
    std::vector<Influences> influences;
    // One entry per texture-coordinate set, each with one pair per vertex.
    vectorTextureCoordinates textureCoordinates;
    // Triangles: three vertex ids each.
    Faces faces;
};

// The collapse order in output numbering (see the layout above).
struct ProgressiveMesh {
    std::vector<int32_t> inputVertexIds;      // output vertex id -> input vertex id
    std::vector<int32_t> collapseIds;         // per output vertex
    std::vector<int32_t> faceCollapseCounts;  // per output vertex
    Faces faces;                              // output order, output vertex ids
    int32_t lodCount = 0;
};

// Computes the collapse order. Throws std::invalid_argument when a per-vertex
// list or a texture-coordinate set differs in length from `positions`, a face
// corner lies outside the vertex list, a position, normal or weight is not
// finite, or the vertex or face count does not fit an int32.
ProgressiveMesh PlanProgressiveMesh(const ProgressiveMeshInput& input);

// Plans the collapses and returns the submesh in that order, ready to go into a
// KynCoreMesh for WriteCoreMesh. Throws as PlanProgressiveMesh does.
KynCoreSubmesh BuildProgressiveMesh(const ProgressiveMeshInput& input);
