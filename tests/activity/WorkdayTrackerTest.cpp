/*
 * Tests WorkdayTracker from its pure merge rule up to uploading days to a fake platform. merge
 * turns timed samples into spans: each sample covers 15 s, matching samples extend the last span,
 * and a change cuts it back. The Tracker fixture feeds idle seconds and the front window through
 * sources bound to its fields, so tests steer each sample by editing them, and a FixedClock sets
 * the time. Further tests cover pausing, idleness, privacy substitution, the local-day switch, and
 * the thread handling of front queries and writes. The Upload fixture adds a fake platform whose
 * server records each posted day.
 */
#include "Helpers.h"
#include "activity/WorkdayTracker.h"
#include "core/Fmt.h"
#include "support/FakePlatform.h"
#include "support/HeldWorker.h"
#include "support/TestSupport.h"
#include "support/WorkspaceServer.h"

#include <QDir>
#include <QJsonArray>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

namespace {

// All sample times are offsets in seconds from t0, 09:00:00 UTC on the test day.
const QDateTime t0(QDate(2025, 3, 4), QTime(9, 0, 0), QTimeZone::utc());

QDateTime at(double seconds)
{
    // Fractional seconds become milliseconds, so at(22.5) is 09:00:22.500.
    return t0.addMSecs(qint64(seconds * 1000));
}

struct Sample {
    double t;
    QString app;
    std::optional<QString> title;
};

struct Span {
    double start, end;
    QString app;
    std::optional<QString> title;
};

std::vector<WorkSpan> spans(const std::vector<Span>& list)
{
    std::vector<WorkSpan> out;
    for (const Span& s : list)
        out.push_back({at(s.start), at(s.end), s.app, s.title});
    return out;
}

// Applies the samples in order to the static merge, optionally on top of existing spans, so the
// rules are tested without a tracker or files.
std::vector<WorkSpan> merged(const std::vector<Sample>& samples, std::vector<WorkSpan> start = {})
{
    for (const Sample& s : samples)
        WorkdayTracker::merge(start, at(s.t), s.app, s.title);
    return start;
}

} // namespace

