// SPDX-License-Identifier: MIT
// Model files: the common header, the byte stream the readers parse from, and
// the errors with which reading fails.
//
// The four model files (skeleton "KSF", animation "KAF", mesh "KMF", material
// "KRF") share their encoding:
//
//   offset  size  field
//   0       4     magic: three ASCII capitals and a zero byte, compared as one
//                 little-endian 32-bit word (all four bytes)
//   4       4     version, int32; only MinimumFileVersion..CurrentFileVersion,
//                 for skeleton and animation files also ScaleFileVersion
//                 (scale per bone and per keyframe, coreskeleton.h and
//                 coreanimation.h), for animation files also
//                 CompactAnimationFileVersion and PackedAnimationFileVersion
//                 (compact tracks, coreanimation.h) and CurveFileVersion
//                 (tracks as version 700 and named float curves)
//   8       ...   the file's own fields
//
// Integers are int32 little-endian, floats IEEE 754 binary32 little-endian, with
// no padding. A count or length is an int32 right before what it counts. A
// string is an int32 byte length n and exactly n bytes (no terminator removed).
//
// A file is read once, front to back, and parsed as it comes in (KynStream);
// the same parse runs on bytes already in memory. Reading past the end, a
// negative count or length, or a count that the bytes left cannot hold raise
// KynReadError; nothing is allocated for a count before the bytes for it are
// known to be there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

inline constexpr int32_t MinimumFileVersion = 600;
inline constexpr int32_t CurrentFileVersion = 600;
// Skeleton and animation files that hold scale, read beside version 600; the
// writers use it only where some scale is not exactly 1.
inline constexpr int32_t ScaleFileVersion = 700;
// Animation files of quantised tracks, read beside version 600.
inline constexpr int32_t CompactAnimationFileVersion = 800;
// Compact tracks whose key times are steps from the key before.
inline constexpr int32_t PackedAnimationFileVersion = 900;
// Animation files that hold curves (coreanimation.h); the writer uses it
// only for an animation with some curve.
inline constexpr int32_t CurveFileVersion = 1000;
inline constexpr bool IsCompactAnimationVersion(int32_t version) {
    return version == CompactAnimationFileVersion || version == PackedAnimationFileVersion;
}

// The magic words as read from the first four bytes (little-endian).
inline constexpr uint32_t MakeFileMagic(char a, char b, char c) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16;
}
inline constexpr uint32_t SkeletonFileMagic = MakeFileMagic('K', 'S', 'F');
inline constexpr uint32_t AnimationFileMagic = MakeFileMagic('K', 'A', 'F');
inline constexpr uint32_t MeshFileMagic = MakeFileMagic('K', 'M', 'F');
inline constexpr uint32_t MaterialFileMagic = MakeFileMagic('K', 'R', 'F');

// Whether the readers take a file of that magic and version.
inline constexpr bool KynReadsFileVersion(uint32_t magic, int32_t version) {
    if (version >= MinimumFileVersion && version <= CurrentFileVersion) return true;
    if (version == ScaleFileVersion)
        return magic == SkeletonFileMagic || magic == AnimationFileMagic;
    return (IsCompactAnimationVersion(version) || version == CurveFileVersion) &&
           magic == AnimationFileMagic;
}

// A file could not be opened or read. The message names the file as given.
class KynFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The bytes of a model file do not hold what they announce: the file ends
// inside a field, or a count or length is negative or larger than the rest of
// the file. The message names the file, the byte offset and the record, e.g.
//   data\a.kmf: ends at byte 4120 in submesh 2, vertex 17, influence 1 (needs 24 more bytes)
class KynReadError : public KynFileError {
  public:
    // "<filename>: <problem> in <records>[ (<detail>)]"; `field` is the
    // innermost record, the field being read.
    KynReadError(std::string filename, uint64_t offset, std::string problem, std::string field,
                 std::string detail = "");

    const std::string& GetFilename() const { return filename_; }
    uint64_t GetOffset() const { return offset_; }
    // The records being read, outermost first ("submesh 2", "vertex 17", "influence 1").
    const std::vector<std::string>& GetRecords() const { return records_; }

    // Called by each enclosing reader while the error travels outward.
    void AddRecord(const std::string& record);
    void AddRecord(const char* kind, size_t index);

    const char* what() const noexcept override { return message_.c_str(); }

  private:
    void Compose();

    std::string filename_;
    uint64_t offset_;
    std::string problem_;
    std::string detail_;
    std::vector<std::string> records_;
    std::string message_;
};

// A read-only byte stream over a model file, or over bytes in memory. Every
// read is bounds-checked against the size of the file.
//
// A file is read once, front to back, through a window that is refilled as
// the parse moves on (large blocks go straight to their destination): the
// file is never held whole in a fresh buffer, whose first touch alone costs
// more than the parse.
class KynStream {
  public:
    // Takes the bytes; `name` is only used in messages.
    KynStream(std::string name, std::vector<uint8_t> bytes);
    // Reads bytes the caller keeps alive for the stream's lifetime.
    KynStream(std::string name, std::span<const uint8_t> bytes);
    // Reads an open file of `size` bytes from its current offset 0; the stream
    // owns the handle and closes it when destroyed.
    KynStream(std::string name, std::FILE* file, uint64_t size);
    ~KynStream();

