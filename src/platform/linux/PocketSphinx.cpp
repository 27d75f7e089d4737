#include "platform/SpeechRecognizer.h"

#include "platform/Memory.h"
#include "platform/SpeechPress.h"
#include "platform/SystemLog.h"
#include "platform/TestHold.h"

#include <QFile>
#include <QTemporaryFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTextStream>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/feat.h>
#include <sphinxbase/logmath.h>
#include <sphinxbase/ngram_model.h>
#include <pthread.h>
#include <thread>

namespace {

// The library's log file is one process-wide FILE that every decoder's set-up
// closes and opens again: two set-ups at once close it twice and corrupt stdio
// (seen as a hang of the whole process). Set-ups and frees take turns.
std::mutex& setupLock()
{
    static std::mutex lock;
    return lock;
}

// Plain text, never destroyed: a load may still read them while the process ends.
constexpr QLatin1String acousticModel("/usr/share/pocketsphinx/model/en-us/en-us");
constexpr QLatin1String languageModel("/usr/share/pocketsphinx/model/en-us/en-us.lm.bin");
constexpr QLatin1String dictionary("/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict");

// Dictation knows the general model's most common words only: the rest cost
// tens of megabytes and, on recorded speech, lost more words to confusion than
// they won.
constexpr int dictationWords = 40000;

// The pronunciations, in the dictionary's own format, of the general model's
// most likely words; empty when the dictionary cannot be read.
QByteArray commonWordsDictionary(ngram_model_t* model)
{
    QSet<QByteArray> common;
    std::vector<std::pair<int32, const char*>> ranked;
    const uint32 count = ngram_model_get_counts(model)[0];
    ranked.reserve(count);
    for (uint32 i = 0; i < count; ++i) {
        const char* word = ngram_word(model, int32(i));
        ranked.emplace_back(ngram_score(model, word, nullptr), word);
    }
    const auto keep = std::min<std::size_t>(ranked.size(), dictationWords);
    std::partial_sort(ranked.begin(), ranked.begin() + std::ptrdiff_t(keep), ranked.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = 0; i < keep; ++i)
        common.insert(QByteArray(ranked[i].second));
    QFile file(dictionary);
    if (common.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    QByteArray out;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        QByteArray word = line.left(line.indexOf(' '));
        // Other pronunciations are written "word(2)".
        if (const qsizetype paren = word.indexOf('('); paren > 0)
            word.truncate(paren);
        if (common.contains(word))
            out += line;
    }
    return out;
}

// `data` in a temporary file of its own, for the library's calls that read
// files only; false when it could not be written.
bool writeTemporary(QTemporaryFile& file, const QByteArray& data)
{
    return file.open() && file.write(data) == data.size() && file.flush();
}

// The general language model, read with the decoder's settings and arithmetic;
// null when it cannot be read.
ngram_model_t* readGeneralModel(ps_decoder_t* ps)
{
    const QByteArray path = QFile::encodeName(languageModel);
    return ngram_model_read(ps_get_config(ps), path.constData(), NGRAM_AUTO, ps_get_logmath(ps));
}

// The decoder gets the sound in blocks of this many samples (the microphone's
// buffer), whatever the thread timing: where blocks fall moves the point at which
// the running mean is brought up to date, and with it what is heard.
constexpr std::size_t block = SpeechPress::block;

// The length of the model's cepstra, and the most any value of their mean can be.
constexpr std::size_t cepstra = 13;
constexpr float largestMean = 200;

// The mean cepstrum of recorded people's speech (pocketsphinx-testdata's
// clips) through the model's own front end, as bench/voice's voice_speech_mean
// prints it.
constexpr float recordedSpeechMean[cepstra] = {52.09f, 5.57f, -4.39f, 20.13f, -14.64f, 6.21f, -7.90f,
                                               -6.26f, 2.65f,  -3.74f, 2.86f,  -3.52f,  0.91f};

// A word the general model is this sure of, heard where the grammar put a
// command's head, outvotes the grammar: the grammar finds some head in almost
// any sound. Measured on bench/voice.
constexpr double sureWord = 0.9;
// A head acts only when one of the two passes heard it with confidence. The
// grammar's head is sure when its sound fits it this well: the mean acoustic
// score per frame over the head, in the decoder's scaled log units. Below it,
// the grammar most likely pulled other talk towards a head ("today" heard as
// "todo"). Measured on bench/voice's espeak-ng, flite and Festival voices.
constexpr double headFit = -68;
// No head acts when the mix's lattice gives at least this weight, where the
// head begins, to longer words that begin like it, in writing or in sound
// ("cards", "notice" for "note"). Fitted on bench/voice's sets (not on its
// held-out one).
constexpr double longerSure = 0.25;
// How far apart, in frames, such a word and the head may begin.
constexpr int longerNear = 5;
// The mix's head is sure when its lattice gives the head's first word at least
// this posterior. Measured on bench/voice.
constexpr double mixSure = 0.2;
// Share of the command model in the mix with the general one; measured on bench/voice.
constexpr float commandWeight = 0.3f;
// The phones of the acoustic model: single-phone words make a loop that soaks up
// whatever follows a command's head in the grammar pass.
const char* const phones[] = {"AA", "AE", "AH", "AO", "AW", "AY", "B",  "CH", "D", "DH", "EH", "ER", "EY",
                              "F",  "G",  "HH", "IH", "IY", "JH", "K",  "L",  "M", "N",  "NG", "OW", "OY",
                              "P",  "R",  "S",  "SH", "T",  "TH", "UH", "UW", "V", "W",  "Y",  "Z",  "ZH"};

// What commands the recogniser listens for, as its owner gave them, with what
// the checks below read from them. It knows no command of its own.
struct Vocabulary {
    QStringList leads;
    QStringList heads;
    std::vector<std::pair<QString, QString>> words; // spelling, phones
    QSet<QString> leadWords;                        // every word of the leads
    QSet<QString> headStarts;                       // the first word of each head
    QSet<QString> headWords;                        // every word of the heads
    // A head written as one word and its spelling in several ("screenshot" and
    // "screen shot", "todo" and "to do"): the same head, and the one-word form
    // begins as its first word does.
    std::vector<std::pair<QString, QStringList>> joined;

