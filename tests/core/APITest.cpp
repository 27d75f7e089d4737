/*
 * Tests for the API client, run over real HTTP against a local fake platform. They cover how
 * fields are cleaned, how paths are moved below an API root, the header set, keeping the key off
 * plain HTTP to other machines, how answers are judged into APIError, redirects, transport
 * failures, time-outs, the rate floor, streamed and fed uploads, and concurrency on the network
 * pool. The APIClient fixture starts one fake server per test. serve installs a fixed answer on
 * it, client builds an API aimed at it with the shared key, and errorOf runs a call that must
 * throw and checks that the key never shows in the error text.
 */
#include "core/API.h"
#include "core/Net.h"
#include "support/FakePlatform.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <fcntl.h>
#include <thread>
#include <tuple>

namespace {

// The key every client sends. errorOf searches each error description for it.
const QString secret = QStringLiteral("zv_secret_key_123");

class APIClient : public ::testing::Test {
protected:
    // Started before each test body, so fake.base() and fake.port() are valid throughout.
    void SetUp() override { fake.start(); }

    // Installs a route that gives every matching request the same status and body. An empty body
    // sets no content, so such an answer has no Content-Type. The lambda holds copies of the
    // arguments because it runs long after this call returns.
    void serve(const std::string& method, const std::string& path, int status, const std::string& body,
               const std::string& contentType = "application/json")
    {
        fake.route(method, path, [=](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            if (!body.empty())
                res.set_content(body, contentType);
        });
    }

    // With no root, every path goes to the server exactly as given.
    API client(const std::optional<QString>& root = std::nullopt) const { return API(fake.base(), secret, root); }

    // The error a call throws; fails the test when it succeeds.
    template <class F>
    static APIError errorOf(F&& call)
    {
        // A call that returns normally falls through to ADD_FAILURE below.
        try {
            call();
        } catch (const APIError& e) {
            // Checked on every error this helper sees, so every test that uses it also checks that
            // the key is kept out of error texts.
            EXPECT_FALSE(e.description().contains(secret)) << "no key in an error text";
            return e;
        }
        ADD_FAILURE() << "no error thrown";
        // A placeholder with status -1 lets the caller's own checks run after the recorded
        // failure.
        return APIError(-1, {});
    }

    FakePlatform fake;
};

} // namespace

// Surrounding spaces and trailing slashes are trimmed from the server and the root, but the key is
// kept exactly, spaces included. The endpoint is the root when one is given, and the server
// otherwise.
TEST_F(APIClient, FieldsAreCleanedButTheKeyIsKept)
{
    const API api(" http://h.example:1/// ", "  k ", QStringLiteral(" http://h.example:1/api/v1/p/demo/ "));
    EXPECT_EQ(api.server(), "http://h.example:1");
    EXPECT_EQ(api.key(), "  k ");
    EXPECT_EQ(api.apiRoot(), "http://h.example:1/api/v1/p/demo");
    EXPECT_EQ(api.endpoint(), "http://h.example:1/api/v1/p/demo");
    EXPECT_EQ(API("http://h/", "").endpoint(), "http://h");
}

TEST_F(APIClient, PathsGoBelowTheApiRootOnlyWhenTheyBeginWithApiSlash)
{
    // The root carries a trailing slash that the client trims, so the rewritten paths below have
    // no doubled slash.
    const QString root = fake.base() + "/api/v1/p/demo/";
    struct Case {
        bool withRoot;
        const char* path;
        std::string arrives;
    };
    const Case cases[] = {
        {true, "/api/my/todos", "/api/v1/p/demo/my/todos"},
        {true, "/api/", "/api/v1/p/demo/"},
        {true, "/app/x", "/app/x"},
        {true, "/api", "/api"},
        {true, "/apix/y", "/apix/y"},
        {false, "/api/my/todos", "/api/my/todos"},
    };
    // A catch-all route answers every case with an empty object, so only the arrived target is
    // checked.
    fake.route("GET", ".*",
               [](const httplib::Request&, httplib::Response& res) { FakePlatform::reply(res, 200, "{}"); });
    for (const auto& c : cases) {
        const API api = client(c.withRoot ? std::optional(root) : std::nullopt);
        // Cleared for each case, so seen holds only this call's request.
        fake.clearRequests();
        api.json("GET", c.path);
        const auto seen = fake.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].target, c.arrives) << c.path << (c.withRoot ? " with root" : "");
        // url() builds the same address that json() sends to, without making a request.
        EXPECT_EQ(api.url(c.path)->text(), fake.base() + QString::fromStdString(c.arrives));
    }
}

