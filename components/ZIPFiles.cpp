/*
 * Keeps an archive inside a form stream: one data buffer holds the packed bytes of the entries end
 * to end, and each entry records its name, sizes and offset into it. AddEntry appends bytes that
 * are already packed, WriteEntries and ReadEntries carry the whole through a binary property, and
 * Extract looks an entry up and has it unpacked. The method is not stored: equal packed and
 * unpacked sizes mean stored bytes, a rule AddEntry enforces and Unpack depends on.
 */
#include "ZIPFiles.h"

#include <cstring>

namespace {

// The smallest entry record: name length, unpacked size, offset, packed size.
constexpr int64_t MinRecordSize = 16;

[[noreturn]] void ReadError() {
    throw EReadError("Stream read error");
}

}  // namespace

// ReadRecord must read the same fields in the same order. A five-character name makes a record of
// 4 + 5 + 12 = 21 bytes.
void TZIPEntry::WriteRecord(TStream& stream) const {
    stream.WriteInt32(static_cast<int32_t>(Name.size()));
    stream.WriteBuffer(Name.data(), static_cast<int64_t>(Name.size()));
    stream.WriteInt32(UnpackedSize);
    stream.WriteInt32(Offset);
    stream.WriteInt32(PackedSize);
}

void TZIPEntry::ReadRecord(TStream& stream) {
    const int32_t length = stream.ReadInt32();
    // Checked before the resize, so a damaged length cannot ask for more memory than the stream
    // has bytes left.
    if (length < 0 || length > stream.Remaining()) ReadError();
    Name.resize(static_cast<size_t>(length));
    stream.ReadBuffer(Name.data(), length);
    UnpackedSize = stream.ReadInt32();
    Offset = stream.ReadInt32();
    PackedSize = stream.ReadInt32();
}

void TZIPEntry::CheckPlacement() const {
    const int64_t dataSize = Owner->data.Size();
    if (UnpackedSize < 0)
        throw EPlatformError("Entry \"" + Name + "\" has a negative unpacked size (" +
                             std::to_string(UnpackedSize) + ")");
    // The sum is taken in 64 bits because two large int32 values would overflow. Offset 90 with 20
    // packed bytes fails against 100 bytes of data.
    if (Offset < 0 || PackedSize < 0 || int64_t{Offset} + PackedSize > dataSize)
        throw EPlatformError("Entry \"" + Name + "\" lies outside the archive's data (offset " +
                             std::to_string(Offset) + ", " + std::to_string(PackedSize) +
                             " bytes of " + std::to_string(dataSize) + ")");
    // Deflate cannot expand its data more than about 1032 times: a size
    // beyond that is damage, not something to allocate.
    if (PackedSize != UnpackedSize && UnpackedSize > TInflater::MaxUnpackedSize(PackedSize))
        throw EPlatformError("Entry \"" + Name + "\" cannot unpack " + std::to_string(PackedSize) +
                             " bytes to " + std::to_string(UnpackedSize));
}

// The caller's buffer must hold UnpackedSize bytes. Placement is checked here as well, so a direct
// call is covered too.
void TZIPEntry::Unpack(uint8_t* buffer) {
    CheckPlacement();
    const uint8_t* input = Owner->data.Memory() + Offset;
    if (PackedSize == UnpackedSize) {
        if (UnpackedSize > 0) std::memcpy(buffer, input, static_cast<size_t>(UnpackedSize));
        return;
    }
    try {
        Owner->inflater.Decode(input, PackedSize, buffer, UnpackedSize);
    } catch (const EInflateError& e) {
        // The inflater does not know which entry it is decoding, so its error is rethrown with the
        // entry's name and the stopping point kept.
        throw EZIPEntryError(e.what(), Name, e.StoppedAt);
    }
}

TZIPFile::TZIPFile(TComponent* owner) : TComponent(owner) {}

TZIPFile::~TZIPFile() {
    Clear();
}

void TZIPFile::Clear() {
    data.Clear();
    entries.Clear();
}

