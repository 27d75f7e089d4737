#include "session/Session.h"

#include "core/Fmt.h"
#include "core/JSONFile.h"
#include "core/Log.h"
#include "core/OwnFiles.h"
#include "core/Paths.h"
#include "core/Clock.h"
#include "session/PendingScan.h"
#include "platform/FileIO.h"

#include <QScopeGuard>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString numbered(const char* folder, size_t index)
{
    return QString::asprintf("%s/%03zu.jpg", folder, index);
}

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Empties the folder open at `fd` (and closes it), going into sub-folders but
// never through a link: a link is removed, not what it points to.
bool clear(int fd)
{
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0 || !clear(sub) || ::unlinkat(::dirfd(d), e->d_name, AT_REMOVEDIR) != 0)
                ok = false;
        } else if (::unlinkat(::dirfd(d), e->d_name, 0) != 0) {
            ok = false;
        }
    }
    ::closedir(d);
    return ok;
}

} // namespace

Session::Session(QString dir, SessionMeta meta)
    : dir_(std::move(dir))
    , meta_(std::move(meta))
{
}

std::shared_ptr<Session> Session::create(const QString& title, const QString& app, const std::optional<QUuid>& workspace,
                                         const std::optional<QDateTime>& started, const std::optional<QString>& base,
                                         Sync sync)
{
    const QDateTime start = started ? *started : Clock::current().now();
    const QString root = base ? Paths::ensure(*base) : Paths::recordings();
    const QString stamp = Fmt::stamp(start);
    // mkdir is the test and the claim in one step: a name that exists (folder or
    // file) fails with EEXIST and the next suffix is tried.
    QString dir = root + u'/' + stamp;
    for (int n = 2;; ++n) {
        if (::mkdir(QFile::encodeName(dir).constData(), 0700) == 0)
            break;
        if (const int failed = errno; failed != EEXIST)
            throw Session::CreateError(
                "cannot create the session folder " + dir.toStdString() + ": " + std::strerror(failed), failed);
        dir = root + u'/' + stamp + u'-' + QString::number(n);
    }
    for (const char* sub : {"shots", "pins"}) {
        const QString path = dir + u'/' + QLatin1String(sub);
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) {
            const int failed = errno;
            throw Session::CreateError("cannot create " + path.toStdString() + ": " + std::strerror(failed), failed);
        }
    }
    SessionMeta meta;
    meta.title = title;
    meta.app = app;
    meta.started = start;
    meta.workspaceID = workspace;
    auto session = std::make_shared<Session>(dir, std::move(meta));
    session->save(sync);
    return session;
}

