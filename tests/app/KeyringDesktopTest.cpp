// The real application on the private desktop while the desktop keyring takes
// questions and never answers them (its process stopped): the tray icon and the
// popover come all the same, nobody is taken for signed in, and a sign-in or a
// sign-out waits for the keyring without holding up the interface.
#include "core/Accounts.h"
#include "core/Keychain.h"
#include "core/Settings.h"
#include "platform/DesktopHelpers.h"
#include "support/BoardSite.h"
#include "support/FakePlatform.h"
#include "support/FakeWebPlatform.h"
#include "support/JourneyDriver.h"
#include "support/TestSupport.h"
#include "support/TraySlash.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLineEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QUuid>
#include <gtest/gtest.h>
#include <csignal>

namespace {

// Clicks the icon until the popover shows (`open`) or not; whether it does. On a
// loaded machine a click on the icon can come to nothing (seen with the first
// one after the icon appears): then it is clicked again.
bool clickedTo(const QRect& icon, bool open)
{
    const auto there = [open] { return popoverOnScreen().isEmpty() != open; };
    return waitFor(
        [&] {
            if (there())
                return true;
            JourneyDriver::click(icon.center());
            return waitFor(there, 20);
        },
        120);
}

// Opens the popover with a click on the icon unless it shows; whether it shows.
bool shown(const QRect& icon)
{
    return clickedTo(icon, true);
}

// Closes it the same way unless it is closed.
bool hidden(const QRect& icon)
{
    return clickedTo(icon, false);
}

// The desktop keyring's process; 0 when none.
pid_t desktopKeyring()
{
    const QDBusReply<uint> owner = QDBusConnection::sessionBus().interface()->servicePid(
        QStringLiteral("org.freedesktop.secrets"));
    return owner.isValid() ? pid_t(owner.value()) : 0;
}

// The settings window's X id, once it shows.
QString settingsWindow()
{
    QString id;
    waitFor(
        [&] {
            QProcess find;
            find.start("xdotool", {"search", "--onlyvisible", "--name", "^Zelvan Settings$"});
            find.waitForFinished(20'000);
            id = QString::fromUtf8(find.readAllStandardOutput()).split('\n').first().trimmed();
            return !id.isEmpty();
        },
        60);
    return id;
}

} // namespace

TEST(KeyringDesktop, ThePopoverOpensWhileTheKeyringDoesNotAnswer)
{
    TempSupport support;
    const pid_t keyring = desktopKeyring();
    ASSERT_GT(keyring, 0) << "no keyring on this desktop";
    ASSERT_EQ(::kill(keyring, SIGSTOP), 0);
    auto resume = qScopeGuard([keyring] { ::kill(keyring, SIGCONT); });

    ASSERT_TRUE(slashOnScreen().isEmpty()) << "another slash is already in the tray";
    JourneyDriver app{ZELVAN_EXECUTABLE};
    ASSERT_TRUE(app.launch({.suite = "keyring-desktop-test"})) << app.log().toStdString();
    QRect icon;
    ASSERT_TRUE(waitFor([&] { return !(icon = slashOnScreen()).isEmpty(); }, 60)) << "no icon in the tray\n"
                                                                                  << app.log().toStdString();
    // Each opening builds the menu anew.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(shown(icon)) << "no popover while the keyring hangs\n" << app.log().toStdString();
        ASSERT_TRUE(hidden(icon));
    }
    // Once the keyring's silence is a failure, it is said once and not asked again.
    ASSERT_TRUE(app.logged("[Zelvan] keyring: no answer; signed out until the next sign-in", 120))
        << app.log().toStdString();
    ASSERT_TRUE(shown(icon)) << app.log().toStdString();
    ASSERT_TRUE(hidden(icon));
    ASSERT_TRUE(shown(icon)) << app.log().toStdString();
    EXPECT_EQ(app.log().count("keyring: no answer"), 1) << app.log().toStdString();

    resume.dismiss();
    ::kill(keyring, SIGCONT);
    app.terminate();
    ASSERT_TRUE(app.ended(60));
    EXPECT_EQ(app.exitCode(), 0);
}