TEST(WorkdayMerge, FollowsTheSamples)
{
    const std::optional<QString> a = QStringLiteral("main.swift"), b = QStringLiteral("README");
    struct Case {
        const char* what;
        std::vector<Sample> samples;
        std::vector<Span> expected;
    };
    // Traced: a sample at 0 covers 0–15. A matching sample at 15 extends the span to 30. A new
    // title at 30 opens 30–45, which the sample at 45 extends to 60. The gap to 400 opens 400–415.
    // A matching sample up to 7.5 s after the end extends the span: 22.5 gives 37.5, while 22.6
    // opens a new span. A change before the end cuts the earlier span back to the sample. A sample
    // at 2 extends 0–15 to 17, never shortening it.
    const Case cases[] = {
        {"a window change and a long gap",
         {{0, "Xcode", a}, {15, "Xcode", a}, {30, "Xcode", b}, {45, "Xcode", b}, {400, "Xcode", b}},
         {{0, 30, "Xcode", a}, {30, 60, "Xcode", b}, {400, 415, "Xcode", b}}},
        {"7.5 s after the end still extends", {{0, "Xcode", a}, {22.5, "Xcode", a}}, {{0, 37.5, "Xcode", a}}},
        {"7.6 s after the end opens a new span",
         {{0, "Xcode", a}, {22.6, "Xcode", a}},
         {{0, 15, "Xcode", a}, {22.6, 37.6, "Xcode", a}}},
        {"a change before the end cuts the span back",
         {{0, "Xcode", a}, {10, "Mail", std::nullopt}},
         {{0, 10, "Xcode", a}, {10, 25, "Mail", std::nullopt}}},
        {"a change at the end leaves it", {{0, "Xcode", a}, {15, "Mail", a}}, {{0, 15, "Xcode", a}, {15, 30, "Mail", a}}},
        {"no title and a title differ",
         {{0, "Xcode", std::nullopt}, {5, "Xcode", a}},
         {{0, 5, "Xcode", std::nullopt}, {5, 20, "Xcode", a}}},
        {"an early sample never shortens", {{0, "Xcode", a}, {2, "Xcode", a}}, {{0, 17, "Xcode", a}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(merged(c.samples), spans(c.expected)) << c.what;
}

TEST(WorkdayMerge, AFullDayOpensNoMoreSpans)
{
    std::vector<WorkSpan> day;
    // Neighbouring spans alternate between apps "0" and "1", so every entry is a separate span and
    // the list reaches maxSpans.
    for (qsizetype i = 0; i < WorkdayTracker::maxSpans; ++i)
        day.push_back({at(i), at(i + 1), QString::number(i % 2), std::nullopt});
    const WorkSpan last = day.back();
    // A different app at maxSpans − 0.5 would normally open a span and cut the last one back. At
    // the cap it does neither, and the last span stays unchanged.
    WorkdayTracker::merge(day, at(WorkdayTracker::maxSpans - 0.5), "Other", std::nullopt);
    EXPECT_EQ(day.size(), size_t(WorkdayTracker::maxSpans));
    EXPECT_EQ(day.back(), last);
    // The running span still grows.
    WorkdayTracker::merge(day, at(WorkdayTracker::maxSpans), last.app, std::nullopt);
    EXPECT_EQ(day.back().end, at(WorkdayTracker::maxSpans + 15));
}

class Tracker : public ::testing::Test {
protected:
    TempSupport support;
    FixedClock clock{t0};
    // Idle seconds reported to the tracker; 300 stops sampling and 299 does not.
    double idle = 0;
    std::optional<WorkdayTracker::Front> front = WorkdayTracker::Front{QStringLiteral("Xcode"),
                                                                       {},
                                                                       QStringLiteral("main.swift")};

    // The lambdas capture this, so later edits to idle and front reach the next sample.
    void wire(WorkdayTracker& t)
    {
        t.setIdleSource([this] { return idle; });
        t.setFrontSource([this] { return front; });
    }
    QString dir() const { return support.path() + "/workday"; }
};

TEST_F(Tracker, SamplesOnlyWhileActiveAndNotPaused)
{
    WorkdayTracker t(dir());
    wire(t);
    EXPECT_EQ(t.trackedSeconds(), 0);

    // The clock still reads t0, before the pause ends, so this sample adds nothing.
    t.setPausedUntil(at(60));
    ASSERT_TRUE(takeSample(t, true, at(0)));
    EXPECT_TRUE(t.spans().empty());
    clock.set(at(60)); // the pause ends with the clock, not with the sample's time
    ASSERT_TRUE(takeSample(t, true, at(0)));
    EXPECT_EQ(t.spans().size(), 1u);

    // 300 idle seconds drops the sample, and the next sample has no front window, so the span
    // stays 0–15 and 15 seconds are tracked.
    idle = 300;
    ASSERT_TRUE(takeSample(t, true, at(15)));
    front.reset();
    idle = 299;
    ASSERT_TRUE(takeSample(t, true, at(15)));
    EXPECT_EQ(t.spans(), spans({{0, 15, "Xcode", QStringLiteral("main.swift")}}));
    EXPECT_EQ(t.trackedSeconds(), 15);
    // Each applied sample is saved, so the file matches memory.
    EXPECT_EQ(WorkdayTracker::load(t.day(), dir()), t.spans());
}

TEST_F(Tracker, AppliesThePrivacyRuleAndTheTitleSetting)
{
    WorkdayTracker t(dir());
    wire(t);
    // With titles turned off (false), the title change at 15 does not split the span, which
    // becomes one titleless span from 0 to 30.
    ASSERT_TRUE(takeSample(t, false, at(0)));
    front->title = QStringLiteral("other.swift");
    ASSERT_TRUE(takeSample(t, false, at(15)));
    // The app is shown as "(private)" for this identifier, and its title is dropped even though
    // titles are on.
    front = WorkdayTracker::Front{std::nullopt, QStringLiteral("org.keepassxc.KeePassXC"), QStringLiteral("Vault")};
    ASSERT_TRUE(takeSample(t, true, at(30)));
    // With no name and no identifier, the app becomes "?", and the blank title is dropped.
    front = WorkdayTracker::Front{std::nullopt, std::nullopt, QStringLiteral("  ")};
    ASSERT_TRUE(takeSample(t, true, at(45)));
    EXPECT_EQ(t.spans(),
              spans({{0, 30, "Xcode", std::nullopt}, {30, 45, "(private)", std::nullopt}, {45, 60, "?", std::nullopt}}));
}

TEST_F(Tracker, SwitchesToTheLocalDayEvenWhilePaused)
{
    // 23:59:50 in Berlin.
    const QDateTime late(QDate(2025, 3, 4), QTime(22, 59, 50), QTimeZone::utc());
    clock.set(late);
    WorkdayTracker t(dir());
    wire(t);
    ASSERT_TRUE(takeSample(t, true, late));
    ASSERT_EQ(t.day(), "2025-03-04");
    // A file for the 5th already exists, and the switch loads it, so the tracker's spans become
    // that file's Mail span.
    writeFile(WorkdayTracker::file("2025-03-05", dir()),
              "{\"app\":\"Mail\",\"end\":\"2025-03-04T23:00:00Z\",\"start\":\"2025-03-04T22:59:59Z\"}\n");

    int changed = 0;
    QObject::connect(&t, &WorkdayTracker::dayChanged, [&] { ++changed; });
    // The pause covers the next sample, which shows the day switch happens even while paused.
    t.setPausedUntil(late.addSecs(3600));
    // 00:00:05 local is still the 4th in UTC, but the file is the 5th's.
    ASSERT_TRUE(takeSample(t, true, late.addSecs(15)));
    EXPECT_EQ(t.day(), "2025-03-05");
    EXPECT_EQ(changed, 1);
    ASSERT_EQ(t.spans().size(), 1u);
    EXPECT_EQ(t.spans()[0].app, "Mail");
    // The 4th's file keeps its one span after the switch.
    EXPECT_EQ(WorkdayTracker::load("2025-03-04", dir()).size(), 1u);
}

TEST_F(Tracker, TheFrontQueryRunsOffTheCallersThread)
{
    WorkdayTracker t(dir());
    wire(t);
    std::atomic<QThread*> askedOn = nullptr;
    t.setFrontSource([&] {
        askedOn = QThread::currentThread();
        return front;
    });
    ASSERT_TRUE(takeSample(t, true, at(0)));
    ASSERT_FALSE(t.spans().empty());
    EXPECT_NE(askedOn.load(), QThread::currentThread());
    EXPECT_EQ(WorkdayTracker::load(t.day(), dir()), t.spans());
}

TEST_F(Tracker, SamplesAreTakenInOrderOneQueryAtATimeAndAQuitWritesTheLast)
{
    // HeldWorker queues jobs until finishOne or finishAll, so the test can stop between a sample's
    // query, its apply and its write.
    HeldWorker worker;
    {
        WorkdayTracker t(dir(), nullptr, worker);
        wire(t);
        t.sample(true, at(0));
        t.sample(true, at(15)); // asked while the first is on its way
        EXPECT_TRUE(t.spans().empty()) << "the front is asked off the caller's thread";
        ASSERT_EQ(worker.jobs.size(), 1u) << "one query at a time";

        // Only the first sample has been queried and applied. The second waits behind this
        // sample's write.
        worker.finishOne(); // the first query: applied, its write held
        EXPECT_EQ(t.spans(), spans({{0, 15, "Xcode", QStringLiteral("main.swift")}}));
        EXPECT_TRUE(WorkdayTracker::load(t.day(), dir()).empty()) << "the file is written off the caller's thread";
        ASSERT_EQ(worker.jobs.size(), 1u) << "the next query waits for the write";
        // Runs the held write, then the second sample's query and write; the second sample extends
        // the span to 30.
        worker.finishAll();
        EXPECT_EQ(WorkdayTracker::load(t.day(), dir()), spans({{0, 30, "Xcode", QStringLiteral("main.swift")}}));

        // The quit comes with one sample applied but not written, and the next one's query not begun.
        t.sample(true, at(30));
        // The sample at 30 is applied, extending the span to 45, and its write is left queued.
        worker.finishOne();
        front->title = QStringLiteral("other.swift");
        t.sample(true, at(45));
        ASSERT_EQ(worker.jobs.size(), 1u);
    }
    // After the tracker is destroyed, the file holds both the applied sample and the one still
    // waiting, including its other.swift span from 45 to 60.
    EXPECT_EQ(WorkdayTracker::load("2025-03-04", dir()),
              spans({{0, 45, "Xcode", QStringLiteral("main.swift")}, {45, 60, "Xcode", QStringLiteral("other.swift")}}));
}

class Upload : public Tracker {
protected:
    void SetUp() override { fake.start(); }

    // API client for the fake platform, using the key "k".
    API api() const { return API(fake.base(), "k"); }
    std::vector<QJsonObject> sentDays() const { return server.workdays(); }
    // The "day" of every upload, in order.
    QStringList days() const
    {
        QStringList out;
        for (const QJsonObject& o : server.workdays())
            out << o.value("day").toString();
        return out;
    }

    FakePlatform fake;
    WorkspaceServer server{fake};
};

TEST_F(Upload, SendsTheDayInUploadForm)
{
    WorkdayTracker t(dir());
    wire(t);
    // The quarter second checks that the upload keeps milliseconds the day file would drop, as
    // seen in the second span's start.
    ASSERT_TRUE(takeSample(t, true, at(0.25)));
    front->title.reset();
    ASSERT_TRUE(takeSample(t, true, at(15.25)));
    const Sending done = upload(t, api());
    ASSERT_TRUE(done.settle());
    EXPECT_TRUE(done.result->value().ok());

    ASSERT_EQ(sentDays().size(), 1u);
    const QJsonObject sent = sentDays()[0];
    EXPECT_EQ(sent.value("day").toString(), "2025-03-04");
    const QJsonArray expected{t.spans()[0].dict(), t.spans()[1].dict()};
    EXPECT_EQ(sent.value("spans").toArray(), expected);
    EXPECT_EQ(expected[1].toObject().value("start").toString(), "2025-03-04T09:00:15.250Z");
    // A success sets lastUpload to the clock's time and leaves no day pending.
    EXPECT_EQ(t.lastUpload(), clock.now());
    EXPECT_TRUE(t.pendingDays().isEmpty());
}

TEST_F(Upload, ASampleWhileTheUploadIsOnItsWayKeepsTheDayUnsent)
{
    WorkdayTracker t(dir());
    wire(t);
    ASSERT_TRUE(takeSample(t, true, at(0)));
    FakePlatform::Gate gate;
    // The gate holds the POST unanswered, so a sample can land while the upload is under way.
    fake.fail("POST", "/api/workday", {.hold = gate.hold()});
    const Sending done = upload(t, api());
    ASSERT_TRUE(waitUntil([&] { return gate.waiting() == 1; }));
    // This sample changes the day after its spans were sent, so the day stays pending.
    ASSERT_TRUE(takeSample(t, true, at(15)));
    gate.open();
    ASSERT_TRUE(done.settle());
    EXPECT_EQ(t.pendingDays(), QStringList{"2025-03-04"});
}

TEST_F(Upload, A404MarksTheTrackerOutdatedUntilTheNextSuccess)
{
    FakePlatform oldFake;
    oldFake.start();
    WorkspaceServer older(oldFake, WorkspaceServer::Mode::older);
    WorkdayTracker t(dir());
    wire(t);
    ASSERT_TRUE(takeSample(t, true, at(0)));

    // This server answers the workday POST with 404. The tracker then reports that it needs an
    // update, records the error and leaves the day pending, until the next successful upload
    // clears both.
    const Sending failed = upload(t, API(oldFake.base(), "k"));
    ASSERT_TRUE(failed.settle());
    EXPECT_THROW(failed.result->value().value(), APIError);
    EXPECT_TRUE(t.needsUpdate());
    ASSERT_TRUE(t.lastError());
    EXPECT_TRUE(t.lastError()->endsWith("(HTTP 404)")) << t.lastError()->toStdString();
    EXPECT_EQ(t.lastUpload(), std::nullopt);
    EXPECT_EQ(t.pendingDays(), QStringList{"2025-03-04"});

    ASSERT_TRUE(upload(t, api()).settle());
    EXPECT_FALSE(t.needsUpdate());
    EXPECT_EQ(t.lastError(), std::nullopt);
}

TEST_F(Upload, AnEarlierDayIsReadFromItsFile)
{
    QDir().mkpath(dir());
    writeFile(WorkdayTracker::file("2025-03-01", dir()),
              "{\"app\":\"Mail\",\"end\":\"2025-03-01T10:00:15Z\",\"start\":\"2025-03-01T10:00:00Z\"}\n");
    WorkdayTracker t(dir());
    wire(t);
    ASSERT_TRUE(takeSample(t, true, at(0)));
    const auto today = t.spans();
    // The explicit day is read from its file and sent; the in-memory spans for today stay as they
    // were.
    ASSERT_TRUE(upload(t, api(), QStringLiteral("2025-03-01")).settle());
    ASSERT_EQ(sentDays().size(), 1u);
    EXPECT_EQ(sentDays()[0].value("day").toString(), "2025-03-01");
    EXPECT_EQ(sentDays()[0].value("spans").toArray().at(0).toObject().value("app").toString(), "Mail");
    EXPECT_EQ(t.spans(), today);
    // Today was written and not sent.
    EXPECT_EQ(t.pendingDays(), QStringList{"2025-03-04"});
}

TEST_F(Upload, DaysChangedSinceTheirLastUploadGoOutAtRollOverAndLaunch)
{
    // 22:50 UTC is 23:50 in the local zone the tests run in.
    const QDateTime evening(QDate(2025, 3, 4), QTime(22, 50, 0), QTimeZone::utc()); // 23:50 local
    clock.set(evening);
    {
        WorkdayTracker t(dir());
        wire(t);
        ASSERT_TRUE(takeSample(t, true, evening));
        ASSERT_TRUE(upload(t, api()).settle());
        // The last minutes of the day, after the last upload.
        ASSERT_TRUE(takeSample(t, true, evening.addSecs(15)));
        ASSERT_TRUE(takeSample(t, true, evening.addSecs(30)));

        const QDateTime morning = evening.addSecs(600); // 00:00 local
        clock.set(morning);
        int changed = 0;
        QObject::connect(&t, &WorkdayTracker::dayChanged, [&] { ++changed; });
        // The clock is now past local midnight, so this sample switches to the 5th and emits
        // dayChanged once. The uploadPending call that follows sends the 4th again, since it
        // changed after its upload, and then the 5th.
        ASSERT_TRUE(takeSample(t, true, morning));
        ASSERT_EQ(changed, 1);
        ASSERT_TRUE(uploadPending(t, api()).settle());
        ASSERT_EQ(days(), (QStringList{"2025-03-04", "2025-03-04", "2025-03-05"}));
        EXPECT_EQ(sentDays()[1].value("spans").toArray().size(), 1); // the running span, extended
        EXPECT_EQ(sentDays()[1].value("spans").toArray().at(0).toObject().value("end").toString(),
                  Fmt::iso(evening.addSecs(45)));

        // Nothing changed: nothing is sent again.
        ASSERT_TRUE(uploadPending(t, api()).settle());
        EXPECT_EQ(days().size(), 3);
        // A sample after the 5th's upload makes that day pending again.
        ASSERT_TRUE(takeSample(t, true, morning.addSecs(15)));
    }
    {
        // Quit before the new day's last minutes went out; a failed attempt keeps them waiting.
        fake.fail("POST", "/api/workday", {.status = 503, .body = "{\"error\":\"busy\"}"});
        WorkdayTracker t(dir());
        // A new tracker over the same folder still sees the 5th as pending.
        EXPECT_EQ(t.pendingDays(), QStringList{"2025-03-05"});
        ASSERT_TRUE(uploadPending(t, api()).settle());
        // The failed POST leaves the 5th pending.
        EXPECT_EQ(t.pendingDays(), QStringList{"2025-03-05"});
    }
    WorkdayTracker t(dir());
    ASSERT_TRUE(uploadPending(t, api()).settle());
    EXPECT_EQ(days(), (QStringList{"2025-03-04", "2025-03-04", "2025-03-05", "2025-03-05"}));
    EXPECT_EQ(sentDays().back().value("spans").toArray().size(), 1);
    // A tracker made after that success finds nothing pending and sends nothing.
    WorkdayTracker again(dir());
    ASSERT_TRUE(uploadPending(again, api()).settle());
    EXPECT_EQ(days().size(), 4);
}

TEST_F(Upload, TheRegularUploadAlsoCatchesUpEarlierDaysOldestFirst)
{
    // Separate trackers, at 10:00 on each date, leave files for the 2nd and the 1st, written out
    // of order.
    for (const char* day : {"2025-03-02", "2025-03-01"}) {
        clock.set(QDateTime(QDate::fromString(day, Qt::ISODate), QTime(10, 0), QTimeZone::utc()));
        WorkdayTracker t(dir());
        wire(t);
        ASSERT_TRUE(takeSample(t, true, clock.now()));
    }
    clock.set(t0);
    WorkdayTracker t(dir());
    // One regular upload sends the earlier days oldest first, then today, and leaves nothing
    // pending.
    ASSERT_TRUE(upload(t, api()).settle());
    EXPECT_EQ(days(), (QStringList{"2025-03-01", "2025-03-02", "2025-03-04"}));
    EXPECT_TRUE(t.pendingDays().isEmpty());
}
