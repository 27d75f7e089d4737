// Notification texts and click targets, and a real notification through the
// private desktop's notification daemon.
#include "board/Notify.h"
#include "board/SessionLinks.h"
#include "core/Accounts.h"
#include "core/Settings.h"
#include "platform/DesktopHelpers.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using P = Notify::Payload;
// Base for payload URLs and click targets in this file.
const QString B = QStringLiteral("https://team.example.com");

TEST(NotifyPayload, Texts)
{
    // t70 and t81 are over their limits, and t80 is exactly at the body limit. The 70-character
    // title is cut to 59 characters plus an ellipsis, a 75-character summary. The 81-character
    // quoted title is cut to 79 plus an ellipsis, while 80 stays whole.
    const QString t70(70, u'a'), t81(81, u'b'), t80(80, u'c');
    const struct {
        P got;
        // The rows show the id forms review.<rec> and session.<key>, falling back to session.<rec>
        // without a key. They show singular and plural suggestion counts, a different body for
        // zero, the default URL base + "/app/r/<encoded id>", no URL for a save without one, and
        // base + "/app" for a personal filing.
        P want;
    } cases[] = {
        {Notify::reviewReadyPayload("rec:1", t70, 1, std::nullopt, B),
         {"review.rec:1", "Review ready — " + QString(59, u'a') + "…", "1 suggestion to look at.",
          QUrl(B + "/app/r/rec%3A1")}},
        {Notify::reviewReadyPayload("r", "T", 3, QUrl(B + "/app/p/x/#/library/call/r"), B),
         {"review.r", "Review ready — T", "3 suggestions to look at.", QUrl(B + "/app/p/x/#/library/call/r")}},
        {Notify::reviewReadyPayload("r", "T", 0, std::nullopt, B),
         {"review.r", "Review ready — T", "Notes and the workflow review are in.", QUrl(B + "/app/r/r")}},
        {Notify::savedPayload("r", t81, "Bramel", std::nullopt, QString("20261210-1")),
         {"session.20261210-1", "Saved in Bramel", "“" + QString(79, u'b') + "…”", std::nullopt}},
        {Notify::savedPayload("r", t80, "Personal", QUrl(B + "/app/r/r"), std::nullopt),
         {"session.r", "Saved in Personal", "“" + t80 + "”", QUrl(B + "/app/r/r")}},
        {Notify::filedPersonalPayload("Call", "k", B),
         {"session.k", "Where does this go? → Personal",
          "No choice in 2 min, so “Call” goes to Personal (only you see it). Move it from the menu.", QUrl(B + "/app")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got.id, c.want.id);
        EXPECT_EQ(c.got.title, c.want.title);
        EXPECT_EQ(c.got.body, c.want.body);
        EXPECT_EQ(c.got.url, c.want.url) << c.want.id.toStdString();
    }
}

TEST(NotifyPayload, ClickTargetsAndSwitches)
{
    // A click target on the base is kept; another host, no URL or an unparsable string falls back
    // to base + "/app".
    EXPECT_EQ(Notify::target(B + "/app/r/1", B), QUrl(B + "/app/r/1"));
    EXPECT_EQ(Notify::target(QString("https://evil.example/app/r/1"), B), QUrl(B + "/app"));
    EXPECT_EQ(Notify::target(std::nullopt, B), QUrl(B + "/app"));
    EXPECT_EQ(Notify::target(QString("::"), B), QUrl(B + "/app"));

    // Both variables are cleared so the argument alone decides first.
    qunsetenv("ZELVAN_DEFAULTS_SUITE");
    qunsetenv("ZELVAN_NOTIFY");
    EXPECT_FALSE(Notify::switchedOff(false));
    EXPECT_TRUE(Notify::switchedOff(true));
    // An empty suite value does not switch notifications off, but any non-empty one does.
    qputenv("ZELVAN_DEFAULTS_SUITE", "");
    EXPECT_FALSE(Notify::switchedOff(false));
    qputenv("ZELVAN_DEFAULTS_SUITE", "test");
    EXPECT_TRUE(Notify::switchedOff(false));
    qunsetenv("ZELVAN_DEFAULTS_SUITE");
    // ZELVAN_NOTIFY=0 also switches them off; both variables are cleared after, so later tests
    // start without them.
    qputenv("ZELVAN_NOTIFY", "0");
    EXPECT_TRUE(Notify::switchedOff(false));
    qunsetenv("ZELVAN_NOTIFY");
}

// What the daemon reported for our posts: (id, the daemon's number).
struct Posts {
    // Records every posted signal from construction on, so a Posts must exist before the post it
    // should see.
    explicit Posts(Notify& n)
    {
        QObject::connect(&n, &Notify::posted, [this](const QString& id, uint number) { seen.push_back({id, number}); });
    }
    // True once count posts are seen, false if the timeout passes first.
    bool wait(size_t count)
    {
        return waitFor([&] { return seen.size() >= count; }, 30);
    }
    std::vector<std::pair<QString, uint>> seen;
};

// Runs the daemon's control tool to completion (up to 30 s) and returns its standard output; the
// exit status is not checked.
QByteArray dunstctl(const QStringList& args)
{
    QProcess p;
    p.start("dunstctl", args);
    p.waitForFinished(30000);
    return p.readAllStandardOutput();
}

class NotifyDesktop : public ::testing::Test {
protected:
    // Clears the switch-off variables so Notify is enabled, and closes notifications left by an
    // earlier test.
    void SetUp() override
    {
        qunsetenv("ZELVAN_DEFAULTS_SUITE");
        qunsetenv("ZELVAN_NOTIFY");
        settings.setPlatformBase(B);
        dunstctl({"close-all"});
    }
    void TearDown() override { dunstctl({"close-all"}); }

    QTemporaryDir dir;
    Settings settings{std::make_unique<Settings::Store>(dir.filePath("s.conf"))};
    Accounts accounts{settings};
};

TEST_F(NotifyDesktop, ASavedSessionIsShownAndItsClickOpensThePage)
{
    Notify notify(settings);
    std::vector<QUrl> opened;
    notify.onOpen = [&](const QUrl& url) { opened.push_back(url); };
    // false means notifications are not switched off by the caller.
    notify.setup(false);
    ASSERT_TRUE(notify.enabled());
    // The daemon is asked what it shows without waiting for it.
    ASSERT_TRUE(waitFor([&] { return notify.allowed(); }, 30));

    Posts posted(notify);
    const QUrl page(B + "/app/r/rec%3A5");
    // Passing a key makes the id session.<key>; the save also remembers the page under the rec id,
    // which Accounts reads back below.
    notify.saved("rec:5", "Design review", "Bramel", page, QString("20261210-090000"));
    ASSERT_TRUE(posted.wait(1));
    EXPECT_EQ(posted.seen[0].first, "session.20261210-090000");
    EXPECT_EQ(SessionLinks::link(accounts, "rec:5"), page);

    // Invokes the default action of notification 0, which must reach onOpen with the saved page.
    dunstctl({"action", "0"});
    // Not asserted here; the next check reports what was opened.
    waitFor([&] { return !opened.empty(); }, 30);
    EXPECT_EQ(opened, std::vector<QUrl>{page});

    // The same key replaces the notification under the same number.
    notify.filedPersonal("Design review", "20261210-090000");
    ASSERT_TRUE(posted.wait(2));
    EXPECT_EQ(posted.seen[1].second, posted.seen[0].second);

    // Closing moves the notifications into history, where each entry carries summary and body
    // under "data".
    dunstctl({"close-all"});
    const QJsonArray history = QJsonDocument::fromJson(dunstctl({"history"})).object()["data"].toArray()[0].toArray();
    QStringList seen;
    for (const QJsonValue& n : history)
        seen << n["summary"]["data"].toString() + " | " + n["body"]["data"].toString();
    EXPECT_TRUE(
        seen.contains(QString::fromUtf8("Where does this go? → Personal | No choice in 2 min, so “Design review” goes "
                                        "to Personal (only you see it). Move it from the menu.")))
        << seen.join("\n").toStdString();
}

TEST_F(NotifyDesktop, ShownTitleAndBody)
{
    Notify notify(settings);
    notify.setup(false);
    Posts posted(notify);
    notify.reviewReady("rec:6", "Weekly sync", 2, std::nullopt);
    ASSERT_TRUE(posted.wait(1));
    dunstctl({"close-all"});
    const QJsonArray history = QJsonDocument::fromJson(dunstctl({"history"})).object()["data"].toArray()[0].toArray();
    bool found = false;
    for (const QJsonValue& n : history)
        found = found
            || (n["summary"]["data"].toString() == QString::fromUtf8("Review ready — Weekly sync")
                && n["body"]["data"].toString() == "2 suggestions to look at.");
    EXPECT_TRUE(found);
}

// The body is markup for a server that says so, the summary plain text: a title
// with "&" and "<" reaches the screen whole in both.
TEST_F(NotifyDesktop, MarkupCharactersInTitlesAreShownAsText)
{
    Notify notify(settings);
    notify.setup(false);
    Posts posted(notify);
    const QString title = "Q&A with <Bob> & R&D";
    notify.saved("rec:8", title, "Bramel", std::nullopt, std::nullopt);
    notify.reviewReady("rec:9", title, 0, std::nullopt);
    ASSERT_TRUE(posted.wait(2));
    dunstctl({"close-all"});
    const QJsonArray history = QJsonDocument::fromJson(dunstctl({"history"})).object()["data"].toArray()[0].toArray();
    QStringList bodies, summaries;
    for (const QJsonValue& n : history) {
        bodies << n["body"]["data"].toString();
        summaries << n["summary"]["data"].toString();
    }
    // The body carries &, < and > as entities for the markup-capable daemon; the summary below
    // shows the raw text.
    EXPECT_TRUE(bodies.contains(QString::fromUtf8("“Q&amp;A with &lt;Bob&gt; &amp; R&amp;D”"))) << bodies.join('\n').toStdString();
    EXPECT_TRUE(summaries.contains(QString::fromUtf8("Review ready — Q&A with <Bob> & R&D")))
        << summaries.join('\n').toStdString();
}

TEST_F(NotifyDesktop, SwitchedOffPostsNothing)
{
    Notify notify(settings);
    // true switches notifications off, so enabled() is false and saved() posts nothing.
    notify.setup(true);
    EXPECT_FALSE(notify.enabled());
    Posts posted(notify);
    notify.saved("rec:7", "x", "y", std::nullopt, std::nullopt);
    // Lets any queued post run before checking that nothing is displayed and no posted signal
    // fired.
    QCoreApplication::processEvents();
    EXPECT_EQ(dunstctl({"count", "displayed"}).trimmed(), "0");
    EXPECT_TRUE(posted.seen.empty());
}

} // namespace

