// The workspace server checks: the sample session goes up to a legacy workspace
// server, is read back and deleted; then every endpoint a day of work uses is
// tried once. Each block catches its own errors, so one broken endpoint never
// hides the others.

#include "core/API.h"
#include "core/Clock.h"
#include "core/Fmt.h"
#include "core/Strings.h"
#include "core/Workspace.h"
#include "platform/Error.h"
#include "selftest/Live.h"
#include "selftest/Report.h"
#include "selftest/SelfTest.h"
#include "session/Router.h"
#include "session/Session.h"
#include "session/Uploader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <limits>

namespace SelfTest {

// Strict mode is on only when ZELVAN_SELFTEST_STRICT is exactly "1". Any other value, "true"
// included, leaves it off.
bool strict()
{
    return qEnvironmentVariable("ZELVAN_SELFTEST_STRICT") == QStringLiteral("1");
}

// This reports something the server lacks, such as an endpoint answering 404. In strict mode it is
// a failed check, with a stock detail when none is given. Otherwise it is only an info line, so an
// older server leaves the run green.
void missing(const QString& text, const QString& detail)
{
    if (strict())
        check(false, text, detail.isEmpty() ? QStringLiteral("strict mode: counted as a failure") : detail);
    else
        report().info(detail.isEmpty() ? text : text + QStringLiteral("  — ") + detail);
}

// The uploader takes this as its progress callback, so each of its steps shows as a note line.
void progress(const QString& text)
{
    report().note(QStringLiteral("… ") + text);
}

// Turns any JSON value into report text. Integral numbers print without a fraction: 5.0 gives "5",
// while 2.5 goes through shortest and gives "2.5".
QString valueText(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Undefined:
        return QStringLiteral("-");
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // The 1e15 bound keeps the qint64 cast far inside its range and where doubles still hold
        // every integer exactly. Larger or non-finite values fall back to shortest.
        if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 1e15)
            return QString::number(qint64(d));
        return shortest(d);
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    return QStringLiteral("-");
}

// An answer counts as refused if it has an "error" key, or an "ok" that is exactly false. A
// missing "ok" is not a refusal.
bool refused(const QJsonObject& answer)
{
    return answer.contains(QStringLiteral("error")) || answer.value(QStringLiteral("ok")) == QJsonValue(false);
}

// Truncates toward zero, so 29.9 gives "29". An absent, NaN or infinite value, or one near the
// qint64 limit of about 9.22e18, prints "-" instead of overflowing the cast.
QString wholeSeconds(const std::optional<double>& s)
{
    if (!s || !std::isfinite(*s) || std::abs(*s) >= 9.2e18)
        return QStringLiteral("-");
    return QString::number(qint64(std::trunc(*s)));
}

// One work entry covering the minute before now, with a null title. It is the smallest body the
// workday upload gets here.
QJsonArray workMinute(const QDateTime& now)
{
    return QJsonArray{QJsonObject{{QStringLiteral("start"), Fmt::iso(now.addSecs(-60))},
                                  {QStringLiteral("end"), Fmt::iso(now)},
                                  {QStringLiteral("app"), QStringLiteral("Zelvan selftest")},
                                  {QStringLiteral("title"), QJsonValue::Null}}};
}

// Reads the wrap status twice: through wrapStatus, then by a raw GET of the same endpoint. If only
// the second read says "running", the first read started a wrap, and that is reported as a fault.
// A missing or empty status string is a fault too.
WrapRead readWrap(const API& api, const QString& day)
{
    WrapRead r;
    r.wrap = api.wrapStatus(day);
    const QJsonValue again = api.json(QStringLiteral("GET"), QStringLiteral("/api/workday/wrap?day=") + urlComponent(day))
                                 .value(QStringLiteral("status"));
    const QString running = QStringLiteral("running");
    if (!again.isString() || again.toString().isEmpty())
        r.fault = QStringLiteral("the answer has no status: ") + valueText(again);
    else if (r.wrap.status != running && again.toString() == running)
        r.fault = QStringLiteral("reading the status started a wrap (") + r.wrap.status + QStringLiteral(", then running)");
    return r;
}

