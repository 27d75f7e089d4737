// Nothing the interface thread does waits for the disk: every fsync and
// fdatasync of the process is looked at, and those of a file in the support
// folder (sessions, pins, the work day, the voice) or the settings made on the
// main thread outside the worker's jobs are counted; so is every opening of a
// session's "meta.json" there (a long session's is some 300 KB to parse). The worker's own syncs of
// those files are held while the main thread goes round its loop once more,
// and a main thread that meanwhile sleeps on a lock until the held sync lets go
// is counted too: it waited on a lock a disk write held.
#include "activity/Coach.h"
#include "activity/ScriptedSpeech.h"
#include "activity/VoiceListener.h"
#include "activity/WorkdayTracker.h"
#include "app/Fakes.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "menu/MenuModel.h"
#include "support/FakePlatform.h"
#include "support/HeldWorker.h"
#include "support/TestSupport.h"
#include "support/WorkspaceServer.h"
#include "ui/HUDController.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<int> mainThreadSyncs = 0;
std::atomic<int> mainThreadSessionReads = 0;
std::atomic<int> lockWaits = 0;
std::atomic<bool> holding = false;
std::atomic<int> held = 0; // the worker's syncs held right now
std::atomic<quint64> turns = 0; // the main thread's turns while holding
std::atomic<pid_t> mainTid = 0;

bool ours(int fd)
{
    const QString file = QFileInfo(QStringLiteral("/proc/self/fd/") + QString::number(fd)).symLinkTarget();
    const QString settings =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Zelvan");
    return file.startsWith(Paths::support() + u'/') || file == Paths::support() || file.startsWith(settings + u'/');
}

QByteArray mainTask(const char* what)
{
    QFile f(QStringLiteral("/proc/self/task/%1/%2").arg(mainTid.load()).arg(QLatin1String(what)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The main thread's sleep on a lock (a futex wait), as the kernel shows it: the
// call's line and the count of the thread's voluntary switches, which stays the
// same for as long as that one sleep lasts. Empty while it runs or sleeps on
// anything else.
QByteArray lockSleep()
{
    const QByteArray call = mainTask("syscall");
    if (!call.startsWith(QByteArray::number(SYS_futex) + ' '))
        return {};
    const QByteArray stat = mainTask("stat");
    const qsizetype state = stat.lastIndexOf(") ");
    if (state < 0 || (stat.mid(state + 2, 1) != "S" && stat.mid(state + 2, 1) != "D"))
        return {};
    const QByteArray status = mainTask("status");
    const qsizetype switches = status.indexOf("\nvoluntary_ctxt_switches:");
    return call.trimmed() + ' ' + status.mid(switches, status.indexOf('\n', switches + 1) - switches).simplified();
}

// A sync of the worker's, held until the main thread has come round its loop
// once more. A main thread that instead sleeps on a lock, in one unbroken
// sleep for as long as two seconds of the hold, waits on a lock this write
// holds (or one held as long), and is counted. Load cannot make that up: it
// delays a sleeper's waking, never keeps one asleep that was woken; the hold
// itself makes any such wait last, so one of a few milliseconds is caught too.
void hold()
{
    ++held;
    const quint64 turn = turns;
    QByteArray sleep;
    QElapsedTimer asleep, total;
    total.start();
    while (turns == turn && total.elapsed() < 120'000) {
        const QByteArray now = lockSleep();
        if (now.isEmpty()) {
            sleep.clear();
        } else if (now != sleep) {
            sleep = now;
            asleep.start();
        } else if (asleep.elapsed() > 2000) {
            ++lockWaits;
            break;
        }
        ::usleep(1000);
    }
    --held;
}

void note(int fd)
{
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    if (QThread::currentThread() != app->thread()) {
        if (holding && ours(fd))
            hold();
        return;
    }
    if (!HeldWorker::working && ours(fd))
        ++mainThreadSyncs;
}

template <class F>
F real(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

void noteOpen(const char* path)
{
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread() || HeldWorker::working)
        return;
    const qsizetype n = qsizetype(std::strlen(path));
    if (n >= 10 && std::strcmp(path + n - 10, "/meta.json") == 0
        && QString::fromLocal8Bit(path).startsWith(Paths::support() + u'/'))
        ++mainThreadSessionReads;
}

// The mode is there only when the flags ask to create.
mode_t modeOf(int flags, va_list& rest)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(rest, int)) : 0;
}

} // namespace

