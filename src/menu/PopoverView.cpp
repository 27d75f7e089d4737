/*
 * Builds the popover card's widgets from the model's state and keeps them in step with it. Each
 * stateChanged or fold change calls rebuild(), which either patches the recording figures in place
 * or throws the content away and builds every section anew. Each build records a mark for each
 * selectable id, so a selection change only retoggles looks. While a press is held or the panel is
 * parked, rebuilds are deferred through pending_ and replayed on release, hide or unpark. Each
 * build is measured and its height written to the model, and the scroll area then fits that height
 * into the room it is given.
 */
#include "menu/PopoverView.h"

#include "core/Fmt.h"
#include "core/Strings.h"
#include "menu/MenuModel.h"
#include "menu/PopoverBits.h"
#include "ui/Kbd.h"
#include "ui/Motion.h"
#include "ui/Orb.h"
#include "ui/Transition.h"
#include "ui/Wordmark.h"
#include "ui/ZVButton.h"
#include "ui/ZVCard.h"
#include "ui/ZVChip.h"
#include "ui/ZVFont.h"
#include "ui/ZVRow.h"
#include "ui/ZVSection.h"

#include <algorithm>
#include <QApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

using namespace PopoverBits;
using Rec = MenuState::Rec;

namespace {

// The inner padding between the card's edge and the sections; sectionGap also separates the last
// section from the footer.
constexpr int pad = 14;
constexpr int sectionGap = 12;
// The width inside an attention card (the popover's and the card's padding
// taken off), and the least its texts get beside the tag.
constexpr int attentionInside = PopoverView::cardWidth - 2 * pad - 2 * 10;
constexpr int minTextWidth = 180;

// The returned colour reads the named member from whichever palette it is given, so one field
// pointer serves both schemes.
Colour role(QColor Pal::*field)
{
    return [field](const Pal& p) { return p.*field; };
}

// The layout is made without a parent; the widget or layout it is added to takes it over.
QHBoxLayout* row(int spacing, QMargins margins = {})
{
    auto* l = new QHBoxLayout;
    l->setSpacing(spacing);
    l->setContentsMargins(margins);
    return l;
}

QVBoxLayout* column(int spacing, QMargins margins = {})
{
    auto* l = new QVBoxLayout;
    l->setSpacing(spacing);
    l->setContentsMargins(margins);
    return l;
}

// A parentless widget that takes ownership of `layout`.
QWidget* holding(QLayout* layout)
{
    auto* w = new QWidget;
    w->setLayout(layout);
    return w;
}

// The colour a button's label takes: the button's own ink, at an opacity.
Colour ink(ZVButton* button, qreal opacity = 1)
{
    // foreground() is read on each call, not captured once; opacity 0.6 on an opaque ink gives
    // alpha 0.6.
    return [button, opacity](const Pal&) {
        QColor c = button->foreground();
        c.setAlphaF(float(c.alphaF() * opacity));
        return c;
    };
}

// The parts of a line, each kept whole: too long for its room, the line
// breaks only between them.
QString unbroken(const QStringList& parts)
{
    QStringList kept;
    for (const QString& part : parts)
        kept << QString(part).replace(u' ', QChar(0x00A0));
    return kept.join(QStringLiteral(" · "));
}

QString countsText(const MenuState::Rec& rec)
{
    // Both counts are upper-cased; "NO MIC" is added only when the microphone is off.
    QStringList parts = {counted(rec.shots, QStringLiteral("shot")).toUpper(),
                         counted(rec.pins, QStringLiteral("pin")).toUpper()};
    if (!rec.mic)
        parts << QStringLiteral("NO MIC");
    return unbroken(parts);
}

// A widget just put into a shown popover, shown at once rather than in a
// later turn as a layout shows it: until then the layouts count it out, and
// the height measured meanwhile would leave the footer outside the card and
// drop the scrolled place to the top.
void showNow(QWidget* widget)
{
    // In a hidden parent nothing is done: the widget shows along with its parent later.
    if (widget->parentWidget() && widget->parentWidget()->isVisible())
        widget->show();
}

// The dim line under a list cut short.
QVBoxLayout* moreLine(int n)
{
    // Inset 10 on each side, as the "Up next" note is.
    auto* padded = column(0, QMargins(10, 4, 10, 4));
    padded->addWidget(new Text(MenuState::more(n), ZVFont::sans(12.5), role(&Pal::tx3)));
    return padded;
}

} // namespace

// Delegates with a fresh inner widget that becomes the card's contents.
PopoverView::PopoverView(MenuModel& m, bool scroll, QWidget* parent)
    : PopoverView(m, scroll, new QWidget, parent)
{
}

