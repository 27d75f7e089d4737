// Voice commands: hold and click mode, the time limit, and what each command does.
#include "FlowFixture.h"

#include "activity/VoiceIntent.h"
#include "core/Strings.h"
#include "session/PinQueue.h"

namespace {

class Voice : public Flow {
protected:
    // Whether a timer reads the keys five times a second.
    bool keysPolled() const
    {
        const std::vector<double> intervals = scheduler.intervals();
        return std::count(intervals.begin(), intervals.end(), 0.2) > 0;
    }

    // Ctrl+Alt+Space held, "text" spoken, keys let go; the final text arrives.
    void say(const QString& text)
    {
        keysHeld = true;
        controller->voiceDown();
        ASSERT_TRUE(voice->on);
        voice->heard = text;
        keysHeld = false;
        advance(0.2);
        ASSERT_FALSE(controller->live().held());
        voice->deliver(text);
    }
    // The Voice button of the panel and the menu.
    void click() { controller->voiceClicked(); }
    QString lastPill() const { return pill->shown.empty() ? QString() : pill->shown.back().text; }
    std::optional<double> lastHide() const { return pill->shown.back().hideAfter; }
};

} // namespace

TEST_F(Voice, HoldModeEndsWithinAPollOfTheKeysGoingUp)
{
    AppController& c = make();
    c.voiceDown();
    EXPECT_TRUE(c.live().held());
    EXPECT_TRUE(voice->on);
    EXPECT_TRUE(hud->listening);
    ASSERT_FALSE(pill->shown.empty());
    EXPECT_TRUE(pill->shown.back().listening);
    EXPECT_EQ(lastPill(), "") << "the pill then shows its own “Listening…”";

    // Partial text reaches the pill.
    voice->onPartial("card send");
    EXPECT_EQ(pill->updates, QStringList{"card send"});

    advance(5);
    EXPECT_TRUE(voice->on) << "still held";
    keysHeld = false;
    advance(0.2);
    EXPECT_FALSE(voice->on);
    EXPECT_FALSE(c.live().held());
    EXPECT_FALSE(hud->listening);
    EXPECT_EQ(lastPill(), "…") << "nothing heard yet";
    EXPECT_FALSE(keysPolled()) << "the poll of the keys stopped";

    // A second release does nothing.
    c.voiceUp();
    EXPECT_EQ(voice->stops, 1);
}

TEST_F(Voice, ClickModeIgnoresTheKeysAndEndsOnTheSecondClickOrAfterAMinute)
{
    make();
    keysHeld = false;
    click();
    EXPECT_EQ(lastPill(), "Listening… click Voice again when done");
    advance(10);
    EXPECT_TRUE(voice->on);
    click();
    EXPECT_FALSE(voice->on);

    // The limit: cut off after 60 s with what was heard.
    voice->deliver("");
    click();
    voice->heard = "note call the venue";
    advance(59.8, 0.2);
    EXPECT_TRUE(voice->on);
    advance(0.6, 0.2);
    EXPECT_FALSE(voice->on);
    EXPECT_EQ(lastPill(), "note call the venue");
}

TEST_F(Voice, AClickThatChangedNothingDoesNotTurnTheNextKeyPressIntoAClick)
{
    AppController& c = make();
    c.addPin(); // the region is being chosen
    click();    // refused: a pin is being taken
    EXPECT_FALSE(c.live().held());
    grabs.region(std::nullopt);

    c.voiceDown(); // the hot key
    EXPECT_EQ(lastPill(), "") << "hold mode";
    keysHeld = false;
    advance(0.2);
    EXPECT_FALSE(voice->on) << "the key's release is honoured";
}

// The microphone opens off the main thread: a key let go before it is open
// ends the command without a listening pill or a poll of the keys.
TEST_F(Voice, AKeyLetGoWhileTheMicrophoneOpensEndsTheCommand)
{
    AppController& c = make();
    voice->holdStart = true;
    c.voiceDown();
    EXPECT_TRUE(c.live().held());
    EXPECT_TRUE(pill->shown.empty()) << "nothing listens yet";
    c.voiceUp(); // the hot key's release
    EXPECT_FALSE(c.live().held());
    EXPECT_EQ(voice->stops, 1);
    voice->open(); // late: the stopped listener says no more
    voice->deliver("");
    EXPECT_FALSE(hud->listening);
    EXPECT_FALSE(keysPolled());
    EXPECT_TRUE(std::none_of(pill->shown.begin(), pill->shown.end(), [](const auto& p) { return p.listening; }));

    // The next press listens as ever.
    voice->holdStart = false;
    c.voiceDown();
    EXPECT_TRUE(pill->shown.back().listening);
    EXPECT_TRUE(keysPolled());
}

