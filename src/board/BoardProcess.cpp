#include "board/BoardProcess.h"

#include "board/BoardModule.h"
#include "board/CookieFile.h"
#include "board/DeepLink.h"
#include "board/ProfileFolder.h"
#include "board/SessionLinks.h"
#include "board/WebHosts.h"
#include "board/WebSignout.h"
#include "core/Accounts.h"
#include "core/CommandLine.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "core/Strings.h"
#include "core/Worker.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMetaObject>
#include <csignal>
#include <sys/prctl.h>

namespace {

// How long a quitting app waits for the board to keep its window's place.
constexpr int endMs = 3000;

} // namespace

BoardProcess& BoardProcess::shared()
{
    static auto* instance = new BoardProcess(Accounts::shared(), QCoreApplication::instance());
    return *instance;
}

BoardProcess::BoardProcess(Accounts& accounts, QObject* parent)
    : QObject(parent)
    , accounts_(accounts)
    , files_(BoardNav::Ports{
          .base = [this] { return base(); },
          .signedIn = [] { return false; },
          .accountKey = [] { return QString(); },
          .load = [](const QUrl&) {},
          .shown = [] { return std::optional<QUrl>(); },
          .cookies = [] { return CookieFile::read(CookieFile::ofProfile()); },
          .deleteCookies =
              [this](const QList<QNetworkCookie>&, std::function<void()> done) {
                  // The cookies go with everything else of the account's.
                  ProfileFolder::clearIfMarked(Worker::shared());
                  QMetaObject::invokeMethod(this, std::move(done), Qt::QueuedConnection);
              },
          .exchange = {},
          .signout = [](const Http::Request& request) { WebSignout::send(request); },
          .openBrowser = {},
          .openDeepLink = {},
          .userAction = [] { return false; },
      })
{
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &BoardProcess::end);
    // A board started before the keyring answered was told of no account: it
    // learns the key as soon as the app does. One ending gets it when it opens
    // again, the next one at its start.
    connect(&accounts_, &Accounts::keysChanged, this, [this] {
        if (process_ && !closing_)
            send(account());
    });
    // A sign-out the app did not live to finish left the profile marked: its
    // web session ends and the profile goes now, not when the board next opens.
    if (ProfileFolder::marked())
        files_.signedOut();
}

BoardProcess::~BoardProcess()
{
    end();
}

BoardChannel::Message BoardProcess::account()
{
    return {BoardChannel::Kind::account, accounts_.signedIn() ? accounts_.accountKey() : QString()};
}

QString BoardProcess::base() const
{
    return accounts_.settings().platformBase();
}

void BoardProcess::show(const std::optional<QUrl>& url)
{
    const QString page = url ? QString::fromUtf8(url->toEncoded()) : QString();
    if (url && !WebHosts::isBoard(*url, base())) {
        slog(QStringLiteral("board: not a page of the board: ") + BoardNav::forLog(*url));
        return;
    }
    send({BoardChannel::Kind::show, page});
}

void BoardProcess::open(const QUrl& url)
{
    if (url.scheme().toLower() == QStringLiteral("zelvan"))
        openDeepLink(QString::fromUtf8(url.toEncoded()));
    else if (WebHosts::isBoard(url, base()))
        show(url);
    else
        BoardNav::handOver(url, [](const QUrl& u) { QDesktopServices::openUrl(u); });
}

void BoardProcess::openDeepLink(const QString& link)
{
    if (!CommandLine::isLink(link) || Log::oneLine(link) != link) {
        slog(QStringLiteral("board: not a zelvan: link: ") + Log::oneLine(link.left(80)));
        return;
    }
    // Resolved here, with what the app knows now: the board's process read the
    // settings when it started, before the sessions filed since.
    const auto parsed = DeepLink::parse(link);
    const auto target = parsed ? parsed->webURL(base(), [this](const QString& id) { return SessionLinks::link(accounts_, id); })
                               : std::nullopt;
    if (!target) {
        slog(QStringLiteral("deep link not understood: ") + Log::oneLine(link.left(80)) + QStringLiteral(" -> board"));
        show();
        return;
    }
    slog(QStringLiteral("deep link ") + parsed->describe() + QStringLiteral(" -> ") + Log::oneLine(cut(target->path(), 200)));
    open(*target);
}

void BoardProcess::signedIn()
{
    // A board not running has no page waiting for the sign-in; the next one is
    // started with the account.
    if (process_ && !closing_)
        send({BoardChannel::Kind::signedIn, accounts_.accountKey()});
}

