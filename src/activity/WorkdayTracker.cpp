#include "activity/WorkdayTracker.h"

#include "activity/Idle.h"
#include "core/Fmt.h"
#include "core/JSONFile.h"
#include "core/OwnFiles.h"
#include "core/Log.h"
#include "core/Privacy.h"

#include <QFile>
#include <QJsonArray>
#include <QScopeGuard>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// The days written since their last successful upload, in the work-day folder.
const QString pendingFile = QStringLiteral("unsent.json");

// How long a quit waits for a front query already running.
constexpr auto quitWait = std::chrono::milliseconds(1500);

QJsonArray body(const std::vector<WorkSpan>& spans)
{
    QJsonArray out;
    for (const WorkSpan& span : spans)
        out.append(span.dict());
    return out;
}

} // namespace

// One sample's front query, shared with the thread that runs it. Whoever
// begins it runs it, so that a quit can take a sample no thread has begun yet
// and wait for one that has.
class WorkdayTracker::Query {
public:
    Query(FrontSource front, bool includeTitles)
        : front_(std::move(front))
        , includeTitles_(includeTitles)
    {
    }

    // On the worker: what is in front, unless the quit has taken the query.
    std::optional<Privacy::Result> run()
    {
        {
            std::lock_guard lock(mutex_);
            if (state_ != State::asked)
                return std::nullopt;
            state_ = State::running;
        }
        std::optional<Privacy::Result> seen;
        const auto ended = qScopeGuard([&] { end(seen); });
        seen = look();
        return seen;
    }

    // The quit's: runs the query here when no thread has begun it, else waits
    // a moment for it. False when it did not end in time; `seen` is empty
    // when nothing was in front or the query failed.
    bool finish(std::optional<Privacy::Result>& seen)
    {
        std::unique_lock lock(mutex_);
        if (state_ == State::asked) {
            state_ = State::ended;
            lock.unlock();
            try {
                seen = look();
            } catch (const std::exception& e) {
                // Nothing may leave a destructor.
                slog(QStringLiteral("workday sample: ") + QString::fromUtf8(e.what()));
            }
            return true;
        }
        const bool ended = ended_.wait_for(lock, quitWait, [this] { return state_ == State::ended; });
        seen = seen_;
        return ended;
    }

private:
    enum class State { asked, running, ended };

    std::optional<Privacy::Result> look() const
    {
        const auto front = front_();
        if (!front)
            return std::nullopt;
        const auto given = [](const std::optional<QString>& s) { return s && !s->isEmpty(); };
        const QString name = given(front->name) ? *front->name
            : given(front->appId)               ? *front->appId
                                                : QStringLiteral("?");
        return Privacy::classify(name, front->appId, front->title, includeTitles_);
    }
    void end(const std::optional<Privacy::Result>& seen)
    {
        {
            std::lock_guard lock(mutex_);
            state_ = State::ended;
            seen_ = seen;
        }
        ended_.notify_all();
    }

    const FrontSource front_;
    const bool includeTitles_;
    std::mutex mutex_;
    std::condition_variable ended_;
    State state_ = State::asked;
    std::optional<Privacy::Result> seen_;
};

// The day files' writes, one at a time from any thread. A write older than the
// one already made of its file is dropped, so that the quit's own write and one
// still on its way cannot undo each other.
class WorkdayTracker::Writer {
public:
    void write(const QString& dir, const QString& day, quint64 revision, const std::vector<WorkSpan>& spans)
    {
        std::lock_guard lock(mutex_);
        const QString path = file(day, dir);
        if (const auto done = written_.constFind(path); done != written_.cend() && *done >= revision)
            return;
        Paths::ensure(dir);
        JSONFile::writeBytes(WorkSpan::encodeDay(spans), path);
        written_.insert(path, revision);
    }
    // The days not yet sent; an older list never lands after a newer one.
    void writePending(const QString& dir, quint64 revision, const QStringList& days)
    {
        std::lock_guard lock(mutex_);
        if (revision <= pendingWritten_)
            return;
        Paths::ensure(dir);
        JSONFile::write(std::vector<QString>(days.begin(), days.end()), dir + u'/' + pendingFile);
        pendingWritten_ = revision;
    }

private:
    std::mutex mutex_;
    QHash<QString, quint64> written_;
    quint64 pendingWritten_ = 0;
};

WorkdayTracker::WorkdayTracker(const QString& dir, QObject* parent, Worker& worker)
    : QObject(parent)
    , dir_(dir)
    , day_(Fmt::day(Clock::current().now()))
    , idle_(&Idle::seconds)
    , worker_(worker)
    , writer_(std::make_shared<Writer>())
{
    spans_ = load(day_, dir_);
    if (const auto days = JSONFile::read<std::vector<QString>>(dir_ + u'/' + pendingFile, OwnFiles::Kind::unsentDays))
        pending_ = QSet<QString>(days->begin(), days->end());
}

