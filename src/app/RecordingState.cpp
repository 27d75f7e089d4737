/*
 * Holds the recording's phase and its side data, and emits changed() on each phase move. The flow
 * runs check or start, then startEnded or recording, then stop, then saveEnded. Each stop bumps a
 * generation, so savingStop can tell whether an answer is for the stop still being saved, and
 * giveUpStop bumps it again so the late answer no longer matches.
 */
#include "app/RecordingState.h"

#include "session/Recorder.h"

#include <algorithm>

RecordingState::RecordingState(Ports::Scheduler& scheduler)
    : tick_(scheduler)
    , watchdog_(scheduler)
{
}

RecordingState::~RecordingState() = default;

void RecordingState::check()
{
    phase_ = Phase::checking;
    emit changed();
}

void RecordingState::start()
{
    phase_ = Phase::starting;
    emit changed();
}

void RecordingState::startEnded()
{
    phase_ = Phase::idle;
    stopWaiting_ = false;
    emit changed();
}

void RecordingState::stopWhenStarted()
{
    stopWaiting_ = true;
}

void RecordingState::recording(std::shared_ptr<Recorder> recorder, const QString& folder, bool fromCall,
                               std::function<void()> tick)
{
    phase_ = Phase::recording;
    recorder_ = std::move(recorder);
    folder_ = folder;
    fromCall_ = fromCall;
    // What came in before this moment came while the start was under way.
    shownAt_ = recorder_->elapsed();
    ticks_ = 0;
    // ticks_ restarts at 0, so the first ticked() after a start returns 1.
    tick_.every(1, std::move(tick));
    emit changed();
}

SeenRun RecordingState::seen() const
{
    // Example: shown at 2.0 s with elapsed at 7.5 s gives length 5.5; max keeps the length from
    // going below zero, and with no recorder the length is 0.
    return {shownAt_, recorder_ ? std::max(0.0, recorder_->elapsed() - shownAt_) : 0};
}

std::pair<std::shared_ptr<Recorder>, quint64> RecordingState::stop()
{
    phase_ = Phase::saving;
    stopWaiting_ = false;
    // The recorder leaves the state here, so recorder() is null from the stop on.
    std::shared_ptr<Recorder> recorder = std::exchange(recorder_, nullptr);
    fromCall_ = false;
    tick_.cancel();
    const quint64 generation = ++stopGeneration_;
    emit changed();
    return {std::move(recorder), generation};
}

void RecordingState::watchStop(double seconds, std::function<void()> check)
{
    watchdog_.after(seconds, std::move(check));
}

void RecordingState::giveUpStop()
{
    ++stopGeneration_;
    watchdog_.cancel();
}

void RecordingState::saveEnded()
{
    phase_ = Phase::idle;
    watchdog_.cancel();
    emit changed();
}

void RecordingState::quitWhenDone()
{
    quitWaiting_ = true;
}
