#include "Model.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>

#include "GpuSkinning.h"
#include "kynema/coremodel.h"
#include "kynema/coreskeleton.h"
#include "kynema/mixer.h"
#include "kynema/model.h"
#include "kynema/modelfile.h"
#include "kynema/renderer.h"
#include "kynema/skeleton.h"

namespace {

constexpr float ActionFade = 0.3f;

// The demo shows the character on the spot: the travel of its root (the first bone
// without a parent) is taken out of every pose, and the character is not moved by it.
void KeepInPlace(KynModel& model) {
    const KynCoreSkeleton* skeleton = model.GetCoreModel()->GetCoreSkeleton();
    if (skeleton == nullptr) return;
    const auto& bones = skeleton->coreBones;
    const auto root = std::find_if(bones.begin(), bones.end(),
                                   [](const KynCoreBone& bone) { return bone.parentId == -1; });
    // The bone's index is its distance from the start of the list. A skeleton in which no bone has
    // parentId -1 is left as it is.
    if (root != bones.end()) model.SetRootMotion(static_cast<int>(root - bones.begin()));
}

}  // namespace

// Both are defined here because the header only forward-declares KynModel and TGpuSkinning, and
// the unique_ptr members need the complete types to destroy them.
TModel::TModel() = default;
TModel::~TModel() = default;

bool TModel::LoadConfig(const std::string& filename) {
    loadError.clear();
    std::ifstream file(NativePath(filename), std::ios::binary);
    if (!file) {
        loadError =
            filename + ": cannot open the configuration file (" + std::strerror(errno) + ")";
        return false;
    }
    try {
        character = std::make_unique<KynCharacter>(
            file, filename, [](const std::string& key, const std::string& value) {
                std::cout << "Loading " << key << " '" << value << "'..." << std::endl;
            });
    } catch (const KynCharacterError& error) {
        loadError = error.what();
        if (error.GetKind() == KynCharacterError::InvalidScale) throw EInvalidFloat();
        if (error.GetKind() != KynCharacterError::UnknownKey) throw;
        std::cout << filename << "(" << error.GetKey() << "): Invalid syntax." << std::endl;
        return false;
    }
    file.close();
    // A file the library refused (a wrong magic or version) loaded as nothing: the
    // character is refused as a missing file is. The library printed its own line.
    if (!character->GetRefusedFiles().empty()) {
        for (const std::string& problem : character->GetRefusedFiles()) {
            std::cout << problem << std::endl;
            loadError += (loadError.empty() ? "" : "; ") + problem;
        }
        character.reset();
        return false;
    }
    coreModel = character->GetCoreModel();
    scale = character->GetScale();
    const std::vector<int>& ids = character->GetAnimationIds();
    for (std::size_t slot = 0; slot < ids.size() && slot < animationIds.size(); ++slot)
        animationIds[slot] = ids[slot];

    // The path in force at the end of the file names the texture files.
    for (int j = 0; j < coreModel->GetCoreMaterialCount(); ++j) {
        KynCoreMaterial* material = coreModel->GetCoreMaterial(j);
        for (int k = 0; k < material->GetMapCount(); ++k)
            material->SetMapUserData(
                k, LoadTexture(character->ResolveFilename(material->GetMapFilename(k))));
    }

    model = character->CreateModel();
    KeepInPlace(*model);
    // Without animations nothing ever poses the skeleton: the character stands at rest.
    if (coreModel->GetCoreAnimationCount() == 0) model->GetSkeleton()->SetRestPose();
    viewScale = scale;
    viewHeight = 90.0f * scale;
    FitView();
    legs = FindLegs(*model->GetSkeleton());
    state = stateMotion;
    BlendSlot(2, motionBlend[0], 0.0f);
    BlendSlot(3, motionBlend[1], 0.0f);
    BlendSlot(4, motionBlend[2], 0.0f);
    return true;
}

namespace {

// The demo's first view: 270 units away (before the scale), looking at height 90, turned
// by the driver's first tilt and twist, with a vertical field of view of 45 degrees.
constexpr double DefaultDistance = 270.0;
constexpr double DefaultHeight = 90.0;
constexpr double DefaultTilt = -70.0;
constexpr double DefaultTwist = -45.0;
// At distance d the view is 2 * d * HalfViewTangent high, so 270 units show about 224.
constexpr double HalfViewTangent = 0.41421356237309515;  // tan(22.5 degrees)
// The far plane of the demo's GL area (its ZFar in the form file).
constexpr double FarPlane = 800.0;
// A fitted view leaves this much room around the character.
constexpr double FitMargin = 1.05;
// A character that spans less than this share of its view's height is fitted too.
constexpr double SmallestShare = 0.2;
// Times per animation at which its pose is taken.
constexpr int PoseSamples = 12;

// The points of every pose taken, and their extent.
struct TPoints {
    std::vector<KynVector> points;
    // The infinities make the first point set both bounds. Until a point has been added, low lies
    // above high, so the extent may be used only when `points` is not empty.
    double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
    double high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};

