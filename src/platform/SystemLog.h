#pragma once

#include <QString>

// The desktop's system log: standard error plus syslog(3). Each entry is
// "[Zelvan] " and the message.
namespace SystemLog {
void write(const QString& message);
// Where the entries go instead of standard error: a process whose standard
// error is taken for its libraries' output keeps the terminal here.
void setTerminal(int fd);

// What libraries and the toolkit say of themselves belongs in the application's
// log file, not on the terminal the user started it from. The log installs the
// sink; before that, notes are dropped.
void setNoteSink(void (*sink)(const QString& message));
void note(const QString& message);
} // namespace SystemLog
