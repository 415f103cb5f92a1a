/*
 * Parses the input as one animation and, if it loads, samples every track before, at and between
 * the ends of the duration.
 */
#include "fuzz/model_file_fuzz.h"
#include "kynema/coreanimation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzModelFile<KynCoreAnimation>(data, size, "fuzz.kaf", [](KynCoreAnimation& animation) {
        KynVector translation;
        KynQuaternion rotation;
        KynVector scale(1, 1, 1);
        for (const KynCoreTrack& track : animation.coreTracks) {
            // For a duration of 2 the times are -1, 0, 1 and 2.
            for (const float time : {-1.0f, 0.0f, animation.duration * 0.5f, animation.duration}) {
                track.Sample(time, animation.duration, translation, rotation, scale);
            }
        }
    });
}
