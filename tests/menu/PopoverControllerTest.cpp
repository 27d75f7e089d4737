// Where the panel goes, and what each key does to an open popover.
#include "MenuFixtures.h"
#include "menu/KeyPanel.h"
#include "menu/PopoverController.h"
#include "menu/PopoverRoot.h"
#include "menu/PopoverView.h"
#include "support/TestSupport.h"
#include "ui/HotKeys.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <dlfcn.h>
#include <mutex>

// What the process loads that the popover's warm-up is there to load ahead:
// every FreeType face opened from a file, by its path (Qt opens a face once and
// shares it among the sizes it draws it at, so a new path is a face loaded, for
// a compressed one decoded, on the spot), and every desktop settings object
// made, by its schema (the first sets up GSettings' backend and a thread).
namespace {
std::mutex loadedLock;
QStringList loaded;

void note(const QString& what)
{
    std::lock_guard guard(loadedLock);
    loaded << what;
}

QStringList loadedSoFar()
{
    std::lock_guard guard(loadedLock);
    return loaded;
}
} // namespace

extern "C" int FT_New_Face(void* library, const char* path, long index, void** face)
{
    using Open = int (*)(void*, const char*, long, void**);
    static const auto real = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "FT_New_Face"));
    note(QStringLiteral("face ") + QString::fromLocal8Bit(path));
    return real(library, path, index, face);
}

extern "C" void* g_settings_new(const char* schema)
{
    using Make = void* (*)(const char*);
    static const auto real = reinterpret_cast<Make>(::dlsym(RTLD_NEXT, "g_settings_new"));
    note(QStringLiteral("settings ") + QString::fromLatin1(schema));
    return real(schema);
}

