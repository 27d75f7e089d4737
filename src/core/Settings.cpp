#include "core/Settings.h"

#include "core/Address.h"
#include "core/Clock.h"
#include "core/OwnFiles.h"
#include "core/Json.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/Strings.h"
#include "core/Worker.h"
#include "platform/AppId.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLockFile>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QThread>
#include <QTimeZone>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// --- Writing the files ----------------------------------------------------
//
// The stores hold a file's values in memory, one copy per file for the whole
// process, and never write: each turn that changed them hands the changes to
// the worker. The worker's QSettings names the file through /proc/self/root,
// so Qt gives it a copy and a lock of its own: reading the file as a store
// opens never waits on its write. It writes only what changed, onto the file
// as it then stands, so what another process (the board's) changed is kept.

using Changes = QMap<QString, std::optional<QVariant>>;

QString writerName(const QString& file, const QString& root = QStringLiteral("/proc/self/root"))
{
    // Not there without /proc, nor to a process that changed its user.
    return ::access(QFile::encodeName(root + u'/').constData(), X_OK) == 0 ? root + file : file;
}

// Qt's lock file is waited on for good when it is no file, and read whole (line
// by line) when it is one: what cannot be a lock is set aside.
void clearLock(const QString& file)
{
    OwnFiles::clear(file + QStringLiteral(".lock"), OwnFiles::Kind::settingsLock);
}

// Made owner-only before Qt's first write, since every later atomic rewrite
// keeps the file's permissions; never through a link.
void createOwnerOnly(const QString& file)
{
    const int fd = ::open(QFile::encodeName(file).constData(),
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

// Why a settings file cannot be replaced: Qt opens the file itself for writing
// first, then writes a new one beside it and syncs it.
QString whyUnwritable(const QString& file)
{
    const auto text = [](int err) { return QString::fromLocal8Bit(std::strerror(err)); };
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT)
        return text(errno);
    if (fd >= 0)
        ::close(fd);
    QByteArray probe = QFile::encodeName(QFileInfo(file).path()) + "/.settings-probe-XXXXXX";
    const int p = ::mkstemp(probe.data());
    if (p < 0)
        return text(errno);
    const QByteArray bytes(qsizetype(std::max<qint64>(QFileInfo(file).size() * 2, 64 << 10)), '\n');
    int err = 0;
    if (::write(p, bytes.constData(), size_t(bytes.size())) != bytes.size())
        err = errno ? errno : ENOSPC;
    else if (::fsync(p) != 0)
        err = errno;
    ::close(p);
    ::unlink(probe.constData());
    return err ? text(err) : QStringLiteral("the reason is not known");
}

} // namespace

struct Settings::Store::File {
    explicit File(QString p)
        : path(std::move(p))
    {
    }
    const QString path;

    std::mutex state; // over the fields below; never held over the disk
    QVariantMap values; // as this process sees the file
    Changes pending; // not written yet
    Changes inflight; // being written
    bool asked = false; // a hand-over to the worker is on its way
    Worker* worker = nullptr; // the one that writes; the process's own when none
    bool writing = false;
    QString said; // the failure last logged; empty once a write went through

    std::timed_mutex disk; // held over a write of the file
};

