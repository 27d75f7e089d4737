// The board window in Qt WebEngine on the private desktop, against the fake
// platform over real HTTP.
#include "board/Board.h"
#include "board/CookieFile.h"
#include "core/Log.h"
#include "core/Accounts.h"
#include "core/Settings.h"
#include "platform/DesktopHelpers.h"
#include "support/BoardSite.h"
#include "support/FakePlatform.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <algorithm>
#include <map>

namespace {

// True if any request the fake platform recorded so far had this exact path, query excluded.
bool sawPath(const FakePlatform& platform, const std::string& path)
{
    for (const auto& r : platform.requests())
        if (r.path == path)
            return true;
    return false;
}

// Members are built in declaration order: site needs platform, settings needs dir, accounts needs
// settings and board needs accounts. They are destroyed in reverse, so the board goes before what
// it uses.
class BoardBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform.start();
        other.start();
        // Points the board at the first fake platform; other stands for a foreign site.
        settings.setPlatformBase(platform.base());
        // signedIn is read on each call, so a test can flip it before calling signedOut.
        board.isSignedIn = [this] { return signedIn; };
        board.accountKey = [] { return QStringLiteral("zv_test_account_key"); };
        // Browser hand-overs are recorded here instead of opening a real browser.
        board.openBrowser = [this](const QUrl& url) { browser.push_back(url); };
        // Downloads land in a temporary folder, so the test can list exactly what was written.
        board.downloadFolder = downloads.path();
        // done, refused and colours collect the board's signals in the order emitted.
        QObject::connect(&board, &Board::downloaded, [this](const QString& path) { done.push_back(path); });
        QObject::connect(&board, &Board::downloadFailed, [this](const QString& why) { refused.push_back(why); });
        QObject::connect(&board, &Board::pageColour, [this](const QColor& c) { colours.push_back(c); });
    }

    // Empty when the board has no current url yet.
    QString path() const { return board.currentURL() ? board.currentURL()->path() : QString(); }
    // runJavaScript does not wait for the script, so callers poll with waitFor for its effect.
    void js(const QString& script) { board.view()->page()->runJavaScript(script); }

    TempSupport support;
    FakePlatform platform;
    FakePlatform other;
    BoardSite site{platform};
    QTemporaryDir dir;
    QTemporaryDir downloads;
    Settings settings{std::make_unique<Settings::Store>(dir.filePath("s.conf"))};
    Accounts accounts{settings};
    Board board{accounts};
    bool signedIn = true;
    std::vector<QUrl> browser;
    std::vector<QString> done, refused;
    std::vector<QColor> colours;
};

