// SPDX-License-Identifier: MIT
// The importer's conversion of one scene: the Converter and what its stages
// share. Private to the importer; each stage lives in its own file.
#pragma once

#include <assimp/scene.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "offline/import/affine.h"
#include "offline/import/import.h"
#include "offline/progressivemesh.h"

namespace kynimport {

inline std::string Text(const aiString& s) {
    return std::string(s.C_Str(), s.length);
}

// A file name from a scene name: letters, digits, '-', '_' and '.' kept, any
// other byte replaced by '_', no leading '.', unique among `used`.
std::string SafeUniqueName(const std::string& name, const std::string& fallback,
                           const std::string& extension, std::set<std::string>& used);

template <typename T>
int32_t CheckedCount(T count, const std::string& what, const std::string& path) {
    if (count > static_cast<T>(std::numeric_limits<int32_t>::max()))
        throw std::runtime_error(path + ": " + what + " more than the files can hold");
    return static_cast<int32_t>(count);
}

// The bundled characters stand about 180 units tall with the configuration's
// scale 1. The demo's camera stands 270 * scale away and sees no further than
// 800: beyond the largest scale a bundled character uses, 2.2, a character
// reaches behind the view.
inline constexpr double kBundledHeight = 180.0;
inline constexpr double kLargestScale = 2.2;
inline constexpr float kTallestShown = static_cast<float>(kBundledHeight * kLargestScale);

// The shortest decimal text without exponent that the configuration reader
// takes (digits and one '.'), six significant digits.
std::string DecimalText(double value);

// One node of the scene in depth-first order.
struct NodeEntry {
    const aiNode* node = nullptr;
    int32_t parent = -1;  // index into the node list
    bool inSkeleton = false;
    bool ownScale = false;  // asked for; the skeleton decides (BoneFrame::ownScale)
    int32_t boneId = -1;
};

// What a bone needs beyond its core record.
struct BoneFrame {
    int32_t node = -1;
    Split rest;                // the node's own transform
    Mat3 parentStretch;        // the stretch the bone's translation goes through
    bool isRoot = false;       // its rotation and translation also turn to the output axes
    Mat3 stretch;              // the bone's own stretch
    bool ownScale = false;     // the bone's scale is its own, not in its stretch
    bool scaledChain = false;  // some bone of the chain up to the root has its own scale
    Mat3 absoluteLinear;       // rest pose, output space: a rotation unless scaledChain
    Vec3 absoluteTranslation;  // rest pose, output space
};

// A bone's pose as the core bone's or keyframe's fields.
struct LocalPose {
    KynVector translation;
    KynQuaternion rotation;
    KynVector scale{1, 1, 1};
};

class Converter {
  public:
    Converter(const aiScene& scene, const std::string& path, const std::string& name,
              const ImportOptions& options, const std::function<void(const std::string&)>& report)
        : scene_(scene),
          path_(path),
          options_(options),
          report_(report),
          outputAxes_(options.up == UpAxis::Y ? kYUpToZUp : Mat3{}) {
        std::set<std::string> none;
        character_.name = SafeUniqueName(name, "character", "", none);
    }

    ImportedCharacter Run() {
        CheckOptions();
        CollectNodes();
        SelectAnimations();
        MarkSkeleton();
        MarkOwnScales();
        BuildSkeleton();
        BuildMesh();
        BuildAnimations();
        BuildMaterials();
        return std::move(character_);
    }

  private:
    [[noreturn]] void Fail(const std::string& what) const {
        throw std::runtime_error(path_ + ": " + what);
    }
    void Warn(const std::string& what) {
        character_.warnings.push_back(what);
        Report("warning: " + what);
    }
    void Report(const std::string& line) const {
        if (report_) report_(line);
    }

    const BoneFrame& Frame(int32_t boneId) const { return frames_[static_cast<size_t>(boneId)]; }
    int32_t NodeBone(int32_t node) const { return nodes_[static_cast<size_t>(node)].boneId; }
    // The duration of an animation that holds one pose: one frame, as an
    // animation needs a positive duration.
    float StillDuration() const { return 1.0f / options_.fps; }

    // Scene walk and skeleton (skeleton.cpp).
    void CheckOptions() const;
    void CollectNodes();
    int32_t FindNode(const std::string& name) const;
    void SelectAnimations();
    void Mark(int32_t node);
    void MarkSkeleton();
    void MarkOwnScales();
    void BuildSkeleton();
    LocalPose ToLocalPose(const BoneFrame& frame, const Split& pose) const;

    // Mesh and influences (mesh.cpp).
    static bool IsTriangleMesh(const aiMesh* mesh);
    bool HasWeightlessVertex(const aiMesh* mesh) const;
    Influence MakeInfluence(int32_t boneId, double weight, const Affine& toBone, const Vec3& p,
                            const Vec3* n) const;
    std::vector<Influences> MeshInfluences(int32_t node, const aiMesh* mesh,
                                           std::vector<bool>& rigid);
    std::pair<KynVector, KynVector> RestVertex(const Influences& influences) const;
    void BuildMesh();
    KynCoreSubmesh Assemble(const ProgressiveMeshInput& input,
                            std::vector<SourceVertex>& sources) const;

    // Animations (animation.cpp).
    template <typename Key>
    void CheckKeys(const Key* keys, unsigned count, const std::string& what) const;
    template <typename Key>
    static unsigned KeyBefore(const Key* keys, unsigned count, double time);
    static Vec3 SampleVector(const aiVectorKey* keys, unsigned count, double time,
                             const Vec3& rest);
    static Quat SampleRotation(const aiQuatKey* keys, unsigned count, double time,
                               const Quat& rest);
    template <typename Key>
    static std::vector<double> Times(const Key* keys, unsigned count);
    static bool SameTimes(const std::vector<double>& a, const std::vector<double>& b);
    void BuildAnimations();
    KynCoreTrack RestTrack(int32_t boneId) const;
    std::string BoneList(const std::set<int32_t>& boneIds) const;
    KynCoreAnimation ConvertAnimation(const aiAnimation& animation, const std::string& name);

    // Materials (materials.cpp).
    void BuildMaterials();
    static uint8_t ColorByte(float value);
    static KynColor Color(const aiMaterial* material, const char* key, unsigned type,
                          unsigned index, aiColor4D fallback);

    struct Instance {
        int32_t node;
        unsigned mesh;
    };

    const aiScene& scene_;
    const std::string path_;
    const ImportOptions& options_;
    const std::function<void(const std::string&)>& report_;
    const Mat3 outputAxes_;  // from the scene's axes to the output's
    std::vector<NodeEntry> nodes_;
    std::unordered_map<std::string, int32_t> nodeIndex_;
    std::vector<const aiAnimation*> animations_;
    std::vector<Instance> instances_;
    std::vector<BoneFrame> frames_;  // index = bone id
    std::vector<unsigned> usedMaterials_;
    int32_t limitedVertices_ = 0;
    int32_t renormalised_ = 0;  // vertices whose weights did not sum to 1
    int32_t weightless_ = 0;    // skinned vertices without any weight
    std::set<int32_t> scaleKeyBones_, stretchedTurnBones_;  // what the animations could not hold
    double lowestSum_ = std::numeric_limits<double>::max(), highestSum_ = 0;
    ImportedCharacter character_;
};

}  // namespace kynimport
