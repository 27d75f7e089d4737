#include "platform/SystemLog.h"

#include "platform/FileIO.h"

#include <atomic>
#include <mutex>
#include <syslog.h>
#include <unistd.h>

namespace SystemLog {

namespace {
std::atomic<int> terminal{STDERR_FILENO};
}

void setTerminal(int fd)
{
    terminal.store(fd);
}

void write(const QString& message)
{
    static std::once_flag opened;
    std::call_once(opened, [] { openlog("zelvan", LOG_PID, LOG_USER); });

    const QByteArray text = message.toUtf8();
    // The message is an argument, never the format, so a "%" in it prints as it is.
    syslog(LOG_INFO, "[Zelvan] %s", text.constData());

    // One write per entry keeps lines from several threads whole on the terminal.
    const QByteArray line = "[Zelvan] " + text + '\n';
    FileIO::writeAll(terminal.load(), line.constData(), size_t(line.size()));
}

namespace {
std::atomic<void (*)(const QString&)> noteSink{nullptr};
}

void setNoteSink(void (*sink)(const QString& message))
{
    noteSink.store(sink);
}

void note(const QString& message)
{
    if (auto* sink = noteSink.load())
        sink(message);
}

} // namespace SystemLog
