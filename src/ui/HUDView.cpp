/*
 * Draws the recording panel's content for one HUDModel in one of three bodies, all built once and
 * hidden: a dot button, a pill capsule, and a card with controls and a feed. Each model change
 * runs refresh. refresh updates the card and every elapsed-time text, swaps the visible body, lays
 * everything out at once, and emits refreshed so the owner can resize the panel. A single-shot
 * timer fires on the session's whole seconds while the view is visible and not a dot. On each tick
 * it emits refreshed only when the time text changes length. The view paints the capsule's and the
 * card's shadows beneath them.
 */
#include "ui/HUDView.h"

#include "core/Clock.h"
#include "core/Fmt.h"
#include "platform/Wording.h"
#include "ui/FeedRow.h"
#include "ui/Floating.h"
#include "ui/Orb.h"
#include "ui/PaintButton.h"
#include "ui/PalText.h"
#include "ui/ShadowEffect.h"
#include "ui/SystemLook.h"
#include "ui/TextRun.h"
#include "ui/Transition.h"
#include "ui/ZVButton.h"
#include "ui/ZVCard.h"
#include "ui/ZVFont.h"
#include "ui/ZVSection.h"

#include <algorithm>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

namespace {

using Mode = HUDModel::Mode;

// A filled circle in a palette colour.
class Dot : public QWidget {
public:
    // The colour is looked up from the palette on every paint, so the dot follows palette changes.
    // The size is truncated to whole pixels.
    Dot(qreal size, std::function<QColor(const Pal&)> colour, qreal opacity = 1)
        : colour_(std::move(colour))
        , opacity_(opacity)
    {
        setFixedSize(int(size), int(size));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(opacity_);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour_(Pal::of(this)));
        painter.drawEllipse(QRectF(rect()));
    }

private:
    std::function<QColor(const Pal&)> colour_;
    qreal opacity_;
};

// A line 1 high in `ln`, across the width.
class Rule : public QWidget {
public:
    Rule() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Pal::of(this).ln); }
};

// The pill's capsule: `bg` with a faint accent outline. Its shadow is drawn
// beneath it by the view from an image kept until the size or palette changes:
// as an effect on the capsule it was blurred again, with every child drawn
// again, on each of the orb's frames. Presses fall through to the panel, which
// drags it or reports a tap.
class Capsule : public QWidget {
public:
    // The shadow uses the palette's shadow colour and is offset 6 pixels downwards.
    static ShadowEffect::Shadow shadowOf(const Pal& p) { return {p.shadow, 12, QPointF(0, 6)}; }

    // Draws the shadow where an effect on the capsule would put it.
    void paintShadow(QPainter& painter)
    {
        const Pal& p = Pal::of(this);
        // The geometry is in the parent's coordinates, where the view's painter draws, so the
        // shadow lands under the capsule.
        shadow_.paint(painter, QRectF(geometry()), shadowOf(p), p,
                      [this](QPainter& pt, const QRectF&, const Pal& pal) { paintShape(pt, pal); });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paintShape(painter, Pal::of(this));
    }

private:
    void paintShape(QPainter& painter, const Pal& p) const
    {
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the 1-pixel outline on whole pixels. A radius of half the
        // height gives fully round ends.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal r = box.height() / 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(p.bg);
        painter.drawRoundedRect(box, r, r);
        QColor line = p.ac;
        // The outline is the accent colour at 35% alpha, drawn over the filled background.
        line.setAlphaF(0.35f);
        painter.setPen(QPen(line, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, r, r);
    }

    KeptShadow shadow_;
};

// "Wrap up" after a small rounded square, both in the button's own foreground.
class WrapUpLabel : public QWidget {
public:
    WrapUpLabel() { setFixedSize(sizeHint()); }
    QSize sizeHint() const override
    {
        // The width is the 8-pixel square, a 5-pixel gap and the text, rounded up. For example,
        // 52.3 pixels of text gives 66.
        return {int(std::ceil(8 + 5 + TextRun::width(text(), font()))), int(std::ceil(TextRun::height(font())))};
    }
    static QString text() { return QStringLiteral("Wrap up"); }
    static QFont font() { return ZVFont::sans(12.5, QFont::DemiBold); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        auto* button = qobject_cast<ZVButton*>(parentWidget());
        // Outside a ZVButton, the label falls back to the palette's text colour.
        const QColor c = button ? button->foreground() : Pal::of(this).tx;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(c);
        painter.drawRoundedRect(QRectF(0, (height() - 8) / 2.0, 8, 8), 2, 2);
        // The text starts at x 13, just past the square and the gap.
        TextRun::draw(painter, 13, 0, text(), font(), c);
    }
};

// Both helpers return layouts with zero margins, so only the spacing separates the items.
QHBoxLayout* row(int spacing)
{
    auto* l = new QHBoxLayout;
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    return l;
}

QVBoxLayout* column(int spacing)
{
    auto* l = new QVBoxLayout;
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    return l;
}

} // namespace