// The keyring's writes at a sign-in and a sign-out wait off the interface
// thread: with the keyring stopped the popover still closes and opens, and once
// it answers again the writes land in the order made.
TEST(KeyringDesktop, ASignInAndASignOutDoNotWaitForTheKeyring)
{
    TempSupport support;
    PrivateKeyring service;
    const QString suite = "keyring-writes-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto forget = qScopeGuard([&] { Settings::removeSuite(suite); });
    FakePlatform platform;
    FakeWebPlatform web(platform, {.approval = FakeWebPlatform::Approval::hold, .projects = {{"alpha", "Alpha"}}});
    platform.start();
    Settings(Settings::suite(suite)).setPlatformBase(platform.base());
    const pid_t keyring = desktopKeyring();
    ASSERT_GT(keyring, 0) << "no keyring on this desktop";
    auto resume = qScopeGuard([keyring] { ::kill(keyring, SIGCONT); });

    ASSERT_TRUE(slashOnScreen().isEmpty()) << "another slash is already in the tray";
    JourneyDriver app{ZELVAN_EXECUTABLE};
    ASSERT_TRUE(app.launch(
        {.suite = suite, .keyringService = service.name(), .args = {"--sign-in"}, .env = {{"ZELVAN_NO_BROWSER", "1"}}}))
        << app.log().toStdString();
    QRect icon;
    ASSERT_TRUE(waitFor([&] { return !(icon = slashOnScreen()).isEmpty(); }, 60)) << app.log().toStdString();
    ASSERT_TRUE(waitFor([&] { return web.polls() > 0; }, 60)) << "no sign-in\n" << app.log().toStdString();
    // The popover closes and opens again, and the keyring has not given up yet.
    const auto answers = [&]() -> std::string {
        if (!hidden(icon))
            return "the popover did not close";
        if (!shown(icon))
            return "the popover did not open";
        if (app.log().contains("keychain"))
            return "the keyring gave up first";
        return {};
    };

    // The approval comes while the keyring is stopped: the key waits for it.
    ASSERT_EQ(::kill(keyring, SIGSTOP), 0);
    const int polls = web.polls();
    web.approve();
    ASSERT_TRUE(waitFor([&] { return web.polls() > polls; }, 60)) << app.log().toStdString();
    ASSERT_EQ(answers(), "") << app.log().toStdString();
    EXPECT_FALSE(app.log().contains("sign-in: signed in as")) << "signed in without the keyring";
    ::kill(keyring, SIGCONT);
    ASSERT_TRUE(app.logged("[Zelvan] sign-in: signed in as ada@example.com")) << app.log().toStdString();
    EXPECT_EQ(Keychain::get(Keychain::accountItem), "zv_test_account_key");

    // Signed out while the keyring is stopped: out at once, the key deleted once it answers.
    const QPoint link = JourneyDriver::signOutLink(suite);
    ASSERT_FALSE(link.isNull());
    ASSERT_TRUE(shown(icon)) << app.log().toStdString();
    ASSERT_EQ(::kill(keyring, SIGSTOP), 0);
    ASSERT_TRUE(JourneyDriver::clickInSettings(link, [&] {
        return app.log().contains("signed out (ada@example.com)");
    })) << app.log().toStdString();
    ASSERT_TRUE(JourneyDriver::closeWindow("Zelvan Settings")) << app.log().toStdString();
    ASSERT_EQ(answers(), "") << app.log().toStdString();
    ::kill(keyring, SIGCONT);
    EXPECT_TRUE(waitFor([] { return !Keychain::get(Keychain::accountItem); }, 60)) << "the key stayed";

    resume.dismiss();
    app.terminate();
    ASSERT_TRUE(app.ended(60));
    EXPECT_EQ(app.exitCode(), 0) << app.log().toStdString();
}

