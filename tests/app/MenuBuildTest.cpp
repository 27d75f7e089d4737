// The menu built from the controller's state: the dump of each state the
// popover must get right, its keyboard order, and what each action reaches.
#include "ControllerFixture.h"

#include "menu/MenuModel.h"
#include "session/PinQueue.h"
#include "session/Session.h"

#include <QRegularExpression>

namespace {

// Adds helpers to ControllerFixture, which provides the controller c, the fake web platform,
// settings, the menu and the worker whose jobs the tests run by hand.
class MenuBuild : public ControllerFixture {
public:
    // A finished recording on disk.
    std::shared_ptr<Session> finished(const QString& title, const QDateTime& started)
    {
        // The session starts at the given time and is saved only after its end is set.
        auto s = Session::create(title, "Screen", std::nullopt, started);
        // The end is set 600 seconds after the start, so a session started at 09:00 ends at 09:10
        // and counts as finished once saved.
        s->meta().ended = started.addSecs(600);
        s->save();
        return s;
    }

    void twoTodos()
    {
        // t2's status is mixed case ("In_Progress"). The expected dump shows it as "▶ Do t2" with
        // only a Done button, while the open t1 and t3 also get Start. These to-dos live only on
        // the fake server until loadTodos() fetches them.
        web->project("bramel").setTodos(todoItems({{"t1", "open"}, {"t2", "In_Progress"}}));
        web->project("tovarind").setTodos(todoItems({{"t3", "open"}}));
    }

    QString dump()
    {
        // Rebuilding first makes the dump reflect the state the test has just set up, not the last
        // rebuild.
        c->rebuildMenu();
        // The clock of a running recording moves on its own.
        return menu.dump().replace(QRegularExpression("active \\d+:\\d\\d"), "active 0:00");
    }
};

// One menu state to check. setUp runs on a fresh fixture, dump is the expected text, and order is
// the expected keyboard order of action ids after project ids are rewritten as "B" or "T".
struct Case {
    const char* name;
    std::function<void(MenuBuild&)> setUp;
    const char* dump;
    QStringList order;
};

} // namespace

