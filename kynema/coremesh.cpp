#include "kynema/coremesh.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "kynema/modelfile.h"

// Influences, texture coordinates and faces are copied from the file's
// bytes: their layouts are the file's.
static_assert(sizeof(Influence) == 32 && std::is_trivially_copyable_v<Influence>);
static_assert(sizeof(TextureCoordinate) == 8 && std::is_trivially_copyable_v<TextureCoordinate>);
static_assert(sizeof(Face) == 12 && std::is_trivially_copyable_v<Face>);

// One submesh read's influence lists, in file order, in chunks taken one
// after the other; freed with the last reference.
class KynInfluenceBlocks {
  public:
    // New blocks, referred to by nothing yet.
    static KynInfluenceBlocks* New() { return new KynInfluenceBlocks; }
    // The reader's allocator, whose copies are the lists it places (made
    // in place: a copy of it would borrow), and the vertex array's.
    static KynInfluenceAllocator Reader(KynInfluenceBlocks* blocks) {
        return KynInfluenceAllocator(blocks, KynInfluenceAllocator::Hold::kReader);
    }
    static KynVertexAllocator Array(KynInfluenceBlocks* blocks) {
        return KynVertexAllocator(blocks);
    }
    static KynInfluenceBlocks& Of(const KynInfluenceAllocator& allocator) {
        return *allocator.blocks_;
    }

    KynInfluenceBlocks(const KynInfluenceBlocks&) = delete;
    KynInfluenceBlocks& operator=(const KynInfluenceBlocks&) = delete;
    ~KynInfluenceBlocks() {
        for (std::span<Influence> chunk : chunks_)
            std::allocator<Influence>().deallocate(chunk.data(), chunk.size());
    }

    size_t Room() const { return static_cast<size_t>(end_ - next_); }
    // Starts a chunk of `size` influences (the rest of the current one is
    // left unused).
    void AddChunk(size_t size) {
        chunks_.reserve(chunks_.size() + 1);
        next_ = std::allocator<Influence>().allocate(size);
        end_ = next_ + size;
        chunks_.emplace_back(next_, size);
    }
    // `count` influences of the current chunk; nullptr once the read is
    // over, or when the chunk cannot hold them.
    Influence* Take(size_t count) {
        if (!open_ || count > Room()) return nullptr;
        return std::exchange(next_, next_ + count);
    }
    bool Holds(const Influence* p) const {
        // The newest chunks hold the most lists.
        for (auto chunk = chunks_.rbegin(); chunk != chunks_.rend(); ++chunk) {
            if (std::less_equal<>()(chunk->data(), p) &&
                std::less<>()(p, chunk->data() + chunk->size()))
                return true;
        }
        return false;
    }
    // From here on every list allocates on the heap, so that the lists of
    // one mesh may grow on several threads.
    void Close() { open_ = false; }

    void Enter() { users_.fetch_add(1, std::memory_order_relaxed); }
    bool Leave() { return users_.fetch_sub(1, std::memory_order_acq_rel) == 1; }

  private:
    KynInfluenceBlocks() = default;

    std::atomic<size_t> users_{0};
    bool open_ = true;
    std::vector<std::span<Influence>> chunks_;
    Influence* next_ = nullptr;
    Influence* end_ = nullptr;
};

KynInfluenceAllocator::KynInfluenceAllocator(KynInfluenceBlocks* blocks, Hold hold) noexcept
    : blocks_(blocks), hold_(hold) {
    if (hold_ != Hold::kBorrowed) blocks_->Enter();
}

KynInfluenceAllocator::KynInfluenceAllocator(const KynInfluenceAllocator& other) noexcept
    : blocks_(other.blocks_),
      hold_(other.hold_ == Hold::kReader ? Hold::kBorrowed : Hold::kCounted) {
    if (blocks_ != nullptr && hold_ == Hold::kCounted) blocks_->Enter();
}

void KynInfluenceAllocator::Leave(KynInfluenceBlocks* blocks) noexcept {
    if (blocks->Leave()) delete blocks;
}

Influence* KynInfluenceAllocator::allocate(size_t count) {
    if (blocks_ != nullptr) {
        if (Influence* p = blocks_->Take(count)) return p;
    }
    return std::allocator<Influence>().allocate(count);
}

void KynInfluenceAllocator::deallocate(Influence* p, size_t count) noexcept {
    if (blocks_ != nullptr && blocks_->Holds(p)) return;
    std::allocator<Influence>().deallocate(p, count);
}

KynVertexAllocator::KynVertexAllocator(KynInfluenceBlocks* blocks) noexcept : blocks_(blocks) {
    blocks_->Enter();
}

KynVertexAllocator::KynVertexAllocator(const KynVertexAllocator& other) noexcept
    : blocks_(other.blocks_) {
    if (blocks_ != nullptr) blocks_->Enter();
}

KynVertexAllocator::~KynVertexAllocator() {
    if (blocks_ != nullptr && blocks_->Leave()) delete blocks_;
}

