// SPDX-License-Identifier: MIT
// ZIPFiles: the archive that a form carries as its binary property "Entries".
// Its deflated entries are unpacked by the decoder of codecs/inflate.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codecs/inflate.h"
#include "platform/Classes.h"
#include "platform/FormStreaming.h"

// A damaged Deflate stream in an entry. The message is the decoder's, as it
// is ("Inflate error #1", "InflateStored error #1" or "Inflate error: ...");
// the entry's name and the byte of its packed data where the decoding
// stopped travel beside it, for callers that report where the damage lies.
class EZIPEntryError : public EPlatformError {
  public:
    EZIPEntryError(const std::string& message, std::string entryName, int64_t stoppedAt)
        : EPlatformError(message), EntryName(std::move(entryName)), StoppedAt(stoppedAt) {}
    std::string EntryName;
    int64_t StoppedAt;
};

class TZIPFile;

// How an entry's bytes are held: as they are, or as one raw Deflate stream.
enum class TZIPMethod { Stored, Deflated };

// One named file of an archive. An entry whose packed size equals its
// unpacked size holds its bytes as they are; any other holds one raw Deflate
// stream of exactly its packed size that inflates to its unpacked size.
class TZIPEntry : public TObject {
  public:
    explicit TZIPEntry(TZIPFile* owner) : Owner(owner) {}

    // Entry record: name length (int32), name bytes (no terminator), unpacked
    // size, offset from the start of the data section, packed size (int32
    // each, little-endian).
    void WriteRecord(TStream& stream) const;
    void ReadRecord(TStream& stream);
    // Fills buffer (UnpackedSize bytes) with the entry's bytes. Raises
    // EPlatformError when the packed bytes lie outside the archive's data
    // section, EZIPEntryError when they cannot be decoded.
    void Unpack(uint8_t* buffer);
    // Raises EPlatformError unless UnpackedSize is not negative and the
    // packed bytes lie inside the archive's data section and could unpack to
    // UnpackedSize bytes.
    void CheckPlacement() const;

    TZIPFile* Owner;   // the archive that holds the entry (not owned)
    std::string Name;  // single-byte characters, compared byte for byte
    int32_t UnpackedSize = 0;
    int32_t Offset = 0;
    int32_t PackedSize = 0;
};

// A small archive of named files carried inside a form as the binary
// property "Entries" (nothing is read from disk). The payload:
//
//   count           int32   number of entry records
//   entry records   count x TZIPEntry record, in list order
//   data length     int32   bytes of the data section
//   data            the packed bytes of every entry, one after another
//
// Writing an archive that was read gives back the payload byte for byte.
class TZIPFile : public TComponent {
  public:
    explicit TZIPFile(TComponent* owner);
    ~TZIPFile() override;

    // Frees every entry and empties the data section.
    void Clear();
    // The binary property "Entries", written only when there are entries.
    void DefineProperties(TFiler& filer) override;
    void WriteEntries(TStream& stream);
    // Replaces the archive's content with the payload at the stream's
    // position. Counts and lengths larger than the bytes left raise
    // EReadError ("Stream read error"), as does a payload that ends early.
    void ReadEntries(TStream& stream);
    // The bytes of the first entry named exactly name (same length, same
    // bytes, letter case matters), decoded anew on every call; empty when no
    // entry has the name or its unpacked size is 0. Raises EPlatformError for
    // damaged entries (EZIPEntryError for damaged Deflate data) and
    // EOutOfMemory when the bytes cannot be held.
    std::vector<uint8_t> Extract(const std::string& name);

    // For programs that make payloads: appends an entry of already packed
    // bytes (Deflated: one raw Deflate stream) to the list and its bytes to
    // the data section. Raises EPlatformError for a deflated entry whose
    // packed size equals its unpacked size (it would read back as stored)
    // and for a stored entry whose sizes differ.
    void AddEntry(const std::string& name, TZIPMethod method, int32_t unpackedSize,
                  const uint8_t* packed, int32_t packedSize);

    int EntryCount() const { return entries.Count(); }
    TZIPEntry& Entries(int index) const { return *entries.Items(index); }
    TMemoryStream& Data() { return data; }

  private:
    friend class TZIPEntry;
    TMemoryStream data;
    TObjectList<TZIPEntry> entries;
    // The decoder's working state: an archive decodes one entry at a time.
    TInflater inflater;
};

// Registers TZIPFile for form streaming.
void RegisterZIPFileClass();
