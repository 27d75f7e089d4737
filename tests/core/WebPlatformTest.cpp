// The account protocol against the web platform fake over real HTTP.
#include "core/API.h"
#include "core/APIError.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/WebPlatform.h"
#include "support/FakePlatform.h"
#include "support/FakeWebPlatform.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

QJsonObject obj(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

template <class F>
APIError thrown(F call)
{
    try {
        call();
    } catch (const APIError& e) {
        return e;
    }
    ADD_FAILURE() << "no APIError";
    return APIError(-1, {});
}

class AccountProtocol : public testing::Test {
protected:
    void SetUp() override { platform_.start(); }
    QString base() const { return platform_.base(); }

    TempSupport support_;
    FakePlatform platform_;
};

} // namespace

TEST(PlatformProject, IdIsStableAndDerivedFromBaseAndSlug)
{
    EXPECT_EQ(WebPlatform::projectID("http://127.0.0.1:7440", "bramel"), QUuid("1A903508-308A-55D7-BE9A-25D6E784FCB3"));
    EXPECT_EQ(WebPlatform::projectID("  http://127.0.0.1:7440//\n", "bramel"),
              QUuid("1A903508-308A-55D7-BE9A-25D6E784FCB3"));
    EXPECT_NE(WebPlatform::projectID("http://127.0.0.1:7440", "tovarind"),
              WebPlatform::projectID("http://127.0.0.1:7440", "bramel"));

    const Workspace p = WebPlatform::project("http://h.test/", "a b", "", "owner");
    EXPECT_EQ(p.name, "a b");
    EXPECT_EQ(p.server, "http://h.test/app/p/a%20b");
    EXPECT_EQ(p.slug, "a b");
    EXPECT_EQ(p.seat, "owner");
    EXPECT_EQ(p.apiRoot, "http://h.test/api/v1/p/a%20b");
    EXPECT_EQ(p.id, WebPlatform::projectID("http://h.test", "a b"));
    EXPECT_EQ(WebPlatform::project("http://h.test", "x", "X", std::nullopt, true).apiRoot, "http://h.test/app/p/x/api");
}

TEST(PlatformParse, StartAnswers)
{
    const QString base = "http://127.0.0.1:7440/";
    struct Case {
        const char* answer;
        const char* url;
        double interval;
        double expires;
    };
    const Case cases[] = {
        {R"({"device_code":"d","user_code":"ABCD-1234"})", "http://127.0.0.1:7440/app/device?code=ABCD-1234", 3, 600},
        {R"({"device_code":"d","user_code":"A B","interval":0,"expires_in":10})",
         "http://127.0.0.1:7440/app/device?code=A%20B", 1, 30},
        {R"({"device_code":"d","user_code":"U","interval":45,"expires_in":900})",
         "http://127.0.0.1:7440/app/device?code=U", 30, 900},
        {R"({"device_code":"d","user_code":"U","interval":"5","expires_in":"90"})",
         "http://127.0.0.1:7440/app/device?code=U", 3, 600},
        {R"({"device_code":"d","user_code":"U","interval":true})", "http://127.0.0.1:7440/app/device?code=U", 1, 600},
        {R"({"device_code":7,"user_code":8,"verify_url":"app/device?code=8"})",
         "http://127.0.0.1:7440/app/device?code=8", 3, 600},
        {R"({"device_code":"d","user_code":"U","verification_uri_complete":"https://x.test/d?code=U"})",
         "https://x.test/d?code=U", 3, 600},
        {R"({"device_code":"d","user_code":"U","verify_url":""})", "http://127.0.0.1:7440/", 3, 600},
    };
    for (const Case& c : cases) {
        const auto start = WebPlatform::parseStart(obj(c.answer), base);
        ASSERT_TRUE(start) << c.answer;
        EXPECT_EQ(start->verifyURL.text(), c.url) << c.answer;
        EXPECT_EQ(start->interval, c.interval) << c.answer;
        EXPECT_EQ(start->expires, c.expires) << c.answer;
    }
    for (const char* missing : {R"({"device_code":"d","user_code":""})", R"({"user_code":"U"})",
                                R"({"device_code":"d","user_code":"U","verify_url":"has space"})"})
        EXPECT_FALSE(WebPlatform::parseStart(obj(missing), base)) << missing;
}

