/*
 * Reads and deletes cookies straight from the board profile's cookie file, an SQLite database
 * whose `cookies` table holds one row per cookie keyed by host, name and path. Each call opens its
 * own connection through `open`, and `Db` closes it on every return path. `read` turns each row
 * into a QNetworkCookie, and `remove` deletes rows matching given cookies in one transaction. Both
 * give up quietly when the file is missing, not a regular file, or cannot be opened.
 */
#include "board/CookieFile.h"

#include "core/Log.h"
#include "core/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>

namespace CookieFile {

namespace {

// Expiry times count microseconds from 1601-01-01 UTC.
constexpr qint64 epochShift = 11'644'473'600'000'000LL;

// Owns one connection; `sqlite3_close` on a null handle does nothing, so a failed or skipped open
// needs no special case.
struct Db {
    sqlite3* handle = nullptr;
    ~Db() { sqlite3_close(handle); }
};

bool open(Db& db, const QString& path, int flags)
{
    if (!QFileInfo(path).isFile())
        return false;
    // A failed open can still leave a handle in `db.handle`; the destructor releases it.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db.handle, flags, nullptr) != SQLITE_OK)
        return false;
    // While another connection holds the file locked, statements retry for up to two seconds
    // before failing as busy.
    sqlite3_busy_timeout(db.handle, 2000);
    return true;
}

QByteArray column(sqlite3_stmt* st, int i)
{
    // The text pointer is taken before the byte count so the count measures that text. A NULL
    // column gives a null pointer and so an empty QByteArray.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    return text ? QByteArray(text, sqlite3_column_bytes(st, i)) : QByteArray();
}

} // namespace

QString profileFolder(const QString& chosen)
{
    return chosen.isEmpty() ? QDir(Paths::support()).filePath(QStringLiteral("board")) : chosen;
}

QString ofProfile(const QString& chosen)
{
    return QDir(profileFolder(chosen)).filePath(QStringLiteral("Cookies"));
}

void removeOrSay(const QString& path, const QList<QNetworkCookie>& cookies)
{
    if (!remove(path, cookies))
        slog(QStringLiteral("board: could not delete the cookies from ") + path);
}

QList<QNetworkCookie> read(const QString& path)
{
    QList<QNetworkCookie> out;
    Db db;
    if (!open(db, path, SQLITE_OPEN_READONLY))
        return out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db.handle,
                           "SELECT host_key, name, value, path, expires_utc, has_expires, is_secure, is_httponly "
                           "FROM cookies",
                           -1, &st, nullptr)
        != SQLITE_OK)
        return out;
    while (sqlite3_step(st) == SQLITE_ROW) {
        // Columns by position in the SELECT: 0 host, 1 name, 2 value, 3 path, 4 expiry, 5
        // has-expiry flag, 6 secure, 7 HTTP-only.
        QNetworkCookie c(column(st, 1), column(st, 2));
        c.setDomain(QString::fromUtf8(column(st, 0)));
        c.setPath(QString::fromUtf8(column(st, 3)));
        // Without the has-expiry flag the cookie stays a session cookie, with no expiration date.
        if (sqlite3_column_int(st, 5) != 0) {
            const qint64 micros = sqlite3_column_int64(st, 4) - epochShift;
            // Microseconds to milliseconds: a stored value of `epochShift` plus 5,000,000 gives
            // 5,000,000 microseconds, which is 5,000 ms after 1970-01-01 UTC.
            c.setExpirationDate(QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::UTC));
        }
        c.setSecure(sqlite3_column_int(st, 6) != 0);
        c.setHttpOnly(sqlite3_column_int(st, 7) != 0);
        out << c;
    }
    sqlite3_finalize(st);
    return out;
}

bool remove(const QString& path, const QList<QNetworkCookie>& cookies)
{
    // An empty list succeeds without touching the file, even a missing one.
    if (cookies.isEmpty())
        return true;
    Db db;
    if (!open(db, path, SQLITE_OPEN_READWRITE))
        return false;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db.handle, "DELETE FROM cookies WHERE host_key = ?1 AND name = ?2 AND path = ?3", -1, &st,
                           nullptr)
        != SQLITE_OK)
        return false;
    bool ok = sqlite3_exec(db.handle, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (const QNetworkCookie& c : cookies) {
        const QByteArray domain = c.domain().toUtf8();
        const QByteArray name = c.name();
        const QByteArray cookiePath = c.path().toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the QByteArrays may go away at the end
        // of the iteration.
        sqlite3_bind_text(st, 1, domain.constData(), int(domain.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, cookiePath.constData(), int(cookiePath.size()), SQLITE_TRANSIENT);
        // After the first failed step `ok` stays false, so later deletes are not run and the
        // COMMIT is skipped.
        ok = ok && sqlite3_step(st) == SQLITE_DONE;
        // The reset lets the same statement be bound and stepped again for the next cookie.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    ok = ok && sqlite3_exec(db.handle, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    return ok;
}

} // namespace CookieFile