PopoverView::PopoverView(MenuModel& m, bool scroll, QWidget* inside, QWidget* parent)
    : ZVCard(inside, PopoverView::cornerRadius, false, parent)
    , m_(m)
    , scroll_(scroll)
{
    holderLayout_ = column(0);
    // The stretch sits after the content, which is always inserted at index 0, so the content
    // hangs at the top.
    holderLayout_->addStretch(1);
    // With scrolling, the card's inside is a column of the scroll area over the footer slot and
    // holder_ is the scrolled widget; without it, holder_ is the inside itself and the footer
    // joins the sections.
    if (scroll) {
        // The footer stays under the scrolled sections, so Quit is always in reach.
        scrollArea_ = new QScrollArea;
        footerSlot_ = new QWidget;
        footerSlot_->setObjectName(QStringLiteral("footer"));
        footerLayout_ = column(0, QMargins(pad, sectionGap, pad, pad));
        footerSlot_->setLayout(footerLayout_);
        auto* frame = column(0);
        frame->addWidget(scrollArea_);
        frame->addWidget(footerSlot_);
        inside->setLayout(frame);
        holder_ = new QWidget;
        holder_->setLayout(holderLayout_);
        scrollArea_->setFrameShape(QFrame::NoFrame);
        // The holder follows the viewport's width; only vertical scrolling is possible.
        scrollArea_->setWidgetResizable(true);
        scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scrollArea_->setFocusPolicy(Qt::NoFocus);
        // The card's own surface shows through.
        scrollArea_->viewport()->setAutoFillBackground(false);
        scrollArea_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        scrollArea_->setWidget(holder_);
        holder_->setAutoFillBackground(false);
    } else {
        holder_ = inside;
        holder_->setLayout(holderLayout_);
    }
    // With a fixed width, every height measure below can use cardWidth.
    setFixedWidth(cardWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    connect(&m_, &MenuModel::stateChanged, this, &PopoverView::rebuild);
    connect(&m_, &MenuModel::upNextOpenChanged, this, &PopoverView::rebuild);
    connect(&m_, &MenuModel::selectedChanged, this, &PopoverView::showSelection);
    connect(&m_, &MenuModel::contentHeightChanged, this, &PopoverView::applyHeight);
    // An application-wide filter, because presses and releases go to the child widgets, not to the
    // card.
    qApp->installEventFilter(this);
    rebuild();
}

bool PopoverView::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // Only a press on a widget inside the card sets the hold; a press elsewhere leaves held_
        // as it is.
        if (watched->isWidgetType() && isAncestorOf(static_cast<QWidget*>(watched)))
            held_ = true;
        break;
    case QEvent::MouseButtonRelease:
        // Any release anywhere ends the hold. The queued call lets the release finish its clicks
        // before the content they sit in is replaced.
        if (held_) {
            held_ = false;
            // After the release has done its work on the widgets it was meant for.
            if (pending_)
                QMetaObject::invokeMethod(this, &PopoverView::rebuild, Qt::QueuedConnection);
        }
        break;
    default:
        break;
    }
    // The filter never consumes an event.
    return ZVCard::eventFilter(watched, event);
}

void PopoverView::hideEvent(QHideEvent* event)
{
    ZVCard::hideEvent(event);
    // A press the popover closed under never gets its release here.
    held_ = false;
    // A rebuild deferred by the hold runs now; while parked it only marks itself pending again.
    if (pending_)
        rebuild();
}

void PopoverView::setRoom(int height)
{
    // For example, a room of -10 becomes 0, and anything above maxHeight is capped to it.
    room_ = std::clamp(height, 0, int(maxHeight));
    applyHeight();
}

void PopoverView::scrollToTop()
{
    if (scrollArea_)
        scrollArea_->verticalScrollBar()->setValue(0);
}

void PopoverView::run(const std::optional<QString>& id, bool keepOpen)
{
    // An element with no id does nothing; perform() ignores unknown ids.
    if (id)
        m_.perform(*id, keepOpen);
}

bool PopoverView::isSelected(const std::optional<QString>& id) const
{
    // False when either side is empty.
    return id && m_.selected() && *id == *m_.selected();
}

void PopoverView::mark(const std::optional<QString>& id, QWidget* widget, std::function<void(bool)> set)
{
    // An element without an id gets no mark and can never look selected; the setter is called once
    // now with the current selection, then kept for showSelection().
    if (!id)
        return;
    set(isSelected(id));
    marks_.push_back({*id, widget, std::move(set)});
}

