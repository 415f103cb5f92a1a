// SPDX-License-Identifier: MIT
// The lane vocabulary of the kernels: vectors of two, four or eight doubles for
// independent computations side by side, and the few operations on them
// that the operators do not give. The vector extension of g++ and clang
// gives SSE2 or AVX registers on x86-64, NEON on 64-bit ARM and plain scalar
// code elsewhere; a kernel written as a template over the vector type runs
// in every lane exactly the operations of the scalar form.
//
// Included only by the kernel sources, which are compiled together with the
// flags the kernels need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kynlanes {

typedef double Double2 __attribute__((vector_size(16)));
typedef double Double4 __attribute__((vector_size(32)));
typedef double Double8 __attribute__((vector_size(64)));
typedef float Float4 __attribute__((vector_size(16)));
typedef float Float8 __attribute__((vector_size(32)));

template <typename V>
constexpr int kLaneCount = static_cast<int>(sizeof(V) / sizeof(double));
// The lane masks of comparisons of V (-1 true, 0 false).
template <typename V>
using MaskOf = decltype(V{} < V{});

// The lanes of V as 64-bit integers, and back.
template <typename V>
[[gnu::always_inline]] inline MaskOf<V> BitsOf(V v) {
    MaskOf<V> bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}
template <typename V>
[[gnu::always_inline]] inline V FromBits(MaskOf<V> bits) {
    V v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// |x| of every lane.
template <typename V>
[[gnu::always_inline]] inline V AbsLanes(V x) {
    return FromBits<V>(BitsOf(x) & INT64_MAX);
}

// Every lane with the low 32 bits of its mantissa cleared.
template <typename V>
[[gnu::always_inline]] inline V HighHalfLanes(V x) {
    return FromBits<V>(BitsOf(x) & static_cast<int64_t>(0xFFFFFFFF00000000ull));
}

// Marks a loop over the lanes of a vector, or over a few vectors, to be
// unrolled with clang: it leaves such short loops rolled inside the large
// kernels, and a lane chosen by a loop counter then goes through memory
// (WebAssembly has no lane access by a variable index), which made the pose
// pass several times slower there. g++ unrolls what pays by itself; told to
// unroll them all, it makes the native pose pass slower.
#ifdef __clang__
#define KYNEMA_UNROLL_LANES _Pragma("GCC unroll 16")
#else
#define KYNEMA_UNROLL_LANES
#endif

// Whether every lane of a comparison holds.
template <typename Mask>
[[gnu::always_inline]] inline bool AllLanes(Mask mask) {
    auto all = mask[0];
    KYNEMA_UNROLL_LANES
    for (size_t l = 1; l < sizeof(Mask) / sizeof(all); ++l) all &= mask[l];
    return all != 0;
}

// The float lanes of a vector of doubles.
template <typename V>
struct FloatLanes {
    typedef float type __attribute__((vector_size(sizeof(V) / 2)));
};

// Floats widened to doubles. A loop over the lanes, which g++ turns into one
// conversion of the vector (for four lanes better than
// __builtin_convertvector, which it splits in halves).
template <typename V>
[[gnu::always_inline]] inline V Widen(typename FloatLanes<V>::type f) {
    V d;
    KYNEMA_UNROLL_LANES
    for (int l = 0; l < kLaneCount<V>; ++l) d[l] = f[l];
    return d;
}

// Every lane rounded to float, as a whole-vector conversion.
template <typename V>
[[gnu::always_inline]] inline typename FloatLanes<V>::type Narrow(V v) {
    return __builtin_convertvector(v, typename FloatLanes<V>::type);
}

// Every lane rounded to float and widened back. Not a loop of
// static_cast<float> over the lanes: g++ 12 at -O2 and above vectorises such
// a loop into a narrowing and a widening of the vector and then folds the
// pair away, so the lanes would keep their double values.
template <typename V>
[[gnu::always_inline]] inline V RoundToFloat(V v) {
    return Widen<V>(Narrow(v));
}

// The lanes from memory (any alignment).
template <typename V, typename T>
[[gnu::always_inline]] inline V Load(const T* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace kynlanes

// The AVX2 kernels are built wherever the compiler can target them; whether
// they run is the processor's answer (lanepath.h).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KYNEMA_LANES_AVX2 1
#endif
