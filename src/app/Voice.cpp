// Push-to-talk voice commands: a screenshot pin, a spoken note, or a card.
#include "app/AppController.h"

#include "activity/VoiceIntent.h"
#include "core/Log.h"
#include "core/Strings.h"
#include "platform/KeyModifiers.h"
#include "platform/Wording.h"
#include "session/NoteCard.h"

namespace {

// Release and the time limit are checked every 0.2 seconds, so a key let go is noticed within
// about that long; 60 seconds is the most any command listens, held or clicked.
constexpr double pollSeconds = 0.2;
constexpr double maxListenSeconds = 60;

// Gives the log's name of an intent, its kind then its text in parentheses; a note with the text
// "buy milk" logs as note(buy milk).
QString intentName(const VoiceIntent& intent)
{
    switch (intent.kind) {
    case VoiceIntent::Kind::screenshot:
        return QStringLiteral("screenshot(") + intent.text + u')';
    case VoiceIntent::Kind::note:
        return QStringLiteral("note(") + intent.text + u')';
    case VoiceIntent::Kind::card:
        return QStringLiteral("card(") + intent.text + u')';
    case VoiceIntent::Kind::unknown:
        break;
    }
    return QStringLiteral("unknown(") + intent.text + u')';
}

bool voiceKeysHeldNow()
{
    // A desktop that cannot tell ends the command rather than listening for a minute.
    const auto held = KeyModifiers::current();
    // Control and Alt must both be down; either one up counts as release.
    return held && held->control && held->alt;
}

} // namespace

// Decides whether a pin goes into the recording running now or is queued: if that recording ended
// and another began after the press, this gives false.
bool AppController::runningIs(const std::weak_ptr<Recorder>& rec) const
{
    // Compared by owner, so a recorder made later at the same address is another one.
    return recorder() && !rec.expired() && !rec.owner_before(recorder()) && !recorder().owner_before(rec);
}

// Records the press, by click or key, with the recorder and its elapsed time at that moment; then
// asks for access, opens the microphone and polls until release. A press while live_ is busy is
// ignored.
void AppController::voiceDown(bool byClick)
{
    if (live_.busy())
        return;
    live_.pressed(byClick, recorder(), recorder() ? std::optional(recorder()->elapsed()) : std::nullopt);
    ports_.nudges->dismiss(QStringLiteral("tip"));
    live_.voice().authorize(weakly([](AppController& c, bool granted, const QString& message) {
        // Denied: the press is released so held() reads false, and the pill shows the system's
        // message for 6 seconds, or a default text when that message is empty.
        if (!granted) {
            c.live_.released();
            c.live_.pill().show(false,
                                message.isEmpty() ? QStringLiteral("Voice commands need speech and mic access.")
                                                  : message,
                                6);
            return;
        }
        // The key went up while the question was open.
        if (!c.live_.held())
            return;
        // Partial results replace the pill's text as they arrive, before the final text reaches
        // handleVoice.
        c.live_.voice().onPartial = c.weakly([](AppController& c, const QString& text) { c.live_.pill().update(text); });
        // The microphone opens off the main thread; a key that goes up meanwhile
        // stops the listener, and this is not called.
        c.live_.voice().start(c.weakly([](AppController& c, const Result<void>& started) {
            // The microphone failed: the press is released and the error stays on the pill for 4
            // seconds.
            if (!started) {
                c.live_.released();
                c.live_.pill().show(false, started.errorText(), 4);
                return;
            }
            // No timeout: the pill stays until voiceUp replaces it. The hint appears only in click
            // mode, since a held key ends by itself.
            c.live_.pill().show(true,
                                c.live_.byClick() ? QStringLiteral("Listening… click Voice again when done") : QString(),
                                std::nullopt);
            c.hud->setListening(true);
            // In key mode a voiceKeysHeld port, when set, is asked in place of the desktop's
            // modifier state; both modes stop once 60 seconds of uptime have passed since
            // listening began.
            c.live_.listening(Clock::current().uptime(), pollSeconds, c.weakly([](AppController& c) {
                if (!c.live_.byClick()) {
                    const bool held = c.ports_.voiceKeysHeld ? c.ports_.voiceKeysHeld() : voiceKeysHeldNow();
                    if (!held) {
                        c.voiceUp();
                        return;
                    }
                }
                // Listening that began at uptime 100 is ended by the first poll after 160, at
                // about 160.2.
                if (Clock::current().uptime() - c.live_.listeningSince() > maxListenSeconds)
                    c.voiceUp();
            }));
        }));
    }));
}

