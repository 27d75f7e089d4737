#pragma once

#include "board/AppSession.h"
#include "platform/Http.h"

#include <QList>
#include <QNetworkCookie>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

// The board's navigation decisions without a browser: which page to load, when
// to exchange the account key for a web session (at most once in 20 s), the
// page to reach after sign-in, the policy for every navigation, and signing the
// web view out. The browser, the cookie store and the network come in as ports.
// Main thread only.
class BoardNav {
public:
    struct Ports {
        std::function<QString()> base;  // the configured platform base
        std::function<bool()> signedIn; // the app holds an account
        std::function<QString()> accountKey;
        std::function<void(const QUrl&)> load;      // the web view loads (nothing without one)
        std::function<std::optional<QUrl>()> shown; // what the web view shows
        std::function<QList<QNetworkCookie>()> cookies;
        // Deletes the cookies, then calls back once every deletion is done.
        std::function<void(const QList<QNetworkCookie>&, std::function<void()>)> deleteCookies;
        // Runs the exchange off the main thread and answers on it.
        std::function<void(const QString& base, const QString& key, const std::optional<QString>& next,
                           std::function<void(AppSession::Result)>)>
            exchange;
        std::function<void(const Http::Request&)> signout; // fire and forget
        std::function<void(const QUrl&)> openBrowser;
        std::function<void(const QUrl&)> openDeepLink;
        // A click or key of the user's in the top frame, used up by the asking.
        std::function<bool()> userAction;
        // Calls `then` after `seconds`; unset: never.
        std::function<void(double seconds, std::function<void()> then)> later;
        // Shows, in place of a page that keeps crashing, what happened and a
        // way to try again.
        std::function<void()> stopped;
        // A line the page's own requests caused, which a page could repeat
        // without end: logged at the page's bounded rate; unset: logged.
        std::function<void(const QString&)> pageLine;
    };

    enum class Policy { allow, cancel, download };
    // The web view's sign-in from the account key: the exchange asked for, or
    // its one-time link loading. Every ending of either goes back to none.
    enum class SignIn { none, exchanging, landing };
    // How a load of the top frame ended (a crash is contentCrashed()).
    enum class Ending { shown, errorPage, failed, cancelled };

    static constexpr double exchangeInterval = 20;
    // A page that crashes again this soon after the last crash is reloaded
    // later each time (2, 4, 8 s), and after `reloadsInARow` crashes in a row
    // not at all.
    static constexpr double calmSeconds = 60;
    static constexpr int reloadsInARow = 4;

    explicit BoardNav(Ports ports);

    // The board home on the configured base, else on the service's default base.
    QUrl home() const;
    void navigate(const QUrl& url);
    void load(const QUrl& url);
    void exchange(const QUrl& target);
    // The user asks for the last page again (Ctrl+R, "Try again").
    void retry();
    // The user asked for a page: its crashes count from none.
    void asked();

    Policy decide(const QUrl& url, bool isDownload, bool mainFrame);
    // The view stopped loading: the page asked for during a sign-in loads now.
    void loadEnded(Ending ending);
    void contentCrashed();
    void windowClosed();
    // The page to reload after the failure page.
    std::optional<QUrl> lastRequested() const { return lastRequested_; }

    void signedIn();
    // Then `done` once the cookies are gone, in place of the sign-in page.
    void signedOut(std::function<void()> done = {});

    QUrl nextTarget(const QUrl& signinPage) const;
    QUrl signinURL(const QUrl& next) const;
    bool isSigninPage(const QUrl& url) const;

    const std::optional<QUrl>& pendingTarget() const { return pendingTarget_; }
    SignIn signIn() const { return signIn_; }
    bool webSignedOut() const { return webSignedOut_; }

    // http and https go to `open`, logged on one line (through `say` when
    // given); nothing else goes.
    static void handOver(const QUrl& url, const std::function<void(const QUrl&)>& open,
                         const std::function<void(const QString&)>& say = {});
    // An address from a page, fit for one log line.
    static QString forLog(const QUrl& url);
    static std::optional<QString> pathAndQuery(const QUrl& url);
    static bool isHomePath(const QUrl& url);
    // A live "zv_sess" or gateway cookie of ours.
    static bool hasWebSession(const QList<QNetworkCookie>& cookies, const QString& base, const QDateTime& now);
    // The sign-out request, carrying only a session cookie that belongs to the
    // base's host and only over https or to this machine.
    static std::optional<Http::Request> signoutRequest(const QList<QNetworkCookie>& kept, const QString& base);

private:
    bool throttled() const;
    void start(const QUrl& target, bool held);
    // The exchange the throttle held back is made once it lets it.
    void exchangeLater();
    // The page to reach from a sign-in page: the one asked for last.
    QUrl goal(const QUrl& signinPage) const;
    bool userAction() const;
    void pageLine(const QString& line) const;
    void handle(int exchange, const QUrl& startedFor, bool held, const AppSession::Result& result);

    Ports ports_;
    std::optional<QUrl> lastRequested_;
    // The page to open once the web view has signed in: the newest asked for.
    std::optional<QUrl> pendingTarget_;
    SignIn signIn_ = SignIn::none;
    // The exchange whose answer is awaited: an answer to an earlier one, which a
    // sign-out or the window's close ended, loads nothing.
    int exchanges_ = 0;
    // The throttle's own exchange: made once it lets it, at most once in a row,
    // never after a refusal.
    enum class Held { allowed, waiting, spent };
    Held held_ = Held::allowed;
    std::optional<double> lastExchange_;
    bool webSignedOut_ = false;
    bool clearing_ = false;
    // Crashes in a row, each soon after the last, and when the last came.
    int crashes_ = 0;
    std::optional<double> lastCrash_;
    // Bumped by every load: a reload that waits is dropped by a load before it.
    int loads_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
