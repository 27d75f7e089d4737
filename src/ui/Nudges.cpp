/*
 * Runs the single nudge card. show decides whether a nudge waits, is dropped or replaces the one
 * on screen. present builds the view and panel, places them, and records the kind, priority, held
 * flag and time-out handler. dismiss clears that state and then presents the oldest waiting nudge.
 * Buttons and the close control are wrapped so they dismiss the card first and then run their
 * action.
 */
#include "ui/Nudges.h"

#include "core/Log.h"
#include "ui/Motion.h"
#include "ui/ZVCard.h"

Nudges& Nudges::shared()
{
    // The instance is never deleted.
    static Nudges* const instance = new Nudges; // lives for the whole process
    return *instance;
}

Nudges::Nudges(Later& later, Screens screens)
    : later_(later)
    , screens_(std::move(screens))
{
}

Nudges::~Nudges()
{
    // The pending auto-close is dropped before the panel. Deleting a cleared QPointer deletes
    // nothing.
    autoClose_.reset();
    delete panel_;
}

NudgeView* Nudges::view() const
{
    return panel_ ? qobject_cast<NudgeView*>(panel_->content()) : nullptr;
}

std::optional<QPoint> Nudges::place(QSize size, const std::vector<ScreenArea>& screens,
                                    const std::optional<QRect>& avoid)
{
    if (screens.empty())
        return std::nullopt;
    const QRect v = screens.front().visible;
    // For example, a 1440x875 visible area at (0, 25) and a 400x120 card give (1044, 17).
    const int x = v.x() + v.width() - size.width() + 4;
    int y = v.y() - 8;
    if (avoid && avoid->intersects(QRect(QPoint(x, y), size)))
        y = avoid->y() + avoid->height() - 8;
    return QPoint(x, y);
}

void Nudges::show(Nudge nudge)
{
    if (panel_ && held_) {
        // The user has not read it yet: the new one waits its turn.
        std::erase_if(waiting_, [&](const Nudge& w) { return w.kind == nudge.kind; });
        slog(QStringLiteral("nudge: %1 waits behind %2").arg(nudge.kind, kind_.value_or(QString())));
        waiting_.push_back(std::move(nudge));
        return;
    }
    // An equal priority replaces the nudge on screen. Only a strictly lower priority is dropped.
    if (panel_ && priority_ > nudge.priority) {
        // Dropped, not queued; the log keeps a trace of what the user never saw.
        slog(QStringLiteral("nudge: dropped %1 under %2").arg(nudge.kind, kind_.value_or(QString())));
        return;
    }
    present(std::move(nudge));
}

void Nudges::present(Nudge nudge)
{
    // The replaced nudge's time-out handler does not run.
    clear(false);

    QPointer<Nudges> self(this);
    std::vector<NudgeButton> wrapped;
    for (NudgeButton& b : nudge.buttons) {
        // Dismissing before the action means a nudge the action itself shows is not cleared by the
        // dismiss.
        wrapped.push_back({b.title, b.primary, [self, action = std::move(b.action)] {
                               if (self)
                                   self->dismiss(false);
                               if (action)
                                   action();
                           }});
    }
    const NudgeView::Tag tag = NudgeView::tag(nudge.kind);
    auto* view = new NudgeView(nudge.icon, nudge.title, nudge.message, std::move(wrapped), nudge.stacked, tag.text,
                               tag.tone, [self] {
                                   if (self)
                                       self->dismiss(true);
                               });

    auto* panel = new FloatingPanel;
    panel->setContent(view);
    // Only the card takes clicks; its glow and shadow margin is the desktop's.
    panel->setShape([view] { return FloatingPanel::rounded(view->card()->geometry(), 14); });
    // The panel is sized before it is placed, because place needs the card's size.
    const QSize size = panel->fittingSize();
    panel->resize(size);
    if (auto at = place(size, screens_(), avoid ? avoid() : std::nullopt))
        panel->move(*at);
    panel->fadeIn(Motion::reduced() ? 0.05 : 0.18);

    panel_ = panel;
    kind_ = nudge.kind;
    priority_ = nudge.priority;
    held_ = nudge.held;
    onTimeout_ = std::move(nudge.onTimeout);
    // A held nudge never closes by itself, even when a timeout is given.
    if (nudge.timeout && !nudge.held) {
        autoClose_ = later_.after(*nudge.timeout, [self] {
            if (self)
                self->dismiss(true);
        });
    }
    if (nudge.onShown)
        nudge.onShown();
}

void Nudges::dismiss(bool runTimeout)
{
    clear(runTimeout);
    next();
}

void Nudges::clear(bool runTimeout)
{
    if (autoClose_) {
        autoClose_->cancel();
        autoClose_.reset();
    }
    if (panel_) {
        panel_->hide();
        panel_->deleteLater();
        panel_.clear();
    }
    kind_.reset();
    priority_ = 0;
    held_ = false;
    // The handler is moved out before it runs, so a handler that shows a new nudge finds nothing
    // on screen.
    auto handler = std::move(onTimeout_);
    onTimeout_ = nullptr;
    if (runTimeout && handler)
        handler();
}

void Nudges::next()
{
    // Waiting nudges come out in arrival order, one at a time.
    if (panel_ || waiting_.empty())
        return;
    Nudge nudge = std::move(waiting_.front());
    waiting_.erase(waiting_.begin());
    present(std::move(nudge));
}

void Nudges::dismissKind(const QString& kind)
{
    std::erase_if(waiting_, [&](const Nudge& w) { return w.kind == kind; });
    // Only the kind on screen is dismissed, and its time-out handler does not run.
    if (kind_ && *kind_ == kind)
        dismiss(false);
}
