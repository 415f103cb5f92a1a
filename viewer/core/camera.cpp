/*
 * Turns mouse movement and scene bounds into a pose (yaw, pitch, distance, target) and derives the
 * eye and the matrices from it. Eye, View and Projection compute from the pose at every call, so a
 * change shows at the next one. The limits in Orbit and Zoom keep the viewing direction defined.
 */
#include "camera.h"

#include <algorithm>
#include <cmath>

namespace kynview {

namespace {
constexpr float kDegreesPerPixel = 0.4f;
constexpr float kZoomPerStep = 0.88f;
}  // namespace

void OrbitCamera::Orbit(float dx, float dy) {
    pose.yaw = std::fmod(pose.yaw - dx * kDegreesPerPixel, 360.0f);
    // Short of straight up or down, the forward vector never runs along z, so the cross product in
    // Pan keeps a usable length.
    pose.pitch = std::clamp(pose.pitch + dy * kDegreesPerPixel, -89.0f, 89.0f);
}

void OrbitCamera::Pan(float dx, float dy, float viewportHeight) {
    if (viewportHeight <= 0.0f) return;
    // The height of the view at the target's depth, in scene units per pixel.
    const float unitsPerPixel =
        2.0f * pose.distance * std::tan(Radians(kFieldOfView) * 0.5f) / viewportHeight;
    const Vec3 forward = Normalize(pose.target - Eye());
    const Vec3 side = Normalize(Cross(forward, {0.0f, 0.0f, 1.0f}));
    const Vec3 up = Cross(side, forward);
    pose.target = pose.target - side * (dx * unitsPerPixel) + up * (dy * unitsPerPixel);
}

void OrbitCamera::Zoom(float steps) {
    // One notch takes a distance of 3 to 2.64; equal notches in and out cancel unless a limit cuts
    // in.
    pose.distance = std::clamp(pose.distance * std::pow(kZoomPerStep, steps), 1e-3f, 1e6f);
}

void OrbitCamera::Frame(const Bounds& bounds, float aspect) {
    if (bounds.Empty()) return;
    pose.target = bounds.Center();
    // The bounding sphere inside the narrower of the two fields of view, with a margin.
    const float halfHeight = Radians(kFieldOfView) * 0.5f;
    const float halfWidth = std::atan(std::tan(halfHeight) * std::max(aspect, 1e-3f));
    const float radius = std::max(bounds.Radius(), 1e-3f);
    // A sphere fills a cone of half angle a from radius / sin(a): radius 1 at 20 degrees gives 1.1
    // / 0.342, about 3.2.
    pose.distance = 1.1f * radius / std::sin(std::min(halfHeight, halfWidth));
}

void OrbitCamera::SetHome(const Bounds& bounds, float aspect) {
    // Frame keeps the direction, so the default one has to be restored first.
    pose = CameraPose{};
    Frame(bounds, aspect);
    home = pose;
}

Vec3 OrbitCamera::Eye() const {
    const float yaw = Radians(pose.yaw), pitch = Radians(pose.pitch);
    const Vec3 direction{-std::sin(yaw) * std::cos(pitch), -std::cos(yaw) * std::cos(pitch),
                         std::sin(pitch)};
    return pose.target + direction * pose.distance;
}

Mat4 OrbitCamera::View() const {
    return Mat4::LookAt(Eye(), pose.target, {0.0f, 0.0f, 1.0f});
}

Mat4 OrbitCamera::Projection(float aspect) const {
    return Mat4::Perspective(Radians(kFieldOfView), aspect, pose.distance * 0.01f,
                             pose.distance * 200.0f);
}

}  // namespace kynview
