// ZIPFiles: the archive that a form carries as its binary property "Entries",
// and the raw Deflate decoder (RFC 1951, no zlib or gzip wrapper) that unpacks it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Classes.h"
#include "platform/FormStreaming.h"

// Every stream the decoder refuses raises EPlatformError. The two fixed
// messages "Inflate error #1" (block type 3) and "InflateStored error #1" (a
// stored block whose NLEN is not the inverse of LEN) are kept as they are;
// every other fault says what was wrong as "Inflate error: ...".

// One slot of a Huffman lookup table.
//
// operation:  16 literal (byte in base); 15 end of block; 17..31 link to a
//             sub-table indexed by (operation - 16) further bits; 0..13 a length
//             or distance of base plus that many extra bits; 99 invalid code.
// bits:       bits consumed by this slot (for a link: the width of the table
//             that holds it).
// base:       literal value, length base or distance base.
// next:       the sub-table of a link.
//
// A table is one block of size + 1 zero-filled slots. Slot 0 of the block is
// the chain link: its next points at the table of the block built after it for
// the same code (null for the last), its base holds the table size. The table
// proper starts at slot 1; a code's handle is its first block's table.
struct THuft {
    uint8_t operation;
    uint8_t bits;
    uint16_t base;
    THuft* next;
};

// Decoding state and operations for one raw Deflate stream into a buffer of
// known size. Every output byte passes through a 32768-byte window, which goes
// to the output in pieces of at most 32768 bytes and stays in place as the
// history of later matches.
//
// Damaged streams never make it read outside the input or write outside the
// window or the output: every fault ends the decoding with EPlatformError. The
// decoding ends when the unpacked size is produced; whatever follows in the
// stream is not read.
class TInflater {
  public:
    static constexpr int WindowSize = 32768;

    TInflater() = default;
    ~TInflater();
    TInflater(const TInflater&) = delete;
    TInflater& operator=(const TInflater&) = delete;

    // Decodes packedSize bytes at input into exactly unpackedSize bytes at output.
    void Decode(const uint8_t* input, int32_t packedSize, uint8_t* output, int32_t unpackedSize);

    // The largest number of bytes that packedSize bytes of Deflate data can
    // produce (a 258-byte match in two bits, plus a little for block headers).
    static int64_t MaxUnpackedSize(int64_t packedSize);

  private:
    void Inflate();
    uint32_t NeedBits(int n);
    void DropBits(int n);
    uint32_t GetBits(int n);
    void FlushWindow();
    void InflateStored();
    void InflateFixed();
    void InflateDynamic();
    void InflateCodes(const THuft* lt, const THuft* dt, int lb, int db);
    void CopyMatch(int length, int distance);
    // Builds the lookup tables of one code and returns the number of bit
    // patterns that no code takes (they decode as invalid); the callers decide
    // whether an incomplete code is acceptable. Over-subscribed codes raise.
    int BuildTable(const uint16_t* lengths, int count, int simpleCount, const uint16_t* bases,
                   const uint8_t* extras, THuft*& table, int& firstBits);
    static void FreeTable(THuft* table);
    [[noreturn]] static void Fail(const char* what);

    // RAII holder for a table handle, so that a fault inside a block frees it.
    class TTable;

    const uint8_t* inputPosition = nullptr;
    const uint8_t* inputEnd = nullptr;
    int32_t remaining = 0;
    int32_t unpackedSize = 0;
    uint8_t* outputPosition = nullptr;
    uint32_t bitBuffer = 0;
    int32_t bitCount = 0;
    // Bits at the top of the bit buffer that lie past the end of the input
    // (fed as zeros so that a lookup may look ahead of the last code); a
    // stream that consumes one of them has run out.
    int32_t phantomBits = 0;
    std::unique_ptr<uint8_t[]> window;
    uint16_t windowPosition = 0;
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
    // section or cannot be decoded.
    void Unpack(uint8_t* buffer);
    // Raises EPlatformError unless the packed bytes lie inside the archive's
    // data section and could unpack to UnpackedSize bytes.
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
    // damaged entries and EOutOfMemory when the bytes cannot be held.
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