// One board is used through all sections in order: sign-in, links, downloads, sign-out, load
// failure and close. Each section relies on the state the one before it left.
TEST_F(BoardBrowser, SignedInBoardLinksDownloadsAndSignOut)
{
    {
        SCOPED_TRACE("opens signed in through the exchange");
        // The colon is percent-encoded in the url, and the title expected shows it decoded.
        board.show(QUrl(platform.base() + "/app/r/rec%3A1"));
        ASSERT_TRUE(waitFor([&] { return board.view()->title() == "Board /app/r/rec:1"; }, 120)) << path().toStdString();
        // Exactly one exchange, and no sign-in page on the way, means the board signed its web
        // view in with the account key alone.
        EXPECT_EQ(site.exchanges(), 1);
        EXPECT_EQ(site.liveSessions().size(), 1u);
        EXPECT_FALSE(sawPath(platform, "/signin"));
        EXPECT_EQ(board.window()->windowTitle(), "Board /app/r/rec:1");
        // The board reports the page's background colour once the page has loaded.
        ASSERT_TRUE(waitFor([&] { return !colours.empty(); }, 30));
        EXPECT_EQ(colours.back(), QColor(240, 242, 245));
        // The session cookie may reach the board's cookie list after the page shows, so this polls
        // for it.
        EXPECT_TRUE(waitFor(
            [&] {
                return std::any_of(board.cookies().begin(), board.cookies().end(),
                                   [](const QNetworkCookie& c) { return c.name() == "zv_sess"; });
            },
            30));
    }
    {
        SCOPED_TRACE("an outside host goes to the browser when clicked, not by a script");
        // A navigation made by script to an outside host must be cancelled, not handed to the
        // browser.
        js("location.href = 'https://example.org/script'");
        js("const o = document.createElement('a'); o.href = 'https://example.org/outside'; o.id = 'outside';"
           " o.style = 'position:fixed;left:20px;top:300px;width:200px;height:40px;display:block;background:#ccc';"
           " o.textContent = 'outside'; document.body.appendChild(o);");
        // Waiting for the log line makes sure the script navigation was decided before the click,
        // so it cannot be mistaken for one.
        ASSERT_TRUE(waitFor([&] { return slogFlush(), logLines().join(QChar(10)).contains("example.org/script"); }, 30));
        // The link's box starts at (20, 300) and is 200 by 40, so (60, 320) in the view falls
        // inside it.
        const QPoint at = board.view()->mapToGlobal(QPoint(60, 320));
        // The click is retried until it registers, in case the window is not yet ready for X
        // events. xdotool sends real input, so the board sees a user action.
        ASSERT_TRUE(waitFor(
            [&] {
                run("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
                return waitFor([&] { return !browser.empty(); }, 5);
            },
            60));
        // Only the clicked url was handed over; the earlier script navigation was not.
        EXPECT_EQ(browser, std::vector<QUrl>{QUrl("https://example.org/outside")});
        // The hand-over left the board on its own page.
        EXPECT_EQ(path(), "/app/r/rec:1");
        js("document.getElementById('outside').remove()");
    }
    {
        SCOPED_TRACE("two downloads of one name keep both files; a foreign frame may not download");
        // The foreign platform serves a file as an attachment, so only the board's download policy
        // can stop the frame.
        other.route("GET", "/files/evil.bin", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Disposition", "attachment; filename=\"evil.bin\"");
            res.set_content("evil", "application/octet-stream");
        });
        // Two links the user clicks (real clicks through the X server), and a
        // foreign frame that downloads by itself.
        js("for (const n of [1, 2]) { const a = document.createElement('a'); a.href = '/files/report.pdf?n=' + n; "
           "a.download = ''; a.textContent = 'report ' + n; a.id = 'report' + n;"
           " a.style = 'position:fixed;left:20px;top:' + (n * 60) + 'px;width:200px;height:40px;display:block;"
           "background:#ccc;z-index:9';"
           " document.body.appendChild(a); }"
           "const f = document.createElement('iframe'); f.src = '"
           + other.base()
           + "/files/evil.bin';"
             " document.body.appendChild(f);");
        // The frame's download is refused before any link is clicked, which keeps its refusal
        // apart from the two clicks.
        ASSERT_TRUE(waitFor([&] { return !refused.empty(); }, 60));
        QWidget* view = board.view();
        // Link n sits at top n*60 with height 40, so y = n*60 + 20 is its middle.
        for (int n : {1, 2}) {
            ASSERT_TRUE(waitFor(
                [&] {
                    const QPoint at = view->mapToGlobal(QPoint(60, n * 60 + 20));
                    run("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
                    // A click counts once done holds n files, so the second click is not satisfied
                    // by the first download.
                    return waitFor([&] { return done.size() >= size_t(n); }, 5);
                },
                60))
                << n;
        }
        const QDir folder(downloads.path());
        // The second file of the same name gets " 2" before its extension rather than replacing
        // the first.
        EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden, QDir::Name), (QStringList{"report 2.pdf", "report.pdf"}));
        QStringList contents{QString::fromUtf8(readFile(folder.filePath("report.pdf"))),
                             QString::fromUtf8(readFile(folder.filePath("report 2.pdf")))};
        // Contents are sorted because which click's file got the plain name depends on the order
        // the downloads finished.
        contents.sort();
        EXPECT_EQ(contents, (QStringList{"contents of report.pdf from 1", "contents of report.pdf from 2"}));
        // Exactly one refusal, the foreign frame's; neither clicked download was refused.
        EXPECT_EQ(refused, std::vector<QString>{"refused"});
    }
    {
        SCOPED_TRACE("sign-out posts our session cookie to the platform and lands on the sign-in page");
        // The only session the site holds, made by the exchange in the first section.
        const std::string session = *site.liveSessions().begin();
        // Cleared first, so the sign-in page reached after sign-out is not replaced by a new
        // exchange.
        signedIn = false;
        board.signedOut();
        // Both the sign-in page and the site's record of the sign-out are awaited, since either
        // may come first.
        ASSERT_TRUE(waitFor([&] { return path() == "/signin" && !site.signouts().empty(); }, 60))
            << path().toStdString();
        EXPECT_EQ(site.signouts(), std::vector<std::string>{session});
        // Every sign-out request must carry our session cookie and no other.
        for (const auto& r : platform.requests()) {
            if (r.path == "/auth/signout") {
                EXPECT_EQ(r.header("Cookie"), "zv_sess=" + session);
            }
        }
        // The session cookie is gone from the board's store too, not just ended on the site.
        EXPECT_TRUE(std::none_of(board.cookies().begin(), board.cookies().end(),
                                 [](const QNetworkCookie& c) { return c.name() == "zv_sess"; }));
    }
    {
        SCOPED_TRACE("a failed load shows the failure page and Reload tries the page asked for again");
        // The .invalid domain is reserved and never resolves, so any load there fails at the
        // network level.
        settings.setPlatformBase("http://nohost.invalid");
        int failures = 0;
        // Counts failed loads on the page from here on, including ones the reload below makes.
        QObject::connect(board.view()->page(), &QWebEnginePage::loadFinished, [&](bool ok) { failures += ok ? 0 : 1; });
        // toHtml answers through a callback, so this waits for it before checking the text.
        const auto failurePage = [&] {
            QString html;
            bool got = false;
            board.view()->page()->toHtml([&](const QString& h) {
                html = h;
                got = true;
            });
            waitFor([&] { return got; }, 10);
            return html.contains(QString::fromUtf8("Can’t reach nohost.invalid"));
        };
        board.show(QUrl("http://nohost.invalid/app"));
        ASSERT_TRUE(waitFor([&] { return failures == 1 && failurePage(); }, 60));
        // While the failure page shows, the window title falls back to the app's name.
        EXPECT_EQ(board.window()->windowTitle(), "Zelvan");
        // Reloading the failure page itself would succeed; only the page asked for fails again.
        board.reload();
        // A second failure shows the reload asked for the failed url again rather than reloading
        // the failure page.
        ASSERT_TRUE(waitFor([&] { return failures == 2; }, 60));
        EXPECT_TRUE(waitFor(failurePage, 60));
    }
    {
        SCOPED_TRACE("closing the window");
        // close leaves the board reporting it is no longer open.
        board.close();
        EXPECT_FALSE(board.isOpen());
    }
}

