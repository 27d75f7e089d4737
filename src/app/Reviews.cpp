// Reviews of uploaded calls, the cards made from their suggestions (and from
// live tips), and moving the last filed session.
#include "app/AppController.h"
#include "app/Failure.h"
#include "core/Json.h"
#include "core/Log.h"
#include "core/Strings.h"
#include "session/NoteCard.h"

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>

void AppController::watchReview(const QString& id, const API& api, const std::optional<Url>& link,
                                const std::optional<QString>& dest, const QString& title)
{
    reviews_.watch(id, api, link, dest, title);
}

void AppController::pollReviews()
{
    // Nothing is polled when `expire` returns false for the current time; otherwise each watch
    // that `startPolls` hands back gets one network job asking its own api for the call's detail.
    if (!reviews_.expire(Clock::current().now()))
        return;
    for (const ReviewWatch& copy : reviews_.startPolls())
        ports_.worker->ask(
            Lane::network, weak_from_this(), [api = copy.api, id = copy.id] { return api.callDetail(id); },
            [this, copy](const Result<QJsonObject>& detail) { reviewAnswer(copy, detail); });
}

void AppController::reviewAnswer(const ReviewWatch& copy, const Result<QJsonObject>& detail)
{
    // Marked answered before any check, so every outcome, failures included, ends the poll in
    // flight.
    reviews_.answered(copy.id);
    if (!detail) {
        // A missing call stops the watching for good; any other failure is only logged and the
        // watch stays for a later poll.
        if (Failure::isMissing(detail.error())) {
            reviews_.drop(copy.id);
        } else {
            slog(QStringLiteral("review poll ") + Log::oneLine(copy.id) + QStringLiteral(": ")
                 + Log::oneLine(detail.errorText()));
        }
        return;
    }
    const QJsonValue review = detail.value().value(QStringLiteral("review"));
    // No review yet, absent or null, leaves the watch as it is for the next poll.
    if (review.isUndefined() || review.isNull())
        return;
    // Forgotten meanwhile (sign-out, a new upload of the call that is already ready): null.
    const ReviewWatch* ready = reviews_.ready(copy.id, openSuggestions(review));
    if (!ready)
        return;
    // The count comes from the suggestions the watch kept, not from the raw JSON.
    const int n = int(ready->suggestions.size());
    slog(QStringLiteral("review ready: ") + Log::oneLine(copy.id));
    ports_.notify->reviewReady(copy.id, copy.title, n, copy.link ? std::optional(copy.link->toQUrl()) : std::nullopt);
    // The system notification always goes out, but the nudge is only shown when `recorder()` is
    // empty; its Open button captures just the id, so it looks the watch up again when pressed.
    if (!recorder()) {
        const QString message = n > 0
            ? counted(n, QStringLiteral("suggestion")) + QStringLiteral(" to look at. Each one asks where it goes.")
            : QStringLiteral("Notes and the workflow review are in.");
        ports_.nudges->show({
            .kind = QStringLiteral("review"),
            .priority = 1,
            .title = QStringLiteral("Review ready — ") + cut(copy.title, 44),
            .message = message,
            .buttons = {{QStringLiteral("Later"), false, {}},
                        {QStringLiteral("Open"), true, weakly([id = copy.id](AppController& c) { c.openReview(id); })}},
            .stacked = false,
            .timeout = 30,
        });
    }
}

void AppController::openReview(const QString& id)
{
    // An id no longer watched (dropped, or re-watched under a new id after a move) does nothing.
    const ReviewWatch* w = reviews_.find(id);
    if (!w)
        return;
    if (w->link)
        ports_.board->open(w->link->toQUrl());
    // Recorded as opened even when there was no link to show.
    reviews_.opened(id);
}

