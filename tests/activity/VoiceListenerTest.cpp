#include "ScriptedSpeech.h"
#include "activity/VoiceListener.h"
#include "platform/DesktopHelpers.h"
#include "core/Log.h"
#include "session/AudioError.h"
#include "support/HeldWorker.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <gtest/gtest.h>
#include <optional>

namespace {

// A press: listening starts and its microphone opens. What the start gave.
Result<void> press(VoiceListener& voice, HeldWorker& worker)
{
    std::optional<Result<void>> started;
    voice.start([&](Result<void> r) { started = std::move(r); });
    worker.finishAll();
    return started.value_or(
        Result<void>::failed(std::make_exception_ptr(std::logic_error("the start never answered"))));
}

template <class E>
bool failedWith(const Result<void>& result)
{
    try {
        result.value();
    } catch (const E&) {
        return true;
    } catch (...) {
    }
    return false;
}

struct Listener {
    std::vector<std::shared_ptr<ScriptedTask>> tasks;
    InputState input;
    HeldWorker worker;
    VoiceListener voice{std::make_unique<ScriptedRecognizer>(&tasks), std::make_unique<ScriptedInput>(&input), worker};

    Result<void> press() { return ::press(voice, worker); }
    // Lets queued results reach the listener.
    static void settle() { QCoreApplication::processEvents(); }
};

TEST(VoiceListener, StopWithoutStartAnswersAtOnce)
{
    Listener l;
    std::optional<QString> got;
    l.voice.stop([&](const QString& text) { got = text; });
    EXPECT_EQ(got, QString());
    EXPECT_TRUE(l.tasks.empty());
}

TEST(VoiceListener, PartialsThenFinalAfterStop)
{
    Listener l;
    std::vector<QString> partials;
    l.voice.onPartial = [&](const QString& t) { partials.push_back(t); };
    ASSERT_TRUE(l.press());
    ASSERT_EQ(l.tasks.size(), 1u);
    EXPECT_TRUE(l.voice.listening());
    EXPECT_TRUE(l.input.running);

    // The microphone's sound goes to the task.
    const std::int16_t samples[SpeechInput::bufferFrames] = {};
    l.input.handler(samples, SpeechInput::bufferFrames);
    EXPECT_EQ(l.tasks[0]->samples, std::size_t(SpeechInput::bufferFrames));

    l.tasks[0]->say("note");
    l.tasks[0]->say("note buy");
    Listener::settle();
    EXPECT_EQ(partials, (std::vector<QString>{"note", "note buy"})); // the whole text each time

    int calls = 0;
    QString got;
    l.voice.stop([&](const QString& t) { got = t, ++calls; });
    EXPECT_FALSE(l.voice.listening());
    EXPECT_FALSE(l.input.running);
    EXPECT_TRUE(l.tasks[0]->ended);
    EXPECT_EQ(calls, 0);

    l.tasks[0]->say(" note buy milk ", true, {1, 0.9f, 0.4f});
    Listener::settle();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, "note buy milk");
    // How sure the recogniser was of each word goes with the final text.
    EXPECT_EQ(l.voice.confidence(), (std::vector<float>{1, 0.9f, 0.4f}));
    EXPECT_TRUE(l.tasks[0]->cancelled);

    // The finish timer finds nothing left to do.
    waitFor([] { return false; }, l.voice.finishSeconds + 0.5);
    EXPECT_EQ(calls, 1);
}