namespace {

using File = Settings::Store::File;

struct Writes {
    std::mutex registry;
    std::map<QString, std::shared_ptr<File>> files;
    std::set<Settings*> open;
    std::atomic<bool> ended{false};
};

Writes& writes()
{
    static auto* const w = new Writes; // lives as long as the process
    return *w;
}

std::shared_ptr<File> fileOf(const QString& path)
{
    const std::lock_guard lock(writes().registry);
    auto& f = writes().files[path];
    if (!f)
        f = std::make_shared<File>(path);
    return f;
}

// How a write went, for the log and the user.
struct Outcome {
    bool wrote = false; // a write went through
    std::optional<QString> failed; // why the last one did not
    bool userSettings = false; // the one that failed held a setting the user changes
};

bool isProperty(const QString& key);

// One write of what is pending, by the one holding f.disk: the worker's store,
// or the end's.
Outcome writeOut(File& f, const QString& storeName)
{
    Changes batch;
    {
        const std::lock_guard lock(f.state);
        batch = std::exchange(f.pending, {});
        f.inflight = batch;
    }
    if (batch.isEmpty())
        return {};
    clearLock(f.path);
    // A link or anything else put in the file's place meanwhile is set aside,
    // and the file written anew with everything.
    struct stat st {};
    if (::lstat(QFile::encodeName(f.path).constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        OwnFiles::clear(f.path);
        const std::lock_guard lock(f.state);
        for (auto it = f.values.cbegin(); it != f.values.cend(); ++it)
            if (!batch.contains(it.key()))
                batch.insert(it.key(), *it);
    }
    createOwnerOnly(f.path);
    bool ok = false;
    {
        QSettings store(storeName, QSettings::IniFormat);
        for (auto it = batch.cbegin(); it != batch.cend(); ++it) {
            if (*it)
                store.setValue(it.key(), **it);
            else
                store.remove(it.key());
        }
        store.sync();
        ok = store.status() != QSettings::AccessError;
    }
    Outcome outcome;
    const QString why = ok ? QString() : whyUnwritable(f.path);
    const std::lock_guard lock(f.state);
    f.inflight.clear();
    if (ok) {
        outcome.wrote = true;
        if (!std::exchange(f.said, QString()).isEmpty())
            slog(QStringLiteral("settings: %1 written again").arg(f.path));
        return outcome;
    }
    // Kept for the next write; a newer change of a key wins.
    for (auto it = batch.cbegin(); it != batch.cend(); ++it)
        if (!f.pending.contains(it.key()))
            f.pending.insert(it.key(), *it);
    if (f.said != why) {
        f.said = why;
        slog(QStringLiteral("settings: %1 could not be written (%2); %3 change(s) kept for the next write")
                 .arg(f.path, why)
                 .arg(batch.size()));
    }
    outcome.failed = why;
    outcome.userSettings = std::any_of(batch.keyBegin(), batch.keyEnd(), isProperty);
    return outcome;
}

// The worker's job: writes until nothing is pending; one thread at a time per
// file, and none waits for another.
Outcome writeJob(const std::shared_ptr<File>& f)
{
    {
        const std::lock_guard lock(f->state);
        if (f->writing || writes().ended)
            return {};
        f->writing = true;
    }
    const std::lock_guard disk(f->disk);
    Outcome outcome;
    for (;;) {
        const Outcome one = writeOut(*f, writerName(f->path));
        outcome.wrote = outcome.wrote || one.wrote;
        if (one.failed) {
            outcome.failed = one.failed;
            outcome.userSettings = one.userSettings;
        } else if (one.wrote) {
            outcome.failed.reset();
        }
        const std::lock_guard lock(f->state);
        if (one.failed || f->pending.isEmpty()) {
            f->writing = false;
            return outcome;
        }
    }
}

// What is left of one file's changes, written on the calling thread. A write
// of the worker's that does not end (a hung disk, a lock file that stopped
// answering) is not waited for: what it has not taken yet goes through a store
// of its own, unless the file's lock is held too.
void writeLeft(File& f)
{
    {
        const std::lock_guard lock(f.state);
        if (f.pending.isEmpty() && f.inflight.isEmpty())
            return;
    }
    if (f.disk.try_lock_for(std::chrono::seconds(1))) {
        const std::lock_guard disk(f.disk, std::adopt_lock);
        writeOut(f, writerName(f.path));
        return;
    }
    clearLock(f.path);
    QLockFile probe(f.path + QStringLiteral(".lock"));
    if (!probe.tryLock(0)) {
        slog(QStringLiteral("settings: %1 not written as the app ends: a write of it does not end").arg(f.path));
        return;
    }
    probe.unlock();
    {
        const std::lock_guard lock(f.state);
        for (auto it = f.inflight.cbegin(); it != f.inflight.cend(); ++it)
            if (!f.pending.contains(it.key()))
                f.pending.insert(it.key(), *it);
    }
    writeOut(f, writerName(f.path, QStringLiteral("/proc/%1/root").arg(::getpid())));
}

void endWrites()
{
    Settings::finishWrites();
}

using Key = Settings::Key;

// How a property is kept in the store.
enum class Type {
    text,   // a string; absent when nothing
    flag,   // a boolean
    number, // an integer
    list,   // workspaces as compact JSON text
    filed,  // a FiledRef as compact JSON text, its date in seconds since 2001
    id,     // a UUID as upper-case text
    names,  // a map of texts
    none,   // not stored
};

struct Entry {
    Key key;
    const char* name;
    Type type;
    int start; // flags and numbers: the value while nothing is stored
};

// Every property, in the order of Settings::Key.
constexpr Entry table[] = {
    {Key::platformBase, "platformBase", Type::text, 0},
    {Key::accountEmail, "accountEmail", Type::text, 0},
    {Key::accountName, "accountName", Type::text, 0},
    {Key::projects, "projects", Type::list, 0},
    {Key::accountError, "accountError", Type::none, 0},
    {Key::workdaySlug, "workdaySlug", Type::text, 0},
    {Key::personalRoot, "personalRoot", Type::text, 0},
    {Key::autoFileTeamCalls, "autoFileTeamCalls", Type::flag, false},
    {Key::lastFiled, "lastFiled", Type::filed, 0},
    {Key::workspaces, "workspaces", Type::list, 0},
    {Key::active, "active", Type::id, 0},
    {Key::names, "names", Type::names, 0},
    {Key::trackWorkday, "trackWorkday", Type::flag, false},
    {Key::includeTitles, "includeTitles", Type::flag, true},
    {Key::offerCalls, "offerCalls", Type::flag, true},
    {Key::autoRecordCalls, "autoRecordCalls", Type::flag, false},
    {Key::liveTips, "liveTips", Type::flag, true},
    {Key::autoPin, "autoPin", Type::flag, true},
    {Key::liveHearing, "liveHearing", Type::flag, true},
    {Key::breakReminders, "breakReminders", Type::flag, true},
    {Key::breakMinutes, "breakMinutes", Type::number, 50},
    {Key::workoutOn, "workoutOn", Type::flag, true},
    {Key::workoutMinute, "workoutMinute", Type::number, 1050},
    {Key::wrapOn, "wrapOn", Type::flag, true},
    {Key::wrapMinute, "wrapMinute", Type::number, 1080},
    {Key::writeError, "writeError", Type::none, 0},
};
static_assert(std::size(table) == Settings::keyCount);
static_assert([] {
    for (size_t i = 0; i < std::size(table); ++i)
        if (table[i].key != Key(i))
            return false;
    return true;
}());

const Entry& entry(Key key)
{
    return table[size_t(key)];
}

QString idText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// Whether two values are stored alike: a flag, a number or a text is stored
// as its text (and read back as one), anything else as itself.
bool sameStored(const QVariant& a, const QVariant& b)
{
    const auto asText = [](const QVariant& v) {
        return v.typeId() == QMetaType::QString || v.typeId() == QMetaType::Bool || isNumber(v);
    };
    if (asText(a) && asText(b))
        return a.toString() == b.toString();
    return a.typeId() == b.typeId() && a == b;
}

std::optional<QString> textOf(const QVariant& v)
{
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    if (v.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(v.toByteArray());
    if (isNumber(v))
        return v.toString();
    return std::nullopt;
}

// Past leading blanks and one sign: where the digits of a numeric text begin.
qsizetype digitsStart(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    return i;
}

// A stored value as a boolean the way a defaults store converts it: numbers are
// true when not 0; a text is true when it begins with "Y", "T" (either case) or
// a number that is not 0 ("true", "YES", "1", "007"), trailing characters ignored.
bool boolOf(const QVariant& v)
{
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    if (isNumber(v))
        return v.toDouble() != 0;
    const auto text = textOf(v);
    if (!text)
        return false;
    qsizetype i = digitsStart(*text);
    const qsizetype afterSign = i;
    while (i < text->size() && text->at(i) == u'0')
        ++i;
    if (i >= text->size())
        return false;
    const QChar c = text->at(i);
    if (i == afterSign && (c == u'Y' || c == u'y' || c == u'T' || c == u't'))
        return true;
    return c >= u'1' && c <= u'9';
}

int clampInt(double value)
{
    if (std::isnan(value))
        return 0;
    return int(std::clamp(std::trunc(value), double(std::numeric_limits<int>::min()),
                          double(std::numeric_limits<int>::max())));
}

// A stored value as an integer the way a defaults store converts it: numbers cut
// toward zero, booleans 0 or 1, a text by its leading decimal digits ("42 min" is
// 42), anything else 0.
int intOf(const QVariant& v)
{
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? 1 : 0;
    if (isNumber(v))
        return clampInt(v.toDouble());
    const auto text = textOf(v);
    if (!text)
        return 0;
    qsizetype i = digitsStart(*text);
    const bool negative = i > 0 && text->at(i - 1) == u'-';
    double value = 0;
    for (; i < text->size() && text->at(i) >= u'0' && text->at(i) <= u'9'; ++i)
        value = std::min(value * 10 + (text->at(i).unicode() - u'0'), 1e12);
    return clampInt(negative ? -value : value);
}

std::optional<std::vector<Workspace>> readList(const QVariant& v)
{
    const auto text = textOf(v);
    if (!text)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    if (!doc.isArray())
        return std::nullopt;
    std::vector<Workspace> list;
    try {
        for (const QJsonValue& item : doc.array()) {
            if (!item.isObject())
                return std::nullopt;
            list.push_back(Workspace::fromJson(item.toObject()));
        }
    } catch (const Json::DecodeError&) {
        return std::nullopt;
    }
    return list;
}

std::optional<FiledRef> readFiled(const QVariant& v)
{
    const auto text = textOf(v);
    if (!text)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    if (!doc.isObject())
        return std::nullopt;
    try {
        return FiledRef::fromJson(doc.object(), FiledRef::Dates::sinceReference);
    } catch (const Json::DecodeError&) {
        return std::nullopt;
    }
}

std::vector<Workspace> startServers()
{
    return {Workspace(QStringLiteral("Bramel"), QStringLiteral("https://bramel.zelvan.app")),
            Workspace(QStringLiteral("Tovarind"), QStringLiteral("https://tovarind.zelvan.app"))};
}

// A key the user changes through the settings window.
bool isProperty(const QString& key)
{
    return std::any_of(std::begin(table), std::end(table),
                       [&](const Entry& e) { return e.type != Type::none && key == QLatin1String(e.name); });
}

// Main thread: the changes of this turn go to the worker.
void handOver(const std::shared_ptr<File>& f)
{
    Worker* worker = nullptr;
    {
        const std::lock_guard lock(f->state);
        f->asked = false;
        if (f->pending.isEmpty())
            return;
        worker = f->worker;
    }
    (worker ? *worker : Worker::shared())
        .ask(
            Worker::Lane::local, f, [f] { return writeJob(f); },
            [f](const Result<Outcome>& written) {
                if (!written)
                    return;
                // The user hears of it where the settings are when they changed one.
                const Outcome& o = written.value();
                if (o.failed && o.userSettings)
                    Settings::unwritten(f->path,
                                        QStringLiteral("Your settings could not be saved in %1 (%2). They apply "
                                                       "until Zelvan quits.")
                                            .arg(f->path, *o.failed));
                else if (!o.failed && o.wrote)
                    Settings::unwritten(f->path, std::nullopt);
            });
}

} // namespace

// --- Store ---------------------------------------------------------------

QLatin1String Settings::name(Key key)
{
    return QLatin1String(entry(key).name);
}

namespace {
std::mutex damageMutex;
std::optional<QString> damage;

// No settings file of ours comes near this.
constexpr qint64 maxSettingsBytes = 8 << 20;

// What a settings file holds as far as its text goes: lines of "[section]",
// "key=value" or a comment, in UTF-8 without control characters. The parser
// takes much else silently (random bytes give keys of their own).
bool settingsText(const QByteArray& data)
{
    QStringDecoder decode(QStringDecoder::Utf8);
    const QString text = decode(data);
    if (decode.hasError())
        return false;
    for (const QStringView line : QStringView(text).split(u'\n')) {
        const QStringView l = line.trimmed();
        if (std::any_of(l.begin(), l.end(), [](QChar c) { return c < u' ' && c != u'\t'; }))
            return false;
        if (!l.isEmpty() && !l.startsWith(u';') && !l.startsWith(u'#') && !(l.startsWith(u'[') && l.endsWith(u']'))
            && !l.contains(u'='))
            return false;
    }
    return true;
}

// A key worth carrying over from a damaged file: one of ours looks like this.
bool plainKey(const QString& key)
{
    return !key.isEmpty() && key.size() <= 200 && std::all_of(key.begin(), key.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'
            || c == u'-' || c == u'.' || c == u'/';
    });
}

enum class FileState { missing, readable, damaged, notAFile };

// Looks at the file without waiting on it: a FIFO or a device is never read,
// only a regular file of a sane size is.
FileState inspect(const QString& file, QString* why)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return FileState::missing;
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return FileState::notAFile;
    }
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = QStringLiteral("not a regular file");
        return FileState::notAFile;
    }
    if (st.st_size > maxSettingsBytes) {
        *why = QStringLiteral("far too big");
        return FileState::notAFile;
    }
    QByteArray data(qsizetype(st.st_size), Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < data.size()) {
        const ssize_t n = ::read(fd, data.data() + filled, size_t(data.size() - filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        filled += n;
    }
    data.truncate(filled);
    return settingsText(data) ? FileState::readable : FileState::damaged;
}

} // namespace

