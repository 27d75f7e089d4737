/*
 * Drives a separately launched application from a test. `launch` starts the executable with a
 * prepared environment and reads its standard error into `err_`, which `log` and `waitLine`
 * search. Keys and clicks go through the xdotool tool on the X server. Screen positions come from
 * laying out the same widgets the application builds, hidden, in this process. `stop` sends
 * SIGTERM, kills the process if it does not end in time, and also runs from the destructor.
 */
#include "support/JourneyDriver.h"

#include "../platform/DesktopHelpers.h"
#include "core/Accounts.h"
#include "core/Brand.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "core/SignIn.h"
#include "platform/ScreenCapture.h"
#include "session/SessionLock.h"
#include "ui/Floating.h"
#include "ui/NudgeView.h"
#include "ui/PaintButton.h"
#include "ui/Nudges.h"
#include "ui/SettingsView.h"
#include "ui/SystemLook.h"
#include "ui/ZVButton.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <cmath>
#include <csignal>
#include <vector>

namespace {

// The middle row of the lime fill around column `x` (the primary button).
std::optional<int> limeRowsCentre(const QImage& image, int x)
{
    // A row counts when more than 100 of the 121 pixels from x-60 to x+60 lie near lime: red and
    // green within 40, blue within 60.
    const QColor lime = Brand::lime();
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        int n = 0;
        for (int dx = -60; dx <= 60; ++dx) {
            const int px = x + dx;
            if (px < 0 || px >= image.width())
                continue;
            const QColor c = image.pixelColor(px, y);
            n += std::abs(c.red() - lime.red()) < 40 && std::abs(c.green() - lime.green()) < 40
                && std::abs(c.blue() - lime.blue()) < 60;
        }
        if (n > 100)
            rows.push_back(y);
    }
    // The centre is the mean of the first and last counted rows: rows 500 to 531 give 515.
    if (rows.empty())
        return std::nullopt;
    return (rows.front() + rows.back()) / 2;
}

} // namespace

JourneyDriver::JourneyDriver(QString executable)
    : executable_(std::move(executable))
{
}

JourneyDriver::~JourneyDriver()
{
    stop();
}

