// The board's sign-out on the platform over real HTTP: what an answer means, and
// a sign-out the platform missed kept on disk until it answers again.
#include "board/BoardNav.h"
#include "board/WebSignout.h"
#include "core/Log.h"
#include "support/BoardSite.h"
#include "support/FakePlatform.h"
#include "support/HeldWorker.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QNetworkCookie>
#include <gtest/gtest.h>

namespace {

// The board's sign-out of the web session `session` on the platform at `base`.
std::optional<Http::Request> signoutOf(const char* session, const QString& base)
{
    QNetworkCookie cookie("zv_sess", session);
    cookie.setDomain("127.0.0.1");
    return BoardNav::signoutRequest({cookie}, base);
}

TEST(WebSignout, WhatAnAnswerMeans)
{
    using O = WebSignout::Outcome;
    const std::pair<int, O> cases[] = {{200, O::ended}, {204, O::ended},      {0, O::unreachable},
                                       {500, O::unreachable}, {503, O::unreachable}, {401, O::refused},
                                       {403, O::refused}, {404, O::refused}, {302, O::refused}};
    for (const auto& [status, outcome] : cases)
        EXPECT_EQ(WebSignout::judge(status), outcome) << status;
}

TEST(WebSignout, AMissedSignOutIsKeptAndSentWhenThePlatformAnswers)
{
    TempSupport support;
    FakePlatform platform;
    BoardSite site{platform};
    platform.start();
    const int port = platform.port();
    const QString base = platform.base();
    platform.stop();

    const auto request = signoutOf("s42", base);
    ASSERT_TRUE(request);
    WebSignout::send(*request);
    ASSERT_TRUE(waitFor([] { return !WebSignout::busy(); }, 60));
    ASSERT_TRUE(QFile::exists(WebSignout::keptFile()));
    slogFlush();
    const QString log = logLines().join('\n');
    EXPECT_TRUE(log.contains("board: web session not ended on the server (")) << log.toStdString();
    EXPECT_FALSE(log.contains("web session ended on the server")) << log.toStdString();
    EXPECT_FALSE(log.contains("s42")) << "the session's value in the log";
    EXPECT_EQ(QFile::permissions(WebSignout::keptFile()) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions{});

    // Still away: it stays kept.
    WebSignout::resend();
    ASSERT_TRUE(waitFor([] { return slogFlush(), logLines().filter("kept to send again").size() == 2; }, 60));
    EXPECT_TRUE(QFile::exists(WebSignout::keptFile()));

    platform.setPort(port);
    platform.start();
    WebSignout::resend();
    ASSERT_TRUE(waitFor([] { return !QFile::exists(WebSignout::keptFile()); }, 60));
    // The fake platform records the session cookie of every sign-out it heard.
    EXPECT_EQ(site.signouts(), std::vector<std::string>{"s42"});
    slogFlush();
    EXPECT_TRUE(logLines().join('\n').contains("board: web session ended on the server (200), sent again"))
        << logLines().join('\n').toStdString();
    WebSignout::resend();
    EXPECT_EQ(site.signouts().size(), 1u);
}

} // namespace

namespace {

// A kept sign-out is read back from disk: a session that is no cookie value or a
// base that is no address is dropped with a line, never sent.
TEST(WebSignout, AKeptSignOutThatIsNoneOfOursIsDroppedNotSent)
{
    TempSupport support;
    FakePlatform platform;
    BoardSite site{platform};
    platform.start();
    const QByteArray base = platform.base().toUtf8();
    writeFile(WebSignout::keptFile(),
              "[{\"base\": \"" + base + "\", \"session\": \"s1\\r\\nX-Injected: yes\"},"
              " {\"base\": \"" + base + "\", \"session\": \"s2; other=1\"},"
              " {\"base\": \"" + base + "\\r\\nX-Injected: yes\", \"session\": \"s3\"},"
              " {\"base\": \"" + base + "\", \"session\": \"good\"}]");
    WebSignout::resend();
    ASSERT_TRUE(waitFor([] { return !QFile::exists(WebSignout::keptFile()); }, 60));
    EXPECT_EQ(site.signouts(), std::vector<std::string>{"good"});
    slogFlush();
    EXPECT_EQ(logLines().filter("board: a kept sign-out that is none of ours dropped").size(), 3)
        << logLines().join('\n').toStdString();
}

// Every sign-out is written down before it leaves and struck out once the
// platform has answered: while the platform holds it, the file has it.
TEST(WebSignout, ASignOutIsWrittenDownUntilThePlatformAnswers)
{
    TempSupport support;
    FakePlatform platform;
    BoardSite site{platform};
    FakePlatform::Gate gate;
    FakePlatform::Fault slow;
    slow.hold = gate.hold();
    platform.fail("POST", "/auth/signout", slow, 1);
    platform.start();
    const auto request = signoutOf("s5", platform.base());
    ASSERT_TRUE(request);
    WebSignout::send(*request);
    ASSERT_TRUE(waitFor([&] { return gate.waiting() == 1; }, 60));
    EXPECT_TRUE(readFile(WebSignout::keptFile()).contains("\"s5\""));
    gate.open();
    ASSERT_TRUE(waitFor([] { return !QFile::exists(WebSignout::keptFile()); }, 60));
    EXPECT_EQ(site.signouts(), std::vector<std::string>{"s5"});
}

// A quit ends the work that had not started: a line that ends before its
// sign-out was written down writes it down itself, and the next start sends it.
TEST(WebSignout, ASignOutTheQuitDroppedIsWrittenDown)
{
    TempSupport support;
    FakePlatform platform;
    BoardSite site{platform};
    platform.start();
    const auto request = signoutOf("s7", platform.base());
    ASSERT_TRUE(request);
    ASSERT_TRUE(waitFor([] { return !WebSignout::busy(); }, 60));
    HeldWorker worker;
    auto line = std::make_unique<WebSignout::Line>(worker);
    line->send(*request);
    EXPECT_TRUE(line->busy());
    EXPECT_FALSE(WebSignout::busy()) << "another line's sign-out counted as the process's own";
    line.reset();
    worker.jobs.clear();
    EXPECT_TRUE(readFile(WebSignout::keptFile()).contains("\"s7\""));
    WebSignout::resend();
    ASSERT_TRUE(waitFor([] { return !QFile::exists(WebSignout::keptFile()); }, 60));
    EXPECT_EQ(site.signouts(), std::vector<std::string>{"s7"});
}

// What is kept is a few short records: a file far larger than they ever make is
// set aside unread, with one line, and nothing in it is sent.
TEST(WebSignout, AKeptFileLargerThanItCanHoldIsSetAsideUnread)
{
    TempSupport support;
    FakePlatform platform;
    BoardSite site{platform};
    platform.start();
    writeFile(WebSignout::keptFile(), "[{\"base\": \"" + platform.base().toUtf8() + "\", \"session\": \"good\", \"pad\": \""
                                          + QByteArray(2 << 20, 'x') + "\"}]");
    WebSignout::resend();
    ASSERT_TRUE(waitFor([] { return !WebSignout::busy(); }, 60));
    EXPECT_TRUE(QFile::exists(WebSignout::keptFile() + ".unusable"));
    EXPECT_FALSE(QFile::exists(WebSignout::keptFile()));
    slogFlush();
    EXPECT_EQ(logLines().filter("board-signout.json is ").filter("more than the file of kept sign-outs holds").size(), 1) << logLines().join('\n').toStdString();
    EXPECT_TRUE(site.signouts().empty());
}

} // namespace
