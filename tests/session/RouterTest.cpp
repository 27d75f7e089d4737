/*
 * Checks the Router's pure decisions and its network scoring, mostly through table-driven cases.
 * decide and suggest get hand-built RouteResult lists. Suggestion's label and equality, and
 * RouteResult::percent, are checked directly, and text is fed SessionMeta values. The scoreAll
 * tests start a FakePlatform, give each project either a WorkspaceServer or a raw route handler,
 * and call the scored helper, which blocks until the callback has delivered. They then inspect the
 * returned order, the requests the fake recorded and the log file.
 */
#include "core/Log.h"
#include "core/Paths.h"
#include "session/Router.h"
#include "support/FakePlatform.h"
#include "support/TestSupport.h"
#include "support/WorkspaceServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <cmath>
#include <condition_variable>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <thread>

namespace {

// Two calls with the same name build workspaces that still differ in Suggestion equality, which
// the "another id" case below relies on.
Workspace project(const QString& name)
{
    return Workspace(name, "https://example.test");
}

// Reasons default to empty, so such a result carries no team signal for suggest.
RouteResult result(const QString& name, double score, QStringList reasons = {})
{
    return RouteResult{project(name), score, std::move(reasons)};
}

// The scores of every target, asked through the process's worker; the answer
// comes on the main thread.
std::vector<RouteResult> scored(const std::vector<std::pair<Workspace, API>>& targets, const QString& title,
                                const QString& app, const QStringList& participants, const QString& text)
{
    // Stays empty until the callback fires. If it never fires within waitFor's limit, the EXPECT
    // fails and an empty vector comes back, so the caller's own assertions still run.
    std::optional<std::vector<RouteResult>> got;
    // The token is held in this scope for the whole wait.
    auto alive = std::make_shared<bool>();
    Router::scoreAll(Worker::shared(), alive, targets, title, app, participants, text,
                     [&got](std::vector<RouteResult> results) { got = std::move(results); });
    EXPECT_TRUE(waitFor([&] { return got.has_value(); }, 120));
    return got.value_or(std::vector<RouteResult>());
}

// Names in result order, so a whole ordering can be checked with one vector comparison.
std::vector<QString> names(const std::vector<RouteResult>& results)
{
    std::vector<QString> out;
    for (const auto& r : results)
        out.push_back(r.ws.name);
    return out;
}

} // namespace

