#pragma once

#include <QString>

// The desktop's system log: standard error plus syslog(3). Each entry is
// "[Zelvan] " and the message.
namespace SystemLog {
void write(const QString& message);

// What libraries and the toolkit say of themselves belongs in the application's
// log file, not on the terminal the user started it from. The log installs the
// sink; before that, notes are dropped.
void setNoteSink(void (*sink)(const QString& message));
void note(const QString& message);
} // namespace SystemLog
