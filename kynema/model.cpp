#include "kynema/model.h"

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
}

void KynModel::SetMaterialSet(int setId) {
    renderer->SetMaterialSet(setId);
}
