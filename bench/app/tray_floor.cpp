// The floor for start-up: the least a Qt program with a tray icon does. With
// "--no-icon" it shows nothing: the floor for main-thread stalls, beside an
// application whose tray icon must be the only one found.
#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(QPen(Qt::black, 3));
    painter.drawLine(6, 18, 16, 4);
    painter.end();
    QSystemTrayIcon tray{QIcon(pixmap)};
    tray.setToolTip(QStringLiteral("tray floor"));
    if (!app.arguments().contains(QStringLiteral("--no-icon")))
        tray.show();
    return app.exec();
}
