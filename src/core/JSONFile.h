#pragma once

#include "core/Json.h"
#include "core/OwnFiles.h"

#include <QByteArray>
#include <QFileDevice>
#include <QJsonDocument>
#include <QString>
#include <optional>
#include <stdexcept>

// Records in files: pretty-printed JSON with sorted keys, written atomically
// (owner-only), read back strictly.
namespace JSONFile {

// systemError() is ENOSPC when the disk is full.
struct WriteError : Error {
    using Error::Error;
};

// The errno a failed write or open of `file` stands for: ENOSPC when the disk
// had no room, EIO for any other failure, 0 when it did not fail.
int systemError(const QFileDevice& file);

// The whole file's parsed JSON, or nothing for a missing, unreadable or
// malformed file, or one larger than a file of its kind holds (set aside).
std::optional<QJsonValue> readValue(const QString& path, OwnFiles::Kind kind);
// Writes to a temporary file that replaces the target in one step; throws
// WriteError and leaves the target as it was when anything fails.
void writeValue(const QJsonValue& value, const QString& path);
// The same atomic, owner-only write for bytes already encoded.
void writeBytes(const QByteArray& data, const QString& path);

// Nothing on any failure: no file, bad JSON, a missing key, a wrong type, a bad
// date, a file too large for its kind.
template <class T>
std::optional<T> read(const QString& path, OwnFiles::Kind kind)
{
    const auto value = readValue(path, kind);
    if (!value)
        return std::nullopt;
    try {
        return Json::decode<T>(*value);
    } catch (const Json::DecodeError&) {
        return std::nullopt;
    }
}

template <class T>
void write(const T& value, const QString& path)
{
    writeValue(Json::encode(value), path);
}

} // namespace JSONFile
