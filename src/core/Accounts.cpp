/*
 * Keeps the account key and each self-hosted workspace's key from the desktop keyring in memory
 * caches, and decides from the shared settings which workspaces are upload targets and which API
 * client serves each. Keyring reads either run once on a worker's local lane through loadKeys, or
 * run synchronously where a key is first wanted while keys_ is still unread. Keyring writes on a
 * worker go through one FIFO queue (writes_, at most one in flight_), so a sign-out queued after a
 * sign-in deletes the key last, and finishWrites drains that queue at quit. accountChanges_ counts
 * sign-ins and sign-outs so that a late keyring answer or write completion can tell it was
 * overtaken.
 */
#include "core/Accounts.h"

#include "core/Address.h"
#include "core/Keychain.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "core/Strings.h"

#include <algorithm>
#include <iterator>

namespace {

// Passed as the keyring item's label only when the account key is stored; server keys are set
// without a label.
const QString accountKeyLabel = QStringLiteral("Zelvan account key");

// Keyring item name for a server's key: the id without braces, upper-cased, so one workspace
// always maps to one item; myName looks up names by the same text.
QString idText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Used by home() to pick the project whose slug equals the stored workday slug.
bool sameSlug(const Workspace& ws, const std::optional<QString>& slug)
{
    return ws.slug == slug;
}

} // namespace

Accounts& Accounts::shared()
{
    // Built on the first call; a function-local static is initialised once even with concurrent
    // callers, and the object is never deleted.
    static Accounts* const instance = new Accounts(Settings::shared()); // lives for the whole process
    return *instance;
}

Accounts::Accounts(Settings& settings, QObject* parent)
    : QObject(parent)
    , settings_(settings)
{
}

void Accounts::loadKeys(Worker& worker)
{
    // Asked once; a keyring that gave no answer waits for the user's next sign-in.
    if (keys_ != Keys::unread)
        return;
    // Set before the worker is asked, so a second call returns at once and accountKey and keyFor
    // stop reading the keyring synchronously while the answer is pending.
    keys_ = Keys::reading;
    // answered ends false at the first unanswered read; servers holds an entry for every server
    // asked before that point.
    struct Answer {
        bool answered = true;
        std::optional<QString> account;
        QMap<QUuid, QString> servers;
    };
    // Only legacy servers whose key is not cached yet are asked; projects use the account key.
    std::vector<QUuid> servers;
    for (const Workspace& ws : settings_.workspaces())
        if (!ws.isProject() && !keyCache_.contains(ws.id))
            servers.push_back(ws.id);
    // Every key is known already (a sign-in came first).
    if (accountKeyCache_ && servers.empty()) {
        keys_ = Keys::read;
        return;
    }
    // The first lambda runs on the local lane and touches no members, so it captures the server
    // list by value; the second runs with `this` and holds the accountChanges_ value from the time
    // of asking.
    worker.ask(
        Worker::Lane::local, this,
        [servers] {
            Answer answer;
            const Keychain::Read account = Keychain::read(QLatin1String(Keychain::accountItem));
            answer.answered = account.answered;
            answer.account = account.value;
            // One unanswered question is enough: the next would only wait as long.
            for (const QUuid& id : servers) {
                if (!answer.answered)
                    break;
                const Keychain::Read read = Keychain::read(idText(id));
                answer.answered = read.answered;
                // A server with no stored key still gets an empty entry, so a later keyFor finds
                // it cached and does not read again.
                answer.servers.insert(id, read.value.value_or(QString()));
            }
            return answer;
        },
        [this, changes = accountChanges_](const Result<Answer>& answer) {
            // A failed task counts as no answer, just like an unanswered read.
            if (!answer || !answer.value().answered) {
                slog(QStringLiteral("keyring: no answer; signed out until the next sign-in"));
                // From here accountKey and keyFor return empty for anything not cached, so the
                // user reads as signed out until useAccount or forgetAccount sets the state back
                // to read.
                keys_ = Keys::unanswered;
                emit keysChanged();
                return;
            }
            keys_ = Keys::read;
            // A sign-in or sign-out meanwhile knows the account key better.
            if (changes == accountChanges_)
                accountKeyCache_ = answer.value().account.value_or(QString());
            // Keys cached since asking (by setKey, remove or a synchronous read) are newer than
            // this answer, so only missing ids are filled.
            for (auto it = answer.value().servers.begin(); it != answer.value().servers.end(); ++it)
                if (!keyCache_.contains(it.key()))
                    keyCache_.insert(it.key(), it.value());
            emit keysChanged();
        });
}

