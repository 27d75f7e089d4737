// The board's navigation decisions with the browser, cookie store and network
// replaced by a recording harness and the clock held still.
#include "board/BoardNav.h"
#include "support/TestSupport.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

// Failures name the address.
inline void PrintTo(const QUrl& url, std::ostream* os)
{
    *os << url.toString().toStdString();
}

namespace {

using R = AppSession::Result;
using P = BoardNav::Policy;
using E = BoardNav::Ending;
using S = BoardNav::SignIn;
const QString B = QStringLiteral("https://team.example.com");

QNetworkCookie cookie(const char* name, const char* value, const QString& domain)
{
    QNetworkCookie c(name, value);
    c.setDomain(domain);
    return c;
}

class BoardNavTest : public ::testing::Test {
protected:
    BoardNavTest()
    {
        nav = std::make_unique<BoardNav>(BoardNav::Ports{
            .base = [this] { return base; },
            .signedIn = [this] { return signedIn; },
            .accountKey = [] { return QStringLiteral("key"); },
            .load =
                [this](const QUrl& u) {
                    loads.push_back(u);
                    if (view)
                        shown = u;
                },
            .shown = [this] { return view ? shown : std::nullopt; },
            .cookies = [this] { return cookies; },
            .deleteCookies =
                [this](const QList<QNetworkCookie>& list, std::function<void()> done) {
                    deleted = list;
                    deletionsDone = std::move(done);
                },
            .exchange =
                [this](const QString&, const QString&, const std::optional<QString>& next,
                       std::function<void(R)> answer) {
                    nexts.push_back(next);
                    answers.push_back(std::move(answer));
                },
            .signout = [this](const Http::Request& r) { signouts.push_back(r); },
            .openBrowser = [this](const QUrl& u) { browser.push_back(u); },
            .openDeepLink = [this](const QUrl& u) { deepLinks.push_back(u); },
            .userAction =
                [this] {
                    if (actions == 0)
                        return false;
                    --actions;
                    return true;
                },
            .later =
                [this](double seconds, std::function<void()> then) {
                    waits.push_back(seconds);
                    waiting = std::move(then);
                },
            .stopped = [this] { ++stopped; },
        });
    }

    QUrl at(const QString& path) const { return QUrl(base + path); }