namespace {

// The five int32 fields that open a submesh record, the least an empty submesh takes.
constexpr size_t kSubmeshHeaderBytes = 5 * 4;

// The reader's side of a submesh's influence blocks.
class InfluencePlacer {
  public:
    explicit InfluencePlacer(size_t vertexCount)
        : InfluencePlacer(KynInfluenceBlocks::New(), vertexCount) {}

    // The vertex array, whose reference the lists placed in it borrow.
    const KynVertexAllocator& Array() const { return array_; }

    // Gives `list`, an empty list in the array, room for the `count`
    // influences of vertex i in the blocks. A new chunk holds what the
    // vertices left would need if they were like those read so far, and
    // never more than the bytes left can hold.
    void Place(KynStream& stream, size_t i, size_t count, Influences& list) {
        KynInfluenceBlocks& blocks = KynInfluenceBlocks::Of(reader_);
        if (blocks.Room() < count) {
            const double estimate =
                double(placed_ + count) * double(vertexCount_ - i) / double(i + 1);
            const double bound = double(stream.GetRemaining() / sizeof(Influence));
            blocks.AddChunk(std::max(count, static_cast<size_t>(std::min(estimate, bound))));
        }
        placed_ += count;
        // A list made from the reader's allocator borrows; replacing the
        // empty list in place (rather than assigning to it) keeps it so.
        std::destroy_at(&list);
        std::construct_at(&list, reader_);
        list.reserve(count);
    }
    void Close() { KynInfluenceBlocks::Of(reader_).Close(); }

  private:
    InfluencePlacer(KynInfluenceBlocks* blocks, size_t vertexCount)
        : reader_(KynInfluenceBlocks::Reader(blocks)),
          array_(KynInfluenceBlocks::Array(blocks)),
          vertexCount_(vertexCount) {}

    KynInfluenceAllocator reader_;
    KynVertexAllocator array_;
    size_t vertexCount_;
    size_t placed_ = 0;
};

// Influences in the file's layout, as an iterator for a list's assign().
class FileInfluences {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Influence;
    using difference_type = std::ptrdiff_t;
    using pointer = const Influence*;
    using reference = Influence;

    FileInfluences() = default;
    explicit FileInfluences(const uint8_t* at) : at_(at) {}

    Influence operator*() const {
        Influence influence;
        std::memcpy(&influence, at_, sizeof influence);
        return influence;
    }
    FileInfluences& operator++() {
        at_ += sizeof(Influence);
        return *this;
    }
    FileInfluences operator++(int) {
        FileInfluences before = *this;
        ++*this;
        return before;
    }
    bool operator==(const FileInfluences&) const = default;

  private:
    const uint8_t* at_ = nullptr;
};

// Reads one vertex record into a new vertex of `vertices` (vertex id i) and
// its pairs onto each set. The fields are taken in place where the stream
// has them at hand, and read one by one otherwise (the same reads, so the
// same errors).
void ReadVertex(KynStream& stream, size_t i, Vertexes& vertices,
                vectorTextureCoordinates& textureCoordinates, InfluencePlacer& placer) {
    Vertex& vertex = vertices.emplace_back();
    if (const uint8_t* head = stream.ReadInPlace(8 + 8 * textureCoordinates.size())) {
        std::memcpy(&vertex.collapseId, head, 4);
        std::memcpy(&vertex.faceCollapseCount, head + 4, 4);
        for (TextureCoordinates& set : textureCoordinates) {
            head += 8;
            TextureCoordinate& pair = set.emplace_back();
            std::memcpy(&pair, head, sizeof pair);
        }
    } else {
        vertex.collapseId = stream.ReadInt32("collapse id");
        vertex.faceCollapseCount = stream.ReadInt32("face collapse count");
        for (TextureCoordinates& set : textureCoordinates) {
            stream.Read(&set.emplace_back(), sizeof(TextureCoordinate), "texture coordinate");
        }
    }
    const int32_t influenceCount = stream.ReadCount("influence count", sizeof(Influence));
    if (influenceCount == 0) return;
    const size_t count = static_cast<size_t>(influenceCount);
    Influences& list = vertex.influences;
    placer.Place(stream, i, count, list);
    if (const uint8_t* bytes = stream.ReadInPlace(count * sizeof(Influence))) {
        list.assign(FileInfluences(bytes), FileInfluences(bytes + count * sizeof(Influence)));
    } else {
        list.resize(count);
        stream.Read(list.data(), count * sizeof(Influence), "influences");
    }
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

    vectorTextureCoordinates sets(sets64);
    for (TextureCoordinates& set : sets) set.reserve(vertices64);
    InfluencePlacer placer(vertices64);
    Vertexes fileVertices(placer.Array());
    fileVertices.reserve(vertices64);
    for (size_t i = 0; i < vertices64; ++i) {
        try {
            ReadVertex(stream, i, fileVertices, sets, placer);
        } catch (KynReadError& error) {
            error.AddRecord("vertex", i);
            throw;
        }
    }
    placer.Close();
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
    // Submeshes are read into new objects, so their skin layouts start out empty.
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
