/*
 * Tests how WorkdayTracker keeps each day's spans in a file and WorkSpan's upload form. Samples
 * taken through takeSample become spans. Each span is written as one compact JSON line with its
 * keys sorted, whole-second times, and owner-only file and folder modes. load reads a day back and
 * skips lines it cannot decode. dict() keeps milliseconds and writes a missing title as null. A
 * failed save is logged, and the spans stay in memory.
 */
#include "Helpers.h"
#include "activity/WorkSpan.h"
#include "activity/WorkdayTracker.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

// Every time falls on 2025-03-04, so the tracker's day and the day file's name match the date
// strings the tests expect.
QDateTime utc(int h, int m, int s, int ms = 0)
{
    return QDateTime(QDate(2025, 3, 4), QTime(h, m, s, ms), QTimeZone::utc());
}

} // namespace

TEST(DayFile, WritesOneSortedCompactLinePerSpanAndReadsItBack)
{
    TempSupport support;
    FixedClock clock(utc(9, 0, 0));
    WorkdayTracker tracker(support.path() + "/days");
    WorkdayTracker::Front front{QStringLiteral("Firefox"), {}, QStringLiteral("Docs / Plan")};
    tracker.setIdleSource([] { return 0.0; });
    // The lambda captures front by reference, so reassigning it before the next sample changes
    // what that sample sees.
    tracker.setFrontSource([&] { return front; });
    // Samples carry milliseconds; the file keeps whole seconds.
    ASSERT_TRUE(takeSample(tracker, true, utc(9, 0, 0, 250)));
    // A slash in the app name checks that the file writes it escaped as \/; the empty title checks
    // that the line then has no title key.
    front = {QStringLiteral("a/b"), {}, {}};
    ASSERT_TRUE(takeSample(tracker, true, utc(9, 0, 15, 250)));

    const QString path = WorkdayTracker::file("2025-03-04", support.path() + "/days");
    // The first sample's span would end at 09:00:15.250, and the app change at exactly that time
    // leaves it there. The second span runs 15 s past its sample. The file drops the .250 from
    // both.
    EXPECT_EQ(readFile(path),
              "{\"app\":\"Firefox\",\"end\":\"2025-03-04T09:00:15Z\",\"start\":\"2025-03-04T09:00:00Z\","
              "\"title\":\"Docs \\/ Plan\"}\n"
              "{\"app\":\"a\\/b\",\"end\":\"2025-03-04T09:00:30Z\",\"start\":\"2025-03-04T09:00:15Z\"}\n");
    EXPECT_EQ(fileMode(path), 0600);
    EXPECT_EQ(fileMode(support.path() + "/days"), 0700);

    // load is static and takes only the day and folder, so it reads what reached disk, not the
    // tracker's memory.
    const std::vector<WorkSpan> back = WorkdayTracker::load("2025-03-04", support.path() + "/days");
    const std::vector<WorkSpan> expected{
        {utc(9, 0, 0), utc(9, 0, 15), "Firefox", QStringLiteral("Docs / Plan")},
        {utc(9, 0, 15), utc(9, 0, 30), "a/b", std::nullopt},
    };
    EXPECT_EQ(back, expected);
}

TEST(DayFile, SkipsLinesThatDoNotDecode)
{
    TempSupport support;
    // Only the last line decodes. The blank line, the non-JSON line, the line with no app, the
    // unparsable end and the array are all dropped. The last line also has no trailing newline.
    writeFile(support.file("2025-03-04.jsonl"),
              "\n"
              "not json\n"
              "{\"end\":\"2025-03-04T09:00:15Z\",\"start\":\"2025-03-04T09:00:00Z\"}\n"    // no app
              "{\"app\":\"X\",\"end\":\"yesterday\",\"start\":\"2025-03-04T09:00:00Z\"}\n" // bad date
              "[1,2]\n"
              "{\"app\":\"Xcode\",\"end\":\"2025-03-04T09:00:15Z\",\"start\":\"2025-03-04T09:00:00Z\"}");
    const auto spans = WorkdayTracker::load("2025-03-04", support.path());
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].app, "Xcode");
    EXPECT_EQ(spans[0].title, std::nullopt);
    // A day with no file loads as empty rather than failing.
    EXPECT_TRUE(WorkdayTracker::load("2025-03-05", support.path()).empty());
}

TEST(DayFile, UploadFormHasMillisecondsAndANullTitle)
{
    // Unlike the day file, the upload form keeps milliseconds (.250Z, and .000Z for a whole
    // second) and writes the missing title as an explicit null.
    const WorkSpan span{utc(9, 0, 0, 250), utc(9, 0, 15), "Terminal", std::nullopt};
    EXPECT_EQ(QJsonDocument(span.dict()).toJson(QJsonDocument::Compact),
              "{\"app\":\"Terminal\",\"end\":\"2025-03-04T09:00:15.000Z\",\"start\":\"2025-03-04T09:00:00.250Z\","
              "\"title\":null}");
    const WorkSpan titled{utc(9, 0, 0), utc(9, 0, 15), "Terminal", QStringLiteral("~/src")};
    EXPECT_EQ(titled.dict().value("title").toString(), "~/src");
}

TEST(DayFile, AFailedSaveIsLoggedAndKeepsTheSpans)
{
    TempSupport support;
    FixedClock clock(utc(9, 0, 0));
    const QString dir = support.path() + "/days";
    WorkdayTracker tracker(dir);
    tracker.setIdleSource([] { return 0.0; });
    tracker.setFrontSource([] { return WorkdayTracker::Front{QStringLiteral("Xcode"), {}, {}}; });
    // The day's file name is taken by a folder: the write cannot replace it.
    QDir().mkpath(WorkdayTracker::file(tracker.day(), dir));
    // The sample still succeeds and is kept in memory even though its save fails.
    ASSERT_TRUE(takeSample(tracker, true, Clock::current().now()));
    EXPECT_EQ(tracker.spans().size(), 1u);
    // Flushes the log so the failure line is on disk before the log file is read.
    slogFlush();
    EXPECT_TRUE(readFile(Paths::logFile()).contains("workday save: cannot write"));
}
