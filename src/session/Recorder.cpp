/*
 * Records a screen session: screen frames, system sound and an optional microphone go to the
 * session folder, and the metadata is kept up to date as it goes. Capture handlers hand frames and
 * system sound to q_, and microphone buffers to micQ_. Frames that ShotPolicy accepts become shots
 * whose text is read on ocrQ_, with the result coming back to q_. Each metadata edit is followed
 * by publish(), which swaps in an immutable copy for readers on other threads. Call create(), then
 * start(), then stop(); the destructor halts capture and drains every queue before any member
 * goes.
 */
#include "session/Recorder.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Numbers.h"
#include "core/Privacy.h"
#include "platform/CaptureError.h"
#include "session/LiveMeter.h"
#include "session/Mixer.h"
#include "session/Speaking.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QMetaObject>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// A sound buffer's own time further than this from now is not believed.
constexpr double stampTolerance = 5.0;

// One decimal as printf writes it.
QString oneDecimal(double x)
{
    // Example: 12.34 gives "12.3" and 0.05 gives "0.1" (0.05 is stored slightly above its decimal
    // value).
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", x);
    return QString::fromLatin1(text);
}

QString boolText(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

// Whole seconds, halves away from zero.
double roundWhole(double x)
{
    // Example: 2.5 gives 3 and -2.5 gives -3.
    return std::round(x);
}

// The shortest decimal that reads back as x, always with a fraction: "125.0", "12.5".
QString decimal(double x)
{
    // Example: 125 prints as "125" and gets ".0"; 1e21 prints as "1e+21" and is left alone, as are
    // nan and inf.
    QString s = QString::number(x, 'g', QLocale::FloatingPointShortest);
    if (std::isfinite(x) && !s.contains(u'.') && !s.contains(u'e'))
        s += QStringLiteral(".0");
    return s;
}

} // namespace

std::shared_ptr<Recorder> Recorder::create(std::shared_ptr<Session> session, CaptureDevices& devices, TextReader reader)
{
    // self_ is set here so that onMain's queued tasks can tell whether the recorder still exists.
    std::shared_ptr<Recorder> recorder(new Recorder(std::move(session), devices, std::move(reader)));
    recorder->self_ = recorder;
    return recorder;
}

// policy_ is built from read_, so read_ must come before it in the class's member order.
// published_ holds a snapshot from the start, so published() never returns null.
Recorder::Recorder(std::shared_ptr<Session> session, CaptureDevices& devices, TextReader reader)
    : session_(std::move(session))
    , devices_(devices)
    , read_(reader ? std::move(reader)
                   : TextReader([](const QImage& image, bool fast) { return OCR::read(image, fast); }))
    , systemTrack_(session_->path(QStringLiteral("system.m4a")))
    , micTrack_(session_->path(QStringLiteral("mic.m4a")))
    , policy_(read_)
    , published_(std::make_shared<const SessionMeta>(session_->meta()))
{
    // Held until the final save, so that another process's recovery or upload
    // never takes this folder for an abandoned one.
    if (!live_.acquire(session_->dir()))
        slog(QStringLiteral("session lock: ") + QFileInfo(session_->dir()).fileName() + QStringLiteral(" is held elsewhere"));
}

Recorder::~Recorder()
{
    // No handler may run once the members start to go, and queued work is dropped.
    finished_ = true;
    stopping_ = true;
    if (stream_)
        stream_->stop();
    if (systemAudio_)
        systemAudio_->stop();
    {
        // Under micMutex_, so a restartMic already queued on micQ_ sees micRunning_ false and does
        // not start the source again.
        std::lock_guard lock(micMutex_);
        micRunning_ = false;
        if (micSource_)
            micSource_->stop();
    }
    // Nothing new is queued now; let the queues come to rest before any member goes.
    drain();
}

double Recorder::now() const
{
    return Clock::current().uptime();
}

double Recorder::elapsed() const
{
    // Zero means start() has not run, so elapsed() is 0 until then.
    const double started = startedHost_.load();
    return started == 0 ? 0 : now() - started;
}