// Checks the raw answer before the application's own parsing can smooth over a malformed one, and
// returns the first problem found. An id must be a non-empty string or any number: {"id": ""}
// fails and {"id": 7} passes.
std::optional<QString> todosFault(const QJsonObject& answer)
{
    const QJsonValue items = answer.value(QStringLiteral("items"));
    if (!items.isArray())
        return QStringLiteral("no \"items\" list in the answer");
    for (const QJsonValue& item : items.toArray()) {
        if (!item.isObject())
            return QStringLiteral("an item that is not an object: ") + valueText(item);
        const QJsonValue id = item.toObject().value(QStringLiteral("id"));
        if ((!id.isString() || id.toString().isEmpty()) && !id.isDouble())
            return QStringLiteral("a to-do without an id: ") + valueText(item);
    }
    return std::nullopt;
}

// Returns true only when the request fails with 404. A success sets why to the caller's found
// text, and any other APIError sets why to its description. Other exceptions go up to the caller.
bool gone(const API& api, const QString& method, const QString& path, const QString& found, QString& why)
{
    try {
        api.json(method, path);
        why = found;
        return false;
    } catch (const APIError& e) {
        if (e.status() == 404)
            return true;
        why = e.description();
        return false;
    }
}

namespace {

// An integer-valued JSON number equal to `n` (a text "5" is not).
bool isInt(const QJsonValue& v, qint64 n)
{
    return v.isDouble() && v.toDouble() == double(n);
}

// Needs the sample session from the session checks, which run earlier in the same run. The block
// uploads it, confirms meta.json recorded the upload, and compares the server's record with the
// sample. It then deletes the call and expects a GET to answer 404.
void uploadBlock(RunContext& run, const API& api, const QString& server)
{
    const QString failName = QStringLiteral("upload to ") + server;
    if (!run.session) {
        check(false, failName, QStringLiteral("no sample session: the session checks did not make one"));
        return;
    }
    Session& s = *run.session;
    try {
        const QString name = api.me();
        check(!name.trimmed().isEmpty(), QStringLiteral("GET /api/me"), name);

        const QString id = Uploader::upload(s, api, name, false, true, progress);
        check(id.startsWith(QStringLiteral("rec:")), QStringLiteral("POST /api/calls (+ /audio) → id"), id);

        // The session is reloaded from disk to show the call id and audio flag were saved to file.
        // processed stays false because processing was skipped.
        const auto loaded = Session::load(s.dir());
        check(loaded && loaded->meta().callId == id && loaded->meta().audioUploaded && !loaded->meta().processed,
              QStringLiteral("upload progress saved in meta.json (processing skipped)"));

        const QString path = QStringLiteral("/api/calls/") + urlComponent(id);
        const QJsonObject d = api.json(QStringLiteral("GET"), path);
        const auto field = [](const QJsonObject& o, const char* key) { return valueText(o.value(QLatin1String(key))); };
        // n_shots 5 is the sample's 2 shots plus its 3 pins. The detail lists every field as the
        // server sent it, so a mismatch shows which one.
        check(d.value(QStringLiteral("has_audio")) == QJsonValue(true) && isInt(d.value(QStringLiteral("n_shots")), 5)
                  && d.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("uploaded"))
                  && d.value(QStringLiteral("source")) == QJsonValue(QStringLiteral("mac")),
              QStringLiteral("server has the call: has_audio, 2 shots + 3 pins, status uploaded, source mac"),
              QStringLiteral("has_audio=") + field(d, "has_audio") + QStringLiteral(" n_shots=") + field(d, "n_shots")
                  + QStringLiteral(" status=") + field(d, "status") + QStringLiteral(" source=") + field(d, "source"));

        if (const auto link = Workspace(QStringLiteral("t"), server)
                                  .link(QStringLiteral("library/call/") + urlComponent(id)))
            report().note(QStringLiteral("library link: ") + link->text());

        const QJsonObject c = api.callDetail(id);
        const QJsonValue routed = c.value(QStringLiteral("routed"));
        const QJsonValue review = c.value(QStringLiteral("review"));
        // n_ocr 2 and n_apps 3 match the sample's two OCR entries and three app spans, as the
        // session checks also expect.
        check(isInt(c.value(QStringLiteral("n_ocr")), 2) && isInt(c.value(QStringLiteral("n_apps")), 3)
                  && routed.isObject() && routed.toObject().value(QStringLiteral("auto")) == QJsonValue(true)
                  && c.contains(QStringLiteral("review")),
              QStringLiteral("server stored ocr (2), apps (3), routed; detail has a review key"),
              QStringLiteral("kind=") + field(c, "kind") + QStringLiteral(" n_ocr=") + field(c, "n_ocr")
                  + QStringLiteral(" n_apps=") + field(c, "n_apps") + QStringLiteral(" routed=")
                  + valueText(routed.isObject() ? routed : QJsonValue(QJsonObject())) + QStringLiteral(" review=")
                  + (c.contains(QStringLiteral("review")) ? valueText(review) : QStringLiteral("missing")));

        api.json(QStringLiteral("DELETE"), path);
        QString why;
        check(gone(api, QStringLiteral("GET"), path, QStringLiteral("the call is still there"), why),
              QStringLiteral("DELETE /api/calls/<id> removed the test call"), why);
    } catch (const std::exception& e) {
        check(false, failName, describe(e));
    }
}

