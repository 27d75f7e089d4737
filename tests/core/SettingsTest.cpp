// The preferences store over throw-away suites (files below the test's XDG folder).
#include "core/Settings.h"

#include "core/Address.h"
#include "core/WebPlatform.h"
#include "support/HeldWorker.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QUuid>
#include <gtest/gtest.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class SettingsStore : public testing::Test {
protected:
    QString name_ = "test-" + QUuid::createUuid().toString(QUuid::WithoutBraces);

    // The same suite as a plain store, to plant and inspect raw values.
    std::unique_ptr<Settings::Store> raw() const { return Settings::suite(name_); }
    std::unique_ptr<Settings> open() const { return std::make_unique<Settings>(Settings::suite(name_)); }

    void plant(const QString& key, const QVariant& value) const
    {
        auto store = raw();
        store->setValue(key, value);
        store->sync();
    }

    static QString listText(const std::vector<Workspace>& list)
    {
        QJsonArray array;
        for (const auto& ws : list)
            array.append(ws.toJson());
        return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
    }

    // A file that needs no repair: one legacy server and its selection, and
    // projects of the platform base with their API root.
    static inline const QString base = "http://127.0.0.1:7440";
    const Workspace server{"A", "http://a.test"};
    void plantComplete(const std::vector<Workspace>& projects) const
    {
        plant("platformBase", base);
        plant("workspaces", listText({server}));
        plant("active", server.id.toString(QUuid::WithoutBraces).toUpper());
        plant("projects", listText(projects));
    }

    // The stored text of workspaces with no slug, seat or API root, spelled out.
    static QString plainText(const std::vector<Workspace>& list)
    {
        QStringList items;
        for (const auto& ws : list)
            items << R"({"id":")" + ws.id.toString(QUuid::WithoutBraces).toUpper() + R"(","name":")" + ws.name
                    + R"(","server":")" + ws.server + R"("})";
        return '[' + items.join(',') + ']';
    }
};

Workspace project(const QString& base, const QString& slug)
{
    Workspace ws = WebPlatform::project(base, slug, slug, "member");
    ws.apiRoot.reset();
    return ws;
}

} // namespace

