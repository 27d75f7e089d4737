// The floating surfaces on the private desktop (Xvfb + openbox), driven with
// XTest through xdotool: they take no focus, act on the first click, the
// listening pill lets clicks through, the recording panel is dragged,
// remembers where and hangs from its corner through every change, clicks in
// the surfaces' margins reach the window beneath, the margins never show black
// with or without a compositing manager, a press held while the feed
// changes lands on its button, and Qt has a panel where the X server shows it
// however its window manager's framing and Qt's reading of it interleave.
#include "../platform/DesktopHelpers.h"
#include "../platform/TestWindow.h"

#include "core/Brand.h"
#include "menu/MenuModel.h"
#include "menu/PopoverController.h"
#include "menu/KeyPanel.h"
#include "ui/FeedRow.h"
#include "ui/HUDController.h"
#include "ui/HUDView.h"
#include "ui/NudgeView.h"
#include "ui/Nudges.h"
#include "ui/VoicePill.h"
#include "ui/ZVButton.h"
#include "ui/ZVCard.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScreen>
#include <QCursor>
#include <QToolTip>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>
#include <map>
#include <optional>
#include <poll.h>
#include <utility>
#include <gtest/gtest.h>

namespace {

QString output(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(20000);
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
}

QString activeWindow()
{
    return output(QStringLiteral("xdotool"), {"getactivewindow"});
}

// No --sync: it waits for a move that never comes when the pointer is there
// already. XTest's move and click reach the server in order anyway.
bool click(QPoint at)
{
    return run(QStringLiteral("xdotool"), {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

// The window's place on the X screen, as the X server has it.
QRect onScreen(QWidget* w)
{
    const QString info = output(QStringLiteral("xwininfo"), {"-id", QString::number(w->winId())});
    const auto field = [&](const char* name) {
        const QRegularExpression re(QStringLiteral("%1:\\s*(-?\\d+)").arg(QLatin1String(name)));
        return re.match(info).captured(1).toInt();
    };
    return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")};
}

bool exposed(QWidget* w)
{
    return w && w->windowHandle() && w->windowHandle()->isExposed();
}

QPoint topRight(const QRect& g)
{
    return {g.x() + g.width(), g.y()};
}

std::string text(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// A part of a surface, in global coordinates: its place in its window, on the
// window where the X server has it (Qt's own idea of a panel's origin lags
// behind a move under load).
QRect globalRect(QWidget* w)
{
    return {onScreen(w->window()).topLeft() + w->mapTo(w->window(), QPoint(0, 0)), w->size()};
}

// Whether a compositing manager holds the default screen's selection.
bool compositorRuns()
{
    auto* native = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = native ? native->connection() : nullptr;
    if (!c)
        return false;
    const QByteArray name = "_NET_WM_CM_S0";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.data()),
                                                          nullptr);
    if (!atom)
        return false;
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom),
                                                                           nullptr);
    const bool runs = owner && owner->owner != XCB_NONE;
    std::free(owner);
    std::free(atom);
    return runs;
}

// A compositing manager of the test's own on the private desktop, for as long
// as it lives.
class Compositor {
public:
    Compositor()
    {
        process_.start(QStringLiteral("xcompmgr"), {});
        ok_ = process_.waitForStarted(10000) && waitFor(compositorRuns, 30);
    }
    ~Compositor() { stop(); }
    bool ok() const { return ok_; }
    void stop()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(10000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }
    }

private:
    QProcess process_;
    bool ok_ = false;
};

// Someone else's window with the keyboard focus: a process of its own.
class OtherAppFocused : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(other.ok());
        ASSERT_TRUE(run(QStringLiteral("xdotool"), {"windowactivate", "--sync", other.id()}));
        ASSERT_TRUE(waitFor([&] { return activeWindow() == other.id(); }, 20));
    }

    TestWindow other{QStringLiteral("someone else's editor")};
};

TEST_F(OtherAppFocused, NudgeTakesNoFocusAndItsButtonActsOnTheFirstClick)
{
    Nudges n;
    int pressed = 0;
    n.show({.kind = "call",
            .priority = 3,
            .icon = "●",
            .title = "Call in Zoom — kick in?",
            .buttons = {{"Not now", false, {}}, {"Kick in", true, [&] { ++pressed; }}}});
    ASSERT_TRUE(waitFor([&] { return exposed(n.panel()) && !n.panel()->fading(); }, 20));
    // Where it was put, not moved by the window manager.
    ASSERT_TRUE(waitFor([&] { return onScreen(n.panel()) == n.panel()->geometry(); }, 20));
    // Whatever the window manager does with a new window, it has done by now.
    run(QStringLiteral("xdotool"), {"sleep", "0.5"});
    EXPECT_EQ(activeWindow(), other.id()) << "showing a nudge takes no focus";

    ZVButton* kickIn = n.view()->buttons().back();
    ASSERT_TRUE(click(onScreen(n.panel()).topLeft() + kickIn->mapTo(n.panel(), kickIn->rect().center())));
    EXPECT_TRUE(waitFor([&] { return pressed == 1; }, 20)) << "the first click acts";
    EXPECT_FALSE(n.current()) << "the button dismissed the nudge";
    EXPECT_EQ(activeWindow(), other.id()) << "clicking a nudge takes no focus";
}

