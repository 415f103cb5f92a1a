// SPDX-License-Identifier: MIT
// kynema-tool import: a scene in any format the importer reads, turned into
// the library's files and a character configuration.
//
// The scene reader is third-party code that can crash, hang or take all the
// memory on hostile files, so the whole conversion runs in a child process
// under a memory limit, watched against a time limit. The child writes the
// files into the writer's hidden folder; the parent puts that folder in
// place only when the child succeeded, and removes it otherwise.
#include "offline/import/import.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "offline/optimize.h"
#include "tool.h"

namespace kyntool {

namespace {

// A number option's value; false when it is not a whole, finite number.
bool ParseNumber(const char* text, double& value) {
    // strtod moves end past the last character it used, so text without a number leaves end at
    // text and "1.5x" leaves it at the x; both are refused.
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && errno == 0 && std::isfinite(value);
}

// Text as valid UTF-8 without control characters: a byte that does not
// belong to a well-formed sequence, or a control byte, becomes \xNN.
std::string Printable(const std::string& text) {
    std::string out;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = byte(i);
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
        if (c >= 0x20 && c < 0x7F) {
            length = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        }
        bool valid = length > 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const unsigned char next = byte(i + k);
            valid = k == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
        }
        if (valid) {
            out.append(text, i, length);
            i += length;
        } else {
            static const char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
            ++i;
        }
    }
    return out;
}

void PrintError(const std::string& message) {
    std::cerr << "kynema-tool import: " << Printable(message) << '\n';
}

// The child's ways out besides the tool's own exit codes.
constexpr int kExitOutOfMemory = 3;

// Where the child's allocation failure is marked: the parent reads the mark
// even when the child crashes afterwards.
int memoryMarkFd = -1;
bool outOfMemory = false;

void MarkOutOfMemory() {
    if (!outOfMemory) {
        outOfMemory = true;
        const char mark = 'M';
        [[maybe_unused]] const ssize_t written = write(memoryMarkFd, &mark, 1);
    }
    throw std::bad_alloc();
}