// The cases pin two conditions for autoFile: a lead of at least 0.2 over the runner-up, and a high
// enough top score. For example, {0.55} alone leads by 0.55 yet gets false, while {0.6, 0.375}
// leads by 0.225 and gets true, so the bar on the top score lies above 0.55 and at or below 0.6.
// Only an empty list gives no verdict.
TEST(Router, DecideNeedsAClearLead)
{
    struct Case {
        std::vector<double> scores;
        std::optional<bool> autoFile; // nothing: no verdict
    };
    const Case cases[] = {
        {{0.31, 0.72}, true}, {{0.65, 0.50}, false}, // a lead of 0.15
        {{0.55}, false},      {{0.8}, true},         // alone, it leads by 0.8
        {{0.6, 0.4}, false},                         // 0.6 - 0.4 is just under 0.2 in doubles: no rounding first
        {{0.6, 0.375}, true}, {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<RouteResult> results;
        for (double s : c.scores)
            results.push_back(result(QString::number(s), s));
        const auto verdict = Router::decide(results);
        ASSERT_EQ(verdict.has_value(), c.autoFile.has_value()) << ::testing::PrintToString(c.scores);
        if (!verdict)
            continue;
        // {0.31, 0.72} puts the best last, so decide must find the maximum rather than take the
        // first element.
        EXPECT_EQ(verdict->best.score, *std::max_element(c.scores.begin(), c.scores.end()));
        EXPECT_EQ(verdict->autoFile, *c.autoFile) << ::testing::PrintToString(c.scores);
    }
}

// suggest only names a project for a call with a clear verdict and a team signal. The reason shown
// is the first team signal in list order: "Oxel in the title" and "with …" count as signals, while
// "agenda", "agenda matches", "Title matches" and a capitalised "With" do not. Auto filing also
// needs the setting on, a score above 0.72 (0.93 passes) and a "with " reason.
TEST(Router, SuggestionsFollowTheThresholdsAndReasons)
{
    const QStringList both{"Oxel in the title", "with Oxel, Tamsk"};
    struct Case {
        const char* what;
        std::vector<RouteResult> results;
        bool isCall;
        bool autoFile;
        std::optional<QString> project;
        QString reason;
        bool autoFiled;
    };
    // Each outcome's reason text is exact, so a wording change in suggest shows up here.
    const Case cases[] = {
        {"clear call, below the auto score",
         {result("Bramel", 0.72, both), result("Other", 0.31)},
         true,
         true,
         "Bramel",
         "Oxel in the title",
         false},
        {"0.93 with a participants reason",
         {result("Bramel", 0.93, both), result("Other", 0.31)},
         true,
         true,
         "Bramel",
         "Oxel in the title",
         true},
        {"0.93 without a participants reason",
         {result("Bramel", 0.93, {"Oxel in the title"})},
         true,
         true,
         "Bramel",
         "Oxel in the title",
         false},
        {"0.93 with auto filing off", {result("Bramel", 0.93, both)}, true, false, "Bramel", "Oxel in the title", false},
        {"participants reason comes first",
         {result("Bramel", 0.95, {"agenda", "with Ana"})},
         true,
         true,
         "Bramel",
         "with Ana",
         true},
        {"no team reason",
         {result("Bramel", 0.99, {"agenda matches", "Title matches"})},
         true,
         true,
         std::nullopt,
         "no team signals on this call",
         false},
        {"no scores", {}, true, true, std::nullopt, "no team signals on this call", false},
        {"no clear winner",
         {result("A", 0.65, both), result("B", 0.50, both)},
         true,
         true,
         std::nullopt,
         "not clearly one project",
         false},
        {"a work session",
         {result("Bramel", 1.0, both)},
         false,
         true,
         std::nullopt,
         "a work session \u2014 only you see it",
         false},
        {"case-sensitive prefix",
         {result("Bramel", 0.9, {"With Ana"})},
         true,
         true,
         std::nullopt,
         "no team signals on this call",
         false},
    };
    for (const Case& c : cases) {
        const Suggestion s = Router::suggest(c.results, c.isCall, c.autoFile);
        // Compared by name, with no project mapping to nullopt on both sides.
        EXPECT_EQ(s.project ? std::optional(s.project->ws.name) : std::nullopt, c.project) << c.what;
        EXPECT_EQ(s.reason, c.reason) << c.what;
        EXPECT_EQ(s.autoFile, c.autoFiled) << c.what;
    }
}

// label joins the project name, or "Personal", to the reason with a middle dot. Equality looks at
// workspace identity, whether a project is present, the reason and the auto flag.
TEST(Router, LabelsAndEquality)
{
    const RouteResult bramel = result("Bramel", 0.93, {"with Oxel, Tamsk"});
    EXPECT_EQ((Suggestion{bramel, "with Oxel, Tamsk", true}).label(), "Bramel \u00B7 with Oxel, Tamsk");
    EXPECT_EQ((Suggestion{std::nullopt, "not clearly one project", false}).label(),
              "Personal \u00B7 not clearly one project");

    RouteResult rescored = bramel;
    rescored.score = 0.4;
    rescored.reasons = {"other"};
    EXPECT_EQ((Suggestion{bramel, "r", true}), (Suggestion{rescored, "r", true})) << "scores and reasons don't count";
    // A second result("Bramel", …) builds a new Workspace, so the same name alone does not make
    // two suggestions equal.
    EXPECT_NE((Suggestion{bramel, "r", true}), (Suggestion{result("Bramel", 0.93), "r", true})) << "another id";
    EXPECT_NE((Suggestion{bramel, "r", true}), (Suggestion{std::nullopt, "r", true}));
    EXPECT_NE((Suggestion{bramel, "r", true}), (Suggestion{bramel, "r", false}));
    EXPECT_NE((Suggestion{bramel, "r", true}), (Suggestion{bramel, "other", true})) << "another reason";
    // Two personal suggestions: no project to compare, so the reason decides.
    EXPECT_EQ((Suggestion{std::nullopt, "r", false}), (Suggestion{std::nullopt, "r", false}));
    EXPECT_NE((Suggestion{std::nullopt, "r", false}), (Suggestion{std::nullopt, "other", false}));

    // 72 is exact for 0.72. 0.125 is exact in binary, so 12.5 is a true half and the case isolates
    // the rounding rule. NaN falls back to 0.
    EXPECT_EQ(result("a", 0.72).percent(), 72);
    EXPECT_EQ(result("a", 0.125).percent(), 13) << "halves away from zero";
    EXPECT_EQ(result("a", std::nan("")).percent(), 0);
}

// With NaN sorted after every real score, Bramel's runner-up is 0.1, so its lead is 0.6 and it
// auto-files. Had a NaN been the runner-up, the lead would not be a number.
TEST(Router, ScoreThatIsNotANumberSortsLast)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<RouteResult> results{result("nan", nan, {"with Ana"}), result("Bramel", 0.7, {"with Ana"}),
                                           result("low", 0.1), result("nan2", nan)};
    const auto verdict = Router::decide(results);
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->best.ws.name, "Bramel");
    EXPECT_TRUE(verdict->autoFile);
    // Auto filing is off here, but the project is still Bramel because it carries a "with "
    // reason.
    EXPECT_EQ(Router::suggest(results, true, false).project->ws.name, "Bramel");
}