void PopoverView::showSelection()
{
    QWidget* shown = nullptr;
    for (const Mark& mk : marks_) {
        // A mark with a null widget is skipped.
        if (!mk.widget)
            continue;
        const bool on = isSelected(mk.id);
        mk.set(on);
        // Only the first selected mark in build order is scrolled to.
        if (on && !shown)
            shown = mk.widget;
    }
    // The keyboard may move to an element scrolled out of sight.
    if (scrollArea_ && shown)
        scrollArea_->ensureWidgetVisible(shown, 0, 8);
}

bool PopoverView::updateInPlace()
{
    // Nothing built yet, or the fold changed since the last build, forces a full build.
    if (!content_ || !built_ || builtUpNextOpen_ != m_.upNextOpen())
        return false;
    const MenuState& s = m_.s();
    // Everything but the recording is compared by giving a copy of the new state the built
    // recording.
    MenuState rest = s;
    rest.rec = built_->rec;
    if (!(rest == *built_))
        return false;
    // An identical state needs nothing; built_ stays as it is.
    if (s.rec == built_->rec)
        return true;
    // The recording's clock ticks every second: only its figures change.
    if (!s.rec.isRecording() || !built_->rec.isRecording() || !clock_ || !counts_)
        return false;
    clock_->setText(Fmt::clock(s.rec.elapsed));
    counts_->setText(countsText(s.rec));
    // built_ takes the new figures for the next comparison; the counts can wrap onto another line,
    // so the height is measured again.
    built_ = s;
    measure();
    return true;
}

void PopoverView::park()
{
    // Only a flag: rebuild() defers until unpark().
    parked_ = true;
}

bool PopoverView::unpark()
{
    // True only when a deferred rebuild replaced the content. With nothing pending, or an in-place
    // update, it gives false, and the controller then shows the panel at once.
    parked_ = false;
    if (!pending_)
        return false;
    const QWidget* was = content_;
    rebuild();
    return content_ != was;
}

void PopoverView::rebuild()
{
    if (held_ || parked_) {
        pending_ = true;
        return;
    }
    // Cleared before building, so only a new defer sets it again.
    pending_ = false;
    if (updateInPlace())
        return;
    // The marks point at widgets that are about to go.
    marks_.clear();
    // Fading out happens only while shown; a hidden popover just swaps its content.
    if (content_ && m_.shown()) {
        // What goes from an open popover fades out where it was.
        const auto& now = m_.s().attention;
        for (QWidget* card : content_->findChildren<QWidget*>()) {
            const QString name = card->objectName();
            // Cards are found by the "attn." object name given at build; mid(5) strips those five
            // characters to get the id.
            if (!name.startsWith(QLatin1String("attn.")))
                continue;
            const QString id = name.mid(5);
            if (std::none_of(now.begin(), now.end(), [&](const MenuState::Attn& a) { return a.id == id; }))
                Transition::leave(card, this, Motion::spring());
        }
        // Folding in an open popover fades the old body out.
        if (upNextBody_ && !m_.upNextOpen())
            Transition::leave(upNextBody_, this, Motion::spring());
    }
    if (content_) {
        // Later: a click handler of the old content may be what rebuilt it.
        content_->hide();
        holderLayout_->removeWidget(content_);
        content_->deleteLater();
    }
    const MenuState& s = m_.s();
    // The bottom padding is added only when the footer is among the sections; the footer slot has
    // its own padding.
    auto* sections = column(sectionGap, QMargins(pad, pad, pad, footerSlot_ ? 0 : pad));
    sections->addWidget(header());
    sections->addWidget(recordBlock());
    if (s.openBoard)
        sections->addWidget(openBoard(*s.openBoard));
    // An empty quick row would only add a gap.
    if (!s.quick.empty())
        sections->addWidget(quickRow());
    if (!s.attention.empty())
        sections->addWidget(attention());
    else
        shownAttention_ = QStringList();
    sections->addWidget(upNext());
    if (s.workday)
        sections->addWidget(workday());
    if (!s.projects.empty() || s.newProject)
        sections->addWidget(projects());
    // The footer is replaced on every full build, retired the same way as the content.
    if (footerSlot_) {
        if (footer_) {
            footer_->hide();
            footerLayout_->removeWidget(footer_);
            footer_->deleteLater();
        }
        footer_ = footer();
        footerLayout_->addWidget(footer_);
        showNow(footer_);
        // The footer lives outside content_, so its children need their focus cleared here too.
        for (QWidget* w : footer_->findChildren<QWidget*>())
            w->setFocusPolicy(Qt::NoFocus);
    } else {
        sections->addWidget(footer());
    }
    content_ = holding(sections);
    // The panel takes every key; nothing inside may keep the focus.
    for (QWidget* w : content_->findChildren<QWidget*>())
        w->setFocusPolicy(Qt::NoFocus);
    // Index 0, ahead of the stretch.
    holderLayout_->insertWidget(0, content_);
    showNow(content_);
    // The two values updateInPlace() compares against.
    built_ = s;
    builtUpNextOpen_ = m_.upNextOpen();
    measure();
}

