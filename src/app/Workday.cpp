// The work day: sampling and upload, the break, workout and end-of-day
// reminders, and the end-of-day summary.
#include "app/Workday.h"

#include "activity/Idle.h"
#include "app/Failure.h"
#include "core/Fmt.h"
#include "core/Log.h"
#include "ui/WrapModel.h"

#include <QPointer>

namespace {

// A summary that has not started by the fourth answer never will.
constexpr int noneAnswers = 3;
// The window gives up after this many answers more than the first (about 7 minutes).
constexpr int runningAnswers = 83;
constexpr double wrapPollSeconds = 5;

} // namespace

Workday::Workday(Needs needs)
    : n_(std::move(needs))
    , tracker_(n_.dir.isEmpty() ? Paths::workday() : n_.dir, nullptr, n_.worker)
    , lastUpload_(Clock::current().now())
    , tick_(n_.scheduler)
    , wrap_(n_.scheduler)
{
    // The tracker samples what the desktop has in front, and sees the same idle
    // time as the tick.
    tracker_.setFrontSource([capture = &n_.capture]() -> std::optional<WorkdayTracker::Front> {
        const std::optional<Ports::Capture::FrontApp> app = capture->frontApp();
        if (!app)
            return std::nullopt;
        return WorkdayTracker::Front{app->name, app->bundleID, app->title};
    });
    if (n_.idleSeconds)
        tracker_.setIdleSource(n_.idleSeconds);
    connect(&tracker_, &WorkdayTracker::sampled, this, &Workday::changed);
    // The first sample of a new local day: the days before it go out at once,
    // and the regular upload counts from here.
    connect(&tracker_, &WorkdayTracker::dayChanged, this, [this] {
        lastUpload_ = Clock::current().now();
        catchUp();
    });
}

std::function<void()> Workday::guarded(std::function<void(Workday&)> fn)
{
    return [self = QPointer<Workday>(this), fn = std::move(fn)] {
        if (self)
            fn(*self);
    };
}

Coach& Workday::coach()
{
    if (!coach_)
        coach_ = std::make_unique<Coach>(n_.settings.d());
    return *coach_;
}

void Workday::start()
{
    tick_.every(WorkdayTracker::interval, guarded([](Workday& w) { w.tick(); }));
}

void Workday::pauseForAnHour()
{
    tracker_.setPausedUntil(Clock::current().now().addSecs(3600));
    emit changed();
}

void Workday::resume()
{
    tracker_.setPausedUntil(std::nullopt);
    emit changed();
}

void Workday::tick()
{
    const double idle = n_.idleSeconds ? n_.idleSeconds() : Idle::seconds();
    const QDateTime now = Clock::current().now();

    if (n_.settings.trackWorkday()) {
        tracker_.sample(n_.settings.includeTitles(), now);
        if (lastUpload_.secsTo(now) >= 900) {
            lastUpload_ = now;
            upload();
        }
    }

    // Called on every tick, so the coach's streak stays current.
    const bool breakDue = coach().activity(idle, now, n_.settings.breakMinutes());
    const bool free = !n_.recording.recorder() && !n_.recording.startingUp() && !n_.nudges.current()
        && idle < Idle::threshold;
    if (!free)
        return;

    // One reminder per tick: a second one would replace the first at once, and
    // only the one shown is marked shown for the day.
    if (n_.settings.breakReminders() && breakDue) {
        n_.nudges.show({
            .kind = QStringLiteral("break"),
            .priority = 1,
            .title = QStringLiteral("Time for a break — ") + QString::number(coach().activeMinutes())
                + QStringLiteral(" min straight"),
            .message = coach().nextTip(),
            .buttons = {{QStringLiteral("In 10 min"), false, guarded([](Workday& w) { w.coach().snooze(10); })},
                        {QStringLiteral("Taking it"), true, guarded([](Workday& w) { w.coach().tookBreak(); })}},
            .stacked = false,
            .timeout = 180,
            .onTimeout = guarded([](Workday& w) { w.coach().snooze(10); }),
        });
        return;
    }
    if (n_.settings.workoutOn() && coach().due(QStringLiteral("workout"), n_.settings.workoutMinute(), now)) {
        coach().markShown(QStringLiteral("workout"));
        n_.nudges.show({
            .kind = QStringLiteral("workout"),
            .priority = 1,
            .title = QStringLiteral("Workout time"),
            .message = QStringLiteral("Move your body for a bit — the to-dos will still be here."),
            .buttons = {{QStringLiteral("In 30 min"), false, guarded([](Workday& w) {
                             w.coach().clearShown(QStringLiteral("workout"));
                             w.coach().snoozeReminder(QStringLiteral("workout"), 30);
                         })},
                        {QStringLiteral("On it"), true, {}}},
            .stacked = false,
            .timeout = 300,
        });
        return;
    }
    if (n_.settings.wrapOn() && n_.accounts.homeAPI()
        && coach().due(QStringLiteral("wrap"), n_.settings.wrapMinute(), now)) {
        coach().markShown(QStringLiteral("wrap"));
        n_.nudges.show({
            .kind = QStringLiteral("wrap"),
            .priority = 1,
            .title = QStringLiteral("End your day?"),
            .message = QStringLiteral("Zelvan summarises today and adds the follow-ups to your inbox."),
            .buttons = {{QStringLiteral("Later"), false, guarded([](Workday& w) {
                             w.coach().clearShown(QStringLiteral("wrap"));
                             w.coach().snoozeReminder(QStringLiteral("wrap"), 30);
                         })},
                        {QStringLiteral("End my day"), true, guarded([](Workday& w) { w.wrapUp(); })}},
            .stacked = false,
            .timeout = 600,
        });
    }
}