QString Accounts::accountKey()
{
    // A cached value, even an empty one, always wins, so the keyring is read at most once per
    // answered read.
    if (accountKeyCache_)
        return *accountKeyCache_;
    // Asked off this thread, or not answering: nothing to read here.
    if (keys_ != Keys::unread)
        return QString();
    // A keyring that could not be asked (not unlocked yet at login, say) is
    // asked again next time instead of leaving the user signed out until restart.
    const auto read = Keychain::read(QLatin1String(Keychain::accountItem));
    // An unanswered read caches nothing, so the next call, while still unread, asks again.
    if (!read.answered)
        return QString();
    // An answered read with no item caches an empty string, which ends further reads.
    accountKeyCache_ = read.value.value_or(QString());
    return *accountKeyCache_;
}

bool Accounts::signedIn()
{
    // Needs both a non-empty key and a stored email; a key without an email still reads as signed
    // out.
    return !accountKey().isEmpty() && settings_.accountEmail().has_value();
}

bool Accounts::signIn(const QString& key, const QString& email, const std::optional<QString>& name)
{
    // The keyring goes first: on refusal neither the counter nor any setting changes.
    if (!Keychain::set(QLatin1String(Keychain::accountItem), key, accountKeyLabel))
        return false;
    // Makes a pending loadKeys answer skip its account key, which is older than this one.
    ++accountChanges_;
    useAccount(key, email, name);
    return true;
}

void Accounts::signIn(Worker& worker, const QString& key, const QString& email, const std::optional<QString>& name,
                      std::function<void(bool)> done)
{
    // The counter is bumped when the sign-in is asked for, not when it is written, so any later
    // sign-in or sign-out moves it past `changes` and this completion stores nothing.
    const quint64 changes = ++accountChanges_;
    write(
        worker, [key] { return Keychain::set(QLatin1String(Keychain::accountItem), key, accountKeyLabel); },
        [this, changes, key, email, name, done = std::move(done)](bool stored) {
            // A later sign-out deletes the key after this write; a later sign-in replaces it.
            stored = stored && changes == accountChanges_;
            if (stored)
                useAccount(key, email, name);
            if (done)
                done(stored);
        });
}

void Accounts::useAccount(const QString& key, const QString& email, const std::optional<QString>& name)
{
    // The key is known now, so an unanswered keyring no longer blocks sign-in; unread and reading
    // stay as they are.
    if (keys_ == Keys::unanswered)
        keys_ = Keys::read;
    accountKeyCache_ = key;
    settings_.setAccountEmail(email);
    settings_.setAccountName(name);
    settings_.setAccountError(std::nullopt);
}

void Accounts::signOut()
{
    Keychain::remove(QLatin1String(Keychain::accountItem));
    forgetAccount();
}

void Accounts::signOut(Worker& worker)
{
    // Local state is forgotten before the delete is queued, so the user is signed out at once even
    // while earlier writes still wait.
    forgetAccount();
    write(worker, [] { return Keychain::remove(QLatin1String(Keychain::accountItem)); }, {});
}

void Accounts::forgetAccount()
{
    // Also makes a pending asynchronous sign-in report false and a pending loadKeys skip its
    // account key.
    ++accountChanges_;
    if (keys_ == Keys::unanswered)
        keys_ = Keys::read;
    // An empty string rather than nothing, so accountKey returns empty without asking the keyring
    // again.
    accountKeyCache_ = QString();
    settings_.setAccountEmail(std::nullopt);
    settings_.setAccountName(std::nullopt);
    // Projects, workday slug, personal root and last filed belong to the account; legacy
    // workspaces and their keys are kept.
    settings_.setProjects({});
    settings_.setWorkdaySlug(std::nullopt);
    settings_.setPersonalRoot(std::nullopt);
    settings_.setLastFiled(std::nullopt);
    settings_.setAccountError(std::nullopt);
}

