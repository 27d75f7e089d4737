/*
 * Pins the exact text of each report line form, and the summary's closing lines and exit status.
 * Every line the report writes is sent through its sink into a list and compared as a whole.
 */
#include "selftest/Report.h"
#include "selftest/SelfTest.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

// The lambda captures this, so a copy of a Captured would still append to the original's lines;
// each test uses its object where it was made.
struct Captured {
    QStringList lines;
    Report report{[this](const QString& line) { lines << line; }};
};

} // namespace

TEST(Report, LineForms)
{
    Captured c;
    c.report.header(QStringLiteral("/tmp/x"));
    c.report.check(true, QStringLiteral("no detail"));
    c.report.check(true, QStringLiteral("mixed.m4a written"), QStringLiteral("49354 bytes"));
    c.report.check(false, QStringLiteral("mix"), QStringLiteral("nothing to mix"));
    c.report.check(false, QStringLiteral("bare"));
    c.report.info(QStringLiteral("idle 4 s"));
    c.report.note(QStringLiteral("tab spans: []"));
    c.report.section(QStringLiteral("board window, deep links, notifications"));
    // Checks carry a PASS or FAIL prefix followed by two spaces, and any detail follows after two
    // spaces and a dash. Notes are indented by six spaces, and sections start with two dashes.
    const QStringList expected{
        QStringLiteral("Zelvan selftest — files in /tmp/x"),
        QStringLiteral("PASS  no detail"),
        QStringLiteral("PASS  mixed.m4a written  — 49354 bytes"),
        QStringLiteral("FAIL  mix  — nothing to mix"),
        QStringLiteral("FAIL  bare"),
        QStringLiteral("INFO  idle 4 s"),
        QStringLiteral("      tab spans: []"),
        QStringLiteral("-- board window, deep links, notifications"),
    };
    EXPECT_EQ(c.lines, expected);
    EXPECT_EQ(c.report.failures(), 2) << "only FAIL lines count";
}

TEST(Report, SummaryAndExitStatus)
{
    Captured clean;
    clean.report.check(true, QStringLiteral("a"));
    clean.report.info(QStringLiteral("never counts"));
    // summary returns the exit status: 0 when nothing failed. It closes the output with a blank
    // line and ALL PASSED.
    EXPECT_EQ(clean.report.summary(), 0);
    EXPECT_EQ(clean.lines.mid(clean.lines.size() - 2), (QStringList{QString(), QStringLiteral("ALL PASSED")}));

    Captured three;
    for (int i = 0; i < 3; ++i)
        three.report.check(false, QStringLiteral("x"));
    three.report.check(true, QStringLiteral("y"));
    // Three failures still give status 1; the count appears only in the closing line.
    EXPECT_EQ(three.report.summary(), 1);
    EXPECT_EQ(three.lines.mid(three.lines.size() - 2), (QStringList{QString(), QStringLiteral("3 FAILED")}));
}