// Scores the sample's routing text on the server, and a score outside 0..1 fails. On a 404, the
// application's own routing path runs instead to show that an older server gives no scores, so the
// default workspace is used.
void routeBlock(RunContext& run, const API& api)
{
    try {
        // Without a session, an empty meta is scored, so the endpoint is still tried.
        const SessionMeta meta = run.session ? run.session->meta() : SessionMeta{};
        const API::Score s = api.routeScore(meta.title, QStringLiteral("Screen"), {}, Router::text(meta));
        // Only the first three reasons go into the report line.
        QStringList reasons = s.reasons.mid(0, 3);
        const bool inRange = s.score >= 0.0 && s.score <= 1.0;
        check(inRange, QStringLiteral("POST /api/route/score"),
              (inRange ? QString::number(qint64(s.score * 100)) : shortest(s.score * 100)) + QStringLiteral("% ")
                  + quotedList(reasons));
    } catch (const APIError& e) {
        if (!e.isMissing()) {
            check(false, QStringLiteral("route/score"), e.description());
            return;
        }
        const std::vector<std::pair<Workspace, API>> targets{{Workspace(QStringLiteral("Test"), api.server()), api}};
        std::vector<RouteResult> results;
        auto alive = std::make_shared<bool>();
        // scoreAll answers through the event loop, so onMain blocks until the callback calls
        // finished. results is filled before the check below reads it.
        onMain([&](std::function<void()> finished) {
            Router::scoreAll(Worker::shared(), alive, targets, QStringLiteral("x"), QStringLiteral("Screen"), {},
                             QStringLiteral("x"), [&results, finished](std::vector<RouteResult> got) {
                                 results = std::move(got);
                                 finished();
                             });
        });
        const QString name = QStringLiteral("route/score 404 (older server) -> no scores -> default workspace");
        // Any score, or a decision made from none, fails the check; otherwise it counts as a
        // missing feature.
        if (!results.empty() || Router::decide(results))
            check(false, name, QStringLiteral("a score came back from a server that answered 404"));
        else
            missing(name);
    } catch (const std::exception& e) {
        check(false, QStringLiteral("route/score"), describe(e));
    }
}

// Sends a two-minute snapshot with no OCR text and no pins, only the sample's app spans. With
// nothing new to read, the server should send no tip but still say when to ask next.
void coachBlock(RunContext& run, const API& api)
{
    try {
        const QDateTime now = Clock::current().now();
        QJsonArray apps;
        if (run.session && run.session->meta().apps)
            for (const AppSpan& a : *run.session->meta().apps)
                apps.append(a.dict());
        const QJsonObject snapshot{{QStringLiteral("started"), Fmt::iso(now.addSecs(-120))},
                                   {QStringLiteral("t"), 120},
                                   {QStringLiteral("ocr"), QJsonArray()},
                                   {QStringLiteral("apps"), apps},
                                   {QStringLiteral("pins"), QJsonArray()},
                                   {QStringLiteral("kind"), QStringLiteral("session")}};
        const API::Coaching c = api.coachLive(snapshot);
        check(!c.tip && c.nextAfter.has_value(),
              QStringLiteral("POST /api/coach/live (no new text: no tip, next_after_s ") + wholeSeconds(c.nextAfter)
                  + u')',
              c.tip ? QStringLiteral("tip: ") + c.tip->title : QString());
    } catch (const APIError& e) {
        if (e.isMissing())
            missing(QStringLiteral("/api/coach/live → 404: live tips switch off for that recording"));
        else
            check(false, QStringLiteral("coach/live"), e.description());
    } catch (const std::exception& e) {
        check(false, QStringLiteral("coach/live"), describe(e));
    }
}

