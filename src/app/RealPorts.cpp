/*
 * Adapts the application's widgets, models and process-wide singletons to the controller's Ports
 * interfaces. Each adapter in the anonymous namespace owns its real component and forwards calls
 * to it. Callback hooks are bridged by lambdas that read the port's own std::function when they
 * fire, so the controller may set the hooks after the port is built. Components holds the
 * long-lived ports (hot keys, nudges, menu, board, notifications). Its ports() hands out factories
 * for the per-use ones, plus pointers to everything else.
 */
#include "app/RealPorts.h"

#include "activity/CallApps.h"
#include "activity/CallDetector.h"
#include "activity/LiveHearing.h"
#include "activity/VoiceListener.h"
#include "board/BoardProcess.h"
#include "board/Notify.h"
#include "core/FeedItem.h"
#include "menu/KeyPanel.h"
#include "menu/MenuModel.h"
#include "menu/PopoverController.h"
#include "ui/HUDController.h"
#include "ui/HotKeys.h"
#include "ui/Nudges.h"
#include "ui/VoicePill.h"
#include "ui/WindowBox.h"
#include "ui/WrapView.h"
#include "platform/CaptureBuffer.h"

#include <QKeyEvent>
#include <QUrl>

namespace {

class PopoverPort final : public Ports::PopoverController {
public:
    // The real controller's model is attached to the shared PopoverMenu, so menu builds land in
    // the visible popover. The destructor detaches it, so the menu falls back to its own model
    // instead of pointing into a destroyed controller.
    PopoverPort(Settings::Store& store, Ports::StatusItem& item, RealPorts::PopoverMenu& menu,
                std::function<void()> quit)
        : real_(store)
        , item_(item)
        , menu_(menu)
    {
        // onOpen is read when the popover opens, not here, so the controller can assign or replace
        // it at any time after construction.
        real_.onOpen = [this] {
            if (onOpen)
                onOpen();
        };
        real_.onQuit = std::move(quit);
        menu_.attach(&real_.model());
    }
    ~PopoverPort() override { menu_.attach(nullptr); }

    // Hangs from the tray icon when the tray tells where it is, else from the pointer.
    void toggle() override { real_.toggle(item_.geometry().value_or(QRect())); }
    void open() override { real_.open(item_.geometry().value_or(QRect())); }
    bool isOpen() const override { return real_.isOpen(); }
    std::optional<QRect> frame() const override
    {
        // A frame is reported only while the panel exists and is visible; a hidden or not yet
        // built panel gives nullopt.
        if (!real_.panel() || !real_.panel()->isVisible())
            return std::nullopt;
        return real_.panel()->geometry();
    }
    bool isKey() const override { return real_.panel() && real_.panel()->isActiveWindow(); }
    bool isVisible() const override { return real_.panel() && real_.panel()->isVisible(); }
    int contentHeight() const override { return int(real_.model().contentHeight()); }
    int actionCount() const override { return int(real_.model().order().size()); }
    std::optional<QString> selected() const override { return real_.model().selected(); }
    void sendDown() override { send(Qt::Key_Down); }
    void sendEscape() override { send(Qt::Key_Escape); }

private:
    // Builds a synthetic key press with no modifiers and feeds it to the popover's own key
    // handling. Down and Escape therefore take the same path as a real key from the user.
    void send(Qt::Key key)
    {
        const QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        real_.handleKey(event);
    }

