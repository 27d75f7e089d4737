// Loaded into zelvan by bench_stall (LD_PRELOAD), never part of it: a 10 ms
// timer on the main thread, and how late each tick comes. Ticks 2 ms late or
// more are appended to $BENCH_STALL_FILE as "<CLOCK_MONOTONIC seconds> <ms late>".
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

void startProbe()
{
    const QByteArray path = qgetenv("BENCH_STALL_FILE");
    if (path.isEmpty())
        return;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setTimerType(Qt::PreciseTimer);
    auto* since = new QElapsedTimer; // lives as long as the process
    since->start();
    QObject::connect(timer, &QTimer::timeout, [fd, since] {
        const double late = double(since->nsecsElapsed()) / 1e6 - 10;
        since->restart();
        if (late < 2)
            return;
        timespec t{};
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        char line[64];
        const int n = std::snprintf(line, sizeof line, "%.3f %.1f\n", double(t.tv_sec) + double(t.tv_nsec) / 1e9, late);
        if (n > 0)
            (void)!::write(fd, line, size_t(n));
    });
    timer->start(10);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startProbe)
