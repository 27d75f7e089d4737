/*
 * Carries each board sign-out from a request to the platform's answer, keeping it in a file until
 * the platform has settled it. send pulls a Signout out of the request, and the worker's network
 * lane writes it down, posts it, judges the answer and strikes it only when sending again would
 * change nothing. The main thread then drops it from sending_ and, on a miss, shows a box and arms
 * the one-minute retry. resend posts whatever the file holds, except sessions still in sending_,
 * and strikes those that settled. Every read-modify-write of the file runs under one process-wide
 * mutex, and the destructor writes down any sign-out whose job never ran.
 */
#include "board/WebSignout.h"

#include "board/BoardNav.h"
#include "core/JSONFile.h"
#include "core/OwnFiles.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/Worker.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkCookie>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace WebSignout {

namespace {

// While one is written down, the platform is asked again this often.
constexpr int retryMs = 60'000;

// status is -1 when no request could be built, 0 when the transport failed (failure then says
// why), and the HTTP status otherwise.
struct Answer {
    int status = 0;
    QString failure;
};

// The file's readers and writers of this process, one at a time; no other
// process writes it.
std::mutex& fileLock()
{
    // A function-local static, so every caller on every thread shares the one mutex.
    static std::mutex lock;
    return lock;
}

struct Kept {
    std::vector<Signout> list;
    // False after a parse failure or a dropped entry; writers then rewrite the file even when
    // their own change is empty, so the dropped entries go.
    bool clean = true; // nothing dropped on reading
};

// The file is read back from disk: what could not have been written here is
// dropped, said when `say`, and gone with the next write.
Kept readKept(bool say)
{
    Kept out;
    const auto data = OwnFiles::read(keptFile(), OwnFiles::Kind::signouts);
    // No data gives an empty list that still counts as clean.
    if (!data)
        return out;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(*data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        out.clean = false;
        if (say)
            slog(QStringLiteral("board: the kept sign-outs could not be read; dropped"));
        return out;
    }
    for (const QJsonValue& v : doc.array()) {
        const QJsonObject o = v.toObject();
        const QString base = o.value("base").toString();
        const QByteArray session = o.value("session").toString().toUtf8();
        // An entry is kept only within the bounds a Signout made here would have: a non-empty base
        // of at most 2048 characters that Log::oneLine leaves unchanged, and a session isSession
        // accepts.
        if (!base.isEmpty() && base.size() <= 2048 && Log::oneLine(base) == base && isSession(session)) {
            out.list.push_back({base, session});
        } else {
            out.clean = false;
            if (say)
                slog(QStringLiteral("board: a kept sign-out that is none of ours dropped"));
        }
    }
    return out;
}

// Synced: a sign-out written down must outlast a crash.
void writeKept(std::vector<Signout> list)
{
    // Only the newest maxKept stay: with 34 entries and 32 allowed, two are logged as dropped and
    // the first two are erased.
    if (list.size() > size_t(maxKept)) {
        slog(QStringLiteral("board: %1 kept sign-out(s) dropped, the oldest: more than %2 kept")
                 .arg(list.size() - size_t(maxKept))
                 .arg(maxKept));
        list.erase(list.begin(), list.end() - maxKept);
    }
    // An empty list removes the file instead of writing an empty array.
    if (list.empty()) {
        QFile::remove(keptFile());
        return;
    }
    QJsonArray array;
    for (const Signout& k : list)
        array.append(QJsonObject{{"base", k.base}, {"session", QString::fromUtf8(k.session)}});
    try {
        JSONFile::writeValue(array, keptFile());
    } catch (const JSONFile::WriteError& e) {
        slog(QStringLiteral("board: could not keep the sign-out: ") + Log::oneLine(QString::fromUtf8(e.what())));
    }
}

void writeDown(const Signout& signout)
{
    const std::lock_guard lock(fileLock());
    Kept kept = readKept(false);
    // Nothing is written only when the session is already there and the file read clean; otherwise
    // the older entry is replaced by this one at the end, and the rewrite also drops whatever was
    // unreadable.
    if (std::any_of(kept.list.begin(), kept.list.end(), [&](const Signout& k) { return k.session == signout.session; })
        && kept.clean)
        return;
    std::erase_if(kept.list, [&](const Signout& k) { return k.session == signout.session; });
    kept.list.push_back(signout);
    writeKept(std::move(kept.list));
}

void strike(const std::set<QByteArray>& sessions)
{
    const std::lock_guard lock(fileLock());
    Kept kept = readKept(false);
    const size_t before = kept.list.size();
    std::erase_if(kept.list, [&](const Signout& k) { return sessions.count(k.session) > 0; });
    // The file is rewritten only when something was struck or the read dropped entries.
    if (kept.list.size() != before || !kept.clean)
        writeKept(std::move(kept.list));
}

Answer post(const Signout& k)
{
    const auto request = k.request();
    if (!request)
        return {-1, QStringLiteral("no request can be made for ") + Log::oneLine(k.base)};
    try {
        // A session of its own with short limits; every exception becomes status 0, which settle
        // counts as unreachable.
        const Http::Session session(Http::Limits{.requestTimeout = 10, .resourceTimeout = 30});
        return {session.send(*request).status, {}};
    } catch (const Http::Failure& failure) {
        return {0, failure.description()};
    } catch (const std::exception& e) {
        return {0, QString::fromUtf8(e.what())};
    }
}

// Logs what the answer means; whether the sign-out must be sent again.
bool settle(const Answer& a, bool again)
{
    const QString when = again ? QStringLiteral(", sent again") : QString();
    // When no request can be made, sending again would not help, so it is struck.
    if (a.status < 0) {
        slog(QStringLiteral("board: web session not ended: ") + a.failure);
        return false;
    }
    switch (judge(a.status)) {
    case Outcome::ended:
        slog(QStringLiteral("board: web session ended on the server (") + QString::number(a.status) + u')' + when);
        return false;
    case Outcome::refused:
        slog(QStringLiteral("board: the server did not end the web session (HTTP ") + QString::number(a.status) + u')'
             + when);
        return false;
    case Outcome::unreachable:
        break;
    }
    // Status 0 shows the transport's failure text; otherwise, for example, 503 shows as "HTTP
    // 503".
    const QString why = a.status == 0 ? Log::oneLine(a.failure) : QStringLiteral("HTTP ") + QString::number(a.status);
    slog(QStringLiteral("board: web session not ended on the server (") + why
         + QStringLiteral(") -> kept to send again"));
    return true;
}

// The boxes that say so, while they show.
QList<QPointer<QMessageBox>>& told()
{
    static QList<QPointer<QMessageBox>> boxes;
    return boxes;
}

void tell()
{
    // A box needs a widget application; under a core application nobody is told.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Zelvan couldn’t end the web session"),
                                QStringLiteral("Zelvan is signed out, but the platform could not be reached to end "
                                               "the board’s web session there. Zelvan ends it as soon as the "
                                               "platform answers again."));
    // The box deletes itself on close, which nulls its QPointer; removeAll(nullptr) then prunes
    // closed boxes before the new one is added.
    box->setAttribute(Qt::WA_DeleteOnClose);
    told().removeAll(nullptr);
    told().append(box);
    box->show();
}

