// The real application on the private desktop, used as a person would use it:
// signed in to the fake platform, its popover opened from the tray, its windows
// open while it quits, its keys pressed and its wheel turned through XTest.
#include "../platform/DesktopHelpers.h"
#include "board/CookieFile.h"
#include "core/Accounts.h"
#include "core/Settings.h"
#include "core/SignIn.h"
#include "core/WebPlatform.h"
#include "core/Worker.h"
#include "platform/ScreenCapture.h"
#include "session/OCR.h"
#include "session/SessionLock.h"
#include "support/BoardSite.h"
#include "support/FakePlatform.h"
#include "support/FakeWebPlatform.h"
#include "support/JourneyDriver.h"
#include "support/TestSupport.h"
#include "support/TraySlash.h"
#include "ui/SettingsView.h"
#include "ui/SystemLook.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <functional>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>
#include <QScreen>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <map>
#include <optional>
#include <gtest/gtest.h>

namespace {

// The options a settings window could change, as the suite's file holds them.
std::string options(const QString& suite)
{
    auto store = Settings::suite(suite);
    std::string out;
    for (Settings::Key key :
         {Settings::Key::wrapMinute, Settings::Key::workoutMinute, Settings::Key::breakMinutes,
          Settings::Key::workdaySlug, Settings::Key::wrapOn, Settings::Key::workoutOn, Settings::Key::breakReminders,
          Settings::Key::offerCalls, Settings::Key::autoRecordCalls, Settings::Key::liveTips, Settings::Key::autoPin,
          Settings::Key::liveHearing, Settings::Key::trackWorkday, Settings::Key::includeTitles,
          Settings::Key::autoFileTeamCalls})
        out += QString("%1=%2 ").arg(Settings::name(key), store->value(Settings::name(key)).toString()).toStdString();
    return out;
}

// Signed in on the fake platform with two projects, up and showing its icon.
class InUse : public testing::Test {
protected:
    TempSupport support;
    FakePlatform platform;
    std::unique_ptr<FakeWebPlatform> web;
    const QString suite = "in-use-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    PrivateKeyring keyring;
    JourneyDriver app{ZELVAN_EXECUTABLE};
    QRect icon;

    void TearDown() override
    {
        app.stop();
        qunsetenv("ZELVAN_KEYCHAIN_SERVICE");
        Settings::removeSuite(suite);
    }

    // The fake platform up, approving every sign-in, and the suite pointed at it.
    void signedOut()
    {
        FakeWebPlatform::Options o;
        o.projects = {{"alpha", "Alpha", "owner"}, {"beta", "Beta", "member"}};
        web = std::make_unique<FakeWebPlatform>(platform, o);
        platform.start();
        qputenv("ZELVAN_KEYCHAIN_SERVICE", keyring.name().toUtf8());
        Settings(Settings::suite(suite)).setPlatformBase(platform.base());
    }

    void signIn()
    {
        signedOut();
        Settings settings(Settings::suite(suite));
        Accounts accounts(settings);
        ASSERT_TRUE(accounts.signIn(QString::fromStdString(web->options().key), "ada@example.com", "Ada Lovelace"));
        accounts.apply({"ada@example.com", "Ada Lovelace", std::nullopt},
                       {WebPlatform::project(platform.base(), "alpha", "Alpha", "owner"),
                        WebPlatform::project(platform.base(), "beta", "Beta", "member")});
    }

    void start(const QStringList& args = {}, std::map<QString, QString> more = {})
    {
        ASSERT_TRUE(slashOnScreen().isEmpty()) << "another slash is already in the tray";
        // A stand-in browser that writes down what it was handed.
        const QString bin = support.path() + "/bin";
        QDir().mkpath(bin);
        QFile opener(bin + "/xdg-open");
        if (opener.open(QIODevice::WriteOnly)) {
            opener.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + browserLog().toUtf8() + "\"\n");
            opener.close();
            opener.setPermissions(opener.permissions() | QFile::ExeOwner);
        }
        std::map<QString, QString> env = std::move(more);
        env["PATH"] = bin + ":" + qEnvironmentVariable("PATH");
        ASSERT_TRUE(app.launch({.suite = suite, .keyringService = keyring.name(), .args = args, .env = env})) << err();
        ASSERT_TRUE(waitFor([this] { return !(icon = slashOnScreen()).isEmpty(); }, 60)) << "no icon in the tray";
    }

    std::string err() { return app.log().toStdString(); }

    QString browserLog() const { return support.path() + "/browser.txt"; }
    // What the board handed to the browser, one address a line.
    QStringList browser() const { return QString::fromUtf8(readFile(browserLog())).split('\n', Qt::SkipEmptyParts); }
    bool logSays(const QString& text) { return QString::fromUtf8(app.log()).contains(text); }

