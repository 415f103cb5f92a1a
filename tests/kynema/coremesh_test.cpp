/*
 * Checks that a mesh file's submesh records are read field by field, and that the influence lists
 * made by a read can be moved, copied, grown and freed independently of their mesh. AppendSubmesh
 * writes records whose values follow from the vertex index, so a test can tell which vertex a list
 * came from after it has been moved about. The first tests compare record sizes and contents; the
 * last one takes the lists through changes of owner and checks them after the mesh they came from
 * is gone or has been read anew.
 */
#include "kynema/coremesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "fixtures.h"
#include "kynema/modelfile.h"

namespace {

using kyntest::FileBytes;

// Appends one submesh record: `vertices` vertices, each with `influences`
// influences on bone 7 and S coordinate sets, then faces (0, 1, 2).
void AppendSubmesh(FileBytes& file, int32_t thread, int32_t vertices, int32_t faces, int32_t sets,
                   int32_t influences) {
    // The head of a record is five integers, 20 bytes: material thread, vertices, faces, the level
    // of detail count (2 here) and coordinate sets.
    file.Int32(thread).Int32(vertices).Int32(faces).Int32(2).Int32(sets);
    for (int32_t i = 0; i < vertices; ++i) {
        // Vertex 0 gets the collapse id -1 and the others the vertex before them, so the ids rise
        // with the index; the sorting test relies on that.
        file.Int32(i - 1).Int32(i);  // collapse id, face collapse count
        // The u value names both set and vertex: set 1 of vertex 2 gives 10 * 1 + 2 = 12.
        for (int32_t s = 0; s < sets; ++s) file.Float(float(10 * s + i)).Float(0.5f);
        file.Int32(influences);
        // The weights share out 1 evenly. With no influences the body does not run, so there is no
        // division by zero. Each influence takes 32 bytes: bone id, weight, position and normal.
        for (int32_t n = 0; n < influences; ++n) {
            file.Int32(7)
                .Float(1.0f / float(influences))
                .Floats({float(i), 1, 2})
                .Floats({0, 0, 1});
        }
    }
    for (int32_t f = 0; f < faces; ++f) file.Int32(0).Int32(1).Int32(2);
}

TEST(CoreMeshTest, SubmeshRecordOf212Bytes) {
    FileBytes file;
    file.Header(MeshFileMagic).Int32(2);
    const size_t start = file.bytes.size();
    AppendSubmesh(file, 3, 3, 1, 2, 1);
    // 20 for the head, 3 vertices of 12 + 2 * 8 + 32 = 60 bytes each, and 12 for the face: 20 +
    // 180 + 12 = 212.
    EXPECT_EQ(file.bytes.size() - start, 212u);
    AppendSubmesh(file, 9, 0, 0, 0, 0);

    KynCoreMesh mesh;
    mesh.LoadFromMemory("body.kmf", file.bytes);
    ASSERT_EQ(mesh.coreSubmeshes.size(), 2u);
    const KynCoreSubmesh& first = mesh.coreSubmeshes[0];
    EXPECT_EQ(first.coreMaterialThreadId, 3);
    EXPECT_EQ(first.GetVertexCount(), 3);
    EXPECT_EQ(first.GetFaceCount(), 1);
    EXPECT_EQ(first.lodCount, 2);
    ASSERT_EQ(first.textureCoordinates.size(), 2u);
    EXPECT_EQ(first.textureCoordinates[1][2].u, 12.0f);
    EXPECT_EQ(first.textureCoordinates[0][1].v, 0.5f);
    EXPECT_EQ(first.vertices[2].collapseId, 1);
    EXPECT_EQ(first.vertices[2].faceCollapseCount, 2);
    ASSERT_EQ(first.vertices[2].influences.size(), 1u);
    const Influence& influence = first.vertices[2].influences[0];
    EXPECT_EQ(influence.boneId, 7);
    EXPECT_EQ(influence.weight, 1.0f);
    EXPECT_EQ(influence.position.x, 2.0f);
    EXPECT_EQ(influence.normal.z, 1.0f);
    EXPECT_EQ(first.faces[0].vertexId[2], 2);
    // The second record starts right after the 212 bytes.
    EXPECT_EQ(mesh.coreSubmeshes[1].coreMaterialThreadId, 9);
    EXPECT_EQ(mesh.coreSubmeshes[1].GetVertexCount(), 0);
}

TEST(CoreMeshTest, RecordShapes) {
    struct Case {
        const char* what;
        int32_t vertices, faces, sets, influences;
        size_t recordBytes;
    };
    // A vertex takes 12 bytes for its two collapse values and its influence count, plus 8 per
    // coordinate set and 32 per influence; a face takes 12. Four influences and two sets make 12 +
    // 16 + 128 = 156 per vertex.
    const Case cases[] = {
        {"no coordinate sets", 2, 0, 0, 1, 20 + 2 * (12 + 32)},
        {"vertices without influences", 3, 1, 1, 0, 20 + 3 * (12 + 8) + 12},
        {"four influences, two sets", 4, 2, 2, 4, 20 + 4 * (12 + 16 + 128) + 24},
        {"no vertices, two empty sets", 0, 0, 2, 0, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileBytes file;
        file.Header(MeshFileMagic).Int32(1);
        AppendSubmesh(file, 0, c.vertices, c.faces, c.sets, c.influences);
        // The 12 bytes before the record are the file header and the number of submeshes.
        EXPECT_EQ(file.bytes.size(), 12 + c.recordBytes);
        KynCoreMesh mesh;
        mesh.LoadFromMemory("shape.kmf", file.bytes);
        ASSERT_EQ(mesh.coreSubmeshes.size(), 1u);
        const KynCoreSubmesh& submesh = mesh.coreSubmeshes[0];
        EXPECT_EQ(submesh.GetVertexCount(), c.vertices);
        EXPECT_EQ(submesh.GetFaceCount(), c.faces);
        ASSERT_EQ(submesh.textureCoordinates.size(), size_t(c.sets));
        // Each set has one entry per vertex, so with no vertices the sets still exist but are
        // empty.
        for (const TextureCoordinates& set : submesh.textureCoordinates) {
            EXPECT_EQ(set.size(), size_t(c.vertices));
        }
        for (const Vertex& vertex : submesh.vertices) {
            EXPECT_EQ(vertex.influences.size(), size_t(c.influences));
        }
    }
}

TEST(CoreMeshTest, NoSubmeshes) {
    KynCoreMesh mesh;
    mesh.LoadFromMemory("empty.kmf", FileBytes().Header(MeshFileMagic).Int32(0).bytes);
    EXPECT_TRUE(mesh.coreSubmeshes.empty());
}

// Ids and counts are kept as the file gives them, however wrong.
TEST(CoreMeshTest, IdsAreStoredAsRead) {
    FileBytes file;
    file.Header(MeshFileMagic).Int32(1);
    // One vertex, one face and no coordinate sets. The collapse id 42 and the face's vertex ids
    // point outside that single vertex, so code that uses them as indices has to check them first.
    file.Int32(-5).Int32(1).Int32(1).Int32(99).Int32(0);
    file.Int32(42).Int32(1000).Int32(1);
    file.Int32(-1).Float(0.0f).Floats({0, 0, 0}).Floats({0, 0, 0});
    file.Int32(3).Int32(-4).Int32(123456);
    KynCoreMesh mesh;
    mesh.LoadFromMemory("odd.kmf", file.bytes);
    // Uses at, which throws if nothing was read, where an index would read past the end.
    const KynCoreSubmesh& submesh = mesh.coreSubmeshes.at(0);
    EXPECT_EQ(submesh.coreMaterialThreadId, -5);
    EXPECT_EQ(submesh.lodCount, 99);
    EXPECT_EQ(submesh.vertices[0].collapseId, 42);
    EXPECT_EQ(submesh.vertices[0].faceCollapseCount, 1000);
    EXPECT_EQ(submesh.vertices[0].influences[0].boneId, -1);
    EXPECT_EQ(submesh.faces[0].vertexId[1], -4);
}

// The lists a read places in shared blocks stay valid wherever they go and
// however long they outlive the mesh (the sanitized build sees a list that
// was freed under it, and blocks left behind as a leak).
TEST(CoreMeshTest, ReadListsLiveAsLongAsTheirVertices) {
    // Four vertices with two influences each. The file bytes are freed on return, so the lists
    // cannot depend on them.
    const auto read = [] {
        FileBytes file;
        file.Header(MeshFileMagic).Int32(1);
        AppendSubmesh(file, 0, 4, 1, 1, 2);
        auto mesh = std::make_unique<KynCoreMesh>();
        mesh->LoadFromMemory("lists.kmf", file.bytes);
        return mesh;
    };
    // Vertex i's two influences, as AppendSubmesh writes them.
    const auto expectVertex = [](const Influences& list, int i) {
        ASSERT_EQ(list.size(), 2u);
        for (const Influence& influence : list) {
            EXPECT_EQ(influence.boneId, 7);
            EXPECT_EQ(influence.weight, 0.5f);
            EXPECT_EQ(influence.position.x, float(i));
        }
    };
    {
        SCOPED_TRACE("a vertex and the vertex array moved out");
        auto mesh = read();
        // Vertex 1 is taken out before the array is moved, so its place in the array is left
        // without a meaningful list; only vertex 3 is checked there.
        Vertex vertex = std::move(mesh->coreSubmeshes[0].vertices[1]);
        Vertexes vertices = std::move(mesh->coreSubmeshes[0].vertices);
        mesh.reset();
        expectVertex(vertex.influences, 1);
        expectVertex(vertices[3].influences, 3);
    }
    {
        SCOPED_TRACE("a submesh copied, then its lists grown");
        auto mesh = read();
        KynCoreSubmesh copy = mesh->coreSubmeshes[0];
        mesh.reset();
        expectVertex(copy.vertices[2].influences, 2);
        // The element pushed lies in the list that grows, so it must be copied before the old
        // storage is given up.
        copy.vertices[2].influences.push_back(copy.vertices[2].influences[0]);
        EXPECT_EQ(copy.vertices[2].influences.size(), 3u);
    }
    {
        SCOPED_TRACE("a read list grown past its place, the vertex array grown");
        auto mesh = read();
        Vertexes& vertices = mesh->coreSubmeshes[0].vertices;
        Influence extra;
        extra.boneId = 9;
        vertices[0].influences.push_back(extra);
        // Growing the array moves all vertices to new storage, after one list has already left the
        // place where the read put it. Its neighbour's list must be untouched by both steps.
        vertices.resize(100);
        ASSERT_EQ(vertices[0].influences.size(), 3u);
        EXPECT_EQ(vertices[0].influences[2].boneId, 9);
        vertices[0].influences.pop_back();
        expectVertex(vertices[0].influences, 0);
        expectVertex(vertices[1].influences, 1);
    }
    {
        SCOPED_TRACE("lists swapped and moved between two reads, each then freed");
        auto a = read(), b = read();
        Vertexes& av = a->coreSubmeshes[0].vertices;
        Vertexes& bv = b->coreSubmeshes[0].vertices;
        // After these three lines b holds vertex 0's list from a at index 1 and vertex 3's at
        // index 2, while a holds a list of b's and a copy of another. Each mesh then frees lists
        // that came from the other's read.
        std::swap(av[0].influences, bv[1].influences);
        bv[2] = std::move(av[3]);
        av[1].influences = bv[3].influences;
        a.reset();
        expectVertex(bv[1].influences, 0);
        expectVertex(bv[2].influences, 3);
        Vertexes kept = std::move(bv);
        b.reset();
        expectVertex(kept[0].influences, 0);
        // This list was read into a, swapped into b and moved on into kept, and both meshes are
        // gone by now.
        expectVertex(kept[1].influences, 0);
    }
    {
        SCOPED_TRACE("the vertices of a read sorted, another read over them");
        auto mesh = read();
        Vertexes& vertices = mesh->coreSubmeshes[0].vertices;
        // Descending collapse ids reverse the order: vertex 3 comes first and vertex 0 last.
        std::sort(vertices.begin(), vertices.end(),
                  [](const Vertex& x, const Vertex& y) { return x.collapseId > y.collapseId; });
        expectVertex(vertices[0].influences, 3);
        // A copy, not a reference: the read below replaces the mesh's submeshes, so references
        // into the old vertices must not be used after it.
        const Vertex last = vertices[3];
        FileBytes file;
        file.Header(MeshFileMagic).Int32(1);
        AppendSubmesh(file, 0, 2, 0, 0, 2);
        mesh->LoadFromMemory("again.kmf", file.bytes);
        expectVertex(mesh->coreSubmeshes[0].vertices[1].influences, 1);
        expectVertex(last.influences, 0);
    }
}

}  // namespace
