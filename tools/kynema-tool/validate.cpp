// SPDX-License-Identifier: MIT
// validate: checks model files against what the loaders and the instance code
// rely on, one line per distinct problem on stdout (with the number of times
// it occurs when more than once), or "FILE: ok". When a skeleton file is among
// the files, the bone ids of the animations and meshes are checked against
// the first one given. Every check runs in time linear in the file's size.
#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "json.h"
#include "modelfiles.h"
#include "tool.h"

namespace kyntool {
namespace {

// The problems of one file, each distinct line once, in the order first found.
class Report {
  public:
    // Keeps a reference to the path, so the string must outlive the report.
    explicit Report(const std::string& path) : path(path) {}
    void Add(const std::string& where, const std::string& problem) {
        std::string line = where.empty() ? problem : where + ": " + problem;
        // lines.size() is the index the new line is about to take, since the push comes after. For
        // a line seen before, try_emplace changes nothing and returns the old entry, whose index
        // finds the count to raise.
        const auto [found, added] = index.try_emplace(std::move(line), lines.size());
        if (added)
            lines.push_back({&found->first, 1});
        else
            ++lines[found->second].count;
    }
    // Prints the lines, or "ok" when there are none.
    void Print() const {
        if (lines.empty()) std::cout << path << ": ok\n";
        for (const Line& line : lines) {
            std::cout << path << ": " << *line.text;
            if (line.count > 1) std::cout << " (" << line.count << " times)";
            std::cout << '\n';
        }
    }
    // Counts distinct lines: one printed with "(5 times)" adds 1.
    int Count() const { return static_cast<int>(lines.size()); }

