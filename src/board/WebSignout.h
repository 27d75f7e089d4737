#pragma once

#include "platform/Http.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class Worker;

// Ends the board's web session on the platform. A sign-out the platform did not
// take for want of an answer (none, or a server error) is kept in the support
// folder and sent again while the app runs and at its next start; the user is
// told once. Main thread.
namespace WebSignout {

enum class Outcome { ended, refused, unreachable };
// 2xx ended it; no answer or a server error (5xx) left it for later; any other
// answer is the server's refusal, which trying again would not change.
Outcome judge(int status);

// The sign-outs of a process on their way, and the retry of what is kept:
// the owner of their answers, which its end drops.
class Line : public QObject {
public:
    explicit Line(Worker& worker, QObject* parent = nullptr);
    // The process's own, which the functions below use; it ends with the application.
    static Line& shared();

    void send(const Http::Request& request);
    void resend();
    bool busy() const;

private:
    friend void kept();
    Worker& worker_;
    int posting_ = 0;
    bool sending_ = false;
    QTimer retry_;
};

// Sends a sign-out made by BoardNav::signoutRequest, off the main thread.
void send(const Http::Request& request);
// Sends again what is kept; nothing when nothing is.
void resend();
// The kept sign-outs: [{"base": …, "session": …}], owner-only.
QString keptFile();

// A sign-out was kept to send again, in this process or the board's: the user
// is told, and what is kept goes out again every minute while the app runs.
void kept();
// Where this process reports a sign-out it kept; unset: kept() here. The
// board's own process hands it to the tray app, which outlives its window.
void setKeptHandler(std::function<void()> handler);
// Whether a sign-out is on its way; a process that ends before its answer
// would neither know nor keep it.
bool busy();

} // namespace WebSignout
