/*
 * Builds and runs a scrolled settings page in three parts: the account (signed in, or the browser
 * sign-in steps), a collapsible list of legacy servers with name, server, key and a connection
 * test, and option check boxes, time pickers and a stepper bound to Settings. Settings::changed
 * and SignIn::phaseChanged both lead to refresh(), which updates each part from the current
 * settings and then refits the scroll area so its bottom edge falls between rows. The account part
 * is rebuilt whenever what it shows changes. The legacy and options widgets are built once in the
 * constructor and later only updated. A key typed for a legacy server is held in key_ and written
 * to the keyring only by commitKey(), which runs on a change of selection, at the end of an edit,
 * on Done, on hide and on destruction. The constructor must build the legacy and options widgets
 * before loadKey() and refresh() read them.
 */
#include "ui/SettingsView.h"

#include "core/Log.h"
#include "core/Accounts.h"
#include "core/Address.h"
#include "core/Settings.h"
#include "core/SignIn.h"
#include "core/Workspace.h"
#include "platform/Wording.h"
#include "ui/Pal.h"
#include "ui/Spinner.h"
#include "ui/SystemLook.h"
#include "ui/WebPage.h"

#include <QApplication>
#include <algorithm>
#include <QCheckBox>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimeEdit>
#include <QTimeZone>
#include <QToolButton>
#include <QVBoxLayout>

using SystemLook::Style;

namespace {

// Turns the id into brace-less upper-case text. That text is the key in Settings::names() and part
// of the change signatures below, so every caller gets the same form.
QString idText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// The page's scroll bar, drawn in the kit's colours of the scheme at each
// paint: a faint groove and a handle that reads as one on light and dark
// alike (the toolkit's own draws its handle in the window's colour). The
// style still places the handle and the arrows, so clicks land where it shows.
class PageScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    // Asks the style where the handle goes, then paints over that spot. The groove is inset 2 px
    // on each side with a radius of half its width, so both ends are round: a 12 px bar gives an 8
    // px track with radius 4. The handle shows the darker text tone while pressed or hovered.
    void paintEvent(QPaintEvent*) override
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect handle = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
        const Pal& pal = Pal::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const qreal inset = 2;
        const QRectF track = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
        const qreal radius = track.width() / 2;
        painter.setBrush(pal.ln);
        painter.drawRoundedRect(track, radius, radius);
        // When the range is empty (the page fits), only the groove is drawn, with no handle.
        if (maximum() > minimum()) {
            painter.setBrush(isSliderDown() || underMouse() ? pal.tx2 : pal.tx3);
            painter.drawRoundedRect(QRectF(handle).adjusted(inset, inset, -inset, -inset), radius, radius);
        }
    }
};

// A button drawn as a link, in the link colour of the window it is shown in,
// read at each paint so that it follows the scheme.
class LinkButton : public QPushButton {
public:
    using QPushButton::QPushButton;

    // The text width plus 1 px on each side, matching the 1 px inset that paintEvent draws the
    // text in, so the link takes no more room than its words.
    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        return {fm.horizontalAdvance(text()) + 2, fm.height() + 2};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(font());
        // Takes the parent's palette so the colour is the one of the page it sits on. It falls
        // back to its own palette only when it has no parent.
        const QPalette& pal = parentWidget() ? parentWidget()->palette() : palette();
        p.setPen(isEnabled() ? pal.color(QPalette::Link) : pal.color(QPalette::Disabled, QPalette::WindowText));
        p.drawText(rect().adjusted(1, 1, -1, -1), Qt::AlignLeft | Qt::AlignVCenter, text());
        if (hasFocus()) { // keyboard focus: an underline in the same colour
            const QFontMetrics fm(font());
            // With the text centred vertically, (height + ascent) / 2 is the baseline, and the
            // underline sits 1 px below it. For example, a height of 20 and an ascent of 12 put it
            // at y = 17.
            const int y = (height() + fm.ascent()) / 2 + 1;
            p.drawLine(1, y, 1 + fm.horizontalAdvance(text()), y);
        }
    }
};

// Not auto-default, so taking the focus never makes a link the window's default button, and Return
// keeps reaching keyPressEvent's Done handling.
QPushButton* link(const QString& text, bool small = false)
{
    auto* b = new LinkButton(text);
    b->setFlat(true);
    b->setAutoDefault(false);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(SystemLook::font(small ? Style::caption : Style::body));
    return b;
}

// A plain push button that is likewise never auto-default. A small one takes the caption font.
QPushButton* button(const QString& text, bool small = false)
{
    auto* b = new QPushButton(text);
    b->setAutoDefault(false);
    if (small)
        b->setFont(SystemLook::font(Style::caption));
    return b;
}

QFrame* divider()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Puts a zero-margin horizontal layout on the given widget, or on a new one when into is null, and
// adds that widget to parent. A negative spacing keeps the style's default.
QHBoxLayout* row(QWidget* into, QBoxLayout* parent, int spacing = -1)
{
    auto* widget = into ? into : new QWidget;
    auto* h = new QHBoxLayout(widget);
    h->setContentsMargins(0, 0, 0, 0);
    if (spacing >= 0)
        h->setSpacing(spacing);
    parent->addWidget(widget);
    return h;
}

// A label in the given style, switched to the secondary text colour.
QLabel* secondaryLabel(const QString& text, Style style = Style::body)
{
    auto* l = SystemLook::label(text, style);
    SystemLook::secondary(l);
    return l;
}

QLabel* wrapped(QLabel* l)
{
    SystemLook::wrap(l);
    return l;
}

// A tool button in the secondary text colour of whatever palette it draws in,
// so that it follows a change of scheme.
class QuietToggle : public QToolButton {
protected:
    // Draws the button through the style as usual, but first swaps in the placeholder colour for
    // its text, so it reads as a quiet control in either scheme.
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter p(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        option.palette.setColor(QPalette::ButtonText, option.palette.color(QPalette::PlaceholderText));
        p.drawComplexControl(QStyle::CC_ToolButton, option);
    }
};

