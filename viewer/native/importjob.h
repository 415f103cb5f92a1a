// SPDX-License-Identifier: MIT
// A scene file turned into a character on a thread of its own, so that the window
// keeps drawing while the importer (offline/import) reads, converts and writes it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace kynview {

class ImportJob {
  public:
    // Imports `source` into `folder` (made, or replaced), the character named after
    // the source's base name. One at a time: the scene reader's log is process-wide.
    ImportJob(const std::string& source, const std::string& folder);
    // Waits for the import to finish.
    ~ImportJob();
    ImportJob(const ImportJob&) = delete;
    ImportJob& operator=(const ImportJob&) = delete;

    const std::string& GetSource() const { return source; }
    bool Done() const { return done.load(); }
    // 0 to 1: the importer's stages passed so far.
    float GetProgress() const;
    // The stage the importer reported last.
    std::string GetStage() const;
    // Once done: the configuration written, or empty with the reason in GetError.
    const std::string& GetConfiguration() const { return configuration; }
    const std::string& GetError() const { return error; }

  private:
    void Run(const std::string& folder);

    std::string source;
    std::string configuration;  // written by the thread before `done`
    std::string error;
    mutable std::mutex mutex;  // guards stage
    std::string stage = "reading";
    std::atomic<int> stagesPassed{0};
    std::atomic<bool> done{false};
    std::thread thread;
};

}  // namespace kynview
