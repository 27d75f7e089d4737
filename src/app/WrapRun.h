#pragma once

#include "app/ScheduledTimer.h"
#include "ui/WrapModel.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

// The end-of-day run on screen: its window's model, and the pending wait of its
// poll. Each run has a generation; a new run or the window's closing ends the
// one before, and anything it still had on its way finds `current` false. The
// flow (upload, start, poll) lives in Workday.cpp. Main thread.
class WrapRun : public QObject {
    Q_OBJECT

public:
    explicit WrapRun(Ports::Scheduler& scheduler);

    // A new run, uploading the day first; the run before it stops.
    quint64 start(const std::optional<Url>& board);
    // Its window closed: nothing is left to show the answers.
    void close(quint64 generation);
    bool current(quint64 generation) const { return generation == generation_ && model_; }
    // The window's model while a run is on screen.
    const std::shared_ptr<WrapModel>& model() const { return model_; }
    // Runs `poll` after `seconds`, unless the run ends first.
    void pollAfter(quint64 generation, double seconds, std::function<void()> poll);
    // The run ended in an error, shown in its window.
    void fail(quint64 generation, const QString& message);

signals:
    void changed();

private:
    std::shared_ptr<WrapModel> model_;
    ScheduledTimer poll_;
    quint64 generation_ = 0;
};
