// SPDX-License-Identifier: MIT
// Character configuration files through the loader's line reader and scale reading
// (without loading the files the lines name).
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "kynema/character.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
    KynConfigReader reader(input);
    std::string key;
    std::string value;
    size_t consumed = 0;
    try {
        while (reader.Next(key, value)) {
            // Every pair comes from distinct bytes of the input: no line is made up.
            consumed += key.size() + value.size();
            if (consumed > size || key.size() + value.size() > kKynConfigLineLimit) std::abort();
            if (key == "scale") {
                try {
                    KynParseFloat(value);
                } catch (const KynInvalidFloat&) {
                }
            }
        }
    } catch (const KynConfigLineTooLong&) {
    }
    return 0;
}
