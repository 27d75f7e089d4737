#include "board/BoardChild.h"

#include "board/Board.h"
#include "board/BoardChannel.h"
#include "board/WebSignout.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "platform/FileIO.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <QScopeGuard>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace BoardChild {

namespace {

// The app's requests come in on standard input, the answers go out on a copy
// of standard output; standard output itself goes nowhere, so that nothing a
// library prints can pass for an answer.
int answers()
{
    const int out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    (void)argc;
    // Qt sees the program name only.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    app.setQuitOnLastWindowClosed(false);
    const int out = answers();
    const auto send = [out](const BoardChannel::Message& m) {
        const QByteArray line = BoardChannel::encode(m);
        // One write a line: the app never reads half of one.
        FileIO::writeAll(out, line.constData(), size_t(line.size()));
    };

    Board& board = Board::shared();
    QString key;
    board.isSignedIn = [&key] { return !key.isEmpty(); };
    board.accountKey = [&key] { return key; };
    board.openSettings = [&] { send({BoardChannel::Kind::settings, {}}); };
    board.followLink = [&](const QUrl& link) {
        send({BoardChannel::Kind::link, QString::fromUtf8(link.toEncoded())});
    };
    WebSignout::setKeptHandler([&] { send({BoardChannel::Kind::signoutKept, {}}); });

    // Ends with its window, once a sign-out on its way has its answer and
    // nothing the app sent before it heard of the close is left unread.
    QTimer ending;
    ending.setInterval(100);
    bool inputEnded = false;
    QObject::connect(&ending, &QTimer::timeout, &app, [&] {
        pollfd waiting{STDIN_FILENO, POLLIN, 0};
        const bool unread = !inputEnded && ::poll(&waiting, 1, 0) != 0;
        if (!WebSignout::busy() && !board.isOpen() && !unread)
            app.quit();
    });
    bool saidClosed = false;
    QObject::connect(&board, &Board::closed, &app, [&] {
        send({BoardChannel::Kind::closed, {}});
        saidClosed = true;
        ending.start();
    });

    const auto take = [&](const BoardChannel::Message& m) {
        using K = BoardChannel::Kind;
        // The app may have asked before it heard of the close: a window made
        // for that keeps this process, and the app sends here again.
        const auto reopened = qScopeGuard([&] {
            if (saidClosed && board.isOpen()) {
                saidClosed = false;
                ending.stop();
                send({K::opened, {}});
            }
        });
        switch (m.kind) {
        case K::account:
            key = m.value;
            break;
        case K::show:
            board.show(m.value.isEmpty() ? std::nullopt : std::optional(QUrl(m.value, QUrl::StrictMode)));
            break;
        case K::deepLink:
            board.openDeepLink(QUrl(m.value));
            break;
        case K::signedIn:
            key = m.value;
            board.signedIn();
            break;
        case K::signedOut:
            key.clear();
            board.signedOut();
            break;
        case K::link:
        case K::settings:
        case K::unavailable:
        case K::signoutKept:
        case K::closed:
        case K::opened:
            break; // never read here
        }
    };
    BoardChannel::Lines lines;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (n <= 0) {
            // The app has gone or quits: the window keeps its place and closes,
            // and a sign-out on its way gets its answer.
            input.setEnabled(false);
            inputEnded = true;
            board.close();
            ending.start();
            return;
        }
        lines.feed(QByteArray(buffer, n), [&](const std::optional<QByteArray>& line) {
            const auto decoded = line ? BoardChannel::decode(*line, BoardChannel::Reader::board,
                                                             Settings::shared().platformBase())
                                      : std::variant<BoardChannel::Message, BoardChannel::Refusal>(
                                          BoardChannel::Refusal{QStringLiteral("a line too long")});
            if (const auto* refusal = std::get_if<BoardChannel::Refusal>(&decoded)) {
                slog(QStringLiteral("board: refused from the app: ") + refusal->reason);
                // A board that never opened has nothing to stay for.
                if (!board.isOpen() && !ending.isActive())
                    ending.start();
                return;
            }
            take(std::get<BoardChannel::Message>(decoded));
        });
    });
    const int code = app.exec();
    WebSignout::setKeptHandler({});
    // The window's place, kept as it closed, reaches the file the app reads.
    Settings::shared().d().sync();
    slogFlush();
    return code;
}

} // namespace BoardChild