TEST_F(MenuBuild, EachStateDumpsAsThePopoverShowsIt)
{
    const QDateTime t0(QDate(2025, 1, 30), QTime(9, 0), QTimeZone::utc());
    const std::vector<Case> cases = {
        {"signed out",
         [](MenuBuild&) {},
         R"(Not signed in
  ○ sign in to send sessions
[Kick in Ctrl+Alt+R]
  records screen & audio
[Open board Ctrl+O]
  Add pin Ctrl+Alt+P | Voice hold Ctrl+Alt+Space
[ ACCOUNT ] Sign in to Zelvan — Email code in the browser — no keys to paste.
    ▸ Sign in
// UP NEXT (0) — Sign in to Zelvan first
How Zelvan works
Settings…  Ctrl+,
Quit Zelvan  Ctrl+Q
)",
         {"rec", "board.open", "q.pin", "q.voice", "a.signin", "upnext.toggle", "f.guide", "f.settings", "f.quit"}},
        {"signing in with a code",
         [](MenuBuild& t) {
             t.holdSignIn();
             t.c->startSignIn();
             // The dump is taken only once the account holds a code, which shows up in the header,
             // the status line and the SIGNING IN card with action "a.code".
             ASSERT_TRUE(waitFor([&] { return t.c->account().signIn().code().has_value(); }));
         },
         R"(Signing in… — code ABCD-1234
  approve the code in your browser
[Kick in Ctrl+Alt+R]
  records screen & audio
[Open board Ctrl+O]
  Add pin Ctrl+Alt+P | Voice hold Ctrl+Alt+Space
[ SIGNING IN ] Approve ABCD-1234 in the browser
      Show
// UP NEXT (0) — Sign in to Zelvan first
How Zelvan works
Settings…  Ctrl+,
Quit Zelvan  Ctrl+Q
)",
         {"rec", "board.open", "q.pin", "q.voice", "a.code", "upnext.toggle", "f.guide", "f.settings", "f.quit"}},
        {"signed in with projects and to-dos",
         [](MenuBuild& t) {
             t.signIn();
             t.twoTodos();
             // The to-dos reach the menu only through loadTodos(). The header then counts 3 up
             // next: two under Bramel and one under Tovarind.
             t.loadTodos();
         },
         R"(Ada Lovelace — 2 projects
  ● connected · 127.0.0.1 · 3 up next
[Kick in Ctrl+Alt+R]
  records screen & audio
[Open board Ctrl+O]
  Add pin Ctrl+Alt+P | Voice hold Ctrl+Alt+Space
// UP NEXT (3)
  Bramel
    Do t1  [Start]  [Done]
    ▶ Do t2  [Done]
  Tovarind
    Do t3  [Start]  [Done]
// PROJECTS
  Bramel · owner
  Tovarind · member
End my day…
How Zelvan works
Settings…  Ctrl+,
Quit Zelvan  Ctrl+Q
)",
         {"rec",       "board.open",      "q.pin",          "q.voice",    "upnext.toggle",
          "todo.B.t1", "todo.B.t1.start", "todo.B.t1.done", "todo.B.t2",  "todo.B.t2.done",
          "todo.T.t3", "todo.T.t3.start", "todo.T.t3.done", "p.B",        "p.T",
          "p.new",     "f.wrap",          "f.guide",        "f.settings", "f.quit"}},
        {"account error",
         [](MenuBuild& t) {
             t.signIn();
             // With the project list emptied and an account error set, the header reads "no
             // project yet". The projects card comes before the error card, and PROJECTS and "End
             // my day…" leave the menu.
             t.settings->setProjects({});
             t.settings->setAccountError("the sign-in is no longer valid — sign out and sign in again");
         },
         R"(Ada Lovelace — no project yet
  ● connected · 127.0.0.1
[Kick in Ctrl+Alt+R]
  records screen & audio
[Open board Ctrl+O]
  Add pin Ctrl+Alt+P | Voice hold Ctrl+Alt+Space
[ PROJECTS ] Create or join a project
      Open Zelvan
[ ACCOUNT ] the sign-in is no longer valid — sign out and sign in again
// UP NEXT (0) — No project yet
How Zelvan works
Settings…  Ctrl+,
Quit Zelvan  Ctrl+Q
)",
         {"rec", "board.open", "q.pin", "q.voice", "a.newproj", "upnext.toggle", "f.guide", "f.settings", "f.quit"}},
        {"legacy server",
         [](MenuBuild& t) {
             Workspace w("Acme", t.fake.base());
             t.settings->setWorkspaces({w});
             // Names are keyed by the workspace id in upper case without braces, which gives the
             // header "Bo — Acme (legacy server)".
             t.settings->setNames({{w.id.toString(QUuid::WithoutBraces).toUpper(), "Bo"}});
         },
         R"(Bo — Acme (legacy server)
  ● legacy server
[Kick in Ctrl+Alt+R]
  records screen & audio
[Open board Ctrl+O]
  Add pin Ctrl+Alt+P | Voice hold Ctrl+Alt+Space
[ ACCOUNT ] Sign in to Zelvan — Email code in the browser — no keys to paste.
    ▸ Sign in
// UP NEXT (0) — Loading…
End my day…
How Zelvan works
Settings…  Ctrl+,
Quit Zelvan  Ctrl+Q
)",
         {"rec", "board.open", "q.pin", "q.voice", "a.signin", "upnext.toggle", "f.wrap", "f.guide", "f.settings",
          "f.quit"}},
        {"recording",
         [](MenuBuild& t) {
             t.c->startRecording();
             // Running the queued worker jobs lets the recording get past starting, so the record
             // row shows the active line with "Wrap up" instead of "Kick in".
             t.worker.finishAll();
         },
         R"(Not signed in
  ○ sign in to send sessions
[● Zelvan active 0:00 · recording screen & audio · 0 shots · 0 pins — Wrap up]
[Open board Ctrl+O]
  Pin Ctrl+Alt+P | Voice hold Ctrl+Alt+Space
[ ACCOUNT ] Sign in to Zelvan — Email code in the browser — no keys to paste.
    ▸ Sign in
// UP NEXT (0) — Sign in to Zelvan first
How Zelvan works
Settings…  Ctrl+,
Quit Zelvan  Ctrl+Q
)",
         {"rec", "board.open", "q.pin", "q.voice", "a.signin", "upnext.toggle", "f.guide", "f.settings", "f.quit"}},
        {"waiting pins",
         [](MenuBuild&) {
             PinQueue::add(QByteArray("jpeg"), "one");
             // Two pins queued with no recording. After the disk read at the top of the loop, the
             // menu shows "2 pins waiting" with action "a.pins".
             PinQueue::add(QByteArray("jpeg"), "two");
         },
         R"(Not signed in
  ○ sign in to send sessions
[Kick in Ctrl+Alt+R]
  records screen & audio
[Open board Ctrl+O]
  Add pin Ctrl+Alt+P | Voice hold Ctrl+Alt+Space
[ ACCOUNT ] Sign in to Zelvan — Email code in the browser — no keys to paste.
    ▸ Sign in
[ PINS ] 2 pins waiting — Send them as one session; Zelvan asks where it goes.
    ▸ Send…
// UP NEXT (0) — Sign in to Zelvan first
How Zelvan works
Settings…  Ctrl+,
Quit Zelvan  Ctrl+Q
)",
         {"rec", "board.open", "q.pin", "q.voice", "a.signin", "a.pins", "upnext.toggle", "f.guide", "f.settings",
          "f.quit"}},
        {"failed upload",
         [t0](MenuBuild& t) {
             t.signIn();
             auto s = t.finished("Standup", t0);
             // The failed upload names the session folder, its title and the server's reason. The
             // card shows "Standup — server said no (HTTP 500)" and offers "a.retry".
             t.c->filing().uploadFailed(s->dir(), "Standup", "server said no (HTTP 500)");
         },
         R"(Ada Lovelace — 2 projects
  ● connected · 127.0.0.1
[Kick in Ctrl+Alt+R]
  records screen & audio
[Open board Ctrl+O]
  Add pin Ctrl+Alt+P | Voice hold Ctrl+Alt+Space
[ SAVED ON THIS COMPUTER ] Standup — server said no (HTTP 500)
    ▸ Retry upload
// UP NEXT (0) — Loading…
// PROJECTS
  Bramel · owner
  Tovarind · member
End my day…
How Zelvan works
Settings…  Ctrl+,
Quit Zelvan  Ctrl+Q
)",
         {"rec", "board.open", "q.pin", "q.voice", "a.retry", "upnext.toggle", "p.B", "p.T", "p.new", "f.wrap",
          "f.guide", "f.settings", "f.quit"}},
        {"where does this go",
         [t0](MenuBuild& t) {
             t.signIn();
             // A 51-character title is too long for the card, so the dump shows it cut short with
             // an ellipsis.
             auto s = t.finished(QString(51, u'w'), t0);
             const Workspace bramel = t.settings->projects()[0];
             // One candidate, Bramel at 0.82, which is also the suggestion. It is listed first as
             // "Bramel · 82%", then Personal, then Tovarind. This gives three row actions,
             // w.<folder>.0 to w.<folder>.2.
             t.c->filing().askingWhere(s->dir(), {RouteResult{bramel, 0.82, {"with Bo"}}},
                                       Suggestion{RouteResult{bramel, 0.82, {"with Bo"}}, "with Bo"});
         },
         R"(Ada Lovelace — 2 projects
  ● connected · 127.0.0.1
[Kick in Ctrl+Alt+R]
  records screen & audio
[Open board Ctrl+O]
  Add pin Ctrl+Alt+P | Voice hold Ctrl+Alt+Space
[ WHERE DOES THIS GO? ] “wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww…” — Suggested: Bramel · with Bo · no choice in 2 min → Personal
    ▸ Bramel · 82%
      Personal (private)
      Tovarind
// UP NEXT (0) — Loading…
// PROJECTS
  Bramel · owner
  Tovarind · member
End my day…
How Zelvan works
Settings…  Ctrl+,
Quit Zelvan  Ctrl+Q
)",
         {"rec", "board.open", "q.pin", "q.voice", "w.20250130-100000.0", "w.20250130-100000.1", "w.20250130-100000.2",
          "upnext.toggle", "p.B", "p.T", "p.new", "f.wrap", "f.guide", "f.settings", "f.quit"}},
        {"review ready",
         [](MenuBuild& t) {
             t.signIn();
             t.c->reviews().watch("rec:7", API("http://127.0.0.1:1", "k"), std::nullopt, "bramel", "Weekly sync");
             // Two suggestions: the first has a 41-character title, which is cut, and the second
             // is "Ship it". The card's rows are r.rec:7, r.rec:7.0 and r.rec:7.1.
             t.c->reviews().ready("rec:7", {{"0", QString(41, u's'), "why"}, {"1", "Ship it", std::nullopt}});
             // Setting a last filed session adds the LAST SESSION card with "Move…", which comes
             // after the review card in the keyboard order as "a.move".
             t.settings->setLastFiled(FiledRef{"rec:7", "Weekly sync", "bramel", QDateTime::currentDateTimeUtc()});
         },
         R"(Ada Lovelace — 2 projects
  ● connected · 127.0.0.1
[Kick in Ctrl+Alt+R]
  records screen & audio
[Open board Ctrl+O]
  Add pin Ctrl+Alt+P | Voice hold Ctrl+Alt+Space
[ REVIEW READY ] Weekly sync — 2 suggestions — each asks where it goes
    ▸ Open review
      Add “sssssssssssssssssssssssssssssssssssssss…”…
      Add “Ship it”…
[ LAST SESSION ] “Weekly sync” is in Bramel
      Move…
// UP NEXT (0) — Loading…
// PROJECTS
  Bramel · owner
  Tovarind · member
End my day…
How Zelvan works
Settings…  Ctrl+,
Quit Zelvan  Ctrl+Q
)",
         {"rec", "board.open", "q.pin", "q.voice", "r.rec:7", "r.rec:7.0", "r.rec:7.1", "a.move", "upnext.toggle",
          "p.B", "p.T", "p.new", "f.wrap", "f.guide", "f.settings", "f.quit"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case starts from a reset fixture, so states do not pile up from one case to the
        // next.
        fresh();
        k.setUp(*this);
        // What waits on disk, as the worker reads it for the menu.
        c->filing().readDisk();
        // readDisk only asks for the read. The menu sees pins and pending sessions only after the
        // worker's job has run.
        worker.finishAll();
        EXPECT_EQ(dump(), QString(k.dump));
        // Project ids follow the fake platform's port: written "B" and "T" here.
        QStringList order = menu.model().visibleOrder();
        for (const Workspace& w : settings->projects())
            order.replaceInStrings(w.id.toString(QUuid::WithoutBraces).toUpper(), w.slug == "bramel" ? "B" : "T");
        EXPECT_EQ(order, k.order);
        // Removes the pin queue file and every pending session folder, so the next case's disk
        // read does not find this case's files.
        QFile::remove(PinQueue::path());
        for (const auto& s : Session::pending())
            QDir(s->dir()).removeRecursively();
    }
}

