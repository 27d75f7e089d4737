#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>
#include <variant>

// What the command line asks for, read once at start into one value that every
// mode reads. An option this program does not know, a missing or malformed value
// or a stray word is refused as a whole: nothing starts and nothing is handed to
// a running instance.
struct CommandLine {
    enum class Mode { app, help, selfTest, makeIconset, renderPreviews, recTest, boardCheck, boardProcess };
    Mode mode = Mode::app;

    // The self-test's options.
    std::optional<QString> out;
    std::optional<QString> server;
    std::optional<QString> key;
    std::optional<QString> platform;
    bool todoActions = false;
    bool expectAppPaths = false;

    // The folder of "--make-iconset" or "--render-previews".
    QString folder;

    // "--rec-test": a number that is not one, or not a sane one, records for the default.
    static constexpr double defaultRecSeconds = 5;
    static constexpr double longestRecSeconds = 24 * 3600;
    double recSeconds = defaultRecSeconds;

    // "--board-check": the page to open, when the word after the switch is a URL.
    std::optional<QUrl> boardCheckUrl;

    // Launch switches of the tray application.
    bool signIn = false;
    bool retryPending = false;
    bool preview = false;
    bool wrap = false;
    bool uiCheck = false;
    bool dumpMenu = false;
    static constexpr double defaultDumpMenuDelay = 4;
    double dumpMenuDelay = defaultDumpMenuDelay;

    // zelvan: links, as given.
    QStringList links;

    // A run beside a running instance that never claims it: the menu dump, the
    // interface check and the board check.
    bool diagnostic() const { return dumpMenu || uiCheck || mode == Mode::boardCheck; }

    // The words for the user when the command line is refused.
    struct Refusal {
        QString message;
    };
    // Who started the program: the board's own process ("--board-process") is
    // started by the tray app only; for anyone else the switch is unknown.
    enum class Caller { anyone, thisProgram };
    // `args` with the program first, as main gets them.
    static std::variant<CommandLine, Refusal> parse(const QStringList& args, Caller caller = Caller::anyone);

    // A zelvan: link, the scheme in any letter case.
    static bool isLink(const QString& word);

    // What "--help" prints, and what follows a refusal.
    static const char* usage();
};