void AppController::askCard(const QString& title, const std::optional<QString>& why,
                            const std::optional<QString>& suggested, const ReviewRef& review)
{
    // Signed out, nothing is queued: the nudge carries the card's title and only offers sign-in.
    if (!accounts.signedIn()) {
        ports_.nudges->show({
            .kind = QStringLiteral("card"),
            .priority = 2,
            .title = QStringLiteral("Sign in to add cards"),
            .message = title,
            .buttons = {{QStringLiteral("Sign in"), true, weakly([](AppController& c) { c.startSignIn(); })}},
            .stacked = false,
            .timeout = 15,
        });
        return;
    }
    // Without a suggested place the hint is Personal.
    const QString hint = suggested.value_or(FiledRef::personal);
    std::vector<std::pair<QString, QString>> candidates{
        {FiledRef::personal, QStringLiteral("Personal — my day (private)")}};
    // Only projects with a slug become places.
    for (const Workspace& ws : settings.projects())
        if (ws.slug)
            candidates.emplace_back(*ws.slug, ws.name + QStringLiteral(" — New from chat"));
    // The hinted place moves to the front while the rest keep their order: with projects slugged a
    // and b and hint b, the order becomes b, Personal, a. A hint matching no place leaves the
    // order alone.
    std::stable_partition(candidates.begin(), candidates.end(), [&](const auto& c) { return c.first == hint; });
    std::vector<Ports::Nudges::Button> buttons;
    for (const auto& [dest, label] : candidates)
        buttons.push_back({label, dest == hint, weakly([title, why, dest = dest, review](AppController& c) {
                               c.addCard(title, why, dest, review);
                           })});
    ports_.nudges->show({
        .kind = QStringLiteral("card"),
        .priority = 2,
        .title = QStringLiteral("Where does this card go?"),
        .message = QStringLiteral("“") + cut(title, 70) + QStringLiteral("”\nSuggested: ") + accounts.destName(hint),
        .buttons = std::move(buttons),
        .stacked = true,
        .timeout = 60,
    });
}

void AppController::addCard(const QString& title, const std::optional<QString>& why, const QString& to,
                            const ReviewRef& review)
{
    const QString notes = why.value_or(QString());
    // The request; true when Personal took no card and it is kept as a private
    // note instead (no task endpoint there, or nobody is signed in).
    std::function<bool()> request;
    // A card placed where its review suggestion pointed, outside Personal, accepts that suggestion
    // on the server (`review->second` names it in the path) instead of making a new task.
    if (review && review->first.dest == to && to != FiledRef::personal) {
        const ReviewWatch& w = review->first;
        request = [api = w.api,
                   path = QStringLiteral("/api/calls/") + urlComponent(w.id) + QStringLiteral("/review/")
                       + urlComponent(review->second) + QStringLiteral("/accept")] {
            api.json(QStringLiteral("POST"), path);
            return false;
        };
    } else if (to != FiledRef::personal) {
        const std::optional<API> api = accounts.apiForDest(to);
        if (!api)
            return;
        // Project cards land in the inbox and say where they came from.
        request = [api = *api, title, notes] {
            api.json(QStringLiteral("POST"), QStringLiteral("/api/tasks"),
                     QJsonObject{{QStringLiteral("title"), title},
                                 {QStringLiteral("notes"), notes},
                                 {QStringLiteral("inbox"), true},
                                 {QStringLiteral("source"), QStringLiteral("mac")}});
            return false;
        };
    } else if (const std::optional<API> api = accounts.personalAPI()) {
        request = [api = *api, title, notes] {
            try {
                api.json(QStringLiteral("POST"), QStringLiteral("/api/tasks"),
                         QJsonObject{{QStringLiteral("title"), title}, {QStringLiteral("notes"), notes}});
            } catch (const APIError& e) {
                // Only a missing endpoint becomes a private note; any other error is rethrown so
                // the worker's result carries it.
                if (!e.isMissing())
                    throw;
                slog(QStringLiteral("personal/tasks 404 -> private note"));
                return true;
            }
            return false;
        };
    } else {
        // Nobody able to take a Personal task: straight to a private note, without a network call.
        request = [] { return true; };
    }
    ports_.worker->ask(Lane::network, weak_from_this(), std::move(request),
                       [this, title, why, to, review](const Result<bool>& sent) {
                           // A failed private note is turned into an error, so both kinds of
                           // failure share the nudge below.
                           std::exception_ptr error = sent.error();
                           const bool privateNote = sent && sent.value();
                           if (privateNote && !keepPrivateNote(title, why))
                               error = std::make_exception_ptr(
                                   APIError(0, QStringLiteral("The note could not be saved.")));
                           // On failure the suggestion is not marked taken, so it can be offered
                           // again.
                           if (error) {
                               ports_.nudges->show({
                                   .kind = QStringLiteral("cardDone"),
                                   .priority = 1,
                                   .title = QStringLiteral("Couldn’t add the card"),
                                   .message = Failure::text(error),
                                   .stacked = false,
                                   .timeout = 6,
                               });
                               menuChanged();
                               return;
                           }
                           // Reached for any place, so a review suggestion is marked taken even
                           // when the card went somewhere else than it suggested.
                           cardAdded(title, to, review, privateNote);
                       });
}

