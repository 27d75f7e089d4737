#include "core/Log.h"
#include "core/OwnFiles.h"
#include "core/Paths.h"
#include "session/Payload.h"
#include "session/Uploader.h"
#include "support/FakePlatform.h"
#include "support/TestSupport.h"
#include "support/WorkspaceServer.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>
#include <mutex>

namespace {

const QDateTime start(QDate(2025, 3, 4), QTime(9, 15, 2), QTimeZone::utc());
const QByteArray audio = QByteArray(100'000, 'a') + "end";

std::shared_ptr<Session> finished(bool withAudio = true)
{
    auto s = Session::create("Weekly", "Zoom", std::nullopt, start);
    s->addShot(1, "shot-0");
    s->addShot(2, "shot-1");
    s->addPin(3, "note", "pin-0");
    s->meta().ended = start.addSecs(60);
    s->meta().kind = "call";
    if (withAudio) {
        s->meta().audioFile = "mixed.m4a";
        writeFile(s->path("mixed.m4a"), audio);
    }
    s->save();
    return s;
}

// A finished session whose tracks were never mixed: 3 s of 440 Hz from the
// other side, 3 s of 1000 Hz from the microphone.
std::shared_ptr<Session> twoTracks()
{
    auto s = finished(false);
    writeToneTrack(s->path("system.m4a"), 440, 3);
    writeToneTrack(s->path("mic.m4a"), 1000, 3);
    return s;
}

// "POST /api/calls/rec%3A1/audio": method and target as sent.
std::vector<std::string> sent(const FakePlatform& fake)
{
    std::vector<std::string> out;
    for (const auto& r : fake.requests())
        out.push_back(r.method + " " + r.target);
    return out;
}

// What one case of a table has of its own: a support folder, a platform and
// its call store.
struct Fresh {
    Fresh() { platform.start(); }
    API api() const { return API(platform.base(), "k"); }

    TempSupport support;
    FakePlatform platform;
    WorkspaceServer store{platform};
};

class Upload : public ::testing::Test {
protected:
    void SetUp() override { fake.start(); }

    QString upload(Session& s, bool process = true, bool keepFiles = false)
    {
        return Uploader::upload(s, API(fake.base(), "k"), QString("Ana"), process, keepFiles,
                                [this](const QString& step) { steps.push_back(step); });
    }

    TempSupport support;
    FakePlatform fake;
    WorkspaceServer server{fake};
    std::vector<QString> steps;
};

} // namespace

TEST_F(Upload, PayloadAudioProcessingThenTheFolderGoes)
{
    const auto s = finished();
    const QJsonObject payload = Payload::dictionary(*s, QString("Ana"));

    EXPECT_EQ(upload(*s), "rec:1");

    EXPECT_EQ(steps,
              (std::vector<QString>{"Uploading 2 screenshots, 1 pins\u2026", "Uploading audio\u2026",
                                    "Starting notes\u2026"}));
    EXPECT_EQ(sent(fake),
              (std::vector<std::string>{"POST /api/calls", "POST /api/calls/rec%3A1/audio",
                                        "POST /api/calls/rec%3A1/process"}));
    const auto requests = fake.requests();
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[1].header("Content-Type"), "audio/mp4");
    EXPECT_EQ(requests[2].body, "");

    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& call = calls.at("rec:1");
    EXPECT_EQ(call.payload, payload);
    EXPECT_EQ(call.audioBytes, audio.size());
    EXPECT_TRUE(call.processed);
    EXPECT_FALSE(QFileInfo::exists(s->dir())) << "removed once the server has everything";
}

// Whatever the stop left (a mix, one track named after a crash or a failed mix,
// nothing named), the platform hears both sides before the folder goes.
TEST_F(Upload, EveryRecordedTrackReachesThePlatform)
{
    for (const std::optional<QString>& named : {std::optional<QString>("system.m4a"), std::optional<QString>("mic.m4a"),
                                                std::optional<QString>()}) {
        Fresh fresh;
        const auto s = twoTracks();
        s->meta().audioFile = named;
        s->meta().micOffset = 0.5;
        s->save();

        const std::string label = named.value_or("none").toStdString();
        EXPECT_EQ(Uploader::upload(*s, fresh.api(), std::nullopt), "rec:1") << label;
        const auto call = fresh.store.calls().at("rec:1");
        EXPECT_GT(toneShare(call.audio, 440), 0.2) << label << ": the other side";
        EXPECT_GT(toneShare(call.audio, 1000), 0.2) << label << ": the user's own voice";
        EXPECT_NEAR(call.audioSeconds, 3.5, 0.2) << label << ": the microphone starts half a second in";
        EXPECT_FALSE(QFileInfo::exists(s->dir())) << label;
    }
}