TEST_F(OtherAppFocused, RecordingPanelIsDraggedAndOpensWhereItWasLeft)
{
    QTemporaryDir dir;
    Settings::Store d(dir.filePath("d.ini"));
    QPoint dropped;
    {
        HUDController c(d);
        c.show(QDateTime::currentDateTimeUtc(), true);
        FloatingPanel* p = c.panel();
        ASSERT_TRUE(waitFor([&] { return exposed(p) && !p->fading(); }, 20));
        ASSERT_TRUE(waitFor([&] { return onScreen(p) == p->geometry(); }, 20));
        EXPECT_EQ(activeWindow(), other.id()) << "showing the panel takes no focus";

        // Press on the pill's body, away from the orb, and drag 300 left, 200 down.
        const QRect g = p->geometry();
        const QPoint from(g.right() - 40, g.center().y());
        ASSERT_TRUE(run(QStringLiteral("xdotool"),
                        {"mousemove", "--sync", QString::number(from.x()), QString::number(from.y()), "mousedown", "1",
                         "mousemove_relative", "--sync", "10", "5", "mousemove", "--sync",
                         QString::number(from.x() - 300), QString::number(from.y() + 200), "mouseup", "1"}));
        ASSERT_TRUE(waitFor([&] { return d.contains(HUDController::cornerKey); }, 20)) << "a drag stores the corner";
        const auto corner = HUDController::parseCorner(d.value(HUDController::cornerKey).toString());
        ASSERT_TRUE(corner);
        const QRect moved = p->geometry();
        EXPECT_EQ(*corner, QPoint(moved.x() + moved.width(), moved.y()));
        EXPECT_NEAR(corner->x(), g.x() + g.width() - 300, 2);
        EXPECT_NEAR(corner->y(), g.y() + 200, 2);
        EXPECT_EQ(c.model().mode(), HUDModel::Mode::pill) << "a drag is not a tap";
        EXPECT_EQ(activeWindow(), other.id()) << "dragging the panel takes no focus";
        dropped = *corner;

        // A plain click on the body opens the card at once. It goes where the
        // panel shows: a busy window manager moves the window there after the
        // drag is over, so once the server and Qt agree and the panel stays put.
        QRect before;
        ASSERT_TRUE(waitFor(
            [&] {
                const QRect now = onScreen(p);
                return std::exchange(before, now) == now && now == p->geometry();
            },
            20))
            << "for X " << text(onScreen(p)) << ", for Qt " << text(p->geometry());
        const QRect shown = p->geometry();
        ASSERT_TRUE(click(QPoint(shown.right() - 40, shown.center().y())));
        EXPECT_TRUE(waitFor([&] { return c.model().mode() == HUDModel::Mode::card; }, 20));
        c.hide();
    }

    // The next session, in a new run: the panel hangs from the dropped corner.
    HUDController next(d);
    next.show(QDateTime::currentDateTimeUtc(), true);
    ASSERT_TRUE(waitFor([&] { return exposed(next.panel()); }, 20));
    const QRect g = next.panel()->geometry();
    EXPECT_EQ(QPoint(g.x() + g.width(), g.y()), dropped);
    EXPECT_EQ(next.model().mode(), HUDModel::Mode::pill) << "the card is never remembered";
}

// A window of ours under the pill, in a colour of its own, counting the
// presses that reach it.
class Beneath : public QWidget {
public:
    static inline const QColor colour{0xFF, 0x00, 0xFF};
    int presses = 0;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour); }
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