TEST_F(APIClient, SendsTheFixedHeaderSetAndCompactJson)
{
    serve("POST", "/api/x", 200, "{}");
    serve("GET", "/api/x", 200, "{}");
    struct Case {
        QString key;
        bool body;
    };
    // All four pairings of key or no key with body or no body, so each header's presence is
    // checked against exactly one cause.
    for (const Case& c : {Case{secret, true}, Case{secret, false}, Case{"", true}, Case{"", false}}) {
        fake.clearRequests();
        const API api(fake.base(), c.key);
        if (c.body)
            api.json("POST", "/api/x", QJsonObject{{"b", "two words"}, {"a", 1}});
        else
            api.json("GET", "/api/x");
        const auto seen = fake.requests();
        ASSERT_EQ(seen.size(), 1u);
        const auto& r = seen[0];
        SCOPED_TRACE(std::string(c.key.isEmpty() ? "no key" : "key") + (c.body ? ", body" : ", no body"));
        // An empty key sends no Authorization header at all, not an empty bearer.
        EXPECT_EQ(r.hasHeader("Authorization"), !c.key.isEmpty()) << "an empty key sends no Authorization";
        if (!c.key.isEmpty()) {
            EXPECT_TRUE(r.header("Authorization") == "Bearer " + secret.toStdString()) << "the bearer key";
        }
        EXPECT_EQ(r.header("Accept"), "application/json");
        EXPECT_EQ(r.header("User-Agent"), "Zelvan-mac/1.0");
        EXPECT_EQ(r.hasHeader("Content-Type"), c.body);
        if (c.body) {
            EXPECT_EQ(r.header("Content-Type"), "application/json");
            // The JSON body is compact and in key order, with "a" before "b", whatever order the
            // object was built in.
            EXPECT_EQ(r.body, R"({"a":1,"b":"two words"})") << "compact";
        }
        EXPECT_FALSE(r.hasHeader("Expect"));
    }
    // A POST without a body announces none.
    fake.clearRequests();
    // A POST with no body sends an empty body and no Content-Type.
    client().json("POST", "/api/x");
    EXPECT_FALSE(fake.requests().at(0).hasHeader("Content-Type"));
    EXPECT_EQ(fake.requests().at(0).body, "");
}

// 127.0.0.2 is another machine by name: plain http there must not carry the key,
// for any call; names of this machine count in any letter case.
TEST_F(APIClient, TheKeyNeverGoesOverPlainHttpToAnotherMachine)
{
    FakePlatform far;
    far.setAddress("127.0.0.2");
    far.start();
    far.route("GET", ".*", [](const httplib::Request&, httplib::Response& res) { FakePlatform::reply(res, 200, "{}"); });
    far.route("POST", ".*", [](const httplib::Request&, httplib::Response& res) { FakePlatform::reply(res, 200, "{}"); });
    QTemporaryDir dir;
    const QString file = dir.filePath("a.bin");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("abc");
    f.close();
    // The scheme in capitals must be treated the same, so letter case cannot get round the check.
    const QString upper = far.base().replace("http://", "HTTP://");
    for (const QString& base : {far.base(), upper}) {
        const API api(base, secret);
        // Every way a key could be sent: a GET, a POST with JSON, a file upload, and a call whose
        // path is moved below an API root.
        const std::function<void()> calls[] = {
            [&] { api.json("GET", "/api/v1/me"); },
            [&] { api.json("POST", "/api/x", QJsonObject{{"a", 1}}); },
            [&] { api.upload("PUT", "/api/calls/1/audio", file, "audio/mp4"); },
            [&] { API(base, secret, base + "/api/v1/p/demo").json("GET", "/api/my/todos"); },
        };
        for (const auto& call : calls) {
            const APIError e = errorOf(call);
            // A refused call fails like a transport failure, with status 0, and its description
            // names the base it refused.
            EXPECT_EQ(e.status(), 0);
            EXPECT_TRUE(e.description().contains(base)) << e.description().toStdString();
        }
    }
    // The far server saw no request at all, not just none carrying the key.
    EXPECT_TRUE(far.requests().empty()) << far.requests().at(0).path;
    // Without a key the call goes: nothing secret rides on it.
    API(far.base(), "").json("GET", "/api/v1/me");
    EXPECT_EQ(far.requests().size(), 1u);

    // This machine by name, whatever the letter case, gets the key over plain http.
    serve("GET", "/api/v1/me", 200, "{}");
    // fake.base() uses 127.0.0.1. Localhost in any letter case also counts as this machine and
    // gets the key.
    for (const QString& base : {fake.base(), QStringLiteral("http://LOCALHOST:%1").arg(fake.port()),
                                QStringLiteral("http://LocalHost:%1").arg(fake.port())}) {
        fake.clearRequests();
        API(base, secret).json("GET", "/api/v1/me");
        ASSERT_EQ(fake.requests().size(), 1u) << base.toStdString();
        EXPECT_TRUE(fake.requests()[0].header("Authorization") == "Bearer " + secret.toStdString());
    }
}

