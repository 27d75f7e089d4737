/*
 * Tests JSONFile, which writes a value through its toJson and reads it back through a static
 * fromJson, using two small records built on Json::put and Json::Reader. Written files hold dates
 * as whole UTC seconds with a "Z", leave out absent optional fields, sort their keys, are
 * pretty-printed and have mode 0600. A read gives nothing for any text that does not decode
 * completely, or for a missing file. A failed write throws WriteError and leaves the earlier file
 * as it was.
 */
#include "core/JSONFile.h"

#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

// A nested record; both fields are required, so an element holding only "name" fails the whole
// read.
struct Child {
    QString name;
    double t = 0;

    QJsonObject toJson() const
    {
        QJsonObject o;
        Json::put(o, "name", name);
        Json::put(o, "t", t);
        return o;
    }
    static Child fromJson(const QJsonObject& o)
    {
        const Json::Reader r(o);
        return {r.get<QString>("name"), r.get<double>("t")};
    }
    // The defaulted comparison lets EXPECT_EQ compare whole records after a round trip.
    bool operator==(const Child&) const = default;
};

// Covers each value kind the helpers handle: string, date-time, int, bool, optional string and
// date, and a list of records.
struct Sample {
    QString title;
    QDateTime started;
    int count = 0;
    bool done = false;
    std::optional<QString> note;
    std::optional<QDateTime> ended;
    std::vector<Child> children;

    QJsonObject toJson() const
    {
        QJsonObject o;
        Json::put(o, "title", title);
        Json::put(o, "started", started);
        Json::put(o, "count", count);
        Json::put(o, "done", done);
        // An empty optional writes no key at all; the round-trip test checks that no "null"
        // appears.
        Json::put(o, "note", note);
        Json::put(o, "ended", ended);
        Json::put(o, "children", children);
        return o;
    }
    static Sample fromJson(const QJsonObject& o)
    {
        const Json::Reader r(o);
        // get requires the key with the right type, and opt allows it to be absent. The braces
        // fill the fields in declaration order.
        return {r.get<QString>("title"),
                r.get<QDateTime>("started"),
                r.get<int>("count"),
                r.get<bool>("done"),
                r.opt<QString>("note"),
                r.opt<QDateTime>("ended"),
                r.get<std::vector<Child>>("children")};
    }
    bool operator==(const Sample&) const = default;
};

Sample sample()
{
    // The 987 ms in the start time let the round trip show that fractions are dropped on write.
    return {"Design sync",
            QDateTime(QDate(2025, 1, 31), QTime(8, 5, 3, 987), QTimeZone::utc()),
            3,
            true,
            std::nullopt,
            std::nullopt,
            {{"a", 0.5}, {"b", 12.25}}};
}

} // namespace

TEST(JSONFile, RoundTripKeepsWholeSecondsAndLeavesOutAbsentFields)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath("meta.json");
    const Sample in = sample();
    JSONFile::write(in, path);

    const QByteArray text = readFile(path);
    EXPECT_TRUE(text.contains("\"started\": \"2025-01-31T08:05:03Z\"")) << text.constData();
    EXPECT_FALSE(text.contains("note")) << "absent optional fields are left out, never null";
    EXPECT_FALSE(text.contains("null"));
    EXPECT_TRUE(text.indexOf("\"children\"") < text.indexOf("\"count\"")
                && text.indexOf("\"count\"") < text.indexOf("\"title\""))
        << "keys are sorted";
    EXPECT_TRUE(text.contains('\n')) << "pretty-printed";
    EXPECT_EQ(fileMode(path), 0600);

    const auto out = JSONFile::read<Sample>(path, OwnFiles::Kind::sessionMeta);
    ASSERT_TRUE(out);
    Sample expected = in;
    // The expected value loses the 987 ms, because the file keeps whole seconds only.
    expected.started = QDateTime(QDate(2025, 1, 31), QTime(8, 5, 3), QTimeZone::utc());
    EXPECT_EQ(*out, expected);

    Sample full = expected;
    full.note = "hello";
    full.ended = expected.started.addSecs(90);
    // Writing again to the same path replaces the file; with both optionals set, the round trip is
    // exact.
    JSONFile::write(full, path);
    EXPECT_EQ(JSONFile::read<Sample>(path, OwnFiles::Kind::sessionMeta), full);
}

