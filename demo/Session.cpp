/*
 * Turns command-line words and an input script into a scripted run of the demo, measures it and
 * saves its last frame as a PNG. The TRunSession constructor loads the script and wraps the form's
 * idle and paint handlers, which then add up nested durations. Each wrapped idle pass arms or
 * disarms the frame grabber, draws, and ends in FrameDone, which stops the run or queues scripted
 * events. Finish reports and writes the picture. The installed handlers hold the session's
 * address, so it has to outlive the loop.
 */
#include "Session.h"

#include <GL/gl.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "DZorvaDemo2a.h"
#include "Demo.h"
#include "Menu.h"
#include "codecs/png.h"

namespace {

// Accepts the text only when from_chars consumes it to the end, so "12x", " 5" and "+5" throw, as
// does a number too large for T. With an unsigned T a minus sign is refused as well.
template <class T>
T ParseNumber(const std::string& option, const std::string& text, T minimum) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || last != end || value < minimum)
        throw std::invalid_argument(option + " needs a whole number of at least " +
                                    std::to_string(minimum) + ", not '" + text + "'");
    return value;
}

// The process's peak resident memory so far in kB (VmHWM of /proc/self/status), or -1
// where the system does not tell.
long PeakResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    // strtol passes over the padding after the six characters of "VmHWM:" and stops at the unit
    // behind the digits.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

double Milliseconds(std::chrono::steady_clock::duration total, std::int64_t frames) {
    return std::chrono::duration<double, std::milli>(total).count() / static_cast<double>(frames);
}

}  // namespace

TRunOptions ParseRunOptions(const std::vector<std::string>& arguments) {
    TRunOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Moves the loop index on to the value, so the next round starts behind it: with "--frames
        // 10" at 0 and 1, the loop goes on at 2. `argument` was bound before the step and still
        // names the option in messages.
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size()) throw std::invalid_argument(argument + " needs a value");
            return arguments[++i];
        };
        if (argument == "--offscreen") {
            options.offscreen = true;
        } else if (argument == "--frames") {
            options.frames = ParseNumber<std::int64_t>(argument, value(), 1);
        } else if (argument == "--fixed-step") {
            options.fixedStep = ParseNumber<std::uint32_t>(argument, value(), 1);
        } else if (argument == "--input") {
            options.input = value();
        } else if (argument == "--screenshot") {
            options.screenshot = value();
            if (options.screenshot.empty())
                throw std::invalid_argument("--screenshot needs a file name");
        } else {
            throw std::invalid_argument("unknown argument '" + argument + "'");
        }
    }
    return options;
}

std::string RunOptionsUsage() {
    return "usage: zorva-demo [--offscreen] [--frames N] [--fixed-step MS] [--screenshot FILE.png] "
           "[--input FILE]\n";
}

// An event is chosen by its name together with the word count, so a missing or surplus word ends
// in the "cannot read" error. One bad line rejects the whole script.
std::vector<TInputEvent> ParseInputScript(const std::string& text) {
    std::vector<TInputEvent> events;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty() || w[0][0] == '#') continue;
        const auto fail = [&](const std::string& why) {
            return std::invalid_argument("input line " + std::to_string(number) + ": " + why);
        };
        const auto integer = [&](const std::string& word, int minimum) {
            try {
                return ParseNumber<int>("a coordinate", word, minimum);
            } catch (const std::invalid_argument&) {
                throw fail("'" + word + "' is not a whole number of at least " +
                           std::to_string(minimum));
            }
        };
        TInputEvent event;
        try {
            event.frame = ParseNumber<std::int64_t>("a frame", w[0], 0);
        } catch (const std::invalid_argument&) {
            throw fail("'" + w[0] + "' is not a frame number");
        }
        // QueueInput stops at the first event beyond its frame and relies on this order. Equal
        // frames are allowed: 5, 5, 7 passes, while 5, 3 throws.
        if (!events.empty() && event.frame < events.back().frame)
            throw fail("frames must not go back");
        const std::string kind = w.size() > 1 ? w[1] : "";
        if ((kind == "down" || kind == "up") && w.size() == 5) {
            event.kind = kind == "down" ? TInputEvent::Down : TInputEvent::Up;
            if (w[2] == "left") {
                event.button = mbLeft;
            } else if (w[2] == "right") {
                event.button = mbRight;
            } else if (w[2] == "middle") {
                event.button = mbMiddle;
            } else {
                throw fail("unknown button '" + w[2] + "'");
            }
            event.x = integer(w[3], INT32_MIN);
            event.y = integer(w[4], INT32_MIN);
        } else if (kind == "move" && w.size() == 4) {
            event.kind = TInputEvent::Move;
            event.x = integer(w[2], INT32_MIN);
            event.y = integer(w[3], INT32_MIN);
        } else if (kind == "key" && w.size() == 3 && w[2] == "escape") {
            event.kind = TInputEvent::Escape;
        } else if (kind == "key" && w.size() == 3 && (w[2] == "space" || w[2].size() == 1)) {
            // Blanks separate words, so a typed blank needs the name "space". Any other character
            // must be a single byte; a multi-byte UTF-8 character fails the size test.
            event.kind = TInputEvent::Text;
            event.text = w[2] == "space" ? ' ' : w[2][0];
        } else {
            throw fail("cannot read '" + line + "'");
        }
        events.push_back(event);
    }
    return events;
}