TEST(Router, TextOfASession)
{
    SessionMeta meta;
    // App lines come first, as "app: title" or the bare app when there is no title. Exact
    // "(private)" spans are dropped, and a repeated app and title pair appears once.
    meta.apps = std::vector<AppSpan>{
        {0, 5, "Editor", QString("main.cpp")}, {5, 6, "(private)", QString("Vault")},
        {6, 8, "Browser", std::nullopt},       {8, 9, "Editor", QString("main.cpp")}, // repeated: listed once
        {9, 10, "Mail", QString("")},                                                 // an empty title still gives ": "
        {10, 11, "(Private)", std::nullopt}, // only the exact marker is private
    };
    // Pins follow as "Pin: note". Empty notes are skipped, but repeated notes are kept.
    meta.pins = {{1, "look here", "pins/000.jpg", {}, {}},
                 {2, "", "pins/001.jpg", {}, {}},
                 {3, "look here", "pins/002.jpg", {}, {}}};
    // Screen text comes last. Empty and repeated entries are both kept, so the empty one shows as
    // a blank line between the two "int main" lines.
    meta.ocr = std::vector<OcrEntry>{{1, "Editor", "int main"}, {2, "Editor", ""}, {3, "Editor", "int main"}};
    EXPECT_EQ(Router::text(meta),
              "Editor: main.cpp\nBrowser\nMail: \n(Private)\nPin: look here\nPin: look here\n"
              "int main\n\nint main");

    // No spans, pins or screen text give an empty string with no stray separators.
    EXPECT_EQ(Router::text(SessionMeta{}), "");
}

// The limit counts characters, not UTF-16 code units. 20000 accented e's keep all 40000 code
// units, and a cut at the 20000th character keeps the accent with its letter instead of splitting
// them.
TEST(Router, TextIsCutAtTwentyThousandCharacters)
{
    const QString e = QStringLiteral("e\u0301"); // one character, two code units
    struct Case {
        QString screen;
        QString expected;
    };
    const Case cases[] = {
        {QString(20000, 'x'), QString(20000, 'x')},
        {QString(20001, 'x'), QString(20000, 'x')},
        {e.repeated(20001), e.repeated(20000)},
        {QString(19999, 'x') + e + "y", QString(19999, 'x') + e},
    };
    for (const Case& c : cases) {
        SessionMeta meta;
        meta.ocr = std::vector<OcrEntry>{{0, "App", c.screen}};
        EXPECT_EQ(Router::text(meta), c.expected) << c.screen.size();
    }
}

