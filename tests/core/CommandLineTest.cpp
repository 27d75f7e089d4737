/*
 * Tests CommandLine::parse, which turns an argument list into either a CommandLine holding a mode
 * and option values, or a Refusal holding the message to print. The helpers build the list and
 * unwrap the result. accepted turns any refusal into a test failure, and refusal returns the
 * message, or a marker when the line was accepted. The cases cover which mode wins when several
 * are given, the first value counting for a repeated option, numbers with their fallbacks, the
 * exact refusal wording, and a switch only the program itself may pass.
 */
#include "core/CommandLine.h"

#include <gtest/gtest.h>

namespace {

// The list starts with a program name, as argv does, so the words under test follow it.
QStringList line(std::initializer_list<const char*> words)
{
    QStringList args{QStringLiteral("zelvan")};
    for (const char* w : words)
        args << QString::fromUtf8(w);
    return args;
}

// On a refusal this records a non-fatal failure with the message and returns a default
// CommandLine, so the test goes on.
CommandLine accepted(std::initializer_list<const char*> words)
{
    const auto parsed = CommandLine::parse(line(words));
    if (const auto* refusal = std::get_if<CommandLine::Refusal>(&parsed)) {
        ADD_FAILURE() << refusal->message.toStdString();
        return {};
    }
    return std::get<CommandLine>(parsed);
}

QString refusal(std::initializer_list<const char*> words)
{
    const auto parsed = CommandLine::parse(line(words));
    const auto* r = std::get_if<CommandLine::Refusal>(&parsed);
    // "(accepted)" never equals an expected refusal, so a line that was wrongly accepted shows up
    // in the mismatch.
    return r ? r->message : QStringLiteral("(accepted)");
}

} // namespace

TEST(CommandLine, EachModeAndItsValues)
{
    EXPECT_EQ(accepted({}).mode, CommandLine::Mode::app);
    // --key takes the next word even when it starts with "--"; the other options shown refuse such
    // a word.
    const CommandLine st = accepted({"--server", "http://127.0.0.1:9", "--selftest", "--out", "/tmp/a", "--out",
                                     "/tmp/b", "--key", "--secret-1", "--todo-actions"});
    EXPECT_EQ(st.mode, CommandLine::Mode::selfTest);
    EXPECT_EQ(st.out, QStringLiteral("/tmp/a")) << "the first value counts";
    EXPECT_EQ(st.server, QStringLiteral("http://127.0.0.1:9"));
    EXPECT_EQ(st.key, QStringLiteral("--secret-1")) << "a key may look like an option";
    EXPECT_TRUE(st.todoActions);
    EXPECT_FALSE(st.platform);
    // The self-test wins over every other mode, help included.
    EXPECT_EQ(accepted({"--make-iconset", "/tmp/i", "--help", "--selftest"}).mode, CommandLine::Mode::selfTest);
    // Help wins over --render-previews, and --make-iconset below also wins over it.
    EXPECT_EQ(accepted({"--render-previews", "/tmp/p", "-h"}).mode, CommandLine::Mode::help);
    const CommandLine icons = accepted({"--render-previews", "/tmp/p", "--make-iconset", "/tmp/i"});
    EXPECT_EQ(icons.mode, CommandLine::Mode::makeIconset);
    EXPECT_EQ(icons.folder, QStringLiteral("/tmp/i"));

    // Link words are collected verbatim and in order, with their case kept.
    const CommandLine app = accepted({"--sign-in", "ZELVAN://p/x", "--dump-menu", "--dump-menu-delay", "0.5",
                                      "--preview", "--wrap", "zelvan:board"});
    EXPECT_EQ(app.mode, CommandLine::Mode::app);
    EXPECT_TRUE(app.signIn && app.dumpMenu && app.preview && app.wrap && app.diagnostic());
    EXPECT_FALSE(app.retryPending || app.uiCheck);
    EXPECT_EQ(app.dumpMenuDelay, 0.5);
    EXPECT_EQ(app.links, (QStringList{"ZELVAN://p/x", "zelvan:board"}));

    // --board-check takes an optional URL. A word that does not parse as a URL is still consumed
    // and leaves the value empty, and a following option is read as an option.
    EXPECT_EQ(accepted({"--board-check"}).boardCheckUrl, std::nullopt);
    EXPECT_EQ(accepted({"--board-check", "zelvan://board"}).boardCheckUrl, QUrl("zelvan://board"));
    EXPECT_EQ(accepted({"--board-check", "not a url"}).boardCheckUrl, std::nullopt);
    EXPECT_TRUE(accepted({"--board-check", "--sign-in"}).signIn);
}