namespace {

int heightAt(QLayout* l, int width)
{
    // Activated first so pending changes are counted; wrapping text reports a height for the
    // width, and other layouts give their size hint.
    l->activate();
    return l->hasHeightForWidth() ? l->totalHeightForWidth(width) : l->totalSizeHint().height();
}

} // namespace

int PopoverView::footerHeight() const
{
    return footerSlot_ ? heightAt(footerLayout_, cardWidth) : 0;
}

int PopoverView::measuredHeight() const
{
    // content_ must exist; measure() is called only after a build.
    return heightAt(content_->layout(), cardWidth) + footerHeight();
}

void PopoverView::measure()
{
    if (scroll_) {
        const qreal h = measuredHeight();
        // Small differences are not written back, so a layout never chases itself.
        if (std::abs(h - m_.contentHeight()) > 0.5)
            m_.setContentHeight(h);
    }
    // It runs even when the height did not change; a changed height also reaches applyHeight()
    // through contentHeightChanged.
    applyHeight();
}

void PopoverView::applyHeight()
{
    if (!scrollArea_)
        return;
    // A slim bar in the palette's line colour instead of the platform's.
    const Pal& p = Pal::of(this);
    // Set again on each call, so the handle takes the colour of the palette in force at that time.
    scrollArea_->verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { width: 8px; background: transparent; margin: 6px 2px 6px 0; }"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
            .arg(p.ln3.name()));
    const qreal h = m_.contentHeight();
    // The bar appears only when the content is taller than the room.
    scrollArea_->setVerticalScrollBarPolicy(h > room_ ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // Content 500, room 400 and footer 60 give a scroll area of 340, so 400 in all; content 300
    // gives 240. max(0) covers a footer taller than the room.
    scrollArea_->setFixedHeight(std::max(0, int(std::ceil(std::min<qreal>(h, room_))) - footerHeight()));
}

// --- Header ---------------------------------------------------------------

QWidget* PopoverView::header()
{
    const MenuState& s = m_.s();
    auto* stack = column(6);

    auto* top = row(6);
    top->addWidget(new Wordmark(15), 0, Qt::AlignVCenter);
    top->addStretch(1);
    // REC while recording, "live" for an accent tone, "idle" otherwise.
    if (s.rec.isRecording()) {
        auto* rec = row(5);
        rec->addWidget(new Dot(6, role(&Pal::red)), 0, Qt::AlignVCenter);
        rec->addWidget(
            new Text(QStringLiteral("REC"), ZVFont::tracked(ZVFont::mono(10, QFont::Bold), 1), role(&Pal::red)));
        top->addLayout(rec);
    } else if (s.statusTone == ZVChip::Tone::accent) {
        top->addWidget(new ZVChip(QStringLiteral("live"), ZVChip::Tone::accent), 0, Qt::AlignVCenter);
    } else {
        top->addWidget(new ZVChip(QStringLiteral("idle"), ZVChip::Tone::plain), 0, Qt::AlignVCenter);
    }
    stack->addLayout(top);

    auto* names = row(6);
    names->addWidget(new Text(s.name, ZVFont::sans(14, QFont::DemiBold), role(&Pal::tx)), 0, Qt::AlignBaseline);
    // Without a subtitle, a stretch keeps the name at the left.
    if (!s.sub.isEmpty())
        names->addWidget(new Text(QStringLiteral("· ") + s.sub, ZVFont::sans(13), role(&Pal::tx2)), 1);
    else
        names->addStretch(1);
    stack->addLayout(names);

    if (!s.status.isEmpty()) {
        // The status takes the accent colour only when the tone is accent.
        const bool live = s.statusTone == ZVChip::Tone::accent;
        stack->addWidget(new Text(s.status.toUpper(), ZVFont::tracked(ZVFont::mono(10, QFont::Medium), 1),
                                  role(live ? &Pal::ac : &Pal::tx3)));
    }
    return holding(stack);
}

// --- Record block -----------------------------------------------------------

