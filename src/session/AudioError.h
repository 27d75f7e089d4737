#pragma once

#include "platform/Error.h"

#include <QString>

// Failures of the audio side. The description is the carried message.
class AudioError : public Error {
public:
    enum class Kind { format, convert, exportFailed };

    static AudioError format(const QString& message) { return {Kind::format, message}; }
    static AudioError convert(const QString& message) { return {Kind::convert, message}; }
    // systemError: the errno of the write that failed (ENOSPC: the disk is full).
    static AudioError exportFailed(const QString& message, int systemError = 0)
    {
        return {Kind::exportFailed, message, systemError};
    }

    Kind kind() const { return kind_; }

private:
    AudioError(Kind kind, const QString& message, int systemError = 0)
        : Error(message, systemError)
        , kind_(kind)
    {
    }
    Kind kind_;
};