std::shared_ptr<Session> Session::load(const QString& dir, QString* problem, Keep keep)
{
    const auto fail = [problem](const QString& why) -> std::shared_ptr<Session> {
        if (problem)
            *problem = why;
        return nullptr;
    };
    // A folder that is a link is not ours: reading it would make us upload, and
    // then delete, whatever it points to.
    struct stat st {};
    if (::lstat(QFile::encodeName(dir).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return nullptr;
    // No link followed, no FIFO or device waited on, nothing far larger than
    // any session's read: such a thing is set aside, and said once.
    QString refused;
    const std::optional<QByteArray> data = OwnFiles::read(dir + QStringLiteral("/meta.json"),
                                                          OwnFiles::Kind::sessionMeta, &refused);
    if (!data) {
        if (!refused.isEmpty())
            return fail(QStringLiteral("meta.json is ") + refused + QStringLiteral("; it was set aside"));
        struct stat meta {};
        if (::lstat(QFile::encodeName(dir + QStringLiteral("/meta.json")).constData(), &meta) == 0)
            return fail(QStringLiteral("meta.json cannot be read"));
        return nullptr;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(*data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return fail(QStringLiteral("meta.json is not valid JSON"));
    try {
        auto session = std::make_shared<Session>(dir, Json::decode<SessionMeta>(QJsonValue(doc.object())));
        if (keep == Keep::listed) {
            // Dropped as each is read: a list of long sessions would otherwise
            // hold all their screen texts at once before it dropped them.
            // Swapped out, not cleared: a cleared list keeps its room.
            SessionMeta& meta = session->meta();
            decltype(meta.shots)().swap(meta.shots);
            decltype(meta.pins)().swap(meta.pins);
            decltype(meta.levelsMic)().swap(meta.levelsMic);
            decltype(meta.levelsTab)().swap(meta.levelsTab);
            meta.ocr.reset();
            meta.apps.reset();
        }
        return session;
    } catch (const Json::DecodeError& e) {
        return fail(QStringLiteral("meta.json cannot be read: ") + QString::fromUtf8(e.what()));
    }
}

std::vector<std::shared_ptr<Session>> Session::pending(const std::optional<QString>& base)
{
    return PendingScan().read(base ? *base : Paths::recordings());
}

bool Session::save(Sync sync) const
{
    // A temporary file renamed over "meta.json": the file is whole or absent, and
    // a link in its place is replaced, never written through.
    const QString target = path(QStringLiteral("meta.json"));
    const QByteArray data = QJsonDocument(Json::encode(meta_).toObject()).toJson(QJsonDocument::Indented);
    QTemporaryFile out(target + QStringLiteral(".XXXXXX"));
    QString error;
    saveError_ = 0;
    if (!out.open()) {
        error = out.errorString();
        saveError_ = JSONFile::systemError(out);
    } else if (out.write(data) != data.size() || !out.flush() || out.size() != data.size()) {
        saveError_ = out.error() != QFileDevice::NoError ? JSONFile::systemError(out) : errno ? errno : EIO;
        error = out.errorString().isEmpty() ? errnoText(saveError_) : out.errorString();
    } else if (sync == Sync::now && ::fsync(out.handle()) != 0) {
        saveError_ = errno;
        error = errnoText(saveError_);
    } else if (::rename(QFile::encodeName(out.fileName()).constData(), QFile::encodeName(target).constData()) != 0) {
        saveError_ = errno;
        error = errnoText(saveError_);
    } else {
        out.setAutoRemove(false);
        return true;
    }
    if (saveError_ == 0)
        saveError_ = EIO;
    slog(QStringLiteral("save meta ") + QFileInfo(dir_).fileName() + QStringLiteral(": cannot write ") + target
         + QStringLiteral(": ") + error);
    return false;
}

void Session::syncMeta(const QString& dir)
{
    // Opened as every file of ours is: a FIFO in its place would hold the
    // worker's thread for good. Gone meanwhile (uploaded, removed): nothing to keep.
    const int meta = OwnFiles::open(dir + QStringLiteral("/meta.json"), O_RDONLY);
    // A folder is opened without waiting; a link is no folder of ours.
    const int folder = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    for (const int fd : {meta, folder}) {
        if (fd < 0)
            continue;
        ::fsync(fd);
        ::close(fd);
    }
}

bool Session::removeFolder() const
{
    const QByteArray name = QFile::encodeName(dir_);
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    return clear(fd) && ::rmdir(name.constData()) == 0;
}

bool Session::isPlainFile(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QString Session::path(const QString& name) const
{
    return dir_ + u'/' + name;
}

std::optional<QString> Session::writeImage(const QString& file, const QByteArray& jpeg) const
{
    const QByteArray name = QFile::encodeName(path(file));
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(" (") + file + u')';
    const bool ok = FileIO::writeAll(fd, jpeg.constData(), size_t(jpeg.size()));
    const int err = errno;
    if (::close(fd) != 0 || !ok)
        return QString::fromLocal8Bit(std::strerror(ok ? errno : err)) + QStringLiteral(" (") + file + u')';
    return std::nullopt;
}

void Session::addShot(double t, const QByteArray& jpeg)
{
    const QString file = numbered("shots", meta_.shots.size());
    if (const auto error = writeImage(file, jpeg)) {
        slog(QStringLiteral("shot write: ") + *error);
        return;
    }
    meta_.shots.push_back({t, file});
}

void Session::addPin(double t, const QString& note, const QByteArray& jpeg, PinKind kind)
{
    const QString file = numbered("pins", meta_.pins.size());
    if (const auto error = writeImage(file, jpeg)) {
        slog(QStringLiteral("pin write: ") + *error);
        return;
    }
    meta_.pins.push_back({t, note, file, kind == PinKind::automatic ? std::optional(true) : std::nullopt,
                          kind == PinKind::textOnly ? std::optional(true) : std::nullopt});
}

std::optional<QString> Session::audioPath() const
{
    if (!meta_.audioFile)
        return std::nullopt;
    const QString file = path(*meta_.audioFile);
    if (!isPlainFile(file))
        return std::nullopt;
    return file;
}
