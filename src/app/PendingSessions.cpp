#include "app/PendingSessions.h"

#include "core/Paths.h"
#include "session/Session.h"

#include <QFileSystemWatcher>

PendingSessions::PendingSessions() = default;
PendingSessions::~PendingSessions() = default;

const std::vector<std::shared_ptr<Session>>& PendingSessions::list(const QStringList& state)
{
    if (!watch_) {
        // Folders appear and go in the recordings folder; a session's own
        // folder changes when its metadata is saved (written by rename).
        watch_ = std::make_unique<QFileSystemWatcher>();
        QObject::connect(watch_.get(), &QFileSystemWatcher::directoryChanged, this, [this] {
            forget();
            emit changed();
        });
    }
    if (!pending_ || state != state_) {
        pending_ = Session::pending();
        state_ = state;
        QStringList watched = {Paths::recordings()};
        for (const auto& session : *pending_)
            watched << session->dir();
        if (const QStringList old = watch_->directories(); !old.isEmpty())
            watch_->removePaths(old);
        watch_->addPaths(watched);
    }
    return *pending_;
}

void PendingSessions::forget()
{
    pending_.reset();
}
