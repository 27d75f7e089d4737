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
    if (!ports_.signedIn() || webSignedOut_) {
        load(url);
        return;
    }
    if (signIn_ != SignIn::none) {
        // Loading it now would cancel the sign-in; it is the sign-in's goal instead.
        slog(QStringLiteral("board: waits for the web sign-in under way, then opens ") + forLog(url));
        pendingTarget_ = url;
        return;
    }
    if (hasWebSession(ports_.cookies(), ports_.base(), Clock::current().now())) {
        // What an earlier sign-in was to reach is older than this.
        pendingTarget_.reset();
        load(url);
    } else {
        exchange(url);
    }
}

void BoardNav::load(const QUrl& url)
{
    lastRequested_ = url;
    // Our load replaces the one-time link's.
    if (signIn_ == SignIn::landing)
        signIn_ = SignIn::none;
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

bool BoardNav::throttled() const
{
    return lastExchange_ && Clock::current().uptime() - *lastExchange_ <= exchangeInterval;
}

void BoardNav::exchange(const QUrl& target)
{
    start(target, false);
}

void BoardNav::start(const QUrl& target, bool held)
{
    // The newest page asked for is the one reached.
    pendingTarget_ = target;
    if (signIn_ == SignIn::exchanging)
        return;
    if (throttled()) {
        // A failing exchange must not loop.
        load(signinURL(target));
        exchangeLater();
        return;
    }
    signIn_ = SignIn::exchanging;
    lastExchange_ = Clock::current().uptime();
    const int exchange = ++exchanges_;
    std::weak_ptr<int> alive = alive_;
    ports_.exchange(ports_.base(), ports_.accountKey(), pathAndQuery(target),
                    [this, alive, exchange, target, held](AppSession::Result result) {
                        if (alive.lock())
                            handle(exchange, target, held, result);
                    });
}

void BoardNav::exchangeLater()
{
    // Refused or not offered, the sign-in page is the platform's answer; and
    // the throttle's own exchange is made once in a row, so that a failing one
    // cannot loop.
    if (held_ != Held::allowed || !ports_.later || !lastExchange_ || !ports_.signedIn() || webSignedOut_)
        return;
    held_ = Held::waiting;
    const double wait = exchangeInterval - (Clock::current().uptime() - *lastExchange_) + 0.5;
    std::weak_ptr<int> alive = alive_;
    ports_.later(std::max(wait, 0.5), [this, alive] {
        if (!alive.lock() || held_ != Held::waiting)
            return;
        held_ = Held::allowed;
        const auto shown = ports_.shown();
        if (!shown || !isSigninPage(*shown) || !ports_.signedIn() || webSignedOut_ || signIn_ == SignIn::exchanging)
            return;
        if (throttled()) {
            exchangeLater();
            return;
        }
        start(goal(*shown), true);
    });
}

QUrl BoardNav::goal(const QUrl& signinPage) const
{
    // A page kept during the sign-in was asked for after the one the sign-in
    // page names, which the sign-in started from.
    return pendingTarget_ ? *pendingTarget_ : nextTarget(signinPage);
}

void BoardNav::handle(int exchange, const QUrl& startedFor, bool held, const AppSession::Result& result)
{
    using K = AppSession::Result::Kind;
    if (signIn_ != SignIn::exchanging || exchange != exchanges_) {
        // A sign-out or the window's close ended it: a link now would make a
        // web session that no sign-out ends.
        slog(QStringLiteral("board: the answer of a web sign-in that was ended is not used"));
        return;
    }
    signIn_ = SignIn::none;
    held_ = held || result.kind == K::refused || result.kind == K::notYet ? Held::spent : Held::allowed;
    // A page asked for while it ran wins over the one it was started for.
    const QUrl target = pendingTarget_.value_or(startedFor);
    switch (result.kind) {
    case K::url:
        slog(QStringLiteral("board: web session from the account key (one-time link)"));
        // The link itself leads home; another page is opened once it has landed.
        pendingTarget_ = target == startedFor && isHomePath(target) ? std::nullopt : std::optional(target);
        load(result.url);
        signIn_ = SignIn::landing;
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
        pendingTarget_.reset();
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
    if (path == QStringLiteral("/signout") || path == QStringLiteral("/signout/")) {
        webSignedOut_ = true;
        // The user signs out: no sign-in under way goes on.
        signIn_ = SignIn::none;
    }
    if (QUrlQuery(url).hasQueryItem(QStringLiteral("out")))
        return Policy::allow;
    if (isSigninPage(url) && ports_.signedIn() && !webSignedOut_ && signIn_ != SignIn::exchanging) {
        if (!throttled()) {
            // Where the one-time link fell, the page asked for meanwhile is newer.
            start(signIn_ == SignIn::landing ? goal(url) : nextTarget(url), false);
            return Policy::cancel;
        }
        exchangeLater();
    }
    return Policy::allow;
}

void BoardNav::loadEnded(Ending ending)
{
    // However the one-time link's load ended, the sign-in is over.
    const bool landed = signIn_ == SignIn::landing;
    if (landed)
        signIn_ = SignIn::none;
    const auto shown = ports_.shown();
    if (!pendingTarget_)
        return;
    if (ending == Ending::shown) {
        // Kept for a later page while the sign-in goes on in the window.
        if (!shown || !WebHosts::isBoard(*shown, ports_.base()) || isSigninPage(*shown)
            || shown->path().startsWith(QStringLiteral("/auth/")))
            return;
    } else if (!landed) {
        // An error page the user reached stays theirs.
        return;
    }
    // An error page, a failure or a cancel leads nowhere of itself.
    const QUrl target = *pendingTarget_;
    pendingTarget_.reset();
    if (shown != target)
        load(target);
}

void BoardNav::contentCrashed()
{
    // The reload goes to the page asked for last, a link kept during the sign-in included.
    if (signIn_ == SignIn::landing)
        signIn_ = SignIn::none;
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
    signIn_ = SignIn::none;
    webSignedOut_ = false;
    crashes_ = 0;
    lastCrash_.reset();
    ++loads_;
}

void BoardNav::signedIn()
{
    webSignedOut_ = false;
    // The new session must not be deleted with the old one's cookies: the
    // sign-in follows the purge.
    if (clearing_)
        return;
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
    // An answer on its way would sign the web view in again, past the purge.
    signIn_ = SignIn::none;
    pendingTarget_.reset();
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
            done();
            return;
        }
        const QUrl signin(Address::clean(base) + QStringLiteral("/signin"));
        const bool hasView = ports_.shown().has_value();
        if (signin.isValid()) {
            ++loads_;
            ports_.load(signin);
        }
        // Signed in again meanwhile.
        if (hasView && ports_.signedIn() && !webSignedOut_)
            exchange(nextTarget(signin));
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
