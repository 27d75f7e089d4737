#pragma once

#include "app/AppPorts.h"

#include <functional>
#include <optional>
#include <utility>

// A timer of the Scheduler port that belongs to one owner: set again, it
// replaces its earlier wait, and it is cancelled when the owner goes, so that
// no owner keeps a list of timers to cancel. Main thread.
class ScheduledTimer {
public:
    explicit ScheduledTimer(Ports::Scheduler& scheduler)
        : scheduler_(scheduler)
    {
    }
    ~ScheduledTimer() { cancel(); }
    ScheduledTimer(const ScheduledTimer&) = delete;
    ScheduledTimer& operator=(const ScheduledTimer&) = delete;

    // Every `seconds` until cancelled.
    void every(double seconds, std::function<void()> fn)
    {
        cancel();
        id_ = scheduler_.every(seconds, std::move(fn));
    }
    // Once, after `seconds`; inactive again once it has run.
    void after(double seconds, std::function<void()> fn)
    {
        cancel();
        id_ = scheduler_.after(seconds, [this, fn = std::move(fn)] {
            id_.reset();
            fn();
        });
    }
    void cancel()
    {
        if (id_)
            scheduler_.cancel(*std::exchange(id_, std::nullopt));
    }
    bool active() const { return id_.has_value(); }

private:
    Ports::Scheduler& scheduler_;
    std::optional<Ports::Scheduler::Id> id_;
};
