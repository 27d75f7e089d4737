// The waiting sessions the menu shows, read by the worker and watched on disk.
#include "app/PendingSessions.h"
#include "core/Paths.h"
#include "session/Session.h"
#include "support/HeldWorker.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <gtest/gtest.h>

// The watcher hears what others change in the recordings folder, never the
// reads themselves: a read that touched the folder would set off the next
// read, and so on for as long as the app runs.
TEST(PendingSessions, AReadSetsOffNoOtherReadAndAChangeOnDiskDoes)
{
    TempSupport support;
    auto session = Session::create(QStringLiteral("Standup"), QStringLiteral("Screen"));
    session->meta().ended = session->meta().started.addSecs(60);
    ASSERT_TRUE(session->save());

    HeldWorker worker;
    PendingSessions pending(worker);
    int reads = 0;
    QObject::connect(&pending, &PendingSessions::changed, [&] { ++reads; });
    // The first read starts the watch; the second reads with it on.
    for (int i = 0; i < 2; ++i) {
        pending.refresh();
        worker.finishAll();
    }
    ASSERT_EQ(reads, 2);
    ASSERT_EQ(pending.list().size(), 1u);
    // The kernel queued whatever the reads changed before they answered.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(worker.jobs.empty()) << "a read set off another";

    ASSERT_TRUE(QDir().mkpath(Paths::recordings() + QStringLiteral("/from-elsewhere")));
    EXPECT_TRUE(waitFor([&] { return !worker.jobs.empty(); })) << "the watcher heard nothing";
    worker.finishAll();
}
