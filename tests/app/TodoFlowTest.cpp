// To-dos through the controller: Start and Done on the project's server over
// real HTTP, the nudge when that fails, the reload after every action, and the
// openers of boards and platform pages.
#include "ControllerFixture.h"

#include "menu/MenuModel.h"

#include <QCoreApplication>
#include <QJsonDocument>

namespace {

// Fixture where bramel starts with open to-dos t1 and t2 and tovarind has none, with the list
// loaded so each test begins from a built menu.
class TodoFlow : public ControllerFixture {
protected:
    void SetUp() override
    {
        ControllerFixture::SetUp();
        signIn();
        web->project("bramel").setTodos(todoItems({{"t1", "open"}, {"t2", "open"}}));
        web->project("tovarind").setTodos({});
        // Loaded only after both servers have their lists, so the first menu already shows t1 and
        // t2 offering Start.
        loadTodos();
    }

    // Finds the to-do by id in the controller's current list; a missing id throws, which fails the
    // test instead of returning nothing.
    const Todo& todo(const QString& id)
    {
        for (const Todo& t : c->todos().items())
            if (t.id == id)
                return t;
        throw std::runtime_error("no such to-do");
    }

    // Runs the action's request, then waits for the reload's menu.
    void act(const Todo& t, bool start)
    {
        // Both counts are taken first so the checks see only what this action added: exactly one
        // new job, then at least one later rebuild.
        const int before = menu.rebuilds;
        const size_t waiting = worker.jobs.size();
        c->todoAction(t, start);
        ASSERT_EQ(worker.jobs.size(), waiting + 1);
        // Finishing the held jobs sends the request; the reload and the rebuild that follows come
        // through the event loop, hence turn() inside the wait.
        worker.finishAll();
        ASSERT_TRUE(waitFor([&] {
            turn();
            return menu.rebuilds > before;
        }));
    }

    QStringList rowIds()
    {
        QStringList ids;
        // Each row becomes its title plus " start" when it offers Start and " busy" when marked
        // busy, e.g. "Do t1 busy" for a running to-do.
        for (const auto& g : menu.model().s().groups)
            for (const auto& r : g.items)
                ids << r.title + (r.start ? " start" : "") + (r.busy ? " busy" : "");
        return ids;
    }
};

} // namespace

TEST_F(TodoFlow, StartAndDoneReachTheServerAndTheListReloads)
{
    EXPECT_EQ(rowIds(), (QStringList{"Do t1 start", "Do t2 start"}));

    // The server now reports t1 as running: after the reload it has no Start.
    web->project("bramel").setTodos(todoItems({{"t1", "running"}, {"t2", "open"}}));
    // t1 is taken from the list loaded earlier, while the server has already been told to report
    // it as running.
    act(todo("t1"), true);
    EXPECT_EQ(rowIds(), (QStringList{"Do t1 busy", "Do t2 start"}));

    // Meanwhile a new to-do came in: it shows after the reload that follows Done.
    web->project("bramel").setTodos(todoItems({{"t1", "running"}, {"t2", "open"}, {"t4", "open"}}));
    act(todo("t2"), false);
    EXPECT_EQ(rowIds(), (QStringList{"Do t1 busy", "Do t2 start", "Do t4 start"}));

    // The server saw exactly these two actions, in this order.
    EXPECT_EQ(web->project("bramel").todoActions(), (std::vector<std::string>{"start t1", "finish t2"}));
    const QStringList lines = logLines();
    EXPECT_TRUE(lines.contains("todo start t1"));
    EXPECT_TRUE(lines.contains("todo finish t2"));
    EXPECT_TRUE(nudges.shown.empty());
}

