// Sending a decided session to its project or to Personal, what the menu says
// meanwhile, the wait while Personal is not open yet, and the retry passes.
#include "app/AppController.h"

#include "app/Failure.h"
#include "core/FiledRef.h"
#include "core/Log.h"
#include "core/Strings.h"
#include "platform/Wording.h"
#include "session/Uploader.h"

#include <QFileInfo>
#include <cerrno>

namespace {

// The title as the menu's upload line shows it.
QString menuTitle(const QString& title)
{
    return cut(title, 40);
}

// The title as the nudges quote it.
QString quoted(const QString& title)
{
    return QStringLiteral("“") + cut(title, 50) + QStringLiteral("”");
}

std::optional<QUrl> qurl(const std::optional<Url>& url)
{
    return url ? std::optional(url->toQUrl()) : std::nullopt;
}

// What the menu says of a failed upload. A file of this computer that could
// not be written or read is said in the words the user acts on, as the
// notification says it; its path and the system's own words go to the log.
QString failedReason(const std::exception_ptr& error, const QString& text)
{
    switch (Failure::systemError(error)) {
    case 0:
        return text;
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("the disk is full");
    case EROFS:
        return QStringLiteral("the disk is read-only");
    case EACCES:
    case EPERM:
        return QStringLiteral("a file of the recording may not be written");
    default:
        return QStringLiteral("a file of the recording could not be written or read");
    }
}

// An upload that failed for lack of room on the disk (its audio could not be
// mixed) is said on screen: the recording card promised it would go up.
void tellWhenDiskFull(Ports::Nudges& nudges, const QString& title, int systemError)
{
    if (systemError != ENOSPC)
        return;
    nudges.show({
        .kind = QStringLiteral("diskFull"),
        .priority = 3,
        .title = QStringLiteral("Not sent: the disk is full"),
        .message = quoted(title)
            + QStringLiteral(" is kept on this computer. Make room on the disk, then choose Retry upload in the menu."),
        .held = true,
    });
}

} // namespace

void AppController::uploadSession(const std::shared_ptr<Session>& session)
{
    const QString key = session->dir();
    if (filing_.uploading(key))
        return;
    SessionMeta& meta = session->meta();
    if (meta.personal.value_or(false)) {
        uploadPersonal(session, false);
        return;
    }
    std::optional<Workspace> ws = accounts.workspace(meta.workspaceID);
    if (!ws && meta.routeDone.value_or(false) && meta.projectSlug) {
        // The project chosen, listed under a new id since the platform's address
        // changed: the choice stands.
        for (const auto& [target, api] : accounts.connected())
            if (target.slug == meta.projectSlug) {
                ws = target;
                break;
            }
        if (ws) {
            meta.workspaceID = ws->id;
            saveMeta(*session);
            slog(QStringLiteral("upload: ") + Log::oneLine(meta.title) + QStringLiteral(" goes to ")
                 + Log::oneLine(ws->name) + QStringLiteral(" as chosen, listed anew at ") + ws->base());
        }
    }
    if (!ws && meta.routeDone.value_or(false) && (accounts.signedIn() || !accounts.connected().empty())) {
        slog(QStringLiteral("upload: ") + Log::oneLine(meta.title)
             + QStringLiteral(" was for a target that is no longer listed -> asking again"));
        meta.routeDone.reset();
        meta.routed.reset();
        saveMeta(*session);
        finish(session);
        return;
    }
    const std::optional<API> api = accounts.apiFor(ws);
    if (ws && api) {
        filing_.uploadStarted(key, menuTitle(meta.title));
        uploadProject(session, *ws, *api);
        return;
    }
    if (accounts.signedIn()) {
        filing_.waiting(key, meta.title,
                        QStringLiteral("no project to send it to — choose Personal or another project"));
        slog(QStringLiteral("upload waiting: signed in, project not available (") + Log::oneLine(meta.title) + u')');
        return;
    }
    signInNudge(session);
}

std::function<void(const QString&)> AppController::progressTo(const QString& key)
{
    // The uploader reports from its worker thread; the menu hears it on the main one.
    // Once the process is ending the upload stops at this mark, to go on from
    // there at the next start.
    Ports::Scheduler* scheduler = ports_.scheduler;
    return [scheduler, key, weak = weak_from_this(), ending = ending_](const QString& step) {
        if (*ending)
            throw Uploader::Cancelled();
        scheduler->post([weak, key, step] {
            if (auto self = weak.lock())
                self->filing_.uploadStep(key, step);
        });
    };
}