// A check box whose empty box shows on a dark page too: the standard style
// outlines it in a shade of the page itself.
class CheckBox : public QCheckBox {
public:
    explicit CheckBox(const QString& text)
        : QCheckBox(text)
    {
    }

protected:
    // The style draws the box first. Only on a dark window (lightness below 128 of 255) does this
    // add an outline over the indicator. The half-pixel inset keeps the 1 px line crisp, and a
    // disabled box takes the Mid colour.
    void paintEvent(QPaintEvent* event) override
    {
        QCheckBox::paintEvent(event);
        if (palette().color(QPalette::Window).lightness() >= 128)
            return;
        QStyleOptionButton option;
        initStyleOption(&option);
        const QRect box = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(palette().color(isEnabled() ? QPalette::PlaceholderText : QPalette::Mid));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    }
};

// The project list's backdrop: the text colour at 5 %, rounded.
class Tray : public QWidget {
protected:
    // The text colour at 5 % alpha darkens a light page and lightens a dark one by the same
    // amount.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor c = palette().color(QPalette::WindowText);
        c.setAlphaF(0.05);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(rect(), 6, 6);
    }
};

// Empties the layout from its front, deleting each widget. A nested layout is emptied recursively,
// and because a layout is its own item, deleting the item then deletes the nested layout.
void clear(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget())
            delete w;
        else if (QLayout* l = item->layout())
            clear(l);
        delete item;
    }
}

// The usual desktop rule for fields inside a scrolled page: a wheel over a
// field that does not have the focus scrolls the page and leaves the value.
class WheelGuard : public QObject {
public:
    using QObject::QObject;

