// A floating panel shown by a process of its own, on the display it is started
// on, for the tests that play its window manager. Prints its X window id, then
// reads one command a line:
//   show X Y   puts the 200x48 panel at X,Y and fades it in, as the recording
//              panel is shown
//   move X Y   moves it there, as a drag does
//   hide       takes it off the screen, kept for the next show
//   where      prints "where widget X,Y WxH window X,Y WxH": where Qt has the
//              panel and its window
// Prints "configured X,Y WxH", the event's own figures, once Qt has handled a
// ConfigureNotify the server sent of the panel's window (not one a window
// manager made up), from which Qt reads where the window is.
#include "ui/Floating.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QPainter>
#include <QSocketNotifier>
#include <QWindow>
#include <cstdio>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

class Content : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0x20, 0x60, 0xC0)); }
};

QByteArray text(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toLatin1();
}

void say(const QByteArray& line)
{
    std::fputs((line + '\n').constData(), stdout);
    std::fflush(stdout);
}

// Says so once Qt is through with the event: the call is queued behind it.
class ConfigureWatch : public QAbstractNativeEventFilter {
public:
    explicit ConfigureWatch(xcb_window_t window)
        : window_(window)
    {
    }
    bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override
    {
        const auto* e = static_cast<const xcb_generic_event_t*>(message);
        if (e->response_type != XCB_CONFIGURE_NOTIFY)
            return false;
        const auto* n = static_cast<const xcb_configure_notify_event_t*>(message);
        if (n->window != window_)
            return false;
        const QByteArray line = "configured " + text(QRect(n->x, n->y, n->width, n->height));
        QMetaObject::invokeMethod(qApp, [line] { say(line); }, Qt::QueuedConnection);
        return false;
    }

private:
    xcb_window_t window_;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    FloatingPanel panel;
    panel.setContent(new Content);
    ConfigureWatch watch(xcb_window_t(panel.winId()));
    app.installNativeEventFilter(&watch);
    say(QByteArray::number(qulonglong(panel.winId())));

    QByteArray input;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            app.quit();
            return;
        }
        input.append(buffer, n);
        for (qsizetype end; (end = input.indexOf('\n')) >= 0;) {
            const QList<QByteArray> words = input.left(end).split(' ');
            input.remove(0, end + 1);
            const QByteArray& verb = words.front();
            const QPoint at = words.size() == 3 ? QPoint(words[1].toInt(), words[2].toInt()) : QPoint();
            if (verb == "show") {
                panel.setGeometry(QRect(at, QSize(200, 48)));
                panel.fadeIn(0.05);
            } else if (verb == "move") {
                panel.setGeometry(QRect(at, panel.size()));
            } else if (verb == "hide") {
                panel.hide();
            } else if (verb == "where") {
                say("where widget " + text(panel.geometry()) + " window " + text(panel.windowHandle()->geometry()));
            }
        }
    });
    return app.exec();
}
