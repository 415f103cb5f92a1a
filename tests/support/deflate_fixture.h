// SPDX-License-Identifier: MIT
// Helpers for the archive and decoder tests: zlib as the reference encoder,
// and a writer of hand-built Deflate bit streams.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace deflatetest {

using Bytes = std::vector<uint8_t>;

// Raw Deflate (no wrapper) by zlib. flushEvery > 0 ends a block with a full
// flush after every that many input bytes, so one stream holds many blocks.
inline Bytes ZlibDeflate(const Bytes& input, int level, int strategy = Z_DEFAULT_STRATEGY,
                         size_t flushEvery = 0) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2");
    Bytes out(deflateBound(&z, input.size()) + 64 +
              (flushEvery ? 16 * (input.size() / flushEvery + 1) : 0));
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    size_t done = 0;
    const size_t step = flushEvery ? flushEvery : input.size();
    do {
        size_t n = std::min(step, input.size() - done);
        z.next_in = const_cast<Bytef*>(input.data() + done);
        z.avail_in = static_cast<uInt>(n);
        done += n;
        int r = deflate(&z, done == input.size() ? Z_FINISH : Z_FULL_FLUSH);
        if (r != Z_OK && r != Z_STREAM_END) throw std::runtime_error("deflate");
    } while (done < input.size());
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Text-like bytes: words of a fixed vocabulary in a skewed distribution.
inline Bytes TextLike(size_t size, uint32_t seed = 1) {
    std::mt19937 rng(seed);
    std::vector<std::string> words;
    for (int i = 0; i < 2000; ++i) {
        std::string w;
        int len = 2 + static_cast<int>(rng() % 9);
        for (int j = 0; j < len; ++j) w += static_cast<char>('a' + rng() % 26);
        words.push_back(w);
    }
    Bytes out;
    out.reserve(size + 16);
    int column = 0;
    while (out.size() < size) {
        // Squaring a uniform index favours the first words, as in real text.
        double u = std::uniform_real_distribution<double>(0, 1)(rng);
        const std::string& w =
            words[static_cast<size_t>(u * u * u * static_cast<double>(words.size()))];
        out.insert(out.end(), w.begin(), w.end());
        column += static_cast<int>(w.size()) + 1;
        if (column > 72) {
            out.push_back('\n');
            column = 0;
        } else {
            out.push_back(rng() % 11 == 0 ? ',' : ' ');
        }
    }
    out.resize(size);
    return out;
}

// RGBA pixels like an overlay image: transparent surroundings, flat panels
// with gradients, and small bright glyph-like marks.
inline Bytes InterfaceLike(int width, int height) {
    Bytes out(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &out[(static_cast<size_t>(y) * width + x) * 4];
            bool panel = (x / 32 + y / 24) % 3 != 0;
            bool glyph = panel && ((x * 7 ^ y * 13) % 23) < 4 && (y % 16) > 3 && (y % 16) < 12;
            if (!panel) continue;
            p[0] = glyph ? 255 : static_cast<uint8_t>(40 + y * 100 / height);
            p[1] = glyph ? 255 : static_cast<uint8_t>(60 + x * 80 / width);
            p[2] = glyph ? 255 : 120;
            p[3] = glyph ? 255 : 160;
        }
    }
    return out;
}

inline Bytes RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// Writes a Deflate bit stream: fields least significant bit first, Huffman
// codes most significant bit first, as RFC 1951 packs them.
class BitWriter {
  public:
    // A field of n bits.
    BitWriter& Bits(uint32_t value, int n) {
        for (int i = 0; i < n; ++i) PutBit((value >> i) & 1);
        return *this;
    }
    // A Huffman code of n bits.
    BitWriter& Code(uint32_t code, int n) {
        for (int i = n - 1; i >= 0; --i) PutBit((code >> i) & 1);
        return *this;
    }
    // Pads to the next byte boundary with zeros.
    BitWriter& Align() {
        while (count_ != 0) PutBit(0);
        return *this;
    }
    BitWriter& Byte(uint8_t b) { return Bits(b, 8); }
    BitWriter& Raw(const Bytes& bytes) {
        for (uint8_t b : bytes) Byte(b);
        return *this;
    }
    // The fixed code of a literal/length symbol (0..287).
    BitWriter& FixedLiteral(int symbol) {
        if (symbol < 144) return Code(0x30 + symbol, 8);
        if (symbol < 256) return Code(0x190 + symbol - 144, 9);
        if (symbol < 280) return Code(symbol - 256, 7);
        return Code(0xC0 + symbol - 280, 8);
    }
    // The fixed code of a distance symbol (0..31).
    BitWriter& FixedDistance(int symbol) { return Code(symbol, 5); }

    Bytes Finish() {
        Align();
        return bytes_;
    }

  private:
    void PutBit(uint32_t bit) {
        if (count_ == 0) bytes_.push_back(0);
        bytes_.back() |= static_cast<uint8_t>(bit << count_);
        count_ = (count_ + 1) % 8;
    }
    Bytes bytes_;
    int count_ = 0;
};

// Canonical Huffman codes of a list of code lengths (RFC 1951, 3.2.2).
inline std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
    int count[17] = {};
    for (int l : lengths) ++count[l];
    count[0] = 0;
    uint32_t next[17] = {};
    uint32_t code = 0;
    for (int bits = 1; bits <= 16; ++bits) {
        code = (code + static_cast<uint32_t>(count[bits - 1])) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t i = 0; i < lengths.size(); ++i)
        if (lengths[i] != 0) codes[i] = next[lengths[i]]++;
    return codes;
}

// The code-length code the dynamic headers below use: symbols 0..12 in four
// bits, 13..18 in five (a complete code).
inline std::vector<int> HeaderCodeLengths() {
    std::vector<int> l(19, 5);
    for (int i = 0; i <= 12; ++i) l[i] = 4;
    return l;
}

// Writes the header of a dynamic block (BFINAL and BTYPE included) whose
// literal/length and distance code lengths are sent one symbol each, then
// returns the codes for the block's symbols.
struct DynamicCodes {
    std::vector<int> literalLengths, distanceLengths;
    std::vector<uint32_t> literalCodes, distanceCodes;
};

inline const int kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                         11, 4,  12, 3, 13, 2, 14, 1, 15};

inline DynamicCodes DynamicHeader(BitWriter& w, bool final, const std::vector<int>& lit,
                                  const std::vector<int>& dist) {
    w.Bits(final ? 1 : 0, 1);                           /* BFINAL */
    w.Bits(2, 2);                                       /* BTYPE 2: dynamic */
    w.Bits(static_cast<uint32_t>(lit.size() - 257), 5); /* HLIT */
    w.Bits(static_cast<uint32_t>(dist.size() - 1), 5);  /* HDIST */
    w.Bits(19 - 4, 4);                                  /* HCLEN: all 19 */
    const std::vector<int> cl = HeaderCodeLengths();
    for (int i : kCodeLengthOrder)
        w.Bits(static_cast<uint32_t>(cl[i]), 3); /* code-length code lengths */
    const std::vector<uint32_t> clCodes = CanonicalCodes(cl);
    for (int l : lit) w.Code(clCodes[l], cl[l]);  /* literal/length code lengths */
    for (int l : dist) w.Code(clCodes[l], cl[l]); /* distance code lengths */
    return {lit, dist, CanonicalCodes(lit), CanonicalCodes(dist)};
}

}  // namespace deflatetest