    void Add(const KynVector& point) {
        const double p[3] = {point.x, point.y, point.z};
        // A single NaN or infinite coordinate would spoil the extent and the fit, so the whole
        // point is dropped.
        for (double c : p)
            if (!std::isfinite(c)) return;
        points.push_back(point);
        for (int i = 0; i < 3; ++i) {
            low[i] = std::min(low[i], p[i]);
            high[i] = std::max(high[i], p[i]);
        }
    }

    // The first view looking at `centre`: the smallest camera distance at which it shows
    // every point (inside the vertical field of view on both axes, so that a window
    // narrower than its design keeps them too), and how far the farthest point lies
    // behind the centre.
    struct Fit {
        double distance = 0.0;
        double behind = 0.0;
    };
    // Solving the view condition for the distance gives ez + max(|ex|, |ey|) / tangent for each
    // point, and the largest one wins. A point 41.4 units off the axis and 10 towards the camera
    // needs about 100 + 10 = 110. Both results start at 0 and so are not negative.
    Fit FitAt(const double centre[3]) const {
        const double pi = std::acos(-1.0);
        const double tilt = DefaultTilt * pi / 180.0, twist = DefaultTwist * pi / 180.0;
        const double cosTilt = std::cos(tilt), sinTilt = std::sin(tilt);
        const double cosTwist = std::cos(twist), sinTwist = std::sin(twist);
        Fit fit;
        for (const KynVector& p : points) {
            const double x = p.x - centre[0], y = p.y - centre[1], z = p.z - centre[2];
            // The twist about z, then the tilt about x, as TDemo::Render turns the view.
            const double ex = x * cosTwist - y * sinTwist;
            const double ty = x * sinTwist + y * cosTwist;
            const double ey = ty * cosTilt - z * sinTilt;
            const double ez = ty * sinTilt + z * cosTilt;
            // In view when |ex|, |ey| <= (distance - ez) * tan(half the field of view).
            fit.distance =
                std::max(fit.distance, ez + std::max(std::abs(ex), std::abs(ey)) / HalfViewTangent);
            // ez grows towards the camera, so -ez is the depth behind the centre. The farthest
            // point is then distance + behind away from the camera.
            fit.behind = std::max(fit.behind, -ez);
        }
        return fit;
    }
};

void AddPose(KynModel& model, TPoints& points) {
    KynRenderer& renderer = *model.GetRenderer();
    TVertices vertices;
    if (renderer.GetMeshCount() > 0 && renderer.BeginRendering()) {
        for (int m = 0; m < renderer.GetMeshCount(); ++m) {
            for (int s = 0; s < renderer.GetSubmeshCount(m); ++s) {
                // Vertices can be read only for the selected submesh, so one that cannot be
                // selected is passed over.
                if (!renderer.SelectMeshSubmesh(m, s)) continue;
                renderer.GetVertices(vertices);
                for (const KynVector& v : vertices) points.Add(v);
            }
        }
        renderer.EndRendering();
    }
    if (points.points.empty())
        for (const KynBone& bone : model.GetSkeleton()->GetBones())
            points.Add(bone.GetAbsoluteTranslation());
}

}  // namespace

