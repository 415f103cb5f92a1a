// SPDX-License-Identifier: MIT
// The per-frame passes allocate nothing: Update (advance and pose) and
// SetLodLevel never, the renderer's getters only when the caller's array must
// grow. Reading a model file allocates per list it reads (submeshes, tracks),
// never per vertex or keyframe. Counted with a replaced global operator new, which is why this test
// is a program of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "../fixtures.h"
#include "../instance_fixture.h"

namespace {

bool counting = false;
long allocations = 0;

}  // namespace

// None of the replacements is inlined: g++ would otherwise see std::malloc
// or std::free where the other side is an operator new or delete, within
// one function, and warn of a mismatch (-Wmismatched-new-delete) that these
// replacements make correct, since they pair std::malloc with std::free.
[[gnu::noinline]] void* operator new(std::size_t size) {
    if (counting) ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) {
    return operator new(size);
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
// The forms the standard library also uses: without exceptions (temporary
// buffers of the stable algorithms) and over-aligned (vectors of aligned
// types). Left to the run-time they would be neither counted nor freed by
// the allocator that made them.
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (counting) ++allocations;
    return std::malloc(size == 0 ? 1 : size);
}
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
[[gnu::noinline]] void* operator new(std::size_t size, std::align_val_t alignment,
                                     const std::nothrow_t&) noexcept {
    if (counting) ++allocations;
    const std::size_t align = static_cast<std::size_t>(alignment);
    // aligned_alloc takes sizes that are multiples of the alignment.
    return std::aligned_alloc(align, (size / align + 1) * align);
}
[[gnu::noinline]] void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* p = operator new(size, alignment, std::nothrow)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size, std::align_val_t alignment) {
    return operator new(size, alignment);
}
[[gnu::noinline]] void* operator new[](std::size_t size, std::align_val_t alignment,
                                       const std::nothrow_t& tag) noexcept {
    return operator new(size, alignment, tag);
}
[[gnu::noinline]] void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::align_val_t,
                                         const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {

using kyninstance::Key;
using kyninstance::MakeAnimation;
using kyninstance::MakeSkeleton;
using kyninstance::MakeTrack;

// Allocations made while running f.
template <typename F>
long CountAllocations(F&& f) {
    allocations = 0;
    counting = true;
    f();
    counting = false;
    return allocations;
}

class FrameAllocationTest : public ::testing::Test {
  protected:
    FrameAllocationTest() {
        core.coreSkeleton = MakeSkeleton({-1, 0, 1, 1});
        for (int a = 0; a < 4; ++a) {
            std::vector<KynCoreTrack> tracks;
            for (int bone = 0; bone < 4; ++bone) {
                std::vector<Key> keys;
                for (int k = 0; k < 20; ++k)
                    keys.push_back({0.1f * float(k), KynVector(float(k), float(a), 0),
                                    KynQuaternion(0.1f * float(k), 0, 0, 1)});
                tracks.push_back(MakeTrack(bone, keys));
            }
            auto animation = MakeAnimation(1.0f + float(a), tracks);
            // Curves, which the pose pass blends as well.
            if (a == 0 || a == 3)
                for (const char* name : {"blink", a == 0 ? "contact" : "jaw"})
                    animation->coreCurves.push_back({name, {{0.0f, 0.0f}, {0.5f, float(a)}}});
            core.AddCoreAnimation(std::move(animation));
        }
        auto mesh = std::make_unique<KynCoreMesh>();
        mesh->coreSubmeshes.resize(1);
        KynCoreSubmesh& submesh = mesh->coreSubmeshes[0];
        submesh.vertices.resize(60);
        submesh.textureCoordinates.resize(1);
        submesh.textureCoordinates[0].resize(60);
        for (int v = 0; v < 60; ++v) {
            Influence influence;
            influence.boneId = v % 4;
            influence.weight = 1.0f;
            influence.position = KynVector(float(v), 1, 0);
            influence.normal = KynVector(0, 1, 0);
            submesh.vertices[v].influences = {influence, influence};
            submesh.vertices[v].collapseId = v / 2;
            submesh.vertices[v].faceCollapseCount = v >= 20 ? 1 : 0;
            submesh.faces.push_back({{v, (v + 1) % 60, (v + 2) % 60}});
        }
        submesh.lodCount = 40;
        core.AddCoreMesh(std::move(mesh));
        model = std::make_unique<KynModel>(&core);
        model->GetRenderer()->AttachMesh(0);
        KynMixer& mixer = *model->GetMixer();
        mixer.BlendCycle(0, 0.6f, 0.0f);
        mixer.BlendCycle(1, 0.1f, 0.5f);
        mixer.BlendCycle(2, 0.3f, 0.0f);
        mixer.ExecuteAction(3, 0.2f, 0.2f);
    }

    KynCoreModel core{"dummy"};
    std::unique_ptr<KynModel> model;
};

// An optimising compiler may leave out a new and its delete when nothing
// sees the pointer between them; stored through a volatile, it is seen.
void* volatile seen = nullptr;

template <typename T>
T* Seen(T* p) {
    seen = p;
    return p;
}

// The count sees every form of operator new, and what each form allocates
// is freed by the allocator that made it (the run-time's checker aborts on a
// mismatch): the stable algorithms take their buffers without exceptions,
// vectors of aligned types over-aligned.
TEST(AllocationCountTest, EveryFormOfNewIsCounted) {
    struct alignas(64) Aligned {
        char bytes[64];
    };
    EXPECT_EQ(CountAllocations([] {
                  delete Seen(new int(1));
                  delete[] Seen(new int[3]);
                  delete Seen(new (std::nothrow) int(2));
                  delete[] Seen(new (std::nothrow) int[3]);
                  delete Seen(new Aligned);
                  delete[] Seen(new Aligned[2]);
              }),
              6);
    std::vector<int> values(1000);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int>((i * 7919) % 1000);
    std::stable_sort(values.begin(), values.end());
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
}

TEST_F(FrameAllocationTest, UpdateAllocatesNothing) {
    KynMixer& mixer = *model->GetMixer();
    EXPECT_EQ(CountAllocations([&] {
                  for (int frame = 0; frame < 300; ++frame) {
                      model->Update(0.016f);
                      if (frame == 50) mixer.ClearCycle(2, 0.5f);
                      if (frame == 60) mixer.BlendCycle(1, 0.0f, 0.2f);
                  }
              }),
              0);
    EXPECT_TRUE(mixer.GetActions().empty());  // the action ran its course and was removed
    EXPECT_EQ(mixer.GetCycles().size(), 1u);
}

TEST_F(FrameAllocationTest, ControlledPlaybackAndItsEventsAllocateNothing) {
    KynMixer& mixer = *model->GetMixer();
    for (int a = 0; a < 4; ++a) {
        core.GetCoreAnimation(a)->AddMarker(0.05f, "early");
        core.GetCoreAnimation(a)->AddMarker(0.5f, "middle");
    }
    mixer.ExecuteAction(2, 0.1f, 0.1f);
    mixer.SetBoneWeight(2, 1, 0.5f);
    mixer.SetBoneWeight(0, 3, 0.0f);
    mixer.BlendAdditiveCycle(3, 0.5f, 0.2f);
    mixer.ExecuteAdditiveAction(1, 0.1f, 0.1f, 0.3f);
    model->SetRootMotion(0, true);
    KynMarkerEvents events;
    events.reserve(64);
    size_t passed = 0;
    EXPECT_EQ(CountAllocations([&] {
                  for (int frame = 0; frame < 300; ++frame) {
                      model->Update(frame == 100 ? 2.5f : 0.016f);
                      mixer.CollectMarkers(events);
                      passed += events.size();
                      if (frame == 20) mixer.SetSpeed(0, -1.5f);
                      if (frame == 30) mixer.SetSpeed(3, 2.0f);
                      if (frame == 40) mixer.Seek(1, 0.7f);
                      if (frame == 50) mixer.Pause(2);
                      if (frame == 60) mixer.Resume(2);
                      if (frame == 70) mixer.ClearCycle(2, 0.5f);
                  }
              }),
              0);
    EXPECT_GT(passed, 20u);
    EXPECT_TRUE(mixer.GetActions().empty());
}

TEST_F(FrameAllocationTest, LevelChangesAllocateNothing) {
    KynRenderer& renderer = *model->GetRenderer();
    EXPECT_EQ(CountAllocations([&] {
                  for (float level : {0.0f, 0.3f, 1.0f, 0.5f, -1.0f}) renderer.SetLodLevel(level);
              }),
              0);
}

TEST_F(FrameAllocationTest, GettersAllocateOnlyToGrowTheCallersArrays) {
    KynRenderer& renderer = *model->GetRenderer();
    model->Update(0.1f);
    TVertices vertices;
    TNormals normals;
    TextureCoordinates coordinates;
    Faces faces;
    auto fetch = [&] {
        renderer.BeginRendering();
        renderer.SelectMeshSubmesh(0, 0);
        KynColor color;
        renderer.GetAmbientColor(color);
        renderer.GetVertices(vertices);
        renderer.GetNormals(normals);
        renderer.GetVerticesAndNormals(vertices, normals);
        renderer.GetTextureCoordinates(0, coordinates);
        renderer.GetFaces(faces);
        renderer.GetMapCount();
        renderer.GetMapUserData(0);
        renderer.EndRendering();
    };
    EXPECT_EQ(CountAllocations(fetch), 4);  // each empty array grows once
    EXPECT_EQ(CountAllocations(fetch), 0);
    renderer.SetLodLevel(0.0f);  // smaller results fit the arrays as they are
    EXPECT_EQ(CountAllocations(fetch), 0);
    EXPECT_EQ(vertices.size(), 20u);
}

// Files that differ only in how many vertices or keyframes they hold take
// as many allocations to read.
TEST(ReadAllocationTest, NoAllocationPerVertexOrKeyframe) {
    using kyntest::FileBytes;
    // Two submeshes of n vertices with three influences each.
    const auto mesh = [](int n) {
        FileBytes file;
        file.Header(MeshFileMagic).Int32(2);
        for (int s = 0; s < 2; ++s) {
            file.Int32(0).Int32(n).Int32(1).Int32(0).Int32(1);
            for (int v = 0; v < n; ++v) {
                file.Int32(0).Int32(0).Floats({0.5f, 0.5f}).Int32(3);
                for (int k = 0; k < 3; ++k) file.Int32(k).Float(0.25f).Floats({1, 2, 3, 0, 0, 1});
            }
            file.Int32(0).Int32(1).Int32(2);
        }
        return file.bytes;
    };
    // Three tracks of n keyframes.
    const auto animation = [](int n) {
        FileBytes file;
        file.Header(AnimationFileMagic).Float(1.0f).Int32(3);
        for (int t = 0; t < 3; ++t) {
            file.Int32(t).Int32(n);
            for (int k = 0; k < n; ++k)
                file.Float(float(k) / float(n)).Floats({1, 2, 3, 0, 0, 0, 1});
        }
        return file.bytes;
    };
    const auto reads = [](const std::vector<uint8_t>& bytes, auto core) {
        return CountAllocations([&] { core.LoadFromMemory("a.kmf", bytes); });
    };
    EXPECT_EQ(reads(mesh(10), KynCoreMesh()), reads(mesh(3000), KynCoreMesh()));
    EXPECT_EQ(reads(animation(10), KynCoreAnimation()), reads(animation(3000), KynCoreAnimation()));
}

}  // namespace
