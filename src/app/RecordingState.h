#pragma once

#include "app/ScheduledTimer.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class Recorder;

// What a person saw of a recording they stopped themselves: the session time
// at which it showed as running, and how long it ran from then until they
// asked it to stop.
struct SeenRun {
    double from = 0;
    double length = 0;
};

// The recording's state, in one place: idle; checking the screen and the
// microphone before a start; starting the capture; recording; saving after the
// stop. Beside it: whether the running recording began at a call, whether a
// quit or a stop waits for the start to end, when the recording showed as
// running, the recording's one-second tick and the stop's watchdog. The flows
// that move it live in Recording.cpp and Quit.cpp. Main thread.
class RecordingState : public QObject {
    Q_OBJECT

public:
    enum class Phase { idle, checking, starting, recording, saving };

    explicit RecordingState(Ports::Scheduler& scheduler);
    ~RecordingState() override;

    Phase phase() const { return phase_; }
    bool idle() const { return phase_ == Phase::idle; }
    // The checks or the capture's start: no recorder yet, and no second start.
    bool startingUp() const { return phase_ == Phase::checking || phase_ == Phase::starting; }
    bool saving() const { return phase_ == Phase::saving; }
    // The running recorder while recording, else null.
    const std::shared_ptr<Recorder>& recorder() const { return recorder_; }
    bool fromCall() const { return fromCall_; }
    // The folder of the running recording, or of the last one.
    const QString& folder() const { return folder_; }
    bool quitWaiting() const { return quitWaiting_; }
    // A stop came while the recording was still starting: it stops once started.
    bool stopWaiting() const { return stopWaiting_; }
    // While recording: what the person saw of it up to now.
    SeenRun seen() const;

    // idle → checking: the screen and the microphone are asked, off the main thread.
    void check();
    // idle → starting: the capture starts.
    void start();
    // checking or starting → idle: the checks answered, or the start failed.
    void startEnded();
    // starting → recording; `tick` runs every second until the stop.
    void recording(std::shared_ptr<Recorder> recorder, const QString& folder, bool fromCall, std::function<void()> tick);
    // checking or starting: a stop waits for the start to end.
    void stopWhenStarted();
    // The ticks since the start, this one included.
    int ticked() { return ++ticks_; }
    // recording → saving: the recorder, to be stopped, and the stop's generation.
    std::pair<std::shared_ptr<Recorder>, quint64> stop();
    // Whether the stop of `generation` is the one still being saved.
    bool savingStop(quint64 generation) const { return saving() && generation == stopGeneration_; }
    // The watchdog of the stop: `check` runs after `seconds` unless the save ends first.
    void watchStop(double seconds, std::function<void()> check);
    // The stop made no progress: its late answer is dropped.
    void giveUpStop();
    // saving → idle.
    void saveEnded();
    // A quit waits for the recording to end.
    void quitWhenDone();

signals:
    void changed();

private:
    Phase phase_ = Phase::idle;
    std::shared_ptr<Recorder> recorder_;
    bool fromCall_ = false;
    bool quitWaiting_ = false;
    bool stopWaiting_ = false;
    double shownAt_ = 0;
    QString folder_;
    int ticks_ = 0;
    quint64 stopGeneration_ = 0;
    ScheduledTimer tick_;
    ScheduledTimer watchdog_;
};
