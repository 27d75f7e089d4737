#pragma once

#include "core/API.h"
#include "core/AccountInfo.h"
#include "core/Url.h"
#include "core/Workspace.h"
#include "core/Worker.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QUuid>
#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class Settings;

// The account and the upload targets: the keys in the desktop keyring, sign-in
// and sign-out, and which workspaces the user can file to with which client.
// Built on the preferences of one Settings. Main thread only.
//
// The keyring can take seconds (an unlock prompt) or never answer, so the
// running application reads it off the main thread with loadKeys(); from then
// on every getter reads only what that answer left. A keyring that did not
// answer is remembered until the user signs in or out: nothing asks it again
// meanwhile, and nobody is signed in. Without loadKeys() (the command-line
// modes, tests) a key is read where it is first wanted, once.
class Accounts : public QObject {
    Q_OBJECT

public:
    // The running application's accounts, over Settings::shared().
    static Accounts& shared();

    explicit Accounts(Settings& settings, QObject* parent = nullptr);

    Settings& settings() const { return settings_; }

    // What became of the keyring's answer.
    enum class Keys {
        unread,     // loadKeys() was not called: read where first wanted
        reading,    // asked; nobody is signed in until it answers
        read,       // answered
        unanswered, // no answer: kept until a sign-in or a sign-out
    };
    Keys keys() const { return keys_; }
    // Reads the account key and the self-hosted servers' keys on `worker`'s
    // local lane, unless they were read already; keysChanged() follows on the
    // main thread.
    void loadKeys(Worker& worker);

    // The account key, empty when none (or not known yet).
    QString accountKey();
    bool signedIn();
    // Stores the key in the keyring, then the account. When the keyring refuses
    // the key nothing changes and the result is false: an account whose key
    // would be gone at the next start is not signed in. Waits on the keyring:
    // for the command-line modes and tests.
    bool signIn(const QString& key, const QString& email, const std::optional<QString>& name);
    // The same, the key written on `worker`'s local lane after the keyring
    // writes asked for before it; `done` gets whether the account was stored,
    // on the main thread. A sign-in or sign-out asked for meanwhile wins: this
    // one then stores nothing and `done` gets false.
    void signIn(Worker& worker, const QString& key, const QString& email, const std::optional<QString>& name,
                std::function<void(bool)> done);
    // Forgets the account; legacy workspaces, their keys and names stay.
    void signOut();
    // The same at once, the key deleted on `worker`'s local lane after the
    // keyring writes asked for before it.
    void signOut(Worker& worker);
    // The quit, once the worker has ended: the keyring writes it never ran are
    // made here, in order, and every write's answer is given.
    void finishWrites();
    // Stores the platform's account answer, writing only what changed.
    void apply(const AccountInfo& account, const std::vector<Workspace>& projects);

    bool projectMode();
    bool showLegacy();
    // What the user can file to, in display order.
    std::vector<Workspace> targets();
    std::optional<Workspace> workspace(const std::optional<QUuid>& id);
    // The default target.
    std::optional<Workspace> home();
    // Targets that yield an API client, each with its client.
    std::vector<std::pair<Workspace, API>> connected();
    std::optional<API> homeAPI();
    std::optional<API> apiFor(const std::optional<Workspace>& workspace);
    // The personal library's client.
    std::optional<API> personalAPI();
    std::optional<API> apiForDest(const QString& dest);
    QString destName(const QString& dest) const;
    // The web page of a filed call.
    std::optional<Url> link(const QString& dest, const QString& call) const;
    std::optional<Url> boardURL();

    // Projects use the account key; a legacy workspace its own, read once.
    QString keyFor(const Workspace& workspace);
    // Stores a legacy workspace's key, trimmed (empty deletes it).
    void setKey(const QString& key, const Workspace& workspace);
    // The same at once for every reader here, the keyring written on
    // `worker`'s local lane after the keyring writes asked for before it.
    void setKey(const QString& key, const Workspace& workspace, Worker& worker);
    // Deletes a legacy workspace and its key; the selection moves to the first left.
    void remove(const Workspace& workspace);
    // The same, the key deleted on `worker`'s local lane in order.
    void remove(const Workspace& workspace, Worker& worker);
    std::optional<QString> myName(const std::optional<Workspace>& workspace) const;
    // Asks a self-hosted server whom `key` belongs to (its /me), on `worker`'s
    // network lane; `answer` gets the name or the error on the main thread,
    // only while `owner` (the window that asked) lives.
    static void askName(Worker& worker, const QObject* owner, const Workspace& server, const QString& key,
                        std::function<void(const Result<QString>&)> answer);

signals:
    // The keyring's answer to loadKeys() is in (or it failed to answer).
    void keysChanged();

private:
    void useAccount(const QString& key, const QString& email, const std::optional<QString>& name);
    // Takes a legacy workspace's new key: the trimmed key to write, or nothing
    // when there is nothing to write.
    std::optional<QString> takeKey(const QString& key, const Workspace& workspace);
    void forgetWorkspace(const Workspace& workspace);
    void forgetAccount();
    // The keyring's writes, one at a time in the order asked: a sign-out right
    // after a sign-in must not leave the key behind. Each as far as it got.
    struct Write {
        Worker* worker;
        std::function<bool()> work;
        std::function<void(bool)> done;
        std::atomic<bool> started = false; // set by the worker
        bool written = false;              // what it returned; read once the worker has ended
        bool answered = false;             // `done` was called
    };
    void write(Worker& worker, std::function<bool()> work, std::function<void(bool)> done);
    void nextWrite();
    static void answer(Write& write, bool written);
    std::deque<std::shared_ptr<Write>> writes_; // waiting
    std::shared_ptr<Write> flight_;             // handed to the worker; none while nothing is being written

    Settings& settings_;
    Keys keys_ = Keys::unread;
    // Bumped by every sign-in and sign-out: an account key read before is stale.
    quint64 accountChanges_ = 0;
    QMap<QUuid, QString> keyCache_;
    std::optional<QString> accountKeyCache_;
};
