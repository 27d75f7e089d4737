/*
 * Tracks where each finished session, named by its folder, stands in filing: the folders being
 * scored and uploaded, the open "where does it go" questions with their scores and numbers, and
 * the single upload line the menu shows. Each step that changes routing, questions or the upload
 * line ends in moved(). moved() compares a snapshot of that state with the one the pending list
 * was last read under, asks PendingSessions for a new disk read only when they differ, and always
 * emits changed. uploadStep, callMoved and personalRetried emit changed directly, without that
 * comparison. The pending list's own changed signal is forwarded, so one signal covers both.
 */
#include "app/FilingState.h"

#include "core/Accounts.h"
#include "session/Session.h"

#include <algorithm>

FilingState::FilingState(Accounts& accounts, Worker& worker)
    : accounts_(accounts)
    , pending_(worker)
{
    // Forwarding means listeners of this object also hear when a disk read of the pending list
    // finishes.
    connect(&pending_, &PendingSessions::changed, this, &FilingState::changed);
}

bool FilingState::asking(const QString& dir, quint64 question) const
{
    // A question for the same folder asked again replaces the entry with a higher number. So after
    // question 3 is re-asked as 4, asking(dir, 3) is false and only asking(dir, 4) is true.
    const auto it = questions_.constFind(dir);
    return it != questions_.constEnd() && it->number == question;
}

std::optional<Suggestion> FilingState::suggestion(const QString& dir) const
{
    // value() yields a default Question for a folder with no open question, whose suggestion is
    // empty, so such folders give nullopt.
    return questions_.value(dir).suggestion;
}

std::vector<FilingState::Choice> FilingState::choices(const Session& session, int* more) const
{
    const QString key = session.dir();
    // Both come from the open question of the folder; with none open, scores is empty and the list
    // holds only Personal and the connected projects.
    const std::vector<RouteResult> scored = scores(key);
    const std::optional<Suggestion> suggested = suggestion(key);
    std::vector<Choice> built;
    // Personal comes first and only when signed in. It counts as suggested when a suggestion
    // exists that names no project.
    if (accounts_.signedIn())
        built.push_back(
            {true, std::nullopt, QStringLiteral("Personal (private)"), suggested.has_value() && !suggested->project});
    // Each scored project is labelled with its name and percent, e.g. "Design · 80%". It is
    // suggested when the suggestion's project has the same workspace id.
    for (const RouteResult& r : scored)
        built.push_back({false, r.ws, r.ws.name + QStringLiteral(" · ") + QString::number(r.percent()) + u'%',
                         suggested && suggested->project && suggested->project->ws.id == r.ws.id});
    // Connected projects that got no score follow with their bare name and are never suggested;
    // the match is by workspace id.
    for (const auto& [ws, api] : accounts_.connected()) {
        const bool known = std::any_of(scored.begin(), scored.end(),
                                       [&](const RouteResult& r) { return r.ws.id == ws.id; });
        if (!known)
            built.push_back({false, ws, ws.name, false});
    }
    // stable_partition moves suggested entries to the front while keeping the rest in their order:
    // Personal, scored projects in score order, then unscored ones.
    std::stable_partition(built.begin(), built.end(), [](const Choice& c) { return c.suggested; });
    // A card of thousands of buttons helps nobody and costs a widget each.
    const int left = built.size() > maxChoices ? int(built.size() - maxChoices) : 0;
    built.resize(built.size() - size_t(left));
    // The count is only reported when the caller passes somewhere to put it.
    if (more)
        *more = left;
    return built;
}

QStringList FilingState::pendingState() const
{
    // QSet has no order, so both lists are sorted; equal sets then give equal snapshots and
    // moved() does not ask for a read over a mere change in hash order.
    QStringList routingNow = routing_.values(), uploadingNow = uploading_.values();
    routingNow.sort();
    uploadingNow.sort();
    // Layout: the upload kind as a number, the question folders (already sorted, being QMap keys),
    // "|", the routing folders, "|", the uploading folders. The separators keep a folder passing
    // from routing to uploading from leaving the list unchanged.
    return QStringList{QString::number(int(upload_.kind))} << questions_.keys() << QStringLiteral("|") << routingNow
                                                           << QStringLiteral("|") << uploadingNow;
}

