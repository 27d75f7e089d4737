// The ordinary windows: the window keeper, the end-of-day view and the settings
// view, drawn offscreen. Keys go to the private desktop's real keyring; the
// connection test talks to the workspace fake server over HTTP. Set
// ZELVAN_SNAPSHOT_DIR to keep the images for a look.
#include "core/Keychain.h"
#include "core/Accounts.h"
#include "core/Address.h"
#include "core/WebPlatform.h"
#include "core/Settings.h"
#include "core/SignIn.h"
#include "support/HeldWorker.h"
#include "support/TestSupport.h"
#include "support/WorkspaceServer.h"
#include "ui/Pal.h"
#include "ui/SettingsView.h"
#include "ui/Snapshot.h"
#include "ui/Spinner.h"
#include "ui/WebPage.h"
#include "ui/WindowBox.h"
#include "ui/WrapModel.h"
#include "ui/WrapView.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QEventLoop>
#include <QKeyEvent>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QTimeEdit>
#include <QStyleOptionButton>
#include <QToolButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QStyle>
#include "ui/SystemLook.h"
#include <QWheelEvent>

// Static initialisation runs before main, so the variable is set before any QApplication can be
// built in this program; Qt reads QT_QPA_PLATFORM only when the application object is made, so the
// windows draw offscreen and need no display.
static const bool offscreen = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
}();

namespace {

// Every snapshot in the run goes to one folder, chosen on the first call.
QString snapshotDir()
{
    // The temporary folder is made once and deleted with its contents when the program ends. Only
    // a ZELVAN_SNAPSHOT_DIR value keeps the images after the run.
    static QTemporaryDir temp;
    const QString kept = qEnvironmentVariable("ZELVAN_SNAPSHOT_DIR");
    if (!kept.isEmpty()) {
        // mkpath creates missing parent folders too, and succeeds when the folder already exists.
        QDir().mkpath(kept);
        return kept;
    }
    return temp.path();
}

// Draws the view once light and once dark into "<name>-light.png" and "<name>-dark.png". Each
// image must be the view's size hint plus 24 points of padding on every side, at twice the scale.
// For the end-of-day view's 480×460 hint that is (528×508)·2 = 1056×1016 pixels.
void shoot(QWidget& view, const QString& name)
{
    for (bool dark : {false, true}) {
        const QString path = snapshotDir() + "/" + name + (dark ? "-dark" : "-light") + ".png";
        // ASSERT inside a void helper returns only from the helper. The caller's test goes on, but
        // the failure is still recorded.
        ASSERT_TRUE(Snapshot::png(view, dark, path)) << path.toStdString();
        const QImage image(path);
        EXPECT_EQ(image.size(), (view.sizeHint() + QSize(48, 48)) * 2) << name.toStdString();
    }
}

// Texts of the visible labels, buttons and check boxes under `root`.
QStringList shownTexts(const QWidget& root)
{
    // findChildren searches all descendants, not just direct children. The output follows Qt's
    // child order, which these tests never depend on because they only check membership.
    QStringList out;
    for (QWidget* w : root.findChildren<QWidget*>()) {
        // isVisibleTo asks whether the widget would show if root were shown. Checks therefore work
        // on views that are never put on screen.
        if (!w->isVisibleTo(&root))
            continue;
        if (auto* l = qobject_cast<QLabel*>(w))
            out << l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            out << b->text();
    }
    return out;
}

// Matches the whole text exactly: a label that only contains the text does not count.
bool shows(const QWidget& root, const QString& text)
{
    return shownTexts(root).contains(text);
}

// Key presses as the window system delivers them: an ignored key goes on to the parent.
void press(QWidget* w, int key, const QString& text = {})
{
    // sendEvent delivers synchronously to this widget and returns after it is handled. The press
    // and the release are both sent because some widgets act on the release.
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &up);
}

void type(QWidget* w, const QString& text)
{
    // A lowercase letter is sent as its uppercase key code with the lowercase text. 'a' becomes
    // the code of 'A' with text "a", as a keyboard without Shift delivers it. Digits, spaces and
    // punctuation keep their own code.
    for (QChar c : text)
        press(w, c.toUpper().unicode(), QString(c)); // Qt's key codes are the printable ASCII ones
}

// The next testFinished; false when none comes within a generous bound.
bool finished(SettingsView& view)
{
    // A local event loop keeps timers, network replies and queued signals running while the test
    // waits.
    QEventLoop loop;
    QObject::connect(&view, &SettingsView::testFinished, &loop, [&] { loop.exit(0); });
    // The timeout is parented to the loop, so it cannot fire once the loop and this helper are
    // gone. Exit code 1 tells a timeout apart from the signal's 0.
    QTimer::singleShot(30000, &loop, [&] { loop.exit(1); });
    return loop.exec() == 0;
}

// Returns the first descendant of type T whose text equals text exactly, or null. Visibility is
// not checked, so a hidden button is still found.
template <typename T = QPushButton>
T* find(const QWidget& root, const QString& text)
{
    for (T* w : root.findChildren<T*>())
        if (w->text() == text)
            return w;
    return nullptr;
}

// Unlike find, this skips labels that would not show, and it matches on a prefix.
QLabel* labelStarting(const QWidget& root, const QString& start)
{
    for (QLabel* l : root.findChildren<QLabel*>())
        if (l->text().startsWith(start) && l->isVisibleTo(&root))
            return l;
    return nullptr;
}

// The rows of the settings page that its first screen's bottom edge cuts
// through, each as its kind, text and place; "" when the page ends between rows.
std::string cutAtTheFold(const SettingsView& view)
{
    // The view holds a single scroll area, the page. The page's content widget is what the loop
    // below walks.
    auto* page = view.findChild<QScrollArea*>();
    if (!page)
        return "no page";
    // The fold is the viewport's height: the y coordinate where the first screen ends, in viewport
    // coordinates.
    const int fold = page->viewport()->height();
    QStringList cut;
    for (QWidget* w : page->widget()->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(page->widget()))
            continue;
        // Only leaf widgets are judged. A container with any visible direct child is skipped,
        // because its own children are judged instead.
        const auto parts = w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        if (std::any_of(parts.begin(), parts.end(), [&](QWidget* c) { return c->isVisibleTo(w); }))
            continue; // a row or a section: its parts count
        // Maps the widget's top-left into the viewport, so positions include the current scroll
        // offset.
        const QRect at(w->mapTo(page->viewport(), QPoint(0, 0)), w->size());
        // QRect's bottom is top + height − 1. With the fold at 500, a label spanning 490–509 is
        // cut. A label ending at 499 or starting at 500 is not.
        if (at.top() < fold && at.bottom() >= fold)
            cut << QString("%1 \"%2\" (%3–%4, fold %5)")
                       .arg(w->metaObject()->className(),
                            qobject_cast<QLabel*>(w)              ? qobject_cast<QLabel*>(w)->text()
                            : qobject_cast<QAbstractButton*>(w) ? qobject_cast<QAbstractButton*>(w)->text()
                                                                  : QString())
                       .arg(at.top())
                       .arg(at.bottom())
                       .arg(fold);
    }
    // Each cut widget is reported with its class, its text and its span, so a failing expectation
    // shows what crossed the fold.
    return cut.join("; ").toStdString();
}

