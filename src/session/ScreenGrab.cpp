#include "session/ScreenGrab.h"

#include "core/Log.h"
#include "platform/ScreenCapture.h"
#include "session/Frames.h"

#include <QCoreApplication>

namespace ScreenGrab {

void mainDisplay(Completion completion, Worker& worker)
{
    worker.ask(
        Worker::Lane::local, QCoreApplication::instance(),
        [] { return std::optional<QByteArray>(Frames::jpeg(ScreenCapture::grabPrimary(), 0.7, 1800)); },
        [completion = std::move(completion)](const Result<std::optional<QByteArray>>& jpeg) {
            // Whatever failed, the caller still hears back.
            if (!jpeg)
                slog(QStringLiteral("screencapture: ") + jpeg.errorText());
            completion(jpeg ? jpeg.value() : std::nullopt);
        });
}

} // namespace ScreenGrab