void Accounts::write(Worker& worker, std::function<bool()> work, std::function<void(bool)> done)
{
    // Shared because both the queue and the worker task hold the same Write; finishWrites reads
    // started and written from it.
    auto next = std::make_shared<Write>();
    next->worker = &worker;
    next->work = std::move(work);
    next->done = std::move(done);
    writes_.push_back(std::move(next));
    // Starts the queue only when idle; otherwise nextWrite picks this one up after the current
    // write has answered.
    if (!flight_)
        nextWrite();
}

void Accounts::nextWrite()
{
    // Cleared first so an empty queue leaves nothing in flight and the next write() starts at
    // once.
    flight_.reset();
    if (writes_.empty())
        return;
    std::shared_ptr<Write> flight = std::move(writes_.front());
    writes_.pop_front();
    flight_ = flight;
    // started and written are recorded on the shared Write, so finishWrites can tell whether it
    // ran even when this completion never arrives.
    flight->worker->ask(
        Worker::Lane::local, this,
        [flight] {
            flight->started = true;
            flight->written = flight->work();
            return flight->written;
        },
        [this, flight](const Result<bool>& written) {
            // A failed task and a false return both answer false; the next write starts only after
            // this answer, which keeps the order.
            answer(*flight, written && written.value());
            nextWrite();
        });
}

void Accounts::answer(Write& write, bool written)
{
    // exchange makes `done` run at most once per write.
    if (std::exchange(write.answered, true))
        return;
    if (write.done)
        write.done(written);
}

void Accounts::finishWrites()
{
    // Runs a write on the calling thread; an exception is logged and counts as not written.
    const auto make = [](const std::function<bool()>& work) {
        try {
            return work();
        } catch (...) {
            slog(QStringLiteral("quit: a keyring write failed: ") + Error::text(std::current_exception()));
            return false;
        }
    };
    // The one handed to the worker ran (its answer lost with the event loop; one
    // that threw wrote nothing), or was dropped before it started; the rest wait.
    if (flight_)
        writes_.push_front(std::exchange(flight_, nullptr));
    while (!writes_.empty()) {
        const std::shared_ptr<Write> next = std::move(writes_.front());
        writes_.pop_front();
        // A write that started reports what it returned; one never started is run here now, in
        // queue order.
        answer(*next, next->started ? next->written : make(next->work));
    }
}

void Accounts::apply(const AccountInfo& account, const std::vector<Workspace>& projects)
{
    // Writes only fields that differ; name and personal root change only when the answer carries
    // them, while projects are replaced even by an empty list.
    if (settings_.accountEmail() != account.email)
        settings_.setAccountEmail(account.email);
    if (account.name && settings_.accountName() != account.name)
        settings_.setAccountName(account.name);
    if (settings_.projects() != projects)
        settings_.setProjects(projects);
    if (account.personalRoot && settings_.personalRoot() != account.personalRoot)
        settings_.setPersonalRoot(account.personalRoot);
    settings_.setAccountError(std::nullopt);
}

bool Accounts::projectMode()
{
    // Signed in with at least one project; targets() and home() use the same test inline.
    return signedIn() && !settings_.projects().empty();
}

bool Accounts::showLegacy()
{
    // A switch for managed installations.
    if (!settings_.legacyServers())
        return false;
    // Signed out, legacy workspaces show whenever the switch allows; signed in, only while the
    // account has no projects.
    if (!signedIn())
        return true;
    return settings_.projects().empty();
}

std::vector<Workspace> Accounts::targets()
{
    // Projects win when signed in; e.g. signed in with no projects and the switch on gives the
    // stored workspaces, and with the switch off gives nothing.
    if (signedIn() && !settings_.projects().empty())
        return settings_.projects();
    if (showLegacy())
        return settings_.workspaces();
    return {};
}