QWidget* PopoverView::recordBlock()
{
    const MenuState& s = m_.s();
    // The same id starts and stops; it is read when clicked.
    const auto runRec = [this] { run(m_.s().recID); };

    switch (s.rec.kind) {
    case Rec::Kind::idle: {
        auto* button = new ZVButton(QString(), ZVButton::Look{ZVButton::Kind::primary, 44, true, isSelected(s.recID)});
        auto* label = row(10);
        label->addWidget(new RecordMark);
        auto* words = column(1);
        words->addWidget(new Text(QStringLiteral("Kick in"), ZVFont::sans(14, QFont::DemiBold), ink(button)));
        words->addWidget(new Text(QStringLiteral("records screen & audio"), ZVFont::sans(11), ink(button, 0.75)));
        label->addLayout(words, 1);
        label->addWidget(
            new Text(MenuState::hint(MenuState::kickInKey), ZVFont::mono(10.5, QFont::DemiBold), ink(button, 0.6)));
        button->setLabel(new Wide(label));
        // With no record id the button is disabled, gets an empty object name and no mark.
        button->setEnabled(s.recID.has_value());
        button->setObjectName(s.recID.value_or(QString()));
        connect(button, &QAbstractButton::clicked, this, runRec);
        mark(s.recID, button, [button](bool on) {
            auto look = button->look();
            look.selected = on;
            button->setLook(look);
        });
        return button;
    }
    // Starting and saving show no button and no mark, so nothing here is selectable then.
    case Rec::Kind::starting:
    case Rec::Kind::saving: {
        auto* line = row(10, QMargins(12, 0, 12, 0));
        line->addWidget(new Spinner(role(&Pal::tx2)));
        line->addWidget(new Text(s.rec.kind == Rec::Kind::starting ? QStringLiteral("Kicking in…")
                                                                   : QStringLiteral("Saving session…"),
                                 ZVFont::sans(13, QFont::Medium), role(&Pal::tx2)),
                        1);
        auto* box = new Box({10, role(&Pal::bg2), role(&Pal::ln2)}, line);
        box->setFixedHeight(44);
        return box;
    }
    case Rec::Kind::recording: {
        auto* line = row(12, QMargins(10, 10, 10, 10));
        line->addWidget(new Orb(34, true));
        auto* figures = column(2);
        // clock_ and counts_ are kept so that updateInPlace() can retext them each second.
        clock_ = new Text(Fmt::clock(s.rec.elapsed), ZVFont::mono(18, QFont::DemiBold), role(&Pal::tx));
        figures->addWidget(clock_);
        counts_ = new Text(countsText(s.rec), ZVFont::tracked(ZVFont::mono(9.5, QFont::DemiBold), 0.9),
                           role(&Pal::tx3), Text::Mode::wrap);
        figures->addWidget(counts_);
        line->addLayout(figures, 1);

        auto* wrap = new ZVButton(QString(), ZVButton::Look{ZVButton::Kind::danger, 30, false, isSelected(s.recID)});
        auto* label = row(6);
        label->addWidget(new Dot(9, ink(wrap), 2), 0, Qt::AlignVCenter);
        label->addWidget(new Text(QStringLiteral("Wrap up"), ZVFont::sans(12.5, QFont::DemiBold), ink(wrap)));
        wrap->setLabel(holding(label));
        wrap->setObjectName(s.recID.value_or(QString()));
        connect(wrap, &QAbstractButton::clicked, this, runRec);
        mark(s.recID, wrap, [wrap](bool on) {
            auto look = wrap->look();
            look.selected = on;
            wrap->setLook(look);
        });
        line->addWidget(wrap, 0, Qt::AlignVCenter);

        const auto tint = [](const Pal& p) {
            QColor c = p.red;
            // A faint red wash: alpha 0.08 on dark palettes, 0.06 on light ones.
            c.setAlphaF(p.dark ? 0.08f : 0.06f);
            return c;
        };
        return new Box({12, tint, faded(role(&Pal::red), 0.35)}, line);
    }
    }
    // Only reached if the kind holds a value outside the cases above.
    return new QWidget;
}

// --- Open board -------------------------------------------------------------

QWidget* PopoverView::openBoard(const QString& id)
{
    auto* button = new ZVButton(QString(), ZVButton::Look{ZVButton::Kind::ghost, 40, true, isSelected(id)});
    auto* label = row(10);
    label->addWidget(new Glyph(QStringLiteral("rectangle.grid.2x2"), 14, role(&Pal::ac)));
    label->addWidget(new Text(QStringLiteral("Open board"), ZVFont::sans(14, QFont::DemiBold), ink(button)), 1);
    label->addWidget(
        new Text(MenuState::hint(MenuState::openBoardKey), ZVFont::mono(10.5, QFont::DemiBold), ink(button, 0.6)));
    button->setLabel(new Wide(label));
    button->setObjectName(id);
    connect(button, &QAbstractButton::clicked, this, [this, id] { run(id); });
    mark(id, button, [button](bool on) {
        auto look = button->look();
        look.selected = on;
        button->setLook(look);
    });
    return button;
}

