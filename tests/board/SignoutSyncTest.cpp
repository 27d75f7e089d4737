// The board's kept sign-outs are written and struck out by the worker: the
// interface thread never waits for the disk to sync them. Built with the
// application's disk-sync test, whose watch of fsync it reads.
#include "board/BoardNav.h"
#include "board/WebSignout.h"
#include "core/Log.h"
#include "support/FakePlatform.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QNetworkCookie>
#include <gtest/gtest.h>

int mainThreadSyncCount();

namespace {

TEST(KeptSignOut, IsWrittenAndStruckOutOffTheInterfaceThread)
{
    TempSupport support;
    FakePlatform platform;
    platform.route("POST", "/auth/signout", [](const httplib::Request&, httplib::Response& res) {
        FakePlatform::reply(res, 200, "{}");
    });
    platform.start();
    const int port = platform.port();
    const QString base = platform.base();
    platform.stop();
    QNetworkCookie cookie("zv_sess", "s9");
    cookie.setDomain("127.0.0.1");
    const auto request = BoardNav::signoutRequest({cookie}, base);
    ASSERT_TRUE(request);
    const int before = mainThreadSyncCount();

    WebSignout::send(*request);
    ASSERT_TRUE(waitFor([] { return slogFlush(), logLines().filter("kept to send again").size() == 1; }, 60));
    ASSERT_TRUE(waitFor([] { return !WebSignout::busy(); }, 60));
    EXPECT_TRUE(QFile::exists(WebSignout::keptFile()));
    platform.setPort(port);
    platform.start();
    WebSignout::resend();
    ASSERT_TRUE(waitFor([] { return !QFile::exists(WebSignout::keptFile()); }, 60));
    EXPECT_EQ(mainThreadSyncCount() - before, 0);
}

} // namespace
