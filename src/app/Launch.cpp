// What the controller does once the application is up.
#include "app/AppController.h"

#include "platform/AppId.h"
#include "core/Log.h"
#include "menu/MenuModel.h"

#include <QtGlobal>

namespace {

// ["a", "b"]
QString quotedList(const QStringList& items)
{
    QStringList quoted;
    for (const QString& s : items)
        quoted << u'"' + s + u'"';
    // An empty list gives "[]".
    return u'[' + quoted.join(QStringLiteral(", ")) + u']';
}

// A call window's title as the call nudge shows it.
QString shortTitle(const QString& title)
{
    // Titles over 70 characters become the first 69 plus an ellipsis, so a 100-character title
    // shows as 70.
    return title.size() > 70 ? title.left(69) + QStringLiteral("…") : title;
}

} // namespace

void AppController::launch()
{
    // The tray alone writes what the start repaired: the board's process reads
    // the same file and writes its own keys only.
    settings.keepRepairs();
    ports_.notify->setup();
    // The sessions and pins waiting on disk, read by the worker for the menu.
    filing_.readDisk();

    Ports::StatusItem& item = *ports_.statusItem;
    item.create();
    item.setIcon(false, true);
    item.setToolTip(idleToolTip);
    // The status item asks the controller whether a recorder exists, rather than being told when
    // recording starts or stops.
    item.onClick = weakly([](AppController& c) { c.statusClicked(); });
    dot_ = std::make_unique<RecordingDot>(*ports_.scheduler, item,
                                          weakQuery([](AppController& c) { return bool(c.recorder()); }));

    // The detector's callbacks are set here, before detector->start() below, so they are in place
    // when it first reports a call.
    wireCallbacks();
    registerHotKeys();
    wireCallDetector();
    // A diagnostic run beside a running instance starts no detector, timers,
    // recovery or retries: they belong to that instance.
    if (!diagnostic()) {
        detector->start();
        startTimers();
    }
    // flowContext_ is the receiver context, so Qt drops this connection when that object is
    // destroyed. The board learns of the sign-in before the account is refreshed, and
    // signInFinished runs only after the refresh.
    QObject::connect(&account_, &AccountState::signedIn, &flowContext_, weakly([](AppController& c) {
        c.ports_.board->signedIn();
        c.refreshAccount(c.weakly([](AppController& c) { c.signInFinished(); }));
    }));
    // What needs the account waits for the keyring, which is read off this
    // thread: it may take seconds or never answer.
    const auto withAccount = [](AppController& c) {
        if (!c.diagnostic()) {
            c.recoverInterrupted([](AppController& c) {
                // The pending sessions include those just recovered.
                if (c.line_.retryPending)
                    c.retryUploads();
            });
            // Days a previous run could not send in full go out now.
            c.workday_.catchUp();
        }
        c.menuChanged();
        c.refreshAccount(c.weakly([](AppController& c) {
            // The Personal retry waits for the refreshed account.
            if (!c.diagnostic())
                c.retryPersonal(false);
        }));
        c.refreshTodos();
    };
    // loadKeys reads on the worker; keys() then tells whether an answer is already in.
    accounts.loadKeys(*ports_.worker);
    // Still reading: the menu is drawn and the launch logged now, with "keyring not answered yet",
    // and everything needing the account waits for keysChanged.
    if (accounts.keys() == Accounts::Keys::reading) {
        menuChanged();
        slog(QStringLiteral("launched ") + QLatin1String(appId) + u' ' + launchSummary());
        QObject::connect(
            &accounts, &Accounts::keysChanged, &flowContext_,
            [weak = weak_from_this(), withAccount] {
                // The controller may be gone by the time the keyring answers.
                auto c = weak.lock();
                if (!c)
                    return;
                // "keyring read" is logged only when the keys were read; any other outcome still
                // runs withAccount and the switches.
                if (c->accounts.keys() == Accounts::Keys::read)
                    slog(QStringLiteral("keyring read: ") + c->launchSummary());
                withAccount(*c);
                c->handleLaunchSwitches();
            },
            Qt::SingleShotConnection);
        // Returning keeps the synchronous path below from running a second time.
        return;
    }
    withAccount(*this);
    // Logged after withAccount, so the summary shows the account the keys gave.
    slog(QStringLiteral("launched ") + QLatin1String(appId) + u' ' + launchSummary());
    handleLaunchSwitches();
}

QString AppController::launchSummary()
{
    // Three shapes: not answered yet; signed in as "account=… projects=[…] base=…", with "-" for a
    // missing email and "" for a project without a slug; or not signed in, listing the names of
    // legacy connections.
    if (accounts.keys() == Accounts::Keys::reading)
        return QStringLiteral("keyring not answered yet");
    if (accounts.signedIn()) {
        QStringList slugs;
        for (const Workspace& w : settings.projects())
            slugs << w.slug.value_or(QString());
        return QStringLiteral("account=") + settings.accountEmail().value_or(QStringLiteral("-"))
            + QStringLiteral(" projects=") + quotedList(slugs) + QStringLiteral(" base=") + settings.platformBase();
    }
    QStringList names;
    for (const auto& [w, api] : accounts.connected())
        names << w.name;
    return QStringLiteral("not signed in, legacy=") + quotedList(names);
}