TEST(FloatingDesktop, RecordingPanelHangsFromItsCornerThroughChanges)
{
    QTemporaryDir dir;
    Settings::Store d(dir.filePath("d.ini"));
    HUDController c(d);
    c.show(QDateTime::currentDateTimeUtc(), true);
    FloatingPanel* p = c.panel();
    ASSERT_TRUE(waitFor([&] { return exposed(p) && !p->fading(); }, 20));
    const auto corner = [&] {
        return HUDController::anchor(HUDController::parseCorner(d.value(HUDController::cornerKey).toString()),
                                     c.model().mode(), FloatingPanel::screens());
    };
    // Read from the X server: the frame hangs from the corner at the content's size.
    const auto placed = [&](const char* after) {
        const bool ok = waitFor(
            [&] {
                const QRect x = onScreen(p);
                return topRight(x) == corner() && x.size() == p->fittingSize();
            },
            20);
        EXPECT_TRUE(ok) << after << ": the frame is " << text(onScreen(p)) << ", its corner should be "
                        << corner().x() << "," << corner().y();
    };
    placed("show");
    c.model().setHearing(true);
    placed("hearing on");
    c.model().set(HUDModel::Mode::card);
    placed("the card");
    c.model().set(HUDModel::Mode::dot);
    placed("the dot");
    c.model().set(HUDModel::Mode::pill);
    placed("the pill again");

    // Dragged 200 left and 100 down by the capsule, then changed.
    const QRect pill = globalRect(c.view()->body());
    const QPoint from(pill.right() - 30, pill.center().y());
    ASSERT_TRUE(run(QStringLiteral("xdotool"),
                    {"mousemove", "--sync", QString::number(from.x()), QString::number(from.y()), "mousedown", "1",
                     "mousemove_relative", "--sync", "10", "5", "mousemove", "--sync", QString::number(from.x() - 200),
                     QString::number(from.y() + 100), "mouseup", "1"}));
    ASSERT_TRUE(waitFor([&] { return d.contains(HUDController::cornerKey); }, 20));
    c.model().setHearing(false);
    placed("a change after the drag");
    c.model().set(HUDModel::Mode::card);
    placed("the card after the drag");
    c.hide();
}

// The surfaces never take the focus, yet their help texts show on hover, as
// the recording pill's does.
TEST(FloatingDesktop, ThePillsHelpShowsOnHover)
{
    QTemporaryDir dir;
    Settings::Store d(dir.filePath("d.ini"));
    HUDController c(d);
    // The pointer is elsewhere when the pill shows, as a user's would be.
    run(QStringLiteral("xdotool"), {"mousemove", "5", "1000"});
    c.show(QDateTime::currentDateTimeUtc(), true);
    c.model().set(HUDModel::Mode::pill);
    ASSERT_TRUE(waitFor([&] { return exposed(c.panel()) && !c.panel()->fading(); }, 20));
    // The pointer comes in from afar and rests on the capsule, wherever it has
    // settled by then; again if the panel was still finding its place.
    EXPECT_TRUE(waitFor(
        [&] {
            const QPoint at = globalRect(c.view()->body()).center();
            run(QStringLiteral("xdotool"), {"mousemove", "5", "1000", "mousemove", QString::number(at.x() - 20),
                                            QString::number(at.y()), "mousemove", QString::number(at.x()),
                                            QString::number(at.y())});
            return waitFor([] { return QToolTip::isVisible(); }, 3);
        },
        30))
        << "no help text on hover; under the pointer: "
        << (QApplication::widgetAt(QCursor::pos()) ? QApplication::widgetAt(QCursor::pos())->metaObject()->className()
                                                    : "nothing")
        << " at " << QCursor::pos().x() << "," << QCursor::pos().y() << ", the capsule "
        << text(globalRect(c.view()->body())) << ", the panel for Qt " << text(c.panel()->geometry())
        << ", for X " << text(onScreen(c.panel())) << ", active " << (QApplication::activeWindow() ? "some" : "none");
    EXPECT_EQ(QToolTip::text(), "Zelvan is recording — click for controls");
    c.hide();
}

// A window of ours beneath everything, in white, counting the presses that reach it.
class WhiteBeneath : public QWidget {
public:
    WhiteBeneath()
    {
        setWindowFlag(Qt::FramelessWindowHint);
        setWindowTitle("beneath the surfaces");
        // Short of the whole screen: a window manager raises a full-screen window over everything.
        setGeometry(QGuiApplication::primaryScreen()->geometry().adjusted(0, 0, 0, -30));
        show();
    }
    int presses = 0;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::white); }
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

