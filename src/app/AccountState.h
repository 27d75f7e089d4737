#pragma once

#include "core/SignIn.h"

#include <QObject>

class Accounts;
class Worker;

// The account as the app holds it: the device sign-in under way, and the
// generation that every sign-in and sign-out bumps, so that an account answer
// asked for under an older one is dropped. The flows that keep the account
// fresh and the settings window's handlers live in Account.cpp. Main thread.
class AccountState : public QObject {
    Q_OBJECT

public:
    // The keyring's writes at a sign-out run on `worker`.
    AccountState(Accounts& accounts, Worker& worker);

    // The device sign-in, as the menu shows it (its code while waiting).
    const SignIn& signIn() const { return signIn_; }
    // The settings window drives it.
    SignIn& signIn() { return signIn_; }
    quint64 generation() const { return generation_; }
    // Whether an answer asked for under `generation` still applies.
    bool current(quint64 generation) const { return generation == generation_; }

    // Starts a device sign-in unless signed in or one is under way.
    void begin();
    // Signs out at once: the device sign-in stops and the account is
    // forgotten; the keyring's write follows off the main thread.
    void signOut();

signals:
    void changed();
    // A device sign-in stored its account.
    void signedIn();

private:
    Accounts& accounts_;
    Worker& worker_;
    SignIn signIn_;
    quint64 generation_ = 0;
};