TEST_F(SettingsStore, EmptyStoreGivesStartValuesAndTheLaunchWritesOnlyTheRepairs)
{
    auto s = open();
    EXPECT_EQ(s->platformBase(), Address::defaultBase);
    EXPECT_FALSE(s->accountEmail() || s->accountName() || s->workdaySlug() || s->personalRoot() || s->lastFiled());
    EXPECT_TRUE(s->projects().empty());
    EXPECT_FALSE(s->autoFileTeamCalls() || s->trackWorkday() || s->autoRecordCalls());
    EXPECT_TRUE(s->includeTitles() && s->offerCalls() && s->liveTips() && s->autoPin() && s->liveHearing()
                && s->breakReminders() && s->workoutOn() && s->wrapOn());
    EXPECT_EQ(s->breakMinutes(), 50);
    EXPECT_EQ(s->workoutMinute(), 1050);
    EXPECT_EQ(s->wrapMinute(), 1080);
    EXPECT_TRUE(s->names().isEmpty());

    ASSERT_EQ(s->workspaces().size(), 2u);
    EXPECT_EQ(s->workspaces()[0].name, "Bramel");
    EXPECT_EQ(s->workspaces()[1].name, "Tovarind");
    for (const auto& ws : s->workspaces()) {
        EXPECT_TRUE(ws.server.startsWith("https://")) << ws.server.toStdString();
        EXPECT_FALSE(ws.isProject());
    }
    EXPECT_EQ(s->activeID(), s->workspaces()[0].id);
    EXPECT_TRUE(raw()->allKeys().isEmpty()) << "opening wrote the repairs";

    s->keepRepairs();
    auto store = raw();
    EXPECT_EQ(store->allKeys(), (QStringList{"active", "projects", "workspaces"}));
    EXPECT_EQ(store->value("projects").toString(), "[]");
    EXPECT_EQ(store->value("active").toString(), s->workspaces()[0].id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(store->value("workspaces").toString(), plainText(s->workspaces()));

    // The generated servers are kept, not made anew at the next start.
    EXPECT_EQ(open()->workspaces(), s->workspaces());
}

TEST_F(SettingsStore, PlatformBaseIsCleanedAtStartAndWhereverItIsUsed)
{
    plant("platformBase", "   ");
    EXPECT_EQ(open()->platformBase(), Address::defaultBase);

    plant("platformBase", "  http://127.0.0.1:7440//  ");
    auto s = open();
    EXPECT_EQ(s->platformBase(), "http://127.0.0.1:7440");
    EXPECT_EQ(raw()->value("platformBase").toString(), "  http://127.0.0.1:7440//  ");

    // Assigned at run time: stored as typed, used cleaned.
    s->setPlatformBase("https://team.example/ ");
    EXPECT_EQ(raw()->value("platformBase").toString(), "https://team.example/ ");
    EXPECT_EQ(s->platformBase(), "https://team.example/ ");
    EXPECT_EQ(s->platformAddress(), "https://team.example");
    s->setPlatformBase(" / ");
    EXPECT_EQ(s->platformAddress(), Address::defaultBase);
}

TEST_F(SettingsStore, RepairsTheLegacyServersAndTheSelection)
{
    Workspace a("A", "http://a.test"), b("B", "http://b.test");
    struct Case {
        const char* what;
        QVariant workspaces;
        std::optional<QString> active;
        int count;                        // workspaces after the start
        int selected;                     // index of the selection, -1 none
        std::vector<Workspace> kept = {}; // stored back; empty: the two legacy servers made at start
    };
    const QString ids[] = {a.id.toString(QUuid::WithoutBraces).toUpper(), b.id.toString(QUuid::WithoutBraces).toUpper()};
    const Case cases[] = {
        {"not JSON", "{oops", std::nullopt, 2, 0},
        {"objects without ids", R"([{"name":"x","server":"y"}])", std::nullopt, 2, 0},
        {"empty list", "[]", ids[0], 0, -1},
        {"stale selection", listText({a, b}), QUuid::createUuid().toString(QUuid::WithoutBraces), 2, 0, {a, b}},
        {"valid selection", listText({a, b}), ids[1], 2, 1, {a, b}},
    };
    for (const Case& c : cases) {
        raw()->clear();
        plant("workspaces", c.workspaces);
        if (c.active)
            plant("active", *c.active);
        auto s = open();
        s->keepRepairs();
        ASSERT_EQ(int(s->workspaces().size()), c.count) << c.what;
        if (c.selected < 0) {
            EXPECT_FALSE(s->activeID()) << c.what;
            EXPECT_FALSE(raw()->contains("active")) << c.what;
        } else {
            EXPECT_EQ(s->activeID(), s->workspaces()[c.selected].id) << c.what;
            EXPECT_EQ(raw()->value("active").toString(),
                      s->workspaces()[c.selected].id.toString(QUuid::WithoutBraces).toUpper())
                << c.what;
        }
        EXPECT_EQ(raw()->value("workspaces").toString(), plainText(c.kept.empty() ? s->workspaces() : c.kept)) << c.what;
    }
}

TEST_F(SettingsStore, DropsProjectsOfAnotherBaseAndGivesOldOnesTheirRoot)
{
    const QString base = "http://127.0.0.1:7440";
    Workspace kept = project(base, "team two");
    Workspace withRoot = WebPlatform::project(base + "/", "ops", "Ops", std::nullopt, true);
    Workspace foreign = project("https://other.example", "team");
    plant("platformBase", base + "/");
    plant("projects", listText({foreign, kept, withRoot}));

    auto s = open();
    s->keepRepairs();
    ASSERT_EQ(s->projects().size(), 2u);
    EXPECT_EQ(s->projects()[0].slug, "team two");
    EXPECT_EQ(s->projects()[0].apiRoot, base + "/api/v1/p/team%20two");
    EXPECT_EQ(s->projects()[1], withRoot) << "an existing API root is kept";
    EXPECT_EQ(raw()->value("projects").toString(),
              R"([{"apiRoot":"http://127.0.0.1:7440/api/v1/p/team%20two","id":"8784D2FD-B835-5655-8632-F3FF01219541",)"
              R"("name":"team two","seat":"member","server":"http://127.0.0.1:7440/app/p/team%20two","slug":"team two"},)"
              R"({"apiRoot":"http://127.0.0.1:7440/app/p/ops/api","id":"6A417F15-D754-58AA-8E90-A7B1631E17AA",)"
              R"("name":"Ops","server":"http://127.0.0.1:7440/app/p/ops","slug":"ops"}])");
}

TEST_F(SettingsStore, ReadsStoredValuesTheWayTheDefaultsStoreConverts)
{
    struct Flag {
        QVariant stored;
        bool value;
    };
    const Flag flags[] = {
        {"1", true},   {"0", false}, {"true", true}, {"false", false}, {"YES", true},    {"no", false}, {" t", true},
        {"007", true}, {"-2", true}, {"0.5", false}, {"", false},      {"maybe", false}, {5, true},     {0, false},
    };
    for (const Flag& f : flags) {
        raw()->clear();
        plant("includeTitles", f.stored); // starts true when absent
        plant("trackWorkday", f.stored);  // starts false when absent
        plant("autoFileTeamCalls", f.stored);
        auto s = open();
        EXPECT_EQ(s->includeTitles(), f.value) << f.stored.toString().toStdString();
        EXPECT_EQ(s->trackWorkday(), f.value) << f.stored.toString().toStdString();
        EXPECT_EQ(s->autoFileTeamCalls(), f.value) << f.stored.toString().toStdString();
    }

    struct Number {
        QVariant stored;
        int value;
    };
    const Number numbers[] = {{"42", 42}, {" 25 min", 25},          {"-3", -3}, {"abc", 0},
                              {"", 0},    {"99999999999", INT_MAX}, {7, 7}};
    for (const Number& n : numbers) {
        raw()->clear();
        plant("breakMinutes", n.stored);
        EXPECT_EQ(open()->breakMinutes(), n.value) << n.stored.toString().toStdString();
    }

    // Names survive only when every value is text.
    raw()->clear();
    plant("names", QVariantMap{{"A", "Ada"}, {"B", 3}});
    EXPECT_TRUE(open()->names().isEmpty());
    plant("names", QVariantMap{{"A", "Ada"}, {"B", "Bea"}});
    EXPECT_EQ(open()->names(), (QMap<QString, QString>{{"A", "Ada"}, {"B", "Bea"}}));
}

TEST_F(SettingsStore, EveryPropertyPersistsAcrossInstances)
{
    Workspace legacy("Home server", "http://localhost:8000/");
    const FiledRef filed{"rec:7", "Weekly sync, part 2", "bramel",
                         QDateTime::fromMSecsSinceEpoch(1767225600123, QTimeZone::utc())};
    {
        auto s = open();
        s->setPlatformBase("http://127.0.0.1:7440/");
        s->setAccountEmail("ada@example.com");
        s->setAccountName("Ada, \"the\" first");
        s->setProjects({WebPlatform::project("http://127.0.0.1:7440", "bramel", "Bramel", "owner")});
        s->setWorkdaySlug("bramel");
        s->setPersonalRoot("http://127.0.0.1:7440/api/v1/personal");
        s->setAutoFileTeamCalls(true);
        s->setLastFiled(filed);
        s->setWorkspaces({legacy});
        s->setActiveID(legacy.id);
        s->setNames({{legacy.id.toString(QUuid::WithoutBraces).toUpper(), "Ada L."}});
        s->setTrackWorkday(true);
        s->setIncludeTitles(false);
        s->setOfferCalls(false);
        s->setAutoRecordCalls(true);
        s->setLiveTips(false);
        s->setAutoPin(false);
        s->setLiveHearing(false);
        s->setBreakReminders(false);
        s->setBreakMinutes(25);
        s->setWorkoutOn(false);
        s->setWorkoutMinute(600);
        s->setWrapOn(false);
        s->setWrapMinute(1140);
        s->setAccountError("not stored");

        // A second instance reads what the first wrote while the first lives.
        EXPECT_EQ(open()->lastFiled(), filed);
    }
    auto s = open();
    EXPECT_EQ(s->platformBase(), "http://127.0.0.1:7440");
    EXPECT_EQ(s->accountEmail(), "ada@example.com");
    EXPECT_EQ(s->accountName(), "Ada, \"the\" first");
    ASSERT_EQ(s->projects().size(), 1u);
    EXPECT_EQ(s->projects()[0], WebPlatform::project("http://127.0.0.1:7440", "bramel", "Bramel", "owner"));
    EXPECT_EQ(s->workdaySlug(), "bramel");
    EXPECT_EQ(s->personalRoot(), "http://127.0.0.1:7440/api/v1/personal");
    EXPECT_TRUE(s->autoFileTeamCalls());
    EXPECT_EQ(s->lastFiled(), filed) << "the date keeps its milliseconds";
    EXPECT_EQ(s->workspaces(), std::vector<Workspace>{legacy});
    EXPECT_EQ(s->activeID(), legacy.id);
    EXPECT_EQ(s->names().value(legacy.id.toString(QUuid::WithoutBraces).toUpper()), "Ada L.");
    EXPECT_TRUE(s->trackWorkday());
    EXPECT_FALSE(s->includeTitles() || s->offerCalls() || s->liveTips() || s->autoPin() || s->liveHearing()
                 || s->breakReminders() || s->workoutOn() || s->wrapOn());
    EXPECT_TRUE(s->autoRecordCalls());
    EXPECT_EQ(s->breakMinutes(), 25);
    EXPECT_EQ(s->workoutMinute(), 600);
    EXPECT_EQ(s->wrapMinute(), 1140);
    EXPECT_FALSE(s->accountError());
    EXPECT_FALSE(raw()->contains("accountError"));
}

TEST_F(SettingsStore, LastFiledIsStoredAsSecondsSince2001)
{
    const FiledRef filed{"rec:1", "T", "personal", QDateTime(QDate(2001, 1, 1), QTime(0, 1, 0, 500), QTimeZone::utc())};
    open()->setLastFiled(filed);
    const QJsonObject stored = QJsonDocument::fromJson(raw()->value("lastFiled").toString().toUtf8()).object();
    EXPECT_DOUBLE_EQ(stored.value("at").toDouble(), 60.5);

    plant("lastFiled", R"({"id":"rec:1","title":"T","dest":"personal","at":"2025-01-31T08:05:03Z"})");
    EXPECT_FALSE(open()->lastFiled()) << "an ISO date is not this store's form";
}

TEST_F(SettingsStore, EveryAssignmentNotifiesAndWritesNilRemoves)
{
    auto s = open();
    std::vector<Settings::Key> changes;
    QObject::connect(s.get(), &Settings::changed, [&](Settings::Key key) { changes.push_back(key); });

    s->setWorkdaySlug("bramel");
    EXPECT_EQ(raw()->value("workdaySlug").toString(), "bramel");
    s->setWorkdaySlug(std::nullopt);
    EXPECT_FALSE(raw()->contains("workdaySlug"));

    s->setOfferCalls(true); // the start value, never stored so far
    EXPECT_TRUE(raw()->contains("offerCalls"));
    s->setBreakMinutes(30);
    EXPECT_EQ(raw()->value("breakMinutes").toInt(), 30);
    s->setAccountError("x");
    using K = Settings::Key;
    EXPECT_EQ(changes,
              (std::vector<K>{K::workdaySlug, K::workdaySlug, K::offerCalls, K::breakMinutes, K::accountError}));
    EXPECT_EQ(Settings::name(K::active), QLatin1String("active"));
}

// Writing the file syncs it to disk: the worker writes it, once for the
// changes of one turn.
TEST_F(SettingsStore, AChangeReachesTheFileOnTheWorker)
{
    HeldWorker worker;
    Settings s(Settings::suite(name_), worker);
    worker.finishAll();
    const QString file = s.d().fileName();
    const QByteArray before = readFile(file);
    s.setAccountName("Ada Lovelace");
    s.setBreakMinutes(30);
    EXPECT_EQ(s.accountName(), "Ada Lovelace");
    ASSERT_TRUE(waitFor([&] { return !worker.jobs.empty(); })) << "nothing writes the file";
    EXPECT_EQ(readFile(file), before) << "the interface thread wrote the file";
    EXPECT_EQ(worker.jobs.size(), 1u) << "one write for the changes of one turn";
    EXPECT_EQ(worker.lanes.back(), Worker::Lane::local);
    worker.finishAll();
    // The file's own bytes: another store of this process would show the change unwritten too.
    const QByteArray after = readFile(file);
    EXPECT_TRUE(after.contains("accountName=Ada Lovelace")) << after.toStdString();
    EXPECT_TRUE(after.contains("breakMinutes=30")) << after.toStdString();
}

// A value set straight on a store, with nothing else asking for a write,
// reaches the file every time it is set.
TEST_F(SettingsStore, EveryValueSetStraightOnAStoreReachesTheFile)
{
    auto store = raw();
    const QString file = store->fileName();
    for (int tip = 1; tip <= 3; ++tip) {
        store->setValue("coachTip", tip);
        EXPECT_TRUE(waitFor([&] { return readFile(file).contains("coachTip=" + QByteArray::number(tip)); }))
            << "value " << tip << " not written: " << readFile(file).toStdString();
    }
}

// Another process (a store naming the file another way stands in for it)
// changes a key after this one wrote it: neither a Settings nor a store that
// goes writes its old value of that key back.
TEST_F(SettingsStore, WhatGoesWritesNoStaleValueOverTheFile)
{
    const QString file = raw()->fileName();
    const auto elsewhere = [&](const char* key, int value) {
        QSettings other(QStringLiteral("/proc/%1/root").arg(::getpid()) + file, QSettings::IniFormat);
        other.setValue(key, value);
        other.sync();
    };
    {
        auto s = open();
        s->setBreakMinutes(30);
        ASSERT_TRUE(waitFor([&] { return readFile(file).contains("breakMinutes=30"); }));
        elsewhere("breakMinutes", 45);
        s.reset();
        EXPECT_TRUE(readFile(file).contains("breakMinutes=45")) << "a Settings: " << readFile(file).toStdString();
    }
    {
        auto store = raw();
        store->setValue("coachTip", 3);
        ASSERT_TRUE(waitFor([&] { return readFile(file).contains("coachTip=3"); }));
        elsewhere("coachTip", 7);
        store.reset();
        EXPECT_TRUE(readFile(file).contains("coachTip=7")) << "a store: " << readFile(file).toStdString();
    }
}

// Opening the settings over a file that needs no repair, and assigning what
// the file holds (in the forms the file gives back: flags and numbers as text),
// leave the file as it is.
TEST_F(SettingsStore, WhatTheFileHoldsAlreadyIsNotWrittenAgain)
{
    plantComplete({WebPlatform::project(base, "one", "One", "member")});
    {
        auto s = open();
        s->setOfferCalls(false);
        s->setBreakMinutes(30);
        s->setAccountEmail("ada@example.com");
        s->setNames({{"A", "Ana"}});
        s->d().setValue("ZelvanBoard/geometry", QByteArray("\x01\x02" "frame"));
    }
    const QString file = raw()->fileName();
    const FileStamp before = stampOf(file);
    {
        auto s = open(); // reads the file anew: flags and numbers come back as text
        s->setOfferCalls(false);
        s->setBreakMinutes(30);
        s->setAccountEmail("ada@example.com");
        s->setAccountName(std::nullopt); // absent
        s->setProjects(s->projects());
        s->setWorkspaces(s->workspaces());
        s->setActiveID(s->activeID());
        s->setNames(s->names());
        s->d().setValue("ZelvanBoard/geometry", QByteArray("\x01\x02" "frame"));
        s->d().remove("absent");
        s->keepRepairs();
        s->d().sync();
    }
    open().reset();
    EXPECT_EQ(stampOf(file), before);

    // A value set apart from the stored form is written.
    open()->setBreakMinutes(31);
    EXPECT_NE(stampOf(file), before);
    EXPECT_EQ(raw()->value("breakMinutes").toInt(), 31);
}

// Another process (the board's) reads the file as it starts; this one then
// changes the projects. The other's first turn and its end write the key of
// its own and leave the projects as this one wrote them.
TEST_F(SettingsStore, AnotherProcessWritesOnlyWhatItChanged)
{
    const Workspace one = WebPlatform::project(base, "one", "One", "member");
    const Workspace two = WebPlatform::project(base, "two", "Two", "owner");
    plantComplete({one});
    const EnvVar named("ZELVAN_DEFAULTS_SUITE", name_.toUtf8());
    QProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(ZELVAN_SETTINGS_PEER, {});
    ASSERT_TRUE(waitFor([&] { return peer.canReadLine() || peer.state() == QProcess::NotRunning; }, 120));
    ASSERT_EQ(peer.readLine(), "read\n");

    plant("projects", listText({one, two}));
    peer.write("ZelvanBoard/geometry\n");
    ASSERT_TRUE(peer.waitForFinished(120'000));
    EXPECT_EQ(peer.exitCode(), 0);

    auto store = raw();
    EXPECT_EQ(store->value("projects").toString().toStdString(), listText({one, two}).toStdString());
    EXPECT_EQ(store->value("ZelvanBoard/geometry").toByteArray(), "own");
}

// Settings::shared() is made once per process, so each case runs in a fresh copy.
TEST_F(SettingsStore, TheStoreIsOwnerOnly)
{
    auto s = open();
    s->setAccountEmail("varra@example.com");
    EXPECT_EQ(fileMode(s->d().fileName()), 0600);
    EXPECT_EQ(fileMode(QFileInfo(s->d().fileName()).path()), 0700);
}

// A damaged file: what can be read is kept (the account among it), the file
// itself is kept aside, and from then on every change is saved again.
TEST_F(SettingsStore, ADamagedFileKeepsWhatCanBeReadAndSavesAgain)
{
    // Planted before any store of this process has read the file.
    const QString file = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Zelvan/" + name_
        + ".conf";
    QDir().mkpath(QFileInfo(file).path());
    writeFile(file, QByteArray("[General]\naccountEmail=varra@example.com\n\xff\xfe\x01 not a line\n[General\n"));
    {
        auto s = open();
        EXPECT_EQ(s->accountEmail(), "varra@example.com");
        s->setBreakMinutes(35);
    }
    // On disk, not only in this process's cache of the file.
    const QByteArray written = readFile(file);
    EXPECT_TRUE(written.contains("breakMinutes=35")) << written.toStdString();
    EXPECT_TRUE(written.contains("accountEmail=varra@example.com")) << written.toStdString();
    EXPECT_TRUE(QFileInfo::exists(file + ".unreadable"));
    EXPECT_EQ(fileMode(file), 0600);
    // Said once.
    const auto damage = Settings::takeDamage();
    ASSERT_TRUE(damage);
    EXPECT_TRUE(damage->contains(file + ".unreadable")) << damage->toStdString();
    EXPECT_FALSE(Settings::takeDamage());
}

// Anything in the settings file's place that is not a settings file (a FIFO, a
// folder, random bytes) is set aside, said, and never waited on; the app
// starts at the defaults and saves again.
TEST_F(SettingsStore, WhatIsNoSettingsFileIsSetAsideAndSaid)
{
    const QString file = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Zelvan/" + name_
        + ".conf";
    QDir().mkpath(QFileInfo(file).path());
    QByteArray noise(4096, 0);
    quint32 state = 7;
    for (char& b : noise)
        b = char((state = state * 1103515245u + 12345u) >> 24);
    struct Case {
        const char* name;
        std::function<bool()> plant;
    };
    const Case cases[] = {
        {"random bytes", [&] { return writeFile(file, noise), true; }},
        {"a folder", [&] { return QDir().mkdir(file); }},
        {"a FIFO", [&] { return ::mkfifo(QFile::encodeName(file).constData(), 0600) == 0; }},
    };
    for (const Case& c : cases) {
        QFile::remove(file + ".unreadable");
        QDir().rmdir(file + ".unreadable");
        ASSERT_TRUE(c.plant()) << c.name;
        // In a child of its own, so that a store that waits on the file cannot hang the test.
        const pid_t child = ::fork();
        if (child == 0) {
            bool ok = false;
            {
                auto s = std::make_unique<Settings>(Settings::suite(name_));
                ok = !s->accountEmail();
                s->setBreakMinutes(35);
            }
            const auto damage = Settings::takeDamage();
            ok = ok && damage && damage->contains(file + ".unreadable");
            ::_exit(ok ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        int status = -1;
        const bool ended = waitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 60);
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        ASSERT_TRUE(ended) << c.name << ": the store waited on the file";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": not set aside and said";
        QFileInfo kept(file + ".unreadable");
        EXPECT_TRUE(kept.exists() || kept.isSymLink()) << c.name;
        EXPECT_TRUE(readFile(file).contains("breakMinutes=35")) << c.name << ": saved again";
        EXPECT_EQ(fileMode(file), 0600) << c.name;
        QFile::remove(file);
        QDir().rmdir(file);
    }
}

// A file the store wrote itself, with every kind of value in it, reads back as sound.
TEST_F(SettingsStore, AFileOfOurOwnIsNoDamage)
{
    {
        auto s = open();
        s->setAccountEmail("varra@example.com");
        s->setNames({{"A", "Ana Ñandú"}, {"B", "line\nbreak"}});
        s->setBreakMinutes(35);
        s->setOfferCalls(false);
    }
    Settings::takeDamage();
    auto again = open();
    EXPECT_EQ(again->accountEmail(), "varra@example.com");
    EXPECT_FALSE(Settings::takeDamage());
    EXPECT_FALSE(QFileInfo::exists(again->d().fileName() + ".unreadable"));
}

namespace {

// Runs `body` in a child of its own, so that a store that waits on a file for
// good cannot hang the test: whether it ended, and with status 0.
testing::AssertionResult inChild(const std::function<bool()>& body)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body() ? 0 : 1);
    if (child < 0)
        return testing::AssertionFailure() << "no child";
    int status = -1;
    const bool ended = waitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 120);
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return testing::AssertionFailure() << "it waited on the file for good";
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return testing::AssertionFailure() << "it ended with status " << status;
    return testing::AssertionSuccess();
}

// Takes away what lets root past the permission bits, for this process.
bool obeyPermissions()
{
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &head, data) != 0)
        return false;
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        data[cap / 32].effective &= ~(1u << (cap % 32));
        data[cap / 32].permitted &= ~(1u << (cap % 32));
    }
    return ::syscall(SYS_capset, &head, data) == 0;
}