TEST(FloatingDesktop, ClicksInTheMarginsReachTheWindowBeneath)
{
    WhiteBeneath under;
    ASSERT_TRUE(waitFor([&] { return exposed(&under); }, 20));
    QTemporaryDir dir;
    Settings::Store d(dir.filePath("d.ini"));
    HUDController c(d);
    c.show(QDateTime::currentDateTimeUtc(), true);
    Nudges n;
    n.show({.kind = "break", .title = "Time for a break", .buttons = {{"Later", false, {}}}});
    ASSERT_TRUE(waitFor([&] { return exposed(c.panel()) && exposed(n.panel()) && !c.panel()->fading(); }, 20));
    // The clicks go where the X server has the surfaces, once they have their
    // size there and stay put: under a loaded suite Qt's own idea of a panel's
    // origin may lag behind, which is no matter here.
    for (FloatingPanel* p : {c.panel(), n.panel()}) {
        QRect before;
        ASSERT_TRUE(waitFor(
            [&] {
                const QRect now = onScreen(p);
                return std::exchange(before, now) == now && now.size() == p->size();
            },
            20))
            << "for X " << text(onScreen(p)) << ", for Qt " << text(p->geometry());
    }

    const QRect pill = globalRect(c.view()->body());
    const QRect card = globalRect(n.view()->card());
    const std::vector<std::pair<const char*, QPoint>> margins = {
        {"5 below the pill", {pill.center().x(), pill.bottom() + 5}},
        {"5 left of the pill", {pill.left() - 5, pill.center().y()}},
        {"the pill's rounded end", pill.topLeft() + QPoint(1, 1)},
        {"above the nudge", {card.center().x(), card.top() - 8}},
        {"below the nudge", {card.center().x(), card.bottom() + 8}},
        {"the nudge's rounded corner", card.topLeft() + QPoint(1, 1)},
    };
    for (const auto& [where, at] : margins) {
        const int before = under.presses;
        ASSERT_TRUE(click(at));
        EXPECT_TRUE(waitFor([&] { return under.presses == before + 1; }, 20)) << where;
    }
    EXPECT_EQ(c.model().mode(), HUDModel::Mode::pill) << "no click in the margin opened the card";
    EXPECT_EQ(n.current(), "break");

    ASSERT_TRUE(click(QPoint(pill.right() - 30, pill.center().y())));
    EXPECT_TRUE(waitFor([&] { return c.model().mode() == HUDModel::Mode::card; }, 20)) << "a click on the capsule";
    n.dismiss();
    c.hide();
}

// Pixels of the screen inside `frame` and outside `painted` grown by one pixel
// (its antialiased edge) that are dark: a transparent margin shown black; -1
// when the surface itself does not show (hardly a pixel inside it differs from
// the white beneath).
int darkMarginPixels(QRect frame, const QRegion& painted)
{
    frame &= QGuiApplication::primaryScreen()->geometry(); // a nudge hangs partly above the screen
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                            .toImage();
    QRegion edge = painted;
    for (const QPoint d : {QPoint(-1, -1), QPoint(1, 1), QPoint(-1, 1), QPoint(1, -1)})
        edge += painted.translated(d);
    int dark = 0, drawn = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QPoint at = frame.topLeft() + QPoint(x, y);
            if (painted.contains(at))
                drawn += qGray(shot.pixel(x, y)) < 200;
            else if (!edge.contains(at) && qGray(shot.pixel(x, y)) < 120)
                ++dark;
        }
    return drawn < 20 ? -1 : dark;
}

QRegion roundedGlobal(QWidget* w, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(globalRect(w)), radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
}

TEST(FloatingDesktop, MarginsNeverShowBlackWithOrWithoutACompositor)
{
    ASSERT_FALSE(compositorRuns()) << "the private desktop runs without a compositing manager";
    WhiteBeneath under;
    ASSERT_TRUE(waitFor([&] { return exposed(&under); }, 20));
    qputenv("ZELVAN_COLOR_SCHEME", "light");
    QTemporaryDir dir;
    Settings::Store d(dir.filePath("d.ini"));
    HUDController c(d);
    c.show(QDateTime::currentDateTimeUtc(), true);
    Nudges n;
    n.show({.kind = "break", .title = "Time for a break", .buttons = {{"Later", false, {}}}});
    VoicePill voice;
    voice.show(true, QString(), std::nullopt);
    // The popover, clear of the others; its card has a radius of 16.
    PopoverController popover(d);
    popover.model().begin();
    popover.model().commit(MenuState());
    popover.open(QRect(300, 400, 24, 24));
    const auto card = [&] {
        QPainterPath path;
        const int m = PopoverController::margin;
        path.addRoundedRect(QRectF(popover.panel()->geometry().adjusted(m, m, -m, -m)), 16, 16);
        return QRegion(path.toFillPolygon().toPolygon());
    };
    ASSERT_TRUE(waitFor(
        [&] { return exposed(c.panel()) && exposed(n.panel()) && exposed(voice.panel()) && exposed(popover.panel()); },
        20));
    ASSERT_TRUE(waitFor([&] { return !c.panel()->fading() && !n.panel()->fading(); }, 20));

    const auto blackMargins = [&](const char* state) {
        struct Surface {
            const char* name;
            QWidget* window;
            std::function<QRegion()> painted;
        };
        const std::vector<Surface> surfaces = {
            {"the pill", c.panel(),
             [&] { return roundedGlobal(c.view()->body(), c.view()->body()->height() / 2.0); }},
            {"the nudge", n.panel(), [&] { return roundedGlobal(n.view()->card(), 14); }},
            {"the listening pill", voice.panel(),
             [&] { return roundedGlobal(voice.view(), voice.view()->height() / 2.0); }},
            {"the popover", popover.panel(), card},
        };
        for (const Surface& s : surfaces) {
            int dark = -1;
            EXPECT_TRUE(waitFor([&] { return (dark = darkMarginPixels(s.window->geometry(), s.painted())) == 0; }, 20))
                << state << ", " << s.name << ": " << dark << " dark pixels around it in " << text(s.window->geometry());
        }
    };
    blackMargins("no compositor");
    {
        Compositor compositor;
        ASSERT_TRUE(compositor.ok());
        blackMargins("a compositor");
        compositor.stop();
        ASSERT_TRUE(waitFor([] { return !compositorRuns(); }, 30));
    }
    blackMargins("the compositor gone");
    qunsetenv("ZELVAN_COLOR_SCHEME");
    popover.close();
    voice.hide();
    n.dismiss();
    c.hide();
}

