// The region picker, the note dialog and the screen grab on the private desktop.
#include "core/Log.h"
#include "core/Paths.h"
#include "platform/DesktopHelpers.h"
#include "platform/ScreenCapture.h"
#include "session/OCR.h"
#include "session/PinCapture.h"
#include "session/RegionPicker.h"
#include "session/ScreenGrab.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QBuffer>
#include <QKeyEvent>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

// What the grabs answer to; it lives as long as the tests.
QObject owner;

// A full-screen window whose colour tells where a pixel was: red grows to the
// right, green downwards.
class Backdrop : public QWidget {
public:
    // A parentless, frameless top-level window, which the fixture shows full screen.
    Backdrop()
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
    {
    }
    // Maps 1919 to 255 across and 1079 to 255 down, with blue fixed at 60. For example, (1000,
    // 500) gives red 255000/1919 = 132 and green 127500/1079 = 118.
    static QColor at(QPoint p) { return QColor(p.x() * 255 / 1919, p.y() * 255 / 1079, 60); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Fills an image pixel by pixel and draws it once, so the screen shows exactly the colours
        // that at() predicts.
        QImage image(size(), QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, at({x, y}).rgb());
        QPainter(this).drawImage(0, 0, image);
    }
};

// True when each of red, green and blue lies within the tolerance. The tolerance absorbs JPEG and
// scaling error.
bool near(QRgb pixel, const QColor& colour, int tolerance)
{
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance
        && std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

QRgb screenPixel(QPoint p)
{
    // Grabs the whole primary display on every call and reads one pixel from it.
    return ScreenCapture::grabPrimary().pixel(p);
}

RegionPicker* picker()
{
    // Returns nullptr once the overlay is closed or hidden, which is how the tests see that the
    // picker has gone.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == RegionPicker::objectNameForTests && w->isVisible())
            return static_cast<RegionPicker*>(w);
    return nullptr;
}

bool xdotool(const QString& commands)
{
    // The commands are split on single spaces, so no argument passed to xdotool can contain a
    // space.
    return run("xdotool", commands.split(' '));
}

class RegionCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Backdrop::at and every expected size assume a 1920 × 1080 primary display at the origin.
        ASSERT_EQ(ScreenCapture::primaryDisplay().geometry, QRect(0, 0, 1920, 1080));
        backdrop.setGeometry(0, 0, 1920, 1080);
        backdrop.showFullScreen();
        ASSERT_TRUE(waitFor(
            [] {
                // The backdrop counts as shown once the centre pixel is within 2 of its predicted
                // colour.
                return near(screenPixel({1000, 500}), Backdrop::at({1000, 500}), 2);
            },
            20))
            << "the backdrop is on screen";
    }

    // Starts a selection and waits until the dimmed overlay covers the screen.
    void open()
    {
        // Cleared so that a result left by an earlier selection is not taken for this one.
        result.reset();
        PinCapture::selectRegion(&owner, [this](std::optional<QByteArray> jpeg) {
            // Every completion must run on the GUI thread.
            EXPECT_EQ(QThread::currentThread(), qApp->thread());
            result = std::move(jpeg);
        });
        ASSERT_TRUE(waitFor(
            [] {
                // Dimming counts once red at (1000, 500) is more than 20 below the backdrop's 132.
                return picker() && qRed(screenPixel({1000, 500})) < Backdrop::at({1000, 500}).red() - 20;
            },
            20))
            << "the overlay is on screen";
        // The picker grabs keyboard and pointer when it first paints.
        QCoreApplication::processEvents();
    }

    // Drives the pointer and decodes what the selection gave.
    QImage select(const QString& commands)
    {
        QImage image;
        EXPECT_TRUE(xdotool(commands));
        EXPECT_TRUE(waitFor([this] { return result.has_value(); }, 20));
        // The image stays null when the completion gave nothing or never ran within the wait.
        if (result && *result) {
            EXPECT_TRUE(image.loadFromData(**result, "JPEG"));
        }
        return image;
    }

    Backdrop backdrop;
    // The inner value is empty when the selection was cancelled or failed.
    std::optional<std::optional<QByteArray>> result; // outer: the completion ran
};

} // namespace