void TModel::FitView() {
    TPoints points;
    std::unique_ptr<KynModel> probe = character->CreateModel();
    probe->GetSkeleton()->SetRestPose();
    AddPose(*probe, points);
    // Only the rest pose has been added so far, so its lowest z is the floor. Taken after the loop
    // below, it would include the animations' lowest points too.
    if (!points.points.empty()) groundHeight = static_cast<float>(points.low[2]);
    for (int id = 0; id < coreModel->GetCoreAnimationCount(); ++id) {
        const float duration = coreModel->GetCoreAnimation(id)->duration;
        // A new instance for each animation keeps the cycles played before it out of the pose.
        probe = character->CreateModel();
        // The shown model has its root travel removed too; without this, a walk would widen the
        // extent by the distance covered.
        KeepInPlace(*probe);
        probe->GetSkeleton()->SetRestPose();
        probe->GetMixer()->BlendCycle(id, 1.0f, 0.0f);
        // Advancing by 0 brings the new cycle into the pose before the first sample is taken.
        probe->Update(0.0f);
        for (int k = 0; k < PoseSamples; ++k) {
            AddPose(*probe, points);
            // An animation of 2.4 s advances by 0.2 s a step and is sampled from 0 to 2.2 s. The
            // pose after the last step is not taken.
            probe->Update(duration / PoseSamples);
        }
    }
    if (points.points.empty()) return;

    const double distance = DefaultDistance * scale;
    const double first[3] = {0.0, 0.0, DefaultHeight * scale};
    const double span = points.high[2] - points.low[2];
    // The standard view stays when it holds every point and the character is tall enough in it: at
    // scale 1, at least 0.2 * 224, or about 45 units.
    if (points.FitAt(first).distance <= distance &&
        span >= SmallestShare * 2.0 * distance * HalfViewTangent)
        return;

    double centre[3];
    for (int i = 0; i < 3; ++i) centre[i] = (points.low[i] + points.high[i]) / 2.0;
    const TPoints::Fit fit = points.FitAt(centre);
    // Nearer than the far plane would cut off what lies behind the centre.
    const double needed = std::min(fit.distance * FitMargin, FarPlane - fit.behind);
    // Written as a negated comparison so that NaN is turned away as well. The standard view then
    // remains.
    if (!(needed > 0.0) || !std::isfinite(needed)) return;
    viewCentre = {static_cast<float>(centre[0]), static_cast<float>(centre[1])};
    viewHeight = static_cast<float>(centre[2]);
    // The camera's distances are multiplied by viewScale, so 540 units become 540 / 270 = 2.
    viewScale = static_cast<float>(needed / DefaultDistance);
}

std::int32_t TModel::SlotAnimation(std::int32_t slot) const {
    // The slot is checked before it indexes the array, and the id afterwards against the number of
    // loaded animations, so callers can pass the result straight to the mixer.
    if (!model || slot < 0 || slot >= AnimationSlots) return -1;
    const std::int32_t id = animationIds[slot];
    if (id < 0 || id >= coreModel->GetCoreAnimationCount()) return -1;
    return id;
}

void TModel::BlendSlot(std::int32_t slot, float weight, float delay) {
    const std::int32_t id = SlotAnimation(slot);
    if (id >= 0) model->GetMixer()->BlendCycle(id, weight, delay);
}

void TModel::ClearSlot(std::int32_t slot, float delay) {
    const std::int32_t id = SlotAnimation(slot);
    if (id >= 0) model->GetMixer()->ClearCycle(id, delay);
}

void TModel::Update(float deltaTime) {
    if (model) model->Update(deltaTime);
}

void TModel::SetState(std::int32_t newState, float delay) {
    // Asking for the state already in force does not start its fades again.
    if (newState == state) return;
    switch (newState) {
        case stateIdle:
            BlendSlot(0, 1.0f, delay);
            ClearSlot(1, delay);
            ClearSlot(2, delay);
            ClearSlot(3, delay);
            ClearSlot(4, delay);
            break;
        case stateFunky:
            ClearSlot(0, delay);
            BlendSlot(1, 1.0f, delay);
            ClearSlot(2, delay);
            ClearSlot(3, delay);
            ClearSlot(4, delay);
            break;
        case stateMotion:
            ClearSlot(0, delay);
            ClearSlot(1, delay);
            // The stored weights are used, so coming back from idle or funky restores the last
            // blend chosen.
            BlendSlot(2, motionBlend[0], delay);
            BlendSlot(3, motionBlend[1], delay);
            BlendSlot(4, motionBlend[2], delay);
            break;
        default:
            // An unknown state leaves both the mixer and `state` as they were.
            return;
    }
    state = newState;
}

// This does not go through SetState, which would return at once when the motion state is already
// on and so ignore new weights. Clearing slots 0 and 1 lets it start from idle or funky too. The
// weights are kept even without a model, and LoadConfig starts with them.
void TModel::SetMotionBlend(const std::array<float, 3>& weights, float delay) {
    motionBlend = weights;
    ClearSlot(0, delay);
    ClearSlot(1, delay);
    BlendSlot(2, motionBlend[0], delay);
    BlendSlot(3, motionBlend[1], delay);
    BlendSlot(4, motionBlend[2], delay);
    state = stateMotion;
}

void TModel::PlayAction(std::int32_t action) {
    if (action != 0 && action != 1) return;
    // Action 0 is slot 5 and action 1 is slot 6. The state is not changed, so the action runs on
    // top of the current cycles.
    const std::int32_t id = SlotAnimation(5 + action);
    if (id >= 0) model->GetMixer()->ExecuteAction(id, ActionFade, ActionFade);
}

void TModel::SetLodLevel(float level) {
    lodLevel = level;
    if (model) model->GetRenderer()->SetLodLevel(level);
}
