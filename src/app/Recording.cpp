// One recording: the access checks, the session and its recorder, the one-second
// tick, a capture the system stops, and the stop that hands the session to filing.
#include "app/AppController.h"

#include "app/Failure.h"
#include "app/Recovery.h"
#include "core/Fmt.h"
#include "core/Log.h"
#include "platform/CaptureError.h"
#include "platform/Memory.h"
#include "platform/TestHold.h"
#include "platform/Wording.h"
#include "session/LiveMeter.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace {

QString yesNo(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

const QString screenSettingsText = QStringLiteral(
    "Allow Zelvan in System Settings › Privacy & Security › Screen & System Audio Recording, then quit and reopen "
    "Zelvan.");

// A recording shorter than this, as the person saw it run, caught nothing
// they meant unless it holds a pin or a screenshot after its first.
constexpr double meantSeconds = 2;

// Why a session holds nothing anyone meant to keep, or nothing when it holds
// something. A start and a stop (or a quit) in one breath leave a session with
// no pin and no screenshot but the one every recording starts with; what sound
// came in meanwhile is what a busy machine caught before the recording even
// showed as running. Filing it would only ask about nothing. A recording that
// ran for a while is kept even so: sound of a real length, or a still screen
// without sound for half a minute, is still what the user chose to record.
std::optional<QString> recordedNothing(const SessionMeta& meta, const std::optional<SeenRun>& seen)
{
    if (!meta.pins.empty())
        return std::nullopt;
    // Shots taken before the recording showed came while it started.
    const double shownFrom = seen ? seen->from : 0;
    if (meta.shots.size() > 1
        && std::any_of(meta.shots.begin() + 1, meta.shots.end(),
                       [&](const ShotMeta& shot) { return shot.t >= shownFrom; }))
        return std::nullopt;
    if (seen && seen->length < meantSeconds)
        return QStringLiteral("stopped at once, no pin, no screenshot after the first");
    const bool brief = !meta.ended || meta.started.secsTo(*meta.ended) < 30;
    if (brief && !meta.audioFile)
        return QStringLiteral("no sound, no pin, no screenshot after the first");
    return std::nullopt;
}

} // namespace

void AppController::startRecording(const std::optional<Ports::CallHit>& hit)
{
    if (!rec_.idle())
        return;
    ports_.nudges->dismiss(QStringLiteral("call"));
    // Asking the display and the sound server blocks, so it runs off the main
    // thread; the checking phase keeps a second start out meanwhile.
    rec_.check();
    struct Access {
        bool preflight = false, works = false, mic = false;
    };
    Ports::Capture* capture = ports_.capture;
    ports_.worker->ask(
        Lane::capture, weak_from_this(),
        [capture] {
            Access a;
            a.preflight = capture->screenPreflight();
            a.works = a.preflight || capture->screenWorks();
            if (a.works)
                a.mic = capture->micAvailable();
            return a;
        },
        weakly([hit](AppController& c, const Result<Access>& asked) {
            if (!asked) {
                c.startFailed(nullptr, Failure::text(asked.error()), true);
                return;
            }
            const Access& answer = asked.value();
            const bool stopped = c.rec_.stopWaiting();
            c.rec_.startEnded();
            if (c.rec_.quitWaiting()) {
                c.terminate();
                return;
            }
            // Stopped before anything was made: nothing starts.
            if (stopped) {
                slog(QStringLiteral("start given up: stopped during the access checks"));
                return;
            }
            if (!answer.preflight)
                slog(QStringLiteral("screen access: preflight=false sck=") + yesNo(answer.works));
            if (!answer.works) {
                c.permissionAlert(QStringLiteral("Zelvan needs Screen Recording"),
                                  Wording::shown(
                                      screenSettingsText
                                      + QStringLiteral(
                                          " It is used for the screenshots, the call audio and window titles.\n\n"
                                          "Already switched on and still asked? Remove Zelvan there with "
                                          "“–”, add /Applications/Zelvan.app again with “+”, switch it on "
                                          "and reopen Zelvan.")),
                                  QStringLiteral("Privacy_ScreenCapture"));
                return;
            }
            c.startWithMic(hit, answer.mic);
        }));
}

void AppController::startWithMic(const std::optional<Ports::CallHit>& hit, bool micAvailable)
{
    if (micAvailable)
        begin(hit, true);
    else
        micDenied(hit);
}

void AppController::micDenied(const std::optional<Ports::CallHit>& hit)
{
    const int chosen = ports_.application
                           ->ask(QStringLiteral("Microphone access is off"),
                                 Wording::shown(QStringLiteral(
                                     "Without the mic Zelvan records only the other side and your screen. To include "
                                     "your voice, allow Zelvan in System Settings › Privacy & Security › Microphone.")),
                                 {QStringLiteral("Kick in without mic"),
                                  Wording::shown(QStringLiteral("Open System Settings")), QStringLiteral("Cancel")});
    if (chosen == 0)
        begin(hit, false);
    else if (chosen == 1)
        openPrivacy(QStringLiteral("Privacy_Microphone"));
}