TEST_F(MenuBuild, EachActionReachesItsFlow)
{
    signIn();
    web->project("bramel").setTodos(todoItems({{"t1", "open"}}));
    loadTodos();
    settings->setTrackWorkday(true);
    // Marking rec:1 as uploaded puts the "a.up" card first in the menu, which the next assertion
    // checks before any action is performed.
    c->filing().uploaded("standup", "Standup", QUrl(fake.base() + "/app/r/rec:1"), "rec:1");
    c->rebuildMenu();
    const QString base = fake.base();
    const QString b = settings->projects()[0].id.toString(QUuid::WithoutBraces).toUpper();
    const QString bramelBoard = settings->projects()[0].link("board")->text();
    MenuModel& m = menu.model();
    EXPECT_EQ(m.s().attention.front().open, "a.up");

    struct Case {
        QString id;
        QStringList board;
    };
    // board.calls records what the board was asked to do: "show" for the board row, and "open
    // <url>" for a project, its to-do, a new project or an uploaded session.
    const std::vector<Case> opens = {
        {"board.open", {"show"}},
        {"p." + b, {"open " + bramelBoard}},
        {"todo." + b + ".t1", {"open " + bramelBoard}},
        {"p.new", {"open " + base + "/app/start"}},
        {"a.up", {"open " + base + "/app/r/rec:1"}},
    };
    for (const Case& k : opens) {
        SCOPED_TRACE(k.id.toStdString());
        // Cleared before each action, so every case sees only its own calls.
        board.calls.clear();
        m.perform(k.id);
        EXPECT_EQ(board.calls, k.board);
    }

    m.perform("f.settings");
    EXPECT_EQ(windows->shown, QStringList{"settings Zelvan Settings"});
    m.perform("f.guide");
    EXPECT_EQ(application.browsed, QStringList{"https://zelvan.app/guide"});

    // The work day pauses for an hour and resumes.
    m.perform("wd.toggle");
    // turn() lets queued events run before the state is read. The pause lasts exactly one hour on
    // the fixture's clock: now plus 3600 seconds.
    turn();
    EXPECT_EQ(c->workday().tracker().pausedUntil(), clock.now().addSecs(3600));
    ASSERT_TRUE(m.s().workday && m.s().workday->button);
    EXPECT_EQ(m.s().workday->button->title, "Resume");
    EXPECT_TRUE(m.s().workday->line.startsWith("Today ") && m.s().workday->line.contains(" · paused until "));
    m.perform("wd.toggle");
    turn();
    EXPECT_FALSE(c->workday().tracker().pausedUntil());
    EXPECT_EQ(m.s().workday->button->title, "Pause 1 h");

    const bool open = m.upNextOpen();
    // Toggled twice, so Up next ends the same as before and the rows used below stay visible.
    m.perform("upnext.toggle", true);
    EXPECT_EQ(m.upNextOpen(), !open);
    m.perform("upnext.toggle", true);

    // Finishing earlier jobs first means that exactly one job follows the start action, and
    // running it records "start t1" on the fake server.
    worker.finishAll();
    m.perform("todo." + b + ".t1.start");
    ASSERT_EQ(worker.jobs.size(), 1u);
    worker.finishAll();
    EXPECT_EQ(web->project("bramel").todoActions(), std::vector<std::string>{"start t1"});

    // The tile starts a command; here there is no speech, so the pill says why.
    m.perform("q.voice");
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->texts, std::vector<QString>{"Voice commands need speech and mic access."});

    // Starting: no record button, so the keyboard begins at the board row.
    c->rebuildMenu();
    m.perform("rec");
    EXPECT_TRUE(c->recording().startingUp());
    c->rebuildMenu();
    // While the recording starts there is no record row, so the keyboard order begins at
    // "board.open".
    EXPECT_EQ(m.visibleOrder().front(), "board.open");
    worker.finishAll();
    c->stopRecording();
    // The recording is stopped and its jobs finished, so it does not get in the way of the pin
    // check below.
    worker.finishAll();

    // While a pin is being taken its button is shown but does nothing.
    m.perform("q.pin");
    turn();
    EXPECT_EQ(m.s().quick.front().id, "q.pin.off");
    // While the grab is open, the pin tile is swapped for "q.pin.off", which has no action the
    // model can perform.
    EXPECT_FALSE(m.has("q.pin.off"));
    // Ending the grab with no region brings back the ordinary "q.pin" tile after the next turn.
    grabs.region(std::nullopt);
    turn();
    EXPECT_EQ(m.s().quick.front().id, "q.pin");

    m.perform("f.quit");
    // Quit asks the application to terminate exactly once.
    EXPECT_EQ(application.terminated, 1);
}

