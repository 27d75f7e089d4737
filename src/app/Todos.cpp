// The to-dos of every connected workspace, their Start and Done buttons, and the
// openers the menu's rows use: a project's board and the platform's pages.
#include "app/AppController.h"

#include "app/Failure.h"
#include "core/Log.h"
#include "core/Strings.h"
#include "core/Url.h"

void AppController::refreshTodos(bool quiet)
{
    todos_.refresh(quiet);
}

void AppController::todoAction(const Todo& todo, bool start)
{
    // A to-do without its own workspace is acted on in the home workspace; when neither gives an
    // API the button does nothing, with no log and no nudge.
    const std::optional<Workspace> target = todo.ws ? todo.ws : accounts.home();
    const std::optional<API> api = target ? accounts.apiFor(target) : std::nullopt;
    if (!api)
        return;
    ports_.worker->ask(
        Lane::network, weak_from_this(),
        [api = *api, id = todo.id, start] {
            if (start)
                api.startTodo(id);
            else
                api.finishTodo(id);
        },
        [this, todo, start](const Result<void>& done) {
            if (done) {
                slog(QStringLiteral("todo ") + (start ? QStringLiteral("start") : QStringLiteral("finish")) + u' '
                     + Log::oneLine(todo.id));
            } else {
                // On failure a nudge quotes the title cut to 40 characters, and a missing endpoint
                // is worded as the workspace needing an update rather than the raw error.
                ports_.nudges->show({
                    .kind = QStringLiteral("todo"),
                    .priority = 1,
                    .icon = QStringLiteral("/"),
                    .title = QStringLiteral("Couldn’t update “") + cut(todo.title, 40) + QStringLiteral("”"),
                    .message = Failure::isMissing(done.error()) ? QStringLiteral("This workspace needs an update.")
                                                                : done.errorText(),
                    .timeout = 8,
                });
            }
            // The list reloads after success and failure alike, quietly, so the to-do's new state
            // or its unchanged one is shown without a second log line.
            refreshTodos(true);
        });
}

void AppController::openBoard(const std::optional<Workspace>& ws)
{
    // The workspace's own board link comes first and the account's board address second; with
    // neither, nothing opens.
    std::optional<Url> url = ws ? ws->link(QStringLiteral("board")) : std::nullopt;
    if (!url)
        url = accounts.boardURL();
    if (url)
        ports_.board->open(url->toQUrl());
}

void AppController::openPlatform(const QString& path)
{
    // Built on the cleaned base, so a base typed with a trailing "/" gives no "//".
    const auto url = Url::parse(settings.platformAddress() + path);
    // Only an address that parses with a scheme and a non-empty host is opened; anything else is
    // dropped without a word.
    if (url && url->hasScheme() && url->host() && !url->host()->isEmpty())
        ports_.board->open(url->toQUrl());
}
