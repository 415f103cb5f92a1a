#include "kynema/modelfile.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>

#include "kynema/error.h"

// Fields are copied from the file's bytes as they are: the host must store
// integers and floats little-endian, as the files do.
static_assert(std::endian::native == std::endian::little,
              "model files are read on little-endian hosts only");

KynReadError::KynReadError(std::string filename, uint64_t offset, std::string problem,
                           std::string field, std::string detail)
    : KynFileError(problem),
      filename_(std::move(filename)),
      offset_(offset),
      problem_(std::move(problem)),
      detail_(std::move(detail)) {
    if (!field.empty()) records_.push_back(std::move(field));
    Compose();
}

void KynReadError::AddRecord(const std::string& record) {
    records_.insert(records_.begin(), record);
    Compose();
}

void KynReadError::AddRecord(const char* kind, size_t index) {
    AddRecord(std::string(kind) + " " + std::to_string(index));
}

void KynReadError::Compose() {
    message_ = filename_ + ": " + problem_;
    for (size_t i = 0; i < records_.size(); ++i) message_ += (i == 0 ? " in " : ", ") + records_[i];
    if (!detail_.empty()) message_ += " (" + detail_ + ")";
}

namespace {

// The file window: large enough that refills are rare, small enough to stay
// in the caches.
constexpr size_t kWindowBytes = size_t{1} << 18;

}  // namespace

KynStream::KynStream(std::string name, std::vector<uint8_t> bytes)
    : name_(std::move(name)),
      owned_(std::move(bytes)),
      window_(owned_),
      size_(owned_.size()),
      emptyListAllowance_(size_) {}

KynStream::KynStream(std::string name, std::span<const uint8_t> bytes)
    : name_(std::move(name)), window_(bytes), size_(bytes.size()), emptyListAllowance_(size_) {}

KynStream::KynStream(std::string name, std::FILE* file, uint64_t size)
    : name_(std::move(name)), size_(size), file_(file), emptyListAllowance_(size) {}

KynStream::~KynStream() {
    if (file_ != nullptr) std::fclose(file_);
}

void KynStream::ReadBeyondWindow(uint8_t* buffer, size_t count, const char* field) {
    if (count > GetRemaining()) FailEnd(size_, count, field);
    // Only a file stream gets here with the bytes inside its size. What is at
    // hand is taken first, so that the position stays inside (or at the end
    // of) the window whatever happens below.
    const size_t atHand = static_cast<size_t>(windowStart_ + window_.size() - position_);
    if (atHand != 0) std::memcpy(buffer, window_.data() + (position_ - windowStart_), atHand);
    const uint64_t start = position_;
    position_ += atHand;
    windowStart_ = position_;
    window_ = {};
    const size_t rest = count - atHand;
    if (rest >= kWindowBytes) {
        // A large block is read in place; the window then starts after it, empty.
        const size_t got = std::fread(buffer + atHand, 1, rest, file_);
        position_ += got;
        windowStart_ = position_;
        if (got < rest) FailIfUnreadable();
        // The file is shorter than it was when opened.
        if (got < rest) FailEnd(position_, static_cast<size_t>(start + count - position_), field);
    } else {
        // Small files get a window of their own size.
        owned_.resize(static_cast<size_t>(std::min<uint64_t>(kWindowBytes, size_)));
        const uint64_t wanted = std::min<uint64_t>(kWindowBytes, size_ - position_);
        const size_t got = std::fread(owned_.data(), 1, static_cast<size_t>(wanted), file_);
        window_ = std::span<const uint8_t>(owned_.data(), got);
        if (got < rest) FailIfUnreadable();
        if (got < rest) FailEnd(position_ + got, rest, field);
        std::memcpy(buffer + atHand, window_.data(), rest);
        position_ += rest;
    }
}

std::string KynStream::ReadString(const char* field) {
    const int32_t length = ReadCount(field, 1);
    std::string value(static_cast<size_t>(length), '\0');
    Read(value.data(), value.size(), field);
    return value;
}

