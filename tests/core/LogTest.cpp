/*
 * Tests the log. slog adds a line and slogFlush is called before the file at Paths::logFile() is
 * read. Each line is a local time stamp, two spaces and the message, and a copy goes to standard
 * error. Once the file is over the limit, it is renamed to ".1" and the next line starts a new
 * file. Anything blocking that rename is renamed with a ".unusable" suffix. Log::append writes to
 * a given path directly, Log::Flood limits how many lines pass in each window, and TempSupport and
 * FixedClock supply the folder and the time.
 */
#include "core/Log.h"

#include "core/Paths.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <gtest/gtest.h>
#include <atomic>
#include <limits>
#include <sys/stat.h>
#include <thread>
#include <vector>

TEST(Log, LineIsLocalStampTwoSpacesMessage)
{
    TempSupport support;
    // 08:05:03 UTC is 09:05:03 in Berlin in winter.
    FixedClock clock(QDateTime(QDate(2025, 1, 31), QTime(8, 5, 3, 120), QTimeZone::utc()));
    slog("sign-in: started");
    // Percent signs and format-like sequences are written as they are, and an embedded newline
    // stays inside the one entry.
    slog("odd: 100% %s %@ kept\nsecond line");
    slogFlush();

    EXPECT_EQ(readFile(Paths::logFile()),
              "2025-01-31 09:05:03  sign-in: started\n"
              "2025-01-31 09:05:03  odd: 100% %s %@ kept\nsecond line\n");
    // The 120 ms do not appear in the stamp, and the file is created with mode 0600.
    EXPECT_EQ(fileMode(Paths::logFile()), 0600);
}