void AppController::begin(const std::optional<Ports::CallHit>& hit, bool mic)
{
    if (!rec_.idle())
        return;
    rec_.start();

    const QString title = hit ? detector->recordingTitle(*hit)
                              : QStringLiteral("Work session · ") + Fmt::human(Clock::current().now());
    const QString app = hit ? hit->app : QStringLiteral("Screen");
    std::shared_ptr<Session> session;
    try {
        session = Session::create(title, app, std::nullopt, std::nullopt, std::nullopt, Session::Sync::later);
    } catch (const std::exception& e) {
        startFailed(nullptr, QString::fromUtf8(e.what()), true);
        return;
    }
    session->meta().fromCall = hit.has_value();
    saveMeta(*session);
    auto rec = Recorder::create(session, *ports_.devices);
    std::weak_ptr<Recorder> weakRec = rec;
    // A stream may fail while its start is still returning: kept until the start has answered.
    struct Started {
        bool answered = false;
        std::optional<QString> streamError;
    };
    auto started = std::make_shared<Started>();
    rec->onStreamError = weakly([weakRec, started](AppController& c, const QString& message) {
        if (!started->answered) {
            started->streamError = message;
            return;
        }
        // Only the running recording's own stream counts.
        if (!c.recorder() || c.recorder() != weakRec.lock())
            return;
        c.streamStopped(message);
    });
    rec->onWriteError = weakly([weakRec](AppController& c, const QString& message) {
        if (!c.recorder() || c.recorder() != weakRec.lock())
            return;
        c.recordingFailed(message);
    });
    rec->onEvent = weakly(
        [](AppController& c, FeedItem::Kind kind, const QString& text) { c.hud->add(FeedItem::label(kind), text); });
    // The capture thread calls this; the hearing outlives every recorder the
    // controller starts, and locks for itself.
    Ports::LiveHearing* hearingPort = hearing.get();
    rec->onMicBuffer = [hearingPort](const PcmBuffer& buffer) { hearingPort->append(buffer); };

    struct Failed {
        QString error;
        // Whether the screen is what failed: a capture error of that kind, or a
        // screen that no longer passes the preflight.
        bool screen = false;
    };
    Ports::Capture* capture = ports_.capture;
    // The recorder owns the answer, not the controller: with the controller
    // gone, a capture that did start must still be finished.
    ports_.worker->ask(
        Lane::capture, rec,
        [rec, mic, capture]() -> std::optional<Failed> {
            try {
                rec->start(mic);
                // A test holds the start once its capture runs, as a busy machine does.
                holdForTests("ZELVAN_HOLD_START", [](const QString& file) {
                    slog(QStringLiteral("start held while ") + Log::oneLine(file) + QStringLiteral(" exists"));
                });
                return std::nullopt;
            } catch (const CaptureError& e) {
                return Failed{e.description(), e.kind() != CaptureError::Kind::device || !capture->screenPreflight()};
            } catch (const std::exception& e) {
                return Failed{QString::fromUtf8(e.what()), !capture->screenPreflight()};
            }
        },
        [weak = weak_from_this(), rec, session, hit, started](const Result<std::optional<Failed>>& answer) {
            started->answered = true;
            const std::optional<Failed> failed = answer ? answer.value() : Failed{Failure::text(answer.error()), false};
            auto self = weak.lock();
            if (!self) {
                // Nobody is left to stop it: finish what was recorded.
                if (!failed)
                    rec->stop();
                return;
            }
            AppController& c = *self;
            if (failed) {
                c.startFailed(session, failed->error, !failed->screen);
                return;
            }
            c.rec_.recording(rec, session->dir(), hit.has_value(),
                             c.weakly([](AppController& c) { c.recordingTick(); }));
            c.detector->resetForRecording();
            c.sampleRecordingApp(rec);
            rec->autoPinOn = c.settings.autoPin();
            c.hud->show(Clock::current().now().addMSecs(qint64(-rec->elapsed() * 1000)), rec->micOk());
            LiveMeter::shared().setActive(true);
            bool heard = false;
            if (rec->micOk() && c.settings.liveHearing()) {
                c.hearing->onPhrase = c.weakly([](AppController& c, const QString& phrase) {
                    c.hud->add(FeedItem::label(FeedItem::Kind::heard), phrase);
                });
                heard = c.hearing->start();
            }
            c.hud->setHearing(heard);
            c.beginTips();
            if (hit) {
                const bool micOn = rec->micOk();
                c.ports_.nudges->show({
                    .kind = QStringLiteral("recording"),
                    .priority = 2,
                    .icon = QStringLiteral("●"),
                    .title = QStringLiteral("Zelvan active on your ") + hit->app + QStringLiteral(" call"),
                    .message = micOn ? Wording::shown(QStringLiteral("Recording screen & audio: mic = you, system "
                                                                     "audio = the other side. ⌥⌘P adds a pin."))
                                     : QStringLiteral("Without your mic (permission off)."),
                    .buttons = {{QStringLiteral("Wrap up"), false, c.weakly([](AppController& c) { c.stopRecording(); })},
                                {QStringLiteral("OK"), true, {}}},
                    .timeout = 12,
                });
            }
            // The stream failed while the start was returning.
            if (started->streamError)
                c.streamStopped(*started->streamError);
            // A quit, or a second press, that came while the capture was starting.
            else if (c.rec_.quitWaiting() || c.rec_.stopWaiting())
                c.stopRecording();
        });
    // The panel's window (widgets, fonts) is built in a turn of its own while the
    // capture starts: the turn that shows it then waits only on the window's showing.
    ports_.scheduler->post(weakly([](AppController& c) { c.hud->prepare(); }));
}

