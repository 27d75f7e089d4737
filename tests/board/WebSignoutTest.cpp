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
    ASSERT_TRUE(waitFor([] { return QFile::exists(WebSignout::keptFile()); }, 60));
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

// A sign-out's answer belongs to the line that sent it: a line that has ended
// keeps nothing from it (its process has quit), one that lives keeps what the
// platform missed, and each is busy only with its own.
TEST(WebSignout, AnAnswerReachesTheLineThatSentItOnlyWhileItLives)
{
    TempSupport support;
    FakePlatform platform;
    platform.start();
    const QString base = platform.base();
    platform.stop();
    const auto request = signoutOf("s7", base);
    ASSERT_TRUE(request);

    HeldWorker worker;
    auto ended = std::make_unique<WebSignout::Line>(worker);
    ended->send(*request);
    EXPECT_TRUE(ended->busy());
    EXPECT_FALSE(WebSignout::busy()) << "another line's sign-out counted as the process's own";
    ended.reset();
    worker.finishAll();
    EXPECT_FALSE(QFile::exists(WebSignout::keptFile()));

    WebSignout::Line living(worker);
    living.send(*request);
    worker.finishAll();
    EXPECT_FALSE(living.busy());
    EXPECT_TRUE(QFile::exists(WebSignout::keptFile()));
}

} // namespace