HUDView::HUDView(HUDModel& model, QWidget* parent)
    : QWidget(parent)
    , m_(model)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(14, 14, 14, 14);
    // SetFixedSize resizes the view to its layout's size hint whenever that hint changes.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    // The timer is single-shot: each firing schedules the next one, realigned to the session's
    // second.
    ticker_.setSingleShot(true);
    ticker_.setTimerType(Qt::PreciseTimer);
    connect(&ticker_, &QTimer::timeout, this, &HUDView::tick);
    // Every layout once; only the current one is shown.
    for (QWidget* body : {buildDot(), buildPill(), buildCard()}) {
        body->setVisible(false);
        outer->addWidget(body);
    }
    // refresh reads and clears this flag, so it marks the next refresh as a switch of layout.
    connect(&m_, &HUDModel::switching, this, [this] { switching_ = true; });
    connect(&m_, &HUDModel::changed, this, &HUDView::refresh);
    // The first refresh picks and shows the body for the model's current mode.
    refresh();
}

void HUDView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // dynamic_cast tells which kind the current body is. A dot body casts no shadow.
    if (auto* capsule = dynamic_cast<Capsule*>(body_.data()); capsule && !capsule->isHidden())
        capsule->paintShadow(painter);
    if (auto* card = dynamic_cast<ZVCard*>(body_.data()))
        card->paintShadow(painter);
}

void HUDView::showEvent(QShowEvent*)
{
    // The ticker runs only while the view is shown. Hiding stops it, and showing reschedules it.
    scheduleTick();
}

void HUDView::hideEvent(QHideEvent*)
{
    ticker_.stop();
}

void HUDView::tap()
{
    // Panel taps only open the card from the pill. The dot has its own click handler, and the card
    // ignores taps.
    if (m_.mode() == Mode::pill)
        m_.set(Mode::card);
}

QString HUDView::status(const HUDModel& m)
{
    // Hearing takes precedence over the microphone state.
    if (m.hearing())
        return QStringLiteral("· HEARING");
    return m.micOk() ? QStringLiteral("· MIC ON") : QStringLiteral("· NO MIC");
}

QString HUDView::statusHelp(const HUDModel& m)
{
    if (m.hearing())
        return Wording::shown(QStringLiteral("Live speech recognition runs on this Mac only; nothing is stored."));
    return {};
}

QString HUDView::elapsed() const
{
    // A start in the future is clamped to 0. For example, 61500 ms gives Fmt::clock(61.5).
    const qint64 ms = m_.started().msecsTo(Clock::current().now());
    return Fmt::clock(std::max<qint64>(0, ms) / 1000.0);
}

QRegion HUDView::paintedShape() const
{
    if (!body_)
        return {};
    // The region is in the view's coordinates, taken from the current body's geometry. A pill 32
    // high gets round ends of radius 16.
    const QRect r = body_->geometry();
    switch (m_.mode()) {
    case Mode::dot:
        return QRegion(r, QRegion::Ellipse);
    case Mode::pill:
        return FloatingPanel::rounded(r, r.height() / 2.0);
    case Mode::card:
        return FloatingPanel::rounded(r, 16);
    }
    return {};
}

QList<QWidget*> HUDView::feedRows() const
{
    QList<QWidget*> out;
    for (FeedRow* row : rows_)
        out << row;
    return out;
}

QWidget* HUDView::bodyFor(Mode mode) const
{
    switch (mode) {
    case Mode::dot:
        return dot_;
    case Mode::pill:
        return pill_;
    case Mode::card:
        return card_;
    }
    return nullptr;
}

