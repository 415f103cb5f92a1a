// SPDX-License-Identifier: MIT
// A small animated glTF scene written in code, with its buffer inline, for the
// importer's tests.
//
//   root (translated)
//   +- hips      bone, scale 2, rotation keys           +- arm  bone, translation
//   |                                                       and rotation keys at
//   |                                                       different times
//   +- spinner   no bone, rotation (and scale) keys     +- prop a rigid triangle
//   +- body      the skinned mesh (5 vertices: weights summing to 1, 0.9, 1,
//   |            0.6 and one vertex without weight)
//   +- camera    nothing; no bone
//
// Animations "Walk" (hips, arm, spinner) and "Idle" (hips), in that order.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace importtest {

struct FixtureOptions {
    float firstWeight = 0.5f;   // hips' weight on vertex 1 (the arm's is 0.4)
    float bindScale = 2.0f;     // scale in the arm's inverse bind matrix (0: singular)
    float spinnerScale = 1.0f;  // the spinner's scale keys (its rest scale is 1)
    float hipsScaleY = 2.0f;    // hips' scale is (2, this, 2)
    bool inverseBinds = true;   // false: a skin without inverse bind matrices
    bool idleTurnsArm = false;  // Idle turns the arm as Walk does
    float armTurnMidKey = 0;    // > 0: the arm's turn has a third key then (seconds)
    float bindStretchY = 1;     // the arm's inverse bind scales Y by this times more
    bool normals = false;       // the body's normals given, all tilted off the axes
};

