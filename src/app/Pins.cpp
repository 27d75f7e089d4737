// Pins taken by hand, and the live tips the platform's coach gives while a
// session records.
#include "app/AppController.h"

#include "app/Failure.h"
#include "core/Fmt.h"
#include "core/Log.h"
#include "core/Numbers.h"
#include "session/PinCapture.h"
#include "session/PinQueue.h"
#include "session/Router.h"
#include "session/ScreenGrab.h"

#include <QJsonArray>

namespace {

class SystemGrabs final : public Ports::Grabs {
public:
    void selectRegion(const QObject* owner, Completion done) override
    {
        PinCapture::selectRegion(owner, std::move(done));
    }
    std::optional<QString> askNote(const QByteArray& jpeg, bool recording) override
    {
        return PinCapture::askNote(jpeg, recording);
    }
    void mainDisplay(const QObject* owner, Completion done) override
    {
        ScreenGrab::mainDisplay(owner, std::move(done));
    }
};

QJsonObject coachBody(const Recorder::LiveSnapshot& s, double elapsed)
{
    QJsonArray ocr, apps, pins;
    for (const OcrEntry& e : s.ocr)
        ocr.append(e.dict());
    for (const AppSpan& a : s.apps)
        apps.append(a.dict());
    for (const PinMeta& p : s.pins)
        pins.append(QJsonObject{{QStringLiteral("t"), p.t}, {QStringLiteral("note"), p.note}});
    return QJsonObject{
        {QStringLiteral("started"), Fmt::iso(s.started)},
        {QStringLiteral("t"), round1(elapsed)},
        {QStringLiteral("ocr"), ocr},
        {QStringLiteral("apps"), apps},
        {QStringLiteral("pins"), pins},
        {QStringLiteral("kind"), s.kind},
    };
}

} // namespace

Ports::Grabs& Ports::Grabs::system()
{
    static SystemGrabs grabs;
    return grabs;
}

Ports::Grabs& AppController::grabs()
{
    return ports_.grabs ? *ports_.grabs : Ports::Grabs::system();
}

void AppController::addPin()
{
    if (!live_.pinBegan())
        return;
    ports_.nudges->dismiss(QStringLiteral("tip"));
    grabs().selectRegion(&flowContext_, weakly([](AppController& c, std::optional<QByteArray> jpeg) {
        if (jpeg) {
            const std::shared_ptr<Recorder> asked = c.recorder();
            const std::optional<double> t = asked ? std::optional(asked->elapsed()) : std::nullopt;
            if (const auto note = c.grabs().askNote(*jpeg, bool(asked))) {
                // The recording may have started or stopped while the note was asked for.
                if (c.recorder()) {
                    c.recorder()->addPin(*jpeg, *note, c.recorder() == asked ? t : std::nullopt);
                    c.hud->add(FeedItem::label(FeedItem::Kind::pinned),
                               note->isEmpty() ? QStringLiteral("a region of the screen") : *note);
                } else {
                    c.queuePin(*jpeg, *note, false);
                }
                slog(QStringLiteral("pin added (") + (c.recorder() ? "recording" : "queue") + QStringLiteral("): ")
                     + Log::oneLine(*note));
            }
        }
        c.live_.pinEnded();
    }));
}

void AppController::queuePin(const QByteArray& jpeg, const QString& note, bool textOnly)
{
    // Writing the image and the queue syncs them to disk: off the main thread.
    ports_.worker->ask(
        Lane::local, weak_from_this(), [jpeg, note, textOnly] { PinQueue::add(jpeg, note, textOnly); },
        weakly([](AppController& c, const Result<void>& added) {
            if (!added)
                uncaught(added.error());
            c.filing_.sessionsWritten();
        }));
}

void AppController::sendPins()
{
    // Reading the queued images and writing the session blocks: off the main thread.
    ports_.worker->ask(
        Lane::local, &live_, [] { return PinQueue::toSession(std::nullopt); },
        [this](const Result<std::shared_ptr<Session>>& session) {
            if (!session) {
                uncaught(session.error());
                return;
            }
            if (!session.value())
                return;
            filing_.sessionsWritten();
            finish(session.value());
        });
}

void AppController::beginTips()
{
    tips_.begin(Clock::current().now());
}

void AppController::endTips()
{
    tips_.end();
    ports_.nudges->dismiss(QStringLiteral("tip"));
}

