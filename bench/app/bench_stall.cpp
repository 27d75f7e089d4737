// How long the application's main thread stops answering: a 10 ms timer put
// into the running zelvan (stall_probe, preloaded) notes how late each tick
// comes, and this reports the longest delay in each window of a user's use:
//
//   launch      exec → tray icon on screen, and 3 s more
//   idle        a while in the tray, the work day tracked
//   workday     each work-day sample within the idle while (the second before
//               its file changed, and half a second after)
//   popover     a click on the icon → the popover on screen, and 1 s more (5 times)
//   popover 1st the first of those: it builds the panel and draws it first
//   popover 2-5 the four after it
//   recording   Ctrl+Alt+R, 8 s of recording, Ctrl+Alt+R, and 3 s more
//   stop        Ctrl+Alt+R → "recording stopped", and 3 s more
//   voice key   Ctrl+Alt+Space held for 1 s, and 2 s more (3 times)
//   sound stall the sound server stops answering for 2 s just before the voice
//               key is pressed, and again just before a recording starts
//
// Then once signed in on the local fake platform, with 200 finished sessions of
// 10 minutes each waiting on disk and 20 pins queued:
//
//   busy launch exec → tray icon on screen, and 3 s more
//   pins sent   in the open popover, "Send…" for the 20 pins (by its keys) →
//               their session uploaded, and 2 s more
//   rec start   Ctrl+Alt+R → "recording started", and 1 s more
//   rec stop    Ctrl+Alt+R → "recording stopped", and 3 s more
//   upload      the recording's upload to Personal while the notification
//               daemon is stopped (it takes questions and never answers), up to
//               "uploaded", and 3 s more
//
// Beside it the same probe runs in a bare Qt program (bench_tray_floor
// --no-icon): its stalls are the machine's, not zelvan's. All of it
// once with the desktop keyring answering and once with it taking questions and
// never answering (its process stopped, then let go on again). zelvan talks to
// a sound server of the bench's own, so that it can be stopped without
// touching the desktop's. A report only: the figures move with the machine's load.
//
//   bench_stall [--seconds N]     N seconds of idle (default 35: two work-day samples)
//   bench_stall --signed-in       the signed-in windows only
//   BENCH_STALL_ZELVAN=path       measures that zelvan instead of this build's
//   BENCH_STALL_STACKS=path       zelvan's main-thread stacks while it stalls go
//                                 there, and each window's bounds to stderr
#include "core/Accounts.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "platform/DesktopHelpers.h"
#include "session/Frames.h"
#include "session/PinQueue.h"
#include "session/Session.h"
#include "support/FakePlatform.h"
#include "support/FakeWebPlatform.h"
#include "support/JourneyDriver.h"
#include "support/LongSession.h"
#include "support/PrivatePulse.h"
#include "support/TestSupport.h"
#include "support/TraySlash.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTimeZone>
#include <QLabel>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

double monotonic()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Window {
    std::string name;
    double from = 0, to = 0;
};

struct Stall {
    double at = 0, ms = 0;
};

const std::vector<const char*> windowNames = {"launch",      "idle",      "workday", "popover",   "popover 1st",
                                              "popover 2-5", "recording", "stop",    "voice key", "sound stall"};
const std::vector<const char*> signedInNames = {"busy launch", "pins sent", "rec start", "rec stop", "upload"};

std::vector<Stall> readStalls(const QString& path)
{
    std::vector<Stall> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2)
            out.push_back({parts[0].toDouble(), parts[1].toDouble()});
    }
    return out;
}

// Spends `seconds` and gives the moments a file of `dir` changed meanwhile.
std::vector<double> spendWatching(const QString& dir, double seconds)
{
    std::map<QString, QDateTime> seen;
    std::vector<double> changes;
    auto look = [&](bool note) {
        for (const QFileInfo& f : QDir(dir).entryInfoList(QDir::Files)) {
            QDateTime& was = seen[f.fileName()];
            if (f.lastModified() != was) {
                if (note)
                    changes.push_back(monotonic());
                was = f.lastModified();
            }
        }
    };
    look(false);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] { look(true); });
    poll.start(50);
    JourneyDriver::spend(seconds);
    return changes;
}