TEST_F(TodoFlow, AFailedActionNudgesAndStillReloads)
{
    struct Case {
        int status;
        const char* message;
    };
    // A 404 gives the update message; a 500 gives the error body's text with the status, as "boom
    // (HTTP 500)".
    const std::vector<Case> cases = {
        {404, "This workspace needs an update."},
        {500, "boom (HTTP 500)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.status);
        nudges.shown.clear();
        // Requests made before this round are counted, so the reload check scans only the requests
        // made after the failure.
        const int requests = int(fake.requests().size());
        fake.fail("POST", ".*/my/todos/t1/finish", {.status = k.status, .body = R"({"error":"boom"})"});
        act(todo("t1"), false);
        ASSERT_EQ(nudges.shown.size(), 1u);
        const auto& n = nudges.shown[0];
        EXPECT_EQ(n.kind, "todo");
        EXPECT_EQ(n.priority, 1);
        EXPECT_EQ(n.icon, "/");
        EXPECT_EQ(n.title, "Couldn’t update “Do t1”");
        EXPECT_EQ(n.message, k.message);
        EXPECT_TRUE(n.buttons.empty());
        EXPECT_EQ(n.timeout, 8);
        // The list was asked for again after the failure.
        const auto seen = fake.requests();
        EXPECT_TRUE(std::any_of(seen.begin() + requests, seen.end(),
                                [](const auto& r) { return r.method == "GET" && r.path.ends_with("/my/todos"); }));
    }

    // A long title is cut to 39 characters and "…" in the nudge.
    web->project("bramel").setTodos(QJsonArray{QJsonObject{{"id", "t9"}, {"title", QString(41, u'x')}}});
    // 41 characters is two over the limit, so the nudge should keep 39 and add "…".
    loadTodos();
    nudges.shown.clear();
    fake.fail("POST", ".*/my/todos/t9/start", {.status = 500});
    act(todo("t9"), true);
    ASSERT_EQ(nudges.shown.size(), 1u);
    EXPECT_EQ(nudges.shown[0].title, "Couldn’t update “" + QString(39, u'x') + "…”");
}

TEST_F(TodoFlow, AnOlderListLandingLastDoesNotBringBackAFinishedToDo)
{
    // The first reload fetches the list while t1 is still open; its answer
    // lands only after the action's own reload has been shown.
    c->refreshTodos();
    // Taking the refresh's jobs out of the worker leaves act's job count correct and lets this
    // test run their two halves by hand.
    std::vector<HeldWorker::Job> older = std::exchange(worker.jobs, {});
    ASSERT_FALSE(older.empty());
    for (auto& job : older)
        job.first();
    // From here the server lists only t2, so the action's own reload shows t1 gone.
    fake.route("GET", "/api/v1/p/bramel/my/todos", [](const httplib::Request&, httplib::Response& res) {
        FakePlatform::reply(res, 200, R"({"items":[{"id":"t2","title":"Do t2","status":"open"}]})");
    });
    act(todo("t1"), false);
    EXPECT_EQ(rowIds(), QStringList{"Do t2 start"});

    for (auto& job : older)
        job.second();
    // Once the stale answer is delivered, the list and the menu must still hold only t2: the older
    // result must not replace the newer one.
    turn();
    EXPECT_EQ(rowIds(), QStringList{"Do t2 start"});
    EXPECT_EQ(c->todos().items().size(), 1u);
}

TEST_F(TodoFlow, ARefreshWhereNoServerHasToDosSaysSoOnce)
{
    // Two failures, one for each of the two projects, so no server returns a list.
    fake.fail("GET", ".*/my/todos", {.status = 404, .body = R"({"error":"nope"})"}, 2);
    loadTodos();
    const QStringList lines = logLines();
    EXPECT_TRUE(lines.contains("todos: needs an update (404)"));
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                             [](const QString& l) { return l.startsWith("todos: ") && l.contains("nope"); }));
    EXPECT_EQ(menu.model().s().upNextNote, "These projects need an update");
}

TEST_F(TodoFlow, WithoutAClientATodoButtonDoesNothing)
{
    // Signing out leaves the controller without a client, so the action must queue no job and show
    // no nudge.
    accounts->signOut();
    Todo loose;
    loose.id = "x";
    loose.title = "Loose";
    c->todoAction(loose, true);
    EXPECT_TRUE(worker.jobs.empty());
    EXPECT_TRUE(nudges.shown.empty());
}

TEST_F(TodoFlow, BoardsAndPlatformPagesOpenOnTheCleanedBase)
{
    const QString base = fake.base();
    const Workspace bramel = settings->projects()[0];
    c->openBoard(bramel);
    // With no workspace given, the board opener falls back to the platform's /app page.
    c->openBoard(std::nullopt);
    // The trailing slash is dropped, so the page opens at base + "/app/start" with no doubled
    // slash.
    settings->setPlatformBase(base + "/");
    c->openPlatform("/app/start");
    EXPECT_EQ(board.calls,
              (QStringList{"open " + bramel.link("board")->text(), "open " + base + "/app",
                           "open " + base + "/app/start"}));

    board.calls.clear();
    // With a base that has no host, and with no account or workspace, neither opener records a
    // call.
    settings->setPlatformBase("no host here");
    c->openPlatform("/app/start");
    accounts->signOut();
    settings->setWorkspaces({});
    c->openBoard(std::nullopt);
    EXPECT_EQ(board.calls, QStringList{});
}
