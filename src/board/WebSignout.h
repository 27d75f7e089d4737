#pragma once

#include "platform/Http.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

class Worker;

// Ends the board's web session on the platform. Every sign-out is written down
// in the support folder before it leaves and struck out once the platform has
// answered, so that a quit, a crash or a platform that answers late never loses
// it: what is written down goes out again while the app runs and at its next
// start. A sign-out the platform missed (no answer, or a server error) is told
// to the user once. Only the tray app sends them; the board's own process
// hands its sign-outs over. The file is read and written off the main thread.
namespace WebSignout {

enum class Outcome { ended, refused, unreachable };
// 2xx ended it; no answer or a server error (5xx) left it for later; any other
// answer is the server's refusal, which trying again would not change.
Outcome judge(int status);

// A session cookie's value as the platform hands it out: a bounded run of the
// characters a cookie value may hold (no space, quote, comma, semicolon or
// backslash), so that it can be nothing more than that one cookie.
bool isSession(const QByteArray& value);

// One sign-out: the platform's base and the session's cookie value.
struct Signout {
    QString base;
    QByteArray session;
    // The sign-out a request made by BoardNav::signoutRequest carries.
    static std::optional<Signout> of(const Http::Request& request);
    // The request for it: only our session cookie, only over https or to this
    // machine; nothing when it cannot be made.
    std::optional<Http::Request> request() const;
};

// The sign-outs of a process on their way, and the retry of what is written
// down: the owner of their answers.
class Line : public QObject {
public:
    explicit Line(Worker& worker, QObject* parent = nullptr);
    // A sign-out its worker dropped before it was written down (the quit ended
    // the work that had not started) is written down here.
    ~Line() override;
    // The process's own, which the functions below use; it ends with the application.
    static Line& shared();

    // A sign-out made by BoardNav::signoutRequest.
    void send(const Http::Request& request);
    void resend();
    bool busy() const;

private:
    struct Sending;
    void missed();
    Worker& worker_;
    std::vector<std::shared_ptr<Sending>> sending_;
    bool resending_ = false;
    bool resendAgain_ = false;
    QTimer retry_;
};

// Sends a sign-out made by BoardNav::signoutRequest, off the main thread.
void send(const Http::Request& request);
// Sends again what is written down; nothing when nothing is.
void resend();
// Whether a sign-out of this process is on its way.
bool busy();
// The written-down sign-outs: [{"base": …, "session": …}], owner-only, at
// most `maxKept` of them (read within OwnFiles::Kind::signouts).
QString keptFile();
inline constexpr int maxKept = 32;

} // namespace WebSignout
