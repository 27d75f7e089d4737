/*
 * Fetches the person's to-dos from every workspace on the worker's network lane, at most
 * `concurrency` at a time. The answers are then merged on the main thread by `apply`. A generation
 * counter drops any refresh that a newer one has overtaken. The list of servers clears the items
 * when the set of servers changes. A workspace whose fetch fails keeps the items it had before.
 */
#include "activity/TodoStore.h"

#include "core/Clock.h"

#include <memory>
#include <variant>

struct TodoStore::Answer {
    struct Missing {};
    // The to-dos, the failure's message, or the server lacks the endpoint.
    std::variant<std::vector<Todo>, QString, Missing> value = Missing{};
};

TodoStore::TodoStore(Worker& worker, QObject* parent)
    : QObject(parent)
    , worker_(worker)
{
}

void TodoStore::refresh(const Targets& targets, std::function<void()> then)
{
    // The generation is bumped even for an empty refresh, so an earlier refresh still in flight is
    // dropped when it lands.
    const quint64 generation = ++generation_;
    if (targets.empty()) {
        items_.clear();
        needsUpdate_ = false;
        outdated_.clear();
        error_.reset();
        servers_.clear();
        if (then)
            then();
        return;
    }
    QStringList servers;
    for (const auto& target : targets)
        servers << target.second.server();
    // To-dos of a different set of servers are never kept.
    if (servers != servers_)
        items_.clear();
    servers_ = servers;

    // A few askers share the one copy of the targets.
    auto asked = std::make_shared<const Targets>(targets);
    worker_.each(
        Worker::Lane::network, this, asked->size(), concurrency,
        [asked](size_t i) {
            const auto& [ws, api] = (*asked)[i];
            Answer r;
            try {
                std::vector<Todo> todos = api.todos();
                for (Todo& todo : todos)
                    todo.ws = ws;
                r.value = std::move(todos);
            } catch (const APIError& e) {
                // A missing endpoint is reported apart from other failures, so the store can tell
                // old servers from broken ones.
                if (e.isMissing())
                    r.value = Answer::Missing{};
                else
                    r.value = ws.name + QStringLiteral(": ") + e.description();
            } catch (const std::exception& e) {
                r.value = ws.name + QStringLiteral(": ") + QString::fromUtf8(e.what());
            }
            return r;
        },
        [this, generation, asked, then = std::move(then)](const std::vector<::Result<Answer>>& answers) {
            // A stale answer is not applied, but `then` still runs, so callers waiting on it are
            // never left hanging.
            if (generation_ == generation)
                apply(*asked, answers);
            if (then)
                then();
        });
}

void TodoStore::apply(const Targets& targets, const std::vector<::Result<Answer>>& answers)
{
    std::vector<Todo> items;
    QStringList missing;
    QStringList failures;
    for (size_t i = 0; i < targets.size(); ++i) {
        const Workspace& ws = targets[i].first;
        const Answer answer =
            answers[i] ? answers[i].value() : Answer{ws.name + QStringLiteral(": ") + answers[i].errorText()};
        if (auto* todos = std::get_if<std::vector<Todo>>(&answer.value)) {
            items.insert(items.end(), todos->begin(), todos->end());
        } else if (auto* message = std::get_if<QString>(&answer.value)) {
            failures << *message;
            // The old items of the failed workspace are kept, matched by workspace id.
            for (const Todo& known : items_)
                if (known.ws && known.ws->id == ws.id)
                    items.push_back(known);
        } else {
            missing << ws.name;
        }
    }
    items_ = std::move(items);
    // Example: with three targets and two missing, needsUpdate is false while outdated names both.
    needsUpdate_ = missing.size() == qsizetype(targets.size());
    outdated_ = missing;
    error_ = failures.isEmpty() ? std::nullopt : std::optional(failures.join(QStringLiteral("; ")));
    // Only `apply` sets this, so an empty refresh leaves the last load time as it was.
    loaded_ = Clock::current().now();
}
