// The real program with its settings file made a link and its lock file far
// larger than a lock: it follows nothing, reads nothing whole, and goes on.
#include "core/Settings.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <csignal>
#include <gtest/gtest.h>

TEST(SettingsFileDesktop, ALinkAndAHugeLockAreSetAsideAndNothingIsFollowed)
{
    TempSupport support;
    const QString suite = "settings-file-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString file;
    {
        Settings settings(Settings::suite(suite));
        settings.setPlatformBase("http://127.0.0.1:1");
        file = settings.d().fileName();
    }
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
    Settings::removeSuite(suite);
}
