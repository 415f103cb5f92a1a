/*
 * Builds the surroundings a demo test runs in: temporary folders, a changed working folder,
 * captured std::cout and complete small characters on disk. The scope classes change process-wide
 * state in their constructors and put it back in their destructors, so nested ones have to end in
 * reverse order. WriteCharacter builds a skeleton, animations, a mesh and a material in memory,
 * turns each into bytes with the offline writers, and ties the files together with a configuration
 * file.
 */
#include "fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "kynema/coreanimation.h"
#include "kynema/corematerial.h"
#include "kynema/coremesh.h"
#include "kynema/coreskeleton.h"
#include "offline/writers.h"

namespace demotest {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zorva-test-XXXXXX").string();
    // mkdtemp replaces the six X in place, so `pattern` holds the real folder name afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    root = pattern;
}

TempDir::~TempDir() {
    // The overload with an error code is used because an exception leaving a destructor would end
    // the test program.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

// The old folder is stored in the initializer, before the body changes it.
WorkingDir::WorkingDir(const std::filesystem::path& folder)
    : previous(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
}

WorkingDir::~WorkingDir() {
    std::error_code ignored;
    std::filesystem::current_path(previous, ignored);
}

// rdbuf returns the buffer it replaces. `text` is declared before `previous`, so it already exists
// when its buffer is handed over.
CaptureCout::CaptureCout() : previous(std::cout.rdbuf(text.rdbuf())) {}

CaptureCout::~CaptureCout() {
    // Has to happen before `text` is destroyed, or std::cout would go on writing to a dead buffer.
    std::cout.rdbuf(previous);
}

// Works on a copy of the text, so it can be called repeatedly while capturing goes on. "a\n\nb\n"
// gives "a", "" and "b": the last line end adds no empty line.
std::vector<std::string> CaptureCout::Lines() const {
    std::vector<std::string> lines;
    std::istringstream input(text.str());
    std::string line;
    while (std::getline(input, line)) lines.push_back(line);
    return lines;
}

void WriteText(const std::filesystem::path& file, const std::string& text) {
    // Binary mode writes each "\n" as a single byte on every platform. The folder has to exist
    // already.
    std::ofstream out(file, std::ios::binary);
    out << text;
    // A failed open also leaves the stream in a failed state, so this check covers it too.
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

void WriteBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// Three 32-bit numbers, lowest byte first, and then the pixels as given: width 2 starts the file
// with 02 00 00 00. A 2 x 2 texture of depth 4 takes 12 + 16 = 28 bytes.
std::vector<std::uint8_t> RawTexture(std::int32_t width, std::int32_t height, std::int32_t depth,
                                     const std::vector<std::uint8_t>& pixels) {
    std::vector<std::uint8_t> bytes;
    for (std::int32_t value : {width, height, depth}) {
        const auto u = static_cast<std::uint32_t>(value);
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<std::uint8_t>(u >> shift));
    }
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    return bytes;
}

namespace {

// Two bones: a root at the origin and a child 100 units up the z axis.
std::vector<std::uint8_t> Skeleton() {
    KynCoreSkeleton skeleton;
    // Both bones are added before references to them are taken, since adding one may move those
    // already stored.
    skeleton.coreBones.emplace_back(&skeleton);
    skeleton.coreBones.emplace_back(&skeleton);
    KynCoreBone& root = skeleton.coreBones[0];
    root.name = "root";
    root.rotation = KynQuaternion(0, 0, 0, 1);
    // The link is stated on both sides, here and in the child's parentId; the two have to agree.
    root.childIds = {1};
    KynCoreBone& top = skeleton.coreBones[1];
    top.name = "top";
    top.parentId = 0;
    top.translation = KynVector(0, 0, 100);
    top.rotation = KynQuaternion(0, 0, 0, 1);
    return WriteCoreSkeleton(skeleton);
}

// The root bobs up and down by `lift` once per `duration` seconds; the top bone stays
// 100 units above it.
std::vector<std::uint8_t> Animation(float duration, float lift) {
    KynCoreAnimation animation;
    animation.duration = duration;
    KynCoreTrack track;
    track.coreBoneId = 0;
    KynCoreKeyframe first;
    first.time = 0.0f;
    first.rotation = KynQuaternion(0, 0, 0, 1);
    // Copies the rotation as well, so the two keyframes differ only in time and height. No
    // keyframe stands at the end: the way back down leads to the first one.
    KynCoreKeyframe middle = first;
    middle.time = duration / 2;
    middle.translation = KynVector(0, 0, lift);
    track.coreKeyframes = {first, middle};
    animation.coreTracks.push_back(track);
    KynCoreTrack top;
    top.coreBoneId = 1;
    KynCoreKeyframe rest = first;
    // Repeats the top bone's offset from the skeleton, as a track's translation is relative to the
    // parent bone.
    rest.translation = KynVector(0, 0, 100);
    top.coreKeyframes = {rest};
    animation.coreTracks.push_back(top);
    return WriteCoreAnimation(animation);
}

// One quad in the x-z plane (x -50..50, z 40..140), facing -y, on the root bone, with
// texture coordinates (0, 0) at the bottom left and (1, 1) at the top right.
std::vector<std::uint8_t> Mesh() {
    KynCoreMesh mesh;
    KynCoreSubmesh submesh;
    submesh.coreMaterialThreadId = 0;
    // x and z of each corner, starting at the bottom left and going by bottom right and top right
    // to top left; `uv` follows the same order.
    const float corners[4][2] = {{-50, 40}, {50, 40}, {50, 140}, {-50, 140}};
    const TextureCoordinate uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    submesh.textureCoordinates.resize(1);
    for (int i = 0; i < 4; ++i) {
        Vertex vertex;
        Influence influence;
        influence.boneId = 0;
        // One influence of full weight ties the vertex rigidly to the root, so the quad moves up
        // and down with it.
        influence.weight = 1.0f;
        influence.position = KynVector(corners[i][0], 0, corners[i][1]);
        influence.normal = KynVector(0, -1, 0);
        vertex.influences.push_back(influence);
        vertex.collapseId = i;
        submesh.vertices.push_back(vertex);
        submesh.textureCoordinates[0].push_back(uv[i]);
    }
    // The triangles share the diagonal from 0 to 2. Their winding agrees with the normals: (100,
    // 0, 0) x (100, 0, 100) points to -y.
    Face a;
    a.vertexId[0] = 0, a.vertexId[1] = 1, a.vertexId[2] = 2;
    Face b;
    b.vertexId[0] = 0, b.vertexId[1] = 2, b.vertexId[2] = 3;
    submesh.faces = {a, b};
    mesh.coreSubmeshes.push_back(submesh);
    return WriteCoreMesh(mesh);
}

std::vector<std::uint8_t> Material(bool textured) {
    KynCoreMaterial material;
    material.ambientColor = {40, 40, 40, 255};
    material.diffuseColor = {200, 100, 50, 255};
    material.specularColor = {255, 255, 255, 255};
    if (textured) material.maps.push_back(Map{"skin.raw", 0});
    return WriteCoreMaterial(material);
}

}  // namespace

void WriteCharacter(const std::filesystem::path& root, const std::string& name,
                    const CharacterOptions& options) {
    const std::filesystem::path folder = root / "data" / name;
    std::filesystem::create_directories(folder);
    WriteBytes(folder / "skeleton.ksf", Skeleton());
    // Tests quote the line number of a bad scale, so the comment line has to stay first and the
    // scale second.
    std::string config = "# " + name + "\nscale=" + options.scale + "\npath=data\\" + name +
                         "\\\nskeleton=skeleton.ksf\n";
    for (int i = 0; i < options.animations; ++i) {
        const std::string file = "anim" + std::to_string(i) + ".kaf";
        // Each animation is told apart by its length and height: with a lift of 2, i = 2 lasts 3 s
        // and rises 6 units.
        WriteBytes(folder / file,
                   Animation(static_cast<float>(i + 1), options.lift * static_cast<float>(i + 1)));
        config += "animation=" + file + "\n";
    }
    WriteBytes(folder / "body.kmf", Mesh());
    WriteBytes(folder / "skin.krf", Material(options.textured));
    // Written just when the material names it, so an untextured character has neither the map nor
    // the file.
    if (options.textured) WriteBytes(folder / "skin.raw", RawTexture(2, 2, 4, SkinPixels));
    config += "mesh=body.kmf\nmaterial=skin.krf\n";
    WriteText(root / "data" / (name + ".cfg"), config);
}

}  // namespace demotest
