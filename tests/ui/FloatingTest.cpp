// The floating surfaces' logic, offscreen: the nudge presenter's rules, the
// recording panel's feed and placement, the listening pill's hide timer.
#include "core/Brand.h"
#include "ui/HUDController.h"
#include "ui/HUDModel.h"
#include "ui/HUDView.h"
#include "ui/NudgeView.h"
#include "ui/Nudges.h"
#include "ui/PaintButton.h"
#include "ui/VoicePill.h"
#include "ui/Orb.h"
#include "ui/PalText.h"
#include "ui/ShadowEffect.h"
#include "ui/Snapshot.h"
#include "ui/Transition.h"
#include "ui/ZVButton.h"
#include "ui/ZVFont.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <map>

// Runs during static initialization, before main, so the offscreen platform is already in the
// environment when the application object is created and every widget in these tests can be built
// without a display.
static const bool offscreen = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
}();

namespace {

// Time moved by hand.
class FakeLater : public Later {
public:
    // One scheduled callback. at is an absolute time on the fake clock, and cancelled also marks
    // callbacks that have already run, so each one runs at most once.
    struct Item {
        double at;
        std::function<void()> run;
        bool cancelled = false;
    };
    // The handle shares ownership of its Item, so cancel only sets a flag; the item stays in the
    // list and advance skips it from then on.
    class H : public Handle {
    public:
        explicit H(std::shared_ptr<Item> i)
            : i_(std::move(i))
        {
        }
        void cancel() override { i_->cancelled = true; }

    private:
        std::shared_ptr<Item> i_;
    };
    // Only records the callback at now + seconds. Nothing runs here, even for zero seconds;
    // callbacks run only from advance.
    std::unique_ptr<Handle> after(double seconds, std::function<void()> run) override
    {
        auto item = std::make_shared<Item>(Item{now + seconds, std::move(run)});
        items.push_back(item);
        return std::make_unique<H>(item);
    }
    // Moves the clock, then runs every uncancelled item that is due, in the order it was
    // scheduled. The loop uses an index and rereads size() because a callback may call after() and
    // grow the vector; items added during the pass that are already due run in the same pass. The
    // item is marked before it runs so that a nested advance cannot run it again. Example:
    // after(10) at now = 0, then advance(11), runs it once.
    void advance(double seconds)
    {
        now += seconds;
        for (size_t i = 0; i < items.size(); ++i) {
            auto item = items[i];
            if (!item->cancelled && item->at <= now) {
                item->cancelled = true;
                item->run();
            }
        }
    }
    // The fake clock starts at zero seconds.
    double now = 0;
    std::vector<std::shared_ptr<Item>> items;
};

// A single 1920 × 1080 screen, given as two rects; the second is 30 px shorter and starts at y =
// 30.
const std::vector<ScreenArea> oneScreen = {{QRect(0, 0, 1920, 1080), QRect(0, 30, 1920, 1050)}};

} // namespace

// Messages put their parts on lines of their own ("title\nsuggestion\ndeadline").
TEST(PalText, LineBreaksInTheTextStartNewLines)
{
    const QFont font = ZVFont::sans(13);
    // A fourth argument of 0 puts no limit on the number of lines. Each "\n" starts a new line,
    // and an empty paragraph stays as an empty line.
    EXPECT_EQ(PalText::breakLines("first\nsecond", font, 400, 0), (QStringList{"first", "second"}));
    EXPECT_EQ(PalText::breakLines("a\n\nb", font, 400, 0), (QStringList{"a", "", "b"}));
    // With a limit of 2, only two lines come back. The second only has to start with "two",
    // because the last kept line may carry more than that word.
    const QStringList cut = PalText::breakLines("one\ntwo\nthree", font, 400, 2);
    ASSERT_EQ(cut.size(), 2);
    EXPECT_EQ(cut[0], "one");
    EXPECT_TRUE(cut[1].startsWith("two")) << cut[1].toStdString();
}

