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

// Decodes raw Deflate streams into buffers of known size. Every output byte
// passes through the decoder's window and reaches the output in pieces of
// WindowSize bytes (the last one shorter): when a stream is refused, the
// output holds the full pieces decoded before the fault and nothing after
// them.
//
// Damaged streams never make it read outside the input or write outside the
// output: every fault ends the decoding with EInflateError. The decoding ends
// when the unpacked size is produced; whatever follows in the stream is not
// read. One decoder decodes one stream at a time; its tables and state are
// its own (see inflate.cpp).
class TInflater {
  public:
    static constexpr int WindowSize = 32768;

    TInflater();
    ~TInflater();
    TInflater(const TInflater&) = delete;
    TInflater& operator=(const TInflater&) = delete;

    // Decodes packedSize bytes at input into exactly unpackedSize bytes at output.
    void Decode(const uint8_t* input, int32_t packedSize, uint8_t* output, int32_t unpackedSize);

    // The largest number of bytes that packedSize bytes of Deflate data can
    // produce (a 258-byte match in two bits, plus a little for block headers).
    static int64_t MaxUnpackedSize(int64_t packedSize);

  private:
    struct TState;
    std::unique_ptr<TState> state;
};
