// SPDX-License-Identifier: MIT
// The library's last-error record: one per thread, so that a thread reads
// back the failure of its own last call whatever other threads do.
//
// RecordError overwrites every field of the calling thread's record and
// writes one line to the error output (standard output unless SetOutput
// routed it elsewhere):
//
//     <file> " (" <line> ") " «<message>» " " <text>
//
// with the guillemets in UTF-8. Nothing clears the record: after a success it
// still holds the last failure. A new thread's record holds code 0, line -1
// and empty texts. The output is one for the process: lines of several
// threads go to it whole, one at a time.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

class KynError {
  public:
    KynError() = delete;

    // Error codes recorded by this library (the table has 18 codes, 0..17).
    enum : uint8_t {
        OK = 0,
        INTERNAL_ERROR = 1,
        INVALID_HANDLE = 2,
        MEMORY_ALLOCATION_FAILED = 3,
        FILE_NOT_FOUND = 4,
        INVALID_FILE_FORMAT = 5,
        FILE_PARSER_FAILED = 6,
        INDEX_BUILD_FAILED = 7,
        NO_PARSER_DOCUMENT = 8,
        INVALID_ANIMATION_DURATION = 9,
        BONE_NOT_FOUND = 10,
        INVALID_ATTRIBUTE_VALUE = 11,
        INVALID_KEYFRAME_COUNT = 12,
        INVALID_ANIMATION_TYPE = 13,
        FILE_CREATION_FAILED = 14,
        FILE_WRITING_FAILED = 15,
        INCOMPATIBLE_FILE_VERSION = 16,
        NO_MESH_IN_MODEL = 17,
        MAX_ERROR_CODE = 18
    };

    // Stores the error (a code of 18 or more becomes 1, "Internal error") and
    // prints its line. The caller goes on and returns its own failure result.
    static void RecordError(uint8_t code, const std::string& file, int32_t line,
                            const std::string& text);

    // The message of the stored code.
    static std::string GetErrorMessage();
    // The message of any code; codes outside 0..17 give "Unknown error".
    static std::string GetErrorMessage(int code);

    static uint8_t GetLastErrorCode();
    static const std::string& GetLastErrorFile();
    static int32_t GetLastErrorLine();
    static const std::string& GetLastErrorText();
    // How many errors the calling thread has recorded since it started; a
    // caller compares two readings to learn whether the calls in between
    // recorded one.
    static uint64_t GetErrorCount();

    // Where the error lines of every thread go; std::cout until changed. The
    // stream must outlive every later RecordError call, and only the library
    // writes to it while any thread may record an error.
    static void SetOutput(std::ostream& output);
};