    // The board, through a link handed to the running app; its window once it
    // shows `title`.
    QRect openBoard(const QString& title)
    {
        QProcess link;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZELVAN_DEFAULTS_SUITE", suite);
        env.insert("ZELVAN_KEYCHAIN_SERVICE", keyring.name());
        link.setProcessEnvironment(env);
        link.start(ZELVAN_EXECUTABLE, {"zelvan://board"});
        link.waitForFinished(60'000);
        QRect window;
        waitFor([&] { return !(window = windowOnScreen(title)).isEmpty(); }, 120);
        return window;
    }

    // The running app's board opened on its home: the one web session it holds
    // on the platform.
    std::optional<std::string> boardSession(BoardSite& site)
    {
        if (openBoard("Board /app").isEmpty() || site.liveSessions().size() != 1)
            return std::nullopt;
        return *site.liveSessions().begin();
    }

    // A web session in the board profile's cookie file, which the engine writes in its own time.
    bool sessionOnDisk() const
    {
        const auto all = CookieFile::read(support.file("board") + "/Cookies");
        return std::any_of(all.begin(), all.end(), [](const QNetworkCookie& c) { return c.name() == "zv_sess"; });
    }

    // The board home, replaced by a page of the test's own.
    void boardHome(const std::string& html)
    {
        platform.route("GET", "/app", [html](const httplib::Request&, httplib::Response& res) {
            res.set_content(html, "text/html; charset=utf-8");
        });
    }

    // "Sign out" in the settings window, clicked until `done`.
    void signOutFromSettings(const std::function<bool()>& done) { clickInSettings(JourneyDriver::signOutLink(suite), done); }

    // The settings window, opened from the popover, clicked at `at` until `done`.
    void clickInSettings(const QPoint& at, const std::function<bool()>& done)
    {
        ASSERT_FALSE(at.isNull());
        ASSERT_FALSE(openPopover().isEmpty()) << "no popover\n" << err();
        ASSERT_TRUE(JourneyDriver::clickInSettings(at, done)) << err();
    }

    // A click on the tray icon; the popover's frame once it shows.
    QRect openPopover()
    {
        QRect frame;
        waitFor(
            [&] {
                if (!(frame = windowOnScreen("Zelvan")).isEmpty())
                    return true;
                JourneyDriver::click(icon.center());
                return waitFor([&] { return !(frame = windowOnScreen("Zelvan")).isEmpty(); }, 5);
            },
            60);
        return frame;
    }

    // "End my day…" from the popover's footer, chosen with the keyboard.
    // On a loaded machine the keys can reach the popover before it holds the
    // keyboard: then it is closed and opened again for another try.
    void openEndOfDay()
    {
        const bool shown = waitFor(
            [&] {
                if (openPopover().isEmpty())
                    return false;
                // Up from nothing selects the last row (Quit); three more reach "End my day…".
                run("xdotool", {"key", "Up", "Up", "Up", "Up", "Return"});
                if (waitFor([] { return !windowOnScreen("End my day").isEmpty(); }, 15))
                    return true;
                run("xdotool", {"key", "Escape"});
                return false;
            },
            90);
        ASSERT_TRUE(shown) << "no end-of-day window\n" << err();
    }

    // The board process's shown windows other than the one titled `board`: the
    // page's dialogs and pickers.
    std::vector<ShownWindow> pageDialogs(const QString& board)
    {
        std::vector<ShownWindow> out;
        for (const qint64 pid : childProcesses(app.pid()))
            for (const ShownWindow& w : visibleWindows(pid))
                if (windowName(w.id) != board)
                    out.push_back(w);
        return out;
    }
    // The ids of the shown windows titled exactly `title`.
    static QStringList windowIds(const QString& title)
    {
        QProcess p;
        p.start("xdotool", {"search", "--onlyvisible", "--name", '^' + title + '$'});
        p.waitForFinished(20'000);
        return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }
    // The height of the frame the window manager draws above a window: its title bar.
    static int frameTop(const QString& id)
    {
        QProcess p;
        p.start("xprop", {"-id", id, "_NET_FRAME_EXTENTS"});
        p.waitForFinished(20'000);
        const QStringList parts = QString::fromUtf8(p.readAllStandardOutput()).section('=', 1).split(',');
        return parts.size() == 4 ? parts[2].trimmed().toInt() : 0;
    }
    static QString windowName(const QString& id)
    {
        QProcess p;
        p.start("xdotool", {"getwindowname", id});
        p.waitForFinished(20'000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    // Whether `site` was asked for `path`.
    static bool asked(const FakePlatform& site, const std::string& path)
    {
        const auto requests = site.requests();
        return std::any_of(requests.begin(), requests.end(), [&](const auto& r) { return r.path == path; });
    }
    // A zelvan: link handed to the running app.
    void handOver(const QString& link)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZELVAN_DEFAULTS_SUITE", suite);
        env.insert("ZELVAN_KEYCHAIN_SERVICE", keyring.name());
        p.setProcessEnvironment(env);
        p.start(ZELVAN_EXECUTABLE, {link});
        p.waitForFinished(60'000);
    }
    // The log file and the one before it, oldest first.
    QString logFiles() const
    {
        return QString::fromUtf8(readFile(support.file("zelvan.log.1")) + readFile(support.file("zelvan.log")));
    }

    // The board's window (the one large window of the board's process) and its title.
    ShownWindow boardWindow;
    QString boardTitle()
    {
        for (const qint64 pid : childProcesses(app.pid()))
            for (const ShownWindow& w : visibleWindows(pid))
                if (w.frame.width() >= 720) {
                    boardWindow = w;
                    return windowName(w.id);
                }
        return QString();
    }

    // The web engine's page processes under the board's process.
    QList<qint64> renderers()
    {
        QList<qint64> out, look = childProcesses(app.pid());
        while (!look.isEmpty()) {
            const qint64 pid = look.takeFirst();
            look += childProcesses(pid);
            if (readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).contains("--type=renderer"))
                out << pid;
        }
        return out;
    }
    qint64 renderersMiB()
    {
        qint64 kib = 0;
        for (const qint64 pid : renderers())
            kib += std::max<qint64>(0, processStatus(pid, "VmRSS"));
        return kib / 1024;
    }

    void endsCleanly()
    {
        ASSERT_TRUE(app.ended(120)) << err();
        EXPECT_EQ(app.exitCode(), 0) << err();
        EXPECT_FALSE(app.log().contains("corrupt")) << err();
    }
};

} // namespace

TEST_F(InUse, SigtermWithTheEndOfDayWindowOpenEndsCleanly)
{
    signIn();
    start();
    openEndOfDay();
    app.terminate();
    endsCleanly();
}

TEST_F(InUse, CtrlQWithTheEndOfDayWindowOpenEndsCleanly)
{
    signIn();
    start();
    openEndOfDay();
    ASSERT_FALSE(openPopover().isEmpty()) << "no popover\n" << err();
    run("xdotool", {"key", "ctrl+q"});
    endsCleanly();
}

// "End my day…" against the test platform ends with the day's summary in the
// window, read off the screen, and Escape closes the window.
TEST_F(InUse, TheEndOfDayWindowShowsTheSummaryAndEscapeClosesIt)
{
    signIn();
    start();
    openEndOfDay();
    const auto endOfDay = [] {
        const QStringList ids = windowIds("End my day");
        return ids.isEmpty() ? QString() : ids.first();
    };
    const QString id = endOfDay();
    ASSERT_FALSE(id.isEmpty()) << err();
    QImage shot;
    QString seen;
    const bool summed = waitFor(
        [&] {
            shot = QGuiApplication::primaryScreen()->grabWindow(id.toULongLong()).toImage();
            seen = OCR::text(shot.scaled(shot.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            return seen.contains("Follow up on today") && seen.contains("Highlights");
        },
        120);
    if (const QString kept = qEnvironmentVariable("ZELVAN_SNAPSHOT_DIR"); !kept.isEmpty())
        shot.save(kept + "/end-of-day-done.png");
    ASSERT_TRUE(summed) << "the window shows:\n" << seen.toStdString() << "\n" << err();
    EXPECT_FALSE(seen.contains("Writing your end-of-day summary")) << seen.toStdString();
    // Escape in the window, clicked first so that the keys are its own.
    EXPECT_TRUE(waitFor(
        [&] {
            run("xdotool", {"mousemove", "--window", id, "40", "30", "click", "1", "key", "Escape"});
            return waitFor([&] { return endOfDay().isEmpty(); }, 5);
        },
        60))
        << err();
    EXPECT_TRUE(app.running());
}

// "Sign in to Zelvan" and "Sign out" each change the account shown in the
// settings window under the click: Escape still closes the window after either.
TEST_F(InUse, EscapeClosesTheSettingsWindowAfterASignInAndASignOut)
{
    signedOut();
    start();
    const auto escapeCloses = [&] {
        run("xdotool", {"key", "Escape"});
        return waitFor([] { return windowOnScreen("Zelvan Settings").isEmpty(); }, 30);
    };
    // Clicked again only until the sign-in has started: the button goes then.
    const auto started = [&] {
        const auto requests = platform.requests();
        return std::any_of(requests.begin(), requests.end(), [](const auto& r) { return r.path == "/device/start"; });
    };
    ASSERT_NO_FATAL_FAILURE(clickInSettings(JourneyDriver::buttonInSettings(suite, "Sign in to Zelvan"), started));
    ASSERT_TRUE(app.logged("sign-in: signed in as ", 120)) << err();
    EXPECT_TRUE(escapeCloses()) << "Escape after a sign-in\n" << err();

    ASSERT_NO_FATAL_FAILURE(signOutFromSettings([&] { return logSays("signed out ("); }));
    EXPECT_TRUE(escapeCloses()) << "Escape after a sign-out\n" << err();
    EXPECT_TRUE(app.running());
}

// Ten notches down and up at points all over the settings window: the page may
// scroll, no option moves.
TEST_F(InUse, TheWheelOverTheSettingsWindowChangesNoSetting)
{
    signIn();
    start();
    ASSERT_FALSE(openPopover().isEmpty()) << "no popover\n" << err();
    run("xdotool", {"key", "ctrl+comma"});
    QRect window;
    ASSERT_TRUE(waitFor([&] { return !(window = windowOnScreen("Zelvan Settings")).isEmpty(); }, 60))
        << "no settings window\n"
        << err();
    const auto before = options(suite);
    for (int y = window.top() + 20; y < window.bottom() - 20; y += 24) {
        for (int x : {window.left() + 150, window.left() + 280, window.left() + 420}) {
            run("xdotool", {"mousemove", QString::number(x), QString::number(y)});
            run("xdotool", {"click", "--repeat", "10", "--delay", "5", "5"});
            run("xdotool", {"click", "--repeat", "10", "--delay", "5", "4"});
        }
    }
    JourneyDriver::spend(1);
    EXPECT_EQ(options(suite), before);
    EXPECT_TRUE(app.running());
}

// The signed-in popover stands over the tray inside the screen, and the last
// row of its footer, Quit, answers a click.
TEST_F(InUse, ThePopoverFitsTheScreenAndItsQuitRowQuits)
{
    signIn();
    start();
    const QRect frame = openPopover();
    ASSERT_FALSE(frame.isEmpty()) << "no popover\n" << err();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect card = frame.adjusted(22, 22, -22, -22);
    EXPECT_TRUE(screen.contains(card)) << card.y() << " " << card.height();
    if (const QString kept = qEnvironmentVariable("ZELVAN_SNAPSHOT_DIR"); !kept.isEmpty()) {
        JourneyDriver::spend(1); // it springs in
        QGuiApplication::primaryScreen()
            ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
            .save(kept + "/popover-signed-in.png");
    }
    // Quit is the footer's last row: 14 of padding under it, about 30 high.
    ASSERT_TRUE(JourneyDriver::click({card.center().x(), card.bottom() - 14 - 12}));
    endsCleanly();
}

// The global key the popover shows beside "Kick in" works while it is open.
TEST_F(InUse, CtrlAltRWithThePopoverOpenStartsARecording)
{
    signIn();
    start();
    ASSERT_FALSE(openPopover().isEmpty()) << "no popover\n" << err();
    const QString dir = app.kickIn();
    ASSERT_FALSE(dir.isEmpty()) << "no recording started\n" << err();
    EXPECT_TRUE(app.logged("[Zelvan] recording started: ")) << err();
    ASSERT_TRUE(app.wrapUp());
    EXPECT_TRUE(waitFor([&] { return !SessionLock::isLocked(dir); }, 120)) << "the recording did not stop\n" << err();
}

// The board open at quit: the app ends cleanly and the board's next open finds
// the place and size the user gave it.
TEST_F(InUse, QuittingWithTheBoardOpenKeepsItsPlace)
{
    signIn();
    BoardSite site(platform, {.key = FakeWebPlatform::Options().key});
    // The page's title tells the width the board's process has given it.
    boardHome("<!doctype html><title>w0</title><script>const tell = () => { document.title = 'w' + innerWidth; };"
              " onresize = tell; tell();</script>");
    start();
    ASSERT_FALSE(openPopover().isEmpty()) << "no popover\n" << err();
    run("xdotool", {"key", "ctrl+o"});
    // The board: the one large window of ours, shown by the board's own process.
    QString board;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const qint64 pid : childProcesses(app.pid()))
                for (const ShownWindow& w : visibleWindows(pid))
                    if (w.frame.width() >= 720) {
                        board = w.id;
                        return true;
                    }
            return false;
        },
        120))
        << "no board window\n"
        << err();
    run("xdotool", {"windowsize", board, "900", "600"});
    run("xdotool", {"windowmove", board, "40", "30"});
    ASSERT_TRUE(waitFor([&] { return windowName(board) == "w900"; }, 60)) << windowName(board).toStdString();
    app.terminate();
    endsCleanly();
    const QByteArray geometry = Settings::suite(suite)->value("ZelvanBoard/geometry").toByteArray();
    ASSERT_FALSE(geometry.isEmpty()) << err();
    QWidget probe;
    ASSERT_TRUE(probe.restoreGeometry(geometry));
    EXPECT_EQ(probe.size(), QSize(900, 600));
}

// Signed in, the board opened in one run; in the next the user signs out from
// the settings window without opening the board: the server hears the sign-out
// and the board, opened after it, sends no trace of the old session.
TEST_F(InUse, SignOutEndsTheBoardsSessionWithoutOpeningIt)
{
    signIn();
    BoardSite site(platform, {.key = FakeWebPlatform::Options().key});
    start();
    ASSERT_FALSE(openPopover().isEmpty()) << "no popover\n" << err();
    run("xdotool", {"key", "ctrl+o"});
    ASSERT_TRUE(waitFor([&] { return site.liveSessions().size() == 1; }, 120)) << err();
    const std::string session = *site.liveSessions().begin();
    app.terminate();
    endsCleanly();

    start();
    signOutFromSettings([&] { return !site.signouts().empty(); });
    EXPECT_EQ(site.signouts(), std::vector<std::string>{session});
    const size_t before = platform.requests().size();

    // The board, opened now, carries no cookie of the old session.
    ASSERT_FALSE(openPopover().isEmpty()) << "no popover\n" << err();
    run("xdotool", {"key", "ctrl+o"});
    ASSERT_TRUE(waitFor(
        [&] {
            const auto requests = platform.requests();
            for (size_t i = before; i < requests.size(); ++i)
                if (requests[i].path == "/app" || requests[i].path == "/signin")
                    return true;
            return false;
        },
        120))
        << err();
    const auto requests = platform.requests();
    for (size_t i = before; i < requests.size(); ++i) {
        const auto& r = requests[i];
        const auto cookie = r.headers.find("Cookie");
        if (cookie != r.headers.end()) {
            EXPECT_EQ(cookie->second.find(session), std::string::npos) << r.path;
        }
    }
}

// A link right after the board was opened, while its web view is being signed
// in (here: the one-time link's answer held back), reaches its page once the
// sign-in lands, not the platform's sign-in page.
TEST_F(InUse, ALinkWhileTheBoardSignsInReachesItsPage)
{
    signIn();
    BoardSite site(platform, {.key = FakeWebPlatform::Options().key});
    FakePlatform::Gate landing;
    FakePlatform::Fault held;
    held.hold = landing.hold();
    platform.fail("GET", "/auth/app", held, 1);
    start();
    handOver("zelvan://board");
    ASSERT_TRUE(waitFor([&] { return landing.waiting() == 1; }, 120)) << err();
    handOver("zelvan://p/alpha");
    // The board has taken the link: it waits for the sign-in (or, as it did,
    // went to the sign-in page).
    ASSERT_TRUE(waitFor(
        [&] {
            return logSays("board: waits for the web sign-in under way, then opens " + platform.base() + "/app/p/alpha/")
                || asked(platform, "/signin");
        },
        120))
        << err();
    landing.open();
    EXPECT_TRUE(waitFor([] { return !windowOnScreen("Board /app/p/alpha/").isEmpty(); }, 120)) << err();
    EXPECT_FALSE(asked(platform, "/signin")) << err();
}

// A link to a page the platform answers with an error (a project the user can
// no longer open) right after the board signs in leaves the links after it
// free: each reaches its page.
TEST_F(InUse, LinksAfterAnErrorPageAtTheSignInReachTheirPages)
{
    signIn();
    BoardSite site(platform, {.key = FakeWebPlatform::Options().key});
    platform.route("GET", "/app/p/gone/?", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("<!doctype html><title>Nothing here</title><h1>404</h1>", "text/html; charset=utf-8");
    });
    start();
    handOver("zelvan://p/gone");
    ASSERT_TRUE(waitFor([] { return !windowOnScreen("Nothing here").isEmpty(); }, 120)) << err();
    handOver("zelvan://p/bramel");
    EXPECT_TRUE(waitFor([] { return !windowOnScreen("Board /app/p/bramel/").isEmpty(); }, 120)) << err();
    handOver("zelvan://board");
    EXPECT_TRUE(waitFor([] { return !windowOnScreen("Board /app").isEmpty(); }, 120)) << err();
    EXPECT_EQ(site.exchanges(), 1) << err();
}

