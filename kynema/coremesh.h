// SPDX-License-Identifier: MIT
// Core mesh: a character's skin as a list of submeshes, each drawn with one
// material.
//
// Mesh file (magic "KMF", version 600), after the 8-byte header:
//
//   submeshCount                int32
//   submeshes                   submeshCount submesh records
//
// One submesh record (20 bytes, then its vertices, then its faces):
//
//   coreMaterialThreadId        int32
//   vertexCount                 int32
//   faceCount                   int32
//   lodCount                    int32
//   textureCoordinateSetCount   int32, S
//   vertices                    vertexCount vertex records
//   faces                       faceCount x 12 bytes: three int32 vertex ids
//
// One vertex record (12 + 8 S + 32 n bytes):
//
//   collapseId                  int32
//   faceCollapseCount           int32
//   texture coordinates         S pairs (u, v float32): set 0 first
//   influenceCount              int32, n
//   influences                  n x 32 bytes, the Influence layout below
//
// Ids (bones, vertices, collapse ids) and counts against each other are stored
// as read; users index through them only after checking the range.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kynema/math.h"
#include "kynema/prepared.h"

class KynStream;

// One bone's share in a vertex; 32 bytes, the file's layout.
struct Influence {
    int32_t boneId = 0;
    float weight = 0.0f;
    KynVector position;  // vertex position in the bone's frame
    KynVector normal;    // vertex normal in the bone's frame
};

// Where the influence lists live. A submesh's Read places its vertices'
// lists one after the other in blocks (KynInfluenceBlocks, coremesh.cpp),
// so that reading allocates per block, never per vertex; every other list,
// and whatever a list allocates once the read is over, is on the heap as
// with std::allocator.
//
// The blocks live as long as anything refers to them. The lists still in
// the vertex array they were read into borrow the array's reference (its
// KynVertexAllocator holds one), so that reading and freeing a mesh count
// nothing per vertex; a list moved out of that array takes a reference of
// its own, so a vertex may outlive the submesh it was read into. Copies are
// on the heap.
class KynInfluenceBlocks;

class KynInfluenceAllocator {
  public:
    using value_type = Influence;
    // Moved and swapped lists take their allocator along; a list assigned to
    // keeps its own.
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;
    template <typename U>
    struct rebind {
        static_assert(std::is_same_v<U, Influence>);
        using other = KynInfluenceAllocator;
    };

    KynInfluenceAllocator() noexcept = default;
    // A copy or a move holds a reference of its own (the reader's copies
    // borrow); the moved-from allocator is left as it was.
    KynInfluenceAllocator(const KynInfluenceAllocator& other) noexcept;
    KynInfluenceAllocator& operator=(const KynInfluenceAllocator& other) noexcept {
        KynInfluenceAllocator copy(other);
        std::swap(blocks_, copy.blocks_);
        std::swap(hold_, copy.hold_);
        return *this;
    }
    ~KynInfluenceAllocator() {
        if (blocks_ != nullptr && hold_ != Hold::kBorrowed) Leave(blocks_);
    }

    Influence* allocate(size_t count);
    void deallocate(Influence* p, size_t count) noexcept;
    KynInfluenceAllocator select_on_container_copy_construction() const noexcept { return {}; }

    friend bool operator==(const KynInfluenceAllocator& a, const KynInfluenceAllocator& b) {
        return a.blocks_ == b.blocks_;
    }

  private:
    friend class KynInfluenceBlocks;
    // kCounted holds a reference (none without blocks); kBorrowed is a list
    // in the vertex array it was read into; kReader is the reader's own
    // (counted), whose copies borrow.
    enum class Hold : uint8_t { kCounted, kBorrowed, kReader };

    KynInfluenceAllocator(KynInfluenceBlocks* blocks, Hold hold) noexcept;
    static void Leave(KynInfluenceBlocks* blocks) noexcept;

    KynInfluenceBlocks* blocks_ = nullptr;
    Hold hold_ = Hold::kCounted;
};

using Influences = std::vector<Influence, KynInfluenceAllocator>;

struct Vertex {
    Influences influences;
    int32_t collapseId = 0;         // vertex that takes this one's place when removed
    int32_t faceCollapseCount = 0;  // faces that go with it
};