// What the event loop does next with a window on screen: widgets added to it
// show, and layouts and whatever follows them run.
void settle()
{
    // One pass may queue more work, such as a show that posts a layout request. Ten passes let
    // such chains run out without an unbounded wait.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

// A settings store of its own and a keyring service of its own per test.
class Window : public testing::Test {
protected:
    // Each test gets a fresh keyring service name and a fresh settings suite, both made unique by
    // a new UUID. Keys and settings from one test or run cannot leak into another.
    void SetUp() override
    {
        // The previous service name is kept so TearDown can put it back for code that runs after
        // this test.
        previous_ = Keychain::service();
        Keychain::setService("zelvan-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces));
        s_ = std::make_unique<Settings>(Settings::suite("test-" + QUuid::createUuid().toString(QUuid::WithoutBraces)));
        // Accounts is built over the settings just made, so it must come after s_ and be declared
        // after it.
        a_ = std::make_unique<Accounts>(*s_);
        s_->setPlatformBase(Address::defaultBase);
        s_->setWorkspaces({}); // a fresh store lists two sample servers
        // The opener records each URL instead of handing it to the desktop, so tests can check
        // what would have opened.
        WebPage::setOpener([this](const Url& url) { opened_ << url.text(); });
    }
    void TearDown() override
    {
        // The view goes first, because a view may write to the keyring or settings while it is
        // destroyed; the keys are removed after that.
        view_.reset();
        Keychain::remove(Keychain::accountItem);
        // Keyring items for servers are named by the server's UUID, uppercase and without braces,
        // the same form idText builds.
        for (const Workspace& ws : s_->workspaces())
            Keychain::remove(ws.id.toString(QUuid::WithoutBraces).toUpper());
        Keychain::setService(previous_);
        // An empty opener is put back so no later test sends URLs to this fixture's list after it
        // is gone.
        WebPage::setOpener({});
    }

    // Each call replaces any earlier view, which is destroyed first. State is read afresh from the
    // current settings, which is how tests check what a newly opened window starts with.
    SettingsView& open()
    {
        view_ = std::make_unique<SettingsView>(
            *a_, signIn_, keyring_, [this] { ++changes_; }, [this] { ++signOuts_; },
            [](const QObject* view, const Workspace& server, const QString& key, SettingsView::Answer answer) {
                // The name lookup runs through Accounts::askName on the shared worker. The
                // connection tests use it to get a server's display name for a key.
                Accounts::askName(Worker::shared(), view, server, key, std::move(answer));
            });
        return *view_;
    }

    void signIn(const std::vector<Workspace>& projects = {})
    {
        // The sign-in itself must succeed, or the test stops here. The project list is set
        // afterwards, so an empty argument leaves the account with no projects.
        ASSERT_TRUE(a_->signIn("zv_key", "ada@example.com", std::nullopt));
        s_->setProjects(projects);
    }

    std::vector<Workspace> projects() const
    {
        // Passing nullopt gives this project no seat. The other project has the seat "owner", so
        // tests can tell a seat shown only where set.
        auto seatless = WebPlatform::project(Address::defaultBase, "tovarind", "Tovarind", std::nullopt);
        return {WebPlatform::project(Address::defaultBase, "bramel", "Bramel", "owner"), seatless};
    }

    // Gives the keyring item and display-name key for a server id in the form TearDown removes:
    // for example "1F0C…" with no braces.
    static QString idText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

    // Created before the other members and destroyed after them.
    TempSupport support_;
    std::unique_ptr<Settings> s_;
    std::unique_ptr<Accounts> a_;
    SignIn signIn_;
    // Where the settings window's keyring writes wait until the test runs them.
    HeldWorker keyring_;
    std::unique_ptr<SettingsView> view_;
    // Counts calls of the view's change callback; signOuts_ counts calls of its sign-out callback.
    int changes_ = 0;
    int signOuts_ = 0;
    QStringList opened_;

private:
    QString previous_;
};

// A view with a fixed size hint of 320×200, to check that a window takes its content's hint.
struct Sized : QWidget {
    QSize sizeHint() const override { return {320, 200}; }
};

} // namespace

// --- Window keeper ------------------------------------------------------------

TEST(WindowBoxTest, OneWindowPerIdContentSwappedAndForgottenWhenClosed)
{
    // WindowBox keeps at most one window per id and is checked through its window, count and
    // windowClosed calls.
    WindowBox box;
    // QPointer turns null once the widget is deleted. That lets the test see the box dispose of
    // the old content without holding a dangling pointer.
    QPointer<QWidget> first = new Sized;
    box.show("wrap", "Your day", first);
    QWidget* window = box.window("wrap");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->size(), QSize(320, 200)) << "sized to the view";
    EXPECT_TRUE(window->isVisible());

    // The same id again reuses the window: the second content replaces the first, but the title
    // passed now is ignored.
    QPointer<QWidget> second = new Sized;
    box.show("wrap", "Another title", second);
    EXPECT_EQ(box.window("wrap"), window);
    EXPECT_EQ(box.count(), 1);
    EXPECT_EQ(window->windowTitle(), "Your day") << "the first title stays";
    EXPECT_TRUE(second->isVisibleTo(window));
    // The replaced content is deleted later, with deleteLater. Flushing DeferredDelete events runs
    // that deletion now, so the QPointer can be checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first) << "the old content goes";

    box.show("settings", "Zelvan Settings", new QWidget);
    EXPECT_EQ(box.count(), 2);
    EXPECT_NE(box.window("settings"), window);
    // A plain QWidget has no size hint of its own, so the box falls back to 600×600.
    EXPECT_EQ(box.window("settings")->size(), QSize(600, 600)) << "a view without a size of its own";

    QWidget foreign;
    // A widget the box never made is ignored: the count stays at 2.
    box.windowClosed(&foreign);
    EXPECT_EQ(box.count(), 2);

    // Closing the window is enough for the box to drop the id; the view inside is deleted after
    // the deferred deletes run.
    window->close();
    EXPECT_FALSE(box.window("wrap"));
    EXPECT_EQ(box.count(), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(second) << "a closed window goes with its view";

    // After a close, the id makes a new window that takes the new title.
    box.show("wrap", "New title", new Sized);
    ASSERT_TRUE(box.window("wrap"));
    EXPECT_EQ(box.window("wrap")->windowTitle(), "New title");
    EXPECT_TRUE(box.window("settings")->isVisible()) << "independent of the other id";
}

// --- End of day ---------------------------------------------------------------

TEST(WrapViewTest, ProgressThenResultsAsPlainText)
{
    // The view reads the model, and every setter below changes what it shows without any call on
    // the view.
    WrapModel m;
    WrapView view(m);
    // The expected size hint is the one shoot's image size is derived from: (480+48)·2 by
    // (460+48)·2.
    EXPECT_EQ(view.sizeHint(), QSize(480, 460));
    auto* spinner = view.findChild<Spinner*>();
    ASSERT_TRUE(spinner);
    EXPECT_TRUE(spinner->isVisibleTo(&view));
    EXPECT_TRUE(shows(view, QString::fromUtf8("Uploading today’s activity…")));
    // The Open board button exists from the start but stays hidden while the run is going.
    EXPECT_FALSE(find(view, "Open board")->isVisibleTo(&view));
    EXPECT_TRUE(find(view, "Close")->isVisibleTo(&view));
    for (const char* heading : {"Highlights", "Tomorrow", "Follow-ups added to your inbox"})
        EXPECT_FALSE(shows(view, heading));
    shoot(view, "wrap-running");

    // The text looks like markup on purpose. A label in plain-text format shows the tags and the
    // ampersand as typed, and labelStarting finds it by its literal "<b>".
    m.setSummary("<b>Shipped</b> the importer & reviewed two PRs.");
    m.setHighlights({"Importer merged",
                     "A long highlight that goes on and on across several lines so that it "
                     "has to wrap inside the scroll area and push the next rows down."});
    m.setTomorrow({"Write the release notes"});
    m.setCards({{"c1", "Follow up with Bea"}});
    // An error and a summary are both set, to check the view shows them together.
    m.setError("The summary came late.");
    // Once running is false the spinner and phase line go. setPhase is called after that, to show
    // a late phase does not bring the line back.
    m.setRunning(false);
    m.board = Url::parse("https://zelvan.app/#/board");
    m.setPhase("Writing the summary…");

    EXPECT_FALSE(spinner->isVisibleTo(&view));
    EXPECT_FALSE(shows(view, "Writing the summary…")) << "no phase line once done";
    EXPECT_TRUE(shows(view, "The summary came late.")) << "error and summary together";
    QLabel* summary = labelStarting(view, "<b>Shipped");
    ASSERT_TRUE(summary) << "server text shown verbatim";
    EXPECT_EQ(summary->textFormat(), Qt::PlainText);
    EXPECT_TRUE(summary->textInteractionFlags() & Qt::TextSelectableByMouse);
    // The three headings appear once their lists are filled, each list with its own mark. The card
    // shows its title, never its id.
    for (const char* text :
         {"Highlights", "Tomorrow", "Follow-ups added to your inbox", "•", "→", "☐", "Follow up with Bea"})
        EXPECT_TRUE(shows(view, QString::fromUtf8(text))) << text;
    EXPECT_FALSE(shows(view, "c1")) << "a card's id is not shown";
    EXPECT_TRUE(find(view, "Open board")->isVisibleTo(&view));
    shoot(view, "wrap-done");
}

// While it waits there is nothing to scroll and no scroll bar; a long result
// brings one.
TEST(WrapViewTest, AScrollBarOnlyWhenThereIsMoreThanFits)
{
    WrapModel m;
    WrapView view(m);
    // The view is sized to its hint and shown, so the scroll area lays out at the size a real
    // window would have.
    view.resize(view.sizeHint());
    view.show();
    auto* scroll = view.findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    // One round of events applies the layout before the bar is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible()) << "a scroll bar over nothing";

    QStringList many;
    // Forty highlights are more than 460 points can hold, so the content must overflow.
    for (int i = 0; i < 40; ++i)
        many << QString("Highlight %1").arg(i);
    m.setHighlights(many);
    m.setRunning(false);
    // waitFor polls while events run. The scroll bar shows only after the layout that the model
    // change starts has run.
    EXPECT_TRUE(waitFor([&] { return scroll->verticalScrollBar()->isVisible(); }));
}

// The brand's slash reads on both backgrounds: the palette's accent, never the
// bright lime on the light window (a contrast of about 1:1 there).
TEST(WrapViewTest, TheSlashTakesTheAccentOfTheScheme)
{
    WrapModel m;
    WrapView view(m);
    for (bool dark : {false, true}) {
        const QString path = snapshotDir() + QString("/wrap-slash-%1.png").arg(dark ? "dark" : "light");
        ASSERT_TRUE(Snapshot::png(view, dark, path));
        // The slash is looked up by its object name first, then by a label whose text is exactly
        // "/".
        QWidget* slash = view.findChild<QWidget*>("slash");
        if (!slash)
            slash = find<QLabel>(view, "/");
        ASSERT_NE(slash, nullptr);
        // The snapshot is twice the size, with 24 points of padding.
        const QRect at((slash->mapTo(&view, QPoint()) + QPoint(24, 24)) * 2, slash->size() * 2);
        const QImage image = QImage(path).copy(at);
        const QColor accent = (dark ? Pal::darkPal() : Pal::lightPal()).ac;
        // Colours count as near when the red, green and blue differences add up to less than 40.
        // This tolerates antialiasing and blending at glyph edges.
        const auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 40;
        };
        int accentPixels = 0;
        int limePixels = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                accentPixels += near(image.pixelColor(x, y), accent);
                // Lime pixels count only in a scheme whose accent is not itself close to lime.
                // There the accent's pixels are the expected ones.
                limePixels += near(image.pixelColor(x, y), QColor(198, 255, 61)) && !near(accent, QColor(198, 255, 61));
            }
        // More than ten accent pixels means the glyph really drew in the accent, not just a stray
        // edge pixel.
        EXPECT_GT(accentPixels, 10) << (dark ? "dark" : "light");
        EXPECT_EQ(limePixels, 0) << (dark ? "dark" : "light");
    }
}

