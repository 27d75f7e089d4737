// The whole road on the private desktop: the real application, signed in to the
// fake platform with two projects, records a window with known text and a tone
// on the speaker, is asked where the session goes, and files it there.
#include "../platform/DesktopHelpers.h"
#include "activity/WorkdayTracker.h"
#include "core/Accounts.h"
#include "core/Fmt.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "core/WebPlatform.h"
#include "session/OCR.h"
#include "session/Session.h"
#include "support/BoardSite.h"
#include "support/FakePlatform.h"
#include "support/FakeWebPlatform.h"
#include "support/JourneyDriver.h"
#include "support/PrivatePulse.h"
#include "support/TextImages.h"
#include "support/TraySlash.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QUuid>
#include <csignal>
#include <deque>
#include <functional>
#include <future>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {

const QString windowText = QStringLiteral("Quarterly budget review");

// The bounding box of an image's light pixels, with a small margin; empty when
// there are none.
QRect litArea(const QImage& image)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) > 200)
                box |= QRect(x, y, 1, 1);
    return box.isEmpty() ? box : box.adjusted(-4, -4, 4, 4) & image.rect();
}

// A sound server of the test's own laid out like the private desktop's, to take
// away from under a recording.
const QString desktopLikeSound =
    QStringLiteral("load-module module-null-sink sink_name=spk rate=48000 channels=1 channel_map=mono\n"
                   "load-module module-null-sink sink_name=micfeed rate=48000 channels=1 channel_map=mono\n"
                   "load-module module-remap-source source_name=vmic master=micfeed.monitor rate=48000 channels=1 "
                   "channel_map=mono\n"
                   "set-default-sink spk\nset-default-source vmic\n");

class Journey : public testing::Test {
protected:
    TempSupport support;
    FakePlatform platform;
    std::unique_ptr<FakeWebPlatform> web;
    const QString suite = "journey-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    PrivateKeyring keyring;
    QLabel window;
    JourneyDriver app{ZELVAN_EXECUTABLE};

    // Signed in on the fake platform, with the projects Alpha and Beta or none.
    void prepare(bool projects)
    {
        FakeWebPlatform::Options o;
        o.projects.clear();
        if (projects)
            o.projects = {{"alpha", "Alpha", "owner"}, {"beta", "Beta", "member"}};
        web = std::make_unique<FakeWebPlatform>(platform, o);
        platform.start();
        std::vector<Workspace> listed;
        if (projects) {
            web->project("alpha").setRouteScore({{"score", 0.8}, {"reasons", QJsonArray{"with Ada"}}});
            web->project("beta").setRouteScore({{"score", 0.3}, {"reasons", QJsonArray{"mentions beta"}}});
            listed = {WebPlatform::project(platform.base(), "alpha", "Alpha", "owner"),
                      WebPlatform::project(platform.base(), "beta", "Beta", "member")};
        }

        // The account as a sign-in leaves it: key in the keyring, projects in the settings suite.
        qputenv("ZELVAN_KEYCHAIN_SERVICE", keyring.name().toUtf8());
        Settings settings(Settings::suite(suite));
        settings.setPlatformBase(platform.base());
        Accounts accounts(settings);
        ASSERT_TRUE(accounts.signIn(QString::fromStdString(o.key), "ada@example.com", "Ada Lovelace"));
        accounts.apply({"ada@example.com", "Ada Lovelace", std::nullopt}, listed);

        // Known text on screen, clear of the tray at the bottom and the nudges at the top right.
        window.setText(windowText);
        window.setFont(TextImages::font(56, true));
        window.setStyleSheet("QLabel { background: white; color: black; padding: 40px; }");
        window.setWindowFlags(Qt::FramelessWindowHint);
        window.setGeometry(60, 300, 1000, 260);
        window.show();
        ASSERT_TRUE(waitFor([&] { return window.isVisible(); }, 30));
        JourneyDriver::spend(1);
    }
    void TearDown() override
    {
        app.stop();
        qunsetenv("ZELVAN_KEYCHAIN_SERVICE");
    }

    void launch(const QString& askSeconds = {}, const QString& soundServer = {}, JourneyDriver* driver = nullptr,
                const QStringList& args = {})
    {
        JourneyDriver& app = driver ? *driver : this->app;
        JourneyDriver::Launch l{.suite = suite, .keyringService = keyring.name(), .args = args};
        if (!askSeconds.isEmpty())
            l.env["ZELVAN_ASK_SECONDS"] = askSeconds;
        if (!soundServer.isEmpty())
            l.env["PULSE_SERVER"] = soundServer;
        ASSERT_TRUE(app.launch(l)) << app.log().toStdString();
    }
    std::string err() { return app.log().toStdString(); }

    // Another run of zelvan beside the one under test, with its account.
    QProcess* beside(const QStringList& args)
    {
        auto* p = new QProcess(&window);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZELVAN_DEFAULTS_SUITE", suite);
        env.insert("ZELVAN_KEYCHAIN_SERVICE", keyring.name());
        p->setProcessEnvironment(env);
        p->start(ZELVAN_EXECUTABLE, args);
        return p;
    }

    // Ctrl+Alt+Space pressed, then let go.
    static bool voiceKey()
    {
        return run("xdotool", {"keydown", "ctrl+alt+space"}) && (JourneyDriver::spend(1), true)
            && run("xdotool", {"keyup", "ctrl+alt+space"});
    }

    // The application with the test's account, whose voice commands get as long
    // as the recogniser needs: on a crowded machine it may take longer than the
    // 2.5 s a person is given to catch up with what it heard, and the words it
    // had by then are not the command.
    JourneyDriver::Launch voiceLaunch() const
    {
        JourneyDriver::Launch l{.suite = suite, .keyringService = keyring.name()};
        l.env["ZELVAN_VOICE_FINISH_SECONDS"] = "120";
        return l;
    }

    // A WAV played into the microphone while Ctrl+Alt+Space is held; the line
    // the application logs for what it heard, if any.
    std::optional<QString> sayUnderVoiceKey(const QString& wav)
    {
        // The microphone opens off the main thread, later on a loaded machine:
        // the words go in once it listens.
        const qsizetype before = app.log().count("voice: listening");
        if (!run("xdotool", {"keydown", "ctrl+alt+space"}))
            return std::nullopt;
        const bool listening = waitFor([&] { return app.log().count("voice: listening") > before; }, 60);
        const bool played = listening && play(wav, "micfeed").ok;
        if (!run("xdotool", {"keyup", "ctrl+alt+space"}) || !played)
            return std::nullopt;
        return app.waitLine("voice: “", 120);
    }

