#include "app/WrapRun.h"

WrapRun::WrapRun(Ports::Scheduler& scheduler)
    : poll_(scheduler)
{
}

quint64 WrapRun::start(const std::optional<Url>& board)
{
    // A run still polling for an earlier window stops here.
    poll_.cancel();
    ++generation_;
    model_ = std::make_shared<WrapModel>();
    model_->setPhase(QStringLiteral("Uploading today’s activity…"));
    model_->setRunning(true);
    model_->board = board;
    emit changed();
    return generation_;
}

void WrapRun::close(quint64 generation)
{
    if (generation != generation_)
        return;
    ++generation_;
    poll_.cancel();
    model_.reset();
    emit changed();
}

void WrapRun::pollAfter(quint64 generation, double seconds, std::function<void()> poll)
{
    if (generation != generation_)
        return;
    poll_.after(seconds, [this, generation, poll = std::move(poll)] {
        if (generation == generation_)
            poll();
    });
}

void WrapRun::fail(quint64 generation, const QString& message)
{
    if (!current(generation))
        return;
    model_->setError(message);
    model_->setRunning(false);
    emit changed();
}