    explicit Vocabulary(const SpeechCommands& commands)
        : words(commands.words)
    {
        const auto clean = [](const QString& phrase) {
            return phrase.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts).join(QLatin1Char(' '));
        };
        for (const QString& lead : commands.leads)
            if (const QString l = clean(lead); !l.isEmpty() && !leads.contains(l))
                leads << l;
        for (const QString& head : commands.heads)
            if (const QString h = clean(head); !h.isEmpty() && !heads.contains(h))
                heads << h;
        for (const QString& lead : leads)
            for (const QString& w : lead.split(QLatin1Char(' ')))
                leadWords.insert(w);
        for (const QString& head : heads) {
            const QStringList parts = head.split(QLatin1Char(' '));
            headStarts.insert(parts.front());
            for (const QString& w : parts)
                headWords.insert(w);
        }
        for (const QString& one : heads)
            if (!one.contains(QLatin1Char(' ')))
                for (const QString& several : heads)
                    if (several.contains(QLatin1Char(' ')) && QString(several).remove(QLatin1Char(' ')) == one)
                        joined.push_back({one, several.split(QLatin1Char(' '))});
    }
    bool empty() const { return heads.isEmpty(); }
};

// A grammar of a command's lead and head followed by anything, or anything at all.
QByteArray headGrammar(const Vocabulary& v)
{
    QStringList loop;
    for (const char* phone : phones)
        loop << QStringLiteral("ph_") + QString::fromLatin1(phone).toLower();
    const QString lead = v.leads.isEmpty() ? QString() : QStringLiteral("[<lead>] ");
    const QString g = QStringLiteral("#JSGF V1.0;\ngrammar heads;\n<any> = %1;\n%2<head> = %3;\n"
                                     "public <command> = %4( /1/ <head> | /0.1/ <any> ) <any>*;\n")
                          .arg(loop.join(QStringLiteral(" | ")),
                               v.leads.isEmpty() ? QString()
                                                 : QStringLiteral("<lead> = %1;\n").arg(v.leads.join(QStringLiteral(" | "))),
                               v.heads.join(QStringLiteral(" | ")), lead);
    return g.toUtf8();
}

struct Word {
    QString text;
    int start = 0;
    int end = 0;
    double posterior = 1; // from the lattice; 1 when the search gives none
    int acoustic = 0;     // the acoustic score over its frames
};

// A word of the mix's lattice: its spelling, first frame and the weight the
// lattice gives it there (its posterior).
struct LatticeWord {
    QString text;
    int start = 0;
    double weight = 0;
    QString phones; // of the pronunciation the node holds
};

// The phones of `word` as the decoder's dictionary spells them ("word(2)" for
// its second pronunciation); empty when it has none.
QString phonesOf(ps_decoder_t* ps, const char* word)
{
    char* phones = ps_lookup_word(ps, word);
    const QString out = phones ? QString::fromUtf8(phones).simplified() : QString();
    ckd_free(phones);
    return out;
}

// Every pronunciation the dictionary holds for `word`.
QStringList pronunciations(ps_decoder_t* ps, const QString& word)
{
    QStringList out;
    for (int n = 1;; ++n) {
        const QByteArray name = (n == 1 ? word : word + QStringLiteral("(%1)").arg(n)).toUtf8();
        const QString phones = phonesOf(ps, name.constData());
        if (phones.isEmpty())
            return out;
        out << phones;
    }
}

