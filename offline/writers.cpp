/*
 * Turns skeletons, animations, meshes and materials into the bytes of their files, and saves bytes
 * to disk. Each model writer starts a ByteWriter, which puts the magic and version first, appends
 * the fields in file order with the size of each list ahead of its items, and takes the buffer out
 * at the end. The fields carry no names, so their order is part of the format. Data that does not
 * fit throws while the buffer is still in memory; SaveFile is a separate step that takes finished
 * bytes.
 */
#include "offline/writers.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "kynema/modelfile.h"

namespace {

// Appends the little-endian fields of a model file.
class ByteWriter {
  public:
    explicit ByteWriter(uint32_t magic, int32_t version = CurrentFileVersion) {
        Bytes(&magic, sizeof magic);
        Int32(version);
    }

    // Copies the memory as it lies, so the multi-byte fields come out little-endian on a
    // little-endian machine.
    void Bytes(const void* data, size_t count) {
        const auto* first = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), first, first + count);
    }
    void Int32(int32_t value) { Bytes(&value, sizeof value); }
    void Float(float value) { Bytes(&value, sizeof value); }
    void Count(size_t count, const char* what) {
        // Checked before the cast, which would otherwise turn a larger size into a wrong or
        // negative count.
        if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
            throw std::invalid_argument(std::string(what) + " does not fit a file's int32 count");
        }
        Int32(static_cast<int32_t>(count));
    }
    void String(const std::string& text, const char* what) {
        // The length goes first and no terminator follows, so a text may hold zero bytes.
        Count(text.size(), what);
        Bytes(text.data(), text.size());
    }
    void Vector(const KynVector& v) {
        Float(v.x);
        Float(v.y);
        Float(v.z);
    }
    void Quaternion(const KynQuaternion& q) {
        Float(q.x);
        Float(q.y);
        Float(q.z);
        Float(q.w);
    }

    // Moves the buffer out, so this has to be the last call on a writer.
    std::vector<uint8_t> Take() { return std::move(bytes_); }

  private:
    std::vector<uint8_t> bytes_;
};

}  // namespace

std::vector<uint8_t> WriteCoreSkeleton(const KynCoreSkeleton& coreSkeleton) {
    // One bone with a scale puts the scale field into every bone's record, since the version
    // decides the layout for the whole file.
    const bool scaled = coreSkeleton.HasScale();
    ByteWriter out(SkeletonFileMagic, scaled ? ScaleFileVersion : CurrentFileVersion);
    out.Count(coreSkeleton.coreBones.size(), "bone list");
    for (const KynCoreBone& bone : coreSkeleton.coreBones) {
        out.String(bone.name, "bone name");
        out.Vector(bone.translation);
        out.Quaternion(bone.rotation);
        if (scaled) out.Vector(bone.scale);
        out.Int32(bone.parentId);
        out.Count(bone.childIds.size(), "child list");
        for (const int32_t child : bone.childIds) out.Int32(child);
    }
    return out.Take();
}

std::vector<uint8_t> WriteCoreAnimation(const KynCoreAnimation& coreAnimation) {
    const bool curves = coreAnimation.HasCurves();
    // Version 1000 keeps 700's flags word in every track.
    const bool scaled = coreAnimation.HasScale() || curves;
    ByteWriter out(AnimationFileMagic, curves   ? CurveFileVersion
                                       : scaled ? ScaleFileVersion
                                                : CurrentFileVersion);
    out.Float(coreAnimation.duration);
    out.Count(coreAnimation.coreTracks.size(), "track list");
    for (const KynCoreTrack& track : coreAnimation.coreTracks) {
        // Past this check a nonempty scale list is one that the track holds, so no scales are
        // dropped silently below.
        if (!track.keyframeScales.empty() && !track.HoldsScale())
            throw std::invalid_argument(
                "a track holds " + std::to_string(track.keyframeScales.size()) + " scales for " +
                std::to_string(track.coreKeyframes.size()) + " keyframes");
        out.Int32(track.coreBoneId);
        out.Count(track.coreKeyframes.size(), "keyframe list");
        const bool trackScaled = scaled && track.HoldsScale();
        // The flag is per track: in a scaled file a track without scale writes 0, and its
        // keyframes carry only time, translation and rotation.
        if (scaled) out.Int32(trackScaled ? KynTrackScaleFlag : 0);
        for (size_t k = 0; k < track.coreKeyframes.size(); ++k) {
            const KynCoreKeyframe& keyframe = track.coreKeyframes[k];
            out.Float(keyframe.time);
            out.Vector(keyframe.translation);
            out.Quaternion(keyframe.rotation);
            if (trackScaled) out.Vector(track.keyframeScales[k]);
        }
    }
    // Only the curve version has this part; in other files even a count of 0 would be four stray
    // bytes at the end.
    if (curves) {
        out.Count(coreAnimation.coreCurves.size(), "curve list");
        for (const KynCoreCurve& curve : coreAnimation.coreCurves) {
            out.String(curve.name, "curve name");
            out.Count(curve.keys.size(), "curve key list");
            for (const KynCoreCurveKey& key : curve.keys) {
                out.Float(key.time);
                out.Float(key.value);
            }
        }
    }
    return out.Take();
}