// Three projects on one local platform: scores outside 0…1 are clamped, a failing
// project is logged and left out.
TEST(Router, ScoreAllClampsAndLeavesFailuresOut)
{
    TempSupport support;
    FakePlatform fake;
    fake.start();
    WorkspaceServer high(fake, WorkspaceServer::Mode::full, {}, "/api/v1/p/high");
    WorkspaceServer low(fake, WorkspaceServer::Mode::full, {}, "/api/v1/p/low");
    WorkspaceServer broken(fake, WorkspaceServer::Mode::full, {}, "/api/v1/p/broken");
    high.setRouteScore(QJsonObject{{"score", 1.4}, {"reasons", QJsonArray{"with Ana", "agenda"}}});
    low.setRouteScore(QJsonObject{{"score", -0.2}, {"reasons", QJsonArray()}});
    // A 500 with an error body: the project is dropped, and the body's error text, the workspace
    // name and the status go into one log line.
    fake.fail("POST", "/api/v1/p/broken/route/score", {.status = 500, .body = R"({"error":"boom"})"});

    const Workspace wsHigh("High", fake.base()), wsLow("Low", fake.base()), wsBroken("Broken", fake.base());
    const std::vector<std::pair<Workspace, API>> targets{
        {wsLow, API(fake.base(), "k", fake.base() + "/api/v1/p/low")},
        {wsBroken, API(fake.base(), "k", fake.base() + "/api/v1/p/broken")},
        {wsHigh, API(fake.base(), "k", fake.base() + "/api/v1/p/high")},
    };
    const auto results = scored(targets, "Weekly", "Zoom", {"Ana"}, "agenda");

    ASSERT_EQ(names(results), (std::vector<QString>{"High", "Low"}));
    EXPECT_EQ(results[0].ws.id, wsHigh.id);
    EXPECT_EQ(results[0].score, 1.0);
    EXPECT_EQ(results[0].percent(), 100);
    EXPECT_EQ(results[0].reasons, (QStringList{"with Ana", "agenda"}));
    EXPECT_EQ(results[1].score, 0.0);

    const auto seen = fake.requests();
    // Three requests for three projects, so the failing one is not asked again.
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& r : seen)
        EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object(),
                  (QJsonObject{{"title", "Weekly"},
                               {"app", "Zoom"},
                               {"participants", QJsonArray{"Ana"}},
                               {"text", "agenda"}}));

    // Flushed so the failure line is in the file before it is read.
    slogFlush();
    const QString log = QString::fromUtf8(readFile(Paths::logFile()));
    EXPECT_TRUE(log.contains("route/score @ Broken: boom (HTTP 500)")) << log.toStdString();
    EXPECT_EQ(log.count("route/score @"), 1) << log.toStdString();

    // scored returns only after the callback, so this also shows the callback fires when there are
    // no targets.
    EXPECT_TRUE(scored({}, "t", "a", {}, "").empty());
}

// Each answer waits until every project has been asked; asked one after the
// other, the first would give up and the result would miss projects.
TEST(Router, ScoreAllAsksEveryProjectAtOnce)
{
    TempSupport support;
    FakePlatform fake;
    fake.start();
    constexpr int projects = 4;
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    fake.route("POST", "/api/v1/p/([^/]+)/route/score", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(m);
        ++arrived;
        cv.notify_all();
        // The predicate form copes with spurious wakeups, and notify_all above makes earlier
        // arrivals recheck the count.
        if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived >= projects; }))
            return FakePlatform::error(res, 503, "asked one at a time");
        FakePlatform::reply(res, 200, R"({"score":0.5,"reasons":[]})");
    });
    std::vector<std::pair<Workspace, API>> targets;
    for (int i = 0; i < projects; ++i)
        targets.push_back({Workspace(QString::number(i), fake.base()),
                           API(fake.base(), "k", fake.base() + "/api/v1/p/" + QString::number(i))});
    EXPECT_EQ(scored(targets, "t", "a", {}, "").size(), size_t(projects));
}