// A board process that dies while it ends for a sign-out, before it could end
// its web session, has that session ended from its cookie file.
TEST_F(InUse, ABoardThatDiesWhileItSignsOutHasItsSessionEnded)
{
    signIn();
    BoardSite site(platform, {.key = FakeWebPlatform::Options().key});
    start();
    const std::optional<std::string> session = boardSession(site);
    ASSERT_TRUE(session) << err();
    const QString profile = support.file("board");
    ASSERT_TRUE(waitFor([&] { return sessionOnDisk(); }, 90)) << "the session cookie never reached the file";
    const QList<qint64> board = childProcesses(app.pid());
    ASSERT_EQ(board.size(), 1);
    // It hears of the sign-out only once it is gone.
    ::kill(pid_t(board[0]), SIGSTOP);
    signOutFromSettings([&] { return QFileInfo::exists(profile + "/signed-out"); });
    ::kill(pid_t(board[0]), SIGKILL);
    EXPECT_TRUE(waitFor([&] { return site.signouts() == std::vector<std::string>{*session}; }, 60)) << err();
    EXPECT_TRUE(site.liveSessions().empty()) << err();
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(profile); }, 60)) << err();
}

// Every web session the board gets is ended by a sign-out: also one it got
// after the user signed out with the board open and signed in again a while
// later, then closed the board and opened it again.
TEST_F(InUse, ASignOutEndsEveryWebSessionTheBoardGot)
{
    signIn();
    BoardSite site(platform, {.key = FakeWebPlatform::Options().key});
    start();
    ASSERT_TRUE(boardSession(site)) << err();
    signOutFromSettings([&] { return site.signouts().size() == 1; });
    // Past the board's pause between two exchanges of the account key.
    JourneyDriver::spend(21);
    handOver("--sign-in");
    ASSERT_TRUE(app.logged("sign-in: signed in as ", 120)) << err();
    ASSERT_FALSE(openBoard("Board /app").isEmpty()) << err();
    ASSERT_TRUE(waitFor([&] { return site.liveSessions().size() == 1; }, 60)) << err();

    ASSERT_TRUE(JourneyDriver::closeWindow("Board /app", 60)) << err();
    ASSERT_TRUE(waitFor([&] { return childProcesses(app.pid()).isEmpty(); }, 90)) << err();
    ASSERT_FALSE(openBoard("Board /app").isEmpty()) << err();
    signOutFromSettings([&] { return site.signouts().size() >= 2; });
    EXPECT_TRUE(waitFor([&] { return site.liveSessions().empty(); }, 60))
        << site.liveSessions().size() << " web session(s) outlived the sign-out\n"
        << err();
}

// A sign-out the app did not live to finish (killed while it signed out) leaves
// the board's profile marked for removal: the next launch ends the web session
// kept there and removes the profile, without opening the board.
TEST_F(InUse, AProfileASignOutLeftBehindGoesAtTheNextLaunch)
{
    signIn();
    BoardSite site(platform, {.key = FakeWebPlatform::Options().key});
    start();
    const std::optional<std::string> session = boardSession(site);
    ASSERT_TRUE(session) << err();
    app.terminate();
    endsCleanly();
    const QString profile = support.file("board");
    ASSERT_TRUE(waitFor([&] { return sessionOnDisk(); }, 60));
    // What the sign-out had done when it was killed: the account gone, the profile marked.
    {
        Settings settings(Settings::suite(suite));
        Accounts(settings).signOut();
    }
    writeFile(profile + "/signed-out", {});

    start();
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(profile); }, 60)) << err();
    EXPECT_TRUE(waitFor([&] { return site.signouts() == std::vector<std::string>{*session}; }, 60)) << err();
    EXPECT_TRUE(childProcesses(app.pid()).isEmpty()) << "the board was opened for it";
}

// A page that fills the window with one link; its title tells it has run.
static std::string fullPageLink(const std::string& href, const std::string& target, const std::string& script = {})
{
    return "<!doctype html><style>html,body{margin:0;height:100%}"
           " a{position:fixed;inset:0;display:block;background:#ddd}</style>"
           "<a id=\"l\" href=\""
        + href + "\" target=\"" + target + "\">link</a><script>" + script
        + "requestAnimationFrame(() => { document.title = 'Probe ready'; });</script>";
}

// A new window is the user's only when the click was for it: a clicked
// target=_blank link reaches the browser, a script's windows do not, and the
// page's console talk is logged on one line as the page's.
TEST_F(InUse, ANewWindowGoesToTheBrowserOnlyForTheClickThatAskedForIt)
{
    signIn();
    BoardSite site(platform, {.key = FakeWebPlatform::Options().key});
    boardHome(fullPageLink("https://example.org/clicked", "_blank",
                           "window.open('https://example.org/unasked');"
                           "console.log('\\x1b[31m[Zelvan] board: forged\\nsecond line');"
                           "l.addEventListener('click', () => setTimeout(() => {"
                           " window.open('https://example.org/late'); document.title = 'Probe done'; }, 300));"));
    start();
    const QRect board = openBoard("Probe ready");
    ASSERT_FALSE(board.isEmpty()) << err();
    EXPECT_TRUE(waitFor(
        [&] {
            JourneyDriver::click(board.center());
            return waitFor([&] { return browser().contains("https://example.org/clicked"); }, 5);
        },
        60))
        << browser().join(' ').toStdString() << "\n"
        << err();
    // A script's window after the click is refused, by the board or before it by the engine.
    ASSERT_TRUE(waitFor(
        [&] {
            return browser().contains("https://example.org/late") || logSays("example.org/late")
                || !windowOnScreen("Probe done").isEmpty();
        },
        60))
        << err();
    // A click again, while a slow machine had not handed the first one over yet,
    // opens it again; nothing else reaches the browser.
    QStringList others = browser();
    EXPECT_GE(others.removeAll("https://example.org/clicked"), 1);
    EXPECT_TRUE(others.isEmpty()) << others.join(' ').toStdString();
    EXPECT_TRUE(logSays("board: to the browser: https://example.org/clicked")) << err();
    // What the page said is in the log file, as the page's, and never on standard error.
    EXPECT_FALSE(app.log().contains("page says")) << err();
    EXPECT_FALSE(app.log().contains("\n[Zelvan] board: forged")) << err();
    app.stop();
    const QByteArray file = readFile(support.file("zelvan.log"));
    EXPECT_TRUE(file.contains("board: page says (")) << file.toStdString();
    EXPECT_FALSE(file.contains("\x1b[31m")) << "the page's text reached the log as it was";
    EXPECT_FALSE(file.contains("still not deleted")) << file.toStdString();
    EXPECT_FALSE(logSays("still not deleted")) << err();
}