void AppController::wireCallbacks()
{
    popover->onOpen = weakly([](AppController& c) {
        // The popover shows the menu as it is now, not as it will be.
        c.rebuildMenu();
        const auto& loaded = c.todos_.loaded();
        if (!loaded || loaded->secsTo(Clock::current().now()) >= 60)
            c.refreshTodos();
    });
    ports_.nudges->avoid = [weak = weak_from_this()]() -> std::optional<QRect> {
        auto self = weak.lock();
        // Nudges avoid the HUD's frame; with the controller gone there is nothing to avoid.
        return self ? self->hud->frame() : std::nullopt;
    };
    hud->stop = weakly([](AppController& c) { c.stopRecording(); });
    hud->pin = weakly([](AppController& c) { c.addPin(); });
    hud->voice = weakly([](AppController& c) { c.voiceClicked(); });
}

void AppController::registerHotKeys()
{
    Ports::HotKeys& keys = *ports_.hotKeys;
    // A second press while the recording starts stops it once it runs.
    keys.registerKey(1, Qt::Key_R, weakly([](AppController& c) {
                         if (c.rec_.idle())
                             c.startRecording();
                         else
                             c.stopRecording();
                     }),
                     {});
    keys.registerKey(2, Qt::Key_P, weakly([](AppController& c) { c.addPin(); }), {});
    // The voice key needs both a press and a release handler. Whether registration worked goes to
    // LiveHelp, which makes the menu offer "click" instead of "hold".
    live_.keyRegistered(keys.registerKey(3, Qt::Key_Space, weakly([](AppController& c) { c.voiceDown(); }),
                                         weakly([](AppController& c) { c.voiceUp(); })));
}

void AppController::wireCallDetector()
{
    Ports::CallDetector& d = *detector;
    d.isRecording = weakQuery([](AppController& c) { return !c.rec_.idle(); });
    d.recordingUsesMic = weakQuery([](AppController& c) { return c.recorder() && c.recorder()->micOk(); });
    d.recordingFromCall = weakQuery([](AppController& c) { return c.rec_.fromCall(); });
    d.enabled = weakQuery([](AppController& c) { return c.settings.offerCalls(); });
    d.onCallStart = weakly([](AppController& c, const Ports::CallHit& hit) { c.callStarted(hit); });
    d.onCallEnded = weakly([](AppController& c) { c.callEnded(); });
    d.offMain = weakly([](AppController& c, std::function<void()> ask, std::function<void()> answered) {
        // The detector's work runs on the worker's local lane; a failure is passed to uncaught,
        // and answered runs either way.
        c.ports_.worker->ask(Lane::local, c.weak_from_this(), std::move(ask),
                             [answered = std::move(answered)](const Result<void>& asked) {
                                 if (!asked)
                                     uncaught(asked.error());
                                 answered();
                             });
    });
}

void AppController::callStarted(const Ports::CallHit& hit)
{
    // A call seen while recording or starting up is ignored.
    if (recorder() || rec_.startingUp())
        return;
    // With auto-recording on, the call is recorded without a nudge.
    if (settings.autoRecordCalls()) {
        startRecording(hit);
        return;
    }
    QString message;
    // The window title, shortened, sits in quotes on its own line above the explanation.
    if (hit.title)
        message = QStringLiteral("“") + shortTitle(*hit.title) + QStringLiteral("”\n");
    message += QStringLiteral("Records screen & audio: mic = you, system audio = the other side. "
                              "You choose where it goes after.");
    ports_.nudges->show({
        .kind = QStringLiteral("call"),
        .priority = 3,
        .icon = QStringLiteral("●"),
        .title = QStringLiteral("Call in ") + hit.app + QStringLiteral(" — kick in?"),
        .message = message,
        .buttons = {{QStringLiteral("Not now"), false, weakly([](AppController& c) { c.detector->suppressCurrent(); })},
                    {QStringLiteral("Kick in"), true, weakly([hit](AppController& c) { c.startRecording(hit); })}},
        .timeout = 60,
    });
}

void AppController::callEnded()
{
    // A call ending matters only while a recorder runs.
    if (!recorder())
        return;
    ports_.nudges->show({
        .kind = QStringLiteral("callEnded"),
        .priority = 3,
        .icon = QStringLiteral("■"),
        .title = QStringLiteral("Call ended — wrap up?"),
        .message = QStringLiteral("Nobody else has used the mic for 20 seconds."),
        .buttons = {{QStringLiteral("Keep going"), false,
                     weakly([](AppController& c) { c.detector->resetForRecording(); })},
                    {QStringLiteral("Wrap up"), true, weakly([](AppController& c) { c.stopRecording(); })}},
    });
}

void AppController::startTimers()
{
    workday_.start();
    todos_.refreshEvery(300, weakly([](AppController& c) { c.retryPersonal(false); }));
}

void AppController::handleLaunchSwitches()
{
    // A diagnostic run never starts a sign-in; the switches run only after the keyring answered.
    if (line_.signIn && !diagnostic())
        startSignIn();
    if (line_.uiCheck)
        uiCheck();
    if (line_.dumpMenu)
        dumpMenuLater(line_.dumpMenuDelay);
}

void AppController::dumpMenuLater(double delay)
{
    ports_.scheduler->after(delay, weakly([](AppController& c) {
                                // Built now: a rebuild only posted would come after the dump.
                                c.rebuildMenu();
                                const QString dump = c.ports_.menu->model().s().dump();
                                c.ports_.application->print(dump);
                                slog(QStringLiteral("menu dump:\n") + dump);
                                // The controller terminates once the dump is printed and logged.
                                c.terminate();
                            }));
}