    // StrongFocus lets a click or Tab give the field focus, but not a wheel, so the filter's focus
    // test below holds until the user picks the field.
    void guard(QWidget* field)
    {
        field->setFocusPolicy(Qt::StrongFocus);
        field->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The cast holds because guard() installs this filter only on widgets.
        if (event->type() == QEvent::Wheel && !static_cast<QWidget*>(watched)->hasFocus()) {
            // Ignored and filtered: it goes on to the page behind the field.
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Converts a stored minute through Settings::dateFromMinute into the system time zone and keeps
// only the time of day, which is what the picker shows.
QTime timeOf(int minute)
{
    return Settings::dateFromMinute(minute).toTimeZone(QTimeZone::systemTimeZone()).time();
}

// The reverse of timeOf: it pins the picked time to today's date before Settings::minuteFrom
// converts it.
int minuteOf(const QTime& time)
{
    return Settings::minuteFrom(QDateTime(QDate::currentDate(), time));
}

// A 24-hour hours:minutes picker of fixed width, so every timed row lines up.
QTimeEdit* timePicker()
{
    auto* t = new QTimeEdit;
    t->setDisplayFormat(QStringLiteral("HH:mm"));
    t->setFixedWidth(110);
    return t;
}

// Keys reach only https servers, or plain http on this computer.
bool safeForKey(const Workspace& ws)
{
    // Only an address that parses with an http scheme, on a workspace that is not local, is
    // refused. Any other scheme, a local workspace, or a base that does not parse passes.
    const auto url = Url::parse(ws.base());
    return !url || url->scheme().toLower() != u"http" || ws.isLocal();
}

} // namespace

// Keeps pointers to the accounts, their settings and the sign-in. onChange and onSignOut are
// handed up from the buttons below, and askName carries out the connection test.
SettingsView::SettingsView(Accounts& accounts, SignIn& signIn, Worker& worker, std::function<void()> onChange,
                           std::function<void()> onSignOut, AskName askName, QWidget* parent)
    : QWidget(parent)
    , a_(&accounts)
    , s_(&accounts.settings())
    , signIn_(&signIn)
    , worker_(worker)
    , onChange_(std::move(onChange))
    , onSignOut_(std::move(onSignOut))
    , askName_(std::move(askName))
{
    // The first workspace starts selected, so the legacy form has something to show. With none,
    // selected_ stays empty.
    const Settings& settings = accounts.settings();
    if (!settings.workspaces().empty())
        selected_ = settings.workspaces().front().id;
    // When signed out and any connected workspace is neither a project nor local, the legacy
    // section starts open, since those servers are still in use.
    if (!accounts.signedIn()) {
        for (const auto& [ws, api] : accounts.connected()) {
            if (!ws.isProject() && !ws.isLocal()) {
                legacyOpen_ = true;
                break;
            }
        }
    }
    // A snapshot compared on each settings change, so onChange_ runs only when work-day tracking
    // actually flips.
    trackWorkday_ = settings.trackWorkday();

    setFixedSize(sizeHint());
    setAutoFillBackground(true); // a window of its own: its own background
    SystemLook::follow(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    auto* scroll = new QScrollArea;
    scroll_ = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Replaces the default bar with PageScrollBar. The bar is always on, so the page width never
    // jumps when content grows.
    scroll->setVerticalScrollBar(new PageScrollBar(Qt::Vertical));
    content_ = new QWidget;
    auto* content = content_;
    auto* stack = new QVBoxLayout(content);
    // The 6 px right margin keeps rows clear of the always-on scroll bar.
    stack->setContentsMargins(0, 0, 6, 0);
    stack->setSpacing(14);
    stack->setAlignment(Qt::AlignTop);
    // An empty holder that refreshAccount() fills and rebuilds. Its layout is kept, only the
    // contents change.
    account_ = new QWidget;
    auto* accountBox = new QVBoxLayout(account_);
    accountBox->setContentsMargins(0, 0, 0, 0);
    accountBox->setSpacing(8);
    stack->addWidget(account_);
    legacy_ = buildLegacy();
    stack->addWidget(legacy_);
    stack->addWidget(divider());
    stack->addWidget(buildOptions());
    stack->addStretch(1);
    scroll->setWidget(content);
    // Watched by eventFilter, which refits the fold after rows move.
    content->installEventFilter(this);
    column->addWidget(scroll, 1);
    // What the page leaves when it ends above its fold.
    column->addStretch(0);

    // Shows the settings' last write error in red, hidden while there is none.
    unsaved_ = wrapped(SystemLook::label(QString(), Style::caption));
    SystemLook::tint(unsaved_, SystemLook::red());
    unsaved_->hide();
    column->addWidget(unsaved_);

    auto* footer = new QHBoxLayout;
    // The desktop's key names are longer than the Mac's glyphs: let it wrap.
    footer->addWidget(wrapped(secondaryLabel(Wording::shown(QStringLiteral(
                                                 "Shortcuts: \u2325\u2318R kick in / wrap up \u00B7 \u2325\u2318P "
                                                 "pin \u00B7 hold \u2325\u2318Space to speak")),
                                             Style::caption)),
                      1);
    // The default button, so Return also reaches it. keyPressEvent routes Return, Enter and Escape
    // to done() as well.
    auto* done = new QPushButton(QStringLiteral("Done"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &SettingsView::done);
    footer->addWidget(done);
    column->addLayout(footer);

    // Any settings change, from this view or elsewhere, refreshes the whole page.
    connect(&settings, &Settings::changed, this, [this] {
        refresh();
        // Whoever changed it: the owner starts or stops the work-day record.
        if (s_ && s_->trackWorkday() != trackWorkday_) {
            trackWorkday_ = s_->trackWorkday();
            if (onChange_)
                onChange_();
        }
    });
    // Each sign-in step rebuilds the account part through refreshAccount's signature check.
    connect(&signIn, &SignIn::phaseChanged, this, &SettingsView::refresh);
    // loadKey fills the key field before the first refresh, and buildLegacy has already created
    // that field.
    loadKey();
    refresh();
}

// Writing the pending key here keeps an edit that never reached editingFinished.
SettingsView::~SettingsView()
{
    // A view replaced in its window still stores the key being typed.
    commitKey();
}

// --- Account -----------------------------------------------------------------

void SettingsView::refresh()
{
    // Both pointers can become null. Without them there is nothing to read, so nothing changes.
    if (!s_ || !signIn_)
        return;
    refreshAccount();
    refreshLegacy();
    refreshOptions();
    unsaved_->setText(s_->writeError().value_or(QString()));
    unsaved_->setVisible(s_->writeError().has_value());
    // The layout is brought up to date before fitFold measures rows. Otherwise it would fit to the
    // old positions.
    SystemLook::relayout(content_);
    fitFold();
}

// The page's first screen ends between two rows: a row cut through its middle
// at the bottom edge reads as the end of the page, not as more below. The page
// gets all the room first, then ends at the top of any row the edge would cut.
void SettingsView::fitFold()
{
    // fitting_ makes eventFilter ignore the layout events this method causes, so a refit never
    // schedules another one.
    fitting_ = true;
    scroll_->setMaximumHeight(QWIDGETSIZE_MAX);
    SystemLook::relayout(this);
    // The page takes its rows' height now, not at the scroll area's next turn.
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(scroll_, &request);
    // frame is what the scroll area adds around its viewport. Adding it back later turns a
    // viewport height into a maximum height for the whole area.
    const int frame = scroll_->height() - scroll_->viewport()->height();
    int fold = scroll_->viewport()->height();
    const auto shown = rows();
    // Repeats until no row straddles the fold, because moving the fold up to one row's top can cut
    // a row that ends below that new line. Example: viewport 400 and rows (380, 420) and (370,
    // 395): the first pass gives 380, then 370; a second pass finds nothing to cut and stops.
    for (bool moved = true; moved;) {
        moved = false;
        for (const auto& [top, bottom] : shown) {
            if (top < fold && bottom > fold) {
                fold = top;
                moved = true;
            }
        }
    }
    // The area may grow only to the fold. The stretch added after it in the column takes the
    // leftover room.
    scroll_->setMaximumHeight(fold + frame);
    SystemLook::relayout(this);
    // Remembers the rows as fitted, so eventFilter refits only after they really move.
    fitted_ = rows();
    fitting_ = false;
}

// Collects the top and bottom of each visible leaf widget in content coordinates. A widget with
// any visible direct child counts through its children instead, so sections do not hide the rows
// inside them.
std::vector<std::pair<int, int>> SettingsView::rows() const
{
    std::vector<std::pair<int, int>> out;
    for (QWidget* w : content_->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(content_))
            continue;
        // A row or a section: its parts count.
        const QList<QWidget*> parts = w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        if (std::any_of(parts.begin(), parts.end(), [w](QWidget* part) { return part->isVisibleTo(w); }))
            continue;
        const int top = w->mapTo(content_, QPoint(0, 0)).y();
        out.emplace_back(top, top + w->height());
    }
    return out;
}

// Rows move after a change too: those a rebuilt section adds show, and are
// laid out, only at the event loop's next turn (a sign-in's account and
// projects, say). Whatever moved them, the fold follows once they have moved.
bool SettingsView::eventFilter(QObject* watched, QEvent* event)
{
    // Any number of layout or resize events in one turn schedule a single queued check, guarded by
    // refitPosted_. The check runs after the new rows have been laid out.
    if (watched == content_ && !fitting_ && !refitPosted_
        && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize))
    {
        refitPosted_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                refitPosted_ = false;
                // Refits only when the rows differ from those last fitted, so ordinary repaints
                // and resizes cost only a comparison.
                if (rows() != fitted_)
                    fitFold();
            },
            Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

// Rebuilds the account part only when its signature changes. The signature joins the sign-in
// state, the account fields, the sign-in phase and four fields for each project.
void SettingsView::refreshAccount()
{
    Settings& s = *s_;
    const SignIn::Phase& phase = signIn_->phase();
    // Rebuilt only when something it shows changed, so focus and selection stay.
    QStringList shown{a_->signedIn() ? QStringLiteral("in") : QStringLiteral("out"),
                      s.accountEmail().value_or(""),
                      s.accountName().value_or("\x01"),
                      s.accountError().value_or("\x01"),
                      s.platformBase(),
                      QString::number(int(phase.kind)),
                      phase.code,
                      phase.url ? phase.url->text() : QString(),
                      phase.message};
    for (const Workspace& p : s.projects())
        shown << idText(p.id) << p.name << p.seat.value_or("\x01") << p.server;
    // The NUL separator keeps neighbouring fields from running together: "ab" + "c" and "a" + "bc"
    // give different signatures.
    const QString signature = shown.join(QChar(0));
    if (signature == accountShown_)
        return;
    accountShown_ = signature;

    auto* box = static_cast<QVBoxLayout*>(account_->layout());
    // A click on one of its buttons ("Sign in to Zelvan", "Sign out") rebuilds
    // this part: the focus would go to nothing with the button, and the keys to
    // the window past this view, so Escape would close nothing. The view keeps it.
    if (account_->isAncestorOf(window()->focusWidget()))
        setFocus();
    // Deletes the old widgets, with their connections, before the new ones are added under the
    // headline.
    clear(box);
    box->addWidget(SystemLook::label(QStringLiteral("Account"), Style::headline));
    if (a_->signedIn())
        fillSignedIn(box);
    else
        fillSignedOut(box);
}

// Signed in: a row with the selectable email, a Sign out link that calls onSignOut_ and a Refresh
// button that calls onChange_. Under it come the account name, any account error, and the projects
// or an invitation to create one.
void SettingsView::fillSignedIn(QVBoxLayout* box)
{
    Settings& s = *s_;
    auto* who = row(nullptr, box, 6);
    auto* email = SystemLook::label(QStringLiteral("Signed in as ") + s.accountEmail().value_or(QString()));
    email->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    who->addWidget(email);
    who->addWidget(secondaryLabel(QStringLiteral("\u00B7")));
    auto* signOut = link(QStringLiteral("Sign out"));
    connect(signOut, &QPushButton::clicked, this, [this] {
        if (onSignOut_)
            onSignOut_();
    });
    who->addWidget(signOut);
    who->addStretch(1);
    auto* refreshButton = button(QStringLiteral("Refresh"), true);
    connect(refreshButton, &QPushButton::clicked, this, [this] {
        if (onChange_)
            onChange_();
    });
    who->addWidget(refreshButton);

    if (s.accountName())
        box->addWidget(secondaryLabel(*s.accountName(), Style::caption));
    if (s.accountError()) {
        auto* error = wrapped(SystemLook::label(*s.accountError(), Style::caption));
        SystemLook::tint(error, SystemLook::red());
        box->addWidget(error);
    }
    if (s.projects().empty()) {
        auto* none = row(nullptr, box);
        none->addWidget(secondaryLabel(QStringLiteral("No project yet.")));
        auto* create = link(QStringLiteral("Create or join one\u2026"));
        connect(create, &QPushButton::clicked, this, [this] {
            if (!s_)
                return;
            // Built from the platform address plus the start path. It opens only when it parses
            // and has a scheme.
            if (const auto url = Url::parse(s_->platformAddress() + QStringLiteral("/app/start"));
                url && url->hasScheme())
                WebPage::open(*url);
        });
        none->addWidget(create);
        none->addStretch(1);
        return;
    }
    // Each project becomes one row in the tray: its name, its seat if any, and a link to its
    // board.
    auto* tray = new Tray;
    auto* list = new QVBoxLayout(tray);
    list->setContentsMargins(8, 8, 8, 8);
    list->setSpacing(3);
    for (const Workspace& project : s.projects()) {
        auto* r = row(nullptr, list);
        r->addWidget(SystemLook::label(project.name));
        if (project.seat)
            r->addWidget(secondaryLabel(*project.seat, Style::caption));
        r->addStretch(1);
        auto* open = link(QStringLiteral("Open board"), true);
        // The project is captured by value, so the link still opens the right board after the
        // settings list it came from has changed.
        connect(open, &QPushButton::clicked, this, [project] {
            if (const auto url = project.link(QStringLiteral("board")))
                WebPage::open(*url);
        });
        r->addWidget(open);
    }
    box->addWidget(tray);
}

// Signed out: what shows depends on the sign-in phase. Waiting shows the code to approve with
// Copy, Open-again and Cancel. Starting and finishing show a spinner. Idle and failed show the
// sign-in button.
void SettingsView::fillSignedOut(QVBoxLayout* box)
{
    Settings& s = *s_;
    const SignIn::Phase& phase = signIn_->phase();
    using Kind = SignIn::Phase::Kind;
    switch (phase.kind) {
    case Kind::waiting: {
        box->addWidget(secondaryLabel(QStringLiteral("Approve this code in your browser:")));
        auto* codeRow = row(nullptr, box, 12);
        auto* code = SystemLook::label(phase.code);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(26);
        mono.setBold(true);
        code->setFont(mono);
        code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        codeRow->addWidget(code);
        auto* copy = button(QStringLiteral("Copy"), true);
        // The code is captured at build time. A new code changes the signature, which rebuilds
        // this button with the new one.
        connect(copy, &QPushButton::clicked, this, [text = phase.code] { QApplication::clipboard()->setText(text); });
        codeRow->addWidget(copy);
        codeRow->addStretch(1);
        codeRow->addWidget(new Spinner(16));
        // The host named in the text is the phase URL's host when there is a non-empty one,
        // otherwise that of the default platform address.
        QString host = phase.url && phase.url->host() && !phase.url->host()->isEmpty() ? *phase.url->host() : QString();
        if (host.isEmpty())
            host = Url::parse(Address::defaultBase)->host().value_or(QString());
        box->addWidget(wrapped(
            secondaryLabel(QStringLiteral("A page on ") + host
                               + QStringLiteral(
                                   " opened. Sign in there with your email, check that it shows the same code, then "
                                   "click Approve. This window updates by itself."),
                           Style::caption)));
        auto* actions = row(nullptr, box);
        auto* again = button(QStringLiteral("Open the page again"));
        connect(again, &QPushButton::clicked, this, [this] {
            if (signIn_)
                signIn_->reopen();
        });
        actions->addWidget(again);
        auto* cancel = button(QStringLiteral("Cancel"));
        connect(cancel, &QPushButton::clicked, this, [this] {
            if (signIn_)
                signIn_->cancel();
        });
        actions->addWidget(cancel);
        actions->addStretch(1);
        break;
    }
    case Kind::starting:
    case Kind::finishing: {
        auto* busy = row(nullptr, box);
        busy->addWidget(new Spinner(16));
        busy->addWidget(secondaryLabel(phase.kind == Kind::starting ? QStringLiteral("Getting a code\u2026")
                                                                    : QStringLiteral("Signing in\u2026")));
        busy->addStretch(1);
        break;
    }
    case Kind::idle:
    case Kind::failed: {
        auto* start = row(nullptr, box);
        auto* signInButton = button(QStringLiteral("Sign in to Zelvan"));
        QFont large = SystemLook::font(Style::body);
        large.setPixelSize(15);
        signInButton->setFont(large);
        signInButton->setMinimumHeight(32);
        connect(signInButton, &QPushButton::clicked, this, [this] {
            if (signIn_ && a_)
                signIn_->begin(*a_);
        });
        start->addWidget(signInButton);
        start->addStretch(1);
        box->addWidget(wrapped(secondaryLabel(QStringLiteral("Sign in with your email in the browser \u2014 no keys to "
                                                             "paste. Your projects then show up here."),
                                              Style::caption)));
        break;
    }
    }
    // Why the sign-in failed, or, while the code is up, why nothing happens yet.
    if ((phase.kind == Kind::failed || phase.kind == Kind::waiting) && !phase.message.isEmpty()) {
        auto* message = wrapped(SystemLook::label(phase.message, Style::caption));
        SystemLook::tint(message, SystemLook::red());
        box->addWidget(message);
    }
    // Any platform address other than the default is shown in orange, so a test server is never
    // used unnoticed.
    if (s.platformBase() != Address::defaultBase) {
        auto* server = SystemLook::label(QStringLiteral("Server: ") + s.platformBase() + QStringLiteral(" (testing)"),
                                         Style::caption);
        SystemLook::tint(server, SystemLook::orange());
        box->addWidget(server);
    }
}

// --- Key handling --------------------------------------------------------------

std::optional<Workspace> SettingsView::selectedWorkspace() const
{
    // Looked up by id on each call, so the copy returned always reflects the current settings. It
    // is nullopt when nothing is selected or the selected id is gone.
    if (!s_ || !selected_)
        return std::nullopt;
    for (const Workspace& ws : s_->workspaces())
        if (ws.id == *selected_)
            return ws;
    return std::nullopt;
}

// keyOwner_ records which workspace key_ was loaded for, so a later commit goes to that one.
// keyEdited_ is cleared so a loaded key is never written back as an edit.
void SettingsView::loadKey()
{
    const auto ws = selectedWorkspace();
    keyOwner_ = ws ? std::optional(ws->id) : std::nullopt;
    key_ = ws && s_ ? a_->keyFor(*ws) : QString();
    keyEdited_ = false;
    // setText does not emit textEdited, so filling the field does not mark the key as edited.
    if (keyField_ && keyField_->text() != key_)
        keyField_->setText(key_);
}

// Writes the typed key to the workspace it was loaded for, found by id, through the worker. When
// that workspace is gone, nothing is written.
void SettingsView::commitKey()
{
    // One keyring write per edit, for the server the field was loaded for.
    if (!keyEdited_ || !s_ || !keyOwner_)
        return;
    // Cleared before the write, so a second call from editingFinished, hide or destruction does
    // not write the same edit again.
    keyEdited_ = false;
    for (const Workspace& ws : s_->workspaces()) {
        if (ws.id == *keyOwner_) {
            a_->setKey(key_, ws, worker_);
            return;
        }
    }
}

// Re-selecting the current id does nothing. Otherwise the pending key goes to the old workspace
// before the field is reloaded for the new one.
void SettingsView::select(const std::optional<QUuid>& id)
{
    if (id == selected_)
        return;
    commitKey();
    selected_ = id;
    loadKey();
    refresh();
}

std::optional<QString> SettingsView::testResult(const QUuid& id) const
{
    // The last test line stored for this id, or nullopt if it has never been tested.
    const auto it = test_.constFind(id);
    if (it == test_.constEnd())
        return std::nullopt;
    return *it;
}

// --- Legacy servers --------------------------------------------------------------

QWidget* SettingsView::buildLegacy()
{
    // Builds the legacy section once: a toggle header and a body with the server list, plus and
    // minus buttons, and a form. refreshLegacy later shows, hides and fills these widgets.
    auto* section = new QWidget;
    auto* v = new QVBoxLayout(section);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    legacyToggle_ = new QuietToggle;
    legacyToggle_->setText(QStringLiteral("Advanced: legacy servers"));
    legacyToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    legacyToggle_->setAutoRaise(true);

    legacyToggle_->setFont(SystemLook::font(Style::subheadline));
    connect(legacyToggle_, &QToolButton::clicked, this, [this] {
        legacyOpen_ = !legacyOpen_;
        refresh();
    });
    v->addWidget(legacyToggle_, 0, Qt::AlignLeft);

    legacyBody_ = new QWidget;
    auto* body = new QVBoxLayout(legacyBody_);
    body->setContentsMargins(0, 4, 0, 0);
    body->setSpacing(6);
    body->addWidget(
        wrapped(secondaryLabel(Wording::shown(QStringLiteral(
                                   "The old per-workspace servers, with the key from the workspace (Settings \u203A "
                                   "Connect an app). Used only until your account has projects.")),
                               Style::caption)));
    auto* columns = new QHBoxLayout;
    columns->setSpacing(12);
    body->addLayout(columns);

    auto* left = new QVBoxLayout;
    left->setSpacing(4);
    list_ = new QListWidget;
    list_->setFixedSize(170, 130);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Each item keeps its workspace id as text in UserRole. A null item, as while the list clears,
    // is ignored, and select() ignores the id already selected.
    connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (item)
            select(QUuid(item->data(Qt::UserRole).toString()));
    });
    left->addWidget(list_);
    auto* buttons = new QHBoxLayout;
    auto* plus = button(QStringLiteral("+"));
    connect(plus, &QPushButton::clicked, this, &SettingsView::add);
    buttons->addWidget(plus);
    minus_ = button(QStringLiteral("\u2212"));
    connect(minus_, &QPushButton::clicked, this, &SettingsView::removeSelected);
    buttons->addWidget(minus_);
    buttons->addStretch(1);
    left->addLayout(buttons);
    columns->addLayout(left);

    form_ = new QWidget;
    auto* form = new QFormLayout(form_);
    form->setContentsMargins(0, 0, 0, 0);
    name_ = new QLineEdit;
    connect(name_, &QLineEdit::textEdited, this,
            [this](const QString& text) { editSelected([&](Workspace& ws) { ws.name = text; }); });
    form->addRow(QStringLiteral("Name"), name_);
    server_ = new QLineEdit;
    connect(server_, &QLineEdit::textEdited, this,
            [this](const QString& text) { editSelected([&](Workspace& ws) { ws.server = text; }); });
    form->addRow(QStringLiteral("Server"), server_);
    keyField_ = new QLineEdit;
    keyField_->setEchoMode(QLineEdit::Password);
    // The key is only kept in memory while typing. editingFinished, or leaving the server, stores
    // it through commitKey.
    connect(keyField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        key_ = text;
        keyEdited_ = true;
    });
    connect(keyField_, &QLineEdit::editingFinished, this, &SettingsView::commitKey);
    form->addRow(QStringLiteral("Key"), keyField_);
    testButton_ = button(QStringLiteral("Test"));
    connect(testButton_, &QPushButton::clicked, this, [this] {
        if (selected_)
            runTest(*selected_);
    });
    testButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    form->addRow(QString(), testButton_);
    result_ = SystemLook::label({}, Style::caption);
    SystemLook::wrap(result_);
    form->addRow(QString(), result_);
    columns->addWidget(form_, 1, Qt::AlignTop);