bool WorkdayTracker::isPaused() const
{
    return pausedUntil_ && *pausedUntil_ > Clock::current().now();
}

double WorkdayTracker::trackedSeconds() const
{
    double total = 0;
    for (const WorkSpan& span : spans_)
        total += std::max<qint64>(0, span.start.msecsTo(span.end)) / 1000.0;
    return total;
}

WorkdayTracker::~WorkdayTracker()
{
    // The quit. Nothing it does here reaches the owner, which is going too.
    blockSignals(true);
    const auto write = [this] {
        const quint64 revision = revisions_.value(day_);
        if (revision == 0)
            return;
        try {
            writer_->writePending(dir_, pendingRevision_, pendingDays());
            writer_->write(dir_, day_, revision, spans_);
        } catch (const std::exception& e) {
            slog(QStringLiteral("workday save: ") + QString::fromUtf8(e.what()));
        }
    };
    // The sample being taken, then those asked after it, their queries run on
    // this thread; a desktop that does not answer in time gets no more asked.
    std::optional<Privacy::Result> seen;
    bool answering = true;
    if (query_) {
        answering = query_->finish(seen);
        if (seen)
            record(queryAt_, *seen);
    }
    for (const Step& step : steps_) {
        if (!answering || step.send)
            continue;
        // A day is written whole before the next one is read.
        if (Fmt::day(step.now) != day_)
            write();
        if (!due(step.now))
            continue;
        Query query(front_, step.includeTitles);
        seen.reset();
        answering = query.finish(seen);
        if (seen)
            record(step.now, *seen);
    }
    write();
    // Days sent since the last write of the list, whose own write the quit dropped.
    try {
        writer_->writePending(dir_, pendingRevision_, pendingDays());
    } catch (const std::exception& e) {
        slog(QStringLiteral("workday save: ") + QString::fromUtf8(e.what()));
    }
}

void WorkdayTracker::sample(bool includeTitles, const QDateTime& now)
{
    then({includeTitles, now, {}});
}

void WorkdayTracker::then(Step step)
{
    steps_.push_back(std::move(step));
    next();
}

void WorkdayTracker::next()
{
    // A step that asks for another (a new day's catch-up) leaves it to this loop.
    if (stepping_)
        return;
    stepping_ = true;
    while (!busy_ && !steps_.empty()) {
        const Step step = std::move(steps_.front());
        steps_.pop_front();
        if (step.send)
            step.send();
        else
            take(step.includeTitles, step.now);
    }
    stepping_ = false;
}

bool WorkdayTracker::due(const QDateTime& now)
{
    const QString d = Fmt::day(now);
    if (d != day_) {
        day_ = d;
        spans_ = load(d, dir_);
        emit dayChanged();
    }
    return !isPaused() && idle_() < Idle::threshold && front_;
}

void WorkdayTracker::take(bool includeTitles, const QDateTime& now)
{
    if (!due(now)) {
        emit sampled();
        return;
    }
    // The window layer's query takes round trips to X and reads of /proc and
    // the desktop files: never on the main thread. The next step waits for
    // this sample's write.
    busy_ = true;
    query_ = std::make_shared<Query>(front_, includeTitles);
    queryAt_ = now;
    const auto taken = [this] {
        busy_ = false;
        emit sampled();
        next();
    };
    worker_.ask(
        Worker::Lane::local, this, [query = query_] { return query->run(); },
        [this, taken](const Result<std::optional<Privacy::Result>>& seen) {
            query_.reset();
            if (seen && seen.value()) {
                record(queryAt_, *seen.value());
                save(taken);
                return;
            }
            if (!seen)
                slog(QStringLiteral("workday sample: ") + seen.errorText());
            taken();
        });
}

void WorkdayTracker::record(const QDateTime& now, const Privacy::Result& seen)
{
    merge(spans_, now, seen.app, seen.title, interval);
    // Marked before the file is written, so a crash in between cannot leave a
    // change that is never sent.
    markPending(day_);
    ++revisions_[day_];
}

void WorkdayTracker::merge(std::vector<WorkSpan>& spans, const QDateTime& now, const QString& app,
                           const std::optional<QString>& title, double spanInterval)
{
    const QDateTime next = now.addMSecs(qint64(spanInterval * 1000));
    if (!spans.empty()) {
        WorkSpan& last = spans.back();
        if (last.app == app && last.title == title && last.end.msecsTo(now) <= qint64(spanInterval * 500)) {
            last.end = std::max(last.end, next);
            return;
        }
    }
    if (qsizetype(spans.size()) >= maxSpans)
        return;
    if (!spans.empty() && spans.back().end > now)
        spans.back().end = now;
    spans.push_back(WorkSpan{now, next, app, title});
}

QString WorkdayTracker::file(const QString& day, const QString& dir)
{
    return dir + u'/' + day + QStringLiteral(".jsonl");
}

