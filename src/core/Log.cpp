#include "core/Log.h"

#include "core/Clock.h"
#include "core/OwnFiles.h"
#include "core/Paths.h"
#include "core/SerialQueue.h"
#include "platform/FileIO.h"
#include "platform/SystemLog.h"

#include <QFile>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

SerialQueue& logQueue()
{
    // Never destroyed, so lines logged during static destruction still have a queue;
    // what is queued at exit is written by the flush registered here.
    static SerialQueue* queue = [] {
        auto* q = new SerialQueue("zelvan.log");
        std::atexit(slogFlush);
        return q;
    }();
    return *queue;
}

// Lines the writer logged itself while writing (a file it set aside on the
// way): queued behind a flush that is already waiting.
std::atomic<unsigned> writersOwn{0};

QByteArray stamp(const QDateTime& when)
{
    const time_t secs = time_t(when.toSecsSinceEpoch());
    struct tm local {};
    localtime_r(&secs, &local);
    char text[32];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return QByteArray(text, qsizetype(n));
}

// The log file only: what the user running zelvan in a terminal need not see.
void toFile(const QString& message)
{
    QByteArray line = stamp(Clock::current().now());
    line += "  ";
    line += message.toUtf8();
    line += '\n';
    // The file is chosen here, not on the queue: a line belongs to the folder that
    // was current when it was logged, and the queue never touches Paths at exit.
    const QByteArray path = QFile::encodeName(Paths::logFile());
    SerialQueue& queue = logQueue();
    if (queue.isCurrent())
        ++writersOwn;
    queue.async([path, line = std::move(line)] { Log::append(path, line); });
}

// Qt's and the web engine's messages, one line each. A page's console is the
// page's words: never on the terminal, where they could pass for ours.
void qtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    const QLatin1String category(context.category ? context.category : "");
    if (category == QLatin1String("js")) {
        toFile(QStringLiteral("page says: ") + Log::oneLine(text.left(500)));
        return;
    }
    QString line = QStringLiteral("qt: ");
    if (!category.isEmpty() && category != QLatin1String("default"))
        line += QString(category) + QStringLiteral(": ");
    line += Log::oneLine(text).simplified();
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        slog(line);
        if (type == QtFatalMsg)
            slogFlush();
    } else {
        toFile(line);
    }
}

} // namespace

void slog(const QString& message)
{
    SystemLog::write(message);
    toFile(message);
}

void Log::install()
{
    SystemLog::setNoteSink(&toFile);
    qInstallMessageHandler(&qtMessage);
}

void slogFlush()
{
    // Again while the writer logged lines of its own meanwhile: they belong
    // to what was flushed.
    unsigned seen;
    do {
        seen = writersOwn;
        logQueue().drain();
    } while (seen != writersOwn);
}

QString Log::oneLine(QString text)
{
    for (QChar& c : text) {
        const QChar::Category cat = c.category();
        if (cat == QChar::Other_Control || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph)
            c = u' ';
    }
    return text;
}

void Log::append(const QByteArray& path, const QByteArray& line)
{
    // A file the other process moved aside between our open and our lock is
    // left for the new one; a few rounds at most, then the line goes where it can.
    for (int round = 0; round < 8; ++round) {
        const int fd = OwnFiles::open(QFile::decodeName(path), O_WRONLY | O_APPEND | O_CREAT, 0600);
        if (fd < 0)
            return; // the line is lost; logging never fails its caller
        ::flock(fd, LOCK_EX);
        struct stat held {}, named {};
        const bool current = ::fstat(fd, &held) == 0 && ::stat(path.constData(), &named) == 0
            && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
        if (current && held.st_size > maxBytes) {
            // The full file stays as the previous one: a flood of lines cannot
            // wipe out what was logged before it. Whatever blocks the move (a
            // folder in the previous one's place) is set aside, said in the new
            // file; a file that still cannot move starts again, so the log never
            // stops taking lines.
            const QByteArray previous = path + ".1";
            if (::rename(path.constData(), previous.constData()) != 0
                && !(OwnFiles::clear(QFile::decodeName(previous))
                     && ::rename(path.constData(), previous.constData()) == 0)) {
                const QByteArray why = ::strerror(errno);
                (void)::ftruncate(fd, 0);
                // Stamped as the line: "yyyy-MM-dd HH:mm:ss  ".
                const QByteArray note = line.left(21) + "log: the full log could not be kept as " + previous + " ("
                    + why + "); it starts again\n";
                FileIO::writeAll(fd, note.constData(), size_t(note.size()));
                FileIO::writeAll(fd, line.constData(), size_t(line.size()));
                ::close(fd);
                return;
            }
        } else if (current || round == 7) {
            FileIO::writeAll(fd, line.constData(), size_t(line.size()));
            ::close(fd);
            return;
        }
        ::close(fd); // and the lock with it
    }
}

void Log::Flood::roll(qint64 nowMs)
{
    if (started_ && nowMs - start_ < windowMs_)
        return;
    told_ += held_;
    held_ = 0;
    passed_ = 0;
    start_ = nowMs;
    started_ = true;
}

bool Log::Flood::admit(qint64 nowMs)
{
    roll(nowMs);
    if (passed_ < lines_) {
        ++passed_;
        return true;
    }
    ++held_;
    return false;
}

int Log::Flood::dropped(qint64 nowMs)
{
    roll(nowMs);
    return std::exchange(told_, 0);
}
