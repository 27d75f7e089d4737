// The real application left alone in the tray: once its launch's work is done it
// costs next to no CPU, with an empty recordings folder and with 200 long
// sessions waiting there, and the waiting sessions cost little memory. Its CPU
// time is read from /proc, so a busy machine slows it down without changing
// the figure.
#include "core/Settings.h"
#include "session/Session.h"
#include "support/JourneyDriver.h"
#include "support/LongSession.h"
#include "support/TestSupport.h"
#include "support/TraySlash.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>
#include <QUuid>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// The process's CPU time so far, every thread and every child it waited for,
// in clock ticks; -1 once it is gone.
long long cpuTicks(qint64 pid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The name in parentheses may hold spaces: the fields follow its last ')'.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // utime, stime, cutime and cstime: the 14th to 17th fields of the line.
    if (fields.size() < 15)
        return -1;
    long long sum = 0;
    for (int i = 11; i <= 14; ++i)
        sum += fields[i].toLongLong();
    return sum;
}

// Lets the launch's work end: the reads of the recordings folder, the
// keyring, the first menu. Settled once the process spent under two ticks in
// the last two seconds; a process that never settles is measured all the same.
void settle(qint64 pid)
{
    const double tick = 1.0 / double(::sysconf(_SC_CLK_TCK));
    std::vector<long long> seen;
    for (int i = 0; i < 240; ++i) {
        seen.push_back(cpuTicks(pid));
        if (seen.size() > 4 && seen.back() - seen[seen.size() - 5] < 2)
            return;
        JourneyDriver::spend(0.5);
    }
    std::printf("the application never settled (%.2f s of CPU in its last two seconds)\n",
                double(seen.back() - seen[seen.size() - 5]) * tick);
}

struct Rest {
    double cpuShare; // of one core
    double residentMiB;
};

// Launches the application on the support folder as it stands, lets it settle,
// and measures it over 20 s.
Rest atRest(const char* what)
{
    const QString suite = QStringLiteral("rest-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    JourneyDriver app(ZELVAN_EXECUTABLE);
    EXPECT_TRUE(app.launch({.suite = suite})) << app.log().toStdString();
    const qint64 pid = app.pid();
    // Its tray icon shows: the launch has reached the desktop.
    EXPECT_TRUE(waitFor([] { return !slashOnScreen().isEmpty(); }, 120)) << "no icon in the tray";
    settle(pid);

    const double seconds = 20;
    const long long from = cpuTicks(pid);
    JourneyDriver::spend(seconds);
    const long long to = cpuTicks(pid);
    const Rest rest{double(to - from) / double(::sysconf(_SC_CLK_TCK)) / seconds,
                    double(processStatus(pid, QStringLiteral("VmRSS"))) / 1024};
    std::printf("%s: %.2f %% of a core at rest, %.0f MiB resident\n", what, 100 * rest.cpuShare, rest.residentMiB);
    EXPECT_TRUE(from >= 0 && to >= from) << "the application ended\n" << app.log().toStdString();

    app.terminate();
    EXPECT_TRUE(app.ended(60)) << app.log().toStdString();
    Settings::removeSuite(suite);
    return rest;
}

} // namespace

TEST(RestDesktop, TheIdleAppCostsNoCpuWithOrWithoutSessionsWaiting)
{
    ASSERT_TRUE(slashOnScreen().isEmpty()) << "another slash is already in the tray";
    TempSupport support;
    const QString recordings = support.file(QStringLiteral("recordings"));
    ASSERT_TRUE(QDir().mkpath(recordings));

    const Rest empty = atRest("empty recordings folder");
    EXPECT_LE(empty.cpuShare, 0.01);

    const QDateTime day(QDate(2026, 1, 5), QTime(8, 0), QTimeZone::utc());
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(writeLongSession(recordings, day.addSecs(i * 700)));
    ASSERT_EQ(Session::pending(recordings).size(), 200u);

    const Rest waiting = atRest("200 sessions waiting");
    EXPECT_LE(waiting.cpuShare, 0.01);
    // The menu shows a line or a card per session, not what they recorded:
    // their whole metadata would be some 100 MiB.
    EXPECT_LE(waiting.residentMiB - empty.residentMiB, 16);
}
