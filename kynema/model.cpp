#include "kynema/model.h"

#include <cmath>
#include <utility>

#include "kynema/coremodel.h"
#include "kynema/internal/finite.h"
#include "kynema/mesh.h"
#include "kynema/mixer.h"
#include "kynema/renderer.h"
#include "kynema/skeleton.h"

KynModel::KynModel(KynCoreModel* core)
    : coreModel(core),
      skeleton(std::make_unique<KynSkeleton>(core->GetCoreSkeleton())),
      mixer(std::make_unique<KynMixer>(core, skeleton.get())),
      renderer(std::make_unique<KynRenderer>(core, skeleton.get())) {}

// The parts' constructors for a model instance: they take what they work on
// from it.
KynMixer::KynMixer(KynModel* model) : KynMixer(model->GetCoreModel(), model->GetSkeleton()) {}

KynRenderer::KynRenderer(KynModel* model)
    : KynRenderer(model->GetCoreModel(), model->GetSkeleton()) {}

KynMesh::KynMesh(KynModel* model, const KynCoreMesh* coreMesh)
    : KynMesh(coreMesh, model->GetSkeleton()->GetBoneCount()) {
    coreModel = model->GetCoreModel();
}

KynModel::KynModel(std::shared_ptr<KynCoreModel> core) : KynModel(core.get()) {
    sharedCoreModel = std::move(core);
}

KynModel::~KynModel() = default;

void KynModel::Update(float deltaTime) {
    if (!KynAcceptFinite(deltaTime, "model.imp", 1, "Update deltaTime")) return;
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
    // From the parent's space into the model's, the vertical part dropped:
    // that motion stays in the pose.
    auto horizontal = [parent](KynVector v) {
        if (parent != nullptr) v.Rotate(parent->GetAbsoluteRotation());
        v.z = 0.0f;
        return v;
    };
    float yaw = 0.0f;
    mixer->GetTravel(rootMotionBone, rootDisplacement, yaw);
    rootDisplacement = horizontal(rootDisplacement);
    rootYaw = rootMotionYaw ? yaw : 0.0f;

    KynVector offset;
    float turn = 0.0f;
    mixer->GetPhaseTravel(rootMotionBone, offset, turn);
    offset = horizontal(offset);
    if (!rootMotionYaw) turn = 0.0f;
    // Nothing to take out: the pose stays as posed, float for float.
    if (offset.x == 0.0f && offset.y == 0.0f && turn == 0.0f) return;

    // In model space: the travel so far in this lap taken off, then its turn
    // undone about the vertical axis through the origin, so that the bone
    // keeps its own sway and twist beside the travel.
    const KynVector& at = bone.GetAbsoluteTranslation();
    KynVector translation(static_cast<float>(double(at.x) - double(offset.x)),
                          static_cast<float>(double(at.y) - double(offset.y)), at.z);
    KynQuaternion rotation = bone.GetAbsoluteRotation();
    if (turn != 0.0f) {
        // v.Rotate(q) turns by the conjugate of q: this turns by -turn.
        const double half = 0.5 * double(turn);
        const KynQuaternion back(0.0f, 0.0f, static_cast<float>(std::sin(half)),
                                 static_cast<float>(std::cos(half)));
        translation.Rotate(back);
        rotation.Multiply(back);
    }
    if (parent != nullptr) {
        // As a translation and rotation under the parent.
        const KynQuaternion& p = parent->GetAbsoluteRotation();
        const double n =
            double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z + double(p.w) * p.w;
        const KynQuaternion inverse(static_cast<float>(-p.x / n), static_cast<float>(-p.y / n),
                                    static_cast<float>(-p.z / n), static_cast<float>(p.w / n));
        const KynVector& origin = parent->GetAbsoluteTranslation();
        translation = KynVector(static_cast<float>(double(translation.x) - double(origin.x)),
                                static_cast<float>(double(translation.y) - double(origin.y)),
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