void Recorder::onMain(std::function<void(Recorder&)> task)
{
    QCoreApplication* app = QCoreApplication::instance();
    // With no application object there is no main loop to post to, so the task runs at once on the
    // calling thread.
    if (!app)
        return task(*this);
    // Posted to the application object, so the task runs on its thread. The weak pointer makes a
    // task that arrives after destruction do nothing.
    QMetaObject::invokeMethod(
        app,
        [weak = self_, task = std::move(task)] {
            if (auto self = weak.lock())
                task(*self);
        },
        Qt::QueuedConnection);
}

// ---- start

void Recorder::start(bool withMic)
{
    const std::vector<CaptureDisplay> displays = devices_.displays();
    if (displays.empty())
        throw CaptureError(QStringLiteral("no display to record"), CaptureError::Kind::noDisplay);
    // Prefers the primary display and falls back to the first one listed.
    auto display = std::find_if(displays.begin(), displays.end(), [](const CaptureDisplay& d) { return d.primary; });
    if (display == displays.end())
        display = displays.begin();

    StreamConfig config;
    config.size = StreamConfig::sizeFor(display->geometry.size());
    config.minimumFrameInterval = 2;
    config.queueDepth = 5;
    config.showsCursor = true;

    std::unique_ptr<ScreenStream> stream = devices_.screenStream(*display, config);
    std::unique_ptr<AudioSource> systemAudio = devices_.systemAudio();

    // The time base exists before the first buffer can arrive.
    startedHost_ = now();
    // Handlers run on the capture threads: they only hand the data to q.
    stream->start({
        .frame = [this](ScreenFrame frame) { q_.async([this, frame = std::move(frame)] { handleFrame(frame); }); },
        .error = [this](const QString& message) { streamFailed(message); },
    });
    try {
        // The stream is already running here, so a throw from the system audio has to stop both
        // sources before rethrowing.
        systemAudio->start({
            .buffer = [this](const CaptureBuffer& buffer) { q_.async([this, buffer] { handleSystemAudio(buffer); }); },
            // The system audio is part of the capture: losing it ends the stream.
            .interrupted = [this](const QString& reason) { streamFailed(reason); },
        });
    } catch (...) {
        // The recording never ran: no frame is kept from here on, not even one the
        // stream hands over while it stops, and nothing queued outlives the throw.
        stopping_ = true;
        stream->stop();
        systemAudio->stop();
        drain();
        throw;
    }
    // The sources become members only once both have started.
    stream_ = std::move(stream);
    systemAudio_ = std::move(systemAudio);

    if (withMic) {
        std::lock_guard lock(micMutex_);
        micSource_ = devices_.microphone();
        startMic();
    }

    // micOk_ is written into the metadata on q_, as every other metadata edit is; the sync makes
    // the first save land before start() returns.
    q_.sync([this] {
        session_->meta().micOk = micOk_;
        session_->save();
        publish();
    });
    slog(QStringLiteral("recording started: %1 %2x%3 mic=%4")
             .arg(QFileInfo(session_->dir()).fileName())
             .arg(config.size.width())
             .arg(config.size.height())
             .arg(boolText(micOk_)));
}

void Recorder::streamFailed(const QString& message)
{
    // exchange lets only the first failure through. Later failures, and any after the final save,
    // are dropped.
    if (streamFailed_.exchange(true) || finished_)
        return;
    slog(QStringLiteral("stream stopped: ") + message);
    onMain([message](Recorder& self) {
        if (self.onStreamError)
            self.onStreamError(message);
    });
}

void Recorder::afterWrite(const MonoWriter& track, bool& offsetSaved)
{
    // Each track's offset is saved once: the first write that reports one flips the flag, and the
    // metadata edit moves to q_.
    if (!offsetSaved && track.offset()) {
        offsetSaved = true;
        const double offset = *track.offset();
        // Identifies the track by address: only micTrack_ is the microphone.
        const bool mic = &track == &micTrack_;
        q_.async([this, offset, mic] {
            if (finished_)
                return;
            (mic ? session_->meta().micOffset : session_->meta().systemOffset) = offset;
            session_->save();
            publish();
        });
    }
    // writeFailed_ is shared by both tracks, so the whole recording reports one write error.
    if (!track.lastError() || writeFailed_.exchange(true) || finished_)
        return;
    const QString message = QStringLiteral("cannot write ") + QFileInfo(track.path()).fileName() + QStringLiteral(": ")
        + track.lastCause();
    slog(QStringLiteral("recording failed: ") + message);
    onMain([message](Recorder& self) {
        if (self.onWriteError)
            self.onWriteError(message);
    });
}

