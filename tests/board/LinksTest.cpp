// Deep links, the web-host rules and the remembered session pages.
#include "board/DeepLink.h"
#include "board/SessionLinks.h"
#include "board/WebHosts.h"
#include "core/Accounts.h"
#include "core/Settings.h"

#include <QTemporaryDir>
#include "support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// Default base for page() and most cases.
const QString B = QStringLiteral("https://team.example.com");

// Folds parse and webURL into one string: "nil" when the link does not parse, "no url" when it
// parses but yields no page for this base, otherwise the encoded URL.
QString page(const QString& link, const QString& base = B, const DeepLink::Known& known = {})
{
    const auto parsed = DeepLink::parse(link);
    if (!parsed)
        return QStringLiteral("nil");
    // known lets the caller supply a page for a session id; the default supplies none.
    const auto url = parsed->webURL(base, known);
    return url ? QString::fromUtf8(url->toEncoded()) : QStringLiteral("no url");
}

TEST(DeepLink, LinksGiveTheirBoardPages)
{
    // The cases show that the scheme matches in any case, with or without "//". The board and app
    // hosts and an empty host all open /app. A project alone or followed by "board" in any case
    // opens its /#/board page, and queries are dropped. Slug edges are trimmed ("%20alpha%20"
    // gives alpha) while an inner space stays encoded. A bad escape such as "%zz" is kept as text,
    // so it becomes %25zz. ":" in ids is percent-encoded. An empty slug, a card with no id,
    // another host, an https link and a bare word do not parse.
    const struct {
        const char* link;
        QString page;
    } cases[] = {
        {"zelvan://p/alpha/card/t:42", B + "/app/p/alpha/#/board?card=t%3A42"},
        {"zelvan://p/web%20team/card/c7", B + "/app/p/web%20team/#/board?card=c7"},
        {"zelvan://session/rec:20261031-1", B + "/app/r/rec%3A20261031-1"},
        {"zelvan://r/rec:1", B + "/app/r/rec%3A1"},
        {"zelvan://p/alpha/board", B + "/app/p/alpha/#/board"},
        {"zelvan://p/alpha", B + "/app/p/alpha/#/board"},
        {"zelvan://p/Alpha/BOARD", B + "/app/p/Alpha/#/board"},
        {"zelvan:board", B + "/app"},
        {"zelvan://board", B + "/app"},
        {"ZELVAN://board/", B + "/app"},
        {"zelvan://app", B + "/app"},
        {"zelvan:///board", B + "/app"},
        {"zelvan:p/alpha?x=1", B + "/app/p/alpha/#/board"},
        {"zelvan://p/%20alpha%20/", B + "/app/p/alpha/#/board"},
        {"zelvan://p/100%25/", B + "/app/p/100%25/#/board"},
        {"zelvan://p/bad%zz", B + "/app/p/bad%25zz/#/board"},
        {"zelvan://p//card/x", "nil"},
        {"zelvan://p/alpha/card", "nil"},
        {"zelvan://team.example.com/app", "nil"},
        {"zelvan://", "nil"},
        {"zelvan:", "nil"},
        {"https://team.example.com/app", "nil"},
        {"board", "nil"},
    };
    // The streamed link names the failing row.
    for (const auto& c : cases)
        EXPECT_EQ(page(c.link), c.page) << c.link;
}

TEST(DeepLink, BasesAndKnownSessionPages)
{
    // A base padded with spaces and trailing slashes still gives B + "/app", so the base is
    // trimmed and its trailing slashes dropped before the path is joined.
    EXPECT_EQ(page("zelvan://board", "  https://team.example.com//  "), B + "/app");
    // A local http base with a port is kept as given.
    EXPECT_EQ(page("zelvan://p/alpha/card/t:1", "http://127.0.0.1:7440/"),
              "http://127.0.0.1:7440/app/p/alpha/#/board?card=t%3A1");
    // known answers a single id; for it the remembered page replaces the /app/r/ URL whole, even
    // on another host, while any other id falls back to the base.
    const auto known = [](const QString& id) -> std::optional<QUrl> {
        if (id == u"rec:20261031-1")
            return QUrl("https://acme.example.org/#/library/call/rec%3A20261031-1");
        return std::nullopt;
    };
    EXPECT_EQ(page("zelvan://session/rec:20261031-1", B, known),
              "https://acme.example.org/#/library/call/rec%3A20261031-1");
    EXPECT_EQ(page("zelvan://session/other", B, known), B + "/app/r/other");
    // An empty base: the link parses but webURL yields nothing.
    EXPECT_EQ(page("zelvan://board", ""), "no url");
}

