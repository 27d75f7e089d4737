// Spoken commands decoded by the voice listener's recogniser and, side by side,
// by Debian's pocketsphinx_continuous with its default model on the same 16 kHz
// WAV files: every head and filler in several wordings, ordinary talk, requests
// the product has no command for and talk that begins like a head, each spoken by
// espeak-ng's formant voices and by flite's and Festival's voices made from
// recordings of people, each family reported apart. Each clip is heard as a
// microphone gives it: scaled to a few peak levels, down to a quiet -42 dBFS, with
// a noise floor under it and its pauses. The sets the rules were fitted on are
// reported apart from the held-out set, which is never run while tuning (leave
// it out with --sets fitted) and which no test uses. Commands are decoded warm
// (one recogniser, every command in a row) and cold (each as a first command
// ever); the determinism figures count verdicts that change on the same sound
// from the same mean. Then dictation on real speech (pocketsphinx-testdata's
// LibriVox clips): live hearing's and the command recogniser's word error rate
// beside the command line's, and live hearing on a long stretch of talk with the
// key phrases picked from it. CPU figures are per second of audio; ratios count,
// the machine is shared. Accuracy does not depend on timing. Both sides' words
// are scored alike (a payload against what follows the head, or the whole
// transcript when none was heard); every file the bench makes goes to its own
// temporary folder, and it stops rather than report a comparison with a command
// line that heard nothing.
//
//   bench_voice [--voices voice,...] [--sets fitted|heldout|own,fresh,more,longer,asks] [--levels dB,...]
//               [--noise SIGMA] [--wavs DIR] [--no-cli] [--threads N] [--no-cold] [--no-warm]
//               [--no-determinism] [--fresh-every N] [--pad-every N] [--commands-only | --hearing-only]
//   a voice: espeak-ng's name[@words per minute], flite:<voice> or festival:<voice>
#include "activity/KeyPhrase.h"
#include "activity/VoiceIntent.h"
#include "platform/SpeechRecognizer.h"
#include "BenchTools.h"

#include <QCoreApplication>
#include <cstring>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cmath>
#include <ctime>
#include <functional>
#include <thread>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

