/*
 * Turns a submesh into a collapse order and then into a submesh laid out in that order:
 * PlanProgressiveMesh checks the input and runs the decimator, and BuildProgressiveMesh follows
 * the plan to carry the per-vertex data over.
 */
#include "offline/progressivemesh.h"

#include <cstddef>

#include "kynema/coremesh.h"
#include "offline/decimator.h"

ProgressiveMesh PlanProgressiveMesh(const ProgressiveMeshInput& input) {
    kyndecimate::Validate(input);
    kyndecimate::Decimator decimator(input);
    decimator.Run();
    return decimator.Result();
}

KynCoreSubmesh BuildProgressiveMesh(const ProgressiveMeshInput& input) {
    const ProgressiveMesh plan = PlanProgressiveMesh(input);
    KynCoreSubmesh submesh;
    submesh.coreMaterialThreadId = input.coreMaterialThreadId;
    const std::size_t n = plan.inputVertexIds.size();
    submesh.vertices.resize(n);
    submesh.textureCoordinates.assign(input.textureCoordinates.size(), TextureCoordinates(n));
    for (std::size_t v = 0; v < n; ++v) {
        // Only influences and texture coordinates are looked up by input id; the plan's collapse
        // ids and faces are already in output numbering and must not be mapped again.
        const int32_t from = plan.inputVertexIds[v];
        Vertex& vertex = submesh.vertices[v];
        vertex.influences = input.influences[from];
        vertex.collapseId = plan.collapseIds[v];
        vertex.faceCollapseCount = plan.faceCollapseCounts[v];
        for (std::size_t s = 0; s < input.textureCoordinates.size(); ++s)
            submesh.textureCoordinates[s][v] = input.textureCoordinates[s][from];
    }
    submesh.faces = plan.faces;
    submesh.lodCount = plan.lodCount;
    return submesh;
}
