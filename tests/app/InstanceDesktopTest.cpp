// The running application as processes on the private desktop: one instance,
// hand-over, the diagnostic switches and a plain `kill`.
#include "app/SingleInstance.h"
#include "core/Fmt.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QWidget>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLockFile>
#include <QTemporaryDir>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QDateTime>
#include <QUuid>
#include <csignal>
#include <gtest/gtest.h>
#include <functional>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// `env`: variables beside this process's own.
std::unique_ptr<QProcess> start(const QStringList& args, const std::map<QString, QString>& env = {})
{
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : env)
        environment.insert(name, value);
    p->setProcessEnvironment(environment);
    // Its log lines arrive on standard error.
    p->setReadChannel(QProcess::StandardError);
    p->start(ZELVAN_EXECUTABLE, args);
    EXPECT_TRUE(p->waitForStarted(30'000));
    return p;
}

// A box of ours on screen: titled "Zelvan".
bool boxShown()
{
    QProcess p;
    p.start("xdotool", {"search", "--onlyvisible", "--name", "^Zelvan$"});
    return p.waitForFinished(20'000) && p.exitCode() == 0;
}

// Closes our box with `key` (its default button's, or Escape). The box may not
// hold the focus yet on a loaded machine, so the key goes to it once it is made
// the active window, and again while the box is still there. The key is pressed
// by an xdotool of its own: one that also looks at the box can fail on it once
// it has closed, between the key's press and its release, and leave the key
// held down for the windows that come next.
bool closeBox(const QString& key = QStringLiteral("Return"))
{
    return waitFor(
        [&] {
            if (!boxShown())
                return true;
            QProcess activate;
            activate.start("xdotool", {"search", "--onlyvisible", "--name", "^Zelvan$", "windowactivate", "--sync", "%1"});
            if (activate.waitForFinished(20'000) && activate.exitCode() == 0)
                QProcess::execute("xdotool", {"key", key});
            return false;
        },
        60);
}

void terminate(QProcess& p)
{
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(60'000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
}

// The processes this test starts use a settings suite of their own whose
// platform is not there: the board that a hand-over opens loads nothing real.
class OfflineSuite {
public:
    OfflineSuite()
    {
        Settings(Settings::suite("instance-desktop-test")).setPlatformBase("http://127.0.0.1:1");
        qputenv("ZELVAN_DEFAULTS_SUITE", "instance-desktop-test");
    }
    ~OfflineSuite() { qunsetenv("ZELVAN_DEFAULTS_SUITE"); }
};

} // namespace

TEST(InstanceDesktop, TwoStartedTogetherLeaveExactlyOneRunning)
{
    TempSupport support;
    OfflineSuite suite;
    auto a = start({});
    auto b = start({});
    // Whichever loses hands over and leaves; the other stays.
    QProcess* loser = nullptr;
    QElapsedTimer waited;
    waited.start();
    while (!loser && waited.elapsed() < 120'000) {
        for (QProcess* p : {a.get(), b.get()})
            if (p->waitForFinished(100))
                loser = p;
    }
    ASSERT_TRUE(loser);
    QProcess& winner = loser == a.get() ? *b : *a;
    EXPECT_EQ(loser->exitCode(), 0);
    EXPECT_EQ(loser->readAllStandardError(), "[Zelvan] already running\n");
    QByteArray err;
    ASSERT_TRUE(waitForLog(winner, err, "[Zelvan] launched ")) << err.toStdString();
    EXPECT_EQ(winner.state(), QProcess::Running);
    terminate(winner);
}

TEST(InstanceDesktop, ALaterStartHandsItsLinkOverAndDiagnosticsRunBeside)
{
    TempSupport support;
    OfflineSuite suite;
    auto first = start({});
    QByteArray err;
    ASSERT_TRUE(waitForLog(*first, err, "[Zelvan] launched ")) << err.toStdString();

    QProcess second;
    second.start(ZELVAN_EXECUTABLE, {"zelvan://board"});
    ASSERT_TRUE(second.waitForFinished(180'000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.readAllStandardError(), "[Zelvan] already running\n");
    // The running one got the link.
    EXPECT_TRUE(waitForLog(*first, err, "[Zelvan] deep link ")) << err.toStdString();

    // A link in capitals is a link too; what it carries stays on one log line.
    QProcess hostile;
    hostile.start(ZELVAN_EXECUTABLE, {"ZELVAN://p/x%0A2026-01-01 09:00:00  sign-in: signed in as eve%1B%07"});
    ASSERT_TRUE(hostile.waitForFinished(60'000));
    EXPECT_TRUE(
        waitForLog(*first, err,
                   "[Zelvan] deep link project(slug: \"x 2026-01-01 09:00:00  sign-in: signed in as eve  \") -> "))
        << err.toStdString();
    ASSERT_TRUE(waitFor([&] { return readFile(support.file("zelvan.log")).contains("deep link project"); }, 30));
    for (const QByteArray& line : readFile(support.file("zelvan.log")).split('\n'))
        EXPECT_FALSE(line.contains("signed in as eve") && !line.contains("deep link")) << line.toStdString();

    // The menu dump bypasses the rule, prints and leaves after its delay.
    QProcess dump;
    dump.start(ZELVAN_EXECUTABLE, {"--dump-menu", "--dump-menu-delay", "0.5"});
    ASSERT_TRUE(dump.waitForFinished(180'000));
    EXPECT_EQ(dump.exitCode(), 0);
    const QByteArray dumpErr = dump.readAllStandardError();
    EXPECT_TRUE(dumpErr.contains("[Zelvan] menu dump:\n")) << dumpErr.toStdString();
    EXPECT_FALSE(dumpErr.contains("already running"));
    // The popover's own menu, signed out and idle: its header, the kick-in block
    // with the key as this desktop writes it, and the up-next section.
    const QString menu = QString::fromUtf8(dump.readAllStandardOutput());
    EXPECT_TRUE(menu.startsWith("Not signed in\n  ○ sign in to send sessions\n")) << menu.toStdString();
    EXPECT_TRUE(menu.contains("\n[Kick in Ctrl+Alt+R]\n  records screen & audio\n")) << menu.toStdString();
    EXPECT_TRUE(menu.contains("\n// UP NEXT (")) << menu.toStdString();

    EXPECT_EQ(first->state(), QProcess::Running);
    terminate(*first);
    // "already running" goes to the system log only, never into the running one's file.
    EXPECT_FALSE(readFile(support.file("zelvan.log")).contains("already running"));
    EXPECT_TRUE(QString::fromUtf8(readFile(support.file("zelvan.log"))).contains("menu dump:\n" + menu.chopped(1)));
}

TEST(InstanceDesktop, UiCheckReportsEachStepAndEnds)
{
    TempSupport support;
    QProcess p;
    p.start(ZELVAN_EXECUTABLE, {"--ui-check"});
    ASSERT_TRUE(p.waitForFinished(120'000));
    EXPECT_EQ(p.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 7) << lines.join('\n').toStdString();
    for (const QString& line : lines)
        EXPECT_TRUE(line.startsWith("ui-check: ")) << line.toStdString();
    EXPECT_TRUE(lines[0].startsWith("ui-check: popover open=")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("ui-check: after ↓↓↓ selected=")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith("ui-check: after Esc open=")) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].startsWith("ui-check: hud pill frame=")) << lines[3].toStdString();
    EXPECT_TRUE(lines[4].startsWith("ui-check: hud card frame=")) << lines[4].toStdString();
    EXPECT_TRUE(lines[5].startsWith("ui-check: hud dot frame=")) << lines[5].toStdString();
    EXPECT_EQ(lines[6], "ui-check: done");
    // The real popover opened with a frame and closed on Escape; the real panel
    // showed, kept out of recordings, with the two feed lines.
    EXPECT_TRUE(lines[0].startsWith("ui-check: popover open=true ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QRegularExpression(" frame=\\{\\{-?\\d+, -?\\d+\\}, \\{\\d+, \\d+\\}\\} ")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[2].startsWith("ui-check: after Esc open=false ")) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].endsWith(" sharing=none:true")) << lines[3].toStdString();
    for (int i : {3, 4, 5})
        EXPECT_FALSE(lines[i].contains("frame=-")) << lines[i].toStdString();
    EXPECT_TRUE(lines[4].endsWith(" feed=2")) << lines[4].toStdString();
    // Qt's words go to the log file, and the popover's motion painted without a fault.
    EXPECT_FALSE(p.readAllStandardError().contains("QPainter"));
    const QByteArray log = readFile(support.file("zelvan.log"));
    EXPECT_TRUE(log.contains("ui-check: done"));
    EXPECT_FALSE(log.contains("Painter")) << log.toStdString();
}

TEST(InstanceDesktop, SingleInstanceHandsEachRequestOverWhole)
{
    using Request = SingleInstance::Request;
    TempSupport support;
    auto first = SingleInstance::claim({{}});
    ASSERT_TRUE(first);
    std::vector<Request> heard;
    first->onRequest = [&](const Request& r) { heard.push_back(r); };
    // A second claim in this process finds the lock taken and hands over.
    const std::vector<Request> sent = {{Request::Kind::url, "zelvan://board\nsign-in"},
                                       {Request::Kind::signIn, {}},
                                       {Request::Kind::url, "zelvan:p/bramel"}};
    EXPECT_FALSE(SingleInstance::claim(sent));
    QElapsedTimer waited;
    waited.start();
    while (heard.size() < sent.size() && waited.elapsed() < 60'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(heard, sent);
    // Once the first is gone the lock is free again.
    first.reset();
    EXPECT_TRUE(SingleInstance::claim({{}}));
}

// Only what a launch of ours sends is taken; everything else is named and dropped.
TEST(InstanceDesktop, AHandOverKeepsOnlyTheRequestsItKnows)
{
    const struct {
        QByteArray data;
        size_t kept;
        int dropped;
    } cases[] = {
        {"reopen\n", 0, 1},
        {"url zelvan://board\nsign-in\n", 0, 1},
        {R"({"requests":[{"kind":"url","url":"https://evil.example"}]})", 0, 1},
        {R"({"requests":[{"kind":"url","url":7}]})", 0, 1},
        {R"({"requests":[{"kind":"quit"},{"kind":"sign-in"}]})", 1, 1},
        {R"({"requests":[{"kind":"sign-in","url":"zelvan://x"}]})", 0, 1},
        {R"({"requests":[{"kind":"reopen"},{"kind":"url","url":"ZELVAN://p/x"}]})", 2, 0},
        {R"({"requests":{}})", 0, 1},
    };
    for (const auto& c : cases) {
        QStringList dropped;
        EXPECT_EQ(SingleInstance::decode(c.data, &dropped).size(), c.kept) << c.data.toStdString();
        EXPECT_EQ(dropped.size(), c.dropped) << c.data.toStdString();
    }
}

// `zelvan --sign-in` while one runs: the running one starts the sign-in and
// shows it in its settings window.
TEST(InstanceDesktop, ASecondSignInIsHandedOverAsASignIn)
{
    TempSupport support;
    OfflineSuite suite;
    auto first = start({});
    QByteArray err;
    ASSERT_TRUE(waitForLog(*first, err, "[Zelvan] launched ")) << err.toStdString();

    QProcess second;
    second.start(ZELVAN_EXECUTABLE, {"--sign-in"});
    ASSERT_TRUE(second.waitForFinished(60'000));
    EXPECT_EQ(second.exitCode(), 0);
    const auto settingsShown = [] {
        QProcess p;
        p.start("xdotool", {"search", "--onlyvisible", "--name", "^Zelvan Settings$"});
        return p.waitForFinished(20'000) && p.exitCode() == 0;
    };
    EXPECT_TRUE(waitFor(settingsShown, 60)) << err.toStdString();
    terminate(*first);
}

// A support folder that cannot be made or written is named at start.
TEST(InstanceDesktop, AnUnwritableSupportFolderIsNamedAtStart)
{
    TempSupport support;
    OfflineSuite suite;
    // A plain file where a parent folder should be: no folder can be made under it.
    const QString blocker = support.file("not-a-folder");
    writeFile(blocker, "x");
    const QString folder = blocker + "/Zelvan";
    auto started = start({}, {{"ZELVAN_SUPPORT_DIR", folder}});
    QProcess& p = *started;
    QByteArray err;
    EXPECT_TRUE(waitForLog(p, err, "[Zelvan] launched ")) << err.toStdString();
    EXPECT_TRUE(err.contains(("[Zelvan] the support folder " + folder + " cannot be written").toUtf8()))
        << err.toStdString();
    // The user sees it too: a box at start, titled as ours.
    ASSERT_TRUE(waitFor(boxShown, 120)) << err.toStdString();
    ASSERT_TRUE(closeBox());
    // A kick-in then fails in a box that says which folder failed.
    QProcess::execute("xdotool", {"key", "ctrl+alt+r"});
    EXPECT_TRUE(waitFor(boxShown, 120)) << err.toStdString();
    EXPECT_TRUE(waitForLog(p, err, ("start failed: cannot create the session folder " + folder).toUtf8()))
        << err.toStdString();
    terminate(p);
}

// A damaged settings file: the user is told at start, once.
TEST(InstanceDesktop, ADamagedSettingsFileIsSaidAtStartOnce)
{
    TempSupport support;
    const QString suite = "damaged-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString file = Settings::suite(suite)->fileName();
    writeFile(file, QByteArray("[General]\nbreakMinutes=40\n\xff\xfe\x01 junk\n[General\n"));
    for (int run = 1; run <= 2; ++run) {
        auto started = start({}, {{"ZELVAN_DEFAULTS_SUITE", suite}});
        QProcess& p = *started;
        QByteArray err;
        ASSERT_TRUE(waitForLog(p, err, "[Zelvan] launched ")) << err.toStdString();
        if (run == 1) {
            EXPECT_TRUE(waitFor(boxShown, 120)) << err.toStdString();
            EXPECT_TRUE(err.contains("could not be read")) << err.toStdString();
        } else {
            QThread::msleep(2000);
            EXPECT_FALSE(boxShown()) << "said again on the next start";
        }
        terminate(p);
    }
    EXPECT_TRUE(readFile(file).contains("breakMinutes=40"));
    Settings::removeSuite(suite);
}

// The mean lightness (0–255) of the window of ours on screen titled "Zelvan";
// -1 when there is none.
int boxLightness()
{
    QProcess p;
    p.start("xdotool", {"search", "--onlyvisible", "--name", "^Zelvan$"});
    if (!p.waitForFinished(20'000) || p.exitCode() != 0)
        return -1;
    const WId id = p.readAllStandardOutput().split('\n').value(0).trimmed().toULongLong();
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(id).toImage();
    if (image.isNull())
        return -1;
    qint64 sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += QColor(image.pixel(x, y)).lightness();
    return int(sum / (qint64(image.width()) * image.height()));
}

// The box that says the settings were damaged and the note a pin asks for
// draw in the scheme the rest of the app draws in.
TEST(InstanceDesktop, ItsDialogsFollowTheColourScheme)
{
    // Something bright under the region picker, to see it dim.
    QWidget backdrop;
    backdrop.setStyleSheet("background: white;");
    backdrop.setGeometry(200, 150, 700, 500);
    backdrop.show();
    ASSERT_TRUE(waitFor([&] { return backdrop.isVisible(); }, 20));
    for (const QString scheme : {"dark", "light"}) {
        TempSupport support;
        const QString suite = "scheme-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString file = Settings::suite(suite)->fileName();
        writeFile(file, QByteArray("[General\n\xff\xfe junk\n"));
        auto started = start({}, {{"ZELVAN_DEFAULTS_SUITE", suite}, {"ZELVAN_COLOR_SCHEME", scheme}});
        QProcess& p = *started;
        QByteArray err;
        ASSERT_TRUE(waitForLog(p, err, "[Zelvan] launched ")) << err.toStdString();
        const auto inScheme = [&](int lightness) { return scheme == "dark" ? lightness < 100 : lightness > 150; };
        int seen = -1;
        EXPECT_TRUE(waitFor([&] { return inScheme(seen = boxLightness()); }, 60))
            << "the damaged-settings box, " << scheme.toStdString() << ": lightness " << seen;
        ASSERT_TRUE(closeBox());

        backdrop.raise();
        const QPoint middle = backdrop.geometry().center();
        const auto dimmed = [&] {
            return qRed(
                       QGuiApplication::primaryScreen()->grabWindow(0, middle.x(), middle.y(), 1, 1).toImage().pixel(0, 0))
                < 220;
        };
        ASSERT_TRUE(waitFor([&] { return !dimmed(); }, 20));
        QProcess::execute("xdotool", {"key", "ctrl+alt+p"});
        ASSERT_TRUE(waitFor(dimmed, 60)) << "no region picker\n" << err.toStdString();
        QProcess::execute("xdotool",
                          QStringLiteral("mousemove 300 250 mousedown 1 mousemove 450 350 mousemove 500 400 "
                                         "mouseup 1")
                              .split(u' '));
        EXPECT_TRUE(waitFor([&] { return inScheme(seen = boxLightness()); }, 60))
            << "the pin note, " << scheme.toStdString() << ": lightness " << seen;
        ASSERT_TRUE(closeBox("Escape"));
        terminate(p);
        QFile::remove(file + ".unreadable");
        Settings::removeSuite(suite);
    }
}

// In the settings file's place something that is no settings file: a FIFO
// (never waited on), or random bytes. The app launches, says so in a box, and
// the thing is kept aside.
TEST(InstanceDesktop, ASettingsFileThatIsNoFileOfSettingsIsSetAsideAndSaid)
{
    for (const std::string kind : {"a FIFO", "random bytes"}) {
        TempSupport support;
        const QString suite = "notafile-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString file = Settings::suite(suite)->fileName();
        ASSERT_TRUE(QFile::remove(file));
        if (kind == "a FIFO") {
            ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        } else {
            QByteArray noise(4096, 0);
            quint32 state = 11;
            for (char& b : noise)
                b = char((state = state * 1103515245u + 12345u) >> 24);
            writeFile(file, noise);
        }
        auto started = start({}, {{"ZELVAN_DEFAULTS_SUITE", suite}});
        QProcess& p = *started;
        QByteArray err;
        ASSERT_TRUE(waitForLog(p, err, "[Zelvan] launched ")) << kind << "\n" << err.toStdString();
        EXPECT_TRUE(waitFor(boxShown, 120)) << kind << "\n" << err.toStdString();
        EXPECT_TRUE(err.contains("could not be read")) << kind << "\n" << err.toStdString();
        EXPECT_TRUE(QFileInfo(file + ".unreadable").exists()) << kind;
        terminate(p);
        QFile::remove(file + ".unreadable");
        Settings::removeSuite(suite);
    }
}

namespace {

// No runtime folder from the session: the lock and socket must find a folder of
// their own under TMPDIR, where another account may have been first.
class NoRuntimeFolder {
public:
    NoRuntimeFolder()
        : runtime_(qgetenv("XDG_RUNTIME_DIR"))
        , tmp_(qgetenv("TMPDIR"))
    {
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", dir_.path().toUtf8());
    }
    ~NoRuntimeFolder()
    {
        qputenv("XDG_RUNTIME_DIR", runtime_);
        qputenv("TMPDIR", tmp_);
    }
    QString path() const { return dir_.path(); }
    // The name every account would choose first.
    QString shared() const { return dir_.filePath("zelvan-" + QString::number(::getuid())); }

private:
    QByteArray runtime_, tmp_;
    QTemporaryDir dir_;
};

// Only this user, and nobody else, can reach the folder: ours, 0700, no link.
bool privateFolder(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
        && (st.st_mode & 0777) == 0700;
}

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
}

} // namespace

TEST(InstanceDesktop, TheLockAndSocketLiveOnlyInAFolderOfTheUsersOwn)
{
    TempSupport support;
    struct Case {
        const char* name;
        std::function<void(const QString& shared)> squat; // what is at the shared name first
    };
    const QString elsewhere = QDir::temp().filePath("zelvan-elsewhere-" + QString::number(::getpid()));
    const std::vector<Case> cases = {
        {"nothing there", [](const QString&) {}},
        {"open to everyone",
         [](const QString& shared) {
             ASSERT_TRUE(QDir().mkpath(shared));
             ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
         }},
        {"a link to a private folder",
         [&](const QString& shared) {
             ASSERT_TRUE(QDir().mkpath(elsewhere));
             ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0700), 0);
             ASSERT_TRUE(QFile::link(elsewhere, shared));
         }},
        {"another account's",
         [](const QString& shared) {
             ASSERT_TRUE(QDir().mkpath(shared));
             ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0700), 0);
             // Only root can give a folder away; as another user this case is the same as the first.
             if (::getuid() == 0) {
                 ASSERT_EQ(::chown(QFile::encodeName(shared).constData(), 65534, 65534), 0);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoRuntimeFolder runtime;
        c.squat(runtime.shared());
        const bool squatted = std::string(c.name) != "nothing there"
            && (std::string(c.name) != "another account's" || ::getuid() == 0);
        auto instance = SingleInstance::claim({{}});
        ASSERT_TRUE(instance);
        const QString lock = SingleInstance::lockPath();
        const QString folder = QFileInfo(lock).path();
        EXPECT_EQ(QFileInfo(SingleInstance::socketPath()).path(), folder);
        EXPECT_TRUE(privateFolder(folder)) << folder.toStdString();
        EXPECT_EQ(folder == runtime.shared(), !squatted) << folder.toStdString();
        EXPECT_EQ(modeOf(lock), mode_t(0600)) << lock.toStdString();
        instance.reset();
        QDir(elsewhere).removeRecursively();
    }
}

// The real application with no runtime folder, after another account took the
// shared name and listens there: it neither yields to that account nor hands
// it the link; it runs and opens the link itself.
TEST(InstanceDesktop, AFolderAnotherAccountMadeIsNeverTrusted)
{
    TempSupport support;
    OfflineSuite suite;
    NoRuntimeFolder runtime;
    const QString name = [] {
        QTemporaryDir probe;
        qputenv("XDG_RUNTIME_DIR", probe.path().toUtf8());
        ::chmod(QFile::encodeName(probe.path()).constData(), 0700);
        const QString n = QFileInfo(SingleInstance::lockPath()).completeBaseName();
        qunsetenv("XDG_RUNTIME_DIR");
        return n;
    }();
    ASSERT_FALSE(name.isEmpty());
    const QString shared = runtime.shared();
    ASSERT_TRUE(QDir().mkpath(shared));
    ::chmod(QFile::encodeName(shared).constData(), 0777);
    // Every name it could guess: in that folder and right in the temporary folder.
    std::vector<std::unique_ptr<QLockFile>> held;
    std::vector<std::unique_ptr<QLocalServer>> squatters;
    for (const QString& dir : {shared, runtime.path()}) {
        held.push_back(std::make_unique<QLockFile>(dir + "/" + name + ".lock"));
        ASSERT_TRUE(held.back()->tryLock(0));
        squatters.push_back(std::make_unique<QLocalServer>());
        squatters.back()->setSocketOptions(QLocalServer::WorldAccessOption);
        ASSERT_TRUE(squatters.back()->listen(dir + "/" + name + ".sock"));
    }
    if (::getuid() == 0)
        ::chown(QFile::encodeName(shared).constData(), 65534, 65534);

    auto app = start({"zelvan://p/secret-project"});
    QByteArray err;
    ASSERT_TRUE(waitForLog(*app, err, "[Zelvan] launched ")) << err.toStdString();
    EXPECT_TRUE(waitForLog(*app, err, "[Zelvan] deep link ")) << err.toStdString();
    QCoreApplication::processEvents();
    for (const auto& squatter : squatters)
        EXPECT_FALSE(squatter->hasPendingConnections()) << "the link went to the other account";
    terminate(*app);
}

// What a later start hands over is one request per argument: a line break inside
// a link can never make a second request. Such a link is refused with one line;
// a command line the program does not understand hands nothing over.
TEST(InstanceDesktop, AHandOverCarriesEachArgumentWholeAndNothingElse)
{
    TempSupport support;
    OfflineSuite suite;
    auto first = start({});
    QByteArray err;
    ASSERT_TRUE(waitForLog(*first, err, "[Zelvan] launched ")) << err.toStdString();

    const auto later = [](const QStringList& args) {
        QProcess p;
        p.start(ZELVAN_EXECUTABLE, args);
        EXPECT_TRUE(p.waitForFinished(60'000));
        return p.exitCode();
    };
    EXPECT_EQ(later({"--bogus"}), 2);
    EXPECT_EQ(later({"zelvan://board\nsign-in"}), 0);
    EXPECT_EQ(later({"zelvan://board\nurl zelvan://p/injected"}), 0);
    EXPECT_EQ(later({"zelvan://board\rreopen"}), 0);
    // Hand-overs are heard in the order they came: once this one is, the others were.
    EXPECT_EQ(later({"zelvan://p/marker"}), 0);
    ASSERT_TRUE(waitForLog(*first, err, "deep link project(slug: \"marker\")")) << err.toStdString();

    EXPECT_EQ(err.count("[Zelvan] deep link refused: it holds a control character"), 3) << err.toStdString();
    EXPECT_FALSE(err.contains("slug: \"injected\"")) << err.toStdString();
    EXPECT_FALSE(err.contains("sign-in:")) << err.toStdString();
    QProcess settings;
    settings.start("xdotool", {"search", "--onlyvisible", "--name", "^Zelvan Settings$"});
    ASSERT_TRUE(settings.waitForFinished(20'000));
    EXPECT_NE(settings.exitCode(), 0) << "a sign-in was started";
    terminate(*first);
}

// A later start whose links do not fit one hand-over says so and exits 2; the
// running one hears nothing of it.
TEST(InstanceDesktop, ALaterStartWithTooManyLinksSaysSo)
{
    TempSupport support;
    OfflineSuite suite;
    auto first = start({});
    QByteArray err;
    ASSERT_TRUE(waitForLog(*first, err, "[Zelvan] launched ")) << err.toStdString();
    QStringList links;
    for (int i = 0; i < 20'000; ++i)
        links << QStringLiteral("zelvan://p/project-%1").arg(i);
    QProcess later;
    later.start(ZELVAN_EXECUTABLE, links);
    ASSERT_TRUE(later.waitForFinished(120'000));
    EXPECT_EQ(later.exitStatus(), QProcess::NormalExit) << "killed by signal " << later.exitCode();
    EXPECT_EQ(later.exitCode(), 2);
    const QByteArray said = later.readAllStandardError();
    EXPECT_TRUE(said.contains("too many links to hand over")) << said.toStdString();
    // The same hand-over as one small one is still heard: nothing of the large one came first.
    QProcess marker;
    marker.start(ZELVAN_EXECUTABLE, {"zelvan://p/marker"});
    ASSERT_TRUE(marker.waitForFinished(60'000));
    ASSERT_TRUE(waitForLog(*first, err, "deep link project(slug: \"marker\")")) << err.toStdString();
    EXPECT_FALSE(err.contains("instance: ")) << err.toStdString();
    EXPECT_FALSE(err.contains("project-1")) << err.toStdString();
    terminate(*first);
}

namespace {

// What is put in the place of one of its own files.
// `huge`: a regular file of a gigabyte (sparse), far more than the file ever holds.
enum class Squat { fifo, folder, endless, huge };

struct Planted {
    const char* name;
    Squat squat;
    // The file's path, for a support folder and a settings file.
    std::function<QString(const QString& settingsFile)> where;
};

void PrintTo(const Planted& p, std::ostream* os)
{
    *os << p.name;
}

class NoFileInItsPlace : public testing::TestWithParam<Planted> {};

} // namespace

// Something that is no regular file in the place of one of its own files (a
// FIFO, a folder, a link to an endless device), or a file far larger than it
// ever is, holds neither the launch nor the quit up, nor is it read whole: it
// is set aside with one log line.
TEST_P(NoFileInItsPlace, HoldsNothingUpAndIsSetAside)
{
    const Planted planted = GetParam();
    TempSupport support;
    const QString suite = "squat-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString file;
    {
        Settings settings(Settings::suite(suite));
        settings.setPlatformBase("http://127.0.0.1:1");
        settings.setTrackWorkday(true);
        file = settings.d().fileName();
    }
    const QString path = planted.where(file);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile::remove(path);
    switch (planted.squat) {
    case Squat::fifo:
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
    case Squat::folder:
        ASSERT_TRUE(QDir().mkpath(path));
        break;
    case Squat::endless:
        ASSERT_TRUE(QFile::link("/dev/zero", path));
        break;
    case Squat::huge: {
        QFile huge(path);
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly) && huge.resize(qint64(1) << 30));
        break;
    }
    }
    auto started = start({}, {{"ZELVAN_DEFAULTS_SUITE", suite}});
    QProcess& p = *started;
    QByteArray err;
    ASSERT_TRUE(waitForLog(p, err, "[Zelvan] launched ")) << err.toStdString();
    // What needs the account (the work day's catch-up, the kept sign-out) comes
    // once the keyring has answered.
    if (err.contains("keyring not answered yet")) {
        ASSERT_TRUE(waitForLog(p, err, "[Zelvan] keyring read: ")) << err.toStdString();
    }
    // A whole read would have taken a gigabyte: the peak stays far below it.
    QFile status(QString("/proc/%1/status").arg(p.processId()));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    const QString peak = QString::fromLatin1(status.readAll()).section("VmHWM:", 1).section("kB", 0, 0).trimmed();
    EXPECT_LT(peak.toLongLong(), 512 * 1024) << "peak " << peak.toStdString() << " kB";
    terminate(p);
    err += p.readAllStandardError();
    EXPECT_EQ(err.count(("[Zelvan] files: " + path + " is ").toUtf8()), 1) << err.toStdString();
    QFileInfo aside(path + ".unusable");
    EXPECT_TRUE(aside.exists() || aside.isSymLink()) << "not set aside";
    Settings::removeSuite(suite);
}

INSTANTIATE_TEST_SUITE_P(
    InstanceDesktop, NoFileInItsPlace,
    testing::Values(
        Planted{"SettingsLockFifo", Squat::fifo, [](const QString& s) { return s + ".lock"; }},
        Planted{"SettingsLockFolder", Squat::folder, [](const QString& s) { return s + ".lock"; }},
        Planted{"SettingsLockEndless", Squat::endless, [](const QString& s) { return s + ".lock"; }},
        Planted{"UnsentWorkdays", Squat::fifo, [](const QString&) { return Paths::workday() + "/unsent.json"; }},
        Planted{"TodaysWorkday", Squat::fifo,
                [](const QString&) {
                    return Paths::workday() + "/" + Fmt::day(QDateTime::currentDateTime()) + ".jsonl";
                }},
        Planted{"KeptSignOut", Squat::fifo, [](const QString&) { return Paths::support() + "/board-signout.json"; }},
        Planted{"PinQueue", Squat::fifo, [](const QString&) { return Paths::pins() + "/queue.json"; }},
        Planted{"LogFile", Squat::fifo, [](const QString&) { return Paths::logFile(); }},
        Planted{"VoiceMean", Squat::fifo, [](const QString&) { return Paths::support() + "/voice-mean.txt"; }},
        Planted{"HugeUnsentWorkdays", Squat::huge, [](const QString&) { return Paths::workday() + "/unsent.json"; }},
        Planted{"HugeTodaysWorkday", Squat::huge,
                [](const QString&) {
                    return Paths::workday() + "/" + Fmt::day(QDateTime::currentDateTime()) + ".jsonl";
                }},
        Planted{"HugeKeptSignOut", Squat::huge, [](const QString&) { return Paths::support() + "/board-signout.json"; }},
        Planted{"HugePinQueue", Squat::huge, [](const QString&) { return Paths::pins() + "/queue.json"; }},
        Planted{"HugeVoiceMean", Squat::huge, [](const QString&) { return Paths::support() + "/voice-mean.txt"; }}),
    [](const testing::TestParamInfo<Planted>& info) { return std::string(info.param.name); });
