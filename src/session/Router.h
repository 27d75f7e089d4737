#pragma once

#include "core/API.h"
#include "core/Worker.h"
#include "core/Workspace.h"
#include "session/RouteResult.h"
#include "session/SessionMeta.h"
#include "session/Suggestion.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Proposes where a finished session belongs. Every project's server scores the
// session; fixed thresholds and the servers' reason wording turn the scores
// into a suggestion. Stateless; everything but score and scoreAll is plain computation.
namespace Router {

inline constexpr qsizetype maxText = 20000;
// scoreAll asks at most this many projects, the first ones of the list; the
// rest take no score, as a project whose scoring failed.
inline constexpr int maxScored = 40;
// How many of those requests are under way at once.
inline constexpr int concurrency = 4;
// A clear winner scores at least this and leads the next project by `minLead`.
inline constexpr double minScore = 0.6;
inline constexpr double minLead = 0.2;
// Filing without asking also needs this score and a participants reason.
inline constexpr double autoScore = 0.9;

struct Verdict {
    RouteResult best;
    bool autoFile = false;
};

// The text a server scores: window lines (private windows left out, each line
// once), the notes of pins, then the screen texts; at most maxText characters.
QString text(const SessionMeta& meta);

// What a scoring asks each project: the first maxScored targets and the session.
struct Ask {
    std::vector<std::pair<Workspace, API>> targets;
    QString title, app;
    QStringList participants;
    QString text;
};
Ask asking(const std::vector<std::pair<Workspace, API>>& targets, const QString& title, const QString& app,
           const QStringList& participants, const QString& text);
// The score of target `i`; nothing when its request failed (logged). Blocking:
// for a worker thread; never throws.
std::optional<RouteResult> score(const Ask& ask, std::size_t i);
// The scores that came, sorted by score, highest first; equal scores keep the
// order of the targets, however the answers came in.
std::vector<RouteResult> gathered(const std::vector<Result<std::optional<RouteResult>>>& answers);

// Asks the projects on the worker's network lane, `concurrency` at a time;
// `done` gets the gathered scores on the main thread, only while `owner` lives.
// Never fails: a project whose request fails is left out.
template <class Owner>
void scoreAll(Worker& worker, const Owner& owner, const std::vector<std::pair<Workspace, API>>& targets,
              const QString& title, const QString& app, const QStringList& participants, const QString& text,
              std::function<void(std::vector<RouteResult>)> done)
{
    auto ask = std::make_shared<const Ask>(asking(targets, title, app, participants, text));
    worker.each(
        Worker::Lane::network, owner, ask->targets.size(), concurrency, [ask](std::size_t i) { return score(*ask, i); },
        [done = std::move(done)](const std::vector<Result<std::optional<RouteResult>>>& answers) {
            done(gathered(answers));
        });
}

// The best project and whether it wins clearly enough to file without asking.
std::optional<Verdict> decide(std::vector<RouteResult> results);

Suggestion suggest(std::vector<RouteResult> results, bool isCall, bool autoFile);

// The first reason that ties the session to the team ("with …", "… in the title").
std::optional<QString> teamReason(const RouteResult& r);
// Whether a reason names call participants ("with …").
bool hasParticipants(const RouteResult& r);

} // namespace Router
