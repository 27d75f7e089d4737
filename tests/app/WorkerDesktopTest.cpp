// The controller's real worker on the private desktop: a real recording while
// the network hangs, and the work day's tick while the desktop is slow to say
// what is in front.
#include "app/AppController.h"
#include "app/Fakes.h"
#include "app/QtPorts.h"
#include "core/Paths.h"
#include "session/Session.h"
#include "support/FakePlatform.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThreadPool>
#include <QUuid>
#include <atomic>
#include <gtest/gtest.h>

namespace {

// The controller over the real scheduler and worker, stand-ins for the rest.
struct RealWorker {
    TempSupport support;
    Settings settings{Settings::suite("worker-desktop-" + QUuid::createUuid().toString(QUuid::WithoutBraces))};
    Accounts accounts{settings};
    QtScheduler scheduler;
    QtWorker worker;
    FakeStatusItem item;
    FakeApplication application;
    AppPorts ports = AppPorts::standIns(scheduler, worker, item, application);

    RealWorker() { ports.workdayDir = support.file("workday"); }
    std::shared_ptr<AppController> make() { return AppController::create(accounts, std::move(ports)); }
};

} // namespace

TEST(WorkerDesktop, WrapUpStopsTheCaptureWhileEveryRequestHangs)
{
    RealWorker app;
    // A small machine: two threads in Qt's shared pool.
    QThreadPool::globalInstance()->setMaxThreadCount(2);
    auto restore = qScopeGuard([] { QThreadPool::globalInstance()->setMaxThreadCount(QThread::idealThreadCount()); });

    FakePlatform platform;
    FakePlatform::Gate gate;
    platform.route("GET", "/api/calls/.*", [hold = gate.hold()](const httplib::Request&, httplib::Response& res) {
        hold();
        FakePlatform::reply(res, 200, "{}");
    });
    platform.start();

    auto c = app.make();
    c->launch();
    c->startRecording();
    ASSERT_TRUE(waitFor([&] { return c->recorder() != nullptr || !c->recording().startingUp(); }, 120));
    ASSERT_TRUE(c->recorder()) << "the recording did not start";
    const QString dir = Paths::recordings() + '/'
        + QDir(Paths::recordings()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0);

    // More hung review polls than the network has threads.
    const API api(platform.base(), "zv_key");
    for (int i = 0; i < 12; ++i)
        c->watchReview(QString("rec:%1").arg(i), api, std::nullopt, std::nullopt, "Call");
    c->pollReviews();
    ASSERT_TRUE(waitFor([&] { return gate.waiting() >= 2; }, 60));

    c->stopRecording();
    ASSERT_TRUE(waitFor([&] { return !c->recording().saving(); }, 120));
    EXPECT_GE(gate.waiting(), 2) << "the requests were answered meanwhile";
    const QStringList log = logLines();
    EXPECT_FALSE(log.filter("recording stopped: ").isEmpty()) << log.join('\n').toStdString();
    EXPECT_TRUE(log.filter("stop made no progress").isEmpty());
    // The stop ends as any stop does: what was caught in that short while is
    // kept, a stop that caught nothing leaves no folder.
    if (log.filter("nothing recorded").isEmpty()) {
        auto session = Session::load(dir);
        ASSERT_TRUE(session);
        EXPECT_TRUE(session->meta().ended);
        EXPECT_FALSE(session->meta().lastError);
    } else {
        EXPECT_FALSE(QDir(dir).exists());
    }

    gate.open();
    c.reset();
}

namespace {

// A desktop whose window layer answers only when let go.
class SlowFront final : public Ports::Capture {
public:
    bool screenPreflight() override { return true; }
    bool screenWorks() override { return true; }
    bool micAvailable() override { return false; }
    std::optional<bool> othersUsingInput() override { return false; }
    std::optional<bool> inputRunningSomewhere() override { return false; }
    std::optional<FrontApp> frontApp() override
    {
        askedOn = QThread::currentThread();
        gate.tryAcquire(1, 5000);
        answered = true;
        return FrontApp{"Ledger", "ledger", "budget.ods"};
    }
    QSemaphore gate;
    std::atomic<QThread*> askedOn = nullptr;
    std::atomic<bool> answered = false;
};

} // namespace

TEST(WorkerDesktop, TheWorkdayTickAsksForTheFrontWindowOffTheMainThread)
{
    SlowFront desktop;
    RealWorker app;
    app.settings.setTrackWorkday(true);
    app.ports.capture = &desktop;
    app.ports.idleSeconds = [] { return 0.0; };
    auto c = app.make();

    c->workday().tick();
    EXPECT_FALSE(desktop.answered) << "the tick waited for the desktop's answer";
    desktop.gate.release();
    ASSERT_TRUE(waitFor([&] { return !c->workday().tracker().spans().empty(); }, 60));
    EXPECT_NE(desktop.askedOn.load(), QThread::currentThread());
    EXPECT_EQ(c->workday().tracker().spans().back().app, "Ledger");
    c.reset();
}