void AppController::liveTipTick(const std::shared_ptr<Recorder>& rec)
{
    if (!rec || !settings.liveTips() || live_.busy())
        return;
    const QDateTime now = Clock::current().now();
    if (!tips_.due(now))
        return;
    Recorder::LiveSnapshot snapshot = ports_.liveSnapshot ? ports_.liveSnapshot(*rec, tips_.sentOcr())
                                                          : rec->liveSnapshot(tips_.sentOcr());
    // The coach is only asked when the screen showed new text.
    if (snapshot.ocr.empty()) {
        tips_.nothingNew(now);
        return;
    }
    askTip(rec, std::move(snapshot), tips_.asking());
}

// The project the coach is asked through, chosen once per recording.
void AppController::askTip(const std::shared_ptr<Recorder>& rec, Recorder::LiveSnapshot snapshot, quint64 generation)
{
    const auto targets = accounts.connected();
    if (tips_.workspace() || targets.empty()) {
        sendTip(rec, snapshot, generation);
        return;
    }
    auto shared = std::make_shared<const Recorder::LiveSnapshot>(std::move(snapshot));
    const SessionMeta& m = shared->meta;
    Router::scoreAll(*ports_.worker, &tips_, targets, m.title, m.app, {}, Router::text(m),
                     [this, rec, shared, generation](std::vector<RouteResult> results) {
                         if (!tips_.current(generation))
                             return;
                         tips_.chose(Router::suggest(std::move(results), shared->kind == QLatin1String("call"), false));
                         sendTip(rec, *shared, generation);
                     });
}

void AppController::sendTip(const std::shared_ptr<Recorder>& rec, const Recorder::LiveSnapshot& snapshot,
                            quint64 generation)
{
    tips_.fallBackTo(accounts.home());
    const std::optional<API> api = accounts.apiFor(tips_.workspace());
    if (!api) {
        tips_.turnOff();
        return;
    }
    const QString name = tips_.workspace()->name;
    const QJsonObject body = coachBody(snapshot, rec->elapsed());
    const int ocrCount = snapshot.ocrCount;
    ports_.worker->ask(
        Lane::network, &tips_, [api = *api, body] { return api.coachLive(body); },
        [this, rec, generation, name, ocrCount](const Result<API::Coaching>& coaching) {
            // An answer for an earlier recording must not touch this one's state.
            if (!tips_.current(generation))
                return;
            const QDateTime now = Clock::current().now();
            if (!coaching) {
                // The coach's project does not know live tips.
                if (Failure::isMissing(coaching.error())) {
                    tips_.turnOff();
                    slog(QStringLiteral("coach/live @ ") + Log::oneLine(name)
                         + QStringLiteral(": 404, live tips off for this recording (workspace needs an update)"));
                    return;
                }
                tips_.failed(now);
                slog(QStringLiteral("coach/live @ ") + Log::oneLine(name) + QStringLiteral(": ")
                     + Log::oneLine(coaching.errorText()));
                return;
            }
            tips_.answered(now, ocrCount, coaching.value().nextAfter);
            if (coaching.value().tip && recorder() == rec && !live_.pinning())
                showTip(*coaching.value().tip);
        });
}

void AppController::showTip(const LiveTip& tip)
{
    hud->add(FeedItem::label(FeedItem::Kind::tip), tip.title);
    QString message = tip.body;
    std::vector<Ports::Nudges::Button> buttons{{QStringLiteral("Got it"), !tip.cardTitle, {}}};
    if (tip.cardTitle) {
        message += QStringLiteral("\nCard: ") + *tip.cardTitle;
        const std::optional<Suggestion>& chosen = tips_.suggestion();
        const QString suggested = chosen && chosen->project && chosen->project->ws.slug ? *chosen->project->ws.slug
                                                                                        : FiledRef::personal;
        buttons.push_back({QStringLiteral("Add as card…"), true,
                           weakly([title = *tip.cardTitle, why = tip.cardWhy, suggested](AppController& c) {
                               c.askCard(title, why, suggested, std::nullopt);
                           })});
    }
    ports_.nudges->show({
        .kind = QStringLiteral("tip"),
        .priority = 1,
        .title = tip.title,
        .message = message,
        .buttons = std::move(buttons),
        .stacked = false,
        .timeout = 45,
    });
}
