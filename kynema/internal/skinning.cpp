#include "kynema/internal/skinning.h"

#include <algorithm>
#include <cstdint>

#include "kynema/internal/lanepath.h"
#include "kynema/internal/skinlanes.h"
#include "kynema/internal/skinlayout.h"
#include "kynema/internal/skinportable.h"
#include "kynema/internal/skinwasm.h"

namespace {

// The sums of a group's positions, one function per kind of group.
template <int kParts>
using SumFunction = void (*)(const KynSkinInfluences& skin, int first, int end,
                             const KynBoneFrame* frames, Outputs out);

// The kernel for a group: rigid, 1 to 4 influences, or any number.
template <int kParts, template <int, int, bool> class Kernel>
SumFunction<kParts> KernelFor(const KynSkinGroup& group) {
    if (group.rigid) return Kernel<kParts, 1, true>::Run;
    switch (group.count) {
        case 1:
            return Kernel<kParts, 1, false>::Run;
        case 2:
            return Kernel<kParts, 2, false>::Run;
        case 3:
            return Kernel<kParts, 3, false>::Run;
        case 4:
            return Kernel<kParts, 4, false>::Run;
        default:
            return Kernel<kParts, 0, false>::Run;
    }
}

// Skins vertices first .. end - 1 in runs of ids short enough that the
// outputs stay in the first-level cache until the normal sums are
// normalised: each run takes, from every group, the next positions whose
// vertex ids lie in it (ascending in the group, so they follow each other).
// A path's Kernel<kParts, kCount, kRigid> gives the sums of a kind of group
// (Run) and the normalisation (Normalize).
template <int kParts, template <int, int, bool> class Kernel>
void SkinInRuns(const KynSkinInfluences& skin, int first, int end, const KynBoneFrame* frames,
                Outputs out) {
    constexpr int kRun = 512;
    const int32_t* ids = skin.vertexId.data();
    int32_t next[KynSkinInfluences::kMaxGroups];
    for (size_t g = 0; g < skin.groups.size(); ++g) {
        const KynSkinGroup& group = skin.groups[g];
        next[g] = first == 0
                      ? group.first
                      : static_cast<int32_t>(
                            std::lower_bound(ids + group.first, ids + group.end, first) - ids);
    }
    for (int run = first; run < end; run += kRun) {
        const int runEnd = std::min(run + kRun, end);
        for (size_t g = 0; g < skin.groups.size(); ++g) {
            const KynSkinGroup& group = skin.groups[g];
            // At most kRun distinct ids lie below runEnd past the last run.
            const int32_t* last = ids + std::min(group.end, next[g] + kRun);
            const int stop = static_cast<int>(std::lower_bound(ids + next[g], last, runEnd) - ids);
            if (stop > next[g]) KernelFor<kParts, Kernel>(group)(skin, next[g], stop, frames, out);
            next[g] = stop;
        }
        if constexpr ((kParts & kNormals) != 0)
            Kernel<kParts, 0, false>::Normalize(out.normals + run, runEnd - run);
    }
}

template <int kParts, int kCount, bool kRigid>
struct PortableKernel {
    static void Run(const KynSkinInfluences& skin, int first, int end, const KynBoneFrame* frames,
                    Outputs out) {
        SumPortable<kParts>(skin, first, end, frames, out);
    }
    static void Normalize(KynVector* normals, int count) { NormalizePortable(normals, count); }
};

#ifdef KYNEMA_LANES_AVX2
// Four lanes, one vertex to a vector.
template <int kParts, int kCount, bool kRigid>
struct Avx2Kernel {
    __attribute__((target("avx2,fma"))) static void Run(const KynSkinInfluences& skin, int first,
                                                        int end, const KynBoneFrame* frames,
                                                        Outputs out) {
        SumLanes<Double4, kParts, kCount, kRigid>(skin, first, end, frames, out);
    }
    __attribute__((target("avx2,fma"))) static void Normalize(KynVector* normals, int count) {
        NormalizeLanes<Double4>(normals, count);
    }
};

// Eight lanes, two vertices to a vector.
template <int kParts, int kCount, bool kRigid>
struct Avx512Kernel {
    __attribute__((KYNEMA_AVX512_TARGET)) static void Run(const KynSkinInfluences& skin, int first,
                                                          int end, const KynBoneFrame* frames,
                                                          Outputs out) {
        SumLanes<Double8, kParts, kCount, kRigid>(skin, first, end, frames, out);
    }
    __attribute__((KYNEMA_AVX512_TARGET)) static void Normalize(KynVector* normals, int count) {
        NormalizeLanes<Double8>(normals, count);
    }
};
#endif

#ifdef __wasm_simd128__
// WebAssembly's two lanes, one vertex at a time (skinwasm.h).
template <int kParts, int kCount, bool kRigid>
struct WasmKernel {
    static void Run(const KynSkinInfluences& skin, int first, int end, const KynBoneFrame* frames,
                    Outputs out) {
        if constexpr (kRigid)
            SumRigidWasm<kParts>(skin, first, end, frames, out);
        else
            SumWeightedWasm<kParts, kCount>(skin, first, end, frames, out);
    }
    static void Normalize(KynVector* normals, int count) { NormalizeWasm(normals, count); }
};
#endif

template <int kParts>
void Skin(const KynSkinInfluences& skin, int first, int end, const KynBoneFrame* frames,
          Outputs out) {
#ifdef KYNEMA_LANES_AVX2
    switch (KynActiveLanePath()) {
        case KynLanePath::Avx512:
            return SkinInRuns<kParts, Avx512Kernel>(skin, first, end, frames, out);
        case KynLanePath::Avx2:
            return SkinInRuns<kParts, Avx2Kernel>(skin, first, end, frames, out);
        case KynLanePath::Portable:
            break;
    }
#endif
#ifdef __wasm_simd128__
    SkinInRuns<kParts, WasmKernel>(skin, first, end, frames, out);
#else
    SkinInRuns<kParts, PortableKernel>(skin, first, end, frames, out);
#endif
}

}  // namespace

void KynSkinPositions(const KynSkinInfluences& skin, int first, int end, const KynBoneFrame* frames,
                      KynVector* out) {
    Skin<kPositions>(skin, first, end, frames, {out, nullptr});
}

void KynSkinNormals(const KynSkinInfluences& skin, int first, int end, const KynBoneFrame* frames,
                    KynVector* out) {
    Skin<kNormals>(skin, first, end, frames, {nullptr, out});
}

void KynSkinBoth(const KynSkinInfluences& skin, int first, int end, const KynBoneFrame* frames,
                 KynVector* positions, KynVector* normals) {
    Skin<kBoth>(skin, first, end, frames, {positions, normals});
}