TEST_F(Voice, RefusedOrFailedListeningLeavesNothingHeld)
{
    AppController& c = make();
    voice->granted = false;
    c.voiceDown();
    EXPECT_FALSE(c.live().held());
    EXPECT_EQ(lastPill(), "Voice commands need speech and mic access.");
    EXPECT_EQ(lastHide(), 6);

    voice->granted = true;
    voice->failStart = true;
    c.voiceDown();
    EXPECT_FALSE(c.live().held());
    EXPECT_EQ(lastPill(), "no microphone");
    EXPECT_EQ(lastHide(), 4);
    EXPECT_FALSE(keysPolled()) << "the poll of the keys stopped";
}

TEST_F(Voice, EachCommandSaysWhatItDidAndPutsItsPinWhereItBelongs)
{
    AppController& c = make();

    // Nothing heard.
    say("");
    EXPECT_EQ(lastPill(), "");
    EXPECT_EQ(lastHide(), 2);

    // A screenshot with nothing recording is queued.
    say("screenshot");
    ASSERT_TRUE(grabs.screen);
    EXPECT_FALSE(pill->visible);
    grabs.screen(QByteArray("jpeg"));
    EXPECT_EQ(lastPill(), "Pinned the screen (queued)");
    worker.finishAll();
    EXPECT_EQ(PinQueue::count(), 1);

    // A failed grab says so.
    say("screenshot");
    grabs.screen(std::nullopt);
    EXPECT_EQ(lastPill(), "Couldn’t take the screenshot (Screen Recording permission?)");
    EXPECT_EQ(lastHide(), 5);

    // During a recording: into the session, with a feed line.
    record();
    say("screenshot");
    grabs.screen(QByteArray("jpeg"));
    EXPECT_EQ(lastPill(), "Pinned the screen");
    EXPECT_EQ(hud->feed.back(), "Pinned: the whole screen (voice)");
    say("note call the venue");
    EXPECT_EQ(lastPill(), "Noted: Call the venue");
    EXPECT_EQ(hud->feed.back(), "Noted: Call the venue");
    EXPECT_TRUE(waitFor([&] { return c.recorder()->pinCount() == 2; }));
    worker.finishAll();
    EXPECT_EQ(PinQueue::count(), 1);

    // A note whose recording stopped before the text arrived is queued.
    keysHeld = true;
    c.voiceDown();
    keysHeld = false;
    advance(0.2);
    stop();
    voice->deliver("note after the stop");
    EXPECT_EQ(lastPill(), "Noted: After the stop (queued)");
    worker.finishAll();
    EXPECT_EQ(PinQueue::count(), 2);
    EXPECT_TRUE(PinQueue::all().back().textOnly.value_or(false));

    say("note");
    EXPECT_EQ(lastPill(), "Say the note after “note”");
    EXPECT_EQ(lastHide(), 3);

    // Cards: without text, then without anyone signed in.
    say("card");
    EXPECT_EQ(lastPill(), "Say the card after “card”, e.g. “card send the brief to Varra”");
    say("card send the brief");
    EXPECT_EQ(lastPill(), "Sign in to Zelvan first (Settings)");
    EXPECT_EQ(lastHide(), 4);
    EXPECT_FALSE(nudges.last("voiceCard"));
}