// ---- microphone

AudioSource::Handlers Recorder::micHandlers()
{
    return {
        .buffer = [this](const CaptureBuffer& buffer) { tap(buffer); },
        // A source must not be restarted from its own thread.
        .interrupted = [this](const QString&) { micQ_.async([this] { restartMic(); }); },
    };
}

// With micMutex_ held.
void Recorder::startMic()
{
    const AudioSource::Format format = micSource_->format();
    // An unusable format leaves micRunning_ false, so a later restart request does nothing.
    if (!format.usable()) {
        slog(QStringLiteral("no microphone input"));
        micOk_ = false;
        return;
    }
    try {
        micSource_->start(micHandlers());
    } catch (const std::exception& e) {
        slog(QStringLiteral("mic start failed: ") + QString::fromUtf8(e.what()));
        micSource_->stop();
        micOk_ = false;
        return;
    }
    micOk_ = true;
    // Set only after a successful start; restartMic and stop() stop the source only when it is
    // set.
    micRunning_ = true;
}

void Recorder::restartMic()
{
    std::lock_guard lock(micMutex_);
    if (!micRunning_ || finished_)
        return;
    slog(QStringLiteral("audio configuration changed: restarting mic"));
    micSource_->stop();
    micRunning_ = false;
    startMic();
}

float Recorder::tapLevel(const PcmBuffer& buffer)
{
    // Reads the first channel's sample of every fourth frame, at index f × channels, and returns
    // their root mean square.
    const int64_t frames = buffer.frames();
    if (frames <= 0)
        return 0;
    double sum = 0;
    int64_t taken = 0;
    for (int64_t f = 0; f < frames; f += 4, ++taken) {
        const double s = buffer.samples[size_t(f * buffer.channels)];
        sum += s * s;
    }
    // The mean of the samples actually taken: 1 for 3 frames, 1024 for 4096.
    return float(std::sqrt(sum / double(taken)));
}

void Recorder::tap(const CaptureBuffer& buffer)
{
    if (finished_ || buffer.frames() <= 0 || buffer.sampleRate <= 0)
        return;
    // A missing or non-positive buffer time falls back to now(). Times before the start clamp to
    // 0.
    const double host = std::isfinite(buffer.hostTime) && buffer.hostTime > 0 ? buffer.hostTime : now();
    const double at = std::max(host - startedHost_.load(), 0.0);
    // One shared copy serves the meter, onMicBuffer and the write queued on micQ_.
    auto copy = std::make_shared<const PcmBuffer>(buffer);
    LiveMeter::shared().feedMic(tapLevel(*copy));
    if (onMicBuffer)
        onMicBuffer(*copy);
    micQ_.async([this, copy, at] {
        micTrack_.write(*copy, at);
        afterWrite(micTrack_, micOffsetSaved_);
    });
}

// ---- capture queue: sound

void Recorder::handleSystemAudio(const CaptureBuffer& buffer)
{
    if (finished_)
        return;
    settleDueAutoPin();
    const int64_t n = buffer.frames();
    if (n <= 0 || buffer.sampleRate <= 0)
        return;
    const double current = now();
    // Example: the buffer time is trusted only within 5 s of now(). Otherwise 480 frames at 48000
    // Hz are taken to have started 0.01 s ago.
    double p = buffer.hostTime;
    if (!std::isfinite(p) || std::abs(p - current) > stampTolerance)
        p = current - double(n) / buffer.sampleRate;
    const double at = std::max(p - startedHost_.load(), 0.0);
    systemTrack_.write(buffer, at);
    afterWrite(systemTrack_, systemOffsetSaved_);
}

// ---- capture queue: frames