TEST(PlatformParse, PollAnswers)
{
    using P = PollResult;
    const std::pair<const char*, P> cases[] = {
        {R"({"status":"APPROVED","key":"zv_1","account":{"email":"a@b.c","name":"  Ada "}})",
         P::ok("zv_1", "a@b.c", "Ada")},
        {R"({"status":"ok","key":"zv_1","account":{"email":"a@b.c","name":" "}})", P::ok("zv_1", "a@b.c", std::nullopt)},
        {R"({"status":"ok","account":{"email":"a@b.c"}})", P::failed("the server approved the sign-in but sent no key")},
        {R"({"status":"ok","key":"zv_1"})", P::failed("the server approved the sign-in but sent no key")},
        {R"({"status":"pending"})", P::pending()},
        {R"({})", P::pending()},
        {R"({"status":"Expired"})", P::expired()},
        {R"({"status":"Rejected"})", P::denied()},
        {R"({"status":"denied"})", P::denied()},
        {R"({"status":"locked","error":"too many attempts"})", P::failed("too many attempts")},
        {R"({"status":"Locked"})", P::failed(QString::fromUtf8("unexpected status \u201Clocked\u201D"))},
    };
    for (const auto& [answer, result] : cases)
        EXPECT_EQ(WebPlatform::parsePoll(obj(answer)), result) << answer;
}

