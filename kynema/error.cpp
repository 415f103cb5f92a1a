/*
 * Keeps a separate last-error record for each thread and prints every recorded error to one stream
 * shared by the process. Recording fills the caller's own record without a lock, then takes the
 * output mutex to print from it. The getters read only the calling thread's record, so they need
 * no lock.
 */
#include "kynema/error.h"

#include <iostream>
#include <mutex>

namespace {

struct ErrorRecord {
    uint8_t code = 0;
    std::string file;
    int32_t line = -1;
    std::string text;
    uint64_t count = 0;
};

ErrorRecord& Record() {
    thread_local ErrorRecord record;
    return record;
}

// The error output, shared by the threads; the lock also keeps each line
// whole.
struct ErrorOutput {
    std::mutex mutex;
    std::ostream* stream = &std::cout;
};

ErrorOutput& Output() {
    // Built on first use, so an error recorded during static initialisation still finds a working
    // mutex and stream.
    static ErrorOutput output;
    return output;
}

// Indexed by error code, so the order must follow the enum; an entry left out at the end would be
// a null pointer.
const char* const kMessages[KynError::MAX_ERROR_CODE] = {
    "No error found",
    "Internal error",
    "Invalid handle as argument",
    "Memory allocation failed",
    "File not found",
    "Invalid file format",
    "Parser failed to process file",
    "Building of the index failed",
    "There is no document to parse",
    "The duration of the animation is invalid",
    "Bone not found",
    "Invalid attribute value",
    "Invalid number of keyframes",
    "Invalid animation type",
    "Failed to create file",
    "Failed to write to file",
    "Incompatible file version",
    "No mesh attached to the model",
};

}  // namespace

void KynError::RecordError(uint8_t code, const std::string& file, int32_t line,
                           const std::string& text) {
    ErrorRecord& record = Record();
    // The stored code must stay a valid index into kMessages: 18 or 200 becomes 1, while 17 is
    // kept.
    record.code = code >= MAX_ERROR_CODE ? uint8_t{INTERNAL_ERROR} : code;
    record.file = file;
    record.line = line;
    record.text = text;
    ++record.count;
    ErrorOutput& output = Output();
    std::lock_guard lock(output.mutex);
    // The guillemets « » in UTF-8.
    *output.stream << record.file << " (" << record.line << ") \xC2\xAB" << GetErrorMessage()
                   << "\xC2\xBB " << record.text << '\n';
}

std::string KynError::GetErrorMessage() {
    return GetErrorMessage(Record().code);
}

std::string KynError::GetErrorMessage(int code) {
    if (code < 0 || code >= MAX_ERROR_CODE) return "Unknown error";
    return kMessages[code];
}

uint8_t KynError::GetLastErrorCode() {
    return Record().code;
}
// The reference points into the thread's live record, so the next RecordError on this thread
// changes the text behind it.
const std::string& KynError::GetLastErrorFile() {
    return Record().file;
}
int32_t KynError::GetLastErrorLine() {
    return Record().line;
}
const std::string& KynError::GetLastErrorText() {
    return Record().text;
}
uint64_t KynError::GetErrorCount() {
    return Record().count;
}

void KynError::SetOutput(std::ostream& output) {
    ErrorOutput& shared = Output();
    // Waits for a line being printed; once this returns, the previous stream is no longer written
    // to.
    std::lock_guard lock(shared.mutex);
    shared.stream = &output;
}
