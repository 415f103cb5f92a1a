#include "kynema/internal/lanepath.h"

#include <cstdint>

#include "kynema/internal/lanes.h"

#ifdef KYNEMA_LANES_AVX2
#include <cpuid.h>

namespace {

// Whether the system saves and restores the AVX-512 state (the opmask
// registers and all 512 bits of the 32 vector registers) besides the AVX
// one: XCR0 bits 1, 2 and 5 to 7, readable once CPUID reports OSXSAVE.
bool SystemSavesAvx512() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & bit_OSXSAVE) == 0) return false;
    uint32_t low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    constexpr uint32_t kStates = 0x6 | 0xE0;
    return (low & kStates) == kStates;
}

}  // namespace
#endif

bool KynLanePathOffered(KynLanePath path) {
    if (path == KynLanePath::Portable) return true;
#ifdef KYNEMA_LANES_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    static const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") &&
                               __builtin_cpu_supports("avx512dq") &&
                               __builtin_cpu_supports("avx512vl") &&
                               __builtin_cpu_supports("avx512bw") && SystemSavesAvx512();
    return path == KynLanePath::Avx2 ? avx2 : avx512;
#else
    return false;
#endif
}

KynLanePath kynlanes::FastestPath() {
    if (KynLanePathOffered(KynLanePath::Avx512)) return KynLanePath::Avx512;
    return KynLanePathOffered(KynLanePath::Avx2) ? KynLanePath::Avx2 : KynLanePath::Portable;
}

bool KynSelectLanePathForTesting(KynLanePath path) {
    if (!KynLanePathOffered(path)) return false;
    kynlanes::ChosenPath().store(path, std::memory_order_relaxed);
    return true;
}
