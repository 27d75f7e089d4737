#include "app/RecordingDot.h"

RecordingDot::RecordingDot(Ports::Scheduler& scheduler, Ports::StatusItem& item, std::function<bool()> recording)
    : scheduler_(scheduler)
    , item_(item)
    , recording_(std::move(recording))
{
}

RecordingDot::~RecordingDot()
{
    if (blink_)
        scheduler_.cancel(*blink_);
}

void RecordingDot::show(bool recording)
{
    if (recording) {
        if (!blink_) {
            on_ = true;
            blink_ = scheduler_.every(0.5, [this] {
                if (!recording_())
                    return;
                on_ = !on_;
                item_.setIcon(true, on_);
            });
        }
        item_.setIcon(true, on_);
    } else {
        if (blink_) {
            scheduler_.cancel(*blink_);
            blink_.reset();
        }
        item_.setIcon(false, true);
    }
}