// A track with sound that cannot be read stops the upload before anything is
// sent, and the folder stays; a track that never got past its header is nothing.
TEST_F(Upload, ATrackThatCannotBeReadKeepsTheFolder)
{
    struct Case {
        QByteArray mic;
        bool sent;
    };
    for (const Case& c : {Case{QByteArray(100'000, 'x'), false}, Case{QByteArray(40, 'x'), true}}) {
        Fresh fresh;
        const auto s = finished(false);
        writeToneTrack(s->path("system.m4a"), 440, 2);
        writeFile(s->path("mic.m4a"), c.mic);
        s->meta().audioFile = "system.m4a";
        s->save();

        if (c.sent) {
            EXPECT_EQ(Uploader::upload(*s, fresh.api(), std::nullopt), "rec:1");
            EXPECT_GT(toneShare(fresh.store.calls().at("rec:1").audio, 440), 0.8);
            EXPECT_FALSE(QFileInfo::exists(s->dir()));
            continue;
        }
        EXPECT_ANY_THROW(Uploader::upload(*s, fresh.api(), std::nullopt));
        EXPECT_TRUE(fresh.store.calls().empty());
        EXPECT_EQ(readFile(s->path("mic.m4a")), c.mic);
        EXPECT_EQ(Session::load(s->dir())->meta().lastError,
                  "cannot read mic.m4a; the recording stays on this computer");
    }
}

// Links in the support folder are never followed: a linked shot or mix is not
// sent, removing the folder removes the links only, and a session folder that
// is a link is no session.
TEST_F(Upload, LinksAreNeverFollowed)
{
    const QString outside = support.file("outside");
    QDir().mkpath(outside + "/inner");
    writeFile(outside + "/secret.jpg", "secret");
    writeFile(outside + "/inner/keep.txt", "keep");
    writeToneTrack(outside + "/tone.m4a", 440, 1);

    const auto s = finished(false);
    ASSERT_TRUE(QFile::remove(s->path("shots/000.jpg")));
    ASSERT_TRUE(QFile::link(outside + "/secret.jpg", s->path("shots/000.jpg")));
    ASSERT_TRUE(QFile::link(outside + "/tone.m4a", s->path("mixed.m4a")));
    ASSERT_TRUE(QFile::link(outside + "/inner", s->path("pins/inner")));
    s->meta().audioFile = "mixed.m4a";
    s->save();

    const auto copy = finished(false);
    const QString linked = QFileInfo(copy->dir()).path() + "/linked";
    ASSERT_TRUE(QFile::rename(copy->dir(), outside + "/session"));
    ASSERT_TRUE(QFile::link(outside + "/session", linked));
    EXPECT_FALSE(Session::load(linked));
    EXPECT_EQ(Session::pending().size(), 1u);

    EXPECT_EQ(upload(*s), "rec:1");
    const auto call = server.calls().at("rec:1");
    EXPECT_EQ(call.payload.value("shots").toArray().size(), 1);
    EXPECT_FALSE(QString::fromUtf8(QJsonDocument(call.payload).toJson()).contains(QString::fromLatin1(QByteArray("secret").toBase64())));
    EXPECT_EQ(call.audioBytes, -1);
    EXPECT_FALSE(QFileInfo::exists(s->dir()));
    EXPECT_EQ(readFile(outside + "/secret.jpg"), "secret");
    EXPECT_EQ(readFile(outside + "/inner/keep.txt"), "keep");
    EXPECT_TRUE(QFileInfo(outside + "/tone.m4a").isFile());
    EXPECT_TRUE(QFileInfo(outside + "/session/meta.json").isFile());
}

// A shot that opens but cannot be read is left out; it does not fail the upload.
TEST_F(Upload, UnreadableShotIsLeftOutAndTheRestGoesUp)
{
    const auto s = finished();
    ASSERT_TRUE(QFile::remove(s->path("shots/000.jpg")));
    ASSERT_TRUE(QFile::link("/proc/self/mem", s->path("shots/000.jpg"))); // fails on read

    EXPECT_EQ(upload(*s), "rec:1");
    const QJsonArray shots = server.calls().at("rec:1").payload.value("shots").toArray();
    EXPECT_EQ(shots,
              (QJsonArray{QJsonObject{{"t", 2}, {"jpeg", QString::fromLatin1(QByteArray("shot-1").toBase64())}}}));
    EXPECT_FALSE(QFileInfo::exists(s->dir()));
}

// An image that changes once the payload was laid out (here while its step is
// announced) would not match the size sent ahead: the payload is then laid
// out again and sent as the image stands, on the same key.
TEST_F(Upload, AnImageChangedWhileThePayloadGoesUpIsSentAsItStands)
{
    const auto s = finished();
    const QString shot = s->path("shots/000.jpg");
    EXPECT_EQ(Uploader::upload(*s, API(fake.base(), "k"), QString("Ana"), true, false,
                               [&](const QString& step) {
                                   if (step.startsWith("Uploading 2"))
                                       writeFile(shot, "shot-0, taken again");
                               }),
              "rec:1");
    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls.at("rec:1").payload.value("shots").toArray().at(0).toObject().value("jpeg").toString(),
              QString::fromLatin1(QByteArray("shot-0, taken again").toBase64()));
    EXPECT_TRUE(calls.at("rec:1").processed);
    slogFlush();
    EXPECT_EQ(readFile(Paths::logFile()).count("laying the payload out again as the images now stand"), 1);
    EXPECT_FALSE(QFileInfo::exists(s->dir()));
}

// An image larger than any screenshot or pin can be (a sparse file of
// gigabytes) is set aside with one log line and the session goes up without
// it; nothing of the payload is written to disk on the way.
TEST_F(Upload, AnImageLargerThanAnyScreenshotIsLeftOutAndTheSessionGoesUp)
{
    const auto s = finished();
    const qint64 huge = OwnFiles::limit(OwnFiles::Kind::image) + 1;
    QFile image(s->path("shots/001.jpg"));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly) && image.resize(huge));
    image.close();

    EXPECT_EQ(upload(*s, true, true), "rec:1");
    const auto call = server.calls().at("rec:1");
    EXPECT_EQ(call.payload.value("shots").toArray(),
              (QJsonArray{QJsonObject{{"t", 1}, {"jpeg", QString::fromLatin1(QByteArray("shot-0").toBase64())}}}));
    EXPECT_EQ(call.payload.value("pins").toArray().size(), 1);
    EXPECT_TRUE(call.processed);
    EXPECT_EQ(QFileInfo(s->path("shots/001.jpg.unusable")).size(), huge);
    EXPECT_EQ(logLines().filter("more than any screenshot or pin holds; set aside").size(), 1);
    EXPECT_EQ(QDir(s->dir()).entryList({"payload*"}, QDir::Files | QDir::Hidden), QStringList());
}