  private:
    struct Line {
        const std::string* text;  // the key in index; stable while the map lives
        long long count;
    };
    const std::string& path;
    std::unordered_map<std::string, size_t> index;
    std::vector<Line> lines;
};

bool Finite(const KynVector& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
bool Finite(const KynQuaternion& q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// A scale the model-space frames can invert (the normals need the inverse).
void CheckScale(const KynVector& scale, const std::string& where, Report& report) {
    // The finite test comes first because NaN compares unequal to zero and would pass the second.
    // Negative components are accepted.
    if (!Finite(scale))
        report.Add(where, "scale is not finite");
    else if (scale.x == 0.0f || scale.y == 0.0f || scale.z == 0.0f)
        report.Add(where, "scale has a zero component");
}

std::string Bone(size_t id) {
    return "bone " + std::to_string(id);
}

// Works in three passes: which bones are listed by their parents, each bone on its own, and a walk
// down from the roots. Counters in arrays indexed by bone replace searches through child lists,
// which keeps the work linear in the number of bones and list entries.
void CheckSkeleton(const KynCoreSkeleton& skeleton, Report& report) {
    const KynCoreBones& bones = skeleton.coreBones;
    const int n = static_cast<int>(bones.size());
    auto isBone = [n](int id) { return id >= 0 && id < n; };
    // How often each bone's parent lists it, counted once over all lists.
    std::vector<int> listedByParent(n, 0);
    // Only entries where both sides agree count: if bone 2 lists 5 and bone 5 names parent 2,
    // listedByParent[5] becomes 1. A 0 later means that the parent does not list the bone.
    for (int p = 0; p < n; ++p)
        for (int32_t c : bones[p].childIds)
            if (isBone(c) && bones[c].parentId == p) ++listedByParent[c];
    // Per bone, how often each child appears in its list; reset after the bone.
    std::vector<int> listed(n, 0);
    std::vector<int32_t> children;
    for (int b = 0; b < n; ++b) {
        const KynCoreBone& bone = bones[b];
        if (!Finite(bone.translation)) report.Add(Bone(b), "translation is not finite");
        if (!Finite(bone.rotation)) report.Add(Bone(b), "rotation is not finite");
        CheckScale(bone.scale, Bone(b), report);
        const int p = bone.parentId;
        // Tested first because a bone's own id is a valid id and would pass the range test below.
        if (p == b) {
            report.Add(Bone(b), "is its own parent");
        } else if (p != -1 && !isBone(p)) {
            report.Add(Bone(b), "parent id " + std::to_string(p) + " names no bone");
        } else if (p != -1 && listedByParent[b] == 0) {
            report.Add(Bone(b), "its parent " + std::to_string(p) + " does not list it as a child");
        }
        for (int32_t c : bone.childIds) {
            if (!isBone(c)) {
                report.Add(Bone(b), "child id " + std::to_string(c) + " names no bone");
                continue;
            }
            // For the list 4, 4, 7 the second 4 only raises its counter, so a wrong parent id is
            // reported once per child. children ends as 4, 7 and the loop below reports 4 as
            // listed 2 times.
            if (listed[c]++ > 0) continue;
            children.push_back(c);
            if (bones[c].parentId != b)
                report.Add(Bone(b), "lists child " + std::to_string(c) + ", whose parent id is " +
                                        std::to_string(bones[c].parentId));
        }
        for (int32_t c : children) {
            if (listed[c] > 1)
                report.Add(Bone(b), "lists child " + std::to_string(c) + " " +
                                        std::to_string(listed[c]) + " times");
            // Clears just the counters this bone used; filling the whole array for each bone would
            // cost time quadratic in the bone count.
            listed[c] = 0;
        }
        children.clear();
    }
    // The walk of the instance: from each root down the child lists.
    std::vector<int> reached(n, 0);
    std::vector<int> stack;
    for (int32_t root : skeleton.rootCoreBoneIds) {
        if (!isBone(root)) continue;
        stack.push_back(root);
        while (!stack.empty()) {
            int b = stack.back();
            stack.pop_back();
            // A bone's children are pushed on its first visit only, so a cycle ends. With root 0
            // listing 1 and 1 listing 0, bone 0 comes off the stack a second time, is reported at
            // count 2 and is not expanded again; later visits stay silent.
            if (reached[b]++ > 0) {
                if (reached[b] == 2)
                    report.Add(
                        Bone(b),
                        "is reached more than once from the roots (a cycle or a shared child)");
                continue;
            }
            for (int32_t c : bones[b].childIds)
                if (isBone(c)) stack.push_back(c);
        }
    }
    // Catches bones cut off from the roots, such as two that name each other as parent while no
    // root leads to them.
    for (int b = 0; b < n; ++b)
        if (reached[b] == 0) report.Add(Bone(b), "is not reached from any root");
}

void CheckAnimation(const KynCoreAnimation& animation, int boneCount, Report& report) {
    const float duration = animation.duration;
    if (!(std::isfinite(duration) && duration > 0.0f))
        report.Add("", "duration " + FormatFloat(duration) +
                           " is not a positive finite number of seconds");
    for (size_t t = 0; t < animation.coreTracks.size(); ++t) {
        const KynCoreTrack& track = animation.coreTracks[t];
        const std::string where = "track " + std::to_string(t);
        // A boneCount of -1 means that no skeleton was loaded; then only negative ids can be
        // refused.
        if (track.coreBoneId < 0 || (boneCount >= 0 && track.coreBoneId >= boneCount))
            report.Add(where, "bone id " + std::to_string(track.coreBoneId) + " names no bone");
        if (track.coreKeyframes.empty()) report.Add(where, "has no keyframes");
        for (size_t k = 0; k < track.coreKeyframes.size(); ++k) {
            const KynCoreKeyframe& key = track.coreKeyframes[k];
            const std::string at = where + ", keyframe " + std::to_string(k);
            if (!std::isfinite(key.time)) {
                report.Add(at, "time is not finite");
            } else {
                // Equal times pass, since only a step backwards is reported.
                if (k > 0 && key.time < track.coreKeyframes[k - 1].time)
                    report.Add(at, "time " + FormatFloat(key.time) + " is before the time " +
                                       FormatFloat(track.coreKeyframes[k - 1].time) +
                                       " of keyframe " + std::to_string(k - 1));
                // Both ends are allowed. If the duration is NaN the second comparison is false and
                // adds no line, so the bad duration is not repeated for the keyframes.
                if (key.time < 0.0f || key.time > duration)
                    report.Add(at, "time " + FormatFloat(key.time) + " lies outside 0.." +
                                       FormatFloat(duration));
            }
            if (!Finite(key.translation)) report.Add(at, "translation is not finite");
            if (!Finite(key.rotation)) report.Add(at, "rotation is not finite");
            // keyframeScales is indexed like coreKeyframes and is read only when the track holds
            // scales.
            if (track.HoldsScale()) CheckScale(track.keyframeScales[k], at, report);
        }
    }
    // A curve is found by its name, so a second one of the same name would
    // never be read.
    std::unordered_map<std::string, size_t> named;
    for (size_t c = 0; c < animation.coreCurves.size(); ++c) {
        const KynCoreCurve& curve = animation.coreCurves[c];
        const std::string where = "curve " + std::to_string(c);
        // emplace keeps the first index, so if curves 0, 2 and 5 share a name, both 2 and 5 are
        // reported against curve 0.
        const auto [first, added] = named.emplace(curve.name, c);
        if (!added)
            report.Add(where, "has the name \"" + curve.name + "\" of curve " +
                                  std::to_string(first->second));
        if (curve.keys.empty()) report.Add(where, "has no keys");
        for (size_t k = 0; k < curve.keys.size(); ++k) {
            const KynCoreCurveKey& key = curve.keys[k];
            const std::string at = where + ", key " + std::to_string(k);
            if (!std::isfinite(key.time))
                report.Add(at, "time is not finite");
            else if (k > 0 && key.time < curve.keys[k - 1].time)
                report.Add(at, "time " + FormatFloat(key.time) + " is before the time " +
                                   FormatFloat(curve.keys[k - 1].time) + " of key " +
                                   std::to_string(k - 1));
            if (!std::isfinite(key.value)) report.Add(at, "value is not finite");
        }
    }
}

void CheckSubmesh(const KynCoreSubmesh& submesh, const std::string& where, int boneCount,
                  Report& report) {
    const int n = submesh.GetVertexCount();
    const int f = submesh.GetFaceCount();
    const int lodCount = submesh.lodCount;
    if (lodCount < 0 || lodCount > n)
        report.Add(where, "lodCount " + std::to_string(lodCount) + " lies outside 0.." +
                              std::to_string(n));
    // The vertices the level of detail may remove: each must collapse onto a
    // vertex below it, so that every chain ends on a kept vertex, and take a
    // non-negative number of faces, all of them together no more than there are.
    const int firstRemovable = n - std::max(0, std::min(lodCount, n));
    // With 10 vertices and a lodCount of 4, firstRemovable is 6 and the loop covers 6 to 9. The
    // clamp keeps a lodCount out of range, reported above, from sending the loop outside the
    // array. The sum is a long long because many int counts added up can exceed an int.
    long long collapsed = 0;
    for (int v = firstRemovable; v < n; ++v) {
        const Vertex& vertex = submesh.vertices[v];
        const std::string at = where + ", vertex " + std::to_string(v);
        if (vertex.collapseId < 0 || vertex.collapseId >= v)
            report.Add(at, "collapse id " + std::to_string(vertex.collapseId) +
                               " is not a vertex below it");
        if (vertex.faceCollapseCount < 0)
            report.Add(at, "face collapse count " + std::to_string(vertex.faceCollapseCount) +
                               " is negative");
        else
            collapsed += vertex.faceCollapseCount;
    }
    // When every vertex can go, every face must go too: three vertices, all removable, with 1 face
    // need counts that add up to exactly 1, as a sum of 0 would leave a face without vertices.
    // When some vertices stay, a sum below the face count is accepted.
    if (collapsed > f)
        report.Add(where, "the removable vertices take " + std::to_string(collapsed) +
                              " faces, more than the " + std::to_string(f) + " there are");
    else if (firstRemovable == 0 && n > 0 && collapsed != f)
        report.Add(where, "at level 0 no vertex remains but " + std::to_string(f - collapsed) +
                              " faces do");
    for (int k = 0; k < f; ++k)
        for (int c = 0; c < 3; ++c) {
            const int id = submesh.faces[k].vertexId[c];
            if (id < 0 || id >= n)
                report.Add(where + ", face " + std::to_string(k),
                           "corner " + std::to_string(c) + " names vertex " + std::to_string(id) +
                               ", outside 0.." + std::to_string(n - 1));
        }
    // Covers all vertices, removable or not. As with tracks, a boneCount of -1 leaves only
    // negative ids to refuse. Weights are checked for being finite, not for their sum.
    for (int v = 0; v < n; ++v) {
        const Influences& influences = submesh.vertices[v].influences;
        for (size_t i = 0; i < influences.size(); ++i) {
            const Influence& influence = influences[i];
            const std::string at =
                where + ", vertex " + std::to_string(v) + ", influence " + std::to_string(i);
            if (influence.boneId < 0 || (boneCount >= 0 && influence.boneId >= boneCount))
                report.Add(at, "bone id " + std::to_string(influence.boneId) + " names no bone");
            if (!std::isfinite(influence.weight)) report.Add(at, "weight is not finite");
            if (!Finite(influence.position)) report.Add(at, "position is not finite");
            if (!Finite(influence.normal)) report.Add(at, "normal is not finite");
        }
    }
}

}  // namespace

// Loads all files before checking any, so the skeleton may come after the files checked against
// it. A file that fails to load counts as one problem and the rest are still checked. The status
// is 2 without arguments, 1 with any problem and 0 otherwise.
int RunValidate(int argc, char** argv) {
    if (argc < 1) return kExitUsage;
    std::vector<ModelFile> files;
    int problems = 0;
    for (int i = 0; i < argc; ++i) {
        try {
            files.push_back(LoadModelFile(argv[i]));
        } catch (const std::exception& error) {
            std::cout << error.what() << '\n';
            ++problems;
        }
    }
    // The first loaded skeleton sets the count and later ones do not change it. A skeleton without
    // bones sets 0, not -1, so every bone id is then refused.
    int boneCount = -1;
    for (const ModelFile& file : files)
        if (file.skeleton && boneCount < 0)
            boneCount = static_cast<int>(file.skeleton->coreBones.size());
    for (const ModelFile& file : files) {
        // One report per file, so equal lines in two files are not merged.
        Report report(file.path);
        switch (file.kind) {
            case ModelFileKind::Skeleton:
                CheckSkeleton(*file.skeleton, report);
                break;
            case ModelFileKind::Animation:
                CheckAnimation(*file.animation, boneCount, report);
                break;
            case ModelFileKind::Mesh:
                for (size_t s = 0; s < file.mesh->coreSubmeshes.size(); ++s)
                    CheckSubmesh(file.mesh->coreSubmeshes[s], "submesh " + std::to_string(s),
                                 boneCount, report);
                break;
            case ModelFileKind::Material:
                break;  // loading it is all a material needs
        }
        report.Print();
        problems += report.Count();
    }
    // The total goes to stderr, which leaves stdout with the lines per file.
    if (problems > 0) std::cerr << problems << (problems == 1 ? " problem\n" : " problems\n");
    return problems > 0 ? kExitInvalidInput : kExitOk;
}

}  // namespace kyntool