    noSelection_ = secondaryLabel(QStringLiteral("Select a server"));
    noSelection_->setAlignment(Qt::AlignCenter);
    noSelection_->setMinimumHeight(130);
    columns->addWidget(noSelection_, 1);

    v->addWidget(legacyBody_);
    return section;
}

// Shows the section only when the accounts allow legacy servers, and the body only while
// legacyOpen_. It then brings the list, the selection and the form in line with the settings.
void SettingsView::refreshLegacy()
{
    Settings& s = *s_;
    legacy_->setVisible(a_->showLegacy());
    legacyToggle_->setArrowType(legacyOpen_ ? Qt::DownArrow : Qt::RightArrow);
    legacyBody_->setVisible(legacyOpen_);

    const auto& list = s.workspaces();
    // The list is rebuilt only when its ids differ from the settings in count or order. A rename
    // keeps the items, and with them the selection and the scroll position.
    bool same = list_->count() == int(list.size());
    for (int i = 0; same && i < list_->count(); ++i)
        same = list_->item(i)->data(Qt::UserRole).toString() == list[i].id.toString();
    // Blocks the list's signals, so setting the current row here does not call select() and loop
    // back into refresh.
    const QSignalBlocker block(list_);
    if (!same) {
        list_->clear();
        for (const Workspace& ws : list) {
            auto* item = new QListWidgetItem(list_);
            item->setData(Qt::UserRole, ws.id.toString());
        }
    }
    const auto ws = selectedWorkspace();
    for (int i = 0; i < list_->count(); ++i) {
        // The two lists now have the same length, so list[i] matches item i. An empty name shows
        // as "Untitled".
        const QString name = list[i].name.isEmpty() ? QStringLiteral("Untitled") : list[i].name;
        if (list_->item(i)->text() != name)
            list_->item(i)->setText(name);
        if (ws && list[i].id == ws->id && list_->currentRow() != i)
            list_->setCurrentRow(i);
    }
    if (!ws)
        list_->setCurrentRow(-1);

    minus_->setEnabled(ws.has_value());
    form_->setVisible(ws.has_value());
    noSelection_->setVisible(!ws);
    if (!ws)
        return;
    // Only when they differ, so typing keeps its cursor.
    if (name_->text() != ws->name)
        name_->setText(ws->name);
    if (server_->text() != ws->server)
        server_->setText(ws->server);
    testButton_->setText(testing_ ? QStringLiteral("Testing\u2026") : QStringLiteral("Test"));
    testButton_->setEnabled(!testing_);
    const auto line = testResult(ws->id);
    result_->setVisible(line.has_value());
    result_->setText(line.value_or(QString()));
    // Green only for a line starting with the success mark that runTest writes, and red for every
    // other line.
    SystemLook::tint(result_, line && line->startsWith(QChar(0x2713)) ? SystemLook::green() : SystemLook::red());
}

