#include "kynema/internal/lanepath.h"

#include "kynema/internal/lanes.h"

bool KynLanePathOffered(KynLanePath path) {
    if (path == KynLanePath::Portable) return true;
#ifdef KYNEMA_LANES_AVX2
    // The slerp and transform kernels leave FMA out (it would round
    // differently); the skinning kernels use it.
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return avx2;
#else
    return false;
#endif
}

KynLanePath kynlanes::FastestPath() {
    return KynLanePathOffered(KynLanePath::Avx2) ? KynLanePath::Avx2 : KynLanePath::Portable;
}

bool KynSelectLanePathForTesting(KynLanePath path) {
    if (!KynLanePathOffered(path)) return false;
    kynlanes::ChosenPath().store(path, std::memory_order_relaxed);
    return true;
}