void AppController::cardAdded(const QString& title, const QString& to, const ReviewRef& review, bool privateNote)
{
    // The watch id and suggestion key mark which suggestion the card came from.
    if (review)
        reviews_.suggestionTaken(review->first.id, review->second);
    slog(QStringLiteral("card “") + Log::oneLine(title) + QStringLiteral("” -> ") + to);
    QString done;
    if (privateNote)
        // Personal took no card: say what became of it.
        done = QStringLiteral("Kept as a private note (Personal)");
    else if (to == FiledRef::personal)
        done = QStringLiteral("Added to your day (Personal)");
    else
        done = QStringLiteral("Added to ") + accounts.destName(to) + QStringLiteral(" · New from chat");
    ports_.nudges->show({
        .kind = QStringLiteral("cardDone"),
        .priority = 1,
        .title = done,
        .message = privateNote ? title + QStringLiteral("\nPersonal has no cards yet, so it goes there as a note.")
                               : title,
        .stacked = false,
        .timeout = 4,
    });
    menuChanged();
}

// A card Personal cannot take becomes a one-pin note session filed to Personal.
bool AppController::keepPrivateNote(const QString& title, const std::optional<QString>& why)
{
    // No picture for the card means no note, and the caller reports that the note could not be
    // saved.
    const std::optional<QByteArray> jpeg = NoteCard::jpeg(title);
    if (!jpeg)
        return false;
    std::shared_ptr<Session> session;
    const QDateTime now = Clock::current().now();
    try {
        session = Session::create(QStringLiteral("Note · ") + cut(title, 60), QStringLiteral("Zelvan"), std::nullopt,
                                  now, std::nullopt, Session::Sync::later);
    } catch (const std::exception& e) {
        // A session that cannot be created is logged and reported as a failure instead of throwing
        // to the caller.
        slog(QStringLiteral("private note: ") + Log::oneLine(QString::fromUtf8(e.what())));
        return false;
    }
    // With a reason, the pin's text is the title and the reason joined by a dash.
    session->addPin(0, why ? title + QStringLiteral(" — ") + *why : title, *jpeg, Session::PinKind::textOnly);
    SessionMeta& m = session->meta();
    // The note lasts one second from its start.
    m.ended = m.started.addSecs(1);
    m.kind = QStringLiteral("session");
    m.personal = true;
    m.routeDone = true;
    m.routed = Routed{0, {QStringLiteral("a card for my day")}, false};
    // The meta is saved with these fields before the upload starts.
    saveMeta(*session);
    // The Personal upload takes it from here, or keeps it for the next retry.
    uploadPersonal(session, true);
    return true;
}

void AppController::askMove()
{
    // Nothing filed yet, nothing to offer.
    const std::optional<FiledRef> last = settings.lastFiled();
    if (!last)
        return;
    std::vector<Ports::Nudges::Button> buttons;
    const auto moveTo = [&](const QString& title, const QString& to) {
        // Each button captures the filed session as it is now, so a later filing does not change
        // what it moves.
        buttons.push_back({title, false, weakly([filed = *last, to](AppController& c) { c.move(filed, to); })});
    };
    // Personal is offered unless the session is already there, and each slugged project except its
    // current place.
    if (last->dest != FiledRef::personal)
        moveTo(QStringLiteral("Personal (private)"), FiledRef::personal);
    for (const Workspace& ws : settings.projects())
        if (ws.slug && *ws.slug != last->dest)
            moveTo(ws.name, *ws.slug);
    // With nowhere else to go, no nudge is shown.
    if (buttons.empty())
        return;
    ports_.nudges->show({
        .kind = QStringLiteral("move"),
        .priority = 3,
        .title = QStringLiteral("Move “") + cut(last->title, 40) + QStringLiteral("”?"),
        .message = QStringLiteral("Now in ") + accounts.destName(last->dest)
            + QStringLiteral(". Moving to a project runs its notes step there; moving out removes the cards nobody "
                             "touched."),
        .buttons = std::move(buttons),
        .stacked = true,
        .timeout = 60,
    });
}

