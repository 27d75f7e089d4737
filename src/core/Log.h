#pragma once

#include <QByteArray>
#include <QString>

// The one logger. Writes "[Zelvan] message" to the system log on the caller's
// thread, then hands "yyyy-MM-dd HH:mm:ss  message\n" to the log queue, which
// appends it to the support folder's "zelvan.log". Never blocks on the disk and
// never fails. Callers put a short topic first ("sign-in: started"); no secret
// value is ever passed in.
void slog(const QString& message);

// Waits until every line handed over so far is in the file. Used at exit and by tests.
void slogFlush();

namespace Log {
// Qt's own messages and libraries' notes go to the log file from here on, not
// to standard error; Qt's critical and fatal messages go to both.
void install();

// A log file above this many bytes becomes "zelvan.log.1" (replacing the one
// before) before the next line starts a new file.
constexpr qint64 maxBytes = 1'000'000;

// One line appended to the log file at `path`, which first moves aside when it
// is full. The board's process appends to the same file: each append holds a
// lock on it, so the two never move it aside together and the previous file is
// always a full one. The log queue's step; tests call it directly.
void append(const QByteArray& path, const QByteArray& line);

// Lines from outside that can come without end (a page's console, the web
// engine's own output): at most `lines` in a window of `windowMs`; the rest are
// counted, and the count is told once, when their window is over.
class Flood {
public:
    Flood(int lines, qint64 windowMs)
        : lines_(lines)
        , windowMs_(windowMs)
    {
    }
    // Whether a line coming at `nowMs` (a steady clock) is logged.
    bool admit(qint64 nowMs);
    // The lines held back in windows over by `nowMs`, each counted once.
    int dropped(qint64 nowMs);
    // When the window holding back lines ends; -1 when none are held back.
    qint64 due() const { return held_ > 0 ? start_ + windowMs_ : -1; }

private:
    void roll(qint64 nowMs);
    int lines_;
    qint64 windowMs_;
    qint64 start_ = 0;
    bool started_ = false;
    int passed_ = 0;
    int held_ = 0;
    int told_ = 0; // held back in windows that are over, not told yet
};

// Text from outside (a server's answer, a window title, an error description)
// with its control characters and line breaks turned into spaces, so that it
// cannot start a log line of its own.
QString oneLine(QString text);
} // namespace Log