// Copies the list, edits the entry with the selected id, and writes the whole list back.
// Settings::changed then refreshes the view. An id that has gone in the meantime leaves the list
// unchanged.
void SettingsView::editSelected(const std::function<void(Workspace&)>& edit)
{
    // By id: a list changed meanwhile never takes the edit into another server.
    if (!s_ || !selected_)
        return;
    auto list = s_->workspaces();
    for (Workspace& ws : list) {
        if (ws.id == *selected_) {
            edit(ws);
            s_->setWorkspaces(list);
            return;
        }
    }
}

// Commits any pending key first. The new entry is written to the settings before select() so the
// refresh that follows finds it, and it is selected by the id it was given.
void SettingsView::add()
{
    if (!s_)
        return;
    commitKey();
    Workspace ws(QStringLiteral("New workspace"), QStringLiteral("https://"));
    auto list = s_->workspaces();
    list.push_back(ws);
    s_->setWorkspaces(list);
    select(ws.id);
}

// When the pending key belongs to the server being removed, the edit is dropped, so commitKey does
// not store a key for it. The server's name and test result go too, and the selection moves to the
// first remaining server, or to none.
void SettingsView::removeSelected()
{
    const auto ws = selectedWorkspace();
    if (!ws || !s_)
        return;
    if (keyOwner_ == ws->id)
        keyEdited_ = false;
    commitKey();
    a_->remove(*ws, worker_);
    // Its display name goes with it.
    auto names = s_->names();
    if (names.remove(idText(ws->id)))
        s_->setNames(names);
    test_.remove(ws->id);
    const auto& left = s_->workspaces();
    select(left.empty() ? std::nullopt : std::optional(left.front().id));
    refresh();
    if (onChange_)
        onChange_();
}