TEST_F(RegionCapture, DragGivesTheRegionAsJpeg)
{
    open();
    // The drag goes from (300, 200) to (700, 500), so the region is 400 × 300. The middle move
    // gives the picker some movement during the drag.
    const QImage image = select("mousemove 300 200 mousedown 1 mousemove 450 320 mousemove 700 500 mouseup 1");
    ASSERT_EQ(image.size(), QSize(400, 300));
    // Image pixel p shows screen pixel p + (300, 200). Because it matches the undimmed backdrop,
    // the grab cannot include the overlay.
    for (const QPoint p : {QPoint(200, 150), QPoint(20, 20), QPoint(380, 280)})
        EXPECT_TRUE(near(image.pixel(p), Backdrop::at(p + QPoint(300, 200)), 12))
            << "pixel " << p.x() << "," << p.y() << " is the screen's, undimmed";
    EXPECT_TRUE(waitFor([] { return !picker(); }, 5)) << "the overlay is gone";
}

// The dimmed screen says what to do with it until the drag begins; the pin
// itself never shows the words.
TEST_F(RegionCapture, TheOverlaySaysWhatToDo)
{
    open();
    QString seen;
    EXPECT_TRUE(waitFor(
        [&] {
            // Only the top 240 rows are read, where the hint text must appear.
            seen = OCR::text(ScreenCapture::grabPrimary().copy(0, 0, 1920, 240));
            return seen.contains("Drag") && seen.contains("Esc");
        },
        20))
        << seen.toStdString();
    // The region from (760, 20) to (1160, 160) lies inside that top strip, so any hint left in it
    // would show up in the OCR.
    const QImage image = select("mousemove 760 20 mousedown 1 mousemove 900 80 mousemove 1160 160 mouseup 1");
    EXPECT_FALSE(OCR::text(image).contains("Drag")) << "the words went into the pin";
}

TEST_F(RegionCapture, WideRegionComesBackAtMost1800Wide)
{
    open();
    const QImage image = select("mousemove 0 0 mousedown 1 mousemove 1000 600 mousemove 1919 1079 mouseup 1");
    // The selection is 1919 × 1079. Narrowed to 1800, the height is 1079 × 1800 / 1919 = 1012
    // after integer division.
    EXPECT_EQ(image.size(), QSize(1800, 1079 * 1800 / 1919));
}

TEST_F(RegionCapture, EscapeOrAClickGivesNothing)
{
    open();
    // A second request while the overlay is open gets nothing at once.
    std::optional<std::optional<QByteArray>> second;
    // This second call is answered with an empty value while the first call stays pending.
    PinCapture::selectRegion(&owner, [&second](std::optional<QByteArray> jpeg) { second = std::move(jpeg); });
    ASSERT_TRUE(waitFor([&second] { return second.has_value(); }, 10));
    EXPECT_FALSE(*second);
    EXPECT_FALSE(result);

    ASSERT_TRUE(xdotool("key Escape"));
    ASSERT_TRUE(waitFor([this] { return result.has_value(); }, 20));
    EXPECT_FALSE(*result);
    EXPECT_TRUE(waitFor([] { return !picker(); }, 30));

    open();
    // A click without a drag selects nothing, and the completion still runs with an empty value.
    ASSERT_TRUE(xdotool("mousemove 500 500 click 1"));
    ASSERT_TRUE(waitFor([this] { return result.has_value(); }, 20));
    EXPECT_FALSE(*result);
}

TEST(ScreenGrab, WholeDisplayOnTheMainThread)
{
    std::optional<std::optional<QByteArray>> result;
    bool returned = false;
    ScreenGrab::mainDisplay(&owner, [&](std::optional<QByteArray> jpeg) {
        // Setting the flag right after the call proves the completion is delivered later, never
        // from inside mainDisplay.
        EXPECT_TRUE(returned) << "never before mainDisplay returns";
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        result = std::move(jpeg);
    });
    returned = true;
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }, 20));
    ASSERT_TRUE(*result);
    QImage image;
    ASSERT_TRUE(image.loadFromData(**result, "JPEG"));
    // 1080 × 1800 / 1920 = 1012.5, truncated to 1012.
    EXPECT_EQ(image.size(), QSize(1800, 1012)) << "1920 × 1080 narrowed to 1800";
}