// Without a compositor only the painted shape is drawn, so the shape must follow
// the card once its text is laid out: a nudge with a message, as a stopped
// capture shows it, is seen over the bare desktop.
TEST(FloatingDesktop, ANudgeWithAMessageShowsItsCardWithoutACompositor)
{
    ASSERT_FALSE(compositorRuns());
    qputenv("ZELVAN_COLOR_SCHEME", "light");
    Nudges n;
    n.show({.kind = "streamError",
            .priority = 3,
            .title = "Session stopped by the system",
            .message = "lost the connection to the sound server: Connection terminated\nWhat was recorded so far is "
                       "being saved.",
            .timeout = 60});
    ASSERT_TRUE(waitFor([&] { return exposed(n.panel()) && !n.panel()->fading(); }, 20));
    double light = 0;
    const auto cardShows = [&] {
        // Where the X server has the panel: Qt's own idea of an unmanaged window's
        // place can lag.
        const QRect card = QRect(onScreen(n.panel()).topLeft() + n.view()->card()->mapTo(n.panel(), QPoint(0, 0)),
                                 n.view()->card()->size())
            & QGuiApplication::primaryScreen()->geometry();
        if (card.isEmpty())
            return false;
        const QImage shot =
            QGuiApplication::primaryScreen()->grabWindow(0, card.x(), card.y(), card.width(), card.height()).toImage();
        int lit = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                lit += qGray(shot.pixel(x, y)) > 160;
        light = double(lit) / double(shot.width() * shot.height());
        return light > 0.6;
    };
    EXPECT_TRUE(waitFor(cardShows, 20)) << "share of the card's light face on screen: " << light;
    qunsetenv("ZELVAN_COLOR_SCHEME");
    n.dismiss();
}

// The front window's title changes while a button is held: the press still
// lands on its button.
TEST(FloatingDesktop, APressHeldAcrossFeedUpdatesLands)
{
    QTemporaryDir dir;
    Settings::Store d(dir.filePath("d.ini"));
    HUDController c(d);
    int stops = 0;
    c.model().stop = [&] { ++stops; };
    c.show(QDateTime::currentDateTimeUtc(), true);
    c.model().set(HUDModel::Mode::card);
    FloatingPanel* p = c.panel();
    ASSERT_TRUE(waitFor([&] { return exposed(p) && !p->fading() && onScreen(p) == p->geometry(); }, 20));
    ASSERT_TRUE(waitFor([&] { return c.view()->wrapUpButton() && c.view()->wrapUpButton()->isVisible(); }, 20));

    // The press comes in right after a feed update, and two more come while it is held.
    int title = 0;
    const auto update = [&] {
        c.model().add(FeedItem::Kind::nowIn, QStringLiteral("Figma — page %1").arg(++title));
    };
    const auto shown = [&] {
        return waitFor(
            [&] {
                const auto rows = c.view()->feedRows();
                return !rows.isEmpty() && rows.front()->isVisible()
                    && static_cast<FeedRow*>(rows.front())->item().text.endsWith(QString::number(title));
            },
            20);
    };
    const auto holdAcrossUpdates = [&](const std::function<ZVButton*()>& button) {
        const QPoint at = button()->mapToGlobal(button()->rect().center());
        ASSERT_TRUE(run(QStringLiteral("xdotool"), {"mousemove", QString::number(at.x()), QString::number(at.y())}));
        update();
        ASSERT_TRUE(run(QStringLiteral("xdotool"), {"mousedown", "1"}));
        ASSERT_TRUE(shown());
        for (int i = 0; i < 2; ++i) {
            update();
            ASSERT_TRUE(shown());
        }
        ASSERT_TRUE(run(QStringLiteral("xdotool"), {"mouseup", "1"}));
    };
    holdAcrossUpdates([&] { return c.view()->wrapUpButton(); });
    EXPECT_TRUE(waitFor([&] { return stops == 1; }, 20)) << "Wrap up was pressed";
    holdAcrossUpdates([&] { return c.view()->collapseButton(); });
    EXPECT_TRUE(waitFor([&] { return c.model().mode() == HUDModel::Mode::pill; }, 20)) << "the chevron was pressed";
    c.hide();
}