    // Mutable for the model's const-less accessors.
    mutable ::PopoverController real_;
    Ports::StatusItem& item_;
    RealPorts::PopoverMenu& menu_;
};

class HudPort final : public Ports::HUDController {
public:
    // The panel model's stop, pin and voice buttons call the port's hooks when pressed. A hook
    // left unset makes its button do nothing.
    explicit HudPort(Settings::Store& store)
        : real_(store)
    {
        HUDModel& m = real_.model();
        m.stop = [this] {
            if (stop)
                stop();
        };
        m.pin = [this] {
            if (pin)
                pin();
        };
        m.voice = [this] {
            if (voice)
                voice();
        };
    }
    void prepare() override { real_.prepare(); }
    void show(const QDateTime& started, bool mic) override { real_.show(started, mic); }
    void hide() override { real_.hide(); }
    std::optional<QRect> frame() const override { return real_.frame(); }
    void add(const QString& kind, const QString& text) override
    {
        // The feed's kinds go by their labels; an unknown one is a plain line.
        real_.model().add(FeedItem::kindFromLabel(kind).value_or(FeedItem::Kind::info), text);
    }
    int feedCount() const override { return int(real_.model().feed().size()); }
    void setListening(bool on) override { real_.model().setListening(on); }
    void setHearing(bool on) override { real_.model().setHearing(on); }
    // Maps each of the port's three modes to the HUDModel mode of the same name; any other value
    // leaves the model unchanged.
    void setMode(Mode mode) override
    {
        switch (mode) {
        case Mode::pill:
            real_.model().set(HUDModel::Mode::pill);
            break;
        case Mode::card:
            real_.model().set(HUDModel::Mode::card);
            break;
        case Mode::dot:
            real_.model().set(HUDModel::Mode::dot);
            break;
        }
    }

private:
    mutable ::HUDController real_;
};

class HearingPort final : public Ports::LiveHearing {
public:
    HearingPort()
    {
        real_.onPhrase = [this](const QString& phrase) {
            if (onPhrase)
                onPhrase(phrase);
        };
    }
    bool start() override { return real_.start(); }
    void stop() override { real_.stop(); }
    // Capture thread; hearing keeps no time of its own, so the stamp stays 0.
    void append(const PcmBuffer& buffer) override
    {
        // Only the PcmBuffer part of the CaptureBuffer is assigned from the incoming buffer; the
        // rest keeps its default values.
        CaptureBuffer b;
        static_cast<PcmBuffer&>(b) = buffer;
        real_.append(b);
    }

private:
    ::LiveHearing real_;
};

class WindowBoxPort final : public Ports::WindowBox {
public:
    ~WindowBoxPort() override
    {
        // The box closes its windows as it goes; by then nothing may call back
        // into this port or into the owner, which is going too.
        wrapWindow_ = nullptr;
        // With wrapWindow_ already null, the destroyed handler below sees a mismatch and returns.
        // Windows closed during reset() therefore run no closed callback.
        wrapClosed_ = {};
        real_.reset();
    }

