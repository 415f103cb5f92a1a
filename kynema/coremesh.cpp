#include "kynema/coremesh.h"

#include <string>
#include <type_traits>
#include <utility>

#include "kynema/modelfile.h"

// Influences, texture coordinates and faces are copied from the file as
// blocks: their layouts are the file's.
static_assert(sizeof(Influence) == 32 && std::is_trivially_copyable_v<Influence>);
static_assert(sizeof(TextureCoordinate) == 8 && std::is_trivially_copyable_v<TextureCoordinate>);
static_assert(sizeof(Face) == 12 && std::is_trivially_copyable_v<Face>);

namespace {

constexpr size_t kSubmeshHeaderBytes = 5 * 4;

// Reads one vertex record into vertices[i] and its pairs into each set.
void ReadVertex(KynStream& stream, size_t i, Vertex& vertex,
                vectorTextureCoordinates& textureCoordinates) {
    vertex.collapseId = stream.ReadInt32("collapse id");
    vertex.faceCollapseCount = stream.ReadInt32("face collapse count");
    for (TextureCoordinates& set : textureCoordinates) {
        stream.Read(&set[i], sizeof(TextureCoordinate), "texture coordinate");
    }
    const int32_t influenceCount = stream.ReadCount("influence count", sizeof(Influence));
    vertex.influences.resize(static_cast<size_t>(influenceCount));
    stream.Read(vertex.influences.data(), vertex.influences.size() * sizeof(Influence),
                "influences");
}

}  // namespace

void KynCoreSubmesh::Read(KynStream& stream) {
    const int32_t threadId = stream.ReadInt32("material thread id");
    const uint64_t countsAt = stream.GetPosition();
    const int32_t vertexCount = stream.ReadCount("vertex count", 0);
    const int32_t faceCount = stream.ReadCount("face count", 0);
    const int32_t fileLodCount = stream.ReadInt32("lod count");
    const int32_t setCount = stream.ReadCount("texture-coordinate set count", 0);

    // The counts against the bytes left, before anything is allocated: each
    // vertex takes at least 12 + 8 S bytes, each face 12.
    const uint64_t left = stream.GetRemaining();
    const uint64_t vertices64 = static_cast<uint64_t>(vertexCount);
    const uint64_t sets64 = static_cast<uint64_t>(setCount);
    const uint64_t faces64 = static_cast<uint64_t>(faceCount);
    bool fits;
    uint64_t vertexBytes = 0;
    if (vertexCount == 0) {
        stream.AllowEmptyLists(sets64, "texture-coordinate set count", countsAt + 12);
        fits = true;
    } else {
        fits = sets64 <= left / 8;
        if (fits) {
            const uint64_t perVertex = 12 + 8 * sets64;
            fits = vertices64 <= left / perVertex;
            vertexBytes = vertices64 * perVertex;
        }
    }
    fits = fits && faces64 <= (left - vertexBytes) / 12;
    if (!fits) {
        stream.Fail(stream.GetSize(), "ends at byte " + std::to_string(stream.GetSize()), "counts",
                    std::to_string(vertexCount) + " vertices with " + std::to_string(setCount) +
                        " texture-coordinate sets and " + std::to_string(faceCount) +
                        " faces at byte " + std::to_string(countsAt) + " need more than the " +
                        std::to_string(left) + " bytes left");
    }

    Vertexes fileVertices(vertices64);
    vectorTextureCoordinates sets(sets64, TextureCoordinates(vertices64));
    for (size_t i = 0; i < fileVertices.size(); ++i) {
        try {
            ReadVertex(stream, i, fileVertices[i], sets);
        } catch (KynReadError& error) {
            error.AddRecord("vertex", i);
            throw;
        }
    }
    Faces fileFaces(faces64);
    stream.Read(fileFaces.data(), fileFaces.size() * sizeof(Face), "faces");

    coreMaterialThreadId = threadId;
    vertices = std::move(fileVertices);
    textureCoordinates = std::move(sets);
    faces = std::move(fileFaces);
    lodCount = fileLodCount;
    skinLayout.Reset();
}

KynCoreMesh::KynCoreMesh(const std::string& filename) {
    if (!filename.empty()) Load(filename);
}

void KynCoreMesh::Load(const std::string& filename) {
    if (auto stream = OpenModelFile(filename, MeshFileMagic)) Read(*stream);
}

void KynCoreMesh::LoadFromMemory(const std::string& name, std::span<const uint8_t> bytes) {
    if (auto stream = OpenModelBuffer(name, bytes, MeshFileMagic)) Read(*stream);
}

void KynCoreMesh::Read(KynStream& stream) {
    const int32_t submeshCount = stream.ReadCount("submesh count", kSubmeshHeaderBytes);
    KynCoreSubmeshes submeshes(static_cast<size_t>(submeshCount));
    for (size_t i = 0; i < submeshes.size(); ++i) {
        try {
            submeshes[i].Read(stream);
        } catch (KynReadError& error) {
            error.AddRecord("submesh", i);
            throw;
        }
    }
    coreSubmeshes = std::move(submeshes);
}
