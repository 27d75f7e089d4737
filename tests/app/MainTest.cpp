// The executable's answer to its command line.
#include "support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

struct Outcome {
    QString out;
    QString err;
    int exitCode = -1;
};

Outcome zelvan(const QStringList& args)
{
    QProcess p;
    p.start(ZELVAN_EXECUTABLE, args);
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // that return void. A run that outlasts 30 seconds is logged as a failure labelled with its
    // arguments, and its streams are still read so the calling test can go on.
    EXPECT_TRUE(p.waitForFinished(30'000)) << args.join(' ').toStdString();
    // Both streams are decoded as UTF-8. The exit code comes straight from QProcess, so a crashed
    // or unfinished run does not show up as a distinct value here.
    return {QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError()), p.exitCode()};
}

} // namespace

TEST(Main, HelpPrintsTheUsage)
{
    const Outcome r = zelvan({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    // Only the start of standard output is pinned, so the rest of the usage text can change
    // without breaking this test.
    EXPECT_TRUE(r.out.startsWith("Zelvan records work sessions")) << r.out.toStdString();
}

// Without an X server the tray application says why and leaves, whatever else
// the environment holds.
TEST(Main, WithoutADisplayItSaysSoAndExitsOne)
{
    // Two cases: the empty string means DISPLAY is removed altogether, and ":97" means DISPLAY is
    // set to a display the test expects to be unopenable. Both must give the same message and exit
    // code.
    for (const char* display : {"", ":97"}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removing QT_QPA_PLATFORM and WAYLAND_DISPLAY keeps Qt from picking an offscreen or
        // Wayland platform, so X11 is the only way left to get a display.
        env.remove("QT_QPA_PLATFORM");
        env.remove("WAYLAND_DISPLAY");
        if (*display)
            env.insert("DISPLAY", display);
        else
            env.remove("DISPLAY");
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(ZELVAN_EXECUTABLE, {});
        // ASSERT here ends the test if the process is still running, rather than checking output
        // from a run that has not finished.
        ASSERT_TRUE(p.waitForFinished(60'000)) << display;
        const QString err = QString::fromUtf8(p.readAllStandardError());
        // NormalExit separates a deliberate exit with code 1 from a crash, which could also leave
        // a nonzero code.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << display << err.toStdString();
        EXPECT_EQ(p.exitCode(), 1) << display << err.toStdString();
        EXPECT_TRUE(err.contains("Zelvan needs an X11 display; DISPLAY is not set or cannot be opened"))
            << display << err.toStdString();
        EXPECT_FALSE(err.contains("Reinstalling")) << display << err.toStdString();
    }
}

// A command line it does not understand starts nothing: no tray application, no
// mode, no hand-over. It says what was wrong, shows the usage and exits 2.
TEST(Main, ACommandLineItDoesNotUnderstandStartsNothing)
{
    // A temporary support folder. Its zelvan.log is checked at the end to prove that none of these
    // command lines got far enough to log.
    TempSupport support;
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{"--bogus"}, "zelvan: unknown option '--bogus'"},
        {{"-v"}, "zelvan: unknown option '-v'"},
        {{"--version"}, "zelvan: unknown option '--version'"},
        // The board's own process is the tray app's to start, not a user's.
        {{"--board-process"}, "zelvan: unknown option '--board-process'"},
        {{"--out=/tmp/x", "--selftest"}, "zelvan: unknown option '--out=/tmp/x'"},
        {{"stray"}, "zelvan: unexpected argument 'stray'"},
        {{"--selftest", "--server"}, "zelvan: --server needs a URL"},
        {{"--selftest", "--platform", "--todo-actions"}, "zelvan: --platform needs a URL"},
        {{"--selftest", "--out"}, "zelvan: --out needs a folder"},
        {{"--selftest", "--server", "ftp://example.com"}, "zelvan: --server needs an http or https URL, not 'ftp://example.com'"},
        {{"--selftest", "--out", "/tmp/a\nPASS  forged"}, "zelvan: the value of --out holds a control character"},
        {{"--out", "/tmp/x"}, "zelvan: --out goes with --selftest"},
        {{"--make-iconset"}, "zelvan: --make-iconset needs a folder"},
        {{"--dump-menu", "--dump-menu-delay"}, "zelvan: --dump-menu-delay needs a number of seconds"},
        {{"--rec-test", "3", "zelvan://board"}, "zelvan: unexpected argument 'zelvan://board'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess p;
        p.start(ZELVAN_EXECUTABLE, c.args);
        // On a timeout the process is killed and reaped before the assertion returns, so a run
        // that did start the app is not left running behind the failed test.
        const bool ended = p.waitForFinished(30'000);
        if (!ended) {
            p.kill();
            p.waitForFinished(30'000);
        }
        ASSERT_TRUE(ended) << "it started something";
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), 2) << err.toStdString();
        // The complaint must be the very first text on standard error and be followed by one blank
        // line. For example, "zelvan: unknown option '-v'\n\n" must come before the usage.
        EXPECT_TRUE(err.startsWith(QString::fromUtf8(c.says) + "\n\n")) << err.toStdString();
        EXPECT_TRUE(err.contains("\nUsage: zelvan ")) << err.toStdString();
        // Standard error must hold only the complaint and the usage, with no line tagged
        // "[Zelvan]".
        EXPECT_FALSE(err.contains("[Zelvan]")) << err.toStdString();
        // Usage for a bad command line goes to standard error only, unlike --help, whose usage the
        // first test reads from standard output.
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
    }
    EXPECT_FALSE(QFile::exists(support.file("zelvan.log"))) << "something ran and logged";
}