// The mean a command leaves is where the next starts, after a restart too: it
// is kept in the support folder. A kept file that holds no mean is refused, said
// in the log, and recorded speech's is used.
TEST(VoiceListener, TheStartingMeanIsKeptInTheSupportFolderAndRestored)
{
    TempSupport support;
    const QString kept = support.file("voice-mean.txt");
    HeldWorker worker;
    const auto listener = [&worker](std::vector<std::shared_ptr<ScriptedTask>>* tasks, InputState* input,
                                    std::vector<float>* mean) {
        auto recognizer = std::make_unique<ScriptedRecognizer>(tasks);
        recognizer->mean = mean;
        return std::make_unique<VoiceListener>(std::move(recognizer), std::make_unique<ScriptedInput>(input), worker);
    };
    {
        std::vector<std::shared_ptr<ScriptedTask>> tasks;
        InputState input;
        std::vector<float> mean;
        const auto voice = listener(&tasks, &input, &mean);
        EXPECT_TRUE(mean.empty()); // nothing kept yet: the recogniser starts from its own default
        ASSERT_TRUE(press(*voice, worker));
        mean = {41.5f, -5.25f, 0.1f};
        std::optional<QString> heard;
        voice->stop([&](const QString& t) { heard = t; });
        tasks[0]->say("note buy milk", true);
        Listener::settle();
        ASSERT_TRUE(heard.has_value());
        worker.finishAll(); // kept off the caller's thread
        EXPECT_TRUE(QFile::exists(kept));
    }
    {
        std::vector<std::shared_ptr<ScriptedTask>> tasks;
        InputState input;
        std::vector<float> mean;
        const auto voice = listener(&tasks, &input, &mean);
        EXPECT_EQ(mean, (std::vector<float>{41.5f, -5.25f, 0.1f}));
    }
    int refusals = 0;
    const QByteArray bad[] = {"", "41 -5 x", "nan 1 2", "1 2", "1 2 3 4", "1 2 3" + QByteArray(5000, ' ')};
    for (const QByteArray& content : bad) {
        QFile file(kept);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        std::vector<std::shared_ptr<ScriptedTask>> tasks;
        InputState input;
        std::vector<float> mean;
        const auto voice = listener(&tasks, &input, &mean);
        EXPECT_TRUE(mean.empty()) << content.left(20).toStdString();
        slogFlush();
        EXPECT_EQ(readFile(support.file("zelvan.log")).count("voice: the kept speech mean in"), ++refusals)
            << content.left(20).toStdString();
    }
}

// A first command after a while is heard while the models load: the wait for
// its final text starts once they are in.
TEST(VoiceListener, TheDeadlineCountsFromWhenTheModelsAreIn)
{
    std::vector<std::shared_ptr<ScriptedTask>> tasks;
    InputState input;
    bool loading = true;
    auto recognizer = std::make_unique<ScriptedRecognizer>(&tasks);
    recognizer->loading = &loading;
    HeldWorker worker;
    VoiceListener voice(std::move(recognizer), std::make_unique<ScriptedInput>(&input), worker);
    voice.finishSeconds = 0.2;
    ASSERT_TRUE(press(voice, worker));
    std::optional<QString> got;
    voice.stop([&](const QString& t) { got = t; });
    waitFor([] { return false; }, 1.5);
    EXPECT_FALSE(got.has_value()) << "given up while the models were loading";

    loading = false;
    tasks[0]->say("note that the demo went well", true);
    ASSERT_TRUE(waitFor([&] { return got.has_value(); }, 30));
    EXPECT_EQ(*got, "note that the demo went well");
}

TEST(VoiceListener, WithoutFinalTheLastPartialComesAfterTheLimit)
{
    Listener l;
    ASSERT_TRUE(l.press());
    l.tasks[0]->say("card fix the tooltip ");
    Listener::settle();
    std::optional<QString> got;
    l.voice.stop([&](const QString& t) { got = t; });
    // An error after stop also finishes; here neither comes and the timer delivers.
    ASSERT_TRUE(waitFor([&] { return got.has_value(); }, 30));
    EXPECT_EQ(*got, "card fix the tooltip");
    EXPECT_TRUE(l.tasks[0]->cancelled);
    // Text the recogniser never gave as final is text it was sure of nothing in.
    EXPECT_EQ(l.voice.confidence(), std::vector<float>(4, 0.0f));
}

TEST(VoiceListener, ErrorAfterStopFinishesErrorBeforeIsIgnored)
{
    Listener l;
    ASSERT_TRUE(l.press());
    l.tasks[0]->say("note a");
    l.tasks[0]->fail("decoder gone");
    Listener::settle();
    EXPECT_TRUE(l.voice.listening());
    std::optional<QString> got;
    l.voice.stop([&](const QString& t) { got = t; });
    l.tasks[0]->fail("decoder gone");
    Listener::settle();
    EXPECT_EQ(got, QString("note a"));
}

