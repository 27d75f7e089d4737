#include "activity/VoiceIntent.h"

#include "core/Strings.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <numeric>
#include <vector>

namespace {

struct Rule {
    QStringList prefixes;
    VoiceIntent (*make)(const QString&);
};

const QStringList& fillers()
{
    static const QStringList list = {
        QStringLiteral("hey zelvan"), QStringLiteral("hey selvin"), QStringLiteral("zelvan"),
        QStringLiteral("okay"),       QStringLiteral("ok"),         QStringLiteral("please"),
        QStringLiteral("so"),         QStringLiteral("um"),         QStringLiteral("uh"),
    };
    return list;
}

const std::vector<Rule>& rules()
{
    static const std::vector<Rule> list = {
        {{QStringLiteral("take a screenshot"), QStringLiteral("screenshot"), QStringLiteral("screen shot"),
          QStringLiteral("save this"), QStringLiteral("pin this"), QStringLiteral("capture this")},
         VoiceIntent::screenshot},
        {{QStringLiteral("make a note"), QStringLiteral("add a note"), QStringLiteral("take a note"),
          QStringLiteral("note that"), QStringLiteral("note")},
         VoiceIntent::note},
        {{QStringLiteral("add a card"), QStringLiteral("new card"), QStringLiteral("make a card"),
          QStringLiteral("create a card"), QStringLiteral("card"), QStringLiteral("add a to-do"),
          QStringLiteral("add a todo"), QStringLiteral("add to-do"), QStringLiteral("add a to do"),
          QStringLiteral("add to do"), QStringLiteral("to-do"), QStringLiteral("todo"), QStringLiteral("to do")},
         VoiceIntent::card},
    };
    return list;
}

// Spaces and tabs, not line breaks.
bool isBlank(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

bool isSentenceMark(QChar c)
{
    return QStringLiteral(".,;:!?").contains(c);
}

// Blanks and punctuation go from the front; from the end only blanks and one run
// of sentence marks, so a closing bracket or quote that belongs to the text stays.
QString trimCommand(const QString& s)
{
    qsizetype begin = 0;
    while (begin < s.size() && (isBlank(s[begin]) || s[begin].isPunct()))
        ++begin;
    qsizetype end = s.size();
    while (end > begin && isBlank(s[end - 1]))
        --end;
    while (end > begin && isSentenceMark(s[end - 1]))
        --end;
    while (end > begin && isBlank(s[end - 1]))
        --end;
    return s.mid(begin, end - begin);
}

QString trimPayload(const QString& s)
{
    static const QString marks = QStringLiteral(",:.;-–—");
    auto strip = [](QChar c) { return isBlank(c) || marks.contains(c); };
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && strip(s[begin]))
        ++begin;
    while (end > begin && strip(s[end - 1]))
        --end;
    return s.mid(begin, end - begin);
}

bool startsWithWord(const QString& low, const QString& word, const QString& separators)
{
    if (low == word)
        return true;
    for (const QChar sep : separators)
        if (low.startsWith(word + sep))
            return true;
    return false;
}

QString payload(const QString& rest0)
{
    QString rest = trimPayload(rest0);
    for (const QString& lead : {QStringLiteral("of "), QStringLiteral("that "), QStringLiteral("saying ")})
        if (rest.toLower().startsWith(lead))
            rest = rest.mid(lead.size());
    rest = rest.trimmed();
    if (rest.endsWith(QLatin1Char('.')))
        rest.chop(1);
    if (!rest.isEmpty()) {
        const QString first = leftGraphemes(rest, 1);
        rest = first.toUpper() + rest.mid(first.size());
    }
    return rest;
}

// A head the recogniser was less sure of than this is no command heard.
constexpr float headConfidence = 0.5f;
// A payload whose words the recogniser gave, on the mean, less confidence than
// this is no payload anyone said: on bench/voice's fitted sets such payloads
// (a fifth of the notes and cards at -20 dBFS over a quiet room's noise) were
// wrong in about every word; between it and 0.5, two in three were still mostly
// wrong, but 0.5 held back most notes and cards.
constexpr float payloadConfidence = 0.2f;

// A word of spoken text as a lower-case word alone: "Card," is "card".
QString bare(const QString& word)
{
    static const QRegularExpression notALetter(QStringLiteral("[^a-z]"));
    return word.toLower().remove(notALetter);
}

// Whether the payload, the last `payload` of `words`, opens with a verb the head
// could be the subject of: then the head most likely began a longer word ("cards
// are on the table" heard as "card are on the table", "notice" as "note is"). Not
// after "that": "note that [Priya] is out" lost the note's own subject, not its
// head. On bench/voice's fitted sets at -20 dBFS it marked a fifth of the talk
// that acted and no command that was heard right.
bool opensWithItsVerb(const QStringList& words, qsizetype payload)
{
    static const QStringList verbs = {QStringLiteral("is"), QStringLiteral("are"), QStringLiteral("was"),
                                      QStringLiteral("were")};
    const qsizetype at = words.size() - payload;
    return payload > 0 && at > 0 && verbs.contains(bare(words[at])) && bare(words[at - 1]) != QLatin1String("that");
}

} // namespace

