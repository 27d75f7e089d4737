// Where a finished session goes: scored against the connected projects, filed by
// itself only for a clear team call the user opted in for, otherwise asked
// "Where does this go?", and sent to Personal when nobody answers in time.
#include "app/AppController.h"

#include "core/Log.h"
#include "core/Strings.h"
#include "menu/MenuState.h"
#include "platform/Wording.h"
#include "session/Router.h"

#include <QFileInfo>
#include <QtGlobal>
#include <cmath>

namespace {

// The title as the nudges quote it.
QString quoted(const QString& title)
{
    // Adds curly quotes around the title after passing it through cut with 50, so a long title
    // does not take over the card.
    return QStringLiteral("“") + cut(title, 50) + QStringLiteral("”");
}

} // namespace

// Reads the environment on every call, so the card's timeout and the timer in questionShown use
// the same value. For example "90" gives 90, while an unset variable, "abc", "-5" or a non-finite
// value gives the 120-second default. Zero is accepted.
double AppController::askSeconds()
{
    const QByteArray raw = qgetenv("ZELVAN_ASK_SECONDS");
    bool ok = false;
    const double value = QString::fromUtf8(raw).trimmed().toDouble(&ok);
    // Endless or negative waits make no sense: the default then.
    if (!ok || !std::isfinite(value) || value < 0)
        return 120;
    return value;
}

// Chooses one of five outcomes in order: already routed goes straight to upload; signed in with
// connected projects gets scored; signed in with no projects goes to Personal; connected without
// an account is asked with no time-out; and with neither, the session uploads unfiled.
void AppController::finish(const std::shared_ptr<Session>& session)
{
    if (session->meta().routeDone.value_or(false)) {
        uploadSession(session);
        return;
    }
    const auto connected = accounts.connected();
    const bool signedIn = accounts.signedIn();
    const QString key = session->dir();
    if (signedIn && !connected.empty()) {
        // Marks the session as being scored before the work runs on the worker; the callback marks
        // it scored again under the same key, the session's folder.
        filing_.scoringStarted(key);
        const SessionMeta& meta = session->meta();
        Router::scoreAll(
            *ports_.worker, weak_from_this(), connected, meta.title, meta.app, meta.participants, Router::text(meta),
            weakly([session, key](AppController& c, const std::vector<RouteResult>& results) {
                c.filing_.scored(key);
                const SessionMeta& meta = session->meta();
                // The team-call opt-in setting is read when the scores arrive, not when scoring
                // began.
                const Suggestion suggestion = Router::suggest(results, meta.isCall(), c.settings.autoFileTeamCalls());
                QStringList scores;
                for (const RouteResult& r : results)
                    scores << r.ws.name + u' ' + QString::number(r.percent()) + u'%';
                slog(QStringLiteral("where ") + Log::oneLine(meta.title) + QStringLiteral(" (")
                     + (meta.isCall() ? QStringLiteral("call") : QStringLiteral("session")) + QStringLiteral("): ")
                     + (scores.isEmpty() ? QStringLiteral("no scores") : scores.join(QStringLiteral(", ")))
                     + QStringLiteral(" -> suggest ") + Log::oneLine(suggestion.label())
                     + (suggestion.autoFile ? QStringLiteral(" (auto-file, opt-in)") : QString()));
                // Files the session alone only when the suggestion both allows auto-filing and
                // names a project. The result is saved with autoFiled true and announced by an
                // 8-second "filed" card instead of a question.
                if (suggestion.autoFile && suggestion.project) {
                    const RouteResult best = *suggestion.project;
                    c.applyProject(session, best.ws, best, true);
                    c.ports_.nudges->show({
                        .kind = QStringLiteral("filed"),
                        .priority = 1,
                        .title = QStringLiteral("Filed in ") + best.ws.name,
                        .message = quoted(meta.title) + QStringLiteral(" · ") + suggestion.reason
                            + QStringLiteral(". Move it from the menu if that’s wrong."),
                        .timeout = 8,
                    });
                    return;
                }
                // Keeps the scores and suggestion in filing_ so the question card and a later hand
                // choice can use them.
                c.filing_.askingWhere(key, results, suggestion, true);
                c.askWhere(session);
            }));
        return;
    }
    if (signedIn) {
        applyPersonal(session, QStringLiteral("no project yet"));
        return;
    }
    if (!connected.empty()) {
        // Legacy servers without an account: no scores, no Personal, no time-out.
        filing_.askingWhere(key, {}, std::nullopt);
        askWhere(session);
        return;
    }
    uploadSession(session);
}

void AppController::askWhere(const std::shared_ptr<Session>& session)
{
    // choices fills in `more` with the number of projects left out of the buttons. With no
    // choices, no card is shown and the session stays unfiled.
    int more = 0;
    const std::vector<FilingState::Choice> choices = filing_.choices(*session, &more);
    if (choices.empty())
        return;
    const QString key = session->dir();
    QString message = quoted(session->meta().title);
    if (const std::optional<Suggestion> suggestion = filing_.suggestion(key))
        message += QStringLiteral("\nSuggested: ") + suggestion->label();
    if (accounts.signedIn())
        message += QStringLiteral("\nNo choice in 2 min → Personal.");
    if (more > 0)
        message += u'\n' + MenuState::more(more) + QStringLiteral(" projects");
    std::vector<Ports::Nudges::Button> buttons;
    // Each button keeps its own session and choice. choose then reads the folder again, so a
    // button pressed after a time-out or another answer does nothing.
    for (const FilingState::Choice& choice : choices)
        buttons.push_back({choice.label, choice.suggested,
                           weakly([session, choice](AppController& c) { c.choose(session, choice); })});
    // The card's own timeout only refreshes the menu. Filing to Personal on time-out is done by
    // the timer that questionShown starts, and that timer runs only for signed-in accounts in
    // practice, because legacy asks store no clock.
    ports_.nudges->show({
        .kind = QStringLiteral("route"),
        .priority = 3,
        .title = QStringLiteral("Where does this go?"),
        .message = message,
        .buttons = std::move(buttons),
        .stacked = true,
        .timeout = askSeconds(),
        .onTimeout = weakly([](AppController& c) { c.menuChanged(); }),
        .onShown = weakly([key](AppController& c) { c.questionShown(key); }),
    });
}