void AppController::streamStopped(const QString& message)
{
    ports_.nudges->show({
        .kind = QStringLiteral("streamError"),
        .priority = 3,
        .title = Wording::shown(QStringLiteral("Session stopped by macOS")),
        .message = message + QStringLiteral("\nWhat was recorded so far is being saved."),
        .timeout = 15,
    });
    stopCapture(false);
}

void AppController::recordingFailed(const QString& message)
{
    const QString folder = rec_.folder();
    ports_.nudges->show({
        .kind = QStringLiteral("writeError"),
        .priority = 3,
        .title = QStringLiteral("Recording stopped: ") + message,
        .message = QStringLiteral("What was recorded until now is kept in ") + folder
            + QStringLiteral(" and goes up as usual."),
        // A full disk is not read in a second: the filing question waits behind it.
        .held = true,
    });
    stopCapture(false);
}

void AppController::startFailed(const std::shared_ptr<Session>& session, const QString& error, bool screenOK)
{
    rec_.startEnded();
    if (session)
        QDir(session->dir()).removeRecursively();
    slog(QStringLiteral("start failed: ") + Log::oneLine(error));
    if (rec_.quitWaiting()) {
        terminate();
        return;
    }
    if (screenOK)
        ports_.application->ask(QStringLiteral("Could not kick in"), error, {QStringLiteral("OK")});
    else
        permissionAlert(QStringLiteral("Zelvan could not record the screen"),
                        Wording::shown(error + QStringLiteral("\n\n") + screenSettingsText),
                        QStringLiteral("Privacy_ScreenCapture"));
}

void AppController::recordingTick()
{
    // The running clock in the title.
    updateStatusTitle();
    // An open menu shows the running clock.
    if (popover->isOpen())
        menuChanged();
    const std::shared_ptr<Recorder> rec = recorder();
    if (!rec)
        return;
    const int ticks = rec_.ticked();
    rec->autoPinOn = settings.autoPin();
    if (ticks % 2 == 0)
        sampleRecordingApp(rec);
    liveTipTick(rec);
    if (ticks % 15 == 0 && !rec->isCall()) {
        // A call that began during the recording makes it a call recording.
        const bool micOk = rec->micOk();
        Ports::Capture* capture = ports_.capture;
        Ports::CallDetector* d = detector.get();
        ports_.worker->ask(
            Lane::local, weak_from_this(),
            [capture, d, micOk]() -> std::optional<Ports::CallHit> {
                const std::optional<bool> someone = micOk ? capture->othersUsingInput()
                                                          : capture->inputRunningSomewhere();
                return someone.value_or(false) ? d->identify() : std::nullopt;
            },
            weakly([rec](AppController& c, const Result<std::optional<Ports::CallHit>>& hit) {
                if (!hit)
                    uncaught(hit.error());
                else if (hit.value() && c.recorder() == rec)
                    rec->markCall(hit.value()->app);
            }));
    }
}

void AppController::sampleRecordingApp(const std::shared_ptr<Recorder>& rec)
{
    Ports::Capture* capture = ports_.capture;
    ports_.worker->ask(
        Lane::local, weak_from_this(), [capture] { return capture->frontApp(); },
        weakly([rec](AppController& c, const Result<std::optional<Ports::Capture::FrontApp>>& front) {
            if (!front)
                uncaught(front.error());
            else if (front.value() && c.recorder() == rec)
                rec->noteApp(front.value()->name, front.value()->bundleID, front.value()->title);
        }));
}

