/*
 * Posts desktop notifications over the org.freedesktop.Notifications D-Bus service, and turns a
 * click on one into a board page for `onOpen`. Nothing is sent until `setup` enables it. Until the
 * service has said whether it reads body markup, posts queue in `waiting_`, at most one per id,
 * behind a single GetCapabilities call. Each sent notification's service number is recorded under
 * its id, so a later post with that id replaces it on screen. The page it points to is recorded
 * under that number, so an ActionInvoked signal carrying the number finds the page.
 */
#include "board/Notify.h"

#include "board/BoardProcess.h"
#include "board/DeepLink.h"
#include "board/SessionLinks.h"
#include "board/WebHosts.h"
#include "core/Log.h"
#include "core/Address.h"
#include "core/Settings.h"
#include "core/Strings.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <algorithm>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");

// The board's home on `base`; when the deep link yields no web address there, the default base
// followed by "/app".
QUrl homeOn(const QString& base)
{
    return DeepLink::board().webURL(base).value_or(QUrl(Address::defaultBase + QStringLiteral("/app")));
}

} // namespace

Notify& Notify::shared()
{
    // Built once, on first use; clicks then raise the board on the notification's page.
    static Notify* instance = [] {
        auto* n = new Notify(Settings::shared());
        n->onOpen = [](const QUrl& url) { BoardProcess::shared().show(url); };
        return n;
    }();
    return *instance;
}

Notify::Notify(Settings& settings, QObject* parent)
    : Notify(settings, QDBusConnection::sessionBus(), parent)
{
}

Notify::Notify(Settings& settings, const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , settings_(settings)
    , bus_(bus)
{
}

bool Notify::switchedOff(bool diagnostic)
{
    return diagnostic || !qEnvironmentVariable("ZELVAN_DEFAULTS_SUITE").isEmpty()
        || qEnvironmentVariable("ZELVAN_NOTIFY") == QStringLiteral("0");
}

void Notify::setup(bool diagnostic)
{
    // Repeated calls after the first successful one do nothing, so the signal is connected only
    // once.
    if (enabled_ || switchedOff(diagnostic))
        return;
    enabled_ = true;
    // The service sends ActionInvoked to the client that posted.
    bus_.connect(service, path, service, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
    // Asked at setup, so the first post usually finds the answer already there.
    askCapabilities();
}

void Notify::askCapabilities()
{
    // Only one GetCapabilities call is pending at a time; posts made meanwhile join `waiting_`,
    // which the one reply empties.
    if (asking_)
        return;
    asking_ = true;
    const QDBusMessage ask = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        asking_ = false;
        const QDBusPendingReply<QStringList> reply = *w;
        // The queue is taken before the error check, so after a failure nothing is left waiting.
        std::vector<Payload> posts = std::exchange(waiting_, {});
        if (reply.isError()) {
            // No service, or one that does not answer: what waited is dropped,
            // and the next post asks again.
            if (!posts.empty())
                slog(QStringLiteral("notification failed: ") + Log::oneLine(reply.error().message()));
            // `markup_` stays unknown, so `post` queues and asks again next time.
            return;
        }
        // True only when the service lists "body-markup"; any answer, even an empty list, makes
        // `markup_` known and sends from then on go out directly.
        markup_ = reply.value().contains(QStringLiteral("body-markup"));
        for (const Payload& p : posts)
            send(p);
    });
}

Notify::Payload Notify::reviewReadyPayload(const QString& id, const QString& title, int suggestions,
                                           const std::optional<QUrl>& url, const QString& base)
{
    // Examples: 0 gives the notes text, 1 gives "1 suggestion to look at.", 3 gives "3 suggestions
    // to look at.".
    const QString body = suggestions == 0 ? QStringLiteral("Notes and the workflow review are in.")
                                          : QString::number(suggestions) + QStringLiteral(" suggestion")
            + (suggestions == 1 ? "" : "s") + QStringLiteral(" to look at.");
    return {QStringLiteral("review.") + id, QStringLiteral("Review ready — ") + cut(title, 60), body,
            url ? url : DeepLink::session(id).webURL(base)};
}