TEST(FloatingDesktop, ClicksPassThroughTheListeningPill)
{
    VoicePill pill;
    pill.show(true, QString(), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return exposed(pill.panel()); }, 20));
    const QRect at = pill.panel()->geometry();

    Beneath under;
    under.setWindowFlag(Qt::FramelessWindowHint);
    under.setWindowTitle("beneath the pill");
    under.setGeometry(at.adjusted(-60, 0, 60, 40));
    under.show();
    ASSERT_TRUE(waitFor([&] { return exposed(&under) && under.geometry().contains(at.center()); }, 20));
    pill.show(true, QString(), std::nullopt);

    // On the capsule's dark end, left of the dot: the pill is what shows there.
    const QPoint spot(at.left() + 7, at.center().y());
    const auto shown = [&] {
        return QGuiApplication::primaryScreen()->grabWindow(0, spot.x(), spot.y(), 1, 1).toImage().pixelColor(0, 0);
    };
    ASSERT_TRUE(waitFor([&] { return shown().rgb() == Brand::bg().rgb(); }, 20)) << shown().name().toStdString();

    ASSERT_TRUE(click(spot));
    EXPECT_TRUE(waitFor([&] { return under.presses == 1; }, 20)) << "the click reached the window beneath";
}

// A window manager of the test's own on an X server of the test's own, that
// frames a window the way openbox does: the configure requests of a window it
// does not frame yet are carried out as asked; a map request takes the window
// into a new frame made at 0,0, moves the frame to the window's place, maps
// both and tells the window nothing more, its place on the root being the one
// it was last told of. Between taking the window into the frame and moving the
// frame, the window's owner handles what it was told: openbox leaves that to
// chance, a loaded machine now and then lets it happen.
class FramingWm {
public:
    explicit FramingWm(const QString& display)
        : c_(xcb_connect(display.toLatin1().constData(), nullptr))
    {
        if (xcb_connection_has_error(c_))
            return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_generic_error_t* error =
            xcb_request_check(c_, xcb_change_window_attributes_checked(c_, root_, XCB_CW_EVENT_MASK, &mask));
        ok_ = !error;
        std::free(error);
    }
    ~FramingWm() { xcb_disconnect(c_); }
    bool ok() const { return ok_; }

    // Frames `window` once its owner maps it, holding the server while it
    // carries out the requests and takes the window into the frame, so that
    // the owner reads nothing of the window in between; then calls `framed`
    // with the place the window was last told of, if it was told of any,
    // before it moves the frame there.
    bool frame(xcb_window_t window, const std::function<bool(std::optional<QRect>)>& framed)
    {
        std::vector<xcb_configure_request_event_t> asked;
        const QDeadlineTimer deadline(std::chrono::seconds(20));
        for (;;) {
            xcb_generic_event_t* e = next(deadline);
            if (!e)
                return false;
            const int type = e->response_type & 0x7f;
            const auto* request = reinterpret_cast<xcb_configure_request_event_t*>(e);
            if (type == XCB_CONFIGURE_REQUEST && request->window == window) {
                asked.push_back(*request);
            } else if (type == XCB_MAP_REQUEST && reinterpret_cast<xcb_map_request_event_t*>(e)->window == window) {
                std::free(e);
                break;
            } else {
                handle(e);
            }
            std::free(e);
        }
        xcb_grab_server(c_);
        for (const xcb_configure_request_event_t& r : asked)
            configureAsAsked(r);
        const QRect told = geometry(window);
        const xcb_window_t frame = xcb_generate_id(c_);
        const uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, frame, root_, 0, 0, uint16_t(told.width()),
                          uint16_t(told.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_EVENT_MASK, &events);
        xcb_reparent_window(c_, window, frame, 0, 0);
        xcb_ungrab_server(c_);
        xcb_flush(c_);
        frames_[window] = frame;
        if (!framed(asked.empty() ? std::nullopt : std::optional(told)))
            return false;
        const uint32_t at[] = {uint32_t(told.x()), uint32_t(told.y())};
        xcb_configure_window(c_, frame, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
        xcb_map_window(c_, window);
        xcb_map_window(c_, frame);
        xcb_flush(c_);
        return true;
    }

    // Handles what has come: a framed window's move, carried out and told as
    // openbox tells it, and a framed window taken off the screen, let go of.
    void pump()
    {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            handle(e);
            std::free(e);
        }
        xcb_flush(c_);
    }

