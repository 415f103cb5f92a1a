// SPDX-License-Identifier: MIT
// The inflate decoder against zlib as the encoder, and on hand-built streams.
#include "codecs/inflate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "deflate_fixture.h"

using namespace deflatetest;

namespace {

Bytes Inflate(const Bytes& packed, size_t unpackedSize) {
    Bytes out(unpackedSize);
    TInflater inflater;
    inflater.Decode(packed.data(), static_cast<int32_t>(packed.size()), out.data(),
                    static_cast<int32_t>(unpackedSize));
    return out;
}

// The message of the error that decoding raises, or "" when it succeeds.
std::string InflateError(const Bytes& packed, size_t unpackedSize) {
    try {
        Inflate(packed, unpackedSize);
    } catch (const EInflateError& e) {
        return e.what();
    }
    return "";
}

Bytes Repeat(uint8_t value, size_t count) {
    return Bytes(count, value);
}

}  // namespace

struct ZlibCase {
    const char* name;
    Bytes data;
};

// Every level and strategy of zlib, on text, interface pixels, random bytes
// (stored blocks) and a long run; several blocks in one stream with flushes.
TEST(InflateAgainstZlib, DecodesWhatZlibEncodes) {
    const std::vector<ZlibCase> inputs = {
        {"text", TextLike(300000)},
        {"rgba", InterfaceLike(256, 256)},
        {"random", RandomBytes(70000, 5)},
        {"run", Repeat('x', 100000)},
        {"tiny", {'a'}},
    };
    struct Mode {
        int level, strategy;
        size_t flushEvery;
    };
    const Mode modes[] = {
        {0, Z_DEFAULT_STRATEGY, 0},
        {1, Z_DEFAULT_STRATEGY, 0},
        {6, Z_DEFAULT_STRATEGY, 0},
        {9, Z_DEFAULT_STRATEGY, 0},
        {6, Z_FIXED, 0},
        {6, Z_HUFFMAN_ONLY, 0},
        {6, Z_RLE, 0},
        {6, Z_DEFAULT_STRATEGY, 7777},
        {1, Z_FIXED, 30000},
        {0, Z_DEFAULT_STRATEGY, 9000},
    };
    for (const ZlibCase& input : inputs) {
        for (const Mode& mode : modes) {
            SCOPED_TRACE(std::string(input.name) + " level " + std::to_string(mode.level) +
                         " strategy " + std::to_string(mode.strategy) + " flush " +
                         std::to_string(mode.flushEvery));
            Bytes packed = ZlibDeflate(input.data, mode.level, mode.strategy, mode.flushEvery);
            EXPECT_EQ(Inflate(packed, input.data.size()), input.data);
        }
    }
}

// A prefix of a stream either decodes to the right bytes (when only the end
// of the last block was cut) or is refused; it never yields wrong bytes.
TEST(InflateAgainstZlib, TruncatedStreamsAreRefusedAtEveryByte) {
    const Bytes data = TextLike(3000, 9);
    for (int level : {0, 1, 9}) {
        const Bytes packed = ZlibDeflate(data, level, Z_DEFAULT_STRATEGY, 1000);
        for (size_t cut = 0; cut < packed.size(); ++cut) {
            Bytes prefix(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut));
            Bytes out(data.size(), 0);
            try {
                TInflater inflater;
                inflater.Decode(prefix.data(), static_cast<int32_t>(prefix.size()), out.data(),
                                static_cast<int32_t>(out.size()));
                EXPECT_EQ(out, data) << "level " << level << " cut at " << cut;
            } catch (const EInflateError&) {
            }
        }
    }
}

