/*
 * Runs a program to its end and returns its output and exit code, and decodes a PNG file into
 * plain RGB bytes. RunDemo joins the child's stdout to a pipe, drains the pipe until it closes,
 * and only then collects the exit status. ReadPNG uses libpng's simplified API in two steps,
 * header first and pixels second, and sizes the buffer in between.
 */
#include "demo_run.h"

#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace demotest {

DemoRun RunDemo(const std::string& program, const std::filesystem::path& folder,
                const std::vector<std::string>& arguments) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<std::string> all = {program, "--offscreen"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of `all`, so `all` must not change until the child is
    // started.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its own write end, or the read loop below would never see end of
    // file.
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        throw std::runtime_error("cannot start " + program);
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(pipeEnds[0]);
    int status = 0;
    // Waiting comes after draining: a child blocked on a full pipe would never exit.
    waitpid(pid, &status, 0);
    DemoRun run;
    // A child ended by SIGABRT (6) gives 134.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::istringstream input(text);
    for (std::string line; std::getline(input, line);) run.lines.push_back(line);
    return run;
}

Picture ReadPNG(const std::filesystem::path& file) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str()))
        throw std::runtime_error("not a PNG: " + file.string());
    // Has to be set before PNG_IMAGE_SIZE, which counts bytes by it: 3 x 2 pixels take 18.
    image.format = PNG_FORMAT_RGB;
    Picture picture;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    // Row stride 0 means tightly packed rows, as Picture::At expects.
    if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr))
        throw std::runtime_error("cannot read " + file.string());
    return picture;
}

}  // namespace demotest