extern "C" int open(const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = modeOf(flags, rest);
    va_end(rest);
    noteOpen(path);
    static const auto next = real<int (*)(const char*, int, ...)>("open");
    return next(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = modeOf(flags, rest);
    va_end(rest);
    noteOpen(path);
    static const auto next = real<int (*)(const char*, int, ...)>("open64");
    return next(path, flags, mode);
}

// The test binary's own definitions come first for the libraries too.
extern "C" int fsync(int fd)
{
    note(fd);
    static const auto next = real<int (*)(int)>("fsync");
    return next(fd);
}

extern "C" int fdatasync(int fd)
{
    note(fd);
    static const auto next = real<int (*)(int)>("fdatasync");
    return next(fd);
}

int mainThreadSyncCount()
{
    return mainThreadSyncs;
}

int mainThreadSessionReadCount()
{
    return mainThreadSessionReads;
}

namespace {

// Runs the event loop until done(), with probe() at each turn, while the
// worker's syncs of Zelvan's files are held (above): what the main thread does
// at a turn meets the write under way.
bool turnUntil(const std::function<bool()>& done, const std::function<void()>& probe = {})
{
    mainTid = pid_t(::syscall(SYS_gettid));
    holding = true;
    const auto stop = qScopeGuard([] {
        holding = false;
        ++turns;
    });
    return waitFor(
        [&] {
            if (probe)
                probe();
            ++turns;
            return done();
        },
        120);
}

QByteArray onDisk(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// The popover's fold, the recording panel's mode and the reminders' marks live
// in a store beside the properties: its file reaches the disk, written by the
// worker.
TEST(InterfaceStore, IsWrittenByTheWorker)
{
    TempSupport support;
    const QString name = QStringLiteral("writes-") + QUuid::createUuid().toString(QUuid::Id128);
    const std::unique_ptr<Settings::Store> store = Settings::suite(name);
    ASSERT_TRUE(store);
    const QString file = store->fileName();
    const auto cleanup = qScopeGuard([&] {
        QFile::remove(file);
        QFile::remove(file + QStringLiteral(".lock"));
    });
    const int before = mainThreadSyncCount();

    MenuModel menu(*store);
    menu.setUpNextOpen(false);
    HUDController hud(*store, [] { return std::vector<ScreenArea>{}; });
    hud.model().set(HUDModel::Mode::dot);
    Coach coach(*store);
    coach.nextTip();
    coach.snoozeReminder(QStringLiteral("workout"), 5);

    EXPECT_TRUE(waitFor(
        [&] {
            const QByteArray text = onDisk(file);
            return text.contains("upNextOpen=false") && text.contains("mode=dot") && text.contains("workout");
        },
        60))
        << onDisk(file).toStdString();
    EXPECT_EQ(mainThreadSyncCount() - before, 0);
}

// A change while the worker writes the settings, and a read, never wait for the
// write: the interface's stores hold the values themselves.
TEST(InterfaceStore, AChangeNeverWaitsForTheWriteUnderWay)
{
    TempSupport support;
    const QString name = QStringLiteral("meets-") + QUuid::createUuid().toString(QUuid::Id128);
    Settings settings(Settings::suite(name));
    const QString file = settings.d().fileName();
    const auto cleanup = qScopeGuard([&] { Settings::removeSuite(name); });
    const int syncs = mainThreadSyncCount(), waits = lockWaits;

    int minutes = 30;
    settings.setBreakMinutes(minutes);
    const bool written = turnUntil(
        [&] { return minutes == 33 && onDisk(file).contains("breakMinutes=33"); },
        [&] {
            if (held > 0 && minutes < 33) {
                settings.setBreakMinutes(++minutes);
                EXPECT_EQ(settings.d().value("breakMinutes").toInt(), minutes);
            }
        });
    EXPECT_TRUE(written) << onDisk(file).toStdString();
    EXPECT_EQ(lockWaits - waits, 0) << "the main thread waited on a lock the settings' write held";
    EXPECT_EQ(mainThreadSyncCount() - syncs, 0);
}

// A voice command keeps the recogniser's mean for the next launch: written
// off the main thread.
TEST(InterfaceSyncs, AVoicePressKeepsItsMeanOnTheWorker)
{
    TempSupport support;
    std::vector<std::shared_ptr<ScriptedTask>> tasks;
    InputState input;
    std::vector<float> mean;
    auto recognizer = std::make_unique<ScriptedRecognizer>(&tasks);
    recognizer->mean = &mean;
    VoiceListener voice(std::move(recognizer), std::make_unique<ScriptedInput>(&input));
    const int syncs = mainThreadSyncCount(), waits = lockWaits;

    std::optional<Result<void>> started;
    voice.start([&](Result<void> r) { started = std::move(r); });
    ASSERT_TRUE(waitFor([&] { return started.has_value(); }));
    ASSERT_TRUE(*started);
    mean = {41.5f, -5.25f, 0.1f};
    std::optional<QString> heard;
    voice.stop([&](const QString& t) { heard = t; });
    tasks.at(0)->say("note buy milk", true);
    EXPECT_TRUE(turnUntil([&] { return heard && onDisk(support.file("voice-mean.txt")).startsWith("41.5 "); }));
    EXPECT_EQ(mainThreadSyncCount() - syncs, 0);
    EXPECT_EQ(lockWaits - waits, 0);
}

// The work day's upload takes the day off the list of unsent ones, which is
// kept on disk: written off the main thread.
TEST(InterfaceSyncs, TheWorkDaysUploadKeepsItsListOnTheWorker)
{
    TempSupport support;
    FakePlatform fake;
    fake.start();
    WorkspaceServer server{fake};
    WorkdayTracker tracker(support.path() + QStringLiteral("/workday"));
    tracker.setIdleSource([] { return 0.0; });
    tracker.setFrontSource([] {
        return std::optional(WorkdayTracker::Front{QStringLiteral("Xcode"), {}, QStringLiteral("main.swift")});
    });
    const int syncs = mainThreadSyncCount(), waits = lockWaits;

    bool sampled = false;
    QObject::connect(&tracker, &WorkdayTracker::sampled, [&] { sampled = true; });
    tracker.sample(true);
    ASSERT_TRUE(turnUntil([&] { return sampled; }));
    ASSERT_EQ(tracker.pendingDays(), QStringList{tracker.day()});
    std::optional<Result<void>> sent;
    tracker.upload(API(fake.base(), "k"), std::nullopt, [&](const Result<void>& r) { sent = r; });
    const QString unsent = support.path() + QStringLiteral("/workday/unsent.json");
    EXPECT_TRUE(turnUntil([&] { return sent && onDisk(unsent).simplified() == "[ ]"; })) << onDisk(unsent).toStdString();
    ASSERT_TRUE(sent);
    EXPECT_TRUE(*sent) << sent->errorText().toStdString();
    EXPECT_EQ(server.workdays().size(), 1u);
    EXPECT_EQ(mainThreadSyncCount() - syncs, 0);
    EXPECT_EQ(lockWaits - waits, 0);
}