void Recorder::handleFrame(const ScreenFrame& frame)
{
    if (finished_)
        return;
    settleDueAutoPin();
    // A stopping recording takes no more frames, so no recognition is queued behind
    // the stop's drain.
    if (stopping_)
        return;
    const double at = now();
    const std::optional<ShotPolicy::Shot> shot = policy_.consider(frame.image, at, frame.hostTime, shotCount_);
    if (!shot)
        return;
    const QImage& image = frame.image;
    const bool strong = shot->strong;
    const QByteArray& jpeg = shot->jpeg;

    // Shot times are whole seconds from the start: 12.6 becomes 13.
    const double t = roundWhole(at - startedHost_.load());
    session_->addShot(t, jpeg);
    // The count is taken from the metadata, so the policy sees how many shots were really kept.
    shotCount_ = int(session_->meta().shots.size());
    publish();

    // A screen that never rests would queue a full frame per shot faster than they
    // are read; the shot is kept, its text and automatic pin are not.
    if (pendingReads_.load() >= maxPendingReads) {
        if (!ocrBehindLogged_) {
            ocrBehindLogged_ = true;
            slog(QStringLiteral("ocr: falling behind, skipping text of some screenshots"));
        }
        return;
    }
    // Counted before the task is queued. Done's destructor gives the slot back on every exit,
    // early returns included.
    ++pendingReads_;
    // The front app is captured when the shot is taken, so the text is filed under the app that
    // showed it.
    const QString app = frontApp_;
    ocrQ_.async([this, image, t, strong, jpeg, app] {
        struct Done {
            std::atomic<int>& pending;
            ~Done() { --pending; }
        } done{pendingReads_};
        if (finished_)
            return;
        const OCR::Reading reading = read_(image, false);
        const QString trimmed = reading.text.trimmed();
        // Empty text notes no title and adds no entry.
        if (trimmed.isEmpty() || finished_)
            return;
        // Back on q_, where policy_ and the metadata are changed everywhere else in this file.
        q_.async([this, reading, trimmed, t, strong, jpeg, app] {
            // The metadata may already be final.
            if (finished_)
                return;
            policy_.noteTitle(t, reading.title, strong, jpeg, autoPinOn, now());
            if (policy_.keepText(trimmed)) {
                auto& ocr = session_->meta().ocr;
                if (!ocr)
                    ocr.emplace();
                ocr->push_back(OcrEntry{t, app, trimmed});
                publish();
            }
        });
    });
}

// ---- automatic pins (q)

// Settles an armed pin once its time has come; runs ahead of every buffer on q.
void Recorder::settleDueAutoPin()
{
    if (auto pin = policy_.takeDue(now()))
        resolveAutoPin(std::move(*pin));
}

void Recorder::resolveAutoPin(ShotPolicy::PendingPin p)
{
    // The mic levels are read through micQ_, which writes micTrack_. systemTrack_ is read directly
    // because its writes run in q_ tasks, as this one does.
    const LevelTrack mic = micQ_.sync([this] { return micTrack_.levels(); });
    const LevelTrack system = systemTrack_.levels();
    if (!policy_.confirm(p, mic, system))
        return;
    session_->addPin(p.t, p.note, p.jpeg, Session::PinKind::automatic);
    session_->save();
    publish();
    slog(QStringLiteral("auto-pin at ") + decimal(p.t) + QStringLiteral("s: ") + Log::oneLine(p.note));
    // The note without ShotPolicy's prefix, for the feed.
    const QString title = QString(p.note).remove(ShotPolicy::autoPinPrefix);
    onMain([title](Recorder& self) {
        if (self.onEvent)
            self.onEvent(FeedItem::Kind::slide, QStringLiteral("screenshot saved — ") + title);
    });
}

// ---- small operations