// A paragraph never ends on a word alone on its line, whatever the width:
// the filing card's suggestion keeps "see it" together.
TEST(PalText, AParagraphNeverEndsOnAWordAlone)
{
    const QFont font = ZVFont::sans(12);
    const QString suggestion = "Suggested: Personal · a work session — only you see it";
    // Sweeps 51 widths, from 120 to 420 in steps of 6, so many different break points are tried.
    for (int width = 120; width <= 420; width += 6) {
        const QStringList lines = PalText::breakLines(suggestion, font, width, 0);
        // Any U+00A0 the breaker put between words counts as a space here. A space left on the
        // last line then means that line holds at least two words.
        const QString last = QString(lines.last()).replace(QChar(0x00A0), u' ');
        EXPECT_TRUE(last.contains(u' ')) << width << ": " << lines.join(" / ").toStdString();
        // Joining the lines with single spaces must give back the sentence exactly, so breaking
        // only splits at spaces and never drops or changes text.
        EXPECT_EQ(lines.join(u' ').replace(QChar(0x00A0), u' ').toStdString(), suggestion.toStdString()) << width;
    }
    // The card's other paragraphs break on their own.
    const QStringList card = PalText::breakLines("“Work session”\n" + suggestion, font, 400, 0);
    // In a multi-paragraph text, the first paragraph is laid out on its own line.
    EXPECT_EQ(card.first().toStdString(), "“Work session”");
    // A paragraph of one or two words breaks as it must.
    EXPECT_EQ(PalText::breakLines("Personal", font, 400, 0), QStringList{"Personal"});
}

// Maps a nudge kind to a chip label and tone. The empty kind, an unknown kind and a wrongly cased
// "Call" all get no label and the accent tone, so the lookup is case-sensitive.
TEST(NudgeView, TagTable)
{
    using T = ZVChip::Tone;
    const std::map<QString, NudgeView::Tag> cases = {
        {"call", {"Call", T::red}},
        {"streamError", {"Session stopped", T::red}},
        {"route", {"Session saved", T::accent}},
        {"move", {"Move", T::silver}},
        {"tip", {"Live tip", T::amber}},
        {"upload", {"Saved on this Mac", T::amber}},
        {"wrap", {"Coach", T::silver}},
        {"", {std::nullopt, T::accent}},
        {"Call", {std::nullopt, T::accent}},
        {"todo", {std::nullopt, T::accent}},
    };
    for (const auto& [kind, tag] : cases)
        EXPECT_EQ(NudgeView::tag(kind), tag) << kind.toStdString();
}

TEST(Nudges, PrioritiesReplacementCloseAndTimeout)
{
    FakeLater later;
    // Nudges gets its timers from the fake Later and its screens from the function, so placement
    // and time-outs are fully under the test's control.
    Nudges n(later, [] { return oneScreen; });
    int callTimeouts = 0, routeTimeouts = 0, pressed = 0;
    n.show(
        {.kind = "call", .priority = 3, .title = "Call in Zoom", .timeout = 10, .onTimeout = [&] { ++callTimeouts; }});
    ASSERT_EQ(n.current(), "call");
    // While the priority-3 call is showing, the priority-1 and priority-2 nudges are dropped
    // rather than queued.
    n.show({.kind = "break", .priority = 1, .title = "Time for a break"});
    n.show({.kind = "card", .priority = 2, .title = "Card"});
    EXPECT_EQ(n.current(), "call") << "lower priorities are dropped";
    // Dismissing a kind that is not showing leaves the current nudge alone.
    n.dismissKind("route");
    EXPECT_EQ(n.current(), "call");

    // An equal priority replaces the current nudge. The route has no timeout, so only the call's
    // 10 s timer could fire during advance(20).
    n.show({.kind = "route",
            .priority = 3,
            .title = "Where does this go?",
            .buttons = {{"Personal", true, [&] { ++pressed; }}},
            .onTimeout = [&] { ++routeTimeouts; }});
    EXPECT_EQ(n.current(), "route");
    later.advance(20);
    EXPECT_EQ(callTimeouts, 0) << "a replaced nudge's time-out neither runs nor closes the new one";
    EXPECT_EQ(n.current(), "route");

    // Pressing a button runs its action and closes the nudge without counting as a time-out. With
    // nothing shown, the priority falls back to 0.
    n.view()->buttons().front()->click();
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(routeTimeouts, 0);
    EXPECT_FALSE(n.current());
    EXPECT_EQ(n.priority(), 0);

    // With nothing shown, even a priority-0 nudge is accepted.
    n.show({.kind = "tip", .priority = 0, .title = "Tip", .timeout = 10, .onTimeout = [&] { ++routeTimeouts; }});
    // Closing runs onTimeout once and cancels the 10 s timer, so the later advance(20) adds no
    // second call.
    n.view()->closeControl()->click();
    EXPECT_EQ(routeTimeouts, 1) << "the close control counts as the time-out";
    later.advance(20);
    EXPECT_EQ(routeTimeouts, 1);

    // A 12 s timeout: at 11 s the nudge is still up, at 13 s it has timed out, closed, and
    // released its panel.
    n.show({.kind = "recording", .priority = 2, .title = "Recording", .timeout = 12, .onTimeout = [&] {
                ++callTimeouts;
            }});
    later.advance(11);
    EXPECT_EQ(n.current(), "recording");
    later.advance(2);
    EXPECT_EQ(callTimeouts, 1);
    EXPECT_FALSE(n.current());
    EXPECT_EQ(n.panel(), nullptr);
}