// Every word the last utterance's lattice holds, alternatives included; empty
// when the search keeps no lattice.
std::vector<LatticeWord> latticeWords(ps_decoder_t* ps)
{
    std::vector<LatticeWord> out;
    ps_lattice_t* dag = ps_get_lattice(ps);
    if (!dag)
        return out;
    logmath_t* lmath = ps_lattice_get_logmath(dag);
    for (ps_latnode_iter_t* it = ps_latnode_iter(dag); it; it = ps_latnode_iter_next(it)) {
        ps_latnode_t* node = ps_latnode_iter_node(it);
        const char* word = ps_latnode_baseword(dag, node);
        if (!word || *word == '<' || *word == '[')
            continue;
        int16 firstEnd = 0;
        int16 lastEnd = 0;
        const int start = ps_latnode_times(node, &firstEnd, &lastEnd);
        // The node's weight is that of every way out of it.
        double weight = 0;
        for (ps_latlink_iter_t* l = ps_latnode_exits(node); l; l = ps_latlink_iter_next(l))
            weight += logmath_exp(lmath, ps_latlink_prob(dag, ps_latlink_iter_link(l), nullptr));
        const char* variant = ps_latnode_word(dag, node);
        out.push_back({QString::fromUtf8(word), start, std::min(1.0, weight), variant ? phonesOf(ps, variant) : QString()});
    }
    return out;
}

// The words of the last utterance with their frames; silence, noise and the
// grammar's phone loop left out, alternative pronunciations named by their word.
std::vector<Word> segments(ps_decoder_t* ps)
{
    static const QRegularExpression variant(QStringLiteral("\\(\\d+\\)$"));
    std::vector<Word> out;
    for (ps_seg_t* it = ps_seg_iter(ps); it; it = ps_seg_next(it)) {
        QString w = QString::fromUtf8(ps_seg_word(it));
        if (w.startsWith(QLatin1Char('<')) || w.startsWith(QLatin1Char('[')) || w.startsWith(QLatin1String("ph_"))
            || w.startsWith(QLatin1Char('(')))
            continue;
        w.remove(variant);
        int start = 0;
        int end = 0;
        ps_seg_frames(it, &start, &end);
        int32 ascr = 0;
        int32 lscr = 0;
        int32 lback = 0;
        const int32 prob = ps_seg_prob(it, &ascr, &lscr, &lback);
        out.push_back({w, start, end, std::min(1.0, logmath_exp(ps_get_logmath(ps), prob)), ascr});
    }
    return out;
}

// A bigram model, in ARPA text, of the commands' openings.
QByteArray commandModel(const Vocabulary& v)
{
    std::map<QString, int> unigrams;
    std::map<std::pair<QString, QString>, int> bigrams;
    int total = 0;
    QStringList leads = v.leads;
    leads.prepend(QString());
    for (const QString& lead : leads) {
        for (const QString& head : v.heads) {
            QString prev = QStringLiteral("<s>");
            unigrams[prev]++;
            const QString phrase = (lead + ' ' + head).trimmed();
            for (const QString& word : phrase.split(' ')) {
                unigrams[word]++;
                bigrams[{prev, word}]++;
                prev = word;
                total++;
            }
        }
    }
    QByteArray arpa;
    QTextStream out(&arpa);
    out << "\\data\\\nngram 1=" << unigrams.size() + 1 << "\nngram 2=" << bigrams.size() << "\n\n\\1-grams:\n";
    out << "-1.0 </s> 0\n";
    for (const auto& [word, n] : unigrams)
        out << (word == QLatin1String("<s>") ? -99.0 : std::log10(double(n) / total)) << ' ' << word << " -1.0\n";
    out << "\n\\2-grams:\n";
    for (const auto& [pair, n] : bigrams)
        out << std::log10(0.9 * n / unigrams[pair.first]) << ' ' << pair.first << ' ' << pair.second << '\n';
    out << "\n\\end\\\n";
    out.flush();
    return arpa;
}

struct Engine;

class PsTask final : public SpeechTask {
public:
    PsTask(std::shared_ptr<Engine> engine, SpeechRecognizer::Handler handler)
        : engine_(std::move(engine))
        , handler(std::move(handler))
    {
    }
    void append(const std::int16_t* samples, std::size_t count) override;
    void endAudio() override;
    void cancel() override;
    void askText() override;

    std::shared_ptr<Engine> engine_;
    const SpeechRecognizer::Handler handler;
    // Guarded by the engine's mutex.
    std::vector<std::int16_t> pending;
    bool ended = false;
    bool cancelled = false;
    bool asked = false;
};

// The decoder's worker and its queue of tasks, shared with the tasks so that a
// task outliving its recogniser stays harmless.
struct Engine {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<PsTask>> queue;
    bool quit = false;
    std::atomic<bool> loaded = false;
    // The mean the next press starts from; empty for the model's own. Kept here,
    // not in the decoder, so that freeing the models does not lose it.
    std::vector<float> mean;

    void notify() { wake.notify_one(); }
};

void PsTask::append(const std::int16_t* samples, std::size_t count)
{
    {
        std::lock_guard lock(engine_->mutex);
        if (ended || cancelled || engine_->quit)
            return;
        pending.insert(pending.end(), samples, samples + count);
    }
    engine_->notify();
}

void PsTask::endAudio()
{
    {
        std::lock_guard lock(engine_->mutex);
        ended = true;
    }
    engine_->notify();
}