// A 2xx answer that is a JSON object is returned as it is, and an array is wrapped as {"items":
// [...]}. Any other 2xx answer, including 204, an empty body, a bare string, HTML or broken JSON,
// is reported as not JSON from the host. An error status takes its text from a string "error"
// field, and otherwise from a reason chosen by status: 418 falls to "client error" and 599 to
// "server error".
TEST_F(APIClient, JudgesAnswers)
{
    struct Case {
        int status;
        std::string body;
        // nullopt means the call must throw instead.
        std::optional<const char*> object; // the returned object, as compact JSON
        qint64 errorStatus = 0;
        const char* message = "";
    };
    const Case cases[] = {
        {200, R"({"a":1})", R"({"a":1})"},
        {201, R"([1,2])", R"({"items":[1,2]})"},
        {200, R"([])", R"({"items":[]})"},
        {204, "", std::nullopt, 204, "unexpected response (not JSON) from 127.0.0.1"},
        {200, "", std::nullopt, 200, "unexpected response (not JSON) from 127.0.0.1"},
        {200, R"("text")", std::nullopt, 200, "unexpected response (not JSON) from 127.0.0.1"},
        {200, "<html>hi</html>", std::nullopt, 200, "unexpected response (not JSON) from 127.0.0.1"},
        {200, R"({"a":)", std::nullopt, 200, "unexpected response (not JSON) from 127.0.0.1"},
        {400, R"({"error":"bad day"})", std::nullopt, 400, "bad day"},
        {400, R"({"error":3})", std::nullopt, 400, "bad request"},
        {400, "not json", std::nullopt, 400, "bad request"},
        {401, R"(["error"])", std::nullopt, 401, "unauthorized"},
        {404, R"({"error":"no such thing"})", std::nullopt, 404, "no such thing"},
        {410, "", std::nullopt, 410, "no longer exists"},
        {418, "", std::nullopt, 418, "client error"},
        {500, "", std::nullopt, 500, "internal server error"},
        {599, "", std::nullopt, 599, "server error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        serve("GET", "/api/judge", c.status, c.body);
        if (c.object) {
            // Compared as compact JSON, so spacing in the fake's answer does not matter.
            EXPECT_EQ(QJsonDocument(client().json("GET", "/api/judge")).toJson(QJsonDocument::Compact), *c.object);
            continue;
        }
        const APIError e = errorOf([&] { client().json("GET", "/api/judge"); });
        EXPECT_EQ(e.status(), c.errorStatus);
        EXPECT_EQ(e.reason(), QString::fromUtf8(c.message));
        // The description is the reason plus " (HTTP n)", using the status that was judged.
        EXPECT_EQ(e.description(), QString::fromUtf8(c.message) + QStringLiteral(" (HTTP %1)").arg(c.errorStatus));
        // isMissing holds only for 404.
        EXPECT_EQ(e.isMissing(), c.errorStatus == 404);
    }
}

TEST_F(APIClient, CheckNamesTheServerWhenTheAnswerHasNoHost)
{
    // An answer with no final URL names "server" where the host would go.
    const APIError e = errorOf([] { API::check(Http::Response{200, "", ""}); });
    EXPECT_EQ(e.reason(), "unexpected response (not JSON) from server");
    EXPECT_EQ(e.description(), "unexpected response (not JSON) from server (HTTP 200)");
}

// A final URL on the gateway's login host decides the result whatever the status or body, and it
// is reported as 403. The host is matched in any letter case and the bare domain counts, but a
// host that only ends in the same letters, like notcloudflareaccess.com, does not.
TEST_F(APIClient, GatewayLoginWinsOverStatusAndBody)
{
    const QString gateway = "the server sent the browser login (Cloudflare Access) instead of answering the app";
    for (const auto& [status, url] :
         {std::pair{200, "https://team.cloudflareaccess.com/cdn-cgi/access/login/h"},
          std::pair{500, "https://Team.CloudflareAccess.com/x"}, std::pair{200, "https://cloudflareaccess.com/"}}) {
        const APIError e = errorOf([&] { API::check(Http::Response{status, url, R"({"error":"x"})"}); });
        EXPECT_EQ(e.status(), 403) << url;
        EXPECT_EQ(e.reason(), gateway);
    }
    EXPECT_NO_THROW(API::check(Http::Response{200, "https://notcloudflareaccess.com/", "{}"}));

    // Over HTTP: the platform redirects to the gateway, whose login page is a 200 HTML page.
    const std::string login = "team.cloudflareaccess.com:" + std::to_string(fake.port());
    // Pinning makes the gateway's name resolve to this same fake, so the redirect below lands on a
    // route this test controls.
    API::session().pinHost("team.cloudflareaccess.com", fake.port(), "127.0.0.1");
    fake.route("GET", "/api/me", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://" + login + "/cdn-cgi/access/login/127.0.0.1");
    });
    serve("GET", "/cdn-cgi/access/login/.*", 200, "<html>Sign in</html>", "text/html");
    const APIError e = errorOf([&] { client().json("GET", "/api/me"); });
    EXPECT_EQ(e.status(), 403);
    EXPECT_EQ(e.reason(), gateway);
    const auto seen = fake.requests();
    // Both the first call and the followed redirect reach the one fake server.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[1].hasHeader("Authorization")) << "the key stays with the platform's host";
}