QString configFile(const QString& name)
{
    const QString file = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Zelvan/" + name
        + ".conf";
    QDir().mkpath(QFileInfo(file).path());
    return file;
}

} // namespace

// The settings file is never followed when it is a link: the link is set aside
// with one log line, the defaults are used and a file of its own written. A
// link's target, made or not, stays as it was.
TEST_F(SettingsStore, ALinkInTheFilesPlaceIsSetAsideNeverFollowed)
{
    TempSupport support;
    const QString file = configFile(name_);
    QTemporaryDir elsewhere;
    struct Case {
        const char* name;
        QByteArray target; // nothing: a link to nothing
    };
    const Case cases[] = {
        {"a link to nothing", {}},
        {"a link to another settings file", "[General]\naccountEmail=other@example.com\nbreakMinutes=10\n"},
    };
    for (const Case& c : cases) {
        const QString target = elsewhere.filePath(QStringLiteral("other.conf"));
        QFile::remove(target);
        if (!c.target.isEmpty())
            writeFile(target, c.target);
        ASSERT_TRUE(QFile::link(target, file)) << c.name;
        {
            Settings s(Settings::suite(name_));
            EXPECT_FALSE(s.accountEmail()) << c.name << ": read through the link";
            EXPECT_EQ(s.breakMinutes(), 50) << c.name;
            s.setBreakMinutes(35);
        }
        EXPECT_EQ(QFileInfo::exists(target), !c.target.isEmpty()) << c.name << ": the link's target was made";
        if (!c.target.isEmpty()) {
            EXPECT_EQ(readFile(target), c.target) << c.name << ": written through the link";
        }
        EXPECT_FALSE(QFileInfo(file).isSymLink()) << c.name;
        EXPECT_TRUE(readFile(file).contains("breakMinutes=35")) << c.name;
        EXPECT_TRUE(QFileInfo(file + ".unusable").isSymLink()) << c.name << ": not set aside";
        EXPECT_EQ(logLines().filter("files: " + file + " is a link").size(), 1) << c.name;
        QFile::remove(file);
        QFile::remove(file + ".unusable");
        QFile(support.file("zelvan.log")).resize(0);
    }
}

