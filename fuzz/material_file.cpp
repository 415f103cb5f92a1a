/*
 * Reads arbitrary bytes as one material file, then uses map ids from one below the first to one
 * past the last.
 */
#include "fuzz/model_file_fuzz.h"
#include "kynema/corematerial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzModelFile<KynCoreMaterial>(data, size, "fuzz.krf", [](KynCoreMaterial& material) {
        for (int32_t id = -1; id <= material.GetMapCount(); ++id) {
            material.SetMapUserData(id, id);
            material.GetMapFilename(id);
        }
    });
}
