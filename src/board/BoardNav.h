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
    void pageFinished();
    // A load reached no answer.
    void loadFailed();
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
    bool exchanging() const { return exchanging_; }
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
    // The exchange the throttle held back is made once it lets it.
    void exchangeLater();
    bool userAction() const;
    void pageLine(const QString& line) const;
    void handle(const AppSession::Result& result);

    Ports ports_;
    std::optional<QUrl> lastRequested_;
    std::optional<QUrl> pendingTarget_;
    bool exchanging_ = false;
    // The page the running exchange leads to: the latest asked for meanwhile.
    QUrl exchangeTarget_;
    // The one-time link loads: pages asked for meanwhile wait for it.
    bool landing_ = false;
    std::optional<AppSession::Result::Kind> lastResult_;
    // The last exchange was the throttle's own: no other follows it of itself.
    bool lastWasLater_ = false;
    bool later_ = false;
    bool laterWaiting_ = false;
    std::optional<double> lastExchange_;
    bool webSignedOut_ = false;
    bool clearing_ = false;
    bool signInWaiting_ = false;
    // Crashes in a row, each soon after the last, and when the last came.
    int crashes_ = 0;
    std::optional<double> lastCrash_;
    // Bumped by every load: a reload that waits is dropped by a load before it.
    int loads_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
