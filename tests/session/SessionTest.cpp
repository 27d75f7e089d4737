/*
 * Checks how a Session lays out its recording folder and metadata on disk: folder names come from
 * the start stamp with a free suffix, shots and pins become numbered files, and meta.json is
 * written with private modes and read back by load. It also checks which folders pending lists.
 * Write failures are expected in the log rather than as exceptions, except a folder that cannot be
 * created at all, which throws CreateError. A meta.json that is a FIFO, a link or oversized is
 * renamed to meta.json.unusable by load and by syncMeta, so it is reported only once. Each test
 * builds its own TempSupport first and calls slogFlush before reading the log.
 */
#include "core/Fmt.h"
#include "core/Log.h"
#include "core/OwnFiles.h"
#include "core/Paths.h"
#include "session/Session.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace {

// A fixed UTC start, so every session created here gets the same stamp and the suffix rules can be
// traced exactly.
const QDateTime start(QDate(2025, 3, 4), QTime(9, 15, 2), QTimeZone::utc());

QString name(const std::shared_ptr<Session>& s)
{
    return QFileInfo(s->dir()).fileName();
}

// Reads meta.json as saved on disk; content that is not a JSON object yields an empty object.
QJsonObject metaJson(const Session& s)
{
    return QJsonDocument::fromJson(readFile(s.path("meta.json"))).object();
}

} // namespace

// Traced: the first session takes the bare stamp and the second takes stamp-2. A plain file named
// stamp-3 counts as taken even though it is no folder, so the third session skips to stamp-4.
TEST(Session, FolderNamesTakeTheNextFreeSuffix)
{
    TempSupport support;
    const QString stamp = Fmt::stamp(start);
    EXPECT_EQ(name(Session::create("a", "Screen", std::nullopt, start)), stamp);
    EXPECT_EQ(name(Session::create("b", "Screen", std::nullopt, start)), stamp + "-2");
    writeFile(Paths::recordings() + "/" + stamp + "-3", "not a folder");
    EXPECT_EQ(name(Session::create("c", "Screen", std::nullopt, start)), stamp + "-4");
}

// Folders are claimed by an exclusive create, so sessions started in the same
// second on several threads never share one.
TEST(Session, ConcurrentCreationNeverSharesAFolder)
{
    TempSupport support;
    constexpr int count = 16;
    // Each thread writes only its own slot, indexed by the i it captured by value, so no locking
    // is needed.
    std::vector<QString> dirs(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back(
            [&, i] { dirs[size_t(i)] = Session::create(QString::number(i), "Screen", std::nullopt, start)->dir(); });
    for (auto& t : threads)
        t.join();
    // Distinct folders give a set as large as the thread count; loading each one back then shows
    // that every folder holds its own thread's title.
    EXPECT_EQ(std::set<QString>(dirs.begin(), dirs.end()).size(), size_t(count));
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(Session::load(dirs[size_t(i)])->meta().title, QString::number(i));
}

TEST(Session, CreationFailureIsAnError)
{
    TempSupport support;
    // A plain file stands where a folder is needed, so no directory can be made under it and
    // creation has to throw.
    writeFile(support.file("plain"), "x");
    const QString root = support.file("plain/recordings");
    try {
        Session::create("a", "Screen", std::nullopt, start, root);
        ADD_FAILURE() << "created under a file";
    } catch (const Session::CreateError& e) {
        // The message names the whole path: the user must find the folder that failed.
        EXPECT_TRUE(QString::fromStdString(e.what()).contains(root + "/")) << e.what();
    }
}

TEST(Session, NewFolderLoadsBack)
{
    TempSupport support;
    const QUuid workspace = QUuid::createUuid();
    const auto s = Session::create("Standup", "Zoom", workspace, start);
    // A new folder sits directly in the recordings folder, has empty shots and pins subfolders,
    // and is private: 0700 for the folder, 0600 for its meta.json.
    EXPECT_EQ(QFileInfo(s->dir()).path(), Paths::recordings());
    EXPECT_TRUE(QDir(s->path("shots")).isEmpty());
    EXPECT_TRUE(QDir(s->path("pins")).isEmpty());
    EXPECT_EQ(fileMode(s->dir()), 0700);
    EXPECT_EQ(fileMode(s->path("meta.json")), 0600);
    const auto back = Session::load(s->dir());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->meta().title, "Standup");
    EXPECT_EQ(back->meta().app, "Zoom");
    EXPECT_EQ(back->meta().started, start);
    EXPECT_EQ(back->meta().workspaceID, workspace);
    EXPECT_FALSE(back->meta().ended);
    // Loading a folder that does not exist yields nothing rather than throwing.
    EXPECT_FALSE(Session::load(support.file("nowhere")));
}