TEST(VoiceListener, LateResultsOfAnEarlierCommandAreDropped)
{
    Listener l;
    std::vector<QString> delivered;
    ASSERT_TRUE(l.press());
    l.tasks[0]->say("note first");
    Listener::settle();
    l.voice.stop([&](const QString& t) { delivered.push_back(t); });

    // The key goes down again before the first command's final text came: that
    // command is delivered with what it had, and the new one starts clean.
    ASSERT_TRUE(l.press());
    ASSERT_EQ(l.tasks.size(), 2u);
    EXPECT_EQ(delivered, (std::vector<QString>{"note first"}));
    EXPECT_EQ(l.voice.text(), "");

    l.tasks[0]->say("note first and more", true); // late, from the old task
    l.tasks[1]->say("card second");
    Listener::settle();
    EXPECT_EQ(l.voice.text(), "card second");

    l.voice.stop([&](const QString& t) { delivered.push_back(t); });
    l.tasks[1]->say("card second", true);
    Listener::settle();
    EXPECT_EQ(delivered, (std::vector<QString>{"note first", "card second"}));
}

TEST(VoiceListener, StartFailures)
{
    {
        std::vector<std::shared_ptr<ScriptedTask>> tasks;
        InputState input;
        HeldWorker worker;
        VoiceListener voice(std::make_unique<ScriptedRecognizer>(&tasks, false),
                            std::make_unique<ScriptedInput>(&input), worker);
        const Result<void> started = press(voice, worker);
        EXPECT_TRUE(failedWith<AudioError>(started)) << "started without models";
        EXPECT_EQ(started.errorText(), "Speech recognition is not available right now.");
        EXPECT_FALSE(voice.listening());
        EXPECT_EQ(input.connections, 0);
        QString message;
        bool granted = true;
        voice.authorize([&](bool g, const QString& m) { granted = g, message = m; });
        EXPECT_FALSE(granted);
        EXPECT_EQ(message, "Speech recognition is off (install the package pocketsphinx-en-us).");
    }
    {
        // No permission guards the microphone here: a missing one (or only an
        // output's monitor) is told when listening starts, and nothing records.
        Listener l;
        l.input.device = false;
        bool granted = false;
        l.voice.authorize([&](bool g, const QString&) { granted = g; });
        EXPECT_TRUE(granted);
        const Result<void> started = l.press();
        EXPECT_TRUE(failedWith<AudioError>(started)) << "started without a microphone";
        EXPECT_EQ(started.errorText(), "No microphone input.");
        EXPECT_FALSE(l.voice.listening());
        EXPECT_FALSE(l.input.running);
        ASSERT_EQ(l.tasks.size(), 1u);
        EXPECT_TRUE(l.tasks[0]->cancelled);
    }
    {
        // The stream fails to open: the error comes through and nothing keeps running.
        Listener l;
        l.input.failStart = true;
        EXPECT_TRUE(failedWith<std::runtime_error>(l.press()));
        EXPECT_FALSE(l.voice.listening());
        EXPECT_FALSE(l.input.running);
        ASSERT_EQ(l.tasks.size(), 1u);
        EXPECT_TRUE(l.tasks[0]->cancelled);

        l.input.failStart = false;
        bool granted = false;
        l.voice.authorize([&](bool g, const QString&) { granted = g; });
        EXPECT_TRUE(granted);
        EXPECT_TRUE(l.press());
        EXPECT_TRUE(l.voice.listening());
    }
}

