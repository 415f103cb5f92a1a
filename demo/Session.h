// SPDX-License-Identifier: MIT
// Scripted runs of the demo, for tests, screenshots and measurement.
//
//   --offscreen        render without a display (the window system's offscreen driver)
//   --frames N         end after N frames with exit code 0, printing the mean frame time
//                      split into animation update, character drawing and overlay pass,
//                      and the peak resident memory after 100 frames and at the end
//   --fixed-step MS    the millisecond tick advances by MS each time it is read (once
//                      per frame), so that runs are repeatable
//   --screenshot FILE  write the last frame drawn to FILE as PNG when the program ends;
//                      only a frame that may be the last is read back (the time the read
//                      takes is left out of the printed split)
//   --input FILE       feed the window the input events of a script (below)
//
// With --frames the end of the run also prints the demo's state (character, motion state,
// blend, level of detail, switches, pause), so that a scripted run can be checked.
//
// Input script: one event a line, "FRAME EVENT ARGUMENTS"; blank lines and lines starting
// with '#' are skipped. The events of frame F are put in the window system's queue after
// frame F has been drawn, so the loop handles them before it draws frame F + 1 (F = 0:
// before the first frame). Coordinates are window pixels from the top-left corner.
//
//   F down left|right|middle X Y     a mouse button pressed
//   F up left|right|middle X Y       a mouse button released
//   F move X Y                       the mouse moved
//   F key C                          the character C typed ("space" for a blank)
//   F key escape                     the Escape key
//
// Without options the demo runs as it always does.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Controls.h"

class TForm1;
class TFrameGrabber;

struct TRunOptions {
    bool offscreen = false;
    std::optional<std::int64_t> frames;
    std::optional<std::uint32_t> fixedStep;
    std::string screenshot;
    std::string input;
};

// One scripted input event, queued after frame `frame`.
struct TInputEvent {
    enum Kind { Down, Up, Move, Text, Escape };
    std::int64_t frame = 0;
    Kind kind = Move;
    TMouseButton button = mbLeft;  // Down, Up
    int x = 0;
    int y = 0;
    char text = 0;  // Text
};

// Reads an input script; throws std::invalid_argument naming the line of an error.
std::vector<TInputEvent> ParseInputScript(const std::string& text);

// The options of a command line (arguments after the program name). Throws
// std::invalid_argument with a message naming the bad argument.
TRunOptions ParseRunOptions(const std::vector<std::string>& arguments);
std::string RunOptionsUsage();

// Writes RGBA rows (bottom row first, as GL reads them) as an 8-bit RGB PNG. Throws
// std::runtime_error naming the file when it cannot be written.
void WritePNG(const std::string& filename, int width, int height,
              const std::vector<std::uint8_t>& rgba);

// Applies the options to a form made from the form file, before the loop runs: the tick
// source, the frame count, the timings and the screenshot. Finish ends such a run;
// it also runs when the demo ends the program itself (a quit key, no character).
class TRunSession {
  public:
    TRunSession(const TRunOptions& options, TForm1& form);
    ~TRunSession();
    TRunSession(const TRunSession&) = delete;
    TRunSession& operator=(const TRunSession&) = delete;

    // Prints the timings (with --frames) and writes the screenshot (with --screenshot).
    // Throws what WritePNG throws.
    void Finish();

  private:
    using Clock = std::chrono::steady_clock;
    void FrameDone();
    // Whether the frame about to be drawn may be the last one drawn: the frame limit's,
    // one after which scripted events are queued, or any once a run without a frame
    // limit has used up its script.
    bool MayBeLastFrame() const;
    // Queues the scripted events of frame `frame`.
    void QueueInput(std::int64_t frame);
    void PrintState() const;

    TRunOptions options;
    TForm1& form;
    TFrameGrabber* grabber = nullptr;  // owned by the form, as a child of its GL control
    std::vector<TInputEvent> input;    // in frame order
    std::size_t nextInput = 0;
    std::int64_t framesDone = 0;
    // Memory is compared with its peak once the first frames have settled it (kB, -1
    // while the run has not got so far).
    static constexpr std::int64_t kSettledFrames = 100;
    long settledPeak = -1;
    bool finished = false;
    // Summed durations, and the start marks of the current frame.
    Clock::duration idleTime{}, paintTime{}, renderTime{};
    Clock::time_point idleStart, paintStart, renderStart;
};