std::unique_ptr<Settings::Store> Settings::suite(const QString& name)
{
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') || name.contains(QChar(0)))
        return nullptr;
    const QString dir = Paths::ensure(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                                      + QStringLiteral("/Zelvan"));
    return std::make_unique<Store>(dir + u'/' + name + QStringLiteral(".conf"));
}

Settings::Store::Store(const QString& path)
    : file_(fileOf(QFileInfo(path).absoluteFilePath()))
{
    static const bool registered = [] {
        qAddPostRoutine(endWrites);
        return true;
    }();
    (void)registered;
    File* const f = file_.get();
    const QString& file = f->path;
    // Taken before the file is read: a write that ends meanwhile is in the file or here.
    Changes ours;
    {
        const std::lock_guard lock(f->state);
        ours = f->inflight;
        ours.insert(f->pending);
    }
    // The file as read, with what this process has not written yet on top.
    const auto made = [&](const QSettings& read) {
        QVariantMap values;
        for (const QString& key : read.allKeys())
            values.insert(key, read.value(key));
        const std::lock_guard lock(f->state);
        ours.insert(f->pending);
        for (auto it = ours.cbegin(); it != ours.cend(); ++it) {
            if (*it)
                values.insert(it.key(), **it);
            else
                values.remove(it.key());
        }
        f->values = std::move(values);
    };
    // The store holds the account's e-mail: owner-only before the first write.
    const auto create = [&file] { createOwnerOnly(file); };
    clearLock(file);
    // Never followed: a link is set aside like any own file, and the defaults used.
    if (struct stat st {}; ::lstat(QFile::encodeName(file).constData(), &st) == 0 && S_ISLNK(st.st_mode))
        OwnFiles::clear(file);
    QString why;
    const FileState state = inspect(file, &why);
    QVariantMap readable;
    std::unique_ptr<QSettings> store;
    if (state != FileState::notAFile) {
        create();
        store = std::make_unique<QSettings>(file, QSettings::IniFormat);
        if (state != FileState::damaged && store->status() != QSettings::FormatError) {
            made(*store);
            return;
        }
        // A damaged file would be overwritten by the next change with only what
        // could be read from it: keep the file aside, carry over what was read,
        // and say so once.
        for (const QString& key : store->allKeys())
            if (plainKey(key))
                readable.insert(key, store->value(key));
        store.reset();
        why = QStringLiteral("damaged");
    }
    const QString kept = file + QStringLiteral(".unreadable");
    QFile::remove(kept);
    if (::rename(QFile::encodeName(file).constData(), QFile::encodeName(kept).constData()) != 0)
        QFile::remove(file);
    create();
    store = std::make_unique<QSettings>(file, QSettings::IniFormat);
    for (auto it = readable.cbegin(); it != readable.cend(); ++it)
        store->setValue(it.key(), it.value());
    store->sync();
    slog(QStringLiteral("settings: %1 could not be read (%2); %3 value(s) kept, the file itself kept as %4")
             .arg(file, why)
             .arg(readable.size())
             .arg(kept));
    const std::lock_guard lock(damageMutex);
    damage = readable.isEmpty()
        ? QStringLiteral("The settings file %1 could not be read. It is kept as %2; the settings are back at their "
                         "defaults.")
              .arg(file, kept)
        : QStringLiteral("The settings file %1 could not be read. What could be read from it is kept; the file "
                         "itself is kept as %2. Settings that were lost are back at their defaults.")
              .arg(file, kept);
    made(*store);
}

