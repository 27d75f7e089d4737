#pragma once

#include "app/ScheduledTimer.h"
#include "core/API.h"
#include "core/ReviewSuggestion.h"
#include "core/Url.h"

#include <QDateTime>
#include <QObject>
#include <functional>
#include <optional>
#include <vector>

// The reviews of uploaded calls that the app waits for, and the ready ones
// whose suggestions the menu offers. It owns the poll's timer: every 30 s while
// a review is awaited it calls `onPoll`, which asks the platform (Reviews.cpp).
// Main thread.
class ReviewWatches : public QObject {
    Q_OBJECT

public:
    struct Watch {
        QString id;
        API api;
        std::optional<Url> link;
        std::optional<QString> dest;
        QString title;
        QDateTime until;
        bool ready = false;
        std::vector<ReviewSuggestion> suggestions;
        // A poll of this call is on its way.
        bool polling = false;
    };

    explicit ReviewWatches(Ports::Scheduler& scheduler);

    // Set once by the owner before the first watch.
    std::function<void()> onPoll;

    // Waits 20 minutes for the review of the call `id`, in place of an earlier wait for it.
    void watch(const QString& id, const API& api, const std::optional<Url>& link, const std::optional<QString>& dest,
               const QString& title);
    // Sign-out: nothing may be asked with the old key any more.
    void forget();
    // Drops the waits that ran out at `now`; when none is left awaited the
    // poll stops and the list is empty of them: false.
    bool expire(const QDateTime& now);
    // The calls to ask about now, each marked as asked until `answered`.
    std::vector<Watch> startPolls();
    void answered(const QString& id);
    // The platform does not know the call (any more).
    void drop(const QString& id);
    // The review of `id` is in; null when it was forgotten meanwhile or was ready already.
    const Watch* ready(const QString& id, std::vector<ReviewSuggestion> suggestions);
    // The user opened the review: it goes unless it has suggestions left.
    void opened(const QString& id);
    // One of its suggestions became a card.
    void suggestionTaken(const QString& id, const QString& key);

    const Watch* find(const QString& id) const;
    const std::vector<Watch>& all() const { return watches_; }
    bool polling() const { return timer_.active(); }

signals:
    void changed();

private:
    std::vector<Watch> watches_;
    ScheduledTimer timer_;
};
