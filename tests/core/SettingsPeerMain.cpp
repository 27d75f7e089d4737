// A second process over a settings file, reading it as the board's process
// does (Accounts::shared() over ZELVAN_DEFAULTS_SUITE). Says "read" once the
// file is read, then waits for a line naming a key of its own: sets that key,
// runs one turn of its event loop (the one that hands the turn's changes to
// the worker), writes what is left as the app's end does, and exits.
#include "core/Accounts.h"
#include "core/Settings.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Settings& settings = Accounts::shared().settings();
    std::fputs("read\n", stdout);
    std::fflush(stdout);
    std::string key;
    if (!std::getline(std::cin, key) || key.empty())
        return 2;
    settings.d().setValue(QString::fromStdString(key), QByteArray("own"));
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();
    Settings::finishWrites();
    return 0;
}