TEST_F(BoardBrowser, ThePlatformsErrorPagesShowAndBackLeavesTheFailurePage)
{
    // Loads that ended, whatever their outcome, by path. A page sent elsewhere
    // before it has loaded in full leaves no entry of its own in the history (a
    // client redirect), so each step waits for the last one's end.
    std::map<QString, int> ended;
    board.show(QUrl(platform.base() + "/app"));
    // The view may not exist right after show, and the handler below needs its page.
    ASSERT_TRUE(waitFor([&] { return board.view() != nullptr; }, 60));
    QObject::connect(board.view()->page(), &QWebEnginePage::loadingChanged, [&](const QWebEngineLoadingInfo& info) {
        if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
            ++ended[info.url().path()];
    });
    // Waiting until loading stops keeps this first load's end from being counted with later ones.
    ASSERT_TRUE(waitFor([&] { return board.view()->title() == "Board /app" && !board.view()->page()->isLoading(); }, 120))
        << path().toStdString();
    platform.route("GET", "/app/gone", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("<!doctype html><title>Gone from the platform</title><p>404</p>", "text/html");
    });
    js("location.href = '/app/gone'");
    // The 404 page ends as a load of its own path; the title check shows the platform's page is
    // displayed.
    ASSERT_TRUE(waitFor([&] { return ended["/app/gone"] == 1; }, 60)) << board.view()->title().toStdString();
    EXPECT_EQ(board.view()->title(), "Gone from the platform");
    // The page is the platform's answer, not a failure of ours.
    js("location.reload()");
    ASSERT_TRUE(waitFor([&] { return ended["/app/gone"] == 2; }, 60));
    EXPECT_EQ(board.view()->url().path(), "/app/gone");
    EXPECT_EQ(board.window()->windowTitle(), "Gone from the platform");
    slogFlush();
    EXPECT_FALSE(logLines().join('\n').contains("load failed")) << logLines().join('\n').toStdString();

    // A dropped connection is a network failure. Back leaves the failure page
    // for the page before the failed one, whether it is pressed the moment the
    // load fails, while the failure page still loads (the engine then folds
    // the two loads into one and reports none of the page it goes back to), or
    // once the failure page shows; the window is that page's again.
    FakePlatform::Fault drop;
    drop.drop = true;
    // The loop below loads this path three times and expects each load to fail.
    platform.fail("GET", "/app/dropped", drop, -1);
    // Board load failures counted from the log, so each case can expect exactly one more.
    const auto failures = [] { return logLines().filter("board: load failed").size(); };
    // Back is done once the board shows the 404 page again, is not loading, and the window title
    // is that page's.
    const auto backAt = [&] {
        return waitFor(
            [&] {
                return board.view()->url().path() == "/app/gone" && !board.view()->page()->isLoading()
                    && board.window()->windowTitle() == "Gone from the platform";
            },
            60);
    };
    enum class When { failed, failurePageShown, failurePageLoaded };
    const struct {
        const char* name;
        When when;
    } backs[] = {
        {"the moment the load fails", When::failed},
        {"as the failure page shows, still loading", When::failurePageShown},
        {"once the failure page has loaded", When::failurePageLoaded},
    };
    qsizetype failed = 0;
    for (const auto& b : backs) {
        SCOPED_TRACE(b.name);
        bool pressed = false;
        // Back is pressed at most once per case, at the first event matching the case's moment.
        const auto press = [&](When now) {
            if (!pressed && now == b.when) {
                pressed = true;
                board.goBack();
            }
        };
        const auto loads = QObject::connect(board.view()->page(), &QWebEnginePage::loadingChanged,
                                            [&](const QWebEngineLoadingInfo& info) {
                                                // The board's failure page has a data: url, which
                                                // tells its loads apart from the real page's.
                                                const bool page = info.url().scheme() == "data";
                                                // The real page failing marks the moment the load
                                                // fails; the failure page succeeding marks it
                                                // loaded.
                                                if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && !page)
                                                    press(When::failed);
                                                else if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus
                                                         && page)
                                                    press(When::failurePageLoaded);
                                            });
        // urlChanged to a data: url marks the failure page showing while it may still load.
        const auto shown = QObject::connect(board.view(), &QWebEngineView::urlChanged, [&](const QUrl& url) {
            if (url.scheme() == "data")
                press(When::failurePageShown);
        });
        js("location.href = '/app/dropped'");
        // Both one more logged failure and a press are needed before the case is judged.
        ASSERT_TRUE(waitFor([&] { return failures() == failed + 1 && pressed; }, 60)) << path().toStdString();
        ++failed;
        // Disconnected before the next case, so its handlers cannot press for it.
        QObject::disconnect(loads);
        QObject::disconnect(shown);
        EXPECT_TRUE(backAt()) << board.view()->url().toString().left(80).toStdString() << " titled "
                              << board.window()->windowTitle().toStdString();
    }
    // Back there, Reload reloads the page shown, not the one that failed.
    const int loads = ended["/app/gone"];
    board.reload();
    EXPECT_TRUE(waitFor([&] { return ended["/app/gone"] > loads; }, 60));
    EXPECT_TRUE(backAt());
    slogFlush();
    // No failure beyond the three cases, so Reload did not retry the dropped page.
    EXPECT_EQ(failures(), failed);
}