// The mapped size of this process in bytes (0 when unknown).
rlim_t MappedBytes() {
    unsigned long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

struct Job {
    std::string source, outdir, name;
    ImportOptions options;
    double optimize = -1;  // the tolerance of --optimize; -1 keeps every keyframe
};

// The child: reads, converts and writes into the writer's folder; the
// summary goes to the parent through `fd` after an 'S'.
[[noreturn]] void RunChild(const Job& job, CharacterWriter& writer, size_t memoryMegabytes,
                           int fd) {
    memoryMarkFd = fd;
    // What the process maps already (a sanitizer maps a great deal) is not the reader's.
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = MappedBytes() + (static_cast<rlim_t>(memoryMegabytes) << 20);
    setrlimit(RLIMIT_AS, &limit);
    std::set_new_handler(MarkOutOfMemory);
    auto report = [](const std::string& line) {
        std::cerr << "import: " << Printable(line) << '\n';
    };
    int status = kExitOk;
    try {
        Assimp::Importer reader;
        std::vector<std::string> readerWarnings;
        const aiScene* scene = ReadScene(reader, job.source, readerWarnings);
        for (const std::string& warning : readerWarnings) report("warning: reader: " + warning);
        ImportedCharacter character =
            ImportScene(*scene, job.source, job.name, job.options, report);
        if (job.optimize >= 0) {
            const KynCoreSkeleton& skeleton = *character.coreSkeleton;
            const float distance = DefaultDistance(RestPoseHeight(skeleton));
            for (ImportedAnimation& animation : character.animations) {
                // The optimiser measures bones by translation and rotation only.
                if (skeleton.HasScale() || animation.coreAnimation.HasScale()) {
                    report("optimize " + animation.filename +
                           ": kept whole (the character has scale, which the optimiser does "
                           "not measure)");
                    continue;
                }
                const size_t before = CountKeyframes(animation.coreAnimation);
                KynCoreAnimation reduced = OptimizeAnimation(skeleton, animation.coreAnimation,
                                                             float(job.optimize), distance);
                report("optimize " + animation.filename + ": keys " + std::to_string(before) +
                       " -> " + std::to_string(CountKeyframes(reduced)) + ", worst error " +
                       std::to_string(MeasureAnimationError(skeleton, animation.coreAnimation,
                                                            reduced, distance)
                                          .worst));
                animation.coreAnimation = std::move(reduced);
            }
        }
        const std::vector<std::string> files = writer.Write(character);
        size_t vertices = 0;
        for (const auto& submesh : character.coreMesh.coreSubmeshes)
            vertices += submesh.vertices.size();
        std::ostringstream line;
        line << 'S' << files.size() << " files into " << job.outdir << " (" << character.name
             << ".cfg): " << character.coreSkeleton->coreBones.size() << " bones, "
             << character.coreMesh.coreSubmeshes.size() << " submeshes, " << vertices
             << " vertices, " << character.animations.size() << " animations, "
             << character.materials.size() << " materials, " << character.textures.size()
             << " textures, " << character.warnings.size() + readerWarnings.size() << " warnings";
        const std::string summary = line.str();
        if (write(fd, summary.data(), summary.size()) != static_cast<ssize_t>(summary.size()))
            status = kExitInvalidInput;
    } catch (const std::bad_alloc&) {
        status = kExitOutOfMemory;
    } catch (const std::invalid_argument& error) {
        PrintError(error.what());
        status = kExitUsage;
    } catch (const std::exception& error) {
        // The reader reports its own allocation failure as an error.
        if (!outOfMemory) PrintError(error.what());
        status = outOfMemory ? kExitOutOfMemory : kExitInvalidInput;
    }
    std::cerr.flush();
    _exit(status);
}

// Runs the child and says how it ended; `summary` gets its summary line.
int Supervise(const Job& job, CharacterWriter& writer, size_t memoryMegabytes, double seconds,
              std::string& summary) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    std::cerr.flush();
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (child == 0) {
        close(fds[0]);
        RunChild(job, writer, memoryMegabytes, fds[1]);
    }
    close(fds[1]);
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd watch{fds[0], POLLIN, 0};
        const int ready =
            poll(&watch, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // the child is gone
        received.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    if (timedOut) kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const bool markedOutOfMemory = received.find('M') == 0;
    if (timedOut) {
        char text[64];
        std::snprintf(text, sizeof text, "%g", seconds);
        PrintError(job.source + ": took longer than " + text + " s");
        return kExitInvalidInput;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kExitOk) {
        const size_t start = received.find('S');
        if (start == std::string::npos) return kExitInvalidInput;
        summary = received.substr(start + 1);
        return kExitOk;
    }
    if ((WIFEXITED(status) && WEXITSTATUS(status) == kExitOutOfMemory) || markedOutOfMemory) {
        PrintError(job.source + ": ran out of memory (limit " + std::to_string(memoryMegabytes) +
                   " MB)");
        return kExitInvalidInput;
    }
    if (WIFSIGNALED(status)) {
        PrintError(job.source + ": the scene reader crashed (signal " +
                   std::to_string(WTERMSIG(status)) + ")");
        return kExitInvalidInput;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : kExitInvalidInput;
}

}  // namespace

int RunImport(int argc, char** argv) {
    Job job;
    bool force = false;
    size_t memoryMegabytes = 4096;
    double seconds = 120;
    std::vector<std::string> positional;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        double number = 0;
        if (arg == "--force") {
            force = true;
        } else if (arg == "--no-lod") {
            job.options.lod = false;
        } else if (arg == "--no-scale") {
            job.options.keepScale = false;
        } else if (arg == "--name" && hasValue) {
            job.name = argv[++i];
        } else if (arg == "--animation" && hasValue) {
            job.options.animations.emplace_back(argv[++i]);
        } else if (arg == "--scale" && hasValue && ParseNumber(argv[++i], number) && number > 0) {
            job.options.scale = static_cast<float>(number);
        } else if (arg == "--optimize" && hasValue && ParseNumber(argv[++i], number) &&
                   number >= 0) {
            job.optimize = number;
        } else if (arg == "--fps" && hasValue && ParseNumber(argv[++i], number) && number > 0) {
            job.options.fps = static_cast<float>(number);
        } else if (arg == "--max-influences" && hasValue && ParseNumber(argv[++i], number) &&
                   number >= 0 && number <= 1024 && number == std::floor(number)) {
            job.options.maxInfluences = static_cast<int32_t>(number);
        } else if (arg == "--up" && hasValue &&
                   (argv[i + 1] == std::string("y") || argv[i + 1] == std::string("z"))) {
            job.options.up = argv[++i] == std::string("y") ? UpAxis::Y : UpAxis::Z;
        } else if (arg == "--memory-limit" && hasValue && ParseNumber(argv[++i], number) &&
                   number >= 1 && number <= 1 << 24 && number == std::floor(number)) {
            memoryMegabytes = static_cast<size_t>(number);
        } else if (arg == "--time-limit" && hasValue && ParseNumber(argv[++i], number) &&
                   number > 0 && number <= 1e6) {
            seconds = number;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::cerr << "kynema-tool import: bad option '" << arg << "'\n";
            return kExitUsage;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) return kExitUsage;
    job.source = positional[0];
    job.outdir = positional[1];
    if (job.outdir.find_first_of("\r\n\x1a") != std::string::npos) {
        std::cerr << "kynema-tool import: the output folder's name cannot go into a "
                     "configuration file\n";
        return kExitUsage;
    }
    if (job.name.empty()) job.name = std::filesystem::path(job.source).stem().string();
    try {
        CharacterWriter writer(job.outdir, job.source, force);
        std::string summary;
        const int status = Supervise(job, writer, memoryMegabytes, seconds, summary);
        if (status != kExitOk) return status;
        writer.Commit();
        std::cerr << "import: wrote " << Printable(summary) << '\n';
    } catch (const std::exception& error) {
        PrintError(error.what());
        return kExitInvalidInput;
    }
    return kExitOk;
}

}  // namespace kyntool
