// Pins by hand and live tips while recording.
#include "FlowFixture.h"

#include "session/PinQueue.h"

// Read just before and just after a pin's region arrives; an unchanged count means the pin's files
// were written and synced without the main thread doing a sync.
int mainThreadSyncCount();

namespace {

// Adds one helper to the shared flow fixture: it moves the fake clock forward to the next tip
// time, so the liveTipTick that each test calls next finds a tip due.
class Pins : public Flow {
protected:
    // The clock reaches the time the next tip is asked for.
    void tipFallsDue()
    {
        const QDateTime due = controller->tips().nextAt();
        // The clock only ever moves forward: if the due time has already passed, it is left alone,
        // so the cases in a loop never see time run backwards.
        if (due > clock.now())
            clock.set(due);
    }
};

// Builds one screen-text entry at time t with a fixed app name. Tests append these to screenTexts
// so that a tip request has text it has not sent yet.
OcrEntry seen(double t, const QString& text)
{
    return OcrEntry{t, "Figma", text};
}

} // namespace

TEST_F(Pins, OnePinAtATimeIntoTheRecordingOrTheQueue)
{
    AppController& c = make();
    c.addPin();
    // The second addPin comes before any region is answered, so the pinning guard is still set and
    // grabs.selections stays at one.
    c.addPin();
    EXPECT_EQ(grabs.selections, 1) << "a second pin while the first is taken is ignored";
    EXPECT_TRUE(c.live().pinning());
    // Starting a pin dismisses the tip nudge.
    EXPECT_TRUE(nudges.dismissed.contains("tip"));

    // Nothing records: the pin is queued, without a feed line, and its
    // files are written and synced on the worker.
    grabs.note = "the venue budget";
    // Taken right before the region answer, so the comparison covers only the pin's own writes.
    const int syncs = mainThreadSyncCount();
    grabs.region(QByteArray("jpeg"));
    EXPECT_EQ(mainThreadSyncCount(), syncs);
    EXPECT_FALSE(c.live().pinning());
    // record() has not been called yet, so the grab is told no recording is running.
    EXPECT_EQ(grabs.askedWhileRecording, false);
    // The queued pin lands on disk only when the worker's jobs run, so PinQueue::count is checked
    // after finishAll.
    worker.finishAll();
    EXPECT_EQ(PinQueue::count(), 1);
    EXPECT_TRUE(hud->feed.isEmpty());
    EXPECT_TRUE(logLines().contains("pin added (queue): the venue budget"));

    // Recording: an empty note pins "a region of the screen" into the session.
    record();
    grabs.note = QString();
    c.addPin();
    grabs.region(QByteArray("jpeg"));
    EXPECT_EQ(grabs.askedWhileRecording, true);
    EXPECT_EQ(hud->feed, QStringList{"Pinned: a region of the screen"});
    // The recorder takes the pin asynchronously, so its count is polled rather than read at once.
    EXPECT_TRUE(waitFor([&] { return c.recorder()->pinCount() == 1; }));
    worker.finishAll();
    // The queue still holds only the earlier pin, because a pin taken while recording goes into
    // the session instead.
    EXPECT_EQ(PinQueue::count(), 1);

    // Cancelled prompt, or no region at all: nothing is stored, the guard is cleared.
    grabs.note.reset();
    c.addPin();
    grabs.region(QByteArray("jpeg"));
    c.addPin();
    // A region of std::nullopt is the case where no region was chosen at all.
    grabs.region(std::nullopt);
    EXPECT_FALSE(c.live().pinning());
    // The feed still holds only the one line from the recorded pin.
    EXPECT_EQ(hud->feed.size(), 1);
    worker.finishAll();
    EXPECT_EQ(PinQueue::count(), 1);
    stop();
}

