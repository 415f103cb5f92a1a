/*
 * Converts a character's double-precision rig, clips, meshes and materials into the library's
 * float core objects and saves them as files. WriteCharacter drives this: it builds one core
 * object at a time, hands it to the matching writer and saves the bytes under the output folder.
 * Submeshes first become progressive-mesh input, from which the order of vertex collapses is
 * planned. The rig's bone indices run unchanged through skeleton, tracks and vertex influences, so
 * the outputs fit together only when they come from the same rig.
 */
#include "output.h"

#include <filesystem>
#include <stdexcept>

#include "offline/progressivemesh.h"
#include "offline/writers.h"

namespace makechars {

namespace {

KynVector ToFloat(V3 v) {
    return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

// Normalises in double before narrowing, so that drift from composed rotations does not reach the
// stored value.
KynQuaternion ToFloat(Q q) {
    Q n = Normalized(q);
    return {static_cast<float>(n.x), static_cast<float>(n.y), static_cast<float>(n.z),
            static_cast<float>(n.w)};
}

}  // namespace

// Bones are appended in rig order, which makes a bone's place in coreBones equal to its rig index.
// Parent and child ids here, coreBoneId in the tracks and boneId in the influences rely on that.
std::unique_ptr<KynCoreSkeleton> BuildCoreSkeleton(const Rig& rig) {
    auto skeleton = std::make_unique<KynCoreSkeleton>();
    const auto& bind = rig.bind();
    for (int i = 0; i < kBoneCount; ++i) {
        KynCoreBone bone(skeleton.get());
        bone.name = rig.bones()[i].name;
        bone.parentId = rig.bones()[i].parent;
        std::vector<int> children = rig.Children(i);
        bone.childIds.assign(children.begin(), children.end());
        bone.translation = ToFloat(bind[i].translation);
        bone.rotation = ToFloat(bind[i].rotation);
        skeleton->coreBones.push_back(bone);
        if (bone.parentId == -1) skeleton->rootCoreBoneIds.push_back(i);
    }
    // Runs after the loop because absolute transforms are chained from parent to child and need
    // the whole hierarchy.
    skeleton->ComputeAbsoluteTransforms();
    return skeleton;
}

// Makes one track for each entry of clip.bones. A frame is indexed by bone id, not by position in
// clip.bones, so it must reach at least the highest tracked id.
std::unique_ptr<KynCoreAnimation> BuildCoreAnimation(const Clip& clip) {
    auto animation = std::make_unique<KynCoreAnimation>();
    animation->duration = static_cast<float>(clip.duration);
    for (int bone : clip.bones) {
        KynCoreTrack track;
        track.coreBoneId = bone;
        Q previous;
        for (size_t k = 0; k < clip.frames.size(); ++k) {
            const BoneTransform& t = clip.frames[k][bone];
            // Neighbouring keys on the same side of the quaternion sphere, so
            // that every interpolation takes the short way by itself.
            Q q = t.rotation;
            // q and -q are the same rotation: after (0, 0, 0, 1), a key of (0, 0, 0, -1) has dot
            // product -1 and is negated. The negated value is what previous keeps, so the chosen
            // side carries on along the track.
            if (k > 0 && Dot(q, previous) < 0) q = {-q.x, -q.y, -q.z, -q.w};
            previous = q;
            KynCoreKeyframe key;
            key.time = static_cast<float>(clip.times[k]);
            key.translation = ToFloat(t.translation);
            key.rotation = ToFloat(q);
            track.coreKeyframes.push_back(key);
        }
        const V3& lap = clip.lap;
        // Only the pelvis of a travelling clip gets a closing key. A one-second lap of 30 frames
        // has keys from 0 to 29/30, and this adds a 31st at 1. The clip needs at least one frame,
        // since front() is undefined on an empty list.
        if (bone == kPelvis && (lap.x != 0 || lap.y != 0 || lap.z != 0)) {
            // The first pose a lap further on, at the duration.
            KynCoreKeyframe end = track.coreKeyframes.front();
            end.time = animation->duration;
            end.translation = ToFloat(clip.frames.front()[bone].translation + lap);
            track.coreKeyframes.push_back(end);
        }
        animation->coreTracks.push_back(std::move(track));
    }
    return animation;
}

namespace {

// Fills parallel arrays with one entry per vertex in input order; BuildLining depends on that
// order when it looks up vertices by the plan's ids.
ProgressiveMeshInput MeshInput(const Rig& rig, const SubmeshData& sub) {
    const auto& bind = rig.bind();
    ProgressiveMeshInput in;
    in.coreMaterialThreadId = sub.material;
    in.textureCoordinates.resize(1);
    for (const MeshVertex& v : sub.vertices) {
        in.positions.push_back(ToFloat(v.position));
        in.normals.push_back(ToFloat(v.normal));
        in.textureCoordinates[0].push_back({static_cast<float>(v.u), static_cast<float>(v.v)});
        // At most four influences, the strongest, renormalised; each holds
        // the vertex in its bone's bind frame.
        Weights w = v.weights;
        // Sorting comes first because the trimming below drops from the tail. Being stable, it
        // keeps equal weights in their given order, so the choice among ties is repeatable.
        std::stable_sort(w.begin(), w.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        // After the cut to four, influences below 0.01 go too, but the strongest stays whatever
        // its weight.
        if (w.size() > 4) w.resize(4);
        while (w.size() > 1 && w.back().second < 0.01) w.pop_back();
        // Sums only what was kept: from 0.6, 0.395 and 0.005 the last is dropped, the sum is
        // 0.995, and the stored weights become about 0.603 and 0.397.
        double sum = 0;
        for (const auto& [bone, weight] : w) sum += weight;
        Influences influences;
        for (const auto& [bone, weight] : w) {
            const BoneTransform& b = bind[bone];
            Influence inf;
            inf.boneId = bone;
            inf.weight = static_cast<float>(weight / sum);
            // Inverts the bone's bind transform: the translation comes off first, then the
            // rotation. The normal is a direction and is only rotated.
            inf.position =
                ToFloat(Unrotate(v.position - b.absoluteTranslation, b.absoluteRotation));
            inf.normal = ToFloat(Unrotate(v.normal, b.absoluteRotation));
            influences.push_back(inf);
        }
        in.influences.push_back(std::move(influences));
    }
    for (const auto& f : sub.faces) in.faces.push_back(Face{{f[0], f[1], f[2]}});
    return in;
}

// A lining in the collapse order of the submesh it lines: its vertices, faces
// turned over, at that one's places.
KynCoreSubmesh BuildLining(const ProgressiveMeshInput& outer, const ProgressiveMeshInput& lining) {
    // The lining's data is read through the outer submesh's vertex ids, so vertex i of one must
    // correspond to vertex i of the other. The counts are checked here; the matching order is up
    // to the caller.
    if (lining.positions.size() != outer.positions.size() ||
        lining.faces.size() != outer.faces.size())
        throw std::invalid_argument("a lining differs from the submesh it lines");
    const ProgressiveMesh plan = PlanProgressiveMesh(outer);
    KynCoreSubmesh submesh;
    submesh.coreMaterialThreadId = lining.coreMaterialThreadId;
    const std::size_t n = plan.inputVertexIds.size();
    submesh.vertices.resize(n);
    submesh.textureCoordinates.assign(1, TextureCoordinates(n));
    for (std::size_t v = 0; v < n; ++v) {
        // Output vertex v comes from input vertex from: if inputVertexIds[0] is 7, vertex 0 takes
        // the lining's influences 7 and the plan's collapse data 0. Both layers thus lose
        // corresponding vertices together.
        const int32_t from = plan.inputVertexIds[v];
        submesh.vertices[v].influences = lining.influences[from];
        submesh.vertices[v].collapseId = plan.collapseIds[v];
        submesh.vertices[v].faceCollapseCount = plan.faceCollapseCounts[v];
        submesh.textureCoordinates[0][v] = lining.textureCoordinates[0][from];
    }
    // The plan's faces already use the new vertex numbering, which lining.faces does not. Swapping
    // two corners reverses the winding: (4, 5, 6) becomes (4, 6, 5).
    submesh.faces = plan.faces;
    for (Face& f : submesh.faces) std::swap(f.vertexId[1], f.vertexId[2]);
    submesh.lodCount = plan.lodCount;
    return submesh;
}

}  // namespace

// Submeshes keep their order. A non-negative liningOf indexes the same mesh's submeshes, and at()
// throws if it is out of range.
std::unique_ptr<KynCoreMesh> BuildCoreMesh(const Rig& rig, const MeshDef& mesh) {
    auto core = std::make_unique<KynCoreMesh>();
    for (const SubmeshData& sub : mesh.submeshes) {
        if (sub.liningOf >= 0)
            core->coreSubmeshes.push_back(
                BuildLining(MeshInput(rig, mesh.submeshes.at(sub.liningOf)), MeshInput(rig, sub)));
        else
            core->coreSubmeshes.push_back(BuildProgressiveMesh(MeshInput(rig, sub)));
    }
    return core;
}

std::unique_ptr<KynCoreMaterial> BuildCoreMaterial(const MaterialDef& material) {
    auto core = std::make_unique<KynCoreMaterial>();
    auto color = [](const std::array<uint8_t, 4>& c) { return KynColor{c[0], c[1], c[2], c[3]}; };
    core->ambientColor = color(material.ambient);
    core->diffuseColor = color(material.diffuse);
    core->specularColor = color(material.specular);
    // The bare file name must match the one under which WriteCharacter saves the texture, beside
    // the material.
    core->maps.push_back(Map{material.textureFile, 0});
    return core;
}

std::string ConfigurationText(const Character& c) {
    std::string text = c.comment + "\n";
    text += "# Animations in slot order: idle, funky, three motion cycles, two actions.\n";
    text += "scale=" + c.scale + "\n";
    text += "path=data\\" + c.name + "\\\n";
    text += "skeleton=" + c.name + ".ksf\n";
    // Clip order decides the animation slots. Clip names get their extension here, while mesh and
    // material names are used as they stand, here and when saving.
    for (const Clip& clip : c.clips) text += "animation=" + clip.name + ".kaf\n";
    for (const MeshDef& mesh : c.meshes) text += "mesh=" + mesh.file + "\n";
    for (const MaterialDef& material : c.materials) text += "material=" + material.file + "\n";
    return text;
}

std::vector<std::string> WriteCharacter(const Character& c, const std::string& outDir) {
    namespace fs = std::filesystem;
    // Also creates outDir itself if needed, so it must precede the first save; an existing folder
    // is no error.
    fs::create_directories(fs::path(outDir) / c.name);
    std::vector<std::string> written;
    auto save = [&](const std::string& relative, const std::vector<uint8_t>& bytes) {
        SaveFile((fs::path(outDir) / relative).string(), bytes);
        // Reached only once SaveFile has returned, so a save that throws is not listed.
        written.push_back(relative);
    };
    const std::string dir = c.name + "/";
    std::string cfg = ConfigurationText(c);
    save(c.name + ".cfg", std::vector<uint8_t>(cfg.begin(), cfg.end()));
    save(dir + c.name + ".ksf", WriteCoreSkeleton(*BuildCoreSkeleton(c.rig)));
    for (const Clip& clip : c.clips)
        save(dir + clip.name + ".kaf", WriteCoreAnimation(*BuildCoreAnimation(clip)));
    for (const MeshDef& mesh : c.meshes)
        save(dir + mesh.file, WriteCoreMesh(*BuildCoreMesh(c.rig, mesh)));
    for (const MaterialDef& material : c.materials) {
        save(dir + material.file, WriteCoreMaterial(*BuildCoreMaterial(material)));
        save(dir + material.textureFile,
             WriteRawTexture(material.texture.width, material.texture.height,
                             material.texture.depth, material.texture.pixels));
    }
    return written;
}

std::vector<std::string> WriteAllCharacters(const std::string& outDir) {
    std::vector<std::string> written;
    // The braced list builds all three characters before the loop begins, so a failure in making
    // one leaves no files written.
    for (const Character& c : {MakeZorva(), MakeSkeleton(), MakePaladin()}) {
        std::vector<std::string> files = WriteCharacter(c, outDir);
        written.insert(written.end(), files.begin(), files.end());
    }
    return written;
}

}  // namespace makechars
