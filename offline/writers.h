// SPDX-License-Identifier: MIT
// Writers of the four model files: the exact byte layouts the readers in
// kynema/ document (header with magic and version, then the fields); and
// of the raw texture files the demo reads (codecs/rawtexture.h).
//
// Every count and length is written from the size of its list. Data that the
// format cannot express throws std::invalid_argument: a list longer than
// INT32_MAX, a texture-coordinate set whose length differs from the
// submesh's vertex count, or a track's scale list whose length differs from
// its keyframe count (and is not 0).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kynema/coreanimation.h"
#include "kynema/corematerial.h"
#include "kynema/coremesh.h"
#include "kynema/coreskeleton.h"

// A compact animation file (version 800 or 900, kynema/coreanimation.h) as it is
// stored: codes, which the reader decodes into keyframes.
struct KynCompactTranslationKey {
    uint16_t time = 0;  // time unit
    uint16_t codes[3] = {0, 0, 0};
};
struct KynCompactRotationKey {
    uint16_t time = 0;
    int16_t components[3] = {0, 0, 0};  // the smallest three
    uint8_t largest = 0;                // index of the largest, bit 2 its sign
};
struct KynCompactTrack {
    int32_t coreBoneId = -1;
    // The translations' range; a single key is written as its value.
    KynVector minimum;
    KynVector maximum;
    std::vector<KynCompactTranslationKey> translations;
    std::vector<KynCompactRotationKey> rotations;
    // A scale channel, coded as the translations (version 900 only; empty:
    // the track holds no scale).
    KynVector scaleMinimum;
    KynVector scaleMaximum;
    std::vector<KynCompactTranslationKey> scales;
};
struct KynCompactAnimation {
    float duration = 0.0f;
    float timeRate = 1.0f;  // time units per second, or minus the seconds of one unit
    std::vector<KynCompactTrack> tracks;
    // Written as version 900: each key's time a step from the key before,
    // a rotation's largest component placed in the same byte, and codes
    // within -128 .. 127 of the key before's as those changes. Bits 3-7 of
    // a rotation's `largest` are not written then.
    bool packed = false;
};

// Version 600, or 700 (ScaleFileVersion) when some bone's scale is not
// exactly (1, 1, 1) (KynCoreSkeleton::HasScale).
std::vector<uint8_t> WriteCoreSkeleton(const KynCoreSkeleton& coreSkeleton);
// Version 600, or 700 when some track holds scale (KynCoreTrack::HoldsScale):
// then the tracks that hold it carry their keyframes' scales; 1000 when it
// has curves (KynCoreAnimation::HasCurves), its tracks then as in 700.
std::vector<uint8_t> WriteCoreAnimation(const KynCoreAnimation& coreAnimation);
// Meshes and materials: version 600.
// Writes the codes as they are; what they must satisfy is the reader's to
// check (offline/optimize.h makes them). Scale keys in a file of version
// 800 throw std::invalid_argument: the version cannot hold them.
std::vector<uint8_t> WriteCompactAnimation(const KynCompactAnimation& animation);
std::vector<uint8_t> WriteCoreMesh(const KynCoreMesh& coreMesh);
std::vector<uint8_t> WriteCoreMaterial(const KynCoreMaterial& coreMaterial);

// A raw texture file: width, height and depth as little-endian int32, then the
// pixel bytes as given (width * height * depth of them, rows in file order).
std::vector<uint8_t> WriteRawTexture(int32_t width, int32_t height, int32_t depth,
                                     std::span<const uint8_t> pixels);

// Writes the bytes to the file (replacing it). The name may use '\' as a
// folder separator, as the readers accept. Throws std::runtime_error naming
// the file when it cannot be written.
void SaveFile(const std::string& path, const std::vector<uint8_t>& bytes);