TEST_F(Pins, APinWhoseRecordingStoppedDuringTheNoteGoesToTheQueue)
{
    AppController& c = make();
    record();
    // duringNote runs while the note is being asked, so the recording ends between choosing the
    // region and storing the pin. The pin then falls back to the queue, with no feed line.
    grabs.duringNote = [&] { stop(); };
    c.addPin();
    grabs.region(QByteArray("jpeg"));
    worker.finishAll();
    EXPECT_EQ(PinQueue::count(), 1);
    EXPECT_TRUE(hud->feed.isEmpty());
}

TEST_F(Pins, TheNextTipRequestFollowsTheServersPaceButNeverCloserThan30Seconds)
{
    legacyHome();
    WorkspaceServer server(platform);
    AppController& c = make();
    settings->setLiveTips(true);
    record();
    const std::string coach = "/api/coach/live";

    struct Case {
        // The server's next_after_s, or none to make the route answer with an empty object.
        std::optional<int> nextAfter;
        int status;
        qint64 expected; // seconds to the next request
    };
    // Traced: a 500 with no pace waits 120 s; a server asking for 10 s is raised to the 30 s
    // floor; 90 s is kept as asked; a 200 with no pace gives 60 s.
    for (const Case& k :
         {Case{std::nullopt, 500, 120}, Case{10, 200, 30}, Case{90, 200, 90}, Case{std::nullopt, 200, 60}}) {
        SCOPED_TRACE(k.expected);
        // The route is replaced on each pass, and [k] copies the case, so the handler does not
        // depend on the loop reference.
        platform.route("POST", coach, [k](const httplib::Request&, httplib::Response& res) {
            // Any status other than 200 makes the route answer with an error body instead of a
            // pace.
            if (k.status != 200)
                return FakePlatform::error(res, k.status, "coach is down");
            FakePlatform::reply(res, 200,
                                k.nextAfter ? "{\"next_after_s\":" + std::to_string(*k.nextAfter) + "}" : "{}");
        });
        tipFallsDue();
        // Each pass adds one entry, with its time set to the count before it, so every tick has
        // new text to send.
        screenTexts.push_back(seen(double(screenTexts.size()), "Venue shortlist"));
        const int before = count("POST", coach);
        c.liveTipTick(c.recorder());
        EXPECT_TRUE(c.tips().busy());
        // This second tick comes while the first request is still queued on the worker, so busy()
        // stays true and no second POST is made.
        c.liveTipTick(c.recorder());
        worker.finishAll();
        EXPECT_FALSE(c.tips().busy());
        EXPECT_EQ(count("POST", coach), before + 1) << "one request while one is in flight";
        EXPECT_EQ(clock.now().secsTo(c.tips().nextAt()), k.expected);
        // After a success, sentOcr covers every entry. After the 500 it lags by that pass's entry,
        // so the failed text is sent again on the next pass.
        EXPECT_EQ(c.tips().sentOcr(), k.status == 200 ? int(screenTexts.size()) : int(screenTexts.size()) - 1);
    }

    // The request carries only the new text, and the snapshot's kind.
    const QJsonObject body = jsonOf(requests("POST", coach).back().body);
    // The last request was made with three of the four entries already sent, so its ocr array
    // holds only the fourth.
    EXPECT_EQ(body["ocr"].toArray().size(), 1);
    EXPECT_EQ(body["kind"].toString(), "session");
    EXPECT_TRUE(body.contains("started") && body.contains("t") && body.contains("apps") && body.contains("pins"));

    // No new text since: nothing is sent, the next check is a minute later.
    const int before = count("POST", coach);
    // No entry has been added since the last case, so the tick finds nothing new and only
    // reschedules.
    tipFallsDue();
    c.liveTipTick(c.recorder());
    worker.finishAll();
    EXPECT_EQ(count("POST", coach), before);
    EXPECT_EQ(clock.now().secsTo(c.tips().nextAt()), 60);
    stop();
}