namespace {

// What a sentence that is no command is: ordinary talk, a request the product
// has no command for, or talk that begins like a command's head.
enum class Talk { plain, request, headLike };

struct Command {
    const char* spoken;
    VoiceIntent::Kind kind;
    const char* payload;
    Talk talk = Talk::plain; // for sentences that are no command
};

using K = VoiceIntent::Kind;
// The first phrases, kept as they were so that figures compare across changes.
const Command ownCommands[] = {
    {"Screenshot, their pricing leads with the annual plan.", K::screenshot, "their pricing leads with the annual plan"},
    {"Okay, save this", K::screenshot, ""},
    {"take a screenshot of the leaderboard", K::screenshot, "the leaderboard"},
    {"Note: check the venue page on mobile.", K::note, "check the venue page on mobile"},
    {"note that Varra wants the export by Friday", K::note, "varra wants the export by friday"},
    {"Card send the brief to Varra", K::card, "send the brief to varra"},
    {"Add a to do: renew the domain", K::card, "renew the domain"},
    {"To do, fix the wallet filter tooltip.", K::card, "fix the wallet filter tooltip"},
    {"What time is it", K::unknown, ""},
    {"pin this", K::screenshot, ""},
    {"capture this, the error message on the login page", K::screenshot, "the error message on the login page"},
    {"screenshot", K::screenshot, ""},
    {"screenshot the chart looks wrong", K::screenshot, "the chart looks wrong"},
    {"make a note call the designer tomorrow", K::note, "call the designer tomorrow"},
    {"add a note the client prefers email", K::note, "the client prefers email"},
    {"take a note budget review on Monday", K::note, "budget review on monday"},
    {"note buy more coffee", K::note, "buy more coffee"},
    {"note the meeting moved to three", K::note, "the meeting moved to three"},
    {"new card update the onboarding copy", K::card, "update the onboarding copy"},
    {"add a card write the release notes", K::card, "write the release notes"},
    {"make a card review the pull request", K::card, "review the pull request"},
    {"create a card book the flights", K::card, "book the flights"},
    {"card call the bank", K::card, "call the bank"},
    {"todo renew the certificate", K::card, "renew the certificate"},
    {"okay note send the invoice", K::note, "send the invoice"},
    {"please take a screenshot", K::screenshot, ""},
    {"so card plan the team lunch", K::card, "plan the team lunch"},
    {"save this for later", K::screenshot, "for later"},
    {"note that the demo went well", K::note, "the demo went well"},
    {"the weather is nice today", K::unknown, ""},
    {"card fix the broken link on the home page", K::card, "fix the broken link on the home page"},
    {"note ask about the contract", K::note, "ask about the contract"},
};

// Every head and filler in new wordings, and talk that is no command: tuned on.
const Command freshCommands[] = {
    {"take a screenshot of the sales dashboard", K::screenshot, "the sales dashboard"},
    {"screenshot this error dialog", K::screenshot, "this error dialog"},
    {"screen shot the signup form", K::screenshot, "the signup form"},
    {"save this, the quarterly numbers", K::screenshot, "the quarterly numbers"},
    {"okay pin this", K::screenshot, ""},
    {"capture this", K::screenshot, ""},
    {"make a note to email the landlord", K::note, "to email the landlord"},
    {"add a note about the parking permit", K::note, "about the parking permit"},
    {"take a note, the printer needs toner", K::note, "the printer needs toner"},
    {"note that the server restarts at noon", K::note, "the server restarts at noon"},
    {"note pick up the keys", K::note, "pick up the keys"},
    {"add a card prepare the workshop slides", K::card, "prepare the workshop slides"},
    {"new card clean up the test data", K::card, "clean up the test data"},
    {"make a card translate the help page", K::card, "translate the help page"},
    {"create a card order new laptops", K::card, "order new laptops"},
    {"card renew the parking pass", K::card, "renew the parking pass"},
    {"add a to-do, water the plants", K::card, "water the plants"},
    {"add a todo call the plumber", K::card, "call the plumber"},
    {"add to-do check the invoices", K::card, "check the invoices"},
    {"to-do send the agenda", K::card, "send the agenda"},
    {"todo update the price list", K::card, "update the price list"},
    {"to do book a meeting room", K::card, "book a meeting room"},
    {"hey zelvan, note the door code is four two one", K::note, "the door code is four two one"},
    {"hey selvin take a screenshot", K::screenshot, ""},
    {"zelvan card fix the login bug", K::card, "fix the login bug"},
    {"okay, new card draft the newsletter", K::card, "draft the newsletter"},
    {"ok screenshot", K::screenshot, ""},
    {"please note that lunch is at one", K::note, "lunch is at one"},
    {"so, take a note about the budget", K::note, "about the budget"},
    {"um card ask for the keys", K::card, "ask for the keys"},
    {"uh, screenshot the map", K::screenshot, "the map"},
    {"save the file before you close it", K::unknown, "", Talk::headLike},
    {"can you hear me", K::unknown, ""},
    {"I think we should leave soon", K::unknown, ""},
    {"let me check my calendar", K::unknown, ""},
    {"the meeting went well today", K::unknown, ""},
    {"where did I put my phone", K::unknown, ""},
    {"thanks, that was helpful", K::unknown, ""},
    {"she wrote a long note", K::unknown, "", Talk::headLike},
    {"cards are on the table", K::unknown, "", Talk::headLike},
    {"today is a good day", K::unknown, "", Talk::headLike},
    {"notice the blue button", K::unknown, "", Talk::headLike},
    {"okay thanks", K::unknown, ""},
};

// Every head and filler in other wordings, and talk. Once called "held out",
// but the rules were measured on it: it is one of the sets they are fitted on.
const Command moreCommands[] = {
    {"screenshot the settings page", K::screenshot, "the settings page"},
    {"take a screenshot of this chart", K::screenshot, "this chart"},
    {"pin this for the retro", K::screenshot, "for the retro"},
    {"capture this window", K::screenshot, "window"},
    {"save this quote", K::screenshot, "quote"},
    {"screen shot", K::screenshot, ""},
    {"okay take a screenshot", K::screenshot, ""},
    {"note the train leaves at six", K::note, "the train leaves at six"},
    {"note that the keys are in the drawer", K::note, "the keys are in the drawer"},
    {"make a note, renew my passport", K::note, "renew my passport"},
    {"add a note the demo needs sound", K::note, "the demo needs sound"},
    {"take a note call mum on Sunday", K::note, "call mum on sunday"},
    {"please note remind Sam about the invoice", K::note, "remind sam about the invoice"},
    {"hey zelvan, make a note about the rent", K::note, "about the rent"},
    {"card review the budget draft", K::card, "review the budget draft"},
    {"new card fix the search page", K::card, "fix the search page"},
    {"add a card plan the offsite", K::card, "plan the offsite"},
    {"create a card reply to the auditors", K::card, "reply to the auditors"},
    {"make a card test the checkout", K::card, "test the checkout"},
    {"todo buy printer paper", K::card, "buy printer paper"},
    {"to do, call the garage", K::card, "call the garage"},
    {"add a to do pay the electricity bill", K::card, "pay the electricity bill"},
    {"so card sort the photos", K::card, "sort the photos"},
    {"um, note the wifi password changed", K::note, "the wifi password changed"},
    {"ok card write the summary", K::card, "write the summary"},
    {"uh take a note", K::note, ""},
    {"zelvan screenshot", K::screenshot, ""},
    {"hey selvin, card move the standup", K::card, "move the standup"},
    {"add a todo sign the lease", K::card, "sign the lease"},
    {"note that Priya is out on Friday", K::note, "priya is out on friday"},
    {"what are we having for dinner", K::unknown, ""},
    {"turn the music down please", K::unknown, "", Talk::request},
    {"I'll be there in ten minutes", K::unknown, ""},
    {"the report is almost finished", K::unknown, ""},
    {"could you send me the link", K::unknown, "", Talk::request},
    {"noted, thank you", K::unknown, "", Talk::headLike},
    {"take care of yourself", K::unknown, "", Talk::headLike},
    {"carry on with the plan", K::unknown, "", Talk::headLike},
    {"to be honest I forgot", K::unknown, "", Talk::headLike},
    {"screens are too bright here", K::unknown, "", Talk::headLike},
};

// Talk rich in words that begin like a head ("cards", "notes", "screening",
// "today"), and commands. Once called "unseen", but rules were fitted on it
// since (their comments quote it): it is one of the fitted sets.
const Command longerCommands[] = {
    {"screenshot the release checklist", K::screenshot, "the release checklist"},
    {"take a screenshot of the invoice", K::screenshot, "the invoice"},
    {"okay capture this graph", K::screenshot, "graph"},
    {"pin this before the call", K::screenshot, "before the call"},
    {"save this error", K::screenshot, "error"},
    {"note the parcel comes on Tuesday", K::note, "the parcel comes on tuesday"},
    {"note that the office is closed", K::note, "the office is closed"},
    {"make a note, ask Tom about the logo", K::note, "ask tom about the logo"},
    {"add a note the tests are slow", K::note, "the tests are slow"},
    {"take a note the heating is broken", K::note, "the heating is broken"},
    {"card order more chairs", K::card, "order more chairs"},
    {"new card merge the two reports", K::card, "merge the two reports"},
    {"add a card fix the footer", K::card, "fix the footer"},
    {"make a card call the school", K::card, "call the school"},
    {"todo back up the laptop", K::card, "back up the laptop"},
    {"add a to do send the photos", K::card, "send the photos"},
    {"the cards arrived this morning", K::unknown, "", Talk::headLike},
    {"notes from the meeting are ready", K::unknown, "", Talk::headLike},
    {"screening starts at nine", K::unknown, "", Talk::headLike},
    {"today we review the budget", K::unknown, "", Talk::headLike},
    {"cardboard boxes go outside", K::unknown, "", Talk::headLike},
    {"noted, I will fix it", K::unknown, "", Talk::headLike},
    {"screenshots are in the shared folder", K::unknown, "", Talk::headLike},
    {"captured the moment perfectly", K::unknown, "", Talk::headLike},
    {"the screen is frozen again", K::unknown, "", Talk::headLike},
    {"nothing works on this laptop", K::unknown, "", Talk::headLike},
    {"today's weather looks grim", K::unknown, "", Talk::headLike},
    {"savings are up this year", K::unknown, "", Talk::headLike},
    {"the notebook is on my desk", K::unknown, "", Talk::headLike},
    {"cardiff is lovely in spring", K::unknown, "", Talk::headLike},
    {"pinned messages are at the top", K::unknown, "", Talk::headLike},
    {"to me that sounds fine", K::unknown, "", Talk::headLike},
};

// Requests the product has no command for and talk that begins like a head,
// as users said them: fitted on.
const Command askCommands[] = {
    {"stop the recording", K::unknown, "", Talk::request},
    {"open the settings", K::unknown, "", Talk::request},
    {"undo that", K::unknown, "", Talk::request},
    {"go back", K::unknown, "", Talk::request},
    {"cancel that", K::unknown, "", Talk::request},
    {"play some music", K::unknown, "", Talk::request},
    {"call my mother", K::unknown, "", Talk::request},
    {"search for flights to Rome", K::unknown, "", Talk::request},
    {"log me out", K::unknown, "", Talk::request},
    {"next slide please", K::unknown, "", Talk::request},
    {"zoom in on the chart", K::unknown, "", Talk::request},
    {"remind me at five", K::unknown, "", Talk::request},
    {"carts are by the entrance", K::unknown, "", Talk::headLike},
    {"notebooks are on the shelf", K::unknown, "", Talk::headLike},
    {"make a cake for Friday", K::unknown, "", Talk::headLike},
    {"carbon prices went up", K::unknown, "", Talk::headLike},
    {"take a break", K::unknown, "", Talk::headLike},
    {"new cars are expensive", K::unknown, "", Talk::headLike},
    {"pinball is fun", K::unknown, "", Talk::headLike},
    {"screensavers waste power", K::unknown, "", Talk::headLike},
    {"totals are on the last page", K::unknown, "", Talk::headLike},
    {"add a comma after that", K::unknown, "", Talk::headLike},
};

// The held-out set: written once, before the rules it checks were changed, and
// never run while tuning them (leave "heldout" out of --sets then). Its figures
// say whether the rules carry over to sentences they were not fitted on; tests
// never use it. Do not edit it to mend a figure: a new one is written instead.
const Command heldOutCommands[] = {
    {"screenshot the shipping timeline", K::screenshot, "the shipping timeline"},
    {"take a screenshot of the error log", K::screenshot, "the error log"},
    {"pin this for the design review", K::screenshot, "for the design review"},
    {"capture this table", K::screenshot, "table"},
    {"okay save this page", K::screenshot, "page"},
    {"ok take a screenshot", K::screenshot, ""},
    {"note the lawyer called back", K::note, "the lawyer called back"},
    {"note that the van arrives at ten", K::note, "the van arrives at ten"},
    {"make a note, book the dentist", K::note, "book the dentist"},
    {"add a note the logo looks blurry", K::note, "the logo looks blurry"},
    {"take a note the wifi is down again", K::note, "the wifi is down again"},
    {"hey zelvan, note water the garden", K::note, "water the garden"},
    {"um note check the tyre pressure", K::note, "check the tyre pressure"},
    {"please take a note the lift is out of order", K::note, "the lift is out of order"},
    {"card update the team calendar", K::card, "update the team calendar"},
    {"new card rename the shared folder", K::card, "rename the shared folder"},
    {"add a card draft the hiring plan", K::card, "draft the hiring plan"},
    {"create a card call the insurance company", K::card, "call the insurance company"},
    {"make a card print the boarding passes", K::card, "print the boarding passes"},
    {"todo clean the whiteboard", K::card, "clean the whiteboard"},
    {"to do, email the landlord about the boiler", K::card, "email the landlord about the boiler"},
    {"add a to do order more coffee filters", K::card, "order more coffee filters"},
    {"so card fix the broken chair", K::card, "fix the broken chair"},
    {"zelvan card renew the gym membership", K::card, "renew the gym membership"},
    {"add to do return the library books", K::card, "return the library books"},
    {"I'm going to grab a coffee", K::unknown, ""},
    {"the train was late this morning", K::unknown, ""},
    {"did anyone see my charger", K::unknown, ""},
    {"let's meet after lunch", K::unknown, ""},
    {"this chair is really comfortable", K::unknown, ""},
    {"my sister lives in Leeds", K::unknown, ""},
    {"we won the match on Saturday", K::unknown, ""},
    {"the printer is out of paper", K::unknown, ""},
    {"pause the recording", K::unknown, "", Talk::request},
    {"delete the last pin", K::unknown, "", Talk::request},
    {"read my messages", K::unknown, "", Talk::request},
    {"show me my schedule", K::unknown, "", Talk::request},
    {"close this window", K::unknown, "", Talk::request},
    {"turn up the volume", K::unknown, "", Talk::request},
    {"send an email to Priya", K::unknown, "", Talk::request},
    {"set a timer for ten minutes", K::unknown, "", Talk::request},
    {"mute the microphone", K::unknown, "", Talk::request},
    {"share my screen", K::unknown, "", Talk::request},
    {"what's on my list today", K::unknown, "", Talk::request},
    {"start a new recording", K::unknown, "", Talk::request},
    {"nothing to see here", K::unknown, "", Talk::headLike},
    {"notable changes were made", K::unknown, "", Talk::headLike},
    {"cartoons are on at five", K::unknown, "", Talk::headLike},
    {"cardigans are on sale", K::unknown, "", Talk::headLike},
    {"pinned the map to the wall", K::unknown, "", Talk::headLike},
    {"screening the candidates took all day", K::unknown, "", Talk::headLike},
    {"knots are hard to untie", K::unknown, "", Talk::headLike},
    {"make a cup of tea", K::unknown, "", Talk::headLike},
    {"add a little salt", K::unknown, "", Talk::headLike},
    {"take a nap after lunch", K::unknown, "", Talk::headLike},
    {"new carpets arrived", K::unknown, "", Talk::headLike},
    {"save the date for the party", K::unknown, "", Talk::headLike},
    {"nodes in the graph are blue", K::unknown, "", Talk::headLike},
    {"totally agree with you", K::unknown, "", Talk::headLike},
};

struct Set {
    const char* name;
    const Command* begin;
    const Command* end;
    bool heldOut = false;
};
const Set sets[] = {
    {"own", std::begin(ownCommands), std::end(ownCommands)},
    {"fresh", std::begin(freshCommands), std::end(freshCommands)},
    {"more", std::begin(moreCommands), std::end(moreCommands)},
    {"longer", std::begin(longerCommands), std::end(longerCommands)},
    {"asks", std::begin(askCommands), std::end(askCommands)},
    {"heldout", std::begin(heldOutCommands), std::end(heldOutCommands), true},
};

const char* const talk =
    "Their pricing page leads with the annual plan. The design team wants a new landing page for the product "
    "launch. We should ship the leaderboard filter before the Friday release. The support queue grew last week, "
    "mostly questions about billing and the export feature. Next quarter we want to hire two engineers and one "
    "designer. The customer asked for a shorter contract and a discount on the yearly price. Our mobile app still "
    "crashes on older phones when the camera opens. Marketing would like a video for the home page and a new "
    "email campaign.";

double cpuNow()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

std::vector<std::int16_t> readWav(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = f.readAll().mid(44);
    std::vector<std::int16_t> samples(std::size_t(data.size()) / 2);
    std::memcpy(samples.data(), data.constData(), samples.size() * 2);
    return samples;
}

// A voice: "flite:<voice>", "festival:<voice>", or espeak-ng's name with, after
// "@", words per minute (140 when left out; "espeak:" may go before it).
struct Voice {
    QString family;
    QString name;
    QString speed;
    QString label;
};

Voice parseVoice(const QString& spec)
{
    Voice v;
    v.label = spec;
    QString rest = spec;
    v.family = QStringLiteral("espeak");
    if (const qsizetype colon = spec.indexOf(':'); colon > 0) {
        v.family = spec.left(colon);
        rest = spec.mid(colon + 1);
    }
    const QStringList parts = rest.split('@');
    v.name = parts[0];
    v.speed = parts.size() > 1 ? parts[1] : QStringLiteral("140");
    return v;
}

// Speaks `text` into a 16 kHz mono WAV with a little silence around it; without
// dither, so that the same text is always the same sound.
bool speak(const Voice& voice, const QString& written, const QString& out, const QString& dir)
{
    const QString raw = dir + "/raw.wav";
    // flite's and Festival's lexicons read the written "todo" as "toe-doe", which
    // no user says; espeak-ng reads it as people do, "to-do". (WAVs kept with
    // --wavs from before this still hold "toe-doe".)
    QString text = written;
    if (voice.family != "espeak")
        text.replace(QRegularExpression("\\btodo\\b", QRegularExpression::CaseInsensitiveOption), "to-do");
    bool ok = false;
    if (voice.family == "flite") {
        ok = BenchTools::run({"flite", "-voice", voice.name.toStdString(), "-t", text.toStdString(), "-o",
                              raw.toStdString()});
    } else if (voice.family == "festival") {
        const QString script = dir + "/say.txt";
        QFile f(script);
        ok = f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text.toUtf8()) > 0;
        f.close();
        ok = ok
            && BenchTools::run({"text2wave", "-eval", "(voice_" + voice.name.toStdString() + ")", script.toStdString(),
                                "-o", raw.toStdString()});
    } else {
        ok = BenchTools::run({"espeak-ng", "-v", voice.name.toStdString(), "-s", voice.speed.toStdString(), "-w",
                              raw.toStdString(), text.toStdString()});
    }
    return ok
        && BenchTools::run({"sox", "-D", raw.toStdString(), "-r", "16000", "-c", "1", "-b", "16", out.toStdString(),
                            "pad", "0.3", "0.5"});
}

