/*
 * Keeps the self-test's settings and keyring writes apart from the user's. noteKeyringItem records
 * each account in a ledger suite before the account is written. sweep later reads that ledger,
 * removes every noted account while the keyring points at the throw-away service, and then deletes
 * both the ledger and the self-test suite.
 */
#include "selftest/ThrowAway.h"

#include "core/Keychain.h"
#include "core/Settings.h"
#include "platform/AppId.h"

namespace {

const QString ledgerKey = QStringLiteral("keyringItems");

// The list of noted keyring items lives in a suite of its own, which the
// defaults checks never empty.
QString ledgerName()
{
    return ThrowAway::suiteName() + QStringLiteral(".keyring");
}

} // namespace

namespace ThrowAway {

QString suiteName()
{
    return QString::fromLatin1(appId) + QStringLiteral(".selftest");
}

std::unique_ptr<Settings::Store> openSuite()
{
    return Settings::suite(suiteName());
}

void removeSuite()
{
    Settings::removeSuite(suiteName());
}

void noteKeyringItem(const QString& account)
{
    auto store = Settings::suite(ledgerName());
    if (!store)
        return;
    QStringList items = store->value(ledgerKey).toStringList();
    if (!items.contains(account)) {
        items << account;
        store->setValue(ledgerKey, items);
        // Synced at once, so the note is on disk before the item is written, even when the run
        // crashes right after.
        store->sync();
    }
}

void sweep()
{
    if (auto store = Settings::suite(ledgerName())) {
        const QStringList items = store->value(ledgerKey).toStringList();
        if (!items.isEmpty()) {
            // Removal runs while this scoped object points the keyring at the throw-away service;
            // the previous service comes back when it leaves scope.
            KeyringService service;
            for (const QString& account : items)
                Keychain::remove(account);
        }
    }
    Settings::removeSuite(ledgerName());
    removeSuite();
}

KeyringService::KeyringService()
    : previous_(Keychain::service())
{
    Keychain::setService(suiteName());
}

KeyringService::~KeyringService()
{
    Keychain::setService(previous_);
}

} // namespace ThrowAway
