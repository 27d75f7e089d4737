#include "app/TodoList.h"

#include "core/Accounts.h"
#include "core/Log.h"

TodoList::TodoList(Accounts& accounts, Ports::Scheduler& scheduler, Ports::Worker& worker)
    : accounts_(accounts)
    , store_(worker)
    , timer_(scheduler)
{
}

void TodoList::refresh(bool quiet)
{
    // The store applies only its latest refresh; an older answer that lands
    // later is dropped there, and its continuation below does nothing.
    const quint64 generation = ++generation_;
    store_.refresh(accounts_.connected(), [this, generation, quiet] {
        if (generation != generation_)
            return;
        if (!quiet) {
            if (store_.needsUpdate())
                slog(QStringLiteral("todos: needs an update (404)"));
            else if (const auto& error = store_.error())
                slog(QStringLiteral("todos: ") + Log::oneLine(*error));
        }
        emit changed();
    });
}

void TodoList::refreshEvery(double seconds, std::function<void()> then)
{
    timer_.every(seconds, [this, then = std::move(then)] {
        refresh();
        if (then)
            then();
    });
}
