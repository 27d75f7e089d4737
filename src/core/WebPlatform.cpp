/*
 * The client side of the web platform's account protocol: device-code sign-in, the account answer,
 * and the workspace each project becomes. deviceFlow drives a sign-in. start tries each device
 * path until one answers, parseStart normalizes the codes and timings, and poll with parsePoll
 * repeats at that interval until an outcome arrives. me fetches the account for a key, and parseMe
 * turns its projects into workspaces through project and projectID. Server errors arrive as thrown
 * APIError and are either mapped to outcomes or rethrown.
 */
#include "core/WebPlatform.h"

#include "core/API.h"
#include "core/Address.h"
#include "core/Clock.h"
#include "core/Json.h"
#include "core/Log.h"
#include "core/SignInError.h"
#include "core/Strings.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <algorithm>
#include <chrono>
#include <thread>

namespace WebPlatform {

namespace {

// A missing, non-string or blank name all become nullopt, so a name made only of spaces is never
// kept.
std::optional<QString> trimmedName(const QJsonValue& v)
{
    const auto text = Json::str(v);
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    return text->trimmed();
}

// Only web addresses are sent to; anything else is no endpoint at all.
std::optional<Url> webURL(const QString& text)
{
    auto url = Url::parse(text);
    if (!url || !url->host() || url->host()->isEmpty())
        return std::nullopt;
    const QString scheme = url->scheme().toLower();
    if (scheme != u"http" && scheme != u"https")
        return std::nullopt;
    return url;
}

} // namespace

const QStringList& devicePaths()
{
    static const QStringList paths{QStringLiteral("/device"), QStringLiteral("/app/api/platform/device")};
    return paths;
}

QUuid projectID(const QString& base, const QString& slug)
{
    // The base is cleaned first, so bases that Address::clean makes equal give the same id.
    const QString text = QStringLiteral("zelvan.project|") + Address::clean(base) + u'|' + slug;
    QByteArray bytes = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).left(16);
    // Sets the version nibble of byte 6 to 5 and the top two bits of byte 8 to 10 (the RFC 4122
    // variant); all other hash bits stay.
    bytes[6] = char(0x50 | (quint8(bytes[6]) & 0x0F));
    bytes[8] = char(0x80 | (quint8(bytes[8]) & 0x3F));
    return QUuid::fromRfc4122(bytes);
}

Workspace project(const QString& base, const QString& slug, const QString& name, const std::optional<QString>& seat,
                  bool appPaths)
{
    const QString cleaned = Address::clean(base);
    // The slug is percent-encoded only inside addresses, while ws.slug keeps it raw. A slug "a b"
    // gives …/app/p/a%20b and the API root …/api/v1/p/a%20b.
    const QString s = urlComponent(slug);
    // An empty name falls back to the raw slug.
    Workspace ws(name.isEmpty() ? slug : name, cleaned + QStringLiteral("/app/p/") + s);
    ws.id = projectID(base, slug);
    ws.slug = slug;
    ws.seat = seat;
    ws.apiRoot = appPaths ? cleaned + QStringLiteral("/app/p/") + s + QStringLiteral("/api")
                          : cleaned + QStringLiteral("/api/v1/p/") + s;
    return ws;
}

QJsonObject post(const Url& url, const QJsonObject& body, double timeout)
{
    Http::Request r;
    r.method = "POST";
    r.url = url.toEncoded();
    r.timeout = timeout;
    r.headers = {
        {"Content-Type", "application/json"},
        {"Accept", "application/json"},
        {"User-Agent", "Zelvan-mac/1.0"},
    };
    r.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    // Failures come back as a thrown APIError, which start and poll sort by status.
    return API::perform(r);
}

Started start(const QString& base)
{
    // This "no device endpoint" text survives only when no path forms a web address; otherwise the
    // last 404 or 405 replaces it.
    APIError failure(0, QStringLiteral("no device endpoint"));
    const QJsonObject body{{QStringLiteral("client"), QStringLiteral("mac")},
                           {QStringLiteral("name"), QStringLiteral("Zelvan for Mac")}};
    for (const QString& path : devicePaths()) {
        const auto url = webURL(Address::clean(base) + path + QStringLiteral("/start"));
        if (!url)
            continue;
        try {
            const QJsonObject answer = post(*url, body);
            if (auto parsed = parseStart(answer, base))
                return {*parsed, path};
            // Status 0 is neither 404 nor 405, so an unusable answer is rethrown below at once
            // rather than trying the next path.
            throw APIError(0, QStringLiteral("the sign-in server sent no code"));
        } catch (const APIError& e) {
            // Only 404 and 405 mean that this path is absent; any other status ends the start.
            if (e.status() != 404 && e.status() != 405)
                throw;
            failure = e;
        }
    }
    throw failure;
}