// Three endings: refused before sending, when the address is plain http to a non-local server;
// nothing, without askName_; or an asynchronous ask whose answer is stored as a result line.
void SettingsView::runTest(const QUuid& id)
{
    if (!s_)
        return;
    std::optional<Workspace> ws;
    for (const Workspace& w : s_->workspaces())
        if (w.id == id)
            ws = w;
    if (!ws)
        return;
    if (!safeForKey(*ws)) {
        test_.insert(id,
                     QStringLiteral("\u2717 Not sent: plain http would show the key to the network. Use https, "
                                    "or plain http only for a server on this computer."));
        refresh();
        emit testFinished();
        return;
    }
    if (!askName_)
        return;
    // A key being typed for this same server is used as typed, trimmed, without waiting for it to
    // be stored. Otherwise the stored key is used.
    const QString key = keyOwner_ == id ? key_.trimmed() : a_->keyFor(*ws);
    // testing_ turns the button into a disabled "Testing…" until the answer comes.
    testing_ = true;
    refresh();
    // The view may be gone when the answer arrives. The QPointer makes the callback return without
    // touching it.
    askName_(this, *ws, key, [self = QPointer<SettingsView>(this), id](const Result<QString>& name) {
        if (!self)
            return;
        if (name && self->s_) {
            // On success, the answered name is stored under the id's text in Settings::names(),
            // and onChange_ lets the owner pick it up.
            auto names = self->s_->names();
            names.insert(idText(id), name.value());
            self->s_->setNames(names);
            self->test_.insert(id, QStringLiteral("\u2713 Connected as ") + name.value());
            if (self->onChange_)
                self->onChange_();
        } else {
            self->test_.insert(id, QStringLiteral("\u2717 ") + name.errorText());
        }
        self->testing_ = false;
        self->refresh();
        emit self->testFinished();
    });
}

