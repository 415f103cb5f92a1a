#include "figure.h"

#include <cmath>
#include <filesystem>

#include "kynema/kynema.h"

namespace kynview {

namespace {

int RootBone(const KynModel& model) {
    const KynSkeleton& skeleton = *model.GetSkeleton();
    for (int id = 0; id < skeleton.GetBoneCount(); ++id)
        if (skeleton.GetBone(id)->GetCoreBone()->parentId == -1) return id;
    return -1;
}

}  // namespace

Figure::Figure(const std::string& filename, Vec3 where, bool playing)
    : character(std::make_unique<KynCharacter>(filename)), place(where) {
    // Windows-style names ("data\zorva.cfg") keep their base name too.
    std::string base = filename.substr(filename.find_last_of("/\\") + 1);
    name = std::filesystem::path(base).stem().string();
    // A configuration's scale is the size of its view: the camera of a character at
    // scale s stands s times as far (the bundled ones have 1). The viewer shows all
    // characters in one view, so it brings each to the bundled ones' size instead.
    if (std::isfinite(character->GetScale()) && character->GetScale() > 0.0f)
        scale = 1.0f / character->GetScale();
    model = character->CreateModel();
    rootBone = RootBone(*model);
    SetRootMotion(playing ? RootMotion::InPlace : RootMotion::Off);
    if (playing && character->GetCoreModel()->GetCoreAnimationCount() > 0)
        model->GetMixer()->BlendCycle(0, 1.0f, 0.0f);
    else
        model->GetSkeleton()->SetRestPose();  // until something poses it
}

void Figure::Update(float deltaTime) {
    model->Update(deltaTime);
    if (rootMotion != RootMotion::Travel || model->GetRootMotionBone() < 0) return;
    const KynVector& d = model->GetRootDisplacement();
    const float c = std::cos(heading), s = std::sin(heading);
    travelled = travelled + Vec3{c * d.x - s * d.y, s * d.x + c * d.y, 0.0f} * scale;
    heading += model->GetRootYaw();
}

void Figure::SetRootMotion(RootMotion mode) {
    rootMotion = mode;
    model->SetRootMotion(mode == RootMotion::Off ? -1 : rootBone, mode == RootMotion::Travel);
}

void Figure::ResetPlace() {
    travelled = {};
    heading = 0.0f;
}

Mat4 Figure::ModelMatrix() const {
    return Mat4::Translation(place + travelled) * Mat4::RotationZ(heading) * Mat4::Scale(scale);
}

Bounds Figure::PoseBounds() const {
    Bounds bounds;
    const Mat4 toScene = ModelMatrix();
    for (const KynBone& bone : model->GetSkeleton()->GetBones()) {
        const KynVector& t = bone.GetAbsoluteTranslation();
        if (std::isfinite(t.x) && std::isfinite(t.y) && std::isfinite(t.z))
            bounds.Add(toScene.TransformPoint({t.x, t.y, t.z}));
    }
    if (bounds.Empty()) return bounds;
    const Vec3 pad = (bounds.max - bounds.min) * 0.1f;
    bounds.min = bounds.min - pad;
    bounds.max = bounds.max + pad;
    return bounds;
}

}  // namespace kynview