// Qt reads a lock file whole, line by line, before it takes it: one far larger
// than a lock is set aside with one log line, and the change is written.
TEST_F(SettingsStore, ALockFileLargerThanALockIsSetAside)
{
    TempSupport support;
    auto s = open();
    const QString file = s->d().fileName();
    const QString lock = file + ".lock";
    {
        QFile f(lock);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(64) << 20));
        // Old enough that Qt would take it as stale once read.
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    s->setBreakMinutes(41);
    EXPECT_TRUE(waitFor([&] { return readFile(file).contains("breakMinutes=41"); }, 120)) << readFile(file).toStdString();
    EXPECT_TRUE(QFileInfo::exists(lock + ".unusable")) << "not set aside";
    EXPECT_EQ(logLines().filter("files: " + lock + " is 67108864 bytes, more than a lock holds").size(), 1) << logLines().join('\n').toStdString();
    QFile::remove(lock + ".unusable");
}

// A FIFO put in the lock file's place while the app runs holds neither the
// next change nor the end: it is set aside before the write.
TEST_F(SettingsStore, AFifoInTheLockFilesPlaceHoldsNothingUp)
{
    const QString file = configFile(name_);
    EXPECT_TRUE(inChild([&] {
        HeldWorker worker;
        {
            Settings s(Settings::suite(name_), worker);
            worker.finishAll();
            if (::mkfifo(QFile::encodeName(file + ".lock").constData(), 0600) != 0)
                return false;
            s.setBreakMinutes(31);
            waitFor([&] { return !worker.jobs.empty(); });
            worker.finishAll();
            s.setBreakMinutes(32);
        }
        return readFile(file).contains("breakMinutes=32");
    }));
    EXPECT_TRUE(readFile(file).contains("breakMinutes=32"));
    QFileInfo aside(file + ".lock.unusable");
    EXPECT_TRUE(aside.exists());
}