// Nothing is left to end: what the boxes said no longer holds.
void untell()
{
    // The list is emptied first, then each box that still shows is closed.
    for (const QPointer<QMessageBox>& box : std::exchange(told(), {}))
        if (box)
            box->close();
}

} // namespace

// For example, 204 is ended, 0 or 503 is unreachable, and 302 or 401 is refused.
Outcome judge(int status)
{
    if (status >= 200 && status <= 299)
        return Outcome::ended;
    if (status <= 0 || status >= 500)
        return Outcome::unreachable;
    return Outcome::refused;
}

bool isSession(const QByteArray& value)
{
    // Both the lower and upper bounds reject every byte outside printable ASCII, whether char is
    // signed or not.
    return !value.isEmpty() && value.size() <= 4096 && std::all_of(value.begin(), value.end(), [](char c) {
        return c > ' ' && c < '\x7f' && c != '"' && c != ',' && c != ';' && c != '\\';
    });
}

std::optional<Signout> Signout::of(const Http::Request& request)
{
    Signout s;
    for (const Http::Header& h : request.headers) {
        // The value is what follows the 8 characters of "zv_sess="; a header that carries further
        // cookies leaves "; …" in it, which isSession rejects.
        if (h.name == "Origin")
            s.base = QString::fromUtf8(h.value);
        else if (h.name == "Cookie" && h.value.startsWith("zv_sess="))
            s.session = h.value.mid(8);
    }
    if (s.base.isEmpty() || !isSession(s.session))
        return std::nullopt;
    return s;
}