    FixedClock clock;
    QString base = B;
    bool signedIn = true;
    bool view = true;
    int actions = 0; // clicks of the user's in the top frame, not yet used
    std::optional<QUrl> shown;
    QList<QNetworkCookie> cookies;
    QList<QNetworkCookie> deleted;
    std::function<void()> deletionsDone;
    std::vector<QUrl> loads, browser, deepLinks;
    std::vector<std::optional<QString>> nexts;
    std::vector<std::function<void(R)>> answers;
    std::vector<Http::Request> signouts;
    std::vector<double> waits;
    std::function<void()> waiting;
    int stopped = 0;
    std::unique_ptr<BoardNav> nav;
};

TEST(BoardNavPaths, PathAndQueryHomeAndSignin)
{
    EXPECT_EQ(BoardNav::pathAndQuery(QUrl("https://h/app/p/x?card=7#top")), "/app/p/x?card=7");
    EXPECT_EQ(BoardNav::pathAndQuery(QUrl("https://h")), "/");
    EXPECT_EQ(BoardNav::pathAndQuery(QUrl("https://h/a?")), "/a?");
    EXPECT_EQ(BoardNav::pathAndQuery(QUrl("https://h/a%20b?q=a%26b")), "/a%20b?q=a%26b");
    EXPECT_TRUE(BoardNav::isHomePath(QUrl("https://h/app")));
    EXPECT_TRUE(BoardNav::isHomePath(QUrl("https://h/app/")));
    EXPECT_FALSE(BoardNav::isHomePath(QUrl("https://h/app/#/board")));
    EXPECT_FALSE(BoardNav::isHomePath(QUrl("https://h/app/p/x")));
}

TEST_F(BoardNavTest, SigninAndNextTargets)
{
    const QUrl signin = nav->signinURL(at("/app/p/x?card=7"));
    EXPECT_EQ(signin.path(), "/signin");
    EXPECT_EQ(QUrlQuery(signin).queryItems(QUrl::FullyDecoded),
              (QList<std::pair<QString, QString>>{{"next", "/app/p/x?card=7"}}));
    EXPECT_EQ(nav->nextTarget(signin), at("/app/p/x?card=7"));
    EXPECT_EQ(nav->nextTarget(at("/signin?next=/app/p/x")), at("/app/p/x"));
    EXPECT_EQ(nav->nextTarget(at("/signin?next=%2Fapp%2Fp%2Fx")), at("/app/p/x"));
    EXPECT_EQ(nav->nextTarget(at("/signin?next=//evil.example/x")), at("/app"));
    EXPECT_EQ(nav->nextTarget(at("/signin?next=https://evil.example/x")), at("/app"));
    EXPECT_EQ(nav->signinURL(QUrl()), QUrl(B + "/signin?next=/app"));

    base = "";
    EXPECT_EQ(nav->home(), QUrl("https://zelvan.app/app"));
}

TEST_F(BoardNavTest, WebSessionCookies)
{
    const QDateTime now = clock.now();
    auto expiring = [&](int seconds) {
        QNetworkCookie c = cookie("zv_sess", "v", "team.example.com");
        c.setExpirationDate(now.addSecs(seconds));
        return c;
    };
    EXPECT_TRUE(BoardNav::hasWebSession({cookie("zv_sess", "v", "team.example.com")}, B, now));
    EXPECT_TRUE(BoardNav::hasWebSession({cookie("CF_Authorization", "v", "zelvan.cloudflareaccess.com")}, B, now));
    EXPECT_TRUE(BoardNav::hasWebSession({expiring(60)}, B, now));
    EXPECT_FALSE(BoardNav::hasWebSession({expiring(-1)}, B, now));
    EXPECT_FALSE(BoardNav::hasWebSession({cookie("zv_sess", "v", "evil.example")}, B, now));
    EXPECT_FALSE(BoardNav::hasWebSession({cookie("other", "v", "team.example.com")}, B, now));
}

TEST_F(BoardNavTest, NavigateExchangesOnlyWithoutASession)
{
    nav->navigate(at("/app/p/x"));
    ASSERT_EQ(nexts.size(), 1u);
    EXPECT_EQ(nexts[0], "/app/p/x");
    EXPECT_TRUE(loads.empty());
    answers[0](R::failed("offline"));

    cookies = {cookie("zv_sess", "v", "team.example.com")};
    nav->navigate(at("/app/r/1"));
    EXPECT_EQ(loads.back(), at("/app/r/1"));
    EXPECT_EQ(nexts.size(), 1u);

    cookies.clear();
    signedIn = false;
    nav->navigate(at("/app"));
    EXPECT_EQ(loads.back(), at("/app"));
    EXPECT_EQ(nexts.size(), 1u);
}

TEST_F(BoardNavTest, AtMostOneExchangeIn20Seconds)
{
    nav->exchange(at("/app"));
    nav->exchange(at("/app/p/x"));
    EXPECT_EQ(nexts.size(), 1u);
    EXPECT_EQ(nav->pendingTarget(), at("/app/p/x"));

    answers[0](R::failed("offline"));
    EXPECT_EQ(nav->signIn(), S::none);
    // The page asked for while it ran.
    EXPECT_EQ(loads.back(), at("/app/p/x"));

    clock.advance(20);
    nav->exchange(at("/app/p/y"));
    EXPECT_EQ(nexts.size(), 1u);
    EXPECT_EQ(loads.back(), nav->signinURL(at("/app/p/y")));

    clock.advance(0.5);
    nav->exchange(at("/app/p/y"));
    EXPECT_EQ(nexts.size(), 2u);
}

TEST_F(BoardNavTest, ExchangeResults)
{
    const struct {
        R result;
        QString target;
        std::optional<QString> pending;
        QUrl loaded;
        QUrl reloaded; // after a crash: never the one-time link, which is spent
    } cases[] = {
        {R::link(QUrl(B + "/auth/app?t=1")), "/app", std::nullopt, QUrl(B + "/auth/app?t=1"), QUrl(B + "/app")},
        {R::link(QUrl(B + "/auth/app?t=1")), "/app/p/x", "/app/p/x", QUrl(B + "/auth/app?t=1"), QUrl(B + "/app/p/x")},
        {R::refused(401), "/app/p/x", "/app/p/x", QUrl(B + "/signin?next=/app/p/x"), QUrl(B + "/signin?next=/app/p/x")},
        {R::notYet(404), "/app/r/1", "/app/r/1", QUrl(B + "/signin?next=/app/r/1"), QUrl(B + "/signin?next=/app/r/1")},
        {R::failed("HTTP 500"), "/app/r/1", std::nullopt, QUrl(B + "/app/r/1"), QUrl(B + "/app/r/1")},
    };
    for (const auto& c : cases) {
        nav->windowClosed();
        clock.advance(30);
        nav->exchange(at(c.target));
        answers.back()(c.result);
        EXPECT_EQ(nav->pendingTarget(), c.pending ? std::optional(at(*c.pending)) : std::nullopt)
            << c.target.toStdString();
        EXPECT_EQ(loads.back(), c.loaded) << c.target.toStdString();
        EXPECT_EQ(nav->lastRequested(), c.reloaded) << c.target.toStdString();
    }
}

TEST_F(BoardNavTest, PendingTargetIsLoadedOnceAfterSignIn)
{
    nav->exchange(at("/app/p/x"));
    answers[0](R::link(at("/auth/app?t=1")));
    const size_t before = loads.size();
    nav->loadEnded(E::shown); // still on /auth/app
    shown = at("/signin");
    nav->loadEnded(E::shown);
    EXPECT_EQ(loads.size(), before);

    shown = at("/app");
    nav->loadEnded(E::shown);
    EXPECT_EQ(loads.back(), at("/app/p/x"));
    EXPECT_FALSE(nav->pendingTarget());
    nav->loadEnded(E::shown);
    EXPECT_EQ(loads.size(), before + 1);
}

// A link that comes while the board signs its web view in (the exchange under
// way, or its one-time link still loading) reaches its page once that sign-in
// lands, whatever the board was opened on first.
TEST_F(BoardNavTest, ALinkDuringTheWebSignInReachesItsPageOnceSignedIn)
{
    for (const bool whileExchanging : {true, false}) {
        SCOPED_TRACE(whileExchanging ? "while exchanging" : "while the one-time link loads");
        nav->windowClosed();
        clock.advance(30);
        loads.clear();
        nav->navigate(at("/app"));
        ASSERT_EQ(nav->signIn(), S::exchanging);
        if (whileExchanging)
            nav->navigate(at("/app/p/bramel/"));
        answers.back()(R::link(at("/auth/app?t=1")));
        EXPECT_EQ(loads.back(), at("/auth/app?t=1"));
        if (!whileExchanging)
            nav->navigate(at("/app/p/bramel/"));
        EXPECT_EQ(loads.back(), at("/auth/app?t=1")) << "the one-time link's load was replaced";
        EXPECT_EQ(answers.size(), nexts.size());

        shown = at("/app");
        nav->loadEnded(E::shown);
        EXPECT_EQ(loads.back(), at("/app/p/bramel/"));
        EXPECT_EQ(nav->lastRequested(), at("/app/p/bramel/"));
    }
}

// However the one-time link's load ends (the page shown, the platform's error
// page for it, no answer, a cancel, a crash), the sign-in is over: the link
// asked for meanwhile loads, and a later one is not held back.
TEST_F(BoardNavTest, EveryEndOfTheSignInsLoadLetsTheLinksAskedMeanwhileThrough)
{
    const QUrl gone = at("/app/p/gone/"), later = at("/app/p/bramel/"), last = at("/app/r/1");
    const struct {
        const char* ending;
        std::function<void()> end;
    } cases[] = {
        {"shown", [&] { nav->loadEnded(E::shown); }},
        {"an error page", [&] { nav->loadEnded(E::errorPage); }},
        {"no answer", [&] { nav->loadEnded(E::failed); }},
        {"cancelled", [&] { nav->loadEnded(E::cancelled); }},
        {"crashed", [&] { nav->contentCrashed(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ending);
        nav->windowClosed();
        clock.advance(BoardNav::calmSeconds + 1);
        cookies.clear();
        nav->navigate(gone);
        answers.back()(R::link(at("/auth/app?t=1")));
        ASSERT_EQ(nav->signIn(), S::landing);
        nav->navigate(later);
        EXPECT_EQ(loads.back(), at("/auth/app?t=1")) << "the one-time link's load was replaced";

        // Where the link led: the page it was for, which the platform may answer with an error.
        shown = gone;
        c.end();
        EXPECT_EQ(nav->signIn(), S::none);
        EXPECT_EQ(loads.back(), later);
        const size_t loaded = loads.size();
        shown = later;
        nav->loadEnded(E::shown);
        EXPECT_EQ(loads.size(), loaded) << "loaded twice";

        cookies = {cookie("zv_sess", "v", "team.example.com")};
        nav->navigate(last);
        EXPECT_EQ(loads.back(), last) << "a later link was held back";
    }
}

// A page of the platform's that answers with an error, reached without a sign-in, stays.
TEST_F(BoardNavTest, AnErrorPageOutsideASignInStays)
{
    nav->navigate(at("/app"));
    answers.back()(R::refused(401));
    const size_t before = loads.size();
    shown = at("/app/p/gone/");
    nav->loadEnded(E::errorPage);
    nav->loadEnded(E::failed);
    EXPECT_EQ(loads.size(), before);
}

// An exchange answered once a sign-out (of the app, or in the page) or the
// window's close ended it loads nothing: its link would make a web session
// that no sign-out ends. A newer exchange's answer is not taken for it.
TEST_F(BoardNavTest, AnAnswerAfterTheSignInEndedLoadsNothing)
{
    const struct {
        const char* ending;
        std::function<void()> end;
    } cases[] = {
        {"the app signed out", [&] { nav->signedOut([] {}); }},
        {"signed out in the page", [&] { nav->decide(at("/signout"), false, true); }},
        {"the window closed", [&] { nav->windowClosed(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ending);
        nav->windowClosed();
        clock.advance(30);
        loads.clear();
        nav->navigate(at("/app/p/x"));
        ASSERT_EQ(nav->signIn(), S::exchanging);
        const auto first = answers.back();
        c.end();
        first(R::link(at("/auth/app?t=old")));
        // The answer came while the cookies went.
        if (deletionsDone)
            std::exchange(deletionsDone, nullptr)();
        EXPECT_TRUE(loads.empty()) << loads.back().toString().toStdString();
        EXPECT_EQ(nav->signIn(), S::none);

        nav->signedIn();
        nav->windowClosed();
        clock.advance(30);
        nav->navigate(at("/app/p/y"));
        ASSERT_EQ(nexts.back(), "/app/p/y");
        first(R::link(at("/auth/app?t=old")));
        EXPECT_TRUE(loads.empty()) << "an old answer was taken for the new exchange";
        answers.back()(R::link(at("/auth/app?t=new")));
        EXPECT_EQ(loads, std::vector<QUrl>{at("/auth/app?t=new")});
    }
}

// The one-time link may land on the sign-in page (a spent link): the exchange
// made once the throttle lets it goes to the newest page asked for, a link that
// came while the link loaded, not the page the sign-in page names.
TEST_F(BoardNavTest, TheNewestLinkIsReachedWhenTheSignInLandsOnTheSigninPage)
{
    nav->navigate(at("/app"));
    answers.back()(R::link(at("/auth/app?t=1")));
    nav->navigate(at("/app/p/x"));
    const QUrl fell = at("/signin?next=/app");
    EXPECT_EQ(nav->decide(fell, false, true), P::allow);
    shown = fell;
    nav->loadEnded(E::shown);
    EXPECT_EQ(nav->signIn(), S::none);
    ASSERT_TRUE(waiting) << "nothing follows the sign-in page";
    clock.advance(waits.back());
    waiting();
    ASSERT_EQ(nexts.size(), 2u);
    EXPECT_EQ(nexts.back(), "/app/p/x");
    answers.back()(R::link(at("/auth/app?t=2")));
    shown = at("/app/p/x");
    nav->loadEnded(E::shown);
    EXPECT_EQ(loads.back(), at("/auth/app?t=2"));
}

// The throttle keeps a failing exchange from looping, but a signed-in app's
// board is not left on the sign-in page for it: the exchange is made once the
// throttle lets it, once in a row. A refusal stays on the sign-in page.
TEST_F(BoardNavTest, TheThrottleLeavesNoSignedInBoardOnTheSigninPage)
{
    nav->navigate(at("/app"));
    answers.back()(R::link(at("/auth/app?t=1")));
    shown = at("/app");
    nav->loadEnded(E::shown);
    // The session went (cookies removed); a link comes within the 20 s.
    clock.advance(5);
    nav->navigate(at("/app/p/x"));
    EXPECT_EQ(loads.back(), nav->signinURL(at("/app/p/x")));
    EXPECT_EQ(nav->decide(*shown, false, true), P::allow);
    ASSERT_TRUE(waiting) << "nothing follows the sign-in page";
    clock.advance(waits.back());
    waiting();
    ASSERT_EQ(nexts.size(), 2u);
    EXPECT_EQ(nexts.back(), "/app/p/x");

    // It failed again: no further retry of its own.
    waiting = nullptr;
    answers.back()(R::failed("HTTP 500"));
    shown = at("/signin?next=/app/p/x");
    EXPECT_EQ(nav->decide(*shown, false, true), P::allow);
    EXPECT_FALSE(waiting);

    // Refused: the sign-in page is the platform's answer.
    clock.advance(30);
    nav->navigate(at("/app/p/y"));
    answers.back()(R::refused(401));
    shown = loads.back();
    EXPECT_EQ(nav->decide(*shown, false, true), P::allow);
    EXPECT_FALSE(waiting);
}

TEST_F(BoardNavTest, NavigationPolicy)
{
    EXPECT_EQ(nav->decide(at("/app"), true, true), P::download);
    EXPECT_EQ(nav->decide(QUrl(), false, true), P::allow);
    // A zelvan: link is followed from the page itself, never from a frame inside
    // it, and for a click of the user's only; so is a hand-over to the browser.
    // Each click is good for one.
    actions = 1;
    EXPECT_EQ(nav->decide(QUrl("zelvan://p/frame"), false, false), P::cancel);
    EXPECT_EQ(nav->decide(QUrl("zelvan://p/x"), false, true), P::cancel);
    EXPECT_EQ(nav->decide(QUrl("zelvan://p/again"), false, true), P::cancel);
    EXPECT_EQ(deepLinks, std::vector<QUrl>{QUrl("zelvan://p/x")});
    EXPECT_EQ(nav->decide(QUrl("https://example.org/embed"), false, false), P::allow);
    EXPECT_EQ(nav->decide(QUrl("https://example.org/script"), false, true), P::cancel);
    actions = 1;
    EXPECT_EQ(nav->decide(QUrl("https://example.org/"), false, true), P::cancel);
    EXPECT_EQ(browser, std::vector<QUrl>{QUrl("https://example.org/")});
    EXPECT_EQ(actions, 0);
    EXPECT_EQ(nav->decide(QUrl("https://zelvan.cloudflareaccess.com/cdn-cgi/access/login/x"), false, true), P::allow);
    EXPECT_EQ(nav->decide(QUrl("about:blank"), false, true), P::allow);
    EXPECT_EQ(nav->decide(at("/app/p/x"), false, true), P::allow);
    EXPECT_TRUE(nexts.empty());

    // A sign-in page is replaced by the exchange …
    EXPECT_EQ(nav->decide(at("/signin?next=/app/p/x"), false, true), P::cancel);
    ASSERT_EQ(nexts.size(), 1u);
    EXPECT_EQ(nexts[0], "/app/p/x");
    // … but not while one runs, nor within 20 s of the last.
    EXPECT_EQ(nav->decide(at("/signin"), false, true), P::allow);
    answers[0](R::refused(403));
    EXPECT_EQ(nav->decide(at("/signin"), false, true), P::allow);
    clock.advance(21);
    EXPECT_EQ(nav->decide(at("/signin?out=1"), false, true), P::allow);
    EXPECT_EQ(nexts.size(), 1u);
}

TEST_F(BoardNavTest, WebSignOutStopsAutomaticSignInUntilSignedIn)
{
    EXPECT_EQ(nav->decide(at("/signout"), false, true), P::allow);
    EXPECT_TRUE(nav->webSignedOut());
    EXPECT_EQ(nav->decide(at("/signin"), false, true), P::allow);
    nav->navigate(at("/app"));
    EXPECT_TRUE(nexts.empty());
    EXPECT_EQ(loads.back(), at("/app"));

    shown = at("/signin?next=/app/r/2");
    nav->signedIn();
    EXPECT_FALSE(nav->webSignedOut());
    ASSERT_EQ(nexts.size(), 1u);
    EXPECT_EQ(nexts[0], "/app/r/2");

    nav->decide(at("/signout/"), false, true);
    nav->windowClosed();
    EXPECT_FALSE(nav->webSignedOut());
}

TEST_F(BoardNavTest, SignOutSendsOnlyOurSessionCookieToTheBase)
{
    cookies = {cookie("zv_sess", "foreign", "zelvan.app"), cookie("zv_sess", "mine", ".team.example.com"),
               cookie("CF_Authorization", "gw", "zelvan.cloudflareaccess.com"), cookie("x", "y", "example.org")};
    nav->signedOut();
    ASSERT_EQ(signouts.size(), 1u);
    EXPECT_EQ(signouts[0].url, B.toUtf8() + "/auth/signout");
    EXPECT_EQ(signouts[0].body, "{}");
    EXPECT_TRUE(std::any_of(signouts[0].headers.begin(), signouts[0].headers.end(),
                            [](const Http::Header& h) { return h.name == "Cookie" && h.value == "zv_sess=mine"; }));
    EXPECT_EQ(deleted.size(), 3);

    // The sign-in page comes only once every deletion is done.
    EXPECT_TRUE(loads.empty());
    deletionsDone();
    EXPECT_EQ(loads, std::vector<QUrl>{at("/signin")});
}

TEST_F(BoardNavTest, SignOutKeepsTheCookieOffPlainHttp)
{
    base = "http://team.example.com";
    cookies = {cookie("zv_sess", "mine", "team.example.com")};
    nav->signedOut();
    EXPECT_TRUE(signouts.empty());
    EXPECT_EQ(deleted.size(), 1);

    base = "http://127.0.0.1:7440";
    cookies = {cookie("zv_sess", "local", "127.0.0.1")};
    nav->signedOut();
    ASSERT_EQ(signouts.size(), 1u);
    EXPECT_EQ(signouts[0].url, "http://127.0.0.1:7440/auth/signout");
}

TEST_F(BoardNavTest, ASignInDuringTheCookiePurgeWaitsForIt)
{
    cookies = {cookie("zv_sess", "old", "team.example.com")};
    nav->signedOut();
    shown = at("/signin");
    nav->signedIn();
    EXPECT_TRUE(nexts.empty());
    deletionsDone();
    EXPECT_EQ(nexts.size(), 1u);
}

// A crash is reloaded at once; one soon after waits longer each time, and past
// a few the board stops and says so. A load of the user's drops a reload that
// waits; a page that held a minute starts over.
TEST_F(BoardNavTest, APageThatKeepsCrashingWaitsLongerThenStops)
{
    nav->contentCrashed();
    EXPECT_TRUE(loads.empty());
    clock.advance(BoardNav::calmSeconds + 1);
    signedIn = false;
    const QUrl page = at("/app/r/9");
    nav->navigate(page);
    loads.clear();

    nav->contentCrashed();
    EXPECT_EQ(loads, std::vector<QUrl>{page});
    for (const double wait : {2.0, 4.0, 8.0}) {
        clock.advance(wait + 5);
        nav->contentCrashed();
        ASSERT_EQ(waits.back(), wait);
        EXPECT_EQ(loads.size(), waits.size()) << "reloaded before its wait";
        waiting();
        EXPECT_EQ(loads.back(), page);
    }
    clock.advance(20);
    nav->contentCrashed();
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(waits.size(), 3u);
    EXPECT_EQ(loads.size(), 4u);

    clock.advance(BoardNav::calmSeconds + 1);
    nav->contentCrashed();
    EXPECT_EQ(loads.size(), 5u) << "a page that held a minute is reloaded at once";
    clock.advance(1);
    nav->contentCrashed();
    nav->load(at("/app/p/x"));
    waiting();
    EXPECT_EQ(loads.back(), at("/app/p/x")) << "a waiting reload replaced the user's page";
}

// Once the board stopped, a page the user asks for (a new link, Ctrl+R, "Try
// again") counts its crashes from none.
TEST_F(BoardNavTest, AskingForAPageStartsTheCrashCountAgain)
{
    signedIn = false;
    const QUrl page = at("/app/r/9");
    const auto stop = [&] {
        nav->navigate(page);
        for (int i = 0; i <= BoardNav::reloadsInARow; ++i) {
            clock.advance(1);
            nav->contentCrashed();
        }
    };
    for (const auto& ask : std::vector<std::function<void()>>{[&] { nav->navigate(at("/app/p/x")); },
                                                              [&] { nav->retry(); }}) {
        stop();
        ASSERT_EQ(stopped, 1);
        stopped = 0;
        ask();
        const size_t before = loads.size();
        clock.advance(1);
        nav->contentCrashed();
        EXPECT_EQ(stopped, 0);
        EXPECT_EQ(loads.size(), before + 1) << "the first crash after asking is reloaded at once";
    }
}

} // namespace
