#include "activity/LiveHearing.h"
#include "activity/VoiceIntent.h"
#include "activity/VoiceListener.h"
#include "ScriptedSpeech.h"
#include "core/Log.h"
#include "platform/CaptureDevices.h"
#include "platform/DesktopHelpers.h"
#include "platform/SpeechRecognizer.h"
#include "support/PrivatePulse.h"
#include "support/TestSupport.h"

#include "platform/CaptureError.h"
#include "platform/SpeechInput.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <future>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <mutex>
#include <optional>

namespace {

// One malloc arena, as the application sets at its start: memory freed on the
// recognisers' threads can then go back to the system.
[[maybe_unused]] const int arenas = mallopt(M_ARENA_MAX, 1);

// The synthetic voices the recogniser hears best (bench/voice measures more):
// espeak-ng's for commands; flite's for running talk, which dictation hears in
// espeak-ng's voice as words so far off that whether a phrase comes out of them
// is chance.
enum class Voice { espeak, flite };

// Speech as a 48 kHz mono WAV for the desktop's microphone feed, with a little
// silence around it; without dither, so that every run plays the same sound.
// With `peakDb`, its loudest sample is that many dB below full scale, as a
// microphone at a modest gain gives it.
QString speech(const QTemporaryDir& dir, const QString& name, const QString& text, Voice voice = Voice::espeak,
               std::optional<double> peakDb = std::nullopt)
{
    const QString raw = dir.filePath(name + "-raw.wav");
    const QString out = dir.filePath(name + ".wav");
    const bool made = voice == Voice::flite ? run("flite", {"-voice", "slt", "-t", text, "-o", raw})
                                            : run("espeak-ng", {"-v", "en-us+klatt2", "-s", "140", "-w", raw, text});
    QStringList convert{"-D", raw, "-r", "48000", "-c", "1", "-b", "16", out, "pad", "0.3", "0.6"};
    if (peakDb)
        convert << "gain" << "-n" << QString::number(*peakDb);
    if (!made || !run("sox", convert))
        return {};
    return out;
}

// The same speech as 16 kHz mono samples, as the recogniser takes them; without
// dither, so that every run hears the same sound.
std::vector<std::int16_t> samples16k(const QTemporaryDir& dir, const QString& name, const QString& text)
{
    const QString wav = dir.filePath(name + "-raw.wav");
    const QString raw = dir.filePath(name + ".raw");
    if (!run("espeak-ng", {"-v", "en-us+klatt2", "-s", "140", "-w", wav, text})
        || !run("sox", {wav, "-D", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", raw, "pad", "0.3", "0.6"}))
        return {};
    const QByteArray bytes = readFile(raw);
    std::vector<std::int16_t> out(std::size_t(bytes.size()) / 2);
    std::memcpy(out.data(), bytes.constData(), out.size() * 2);
    return out;
}

// The command recogniser as the listener makes it.
std::unique_ptr<SpeechRecognizer> commandRecognizer(double keepSeconds)
{
    return SpeechRecognizer::create(SpeechRecognizer::Purpose::Command, keepSeconds, VoiceIntent::speechCommands());
}

// What the application does with what was heard: the intent, or nothing
// (unknown) when the recogniser doubted its head.
VoiceIntent::Kind acted(const QString& heard, const std::vector<float>& confidence)
{
    return VoiceIntent::support(heard, confidence) == VoiceIntent::Support::unsureHead ? VoiceIntent::Kind::unknown
                                                                                       : VoiceIntent::parse(heard).kind;
}

// The text and what the application does with it, for a failure's message.
std::string told(const QString& heard, const std::vector<float>& confidence)
{
    QStringList c;
    for (const float v : confidence)
        c << QString::number(v, 'f', 2);
    return (heard + " [" + c.join(' ') + "]").toStdString();
}

// This process's resident memory, in KiB.
long residentKiB()
{
    for (const QByteArray& line : readFile("/proc/self/status").split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    return 0;
}

QString sourceOutputs()
{
    QProcess p;
    p.start("pactl", {"list", "source-outputs"});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Speech as the recogniser takes it, 16 kHz mono 16-bit samples with a little
// silence around; without dither, so that every run hears the same sound. The
// voice is espeak-ng's, or flite's as "flite:<voice>" (the speed is then its own).
QByteArray spokenPcm(const QTemporaryDir& dir, const QString& voice, const QString& speed, const QString& text)
{
    const QString raw = dir.filePath("raw.wav");
    const QString out = dir.filePath("utterance.raw");
    const bool spoken = voice.startsWith("flite:") ? run("flite", {"-voice", voice.mid(6), "-t", text, "-o", raw})
                                                   : run("espeak-ng", {"-v", voice, "-s", speed, "-w", raw, text});
    if (!spoken
        || !run("sox", {"-D", raw, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", out, "pad",
                        "0.3", "0.5"}))
        return {};
    return readFile(out);
}

// The final text a recogniser gives for the sound, fed in pieces of the given
// sizes in turn (the microphone's buffers come as the machine's load lets them);
// in one piece when none are given.
QString hearOnce(SpeechRecognizer& recognizer, const QByteArray& pcm, std::vector<std::size_t> pieces = {},
                 std::vector<float>* confidence = nullptr)
{
    std::optional<QString> heard;
    std::mutex m;
    auto task = recognizer.recognize([&](const SpeechRecognizer::Result& r) {
        if (r.isFinal || !r.error.isEmpty()) {
            std::lock_guard lock(m);
            heard = r.error.isEmpty() ? r.text : QStringLiteral("(error) ") + r.error;
            if (confidence)
                *confidence = r.confidence;
        }
    });
    const auto* samples = reinterpret_cast<const std::int16_t*>(pcm.constData());
    const std::size_t count = std::size_t(pcm.size()) / 2;
    if (pieces.empty())
        pieces = {std::max<std::size_t>(count, 1)};
    for (std::size_t at = 0, i = 0; at < count; ++i) {
        const std::size_t n = std::min(pieces[i % pieces.size()], count - at);
        task->append(samples + at, n);
        at += n;
    }
    task->endAudio();
    waitFor(
        [&] {
            std::lock_guard lock(m);
            return heard.has_value();
        },
        300);
    std::lock_guard lock(m);
    return heard.value_or(QStringLiteral("(nothing)"));
}

TEST(VoiceDesktop, SpokenCommandsBecomeIntents)
{
    TempSupport support;
    QTemporaryDir dir;
    VoiceListener voice;
    // What is checked is what the recogniser hears, however long a busy machine
    // takes to decode it; the listener's own deadline has a test of its own.
    voice.finishSeconds = 300;
    bool granted = false;
    voice.authorize([&](bool g, const QString&) { granted = g; });
    ASSERT_TRUE(granted);

    struct Command {
        const char* name;
        const char* spoken;
        VoiceIntent::Kind kind;
        std::optional<double> peakDb;
    };
    const Command commands[] = {
        // A quiet microphone, on a first press ever: a fixed level of -36 dBFS
        // that its speech never reached heard nothing.
        {"quiet", "note buy more coffee", VoiceIntent::Kind::note, -42},
        {"shot", "take a screenshot of the leaderboard", VoiceIntent::Kind::screenshot},
        {"note", "note that the demo went well", VoiceIntent::Kind::note},
        {"card", "add a card write the release notes", VoiceIntent::Kind::card},
        {"quietcard", "add a card call the bank", VoiceIntent::Kind::card, -42},
    };
    for (const Command& c : commands) {
        const QString wav = speech(dir, c.name, c.spoken, Voice::espeak, c.peakDb);
        ASSERT_FALSE(wav.isEmpty());
        std::optional<Result<void>> started;
        // The listener gives the sound server a few seconds to answer; beside a
        // busy suite the private server may still miss that, so a press that
        // found no answer is pressed again.
        for (int press = 0; press < 20; ++press) {
            started.reset();
            voice.start([&](Result<void> r) { started = std::move(r); });
            ASSERT_TRUE(waitFor([&] { return started.has_value(); }, 60));
            if (*started || !started->errorText().contains("did not answer"))
                break;
        }
        ASSERT_TRUE(*started) << started->errorText().toStdString();
        // Our own stream carries our id, so it never looks like another app's call.
        if (c.kind == VoiceIntent::Kind::screenshot) {
            EXPECT_TRUE(sourceOutputs().contains("application.id = \"app.zelvan.Zelvan\""));
        }
        ASSERT_TRUE(play(wav, "micfeed").ok);
        std::optional<QString> heard;
        voice.stop([&](const QString& text) { heard = text; });
        ASSERT_TRUE(waitFor([&] { return heard.has_value(); }, 300));
        EXPECT_EQ(acted(*heard, voice.confidence()), c.kind) << c.spoken << " was heard as: " << told(*heard, voice.confidence());
        EXPECT_EQ(VoiceIntent::support(*heard, voice.confidence()), VoiceIntent::Support::sure)
            << c.spoken << " was heard as: " << told(*heard, voice.confidence());
    }
    slogFlush();
    EXPECT_TRUE(readFile(support.file("zelvan.log")).contains("voice: listening (on-device: true, en-US)"));
}

// The voice key's microphone on a sound server of the test's own, which the test
// can point at a monitor or stop.
TEST(VoiceDesktop, TheCommandMicrophoneIsNeverAMonitorAndNeverWaitsOnAStoppedServer)
{
    PrivatePulse server(QStringLiteral("load-module module-null-source source_name=mic\n"
                                       "load-module module-null-sink sink_name=out\n"
                                       "set-default-source mic\n"));
    ASSERT_TRUE(server.started());
    const QString address = server.address();
    const QByteArray before = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", address.toUtf8());
    struct Restore {
        QByteArray value;
        ~Restore() { value.isEmpty() ? qunsetenv("PULSE_SERVER") : qputenv("PULSE_SERVER", value); }
    } restore{before};

    const std::unique_ptr<SpeechInput> input = SpeechInput::create();
    ASSERT_TRUE(waitFor([&] { return input->hasDevice(); }, 20));
    const auto records = [&] {
        QProcess p;
        p.start("pactl", {"--server=" + address, "list", "source-outputs"});
        p.waitForFinished(10000);
        return p.readAllStandardOutput().contains("voice command");
    };
    ASSERT_TRUE(input->start([](const std::int16_t*, std::size_t) {}));
    EXPECT_TRUE(records());
    input->stop();

    // An output's monitor as the default source would hear the speakers.
    ASSERT_TRUE(run("pactl", {"--server=" + address, "set-default-source", "out.monitor"}));
    EXPECT_FALSE(input->hasDevice());
    EXPECT_FALSE(input->start([](const std::int16_t*, std::size_t) {}));
    EXPECT_FALSE(records());
    ASSERT_TRUE(run("pactl", {"--server=" + address, "set-default-source", "mic"}));

    // A server that does not answer: each call gives up by itself. A socket that
    // takes connections and never answers, rather than a stopped server, which
    // anything that continues it would wake.
    QTemporaryDir silentDir(QStringLiteral("/tmp/zelvan-silent-XXXXXX"));
    const QByteArray silentPath = QFile::encodeName(silentDir.filePath(QStringLiteral("native")));
    const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    const auto closeSilent = qScopeGuard([silent] { ::close(silent); });
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    ASSERT_LT(size_t(silentPath.size()), sizeof(at.sun_path));
    std::memcpy(at.sun_path, silentPath.constData(), size_t(silentPath.size()));
    ASSERT_EQ(::bind(silent, reinterpret_cast<const sockaddr*>(&at), sizeof(at)), 0);
    ASSERT_EQ(::listen(silent, 64), 0);
    qputenv("PULSE_SERVER", "unix:" + silentPath);
    auto asked = std::async(std::launch::async, [&] { return input->hasDevice(); });
    const bool askReturned = asked.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    auto started = std::async(std::launch::async, [&] {
        try {
            input->start([](const std::int16_t*, std::size_t) {});
            return QString();
        } catch (const CaptureError& e) {
            return QString::fromUtf8(e.what());
        }
    });
    const bool startReturned = started.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // The voice key's press on the main thread: it returns before the server
    // is asked, and is then told why nothing listens.
    std::vector<std::shared_ptr<ScriptedTask>> tasks;
    VoiceListener voice(std::make_unique<ScriptedRecognizer>(&tasks), SpeechInput::create());
    std::optional<Result<void>> pressed;
    voice.start([&](Result<void> r) { pressed = std::move(r); });
    EXPECT_FALSE(pressed.has_value()) << "the press waited for the server";
    const bool pressAnswered = waitFor([&] { return pressed.has_value(); }, 20);
    qputenv("PULSE_SERVER", address.toUtf8());
    ASSERT_TRUE(pressAnswered);
    EXPECT_TRUE(pressed->errorText().startsWith("cannot reach the sound server")) << pressed->errorText().toStdString();
    EXPECT_FALSE(voice.listening());
    EXPECT_TRUE(askReturned) << "the question waited for the server";
    EXPECT_FALSE(asked.get());
    EXPECT_TRUE(startReturned) << "the start waited for the server";
    EXPECT_TRUE(started.get().startsWith("cannot reach the sound server"));

    // Back again: heard as before.
    EXPECT_TRUE(waitFor([&] { return input->hasDevice(); }, 20));
    server.kill();
    EXPECT_FALSE(input->hasDevice());
}

TEST(VoiceDesktop, HearingAParagraphGivesAKeyPhrase)
{
    QTemporaryDir dir;
    const QString wav = speech(dir, "talk",
                               "Their pricing page leads with the annual plan. The design team wants a new landing "
                               "page for the product launch. We should ship the leaderboard filter before the "
                               "Friday release.",
                               Voice::flite);
    ASSERT_FALSE(wav.isEmpty());

    LiveHearing hearing;
    std::vector<QString> phrases;
    hearing.onPhrase = [&](const QString& p) { phrases.push_back(p); };
    ASSERT_TRUE(hearing.start());
    std::unique_ptr<AudioSource> mic = CaptureDevices::system().microphone();
    mic->start({.buffer = [&](const CaptureBuffer& b) { hearing.append(b); }});
    ASSERT_TRUE(play(wav, "micfeed").ok);
    // Once speech pauses, the next tick harvests what was heard.
    EXPECT_TRUE(waitFor([&] { return !phrases.empty(); }, 60));
    mic->stop();
    hearing.stop();
    ASSERT_FALSE(phrases.empty());
    EXPECT_GE(phrases[0].split(' ').size(), 2);
}

// Nothing is loaded until the first command, whose sound waits while the models
// load; once no command has come for a while they go, and their memory with them.
TEST(VoiceDesktop, CommandModelsLoadForTheFirstCommandAndGoWhenIdle)
{
    QTemporaryDir dir;
    const std::vector<std::int16_t> said = samples16k(dir, "cold", "note that the demo went well");
    ASSERT_FALSE(said.empty());
    const long before = residentKiB();
    const auto recognizer = commandRecognizer(2);
    waitFor([] { return false; }, 1);
    EXPECT_FALSE(recognizer->loaded());
    EXPECT_LT(residentKiB() - before, 20'000) << "models loaded before any command";

    // Cold: the whole command arrives before the models are in.
    std::mutex lock;
    std::optional<QString> heard;
    const auto task = recognizer->recognize([&](const SpeechRecognizer::Result& r) {
        if (r.isFinal || !r.error.isEmpty()) {
            std::lock_guard guard(lock);
            heard = r.error.isEmpty() ? r.text : "error: " + r.error;
        }
    });
    task->append(said.data(), said.size());
    task->endAudio();
    ASSERT_TRUE(waitFor(
        [&] {
            std::lock_guard guard(lock);
            return heard.has_value();
        },
        240));
    EXPECT_EQ(VoiceIntent::parse(*heard).kind, VoiceIntent::Kind::note) << heard->toStdString();
    EXPECT_TRUE(recognizer->loaded());
    const long loaded = residentKiB();
    // One search over the dictionary, the mixed one: a second, general one took
    // the loaded models to 175 MiB.
    EXPECT_LT(loaded - before, 140 * 1024) << "loaded " << (loaded - before) / 1024 << " MiB";

    ASSERT_TRUE(waitFor([&] { return !recognizer->loaded(); }, 60));
    // The pages go back a moment after the models are freed.
    EXPECT_TRUE(waitFor([&] { return residentKiB() - before < (loaded - before) / 3; }, 20))
        << "loaded " << (loaded - before) / 1024 << " MiB; freed, " << (residentKiB() - before) / 1024 << " MiB";
}

// Beside a recording, the decoder works out its text only when live hearing asks,
// and its models go as soon as hearing stops.
TEST(VoiceDesktop, DictationAnswersWhenAskedAndGoesWithItsTask)
{
    QTemporaryDir dir;
    const std::vector<std::int16_t> said =
        samples16k(dir, "talk", "The design team wants a new landing page for the product launch.");
    ASSERT_FALSE(said.empty());
    const auto recognizer = SpeechRecognizer::create(SpeechRecognizer::Purpose::Dictation);
    std::mutex lock;
    std::vector<QString> results;
    const auto task = recognizer->recognize([&](const SpeechRecognizer::Result& r) {
        std::lock_guard guard(lock);
        results.push_back(r.text);
    });
    for (std::size_t at = 0; at < said.size(); at += 1600)
        task->append(said.data() + at, std::min<std::size_t>(1600, said.size() - at));
    const auto count = [&] {
        std::lock_guard guard(lock);
        return results.size();
    };
    waitFor([] { return false; }, 5);
    EXPECT_EQ(count(), 0u) << "text worked out unasked";
    task->askText();
    ASSERT_TRUE(waitFor([&] { return count() > 0; }, 120));
    {
        std::lock_guard guard(lock);
        EXPECT_GE(results.back().split(' ').size(), 5) << results.back().toStdString();
    }
    EXPECT_TRUE(recognizer->loaded());
    task->cancel();
    EXPECT_TRUE(waitFor([&] { return !recognizer->loaded(); }, 60));
}

// Word-level edit distance between what was said and what was heard.
int wordErrors(const QString& said, const QString& heard)
{
    const auto words = [](const QString& t) {
        return t.toLower().split(QRegularExpression(QStringLiteral("[^a-z0-9']+")), Qt::SkipEmptyParts);
    };
    const QStringList a = words(said);
    const QStringList b = words(heard);
    std::vector<int> row(std::size_t(b.size()) + 1);
    for (std::size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        int diag = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int up = row[std::size_t(j)];
            row[std::size_t(j)] = std::min({up + 1, row[std::size_t(j - 1)] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row.back();
}

// Recorded human speech with its transcripts (pocketsphinx-testdata's LibriVox
// clips), heard in a row by one dictation recogniser as live hearing hears a
// recording, loses no more words than the command line with its default set-up
// loses on the same files.
TEST(VoiceDesktop, DictationHearsRecordedSpeechAsWellAsTheCommandLine)
{
    const QString data = QStringLiteral("/usr/share/pocketsphinx/test/data/librivox/");
    const QByteArray transcription = readFile(data + "transcription");
    ASSERT_FALSE(transcription.isEmpty()) << "pocketsphinx-testdata is not installed";
    const auto recognizer = SpeechRecognizer::create(SpeechRecognizer::Purpose::Dictation, 600);
    static const QRegularExpression line(QStringLiteral("^<s> (.*) </s> \\((\\S+)\\)$"));
    int ours = 0;
    int theirs = 0;
    int clips = 0;
    for (const QByteArray& l : transcription.split('\n')) {
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(l.trimmed()));
        if (!m.hasMatch())
            continue;
        const QString wav = data + m.captured(2) + ".wav";
        const QByteArray file = readFile(wav);
        ASSERT_GT(file.size(), 44) << wav.toStdString();
        const QString heard = hearOnce(*recognizer, file.mid(44), {2048});
        QProcess cli;
        cli.start("pocketsphinx_continuous", {"-infile", wav, "-logfn", "/dev/null"});
        ASSERT_TRUE(cli.waitForFinished(300'000));
        const QString cliHeard = QString::fromUtf8(cli.readAllStandardOutput()).simplified();
        ours += wordErrors(m.captured(1), heard);
        theirs += wordErrors(m.captured(1), cliHeard);
        ++clips;
        std::printf("said:  %s\nours:  %s\ncli:   %s\n", qPrintable(m.captured(1)), qPrintable(heard),
                    qPrintable(cliHeard));
    }
    ASSERT_GE(clips, 5);
    EXPECT_LE(ours, theirs) << "word errors: ours " << ours << ", the command line's " << theirs;
}

} // namespace

// Voices and phrases from bench/voice through the real command recogniser. Talk
// in which the grammar finds a head while the general model confidently hears
// other words there stays unknown, so the user gets the hint rather than a
// wrong card or note; commands in the same voices still act.
TEST(VoiceDesktop, OrdinaryTalkIsNoCommandWhileCommandsStillAct)
{
    QTemporaryDir dir;
    // What a recogniser hears depends on the voices it heard before (it adapts
    // to the sound as the listener's does over a session): each case gets a
    // recogniser of its own that first hears one sentence of the same voice.
    const auto hear = [&](const QString& voice, const QString& speed, const QString& text, std::vector<float>* confidence) {
        const QByteArray warm = spokenPcm(dir, voice, speed, QStringLiteral("What time is it"));
        const QByteArray said = spokenPcm(dir, voice, speed, text);
        if (warm.isEmpty() || said.isEmpty())
            return QStringLiteral("(no speech)");
        const auto recognizer = commandRecognizer(600);
        hearOnce(*recognizer, warm);
        return hearOnce(*recognizer, said, {}, confidence);
    };
    using K = VoiceIntent::Kind;
    struct Case {
        const char* voice;
        const char* speed;
        const char* spoken;
        K kind;
    };
    const Case cases[] = {
        // Talk: heard as "note me" before the general model's word could outvote the grammar.
        {"en-us+f2", "130", "can you hear me", K::unknown},
        {"en-us+f2", "130", "the meeting went well today", K::unknown},
        {"en-us+f3", "140", "she wrote a long note", K::unknown},
        // Talk the grammar or the command model pulled towards a head it barely heard.
        {"en-us+m1", "165", "today is a good day", K::unknown},
        {"en-us+f2", "130", "today is a good day", K::unknown},
        {"en-us+f2", "130", "turn the music down please", K::unknown},
        {"en-us+f2", "130", "to be honest I forgot", K::unknown},
        {"en-us+f2", "130", "carry on with the plan", K::unknown},
        // The heads written as the parser knows them, and the mis-heard wake phrase.
        {"en-us+klatt2", "140", "add to do book the venue", K::card},
        {"en-us+klatt2", "140", "add to-do check the invoices", K::card},
        {"en-us+f3", "140", "hey selvin take a screenshot", K::screenshot},
        // Commands that acted before still act.
        {"en-us+klatt2", "140", "take a screenshot of the sales dashboard", K::screenshot},
        {"en-us+klatt2", "140", "add a card prepare the workshop slides", K::card},
        {"en-us+m1", "165", "add a note about the parking permit", K::note},
        {"en-gb+m3", "150", "screenshot this error dialog", K::screenshot},
        // Short commands, where a head has the least sound to be sure of.
        {"en-us+klatt2", "140", "pin this", K::screenshot},
        {"en-us+f2", "130", "okay, save this", K::screenshot},
    };
    for (const Case& c : cases) {
        std::vector<float> confidence;
        const QString heard = hear(c.voice, c.speed, c.spoken, &confidence);
        EXPECT_EQ(acted(heard, confidence), c.kind) << c.spoken << " (" << c.voice << ") was heard as: " << told(heard, confidence);
    }
}

// Talk that begins with a longer form of a head, written or said ("notes",
// "today's", "notice" as N OW T AH S begins like "note") sounds like the head to
// the grammar; the mix's lattice weighs the longer word there, or the verb after
// the head shows the head was its subject, and no head acts. Commands in the same
// voices still act.
TEST(VoiceDesktop, TalkBeginningWithALongerFormOfAHeadIsNoCommand)
{
    QTemporaryDir dir;
    using K = VoiceIntent::Kind;
    struct Case {
        const char* voice;
        const char* spoken;
        K kind;
    };
    const Case cases[] = {
        {"flite:rms", "notes from the meeting are ready", K::unknown},
        {"flite:rms", "today's weather looks grim", K::unknown},
        {"flite:rms", "notice the blue button", K::unknown},
        {"flite:kal16", "notice the blue button", K::unknown},
        {"flite:kal16", "note pick up the keys", K::note},
        // "screen" alone is no head: the mix heard "screen" and then no "shot".
        {"flite:slt", "the screen is frozen again", K::unknown},
        {"flite:slt", "screen shot the signup form", K::screenshot},
        {"flite:rms", "note buy more coffee", K::note},
        {"flite:kal16", "card call the bank", K::card},
        // The head heard, the longer word's end lost: "screenshot are in ...",
        // "new card are expensive". The verb after the head gives it away.
        {"flite:slt", "screenshots are in the shared folder", K::unknown},
        {"flite:slt", "new cars are expensive", K::unknown},
        {"flite:slt", "cardiff is lovely in spring", K::unknown},
    };
    for (const Case& c : cases) {
        const QByteArray warm = spokenPcm(dir, c.voice, "", QStringLiteral("What time is it"));
        const QByteArray said = spokenPcm(dir, c.voice, "", c.spoken);
        ASSERT_FALSE(warm.isEmpty() || said.isEmpty());
        const auto recognizer = commandRecognizer(600);
        hearOnce(*recognizer, warm);
        std::vector<float> confidence;
        const QString heard = hearOnce(*recognizer, said, {}, &confidence);
        EXPECT_EQ(acted(heard, confidence), c.kind) << c.spoken << " (" << c.voice << ") was heard as: " << told(heard, confidence);
    }
}

// A press is judged on its own sound and the mean the presses before it left:
// not on how the sound's pieces arrived, on whether the models were freed and
// loaded again meanwhile, nor on what the recogniser heard before beyond that mean.
TEST(VoiceDesktop, APressIsHeardTheSameByAFreshAUsedAndAReloadedRecogniser)
{
    QTemporaryDir dir;
    struct Said {
        const char* voice;
        const char* speed;
        const char* text;
    };
    const Said before[] = {
        {"en-us+f2", "130", "what time is it"},
        {"en-gb+m3", "150", "let me check my calendar"},
    };
    const Said presses[] = {
        {"en-us+f2", "130", "okay pin this"},
        {"en-gb+m3", "150", "note buy more coffee"},
        {"en-us+m1", "165", "to be honest I forgot"},
        {"en-us+f3", "140", "save this"},
    };
    const auto used = commandRecognizer(600);
    const auto reloaded = commandRecognizer(1);
    for (const Said& s : before) {
        const QByteArray pcm = spokenPcm(dir, s.voice, s.speed, s.text);
        ASSERT_FALSE(pcm.isEmpty());
        hearOnce(*used, pcm, {2048});
        hearOnce(*reloaded, pcm, {2048});
    }
    for (const Said& s : presses) {
        const QByteArray pcm = spokenPcm(dir, s.voice, s.speed, s.text);
        ASSERT_FALSE(pcm.isEmpty());
        ASSERT_TRUE(waitFor([&] { return !reloaded->loaded(); }, 120));
        const auto fresh = commandRecognizer(600);
        fresh->setStartingMean(used->startingMean());
        const QString byFresh = hearOnce(*fresh, pcm);
        const QString byUsed = hearOnce(*used, pcm, {1000, 3000, 37, 2048});
        const QString byReloaded = hearOnce(*reloaded, pcm, {480});
        EXPECT_EQ(byUsed.toStdString(), byFresh.toStdString()) << s.text << " (" << s.voice << ")";
        EXPECT_EQ(byUsed.toStdString(), byReloaded.toStdString()) << s.text << " (" << s.voice << ")";
    }
}

// A first press ever, with no mean kept, starts from the mean of recorded
// people's speech as from a kept one: from its own sound's mean alone, a
// synthetic voice's first command was heard worse than its later ones.
TEST(VoiceDesktop, AFirstPressEverIsHeardAsFromTheMeanOfRecordedSpeech)
{
    QTemporaryDir dir;
    const auto first = commandRecognizer(600);
    const std::vector<float> start = first->startingMean();
    ASSERT_EQ(start.size(), 13u) << "a first press starts from no known mean";
    const auto kept = commandRecognizer(600);
    ASSERT_TRUE(kept->setStartingMean(start));
    for (const char* text : {"note buy more coffee", "cards are on the table"}) {
        const QByteArray pcm = spokenPcm(dir, "en-us+f2", "130", text);
        ASSERT_FALSE(pcm.isEmpty());
        ASSERT_TRUE(first->setStartingMean({}));
        ASSERT_TRUE(kept->setStartingMean(start));
        EXPECT_EQ(hearOnce(*first, pcm).toStdString(), hearOnce(*kept, pcm).toStdString()) << text;
        EXPECT_EQ(first->startingMean(), kept->startingMean()) << text;
    }
}

// Where a press's speech begins in the microphone's stream depends on when the
// stream started: the same sound, after any length of silence, gets the same
// transcript. A shift by part of the decoder's 10 ms frame changed most of them.
TEST(VoiceDesktop, APressIsHeardTheSameWhereverItsSpeechStartsInTheStream)
{
    QTemporaryDir dir;
    const auto recognizer = commandRecognizer(600);
    const QByteArray warm = spokenPcm(dir, "en-us+f2", "130", "what time is it");
    ASSERT_FALSE(warm.isEmpty());
    hearOnce(*recognizer, warm, {2048});
    const std::vector<float> mean = recognizer->startingMean();
    ASSERT_FALSE(mean.empty());
    const char* const said[] = {"cards are on the table", "note buy more coffee", "take a note budget review on Monday",
                                "the meeting went well today"};
    // Silence before the speech, in samples: none, parts of a frame, a block and more.
    const int silences[] = {0, 37, 100, 333, 2048, 7000};
    for (const char* text : said) {
        const QByteArray pcm = spokenPcm(dir, "en-us+f2", "130", text);
        ASSERT_FALSE(pcm.isEmpty());
        QStringList heard;
        for (const int silence : silences) {
            ASSERT_TRUE(recognizer->setStartingMean(mean));
            heard << hearOnce(*recognizer, QByteArray(silence * 2, '\0') + pcm, {2048});
        }
        heard.removeDuplicates();
        EXPECT_EQ(heard.size(), 1) << text << " was heard as: " << heard.join(" | ").toStdString();
    }
}

// The application makes its command and dictation recognisers at once, and each
// sets itself up on its own thread: several set-ups side by side must all finish.
TEST(VoiceDesktop, RecognisersSetUpSideBySideAllAnswer)
{
    std::vector<std::unique_ptr<SpeechRecognizer>> recognizers;
    for (int i = 0; i < 4; ++i)
        recognizers.push_back(SpeechRecognizer::create(i % 2 ? SpeechRecognizer::Purpose::Dictation
                                                             : SpeechRecognizer::Purpose::Command,
                                                     0, VoiceIntent::speechCommands()));
    std::atomic<int> finals = 0;
    std::vector<std::shared_ptr<SpeechTask>> tasks;
    for (auto& r : recognizers) {
        tasks.push_back(r->recognize([&](const SpeechRecognizer::Result& result) {
            if (result.isFinal || !result.error.isEmpty())
                ++finals;
        }));
        const std::vector<std::int16_t> silence(SpeechRecognizer::sampleRate / 2, 0);
        tasks.back()->append(silence.data(), silence.size());
        tasks.back()->endAudio();
    }
    EXPECT_TRUE(waitFor([&] { return finals == 4; }, 240)) << finals << " of 4 answered";
}