    // The text at the top of the screen, where the listening pill shows. The
    // pill may show for a few seconds only, and on a loaded machine one reading
    // can take longer than that: every frame that changes is kept, and read in
    // turn beside the grabbing.
    static bool topShows(const QString& text, QString* seen)
    {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        std::deque<QImage> frames;
        QImage last;
        std::future<QString> reading;
        const bool found = waitFor(
            [&] {
                const QImage frame = QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, screen.width(), 240).toImage();
                if (frame != last)
                    frames.push_back(last = frame);
                if (reading.valid() && reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                    *seen = reading.get();
                    if (seen->contains(text))
                        return true;
                }
                if (!reading.valid() && !frames.empty()) {
                    reading = std::async(std::launch::async, [f = frames.front()] { return OCR::text(f); });
                    frames.pop_front();
                }
                return false;
            },
            60);
        if (reading.valid())
            reading.wait();
        return found;
    }

    // Ctrl+Alt+R: the folder of the session being recorded.
    QString kickIn()
    {
        const QString dir = app.kickIn();
        EXPECT_FALSE(dir.isEmpty()) << "no recording started\n" << err();
        return dir;
    }

    // Ctrl+Alt+R, ten seconds of the window and a tone, Ctrl+Alt+R: the session's folder.
    QString recordTenSeconds()
    {
        const QString tone = makeTone(support.path(), 14, 440);
        EXPECT_FALSE(tone.isEmpty());
        const QString dir = kickIn();
        QProcess speaker;
        speaker.start("paplay", {"--device=spk", tone});
        JourneyDriver::spend(10);
        EXPECT_TRUE(app.wrapUp());
        speaker.waitForFinished(30'000);
        return dir;
    }

    std::vector<WorkspaceServer::Call> calls()
    {
        std::vector<WorkspaceServer::Call> out;
        for (const auto& [id, call] : web->personal().calls())
            out.push_back(call);
        return out;
    }

    // A finished session for Personal, as an earlier run left it on disk after a
    // failed upload; `change` sets what that run saved.
    std::shared_ptr<Session> leftBehind(int minutesAgo, const std::function<void(SessionMeta&)>& change)
    {
        const QDateTime started = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
        auto s = Session::create("Left behind " + QString::number(minutesAgo), "Zoom", std::nullopt, started);
        writeToneTrack(s->path("mixed.m4a"), 440, 3);
        SessionMeta& m = s->meta();
        m.ended = started.addSecs(60);
        m.audioFile = "mixed.m4a";
        m.personal = true;
        m.routeDone = true;
        change(m);
        EXPECT_TRUE(s->save());
        return s;
    }
    QString personalEndpoint()
    {
        Settings settings(Settings::suite(suite));
        Accounts accounts(settings);
        const auto api = accounts.personalAPI();
        EXPECT_TRUE(api);
        return api ? api->endpoint() : QString();
    }

    // The fake platform holds one call with the recording's audio, shots and screen text.
    void expectFiled(const std::string& project, bool withSound = true)
    {
        ASSERT_TRUE(waitFor([&] { return calls().size() == 1 && calls()[0].processed; }, 180)) << "nothing uploaded\n"
                                                                                               << err();
        const WorkspaceServer::Call call = calls()[0];
        EXPECT_EQ(call.project, project);
        EXPECT_GT(call.audioBytes, 10'000);
        EXPECT_FALSE(call.payload["shots"].toArray().isEmpty());
        if (withSound) {
            EXPECT_FALSE(call.payload["levels"].toObject()["tab"].toArray().isEmpty()) << "the tone was not heard";
        }
        QString seen;
        for (const auto& entry : call.payload["ocr"].toArray())
            seen += entry.toObject()["text"].toString() + '\n';
        EXPECT_TRUE(seen.contains(windowText)) << seen.toStdString();
        EXPECT_TRUE(waitFor([] { return JourneyDriver::sessionFolders().isEmpty(); }, 30))
            << "the session folder stayed";
    }

    // Where the tray icon shows its plain slash; empty when it never did. While
    // a recording runs the icon is cut by its blinking dot: look first.
    static QRect trayIcon()
    {
        QRect icon;
        waitFor([&] { return !(icon = slashOnScreen()).isEmpty(); }, 60);
        return icon;
    }
    // The popover, opened with a click on the tray icon; false when it never showed.
    static bool openPopover(QRect icon = {})
    {
        if (icon.isEmpty())
            icon = trayIcon();
        return !icon.isEmpty() && JourneyDriver::click(icon.center())
            && waitFor([] { return !popoverOnScreen().isEmpty(); }, 120);
    }
    // What the popover on screen reads, line by line; kept as `name`.png in
    // ZELVAN_SNAPSHOT_DIR when set, for a look.
    static QStringList popoverLines(const QString& name = {})
    {
        const QRect frame = popoverOnScreen();
        if (frame.isEmpty())
            return {};
        const QImage shot = QGuiApplication::primaryScreen()
                                ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                                .toImage();
        const QString kept = qEnvironmentVariable("ZELVAN_SNAPSHOT_DIR");
        if (!kept.isEmpty() && !name.isEmpty())
            shot.save(kept + "/" + name + ".png");
        // Twice the size: the popover's small type reads better so.
        return OCR::text(shot.scaled(shot.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation))
            .split('\n', Qt::SkipEmptyParts);
    }
};

} // namespace

TEST_F(Journey, ARecordingIsFiledToTheProjectTheUserClicks)
{
    prepare(true);
    launch();
    const QString dir = recordTenSeconds();
    ASSERT_TRUE(app.logged("[Zelvan] where ")) << err();
    auto session = Session::load(dir);
    ASSERT_TRUE(session);
    const QString title = session->meta().title;
    // Not a call: Personal is suggested and leads, then the projects by score.
    const QString message = "“" + title
        + "”\nSuggested: Personal · a work session — only you see it\nNo choice in 2 min → Personal.";
    JourneyDriver::spend(1); // the card fades in
    const auto alpha = app.routeButton(message, {"Personal (private)", "Alpha · 80%", "Beta · 30%"}, 1);
    ASSERT_TRUE(alpha) << "no route card on screen";
    ASSERT_TRUE(JourneyDriver::click(*alpha));
    expectFiled("alpha");
    EXPECT_TRUE(app.logged("@ Alpha (score 80%, auto false)")) << err();
}

// The user picks Alpha; the platform is gone before the upload. Once it is back
// (here at another address, as a restarted test platform comes back) and the
// user signs in again, the session goes to Alpha without being asked again.
TEST_F(Journey, AChoiceSurvivesAFailedUploadAndASignInAgain)
{
    prepare(true);
    launch();
    const QString dir = recordTenSeconds();
    ASSERT_TRUE(app.logged("[Zelvan] where ")) << err();
    const QString title = Session::load(dir)->meta().title;
    JourneyDriver::spend(1); // the card fades in
    const auto alpha = app.routeButton("“" + title
                                           + "”\nSuggested: Personal · a work session — only you see it\nNo choice in "
                                             "2 min → Personal.",
                                       {"Personal (private)", "Alpha · 80%", "Beta · 30%"}, 1);
    ASSERT_TRUE(alpha) << "no route card on screen";
    platform.stop();
    ASSERT_TRUE(JourneyDriver::click(*alpha));
    ASSERT_TRUE(app.logged("[Zelvan] upload failed ")) << err();
    {
        auto session = Session::load(dir);
        ASSERT_TRUE(session);
        EXPECT_EQ(session->meta().routeDone, true);
        EXPECT_EQ(session->meta().workspaceID, WebPlatform::project(platform.base(), "alpha", "Alpha", "owner").id);
    }
    app.stop();

    // The platform again, at a new address; signed out, then signed in anew.
    FakePlatform again;
    FakeWebPlatform::Options o;
    o.projects = {{"alpha", "Alpha", "owner"}, {"beta", "Beta", "member"}};
    FakeWebPlatform back(again, o);
    again.start();
    ASSERT_NE(again.base(), platform.base());
    {
        Settings settings(Settings::suite(suite));
        Accounts accounts(settings);
        accounts.signOut();
        settings.setPlatformBase(again.base());
    }
    JourneyDriver signingIn{ZELVAN_EXECUTABLE};
    ASSERT_TRUE(signingIn.launch({.suite = suite,
                                  .keyringService = keyring.name(),
                                  .args = {"--sign-in"},
                                  .env = {{"ZELVAN_NO_BROWSER", "1"}}}))
        << signingIn.log().toStdString();
    const auto sent = [&] {
        for (const auto& [id, call] : back.personal().calls())
            if (call.processed)
                return std::optional(call);
        return std::optional<WorkspaceServer::Call>();
    };
    ASSERT_TRUE(waitFor([&] { return sent().has_value(); }, 180)) << signingIn.log().toStdString();
    EXPECT_EQ(sent()->project, "alpha");
    const QByteArray log = signingIn.log();
    EXPECT_FALSE(log.contains("[Zelvan] where ")) << "asked again:\n" << log.toStdString();
    EXPECT_TRUE(waitFor([&] { return !QDir(dir).exists(); }, 30));
    signingIn.stop();
}