Notify::Payload Notify::savedPayload(const QString& id, const QString& title, const QString& where,
                                     const std::optional<QUrl>& url, const std::optional<QString>& key)
{
    // With a key, the id is "session.<key>", the same id `filedPersonalPayload` uses, so a saved
    // notice replaces the filed-to-Personal one for that session.
    return {QStringLiteral("session.") + key.value_or(id), QStringLiteral("Saved in ") + where,
            QStringLiteral("“") + cut(title, 80) + QStringLiteral("”"), url};
}

Notify::Payload Notify::filedPersonalPayload(const QString& title, const QString& key, const QString& base)
{
    return {QStringLiteral("session.") + key, QStringLiteral("Where does this go? → Personal"),
            QStringLiteral("No choice in 2 min, so “") + cut(title, 60)
                + QStringLiteral("” goes to Personal (only you see it). Move it from the menu."),
            DeepLink::board().webURL(base)};
}

QUrl Notify::target(const std::optional<QString>& url, const QString& base)
{
    if (url) {
        // Strict parsing; the page must also be on the board at `base`, or the click opens the
        // board's home instead.
        const QUrl page(*url, QUrl::StrictMode);
        if (page.isValid() && WebHosts::isBoard(page, base))
            return page;
    }
    return homeOn(base);
}

void Notify::reviewReady(const QString& id, const QString& title, int suggestions, const std::optional<QUrl>& url)
{
    const Payload p = reviewReadyPayload(id, title, suggestions, url, settings_.platformBase());
    // Hands the id and page to SessionLinks, which the board's deep-link resolution also reads;
    // this is done even when no notification is posted.
    SessionLinks::remember(settings_, id, url);
    post(p);
}

void Notify::saved(const QString& id, const QString& title, const QString& where, const std::optional<QUrl>& url,
                   const std::optional<QString>& key)
{
    SessionLinks::remember(settings_, id, url);
    post(savedPayload(id, title, where, url, key));
}

void Notify::filedPersonal(const QString& title, const QString& key)
{
    post(filedPersonalPayload(title, key, settings_.platformBase()));
}

void Notify::post(const Payload& payload)
{
    // Before `setup`, or when switched off, posts are dropped without a trace.
    if (!enabled_)
        return;
    if (markup_) {
        send(payload);
        return;
    }
    // A later post of the same id replaces the waiting one, as it would on screen.
    const auto same = std::find_if(waiting_.begin(), waiting_.end(), [&](const Payload& p) { return p.id == payload.id; });
    if (same != waiting_.end())
        *same = payload;
    else
        waiting_.push_back(payload);
    askCapabilities();
}

void Notify::send(const Payload& payload)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("Notify"));
    // 0 asks the service for a new notification; a known number replaces that one.
    const uint replaces = serviceIDs_.value(payload.id, 0);
    // The summary is plain text; the body is markup when the server reads markup.
    const QString body = markup_.value_or(false) ? payload.body.toHtmlEscaped() : payload.body;
    // Arguments in the order the Notify method takes them: app name, number to replace, empty
    // icon, summary, body, actions (the "default" key with its label), no hints, and -1 for the
    // service's own timeout.
    call << QStringLiteral("Zelvan") << replaces << QString() << payload.title << body
         << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << QVariantMap() << -1;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    const QString id = payload.id;
    // The page is kept as text, captured now, for the reply to file under the service's number.
    const std::optional<QString> url = payload.url ? std::optional(QString::fromUtf8(payload.url->toEncoded()))
                                                   : std::nullopt;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, id, url](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            slog(QStringLiteral("notification failed: ") + Log::oneLine(reply.error().message()));
            return;
        }
        const uint number = reply.value();
        // When the service gave a new number for the id, the old number's page is dropped, so
        // `urls_` holds one entry per live id.
        if (const auto old = serviceIDs_.find(id); old != serviceIDs_.end() && *old != number)
            urls_.remove(*old);
        serviceIDs_[id] = number;
        urls_[number] = url;
        emit posted(id, number);
    });
}

void Notify::actionInvoked(uint serviceID, const QString& action)
{
    const auto found = urls_.find(serviceID);
    // Other actions and numbers this object never recorded are ignored.
    if (action != QStringLiteral("default") || found == urls_.end())
        return;
    // Checked again against the current base: a page recorded before the base changed no longer
    // counts as a board page, so the click opens the home.
    const QUrl page = target(*found, settings_.platformBase());
    if (onOpen)
        onOpen(page);
}