// --- Options -----------------------------------------------------------------

QWidget* SettingsView::buildOptions()
{
    // Builds the options section once. Each check box is recorded in toggles_ with closures that
    // read its value, write it and tell whether it is enabled, and refreshOptions uses these to
    // sync the boxes.
    auto* section = new QWidget;
    auto* v = new QVBoxLayout(section);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    Settings* s = s_;

    const auto toggle = [&](const QString& text, std::function<bool()> value, std::function<void(bool)> set,
                            std::function<bool()> enabled = {}) {
        auto* box = new CheckBox(Wording::shown(text));
        // toggled writes straight to the settings. refreshOptions blocks the box's signals while
        // setting it, so syncing never writes back.
        connect(box, &QCheckBox::toggled, this, [set](bool on) { set(on); });
        toggles_.push_back({box, std::move(value), std::move(set), std::move(enabled)});
        return box;
    };
    const auto headline = [&](const QString& text) { v->addWidget(SystemLook::label(text, Style::headline)); };

    headline(QStringLiteral("Sessions & calls"));
    v->addWidget(toggle(
        QStringLiteral("Offer to kick in when a call starts"), [s] { return s->offerCalls(); },
        [s](bool on) { s->setOfferCalls(on); }));
    // Enabled only while offering on calls is on.
    v->addWidget(toggle(
        QStringLiteral("Kick in on calls automatically (a panel always shows that it is recording)"),
        [s] { return s->autoRecordCalls(); }, [s](bool on) { s->setAutoRecordCalls(on); },
        [s] { return s->offerCalls(); }));
    v->addWidget(toggle(
        QStringLiteral("Live tips while Zelvan is active (from the project, about what is on screen)"),
        [s] { return s->liveTips(); }, [s](bool on) { s->setLiveTips(on); }));
    v->addWidget(toggle(
        QStringLiteral("Auto-pin slide and page changes (at most one every 2 min)"), [s] { return s->autoPin(); },
        [s](bool on) { s->setAutoPin(on); }));
    v->addWidget(toggle(
        QStringLiteral("Show what Zelvan hears while active (on this Mac only, nothing stored)"),
        [s] { return s->liveHearing(); }, [s](bool on) { s->setLiveHearing(on); }));
    // Enabled only while the accounts are signed in.
    v->addWidget(toggle(
        QStringLiteral("File clear team calls without asking (90%+ and people from that project on the call)"),
        [s] { return s->autoFileTeamCalls(); }, [s](bool on) { s->setAutoFileTeamCalls(on); },
        [a = a_] { return a && a->signedIn(); }));
    v->addWidget(wrapped(secondaryLabel(
        QStringLiteral("After each session Zelvan asks where it goes, with its suggestion preselected. Work sessions "
                       "suggest Personal (only you see it); no answer in 2 minutes keeps it in Personal."),
        Style::caption)));
    v->addWidget(divider());

    headline(QStringLiteral("Work day"));
    v->addWidget(toggle(
        QStringLiteral("Track my work day (frontmost app, idle time skipped)"), [s] { return s->trackWorkday(); },
        [s](bool on) { s->setTrackWorkday(on); }));
    // Window titles can be included only while the work day is tracked.
    v->addWidget(toggle(
        QStringLiteral("Include window titles"), [s] { return s->includeTitles(); },
        [s](bool on) { s->setIncludeTitles(on); }, [s] { return s->trackWorkday(); }));
    pickerRow_ = new QWidget;
    auto* picker = row(pickerRow_, v);
    picker->addWidget(SystemLook::label(QStringLiteral("Work day and End my day go to")));
    picker_ = new QComboBox;
    picker->addWidget(picker_, 1);
    pickerRow_->setMaximumWidth(380);
    // activated fires only on a user's pick, so refreshOptions' setCurrentIndex stores nothing.
    // The pick saves the project's slug and tells the owner.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        if (!s_)
            return;
        s_->setWorkdaySlug(picker_->itemData(index).toString());
        if (onChange_)
            onChange_();
    });

    // Puts a check box and its time picker in one row. Any time change is stored through the given
    // Settings member as a minute from minuteOf.
    const auto timed = [&](QCheckBox* box, QTimeEdit* time, void (Settings::*set)(int)) {
        auto* r = row(nullptr, v);
        r->addWidget(box);
        r->addWidget(time);
        r->addStretch(1);
        connect(time, &QTimeEdit::timeChanged, this, [this, set](const QTime& t) {
            if (s_)
                (s_.data()->*set)(minuteOf(t));
        });
    };
    wrapTime_ = timePicker();
    timed(toggle(
              QStringLiteral("End my day reminder at"), [s] { return s->wrapOn(); }, [s](bool on) { s->setWrapOn(on); }),
          wrapTime_, &Settings::setWrapMinute);
    v->addWidget(divider());

    headline(QStringLiteral("Coach"));
    auto* breakRow = row(nullptr, v);
    breakRow->addWidget(toggle(
        QStringLiteral("Break reminders after"), [s] { return s->breakReminders(); },
        [s](bool on) { s->setBreakReminders(on); }));
    breakStep_ = new QSpinBox;
    // 20 to 120 minutes in steps of 5.
    breakStep_->setRange(20, 120);
    breakStep_->setSingleStep(5);
    breakStep_->setSuffix(QStringLiteral(" min of activity"));
    // A stepper: the arrows move it, typing does not.
    breakStep_->findChild<QLineEdit*>()->setReadOnly(true);
    connect(breakStep_, &QSpinBox::valueChanged, this, [this](int minutes) {
        if (s_)
            s_->setBreakMinutes(minutes);
    });
    breakRow->addWidget(breakStep_);
    breakRow->addStretch(1);
    workoutTime_ = timePicker();
    timed(toggle(
              QStringLiteral("Workout reminder at"), [s] { return s->workoutOn(); },
              [s](bool on) { s->setWorkoutOn(on); }),
          workoutTime_, &Settings::setWorkoutMinute);
    // Parented to the section, so the guard lives as long as the fields it filters.
    auto* wheel = new WheelGuard(section);
    for (QWidget* field : std::initializer_list<QWidget*>{picker_, wrapTime_, breakStep_, workoutTime_})
        wheel->guard(field);
    return section;
}

