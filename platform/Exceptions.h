// SPDX-License-Identifier: MIT
// The platform layer's exception classes.
//
// Every error the platform raises derives from EPlatformError (itself a
// std::runtime_error), so callers can catch the family or one member.
#pragma once

#include <stdexcept>
#include <string>

class EPlatformError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A picture's data is not what its class can read (bad header, bad size...).
class EInvalidGraphic : public EPlatformError {
  public:
    using EPlatformError::EPlatformError;
};

// A stream could not deliver the bytes asked for, or a form could not be read.
class EReadError : public EPlatformError {
  public:
    using EPlatformError::EPlatformError;
};

// A stream could not take the bytes given.
class EWriteError : public EPlatformError {
  public:
    using EPlatformError::EPlatformError;
};

// A file could not be opened or created.
class EFOpenError : public EPlatformError {
  public:
    using EPlatformError::EPlatformError;
};

// A call into the operating system or the window system failed. Code is the
// system's error number (errno or a window-system code, 0 when it has none);
// what() holds the system's text for it.
class EOSError : public EPlatformError {
  public:
    EOSError(int code, const std::string& text)
        : EPlatformError("System Error. Code: " + std::to_string(code) + ".\n" + text),
          ErrorCode(code) {}
    int ErrorCode;
};

// TPersistent::Assign was given a source it cannot copy from.
class EConvertError : public EPlatformError {
  public:
    using EPlatformError::EPlatformError;
};

// An allocation failed.
class EOutOfMemory : public EPlatformError {
  public:
    EOutOfMemory() : EPlatformError("Out of memory") {}
};

// A form text could not be read. The message starts with "file:line: ", the
// place of the fault; File and Line hold it separately.
class EFormError : public EReadError {
  public:
    EFormError(const std::string& file, int line, const std::string& text)
        : EReadError(file + ":" + std::to_string(line) + ": " + text), File(file), Line(line) {}
    std::string File;
    int Line;
};