void AppController::stopRecording()
{
    if (rec_.startingUp()) {
        // The start runs off the main thread and cannot be called back: the
        // recording stops as soon as it runs.
        if (!rec_.stopWaiting())
            slog(QStringLiteral("stop asked while the recording starts: it stops once started"));
        rec_.stopWhenStarted();
        return;
    }
    stopCapture(true);
}

void AppController::stopCapture(bool asked)
{
    if (rec_.phase() != RecordingState::Phase::recording)
        return;
    const std::optional<SeenRun> seen = asked ? std::optional(rec_.seen()) : std::nullopt;
    const auto [rec, generation] = rec_.stop();
    endTips();
    hearing->stop();
    hud->hide();
    LiveMeter::shared().setActive(false);
    LiveMeter::shared().setMic(0);
    for (const char* kind : {"callEnded", "recording", "tip"})
        ports_.nudges->dismiss(QLatin1String(kind));

    // A stop that never returns would leave the recording saving for good,
    // blocking every new recording and every quit: the watchdog gives it up.
    watchStop(generation, rec_.folder(), rec, stopProgressOf(*rec));
    ports_.worker->ask(
        Lane::capture, weak_from_this(), [rec] { return rec->stop(); },
        weakly([generation, seen](AppController& c, const Result<std::shared_ptr<Session>>& session) {
            // The watchdog gave this stop up already.
            if (!c.rec_.savingStop(generation))
                return;
            if (!session)
                uncaught(session.error());
            c.saved(session ? session.value() : nullptr, seen);
        }));
}

quint64 AppController::stopProgressOf(const Recorder& rec) const
{
    return ports_.stopProgress ? ports_.stopProgress(rec) : rec.stopProgress();
}

// A long call's stop mixes for minutes: only a stop that makes no progress for
// the watchdog's time is given up.
void AppController::watchStop(quint64 generation, const QString& folder, const std::weak_ptr<Recorder>& rec,
                              quint64 seen)
{
    rec_.watchStop(stopWatchdogSeconds, weakly([generation, folder, rec, seen](AppController& c) {
                       if (!c.rec_.savingStop(generation))
                           return;
                       const auto running = rec.lock();
                       const quint64 now = running ? c.stopProgressOf(*running) : seen;
                       if (now != seen)
                           c.watchStop(generation, folder, rec, now);
                       else
                           c.stopHung(folder);
                   }));
}

bool AppController::saveEnded()
{
    rec_.saveEnded();
    detector->suppressCurrent();
    if (!rec_.quitWaiting())
        return false;
    terminate();
    return true;
}

void AppController::saved(const std::shared_ptr<Session>& session, const std::optional<SeenRun>& seen)
{
    // The recorder's buffers are gone: their pages go back to the system.
    Memory::giveBack();
    // A session with nothing in it is not kept, not even for a quit.
    const std::optional<QString> nothing = session ? recordedNothing(session->meta(), seen) : std::nullopt;
    const bool empty = nothing.has_value();
    if (empty) {
        const QString folder = QFileInfo(session->dir()).fileName();
        slog(QStringLiteral("nothing recorded (") + *nothing + QStringLiteral("): ") + Log::oneLine(folder)
             + (session->removeFolder() ? QStringLiteral(" removed, not filed")
                                        : QStringLiteral(" not filed; its folder could not be removed")));
    }
    // A quit waited for this save; the session stays on disk, finished and unfiled,
    // for the next pass of pending uploads.
    if (saveEnded() || empty)
        return;
    if (session)
        finish(session);
}

void AppController::stopHung(const QString& folder)
{
    rec_.giveUpStop();
    // Closing reads the session's audio tracks through: off the main thread, and
    // a quit does not wait for it (a stop that hung may mean a disk that hangs too;
    // the next launch closes what is left open).
    ports_.worker->ask(
        Lane::transfer, weak_from_this(),
        [folder] {
            auto session = Session::load(folder);
            if (!session)
                return QString();
            Recovery::closeInterrupted(*session);
            return session->meta().title;
        },
        [](const Result<QString>& title) {
            if (!title)
                uncaught(title.error());
            slog(QStringLiteral("stop made no progress in %1 s: ").arg(int(stopWatchdogSeconds))
                 + Log::oneLine(title ? title.value() : QString()) + QStringLiteral(" closed as interrupted"));
        });
    if (saveEnded())
        return;
    ports_.nudges->show({
        .kind = QStringLiteral("stopHung"),
        .priority = 3,
        .title = QStringLiteral("Saving the recording got stuck"),
        .message = Wording::shown(QStringLiteral("What was recorded so far is kept on this Mac as an interrupted "
                                                 "session and goes up with the next upload retry.")),
        .timeout = 30,
    });
}
