// The account: keeping it fresh from the platform, the end of a device sign-in,
// and the settings window with its change and sign-out handlers.
#include "app/AppController.h"

#include "app/Failure.h"
#include "board/WebSignout.h"
#include "core/APIError.h"
#include "core/Log.h"
#include "core/WebPlatform.h"
#include "platform/Wording.h"
#include "session/Session.h"
#include "ui/SettingsView.h"

namespace {

// ["bramel(owner)", "(-)"]: each project as its slug and seat.
QString projectList(const std::vector<Workspace>& projects)
{
    // A long list would make a log line of its own size at every refresh.
    constexpr size_t logged = 20;
    QStringList items;
    for (size_t i = 0; i < std::min(projects.size(), logged); ++i) {
        const Workspace& w = projects[i];
        items << u'"' + w.slug.value_or(QString()) + u'(' + w.seat.value_or(QStringLiteral("-")) + QStringLiteral(")\"");
    }
    if (projects.size() > logged)
        items << QStringLiteral("and %1 more").arg(projects.size() - logged);
    return u'[' + items.join(QStringLiteral(", ")) + u']';
}

} // namespace

void AppController::refreshAccount(std::function<void()> then)
{
    // An answer applies only to the account it was asked for: a sign-out or a
    // sign-in in the meantime bumps the generation.
    const quint64 generation = account_.generation();
    auto done = [then] {
        if (then)
            then();
    };
    // A board sign-out the platform missed goes out again with every refresh,
    // the first at launch.
    WebSignout::resend();

    if (accounts.signedIn()) {
        const QString base = settings.platformAddress();
        const QString key = accounts.accountKey();
        ports_.worker->ask(
            Lane::network, weak_from_this(), [base, key] { return WebPlatform::me(base, key); },
            [this, generation, key, done](const Result<WebPlatform::Account>& answer) {
                if (!account_.current(generation) || !accounts.signedIn() || accounts.accountKey() != key)
                    return;
                if (answer) {
                    accounts.apply(answer.value().account, answer.value().projects);
                    slog(QStringLiteral("me: ") + Log::oneLine(answer.value().account.email)
                         + QStringLiteral(", projects ") + Log::oneLine(projectList(answer.value().projects)));
                } else if (Failure::status(answer.error()) == 401) {
                    settings.setAccountError(
                        QStringLiteral("the sign-in is no longer valid — sign out and sign in again"));
                    slog(QStringLiteral("me: 401, key no longer valid"));
                } else {
                    settings.setAccountError(QStringLiteral("couldn’t load your projects: ") + answer.errorText());
                    slog(QStringLiteral("me failed: ") + Log::oneLine(answer.errorText()));
                }
                menuChanged();
                done();
            });
        return;
    }

    // Not signed in: only the home legacy server is asked for the user's name.
    const std::optional<Workspace> home = accounts.home();
    const std::optional<API> api = home ? accounts.apiFor(home) : std::nullopt;
    if (!home || !api) {
        done();
        return;
    }
    ports_.worker->ask(
        Lane::network, weak_from_this(), [api = *api] { return api.me(); },
        [this, generation, ws = *home, done](const Result<QString>& name) {
            if (!account_.current(generation))
                return;
            if (name) {
                auto names = settings.names();
                names.insert(ws.id.toString(QUuid::WithoutBraces).toUpper(), name.value());
                settings.setNames(names);
                slog(QStringLiteral("me @ ") + Log::oneLine(ws.name) + QStringLiteral(": ")
                     + Log::oneLine(name.value()));
            } else {
                slog(QStringLiteral("me @ ") + Log::oneLine(ws.name) + QStringLiteral(" failed: ")
                     + Log::oneLine(name.errorText()));
            }
            menuChanged();
            done();
        });
}

void AppController::startSignIn()
{
    openSettings();
    account_.begin();
}

void AppController::signInFinished()
{
    refreshTodos();
    const size_t waiting = filing_.pending().size();
    if (waiting > 0 && !accounts.connected().empty()) {
        slog(Wording::shown(QStringLiteral("sign-in: %1 recording(s) waiting on this Mac -> upload").arg(waiting)));
        retryUploads();
    }
}

void AppController::openSettings()
{
    windows->show(QStringLiteral("settings"), QStringLiteral("Zelvan Settings"),
                  [weak = weak_from_this()]() -> QWidget* {
                      auto self = weak.lock();
                      if (!self)
                          return nullptr;
                      return new SettingsView(self->accounts, self->account_.signIn(), *self->ports_.worker,
                                              self->weakly([](AppController& c) { c.settingsChanged(); }),
                                              self->weakly([](AppController& c) { c.signOut(); }),
                                              [worker = self->ports_.worker](const QObject* view,
                                                                             const Workspace& server, const QString& key,
                                                                             SettingsView::Answer answer) {
                                                  Accounts::askName(*worker, view, server, key, std::move(answer));
                                              });
                  });
}

void AppController::settingsChanged()
{
    refreshAccount({});
    refreshTodos();
    menuChanged();
}

void AppController::signOut()
{
    slog(QStringLiteral("signed out (") + Log::oneLine(settings.accountEmail().value_or(QStringLiteral("-"))) + u')');
    account_.signOut();
    // Nothing may go on talking to the platform with the old key.
    reviews_.forget();
    tips_.forgetWorkspace();
    ports_.board->signedOut();
    refreshTodos();
}