// The time runs from when the user can first see the question: a card that
// waited behind an alert has not been asked yet.
void AppController::questionShown(const QString& key)
{
    // No question id means there is nothing to time for this key. The id lets a later check tell
    // this asking apart from a newer one for the same session.
    const std::optional<quint64> question = filing_.startClock(key);
    if (!question)
        return;
    ports_.scheduler->after(askSeconds(), weakly([key, question = *question](AppController& c) {
        // Answered meanwhile, or asked again since.
        if (!c.filing_.asking(key, question))
            return;
        // The session is checked twice, because the disk read is asynchronous: a button can answer
        // between the timer firing and the read finishing.
        c.decideFresh(key, [key, question](AppController& c, const std::shared_ptr<Session>& fresh) {
            if (!c.filing_.asking(key, question))
                return;
            const QString title = fresh->meta().title;
            slog(QStringLiteral("where ") + Log::oneLine(title) + QStringLiteral(": no choice in ")
                 + QString::number(qint64(askSeconds())) + QStringLiteral(" s -> Personal"));
            // The notification is named after the session folder's last path component.
            c.ports_.notify->filedPersonal(title, QFileInfo(key).fileName());
            c.applyPersonal(fresh, QStringLiteral("no choice in 2 min"));
        });
    }));
}

// A personal choice wins first. A choice with neither personal nor a workspace files nothing.
void AppController::choose(const std::shared_ptr<Session>& session, const FilingState::Choice& choice)
{
    // The folder on disk is the truth: the time-out or another answer may have won.
    decideFresh(session->dir(), [choice](AppController& c, const std::shared_ptr<Session>& fresh) {
        if (choice.personal) {
            c.applyPersonal(fresh, QStringLiteral("chosen"));
            return;
        }
        if (!choice.ws)
            return;
        std::optional<RouteResult> result;
        // Reuses the stored score for the chosen project when one exists. Otherwise the project is
        // recorded with score 0 and the reason "chosen by hand".
        for (const RouteResult& r : c.filing_.scores(fresh->dir()))
            if (r.ws.id == choice.ws->id) {
                result = r;
                break;
            }
        if (!result)
            result = RouteResult{*choice.ws, 0, {QStringLiteral("chosen by hand")}};
        c.applyProject(fresh, *choice.ws, result, false);
    });
}

// A failed load is reported through uncaught and then passed on as nullptr, so every `then` must
// expect null.
void AppController::readSession(const QString& dir,
                                std::function<void(AppController&, std::shared_ptr<Session>)> then)
{
    ports_.worker->ask(Lane::local, weak_from_this(), [dir] { return Session::load(dir); },
                       weakly([then](AppController& c, const Result<std::shared_ptr<Session>>& session) {
                           if (!session)
                               uncaught(session.error());
                           then(c, session ? session.value() : nullptr);
                       }));
}

// Only one disk read per folder runs at a time. A second call while a read is in flight is
// dropped, not queued; for example, a button pressed during the time-out's read is ignored. `then`
// runs only for a session that loaded and is not yet routed.
void AppController::decideFresh(const QString& dir,
                                 std::function<void(AppController&, std::shared_ptr<Session>)> then)
{
    if (deciding_.contains(dir))
        return;
    deciding_.insert(dir);
    readSession(dir, [dir, then](AppController& c, const std::shared_ptr<Session>& fresh) {
        c.deciding_.remove(dir);
        if (fresh && !fresh->meta().routeDone.value_or(false))
            then(c, fresh);
    });
}

// The session is saved before decided runs, so a decideFresh that reads the folder afterwards sees
// routeDone and stops.
void AppController::applyPersonal(const std::shared_ptr<Session>& session, const QString& why)
{
    SessionMeta& meta = session->meta();
    meta.workspaceID.reset();
    meta.projectSlug.reset();
    meta.personal = true;
    meta.routed = Routed{0, {why}, false};
    meta.routeDone = true;
    saveMeta(*session);
    decided(session);
}

// Clears Personal so a session moved into a project is not both. Without a result, any earlier
// routing record is dropped.
void AppController::applyProject(const std::shared_ptr<Session>& session, const Workspace& ws,
                                 const std::optional<RouteResult>& result, bool autoFiled)
{
    SessionMeta& meta = session->meta();
    meta.workspaceID = ws.id;
    meta.projectSlug = ws.slug;
    meta.personal.reset();
    if (result)
        meta.routed = Routed{result->score, result->reasons, autoFiled};
    else
        meta.routed.reset();
    meta.routeDone = true;
    saveMeta(*session);
    decided(session);
}

// Clears the filing state and the one "route" card, then uploads the session.
void AppController::decided(const std::shared_ptr<Session>& session)
{
    const QString key = session->dir();
    filing_.decided(key);
    ports_.nudges->dismiss(QStringLiteral("route"));
    uploadSession(session);
    // Bring back the question of another session whose nudge this one replaced.
    // The menu's list serves: a change of the questions asked reads it again.
    for (const auto& other : filing_.pending())
        if (filing_.asking(other->dir()) && !other->meta().routeDone.value_or(false)) {
            askWhere(other);
            break;
        }
}
