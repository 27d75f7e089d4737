#include "app/RecordingState.h"

#include "session/Recorder.h"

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
    emit changed();
}

void RecordingState::recording(std::shared_ptr<Recorder> recorder, const QString& folder, bool fromCall,
                               std::function<void()> tick)
{
    phase_ = Phase::recording;
    recorder_ = std::move(recorder);
    folder_ = folder;
    fromCall_ = fromCall;
    ticks_ = 0;
    tick_.every(1, std::move(tick));
    emit changed();
}

std::pair<std::shared_ptr<Recorder>, quint64> RecordingState::stop()
{
    phase_ = Phase::saving;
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