TEST(Log, AFileOverOneMillionBytesMovesAsideAndTheNextLineStartsANewOne)
{
    struct Case {
        qint64 size;
        bool kept;
    };
    // The limit is inclusive. At 1,000,000 bytes the line is appended; at 1,000,001 the file
    // replaces the older ".1" and the line alone starts a new file.
    for (const Case c : {Case{999'999, true}, Case{1'000'000, true}, Case{1'000'001, false}, Case{5'000'000, false}}) {
        TempSupport support;
        FixedClock clock;
        const QString previous = Paths::logFile() + ".1";
        writeFile(previous, "older still\n");
        writeFile(Paths::logFile(), QByteArray(c.size, 'x'));
        slog("next");
        slogFlush();
        const QByteArray line = "2025-01-31 09:05:03  next\n";
        const QByteArray content = readFile(Paths::logFile());
        if (c.kept) {
            EXPECT_EQ(content.size(), c.size + line.size()) << c.size;
            EXPECT_TRUE(content.endsWith(line)) << c.size;
            EXPECT_EQ(readFile(previous), "older still\n") << c.size;
        } else {
            EXPECT_EQ(content, line) << c.size;
            // The full file is the previous one now; only the one before it is gone.
            EXPECT_EQ(readFile(previous), QByteArray(c.size, 'x')) << c.size;
        }
    }
}

// Whatever blocks the move of a full file (a folder of the previous file's
// name) never silences the log: it is set aside, said in the new file, and
// every later line is written; when even that cannot be, the file starts again.
TEST(Log, WhatBlocksTheMoveAsideIsSetAsideAndEveryLineIsKept)
{
    // Run twice. When the ".unusable" names are free, the folder at ".1" is renamed to
    // ".1.unusable" and the full file then becomes ".1". When ".unusable" and ".unusable.2" to
    // ".unusable.9" are all taken, the folder stays put and the full file is dropped, with one
    // line saying so.
    for (const bool asideTaken : {false, true}) {
        SCOPED_TRACE(asideTaken ? "no name to set it aside under" : "set aside");
        TempSupport support;
        FixedClock clock;
        const QString previous = Paths::logFile() + ".1";
        ASSERT_TRUE(QDir().mkpath(previous + "/inside"));
        if (asideTaken)
            for (int n = 1; n <= 9; ++n)
                writeFile(previous + ".unusable" + (n > 1 ? "." + QString::number(n) : QString()), "taken");
        writeFile(Paths::logFile(), QByteArray(1'000'001, 'x'));
        for (int i = 0; i < 5; ++i)
            slog(QStringLiteral("line %1").arg(i));
        slogFlush();
        const QString content = QString::fromUtf8(readFile(Paths::logFile()));
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(content.count(QStringLiteral("  line %1\n").arg(i)), 1) << content.left(300).toStdString();
        // Under 2000 characters shows that the 1,000,001 bytes are no longer in the log file.
        EXPECT_LT(content.size(), 2000) << "a new file";
        EXPECT_TRUE(QFileInfo::exists(previous + (asideTaken ? "/inside" : ".unusable/inside")));
        if (asideTaken) {
            EXPECT_EQ(content.count("log: the full log could not be kept as "), 1) << content.toStdString();
        } else {
            EXPECT_EQ(content.count("files: " + previous
                                    + " is a folder, not a file; set aside as zelvan.log.1.unusable"),
                      1)
                << content.toStdString();
            EXPECT_EQ(readFile(previous), QByteArray(1'000'001, 'x')) << "the full file is the previous one";
        }
    }
}

// Two writers that do not share a queue, as the app and its board's process:
// each move aside is of a full file, never of the new one the other just began.
TEST(Log, TwoWritersMoveTheFileAsideOnceAtATime)
{
    // Two threads append 20000 lines of 1000 bytes each, about 20 MB per writer, while a watcher
    // polls the size of ".1". If one writer ever moved aside the file the other had just started,
    // ".1" would at some point be at or under maxBytes.
    TempSupport support;
    const QByteArray path = QFile::encodeName(Paths::logFile());
    const QByteArray previous = path + ".1";
    const QByteArray line = QByteArray(999, 'x') + '\n';
    constexpr int lines = 20000; // some twenty files each
    std::atomic<bool> writing = true;
    qint64 smallest = std::numeric_limits<qint64>::max();
    std::thread watcher([&] {
        while (writing) {
            struct stat st {};
            // The stat fails until ".1" first exists, and such polls are skipped.
            if (::stat(previous.constData(), &st) == 0)
                smallest = std::min<qint64>(smallest, st.st_size);
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
        writers.emplace_back([&] {
            for (int i = 0; i < lines; ++i)
                Log::append(path, line);
        });
    for (auto& w : writers)
        w.join();
    writing = false;
    watcher.join();
    EXPECT_GT(smallest, Log::maxBytes);
    EXPECT_GT(QFileInfo(QString::fromUtf8(previous)).size(), Log::maxBytes);
    // A size that is a whole number of lines shows that no line was split across a move.
    EXPECT_EQ(QFileInfo(QString::fromUtf8(path)).size() % line.size(), 0);
}

// At most so many lines a window; the rest counted and told once their window is over.
TEST(Log, AFloodIsCutToItsRateAndTheRestCounted)
{
    // With three lines a window, the first three calls are admitted and the other seven are
    // counted. The window started at 100 ends at 1100, which due() reports. dropped gives the
    // count only once the window has ended, and only once; then due() is -1 and a new window
    // admits again.
    Log::Flood flood(3, 1000);
    int admitted = 0;
    for (int i = 0; i < 10; ++i)
        admitted += flood.admit(100 + i);
    EXPECT_EQ(admitted, 3);
    EXPECT_EQ(flood.due(), 1100);
    EXPECT_EQ(flood.dropped(999), 0) << "told before its window was over";
    EXPECT_EQ(flood.dropped(1100), 7);
    EXPECT_EQ(flood.dropped(1200), 0) << "told twice";
    EXPECT_EQ(flood.due(), -1);
    EXPECT_TRUE(flood.admit(1300));
}

TEST(Log, LinesFromManyThreadsStayWholeAndInOrderPerThread)
{
    TempSupport support;
    // Four threads of 200 lines each. Lines may interleave across threads, but each must be whole
    // and keep its own thread's order.
    constexpr int threads = 4, lines = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < lines; ++i)
                slog(QStringLiteral("t%1: %2").arg(t).arg(i));
        });
    }
    for (auto& w : workers)
        w.join();
    slogFlush();

    const QStringList all = QString::fromUtf8(readFile(Paths::logFile())).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(all.size(), threads * lines);
    std::vector<int> next(threads, 0);
    for (const QString& line : all) {
        // The stamp is 19 characters, plus two spaces, so the message starts at offset 21.
        const QString msg = line.mid(21); // after "yyyy-MM-dd HH:mm:ss  "
        // The thread index is one digit, since there are fewer than ten threads.
        const int t = msg.mid(1, 1).toInt();
        EXPECT_EQ(msg, QStringLiteral("t%1: %2").arg(t).arg(next[size_t(t)]));
        next[size_t(t)]++;
    }
}

TEST(Log, AMissingSupportFolderLosesTheLineButNeverFails)
{
    QTemporaryDir tmp;
    Paths::setSupportForTesting(tmp.filePath("gone"));
    // The folder is removed after the path is set; slog must neither recreate it nor fail.
    QDir(tmp.filePath("gone")).removeRecursively();
    slog("lost");
    slogFlush();
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("gone/zelvan.log")));
    // Resetting the folder keeps the redirection from reaching later tests.
    Paths::setSupportForTesting({});
}

TEST(Log, SystemLogEntryGoesToStandardError)
{
    TempSupport support;
    testing::internal::CaptureStderr();
    // The copy on standard error is expected without a flush, with a bracketed tag before the
    // message.
    slog("board: 100% loaded");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[Zelvan] board: 100% loaded\n"), std::string::npos) << err;
}