// The frame as PNG wants it: top row first, RGB.
void WriteScreenshot(const std::string& filename, int width, int height,
                     const std::vector<std::uint8_t>& rgba) {
    // The copy below reads width * height * 4 bytes, so the buffer must have exactly that size.
    // The cast stands first in the product so that it is not computed in int.
    if (width < 1 || height < 1 || rgba.size() != static_cast<std::size_t>(width) * height * 4)
        throw std::invalid_argument("no picture to write to " + filename);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        // The source rows run bottom to top, so they are taken from the far end. For a 2 by 2
        // picture, output row 0 reads from byte (2 - 1 - 0) * 2 * 4 = 8 and row 1 from byte 0.
        const std::uint8_t* from =
            rgba.data() + static_cast<std::size_t>(height - 1 - y) * width * 4;
        std::uint8_t* to = rgb.data() + static_cast<std::size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x, from += 4, to += 3) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    }
    WritePng(filename, width, height, 3, rgb);
}

// Reads the frame back at the end of the GL control's overlay pass, after every overlay
// has drawn and before the buffers are swapped, when armed. A child of the GL control
// that the platform neither paints nor passes input to.
class TFrameGrabber : public TGraphicControl {
  public:
    explicit TFrameGrabber(TComponent* owner) : TGraphicControl(owner) {
        SetVisible(false);
        ControlStyle = csNoStdEvents;
    }

    void Dispatch(TMessage& message) override {
        if (message.Msg == WM_GLPAINT) {
            if (armed) Grab();
            return;
        }
        TGraphicControl::Dispatch(message);
    }

    // Whether the frame being drawn may be the last, so that it is read back: a read
    // waits for the whole frame to be drawn, which would otherwise overlap the next.
    bool armed = true;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;                // RGBA, bottom row first
    std::chrono::steady_clock::duration readTime{};  // summed over the reads

  private:
    // Each read replaces the one before and stores the size with it, so the three fields describe
    // the same frame even if the control is resized later.
    void Grab() {
        const auto start = std::chrono::steady_clock::now();
        const TWinControl* gl = Parent();
        width = gl->Width();
        height = gl->Height();
        pixels.resize(static_cast<std::size_t>(width) * height * 4);
        // RGBA rows are multiples of four bytes, so this alignment adds no padding and the buffer
        // size above fits.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        readTime += std::chrono::steady_clock::now() - start;
    }
};

TRunSession::TRunSession(const TRunOptions& runOptions, TForm1& runForm)
    : options(runOptions), form(runForm) {
    if (!options.input.empty()) {
        std::ifstream file(options.input, std::ios::binary);
        if (!file) throw std::runtime_error("cannot read " + options.input);
        std::ostringstream text;
        text << file.rdbuf();
        input = ParseInputScript(text.str());
    }
    if (options.fixedStep) {
        // The clock advances before it is returned: with a step of 16 the reads give 16, 32, 48.
        // The counter lives in the closure and wraps around at 2^32.
        form.GetDemo().tick = [now = std::uint32_t{0}, step = *options.fixedStep]() mutable {
            return now += step;
        };
    }
    // std::exit does not unwind the stack, so on this way out main's own call to Finish is not
    // reached.
    form.GetDemo().exitProgram = [this](int code) {
        Finish();
        std::exit(code);
    };

    // With neither a frame limit nor scripted events, the constructor returns below before `armed`
    // is put under control. It then keeps its initial true and each frame is read back, since any
    // may be the last.
    if (!options.screenshot.empty()) {
        grabber = new TFrameGrabber(&form);
        grabber->SetParent(form.WinGL1);
    }

    // A run without a frame count or an input script keeps the form's handlers as
    // they are.
    if (!options.frames && input.empty()) return;
    // Frames are counted after each idle pass. Timings: the whole idle pass, the GL
    // control's paint within it, the character's drawing within that.
    auto idle = form.ApplicationEvents1->OnIdle;
    // The form's own handler draws the frame, so the first events and the armed flag have to be
    // set before it runs. FrameDone follows once the pass has been added to the sum.
    form.ApplicationEvents1->OnIdle = [this, idle](TObject* sender, bool& done) {
        if (framesDone == 0) QueueInput(0);
        if (grabber != nullptr) grabber->armed = MayBeLastFrame();
        idleStart = Clock::now();
        idle(sender, done);
        idleTime += Clock::now() - idleStart;
        FrameDone();
    };
    form.WinGL1->BeforePaint = [this](TObject*) { paintStart = Clock::now(); };
    form.WinGL1->AfterPaint = [this](TObject*) { paintTime += Clock::now() - paintStart; };
    auto paint = form.WinGL1->OnPaint;
    form.WinGL1->OnPaint = [this, paint](TObject* sender) {
        renderStart = Clock::now();
        paint(sender);
        renderTime += Clock::now() - renderStart;
    };
}