std::vector<uint8_t> WriteCompactAnimation(const KynCompactAnimation& animation) {
    ByteWriter out(AnimationFileMagic,
                   animation.packed ? PackedAnimationFileVersion : CompactAnimationFileVersion);
    out.Float(animation.duration);
    out.Float(animation.timeRate);
    out.Count(animation.tracks.size(), "track list");
    // A key's time: its unit, or packed its step from the key before (from
    // unit -1 for the first) in bits `shift` to 6 of its first byte, or 0
    // there and the unit where the step does not fit; bit 7 is `change`, the
    // bits below `shift` are `low`.
    int previous = -1;
    // With shift 0, unit 7 after unit 4 is step 3 and the head byte is 3, or 0x83 with `change`.
    // With shift 3 only steps 1 .. 15 fit, so unit 20 after unit 4, a step of 16, leaves the step
    // bits 0 and the unit follows in two bytes. Keys must pass through here in file order, as each
    // call moves `previous`.
    auto time = [&](uint16_t unit, int shift, uint8_t low, bool change) {
        if (!animation.packed) {
            out.Bytes(&unit, 2);
        } else {
            const int step = int(unit) - previous;
            // A step of 0 cannot be stored as such, because 0 in those bits announces a full unit;
            // a step below 1 therefore takes the long form too.
            const bool fits = step >= 1 && step < (128 >> shift);
            const uint8_t head =
                static_cast<uint8_t>((fits ? step << shift : 0) | low | (change ? 0x80 : 0));
            out.Bytes(&head, 1);
            if (!fits) out.Bytes(&unit, 2);
        }
        previous = unit;
    };
    // Packed codes that differ from the key before's by -128 .. 127 each are
    // written as those changes (lossless: the reader adds them back).
    auto changes = [](const auto& codes, const auto* before, int8_t(&out)[3]) {
        // The first key of a channel has nothing to differ from and is written in full.
        if (before == nullptr) return false;
        for (int i = 0; i < 3; ++i) {
            // Taken in int, where the difference of two 16-bit codes cannot wrap. From 1000 to
            // 1100 is 100 and fits; from 1000 to 1200 does not, and then all three codes are
            // written in full and whatever `out` already holds is ignored.
            const int change = int(codes[i]) - int((*before)[i]);
            if (change < -128 || change > 127) return false;
            out[i] = static_cast<int8_t>(change);
        }
        return true;
    };
    // A channel of vectors: a single key as its value, more within a range.
    auto vectors = [&](const std::vector<KynCompactTranslationKey>& keys, const KynVector& minimum,
                       const KynVector& maximum) {
        // Each channel counts its steps anew, so a first key at unit 0 is step 1 and fits the head
        // byte.
        previous = -1;
        // An empty channel writes nothing here: the count of 0 that the caller wrote ahead of it
        // is enough.
        if (keys.size() == 1) {
            // A single key stores its decoded value; the range would cost more.
            const KynCompactTranslationKey& key = keys[0];
            time(key.time, 0, 0, false);
            out.Vector(KynVector(KynDecodeTranslation(key.codes[0], minimum.x, maximum.x),
                                 KynDecodeTranslation(key.codes[1], minimum.y, maximum.y),
                                 KynDecodeTranslation(key.codes[2], minimum.z, maximum.z)));
        } else if (keys.size() > 1) {
            out.Vector(minimum);
            out.Vector(maximum);
            const uint16_t(*before)[3] = nullptr;
            for (const KynCompactTranslationKey& key : keys) {
                int8_t change[3];
                const bool small = animation.packed && changes(key.codes, before, change);
                // The head byte goes ahead of the codes and its bit 7 tells which form follows, so
                // the changes have to be worked out before the time is written.
                time(key.time, 0, 0, small);
                if (small)
                    out.Bytes(change, sizeof change);
                else
                    out.Bytes(key.codes, sizeof key.codes);
                before = &key.codes;
            }
        }
    };
    for (const KynCompactTrack& track : animation.tracks) {
        if (!track.scales.empty() && !animation.packed)
            throw std::invalid_argument("scale keys in a compact file of version 800");
        out.Int32(track.coreBoneId);
        out.Count(track.translations.size(), "translation key list");
        if (track.scales.empty()) {
            out.Count(track.rotations.size(), "rotation key list");
        } else {
            // Bit 30 says that the scale channel follows.
            if (track.rotations.size() >= (size_t(1) << 30))
                throw std::invalid_argument("rotation key list beside scales too long");
            // Five rotations beside scales are written as 5 + 1073741824 = 1073741829. The size
            // check above keeps the count itself below bit 30, so the two cannot mix.
            out.Int32(static_cast<int32_t>(track.rotations.size()) | (1 << 30));
        }
        vectors(track.translations, track.minimum, track.maximum);
        previous = -1;
        const int16_t(*before)[3] = nullptr;
        for (const KynCompactRotationKey& key : track.rotations) {
            if (animation.packed) {
                // The byte that places the largest component shares the first.
                int8_t change[3];
                // The slots are compared as plain numbers even when the two keys leave out
                // different components; that works because `largest` is written with every key.
                const bool small = changes(key.components, before, change);
                // With largest 6 and step 2 the head byte is 2 << 3 | 6 = 22, or 150 when changes
                // follow.
                time(key.time, 3, key.largest & 7, small);
                if (small)
                    out.Bytes(change, sizeof change);
                else
                    out.Bytes(key.components, sizeof key.components);
                before = &key.components;
            } else {
                // An unpacked key takes nine bytes: two for the unit, six for the components and
                // one for `largest`.
                time(key.time, 0, 0, false);
                out.Bytes(key.components, sizeof key.components);
                out.Bytes(&key.largest, 1);
            }
        }
        if (!track.scales.empty()) {
            out.Count(track.scales.size(), "scale key list");
            vectors(track.scales, track.scaleMinimum, track.scaleMaximum);
        }
    }
    return out.Take();
}