std::optional<DeviceStart> parseStart(const QJsonObject& answer, const QString& base)
{
    const QString deviceCode = Json::str(answer.value(QStringLiteral("device_code"))).value_or(QString());
    const QString userCode = Json::str(answer.value(QStringLiteral("user_code"))).value_or(QString());
    if (deviceCode.isEmpty() || userCode.isEmpty())
        return std::nullopt;
    auto text = Json::str(answer.value(QStringLiteral("verify_url")));
    if (!text)
        text = Json::str(answer.value(QStringLiteral("verification_uri_complete")));
    // Without a page from the server, one is built from the user code relative to the base: code
    // "AB CD" gives /app/device?code=AB%20CD.
    if (!text)
        text = QStringLiteral("/app/device?code=") + urlComponent(userCode);
    // A page that does not resolve against the base rejects the whole answer.
    const auto url = Address::resolve(*text, base);
    if (!url)
        return std::nullopt;
    // The interval is clamped to 1–30 seconds with a default of 3, so 0.2 becomes 1 and 60 becomes
    // 30. The lifetime is at least 30 seconds, with a default of 600.
    const double interval = std::max(1.0,
                                     std::min(30.0, Json::number(answer.value(QStringLiteral("interval"))).value_or(3)));
    const double expires = std::max(30.0, Json::number(answer.value(QStringLiteral("expires_in"))).value_or(600));
    return DeviceStart{deviceCode, userCode, *url, interval, expires};
}

PollResult poll(const QString& base, const QString& prefix, const QString& deviceCode)
{
    const auto url = webURL(Address::clean(base) + prefix + QStringLiteral("/poll"));
    if (!url)
        return PollResult::failed(QStringLiteral("bad server"));
    try {
        return parsePoll(post(*url, QJsonObject{{QStringLiteral("device_code"), deviceCode}}));
    } catch (const APIError& e) {
        // A refusal may come as a 403 whose reason mentions "denied", and a 404 or 410 means the
        // device code is gone. Any other error goes up to deviceFlow, which treats it as passing
        // trouble.
        if (e.status() == 403 && e.reason().toLower().contains(QStringLiteral("denied")))
            return PollResult::denied();
        if (e.status() == 404 || e.status() == 410)
            return PollResult::expired();
        throw;
    }
}

PollResult parsePoll(const QJsonObject& answer)
{
    // The status is compared in lower case, so "Approved" counts.
    const QString status = Json::str(answer.value(QStringLiteral("status"))).value_or(QString()).toLower();
    if (status == u"ok" || status == u"approved") {
        const QJsonObject account = answer.value(QStringLiteral("account")).toObject();
        const QString key = Json::str(answer.value(QStringLiteral("key"))).value_or(QString());
        const QString email = Json::str(account.value(QStringLiteral("email"))).value_or(QString());
        // An approval without a key or an email ends the flow as a failure instead of polling on.
        if (key.isEmpty() || email.isEmpty())
            return PollResult::failed(QStringLiteral("the server approved the sign-in but sent no key"));
        return PollResult::ok(key, email, trimmedName(account.value(QStringLiteral("name"))));
    }
    // A missing status reads as pending, so the flow keeps polling.
    if (status == u"pending" || status.isEmpty())
        return PollResult::pending();
    if (status == u"expired")
        return PollResult::expired();
    if (status == u"denied" || status == u"rejected")
        return PollResult::denied();
    // An unknown status reports the server's error text when there is one, and otherwise the
    // status itself in quotes.
    if (auto error = Json::str(answer.value(QStringLiteral("error"))))
        return PollResult::failed(*error);
    return PollResult::failed(QStringLiteral("unexpected status \u201C") + status + QStringLiteral("\u201D"));
}

Account me(const QString& base, const QString& key)
{
    const API client(Address::clean(base), key);
    std::optional<Account> parsed;
    try {
        parsed = parseMe(client.json(QStringLiteral("GET"), QStringLiteral("/api/v1/me"), std::nullopt, 20), base);
    } catch (const APIError& e) {
        // Only a 404 from a local platform retries on the app path, and that retry also gives the
        // workspaces their app roots through appPaths.
        if (e.status() != 404 || !Address::isLocal(base))
            throw;
        slog(QStringLiteral("me: /api/v1/me 404 on a local platform -> /app/api/platform/me (dev fallback)"));
        parsed = parseMe(client.json(QStringLiteral("GET"), QStringLiteral("/app/api/platform/me"), std::nullopt, 20),
                         base, true);
    }
    if (!parsed)
        throw APIError(0, QStringLiteral("no account in /api/v1/me"));
    return *parsed;
}