TEST_F(Journey, NoAnswerFilesTheRecordingToPersonal)
{
    prepare(true);
    launch("3");
    recordTenSeconds();
    ASSERT_TRUE(app.logged(": no choice in 3 s -> Personal")) << err();
    expectFiled("personal");
}

TEST_F(Journey, ASoundServerThatDiesMidRecordingIsToldAndTheSessionStillFiled)
{
    PrivatePulse pulse(desktopLikeSound);
    ASSERT_TRUE(pulse.started()) << "no private sound server";
    prepare(false);
    launch({}, pulse.address());
    const QString tone = makeTone(support.path(), 20, 440);
    kickIn();
    QProcess speaker;
    speaker.start("paplay", {"-s", pulse.address(), "--device=spk", tone});
    JourneyDriver::spend(6);
    pulse.kill();

    // The nudge at the top right says so.
    const QRect corner = QGuiApplication::primaryScreen()->geometry();
    QString seen;
    EXPECT_TRUE(waitFor(
        [&] {
            const QImage shot =
                QGuiApplication::primaryScreen()->grabWindow(0, corner.width() - 520, 0, 520, 320).toImage();
            // The card alone: its light face over the bare desktop's black makes the
            // page's layout analysis miss lines when read with the dark around it.
            const QRect card = litArea(shot);
            seen = card.isEmpty() ? QString() : OCR::text(shot.copy(card));
            return seen.contains("Session stopped by the system");
        },
        60))
        << seen.toStdString() << "\n"
        << err();
    // Signed in without a project: straight to Personal, with what was recorded.
    expectFiled("personal", false);
    speaker.waitForFinished(10'000);
}

TEST_F(Journey, AQuitDuringAnUploadEndsAndTheNextStartSendsTheSessionOnce)
{
    prepare(false);
    // The platform holds its answer to the audio until the test lets go.
    FakePlatform::Gate gate;
    platform.fail("POST", "/api/v1/personal/calls/[^/]+/audio", {.status = 503, .hold = gate.hold()});
    launch();
    const QString dir = recordTenSeconds();
    ASSERT_TRUE(waitFor([&] { return gate.waiting() == 1; }, 180)) << "the upload never sent its audio\n" << err();

    app.terminate();
    // Well before the request would time out on its own.
    ASSERT_TRUE(app.ended(45)) << "the quit waited for the upload\n" << err();
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_EQ(gate.waiting(), 1);
    {
        // Ended at the upload's last mark: the call is known, and no failure was
        // written, as a request that timed out on its own would have.
        auto session = Session::load(dir);
        ASSERT_TRUE(session);
        EXPECT_TRUE(session->meta().callId);
        EXPECT_FALSE(session->meta().lastError) << session->meta().lastError->toStdString();
    }
    gate.open();

    // The next start takes the session up where it stopped.
    JourneyDriver again{ZELVAN_EXECUTABLE};
    ASSERT_TRUE(again.launch({.suite = suite, .keyringService = keyring.name(), .args = {"--retry-pending"}}))
        << again.log().toStdString();
    ASSERT_TRUE(waitFor([&] { return calls().size() == 1 && calls()[0].processed; }, 180)) << again.log().toStdString();
    EXPECT_GT(calls()[0].audioBytes, 10'000);
    EXPECT_TRUE(waitFor([&] { return !QDir(dir).exists(); }, 30));
    int created = 0;
    for (const auto& r : platform.requests())
        created += r.method == "POST" && r.path == "/api/v1/personal/calls";
    EXPECT_EQ(created, 1);
    again.stop();
}

TEST_F(Journey, TheWorkDayRecordsTheWindowInFrontAndTheMenuShowsIt)
{
    prepare(true);
    // A day an earlier run recorded and could not send.
    const QDateTime earlier = QDateTime::currentDateTime().addDays(-2);
    {
        WorkdayTracker before(support.file("workday"));
        before.setFrontSource([] { return WorkdayTracker::Front{QStringLiteral("Ledger"), {}, {}}; });
        before.setIdleSource([] { return 0.0; });
        before.sample(true, earlier);
    }
    Settings(Settings::suite(suite)).setTrackWorkday(true);
    const QString title = QStringLiteral("budget.ods — Ledger");
    window.setWindowTitle(title);
    JourneyDriver::spend(1);
    const QString id = QString::number(window.winId());
    ASSERT_TRUE(run("xdotool", {"set_window", "--classname", "ledger", "--class", "Ledger", id}));
    ASSERT_TRUE(run("xdotool", {"windowactivate", "--sync", id}));
    launch();

    // The earlier day goes out at launch.
    ASSERT_TRUE(waitFor([&] { return !web->project("alpha").workdays().empty(); }, 60)) << err();
    EXPECT_EQ(web->project("alpha").workdays()[0]["day"].toString(), Fmt::day(earlier));

    // A minute of the window in front.
    std::vector<WorkSpan> spans;
    ASSERT_TRUE(waitFor(
        [&] {
            spans = WorkdayTracker::load(Fmt::day(QDateTime::currentDateTime()), support.file("workday"));
            return !spans.empty() && spans.back().start.secsTo(spans.back().end) >= 60;
        },
        240))
        << spans.size() << " spans\n"
        << err();
    EXPECT_EQ(spans.back().app, "Ledger");
    EXPECT_EQ(spans.back().title, title);

    // The menu, as a second run prints it.
    QProcess* dump = beside({"--dump-menu", "--dump-menu-delay", "0"});
    ASSERT_TRUE(dump->waitForFinished(60'000));
    const QString menu = QString::fromUtf8(dump->readAllStandardOutput());
    EXPECT_TRUE(menu.contains(QRegularExpression("\\nToday [1-9][0-9]* m tracked"))) << menu.toStdString();
}

TEST_F(Journey, TheVoiceKeyNeverListensToTheSpeakers)
{
    PrivatePulse pulse(desktopLikeSound);
    ASSERT_TRUE(pulse.started()) << "no private sound server";
    ASSERT_TRUE(run("pactl", {"-s", pulse.address(), "set-default-source", "spk.monitor"}));
    prepare(false);
    launch({}, pulse.address());
    ASSERT_TRUE(voiceKey());
    QString seen;
    EXPECT_TRUE(topShows("No microphone input.", &seen)) << seen.toStdString() << "\n" << err();
    EXPECT_FALSE(app.log().contains("voice: listening")) << err();
    QProcess outputs;
    outputs.start("pactl", {"-s", pulse.address(), "list", "source-outputs"});
    outputs.waitForFinished(10'000);
    EXPECT_FALSE(outputs.readAllStandardOutput().contains("voice command"));
}

TEST_F(Journey, TheVoiceKeyLeavesTheAppAnsweringWhileTheSoundServerHangs)
{
    PrivatePulse pulse(desktopLikeSound);
    ASSERT_TRUE(pulse.started()) << "no private sound server";
    prepare(false);
    launch({}, pulse.address());
    pulse.pause();
    ASSERT_TRUE(voiceKey());
    // A link handed over meanwhile is taken while the server still hangs.
    QProcess* link = beside({"zelvan://board"});
    const bool handled = app.logged("[Zelvan] deep link ", 20);
    pulse.resume();
    link->waitForFinished(30'000);
    EXPECT_TRUE(handled) << err();
}

// A sound server slow to answer, as on a busy machine, still gives the voice key
// its microphone: the press is heard once the server is back.
TEST_F(Journey, TheVoiceKeyWaitsForASlowSoundServer)
{
    PrivatePulse pulse(desktopLikeSound);
    ASSERT_TRUE(pulse.started()) << "no private sound server";
    prepare(false);
    launch({}, pulse.address());
    pulse.pause();
    ASSERT_TRUE(run("xdotool", {"keydown", "ctrl+alt+space"}));
    JourneyDriver::spend(1.5); // the server answers late
    pulse.resume();
    const bool listening = app.logged("voice: listening", 60);
    run("xdotool", {"keyup", "ctrl+alt+space"});
    EXPECT_TRUE(listening) << err();
}

// The board's web engine is loaded the first time the board opens, and never in
// the tray app: the board runs in a process of its own, started for it, which a
// link then opens signed in.
TEST_F(Journey, TheBoardsWebEngineLoadsWhenTheBoardFirstOpens)
{
    prepare(false);
    BoardSite site{platform};
    launch();
    JourneyDriver::spend(2);
    EXPECT_FALSE(libraryLoaded("libQt6WebEngineCore.so", app.pid())) << "loaded at start";
    EXPECT_TRUE(childProcesses(app.pid()).isEmpty());

    QProcess* link = beside({"zelvan://board"});
    ASSERT_TRUE(app.logged("[Zelvan] deep link ", 30)) << err();
    link->waitForFinished(30'000);
    EXPECT_TRUE(waitFor([] { return !windowOnScreen("Board /app").isEmpty(); }, 90)) << err();
    EXPECT_FALSE(libraryLoaded("libQt6WebEngineCore.so", app.pid())) << "loaded in the tray app";
    const QList<qint64> boards = childProcesses(app.pid());
    ASSERT_EQ(boards.size(), 1);
    EXPECT_TRUE(libraryLoaded("libQt6WebEngineCore.so", boards.first()));
    EXPECT_EQ(site.exchanges(), 1);
}

// The board's process writes its window's place and none of the account's
// keys: a project of another base, put in the file after the tray read it, is
// the tray's to drop, and a board that reads it leaves it there.
TEST_F(Journey, TheBoardsProcessWritesItsOwnKeysOnly)
{
    prepare(true);
    BoardSite site{platform};
    launch();
    QJsonArray projects =
        QJsonDocument::fromJson(Settings::suite(suite)->value("projects").toString().toUtf8()).array();
    ASSERT_EQ(projects.size(), 2);
    projects.append(WebPlatform::project("https://other.example", "team", "Team", "member").toJson());
    const QString planted = QString::fromUtf8(QJsonDocument(projects).toJson(QJsonDocument::Compact));
    {
        auto store = Settings::suite(suite);
        store->setValue("projects", planted);
        store->sync();
    }

    beside({"zelvan://board"})->waitForFinished(60'000);
    ASSERT_TRUE(waitFor([] { return !windowOnScreen("Board /app").isEmpty(); }, 120)) << err();
    // The quitting app has the board end first, keeping its window's place.
    app.stop();
    EXPECT_TRUE(Settings::suite(suite)->contains("ZelvanBoard/geometry")) << err();
    EXPECT_EQ(Settings::suite(suite)->value("projects").toString().toStdString(), planted.toStdString());
}

// A session link opens the page the app remembered for that session, also in a
// board whose process was already running when the session was filed.
TEST_F(Journey, ASessionLinkOpensItsRememberedPageInABoardStartedBefore)
{
    prepare(true);
    BoardSite site(platform, {.key = FakeWebPlatform::Options().key});
    launch();
    beside({"zelvan://board"})->waitForFinished(60'000);
    ASSERT_TRUE(waitFor([] { return !windowOnScreen("Board /app").isEmpty(); }, 120)) << err();
    // Out of the recording's way, its process still running.
    run("xdotool", {"search", "--onlyvisible", "--name", "^Board /app$", "windowminimize"});
    ASSERT_TRUE(waitFor([] { return windowOnScreen("Board /app").isEmpty(); }, 60));

    const QString dir = recordTenSeconds();
    ASSERT_TRUE(app.logged("[Zelvan] where ")) << err();
    auto session = Session::load(dir);
    ASSERT_TRUE(session);
    const QString message = "“" + session->meta().title
        + "”\nSuggested: Personal · a work session — only you see it\nNo choice in 2 min → Personal.";
    JourneyDriver::spend(1); // the card fades in
    const auto alpha = app.routeButton(message, {"Personal (private)", "Alpha · 80%", "Beta · 30%"}, 1);
    ASSERT_TRUE(alpha) << "no route card on screen";
    ASSERT_TRUE(JourneyDriver::click(*alpha));
    ASSERT_TRUE(waitFor([&] { return calls().size() == 1 && calls()[0].processed; }, 180)) << err();
    const QString id = QString::fromStdString(web->personal().calls().begin()->first);

    // The page the app remembered for it, on disk.
    QUrl page;
    ASSERT_TRUE(waitFor(
        [&] {
            const QJsonArray links =
                QJsonDocument::fromJson(Settings::suite(suite)->value("board.sessionLinks").toString().toUtf8()).array();
            for (const QJsonValue& link : links)
                if (link.toArray().first().toString() == id)
                    page = QUrl(link.toArray().last().toString());
            return page.isValid();
        },
        60))
        << err();
    beside({"zelvan://session/" + id})->waitForFinished(60'000);
    EXPECT_TRUE(waitFor([&] { return !windowOnScreen("Board " + page.path()).isEmpty(); }, 120))
        << page.toString().toStdString() << "\n"
        << err();
}

// A program installed without its board library still runs; asked for the board
// it says in plain words what is missing and what puts it back.
TEST_F(Journey, AMissingBoardLibraryIsToldInPlainWords)
{
    prepare(false);
    // A copy of the program alone in a folder: no board library beside it or in
    // the installed library folder.
    const QString alone = support.path() + "/alone/bin/zelvan";
    ASSERT_TRUE(QDir().mkpath(support.path() + "/alone/bin"));
    ASSERT_TRUE(QFile::copy(ZELVAN_EXECUTABLE, alone));
    ASSERT_TRUE(QFile::setPermissions(alone, QFile::permissions(ZELVAN_EXECUTABLE)));
    JourneyDriver lone(alone);
    launch({}, {}, &lone);

    QProcess* link = beside({"zelvan://board"});
    EXPECT_TRUE(lone.logged("board: its library could not be loaded: not installed", 60)) << lone.log().toStdString();
    link->waitForFinished(30'000);
    QRect box;
    ASSERT_TRUE(waitFor([&] { return !(box = windowOnScreen("Zelvan can’t open the board")).isEmpty(); }, 30))
        << lone.log().toStdString();
    QString said;
    waitFor(
        [&] {
            // The dialog's small type is read at three times its size.
            const QRect around = box.adjusted(-20, -40, 20, 20);
            const QImage shot = QGuiApplication::primaryScreen()
                                    ->grabWindow(0, around.x(), around.y(), around.width(), around.height())
                                    .toImage();
            said = OCR::text(shot.scaled(shot.size() * 3, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)).simplified();
            return said.contains("Reinstalling");
        },
        10);
    EXPECT_TRUE(said.contains("is not installed")) << said.toStdString();
    EXPECT_TRUE(said.contains("Reinstalling Zelvan puts it back")) << said.toStdString();
    EXPECT_TRUE(lone.running());
}

// Speech for the desktop's microphone feed, from espeak-ng.
QString spoken(const QString& folder, const QString& name, const QString& text,
               const QString& voice = QStringLiteral("en-us+klatt2"), const QString& speed = QStringLiteral("140"))
{
    const QString raw = folder + "/" + name + "-raw.wav";
    const QString out = folder + "/" + name + ".wav";
    if (!run("espeak-ng", {"-v", voice, "-s", speed, "-w", raw, text})
        || !run("sox", {raw, "-r", "48000", "-c", "1", "-b", "16", out, "pad", "0.3", "0.6"}))
        return {};
    return out;
}

// The speech models are loaded only while they are used: the command models at
// the first press of the voice key, which still hears that first command, and
// for a few idle minutes after (here seconds); the dictation models while a
// recording hears its microphone. FFmpeg's libraries likewise go once the
// recording's tracks are written.
TEST_F(Journey, SpeechModelsAreLoadedOnlyWhileTheyAreUsed)
{
    prepare(false);
    const QString command = spoken(support.path(), "command", "note that the demo went well");
    const QString talk = spoken(support.path(), "talk",
                                "The design team wants a new landing page for the product launch. We should ship "
                                "the leaderboard filter before the Friday release.");
    ASSERT_FALSE(command.isEmpty() || talk.isEmpty());
    JourneyDriver::Launch l = voiceLaunch();
    l.env["ZELVAN_COMMAND_MODELS_SECONDS"] = "5";
    ASSERT_TRUE(app.launch(l)) << err();
    JourneyDriver::spend(3);
    EXPECT_FALSE(app.log().contains("models loaded")) << err();

    const std::optional<QString> heard = sayUnderVoiceKey(command);
    ASSERT_TRUE(heard) << err();
    EXPECT_TRUE(heard->contains("-> note(")) << heard->toStdString();
    EXPECT_TRUE(app.log().contains("speech: command models loaded")) << err();
    EXPECT_TRUE(app.logged("speech: command models freed", 120)) << err();
    // The mean that command left outlives the models, kept with the support files
    // for the next command, in this run or the next.
    EXPECT_EQ(readFile(support.file("voice-mean.txt")).simplified().split(' ').size(), 13) << err();

    const QString dir = kickIn();
    ASSERT_FALSE(dir.isEmpty());
    EXPECT_TRUE(app.logged("speech: dictation models loaded", 120)) << err();
    EXPECT_TRUE(play(talk, "micfeed").ok);
    EXPECT_FALSE(app.log().contains("speech: dictation models freed")) << "freed while hearing" << err();
    EXPECT_TRUE(libraryLoaded("libavcodec.so", app.pid())) << "the tracks are written with FFmpeg";
    ASSERT_TRUE(app.wrapUp());
    EXPECT_TRUE(app.logged("speech: dictation models freed", 120)) << err();
    // The sound libraries go too, once the tracks are written and mixed.
    EXPECT_TRUE(waitFor([&] { return !libraryLoaded("libavcodec.so", app.pid()); }, 60)) << err();
}

// Ordinary talk under the voice key makes no card: it is heard as no command.
// In this voice the command models hear the sentence as "card on with ...", and
// only the check of how sure they were turns it back into talk, wherever in a
// frame the sound starts. A sentence near the check's edge would fail this test
// by chance; how often talk acts over many voices is bench/voice's figure.
TEST_F(Journey, OrdinaryTalkUnderTheVoiceKeyMakesNoCard)
{
    prepare(false);
    const QString talk = spoken(support.path(), "talk", "carry on with the plan", "en-us+f2", "130");
    ASSERT_FALSE(talk.isEmpty());
    ASSERT_TRUE(app.launch(voiceLaunch())) << err();
    const std::optional<QString> heard = sayUnderVoiceKey(talk);
    ASSERT_TRUE(heard) << err();
    EXPECT_TRUE(heard->contains("-> unknown(")) << heard->toStdString();
}

// Talk whose first word begins like a head, heard as the head and then the
// verb of the longer word ("new cars are expensive" as "new card are
// expensive"), makes no card: the app says what it heard and acts on none of it.
TEST_F(Journey, TalkHeardAsAHeadAndItsVerbIsSaidBackAndMakesNoCard)
{
    prepare(false);
    const QString raw = support.path() + "/talk-raw.wav";
    const QString talk = support.path() + "/talk.wav";
    ASSERT_TRUE(run("flite", {"-voice", "slt", "-t", "new cars are expensive", "-o", raw}));
    ASSERT_TRUE(run("sox", {raw, "-r", "48000", "-c", "1", "-b", "16", talk, "pad", "0.3", "0.6"}));
    ASSERT_TRUE(app.launch(voiceLaunch())) << err();
    const std::optional<QString> heard = sayUnderVoiceKey(talk);
    ASSERT_TRUE(heard) << err();
    // Heard as a card, said back as not sure of it.
    EXPECT_TRUE(heard->contains("card are")) << heard->toStdString();
    EXPECT_TRUE(heard->contains("-> unknown(")) << heard->toStdString();
    EXPECT_TRUE(heard->contains("not sure of the command")) << heard->toStdString();
    QString seen;
    EXPECT_TRUE(topShows("Heard", &seen)) << seen.toStdString() << "\n" << err();
}

// A note said into a quiet microphone (its loudest sample at -42 dBFS) on the
// first press ever is heard as a note: a fixed onset level of -36 dBFS heard
// nothing. Its words at that level differ from run to run with the sound
// server's timing (about 8 bits are left of them), and a doubted payload is said
// back: that is the bench's measure, not this test's.
TEST_F(Journey, AQuietNoteUnderTheVoiceKeyIsNoted)
{
    prepare(false);
    const QString loud = spoken(support.path(), "loud", "note that the demo went well");
    const QString quiet = support.path() + "/quiet.wav";
    ASSERT_FALSE(loud.isEmpty());
    ASSERT_TRUE(run("sox", {loud, quiet, "gain", "-n", "-42"}));
    ASSERT_TRUE(app.launch(voiceLaunch())) << err();
    const std::optional<QString> heard = sayUnderVoiceKey(quiet);
    ASSERT_TRUE(heard) << err();
    EXPECT_TRUE(heard->contains("-> note(")) << heard->toStdString();
    EXPECT_FALSE(heard->contains("not sure of the command")) << heard->toStdString();
}

// Killed mid-recording, the real application comes back, closes the session and,
// asked to retry, sends both sides of it once: the speaker's 440 Hz and the
// microphone's 1000 Hz.
TEST_F(Journey, ARecordingKilledMidwayReachesThePlatformWithBothSidesOnce)
{
    prepare(false);
    launch();
    const QString other = makeTone(support.path(), 14, 440);
    const QString own = makeTone(support.path(), 14, 1000);
    const QString dir = kickIn();
    ASSERT_FALSE(dir.isEmpty());
    QProcess speaker, voice;
    speaker.start("paplay", {"--device=spk", other});
    voice.start("paplay", {"--device=micfeed", own});
    JourneyDriver::spend(8);
    app.crash();
    speaker.waitForFinished(30'000);
    voice.waitForFinished(30'000);
    ASSERT_TRUE(QFileInfo(dir + "/mic.m4a").size() > 0 && QFileInfo(dir + "/system.m4a").size() > 0);
    ASSERT_FALSE(QFileInfo::exists(dir + "/mixed.m4a"));

    JourneyDriver again(ZELVAN_EXECUTABLE);
    launch({}, {}, &again, {"--retry-pending"});
    EXPECT_TRUE(again.logged("recovered interrupted recording " + QFileInfo(dir).fileName().toUtf8()))
        << again.log().toStdString();
    ASSERT_TRUE(waitFor([&] { return calls().size() == 1 && calls()[0].processed; }, 180))
        << "nothing uploaded\n" << again.log().toStdString();
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(dir); }, 30)) << "the session folder stayed";
    const std::vector<WorkspaceServer::Call> sent = calls();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_GT(toneShare(sent[0].audio, 440), 0.05) << "the other side";
    EXPECT_GT(toneShare(sent[0].audio, 1000), 0.05) << "the user's own voice";
    again.stop();
}

// The recordings on a small file system that fills up mid-recording: the user is
// told what happened and where the recording is, and the card stays until it is
// closed, with the filing question and the failed upload waiting behind it; once
// there is room again the session goes up with what was written before.
TEST_F(Journey, AFullDiskStopsTheRecordingAndTellsTheUser)
{
    prepare(true);
    const QString recordings = Paths::recordings();
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=4m,mode=0700", "tmpfs", recordings}) != 0)
        GTEST_SKIP() << "no small file system can be mounted here";
    auto unmount = qScopeGuard([&] { QProcess::execute("umount", {"-l", recordings}); });
    launch("20");
    const QString tone = makeTone(support.path(), 14, 440);
    const QString dir = kickIn();
    ASSERT_FALSE(dir.isEmpty());
    QProcess speaker;
    speaker.start("paplay", {"--device=spk", tone});
    JourneyDriver::spend(4);
    {
        QFile filler(recordings + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray chunk(64 * 1024, 'f');
        while (filler.write(chunk) == chunk.size() && filler.flush()) {
        }
    }
    EXPECT_TRUE(app.logged("recording failed: cannot write ", 60)) << err();
    const QRect corner = QGuiApplication::primaryScreen()->geometry();
    QString seen;
    const auto alertShows = [&] {
        const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, corner.width() - 520, 0, 520, 320).toImage();
        seen = OCR::text(shot);
        return seen.contains("Recording stopped") && seen.contains("No space left");
    };
    EXPECT_TRUE(waitFor(alertShows, 60)) << seen.toStdString() << "\n" << err();
    // The question where it goes comes and waits; its time runs only once it
    // shows. Unanswered, it goes to Personal. Its upload either finds room
    // (what the tracks kept ahead is given back when they close) or cannot mix
    // on the full disk and says so.
    EXPECT_TRUE(app.logged("nudge: route waits behind writeError", 60)) << err();
    EXPECT_FALSE(app.logged(": no choice in 20 s -> Personal", 45)) << "filed before it was asked\n" << err();
    EXPECT_TRUE(alertShows()) << seen.toStdString();
    ASSERT_TRUE(JourneyDriver::closeNudge("writeError"));
    ASSERT_TRUE(waitFor([&] { return !alertShows(); }, 60)) << seen.toStdString();
    EXPECT_TRUE(app.logged(": no choice in 20 s -> Personal", 120)) << err();
    const auto uploaded = [&] { return calls().size() == 1 && calls()[0].processed; };
    ASSERT_TRUE(waitFor([&] { return uploaded() || app.log().contains("upload failed"); }, 120)) << err();
    if (!uploaded()) {
        // The popover says it as the card on screen does ("the disk is full",
        // its last letter read or not); the mixer's file and the system's
        // words are the log's.
        ASSERT_TRUE(openPopover()) << err();
        QStringList seen;
        EXPECT_TRUE(waitFor([&] { return (seen = popoverLines("popover-disk-full")).join(' ').contains("disk is ful"); },
                            60))
            << seen.join('\n').toStdString();
        EXPECT_FALSE(seen.join(' ').contains("mix")) << seen.join('\n').toStdString();
        ASSERT_TRUE(run("xdotool", {"key", "Escape"}));
    }

    // The user makes room; the next start sends the session if it is not up yet.
    ASSERT_TRUE(QFile::remove(recordings + "/filler"));
    speaker.waitForFinished(30'000);
    if (!uploaded()) {
        app.stop();
        JourneyDriver again(ZELVAN_EXECUTABLE);
        launch("3", {}, &again, {"--retry-pending"});
        ASSERT_TRUE(waitFor(uploaded, 180)) << "nothing uploaded\n" << err() << again.log().toStdString();
        again.stop();
    }
    const WorkspaceServer::Call call = calls()[0];
    EXPECT_GT(call.audioSeconds, 2.0) << "what was recorded before the disk filled";
    EXPECT_GT(toneShare(call.audio, 440), 0.05);
}

// Standard error is what a user who started zelvan in a terminal reads: its own
// lines, and nothing of Qt's, the web engine's or the libraries' chatter, through
// a board that opens and a recording that is filed.
TEST_F(Journey, StandardErrorHoldsOnlyItsOwnLines)
{
    prepare(true);
    BoardSite site{platform};
    launch("3");
    QProcess* link = beside({"zelvan://board"});
    ASSERT_TRUE(app.logged("[Zelvan] deep link ", 60)) << err();
    link->waitForFinished(30'000);
    ASSERT_TRUE(waitFor([] { return !windowOnScreen("Board /app").isEmpty(); }, 90)) << err();
    JourneyDriver::spend(3); // the page loads and runs its scripts
    // Out of the way of the window the recording reads.
    ASSERT_TRUE(JourneyDriver::closeWindow("Board /app")) << err();
    recordTenSeconds();
    ASSERT_TRUE(app.logged(": no choice in 3 s -> Personal")) << err();
    ASSERT_TRUE(waitFor([&] { return calls().size() == 1 && calls()[0].processed; }, 180)) << err();
    app.stop();
    for (const QByteArray& line : app.log().split('\n'))
        EXPECT_TRUE(line.isEmpty() || line.startsWith("[Zelvan] ")) << line.toStdString();
}

// Sessions an earlier run saved with values the platform cannot take (an id of
// 24 MiB, one that climbs the path, one the platform no longer knows, a key
// with a line break, a key of 1 MiB), and a platform whose first answer holds
// an id of 24 MiB: with a retry, each one reaches the platform exactly once.
TEST_F(Journey, SessionsWithBadSavedValuesReachThePlatformOnceEach)
{
    prepare(false);
    const QString endpoint = personalEndpoint();
    const QString key = "6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f";
    const std::vector<std::function<void(SessionMeta&)>> saved = {
        [&](SessionMeta& m) { m.callId = QString(24 << 20, 'x'), m.idempotencyKey = key + "1"; },
        [&](SessionMeta& m) { m.callId = "../../../../api/v1/me?x=#", m.idempotencyKey = key + "2"; },
        [&](SessionMeta& m) { m.callId = "rec:77", m.idempotencyKey = key + "3"; },
        [&](SessionMeta& m) { m.idempotencyKey = "k1\r\nX-Injected: yes"; },
        [&](SessionMeta& m) { m.idempotencyKey = QString(1 << 20, 'k'); },
    };
    for (size_t i = 0; i < saved.size(); ++i)
        leftBehind(int(saved.size() - i), [&](SessionMeta& m) {
            m.uploadedServer = endpoint;
            m.lastError = "no such call (HTTP 404)";
            saved[i](m);
        });
    platform.fail("POST", "/api/v1/personal/calls",
                  {.status = 200, .body = R"({"id":")" + std::string(24 << 20, 'x') + R"("})", .afterRoute = true});

    launch({}, {}, nullptr, {"--retry-pending"});
    const auto done = [&] {
        const auto sent = calls();
        return sent.size() == saved.size()
            && std::all_of(sent.begin(), sent.end(), [](const auto& c) { return c.processed; });
    };
    ASSERT_TRUE(waitFor([&] { return done() || app.log().contains("upload failed"); }, 300)) << err();
    ASSERT_TRUE(done()) << calls().size() << " of " << saved.size() << " sessions sent\n" << err();
    for (const auto& call : calls())
        EXPECT_GT(call.audioBytes, 10'000);
    EXPECT_TRUE(waitFor([] { return JourneyDriver::sessionFolders().isEmpty(); }, 30)) << "a session stayed";
    for (const auto& r : platform.requests())
        EXPECT_FALSE(r.hasHeader("X-Injected"));
}

// A session whose saved microphone offset is a million seconds goes up with its
// three seconds of sound, and the disk is as it was: no long mix of silence. A
// hidden partial mix that a killed run left is removed at the start.
TEST_F(Journey, AnAbsurdOffsetLeavesTheDiskAsItWas)
{
    prepare(false);
    // Saved as it ended a minute after its start, and as it ended 13 days after
    // it: the tracks' own three seconds bound the offset either way.
    std::vector<std::shared_ptr<Session>> left;
    for (const qint64 lasted : {qint64(60), qint64(13) * 24 * 3600}) {
        const auto s = leftBehind(int(left.size()) + 1, [&](SessionMeta& m) {
            m.audioFile.reset();
            m.micOffset = 1e6;
            m.ended = m.started.addSecs(lasted);
        });
        QFile::remove(s->path("mixed.m4a"));
        writeToneTrack(s->path("system.m4a"), 440, 3);
        writeToneTrack(s->path("mic.m4a"), 1000, 3);
        left.push_back(s);
    }
    // A folder whose own record cannot be read, with what a killed mix left in it.
    const QString other = Paths::recordings() + "/2020-01-01 09.00.00";
    ASSERT_TRUE(QDir().mkpath(other));
    writeFile(other + "/meta.json", "{}");
    writeFile(other + "/mic.m4a", QByteArray(10'000, 'm'));
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const QString partial = other + "/.mixed.m4a-mixing-" + QString::number(gone) + ".m4a";
    writeFile(partial, QByteArray(1 << 20, 'p'));

    const auto folderBytes = [](const QString& dir) {
        qint64 total = 0;
        for (const QFileInfo& f : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
            total += f.size();
        return total;
    };
    launch({}, {}, nullptr, {"--retry-pending"});
    // Before anything is sent: a mix of silence grows the folder by about a megabyte every few seconds.
    const auto grown = [&] {
        return std::any_of(left.begin(), left.end(), [&](const auto& s) { return folderBytes(s->dir()) > (8 << 20); });
    };
    const auto sent = [&] {
        const auto all = calls();
        return all.size() == left.size() && std::all_of(all.begin(), all.end(), [](const auto& c) { return c.processed; });
    };
    ASSERT_TRUE(waitFor([&] { return sent() || grown(); }, 180)) << err();
    ASSERT_TRUE(sent()) << "a folder grew past 8 MiB\n" << err();
    for (const auto& call : calls()) {
        EXPECT_NEAR(call.audioSeconds, 3.0, 0.3);
        EXPECT_GT(toneShare(call.audio, 1000), 0.2) << "the user's own voice";
    }
    EXPECT_EQ(app.log().count("the offset of mic.m4a lies outside the recording"), 2) << err();
    for (const auto& s : left)
        EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(s->dir()); }, 30));
    EXPECT_FALSE(QFileInfo::exists(partial)) << "the partial mix of a run that is gone";
    EXPECT_TRUE(QFileInfo::exists(other + "/mic.m4a")) << "the rest of that folder is kept";
}

// A second press while the recording is still starting, or a quit then, keeps
// nothing: no folder, no question, nothing filed. The start is held on
// purpose once the capture runs, as a busy machine holds it, so that sound
// comes in before the recording shows as running; the second press and the
// quit come in that while.
TEST_F(Journey, ADoublePressOrAQuitAtOnceKeepsNothing)
{
    prepare(true);
    const QString hold = support.path() + "/hold-start";
    writeFile(hold, {});
    JourneyDriver::Launch l{.suite = suite, .keyringService = keyring.name()};
    l.env["ZELVAN_ASK_SECONDS"] = "3";
    l.env["ZELVAN_HOLD_START"] = hold;
    ASSERT_TRUE(app.launch(l)) << err();
    const QString tone = makeTone(support.path(), 2, 440);
    ASSERT_FALSE(tone.isEmpty());
    const auto asked = [&](qsizetype n) {
        return waitFor([&] { return app.log().count("stop asked while the recording starts") >= n; }, 120);
    };

    // Ctrl+Alt+R twice, the second while the start is held, with a tone on the speaker.
    const QString dir = kickIn();
    ASSERT_TRUE(app.logged("start held", 120)) << err();
    ASSERT_EQ(play(tone, "spk").ok, true);
    ASSERT_TRUE(app.wrapUp());
    ASSERT_TRUE(asked(1)) << err();
    ASSERT_TRUE(QFile::remove(hold));
    const std::optional<QString> stopped = app.waitLine("recording stopped: ", 120);
    ASSERT_TRUE(stopped) << "the second press was lost\n" << err();
    EXPECT_FALSE(stopped->contains("audio=none ")) << "the tone came in: " << stopped->toStdString();
    EXPECT_TRUE(app.logged("nothing recorded (stopped at once", 30)) << err();
    EXPECT_FALSE(QFileInfo::exists(dir)) << err();

    // A quit while the next start is held.
    writeFile(hold, {});
    const QString again = kickIn();
    ASSERT_TRUE(waitFor([&] { return app.log().count("start held") == 2; }, 120)) << err();
    app.terminate();
    ASSERT_TRUE(asked(2)) << err();
    ASSERT_TRUE(QFile::remove(hold));
    ASSERT_TRUE(app.ended(120)) << err();
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_EQ(app.log().count("nothing recorded"), 2) << err();
    EXPECT_FALSE(QFileInfo::exists(again)) << err();
    EXPECT_FALSE(app.log().contains("where ")) << err();
    EXPECT_TRUE(calls().empty());
}

// A quit right after the kick-in ends the app while live hearing's models still
// load, as a busy machine draws their load out for seconds: held here until the
// app has ended.
TEST_F(Journey, AQuitDoesNotWaitForTheHearingModelsToLoad)
{
    prepare(true);
    const QString hold = support.path() + "/hold-speech-load";
    writeFile(hold, {});
    const auto letGo = qScopeGuard([&] { QFile::remove(hold); });
    JourneyDriver::Launch l{.suite = suite, .keyringService = keyring.name()};
    l.env["ZELVAN_HOLD_SPEECH_LOAD"] = hold;
    ASSERT_TRUE(app.launch(l)) << err();
    ASSERT_FALSE(kickIn().isEmpty()) << err();
    ASSERT_TRUE(app.logged("speech: dictation models' load held", 120)) << err();
    app.terminate();
    ASSERT_TRUE(app.ended(120)) << err();
    EXPECT_TRUE(QFileInfo::exists(hold));
    EXPECT_FALSE(app.log().contains("tear-down hung")) << "the quit waited for the models\n" << err();
    EXPECT_FALSE(app.log().contains("models loaded")) << err();
    EXPECT_EQ(app.exitCode(), 0) << err();
}

// A session whose folder holds an image of 4 GiB (sparse) and the temporary
// payload files of killed attempts, on a small disk: the image is set aside
// with one line, the leftovers go, and the session reaches the platform with
// its other images; the upload writes nothing it would then send.
TEST_F(Journey, AHugeImageAndKilledPayloadsNeverFillTheDisk)
{
    prepare(false);
    const QString recordings = Paths::recordings();
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=48m,mode=0700", "tmpfs", recordings}) != 0)
        GTEST_SKIP() << "no small file system can be mounted here";
    auto unmount = qScopeGuard([&] { QProcess::execute("umount", {"-l", recordings}); });
    const auto s = leftBehind(5, [](SessionMeta&) {});
    s->addShot(1, QByteArray(20'000, 's'));
    s->addShot(2, "to be replaced");
    s->meta().ended = s->meta().started.addSecs(60);
    ASSERT_TRUE(s->save());
    {
        QFile huge(s->path("shots/001.jpg"));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly) && huge.resize(qint64(4) << 30));
    }
    for (const char* left : {"payload.json.Ab12Cd", "payload.json.Ef34Gh", "payload.json"})
        writeFile(s->path(left), QByteArray(8 << 20, 'p'));

    launch({}, {}, nullptr, {"--retry-pending"});
    ASSERT_TRUE(waitFor([&] { return !calls().empty() || app.log().contains("upload failed"); }, 300)) << err();
    ASSERT_EQ(calls().size(), 1u) << err();
    ASSERT_TRUE(waitFor([&] { return calls()[0].processed; }, 120)) << err();
    const QJsonArray shots = calls()[0].payload["shots"].toArray();
    ASSERT_EQ(shots.size(), 1);
    EXPECT_EQ(QByteArray::fromBase64(shots[0].toObject()["jpeg"].toString().toLatin1()), QByteArray(20'000, 's'));
    EXPECT_TRUE(app.logged("/shots/001.jpg is 4294967296 bytes, more than any screenshot or pin holds; set aside", 10))
        << err();
    EXPECT_FALSE(app.log().contains("upload failed")) << err();
}

// A file system whose one file, img.jpg, hands over its first MiB and then
// never answers again: a disk that hangs in the middle of a read.
const char* const stallingFileSystem = R"(
import errno, stat, sys, threading, time
from fusepy import FUSE, Operations

SIZE, STALL = 2 << 20, 1 << 20

class Stalling(Operations):
    def getattr(self, path, fh=None):
        now = time.time()
        if path == '/':
            return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2, st_ctime=now, st_mtime=now, st_atime=now)
        if path == '/img.jpg':
            return dict(st_mode=stat.S_IFREG | 0o644, st_nlink=1, st_size=SIZE, st_ctime=now, st_mtime=now,
                        st_atime=now)
        raise OSError(errno.ENOENT, '')
    def readdir(self, path, fh):
        return ['.', '..', 'img.jpg']
    def read(self, path, size, offset, fh):
        if offset + size > STALL:
            threading.Event().wait()
        return bytes(i % 251 for i in range(offset, offset + size))

FUSE(Stalling(), sys.argv[1], foreground=True, nothreads=False, direct_io=True)
)";

// A screenshot whose bytes stop coming in the middle of the payload (its disk
// hangs) ends the upload as timed out once the rate floor's window has passed,
// as a network that moves nothing would, instead of holding it for good; the
// session stays for the next attempt and nothing reached the platform.
TEST_F(Journey, AnImageWhoseDiskHangsEndsTheUploadAsTimedOut)
{
    prepare(false);
    const QString script = support.file("stalling.py");
    writeFile(script, stallingFileSystem);
    const QString mount = support.file("stalling");
    ASSERT_TRUE(QDir().mkpath(mount));
    QProcess fs;
    fs.start("/usr/bin/python3", {script, mount});
    const auto unmount = qScopeGuard([&] {
        fs.kill(); // the reads it holds fail, and whoever waits on them goes on
        fs.waitForFinished();
        QProcess::execute("umount", {"-l", mount});
    });
    // Only a machine without FUSE skips: a slow start is waited for, however slow.
    ASSERT_TRUE(waitFor(
        [&] { return QFileInfo(mount + "/img.jpg").size() == (2 << 20) || fs.state() == QProcess::NotRunning; }, 300))
        << "the stalling file system neither mounted nor ended";
    if (fs.state() == QProcess::NotRunning)
        GTEST_SKIP() << "no FUSE file system can be mounted here: " << fs.readAllStandardError().toStdString();
    const auto s = leftBehind(5, [](SessionMeta&) {});
    s->addShot(1, "placeholder");
    ASSERT_TRUE(s->save());
    ASSERT_EQ(QProcess::execute("mount", {"--bind", mount + "/img.jpg", s->path("shots/000.jpg")}), 0);
    const auto unbind = qScopeGuard([&] { QProcess::execute("umount", {"-l", s->path("shots/000.jpg")}); });

    launch({}, {}, nullptr, {"--retry-pending"});
    const auto failed = app.waitLine("upload failed", 300);
    ASSERT_TRUE(failed) << err();
    EXPECT_TRUE(failed->endsWith(": The request timed out.")) << failed->toStdString();
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(QFileInfo::exists(s->path("meta.json")));
}

// The popover opened during a recording draws its live orb and the card's
// motion without a word from the painter in the log.
TEST_F(Journey, ThePopoverDuringARecordingPaintsWithoutComplaint)
{
    prepare(true);
    launch();
    const QRect icon = trayIcon();
    ASSERT_FALSE(icon.isEmpty()) << "no icon in the tray";
    kickIn();
    ASSERT_TRUE(app.logged("recording started: ", 120)) << err();
    ASSERT_TRUE(openPopover(icon)) << err();
    QStringList seen;
    ASSERT_TRUE(
        waitFor([&] { return (seen = popoverLines("popover-recording")).join(' ').contains("Open board"); }, 60))
        << seen.join('\n').toStdString();
    ASSERT_TRUE(run("xdotool", {"key", "Escape"}));
    ASSERT_TRUE(waitFor([] { return popoverOnScreen().isEmpty(); }, 60));
    ASSERT_TRUE(app.wrapUp());
    ASSERT_TRUE(app.logged("recording stopped: ", 120)) << err();
    app.stop();
    const QStringList painter = QString::fromUtf8(readFile(Paths::logFile())).split('\n').filter("QPainter");
    EXPECT_TRUE(painter.isEmpty()) << painter.size() << " lines, the first: " << painter.value(0).toStdString();
}

// A to-do started from the open popover leaves it whole, with the rows at its
// bottom: in a popover that fits its list, and in one scrolled down to the
// to-do, which stays where it was scrolled.
TEST_F(Journey, AToDoStartedInTheOpenPopoverLeavesItWhole)
{
    prepare(true);
    for (const int count : {4, 30}) {
        SCOPED_TRACE(count);
        const int which = count / 2 + count / 6; // 2 of 4, 20 of 30
        const auto errands = [&](const QString& started) {
            QJsonArray todos;
            for (int i = 0; i < count; ++i)
                todos.append(QJsonObject{{"id", QString("t%1").arg(i)},
                                         {"title", i == which ? started : QString("Errand number %1").arg(i)},
                                         {"status", "open"}});
            return todos;
        };
        web->project("alpha").setTodos(errands(QString("Errand number %1").arg(which)));
        web->project("beta").setTodos({});
        web->personal().setTodos({});
        JourneyDriver shown{ZELVAN_EXECUTABLE};
        launch({}, {}, &shown);
        const auto err = [&] { return shown.log().toStdString(); };
        ASSERT_TRUE(openPopover()) << err();
        QStringList seen;
        ASSERT_TRUE(waitFor([&] { return (seen = popoverLines()).join(' ').contains("Errand number 0"); }, 120))
            << seen.join('\n').toStdString();

        // Down to the errand's Start (Kick in, Open board, the two tiles, Up
        // next, then each errand's row, Start and Done).
        const int downs = 5 + 3 * which + 2;
        for (int i = 0; i < downs; ++i)
            ASSERT_TRUE(run("xdotool", {"key", "Down"}));
        const QString errand = QString("Errand number %1").arg(which);
        ASSERT_TRUE(waitFor([&] { return (seen = popoverLines(QString("popover-%1-before").arg(count))).join(' ').contains(errand); },
                            60))
            << "the errand is not in view\n"
            << seen.join('\n').toStdString();
        // The list the start reloads names the errand anew: the popover shows
        // what the start brought once it reads so.
        web->project("alpha").setTodos(errands("An errand begun"));
        ASSERT_TRUE(run("xdotool", {"key", "Return"}));
        EXPECT_TRUE(waitFor(
            [&] { return (seen = popoverLines(QString("popover-%1-after").arg(count))).join(' ').contains("errand begun"); },
            60))
            << "not where it was\n"
            << seen.join('\n').toStdString();
        const QString all = seen.join(' ');
        EXPECT_TRUE(all.contains("Settings") && all.contains("Quit Zelvan")) << seen.join('\n').toStdString();
        const auto done = web->project("alpha").todoActions();
        EXPECT_NE(std::find(done.begin(), done.end(), "start t" + std::to_string(which)), done.end());
    }
}
