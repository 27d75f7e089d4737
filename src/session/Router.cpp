/*
 * Turns the servers' route scores into a filing proposal: text builds what is scored from the
 * session's window lines, pin notes and screen texts, asking keeps the first maxScored targets,
 * and score queries one project, turning a failure into nothing. Then gathered, decide and suggest
 * sort the results and apply the thresholds. Sorting is stable on a key that puts a NaN last, so
 * equal scores keep the targets' order. No state is shared; each function works only on its
 * arguments.
 */
#include "session/Router.h"

#include "core/Log.h"
#include "core/Privacy.h"
#include "core/Strings.h"

#include <QSet>
#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// The reasons suggest shows when it names no project.
const QString personalSession = QStringLiteral("a work session \u2014 only you see it");
const QString noTeamSignals = QStringLiteral("no team signals on this call");
const QString notClear = QStringLiteral("not clearly one project");

// A score that is not a number sorts below every real one instead of breaking the order.
double sortKey(double score)
{
    return std::isnan(score) ? -INFINITY : score;
}

void sortByScore(std::vector<RouteResult>& results)
{
    // Stable with a strict greater-than, so targets A and B that both score 0.5 stay in the order
    // A, B.
    std::stable_sort(results.begin(), results.end(),
                     [](const RouteResult& a, const RouteResult& b) { return sortKey(a.score) > sortKey(b.score); });
}

// Limited to 1, then to 0; not a number counts as no fit at all.
double clampScore(double s)
{
    if (std::isnan(s))
        return 0;
    // So 1.3 becomes 1 and -0.2 becomes 0.
    return std::max(std::min(s, 1.0), 0.0);
}

bool isTeamReason(const QString& reason)
{
    return reason.startsWith(QStringLiteral("with ")) || reason.endsWith(QStringLiteral(" in the title"));
}

// The best result's lead over the second (0 when it stands alone) decides.
bool clearWinner(const std::vector<RouteResult>& sorted)
{
    // Needs a non-empty list, and callers check for empty first. A best of 0.7 over 0.45 leads by
    // 0.25 and is clear; 0.7 over 0.55 leads by only 0.15 and is not.
    const double best = sorted[0].score;
    const double second = sorted.size() > 1 ? sorted[1].score : 0.0;
    return best >= Router::minScore && best - second >= Router::minLead;
}

} // namespace

namespace Router {

QString text(const SessionMeta& meta)
{
    QStringList lines;
    if (meta.apps) {
        QSet<QString> seen;
        for (const AppSpan& span : *meta.apps) {
            if (span.app == Privacy::privateLabel)
                continue;
            const QString line = span.title ? span.app + QStringLiteral(": ") + *span.title : span.app;
            // Lines are compared whole, so one app under two titles gives two lines, each kept at
            // the place it first appeared.
            if (seen.contains(line))
                continue;
            seen.insert(line);
            lines << line;
        }
    }
    for (const PinMeta& pin : meta.pins)
        if (!pin.note.isEmpty())
            lines << QStringLiteral("Pin: ") + pin.note;
    if (meta.ocr)
        for (const OcrEntry& entry : *meta.ocr)
            lines << entry.text;
    const QString joined = lines.join(u'\n');
    // Graphemes are never fewer than UTF-16 units, so a short text needs no count.
    if (joined.size() <= maxText)
        return joined;
    return leftGraphemes(joined, maxText);
}

Ask asking(const std::vector<std::pair<Workspace, API>>& targets, const QString& title, const QString& app,
           const QStringList& participants, const QString& text)
{
    // With 55 targets, only the first 40 are kept.
    const size_t scored = std::min(targets.size(), size_t(maxScored));
    return Ask{{targets.begin(), targets.begin() + qsizetype(scored)}, title, app, participants, text};
}

std::optional<RouteResult> score(const Ask& ask, std::size_t i)
{
    const auto& [ws, api] = ask.targets[i];
    try {
        const API::Score s = api.routeScore(ask.title, ask.app, ask.participants, ask.text);
        return RouteResult{ws, clampScore(s.score), s.reasons};
    } catch (const APIError& e) {
        slog(QStringLiteral("route/score @ ") + Log::oneLine(ws.name) + QStringLiteral(": ")
             + Log::oneLine(e.description()));
    } catch (const std::exception& e) {
        slog(QStringLiteral("route/score @ ") + Log::oneLine(ws.name) + QStringLiteral(": ")
             + Log::oneLine(QString::fromUtf8(e.what())));
    }
    return std::nullopt;
}

std::vector<RouteResult> gathered(const std::vector<Result<std::optional<RouteResult>>>& answers)
{
    std::vector<RouteResult> results;
    // A failed worker task and a failed request are both dropped here.
    for (const auto& answer : answers)
        if (answer && answer.value())
            results.push_back(*answer.value());
    sortByScore(results);
    return results;
}

std::optional<Verdict> decide(std::vector<RouteResult> results)
{
    // Sorted again, since callers may pass results in any order.
    sortByScore(results);
    if (results.empty())
        return std::nullopt;
    const bool clear = clearWinner(results);
    return Verdict{std::move(results[0]), clear};
}

Suggestion suggest(std::vector<RouteResult> results, bool isCall, bool autoFile)
{
    // A session that is not a call never gets a project.
    if (!isCall)
        return Suggestion{std::nullopt, personalSession, false};
    sortByScore(results);
    if (results.empty())
        return Suggestion{std::nullopt, noTeamSignals, false};
    const RouteResult& best = results[0];
    const auto team = teamReason(best);
    // Even a clear winner is refused when it has no team reason.
    if (!team)
        return Suggestion{std::nullopt, noTeamSignals, false};
    if (clearWinner(results)) {
        // A best of 0.95 whose only team reason is "… in the title" is suggested but not filed
        // without asking.
        const bool autoFiled = autoFile && best.score >= autoScore && hasParticipants(best);
        return Suggestion{best, *team, autoFiled};
    }
    return Suggestion{std::nullopt, notClear, false};
}

std::optional<QString> teamReason(const RouteResult& r)
{
    // The server's order of reasons decides which one is shown.
    for (const QString& reason : r.reasons)
        if (isTeamReason(reason))
            return reason;
    return std::nullopt;
}

bool hasParticipants(const RouteResult& r)
{
    return std::any_of(r.reasons.begin(), r.reasons.end(),
                       [](const QString& reason) { return reason.startsWith(QStringLiteral("with ")); });
}

} // namespace Router