bool JourneyDriver::launch(const Launch& launch)
{
    // The suite and keyring service are set only when given. Then `env` is applied, then `unset`,
    // so a name in both ends up removed.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!launch.suite.isEmpty())
        env.insert("ZELVAN_DEFAULTS_SUITE", launch.suite);
    if (!launch.keyringService.isEmpty())
        env.insert("ZELVAN_KEYCHAIN_SERVICE", launch.keyringService);
    for (const auto& [name, value] : launch.env)
        env.insert(name, value);
    for (const QString& name : launch.unset)
        env.remove(name);
    app_.setProcessEnvironment(env);
    app_.setReadChannel(QProcess::StandardError);
    app_.start(executable_, launch.args);
    // Success also needs `logged` to report the "[Zelvan] launched " marker.
    return app_.waitForStarted(30'000) && logged("[Zelvan] launched ");
}

void JourneyDriver::stop()
{
    if (app_.state() == QProcess::NotRunning)
        return;
    // SIGTERM first, with up to 60 s to finish. A kill then waits at most 10 s more.
    terminate();
    if (!app_.waitForFinished(60'000)) {
        app_.kill();
        app_.waitForFinished(10'000);
    }
}

void JourneyDriver::terminate()
{
    // The signal goes straight to the process id, so the application can run its own shutdown.
    if (running())
        ::kill(pid_t(app_.processId()), SIGTERM);
}

void JourneyDriver::crash()
{
    if (!running())
        return;
    // A kill gives the application no chance to clean up, unlike `terminate`.
    app_.kill();
    app_.waitForFinished(30'000);
}

bool JourneyDriver::running() const
{
    return app_.state() != QProcess::NotRunning;
}

bool JourneyDriver::ended(double seconds)
{
    // Waiting on a process that already ended answers false.
    return !running() || app_.waitForFinished(int(seconds * 1000));
}

std::optional<int> JourneyDriver::exitCode() const
{
    // A process still running, or one that crashed or was killed, has no exit code.
    if (running() || app_.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return app_.exitCode();
}

QByteArray JourneyDriver::log()
{
    // Bytes read from the process are gone from its buffer, so they are kept in `err_`. Each call
    // returns everything since launch.
    err_ += app_.readAllStandardError();
    return err_;
}

std::optional<QString> JourneyDriver::waitLine(const QByteArray& text, double seconds)
{
    std::optional<QString> found;
    waitFor(
        [&] {
            const QByteArray all = log();
            const qsizetype at = all.indexOf(text);
            // Only a whole line: the rest may still be on its way.
            const qsizetype end = at < 0 ? -1 : all.indexOf('\n', at);
            if (end >= 0) {
                const qsizetype start = all.lastIndexOf('\n', at) + 1;
                found = QString::fromUtf8(all.mid(start, end - start));
            }
            // A process that has ended stops the wait at once, found or not.
            return found || !running();
        },
        seconds);
    return found;
}

QString JourneyDriver::kickIn()
{
    // The same shortcut starts and ends a session, so this depends on no session running yet.
    if (!run("xdotool", {"key", "ctrl+alt+r"}))
        return {};
    QString dir;
    waitFor(
        [&] {
            const QStringList found = sessionFolders();
            // Only the first folder name in the recordings directory is checked. It must be locked
            // by the running session within 120 s.
            dir = found.isEmpty() ? QString() : Paths::recordings() + '/' + found.first();
            return !dir.isEmpty() && SessionLock::isLocked(dir);
        },
        120);
    return dir.isEmpty() || !SessionLock::isLocked(dir) ? QString() : dir;
}

bool JourneyDriver::wrapUp()
{
    // Only tells whether the key press ran, not whether the session ended.
    return run("xdotool", {"key", "ctrl+alt+r"});
}

namespace {

// The card in the panel, laid out for real and never shown; where the
// application would place the panel, nothing without a screen.
std::optional<QPoint> laidOut(FloatingPanel& panel, NudgeView* view)
{
    panel.setContent(view);
    const QSize size = panel.fittingSize();
    panel.resize(size);
    // The panel is laid out and shown without a window appearing on any screen.
    panel.setAttribute(Qt::WA_DontShowOnScreen);
    panel.show();
    return Nudges::place(size, FloatingPanel::screens(), std::nullopt);
}

} // namespace

std::optional<QPoint> JourneyDriver::routeButton(const QString& message, const QStringList& labels, int index)
{
    if (index < 0 || index >= labels.size())
        return std::nullopt;
    std::vector<NudgeButton> buttons;
    for (const QString& l : labels)
        buttons.push_back({l, buttons.empty(), {}});
    const NudgeView::Tag tag = NudgeView::tag("route");
    auto* view = new NudgeView("/", "Where does this go?", message, std::move(buttons), true, tag.text, tag.tone, {});
    FloatingPanel panel;
    const auto at = laidOut(panel, view);
    if (!at)
        return std::nullopt;
    ZVButton* first = view->buttons().at(0);
    ZVButton* button = view->buttons().at(index);
    const QPoint firstAt = *at + first->mapTo(&panel, first->rect().center());
    const QPoint buttonAt = *at + button->mapTo(&panel, button->rect().center());
    // The card's computed height on screen may differ from the real one. The real lime fill under
    // the first button gives the actual row.
    const std::optional<int> shown = limeRowsCentre(ScreenCapture::grabPrimary(), firstAt.x());
    if (!shown)
        return std::nullopt;
    // The chosen button moves by the same vertical offset. If the first button is computed at
    // y=700 and shown at 712, its y grows by 12.
    return buttonAt + QPoint(0, *shown - firstAt.y());
}

bool JourneyDriver::closeNudge(const QString& kind)
{
    const NudgeView::Tag tag = NudgeView::tag(kind);
    // A card of `kind` with fixed text and no buttons; only its close control's place is used.
    auto* view = new NudgeView("/", "Title", QString("Message"), {}, false, tag.text, tag.tone, {});
    FloatingPanel panel;
    const auto at = laidOut(panel, view);
    if (!at)
        return false;
    PaintButton* close = view->closeControl();
    return click(*at + close->mapTo(&panel, close->rect().center()));
}

bool JourneyDriver::click(const QPoint& at)
{
    return run("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

bool JourneyDriver::closeWindow(const QString& title, double seconds)
{
    // Escaped and anchored, so the title matches whole and literally.
    const QString pattern = '^' + QRegularExpression::escape(title) + '$';
    // The first window of that title on screen, or none.
    const auto shown = [&] {
        QProcess search;
        search.start("xdotool", {"search", "--onlyvisible", "--name", pattern});
        search.waitForFinished(20'000);
        return QString::fromLatin1(search.readAllStandardOutput()).section('\n', 0, 0).trimmed();
    };
    if (!waitFor([&] { return !shown().isEmpty(); }, seconds))
        return false;
    // On a loaded machine the window may not hold the focus yet when the key is
    // pressed: the key goes once it is the active window, and again while it
    // stays. It goes through the X server's keyboard, where the window manager
    // takes it, never sent to the window itself.
    return waitFor(
        [&] {
            const QString id = shown();
            if (id.isEmpty())
                return true;
            run("xdotool", {"windowactivate", "--sync", id});
            QProcess active;
            active.start("xdotool", {"getactivewindow"});
            active.waitForFinished(20'000);
            if (QString::fromLatin1(active.readAllStandardOutput()).trimmed() == id)
                run("xdotool", {"key", "--clearmodifiers", "alt+F4"});
            return waitFor([&] { return shown().isEmpty(); }, 5);
        },
        seconds);
}

QPoint JourneyDriver::inSettings(const QString& suite, const std::function<bool(const QWidget&)>& which)
{
    // The view reads that suite's stored settings, so its layout follows what the running
    // application shows. It is built hidden.
    Settings settings(Settings::suite(suite));
    Accounts accounts(settings);
    SignIn signIn;
    SettingsView view(accounts, signIn, Worker::shared(), {}, {});
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    SystemLook::relayout(&view);
    // The first visible widget that `which` accepts wins. With none, the answer is (0, 0).
    for (QWidget* w : view.findChildren<QWidget*>())
        if (w->isVisibleTo(&view) && which(*w))
            return w->mapTo(&view, w->rect().center());
    return {};
}

QPoint JourneyDriver::buttonInSettings(const QString& suite, const QString& text)
{
    return inSettings(suite, [&text](const QWidget& w) {
        const auto* b = qobject_cast<const QAbstractButton*>(&w);
        return b && b->text() == text;
    });
}

bool JourneyDriver::clickInSettings(const QPoint& at, const std::function<bool()>& done)
{
    // Ctrl+comma opens the settings window. The search only succeeds once a visible window with
    // that exact title exists.
    run("xdotool", {"key", "ctrl+comma"});
    if (!waitFor([&] { return run("xdotool", {"search", "--onlyvisible", "--name", "^Zelvan Settings$"}); }, 60))
        return false;
    QProcess find;
    find.start("xdotool", {"search", "--onlyvisible", "--name", "^Zelvan Settings$"});
    if (!find.waitForFinished(20'000))
        return false;
    const QString id = QString::fromUtf8(find.readAllStandardOutput()).split('\n').first().trimmed();
    if (id.isEmpty())
        return false;
    return waitFor(
        [&] {
            // The click is relative to the settings window. It repeats every 5 s, up to 60 s,
            // until `done` holds, in case a click lands before the window takes input.
            run("xdotool",
                {"mousemove", "--window", id, QString::number(at.x()), QString::number(at.y()), "click", "1"});
            return waitFor(done, 5);
        },
        60);
}

QStringList JourneyDriver::sessionFolders()
{
    // Folder names only, not full paths; `kickIn` joins them to the recordings path.
    return QDir(Paths::recordings()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

void JourneyDriver::spend(double seconds)
{
    QElapsedTimer t;
    t.start();
    // Events keep being processed in 100 ms slices, so queued signals and timers in this process
    // still run while time passes.
    while (t.elapsed() < seconds * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
}
