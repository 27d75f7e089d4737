#pragma once

#include "app/PendingSessions.h"
#include "session/RouteResult.h"
#include "session/Suggestion.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Accounts;
class Session;

// Where finished sessions stand on their way to the platform: those being
// scored, those asked about ("Where does this go?") with their scores and
// suggestion, those uploading, what the menu's upload line says, and when
// Personal's retries last ran; beside it the sessions still on disk. Every
// session is named by its folder. The flows that move it live in Filing.cpp,
// Upload.cpp and Recovery.cpp. Main thread.
class FilingState : public QObject {
    Q_OBJECT

public:
    // The menu's upload line.
    struct Upload {
        enum class Kind { idle, busy, saved, failed };
        Kind kind = Kind::idle;
        QString text;                  // busy: the text; saved and failed: the title
        std::optional<QUrl> url;       // saved: the session's page
        QString reason;                // failed
        QString dir;                   // failed: the session's folder, still on disk
        std::optional<QString> callId; // saved: the call the upload made
    };
    // One answer to "Where does this go?".
    struct Choice {
        bool personal = false;
        std::optional<Workspace> ws;
        QString label;
        bool suggested = false;
    };
    // The most answers a question offers.
    static constexpr size_t maxChoices = 12;

    FilingState(Accounts& accounts, Worker& worker);

    const Upload& upload() const { return upload_; }
    // Being scored or uploaded right now.
    bool busyWith(const QString& dir) const { return routing_.contains(dir) || uploading_.contains(dir); }
    bool busy() const { return !routing_.isEmpty() || !uploading_.isEmpty(); }
    bool scoring(const QString& dir) const { return routing_.contains(dir); }
    bool uploading(const QString& dir) const { return uploading_.contains(dir); }
    // The question of where it goes is open.
    bool asking(const QString& dir) const { return questions_.contains(dir); }
    // The question numbered `question` is the one still open: a later one of
    // the same session is not.
    bool asking(const QString& dir, quint64 question) const;
    std::vector<RouteResult> scores(const QString& dir) const { return questions_.value(dir).scores; }
    std::optional<Suggestion> suggestion(const QString& dir) const;
    // Personal, the suggestion and the projects, the suggested first, at most
    // maxChoices of them; `more` gets how many were left out.
    std::vector<Choice> choices(const Session& session, int* more = nullptr) const;
    // Finished recordings still on disk, and the queued pins, as the worker's
    // last read of the disk found them; read again when their folders change,
    // a session or pin is written, or the filing moves on.
    const std::vector<std::shared_ptr<Session>>& pending() const { return pending_.list(); }
    int queuedPins() const { return pending_.pins(); }
    // Reads the disk again (the launch's first read).
    void readDisk() { pending_.refresh(); }
    // Runs `then` once the disk was read again after now.
    void afterRead(std::function<void()> then) { pending_.afterRead(std::move(then)); }
    // Personal's retries may run at `now`: none ran in the last half hour.
    bool personalRetryDue(const QDateTime& now) const;

    // Its projects are asked for scores.
    void scoringStarted(const QString& dir);
    // The scores are in (or the asking failed).
    void scored(const QString& dir);
    // "Where does this go?" is asked, with the scores and the suggestion, if
    // any; the question's number.
    quint64 askingWhere(const QString& dir, const std::vector<RouteResult>& scores,
                        const std::optional<Suggestion>& suggestion, bool timed = false);
    // The open question of `dir` came on screen: its number when it has a time
    // limit that has not started yet (then it has), else nothing.
    std::optional<quint64> startClock(const QString& dir);
    // Its place is chosen: the question is closed.
    void decided(const QString& dir);
    // The upload starts; `text` is the menu's line meanwhile.
    void uploadStarted(const QString& dir, const QString& text);
    // A step of a running upload; one that has ended says nothing any more.
    void uploadStep(const QString& dir, const QString& step);
    // The upload made the call `callId`, with its page; `text` is the menu's line.
    void uploaded(const QString& dir, const QString& text, const std::optional<QUrl>& page, const QString& callId);
    void uploadFailed(const QString& dir, const QString& title, const QString& reason);
    // The call `from` now lives at `to`, with its page and the menu's line:
    // the upload line that told of it tells of it there.
    void callMoved(const QString& from, const QString& to, const QString& text, const std::optional<QUrl>& page);
    // Personal is not open yet: the session stays on disk until it is.
    void keptForPersonal(const QString& dir);
    // The session waits on disk for what `reason` says (a sign-in, a project).
    void waiting(const QString& dir, const QString& title, const QString& reason);
    // A pass of Personal's retries starts.
    void personalRetried(const QDateTime& now);
    // Sessions or pins were written on disk outside the filing (recovered, made
    // of pins, a pin queued).
    void sessionsWritten();

signals:
    void changed();

private:
    // What the list was read under: the pending list changes as the flows
    // route, ask and upload, and is read again when this differs.
    QStringList pendingState() const;
    // Says `changed`, after asking for a read when the filing moved on.
    void moved();

    struct Question {
        std::vector<RouteResult> scores;
        std::optional<Suggestion> suggestion;
        quint64 number = 0;
        bool timed = false;   // goes to Personal when left unanswered
        bool clocked = false; // its time runs
    };

    Accounts& accounts_;
    Upload upload_;
    QSet<QString> uploading_;
    QSet<QString> routing_;
    QMap<QString, Question> questions_;
    quint64 asked_ = 0;
    QDateTime lastPersonalTry_;
    PendingSessions pending_;
    QStringList readUnder_;
};