std::optional<QString> Settings::takeDamage()
{
    const std::lock_guard lock(damageMutex);
    return std::exchange(damage, std::nullopt);
}

void Settings::removeSuite(const QString& name)
{
    const std::unique_ptr<Store> store = suite(name);
    if (!store)
        return;
    File& f = *store->file_;
    // A write on its way ends first, and none follows with what was in the file.
    const std::lock_guard disk(f.disk);
    {
        const std::lock_guard lock(f.state);
        f.values.clear();
        f.pending.clear();
    }
    QFile::remove(f.path);
}

std::unique_ptr<Settings::Store> Settings::standard()
{
    return suite(QString::fromLatin1(appId));
}

Settings& Settings::shared()
{
    static Settings* const instance = [] {
        std::unique_ptr<Store> store;
        if (qEnvironmentVariableIsSet("ZELVAN_DEFAULTS_SUITE"))
            store = suite(qEnvironmentVariable("ZELVAN_DEFAULTS_SUITE"));
        if (!store)
            store = standard();
        return new Settings(std::move(store)); // lives for the whole process
    }();
    return *instance;
}

Settings::Settings(std::unique_ptr<Store> defaults, QObject* parent)
    : Settings(std::move(defaults), Worker::shared(), parent)
{
}

Settings::Settings(std::unique_ptr<Store> defaults, Worker& worker, QObject* parent)
    : QObject(parent)
    , d_(std::move(defaults))
    , worker_(worker)
{
    {
        const std::lock_guard lock(writes().registry);
        writes().open.insert(this);
    }
    {
        const std::lock_guard lock(d_->file_->state);
        d_->file_->worker = &worker_;
    }
    const auto has = [this](Key key) { return d_->contains(name(key)); };
    const auto value = [this](Key key) { return d_->value(name(key)); };
    const auto text = [&](Key key) { return has(key) ? textOf(value(key)) : std::nullopt; };

    for (const Entry& e : table) {
        if (e.type == Type::flag)
            simple_[size_t(e.key)] = has(e.key) ? boolOf(value(e.key)) : e.start;
        else if (e.type == Type::number)
            simple_[size_t(e.key)] = has(e.key) ? intOf(value(e.key)) : e.start;
    }

    const auto base = text(Key::platformBase);
    platformBase_ = Address::clean(base && !base->trimmed().isEmpty() ? *base : Address::defaultBase);
    accountEmail_ = text(Key::accountEmail);
    accountName_ = text(Key::accountName);
    projects_ = readList(value(Key::projects)).value_or(std::vector<Workspace>());
    workdaySlug_ = text(Key::workdaySlug);
    personalRoot_ = text(Key::personalRoot);
    lastFiled_ = readFiled(value(Key::lastFiled));

    auto stored = readList(value(Key::workspaces));
    workspaces_ = stored ? std::move(*stored) : startServers();
    if (const auto active = text(Key::active)) {
        const QUuid id = QUuid::fromString(*active);
        if (!id.isNull())
            activeID_ = id;
    }
    const QVariant names = value(Key::names);
    if (names.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = names.toMap();
        const bool allText = std::all_of(map.begin(), map.end(),
                                         [](const QVariant& v) { return v.typeId() == QMetaType::QString; });
        if (allText)
            for (auto it = map.begin(); it != map.end(); ++it)
                names_.insert(it.key(), it.value().toString());
    }

    const bool selectionValid = activeID_
        && std::any_of(workspaces_.begin(), workspaces_.end(),
                       [this](const Workspace& ws) { return ws.id == *activeID_; });
    if (!selectionValid)
        activeID_ = workspaces_.empty() ? std::nullopt : std::optional(workspaces_.front().id);

    // Projects of another platform base are stale; older records lack an API root.
    const QString projectPrefix = platformBase_ + QStringLiteral("/app/p/");
    std::vector<Workspace> kept;
    for (Workspace ws : projects_) {
        if (!ws.base().startsWith(projectPrefix))
            continue;
        if (ws.slug && !ws.apiRoot)
            ws.apiRoot = platformBase_ + QStringLiteral("/api/v1/p/") + urlComponent(*ws.slug);
        kept.push_back(std::move(ws));
    }
    projects_ = std::move(kept);
}