void AppController::uploadProject(const std::shared_ptr<Session>& session, const Workspace& ws, const API& api)
{
    const QString key = session->dir();
    const QString nameKey = ws.id.toString(QUuid::WithoutBraces).toUpper();
    const bool needName = !settings.names().contains(nameKey);
    // Our own name in the project, once, so that the server can tell us apart;
    // without it the upload goes all the same.
    ports_.worker->ask(
        Lane::network, weak_from_this(), [needName, api] { return needName ? std::optional(api.me()) : std::nullopt; },
        weakly([session, ws, api, key, nameKey](AppController& c, const Result<std::optional<QString>>& name) {
            if (name && name.value() && !name.value()->isEmpty()) {
                auto names = c.settings.names();
                names.insert(nameKey, *name.value());
                c.settings.setNames(names);
            }
            const std::optional<QString> selfName = c.accounts.myName(ws);
            const Uploader::Progress progress = c.progressTo(key);
            c.ports_.worker->ask(
                Lane::transfer, c.weak_from_this(),
                [session, api, selfName, progress] {
                    return Uploader::upload(*session, api, selfName, true, false, progress);
                },
                c.weakly([session, ws, api, key](AppController& c, const Result<QString>& answer) {
                    const QString title = session->meta().title;
                    if (answer) {
                        const QString& id = answer.value();
                        const std::optional<Url> page = ws.link(QStringLiteral("library/call/") + urlComponent(id));
                        c.filing_.uploaded(key, title, qurl(page), id);
                        c.ports_.notify->saved(id, title, ws.name, qurl(page), QFileInfo(key).fileName());
                        QString line = QStringLiteral("uploaded ") + Log::oneLine(title) + QStringLiteral(" -> ")
                            + Log::oneLine(id) + QStringLiteral(" @ ") + Log::oneLine(ws.name);
                        if (const auto& routed = session->meta().routed)
                            line += QStringLiteral(" (score %1%, auto %2)")
                                        .arg(qint64(routed->score * 100))
                                        .arg(routed->autoFiled ? QStringLiteral("true") : QStringLiteral("false"));
                        slog(line);
                        if (ws.slug)
                            c.settings.setLastFiled(FiledRef{id, title, *ws.slug, Clock::current().now()});
                        c.watchReview(id, api, page, ws.slug, title);
                    } else {
                        const QString error = answer.errorText();
                        c.filing_.uploadFailed(key, title, failedReason(answer.error(), error));
                        slog(QStringLiteral("upload failed ") + Log::oneLine(title) + QStringLiteral(": ")
                             + Log::oneLine(error));
                        tellWhenDiskFull(*c.ports_.nudges, title, Failure::systemError(answer.error()));
                    }
                }));
        }));
}

void AppController::uploadPersonal(const std::shared_ptr<Session>& session, bool quiet)
{
    const std::optional<API> api = accounts.personalAPI();
    if (!api) {
        signInNudge(session);
        return;
    }
    const QString key = session->dir();
    filing_.uploadStarted(key, menuTitle(session->meta().title));
    const std::optional<QString> selfName = settings.accountName();
    const Uploader::Progress progress = progressTo(key);
    const API client = *api;
    ports_.worker->ask(
        Lane::transfer, weak_from_this(),
        [session, client, selfName, progress] {
            return Uploader::upload(*session, client, selfName, true, false, progress);
        },
        weakly([session, client, key, quiet](AppController& c, const Result<QString>& answer) {
            SessionMeta& meta = session->meta();
            const QString title = meta.title;
            if (answer) {
                const QString& id = answer.value();
                const std::optional<Url> page = c.accounts.link(FiledRef::personal, id);
                c.filing_.uploaded(key, title + QStringLiteral(" · Personal"), qurl(page), id);
                c.ports_.notify->saved(id, title, QStringLiteral("Personal"), qurl(page), QFileInfo(key).fileName());
                slog(QStringLiteral("uploaded ") + Log::oneLine(title) + QStringLiteral(" -> ") + Log::oneLine(id)
                     + QStringLiteral(" @ Personal"));
                c.settings.setLastFiled(FiledRef{id, title, FiledRef::personal, Clock::current().now()});
                c.watchReview(id, client, page, FiledRef::personal, title);
            } else if (Failure::isMissing(answer.error()) && !meta.callId) {
                // Personal is not open on the server yet: keep the session here until it is.
                meta.waitingPersonal = true;
                meta.lastError = QStringLiteral("waiting — Personal opens soon");
                c.saveMeta(*session);
                c.filing_.keptForPersonal(key);
                slog(QStringLiteral("personal: 404, ") + Log::oneLine(title)
                     + QStringLiteral(" kept on this Mac (Personal opens soon)"));
                if (!quiet)
                    c.ports_.nudges->show({
                        .kind = QStringLiteral("personalSoon"),
                        .priority = 1,
                        .title = Wording::shown(QStringLiteral("Kept on this Mac — Personal opens soon")),
                        .message = quoted(title)
                            + QStringLiteral(" stays private here and goes up to Personal by itself once it opens."),
                        .timeout = 8,
                    });
            } else {
                const QString error = answer.errorText();
                c.filing_.uploadFailed(key, title, failedReason(answer.error(), error));
                slog(QStringLiteral("upload failed ") + Log::oneLine(title) + QStringLiteral(" (Personal): ")
                     + Log::oneLine(error));
                tellWhenDiskFull(*c.ports_.nudges, title, Failure::systemError(answer.error()));
            }
        }));
}