TEST(DeepLink, DescribesAndComesBackFromWebPages)
{
    // describe prints the link kind with its quoted fields, the form used in log text.
    EXPECT_EQ(DeepLink::card("p1", "7").describe(), R"(card(slug: "p1", id: "7"))");
    EXPECT_EQ(DeepLink::board().describe(), "board");
    EXPECT_EQ(DeepLink::session("a").describe(), R"(session(id: "a"))");
    // Session and project links with the same id compare unequal, so the kind is part of equality.
    EXPECT_NE(DeepLink::session("a"), DeepLink::project("a"));
    // Text from a link cannot start a log line of its own or flood the log.
    const auto hostile = DeepLink::parse(
        "zelvan://p/x%0A2026-01-01 09:00:00  sign-in: signed in as eve%1B[2J%07%00/card/" + QString(700'000, 'y'));
    // parse still accepts a link with control characters and a 700,000-character card id.
    ASSERT_TRUE(hostile);
    const QString text = hostile->describe();
    // Newline, escape, bell and NUL must all be gone from the description.
    EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; }))
        << text.left(120).toStdString();
    // Each control character becomes a space, so the fake timestamp stays inside the quoted slug
    // rather than starting a line.
    EXPECT_TRUE(text.startsWith(R"(card(slug: "x 2026-01-01 09:00:00  sign-in: signed in as eve [2J  )")) << text.left(120).toStdString();
    // The huge card id is cut so the whole description stays within 200 characters.
    EXPECT_LE(text.size(), 200);

    // from maps a board web page back to a link: /app/ gives the board link.
    EXPECT_EQ(DeepLink::from(QUrl(B + "/app/"), B), QUrl("zelvan://board"));
    // /app/r/<id> gives a session link with ":" percent-encoded.
    EXPECT_EQ(DeepLink::from(QUrl(B + "/app/r/rec:9"), B)->toEncoded(), "zelvan://session/rec%3A9");
    // A project page without its board fragment is not mapped back, and neither is a page on
    // another host.
    EXPECT_FALSE(DeepLink::from(QUrl(B + "/app/p/x"), B));
    EXPECT_FALSE(DeepLink::from(QUrl("https://elsewhere.example/app"), B));
}

TEST(WebHosts, WhatStaysInTheWindow)
{
    const QString local = QStringLiteral("http://127.0.0.1:7440");
    // Each URL is checked twice: staysInWindow (may load in the window) and isBoard (is the board
    // itself). The app's own host and its www host count as the board beside the base host. The
    // team's gateway login and blob:, about: and data: pages stay but are not the board. Plain
    // http to an https host, other hosts, another gateway team, https on the local http base,
    // another local port, a non-default port and the custom link scheme are neither. An explicit
    // :443 counts as the default port.
    const struct {
        const char* url;
        QString base;
        bool stays;
        bool board;
    } cases[] = {
        {"https://zelvan.app/app", B, true, true},
        {"https://www.zelvan.app/app", B, true, true},
        {"https://zelvan.cloudflareaccess.com/cdn-cgi/access/login/team.example.com", B, true, false},
        {"blob:https://zelvan.app/1234", B, true, false},
        {"about:blank", B, true, false},
        {"data:text/html,hi", B, true, false},
        {"https://team.example.com/app", B, true, true},
        {"http://team.example.com/app", B, false, false},
        {"https://acme.legacy.example/#/board", B, false, false},
        {"http://zelvan.app/app", B, false, false},
        {"https://example.org/", B, false, false},
        // Only our own team's gateway login.
        {"https://other.cloudflareaccess.com/cdn-cgi/access/login/x", B, false, false},
        {"http://127.0.0.1:7440/app", local, true, true},
        {"https://127.0.0.1:7440/app", local, false, false},
        // Another service on the developer's machine is not the board.
        {"http://127.0.0.1:9999/app", local, false, false},
        {"https://team.example.com:443/app", B, true, true},
        {"https://team.example.com:8443/app", B, false, false},
        {"zelvan://board", B, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WebHosts::staysInWindow(QUrl(c.url), c.base), c.stays) << c.url;
        EXPECT_EQ(WebHosts::isBoard(QUrl(c.url), c.base), c.board) << c.url;
    }
    // isAuth matches the gateway host in any case but only over https.
    EXPECT_TRUE(WebHosts::isAuth(QUrl("https://ZELVAN.cloudflareaccess.com/x")));
    EXPECT_FALSE(WebHosts::isAuth(QUrl("http://zelvan.cloudflareaccess.com/x")));
}

TEST(WebHosts, CookieDomains)
{
    // Cookie domains match the app's hosts, the team's gateway host and the base host, ignoring a
    // leading dot and case. The bare gateway domain, a host that only begins with the app's
    // domain, an empty domain and unrelated hosts are refused.
    const struct {
        const char* domain;
        bool ours;
    } cases[] = {
        {".zelvan.app", true},           {"www.zelvan.app", true},           {"zelvan.cloudflareaccess.com", true},
        {"team.example.com", true},      {".TEAM.example.com", true},        {"other.cloudflareaccess.com", false},
        {"cloudflareaccess.com", false}, {"zelvan.app.evil.example", false}, {"", false},
        {"example.com", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebHosts::isZelvanCookie(c.domain, B), c.ours) << c.domain;
}

TEST(WebHosts, OneTimeLinks)
{
    // A relative one-time path, with or without a leading slash, resolves against the base with or
    // without a trailing slash.
    EXPECT_EQ(WebHosts::validAppSessionURL(QStringLiteral("/auth/app?t=1"), B), QUrl(B + "/auth/app?t=1"));
    EXPECT_EQ(WebHosts::validAppSessionURL(QStringLiteral("auth/app?t=1"), B + "/"), QUrl(B + "/auth/app?t=1"));
    // An absolute URL on another host, or the base host over http, is refused.
    EXPECT_FALSE(WebHosts::validAppSessionURL(QStringLiteral("https://evil.example/auth/app?t=1"), B));
    EXPECT_FALSE(WebHosts::validAppSessionURL(QStringLiteral("http://team.example.com/auth/app?t=1"), B));
    // No path at all gives no URL, while a local http base is accepted as it is.
    EXPECT_FALSE(WebHosts::validAppSessionURL(std::nullopt, B));
    EXPECT_EQ(WebHosts::validAppSessionURL(QStringLiteral("/auth/app?t=1"), "http://127.0.0.1:7440"),
              QUrl("http://127.0.0.1:7440/auth/app?t=1"));
}

// Every test gets a fresh temporary directory, so the settings file starts empty. Member order
// matters: dir must exist before settings takes its path, and settings before accounts, which
// reads from it.
class SessionLinksTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Settings settings{std::make_unique<Settings::Store>(dir.filePath("s.conf"))};
    Accounts accounts{settings};
};

TEST_F(SessionLinksTest, KeepsTheNewest200AndMovesARememberedIdToTheEnd)
{
    // Remembers 201 ids, rec:0 to rec:200; the cap of 200 evicts the oldest, rec:0.
    for (int i = 0; i <= 200; ++i)
        SessionLinks::remember(settings, "rec:" + QString::number(i), QUrl(B + "/app/r/" + QString::number(i)));
    EXPECT_FALSE(SessionLinks::link(accounts, "rec:0"));
    EXPECT_EQ(SessionLinks::link(accounts, "rec:1"), QUrl(B + "/app/r/1"));

    // Remembering rec:1 again replaces its URL and moves it to the newest end. Of the 399 entries
    // after the loop below, the oldest 199 (rec:2 to rec:200) are dropped, and rec:1 survives with
    // rec:201 to rec:399.
    SessionLinks::remember(settings, "rec:1", QUrl(B + "/app/r/new"));
    for (int i = 201; i < 400; ++i)
        SessionLinks::remember(settings, "rec:" + QString::number(i), QUrl(B + "/x"));
    EXPECT_EQ(SessionLinks::link(accounts, "rec:1"), QUrl(B + "/app/r/new"));
    EXPECT_FALSE(SessionLinks::link(accounts, "rec:2"));

    // An empty id or a missing URL must leave the stored value untouched.
    const QVariant before = settings.d().value("board.sessionLinks");
    SessionLinks::remember(settings, "", QUrl(B));
    SessionLinks::remember(settings, "rec:5", std::nullopt);
    EXPECT_EQ(settings.d().value("board.sessionLinks"), before);
}

// The board's process reads the links from the file: each one reaches the disk
// within a turn or two of being remembered, whatever was written before it.
TEST_F(SessionLinksTest, EachLinkReachesTheFile)
{
    // Reads the raw file rather than going through Settings, to see what another process would
    // read.
    const auto onDisk = [&] {
        QFile f(settings.d().fileName());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    for (int i = 1; i <= 3; ++i) {
        const QByteArray id = "rec:" + QByteArray::number(i);
        SessionLinks::remember(settings, QString::fromLatin1(id), QUrl(B + "/app/r/" + QString::number(i)));
        // Polls until this id is in the file, within the timeout; on failure the file's content is
        // printed.
        EXPECT_TRUE(waitFor([&] { return onDisk().contains(id); }, 30)) << id.toStdString() << "\n"
                                                                         << onDisk().toStdString();
    }
}

TEST_F(SessionLinksTest, FallsBackToTheLastFilingAndSurvivesAForeignValue)
{
    // With nothing remembered, link falls back to the last filed session when its id matches,
    // building base + "/app/r/" with the id encoded; another id gets nothing.
    settings.setPlatformBase(B);
    settings.setLastFiled(FiledRef{"rec:7", "Standup", FiledRef::personal, QDateTime::currentDateTimeUtc()});
    EXPECT_EQ(SessionLinks::link(accounts, "rec:7"), QUrl(B + "/app/r/rec%3A7"));
    EXPECT_FALSE(SessionLinks::link(accounts, "rec:8"));

    // A stored value of the wrong shape, with a number where a URL belongs, gives no link, and
    // remember then replaces it.
    settings.d().setValue("board.sessionLinks", "[[\"rec:8\", 3]]");
    EXPECT_FALSE(SessionLinks::link(accounts, "rec:8"));
    SessionLinks::remember(settings, "rec:8", QUrl(B + "/app/r/8"));
    EXPECT_EQ(SessionLinks::link(accounts, "rec:8"), QUrl(B + "/app/r/8"));
}

} // namespace