// A failure at any step is recorded on disk; a later attempt, even from a new
// process that reloads "meta.json", resumes at that step and sends nothing twice.
TEST_F(Upload, FailedStepResumesAfterARestart)
{
    struct Case {
        const char* path;
        FakePlatform::Fault fault;
        const char* error;
        std::vector<std::string> retry;
    };
    const Case cases[] = {
        {"/api/calls",
         {.status = 500, .body = R"({"error":"boom"})"},
         "boom (HTTP 500)",
         {"POST /api/calls", "POST /api/calls/rec%3A1/audio", "POST /api/calls/rec%3A1/process"}},
        {"/api/calls/rec:1/audio",
         {.status = 503, .body = R"({"error":"busy"})"},
         "busy (HTTP 503)",
         {"POST /api/calls/rec%3A1/audio", "POST /api/calls/rec%3A1/process"}},
        {"/api/calls/rec:1/process",
         {.status = 500, .body = "{}"},
         "internal server error (HTTP 500)",
         {"POST /api/calls/rec%3A1/process"}},
        {"/api/calls/rec:1/audio",
         {.drop = true},
         nullptr,
         {"POST /api/calls/rec%3A1/audio", "POST /api/calls/rec%3A1/process"}},
        // The platform made the call, the gateway lost its answer: the repeat
        // carries the same key and gets the same call back.
        {"/api/calls",
         {.status = 504, .body = R"({"error":"gateway timeout"})", .afterRoute = true},
         "gateway timeout (HTTP 504)",
         {"POST /api/calls", "POST /api/calls/rec%3A1/audio", "POST /api/calls/rec%3A1/process"}},
    };
    for (const Case& c : cases) {
        Fresh fresh;
        fresh.platform.fail("POST", c.path, c.fault);
        const API api = fresh.api();

        const auto s = finished();
        // What an earlier run's payload left, killed while writing it: nothing reads it.
        for (const char* left : {"payload.json", "payload.json.k1Lled"})
            writeFile(s->path(left), QByteArray(100'000, 'p'));
        EXPECT_THROW(Uploader::upload(*s, api, std::nullopt), APIError) << c.path;

        const auto reloaded = Session::load(s->dir());
        ASSERT_TRUE(reloaded) << c.path;
        const SessionMeta& m = reloaded->meta();
        ASSERT_TRUE(m.lastError) << c.path;
        if (c.error)
            EXPECT_EQ(*m.lastError, c.error);
        else
            EXPECT_FALSE(m.lastError->contains("(HTTP")) << m.lastError->toStdString();
        const bool payloadFailed = std::string(c.path) == "/api/calls";
        EXPECT_EQ(m.callId.has_value(), !payloadFailed) << c.path;
        EXPECT_EQ(QDir(s->dir()).entryList({"payload*"}, QDir::Files | QDir::Hidden), QStringList())
            << "no copy of the images is kept for the next attempt: it lays the payload out again";

        fresh.platform.clearRequests();
        std::vector<QString> retrySteps;
        const QString id = Uploader::upload(*reloaded, api, std::nullopt, true, false,
                                            [&](const QString& step) { retrySteps.push_back(step); });
        EXPECT_EQ(id, "rec:1") << c.path;
        EXPECT_EQ(sent(fresh.platform), c.retry) << c.path;
        EXPECT_EQ(retrySteps.size(), c.retry.size()) << c.path;
        const auto calls = fresh.store.calls();
        ASSERT_EQ(calls.size(), 1u) << "one call on the server: " << c.path;
        EXPECT_EQ(calls.begin()->second.audioBytes, audio.size()) << c.path;
        EXPECT_TRUE(calls.begin()->second.processed) << c.path;
        EXPECT_FALSE(QFileInfo::exists(s->dir())) << c.path;
    }
}

// A stop at the mark before a step keeps on disk what the steps before it
// sent, records no failure, and the next attempt sends only what is left.
TEST_F(Upload, AStopAtAMarkIsNoFailureAndTheNextAttemptGoesOnFromThere)
{
    struct Case {
        const char* mark;
        std::vector<std::string> before;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"Uploading audio", {"POST /api/calls"}, {"POST /api/calls/rec%3A1/audio", "POST /api/calls/rec%3A1/process"}},
        {"Starting notes", {"POST /api/calls", "POST /api/calls/rec%3A1/audio"}, {"POST /api/calls/rec%3A1/process"}},
    };
    for (const Case& c : cases) {
        Fresh fresh;
        const API api = fresh.api();
        const auto s = finished();
        EXPECT_THROW(Uploader::upload(*s, api, std::nullopt, true, false,
                                      [&](const QString& step) {
                                          if (step.startsWith(c.mark))
                                              throw Uploader::Cancelled();
                                      }),
                     Uploader::Cancelled);
        EXPECT_EQ(sent(fresh.platform), c.before) << c.mark;
        const auto reloaded = Session::load(s->dir());
        ASSERT_TRUE(reloaded) << c.mark;
        EXPECT_EQ(reloaded->meta().callId, "rec:1") << c.mark;
        EXPECT_FALSE(reloaded->meta().lastError) << c.mark;

        fresh.platform.clearRequests();
        EXPECT_EQ(Uploader::upload(*reloaded, api, std::nullopt), "rec:1") << c.mark;
        EXPECT_EQ(sent(fresh.platform), c.after) << c.mark;
        EXPECT_EQ(fresh.store.calls().size(), 1u) << c.mark;
    }
}

// The new key is saved while the payload is written and is on disk before the
// creation leaves: a crash during it repeats the key, never the call.
TEST_F(Upload, TheKeyIsOnDiskBeforeTheCallIsCreated)
{
    const auto s = finished();
    std::mutex mutex;
    std::optional<QString> onDisk;
    fake.fail("POST", "/api/calls", {.hold = [&] {
                  const auto saved = Session::load(s->dir());
                  std::lock_guard lock(mutex);
                  onDisk = saved ? saved->meta().idempotencyKey : std::nullopt;
              }});
    EXPECT_EQ(upload(*s, true, true), "rec:1");
    std::lock_guard lock(mutex);
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->toStdString(), fake.requests().front().header("Idempotency-Key"));
}