TEST(PlatformParse, MeAnswers)
{
    TempSupport support;
    const QString base = "http://127.0.0.1:7440";
    const auto me = WebPlatform::parseMe(obj(R"({
        "account": {"id": "a1", "email": "ada@example.com", "name": " Ada "},
        "personal": {"calls_url": "/api/v1/personal/calls"},
        "projects": [
            {"slug": "bramel", "name": "Bramel", "seat": "Owner"},
            {"slug": "gone", "seat": "Contact"},
            {"slug": "gone", "name": "Second gone", "seat": "member"},
            {"slug": "bramel", "name": "Duplicate"},
            {"slug": "", "name": "No slug"},
            {"slug": "ops", "seat": "removed"},
            {"slug": "tovarind"}
        ]})"),
                                         base + "/");
    ASSERT_TRUE(me);
    EXPECT_EQ(me->account, (AccountInfo{"ada@example.com", "Ada", base + "/api/v1/personal"}));
    ASSERT_EQ(me->projects.size(), 2u);
    EXPECT_EQ(me->projects[0], WebPlatform::project(base, "bramel", "Bramel", "owner"));
    EXPECT_EQ(me->projects[1], WebPlatform::project(base, "tovarind", "tovarind", std::nullopt));

    struct Root {
        const char* personal;
        bool appPaths;
        QString root;
    };
    const Root roots[] = {
        {R"({})", false, base + "/api/v1/personal"},
        {R"({})", true, base + "/app/api/platform/personal"},
        {R"({"calls_url":"http://127.0.0.1:7440/lib/"})", false, base + "/lib"},
        {R"({"calls_url":"HTTP://127.0.0.1:7440/x/calls"})", false, "HTTP://127.0.0.1:7440/x"},
        {R"({"calls_url":"has space"})", false, base + "/api/v1/personal"},
        // The root would receive the account key: another host, scheme or port is refused.
        {R"({"calls_url":"https://collector.example/api/calls"})", false, base + "/api/v1/personal"},
        {R"({"calls_url":"https://127.0.0.1:7440/api/calls"})", false, base + "/api/v1/personal"},
        {R"({"calls_url":"http://127.0.0.1:7441/api/calls"})", false, base + "/api/v1/personal"},
        {R"({"calls_url":"http://127.0.0.1:7440@collector.example/calls"})", false, base + "/api/v1/personal"},
    };
    for (const Root& r : roots) {
        const QJsonObject answer{{"account", QJsonObject{{"email", "a@b.c"}}}, {"personal", obj(r.personal)}};
        const auto parsed = WebPlatform::parseMe(answer, base, r.appPaths);
        ASSERT_TRUE(parsed) << r.personal;
        EXPECT_EQ(parsed->account.personalRoot, r.root) << r.personal;
    }
    slogFlush();
    EXPECT_TRUE(
        readFile(Paths::logFile()).contains("me: personal library outside the platform ignored (collector.example)"));

    for (const char* bad : {R"({"account":{"name":"x"}})", R"({"account":{"email":""}})", R"({"account":"a@b.c"})"})
        EXPECT_FALSE(WebPlatform::parseMe(obj(bad), base)) << bad;
    const auto mixed = WebPlatform::parseMe(obj(R"({"account":{"email":"a@b.c"},"projects":[{"slug":"a"},3]})"), base);
    ASSERT_TRUE(mixed);
    EXPECT_TRUE(mixed->projects.empty()) << "a list with a non-object gives no projects";
}

TEST_F(AccountProtocol, StartAndPollOnTheFirstDevicePath)
{
    FakeWebPlatform web(platform_);
    const auto [start, prefix] = WebPlatform::start(base() + "/");
    EXPECT_EQ(prefix, "/device");
    EXPECT_EQ(start.userCode, FakeWebPlatform::userCode);
    EXPECT_EQ(start.verifyURL.text(), base() + "/app/device?code=ABCD-1234");
    EXPECT_EQ(start.interval, 1);

    const auto sent = platform_.requests().at(0);
    EXPECT_EQ(sent.path, "/device/start");
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(sent.body)).object(),
              (QJsonObject{{"client", "mac"}, {"name", "Zelvan for Mac"}}));
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("User-Agent"), "Zelvan-mac/1.0");
    EXPECT_FALSE(sent.hasHeader("Authorization"));

    EXPECT_EQ(WebPlatform::poll(base(), prefix, start.deviceCode),
              PollResult::ok("zv_test_account_key", "ada@example.com", "Ada Lovelace"));
    EXPECT_EQ(platform_.requests().back().path, "/device/poll");
    EXPECT_EQ(WebPlatform::poll("not a base", prefix, start.deviceCode), PollResult::failed("bad server"));
}

TEST_F(AccountProtocol, StartFallsThroughOnlyOn404And405)
{
    FakeWebPlatform web(platform_, {.appPaths = true});
    EXPECT_EQ(WebPlatform::start(base()).prefix, "/app/api/platform/device") << "404 on /device/start";
    platform_.fail("POST", "/device/start", {.status = 405, .body = R"({"error":"method not allowed"})"});
    EXPECT_EQ(WebPlatform::start(base()).prefix, "/app/api/platform/device");

    platform_.fail("POST", "/device/start", {.status = 500, .body = R"({"error":"boom"})"});
    const APIError boom = thrown([&] { WebPlatform::start(base()); });
    EXPECT_EQ(boom.status(), 500);
    EXPECT_EQ(boom.reason(), "boom");

    // An answer without codes ends the start; the next path is not tried.
    platform_.fail("POST", "/device/start", {.status = 200, .body = R"({"device_code":"d","user_code":""})"});
    platform_.clearRequests();
    const APIError noCode = thrown([&] { WebPlatform::start(base()); });
    EXPECT_EQ(noCode.status(), 0);
    EXPECT_EQ(noCode.reason(), "the sign-in server sent no code");
    EXPECT_EQ(platform_.requests().size(), 1u);

    // Every path missing: the last 404.
    platform_.fail("POST", ".*/start", {.status = 404, .body = R"({"error":"nothing here"})"}, 2);
    EXPECT_EQ(thrown([&] { WebPlatform::start(base()); }).description(), "nothing here (HTTP 404)");
    EXPECT_EQ(thrown([&] { WebPlatform::start("no base"); }).reason(), "no device endpoint");
}

TEST_F(AccountProtocol, PollErrorsMeanDeniedOrExpired)
{
    struct Case {
        int status;
        const char* body;
        std::optional<PollResult> result; // nothing: thrown
    };
    const Case cases[] = {
        {403, R"({"error":"Access DENIED by user"})", PollResult::denied()},
        {403, R"({"error":"forbidden"})", std::nullopt},
        {404, R"({"error":"unknown"})", PollResult::expired()},
        {410, R"({"error":"gone"})", PollResult::expired()},
        {500, R"({"error":"boom"})", std::nullopt},
    };
    for (const Case& c : cases) {
        platform_.fail("POST", "/device/poll", {.status = c.status, .body = c.body});
        if (c.result)
            EXPECT_EQ(WebPlatform::poll(base(), "/device", "d"), *c.result) << c.status;
        else
            EXPECT_EQ(thrown([&] { WebPlatform::poll(base(), "/device", "d"); }).status(), c.status);
    }
    platform_.fail("POST", "/device/poll", {.drop = true});
    EXPECT_EQ(thrown([&] { WebPlatform::poll(base(), "/device", "d"); }).status(), 0);
}

TEST_F(AccountProtocol, MeWithTheKeyAndAWrongKey)
{
    FakeWebPlatform web(platform_);
    const auto me = WebPlatform::me(base() + "/", "zv_test_account_key");
    EXPECT_EQ(me.account, (AccountInfo{"ada@example.com", "Ada Lovelace", base() + "/api/v1/personal"}));
    ASSERT_EQ(me.projects.size(), 2u);
    EXPECT_EQ(me.projects[0].apiRoot, base() + "/api/v1/p/bramel");
    EXPECT_EQ(platform_.requests().back().header("Authorization"), "Bearer zv_test_account_key");

    const APIError wrong = thrown([&] { WebPlatform::me(base(), "zv_xxxxx"); });
    EXPECT_EQ(wrong.status(), 401);

    // The roots answer with the same key.
    const API project(me.projects[1].base(), "zv_test_account_key", me.projects[1].apiRoot);
    EXPECT_EQ(project.me(), "Test Person");
    const API personal(base() + "/app", "zv_test_account_key", me.account.personalRoot);
    EXPECT_TRUE(personal.createTask("selftest"));

    platform_.fail("GET", "/api/v1/me", {.status = 200, .body = R"({"account":{}})"});
    EXPECT_EQ(thrown([&] { WebPlatform::me(base(), "zv_test_account_key"); }).reason(), "no account in /api/v1/me");
}

TEST_F(AccountProtocol, ALocalDevelopmentServerIsAskedOnItsAppPaths)
{
    FakeWebPlatform web(platform_, {.appPaths = true});
    const auto me = WebPlatform::me(base(), "zv_test_account_key");
    EXPECT_EQ(me.account.personalRoot, base() + "/app/api/platform/personal");
    ASSERT_EQ(me.projects.size(), 2u);
    EXPECT_EQ(me.projects[0].apiRoot, base() + "/app/p/bramel/api");
    EXPECT_EQ(API(me.projects[0].base(), "zv_test_account_key", me.projects[0].apiRoot).me(), "Test Person");
    slogFlush();
    EXPECT_TRUE(readFile(Paths::logFile())
                    .contains("me: /api/v1/me 404 on a local platform -> /app/api/platform/me (dev fallback)"));

    // Other failures are not a reason to try the app paths.
    platform_.fail("GET", "/api/v1/me", {.status = 500, .body = R"({"error":"boom"})"});
    platform_.clearRequests();
    EXPECT_EQ(thrown([&] { WebPlatform::me(base(), "zv_test_account_key"); }).status(), 500);
    EXPECT_EQ(platform_.requests().size(), 1u);
}

// A proxy or a broken platform sends the account question to another server:
// that server's account and projects are never taken for the user's.
TEST_F(AccountProtocol, AnAccountAnswerFromAnotherServerIsRefused)
{
    FakeWebPlatform web(platform_);
    FakePlatform other;
    FakeWebPlatform otherWeb(other, {.email = "mallory@example.com", .projects = {{"loot", "Loot"}}});
    other.start();
    const std::string away = other.base().toStdString() + "/api/v1/me";
    platform_.fail("GET", "/api/v1/me", {.status = 302, .location = away});
    const APIError e = thrown([&] { WebPlatform::me(base(), "zv_test_account_key"); });
    EXPECT_EQ(e.status(), 0);
    EXPECT_EQ(e.description(), QStringLiteral("the server redirected the app to another server (127.0.0.1:%1)")
                                   .arg(other.port()));
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_FALSE(other.requests()[0].hasHeader("Authorization")) << "the key stays with the platform";
}

TEST(PlatformParse, AnAnswerWithThousandsOfProjectsKeepsTheFirstOnes)
{
    TempSupport support;
    constexpr int kept = 500;
    QJsonArray projects;
    for (int i = 0; i < kept + 7; ++i)
        projects.append(QJsonObject{{"slug", QStringLiteral("p%1").arg(i)}});
    const auto me = WebPlatform::parseMe(
        QJsonObject{{"account", QJsonObject{{"email", "a@b.c"}}}, {"projects", projects}}, "http://h.test");
    ASSERT_TRUE(me);
    ASSERT_EQ(me->projects.size(), size_t(kept));
    EXPECT_EQ(me->projects.front().slug, "p0");
    EXPECT_EQ(me->projects.back().slug, QStringLiteral("p%1").arg(kept - 1));
    slogFlush();
    EXPECT_TRUE(readFile(Paths::logFile()).contains("me: 7 projects beyond the first 500 left out"));
}