void Recorder::noteApp(const QString& name, const std::optional<QString>& bundleID, const std::optional<QString>& title)
{
    const Privacy::Result classified = Privacy::classify(name, bundleID, title, true);
    // The time is taken when the call is made, not when q_ gets to it.
    const double t = round1(elapsed());
    const QString label = classified.title ? classified.app + QStringLiteral(" — ") + OCR::clip(*classified.title, 60)
                                           : classified.app;
    // The first app is recorded silently; onEvent fires only when the label changes, and it is
    // called on the caller's thread.
    if (!lastNoted_) {
        lastNoted_ = label;
    } else if (label != *lastNoted_) {
        if (onEvent)
            onEvent(FeedItem::Kind::nowIn, label);
        lastNoted_ = label;
    }
    q_.async([this, classified, t] {
        if (finished_)
            return;
        frontApp_ = classified.app;
        policy_.setFrontPrivate(classified.app == Privacy::privateLabel);
        auto& apps = session_->meta().apps;
        if (!apps)
            apps.emplace();
        AppSpan::merge(*apps, t, classified.app, classified.title, 6.0);
        publish();
    });
}

void Recorder::markCall(const QString& app)
{
    q_.async([this, app] {
        // The first call app recorded wins; later calls change nothing.
        if (finished_ || session_->meta().callApp)
            return;
        session_->meta().callApp = app;
        publish();
        slog(QStringLiteral("recording is a call: ") + Log::oneLine(app));
    });
}

void Recorder::publish()
{
    // The copy is made outside the lock, and only the pointer swap is locked. Readers keep a
    // snapshot that no later edit changes.
    auto copy = std::make_shared<const SessionMeta>(session_->meta());
    std::lock_guard lock(publishedMutex_);
    published_ = std::move(copy);
}

std::shared_ptr<const SessionMeta> Recorder::published() const
{
    std::lock_guard lock(publishedMutex_);
    return published_;
}

bool Recorder::isCall() const
{
    const auto meta = published();
    return meta->fromCall || meta->callApp.has_value();
}

Recorder::LiveSnapshot Recorder::liveSnapshot(int since) const
{
    LiveSnapshot s;
    s.meta = *published();
    const std::vector<OcrEntry> all = s.meta.ocr.value_or(std::vector<OcrEntry>{});
    // Example: with 10 entries, since = 7 returns the last 3, and ocrCount = 10 is what the caller
    // passes next time. A negative `since` counts as 0, and one past the end returns no entries.
    const size_t from = size_t(std::max(since, 0));
    if (from < all.size())
        s.ocr.assign(all.begin() + std::ptrdiff_t(from), all.end());
    s.ocrCount = int(all.size());
    s.apps = s.meta.apps.value_or(std::vector<AppSpan>{});
    s.pins = s.meta.pins;
    s.kind = s.meta.fromCall || s.meta.callApp ? QStringLiteral("call") : QStringLiteral("session");
    s.started = s.meta.started;
    return s;
}

void Recorder::addPin(const QByteArray& jpeg, const QString& note, std::optional<double> t, Session::PinKind kind)
{
    // An explicit time is used as given; otherwise elapsed() is used. Either way it is rounded to
    // a tenth of a second.
    const double at = round1(t ? *t : elapsed());
    q_.async([this, jpeg, note, at, kind] {
        if (finished_)
            return;
        session_->addPin(at, note, jpeg, kind);
        session_->save();
        publish();
    });
}

int Recorder::pinCount() const
{
    return int(published()->pins.size());
}

int Recorder::shotCount() const
{
    return int(published()->shots.size());
}

// ---- stop

void Recorder::drain()
{
    // A frame being handled may still queue recognition, whose result comes back to q.
    q_.drain();
    ocrQ_.drain();
    q_.drain();
    // micQ_ takes no work from the other queues, so draining it once, last, is enough.
    micQ_.drain();
}

