/*
 * Paces live-tip requests during one recording. begin and end bump a generation that asking()
 * returns, so current() can tell an answer meant for an earlier recording. end parks the next time
 * far ahead. Each outcome clears busy and sets the next time: 60 seconds after nothing new, 120
 * after a failure, or the coach's delay.
 */
#include "app/LiveTips.h"

#include <QTimeZone>
#include <algorithm>

namespace {

// Far enough ahead that no tip falls due while nothing records.
QDateTime distantFuture()
{
    return QDateTime(QDate(4001, 1, 1), QTime(0, 0), QTimeZone::utc());
}

} // namespace

void LiveTips::begin(const QDateTime& now)
{
    ++generation_;
    nextAt_ = now.addSecs(60);
    sentOcr_ = 0;
    ws_.reset();
    suggestion_.reset();
    busy_ = false;
    off_ = false;
    emit changed();
}

void LiveTips::end()
{
    ++generation_;
    nextAt_ = distantFuture();
    busy_ = false;
    emit changed();
}

bool LiveTips::due(const QDateTime& now) const
{
    return !off_ && !busy_ && nextAt_.isValid() && now >= nextAt_;
}

void LiveTips::nothingNew(const QDateTime& now)
{
    nextAt_ = now.addSecs(60);
    emit changed();
}

quint64 LiveTips::asking()
{
    busy_ = true;
    emit changed();
    return generation_;
}

void LiveTips::chose(const Suggestion& suggestion)
{
    suggestion_ = suggestion;
    if (suggestion.project)
        ws_ = suggestion.project->ws;
    emit changed();
}

void LiveTips::fallBackTo(const std::optional<Workspace>& ws)
{
    // A workspace already chosen for this recording is kept.
    if (ws_)
        return;
    ws_ = ws;
    emit changed();
}

void LiveTips::forgetWorkspace()
{
    ws_.reset();
    emit changed();
}

void LiveTips::turnOff()
{
    off_ = true;
    busy_ = false;
    emit changed();
}

void LiveTips::failed(const QDateTime& now)
{
    busy_ = false;
    nextAt_ = now.addSecs(120);
    emit changed();
}

void LiveTips::answered(const QDateTime& now, int ocrCount, std::optional<double> nextAfter)
{
    busy_ = false;
    sentOcr_ = ocrCount;
    // Example: nextAfter 10 gives 30 seconds, 45 gives 45, none gives 60.
    nextAt_ = now.addMSecs(qint64((nextAfter ? std::max(*nextAfter, 30.0) : 60.0) * 1000));
    emit changed();
}
