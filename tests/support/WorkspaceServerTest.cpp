/*
 * Drives the in-memory workspace server through the API client against a started FakePlatform. The
 * tests cover calls moved between project roots that share one call store, route scores set for
 * one root only, the platform's own record of a received call, and when a started wrap summary is
 * written. Each test starts its own FakePlatform and servers, so a fresh store hands out ids from
 * rec:1 again.
 */
#include "core/API.h"
#include "core/Json.h"
#include "core/Strings.h"
#include "support/FakePlatform.h"
#include "support/FakeWebPlatform.h"
#include "support/WorkspaceServer.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryFile>
#include <gtest/gtest.h>

// The web platform's roots share one call store: a call moved to a project is
// found under that project's root only, with the id the move answered.
TEST(WorkspaceServer, CallsMoveBetweenRootsOfOneStore)
{
    FakePlatform fake;
    fake.start();
    FakeWebPlatform web(fake);
    WorkspaceServer& personal = web.personal();
    WorkspaceServer& bramel = web.project("bramel");
    const std::string key = web.options().key;
    // Two clients with one key, each on its own root: calls are found only under the root of the
    // project that holds them.
    const API pe(fake.base(), QString::fromStdString(key), fake.base() + "/api/v1/personal");
    const API p1(fake.base(), QString::fromStdString(key), fake.base() + "/api/v1/p/bramel");

    const QString pid = Json::str(
                            pe.json("POST", "/api/calls", QJsonObject{{"title", "T"}, {"source", "mac"}}).value("id"))
                            .value_or("");
    // The first call in a fresh store gets the first id.
    ASSERT_EQ(pid, "rec:1");
    // A file of our own: the source path the compiler spells may be relative to another folder.
    QTemporaryFile audio;
    ASSERT_TRUE(audio.open());
    audio.write("aac");
    audio.flush();
    // The id's colon is percent-encoded in the path, as rec%3A1.
    pe.upload("POST", "/api/calls/rec%3A1/audio", audio.fileName(), "audio/mp4");
    const QJsonObject detail = pe.callDetail(pid);
    EXPECT_EQ(detail.value("project"), "personal");
    EXPECT_EQ(detail.value("has_audio"), true);
    // The call lives in the shared store, yet the bramel root answers an error for it.
    EXPECT_THROW(p1.callDetail(pid), APIError) << "not under another project's root";

    // A move creates the call again in the target project under the store's next id, so rec:1
    // becomes rec:2.
    const QString id2 = Json::str(pe.json("POST", "/api/calls/rec%3A1/move", QJsonObject{{"to", "bramel"}}).value("id"))
                            .value_or("");
    EXPECT_EQ(id2, "rec:2");
    EXPECT_EQ(p1.callDetail(id2).value("project"), "bramel");
    EXPECT_EQ(p1.callDetail(id2).value("has_audio"), true) << "the audio moves along";
    // The old id is gone after the move, not left behind under personal.
    EXPECT_THROW(pe.callDetail(pid), APIError);

    const QString id3 =
        Json::str(p1.json("POST", "/api/calls/rec%3A2/move", QJsonObject{{"to", "personal"}}).value("id")).value_or("");
    // urlComponent encodes the colon of whatever id the second move answered, which the test does
    // not assume.
    pe.json("DELETE", "/api/calls/" + urlComponent(id3));
    // Both servers read the one shared store, so an empty list from either proves the call is gone
    // everywhere.
    EXPECT_TRUE(personal.calls().empty());
    EXPECT_TRUE(bramel.calls().empty());
    try {
        pe.callDetail(id3);
        ADD_FAILURE() << "deleted";
    } catch (const APIError& e) {
        // 404 rather than 410: these servers run in full mode, not gone410.
        EXPECT_EQ(e.status(), 404);
    }

    try {
        // rec:9 was never created, so moving it fails the same way as reading a deleted call.
        pe.json("POST", "/api/calls/rec%3A9/move", QJsonObject{{"to", "bramel"}});
        ADD_FAILURE() << "no such call";
    } catch (const APIError& e) {
        EXPECT_EQ(e.status(), 404);
    }
}

TEST(WorkspaceServer, RouteScoresPerProject)
{
    FakePlatform fake;
    fake.start();
    // Two roots on one platform, differing only in prefix; neither requires a key, so any key will
    // do.
    WorkspaceServer a(fake, WorkspaceServer::Mode::full, {}, "/api/v1/p/a");
    WorkspaceServer b(fake, WorkspaceServer::Mode::full, {}, "/api/v1/p/b");
    a.setRouteScore(QJsonObject{{"score", 0.9}, {"reasons", QJsonArray{"with Ana"}}});
    // Only root a had its answer set, so only a returns it.
    EXPECT_EQ(API(fake.base(), "k", fake.base() + "/api/v1/p/a").routeScore("t", "Screen", {}, ""),
              (API::Score{0.9, {"with Ana"}}));
    // Root b still gives the answer it has without setRouteScore.
    EXPECT_EQ(API(fake.base(), "k", fake.base() + "/api/v1/p/b").routeScore("t", "Screen", {}, ""),
              (API::Score{0.5, {"title matches the project"}}));
}

