// SPDX-License-Identifier: MIT
// The real program left running offscreen on the bundled characters: every menu state of
// every character, first at the full level of detail and then at the lowest, a few
// thousand frames in all. Its peak resident memory at the end must be what it was once the
// first frames had settled it: frames the renderer has not finished must not pile up, in
// any state, however cheap a frame is to make.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "demo_run.h"
#include "fixture.h"

namespace {

// Builds the input script: one step of the tour every `step` frames.
class Tour {
  public:
    int step = 30;

    // A click on a menu point given bottom-up from the menu's bottom edge (the menu starts
    // at window column 412, its bottom row is window row 353).
    void Click(int dx, int dy) {
        Next() << "down left " << 412 + dx << " " << 353 - dy << "\n" << frame << " up left 0 0\n";
    }
    // A drag of the slider (window row 340) to a level of detail: 1 at column 191, 0 at 391.
    void Lod(int level) {
        const int x = level == 1 ? 191 : 391;
        Next() << "down left " << x << " 340\n" << frame << " up left " << x << " 340\n";
    }
    void Key(const char* key) { Next() << "key " << key << "\n"; }
    int Frames() const { return frame; }
    std::string Script() const { return script.str(); }

  private:
    std::ostringstream& Next() {
        frame += step;
        script << frame << " ";
        return script;
    }
    std::ostringstream script;
    int frame = 0;
};

TEST(Soak, MemoryStaysFlatThroughEveryStateAtEitherLevelOfDetail) {
    Tour tour;
    // The first hundred frames show each character for a while with skeleton, wireframe
    // and without light at the full level of detail, the heaviest drawing there is: the
    // driver makes its code for each way of drawing once and grows its buffers to the
    // heaviest frames once, which is no growth.
    tour.step = 3;
    for (int dx : {10, 40, 70}) tour.Click(dx, 20);
    tour.step = 30;
    for (int character = 0; character < 3; ++character) tour.Click(110, 10);
    for (int dx : {10, 40, 70}) tour.Click(dx, 20);
    for (int level : {1, 0}) {
        for (int character = 0; character < 3; ++character) {
            tour.Lod(level);
            // Idle, funky, the three corners of the blend triangle, the two actions.
            for (auto [dx, dy] : {std::pair{10, 240},
                                  {10, 210},
                                  {42, 168},
                                  {80, 102},
                                  {118, 168},
                                  {10, 80},
                                  {10, 50}})
                tour.Click(dx, dy);
            // Skeleton, wireframe, light: each switched, then each switched back.
            for (int pass = 0; pass < 2; ++pass)
                for (int dx : {10, 40, 70}) tour.Click(dx, 20);
            tour.Key("space");
            tour.Key("space");
            tour.Click(110, 10);  // the next character
        }
    }
    tour.Lod(0);
    const int frames = tour.Frames() + tour.step;

    // A sanitized build's allocator holds freed blocks back for a while before it reuses
    // them (its quarantine, 256 MB), which would read as growth here.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS",
           (std::string(sanitizer != nullptr ? sanitizer : "") + ":quarantine_size_mb=0").c_str(),
           1);

    demotest::TempDir dir;
    demotest::WriteText(dir.path() / "input.txt", tour.Script());
    // From the repository root, where data/ lies.
    const demotest::DemoRun run =
        demotest::RunDemo(ZORVA_DEMO, KYNEMA_SOURCE_DIR,
                          {"--frames", std::to_string(frames), "--fixed-step", "16", "--input",
                           (dir.path() / "input.txt").string()});
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_GE(run.lines.size(), 2u);

    const std::string& report = run.lines[run.lines.size() - 2];
    const std::string& state = run.lines.back();
    std::cout << report << "\n";
    SCOPED_TRACE(state);
    int done = 0;
    long settled = 0, end = 0;
    const std::size_t memory = report.find("; peak resident memory ");
    ASSERT_NE(memory, std::string::npos);
    ASSERT_EQ(std::sscanf(report.c_str(), "%d frames", &done), 1);
    ASSERT_EQ(std::sscanf(report.c_str() + memory,
                          "; peak resident memory %ld kB after 100 frames, %ld kB at the end",
                          &settled, &end),
              2);
    EXPECT_EQ(done, frames);
    // The tour came round to the first character, left at the lowest level of detail.
    EXPECT_EQ(state.rfind("Final state: character 1 of 3, motion state 2, blend 0 0 1, level of "
                          "detail 0, skeleton off, wireframe off, light on, paused no",
                          0),
              0u);
    EXPECT_GT(settled, 0);
    EXPECT_LE(end, settled + settled / 10);
}

}  // namespace
