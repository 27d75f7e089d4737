#include "core/OwnFiles.h"

#include "core/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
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

bool setAside(const QString& path, mode_t mode)
{
    return setAside(path, kindOf(mode) + QStringLiteral(", not a file"));
}

} // namespace

namespace OwnFiles {

bool clear(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode))
        return true;
    return setAside(path, st.st_mode);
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
        setAside(path, found);
        errno = ENOENT;
        return -1;
    }
    // A regular file never blocks; its descriptor is an ordinary one from here.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::optional<QByteArray> read(const QString& path)
{
    return read(path, -1);
}

std::optional<QByteArray> read(const QString& path, qint64 limit)
{
    const int fd = open(path, O_RDONLY);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray data;
    if (limit < 0)
        data = file.readAll();
    else if (file.size() <= limit)
        data = file.read(limit + 1); // a byte past the limit tells a file that grew meanwhile
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    if (limit >= 0 && (file.size() > limit || data.size() > limit)) {
        file.close();
        setAside(path, QStringLiteral("larger than %1 bytes, more than it ever holds").arg(limit));
        return std::nullopt;
    }
    return data;
}

} // namespace OwnFiles