namespace {

TEST(PopoverFrame, HangsUnderOrStandsOverTheAnchorInsideTheScreen)
{
    const QRect screen(0, 0, 1920, 1080);
    const QRect topBar(0, 28, 1920, 1052);   // a panel at the top
    const QRect bottomBar(0, 0, 1920, 1040); // a panel at the bottom
    struct Case {
        const char* name;
        QRect anchor;
        QRect available;
        qreal content;
        QRect frame;
    };
    const Case cases[] = {
        // 392 wide: the 348 card and 22 on each side; centred on the icon; the
        // card 4 under the icon's lower edge (y 28), so the panel 22 higher.
        {"tall content is capped", {1000, 4, 24, 24}, topBar, 1000, {816, 10, 392, 724}},
        {"short content", {1000, 4, 24, 24}, topBar, 300, {816, 10, 392, 344}},
        {"near the right edge", {1886, 4, 24, 24}, topBar, 300, {1920 - 4 - 348 - 22, 10, 392, 344}},
        {"near the left edge", {0, 4, 24, 24}, topBar, 300, {4 - 22, 10, 392, 344}},
        // The card's lower edge 4 above the icon's top (y 1048).
        {"bottom panel opens upward", {1000, 1048, 24, 24}, bottomBar, 300, {816, 1048 - 4 - 22 - 300, 392, 344}},
        {"no screen: nothing clamped", {1900, 4, 24, 24}, QRect(), 300, {1716, 10, 392, 344}},
    };
    for (const Case& c : cases) {
        const QRect frame = PopoverController::popoverFrame(c.anchor, c.available.isNull() ? QRect() : screen,
                                                            c.available, c.content);
        EXPECT_EQ(frame, c.frame) << c.name;
    }
}

// A screen too short for the card: it keeps 4 from the edge of the available
// area it grows toward, and its content scrolls inside.
TEST(PopoverFrame, ACardTallerThanTheRoomKeepsToTheScreen)
{
    const QRect screen(0, 0, 1024, 500);
    struct Case {
        const char* name;
        QRect anchor;
        QRect available;
        QRect frame;
    };
    const Case cases[] = {
        // Card from y 32 (4 under the icon) to 496 (4 above the area's end at 500).
        {"hanging down", {500, 4, 24, 24}, {0, 28, 1024, 472}, {316, 10, 392, 464 + 44}},
        // Card from y 4 (4 inside the area) to 470 (4 above the icon at 474).
        {"standing up", {500, 474, 24, 24}, {0, 0, 1024, 470}, {316, 4 - 22, 392, 466 + 44}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PopoverController::popoverFrame(c.anchor, screen, c.available, 1000), c.frame) << c.name;
}

// The first opening builds the panel in one turn of the event loop and shows it
// in a later one, so what waits on the interface thread runs between the two; a
// second click before the showing means it never shows.
TEST(PopoverFirstOpening, WhatWaitsOnTheThreadRunsBetweenBuildingAndShowing)
{
    QTemporaryDir dir;
    Settings::Store store(dir.filePath("defaults.conf"));
    const QRect icon(500, 4, 24, 24);
    PopoverController c(store);
    // A timer already due when the icon is clicked, as an animation's is.
    std::optional<bool> shownWhenServed;
    QTimer due;
    due.setSingleShot(true);
    QObject::connect(&due, &QTimer::timeout, [&] { shownWhenServed = c.panel() && c.panel()->isVisible(); });
    due.start(0);
    c.open(icon);
    ASSERT_TRUE(waitFor([&] {
        QCoreApplication::processEvents();
        return c.isOpen();
    }));
    EXPECT_EQ(shownWhenServed, false) << "the panel was built and shown in one turn";

    PopoverController twice(store);
    twice.toggle(icon);
    twice.toggle(icon);
    QEventLoop loop;
    QTimer::singleShot(400, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_FALSE(twice.isOpen());
    EXPECT_FALSE(twice.panel()->isVisible());
}

// After the warm-up, the first opening (its building, measuring, showing and
// first paint) loads nothing of its own: not the symbols' compressed font, not
// the face that stands in for a mark a family lacks, not the default font Qt's
// own widgets measure with, not the desktop's animation setting.
TEST(PopoverFirstOpening, LoadsNoFaceNorDesktopSettingAfterTheWarmUp)
{
    QTemporaryDir dir;
    Settings::Store store(dir.filePath("defaults.conf"));
    PopoverController c(store);
    bool warmed = false;
    c.warmUp([&] { warmed = true; });
    ASSERT_TRUE(waitFor([&] {
        QCoreApplication::processEvents();
        return warmed;
    }));
    for (const char* name : {"FT_New_Face", "g_settings_new"})
        ASSERT_NE(::dlsym(RTLD_DEFAULT, name), ::dlsym(RTLD_NEXT, name)) << name << " is called past the count";
    const qsizetype warm = loadedSoFar().size();

    MenuState s = busyState();
    s.status = QStringLiteral("○ sign in to send sessions"); // signed out; the mono family lacks the mark
    QStringList log;
    install(c.model(), s, log);
    c.open(QRect(500, 4, 24, 24));
    ASSERT_TRUE(waitFor([&] {
        QCoreApplication::processEvents();
        return c.isOpen();
    }));
    c.panel()->grab();
    EXPECT_EQ(loadedSoFar().mid(warm).join(u'\n').toStdString(), "") << "what the warm-up left to the first opening";
}

class PopoverKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        c.onQuit = [this] { log << "quit"; };
        reset(busyState());
    }

    // The popover open over `s`, every id logging itself and closing logged.
    void reset(const MenuState& s)
    {
        c.close();
        log.clear();
        c.open(QRect(500, 4, 24, 24));
        // The first opening shows in the next turn.
        ASSERT_TRUE(waitFor([&] {
            QCoreApplication::processEvents();
            return c.isOpen();
        }));
        MenuModel& m = c.model();
        m.begin();
        for (const QString& id : idsOf(s))
            m.act(id, [this, id] { log << (c.isOpen() ? id : "closed " + id); });
        m.commit(s);
    }

    bool press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        const QKeyEvent event(QEvent::KeyPress, key, mods);
        return c.handleKey(event);
    }

    QTemporaryDir dir;
    Settings::Store store{dir.filePath("defaults.conf")};
    PopoverController c{store};
    QStringList log;
};

TEST_F(PopoverKeys, OpeningClearsTheSelectionAndArrowsMoveIt)
{
    c.model().setSelected(QString("f.quit"));
    c.close();
    c.open(QRect(500, 4, 24, 24));
    EXPECT_TRUE(c.isOpen());
    EXPECT_EQ(c.model().selected(), std::nullopt);
    EXPECT_TRUE(press(Qt::Key_Down));
    EXPECT_EQ(c.model().selected(), "rec");
    EXPECT_TRUE(press(Qt::Key_Down, Qt::ShiftModifier)) << "arrows act with any modifier";
    EXPECT_EQ(c.model().selected(), "board");
    EXPECT_TRUE(press(Qt::Key_Up));
    EXPECT_TRUE(press(Qt::Key_Up));
    EXPECT_EQ(c.model().selected(), "rec");
}