// Decodes one whole utterance, fed in pieces of `piece` samples (the listener's
// buffer unless said), from `mean` when one is given.
// `support`, when given, gets how far what was heard supports acting on it, as
// the application judges it.
QString decode(SpeechRecognizer& recognizer, const std::vector<std::int16_t>& samples, std::size_t piece = 2048,
               const std::vector<float>& mean = {}, char* support = nullptr, std::vector<float>* confidence = nullptr)
{
    if (!mean.empty())
        recognizer.setStartingMean(mean);
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    QString text;
    auto task = recognizer.recognize([&](const SpeechRecognizer::Result& r) {
        if (!r.isFinal && r.error.isEmpty())
            return;
        std::lock_guard lock(m);
        text = r.text;
        if (support)
            *support = char(VoiceIntent::support(r.text, r.confidence));
        if (confidence)
            *confidence = r.confidence;
        done = true;
        cv.notify_one();
    });
    for (std::size_t at = 0; at < samples.size(); at += piece)
        task->append(samples.data() + at, std::min<std::size_t>(piece, samples.size() - at));
    task->endAudio();
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    return text;
}

QStringList words(const QString& text)
{
    QString t = text.toLower();
    t.replace(QRegularExpression("[^a-z0-9' ]"), " ");
    return t.split(' ', Qt::SkipEmptyParts);
}