std::optional<Workspace> Accounts::workspace(const std::optional<QUuid>& id)
{
    if (!id)
        return std::nullopt;
    // Looks only among targets, so the id of a hidden legacy workspace gives nothing.
    for (const Workspace& ws : targets())
        if (ws.id == *id)
            return ws;
    return std::nullopt;
}

std::optional<Workspace> Accounts::home()
{
    // Order: the project matching the workday slug, else the first project; then the active
    // workspace among connected ones, the first connected one, and with legacy shown the active or
    // first stored workspace.
    if (signedIn() && !settings_.projects().empty()) {
        for (const Workspace& ws : settings_.projects())
            if (sameSlug(ws, settings_.workdaySlug()))
                return ws;
        return settings_.projects().front();
    }
    // Only targets with a usable client count here, so the first connected workspace is preferred
    // over an active one that has no key.
    const auto reachable = connected();
    for (const auto& [ws, api] : reachable)
        if (settings_.activeID() && ws.id == *settings_.activeID())
            return ws;
    if (!reachable.empty())
        return reachable.front().first;
    if (!showLegacy())
        return std::nullopt;
    // Falls back to a stored workspace even when it has no client.
    for (const Workspace& ws : settings_.workspaces())
        if (settings_.activeID() && ws.id == *settings_.activeID())
            return ws;
    if (!settings_.workspaces().empty())
        return settings_.workspaces().front();
    return std::nullopt;
}

std::vector<std::pair<Workspace, API>> Accounts::connected()
{
    std::vector<std::pair<Workspace, API>> out;
    // Each apiFor may read the keyring synchronously while keys are still unread.
    for (const Workspace& ws : targets())
        if (auto api = apiFor(ws))
            out.emplace_back(ws, std::move(*api));
    return out;
}

std::optional<API> Accounts::homeAPI()
{
    return apiFor(home());
}

std::optional<API> Accounts::apiFor(const std::optional<Workspace>& workspace)
{
    if (!workspace)
        return std::nullopt;
    // A base that does not parse or has no host yields no client.
    const auto url = Url::parse(workspace->base());
    if (!url || !url->host() || url->host()->isEmpty())
        return std::nullopt;
    const QString key = keyFor(*workspace);
    // A server on this machine may run without a key; a project never does.
    if (key.isEmpty() && (workspace->isProject() || !workspace->isLocal()))
        return std::nullopt;
    return API(workspace->base(), key, workspace->apiRoot);
}

std::optional<API> Accounts::personalAPI()
{
    if (!signedIn())
        return std::nullopt;
    const QString base = settings_.platformAddress();
    QString root = base + QStringLiteral("/api/v1/personal");
    // The root receives the account key: only the platform's own origin will do.
    if (settings_.personalRoot()) {
        const auto url = Url::parse(*settings_.personalRoot());
        if (url && Address::sameOrigin(*url, base))
            root = *settings_.personalRoot();
    }
    return API(base + QStringLiteral("/app"), accountKey(), root);
}

std::optional<API> Accounts::apiForDest(const QString& dest)
{
    // Destinations are the personal library or a project slug; legacy workspaces never match here.
    if (dest == FiledRef::personal)
        return personalAPI();
    for (const Workspace& ws : settings_.projects())
        if (ws.slug == dest)
            return apiFor(ws);
    return std::nullopt;
}

QString Accounts::destName(const QString& dest) const
{
    if (dest == FiledRef::personal)
        return QStringLiteral("Personal");
    for (const Workspace& ws : settings_.projects())
        if (ws.slug == dest)
            return ws.name;
    // An unknown destination is shown as its own text.
    return dest;
}

std::optional<Url> Accounts::link(const QString& dest, const QString& call) const
{
    // The call is passed through urlComponent before it is appended to the platform's app path.
    if (dest == FiledRef::personal)
        return Url::parse(settings_.platformAddress() + QStringLiteral("/app/r/") + urlComponent(call));
    for (const Workspace& ws : settings_.projects())
        if (ws.slug == dest)
            return ws.link(QStringLiteral("library/call/") + urlComponent(call));
    return std::nullopt;
}