    bool framed(xcb_window_t window) const { return frames_.count(window) != 0; }

    // Another window comes up, above the others.
    void showAnother()
    {
        const xcb_window_t w = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, 900, 600, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(c_, w);
        xcb_flush(c_);
    }

    // The window's place on the root, as the server has it.
    QRect place(xcb_window_t window)
    {
        xcb_translate_coordinates_reply_t* at =
            xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window, root_, 0, 0), nullptr);
        const QRect g = geometry(window);
        const QRect r(at ? at->dst_x : -1, at ? at->dst_y : -1, g.width(), g.height());
        std::free(at);
        return r;
    }

private:
    xcb_generic_event_t* next(const QDeadlineTimer& deadline)
    {
        for (;;) {
            if (xcb_generic_event_t* e = xcb_poll_for_event(c_))
                return e;
            if (deadline.hasExpired() || xcb_connection_has_error(c_))
                return nullptr;
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&fd, 1, 50);
        }
    }

    QRect geometry(xcb_window_t window)
    {
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr);
        const QRect r = g ? QRect(g->x, g->y, g->width, g->height) : QRect();
        std::free(g);
        return r;
    }

    void configureAsAsked(const xcb_configure_request_event_t& r)
    {
        std::vector<uint32_t> values;
        const uint16_t mask = r.value_mask & ~XCB_CONFIG_WINDOW_SIBLING;
        if (mask & XCB_CONFIG_WINDOW_X)
            values.push_back(uint32_t(r.x));
        if (mask & XCB_CONFIG_WINDOW_Y)
            values.push_back(uint32_t(r.y));
        if (mask & XCB_CONFIG_WINDOW_WIDTH)
            values.push_back(r.width);
        if (mask & XCB_CONFIG_WINDOW_HEIGHT)
            values.push_back(r.height);
        if (mask & XCB_CONFIG_WINDOW_BORDER_WIDTH)
            values.push_back(r.border_width);
        if (mask & XCB_CONFIG_WINDOW_STACK_MODE)
            values.push_back(r.stack_mode);
        xcb_configure_window(c_, r.window, mask, values.data());
    }

    void handle(xcb_generic_event_t* e)
    {
        const int type = e->response_type & 0x7f;
        if (type == XCB_CONFIGURE_REQUEST) {
            const auto* r = reinterpret_cast<xcb_configure_request_event_t*>(e);
            const auto f = frames_.find(r->window);
            if (f == frames_.end()) {
                configureAsAsked(*r);
                return;
            }
            // The frame goes where the window asks to be; a window not
            // resized is told its place on the root.
            const QRect was = place(r->window);
            const QRect now(r->value_mask & XCB_CONFIG_WINDOW_X ? r->x : was.x(),
                            r->value_mask & XCB_CONFIG_WINDOW_Y ? r->y : was.y(),
                            r->value_mask & XCB_CONFIG_WINDOW_WIDTH ? r->width : was.width(),
                            r->value_mask & XCB_CONFIG_WINDOW_HEIGHT ? r->height : was.height());
            const uint32_t frame[] = {uint32_t(now.x()), uint32_t(now.y()), uint32_t(now.width()),
                                      uint32_t(now.height())};
            xcb_configure_window(c_, f->second,
                                 XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH
                                     | XCB_CONFIG_WINDOW_HEIGHT,
                                 frame);
            if (now.size() != was.size()) {
                xcb_configure_window(c_, r->window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, frame + 2);
            } else {
                xcb_configure_notify_event_t told{};
                told.response_type = XCB_CONFIGURE_NOTIFY;
                told.event = told.window = r->window;
                told.x = int16_t(now.x());
                told.y = int16_t(now.y());
                told.width = uint16_t(now.width());
                told.height = uint16_t(now.height());
                xcb_send_event(c_, 0, r->window, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&told));
            }
        } else if (type == XCB_MAP_REQUEST) {
            xcb_map_window(c_, reinterpret_cast<xcb_map_request_event_t*>(e)->window);
        } else if (type == XCB_UNMAP_NOTIFY) {
            const auto* u = reinterpret_cast<xcb_unmap_notify_event_t*>(e);
            const auto f = frames_.find(u->window);
            if (f == frames_.end() || u->event != f->second)
                return;
            const QRect at = place(u->window);
            xcb_reparent_window(c_, u->window, root_, int16_t(at.x()), int16_t(at.y()));
            xcb_destroy_window(c_, f->second);
            frames_.erase(f);
        }
    }

    xcb_connection_t* c_;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    bool ok_ = false;
    std::map<xcb_window_t, xcb_window_t> frames_; // window → its frame
};