void PsTask::askText()
{
    {
        std::lock_guard lock(engine_->mutex);
        asked = true;
    }
    engine_->notify();
}

void PsTask::cancel()
{
    {
        std::lock_guard lock(engine_->mutex);
        cancelled = true;
        pending.clear();
    }
    engine_->notify();
}

class PocketSphinx final : public SpeechRecognizer {
public:
    PocketSphinx(Purpose purpose, double keepSeconds, const SpeechCommands& commands)
        : purpose_(purpose)
        , vocab_(commands)
        , keep_(std::chrono::milliseconds(qint64(std::max(0.0, keepSeconds) * 1000)))
        , engine_(std::make_shared<Engine>())
    {
    }

    ~PocketSphinx() override
    {
        {
            std::lock_guard lock(engine_->mutex);
            engine_->quit = true;
        }
        engine_->notify();
        if (worker_.joinable())
            worker_.join();
    }

    bool available() const override { return installed(); }
    QString locale() const override { return QStringLiteral("en-US"); }
    bool onDevice() const override { return true; }
    bool loaded() const override { return engine_->loaded; }

    std::shared_ptr<SpeechTask> recognize(Handler handler) override
    {
        auto task = std::make_shared<PsTask>(engine_, std::move(handler));
        {
            std::lock_guard lock(engine_->mutex);
            if (!engine_->quit)
                engine_->queue.push_back(task);
            // Nothing is loaded before the first task; loading takes a second or
            // so, on the worker, while the task's sound waits in its queue.
            if (!prepareOnly_)
                startThread();
        }
        engine_->notify();
        return task;
    }

    void startOnPrepareOnly() override
    {
        std::lock_guard lock(engine_->mutex);
        prepareOnly_ = true;
    }
    void prepare() override
    {
        std::lock_guard lock(engine_->mutex);
        if (!engine_->quit)
            startThread();
    }

private:
    // Under the engine's mutex.
    void startThread()
    {
        if (worker_.joinable())
            return;
        worker_ = std::thread([this] { run(); });
        pthread_setname_np(worker_.native_handle(), purpose_ == Purpose::Command ? "zelvan.command" : "zelvan.hearing");
    }

