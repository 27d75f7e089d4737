// The popover's content, built afresh from the controller's state on every
// change. Each clickable element registers its action as it is built, so the
// order of registration is the keyboard order.
#include "app/AppController.h"

#include "core/Address.h"
#include "core/Fmt.h"
#include "core/Paths.h"
#include "core/Strings.h"
#include "core/Url.h"
#include "menu/MenuModel.h"
#include "platform/Wording.h"
#include "session/Session.h"

#include <QFileInfo>
#include <QLocale>
#include <QPointer>

namespace {

using Tone = ZVChip::Tone;

// The rows of a long list that the popover shows; the rest read "and N more".
constexpr size_t maxTodoRows = 30;
// A longer project list shows these first and counts the rest in projectsMore.
constexpr size_t maxProjectRows = 12;

bool busyStatus(const QString& status)
{
    static const QStringList busy = {"running", "doing", "in_progress", "started", "active"};
    return busy.contains(status.toLower());
}

// Braces are removed and the text upper-cased, so the same workspace gives the same action id on
// every rebuild.
QString upperId(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

// Calls made before the posted task runs coalesce into one rebuild.
void AppController::menuChanged()
{
    if (menuQueued_)
        return;
    menuQueued_ = true;
    ports_.scheduler->post(weakly([](AppController& c) {
        // The flag clears before rebuilding, so a change made during the rebuild queues another.
        c.menuQueued_ = false;
        c.rebuildMenu();
        c.updateStatusTitle();
    }));
}

void AppController::rebuildMenu()
{
    MenuModel& m = ports_.menu->model();
    // Actions registered between begin() and commit() belong to this build.
    m.begin();
    MenuState s;

    // Header.
    const bool signedIn = accounts.signedIn();
    // A sign-in code is present only while a sign-in waits for approval.
    const std::optional<QString> code = account_.signIn().code();
    const auto connected = accounts.connected();
    // The header takes the first case that holds: signed in, signing in, a legacy connection, then
    // nothing.
    if (signedIn) {
        // Account name, else email, else "You".
        s.name = settings.accountName().value_or(settings.accountEmail().value_or(QStringLiteral("You")));
        const auto& projects = settings.projects();
        // 0 projects gives "no project yet", 1 gives its name, 3 gives "3 projects".
        s.sub = projects.empty()   ? QStringLiteral("no project yet")
            : projects.size() == 1 ? projects.front().name
                                   : QString::number(projects.size()) + QStringLiteral(" projects");
        const auto url = Url::parse(settings.platformAddress());
        // The host comes from the platform address when it parses with a non-empty host, else the
        // base is shown.
        const QString host = url && url->host() && !url->host()->isEmpty() ? *url->host() : settings.platformBase();
        const qsizetype count = qsizetype(todos_.items().size());
        s.status = QStringLiteral("● connected · ") + host
            + (count > 0 ? QStringLiteral(" · ") + QString::number(count) + QStringLiteral(" up next") : QString());
        // An account error turns the status amber.
        s.statusTone = settings.accountError() ? Tone::amber : Tone::accent;
    } else if (code) {
        s.name = QStringLiteral("Signing in…");
        s.sub = QStringLiteral("code ") + *code;
        s.status = QStringLiteral("approve the code in your browser");
    } else if (!connected.empty()) {
        // The legacy header shows the first connected workspace.
        const Workspace& w = connected.front().first;
        s.name = accounts.myName(w).value_or(QStringLiteral("Zelvan"));
        s.sub = w.name + QStringLiteral(" (legacy server)");
        s.status = QStringLiteral("● legacy server");
        s.statusTone = Tone::silver;
    } else {
        s.name = QStringLiteral("Not signed in");
        s.status = QStringLiteral("○ sign in to send sessions");
    }

    // Record block.
    if (recorder()) {
        s.rec = MenuState::Rec::recording(recorder()->elapsed(), recorder()->shotCount(), recorder()->pinCount(),
                                          recorder()->micOk());
        s.recID = m.act(QStringLiteral("rec"), weakly([](AppController& c) { c.stopRecording(); }));
    } else if (rec_.startingUp()) {
        s.rec = MenuState::Rec::starting();
    } else if (rec_.saving()) {
        s.rec = MenuState::Rec::saving();
    } else {
        s.recID = m.act(QStringLiteral("rec"), weakly([](AppController& c) { c.startRecording(); }));
    }

    Ports::Board* board = ports_.board;
    s.openBoard = m.act(QStringLiteral("board.open"), [board] { board->show(); });

    // Quick tiles.
    const QString pinTitle = recorder() ? QStringLiteral("Pin") : QStringLiteral("Add pin");
    // While a pin is taken, the tile gets a fixed id with no action registered, so a second pin
    // cannot start from it.
    const QString pinId = live_.pinning()
        ? QStringLiteral("q.pin.off")
        : m.act(QStringLiteral("q.pin"), weakly([](AppController& c) { c.addPin(); }));
    s.quick.push_back({pinId, pinTitle, false, QStringLiteral("⌥⌘P")});
    s.quick.push_back({m.act(QStringLiteral("q.voice"), weakly([](AppController& c) { c.voiceClicked(); })),
                       QStringLiteral("Voice"), false,
                       live_.keyOK() ? QStringLiteral("hold ⌥⌘␣") : QStringLiteral("click")});

    // Attention cards and up-next rows register their actions here, so they come between the quick
    // tiles and the work day in keyboard order.
    menuAttention(s, m);
    menuUpNext(s, m);

    // Work day.
    if (settings.trackWorkday()) {
        const WorkdayTracker& tracker = workday_.tracker();
        QString line = QStringLiteral("Today ") + Fmt::duration(tracker.trackedSeconds()) + QStringLiteral(" tracked");
        const bool paused = tracker.isPaused();
        if (paused && tracker.pausedUntil())
            line += QStringLiteral(" · paused until ")
                + QLocale::system().toString(tracker.pausedUntil()->toLocalTime().time(), QLocale::ShortFormat);
        if (tracker.needsUpdate())
            line += QStringLiteral(" · sync needs an update");
        // Both branches use the id "wd.toggle"; only the action differs: resume when paused, else
        // pause for an hour.
        const QString id = paused
            ? m.act(QStringLiteral("wd.toggle"), weakly([](AppController& c) { c.workday_.resume(); }))
            : m.act(QStringLiteral("wd.toggle"), weakly([](AppController& c) { c.workday_.pauseForAnHour(); }));
        s.workday = MenuState::Workday{line, MBtn{id, paused ? QStringLiteral("Resume") : QStringLiteral("Pause 1 h")}};
    }

    // Projects.
    if (connected.size() >= 2 || accounts.projectMode()) {
        const size_t shown = std::min(connected.size(), maxProjectRows);
        // With 15 connected, 12 rows show and projectsMore is 3.
        s.projectsMore = int(connected.size() - shown);
        for (size_t i = 0; i < shown; ++i) {
            const Workspace& w = connected[i].first;
            const QString id = m.act(QStringLiteral("p.") + upperId(w.id),
                                     weakly([w](AppController& c) { c.openBoard(w); }));
            // A workspace without a name shows its base.
            s.projects.push_back({id, w.name.isEmpty() ? w.base() : w.name, w.seat});
        }
        // Creating a project is offered only when signed in.
        if (signedIn)
            s.newProject = m.act(QStringLiteral("p.new"),
                                 weakly([](AppController& c) { c.openPlatform(QStringLiteral("/app/start")); }));
    }

    // Footer.
    if (accounts.homeAPI())
        s.footer.push_back({{m.act(QStringLiteral("f.wrap"), weakly([](AppController& c) { c.workday_.wrapUp(); })),
                             QStringLiteral("End my day…")},
                            QStringLiteral("sun.haze")});
    Ports::Application* app = ports_.application;
    s.footer.push_back({{m.act(QStringLiteral("f.guide"),
                               [app] {
                                   const auto url = Url::parse(Address::defaultBase + QStringLiteral("/guide"));
                                   // The guide opens only when the parsed address has a scheme.
                                   if (url && url->hasScheme())
                                       app->openInBrowser(url->toQUrl());
                               }),
                         QStringLiteral("How Zelvan works")},
                        QStringLiteral("book")});
    s.footer.push_back({{m.act(QStringLiteral("f.settings"), weakly([](AppController& c) { c.openSettings(); })),
                         QStringLiteral("Settings…"), false, QStringLiteral("⌘,")},
                        QStringLiteral("gearshape")});
    s.footer.push_back({{m.act(QStringLiteral("f.quit"), weakly([](AppController& c) { c.requestQuit(); })),
                         QStringLiteral("Quit Zelvan"), false, QStringLiteral("⌘Q")},
                        QStringLiteral("power")});

    // commit() publishes the state built with the actions registered since begin().
    m.commit(s);
}

void AppController::menuAttention(MenuState& s, MenuModel& m)
{
    const bool signedIn = accounts.signedIn();
    const std::optional<QString> code = account_.signIn().code();

    // The sign-in card and the code card never show together.
    if (!signedIn && !code)
        s.attention.push_back({QStringLiteral("a.signin"),
                               QStringLiteral("Account"),
                               Tone::accent,
                               QStringLiteral("Sign in to Zelvan"),
                               QStringLiteral("Email code in the browser — no keys to paste."),
                               std::nullopt,
                               {{m.act(QStringLiteral("a.signin"), weakly([](AppController& c) { c.startSignIn(); })),
                                 QStringLiteral("Sign in"), true}}});
    if (code)
        s.attention.push_back({QStringLiteral("a.code"),
                               QStringLiteral("Signing in"),
                               Tone::accent,
                               QStringLiteral("Approve ") + *code + QStringLiteral(" in the browser"),
                               std::nullopt,
                               std::nullopt,
                               {{m.act(QStringLiteral("a.code"), weakly([](AppController& c) { c.openSettings(); })),
                                 QStringLiteral("Show")}}});
    if (signedIn && settings.projects().empty())
        s.attention.push_back({QStringLiteral("a.newproj"),
                               QStringLiteral("Projects"),
                               Tone::plain,
                               QStringLiteral("Create or join a project"),
                               std::nullopt,
                               std::nullopt,
                               {{m.act(QStringLiteral("a.newproj"),
                                       weakly([](AppController& c) { c.openPlatform(QStringLiteral("/app/start")); })),
                                 QStringLiteral("Open Zelvan")}}});
    if (const auto& error = settings.accountError())
        s.attention.push_back({QStringLiteral("a.err"), QStringLiteral("Account"), Tone::amber, *error});

    // Pins waiting are not offered while recording.
    const int pins = recorder() ? 0 : filing_.queuedPins();
    if (pins > 0)
        s.attention.push_back({QStringLiteral("a.pins"),
                               QStringLiteral("Pins"),
                               Tone::plain,
                               counted(pins, QStringLiteral("pin")) + QStringLiteral(" waiting"),
                               QStringLiteral("Send them as one session; Zelvan asks where it goes."),
                               std::nullopt,
                               {{m.act(QStringLiteral("a.pins"), weakly([](AppController& c) { c.sendPins(); })),
                                 QStringLiteral("Send…"), true}}});

    // Sessions on disk that are not being routed or uploaded right now.
    std::vector<std::shared_ptr<Session>> shown;
    // Sessions being scored or uploaded are left out of every card below.
    const FilingState& filing = filing_;
    for (const auto& session : filing.pending())
        if (!filing.busyWith(session->dir()))
            shown.push_back(session);
    // Sessions not yet routed whose question is still open get a "where does this go" card.
    auto waitsForWhere = [&filing](const Session& session) {
        return !session.meta().routeDone.value_or(false) && filing.asking(session.dir());
    };
    std::vector<std::shared_ptr<Session>> unsent;
    // While anything is scored or uploading, nothing counts as unsent, so no retry is offered
    // mid-flight. Sessions waiting for Personal are left out too.
    if (!filing.busy())
        for (const auto& session : shown)
            if (!waitsForWhere(*session) && !session->meta().waitingPersonal.value_or(false))
                unsent.push_back(session);
    const auto retryButton = [&] {
        return MBtn{m.act(QStringLiteral("a.retry"), weakly([](AppController& c) { c.retryUploads(); })),
                    QStringLiteral("Retry upload"), true};
    };
    // One session is told by one card: a failed upload whose session is the only
    // one not sent carries the retry itself, and the last filing that was just
    // saved carries the move.
    using Upload = FilingState::Upload;
    const Upload& upload = filing.upload();
    // Example: the upload of folder X failed and X is the only unsent session; the failed card
    // gets the retry, and the separate "not sent yet" card is skipped below.
    const bool retryOnFailed = upload.kind == Upload::Kind::failed && unsent.size() == 1 && !upload.dir.isEmpty()
        && unsent.front()->dir() == upload.dir;
    const std::optional<FiledRef> lastFiled = signedIn ? settings.lastFiled() : std::nullopt;
    // Only when signed in and the saved call is the last filed one; the saved card then gets the
    // move button and the "Last session" card is skipped.
    const bool moveOnSaved = upload.kind == Upload::Kind::saved && lastFiled && upload.callId
        && *upload.callId == lastFiled->id;
    const auto moveButton = [&] {
        return MBtn{m.act(QStringLiteral("a.move"), weakly([](AppController& c) { c.askMove(); })),
                    QStringLiteral("Move…")};
    };

    switch (upload.kind) {
    case Upload::Kind::busy:
        s.attention.push_back({QStringLiteral("a.up"), QStringLiteral("Uploading"), Tone::silver, upload.text});
        break;
    case Upload::Kind::saved: {
        MenuState::Attn card{QStringLiteral("a.up"), QStringLiteral("Saved"), Tone::accent, cut(upload.text, 60)};
        if (upload.url) {
            Ports::Board* board = ports_.board;
            // The card and its button share the id "a.up"; clicking either opens the saved page.
            const QString id = m.act(QStringLiteral("a.up"), [board, url = *upload.url] { board->open(url); });
            card.open = id;
            card.buttons = {{id, QStringLiteral("Open in Library")}};
        }
        if (moveOnSaved)
            card.buttons.push_back(moveButton());
        s.attention.push_back(card);
        break;
    }
    case Upload::Kind::failed: {
        // The failed card shows the title, cut to 60, with the reason underneath.
        MenuState::Attn card{QStringLiteral("a.up"), Wording::shown(QStringLiteral("Saved on this Mac")), Tone::amber,
                             cut(upload.text, 60), upload.reason};
        if (retryOnFailed)
            card.buttons = {retryButton()};
        s.attention.push_back(card);
        break;
    }
    case Upload::Kind::idle:
        break;
    }

    for (const auto& session : shown) {
        if (!waitsForWhere(*session))
            continue;
        // The folder's name makes the card id "w.<name>" and the button ids "w.<name>.<index>".
        const QString key = QFileInfo(session->dir()).fileName();
        MenuState::Attn card{QStringLiteral("w.") + key, QStringLiteral("Where does this go?"), Tone::accent,
                             QStringLiteral("“") + cut(session->meta().title, 50) + QStringLiteral("”")};
        if (const std::optional<Suggestion> suggestion = filing.suggestion(session->dir()))
            card.detail = QStringLiteral("Suggested: ") + suggestion->label()
                + (signedIn ? QStringLiteral(" · no choice in 2 min → Personal") : QString());
        int more = 0;
        const auto choices = filing.choices(*session, &more);
        // With more at 3 and a suggestion, a second line is added after the suggestion.
        if (more > 0)
            card.detail = (card.detail ? *card.detail + u'\n' : QString()) + MenuState::more(more)
                + QStringLiteral(" projects");
        for (size_t i = 0; i < choices.size(); ++i) {
            const QString id = m.act(QStringLiteral("w.%1.%2").arg(key).arg(i),
                                     weakly([session, choice = choices[i]](AppController& c) {
                                         c.choose(session, choice);
                                     }));
            card.buttons.push_back({id, choices[i].label, choices[i].suggested});
        }
        card.stacked = true;
        s.attention.push_back(card);
    }
    // Sessions already routed to Personal that wait for it to open.
    const auto soon = std::count_if(shown.begin(), shown.end(), [](const auto& session) {
        return session->meta().waitingPersonal.value_or(false) && session->meta().routeDone.value_or(false);
    });
    if (soon > 0)
        s.attention.push_back(
            {QStringLiteral("a.soon"),
             QStringLiteral("Personal opens soon"),
             Tone::silver,
             Wording::shown(QString::number(soon) + QStringLiteral(" kept on this Mac, private")),
             QStringLiteral("They go up to Personal by themselves once it opens."),
             std::nullopt,
             {{m.act(QStringLiteral("a.soon"), weakly([](AppController& c) { c.retryPersonal(true); })),
               QStringLiteral("Try now")}}});
    // Skipped when the failed card already carries the retry.
    if (!unsent.empty() && !retryOnFailed)
        s.attention.push_back({QStringLiteral("a.retry"),
                               Wording::shown(QStringLiteral("Saved on this Mac")),
                               Tone::amber,
                               counted(qsizetype(unsent.size()), QStringLiteral("session")) + QStringLiteral(" not sent yet"),
                               std::nullopt,
                               std::nullopt,
                               {retryButton()}});

    for (const ReviewWatch& r : reviews_.all()) {
        // Only reviews marked ready get a card.
        if (!r.ready)
            continue;
        MenuState::Attn card{QStringLiteral("r.") + r.id, QStringLiteral("Review ready"), Tone::accent,
                             cut(r.title, 60)};
        card.buttons.push_back(
            {m.act(QStringLiteral("r.") + r.id, weakly([id = r.id](AppController& c) { c.openReview(id); })),
             QStringLiteral("Open review"), true});
        for (const ReviewSuggestion& item : r.suggestions)
            card.buttons.push_back(
                {m.act(QStringLiteral("r.") + r.id + u'.' + item.i, weakly([r, item](AppController& c) {
                           c.askCard(item.title, item.why, r.dest, std::pair(r, item.i));
                       })),
                 QStringLiteral("Add “") + cut(item.title, 40) + QStringLiteral("”…")});
        const qsizetype k = qsizetype(r.suggestions.size());
        if (k > 0)
            card.detail = counted(k, QStringLiteral("suggestion")) + QStringLiteral(" — each asks where it goes");
        // The card stacks its buttons only when it has suggestions.
        card.stacked = k > 0;
        s.attention.push_back(card);
    }

    // Shown when something was filed last, unless the saved card already carries the move.
    if (lastFiled && !moveOnSaved) {
        const FiledRef& f = *lastFiled;
        s.attention.push_back(
            {QStringLiteral("a.move"),
             QStringLiteral("Last session"),
             Tone::silver,
             QStringLiteral("“") + cut(f.title, 40) + QStringLiteral("” is in ") + accounts.destName(f.dest),
             std::nullopt,
             std::nullopt,
             {moveButton()}});
    }
}

void AppController::menuUpNext(MenuState& s, MenuModel& m)
{
    // The QPointer makes the toggle do nothing once the model is gone.
    s.upNextToggle = m.act(QStringLiteral("upnext.toggle"), [model = QPointer<MenuModel>(&m)] {
        if (model)
            model->setUpNextOpen(!model->upNextOpen());
    });
    const auto& items = todos_.items();
    s.upNextCount = int(items.size());
    const qsizetype targets = qsizetype(accounts.connected().size());
    // The first note that applies wins: no project, projects needing an update, a load error with
    // no items, then empty or still loading.
    if (targets == 0)
        s.upNextNote = accounts.signedIn() ? QStringLiteral("No project yet")
                                           : QStringLiteral("Sign in to Zelvan first");
    else if (todos_.needsUpdate())
        s.upNextNote = targets >= 2 ? QStringLiteral("These projects need an update")
                                    : QStringLiteral("Workspace needs an update");
    else if (items.empty() && todos_.error())
        s.upNextNote = QStringLiteral("Couldn’t load: ") + cut(*todos_.error(), 50);
    else if (items.empty())
        s.upNextNote = todos_.loaded() ? QStringLiteral("Nothing up next") : QStringLiteral("Loading…");
    // Naming the outdated projects replaces any earlier note, except when all of them need an
    // update.
    if (!todos_.outdated().isEmpty() && !todos_.needsUpdate())
        s.upNextNote = QStringLiteral("Needs an update: ") + todos_.outdated().join(QStringLiteral(", "));

    // Rows cost a widget and three actions each: a long list shows its first ones.
    const size_t shown = std::min(items.size(), maxTodoRows);
    s.upNextMore = int(items.size() - shown);
    for (size_t i = 0; i < shown; ++i) {
        const Todo& t = items[i];
        const QString row = QStringLiteral("todo.") + (t.ws ? upperId(t.ws->id) : QStringLiteral("-")) + u'.' + t.id;
        // The row's own action is registered before its buttons, keeping row, start, done in
        // keyboard order.
        m.act(row, weakly([ws = t.ws](AppController& c) { c.openBoard(ws); }));
        const bool busy = busyStatus(t.status);
        std::optional<QString> start;
        if (!busy)
            start = m.act(row + QStringLiteral(".start"), weakly([t](AppController& c) { c.todoAction(t, true); }));
        const QString done = m.act(row + QStringLiteral(".done"),
                                   weakly([t](AppController& c) { c.todoAction(t, false); }));
        QStringList meta;
        // Topic, effort and status are joined with " · ", skipping empty parts; with none left,
        // the row has no meta line.
        for (const auto& part : {t.topic.value_or(QString()), t.effort.value_or(QString()), t.status})
            if (!part.isEmpty())
                meta << part;
        MenuState::TodoRow todoRow{row,
                                   t.title,
                                   busy,
                                   meta.isEmpty() ? std::nullopt : std::optional(meta.join(QStringLiteral(" · "))),
                                   start,
                                   done};
        const QString group = t.ws ? t.ws->name : QString();
        auto it = std::find_if(s.groups.begin(), s.groups.end(), [&](const auto& g) { return g.name == group; });
        if (it == s.groups.end())
            s.groups.push_back({group, {todoRow}});
        else
            it->items.push_back(todoRow);
    }
}