// A 2 x 2 24-bit BMP: top row red, green; bottom row blue, white.
inline std::vector<uint8_t> TinyBmp() {
    // The header repeats sizes that depend on the rows below: 2 pixels of 3 bytes make 6, padded
    // to 8, so two rows give 16, and with the 54 header bytes the file has 70.
    std::vector<uint8_t> bmp = {
        'B', 'M', 70, 0, 0,  0, 0, 0, 0,    0,    54, 0, 0,    0,            // file header
        40,  0,   0,  0, 2,  0, 0, 0, 2,    0,    0,  0, 1,    0,    24, 0,  // info header
        0,   0,   0,  0, 16, 0, 0, 0, 0x13, 0x0B, 0,  0, 0x13, 0x0B, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Rows bottom first, B G R, each padded to 4 bytes.
    const uint8_t rows[] = {255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0};
    bmp.insert(bmp.end(), rows, rows + sizeof rows);
    return bmp;
}

// Views and accessors grow together, one of each per call, so one index names both an accessor and
// its view.
class GltfBuilder {
  public:
    // Appends data to the buffer (4-byte aligned) as one accessor.
    int Accessor(const void* data, size_t bytes, int componentType, size_t count,
                 const std::string& type, const std::string& extra = "") {
        while (buffer_.size() % 4 != 0) buffer_.push_back(0);
        const size_t offset = buffer_.size();
        const auto* first = static_cast<const uint8_t*>(data);
        buffer_.insert(buffer_.end(), first, first + bytes);
        const int index = static_cast<int>(views_.size());
        views_.push_back("{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) +
                         ",\"byteLength\":" + std::to_string(bytes) + "}");
        // The extra text goes in unchanged before the closing brace, so it is either empty or
        // starts with a comma.
        accessors_.push_back("{\"bufferView\":" + std::to_string(index) + ",\"componentType\":" +
                             std::to_string(componentType) + ",\"count\":" + std::to_string(count) +
                             ",\"type\":\"" + type + "\"" + extra + "}");
        return index;
    }
    // The width is the number of floats per element and has to agree with the type: 15 floats as
    // VEC3 with width 3 give a count of 5.
    int Floats(const std::vector<float>& v, const std::string& type, size_t width,
               const std::string& extra = "") {
        return Accessor(v.data(), v.size() * 4, 5126, v.size() / width, type, extra);
    }

    // The body is a run of top-level members without outer braces or a comma at either end, since
    // both commas are added here.
    std::string Json(const std::string& body) const {
        std::string json = "{\"asset\":{\"version\":\"2.0\"}," + body + ",\"accessors\":[";
        for (size_t i = 0; i < accessors_.size(); ++i) json += (i ? "," : "") + accessors_[i];
        json += "],\"bufferViews\":[";
        for (size_t i = 0; i < views_.size(); ++i) json += (i ? "," : "") + views_[i];
        json += "],\"buffers\":[{\"byteLength\":" + std::to_string(buffer_.size()) +
                ",\"uri\":\"data:application/octet-stream;base64," + Base64() + "\"}]}";
        return json;
    }

  private:
    // Turns three bytes into four digits of 6 bits. At the end, absent bytes count as zero bits
    // and their digits become '=': a single last byte 77 gives digits 19 and 16, so "TQ==".
    std::string Base64() const {
        static const char* digits =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        for (size_t i = 0; i < buffer_.size(); i += 3) {
            uint32_t n = uint32_t{buffer_[i]} << 16;
            if (i + 1 < buffer_.size()) n |= uint32_t{buffer_[i + 1]} << 8;
            if (i + 2 < buffer_.size()) n |= buffer_[i + 2];
            out += digits[(n >> 18) & 63];
            out += digits[(n >> 12) & 63];
            out += i + 1 < buffer_.size() ? digits[(n >> 6) & 63] : '=';
            out += i + 2 < buffer_.size() ? digits[n & 63] : '=';
        }
        return out;
    }

    std::vector<uint8_t> buffer_;
    std::vector<std::string> views_, accessors_;
};

inline std::string FixtureGltf(const FixtureOptions& options = {}) {
    GltfBuilder b;
    const int bodyPositions = b.Floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0.5f, 0}, "VEC3", 3,
                                       ",\"min\":[0,0,0],\"max\":[2,1,0]");
    const uint16_t bodyIndices[] = {0, 1, 2, 0, 2, 3, 1, 4, 2};
    const int bodyFaces = b.Accessor(bodyIndices, sizeof bodyIndices, 5123, 9, "SCALAR");
    const uint8_t joints[] = {0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    const int bodyJoints = b.Accessor(joints, sizeof joints, 5121, 5, "VEC4");
    const int bodyWeights = b.Floats(
        {1, 0, 0, 0, options.firstWeight, 0.4f, 0, 0, 1, 0, 0, 0, 0.3f, 0.3f, 0, 0, 0, 0, 0, 0},
        "VEC4", 4);
    const float s = options.bindScale, sy = s * options.bindStretchY;
    // Column-major: hips' inverse bind moves by (0, -1, 0); the arm's scales
    // by (s, sy, s) after moving by (-1, -1, 0).
    const int inverseBinds = b.Floats({1, 0, 0, 0, 0, 1,  0, 0, 0, 0, 1, 0, 0,  -1,  0, 1,
                                       s, 0, 0, 0, 0, sy, 0, 0, 0, 0, s, 0, -s, -sy, 0, 1},
                                      "MAT4", 16);
    const int bodyUvs = b.Floats({0, 0, 1, 0, 1, 1, 0, 1, 0.5f, 0.5f}, "VEC2", 2);
    const std::vector<uint8_t> bmp = TinyBmp();
    const int image = b.Accessor(bmp.data(), bmp.size(), 5121, bmp.size(), "SCALAR");
    const int propPositions = b.Floats({0, 0, 0, 0.5f, 0, 0, 0, 0.5f, 0}, "VEC3", 3,
                                       ",\"min\":[0,0,0],\"max\":[0.5,0.5,0]");
    const uint16_t propIndices[] = {0, 1, 2};
    const int propFaces = b.Accessor(propIndices, sizeof propIndices, 5123, 3, "SCALAR");
    const int times2 = b.Floats({0, 1}, "SCALAR", 1, ",\"min\":[0],\"max\":[1]");
    const int times3 = b.Floats({0, 0.5f, 1}, "SCALAR", 1, ",\"min\":[0],\"max\":[1]");
    const int timesSpin = b.Floats({0, 1, 2}, "SCALAR", 1, ",\"min\":[0],\"max\":[2]");
    const float h = 0.70710678f;
    const int hipsTurn = b.Floats({0, 0, 0, 1, 0, 0, h, h}, "VEC4", 4);
    const int armMove = b.Floats({1, 0, 0, 1.5f, 0.2f, 0, 1, 0, 0}, "VEC3", 3);
    const int armTurn = b.Floats({0, 0, 0, 1, h, 0, 0, h}, "VEC4", 4);
    const int spin = b.Floats({0, 0, 0, 1, 0, h, 0, h, 0, 1, 0, 0}, "VEC4", 4);
    const float k = options.spinnerScale;
    const int spinScale = b.Floats({1, 1, 1, k, k, k, 1, 1, 1}, "VEC3", 3);
    const int idleMove = b.Floats({0, 1, 0, 0, 1.1f, 0}, "VEC3", 3);
    auto n = [](int v) { return std::to_string(v); };
    std::string armTurnSampler = "{\"input\":" + n(times2) + ",\"output\":" + n(armTurn) + "}";
    if (options.armTurnMidKey > 0) {
        const float t = options.armTurnMidKey;
        // 30 degrees about X, a third of the last key's quarter turn.
        const int turnTimes = b.Floats({0, t, 1}, "SCALAR", 1, ",\"min\":[0],\"max\":[1]");
        const int turns =
            b.Floats({0, 0, 0, 1, 0.25881905f, 0, 0, 0.96592583f, h, 0, 0, h}, "VEC4", 4);
        armTurnSampler = "{\"input\":" + n(turnTimes) + ",\"output\":" + n(turns) + "}";
    }
    std::string bodyNormals;
    if (options.normals) {
        std::vector<float> tilted;
        for (int v = 0; v < 5; ++v) tilted.insert(tilted.end(), {1 / 3.0f, 2 / 3.0f, 2 / 3.0f});
        bodyNormals = ",\"NORMAL\":" + n(b.Floats(tilted, "VEC3", 3));
    }
    auto sampler = [&](int input, int output) {
        return "{\"input\":" + n(input) + ",\"output\":" + n(output) + "}";
    };
    auto channel = [&](int samplerIndex, int node, const char* path) {
        return "{\"sampler\":" + n(samplerIndex) + ",\"target\":{\"node\":" + n(node) +
               ",\"path\":\"" + path + "\"}}";
    };
    const std::string body =
        "\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
        "\"nodes\":["
        "{\"name\":\"root\",\"children\":[1,3,5,6],\"translation\":[0,0.5,0]},"
        "{\"name\":\"hips\",\"children\":[2],\"translation\":[0,1,0],\"scale\":[2," +
        std::to_string(options.hipsScaleY) +
        ",2]},"
        "{\"name\":\"arm\",\"translation\":[1,0,0]},"
        "{\"name\":\"spinner\",\"children\":[4],\"translation\":[-1,0,0]},"
        "{\"name\":\"prop\",\"mesh\":1,\"translation\":[0,0,1]},"
        "{\"name\":\"body\",\"mesh\":0,\"skin\":0},"
        "{\"name\":\"camera\",\"translation\":[0,0,5]}],"
        "\"skins\":[{\"joints\":[1,2]" +
        (options.inverseBinds ? ",\"inverseBindMatrices\":" + n(inverseBinds) : "") +
        "}],"
        "\"images\":[{\"bufferView\":" +
        n(image) +
        ",\"mimeType\":\"image/bmp\",\"name\":\"tiles\"}],\"textures\":[{\"source\":0}],"
        "\"materials\":[{\"name\":\"skin\",\"pbrMetallicRoughness\":{\"baseColorFactor\":"
        "[0.8,0.4,0.2,1],\"baseColorTexture\":{\"index\":0}}},"
        "{\"name\":\"wood\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.5,0.25,0,1]}}],"
        "\"meshes\":[{\"name\":\"body\",\"primitives\":[{\"attributes\":{\"POSITION\":" +
        n(bodyPositions) + ",\"JOINTS_0\":" + n(bodyJoints) + ",\"WEIGHTS_0\":" + n(bodyWeights) +
        ",\"TEXCOORD_0\":" + n(bodyUvs) + bodyNormals + "},\"indices\":" + n(bodyFaces) +
        ",\"material\":0}]},"
        "{\"name\":\"prop\",\"primitives\":[{\"attributes\":{\"POSITION\":" +
        n(propPositions) + "},\"indices\":" + n(propFaces) +
        ",\"material\":1}]}],"
        "\"animations\":["
        "{\"name\":\"Walk\",\"samplers\":[" +
        sampler(times2, hipsTurn) + "," + sampler(times3, armMove) + "," + armTurnSampler + "," +
        sampler(timesSpin, spin) + "," + sampler(timesSpin, spinScale) + "],\"channels\":[" +
        channel(0, 1, "rotation") + "," + channel(1, 2, "translation") + "," +
        channel(2, 2, "rotation") + "," + channel(3, 3, "rotation") + "," + channel(4, 3, "scale") +
        "]},"
        "{\"name\":\"Idle\",\"samplers\":[" +
        sampler(times2, idleMove) + "," + sampler(times2, armTurn) + "],\"channels\":[" +
        channel(0, 1, "translation") +
        (options.idleTurnsArm ? "," + channel(1, 2, "rotation") : "") + "]}]";
    return b.Json(body);
}

// A triangle on the last of `depth` nodes, each the only child of the one before.
inline std::string DeepChainGltf(int depth) {
    GltfBuilder b;
    const int positions =
        b.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3, ",\"min\":[0,0,0],\"max\":[1,1,0]");
    std::string nodes;
    for (int i = 0; i < depth; ++i) {
        nodes += i ? "," : "";
        nodes += i + 1 < depth ? "{\"children\":[" + std::to_string(i + 1) + "]}" : "{\"mesh\":0}";
    }
    return b.Json("\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[" + nodes +
                  "],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" +
                  std::to_string(positions) + "}}]}]");
}

}  // namespace importtest
