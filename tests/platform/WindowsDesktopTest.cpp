/*
 * Checks the X11 window source against real windows on the test display: which shown windows it
 * lists and in what front-to-back order, which application owns each one, which application is in
 * front, and which applications still run once minimised. Windows are made with TestWindow and Qt,
 * then renamed, raised and minimised through xdotool. Every answer is polled with waitFor rather
 * than read once. A private X server with no window manager and a display with nothing behind it
 * cover the cases where the source has less or nothing to read, and there the queries must come
 * back empty.
 */
#include "DesktopHelpers.h"
#include "TestWindow.h"
#include "platform/linux/XWindows.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QWidget>
#include <QStandardPaths>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

// The same text is expected back both as the listed title and from frontTitle.
const QString meet = QStringLiteral("Meet - abc-defg-hij - Google Chrome");

// Runs xdotool with these arguments; every caller asserts on the result before relying on the
// change it makes.
bool xdotool(const QStringList& args)
{
    return run(QStringLiteral("xdotool"), args);
}

// First listed window with this pid, or nullopt when it is not listed, for example once it has
// been minimised.
std::optional<Windows::Win> find(Windows& windows, qint32 pid)
{
    for (const Windows::Win& w : windows.list())
        if (w.pid == pid)
            return w;
    return std::nullopt;
}

// Position of the first window with this pid, or -1 if absent; with a front-to-back list, a
// smaller index means nearer the front.
int indexOf(const std::vector<Windows::Win>& list, qint32 pid)
{
    const auto it = std::find_if(list.begin(), list.end(), [&](const Windows::Win& w) { return w.pid == pid; });
    return it == list.end() ? -1 : int(it - list.begin());
}

// Asks runningApps, not list, so an application counts even when none of its windows is shown.
bool runs(Windows& windows, qint32 pid)
{
    const std::vector<Windows::App> apps = windows.runningApps();
    return std::any_of(apps.begin(), apps.end(), [&](const Windows::App& a) { return a.pid == pid; });
}

TEST(XWindows, ListsShownWindowsFrontToBackWithTheirApplications)
{
    XWindows windows;
    TestWindow browser(meet);
    ASSERT_TRUE(browser.ok());
    // Gives the window the instance name google-chrome and the class Google-chrome, so the owner
    // shown below comes from the class.
    ASSERT_TRUE(xdotool({"set_window", "--classname", "google-chrome", "--class", "Google-chrome", browser.id()}));
    ASSERT_TRUE(waitFor([&] { return find(windows, browser.pid()).has_value(); }, 20));
    // No desktop entry names it: the owner is WM_CLASS's class.
    EXPECT_EQ(find(windows, browser.pid()), (Windows::Win{browser.pid(), "Google-chrome", meet}));

    TestWindow other(QStringLiteral("Notes"));
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(xdotool({"set_window", "--classname", "zoom", "--class", "zoom", other.id()}));
    // Activating the second window must put the browser behind it.
    ASSERT_TRUE(xdotool({"windowactivate", "--sync", other.id()}));
    ASSERT_TRUE(waitFor(
        [&] {
            const std::vector<Windows::Win> list = windows.list();
            const int front = indexOf(list, other.pid()), back = indexOf(list, browser.pid());
            // Both windows must be listed, with the browser after the Notes window, because the
            // list runs from front to back.
            return front >= 0 && back > front;
        },
        20));
    ASSERT_TRUE(waitFor([&] { return windows.frontApp() && windows.frontApp()->pid == other.pid(); }, 20));
    // With no desktop entry for zoom, both the id and the name fall back to the class.
    EXPECT_EQ(windows.frontApp(), (Windows::App{other.pid(), "zoom", "zoom"}));
    // frontTitle still answers for an application that is not in front.
    EXPECT_EQ(windows.frontTitle(browser.pid()), meet);

    // A desktop entry that claims the window's class gives its id and name.
    const QString apps = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    ASSERT_TRUE(QDir().mkpath(apps));
    // The id must be the file name without .desktop and the name the plain Name key; neither
    // Name[de] nor the action's Name may be taken.
    writeFile(apps + "/google-chrome.desktop",
              "[Desktop Entry]\nType=Application\nName=Google Chrome\nName[de]=Chrome\nStartupWMClass=Google-chrome\n"
              "[Desktop Action new-window]\nName=New Window\n");
    ASSERT_TRUE(xdotool({"windowactivate", "--sync", browser.id()}));
    ASSERT_TRUE(waitFor([&] { return windows.frontApp() && windows.frontApp()->pid == browser.pid(); }, 20));
    EXPECT_EQ(windows.frontApp(), (Windows::App{browser.pid(), "google-chrome", "Google Chrome"}));
    EXPECT_EQ(find(windows, browser.pid())->owner, "Google Chrome");

    // Minimised: no longer on screen, still running.
    ASSERT_TRUE(xdotool({"windowminimize", "--sync", other.id()}));
    // The minimised window must leave the list before the running checks below.
    ASSERT_TRUE(waitFor([&] { return !find(windows, other.pid()); }, 20));
    // Both pids are still in runningApps, so a hidden window does not end its application.
    EXPECT_TRUE(runs(windows, other.pid()));
    EXPECT_TRUE(runs(windows, browser.pid()));
}