TEST(WrapViewTest, OpenBoardOnlyForWebPagesAndCloseClosesItsOwnWindow)
{
    QStringList opened;
    // A local opener, since this test has no fixture. It is reset at the end so later tests do not
    // write to this stack list.
    WebPage::setOpener([&](const Url& url) { opened << url.text(); });
    WrapModel m;
    m.board = Url::parse("https://zelvan.app/#/board");
    m.setRunning(false);
    WindowBox box;
    box.show("wrap", "Your day", new WrapView(m));
    // A second window is shown and activated, so a Close that acted on the focused window would
    // close this one instead.
    QWidget other;
    other.show();
    other.activateWindow();
    auto* view = box.window("wrap")->findChild<WrapView*>();
    ASSERT_TRUE(view);

    // Return goes to the view itself, not the button, and counts as Open board because the page
    // has a board link.
    press(view, Qt::Key_Return);
    EXPECT_EQ(opened, QStringList{"https://zelvan.app/#/board"}) << "Return presses Open board";
    // A file URL is not a web page: clicking Open board with it opens nothing, and the list keeps
    // its single entry.
    m.board = Url::parse("file:///etc/passwd");
    find(*view, "Open board")->click();
    EXPECT_EQ(opened.size(), 1) << "not a web page";

    // Close removes the box's own window for "wrap" and leaves the focused other window alone.
    find(*view, "Close")->click();
    EXPECT_FALSE(box.window("wrap"));
    EXPECT_TRUE(other.isVisible()) << "the focused window is not the one closed";
    WebPage::setOpener({});
}

// --- Settings: account ----------------------------------------------------------

