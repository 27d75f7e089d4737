// The lines between the tray app and the board's own process: each side takes
// only its own kinds, each value only in the shape its kind carries, and a line
// cut or run on never becomes a request.
#include "board/BoardChannel.h"

#include <gtest/gtest.h>

namespace {

using BoardChannel::Kind;
using BoardChannel::Reader;
// Base origin for every decode call in this file; a show url is accepted only on this origin and
// refused with its text otherwise.
const QString base = QStringLiteral("https://zelvan.app");

// What a reader makes of a line: the kind and value, or "refused: …".
std::string read(const QByteArray& line, Reader reader)
{
    // decode gives a variant of Refusal or Message, and read flattens either one into a single
    // string so a case is one EXPECT_EQ.
    const auto decoded = BoardChannel::decode(line, reader, base);
    if (const auto* r = std::get_if<BoardChannel::Refusal>(&decoded))
        return "refused: " + r->reason.toStdString();
    // Reached only when the variant is not a Refusal, so this std::get cannot throw.
    const auto& m = std::get<BoardChannel::Message>(decoded);
    // The form is "<kind number> <value>", the same as as() builds, so a kind with an empty value
    // ends in a trailing space.
    return std::to_string(int(m.kind)) + " " + m.value.toStdString();
}

// Builds the expected text for an accepted message; the empty default stands for a kind sent with
// no value, such as account without a key.
std::string as(Kind kind, const char* value = "")
{
    return std::to_string(int(kind)) + " " + value;
}

TEST(BoardChannel, EachSideTakesItsOwnKindsWithValuesOfTheirShape)
{
    // Each row holds a raw line, the side that reads it and the exact string read() must give.
    // Several kinds appear on both sides: the side that does not own a kind refuses it as unknown
    // (closed, signout, show, link). A kind given a field it does not carry, an account key with a
    // space or newline, an off-base or file: url and a line that is not a whole JSON object are
    // each refused.
    const struct {
        QByteArray line;
        Reader reader;
        std::string gives;
    } cases[] = {
        {R"({"kind":"account","key":"zv_abc123"})", Reader::board, as(Kind::account, "zv_abc123")},
        {R"({"kind":"account"})", Reader::board, as(Kind::account)},
        {R"({"kind":"signedIn"})", Reader::board, "refused: not an account key"},
        {R"({"kind":"account","key":"zv_a b"})", Reader::board, "refused: not an account key"},
        {R"({"kind":"account","key":"zv_a\nX"})", Reader::board, "refused: not an account key"},
        {R"({"kind":"show"})", Reader::board, as(Kind::show)},
        {R"({"kind":"show","url":"https://zelvan.app/app/p/x"})", Reader::board,
         as(Kind::show, "https://zelvan.app/app/p/x")},
        {R"({"kind":"show","url":"https://evil.example/app"})", Reader::board,
         "refused: not a page of the board: https://evil.example/app"},
        {R"({"kind":"show","url":"file:///etc/passwd"})", Reader::board,
         "refused: not a page of the board: file:///etc/passwd"},
        // Links are resolved by the app, which sends the board the page.
        {R"({"kind":"deepLink","link":"zelvan://p/alpha"})", Reader::board, "refused: an unknown kind: deepLink"},
        {R"({"kind":"link","link":"https://zelvan.app/app"})", Reader::app,
         "refused: not a zelvan: link: https://zelvan.app/app"},
        {R"({"kind":"link","link":"zelvan://p/a\nzelvan://p/b"})", Reader::app,
         "refused: not a zelvan: link: zelvan://p/a zelvan://p/b"},
        {R"({"kind":"signedOut","key":"zv_x"})", Reader::board, "refused: a value signedOut does not carry"},
        {R"({"kind":"show","url":7})", Reader::board, "refused: a value show does not carry"},
        {R"({"kind":"link","link":"zelvan://board"})", Reader::board, "refused: an unknown kind: link"},
        {R"({"kind":"link","link":"zelvan://board"})", Reader::app, as(Kind::link, "zelvan://board")},
        {R"({"kind":"settings"})", Reader::app, as(Kind::settings)},
        {R"({"kind":"closed"})", Reader::app, as(Kind::closed)},
        {R"({"kind":"opened"})", Reader::app, as(Kind::opened)},
        {R"({"kind":"closed"})", Reader::board, "refused: an unknown kind: closed"},
        {R"({"kind":"signout","session":"s1-Ab_9"})", Reader::app, as(Kind::signout, "s1-Ab_9")},
        {R"({"kind":"signout","session":"s1; other=2"})", Reader::app, "refused: not a web session"},
        {R"({"kind":"signout"})", Reader::app, "refused: not a web session"},
        {R"({"kind":"signout","session":"s1"})", Reader::board, "refused: an unknown kind: signout"},
        {R"({"kind":"unavailable","why":"not installed"})", Reader::app, as(Kind::unavailable, "not installed")},
        {R"({"kind":"show"})", Reader::app, "refused: an unknown kind: show"},
        {R"({"kind":"quit"})", Reader::app, "refused: an unknown kind: quit"},
        {R"(["show"])", Reader::board, "refused: not a JSON object"},
        {R"({"kind":"show")", Reader::board, "refused: not a JSON object"},
    };
    // Streaming the line names the failing row.
    for (const auto& c : cases)
        EXPECT_EQ(read(c.line, c.reader), c.gives) << c.line.toStdString();
}

// Each message is encoded and decoded by the side it is meant for; values hold quotes, "&", "%"
// and non-ASCII text.
TEST(BoardChannel, WhatOneSideWritesTheOtherReadsBack)
{
    for (const auto& [m, reader] : {std::pair{BoardChannel::Message{Kind::account, "zv_k"}, Reader::board},
                                    std::pair{BoardChannel::Message{Kind::show, "https://zelvan.app/app?a=1&b=%22"},
                                              Reader::board},
                                    std::pair{BoardChannel::Message{Kind::link, "zelvan://s/\u00e9"}, Reader::app}}) {
        const QByteArray line = BoardChannel::encode(m);
        // The newline is the frame end that the reading side splits on.
        ASSERT_TRUE(line.endsWith('\n'));
        // A second newline would mean the value itself broke the frame into two lines.
        ASSERT_EQ(line.count('\n'), 1);
        // chopped(1) drops the terminator first, as decode is given lines without it.
        EXPECT_EQ(read(line.chopped(1), reader), as(m.kind, m.value.toUtf8().constData()));
    }
}

// Lines split anywhere by the pipe come out whole; one too long is dropped to
// its end and said once, and the line after it is read as it was sent.
TEST(BoardChannel, LinesComeWholeAndAnOverLongOneIsDroppedToItsEnd)
{
    std::vector<std::string> seen;
    BoardChannel::Lines lines;
    // Lines passes std::nullopt for a line it dropped as too long; the lambda records that as
    // "(too long)".
    const auto each = [&](const std::optional<QByteArray>& line) {
        seen.push_back(line ? line->toStdString() : std::string("(too long)"));
    };
    // This chunk ends mid-line, so nothing is emitted until the newline in the next feed completes
    // it.
    lines.feed("{\"a\"", each);
    // The trailing {"c stays buffered as an unfinished line.
    lines.feed(":1}\n{\"b\":2}\n{\"c", each);
    EXPECT_EQ(seen, (std::vector<std::string>{R"({"a":1})", R"({"b":2})"}));

    seen.clear();
    // A chunk of exactly maxLine bytes; on top of the buffered {"c it takes the pending line past
    // the limit.
    const QByteArray big(BoardChannel::maxLine, 'x');
    lines.feed(big, each);
    // A second oversized chunk of the same line must not be reported again.
    lines.feed(big, each);
    // "tail" up to its newline belongs to the dropped line and is discarded; the next line is read
    // normally.
    lines.feed("tail\n{\"d\":4}\n", each);
    EXPECT_EQ(seen, (std::vector<std::string>{"(too long)", R"({"d":4})"}));

    seen.clear();
    // Overflow, its end and the next line all arrive in one feed call, so recovery happens within
    // a single chunk.
    lines.feed(QByteArray(BoardChannel::maxLine + 10, 'y') + "\n{\"e\":5}\n", each);
    EXPECT_EQ(seen, (std::vector<std::string>{"(too long)", R"({"e":5})"}));
}

} // namespace