TEST_F(Upload, AnAudioUploadThatCrawlsFailsAndTheNextAttemptResumes)
{
    const auto s = finished();
    // More than the socket buffers take at once, so the body has to crawl; sparse, so cheap.
    const qint64 size = 64 * 1024 * 1024;
    QFile track(s->path("mixed.m4a"));
    ASSERT_TRUE(track.open(QIODevice::WriteOnly) && track.resize(size));
    track.close();
    // At most 4 KB every 3 s stays below the client's floor, yet never leaves it
    // idle for its 60 s: without the floor this attempt would take hours.
    fake.fail("POST", "/api/calls/rec:1/audio",
              {.status = 500, .body = R"({"error":"read it all"})", .readEvery = std::chrono::milliseconds(3000)});
    // The client's own floor over a shorter window than its 30 s, so the crawl
    // is caught sooner; the rule is the same.
    const Http::Limits& standard = API::session().limits();
    Http::Session shortWindow(Http::Limits{.requestTimeout = standard.requestTimeout,
                                           .resourceTimeout = standard.resourceTimeout,
                                           .minRate = standard.minRate,
                                           .rateWindow = 7});

    try {
        Uploader::upload(*s, API(fake.base(), "k").over(shortWindow), QString("Ana"), true, false);
        ADD_FAILURE() << "the crawl went through";
    } catch (const APIError& e) {
        EXPECT_EQ(e.reason(), "The request timed out.");
    }
    EXPECT_EQ(s->meta().lastError, "The request timed out.");
    EXPECT_EQ(s->meta().callId, "rec:1");

    fake.clearRequests();
    EXPECT_EQ(upload(*s), "rec:1");
    EXPECT_EQ(sent(fake),
              (std::vector<std::string>{"POST /api/calls/rec%3A1/audio", "POST /api/calls/rec%3A1/process"}));
    ASSERT_EQ(server.calls().size(), 1u);
    EXPECT_EQ(server.calls().begin()->second.audioBytes, size);
}