bool key(const char* upOrDown, const char* keys)
{
    return run("xdotool", {upOrDown, keys});
}

// Ctrl+Alt+Space held for a second; the window from the press to 2 s after.
bool voicePress(std::vector<Window>& windows, const char* name, PrivatePulse* stallFirst)
{
    const double from = monotonic();
    if (stallFirst)
        stallFirst->pause();
    const bool down = key("keydown", "ctrl+alt+space");
    JourneyDriver::spend(1);
    const bool up = key("keyup", "ctrl+alt+space");
    if (stallFirst) {
        JourneyDriver::spend(1);
        stallFirst->resume();
    }
    JourneyDriver::spend(2);
    windows.push_back({name, from, monotonic()});
    return down && up;
}

// Ctrl+Alt+R, 8 s, Ctrl+Alt+R and 3 s more; with `stopName`, the stop on its
// own too: Ctrl+Alt+R → "recording stopped" and 3 s more (the heap's pages go
// back a second after it).
bool record(JourneyDriver& app, std::vector<Window>& windows, const char* name, PrivatePulse* stallFirst,
            const char* stopName = nullptr)
{
    const double from = monotonic();
    if (stallFirst) {
        stallFirst->pause();
        QTimer::singleShot(2000, [stallFirst] { stallFirst->resume(); });
    }
    // The log, not the session folder: an earlier recording's folder is still there.
    const qsizetype before = app.log().count("recording started: ");
    const qsizetype stops = app.log().count("recording stopped: ");
    const bool started = run("xdotool", {"key", "ctrl+alt+r"})
        && waitFor([&] { return app.log().count("recording started: ") > before; }, 120);
    JourneyDriver::spend(8);
    const double stopping = monotonic();
    const bool stopped =
        app.wrapUp() && waitFor([&] { return app.log().count("recording stopped: ") > stops; }, 120);
    JourneyDriver::spend(3);
    windows.push_back({name, from, monotonic()});
    if (stopName)
        windows.push_back({stopName, stopping, monotonic()});
    return started && stopped;
}

// The longest stall of zelvan and of the floor within each window that happened.
void report(const char* run, const std::vector<const char*>& names, const std::vector<Window>& windows,
            const std::vector<Stall>& ours, const std::vector<Stall>& floors)
{
    // The longest stall within the windows named `name`, and how many passed 50 ms.
    auto worst = [&](const char* name, const std::vector<Stall>& all) {
        std::pair<double, int> out{0, 0};
        for (const Window& w : windows) {
            if (w.name != name)
                continue;
            for (const Stall& s : all)
                if (s.at >= w.from && s.at <= w.to + s.ms / 1000) {
                    out.first = std::max(out.first, s.ms);
                    out.second += s.ms > 50 ? 1 : 0;
                }
        }
        return out;
    };
    // With the main thread's stacks taken, where each window lies in them.
    if (qEnvironmentVariableIsSet("BENCH_STALL_STACKS"))
        for (const Window& w : windows)
            std::fprintf(stderr, "window %s %s %.3f %.3f\n", run, w.name.c_str(), w.from, w.to);
    for (const char* name : names) {
        if (std::none_of(windows.begin(), windows.end(), [&](const Window& w) { return w.name == name; })) {
            std::printf("%-10s %-12s (did not happen)\n", run, name);
            continue;
        }
        const auto [zMs, zOver] = worst(name, ours);
        const auto [fMs, fOver] = worst(name, floors);
        std::printf("%-10s %-12s zelvan %7.1f ms (%2d over 50 ms)   floor %7.1f ms (%2d over 50 ms)\n", run, name,
                    zMs, zOver, fMs, fOver);
    }
}

