/*
 * Tests that one PendingScan, read again and again over a single recordings folder, follows each
 * later change to it. The changes are a retitle, a removed folder, an added session, a live
 * session that ends, a recorder's lock taken and released, metadata overwritten with broken JSON,
 * and a folder swapped for a symbolic link. Each session is built by a helper with shots, mic
 * levels and OCR, yet every listed session must come back without them. A final scan in the
 * default mode shows that this recorded data is still on disk.
 */
#include "session/PendingScan.h"

#include "session/SessionLock.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

// One fixed UTC start lets the live session's end be set exactly 30 seconds after it.
const QDateTime start(QDate(2025, 3, 1), QTime(9, 0), QTimeZone::utc());

// A session in `base` named `name`, finished unless told otherwise, with what
// a recording leaves in its metadata.
std::shared_ptr<Session> made(const QString& base, const QString& name, bool finished = true)
{
    QDir().mkpath(base + u'/' + name);
    SessionMeta m;
    m.title = name;
    m.app = QStringLiteral("Screen");
    m.started = start;
    // With no end set, the session counts as live and stays out of the listed titles until a case
    // ends it.
    if (finished)
        m.ended = start.addSecs(60);
    m.shots = {{1.0, QStringLiteral("shots/001.jpg")}};
    m.levelsMic = {{0.0, 2.0}};
    m.ocr = std::vector<OcrEntry>{{0.5, QStringLiteral("Ledger"), QStringLiteral("Budget")}};
    auto session = std::make_shared<Session>(base + u'/' + name, m);
    EXPECT_TRUE(session->save(Session::Sync::later));
    return session;
}

QStringList titles(const std::vector<std::shared_ptr<Session>>& sessions)
{
    QStringList out;
    for (const auto& s : sessions)
        out << s->meta().title;
    return out;
}

} // namespace

// A scan read again over the same folder sees every change made since, though
// it parses only the sessions whose metadata changed.
TEST(PendingScan, AReadAgainSeesEveryChangeSinceTheLast)
{
    TempSupport support;
    const QString base = support.file("recordings");
    PendingScan scan(Session::Keep::listed);
    auto a = made(base, "a"), b = made(base, "b"), c = made(base, "c");
    // Unfinished, so the first read lists only a, b and c.
    made(base, "live", false);
    ASSERT_EQ(titles(scan.read(base)), (QStringList{"a", "b", "c"}));

    struct Case {
        const char* change;
        std::function<void()> make;
        QStringList listed;
    };
    // Declared outside the cases so the lock taken in one case is still held when the next case
    // releases it.
    SessionLock lock;
    // The cases run in order and each one starts from the folder the previous ones left. For
    // example, c stays removed and d stays broken to the end.
    const Case cases[] = {
        {"a title saved", [&] { b->meta().title = "b2"; b->save(Session::Sync::later); }, {"a", "b2", "c"}},
        {"a folder removed", [&] { ASSERT_TRUE(c->removeFolder()); }, {"a", "b2"}},
        {"a session added", [&] { made(base, "d"); }, {"a", "b2", "d"}},
        {"a live one ended",
         [&] {
             auto live = Session::load(base + "/live");
             live->meta().ended = start.addSecs(30);
             live->save(Session::Sync::later);
         },
         {"a", "b2", "d", "live"}},
        {"a folder held by a recorder", [&] { ASSERT_TRUE(lock.acquire(a->dir())); }, {"b2", "d", "live"}},
        {"let go again", [&] { lock.release(); }, {"a", "b2", "d", "live"}},
        {"metadata overwritten in place with garbage", [&] { writeFile(base + "/d/meta.json", "{\"title\": 3"); },
         {"a", "b2", "live"}},
        {"a folder moved and a link left in its place",
         [&] {
             // Moving folder a to e while leaving a link named a gives the list b2, a, live. The
             // titles follow the folder names b, e and live, and the link itself is not listed.
             ASSERT_TRUE(QDir().rename(a->dir(), base + "/e"));
             ASSERT_TRUE(QFile::link(base + "/e", a->dir()));
         },
         {"b2", "a", "live"}},
    };
    for (const Case& k : cases) {
        k.make();
        const auto listed = scan.read(base);
        EXPECT_EQ(titles(listed), k.listed) << k.change;
        for (const auto& s : listed) {
            // A scan made with Keep::listed must hand back sessions with shots, mic levels and OCR
            // left out.
            EXPECT_TRUE(s->meta().shots.empty() && s->meta().levelsMic.empty() && !s->meta().ocr) << k.change;
            EXPECT_FALSE(QFileInfo(s->dir()).isSymLink()) << k.change;
        }
    }
    // A whole read keeps what was recorded.
    const auto whole = PendingScan().read(base);
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(whole.front()->meta().shots.size(), 1u);
    EXPECT_TRUE(whole.front()->meta().ocr);
}
