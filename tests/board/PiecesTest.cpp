// The board window's pure pieces: page colour, zoom, the failure page, download
// names and the taskbar rule.
#include "board/BoardLook.h"
#include "board/DockPolicy.h"
#include "board/DownloadFiles.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <vector>

namespace {

// Page colours come only from rgb or rgba text: an alpha of 0.6 still gives the colour, while an
// alpha of 0 or 0.5, an rgb with two parts, a colour keyword and an empty string give none.
TEST(BoardLook, PageColours)
{
    EXPECT_EQ(BoardLook::parseCSSColor("rgb(255, 255, 255)"), QColor(255, 255, 255));
    EXPECT_EQ(BoardLook::parseCSSColor("rgba(10, 20, 30, 0.6)"), QColor(10, 20, 30));
    EXPECT_EQ(BoardLook::parseCSSColor("rgb(7,8,11)"), QColor(7, 8, 11));
    for (const char* none : {"rgba(0, 0, 0, 0)", "rgba(1, 2, 3, 0.5)", "rgb(1, 2)", "transparent", ""})
        EXPECT_FALSE(BoardLook::parseCSSColor(none)) << none;

    // White is exactly 1, so this check can use exact equality, while the dark background is only
    // checked to within 0.005 of 0.03.
    EXPECT_DOUBLE_EQ(BoardLook::luminance(Qt::white), 1.0);
    EXPECT_NEAR(BoardLook::luminance(BoardLook::darkBG), 0.03, 0.005);
}

// Each step multiplies the zoom. From 1.0 a step in reaches 1.1, so a step in from 2.45 would pass
// the limit and is clamped to 2.5. A step out from 0.55 is likewise clamped to 0.5, and a zoom
// already at a limit stays there.
TEST(BoardLook, ZoomStopsAtItsLimits)
{
    EXPECT_DOUBLE_EQ(BoardLook::zoomIn(2.45), 2.5);
    EXPECT_DOUBLE_EQ(BoardLook::zoomIn(2.5), 2.5);
    EXPECT_DOUBLE_EQ(BoardLook::zoomOut(0.55), 0.5);
    EXPECT_DOUBLE_EQ(BoardLook::zoomOut(0.5), 0.5);
    // 1.1 has no exact binary form, so this needs a tolerance.
    EXPECT_NEAR(BoardLook::zoomIn(1.0), 1.1, 1e-9);
}

TEST(BoardLook, FailurePageShowsHostAndErrorAsText)
{
    // Both the host and the error hold every HTML special character, so the checks below show each
    // one escaped as text. The single quote in the error is left as it is.
    const QString html = BoardLook::failurePage("a<b&\"c", "<script>x</script> & 'y'", {});
    EXPECT_TRUE(html.startsWith("<!doctype html><meta charset=\"utf-8\">"));
    EXPECT_TRUE(html.contains(QString::fromUtf8("<div><b>Can\u2019t reach a&lt;b&amp;&quot;c</b>")));
    EXPECT_TRUE(html.contains("&lt;script&gt;x&lt;/script&gt; &amp; 'y'"));
    EXPECT_FALSE(html.contains("<script>"));
    EXPECT_TRUE(html.endsWith("to try again.</div>"));
}

// Slashes become dashes and control characters are dropped. A name left blank or made only of dots
// becomes "download", and a leading dot is removed so the file is not hidden.
TEST(DownloadFiles, SanitisedNames)
{
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {"a/b.txt", "a-b.txt"},
        {"   ", "download"},
        {"", "download"},
        {".", "download"},
        {"..", "download"},
        {"../../etc/passwd", "-..-etc-passwd"},
        {".bashrc", "bashrc"},
        {"  report.pdf\n", "report.pdf"},
        {"a\x01\tb\x7f.txt", "ab.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DownloadFiles::sanitise(c.in), c.out) << c.in.toStdString();

    // 300 two-byte characters make 600 UTF-8 bytes before ".pdf". The fitted name must be at most
    // 250 bytes and still end with the extension and the character before it.
    const QString longName = QString(300, u'é') + ".pdf";
    const QString fitted = DownloadFiles::sanitise(longName);
    EXPECT_LE(fitted.toUtf8().size(), 250);
    EXPECT_TRUE(fitted.endsWith("é.pdf"));
}

// Numbering starts at 2 and skips numbers already taken, so "report 2.pdf" existing gives "report
// 3.pdf". The number goes before the last dot only, as "archive.tar 2.gz" shows, and a name with
// no dot gets it at the end.
TEST(DownloadFiles, UniqueNamesAreReserved)
{
    QTemporaryDir dir;
    const auto make = [&](const QString& name) { writeFile(dir.filePath(name), "x"); };
    make("report.pdf");
    make("report 2.pdf");
    make("notes");
    make("archive.tar.gz");
    EXPECT_EQ(DownloadFiles::uniqueFile(dir.path(), "report.pdf"), dir.filePath("report 3.pdf"));
    EXPECT_EQ(DownloadFiles::uniqueFile(dir.path(), "notes"), dir.filePath("notes 2"));
    EXPECT_EQ(DownloadFiles::uniqueFile(dir.path(), "archive.tar.gz"), dir.filePath("archive.tar 2.gz"));
    EXPECT_EQ(DownloadFiles::uniqueFile(dir.path(), "fresh.txt"), dir.filePath("fresh.txt"));
    // The name is taken from the moment it is handed out.
    EXPECT_EQ(DownloadFiles::uniqueFile(dir.path(), "fresh.txt"), dir.filePath("fresh 2.txt"));
    // A folder that does not exist yields an empty string rather than a path.
    EXPECT_EQ(DownloadFiles::uniqueFile(dir.filePath("missing"), "a.txt"), QString());

    // Many at once never share a path.
    std::vector<QString> paths(16);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so the vector needs no lock. Sixteen distinct results
    // show that no two concurrent callers are handed the same name.
    for (QString& path : paths)
        threads.emplace_back([&] { path = DownloadFiles::uniqueFile(dir.path(), "same.bin"); });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(std::set<QString>(paths.begin(), paths.end()).size(), 16u);
}

// wanted maps a shown board window to regular and a hidden one to accessory. change gives nullopt
// when the current activation already matches, so only a real switch is applied.
TEST(DockPolicy, FollowsTheBoardWindow)
{
    using A = DockPolicy::Activation;
    EXPECT_EQ(DockPolicy::wanted(true), A::regular);
    EXPECT_EQ(DockPolicy::wanted(false), A::accessory);
    EXPECT_EQ(DockPolicy::change(A::regular, true), std::nullopt);
    EXPECT_EQ(DockPolicy::change(A::accessory, true), A::regular);
    EXPECT_EQ(DockPolicy::change(A::regular, false), A::accessory);
    EXPECT_EQ(DockPolicy::change(A::accessory, false), std::nullopt);
}

} // namespace
