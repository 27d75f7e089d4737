#include "app/SingleInstance.h"

#include "core/CommandLine.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "platform/SystemLog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A folder only this user can reach: a real folder (not a link to one), ours,
// closed to everyone else. Names inside it are ours; anywhere else another
// account could have made them first.
bool privateFolder(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
        && (st.st_mode & 077) == 0;
}

// Makes the folder (mode 0700) when it is missing; whether it is private now.
bool ownFolder(const QString& path)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return privateFolder(path);
}

QString runtimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && privateFolder(runtime))
        return runtime;
    const QString user = QString::number(::getuid());
    const QString shared = QDir::tempPath() + QStringLiteral("/zelvan-") + user;
    if (ownFolder(shared))
        return shared;
    // That name is taken by someone else (or by a link): our cache folder instead.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty() && QDir().mkpath(cache)) {
        const QString own = cache + QStringLiteral("/zelvan-run-") + user;
        if (ownFolder(own))
            return own;
    }
    return {};
}

// Empty when there is no private folder to hold the lock and the socket.
QString runtimeBase()
{
    const QString dir = runtimeFolder();
    if (dir.isEmpty())
        return {};
    // One instance per support folder (tests and suites run their own).
    const QByteArray key = QCryptographicHash::hash(QDir(Paths::locateSupport()).absolutePath().toUtf8(),
                                                    QCryptographicHash::Sha256)
                               .toHex()
                               .left(16);
    return dir + QStringLiteral("/zelvan-") + QString::number(::getuid()) + u'-' + QString::fromLatin1(key);
}

// Plain sockets: this runs before any application object exists. The first
// instance may hold the lock but not listen yet: ask again for a while.
SingleInstance::HandOver handOver(const std::vector<SingleInstance::Request>& requests)
{
    using HandOver = SingleInstance::HandOver;
    const QByteArray path = QFile::encodeName(SingleInstance::socketPath());
    const QByteArray data = SingleInstance::encode(requests);
    // The running instance drops a larger one unread: better said here.
    if (data.size() > SingleInstance::maxBytes)
        return HandOver::tooLarge;
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof addr.sun_path)
        return HandOver::failed;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return HandOver::failed;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
            // A running instance that closes early is a failed hand-over, not SIGPIPE.
            qsizetype sent = 0;
            while (sent < data.size()) {
                const ssize_t n = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                sent += n;
            }
            ::close(fd);
            return sent == data.size() ? HandOver::sent : HandOver::failed;
        }
        ::close(fd);
        ::usleep(100'000);
    }
    return HandOver::failed;
}

} // namespace

QString SingleInstance::lockPath()
{
    const QString base = runtimeBase();
    return base.isEmpty() ? QString() : base + QStringLiteral(".lock");
}

QString SingleInstance::socketPath()
{
    const QString base = runtimeBase();
    return base.isEmpty() ? QString() : base + QStringLiteral(".sock");
}

QByteArray SingleInstance::encode(const std::vector<Request>& requests)
{
    QJsonArray list;
    for (const Request& r : requests) {
        switch (r.kind) {
        case Request::Kind::reopen:
            list.append(QJsonObject{{QStringLiteral("kind"), QStringLiteral("reopen")}});
            break;
        case Request::Kind::signIn:
            list.append(QJsonObject{{QStringLiteral("kind"), QStringLiteral("sign-in")}});
            break;
        case Request::Kind::url:
            list.append(QJsonObject{{QStringLiteral("kind"), QStringLiteral("url")}, {QStringLiteral("url"), r.url}});
            break;
        }
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("requests"), list}}).toJson(QJsonDocument::Compact);
}

std::vector<SingleInstance::Request> SingleInstance::decode(const QByteArray& data, QStringList* dropped)
{
    std::vector<Request> out;
    const auto drop = [&](const QString& why) {
        if (dropped)
            *dropped << why;
    };
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    const QJsonValue list = doc.object().value(QStringLiteral("requests"));
    if (error.error != QJsonParseError::NoError || !list.isArray()) {
        drop(QStringLiteral("not a hand-over (%1 bytes)").arg(data.size()));
        return out;
    }
    for (const QJsonValue& item : list.toArray()) {
        const QJsonObject o = item.toObject();
        const QString kind = o.value(QStringLiteral("kind")).toString();
        const QJsonValue url = o.value(QStringLiteral("url"));
        if (kind == QLatin1String("reopen") && o.size() == 1)
            out.push_back({Request::Kind::reopen, {}});
        else if (kind == QLatin1String("sign-in") && o.size() == 1)
            out.push_back({Request::Kind::signIn, {}});
        else if (kind == QLatin1String("url") && o.size() == 2 && url.isString()
                 && CommandLine::isLink(url.toString()))
            out.push_back({Request::Kind::url, url.toString()});
        else
            drop(QStringLiteral("an unknown request (%1)").arg(Log::oneLine(kind.left(40))));
    }
    return out;
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::vector<Request>& requests, HandOver* handed)
{
    std::unique_ptr<SingleInstance> self(new SingleInstance);
    const QString path = lockPath();
    if (path.isEmpty()) {
        // Better one more instance than a lock or socket another account controls.
        SystemLog::write(QStringLiteral("instance: no private runtime folder; running without the one-instance lock"));
        return self;
    }
    self->lock_ = std::make_unique<QLockFile>(path);
    // Held for the whole run: never stale by age. A lock whose process died is
    // still taken over.
    self->lock_->setStaleLockTime(0);
    if (!self->lock_->tryLock(0)) {
        const HandOver result = handOver(requests);
        if (handed)
            *handed = result;
        return nullptr;
    }
    // It names this process and machine: for this user's eyes only.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Without a socket this is still the one instance; it only cannot hear later ones.
    self->listen();
    return self;
}

bool SingleInstance::listen()
{
    // The lock is ours, so a socket file left behind belongs to a dead instance.
    QLocalServer::removeServer(socketPath());
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(socketPath()))
        return false;
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            // A launch writes its whole hand-over and closes: it is read as one.
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QLocalSocket::readyRead, this, [socket, buffer] {
                buffer->append(socket->readAll());
                if (buffer->size() > maxBytes) {
                    slog(QStringLiteral("instance: a hand-over of more than %1 bytes dropped").arg(maxBytes));
                    buffer->clear();
                    socket->abort();
                }
            });
            connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
                buffer->append(socket->readAll());
                socket->deleteLater();
                if (buffer->isEmpty() || buffer->size() > maxBytes)
                    return;
                QStringList dropped;
                const std::vector<Request> requests = decode(*buffer, &dropped);
                for (const QString& why : dropped)
                    slog(QStringLiteral("instance: dropped ") + why);
                for (const Request& r : requests)
                    if (onRequest)
                        onRequest(r);
            });
        }
    });
    return true;
}