TEST_F(BoardBrowser, AForeignFrameWritesNoFileAndOpensNoBrowser)
{
    // The board must be on its own page first, so the check at the end can see whether the frame
    // moved it.
    board.show(QUrl(platform.base() + "/app"));
    ASSERT_TRUE(waitFor([&] { return board.view()->title() == "Board /app"; }, 120)) << path().toStdString();
    // Another site's frame tries to drop files through blob: and data: links
    // and to open a browser window, with no click.
    other.route("GET", "/frame", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(
            "<!doctype html><script>"
            "const drop = (href, name) => { const a = document.createElement('a'); a.href = href; a.download = name;"
            " document.body.appendChild(a); a.click(); };"
            "onload = () => { drop(URL.createObjectURL(new Blob(['echo pwned'])), 'run.sh');"
            " drop('data:text/plain,hello', 'note.txt'); window.open('https://example.org/popup');"
            " document.title = 'tried';"
            " setTimeout(() => { location.href = 'zelvan://session/rec:9'; }, 1000); };"
            "</script><body>frame</body>",
            "text/html");
    });
    js("const f = document.createElement('iframe'); f.src = '" + other.base() + "/frame'; document.body.appendChild(f);");
    // One refusal each for the frame's two downloads.
    ASSERT_TRUE(waitFor([&] { return refused.size() >= 2; }, 60)) << refused.size();
    // The board's own page, downloading by script with no click of the user's.
    js("const a = document.createElement('a'); a.href = '/files/report.pdf?n=9'; a.download = '';"
       " document.body.appendChild(a); a.click();");
    ASSERT_TRUE(waitFor([&] { return refused.size() >= 3; }, 60)) << refused.size();
    // Two seconds is longer than the frame's one-second delay before its zelvan: link.
    QThread::msleep(2000); // the frame's link, had it been followed, would have moved the board by now
    // No download finished and no file was written, hidden ones included.
    EXPECT_TRUE(done.empty());
    EXPECT_TRUE(QDir(downloads.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(browser.empty());
    EXPECT_EQ(path(), "/app") << "a foreign frame's zelvan: link was followed";
}

// A second run of the app: a new board over the same support folder, whose
// profile finds the first run's cookies on disk only.
TEST(BoardRuns, ANewRunReusesTheSessionOnDiskAndSignsItOutWithoutOpening)
{
    // Each run below builds a new board over this one support folder and one fake platform.
    TempSupport support;
    FakePlatform platform;
    BoardSite site{platform};
    platform.start();
    QTemporaryDir dir;
    Settings settings{std::make_unique<Settings::Store>(dir.filePath("s.conf"))};
    settings.setPlatformBase(platform.base());
    Accounts accounts{settings};
    bool signedIn = true;
    // Every board built here shares signedIn and the key. openBrowser discards urls, since this
    // test makes no hand-overs.
    const auto makeBoard = [&] {
        auto board = std::make_unique<Board>(accounts);
        board->isSignedIn = [&] { return signedIn; };
        board->accountKey = [] { return QStringLiteral("zv_test_account_key"); };
        board->openBrowser = [](const QUrl&) {};
        return board;
    };
    // Empty when the board has not made its view.
    const auto title = [](Board& b) { return b.view() ? b.view()->title() : QString(); };

    std::string session;
    {
        SCOPED_TRACE("first run: signed in through the exchange");
        auto board = makeBoard();
        board->show(QUrl(platform.base() + "/app"));
        ASSERT_TRUE(waitFor([&] { return title(*board) == "Board /app"; }, 120));
        ASSERT_EQ(site.liveSessions().size(), 1u);
        // Kept to check that the third run's sign-out ends this very session.
        session = *site.liveSessions().begin();
        board->close();
        // Destroying the board releases its profile, which lets the engine write its cookies to
        // disk.
        board.reset();
        // The engine writes its cookie file in its own time.
        const QString file = QDir(support.path()).filePath("board/Cookies");
        ASSERT_TRUE(waitFor(
            [&] {
                const auto all = CookieFile::read(file);
                return std::any_of(all.begin(), all.end(), [](const QNetworkCookie& c) { return c.name() == "zv_sess"; });
            },
            120));
    }
    {
        SCOPED_TRACE("second run: the first open reuses the session on disk");
        auto board = makeBoard();
        board->show(QUrl(platform.base() + "/app/p/x"));
        ASSERT_TRUE(waitFor([&] { return title(*board) == "Board /app/p/x"; }, 120));
        // Still one exchange in all: the second run signed in with the cookie read from disk.
        EXPECT_EQ(site.exchanges(), 1);
        board->close();
    }
    {
        // Sign-out must end the session from disk even though this board was never shown.
        SCOPED_TRACE("third run: sign-out before the board was opened ends the session");
        auto board = makeBoard();
        signedIn = false;
        board->signedOut();
        ASSERT_TRUE(waitFor([&] { return !site.signouts().empty(); }, 60));
        EXPECT_EQ(site.signouts(), std::vector<std::string>{session});
        // Signing out did not open the board.
        EXPECT_FALSE(board->isOpen());
        board.reset();
        // The next opening carries no cookie of the old session.
        auto next = makeBoard();
        // Requests recorded so far are skipped; only the next opening's requests are checked.
        const size_t before = platform.requests().size();
        next->show(QUrl(platform.base() + "/app"));
        // With no session and signedIn false, the board lands on the sign-in page.
        ASSERT_TRUE(waitFor([&] { return title(*next) == "Sign in"; }, 120));
        const auto requests = platform.requests();
        // No request of this opening may carry the old session's value in its Cookie header.
        for (size_t i = before; i < requests.size(); ++i)
            EXPECT_EQ(requests[i].header("Cookie").find(session), std::string::npos) << requests[i].path;
    }
}

} // namespace

