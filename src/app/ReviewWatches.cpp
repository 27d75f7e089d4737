/*
 * Keeps the awaited call reviews and one shared 30-second poll timer, and each tick only calls
 * onPoll. startPolls marks entries in flight until answered, ready stores a review's suggestions,
 * and opened and suggestionTaken trim the ready ones. The timer stops in expire once no unready
 * entry is left, or in forget.
 */
#include "app/ReviewWatches.h"

#include "core/Clock.h"

#include <algorithm>

namespace {

constexpr double pollSeconds = 30;
constexpr qint64 watchSeconds = 1200;

} // namespace

ReviewWatches::ReviewWatches(Ports::Scheduler& scheduler)
    : timer_(scheduler)
{
}

void ReviewWatches::watch(const QString& id, const API& api, const std::optional<Url>& link,
                          const std::optional<QString>& dest, const QString& title)
{
    // Replacing an earlier wait for the same id keeps one entry per id.
    std::erase_if(watches_, [&](const Watch& w) { return w.id == id; });
    // The deadline is now plus 1200 s, so a watch set at 10:00:00 runs out after 10:20:00.
    watches_.push_back({id, api, link, dest, title, Clock::current().now().addSecs(watchSeconds)});
    if (!timer_.active())
        timer_.every(pollSeconds, [this] {
            if (onPoll)
                onPoll();
        });
    emit changed();
}

void ReviewWatches::forget()
{
    watches_.clear();
    timer_.cancel();
    emit changed();
}

bool ReviewWatches::expire(const QDateTime& now)
{
    // Ready entries never expire here; they leave only through drop, opened or forget.
    std::erase_if(watches_, [&](const Watch& w) { return !w.ready && w.until < now; });
    if (std::any_of(watches_.begin(), watches_.end(), [](const Watch& w) { return !w.ready; }))
        return true;
    timer_.cancel();
    emit changed();
    return false;
}

std::vector<ReviewWatches::Watch> ReviewWatches::startPolls()
{
    std::vector<Watch> out;
    for (Watch& w : watches_) {
        // One request per call at a time: a slow answer must not overlap the next tick.
        if (w.ready || w.polling)
            continue;
        w.polling = true;
        out.push_back(w);
    }
    return out;
}

void ReviewWatches::answered(const QString& id)
{
    for (Watch& w : watches_)
        if (w.id == id)
            w.polling = false;
}

void ReviewWatches::drop(const QString& id)
{
    std::erase_if(watches_, [&](const Watch& w) { return w.id == id; });
    emit changed();
}

const ReviewWatches::Watch* ReviewWatches::ready(const QString& id, std::vector<ReviewSuggestion> suggestions)
{
    const auto it = std::find_if(watches_.begin(), watches_.end(), [&](const Watch& w) { return w.id == id; });
    // An unknown id or a second answer gives null, so a repeated review neither stores nor emits
    // again.
    if (it == watches_.end() || it->ready)
        return nullptr;
    it->ready = true;
    it->suggestions = std::move(suggestions);
    emit changed();
    // The pointer is into watches_ and holds only until the vector next changes.
    return &*it;
}

void ReviewWatches::opened(const QString& id)
{
    const Watch* w = find(id);
    if (w && w->suggestions.empty())
        drop(id);
}

void ReviewWatches::suggestionTaken(const QString& id, const QString& key)
{
    for (Watch& w : watches_)
        if (w.id == id)
            std::erase_if(w.suggestions, [&](const ReviewSuggestion& s) { return s.i == key; });
    emit changed();
}

const ReviewWatches::Watch* ReviewWatches::find(const QString& id) const
{
    const auto it = std::find_if(watches_.begin(), watches_.end(), [&](const Watch& w) { return w.id == id; });
    return it == watches_.end() ? nullptr : &*it;
}
