#pragma once

#include "platform/SpeechRecognizer.h"

#include <QString>
#include <vector>

// What a spoken command asks for: a screenshot pin with an optional note, a
// note, a card, or nothing understood.
struct VoiceIntent {
    enum class Kind { screenshot, note, card, unknown };

    Kind kind = Kind::unknown;
    // The note, the note's text, the card's title, or (unknown) the whole input trimmed.
    QString text;

    static VoiceIntent screenshot(const QString& note) { return {Kind::screenshot, note}; }
    static VoiceIntent note(const QString& text) { return {Kind::note, text}; }
    static VoiceIntent card(const QString& title) { return {Kind::card, title}; }
    static VoiceIntent unknown(const QString& text) { return {Kind::unknown, text}; }

    bool operator==(const VoiceIntent&) const = default;

    // A note or card said without its words: nothing is made, the words are asked for.
    bool lacksWords() const { return (kind == Kind::note || kind == Kind::card) && text.isEmpty(); }

    // Pure; callable from any thread.
    static VoiceIntent parse(const QString& text);

    // What a recogniser listens for to hear these commands: the rules' heads and
    // the fillers, as they are said.
    static SpeechCommands speechCommands();

    // How far what the recogniser heard supports acting on the intent of `text`:
    // `confidence` holds, for each of its words, how sure the recogniser was of
    // it, from 0 to 1 (none given: sure of all). A head it was not sure of is no
    // command (what was heard is said back and nothing done), nor is a head
    // followed at once by a verb it could be the subject of ("card are on the
    // table": the head began a longer word); a note or card whose words it was not
    // sure of is not kept either. Text that is no command, a
    // note's or card's head alone (it asks for the rest) and a screenshot's words
    // are never in doubt.
    enum class Support { sure, unsureHead, unsureWords };
    static Support support(const QString& text, const std::vector<float>& confidence);
};
