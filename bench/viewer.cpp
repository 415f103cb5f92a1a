// SPDX-License-Identifier: MIT
// One frame of kynema-viewer's drawing core: a bundled character at 1280 x 720, skinned
// in the shader (or by the library), shadow map, 4x multisampling and the resolve,
// finished by glFinish. Offscreen through SDL and the system's GL (Mesa llvmpipe
// without a GPU), whose rasteriser threads are held to four unless LP_NUM_THREADS
// says otherwise. CPU time is the process's, so it sums the rasteriser threads.
// The _passes runs finish the GL work after every pass and report each pass's
// process CPU milliseconds per frame as counters (the finishing itself costs a
// little, so their sum is above the plain run's).
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "camera.h"
#include "figure.h"
#include "kynema/kynema.h"
#include "scene.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;

class Context {
  public:
    Context() {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("LP_NUM_THREADS", "4", 0);
        if (SDL_Init(SDL_INIT_VIDEO) != 0) throw std::runtime_error(SDL_GetError());
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        window = SDL_CreateWindow("bench", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL);
        if (window == nullptr) throw std::runtime_error(SDL_GetError());
        context = SDL_GL_CreateContext(window);
        if (context == nullptr) throw std::runtime_error(SDL_GetError());
    }
    ~Context() {
        SDL_GL_DeleteContext(context);
        SDL_DestroyWindow(window);
        SDL_Quit();
    }

  private:
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
};

double ProcessMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

enum class Run { Plain, Passes, Paused };

void ViewerFrame(benchmark::State& state, const std::string& character, bool gpuSkinning,
                 Run run = Run::Plain) {
    Context context;
    kynview::Figure figure(std::string(KYNEMA_DATA_DIR) + "/" + character + ".cfg", {});
    figure.GetModel().GetMixer()->BlendCycle(2, 1.0f, 0.0f);  // the walk
    figure.Update(0.0f);
    kynview::SceneRenderer renderer;
    std::string problem;
    if (!renderer.Create(problem)) {
        state.SkipWithError(problem.c_str());
        return;
    }
    kynview::OrbitCamera camera;
    camera.SetHome(figure.PoseBounds(), static_cast<float>(kWidth) / kHeight);
    kynview::ViewOptions options;
    options.gpuSkinning = gpuSkinning;
    const std::vector<kynview::Figure*> figures{&figure};
    std::map<std::string, double> passes;
    double mark = 0.0;
    if (run == Run::Passes)
        renderer.SetPassHook([&](const char* pass) {
            glFinish();
            const double now = ProcessMilliseconds();
            passes[pass] += now - mark;
            mark = now;
        });
    for (auto _ : state) {
        mark = ProcessMilliseconds();
        if (run != Run::Paused) figure.Update(1.0f / 60.0f);
        renderer.Render(figures, camera, kWidth, kHeight, options);
        glFinish();
    }
    state.counters["faces"] = renderer.GetStats().faces;
    for (const auto& [pass, milliseconds] : passes)
        state.counters[pass] = benchmark::Counter(milliseconds, benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK_CAPTURE(ViewerFrame, zorva_gpu, "zorva", true)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(ViewerFrame, zorva_cpu, "zorva", false)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(ViewerFrame, skeleton_gpu, "skeleton", true)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(ViewerFrame, paladin_gpu, "paladin", true)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(ViewerFrame, zorva_gpu_paused, "zorva", true, Run::Paused)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(ViewerFrame, zorva_gpu_passes, "zorva", true, Run::Passes)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

BENCHMARK_MAIN();
