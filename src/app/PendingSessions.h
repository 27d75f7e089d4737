#pragma once

#include <QObject>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

class QFileSystemWatcher;
class Session;

// Finished recordings still on disk, as the menu shows them. The list is read
// from disk once and kept until the recordings folder or one of their folders
// changes (it then says `changed`), until `forget`, or until the filing state
// it was read under differs. Main thread.
class PendingSessions : public QObject {
    Q_OBJECT

public:
    PendingSessions();
    ~PendingSessions() override;

    // The list; `state` names what the filing flows were doing (routing,
    // asking, uploading), and a different one reads the disk again.
    const std::vector<std::shared_ptr<Session>>& list(const QStringList& state);
    // The next read goes to disk.
    void forget();

signals:
    void changed();

private:
    std::optional<std::vector<std::shared_ptr<Session>>> pending_;
    QStringList state_;
    std::unique_ptr<QFileSystemWatcher> watch_;
};