// A self-hosted server's key typed into the settings window is written to the
// keyring off the interface thread: with the keyring stopped the popover still
// closes and opens, and the key lands once the keyring answers.
TEST(KeyringDesktop, AServersKeyFromTheSettingsWindowDoesNotWaitForTheKeyring)
{
    TempSupport support;
    PrivateKeyring service;
    const QString suite = "keyring-server-key-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto forget = qScopeGuard([&] { Settings::removeSuite(suite); });
    const Workspace server("Team", "https://team.example.com");
    Settings(Settings::suite(suite)).setWorkspaces({server});
    const QString item = server.id.toString(QUuid::WithoutBraces).toUpper();
    ASSERT_TRUE(Keychain::set(item, "old-key"));
    const QPoint field = JourneyDriver::inSettings(suite, [](const QWidget& w) {
        const auto* edit = qobject_cast<const QLineEdit*>(&w);
        return edit && edit->echoMode() == QLineEdit::Password;
    });
    ASSERT_FALSE(field.isNull()) << "no key field in the settings window";
    const pid_t keyring = desktopKeyring();
    ASSERT_GT(keyring, 0) << "no keyring on this desktop";
    auto resume = qScopeGuard([keyring] { ::kill(keyring, SIGCONT); });

    ASSERT_TRUE(slashOnScreen().isEmpty()) << "another slash is already in the tray";
    JourneyDriver app{ZELVAN_EXECUTABLE};
    ASSERT_TRUE(app.launch({.suite = suite, .keyringService = service.name()})) << app.log().toStdString();
    QRect icon;
    ASSERT_TRUE(waitFor([&] { return !(icon = slashOnScreen()).isEmpty(); }, 60)) << app.log().toStdString();
    ASSERT_TRUE(app.logged("keyring read")) << app.log().toStdString();

    // Ctrl+, in the popover opens the settings.
    ASSERT_TRUE(shown(icon)) << app.log().toStdString();
    ASSERT_TRUE(run("xdotool", {"key", "ctrl+comma"}));
    const QString window = settingsWindow();
    ASSERT_FALSE(window.isEmpty()) << app.log().toStdString();
    ASSERT_TRUE(run("xdotool", {"windowactivate", "--sync", window}));
    ASSERT_TRUE(
        run("xdotool",
            {"mousemove", "--window", window, QString::number(field.x()), QString::number(field.y()), "click", "1"}));
    ASSERT_TRUE(run("xdotool", {"key", "ctrl+a", "BackSpace"}));
    ASSERT_TRUE(run("xdotool", {"type", "new-key"}));
    // Return ends the edit and closes the window, with the keyring stopped.
    ASSERT_EQ(::kill(keyring, SIGSTOP), 0);
    // The key goes to the window made active again, and again while the window
    // stays: on a loaded machine the focus may not be back on it yet.
    ASSERT_TRUE(waitFor(
        [&] {
            if (!run("xdotool", {"search", "--onlyvisible", "--name", "^Zelvan Settings$"}))
                return true;
            // The key from an xdotool of its own, as in closing a box.
            if (run("xdotool", {"windowactivate", "--sync", window}))
                run("xdotool", {"key", "Return"});
            return false;
        },
        60))
        << "the settings window stayed\n"
        << app.log().toStdString();
    ASSERT_TRUE(shown(icon)) << app.log().toStdString();
    ASSERT_TRUE(hidden(icon));
    EXPECT_FALSE(app.log().contains("keychain")) << "the keyring gave up first\n" << app.log().toStdString();
    ::kill(keyring, SIGCONT);
    EXPECT_TRUE(waitFor([&] { return Keychain::get(item) == "new-key"; }, 60)) << "the key never landed\n"
                                                                               << app.log().toStdString();

    resume.dismiss();
    app.terminate();
    ASSERT_TRUE(app.ended(60));
    EXPECT_EQ(app.exitCode(), 0) << app.log().toStdString();
}

// Started by a link while the keyring has not answered yet, the board first
// knows no account; once the keyring answers, the page it shows is signed in.
TEST(KeyringDesktop, ALinkAtTheFirstStartSignsTheBoardInOnceTheKeyringAnswers)
{
    TempSupport support;
    PrivateKeyring service;
    const QString suite = "keyring-board-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto forget = qScopeGuard([&] { Settings::removeSuite(suite); });
    FakePlatform platform;
    FakeWebPlatform web(platform, {.projects = {{"alpha", "Alpha"}}});
    BoardSite site(platform, {.key = FakeWebPlatform::Options().key});
    platform.start();
    {
        Settings settings(Settings::suite(suite));
        settings.setPlatformBase(platform.base());
        Accounts accounts(settings);
        ASSERT_TRUE(accounts.signIn(QString::fromStdString(FakeWebPlatform::Options().key), "ada@example.com", "Ada"));
    }
    const pid_t keyring = desktopKeyring();
    ASSERT_GT(keyring, 0) << "no keyring on this desktop";
    auto resume = qScopeGuard([keyring] { ::kill(keyring, SIGCONT); });

    ASSERT_TRUE(slashOnScreen().isEmpty()) << "another slash is already in the tray";
    ASSERT_EQ(::kill(keyring, SIGSTOP), 0);
    JourneyDriver app{ZELVAN_EXECUTABLE};
    ASSERT_TRUE(app.launch({.suite = suite, .keyringService = service.name(), .args = {"zelvan://p/alpha"}}))
        << app.log().toStdString();
    // The board's process has been started, and told of no account.
    ASSERT_TRUE(waitFor([&] { return !childProcesses(app.pid()).isEmpty(); }, 60)) << app.log().toStdString();
    EXPECT_FALSE(app.log().contains("keyring read")) << "the keyring answered first";
    ::kill(keyring, SIGCONT);
    resume.dismiss();
    EXPECT_TRUE(waitFor([] { return !windowOnScreen("Board /app/p/alpha/").isEmpty(); }, 120))
        << app.log().toStdString();
    EXPECT_EQ(site.exchanges(), 1);
    app.terminate();
    ASSERT_TRUE(app.ended(60));
    EXPECT_EQ(app.exitCode(), 0) << app.log().toStdString();
}
