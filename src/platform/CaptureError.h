#pragma once

#include "platform/Error.h"

// A screen or sound capture that cannot start or cannot go on, described in
// plain English for a log line ("cannot open the X display \":3\""). What went
// wrong is its kind; the text only describes it.
struct CaptureError : Error {
    enum class Kind {
        device,            // a device or server failed, or the capture was misused
        noDisplay,         // no display to capture, or it went away
        permissionRefused, // the system or the user refused access
    };
    explicit CaptureError(const QString& description, Kind kind = Kind::device)
        : Error(description)
        , kind_(kind)
    {
    }
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};