void AppController::signInNudge(const std::shared_ptr<Session>& session)
{
    const QString title = session->meta().title;
    filing_.waiting(session->dir(), title, QStringLiteral("not signed in — Sign in to Zelvan to send it"));
    slog(QStringLiteral("upload waiting: not signed in (") + Log::oneLine(title) + u')');
    ports_.nudges->show({
        .kind = QStringLiteral("upload"),
        .priority = 3,
        .title = QStringLiteral("Sign in to send it"),
        .message = Wording::shown(quoted(title)
                                  + QStringLiteral(" is saved on this Mac, not sent yet. It uploads as soon as you are "
                                                   "signed in.")),
        .buttons = {{QStringLiteral("Later"), false, {}},
                    {QStringLiteral("Sign in"), true, weakly([](AppController& c) { c.startSignIn(); })}},
    });
}

void AppController::whenUploaded(const QString& key, std::function<void(AppController&)> then)
{
    if (!filing_.uploading(key)) {
        then(*this);
        return;
    }
    ports_.scheduler->after(0.3, weakly([key, then](AppController& c) { c.whenUploaded(key, then); }));
}

void AppController::retryPersonal(bool force)
{
    if (!accounts.signedIn())
        return;
    const QDateTime now = Clock::current().now();
    if (!force && !filing_.personalRetryDue(now))
        return;
    filing_.personalRetried(now);
    // The sessions on disk as a read after now finds them.
    filing_.afterRead(weakly([force](AppController& c) {
        QStringList candidates;
        for (const auto& s : c.filing_.pending())
            if (s->meta().waitingPersonal.value_or(false) && !c.filing_.uploading(s->dir()))
                candidates << s->dir();
        if (!candidates.isEmpty())
            c.retryPersonalStep(candidates, 0, force);
    }));
}

// The first one tells whether Personal is open; the rest follow one at a time.
void AppController::retryPersonalStep(const QStringList& candidates, qsizetype i, bool force)
{
    if (i >= candidates.size())
        return;
    readSession(candidates[i], [candidates, i, force](AppController& c, const std::shared_ptr<Session>& session) {
        // Gone, or sent by another flow since the list was made.
        if (!session || c.filing_.uploading(session->dir())) {
            c.retryPersonalStep(candidates, i + 1, force);
            return;
        }
        c.uploadPersonal(session, i > 0 || !force);
        c.whenUploaded(candidates[i], [candidates, i, force](AppController& c) {
            if (i > 0) {
                c.retryPersonalStep(candidates, i + 1, force);
                return;
            }
            c.readSession(candidates[0], [candidates, force](AppController& c, const std::shared_ptr<Session>& fresh) {
                // Still closed: the others would only hear the same.
                if (fresh && fresh->meta().waitingPersonal.value_or(false))
                    return;
                c.retryPersonalStep(candidates, 1, force);
            });
        });
    });
}

void AppController::retryUploads()
{
    // The sessions on disk as a read after now finds them.
    filing_.afterRead(weakly([](AppController& c) { c.retryUploadsRead(); }));
}

void AppController::retryUploadsRead()
{
    std::shared_ptr<Session> first;
    int count = 0;
    for (const auto& s : filing_.pending()) {
        const QString key = s->dir();
        if (filing_.busyWith(key) || filing_.asking(key) || s->meta().waitingPersonal.value_or(false))
            continue;
        if (!first)
            first = s;
        ++count;
    }
    if (!first)
        return;
    // The listed session holds only what the menu shows: the filing takes the
    // whole one.
    readSession(first->dir(), [count](AppController& c, const std::shared_ptr<Session>& session) {
        if (session)
            c.finish(session);
        if (count < 2)
            return;
        // The next one only once nothing uploads or is being scored, and none after a failure.
        c.ports_.scheduler->after(0.5, c.weakly([](AppController& c) { c.retryUploadsWait(); }));
    });
}

void AppController::retryUploadsWait()
{
    if (filing_.busy()) {
        ports_.scheduler->after(0.5, weakly([](AppController& c) { c.retryUploadsWait(); }));
        return;
    }
    if (filing_.upload().kind != FilingState::Upload::Kind::failed)
        retryUploads();
}