// A write that fails (here: a folder and file the user may only read) is said
// once in the log with its reason; the changes are kept and written once
// writing works again.
TEST_F(SettingsStore, AWriteThatFailsIsSaidOnceWithItsReason)
{
    const QString file = configFile(name_), dir = QFileInfo(file).path();
    QTemporaryDir scratch;
    const QString said = scratch.filePath("stderr");
    EXPECT_TRUE(inChild([&] {
        // Read-only means read-only for it, root or not. What the log says is
        // read from standard error: a child has no log thread.
        const int err = ::open(QFile::encodeName(said).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || ::dup2(err, STDERR_FILENO) < 0)
            return false;
        HeldWorker worker;
        Settings s(Settings::suite(name_), worker);
        const auto turn = [&] {
            waitFor([&] { return !worker.jobs.empty(); });
            worker.finishAll();
        };
        turn();
        if (!obeyPermissions())
            return false;
        ::chmod(QFile::encodeName(file).constData(), 0400);
        ::chmod(QFile::encodeName(dir).constData(), 0500);
        s.setAccountName("Ada");
        turn();
        s.setBreakMinutes(20);
        turn();
        ::chmod(QFile::encodeName(dir).constData(), 0700);
        ::chmod(QFile::encodeName(file).constData(), 0600);
        s.setBreakMinutes(21);
        turn();
        const QByteArray written = readFile(file);
        return written.contains("breakMinutes=21") && written.contains("accountName=Ada");
    }));
    const QList<QByteArray> lines = readFile(said).split('\n');
    QList<QByteArray> failed;
    for (const QByteArray& line : lines)
        if (line.contains("could not be written"))
            failed << line;
    ASSERT_EQ(failed.size(), 1) << readFile(said).toStdString();
    EXPECT_TRUE(failed[0].contains(std::strerror(EACCES))) << failed[0].toStdString();
    EXPECT_TRUE(readFile(said).contains("settings: " + QFile::encodeName(file) + " written again"))
        << readFile(said).toStdString();
}