TEST(Session, ShotsAndPinsAreNumberedFiles)
{
    TempSupport support;
    const auto s = Session::create("a", "Screen", std::nullopt, start);
    // 1001 shots check the padding: numbers below 1000 get three digits (000), and 1000 simply
    // grows to four.
    for (int i = 0; i < 1001; ++i)
        s->addShot(i, "jpeg" + QByteArray::number(i));
    ASSERT_EQ(s->meta().shots.size(), 1001u);
    EXPECT_EQ(s->meta().shots[0].file, "shots/000.jpg");
    EXPECT_EQ(s->meta().shots[1000].file, "shots/1000.jpg");
    EXPECT_EQ(readFile(s->path("shots/1000.jpg")), "jpeg1000");
    EXPECT_EQ(fileMode(s->path("shots/000.jpg")), 0600);

    // Three pins of the three kinds. The saved JSON carries the auto or textOnly flag only when it
    // is set, so a plain pin has exactly t, note and file.
    s->addPin(2.5, "note", "pin0");
    s->addPin(3.5, "auto", "pin1", Session::PinKind::automatic);
    s->addPin(4.5, "text", "pin2", Session::PinKind::textOnly);
    ASSERT_EQ(s->meta().pins.size(), 3u);
    EXPECT_EQ(s->meta().pins[0].file, "pins/000.jpg");
    EXPECT_EQ(readFile(s->path("pins/002.jpg")), "pin2");
    s->save();
    const QJsonArray pins = metaJson(*s)["pins"].toArray();
    EXPECT_EQ(pins[0].toObject(), (QJsonObject{{"t", 2.5}, {"note", "note"}, {"file", "pins/000.jpg"}}));
    EXPECT_EQ(pins[1].toObject()["auto"], true);
    EXPECT_FALSE(pins[1].toObject().contains("textOnly"));
    EXPECT_EQ(pins[2].toObject()["textOnly"], true);
    EXPECT_FALSE(pins[2].toObject().contains("auto"));
}

TEST(Session, FailedImageWriteListsNothingAndLogs)
{
    TempSupport support;
    const auto s = Session::create("a", "Screen", std::nullopt, start);
    s->addShot(1, "a");
    // With the shots folder gone the second write fails. That shot is left off the list, and the
    // same happens to the pin once its folder is removed.
    QDir(s->path("shots")).removeRecursively();
    s->addShot(2, "b");
    QDir(s->path("pins")).removeRecursively();
    s->addPin(2, "n", "b");
    EXPECT_EQ(s->meta().shots.size(), 1u);
    EXPECT_TRUE(s->meta().pins.empty());
    QDir().mkpath(s->path("shots"));
    // Numbering follows the listed shots, not the attempts: shot 1 took 000, shot 2 failed, so
    // shot 3 takes 001.
    s->addShot(3, "c");
    ASSERT_EQ(s->meta().shots.size(), 2u);
    EXPECT_EQ(s->meta().shots[1].file, "shots/001.jpg");
    slogFlush();
    const QString log = QString::fromUtf8(readFile(Paths::logFile()));
    EXPECT_TRUE(log.contains("shot write: ")) << log.toStdString();
    EXPECT_TRUE(log.contains("pin write: ")) << log.toStdString();
}