TEST_F(Window, SignedOutShowsEachSignInPhase)
{
    using Phase = SignIn::Phase;
    // Each case names a sign-in phase, the texts that must show in it and the texts that must not.
    struct Case {
        const char* name;
        Phase phase;
        QStringList shown;
        QStringList hidden;
    };
    const QString hint = QString::fromUtf8("Sign in with your email in the browser — no keys to paste. Your projects "
                                           "then show up here.");
    // preview sets a phase directly, so each state is drawn without any network sign-in. The cases
    // are indexed below: cases[3] is the plain waiting phase and cases[4] the one with the
    // platform unreachable.
    const Case cases[] = {
        {"idle", Phase::idle(), {"Sign in to Zelvan", hint}, {"Copy", "Cancel", "Getting a code…"}},
        {"starting", Phase::starting(), {"Getting a code…"}, {"Sign in to Zelvan", "Signing in…"}},
        {"finishing", Phase::finishing(), {"Signing in…"}, {"Sign in to Zelvan", "Getting a code…"}},
        {"waiting",
         Phase::waiting("WXYZ-2345", *Url::parse("https://auth.zelvan.app/device?code=WXYZ-2345")),
         {"Approve this code in your browser:", "WXYZ-2345", "Copy", "Open the page again", "Cancel",
          "A page on auth.zelvan.app opened. Sign in there with your email, check that it shows the same code, then "
          "click Approve. This window updates by itself."},
         {"Sign in to Zelvan"}},
        {"waiting, the platform out of reach",
         Phase{Phase::Kind::waiting, "WXYZ-2345", *Url::parse("https://auth.zelvan.app/device?code=WXYZ-2345"),
               "Couldn’t reach auth.zelvan.app: Could not connect to the server."},
         {"WXYZ-2345", "Cancel", "Couldn’t reach auth.zelvan.app: Could not connect to the server."},
         {"Sign in to Zelvan"}},
        {"waiting-no-host",
         Phase::waiting("WXYZ-2345", *Url::parse("urn:device")),
         {"A page on zelvan.app opened. Sign in there with your email, check that it shows the same code, then "
          "click Approve. This window updates by itself."},
         {}},
        {"failed",
         Phase::failed("Couldn’t reach zelvan.app: timed out"),
         {"Sign in to Zelvan", hint, "Couldn’t reach zelvan.app: timed out"},
         {"Copy"}},
    };
    // One view is reused for every case, so each phase must also clear what the one before it
    // showed.
    SettingsView& view = open();
    for (const Case& c : cases) {
        signIn_.preview(c.phase);
        for (const QString& text : c.shown)
            EXPECT_TRUE(shows(view, text)) << c.name << ": " << text.toStdString();
        for (const QString& text : c.hidden)
            EXPECT_FALSE(shows(view, text)) << c.name << ": " << text.toStdString();
        // With the default platform base no "Server: …" line shows in any sign-in phase.
        EXPECT_FALSE(labelStarting(view, "Server: ")) << c.name;
        EXPECT_FALSE(shows(view, "Signed in as ada@example.com"));
    }

    signIn_.preview(cases[4].phase);
    shoot(view, "settings-waiting-unreachable");
    signIn_.preview(cases[3].phase);
    // Copy puts the shown code on the system clipboard. Under the offscreen platform the clipboard
    // is Qt's own, inside this process.
    find(view, "Copy")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "WXYZ-2345");
    shoot(view, "settings-waiting");
    // Cancel sends the sign-in back to idle, and the view returns to its first screen.
    find(view, "Cancel")->click();
    EXPECT_EQ(signIn_.phase(), SignIn::Phase::idle());
    EXPECT_TRUE(shows(view, "Sign in to Zelvan"));
    // The change and sign-out callbacks belong to the signed-in controls: nothing here calls them.
    EXPECT_EQ(changes_ + signOuts_, 0) << "no callback for sign-in controls";

    // Any other base, even the same address with a trailing "/", is a test server.
    s_->setPlatformBase(Address::defaultBase + "/");
    EXPECT_TRUE(shows(view, "Server: https://zelvan.app/ (testing)"));
    shoot(view, "settings-signed-out");
}

// While the settings cannot be saved the window says so, and no longer once
// they can.
TEST_F(Window, SaysWhileTheSettingsCannotBeSaved)
{
    // The view watches the settings' write error, so it appears and goes without reopening the
    // window.
    SettingsView& view = open();
    const QString why = "Your settings could not be saved in /home/ada/.config/Zelvan/app.zelvan.Zelvan.conf "
                        "(Permission denied). They apply until Zelvan quits.";
    EXPECT_FALSE(shows(view, why));
    s_->setWriteError(why);
    EXPECT_TRUE(shows(view, why));
    ASSERT_TRUE(Snapshot::png(view, false, snapshotDir() + "/settings-unsaved-light.png"));
    s_->setWriteError(std::nullopt);
    EXPECT_FALSE(shows(view, why));
}

TEST_F(Window, SignedInShowsTheAccountAndItsProjects)
{
    // Port 9 on the loopback address is never served here, so nothing real answers.
    s_->setPlatformBase("http://127.0.0.1:9");
    signIn();
    SettingsView& view = open();
    EXPECT_TRUE(shows(view, "Signed in as ada@example.com"));
    // With no projects the account section says so and offers to make one.
    EXPECT_TRUE(shows(view, "No project yet."));
    // Signed in, the non-default server's testing line is hidden, unlike the signed-out page.
    for (const char* hidden : {"Sign in to Zelvan", "Server: http://127.0.0.1:9 (testing)", "Open board"})
        EXPECT_FALSE(shows(view, hidden)) << hidden;
    find(view, "Create or join one…")->click();
    // The start page URL is made from the platform base the test set, not from the default.
    EXPECT_EQ(opened_, QStringList{"http://127.0.0.1:9/app/start"});

    // The account's name, refresh error and projects are each applied to the open view as they
    // change.
    s_->setAccountName("Ada Lovelace");
    s_->setAccountError("Couldn’t refresh the account: HTTP 500");
    s_->setProjects(projects());
    EXPECT_TRUE(shows(view, "Ada Lovelace"));
    EXPECT_TRUE(shows(view, "Couldn’t refresh the account: HTTP 500"));
    EXPECT_FALSE(shows(view, "No project yet."));
    EXPECT_TRUE(shows(view, "Bramel") && shows(view, "Tovarind") && shows(view, "owner"));
    QStringList seats;
    // Only the one project with a seat shows a seat label; the seatless project gets none, not
    // "member".
    for (QLabel* l : view.findChildren<QLabel*>())
        if (l->text() == "owner" || l->text() == "member")
            seats << l->text();
    EXPECT_EQ(seats, QStringList{"owner"}) << "a seat only where set";
    opened_.clear();
    QList<QPushButton*> boards;
    for (QPushButton* b : view.findChildren<QPushButton*>())
        if (b->text() == "Open board")
            boards << b;
    ASSERT_EQ(boards.size(), 2);
    // The two Open board buttons are one per project; the click must open a board page on the
    // platform.
    boards[1]->click();
    EXPECT_EQ(opened_.size(), 1);
    EXPECT_TRUE(opened_.value(0).endsWith("/#/board"));
    shoot(view, "settings-signed-in");

    // Refresh calls the change callback and Sign out calls the sign-out callback, each once.
    find(view, "Refresh")->click();
    EXPECT_EQ(changes_, 1);
    find(view, "Sign out")->click();
    EXPECT_EQ(signOuts_, 1);
}

TEST_F(Window, LegacyGroupStartsOpenOnlyForARemoteServerWhileSignedOut)
{
    // A local target on localhost next to a remote one, to check what decides whether the group
    // starts open.
    Workspace local("Dev", "http://localhost:8000");
    Workspace remote("Team", "https://team.example.com");
    s_->setWorkspaces({local});
    // With only the local server, the group starts closed.
    EXPECT_FALSE(open().legacyExpanded()) << "only a local target";
    s_->setWorkspaces({local, remote});
    // A remote server with a key makes a newly opened view start with the group open while signed
    // out.
    a_->setKey("k", remote);
    EXPECT_TRUE(open().legacyExpanded());
    // The selection goes to the first server in the list, even when that is not the one with the
    // key.
    EXPECT_EQ(view_->selected(), local.id) << "the first server selected";
    signIn();
    // After sign-in a new view starts closed, but its toggle stays visible while the account has
    // no projects.
    EXPECT_FALSE(open().legacyExpanded()) << "signed in";
    EXPECT_TRUE(find<QToolButton>(*view_, "Advanced: legacy servers")->isVisibleTo(view_.get()))
        << "no projects yet: shown";

    // The open view reacts to projects arriving by hiding the toggle, and to signing out by
    // showing it again.
    s_->setProjects(projects());
    EXPECT_FALSE(find<QToolButton>(*view_, "Advanced: legacy servers")->isVisibleTo(view_.get()));
    a_->signOut();
    EXPECT_TRUE(find<QToolButton>(*view_, "Advanced: legacy servers")->isVisibleTo(view_.get()));
    // With the legacyServers value set to false, a newly opened view hides the toggle whatever
    // servers are stored.
    s_->d().setValue("legacyServers", false);
    open();
    EXPECT_FALSE(find<QToolButton>(*view_, "Advanced: legacy servers")->isVisibleTo(view_.get()))
        << "switched off, servers or not";
}

// --- Settings: legacy servers -------------------------------------------------------

