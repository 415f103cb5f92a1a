// SPDX-License-Identifier: MIT
// The guard of the public entries that take a time, speed, weight, delay,
// target or limit: a value that is not finite is refused before anything
// changes, so that one NaN or infinity cannot spread through an instance's
// clocks and pose for good.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "kynema/error.h"
#include "kynema/math.h"

inline bool KynFinite(float value) {
    return std::isfinite(value);
}

inline bool KynFinite(const KynVector& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

template <typename... Values>
bool KynAllFinite(const Values&... values) {
    return (KynFinite(values) && ...);
}

// For an entry that returns nothing and refuses `value`: records code 11
// (invalid attribute value) at `tag` and `line`, the text naming the entry's
// argument and the value ("Update deltaTime nan").
inline void KynRecordRefusal(float value, const char* tag, int32_t line, const char* what) {
    const char* text = std::isnan(value) ? "nan" : value > 0.0f ? "inf" : "-inf";
    KynError::RecordError(KynError::INVALID_ATTRIBUTE_VALUE, tag, line,
                          std::string(what) + " " + text);
}

// True for a finite value; otherwise the refusal is recorded, false.
inline bool KynAcceptFinite(float value, const char* tag, int32_t line, const char* what) {
    if (std::isfinite(value)) return true;
    KynRecordRefusal(value, tag, line, what);
    return false;
}
