#include "kynema/modelfile.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <limits>

#include "kynema/error.h"

// Fields are copied from the file's bytes as they are: the host must store
// integers and floats little-endian, as the files do.
static_assert(std::endian::native == std::endian::little,
              "model files are read on little-endian hosts only");

KynReadError::KynReadError(std::string filename, size_t offset, std::string problem,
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

KynStream::KynStream(std::string name, std::vector<uint8_t> bytes)
    : name_(std::move(name)), owned_(std::move(bytes)), bytes_(owned_),
      emptyListAllowance_(owned_.size()) {}

KynStream::KynStream(std::string name, std::span<const uint8_t> bytes)
    : name_(std::move(name)), bytes_(bytes), emptyListAllowance_(bytes.size()) {}

std::string KynStream::ReadString(const char* field) {
    const int32_t length = ReadCount(field, 1);
    std::string value(static_cast<size_t>(length), '\0');
    Read(value.data(), value.size(), field);
    return value;
}

int32_t KynStream::ReadCount(const char* field, size_t minimumItemBytes) {
    const size_t at = position_;
    const int32_t count = ReadInt32(field);
    if (count < 0) {
        Fail(at, "negative count " + std::to_string(count) + " at byte " + std::to_string(at),
             field);
    }
    // A count the rest of the file cannot hold is a truncated file.
    if (minimumItemBytes != 0 && static_cast<size_t>(count) > GetRemaining() / minimumItemBytes) {
        Fail(GetSize(), "ends at byte " + std::to_string(GetSize()), field,
             "count " + std::to_string(count) + " at byte " + std::to_string(at) +
                 " needs at least " +
                 std::to_string(static_cast<uint64_t>(count) * minimumItemBytes) + " bytes, " +
                 std::to_string(GetRemaining()) + " left");
    }
    return count;
}

void KynStream::AllowEmptyLists(uint64_t count, const char* field, size_t offset) {
    if (count > emptyListAllowance_) {
        Fail(offset,
             "count " + std::to_string(count) + " at byte " + std::to_string(offset) +
                 " is more than a file of " + std::to_string(GetSize()) + " bytes can justify",
             field);
    }
    emptyListAllowance_ -= count;
}

void KynStream::Fail(size_t offset, const std::string& problem, const char* field,
                     const std::string& detail) const {
    throw KynReadError(name_, offset, problem, field, detail);
}

void KynStream::FailEnd(size_t count, const char* field) const {
    Fail(GetSize(), "ends at byte " + std::to_string(GetSize()), field,
         "needs " + std::to_string(count - GetRemaining()) + " more bytes");
}

std::string NativePath(const std::string& filename) {
    std::string path = filename;
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

std::vector<uint8_t> ReadWholeFile(const std::string& filename) {
    // A read-only open; POSIX lets other programs read and write meanwhile.
    std::FILE* file = std::fopen(NativePath(filename).c_str(), "rb");
    if (file == nullptr) {
        throw KynFileError("cannot open " + filename + ": " + std::strerror(errno));
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[1 << 16];
    size_t got;
    // The size is not trusted up front (pipes, files that change meanwhile).
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) throw KynFileError("cannot read " + filename);
    return bytes;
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
    if (version < MinimumFileVersion || version > CurrentFileVersion) {
        KynError::RecordError(KynError::INCOMPATIBLE_FILE_VERSION, "DKynema", 232,
                              stream->GetName());
        return nullptr;
    }
    return stream;
}

}  // namespace

std::unique_ptr<KynStream> OpenModelFile(const std::string& filename, uint32_t magic) {
    return CheckHeader(std::make_unique<KynStream>(filename, ReadWholeFile(filename)), magic);
}

std::unique_ptr<KynStream> OpenModelBuffer(const std::string& name,
                                           std::span<const uint8_t> bytes, uint32_t magic) {
    return CheckHeader(std::make_unique<KynStream>(name, bytes), magic);
}