// --- Quick row --------------------------------------------------------------

QWidget* PopoverView::quickRow()
{
    auto* tiles = row(8);
    for (const MBtn& b : m_.s().quick) {
        // The glyph is chosen by id: "q.pin" and "q.voice" have their own, and any other id gets
        // the arrow.
        const QString symbol = b.id == QLatin1String("q.pin") ? QStringLiteral("pin")
            : b.id == QLatin1String("q.voice")                ? QStringLiteral("waveform")
                                                              : QStringLiteral("arrow.up.right.square");
        auto* stack = column(4, QMargins(4, 8, 4, 8));
        stack->addWidget(new Glyph(symbol, 14, role(&Pal::ac)), 0, Qt::AlignHCenter);
        stack->addWidget(new Text(b.title, ZVFont::sans(12, QFont::DemiBold), role(&Pal::tx)), 0, Qt::AlignHCenter);
        // A single space when there is no key, so the tile keeps its hint line.
        stack->addWidget(new Text(b.kbd ? MenuState::hint(*b.kbd) : QStringLiteral(" "),
                                  ZVFont::mono(9.5, QFont::Medium), role(&Pal::tx3)),
                         0, Qt::AlignHCenter);
        auto* tile = new Box({10, role(&Pal::bg1), role(&Pal::ln2), {}, faded(role(&Pal::ac), 0.6)}, stack,
                             [this, id = b.id] { run(id); });
        tile->setObjectName(b.id);
        // Expanding with stretch 1, the tiles share the row equally.
        tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        pressShrinks(tile);
        mark(b.id, tile, [tile](bool on) { tile->setSelected(on); });
        tiles->addWidget(tile, 1);
    }
    return holding(tiles);
}

// --- Attention --------------------------------------------------------------

QWidget* PopoverView::attention()
{
    auto* cards = column(8);
    QStringList ids;
    for (const MenuState::Attn& a : m_.s().attention) {
        ids << a.id;
        auto* stack = column(6, QMargins(10, 10, 10, 10));

        auto* texts = column(2);
        texts->addWidget(new Text(a.title, ZVFont::sans(13, QFont::DemiBold), role(&Pal::tx), Text::Mode::wrap));
        if (a.detail)
            texts->addWidget(new Text(*a.detail, ZVFont::sans(12), role(&Pal::tx2), Text::Mode::wrap));
        // A tag too long to leave the texts a readable column beside it takes the
        // first line to itself.
        auto* chip = new ZVChip(a.tag, a.tone);
        // For example, a chip 60 wide leaves attentionInside - 68 beside it; at 180 or more the
        // texts sit in a row beside the chip, otherwise the chip takes a line above them.
        const bool beside = attentionInside - chip->sizeHint().width() - 8 >= minTextWidth;
        QBoxLayout* head = beside ? static_cast<QBoxLayout*>(row(8)) : column(6);
        head->addWidget(chip, 0, beside ? Qt::AlignTop : Qt::AlignLeft);
        head->addLayout(texts, 1);
        // The tap box gets no mark of its own; the card is marked under the open id below, so
        // selecting it lights the whole card.
        if (a.open) {
            // The card's text opens it; without an open id it is inert.
            auto* tap = new Box({12, {}, {}}, head, [this, id = *a.open] { run(id); });
            tap->setObjectName(*a.open);
            stack->addWidget(tap);
        } else {
            stack->addLayout(head);
        }

        if (!a.buttons.empty()) {
            // Stacked buttons form a column; otherwise the leading stretch pushes a row of them to
            // the right.
            QBoxLayout* buttons = a.stacked ? static_cast<QBoxLayout*>(column(5)) : row(6);
            if (!a.stacked)
                buttons->addStretch(1);
            for (const MBtn& b : a.buttons) {
                const auto kind = b.primary ? ZVButton::Kind::primary : ZVButton::Kind::ghost;
                auto* button = new ZVButton(b.title,
                                            ZVButton::Look{kind, a.stacked ? 28.0 : 26.0, a.stacked, isSelected(b.id)});
                button->setObjectName(b.id);
                connect(button, &QAbstractButton::clicked, this, [this, id = b.id] { run(id); });
                mark(b.id, button, [button](bool on) {
                    auto look = button->look();
                    look.selected = on;
                    button->setLook(look);
                });
                buttons->addWidget(button);
            }
            stack->addLayout(buttons);
        }

        auto* card = new Box({12, role(&Pal::bg1), role(&Pal::ln2), {}, faded(role(&Pal::ac), 0.6)}, stack);
        card->setObjectName(QStringLiteral("attn.") + a.id);
        mark(a.open, card, [card](bool on) { card->setSelected(on); });
        cards->addWidget(card);
        // A card new to an open popover slides in from the top, fading in.
        if (m_.shown() && shownAttention_ && !shownAttention_->contains(a.id))
            Transition::enter(card, {0, 1, 1}, Motion::spring());
    }
    // The ids shown now, for the next rebuild's comparison.
    shownAttention_ = ids;
    return holding(cards);
}