// A held nudge (the disk is full) stays until the user closes it: what comes
// meanwhile, of any priority, waits behind it, the latest of each kind, and
// shows once it is closed, its own time-out counted from then.
TEST(Nudges, AHeldNudgeStaysAndTheOthersWaitBehindIt)
{
    FakeLater later;
    Nudges n(later, [] { return oneScreen; });
    int routeTimeouts = 0;
    // A held nudge has no timeout and blocks everything that arrives after it.
    n.show({.kind = "writeError", .priority = 3, .title = "Recording stopped: disk full", .held = true});
    // The route's 5 s timer does not start while it waits, which is why 600 s later it has not
    // fired.
    n.show({.kind = "route", .priority = 3, .title = "Where does this go?", .timeout = 5, .onTimeout = [&] {
                ++routeTimeouts;
            }});
    // Two tips of the same kind: only the newer one is kept in the queue.
    n.show({.kind = "tip", .priority = 1, .title = "An old tip"});
    n.show({.kind = "tip", .priority = 1, .title = "A newer tip"});
    // Even priority 4, above the held nudge, waits; dismissKind then takes it out of the queue.
    n.show({.kind = "call", .priority = 4, .title = "Call in Zoom"});
    n.dismissKind("call");
    later.advance(600);
    EXPECT_EQ(n.current(), "writeError") << "still on screen, whatever came";
    EXPECT_EQ(routeTimeouts, 0);

    // Closing the held nudge shows the route, which came first and has the higher priority.
    n.view()->closeControl()->click();
    EXPECT_EQ(n.current(), "route");
    // Six seconds is past the route's 5 s timeout, counted from its showing; when it times out,
    // the waiting tip comes up.
    later.advance(6);
    EXPECT_EQ(routeTimeouts, 1) << "its time-out runs from when it showed";
    EXPECT_EQ(n.current(), "tip");
    EXPECT_EQ(n.view()->title()->text(), "A newer tip") << "the latest of a kind";
    n.dismiss();
    EXPECT_FALSE(n.current()) << "the call was taken back while it waited";
}

TEST(Nudges, PlacementKeepsClearOfTheRecordingPanel)
{
    const QSize size(362, 120);
    // With no panel, the nudge goes in the top-right corner: x = 1920 − 362 + 4 = 1562, which
    // reaches 4 px past the screen's right edge, and y = 22.
    EXPECT_EQ(Nudges::place(size, oneScreen, std::nullopt), QPoint(1920 - 362 + 4, 22));
    const QRect panel(1600, 32, 300, 80); // overlaps the corner
    // The panel overlaps that corner, so the nudge drops below it: y = 32 + 80 − 8 = 104, with x
    // unchanged.
    EXPECT_EQ(Nudges::place(size, oneScreen, panel), QPoint(1562, 32 + 80 - 8));
    EXPECT_EQ(Nudges::place(size, oneScreen, QRect(0, 500, 100, 100)), QPoint(1562, 22));
    // With no screens there is nowhere to place the nudge, and the result is empty.
    EXPECT_FALSE(Nudges::place(size, {}, std::nullopt));
}

TEST(HUDModel, AddTrimsDropsRepeatsAndKeepsSix)
{
    HUDModel m;
    // Text that is only whitespace adds nothing.
    m.add(FeedItem::Kind::heard, " \n ");
    EXPECT_TRUE(m.feed().empty());
    // Text is trimmed before the repeat check, so "  pricing " and "pricing" count as the same
    // entry.
    m.add(FeedItem::Kind::heard, "  pricing ");
    m.add(FeedItem::Kind::heard, "pricing");
    ASSERT_EQ(m.feed().size(), 1u);
    EXPECT_EQ(m.feed()[0].text, "pricing");
    // A different kind with the same text is added. "pricing" after "B" is also added, because
    // only the newest entry is compared. That gives four entries.
    m.add(FeedItem::Kind::noted, "pricing");
    m.add(FeedItem::Kind::noted, "B");
    m.add(FeedItem::Kind::noted, "pricing");
    EXPECT_EQ(m.feed().size(), 4u) << "only the newest entry blocks a repeat";
    // Newest entries go to the front and the oldest fall off. Eight tips leave "7" through "2",
    // six entries in all.
    for (int i = 0; i < 8; ++i)
        m.add(FeedItem::Kind::tip, QString::number(i));
    ASSERT_EQ(m.feed().size(), size_t(HUDModel::keep));
    EXPECT_EQ(m.feed().front().text, "7");
    EXPECT_EQ(m.feed().back().text, "2");

    int calls = 0;
    // set calls modeChanged every time, even when the mode does not change, hence two calls.
    m.modeChanged = [&](HUDModel::Mode) { ++calls; };
    m.set(HUDModel::Mode::card);
    m.set(HUDModel::Mode::card);
    EXPECT_EQ(calls, 2);
    // Name and label lookups are exact: "Card" is not a mode name, and "heard" is not a kind
    // label.
    EXPECT_FALSE(HUDModel::modeFromName("Card"));
    EXPECT_FALSE(FeedItem::kindFromLabel("heard"));
}

