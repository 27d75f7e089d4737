// The app-session exchange: the answer's reading, and the request against the
// fake platform over real HTTP.
#include "board/AppSession.h"
#include "support/BoardSite.h"
#include "support/FakePlatform.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

using R = AppSession::Result;
// Base the answers are read against: a relative url resolves onto it, and an absolute one must
// keep its scheme and host, so another host or plain http fails.
const QString B = QStringLiteral("https://team.example.com");

// Each row pairs an HTTP status and body with the result parse must give. A 2xx with a usable
// string url is a link. A 404 or 405 is notYet and a 401 or 403 is refused, each keeping its
// status. Any other status, including a redirect or 0 for no answer, fails as "HTTP n". An
// unusable url fails alike, whether it points elsewhere, is missing, is not a string, or the body
// is not a JSON object.
TEST(AppSessionParse, Answers)
{
    const struct {
        int status;
        const char* body;
        R result;
    } cases[] = {
        {200, R"({"url":"/auth/app?t=1"})", R::link(QUrl(B + "/auth/app?t=1"))},
        {201, R"({"url":"https://team.example.com/auth/app?t=2"})", R::link(QUrl(B + "/auth/app?t=2"))},
        {299, R"({"url":"/auth/app?t=3"})", R::link(QUrl(B + "/auth/app?t=3"))},
        {200, R"({"url":"https://evil.example/auth/app?t=1"})", R::failed("no usable url in the answer")},
        {200, R"({"url":"http://team.example.com/auth/app?t=1"})", R::failed("no usable url in the answer")},
        {200, "{}", R::failed("no usable url in the answer")},
        {200, "not json", R::failed("no usable url in the answer")},
        {200, R"(["/auth/app"])", R::failed("no usable url in the answer")},
        {200, R"({"url":true})", R::failed("no usable url in the answer")},
        {300, "", R::failed("HTTP 300")},
        {302, "", R::failed("HTTP 302")},
        {404, "", R::notYet(404)},
        {405, "", R::notYet(405)},
        {401, "", R::refused(401)},
        {403, "", R::refused(403)},
        {402, "", R::failed("HTTP 402")},
        {0, "", R::failed("HTTP 0")},
    };
    // The streamed status and body name the row that failed.
    for (const auto& c : cases)
        EXPECT_EQ(AppSession::parse(c.status, c.body, B), c.result) << c.status << " " << c.body;
    // Results compare by their status as well as their kind, so two notYet results with different
    // codes differ, and so do notYet and refused with one code.
    EXPECT_NE(R::notYet(404), R::notYet(405));
    EXPECT_NE(R::notYet(404), R::refused(404));
}

// Each test gets its own fake platform, started before the test body runs.
class AppSessionRequest : public ::testing::Test {
protected:
    void SetUp() override { platform.start(); }
    FakePlatform platform;
};

// The base given has spaces around it and a doubled trailing slash; the Origin header and the link
// both equal platform.base(), so request trims it before building the url.
TEST_F(AppSessionRequest, SendsTheKeyToTheCleanedBaseAndReadsTheLink)
{
    BoardSite site(platform);
    const QString base = "  " + platform.base() + "//  ";
    EXPECT_EQ(AppSession::request(base, "zv_test_account_key", QStringLiteral("/app/p/x")),
              R::link(QUrl(platform.base() + "/auth/app?t=t1")));
    // With no next page the body carries the client only, as the second request's body shows.
    EXPECT_EQ(AppSession::request(base, "zv_test_account_key", std::nullopt).kind, R::Kind::url);

    // One recorded request for each call above, in the order made.
    const auto seen = platform.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/auth/app-session");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer zv_test_account_key");
    EXPECT_EQ(seen[0].header("Origin"), platform.base().toStdString());
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].header("Accept"), "application/json");
    EXPECT_EQ(seen[0].header("User-Agent"), "Zelvan-mac/1.0");
    // Bodies are compared as parsed JSON objects, so key order and spacing do not matter.
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(seen[0].body)).object(),
              (QJsonObject{{"client", "mac"}, {"next", "/app/p/x"}}));
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(seen[1].body)).object(),
              (QJsonObject{{"client", "mac"}}));
}

TEST_F(AppSessionRequest, FailuresAreResultsAndARedirectKeepsTheKey)
{
    // An empty key and a base that is not a url both fail before any request; the empty request
    // list below shows nothing was sent.
    EXPECT_EQ(AppSession::request(platform.base(), "", std::nullopt), R::failed("not signed in"));
    EXPECT_EQ(AppSession::request("not a base", "k", std::nullopt), R::failed("not signed in"));
    // The key goes over plain http only to this machine, as the sign-out does.
    EXPECT_FALSE(AppSession::build("http://team.example.com", "k", std::nullopt));
    // request turns the refusal of build into a failed result rather than sending the key.
    EXPECT_EQ(AppSession::request("http://team.example.com", "k", std::nullopt),
              R::failed("refused: plain http to another machine"));
    // Plain http is accepted for localhost, matched without regard to letter case.
    EXPECT_TRUE(AppSession::build("http://localhost:7440", "k", std::nullopt));
    EXPECT_TRUE(AppSession::build("http://LOCALHOST:7440", "k", std::nullopt)) << "this machine in any letter case";
    // None of the calls so far reached the platform.
    EXPECT_TRUE(platform.requests().empty());

    // A redirect must not carry the key anywhere: it is a failure.
    platform.route("POST", "/auth/app-session", [](const httplib::Request&, httplib::Response& res) {
        // A 307 keeps the method and body, so following it would resend the POST and its
        // Authorization header to the Location.
        res.status = 307;
        res.set_header("Location", "/elsewhere");
    });
    // The single recorded request shows the redirect was not followed.
    EXPECT_EQ(AppSession::request(platform.base(), "k", std::nullopt), R::failed("HTTP 307"));
    EXPECT_EQ(platform.requests().size(), 1u);

    // The body's error text does not change the result; only the status is read.
    platform.fail("POST", "/auth/app-session", {.status = 403, .body = R"({"error":"no"})"});
    EXPECT_EQ(AppSession::request(platform.base(), "k", std::nullopt), R::refused(403));
    // A dropped connection has no status to report, so the test checks only that it fails with
    // some message.
    platform.fail("POST", "/auth/app-session", {.drop = true});
    const R dropped = AppSession::request(platform.base(), "k", std::nullopt);
    EXPECT_EQ(dropped.kind, R::Kind::failed);
    EXPECT_FALSE(dropped.message.isEmpty());
}

} // namespace
