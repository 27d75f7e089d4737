// Nothing the interface thread does waits for the disk to sync what it keeps
// in the support folder (sessions, pins): every fsync and fdatasync of the
// process is looked at, and those of a file there made on the main thread
// outside the worker's jobs are counted.
#include "app/Fakes.h"
#include "core/Paths.h"
#include "support/HeldWorker.h"

#include <QFileInfo>
#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <dlfcn.h>

namespace {

std::atomic<int> mainThreadSyncs = 0;

void note(int fd)
{
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread() || HeldWorker::working)
        return;
    const QString file = QFileInfo(QStringLiteral("/proc/self/fd/") + QString::number(fd)).symLinkTarget();
    if (file.startsWith(Paths::support() + u'/') || file == Paths::support())
        ++mainThreadSyncs;
}

template <class F>
F real(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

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
