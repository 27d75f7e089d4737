#include "session/PendingScan.h"

#include "session/SessionLock.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <sys/stat.h>

bool PendingScan::Stamp::operator==(const Stamp& o) const
{
    return dev == o.dev && folder == o.folder && file == o.file && size == o.size
        && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec
        && changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
}

std::optional<PendingScan::Stamp> PendingScan::stampOf(const QString& dir)
{
    struct stat folder {}, file {};
    // The file is looked at through the folder's name, so the folder's own
    // inode is part of the stamp: a link put in its place is another folder.
    if (::lstat(QFile::encodeName(dir).constData(), &folder) != 0 || !S_ISDIR(folder.st_mode)
        || ::lstat(QFile::encodeName(dir + QStringLiteral("/meta.json")).constData(), &file) != 0)
        return std::nullopt;
    return Stamp{folder.st_dev, folder.st_ino, file.st_ino, file.st_size, file.st_mtim, file.st_ctim};
}

std::vector<std::shared_ptr<Session>> PendingScan::read(const QString& root)
{
    QStringList names = QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                             QDir::NoSort);
    // Plain string order: stamps oldest first, "-10" before "-2".
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
    std::map<QString, Seen> seen;
    std::vector<std::shared_ptr<Session>> out;
    for (const QString& name : names) {
        const QString dir = root + u'/' + name;
        // Stamped before it is read: a change meanwhile is read again next time.
        const std::optional<Stamp> stamp = stampOf(dir);
        if (!stamp)
            continue;
        Seen& now = seen[dir];
        if (const auto before = seen_.find(dir); before != seen_.end() && before->second.stamp == *stamp) {
            now = std::move(before->second);
        } else {
            now.stamp = *stamp;
            if (auto session = Session::load(dir, nullptr, keep_); session && session->meta().ended)
                now.finished = std::move(session->meta());
        }
        if (now.finished && !SessionLock::isLocked(dir))
            out.push_back(std::make_shared<Session>(dir, *now.finished));
    }
    seen_ = std::move(seen);
    return out;
}
