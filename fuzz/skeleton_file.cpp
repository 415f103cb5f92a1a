#include "fuzz/model_file_fuzz.h"
#include "kynema/coreskeleton.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzModelFile<KynCoreSkeleton>(data, size, "fuzz.ksf", [](KynCoreSkeleton& skeleton) {
        // The walk once more from every bone, as a run-time caller might.
        for (KynCoreBone& bone : skeleton.coreBones) bone.ComputeAbsoluteTransform();
    });
}