TEST(HUDController, AnchorRules)
{
    using M = HUDModel::Mode;
    // The second screen spans x from 1920 to 3200.
    const std::vector<ScreenArea> two = {oneScreen[0], {QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1000)}};
    // Anchors are top-right corners. With none stored, the corner is the first screen's right edge
    // minus 360, at y = 32.
    EXPECT_EQ(HUDController::anchor(std::nullopt, M::pill, two), QPoint(1920 - 360, 32));
    EXPECT_EQ(HUDController::anchor(QPoint(3000, 400), M::card, two), QPoint(3000, 400));
    // 3203 is 3 px past the second screen's right edge (1920 + 1280 = 3200) and is kept. 3205 is 5
    // px past and falls back to the default (1560, 32).
    EXPECT_EQ(HUDController::anchor(QPoint(3203, 400), M::pill, two), QPoint(3203, 400)) << "3 outside is accepted";
    EXPECT_EQ(HUDController::anchor(QPoint(3205, 400), M::pill, two), QPoint(1560, 32)) << "5 outside is not";
    // In dot mode the corner's x moves to the screen's right edge plus 6, here 3206, while y stays
    // the same.
    EXPECT_EQ(HUDController::anchor(QPoint(3000, 400), M::dot, two), QPoint(3200 + 6, 400));
    // With no screens the default becomes (−360, 2).
    EXPECT_EQ(HUDController::anchor(std::nullopt, M::pill, {}), QPoint(-360, 2));
    // Only the plain form "x,y" parses; empty text, braces, a single number or three numbers give
    // nothing.
    EXPECT_EQ(HUDController::parseCorner("3000,400"), QPoint(3000, 400));
    for (const char* bad : {"", "garbage", "{3000, 400}", "3000", "1,2,3"})
        EXPECT_FALSE(HUDController::parseCorner(bad)) << bad;
}

TEST(HUDController, ModeIsStoredAndShownAgain)
{
    QTemporaryDir dir;
    // The store is backed by an ini file in a temporary directory, so each test starts with empty
    // settings.
    Settings::Store d(dir.filePath("d.ini"));
    HUDController c(d, [] { return oneScreen; });
    // The second argument feeds the model's micOk, which is false after the show(..., false)
    // below.
    c.show(QDateTime::currentDateTimeUtc(), true);
    ASSERT_TRUE(c.panel());
    EXPECT_EQ(c.model().mode(), HUDModel::Mode::pill);
    const QRect g = c.panel()->geometry();
    EXPECT_EQ(QPoint(g.x() + g.width(), g.y()), QPoint(1560, 32));
    c.model().set(HUDModel::Mode::card);
    // Switching to the card does not change the stored mode. The dot set next is stored, and it
    // comes back after hide and show.
    EXPECT_EQ(d.value(HUDController::modeKey).toString(), "pill");
    c.model().set(HUDModel::Mode::dot);
    c.hide();
    c.show(QDateTime::currentDateTimeUtc(), false);
    EXPECT_EQ(c.model().mode(), HUDModel::Mode::dot);
    EXPECT_FALSE(c.model().micOk());
    // A stored value that is not an exact mode name falls back to the pill.
    d.setValue(HUDController::modeKey, "Card");
    c.show(QDateTime::currentDateTimeUtc(), true);
    EXPECT_EQ(c.model().mode(), HUDModel::Mode::pill);
}

namespace {

// Every size a window takes, as it takes it.
class Sizes : public QObject {
public:
    // Records the size of every resize event. Returning false lets the event carry on to the
    // widget.
    explicit Sizes(QWidget* w) { w->installEventFilter(this); }
    std::vector<QSize> seen;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Resize)
            seen.push_back(static_cast<QResizeEvent*>(e)->size());
        return false;
    }
};

