# SPDX-License-Identifier: MIT
# Turns INPUT into OUTPUT_DIR/SYMBOL.cpp (a byte array and a string_view over
# it) and OUTPUT_DIR/SYMBOL.h. Run with cmake -P.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
file(MAKE_DIRECTORY ${OUTPUT_DIR})
file(WRITE ${OUTPUT_DIR}/${SYMBOL}.h
  "// Generated from ${INPUT}.\n#pragma once\n#include <string_view>\nextern const std::string_view ${SYMBOL};\n")
file(WRITE ${OUTPUT_DIR}/${SYMBOL}.cpp
  "// Generated from ${INPUT}.\n#include \"${SYMBOL}.h\"\nnamespace {\nconst char data[${size} + 1] = {\n    ${bytes}0};\n}\nextern const std::string_view ${SYMBOL}(data, ${size});\n")
