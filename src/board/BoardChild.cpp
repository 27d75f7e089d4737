#include "board/BoardChild.h"

#include "board/Board.h"
#include "board/BoardChannel.h"
#include "board/WebSignout.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "core/Strings.h"
#include "platform/FileIO.h"
#include "platform/SystemLog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <QScopeGuard>
#include <fcntl.h>
#include <algorithm>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <utility>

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

// The web engine and its helper processes write to standard error as they
// please (a GPU error at every opening, V8's whole dump when a page runs out of
// memory): nothing of that is for the terminal that started zelvan. Standard
// error becomes a pipe read here, each line logged to the file at a bounded
// rate; this process's own entries keep the terminal.
void engineOutputToLog()
{
    int ends[2];
    const int terminal = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (terminal < 0 || ::pipe2(ends, O_CLOEXEC) != 0) {
        if (terminal >= 0)
            ::close(terminal);
        return;
    }
    SystemLog::setTerminal(terminal);
    // Without close-on-exec: the engine's helpers write here too.
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[1]);
    std::thread([from = ends[0]] {
        Log::Flood flood(50, 10'000);
        QElapsedTimer clock;
        clock.start();
        QByteArray pending;
        const auto take = [&](const QByteArray& line) {
            if (!line.trimmed().isEmpty() && flood.admit(clock.elapsed()))
                SystemLog::note(QStringLiteral("board: engine: ") + Log::oneLine(cut(QString::fromUtf8(line), 500)));
        };
        for (;;) {
            const qint64 due = flood.due();
            pollfd wait{from, POLLIN, 0};
            const int ready = ::poll(&wait, 1, due < 0 ? -1 : int(std::max<qint64>(0, due - clock.elapsed())) + 1);
            if (const int n = flood.dropped(clock.elapsed()))
                SystemLog::note(QStringLiteral("board: engine: %1 more line(s) dropped").arg(n));
            if (ready == 0 || (ready < 0 && errno == EINTR))
                continue;
            char buffer[4096];
            const ssize_t n = ready < 0 ? -1 : ::read(from, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                break;
            pending.append(buffer, n);
            for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
                take(pending.left(end));
                pending.remove(0, end + 1);
            }
            // A line without end is cut into pieces, not kept for ever.
            if (pending.size() >= 4096)
                take(std::exchange(pending, {}));
        }
        ::close(from);
    }).detach();
}

} // namespace

int main(int argc, char** argv)
{
    (void)argc;
    engineOutputToLog();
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
    // The app, which outlives this process, ends the web session on the
    // platform and keeps it until the platform has answered.
    board.sendSignout = [&](const Http::Request& request) {
        if (const auto signout = WebSignout::Signout::of(request))
            send({BoardChannel::Kind::signout, QString::fromUtf8(signout->session)});
    };

    // Ends with its window, once nothing the app sent before it heard of the
    // close is left unread.
    QTimer ending;
    ending.setInterval(100);
    bool inputEnded = false;
    QObject::connect(&ending, &QTimer::timeout, &app, [&] {
        pollfd waiting{STDIN_FILENO, POLLIN, 0};
        const bool unread = !inputEnded && ::poll(&waiting, 1, 0) != 0;
        if (!board.isOpen() && !unread)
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
        case K::account: {
            // The app learnt the key after this process started (the keyring
            // answered late): a sign-in page shown meanwhile signs in now.
            const bool learnt = !m.value.isEmpty() && m.value != key;
            key = m.value;
            if (learnt)
                board.signedIn();
            break;
        }
        case K::show:
            board.show(m.value.isEmpty() ? std::nullopt : std::optional(QUrl(m.value, QUrl::StrictMode)));
            break;
        case K::signedIn:
            key = m.value;
            board.signedIn();
            break;
        case K::signedOut:
            // This process ends with the account, and its profile is removed
            // once it has gone: the next sign-in starts in a new one, so no web
            // session is kept where no sign-out can reach it.
            key.clear();
            board.signedOut([&] {
                board.close();
                ending.start();
            });
            break;
        case K::link:
        case K::settings:
        case K::unavailable:
        case K::signout:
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
            // The app has gone or quits: the window keeps its place and closes.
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
    // The window's place, kept as it closed, reaches the file the app reads.
    Settings::finishWrites();
    slogFlush();
    return code;
}

} // namespace BoardChild