// Word-level edit distance.
int distance(const QStringList& a, const QStringList& b)
{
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

// Intents right over the commands, and how often talk that is no command was
// acted on, by kind of talk.
struct Score {
    int right = 0;
    int held = 0; // the right head, its words said back as not sure: nothing done
    int total = 0;
    int talk[3] = {};
    int actedOn[3] = {};
    int errors = 0;
    int refWords = 0;

    void add(const Command& c, const QString& heard, char support)
    {
        const VoiceIntent got = VoiceIntent::parse(heard);
        // What the recogniser doubted is said back, not acted on.
        const auto s = VoiceIntent::Support(support);
        const bool taken = got.kind != K::unknown && s == VoiceIntent::Support::sure;
        if (c.kind == K::unknown) {
            // A note or card head heard without words makes nothing: the app asks for them.
            ++talk[int(c.talk)];
            actedOn[int(c.talk)] += taken && !got.lacksWords();
            return;
        }
        ++total;
        right += got.kind == c.kind && taken;
        held += got.kind == c.kind && s == VoiceIntent::Support::unsureWords;
        if (*c.payload) {
            const QStringList ref = words(QString::fromUtf8(c.payload));
            // What follows the head, or the whole transcript when none was heard:
            // a payload is scored on its words whatever the verdict, on either side.
            errors += distance(ref, words(got.text));
            refWords += int(ref.size());
        }
    }
};

QString percent(int n, int of)
{
    return of ? QString::number(100.0 * n / of, 'f', 0) + "%" : QStringLiteral("-");
}

// The bench's own temporary folder: every file it makes goes there (never
// beside the system's test data, which an ordinary user cannot write).
QString workDir;

// What pocketsphinx_continuous hears in a 16 kHz WAV, with its default model,
// its transcript written to `out`; nothing when it failed.
std::optional<QString> cliHears(const QString& wav, const QString& out, double* cpu = nullptr)
{
    const BenchTools::Measured m = BenchTools::measure({"sh", "-c",
                                                        "pocketsphinx_continuous -infile '" + wav.toStdString()
                                                            + "' -logfn /dev/null > '" + out.toStdString() + "'"});
    if (cpu)
        *cpu += m.cpu;
    QFile file(out);
    if (m.status != 0 || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll()).simplified();
}

// Runs `work` on up to `threads` threads side by side and waits for all.
void sideBySide(std::vector<std::function<void()>> work, int threads)
{
    std::mutex m;
    std::size_t next = 0;
    std::vector<std::thread> pool;
    for (int t = 0; t < std::max(1, threads); ++t)
        pool.emplace_back([&] {
            for (;;) {
                std::function<void()> job;
                {
                    std::lock_guard lock(m);
                    if (next == work.size())
                        return;
                    job = work[next++];
                }
                job();
            }
        });
    for (std::thread& t : pool)
        t.join();
}

// How many runs of ours, or of the command line, go side by side.
int threads = 3;

// What the command line hears in each file, or nothing when a run failed or it
// heard nothing at all: a comparison with a peer that produced nothing would pass
// whatever ours does, so the bench stops instead of reporting it. The runs go
// side by side, one process a file, as many as ours use.
std::optional<std::vector<QString>> cliHearsAll(const std::vector<QString>& wavs, double* cpu, const char* what)
{
    std::vector<std::optional<QString>> heard(wavs.size());
    std::vector<double> cpus(wavs.size());
    std::vector<std::function<void()>> jobs;
    for (std::size_t i = 0; i < wavs.size(); ++i)
        jobs.push_back([&, i] { heard[i] = cliHears(wavs[i], workDir + QString("/cli-%1.txt").arg(i), &cpus[i]); });
    sideBySide(jobs, threads);
    std::vector<QString> out;
    for (std::size_t i = 0; i < wavs.size(); ++i) {
        if (!heard[i]) {
            std::fprintf(stderr, "pocketsphinx_continuous failed on %s: no comparison reported\n",
                         wavs[i].toUtf8().constData());
            return std::nullopt;
        }
        out.push_back(*heard[i]);
        if (cpu)
            *cpu += cpus[i];
    }
    if (std::all_of(out.begin(), out.end(), [](const QString& t) { return t.isEmpty(); })) {
        std::fprintf(stderr, "pocketsphinx_continuous heard nothing in %s: no comparison reported\n", what);
        return std::nullopt;
    }
    return out;
}

// Live hearing as a recording feeds it: 48 kHz float through the resampler, the
// text asked for once per 2-second tick.
QString hearAsRecording(SpeechRecognizer& dictation, const QString& wav16k, const QString& dir, double* cpu)
{
    const QString raw48 = dir + "/hear48.raw";
    if (!BenchTools::run({"sox", wav16k.toStdString(), "-r", "48000", "-e", "floating-point", "-b", "32", "-t", "raw",
                          raw48.toStdString()}))
        return {};
    QFile file(raw48);
    file.open(QIODevice::ReadOnly);
    const QByteArray floats = file.readAll();
    const auto* f = reinterpret_cast<const float*>(floats.constData());
    const std::int64_t frames = floats.size() / 4;
    SpeechResampler resampler;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    QString heard;
    const double start = cpuNow();
    auto task = dictation.recognize([&](const SpeechRecognizer::Result& r) {
        if (!r.isFinal)
            return;
        std::lock_guard lock(m);
        heard = r.text;
        done = true;
        cv.notify_one();
    });
    for (std::int64_t at = 0; at < frames; at += 4096) {
        const auto pcm = resampler.convert(f + at, std::min<std::int64_t>(4096, frames - at), 48000, 1);
        task->append(pcm.data(), pcm.size());
        if ((at / 4096) % 24 == 23)
            task->askText();
    }
    task->endAudio();
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    *cpu += cpuNow() - start;
    return heard;
}

// Real speech with its transcripts from pocketsphinx-testdata: LibriVox clips and
// a short spoken command to a robot.
struct Clip {
    QString wav;
    QString said;
};

std::vector<Clip> humanClips(const QString& dir)
{
    const QString data = QStringLiteral("/usr/share/pocketsphinx/test/data/");
    std::vector<Clip> clips;
    QFile transcription(data + "librivox/transcription");
    if (transcription.open(QIODevice::ReadOnly)) {
        static const QRegularExpression line("^<s> (.*) </s> \\((\\S+)\\)$");
        for (const QByteArray& l : transcription.readAll().split('\n')) {
            const QRegularExpressionMatch m = line.match(QString::fromUtf8(l.trimmed()));
            if (m.hasMatch() && QFile::exists(data + "librivox/" + m.captured(2) + ".wav"))
                clips.push_back({data + "librivox/" + m.captured(2) + ".wav", m.captured(1)});
        }
    }
    const QString forward = dir + "/goforward.wav";
    if (BenchTools::run({"sox", "-t", "raw", "-r", "16000", "-e", "signed-integer", "-b", "16", "-c", "1",
                         (data + "goforward.raw").toStdString(), forward.toStdString()}))
        clips.push_back({forward, QStringLiteral("go forward ten meters")});
    return clips;
}

// Dictation on real speech: live hearing and the command recogniser (a note's or
// to-do's payload is its words) against the command line, clip by clip.
bool humanSpeech(const QString& dir, bool withCli)
{
    const std::vector<Clip> clips = humanClips(dir);
    if (clips.empty()) {
        std::printf("\nno human clips (pocketsphinx-testdata is not installed)\n");
        return true;
    }
    std::vector<QString> cli(clips.size());
    if (withCli) {
        std::vector<QString> wavs;
        for (const Clip& c : clips)
            wavs.push_back(c.wav);
        const auto heard = cliHearsAll(wavs, nullptr, "the human clips");
        if (!heard)
            return false;
        cli = *heard;
    }
    auto dictation = SpeechRecognizer::create(SpeechRecognizer::Purpose::Dictation, 600);
    auto commands = SpeechRecognizer::create(SpeechRecognizer::Purpose::Command, 600, VoiceIntent::speechCommands());
    int refWords = 0;
    int hearingErrors = 0;
    int payloadErrors = 0;
    int cliErrors = 0;
    double cpu = 0;
    double seconds = 0;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const Clip& c = clips[i];
        const std::vector<std::int16_t> samples = readWav(c.wav);
        seconds += double(samples.size()) / SpeechRecognizer::sampleRate;
        const QStringList ref = words(c.said);
        const QString heard = hearAsRecording(*dictation, c.wav, dir, &cpu);
        const QString payload = decode(*commands, samples);
        refWords += int(ref.size());
        hearingErrors += distance(ref, words(heard));
        payloadErrors += distance(ref, words(payload));
        cliErrors += distance(ref, words(cli[i]));
        if (qEnvironmentVariableIsSet("BENCH_VOICE_VERBOSE"))
            std::printf("  said:    %s\n  hearing: %s\n  command: %s\n  cli:     %s\n", c.said.toUtf8().constData(),
                        heard.toUtf8().constData(), payload.toUtf8().constData(), cli[i].toUtf8().constData());
    }
    std::printf("\nhuman speech: %zu clips, %d words, %.1f s (pocketsphinx-testdata)\n", clips.size(), refWords,
                seconds);
    std::printf("%-34s %8.0f%%\n", "live hearing word error rate", 100.0 * hearingErrors / refWords);
    std::printf("%-34s %8.0f%%\n", "command recogniser word error rate", 100.0 * payloadErrors / refWords);
    if (withCli)
        std::printf("%-34s %8.0f%%\n", "pocketsphinx_continuous", 100.0 * cliErrors / refWords);
    std::printf("%-34s %8.1f%%\n", "live hearing, share of one core", 100.0 * cpu / seconds);
    return true;
}