SpeechCommands VoiceIntent::speechCommands()
{
    SpeechCommands out;
    // Written heads are said as words: "to-do" is "to do".
    const auto said = [](QString phrase) { return phrase.replace(QLatin1Char('-'), QLatin1Char(' ')).simplified(); };
    for (const Rule& rule : rules())
        for (const QString& p : rule.prefixes)
            if (!out.heads.contains(said(p)))
                out.heads << said(p);
    for (const QString& f : fillers())
        out.leads << said(f);
    // The name, and how it is often misheard, are in no dictionary.
    out.words = {{QStringLiteral("zelvan"), QStringLiteral("Z EH L V AH N")},
                 {QStringLiteral("selvin"), QStringLiteral("S EH L V IH N")}};
    return out;
}

VoiceIntent::Support VoiceIntent::support(const QString& text, const std::vector<float>& confidence)
{
    const VoiceIntent intent = parse(text);
    const QStringList said = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const qsizetype words = said.size();
    const qsizetype payload = intent.text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
    if (intent.kind != Kind::unknown && payload <= words && opensWithItsVerb(said, payload))
        return Support::unsureHead;
    if (intent.kind == Kind::unknown || confidence.size() != std::size_t(words) || payload > words)
        return Support::sure;
    // A note or card head alone keeps nothing: it asks for what it lacks.
    if (intent.lacksWords())
        return Support::sure;
    // The payload is what ends the text; the head and what came before it, the rest.
    const auto head = confidence.begin() + std::ptrdiff_t(words - payload);
    if (std::any_of(confidence.begin(), head, [](float c) { return c < headConfidence; }))
        return Support::unsureHead;
    if (payload == 0 || intent.kind == Kind::screenshot)
        return Support::sure;
    const float mean = std::accumulate(head, confidence.end(), 0.0f) / float(payload);
    return mean >= payloadConfidence ? Support::sure : Support::unsureWords;
}

VoiceIntent VoiceIntent::parse(const QString& text)
{
    QString s = text.trimmed();
    for (;;) {
        s = trimCommand(s);
        const QString low = s.toLower();
        bool removed = false;
        for (const QString& f : fillers()) {
            if (startsWithWord(low, f, QStringLiteral(" ,"))) {
                s = s.mid(f.size());
                removed = true;
                break;
            }
        }
        if (!removed)
            break;
    }

    const QString low = s.toLower();
    for (const Rule& rule : rules()) {
        for (const QString& p : rule.prefixes) {
            if (startsWithWord(low, p, QStringLiteral(" ,:.-")))
                return rule.make(payload(s.mid(p.size())));
        }
    }
    return unknown(text.trimmed());
}
