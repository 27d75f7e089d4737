#include "core/JSONFile.h"

#include "core/OwnFiles.h"

#include <cerrno>

#include <QFile>
#include <QSaveFile>

namespace JSONFile {

std::optional<QJsonValue> readValue(const QString& path, OwnFiles::Kind kind)
{
    // Only ever files of our own folders: never waited on, only a regular file
    // of a size its kind can have read.
    const std::optional<QByteArray> data = OwnFiles::read(path, kind);
    if (!data)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(*data, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    if (doc.isArray())
        return QJsonValue(doc.array());
    if (doc.isObject())
        return QJsonValue(doc.object());
    return std::nullopt;
}

void writeValue(const QJsonValue& value, const QString& path)
{
    QJsonDocument doc;
    if (value.isArray())
        doc.setArray(value.toArray());
    else if (value.isObject())
        doc.setObject(value.toObject());
    else
        throw WriteError("only an object or an array can be written to " + path.toStdString());
    writeBytes(doc.toJson(QJsonDocument::Indented), path);
}

int systemError(const QFileDevice& file)
{
    // Qt keeps no errno; it reports a write that found no room as a resource error.
    switch (file.error()) {
    case QFileDevice::NoError:
        return 0;
    case QFileDevice::ResourceError:
        return ENOSPC;
    default:
        return EIO;
    }
}

void writeBytes(const QByteArray& data, const QString& path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw WriteError("cannot write " + path + ": " + file.errorString(), systemError(file));
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A write cut short (a full disk, a file-size limit) can still be reported
    // whole; the size on disk is what counts before the file replaces the old one.
    const bool whole = file.write(data) == data.size() && file.flush() && file.size() == data.size();
    // Cancelling clears the write's error: it is read before.
    const int failed = whole ? 0 : systemError(file);
    if (!whole)
        file.cancelWriting();
    if (!whole || !file.commit())
        throw WriteError("cannot write " + path + ": " + file.errorString(), failed ? failed : systemError(file));
}

} // namespace JSONFile
