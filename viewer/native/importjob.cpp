/*
 * Runs one import on a background thread while other threads poll it. Progress and completion go
 * through atomics and the stage name through a mutex. The configuration and error are unlocked, so
 * read them only once `done` is set.
 */
#include "importjob.h"

#include <assimp/Importer.hpp>
#include <filesystem>
#include <vector>

#include "offline/import/import.h"

namespace kynview {

namespace {

// Read, then the importer's reports: skeleton, mesh, level of detail, animations,
// materials, then the files written.
constexpr int kStages = 7;

}  // namespace

// The thread is the last member, so it starts after the others are initialised. It keeps its own
// copy of the folder name.
ImportJob::ImportJob(const std::string& from, const std::string& folder)
    : source(from), thread([this, folder] { Run(folder); }) {}

ImportJob::~ImportJob() {
    thread.join();
}

float ImportJob::GetProgress() const {
    return done.load() ? 1.0f : static_cast<float>(stagesPassed.load()) / kStages;
}

std::string ImportJob::GetStage() const {
    std::lock_guard<std::mutex> lock(mutex);
    return stage;
}

void ImportJob::Run(const std::string& folder) {
    auto report = [this](const std::string& line) {
        if (line.rfind("warning", 0) == 0) return;
        ++stagesPassed;
        std::lock_guard<std::mutex> lock(mutex);
        // "mesh: 1200 vertices" would leave "mesh"; a line without a colon is kept whole.
        stage = line.substr(0, line.find(':'));
    };
    try {
        namespace fs = std::filesystem;
        std::string name = fs::path(source).stem().string();
        if (name.empty()) name = "character";
        Assimp::Importer reader;
        std::vector<std::string> warnings;
        // The reader owns the scene, so it must outlive the conversion.
        const aiScene* scene = ReadScene(reader, source, warnings);
        ++stagesPassed;
        const ImportedCharacter character = ImportScene(*scene, source, name, {}, report);
        fs::create_directories(fs::path(folder).parent_path());
        WriteCharacter(character, folder, true);
        configuration = (fs::path(folder) / (name + ".cfg")).string();
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    done.store(true);
}

}  // namespace kynview
