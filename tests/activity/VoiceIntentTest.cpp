#include "activity/VoiceIntent.h"

#include <gtest/gtest.h>
#include <algorithm>

// Found by argument lookup, so it lives beside VoiceIntent.
void PrintTo(const VoiceIntent& v, std::ostream* os)
{
    *os << int(v.kind) << " \"" << v.text.toStdString() << "\"";
}

namespace {

using K = VoiceIntent::Kind;

struct Case {
    const char* input;
    K kind;
    const char* text;
};

TEST(VoiceIntent, ParsesCommands)
{
    const Case cases[] = {
        // The table of examples.
        {"Screenshot, their pricing leads with the annual plan.", K::screenshot,
         "Their pricing leads with the annual plan"},
        {"Okay, save this", K::screenshot, ""},
        {"take a screenshot of the leaderboard", K::screenshot, "The leaderboard"},
        {"Note: check the venue page on mobile.", K::note, "Check the venue page on mobile"},
        {"note that Varra wants the export by Friday", K::note, "Varra wants the export by Friday"},
        {"Card send the brief to Varra", K::card, "Send the brief to Varra"},
        {"Add a to-do: renew the domain", K::card, "Renew the domain"},
        {"To do, fix the wallet filter tooltip.", K::card, "Fix the wallet filter tooltip"},
        {"Notebook is on the desk", K::unknown, "Notebook is on the desk"},
        {"What time is it", K::unknown, "What time is it"},
        // Fillers, wake phrases and their order.
        {"okay, so um note buy milk", K::note, "Buy milk"},
        {"Hey Zelvan, note call the venue", K::note, "Call the venue"},
        {"hey selvin screenshot", K::screenshot, ""},
        {"something to note", K::unknown, "something to note"},
        {"ok card fix it", K::card, "Fix it"},
        // Empty and filler-only inputs keep the whole trimmed input.
        {"", K::unknown, ""},
        {"  \n ", K::unknown, ""},
        {" um, okay. ", K::unknown, "um, okay."},
        // White space as Unicode counts it goes like any other; a zero-width space stays.
        {"\u00a0\u2028note \u3000buy milk\u0085\u3000", K::note, "Buy milk"},
        {"\u3000What time is it\u2028\u0085", K::unknown, "What time is it"},
        {"\u200bWhat time is it\u200b", K::unknown, "\u200bWhat time is it\u200b"},
        // Lead words, once each and in order.
        {"card of that saying ship it", K::card, "Ship it"},
        {"card that of ship it", K::card, "Of ship it"},
        // Case: the match ignores it, the payload keeps it but for its first letter.
        {"NOTE call iPhone support", K::note, "Call iPhone support"},
        {"note élan vital", K::note, "Élan vital"},
        // Separators after a head; a head run into a letter is no head.
        {"note-buy milk", K::note, "Buy milk"},
        {"screenshot. done", K::screenshot, "Done"},
        {"cards are fun", K::unknown, "cards are fun"},
        {"todo renew", K::card, "Renew"},
        {"to-do renew", K::card, "Renew"},
        {"new card", K::card, ""},
        // The heads as the recogniser's general model writes them, "to do" in two words.
        {"add a to do pay the electricity bill", K::card, "Pay the electricity bill"},
        {"add to do check the invoices", K::card, "Check the invoices"},
        // A closing bracket or quote at the end belongs to the text.
        {"note call Bob (Friday)", K::note, "Call Bob (Friday)"},
        {"note say \"hi\"", K::note, "Say \"hi\""},
        {"note call Bob (Friday).", K::note, "Call Bob (Friday)"},
        {"note is it done?!", K::note, "Is it done"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VoiceIntent::parse(QString::fromUtf8(c.input)), (VoiceIntent{c.kind, QString::fromUtf8(c.text)}))
            << "input: " << c.input;
    }
}

// What the recogniser doubted does not act: a head it was not sure of is no
// command, and a note or card whose words it was not sure of on the mean is not
// kept. Its confidence comes per word of the text.
TEST(VoiceIntent, WhatTheRecogniserDoubtedDoesNotAct)
{
    using S = VoiceIntent::Support;
    struct Heard {
        const char* text;
        std::vector<float> confidence;
        S support;
    };
    const Heard cases[] = {
        {"note buy more coffee", {1, 0.9f, 0.8f, 0.7f}, S::sure},
        {"note to be real that the", {1, 0.2f, 0.1f, 0.3f, 0.1f, 0.2f}, S::unsureWords},
        {"add a card call the bank", {1, 1, 1, 0.2f, 0.9f, 0.6f}, S::sure},
        {"todo renew the certificate", {1, 0.1f, 0.1f, 0.3f}, S::unsureWords},
        {"todo renew the certificate", {1, 0.1f, 0.1f, 0.9f}, S::sure},
        // The head or a filler before it doubted: no command, whatever follows.
        {"card the recording", {0, 1, 1}, S::unsureHead},
        {"okay note buy milk", {1, 0, 1, 1}, S::unsureHead},
        {"pin this", {0, 0}, S::unsureHead},
        {"pin this", {1, 1}, S::sure},
        // A screenshot's words are kept as heard; a note's head alone asks for them.
        {"screenshot the chart", {1, 0.1f, 0.1f}, S::sure},
        {"note", {0.1f}, S::sure},
        // No command, or no measure to go by.
        {"what time is it", {0, 0, 0, 0}, S::sure},
        {"note buy milk", {}, S::sure},
        {"note buy milk", {0, 0}, S::sure},
    };
    for (const Heard& h : cases)
        EXPECT_EQ(VoiceIntent::support(h.text, h.confidence), h.support) << h.text;
}


// A head followed at once by "is", "are", "was" or "were" was most likely the
// start of a longer word the verb agrees with: "cards are on the table" heard as
// "card are on the table", "notice" heard as "note is". However sure the
// recogniser was of each word, it is said back and not acted on; a verb later in
// the payload, before the head or after "note that" is the user's own.
TEST(VoiceIntent, AHeadFollowedByAVerbItCouldBeTheSubjectOfDoesNotAct)
{
    using S = VoiceIntent::Support;
    struct Heard {
        const char* text;
        S support;
    };
    const Heard cases[] = {
        {"card are on the table", S::unsureHead},
        {"okay new card are expensive", S::unsureHead},
        {"screenshot are in the shared folder", S::unsureHead},
        {"save this are up this year", S::unsureHead},
        {"note is the blue button", S::unsureHead},
        {"Card, was lovely in spring", S::unsureHead},
        {"todo were done", S::unsureHead},
        {"note the meeting is at three", S::sure},
        {"note that is out on friday", S::sure},
        {"card island trip", S::sure},
        {"note area plan", S::sure},
        {"what is a card", S::sure},
        {"card", S::sure},
    };
    for (const Heard& h : cases) {
        const std::vector<float> sureOfAll(std::size_t(QString(h.text).split(' ', Qt::SkipEmptyParts).size()), 1.0f);
        EXPECT_EQ(VoiceIntent::support(h.text, sureOfAll), h.support) << h.text;
        EXPECT_EQ(VoiceIntent::support(h.text, {}), h.support) << h.text << " (no confidence given)";
    }
}
// The recogniser hears every rule's head as it is said, and the fillers.
TEST(VoiceIntent, TheRecogniserListensForEveryHeadAsItIsSaid)
{
    const SpeechCommands commands = VoiceIntent::speechCommands();
    for (const char* head : {"take a screenshot", "screen shot", "note that", "add a card", "add a to do", "to do", "todo"})
        EXPECT_TRUE(commands.heads.contains(head)) << head;
    EXPECT_FALSE(std::any_of(commands.heads.begin(), commands.heads.end(), [](const QString& h) { return h.contains('-'); }));
    EXPECT_EQ(commands.heads.count("add a to do"), 1) << "each head once";
    EXPECT_TRUE(commands.leads.contains("hey zelvan"));
    for (const QString& head : commands.heads)
        EXPECT_NE(VoiceIntent::parse(head + " x").kind, VoiceIntent::Kind::unknown) << head.toStdString();
}

} // namespace
