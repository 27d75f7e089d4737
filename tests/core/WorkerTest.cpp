#include "core/APIError.h"
#include "core/Net.h"
#include "core/Worker.h"
#include "support/HeldWorker.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <semaphore>
#include <vector>


TEST(Worker, DoneGetsTheValueOrTheErrorAsThrown)
{
    HeldWorker worker;
    QObject owner;
    std::optional<Result<int>> got;
    std::optional<Result<void>> gotVoid;
    worker.ask(Worker::Lane::local, &owner, [] { return 42; }, [&](Result<int> r) { got = std::move(r); });
    worker.ask(Worker::Lane::network, &owner, []() -> void { throw APIError(503, "down"); },
               [&](Result<void> r) { gotVoid = std::move(r); });
    EXPECT_FALSE(got) << "done ran before the work";
    worker.finishAll();
    ASSERT_TRUE(got && got->ok());
    EXPECT_EQ(got->value(), 42);
    ASSERT_TRUE(gotVoid);
    EXPECT_FALSE(gotVoid->ok());
    EXPECT_EQ(gotVoid->errorText(), "down (HTTP 503)");
    // The error keeps its type for the caller that tells kinds apart.
    try {
        gotVoid->value();
        FAIL() << "no error";
    } catch (const APIError& e) {
        EXPECT_EQ(e.status(), 503);
    }
}

// An answer for an owner that has gone is dropped, whichever way the owner's
// life is watched.
TEST(Worker, AnOwnerGoneBeforeTheAnswerGetsNothing)
{
    HeldWorker worker;
    int answered = 0;
    auto owner = std::make_unique<QObject>();
    auto shared = std::make_shared<int>(0);
    worker.ask(Worker::Lane::local, owner.get(), [] { return 1; }, [&](Result<int>) { ++answered; });
    worker.ask(Worker::Lane::local, std::weak_ptr<int>(shared), [] { return 2; }, [&](Result<int>) { ++answered; });
    worker.ask(Worker::Lane::local, shared, [] { return 3; }, [&](Result<int>) { ++answered; });
    owner.reset();
    shared.reset();
    worker.finishAll();
    EXPECT_EQ(answered, 0);
}

// The real pools: the work runs off the main thread and the answer on it.
TEST(Worker, ThePoolsAnswerOnTheMainThread)
{
    PoolWorker worker;
    QObject owner;
    std::atomic<QThread*> workedOn = nullptr;
    QThread* answeredOn = nullptr;
    std::optional<Result<QString>> got;
    worker.ask(
        Worker::Lane::transfer, &owner,
        [&] {
            workedOn = QThread::currentThread();
            return QStringLiteral("done");
        },
        [&](Result<QString> r) {
            answeredOn = QThread::currentThread();
            got = std::move(r);
        });
    ASSERT_TRUE(waitFor([&] { return got.has_value(); }));
    EXPECT_EQ(got->value(), "done");
    EXPECT_NE(workedOn.load(), QCoreApplication::instance()->thread());
    EXPECT_EQ(answeredOn, QCoreApplication::instance()->thread());
}

// A request still running on the network's pool when its worker goes queues
// nothing to the worker that is gone.
TEST(Worker, ARequestOutlivingItsWorkerQueuesNothing)
{
    std::binary_semaphore release(0);
    bool answered = false;
    {
        PoolWorker worker;
        worker.run(
            Worker::Lane::network, [&] { release.acquire(); }, [&](std::exception_ptr) { answered = true; });
    }
    release.release();
    ASSERT_TRUE(Net::pool().waitForDone(60000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
}
