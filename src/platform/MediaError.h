#pragma once

#include "platform/Error.h"

#include <string>

// A failure of the media backend (open, decode, encode, write), described so
// that the file is named where there is one.
struct MediaError : Error {
    using Error::Error;
    // "<action> <path>: <cause>", the cause kept apart.
    MediaError(const std::string& action, const std::string& path, const std::string& cause, int systemError = 0)
        : Error(action + " " + path + ": " + cause, systemError)
        , cause_(QString::fromStdString(cause))
    {
    }
    // What went wrong, without the file ("No space left on device"); the whole
    // description when no file was named.
    QString cause() const { return cause_.isEmpty() ? description() : cause_; }

private:
    QString cause_;
};

// The file opened but holds no audio stream.
struct NoAudioStream : MediaError {
    using MediaError::MediaError;
};
