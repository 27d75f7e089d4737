// The tray item: its click, its clock and its blinking recording icon.
#include "app/AppController.h"

#include "core/Fmt.h"

void AppController::statusClicked()
{
    popover->toggle();
}

// Three states pick the title: a running recorder shows a space and its elapsed clock, no recorder
// while rec_ is not idle shows " …", and idle clears it; the middle state keeps the last tool tip.
void AppController::updateStatusTitle()
{
    if (!dot_)
        return;
    Ports::StatusItem& item = *ports_.statusItem;
    if (recorder()) {
        item.setTitle(u' ' + Fmt::clock(recorder()->elapsed()));
        item.setToolTip(recordingToolTip);
    } else if (!rec_.idle()) {
        item.setTitle(QStringLiteral(" …"));
    } else {
        item.setTitle(QString());
        item.setToolTip(idleToolTip);
    }
    // The icon follows the same recorder test as the title, so both change together.
    setRecIcon();
}

void AppController::setRecIcon()
{
    if (!dot_)
        return;
    dot_->show(bool(recorder()));
}
