// Loaded into zelvan by bench_stall (LD_PRELOAD), never part of it: a 10 ms
// timer on the main thread, and how late each tick comes. Ticks 2 ms late or
// more are appended to $BENCH_STALL_FILE as "<CLOCK_MONOTONIC seconds> <ms late>".
//
// With $BENCH_STALL_STACKS set, a thread of the probe's own also looks every
// 5 ms; while the main thread has not ticked for 25 ms it takes that thread's
// stack (a signal to it), appended to the file named there as
// "stack <CLOCK_MONOTONIC seconds> <ms since its tick>" and the frames: what
// the main thread does while it stalls, on the CPU or waiting.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

double monotonic()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

std::atomic<double> lastTick{0};
int stacksFd = -1;

void takeStack(int)
{
    const int saved = errno;
    void* frames[64];
    const int n = ::backtrace(frames, 64);
    char line[80];
    const double now = monotonic();
    const int len = std::snprintf(line, sizeof line, "stack %.3f %.1f\n", now, (now - lastTick.load()) * 1000);
    if (len > 0)
        (void)!::write(stacksFd, line, size_t(len));
    ::backtrace_symbols_fd(frames, n, stacksFd);
    errno = saved;
}

void startStacks()
{
    const QByteArray path = qgetenv("BENCH_STALL_STACKS");
    if (path.isEmpty())
        return;
    stacksFd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (stacksFd < 0)
        return;
    void* warm[1];
    ::backtrace(warm, 1); // loads the unwinder outside the handler
    struct sigaction action{};
    action.sa_handler = takeStack;
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGPROF, &action, nullptr);
    const pid_t pid = ::getpid();
    const pid_t main = pid_t(::syscall(SYS_gettid));
    std::thread([pid, main] {
        for (;;) {
            ::usleep(5000);
            if (monotonic() - lastTick.load() > 0.025)
                ::syscall(SYS_tgkill, pid, main, SIGPROF);
        }
    }).detach();
}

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
    lastTick = monotonic();
    QObject::connect(timer, &QTimer::timeout, [fd, since] {
        lastTick = monotonic();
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
    startStacks();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startProbe)