TEST_F(Pins, A404TurnsTipsOffUntilTheNextRecording)
{
    legacyHome();
    // In this mode the workspace answers coach/live with 404, as the logged line below shows.
    WorkspaceServer server(platform, WorkspaceServer::Mode::older);
    AppController& c = make();
    settings->setLiveTips(true);
    record();
    screenTexts = {seen(1, "Quarterly numbers")};
    tipFallsDue();
    c.liveTipTick(c.recorder());
    worker.finishAll();
    EXPECT_TRUE(c.tips().off());
    EXPECT_TRUE(
        logLines().contains("coach/live @ Home: 404, live tips off for this recording (workspace needs an update)"));
    tipFallsDue();
    c.liveTipTick(c.recorder());
    // Once tips are off, a due tick queues no job at all.
    EXPECT_TRUE(worker.jobs.empty());
    stop();
    record();
    // Starting the next recording clears the off state.
    EXPECT_FALSE(c.tips().off());
    stop();
}

TEST_F(Pins, NoTipIsAskedWhileAVoiceCommandOrAPinIsUnderwayOrWithoutAnyProject)
{
    AppController& c = make();
    settings->setLiveTips(true);
    record();
    screenTexts = {seen(1, "Roadmap")};
    tipFallsDue();
    // The voice key held, then a region being chosen for a pin.
    keysHeld = true;
    // With the voice key held, voiceDown turns the voice command on, and a tick during it asks for
    // no tip.
    c.voiceDown();
    ASSERT_TRUE(voice->on);
    c.liveTipTick(c.recorder());
    EXPECT_FALSE(c.tips().busy());
    keysHeld = false;
    c.voiceUp();
    ASSERT_FALSE(voice->on);
    // No region has been answered yet, so a pin is underway during the next tick.
    c.addPin();
    c.liveTipTick(c.recorder());
    EXPECT_FALSE(c.tips().busy());
    grabs.region(std::nullopt);
    // After the pin is cleared, voice is forced on directly, which checks the voice guard without
    // the key.
    voice->on = true;
    c.liveTipTick(c.recorder());
    EXPECT_FALSE(c.tips().busy());
    voice->on = false;

    // Signed out and no workspace: tips go off for the recording, nothing is sent.
    c.liveTipTick(c.recorder());
    worker.finishAll();
    EXPECT_TRUE(c.tips().off());
    EXPECT_FALSE(c.tips().busy());
    EXPECT_TRUE(platform.requests().empty());
    stop();
}

