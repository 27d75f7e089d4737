#include "session/Uploader.h"

#include "core/Json.h"
#include "core/Log.h"
#include "core/SerialQueue.h"
#include "core/Strings.h"
#include "core/Worker.h"
#include "platform/AudioReader.h"
#include "session/AudioError.h"
#include "session/Mixer.h"
#include "session/Payload.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <cmath>

namespace {

// A track's file is a header of well under this much until its first fragment is
// on disk: a smaller file that cannot be read never held any sound.
constexpr qint64 headerOnly = 4096;

// At least one block of sound can be read from the file.
bool hasSound(const QString& path)
{
    try {
        AudioReader reader(QFile::encodeName(path).toStdString());
        PcmBuffer block;
        return reader.read(block);
    } catch (const std::exception&) {
        return false;
    }
}

// The longest track's seconds: a track begins within what the tracks hold.
// The saved times of the recording are no bound: they can be far off (a clock
// that jumped, a damaged record).
double tracksLength(const std::vector<Mixer::Input>& tracks)
{
    double longest = 0;
    for (const Mixer::Input& track : tracks)
        longest = std::max(longest, Mixer::duration(track.path));
    return longest;
}

// The audio to send holds every track that was recorded. Without a mix (a crash,
// a mix that failed at the stop) the tracks that exist are mixed now. Throws
// AudioError when a track with sound cannot be read or mixed: the upload then
// fails and the folder stays.
void prepareAudio(Session& session)
{
    SessionMeta& meta = session.meta();
    const QString mixed = session.path(QStringLiteral("mixed.m4a"));
    if (meta.audioUploaded || (meta.audioFile == QStringLiteral("mixed.m4a") && Session::isPlainFile(mixed)))
        return;
    std::vector<Mixer::Input> tracks;
    const std::pair<const char*, std::optional<double>> names[] = {{"system.m4a", meta.systemOffset},
                                                                   {"mic.m4a", meta.micOffset}};
    for (const auto& [name, offset] : names) {
        const QString path = session.path(QLatin1String(name));
        if (!Session::isPlainFile(path))
            continue;
        if (hasSound(path))
            tracks.push_back({path, offset.value_or(0)});
        else if (QFileInfo(path).size() > headerOnly)
            throw AudioError::exportFailed(QStringLiteral("cannot read ") + QLatin1String(name)
                                           + QStringLiteral("; the recording stays on this computer"));
    }
    if (tracks.empty())
        return;
    if (tracks.size() == 1) {
        meta.audioFile = QFileInfo(tracks.front().path).fileName();
        session.save();
        return;
    }
    // A track begins within the recording: an offset past its end (or no number
    // at all) would only have the mix write silence until the disk is full.
    const double length = tracksLength(tracks);
    for (Mixer::Input& track : tracks) {
        if (std::isfinite(track.offset) && track.offset >= 0 && track.offset <= length)
            continue;
        slog(QStringLiteral("upload: ") + QFileInfo(session.dir()).fileName() + QStringLiteral(": the offset of ")
             + QFileInfo(track.path).fileName() + QStringLiteral(" lies outside the recording; the track starts at 0"));
        track.offset = 0;
    }
    try {
        Mixer::mix(tracks, mixed);
    } catch (const Error& e) {
        throw AudioError::exportFailed(QStringLiteral("cannot mix the tracks (") + e.description()
                                           + QStringLiteral("); the recording stays on this computer"),
                                       e.systemError());
    } catch (const std::exception& e) {
        throw AudioError::exportFailed(QStringLiteral("cannot mix the tracks (") + QString::fromUtf8(e.what())
                                       + QStringLiteral("); the recording stays on this computer"));
    }
    meta.audioFile = QStringLiteral("mixed.m4a");
    session.save();
    slog(QStringLiteral("upload: mixed both tracks of ") + QFileInfo(session.dir()).fileName());
}

// The platform's ids are short; one far longer, or one the path would read as
// a step up, is no id of a call, and a path built on it would only fail or
// reach something else.
constexpr qsizetype maxCallId = 256;

bool usableCallId(const QString& id)
{
    if (id.isEmpty() || id.size() > maxCallId || id == u"." || id == u"..")
        return false;
    for (qsizetype i = 0; i < id.size(); ++i) {
        const QChar c = id.at(i);
        if (c < u' ' || c == u'\x7f')
            return false;
        // Half of a pair would not encode.
        if (c.isHighSurrogate() && i + 1 < id.size() && id.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return false;
    }
    return true;
}

// The key goes out as a header: a bounded run of visible ASCII, as the ones
// made here are.
bool usableKey(const QString& key)
{
    return !key.isEmpty() && key.size() <= 128
        && std::all_of(key.begin(), key.end(), [](QChar c) { return c > u' ' && c < u'\x7f'; });
}

QString folderName(const Session& session)
{
    return QFileInfo(session.dir()).fileName();
}

QString describe(const std::exception& e)
{
    if (const auto* error = dynamic_cast<const Error*>(&e))
        return error->description();
    return QString::fromUtf8(e.what());
}

// The upload's saves of its progress. Each (encoding, writing and syncing
// "meta.json") takes milliseconds, so they run on a queue of their own while the
// next request goes out, in the order they were asked for. A crash meanwhile
// leaves the last whole "meta.json" on disk: the next attempt repeats a step the
// platform already had, as after a crash just before a save that waits.
class Saves {
public:
    explicit Saves(Session& session)
        : session_(session)
    {
    }

    // The metadata as it stands now, saved behind.
    void save()
    {
        queue_.async([dir = session_.dir(), meta = session_.meta()]() mutable {
            Session(std::move(dir), std::move(meta)).save();
        });
    }
    // Waits for everything asked for so far.
    void settle() { queue_.drain(); }
    // Saves on this thread, after everything asked for before.
    bool saveNow(Session::Sync sync = Session::Sync::now)
    {
        settle();
        return session_.save(sync);
    }

private:
    Session& session_;
    // Last, so that it finishes its work before the rest goes.
    SerialQueue queue_{"zelvan.upsave"};
};

// Sends the payload and keeps the call id the platform answers. False when the
// answer holds no usable id (nothing is kept then).
bool create(Session& session, Saves& saves, const API& api, const std::optional<QString>& selfName,
            const std::function<void(const QString&)>& report)
{
    SessionMeta& meta = session.meta();
    const bool newKey = !meta.idempotencyKey;
    if (newKey) {
        meta.idempotencyKey = QUuid::createUuid().toString(QUuid::WithoutBraces);
    } else {
        slog(QStringLiteral("upload: ") + folderName(session)
             + QStringLiteral(" was sent before without an answer; sending it again with the same key"));
    }
    Http::Request request = api.request(QStringLiteral("POST"), QStringLiteral("/api/calls"),
                                        QStringLiteral("application/json"));
    request.longTransfer = true;
    request.headers.append({"Idempotency-Key", meta.idempotencyKey->toUtf8()});
    QJsonObject answer;
    bool reported = false;
    // The payload is made while it is sent, laid out from the session as it
    // stands here; again, on the same key, when an image changed meanwhile.
    Payload::streamed(session, selfName, [&](const std::shared_ptr<Payload::Stream>& payload) {
        if (!reported) {
            reported = true;
            report(
                QStringLiteral("Uploading %1 screenshots, %2 pins\u2026").arg(meta.shots.size()).arg(meta.pins.size()));
            // The key is on disk before the request leaves: a repeat after a
            // lost answer carries the same key, and the server answers with the
            // call it made the first time instead of making another. The saves
            // asked for before are on disk first, so none of them replaces it.
            saves.settle();
            if (newKey && !session.save()) {
                meta.idempotencyKey.reset();
                throw Payload::WriteError("cannot save the session before sending it", session.saveError());
            }
        }
        request.bodyFeed = payload;
        answer = API::perform(request);
    });
    const auto id = Json::str(answer.value(QStringLiteral("id")));
    if (!id)
        throw APIError(0, QStringLiteral("server returned no call id"));
    if (!usableCallId(*id))
        return false;
    meta.callId = *id;
    meta.uploadedServer = api.endpoint();
    saves.save();
    return true;
}

// What was sent under a call id the platform does not keep.
void forgetCall(SessionMeta& meta)
{
    meta.callId.reset();
    meta.audioUploaded = false;
    meta.processed = false;
}

} // namespace

namespace Uploader {

QString upload(Session& session, const API& api, const std::optional<QString>& selfName, bool process, bool keepFiles,
               const Progress& progress)
{
    SessionMeta& meta = session.meta();
    const auto report = [&progress](const QString& step) {
        if (progress)
            progress(step);
    };

    // Progress on one server means nothing on another: a refiled session goes again in full.
    if (meta.uploadedServer && *meta.uploadedServer != api.endpoint()) {
        forgetCall(meta);
        meta.idempotencyKey.reset();
    }

    // A saved key that cannot go out as a header was never sent: a new one is as good.
    if (meta.idempotencyKey && !usableKey(*meta.idempotencyKey)) {
        slog(QStringLiteral("upload: ") + folderName(session)
             + QStringLiteral(": the saved idempotency key is not usable; a new one is made"));
        meta.idempotencyKey.reset();
    }
    if (meta.callId && !usableCallId(*meta.callId)) {
        slog(QStringLiteral("upload: ") + folderName(session)
             + QStringLiteral(": the saved call id is not one the platform gives; the call is created again"));
        forgetCall(meta);
    }

    Saves saves(session);
    // The call is created again at most once per attempt: after the platform
    // said it does not know the saved id, or answered with an id that is none.
    bool createdAgain = false;
    const auto createAgain = [&](const QString& why) {
        if (createdAgain)
            return false;
        createdAgain = true;
        slog(QStringLiteral("upload: ") + folderName(session) + QStringLiteral(": ") + why
             + QStringLiteral("; creating the call again with the same key"));
        forgetCall(meta);
        saves.save();
        return true;
    };

    // Nothing reads what an earlier version's unfinished payload left.
    Payload::removeLeftovers(session.dir());
    try {
        prepareAudio(session);
        for (;;) {
            try {
                if (!meta.callId && !create(session, saves, api, selfName, report)) {
                    if (createAgain(QStringLiteral("the platform answered with an unusable call id")))
                        continue;
                    throw APIError(0, QStringLiteral("server returned no call id"));
                }
                const QString call = QStringLiteral("/api/calls/") + urlComponent(*meta.callId);
                if (const auto audio = session.audioPath(); audio && !meta.audioUploaded) {
                    report(QStringLiteral("Uploading audio\u2026"));
                    api.upload(QStringLiteral("POST"), call + QStringLiteral("/audio"), *audio,
                               QStringLiteral("audio/mp4"));
                    // Saved with the end of the attempt, which follows at once: its
                    // only request left is the short one that starts processing, and
                    // a failure or a stop there saves it too. Only a crash during
                    // that request has the audio sent again.
                    meta.audioUploaded = true;
                }

                if (process && !meta.processed) {
                    report(QStringLiteral("Starting notes\u2026"));
                    api.json(QStringLiteral("POST"), call + QStringLiteral("/process"));
                    meta.processed = true;
                }
                break;
            } catch (const APIError& e) {
                if (e.isMissing() && meta.callId
                    && createAgain(QStringLiteral("the platform does not know the call ") + Log::oneLine(*meta.callId)))
                    continue;
                throw;
            }
        }
    } catch (const Cancelled&) {
        saves.saveNow();
        throw;
    } catch (const std::exception& e) {
        meta.lastError = describe(e);
        saves.saveNow();
        throw;
    }

    meta.lastError.reset();
    // The last save is renamed into place whole but not synced here: the
    // platform has everything, so a crash that loses it finds the save before
    // and at most repeats a step the platform already had. A folder deleted
    // right after needs no sync at all; one that stays gets it on the worker.
    saves.saveNow(Session::Sync::later);
    // Only once the server has everything that was asked for.
    const bool done = !keepFiles && (meta.processed || !process);
    if (!done || !session.removeFolder()) {
        if (done)
            slog(QStringLiteral("upload: could not remove ") + QFileInfo(session.dir()).fileName());
        Worker::shared().run(Worker::Lane::local, [dir = session.dir()] { Session::syncMeta(dir); },
                             [](std::exception_ptr) {});
    }
    return *meta.callId;
}

} // namespace Uploader
