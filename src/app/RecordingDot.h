#pragma once

#include "app/ScheduledTimer.h"

#include <functional>
#include <optional>

// The tray icon's recording dot: it blinks every half second while a recording
// runs, and the idle icon shows otherwise. It owns its blink timer. Main thread.
class RecordingDot {
public:
    // `recording` tells, at each blink, whether a recording still runs.
    RecordingDot(Ports::Scheduler& scheduler, Ports::StatusItem& item, std::function<bool()> recording);

    void show(bool recording);

private:
    Ports::StatusItem& item_;
    std::function<bool()> recording_;
    ScheduledTimer blink_;
    bool on_ = true;
};
