// SPDX-License-Identifier: MIT
// a * b + c rounded once, lane by lane, from products and sums that each round:
// for targets without a fused multiply-add instruction (WebAssembly), where
// std::fma is a software routine many times slower. The result is std::fma's,
// bit for bit, for every input; lanes the fast form does not cover go to
// std::fma.
//
// The fast form (double precision throughout; valid while nothing overflows and
// no rounding error falls below the normal range):
//   p + e = a * b exactly          (Dekker's product, Veltkamp's split of a and b)
//   h + l = c + p exactly          (the two-sum)
//   v     = l + e rounded to odd   (the nearest double, or where the sum falls
//                                   between two doubles the one whose last bit is 1)
//   z     = h + v rounded to nearest
// Rounding the small part to odd keeps the information that the final rounding
// needs, so that the two roundings give the one of the exact sum (the theorem of
// emulating a fused multiply-add through rounding to odd). A lane where a or b is
// zero needs none of this: its product is an exact (signed) zero, and a * b + c
// rounds once. Left to std::fma: non-finite inputs, |a|, |b| or |c| of 2^995 or
// more, and a product or a nonzero c below 2^-900 in magnitude (the errors of the
// product and of the sum are multiples of 2^-1004 or more above it).
//
// The steps after the splits are also given on their own (ExactFmaSplit), for a
// kernel that splits each operand once for several products and answers itself
// for the range.
//
// Must be compiled without contraction of products and sums (as the kernels are):
// a fused step would break the exact transforms.
#pragma once

#include <cmath>
#include <cstdint>

#include "kynema/internal/lanes.h"

#ifdef __wasm_simd128__
#include <wasm_simd128.h>
#endif

