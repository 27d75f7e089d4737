// The program's own sources keep to one way off the main thread: the worker.
// Futures, Qt Concurrent and blocking D-Bus calls would each be a second way,
// and a blocking one for the interface.
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

TEST(ThreadRules, TheSourcesUseNoOtherWayOffTheMainThread)
{
    const QString root = qEnvironmentVariable("ZELVAN_SOURCE_DIR", QStringLiteral(ZELVAN_SOURCE_DIR));
    const QRegularExpression banned(QStringLiteral(
        R"(\bQFuture\b|\bQPromise\b|\bQtConcurrent\b|QDBus::Block\b|\bisServiceRegistered\b|\bwaitForFinished\(\))"));
    QStringList found;
    int files = 0;
    for (QDirIterator it(root + QStringLiteral("/src"), {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
        ++files;
        int line = 0;
        while (!f.atEnd()) {
            ++line;
            const QString text = QString::fromUtf8(f.readLine());
            if (const auto m = banned.match(text); m.hasMatch())
                found << f.fileName().mid(root.size() + 1) + u':' + QString::number(line) + u' ' + m.captured();
        }
    }
    EXPECT_GT(files, 100);
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}