// Live hearing: the dictation decoder on a long stretch of talk, and the key
// phrases picked from what it heard.
int hearing(const std::vector<Voice>& voices, const QString& dir, bool withCli)
{
    if (!humanSpeech(dir, withCli))
        return 1;
    const QString talkWav = dir + "/talk.wav";
    if (!speak(voices.front(), talk, talkWav, dir)) {
        std::fprintf(stderr, "the voice or sox failed\n");
        return 1;
    }
    auto dictation = SpeechRecognizer::create(SpeechRecognizer::Purpose::Dictation, 600);
    decode(*dictation, std::vector<std::int16_t>(1600));
    double hearCpu = 0;
    const QString heard = hearAsRecording(*dictation, talkWav, dir, &hearCpu);
    const double talkSeconds = double(readWav(talkWav).size()) / SpeechRecognizer::sampleRate;
    double cliCpu = 0;
    const auto cliTalk = cliHearsAll({talkWav}, &cliCpu, "the talk");
    if (!cliTalk)
        return 1;
    const QString cliHeard = cliTalk->front();
    const QStringList ref = words(QString::fromUtf8(talk));
    std::printf("\nlive hearing on %.1f s of talk (%s)\n", talkSeconds, voices.front().label.toUtf8().constData());
    std::printf("%-28s %11.1f%% %11.1f%%\n", "share of one core", 100.0 * hearCpu / talkSeconds,
                100.0 * cliCpu / talkSeconds);
    std::printf("%-28s %11.0f%% %11.0f%%\n", "word error rate", 100.0 * distance(ref, words(heard)) / ref.size(),
                100.0 * distance(ref, words(cliHeard)) / ref.size());
    if (qEnvironmentVariableIsSet("BENCH_VOICE_VERBOSE"))
        std::printf("  ours: %s\n  cli:  %s\n", heard.toUtf8().constData(), cliHeard.toUtf8().constData());

    // Key phrases: each sentence of the talk in each voice, heard on its own as
    // live hearing harvests at pauses; the phrase picked from what was heard
    // against the one picked from the written sentence.
    const QStringList sentences = QString::fromUtf8(talk).split(QRegularExpression("(?<=\\.)\\s+"), Qt::SkipEmptyParts);
    int exact = 0;
    int sharing = 0;
    int phrases = 0;
    // The two voices the benchmark began with, so that the figures compare.
    const std::vector<Voice> phraseVoices(voices.begin(), voices.begin() + std::min<std::ptrdiff_t>(2, voices.size()));
    for (const Voice& voice : phraseVoices) {
        for (qsizetype i = 0; i < sentences.size(); ++i, ++phrases) {
            const QString wav = dir + QString("/sentence-%1.wav").arg(phrases);
            if (!speak(voice, sentences[i], wav, dir)) {
                std::fprintf(stderr, "the voice or sox failed\n");
                return 1;
            }
            const QString said = decode(*dictation, readWav(wav));
            const QStringList want = words(KeyPhrase::extract(sentences[i], 7).value_or(QString()));
            const QStringList got = words(KeyPhrase::extract(said, 7).value_or(QString()));
            exact += !want.isEmpty() && want == got;
            sharing += std::any_of(want.begin(), want.end(), [&](const QString& w) { return got.contains(w); });
            if (qEnvironmentVariableIsSet("BENCH_VOICE_VERBOSE"))
                std::printf("  %-40s | %s\n", want.join(' ').toUtf8().constData(), got.join(' ').toUtf8().constData());
        }
    }
    std::printf("\nkey phrases of %d sentences (%d voices)\n", phrases, int(phraseVoices.size()));
    std::printf("%-28s %8d\n", "the same", exact);
    std::printf("%-28s %8d\n", "with a word in common", sharing);
    return 0;
}

