/*
 * Turns channel messages into one compact JSON line and back, using one table of kinds that pairs
 * each with its name, the single field it may carry and the side that reads it. encode writes that
 * field only when the value is non-empty. decode refuses, with a reason, a line that is too long,
 * is not a JSON object, names a kind the reader does not take, has a key other than "kind" and
 * that field, or has a value wrongValue rejects for its kind.
 */
#include "board/BoardChannel.h"

#include "board/WebHosts.h"
#include "board/WebSignout.h"
#include "core/CommandLine.h"
#include "core/Log.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace BoardChannel {

namespace {

struct KindName {
    Kind kind;
    const char* name;
    const char* field; // the one value it carries, or none
    Reader reader;
};

// Every Kind needs a row here: named dereferences its search result without checking for the end.
constexpr KindName kinds[] = {
    {Kind::account, "account", "key", Reader::board},
    {Kind::show, "show", "url", Reader::board},
    {Kind::signedIn, "signedIn", "key", Reader::board},
    {Kind::signedOut, "signedOut", nullptr, Reader::board},
    {Kind::link, "link", "link", Reader::app},
    {Kind::settings, "settings", nullptr, Reader::app},
    {Kind::unavailable, "unavailable", "why", Reader::app},
    {Kind::signout, "signout", "session", Reader::app},
    {Kind::closed, "closed", nullptr, Reader::app},
    {Kind::opened, "opened", nullptr, Reader::app},
};

const KindName& named(Kind kind)
{
    return *std::find_if(std::begin(kinds), std::end(kinds), [&](const KindName& k) { return k.kind == kind; });
}

// An account key as the platform hands it out: printable, no space, bounded.
bool keyText(const QString& key)
{
    // Allows only ASCII 0x21 to 0x7e, so an empty key passes; account accepts that as signed out,
    // while signedIn rejects it below.
    return key.size() <= 512
        && std::all_of(key.begin(), key.end(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
}

bool oneLine(const QString& text, qsizetype longest)
{
    // True when the text fits the length and Log::oneLine leaves it unchanged.
    return text.size() <= longest && Log::oneLine(text) == text;
}

// Why the value cannot be what the kind carries; nothing when it can.
std::optional<QString> wrongValue(Kind kind, const QString& value, const QString& base)
{
    switch (kind) {
    case Kind::account:
    case Kind::signedIn:
        if (!keyText(value) || (kind == Kind::signedIn && value.isEmpty()))
            return QStringLiteral("not an account key");
        return std::nullopt;
    case Kind::show: {
        // An empty page means raise the window as it is, so no address is checked.
        if (value.isEmpty())
            return std::nullopt;
        const QUrl url(value, QUrl::StrictMode);
        if (!oneLine(value, 4096) || !url.isValid() || !WebHosts::isBoard(url, base))
            return QStringLiteral("not a page of the board: ") + Log::oneLine(value.left(200));
        return std::nullopt;
    }
    case Kind::link:
        if (!oneLine(value, 2048) || !CommandLine::isLink(value))
            return QStringLiteral("not a zelvan: link: ") + Log::oneLine(value.left(200));
        return std::nullopt;
    case Kind::unavailable:
        if (!oneLine(value, 300))
            return QStringLiteral("a reason that is no line of text");
        return std::nullopt;
    case Kind::signout:
        if (!WebSignout::isSession(value.toUtf8()))
            return QStringLiteral("not a web session");
        return std::nullopt;
    case Kind::signedOut:
    case Kind::settings:
    case Kind::closed:
    case Kind::opened:
        return std::nullopt;
    }
    // Reached only for a value outside the enum's named kinds.
    return QStringLiteral("unknown kind");
}

} // namespace

QByteArray encode(const Message& message)
{
    const KindName& k = named(message.kind);
    QJsonObject o{{QStringLiteral("kind"), QLatin1String(k.name)}};
    // An empty value leaves the field out, and decode then yields an empty value, so empty
    // round-trips.
    if (k.field && !message.value.isEmpty())
        o.insert(QLatin1String(k.field), message.value);
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

std::variant<Message, Refusal> decode(const QByteArray& line, Reader reader, const QString& base)
{
    // maxLine counts the line's end, which is already cut off here, so the longest accepted line
    // is 16383 bytes.
    if (line.size() >= maxLine)
        return Refusal{QStringLiteral("a line too long")};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return Refusal{QStringLiteral("not a JSON object")};
    const QJsonObject o = doc.object();
    const QString name = o.value(QStringLiteral("kind")).toString();
    const auto known = std::find_if(std::begin(kinds), std::end(kinds), [&](const KindName& k) {
        return k.reader == reader && name == QLatin1String(k.name);
    });
    if (known == std::end(kinds))
        return Refusal{QStringLiteral("an unknown kind: ") + Log::oneLine(name.left(40))};
    Message m{known->kind, {}};
    // Any key besides "kind" must be the kind's own field holding a string;
    // {"kind":"signedOut","key":"x"} is refused, since signedOut carries none. A missing field
    // leaves the value empty for wrongValue to judge.
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (it.key() == QStringLiteral("kind"))
            continue;
        if (!known->field || it.key() != QLatin1String(known->field) || !it.value().isString())
            return Refusal{QStringLiteral("a value %1 does not carry").arg(name)};
        m.value = it.value().toString();
    }
    if (const auto wrong = wrongValue(m.kind, m.value, base))
        return Refusal{*wrong};
    return m;
}

} // namespace BoardChannel
