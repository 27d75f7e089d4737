#pragma once

#include "core/Worker.h"

#include <QObject>
#include <functional>
#include <memory>
#include <vector>

class PendingScan;
class QFileSystemWatcher;
class Session;

// What waits on disk, as the menu shows it: finished recordings still there and
// the count of queued pins. The worker reads the disk whenever the recordings
// folder or one of its sessions changes, or a flow says it wrote something;
// the menu reads only what the last read left in memory. The first read parses
// every session's metadata (seconds for a few hundred long ones); later ones
// parse only the sessions whose metadata changed. A read changes nothing on
// disk, so it never sets the watcher off itself. Main thread.
class PendingSessions : public QObject {
    Q_OBJECT

public:
    explicit PendingSessions(Worker& worker);
    ~PendingSessions() override;

    // As the last read found them; empty until the first read answered. Each
    // holds its metadata without what was recorded (shots, pins, levels,
    // screen texts, apps): a flow that files or sends one loads it again.
    const std::vector<std::shared_ptr<Session>>& list() const { return sessions_; }
    int pins() const { return pins_; }
    // Reads the disk again. Reads asked while one runs become one read after it.
    void refresh();
    // Runs `then` once a read asked after this call has answered.
    void afterRead(std::function<void()> then);

signals:
    // A read answered.
    void changed();

private:
    struct Found {
        QString root; // the recordings folder read
        std::vector<std::shared_ptr<Session>> sessions;
        int pins = 0;
    };
    void read();
    void found(Found found);

    Worker& worker_;
    // Used by one read at a time, on the worker; shared with the read under way.
    std::shared_ptr<PendingScan> scan_;
    std::vector<std::shared_ptr<Session>> sessions_;
    int pins_ = 0;
    bool reading_ = false;
    // Asked while a read ran: one more read follows it.
    bool again_ = false;
    // Waiting for the read under way, and for the one after it.
    std::vector<std::function<void()>> thisRead_, nextRead_;
    std::unique_ptr<QFileSystemWatcher> watch_;
};
