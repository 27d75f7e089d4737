#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <sys/types.h>

// The files Zelvan keeps in its own folders (the settings lock, the work day,
// the pin queue, the board's kept sign-out, the log) are opened only as regular
// files, and never waited on: a FIFO, a device, a folder or a link in a file's
// place would hold a read (or a quit) up for good, or feed it without end.
// Such a thing is set aside as "<name>.unusable" with one log line; the caller
// goes on as if the file were missing. Any thread.
namespace OwnFiles {

// open(2) of `path` with `flags` (O_RDONLY, O_WRONLY | O_APPEND | O_CREAT …):
// the descriptor of a regular file, or -1 with errno set (ENOENT when there is
// nothing, or nothing any more, at the path).
int open(const QString& path, int flags, mode_t mode = 0600);

// The whole file; nothing when it is missing, set aside or cannot be read.
std::optional<QByteArray> read(const QString& path);
// The same for a file that never holds more than `limit` bytes: a larger one
// is set aside as well, so that nothing reads a gigabyte it was never meant to.
std::optional<QByteArray> read(const QString& path, qint64 limit);

// For a file another library opens (QSettings's lock): whatever is at `path`
// and is not a regular file is set aside; false when it could not be.
bool clear(const QString& path);

} // namespace OwnFiles
