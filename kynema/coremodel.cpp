/*
 * Holds what the instances of a character share and hands it out by id, an id being the index in
 * its list. Loading an animation, material or mesh needs a skeleton first; the new object then
 * goes through the matching Add method. Mesh layouts depend on the bone count, so loading another
 * skeleton prepares the meshes again.
 */
#include "kynema/coremodel.h"

#include <cassert>
#include <utility>

#include "kynema/error.h"

namespace {

constexpr const char* kSourceTag = "coremodel.imp";

// The pointer is borrowed from the list's unique_ptr. With three items, ids 0 to 2 are valid and 3
// or -1 gives null; a slot that holds null gives null too.
template <typename List>
auto* ItemAt(const List& list, int id) {
    using Item = typename List::value_type::element_type;
    if (id < 0 || static_cast<size_t>(id) >= list.size()) return static_cast<Item*>(nullptr);
    return list[static_cast<size_t>(id)].get();
}

template <typename List, typename Item>
int Append(List& list, std::unique_ptr<Item> item) {
    assert(item != nullptr);
    list.push_back(std::move(item));
    return static_cast<int>(list.size()) - 1;
}

// The last entry whose recorded id matches (a gap entry records 0).
template <typename Table>
auto* FindThread(Table& table, int threadId) {
    // With threads 0 and 2 created, the recorded ids read 0, 0, 2, so a search for 0 stops at
    // index 1.
    for (auto entry = table.rbegin(); entry != table.rend(); ++entry) {
        if (entry->threadId == threadId) return &*entry;
    }
    // The cast gives both returns the same pointer type, const for a const table, as the auto
    // return type requires.
    return static_cast<decltype(&*table.rbegin())>(nullptr);
}

}  // namespace

KynCoreModel::KynCoreModel(const std::string& modelName) : name(modelName) {}

KynCoreModel::~KynCoreModel() {
    // Materials, meshes, animations, each in id order, then the skeleton.
    for (auto& material : coreMaterials) material.reset();
    for (auto& mesh : coreMeshes) mesh.reset();
    for (auto& animation : coreAnimations) animation.reset();
    coreSkeleton.reset();
}

bool KynCoreModel::LoadCoreSkeleton(const std::string& filename) {
    // The old skeleton goes before the new file is read, so pointers to it end here even if
    // loading throws. The meshes then keep their old layouts.
    coreSkeleton.reset();
    coreSkeleton = std::make_unique<KynCoreSkeleton>(filename);
    for (auto& mesh : coreMeshes)
        if (mesh != nullptr) mesh->Prepare(BoneCount());
    return true;
}

int KynCoreModel::LoadCoreAnimation(const std::string& filename) {
    if (!coreSkeleton) {
        KynError::RecordError(KynError::INVALID_HANDLE, kSourceTag, 274, "");
        return -1;
    }
    return AddCoreAnimation(std::make_unique<KynCoreAnimation>(filename));
}

int KynCoreModel::LoadCoreMaterial(const std::string& filename) {
    if (!coreSkeleton) {
        KynError::RecordError(KynError::INVALID_HANDLE, kSourceTag, 333, "");
        return -1;
    }
    return AddCoreMaterial(std::make_unique<KynCoreMaterial>(filename));
}

int KynCoreModel::LoadCoreMesh(const std::string& filename) {
    if (!coreSkeleton) {
        KynError::RecordError(KynError::INVALID_HANDLE, kSourceTag, 369, "");
        return -1;
    }
    return AddCoreMesh(std::make_unique<KynCoreMesh>(filename));
}

int KynCoreModel::AddCoreAnimation(std::unique_ptr<KynCoreAnimation> coreAnimation) {
    if (coreAnimation != nullptr) coreAnimation->Prepare();
    return Append(coreAnimations, std::move(coreAnimation));
}

int KynCoreModel::AddCoreMesh(std::unique_ptr<KynCoreMesh> coreMesh) {
    // Preparing comes before appending, so an exception leaves the list unchanged. Without a
    // skeleton the bone count is 0; LoadCoreSkeleton prepares the mesh again later.
    if (coreMesh != nullptr) coreMesh->Prepare(BoneCount());
    return Append(coreMeshes, std::move(coreMesh));
}

void KynCoreModel::Prepare() {
    for (auto& animation : coreAnimations)
        if (animation != nullptr) animation->Prepare();
    for (auto& mesh : coreMeshes)
        if (mesh != nullptr) mesh->Prepare(BoneCount());
}

int KynCoreModel::BoneCount() const {
    return coreSkeleton == nullptr ? 0 : static_cast<int>(coreSkeleton->coreBones.size());
}

int KynCoreModel::AddCoreMaterial(std::unique_ptr<KynCoreMaterial> coreMaterial) {
    return Append(coreMaterials, std::move(coreMaterial));
}

KynCoreAnimation* KynCoreModel::GetCoreAnimation(int id) const {
    return ItemAt(coreAnimations, id);
}
KynCoreMesh* KynCoreModel::GetCoreMesh(int id) const {
    return ItemAt(coreMeshes, id);
}
KynCoreMaterial* KynCoreModel::GetCoreMaterial(int id) const {
    return ItemAt(coreMaterials, id);
}

bool KynCoreModel::CreateCoreMaterialThread(int threadId) {
    // A negative id would leave no entry for it; refuse it without a change.
    if (threadId < 0) return false;
    const size_t index = static_cast<size_t>(threadId);
    // Resizing also shrinks: with five entries, creating thread 1 leaves two. The reference below
    // is taken afterwards because resizing may move the entries.
    coreMaterialThreads.resize(index + 1);
    mapmapCoreMaterialThread& thread = coreMaterialThreads[index];
    thread.threadId = threadId;
    // A new thread gets set 0 -> material 0; an existing one keeps its first pair.
    thread.sets.resize(1);
    return true;
}

bool KynCoreModel::SetCoreMaterialId(int threadId, int setId, int coreMaterialId) {
    auto* thread = FindThread(coreMaterialThreads, threadId);
    if (thread == nullptr) {
        KynError::RecordError(KynError::INVALID_HANDLE, kSourceTag, 524, "");
        return false;
    }
    // On a new thread, set 0 with material 5 changes the first pair, and set 1 with material 7
    // appends a second. Replacing in place keeps each setId unique.
    for (mapCoreMaterialThread& pair : thread->sets) {
        if (pair.setId == setId) {
            pair.coreMaterialId = coreMaterialId;
            return true;
        }
    }
    thread->sets.push_back({setId, coreMaterialId});
    return true;
}

int KynCoreModel::GetCoreMaterialId(int threadId, int setId) const {
    const auto* thread = FindThread(coreMaterialThreads, threadId);
    // A missing thread and a missing set both give -1, so callers cannot tell them apart.
    if (thread == nullptr) return -1;
    for (auto pair = thread->sets.rbegin(); pair != thread->sets.rend(); ++pair) {
        if (pair->setId == setId) return pair->coreMaterialId;
    }
    return -1;
}