TEST(ScreenGrab, NoDisplayGivesNothingAndOneLogLine)
{
    TempSupport support;
    const QByteArray display = qgetenv("DISPLAY");
    // DISPLAY points at a display with no server behind it, so both the grab and the region
    // selection fail.
    qputenv("DISPLAY", ":9999");
    std::optional<std::optional<QByteArray>> grab, region;
    ScreenGrab::mainDisplay(&owner, [&](std::optional<QByteArray> jpeg) { grab = std::move(jpeg); });
    PinCapture::selectRegion(&owner, [&](std::optional<QByteArray> jpeg) { region = std::move(jpeg); });
    const bool done = waitFor([&] { return grab.has_value() && region.has_value(); }, 20);
    // Restored before any assertion, so a failure here does not leave later tests without a
    // display.
    qputenv("DISPLAY", display);
    ASSERT_TRUE(done);
    EXPECT_FALSE(*grab);
    EXPECT_FALSE(*region);
    slogFlush();
    // Each of the two failed requests writes exactly one line with this prefix.
    EXPECT_EQ(readFile(Paths::logFile()).count("screencapture: "), 2);
}

TEST(PinNote, DialogTextsButtonsAndResults)
{
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPEG");
    }
    struct Case {
        bool recording;
        QByteArray image;
        QString typed;
        const char* press; // "Pin", "Cancel" or "Escape"
        std::optional<QString> expected;
    };
    // The typed note is trimmed. Whitespace alone gives an empty string rather than nothing. Bytes
    // that do not decode as an image still get a dialog. Cancel and Escape give nothing whatever
    // was typed.
    const Case cases[] = {
        {true, jpeg, "  the annual plan first \n", "Pin", QString("the annual plan first")},
        {false, jpeg, "   ", "Pin", QString("")},
        {false, "not an image", "", "Pin", QString("")},
        {true, jpeg, "kept?", "Cancel", std::nullopt},
        {false, jpeg, "kept?", "Escape", std::nullopt},
    };
    for (const Case& c : cases) {
        bool checked = false;
        // askNote blocks in a modal loop, so this 20 ms timer fires inside that loop and finds the
        // dialog there.
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = QApplication::activeModalWidget();
            if (!dialog || !dialog->isVisible())
                return;
            // Stopped first so the checks and the button press happen once per dialog.
            poll.stop();
            // A failed check below must not leave the modal dialog open.
            bool acted = false;
            // Closing the dialog is what lets askNote return, so a failed ASSERT cannot leave the
            // loop waiting forever.
            const auto closeAnyway = qScopeGuard([&] {
                if (!acted)
                    dialog->close();
            });
            auto* message = dialog->findChild<QLabel*>("message");
            auto* informative = dialog->findChild<QLabel*>("informative");
            auto* note = dialog->findChild<QLineEdit*>("note");
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            ASSERT_TRUE(message && informative && note && buttons);
            EXPECT_EQ(message->text(), c.recording ? "Pin to this session" : "New pin");
            EXPECT_EQ(informative->text(),
                      c.recording ? "What should the team notice here?"
                                  : "What should the team notice here? The pin waits in the menu "
                                    "until you send your pins to the board.");
            EXPECT_EQ(note->placeholderText(), "e.g. their pricing page leads with the annual plan");
            EXPECT_EQ(note->size(), QSize(340, 24));
            EXPECT_EQ(dialog->focusWidget(), note);
            const auto list = buttons->buttons();
            ASSERT_EQ(list.size(), 2);
            QPushButton* pin = nullptr;
            QPushButton* cancel = nullptr;
            // The button labelled Pin is taken as pin and the other as cancel. This is why the
            // Cancel label is then checked on its own.
            for (auto* b : list) {
                auto* push = qobject_cast<QPushButton*>(b);
                (b->text() == "Pin" ? pin : cancel) = push;
            }
            ASSERT_TRUE(pin && cancel);
            EXPECT_EQ(cancel->text(), "Cancel");
            EXPECT_TRUE(pin->isDefault());
            note->setText(c.typed);
            checked = true;
            acted = true;
            const QString press = c.press;
            if (press == "Pin")
                pin->click();
            else if (press == "Cancel")
                cancel->click();
            else
                QApplication::postEvent(dialog, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
        });
        poll.start();
        // Returns only after the dialog has closed; checked then shows that the timer actually
        // inspected the dialog.
        EXPECT_EQ(PinCapture::askNote(c.image, c.recording), c.expected) << c.typed.toStdString();
        EXPECT_TRUE(checked);
    }
}
