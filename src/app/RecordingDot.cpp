/*
 * Turns recording on and off into the tray dot: show(true) starts one half-second blink that flips
 * on_ and redraws the icon, and show(false) cancels the blink and sets the idle icon.
 */
#include "app/RecordingDot.h"

RecordingDot::RecordingDot(Ports::Scheduler& scheduler, Ports::StatusItem& item, std::function<bool()> recording)
    : item_(item)
    , recording_(std::move(recording))
    , blink_(scheduler)
{
}

void RecordingDot::show(bool recording)
{
    if (recording) {
        // A repeated show(true) keeps the running blink and its phase.
        if (!blink_.active()) {
            on_ = true;
            blink_.every(0.5, [this] {
                if (!recording_())
                    return;
                on_ = !on_;
                item_.setIcon(true, on_);
            });
        }
        item_.setIcon(true, on_);
    } else {
        blink_.cancel();
        item_.setIcon(false, true);
    }
}
