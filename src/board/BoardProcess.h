#pragma once

#include "board/BoardChannel.h"
#include "board/BoardNav.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

class Accounts;

// The board as the tray app sees it: a process of its own (this program in its
// board mode) started when the board is first wanted and again after it ended,
// which ends with its window and takes WebEngine's memory with it. Requests go
// to it as lines (BoardChannel); while it ends they wait for the next one. A
// sign-out with no board process running is done here, on the profile's files.
// Main thread.
class BoardProcess : public QObject {
    Q_OBJECT

public:
    static BoardProcess& shared();
    explicit BoardProcess(Accounts& accounts, QObject* parent = nullptr);
    ~BoardProcess() override;

    // Raises the window (starting the process when none runs) on a board page,
    // or as it is.
    void show(const std::optional<QUrl>& url = std::nullopt);
    // A zelvan: link or board page opens in the board; another web address goes
    // to the browser.
    void open(const QUrl& url);
    void openDeepLink(const QString& link);
    void signedIn();
    void signedOut();

    // Whether a board process runs (its window open or closing).
    bool running() const { return process_ != nullptr; }

    // A zelvan: link the user followed in the board.
    std::function<void(const QString&)> onLink;

private:
    void send(const BoardChannel::Message& message);
    // The process ends with the account.
    void endForSignOut();
    void start();
    void read();
    void take(const BoardChannel::Message& message);
    void ended();
    // Asks the process to end with the app and gives it a moment to keep its place.
    void end();
    QString base() const;
    // The account as the board is told it: its key, or none when signed out.
    BoardChannel::Message account();

    Accounts& accounts_;
    QPointer<QProcess> process_;
    BoardChannel::Lines lines_;
    // The process said its window closed: it is ending, and what comes meanwhile
    // waits for the next one.
    bool closing_ = false;
    std::vector<BoardChannel::Message> waiting_;
    // It was told of a sign-out and ends: it takes no more requests.
    bool signingOut_ = false;
    // Its library could not be loaded: said once, not tried again.
    bool unavailable_ = false;
    BoardNav files_;
};