// Three rounds, because handling one batch of posted events, such as layout requests, can post
// more.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// x + width rather than QRect::right(), which is one pixel less, so this matches the point the
// anchors use.
QPoint topRight(const QRect& g)
{
    return {g.x() + g.width(), g.y()};
}

} // namespace

// The panel hangs from its corner through model changes and layout switches,
// and shows no size on the way but those of the layouts it settles in; the
// clock widening the pill refits it too.
TEST(HUDController, KeepsItsCornerThroughEveryChange)
{
    FixedClock clock;
    QTemporaryDir dir;
    Settings::Store d(dir.filePath("d.ini"));
    HUDController c(d, [] { return oneScreen; });
    // Started 599 s ago, the clock reads 9:59, and one more second turns it into the wider 10:00
    // at the end.
    c.show(clock.now().addSecs(-599), true);
    settle();
    // Installed after the first settle, so the sizes from the initial build are not recorded.
    Sizes sizes(c.panel());
    const QPoint corner(1560, 32), dotCorner(1926, 32);
    std::vector<QSize> settled = {c.panel()->size()};
    // After each change, the top-right must sit on the expected corner and the size must equal
    // fittingSize; that size then joins the allowed list.
    const auto check = [&](const char* after, QPoint expected) {
        settle();
        const QRect g = c.panel()->geometry();
        EXPECT_EQ(topRight(g), expected) << after;
        EXPECT_EQ(g.size(), c.panel()->fittingSize()) << after;
        settled.push_back(g.size());
    };
    check("show", corner);
    c.model().setHearing(true);
    check("hearing", corner);
    c.model().set(HUDModel::Mode::card);
    check("the card", corner);
    c.model().add(FeedItem::Kind::nowIn, "Figma — Checkout flow");
    check("a feed entry", corner);
    c.model().set(HUDModel::Mode::dot);
    // Dot mode shifts the corner to 1920 + 6 = 1926.
    check("the dot", dotCorner);
    c.model().set(HUDModel::Mode::pill);
    check("the pill again", corner);
    EXPECT_EQ(c.panel()->size(), settled.front());
    // Writing the corner key stands for a drag. The next model change re-anchors the panel there.
    d.setValue(HUDController::cornerKey, "1200,300"); // where a drag left it
    c.model().setHearing(false);
    check("a change after a drag", QPoint(1200, 300));

    // Every resize the panel went through must be one of the settled sizes, so no passing layout
    // size ever showed.
    for (const QSize& size : sizes.seen)
        EXPECT_TRUE(std::find(settled.begin(), settled.end(), size) != settled.end())
            << "an intermediate size " << size.width() << "x" << size.height();

    const int narrow = c.panel()->width();
    clock.advance(1); // 10:00
    // waitFor's limit is in seconds; the one-second advance widens the clock text and refits the
    // pill.
    EXPECT_TRUE(waitFor([&] { return c.panel()->width() > narrow; }, 20)) << "the wider clock refits the pill";
    EXPECT_EQ(topRight(c.panel()->geometry()), QPoint(1200, 300));
}

