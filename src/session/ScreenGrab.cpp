/*
 * Grabs the primary display and encodes it as JPEG on the worker's local lane. The result goes
 * back to the completion on the main thread, and a failed task is logged and passed on as nothing.
 */
#include "session/ScreenGrab.h"

#include "core/Log.h"
#include "platform/ScreenCapture.h"
#include "session/Frames.h"

namespace ScreenGrab {

void mainDisplay(const QObject* owner, Completion completion, Worker& worker)
{
    worker.ask(
        Worker::Lane::local, owner,
        [] { return std::optional<QByteArray>(Frames::jpeg(ScreenCapture::grabPrimary(), 0.7, 1800)); },
        [completion = std::move(completion)](const Result<std::optional<QByteArray>>& jpeg) {
            // Whatever failed, the caller still hears back.
            if (!jpeg)
                slog(QStringLiteral("screencapture: ") + jpeg.errorText());
            completion(jpeg ? jpeg.value() : std::nullopt);
        });
}

} // namespace ScreenGrab