void Settings::keepRepairs()
{
    writeText(Key::active, activeID_ ? std::optional(idText(*activeID_)) : std::nullopt);
    saveList(Key::workspaces, workspaces_);
    saveList(Key::projects, projects_);
}

Settings::~Settings()
{
    {
        const std::lock_guard lock(writes().registry);
        writes().open.erase(this);
    }
    const std::lock_guard lock(d_->file_->state);
    if (d_->file_->worker == &worker_)
        d_->file_->worker = nullptr;
}

void Settings::written(Key key)
{
    // Each change goes to disk within the turn, so a crash loses none: the store
    // hands it to the worker.
    emit changed(key);
}

void Settings::finishWrites()
{
    std::vector<std::shared_ptr<File>> files;
    {
        const std::lock_guard lock(writes().registry);
        for (const auto& [path, f] : writes().files)
            files.push_back(f);
    }
    writes().ended = true;
    for (const auto& f : files)
        writeLeft(*f);
}

// --- Stores --------------------------------------------------------------

Settings::Store::~Store()
{
    writeLeft(*file_);
}

QVariant Settings::Store::value(const QString& key, const QVariant& fallback) const
{
    const std::lock_guard lock(file_->state);
    return file_->values.value(key, fallback);
}

bool Settings::Store::contains(const QString& key) const
{
    const std::lock_guard lock(file_->state);
    return file_->values.contains(key);
}

