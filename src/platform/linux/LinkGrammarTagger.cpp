/*
 * Labels each word and mark of a text with a word class, using the link-grammar parser's English
 * dictionary and a few fixed word lists. tag() splits the text into tokens and parses them in
 * short pieces. It aligns the parser's suffixed words back onto the tokens, looks up any word the
 * parse left unlinked, and then maps each token to a class through classOf() or
 * punctuationClass(). One tagger serves the whole process, and its mutex makes tag() and release()
 * take turns over the lazily created dictionary and the parse options that each piece rewrites.
 * The per-thread message handler is installed before library calls, so the library's notes reach
 * the log.
 */
#include "platform/WordTagger.h"

#include "platform/Memory.h"
#include "platform/SystemLog.h"

#include <QRegularExpression>
#include <QSet>
#include <link-grammar/dict-api.h>
#include <link-grammar/link-includes.h>
#include <mutex>

namespace {

// True only for a non-empty token whose every character is punctuation or a symbol; such tokens
// end a parse piece and never reach the parser.
bool isPunctuationMark(const QString& token)
{
    for (const QChar c : token)
        if (!c.isPunct() && !c.isSymbol())
            return false;
    return !token.isEmpty();
}

// Words and marks as they stand in the text: runs of letters, digits, apostrophes
// and inner hyphens, and single punctuation marks.
std::vector<QString> tokens(const QString& text)
{
    // The first branch keeps joined runs whole, so "don't", "well-known" and "3.5" each stay one
    // token; anything else that is not space is taken one character at a time, so "?!" becomes two
    // tokens.
    static const QRegularExpression word(QStringLiteral(R"([\p{L}\p{M}\p{N}]+(?:['’.,-][\p{L}\p{M}\p{N}]+)*|\S)"));
    std::vector<QString> out;
    for (auto it = word.globalMatch(text); it.hasNext();)
        out.push_back(it.next().captured());
    return out;
}

// Never returns an empty result: a mark outside both lists, such as "/" or "&", is
// OtherPunctuation.
std::optional<WordClass> punctuationClass(const QString& token)
{
    static const QString terminators = QStringLiteral(".!?…");
    static const QString marks = QStringLiteral(",;:-–—()[]{}\"'“”‘’");
    if (terminators.contains(token))
        return WordClass::SentenceTerminator;
    if (marks.contains(token))
        return WordClass::Punctuation;
    return WordClass::OtherPunctuation;
}

// link-grammar marks a word's use with a suffix: "page.n", "leads.v", "annual.a".
std::optional<WordClass> classOf(const QString& lower, const QString& suffix)
{
    static const QRegularExpression number(QStringLiteral(R"(^[+-]?\d+(?:[.,]\d+)*(?:%|st|nd|rd|th|s)?$)"));
    static const QSet<QString> conjunctions = {QStringLiteral("and"),     QStringLiteral("or"),
                                               QStringLiteral("but"),     QStringLiteral("nor"),
                                               QStringLiteral("because"), QStringLiteral("although"),
                                               QStringLiteral("while")};
    static const QSet<QString> determiners = {QStringLiteral("the"),   QStringLiteral("a"),    QStringLiteral("an"),
                                              QStringLiteral("this"),  QStringLiteral("that"), QStringLiteral("these"),
                                              QStringLiteral("those"), QStringLiteral("some"), QStringLiteral("any"),
                                              QStringLiteral("every"), QStringLiteral("each"), QStringLiteral("no")};
    static const QSet<QString> pronouns = {QStringLiteral("i"),    QStringLiteral("you"),  QStringLiteral("he"),
                                           QStringLiteral("she"),  QStringLiteral("it"),   QStringLiteral("we"),
                                           QStringLiteral("they"), QStringLiteral("me"),   QStringLiteral("him"),
                                           QStringLiteral("her"),  QStringLiteral("us"),   QStringLiteral("them"),
                                           QStringLiteral("my"),   QStringLiteral("your"), QStringLiteral("his"),
                                           QStringLiteral("its"),  QStringLiteral("our"),  QStringLiteral("their"),
                                           QStringLiteral("mine"), QStringLiteral("yours")};
    // The number pattern and the fixed lists are checked before the parser's suffix, so "that" is
    // a Determiner and "12th" or "1,000" a Number whatever the parse said.
    if (number.match(lower).hasMatch())
        return WordClass::Number;
    if (conjunctions.contains(lower))
        return WordClass::Conjunction;
    if (pronouns.contains(lower))
        return WordClass::Pronoun;
    if (determiners.contains(lower))
        return WordClass::Determiner;
    // Without a suffix, a word outside the lists gets no class here; tag() then gives a linked
    // word OtherWord.
    if (suffix.isEmpty())
        return std::nullopt;
    const QChar kind = suffix.front();
    if (suffix.startsWith(QLatin1String("ij")))
        return WordClass::Interjection;
    if (suffix.startsWith(QLatin1Char('j')))
        return WordClass::Conjunction;
    // Only the first letter decides from here on, so every suffix starting with the same letter
    // gets the same class, and a first letter not listed gives OtherWord.
    switch (kind.unicode()) {
    case 'n': // nouns, mass nouns
    case 's': // singular nouns
    case 'p': // plural nouns
    case 'g': // gerunds used as nouns ("pricing page")
    case 'c': // countable units ("dollars")
    case 'l': // places
    case 't': // titles
        return WordClass::Noun;
    case 'v':
    case 'q': // verbs that take a question
    case 'w':
        return WordClass::Verb;
    case 'a':
        return WordClass::Adjective;
    case 'e':
        return WordClass::Adverb;
    case 'r':
        return WordClass::Preposition;
    default:
        return WordClass::OtherWord;
    }
}

// The library prints its notes (such as a dictionary locale the system lacks)
// on standard output, which belongs to the self-test's report and to scripts;
// they go to the log file instead. Its handler is per thread.
void lgMessage(lg_errinfo* info, void*)
{
    // Debug and trace notes are dropped; every other severity goes to the log with the library's
    // own label.
    if (!info || !info->text || info->severity == lg_Debug || info->severity == lg_Trace)
        return;
    SystemLog::note(QStringLiteral("link-grammar: ") + QString::fromUtf8(info->severity_label) + QStringLiteral(": ")
                    + QString::fromUtf8(info->text).trimmed());
}

void keepMessagesOffStdout()
{
    // The flag is per thread like the handler it tracks, so the first call on each thread installs
    // the handler and later calls cost only the check.
    thread_local bool installed = false;
    if (!installed) {
        lg_error_set_handler(lgMessage, nullptr);
        installed = true;
    }
}

class LinkGrammarTagger final : public WordTagger {
public:
    LinkGrammarTagger()
    {
        options_ = parse_options_create();
        parse_options_set_verbosity(options_, 0);
        // Only linkage 0 is ever read, so one linkage is all the parser needs to keep.
        parse_options_set_linkage_limit(options_, 1);
        // Heard speech is rarely grammatical: a parse that skips words is better than none.
        parse_options_set_max_parse_time(options_, 1);
        parse_options_set_islands_ok(options_, true);
    }