TEST_F(Pins, ATipShowsInTheFeedAndAsANudgeAndItsCardAsksWhereItGoes)
{
    signedIn();
    WorkspaceServer bramel(platform, WorkspaceServer::Mode::full, "zv_key", "/api/v1/p/bramel");
    WorkspaceServer tovarind(platform, WorkspaceServer::Mode::full, "zv_key", "/api/v1/p/tovarind");
    // The route scores put the first workspace far ahead of the second.
    bramel.setRouteScore(QJsonObject{{"score", 0.9}, {"reasons", QJsonArray{"with Oxel"}}});
    tovarind.setRouteScore(QJsonObject{{"score", 0.1}, {"reasons", QJsonArray{}}});
    platform.route("POST", "/api/v1/p/bramel/coach/live", [](const httplib::Request&, httplib::Response& res) {
        FakePlatform::reply(res, 200,
                            R"({"tip":{"title":"Name the owner","body":"Nobody took the venue.",)"
                            R"("card":{"title":"Book the venue","why":"left open"}},"next_after_s":45})");
    });
    platform.route("POST", "/api/v1/p/tovarind/coach/live", [](const httplib::Request&, httplib::Response& res) {
        FakePlatform::reply(res, 200, R"({"tip":{"title":"Wrong project","body":""}})");
    });
    // The home project is the second one, so a request that reaches the first shows that the score
    // won over home.
    settings->setWorkdaySlug("tovarind");
    AppController& c = make();
    settings->setLiveTips(true);
    record();
    // A call: the project that clearly scores best answers, not the home project.
    snapshotKind = "call";
    screenTexts = {seen(1, "Venue")};
    tipFallsDue();
    c.liveTipTick(c.recorder());
    worker.finishAll();

    ASSERT_TRUE(c.tips().workspace());
    EXPECT_EQ(c.tips().workspace()->slug, "bramel");
    EXPECT_EQ(count("POST", "/api/v1/p/bramel/coach/live"), 1);
    EXPECT_EQ(count("POST", "/api/v1/p/tovarind/coach/live"), 0);
    EXPECT_EQ(hud->feed, QStringList{"Tip: Name the owner"});
    const auto* tip = nudges.last("tip");
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->title, "Name the owner");
    // The body and the card title are joined by a newline and "Card: ".
    EXPECT_EQ(tip->message, "Nobody took the venue.\nCard: Book the venue");
    // The nudge's timeout comes from the answer's next_after_s of 45.
    EXPECT_EQ(tip->timeout, 45);
    ASSERT_EQ(tip->buttons.size(), 2u);
    EXPECT_EQ(tip->buttons[0].title, "Got it");
    EXPECT_FALSE(tip->buttons[0].primary);
    EXPECT_EQ(tip->buttons[1].title, "Add as card…");
    EXPECT_TRUE(tip->buttons[1].primary);

    // The card question suggests the project of the tip.
    nudges.tap("tip", "Add as card…");
    const auto* card = nudges.last("card");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->message, "“Book the venue”\nSuggested: Bramel");
    EXPECT_EQ(card->buttons.front().title, "Bramel — New from chat");

    // A tip without a card has "Got it" alone, as the primary button.
    platform.route("POST", "/api/v1/p/bramel/coach/live", [](const httplib::Request&, httplib::Response& res) {
        FakePlatform::reply(res, 200, R"({"tip":{"title":"Breathe","body":"Slow down."}})");
    });
    // New text is needed here, or the tick would send nothing.
    screenTexts.push_back(seen(2, "More"));
    tipFallsDue();
    c.liveTipTick(c.recorder());
    worker.finishAll();
    tip = nudges.last("tip");
    ASSERT_EQ(tip->buttons.size(), 1u);
    EXPECT_TRUE(tip->buttons[0].primary);
    EXPECT_EQ(tip->message, "Slow down.");
    stop();
}

TEST_F(Pins, AnAnswerForAnEarlierRecordingLeavesTheNewOneAlone)
{
    legacyHome();
    WorkspaceServer server(platform);
    platform.route("POST", "/api/coach/live", [](const httplib::Request&, httplib::Response& res) {
        FakePlatform::reply(res, 200, R"({"tip":{"title":"Late","body":""},"next_after_s":300})");
    });
    AppController& c = make();
    settings->setLiveTips(true);
    record();
    screenTexts = {seen(1, "Old text")};
    tipFallsDue();
    c.liveTipTick(c.recorder());
    // The project is scored first; then the coach request waits.
    ASSERT_EQ(worker.jobs.size(), 1u);
    auto score = std::move(worker.jobs.front());
    worker.jobs.clear();
    score.first();
    score.second();
    ASSERT_EQ(worker.jobs.size(), 1u);

    // A new recording begins before the answer arrives.
    auto job = std::move(worker.jobs.front());
    worker.jobs.clear();
    stop();
    record();
    const QDateTime due = c.tips().nextAt();
    job.first();
    job.second();
    // The late answer carries a 300 s pace and a tip, yet it changes none of the new recording's
    // tip state and shows nothing.
    EXPECT_EQ(c.tips().nextAt(), due);
    EXPECT_EQ(c.tips().sentOcr(), 0);
    EXPECT_FALSE(c.tips().busy());
    EXPECT_FALSE(c.tips().off());
    EXPECT_FALSE(nudges.last("tip"));
    EXPECT_TRUE(hud->feed.isEmpty());
    stop();
}
