// The workspace server checks judge the server's answers: a malformed one fails
// its check, a correct one passes, over real HTTP to the test server.
#include "selftest/Live.h"
#include "selftest/ReportLines.h"
#include "support/FakePlatform.h"
#include "support/WorkspaceServer.h"

#include <atomic>

namespace {

// One canned server body, a label for failure messages, and whether the check is expected to pass
// on that body.
struct Answer {
    const char* what;
    std::string body;
    bool passes;
};

// The fake platform starts once per test, and each test may then run the whole suite several
// times, with different routes in between.
class ServerChecks : public ::testing::Test {
protected:
    void SetUp() override { fake.start(); }

    // The whole suite against the server; the lines it printed.
    ReportLines runChecks()
    {
        RunContext run;
        // A fresh run context on each call, aimed at the fake's base address, so the checks go
        // over real HTTP.
        run.line.server = fake.base();
        return ReportLines::capture([&] { SelfTest::serverChecks(run); });
    }

    FakePlatform fake;
    // Declared after fake, so it is built on a platform that is already constructed.
    WorkspaceServer server{fake};
};

} // namespace

TEST_F(ServerChecks, ToDosAnswerNeedsItemsWithIds)
{
    // Passing answers need a list of objects, each with a non-empty id, either under items or as a
    // bare array; a numeric id such as 7 also counts.
    const std::vector<Answer> answers{
        {"items with ids", R"({"items":[{"id":"t1","title":"Send the offer"},{"id":7,"title":"Call"}]})", true},
        {"a bare array", R"([{"id":"t1","title":"Send the offer"}])", true},
        {"no items at all", R"({})", false},
        {"the list under another name", R"({"todos":[{"id":"t1","title":"Send the offer"}]})", false},
        {"a to-do without an id", R"({"items":[{"id":"t1","title":"a"},{"title":"b"}]})", false},
        {"a to-do with an empty id", R"({"items":[{"id":"","title":"a"}]})", false},
        {"an item that is not an object", R"({"items":["t1"]})", false},
    };
    for (const Answer& a : answers) {
        // The body is copied into the handler, so it outlives this loop iteration.
        fake.route("GET", "/api/my/todos", [body = a.body](const httplib::Request&, httplib::Response& res) {
            FakePlatform::reply(res, 200, body);
        });
        // Only the to-dos line is judged here; the other checks' results do not matter.
        const QString line = runChecks().of(QStringLiteral("GET /api/my/todos"));
        EXPECT_TRUE(line.startsWith(a.passes ? QStringLiteral("PASS  ") : QStringLiteral("FAIL  ")))
            << a.what << ": " << line.toStdString();
    }
}

TEST_F(ServerChecks, WrapStatusMayBeRunningButReadingMustNotStartOne)
{
    const QString name = QStringLiteral("GET /api/workday/wrap (status only, no wrap started)");
    // Any text status passes, including running; a missing status or one that is not text fails.
    const std::vector<Answer> answers{
        {"none", R"({"status":"none"})", true},
        {"a wrap the person started elsewhere", R"({"status":"running"})", true},
        {"done", R"({"status":"done","summary":"A good day"})", true},
        {"no status", R"({"highlights":[]})", false},
        {"a status that is no text", R"({"status":1})", false},
    };
    for (const Answer& a : answers) {
        fake.route("GET", "/api/workday/wrap", [body = a.body](const httplib::Request&, httplib::Response& res) {
            FakePlatform::reply(res, 200, body);
        });
        const QString line = runChecks().of(name);
        EXPECT_TRUE(line.startsWith(a.passes ? QStringLiteral("PASS  ") : QStringLiteral("FAIL  ")))
            << a.what << ": " << line.toStdString();
    }

    // A server whose status read starts the wrap.
    auto reads = std::make_shared<std::atomic<int>>(0);
    fake.route("GET", "/api/workday/wrap", [reads](const httplib::Request&, httplib::Response& res) {
        // The first read answers none and every later read answers running, so a check that reads
        // twice sees a wrap that its own read appears to have started.
        FakePlatform::reply(res, 200, (*reads)++ == 0 ? R"({"status":"none"})" : R"({"status":"running"})");
    });
    const ReportLines l = runChecks();
    // The failure must give this cause after the two-space dash.
    EXPECT_TRUE(l.of(name).startsWith(QStringLiteral("FAIL  ") + name + QStringLiteral("  — reading the status started")))
        << l.joined().toStdString();
}

TEST_F(ServerChecks, AnIdempotentDeleteIsCorrect)
{
    // With idempotent delete switched on in the workspace server, the delete check must still
    // pass.
    server.setIdempotentDelete(true);
    const ReportLines l = runChecks();
    EXPECT_EQ(l.of(QStringLiteral("test card deleted")), QStringLiteral("PASS  test card deleted")) << l.joined().toStdString();
}
