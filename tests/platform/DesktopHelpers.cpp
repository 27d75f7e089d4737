/*
 * Wraps desktop command-line tools for tests. run starts a process and waits for it to exit
 * normally with code 0, and makeTone and play build on it: sox writes a sine WAV file, and paplay
 * plays it. PrivateX starts Xvfb with -displayfd 1 and reads the display number the server prints
 * on its output. Its destructor, or a call to kill, stops the server again.
 */
#include "DesktopHelpers.h"

#include "platform/MediaClock.h"

#include <QDeadlineTimer>

bool run(const QString& program, const QStringList& args, int seconds)
{
    QProcess p;
    p.start(program, args);
    // A timeout, a crash or a nonzero exit code each give false, so the caller cannot tell them
    // apart.
    return p.waitForFinished(seconds * 1000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString makeTone(const QString& dir, double seconds, int hz)
{
    // The name depends only on hz, so a second tone of the same frequency in one dir overwrites
    // the first: dir "/t" with hz 440 gives "/t/tone-440.wav".
    const QString path = QStringLiteral("%1/tone-%2.wav").arg(dir).arg(hz);
    run(QStringLiteral("sox"),
        {"-n", "-r", "48000", "-c", "1", "-b", "16", path, "synth", QString::number(seconds), "sine",
         QString::number(hz), "vol", "0.5"});
    return path;
}

Played play(const QString& file, const QString& sink)
{
    Played p;
    // Stamped before paplay is started, so startedAt comes no later than the first sound.
    p.startedAt = MediaClock::now();
    p.ok = run(QStringLiteral("paplay"), {QStringLiteral("--device=") + sink, file});
    return p;
}

PrivateX::PrivateX(const QString& size)
{
    process_.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", size, "-nolisten", "tcp", "-noreset"});
    if (!process_.waitForStarted(60000))
        return;
    // A loaded machine can take many seconds to bring a server up: wait for its
    // number as long as it runs, within the test's own time.
    QByteArray number;
    QDeadlineTimer deadline(std::chrono::minutes(2));
    // Stops once a full line has arrived, when the server exits, or after two minutes, whichever
    // comes first.
    while (!number.contains('\n') && process_.state() == QProcess::Running && !deadline.hasExpired()) {
        process_.waitForReadyRead(1000);
        number += process_.readAllStandardOutput();
    }
    // Leaving display_ empty makes ok() return false.
    if (number.trimmed().isEmpty())
        return;
    display_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
}

PrivateX::~PrivateX()
{
    kill();
}

void PrivateX::kill()
{
    // Skips a process that has already ended; the destructor calls this, so calling kill() earlier
    // is harmless.
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}
