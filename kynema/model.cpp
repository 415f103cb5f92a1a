#include "kynema/model.h"

#include <cmath>

#include "kynema/coremodel.h"
#include "kynema/mixer.h"
#include "kynema/renderer.h"
#include "kynema/skeleton.h"

KynModel::KynModel(KynCoreModel* core)
    : coreModel(core),
      skeleton(std::make_unique<KynSkeleton>(core->GetCoreSkeleton())),
      mixer(std::make_unique<KynMixer>(this)),
      renderer(std::make_unique<KynRenderer>(this)) {}

KynModel::~KynModel() = default;

void KynModel::Update(float deltaTime) {
    mixer->AdvanceAnimations(deltaTime);
    mixer->PoseSkeleton();
    if (rootMotionBone >= 0) ExtractRootMotion();
}

bool KynModel::SetRootMotion(int boneId, bool yaw) {
    if (boneId != -1 && skeleton->GetBone(boneId) == nullptr) return false;
    rootMotionBone = boneId;
    rootMotionYaw = boneId != -1 && yaw;
    rootDisplacement = KynVector();
    rootYaw = 0.0f;
    return true;
}

void KynModel::ExtractRootMotion() {
    KynBone& bone = *skeleton->GetBone(rootMotionBone);
    const int parentId = bone.GetCoreBone()->parentId;
    const KynBone* parent = parentId == -1 ? nullptr : skeleton->GetBone(parentId);
    // The travel, from the parent's space into the model's.
    float yaw = 0.0f;
    mixer->GetTravel(rootMotionBone, rootDisplacement, yaw);
    if (parent != nullptr) rootDisplacement.Rotate(parent->GetAbsoluteRotation());
    rootDisplacement.z = 0.0f;
    rootYaw = rootMotionYaw ? yaw : 0.0f;

    // The bone straight above the origin, as a translation under its parent.
    KynVector translation(0.0f, 0.0f, bone.GetAbsoluteTranslation().z);
    KynQuaternion rotation = bone.GetAbsoluteRotation();
    if (rootMotionYaw) {
        // Its twist about z undone: v.Rotate(q) turns by the conjugate of q.
        const double half = std::atan2(-double(rotation.z), double(rotation.w));
        rotation.Multiply(KynQuaternion(0.0f, 0.0f, static_cast<float>(std::sin(half)),
                                        static_cast<float>(std::cos(half))));
    }
    if (parent != nullptr) {
        const KynQuaternion& p = parent->GetAbsoluteRotation();
        const double n =
            double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z + double(p.w) * p.w;
        const KynQuaternion inverse(static_cast<float>(-p.x / n), static_cast<float>(-p.y / n),
                                    static_cast<float>(-p.z / n), static_cast<float>(p.w / n));
        const KynVector& origin = parent->GetAbsoluteTranslation();
        translation =
            KynVector(static_cast<float>(-double(origin.x)), static_cast<float>(-double(origin.y)),
                      static_cast<float>(double(translation.z) - double(origin.z)));
        translation.Rotate(inverse);
        rotation.Multiply(inverse);
    }
    bone.SetTranslation(translation);
    bone.SetRotation(rotation);
    bone.ComputeAbsoluteTransform();
}

void KynModel::SetMaterialSet(int setId) {
    renderer->SetMaterialSet(setId);
}
