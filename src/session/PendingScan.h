#pragma once

#include "session/Session.h"

#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// The finished sessions in a recordings folder (those with `ended`), oldest
// folder name first; a folder a recorder holds (SessionLock) is live and left
// out. It remembers what it read: a folder whose "meta.json" is still the file
// the last read parsed (the same folder and file, size and change times) is
// not parsed again, so reading the folder again after one session changed
// costs a look at each folder, not a parse of each. One thread at a time.
class PendingScan {
public:
    // What each listed session keeps of its metadata.
    explicit PendingScan(Session::Keep keep = Session::Keep::all)
        : keep_(keep)
    {
    }

    std::vector<std::shared_ptr<Session>> read(const QString& root);

private:
    // The folder and its "meta.json" as a read found them.
    struct Stamp {
        dev_t dev = 0;
        ino_t folder = 0, file = 0;
        off_t size = 0;
        struct timespec modified {}, changed {};
        bool operator==(const Stamp& o) const;
    };
    struct Seen {
        Stamp stamp;
        // Nothing when it is no finished session.
        std::optional<SessionMeta> finished;
    };
    static std::optional<Stamp> stampOf(const QString& dir);

    Session::Keep keep_;
    std::map<QString, Seen> seen_;
};
