// The real application on the private desktop while the desktop keyring takes
// questions and never answers them (its process stopped): the tray icon and the
// popover come all the same, and nobody is taken for signed in.
#include "support/JourneyDriver.h"
#include "support/TestSupport.h"
#include "support/TraySlash.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QScopeGuard>
#include <gtest/gtest.h>
#include <csignal>

namespace {

// Opens the popover with a click on the icon unless it shows; whether it shows.
bool shown(const QRect& icon)
{
    if (!popoverOnScreen().isEmpty())
        return true;
    return JourneyDriver::click(icon.center()) && waitFor([] { return !popoverOnScreen().isEmpty(); }, 60);
}

// Closes it the same way unless it is closed.
bool hidden(const QRect& icon)
{
    if (popoverOnScreen().isEmpty())
        return true;
    return JourneyDriver::click(icon.center()) && waitFor([] { return popoverOnScreen().isEmpty(); }, 60);
}

} // namespace

TEST(KeyringDesktop, ThePopoverOpensWhileTheKeyringDoesNotAnswer)
{
    TempSupport support;
    const QDBusReply<uint> owner =
        QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("org.freedesktop.secrets"));
    ASSERT_TRUE(owner.isValid() && owner.value() > 0) << "no keyring on this desktop";
    const pid_t keyring = pid_t(owner.value());
    ASSERT_EQ(::kill(keyring, SIGSTOP), 0);
    auto resume = qScopeGuard([keyring] { ::kill(keyring, SIGCONT); });

    ASSERT_TRUE(slashOnScreen().isEmpty()) << "another slash is already in the tray";
    JourneyDriver app{ZELVAN_EXECUTABLE};
    ASSERT_TRUE(app.launch({.suite = "keyring-desktop-test"})) << app.log().toStdString();
    QRect icon;
    ASSERT_TRUE(waitFor([&] { return !(icon = slashOnScreen()).isEmpty(); }, 60))
        << "no icon in the tray\n" << app.log().toStdString();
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
