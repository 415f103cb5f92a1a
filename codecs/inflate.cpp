#include "codecs/inflate.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int WindowSize = TInflater::WindowSize;

// The window holds this many pieces of 32768 bytes.
constexpr int WindowPieces = 4;
constexpr int WindowBytes = WindowPieces * WindowSize;

// Match copies move whole words and may write this many bytes past a match's
// end; the window has that much room after its last byte.
constexpr int CopyOvershoot = 40;

// A decode-table entry is one 32-bit word:
//   bits 0..7    bits to consume: the code's own bits plus, for a length or a
//                distance, its extra bits (for a sub-table link: the
//                first-level width)
//   bits 8..11   the code's own bits (for a link: the sub-table's width)
//   bits 12..15  the flags below; none set: a length or a distance
//   bits 16..31  literal value, length base, distance base or the start of
//                the sub-table of a link
// A length's or distance's extra bits are the bits between its code and the
// consumed count, so one shift and one mask of the buffer read ahead of the
// entry give them.
constexpr uint32_t EntryEnd = 0x1000;  // end of block; in a distance table: no distance codes
constexpr uint32_t EntrySubTable = 0x2000;
constexpr uint32_t EntryExceptional = 0x4000;  // end, link or invalid code
constexpr uint32_t EntryLiteral = 0x8000;
constexpr uint32_t EntryInvalid = EntryExceptional;

constexpr int MaxCodeLength = 15;
constexpr int MaxLengths = 320;  // HLIT + HDIST at most 288 + 32
constexpr int LiteralCount = 288;
constexpr int DistanceCount = 32;
constexpr int CodeLengthCount = 19;

// First-level widths. A first-level literal code is at most 11 bits, so three
// of them fit one refill of the bit buffer; longer codes take one sub-table.
constexpr int LiteralRootBits = 11;
constexpr int DistanceRootBits = 8;
constexpr int CodeLengthRootBits = 7;

// Room for a first level and its sub-tables. A sub-table holds at least two
// codes (a prefix with one code would be a first-level code), so a code of n
// values has at most n / 2 of them, each of at most 2^(15 - root bits) slots.
constexpr int LiteralTableSize = (1 << LiteralRootBits) + LiteralCount / 2 * (1 << 4);
constexpr int DistanceTableSize = (1 << DistanceRootBits) + DistanceCount / 2 * (1 << 7);
constexpr int CodeLengthTableSize = 1 << CodeLengthRootBits;

// The entries of each value before its code length is added in.
struct TValueEntries {
    uint32_t literals[LiteralCount];
    uint32_t distances[DistanceCount];
    uint32_t codeLengths[CodeLengthCount];
};

