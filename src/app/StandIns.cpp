// Do-nothing stand-ins for the components the controller talks to, for tests that
// drive it without windows, keys or a tray. Each answers as the component would
// when idle.
#include "app/AppPorts.h"

#include "core/Clock.h"
#include "core/Fmt.h"
#include "core/Settings.h"
#include "menu/MenuModel.h"

namespace {

class NoPopover final : public Ports::PopoverController {
public:
    // Opening goes through `open()` so `onOpen` runs; closing runs no callback.
    void toggle() override
    {
        if (!open_)
            open();
        else
            open_ = false;
    }
    void open() override
    {
        open_ = true;
        if (onOpen)
            onOpen();
    }
    bool isOpen() const override { return open_; }

private:
    bool open_ = false;
};

class NoHud final : public Ports::HUDController {
public:
    void show(const QDateTime&, bool) override {}
    void hide() override {}
    std::optional<QRect> frame() const override { return std::nullopt; }
    // Adds are only counted, so a test can read how many reached the feed.
    void add(const QString&, const QString&) override { ++count_; }
    int feedCount() const override { return count_; }
    void setMode(Mode) override {}

private:
    int count_ = 0;
};

class NoHearing final : public Ports::LiveHearing {
public:
    void stop() override {}
};

class NoDetector final : public Ports::CallDetector {
public:
    void start() override {}
    void suppressCurrent() override {}
    void resetForRecording() override {}
    QString recordingTitle(const Ports::CallHit& hit) const override
    {
        // The title is the hit's app, " call · ", and the clock's current time in human form.
        return hit.app + QStringLiteral(" call · ") + Fmt::human(Clock::current().now());
    }
};

class NoNudges final : public Ports::Nudges {
public:
    // Nothing to wait behind: a card counts as shown at once.
    void show(Card card) override
    {
        if (card.onShown)
            card.onShown();
    }
    void dismiss(const QString&) override {}
    std::optional<QString> current() const override { return std::nullopt; }
};

class NoHotKeys final : public Ports::HotKeys {
public:
    bool registerKey(quint32, int, std::function<void()>, std::function<void()>) override { return true; }
};

class NoBoard final : public Ports::Board {
public:
    void openDeepLink(const QString&) override {}
    void show() override {}
    void signedIn() override {}
};

class NoNotify final : public Ports::Notify {
public:
    void setup() override {}
};

// The model reads a store of its own from `Settings::standard()`; `store_` is declared before
// `model_`, so it exists by the time the model is built.
class NoMenu final : public Ports::Menu {
public:
    MenuModel& model() override { return model_; }

private:
    std::unique_ptr<Settings::Store> store_ = Settings::standard();
    MenuModel model_{*store_};
};

class NoWindows final : public Ports::Windows {
public:
    std::optional<QRect> excludedVisibleFrame() const override { return std::nullopt; }
};

} // namespace

AppPorts AppPorts::standIns(Ports::Scheduler& scheduler, Ports::Worker& worker, Ports::StatusItem& statusItem,
                            Ports::Application& application)
{
    static NoNudges nudges;
    static NoHotKeys hotKeys;
    static NoBoard board;
    static NoNotify notify;
    static NoMenu menu;
    static NoWindows windows;
    AppPorts p;
    p.popover = [] { return std::make_unique<NoPopover>(); };
    p.hud = [] { return std::make_unique<NoHud>(); };
    p.hearing = [] { return std::make_unique<NoHearing>(); };
    // Windows, voice and pill use the port's own base classes as they are.
    p.windows = [] { return std::make_unique<Ports::WindowBox>(); };
    p.detector = [] { return std::make_unique<NoDetector>(); };
    p.voice = [] { return std::make_unique<Ports::VoiceListener>(); };
    p.pill = [] { return std::make_unique<Ports::VoicePill>(); };
    // Scheduler, worker, status item and application are the caller's and must outlive the ports.
    p.scheduler = &scheduler;
    p.worker = &worker;
    p.statusItem = &statusItem;
    p.nudges = &nudges;
    p.hotKeys = &hotKeys;
    p.board = &board;
    p.notify = &notify;
    p.menu = &menu;
    p.ownWindows = &windows;
    p.application = &application;
    p.devices = &CaptureDevices::system();
    return p;
}
