/*
 * Normalises and compares the base addresses that keys are sent to. clean trims and strips
 * trailing slashes before every parse, the locality and plain-http checks decide which hosts may
 * get the account key, resolve turns a path or absolute text into an absolute Url, and sameOrigin
 * compares scheme and authority as text.
 */
#include "core/Address.h"

namespace Address {

namespace {

// "scheme://authority" lower-cased, or nothing for a reference without both.
std::optional<QString> originOf(const Url& url)
{
    const QString& text = url.text();
    const qsizetype start = text.indexOf(QStringLiteral("://"));
    if (!url.hasScheme() || !url.host() || start < 0)
        return std::nullopt;
    qsizetype end = start + 3;
    while (end < text.size() && text[end] != u'/' && text[end] != u'?' && text[end] != u'#')
        ++end;
    return text.left(end).toLower();
}

bool isLocalHost(const QString& host)
{
    // Exact and case-sensitive, so "LOCALHOST" is not matched here.
    return host == u"127.0.0.1" || host == u"localhost" || host == u"::1" || host.endsWith(u".localhost");
}

} // namespace

QString clean(const QString& text)
{
    QString out = text.trimmed();
    while (out.endsWith(u'/'))
        out.chop(1);
    return out;
}

bool isLocal(const QString& base)
{
    const auto url = Url::parse(clean(base));
    return url && url->host() && isLocalHost(*url->host());
}

bool plainToAnotherMachine(const QString& url)
{
    const auto parsed = Url::parse(clean(url));
    if (!parsed || parsed->scheme().compare(u"http", Qt::CaseInsensitive) != 0)
        return false;
    // The host is lower-cased first, so "LOCALHOST" counts as this machine here though isLocal
    // says no; a missing host counts as another machine.
    return !parsed->host() || !isLocalHost(parsed->host()->toLower());
}

QString plainHttpRefusal(const QString& where)
{
    return QStringLiteral("the account key is not sent over plain http to ") + where
        + QStringLiteral(": use https, or http only on this machine");
}

std::optional<Url> resolve(const QString& text, const QString& base)
{
    if (auto url = Url::parse(text); url && url->hasScheme())
        return url;
    const QString path = text.startsWith(u'/') ? text : u'/' + text;
    auto url = Url::parse(clean(base) + path);
    // A base without a scheme would give a relative reference, which no
    // caller can open or send.
    if (!url || !url->hasScheme())
        return std::nullopt;
    return url;
}

bool sameOrigin(const Url& url, const QString& base)
{
    const auto baseURL = Url::parse(clean(base));
    const auto a = originOf(url);
    // Both must have an origin; two references that both lack one never match.
    return a && baseURL && a == originOf(*baseURL);
}

} // namespace Address
