// The platform checks against the test platform over real HTTP, with the
// private desktop's keyring.
#include "selftest/Live.h"
#include "selftest/ReportLines.h"
#include "support/FakePlatform.h"
#include "support/FakeWebPlatform.h"

TEST(PlatformChecks, AnAccountWithoutProjectsFailsOnceForThatOneCause)
{
    qputenv("ZELVAN_NO_BROWSER", "1");
    FakePlatform fake;
    fake.start();
    FakeWebPlatform::Options options;
    // An account with no projects; the single expected failure below must come from this.
    options.projects = {};
    FakeWebPlatform web(fake, options);

    RunContext run;
    run.line.platform = fake.base();
    // Collects the lines that platformChecks prints for this run.
    const ReportLines l = ReportLines::capture([&] { SelfTest::platformChecks(run); });
    EXPECT_TRUE(l.of(QStringLiteral("GET /api/v1/me with the account key")).startsWith(QStringLiteral("FAIL  ")))
        << l.joined().toStdString();
    EXPECT_EQ(l.of(QStringLiteral("a wrong key is refused")), QStringLiteral("PASS  a wrong key is refused (401)"));
    // With no projects there is nothing to score, so the every-project check passes.
    EXPECT_EQ(l.of(QStringLiteral("route/score on every project")), QStringLiteral("PASS  route/score on every project"))
        << "no projects, no scores: nothing failed to score";
    // Exactly one FAIL: the missing projects must not be reported again by the later checks.
    EXPECT_EQ(l.failed, 1) << l.joined().toStdString();
}