void KynStream::FailCount(uint64_t at, int32_t count, size_t minimumItemBytes,
                          const char* field) const {
    if (count < 0) {
        Fail(at, "negative count " + std::to_string(count) + " at byte " + std::to_string(at),
             field);
    }
    // A count the rest of the file cannot hold is a truncated file.
    Fail(size_, "ends at byte " + std::to_string(size_), field,
         "count " + std::to_string(count) + " at byte " + std::to_string(at) + " needs at least " +
             std::to_string(static_cast<uint64_t>(count) * minimumItemBytes) + " bytes, " +
             std::to_string(GetRemaining()) + " left");
}

void KynStream::AllowEmptyLists(uint64_t count, const char* field, uint64_t offset) {
    if (count > emptyListAllowance_) {
        Fail(offset,
             "count " + std::to_string(count) + " at byte " + std::to_string(offset) +
                 " is more than a file of " + std::to_string(GetSize()) + " bytes can justify",
             field);
    }
    emptyListAllowance_ -= count;
}

void KynStream::Fail(uint64_t offset, const std::string& problem, const char* field,
                     const std::string& detail) const {
    throw KynReadError(name_, offset, problem, field, detail);
}

// A read that came up short because the file cannot be read (a folder, an
// I/O error) rather than because it ends.
void KynStream::FailIfUnreadable() const {
    if (std::ferror(file_) != 0) {
        throw KynFileError("cannot read " + name_ + ": " + std::strerror(errno));
    }
}

// `count` bytes were asked for at the position; the data ends at `end`.
void KynStream::FailEnd(uint64_t end, size_t count, const char* field) const {
    const uint64_t missing = position_ + count - end;
    Fail(end, "ends at byte " + std::to_string(end), field,
         "needs " + std::to_string(missing) + " more bytes");
}

std::string NativePath(const std::string& filename) {
    std::string path = filename;
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

namespace {

// Opens a file read-only; POSIX lets other programs read and write it meanwhile.
std::FILE* OpenForReading(const std::string& filename) {
    std::FILE* file = std::fopen(NativePath(filename).c_str(), "rb");
    if (file == nullptr) {
        throw KynFileError("cannot open " + filename + ": " + std::strerror(errno));
    }
    return file;
}

// Everything from the current offset to the end; closes the file.
std::vector<uint8_t> ReadRest(std::FILE* file, const std::string& filename) {
    std::vector<uint8_t> bytes;
    uint8_t chunk[1 << 14];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) throw KynFileError("cannot read " + filename);
    return bytes;
}

// The size of an open file, or -1 when it cannot be told (a pipe).
long FileSize(std::FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0) return -1;
    const long size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) return -1;
    return size;
}

}  // namespace

std::vector<uint8_t> ReadWholeFile(const std::string& filename) {
    return ReadRest(OpenForReading(filename), filename);
}

namespace {

// The header check shared by files and buffers; the stream stands at offset 0.
std::unique_ptr<KynStream> CheckHeader(std::unique_ptr<KynStream> stream, uint32_t magic) {
    uint32_t fileMagic;
    stream->Read(&fileMagic, sizeof fileMagic, "header magic");
    int32_t version;
    stream->Read(&version, sizeof version, "header version");
    if (fileMagic != magic) {
        KynError::RecordError(KynError::INVALID_FILE_FORMAT, "DKynema", 226, stream->GetName());
        return nullptr;
    }
    if (!KynReadsFileVersion(magic, version)) {
        KynError::RecordError(KynError::INCOMPATIBLE_FILE_VERSION, "DKynema", 232,
                              stream->GetName());
        return nullptr;
    }
    stream->SetVersion(version);
    return stream;
}

}  // namespace

std::unique_ptr<KynStream> OpenModelFile(const std::string& filename, uint32_t magic) {
    std::FILE* file = OpenForReading(filename);
    const long size = FileSize(file);
    if (size < 0) {
        return CheckHeader(std::make_unique<KynStream>(filename, ReadRest(file, filename)), magic);
    }
    return CheckHeader(std::make_unique<KynStream>(filename, file, static_cast<uint64_t>(size)),
                       magic);
}

std::unique_ptr<KynStream> OpenModelBuffer(const std::string& name, std::span<const uint8_t> bytes,
                                           uint32_t magic) {
    return CheckHeader(std::make_unique<KynStream>(name, bytes), magic);
}