// The board runs apart from the tray app, yet what it hands the app arrives: a
// zelvan: link the user clicks opens its page through the app's own handling,
// and the board's "Settings…" opens the app's settings window.
TEST_F(InUse, TheBoardsLinksAndSettingsReachTheApp)
{
    signIn();
    BoardSite site(platform, {.key = FakeWebPlatform::Options().key});
    boardHome(fullPageLink("zelvan://p/alpha", "_self"));
    start();
    const QRect window = openBoard("Probe ready");
    ASSERT_FALSE(window.isEmpty()) << err();
    // Its window stays out of the app's screen recordings like the app's own.
    QProcess find;
    find.start("xdotool", {"search", "--onlyvisible", "--name", "^Probe ready$"});
    ASSERT_TRUE(find.waitForFinished(20'000));
    const QString id = QString::fromUtf8(find.readAllStandardOutput()).split('\n').first().trimmed();
    QProcess mark;
    mark.start("xprop", {"-id", id, ScreenCapture::excludeProperty});
    ASSERT_TRUE(mark.waitForFinished(20'000));
    EXPECT_TRUE(mark.readAllStandardOutput().contains("= 1")) << id.toStdString();
    EXPECT_TRUE(waitFor(
        [&] {
            JourneyDriver::click(window.center());
            return app.logged("deep link project(slug: \"alpha\") -> /app/p/alpha/", 5);
        },
        60))
        << err();
    EXPECT_EQ(childProcesses(app.pid()).size(), 1) << "the link started another board";
    ASSERT_TRUE(JourneyDriver::click(window.center()));
    run("xdotool", {"key", "ctrl+comma"});
    EXPECT_TRUE(waitFor([&] { return !windowOnScreen("Zelvan Settings").isEmpty(); }, 60)) << err();
    // Both processes wrote the one log, each line whole.
    app.stop();
    const QString file = QString::fromUtf8(readFile(support.file("zelvan.log")));
    EXPECT_TRUE(file.contains("  launched ") && file.contains("  board: library loaded")) << file.toStdString();
    const QRegularExpression stamped("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  \\S");
    for (const QString& line : file.split('\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(stamped.match(line).hasMatch()) << line.toStdString();
}

// The board's process never outlives the app: killed outright, the app can say
// nothing, and the board ends all the same.
TEST_F(InUse, TheBoardEndsWhenTheAppIsKilled)
{
    signIn();
    BoardSite site(platform, {.key = FakeWebPlatform::Options().key});
    start();
    ASSERT_FALSE(openBoard("Board /app").isEmpty()) << err();
    const QList<qint64> boards = childProcesses(app.pid());
    ASSERT_EQ(boards.size(), 1);
    app.crash();
    // Gone, or a zombie left for whoever adopted it.
    const auto ended = [&] {
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(boards.first()));
        return stat.isEmpty() || stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z";
    };
    EXPECT_TRUE(waitFor(ended, 60)) << "the board's process outlived the app";
    EXPECT_TRUE(waitFor([] { return windowOnScreen("Board /app").isEmpty(); }, 60));
}

// A click inside another site's frame in the board is that site's: it saves no
// file, opens no window and follows no zelvan: link.
TEST_F(InUse, AClickInAForeignFrameCountsForNothing)
{
    signIn();
    BoardSite site(platform, {.key = FakeWebPlatform::Options().key});
    FakePlatform other;
    other.start();
    const std::string board = platform.base().toStdString();
    other.route("GET", "/(ready|clicked|opened)", [](const httplib::Request&, httplib::Response& res) {
        res.status = 204;
    });
    other.route("GET", "/frame", [board](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><style>html,body{margin:0;height:100%} div{position:fixed;inset:0;"
                        "background:#caa}</style><div id=\"d\">frame</div><script>"
                        "fetch('/ready'); d.addEventListener('click', () => { fetch('/clicked');"
                        " const f = document.createElement('a'); f.href = '"
                            + board
                            + "/files/fromframe.pdf'; f.download = ''; document.body.appendChild(f); f.click();"
                              " const a = document.createElement('a'); a.href = 'zelvan://p/fromframe';"
                              " a.target = '_top'; document.body.appendChild(a); a.click();"
                              " window.open('https://example.org/fromframe'); fetch('/opened'); });</script>",
                        "text/html");
    });
    boardHome("<!doctype html><title>Probe ready</title><style>html,body{margin:0;height:100%}"
              " iframe{position:fixed;inset:0;width:100%;height:100%;border:0}</style><iframe src=\""
              + other.base().toStdString() + "/frame\"></iframe>");
    start();
    const QRect window = openBoard("Probe ready");
    ASSERT_FALSE(window.isEmpty()) << err();
    ASSERT_TRUE(waitFor([&] { return asked(other, "/ready"); }, 60));
    ASSERT_TRUE(waitFor(
        [&] {
            JourneyDriver::click(window.center());
            return waitFor([&] { return asked(other, "/clicked"); }, 5);
        },
        60));
    // Each of the three is decided: the download and the link by the board,
    // logged; the window by the board or, with no click left for it, by the
    // engine before it.
    EXPECT_TRUE(waitFor([&] { return logSays("fromframe.pdf") || logSays("download refused"); }, 60)) << err();
    EXPECT_TRUE(waitFor(
        [&] {
            return browser().contains("https://example.org/fromframe") || logSays("example.org/fromframe")
                || asked(other, "/opened");
        },
        60))
        << err();
    EXPECT_TRUE(waitFor([&] { return logSays("zelvan://p/fromframe") || logSays("-> /app/p/fromframe"); }, 60)) << err();
    const QDir downloads(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    EXPECT_TRUE(downloads.entryList({"fromframe*"}, QDir::Files).isEmpty());
    EXPECT_TRUE(browser().isEmpty()) << browser().join(' ').toStdString();
    EXPECT_FALSE(logSays("-> /app/p/fromframe")) << err();
}

// One click of the user's lets the page save one file, however many it asks for.
TEST_F(InUse, OneClickSavesOneFile)
{
    signIn();
    BoardSite site(platform, {.key = FakeWebPlatform::Options().key});
    boardHome("<!doctype html><title>Probe ready</title><style>html,body{margin:0;height:100%}"
              " div{position:fixed;inset:0;background:#ddd}</style><div id=\"d\">files</div><script>"
              "d.addEventListener('click', () => { for (let n = 1; n <= 5; ++n) {"
              " const a = document.createElement('a'); a.href = '/files/five' + n + '.pdf'; a.download = '';"
              " document.body.appendChild(a); a.click(); } });</script>");
    start();
    const QRect window = openBoard("Probe ready");
    ASSERT_FALSE(window.isEmpty()) << err();
    ASSERT_TRUE(JourneyDriver::click(window.center()));
    const auto decided = [&] {
        const QString log = QString::fromUtf8(app.log());
        return log.count("board: downloaded five") + log.count("board: download refused");
    };
    ASSERT_TRUE(waitFor([&] { return decided() >= 5; }, 60)) << err();
    const QDir downloads(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    EXPECT_EQ(downloads.entryList({"five*"}, QDir::Files).size(), 1) << downloads.entryList().join(' ').toStdString();
}

// The browser gets http and https only, and only on a click: a link of another
// scheme is refused when clicked, a page's script sends the browser nowhere.
TEST_F(InUse, OnlyAClickedWebAddressReachesTheBrowser)
{
    signIn();
    BoardSite site(platform, {.key = FakeWebPlatform::Options().key});
    boardHome(fullPageLink("smb://fileserver/share", "_self", "location.href = 'https://example.org/noclick';"));
    start();
    const QRect window = openBoard("Probe ready");
    ASSERT_FALSE(window.isEmpty()) << err();
    ASSERT_TRUE(
        waitFor([&] { return browser().contains("https://example.org/noclick") || logSays("example.org/noclick"); }, 60))
        << err();
    ASSERT_TRUE(JourneyDriver::click(window.center()));
    ASSERT_TRUE(
        waitFor([&] { return browser().contains("smb://fileserver/share") || logSays("smb://fileserver/share"); }, 60))
        << err();
    EXPECT_TRUE(browser().isEmpty()) << browser().join(' ').toStdString();
}

// Over plain http to another machine (127.0.0.2 by name) the key never leaves:
// the account's refresh fails with a message naming the base.
TEST_F(InUse, PlainHttpToAnotherMachineNeverCarriesTheKey)
{
    platform.setAddress("127.0.0.2");
    signIn();
    start();
    ASSERT_TRUE(waitFor([&] { return logSays("me failed: ") || logSays("me: ada@example.com"); }, 60)) << err();
    for (const auto& r : platform.requests())
        EXPECT_FALSE(r.hasHeader("Authorization")) << r.path;
    EXPECT_TRUE(logSays("me failed: the account key is not sent over plain http to " + platform.base())) << err();
}

// The name of this machine in capitals is still this machine: the board signs in
// from the account key.
TEST_F(InUse, ABaseOnThisMachineInCapitalsSignsTheBoardIn)
{
    signIn();
    BoardSite site(platform, {.key = FakeWebPlatform::Options().key});
    Settings(Settings::suite(suite)).setPlatformBase(QStringLiteral("http://LOCALHOST:%1").arg(platform.port()));
    start();
    ASSERT_FALSE(openBoard("Board /app").isEmpty()) << err();
    EXPECT_EQ(site.exchanges(), 1);
}

// Signed out while the platform is away: the log says so, the user is told,
// and once the platform answers again the web session is ended there, by a
// retry of the same run (the box then goes) or at the next start (not told
// again).
class InUseMissedSignOut : public InUse, public ::testing::WithParamInterface<bool> {};

TEST_P(InUseMissedSignOut, IsSentWhenThePlatformAnswersAgain)
{
    const bool sameRun = GetParam();
    signIn();
    BoardSite site(platform, {.key = FakeWebPlatform::Options().key});
    start();
    const std::optional<std::string> session = boardSession(site);
    ASSERT_TRUE(session) << err();
    const int port = platform.port();
    platform.stop();
    signOutFromSettings([&] { return logSays("signed out ("); });
    ASSERT_TRUE(waitFor([&] { return logSays("board: cleared "); }, 60)) << err();
    EXPECT_TRUE(logSays(QStringLiteral("board: cleared 1 127.0.0.1 cookie(s) from the window"))) << err();
    EXPECT_FALSE(logSays("board: web session ended on the server (0)")) << err();
    const auto box = [] { return !windowOnScreen("Zelvan couldn’t end the web session").isEmpty(); };
    EXPECT_TRUE(waitFor(box, 60)) << err();
    if (!sameRun) {
        app.terminate();
        endsCleanly();
    }
    platform.setPort(port);
    platform.start();
    if (!sameRun)
        start();
    // In the same run, the app tries again a minute after it missed.
    EXPECT_TRUE(waitFor([&] { return !site.signouts().empty(); }, sameRun ? 180 : 60)) << err();
    EXPECT_EQ(site.signouts(), std::vector<std::string>{*session});
    if (sameRun)
        EXPECT_TRUE(waitFor([&] { return !box(); }, 60)) << "the box stayed after the session was ended\n" << err();
    else
        EXPECT_FALSE(box()) << "told again";
}

INSTANTIATE_TEST_SUITE_P(InUse, InUseMissedSignOut, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "sameRun" : "nextStart");
                         });

// A sign-out still on its way when the app quits, the platform slow to answer,
// is sent at the next start; with the board open and with it closed.
class InUseSigningOut : public InUse, public ::testing::WithParamInterface<bool> {};

TEST_P(InUseSigningOut, ASignOutOnItsWayAtTheQuitIsSentAtTheNextStart)
{
    const bool boardOpen = GetParam();
    signIn();
    BoardSite site(platform, {.key = FakeWebPlatform::Options().key});
    start();
    const std::optional<std::string> session = boardSession(site);
    ASSERT_TRUE(session) << err();
    if (!boardOpen) {
        ASSERT_TRUE(JourneyDriver::closeWindow("Board /app", 60)) << err();
        ASSERT_TRUE(waitFor([&] { return childProcesses(app.pid()).isEmpty(); }, 90)) << err();
    }
    // The platform holds the sign-out and never answers it.
    FakePlatform::Gate gate;
    FakePlatform::Fault slow;
    slow.hold = gate.hold();
    slow.drop = true;
    platform.fail("POST", "/auth/signout", slow, 1);
    signOutFromSettings([&] { return gate.waiting() == 1; });
    app.terminate();
    endsCleanly();
    gate.open();
    EXPECT_TRUE(site.signouts().empty());

    start();
    EXPECT_TRUE(waitFor([&] { return !site.signouts().empty(); }, 60)) << err();
    EXPECT_EQ(site.signouts(), std::vector<std::string>{*session});
    EXPECT_TRUE(waitFor([&] { return !QFile::exists(support.file("board-signout.json")); }, 60)) << err();
}

INSTANTIATE_TEST_SUITE_P(InUse, InUseSigningOut, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "boardOpen" : "boardClosed");
                         });

// Signed out with the board open or closed, the next account signed in on this
// computer finds nothing of the last one in the board's pages.
TEST_P(InUseSigningOut, SignOutLeavesNothingOfTheAccountInTheBoard)
{
    const bool boardOpen = GetParam();
    signIn();
    BoardSite site(platform, {.key = FakeWebPlatform::Options().key});
    FakePlatform other;
    other.start();
    const auto cachedLoads = BoardSite::leftoversPage(platform, other, "/app");
    start();
    ASSERT_FALSE(openBoard("Probe found nothing").isEmpty()) << err();
    EXPECT_EQ(*cachedLoads, 1);
    if (!boardOpen) {
        ASSERT_TRUE(JourneyDriver::closeWindow("Probe found nothing", 60)) << err();
        ASSERT_TRUE(waitFor([&] { return childProcesses(app.pid()).isEmpty(); }, 90)) << err();
    }
    signOutFromSettings([&] { return !site.signouts().empty(); });
    ASSERT_TRUE(waitFor([&] { return logSays("board: cleared "); }, 60)) << err();
    app.terminate();
    endsCleanly();

    // The next account.
    Settings settings(Settings::suite(suite));
    ASSERT_TRUE(Accounts(settings).signIn(QString::fromStdString(FakeWebPlatform::Options().key), "grace@example.com",
                                          "Grace Hopper"));
    start();
    handOver("zelvan://board");
    QString title;
    ASSERT_TRUE(waitFor([&] { return (title = boardTitle()).startsWith("Probe found"); }, 120)) << err();
    EXPECT_EQ(title.toStdString(), "Probe found nothing");
    EXPECT_EQ(*cachedLoads, 2) << "the script came from the last account's cache";
}

// A page that asks for windows, downloads and the browser without end, every
// request refused: the page's process does not grow with them, the log keeps
// its history and the terminal hears none of it, and the page still leaves by
// its link.
TEST_F(InUse, APagesRefusedRequestsCostNothingThatStays)
{
    signIn();
    BoardSite site(platform, {.key = FakeWebPlatform::Options().key});
    std::atomic<bool> go = false;
    platform.route("GET", "/go", [&go](const httplib::Request&, httplib::Response& res) {
        res.status = go ? 200 : 204;
    });
    boardHome(fullPageLink("/app/p/alpha", "_self",
                           "const wait = () => fetch('/go').then(r => r.status == 200 ? run() : setTimeout(wait, 200));"
                           "const run = () => { for (let i = 0; i < 2000; ++i) {"
                           " window.open('https://example.org/w' + i);"
                           " const a = document.createElement('a'); a.href = '/files/f' + i; a.download = '';"
                           " a.click(); }"
                           " for (let i = 0; i < 500; ++i) window.open('/app/p/w' + i);"
                           // The engine forwards as many of the downloads as it likes:
                           // the console's lines make sure the rate is passed.
                           " for (let i = 0; i < 500; ++i) console.log('Probe line ' + i);"
                           " document.title = 'Probe done'; };"
                           "onload = wait;"));
    start();
    const QRect window = openBoard("Probe ready");
    ASSERT_FALSE(window.isEmpty()) << err();
    JourneyDriver::spend(3);
    const qint64 before = renderersMiB();
    go = true;
    ASSERT_TRUE(waitFor([] { return !windowOnScreen("Probe done").isEmpty(); }, 300)) << err();
    JourneyDriver::spend(5);
    const qint64 after = renderersMiB();
    std::printf("page processes: %lld MiB before 4,500 refused requests, %lld MiB after\n", (long long)before,
                (long long)after);
    EXPECT_LE(after, before + 40) << "MiB kept by refused requests";
    EXPECT_TRUE(waitFor(
        [&] {
            JourneyDriver::click(window.center());
            return waitFor([] { return !windowOnScreen("Board /app/p/alpha").isEmpty(); }, 5);
        },
        120))
        << err();
    app.stop();
    const QString log = logFiles();
    EXPECT_TRUE(log.contains("  launched ")) << "the page pushed the launch out of the log";
    const qsizetype lines = log.count("board: window not opened") + log.count("board: download refused")
        + log.count("board: not sent to the browser") + log.count("board: page says");
    EXPECT_LT(lines, 200) << log.right(3000).toStdString();
    EXPECT_TRUE(log.contains(" more line(s) dropped")) << log.right(3000).toStdString();
    EXPECT_LT(app.log().count("[Zelvan] board: "), 200) << "the page's refusals on the terminal";
}

// A page that asks again within the same call, for ever, still gives way to a
// deep link: the window reaches the linked page.
TEST_F(InUse, ADeepLinkLeavesAPageThatAsksInALoop)
{
    signIn();
    BoardSite site(platform, {.key = FakeWebPlatform::Options().key});
    boardHome("<!doctype html><title>Probe ready</title><script>"
              "onload = () => setTimeout(() => { for (;;) alert('Probe asks'); }, 100);</script>");
    start();
    ASSERT_FALSE(openBoard("Probe ready").isEmpty()) << err();
    ASSERT_TRUE(waitFor([&] { return !pageDialogs("Probe ready").empty(); }, 90)) << err();
    handOver("zelvan://p/alpha");
    EXPECT_TRUE(waitFor([&] { return !windowOnScreen("Board /app/p/alpha/").isEmpty(); }, 90)) << err();
    EXPECT_TRUE(waitFor([&] { return pageDialogs("Board /app/p/alpha/").empty(); }, 30)) << err();
}

// A page whose process keeps ending is reloaded at once the first time, then
// after longer and longer waits, and then no more: the window says what
// happened, and its button tries again.
TEST_F(InUse, APageThatKeepsCrashingIsNotReloadedForEver)
{
    signIn();
    // A dark board page: only the board's own page can show light here.
    BoardSite site(platform, {.key = FakeWebPlatform::Options().key, .background = "rgb(20, 22, 26)"});
    start({}, {{"ZELVAN_COLOR_SCHEME", "light"}});
    const QRect window = openBoard("Board /app");
    ASSERT_FALSE(window.isEmpty()) << err();
    const auto crashes = [&] {
        const QString log = QString::fromUtf8(app.log());
        return log.count("board: web content process ended") + log.count("board: the page keeps stopping");
    };
    for (int n = 1; n <= 8 && !logSays("board: the page keeps stopping"); ++n) {
        // Its page process, once it has one again.
        QList<qint64> pages;
        ASSERT_TRUE(waitFor([&] { return !(pages = renderers()).isEmpty() || logSays("keeps stopping"); }, 120))
            << err();
        for (const qint64 pid : pages)
            ::kill(pid_t(pid), SIGKILL);
        ASSERT_TRUE(waitFor([&] { return crashes() >= n; }, 120)) << err();
    }
    ASSERT_TRUE(logSays("board: the page keeps stopping")) << err();
    EXPECT_TRUE(logSays("board: web content process ended -> reload\n")) << err();
    EXPECT_TRUE(logSays("board: web content process ended again -> reload in 2 s")) << err();
    ASSERT_TRUE(waitFor([&] { return boardTitle() == "Zelvan"; }, 60)) << err();
    if (const QString kept = qEnvironmentVariable("ZELVAN_SNAPSHOT_DIR"); !kept.isEmpty()) {
        JourneyDriver::spend(5); // for the page to be drawn
        const QRect f = boardWindow.frame;
        QGuiApplication::primaryScreen()->grabWindow(0, f.x(), f.y(), f.width(), f.height()).save(kept + "/board-stopped.png");
    }
    // The page says so in the desktop's scheme: near the window's lower left
    // corner is the page's own background.
    const auto pageLightness = [&] {
        const QRect f = boardWindow.frame;
        return QGuiApplication::primaryScreen()->grabWindow(0, f.x() + 20, f.bottom() - 30, 1, 1).toImage().pixelColor(0, 0).lightness();
    };
    EXPECT_TRUE(waitFor([&] { return pageLightness() > 160; }, 60)) << "a dark page in the light scheme";
    // "Try again" sits in the middle of the page, below the window's bars.
    ASSERT_TRUE(waitFor(
        [&] {
            for (const int below : {20, 40, 0, 60})
                if (JourneyDriver::click(boardWindow.frame.center() + QPoint(0, below))
                    && waitFor([] { return !windowOnScreen("Board /app").isEmpty(); }, 5))
                    return true;
            return false;
        },
        120))
        << err();

    // Asked again, the page counts its crashes from none: the next one is
    // reloaded at once.
    const int before = crashes();
    QList<qint64> pages;
    ASSERT_TRUE(waitFor([&] { return !(pages = renderers()).isEmpty(); }, 120)) << err();
    for (const qint64 pid : pages)
        ::kill(pid_t(pid), SIGKILL);
    ASSERT_TRUE(waitFor([&] { return crashes() > before; }, 120)) << err();
    EXPECT_EQ(QString::fromUtf8(app.log()).count("board: the page keeps stopping"), 1) << err();
    EXPECT_TRUE(waitFor([] { return !windowOnScreen("Board /app").isEmpty(); }, 120)) << err();
}

// Ctrl+W closes the board, and the board's memory goes with it: the web engine
// runs in a process of the board's own that ends with its window, so 30 s after
// the window closed the tray app is about as large as before it opened. A second
// "open board" raises the window it has. The figures are printed for the record.
TEST_F(InUse, CtrlWClosesTheBoardAndItsMemoryComesBack)
{
    signIn();
    BoardSite site(platform, {.key = FakeWebPlatform::Options().key});
    start();
    const auto mib = [](qint64 pid) { return processStatus(pid, "VmRSS") / 1024; };
    JourneyDriver::spend(5);
    const qint64 before = mib(app.pid()), threadsBefore = processStatus(app.pid(), "Threads");
    const QRect window = openBoard("Board /app");
    ASSERT_FALSE(window.isEmpty()) << err();
    const QList<qint64> boards = childProcesses(app.pid());
    ASSERT_TRUE(openBoard("Board /app") == window) << err();
    EXPECT_EQ(childProcesses(app.pid()), boards) << "a second board process";
    JourneyDriver::spend(5);
    const qint64 open = mib(app.pid()), threadsOpen = processStatus(app.pid(), "Threads");
    // The board's process, and the web engine's helpers it started.
    qint64 boardOpen = 0, boardThreads = 0, helpers = 0;
    for (const qint64 pid : boards) {
        boardOpen += mib(pid);
        boardThreads += processStatus(pid, "Threads");
        for (const qint64 helper : childProcesses(pid))
            helpers += mib(helper);
    }
    JourneyDriver::click(window.center());
    run("xdotool", {"key", "ctrl+w"});
    ASSERT_TRUE(app.logged("board: window closed", 60)) << err();
    JourneyDriver::spend(30);
    const qint64 after = mib(app.pid()), threadsAfter = processStatus(app.pid(), "Threads");
    std::printf("board memory: tray %lld MiB / %lld threads before, %lld MiB / %lld threads open (board process %lld "
                "MiB / %lld threads, its helpers %lld MiB), %lld MiB / %lld threads 30 s after closing\n",
                (long long)before, (long long)threadsBefore, (long long)open, (long long)threadsOpen,
                (long long)boardOpen, (long long)boardThreads, (long long)helpers, (long long)after,
                (long long)threadsAfter);
    EXPECT_TRUE(windowOnScreen("Board /app").isEmpty());
    EXPECT_TRUE(childProcesses(app.pid()).isEmpty()) << "the board's process outlived its window";
    EXPECT_GT(after, 0);
    EXPECT_LE(after, before + 30) << "MiB kept after the board closed";
    EXPECT_LE(threadsAfter, threadsBefore + 2) << "threads kept after the board closed";
    // Wanted again, the board comes back in a process of its own.
    EXPECT_FALSE(openBoard("Board /app").isEmpty()) << err();
    EXPECT_EQ(childProcesses(app.pid()).size(), 1);
}

// Whatever ends the board while a page's dialog, its file picker or a download
// is open, its process ends cleanly, keeps the window's place and leaves no
// half a file in Downloads.
// One test for each dialog: four launches of the app and its board in one test
// outlast a test's time on a loaded machine.
class InUseWithAPageDialog : public InUse, public ::testing::WithParamInterface<int> {};

TEST_P(InUseWithAPageDialog, AQuitWithAPageDialogOpenEndsTheBoardCleanly)
{
    signIn();
    BoardSite site(platform, {.key = FakeWebPlatform::Options().key});
    // A file that comes one byte a second.
    FakePlatform::Fault slow;
    slow.sendEvery = std::chrono::milliseconds(1000);
    platform.fail("GET", "/files/slow.pdf", slow, -1);
    const QDir downloads(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    const auto downloading = [&] { return !downloads.entryList({".zelvan-*"}, QDir::Files | QDir::Hidden).isEmpty(); };
    const std::string ready = "<!doctype html><title>Probe ready</title><style>html,body{margin:0;height:100%}"
                              " input,a{position:fixed;inset:0;width:100%;height:100%;display:block}</style>";
    const struct {
        std::string page;
        bool click; // the picker and the download need the user
    } cases[] = {
        {ready + "<script>onload = () => setTimeout(() => alert('Probe asks'), 100);</script>", false},
        {ready + "<script>onload = () => setTimeout(() => confirm('Probe asks'), 100);</script>", false},
        {ready + "<input type=\"file\">", true},
        {ready + "<a href=\"/files/slow.pdf\" download>slow</a>", true},
    };
    const auto& c = cases[GetParam()];
    boardHome(c.page);
    start();
    const QRect window = openBoard("Probe ready");
    ASSERT_FALSE(window.isEmpty()) << err();
    ASSERT_TRUE(waitFor(
        [&] {
            if (c.click)
                JourneyDriver::click(window.center());
            return waitFor([&] { return !pageDialogs("Probe ready").empty() || downloading(); }, 5);
        },
        90))
        << err();
    app.terminate();
    endsCleanly();
    EXPECT_FALSE(logSays("board: its process ended")) << err();
    EXPECT_FALSE(Settings::suite(suite)->value("ZelvanBoard/geometry").toByteArray().isEmpty());
    EXPECT_TRUE(downloads.entryList({"slow*", ".zelvan-*"}, QDir::Files | QDir::Hidden).isEmpty())
        << downloads.entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
}

static std::string pageDialogName(const ::testing::TestParamInfo<int>& info)
{
    static const char* const names[] = {"alert", "confirm", "filePicker", "download"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(InUse, InUseWithAPageDialog, ::testing::Range(0, 4), pageDialogName);

// A page that asks again as soon as it is answered never holds the board: its
// dialog names the page's host, and a deep link, Ctrl+W or the window's close
// button each close it with the page.
TEST_F(InUse, APageDialogNeverTakesTheWindow)
{
    signIn();
    BoardSite site(platform, {.key = FakeWebPlatform::Options().key});
    boardHome("<!doctype html><title>Probe ready</title><script>"
              "const again = () => { alert('Probe asks'); setTimeout(again, 0); };"
              " onload = () => setTimeout(again, 100);</script>");
    start();
    const auto asking = [&] {
        std::vector<ShownWindow> shown;
        waitFor([&] { return !(shown = pageDialogs("Probe ready")).empty(); }, 90);
        return shown;
    };
    ASSERT_FALSE(openBoard("Probe ready").isEmpty()) << err();
    const auto dialogs = asking();
    ASSERT_EQ(dialogs.size(), 1u) << err();
    EXPECT_EQ(windowName(dialogs[0].id).toStdString(),
              QStringLiteral("127.0.0.1:%1 says").arg(platform.port()).toStdString());
    if (const QString kept = qEnvironmentVariable("ZELVAN_SNAPSHOT_DIR"); !kept.isEmpty()) {
        const QRect f = dialogs[0].frame;
        QGuiApplication::primaryScreen()
            ->grabWindow(0, f.x(), f.y(), f.width(), f.height())
            .save(kept + "/board-page-dialog.png");
    }
    {
        SCOPED_TRACE("a deep link");
        handOver("zelvan://p/alpha");
        EXPECT_TRUE(waitFor([&] { return !windowOnScreen("Board /app/p/alpha/").isEmpty(); }, 90)) << err();
        EXPECT_TRUE(waitFor([&] { return pageDialogs("Board /app/p/alpha/").empty(); }, 30)) << err();
    }
    {
        SCOPED_TRACE("Ctrl+W");
        handOver("zelvan://board");
        ASSERT_FALSE(asking().empty()) << err();
        run("xdotool", {"key", "ctrl+w"});
        EXPECT_TRUE(waitFor([&] { return childProcesses(app.pid()).isEmpty(); }, 90)) << err();
    }
    {
        SCOPED_TRACE("the close button");
        ASSERT_FALSE(openBoard("Probe ready").isEmpty()) << err();
        ASSERT_FALSE(asking().empty()) << err();
        EXPECT_TRUE(JourneyDriver::closeWindow("Probe ready", 60)) << err();
        EXPECT_TRUE(waitFor([&] { return childProcesses(app.pid()).isEmpty(); }, 90)) << err();
    }
    EXPECT_FALSE(logSays("board: its process ended")) << err();
}

// The board follows the desktop's scheme as every other window does, whatever
// colour its page has: its menu bar, its toolbar, its menus and a page's dialog
// are dark on a dark desktop and light on a light one, while the page keeps its
// own colour.
// The dialog is wide enough for the window manager to write the asking host
// whole in its title bar, not "127.... says". One test for each scheme: one
// launch each.
class InUseInAScheme : public InUse, public ::testing::WithParamInterface<bool> {
protected:
    bool dark() const { return GetParam(); }
    const char* scheme() const { return dark() ? "dark" : "light"; }
    // The tray's slash is found by its light-scheme colour: the launch alone here.
    void launchInTheScheme(const QStringList& args = {}, std::map<QString, QString> env = {})
    {
        env["ZELVAN_COLOR_SCHEME"] = scheme();
        ASSERT_TRUE(app.launch({.suite = suite, .keyringService = keyring.name(), .args = args, .env = env})) << err();
    }
    // The shown window of the app or its board titled `title`.
    ShownWindow shown(const QString& title)
    {
        ShownWindow found;
        waitFor(
            [&] {
                for (const qint64 pid : QList<qint64>{app.pid()} + childProcesses(app.pid()))
                    for (const ShownWindow& w : visibleWindows(pid))
                        if (windowName(w.id) == title)
                            found = w;
                return !found.id.isEmpty();
            },
            60);
        return found;
    }
    static QImage grab(const QRect& r)
    {
        return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
    }
    // What shows there once it is drawn: two grabs alike in a row.
    static QImage settled(const QRect& r)
    {
        QImage image, before;
        waitFor(
            [&] {
                before = image;
                image = grab(r);
                return !before.isNull() && image == before;
            },
            30);
        return image;
    }
    // Lightness along a stretch of one line, its middle value.
    static int lightness(const QImage& image, int y, int x0, int x1)
    {
        std::vector<int> v;
        for (int x = x0; x < x1; ++x)
            v.push_back(image.pixelColor(x, y).lightness());
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    }
    bool ofTheScheme(int lightness) const { return dark() ? lightness < 90 : lightness > 170; }
    void keep(const QImage& image, const QString& name) const
    {
        if (const QString kept = qEnvironmentVariable("ZELVAN_SNAPSHOT_DIR"); !kept.isEmpty())
            image.save(kept + QString("/%1-%2.png").arg(name, scheme()));
    }
};

TEST_P(InUseInAScheme, TheBoardAndItsDialogsFollowTheSchemeAndTheTitleNamesTheHost)
{
    signIn();
    BoardSite site(platform, {.key = FakeWebPlatform::Options().key});
    // A page of the other scheme's colour.
    boardHome(std::string("<!doctype html><title>Probe ready</title><body style=\"background:")
              + (dark() ? "rgb(240, 242, 245)" : "rgb(7, 8, 11)")
              + "\"><script>document.onclick = () => alert('Probe asks');</script>");
    launchInTheScheme();
    ASSERT_FALSE(openBoard("Probe ready").isEmpty()) << err();
    const QRect f = shown("Probe ready").frame;
    ASSERT_FALSE(f.isEmpty()) << err();
    // The page has painted its colour, then a click asks.
    ASSERT_TRUE(
        waitFor([&] { return (grab(f).pixelColor(f.width() / 2, f.height() / 2).lightness() > 128) == dark(); }, 90))
        << err();
    std::vector<ShownWindow> dialogs;
    ASSERT_TRUE(waitFor(
        [&] {
            JourneyDriver::click(f.center());
            return waitFor([&] { return !(dialogs = pageDialogs("Probe ready")).empty(); }, 5);
        },
        90))
        << err();
    const QRect d = dialogs[0].frame;
    const int top = frameTop(dialogs[0].id);
    ASSERT_GT(top, 6) << "no title bar over the dialog";
    const QImage dialog = settled(d.adjusted(0, -top, 0, 0));
    const QImage window = grab(f);
    keep(window, "board");
    keep(dialog, "board-dialog");
    const int w = window.width();
    const int menuBar = lightness(window, 8, w / 4, w / 4 + 40);
    const int toolbar = lightness(window, 34, w / 4, w / 4 + 40);
    EXPECT_TRUE(ofTheScheme(menuBar)) << "menu bar lightness " << menuBar;
    EXPECT_TRUE(ofTheScheme(toolbar)) << "toolbar lightness " << toolbar;
    EXPECT_FALSE(ofTheScheme(lightness(window, window.height() / 2, w / 4, w / 4 + 40))) << "the page keeps its colour";
    const int dialogL = lightness(dialog, top + 6, 4, dialog.width() - 4);
    EXPECT_TRUE(ofTheScheme(dialogL)) << "dialog lightness " << dialogL;

    // The title's letters on the title bar, beside the window icon and before
    // the three buttons, as wide as the whole title in the window manager's
    // font ("sans bold 8" in the private desktop's openbox).
    const QString title = QStringLiteral("127.0.0.1:%1 says").arg(platform.port());
    EXPECT_EQ(windowName(dialogs[0].id), title);
    const int whole = QFontMetrics(QFont("Sans", 8, QFont::Bold)).horizontalAdvance(title);
    int first = -1, last = -1;
    for (int x = 20; x < dialog.width() - 55; ++x)
        for (int y = 3; y < top - 3; ++y)
            if (std::abs(qGray(dialog.pixel(x, y)) - qGray(dialog.pixel(19, y))) > 60) {
                first = first < 0 ? x : first;
                last = x;
            }
    EXPECT_GE(last - first + 1, whole * 85 / 100)
        << "the title bar shows " << last - first + 1 << " px of a " << whole << " px title";

    // The menus of its menu bar too: the first one, once the dialog is answered.
    ASSERT_TRUE(waitFor(
        [&] {
            JourneyDriver::click(d.center());
            run("xdotool", {"key", "Return"});
            return waitFor([&] { return pageDialogs("Probe ready").empty(); }, 5);
        },
        60))
        << err();
    std::vector<ShownWindow> menus;
    ASSERT_TRUE(waitFor(
        [&] {
            JourneyDriver::click(f.topLeft() + QPoint(25, 8));
            return waitFor([&] { return !(menus = pageDialogs("Probe ready")).empty(); }, 5);
        },
        60))
        << err();
    const QImage menu = settled(menus[0].frame);
    keep(menu, "board-menu");
    const int menuL = lightness(menu, menu.height() - 4, 2, menu.width() - 2);
    EXPECT_TRUE(ofTheScheme(menuL)) << "menu lightness " << menuL;
}

// The page that says the platform cannot be reached is in the desktop's scheme.
TEST_P(InUseInAScheme, TheFailurePageFollowsTheScheme)
{
    signIn();
    BoardSite site(platform, {.key = FakeWebPlatform::Options().key});
    launchInTheScheme();
    ASSERT_FALSE(openBoard("Board /app").isEmpty()) << err();
    platform.stop();
    handOver("zelvan://p/alpha");
    ASSERT_TRUE(waitFor([&] { return logSays("board: load failed: "); }, 120)) << err();
    ASSERT_TRUE(waitFor([&] { return boardTitle() == "Zelvan"; }, 60)) << err();
    // Near the window's lower left corner is the page's own background.
    const QRect f = boardWindow.frame;
    const auto page = [&] { return grab(QRect(f.x() + 20, f.bottom() - 30, 1, 1)).pixelColor(0, 0).lightness(); };
    EXPECT_TRUE(waitFor([&] { return ofTheScheme(page()); }, 60)) << "page lightness " << page();
    keep(settled(f), "board-failure");
}

// The settings window open while a sign-in goes through ends its first screen
// between two rows once the account and its projects are in, as it does when
// opened afterwards: no row is cut through at the page's bottom edge.
TEST_P(InUseInAScheme, TheSettingsWindowOpenThroughASignInEndsBetweenRows)
{
    FakeWebPlatform::Options o;
    o.approval = FakeWebPlatform::Approval::hold;
    o.projects = {{"alpha", "Alpha", "owner"}, {"beta", "Beta", "member"}};
    web = std::make_unique<FakeWebPlatform>(platform, o);
    platform.start();
    qputenv("ZELVAN_KEYCHAIN_SERVICE", keyring.name().toUtf8());
    Settings(Settings::suite(suite)).setPlatformBase(platform.base());
    launchInTheScheme({"--sign-in"}, {{"ZELVAN_NO_BROWSER", "1"}});
    ASSERT_TRUE(app.logged("sign-in: code ")) << err();
    const QRect f = shown("Zelvan Settings").frame;
    ASSERT_FALSE(f.isEmpty()) << err();
    web->approve();
    ASSERT_TRUE(app.logged("me: ada@example.com")) << err();

    // Where the page, its scroll bar and the rows sit: the same view laid out
    // here over the account the sign-in left. Only the page's height, its
    // fold, may differ.
    Settings settings(Settings::suite(suite));
    Accounts accounts(settings);
    ASSERT_TRUE(accounts.signedIn());
    SignIn signIn;
    SettingsView view(accounts, signIn, Worker::shared(), {}, {});
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    SystemLook::relayout(&view);
    auto* page = view.findChild<QScrollArea*>();
    ASSERT_TRUE(page);
    const QRect rows(page->viewport()->mapTo(&view, QPoint()), page->viewport()->size());
    const QScrollBar* bar = page->verticalScrollBar();
    const int barX = bar->mapTo(&view, bar->rect().center()).x();

    // The page's bottom edge is where the scroll bar's groove ends, a shade
    // off the window's own colour; ink on the page's last lines is a row cut
    // there. The window may show the rows before they are fitted for a moment.
    QImage shot;
    int edge = 0, ink = 0;
    const auto cut = [&] {
        shot = grab(f);
        const int background = qGray(shot.pixel(5, 5));
        edge = rows.top() + 10;
        while (edge < shot.height() && std::abs(qGray(shot.pixel(barX, edge)) - background) > 4)
            ++edge;
        ink = 0;
        for (int y = edge - 3; y < edge + 2; ++y)
            for (int x = rows.left(); x < rows.right() - 4; ++x)
                ink += std::abs(qGray(shot.pixel(x, y)) - background) > 40;
        return ink > 0;
    };
    waitFor([&] { return !cut(); }, 30);
    keep(shot, "settings-after-sign-in");
    ASSERT_EQ(shot.size(), view.size());
    ASSERT_GT(edge, rows.top() + rows.height() / 2) << "no scroll bar groove found";
    EXPECT_EQ(ink, 0) << "a row is cut through at the page's bottom edge (y " << edge << ")";
}

INSTANTIATE_TEST_SUITE_P(InUse, InUseInAScheme, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "dark" : "light"; });

// A page that floods its console is logged with its frame's origin at a bounded
// rate: what the log held before it stays.
TEST_F(InUse, APageConsoleFloodLeavesTheLogsHistory)
{
    signIn();
    BoardSite site(platform, {.key = FakeWebPlatform::Options().key});
    FakePlatform other;
    other.start();
    other.route("GET", "/frame", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><script>console.log('from the frame');</script>", "text/html");
    });
    boardHome("<!doctype html><title>Probe ready</title><iframe id=\"f\" src=\"" + other.base().toStdString()
              + "/frame\"></iframe><script>f.onload = () => { for (let i = 0; i < 40000; ++i)"
                " console.log('flood ' + i + ' ' + 'x'.repeat(40)); document.title = 'Probe done'; };</script>");
    start();
    ASSERT_FALSE(openBoard("Probe done").isEmpty()) << err();
    EXPECT_TRUE(waitFor([&] { return logFiles().contains(" dropped"); }, 120)) << logFiles().right(2000).toStdString();
    app.stop();
    const QString log = logFiles();
    EXPECT_TRUE(log.contains("  launched ")) << "the flood pushed the launch out of the log";
    EXPECT_TRUE(log.contains("board: page says (" + other.base() + "): from the frame"))
        << log.right(3000).toStdString();
    EXPECT_TRUE(log.contains("board: page says (" + platform.base() + "): flood 0 "));
    EXPECT_LT(log.count("board: page says"), 200);
}

// The web engine's own lines, however many, go to the log file, never to the
// terminal that started zelvan.
TEST_F(InUse, TheWebEnginesOwnLinesStayOffStandardError)
{
    signIn();
    BoardSite site(platform, {.key = FakeWebPlatform::Options().key});
    ASSERT_TRUE(app.launch({.suite = suite,
                            .keyringService = keyring.name(),
                            .env = {{"QTWEBENGINE_CHROMIUM_FLAGS", "--enable-logging=stderr --v=1"}}}))
        << err();
    ASSERT_FALSE(openBoard("Board /app").isEmpty()) << err();
    ASSERT_TRUE(JourneyDriver::closeWindow("Board /app", 60)) << err();
    ASSERT_TRUE(waitFor([&] { return childProcesses(app.pid()).isEmpty(); }, 90)) << err();
    app.stop();
    for (const QByteArray& line : app.log().split('\n'))
        EXPECT_TRUE(line.isEmpty() || line.startsWith("[Zelvan] ")) << line.toStdString();
    EXPECT_TRUE(logFiles().contains("  board: engine: ")) << "the engine said nothing";
}

// The user's click on the board's own page is the page's: a foreign frame that
// moves itself to a board file right after it saves nothing.
TEST_F(InUse, AForeignFrameCannotSpendTheBoardsClick)
{
    signIn();
    BoardSite site(platform, {.key = FakeWebPlatform::Options().key});
    FakePlatform other;
    other.start();
    other.route("GET", "/ready", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    const std::string file = platform.base().toStdString() + "/files/fromframe.pdf";
    other.route("GET", "/frame", [file](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><script>fetch('/ready'); addEventListener('message', () => {"
                        " location.href = '"
                            + file + "'; });</script>",
                        "text/html");
    });
    boardHome("<!doctype html><title>Probe ready</title><style>html,body{margin:0;height:100%}"
              " div{position:fixed;left:0;top:0;width:100%;height:50%;background:#ddd}"
              " iframe{position:fixed;left:0;top:50%;width:100%;height:50%;border:0}</style>"
              "<div id=\"d\">the board's own text</div><iframe src=\""
              + other.base().toStdString()
              + "/frame\"></iframe><script>d.addEventListener('click', () => frames[0].postMessage('go', '*'));"
                "</script>");
    start();
    const QRect window = openBoard("Probe ready");
    ASSERT_FALSE(window.isEmpty()) << err();
    ASSERT_TRUE(waitFor([&] { return asked(other, "/ready"); }, 60));
    ASSERT_TRUE(JourneyDriver::click({window.center().x(), window.top() + window.height() / 4}));
    EXPECT_TRUE(waitFor([&] { return logSays("downloaded fromframe") || logSays("download refused"); }, 60)) << err();
    EXPECT_TRUE(logSays("board: download refused from 127.0.0.1 (asked by a frame)")) << err();
    const QDir downloads(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    EXPECT_TRUE(downloads.entryList({"fromframe*"}, QDir::Files).isEmpty());
}

// The device sign-in against plain http on another machine (127.0.0.2 by name)
// is refused before anything is sent, with the words the key's refusal uses.
TEST_F(InUse, APlainHttpSignInToAnotherMachineIsRefused)
{
    platform.setAddress("127.0.0.2");
    FakeWebPlatform web(platform, {});
    platform.start();
    Settings(Settings::suite(suite)).setPlatformBase(platform.base());
    ASSERT_TRUE(app.launch(
        {.suite = suite, .keyringService = keyring.name(), .args = {"--sign-in"}, .env = {{"ZELVAN_NO_BROWSER", "1"}}}))
        << err();
    ASSERT_TRUE(waitFor([&] { return logSays("sign-in: signed in as") || logSays("not sent over plain http"); }, 120))
        << err();
    EXPECT_TRUE(logSays("sign-in: the account key is not sent over plain http to " + platform.base())) << err();
    EXPECT_FALSE(logSays("sign-in: signed in as")) << err();
    EXPECT_TRUE(platform.requests().empty()) << platform.requests().front().path;
}