constexpr TValueEntries MakeValueEntries() {
    constexpr uint16_t lengthBases[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                          15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                          67, 83, 99, 115, 131, 163, 195, 227, 258};
    constexpr uint8_t lengthExtras[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    constexpr uint16_t distanceBases[30] = {
        1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    constexpr uint8_t distanceExtras[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    TValueEntries v{};
    for (uint32_t i = 0; i < 256; ++i) v.literals[i] = EntryLiteral | i << 16;
    v.literals[256] = EntryExceptional | EntryEnd;
    // Length codes 286 and 287 do not exist: they decode as invalid.
    for (int i = 257; i < LiteralCount; ++i)
        v.literals[i] =
            i < 286 ? uint32_t{lengthBases[i - 257]} << 16 | lengthExtras[i - 257] : EntryInvalid;
    for (int i = 0; i < DistanceCount; ++i)
        v.distances[i] =
            i < 30 ? uint32_t{distanceBases[i]} << 16 | distanceExtras[i] : EntryInvalid;
    for (uint32_t i = 0; i < CodeLengthCount; ++i) v.codeLengths[i] = i << 16;
    return v;
}

constexpr TValueEntries ValueEntries = MakeValueEntries();

// The order in which a dynamic block sends its code-length code lengths.
constexpr uint8_t CodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                         11, 4,  12, 3, 13, 2, 14, 1, 15};

inline uint64_t Mask(uint32_t n) {
    return (uint64_t{1} << n) - 1;
}

// The extra bits of a length or distance entry, from the bit buffer as it was
// before the entry's bits were consumed.
inline uint32_t ExtraBits(uint64_t before, uint32_t entry) {
    return static_cast<uint32_t>((before & Mask(entry & 0xFF)) >> (entry >> 8 & 0xF));
}

inline uint64_t Load64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// Copies a match from distance bytes back, length bytes, in whole words: it
// writes up to CopyOvershoot bytes past the match's end. A match closer than
// its own length repeats its pattern: words that would read bytes the copy
// has not written yet are stores of one pattern word instead.
//
// ShortMatches is for blocks whose matches are nearly all 16 bytes or
// shorter: those end after two words, without the three more that such a
// match does not need (and that, reading bytes the copy has just written,
// wait for them). Elsewhere the test costs more than it saves: a length that
// is hard to foresee makes it a mispredicted branch.
template <bool ShortMatches>
inline void CopyMatch(uint8_t* dst, uint32_t length, uint32_t distance) {
    const uint8_t* src = dst - distance;
    uint8_t* const end = dst + length;
    // The first 40 bytes go in words without a test (with ShortMatches, one
    // test after 16): most matches are no longer. Then 32 bytes a step, in
    // 16-byte moves when the source lies at least 16 bytes back. The moves go
    // in order, so a source that overlaps the bytes just written reads them
    // as written.
    if (distance >= 8) {
        if constexpr (ShortMatches) {
            std::memcpy(dst, src, 8);
            std::memcpy(dst + 8, src + 8, 8);
            if (length <= 16) return;
            for (int i = 16; i < 40; i += 8) std::memcpy(dst + i, src + i, 8);
        } else {
            for (int i = 0; i < 40; i += 8) std::memcpy(dst + i, src + i, 8);
        }
        dst += 40;
        src += 40;
        if (dst < end) {
            if (distance >= 16) {
                do {
                    std::memcpy(dst, src, 16);
                    std::memcpy(dst + 16, src + 16, 16);
                    dst += 32;
                    src += 32;
                } while (dst < end);
            } else {
                do {
                    for (int i = 0; i < 32; i += 8) std::memcpy(dst + i, src + i, 8);
                    dst += 32;
                    src += 32;
                } while (dst < end);
            }
        }
    } else {
        // Periods that divide 8 fill whole words; the others repeat a word
        // whose first distance bytes are the pattern, one period further each
        // time.
        uint64_t word;
        if (distance == 1) {
            word = 0x0101010101010101 * uint64_t{src[0]};
        } else if (distance == 2) {
            word = 0x0001000100010001 * (uint64_t{src[0]} | uint64_t{src[1]} << 8);
        } else if (distance == 4) {
            word = 0x0000000100000001 * (Load64(src) & 0xFFFFFFFF);
        } else {
            word = Load64(src);
            do {
                std::memcpy(dst, &word, 8);
                dst += distance;
            } while (dst < end);
            return;
        }
        do {
            std::memcpy(dst, &word, 8);
            std::memcpy(dst + 8, &word, 8);
            dst += 16;
        } while (dst < end);
    }
}

// The lengths of a code: how many codes of each length, the longest, and
// the bit patterns that no code takes.
struct TCodeShape {
    int counts[MaxCodeLength + 1];
    int longest;
    int unused;  // credited to the longest length; they decode as invalid
    bool overSubscribed;
};

TCodeShape ShapeOf(const uint8_t* lengths, int count) {
    TCodeShape s{};
    for (int i = 0; i < count; ++i) ++s.counts[lengths[i]];
    s.longest = MaxCodeLength;
    while (s.longest > 0 && s.counts[s.longest] == 0) --s.longest;
    if (s.longest == 0) return s;
    int shortest = 1;
    while (s.counts[shortest] == 0) ++shortest;
    int unused = 1 << shortest;
    for (int len = shortest; len < s.longest; ++len) {
        unused -= s.counts[len];
        if (unused < 0) {
            s.overSubscribed = true;
            return s;
        }
        unused <<= 1;
    }
    unused -= s.counts[s.longest];
    s.overSubscribed = unused < 0;
    s.unused = std::max(unused, 0);
    return s;
}

// Whether a block's literal/length code gives lengths of 16 or less (codes
// 257 to 267) at least 85 % of the room its length codes take, which is
// about how often its matches are that short.
bool MostlyShortMatches(const uint8_t* lengths, int hlit) {
    uint32_t shortRoom = 0, room = 0;
    for (int i = 257; i < hlit; ++i) {
        const uint32_t r = lengths[i] == 0 ? 0 : uint32_t{1} << (MaxCodeLength - lengths[i]);
        room += r;
        if (i <= 267) shortRoom += r;
    }
    return room != 0 && 20 * uint64_t{shortRoom} >= 17 * uint64_t{room};
}

// The next code of a length, both bit-reversed, as the stream delivers them.
inline uint32_t NextCode(uint32_t code, int length) {
    uint32_t bit = uint32_t{1} << (length - 1);
    while (code & bit) {
        code ^= bit;
        bit >>= 1;
    }
    return code ^ bit;
}

// Builds the decode table of a code that is not empty and not
// over-subscribed, its unused patterns as invalid codes of the longest
// length. Returns the first level's width: at most rootBits, and no wider
// than the longest code, so that a small block fills a small table.
int BuildTable(const uint8_t* lengths, int count, const uint32_t* valueEntries,
               const TCodeShape& shape, int rootBits, uint32_t* table) {
    // The values by length and then by value: the canonical code order.
    int offsets[MaxCodeLength + 2] = {};
    for (int len = 1; len <= MaxCodeLength; ++len)
        offsets[len + 1] = offsets[len] + shape.counts[len];
    const int valueTotal = offsets[MaxCodeLength + 1];
    uint16_t values[MaxLengths];
    for (int i = 0; i < count; ++i)
        if (lengths[i] != 0) values[offsets[lengths[i]]++] = static_cast<uint16_t>(i);
    int left[MaxCodeLength + 1];
    std::copy(shape.counts, shape.counts + MaxCodeLength + 1, left);
    left[shape.longest] += shape.unused;

    int next = 0;
    auto entry = [&](int bits) {
        const uint32_t e = next < valueTotal ? valueEntries[values[next]] : EntryInvalid;
        ++next;
        return e + (static_cast<uint32_t>(bits) << 8) + static_cast<uint32_t>(bits);
    };

    // The first level: each code's entry goes at its bit pattern in the
    // first 2^len slots, and each doubling of the table repeats the shorter
    // codes in the new half.
    const int root = std::min(rootBits, shape.longest);
    uint32_t code = 0;
    int len = 1;
    for (; len <= root; ++len) {
        for (; left[len] > 0; --left[len]) {
            table[code] = entry(len);
            code = NextCode(code, len);
        }
        if (len < root) std::memcpy(table + (1 << len), table, sizeof(uint32_t) << len);
    }

    // Longer codes: one sub-table per first-level prefix, as wide as the
    // codes under that prefix need.
    const uint32_t rootMask = (uint32_t{1} << root) - 1;
    uint32_t end = uint32_t{1} << root;
    uint32_t prefix = ~uint32_t{0};
    uint32_t start = 0;
    int width = 0;
    for (; len <= shape.longest; ++len) {
        for (; left[len] > 0; --left[len]) {
            if ((code & rootMask) != prefix) {
                prefix = code & rootMask;
                width = len - root;
                int room = 1 << width;
                while (root + width < shape.longest) {
                    room -= left[root + width];
                    if (room <= 0) break;
                    ++width;
                    room <<= 1;
                }
                start = end;
                end += uint32_t{1} << width;
                table[prefix] = EntryExceptional | EntrySubTable | start << 16 |
                                static_cast<uint32_t>(width) << 8 | static_cast<uint32_t>(root);
            }
            const uint32_t e = entry(len - root);
            for (uint32_t i = code >> root; i < uint32_t{1} << width;
                 i += uint32_t{1} << (len - root))
                table[start + i] = e;
            code = NextCode(code, len);
        }
    }
    return root;
}

// A table and its first-level mask.
struct TCode {
    const uint32_t* table;
    uint32_t mask;
};

// The distance table of a block without distance codes: its one entry ends
// the decoding at the first match, before any distance bits are read.
constexpr uint32_t NoDistanceCodes[1] = {EntryExceptional | EntryEnd};

// The fixed codes, built on first use and then only read. The fixed distance
// code leaves the patterns of codes 30 and 31 unused: they decode as invalid.
struct TFixedTables {
    TFixedTables() {
        uint8_t lengths[LiteralCount];
        for (int i = 0; i < LiteralCount; ++i)
            lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        literals.mask = static_cast<uint32_t>(
            Mask(BuildTable(lengths, LiteralCount, ValueEntries.literals,
                            ShapeOf(lengths, LiteralCount), LiteralRootBits, literalTable)));
        std::fill_n(lengths, 30, uint8_t{5});
        distances.mask = static_cast<uint32_t>(
            Mask(BuildTable(lengths, 30, ValueEntries.distances, ShapeOf(lengths, 30),
                            DistanceRootBits, distanceTable)));
        literals.table = literalTable;
        distances.table = distanceTable;
    }
    uint32_t literalTable[1 << 9];
    uint32_t distanceTable[1 << 5];
    TCode literals, distances;
};

const TFixedTables& FixedTables() {
    static const TFixedTables tables;
    return tables;
}

// What the fast loop needs of the input: two refills of eight bytes each,
// the second at most seven bytes after the first.
constexpr int FastInputMargin = 16;
// And of the window: two literals and a longest match, one step of the loop.
constexpr int FastOutputMargin = 2 + 258;
static_assert(FastOutputMargin < WindowSize);

}  // namespace

// The decoder's working state for one stream, its tables, and the steps of
// the decoding.
//
// Bits come least significant first through a 64-bit buffer. The bits above
// bitCount are either zero or the input's next bits, so that OR-ing eight
// input bytes in again (a refill without branches) leaves them as they are.
// Past the end of the input the buffer is fed zero bytes, counted as phantom
// bits, so that a lookup may look ahead of the last code; a stream that
// consumes one of them has run out.
//
// Every output byte goes through the window, which holds at least the 32768
// bytes before the next one, so that a match's source lies before it in one
// piece. Each full piece of 32768 bytes goes to the output before anything
// that might refuse the stream; when the last piece of the window is reached,
// the piece before it and the bytes since move to the window's start.
struct TInflater::TState {
    // Plain new, uninitialised as make_unique_for_overwrite would leave it: the
    // standard libraries of clang 14 (libc++, WebAssembly's too) do not have that.
    TState() : window(new uint8_t[WindowBytes + CopyOvershoot]) {}

    void Decode(const uint8_t* input, int32_t packedSize, uint8_t* output, int32_t unpackedSize);
    void Inflate();
    void Refill();
    void Consume(uint32_t n) {
        bitBuffer >>= n;
        bitCount -= n;
    }
    void CheckInput() const {
        if (bitCount < phantomBits) Fail("Inflate error: the input ends inside the stream");
    }
    uint32_t GetBits(uint32_t n);
    void Settle();
    void InflateStored();
    void InflateDynamic();
    void InflateCodes(TCode literals, TCode distances, bool shortMatches);
    template <bool ShortMatches>
    bool FastLoop(TCode literals, TCode distances);
    int64_t Produced() const { return flushed + (out - piece); }
    [[noreturn]] void Fail(const char* what) const;

    const uint8_t* input = nullptr;
    const uint8_t* in = nullptr;
    const uint8_t* inputEnd = nullptr;
    uint64_t bitBuffer = 0;
    uint32_t bitCount = 0;
    uint32_t phantomBits = 0;

    uint8_t* output = nullptr;
    int32_t unpackedSize = 0;
    int64_t flushed = 0;  // bytes already in the output
    std::unique_ptr<uint8_t[]> window;
    uint8_t* piece = nullptr;  // the window's first byte not yet in the output
    uint8_t* out = nullptr;    // the next byte of the window
    uint8_t* stop = nullptr;   // the end of the window or of the unpacked size

    uint32_t literalTable[LiteralTableSize];
    uint32_t distanceTable[DistanceTableSize];
    uint32_t codeLengthTable[CodeLengthTableSize];
};

TInflater::TInflater() : state(new TState) {}

TInflater::~TInflater() = default;

void TInflater::Decode(const uint8_t* in, int32_t packed, uint8_t* output, int32_t unpacked) {
    state->Decode(in, packed, output, unpacked);
}

int64_t TInflater::MaxUnpackedSize(int64_t packed) {
    return packed * 1032 + 1032;
}

void TInflater::TState::Fail(const char* what) const {
    // The bits still buffered that came from the input have not been used.
    const int64_t unread = std::max<int64_t>(0, int64_t{bitCount} - phantomBits);
    const int64_t next = ((in - input) * 8 - unread) / 8;
    throw EInflateError(what, std::min<int64_t>(next, inputEnd - input));
}

void TInflater::TState::Decode(const uint8_t* data, int32_t packed, uint8_t* to, int32_t unpacked) {
    input = in = inputEnd = data;
    bitBuffer = 0;
    bitCount = 0;
    phantomBits = 0;
    if (packed < 0 || unpacked < 0) Fail("Inflate error: negative size");
    inputEnd = data + packed;
    output = to;
    unpackedSize = unpacked;
    flushed = 0;
    piece = out = window.get();
    stop = out + std::min(unpacked, WindowBytes);
    Inflate();
}

void TInflater::TState::Inflate() {
    // Once the unpacked size is produced the stream has nothing more to give
    // us, so the decoding stops without reading further headers.
    bool last = false;
    while (!last && out != stop) {
        last = GetBits(1) != 0;
        switch (GetBits(2)) {
            case 0:
                InflateStored();
                break;
            case 1:
                InflateCodes(FixedTables().literals, FixedTables().distances, false);
                break;
            case 2:
                InflateDynamic();
                break;
            default:
                Fail("Inflate error #1");
        }
    }
    if (out != stop) Fail("Inflate error: the stream ends before the unpacked size is reached");
    if (out > piece) std::memcpy(output + flushed, piece, static_cast<size_t>(out - piece));
}

// Leaves at least 56 bits in the buffer.
void TInflater::TState::Refill() {
    if (inputEnd - in >= 8) {
        bitBuffer |= Load64(in) << bitCount;
        in += (63 - bitCount) >> 3;
        bitCount |= 56;
        return;
    }
    while (bitCount < 56) {
        if (in < inputEnd) {
            bitBuffer |= uint64_t{*in++} << bitCount;
        } else {
            phantomBits += 8;
        }
        bitCount += 8;
    }
}

uint32_t TInflater::TState::GetBits(uint32_t n) {
    if (bitCount < n) Refill();
    const uint32_t value = static_cast<uint32_t>(bitBuffer & Mask(n));
    Consume(n);
    CheckInput();
    return value;
}

// Hands every full piece to the output. In the last piece of the window the
// history (the piece before it) and the bytes since move to the window's
// start, so that at least a piece of room follows the next byte.
void TInflater::TState::Settle() {
    while (out - piece >= WindowSize) {
        std::memcpy(output + flushed, piece, WindowSize);
        flushed += WindowSize;
        piece += WindowSize;
    }
    uint8_t* const w = window.get();
    if (piece >= w + WindowBytes - WindowSize) {
        const int64_t kept = out - piece;
        std::memmove(w, piece - WindowSize, static_cast<size_t>(WindowSize + kept));
        piece = w + WindowSize;
        out = piece + kept;
    }
    stop = piece + std::min<int64_t>(unpackedSize - flushed, w + WindowBytes - piece);
}

void TInflater::TState::InflateStored() {
    Consume(bitCount % 8);
    const uint32_t len = GetBits(16);
    const uint32_t nlen = GetBits(16);
    if (nlen != (len ^ 0xFFFF)) Fail("InflateStored error #1");
    // The stored bytes start after NLEN: hand the whole bytes still buffered
    // back to the input.
    in -= (bitCount - phantomBits) / 8;
    bitBuffer = 0;
    bitCount = 0;
    phantomBits = 0;
    if (static_cast<int64_t>(len) > inputEnd - in)
        Fail("Inflate error: the input ends inside a stored block");
    if (static_cast<int64_t>(len) > unpackedSize - Produced())
        Fail("Inflate error: a stored block runs past the unpacked size");
    uint32_t rest = len;
    while (rest > 0) {
        const uint32_t part = std::min<uint32_t>(rest, static_cast<uint32_t>(stop - out));
        std::memcpy(out, in, part);
        in += part;
        out += part;
        rest -= part;
        Settle();
    }
}

void TInflater::TState::InflateDynamic() {
    const int hlit = static_cast<int>(GetBits(5)) + 257;
    const int hdist = static_cast<int>(GetBits(5)) + 1;
    const int hclen = static_cast<int>(GetBits(4)) + 4;
    if (hlit > 286 || hdist > 30) Fail("Inflate error: too many length or distance codes");

    uint8_t codeLengths[CodeLengthCount] = {};
    for (int i = 0; i < hclen; ++i)
        codeLengths[CodeLengthOrder[i]] = static_cast<uint8_t>(GetBits(3));
    const TCodeShape cs = ShapeOf(codeLengths, CodeLengthCount);
    if (cs.overSubscribed) Fail("Inflate error: over-subscribed code");
    if (cs.unused != 0 || cs.longest == 0) Fail("Inflate error: invalid code-length code");
    const uint32_t cmask = static_cast<uint32_t>(
        Mask(BuildTable(codeLengths, CodeLengthCount, ValueEntries.codeLengths, cs,
                        CodeLengthRootBits, codeLengthTable)));

    // The literal/length and distance lengths are one sequence: a repeat may
    // cross from the first into the second.
    uint8_t lengths[MaxLengths];
    const int total = hlit + hdist;
    int index = 0;
    uint8_t previous = 0;
    while (index < total) {
        if (bitCount < MaxCodeLength) Refill();
        const uint32_t e = codeLengthTable[bitBuffer & cmask];
        Consume(e & 0xFF);
        CheckInput();
        const uint32_t symbol = e >> 16;
        if (symbol < 16) {
            lengths[index++] = previous = static_cast<uint8_t>(symbol);
            continue;
        }
        int repeat;
        uint8_t value = 0;
        if (symbol == 16) {
            if (index == 0) Fail("Inflate error: length repeat with no previous length");
            value = previous;
            repeat = 3 + static_cast<int>(GetBits(2));
        } else if (symbol == 17) {
            repeat = 3 + static_cast<int>(GetBits(3));
        } else {
            repeat = 11 + static_cast<int>(GetBits(7));
        }
        if (repeat > total - index) Fail("Inflate error: length repeat past the last code");
        std::fill_n(lengths + index, repeat, value);
        index += repeat;
        previous = value;
    }
    if (lengths[256] == 0) Fail("Inflate error: no end-of-block code");

    // An incomplete code is refused, except a single code of one bit.
    auto acceptable = [](const TCodeShape& s) {
        return s.unused == 0 || (s.unused == 1 && s.longest == 1);
    };
    const TCodeShape ls = ShapeOf(lengths, hlit);
    if (ls.overSubscribed) Fail("Inflate error: over-subscribed code");
    if (!acceptable(ls)) Fail("Inflate error: incomplete literal/length code");
    const TCodeShape ds = ShapeOf(lengths + hlit, hdist);
    if (ds.overSubscribed) Fail("Inflate error: over-subscribed code");
    if (!acceptable(ds)) Fail("Inflate error: incomplete distance code");
    const TCode literals{
        literalTable, static_cast<uint32_t>(Mask(BuildTable(lengths, hlit, ValueEntries.literals,
                                                            ls, LiteralRootBits, literalTable)))};
    const TCode distances =
        ds.longest == 0 ? TCode{NoDistanceCodes, 0}
                        : TCode{distanceTable, static_cast<uint32_t>(Mask(BuildTable(
                                                   lengths + hlit, hdist, ValueEntries.distances,
                                                   ds, DistanceRootBits, distanceTable)))};
    InflateCodes(literals, distances, MostlyShortMatches(lengths, hlit));
}

// Decodes the symbols of one block until its end or the unpacked size. With
// input and window room to spare the fast loop runs; the symbols near the
// end of the input or of the unpacked size go one at a time here, every
// bound checked.
void TInflater::TState::InflateCodes(TCode literals, TCode distances, bool shortMatches) {
    for (;;) {
        Settle();
        if (out == stop) return;
        if (inputEnd - in >= FastInputMargin && stop - out > FastOutputMargin) {
            if (shortMatches ? FastLoop<true>(literals, distances)
                             : FastLoop<false>(literals, distances)) {
                Settle();
                return;
            }
            continue;
        }

        Refill();
        uint32_t e = literals.table[bitBuffer & literals.mask];
        if (e & EntrySubTable) {
            Consume(e & 0xFF);
            e = literals.table[(e >> 16) + (bitBuffer & Mask(e >> 8 & 0xF))];
        }
        uint64_t before = bitBuffer;
        Consume(e & 0xFF);
        CheckInput();
        if (e & EntryLiteral) {
            *out++ = static_cast<uint8_t>(e >> 16);
            continue;
        }
        if (e & EntryExceptional) {
            if (e & EntryEnd) return;
            Fail("Inflate error: invalid literal/length code");
        }
        uint32_t length = (e >> 16) + ExtraBits(before, e);

        // At most 20 bits of the 56 went to the length: the distance's code
        // and extra bits are in the buffer.
        e = distances.table[bitBuffer & distances.mask];
        if ((e & EntryExceptional) && (e & EntryEnd))
            Fail("Inflate error: a match in a block without distance codes");
        if (e & EntrySubTable) {
            Consume(e & 0xFF);
            e = distances.table[(e >> 16) + (bitBuffer & Mask(e >> 8 & 0xF))];
        }
        before = bitBuffer;
        Consume(e & 0xFF);
        CheckInput();
        if (e & EntryExceptional) Fail("Inflate error: invalid distance code");
        const uint32_t distance = (e >> 16) + ExtraBits(before, e);
        if (distance > Produced()) Fail("Inflate error: distance before the start of the output");
        if (length > unpackedSize - Produced())
            Fail("Inflate error: a match runs past the unpacked size");
        // Settle left a piece of room.
        CopyMatch<false>(out, length, distance);
        out += length;
    }
}

// The loop for the bulk of a block: the state in locals, no bound checked
// but the margins at the top. Each entry's bits are consumed as soon as it is
// read, and the next literal/length entry is looked up before the current
// match is copied. One refill gives at least 56 bits: three first-level
// literals, or a length and its distance (20 + 28 bits at most). Returns true
// at the end of the block.
template <bool ShortMatches>
bool TInflater::TState::FastLoop(TCode literals, TCode distances) {
    uint64_t buf = bitBuffer;
    // Only the low byte counts: whole entries are subtracted from it.
    uint32_t bits = bitCount;
    const uint8_t* ip = in;
    uint8_t* op = out;
    const uint8_t* const ipLimit = inputEnd - FastInputMargin;
    uint8_t* const opLimit = stop - FastOutputMargin;
    // The first byte a match may reach back to: the first output byte, or
    // once the history has moved, at least 32768 bytes back.
    const uint8_t* const history = window.get();
    const uint32_t* const lt = literals.table;
    const uint32_t* const dt = distances.table;
    const uint32_t lmask = literals.mask;
    const uint32_t dmask = distances.mask;
    const char* fault = nullptr;
    bool endOfBlock = false;

    auto refill = [&] {
        buf |= Load64(ip) << static_cast<uint8_t>(bits);
        ip += 7 - (static_cast<uint8_t>(bits) >> 3);
        bits |= 56;
    };
    auto consume = [&](uint32_t e) {
        buf >>= static_cast<uint8_t>(e);
        bits -= e;
    };
    refill();
    uint32_t e = lt[buf & lmask];
    do {
        // At least 56 bits here, and the entry of the next code looked up.
        if (e & EntryLiteral) {
            consume(e);
            *op++ = static_cast<uint8_t>(e >> 16);
            e = lt[buf & lmask];
            if (e & EntryLiteral) {
                consume(e);
                *op++ = static_cast<uint8_t>(e >> 16);
                e = lt[buf & lmask];
                if (e & EntryLiteral) {
                    consume(e);
                    *op++ = static_cast<uint8_t>(e >> 16);
                    // The lookup needs only the bits left; the refill runs beside it.
                    e = lt[buf & lmask];
                    refill();
                    continue;
                }
            }
        }
        // At least 34 bits: the length's code and extra bits.
        uint64_t before = buf;
        consume(e);
        if (e & EntryExceptional) [[unlikely]] {
            if (e & EntrySubTable) {
                e = lt[(e >> 16) + (buf & Mask(e >> 8 & 0xF))];
                before = buf;
                consume(e);
                if (e & EntryLiteral) {
                    *op++ = static_cast<uint8_t>(e >> 16);
                    e = lt[buf & lmask];
                    refill();
                    continue;
                }
            }
            if (e & EntryExceptional) {
                if (e & EntryEnd)
                    endOfBlock = true;
                else
                    fault = "Inflate error: invalid literal/length code";
                break;
            }
        }
        const uint32_t length = (e >> 16) + ExtraBits(before, e);

        // At least 14 bits: a first-level distance lookup, beside the refill.
        e = dt[buf & dmask];
        refill();
        if (e & EntryExceptional) [[unlikely]] {
            if (e & EntrySubTable) {
                consume(e);
                e = dt[(e >> 16) + (buf & Mask(e >> 8 & 0xF))];
            }
            if (e & EntryExceptional) {
                consume(e);
                fault = (e & EntryEnd) ? "Inflate error: a match in a block without distance codes"
                                       : "Inflate error: invalid distance code";
                break;
            }
        }
        before = buf;
        consume(e);
        const uint32_t distance = (e >> 16) + ExtraBits(before, e);
        if (distance > static_cast<uint32_t>(op - history)) [[unlikely]] {
            fault = "Inflate error: distance before the start of the output";
            break;
        }
        // At least 28 bits: the next lookup, beside the refill.
        e = lt[buf & lmask];
        refill();
        CopyMatch<ShortMatches>(op, length, distance);
        op += length;
    } while (ip < ipLimit && op < opLimit);

    bitBuffer = buf;
    bitCount = static_cast<uint8_t>(bits);
    in = ip;
    out = op;
    if (fault) {
        Settle();
        Fail(fault);
    }
    return endOfBlock;
}