struct Sample {
    const Command* command;
    int set;
    int voice;
    int level;
    QString wav; // as spoken
    QString heardWav; // at its level, with the noise floor: what the decoders get
    double seconds;
};

// One row: the fitted sets' intents right, talk acted on by kind and payload
// word error rate; then the same for the held-out set.
void report(const QString& title, const std::vector<Sample>& samples, const std::vector<QString>& heard,
            const std::vector<char>& sure, const std::function<bool(const Sample&)>& which)
{
    Score fitted;
    Score held;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (which(samples[i]))
            (sets[samples[i].set].heldOut ? held : fitted).add(*samples[i].command, heard[i], sure[i]);
    std::printf("%-26s", title.left(26).toUtf8().constData());
    for (const Score* o : {&fitted, &held})
        std::printf(" | %6s %5s %6s %6s %6s %6s", percent(o->right, o->total).toUtf8().constData(),
                    percent(o->held, o->total).toUtf8().constData(),
                    percent(o->actedOn[0], o->talk[0]).toUtf8().constData(),
                    percent(o->actedOn[1], o->talk[1]).toUtf8().constData(),
                    percent(o->actedOn[2], o->talk[2]).toUtf8().constData(),
                    percent(o->errors, o->refWords).toUtf8().constData());
    std::printf("\n");
}

// A little-endian 16 kHz mono 16-bit WAV of `samples`.
bool writeWav(const QString& path, const std::vector<std::int16_t>& samples)
{
    QByteArray out;
    const auto u32 = [&](quint32 v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](quint16 v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    const quint32 bytes = quint32(samples.size() * 2);
    out += "RIFF";
    u32(36 + bytes);
    out += "WAVEfmt ";
    u32(16), u16(1), u16(1), u32(SpeechRecognizer::sampleRate), u32(SpeechRecognizer::sampleRate * 2), u16(2), u16(16);
    out += "data";
    u32(bytes);
    out.append(reinterpret_cast<const char*>(samples.data()), qsizetype(bytes));
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(out) == out.size();
}

// A quiet microphone's noise floor: Gaussian, this many steps of the 16-bit
// scale (about -72 dBFS), from a seed of its own so that a run hears the same.
double noiseSigma = 8;

void addNoise(std::vector<std::int16_t>& sound, quint32 seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, noiseSigma);
    for (std::int16_t& v : sound)
        v = std::int16_t(std::clamp(std::lround(v + noise(random)), -32768L, 32767L));
}

