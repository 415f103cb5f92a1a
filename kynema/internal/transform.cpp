#include "kynema/internal/transform.h"

#include <algorithm>

#include "kynema/internal/lanepath.h"
#include "kynema/internal/lanes.h"

namespace {

using namespace kynlanes;

// The component `component` of the vector or quaternion `field` of jobs
// first .. first + kL - 1 (the last of count jobs for lanes past it),
// widened. No lambdas: they would not share the target of an AVX2 caller.
template <typename V, typename T>
[[gnu::always_inline]] inline V GatherLanes(const KynTransformJob* jobs, int first, int count,
                                            const T* KynTransformJob::*field, float T::*component) {
    typename FloatLanes<V>::type f;
    KYNEMA_UNROLL_LANES
    for (int l = 0; l < kLaneCount<V>; ++l)
        f[l] = jobs[std::min(first + l, count - 1)].*field->*component;
    return Widen<V>(f);
}

// Up to N KynTransform calls (count of them) side by side in vectors of V,
// one lane per job and one vector per component, with the operations and
// roundings of math.h lane by lane. Every job has a parent pair, none its
// own absolute pair. All jobs read their inputs before any result is
// stored, so the results equal those of the calls in order only where no
// job reads the result of an earlier one. Lanes past count repeat the last
// job and are not stored.
template <typename V, int N>
[[gnu::always_inline]] inline void TransformLanes(int count, const KynTransformJob* jobs) {
    constexpr int kL = kLaneCount<V>;
    static_assert(N % kL == 0);
    constexpr int kVectors = N / kL;
    V outputs[kVectors][7];
    KYNEMA_UNROLL_LANES
    for (int g = 0; g < kVectors; ++g) {
        const int first = g * kL;
        const V vx =
            GatherLanes<V>(jobs, first, count, &KynTransformJob::translation, &KynVector::x);
        const V vy =
            GatherLanes<V>(jobs, first, count, &KynTransformJob::translation, &KynVector::y);
        const V vz =
            GatherLanes<V>(jobs, first, count, &KynTransformJob::translation, &KynVector::z);
        const V qx =
            GatherLanes<V>(jobs, first, count, &KynTransformJob::parentRotation, &KynQuaternion::x);
        const V qy =
            GatherLanes<V>(jobs, first, count, &KynTransformJob::parentRotation, &KynQuaternion::y);
        const V qz =
            GatherLanes<V>(jobs, first, count, &KynTransformJob::parentRotation, &KynQuaternion::z);
        const V qw =
            GatherLanes<V>(jobs, first, count, &KynTransformJob::parentRotation, &KynQuaternion::w);
        // Rotate: p = conj(q) * (v, 0) (MultiplyVector), rounded to float.
        const V ox = -qx, oy = -qy, oz = -qz, ow = qw;
        const V px = RoundToFloat(ow * vx + oy * vz - oz * vy);
        const V py = RoundToFloat(ow * vy - ox * vz + oz * vx);
        const V pz = RoundToFloat(ow * vz + ox * vy - oy * vx);
        const V pw = RoundToFloat(-ox * vx - oy * vy - oz * vz);
        // then p * q (Multiply), rounded; its vector part is the rotated one.
        const V rx = RoundToFloat(pw * qx + px * qw + py * qz - pz * qy);
        const V ry = RoundToFloat(pw * qy - px * qz + py * qw + pz * qx);
        const V rz = RoundToFloat(pw * qz + px * qy - py * qx + pz * qw);
        // Add.
        outputs[g][0] = rx + GatherLanes<V>(jobs, first, count, &KynTransformJob::parentTranslation,
                                            &KynVector::x);
        outputs[g][1] = ry + GatherLanes<V>(jobs, first, count, &KynTransformJob::parentTranslation,
                                            &KynVector::y);
        outputs[g][2] = rz + GatherLanes<V>(jobs, first, count, &KynTransformJob::parentTranslation,
                                            &KynVector::z);
        // Multiply of the rotation by q.
        const V ax =
            GatherLanes<V>(jobs, first, count, &KynTransformJob::rotation, &KynQuaternion::x);
        const V ay =
            GatherLanes<V>(jobs, first, count, &KynTransformJob::rotation, &KynQuaternion::y);
        const V az =
            GatherLanes<V>(jobs, first, count, &KynTransformJob::rotation, &KynQuaternion::z);
        const V aw =
            GatherLanes<V>(jobs, first, count, &KynTransformJob::rotation, &KynQuaternion::w);
        outputs[g][3] = aw * qx + ax * qw + ay * qz - az * qy;
        outputs[g][4] = aw * qy - ax * qz + ay * qw + az * qx;
        outputs[g][5] = aw * qz + ax * qy - ay * qx + az * qw;
        outputs[g][6] = aw * qw - ax * qx - ay * qy - az * qz;
    }
    KYNEMA_UNROLL_LANES
    for (int g = 0; g < kVectors; ++g) {
        typename FloatLanes<V>::type f[7];
        KYNEMA_UNROLL_LANES
        for (int c = 0; c < 7; ++c) f[c] = Narrow(outputs[g][c]);
        KYNEMA_UNROLL_LANES
        for (int l = 0; l < kL; ++l) {
            if (g * kL + l >= count) break;
            const KynTransformJob& job = jobs[g * kL + l];
            *job.absoluteTranslation = KynVector(f[0][l], f[1][l], f[2][l]);
            *job.absoluteRotation = KynQuaternion(f[3][l], f[4][l], f[5][l], f[6][l]);
        }
    }
}

// TransformLanes of every job, N at a time.
template <typename V, int N>
[[gnu::always_inline]] inline void TransformBatch(const KynTransformJob* jobs, size_t count) {
    size_t i = 0;
    for (; i + N <= count; i += N) TransformLanes<V, N>(N, jobs + i);
    if (i < count) TransformLanes<V, N>(static_cast<int>(count - i), jobs + i);
}

// The lane code of the pose pass: a portable one, two doubles to a vector,
// and one for x86-64 processors with AVX2, four to a vector (without fused
// multiply-adds, which would round differently). Both give the floats of the

// Transforms run four at a time on either path: the levels of a bone tree
// are mostly short, and wider groups would run more lanes empty.
constexpr int kTransformGroup = 4;

void TransformJobsPortable(const KynTransformJob* jobs, size_t count) {
    TransformBatch<Double2, kTransformGroup>(jobs, count);
}

#ifdef KYNEMA_LANES_AVX2
// Without FMA, which would round differently.
__attribute__((target("avx2"))) void TransformJobsAvx2(const KynTransformJob* jobs, size_t count) {
    TransformBatch<Double4, kTransformGroup>(jobs, count);
}
#endif

}  // namespace

void KynTransformJobs(const KynTransformJob* jobs, size_t count) {
#ifdef KYNEMA_LANES_AVX2
    if (KynLanePathHasAvx2(KynActiveLanePath())) return TransformJobsAvx2(jobs, count);
#endif
    TransformJobsPortable(jobs, count);
}
