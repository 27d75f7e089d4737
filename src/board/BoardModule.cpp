/*
 * Loads the board's shared library once per process, trying a path beside the executable and then
 * the installed library folder. It keeps the library's Entry and records why loading failed, for
 * failure() and explain(). It also holds a process-wide callback for opening settings. failure()
 * is empty until entry() has failed once.
 */
#include "board/BoardModule.h"

#include "core/Log.h"

#include <QApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QMessageBox>

namespace {

std::function<void()>& settingsOpener()
{
    // A function-local static, so it exists before any call to setOpenSettings.
    static std::function<void()> open;
    return open;
}

// Stays null after a failed load; later calls to entry() return it without retrying.
const BoardModule::Entry* loadedEntry = nullptr;
const QString notInstalled = QStringLiteral("not installed");

// Beside the program in a build; in its private library folder once installed.
QStringList places()
{
    // The canonical path of /proc/self/exe is the directory of the running executable.
    const QString dir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    return {dir + QStringLiteral("/libzelvan-board.so"),
            dir + QStringLiteral("/../" ZELVAN_BOARD_DIR "/libzelvan-board.so")};
}

QString& failureText()
{
    static QString why;
    return why;
}

} // namespace

namespace BoardModule {

const Entry* entry()
{
    // Only the first call searches, so a failure lasts for the rest of the process.
    static bool tried = false;
    if (tried)
        return loadedEntry;
    tried = true;
    // When neither file exists, the reason stays "not installed".
    QString why = notInstalled;
    for (const QString& path : places()) {
        if (!QFileInfo::exists(path))
            continue;
        // Destroying a QLibrary does not unload it, so the returned entry stays usable after this
        // object goes out of scope.
        QLibrary library(path);
        // Every symbol bound now: a missing one fails here, not at a later call.
        library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
        using Get = const Entry* (*)();
        if (const auto get = reinterpret_cast<Get>(library.resolve("zelvanBoardEntry"))) {
            loadedEntry = get();
            slog(QStringLiteral("board: library loaded"));
            return loadedEntry;
        }
        // A later path's error replaces an earlier one.
        why = library.errorString();
    }
    failureText() = why;
    slog(QStringLiteral("board: its library could not be loaded: ") + why);
    return nullptr;
}

QString failure()
{
    return failureText();
}

void explain(const QString& why)
{
    // Without a widget application, nothing can be shown.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // Only the exact "not installed" text selects the first message.
    const QString what = why == notInstalled
        ? QStringLiteral("The board’s part of Zelvan is not installed.")
        : QStringLiteral("The board’s part of Zelvan could not be loaded (%1).").arg(why);
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Zelvan can’t open the board"),
                                what + QStringLiteral(" Reinstalling Zelvan puts it back; recording and filing work "
                                                      "without it."));
    // The box is shown without blocking and deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

void setOpenSettings(std::function<void()> open)
{
    settingsOpener() = std::move(open);
}

void openSettings()
{
    // With no opener set, nothing happens.
    if (settingsOpener())
        settingsOpener()();
}

} // namespace BoardModule
