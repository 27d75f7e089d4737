#include "core/Worker.h"

#include "core/Net.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

Worker& Worker::shared()
{
    return PoolWorker::shared();
}

PoolWorker& PoolWorker::shared()
{
    // Lives until exit: work may still run while statics go.
    static PoolWorker* const instance = new PoolWorker;
    return *instance;
}

PoolWorker::PoolWorker()
{
    // The answers are delivered on the main thread whoever made the worker.
    if (QCoreApplication* app = QCoreApplication::instance(); app && context_.thread() != app->thread())
        context_.moveToThread(app->thread());
    // A stop and the next start with its checks may run at once.
    capture_.setMaxThreadCount(3);
    capture_.setObjectName(QStringLiteral("zelvan.recorder"));
    transfer_.setMaxThreadCount(2);
    transfer_.setObjectName(QStringLiteral("zelvan.transfer"));
    local_.setMaxThreadCount(4);
    local_.setObjectName(QStringLiteral("zelvan.local"));
}

PoolWorker::~PoolWorker()
{
    relay_.close();
    drain();
}

QThreadPool& PoolWorker::pool(Lane lane)
{
    switch (lane) {
    case Lane::capture:
        return capture_;
    case Lane::network:
        return Net::pool();
    case Lane::transfer:
        return transfer_;
    case Lane::local:
        break;
    }
    return local_;
}

void PoolWorker::run(Lane lane, std::function<void()> work, std::function<void(std::exception_ptr)> done)
{
    // Ending: nothing new starts.
    if (closed_)
        return;
    pool(lane).start([post = relay_.poster(), work = std::move(work), done = std::move(done)]() mutable {
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        // The work's captures go with it here, off the main thread.
        work = nullptr;
        post([done = std::move(done), error]() mutable { done(std::move(error)); });
    });
}

void PoolWorker::drain()
{
    for (QThreadPool* p : {&capture_, &transfer_, &local_})
        p->waitForDone();
}

bool PoolWorker::finish(int msecs)
{
    closed_ = true;
    const QDeadlineTimer deadline(msecs);
    bool idle = true;
    for (QThreadPool* p : {&capture_, &transfer_, &local_}) {
        p->clear();
        idle = p->waitForDone(int(deadline.remainingTime())) && idle;
    }
    return Net::pool().waitForDone(int(deadline.remainingTime())) && idle;
}
