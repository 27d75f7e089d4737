#pragma once

#include "app/AppPorts.h"

#include <functional>
#include <optional>

// The tray icon's recording dot: it blinks every half second while a recording
// runs, and the idle icon shows otherwise. It owns its blink timer. Main thread.
class RecordingDot {
public:
    // `recording` tells, at each blink, whether a recording still runs.
    RecordingDot(Ports::Scheduler& scheduler, Ports::StatusItem& item, std::function<bool()> recording);
    ~RecordingDot();
    RecordingDot(const RecordingDot&) = delete;
    RecordingDot& operator=(const RecordingDot&) = delete;

    void show(bool recording);

private:
    Ports::Scheduler& scheduler_;
    Ports::StatusItem& item_;
    std::function<bool()> recording_;
    std::optional<Ports::Scheduler::Id> blink_;
    bool on_ = true;
};