TEST_F(Window, LegacyListAddsRemovesAndEditsByIdentity)
{
    SettingsView& view = open();
    // The only list in the view is the legacy server list, which starts empty because the fixture
    // cleared the workspaces.
    auto* list = view.findChild<QListWidget*>();
    QPushButton* plus = find(view, "+");
    // The remove button's text is the minus sign, not a hyphen; find compares texts exactly.
    QPushButton* minus = find(view, "−");
    EXPECT_EQ(list->count(), 0);
    EXPECT_FALSE(minus->isEnabled());
    find<QToolButton>(view, "Advanced: legacy servers")->click();
    EXPECT_TRUE(view.legacyExpanded());
    EXPECT_TRUE(shows(view, "Select a server"));

    // + adds a server with a placeholder name and address, selects it and gives it an empty key.
    // It does not call the change callback.
    plus->click();
    ASSERT_EQ(s_->workspaces().size(), 1u);
    const Workspace first = s_->workspaces()[0];
    EXPECT_EQ(first.name, "New workspace");
    EXPECT_EQ(first.server, "https://");
    EXPECT_EQ(view.selected(), first.id);
    EXPECT_EQ(view.key(), "");
    EXPECT_TRUE(minus->isEnabled());
    EXPECT_EQ(changes_, 0);

    // The first line edit is the name field and the second is the server address; later tests take
    // the third as the key.
    auto fields = view.findChildren<QLineEdit*>();
    QLineEdit* name = fields[0];
    EXPECT_EQ(name->text(), "New workspace");
    name->selectAll();
    // Backspace over a full selection empties the name. The stored name is empty too, while the
    // list shows "Untitled" for it.
    press(name, Qt::Key_Backspace);
    EXPECT_EQ(s_->workspaces()[0].name, "");
    EXPECT_EQ(list->item(0)->text(), "Untitled");
    EXPECT_EQ(name->text(), "");

    // A second server is added, and display names are stored under both servers' ids.
    plus->click();
    const Workspace second = s_->workspaces()[1];
    EXPECT_EQ(view.selected(), second.id);
    auto names = s_->names();
    names.insert(idText(first.id), "Ada at Home");
    names.insert(idText(second.id), "Ada at Work");
    s_->setNames(names);

    // The first server goes from under the form: typing still edits the second.
    s_->setWorkspaces({second});
    // The form edits the server by its id, so it still reaches the second server after the list is
    // replaced. The typed " 2" goes after the name "New workspace" restored in the settings.
    type(name, " 2");
    ASSERT_EQ(s_->workspaces().size(), 1u);
    EXPECT_EQ(s_->workspaces()[0].name, "New workspace 2");
    type(fields[1], "team.example.com");
    EXPECT_EQ(s_->workspaces()[0].server, "https://team.example.com");

    // Both servers are put back before removing, to check which one is selected afterwards.
    s_->setWorkspaces({first, s_->workspaces()[0]});
    view.select(second.id);
    // Removing a server calls the change callback and deletes its display name. The selection
    // moves to the first server that is left.
    minus->click();
    EXPECT_EQ(view.selected(), first.id) << "the first left is selected";
    EXPECT_EQ(changes_, 1);
    EXPECT_FALSE(s_->names().contains(idText(second.id))) << "its display name goes too";
    EXPECT_TRUE(s_->names().contains(idText(first.id)));
    // Removing the last server leaves no selection, disables −, hides the form and shows the
    // placeholder again.
    minus->click();
    EXPECT_FALSE(view.selected());
    EXPECT_TRUE(s_->workspaces().empty());
    EXPECT_FALSE(minus->isEnabled());
    EXPECT_FALSE(fields[0]->isVisibleTo(&view));
    EXPECT_TRUE(shows(view, "Select a server"));
}

TEST_F(Window, TheKeyIsWrittenOncePerEdit)
{
    // Server b gets a stored key, which the key field must show once b is selected.
    Workspace a("A", "https://a.example.com");
    Workspace b("B", "https://b.example.com");
    s_->setWorkspaces({a, b});
    a_->setKey("key-b", b);
    SettingsView& view = open();
    // The third line edit is the key field; it hides what is typed.
    QLineEdit* key = view.findChildren<QLineEdit*>()[2];
    ASSERT_EQ(key->echoMode(), QLineEdit::Password);

    // The trailing space is typed on purpose, to check that the stored key is trimmed.
    type(key, "secret-a ");
    EXPECT_FALSE(Keychain::get(idText(a.id))) << "nothing while typing";
    EXPECT_EQ(view.key(), "secret-a ");
    // Selecting another server ends the edit. One keyring job is queued on the local lane, while
    // Accounts returns the trimmed key at once.
    view.select(b.id); // the focus leaves for the list
    EXPECT_FALSE(Keychain::get(idText(a.id))) << "the keyring written on the interface's thread";
    ASSERT_EQ(keyring_.jobs.size(), 1u);
    EXPECT_EQ(keyring_.lanes.back(), Worker::Lane::local);
    EXPECT_EQ(a_->keyFor(a), "secret-a") << "the new key is used at once";
    // Only when the held job runs does the keyring item appear, already trimmed.
    keyring_.finishAll();
    EXPECT_EQ(Keychain::get(idText(a.id)), "secret-a") << "trimmed, once the edit ends";
    EXPECT_EQ(key->text(), "key-b") << "the other server's key is loaded";

    // An item changed outside the view stays as it is, because selecting servers without editing
    // queues no write.
    Keychain::set(idText(a.id), "changed elsewhere");
    view.select(a.id);
    view.select(b.id);
    EXPECT_TRUE(keyring_.jobs.empty()) << "selecting writes nothing";
    EXPECT_EQ(Keychain::get(idText(a.id)), "changed elsewhere");

    // Return ends the edit, and presses "Done".
    view.show();
    // Return in the key field needs the view shown with the field focused, so the key press ends
    // the edit and the default button takes it.
    key->setFocus();
    key->selectAll();
    press(key, Qt::Key_Backspace);
    press(key, Qt::Key_Return);
    keyring_.finishAll();
    // An emptied key removes the keyring item instead of storing an empty value.
    EXPECT_FALSE(Keychain::get(idText(b.id))) << "an emptied key deletes the item";
    EXPECT_FALSE(view.isVisible()) << "Done closed the window";

    // The item is set again directly. Hiding the window must not queue a second write of the key
    // that was already saved.
    Keychain::set(idText(b.id), "again");
    view.hide();
    EXPECT_TRUE(keyring_.jobs.empty()) << "written once, not again when the window closes";

    view.show();
    // A key typed and then closed without Return is still written, because closing ends the edit.
    type(key, "typed-then-closed");
    view.close();
    keyring_.finishAll();
    EXPECT_EQ(Keychain::get(idText(b.id)), "typed-then-closed") << "closing the window ends the edit";

    // A server removed: gone at once, its key deleted on the worker.
    view.show();
    view.select(b.id);
    // Removing the selected server clears its key in Accounts at once. The keyring item stays
    // until the queued delete runs.
    find(view, "−")->click();
    EXPECT_EQ(a_->keyFor(b), "");
    EXPECT_EQ(Keychain::get(idText(b.id)), "typed-then-closed") << "deleted on the interface's thread";
    keyring_.finishAll();
    EXPECT_FALSE(Keychain::get(idText(b.id)));
}

