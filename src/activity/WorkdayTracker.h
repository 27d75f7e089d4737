#pragma once

#include "activity/WorkSpan.h"
#include "core/API.h"
#include "core/Clock.h"
#include "core/Paths.h"
#include "core/Privacy.h"
#include "core/Worker.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The work day: which application and window were in front, sampled every
// `interval` seconds into the local day's spans, kept in one file per day and
// sent to the platform. Lives on the main thread; the front query, the day
// file's write and the uploads run on the worker, and their answers are applied
// back on the main thread in the order they were asked for.
class WorkdayTracker : public QObject {
    Q_OBJECT

public:
    // The application in front, as the desktop's window layer reports it.
    struct Front {
        std::optional<QString> name;  // the name people know it by
        std::optional<QString> appId; // desktop-entry or Flatpak id, else the executable name
        std::optional<QString> title; // its front window's title
    };
    // Nothing when no application is in front.
    using FrontSource = std::function<std::optional<Front>()>;
    using IdleSource = std::function<double()>;

    // Seconds between samples; a new span covers one interval.
    static constexpr double interval = 15;
    // A day gains at most one span per sample: 86400 / 15.
    static constexpr qsizetype maxSpans = 5760;

    // Loads today's file from `dir`. With no front source set, samples record nothing.
    // Uploads run on `worker`'s network lane.
    explicit WorkdayTracker(const QString& dir = Paths::workday(), QObject* parent = nullptr,
                            Worker& worker = Worker::shared());
    // The quit: the sample being taken and those asked after it are taken here
    // (a query no thread has begun runs on this one, one that runs is waited
    // for briefly) and the day's file is written, so that the last sample is
    // kept. Uploads not yet begun are dropped.
    ~WorkdayTracker() override;

    void setFrontSource(FrontSource source) { front_ = std::move(source); }
    // Idle::seconds unless a test sets its own.
    void setIdleSource(IdleSource source) { idle_ = std::move(source); }

    const QString& day() const { return day_; }
    const std::vector<WorkSpan>& spans() const { return spans_; }
    const QString& dir() const { return dir_; }
    const std::optional<QDateTime>& pausedUntil() const { return pausedUntil_; }
    void setPausedUntil(const std::optional<QDateTime>& until) { pausedUntil_ = until; }
    const std::optional<QDateTime>& lastUpload() const { return lastUpload_; }
    // The platform lacks the work-day endpoint (it answered 404).
    bool needsUpdate() const { return needsUpdate_; }
    const std::optional<QString>& lastError() const { return lastError_; }

    // Against the current clock, not a sample's time.
    bool isPaused() const;
    // Negative spans count as 0.
    double trackedSeconds() const;

    // Asks for one sample, taken after those asked before it: switches to the
    // day of `now` first (even while paused or away), then records the front
    // application unless paused, away or nothing is in front, and rewrites the
    // day's file. The front query and the write run on the worker's local lane;
    // `sampled` tells when the sample is in `spans` and its file.
    void sample(bool includeTitles, const QDateTime& now = Clock::current().now());

    // Extends the last span when app and title match and it ended at most half an
    // interval before `now`; otherwise cuts a last span that runs past `now` back
    // to it and opens a new span [now, now + interval]. A full day opens no more.
    static void merge(std::vector<WorkSpan>& spans, const QDateTime& now, const QString& app,
                      const std::optional<QString>& title, double spanInterval = interval);

    // Sends a day's spans whole (the day in memory, or another day's file),
    // after the samples asked before it. With no day: first every other day
    // whose file changed since it was last sent, oldest first, then today. Stops
    // at the first failure, which `done` gets (APIError or another exception),
    // on the main thread once the fields are set; a tracker gone meanwhile calls
    // it no more.
    using Done = std::function<void(const Result<void>&)>;
    void upload(const API& api, const std::optional<QString>& day = std::nullopt, Done done = {});
    // Every day whose file changed since it was last sent, today last; done at
    // once when there is none. For the launch and the day's roll-over.
    void uploadPending(const API& api, Done done = {});
    // Days written since their last successful upload, oldest first. Kept on disk.
    QStringList pendingDays() const;

    static QString file(const QString& day, const QString& dir);
    // Never fails: a missing file is an empty day, bad lines are skipped.
    static std::vector<WorkSpan> load(const QString& day, const QString& dir);
signals:
    // A sample asked for has been taken (recorded or not).
    void sampled();
    // The first sample of a new local day switched `day`; earlier days may wait
    // to be sent (uploadPending).
    void dayChanged();

private:
    class Query;
    class Writer;
    // A sample or an upload, taken in the order asked; none starts while a
    // sample is being taken.
    struct Step {
        bool includeTitles = false;
        QDateTime now;
        std::function<void()> send; // an upload
    };
    void then(Step step);
    void next();
    void take(bool includeTitles, const QDateTime& now);
    // Switches to the day of `now`; whether the front is to be sampled.
    bool due(const QDateTime& now);
    void record(const QDateTime& now, const Privacy::Result& seen);
    // Rewrites the current day's file off the main thread, then runs `then`; a
    // failure is logged ("workday save: …").
    void save(std::function<void()> then);

    struct Job {
        QString day;
        quint64 revision = 0;
        std::optional<QJsonArray> spans; // the day in memory; other days are read off the main thread
    };
    void send(const API& api, const QStringList& days, Done done);
    void sendFrom(const API& api, std::vector<Job> jobs, std::size_t next, Done done);
    void sent(const QString& day, quint64 revision, bool uploaded);
    void failed(std::exception_ptr error);
    void markPending(const QString& day);
    void savePending(std::function<void()> then);

    QString dir_;
    QString day_;
    std::vector<WorkSpan> spans_;
    std::optional<QDateTime> pausedUntil_;
    std::optional<QDateTime> lastUpload_;
    bool needsUpdate_ = false;
    std::optional<QString> lastError_;

    FrontSource front_;
    IdleSource idle_;
    QSet<QString> pending_;
    // Changes of pending_, so that its file is written in their order, and the
    // last one handed to a write.
    quint64 pendingRevision_ = 0;
    quint64 pendingSaved_ = 0;
    // Saves per day in this run, so that an upload marks a day sent only when
    // nothing was written while it was on its way.
    QHash<QString, quint64> revisions_;
    Worker& worker_;
    std::deque<Step> steps_;
    bool stepping_ = false;
    // A sample is being taken: its query or its write is on its way.
    bool busy_ = false;
    // The sample whose front query is on its way, and when it was asked for.
    std::shared_ptr<Query> query_;
    QDateTime queryAt_;
    std::shared_ptr<Writer> writer_;
};