TEST(Session, PendingListsFinishedSessionsInNameOrder)
{
    TempSupport support;
    const QString base = support.file("recordings");
    QDir().mkpath(base);
    const QString s = Fmt::stamp(start);
    const QString e = Fmt::stamp(start.addSecs(-1));
    auto finished = [&](const QString& name) {
        SessionMeta m;
        m.title = name;
        m.app = "Screen";
        m.started = start;
        m.ended = start.addSecs(60);
        QDir().mkpath(base + "/" + name);
        Session(base + "/" + name, m).save();
    };
    // Names are given out of order to prove that pending sorts them.
    for (const QString& n : {s + "-2", s, e, s + "-10"})
        finished(n);
    // Left out: a running session, a folder with a broken file, one without a file, a plain file.
    Session(base + "/running", SessionMeta{"running", "Screen", start}).save();
    QDir().mkpath(base + "/broken");
    // A meta.json that parses but lacks the required fields.
    writeFile(base + "/broken/meta.json", "{\"title\": \"x\"}");
    QDir().mkpath(base + "/empty");
    writeFile(base + "/file", "x");

    QStringList order;
    for (const auto& session : Session::pending(base))
        order << session->meta().title;
    // The order is plain string order, so e (one second earlier) comes first and s-10 sorts before
    // s-2.
    EXPECT_EQ(order, (QStringList{e, s, s + "-10", s + "-2"}));
    // A root that does not exist gives an empty list.
    EXPECT_TRUE(Session::pending(support.file("missing")).empty());
}

TEST(Session, AudioUrlNeedsANamedExistingFile)
{
    TempSupport support;
    const auto s = Session::create("a", "Screen", std::nullopt, start);
    // audioPath needs both a named audio file and that file on disk, and it checks again on each
    // call: removing the file makes it empty once more.
    EXPECT_FALSE(s->audioPath());
    s->meta().audioFile = "mixed.m4a";
    EXPECT_FALSE(s->audioPath());
    writeFile(s->path("mixed.m4a"), "aac");
    EXPECT_EQ(s->audioPath(), s->path("mixed.m4a"));
    QFile::remove(s->path("mixed.m4a"));
    EXPECT_FALSE(s->audioPath());
}

TEST(Session, SaveIntoADeletedFolderLogsAndKeepsMeta)
{
    TempSupport support;
    const auto s = Session::create("a", "Screen", std::nullopt, start);
    QDir(s->dir()).removeRecursively();
    s->meta().title = "changed";
    s->save();
    // A save must not create the folder again; it only logs, naming the folder.
    EXPECT_FALSE(QFileInfo::exists(s->dir())) << "the folder is not made again";
    slogFlush();
    const QString log = QString::fromUtf8(readFile(Paths::logFile()));
    EXPECT_TRUE(log.contains("save meta " + name(s) + ": ")) << log.toStdString();

    // Nothing is lost: once the folder is back, the next save writes the change.
    ASSERT_TRUE(QDir().mkpath(s->dir()));
    // The change stayed in memory, so this save writes it once the folder is back.
    s->save();
    const auto back = Session::load(s->dir());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->meta().title, "changed");
}