TEST_F(MenuBuild, SignInFromTheMenuOpensSettingsAndAsksForACode)
{
    holdSignIn();
    c->rebuildMenu();
    menu.model().perform("a.signin");
    EXPECT_EQ(windows->shown, QStringList{"settings Zelvan Settings"});
    // Performing "a.signin" both shows Settings and starts the sign-in, whose code arrives later.
    // Hence the wait before the header reads "Signing in…".
    ASSERT_TRUE(waitFor([&] { return c->account().signIn().code().has_value(); }));
    c->rebuildMenu();
    EXPECT_EQ(menu.model().s().name, "Signing in…");
    menu.model().perform("a.code");
    // "a.code" shows a window again, so two shows are recorded in all.
    EXPECT_EQ(windows->shown.size(), 2);
}

TEST_F(MenuBuild, RecordingsChangingOnDiskReachAnOpenMenu)
{
    const QDateTime t0(QDate(2025, 1, 30), QTime(9, 0), QTimeZone::utc());
    signIn();
    finished("One", t0);
    // The menu reads only what the worker's last read of the disk found.
    c->filing().readDisk();
    c->rebuildMenu();
    auto card = [&] {
        for (const auto& a : menu.model().s().attention)
            if (a.id == "a.retry")
                return a.title;
        return QString();
    };
    // Before the worker runs the read, the menu still knows of no unsent session, so there is no
    // retry card.
    EXPECT_EQ(card(), QString());
    worker.finishAll();
    c->rebuildMenu();
    EXPECT_EQ(card(), "1 session not sent yet");

    // Another finished recording appears: the menu follows without being asked.
    auto two = finished("Two", t0.addSecs(3600));
    // There is no explicit readDisk here: the loop keeps running worker jobs and events until a
    // read prompted by the new folder has reached the card.
    EXPECT_TRUE(waitFor([&] {
        worker.finishAll();
        turn();
        return card() == "2 sessions not sent yet";
    }));

    // One is kept for Personal: its metadata changes on disk.
    two->meta().waitingPersonal = true;
    two->meta().routeDone = true;
    two->save();
    EXPECT_TRUE(waitFor([&] {
        worker.finishAll();
        turn();
        return card() == "1 session not sent yet";
    }));

    // A flow that asks where a new session goes has the disk read again, and
    // its card shows once that read answered.
    auto three = finished("Three", t0.addSecs(7200));
    c->filing().askingWhere(three->dir(), {}, std::nullopt);
    worker.finishAll();
    c->rebuildMenu();
    // The card id is "w." plus the session folder's name, and this card comes first among the
    // attention cards.
    EXPECT_EQ(menu.model().s().attention.front().id, "w." + QFileInfo(three->dir()).fileName());
}

