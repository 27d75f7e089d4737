#include "core/Log.h"
#include "core/OwnFiles.h"
#include "core/Paths.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int logged(const QString& text)
{
    slogFlush();
    return int(logLines().filter(text).size());
}

} // namespace

// Nothing but a regular file is read; anything else in its place is never
// waited on or read through, and is set aside with one line.
TEST(OwnFiles, OnlyARegularFileIsRead)
{
    TempSupport support;
    const struct {
        const char* name;
        std::function<bool(const QString&)> make;
    } cases[] = {
        {"a FIFO", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; }},
        {"a folder", [](const QString& p) { return QDir().mkpath(p); }},
        {"a link to an endless device", [](const QString& p) { return QFile::link("/dev/zero", p); }},
        {"a link to a file", [&](const QString& p) {
             writeFile(support.file("elsewhere"), "secret");
             return QFile::link(support.file("elsewhere"), p);
         }},
    };
    for (const auto& c : cases) {
        const QString path = support.file(QString("queue-%1.json").arg(&c - cases));
        ASSERT_TRUE(c.make(path)) << c.name;
        EXPECT_EQ(OwnFiles::read(path, OwnFiles::Kind::pinQueue), std::nullopt) << c.name;
        EXPECT_TRUE(QFileInfo(path + ".unusable").exists() || QFileInfo(path + ".unusable").isSymLink()) << c.name;
        EXPECT_FALSE(QFileInfo::exists(path) || QFileInfo(path).isSymLink()) << c.name;
        EXPECT_EQ(logged("files: " + path + " is "), 1) << c.name;
        // The place is free again: a file written there is read.
        const int fd = OwnFiles::open(path, O_WRONLY | O_CREAT | O_APPEND);
        ASSERT_GE(fd, 0) << c.name;
        ASSERT_EQ(::write(fd, "[1]", 3), 3);
        ::close(fd);
        EXPECT_EQ(OwnFiles::read(path, OwnFiles::Kind::pinQueue), QByteArray("[1]")) << c.name;
    }
    EXPECT_EQ(OwnFiles::read(support.file("missing.json"), OwnFiles::Kind::pinQueue), std::nullopt);
}

// When it cannot be set aside it is still never opened, and said once, not at
// every attempt (the log's own file would say it for every line).
TEST(OwnFiles, WhatCannotBeSetAsideIsSaidOnce)
{
    TempSupport support;
    const QString path = support.file("zelvan.log.test");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    for (int n = 1; n <= 9; ++n)
        writeFile(path + ".unusable" + (n > 1 ? "." + QString::number(n) : QString()), "taken");
    for (int i = 0; i < 3; ++i)
        EXPECT_LT(OwnFiles::open(path, O_WRONLY | O_APPEND | O_CREAT), 0);
    EXPECT_EQ(logged("files: " + path + " is a FIFO, not a file, and cannot be set aside"), 1);
}

// A file larger than its kind ever holds is not read, whatever it holds: it is
// set aside with one line saying so, and the place is free again. One of
// exactly the limit is read whole.
TEST(OwnFiles, AFileLargerThanItsKindHoldsIsSetAside)
{
    TempSupport support;
    using K = OwnFiles::Kind;
    const struct {
        K kind;
        const char* holder;
    } cases[] = {
        {K::workday, "a work-day file"},        {K::unsentDays, "the list of unsent days"},
        {K::pinQueue, "the pin queue"},         {K::signouts, "the file of kept sign-outs"},
        {K::voiceMean, "the kept speech mean"}, {K::sessionMeta, "a session's metadata"},
        {K::image, "any screenshot or pin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.holder);
        const qint64 limit = OwnFiles::limit(c.kind);
        const QString path = support.file(QString("kind-%1").arg(int(c.kind)));
        // Sparse: as cheap to make at any size.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(limit + 1));
        file.close();
        QString refused;
        EXPECT_EQ(OwnFiles::read(path, c.kind, &refused), std::nullopt);
        const QString said = QString("%1 bytes, more than %2 holds").arg(limit + 1).arg(c.holder);
        EXPECT_EQ(refused, said);
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_EQ(QFileInfo(path + ".unusable").size(), limit + 1);
        EXPECT_EQ(logged("files: " + path + " is " + said + "; set aside as kind-" + QString::number(int(c.kind))
                         + ".unusable"),
                  1);
    }

    const QString exact = support.file("voice-mean.txt");
    writeFile(exact, QByteArray(OwnFiles::limit(K::voiceMean), '1'));
    EXPECT_EQ(OwnFiles::read(exact, K::voiceMean), QByteArray(OwnFiles::limit(K::voiceMean), '1'));
    qint64 size = -1;
    const int fd = OwnFiles::openRead(exact, K::voiceMean, &size);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(size, OwnFiles::limit(K::voiceMean));
    ::close(fd);
    writeFile(exact, QByteArray(OwnFiles::limit(K::voiceMean) + 1, '1'));
    EXPECT_LT(OwnFiles::openRead(exact, K::voiceMean, &size), 0);
    EXPECT_TRUE(QFileInfo::exists(exact + ".unusable"));
}
