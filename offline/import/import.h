// SPDX-License-Identifier: MIT
// The importer: a scene in any format the scene reader understands, turned
// into one character of the library (skeleton, animations, one mesh,
// materials, raw textures) and its configuration file.
//
// The conversion:
//
// - Output space. The scene is right-handed and Y-up (unless the options say
//   Z-up); the output is Z-up: a point (x, y, z) of a Y-up scene is written
//   as (x, -z, y), one of a Z-up scene as it is, times the option's scale.
//   This is a rotation (90 degrees about X, or none) and a uniform scale; both
//   are applied at the skeleton's roots, so that every bone below keeps the
//   scene's own local transforms.
// - Skeleton. Every node that is a bone of some mesh, carries a channel of an
//   imported animation, or holds a mesh that hangs on it rigidly, plus all
//   their ancestors up to the scene's root node; no other node. One core bone
//   each, named after the node, in depth-first order (a parent before its
//   children); the roots are listed. A bone's rest transform is its node's
//   transform relative to the parent node, split into translation, rotation
//   and scale; the scale is baked or the bone's own (below).
// - Scale. Each bone carries a "stretch": the linear part of its model-space
//   transform with the bone's rotation (and its own scale, below) taken out
//   (the accumulated scale of the node and its ancestors, the output scale
//   included). The child's translation is stored through the parent's
//   stretch, and every vertex is stored through its bone's stretch, so the
//   rest pose reproduces the scene exactly whatever the scales are. Under
//   animation this stays exact while the stretch of a rotating or scaling
//   bone's parent is uniform and the bone's scale keys equal its rest scale.
//   Where that does not hold, the bones concerned get a scale of their own
//   (the core bone's rest scale, local = T * R * S as in the scene): a bone
//   whose scale keys differ from its rest scale, and every ancestor with a
//   non-uniform (or mirrored) scale of a bone that turns or scales; their
//   keyframes hold the scale keys (a track whose keys all equal the rest
//   scale holds none), and their stretch is their parent's. So a scene whose
//   scales the stretch holds exactly writes the files it wrote before (the
//   version without scale). A scale with shear, or one under a non-uniform
//   stretch that stays (a shear above it), cannot be a bone's own: a bone
//   that turns under a non-uniform stretch is then reported as a warning, and
//   scale keys that differ from the rest scale are dropped (the rest scale
//   holds) with a warning. `keepScale` off (--no-scale) gives no bone a scale
//   of its own: every scale is baked or dropped so, and the files are always
//   of the version without scale.
// - Meshes. All meshes share the one skeleton and go into one core mesh; the
//   scene's meshes that use the same material become one submesh. Each
//   influence stores the vertex position and normal in its bone's frame
//   (through the bone's offset matrix and stretch), so that "position = sum
//   of w * (R p + T)" over the influences reproduces the scene's skinning:
//   the bones' model-space transforms times their offset matrices, in the
//   space of the scene's root node. A mesh without bones hangs rigidly on its
//   node (one influence of weight 1), once per node that holds it; a skinned
//   mesh is taken once. Per vertex, influences on the same bone are merged,
//   the largest `maxInfluences` are kept (0 keeps all) and the weights are
//   renormalised to sum 1; a vertex with no weight hangs rigidly on its
//   mesh's node. The weights of a bone that names no node are dropped, with a
//   warning (there is no transform to follow). Points and lines are dropped;
//   so are vertex colours, and morph targets and their channels, with a
//   warning.
// - Animations. One core animation per scene animation (or per name asked
//   for), one track per bone: a bone without a channel holds its rest pose,
//   since the run-time pose keeps no rest pose of its own. Times are ticks
//   over the ticks per second (25 where the file says 0). A channel whose
//   position and rotation keys lie at the same times (or where one of them is
//   a single key) keeps those times; any other is resampled every 1 / fps
//   seconds and at each of its keys. An animation of a single pose lasts 1 / fps seconds. A
//   keyframe at 0 and at the duration hold the first and last poses where
//   the keys start later or end earlier, as the scene holds them. Rotations
//   are unit quaternions in the library's convention (the conjugate of the
//   scene's). A scene without animations gets one named "rest" holding the
//   rest pose, so that the character shows, with a warning.
// - Materials. The materials the submeshes use, in the scene's order; one
//   material thread each. Ambient, diffuse and specular colours from the
//   scene (missing ones black, white, black); a material with a diffuse
//   texture gets a white diffuse, keeping its alpha, and one map per diffuse
//   texture, decoded (PNG, JPEG, TGA, BMP; embedded or beside the source)
//   into a raw texture file, first row the image's top row.
// - Level of detail. Each submesh gets its collapse order from the
//   progressive-mesh builder unless `lod` is off.
//
// Refused with std::runtime_error naming the source file: a file the reader
// cannot read, a scene without triangles, bone weights that are negative or
// not finite, an offset matrix that cannot be inverted, face corners out of
// range, a node tree that reaches a node twice, key
// times out of order, and counts larger than the formats' int32 fields.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kynema/coreanimation.h"
#include "kynema/corematerial.h"
#include "kynema/coremesh.h"
#include "kynema/coreskeleton.h"

struct aiScene;
namespace Assimp {
class Importer;
}

enum class UpAxis { Y, Z };  // the scene's up axis