std::optional<Url> Accounts::boardURL()
{
    // Signed in, the board is the platform's app page whether or not there are projects; otherwise
    // the home workspace's board.
    if (signedIn())
        return Url::parse(settings_.platformAddress() + QStringLiteral("/app"));
    if (const auto ws = home())
        return ws->link(QStringLiteral("board"));
    return std::nullopt;
}

QString Accounts::keyFor(const Workspace& workspace)
{
    // Every project shares the account key.
    if (workspace.isProject())
        return accountKey();
    const auto cached = keyCache_.constFind(workspace.id);
    if (cached != keyCache_.constEnd())
        return *cached;
    // Read off this thread, or not answering: a server added since has no key yet.
    if (keys_ != Keys::unread)
        return QString();
    const auto read = Keychain::read(idText(workspace.id));
    const QString key = read.value.value_or(QString());
    // Only an answered read is cached; after an unanswered one the next call asks again.
    if (read.answered)
        keyCache_.insert(workspace.id, key);
    return key;
}

std::optional<QString> Accounts::takeKey(const QString& key, const Workspace& workspace)
{
    if (workspace.isProject())
        return std::nullopt;
    // Trimmed first, so e.g. " abc " when "abc" is cached is no change and queues no write.
    const QString trimmed = key.trimmed();
    const auto cached = keyCache_.constFind(workspace.id);
    if (cached != keyCache_.constEnd() && *cached == trimmed)
        return std::nullopt;
    // The cache changes before the keyring, so readers here see the new key at once.
    keyCache_.insert(workspace.id, trimmed);
    return trimmed;
}

void Accounts::setKey(const QString& key, const Workspace& workspace)
{
    if (const auto trimmed = takeKey(key, workspace))
        Keychain::set(idText(workspace.id), *trimmed);
}

void Accounts::setKey(const QString& key, const Workspace& workspace, Worker& worker)
{
    if (const auto trimmed = takeKey(key, workspace))
        write(worker, [item = idText(workspace.id), key = *trimmed] { return Keychain::set(item, key); }, {});
}

void Accounts::remove(const Workspace& workspace)
{
    Keychain::remove(idText(workspace.id));
    forgetWorkspace(workspace);
}

void Accounts::remove(const Workspace& workspace, Worker& worker)
{
    write(worker, [item = idText(workspace.id)] { return Keychain::remove(item); }, {});
    // forgetWorkspace drops the cache entry; the empty entry inserted next must come after it, or
    // it would be dropped too.
    forgetWorkspace(workspace);
    // Gone here at once: the keyring still holds the key until the delete runs.
    keyCache_.insert(workspace.id, QString());
}

void Accounts::forgetWorkspace(const Workspace& workspace)
{
    keyCache_.remove(workspace.id);
    std::vector<Workspace> left;
    std::copy_if(settings_.workspaces().begin(), settings_.workspaces().end(), std::back_inserter(left),
                 [&](const Workspace& ws) { return ws.id != workspace.id; });
    settings_.setWorkspaces(left);
    // When the removed workspace was active, the first remaining one becomes active, or none when
    // the list is empty.
    if (settings_.activeID() == workspace.id)
        settings_.setActiveID(left.empty() ? std::nullopt : std::optional(left.front().id));
}

std::optional<QString> Accounts::myName(const std::optional<Workspace>& workspace) const
{
    if (!workspace)
        return std::nullopt;
    // A name stored under the workspace's id text wins; projects fall back to the account name,
    // legacy workspaces to nothing.
    const auto it = settings_.names().constFind(idText(workspace->id));
    if (it != settings_.names().constEnd())
        return *it;
    if (workspace->isProject())
        return settings_.accountName();
    return std::nullopt;
}

void Accounts::askName(Worker& worker, const QObject* owner, const Workspace& server, const QString& key,
                       std::function<void(const Result<QString>&)> answer)
{
    // The client is built from the base and key without an api root and captured by value into the
    // network task; `owner` ties the answer to its lifetime.
    worker.ask(Worker::Lane::network, owner, [api = API(server.base(), key)] { return api.me(); }, std::move(answer));
}