std::vector<uint8_t> WriteCoreMesh(const KynCoreMesh& coreMesh) {
    ByteWriter out(MeshFileMagic);
    out.Count(coreMesh.coreSubmeshes.size(), "submesh list");
    for (const KynCoreSubmesh& submesh : coreMesh.coreSubmeshes) {
        const size_t vertexCount = submesh.vertices.size();
        for (const TextureCoordinates& set : submesh.textureCoordinates) {
            // The vertex loop indexes every set by vertex, so a shorter set would be read past its
            // end; a longer one would lose pairs, as the file holds no length per set.
            if (set.size() != vertexCount) {
                throw std::invalid_argument("a texture-coordinate set holds " +
                                            std::to_string(set.size()) + " pairs for " +
                                            std::to_string(vertexCount) + " vertices");
            }
        }
        out.Int32(submesh.coreMaterialThreadId);
        out.Count(vertexCount, "vertex list");
        out.Count(submesh.faces.size(), "face list");
        out.Int32(submesh.lodCount);
        out.Count(submesh.textureCoordinates.size(), "texture-coordinate set list");
        // The file holds each vertex whole, with one pair from every set in turn, while in memory
        // each set is a list of its own.
        for (size_t i = 0; i < vertexCount; ++i) {
            const Vertex& vertex = submesh.vertices[i];
            out.Int32(vertex.collapseId);
            out.Int32(vertex.faceCollapseCount);
            for (const TextureCoordinates& set : submesh.textureCoordinates) {
                out.Float(set[i].u);
                out.Float(set[i].v);
            }
            out.Count(vertex.influences.size(), "influence list");
            for (const Influence& influence : vertex.influences) {
                out.Int32(influence.boneId);
                out.Float(influence.weight);
                out.Vector(influence.position);
                out.Vector(influence.normal);
            }
        }
        for (const Face& face : submesh.faces) {
            for (const int32_t corner : face.vertexId) out.Int32(corner);
        }
    }
    return out.Take();
}

std::vector<uint8_t> WriteCoreMaterial(const KynCoreMaterial& coreMaterial) {
    ByteWriter out(MaterialFileMagic);
    for (const KynColor& color :
         {coreMaterial.ambientColor, coreMaterial.diffuseColor, coreMaterial.specularColor}) {
        // The channels are placed one by one, so the file order red, green, blue, alpha does not
        // depend on how KynColor lies in memory.
        const uint8_t rgba[4] = {color.red, color.green, color.blue, color.alpha};
        out.Bytes(rgba, sizeof rgba);
    }
    out.Bytes(&coreMaterial.extraValue, sizeof coreMaterial.extraValue);
    out.Count(coreMaterial.maps.size(), "map list");
    for (const Map& map : coreMaterial.maps) out.String(map.filename, "map file name");
    return out.Take();
}

std::vector<uint8_t> WriteRawTexture(int32_t width, int32_t height, int32_t depth,
                                     std::span<const uint8_t> pixels) {
    std::vector<uint8_t> bytes;
    bytes.reserve(12 + pixels.size());
    // These 12 bytes are the whole header, without magic or version. The shifts put the low byte
    // first on a machine of any byte order: a width of 256 becomes 0, 1, 0, 0.
    for (const int32_t value : {width, height, depth})
        for (int k = 0; k < 4; ++k)
            bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * k)));
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    return bytes;
}

void SaveFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Opening empties an existing file, so after a write that fails later the old contents are
    // gone.
    std::ofstream file(NativePath(path), std::ios::binary | std::ios::trunc);
    if (!file) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so a failure such as a full disk may show only here;
    // the test has to come after it.
    file.close();
    if (!file) throw std::runtime_error("cannot write " + path);
}
