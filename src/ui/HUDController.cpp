/*
 * Positions and shows the recording panel for a session. show loads the stored mode into the
 * model, builds the panel on first use and fits it before fading it in. fit derives the frame from
 * the stored top-right corner, the current mode and the current screens, and it runs again
 * whenever the view emits refreshed. Dragging stores the panel's right edge and top as the corner
 * text, and each mode change writes the mode back, with the card saved as pill.
 */
#include "ui/HUDController.h"

#include "ui/HUDView.h"
#include "ui/Motion.h"

#include <QRegularExpression>

HUDController::HUDController(Settings::Store& defaults, Screens screens)
    : d_(defaults)
    , screens_(std::move(screens))
{
    // The guarded pointer lets the callback write nothing once the controller is no longer alive.
    QPointer<HUDController> self(this);
    model_.modeChanged = [self](HUDModel::Mode mode) {
        if (!self)
            return;
        // The card is never remembered: the next session opens the pill.
        self->d_.setValue(modeKey, HUDModel::modeName(mode == HUDModel::Mode::card ? HUDModel::Mode::pill : mode));
    };
}

HUDController::~HUDController()
{
    delete panel_;
}

HUDView* HUDController::view() const
{
    // This is null before make has run, or after the panel has been deleted elsewhere, because the
    // QPointer clears itself.
    return panel_ ? qobject_cast<HUDView*>(panel_->content()) : nullptr;
}

QString HUDController::cornerText(QPoint corner)
{
    return QStringLiteral("%1,%2").arg(corner.x()).arg(corner.y());
}

std::optional<QPoint> HUDController::parseCorner(const QString& text)
{
    // Each coordinate has 1 to 9 digits with an optional minus, so toInt cannot overflow. For
    // example, " -12 , 40 " gives (-12, 40), while "1.5,2" and "12,40,1" give nothing.
    static const QRegularExpression form(QStringLiteral("^\\s*(-?\\d{1,9})\\s*,\\s*(-?\\d{1,9})\\s*$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return QPoint(m.captured(1).toInt(), m.captured(2).toInt());
}

QPoint HUDController::anchor(std::optional<QPoint> stored, HUDModel::Mode mode, const std::vector<ScreenArea>& screens)
{
    std::optional<QPoint> a;
    if (stored) {
        for (const ScreenArea& s : screens) {
            // The 4-pixel slack keeps a corner dragged just past a screen's edge. A corner outside
            // every screen falls back to the default.
            if (QRectF(s.frame).adjusted(-4, -4, 4, 4).contains(QPointF(*stored))) {
                a = stored;
                break;
            }
        }
    }
    if (!a) {
        // With no screens, the empty QRect gives the default corner (-360, 2).
        const QRect v = screens.empty() ? QRect() : screens.front().visible;
        // For example, a visible area at (0, 25) sized 1440x875 gives the corner (1080, 27).
        a = QPoint(v.x() + v.width() - 360, v.y() + 2);
    }
    // Only x changes in dot mode. The y stays at the corner's top.
    if (mode == HUDModel::Mode::dot) {
        const ScreenArea* on = nullptr;
        for (const ScreenArea& s : screens) {
            if (QRectF(s.frame).contains(QPointF(*a))) {
                on = &s;
                break;
            }
        }
        if (!on && !screens.empty())
            on = &screens.front();
        if (on)
            a->setX(on->visible.x() + on->visible.width() + 6);
    }
    return *a;
}

void HUDController::prepare()
{
    if (!panel_)
        make();
}

void HUDController::show(const QDateTime& started, bool mic)
{
    model_.setStarted(started);
    model_.setMicOk(mic);
    model_.clearFeed();
    // An unknown or missing stored name falls back to pill.
    model_.setMode(HUDModel::modeFromName(d_.value(modeKey).toString()).value_or(HUDModel::Mode::pill));
    prepare();
    // The frame is set before the fade starts, so the panel fades in where it will stay.
    fit();
    panel_->fadeIn(Motion::reduced() ? 0.05 : 0.25);
}

void HUDController::hide()
{
    if (panel_)
        panel_->fadeOut(Motion::reduced() ? 0.05 : 0.2);
}

std::optional<QRect> HUDController::frame() const
{
    if (!panel_ || !panel_->isVisible())
        return std::nullopt;
    return panel_->geometry();
}

void HUDController::make()
{
    panel_ = new FloatingPanel;
    panel_->setDraggable(true);
    auto* view = new HUDView(model_);
    panel_->setContent(view);
    // Only the capsule, the circle or the card takes clicks.
    panel_->setShape([view] { return view->paintedShape(); });
    connect(panel_, &FloatingPanel::tapped, view, &HUDView::tap);
    connect(panel_, &FloatingPanel::dragged, this, &HUDController::storeCorner);
    // The view has laid out the change by then: the panel takes its size at
    // once, from its corner, in one step.
    connect(view, &HUDView::refreshed, this, &HUDController::fit);
}

void HUDController::fit()
{
    if (!panel_ || !panel_->content())
        return;
    const QSize size = panel_->fittingSize();
    // The corner is read from the store again on each fit, so a corner stored by a drag is used
    // from the next refresh on.
    const QPoint a = anchor(parseCorner(d_.value(cornerKey).toString()), model_.mode(), screens_());
    const QRect frame(FloatingPanel::originFor(a, size), size);
    // reshape still runs when the frame is unchanged, since the painted shape can change inside
    // the same frame.
    if (panel_->geometry() != frame)
        panel_->setGeometry(frame);
    panel_->reshape();
}

void HUDController::storeCorner()
{
    // The dot's place follows from the corner; it is never chosen.
    if (!panel_ || model_.mode() == HUDModel::Mode::dot)
        return;
    const QRect g = panel_->geometry();
    // For example, a panel at (1000, 30) that is 280 wide stores "1280,30".
    d_.setValue(cornerKey, cornerText(QPoint(g.x() + g.width(), g.y())));
}