void BoardProcess::signedOut()
{
    // What the account left in the board's profile goes once no board uses it.
    ProfileFolder::markSignedOut();
    if (process_ && !closing_) {
        endForSignOut();
        return;
    }
    // The profile's files are the ending process's until it has gone; its
    // mark has the sign-out finished then.
    if (!process_)
        files_.signedOut();
}

void BoardProcess::endForSignOut()
{
    // It ends the web session, then itself: what comes meanwhile opens the next one.
    send({BoardChannel::Kind::signedOut, {}});
    closing_ = true;
    signingOut_ = true;
}

void BoardProcess::send(const BoardChannel::Message& message)
{
    if (unavailable_)
        return;
    if (process_ && closing_) {
        waiting_.push_back(message);
        return;
    }
    if (!process_)
        start();
    process_->write(BoardChannel::encode(message));
}

void BoardProcess::start()
{
    ProfileFolder::clearIfMarked(Worker::shared());
    closing_ = false;
    lines_ = {};
    process_ = new QProcess(this);
    // Its log lines are the app's: to the same standard error and log file.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A board whose app has gone ends too, even when the app could not say so.
    process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    connect(process_, &QProcess::readyReadStandardOutput, this, &BoardProcess::read);
    connect(process_, &QProcess::finished, this, &BoardProcess::ended);
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            slog(QStringLiteral("board: its process could not start: ") + Log::oneLine(process_->errorString()));
            ended();
        }
    });
    process_->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--board-process")});
    slog(QStringLiteral("board: its process started"));
    // The key goes over the pipe: a command line is anyone's to read.
    process_->write(BoardChannel::encode(account()));
}

void BoardProcess::read()
{
    if (!process_)
        return;
    lines_.feed(process_->readAllStandardOutput(), [this](const std::optional<QByteArray>& line) {
        if (!line) {
            slog(QStringLiteral("board: refused from its process: a line too long"));
            return;
        }
        const auto decoded = BoardChannel::decode(*line, BoardChannel::Reader::app, base());
        if (const auto* refusal = std::get_if<BoardChannel::Refusal>(&decoded))
            slog(QStringLiteral("board: refused from its process: ") + refusal->reason);
        else
            take(std::get<BoardChannel::Message>(decoded));
    });
}

void BoardProcess::take(const BoardChannel::Message& message)
{
    using K = BoardChannel::Kind;
    switch (message.kind) {
    case K::link:
        if (onLink)
            onLink(message.value);
        break;
    case K::settings:
        BoardModule::openSettings();
        break;
    case K::unavailable:
        unavailable_ = true;
        BoardModule::explain(message.value);
        break;
    case K::signout: {
        // The session of the account this app signed out of, on its base.
        const WebSignout::Signout signout{base(), message.value.toUtf8()};
        if (const auto request = signout.request())
            WebSignout::send(*request);
        else
            slog(QStringLiteral("board: web session not ended: no request can be made for ") + Log::oneLine(base()));
        break;
    }
    case K::closed:
        closing_ = true;
        break;
    case K::opened: {
        // One ending for a sign-out takes nothing more: what waits goes to the next one.
        if (signingOut_)
            break;
        closing_ = false;
        // A sign-out came while it was ending.
        if (ProfileFolder::marked()) {
            endForSignOut();
            break;
        }
        send(account());
        const std::vector<BoardChannel::Message> waiting = std::exchange(waiting_, {});
        for (const BoardChannel::Message& m : waiting)
            send(m);
        break;
    }
    case K::account:
    case K::show:
    case K::signedIn:
    case K::signedOut:
        break; // never read here
    }
}

void BoardProcess::ended()
{
    if (!process_)
        return;
    // What it said last, a sign-out among it, is taken before it goes.
    read();
    const int code = process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
    if (code != 0 && !unavailable_)
        slog(QStringLiteral("board: its process ended (%1)").arg(code));
    process_->disconnect(this);
    process_->deleteLater();
    process_ = nullptr;
    closing_ = false;
    signingOut_ = false;
    // A sign-out it did not finish (it died first, or the sign-out came while
    // it ended) ends the web session it left in its cookie file, as a launch does.
    if (ProfileFolder::marked())
        files_.signedOut();
    else
        ProfileFolder::clearIfMarked(Worker::shared());
    // What came while it ended opens the next one.
    const std::vector<BoardChannel::Message> waiting = std::exchange(waiting_, {});
    for (const BoardChannel::Message& m : waiting)
        if (m.kind == BoardChannel::Kind::show)
            send(m);
}

void BoardProcess::end()
{
    if (!process_)
        return;
    // The end of its input asks it to quit; it keeps its window's place first.
    waiting_.clear();
    process_->closeWriteChannel();
    if (!process_->waitForFinished(endMs) && process_) {
        process_->kill();
        process_->waitForFinished(endMs);
    }
    ended();
}
