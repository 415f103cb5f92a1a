/*
 * Turns a file on disk into a parsed skeleton, animation, mesh or material, going by its first
 * eight bytes and not by its extension. The header is checked in steps, length, then magic, then
 * version, and only then does the loader of that kind get the bytes. Each failed check throws with
 * the path in the message.
 */
#include "modelfiles.h"

#include <cstring>
#include <stdexcept>
#include <vector>

namespace kyntool {

// Returns string literals, so the caller frees nothing; the "?" is reached only by a value outside
// the enumeration.
const char* KindName(ModelFileKind kind) {
    switch (kind) {
        case ModelFileKind::Skeleton:
            return "skeleton";
        case ModelFileKind::Animation:
            return "animation";
        case ModelFileKind::Mesh:
            return "mesh";
        case ModelFileKind::Material:
            return "material";
    }
    return "?";
}

ModelFile LoadModelFile(const std::string& path) {
    std::vector<uint8_t> bytes = ReadWholeFile(path);
    if (bytes.size() < 8)
        throw std::runtime_error(path + ": " + std::to_string(bytes.size()) +
                                 " bytes, shorter than the 8-byte model-file header");
    uint32_t magic;
    int32_t version;
    // memcpy reads the two fields without alignment demands on the buffer, in the byte order of
    // the machine; the size check above guarantees that all eight bytes exist.
    std::memcpy(&magic, bytes.data(), 4);
    std::memcpy(&version, bytes.data() + 4, 4);

    ModelFile file;
    file.path = path;
    file.size = bytes.size();
    if (magic == SkeletonFileMagic)
        file.kind = ModelFileKind::Skeleton;
    else if (magic == AnimationFileMagic)
        file.kind = ModelFileKind::Animation;
    else if (magic == MeshFileMagic)
        file.kind = ModelFileKind::Mesh;
    else if (magic == MaterialFileMagic)
        file.kind = ModelFileKind::Material;
    else
        throw std::runtime_error(path + ": not a model file (no KSF, KAF, KMF or KRF magic)");
    file.version = version;
    // Tested before a loader is created, so the message can list what this kind accepts: a mesh of
    // version 700 is told that only version 600 is read.
    if (!KynReadsFileVersion(magic, version))
        throw std::runtime_error(
            path + ": " + KindName(file.kind) + " file of version " + std::to_string(version) +
            "; only version " + std::to_string(CurrentFileVersion) +
            (file.kind == ModelFileKind::Skeleton ? " and " + std::to_string(ScaleFileVersion)
             : file.kind == ModelFileKind::Animation
                 ? ", " + std::to_string(ScaleFileVersion) + ", " +
                       std::to_string(CompactAnimationFileVersion) + " and " +
                       std::to_string(PackedAnimationFileVersion)
                 : std::string()) +
            (file.kind == ModelFileKind::Skeleton || file.kind == ModelFileKind::Animation
                 ? " are read"
                 : " is read"));

    // The loaders get the whole buffer, header included. If one throws, the partly filled
    // ModelFile is destroyed with its object and the caller receives nothing.
    switch (file.kind) {
        case ModelFileKind::Skeleton:
            file.skeleton = std::make_unique<KynCoreSkeleton>();
            file.skeleton->LoadFromMemory(path, bytes);
            break;
        case ModelFileKind::Animation:
            file.animation = std::make_unique<KynCoreAnimation>();
            file.animation->LoadFromMemory(path, bytes);
            break;
        case ModelFileKind::Mesh:
            file.mesh = std::make_unique<KynCoreMesh>();
            file.mesh->LoadFromMemory(path, bytes);
            break;
        case ModelFileKind::Material:
            file.material = std::make_unique<KynCoreMaterial>();
            file.material->LoadFromMemory(path, bytes);
            break;
    }
    return file;
}

}  // namespace kyntool