std::optional<Account> parseMe(const QJsonObject& answer, const QString& base, bool appPaths)
{
    const QJsonValue accountValue = answer.value(QStringLiteral("account"));
    // Without an account object holding an email there is no account, and me turns that into an
    // APIError.
    if (!accountValue.isObject())
        return std::nullopt;
    const QJsonObject account = accountValue.toObject();
    const QString email = Json::str(account.value(QStringLiteral("email"))).value_or(QString());
    if (email.isEmpty())
        return std::nullopt;

    const QString cleaned = Address::clean(base);
    QString personalRoot = cleaned
        + (appPaths ? QStringLiteral("/app/api/platform/personal") : QStringLiteral("/api/v1/personal"));
    const QJsonObject personal = answer.value(QStringLiteral("personal")).toObject();
    if (const auto callsURL = Json::str(personal.value(QStringLiteral("calls_url")))) {
        if (const auto url = Address::resolve(*callsURL, base)) {
            // The root receives the account key, so it must be the platform's own.
            if (!Address::sameOrigin(*url, base)) {
                slog(QStringLiteral("me: personal library outside the platform ignored (%1)")
                         .arg(Log::oneLine(url->host().value_or(QString()))));
            } else {
                const QString text = url->text();
                // A calls_url ending in /calls gives its parent, so …/personal/calls becomes
                // …/personal; any other address is only cleaned.
                personalRoot = text.endsWith(QStringLiteral("/calls")) ? text.chopped(6) : Address::clean(text);
            }
        }
    }

    std::vector<Workspace> projects;
    qsizetype dropped = 0;
    const QJsonValue list = answer.value(QStringLiteral("projects"));
    const QJsonArray entries = list.toArray();
    // A projects value that is not an array, or an array with any non-object entry, yields no
    // projects at all rather than a partial list.
    const bool allObjects = list.isArray()
        && std::all_of(entries.begin(), entries.end(), [](const QJsonValue& v) { return v.isObject(); });
    if (allObjects) {
        QSet<QString> seen;
        for (const QJsonValue& value : entries) {
            const QJsonObject entry = value.toObject();
            const QString slug = Json::str(entry.value(QStringLiteral("slug"))).value_or(QString());
            // The first entry with a given slug wins. The slug is marked as seen before the seat
            // test, so a later duplicate stays skipped even when the first entry was left out.
            if (slug.isEmpty() || seen.contains(slug))
                continue;
            seen.insert(slug);
            std::optional<QString> seat = Json::str(entry.value(QStringLiteral("seat")));
            if (seat)
                seat = seat->toLower();
            // Seats "contact" and "removed", in any case, keep a project out; an entry with no
            // seat is kept.
            if (seat == u"contact" || seat == u"removed")
                continue;
            const QString name = Json::str(entry.value(QStringLiteral("name"))).value_or(slug);
            // Past maxProjects, entries are only counted for the log line. Skipped duplicates and
            // excluded seats are not part of that count.
            if (projects.size() == size_t(maxProjects)) {
                ++dropped;
                continue;
            }
            projects.push_back(project(base, slug, name, seat, appPaths));
        }
    }
    if (dropped > 0)
        slog(QStringLiteral("me: %1 projects beyond the first %2 left out").arg(dropped).arg(maxProjects));
    return Account{{email, trimmedName(account.value(QStringLiteral("name"))), personalRoot}, std::move(projects)};
}

Approval deviceFlow(const QString& base, const std::function<void(const DeviceStart&)>& onCode, const Pause& pause,
                    const Trouble& onTrouble)
{
    // The answer carries the new key: it comes over plain http from this machine only.
    if (Address::plainToAnotherMachine(base)) {
        const QString why = Address::plainHttpRefusal(Address::clean(base));
        slog(QStringLiteral("sign-in: ") + Log::oneLine(why));
        // The refusal gets a capital first letter and a full stop so it reads as a sentence.
        throw SignInError(why.at(0).toUpper() + why.mid(1) + u'.');
    }
    const auto [code, path] = start(base);
    slog(QStringLiteral("sign-in: code ") + Log::oneLine(code.userCode) + QStringLiteral(" via ") + path
         + QStringLiteral("/start, approve at ") + Log::oneLine(code.verifyURL.text()));
    if (onCode)
        onCode(code);
    // The deadline sits on uptime and is capped at 900 seconds: an expires_in of 600 gives now +
    // 600, while 3600 gives now + 900.
    const double deadline = Clock::current().uptime() + std::min(code.expires, 900.0);
    // The default pause really sleeps and never reports a cancellation.
    const Pause wait = pause ? pause : [](double seconds) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return true;
    };
    bool troubled = false;
    for (;;) {
        // The wait comes before every poll, the first one too, so no poll goes out sooner than one
        // interval after the code. A pause that returns false ends the flow with Cancelled.
        if (!wait(code.interval))
            throw Cancelled();
        // The deadline is checked after each wait, so no poll starts once it has passed.
        if (Clock::current().uptime() > deadline)
            throw SignInError(SignInError::expired);
        PollResult result;
        try {
            result = poll(base, path, code.deviceCode);
        } catch (const APIError& e) {
            slog(QStringLiteral("sign-in poll: ") + Log::oneLine(e.description()));
            troubled = true;
            if (onTrouble)
                onTrouble(e.description());
            continue;
        }
        if (troubled && onTrouble)
            onTrouble(QString());
        troubled = false;
        switch (result.kind) {
        case PollResult::Kind::ok:
            return {result.key, result.email, result.name};
        case PollResult::Kind::pending:
            // Pending loops back to the next wait.
            break;
        case PollResult::Kind::expired:
            throw SignInError(SignInError::expired);
        case PollResult::Kind::denied:
            throw SignInError(SignInError::declined);
        case PollResult::Kind::failed:
            throw SignInError(result.message);
        }
    }
}

} // namespace WebPlatform