// Clicks in the margin around what the panel paints are not the panel's: a
// press just below the pill opens no card; one on the capsule does.
TEST(HUDController, OnlyThePaintedShapeTakesClicks)
{
    QTemporaryDir dir;
    Settings::Store d(dir.filePath("d.ini"));
    HUDController c(d, [] { return oneScreen; });
    c.show(QDateTime::currentDateTimeUtc(), true);
    settle();
    FloatingPanel* p = c.panel();
    // The painted body's rect in panel coordinates, used to aim the taps.
    const QRect body(c.view()->body()->mapTo(p, QPoint(0, 0)), c.view()->body()->size());
    const auto tap = [&](QPoint at) {
        // Sends a press and release with both local and global positions, straight to the panel,
        // then lets any mode change settle.
        QMouseEvent press(QEvent::MouseButtonPress, at, p->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(p, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, p->mapToGlobal(at), Qt::LeftButton, {}, {});
        QCoreApplication::sendEvent(p, &release);
        settle();
    };
    // The shape excludes the margin 5 px below the body and the corner pixel inside the rounded
    // end, but includes the centre.
    EXPECT_FALSE(p->shape().contains(QPoint(body.center().x(), body.bottom() + 5)));
    EXPECT_FALSE(p->shape().contains(body.topLeft() + QPoint(1, 1))) << "the capsule's rounded end";
    EXPECT_TRUE(p->shape().contains(body.center()));
    tap(QPoint(body.center().x(), body.bottom() + 5));
    EXPECT_EQ(c.model().mode(), HUDModel::Mode::pill) << "a press in the margin is no tap";
    // 30 px in from the right end is inside the capsule, so this tap opens the card.
    tap(QPoint(body.right() - 30, body.center().y()));
    EXPECT_EQ(c.model().mode(), HUDModel::Mode::card);
    settle();
    const QRect card(c.view()->body()->mapTo(p, QPoint(0, 0)), c.view()->body()->size());
    // After the switch the shape is rebuilt to exactly the card's body.
    EXPECT_EQ(p->shape().boundingRect(), card);
}

TEST(HUDController, ShowRightAfterHideStaysVisible)
{
    QTemporaryDir dir;
    Settings::Store d(dir.filePath("d.ini"));
    HUDController c(d, [] { return oneScreen; });
    c.show(QDateTime::currentDateTimeUtc(), true);
    c.hide();
    c.show(QDateTime::currentDateTimeUtc(), true);
    // Waits out any fade; a show issued during the hide's fade must end up visible.
    while (c.panel()->fading())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(c.panel()->isVisible());
    EXPECT_TRUE(c.frame());
}

TEST(VoicePill, HideTimerAndTexts)
{
    FakeLater later;
    VoicePill pill(later, [] { return oneScreen; });
    // Asks to hide after 6 s. The second show at t = 3 with 4 s cancels that timer, so the hide
    // comes at t = 7, not t = 6: still visible at 6.5, hidden at 7.5.
    pill.show(true, "", 6.0);
    EXPECT_EQ(pill.model().shown(), "Listening…");
    EXPECT_EQ(pill.view()->dotColour(), Brand::red());
    later.advance(3);
    pill.show(false, "", 4.0);
    EXPECT_EQ(pill.model().shown(), "Didn’t catch that");
    later.advance(3.5);
    EXPECT_TRUE(pill.panel()->isVisible()) << "the first hide was cancelled";
    later.advance(1);
    EXPECT_FALSE(pill.panel()->isVisible());
    FloatingPanel* first = pill.panel();
    // With no hide time, the same panel is reused and stays up.
    pill.show(true, "note buy milk", std::nullopt);
    EXPECT_EQ(pill.panel(), first);
    const QRect g = pill.panel()->geometry();
    // The pill sits at y = 40, centred on x = 960 of the 1920 px screen, within 1 px.
    EXPECT_EQ(g.y(), 40);
    EXPECT_NEAR(g.center().x(), 960, 1) << g.width() << " fitting " << pill.panel()->fittingSize().width();
    EXPECT_TRUE(pill.panel()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

// Every layout in both schemes; set ZELVAN_SNAPSHOT_DIR to keep them for a look.
TEST(FloatingSnapshots, NudgesPanelModesAndPill)
{
    QTemporaryDir temp;
    const QString dir = qEnvironmentVariableIsSet("ZELVAN_SNAPSHOT_DIR") ? qEnvironmentVariable("ZELVAN_SNAPSHOT_DIR")
                                                                         : temp.path();
    // Turned on for the whole loop and turned off at the end.
    Orb::setSnapshot(true);
    for (bool dark : {false, true}) {
        const QString s = dark ? "-dark" : "-light";
        NudgeView call("●", "Call in Zoom — kick in?", QString("Weekly sync · zoom.us"),
                       {{"Not now", false, {}}, {"Kick in", true, {}}}, false, QString("Call"), ZVChip::Tone::red, {});
        EXPECT_TRUE(Snapshot::png(call, dark, dir + "/nudge-call" + s + ".png"));
        // 330 + 32 = 362, the same width the placement test uses.
        EXPECT_EQ(call.sizeHint().width(), 330 + 32);
        NudgeView route("/", "Where does this go?", std::nullopt, {{"Acme redesign", true, {}}, {"Personal", false, {}}},
                        true, QString("Session saved"), ZVChip::Tone::accent, {});
        EXPECT_TRUE(Snapshot::png(route, dark, dir + "/nudge-route" + s + ".png"));
        // A nullopt message leaves no message widget.
        EXPECT_FALSE(route.message());
        NudgeView full("/", "Not sent: the disk is full",
                       QString("“Weekly sync” is kept on this computer. Make room on the disk, then choose Retry "
                               "upload in the menu."),
                       {}, false, std::nullopt, ZVChip::Tone::accent, {});
        EXPECT_TRUE(Snapshot::png(full, dark, dir + "/nudge-disk-full" + s + ".png"));

        HUDModel m;
        // Started 75 s ago, so elapsed reads 1:15.
        m.setStarted(QDateTime::currentDateTimeUtc().addSecs(-75));
        HUDView view(m);
        EXPECT_EQ(view.elapsed(), "1:15");
        EXPECT_TRUE(Snapshot::png(view, dark, dir + "/hud-pill" + s + ".png"));
        m.setMode(HUDModel::Mode::card);
        // An empty card shows the empty text and the status "· MIC ON".
        ASSERT_TRUE(view.emptyText());
        EXPECT_EQ(view.statusText()->text(), "· MIC ON");
        EXPECT_TRUE(Snapshot::png(view, dark, dir + "/hud-card-empty" + s + ".png"));
        m.add(FeedItem::Kind::heard, "let's move the launch to Friday");
        m.add(FeedItem::Kind::nowIn, "Figma — Checkout flow");
        m.add(FeedItem::Kind::tip,
              "Ask who owns the pricing page before the call ends, so the follow-up has a name on it");
        // Hearing changes the status to "· HEARING", and listening turns the voice button into
        // "Done".
        m.setHearing(true);
        m.setListening(true);
        EXPECT_EQ(view.statusText()->text(), "· HEARING");
        EXPECT_EQ(view.voiceButton()->text(), "Done");
        EXPECT_EQ(view.feedRows().size(), 3);
        EXPECT_TRUE(view.emptyText()->isHidden());
        EXPECT_TRUE(Snapshot::png(view, dark, dir + "/hud-card" + s + ".png"));
        m.setMode(HUDModel::Mode::dot);
        ASSERT_TRUE(view.dot());
        EXPECT_TRUE(Snapshot::png(view, dark, dir + "/hud-dot" + s + ".png"));

        VoicePill::Model pm;
        // The same set(false, "") path gives the "Didn’t catch that" label seen in the VoicePill
        // test.
        pm.set(false, "");
        VoicePill::PillView pill(pm);
        EXPECT_EQ(pill.label()->text(), "Didn’t catch that");
        EXPECT_TRUE(Snapshot::png(pill, dark, dir + "/pill" + s + ".png"));
    }
    Orb::setSnapshot(false);
}

// A switch of layout grows out of the fixed corner and a new feed entry moves
// in from the top; a new session's layout and the first build come without
// either. Under reduced motion only the opacity changes.
TEST(HUDView, ModeSwitchesAndNewEntriesMoveUnlessMotionIsReduced)
{
    for (const bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "full motion");
        qputenv("ZELVAN_REDUCE_MOTION", reduced ? "1" : "0");
        HUDModel m;
        HUDView view(m);
        m.setMode(HUDModel::Mode::card);
        // setMode is the quiet path: it attaches no entering effect. The set call further down
        // does animate.
        EXPECT_EQ(Transition::entering(&view), nullptr) << "a session's stored layout just shows";
        m.add(FeedItem::Kind::heard, "first");
        ASSERT_EQ(view.feedRows().size(), 1);
        QWidget* firstRow = view.feedRows()[0];
        PoseEffect* first = Transition::entering(firstRow);
        ASSERT_NE(first, nullptr) << "an entry new to the card comes in";
        // The reduced and full starting poses differ only in their third field.
        EXPECT_EQ(first->from(), reduced ? (Pose{0, 1, 0, 0}) : (Pose{0, 1, 1, 0}));
        // The duration follows Motion::spring(), which is itself shorter under reduced motion.
        EXPECT_EQ(first->animation().duration(), Motion::spring().msecs());
        m.add(FeedItem::Kind::nowIn, "Figma");
        ASSERT_EQ(view.feedRows().size(), 2);
        EXPECT_NE(Transition::entering(view.feedRows()[0]), nullptr);
        EXPECT_EQ(view.feedRows()[1], firstRow) << "an entry already shown stays the same row";
        EXPECT_EQ(Transition::entering(view.feedRows()[1]), first) << "and does not start moving again";

        // Six more entries after the two already shown push two out of the six kept, hence two
        // "leaving" children.
        for (int i = 0; i < HUDModel::keep; ++i)
            m.add(FeedItem::Kind::tip, QString::number(i));
        EXPECT_EQ(view.findChildren<QWidget*>("leaving", Qt::FindDirectChildrenOnly).size(), 2)
            << "the entries pushed out of the feed fade out where they were";

        m.set(HUDModel::Mode::pill);
        PoseEffect* grow = Transition::entering(&view);
        ASSERT_NE(grow, nullptr);
        // The full-motion start differs from the reduced one only in the second field, 0.94
        // against 1.
        EXPECT_EQ(grow->from(), reduced ? (Pose{0, 1, 0, 0}) : (Pose{0, 0.94, 0, 0}));
        EXPECT_TRUE(waitFor([&] { return !Transition::entering(&view); }, 20)) << "at rest the effect goes";
    }
    qunsetenv("ZELVAN_REDUCE_MOTION");
}

namespace {

// Paint events a widget receives.
class Paints : public QObject {
public:
    // Counts paint events without consuming them.
    explicit Paints(QWidget* w) { w->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        count += e->type() == QEvent::Paint;
        return false;
    }
};

} // namespace

// While recording, the card's orb moves thirty times a second: its frames
// repaint the orb alone, and neither the card's shadow nor the orb's glow is
// blurred again for them.
TEST(HUDView, OrbFramesRepaintOnlyTheOrbAndBlurNothing)
{
    // Forces full motion so the orb animates.
    qputenv("ZELVAN_REDUCE_MOTION", "0");
    HUDModel m;
    m.setMode(HUDModel::Mode::card);
    HUDView view(m);
    view.show();
    Orb* orb = view.body()->findChild<Orb*>();
    ASSERT_TRUE(orb);
    // The pin button lies clear of the orb, so any paint it gets during orb frames is unwanted.
    Paints buttonPaints(view.pinButton()); // clear of the orb and its glow
    ASSERT_TRUE(waitFor([&] { return orb->frames() >= 3; }, 20)) << "the orb animates " << orb->frames() << " " << orb->isVisible() << orb->animating();
    // Baselines are taken only once the orb is animating, so start-up blurs and paints are not
    // counted.
    const int blurs = ShadowEffect::blurs(), buttons = buttonPaints.count;
    const int frames = orb->frames();
    ASSERT_TRUE(waitFor([&] { return orb->frames() >= frames + 10; }, 30));
    EXPECT_EQ(ShadowEffect::blurs(), blurs) << "blurred again for orb frames";
    // One paint is allowed, for a paint that may already be on its way when the baseline is taken.
    EXPECT_LE(buttonPaints.count - buttons, 1) << "the card's buttons were painted with the orb's frames";
    qunsetenv("ZELVAN_REDUCE_MOTION");
}

// The pill's orb beside its labels: a frame of the orb draws the orb's square
// alone, so the labels are not shaped and painted again for it.
TEST(HUDView, PillOrbFramesLeaveTheLabelsAlone)
{
    qputenv("ZELVAN_REDUCE_MOTION", "0");
    HUDModel m;
    m.setMode(HUDModel::Mode::pill);
    HUDView view(m);
    view.show();
    Orb* orb = view.body()->findChild<Orb*>();
    ASSERT_TRUE(orb);
    // The pill's title is found by its text.
    PalText* title = nullptr;
    for (PalText* t : view.body()->findChildren<PalText*>())
        if (t->text() == QStringLiteral("Zelvan active"))
            title = t;
    ASSERT_TRUE(title);
    ASSERT_TRUE(waitFor([&] { return orb->frames() >= 3; }, 20));
    // Installed after the orb is running, so the title's first paints are excluded.
    Paints titlePaints(title);
    const int frames = orb->frames();
    ASSERT_TRUE(waitFor([&] { return orb->frames() >= frames + 5; }, 30));
    EXPECT_EQ(titlePaints.count, 0) << "the title was painted with the orb's frames";
    qunsetenv("ZELVAN_REDUCE_MOTION");
}

// An orb whose picture does not change (the clock stands still, the level
// stays) draws no more frames for it.
TEST(Orb, AStillPictureDrawsNoFrames)
{
    qputenv("ZELVAN_REDUCE_MOTION", "0");
    FixedClock clock;
    // 22 and 40 fall on either side of the 30 pt grid threshold checked in KitTest.
    for (const qreal size : {22.0, 40.0}) {
        Orb orb(size);
        orb.show();
        ASSERT_TRUE(waitFor([&] { return orb.animating() && orb.frames() >= 1; }, 20)) << size;
        const int frames = orb.frames();
        // The predicate is never true, so this just runs the event loop for one second.
        waitFor([] { return false; }, 1.0); // a second of the event loop
        // One frame may still be in flight; more than that means a picture that did not change was
        // redrawn.
        EXPECT_LE(orb.frames(), frames + 1) << size << " pt: frames drawn of a picture that stood still";
        // The picture moves again: a frame comes.
        const int still = orb.frames();
        // Moving the clock changes the picture, so a new frame must follow.
        clock.advance(0.5);
        EXPECT_TRUE(waitFor([&] { return orb.frames() > still; }, 20)) << size;
    }
    qunsetenv("ZELVAN_REDUCE_MOTION");
}