void HUDView::refresh()
{
    // The flag is cleared here, so only this one refresh counts as a switch.
    const bool switched = switching_;
    switching_ = false;
    QWidget* next = bodyFor(m_.mode());
    // Entries come and go with movement only in a card already on screen.
    const bool animate = next == card_ && body_ == card_ && !switched && !Orb::snapshot();
    // The card is updated even while hidden, so it is current when it is shown.
    updateCard(animate);
    const QString now = elapsed();
    // The clocks in the pill and the card all get the same text.
    for (PalText* t : clocks_)
        t->setText(now);
    if (next != body_) {
        if (body_)
            body_->setVisible(false);
        next->setVisible(true);
        body_ = next;
        if (switched && !Orb::snapshot()) {
            // The new layout grows out of the remembered corner, which stays put.
            Transition::enter(this, {0, 0.94, 0}, Motion::spring(), PoseEffect::Anchor::topRight);
        }
    }
    // Nested layouts settle on later turns of the event loop; the panel takes
    // its size now, so lay everything out at once.
    SystemLook::relayout(this);
    // The mode may have changed, so the ticker is started or stopped again.
    scheduleTick();
    // The controller fits the panel to the new size on this signal.
    emit refreshed();
}

void HUDView::updateCard(bool animate)
{
    status_->setText(status(m_));
    status_->setToolTip(statusHelp(m_));
    const bool listening = m_.listening();
    voice_->setText(listening ? QStringLiteral("Done") : QStringLiteral("Voice"));
    voice_->setSymbol(listening ? QStringLiteral("waveform.circle.fill") : QStringLiteral("waveform"));
    ZVButton::Look look = voice_->look();
    // While listening, the voice button turns primary and reads Done. Otherwise it is a ghost
    // button reading Voice.
    look.kind = listening ? ZVButton::Kind::primary : ZVButton::Kind::ghost;
    voice_->setLook(look);
    updateFeed(animate);
}

void HUDView::updateFeed(bool animate)
{
    const std::vector<FeedItem>& feed = m_.feed();
    const auto inFeed = [&](const QUuid& id) {
        return std::any_of(feed.begin(), feed.end(), [&](const FeedItem& f) { return f.id == id; });
    };
    // The feed's layout is the QVBoxLayout set in buildCard, which makes this cast hold.
    auto* rows = static_cast<QVBoxLayout*>(feed_->layout());
    empty_->setVisible(feed.empty());
    // Entries that dropped out fade where they were; the others stay the same widgets.
    for (auto it = rows_.begin(); it != rows_.end();) {
        FeedRow* row = *it;
        if (inFeed(row->item().id)) {
            ++it;
            continue;
        }
        if (animate)
            Transition::leave(row, this, Motion::spring());
        rows->removeWidget(row);
        row->hide();
        row->deleteLater();
        it = rows_.erase(it);
    }
    // The surviving rows leave the layout but keep their parent, then go back in below in feed
    // order.
    for (FeedRow* row : rows_)
        rows->removeWidget(row); // put back below in the feed's order
    std::vector<FeedRow*> ordered;
    for (size_t i = 0; i < feed.size(); ++i) {
        const FeedItem& item = feed[i];
        // Opacity falls 0.16 per position and stops at 0.25: 1, 0.84, 0.68, 0.52, 0.36, then 0.25
        // from the sixth row on.
        const qreal opacity = std::max(0.25, 1 - 0.16 * double(i));
        auto found = std::find_if(rows_.begin(), rows_.end(), [&](FeedRow* r) { return r->item().id == item.id; });
        FeedRow* row = found != rows_.end() ? *found : nullptr;
        const bool fresh = !row;
        if (fresh)
            row = new FeedRow(item, opacity);
        row->setOpacity(opacity);
        // Index 0 of the layout holds the empty-feed text, so row i goes at i + 1.
        rows->insertWidget(int(i) + 1, row); // after the empty-feed text
        if (fresh) {
            // Only new rows are shown here. Existing rows keep the visibility they already have.
            row->setVisible(true);
            // A new entry in a card already on screen moves in from the top, fading in.
            if (animate)
                Transition::enter(row, {0, 1, 1}, Motion::spring());
        }
        ordered.push_back(row);
    }
    // rows_ is now in feed order, holding only rows for items still in the feed.
    rows_ = std::move(ordered);
}