// A floating panel in a process of its own (zelvan_floating_panel) on `display`.
class PanelProcess {
public:
    explicit PanelProcess(const QString& display)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        process_.setProcessEnvironment(env);
        process_.start(QStringLiteral(ZELVAN_FLOATING_PANEL), {});
        process_.waitForStarted(60000);
        if (const auto id = line([](const QByteArray&) { return true; }))
            window_ = xcb_window_t(id->toULongLong());
    }
    ~PanelProcess()
    {
        process_.kill();
        process_.waitForFinished(5000);
    }
    bool ok() const { return window_ != 0; }
    xcb_window_t window() const { return window_; }
    void send(const QString& command)
    {
        process_.write((command + '\n').toLatin1());
        process_.waitForBytesWritten(5000);
    }
    bool said(const QByteArray& words)
    {
        return line([&](const QByteArray& l) { return l == words; }).has_value();
    }
    // Where Qt has the panel, and its window.
    std::pair<QRect, QRect> where()
    {
        send(QStringLiteral("where"));
        const auto reply = line([](const QByteArray& l) { return l.startsWith("where "); });
        static const QRegularExpression form(
            QStringLiteral("widget (-?\\d+),(-?\\d+) (\\d+)x(\\d+) window (-?\\d+),(-?\\d+) (\\d+)x(\\d+)"));
        const QRegularExpressionMatch m = form.match(QString::fromLatin1(reply.value_or(QByteArray())));
        const auto rect = [&](int i) {
            return QRect(m.captured(i).toInt(), m.captured(i + 1).toInt(), m.captured(i + 2).toInt(),
                         m.captured(i + 3).toInt());
        };
        return m.hasMatch() ? std::pair(rect(1), rect(5)) : std::pair(QRect(), QRect());
    }

private:
    // The next line the panel says that `wanted` takes, those before it dropped.
    std::optional<QByteArray> line(const std::function<bool(const QByteArray&)>& wanted)
    {
        const QDeadlineTimer deadline(std::chrono::seconds(20));
        for (;;) {
            for (qsizetype end; (end = buffer_.indexOf('\n')) >= 0;) {
                const QByteArray l = buffer_.left(end);
                buffer_.remove(0, end + 1);
                if (wanted(l))
                    return l;
            }
            if (deadline.hasExpired() || process_.state() != QProcess::Running
                || !process_.waitForReadyRead(int(deadline.remainingTime())))
                return std::nullopt;
            buffer_ += process_.readAllStandardOutput();
        }
    }

    QProcess process_;
    QByteArray buffer_;
    xcb_window_t window_ = 0;
};

// The window manager takes the panel into its frame, made at 0,0, before it
// moves the frame to the panel's place, and the panel's Qt reads where its
// window is just then: Qt takes 0,0 for the window's place, or for the panel's
// too once it was told another place before. However late the frame comes,
// Qt's place for the panel is where the server shows it, when it is first
// shown, dragged, and shown again where it was left.
TEST(FloatingDesktop, QtHasThePanelWhereTheWindowManagerShowsIt)
{
    PrivateX x(QStringLiteral("1280x800x24"));
    ASSERT_TRUE(x.ok());
    FramingWm wm(x.display());
    ASSERT_TRUE(wm.ok());
    PanelProcess panel(x.display());
    ASSERT_TRUE(panel.ok());

    const auto show = [&](QPoint at) {
        panel.send(QStringLiteral("show %1 %2").arg(at.x()).arg(at.y()));
        return wm.frame(panel.window(), [&](std::optional<QRect> told) {
            return !told || panel.said("configured " + QByteArray(text(*told).c_str()));
        });
    };
    const auto placed = [&](const char* when) {
        std::pair<QRect, QRect> qt;
        QRect server;
        EXPECT_TRUE(waitFor(
            [&] {
                wm.pump();
                qt = panel.where();
                server = wm.place(panel.window());
                return qt.first == server && qt.second == server;
            },
            20))
            << when << ": the server has the panel at " << text(server) << ", Qt at " << text(qt.first)
            << " and its window at " << text(qt.second);
    };

    ASSERT_TRUE(show({600, 40}));
    placed("first shown");
    panel.send(QStringLiteral("move 300 200"));
    placed("dragged");
    panel.send(QStringLiteral("hide"));
    ASSERT_TRUE(waitFor(
        [&] {
            wm.pump();
            return !wm.framed(panel.window());
        },
        20));
    // Someone else's window came up meanwhile: the panel, raised as it shows,
    // is told its place before it is framed.
    wm.showAnother();
    ASSERT_TRUE(show({300, 200}));
    placed("shown again where it was left");
}

} // namespace
