#include "kynema/slerp.h"

#include <algorithm>

namespace {

using kynslerp::Double2;

void SlerpGroupPortable(int count, KynQuaternion* const* q, const float* factor,
                        const KynQuaternion* const* to) {
    if (count == kKynSlerpGroup)
        KynSlerpLanes<Double2, kKynSlerpGroup>(kKynSlerpGroup, q, factor, to);
    else
        KynSlerpLanes<Double2, kKynSlerpGroup>(count, q, factor, to);
}

void FinishSlerpsPortable(const KynSlerpJob* jobs, size_t count) {
    KynFinishSlerpBatch<Double2, kKynSlerpGroup>(jobs, count);
}

// Transforms run four at a time on either path: the levels of a bone tree
// are mostly short, and wider groups would run more lanes empty.
constexpr int kTransformGroup = 4;

void TransformJobsPortable(const KynTransformJob* jobs, size_t count) {
    KynTransformBatch<Double2, kTransformGroup>(jobs, count);
}

struct SlerpFunctions {
    void (*group)(int count, KynQuaternion* const* q, const float* factor,
                  const KynQuaternion* const* to);
    void (*finish)(const KynSlerpJob* jobs, size_t count);
    void (*transform)(const KynTransformJob* jobs, size_t count);
};

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KYNEMA_SLERP_AVX2 1

// The same templates on four-lane vectors. The target leaves out FMA, so the
// compiler cannot contract a product and a sum into one rounding.
__attribute__((target("avx2"))) void SlerpGroupAvx2(int count, KynQuaternion* const* q,
                                                    const float* factor,
                                                    const KynQuaternion* const* to) {
    // Full groups with a constant count, which lets the compiler unroll the lanes.
    if (count == kKynSlerpGroup)
        KynSlerpLanes<kynslerp::Double4, kKynSlerpGroup>(kKynSlerpGroup, q, factor, to);
    else
        KynSlerpLanes<kynslerp::Double4, kKynSlerpGroup>(count, q, factor, to);
}

__attribute__((target("avx2"))) void FinishSlerpsAvx2(const KynSlerpJob* jobs, size_t count) {
    KynFinishSlerpBatch<kynslerp::Double4, kKynSlerpGroup>(jobs, count);
}

__attribute__((target("avx2"))) void TransformJobsAvx2(const KynTransformJob* jobs, size_t count) {
    KynTransformBatch<kynslerp::Double4, kTransformGroup>(jobs, count);
}
#endif

bool HasAvx2() {
#ifdef KYNEMA_SLERP_AVX2
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

SlerpFunctions FunctionsFor(KynSlerpPath path) {
#ifdef KYNEMA_SLERP_AVX2
    if (path == KynSlerpPath::Avx2) return {SlerpGroupAvx2, FinishSlerpsAvx2, TransformJobsAvx2};
#endif
    (void)path;
    return {SlerpGroupPortable, FinishSlerpsPortable, TransformJobsPortable};
}

// The fastest path the processor offers, until KynSelectSlerpPath.
KynSlerpPath& CurrentPath() {
    static KynSlerpPath path = HasAvx2() ? KynSlerpPath::Avx2 : KynSlerpPath::Portable;
    return path;
}

SlerpFunctions& Current() {
    static SlerpFunctions functions = FunctionsFor(CurrentPath());
    return functions;
}

}  // namespace

bool KynSelectSlerpPath(KynSlerpPath path) {
    if (path == KynSlerpPath::Avx2 && !HasAvx2()) return false;
    CurrentPath() = path;
    Current() = FunctionsFor(path);
    return true;
}

KynSlerpPath KynGetSlerpPath() {
    return CurrentPath();
}

void KynSlerpGroup(int count, KynQuaternion* const* q, const float* factor,
                   const KynQuaternion* const* to) {
    for (int first = 0; first < count; first += kKynSlerpGroup)
        Current().group(std::min(kKynSlerpGroup, count - first), q + first, factor + first,
                        to + first);
}

void KynFinishSlerps(const KynSlerpJob* jobs, size_t count) {
    Current().finish(jobs, count);
}

void KynTransformJobs(const KynTransformJob* jobs, size_t count) {
    Current().transform(jobs, count);
}