void AppController::voiceUp()
{
    // A second release, or one after a denial or a failed start, finds held() false and does
    // nothing.
    if (!live_.held())
        return;
    live_.released();
    hud->setListening(false);
    // The press is cleared and the HUD told first, so even a listener that never started leaves no
    // state behind.
    if (!live_.voice().listening())
        return;
    const QString heard = live_.voice().text();
    live_.pill().show(false, heard.isEmpty() ? QStringLiteral("…") : heard, std::nullopt);
    // The pill shows the words so far, or "…", until stop hands the final text to handleVoice.
    live_.voice().stop(weakly([](AppController& c, const QString& text) { c.handleVoice(text); }));
}

// In click mode the first click starts listening and the next one ends it.
void AppController::voiceClicked()
{
    if (!live_.held())
        voiceDown(true);
    else
        voiceUp();
}

void AppController::handleVoice(const QString& text)
{
    // Nothing heard: a blank pill shows for 2 seconds and nothing is parsed.
    if (text.isEmpty()) {
        live_.pill().show(false, QString(), 2);
        return;
    }
    VoiceIntent intent = VoiceIntent::parse(text);
    // What the recogniser was not sure of is said back, and nothing is kept or
    // sent: a head it doubted is no command, and a note or card whose words it
    // doubted is no note or card anyone said.
    const VoiceIntent::Support support = VoiceIntent::support(text, live_.voice().confidence());
    // A doubted head is handled as unknown, so the fallback nudge below offers to save the words
    // as a note.
    if (support == VoiceIntent::Support::unsureHead)
        intent = VoiceIntent::unknown(text);
    slog(QStringLiteral("voice: “") + Log::oneLine(text) + QStringLiteral("” -> ") + Log::oneLine(intentName(intent))
         + (support == VoiceIntent::Support::unsureHead    ? QStringLiteral(" (not sure of the command)")
            : support == VoiceIntent::Support::unsureWords ? QStringLiteral(" (not sure of the words: nothing kept)")
                                                           : QString()));
    // Doubted words stop every kind here, before any screenshot, note or card is made.
    if (support == VoiceIntent::Support::unsureWords) {
        live_.pill().show(false, QStringLiteral("Not sure I heard “") + cut(text, 60) + QStringLiteral("” right: nothing was kept"),
                          5);
        return;
    }
    switch (intent.kind) {
    case VoiceIntent::Kind::screenshot: {
        live_.pill().hide();
        const QString note = intent.text;
        // The recording is checked only once the capture comes back, so a recording that ended
        // during the grab gets a queued pin.
        grabs().mainDisplay(&flowContext_, weakly([note](AppController& c, std::optional<QByteArray> jpeg) {
            if (!jpeg) {
                c.live_.pill().show(false,
                                    QStringLiteral("Couldn’t take the screenshot (Screen Recording permission?)"), 5);
                return;
            }
            // live_.recording() and live_.at() are the recorder and time saved at the press, not
            // the ones current now.
            const bool live = c.runningIs(c.live_.recording());
            if (live) {
                c.recorder()->addPin(*jpeg, note, c.live_.at());
                c.hud->add(FeedItem::label(FeedItem::Kind::pinned),
                           note.isEmpty() ? QStringLiteral("the whole screen (voice)") : note);
            } else {
                c.queuePin(*jpeg, note, false);
            }
            QString said = QStringLiteral("Pinned the screen");
            if (!note.isEmpty())
                said += QStringLiteral(": ") + note;
            if (!live)
                said += QStringLiteral(" (queued)");
            c.live_.pill().show(false, said, 3);
            c.menuChanged();
        }));
        return;
    }
    case VoiceIntent::Kind::note:
        saveVoiceNote(intent.text, live_.recording(), live_.at());
        return;
    case VoiceIntent::Kind::card: {
        // "card" alone gives a hint instead of an empty card.
        if (intent.lacksWords()) {
            live_.pill().show(false, QStringLiteral("Say the card after “card”, e.g. “card send the brief to Varra”"),
                              4);
            return;
        }
        // While recording, the card goes to the workspace tips_ names; otherwise, or when that is
        // empty, to the home workspace.
        std::optional<Workspace> ws = recorder() ? tips_.workspace() : std::nullopt;
        if (!ws)
            ws = accounts.home();
        const std::optional<API> api = accounts.apiFor(ws);
        if (!api) {
            live_.pill().show(false,
                              accounts.signedIn() ? QStringLiteral("Your account has no project yet")
                                                  : QStringLiteral("Sign in to Zelvan first (Settings)"),
                              4);
            return;
        }
        live_.pill().hide();
        const QString card = intent.text;
        // No card is made without confirmation: the nudge offers it for 30 seconds, holding the
        // workspace and API chosen now.
        ports_.nudges->show({
            .kind = QStringLiteral("voiceCard"),
            .priority = 2,
            .title = QStringLiteral("Add a card to ") + ws->name + u'?',
            .message = card,
            .buttons = {{QStringLiteral("Cancel"), false, {}},
                        {QStringLiteral("Add card"), true,
                         weakly([card, ws = *ws, api = *api](AppController& c) { c.addVoiceCard(card, ws, api); })}},
            .stacked = false,
            .timeout = 30,
        });
        return;
    }
    case VoiceIntent::Kind::unknown:
        break;
    }
    // Only the unknown kind reaches this point; the other kinds return inside the switch.
    live_.pill().hide();
    const QString phrase = intent.text;
    ports_.nudges->show({
        .kind = QStringLiteral("voice"),
        .priority = 1,
        .title = QStringLiteral("Heard “") + cut(phrase, 70) + QStringLiteral("”"),
        .message = QStringLiteral("Start with “screenshot”, “note” or “card”."),
        .buttons = {{QStringLiteral("Dismiss"), false, {}},
                    {QStringLiteral("Save as note"), true,
                     weakly([phrase, rec = live_.recording(), t = live_.at()](AppController& c) {
                         // Saving later still uses the recorder and time of the press, so a
                         // recording that has ended by the click gets a queued note.
                         c.saveVoiceNote(phrase, rec, t);
                     })}},
        .stacked = false,
        .timeout = 20,
    });
}

