#pragma once

#include "activity/TodoStore.h"
#include "app/ScheduledTimer.h"

#include <QObject>
#include <functional>

class Accounts;

// The to-dos of every connected workspace as the menu shows them, and the
// timer of their regular refresh. The buttons' flow (start, finish) lives in
// Todos.cpp. Main thread.
class TodoList : public QObject {
    Q_OBJECT

public:
    TodoList(Accounts& accounts, Ports::Scheduler& scheduler, Ports::Worker& worker);

    const std::vector<Todo>& items() const { return store_.items(); }
    bool needsUpdate() const { return store_.needsUpdate(); }
    const QStringList& outdated() const { return store_.outdated(); }
    const std::optional<QString>& error() const { return store_.error(); }
    const std::optional<QDateTime>& loaded() const { return store_.loaded(); }

    // Reloads from the connected workspaces; changed() follows once the
    // answers are in, unless a newer refresh started meanwhile. `quiet` (after
    // a to-do's own action) leaves a failure out of the log.
    void refresh(bool quiet = false);
    // Refreshes every `seconds` from now on, each time followed by `then`.
    void refreshEvery(double seconds, std::function<void()> then);

signals:
    void changed();

private:
    Accounts& accounts_;
    TodoStore store_;
    quint64 generation_ = 0;
    ScheduledTimer timer_;
};
