// SPDX-License-Identifier: MIT
// Inflate: the raw Deflate decoder (RFC 1951, no zlib or gzip wrapper) that
// unpacks the archive's entries into buffers of known size. It needs the
// standard library only; the archive (components/ZIPFiles.h) sits on top of it.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

// Every stream the decoder refuses raises EInflateError. The two fixed
// messages "Inflate error #1" (block type 3) and "InflateStored error #1" (a
// stored block whose NLEN is not the inverse of LEN) are kept as they are;
// every other fault says what was wrong as "Inflate error: ...".
//
// StoppedAt is the input byte that holds the next bit the decoder would have
// read: the fault lies in the bits just before it. A stream that runs out
// stops at its packed size.
class EInflateError : public std::runtime_error {
  public:
    EInflateError(const char* message, int64_t stoppedAt)
        : std::runtime_error(message), StoppedAt(stoppedAt) {}
    int64_t StoppedAt;
};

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
// proper starts at slot 1; a code's handle is its first block's table. Every
// slot of a built table is written: the bit patterns that no code takes hold
// invalid codes, so a walk never meets a zero slot.
struct THuft {
    uint8_t operation;
    uint8_t bits;
    uint16_t base;
    THuft* next;
};

// Decoding state and operations for one raw Deflate stream into a buffer of
// known size. Every output byte passes through a 32768-byte window, which goes
// to the output in pieces of at most 32768 bytes and stays in place as the
// history of later matches. The tables of the fixed codes are built once, on
// the first fixed block, and shared by every decoder; each dynamic block
// builds its own.
//
// Damaged streams never make it read outside the input or write outside the
// window or the output: every fault ends the decoding with EInflateError. The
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
    const THuft* NextSymbol(const THuft* table, int bits);
    void FlushWindow();
    void InflateStored();
    void InflateFixed();
    void InflateDynamic();
    void InflateCodes(const THuft* lt, const THuft* dt, int lb, int db);
    void CopyMatch(int length, int distance);
    [[noreturn]] void Fail(const char* what) const;

    const uint8_t* input = nullptr;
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