// The platform's own listing of what it received, read by `make run`'s report:
// counts, pin notes, screen text and the audio's decoded length.
TEST(WorkspaceServer, RecordListsWhatThePlatformReceived)
{
    FakePlatform fake;
    fake.start();
    FakeWebPlatform web(fake);
    const API p1(fake.base(), QString::fromStdString(web.options().key), fake.base() + "/api/v1/p/bramel");
    // Two shots, one pin with a note and two screen texts, which the record should show as a
    // count, the notes and the texts.
    const QJsonObject payload{
        {"title", "Budget"},
        {"kind", "session"},
        {"shots", QJsonArray{QJsonObject{{"t", 1}}, QJsonObject{{"t", 4}}}},
        {"pins", QJsonArray{QJsonObject{{"t", 2}, {"note", "ship it"}}}},
        {"ocr", QJsonArray{QJsonObject{{"t", 1}, {"text", "Quarterly"}}, QJsonObject{{"t", 4}, {"text", "Friday"}}}},
    };
    ASSERT_EQ(Json::str(p1.json("POST", "/api/calls", payload).value("id")), "rec:1");
    // The .m4a suffix goes with the audio/mp4 upload below.
    QTemporaryFile audio(QDir::tempPath() + "/record-XXXXXX.m4a");
    ASSERT_TRUE(audio.open());
    QProcess ffmpeg;
    // ffmpeg writes three seconds of a mono AAC tone, so the record's decoded length can be
    // checked against a known value.
    ffmpeg.start("ffmpeg",
                 {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-ac", "1", "-c:a",
                  "aac", audio.fileName()});
    ASSERT_TRUE(ffmpeg.waitForFinished(60'000) && ffmpeg.exitCode() == 0);
    p1.upload("POST", "/api/calls/rec%3A1/audio", audio.fileName(), "audio/mp4");

    httplib::Client client(fake.base().toStdString());
    // Read straight from the platform with a plain HTTP client, not through the API under test.
    const auto answer = client.Get("/__test/calls");
    ASSERT_TRUE(answer);
    const QJsonArray calls = QJsonDocument::fromJson(QByteArray::fromStdString(answer->body))["calls"].toArray();
    ASSERT_EQ(calls.size(), 1);
    const QJsonObject r = calls[0].toObject();
    EXPECT_EQ(r["id"], "rec:1");
    EXPECT_EQ(r["project"], "bramel");
    EXPECT_EQ(r["shots"], 2);
    EXPECT_EQ(r["pins"], QJsonArray{"ship it"});
    EXPECT_EQ(r["screen_text"], (QJsonArray{"Quarterly", "Friday"}));
    EXPECT_EQ(r["audio_bytes"].toInteger(), QFileInfo(audio.fileName()).size());
    // Within 0.1 s, since encoding can pad the length.
    EXPECT_NEAR(r["audio_seconds"].toDouble(), 3.0, 0.1);
}

// A summary started here is written a short while later: its first status
// answer says it runs, the next one has it. Reading the status alone starts
// none, and a wrap started elsewhere (--wrap-running) runs on until one is
// started here.
TEST(WorkspaceServer, AStartedSummaryIsWrittenAtItsSecondStatus)
{
    // Both starting points must reach the same done answers once a wrap is started here.
    for (const bool runningElsewhere : {false, true}) {
        SCOPED_TRACE(runningElsewhere ? "a wrap running elsewhere" : "no wrap yet");
        FakePlatform fake;
        fake.start();
        WorkspaceServer server(fake);
        server.setWrapRunning(runningElsewhere);
        const API api(fake.base(), "k");
        const std::string before = runningElsewhere ? "running" : "none";
        // Three reads in a row leave the status unchanged, which shows that reading it starts
        // nothing.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(api.wrapStatus("2025-01-31").status.toStdString(), before);

        EXPECT_EQ(api.startWrap("2025-01-31").toStdString(), "running");
        // The first status after the start still says running; the summary appears only at the
        // second.
        EXPECT_EQ(api.wrapStatus("2025-01-31").status.toStdString(), "running");
        // Both the second and the third status say done, so a finished summary stays finished.
        for (int i = 0; i < 2; ++i) {
            const WrapStatus done = api.wrapStatus("2025-01-31");
            EXPECT_EQ(done.status.toStdString(), "done");
            EXPECT_TRUE(done.summary && done.summary->contains("2025-01-31")) << done.summary.value_or("none").toStdString();
            EXPECT_FALSE(done.highlights.isEmpty());
            EXPECT_FALSE(done.tomorrow.isEmpty());
            ASSERT_EQ(done.cards.size(), 1u);
            EXPECT_FALSE(done.cards[0].id.isEmpty());
            EXPECT_FALSE(done.cards[0].title.isEmpty());
        }
    }
}
