// The real program with its settings file made a link and its lock file far
// larger than a lock: it follows nothing, reads nothing whole, and goes on.
#include "core/Settings.h"
#include "core/WebPlatform.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <csignal>
#include <gtest/gtest.h>

namespace {

// A suite of the test's own that sends the program to no platform.
class SettingsFileDesktop : public testing::Test {
protected:
    TempSupport support;
    const QString suite = "settings-file-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString file = [this] {
        Settings settings(Settings::suite(suite));
        settings.setPlatformBase("http://127.0.0.1:1");
        return settings.d().fileName();
    }();
    void TearDown() override { Settings::removeSuite(suite); }
};

} // namespace

TEST_F(SettingsFileDesktop, ALinkAndAHugeLockAreSetAsideAndNothingIsFollowed)
{
    // Another user's folder: a link to nothing there would have the app make it.
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath("victim.conf");
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QFile::link(target, file));
    const QString lock = file + ".lock";
    {
        QFile f(lock);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(1) << 30)); // sparse: no disk needed
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZELVAN_DEFAULTS_SUITE", suite);
    p.setProcessEnvironment(env);
    p.setReadChannel(QProcess::StandardError);
    p.start(ZELVAN_EXECUTABLE, {});
    ASSERT_TRUE(p.waitForStarted(30'000));
    QByteArray err;
    ASSERT_TRUE(waitForLog(p, err, "[Zelvan] launched ")) << err.toStdString();
    // The launch's own repairs of the settings reach the file, a regular one.
    EXPECT_TRUE(waitFor([&] { return !QFileInfo(file).isSymLink() && readFile(file).contains("workspaces="); }, 120))
        << err.toStdString();
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(60'000));
    err += p.readAllStandardError();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();

    EXPECT_FALSE(QFileInfo::exists(target)) << "the link's target was made";
    EXPECT_EQ(err.count(("[Zelvan] files: " + file + " is a link").toUtf8()), 1) << err.toStdString();
    EXPECT_TRUE(QFileInfo(file + ".unusable").isSymLink());
    EXPECT_EQ(err.count(("[Zelvan] files: " + lock + " is 1073741824 bytes, more than a lock holds").toUtf8()), 1) << err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(lock + ".unusable"));
    EXPECT_FALSE(err.contains("quit: work still running")) << err.toStdString();
    QFile::remove(file + ".unusable");
    QFile::remove(lock + ".unusable");
}

// The real program over a file that needs no repair: a start of the tray (the
// menu dump's) leaves it as it is; over one that does, it writes the repair.
TEST_F(SettingsFileDesktop, AStartWritesOnlyWhatItChanged)
{
    const EnvVar named("ZELVAN_DEFAULTS_SUITE", suite.toUtf8());
    const auto dump = [] {
        QProcess p;
        p.start(ZELVAN_EXECUTABLE, {"--dump-menu", "--dump-menu-delay", "0.5"});
        const bool ended = p.waitForFinished(180'000);
        const QByteArray err = p.readAllStandardError();
        EXPECT_TRUE(ended) << err.toStdString();
        EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    };
    dump(); // the first start writes its repairs
    ASSERT_TRUE(readFile(file).contains("workspaces=")) << readFile(file).toStdString();
    const FileStamp before = stampOf(file);
    dump();
    EXPECT_EQ(stampOf(file), before);

    // A project of another base is dropped.
    {
        const QJsonArray foreign{WebPlatform::project("https://other.example", "team", "Team", "member").toJson()};
        auto store = Settings::suite(suite);
        store->setValue("projects", QString::fromUtf8(QJsonDocument(foreign).toJson(QJsonDocument::Compact)));
        store->sync();
    }
    dump();
    EXPECT_EQ(Settings::suite(suite)->value("projects").toString(), "[]");
}