// A window that names no process (an Xaw one, as xmessage's) is still an
// application's, by its WM_CLASS. A window of this very process (a dialog of
// ours) is never the front application: the window before it is.
TEST(XWindows, EveryNamedWindowIsAFrontApplicationButOurOwn)
{
    XWindows windows;
    QProcess message;
    message.start("xmessage", {"-name", "ledger", "Quarterly figures"});
    ASSERT_TRUE(message.waitForStarted(20'000));
    QString id;
    ASSERT_TRUE(waitFor(
        [&] {
            QProcess search;
            search.start("xdotool", {"search", "--onlyvisible", "--classname", "^ledger$"});
            search.waitForFinished(20'000);
            // First window id in the search output; it is empty until the window is visible.
            id = QString::fromLatin1(search.readAllStandardOutput()).split('\n').value(0).trimmed();
            return !id.isEmpty();
        },
        30));
    ASSERT_TRUE(xdotool({"windowactivate", "--sync", id}));
    // The pid is 0 because the window names no process; the id comes from the instance name set
    // with -name, and the name from the class Xmessage.
    const Windows::App ledger{0, "ledger", "Xmessage"};
    // If the wait fails, the message names whatever application was in front instead.
    EXPECT_TRUE(waitFor([&] { return windows.frontApp() == ledger; }, 20))
        << (windows.frontApp() ? windows.frontApp()->name.toStdString() : "no front application");

    QWidget ours;
    ours.setWindowTitle("Pin note");
    ours.resize(300, 120);
    ours.show();
    ASSERT_TRUE(waitFor([&] { return ours.isVisible() && ours.winId(); }, 20));
    // Raises our own dialog so that it becomes the active window.
    ASSERT_TRUE(xdotool({"windowactivate", "--sync", QString::number(ours.winId())}));
    // Waits until X reports our window as active, so the check below cannot run before the switch
    // has happened.
    ASSERT_TRUE(waitFor(
        [&] {
            QProcess active;
            active.start("xdotool", {"getactivewindow"});
            active.waitForFinished(20'000);
            return active.readAllStandardOutput().trimmed() == QByteArray::number(ours.winId());
        },
        20));
    // Our own window is passed over, so the window before it, the ledger, is still the front
    // application.
    EXPECT_EQ(windows.frontApp(), ledger);
    message.kill();
    message.waitForFinished(5000);
}

TEST(XWindows, WithoutAWindowManagerTheTopLevelWindowsCount)
{
    // A separate X server on which no window manager runs.
    PrivateX x;
    ASSERT_TRUE(x.ok());
    XWindows windows(x.display());
    // Nothing is mapped yet, so nothing is listed.
    EXPECT_TRUE(windows.list().empty());
    TestWindow window(QStringLiteral("Zoom Meeting"), x.display());
    ASSERT_TRUE(window.ok());
    // Without a window manager, a mapped top-level window is listed directly.
    ASSERT_TRUE(waitFor([&] { return find(windows, window.pid()).has_value(); }, 20));
    EXPECT_EQ(find(windows, window.pid())->title, "Zoom Meeting");
    EXPECT_TRUE(runs(windows, window.pid()));
    EXPECT_EQ(windows.frontApp(), std::nullopt); // nobody keeps an active window

    // The display goes away under an open connection.
    x.kill();
    EXPECT_TRUE(windows.list().empty());
    EXPECT_TRUE(windows.runningApps().empty());
    EXPECT_EQ(windows.frontApp(), std::nullopt);
}

TEST(XWindows, NoDisplayGivesEmptyAnswers)
{
    // No server is expected on this display number, so the source has nothing to connect to.
    XWindows windows(QStringLiteral(":4095"));
    EXPECT_TRUE(windows.list().empty());
    EXPECT_TRUE(windows.runningApps().empty());
    EXPECT_EQ(windows.frontApp(), std::nullopt);
    EXPECT_EQ(windows.frontTitle(1), std::nullopt);
}

} // namespace