TEST(SettingsShared, OpensTheSuiteNamedByTheEnvironment)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            qputenv("ZELVAN_DEFAULTS_SUITE", "zelvan-test-suite");
            std::exit(Settings::shared().d().fileName().endsWith("/Zelvan/zelvan-test-suite.conf") ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            qputenv("ZELVAN_DEFAULTS_SUITE", "");
            std::exit(Settings::shared().d().fileName().endsWith("/Zelvan/app.zelvan.Zelvan.conf") ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(SettingsClock, MinuteOfTheDayInLocalTime)
{
    // Europe/Berlin (the test main's zone) springs forward on 2026-03-29 at 02:00
    // local time and falls back on 2026-10-25 at 03:00.
    FixedClock clock(QDateTime(QDate(2026, 3, 29), QTime(10, 0), QTimeZone::utc()));
    const auto utc = [](int month, int day, int h, int m) {
        return QDateTime(QDate(2026, month, day), QTime(h, m), QTimeZone::utc());
    };
    struct Case {
        int minute;
        QDateTime date;
    };
    const Case spring[] = {
        {1080, utc(3, 29, 16, 0)}, // 18:00 summer time
        {90, utc(3, 29, 0, 30)},   // 01:30 winter time, before the jump
        {120, utc(3, 29, 1, 0)},   // 02:00 does not exist: the first time after the gap, 03:00
        {150, utc(3, 29, 1, 0)},   // 02:30 too
        {180, utc(3, 29, 1, 0)},   // 03:00 itself
        {181, utc(3, 29, 1, 1)},
    };
    for (const Case& c : spring)
        EXPECT_EQ(Settings::dateFromMinute(c.minute), c.date) << c.minute;
    EXPECT_EQ(Settings::minuteFrom(utc(3, 29, 16, 0)), 1080);
    EXPECT_EQ(Settings::minuteFrom(Settings::dateFromMinute(1050)), 1050);

    // Minutes beyond the day give now.
    EXPECT_EQ(Settings::dateFromMinute(1440), clock.now());
    EXPECT_EQ(Settings::dateFromMinute(-30), clock.now());

    // A repeated time is its first occurrence (still summer time).
    clock.set(utc(10, 25, 12, 0));
    EXPECT_EQ(Settings::dateFromMinute(150), utc(10, 25, 0, 30));
}