void AppController::move(const FiledRef& filed, const QString& to)
{
    // The request goes to the place the session is in now, not the one it moves to; without an api
    // there nothing happens.
    const std::optional<API> api = accounts.apiForDest(filed.dest);
    if (!api)
        return;
    ports_.worker->ask(
        Lane::network, weak_from_this(),
        [api = *api, filed, to] {
            return api.json(QStringLiteral("POST"),
                            QStringLiteral("/api/calls/") + urlComponent(filed.id) + QStringLiteral("/move"),
                            QJsonObject{{QStringLiteral("to"), to}});
        },
        [this, filed, to](const Result<QJsonObject>& answer) {
            if (!answer) {
                // A missing endpoint gets its own message; other failures show the error text.
                const bool missing = Failure::isMissing(answer.error());
                ports_.nudges->show({
                    .kind = QStringLiteral("move"),
                    .priority = 2,
                    .title = missing ? QStringLiteral("Couldn’t move it yet") : QStringLiteral("Couldn’t move it"),
                    .message = missing ? QStringLiteral("The server doesn’t offer moving sessions yet (404). Try "
                                                        "again later, or move it on the site.")
                                       : answer.errorText(),
                    .stacked = false,
                    .timeout = 8,
                });
                menuChanged();
                return;
            }
            // The moved session's id is read from `id`, then from `call.id`, and otherwise stays
            // the old one.
            const QString id =
                Json::str(answer.value().value(QStringLiteral("id")))
                    .value_or(
                        Json::str(answer.value().value(QStringLiteral("call")).toObject().value(QStringLiteral("id")))
                            .value_or(filed.id));
            // The last filed session now points at its new id and place, so the next move starts
            // from there.
            settings.setLastFiled(FiledRef{id, filed.title, to, Clock::current().now()});
            slog(QStringLiteral("moved ") + Log::oneLine(filed.id) + u' ' + filed.dest + QStringLiteral(" -> ") + to
                 + QStringLiteral(" (") + Log::oneLine(id) + u')');
            const std::optional<Url> page = accounts.link(to, id);
            const std::optional<QUrl> opens = page ? std::optional(page->toQUrl()) : std::nullopt;
            // The menu's card and the review awaited follow the session to where it now is.
            filing_.callMoved(filed.id, id,
                              to == FiledRef::personal ? filed.title + QStringLiteral(" · Personal") : filed.title,
                              opens);
            if (const ReviewWatch* watch = reviews_.find(filed.id)) {
                // The title is copied before `drop`, which may free the watch; the watch is then
                // kept under the new id with the new place's api, or ends if that place has none.
                const QString title = watch->title;
                reviews_.drop(filed.id);
                if (const std::optional<API> there = accounts.apiForDest(to))
                    watchReview(id, *there, page, to, title);
            }
            std::vector<Ports::Nudges::Button> buttons;
            // Open is only offered when there is a page for the session in its new place.
            if (opens)
                buttons.push_back({QStringLiteral("Open"), true,
                                   weakly([url = *opens](AppController& c) { c.ports_.board->open(url); })});
            ports_.nudges->show({
                .kind = QStringLiteral("move"),
                .priority = 2,
                .title = QStringLiteral("Moved to ") + accounts.destName(to),
                .message = QStringLiteral("“") + cut(filed.title, 50) + QStringLiteral("”"),
                .buttons = std::move(buttons),
                .stacked = false,
                .timeout = 8,
            });
            menuChanged();
        });
}
