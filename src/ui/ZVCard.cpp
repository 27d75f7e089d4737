/*
 * A card holding one content widget in a rounded, filled frame, with a faint accent light in its
 * top-left corner on dark palettes. Normally a ShadowEffect clips the card to its radius, strokes
 * an outline (the accent at 35% when glowing, otherwise ln2) and casts shadowOf's shadow. After
 * setContentInside the effect is gone. The parent must then call paintShadow from its own paint
 * event, and the card draws the outline's inner half itself. keepShadow blurs the shared rounded
 * shadow ahead of any card's first paint.
 */
#include "ui/ZVCard.h"

#include "ui/Pal.h"
#include "ui/ShadowEffect.h"

#include <QPainter>
#include <QRadialGradient>
#include <QVBoxLayout>

namespace {

ShadowEffect::Shadow shadowOf(const Pal& p)
{
    // The palette's shadow colour, blur radius 18 (sigma 9), shifted 10 points down, cast once.
    return {p.shadow, 18, QPointF(0, 10)};
}

} // namespace

ZVCard::ZVCard(QWidget* content, qreal radius, bool glow, QWidget* parent)
    : QWidget(parent)
    , content_(content)
    , radius_(radius)
    , glow_(glow)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content);

    auto* effect = new ShadowEffect(this);
    effect->clipRadius = radius;
    // Evaluated on every paint, so it follows the palette and glow_ at that moment.
    effect->outline = [this](const Pal& p) {
        QColor c = glow_ ? p.ac : p.ln2;
        if (glow_)
            c.setAlphaF(0.35f);
        return ShadowEffect::Outline{c, 1};
    };
    effect->shadow = shadowOf;
    setGraphicsEffect(effect);
}

ZVCard::~ZVCard() = default;

void ZVCard::setContentInside()
{
    inside_ = true;
    // Taking the effect off also deletes it.
    shadow_ = std::make_unique<KeptShadow>();
    setGraphicsEffect(nullptr);
    update();
}

void ZVCard::paintShadow(QPainter& parentPainter)
{
    // shadow_ exists only once setContentInside has run, and inside_ guards its use.
    if (!inside_ || isHidden())
        return;
    const Pal& p = Pal::of(this);
    // geometry() is in the parent's coordinates, the same as the painter the parent passes in.
    shadow_->paintRounded(parentPainter, QRectF(geometry()), shadowOf(p), radius_);
}

void ZVCard::keepShadow(qreal radius, const Pal& p, qreal dpr)
{
    KeptShadow::keepRounded(shadowOf(p), radius, dpr);
}

void ZVCard::paintEvent(QPaintEvent*)
{
    const Pal& p = Pal::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF box = rect();
    painter.setBrush(p.bg);
    painter.drawRoundedRect(box, radius_, radius_);
    if (p.dark) {
        // Radius 260 from the top-left corner, fading the accent fill from 10% (glow) or 5% to
        // nothing.
        QRadialGradient light(box.topLeft(), 260);
        QColor from = p.acFill;
        from.setAlphaF(glow_ ? 0.1f : 0.05f);
        QColor to = p.acFill;
        to.setAlphaF(0);
        light.setColorAt(0, from);
        light.setColorAt(1, to);
        painter.setBrush(light);
        painter.drawRoundedRect(box, radius_, radius_);
    }
    if (inside_) {
        // What the effect's outline leaves after its clip: the inner half of a
        // line centred on the edge.
        QColor c = glow_ ? p.ac : p.ln2;
        if (glow_)
            c.setAlphaF(0.35f);
        painter.setPen(QPen(c, 0.5));
        painter.setBrush(Qt::NoBrush);
        // A 0.5-wide pen inset by 0.25 covers the band from the edge to half a point inside it.
        // This is the inner half of the effect's 1-point outline, and the radius shrinks by the
        // same inset.
        painter.drawRoundedRect(box.adjusted(0.25, 0.25, -0.25, -0.25), radius_ - 0.25, radius_ - 0.25);
    }
}
