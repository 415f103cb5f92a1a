#include "codecs/inflate.h"

#include <algorithm>
#include <cstring>

namespace {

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

// Code lengths of the fixed Huffman codes.
constexpr int FixedLiteralCount = 288;
constexpr int FixedDistanceCount = 30;

struct TFixedLengths {
    uint16_t literals[FixedLiteralCount];
    uint16_t distances[FixedDistanceCount];
};

constexpr TFixedLengths MakeFixedLengths() {
    TFixedLengths f{};
    for (int i = 0; i < FixedLiteralCount; ++i)
        f.literals[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    for (int i = 0; i < FixedDistanceCount; ++i) f.distances[i] = 5;
    return f;
}

constexpr TFixedLengths FixedLengths = MakeFixedLengths();

// Length codes 257..287. Codes 286 and 287 do not exist: their extra-bit
// count is the invalid-code operation, so BuildTable marks them invalid.
constexpr uint16_t LengthBases[31] = {3,  4,   5,   6,   7,   8,   9,   10, 11, 13, 15,
                                      17, 19,  23,  27,  31,  35,  43,  51, 59, 67, 83,
                                      99, 115, 131, 163, 195, 227, 258, 0,  0};
constexpr uint8_t LengthExtras[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                                      3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};

// Distance codes 0..29. A dynamic block declares at most 286 length and 30
// distance codes, so every value that BuildTable sees has a slot.
constexpr uint16_t DistanceBases[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t DistanceExtras[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The order in which a dynamic block sends its code-length code lengths.
constexpr uint8_t CodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                         11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr int MaxCodeLength = 16;  // the longest length BuildTable takes
constexpr int MaxLengths = 320;    // HLIT + HDIST at most 288 + 32

// The longest code Deflate has: every symbol's bits, links included, fit in
// this many bits of the bit buffer.
constexpr int MaxCodeBits = 15;

constexpr uint8_t OpLiteral = 16;
constexpr uint8_t OpEndOfBlock = 15;
constexpr uint8_t OpInvalid = 99;

inline uint32_t Mask(int n) {
    return (uint32_t{1} << n) - 1;
}

// Copies a match whose source lies before it in the window without wrapping
// around, exactly length bytes: a match closer than its own length repeats
// its pattern. Fixed-size moves that may overlap each other are exact here
// because they only ever rewrite bytes with the same values.
inline void CopyForward(uint8_t* d, const uint8_t* s, int length, int distance) {
    if (distance >= length) {
        if (length < 4) {  // the shortest match, 3 bytes
            std::memcpy(d, s, 2);
            d[2] = s[2];
        } else if (length < 8) {
            std::memcpy(d, s, 4);
            std::memcpy(d + length - 4, s + length - 4, 4);
        } else if (length <= 16) {
            std::memcpy(d, s, 8);
            std::memcpy(d + length - 8, s + length - 8, 8);
        } else if (length <= 32) {
            std::memcpy(d, s, 16);
            std::memcpy(d + length - 16, s + length - 16, 16);
        } else {
            std::memcpy(d, s, length);
        }
    } else if (distance >= 8) {
        int i = 0;
        for (; i + 8 <= length; i += 8) std::memcpy(d + i, s + i, 8);
        if (i < length) std::memcpy(d + length - 8, s + length - 8, 8);
    } else if (distance >= 4) {  // a repeated pixel of four bytes, say
        int i = 0;
        for (; i + 4 <= length; i += 4) std::memcpy(d + i, s + i, 4);
        for (; i < length; ++i) d[i] = s[i];
    } else if (distance == 1) {
        std::memset(d, *s, length);
    } else {
        for (int i = 0; i < length; ++i) d[i] = s[i];
    }
}

inline uint32_t Load32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// What BuildTable returns for a code with more codes than bit patterns.
constexpr int OverSubscribed = -1;

// Builds the lookup tables of one code and returns the number of bit
// patterns that no code takes (they decode as invalid), or OverSubscribed
// before anything is built; the callers decide whether an incomplete code is
// acceptable. m is the first level's width, in and out.
int BuildTable(const uint16_t* l, int count, int simpleCount, const uint16_t* bases,
               const uint8_t* extras, THuft*& table, int& m) {
    const int eobLength = count > 256 ? l[256] : MaxCodeLength;

    int lengthCount[MaxCodeLength + 1] = {};
    for (int i = 0; i < count; ++i) ++lengthCount[l[i]];
    table = nullptr;
    if (lengthCount[0] == count) {
        m = 0;
        return 0;
    }
    int shortest = 1;
    while (lengthCount[shortest] == 0) ++shortest;
    int longest = MaxCodeLength;
    while (lengthCount[longest] == 0) --longest;
    m = std::clamp(m, shortest, longest);

    // Bit patterns that no code takes are credited to the longest length;
    // they become invalid-code slots. More codes than patterns cannot be
    // decoded at all.
    int unused = 1 << shortest;
    for (int len = shortest; len < longest; ++len) {
        unused -= lengthCount[len];
        if (unused < 0) return OverSubscribed;
        unused <<= 1;
    }
    unused -= lengthCount[longest];
    if (unused < 0) return OverSubscribed;
    lengthCount[longest] += unused;

    // The values with a code, by length and then by value.
    int offsets[MaxCodeLength + 2] = {};
    for (int len = 1; len <= MaxCodeLength; ++len)
        offsets[len + 1] = offsets[len] + lengthCount[len];
    int values[MaxLengths];
    int valueTotal = 0;
    for (int i = 0; i < count; ++i) {
        if (l[i] != 0) {
            values[offsets[l[i]]++] = i;
            ++valueTotal;
        }
    }

    // Open tables, first level at index 0. covered = bits decoded by the open
    // tables together; prefix[h] = the low code bits that lead to table h.
    THuft* tables[MaxCodeLength];
    int before[MaxCodeLength];  // bits decoded before table h
    int width[MaxCodeLength];
    uint32_t prefix[MaxCodeLength];
    int h = -1;
    int covered = 0;
    THuft** chain = &table;

    uint32_t code = 0;  // the current code, bit-reversed
    int next = 0;       // the next value of values[]
    for (int k = shortest; k <= longest; ++k) {
        for (int toPlace = lengthCount[k]; toPlace > 0; --toPlace) {
            while (k > covered) {
                const int w = covered;
                int j;
                if (h < 0) {
                    j = m;
                } else {
                    // As narrow as the codes below this prefix allow, but
                    // wide enough to take the longer codes that would fill
                    // the patterns the current length leaves free.
                    j = k - w;
                    const int cap = std::min(m, longest - w);
                    uint32_t f = uint32_t{1} << j;
                    if (f > static_cast<uint32_t>(toPlace)) {
                        f -= toPlace;
                        int len = k;
                        while (j < cap) {
                            ++j;
                            ++len;
                            f <<= 1;
                            if (f <= static_cast<uint32_t>(lengthCount[len])) break;
                            f -= lengthCount[len];
                        }
                    }
                    // Let the end-of-block code end exactly at the table's edge.
                    if (w < eobLength && eobLength < w + j) j = eobLength - w;
                }
                const int size = 1 << j;
                THuft* block = new THuft[size + 1]();
                block[0].base = static_cast<uint16_t>(size);
                *chain = block + 1;
                chain = &block[0].next;
                ++h;
                tables[h] = block + 1;
                before[h] = w;
                width[h] = j;
                prefix[h] = code & Mask(w);
                if (h > 0) {
                    THuft& link = tables[h - 1][prefix[h] >> before[h - 1]];
                    link.operation = static_cast<uint8_t>(16 + j);
                    link.bits = static_cast<uint8_t>(width[h - 1]);
                    link.next = block + 1;
                }
                covered = w + j;
            }

            THuft entry{};
            entry.bits = static_cast<uint8_t>(k - before[h]);
            if (next >= valueTotal) {
                entry.operation = OpInvalid;
            } else {
                const int value = values[next++];
                if (value < simpleCount) {
                    entry.operation = value < 256 ? OpLiteral : OpEndOfBlock;
                    entry.base = static_cast<uint16_t>(value);
                } else {
                    entry.operation = extras[value - simpleCount];
                    entry.base = bases[value - simpleCount];
                }
            }
            const uint32_t step = uint32_t{1} << (k - before[h]);
            const uint32_t size = uint32_t{1} << width[h];
            for (uint32_t i = code >> before[h]; i < size; i += step) tables[h][i] = entry;

            // Next code of this length, counted in bit-reversed order.
            uint32_t bit = uint32_t{1} << (k - 1);
            while (code & bit) {
                code ^= bit;
                bit >>= 1;
            }
            code ^= bit;
            // Close the tables whose prefix the next code no longer has.
            while (h > 0 && (code & Mask(before[h])) != prefix[h]) --h;
            covered = before[h] + width[h];
        }
    }
    return unused;
}

void FreeTable(THuft* table) {
    while (table) {
        THuft* block = table - 1;
        table = block->next;
        delete[] block;
    }
}

// Owner of a code's table handle, so that a fault inside a block frees it.
struct TTable {
    TTable() = default;
    ~TTable() { FreeTable(handle); }
    TTable(const TTable&) = delete;
    TTable& operator=(const TTable&) = delete;
    THuft* handle = nullptr;
    int bits = 0;
};

// The fixed codes, built on first use and then only read. The fixed distance
// code leaves the patterns of codes 30 and 31 unused: they decode as invalid.
struct TFixedTables {
    TFixedTables() {
        literals.bits = 7;
        BuildTable(FixedLengths.literals, FixedLiteralCount, 257, LengthBases, LengthExtras,
                   literals.handle, literals.bits);
        distances.bits = 5;
        BuildTable(FixedLengths.distances, FixedDistanceCount, 0, DistanceBases, DistanceExtras,
                   distances.handle, distances.bits);
    }
    TTable literals, distances;
};

const TFixedTables& FixedTables() {
    static const TFixedTables tables;
    return tables;
}

// The one decoding step of every Huffman code: looks up the low bits of buf
// in the table of first-level width mask, follows the links into the
// sub-tables, and consumes the code's bits (an invalid code's too). buf must
// hold MaxCodeBits bits; the returned slot tells what the code is.
inline const THuft* DecodeSymbol(const THuft* table, uint32_t mask, uint32_t& buf, int32_t& cnt) {
    const THuft* e = table + (buf & mask);
    auto isLink = [](const THuft* slot) {
        return slot->operation > OpLiteral && slot->operation != OpInvalid;
    };
    if (isLink(e)) [[unlikely]] {
        do {
            buf >>= e->bits;
            cnt -= e->bits;
            e = e->next + (buf & Mask(e->operation - 16));
        } while (isLink(e));
    }
    buf >>= e->bits;
    cnt -= e->bits;
    return e;
}

}  // namespace

// The decoder's working state for one stream, and the steps of the decoding.
// The tables of the fixed codes are built once, on the first fixed block, and
// shared by every decoder; each dynamic block builds its own.
struct TInflater::TState {
    void Decode(const uint8_t* input, int32_t packedSize, uint8_t* output, int32_t unpackedSize);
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

TInflater::TInflater() : state(std::make_unique<TState>()) {}

TInflater::~TInflater() = default;

void TInflater::Decode(const uint8_t* in, int32_t packed, uint8_t* output, int32_t unpacked) {
    state->Decode(in, packed, output, unpacked);
}

int64_t TInflater::MaxUnpackedSize(int64_t packed) {
    return packed * 1032 + 1032;
}

void TInflater::TState::Fail(const char* what) const {
    // The bits still buffered that came from the input have not been used.
    const int64_t unread = std::max(0, bitCount - phantomBits);
    const int64_t next = ((inputPosition - input) * 8 - unread) / 8;
    throw EInflateError(what, std::min<int64_t>(next, inputEnd - input));
}

void TInflater::TState::Decode(const uint8_t* in, int32_t packed, uint8_t* output,
                               int32_t unpacked) {
    input = inputPosition = inputEnd = in;
    bitBuffer = 0;
    bitCount = 0;
    phantomBits = 0;
    if (packed < 0 || unpacked < 0) Fail("Inflate error: negative size");
    inputEnd = in + packed;
    remaining = unpacked;
    unpackedSize = unpacked;
    outputPosition = output;
    Inflate();
}

void TInflater::TState::Inflate() {
    // Every byte of the window is written before a match may read it.
    window.reset(new uint8_t[WindowSize]);
    windowPosition = 0;
    try {
        // Once the unpacked size is produced the stream has nothing more to
        // give us, so the decoding stops without reading further headers.
        bool last = false;
        while (!last && remaining > 0) {
            last = GetBits(1) != 0;
            switch (GetBits(2)) {
                case 0:
                    InflateStored();
                    break;
                case 1:
                    InflateFixed();
                    break;
                case 2:
                    InflateDynamic();
                    break;
                default:
                    Fail("Inflate error #1");
            }
        }
        if (remaining > 0)
            Fail("Inflate error: the stream ends before the unpacked size is reached");
        FlushWindow();
    } catch (...) {
        window.reset();
        throw;
    }
    window.reset();
}

uint32_t TInflater::TState::NeedBits(int n) {
    while (bitCount < n) {
        if (inputPosition < inputEnd) {
            bitBuffer |= uint32_t{*inputPosition++} << bitCount;
        } else {
            phantomBits += 8;
        }
        bitCount += 8;
    }
    return bitBuffer & Mask(n);
}

void TInflater::TState::DropBits(int n) {
    bitBuffer >>= n;
    bitCount -= n;
    if (bitCount < phantomBits) Fail("Inflate error: the input ends inside the stream");
}

uint32_t TInflater::TState::GetBits(int n) {
    uint32_t value = NeedBits(n);
    DropBits(n);
    return value;
}

const THuft* TInflater::TState::NextSymbol(const THuft* table, int bits) {
    NeedBits(MaxCodeBits);
    const THuft* e = DecodeSymbol(table, Mask(bits), bitBuffer, bitCount);
    if (bitCount < phantomBits) Fail("Inflate error: the input ends inside the stream");
    return e;
}

void TInflater::TState::FlushWindow() {
    if (windowPosition > 0) {
        std::memcpy(outputPosition, window.get(), windowPosition);
        outputPosition += windowPosition;
        windowPosition = 0;
    }
}

void TInflater::TState::InflateStored() {
    DropBits(bitCount % 8);
    uint32_t len = GetBits(16);
    uint32_t nlen = GetBits(16);
    if (nlen != (len ^ 0xFFFF)) Fail("InflateStored error #1");
    // LEN and NLEN emptied the bit buffer: the stored bytes start at the input position.
    if (static_cast<int64_t>(len) > inputEnd - inputPosition)
        Fail("Inflate error: the input ends inside a stored block");
    if (static_cast<int32_t>(len) > remaining)
        Fail("Inflate error: a stored block runs past the unpacked size");
    while (len > 0) {
        uint32_t piece = std::min<uint32_t>(len, WindowSize - windowPosition);
        std::memcpy(window.get() + windowPosition, inputPosition, piece);
        inputPosition += piece;
        remaining -= static_cast<int32_t>(piece);
        len -= piece;
        windowPosition = static_cast<uint16_t>(windowPosition + piece);
        if (windowPosition == WindowSize) FlushWindow();
    }
}

void TInflater::TState::InflateFixed() {
    const TFixedTables& fixed = FixedTables();
    InflateCodes(fixed.literals.handle, fixed.distances.handle, fixed.literals.bits,
                 fixed.distances.bits);
}

void TInflater::TState::InflateDynamic() {
    int hlit = static_cast<int>(GetBits(5)) + 257;
    int hdist = static_cast<int>(GetBits(5)) + 1;
    int hclen = static_cast<int>(GetBits(4)) + 4;
    if (hlit > 286 || hdist > 30) Fail("Inflate error: too many length or distance codes");

    uint16_t lengths[MaxLengths] = {};
    for (int i = 0; i < hclen; ++i) lengths[CodeLengthOrder[i]] = static_cast<uint16_t>(GetBits(3));
    {
        TTable ct;
        ct.bits = 7;
        const int unused = BuildTable(lengths, 19, 19, nullptr, nullptr, ct.handle, ct.bits);
        if (unused == OverSubscribed) Fail("Inflate error: over-subscribed code");
        if (unused != 0 || !ct.handle) Fail("Inflate error: invalid code-length code");
        const int total = hlit + hdist;
        int index = 0;
        uint16_t previous = 0;
        while (index < total) {
            const THuft* e = NextSymbol(ct.handle, ct.bits);
            if (e->operation == OpInvalid) Fail("Inflate error: invalid code-length code");
            int symbol = e->base;
            if (symbol < 16) {
                lengths[index++] = previous = static_cast<uint16_t>(symbol);
                continue;
            }
            int repeat;
            uint16_t value = 0;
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
    }
    if (lengths[256] == 0) Fail("Inflate error: no end-of-block code");

    TTable lt, dt;
    // An incomplete code is refused, except a single code of one bit.
    auto acceptable = [](int unused, int bits) {
        return unused == 0 || (unused == 1 && bits == 1);
    };
    lt.bits = 9;
    const int literalUnused =
        BuildTable(lengths, hlit, 257, LengthBases, LengthExtras, lt.handle, lt.bits);
    if (literalUnused == OverSubscribed) Fail("Inflate error: over-subscribed code");
    if (!acceptable(literalUnused, lt.bits)) Fail("Inflate error: incomplete literal/length code");
    dt.bits = 6;
    const int distanceUnused =
        BuildTable(lengths + hlit, hdist, 0, DistanceBases, DistanceExtras, dt.handle, dt.bits);
    if (distanceUnused == OverSubscribed) Fail("Inflate error: over-subscribed code");
    if (!acceptable(distanceUnused, dt.bits)) Fail("Inflate error: incomplete distance code");
    InflateCodes(lt.handle, dt.handle, lt.bits, dt.bits);
}

void TInflater::TState::CopyMatch(int length, int distance) {
    uint8_t* w = window.get();
    int source = (windowPosition - distance) & (WindowSize - 1);
    int position = windowPosition;
    while (length > 0) {
        const int piece = std::min(length, WindowSize - std::max(source, position));
        if (position - source >= piece || source - position >= piece) {
            std::memcpy(w + position, w + source, piece);
        } else {
            // Closer than its own length: each byte is read after the one
            // before it was written, which repeats the pattern.
            for (int i = 0; i < piece; ++i) w[position + i] = w[source + i];
        }
        position += piece;
        source = (source + piece) & (WindowSize - 1);
        length -= piece;
        remaining -= piece;
        windowPosition = static_cast<uint16_t>(position);
        if (position == WindowSize) {
            FlushWindow();
            position = 0;
        }
    }
}

void TInflater::TState::InflateCodes(const THuft* lt, const THuft* dt, int lb, int db) {
    if (!lt) Fail("Inflate error: no literal/length code");
    // Near the ends of the input and of the window each symbol is decoded by
    // the general bit reader below; elsewhere the loop keeps the state in
    // locals and refills the bit buffer four bytes at a time.
    constexpr int InputMargin = 16;
    constexpr int WindowMargin = 258;
    const uint32_t lmask = Mask(lb);
    const uint32_t dmask = Mask(db);
    uint8_t* const w = window.get();

    while (remaining > 0) {
        if (phantomBits == 0 && inputEnd - inputPosition >= InputMargin &&
            windowPosition <= WindowSize - WindowMargin) {
            uint32_t buf = bitBuffer;
            int32_t cnt = bitCount;
            const uint8_t* in = inputPosition;
            int wp = windowPosition;
            int32_t rem = remaining;
            const uint8_t* const inLimit = inputEnd - InputMargin;
            bool endOfBlock = false;
            const char* fault = nullptr;
            // Leaves at least 24 bits in buf. The bits above cnt are always
            // the next input bits or zero, so OR-ing the next four bytes in
            // again never changes them. One symbol refills at most three
            // times, three bytes each, and loads four: within the margin.
            auto refill = [&] {
                buf |= Load32(in) << cnt;
                in += (31 - cnt) >> 3;
                cnt |= 24;
            };
            while (rem > 0 && in <= inLimit && wp <= WindowSize - WindowMargin) {
                refill();
                const THuft* e = DecodeSymbol(lt, lmask, buf, cnt);
                unsigned op = e->operation;
                if (op == OpLiteral) [[likely]] {
                    w[wp++] = static_cast<uint8_t>(e->base);
                    --rem;
                    continue;
                }
                if (op == OpEndOfBlock) {
                    endOfBlock = true;
                    break;
                }
                if (op == OpInvalid) [[unlikely]] {
                    fault = "Inflate error: invalid literal/length code";
                    break;
                }
                // Extra bits of the length (at most 5), then a distance code.
                refill();
                const int length = e->base + static_cast<int>(buf & Mask(op));
                buf >>= op;
                cnt -= op;
                if (!dt) {
                    fault = "Inflate error: a match in a block without distance codes";
                    break;
                }
                e = DecodeSymbol(dt, dmask, buf, cnt);
                op = e->operation;
                if (op == OpInvalid) {
                    fault = "Inflate error: invalid distance code";
                    break;
                }
                if (cnt < static_cast<int>(op)) refill();
                const int distance = e->base + static_cast<int>(buf & Mask(op));
                buf >>= op;
                cnt -= op;
                if (distance > unpackedSize - rem) {
                    fault = "Inflate error: distance before the start of the output";
                    break;
                }
                if (length > rem) {
                    fault = "Inflate error: a match runs past the unpacked size";
                    break;
                }
                rem -= length;
                const int src = wp - distance;
                if (src >= 0) {
                    CopyForward(w + wp, w + src, length, distance);
                    wp += length;
                } else if (src + WindowSize >= wp + length &&
                           src + WindowSize + length <= WindowSize) {
                    // From the end of the window, the history before the last
                    // flush, in one piece that the copy does not overwrite.
                    CopyForward(w + wp, w + src + WindowSize, length, length);
                    wp += length;
                } else {
                    windowPosition = static_cast<uint16_t>(wp);
                    remaining = rem + length;
                    CopyMatch(length, distance);
                    wp = windowPosition;
                }
            }
            // Hand the whole bytes still buffered back to the input.
            in -= cnt >> 3;
            cnt &= 7;
            bitBuffer = buf & Mask(cnt);
            bitCount = cnt;
            inputPosition = in;
            windowPosition = static_cast<uint16_t>(wp);
            remaining = rem;
            // A last match may have filled the window to its very end.
            if (windowPosition == WindowSize) FlushWindow();
            if (fault) Fail(fault);
            if (endOfBlock) return;
            continue;
        }

        // General path: one symbol.
        const THuft* e = NextSymbol(lt, lb);
        if (e->operation == OpInvalid) Fail("Inflate error: invalid literal/length code");
        if (e->operation == OpEndOfBlock) return;
        if (e->operation == OpLiteral) {
            w[windowPosition++] = static_cast<uint8_t>(e->base);
            --remaining;
            if (windowPosition == WindowSize) FlushWindow();
            continue;
        }
        const int length = e->base + static_cast<int>(GetBits(e->operation));
        if (!dt) Fail("Inflate error: a match in a block without distance codes");
        e = NextSymbol(dt, db);
        if (e->operation == OpInvalid) Fail("Inflate error: invalid distance code");
        const int distance = e->base + static_cast<int>(GetBits(e->operation));
        if (distance > unpackedSize - remaining)
            Fail("Inflate error: distance before the start of the output");
        if (length > remaining) Fail("Inflate error: a match runs past the unpacked size");
        CopyMatch(length, distance);
    }
}