    void show(const QString& id, const QString& title, std::function<QWidget*()> view) override
    {
        // The view factory runs only here, so the widget is built in the same turn that shows it.
        real_->show(id, title, view());
    }
    void showWrap(std::shared_ptr<WrapModel> model, std::function<void()> closed) override
    {
        // The empty lambda holds a copy of the shared model pointer. The connection goes when the
        // view is destroyed, and that releases the copy, so the model lives at least as long as
        // the view.
        auto* view = new WrapView(*model);
        // The view reads the model for as long as it lives.
        QObject::connect(view, &QObject::destroyed, [model] {});
        wrapClosed_ = std::move(closed);
        real_->show(QStringLiteral("wrap"), QStringLiteral("End my day"), view);
        // Only the window's own end counts as closed; new content in it does not.
        QWidget* window = real_->window(QStringLiteral("wrap"));
        // A handler is connected once per window. A second showWrap into the same open window only
        // replaces wrapClosed_. For example, with two calls before the window closes, only the
        // second call's callback runs, and it runs once.
        if (window && window != wrapWindow_) {
            wrapWindow_ = window;
            // real_.get() is the connection's context, so the handler is dropped when the
            // WindowBox itself goes. std::exchange empties wrapClosed_ before the call, so the
            // callback runs at most once and may call showWrap again.
            QObject::connect(window, &QObject::destroyed, real_.get(), [this, window] {
                if (wrapWindow_ != window)
                    return;
                wrapWindow_ = nullptr;
                if (auto done = std::exchange(wrapClosed_, {}))
                    done();
            });
        }
    }

private:
    QWidget* wrapWindow_ = nullptr;
    std::function<void()> wrapClosed_;
    // Last, so that it goes first even without the destructor's order.
    std::unique_ptr<::WindowBox> real_ = std::make_unique<::WindowBox>();
};

class VoicePort final : public Ports::VoiceListener {
public:
    // The listener gets the worker it was given, so its background work runs on the worker the
    // controller uses.
    explicit VoicePort(Ports::Worker& worker)
        : real_(worker)
    {
        real_.onPartial = [this](const QString& text) {
            if (onPartial)
                onPartial(text);
        };
    }
    void authorize(std::function<void(bool, const QString&)> done) override { real_.authorize(done); }
    void start(std::function<void(Result<void>)> started) override { real_.start(std::move(started)); }
    void stop(std::function<void(const QString&)> done) override { real_.stop(std::move(done)); }
    bool listening() const override { return real_.listening(); }
    QString text() const override { return real_.text(); }
    std::vector<float> confidence() const override { return real_.confidence(); }

private:
    ::VoiceListener real_;
};

class PillPort final : public Ports::VoicePill {
public:
    void show(bool listening, const QString& text, std::optional<double> hideAfter) override
    {
        real_.show(listening, text, hideAfter);
    }
    void update(const QString& text) override { real_.update(text); }
    void hide() override { real_.hide(); }

private:
    ::VoicePill real_;
};

class DetectorPort final : public Ports::CallDetector {
public:
    DetectorPort()
    {
        // Each query answers false while the port's hook is unset, so the detector can run before
        // the controller wires it.
        real_.isRecording = [this] { return isRecording && isRecording(); };
        real_.recordingUsesMic = [this] { return recordingUsesMic && recordingUsesMic(); };
        real_.recordingFromCall = [this] { return recordingFromCall && recordingFromCall(); };
        real_.enabled = [this] { return enabled && enabled(); };
        // The detector's hit is converted to the port's CallHit, carrying only app and title.
        real_.onCallStart = [this](const ::CallHit& hit) {
            if (onCallStart)
                onCallStart({hit.app, hit.title});
        };
        real_.onCallEnded = [this] {
            if (onCallEnded)
                onCallEnded();
        };
    }
    void start() override
    {
        // offMain is copied once, at start. Setting it later does not reach the detector. Leaving
        // it unset keeps the detector's own value.
        if (offMain)
            real_.offMain = offMain;
        real_.start();
    }
    void suppressCurrent() override { real_.suppressCurrent(); }
    void resetForRecording() override { real_.resetForRecording(); }
    QString recordingTitle(const Ports::CallHit& hit) const override
    {
        return CallApps::recordingTitle(hit.app, hit.title);
    }
    std::optional<Ports::CallHit> identify() override
    {
        // Uses the static ::CallDetector::identify, not real_, so this call reads none of the
        // instance's state.
        const std::optional<::CallHit> hit = ::CallDetector::identify();
        if (!hit)
            return std::nullopt;
        return Ports::CallHit{hit->app, hit->title};
    }

private:
    ::CallDetector real_;
};

} // namespace