// A press opens the microphone with one connection to the sound server, and
// off the pressing thread: start returns before the server is asked. A release
// or a new press while it opens leaves the microphone to the opening, which
// closes or reopens it once back.
TEST(VoiceListener, APressOpensTheMicrophoneOnceAndNotOnTheMainThread)
{
    Listener l;
    std::optional<Result<void>> started;
    l.voice.start([&](Result<void> r) { started = std::move(r); });
    EXPECT_EQ(l.input.connections, 0) << "the press waited for the sound server";
    EXPECT_FALSE(started.has_value());
    EXPECT_TRUE(l.voice.listening());
    ASSERT_EQ(l.worker.jobs.size(), 1u);
    EXPECT_EQ(l.worker.lanes.back(), Worker::Lane::capture);
    l.worker.finishAll();
    ASSERT_TRUE(started.has_value());
    EXPECT_TRUE(*started);
    EXPECT_EQ(l.input.connections, 1) << "one connection per press";
    EXPECT_TRUE(l.input.running);
    std::optional<QString> heard;
    l.voice.stop([&](const QString& t) { heard = t; });
    EXPECT_FALSE(l.input.running);

    // Let go, and pressed again, before the microphone is open.
    started.reset();
    l.voice.start([&](Result<void> r) { started = std::move(r); });
    EXPECT_EQ(heard, QString()) << "the command before is delivered first";
    l.voice.stop([](const QString&) {});
    std::optional<Result<void>> again;
    l.voice.start([&](Result<void> r) { again = std::move(r); });
    EXPECT_EQ(l.input.stops, 1) << "the main thread left the opening microphone alone";
    EXPECT_EQ(l.worker.jobs.size(), 1u) << "one opening at a time";
    l.worker.finishAll();
    EXPECT_FALSE(started.has_value()) << "a start stopped before it opened says no more";
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(*again);
    EXPECT_EQ(l.input.stops, 2);
    EXPECT_TRUE(l.input.running);
    EXPECT_EQ(l.input.connections, 3);
    ASSERT_EQ(l.tasks.size(), 3u);
    l.input.handler(std::vector<std::int16_t>(SpeechInput::bufferFrames).data(), SpeechInput::bufferFrames);
    EXPECT_EQ(l.tasks[2]->samples, std::size_t(SpeechInput::bufferFrames)) << "the sound goes to the last press";
}

// The recogniser's thread is started by the press's work, not at the press on
// the main thread, where its start waits while the recording's libraries load;
// the first sound waits in the task meanwhile.
TEST(VoiceListener, TheRecognizersThreadStartsOffTheMainThreadAndNoSoundIsLostMeanwhile)
{
    std::vector<std::shared_ptr<ScriptedTask>> tasks;
    InputState input;
    HeldWorker worker;
    auto recognizer = std::make_unique<ScriptedRecognizer>(&tasks);
    std::optional<bool> asWork;
    recognizer->startedAsWork = &asWork;
    VoiceListener voice(std::move(recognizer), std::make_unique<ScriptedInput>(&input), worker);
    voice.start([](Result<void>) {});
    ASSERT_EQ(tasks.size(), 1u) << "the task is made at the press";
    EXPECT_FALSE(asWork.has_value()) << "the thread was started at the press, on the main thread";
    worker.finishAll();
    ASSERT_TRUE(asWork.has_value()) << "the thread was never started";
    EXPECT_TRUE(*asWork) << "the thread was started on the main thread";
    input.handler(std::vector<std::int16_t>(SpeechInput::bufferFrames).data(), SpeechInput::bufferFrames);
    EXPECT_EQ(tasks[0]->samples, std::size_t(SpeechInput::bufferFrames)) << "the first sound was not heard";
}

TEST(VoiceListener, AResultAfterTheListenerIsGoneReachesNothing)
{
    std::vector<std::shared_ptr<ScriptedTask>> tasks;
    InputState input;
    HeldWorker worker;
    Scribbled<VoiceListener> voice(std::make_unique<ScriptedRecognizer>(&tasks),
                                   std::make_unique<ScriptedInput>(&input), worker);
    ASSERT_TRUE(press(voice.get(), worker));
    tasks[0]->say("note half"); // queued before the teardown
    voice.destroy();
    // The recogniser's thread answers late, as it may while the application ends.
    tasks[0]->say("note half and more", true);
    QCoreApplication::processEvents();
}

} // namespace