// --- Up next ----------------------------------------------------------------

QWidget* PopoverView::upNext()
{
    const MenuState& s = m_.s();
    auto* stack = column(6);

    auto* heading = row(6, QMargins(4, 3, 4, 3));
    heading->addWidget(new ZVSection(QStringLiteral("Up next"),
                                     s.upNextCount >= 1 ? std::optional(QString::number(s.upNextCount)) : std::nullopt),
                       1);
    heading->addWidget(new Glyph(QStringLiteral("chevron.right"), 10, role(&Pal::tx3), m_.upNextOpen()));
    auto* toggle = new Box({6, {}, {}, {}, faded(role(&Pal::ac), 0.5)}, heading, [this] {
        // Read at the click: the toggle flips the fold, which rebuilds this view.
        run(m_.s().upNextToggle, true);
    });
    // With no toggle id the object name is empty and mark() adds nothing.
    toggle->setObjectName(s.upNextToggle.value_or(QString()));
    mark(s.upNextToggle, toggle, [toggle](bool on) { toggle->setSelected(on); });
    stack->addWidget(toggle);

    if (m_.upNextOpen()) {
        auto* body = column(2);
        auto* bodyView = holding(body);
        if (s.upNextNote) {
            auto* note = new Text(*s.upNextNote, ZVFont::sans(12.5), role(&Pal::tx3), Text::Mode::wrap);
            auto* padded = column(0, QMargins(10, 4, 10, 4));
            padded->addWidget(note);
            body->addLayout(padded);
        }
        for (const MenuState::Group& g : s.groups) {
            // Group names appear only when there is more than one group.
            if (s.groups.size() > 1) {
                auto* name = column(0, QMargins(10, 6, 10, 1));
                name->addWidget(new Text(g.name.toUpper(), ZVFont::tracked(ZVFont::mono(9.5, QFont::Bold), 1.2),
                                         role(&Pal::silver)));
                body->addLayout(name);
            }
            for (const MenuState::TodoRow& r : g.items)
                body->addWidget(todoRow(r));
        }
        if (s.upNextMore > 0)
            body->addLayout(moreLine(s.upNextMore));
        stack->addWidget(bodyView);
        // Kept so that folding later can fade this body out.
        upNextBody_ = bodyView;
        // Unfolded in an open popover, the body slides down from the heading.
        if (m_.shown() && shownUpNextOpen_ == false)
            Transition::enter(bodyView, {0, 1, 1}, Motion::spring());
    }
    shownUpNextOpen_ = m_.upNextOpen();
    return holding(stack);
}

QWidget* PopoverView::todoRow(const MenuState::TodoRow& r)
{
    auto* line = row(8, QMargins(8, 3, 8, 3));

    auto* label = row(8);
    label->addWidget(new Dot(6, r.busy ? role(&Pal::ac) : faded(role(&Pal::tx3), 0.5)), 0, Qt::AlignVCenter);
    label->addWidget(new Text(r.title, ZVFont::sans(12.5, r.busy ? QFont::DemiBold : QFont::Normal), role(&Pal::tx)), 1);
    label->addSpacing(4);
    // A click on the title runs its id without keepOpen, so the popover closes; the Start and Done
    // buttons below keep it open.
    auto* title = new Box({8, {}, {}}, label, [this, id = r.id] { run(id); });
    title->setObjectName(r.id);
    // The tooltip shows meta when present, else the title.
    title->setToolTip(r.meta.value_or(r.title));
    title->setMinimumHeight(22);
    line->addWidget(title, 1);

    const auto addButton = [&](const QString& text, ZVButton::Kind kind, const QString& id) {
        auto* button = new ZVButton(text, ZVButton::Look{kind, 22, false, isSelected(id)});
        button->setObjectName(id);
        connect(button, &QAbstractButton::clicked, this, [this, id] { run(id, true); });
        mark(id, button, [button](bool on) {
            auto look = button->look();
            look.selected = on;
            button->setLook(look);
        });
        line->addWidget(button, 0, Qt::AlignVCenter);
    };
    if (r.start)
        addButton(QStringLiteral("Start"), ZVButton::Kind::quiet, *r.start);
    // Done is always added; Start only when the row has a start id.
    addButton(QStringLiteral("Done"), ZVButton::Kind::ghost, r.done);

    // Only the row's own id lights the row; a selected button lights itself.
    auto* box = new Box({8, {}, {}, role(&Pal::bg3), faded(role(&Pal::ac), 0.45)}, line);
    mark(r.id, box, [box](bool on) { box->setSelected(on); });
    return box;
}