void FilingState::moved()
{
    // For example, uploadStarted for a new folder adds it to the uploading part, so the list is
    // read again; a second call with the same state asks for no read.
    if (QStringList now = pendingState(); now != readUnder_) {
        readUnder_ = std::move(now);
        pending_.refresh();
    }
    emit changed();
}

bool FilingState::personalRetryDue(const QDateTime& now) const
{
    // Never having tried counts as due; otherwise more than 1800 seconds must have passed, so
    // exactly half an hour is not yet due.
    return !lastPersonalTry_.isValid() || lastPersonalTry_.secsTo(now) > 1800;
}

void FilingState::scoringStarted(const QString& dir)
{
    routing_.insert(dir);
    // The upload line turns busy even when it showed another session's saved or failed state.
    upload_ = {.kind = Upload::Kind::busy, .text = QStringLiteral("Where does it go?…")};
    moved();
}

void FilingState::scored(const QString& dir)
{
    routing_.remove(dir);
    moved();
}

quint64 FilingState::askingWhere(const QString& dir, const std::vector<RouteResult>& scores,
                                 const std::optional<Suggestion>& suggestion, bool timed)
{
    // ++asked_ gives each question a fresh number, the first being 1. Re-asking replaces the whole
    // entry, so clocked starts false again.
    questions_[dir] = {scores, suggestion, ++asked_, timed};
    // The question takes over from the scoring line, so the upload line goes back to idle.
    upload_ = {};
    moved();
    return asked_;
}

std::optional<quint64> FilingState::startClock(const QString& dir)
{
    const auto it = questions_.find(dir);
    // A question that is gone, untimed, or already clocked gives nothing, so showing it again
    // starts no second timer. The returned number lets the timer check later with asking(dir,
    // number) that the question is still the same one.
    if (it == questions_.end() || !it->timed || it->clocked)
        return std::nullopt;
    it->clocked = true;
    return it->number;
}

void FilingState::decided(const QString& dir)
{
    questions_.remove(dir);
    moved();
}

void FilingState::uploadStarted(const QString& dir, const QString& text)
{
    uploading_.insert(dir);
    upload_ = {.kind = Upload::Kind::busy, .text = text};
    moved();
}

void FilingState::uploadStep(const QString& dir, const QString& step)
{
    // A step for a folder no longer uploading is dropped, so a late step cannot overwrite the
    // saved or failed line.
    if (!uploading_.contains(dir))
        return;
    upload_ = {.kind = Upload::Kind::busy, .text = step};
    emit changed();
}

void FilingState::uploaded(const QString& dir, const QString& text, const std::optional<QUrl>& page,
                           const QString& callId)
{
    uploading_.remove(dir);
    // The call id is kept on the line so callMoved can recognise it later.
    upload_ = {.kind = Upload::Kind::saved, .text = text, .url = page, .callId = callId};
    moved();
}

void FilingState::callMoved(const QString& from, const QString& to, const QString& text,
                            const std::optional<QUrl>& page)
{
    // Only a line still showing this saved call follows the move; once the line shows anything
    // else, the move changes nothing.
    if (upload_.kind != Upload::Kind::saved || upload_.callId != from)
        return;
    upload_.callId = to;
    upload_.text = text;
    upload_.url = page;
    emit changed();
}

void FilingState::uploadFailed(const QString& dir, const QString& title, const QString& reason)
{
    uploading_.remove(dir);
    // waiting() sets the failed line with the folder, which the menu matches against unsent
    // sessions to decide where the retry button goes.
    waiting(dir, title, reason);
}

void FilingState::keptForPersonal(const QString& dir)
{
    uploading_.remove(dir);
    // The session is not shown as failed, so the upload line clears to idle.
    upload_ = {};
    moved();
}

void FilingState::waiting(const QString& dir, const QString& title, const QString& reason)
{
    upload_ = {.kind = Upload::Kind::failed, .text = title, .reason = reason, .dir = dir};
    moved();
}

void FilingState::personalRetried(const QDateTime& now)
{
    // personalRetryDue measures its half hour from this time.
    lastPersonalTry_ = now;
    emit changed();
}

void FilingState::sessionsWritten()
{
    // Disk changed outside the filing snapshot, so the read is asked for without comparing.
    pending_.refresh();
    emit changed();
}
