#include "board/BoardNav.h"

#include "board/DeepLink.h"
#include "board/WebHosts.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "core/Address.h"
#include "core/Strings.h"

#include <QUrlQuery>

BoardNav::BoardNav(Ports ports)
    : ports_(std::move(ports))
{
}

QString BoardNav::forLog(const QUrl& url)
{
    return Log::oneLine(cut(QString::fromUtf8(url.toEncoded()), 200));
}

void BoardNav::handOver(const QUrl& url, const std::function<void(const QUrl&)>& open,
                        const std::function<void(const QString&)>& say)
{
    const auto log = [&](const QString& line) { say ? say(line) : slog(line); };
    const QString text = forLog(url);
    const QString scheme = url.scheme().toLower();
    if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")) {
        log(QStringLiteral("board: not for the browser: ") + text);
        return;
    }
    log(QStringLiteral("board: to the browser: ") + text);
    if (open)
        open(url);
}

void BoardNav::pageLine(const QString& line) const
{
    if (ports_.pageLine)
        ports_.pageLine(line);
    else
        slog(line);
}

bool BoardNav::userAction() const
{
    return ports_.userAction && ports_.userAction();
}

QUrl BoardNav::home() const
{
    if (auto url = DeepLink::board().webURL(ports_.base()))
        return *url;
    return QUrl(Address::defaultBase + QStringLiteral("/app"));
}

void BoardNav::navigate(const QUrl& url)
{
    asked();
    lastRequested_ = url;
    if (ports_.signedIn() && !webSignedOut_) {
        if (exchanging_ || landing_) {
            // Loading it now would cancel the sign-in; it is the sign-in's goal instead.
            slog(QStringLiteral("board: waits for the web sign-in under way, then opens ") + forLog(url));
            pendingTarget_ = url;
            exchangeTarget_ = url;
            return;
        }
        if (hasWebSession(ports_.cookies(), ports_.base(), Clock::current().now()))
            load(url);
        else
            exchange(url);
        return;
    }
    load(url);
}

void BoardNav::load(const QUrl& url)
{
    lastRequested_ = url;
    landing_ = false;
    ++loads_;
    ports_.load(url);
}

void BoardNav::retry()
{
    asked();
    if (lastRequested_)
        load(*lastRequested_);
}

void BoardNav::asked()
{
    crashes_ = 0;
    lastCrash_.reset();
}

void BoardNav::loadFailed()
{
    landing_ = false;
}

bool BoardNav::throttled() const
{
    return lastExchange_ && Clock::current().uptime() - *lastExchange_ <= exchangeInterval;
}

void BoardNav::exchange(const QUrl& target)
{
    const bool later = std::exchange(later_, false);
    if (exchanging_) {
        pendingTarget_ = target;
        exchangeTarget_ = target;
        return;
    }
    if (throttled()) {
        // A failing exchange must not loop.
        load(signinURL(target));
        exchangeLater();
        return;
    }
    exchanging_ = true;
    lastWasLater_ = later;
    exchangeTarget_ = target;
    lastExchange_ = Clock::current().uptime();
    std::weak_ptr<int> alive = alive_;
    ports_.exchange(ports_.base(), ports_.accountKey(), pathAndQuery(target),
                    [this, alive](AppSession::Result result) {
                        if (alive.lock())
                            handle(result);
                    });
}

void BoardNav::exchangeLater()
{
    using K = AppSession::Result::Kind;
    // Refused or not offered, the sign-in page is the platform's answer; and
    // the throttle's own exchange is made once in a row, so that a failing one
    // cannot loop.
    if (laterWaiting_ || lastWasLater_ || !ports_.later || !lastExchange_ || lastResult_ == K::refused
        || lastResult_ == K::notYet || !ports_.signedIn() || webSignedOut_)
        return;
    laterWaiting_ = true;
    const double wait = exchangeInterval - (Clock::current().uptime() - *lastExchange_) + 0.5;
    std::weak_ptr<int> alive = alive_;
    ports_.later(std::max(wait, 0.5), [this, alive] {
        if (!alive.lock())
            return;
        laterWaiting_ = false;
        const auto shown = ports_.shown();
        if (!shown || !isSigninPage(*shown) || !ports_.signedIn() || webSignedOut_ || exchanging_)
            return;
        if (throttled()) {
            exchangeLater();
            return;
        }
        later_ = true;
        exchange(nextTarget(*shown));
    });
}