std::vector<WorkSpan> WorkdayTracker::load(const QString& day, const QString& dir)
{
    const std::optional<QByteArray> data = OwnFiles::read(file(day, dir), OwnFiles::Kind::workday);
    return data ? WorkSpan::decodeDay(*data) : std::vector<WorkSpan>();
}

void WorkdayTracker::save(std::function<void()> then)
{
    pendingSaved_ = pendingRevision_;
    worker_.ask(
        Worker::Lane::local, this,
        [writer = writer_, dir = dir_, day = day_, revision = revisions_.value(day_), spans = spans_,
         pendingRevision = pendingRevision_, pending = pendingDays()] {
            // The day is marked unsent on disk before its file changes.
            writer->writePending(dir, pendingRevision, pending);
            writer->write(dir, day, revision, spans);
        },
        [then = std::move(then)](const Result<void>& written) {
            if (!written)
                slog(QStringLiteral("workday save: ") + written.errorText());
            then();
        });
}

QStringList WorkdayTracker::pendingDays() const
{
    QStringList days(pending_.begin(), pending_.end());
    days.sort();
    return days;
}

void WorkdayTracker::markPending(const QString& day)
{
    if (pending_.contains(day))
        return;
    pending_.insert(day);
    // Written by the day's save that follows, before the day's file.
    ++pendingRevision_;
}

// Writing the list syncs it: the worker writes it, then `then` runs (at once
// when the list on disk is already the latest).
void WorkdayTracker::savePending(std::function<void()> then)
{
    if (pendingSaved_ == pendingRevision_) {
        then();
        return;
    }
    pendingSaved_ = pendingRevision_;
    worker_.ask(
        Worker::Lane::local, this,
        [writer = writer_, dir = dir_, revision = pendingRevision_, days = pendingDays()] {
            writer->writePending(dir, revision, days);
        },
        [then = std::move(then)](const Result<void>& written) {
            if (!written)
                slog(QStringLiteral("workday save: ") + written.errorText());
            then();
        });
}

void WorkdayTracker::upload(const API& api, const std::optional<QString>& day, Done done)
{
    if (day) {
        send(api, {*day}, std::move(done));
        return;
    }
    QStringList days = pendingDays();
    days.removeAll(day_);
    days.append(day_);
    send(api, days, std::move(done));
}

void WorkdayTracker::uploadPending(const API& api, Done done)
{
    QStringList days = pendingDays();
    if (days.removeAll(day_) > 0)
        days.append(day_);
    send(api, days, std::move(done));
}

// The days are those of now; today's spans are read once the samples asked
// before have been taken.
void WorkdayTracker::send(const API& api, const QStringList& days, Done done)
{
    then({.send = [this, api, days, done = std::move(done)]() mutable {
        std::vector<Job> jobs;
        for (const QString& d : days)
            jobs.push_back(Job{d, revisions_.value(d), d == day_ ? std::optional(body(spans_)) : std::nullopt});
        sendFrom(api, std::move(jobs), 0, std::move(done));
    }});
}

// One day after the other, each answer applied before the next is asked. A
// tracker gone meanwhile drops the answer, and `done` with it.
void WorkdayTracker::sendFrom(const API& api, std::vector<Job> jobs, std::size_t next, Done done)
{
    if (next == jobs.size()) {
        // Done once the list of unsent days on disk says so.
        savePending([done = std::move(done)] {
            if (done)
                done(Result<void>(std::monostate{}));
        });
        return;
    }
    const Job job = jobs[next];
    worker_.ask(
        Worker::Lane::network, this,
        [api, job, dir = dir_] {
            const QJsonArray spans = job.spans ? *job.spans : body(load(job.day, dir));
            // A day file that is gone or holds nothing readable would only
            // blank the day on the server.
            const bool send = job.spans || !spans.isEmpty();
            if (send)
                api.uploadWorkday(job.day, spans);
            return send;
        },
        [this, api, jobs = std::move(jobs), next, done = std::move(done)](const Result<bool>& result) mutable {
            if (!result) {
                failed(result.error());
                savePending([done = std::move(done), error = result.error()] {
                    if (done)
                        done(Result<void>::failed(error));
                });
                return;
            }
            sent(jobs[next].day, jobs[next].revision, result.value());
            sendFrom(api, std::move(jobs), next + 1, std::move(done));
        });
}

void WorkdayTracker::sent(const QString& day, quint64 revision, bool uploaded)
{
    if (uploaded) {
        lastUpload_ = Clock::current().now();
        needsUpdate_ = false;
        lastError_.reset();
    }
    if (revisions_.value(day) == revision && pending_.remove(day))
        ++pendingRevision_;
}

void WorkdayTracker::failed(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError& e) {
        if (e.isMissing())
            needsUpdate_ = true;
        lastError_ = e.description();
    } catch (...) {
        // Anything else leaves the upload state as it was.
    }
}