TEST(JSONFile, AnythingThatDoesNotDecodeCountsAsAbsent)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath("x.json");
    // The baseline decodes, so each bad entry below fails because of the single field it changes.
    const QByteArray good = R"({"title":"t","started":"2025-01-31T08:05:03Z","count":1,"done":false,"children":[]})";
    writeFile(path, good);
    ASSERT_TRUE(JSONFile::read<Sample>(path, OwnFiles::Kind::sessionMeta)) << "the baseline decodes";

    // Reads are strict. A date needs the full form with an upper-case "Z", no fraction, no offset
    // and a real calendar day. An int must not be 1.5 or "1", a bool must not be 0, and an
    // optional field that is present must still have the right type.
    const QByteArray bad[] = {
        "",
        "{",
        "[]",
        "null",
        R"({"started":"2025-01-31T08:05:03Z","count":1,"done":false,"children":[]})",                  // no title
        R"({"title":null,"started":"2025-01-31T08:05:03Z","count":1,"done":false,"children":[]})",     // null required
        R"({"title":"t","started":"2025-01-31","count":1,"done":false,"children":[]})",                // bad date
        R"({"title":"t","started":"2025-01-31T08:05:03.120Z","count":1,"done":false,"children":[]})",  // a fraction
        R"({"title":"t","started":"2025-01-31T09:05:03+01:00","count":1,"done":false,"children":[]})", // an offset
        R"({"title":"t","started":"2025-01-31T08:05:03z","count":1,"done":false,"children":[]})",
        R"({"title":"t","started":"2025-02-30T08:05:03Z","count":1,"done":false,"children":[]})",
        R"({"title":"t","started":"2025-01-31T08:05:03Z","count":1,"done":false,"ended":"2025-01-31T08:05:03.5Z","children":[]})",
        R"({"title":"t","started":"2025-01-31T08:05:03Z","count":1.5,"done":false,"children":[]})",
        R"({"title":"t","started":"2025-01-31T08:05:03Z","count":"1","done":false,"children":[]})",
        R"({"title":"t","started":"2025-01-31T08:05:03Z","count":1,"done":0,"children":[]})",
        R"({"title":"t","started":"2025-01-31T08:05:03Z","count":1,"done":false,"note":5,"children":[]})",
        R"({"title":"t","started":"2025-01-31T08:05:03Z","count":1,"done":false,"children":[{"name":"a"}]})",
    };
    for (const QByteArray& text : bad) {
        writeFile(path, text);
        EXPECT_FALSE(JSONFile::read<Sample>(path, OwnFiles::Kind::sessionMeta)) << text.constData();
    }
    // A missing file also gives no value; nothing is thrown.
    EXPECT_FALSE(JSONFile::read<Sample>(tmp.filePath("missing.json"), OwnFiles::Kind::sessionMeta));
}

TEST(JSONFile, ListsOfRecordsAndUnknownKeys)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath("list.json");
    const std::vector<Child> in = {{"x", 1}, {"y", 2}};
    JSONFile::write(in, path);
    // A top-level array of records round-trips like an object does.
    EXPECT_EQ(JSONFile::read<std::vector<Child>>(path, OwnFiles::Kind::pinQueue), in);

    writeFile(path, R"([{"name":"x","t":1,"extra":true}])");
    // Unknown keys such as "extra" are ignored.
    EXPECT_EQ(JSONFile::read<std::vector<Child>>(path, OwnFiles::Kind::pinQueue), (std::vector<Child>{{"x", 1}}));
}

TEST(JSONFile, FailedWriteThrowsAndKeepsTheOldFile)
{
    QTemporaryDir tmp;
    // A missing parent folder makes the write throw.
    EXPECT_THROW(JSONFile::write(sample(), tmp.filePath("no/such/folder/x.json")), JSONFile::WriteError);

    // A directory in the way of the temporary file's rename.
    const QString path = tmp.filePath("busy");
    // A folder at the destination makes the final rename fail; the throw leaves the folder in
    // place.
    QDir(tmp.path()).mkdir("busy");
    EXPECT_THROW(JSONFile::write(sample(), path), JSONFile::WriteError);
    EXPECT_TRUE(QFileInfo(path).isDir());
}

TEST(JSONFile, AWriteCutShortFailsAndKeepsTheOldFile)
{
    // The "threadsafe" style re-runs the test binary for the child, so the file-size limit set
    // there never reaches this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A file-size limit cuts the write short, in a process of its own.
    EXPECT_EXIT(
        {
            QTemporaryDir tmp;
            const QString path = tmp.filePath("meta.json");
            JSONFile::write(sample(), path);
            const QByteArray before = readFile(path);
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = 100;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            Sample big = sample();
            big.title = QString(4000, u'x');
            bool threw = false;
            try {
                // The limit is 100 bytes and a 4000-character title is far larger, so this write
                // must fail. SIGXFSZ is ignored, which makes the oversized write return an error
                // instead of killing the child. The exit code is 0 only if the write threw and the
                // earlier file is byte for byte the same.
                JSONFile::write(big, path);
            } catch (const JSONFile::WriteError&) {
                threw = true;
            }
            std::exit(threw && readFile(path) == before ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
