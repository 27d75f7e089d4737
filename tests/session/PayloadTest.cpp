#include "core/Fmt.h"
#include "core/Log.h"
#include "core/OwnFiles.h"
#include "core/Paths.h"
#include "session/Payload.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const QDateTime start(QDate(2025, 3, 4), QTime(9, 15, 2), QTimeZone::utc());

QByteArray noise(qsizetype size, quint32 seed)
{
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (char& c : out)
        c = char(gen.bounded(256));
    return out;
}

// A finished call with three shots (the second one's file deleted), three pins and
// images bigger than one read piece, of sizes that are not multiples of 3.
std::shared_ptr<Session> sample()
{
    auto s = Session::create("Weekly", "Zoom", std::nullopt, start);
    s->addShot(1.5, noise(200'001, 1));
    s->addShot(2.5, noise(10, 2));
    s->addShot(3, noise(3 * 65536 + 2, 3));
    QFile::remove(s->path("shots/001.jpg"));
    s->addPin(4, "look \"here\"\n", noise(5, 4), Session::PinKind::automatic);
    s->addPin(5, "", noise(6, 5), Session::PinKind::textOnly);
    s->addPin(6, "plain", noise(7, 6));
    SessionMeta& m = s->meta();
    m.ended = start.addSecs(600);
    m.participants = {"Ana", "Bo"};
    m.micOk = true;
    m.levelsMic = {{0, 1.5}};
    m.levelsTab = {{2, 3}, {4, 4.25}};
    m.apps = std::vector<AppSpan>{{0, 2, "Zoom", std::nullopt}, {2, 3, "Editor", QString("a.txt")}};
    m.kind = "call";
    return s;
}

QJsonObject fileJson(const QString& path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

QString b64(const QString& path)
{
    return QString::fromLatin1(readFile(path).toBase64());
}

// Reads a stream as a request does, in pieces of `piece` bytes.
QByteArray drain(Payload::Stream& stream, qint64 piece, qint64 from = 0)
{
    QByteArray out(stream.size() - from, Qt::Uninitialized);
    for (qint64 at = 0; at < out.size();) {
        const qint64 n = stream.read(from + at, out.data() + at, std::min(piece, out.size() - at),
                                     std::chrono::seconds(1));
        at += n;
    }
    return out;
}

QStringList folderFiles(const Session& s)
{
    return QDir(s.dir()).entryList(QDir::Files);
}

} // namespace

TEST(Payload, HoldsTheEighteenKeys)
{
    TempSupport support;
    const auto s = sample();
    const QJsonObject p = Payload::dictionary(*s, std::nullopt);

    EXPECT_EQ(p.keys(),
              (QStringList{"app", "apps", "captions", "ended", "expect_audio", "kind", "levels", "ocr", "participants",
                           "pins", "routed", "self", "shots", "source", "speakers", "started", "title", "url"}));
    EXPECT_EQ(p["title"], "Weekly");
    EXPECT_EQ(p["started"], "2025-03-04T09:15:02.000Z");
    EXPECT_EQ(p["ended"], "2025-03-04T09:25:02.000Z");
    EXPECT_TRUE(p["url"].isNull());
    EXPECT_EQ(p["participants"], (QJsonArray{"Ana", "Bo"}));
    EXPECT_EQ(p["self"], "") << "no name gives an empty self";
    EXPECT_EQ(p["captions"], QJsonArray());
    EXPECT_EQ(p["speakers"], QJsonArray());
    EXPECT_EQ(p["levels"],
              (QJsonObject{{"mic", QJsonArray{QJsonObject{{"t", 0}, {"end", 1.5}}}},
                           {"tab", QJsonArray{QJsonObject{{"t", 2}, {"end", 3}}, QJsonObject{{"t", 4}, {"end", 4.25}}}},
                           {"mic_ok", true}}));
    EXPECT_EQ(p["source"], "mac");
    EXPECT_EQ(p["app"], "Zoom");
    EXPECT_EQ(p["expect_audio"], false);
    EXPECT_EQ(p["kind"], "call");
    EXPECT_EQ(p["ocr"], QJsonArray()) << "absent gives an empty array";
    EXPECT_EQ(p["apps"],
              (QJsonArray{QJsonObject{{"t", 0}, {"end", 2}, {"app", "Zoom"}, {"title", QJsonValue::Null}},
                          QJsonObject{{"t", 2}, {"end", 3}, {"app", "Editor"}, {"title", "a.txt"}}}));
    EXPECT_TRUE(p["routed"].isNull());

    // The deleted shot is left out; the others carry their bytes.
    EXPECT_EQ(p["shots"],
              (QJsonArray{QJsonObject{{"t", 1.5}, {"jpeg", b64(s->path("shots/000.jpg"))}},
                          QJsonObject{{"t", 3}, {"jpeg", b64(s->path("shots/002.jpg"))}}}));
    // "auto" and "text_only" appear only when true.
    EXPECT_EQ(
        p["pins"],
        (QJsonArray{
            QJsonObject{{"t", 4}, {"note", "look \"here\"\n"}, {"jpeg", b64(s->path("pins/000.jpg"))}, {"auto", true}},
            QJsonObject{{"t", 5}, {"note", ""}, {"jpeg", b64(s->path("pins/001.jpg"))}, {"text_only", true}},
            QJsonObject{{"t", 6}, {"note", "plain"}, {"jpeg", b64(s->path("pins/002.jpg"))}},
        }));
}

TEST(Payload, OptionalPartsAndTheClock)
{
    TempSupport support;
    FixedClock clock(QDateTime(QDate(2025, 3, 4), QTime(10, 0, 0, 250), QTimeZone::utc()));
    const auto s = Session::create("Solo", "Screen", std::nullopt, start);
    s->meta().routed = Routed{0.93, {"with Ana"}, true};
    s->meta().ocr = std::vector<OcrEntry>{{1, "Editor", "text"}};
    s->meta().audioFile = "mixed.m4a";
    const QJsonObject before = Payload::dictionary(*s, QString("Ana"));
    EXPECT_EQ(before["expect_audio"], false) << "named but missing";
    writeFile(s->path("mixed.m4a"), "m4a");

    const QJsonObject p = Payload::dictionary(*s, QString("Ana"));
    EXPECT_EQ(p["ended"], "2025-03-04T10:00:00.250Z") << "an unfinished session ends now";
    EXPECT_EQ(p["self"], "Ana");
    EXPECT_EQ(p["expect_audio"], true);
    EXPECT_EQ(p["routed"], (QJsonObject{{"score", 0.93}, {"reasons", QJsonArray{"with Ana"}}, {"auto", true}}));
    EXPECT_EQ(p["ocr"], (QJsonArray{QJsonObject{{"t", 1}, {"app", "Editor"}, {"text", "text"}}}));
    EXPECT_EQ(p["shots"], QJsonArray());
    EXPECT_EQ(p["pins"], QJsonArray());
}

TEST(Payload, KindRule)
{
    TempSupport support;
    struct Case {
        std::optional<QString> kind;
        bool fromCall;
        std::optional<QString> callApp;
        const char* expected;
    };
    const Case cases[] = {
        {std::nullopt, false, std::nullopt, "session"}, {std::nullopt, true, std::nullopt, "call"},
        {std::nullopt, false, QString("Zoom"), "call"}, {QString("session"), true, QString("Zoom"), "session"},
        {QString("Call"), false, std::nullopt, "Call"},
    };
    const auto s = Session::create("k", "Screen", std::nullopt, start);
    for (const Case& c : cases) {
        s->meta().kind = c.kind;
        s->meta().fromCall = c.fromCall;
        s->meta().callApp = c.callApp;
        EXPECT_EQ(Payload::dictionary(*s, std::nullopt)["kind"], c.expected) << c.expected;
    }
}

// The streamed file is the same JSON as the payload built in memory.
TEST(Payload, WrittenFileEqualsTheDictionary)
{
    TempSupport support;
    const auto s = sample();
    s->meta().routed = Routed{0.5, {"with Ana, \"Bo\""}, false};
    s->meta().ocr = std::vector<OcrEntry>{{1e-7, "Editor", "\u00e9\u4e2d\U0001F600\t"}};
    const QString path = Payload::write(*s, QString("Ana"));
    EXPECT_EQ(path, s->path("payload.json"));
    EXPECT_EQ(fileMode(path), 0600);

    const QByteArray text = readFile(path);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_EQ(doc.object(), Payload::dictionary(*s, QString("Ana")));
    EXPECT_FALSE(text.contains('\n')) << "compact";

    // An empty session streams valid JSON as well.
    const auto empty = Session::create("Empty", "Screen", std::nullopt, start.addSecs(1));
    empty->meta().ended = start.addSecs(2);
    EXPECT_EQ(fileJson(Payload::write(*empty, std::nullopt)), Payload::dictionary(*empty, std::nullopt));
}

// The written Base64 is the standard one whatever an image's length: every
// remainder of the 12-byte blocks encoded at once and of the 3-byte groups,
// and images that span several read pieces, with every byte value.
TEST(Payload, EveryImageLengthIsEncodedAlike)
{
    TempSupport support;
    const auto s = Session::create("Lengths", "Screen", std::nullopt, start);
    s->meta().ended = start.addSecs(1);
    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    for (qsizetype size = 0; size <= 40; ++size)
        s->addShot(double(size), noise(size, quint32(size + 10)));
    s->addShot(41, all);
    for (const qsizetype size : {3 * 65536 - 1, 3 * 65536, 3 * 65536 + 13, 2 * 3 * 65536 + 7})
        s->addPin(double(size), "", noise(size, quint32(size)));

    const QJsonObject written = fileJson(Payload::write(*s, std::nullopt));
    const QJsonObject expected = Payload::dictionary(*s, std::nullopt);
    ASSERT_EQ(written["shots"].toArray().size(), 42);
    EXPECT_EQ(written["shots"], expected["shots"]);
    EXPECT_EQ(written["pins"], expected["pins"]);
}

// Files that are no plain files (a link, here one to a file that fails to read,
// or a FIFO that would block the open) are left out of both forms alike instead
// of failing the write (and so every upload attempt).
TEST(Payload, ImagesThatCannotBeReadAreLeftOutOfBothForms)
{
    TempSupport support;
    const auto s = sample();
    const QJsonObject whole = Payload::dictionary(*s, std::nullopt);
    ASSERT_TRUE(QFile::remove(s->path("shots/000.jpg")));
    ASSERT_TRUE(QFile::link("/proc/self/mem", s->path("shots/000.jpg")));
    ASSERT_TRUE(QFile::remove(s->path("pins/001.jpg")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(s->path("pins/001.jpg")).constData(), 0600), 0);

    const QJsonObject p = Payload::dictionary(*s, std::nullopt);
    EXPECT_EQ(p["shots"], (QJsonArray{whole["shots"][1]}));
    EXPECT_EQ(p["pins"], (QJsonArray{whole["pins"][0], whole["pins"][2]}));

    const QString path = Payload::write(*s, std::nullopt);
    QJsonParseError error{};
    const QJsonObject written = QJsonDocument::fromJson(readFile(path), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_EQ(written, p);
    slogFlush();
    EXPECT_EQ(readFile(Paths::logFile()).count("upload payload: left out shots/000.jpg: "), 0) << "never opened";
}

TEST(Payload, WriteFailsWhenTheFolderIsGone)
{
    TempSupport support;
    const auto s = sample();
    const QString dir = s->dir();
    ASSERT_TRUE(QDir(dir).removeRecursively());
    EXPECT_THROW(Payload::write(*s, std::nullopt), Payload::WriteError);
}

// Read as a request reads it, in pieces of any size and again from any place
// (a body sent again), the stream is the file write() makes, byte for byte
// and of the size announced before the first byte; images that cannot be
// opened (a missing file, a FIFO) are left out as there. Nothing is written
// beside the images.
TEST(Payload, AStreamReadsAsTheWrittenFile)
{
    TempSupport support;
    const auto s = sample();
    ASSERT_TRUE(QFile::remove(s->path("pins/001.jpg")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(s->path("pins/001.jpg")).constData(), 0600), 0);
    const QByteArray written = readFile(Payload::write(*s, QString("Ana")));
    ASSERT_TRUE(QFile::remove(s->path("payload.json")));

    for (const qint64 piece : {qint64(1), qint64(7), qint64(4095), qint64(512 * 1024), qint64(4 << 20)}) {
        Payload::Stream stream(*s, QString("Ana"));
        EXPECT_EQ(stream.size(), written.size());
        const QByteArray read = drain(stream, piece);
        EXPECT_TRUE(read == written) << piece << ": read " << read.size() << " of " << written.size() << " bytes";
        for (const qint64 from : {qint64(0), written.size() / 3, written.size() - 5})
            EXPECT_TRUE(drain(stream, piece * 3 + 1, from) == written.sliced(from)) << piece << " again from " << from;
        EXPECT_FALSE(stream.error());
    }
    EXPECT_EQ(folderFiles(*s), QStringList{"meta.json"});
}

// An image that no longer reads as it did when the stream was laid out fails
// the stream before the reader has the announced size: what it read would not
// be the payload.
TEST(Payload, AnImageThatChangesAfterTheLayoutFailsTheStream)
{
    struct Case {
        const char* name;
        const char* file; // the first image, or the last pin
        std::function<void(const QString&)> change;
    };
    const Case cases[] = {
        {"grown by a byte", "shots/000.jpg", [](const QString& path) { writeFile(path, readFile(path) + "x"); }},
        {"grown by a piece", "shots/000.jpg",
         [](const QString& path) { writeFile(path, readFile(path) + noise(3 * 65536, 9)); }},
        {"shorter by a byte", "shots/000.jpg", [](const QString& path) { writeFile(path, readFile(path).chopped(1)); }},
        {"gone", "shots/000.jpg", [](const QString& path) { QFile::remove(path); }},
        {"a FIFO now", "shots/000.jpg",
         [](const QString& path) {
             QFile::remove(path);
             ::mkfifo(QFile::encodeName(path).constData(), 0600);
         }},
        {"the last one grown", "pins/002.jpg", [](const QString& path) { writeFile(path, readFile(path) + "x"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempSupport support;
        const auto s = sample();
        Payload::Stream stream(*s, std::nullopt);
        c.change(s->path(c.file));
        QByteArray buffer(stream.size(), Qt::Uninitialized);
        qint64 at = 0;
        EXPECT_THROW(for (;;) at += stream.read(at, buffer.data() + at, std::min<qint64>(4096, stream.size() - at),
                                                std::chrono::seconds(1)),
                     Payload::WriteError);
        EXPECT_LT(at, stream.size());
        ASSERT_TRUE(stream.error());
        EXPECT_TRUE(stream.error()->startsWith(QString(c.file) + " changed")) << stream.error()->toStdString();
        EXPECT_FALSE(stream.unreadable());
    }
}

// An image larger than any screenshot or pin can be is none of ours: it is
// set aside with one log line, and both forms of the payload go without it.
TEST(Payload, AnImageLargerThanAnyScreenshotIsLeftOut)
{
    TempSupport support;
    const auto s = sample();
    const QJsonObject whole = Payload::dictionary(*s, std::nullopt);
    const qint64 huge = OwnFiles::limit(OwnFiles::Kind::image) + 1;
    QFile image(s->path("shots/002.jpg"));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly) && image.resize(huge)); // sparse
    image.close();

    Payload::Stream stream(*s, std::nullopt);
    const QJsonObject streamed = QJsonDocument::fromJson(drain(stream, 1 << 20)).object();
    EXPECT_EQ(streamed["shots"], (QJsonArray{whole["shots"][0]}));
    EXPECT_EQ(streamed["pins"], whole["pins"]);
    EXPECT_EQ(Payload::dictionary(*s, std::nullopt), streamed);
    EXPECT_EQ(QFileInfo(s->path("shots/002.jpg.unusable")).size(), huge);
    slogFlush();
    EXPECT_EQ(logLines()
                  .filter("shots/002.jpg is " + QString::number(huge)
                          + " bytes, more than any screenshot or pin holds; set aside")
                  .size(),
              1);
}

// What an unfinished write left (the file itself, the temporary files of
// writes cut short) goes; nothing else does.
TEST(Payload, LeftoversOfAnUnfinishedWriteAreRemoved)
{
    TempSupport support;
    const auto s = sample();
    for (const char* name : {"payload.json", "payload.json.aB3xYz", "payload.json.Q1w2E3"})
        writeFile(s->path(name), QByteArray(1000, 'p'));
    writeFile(s->path("payload.jsonl"), "kept");
    Payload::removeLeftovers(s->dir());
    EXPECT_EQ(folderFiles(*s), (QStringList{"meta.json", "payload.jsonl"}));
}
