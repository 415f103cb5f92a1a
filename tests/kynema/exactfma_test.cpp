#include "kynema/internal/exactfma.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using kynlanes::Double2;
using kynlanes::ExactFmaLanes;

// ExactFmaSplit on two lanes, in WebAssembly's instructions where the kernels use
// those.
Double2 FmaFromSplits(Double2 a, Double2 b, Double2 c) {
#ifdef __wasm_simd128__
    using kynlanes::SplitWasm;
    return Double2(kynlanes::ExactFmaSplit(SplitWasm(v128_t(a)), SplitWasm(v128_t(b)), v128_t(c)));
#else
    using kynlanes::Split;
    return kynlanes::ExactFmaSplit(Split(a), Split(b), c);
#endif
}

uint64_t Bits(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// The same bits as std::fma, any NaN for a NaN.
bool SameAsFma(double a, double b, double c, double z) {
    const double expected = std::fma(a, b, c);
    return std::isnan(expected) ? std::isnan(z) : Bits(expected) == Bits(z);
}

// A double with a random sign, a mantissa of `bits` significant bits (few bits make
// exact products, sums that tie and cancellations) and an exponent in [lo, hi].
double RandomDouble(std::mt19937_64& random, int bits, int lo, int hi) {
    const uint64_t mantissa = (random() >> (64 - bits)) | (uint64_t(1) << (bits - 1));
    const int exponent = std::uniform_int_distribution<int>(lo, hi)(random);
    const double value = std::ldexp(double(mantissa), exponent - bits + 1);
    return random() & 1 ? -value : value;
}

struct Triple {
    double a, b, c;
};

// Every triple through two-lane vectors, each paired with its neighbours on
// either side, so that a lane that falls back does not disturb the other one.
void ExpectSameAsFma(const std::vector<Triple>& triples) {
    int mismatches = 0;
    for (size_t i = 0; i < triples.size(); ++i) {
        const Triple& t = triples[i];
        for (const Triple& other :
             {triples[(i + 1) % triples.size()], triples[(i + 7) % triples.size()]}) {
            const Double2 z =
                ExactFmaLanes(Double2{t.a, other.a}, Double2{t.b, other.b}, Double2{t.c, other.c});
            if (SameAsFma(t.a, t.b, t.c, z[0]) && SameAsFma(other.a, other.b, other.c, z[1]))
                continue;
            if (++mismatches <= 5)
                ADD_FAILURE() << std::hexfloat << "fma(" << t.a << ", " << t.b << ", " << t.c
                              << ") = " << std::fma(t.a, t.b, t.c) << ", got " << z[0];
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << 2 * triples.size() << " pairs";
}

TEST(ExactFmaTest, RandomOperandsOfEveryWidthAndScale) {
    std::mt19937_64 random(5);
    std::vector<Triple> triples;
    for (int i = 0; i < 400000; ++i) {
        auto bits = [&] { return 1 + int(random() % 53); };
        const double a = RandomDouble(random, bits(), -80, 80);
        const double b = RandomDouble(random, bits(), -80, 80);
        // c near the product's scale, where roundings interact, or anywhere.
        const int scale = std::ilogb(a * b);
        const double c = i % 4 == 0 ? RandomDouble(random, bits(), -200, 200)
                                    : RandomDouble(random, bits(), scale - 60, scale + 3);
        triples.push_back({a, b, c});
    }
    ExpectSameAsFma(triples);
}

// c cancels the rounded product to within a few units: the result is the
// product's rounding error, or the error plus a few units of c.
TEST(ExactFmaTest, CancellationsAndTies) {
    std::mt19937_64 random(7);
    std::vector<Triple> triples;
    for (int i = 0; i < 200000; ++i) {
        const double a = RandomDouble(random, 1 + int(random() % 53), -30, 30);
        const double b = RandomDouble(random, 1 + int(random() % 53), -30, 30);
        double c = -(a * b);
        for (int k = int(random() % 7) - 3; k != 0; k += k > 0 ? -1 : 1)
            c = std::nextafter(c, k > 0 ? INFINITY : -INFINITY);
        triples.push_back({a, b, c});
        // 1 + a product of a half unit of 1, a little more or a little less: ties
        // broken by the product's low bits.
        const double half = std::ldexp(1.0, -53);
        const double d = 1.0 + std::ldexp(double(int64_t(random() % 4097) - 2048), -52);
        triples.push_back({half, d, 1.0});
        triples.push_back({-half, d, 1.0});
    }
    ExpectSameAsFma(triples);
}

// The split form over the operands of the skinning kernel that uses it: a 0 or
// within 2^-400 .. 2^400, b a product of two floats, c a rounded product of
// such (near a * b's scale, or cancelling it to a few units) or a point
// halfway between two doubles that a * b, within a few units of half a unit of
// c, rounds or ties. Zero results may differ in sign only.
TEST(ExactFmaTest, SplitFormOverTheSkinningOperands) {
    std::mt19937_64 random(9);
    auto entry = [&](int lo, int hi) {
        return random() % 16 == 0 ? 0.0 : RandomDouble(random, 1 + int(random() % 53), lo, hi);
    };
    auto floats = [&](int lo, int hi) {
        const auto f = [&] {
            return static_cast<float>(RandomDouble(random, 1 + int(random() % 24), lo, hi));
        };
        return double(f()) * f();
    };
    int mismatches = 0;
    for (int i = 0; i < 300000; ++i) {
        double a = entry(-400, 399), b = floats(-140, 60), c;
        switch (i % 3) {
            case 0:
                c = std::fma(entry(-400, 399), floats(-140, 60), 0.0);
                break;
            case 1:
                c = -(a * b);
                for (int k = int(random() % 7) - 3; k != 0; k += k > 0 ? -1 : 1)
                    if (std::fabs(c) > 0x1p-600)
                        c = std::nextafter(c, k > 0 ? INFINITY : -INFINITY);
                break;
            default:
                c = 1.0 + std::ldexp(double(random() % 1024), -30);
                b = floats(-8, 0);
                a = std::copysign(std::ldexp(1.0, std::ilogb(c) - 53), random() % 2 ? 1.0 : -1.0) /
                    b;
                for (int k = int(random() % 5) - 2; k != 0; k += k > 0 ? -1 : 1)
                    a = std::nextafter(a, k > 0 ? INFINITY : -INFINITY);
        }
        const double z = FmaFromSplits(Double2{a, 1.0}, Double2{b, 1.0}, Double2{c, 0.0})[0];
        const double expected = std::fma(a, b, c);
        if (expected == 0.0 ? z == 0.0 : Bits(expected) == Bits(z)) continue;
        if (++mismatches <= 5)
            ADD_FAILURE() << std::hexfloat << "fma(" << a << ", " << b << ", " << c
                          << ") = " << expected << ", got " << z;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(ExactFmaTest, ZerosInfinitiesNaNsAndTheEdgesOfTheRange) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double values[] = {0.0,      -0.0,    1.0,     -1.5,       inf,
                             -inf,     nan,     tiny,    -0x1p-1022, 0x1p-900,
                             0x1p-460, 0x1p994, 0x1p995, -0x1p1023,  0x1.fffffffffffffp1023,
                             3.0e-160, 7.0e155};
    std::vector<Triple> triples;
    for (double a : values)
        for (double b : values)
            for (double c : values) triples.push_back({a, b, c});
    ExpectSameAsFma(triples);
}

}  // namespace
