#pragma once

#include "platform/Http.h"

#include <QString>

// Ends the board's web session on the platform. A sign-out the platform did not
// take for want of an answer (none, or a server error) is kept in the support
// folder and sent again while the app runs and at its next start; the user is
// told once. Main thread.
namespace WebSignout {

enum class Outcome { ended, refused, unreachable };
// 2xx ended it; no answer or a server error (5xx) left it for later; any other
// answer is the server's refusal, which trying again would not change.
Outcome judge(int status);

// Sends a sign-out made by BoardNav::signoutRequest, off the main thread.
void send(const Http::Request& request);
// Sends again what is kept; nothing when nothing is.
void resend();
// The kept sign-outs: [{"base": …, "session": …}], owner-only.
QString keptFile();

} // namespace WebSignout
