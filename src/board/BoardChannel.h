#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>
#include <variant>

// The lines between the tray app and the board's own process, one JSON object a
// line, each way a pipe. Either side reads the other's lines as input from
// outside: a line too long, of a kind the reader does not take or with a value
// that cannot be what its kind carries is refused whole, with its reason.
namespace BoardChannel {

// The longest line either side sends or reads, its end included.
constexpr qsizetype maxLine = 16 * 1024;

enum class Kind {
    // To the board.
    account,    // key: the account key, empty when signed out; first of all
    show,       // url: a board page, or none to raise the window as it is
    signedIn,   // key: the new account key
    signedOut,  //
    // From the board.
    link,        // link: a zelvan: link the user followed in the board
    settings,    // the board's "Settings…"
    unavailable, // why: the board's library could not be loaded
    signout,     // session: the web session the board signed out of, for the app to end
    closed,      // the window closed: the process is ending
    opened,      // a request sent before the app read `closed` opened it again
};

struct Message {
    Kind kind = Kind::show;
    QString value; // the key, link or reason; a page as text
};

// Which side reads: each takes only the kinds sent to it.
enum class Reader { board, app };

struct Refusal {
    QString reason;
};

// The line, its end included.
QByteArray encode(const Message& message);
// A line without its end. A page must be on `base`'s board.
std::variant<Message, Refusal> decode(const QByteArray& line, Reader reader, const QString& base);

// Bytes as they come off a pipe, cut into lines. A line longer than maxLine is
// dropped up to its end and said once as a refusal.
class Lines {
public:
    // Each whole line, or the refusal of an over-long one, in order.
    template <typename Each>
    void feed(const QByteArray& bytes, Each each)
    {
        buffer_ += bytes;
        qsizetype from = 0;
        for (qsizetype end; (end = buffer_.indexOf('\n', from)) >= 0; from = end + 1) {
            if (skipping_)
                skipping_ = false;
            else if (end - from >= maxLine)
                each(std::optional<QByteArray>());
            else
                each(std::optional<QByteArray>(buffer_.mid(from, end - from)));
        }
        buffer_.remove(0, from);
        if (buffer_.size() >= maxLine) {
            buffer_.clear();
            if (!skipping_)
                each(std::optional<QByteArray>());
            skipping_ = true;
        }
    }

private:
    QByteArray buffer_;
    bool skipping_ = false;
};

} // namespace BoardChannel