void AppController::saveVoiceNote(const QString& note, const std::weak_ptr<Recorder>& rec, std::optional<double> t)
{
    // Empty text shows a hint and keeps nothing.
    if (note.isEmpty()) {
        live_.pill().show(false, QStringLiteral("Say the note after “note”"), 3);
        return;
    }
    const std::optional<QByteArray> jpeg = NoteCard::jpeg(note);
    // When the note can't be drawn as a card image the method returns with no pill and no pin.
    if (!jpeg)
        return;
    const bool live = runningIs(rec);
    if (live) {
        // A text-only pin at the press time; the HUD shows it as noted.
        recorder()->addPin(*jpeg, note, t, Session::PinKind::textOnly);
        hud->add(FeedItem::label(FeedItem::Kind::noted), note);
    } else {
        queuePin(*jpeg, note, true);
    }
    live_.pill().show(false, QStringLiteral("Noted: ") + note + (live ? QString() : QStringLiteral(" (queued)")), 3);
    menuChanged();
}

void AppController::addVoiceCard(const QString& text, const Workspace& ws, const API& api)
{
    // The card is created on the network lane; the reply only reports on the pill, an error for 5
    // seconds or success for 3, and nothing is retried.
    ports_.worker->ask(
        Lane::network, &live_,
        [api, text] { api.createTask(text, Wording::shown(QStringLiteral("Added by voice from the Zelvan Mac app."))); },
        [this, name = ws.name](const Result<void>& added) {
            if (!added)
                live_.pill().show(false, QStringLiteral("Couldn’t add the card: ") + added.errorText(), 5);
            else
                live_.pill().show(false, QStringLiteral("Card added to ") + name, 3);
        });
}