void BoardNav::handle(const AppSession::Result& result)
{
    using K = AppSession::Result::Kind;
    exchanging_ = false;
    lastResult_ = result.kind;
    // A page asked for while it ran wins over the one it was started for.
    const QUrl target = exchangeTarget_;
    switch (result.kind) {
    case K::url:
        slog(QStringLiteral("board: web session from the account key (one-time link)"));
        pendingTarget_ = isHomePath(target) ? std::nullopt : std::optional(target);
        load(result.url);
        landing_ = true;
        // The link is spent once loaded: a reload after a crash goes to the page.
        lastRequested_ = target;
        break;
    case K::refused:
        slog(QStringLiteral("board: /auth/app-session refused (") + QString::number(result.status)
             + QStringLiteral(") -> sign-in page"));
        pendingTarget_ = target;
        load(signinURL(target));
        break;
    case K::notYet:
        slog(QStringLiteral("board: /auth/app-session not on the site yet (") + QString::number(result.status)
             + QStringLiteral(") -> sign in once in the window"));
        pendingTarget_ = target;
        load(signinURL(target));
        break;
    case K::failed:
        slog(QStringLiteral("board: /auth/app-session failed: ") + Log::oneLine(result.message));
        load(target);
        break;
    }
}

BoardNav::Policy BoardNav::decide(const QUrl& url, bool isDownload, bool mainFrame)
{
    if (isDownload)
        return Policy::download;
    if (url.isEmpty())
        return Policy::allow;
    if (url.scheme().toLower() == QStringLiteral("zelvan")) {
        // A frame may hold another site's page: only the page itself acts, and
        // only for the user.
        if (!mainFrame)
            pageLine(QStringLiteral("board: a frame's zelvan: link ignored"));
        else if (userAction())
            ports_.openDeepLink(url);
        else
            pageLine(QStringLiteral("board: zelvan: link ignored (no click in the board): ") + forLog(url));
        return Policy::cancel;
    }
    if (!mainFrame)
        return Policy::allow;
    const QString base = ports_.base();
    if (!WebHosts::staysInWindow(url, base)) {
        if (userAction())
            ports_.openBrowser(url);
        else
            pageLine(QStringLiteral("board: not sent to the browser (no click in the board): ") + forLog(url));
        return Policy::cancel;
    }
    if (!WebHosts::isBoard(url, base))
        return Policy::allow;
    const QString path = url.path();
    if (path == QStringLiteral("/signout") || path == QStringLiteral("/signout/"))
        webSignedOut_ = true;
    if (QUrlQuery(url).hasQueryItem(QStringLiteral("out")))
        return Policy::allow;
    if (isSigninPage(url) && ports_.signedIn() && !webSignedOut_ && !exchanging_) {
        if (!throttled()) {
            exchange(nextTarget(url));
            return Policy::cancel;
        }
        exchangeLater();
    }
    return Policy::allow;
}

void BoardNav::pageFinished()
{
    const auto shown = ports_.shown();
    // The one-time link has landed, on the board or on its sign-in page.
    if (shown && !shown->path().startsWith(QStringLiteral("/auth/")))
        landing_ = false;
    if (!shown || !pendingTarget_)
        return;
    if (!WebHosts::isBoard(*shown, ports_.base()) || isSigninPage(*shown)
        || shown->path().startsWith(QStringLiteral("/auth/")))
        return;
    const QUrl target = *pendingTarget_;
    pendingTarget_.reset();
    if (*shown != target)
        load(target);
}

void BoardNav::contentCrashed()
{
    const double now = Clock::current().uptime();
    crashes_ = lastCrash_ && now - *lastCrash_ <= calmSeconds ? crashes_ + 1 : 1;
    lastCrash_ = now;
    if (!lastRequested_) {
        slog(QStringLiteral("board: web content process ended"));
        return;
    }
    if (crashes_ == 1) {
        slog(QStringLiteral("board: web content process ended -> reload"));
        load(*lastRequested_);
        return;
    }
    if (crashes_ > reloadsInARow) {
        slog(QStringLiteral("board: the page keeps stopping (%1 times in a row) -> not reloaded until asked")
                 .arg(crashes_));
        ++loads_;
        if (ports_.stopped)
            ports_.stopped();
        return;
    }
    // A page that takes its process down as it loads would otherwise take a
    // core for good.
    const double wait = double(1 << (crashes_ - 1));
    slog(QStringLiteral("board: web content process ended again -> reload in %1 s").arg(wait));
    const int load = ++loads_;
    std::weak_ptr<int> alive = alive_;
    if (ports_.later)
        ports_.later(wait, [this, alive, load] {
            if (alive.lock() && load == loads_ && lastRequested_)
                this->load(*lastRequested_);
        });
}

void BoardNav::windowClosed()
{
    pendingTarget_.reset();
    landing_ = false;
    webSignedOut_ = false;
    crashes_ = 0;
    lastCrash_.reset();
    ++loads_;
}

void BoardNav::signedIn()
{
    webSignedOut_ = false;
    if (clearing_) {
        // The new session must not be deleted with the old one's cookies.
        signInWaiting_ = true;
        return;
    }
    const auto shown = ports_.shown();
    if (shown && isSigninPage(*shown))
        exchange(nextTarget(*shown));
}