TRunSession::~TRunSession() = default;

// With --frames 3 the third call reaches the limit, asks the application to end and queues no more
// input.
void TRunSession::FrameDone() {
    ++framesDone;
    // Equality makes this a single sample; a shorter run leaves settledPeak at -1 and Finish omits
    // it.
    if (framesDone == kSettledFrames) settledPeak = PeakResidentKilobytes();
    if (options.frames && framesDone >= *options.frames) {
        Application->Terminate();
        return;
    }
    QueueInput(framesDone);
}

// Asked before the frame is drawn, hence framesDone + 1. With --frames 10 and nine done, it is
// true for the tenth. With the next event at frame 5, it is false for frame 4 and true for frame
// 5.
bool TRunSession::MayBeLastFrame() const {
    const std::int64_t frame = framesDone + 1;
    if (options.frames && frame >= *options.frames) return true;
    // The events queued after this frame may end the run.
    if (nextInput < input.size()) return input[nextInput].frame <= frame;
    // Once the script is done, only a frame limit ends the run at a known frame.
    return !options.frames;
}

// nextInput only moves forward, so an event is posted once. Without a window it stays put, and
// because the loop takes events up to and including `frame`, a later call catches up on those left
// behind.
void TRunSession::QueueInput(std::int64_t frame) {
    const TNativeWindow* window = form.Window();
    if (window == nullptr) return;
    for (; nextInput < input.size() && input[nextInput].frame <= frame; ++nextInput) {
        const TInputEvent& scripted = input[nextInput];
        switch (scripted.kind) {
            case TInputEvent::Down:
            case TInputEvent::Up:
                window->PostMouseButton(scripted.button, scripted.kind == TInputEvent::Down,
                                        scripted.x, scripted.y);
                break;
            case TInputEvent::Move:
                window->PostMouseMove(scripted.x, scripted.y);
                break;
            case TInputEvent::Text:
                window->PostCharacter(scripted.text);
                break;
            case TInputEvent::Escape:
                window->PostKeyDown(VK_ESCAPE);
                break;
        }
    }
}

void TRunSession::PrintState() const {
    const TModel* model = form.GetDemo().GetModel();
    std::cout << "Final state: character " << form.GetDemo().currentModel + 1 << " of "
              << form.GetDemo().models.size();
    if (model != nullptr) {
        const std::array<float, 3> blend = model->GetMotionBlend();
        std::cout << ", motion state " << model->state << ", blend " << blend[0] << " " << blend[1]
                  << " " << blend[2] << ", level of detail " << model->lodLevel;
    }
    std::cout << ", skeleton " << (form.GetDemo().GetMenu().skeletonOn ? "on" : "off")
              << ", wireframe " << (form.GetDemo().GetMenu().wireframeOn ? "on" : "off")
              << ", light " << (form.GetDemo().GetMenu().lightOn ? "on" : "off") << ", paused "
              << (form.GetDemo().paused ? "yes" : "no") << ", distance " << form.GetDemo().distance
              << ", tilt " << form.GetDemo().tiltAngle << ", twist " << form.GetDemo().twistAngle
              << std::endl;
}

// The flag is set before any output, so a second call does nothing, even after a failed PNG write.
void TRunSession::Finish() {
    if (finished) return;
    finished = true;
    if (options.frames && framesDone > 0) {
        // The screenshot's read-back is no part of the frames it measures.
        const Clock::duration read = grabber != nullptr ? grabber->readTime : Clock::duration{};
        // The intervals are nested, so subtraction splits them: means of 10 ms idle, 7 paint and 5
        // render print as update 3, drawing 5 and overlay 2. The read falls in the overlay pass,
        // outside render, so it is taken off only the other two.
        const double idle = Milliseconds(idleTime - read, framesDone);
        const double paint = Milliseconds(paintTime - read, framesDone);
        const double render = Milliseconds(renderTime, framesDone);
        std::cout << std::fixed << std::setprecision(3) << framesDone << " frames, mean frame time "
                  << idle << " ms: animation update " << idle - paint << " ms, character drawing "
                  << render << " ms, overlay pass " << paint - render << " ms" << std::defaultfloat;
        const long peak = PeakResidentKilobytes();
        if (peak >= 0) {
            std::cout << "; peak resident memory ";
            if (settledPeak >= 0)
                std::cout << settledPeak << " kB after " << kSettledFrames << " frames, ";
            std::cout << peak << " kB at the end";
        }
        std::cout << std::endl;
        PrintState();
    }
    if (grabber != nullptr && !grabber->pixels.empty()) {
        WriteScreenshot(options.screenshot, grabber->width, grabber->height, grabber->pixels);
        std::cout << "Screenshot written to " << options.screenshot << std::endl;
    }
}