TEST_F(Upload, CallIdsFromTheAnswer)
{
    struct Case {
        const char* answer;
        std::optional<QString> id; // nothing: "server returned no call id"
        std::string audioTarget;
    };
    const Case cases[] = {
        {R"({"ok":true})", std::nullopt, {}},
        {R"({"id":null})", std::nullopt, {}},
        {R"({"id":42})", "42", "/api/calls/42/audio"},
        {R"({"id":"a b/c"})", "a b/c", "/api/calls/a%20b%2Fc/audio"},
    };
    for (const Case& c : cases) {
        fake.clearRequests();
        const std::string answer = c.answer;
        fake.route("POST", "/api/calls", [answer](const httplib::Request&, httplib::Response& res) {
            FakePlatform::reply(res, 200, answer);
        });
        fake.route("POST", "/api/calls/.+",
                   [](const httplib::Request&, httplib::Response& res) { FakePlatform::reply(res, 200, "{}"); });
        const auto s = finished();
        if (!c.id) {
            try {
                upload(*s);
                ADD_FAILURE() << c.answer;
            } catch (const APIError& e) {
                EXPECT_EQ(e.status(), 0);
                EXPECT_EQ(e.reason(), "server returned no call id");
            }
            const auto m = Session::load(s->dir())->meta();
            EXPECT_EQ(m.lastError, "server returned no call id");
            EXPECT_FALSE(m.callId);
            EXPECT_FALSE(QFileInfo::exists(s->path("payload.json"))) << "the payload itself went through";
            continue;
        }
        EXPECT_EQ(upload(*s, true, true), *c.id);
        EXPECT_EQ(sent(fake)[1], "POST " + c.audioTarget);
        EXPECT_EQ(Session::load(s->dir())->meta().callId, *c.id);
    }
}

