// SPDX-License-Identifier: MIT
// Runs a command-line tool as a child process for the end-to-end tests.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kyntooltest {

struct ToolResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

inline std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs `program args...` with `input` on stdin; the three streams pass through
// files in `folder`. The working directory stays the test's own.
inline ToolResult RunTool(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& folder, const std::string& input = "") {
    const std::filesystem::path in = folder / "stdin.txt", out = folder / "stdout.txt",
                                err = folder / "stderr.txt";
    std::ofstream(in, std::ios::binary) << input;
    std::string command = Quote(program);
    for (const std::string& arg : args) command.append(" ").append(Quote(arg));
    command.append(" < ").append(Quote(in.string()));
    command.append(" > ").append(Quote(out.string()));
    command.append(" 2> ").append(Quote(err.string()));
    const int raw = std::system(command.c_str());
    ToolResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = ReadText(out);
    result.err = ReadText(err);
    return result;
}

// A fresh, empty folder under the system's temporary folder, removed with
// the object.
class TempFolder {
  public:
    explicit TempFolder(const std::string& stem) {
        path_ = std::filesystem::temp_directory_path() /
                (stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    static int& counter() {
        static int value = 0;
        return value;
    }
    std::filesystem::path path_;
};

}  // namespace kyntooltest
