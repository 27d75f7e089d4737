/*
 * Checks that ScreenAccess::works() succeeds on the desktop without writing to the log. Each case
 * without a usable X display must give false and write exactly one log message that names the
 * cause. Every loop pass makes its own TempSupport and EnvVar objects, which live only for that
 * pass.
 */
#include "core/Log.h"
#include "core/Paths.h"
#include "core/ScreenAccess.h"
#include "support/TestSupport.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <optional>

namespace {

QStringList logMessages()
{
    // Flushed first so that lines still buffered reach the file before it is read.
    slogFlush();
    QStringList messages;
    for (const QByteArray& line : readFile(Paths::logFile()).split('\n'))
        if (!line.isEmpty())
            messages << QString::fromUtf8(line.mid(21)); // after "yyyy-MM-dd HH:mm:ss  "
    return messages;
}

} // namespace

TEST(ScreenAccess, WorksOnTheDesktopWithoutALogLine)
{
    TempSupport support;
    EXPECT_TRUE(ScreenAccess::works());
    EXPECT_TRUE(logMessages().isEmpty());
}

TEST(ScreenAccess, WithoutAnXDisplayItIsFalseWithOneLogLine)
{
    struct Case {
        std::optional<QByteArray> display, wayland;
        QString message;
    };
    for (const Case& c : {
             Case{":987", std::nullopt, "screen access probe: cannot open the X display \":987\""},
             Case{std::nullopt, "wayland-0",
                  "screen access probe: no X display: this Wayland session has no XWayland (DISPLAY is not set)"},
             Case{std::nullopt, std::nullopt, "screen access probe: no X display (DISPLAY is not set)"},
         }) {
        TempSupport support;
        EnvVar display("DISPLAY", c.display);
        EnvVar wayland("WAYLAND_DISPLAY", c.wayland);
        EXPECT_FALSE(ScreenAccess::works());
        // Comparing whole lists means any extra message fails the check.
        EXPECT_EQ(logMessages(), QStringList{c.message});
    }
}
