// Links handed to the desktop's browser: with ZELVAN_NO_BROWSER=1 none reaches
// it, and each opener says what it would open under its own name.
#include "app/QtPorts.h"
#include "core/Url.h"
#include "support/TestSupport.h"
#include "ui/WebPage.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(Browser, NoBrowserKeepsEveryLinkFromTheDesktop)
{
    TempSupport support;
    // An xdg-open of the test's own that leaves a mark when it runs.
    QTemporaryDir bin;
    const QString mark = bin.filePath("opened");
    writeFile(bin.filePath("xdg-open"), ("#!/bin/sh\necho \"$@\" >> '" + mark + "'\n").toUtf8());
    QFile::setPermissions(bin.filePath("xdg-open"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.path().toUtf8() + ':' + path);
    qputenv("ZELVAN_NO_BROWSER", "1");

    DesktopApplication().openInBrowser(QUrl("https://zelvan.app/guide"));
    WebPage::open(*Url::parse("https://zelvan.app/app/board"));

    const QStringList log = logLines();
    EXPECT_EQ(log.filter("browser: would open https://zelvan.app/guide").size(), 1) << log.join('\n').toStdString();
    EXPECT_EQ(log.filter("window: would open https://zelvan.app/app/board").size(), 1) << log.join('\n').toStdString();
    EXPECT_TRUE(log.filter("sign-in:").isEmpty()) << log.join('\n').toStdString();
    // A browser started anyway would have left its mark by now or soon.
    EXPECT_FALSE(waitFor([&] { return QFileInfo::exists(mark); }, 5)) << readFile(mark).toStdString();

    qunsetenv("ZELVAN_NO_BROWSER");
    qputenv("PATH", path);
}