TEST_F(Window, ConnectionTestAgainstTheWorkspaceServer)
{
    FakePlatform platform;
    // The fake platform answers as a server that needs the key "good-key" and reports the name set
    // below.
    WorkspaceServer server(platform, WorkspaceServer::Mode::auth, "good-key");
    server.setName("Bea Okafor");
    platform.start();

    // The address carries a trailing "/ ", and the tests below still reach the fake server with
    // it.
    Workspace ws("Team", platform.base() + "/ ");
    s_->setWorkspaces({ws});
    SettingsView& view = open();
    QLineEdit* key = view.findChildren<QLineEdit*>()[2];
    QPushButton* test = find(view, "Test");
    find<QToolButton>(view, "Advanced: legacy servers")->click();

    // The key is typed, not stored, to check that the test uses the key field's current text.
    type(key, "bad-key");
    test->click();
    // While a test runs, the button reads "Testing…" and is disabled, so a second click cannot
    // start another run.
    EXPECT_TRUE(view.testing());
    EXPECT_EQ(test->text(), "Testing…");
    EXPECT_FALSE(test->isEnabled());
    // The test runs over the event loop, so the result exists only after testFinished.
    ASSERT_TRUE(finished(view));
    const auto failed = view.testResult(ws.id);
    ASSERT_TRUE(failed);
    // A refused key gives a line starting with the cross mark and ending with the HTTP status. It
    // stores no display name and does not call the change callback.
    EXPECT_TRUE(failed->startsWith("✗ ") && failed->endsWith("(HTTP 401)")) << failed->toStdString();
    EXPECT_TRUE(s_->names().isEmpty());
    EXPECT_EQ(changes_, 0);
    EXPECT_EQ(test->text(), "Test");

    key->clear();
    // Spaces around the key are trimmed before sending, as the Authorization header checked below
    // shows.
    type(key, " good-key ");
    test->click();
    ASSERT_TRUE(finished(view));
    EXPECT_EQ(view.testResult(ws.id), "✓ Connected as Bea Okafor");
    EXPECT_TRUE(shows(view, "✓ Connected as Bea Okafor"));
    // A success stores the reported name as the server's display name and calls the change
    // callback once.
    EXPECT_EQ(s_->names().value(idText(ws.id)), "Bea Okafor");
    EXPECT_EQ(changes_, 1);
    ASSERT_FALSE(platform.requests().empty());
    EXPECT_EQ(platform.requests().back().header("Authorization"), "Bearer good-key") << "the field's key, trimmed";

    // The route is replaced to answer with a body that lacks the field the test needs. The result
    // names what is missing, and the stored name and callback count stay as they were.
    platform.route("GET", "/api/me", [](const httplib::Request&, httplib::Response& res) {
        FakePlatform::reply(res, 200, "{\"name\":\"no ego\"}");
    });
    test->click();
    ASSERT_TRUE(finished(view));
    EXPECT_EQ(view.testResult(ws.id), "✗ no ego in /api/me");
    EXPECT_EQ(changes_, 1);
    shoot(view, "settings-legacy");
}

TEST_F(Window, ConnectionTestKeepsKeysOffPlainHttpToOtherHosts)
{
    FakePlatform platform;
    WorkspaceServer server(platform);
    platform.start();
    // A plain-http address on a host other than this computer, next to the fake server on the
    // loopback address.
    Workspace remote("Remote", "http://team.example.com");
    Workspace local("Local", platform.base());
    s_->setWorkspaces({remote, local});
    SettingsView& view = open();

    // The refusal is decided before any request. The result is there as soon as runTest returns,
    // and no test is left running.
    view.runTest(remote.id);
    const auto refused = view.testResult(remote.id);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->startsWith("✗ Not sent: plain http")) << refused->toStdString();
    EXPECT_FALSE(view.testing());

    view.runTest(local.id);
    ASSERT_TRUE(finished(view));
    // Plain http to this computer is allowed, and the earlier refusal for the other server is kept
    // beside the new result.
    EXPECT_EQ(view.testResult(local.id), "✓ Connected as Test Person") << "plain http on this computer is fine";
    EXPECT_TRUE(view.testResult(remote.id)) << "each server keeps its own line";
}

// --- Settings: options --------------------------------------------------------------

TEST_F(Window, OptionsFollowTheirEnableRulesAndOnlyThePickerCallsBack)
{
    SettingsView& view = open();
    // Finds a check box by the start of its text. A missing box is a test failure, not a crash
    // later on, and the lambda then returns null.
    const auto box = [&](const QString& start) {
        for (QCheckBox* b : view.findChildren<QCheckBox*>())
            if (b->text().startsWith(start))
                return b;
        ADD_FAILURE() << start.toStdString();
        return static_cast<QCheckBox*>(nullptr);
    };
    QCheckBox* offer = box("Offer to kick in");
    QCheckBox* automatic = box("Kick in on calls automatically");
    QCheckBox* team = box("File clear team calls");
    QCheckBox* track = box("Track my work day");
    QCheckBox* titles = box("Include window titles");
    EXPECT_EQ(box("Show what Zelvan hears")->text(),
              "Show what Zelvan hears while active (on this computer only, nothing stored)");
    // The view holds eleven check boxes in all, counting hidden and disabled ones.
    EXPECT_EQ(view.findChildren<QCheckBox*>().size(), 11);

    automatic->click();
    EXPECT_TRUE(s_->autoRecordCalls());
    // Turning "Offer to kick in" off greys out the automatic option but keeps its stored value.
    // Turning it back on re-enables it still checked.
    offer->click();
    EXPECT_FALSE(s_->offerCalls());
    EXPECT_FALSE(automatic->isEnabled());
    EXPECT_TRUE(automatic->isChecked()) << "greyed out, its value stays";
    offer->click();
    EXPECT_TRUE(automatic->isEnabled() && automatic->isChecked());
    // The team calls option and the window titles option start disabled: the first needs a
    // signed-in account, the second needs workday tracking.
    EXPECT_FALSE(team->isEnabled()) << "signed out";
    EXPECT_FALSE(titles->isEnabled());

    auto* step = view.findChild<QSpinBox*>();
    // The spin box starts at 50 and steps by 5, so one step down gives 45. The minimum is 20 and
    // the maximum 120: setValue(10) stores 20 and setValue(500) stores 120.
    EXPECT_EQ(step->text(), "50 min of activity");
    step->stepDown();
    EXPECT_EQ(s_->breakMinutes(), 45);
    step->setValue(10);
    EXPECT_EQ(s_->breakMinutes(), 20);
    step->setValue(500);
    EXPECT_EQ(s_->breakMinutes(), 120);
    box("Break reminders after")->click();
    EXPECT_FALSE(step->isEnabled());

    auto times = view.findChildren<QTimeEdit*>();
    ASSERT_EQ(times.size(), 2);
    // The times are stored as minutes past midnight: 1080 is 18:00 and 1050 is 17:30.
    EXPECT_EQ(times[0]->time(), QTime(18, 0)) << "end-of-day default 1080";
    EXPECT_EQ(times[1]->time(), QTime(17, 30)) << "workout default 1050";
    // 7:45 is stored as 7·60 + 45 = 465. A stored 1110 shows as 18:30, so the field follows the
    // settings both ways.
    times[1]->setTime(QTime(7, 45));
    EXPECT_EQ(s_->workoutMinute(), 465);
    s_->setWrapMinute(1110);
    EXPECT_EQ(times[0]->time(), QTime(18, 30));
    box("Workout reminder at")->click();
    EXPECT_FALSE(times[1]->isEnabled());
    // Up to here no option has called the change callback.
    EXPECT_EQ(changes_, 0) << "toggles, stepper and times never call back";

    // Workday tracking is the one option above that calls back. It does so also when changed in
    // the settings directly, and the box follows the new value.
    track->click();
    EXPECT_TRUE(titles->isEnabled());
    EXPECT_EQ(changes_, 1);
    s_->setTrackWorkday(false); // from elsewhere
    EXPECT_EQ(changes_, 2);
    EXPECT_FALSE(track->isChecked());

    auto* picker = view.findChild<QComboBox*>();
    // The project picker is hidden while signed out and with only one project; it shows from two
    // projects on.
    EXPECT_FALSE(picker->isVisibleTo(&view)) << "signed out";
    signIn({projects()[0]});
    EXPECT_FALSE(picker->isVisibleTo(&view)) << "one project";
    EXPECT_TRUE(team->isEnabled());
    s_->setProjects(projects());
    // A stored slug naming no project shows the first project, Bramel.
    s_->setWorkdaySlug("gone");
    ASSERT_TRUE(picker->isVisibleTo(&view));
    EXPECT_EQ(picker->currentText(), "Bramel") << "the first when the slug names none";
    changes_ = 0;
    // activated is emitted directly, as a user's pick would emit it. The view stores the chosen
    // project's slug and calls back once.
    picker->activated(1);
    EXPECT_EQ(s_->workdaySlug(), "tovarind");
    EXPECT_EQ(changes_, 1);
    EXPECT_EQ(picker->currentText(), "Tovarind");
}

