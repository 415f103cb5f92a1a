// A model instance: one animated character at run time.
//
// Built on a core model that holds the character's shared, read-only data;
// the core model is not owned and must outlive the instance. The instance
// owns, in this order of construction, its skeleton (the current pose), its
// mixer (the playing animations) and its renderer (skinned geometry for the
// caller); they are destroyed in the reverse order.
#pragma once

#include <memory>

class KynCoreModel;
class KynMixer;
class KynRenderer;
class KynSkeleton;

class KynModel {
  public:
    // A core model without a core skeleton gives a skeleton without bones.
    explicit KynModel(KynCoreModel* coreModel);
    ~KynModel();
    KynModel(const KynModel&) = delete;
    KynModel& operator=(const KynModel&) = delete;

    // One frame step of deltaTime seconds: the mixer advances its clocks,
    // fades and removals, then poses the skeleton. Allocates nothing.
    void Update(float deltaTime);
    // Gives every submesh of every attached mesh the material of its
    // material thread in set setId.
    void SetMaterialSet(int setId);

    KynCoreModel* GetCoreModel() const { return coreModel; }
    KynSkeleton* GetSkeleton() const { return skeleton.get(); }
    KynMixer* GetMixer() const { return mixer.get(); }
    KynRenderer* GetRenderer() const { return renderer.get(); }

  private:
    // Member order is the construction order; destruction runs backwards.
    KynCoreModel* coreModel;
    std::unique_ptr<KynSkeleton> skeleton;
    std::unique_ptr<KynMixer> mixer;
    std::unique_ptr<KynRenderer> renderer;
};