// Only a plain "meta.json" of a plain folder is read: a FIFO would block the
// reader for good, a link would read (and a save overwrite) a file elsewhere,
// and a huge file would be held in memory whole. Such a file is set aside, so
// the folder says why once and is no session afterwards; its files are kept.
TEST(Session, MetaThatIsNoPlainFileDoesNotLoadAndSaysWhyOnce)
{
    TempSupport support;
    const QString elsewhere = support.file("elsewhere.json");
    const auto good = Session::create("good", "Screen", std::nullopt, start);
    ASSERT_TRUE(QFile::copy(good->path("meta.json"), elsewhere));
    // One byte over the allowed size for session metadata.
    const qint64 huge = OwnFiles::limit(OwnFiles::Kind::sessionMeta) + 1;
    struct Case {
        const char* name;
        std::function<void(const QString& meta)> make;
        QString problem;
        bool setAside;
    };
    const Case cases[] = {
        {"fifo", [](const QString& m) { ASSERT_EQ(::mkfifo(QFile::encodeName(m).constData(), 0600), 0); },
         "meta.json is a FIFO, not a file; it was set aside", true},
        {"link", [&](const QString& m) { ASSERT_TRUE(QFile::link(elsewhere, m)); },
         "meta.json is a link, not a file; it was set aside", true},
        {"huge",
         [&](const QString& m) {
             QFile f(m);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(huge));
         },
         QString("meta.json is %1 bytes, more than a session's metadata holds; it was set aside").arg(huge), true},
        {"garbage", [](const QString& m) { writeFile(m, "{\"title\": 3"); }, "meta.json is not valid JSON", false},
        {"none", [](const QString&) {}, "", false},
    };
    for (const Case& c : cases) {
        const QString dir = support.file(QString("recordings/") + c.name);
        ASSERT_TRUE(QDir().mkpath(dir));
        c.make(dir + "/meta.json");
        QString problem;
        EXPECT_FALSE(Session::load(dir, &problem)) << c.name;
        EXPECT_EQ(problem, c.problem) << c.name;
        // A link that was set aside is checked as a link too, because exists follows it to its
        // target.
        EXPECT_EQ(QFileInfo::exists(dir + "/meta.json.unusable") || QFileInfo(dir + "/meta.json.unusable").isSymLink(),
                  c.setAside)
            << c.name;
        if (c.setAside) {
            // Once the file has been renamed, a second load finds no meta.json and reports
            // nothing.
            problem.clear();
            EXPECT_FALSE(Session::load(dir, &problem)) << c.name;
            EXPECT_EQ(problem, "") << c.name << ": said once";
        }
    }
    // Neither the link case nor setting it aside may write through to the target.
    EXPECT_EQ(readFile(elsewhere), readFile(good->path("meta.json"))) << "the linked file is untouched";
    EXPECT_EQ(Session::pending().size(), 0u);

    // A save replaces a link with the session's own file.
    const QByteArray before = readFile(elsewhere);
    QFile::remove(good->path("meta.json"));
    ASSERT_TRUE(QFile::link(elsewhere, good->path("meta.json")));
    good->meta().title = "changed";
    // The save must write a file of its own in place of the link and leave the link's target
    // untouched.
    EXPECT_TRUE(good->save());
    EXPECT_EQ(readFile(elsewhere), before);
    EXPECT_FALSE(QFileInfo(good->path("meta.json")).isSymLink());
    EXPECT_EQ(Session::load(good->dir())->meta().title, "changed");
}

// Getting "meta.json" onto the disk opens it as every file of ours: a FIFO in
// its place would hold the worker's thread for good. It is set aside instead,
// and a folder that is gone is nothing to keep.
TEST(Session, SyncingMetaNeverWaitsOnWhatIsNoFile)
{
    TempSupport support;
    const auto s = Session::create("sync", "Screen", std::nullopt, start);
    ASSERT_TRUE(QFile::remove(s->path("meta.json")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(s->path("meta.json")).constData(), 0600), 0);
    // This must return instead of blocking on the FIFO; afterwards the FIFO is set aside and no
    // meta.json remains.
    Session::syncMeta(s->dir());
    EXPECT_TRUE(QFileInfo::exists(s->path("meta.json.unusable")));
    EXPECT_FALSE(QFileInfo::exists(s->path("meta.json")));
    ASSERT_TRUE(QDir(s->dir()).removeRecursively());
    // A folder that no longer exists must be a quiet no-op.
    Session::syncMeta(s->dir());
}
