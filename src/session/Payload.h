#pragma once

#include "platform/Error.h"
#include "platform/Http.h"
#include "session/Session.h"

#include <QJsonObject>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The body of a session's first upload request: its metadata and every
// screenshot and pin image inline as Base64, as one compact JSON object.
// Images that are no regular files, cannot be opened, or are larger than any
// screenshot or pin can be (set aside, logged) are left out.
namespace Payload {

struct WriteError : Error {
    using Error::Error;
};

// The whole payload in memory.
QJsonObject dictionary(const Session& session, const std::optional<QString>& selfName);

// The same payload, made piece by piece as a request reads it: every image is
// opened once to learn its size, so the body's length and where each image's
// Base64 goes are known before the first byte, and nothing is written to disk.
// The images' bytes are read ahead on a thread of the stream's own, so a read
// the disk holds up holds up that thread only: the request waits for it as it
// waits for a slow network, and gives up as then.
class Stream : public Http::Feed {
public:
    // Lays the payload out from the session as it stands, without the images
    // named in `leaveOut` (their names in the folder, "shots/001.jpg"). The
    // session is not read after this.
    Stream(const Session& session, const std::optional<QString>& selfName, const QSet<QString>& leaveOut = {});
    ~Stream() override;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    qint64 size() const override;
    // Throws WriteError when an image no longer reads as it was measured
    // (changed, gone, failing): the bytes made would not be the payload.
    qint64 read(qint64 offset, char* into, qint64 max, std::chrono::milliseconds patience) override;

    // Once read() threw: why.
    const std::optional<QString>& error() const;
    // The image that could not be read, when that was why.
    const std::optional<QString>& unreadable() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// Gives `use` a stream of the session's payload, and starts again on a new one
// when the stream failed: without an image that could not be read (logged), so
// one bad file never blocks a session's upload, or, once, with the images as
// they then stand when one changed. What `use` threw otherwise goes on.
void streamed(const Session& session, const std::optional<QString>& selfName,
              const std::function<void(const std::shared_ptr<Stream>&)>& use);

// Writes the payload to the session folder's "payload.json" (owner-only,
// replaced atomically) and returns its path. Throws WriteError.
QString write(const Session& session, const std::optional<QString>& selfName);

// Removes what an unfinished write left in the folder: "payload.json" and its
// temporary files. Nothing reads them.
void removeLeftovers(const QString& dir);

} // namespace Payload