namespace RealPorts {

bool X11HotKeys::registerKey(quint32 id, int key, std::function<void()> onPress, std::function<void()> onRelease)
{
    // Every key is grabbed with the one fixed modifier set, ::HotKeys::appModifiers; the int key
    // is passed on as a Qt::Key.
    return ::HotKeys::registerKey(id, Qt::Key(key), ::HotKeys::appModifiers, std::move(onRelease), std::move(onPress));
}

// Installs a hook in the shared nudge manager that asks this port's avoid, and gives nullopt while
// avoid is unset. The destructor clears the hook because it captures this.
SharedNudges::SharedNudges()
{
    ::Nudges::shared().avoid = [this]() -> std::optional<QRect> { return avoid ? avoid() : std::nullopt; };
}

SharedNudges::~SharedNudges()
{
    // The card manager outlives this port.
    ::Nudges::shared().avoid = {};
}

// The card is taken by value, so its button actions and the timeout and shown callbacks are moved
// into the Nudge, while the text fields are copied.
void SharedNudges::show(Card card)
{
    Nudge n;
    n.kind = card.kind;
    n.priority = card.priority;
    n.icon = card.icon;
    n.title = card.title;
    n.message = card.message;
    for (Button& b : card.buttons)
        n.buttons.push_back({b.title, b.primary, std::move(b.action)});
    n.stacked = card.stacked;
    n.timeout = card.timeout;
    n.held = card.held;
    n.onTimeout = std::move(card.onTimeout);
    n.onShown = std::move(card.onShown);
    ::Nudges::shared().show(std::move(n));
}

void SharedNudges::dismiss(const QString& kind)
{
    ::Nudges::shared().dismissKind(kind);
}

std::optional<QString> SharedNudges::current() const
{
    return ::Nudges::shared().current();
}

// Each board call goes to the process-wide BoardProcess; the port keeps no state of its own.
void BoardPort::openDeepLink(const QString& url)
{
    BoardProcess::shared().openDeepLink(url);
}

void BoardPort::show()
{
    BoardProcess::shared().show();
}

void BoardPort::signedIn()
{
    BoardProcess::shared().signedIn();
}

void BoardPort::signedOut()
{
    // The web session ends whether or not a board runs.
    BoardProcess::shared().signedOut();
}

void BoardPort::open(const QUrl& url)
{
    BoardProcess::shared().open(url);
}

// diagnostic is only stored here; it reaches Notify when setup() runs.
NotifyPort::NotifyPort(bool diagnostic)
    : diagnostic_(diagnostic)
{
}

void NotifyPort::setup()
{
    ::Notify::shared().setup(diagnostic_);
}

void NotifyPort::reviewReady(const QString& id, const QString& title, int suggestions, const std::optional<QUrl>& url)
{
    ::Notify::shared().reviewReady(id, title, suggestions, url);
}

void NotifyPort::saved(const QString& id, const QString& title, const QString& where, const std::optional<QUrl>& url,
                       const QString& key)
{
    ::Notify::shared().saved(id, title, where, url, key);
}

void NotifyPort::filedPersonal(const QString& title, const QString& key)
{
    ::Notify::shared().filedPersonal(title, key);
}

// store and statusItem are kept by reference and must outlive the Components. quit is stored and
// later copied into each popover made.
Components::Components(Settings::Store& store, Ports::StatusItem& statusItem, bool diagnostic,
                       std::function<void()> quit)
    : store(store)
    , statusItem(statusItem)
    , quit(std::move(quit))
    , board(std::make_unique<BoardPort>())
    , notify(diagnostic)
{
}

Components::~Components() = default;

// Each factory call builds a fresh instance. The factories capture this, and the voice factory
// captures worker by reference, so both must outlive anything built from the returned ports.
AppPorts Components::ports(Ports::Scheduler& scheduler, Ports::Worker& worker, Ports::Application& application,
                           Ports::Windows& ownWindows)
{
    AppPorts p;
    // quit is copied into every popover at creation, so a later change to Components::quit reaches
    // only popovers made after it.
    p.popover = [this] { return std::make_unique<PopoverPort>(store, statusItem, menu, quit); };
    p.hud = [this] { return std::make_unique<HudPort>(store); };
    p.hearing = [] { return std::make_unique<HearingPort>(); };
    p.windows = [] { return std::make_unique<WindowBoxPort>(); };
    p.detector = [] { return std::make_unique<DetectorPort>(); };
    p.voice = [&worker] { return std::make_unique<VoicePort>(worker); };
    p.pill = [] { return std::make_unique<PillPort>(); };
    p.scheduler = &scheduler;
    p.worker = &worker;
    p.statusItem = &statusItem;
    p.nudges = &nudges;
    p.hotKeys = &hotKeys;
    p.board = board.get();
    p.notify = &notify;
    p.menu = &menu;
    p.ownWindows = &ownWindows;
    p.application = &application;
    // Devices come from the process-wide CaptureDevices::system(), not from Components.
    p.devices = &CaptureDevices::system();
    return p;
}

} // namespace RealPorts