namespace {

// A bus of the test's own, where the test can own the notification service.
struct PrivateBus {
    PrivateBus()
    {
        // The daemon prints its bus address as its first output line; if none comes within 30 s,
        // address stays empty and the test stops.
        daemon.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address"});
        if (daemon.waitForReadyRead(30000))
            address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        // Kill and wait so the bus process does not outlive the test.
        daemon.kill();
        daemon.waitForFinished(10000);
    }
    QProcess daemon;
    QString address;
};

// A notification daemon that answers what it can show only once the main thread
// has run a call queued behind the question: while the main thread waits on the
// bus, the question stays unanswered.
class QueuedDaemon final : public QDBusVirtualObject {
public:
    // Returns no introspection data; calls are answered by handleMessage alone.
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() == "GetCapabilities") {
            // Advertises body-markup, which makes Notify escape the body as markup.
            const QDBusMessage reply = message.createReply(QStringList{"body", "body-markup"});
            // The reply goes out from a queued call on the application object, so it is sent only
            // when the main event loop runs.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [reply, connection] { QDBusConnection(connection).send(reply); },
                Qt::QueuedConnection);
            return true;
        }
        if (message.member() == "Notify") {
            // Argument 4 of a Notify call is the body; the reply number is the running count, so
            // the first post gets 1.
            bodies << message.arguments().value(4).toString();
            QDBusConnection(connection).send(message.createReply(QVariant::fromValue(uint(bodies.size()))));
            return true;
        }
        // Other members are left unhandled.
        return false;
    }
    QStringList bodies;
};

} // namespace