// The spoken clip as a microphone gives it: scaled to a peak of `peakDb` dBFS,
// with the noise floor under it and its pauses.
std::vector<std::int16_t> asHeard(std::vector<std::int16_t> sound, double peakDb, quint32 seed)
{
    int peak = 1;
    for (const std::int16_t v : sound)
        peak = std::max(peak, std::abs(int(v)));
    const double gain = 32767.0 * std::pow(10.0, peakDb / 20) / peak;
    for (std::int16_t& v : sound)
        v = std::int16_t(std::clamp(std::lround(v * gain), -32768L, 32767L));
    addNoise(sound, seed);
    return sound;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // US variants at three speeds and a British voice (the first two are the voices
    // the benchmark began with), then voices made from recordings of people.
    QStringList specs = {"en-us+f3@140", "en-us+klatt2@140", "en-gb+m3@150", "en-us+m1@165", "en-us+f2@130",
                         "flite:kal16", "flite:awb", "flite:rms", "flite:slt", "festival:cmu_us_slt_arctic_hts"};
    QString wavDir;
    bool withCli = true;
    bool withHearing = true;
    bool withCommands = true;
    int freshEvery = 25;
    int padEvery = 5;
    bool withCold = true;
    bool withWarm = true;
    bool withDeterminism = true;
    QStringList only;
    std::vector<double> levels = {-20, -30, -42};
    for (int i = 1; i < argc; ++i) {
        const QString a = argv[i];
        if (a == "--voices" && i + 1 < argc)
            specs = QString(argv[++i]).split(',');
        else if (a == "--wavs" && i + 1 < argc)
            wavDir = argv[++i]; // keeps the spoken files between runs
        else if (a == "--no-cli")
            withCli = false;
        else if (a == "--sets" && i + 1 < argc)
            only = QString(argv[++i]).split(','); // by name; "fitted" for every set but the held-out one
        else if (a == "--levels" && i + 1 < argc) {
            levels.clear(); // peaks in dBFS
            for (const QString& l : QString(argv[++i]).split(','))
                levels.push_back(std::clamp(l.toDouble(), -60.0, 0.0));
        } else if (a == "--noise" && i + 1 < argc)
            noiseSigma = std::clamp(QString(argv[++i]).toDouble(), 0.0, 1000.0);
        else if (a == "--threads" && i + 1 < argc)
            threads = std::clamp(QString(argv[++i]).toInt(), 1, 8);
        else if (a == "--fresh-every" && i + 1 < argc)
            freshEvery = std::max(1, QString(argv[++i]).toInt()); // a recogniser loaded anew for every n-th command
        else if (a == "--pad-every" && i + 1 < argc)
            padEvery = std::max(1, QString(argv[++i]).toInt()); // every n-th command with silence before it
        else if (a == "--no-cold")
            withCold = false;
        else if (a == "--no-warm")
            withWarm = false; // cold only (no determinism pass then)
        else if (a == "--no-determinism")
            withDeterminism = false;
        else if (a == "--commands-only")
            withHearing = false;
        else if (a == "--hearing-only")
            withCommands = false;
    }
    std::vector<Voice> voices;
    for (const QString& spec : specs)
        voices.push_back(parseVoice(spec));

    QTemporaryDir tmp;
    if (!tmp.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    workDir = tmp.path();
    const QString dir = wavDir.isEmpty() ? tmp.path() : wavDir;
    if (!withCommands)
        return hearing(voices, workDir, withCli);
    std::vector<Sample> samples;
    for (int v = 0; v < int(voices.size()); ++v) {
        for (int s = 0; s < int(std::size(sets)); ++s) {
            const bool wanted = only.isEmpty() || only.contains(sets[s].name)
                || (only.contains("fitted") && !sets[s].heldOut);
            if (!wanted)
                continue;
            for (const Command* c = sets[s].begin; c != sets[s].end; ++c) {
                const QString name = QString("%1-%2-%3").arg(voices[v].label, sets[s].name).arg(c - sets[s].begin);
                const QString file = QString(name).replace(QRegularExpression("[^A-Za-z0-9@+-]"), "_");
                const QString wav = dir + "/" + file + ".wav";
                if (!QFile::exists(wav) && !speak(voices[v], QString::fromUtf8(c->spoken), wav, workDir)) {
                    std::fprintf(stderr, "the voice or sox failed: %s\n", voices[v].label.toUtf8().constData());
                    return 1;
                }
                const std::vector<std::int16_t> spoken = readWav(wav);
                for (int l = 0; l < int(levels.size()); ++l) {
                    // The seed is the clip's own: each level hears the same noise.
                    const QString heardWav = workDir + QString("/%1-at%2.wav").arg(file).arg(-levels[l]);
                    if (!writeWav(heardWav, asHeard(spoken, levels[l], quint32(qHash(file))))) {
                        std::fprintf(stderr, "cannot write %s\n", heardWav.toUtf8().constData());
                        return 1;
                    }
                    samples.push_back({c, s, v, l, wav, heardWav, double(spoken.size()) / SpeechRecognizer::sampleRate});
                }
            }
        }
    }
    double audio = 0;
    for (const Sample& s : samples)
        audio += s.seconds;
    const std::size_t n = samples.size();

    // Warm: per voice and level, as one user's commands, one recogniser loaded
    // once and kept, every command in a row; the mean each began from is noted.
    // Cold: every command as the first ever, with no mean kept.
    std::vector<QString> warm(n);
    std::vector<QString> cold(n);
    std::vector<char> warmSure(n, 0);
    std::vector<std::vector<float>> warmConfidence(n);
    std::vector<char> coldSure(n, 0);
    std::vector<std::vector<float>> meanBefore(n);
    std::vector<std::function<void()>> jobs;
    if (!withWarm)
        withDeterminism = false;
    for (int v = 0; v < int(voices.size()); ++v)
        for (int l = 0; l < int(levels.size()); ++l) {
            const auto mine = [&samples, v, l](std::size_t i) { return samples[i].voice == v && samples[i].level == l; };
            if (withWarm)
                jobs.push_back([&, mine] {
                    auto recognizer = SpeechRecognizer::create(SpeechRecognizer::Purpose::Command, 600, VoiceIntent::speechCommands());
                    decode(*recognizer, std::vector<std::int16_t>(1600)); // waits for the models to load
                    for (std::size_t i = 0; i < n; ++i)
                        if (mine(i)) {
                            meanBefore[i] = recognizer->startingMean();
                            warm[i] = decode(*recognizer, readWav(samples[i].heardWav), 2048, {}, &warmSure[i],
                                             &warmConfidence[i]);
                        }
                });
            if (withCold)
                jobs.push_back([&, mine] {
                    auto recognizer = SpeechRecognizer::create(SpeechRecognizer::Purpose::Command, 600, VoiceIntent::speechCommands());
                    for (std::size_t i = 0; i < n; ++i)
                        if (mine(i)) {
                            recognizer->setStartingMean({}); // nothing kept
                            cold[i] = decode(*recognizer, readWav(samples[i].heardWav), 2048, {}, &coldSure[i]);
                        }
                });
        }
    const double phaseStart = cpuNow();
    sideBySide(jobs, threads);
    // Models loads included; with the cold pass beside it, the two passes' mean.
    const double oursCpu = (cpuNow() - phaseStart) / (withCold ? 2 : 1);

    const auto kind = [](const QString& heard) { return VoiceIntent::parse(heard).kind; };
    if (qEnvironmentVariableIsSet("BENCH_VOICE_VERBOSE"))
        for (std::size_t i = 0; i < n; ++i) {
            const auto mark = [&](const QString& heard) { return kind(heard) == samples[i].command->kind ? ' ' : 'x'; };
            QStringList confidence;
            for (const float c : warmConfidence[i])
                confidence << QString::number(c, 'f', 2);
            std::printf("%-30s %-7s %4.0f %d %-50s | %c%d warm: %-40s [%s] | %c%d cold: %s\n",
                        voices[samples[i].voice].label.toUtf8().constData(), sets[samples[i].set].name,
                        levels[std::size_t(samples[i].level)], int(samples[i].command->kind),
                        samples[i].command->spoken, mark(warm[i]), int(warmSure[i]), warm[i].toUtf8().constData(),
                        confidence.join(' ').toUtf8().constData(), mark(cold[i]), int(coldSure[i]),
                        cold[i].toUtf8().constData());
        }
    QStringList levelNames;
    for (const double l : levels)
        levelNames << QString::number(l) + " dBFS";
    std::printf("commands: %zu (%d voices, peaks at %s, noise floor sigma %.0f), %.1f s of audio\n", n,
                int(voices.size()), levelNames.join(", ").toUtf8().constData(), noiseSigma, audio);
    std::printf("fitted sets (own, fresh, more, longer, asks), then the held-out set: intents right (acted on), the\n"
                "right note or card whose words were said back as not sure; talk acted on:\n"
                "plain talk, requests the product has no command for, talk that begins like a head; payload word "
                "error rate\n");
    std::printf("%-26s | %6s %5s %6s %6s %6s %6s | %6s %5s %6s %6s %6s %6s\n", "", "right", "held", "plain", "asks",
                "h-like", "words", "right", "held", "plain", "asks", "h-like", "words");
    QStringList families;
    for (const Voice& v : voices)
        if (!families.contains(v.family))
            families << v.family;
    const auto rows = [&](const char* who, const std::vector<QString>& heard, const std::vector<char>& sure) {
        for (int l = 0; l < int(levels.size()); ++l) {
            std::printf("-- %s, peaks at %s\n", who, levelNames[l].toUtf8().constData());
            for (const QString& family : families) {
                for (int v = 0; v < int(voices.size()); ++v)
                    if (voices[v].family == family)
                        report("  " + voices[v].label, samples, heard, sure,
                               [v, l](const Sample& s) { return s.voice == v && s.level == l; });
                report("all " + family, samples, heard, sure, [&, l](const Sample& s) {
                    return voices[s.voice].family == family && s.level == l;
                });
            }
            report("all voices", samples, heard, sure, [l](const Sample& s) { return s.level == l; });
        }
    };
    if (withWarm)
        rows("warm (one recogniser per voice and level, its commands in a row)", warm, warmSure);
    if (withCold)
        rows("cold (a first command ever: no mean kept)", cold, coldSure);
    std::fflush(stdout);

    // Determinism: the same sound from the same mean on another recogniser that
    // heard other things before (the same commands backwards), in other pieces,
    // or one just loaded; and with 100 to 400 samples of the noise floor before it.
    if (withDeterminism) {
        std::vector<QString> other(n);
        std::vector<QString> fresh(n);
        std::vector<std::vector<QString>> padded(n);
        const int pads[] = {100, 200, 300, 400};
        jobs.clear();
        for (int v = 0; v < int(voices.size()); ++v)
            jobs.push_back([&, v] {
                auto recognizer = SpeechRecognizer::create(SpeechRecognizer::Purpose::Command, 600, VoiceIntent::speechCommands());
                for (std::size_t i = n; i-- > 0;)
                    if (samples[i].voice == v)
                        other[i] = decode(*recognizer, readWav(samples[i].heardWav), 480, meanBefore[i]);
            });
        for (std::size_t i = 0; i < n; i += std::size_t(freshEvery))
            jobs.push_back([&, i] {
                auto recognizer = SpeechRecognizer::create(SpeechRecognizer::Purpose::Command, 600, VoiceIntent::speechCommands());
                fresh[i] = decode(*recognizer, readWav(samples[i].heardWav), 1 << 20, meanBefore[i]);
            });
        for (int t = 0; t < threads; ++t)
            jobs.push_back([&, t] {
                auto recognizer = SpeechRecognizer::create(SpeechRecognizer::Purpose::Command, 600, VoiceIntent::speechCommands());
                for (std::size_t i = std::size_t(t) * std::size_t(padEvery); i < n;
                     i += std::size_t(threads) * std::size_t(padEvery)) {
                    const std::vector<std::int16_t> sound = readWav(samples[i].heardWav);
                    for (const int pad : pads) {
                        std::vector<std::int16_t> withPad(std::size_t(pad), 0);
                        addNoise(withPad, quint32(i * 7 + std::size_t(pad)));
                        withPad.insert(withPad.end(), sound.begin(), sound.end());
                        padded[i].push_back(decode(*recognizer, withPad, 2048, meanBefore[i]));
                    }
                }
            });
        sideBySide(jobs, threads);
        int verdictsOther = 0;
        int textsOther = 0;
        int verdictsFresh = 0;
        int freshCount = 0;
        int verdictsPadded = 0;
        int paddedCount = 0;
        for (std::size_t i = 0; i < n; ++i) {
            verdictsOther += kind(other[i]) != kind(warm[i]);
            textsOther += other[i] != warm[i];
            if (i % std::size_t(freshEvery) == 0) {
                ++freshCount;
                verdictsFresh += kind(fresh[i]) != kind(warm[i]);
            }
            if (!padded[i].empty()) {
                ++paddedCount;
                verdictsPadded += std::any_of(padded[i].begin(), padded[i].end(),
                                              [&](const QString& p) { return kind(p) != kind(warm[i]); });
            }
        }
        std::printf("\ndeterminism: verdicts (texts) that differ from the warm recogniser's on the same sound and mean\n");
        std::printf("%-44s %4d of %4zu (%d)\n", "another recogniser, other history and pieces", verdictsOther, n,
                    textsOther);
        std::printf("%-44s %4d of %4d\n", "a recogniser just loaded", verdictsFresh, freshCount);
        std::printf("%-44s %4d of %4d\n", "100-400 samples of the noise floor before it", verdictsPadded, paddedCount);
    }

    // The command line, once per command as a user would run it; its model load is part of each run.
    std::vector<QString> cliText(n);
    double cliCpu = 0;
    if (withCli) {
        std::vector<QString> wavs;
        for (const Sample& s : samples)
            wavs.push_back(s.heardWav);
        const auto heard = cliHearsAll(wavs, &cliCpu, "the commands");
        if (!heard)
            return 1;
        cliText = *heard;
    }

    if (withCli)
        rows("pocketsphinx_continuous", cliText, std::vector<char>(n, 0));
    std::printf("\n%-28s %12s %12s\n", "", "ours", "command line");
    std::printf("%-28s %12.3f %12.3f\n", "CPU s per s of audio", oursCpu / audio, cliCpu / audio);
    if (withCli) {
        // What loading the model alone costs the command line, to compare decoding only.
        const QString silence = workDir + "/silence.wav";
        BenchTools::run(
            {"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", silence.toStdString(), "trim", "0", "0.5"});
        const BenchTools::Measured load = BenchTools::measure(
            {"pocketsphinx_continuous", "-infile", silence.toStdString(), "-logfn", "/dev/null"});
        std::printf("%-28s %12s %12.3f\n", "  its model load taken out", "",
                    std::max(0.0, cliCpu - load.cpu * double(n)) / audio);
    }
    if (!withHearing)
        return 0;
    return hearing(voices, workDir, withCli);
}
