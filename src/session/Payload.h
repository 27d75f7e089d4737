#pragma once

#include "platform/Error.h"
#include "platform/Http.h"
#include "session/Session.h"

#include <QJsonObject>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

// The body of a session's first upload request: its metadata and every
// screenshot and pin image inline as Base64, as one compact JSON object.
namespace Payload {

struct WriteError : Error {
    using Error::Error;
};

// The whole payload in memory. Images that cannot be read are left out.
QJsonObject dictionary(const Session& session, const std::optional<QString>& selfName);

// Writes the same payload to the session folder's "payload.json" (owner-only,
// replaced atomically) and returns its path. The images are read and encoded
// piece by piece, so memory stays small whatever the session's size. Throws
// WriteError.
QString write(const Session& session, const std::optional<QString>& selfName);

// The same file written on one thread while a request sends it from feed():
// the payload's size is worked out before its first byte, so that writing and
// sending overlap.
class Stream {
public:
    // Lays the payload out from the session as it stands (images that cannot be
    // opened are left out) and opens the temporary file; throws WriteError. The
    // session is not read after this.
    Stream(const Session& session, const std::optional<QString>& selfName);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    std::shared_ptr<Http::Feed> feed() const;
    // Writes the file and puts it in place as "payload.json"; the feed hears of
    // each piece, and of a failure. An image that no longer reads as it did when
    // the stream was made fails the write, as the size sent would be wrong.
    void write();
    // Makes a write that runs fail at its next piece.
    void stop();
    // After write(): why it failed, or nothing once "payload.json" is whole.
    const std::optional<QString>& error() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace Payload