TEST(InflateStored, LengthZeroIsValidAndAMismatchedComplementIsRefused) {
    BitWriter empty;
    empty.Bits(0, 1).Bits(0, 2).Align(); /* BFINAL 0, BTYPE 0 */
    empty.Bits(0, 16).Bits(0xFFFF, 16);  /* LEN 0, NLEN 0xFFFF */
    empty.Bits(1, 1).Bits(0, 2).Align(); /* BFINAL 1, BTYPE 0 */
    empty.Bits(2, 16).Bits(0xFFFD, 16);  /* LEN 2, NLEN */
    empty.Raw({'o', 'k'});
    EXPECT_EQ(Inflate(empty.Finish(), 2), (Bytes{'o', 'k'}));

    BitWriter bad;
    bad.Bits(1, 1).Bits(0, 2).Align(); /* BFINAL 1, BTYPE 0 */
    bad.Bits(5, 16).Bits(5, 16);       /* LEN 5, NLEN 5 */
    bad.Raw({1, 2, 3, 4, 5});
    EXPECT_EQ(InflateError(bad.Finish(), 5), "InflateStored error #1");
}

TEST(InflateStored, BlockTypeThreeIsRefused) {
    BitWriter w;
    w.Bits(1, 1).Bits(3, 2); /* BFINAL 1, BTYPE 3 */
    EXPECT_EQ(InflateError(w.Finish(), 10), "Inflate error #1");
}

// 40000 stored bytes reach the output as 32768 and then 7232: when a later
// block is refused, the first full window is in the output and the rest is not.
TEST(InflateStored, FortyThousandBytesAreFlushedAsAFullWindowAndTheRest) {
    const Bytes data = RandomBytes(40000, 3);
    auto stream = [&](bool thenBadBlock) {
        BitWriter w;
        w.Bits(thenBadBlock ? 0 : 1, 1).Bits(0, 2).Align(); /* BFINAL, BTYPE 0 */
        w.Bits(40000, 16).Bits(40000 ^ 0xFFFF, 16);         /* LEN, NLEN */
        w.Raw(data);
        if (thenBadBlock) w.Bits(1, 1).Bits(3, 2); /* BFINAL 1, BTYPE 3 */
        return w.Finish();
    };
    EXPECT_EQ(Inflate(stream(false), data.size()), data);

    const Bytes bad = stream(true);
    Bytes out(40001, 0xEE);
    TInflater inflater;
    EXPECT_THROW(inflater.Decode(bad.data(), static_cast<int32_t>(bad.size()), out.data(), 40001),
                 EInflateError);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 32768, out.begin()));
    EXPECT_EQ(out[32768], 0xEE);
    EXPECT_EQ(out[39999], 0xEE);
}

// A block refused after its codes have filled a window, with input to spare:
// the full window reaches the output before the error, the rest does not.
TEST(InflateFixed, AFaultAfterAFullWindowLeavesTheRestOfTheOutputAlone) {
    const Bytes head = RandomBytes(1000, 13);
    BitWriter w;
    w.Bits(1, 1).Bits(1, 2); /* BFINAL 1, BTYPE 1 */
    for (uint8_t b : head) w.FixedLiteral(b);
    Bytes want = head;
    for (int i = 0; i < 125; ++i) {
        w.FixedLiteral(285);              /* length 258 */
        w.FixedDistance(19).Bits(231, 8); /* distance 769 + 231 = 1000 */
        for (int j = 0; j < 258; ++j) want.push_back(want[want.size() - 1000]);
    }
    w.FixedLiteral(286); /* invalid */
    w.Align().Raw(Bytes(40, 0));
    const Bytes packed = w.Finish();
    ASSERT_GT(want.size(), 32768u);

    Bytes out(40000, 0xEE);
    TInflater inflater;
    try {
        inflater.Decode(packed.data(), static_cast<int32_t>(packed.size()), out.data(), 40000);
        ADD_FAILURE() << "no error";
    } catch (const EInflateError& e) {
        EXPECT_NE(std::string(e.what()).find("invalid literal/length code"), std::string::npos);
    }
    EXPECT_TRUE(std::equal(want.begin(), want.begin() + 32768, out.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + 32768, out.end(), [](uint8_t b) { return b == 0xEE; }));
}