TEST_F(MenuBuild, SendingThePinsMakesTheirSessionOffTheMainThread)
{
    PinQueue::add(QByteArray("jpeg"), "one");
    PinQueue::add(QByteArray("jpeg"), "two");
    c->filing().readDisk();
    worker.finishAll();
    c->rebuildMenu();
    menu.model().perform("a.pins");
    // Only queued: the images are read and the session written by the worker.
    EXPECT_EQ(PinQueue::count(), 2);
    EXPECT_TRUE(Session::pending().empty());
    worker.finishAll();
    EXPECT_EQ(PinQueue::count(), 0);
    const auto sessions = Session::pending();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions.front()->meta().pins.size(), 2u);
    // Nobody is signed in: the new session waits for a sign-in.
    ASSERT_FALSE(nudges.shown.empty());
    // With nobody signed in, the new session is followed by an "upload" nudge.
    EXPECT_EQ(nudges.shown.back().kind, "upload");
}

// Long lists show their first rows and say how many more there are; every
// to-do still counts.
TEST_F(MenuBuild, LongListsShowTheirFirstRowsAndHowManyMore)
{
    signIn();
    QJsonArray many;
    for (int i = 0; i < 45; ++i)
        many.append(QJsonObject{{"id", QString("t%1").arg(i)}, {"title", QString("Do %1").arg(i)}, {"status", "open"}});
    web->project("bramel").setTodos(many);
    std::vector<Workspace> projects = settings->projects();
    for (int i = 0; i < 20; ++i)
        projects.push_back(WebPlatform::project(fake.base(), QString("extra%1").arg(i), QString("Extra %1").arg(i),
                                                "member"));
    settings->setProjects(projects);
    loadTodos();
    const QString text = dump();
    const MenuState& s = menu.model().s();
    // At least 45, since to-dos from any other project would also count.
    EXPECT_GE(s.upNextCount, 45);
    size_t rows = 0;
    for (const auto& g : s.groups)
        rows += g.items.size();
    // Rows are capped at 30 across all groups, so 45 to-dos show 30 rows, with "and 15 more" under
    // them.
    EXPECT_EQ(rows, 30u);
    // The 2 signed-in projects plus 20 extra make 22, of which 12 are shown, followed by "and 10
    // more".
    EXPECT_EQ(s.projects.size(), 12u);
    // The to-do overflow line is indented four spaces and the projects' line two, matching their
    // rows in the dump.
    EXPECT_TRUE(text.contains(QString("\n    and %1 more\n").arg(s.upNextCount - 30))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString("\n  and %1 more\n").arg(projects.size() - 12))) << text.toStdString();
    // A left-out to-do has no action: the keyboard walks only what is shown.
    const QString row = "todo." + projects[0].id.toString(QUuid::WithoutBraces).toUpper();
    EXPECT_TRUE(menu.model().has(row + ".t0"));
    // t0 is shown and keeps its action. t44 is past the cap and has none, so the keyboard cannot
    // reach it.
    EXPECT_FALSE(menu.model().has(row + ".t44"));
}