// Ten notches down and up over each field of a page nobody has clicked: the
// fields leave the wheel to the page, no setting moves.
TEST_F(Window, TheWheelScrollsThePageAndChangesNoSetting)
{
    // Signed in with two projects, so the picker is visible and takes part.
    signIn(projects());
    SettingsView& view = open();
    view.show();
    auto* page = view.findChild<QScrollArea*>();
    ASSERT_NE(page, nullptr);
    // The stored values a stray wheel could change: the two times, the break minutes and the
    // chosen project's slug.
    const auto settings = [&] {
        return QStringList{QString::number(s_->wrapMinute()), QString::number(s_->workoutMinute()),
                           QString::number(s_->breakMinutes()), s_->workdaySlug().value_or("-")};
    };
    const QStringList before = settings();
    QList<QWidget*> fields;
    // The three spin-box-based fields are the break stepper and the two time fields; with the
    // picker they make four.
    for (QWidget* w : view.findChildren<QAbstractSpinBox*>())
        fields << w;
    fields << view.findChild<QComboBox*>();
    ASSERT_EQ(fields.size(), 4);
    for (QWidget* field : fields) {
        for (int notches : {-10, 10}) {
            // The page is scrolled to the middle first, so a wheel could move it either way.
            page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum() / 2);
            const int scrolled = page->verticalScrollBar()->value();
            const QPointF at = field->rect().center();
            // 120 angle units make one standard notch, so ±10 notches is ±1200.
            QWheelEvent wheel(at, field->mapToGlobal(at), {}, QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(field, &wheel);
            EXPECT_EQ(settings(), before) << field->metaObject()->className();
            // Left to the page: the desktop's own wheel events go on to it (a sent one stops here).
            EXPECT_FALSE(wheel.isAccepted()) << field->metaObject()->className();
            EXPECT_EQ(page->verticalScrollBar()->value(), scrolled) << field->metaObject()->className();
        }
    }
    EXPECT_EQ(changes_, 0);
}

// The plain windows follow the scheme the kit's surfaces draw in: on a dark
// desktop they are dark with light text, not Qt's light default.
TEST_F(Window, ThePlainWindowsFollowTheScheme)
{
    signIn(projects());
    WrapModel wrap;
    WrapView wrapView(wrap);
    // The settings view and the end-of-day view are both checked, each in both schemes.
    const std::pair<const char*, QWidget*> views[] = {{"settings", &open()}, {"wrap", &wrapView}};
    for (const auto& [name, view] : views) {
        for (bool dark : {true, false}) {
            const QString path = snapshotDir() + QString("/plain-%1-%2.png").arg(name, dark ? "dark" : "light");
            ASSERT_TRUE(Snapshot::png(*view, dark, path));
            // Inside the view's own margin: its background (snapshots are twice the size, 24 pt padding).
            const QColor background = QImage(path).pixelColor(QPoint(24 + 6, 24 + 6) * 2);
            // Lightness runs from 0 to 255: a dark background stays below 80 and a light one above
            // 180.
            if (dark)
                EXPECT_LT(background.lightness(), 80) << name << " dark: " << background.name().toStdString();
            else
                EXPECT_GT(background.lightness(), 180) << name << " light: " << background.name().toStdString();
        }
    }
}

// The page's first screen ends between two rows, never through one, whatever
// the account holds; and its scroll bar says it scrolls: the handle stands out
// from its groove and from the window in both schemes.
TEST_F(Window, TheSettingsPageEndsBetweenRowsAndShowsThatItScrolls)
{
    const std::vector<Workspace> all = {
        WebPlatform::project(Address::defaultBase, "bramel", "Bramel", "owner"),
        WebPlatform::project(Address::defaultBase, "tovarind", "Tovarind", std::nullopt),
        WebPlatform::project(Address::defaultBase, "quillon", "Quillon", "member"),
        WebPlatform::project(Address::defaultBase, "ostrava", "Ostrava", "member"),
        WebPlatform::project(Address::defaultBase, "marren", "Marren", "owner"),
        WebPlatform::project(Address::defaultBase, "veltis", "Veltis", "member")};
    // Every count from zero to six projects is tried, with the first n of the list each time.
    for (size_t n = 0; n <= all.size(); ++n) {
        // Projects are cleared and the account signed out before each sign-in, because signIn's
        // projects replace the list only after a successful sign-in.
        s_->setProjects({});
        a_->signOut();
        signIn(std::vector<Workspace>(all.begin(), all.begin() + qsizetype(n)));
        SettingsView& view = open();
        view.resize(view.sizeHint());
        // The view is laid out and shown without appearing on any screen, and relayout applies the
        // system look before the fold is measured.
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.show();
        SystemLook::relayout(&view);
        auto* page = view.findChild<QScrollArea*>();
        ASSERT_TRUE(page);
        EXPECT_EQ(cutAtTheFold(view), "") << n << " projects";
        // The scroll bar is checked only with all six projects, the case where the page must
        // scroll.
        if (n != all.size()) {
            view.hide();
            continue;
        }
        QScrollBar* bar = page->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0) << "the page scrolls with this many projects";
        for (bool dark : {false, true}) {
            const QString path = snapshotDir() + QString("/settings-scroll-%1.png").arg(dark ? "dark" : "light");
            ASSERT_TRUE(Snapshot::png(view, dark, path));
            const QImage image(path);
            // The style's rectangles are asked with an option filled from the bar's own range,
            // page step and position, so they match what the bar draws.
            QStyleOptionSlider option;
            option.initFrom(bar);
            option.maximum = bar->maximum();
            option.minimum = bar->minimum();
            option.pageStep = bar->pageStep();
            option.sliderPosition = bar->sliderPosition();
            option.orientation = Qt::Vertical;
            const QRect handle = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                              QStyle::SC_ScrollBarSlider, bar);
            const QRect groove = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                              QStyle::SC_ScrollBarGroove, bar);
            // Reads the lightness of a scroll bar point in the snapshot: the point is mapped into
            // the view, offset by the 24-point padding and doubled.
            const auto at = [&](QPoint p) {
                return image.pixelColor((QPointF(bar->mapTo(&view, p)) + QPointF(24, 24)).toPoint() * 2).lightness();
            };
            const int handleL = at(handle.center());
            // The groove is sampled 4 points above its lower end instead of at its centre, which
            // the handle may cover.
            const int grooveL = at(QPoint(groove.center().x(), groove.bottom() - 4));
            const int windowL = image.pixelColor(QPoint(24 + 6, 24 + 6) * 2).lightness();
            // A lightness gap of at least 40 of 255 is required between the handle and the groove,
            // and between the handle and the window background.
            EXPECT_GE(std::abs(handleL - grooveL), 40) << (dark ? "dark" : "light") << ": handle " << handleL
                                                      << ", groove " << grooveL;
            EXPECT_GE(std::abs(handleL - windowL), 40) << (dark ? "dark" : "light") << ": handle " << handleL
                                                      << ", window " << windowL;
        }
    }
}