// The allocator of a submesh's vertex array: the heap, and for an array
// that a Read filled, the reference to the blocks that its lists borrow.
class KynVertexAllocator {
  public:
    using value_type = Vertex;
    // The reference goes where the array goes.
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    // Equal for the same blocks, so that an array moved into another
    // allocator moves its vertices one by one (their lists then count).
    using is_always_equal = std::false_type;
    template <typename U>
    struct rebind {
        static_assert(std::is_same_v<U, Vertex>);
        using other = KynVertexAllocator;
    };

    KynVertexAllocator() noexcept = default;
    KynVertexAllocator(const KynVertexAllocator& other) noexcept;
    KynVertexAllocator& operator=(const KynVertexAllocator& other) noexcept {
        KynVertexAllocator copy(other);
        std::swap(blocks_, copy.blocks_);
        return *this;
    }
    ~KynVertexAllocator();

    Vertex* allocate(size_t count) { return std::allocator<Vertex>().allocate(count); }
    void deallocate(Vertex* p, size_t count) noexcept {
        std::allocator<Vertex>().deallocate(p, count);
    }
    KynVertexAllocator select_on_container_copy_construction() const noexcept { return {}; }

    friend bool operator==(const KynVertexAllocator& a, const KynVertexAllocator& b) {
        return a.blocks_ == b.blocks_;
    }

  private:
    friend class KynInfluenceBlocks;
    explicit KynVertexAllocator(KynInfluenceBlocks* blocks) noexcept;

    KynInfluenceBlocks* blocks_ = nullptr;
};

using Vertexes = std::vector<Vertex, KynVertexAllocator>;

// 8 bytes, u then v.
struct TextureCoordinate {
    float u = 0.0f;
    float v = 0.0f;
};

using TextureCoordinates = std::vector<TextureCoordinate>;
using vectorTextureCoordinates = std::vector<TextureCoordinates>;

// One triangle: three vertex ids, 12 bytes, so that a Faces array goes to
// OpenGL as it is.
struct Face {
    int32_t vertexId[3] = {0, 0, 0};
};

using Faces = std::vector<Face>;

// The influences of a core submesh laid out for skinning (private to the
// library).
struct KynSkinInfluences;

class KynCoreSubmesh {
  public:
    KynCoreSubmesh() = default;
    explicit KynCoreSubmesh(KynStream& stream) { Read(stream); }

    // Reads one submesh record, which leaves the submesh unprepared. On an
    // exception nothing changes.
    void Read(KynStream& stream);
    // Lays out the influences for skinning on a skeleton of boneCount bones,
    // from the vertices as they are now (the core model does when the mesh
    // is loaded into or added to it). Mesh instances made afterwards for
    // that bone count share the layout (prepared.h).
    void Prepare(int boneCount);

    int32_t GetVertexCount() const { return static_cast<int32_t>(vertices.size()); }
    int32_t GetFaceCount() const { return static_cast<int32_t>(faces.size()); }

    int32_t coreMaterialThreadId = 0;
    Vertexes vertices;                            // index = vertex id
    vectorTextureCoordinates textureCoordinates;  // per set, one pair per vertex
    Faces faces;
    int32_t lodCount = 0;  // vertices, counted from the end, that the level of detail may remove
    // Run-time data of the mesh instances, not part of the file.
    KynPrepared<KynSkinInfluences> skinLayout;
};

using KynCoreSubmeshes = std::vector<KynCoreSubmesh>;

class KynCoreMesh {
  public:
    // An empty name gives an empty mesh; any other name loads that file.
    explicit KynCoreMesh(const std::string& filename = "");

    // A bad header is recorded in KynError and leaves the mesh empty; a
    // missing or damaged file throws.
    void Load(const std::string& filename);
    void LoadFromMemory(const std::string& name, std::span<const uint8_t> bytes);
    // Reads everything after the header. On an exception nothing changes.
    void Read(KynStream& stream);
    // KynCoreSubmesh::Prepare of every submesh.
    void Prepare(int boneCount);

    KynCoreSubmeshes coreSubmeshes;  // index = submesh id
};