PalText* HUDView::elapsedText()
{
    // Every clock text is registered, so refresh and tick update all of them together.
    auto* t = new PalText(elapsed(), ZVFont::mono(12, QFont::DemiBold), [](const Pal& p) { return p.tx2; });
    clocks_.push_back(t);
    return t;
}

void HUDView::scheduleTick()
{
    // The ticker stops while the view is hidden, while it shows the dot, and while an orb snapshot
    // is taken.
    if (!isVisible() || m_.mode() == Mode::dot || Orb::snapshot()) {
        ticker_.stop();
        return;
    }
    // On the session's own second, so the shown time turns when a second is full.
    const qint64 ms = m_.started().msecsTo(Clock::current().now());
    // For example, 3250 ms into the session waits 750 + 5 = 755 ms. A start in the future waits
    // 1005 ms.
    const qint64 into = ms >= 0 ? ms % 1000 : 0;
    ticker_.start(int(1000 - into) + 5);
}

void HUDView::tick()
{
    const QString now = elapsed();
    bool wider = false;
    for (PalText* t : clocks_) {
        if (t->text() == now)
            continue;
        // Only a change in the text's length counts as a change in width, as from 9:59 to 10:00.
        wider = wider || t->text().size() != now.size();
        t->setText(now);
    }
    // Each tick schedules the next one, so the timer stays aligned even if it fires late.
    scheduleTick();
    if (wider) {
        // 9:59 → 10:00 and 59:59 → 1:00:00 widen the pill and the card.
        SystemLook::relayout(this);
        emit refreshed();
    }
}