// The page is fitted again after every change of its rows, also the changes a
// sign-in makes while the window is open: the code, the account, then its
// projects, each laid out only once the event loop has shown them.
TEST_F(Window, TheFoldFollowsASignInWhileThePageIsOpen)
{
    // A single view stays open through every step, as a real window would during a sign-in.
    SettingsView& view = open();
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    settle();
    // The steps follow a real sign-in: a code to approve, then finishing, then signed in, then the
    // projects, and then four more projects one by one.
    std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"a code to approve",
         [&] {
             signIn_.preview(SignIn::Phase::waiting("ABCD-1234", *Url::parse("https://zelvan.app/app/device?code=1")));
         }},
        {"signing in", [&] { signIn_.preview(SignIn::Phase::finishing()); }},
        {"signed in",
         [&] {
             signIn();
             // The phase goes back to idle once the account is signed in, as a completed sign-in
             // leaves it.
             signIn_.preview(SignIn::Phase::idle());
         }},
        {"its projects", [&] { s_->setProjects(projects()); }},
    };
    // Then a project after another joins the account.
    const std::vector<Workspace> more = {
        WebPlatform::project(Address::defaultBase, "quillon", "Quillon", "member"),
        WebPlatform::project(Address::defaultBase, "ostrava", "Ostrava", "member"),
        WebPlatform::project(Address::defaultBase, "marren", "Marren", "owner"),
        WebPlatform::project(Address::defaultBase, "veltis", "Veltis", "member")};
    // Each step copies its own project and adds it to the current list, so the list grows by one
    // at each step.
    for (const Workspace& project : more)
        steps.push_back({"one more project", [&, project] {
                             auto all = s_->projects();
                             all.push_back(project);
                             s_->setProjects(all);
                         }});
    for (const auto& [name, step] : steps) {
        step();
        // The rows added by a step only show and lay out once events run, which is what settle
        // provides.
        settle();
        EXPECT_EQ(cutAtTheFold(view), "") << name;
        // Where a window opened now would end its first screen.
        SettingsView fresh(*a_, signIn_, keyring_, {}, {});
        fresh.setAttribute(Qt::WA_DontShowOnScreen);
        fresh.show();
        settle();
        EXPECT_EQ(view.findChild<QScrollArea*>()->viewport()->height(),
                  fresh.findChild<QScrollArea*>()->viewport()->height())
            << name;
    }
}

TEST_F(Window, DoneClosesItsOwnWindow)
{
    WindowBox box;
    // The settings view has a size hint of its own, 600×730, which the box uses instead of its
    // default.
    box.show("settings", "Zelvan Settings", new SettingsView(*a_, signIn_, keyring_, {}, {}));
    EXPECT_EQ(box.window("settings")->size(), QSize(600, 730));
    QWidget other;
    other.show();
    other.activateWindow();
    // Done closes only the box's settings window, not the other, active window.
    find(*box.window("settings"), "Done")->click();
    EXPECT_FALSE(box.window("settings"));
    EXPECT_TRUE(other.isVisible());
    // Deferred deletes are flushed before the box and the other window go out of scope.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Escape closes either plain window, as it closes a dialog; the end of day's
// whether it still waits for the summary or shows it.
TEST_F(Window, EscapeClosesEitherPlainWindow)
{
    WrapModel waiting, done;
    done.setSummary("A good day.");
    done.setRunning(false);
    // Each entry builds a fresh view, and each gets a box of its own. The end-of-day view is tried
    // both waiting and done.
    const std::vector<std::pair<const char*, std::function<QWidget*()>>> views = {
        {"settings", [&] { return new SettingsView(*a_, signIn_, keyring_, {}, {}); }},
        {"wrap", [&] { return new WrapView(waiting); }},
        {"wrap", [&] { return new WrapView(done); }},
    };
    for (const auto& [id, make] : views) {
        WindowBox box;
        QWidget* view = make();
        box.show(id, "A window", view);
        ASSERT_TRUE(box.window(id));
        // Escape is sent to the view itself, and whichever widget handles it must end with the
        // box's window closed.
        press(view, Qt::Key_Escape);
        EXPECT_FALSE(box.window(id)) << id;
        // The closed window's view is deleted before the box is destroyed at the end of the
        // iteration.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}


// WCAG's contrast ratio of two colours.
static double contrast(const QColor& a, const QColor& b)
{
    // Relative luminance: each channel is made linear, then weighted by how bright the eye sees
    // it. Pure white has luminance 1 and pure black 0.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour over the darker one, each plus 0.05, so the ratio runs from 1 to 21.
    // White on black gives (1 + 0.05) / (0 + 0.05) = 21, and equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// In both schemes the quiet controls stand out from the page: the legacy
// group's toggle and the box of an option that is off.
TEST_F(Window, QuietControlsStandOutInBothSchemes)
{
    SettingsView& view = open();
    // The loop keeps the last unchecked box that is enabled and visible; any such box serves for
    // the check below.
    auto* toggle = find<QToolButton>(view, "Advanced: legacy servers");
    QCheckBox* off = nullptr;
    for (QCheckBox* box : view.findChildren<QCheckBox*>())
        if (!box->isChecked() && box->isEnabled() && box->isVisibleTo(&view))
            off = box;
    ASSERT_TRUE(toggle && off);
    for (bool dark : {false, true}) {
        const QString path = snapshotDir() + QString("/settings-quiet-%1.png").arg(dark ? "dark" : "light");
        ASSERT_TRUE(Snapshot::png(view, dark, path));
        // The snapshot is twice the size, with 24 points of padding; the page
        // colour is read inside the view's own margin.
        const QImage image(path);
        // The page colour is read 6 points inside the view's top-left corner, past the padding.
        const QColor page = image.pixelColor(QPoint(24 + 6, 24 + 6) * 2);
        // Returns the highest contrast with the page over every image pixel of a widget part. Its
        // rectangle is mapped into the view, offset by the padding, then doubled.
        const auto strongest = [&](QWidget* w, QRect part) {
            part.translate(w->mapTo(&view, QPoint()) + QPoint(24, 24));
            // Starting at 1, the lowest ratio possible, a part drawn only in the page colour gives
            // 1.
            double most = 1;
            for (int y = part.top() * 2; y <= part.bottom() * 2; ++y)
                for (int x = part.left() * 2; x <= part.right() * 2; ++x)
                    most = std::max(most, contrast(image.pixelColor(x, y), page));
            return most;
        };
        // Its words, right of the arrow.
        const QRect words(toggle->width() * 3 / 10, 0, toggle->width() * 7 / 10, toggle->height());
        // A ratio of 3 is what the toggle's text must reach in each scheme.
        EXPECT_GE(strongest(toggle, words), 3.0) << (dark ? "dark" : "light") << ": the legacy toggle";
        QStyleOptionButton option;
        option.initFrom(off);
        // The indicator's rectangle comes from the box's own style, in the box's coordinates, as
        // strongest expects.
        const QRect indicator = off->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, off);
        // No fainter than the light scheme's own box.
        EXPECT_GE(strongest(off, indicator), 1.5) << (dark ? "dark" : "light") << ": an unchecked box";
    }
}
