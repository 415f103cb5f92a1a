/*
 * Turns the texture path a material holds into raw pixels, or into a name for its file. Embedded
 * data is looked up first, then the disk beside the source. Compressed images, embedded or on
 * disk, go through one decoder that checks the size before unpacking; plain embedded texels are
 * copied without it. Failures come back as an empty result with the reason in the caller's string,
 * and no state is kept between calls.
 */
#include "offline/import/textures.h"

#include <assimp/scene.h>
#include <stb_image.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "codecs/rawtexture.h"

namespace {

std::optional<RawTexture> Decode(const uint8_t* bytes, size_t size, std::string& error) {
    // stb_image takes the length as an int, so a larger size would be changed by the casts below.
    if (size > static_cast<size_t>(std::numeric_limits<int>::max())) {
        error = "too large";
        return std::nullopt;
    }
    int width = 0, height = 0, channels = 0;
    // This reads only the header, so an oversized image is refused before memory for its pixels is
    // taken.
    if (stbi_info_from_memory(bytes, static_cast<int>(size), &width, &height, &channels) == 0) {
        error = stbi_failure_reason();
        return std::nullopt;
    }
    if (width > MaxTextureSide || height > MaxTextureSide) {
        error = std::to_string(width) + " x " + std::to_string(height) + " pixels is too large";
        return std::nullopt;
    }
    // Two channels are grey with alpha and become 4; one channel, plain grey, is widened to 3.
    const int depth = channels == 2 || channels == 4 ? 4 : 3;
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(bytes, static_cast<int>(size), &width, &height, &channels, depth),
        stbi_image_free);
    if (pixels == nullptr) {
        error = stbi_failure_reason();
        return std::nullopt;
    }
    RawTexture texture;
    texture.width = width;
    texture.height = height;
    texture.depth = depth;
    texture.pixels.assign(pixels.get(), pixels.get() + static_cast<size_t>(width) * height * depth);
    return texture;
}

// An embedded texture: a whole image file (height 0) or B, G, R, A texels.
std::optional<RawTexture> FromEmbedded(const aiTexture& embedded, std::string& error) {
    // With height 0 the width holds the byte count of the image file, not a number of texels.
    if (embedded.mHeight == 0)
        return Decode(reinterpret_cast<const uint8_t*>(embedded.pcData), embedded.mWidth, error);
    if (embedded.mWidth > static_cast<unsigned>(MaxTextureSide) ||
        embedded.mHeight > static_cast<unsigned>(MaxTextureSide)) {
        error = "too large";
        return std::nullopt;
    }
    RawTexture texture;
    texture.width = static_cast<int32_t>(embedded.mWidth);
    texture.height = static_cast<int32_t>(embedded.mHeight);
    texture.depth = 4;
    const size_t count = static_cast<size_t>(embedded.mWidth) * embedded.mHeight;
    for (size_t i = 0; i < count; ++i) {
        const aiTexel& texel = embedded.pcData[i];
        // Picking the members by name turns the stored B, G, R, A order into R, G, B, A.
        texture.pixels.insert(texture.pixels.end(), {texel.r, texel.g, texel.b, texel.a});
    }
    return texture;
}

}  // namespace

std::optional<RawTexture> LoadTexture(const aiScene& scene, const std::string& sourcePath,
                                      const std::string& texturePath, std::string& error) {
    if (const aiTexture* embedded = scene.GetEmbeddedTexture(texturePath.c_str()))
        return FromEmbedded(*embedded, error);
    if (texturePath.empty()) {
        error = "the path is empty";
        return std::nullopt;
    }
    if (texturePath[0] == '*') {
        error = "no such embedded texture";
        return std::nullopt;
    }
    std::string relative = texturePath;
    for (char& c : relative) c = c == '\\' ? '/' : c;
    const std::filesystem::path folder = std::filesystem::path(sourcePath).parent_path();
    // For "maps\skin.png" and the source "scenes/hero.fbx" this tries scenes/maps/skin.png, then
    // scenes/skin.png.
    for (const std::filesystem::path& candidate :
         {folder / relative, folder / std::filesystem::path(relative).filename()}) {
        // A folder opens as a file but cannot be read as one.
        std::error_code ignored;
        if (!std::filesystem::is_regular_file(candidate, ignored)) continue;
        std::ifstream file(candidate, std::ios::binary);
        if (!file) continue;
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
        // The first candidate that opens decides the result: if it fails to decode, the second is
        // not tried.
        return Decode(bytes.data(), bytes.size(), error);
    }
    error = "no such file beside the source";
    return std::nullopt;
}

std::string TextureName(const aiScene& scene, const std::string& texturePath) {
    std::string name = texturePath;
    if (const aiTexture* embedded = scene.GetEmbeddedTexture(texturePath.c_str()))
        name = embedded->mFilename.C_Str();
    for (char& c : name) c = c == '\\' ? '/' : c;
    name = std::filesystem::path(name).stem().string();
    // A reference such as "*3" that matched no embedded texture still has its star here and gets
    // the fallback name too.
    return name.empty() || name[0] == '*' ? "texture" : name;
}
