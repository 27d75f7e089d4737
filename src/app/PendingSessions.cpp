#include "app/PendingSessions.h"

#include "core/Paths.h"
#include "session/PendingScan.h"
#include "session/PinQueue.h"
#include "session/Session.h"

#include <QFileSystemWatcher>

PendingSessions::PendingSessions(Worker& worker)
    : worker_(worker)
    , scan_(std::make_shared<PendingScan>(Session::Keep::listed))
{
}

PendingSessions::~PendingSessions() = default;

void PendingSessions::refresh()
{
    if (reading_) {
        again_ = true;
        return;
    }
    read();
}

void PendingSessions::afterRead(std::function<void()> then)
{
    (reading_ ? nextRead_ : thisRead_).push_back(std::move(then));
    refresh();
}

void PendingSessions::read()
{
    reading_ = true;
    again_ = false;
    worker_.ask(
        Worker::Lane::local, this,
        [scan = scan_] {
            const QString root = Paths::recordings();
            return Found{root, scan->read(root), PinQueue::count()};
        },
        [this](Result<Found> answer) {
            if (answer)
                found(std::move(answer.value()));
            reading_ = false;
            auto waiting = std::exchange(thisRead_, std::exchange(nextRead_, {}));
            if (again_ || !thisRead_.empty())
                read();
            emit changed();
            for (auto& then : waiting)
                then();
        });
}

void PendingSessions::found(Found found)
{
    sessions_ = std::move(found.sessions);
    pins_ = found.pins;
    if (!watch_) {
        // Folders appear and go in the recordings folder; a session's own
        // folder changes when its metadata is saved (written by rename).
        watch_ = std::make_unique<QFileSystemWatcher>();
        QObject::connect(watch_.get(), &QFileSystemWatcher::directoryChanged, this, &PendingSessions::refresh);
    }
    QStringList watched = {found.root};
    for (const auto& session : sessions_)
        watched << session->dir();
    if (const QStringList old = watch_->directories(); old != watched) {
        if (!old.isEmpty())
            watch_->removePaths(old);
        watch_->addPaths(watched);
    }
}