QStringList Settings::Store::allKeys() const
{
    const std::lock_guard lock(file_->state);
    return file_->values.keys();
}

void Settings::Store::sync()
{
    writeLeft(*file_);
}

QString Settings::Store::fileName() const
{
    return file_->path;
}

void Settings::Store::change(const QString& key, const std::optional<QVariant>& value)
{
    {
        const std::lock_guard lock(file_->state);
        // What the file holds already is not written again: a start that only
        // read the file leaves it as it is.
        const auto held = file_->values.constFind(key);
        if (value ? held != file_->values.cend() && sameStored(*held, *value) : held == file_->values.cend())
            return;
        if (value)
            file_->values.insert(key, *value);
        else
            file_->values.remove(key);
        file_->pending.insert(key, value);
        // Once a turn, so the turn's changes are written together. Without an
        // application they wait for sync() or the end of a Settings.
        if (file_->asked || !QCoreApplication::instance())
            return;
        file_->asked = true;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), [f = file_] { handOver(f); }, Qt::QueuedConnection);
}

void Settings::unwritten(const QString& file, const std::optional<QString>& text)
{
    std::vector<Settings*> open;
    {
        const std::lock_guard lock(writes().registry);
        open.assign(writes().open.begin(), writes().open.end());
    }
    for (Settings* s : open)
        if (s->d().fileName() == file && s->writeError() != text)
            s->setWriteError(text);
}

