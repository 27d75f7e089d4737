#pragma once

#include "activity/WorkSpan.h"
#include "activity/WorkdayTracker.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>

// Runs the event loop until `done` holds. The deadline only guards against a hang.
inline bool waitUntil(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(60'000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// A started upload of the tracker, and what it ended with once it did: its
// answers are applied on the main thread.
struct Sending {
    std::shared_ptr<std::optional<Result<void>>> result = std::make_shared<std::optional<Result<void>>>();
    WorkdayTracker::Done done() const
    {
        return [r = result](const Result<void>& got) { r->emplace(got); };
    }
    // Runs the event loop until it ended.
    bool settle() const
    {
        return waitUntil([r = result] { return r->has_value(); });
    }
};

inline Sending upload(WorkdayTracker& t, const API& api, const std::optional<QString>& day = std::nullopt)
{
    Sending s;
    t.upload(api, day, s.done());
    return s;
}

inline Sending uploadPending(WorkdayTracker& t, const API& api)
{
    Sending s;
    t.uploadPending(api, s.done());
    return s;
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