    ps_decoder_t* load(QString* error)
    {
        // A test holds the models' load, as a busy machine draws it out.
        holdForTests("ZELVAN_HOLD_SPEECH_LOAD", [this](const QString& file) {
            SystemLog::write(QStringLiteral("speech: %1 models' load held while %2 exists").arg(name(), file));
        });
        const std::lock_guard<std::mutex> turn(setupLock());
        if (!available()) {
            *error = QStringLiteral("the speech models are not installed");
            return nullptr;
        }
        const QByteArray hmm = QFile::encodeName(acousticModel);
        const QByteArray lm = QFile::encodeName(languageModel);
        const QByteArray dict = QFile::encodeName(dictionary);
        cmd_ln_t* config = nullptr;
        // Dictation starts with a one-word dictionary: its own is made from the
        // general model once that is loaded, which is then read only once.
        QTemporaryFile seed;
        if (purpose_ == Purpose::Dictation) {
            if (!writeTemporary(seed, "a AH\n")) {
                *error = QStringLiteral("the speech models could not be read");
                return nullptr;
            }
            const QByteArray seedPath = QFile::encodeName(seed.fileName());
            // Narrow beams and every other frame scored: cheap enough to run beside
            // a recording. Narrower phone beams cost bench/voice's key phrases. The
            // second passes over the first one's words stay: on recorded speech
            // they lose fewer words than the command line, at little cost.
            config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-dict", seedPath.constData(),
                                 "-logfn", "/dev/null", "-beam", "1e-35", "-wbeam", "1e-30", "-ds", "2", "-maxhmmpf",
                                 "1500", "-maxwpf", "5", "-topn", "2", nullptr);
        } else {
            config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                                 dict.constData(), "-logfn", "/dev/null", nullptr);
        }
        // Commands search only the mix made below: the general model gets no
        // search of its own, which would hold tens of megabytes unused.
        if (config && purpose_ == Purpose::Command)
            cmd_ln_set_str_r(config, "-lm", nullptr);
        ps_decoder_t* ps = config ? ps_init(config) : nullptr;
        if (config)
            cmd_ln_free_r(config);
        if (!ps) {
            *error = QStringLiteral("the speech models could not be loaded");
            return nullptr;
        }
        if (purpose_ == Purpose::Dictation && !useCommonWords(ps)) {
            ps_free(ps);
            *error = QStringLiteral("the speech models could not be loaded");
            return nullptr;
        }
        // The mean is carried from press to press, as the decoder does once sound
        // comes in pieces; set here so that the first press is no different.
        feat_t* feat = ps_get_feat(ps);
        if (!feat->cmn_struct || feat->cmn_struct->veclen != int(cepstra)) {
            ps_free(ps);
            *error = QStringLiteral("the speech models could not be loaded");
            return nullptr;
        }
        feat->cmn = CMN_LIVE;
        // Without the mix the general model alone still recognises commands.
        if (purpose_ == Purpose::Command) {
            addWords(ps);
            if ((vocab_.empty() || !mixCommandModel(ps)) && ps_set_lm_file(ps, "_default", lm.constData()) == 0)
                ps_set_search(ps, "_default");
            grammarReady_ = !vocab_.empty() && addHeadGrammar(ps);
        }
        return ps;
    }

    // The general model with a dictionary of its most common words.
    static bool useCommonWords(ps_decoder_t* ps)
    {
        ngram_model_t* general = readGeneralModel(ps);
        if (!general)
            return false;
        const QByteArray words = commonWordsDictionary(general);
        QTemporaryFile file;
        const bool ok = !words.isEmpty() && writeTemporary(file, words)
            && ps_load_dict(ps, QFile::encodeName(file.fileName()).constData(), nullptr, nullptr) == 0
            && ps_set_lm(ps, "_default", general) == 0 && ps_set_search(ps, "_default") == 0;
        ngram_model_free(general);
        return ok;
    }

    // The owner's words the dictionary lacks ("zelvan"), in the dictionary's phones.
    void addWords(ps_decoder_t* ps) const
    {
        for (const auto& [spelling, phones] : vocab_.words) {
            const QByteArray w = spelling.toLower().toUtf8();
            const QByteArray p = phones.toUpper().toUtf8();
            if (phonesOf(ps, w.constData()).isEmpty() && ps_add_word(ps, w.constData(), p.constData(), FALSE) < 0)
                SystemLog::write(QStringLiteral("speech: the word %1 cannot be added").arg(spelling));
        }
    }

    // Interpolates the general model with the bigram model of command openings.
    bool mixCommandModel(ps_decoder_t* ps) const
    {
        QTemporaryFile file;
        if (!writeTemporary(file, commandModel(vocab_)))
            return false;
        ngram_model_t* general = readGeneralModel(ps);
        if (!general)
            return false;
        const QByteArray path = QFile::encodeName(file.fileName());
        ngram_model_t* commands = ngram_model_read(ps_get_config(ps), path.constData(), NGRAM_ARPA, ps_get_logmath(ps));
        if (!commands) {
            ngram_model_free(general);
            return false;
        }
        ngram_model_t* models[2] = {general, commands};
        const char* names[2] = {"general", "commands"};
        float32 weights[2] = {1.0f - commandWeight, commandWeight};
        ngram_model_t* mix = ngram_model_set_init(ps_get_config(ps), models, const_cast<char**>(names), weights, 2);
        // The mix holds models of its own: without these frees the general model
        // (30 MB) would outlive the decoder.
        ngram_model_free(general);
        ngram_model_free(commands);
        if (!mix)
            return false;
        const bool ok = ps_set_lm(ps, "commands", mix) == 0 && ps_set_search(ps, "commands") == 0;
        ngram_model_free(mix);
        return ok;
    }

    // The grammar search that finds a command's head. Its words are penalised
    // heavily, so that the phone loop does not win by splitting sound finely.
    bool addHeadGrammar(ps_decoder_t* ps) const
    {
        for (const char* phone : phones) {
            const QByteArray word = "ph_" + QByteArray(phone).toLower();
            ps_add_word(ps, word.constData(), phone, FALSE);
        }
        cmd_ln_t* config = ps_get_config(ps);
        const double wip = cmd_ln_float32_r(config, "-wip");
        cmd_ln_set_float32_r(config, "-wip", 1e-5);
        const bool ok = ps_set_jsgf_string(ps, "heads", headGrammar(vocab_).constData()) == 0;
        cmd_ln_set_float32_r(config, "-wip", wip);
        ps_set_search(ps, ps_get_lm(ps, "commands") ? "commands" : "_default");
        if (!ok)
            SystemLog::write(QStringLiteral("speech: the commands' grammar cannot be read (a word not in the dictionary?)"));
        return ok;
    }

    // What the mix heard, its head marked as one it is not sure of: said back to
    // the user, no command acted on.
    std::vector<Word> doubted(std::vector<Word> words) const { return judged(std::move(words), 0); }
    // What the mix heard, its head (leads included) one it is sure of.
    std::vector<Word> confirmed(std::vector<Word> words) const { return judged(std::move(words), 1); }
    std::vector<Word> judged(std::vector<Word> words, double confidence) const
    {
        const qsizetype n = headWords(words);
        for (qsizetype i = 0; i < n; ++i)
            words[std::size_t(i)].posterior = confidence;
        return words;
    }

    // The command as the general model heard it, with its head as the grammar
    // heard it: the grammar tells "note" from "no to", the model the rest. The
    // grammar's head counts as sure once it has passed the checks below; a head
    // that fails them is kept, marked as doubted.
    std::vector<Word> withHead(ps_decoder_t* ps, const std::vector<std::int16_t>& audio, const std::vector<float>& startMean)
    {
        const std::vector<Word> words = segments(ps);
        const std::vector<LatticeWord> lattice = latticeWords(ps);
        const char* const previous = ps_get_search(ps);
        const QByteArray back = previous ? QByteArray(previous) : QByteArray("_default");
        if (audio.empty() || ps_set_search(ps, "heads") < 0)
            return words;
        std::vector<Word> head;
        if (begin(ps, startMean)) {
            ps_process_raw(ps, audio.data(), audio.size(), FALSE, TRUE);
            ps_end_utt(ps);
            head = segments(ps);
        }
        ps_set_search(ps, back.constData());
        for (Word& w : head)
            w.posterior = 1;
        // Talk about cards or notes sounds like a head the grammar is glad to find.
        if (std::max(longerWeight(ps, head, lattice), longerWeight(ps, words, lattice)) >= longerSure)
            return doubted(words);
        if (!firstHeadWord(head) || outvoted(head, words))
            return sure(words) ? confirmed(words) : doubted(words);
        // Both heard a head, or the grammar alone: either must be sure of it.
        if (!fits(head) && !(headWords(words) > 0 && sure(words)))
            return doubted(words);
        std::vector<Word> out = head;
        const int headEnd = head.back().end;
        for (const Word& w : words)
            if (w.start >= headEnd - 2)
                out.push_back(w);
        return out;
    }

    // The first word that is no lead ("okay", "hey zelvan"): where a head begins;
    // null when there is none.
    const Word* firstHeadWord(const std::vector<Word>& words) const
    {
        const auto it = std::find_if(words.begin(), words.end(),
                                     [this](const Word& w) { return !vocab_.leadWords.contains(w.text); });
        return it == words.end() ? nullptr : &*it;
    }

    // How many words, leads included, the command's head at the start of `text`
    // takes; 0 when it begins with none.
    qsizetype headWords(const std::vector<Word>& text) const
    {
        qsizetype lead = 0;
        while (lead < qsizetype(text.size()) && vocab_.leadWords.contains(text[std::size_t(lead)].text))
            ++lead;
        qsizetype longest = 0;
        for (const QString& head : vocab_.heads) {
            const QStringList words = head.split(QLatin1Char(' '));
            if (lead + words.size() > qsizetype(text.size()))
                continue;
            bool same = true;
            for (qsizetype i = 0; i < words.size() && same; ++i)
                same = text[std::size_t(lead + i)].text == words[i];
            if (same)
                longest = std::max(longest, lead + words.size());
        }
        return longest;
    }

    // Whether a head the mix heard is one it was sure enough of.
    bool sure(const std::vector<Word>& words) const
    {
        if (headWords(words) == 0)
            return true;
        const Word* first = firstHeadWord(words);
        return first && first->posterior >= mixSure;
    }

    // The weight the mix's lattice gives, where a head begins, to longer words
    // that begin like it, written or said: "cards", "noted", "screens", "today",
    // "notice" (N OW T AH S begins as "note" is said).
    double longerWeight(ps_decoder_t* ps, const std::vector<Word>& said, const std::vector<LatticeWord>& lattice) const
    {
        const Word* first = firstHeadWord(said);
        if (!first || !vocab_.headStarts.contains(first->text))
            return 0;
        QStringList roots{first->text};
        // A head written as one word begins like its spelling in several.
        for (const auto& [one, several] : vocab_.joined)
            if (first->text == one)
                roots << several.front();
        QStringList sounds;
        for (const QString& r : roots)
            sounds << pronunciations(ps, r);
        double weight = 0;
        for (const LatticeWord& w : lattice) {
            if (std::abs(w.start - first->start) > longerNear || vocab_.headWords.contains(w.text))
                continue;
            const bool written = std::any_of(roots.begin(), roots.end(), [&](const QString& r) {
                return w.text.size() > r.size() && w.text.startsWith(r);
            });
            const bool spoken = std::any_of(sounds.begin(), sounds.end(), [&](const QString& r) {
                return w.phones.size() > r.size() && w.phones.startsWith(r + QLatin1Char(' '));
            });
            if (written || spoken)
                weight += w.weight;
        }
        return weight;
    }

    // Whether the sound where the grammar put the head fits the head well enough.
    bool fits(const std::vector<Word>& head) const
    {
        const Word* first = firstHeadWord(head);
        if (!first)
            return false;
        int acoustic = 0;
        for (const Word& w : head)
            if (!vocab_.leadWords.contains(w.text))
                acoustic += w.acoustic;
        return double(acoustic) / (head.back().end - first->start + 1) >= headFit;
    }

    // Whether the general model heard, with confidence, some other word over most of
    // the stretch where the grammar put the head ("she" where the grammar heard "card").
    bool outvoted(const std::vector<Word>& head, const std::vector<Word>& words) const
    {
        const Word* first = firstHeadWord(head);
        if (!first)
            return false;
        const int from = first->start;
        const QSet<QString>& leads = vocab_.leadWords;
        QSet<QString> said;
        for (const Word& w : head)
            if (!leads.contains(w.text))
                said.insert(w.text);
        // The same head in its other spellings.
        for (const auto& [one, several] : vocab_.joined) {
            if (said.contains(one))
                for (const QString& part : several)
                    said.insert(part);
            if (said.contains(several.back()))
                said.insert(one);
        }
        const int to = head.back().end;
        for (std::size_t i = 0; i < words.size(); ++i) {
            const Word& w = words[i];
            const int overlap = std::min(w.end, to) - std::max(w.start, from);
            if (overlap * 2 <= w.end - w.start + 1 || w.posterior < sureWord || leads.contains(w.text))
                continue;
            // "screen" and "to" are the head's only as the first half of "screen
            // shot" and "to do": "the screen is frozen" is no screenshot.
            const QString next = i + 1 < words.size() ? words[i + 1].text : QString();
            const bool half = std::any_of(vocab_.joined.begin(), vocab_.joined.end(), [&](const auto& j) {
                return j.second.size() > 1 && w.text == j.second[0] && next != j.second[1];
            });
            if (!said.contains(w.text) || half)
                return true;
        }
        return false;
    }

    QString name() const
    {
        return purpose_ == Purpose::Command ? QStringLiteral("command") : QStringLiteral("dictation");
    }

    // The models go back to the system: the decoder's memory is freed and the
    // heap's free pages returned, else the process would keep them.
    void release(ps_decoder_t* ps)
    {
        {
            const std::lock_guard<std::mutex> turn(setupLock());
            ps_free(ps);
        }
        Memory::giveBack();
        engine_->loaded = false;
        SystemLog::write(QStringLiteral("speech: %1 models freed").arg(name()));
    }

    void run()
    {
        QString loadError;
        ps_decoder_t* ps = nullptr;
        bool inUtterance = false;
        QString last;
        std::vector<std::int16_t> utterance; // commands only: the whole press, decoded again at its end
        std::vector<float> startMean;       // the running mean this utterance began with
        for (;;) {
            if (!ps) {
                {
                    std::unique_lock lock(engine_->mutex);
                    engine_->wake.wait(lock, [this] { return engine_->quit || !engine_->queue.empty(); });
                    if (engine_->quit)
                        break;
                }
                ps = load(&loadError);
                if (ps) {
                    engine_->loaded = true;
                    SystemLog::write(QStringLiteral("speech: %1 models loaded").arg(name()));
                } else {
                    std::shared_ptr<PsTask> task;
                    bool cancelled = false;
                    {
                        std::lock_guard lock(engine_->mutex);
                        if (engine_->queue.empty())
                            continue;
                        task = engine_->queue.front();
                        engine_->queue.pop_front();
                        cancelled = task->cancelled;
                    }
                    if (!cancelled)
                        task->handler({.error = loadError});
                    continue;
                }
            }
            std::shared_ptr<PsTask> task;
            std::vector<std::int16_t> audio;
            bool ended = false;
            bool cancelled = false;
            bool asked = false;
            {
                std::unique_lock lock(engine_->mutex);
                const auto due = [this] {
                    if (engine_->quit)
                        return true;
                    if (engine_->queue.empty())
                        return false;
                    const auto& t = engine_->queue.front();
                    return t->cancelled || t->ended || t->asked || t->pending.size() >= block;
                };
                // Models nobody has used for a while are freed; the next task loads them again.
                if (!inUtterance && engine_->queue.empty()) {
                    if (!engine_->wake.wait_for(lock, keep_, due)) {
                        lock.unlock();
                        release(ps);
                        ps = nullptr;
                        continue;
                    }
                } else {
                    engine_->wake.wait(lock, due);
                }
                if (engine_->quit)
                    break;
                task = engine_->queue.front();
                ended = task->ended;
                // Whole blocks only; the rest waits for more sound or the end.
                const std::size_t whole = ended ? task->pending.size() : task->pending.size() / block * block;
                audio.assign(task->pending.begin(), task->pending.begin() + std::ptrdiff_t(whole));
                task->pending.erase(task->pending.begin(), task->pending.begin() + std::ptrdiff_t(whole));
                cancelled = task->cancelled;
                asked = std::exchange(task->asked, false);
                if (cancelled || ended)
                    engine_->queue.pop_front();
            }
            if (cancelled) {
                if (inUtterance)
                    ps_end_utt(ps);
                inUtterance = false;
                continue;
            }
            if (!inUtterance) {
                startMean = startingMean();
                // Dictation goes on from the mean and noise the recording's talk so far
                // left: on recorded speech that hears more words than a fresh start.
                const bool started = purpose_ == Purpose::Dictation ? ps_start_utt(ps) == 0
                                                                     : begin(ps, startMean);
                if (!started) {
                    if (!ended) {
                        std::lock_guard lock(engine_->mutex);
                        engine_->queue.pop_front();
                    }
                    task->handler({.error = QStringLiteral("the speech decoder could not start")});
                    continue;
                }
                inUtterance = true;
                last.clear();
                utterance.clear();
            }
            // A command's text as it is spoken comes from its sound as it arrives;
            // its final one from the whole press again, once its level is known.
            // Dictation goes on from the talk before it.
            if (purpose_ == Purpose::Command)
                utterance.insert(utterance.end(), audio.begin(), audio.end());
            if (!ended || purpose_ == Purpose::Dictation)
                for (std::size_t at = 0; at < audio.size(); at += block)
                    ps_process_raw(ps, audio.data() + at, std::min(block, audio.size() - at), FALSE, FALSE);
            // Dictation's text is asked for by its owner now and then; a command's
            // shows as it is spoken.
            if (!ended && (asked || (purpose_ == Purpose::Command && !audio.empty()))) {
                const QString now = hypothesis(ps);
                if (now != last) {
                    last = now;
                    task->handler({.text = now});
                }
            }
            if (ended) {
                ps_end_utt(ps);
                inUtterance = false;
                if (purpose_ == Purpose::Dictation)
                    task->handler({.text = hypothesis(ps), .isFinal = true});
                else
                    task->handler(command(ps, utterance, startMean));
            }
        }
        if (ps) {
            if (inUtterance)
                ps_end_utt(ps);
            release(ps);
        }
    }

    // A command's final result: its press from where the speech begins, at the
    // level of recorded speech, decoded from the mean the presses before it left.
    // Nothing is heard in a press without speech, and the mean stays.
    Result command(ps_decoder_t* ps, const std::vector<std::int16_t>& press, const std::vector<float>& startMean)
    {
        const std::vector<std::int16_t> sound = SpeechPress::aligned(press);
        if (sound.empty())
            return {.isFinal = true};
        if (!begin(ps, startMean))
            return {.error = QStringLiteral("the speech decoder could not start")};
        for (std::size_t at = 0; at < sound.size(); at += block)
            ps_process_raw(ps, sound.data() + at, std::min(block, sound.size() - at), FALSE, FALSE);
        ps_end_utt(ps);
        // The mean this press leaves is where the next one starts.
        const std::vector<float> after = currentMean(ps);
        // The grammar pass reads the same sound from the same mean.
        const std::vector<Word> words = grammarReady_ ? withHead(ps, sound, startMean) : segments(ps);
        if (!after.empty()) {
            std::lock_guard lock(engine_->mutex);
            engine_->mean = after;
        }
        Result result{.isFinal = true};
        QStringList text;
        for (const Word& w : words) {
            text << w.text;
            result.confidence.push_back(float(w.posterior));
        }
        result.text = text.join(QLatin1Char(' '));
        return result;
    }

    // The running mean as the sound so far left it; empty when no sound counted
    // (silence only, from scratch).
    static std::vector<float> currentMean(ps_decoder_t* ps)
    {
        cmn_t* cmn = ps_get_feat(ps)->cmn_struct;
        if (cmn->nframe <= 0)
            return {};
        cmn_live_update(cmn);
        std::vector<float> mean(cepstra);
        cmn_live_get(cmn, mean.data());
        return mean;
    }

    // Starts an utterance from the given running mean and a fresh stream (the
    // noise estimate starts again too): what it hears depends on its sound and
    // that mean only.
    static bool begin(ps_decoder_t* ps, const std::vector<float>& mean)
    {
        cmn_live_set(ps_get_feat(ps)->cmn_struct, mean.data());
        return ps_start_stream(ps) == 0 && ps_start_utt(ps) == 0;
    }

    std::vector<float> startingMean() const override
    {
        std::lock_guard lock(engine_->mutex);
        // A first press ever starts from recorded people's speech as from a kept
        // mean: the model's own is far from what a microphone gives, and the
        // press's own sound alone heard a synthetic voice worse than later presses.
        if (engine_->mean.empty())
            return {std::begin(recordedSpeechMean), std::end(recordedSpeechMean)};
        return engine_->mean;
    }

    bool setStartingMean(const std::vector<float>& mean) override
    {
        if ((!mean.empty() && mean.size() != cepstra)
            || !std::all_of(mean.begin(), mean.end(), [](float v) { return std::isfinite(v) && std::abs(v) <= largestMean; }))
            return false;
        std::lock_guard lock(engine_->mutex);
        engine_->mean = mean;
        return true;
    }

    static QString hypothesis(ps_decoder_t* ps)
    {
        int32 score = 0;
        const char* hyp = ps_get_hyp(ps, &score);
        return hyp ? QString::fromUtf8(hyp).simplified() : QString();
    }

    const Purpose purpose_;
    const Vocabulary vocab_;
    const std::chrono::milliseconds keep_;
    bool grammarReady_ = false; // worker only
    std::shared_ptr<Engine> engine_;
    std::thread worker_;
    bool prepareOnly_ = false; // under the engine's mutex: only prepare() starts worker_
};

} // namespace

bool SpeechRecognizer::installed()
{
    return QFile::exists(QString(acousticModel) + QStringLiteral("/mdef")) && QFile::exists(languageModel)
        && QFile::exists(dictionary);
}

std::unique_ptr<SpeechRecognizer> SpeechRecognizer::create(Purpose purpose, double keepSeconds,
                                                           const SpeechCommands& commands)
{
    return std::make_unique<PocketSphinx>(purpose, keepSeconds, commands);
}