TEST(NotifyBus, TheMainThreadGoesOnWhileTheDaemonIsAsked)
{
    qunsetenv("ZELVAN_DEFAULTS_SUITE");
    qunsetenv("ZELVAN_NOTIFY");
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty());
    // This named connection owns the notification service on the private bus.
    QDBusConnection service = QDBusConnection::connectToBus(bus.address, "notify-daemon");
    QueuedDaemon daemon;
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/Notifications", &daemon));
    ASSERT_TRUE(service.registerService("org.freedesktop.Notifications"));

    QTemporaryDir dir;
    Settings settings{std::make_unique<Settings::Store>(dir.filePath("s.conf"))};
    settings.setPlatformBase(B);
    // Notify gets its own client connection to the private bus in place of the session bus.
    Notify notify(settings, QDBusConnection::connectToBus(bus.address, "notify-client"));
    notify.setup(false);
    Posts posted(notify);
    notify.saved("rec:1", "Q&A", "Bramel", std::nullopt, QString("k"));
    // Waiting runs the event loop, which is when the queued capabilities reply can be sent.
    ASSERT_TRUE(posted.wait(1));
    // Markup only if the answer came, and it came only once the main thread was free.
    EXPECT_EQ(daemon.bodies, QStringList{QString::fromUtf8("“Q&amp;A”")});

    // Drops both named connections so the names are free for later use.
    QDBusConnection::disconnectFromBus("notify-daemon");
    QDBusConnection::disconnectFromBus("notify-client");
}
