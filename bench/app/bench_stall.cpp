// How long the application's main thread stops answering: a 10 ms timer put
// into the running zelvan (stall_probe, preloaded) notes how late each tick
// comes, and this reports the longest delay in each window of a user's use:
//
//   launch    exec → tray icon on screen, and 3 s more
//   idle      a while in the tray
//   popover   a click on the icon → the popover on screen, and 1 s more (5 times)
//
// once with the desktop keyring answering and once with it taking questions and
// never answering (its process stopped, then let go on again). A report only:
// the figures move with the machine's load.
//
//   bench_stall [--seconds N]     N seconds of idle (default 20)
#include "support/JourneyDriver.h"
#include "support/TestSupport.h"
#include "support/TraySlash.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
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

// One run of the application through the windows; false when a step never came.
bool pass(const char* keyring, double idleSeconds, const QString& probe)
{
    QTemporaryDir dir;
    const QString stalls = dir.filePath("stalls.txt");
    TempSupport support;
    JourneyDriver app{ZELVAN_EXECUTABLE};
    std::vector<Window> windows;

    double from = monotonic();
    if (!app.launch({.suite = "bench-stall", .env = {{"LD_PRELOAD", probe}, {"BENCH_STALL_FILE", stalls}}})) {
        std::fprintf(stderr, "no launch\n%s\n", app.log().constData());
        return false;
    }
    QRect icon;
    if (!waitFor([&] { return !(icon = slashOnScreen()).isEmpty(); }, 120)) {
        std::fprintf(stderr, "no tray icon\n");
        return false;
    }
    JourneyDriver::spend(3);
    windows.push_back({"launch", from, monotonic()});

    from = monotonic();
    JourneyDriver::spend(idleSeconds);
    windows.push_back({"idle", from, monotonic()});

    for (int i = 0; i < 5; ++i) {
        from = monotonic();
        if (!JourneyDriver::click(icon.center()) || !waitFor([] { return !popoverOnScreen().isEmpty(); }, 120)) {
            std::fprintf(stderr, "no popover\n");
            return false;
        }
        JourneyDriver::spend(1);
        windows.push_back({"popover", from, monotonic()});
        JourneyDriver::click(icon.center());
        waitFor([] { return popoverOnScreen().isEmpty(); }, 60);
        JourneyDriver::spend(0.5);
    }
    app.terminate();
    app.ended(60);

    const std::vector<Stall> all = readStalls(stalls);
    for (const char* name : {"launch", "idle", "popover"}) {
        double longest = 0;
        int over50 = 0;
        for (const Window& w : windows) {
            if (w.name != name)
                continue;
            for (const Stall& s : all)
                if (s.at >= w.from && s.at <= w.to + s.ms / 1000) {
                    longest = std::max(longest, s.ms);
                    over50 += s.ms > 50 ? 1 : 0;
                }
        }
        std::printf("%-10s %-8s longest stall %7.1f ms   stalls over 50 ms: %d\n", keyring, name, longest, over50);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    double idleSeconds = 20;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--seconds")
            idleSeconds = std::max(1.0, std::atof(argv[i + 1]));
    const QString probe = QStringLiteral(STALL_PROBE);

    const QDBusReply<uint> owner =
        QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("org.freedesktop.secrets"));
    if (!owner.isValid() || owner.value() == 0) {
        std::fprintf(stderr, "no keyring on this desktop: run it in scripts/desktop-session\n");
        return 1;
    }
    std::printf("main-thread stalls of zelvan (how late a 10 ms timer fires)\n");
    if (!pass("answering", idleSeconds, probe))
        return 1;
    const pid_t keyring = pid_t(owner.value());
    if (::kill(keyring, SIGSTOP) != 0)
        return 1;
    auto resume = qScopeGuard([keyring] { ::kill(keyring, SIGCONT); });
    return pass("silent", idleSeconds, probe) ? 0 : 1;
}
