// Writers of the four model files: the exact byte layouts the readers in
// kynema/ document (header with magic and version 600, then the fields).
//
// Every count and length is written from the size of its list. Data that the
// format cannot express throws std::invalid_argument: a list longer than
// INT32_MAX, or a texture-coordinate set whose length differs from the
// submesh's vertex count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kynema/coreanimation.h"
#include "kynema/corematerial.h"
#include "kynema/coremesh.h"
#include "kynema/coreskeleton.h"

std::vector<uint8_t> WriteCoreSkeleton(const KynCoreSkeleton& coreSkeleton);
std::vector<uint8_t> WriteCoreAnimation(const KynCoreAnimation& coreAnimation);
std::vector<uint8_t> WriteCoreMesh(const KynCoreMesh& coreMesh);
std::vector<uint8_t> WriteCoreMaterial(const KynCoreMaterial& coreMaterial);

// Writes the bytes to the file (replacing it). The name may use '\' as a
// folder separator, as the readers accept. Throws std::runtime_error naming
// the file when it cannot be written.
void SaveFile(const std::string& path, const std::vector<uint8_t>& bytes);
