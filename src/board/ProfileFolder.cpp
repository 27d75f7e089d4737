/*
 * Handles the removal of the board profile's folder after a sign-out. `markSignedOut` leaves a
 * "signed-out" file inside the folder. `clearIfMarked` later renames a marked folder aside and
 * deletes every set-aside folder on a worker. Because the mark lives inside the folder, the rename
 * also removes it, and `marked` turns false.
 */
#include "board/ProfileFolder.h"

#include "board/CookieFile.h"
#include "core/Log.h"
#include "core/OwnFiles.h"
#include "core/Worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ProfileFolder {

namespace {

QString markIn(const QString& folder)
{
    return QDir(folder).filePath(QStringLiteral("signed-out"));
}

// A symlink to a folder does not count, so neither the mark nor the rename follows a link
// elsewhere.
bool isFolder(const QString& path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

} // namespace

void markSignedOut(const QString& chosen)
{
    const QString folder = CookieFile::profileFolder(chosen);
    // No profile folder means nothing to remove, so no mark is left.
    if (!isFolder(folder))
        return;
    const int fd = OwnFiles::open(markIn(folder), O_WRONLY | O_CREAT);
    if (fd >= 0)
        ::close(fd);
    else
        slog(QStringLiteral("board: could not mark the profile for removal: ") + QString::fromLocal8Bit(std::strerror(errno)));
}

bool marked(const QString& chosen)
{
    const QString folder = CookieFile::profileFolder(chosen);
    return isFolder(folder) && QFileInfo::exists(markIn(folder));
}

void clearIfMarked(Worker& worker, const QString& chosen)
{
    // The cleaned path has no trailing slash, so "/s/board/" gives "/s/board" and a set-aside name
    // of "/s/board.gone-<uuid>" beside it.
    const QString folder = QDir::cleanPath(CookieFile::profileFolder(chosen));
    const QString aside = folder + QStringLiteral(".gone-");
    if (marked(chosen)) {
        // A fresh UUID keeps each set-aside name unique, so a folder left from an earlier run
        // never blocks the rename.
        const QString to = aside + QUuid::createUuid().toString(QUuid::Id128);
        if (std::rename(QFile::encodeName(folder).constData(), QFile::encodeName(to).constData()) == 0)
            slog(QStringLiteral("board: the signed-out account's web data removed"));
        else
            slog(QStringLiteral("board: could not remove the signed-out account's web data: ")
                 + QString::fromLocal8Bit(std::strerror(errno)));
    }
    // Leftovers are swept whether or not this call renamed anything, which also finishes deletions
    // an earlier run did not complete.
    const QFileInfo info(folder);
    const QStringList left = info.dir().entryList({info.fileName() + QStringLiteral(".gone-*")},
                                                  QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    if (left.isEmpty())
        return;
    QStringList paths;
    for (const QString& name : left)
        paths << info.dir().filePath(name);
    // The rename is the quick step, done at once; the recursive delete runs off this thread, and
    // any exception it throws is discarded.
    worker.run(
        Worker::Lane::local,
        [paths] {
            for (const QString& path : paths)
                QDir(path).removeRecursively();
        },
        [](std::exception_ptr) {});
}

} // namespace ProfileFolder