void BoardNav::signedOut(std::function<void()> done)
{
    const QString base = ports_.base();
    QList<QNetworkCookie> kept;
    for (const QNetworkCookie& c : ports_.cookies())
        if (WebHosts::isZelvanCookie(c.domain(), base))
            kept << c;
    if (auto request = signoutRequest(kept, base))
        ports_.signout(*request);
    clearing_ = true;
    std::weak_ptr<int> alive = alive_;
    const qsizetype count = kept.size();
    ports_.deleteCookies(kept, [this, alive, base, count, done = std::move(done)] {
        if (!alive.lock())
            return;
        clearing_ = false;
        const QString host = QUrl(Address::clean(base)).host();
        slog(QStringLiteral("board: cleared ") + QString::number(count) + u' '
             + (host.isEmpty() ? Address::serviceDomain : host) + QStringLiteral(" cookie(s) from the window"));
        if (done) {
            signInWaiting_ = false;
            done();
            return;
        }
        const QUrl signin(Address::clean(base) + QStringLiteral("/signin"));
        const bool hasView = ports_.shown().has_value();
        if (signin.isValid()) {
            ++loads_;
            ports_.load(signin);
        }
        if (signInWaiting_) {
            signInWaiting_ = false;
            if (hasView && ports_.signedIn())
                exchange(nextTarget(signin));
        }
    });
}

QUrl BoardNav::nextTarget(const QUrl& signinPage) const
{
    const QUrlQuery query(signinPage);
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (name != QStringLiteral("next"))
            continue;
        if (value.startsWith(u'/') && !value.startsWith(QStringLiteral("//"))) {
            const QUrl url(Address::clean(ports_.base()) + value);
            if (url.isValid() && !url.scheme().isEmpty())
                return url;
        }
        break;
    }
    return pendingTarget_ ? *pendingTarget_ : home();
}

QUrl BoardNav::signinURL(const QUrl& next) const
{
    const QString value = pathAndQuery(next).value_or(QStringLiteral("/app"));
    const QUrl url(Address::clean(ports_.base()) + QStringLiteral("/signin?next=")
                       + QString::fromLatin1(QUrl::toPercentEncoding(value, "/:@")),
                   QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return home();
    return url;
}

bool BoardNav::isSigninPage(const QUrl& url) const
{
    const QString path = url.path();
    return WebHosts::isBoard(url, ports_.base())
        && (path == QStringLiteral("/signin") || path == QStringLiteral("/signin/"));
}

std::optional<QString> BoardNav::pathAndQuery(const QUrl& url)
{
    if (!url.isValid())
        return std::nullopt;
    QString out = url.path(QUrl::FullyEncoded);
    if (out.isEmpty())
        out = QStringLiteral("/");
    if (url.hasQuery())
        out += u'?' + url.query(QUrl::FullyEncoded);
    return out;
}

bool BoardNav::isHomePath(const QUrl& url)
{
    return (url.path() == QStringLiteral("/app") || url.path() == QStringLiteral("/app/")) && !url.hasFragment();
}

bool BoardNav::hasWebSession(const QList<QNetworkCookie>& cookies, const QString& base, const QDateTime& now)
{
    for (const QNetworkCookie& c : cookies) {
        if (c.name() != "zv_sess" && c.name() != "CF_Authorization")
            continue;
        if (!WebHosts::isZelvanCookie(c.domain(), base))
            continue;
        if (c.isSessionCookie() || c.expirationDate() > now)
            return true;
    }
    return false;
}

std::optional<Http::Request> BoardNav::signoutRequest(const QList<QNetworkCookie>& kept, const QString& base)
{
    const QString b = Address::clean(base);
    const QUrl url(b + QStringLiteral("/auth/signout"), QUrl::StrictMode);
    const QString host = url.host().toLower();
    if (!url.isValid() || host.isEmpty())
        return std::nullopt;
    if ((url.scheme() != QStringLiteral("https") && url.scheme() != QStringLiteral("http"))
        || Address::plainToAnotherMachine(b))
        return std::nullopt;
    for (const QNetworkCookie& c : kept) {
        if (c.name() != "zv_sess")
            continue;
        QString domain = c.domain().toLower();
        while (domain.startsWith(u'.'))
            domain.remove(0, 1);
        if (domain != host && !host.endsWith(u'.' + domain))
            continue;
        Http::Request r;
        r.method = "POST";
        r.url = url.toEncoded();
        r.headers = {{"Content-Type", "application/json"}, {"Origin", b.toUtf8()}, {"Cookie", "zv_sess=" + c.value()}};
        r.body = "{}";
        r.timeout = 10;
        r.followRedirects = false;
        return r;
    }
    return std::nullopt;
}
