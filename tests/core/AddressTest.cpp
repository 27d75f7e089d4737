/*
 * Tests the address helpers and the URL parser from tables of input and expected output, looping
 * over each table and adding the input to any failure message. Address::clean trims the text and
 * strips trailing slashes. isLocal and plainToAnotherMachine classify a base address by its parsed
 * host and scheme. resolve joins possibly relative text onto a cleaned base, and gives no URL when
 * nothing absolute results. Url::parse must keep the text exactly as given while exposing the
 * scheme and host, and toEncoded turns non-ASCII characters into percent escapes for sending.
 */
#include "core/Address.h"
#include "core/Url.h"

#include <gtest/gtest.h>

// Trimming comes before slash removal: "a/ " loses its space first, which leaves the slash
// trailing, so the result is "a". Any run of trailing slashes goes, so "/" and "///" both end
// empty. Letter case is never touched.
TEST(Address, CleanTrimsAndDropsEveryTrailingSlash)
{
    const std::pair<QString, QString> cases[] = {
        {"  http://h.example:8080//  ", "http://h.example:8080"},
        {"\n\thttps://a.b/c///\n", "https://a.b/c"},
        {"HTTP://Case.Stays/Path", "HTTP://Case.Stays/Path"},
        {"/", ""},
        {"///", ""},
        {"", ""},
        {"a/ ", "a"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(Address::clean(in), out) << in.toStdString();
}

TEST(Address, IsLocalComparesTheHostExactly)
{
    const std::pair<const char*, bool> cases[] = {
        {"http://localhost", true},
        {"http://localhost:7440/", true},
        {"http://127.0.0.1:7440//", true},
        {" http://[::1]:7440 ", true},
        {"https://team.localhost", true},
        {"http://a.b.localhost:9/x", true},
        {"http://LOCALHOST", false},
        {"http://Team.LOCALHOST", false},
        {"http://127.0.0.2", false},
        {"http://localhost.example.com", false},
        {"http://user@localhost.evil", false},
        {"https://zelvan.app", false},
        {"localhost:8080", false},    // "localhost" reads as the scheme; there is no host
        {"127.0.0.1:7440", false},    // no scheme, no host
        {"http://local host", false}, // not a URL
        {"", false},
    };
    for (const auto& [base, local] : cases)
        EXPECT_EQ(Address::isLocal(base), local) << base;
}

TEST(Address, PlainHttpToAnotherMachineIgnoresLetterCase)
{
    const std::pair<const char*, bool> cases[] = {
        {"http://LOCALHOST:18480", false},
        {"HTTP://127.0.0.1/", false},
        {"http://[::1]:7440", false},
        {"http://Team.LocalHost", false},
        {"https://zelvan.app", false},
        {"HTTPS://Zelvan.App", false},
        {"http://zelvan.app", true},
        {"HTTP://Example.COM:80", true},
        {"http://127.0.0.2:7440", true},
        {"http://localhost.example.com", true},
        {"http://user@localhost.evil", true},
    };
    for (const auto& [url, plain] : cases)
        EXPECT_EQ(Address::plainToAnotherMachine(url), plain) << url;
}

TEST(Address, ResolveKeepsAbsoluteTextAndJoinsRelativeOnes)
{
    struct Case {
        const char* text;
        const char* base;
        // An empty value means resolve must give no URL.
        std::optional<const char*> url;
    };
    const Case cases[] = {
        {"app/device?code=A", "http://127.0.0.1:7440/", "http://127.0.0.1:7440/app/device?code=A"},
        {"/app/device?code=A", " http://h:1// ", "http://h:1/app/device?code=A"},
        {"HTTPS://Example.COM/X?y=Z", "http://other", "HTTPS://Example.COM/X?y=Z"}, // unchanged, case and all
        {"https://a.b/p", "", "https://a.b/p"},
        {"", "http://h", "http://h/"},
        {"a b", "http://h", std::nullopt}, // a space is not allowed in a URL
        {"app", "", std::nullopt},         // no base: no absolute URL
        {"app", "not a base", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto url = Address::resolve(c.text, c.base);
        // ASSERT stops the test on a mismatch, so *c.url below is only read when both sides hold a
        // value.
        ASSERT_EQ(url.has_value(), c.url.has_value()) << c.text << " on " << c.base;
        if (url) {
            EXPECT_EQ(url->text(), QString::fromUtf8(*c.url)) << c.text;
        }
    }
}

// The built-in base must be https, already in cleaned form, and parse to a URL with a non-empty
// host.
TEST(Address, DefaultBaseIsACleanHttpsAddress)
{
    EXPECT_TRUE(Address::defaultBase.startsWith("https://"));
    EXPECT_EQ(Address::clean(Address::defaultBase), Address::defaultBase);
    const auto url = Url::parse(Address::defaultBase);
    ASSERT_TRUE(url && url->host());
    EXPECT_FALSE(url->host()->isEmpty());
}

// The parsed URL keeps its input as text: upper-case hosts, ports and escapes such as %2F all
// survive. An IPv6 host is reported without its brackets. A relative path or a scheme without "//"
// has no host.
TEST(Url, ParsesWithoutRewriting)
{
    struct Case {
        const char* text;
        bool valid;
        const char* scheme;
        // An empty value means host() must be absent.
        std::optional<const char*> host;
    };
    const Case cases[] = {
        {"http://LOCALHOST:80/x", true, "http", "LOCALHOST"},
        {"https://u:p@h.example:443/a?b=c#d", true, "https", "h.example"},
        {"http://[::1]:7440/", true, "http", "::1"},
        {"http://h/a%2Fb?q=%C3%A9", true, "http", "h"},
        {"/relative/path?x", true, "", std::nullopt},
        {"mailto:someone", true, "mailto", std::nullopt},
        {"http://h:8a/", false, "", std::nullopt},   // port must be digits
        {"http://[zz]/", false, "", std::nullopt},   // not an IPv6 literal
        {"http://h/%zz", false, "", std::nullopt},   // bad escape
        {"http://h/a#b#c", false, "", std::nullopt}, // second "#"
        {"http://h/a b", false, "", std::nullopt},   // space
        {"http://h/<x>", false, "", std::nullopt},
        {"http://h/\t", false, "", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto url = Url::parse(c.text);
        ASSERT_EQ(url.has_value(), c.valid) << c.text;
        if (!url)
            continue;
        // Equality with the input shows that parse normalizes nothing.
        EXPECT_EQ(url->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(url->scheme(), QString::fromUtf8(c.scheme)) << c.text;
        EXPECT_EQ(url->host().has_value(), c.host.has_value()) << c.text;
        if (c.host && url->host()) {
            EXPECT_EQ(*url->host(), QString::fromUtf8(*c.host)) << c.text;
        }
    }
}

TEST(Url, EncodesNonAsciiTextForTheWire)
{
    const auto url = Url::parse(QString::fromUtf8("http://h:1/api/todos/é日?day=ü"));
    ASSERT_TRUE(url);
    // toEncoded writes the UTF-8 bytes of non-ASCII path and query characters as percent escapes,
    // while toQUrl().path() gives the path decoded.
    EXPECT_EQ(url->toEncoded(), QByteArray("http://h:1/api/todos/%C3%A9%E6%97%A5?day=%C3%BC"));
    EXPECT_EQ(url->toQUrl().path(), QString::fromUtf8("/api/todos/é日"));
    // A no-break space is refused just as an ASCII space is.
    EXPECT_FALSE(Url::parse(QString::fromUtf8("http://h/a\u00a0b"))) << "no-break space";
}
