// Nothing the interface thread does waits for the disk to sync what it keeps
// in the support folder (sessions, pins) or its settings: every fsync and
// fdatasync of the process is looked at, and those of a file there made on the
// main thread outside the worker's jobs are counted.
#include "activity/Coach.h"
#include "app/Fakes.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "menu/MenuModel.h"
#include "support/HeldWorker.h"
#include "support/TestSupport.h"
#include "ui/HUDController.h"

#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>
#include <atomic>
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

std::atomic<int> mainThreadSyncs = 0;

void note(int fd)
{
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread() || HeldWorker::working)
        return;
    const QString file = QFileInfo(QStringLiteral("/proc/self/fd/") + QString::number(fd)).symLinkTarget();
    const QString settings =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Zelvan");
    if (file.startsWith(Paths::support() + u'/') || file == Paths::support() || file.startsWith(settings + u'/'))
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

// The popover's fold, the recording panel's mode and the reminders' marks live
// in a store beside the properties: its file reaches the disk, written by the
// worker.
TEST(InterfaceStore, IsWrittenByTheWorker)
{
    TempSupport support;
    const QString name = QStringLiteral("writes-") + QUuid::createUuid().toString(QUuid::Id128);
    const std::unique_ptr<QSettings> store = Settings::suite(name);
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

    const auto onDisk = [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    EXPECT_TRUE(waitFor(
        [&] {
            const QByteArray text = onDisk();
            return text.contains("upNextOpen=false") && text.contains("mode=dot") && text.contains("workout");
        },
        60))
        << onDisk().toStdString();
    EXPECT_EQ(mainThreadSyncCount() - before, 0);
}
