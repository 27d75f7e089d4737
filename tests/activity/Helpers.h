#pragma once

#include "activity/WorkSpan.h"
#include "activity/WorkdayTracker.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFuture>
#include <QString>
#include <functional>
#include <ostream>

// Runs the event loop until `done` holds. The deadline only guards against a hang.
inline bool waitUntil(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(60'000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Until the future is finished: its results are applied on the main thread.
template <class T>
bool settle(const QFuture<T>& future)
{
    return waitUntil([&] { return future.isFinished(); });
}

// Asks for one sample and waits until it is taken: the front query runs off
// this thread.
inline bool takeSample(WorkdayTracker& tracker, bool includeTitles, const QDateTime& now)
{
    bool taken = false;
    const QMetaObject::Connection c = QObject::connect(&tracker, &WorkdayTracker::sampled, [&] { taken = true; });
    tracker.sample(includeTitles, now);
    const bool done = waitUntil([&] { return taken; });
    QObject::disconnect(c);
    return done;
}

// Readable failures.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const QDateTime& d, std::ostream* os)
{
    *os << d.toUTC().toString(Qt::ISODateWithMs).toStdString();
}

inline void PrintTo(const WorkSpan& s, std::ostream* os)
{
    *os << s.app.toStdString() << " [" << s.start.toUTC().toString(Qt::ISODateWithMs).toStdString() << ", "
        << s.end.toUTC().toString(Qt::ISODateWithMs).toStdString() << "]"
        << (s.title ? " " + s.title->toStdString() : std::string());
}