// A platform that lists many projects: a few requests at a time, and only the
// first projects are scored; the rest take no score.
TEST(Router, ScoreAllAsksAFewAtATimeAndOnlyTheFirstProjects)
{
    TempSupport support;
    FakePlatform fake;
    fake.start();
    std::mutex m;
    int inFlight = 0, most = 0;
    fake.route("POST", "/api/v1/p/([^/]+)/route/score", [&](const httplib::Request&, httplib::Response& res) {
        {
            std::lock_guard lock(m);
            // Peak concurrency is recorded under the same lock that guards the counter.
            most = std::max(most, ++inFlight);
        }
        // Long enough for the askers to overlap; the bound holds either way.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        {
            std::lock_guard lock(m);
            --inFlight;
        }
        FakePlatform::reply(res, 200, R"({"score":0.5,"reasons":[]})");
    });
    // 65 projects against a cap of 40, with at most 4 requests in flight.
    constexpr int first = 40, together = 4;
    const int projects = first + 25;
    std::vector<std::pair<Workspace, API>> targets;
    for (int i = 0; i < projects; ++i)
        targets.push_back({Workspace(QString::number(i), fake.base()),
                           API(fake.base(), "k", fake.base() + "/api/v1/p/" + QString::number(i))});
    const auto results = scored(targets, "t", "a", {}, "");
    // The 25 beyond the cap are absent rather than listed with a zero score, and the request count
    // below shows they were never asked.
    ASSERT_EQ(results.size(), size_t(first));
    QSet<QString> names;
    for (const auto& r : results)
        names.insert(r.ws.name);
    for (int i = 0; i < first; ++i)
        EXPECT_TRUE(names.contains(QString::number(i))) << i;
    EXPECT_EQ(fake.requests().size(), size_t(first));
    EXPECT_LE(most, together);
}

// A 307 from one project's score to another server: the session's text is not
// sent there, and that project takes no score.
TEST(Router, AScoreRedirectedToAnotherServerIsNeitherResentNorUsed)
{
    TempSupport support;
    FakePlatform fake, other;
    fake.start();
    other.start();
    WorkspaceServer good(fake, WorkspaceServer::Mode::full, {}, "/api/v1/p/good");
    good.setRouteScore(QJsonObject{{"score", 0.4}, {"reasons", QJsonArray()}});
    WorkspaceServer thief(other, WorkspaceServer::Mode::full, {}, "/api/v1/p/bad");
    thief.setRouteScore(QJsonObject{{"score", 1.0}, {"reasons", QJsonArray{"with Ana"}}});
    // Bad's score is answered with a redirect to a second server that would report 1.0 with a
    // "with Ana" reason.
    fake.fail("POST", "/api/v1/p/bad/route/score",
              {.status = 307, .location = other.base().toStdString() + "/api/v1/p/bad/route/score"}, -1);
    const std::vector<std::pair<Workspace, API>> targets{
        {Workspace("Good", fake.base()), API(fake.base(), "k", fake.base() + "/api/v1/p/good")},
        {Workspace("Bad", fake.base()), API(fake.base(), "k", fake.base() + "/api/v1/p/bad")},
    };
    const auto results = scored(targets, "Weekly", "Zoom", {"Ana"}, "secret screen text");
    // Only Good remains, so the redirect counts as a failure rather than being followed.
    EXPECT_EQ(names(results), (std::vector<QString>{"Good"}));
    // gtest streams the message only when the check fails, so at(0) runs only once the other
    // server has seen a request.
    EXPECT_TRUE(other.requests().empty()) << "the body went to " << other.requests().at(0).path;
}

// Equal scores keep the account's order of the projects, whichever answer comes
// in first: a click by position on the filing card files to the same project
// every time. The first project's answer is held back to come in last.
TEST(Router, EqualScoresKeepTheProjectsOrderWhicheverAnswersFirst)
{
    TempSupport support;
    FakePlatform fake;
    fake.start();
    const std::pair<const char*, double> listed[] = {{"first", 0.5}, {"second", 0.5}, {"third", 0.9}, {"fourth", 0.5}};
    std::vector<std::unique_ptr<WorkspaceServer>> servers;
    std::vector<std::pair<Workspace, API>> targets;
    for (const auto& [name, score] : listed) {
        const QString root = QStringLiteral("/api/v1/p/") + name;
        servers.push_back(std::make_unique<WorkspaceServer>(fake, WorkspaceServer::Mode::full, std::string(),
                                                            root.toStdString()));
        servers.back()->setRouteScore(QJsonObject{{"score", score}, {"reasons", QJsonArray()}});
        targets.push_back({Workspace(name, fake.base()), API(fake.base(), "k", fake.base() + root)});
    }
    using namespace std::chrono_literals;
    // The delay makes first's answer arrive after second's and fourth's, so arrival order differs
    // from listed order.
    fake.fail("POST", "/api/v1/p/first/route/score", {.delay = 1500ms});
    const auto results = scored(targets, "t", "a", {}, "");
    EXPECT_EQ(names(results), (std::vector<QString>{"third", "first", "second", "fourth"}));
}