std::optional<Http::Request> Signout::request() const
{
    QNetworkCookie cookie("zv_sess", session);
    // The cookie is scoped to the base's host, trimmed the same way the base is read.
    cookie.setDomain(QUrl(base.trimmed()).host());
    return BoardNav::signoutRequest({cookie}, base);
}

QString keptFile()
{
    return QDir(Paths::support()).filePath(QStringLiteral("board-signout.json"));
}

struct Line::Sending {
    explicit Sending(Signout s)
        : signout(std::move(s))
    {
    }
    const Signout signout;
    // Set on the worker's thread and read by the destructor on the main thread, hence atomic.
    std::atomic<bool> writtenDown = false;
};

Line::Line(Worker& worker, QObject* parent)
    : QObject(parent)
    , worker_(worker)
{
    // Single shot: each miss or unfinished resend arms it once, and start() on a running timer
    // restarts the minute.
    retry_.setSingleShot(true);
    retry_.setInterval(retryMs);
    connect(&retry_, &QTimer::timeout, this, &Line::resend);
}

Line::~Line()
{
    // A job the worker never started never set writtenDown; writing it down here lets the next run
    // send it.
    for (const auto& sending : sending_)
        if (!sending->writtenDown)
            writeDown(sending->signout);
}

Line& Line::shared()
{
    // Ended with the application, after the worker's end.
    static QPointer<Line> line;
    // A null pointer (first call, or the application has already deleted it) makes a new one.
    if (!line)
        line = new Line(Worker::shared(), QCoreApplication::instance());
    return *line;
}

void Line::send(const Http::Request& request)
{
    const auto signout = Signout::of(request);
    if (!signout)
        return;
    auto sending = std::make_shared<Sending>(*signout);
    // Held until the main-thread answer, so busy() is true and resend skips this session
    // meanwhile.
    sending_.push_back(sending);
    worker_.ask(
        Worker::Lane::network, this,
        [sending] {
            // Written down before the post, so a crash during the post leaves it in the file.
            writeDown(sending->signout);
            sending->writtenDown = true;
            const bool again = settle(post(sending->signout), false);
            // Struck only once settled; one the platform missed stays in the file for resend.
            if (!again)
                strike({sending->signout.session});
            return again;
        },
        [this, sending](const Result<bool>& again) {
            std::erase(sending_, sending);
            // A Result without a value means the job itself failed; it is logged and counted as a
            // miss.
            if (!again)
                slog(QStringLiteral("board: web session not ended on the server (") + Log::oneLine(again.errorText())
                     + QStringLiteral(") -> kept to send again"));
            if (!again || again.value())
                missed();
        });
}

bool Line::busy() const
{
    return !sending_.empty() || resending_;
}

void Line::missed()
{
    tell();
    retry_.start();
}

void Line::resend()
{
    // One at a time; one asked meanwhile follows it.
    if (resending_) {
        resendAgain_ = true;
        return;
    }
    resending_ = true;
    // Those on their way now get their own answer.
    std::set<QByteArray> onTheirWay;
    // These are skipped because their own send job settles and strikes them; otherwise a session
    // would be posted twice at once.
    for (const auto& sending : sending_)
        onTheirWay.insert(sending->signout.session);
    worker_.ask(
        Worker::Lane::network, this,
        [onTheirWay] {
            std::vector<Signout> kept = [] {
                const std::lock_guard lock(fileLock());
                return readKept(true).list;
            }();
            std::erase_if(kept, [&](const Signout& k) { return onTheirWay.count(k.session) > 0; });
            std::set<QByteArray> settled;
            bool left = false;
            for (const Signout& k : kept) {
                if (settle(post(k), true))
                    left = true;
                else
                    settled.insert(k.session);
            }
            // Those written down meanwhile stay.
            strike(settled);
            return left;
        },
        [this](const Result<bool>& left) {
            resending_ = false;
            // The boxes close only when the run finished, nothing is left and no send is in
            // flight.
            if (left && !left.value() && sending_.empty())
                untell();
            // A queued resend runs at once instead of the timer; otherwise the timer is armed when
            // something is left or the run failed.
            if (std::exchange(resendAgain_, false))
                resend();
            else if (!left || left.value())
                retry_.start();
        });
}

void send(const Http::Request& request)
{
    Line::shared().send(request);
}

void resend()
{
    Line::shared().resend();
}

bool busy()
{
    return Line::shared().busy();
}

} // namespace WebSignout
