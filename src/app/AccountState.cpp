#include "app/AccountState.h"

#include "core/Accounts.h"

AccountState::AccountState(Accounts& accounts, Worker& worker)
    : accounts_(accounts)
    , worker_(worker)
{
    signIn_.onSignedIn = [this] {
        // Answers asked for under the previous account no longer apply.
        ++generation_;
        emit changed();
        emit signedIn();
    };
    connect(&signIn_, &SignIn::phaseChanged, this, &AccountState::changed);
}

void AccountState::begin()
{
    if (!accounts_.signedIn())
        signIn_.begin(accounts_);
}

void AccountState::signOut()
{
    ++generation_;
    signIn_.cancel();
    accounts_.signOut(worker_);
    emit changed();
}