void SettingsView::refreshOptions()
{
    Settings& s = *s_;
    // Sets each box from its value closure with signals blocked. A toggle without an enabled
    // closure is always enabled.
    for (const Toggle& t : toggles_) {
        const QSignalBlocker block(t.box);
        t.box->setChecked(t.value());
        t.box->setEnabled(!t.enabled || t.enabled());
    }

    // The picker shows only in project mode with more than one project, since with one there is
    // nothing to choose.
    const bool picking = a_->projectMode() && s.projects().size() > 1;
    pickerRow_->setVisible(picking);
    if (picking) {
        const QSignalBlocker block(picker_);
        QStringList shown;
        for (const Workspace& p : s.projects())
            shown << idText(p.id) << p.name << p.slug.value_or(QString());
        // Items are rebuilt only when a project's id, name or slug changes, so an open popup is
        // not reset on every refresh.
        if (shown.join(QChar(0)) != pickerShown_) {
            pickerShown_ = shown.join(QChar(0));
            picker_->clear();
            for (const Workspace& p : s.projects())
                picker_->addItem(p.name, p.slug.value_or(QString()));
        }
        const auto home = a_->home();
        // Selects the home project's slug. findData gives -1 when no item matches, which leaves
        // the picker blank.
        picker_->setCurrentIndex(picker_->findData(home ? home->slug.value_or(QString()) : QString()));
    }

    const auto setTime = [](QTimeEdit* edit, int minute, bool enabled) {
        const QSignalBlocker block(edit);
        // Set only when different, so a refresh never resets the time that is being edited.
        if (edit->time() != timeOf(minute))
            edit->setTime(timeOf(minute));
        edit->setEnabled(enabled);
    };
    setTime(wrapTime_, s.wrapMinute(), s.wrapOn());
    setTime(workoutTime_, s.workoutMinute(), s.workoutOn());
    const QSignalBlocker block(breakStep_);
    breakStep_->setValue(s.breakMinutes());
    breakStep_->setEnabled(s.breakReminders());
}

// --- Closing -----------------------------------------------------------------

void SettingsView::done()
{
    // Commits the pending key first, since closing may destroy the view.
    commitKey();
    // This view's own window, not whichever window has the focus.
    window()->close();
}

// Return, Enter and Escape reach here only when no child takes them, and each one ends like Done.
void SettingsView::keyPressEvent(QKeyEvent* event)
{
    // "Done" is the window's default button; Escape closes it as any dialog's.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
        done();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsView::showEvent(QShowEvent* event)
{
    // Once shown, the page is measured in the fonts and style it actually uses.
    QWidget::showEvent(event);
    // Only now in the fonts and style it shows in.
    fitFold();
}

// Hiding commits the key before the base handling, as closing the window does.
void SettingsView::hideEvent(QHideEvent* event)
{
    // The window closing ends the edit.
    commitKey();
    QWidget::hideEvent(event);
}