struct ImportOptions {
    float scale = 1.0f;         // output units per source unit, > 0
    UpAxis up = UpAxis::Y;      // the scene's up axis
    float fps = 30.0f;          // sampling rate of resampled channels, > 0
    int32_t maxInfluences = 4;  // per vertex; 0 keeps all
    bool lod = true;            // collapse orders for the level of detail
    bool keepScale = true;      // false: no bone gets a scale of its own (see above)
    // Source names of the animations to import; empty imports all.
    std::vector<std::string> animations;
};

// A raw texture file's content (the demo's format: int32 width, height and
// depth 3 or 4, then the rows, the first row at the image's top).
struct RawTexture {
    std::string filename;
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
    std::vector<uint8_t> pixels;  // width * height * depth bytes
};
std::vector<uint8_t> EncodeRawTexture(const RawTexture& texture);

// Where an output vertex came from: scene mesh index, vertex index in it, and
// the bone of the node that holds it rigidly (-1 for a skinned vertex).
struct SourceVertex {
    int32_t mesh = 0;
    int32_t vertex = 0;
    int32_t rigidBoneId = -1;
};

struct ImportedAnimation {
    std::string name;      // as in the source
    std::string filename;  // safe and unique, ends in ".kaf"
    KynCoreAnimation coreAnimation;
};

struct ImportedMaterial {
    std::string filename;  // safe and unique, ends in ".krf"
    KynCoreMaterial coreMaterial;
};

struct ImportedCharacter {
    std::string name;
    std::string source;                             // the path it was imported from (empty: none)
    std::unique_ptr<KynCoreSkeleton> coreSkeleton;  // its filename: name + ".ksf"
    std::vector<ImportedAnimation> animations;      // source order
    KynCoreMesh coreMesh;                           // its filename: name + ".kmf"
    std::vector<std::vector<SourceVertex>> sourceVertices;  // per submesh, per vertex
    std::vector<ImportedMaterial> materials;                // index = material thread id
    std::vector<RawTexture> textures;
    std::vector<std::string> warnings;
    float size = 0.0f;  // the rest pose's largest extent along an axis, output units
};

// Reads the scene as the importer does (triangulated, identical vertices
// joined, missing normals made smooth, checked); the reader's own warnings
// are added to `warnings`. The scene belongs to the reader. Throws
// std::runtime_error naming the file when it cannot be read, holds no mesh,
// or had faces dropped for corners out of range. Not for concurrent use: the
// reader's log is process-wide.
const aiScene* ReadScene(Assimp::Importer& reader, const std::string& path,
                         std::vector<std::string>& warnings);

// Converts a scene read by ReadScene. `path` names the source in messages and
// is where external textures are looked for. Each stage reports one line
// with its counts to `report`, and so does every warning (also kept in
// `warnings`). Throws std::runtime_error naming the file for the refusals
// above, std::invalid_argument for options out of range.
ImportedCharacter ImportScene(const aiScene& scene, const std::string& path,
                              const std::string& name, const ImportOptions& options,
                              const std::function<void(const std::string&)>& report);

// The character configuration: `path` (the prefix of every file name, as the
// configuration reader joins it), the skeleton, the animations in the five
// slots of the demo's idle, funky and motion states (each slot the first
// animation whose name holds its word, idle, dance or funky, walk, jog, run,
// as a whole word in any case; an empty slot the next animation that names
// none, else the animation of the nearest kind), then the unplaced ones in
// source order, the mesh, the materials, and a scale that makes the
// character's largest extent about as large in the demo as the bundled ones
// are tall (at most 2.2, beyond which the demo's camera stands too far away
// to see it; the import warns then, with a scale that fits). Scales are
// written with six significant digits, however small.
std::string CharacterConfig(const ImportedCharacter& character, const std::string& path);

// The end of the first line of every configuration the importer writes,
// after "# NAME"; it tells an earlier import's folder from any other.
inline constexpr char kImportedCharacterMark[] = ": an imported character";

// Refuses (std::runtime_error naming the folder and saying why) an existing
// output folder, unless `replace` is set and it is a folder that an earlier
// import wrote: one configuration whose first line is the importer's, and
// beside it only the files that configuration names and raw textures. The
// root, the home folder, the working folder, a folder that holds it and a
// folder that holds `source` are refused whatever they hold.
void CheckOutputFolder(const std::string& folder, const std::string& source, bool replace);

// A character's files on their way into `folder`: the constructor checks the
// folder (as CheckOutputFolder) and makes a hidden folder beside it,
// ".NAME.import-XXXXXX", with the mode the umask gives a new folder; Write
// fills it, Commit puts it in place of `folder` (removing only the files of
// the earlier import it replaces). Until Commit succeeds, the hidden folder
// is removed with the object. Throws std::runtime_error naming the folder.
class CharacterWriter {
  public:
    CharacterWriter(const std::string& folder, const std::string& source, bool replace);
    ~CharacterWriter();
    CharacterWriter(const CharacterWriter&) = delete;
    CharacterWriter& operator=(const CharacterWriter&) = delete;

    // Every file and NAME.cfg (with `path` the output folder as given);
    // returns the file names written.
    std::vector<std::string> Write(const ImportedCharacter& character);
    void Commit();

  private:
    std::string folder_, source_, temporary_;
    bool replace_ = false;
};

// A CharacterWriter's three steps for `character`, whose source the folder
// must not hold. On any failure nothing is left behind.
std::vector<std::string> WriteCharacter(const ImportedCharacter& character,
                                        const std::string& folder, bool replace);