TEST_F(Upload, AnotherEndpointStartsOver)
{
    WorkspaceServer other(fake, WorkspaceServer::Mode::full, {}, "/api/v1/p/other");
    other.setProject("other");
    const auto s = finished();
    EXPECT_EQ(upload(*s, true, true), "rec:1");
    EXPECT_EQ(s->meta().uploadedServer, fake.base());

    fake.clearRequests();
    const API moved(fake.base(), "k", fake.base() + "/api/v1/p/other");
    EXPECT_EQ(Uploader::upload(*s, moved, std::nullopt, true, true), "rec:1");
    EXPECT_EQ(sent(fake),
              (std::vector<std::string>{"POST /api/v1/p/other/calls", "POST /api/v1/p/other/calls/rec%3A1/audio",
                                        "POST /api/v1/p/other/calls/rec%3A1/process"}));
    const auto m = Session::load(s->dir())->meta();
    EXPECT_EQ(m.uploadedServer, fake.base() + "/api/v1/p/other");
    EXPECT_TRUE(m.audioUploaded && m.processed);
    EXPECT_EQ(other.calls().size(), 1u);

    fake.clearRequests();
    EXPECT_EQ(Uploader::upload(*s, moved, std::nullopt, true, true), "rec:1");
    EXPECT_TRUE(sent(fake).empty()) << "everything is there already";
}

TEST_F(Upload, WhatIsAskedForDecidesWhenTheFolderGoes)
{
    struct Case {
        bool withAudio;
        bool process;
        bool keepFiles;
        std::vector<std::string> requests;
        bool folderStays;
    };
    const Case cases[] = {
        {true, false, false, {"POST /api/calls", "POST /api/calls/rec%3A1/audio"}, false},
        {true, true, true, {"POST /api/calls", "POST /api/calls/rec%3A1/audio", "POST /api/calls/rec%3A1/process"}, true},
        {false, true, true, {"POST /api/calls", "POST /api/calls/rec%3A1/process"}, true},
    };
    for (const Case& c : cases) {
        Fresh fresh;
        const auto s = finished(c.withAudio);
        EXPECT_EQ(Uploader::upload(*s, fresh.api(), std::nullopt, c.process, c.keepFiles), "rec:1");
        EXPECT_EQ(sent(fresh.platform), c.requests);
        EXPECT_EQ(fresh.store.calls().at("rec:1").payload.value("expect_audio"), c.withAudio);
        EXPECT_EQ(QFileInfo::exists(s->dir()), c.folderStays);
        if (c.folderStays) {
            const auto m = Session::load(s->dir())->meta();
            EXPECT_EQ(m.audioUploaded, c.withAudio);
            EXPECT_EQ(m.processed, c.process);
            EXPECT_FALSE(m.lastError);
            EXPECT_FALSE(QFileInfo::exists(s->path("payload.json")));
        }
    }
}

// Saved values the platform cannot take, or an id it no longer knows, never
// keep a session from going up: the call is created again (with the same key
// when the key is sound), and the platform ends up with it exactly once.
TEST_F(Upload, ABadSavedIdOrKeyIsReplacedAndTheCallGoesUpOnce)
{
    struct Case {
        const char* name;
        std::optional<QString> callId;
        QString key;
        bool sameKey; // the creation carries the saved key
    };
    const QString sound = "3b4e7f0a-9c1d-4e2b-8f6a-5d4c3b2a1f00";
    const Case cases[] = {
        {"an id of 24 MiB", QString(24 << 20, 'x'), sound, true},
        {"an id that climbs the path", "../../../../api/v1/me?x=#", sound, true},
        {"an id that is a step up", "..", sound, true},
        {"an id the platform does not know", "rec:77", sound, true},
        {"a key with a line break", std::nullopt, "k1\r\nX-Injected: yes", false},
        {"a key of 1 MiB", std::nullopt, QString(1 << 20, 'k'), false},
    };
    for (const Case& c : cases) {
        Fresh fresh;
        const API api = fresh.api();
        QString dir;
        {
            const auto s = finished();
            s->meta().callId = c.callId;
            s->meta().idempotencyKey = c.key;
            s->meta().uploadedServer = api.endpoint();
            s->save();
            dir = s->dir();
        }
        // Read back from disk, as the next start does.
        const auto s = Session::load(dir);
        ASSERT_TRUE(s) << c.name;

        EXPECT_EQ(Uploader::upload(*s, api, std::nullopt), "rec:1") << c.name;
        const auto calls = fresh.store.calls();
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls.begin()->second.audioBytes, audio.size()) << c.name;
        EXPECT_TRUE(calls.begin()->second.processed) << c.name;
        EXPECT_FALSE(QFileInfo::exists(s->dir())) << c.name;
        int created = 0;
        for (const auto& r : fresh.platform.requests()) {
            if (r.method != "POST" || r.path != "/api/calls")
                continue;
            ++created;
            const std::string key = r.header("Idempotency-Key");
            EXPECT_EQ(key == c.key.toStdString(), c.sameKey) << c.name;
            EXPECT_LE(key.size(), 128u) << c.name;
        }
        EXPECT_EQ(created, 1) << c.name;
    }
}

