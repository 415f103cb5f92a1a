// Character configuration files through the demo's line reader and ParseFloat, as
// LoadConfig reads them (without loading the files the lines name).
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "Model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
    TConfigReader reader(input);
    std::string key;
    std::string value;
    size_t consumed = 0;
    while (reader.Next(key, value)) {
        // Every pair comes from distinct bytes of the input: no line is made up.
        consumed += key.size() + value.size();
        if (consumed > size) std::abort();
        if (key == "scale") {
            try {
                ParseFloat(value);
            } catch (const EInvalidFloat&) {
            }
        }
    }
    return 0;
}
