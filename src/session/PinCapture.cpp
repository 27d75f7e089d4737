/*
 * Lets the user pick a region of the primary display and describe it as a pin. selectRegion grabs
 * the screen on the worker's local lane, then pick shows one RegionPicker over the frozen grab;
 * the chosen rectangle is cut from the grab and encoded as JPEG on the worker, and the caller's
 * completion gets the bytes or nothing. A function-local pointer holds the open picker, and both
 * entry points refuse to open a second one. askNote then asks for the note in a modal dialog while
 * screen capture is paused.
 */
#include "session/PinCapture.h"

#include "core/Log.h"
#include "platform/OwnWindows.h"
#include "platform/ScreenCapture.h"
#include "session/CapturePause.h"
#include "session/Frames.h"
#include "session/RegionPicker.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

namespace {

QPointer<RegionPicker>& openPicker()
{
    // QPointer clears itself when the picker is deleted, so a closed picker stops blocking new
    // selections without any explicit reset.
    static QPointer<RegionPicker> picker;
    return picker;
}

// Delivers the answer through the owner's event queue rather than inline, so the caller never
// re-enters its own call; when the owner is already gone, nothing is posted and the completion
// never runs.
void later(const QPointer<const QObject>& owner, const PinCapture::Completion& completion,
           std::optional<QByteArray> jpeg)
{
    if (owner)
        QMetaObject::invokeMethod(
            const_cast<QObject*>(owner.data()), [completion, jpeg = std::move(jpeg)] { completion(jpeg); },
            Qt::QueuedConnection);
}

// Shows the picker over the frozen grab; the chosen region is encoded off the main thread.
void pick(const QImage& frozen, const QRect& screen, const QPointer<const QObject>& owner,
          const PinCapture::Completion& completion, Worker& worker)
{
    // Checked again because the grab ran asynchronously, and another selection may have opened a
    // picker in the meantime.
    if (openPicker()) {
        later(owner, completion, std::nullopt);
        return;
    }
    // `worker` is captured by reference, so it must outlive the picker.
    auto* picker = new RegionPicker(frozen, screen, [frozen, owner, completion, &worker](std::optional<QRect> region) {
        if (!region) {
            later(owner, completion, std::nullopt);
            return;
        }
        // With no owner left, the region is not even encoded.
        if (!owner)
            return;
        // Data that is not a valid image never becomes a pin.
        worker.ask(
            Worker::Lane::local, owner.data(),
            [part = frozen.copy(*region)] { return std::optional<QByteArray>(Frames::jpeg(part, 0.7, 1800)); },
            [completion](const Result<std::optional<QByteArray>>& jpeg) {
                // A failed task and a result without bytes both reach the caller as nothing.
                completion(jpeg ? jpeg.value() : std::nullopt);
            });
    });
    // Recorded before it shows, so any call that arrives while it is up is refused.
    openPicker() = picker;
    picker->showFullScreen();
    picker->raise();
    // Raised and activated so that its keys, Escape among them, go to it.
    picker->activateWindow();
}

} // namespace

namespace PinCapture {

void selectRegion(const QObject* owner, Completion completion, Worker& worker)
{
    // Refused at once, without grabbing the screen.
    if (openPicker()) {
        later(owner, completion, std::nullopt);
        return;
    }
    struct Grab {
        QRect screen;
        QImage frozen;
    };
    worker.ask(
        Worker::Lane::local, owner,
        [] { return Grab{ScreenCapture::primaryDisplay().geometry, ScreenCapture::grabPrimary()}; },
        [owner = QPointer<const QObject>(owner), completion = std::move(completion), &worker](const Result<Grab>& grab) {
            // Whatever failed, the caller still hears back.
            if (!grab) {
                slog(QStringLiteral("screencapture: ") + grab.errorText());
                completion(std::nullopt);
                return;
            }
            // Only now, with a grab in hand, is the picker opened.
            pick(grab.value().frozen, grab.value().screen, owner, completion, worker);
        });
}

std::optional<QString> askNote(const QByteArray& image, bool recording)
{
    // The dialog lives on this stack frame. The widgets below become its children once the layout
    // is installed, so `note` can still be read after exec() returns.
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("zelvanPinNote"));
    dialog.setWindowTitle(QStringLiteral("Zelvan"));
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint);

    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("icon"));
    QPixmap picture;
    // A failure to decode leaves the placeholder (the application icon) in place of the image.
    if (picture.loadFromData(image))
        icon->setPixmap(picture.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    else
        icon->setPixmap(QApplication::windowIcon().pixmap(64, 64));

    auto* message = new QLabel(recording ? QStringLiteral("Pin to this session") : QStringLiteral("New pin"));
    message->setObjectName(QStringLiteral("message"));
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);

    auto* informative = new QLabel(recording ? QStringLiteral("What should the team notice here?")
                                             : QStringLiteral("What should the team notice here? The pin waits in the "
                                                              "menu until you send your pins to the board."));
    informative->setObjectName(QStringLiteral("informative"));
    informative->setWordWrap(true);

    auto* note = new QLineEdit;
    note->setObjectName(QStringLiteral("note"));
    note->setPlaceholderText(QStringLiteral("e.g. their pricing page leads with the annual plan"));
    note->setFixedSize(340, 24);

    auto* buttons = new QDialogButtonBox;
    QPushButton* pin = buttons->addButton(QStringLiteral("Pin"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    // The default button, so Return in the note field pins.
    pin->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    auto* text = new QVBoxLayout;
    text->addWidget(message);
    text->addWidget(informative);
    text->addWidget(note);
    auto* row = new QHBoxLayout;
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addLayout(text);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(row);
    layout->addWidget(buttons);

    // Takes effect once the dialog shows.
    note->setFocus();
    // In front of every other window once it shows.
    QTimer::singleShot(0, &dialog, [&dialog] {
        dialog.raise();
        dialog.activateWindow();
    });
    // Recordings keep no frame of the dialog: none while it shows, and none until
    // the windows it leaves uncovered have painted over what is left of it.
    CapturePause::begin();
    const int answer = dialog.exec();
    // exec() has hidden it; the pause ends when the screen shows it no more.
    OwnWindows::whenOffScreen(dialog.windowHandle(), [] { CapturePause::end(); });
    if (answer != QDialog::Accepted)
        return std::nullopt;
    return note->text().trimmed();
}

} // namespace PinCapture