void TZIPFile::DefineProperties(TFiler& filer) {
    TComponent::DefineProperties(filer);
    filer.DefineBinaryProperty(
        "Entries", [this](TStream& s) { ReadEntries(s); }, [this](TStream& s) { WriteEntries(s); },
        entries.Count() > 0);
}

void TZIPFile::WriteEntries(TStream& stream) {
    stream.WriteInt32(entries.Count());
    for (const auto& entry : entries) entry->WriteRecord(stream);
    stream.WriteInt32(static_cast<int32_t>(data.Size()));
    if (data.Size() > 0) stream.CopyFrom(data, 0);
}

void TZIPFile::ReadEntries(TStream& stream) {
    // Offsets count from the start of the payload's own data section, so a
    // second payload replaces the first rather than joining it.
    Clear();
    try {
        const int32_t count = stream.ReadInt32();
        // Dividing by the smallest record bounds the count: with 100 bytes left, at most 6 entries
        // are believed.
        if (count < 0 || count > stream.Remaining() / MinRecordSize) ReadError();
        for (int32_t i = 0; i < count; ++i) {
            auto entry = std::make_unique<TZIPEntry>(this);
            entry->ReadRecord(stream);
            entries.Add(std::move(entry));
        }
        const int32_t length = stream.ReadInt32();
        if (length < 0 || length > stream.Remaining()) ReadError();
        if (length > 0) data.CopyFrom(stream, length);
        data.SetPosition(0);
    } catch (...) {
        // A failure part way leaves an empty archive, not entries without their data.
        Clear();
        throw;
    }
}

std::vector<uint8_t> TZIPFile::Extract(const std::string& name) {
    // Names are compared exactly, and the first match wins when a name occurs twice. An unknown
    // name and an empty entry both give an empty vector.
    for (const auto& entry : entries) {
        if (entry->Name != name) continue;
        std::vector<uint8_t> buffer;
        if (entry->UnpackedSize <= 0) return buffer;
        // Runs before the allocation, so a damaged size is refused before memory is requested for
        // it.
        entry->CheckPlacement();
        try {
            buffer.resize(static_cast<size_t>(entry->UnpackedSize));
        } catch (const std::bad_alloc&) {
            throw EOutOfMemory();
        }
        entry->Unpack(buffer.data());
        return buffer;
    }
    return {};
}

void TZIPFile::AddEntry(const std::string& name, TZIPMethod method, int32_t unpackedSize,
                        const uint8_t* packed, int32_t packedSize) {
    if (unpackedSize < 0 || packedSize < 0)
        throw EPlatformError("Entry \"" + name + "\": negative size");
    if (method == TZIPMethod::Stored && packedSize != unpackedSize)
        throw EPlatformError("Entry \"" + name +
                             "\": stored bytes must be as many as the unpacked size");
    if (method == TZIPMethod::Deflated && packedSize == unpackedSize)
        throw EPlatformError(
            "Entry \"" + name +
            "\": a Deflate stream as long as its unpacked size would read back as stored bytes");
    // Offsets and the length written by WriteEntries are int32, so the data may not grow past that
    // range.
    if (data.Size() + packedSize > INT32_MAX)
        throw EPlatformError("Entry \"" + name + "\": the archive is full");
    auto entry = std::make_unique<TZIPEntry>(this);
    entry->Name = name;
    entry->UnpackedSize = unpackedSize;
    // The current end of the data is where the new bytes will go: after a first entry of 50 packed
    // bytes, the second gets offset 50.
    entry->Offset = static_cast<int32_t>(data.Size());
    entry->PackedSize = packedSize;
    // Reading rewinds the data to 0, so without this seek the write could overwrite earlier
    // entries.
    data.Seek(0, TSeekOrigin::soEnd);
    if (packedSize > 0) data.WriteBuffer(packed, packedSize);
    entries.Add(std::move(entry));
}

void RegisterZIPFileClass() {
    RegisterClass<TZIPFile, TComponent>("TZIPFile");
}