std::shared_ptr<Session> Recorder::stop()
{
    // No frame is looked at from here on, so nothing new is handed to recognition.
    stopping_ = true;
    if (stream_) {
        stream_->stop();
        stream_.reset();
    }
    if (systemAudio_) {
        systemAudio_->stop();
        systemAudio_.reset();
    }
    {
        std::lock_guard lock(micMutex_);
        // Under micMutex_, so a restart queued on micQ_ finds micRunning_ false and stays idle.
        if (micRunning_) {
            micRunning_ = false;
            micSource_->stop();
        }
    }
    // The wall-clock end is taken before the drains, so waiting does not lengthen the session.
    const QDateTime ended = Clock::current().now();
    // The end of the recording, before the waits below.
    const double endT = round1(elapsed());

    // stopProgress_ goes up after each step below and on every mixer progress callback, so another
    // thread can watch the stop move on.
    const auto advanced = [this] { stopProgress_.fetch_add(1); };
    advanced();
    // Frames already queued, the recognition they handed on and its results.
    q_.drain();
    advanced();
    ocrQ_.drain();
    advanced();
    // A pin still armed is taken with no time given and resolved before the tracks close, since
    // resolving it reads their levels.
    q_.sync([this] {
        if (auto pin = policy_.takeDue(std::nullopt))
            resolveAutoPin(std::move(*pin));
    });
    advanced();
    // Each track is closed on the queue that writes it: mic on micQ_, system on q_.
    micQ_.sync([this] { micTrack_.close(); });
    advanced();
    q_.sync([this, endT] {
        systemTrack_.close();
        auto& apps = session_->meta().apps;
        // The last app span is stretched to the end of the recording.
        if (apps && !apps->empty())
            apps->back().end = std::max(apps->back().end, endT);
        publish();
    });
    advanced();

    std::optional<LevelTrack> micLevels, systemLevels;
    // Only tracks that hold audio give levels; Speaking::spans takes each one as optional.
    if (micTrack_.hasAudio())
        micLevels = micTrack_.levels();
    if (systemTrack_.hasAudio())
        systemLevels = systemTrack_.levels();
    const Speaking::Spans spans = Speaking::spans(micLevels, systemLevels);
    advanced();

    std::vector<Mixer::Input> inputs;
    if (systemTrack_.hasAudio())
        inputs.push_back({systemTrack_.path(), systemTrack_.offset().value_or(0)});
    if (micTrack_.hasAudio())
        inputs.push_back({micTrack_.path(), micTrack_.offset().value_or(0)});
    std::optional<QString> audioFile;
    if (!inputs.empty()) {
        try {
            Mixer::mix(inputs, session_->path(QStringLiteral("mixed.m4a")), [&](double) { advanced(); });
            audioFile = QStringLiteral("mixed.m4a");
        } catch (const std::exception& e) {
            slog(QStringLiteral("mix failed: ") + QString::fromUtf8(e.what())
                 + QStringLiteral("; falling back to one track"));
            // Without a mix, the file is the last input: the mic track when there is one,
            // otherwise the system track.
            audioFile = QFileInfo(inputs.back().path).fileName();
        }
    }

    const QString summary = q_.sync([&] {
        SessionMeta& m = session_->meta();
        m.ended = ended;
        m.levelsMic = spans.mic;
        m.levelsTab = spans.tab;
        m.micOk = micOk_;
        m.audioFile = audioFile;
        if (const auto offset = micTrack_.offset())
            m.micOffset = *offset;
        if (const auto offset = systemTrack_.offset())
            m.systemOffset = *offset;
        const bool call = m.fromCall || m.callApp.has_value();
        m.kind = call ? QStringLiteral("call") : QStringLiteral("session");
        // For a call still labelled "Screen", the call's app becomes the session's app.
        if (call && m.app == QStringLiteral("Screen") && m.callApp)
            m.app = *m.callApp;
        // From here on the session belongs to the caller; late work is dropped.
        finished_ = true;
        session_->save();
        publish();
        return QStringLiteral(
                   "recording stopped: %1, %2 ocr, %3 app spans, %4 shots, %5 pins, audio=%6 sys=%7s mic=%8s")
            .arg(m.kind.value_or(QStringLiteral("?")))
            .arg(m.ocr ? m.ocr->size() : 0)
            .arg(m.apps ? m.apps->size() : 0)
            .arg(m.shots.size())
            .arg(m.pins.size())
            .arg(audioFile.value_or(QStringLiteral("none")))
            .arg(oneDecimal(systemTrack_.duration()))
            .arg(oneDecimal(micTrack_.duration()));
    });
    slog(summary);
    // Released only after the final save, so other processes never see an unfinished folder as
    // unlocked.
    live_.release();
    return session_;
}
