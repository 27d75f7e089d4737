#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <sys/types.h>

// The files Zelvan keeps in its own folders (the settings lock, the work day,
// the pin queue, the board's kept sign-out, the log, the voice's speech mean,
// the sessions' metadata and images) are opened only as regular files, and
// never waited on: a FIFO, a device, a folder or a link in a file's place would
// hold a read (or a quit) up for good, or feed it without end. Nor is a file
// read that is larger than what it can hold: a huge one would hold the launch
// or the quit up and take the app's memory. Such a thing is set aside as
// "<name>.unusable" with one log line; the caller goes on as if the file were
// missing. Any thread.
namespace OwnFiles {

// What is read, for its size limit and the log line.
enum class Kind {
    workday,     // a day's spans: at most 5760, each with a title of 300 characters
    unsentDays,  // the days not sent yet, one date each
    pinQueue,    // the pins waiting, each with its note
    signouts,    // the board's kept sign-outs, each a base and a cookie value
    voiceMean,   // 13 numbers
    sessionMeta, // "meta.json": shots, pins, recognised text of a long recording
    image,       // a screenshot or a pin: a JPEG of at most a large screen
    settingsLock, // a lock: a process id, an application name and a host name
};

// The most bytes a file of the kind holds.
qint64 limit(Kind kind);

// open(2) of `path` with `flags` (O_RDONLY, O_WRONLY | O_APPEND | O_CREAT …):
// the descriptor of a regular file, or -1 with errno set (ENOENT when there is
// nothing, or nothing any more, at the path).
int open(const QString& path, int flags, mode_t mode = 0600);

// open() for reading a file of the kind in pieces: a regular file of at most
// its limit, whose size goes to `size`; a larger one is set aside (ENOENT).
int openRead(const QString& path, Kind kind, qint64* size = nullptr);

// The whole file; nothing when it is missing, set aside or cannot be read.
// `refused` gets what was found instead of a usable file ("a FIFO", "4294967296
// bytes, more than …"), and stays as it was when the file is missing or fine.
std::optional<QByteArray> read(const QString& path, Kind kind, QString* refused = nullptr);

// For a file another library opens (QSettings's lock), or a name that must be
// free (the log's previous file): whatever is at `path` and is not a regular
// file is set aside; false when it could not be.
bool clear(const QString& path);
// clear(), and a regular file larger than the kind holds is set aside too (a
// lock file another library reads whole).
bool clear(const QString& path, Kind kind);

} // namespace OwnFiles