void Settings::setWriteError(const std::optional<QString>& value)
{
    writeError_ = value;
    written(Key::writeError);
}

void Settings::writeText(Key key, const std::optional<QString>& value)
{
    if (value)
        d_->setValue(name(key), *value);
    else
        d_->remove(name(key));
}

void Settings::writeValue(Key key, const QVariant& value)
{
    d_->setValue(name(key), value);
}

void Settings::saveList(Key key, const std::vector<Workspace>& list)
{
    QJsonArray array;
    for (const Workspace& ws : list)
        array.append(ws.toJson());
    writeValue(key, QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
}

void Settings::setSimple(Key key, int value)
{
    simple_[size_t(key)] = value;
    if (entry(key).type == Type::flag)
        writeValue(key, value != 0);
    else
        writeValue(key, value);
    written(key);
}

// --- Properties ----------------------------------------------------------

void Settings::setPlatformBase(const QString& value)
{
    platformBase_ = value;
    writeValue(Key::platformBase, value);
    written(Key::platformBase);
}

QString Settings::platformAddress() const
{
    const QString cleaned = Address::clean(platformBase_);
    return cleaned.isEmpty() ? Address::clean(Address::defaultBase) : cleaned;
}

void Settings::setAccountEmail(const std::optional<QString>& value)
{
    accountEmail_ = value;
    writeText(Key::accountEmail, value);
    written(Key::accountEmail);
}

void Settings::setAccountName(const std::optional<QString>& value)
{
    accountName_ = value;
    writeText(Key::accountName, value);
    written(Key::accountName);
}

void Settings::setProjects(const std::vector<Workspace>& value)
{
    projects_ = value;
    saveList(Key::projects, projects_);
    written(Key::projects);
}

void Settings::setAccountError(const std::optional<QString>& value)
{
    accountError_ = value;
    written(Key::accountError);
}

void Settings::setWorkdaySlug(const std::optional<QString>& value)
{
    workdaySlug_ = value;
    writeText(Key::workdaySlug, value);
    written(Key::workdaySlug);
}

void Settings::setPersonalRoot(const std::optional<QString>& value)
{
    personalRoot_ = value;
    writeText(Key::personalRoot, value);
    written(Key::personalRoot);
}

void Settings::setAutoFileTeamCalls(bool value)
{
    setSimple(Key::autoFileTeamCalls, value);
}

void Settings::setLastFiled(const std::optional<FiledRef>& value)
{
    lastFiled_ = value;
    writeText(Key::lastFiled,
              value ? std::optional(QString::fromUtf8(
                  QJsonDocument(value->toJson(FiledRef::Dates::sinceReference)).toJson(QJsonDocument::Compact)))
                    : std::nullopt);
    written(Key::lastFiled);
}

void Settings::setWorkspaces(const std::vector<Workspace>& value)
{
    workspaces_ = value;
    saveList(Key::workspaces, workspaces_);
    written(Key::workspaces);
}

void Settings::setActiveID(const std::optional<QUuid>& value)
{
    activeID_ = value;
    writeText(Key::active, value ? std::optional(idText(*value)) : std::nullopt);
    written(Key::active);
}

void Settings::setNames(const QMap<QString, QString>& value)
{
    names_ = value;
    QVariantMap map;
    for (auto it = value.begin(); it != value.end(); ++it)
        map.insert(it.key(), it.value());
    writeValue(Key::names, map);
    written(Key::names);
}

void Settings::setTrackWorkday(bool value)
{
    setSimple(Key::trackWorkday, value);
}
void Settings::setIncludeTitles(bool value)
{
    setSimple(Key::includeTitles, value);
}
void Settings::setOfferCalls(bool value)
{
    setSimple(Key::offerCalls, value);
}
void Settings::setAutoRecordCalls(bool value)
{
    setSimple(Key::autoRecordCalls, value);
}
void Settings::setLiveTips(bool value)
{
    setSimple(Key::liveTips, value);
}
void Settings::setAutoPin(bool value)
{
    setSimple(Key::autoPin, value);
}
void Settings::setLiveHearing(bool value)
{
    setSimple(Key::liveHearing, value);
}
void Settings::setBreakReminders(bool value)
{
    setSimple(Key::breakReminders, value);
}
void Settings::setBreakMinutes(int value)
{
    setSimple(Key::breakMinutes, value);
}
void Settings::setWorkoutOn(bool value)
{
    setSimple(Key::workoutOn, value);
}
void Settings::setWorkoutMinute(int value)
{
    setSimple(Key::workoutMinute, value);
}
void Settings::setWrapOn(bool value)
{
    setSimple(Key::wrapOn, value);
}
void Settings::setWrapMinute(int value)
{
    setSimple(Key::wrapMinute, value);
}

bool Settings::legacyServers() const
{
    const QLatin1String key("legacyServers");
    return !d_->contains(key) || boolOf(d_->value(key));
}

QDateTime Settings::dateFromMinute(int minute)
{
    return dateFromMinute(minute, Clock::current().now());
}

QDateTime Settings::dateFromMinute(int minute, const QDateTime& now)
{
    const int hour = minute / 60;
    const QTime time(hour, minute - hour * 60);
    if (!time.isValid())
        return now;
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QDate today = now.toTimeZone(zone).date();
    // Try the day's offsets (two on a day the clocks change) and keep the
    // earliest instant that reads as the wanted time: a repeated time is its
    // first occurrence.
    const QDateTime start = today.startOfDay(zone), end = today.endOfDay(zone);
    const QDateTime asUtc(today, time, QTimeZone::utc());
    std::optional<QDateTime> found;
    for (const int offset : {zone.offsetFromUtc(start), zone.offsetFromUtc(end)}) {
        const QDateTime instant = asUtc.addSecs(-offset);
        const QDateTime local = instant.toTimeZone(zone);
        if (local.date() == today && local.time() == time && (!found || instant < *found))
            found = instant;
    }
    if (found)
        return *found;
    // The time falls in a gap: the first time that exists after it is the moment
    // the clocks jump.
    const QTimeZone::OffsetData jump = zone.nextTransition(start);
    if (jump.atUtc.isValid() && jump.atUtc <= end)
        return jump.atUtc.toUTC();
    return now;
}

int Settings::minuteFrom(const QDateTime& date)
{
    const QTime time = date.toTimeZone(QTimeZone::systemTimeZone()).time();
    return time.hour() * 60 + time.minute();
}