    KynStream(const KynStream&) = delete;
    KynStream& operator=(const KynStream&) = delete;

    const std::string& GetName() const { return name_; }
    uint64_t GetPosition() const { return position_; }
    uint64_t GetSize() const { return size_; }
    uint64_t GetRemaining() const { return size_ - position_; }
    // The version of the header that OpenModelFile or OpenModelBuffer
    // checked; CurrentFileVersion for a stream made otherwise.
    int32_t GetVersion() const { return version_; }
    void SetVersion(int32_t version) { version_ = version; }

    // Copies `count` bytes into `buffer`; fails when fewer remain. `field`
    // names what is read, for the message.
    void Read(void* buffer, size_t count, const char* field) {
        const size_t at = static_cast<size_t>(position_ - windowStart_);
        if (count <= window_.size() - at) {
            if (count != 0) std::memcpy(buffer, window_.data() + at, count);
            position_ += count;
        } else {
            ReadBeyondWindow(static_cast<uint8_t*>(buffer), count, field);
        }
    }
    // The next `count` bytes where they are, when the stream has them at
    // hand (in memory, or in the file's window), for a reader's fast path;
    // otherwise nullptr, nothing read, and the reader reads them with Read.
    const uint8_t* ReadInPlace(size_t count) {
        const size_t at = static_cast<size_t>(position_ - windowStart_);
        if (count > window_.size() - at) return nullptr;
        position_ += count;
        return window_.data() + at;
    }
    int32_t ReadInt32(const char* field) {
        int32_t value;
        Read(&value, sizeof value, field);
        return value;
    }
    float ReadFloat(const char* field) {
        float value;
        Read(&value, sizeof value, field);
        return value;
    }
    // An int32 length and that many bytes.
    std::string ReadString(const char* field);

    // Reads an int32 count of items that take at least `minimumItemBytes` each
    // in the file. Fails when it is negative or the bytes left cannot hold that
    // many items; so the result can be allocated without further checks.
    int32_t ReadCount(const char* field, size_t minimumItemBytes) {
        const uint64_t at = position_;
        const int32_t count = ReadInt32(field);
        CheckCount(at, count, minimumItemBytes, field);
        return count;
    }
    // ReadCount's check of a count read at `at`, for a count whose items'
    // size the fields after it tell: fails when the bytes left cannot hold
    // that many items.
    void CheckCount(uint64_t at, int32_t count, size_t minimumItemBytes, const char* field) const {
        if (count < 0 || (minimumItemBytes != 0 &&
                          static_cast<uint64_t>(count) > GetRemaining() / minimumItemBytes)) {
            FailCount(at, count, minimumItemBytes, field);
        }
    }

    // For lists that take no bytes in the file (texture-coordinate sets of a
    // submesh without vertices): draws `count` from an allowance of one list
    // per byte of the file, so that what is allocated stays proportional to
    // the file. Fails when the allowance is used up.
    void AllowEmptyLists(uint64_t count, const char* field, uint64_t offset);

    // Throws KynReadError for this stream's file.
    [[noreturn]] void Fail(uint64_t offset, const std::string& problem, const char* field,
                           const std::string& detail = "") const;

  private:
    void ReadBeyondWindow(uint8_t* buffer, size_t count, const char* field);
    void FailIfUnreadable() const;
    [[noreturn]] void FailEnd(uint64_t end, size_t count, const char* field) const;
    [[noreturn]] void FailCount(uint64_t at, int32_t count, size_t minimumItemBytes,
                                const char* field) const;

    std::string name_;
    std::vector<uint8_t> owned_;       // bytes given to the stream, or the file's window
    std::span<const uint8_t> window_;  // the bytes at hand, from file offset windowStart_
    uint64_t windowStart_ = 0;
    uint64_t position_ = 0;
    uint64_t size_;
    std::FILE* file_ = nullptr;
    uint64_t emptyListAllowance_;
    int32_t version_ = CurrentFileVersion;
};

// The file layer's name mapping: Windows-style names such as
// "data\zorva\body.kmf" use '\' as a folder separator; on POSIX it becomes '/'.
std::string NativePath(const std::string& filename);

// Reads a whole file into memory. Throws KynFileError (naming the file as
// given) when it cannot be opened or read.
std::vector<uint8_t> ReadWholeFile(const std::string& filename);

// Opens a model file for reading (others may read and write it meanwhile) and
// checks its header. A file that cannot be opened or is shorter than 8 bytes
// throws (KynFileError, KynReadError); nothing is recorded. A wrong magic
// records code 5 ("DKynema", line 226), a version KynReadsFileVersion does
// not take code 16 ("DKynema", line 232), both with the file name
// as text, and returns nullptr
// (the file closed). Otherwise returns the stream at offset 8; destroying it
// closes the file.
std::unique_ptr<KynStream> OpenModelFile(const std::string& filename, uint32_t magic);

// The same header check on bytes in memory that the caller keeps alive.
std::unique_ptr<KynStream> OpenModelBuffer(const std::string& name, std::span<const uint8_t> bytes,
                                           uint32_t magic);