    ~LinkGrammarTagger() override
    {
        // Installed here too: the shared tagger is destroyed at process exit, possibly on a thread
        // that never tagged, and anything printed while freeing should still reach the log.
        keepMessagesOffStdout();
        parse_options_delete(options_);
        if (dictionary_)
            dictionary_delete(dictionary_);
    }

    // The dictionary (some 15 MB) goes until the next tag().
    void release() override
    {
        std::lock_guard lock(mutex_);
        keepMessagesOffStdout();
        if (dictionary_)
            dictionary_delete(dictionary_);
        // Nulled so the next tag() creates the dictionary afresh; a second release() in a row
        // finds nothing to free.
        dictionary_ = nullptr;
        // Its many small pieces would otherwise stay with the process.
        Memory::giveBack();
    }

    std::vector<TaggedWord> tag(const QString& text) override
    {
        std::lock_guard lock(mutex_);
        if (!dictionary_) {
            keepMessagesOffStdout();
            // If creation fails the dictionary stays null: parse() and lookup() then do nothing,
            // words are classed only by the number pattern and fixed lists, marks are still
            // classed, and the next tag() tries again.
            dictionary_ = dictionary_create_lang("en");
        }
        std::vector<TaggedWord> out;
        const std::vector<QString> words = tokens(text);
        for (const QString& w : words)
            out.push_back({w, std::nullopt});
        // Suffixes from the parse, matched to the tokens in order.
        std::vector<QString> suffixes(words.size());
        std::vector<bool> linked(words.size(), false);
        // Heard speech runs on without full stops and is rarely grammatical: it is
        // parsed in short pieces, which keeps the parser fast and finds more links.
        std::size_t begin = 0;
        // The loop runs one past the end to flush the last piece. With 30 words and no marks the
        // pieces are 0–11, 12–23 and 24–29; for "yes , go" the piece before the comma is parsed,
        // begin jumps past it, and the comma is never parsed. Two marks in a row give an empty
        // piece, which parse() ignores.
        for (std::size_t i = 0; i <= words.size(); ++i) {
            if (i == words.size() || isPunctuationMark(words[i]) || i - begin == maxChunk) {
                parse(words, begin, i, suffixes, linked);
                begin = i < words.size() && isPunctuationMark(words[i]) ? i + 1 : i;
            }
        }
        // Only words the parse did not link are looked up, so a parse result always wins over the
        // dictionary's ranking.
        for (std::size_t i = 0; i < words.size(); ++i)
            if (!linked[i] && !isPunctuationMark(words[i]))
                suffixes[i] = lookup(words[i]);
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (isPunctuationMark(words[i])) {
                out[i].tag = punctuationClass(words[i]);
                continue;
            }
            const QString lower = words[i].toLower();
            out[i].tag = classOf(lower, suffixes[i]);
            // A word the parser linked without a usable suffix still counts as a word; an unlinked
            // one with no known use stays unclassed.
            if (!out[i].tag && linked[i])
                out[i].tag = WordClass::OtherWord;
        }
        return out;
    }

private:
    static constexpr std::size_t maxChunk = 12;

