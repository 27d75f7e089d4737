#include "core/OwnFiles.h"

#include "core/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISLNK(mode))
        return QStringLiteral("a link");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("no regular file");
}

struct Limit {
    qint64 bytes;
    const char* holder; // "more than … holds"
};

// Each with room to spare over the largest file the app writes of the kind.
Limit limitOf(OwnFiles::Kind kind)
{
    using K = OwnFiles::Kind;
    switch (kind) {
    case K::workday:
        // 5760 lines of dates, an application's name and a title of 300
        // characters, escaped: well under 3 KB a line.
        return {16 << 20, "a work-day file"};
    case K::unsentDays:
        return {64 << 10, "the list of unsent days"};
    case K::pinQueue:
        // A thousand pins with notes of 16 KB.
        return {16 << 20, "the pin queue"};
    case K::signouts:
        // Each sign-out at most 2048 characters of base and 4096 of cookie value.
        return {1 << 20, "the file of kept sign-outs"};
    case K::voiceMean:
        return {4096, "the kept speech mean"};
    case K::sessionMeta:
        return {32 << 20, "a session's metadata"};
    case K::image:
        // A JPEG of an 8K screen at the qualities used here is a few tens of MB
        // at the very worst.
        return {64 << 20, "any screenshot or pin"};
    case K::settingsLock:
        return {4096, "a lock"};
    }
    return {0, "nothing"};
}

// Renames what is at `path` to the first free "<name>.unusable[.N]", with one log
// line saying what it is; when it cannot, says so once for the path.
bool setAside(const QString& path, const QString& what)
{
    const QByteArray from = QFile::encodeName(path);
    int err = EEXIST; // every name taken
    for (int n = 1; n <= 9; ++n) {
        const QString aside = path + QStringLiteral(".unusable") + (n > 1 ? u'.' + QString::number(n) : QString());
        const QByteArray to = QFile::encodeName(aside);
        struct stat st {};
        if (::lstat(to.constData(), &st) == 0)
            continue;
        if (::rename(from.constData(), to.constData()) == 0) {
            slog(QStringLiteral("files: ") + Log::oneLine(path) + QStringLiteral(" is ") + what
                 + QStringLiteral("; set aside as ") + Log::oneLine(QFileInfo(aside).fileName()));
            return true;
        }
        err = errno;
        if (err == ENOENT)
            return true; // gone meanwhile
        break;
    }
    const QString why = QString::fromLocal8Bit(std::strerror(err));
    // Said once per path: the log's own file would otherwise say it for every line.
    static std::mutex mutex;
    static QSet<QString> said;
    {
        const std::lock_guard lock(mutex);
        if (said.contains(path))
            return false;
        said.insert(path);
    }
    slog(QStringLiteral("files: ") + Log::oneLine(path) + QStringLiteral(" is ") + what
         + QStringLiteral(", and cannot be set aside (") + why + QStringLiteral("); it is not used"));
    return false;
}

QString notAFile(mode_t mode)
{
    return kindOf(mode) + QStringLiteral(", not a file");
}

QString tooBig(qint64 size, OwnFiles::Kind kind)
{
    return QString::number(size) + QStringLiteral(" bytes, more than ") + QLatin1String(limitOf(kind).holder)
        + QStringLiteral(" holds");
}

} // namespace

namespace OwnFiles {

qint64 limit(Kind kind)
{
    return limitOf(kind).bytes;
}

bool clear(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode))
        return true;
    return setAside(path, notAFile(st.st_mode));
}

bool clear(const QString& path, Kind kind)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return true;
    if (!S_ISREG(st.st_mode))
        return setAside(path, notAFile(st.st_mode));
    return st.st_size <= limit(kind) || setAside(path, tooBig(st.st_size, kind));
}

int open(const QString& path, int flags, mode_t mode)
{
    if (!clear(path)) {
        errno = EINVAL;
        return -1;
    }
    // No link followed and nothing waited on; a FIFO or device put in place
    // since the look above is caught by the descriptor's own type.
    const int fd =
        ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENXIO || errno == EISDIR) {
            clear(path);
            errno = ENOENT;
        }
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const mode_t found = st.st_mode;
        ::close(fd);
        setAside(path, notAFile(found));
        errno = ENOENT;
        return -1;
    }
    // A regular file never blocks; its descriptor is an ordinary one from here.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int openRead(const QString& path, Kind kind, qint64* size)
{
    const int fd = open(path, O_RDONLY);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int failed = errno;
        ::close(fd);
        errno = failed;
        return -1;
    }
    if (st.st_size > limit(kind)) {
        ::close(fd);
        setAside(path, tooBig(st.st_size, kind));
        errno = ENOENT;
        return -1;
    }
    if (size)
        *size = st.st_size;
    return fd;
}

std::optional<QByteArray> read(const QString& path, Kind kind, QString* refused)
{
    // What the file is, when it is no usable file: looked at before it is set aside.
    struct stat st {};
    const bool there = ::lstat(QFile::encodeName(path).constData(), &st) == 0;
    qint64 size = 0;
    const int fd = openRead(path, kind, &size);
    if (fd < 0) {
        if (refused && there && (!S_ISREG(st.st_mode) || st.st_size > limit(kind)))
            *refused = S_ISREG(st.st_mode) ? tooBig(st.st_size, kind) : notAFile(st.st_mode);
        return std::nullopt;
    }
    // The size may change while it is read: never more than the limit.
    const qint64 most = limit(kind);
    QByteArray data(qsizetype(std::min(size, most) + 1), Qt::Uninitialized);
    qsizetype filled = 0;
    for (;;) {
        if (filled == data.size()) {
            if (filled > most)
                break;
            data.resize(std::min<qsizetype>(data.size() * 2, qsizetype(most) + 1));
        }
        const ssize_t n = ::read(fd, data.data() + filled, size_t(data.size() - filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        filled += n;
    }
    ::close(fd);
    if (filled > most) {
        setAside(path, tooBig(filled, kind));
        if (refused)
            *refused = tooBig(filled, kind);
        return std::nullopt;
    }
    data.truncate(filled);
    return data;
}

} // namespace OwnFiles
