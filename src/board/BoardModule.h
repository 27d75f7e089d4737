#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

// The board window, and Qt WebEngine under it, is a library of its own, loaded
// only by the board's own process (BoardProcess) and by "--board-check": in the
// tray app WebEngine's libraries and runtime would cost every start some 25 MB
// and, once the board had opened, stay in the process for good. The library
// takes the rest of the program's code from the program itself. Main thread.
namespace BoardModule {

// What the library offers.
struct Entry {
    // "--board-check": the board window on its own (board/BoardCheck.h).
    int (*check)(int argc, char** argv, const std::optional<QUrl>& url);
    // The board's own process, talking with the tray app on standard input and
    // output (board/BoardChild.h).
    int (*child)(int argc, char** argv);
};

// The library's entry, loaded by the first call; null when it cannot be loaded,
// which is logged and failure() says why.
const Entry* entry();
// Why the library could not be loaded: "not installed" or the loader's words.
QString failure();
// Tells the user, in the tray app, that the board cannot open and why.
void explain(const QString& why);

// Where the board's "Settings…" goes; set by the program before the board opens.
void setOpenSettings(std::function<void()> open);
void openSettings();

} // namespace BoardModule