namespace kynlanes {

// A value with its Veltkamp split: hi + lo is the value, each with at most 26
// significant bits, so that the product of a hi or lo of one value and a hi or
// lo of another is exact.
template <typename V>
struct SplitLanes {
    V value, hi, lo;
};

template <typename V>
[[gnu::always_inline]] inline SplitLanes<V> Split(V x) {
    const V g = x * 134217729.0;  // 2^27 + 1
    const V hi = g - (g - x);
    return {x, hi, x - hi};
}

// a * b + c rounded once, every lane, from the splits of a and b and none of
// ExactFmaLanes' checks: for lanes where nothing overflows and no rounding
// error falls below the normal range, which the caller answers for. A zero
// result may have the other sign than std::fma's.
template <typename V>
[[gnu::always_inline]] inline V ExactFmaSplit(const SplitLanes<V>& a, const SplitLanes<V>& b, V c) {
    using Mask = MaskOf<V>;
    const V p = a.value * b.value;
    const V e = ((a.hi * b.hi - p) + a.hi * b.lo + a.lo * b.hi) + a.lo * b.lo;
    // The two-sum of c and p.
    const V h = c + p;
    const V hp = h - c;
    const V l = (c - (h - hp)) + (p - hp);
    // l + e, and what rounding it lost.
    const V s = l + e;
    const V se = s - l;
    const V r = (l - (s - se)) + (e - se);
    // Rounded to odd: an inexact s is cut toward zero (one unit down in its
    // bits where r has the other sign) and its last bit set.
    const Mask bits = BitsOf(s);
    const Mask inexact = r != 0.0;
    const Mask towardZero = inexact & ((BitsOf(r) ^ bits) < 0);
    return h + FromBits<V>((bits + towardZero) | (inexact & 1));
}

template <typename V>
[[gnu::always_inline]] inline V ExactFmaLanes(V a, V b, V c) {
    using Mask = MaskOf<V>;
    constexpr double kLarge = 0x1p995;
    constexpr double kTiny = 0x1p-900;
    const V p = a * b;
    V z = ExactFmaSplit(Split(a), Split(b), c);

    const V absP = AbsLanes(p), absC = AbsLanes(c);
    const Mask zero = (a == 0.0) | (b == 0.0);
    // Also false for NaN lanes.
    const Mask covered = (AbsLanes(a) < kLarge) & (AbsLanes(b) < kLarge) & (absC < kLarge) &
                         ((absC >= kTiny) | (c == 0.0)) & (absP >= kTiny) & (absP < kLarge);
    z = zero ? p + c : z;
    const Mask done = zero | covered;
    if (!AllLanes(done))
        for (int i = 0; i < kLaneCount<V>; ++i)
            if (!done[i]) z[i] = std::fma(a[i], b[i], c[i]);
    return z;
}

#ifdef __wasm_simd128__
// The same steps in WebAssembly's 128-bit instructions, for two lanes (the
// compiler's generic vectors of this form stall its code generator).
struct WasmSplit {
    v128_t value, hi, lo;
};

[[gnu::always_inline]] inline WasmSplit SplitWasm(v128_t x) {
    const v128_t g = wasm_f64x2_mul(x, wasm_f64x2_splat(134217729.0));
    const v128_t hi = wasm_f64x2_sub(g, wasm_f64x2_sub(g, x));
    return {x, hi, wasm_f64x2_sub(x, hi)};
}

// Lane `l` of each of a split's parts over both lanes.
template <int l>
[[gnu::always_inline]] inline WasmSplit SpreadWasm(const WasmSplit& x) {
    return {wasm_i64x2_shuffle(x.value, x.value, l, l), wasm_i64x2_shuffle(x.hi, x.hi, l, l),
            wasm_i64x2_shuffle(x.lo, x.lo, l, l)};
}

[[gnu::always_inline]] inline v128_t ExactFmaSplit(const WasmSplit& a, const WasmSplit& b,
                                                   v128_t c) {
    const v128_t p = wasm_f64x2_mul(a.value, b.value);
    const v128_t e =
        wasm_f64x2_add(wasm_f64x2_add(wasm_f64x2_add(wasm_f64x2_sub(wasm_f64x2_mul(a.hi, b.hi), p),
                                                     wasm_f64x2_mul(a.hi, b.lo)),
                                      wasm_f64x2_mul(a.lo, b.hi)),
                       wasm_f64x2_mul(a.lo, b.lo));
    auto twoSumError = [](v128_t x, v128_t y, v128_t sum) {
        const v128_t yy = wasm_f64x2_sub(sum, x);
        return wasm_f64x2_add(wasm_f64x2_sub(x, wasm_f64x2_sub(sum, yy)), wasm_f64x2_sub(y, yy));
    };
    const v128_t h = wasm_f64x2_add(c, p);
    const v128_t l = twoSumError(c, p, h);
    const v128_t s = wasm_f64x2_add(l, e);
    const v128_t r = twoSumError(l, e, s);
    // Rounded to odd: an inexact s cut toward zero, its last bit set.
    const v128_t inexact = wasm_f64x2_ne(r, wasm_f64x2_splat(0.0));
    const v128_t opposite = wasm_i64x2_shr(wasm_v128_xor(r, s), 63);  // -1 where the signs differ
    const v128_t cut = wasm_i64x2_add(s, wasm_v128_and(opposite, inexact));
    return wasm_f64x2_add(h, wasm_v128_or(cut, wasm_v128_and(inexact, wasm_i64x2_splat(1))));
}

[[gnu::always_inline]] inline Double2 ExactFmaLanes(Double2 a2, Double2 b2, Double2 c2) {
    const v128_t a = v128_t(a2), b = v128_t(b2), c = v128_t(c2);
    v128_t z = ExactFmaSplit(SplitWasm(a), SplitWasm(b), c);

    const v128_t zero = wasm_f64x2_splat(0.0);
    const v128_t large = wasm_f64x2_splat(0x1p995), tiny = wasm_f64x2_splat(0x1p-900);
    const v128_t p = wasm_f64x2_mul(a, b);
    const v128_t absP = wasm_f64x2_abs(p), absC = wasm_f64x2_abs(c);
    const v128_t zeroFactor = wasm_v128_or(wasm_f64x2_eq(a, zero), wasm_f64x2_eq(b, zero));
    const v128_t covered = wasm_v128_and(
        wasm_v128_and(
            wasm_v128_and(wasm_f64x2_lt(wasm_f64x2_abs(a), large),
                          wasm_f64x2_lt(wasm_f64x2_abs(b), large)),
            wasm_v128_and(wasm_f64x2_lt(absC, large),
                          wasm_v128_or(wasm_f64x2_ge(absC, tiny), wasm_f64x2_eq(c, zero)))),
        wasm_v128_and(wasm_f64x2_ge(absP, tiny), wasm_f64x2_lt(absP, large)));
    z = wasm_v128_bitselect(wasm_f64x2_add(p, c), z, zeroFactor);
    Double2 result = Double2(z);
    const v128_t done = wasm_v128_or(zeroFactor, covered);
    if (!wasm_i64x2_all_true(done)) {
        if (wasm_i64x2_extract_lane(done, 0) == 0) result[0] = std::fma(a2[0], b2[0], c2[0]);
        if (wasm_i64x2_extract_lane(done, 1) == 0) result[1] = std::fma(a2[1], b2[1], c2[1]);
    }
    return result;
}
#endif

}  // namespace kynlanes