// Nothing to produce: nothing is read, not even the first block header, and
// the output may be absent.
TEST(InflateCodes, AnUnpackedSizeOfZeroReadsNothing) {
    TInflater inflater;
    inflater.Decode(nullptr, 0, nullptr, 0);
    const Bytes typeThree = {0x07};
    inflater.Decode(typeThree.data(), 1, nullptr, 0);
}

TEST(InflateFixed, DistanceOneLengthTwoHundredFiftyEightRepeatsTheByte) {
    BitWriter w;
    w.Bits(1, 1).Bits(1, 2); /* BFINAL 1, BTYPE 1 */
    w.FixedLiteral('z');     /* literal 'z' */
    w.FixedLiteral(285);     /* length 258 */
    w.FixedDistance(0);      /* distance 1 */
    w.FixedLiteral(256);     /* end of block */
    EXPECT_EQ(Inflate(w.Finish(), 259), Repeat('z', 259));
}

// A match that starts 8 bytes before window position 32768 is split there:
// its first part is flushed with the full window, the rest starts the next.
TEST(InflateFixed, MatchAcrossTheEndOfTheWindow) {
    Bytes head = RandomBytes(32760, 11);
    BitWriter v;
    v.Bits(0, 1).Bits(0, 2).Align();            /* BFINAL 0, BTYPE 0 */
    v.Bits(32760, 16).Bits(32760 ^ 0xFFFF, 16); /* LEN, NLEN */
    v.Raw(head);
    v.Bits(1, 1).Bits(1, 2);            /* BFINAL 1, BTYPE 1 */
    v.FixedLiteral(284).Bits(31, 5);    /* length 258 */
    v.FixedDistance(29).Bits(8183, 13); /* distance 24577 + 8183 = 32760 */
    v.FixedLiteral(256);                /* end of block */
    Bytes want = head;
    for (int i = 0; i < 258; ++i) want.push_back(want[static_cast<size_t>(i)]);
    EXPECT_EQ(Inflate(v.Finish(), want.size()), want);
}

// A match that fills the window exactly up to its end, with more codes after
// it: the full window goes out before the next byte comes in.
TEST(InflateFixed, MatchEndingExactlyAtTheEndOfTheWindow) {
    const Bytes head = RandomBytes(32510, 12);
    BitWriter w;
    w.Bits(0, 1).Bits(0, 2).Align();            /* BFINAL 0, BTYPE 0 */
    w.Bits(32510, 16).Bits(32510 ^ 0xFFFF, 16); /* LEN, NLEN */
    w.Raw(head);
    w.Bits(1, 1).Bits(1, 2); /* BFINAL 1, BTYPE 1 */
    w.FixedLiteral(285);     /* length 258 */
    w.FixedDistance(0);      /* distance 1 */
    for (int i = 0; i < 40; ++i) w.FixedLiteral('a' + i % 26);
    w.FixedLiteral(256); /* end of block */
    Bytes want = head;
    want.insert(want.end(), 258, head.back());
    for (int i = 0; i < 40; ++i) want.push_back(static_cast<uint8_t>('a' + i % 26));
    EXPECT_EQ(Inflate(w.Finish(), want.size()), want);
}

