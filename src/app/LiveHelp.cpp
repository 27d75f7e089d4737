/*
 * Holds the state of hand pins and of the voice key; each setter changes its flags and emits
 * changed. The listener is built before the pill from the given factories, and the poll passed to
 * listening() runs on the scheduler's timer until released() cancels it.
 */
#include "app/LiveHelp.h"

LiveHelp::LiveHelp(Ports::Scheduler& scheduler, const std::function<std::unique_ptr<Ports::VoiceListener>()>& voice,
                   const std::function<std::unique_ptr<Ports::VoicePill>()>& pill)
    : voice_(voice())
    , pill_(pill())
    , poll_(scheduler)
{
}

bool LiveHelp::pinBegan()
{
    if (pinning_)
        return false;
    pinning_ = true;
    emit changed();
    return true;
}

void LiveHelp::pinEnded()
{
    pinning_ = false;
    emit changed();
}

void LiveHelp::keyRegistered(bool ok)
{
    keyOK_ = ok;
    emit changed();
}

void LiveHelp::pressed(bool byClick, const std::weak_ptr<Recorder>& rec, std::optional<double> at)
{
    held_ = true;
    byClick_ = byClick;
    rec_ = rec;
    at_ = at;
    emit changed();
}

void LiveHelp::listening(double uptime, double seconds, std::function<void()> poll)
{
    since_ = uptime;
    poll_.every(seconds, std::move(poll));
    emit changed();
}

void LiveHelp::released()
{
    // The poll is cancelled before held_ clears, so no poll runs after the release.
    poll_.cancel();
    held_ = false;
    emit changed();
}
