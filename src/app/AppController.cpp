#include "app/AppController.h"

#include "app/Failure.h"
#include "core/Log.h"
#include "session/Session.h"

const QString AppController::idleToolTip = QStringLiteral("Zelvan");
const QString AppController::recordingToolTip = QStringLiteral(
    "Zelvan active — recording screen & audio · Ctrl+Alt+R to wrap up");

std::shared_ptr<AppController> AppController::create(Accounts& accounts, AppPorts ports, CommandLine line)
{
    auto c = std::shared_ptr<AppController>(new AppController(accounts, std::move(ports), std::move(line)));
    c->reviews_.onPoll = c->weakly([](AppController& self) { self.pollReviews(); });
    // The parts the menu shows say when they change.
    const auto menuChanged = [raw = c.get()] { raw->menuChanged(); };
    QObject::connect(&c->reviews_, &ReviewWatches::changed, &c->flowContext_, menuChanged);
    QObject::connect(&c->filing_, &FilingState::changed, &c->flowContext_, menuChanged);
    QObject::connect(&c->rec_, &RecordingState::changed, &c->flowContext_, menuChanged);
    QObject::connect(&c->account_, &AccountState::changed, &c->flowContext_, menuChanged);
    QObject::connect(&c->todos_, &TodoList::changed, &c->flowContext_, menuChanged);
    // An account gone by any way takes the reviews asked with its key along.
    QObject::connect(&c->settings, &Settings::changed, &c->flowContext_, [raw = c.get()](Settings::Key key) {
        if (key == Settings::Key::accountEmail && !raw->settings.accountEmail())
            raw->reviews_.forget();
    });
    QObject::connect(&c->live_, &LiveHelp::changed, &c->flowContext_, menuChanged);
    QObject::connect(&c->workday_, &Workday::changed, &c->flowContext_, menuChanged);
    return c;
}

AppController::AppController(Accounts& a, AppPorts ports, CommandLine line)
    : accounts(a)
    , settings(a.settings())
    , popover(ports.popover())
    , hud(ports.hud())
    , hearing(ports.hearing())
    , windows(ports.windows())
    , detector(ports.detector())
    , live_(*ports.scheduler, ports.voice, ports.pill)
    , rec_(*ports.scheduler)
    , reviews_(*ports.scheduler)
    , workday_({a.settings(), a, rec_, *windows, *ports.nudges, *ports.scheduler, *ports.worker, *ports.capture,
                ports.idleSeconds, ports.workdayDir})
    , account_(a, *ports.worker)
    , todos_(a, *ports.scheduler, *ports.worker)
    , filing_(a, *ports.worker)
    , ports_(std::move(ports))
    , line_(std::move(line))
{
}

AppController::~AppController()
{
    // Long jobs off the main thread stop at their next resumable point; the
    // timers go with the parts that own them.
    *ending_ = true;
}

void AppController::uncaught(const std::exception_ptr& error)
{
    slog(QStringLiteral("background work failed: ") + Log::oneLine(Failure::text(error)));
}

void AppController::saveMeta(const Session& session)
{
    // The rename keeps the file whole; waiting for the disk is the worker's.
    // Each sync takes the file as the last save left it, so their order is free.
    if (!session.save(Session::Sync::later))
        return;
    ports_.worker->ask(Lane::local, weak_from_this(), [dir = session.dir()] { Session::syncMeta(dir); },
                       [](const Result<void>&) {});
}

bool AppController::diagnostic() const
{
    return line_.diagnostic();
}

void AppController::openURL(const QString& url)
{
    // Whatever hands a link over (a browser, a chat, a desktop file) may have
    // put a line break in it to pass as something else.
    if (Log::oneLine(url) != url) {
        slog(QStringLiteral("deep link refused: it holds a control character (") + Log::oneLine(url.left(80)) + u')');
        return;
    }
    ports_.board->openDeepLink(url);
}

void AppController::reopen()
{
    ports_.board->show();
}