// The program measured: this build's, or another build's to compare
// ($BENCH_STALL_ZELVAN).
QString zelvanExecutable()
{
    return qEnvironmentVariable("BENCH_STALL_ZELVAN", QStringLiteral(ZELVAN_EXECUTABLE));
}

// The floor: the probe in a bare Qt program, its stalls written to `stalls`;
// it ends with the pointer.
std::unique_ptr<QProcess, void (*)(QProcess*)> startFloor(const QString& probe, const QString& stalls)
{
    std::unique_ptr<QProcess, void (*)(QProcess*)> floor(new QProcess, [](QProcess* p) {
        p->kill();
        p->waitForFinished(10'000);
        delete p;
    });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", probe);
    env.insert("BENCH_STALL_FILE", stalls);
    env.remove("BENCH_STALL_STACKS");
    floor->setProcessEnvironment(env);
    floor->start(QStringLiteral(TRAY_FLOOR), {QStringLiteral("--no-icon")});
    return floor;
}

// zelvan's variables for the probe and the bench's sound server.
std::map<QString, QString> probed(const QString& probe, const QString& stalls, const PrivatePulse& sound)
{
    return {{"LD_PRELOAD", probe}, {"BENCH_STALL_FILE", stalls}, {"PULSE_SERVER", sound.address()}};
}

// Launches zelvan and waits for its tray icon on screen; false (said why) when either never came.
bool launchToIcon(JourneyDriver& app, const JourneyDriver::Launch& launch, QRect& icon)
{
    if (!app.launch(launch)) {
        std::fprintf(stderr, "no launch\n%s\n", app.log().constData());
        return false;
    }
    if (!waitFor([&] { return !(icon = slashOnScreen()).isEmpty(); }, 120)) {
        std::fprintf(stderr, "no tray icon\n");
        return false;
    }
    return true;
}

// One run of the application through the windows; false when a step never came.
bool pass(const char* keyring, double idleSeconds, const QString& probe)
{
    QTemporaryDir dir;
    const QString stalls = dir.filePath("stalls.txt");
    TempSupport support;
    PrivatePulse sound;
    if (!sound.started()) {
        std::fprintf(stderr, "no sound server of the bench's own\n");
        return false;
    }
    const QString suite = QStringLiteral("bench-stall-") + keyring;
    Settings(Settings::suite(suite)).setTrackWorkday(true);
    JourneyDriver app{zelvanExecutable()};
    std::vector<Window> windows;
    // The floor: the same probe in a bare Qt program, beside zelvan the whole
    // while. What it suffers is the machine's load.
    const QString floorStalls = dir.filePath("floor.txt");
    auto floor = startFloor(probe, floorStalls);

    double from = monotonic();
    QRect icon;
    if (!launchToIcon(app, {.suite = suite, .env = probed(probe, stalls, sound)}, icon))
        return false;
    JourneyDriver::spend(3);
    windows.push_back({"launch", from, monotonic()});

    from = monotonic();
    const std::vector<double> samples = spendWatching(support.file("workday"), idleSeconds);
    windows.push_back({"idle", from, monotonic()});
    for (double at : samples)
        windows.push_back({"workday", at - 1, at + 0.5});

    for (int i = 0; i < 5; ++i) {
        from = monotonic();
        if (!JourneyDriver::click(icon.center()) || !waitFor([] { return !popoverOnScreen().isEmpty(); }, 120)) {
            std::fprintf(stderr, "no popover\n");
            return false;
        }
        JourneyDriver::spend(1);
        windows.push_back({"popover", from, monotonic()});
        windows.push_back({i == 0 ? "popover 1st" : "popover 2-5", from, monotonic()});
        JourneyDriver::click(icon.center());
        waitFor([] { return popoverOnScreen().isEmpty(); }, 60);
        JourneyDriver::spend(0.5);
    }

    for (int i = 0; i < 3; ++i)
        if (!voicePress(windows, "voice key", nullptr)) {
            std::fprintf(stderr, "no voice key\n");
            return false;
        }
    if (!record(app, windows, "recording", nullptr, "stop")) {
        std::fprintf(stderr, "no recording\n%s\n", app.log().constData());
        return false;
    }
    JourneyDriver::spend(2);
    if (!voicePress(windows, "sound stall", &sound) || !record(app, windows, "sound stall", &sound)) {
        std::fprintf(stderr, "no voice key or recording with the sound server stalled\n%s\n", app.log().constData());
        return false;
    }
    // The quit's teardown is no window's: a stall it makes begins well after
    // the last window ends.
    JourneyDriver::spend(1);
    app.terminate();
    app.ended(60);

    floor.reset();

    report(keyring, windowNames, windows, readStalls(stalls), readStalls(floorStalls));
    return true;
}

// A process id of the bus name's owner, or 0.
pid_t ownerOf(const QString& name)
{
    const QDBusReply<uint> owner = QDBusConnection::sessionBus().interface()->servicePid(name);
    return owner.isValid() ? pid_t(owner.value()) : 0;
}

// Signed in on the local fake platform, with sessions and pins waiting on disk,
// through the windows that read, send and upload them.
bool signedInPass(const QString& probe)
{
    QTemporaryDir dir;
    const QString stalls = dir.filePath("stalls.txt");
    TempSupport support;
    PrivatePulse sound;
    PrivateKeyring keyring;
    FakePlatform platform;
    FakeWebPlatform::Options options;
    options.projects.clear(); // every session goes to Personal, nothing is asked
    FakeWebPlatform web(platform, options);
    platform.start();
    if (!sound.started()) {
        std::fprintf(stderr, "no sound server of the bench's own\n");
        return false;
    }
    // Notifications are off under a defaults suite of its own: the standard
    // store, in the private desktop's own configuration folder.
    {
        Settings settings(Settings::standard());
        settings.setPlatformBase(platform.base());
        Accounts accounts(settings);
        if (!accounts.signIn(QString::fromStdString(options.key), "ada@example.com", "Ada Lovelace")) {
            std::fprintf(stderr, "no sign-in\n");
            return false;
        }
        accounts.apply({"ada@example.com", "Ada Lovelace", std::nullopt}, {});
    }
    const QDateTime day(QDate(2026, 1, 5), QTime(8, 0), QTimeZone::utc());
    for (int i = 0; i < 200; ++i)
        writeLongSession(Paths::recordings(), day.addSecs(i * 700));
    const QByteArray jpeg = Frames::jpeg(QImage(400, 300, QImage::Format_RGB32), 0.7, 1800).value_or(QByteArray());
    for (int i = 0; i < 20; ++i)
        PinQueue::add(jpeg, QStringLiteral("pin %1").arg(i + 1));

    JourneyDriver app{zelvanExecutable()};
    std::vector<Window> windows;
    const QString floorStalls = dir.filePath("floor.txt");
    auto floor = startFloor(probe, floorStalls);

    double from = monotonic();
    QRect icon;
    if (!launchToIcon(app,
                      {.keyringService = keyring.name(),
                       .env = probed(probe, stalls, sound),
                       .unset = {"ZELVAN_DEFAULTS_SUITE", "ZELVAN_NOTIFY"}},
                      icon))
        return false;
    JourneyDriver::spend(3);
    windows.push_back({"busy launch", from, monotonic()});

    // The pins' card follows the four quick rows and the projects' card (none yet).
    bool sent = JourneyDriver::click(icon.center()) && waitFor([] { return !popoverOnScreen().isEmpty(); }, 120);
    JourneyDriver::spend(1);
    from = monotonic();
    for (int i = 0; sent && i < 6; ++i)
        sent = key("key", "Down");
    sent = sent && key("key", "Return") && app.logged("uploaded Pins", 120);
    JourneyDriver::spend(2);
    if (sent)
        windows.push_back({"pins sent", from, monotonic()});
    else
        std::fprintf(stderr, "the pins were not sent\n%s\n", app.log().right(3000).constData());
    if (!popoverOnScreen().isEmpty())
        JourneyDriver::click(icon.center());
    JourneyDriver::spend(1);

    // The notification daemon stops answering; the upload's notification is
    // its first post since.
    const pid_t daemon = ownerOf(QStringLiteral("org.freedesktop.Notifications"));
    if (daemon == 0 || ::kill(daemon, SIGSTOP) != 0) {
        std::fprintf(stderr, "no notification daemon to stop\n");
        return false;
    }
    auto resume = qScopeGuard([daemon] { ::kill(daemon, SIGCONT); });
    from = monotonic();
    const qsizetype started = app.log().count("recording started: ");
    if (!run("xdotool", {"key", "ctrl+alt+r"})
        || !waitFor([&] { return app.log().count("recording started: ") > started; }, 120)) {
        std::fprintf(stderr, "no recording\n%s\n", app.log().constData());
        return false;
    }
    JourneyDriver::spend(1);
    windows.push_back({"rec start", from, monotonic()});
    JourneyDriver::spend(6);
    from = monotonic();
    const qsizetype uploads = app.log().count("uploaded ");
    if (!app.wrapUp() || !app.logged("recording stopped: ", 120)) {
        std::fprintf(stderr, "no stop\n%s\n", app.log().constData());
        return false;
    }
    const double stopped = monotonic();
    JourneyDriver::spend(3);
    windows.push_back({"rec stop", from, monotonic()});
    if (!waitFor([&] { return app.log().count("uploaded ") > uploads; }, 120)) {
        std::fprintf(stderr, "no upload\n%s\n", app.log().constData());
        return false;
    }
    JourneyDriver::spend(3);
    windows.push_back({"upload", stopped, monotonic()});
    resume.dismiss();
    ::kill(daemon, SIGCONT);

    JourneyDriver::spend(1); // as in pass(): the quit is no window's
    app.terminate();
    app.ended(60);
    floor.reset();
    report("signed in", signedInNames, windows, readStalls(stalls), readStalls(floorStalls));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    double idleSeconds = 35;
    bool signedInOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--seconds" && i + 1 < argc)
            idleSeconds = std::max(1.0, std::atof(argv[i + 1]));
        signedInOnly = signedInOnly || std::string(argv[i]) == "--signed-in";
    }
    const QString probe = QStringLiteral(STALL_PROBE);
    // A window in front, so that the work day has something to note.
    QLabel front(QStringLiteral("Budget for the quarter"));
    front.setWindowTitle(QStringLiteral("budget.ods — Ledger"));
    front.setGeometry(60, 300, 800, 200);
    front.show();
    if (!waitFor([&] { return front.isVisible(); }, 30)
        || !run("xdotool", {"windowactivate", "--sync", QString::number(front.winId())})) {
        std::fprintf(stderr, "no window in front\n");
        return 1;
    }

    const QDBusReply<uint> owner =
        QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("org.freedesktop.secrets"));
    if (!owner.isValid() || owner.value() == 0) {
        std::fprintf(stderr, "no keyring on this desktop: run it in scripts/desktop-session\n");
        return 1;
    }
    std::printf("main-thread stalls of zelvan (how late a 10 ms timer fires)\n");
    if (signedInOnly)
        return signedInPass(probe) ? 0 : 1;
    if (!pass("answering", idleSeconds, probe) || !signedInPass(probe))
        return 1;
    const pid_t keyring = pid_t(owner.value());
    if (::kill(keyring, SIGSTOP) != 0)
        return 1;
    auto resume = qScopeGuard([keyring] { ::kill(keyring, SIGCONT); });
    return pass("silent", idleSeconds, probe) ? 0 : 1;
}