// An answer whose id is no id is asked again once with the same key: the
// platform answers with the call it made the first time.
TEST_F(Upload, AnUnusableIdInTheAnswerIsAskedForAgainWithTheSameKey)
{
    const std::string answers[] = {R"({"id":".."})", R"({"id":"a\u0000b"})",
                                   R"({"id":")" + std::string(24 << 20, 'x') + R"("})"};
    for (const std::string& answer : answers) {
        Fresh fresh;
        fresh.platform.fail("POST", "/api/calls", {.status = 200, .body = answer, .afterRoute = true});
        const auto s = finished();
        EXPECT_EQ(Uploader::upload(*s, fresh.api(), std::nullopt), "rec:1");
        EXPECT_EQ(sent(fresh.platform),
                  (std::vector<std::string>{"POST /api/calls", "POST /api/calls", "POST /api/calls/rec%3A1/audio",
                                            "POST /api/calls/rec%3A1/process"}));
        const auto requests = fresh.platform.requests();
        EXPECT_EQ(requests[0].header("Idempotency-Key"), requests[1].header("Idempotency-Key"));
        EXPECT_EQ(fresh.store.calls().size(), 1u);
    }

    // Twice in a row: the attempt fails as without an id, and nothing is kept.
    fake.fail("POST", "/api/calls", {.status = 200, .body = R"({"id":".."})", .afterRoute = true}, 2);
    const auto s = finished();
    try {
        upload(*s);
        ADD_FAILURE() << "an unusable id was taken";
    } catch (const APIError& e) {
        EXPECT_EQ(e.reason(), "server returned no call id");
    }
    EXPECT_FALSE(Session::load(s->dir())->meta().callId);
    fake.clearRequests();
    EXPECT_EQ(upload(*s), "rec:1");
    EXPECT_EQ(server.calls().size(), 1u);
}

// A saved offset past what the tracks hold is no offset: the track starts at 0
// instead of after a long stretch of silence written to disk. The tracks' own
// lengths bound it, not the saved times of the recording.
TEST_F(Upload, AnOffsetOutsideTheRecordingIsDropped)
{
    struct Case {
        double micOffset;
        double seconds; // of the audio sent
        bool logged;
    };
    // The session is saved as 60 s long; each track holds 3 s.
    for (const Case& c : {Case{600, 3.0, true}, Case{61, 3.0, true}, Case{55, 3.0, true}, Case{-5, 3.0, true},
                          Case{2, 5.0, false}}) {
        Fresh fresh;
        const auto s = twoTracks();
        s->meta().micOffset = c.micOffset;
        s->save();

        EXPECT_EQ(Uploader::upload(*s, fresh.api(), std::nullopt), "rec:1") << c.micOffset;
        const auto call = fresh.store.calls().at("rec:1");
        EXPECT_NEAR(call.audioSeconds, c.seconds, 0.2) << c.micOffset;
        if (c.logged) {
            EXPECT_GT(toneShare(call.audio, 1000), 0.2) << c.micOffset << ": the user's voice from the start";
        }
        EXPECT_EQ(logLines().filter("the offset of mic.m4a lies outside the recording").size(), c.logged ? 1 : 0)
            << c.micOffset;
    }
}