TEST_F(PopoverKeys, EachKey)
{
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers mods;
        std::optional<QString> selected;
        bool handled;
        QStringList log;
        bool open;
    };
    const Case cases[] = {
        {"Return on a to-do keeps it open", Qt::Key_Return, {}, "todo.a.2", true, {"todo.a.2"}, true},
        {"Return on the fold toggle keeps it open", Qt::Key_Enter, {}, "upnext.toggle", true, {"upnext.toggle"}, true},
        {"Return on quit closes first", Qt::Key_Return, {}, "f.quit", true, {"closed f.quit"}, false},
        {"Return with nothing selected", Qt::Key_Return, {}, std::nullopt, true, {}, true},
        {"Return on an id no longer there", Qt::Key_Return, {}, "gone", true, {}, true},
        {"Escape closes", Qt::Key_Escape, {}, std::nullopt, true, {}, false},
        {"Ctrl+W closes", Qt::Key_W, Qt::ControlModifier, std::nullopt, true, {}, false},
        {"Ctrl+Q asks the owner to quit", Qt::Key_Q, Qt::ControlModifier, std::nullopt, true, {"quit"}, true},
        {"Ctrl+comma opens the settings",
         Qt::Key_Comma,
         Qt::ControlModifier,
         std::nullopt,
         true,
         {"closed f.settings"},
         false},
        {"Ctrl+O opens the board", Qt::Key_O, Qt::ControlModifier, std::nullopt, true, {"closed board"}, false},
        {"Q alone is not handled", Qt::Key_Q, {}, std::nullopt, false, {}, true},
        {"another key is not handled", Qt::Key_A, Qt::ControlModifier, std::nullopt, false, {}, true},
    };
    for (const Case& k : cases) {
        reset(busyState());
        c.model().setSelected(k.selected);
        EXPECT_EQ(press(k.key, k.mods), k.handled) << k.name;
        EXPECT_EQ(log, k.log) << k.name;
        EXPECT_EQ(c.isOpen(), k.open) << k.name;
    }

    MenuState noBoard = busyState();
    noBoard.openBoard.reset();
    reset(noBoard);
    EXPECT_FALSE(press(Qt::Key_O, Qt::ControlModifier)) << "no board row";
    EXPECT_TRUE(log.isEmpty());
    EXPECT_TRUE(c.isOpen());
}

TEST_F(PopoverKeys, KeysReachTheHandlerThroughThePanel)
{
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(c.panel(), &down);
    EXPECT_EQ(c.model().selected(), "rec");
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(c.panel(), &escape);
    EXPECT_FALSE(c.isOpen());
}