// Creates a card and deletes it at once, so the workspace keeps no test card. If no id comes back,
// the block stops after its failed check.
void cardBlock(const API& api)
{
    try {
        const auto id = api.createTask(QStringLiteral("Zelvan selftest card (delete me)"),
                                       QStringLiteral("why: selftest"));
        check(id.has_value(), QStringLiteral("POST /api/tasks {title, notes} (Add as card)"),
              id.value_or(QStringLiteral("-")));
        if (!id)
            return;
        // No second look: a DELETE may be idempotent, and there is no GET for a card.
        const QJsonObject answer = api.json(QStringLiteral("DELETE"), QStringLiteral("/api/tasks/") + urlComponent(*id));
        check(!refused(answer), QStringLiteral("test card deleted"), refused(answer) ? valueText(answer) : QString());
    } catch (const std::exception& e) {
        check(false, QStringLiteral("create card"), describe(e));
    }
}

void todoBlock(RunContext& run, const API& api)
{
    try {
        // The answer as it came, then as the application reads it.
        const auto fault = todosFault(api.json(QStringLiteral("GET"), QStringLiteral("/api/my/todos")));
        const std::vector<Todo> list = api.todos();
        QStringList titles;
        for (size_t i = 0; i < list.size() && i < 3; ++i)
            titles << list[i].title;
        check(!fault, QStringLiteral("GET /api/my/todos"),
              QString::number(list.size()) + QStringLiteral(" items: ") + quotedList(titles)
                  + (fault ? QStringLiteral(" (") + *fault + u')' : QString()));
        if (!run.line.todoActions || list.empty())
            return;
        const QString id = list.front().id;
        const QString base = QStringLiteral("POST /api/my/todos/") + id;
        // The server's word for the to-do afterwards, for the person reading the report.
        const auto statusNow = [&] {
            for (const Todo& t : api.todos())
                if (t.id == id)
                    return QStringLiteral("status ") + (t.status.isEmpty() ? QStringLiteral("-") : t.status);
            return QStringLiteral("off the list");
        };
        api.startTodo(id);
        // Start and finish pass if they do not throw; the status is report detail only.
        check(true, base + QStringLiteral("/start"), statusNow());
        api.finishTodo(id);
        check(true, base + QStringLiteral("/finish"), statusNow());
    } catch (const APIError& e) {
        if (e.isMissing())
            missing(QStringLiteral("/api/my/todos → 404: menu shows “Workspace needs an update”"));
        else
            check(false, QStringLiteral("todos"), e.description());
    } catch (const std::exception& e) {
        check(false, QStringLiteral("todos"), describe(e));
    }
}

// Uploads one minute of work for today, then reads the wrap status to show that reading it never
// starts a wrap.
void workdayBlock(const API& api)
{
    try {
        const QDateTime now = Clock::current().now();
        const QString day = Fmt::day(now);
        api.uploadWorkday(day, workMinute(now));
        check(true, QStringLiteral("POST /api/workday"));
        const WrapRead read = readWrap(api, day);
        check(!read.fault, QStringLiteral("GET /api/workday/wrap (status only, no wrap started)"),
              read.fault.value_or(read.wrap.status));
    } catch (const APIError& e) {
        if (e.isMissing())
            missing(QStringLiteral("/api/workday → 404: menu shows “workspace needs an update”"));
        else
            check(false, QStringLiteral("workday"), e.description());
    } catch (const std::exception& e) {
        check(false, QStringLiteral("workday"), describe(e));
    }
}

} // namespace

// Without a server on the command line the suite is skipped and adds no report line. An absent key
// becomes an empty one.
void serverChecks(RunContext& run)
{
    const auto server = run.line.server;
    if (!server)
        return;
    const API api(*server, run.line.key.value_or(QString()));
    uploadBlock(run, api, *server);
    routeBlock(run, api);
    coachBlock(run, api);
    cardBlock(api);
    todoBlock(run, api);
    workdayBlock(api);
}

} // namespace SelfTest