// The same literals and match as a fixed block and as a dynamic block.
TEST(InflateDynamic, DecodesLikeTheSameContentInAFixedBlock) {
    const Bytes expected = {'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 'd'};
    BitWriter f;
    f.Bits(1, 1).Bits(1, 2); /* BFINAL 1, BTYPE 1 */
    for (int c : {'a', 'b', 'c'}) f.FixedLiteral(c);
    f.FixedLiteral(260); /* length 6 */
    f.FixedDistance(2);  /* distance 3 */
    f.FixedLiteral('d');
    f.FixedLiteral(256); /* end of block */
    EXPECT_EQ(Inflate(f.Finish(), expected.size()), expected);

    std::vector<int> lit(261, 0), dist(3, 0);
    lit['a'] = lit['b'] = lit['c'] = lit['d'] = 3;
    lit[256] = 2;
    lit[260] = 2;
    dist[2] = 1; /* a single one-bit distance code is allowed */
    BitWriter d;
    DynamicCodes c = DynamicHeader(d, true, lit, dist);
    for (int s : {'a', 'b', 'c'}) d.Code(c.literalCodes[s], 3);
    d.Code(c.literalCodes[260], 2); /* length 6 */
    d.Code(c.distanceCodes[2], 1);  /* distance 3 */
    d.Code(c.literalCodes['d'], 3);
    d.Code(c.literalCodes[256], 2); /* end of block */
    EXPECT_EQ(Inflate(d.Finish(), expected.size()), expected);
}

// Codes of 1 to 15 bits (one per length) need first-level and several levels
// of sub-tables; the end-of-block code is 10 bits long, inside a sub-table.
TEST(InflateDynamic, LongCodesInSubTables) {
    std::vector<int> lit(257, 0), dist(1, 0);
    Bytes symbols;
    for (int i = 0; i < 15; ++i) {
        int symbol = i == 9 ? 256 : 'A' + i;
        lit[symbol] = i + 1;
        if (symbol != 256) symbols.push_back(static_cast<uint8_t>(symbol));
    }
    lit['Z'] = 15; /* completes the code */
    symbols.push_back('Z');
    BitWriter w;
    DynamicCodes c = DynamicHeader(w, true, lit, dist);
    for (uint8_t s : symbols) w.Code(c.literalCodes[s], lit[s]);
    w.Code(c.literalCodes[256], lit[256]);
    EXPECT_EQ(Inflate(w.Finish(), symbols.size()), symbols);
}

// A code that gives short lengths nearly all its room (as in small-pixel
// images and text) still decodes every length at every distance, the long
// ones past 16 bytes included.
TEST(InflateDynamic, LongMatchesInABlockOfMostlyShortOnes) {
    // Literals 0..157 in 8 bits, the rest and end-of-block in 9, lengths
    // 3..16 (codes 257..267) in 6 and the longer ones in 10: a complete code.
    std::vector<int> lit(286, 9), dist(30, 5);
    std::fill(lit.begin(), lit.begin() + 158, 8);
    std::fill(lit.begin() + 257, lit.begin() + 268, 6);
    std::fill(lit.begin() + 268, lit.end(), 10);
    dist[28] = dist[29] = 4;
    const int lengthBases[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    const int distanceBases[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                   33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                   1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    auto extraBits = [](int code) { return code < 4 ? 0 : (code - 2) / 2; };

    BitWriter w;
    const DynamicCodes c = DynamicHeader(w, true, lit, dist);
    Bytes want;
    auto literal = [&](uint8_t b) {
        w.Code(c.literalCodes[b], lit[b]);
        want.push_back(b);
    };
    auto match = [&](int length, int distance) {
        int lc = 28;
        while (lengthBases[lc] > length) --lc;
        w.Code(c.literalCodes[257 + lc], lit[257 + lc]);
        w.Bits(static_cast<uint32_t>(length - lengthBases[lc]),
               lc < 8 || lc == 28 ? 0 : (lc - 4) / 4);
        int dc = 29;
        while (distanceBases[dc] > distance) --dc;
        w.Code(c.distanceCodes[dc], dist[dc]);
        w.Bits(static_cast<uint32_t>(distance - distanceBases[dc]), extraBits(dc));
        for (int i = 0; i < length; ++i) want.push_back(want[want.size() - distance]);
    };
    for (uint8_t b : RandomBytes(200, 21)) literal(b);
    for (int distance : {1, 2, 3, 4, 7, 8, 12, 16, 20, 40, 100})
        for (int length : {3, 8, 15, 16, 17, 24, 40, 41, 100, 258}) match(length, distance);
    for (uint8_t b : RandomBytes(300, 22)) literal(b);
    w.Code(c.literalCodes[256], lit[256]);
    EXPECT_EQ(Inflate(w.Finish(), want.size()), want);
}

// The decoding ends when the unpacked size is produced, even inside a block
// that is not the last: what follows (here its end code and a block of type
// 3) is never read.
TEST(InflateCodes, UnpackedSizeReachedInsideANonFinalBlock) {
    BitWriter w;
    w.Bits(0, 1).Bits(1, 2); /* BFINAL 0, BTYPE 1 */
    w.FixedLiteral('h').FixedLiteral('i');
    w.FixedLiteral(256);     /* end of block, not read */
    w.Bits(1, 1).Bits(3, 2); /* BFINAL 1, BTYPE 3, not read */
    const Bytes packed = w.Finish();
    EXPECT_EQ(Inflate(packed, 2), (Bytes{'h', 'i'}));
    EXPECT_EQ(InflateError(packed, 3), "Inflate error #1");

    // zlib's flushes end with an empty stored block and an empty final block.
    const Bytes text = TextLike(5000, 4);
    EXPECT_EQ(Inflate(ZlibDeflate(text, 6, Z_DEFAULT_STRATEGY, 5000), text.size()), text);
}

// Damaged streams: each ends the decoding with an error that names the fault.
TEST(InflateErrors, DamagedStreamsAreRefusedWithTheirCause) {
    struct Case {
        const char* name;
        Bytes packed;
        size_t unpacked;
        const char* message;
    };
    std::vector<Case> cases;
    auto fixed = [](auto body) {
        BitWriter w;
        w.Bits(1, 1).Bits(1, 2); /* BFINAL 1, BTYPE 1 */
        body(w);
        return w.Finish();
    };
    cases.push_back({"literal/length code 286",
                     fixed([](BitWriter& w) { w.FixedLiteral('a').FixedLiteral(286); }), 10,
                     "invalid literal/length code"});
    cases.push_back({"literal/length code 287",
                     fixed([](BitWriter& w) { w.FixedLiteral('a').FixedLiteral(287); }), 10,
                     "invalid literal/length code"});
    cases.push_back({"distance code 30", fixed([](BitWriter& w) {
                         w.FixedLiteral('a').FixedLiteral(257).FixedDistance(30);
                     }),
                     10, "invalid distance code"});
    cases.push_back({"distance code 31", fixed([](BitWriter& w) {
                         w.FixedLiteral('a').FixedLiteral(257).FixedDistance(31);
                     }),
                     10, "invalid distance code"});
    cases.push_back({"distance before the output", fixed([](BitWriter& w) {
                         w.FixedLiteral('a').FixedLiteral(257).FixedDistance(1);
                     }),
                     10, "distance before the start of the output"});
    cases.push_back({"match at the very start",
                     fixed([](BitWriter& w) { w.FixedLiteral(257).FixedDistance(0); }), 10,
                     "distance before the start of the output"});
    cases.push_back({"final match past the unpacked size", fixed([](BitWriter& w) {
                         w.FixedLiteral('a').FixedLiteral(265).Bits(0, 1).FixedDistance(0);
                     }),
                     5, "runs past the unpacked size"});
    cases.push_back({"stream ends early",
                     fixed([](BitWriter& w) { w.FixedLiteral('a').FixedLiteral(256); }), 10,
                     "ends before the unpacked size"});
    cases.push_back(
        {"input runs out", fixed([](BitWriter& w) { w.FixedLiteral('a'); }), 10, "input ends"});
    {
        BitWriter w;
        w.Bits(1, 1).Bits(0, 2).Align().Bits(9, 16).Bits(9 ^ 0xFFFF, 16).Raw({1, 2, 3});
        cases.push_back(
            {"stored block past the input", w.Finish(), 9, "input ends inside a stored block"});
    }
    {
        BitWriter w;
        w.Bits(1, 1).Bits(0, 2).Align().Bits(3, 16).Bits(3 ^ 0xFFFF, 16).Raw({1, 2, 3});
        cases.push_back(
            {"stored block past the unpacked size", w.Finish(), 2, "runs past the unpacked size"});
    }
    {
        BitWriter w;
        w.Bits(1, 1).Bits(2, 2);             /* BFINAL 1, BTYPE 2 */
        w.Bits(30, 5).Bits(0, 5).Bits(0, 4); /* HLIT 287, HDIST 1, HCLEN 4 */
        cases.push_back(
            {"287 literal/length codes", w.Finish(), 10, "too many length or distance codes"});
    }
    {
        BitWriter w;
        w.Bits(1, 1).Bits(2, 2);             /* BFINAL 1, BTYPE 2 */
        w.Bits(0, 5).Bits(30, 5).Bits(0, 4); /* HLIT 257, HDIST 31, HCLEN 4 */
        cases.push_back({"31 distance codes", w.Finish(), 10, "too many length or distance codes"});
    }
    {
        BitWriter w;
        w.Bits(1, 1).Bits(2, 2);                   /* BFINAL 1, BTYPE 2 */
        w.Bits(0, 5).Bits(0, 5).Bits(15, 4);       /* HLIT 257, HDIST 1, HCLEN 19 */
        for (int i = 0; i < 19; ++i) w.Bits(1, 3); /* 19 code-length codes of one bit */
        cases.push_back(
            {"over-subscribed code-length code", w.Finish(), 10, "over-subscribed code"});
    }
    {
        BitWriter w;
        w.Bits(1, 1).Bits(2, 2);            /* BFINAL 1, BTYPE 2 */
        w.Bits(0, 5).Bits(0, 5).Bits(0, 4); /* HLIT 257, HDIST 1, HCLEN 4 */
        w.Bits(2, 3).Bits(0, 3).Bits(0, 3).Bits(
            2, 3); /* lengths of 16, 17, 18, 0: half the patterns */
        cases.push_back(
            {"incomplete code-length code", w.Finish(), 10, "invalid code-length code"});
    }
    const std::vector<int> cl = HeaderCodeLengths();
    const std::vector<uint32_t> clc = CanonicalCodes(cl);
    auto header = [&](BitWriter& w, int hlit, int hdist) {
        w.Bits(1, 1).Bits(2, 2); /* BFINAL 1, BTYPE 2 */
        w.Bits(static_cast<uint32_t>(hlit - 257), 5)
            .Bits(static_cast<uint32_t>(hdist - 1), 5)
            .Bits(15, 4);
        for (int i : kCodeLengthOrder)
            w.Bits(static_cast<uint32_t>(cl[i]), 3); /* code-length code */
    };
    {
        BitWriter w;
        header(w, 257, 1);
        w.Code(clc[16], cl[16]).Bits(0, 2); /* repeat 16 with no previous length */
        cases.push_back({"repeat with no previous length", w.Finish(), 10, "no previous length"});
    }
    {
        BitWriter w;
        header(w, 257, 1);
        w.Code(clc[18], cl[18]).Bits(127, 7); /* 138 zeros */
        w.Code(clc[18], cl[18]).Bits(127, 7); /* 138 zeros: 276 of 258 */
        cases.push_back({"repeat past HLIT + HDIST", w.Finish(), 10, "repeat past the last code"});
    }
    {
        BitWriter w;
        header(w, 257, 1);
        w.Code(clc[18], cl[18]).Bits(127, 7); /* 138 zeros */
        w.Code(clc[18], cl[18]).Bits(107, 7); /* 118 zeros: 256 */
        w.Code(clc[0], cl[0]);                /* end-of-block code length 0 */
        w.Code(clc[1], cl[1]);                /* distance code length 1 */
        cases.push_back({"no end-of-block code", w.Finish(), 10, "no end-of-block code"});
    }
    {
        std::vector<int> lit(257, 0), dist(1, 1);
        lit['a'] = 1;
        lit[256] = 2; /* half a pattern left over */
        BitWriter w;
        DynamicHeader(w, true, lit, dist);
        cases.push_back(
            {"incomplete literal/length code", w.Finish(), 10, "incomplete literal/length code"});
    }
    {
        std::vector<int> lit(257, 0), dist(2, 2);
        lit['a'] = 1;
        lit[256] = 1;
        BitWriter w;
        DynamicHeader(w, true, lit, dist);
        cases.push_back({"incomplete distance code", w.Finish(), 10, "incomplete distance code"});
    }
    {
        std::vector<int> lit(257, 0), dist(1, 1);
        lit['a'] = lit['b'] = lit[256] = 1;
        BitWriter w;
        DynamicHeader(w, true, lit, dist);
        cases.push_back(
            {"over-subscribed literal/length code", w.Finish(), 10, "over-subscribed code"});
    }
    {
        std::vector<int> lit(258, 0), dist(1, 0);
        lit['a'] = 1;
        lit[256] = 2;
        lit[257] = 2;
        BitWriter w;
        DynamicCodes c = DynamicHeader(w, true, lit, dist);
        w.Code(c.literalCodes['a'], 1).Code(c.literalCodes[257], 2); /* a match, no distance code */
        cases.push_back({"match without distance codes", w.Finish(), 10, "without distance codes"});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message = InflateError(c.packed, c.unpacked);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

// Where a refused stream stopped: the byte holding the next bit the decoder
// would have read, whether the fault is met near the end of the input (one
// symbol at a time) or with input to spare (the buffered loop, which must
// hand back the bytes it read ahead).
TEST(InflateErrors, StoppedAtNamesTheByteAfterTheLastBitRead) {
    struct Case {
        const char* name;
        Bytes packed;
        int64_t stoppedAt;
    };
    std::vector<Case> cases;
    {
        BitWriter w;
        w.Bits(1, 1).Bits(3, 2); /* BFINAL 1, BTYPE 3: bits 0..2 */
        cases.push_back({"block type 3", w.Finish(), 0});
    }
    {
        BitWriter w;
        w.Bits(1, 1).Bits(0, 2).Align(); /* BFINAL 1, BTYPE 0: byte 0 */
        w.Bits(5, 16).Bits(5, 16);       /* LEN 5, NLEN 5: bytes 1..4 */
        w.Raw({1, 2, 3, 4, 5});
        cases.push_back({"stored complement", w.Finish(), 5});
    }
    for (const int padding : {0, 40}) {
        BitWriter w;
        w.Bits(0, 1).Bits(0, 2).Align();        /* BFINAL 0, BTYPE 0: byte 0 */
        w.Bits(100, 16).Bits(100 ^ 0xFFFF, 16); /* LEN, NLEN: bytes 1..4 */
        w.Raw(RandomBytes(100, 8));             /* bytes 5..104 */
        w.Bits(1, 1).Bits(1, 2);                /* BFINAL 1, BTYPE 1: from byte 105 */
        w.FixedLiteral('a');                    /* 8 bits */
        w.FixedLiteral(257);                    /* length 3, 7 bits */
        w.FixedDistance(30);                    /* invalid, 5 bits: ends in bit 22 */
        w.Align();
        w.Raw(Bytes(static_cast<size_t>(padding), 0));
        cases.push_back(
            {padding ? "invalid distance, input to spare" : "invalid distance", w.Finish(), 107});
    }
    {
        BitWriter w;
        w.Bits(1, 1).Bits(1, 2).FixedLiteral('a'); /* no end of block: 2 bytes */
        cases.push_back({"input runs out", w.Finish(), 2});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Inflate(c.packed, 300);
            ADD_FAILURE() << "no error";
        } catch (const EInflateError& e) {
            EXPECT_EQ(e.StoppedAt, c.stoppedAt) << e.what();
        }
    }
}