// A number that is not one, or not a sane one, falls back to the default;
// a huge one is cut to a day.
TEST(CommandLine, SecondsThatMakeSense)
{
    // A missing, non-numeric, infinite, NaN or negative number gives the default of 5, and 0 is
    // kept. 1e300 is cut to 86400, which is a day in seconds.
    const struct {
        std::initializer_list<const char*> words;
        double rec;
    } cases[] = {
        {{"--rec-test"}, 5},         {{"--rec-test", "2.5"}, 2.5}, {{"--rec-test", "0"}, 0},
        {{"--rec-test", "soon"}, 5}, {{"--rec-test", "inf"}, 5},   {{"--rec-test", "nan"}, 5},
        {{"--rec-test", "1e300"}, 86400}, {{"--rec-test", "--retry-pending"}, 5}, {{"--rec-test", "-3"}, 5},
    };
    for (const auto& c : cases) {
        const CommandLine l = accepted(c.words);
        EXPECT_EQ(l.mode, CommandLine::Mode::recTest);
        EXPECT_EQ(l.recSeconds, c.rec) << *c.words.begin();
    }
    // The default delay for --dump-menu is 4.
    EXPECT_EQ(accepted({"--dump-menu", "--dump-menu-delay", "later"}).dumpMenuDelay, 4);
    // "-v" is not taken as the number; it is parsed as an option and refused.
    EXPECT_EQ(refusal({"--rec-test", "-v"}), "zelvan: unknown option '-v'");
}

TEST(CommandLine, WhatItDoesNotUnderstandIsRefused)
{
    const struct {
        std::initializer_list<const char*> words;
        const char* says;
    } cases[] = {
        {{"--bogus"}, "zelvan: unknown option '--bogus'"},
        {{"--out=/tmp/a", "--selftest"}, "zelvan: unknown option '--out=/tmp/a'"},
        {{"-platform", "offscreen"}, "zelvan: unknown option '-platform'"},
        {{"board"}, "zelvan: unexpected argument 'board'"},
        {{"--selftest", "--out"}, "zelvan: --out needs a folder"},
        {{"--selftest", "--out", "--server", "http://127.0.0.1:1"}, "zelvan: --out needs a folder"},
        {{"--selftest", "--server", "--todo-actions"}, "zelvan: --server needs a URL"},
        {{"--selftest", "--platform", ""}, "zelvan: --platform needs a URL"},
        {{"--selftest", "--key"}, "zelvan: --key needs a key"},
        {{"--selftest", "--platform", "localhost"}, "zelvan: --platform needs an http or https URL, not 'localhost'"},
        {{"--selftest", "--key", "k\r\nX: 1"}, "zelvan: the value of --key holds a control character"},
        {{"--todo-actions"}, "zelvan: --todo-actions goes with --selftest"},
        {{"--wrap"}, "zelvan: --wrap goes with --preview"},
        {{"--dump-menu-delay", "1"}, "zelvan: --dump-menu-delay goes with --dump-menu"},
        {{"--render-previews"}, "zelvan: --render-previews needs a folder"},
        {{"--selftest", "zelvan://board"}, "zelvan: unexpected argument 'zelvan://board'"},
        {{"a\nb"}, "zelvan: unexpected argument 'a b'"},
    };
    // The first word of each case labels its failure.
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.words), QString::fromUtf8(c.says)) << *c.words.begin();
}

// The board's own process is the tray app's to start: for anyone else the
// switch does not exist, the usage never names it, and even its parent may not
// add a word to it.
TEST(CommandLine, TheBoardProcessIsOnlyForTheProgramItself)
{
    // Accepted results become "mode N", so both outcomes compare as strings.
    const auto parse = [](std::initializer_list<const char*> words, CommandLine::Caller caller) {
        const auto parsed = CommandLine::parse(line(words), caller);
        const auto* r = std::get_if<CommandLine::Refusal>(&parsed);
        return r ? r->message : QStringLiteral("mode %1").arg(int(std::get<CommandLine>(parsed).mode));
    };
    using C = CommandLine::Caller;
    const QString boardMode = QStringLiteral("mode %1").arg(int(CommandLine::Mode::boardProcess));
    EXPECT_EQ(parse({"--board-process"}, C::anyone), "zelvan: unknown option '--board-process'");
    EXPECT_EQ(parse({"--board-process"}, C::thisProgram), boardMode);
    // Anything next to --board-process is refused, whether a link, another option or the same
    // switch repeated.
    EXPECT_EQ(parse({"--board-process", "zelvan://board"}, C::thisProgram),
              "zelvan: --board-process goes alone");
    EXPECT_EQ(parse({"--sign-in", "--board-process"}, C::thisProgram), "zelvan: --board-process goes alone");
    EXPECT_EQ(parse({"--board-process", "--board-process"}, C::thisProgram), "zelvan: --board-process goes alone");
    // The usage text never names the switch.
    EXPECT_FALSE(QString::fromUtf8(CommandLine::usage()).contains("--board-process"));
}