// A note or card whose words the recogniser was not sure of ("note remember to
// email the design team" once came back as a note "To be real that the") is said
// back, and nothing is kept or sent; a head it was not sure of is no command:
// what was heard is said back and nothing done; a head alone says what it lacks.
TEST_F(Voice, WhatWasNotSurelyHeardIsSaidBackAndNothingIsKept)
{
    signedIn();
    WorkspaceServer bramel(platform, WorkspaceServer::Mode::full, "zv_key", "/api/v1/p/bramel");
    make();
    voice->heardConfidence = {1, 0.2f, 0.1f, 0.3f, 0.1f, 0.2f};
    say("note to be real that the");
    EXPECT_EQ(lastPill(), "Not sure I heard “note to be real that the” right: nothing was kept");
    EXPECT_EQ(lastHide(), 5);
    voice->heardConfidence = {1, 0.1f, 0.3f, 0.1f};
    say("card call the bang");
    EXPECT_EQ(lastPill(), "Not sure I heard “card call the bang” right: nothing was kept");
    EXPECT_FALSE(nudges.last("voiceCard"));
    // "stop the recording" heard as a card the recogniser was not sure of.
    voice->heardConfidence = {0, 1, 1};
    say("card the recording");
    EXPECT_FALSE(nudges.last("voiceCard"));
    const auto* heard = nudges.last("voice");
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->title, "Heard “card the recording”");
    voice->heardConfidence = {0, 0};
    say("pin this");
    EXPECT_FALSE(grabs.screen) << "no screenshot was taken";
    worker.finishAll();
    EXPECT_EQ(PinQueue::count(), 0);
    EXPECT_EQ(count("POST", "/api/v1/p/bramel/tasks"), 0);

    voice->heardConfidence = {0.1f};
    say("note");
    EXPECT_EQ(lastPill(), "Say the note after “note”");
    voice->heardConfidence = {1, 0.9f, 0.8f, 0.9f};
    say("note call the bank");
    EXPECT_EQ(lastPill(), "Noted: Call the bank (queued)");
}

TEST_F(Voice, AnUnknownPhraseOffersToKeepItAsANote)
{
    make();
    const QString phrase = QString("bake ").repeated(20);
    say(phrase);
    const auto* heard = nudges.last("voice");
    ASSERT_TRUE(heard);
    const QString said = VoiceIntent::parse(phrase).text;
    ASSERT_EQ(said.size(), 99);
    EXPECT_EQ(heard->title, "Heard “" + said.left(69) + "…”");
    EXPECT_EQ(heard->message, "Start with “screenshot”, “note” or “card”.");
    EXPECT_EQ(heard->timeout, 20);
    nudges.tap("voice", "Save as note");
    worker.finishAll();
    EXPECT_EQ(PinQueue::count(), 1);
    EXPECT_TRUE(lastPill().startsWith("Noted: "));
}

TEST_F(Voice, ASpokenCardIsCreatedInTheHomeProject)
{
    signedIn();
    WorkspaceServer bramel(platform, WorkspaceServer::Mode::full, "zv_key", "/api/v1/p/bramel");
    make();
    say("card send the brief to Varra");
    const auto* ask = nudges.last("voiceCard");
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->title, "Add a card to Bramel?");
    EXPECT_EQ(ask->message, "Send the brief to Varra");
    EXPECT_EQ(ask->priority, 2);
    nudges.tap("voiceCard", "Add card");
    worker.finishAll();
    EXPECT_EQ(lastPill(), "Card added to Bramel");

    const auto tasks = requests("POST", "/api/v1/p/bramel/tasks");
    ASSERT_EQ(tasks.size(), 1u);
    const QJsonObject body = jsonOf(tasks[0].body);
    EXPECT_EQ(body["title"].toString(), "Send the brief to Varra");
    EXPECT_EQ(body["notes"].toString(), "Added by voice from the Zelvan computer app.");

    // The card is on the platform and can be taken off again.
    ASSERT_EQ(bramel.tasks().size(), 1u);
    const auto api = accounts->apiForDest("bramel");
    ASSERT_TRUE(api);
    EXPECT_NO_THROW(api->json("DELETE", "/api/tasks/" + urlComponent("task:1")));
    EXPECT_EQ(count("DELETE", "/api/v1/p/bramel/tasks/task:1"), 1);

    // A failure is told with the server's reason.
    platform.fail("POST", "/api/v1/p/bramel/tasks", {.status = 500, .body = R"({"error":"board is full"})"});
    say("card another one");
    nudges.tap("voiceCard", "Add card");
    worker.finishAll();
    EXPECT_EQ(lastPill(), "Couldn’t add the card: board is full (HTTP 500)");
    EXPECT_EQ(lastHide(), 5);
}