QWidget* HUDView::buildDot()
{
    dot_ = new PaintButton(QSize(22, 22), [](QPainter& painter, const Pal& p, const QRectF& r) {
        // A dark palette uses the accent fill. The dot is a background disc with a 1-pixel
        // outline, a 4-wide ring of radius 9 at 35% alpha, and a core of radius 5.
        const QColor c = p.dark ? p.acFill : p.ac;
        const QPointF centre = r.center();
        painter.setPen(Qt::NoPen);
        painter.setBrush(p.bg);
        painter.drawEllipse(r);
        painter.setPen(QPen(p.ln2, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
        QColor ring = c;
        ring.setAlphaF(0.35f);
        painter.setPen(QPen(ring, 4));
        painter.drawEllipse(centre, 9, 9);
        painter.setPen(Qt::NoPen);
        painter.setBrush(c);
        painter.drawEllipse(centre, 5, 5);
    });
    dot_->setToolTip(QStringLiteral("Zelvan is recording — click to show"));
    // Clicking the dot brings back the pill.
    connect(dot_, &QAbstractButton::clicked, this, [this] { m_.set(Mode::pill); });
    return dot_;
}

QWidget* HUDView::buildPill()
{
    auto* capsule = new Capsule;
    pill_ = capsule;
    capsule->setToolTip(QStringLiteral("Zelvan is recording — click for controls"));
    auto* line = row(9);
    line->setContentsMargins(6, 5, 12, 5);
    capsule->setLayout(line);
    line->addWidget(new Orb(22), 0, Qt::AlignVCenter);
    auto* title = row(0);
    title->addWidget(new PalText(QStringLiteral("Zelvan active"), ZVFont::sans(12.5, QFont::DemiBold),
                                 [](const Pal& p) { return p.tx; }),
                     0, Qt::AlignVCenter);
    title->addWidget(new PalText(QStringLiteral(" · "), ZVFont::sans(13), [](const Pal& p) { return p.tx3; }), 0,
                     Qt::AlignVCenter);
    line->addLayout(title);
    // elapsedText registers this clock for the ticker.
    line->addWidget(elapsedText(), 0, Qt::AlignVCenter);
    line->addWidget(new Dot(
                        6, [](const Pal& p) { return p.red; }, 0.9),
                    0, Qt::AlignVCenter);
    return capsule;
}

QWidget* HUDView::buildCard()
{
    auto* content = new QWidget;
    auto* main = column(10);
    main->setContentsMargins(12, 12, 12, 12);
    content->setLayout(main);

    // Header.
    auto* header = row(10);
    header->addWidget(new Orb(40), 0, Qt::AlignVCenter);
    auto* titles = column(2);
    titles->addWidget(new PalText(QStringLiteral("Zelvan active"), ZVFont::sans(14, QFont::DemiBold),
                                  [](const Pal& p) { return p.tx; }));
    auto* state = row(6);
    state->addWidget(new Dot(6, [](const Pal& p) { return p.red; }), 0, Qt::AlignVCenter);
    state->addWidget(elapsedText(), 0, Qt::AlignVCenter);
    // status_ is kept so updateCard can change its text and tooltip.
    status_ = new PalText(status(m_), ZVFont::tracked(ZVFont::mono(9.5, QFont::DemiBold), 0.8),
                          [](const Pal& p) { return p.tx3; });
    state->addWidget(status_, 0, Qt::AlignVCenter);
    state->addStretch(1);
    titles->addLayout(state);
    header->addLayout(titles, 1);
    collapse_ = new ZVButton(QString(), {ZVButton::Kind::quiet, 24});
    collapse_->setSymbol(QStringLiteral("chevron.up"));
    collapse_->setToolTip(QStringLiteral("Collapse"));
    connect(collapse_, &QAbstractButton::clicked, this, [this] { m_.set(Mode::pill); });
    header->addWidget(collapse_, 0, Qt::AlignVCenter);
    main->addLayout(header);

    // Buttons.
    auto* buttons = row(6);
    wrapUp_ = new ZVButton(QString(), {ZVButton::Kind::danger, 28});
    wrapUp_->setLabel(new WrapUpLabel);
    // The label is a custom widget, so the accessible name is set from the same text.
    wrapUp_->setAccessibleName(WrapUpLabel::text());
    connect(wrapUp_, &QAbstractButton::clicked, this, [this] { m_.stop(); });
    pin_ = new ZVButton(QStringLiteral("Pin"), {ZVButton::Kind::ghost, 28});
    pin_->setSymbol(QStringLiteral("pin"));
    pin_->setToolTip(Wording::shown(QStringLiteral("Pin a region (⌥⌘P)")));
    connect(pin_, &QAbstractButton::clicked, this, [this] { m_.pin(); });
    voice_ = new ZVButton(QStringLiteral("Voice"), {ZVButton::Kind::ghost, 28});
    voice_->setSymbol(QStringLiteral("waveform"));
    voice_->setToolTip(Wording::shown(QStringLiteral("Click, speak, click again (or hold ⌥⌘Space)")));
    connect(voice_, &QAbstractButton::clicked, this, [this] { m_.voice(); });
    hide_ = new ZVButton(QString(), {ZVButton::Kind::quiet, 28});
    hide_->setSymbol(QStringLiteral("eye.slash"));
    hide_->setToolTip(Wording::shown(QStringLiteral(
        "Hide: shrink to a dot at the screen edge. The menu bar still shows that Zelvan is recording.")));
    // Hide shrinks the panel to the dot, and the controller moves the dot to the screen edge.
    connect(hide_, &QAbstractButton::clicked, this, [this] { m_.set(Mode::dot); });
    buttons->addWidget(wrapUp_);
    buttons->addWidget(pin_);
    buttons->addWidget(voice_);
    buttons->addStretch(1);
    buttons->addWidget(hide_);
    main->addLayout(buttons);

    // Divider.
    main->addWidget(new Rule);

    // Feed.
    auto* feedBox = column(8);
    feedBox->addWidget(new ZVSection(QStringLiteral("Picking up")));
    feed_ = new QWidget;
    // The feed's fixed width matches the empty text's wrap width, so the two line up.
    feed_->setFixedWidth(FeedRow::width);
    auto* rows = column(5);
    feed_->setLayout(rows);
    empty_ = new PalText(QStringLiteral("Watching your screen and listening. What Zelvan picks up shows here."),
                         ZVFont::sans(12), [](const Pal& p) { return p.tx3; });
    empty_->setWrap(FeedRow::width);
    // The empty text stays at index 0. updateFeed inserts rows after it.
    rows->addWidget(empty_);
    feedBox->addWidget(feed_);
    main->addLayout(feedBox);

    auto* card = new ZVCard(content, 16, true);
    card->setContentInside(); // padded 12: the orb's frames repaint only the orb
    // The card's fixed width of 350 sets the width of the whole expanded panel.
    card->setFixedWidth(350);
    card_ = card;
    return card;
}
