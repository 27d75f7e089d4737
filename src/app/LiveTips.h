#pragma once

#include "core/Workspace.h"
#include "session/Suggestion.h"

#include <QDateTime>
#include <QObject>
#include <optional>

// The pace of the live tips during one recording: when the coach is asked next,
// how much of the screen's text it has seen, the project it is asked through,
// and whether tips are off until the next recording. The flow that asks the
// coach lives in Pins.cpp; this holds its state and every change of it.
// Main thread.
class LiveTips : public QObject {
    Q_OBJECT

public:
    // A recording starts: the first tip is asked for a minute in, through a
    // project chosen afresh.
    void begin(const QDateTime& now);
    // The recording stopped: nothing falls due until the next begin, and an
    // answer still on its way is dropped.
    void end();

    // A request may go out at `now`: tips are on, none is on its way, and its time has come.
    bool due(const QDateTime& now) const;
    // The screen showed no new text: look again in a minute.
    void nothingNew(const QDateTime& now);
    // A request goes out; the answer is this recording's while `current(asking())` holds.
    quint64 asking();
    bool current(quint64 generation) const { return generation == generation_; }

    // The project the coach is asked through, chosen once per recording.
    const std::optional<Workspace>& workspace() const { return ws_; }
    const std::optional<Suggestion>& suggestion() const { return suggestion_; }
    void chose(const Suggestion& suggestion);
    void fallBackTo(const std::optional<Workspace>& ws);
    // The account is gone: no project may be asked with its key.
    void forgetWorkspace();

    // No project can be asked, or the platform does not know live tips: off
    // until the next recording.
    void turnOff();
    // The request failed: try again in two minutes.
    void failed(const QDateTime& now);
    // The coach answered, having seen the text up to `ocrCount`; it asks to be
    // asked again after `nextAfter` seconds (at least 30), else in a minute.
    void answered(const QDateTime& now, int ocrCount, std::optional<double> nextAfter);

    QDateTime nextAt() const { return nextAt_; }
    int sentOcr() const { return sentOcr_; }
    bool busy() const { return busy_; }
    bool off() const { return off_; }

signals:
    void changed();

private:
    QDateTime nextAt_;
    int sentOcr_ = 0;
    std::optional<Workspace> ws_;
    std::optional<Suggestion> suggestion_;
    bool busy_ = false;
    bool off_ = false;
    // Bumped at every start and stop, so that a request of an earlier recording writes nothing.
    quint64 generation_ = 0;
};