// --- Work day ---------------------------------------------------------------

QWidget* PopoverView::workday()
{
    const MenuState::Workday& w = *m_.s().workday;
    auto* line = row(8, QMargins(10, 0, 10, 0));
    line->addWidget(new Glyph(QStringLiteral("clock"), 12, role(&Pal::tx3)));
    // Too long beside its button, the line goes on below rather than losing
    // its end (until when it is paused); it breaks only between its parts.
    line->addWidget(new Text(unbroken(w.line.split(QStringLiteral(" · "))), ZVFont::mono(11, QFont::Medium),
                             role(&Pal::tx2), Text::Mode::wrap),
                    1);
    if (w.button) {
        const QString id = w.button->id;
        auto* button = new ZVButton(w.button->title, ZVButton::Look{ZVButton::Kind::quiet, 22, false, isSelected(id)});
        button->setObjectName(id);
        // The work day button keeps the popover open.
        connect(button, &QAbstractButton::clicked, this, [this, id] { run(id, true); });
        mark(id, button, [button](bool on) {
            auto look = button->look();
            look.selected = on;
            button->setLook(look);
        });
        line->addWidget(button);
    }
    return holding(line);
}

// --- Projects ---------------------------------------------------------------

QWidget* PopoverView::projects()
{
    const MenuState& s = m_.s();
    auto* stack = column(2);
    auto* heading = column(0, QMargins(4, 0, 4, 2));
    heading->addWidget(new ZVSection(QStringLiteral("Projects")));
    stack->addLayout(heading);

    const auto addRow = [&](const QString& id, ZVRow::Content content, QWidget* trailing) {
        // The look starts from the selection at build time; the mark keeps it current afterwards.
        content.selected = isSelected(id);
        auto* r = new ZVRow(
            content, [this, id] { run(id); }, trailing);
        r->setObjectName(id);
        mark(id, r, [r](bool on) {
            auto c = r->content();
            c.selected = on;
            r->setContent(c);
        });
        stack->addWidget(r);
    };
    for (const MenuState::Proj& p : s.projects) {
        auto* trailing = row(6);
        if (p.seat)
            trailing->addWidget(
                new Text(p.seat->toUpper(), ZVFont::tracked(ZVFont::mono(9, QFont::Bold), 0.8), role(&Pal::silver)));
        trailing->addWidget(new Glyph(QStringLiteral("arrow.right"), 10, role(&Pal::tx3)));
        auto* t = holding(trailing);
        // Mouse events pass through the trailing texts to the row underneath.
        t->setAttribute(Qt::WA_TransparentForMouseEvents);
        addRow(p.id, {QStringLiteral("square.grid.2x2"), p.name}, t);
    }
    if (s.projectsMore > 0)
        stack->addLayout(moreLine(s.projectsMore));
    if (s.newProject)
        addRow(*s.newProject, {QStringLiteral("plus"), QStringLiteral("New project…"), std::nullopt, false, true},
               nullptr);
    return holding(stack);
}

// --- Footer -----------------------------------------------------------------

QWidget* PopoverView::footer()
{
    auto* stack = column(0);
    // A one-pixel rule in the line colour above the entries.
    auto* rule = new Box({0, role(&Pal::ln), {}}, row(0));
    rule->setFixedHeight(1);
    stack->addWidget(rule);
    stack->addSpacing(6);
    for (const MenuState::FooterEntry& f : m_.s().footer) {
        const QString id = f.button.id;
        // A key cap only for entries with a key; it too lets clicks through to its row.
        QWidget* trailing = f.button.kbd ? new Kbd(*f.button.kbd) : nullptr;
        if (trailing)
            trailing->setAttribute(Qt::WA_TransparentForMouseEvents);
        ZVRow::Content content{f.symbol, f.button.title};
        content.selected = isSelected(id);
        auto* r = new ZVRow(
            content, [this, id] { run(id); }, trailing);
        r->setObjectName(id);
        mark(id, r, [r](bool on) {
            auto c = r->content();
            c.selected = on;
            r->setContent(c);
        });
        stack->addWidget(r);
    }
    return holding(stack);
}