    // A word the parse left out: its likeliest use in the dictionary, nouns first.
    QString lookup(const QString& word)
    {
        if (!dictionary_)
            return {};
        keepMessagesOffStdout();
        const QByteArray w = word.toLower().toUtf8();
        Dict_node* entries = dictionary_lookup_list(dictionary_, w.constData());
        QString best;
        // A suffix whose first letter comes earlier in the order string wins, and on a tie the
        // first entry found stays. For entries "run.v" and "run.n", 'v' ranks 5 and 'n' ranks 0,
        // so "n" is returned; entries without a suffix or with a first letter outside the string
        // are ignored, and 99 means nothing found yet.
        int bestRank = 99;
        static const QString order = QStringLiteral("nsgpavqwe");
        for (Dict_node* e = entries; e; e = e->right) {
            const QString entry = QString::fromUtf8(e->string);
            const qsizetype dot = entry.lastIndexOf(QLatin1Char('.'));
            if (dot < 0 || dot + 1 >= entry.size())
                continue;
            const QString suffix = entry.mid(dot + 1);
            const auto rank = order.indexOf(suffix.front());
            if (rank >= 0 && rank < bestRank) {
                bestRank = int(rank);
                best = suffix;
            }
        }
        if (entries)
            free_lookup_list(dictionary_, entries);
        return best;
    }

    void parse(const std::vector<QString>& all, std::size_t begin, std::size_t end, std::vector<QString>& allSuffixes,
               std::vector<bool>& allLinked)
    {
        if (!dictionary_ || begin >= end)
            return;
        // The piece is parsed on its own copy and the results are written back over the same
        // positions, so each token's result comes from the one piece it falls in.
        const std::vector<QString> words(all.begin() + std::ptrdiff_t(begin), all.begin() + std::ptrdiff_t(end));
        std::vector<QString> suffixes(words.size());
        std::vector<bool> linked(words.size(), false);
        parseChunk(words, suffixes, linked);
        for (std::size_t i = 0; i < words.size(); ++i) {
            allSuffixes[begin + i] = suffixes[i];
            allLinked[begin + i] = linked[i];
        }
    }

