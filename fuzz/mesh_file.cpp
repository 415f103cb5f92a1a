/*
 * Reads arbitrary bytes as one mesh file; loading is the whole test.
 */
#include "fuzz/model_file_fuzz.h"
#include "kynema/coremesh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzModelFile<KynCoreMesh>(data, size, "fuzz.kmf", [](KynCoreMesh&) {});
}
