// SPDX-License-Identifier: MIT
// Reading any of the four model files by its magic, for info, dump and
// validate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "kynema/kynema.h"

namespace kyntool {

enum class ModelFileKind { Skeleton, Animation, Mesh, Material };

// One parsed model file; exactly the member of its kind is set.
struct ModelFile {
    std::string path;
    ModelFileKind kind = ModelFileKind::Skeleton;
    size_t size = 0;  // bytes
    int32_t version = 0;
    std::unique_ptr<KynCoreSkeleton> skeleton;
    std::unique_ptr<KynCoreAnimation> animation;
    std::unique_ptr<KynCoreMesh> mesh;
    std::unique_ptr<KynCoreMaterial> material;
};

// Reads and parses the file, its kind taken from its magic. Throws
// std::runtime_error (the loaders' KynFileError family included) with a
// message naming the file when it cannot be read, is no model file, has a
// version the readers do not take (KynReadsFileVersion: 600; 700, scale, for
// a skeleton or an animation; 800 and 900 for an animation: compact tracks, decoded
// into keyframes) or is damaged.
ModelFile LoadModelFile(const std::string& path);

const char* KindName(ModelFileKind kind);

}  // namespace kyntool