    void parseChunk(const std::vector<QString>& words, std::vector<QString>& suffixes, std::vector<bool>& linked)
    {
        QStringList joined;
        for (const QString& w : words)
            joined << w;
        const QByteArray input = joined.join(QLatin1Char(' ')).toUtf8();
        keepMessagesOffStdout();
        Sentence sentence = sentence_create(input.constData(), dictionary_);
        if (!sentence)
            return;
        // A zero return means the split worked. A full parse with no skipped words is tried first;
        // only if none is found may anywhere from one word to every word be left out. Both null
        // counts are set on every call because the options are shared by all pieces.
        if (sentence_split(sentence, options_) == 0) {
            parse_options_set_min_null_count(options_, 0);
            parse_options_set_max_null_count(options_, 0);
            int found = sentence_parse(sentence, options_);
            if (found <= 0) {
                parse_options_set_min_null_count(options_, 1);
                parse_options_set_max_null_count(options_, sentence_length(sentence));
                found = sentence_parse(sentence, options_);
            }
            if (found > 0) {
                if (Linkage linkage = linkage_create(0, sentence, options_)) {
                    align(linkage, words, suffixes, linked);
                    linkage_delete(linkage);
                }
            }
        }
        sentence_delete(sentence);
    }

    // The parse may drop, split or bracket words; each parsed word is matched to
    // the next token it spells.
    static void align(Linkage linkage, const std::vector<QString>& words, std::vector<QString>& suffixes,
                      std::vector<bool>& linked)
    {
        std::size_t next = 0;
        const std::size_t count = linkage_get_num_words(linkage);
        for (std::size_t i = 0; i < count && next < words.size(); ++i) {
            QString w = QString::fromUtf8(linkage_get_word(linkage, i));
            if (w == QLatin1String("LEFT-WALL") || w == QLatin1String("RIGHT-WALL"))
                continue;
            // A bracketed word is one the parse skipped: it still advances the match but gets no
            // suffix and stays unlinked, so tag() looks it up later.
            const bool skipped = w.startsWith(QLatin1Char('[')) && w.endsWith(QLatin1Char(']'));
            if (skipped)
                w = w.mid(1, w.size() - 2);
            w.remove(QStringLiteral("[?]"));
            w.remove(QStringLiteral("[!]"));
            QString suffix;
            const qsizetype dot = w.lastIndexOf(QLatin1Char('.'));
            // The dot must follow at least one character and be followed by a letter: "page.n"
            // splits into "page" and "n", while "3.5" or a lone "." keeps its text and gets no
            // suffix.
            if (dot > 0 && dot + 1 < w.size() && w[dot + 1].isLetter()) {
                suffix = w.mid(dot + 1);
                w = w.left(dot);
            }
            // A parsed word is matched, ignoring case, against at most the next three tokens. If
            // it matches token next+2, the two tokens before it stay unlinked; a parsed word that
            // matches none, such as part of a split word, leaves next where it was.
            for (std::size_t j = next; j < words.size() && j < next + 3; ++j) {
                if (words[j].compare(w, Qt::CaseInsensitive) == 0) {
                    if (!skipped) {
                        suffixes[j] = suffix;
                        linked[j] = true;
                    }
                    next = j + 1;
                    break;
                }
            }
        }
    }

    std::mutex mutex_; // held through each tag() and release()
    Dictionary dictionary_ = nullptr;
    // Rewritten by each parseChunk(), so it relies on mutex_ as well.
    Parse_Options options_ = nullptr;
};

} // namespace

// One tagger for the whole process, built on the first call; its dictionary is loaded only at the
// first tag().
WordTagger& WordTagger::shared()
{
    static LinkGrammarTagger tagger;
    return tagger;
}
