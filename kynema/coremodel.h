// SPDX-License-Identifier: MIT
// Core model: everything the instances of one character share (skeleton,
// animations, meshes, materials) and the material-thread table.
//
// Material threads: a submesh names a thread (coreMaterialThreadId); a material
// set is one look of the character; the table maps (thread, set) to a core
// material id. CreateCoreMaterialThread(t) keeps thread t at index t of the
// table; entries it never created have threadId 0 and no sets. A thread is
// looked up from the last entry to the first, taking the first whose threadId
// matches, so a gap entry (threadId 0) below a later thread hides thread 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kynema/coreanimation.h"
#include "kynema/corematerial.h"
#include "kynema/coremesh.h"
#include "kynema/coreskeleton.h"

// One (set, material) pair of a thread.
struct mapCoreMaterialThread {
    int32_t setId = 0;
    int32_t coreMaterialId = 0;
};

using mapCoreMaterialThreads = std::vector<mapCoreMaterialThread>;

// One entry of the material-thread table.
struct mapmapCoreMaterialThread {
    int32_t threadId = 0;
    mapCoreMaterialThreads sets;  // each setId at most once, in the order made
};

using KynCoreAnimations = std::vector<std::unique_ptr<KynCoreAnimation>>;
using KynCoreMeshes = std::vector<std::unique_ptr<KynCoreMesh>>;
using KynCoreMaterials = std::vector<std::unique_ptr<KynCoreMaterial>>;

class KynCoreModel {
  public:
    explicit KynCoreModel(const std::string& name);
    ~KynCoreModel();
    KynCoreModel(const KynCoreModel&) = delete;
    KynCoreModel& operator=(const KynCoreModel&) = delete;

    // Replaces the skeleton with one loaded from the file; always true (a bad
    // header leaves an empty skeleton in place). A missing or damaged file
    // throws, and the model is then left without a skeleton. The meshes are
    // prepared again for the new skeleton's bone count.
    bool LoadCoreSkeleton(const std::string& filename);
    // Without a skeleton these record code 2 ("coremodel.imp", lines 274, 369,
    // 333) and return -1. Otherwise they load the file and return its id; a bad
    // header is recorded and the empty object is still added. A missing or
    // damaged file throws and nothing is added.
    int LoadCoreAnimation(const std::string& filename);
    int LoadCoreMesh(const std::string& filename);
    int LoadCoreMaterial(const std::string& filename);

    // Take ownership and return the new id (the list length before the call).
    // An animation or mesh added (or loaded) is prepared: the animation's
    // pose tables, the mesh's skin layout for the core skeleton's bone count.
    int AddCoreAnimation(std::unique_ptr<KynCoreAnimation> coreAnimation);
    int AddCoreMesh(std::unique_ptr<KynCoreMesh> coreMesh);
    int AddCoreMaterial(std::unique_ptr<KynCoreMaterial> coreMaterial);
    // Prepares every animation and every mesh again, from their data as it
    // is now, so that the instances made afterwards share the tables and
    // layouts again after a caller changed them (or the skeleton) since they
    // were added (without it each instance makes its own). Not while any
    // instance of the model is in use on another thread.
    void Prepare();

    KynCoreSkeleton* GetCoreSkeleton() const { return coreSkeleton.get(); }
    // nullptr outside 0..count - 1.
    KynCoreAnimation* GetCoreAnimation(int id) const;
    KynCoreMesh* GetCoreMesh(int id) const;
    KynCoreMaterial* GetCoreMaterial(int id) const;
    int GetCoreAnimationCount() const { return static_cast<int>(coreAnimations.size()); }
    int GetCoreMeshCount() const { return static_cast<int>(coreMeshes.size()); }
    int GetCoreMaterialCount() const { return static_cast<int>(coreMaterials.size()); }

    // Resizes the table to threadId + 1 entries (dropping those above) and
    // makes entry threadId hold that id and exactly one pair: its first one,
    // or (0, 0) when it had none. Returns true; a negative id returns false
    // and changes nothing.
    bool CreateCoreMaterialThread(int threadId);
    // Sets (or appends) the thread's material for the set. A thread that does
    // not exist records code 2 ("coremodel.imp", line 524) and returns false.
    bool SetCoreMaterialId(int threadId, int setId, int coreMaterialId);
    // The thread's material for the set, or -1; records nothing. The id is
    // not checked against the material list.
    int GetCoreMaterialId(int threadId, int setId) const;

    std::string name;
    std::unique_ptr<KynCoreSkeleton> coreSkeleton;
    KynCoreAnimations coreAnimations;  // index = animation id
    KynCoreMeshes coreMeshes;          // index = mesh id
    KynCoreMaterials coreMaterials;    // index = material id
    std::vector<mapmapCoreMaterialThread> coreMaterialThreads;

  private:
    // The core skeleton's bone count, 0 without one.
    int BoneCount() const;
};
