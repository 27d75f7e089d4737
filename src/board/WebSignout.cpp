#include "board/WebSignout.h"

#include "board/BoardNav.h"
#include "core/JSONFile.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/Worker.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkCookie>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace WebSignout {

namespace {

// While one is kept, the platform is asked again this often.
constexpr int retryMs = 60'000;

struct Kept {
    QString base;
    QByteArray session;
};

struct Answer {
    int status = 0;
    QString failure;
};

std::function<void()>& keptHandler()
{
    static std::function<void()> handler;
    return handler;
}

// A session cookie's value as the platform hands it out: a bounded run of the
// characters a cookie value may hold (no space, quote, comma, semicolon or
// backslash), so that it can be nothing more than that one cookie.
bool cookieValue(const QByteArray& value)
{
    return !value.isEmpty() && value.size() <= 4096 && std::all_of(value.begin(), value.end(), [](char c) {
        return c > ' ' && c < '\x7f' && c != '"' && c != ',' && c != ';' && c != '\\';
    });
}

// The file is read back from disk: what could not have been written here is
// dropped, said when `say`, and gone with the next write.
std::vector<Kept> readKept(bool say = true)
{
    std::vector<Kept> out;
    const auto value = JSONFile::readValue(keptFile(), OwnFiles::Kind::signouts);
    if (!value || !value->isArray())
        return out;
    for (const QJsonValue& v : value->toArray()) {
        const QJsonObject o = v.toObject();
        const QString base = o.value("base").toString();
        const QByteArray session = o.value("session").toString().toUtf8();
        if (!base.isEmpty() && base.size() <= 2048 && Log::oneLine(base) == base && cookieValue(session))
            out.push_back({base, session});
        else if (say)
            slog(QStringLiteral("board: a kept sign-out that is none of ours dropped"));
    }
    return out;
}

void writeKept(const std::vector<Kept>& kept)
{
    if (kept.empty()) {
        QFile::remove(keptFile());
        return;
    }
    QJsonArray list;
    for (const Kept& k : kept)
        list.append(QJsonObject{{"base", k.base}, {"session", QString::fromUtf8(k.session)}});
    try {
        JSONFile::writeValue(list, keptFile());
    } catch (const JSONFile::WriteError& e) {
        slog(QStringLiteral("board: could not keep the sign-out: ") + Log::oneLine(QString::fromUtf8(e.what())));
    }
}

// The request as the board's sign-out makes it: only our session cookie, only
// over https or to this machine.
std::optional<Http::Request> requestFor(const Kept& k)
{
    QNetworkCookie cookie("zv_sess", k.session);
    cookie.setDomain(QUrl(k.base.trimmed()).host());
    return BoardNav::signoutRequest({cookie}, k.base);
}

Answer post(const Kept& k)
{
    const auto request = requestFor(k);
    if (!request)
        return {-1, QStringLiteral("no request can be made for ") + k.base};
    try {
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
    if (a.status < 0) {
        slog(QStringLiteral("board: web session not ended: ") + Log::oneLine(a.failure));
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
    const QString why = a.status == 0 ? Log::oneLine(a.failure) : QStringLiteral("HTTP ") + QString::number(a.status);
    slog(QStringLiteral("board: web session not ended on the server (") + why
         + QStringLiteral(") -> kept to send again"));
    return true;
}

void tell()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Zelvan couldn’t end the web session"),
                                QStringLiteral("Zelvan is signed out, but the platform could not be reached to end "
                                               "the board’s web session there. Zelvan ends it as soon as the "
                                               "platform answers again."));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

} // namespace

Outcome judge(int status)
{
    if (status >= 200 && status <= 299)
        return Outcome::ended;
    if (status <= 0 || status >= 500)
        return Outcome::unreachable;
    return Outcome::refused;
}

QString keptFile()
{
    return QDir(Paths::support()).filePath(QStringLiteral("board-signout.json"));
}

Line::Line(Worker& worker, QObject* parent)
    : QObject(parent)
    , worker_(worker)
{
    retry_.setSingleShot(true);
    retry_.setInterval(retryMs);
    connect(&retry_, &QTimer::timeout, this, &Line::resend);
}

Line& Line::shared()
{
    // Ended with the application, which quits only once busy() is false.
    static QPointer<Line> line;
    if (!line)
        line = new Line(Worker::shared(), QCoreApplication::instance());
    return *line;
}

void Line::send(const Http::Request& request)
{
    Kept k;
    for (const Http::Header& h : request.headers) {
        if (h.name == "Origin")
            k.base = QString::fromUtf8(h.value);
        else if (h.name == "Cookie" && h.value.startsWith("zv_sess="))
            k.session = h.value.mid(8);
    }
    ++posting_;
    worker_.ask(
        Worker::Lane::network, this, [k] { return post(k); },
        [this, k](const Result<Answer>& answer) {
            --posting_;
            if (!settle(answer ? answer.value() : Answer{0, answer.errorText()}, false))
                return;
            std::vector<Kept> list = readKept();
            if (std::none_of(list.begin(), list.end(), [&](const Kept& o) { return o.session == k.session; }))
                list.push_back(k);
            writeKept(list);
            if (keptHandler())
                keptHandler()();
            else
                kept();
        });
}

bool Line::busy() const
{
    return posting_ > 0 || sending_;
}

void Line::resend()
{
    if (sending_)
        return;
    const std::vector<Kept> kept = readKept();
    if (kept.empty())
        return;
    sending_ = true;
    worker_.ask(
        Worker::Lane::network, this,
        [kept] {
            std::vector<Answer> answers;
            for (const Kept& k : kept)
                answers.push_back(post(k));
            return answers;
        },
        [this, kept](const Result<std::vector<Answer>>& posted) {
            sending_ = false;
            const std::vector<Answer> answers = posted
                ? posted.value()
                : std::vector<Answer>(kept.size(), Answer{0, posted.errorText()});
            std::set<QByteArray> settled;
            for (size_t i = 0; i < kept.size(); ++i)
                if (!settle(answers[i], true))
                    settled.insert(kept[i].session);
            // A sign-out kept while these were on their way stays.
            std::vector<Kept> still = readKept(false);
            std::erase_if(still, [&](const Kept& k) { return settled.count(k.session) > 0; });
            writeKept(still);
            if (!still.empty())
                retry_.start();
        });
}

void send(const Http::Request& request)
{
    Line::shared().send(request);
}

void kept()
{
    tell();
    Line::shared().retry_.start();
}

void setKeptHandler(std::function<void()> handler)
{
    keptHandler() = std::move(handler);
}

bool busy()
{
    return Line::shared().busy();
}

void resend()
{
    Line::shared().resend();
}

} // namespace WebSignout