// Every redirect below sends the client to the other origin or back to the same one. Pinning the
// other name to the same fake server means one request list counts both hops.
TEST_F(APIClient, RedirectsStayWithinTheOriginThatWasAsked)
{
    const std::string other = "files.example.test:" + std::to_string(fake.port());
    API::session().pinHost("files.example.test", fake.port(), "127.0.0.1");
    serve("GET", "/final", 200, R"({"ok":true})");
    serve("POST", "/final", 200, R"({"posted":true})");
    const std::string away = "http://" + other + "/final";
    for (const auto& [method, path, status, location] :
         {std::tuple{"GET", "/api/away", 302, away}, std::tuple{"POST", "/api/away-keep", 307, away},
          std::tuple{"POST", "/api/away-perm", 308, away}, std::tuple{"POST", "/api/away-get", 302, away},
          std::tuple{"POST", "/api/away-see", 303, away}, std::tuple{"GET", "/api/here", 302, std::string("/final")},
          std::tuple{"POST", "/api/keep", 307, std::string("/final")},
          std::tuple{"POST", "/api/see-other", 303, std::string("/final")}})
        fake.fail(method, path, {.status = status, .location = location}, -1);

    // requests counts what the fake saw in total, and finalMethod and keyFollows describe the
    // second request when there is one.
    struct Case {
        const char* method;
        const char* path;
        const char* answer; // nothing: refused
        int requests;       // what the servers saw
        const char* finalMethod;
        bool keyFollows;
    };
    const Case cases[] = {
        // Another origin: a call without a body may go there without the key, but
        // the answer is not believed; one with a body never leaves.
        {"GET", "/api/away", nullptr, 2, "GET", false},
        {"POST", "/api/away-keep", nullptr, 1},
        {"POST", "/api/away-perm", nullptr, 1},
        {"POST", "/api/away-get", nullptr, 1},
        {"POST", "/api/away-see", nullptr, 1},
        // The same origin: followed as before, the key with it.
        {"GET", "/api/here", R"({"ok":true})", 2, "GET", true},
        {"POST", "/api/keep", R"({"posted":true})", 2, "POST", true},
        {"POST", "/api/see-other", R"({"ok":true})", 2, "GET", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        fake.clearRequests();
        // Only the POST cases send a body, {"n":1}, so the method after a redirect can be told by
        // its body.
        const bool post = std::string(c.method) == "POST";
        const auto call = [&] {
            return client().json(c.method, c.path, post ? std::optional(QJsonObject{{"n", 1}}) : std::nullopt);
        };
        if (c.answer) {
            EXPECT_EQ(QJsonDocument(call()).toJson(QJsonDocument::Compact), c.answer);
        } else {
            const APIError e = errorOf(call);
            EXPECT_EQ(e.status(), 0);
            // The refusal names the other origin as host:port.
            EXPECT_EQ(e.description(), QString::fromStdString("the server redirected the app to another server (" + other + ")"));
        }
        const auto seen = fake.requests();
        // For the GET away, the count of 2 includes its followed hop without the key. Every POST
        // away stops at 1 because it is never followed.
        ASSERT_EQ(seen.size(), size_t(c.requests));
        // The first request always carries the key, since it goes to the platform that was asked.
        EXPECT_TRUE(seen[0].header("Authorization") == "Bearer " + secret.toStdString()) << "the bearer key";
        if (c.requests < 2)
            continue;
        // 303 turns a POST into a GET with no body, while 307 keeps the POST and resends the same
        // body.
        EXPECT_EQ(seen[1].method, c.finalMethod);
        EXPECT_EQ(seen[1].hasHeader("Authorization"), c.keyFollows);
        if (std::string(c.finalMethod) == "POST") {
            EXPECT_EQ(seen[1].body, R"({"n":1})");
        } else {
            EXPECT_EQ(seen[1].body, "");
            EXPECT_FALSE(seen[1].hasHeader("Content-Type")) << "no body, no body type";
        }
    }

    // A call with a body that the platform's gateway sends to its login page.
    fake.fail("POST", "/api/guarded",
              {.status = 302, .location = "http://team.cloudflareaccess.com:1/cdn-cgi/access/login/x"}, -1);
    fake.clearRequests();
    // A redirect from a call with a body to the gateway's login is not followed. It fails as the
    // gateway's 403 after one request.
    const APIError gate = errorOf([&] { client().json("POST", "/api/guarded", QJsonObject{{"n", 1}}); });
    EXPECT_EQ(gate.status(), 403);
    EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(APIClient, TransportFailuresHaveStatusZeroAndAReadableMessage)
{
    // A server started and stopped leaves a port that refuses connections.
    FakePlatform closed;
    closed.start();
    const QString closedBase = closed.base();
    closed.stop();

    // The answer is held back 2 s, against the 0.3 s time-out of the call below.
    fake.fail("GET", "/api/slow", {.delay = std::chrono::milliseconds(2000)});
    fake.fail("GET", "/api/drop", {.drop = true});
    serve("GET", "/api/slow", 200, "{}");
    // A 33 MiB answer is more than the client accepts, so the call fails as too large.
    serve("GET", "/api/huge", 200, std::string(33 * 1024 * 1024, ' '));

    struct Case {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    const Case cases[] = {
        {"closed port", [&] { API(closedBase, secret).json("GET", "/api/me"); }, "Could not connect to the server."},
        // The answer would come after 2 s; the call gives up long before.
        {"no answer", [&] { client().json("GET", "/api/slow", std::nullopt, 0.3); }, "The request timed out."},
        {"dropped", [&] { client().json("GET", "/api/drop"); }, "The network connection was lost."},
        {"not a URL", [&] { API("http://a b", secret).json("GET", "/api/me"); },
         "the server address is not a valid http or https URL"},
        {"no scheme", [&] { API("127.0.0.1:1", secret).json("GET", "/api/me"); },
         "the server address is not a valid http or https URL"},
        {"other scheme", [&] { API("ftp://127.0.0.1", secret).json("GET", "/api/me"); },
         "the server address is not a valid http or https URL"},
        {"key with a line break", [&] { API(fake.base(), secret + "\r\nX-Injected: 1").json("GET", "/api/me"); },
         "the account key contains a line break or another control character"},
        {"header with a line break",
         [&] {
             // The test program itself is a readable file, so only the unsafe Content-Type makes
             // this call fail.
             client().upload("POST", "/api/up", QCoreApplication::applicationFilePath(), "audio/mp4\r\nX-Injected: 1");
         },
         "A request header contains a line break or another control character."},
        {"answer too large", [&] { client().json("GET", "/api/huge"); }, "The server's answer is too large."},
        {"missing file", [&] { client().upload("POST", "/api/up", "/nonexistent/file.m4a", "audio/mp4"); },
         "The file to upload could not be read: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const APIError e = errorOf(c.call);
        EXPECT_EQ(e.status(), 0);
        EXPECT_EQ(e.reason(), c.message);
        // Transport failures have no HTTP status, so the description has no " (HTTP n)" suffix.
        EXPECT_EQ(e.description(), c.message) << "no HTTP suffix";
        EXPECT_FALSE(e.isMissing());
    }
    // A failure caught before sending must leave no request on the fake: checked for the
    // unreadable file and the unsafe key.
    for (const auto& r : fake.requests()) {
        EXPECT_NE(r.path, "/api/up") << "nothing is sent for an unreadable file";
        EXPECT_NE(r.path, "/api/me") << "nothing is sent with an unsafe key";
    }
}

// The session's time-out of 0.3 s wins over the request's own 60 s, so the call times out long
// before the 2 s delay ends.
TEST_F(APIClient, TheSessionsRequestTimeOutCapsTheRequestsOwn)
{
    fake.fail("GET", "/slow", {.delay = std::chrono::milliseconds(2000)});
    serve("GET", "/slow", 200, "{}");
    const Http::Session session(Http::Limits{.requestTimeout = 0.3, .resourceTimeout = 3600});
    Http::Request request;
    request.url = (fake.base() + "/slow").toUtf8();
    request.timeout = 60;
    try {
        session.send(request);
        ADD_FAILURE() << "answered";
    } catch (const Http::Failure& f) {
        EXPECT_EQ(f.kind(), Http::Failure::Kind::timedOut);
    }
}

TEST_F(APIClient, AnAnswerThatTricklesInEndsAtTheCallsTimeOut)
{
    // A byte every 0.3 s never leaves the call idle for its 2 s; the whole answer
    // would take half a minute and then succeed.
    fake.fail("GET", "/api/trickle", {.sendEvery = std::chrono::milliseconds(300)});
    // About 110 bytes at one every 0.3 s would take roughly 33 s, far past the call's 2 s.
    serve("GET", "/api/trickle", 200, R"({"pad":")" + std::string(100, 'x') + R"("})");
    const APIError e = errorOf([&] { client().json("GET", "/api/trickle", std::nullopt, 2); });
    EXPECT_EQ(e.status(), 0);
    EXPECT_EQ(e.reason(), "The request timed out.");
}

TEST_F(APIClient, ALongTransferThatCrawlsFailsByTheRateFloor)
{
    using std::chrono::milliseconds;
    QTemporaryDir dir;
    // More than the socket buffers take at once, so the body has to crawl; sparse, so cheap.
    const QString big = dir.filePath("big.m4a");
    QFile file(big);
    // resize makes a 64 MiB file without writing its bytes.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(64 * 1024 * 1024));
    file.close();
    const QString small = dir.filePath("small.json");
    writeFile(small, "{}");

    serve("GET", "/answer", 200, R"({"pad":")" + std::string(300, 'x') + R"("})");
    serve("POST", "/think", 200, "{}");
    fake.fail("GET", "/answer", {.sendEvery = milliseconds(100)});
    // This route reads the body one step every 100 ms and only then answers 500, so the upload
    // crawls far below the floor.
    fake.fail("POST", "/crawl", {.status = 500, .body = R"({"error":"read it all"})", .readEvery = milliseconds(100)});
    // The server works on the body for longer than a rate window before it answers.
    fake.fail("POST", "/think", {.delay = milliseconds(3000)});

    // Idle time alone would let each of these run for minutes.
    const Http::Session session(Http::Limits{.minRate = 256 * 1024, .rateWindow = 2});
    struct Case {
        const char* name;
        QByteArray method;
        const char* path;
        QString file;
        bool timesOut;
    };
    // The third case shows that the server's 3 s silence after a small body is sent is not held to
    // the floor.
    const Case cases[] = {
        {"answer trickles", "GET", "/answer", {}, true},
        {"body read slowly", "POST", "/crawl", big, true},
        {"server thinks", "POST", "/think", small, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Http::Request request;
        request.method = c.method;
        request.url = (fake.base() + c.path).toUtf8();
        request.bodyFile = c.file;
        request.longTransfer = true;
        request.timeout = 60;
        try {
            const Http::Response response = session.send(request);
            EXPECT_FALSE(c.timesOut) << "answered " << response.status;
            EXPECT_EQ(response.status, 200);
        } catch (const Http::Failure& f) {
            EXPECT_TRUE(c.timesOut) << f.description().toStdString();
            EXPECT_EQ(f.kind(), Http::Failure::Kind::timedOut);
        }
    }
}

TEST_F(APIClient, UploadStreamsTheFileAsTheBody)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("audio.m4a");
    // 3 MiB plus 17 bytes filled with i*31 mod 251 makes a pattern whose misplaced or lost bytes
    // show in the comparison.
    QByteArray data(3 * 1024 * 1024 + 17, '\0');
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(i * 31 % 251);
    writeFile(path, data);

    std::string received;
    // The streaming route collects the body as it arrives and echoes the matched path segment as
    // the id.
    fake.routeStream("POST", "/api/calls/([^/]+)/audio",
                     [&](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                         reader([&](const char* d, size_t n) {
                             received.append(d, n);
                             return true;
                         });
                         FakePlatform::reply(res, 200, R"({"id":")" + req.matches[1].str() + "\"}");
                     });
    // The colon is sent percent-encoded. The server's match sees it decoded, so the id comes back
    // as "rec:1".
    const QJsonObject answer = client().upload("POST", "/api/calls/rec%3A1/audio", path, "audio/mp4");
    EXPECT_EQ(answer.value("id").toString(), "rec:1");
    EXPECT_TRUE(received == data.toStdString()) << "body differs; got " << received.size() << " bytes";
    const auto seen = fake.requests().at(0);
    EXPECT_EQ(seen.header("Content-Type"), "audio/mp4");
    // Content-Length equals the file's size, so the body goes out with its length stated up front.
    EXPECT_EQ(seen.header("Content-Length"), std::to_string(data.size()));
    EXPECT_TRUE(seen.header("Authorization") == "Bearer " + secret.toStdString()) << "the bearer key";
}

// A body another thread makes while the request sends it: the request takes
// what is made so far, waiting for the rest.
class Made : public Http::Feed {
public:
    // data_ is the whole body from the start. made_ marks how much of it counts as made so far.
    explicit Made(QByteArray data)
        : data_(std::move(data))
    {
    }
    qint64 size() const override { return data_.size(); }
    // Waits up to patience for bytes past offset or for a failure. It returns 0 when neither
    // comes, throws once failed with nothing past offset, and otherwise copies up to max of what
    // is made. For example, with made_ at 300000, offset at 200000 and max at 65536, it copies
    // 65536 bytes.
    qint64 read(qint64 offset, char* into, qint64 max, std::chrono::milliseconds patience) override
    {
        std::unique_lock lock(mutex_);
        if (!more_.wait_for(lock, patience, [&] { return failed_ || made_ > offset; }))
            return 0;
        // Bytes made before a failure are still handed out. The error only comes once the reader
        // has passed them.
        if (made_ <= offset)
            throw Error(QStringLiteral("it was not made whole"));
        const qint64 n = std::min(max, made_ - offset);
        std::memcpy(into, data_.constData() + offset, size_t(n));
        return n;
    }
    // end is an absolute position, not an amount to add, so repeated calls must not go backwards.
    void made(qint64 end)
    {
        std::lock_guard lock(mutex_);
        made_ = end;
        more_.notify_all();
    }
    void fail()
    {
        std::lock_guard lock(mutex_);
        failed_ = true;
        more_.notify_all();
    }

private:
    const QByteArray data_;
    std::mutex mutex_;
    std::condition_variable more_;
    qint64 made_ = 0;
    bool failed_ = false;
};

// A body fed while another thread makes it goes out whole with the size
// announced up front; a maker that gives up ends the request as a file that
// cannot be read, and the server never gets a whole body.
TEST_F(APIClient, AFedBodyIsSentAsItIsMade)
{
    QByteArray data(2 * 1024 * 1024 + 5, '\0');
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(i * 37 % 253);
    // The server may still be reading the abandoned request when the test's
    // body has ended, so what it touches is its own.
    struct Seen {
        std::mutex m;
        std::vector<size_t> received;
        std::string expected;
    };
    const auto seen = std::make_shared<Seen>();
    seen->expected = data.toStdString();
    fake.routeStream("POST", "/api/calls",
                     [seen](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
                         size_t n = 0;
                         std::string body;
                         // reader reports whether the whole body arrived, so a request cut off
                         // midway is not counted.
                         const bool whole = reader([&](const char* d, size_t size) {
                             body.append(d, size);
                             n += size;
                             return true;
                         });
                         std::lock_guard lock(seen->m);
                         if (whole)
                             seen->received.push_back(n);
                         FakePlatform::reply(res, 200, body == seen->expected ? R"({"id":"same"})" : "{}");
                     });
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the maker fails" : "the maker finishes");
        const auto feed = std::make_shared<Made>(data);
        // Pieces smaller than what the request reads at once, so it waits for them.
        std::thread maker([&] {
            // Each piece is 100000 bytes, smaller than one read by the request, so the request has
            // to wait inside read.
            constexpr qsizetype piece = 100'000;
            for (qsizetype at = 0; at < data.size(); at += piece) {
                // In the failing run the maker stops at half the data, so the request never gets
                // the second half.
                if (fails && at >= data.size() / 2)
                    return feed->fail();
                feed->made(std::min(at + piece, data.size()));
            }
        });
        // request() builds the request without sending it. perform() sends it once the feed is
        // attached.
        Http::Request request = client().request("POST", "/api/calls", QStringLiteral("application/json"));
        request.bodyFeed = feed;
        request.longTransfer = true;
        if (fails) {
            const APIError e = errorOf([&] { API::perform(request); });
            // The feed's own error text follows the usual prefix for an unreadable upload file.
            EXPECT_EQ(e.description().toStdString(), "The file to upload could not be read: it was not made whole");
        } else {
            EXPECT_EQ(API::perform(request).value("id").toString(), "same");
            EXPECT_EQ(fake.requests().back().header("Content-Length"), std::to_string(data.size()));
        }
        // Joined within each run because the maker refers to this run's feed and to data.
        maker.join();
    }
    std::lock_guard lock(seen->m);
    // Only the finishing run's body arrived whole, so exactly one full size is recorded.
    EXPECT_EQ(seen->received, std::vector<size_t>{size_t(data.size())}) << "one whole body reached the server";
}

// A body whose maker stops making progress (a disk that hangs) holds the
// request no longer than a network that moves nothing would: libcurl's own
// time-outs cannot fire while it waits for the body, and the request fails as
// timed out, with no rate floor as with one.
TEST_F(APIClient, AFedBodyWhoseMakerStopsTimesOut)
{
    serve("POST", "/api/calls", 200, R"({"id":"ok"})");
    struct Case {
        const char* name;
        Http::Limits limits;
        double timeout;
    };
    // The first case has a floor of 64 KiB per 2 s and a long request time-out. The second has no
    // floor, so only the request's 2 s idle time-out can end it.
    const Case cases[] = {
        {"under the rate floor", Http::Limits{.minRate = 64 * 1024, .rateWindow = 2}, 60},
        {"idle for the request's time-out", Http::Limits{}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // More than the first read of the request's, so it waits for the rest.
        const auto feed = std::make_shared<Made>(QByteArray(4 * 1024 * 1024, 'p'));
        // Only the first 1 MiB of 4 MiB is ever made, so the request stalls inside the feed with
        // nothing more coming.
        feed->made(1024 * 1024);
        const Http::Session session(c.limits);
        Http::Request request = client().request("POST", "/api/calls", QStringLiteral("application/json"));
        request.bodyFeed = feed;
        request.longTransfer = true;
        request.timeout = c.timeout;
        try {
            const Http::Response response = session.send(request);
            ADD_FAILURE() << "answered " << response.status;
        } catch (const Http::Failure& f) {
            EXPECT_EQ(f.kind(), Http::Failure::Kind::timedOut) << f.description().toStdString();
        }
    }
}

// The handler holds each request until four are in flight. Calls made one at a time would each
// wait 30 s and get 503, which records -1.
TEST_F(APIClient, CallsRunConcurrentlyOnTheNetworkPool)
{
    // The first answers are held until that many requests are in flight at once,
    // which calls made one at a time never reach.
    constexpr int together = 4;
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    fake.route("GET", "/api/n/([0-9]+)", [&](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(m);
        ++arrived;
        cv.notify_all();
        if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return arrived >= together; }))
            return FakePlatform::error(res, 503, "one call at a time");
        FakePlatform::reply(res, 200, "{\"n\":" + req.matches[1].str() + "}");
    });
    const API api = client();
    // -2 marks a call that never ran, and -1 a call that threw.
    std::vector<int> got(40, -2);
    for (int i = 0; i < 40; ++i)
        Net::pool().start([api, i, &got] {
            try {
                got[size_t(i)] = api.json("GET", QStringLiteral("/api/n/%1").arg(i)).value("n").toInt();
            } catch (const APIError&) {
                got[size_t(i)] = -1;
            }
        });
    ASSERT_TRUE(Net::pool().waitForDone(120000));
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(got[size_t(i)], i);
    // The network pool runs at most eight calls at once.
    EXPECT_EQ(Net::pool().maxThreadCount(), 8);
}