// The application's own global keys, which the open popover's keyboard grab
// keeps from the desktop: they reach their handlers through the panel, press
// and release, and the keys of the popover itself stay its own.
TEST_F(PopoverKeys, GlobalKeysStillWorkWhileItHasTheKeyboard)
{
    // A combination nothing else on the test desktop uses.
    QStringList heard;
    HotKeys::registerKey(
        97, Qt::Key_F12, HotKeys::appModifiers, [&] { heard << "up"; }, [&] { heard << "down"; });
    const auto send = [&](QEvent::Type type, int key, Qt::KeyboardModifiers mods, bool repeat = false) {
        QKeyEvent e(type, key, mods, QString(), repeat);
        QApplication::sendEvent(c.panel(), &e);
    };
    send(QEvent::KeyPress, Qt::Key_F12, HotKeys::appModifiers);
    send(QEvent::KeyPress, Qt::Key_F12, HotKeys::appModifiers, true); // held: still one press
    send(QEvent::KeyRelease, Qt::Key_F12, HotKeys::appModifiers);
    send(QEvent::KeyPress, Qt::Key_F12, Qt::ControlModifier); // not the combination
    EXPECT_TRUE(waitFor([&] {
        QCoreApplication::processEvents();
        return heard.size() >= 2;
    }));
    QCoreApplication::processEvents();
    EXPECT_EQ(heard, QStringList({"down", "up"}));
    send(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    EXPECT_EQ(c.model().selected(), "rec");
}

void pastTheFade();

// A tall popover scrolled down and closed opens again at its top, the card no
// taller than the room the panel has.
TEST_F(PopoverKeys, ReopensAtTheTop)
{
    MenuState tall = busyState();
    for (int i = 0; i < 30; ++i)
        tall.groups[0].items.push_back({QString("todo.x.%1").arg(i), "More work", false, std::nullopt, std::nullopt,
                                        QString("todo.x.%1.done").arg(i)});
    reset(tall);
    auto* area = c.root()->view()->findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    ASSERT_TRUE(waitFor([&] {
        QCoreApplication::processEvents();
        return area->verticalScrollBar()->maximum() > 0;
    })) << area->height() << " " << c.model().contentHeight() << " " << area->widget()->height();
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    c.close();
    pastTheFade();
    c.open(QRect(500, 4, 24, 24));
    EXPECT_EQ(area->verticalScrollBar()->value(), 0);
    EXPECT_LE(area->height(), c.panel()->height() - 2 * PopoverController::margin);
}

// An action that keeps the popover open (a to-do's Start, the work day's
// pause) brings a new state while it shows: every section stays in the card,
// the footer's rows included, whether the card fits its content or scrolls,
// and a scrolled card stays where it was scrolled.
TEST_F(PopoverKeys, AnActionWhileOpenKeepsEverySectionAndTheScrolledPlace)
{
    MenuState fits = busyState();
    fits.attention.clear();
    fits.projects.clear();
    fits.newProject.reset();
    fits.groups.pop_back();
    MenuState tall = busyState();
    for (int i = 0; i < 30; ++i)
        tall.groups[0].items.push_back({QString("todo.x.%1").arg(i), "More work", false, std::nullopt,
                                        QString("todo.x.%1.start").arg(i), QString("todo.x.%1.done").arg(i)});
    for (const bool scrolls : {false, true}) {
        const MenuState& shown = scrolls ? tall : fits;
        SCOPED_TRACE(scrolls ? "scrolled" : "fits");
        reset(shown);
        auto* area = c.root()->view()->findChild<QScrollArea*>();
        ASSERT_NE(area, nullptr);
        QScrollBar* bar = area->verticalScrollBar();
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        int at = 0;
        EXPECT_EQ(bar->maximum() > 0, scrolls);
        if (scrolls) {
            ASSERT_TRUE(waitFor([&] {
                QCoreApplication::processEvents();
                return bar->maximum() > 100;
            }));
            at = bar->maximum() / 2;
            bar->setValue(at);
        }

        // "Write release notes" started: its Start goes.
        MenuState started = shown;
        MenuState::TodoRow& row = started.groups[0].items[1];
        row.busy = true;
        row.start.reset();
        MenuModel& m = c.model();
        m.begin();
        for (const QString& id : idsOf(started))
            m.act(id, [] {});
        m.commit(started);
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        // What the rebuild replaced is gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        EXPECT_EQ(bar->value(), at);
        for (const char* id : {"f.settings", "f.quit"}) {
            auto* row = c.root()->view()->findChild<QWidget*>(id);
            ASSERT_NE(row, nullptr) << id;
            EXPECT_TRUE(row->isVisible()) << id;
            const QRect inPanel(row->mapTo(c.panel(), QPoint()), row->size());
            const QRect card = c.panel()->rect().adjusted(PopoverController::margin, PopoverController::margin,
                                                          -PopoverController::margin, -PopoverController::margin);
            EXPECT_TRUE(card.contains(inPanel)) << id << " lies outside the card";
        }
    }
}

// Runs the event loop past the fade-out's timer (timers fire in deadline order).
void pastTheFade()
{
    QEventLoop loop;
    QTimer::singleShot(400, &loop, &QEventLoop::quit);
    loop.exec();
}

TEST_F(PopoverKeys, CloseHidesAfterTheFadeUnlessReopened)
{
    c.close();
    EXPECT_FALSE(c.isOpen());
    EXPECT_TRUE(c.panel()->isVisible()) << "still fading";
    pastTheFade();
    EXPECT_FALSE(c.panel()->isVisible());

    c.open(QRect(500, 4, 24, 24));
    c.close();
    c.open(QRect(500, 4, 24, 24));
    pastTheFade();
    EXPECT_TRUE(c.panel()->isVisible());
    EXPECT_TRUE(c.isOpen());
}

// A change while the popover is closed waits for its next opening: nobody sees
// a closed popover, so building and laying it out would only hold the
// interface thread (a recording's start changes the menu). The opening builds
// it in one turn and shows it in a later one, as the first opening does.
TEST_F(PopoverKeys, AChangeWhileClosedIsBuiltAtTheNextOpening)
{
    c.close();
    pastTheFade();
    ASSERT_FALSE(c.panel()->isVisible());
    MenuState changed = busyState();
    changed.quick.push_back({"q.new", "Something new"});
    c.model().act("q.new", [] {});
    c.model().commit(changed);
    PopoverView* view = c.root()->view();
    EXPECT_EQ(view->findChild<QWidget*>("q.new"), nullptr) << "the closed popover was built";

    c.open(QRect(500, 4, 24, 24));
    EXPECT_NE(view->findChild<QWidget*>("q.new"), nullptr) << "the opening did not build what changed";
    EXPECT_FALSE(c.panel()->isVisible()) << "built and shown in one turn";
    ASSERT_TRUE(waitFor([&] {
        QCoreApplication::processEvents();
        return c.isOpen();
    }));
}

} // namespace