void Workday::upload()
{
    if (!n_.settings.trackWorkday())
        return;
    if (const std::optional<API> api = n_.accounts.homeAPI())
        tracker_.upload(*api, std::nullopt, reported());
}

void Workday::catchUp()
{
    if (!n_.settings.trackWorkday() || tracker_.pendingDays().isEmpty())
        return;
    if (const std::optional<API> api = n_.accounts.homeAPI())
        tracker_.uploadPending(*api, reported());
}

WorkdayTracker::Done Workday::reported()
{
    // The tracker calls it only while it lives, and it lives as long as this.
    return [this](const Result<void>& sent) {
        if (sent)
            slog(QStringLiteral("workday uploaded (") + QString::number(tracker_.spans().size())
                 + QStringLiteral(" spans)"));
        else
            slog(QStringLiteral("workday upload: ") + Log::oneLine(Failure::text(sent.error())));
        emit changed();
    };
}

void Workday::wrapUp()
{
    const std::optional<Workspace> ws = n_.accounts.home();
    const std::optional<API> api = n_.accounts.apiFor(ws);
    if (!api)
        return;
    const quint64 generation = wrap_.start(ws->link(QStringLiteral("board")));
    n_.windows.showWrap(wrap_.model(), guarded([generation](Workday& w) { w.wrap_.close(generation); }));
    // The day the summary is for, fixed now; the upload sends this same day.
    const QString day = Fmt::day(Clock::current().now());

    if (!n_.settings.trackWorkday()) {
        startWrap(generation, day, *api);
        return;
    }
    // The upload is sent once this sample is taken.
    tracker_.sample(n_.settings.includeTitles());
    tracker_.upload(*api, day, [this, generation, day, api = *api](const Result<void>& sent) {
        if (!sent)
            wrapFailed(generation, sent.error());
        else
            startWrap(generation, day, api);
    });
}

void Workday::startWrap(quint64 generation, const QString& day, const API& api)
{
    if (!wrap_.current(generation))
        return;
    wrap_.model()->setPhase(QStringLiteral("Writing your end-of-day summary — this takes 1–3 minutes…"));
    n_.worker.ask(
        Ports::Worker::Lane::network, this, [api, day] { api.startWrap(day); },
        [this, generation, day, api](const Result<void>& started) {
            if (!started)
                wrapFailed(generation, started.error());
            else
                wrapPoll(generation, day, api, 0);
        });
}

// Waits, asks for the summary's state, and decides by the number of answers so far.
void Workday::wrapPoll(quint64 generation, const QString& day, const API& api, int answers)
{
    wrap_.pollAfter(generation, wrapPollSeconds, guarded([generation, day, api, answers](Workday& w) {
                        w.askWrapStatus(generation, day, api, answers);
                    }));
}

void Workday::askWrapStatus(quint64 generation, const QString& day, const API& api, int answers)
{
    n_.worker.ask(
        Ports::Worker::Lane::network, this, [api, day] { return api.wrapStatus(day); },
        [this, generation, day, api, answers](const Result<WrapStatus>& answer) {
            if (!wrap_.current(generation))
                return;
            if (!answer) {
                wrapFailed(generation, answer.error());
                return;
            }
            const WrapStatus& status = answer.value();
            WrapModel& m = *wrap_.model();
            if (status.status == QLatin1String("done")) {
                m.setSummary(status.summary);
                m.setHighlights(status.highlights);
                m.setTomorrow(status.tomorrow);
                m.setCards(status.cards);
                m.setRunning(false);
            } else if (status.status == QLatin1String("error")) {
                m.setError(status.error.value_or(QStringLiteral("The end-of-day summary failed on the server.")));
                m.setRunning(false);
            } else if (status.status == QLatin1String("none") && answers >= noneAnswers) {
                m.setError(QStringLiteral("The server did not start the end-of-day summary."));
                m.setRunning(false);
            } else if (status.status != QLatin1String("none") && answers == runningAnswers) {
                m.setError(QStringLiteral("Still running — the result will be on the board."));
                m.setRunning(false);
            } else {
                wrapPoll(generation, day, api, answers + 1);
            }
        });
}

void Workday::wrapFailed(quint64 generation, const std::exception_ptr& error)
{
    wrap_.fail(generation,
               Failure::isMissing(error) ? QStringLiteral("This workspace needs an update before it can end your day.")
                                         : Failure::text(error));
}
