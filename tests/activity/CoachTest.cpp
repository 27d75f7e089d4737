/*
 * Drives Coach against a settings store in a temporary support folder and a fixed clock in Berlin
 * time. The tests cover when a break falls due as activity builds up, how snoozes and breaks hold
 * it back, how tips rotate with a count that persists, and when a named daily reminder's window is
 * open. The shared clock is moved, and its time is passed to the calls that take one. fresh()
 * opens a second store on the same file, so a test can read back what was written.
 */
#include "Helpers.h"
#include "activity/Coach.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

// Berlin local time on 4 March 2025 (UTC+1).
QDateTime local(int h, int m, int s = 0, int day = 4)
{
    // A fixed date and a named zone keep the wall-clock times, and the day marks the coach writes,
    // independent of the machine's own zone.
    return QDateTime(QDate(2025, 3, day), QTime(h, m, s), QTimeZone("Europe/Berlin"));
}

class CoachTest : public ::testing::Test {
protected:
    TempSupport support;
    FixedClock clock{local(9, 0)};
    std::unique_ptr<Settings::Store> store = fresh();

    std::unique_ptr<Settings::Store> fresh() const
    {
        return std::make_unique<Settings::Store>(support.file("defaults.conf"));
    }
};

} // namespace

TEST_F(CoachTest, BreakFallsDueAfterTheStreakAndAnIdleGapResetsIt)
{
    Coach coach(*store);
    const QDateTime t0 = clock.now();
    // Each tick passes idle seconds and a third argument of 50. At 2940 s (49 min) no break is
    // due, and at 3060 s (51 min) one is, so 50 acts as a threshold in minutes.
    const auto tick = [&](int s, double idle = 0) {
        clock.set(t0.addSecs(s));
        return coach.activity(idle, clock.now(), 50);
    };
    EXPECT_FALSE(tick(0));
    EXPECT_FALSE(tick(2940));
    EXPECT_TRUE(tick(3060));
    EXPECT_EQ(coach.activeMinutes(), 51);
    EXPECT_TRUE(tick(3075)); // stays due until something ends or holds it
    // 400 s without input ends the streak: the active count drops to 0 and the break is no longer
    // due.
    EXPECT_FALSE(tick(3120, 400));
    EXPECT_EQ(coach.activeMinutes(), 0);
    EXPECT_FALSE(tick(3180));
    EXPECT_EQ(coach.streakStart(), t0.addSecs(3180));
    EXPECT_FALSE(tick(3195, 300)); // the threshold itself counts as away
    EXPECT_EQ(coach.streakStart(), std::nullopt);

    // A first tick after 120 s without input starts the streak 120 s back.
    EXPECT_FALSE(tick(4000, 120));
    // Worked: the streak starts at 4000 - 120 = 3880, and this tick comes 3000 s later, exactly 50
    // minutes, which is already due.
    EXPECT_TRUE(tick(4000 - 120 + 3000));
}

TEST_F(CoachTest, SnoozeAndBreakHoldRemindersBack)
{
    Coach coach(*store);
    const QDateTime t0 = clock.now();
    EXPECT_TRUE(coach.activity(0, t0, 0));
    coach.snooze(10);
    clock.advance(599);
    EXPECT_FALSE(coach.activity(0, clock.now(), 0));
    clock.advance(1);
    EXPECT_TRUE(coach.activity(0, clock.now(), 0));

    // A break ends the streak and holds reminders for 300 s: at 299 s nothing is due, and at 300 s
    // it is due again.
    coach.tookBreak();
    EXPECT_EQ(coach.streakStart(), std::nullopt);
    clock.advance(299);
    EXPECT_FALSE(coach.activity(0, clock.now(), 0));
    clock.advance(1);
    EXPECT_TRUE(coach.activity(0, clock.now(), 0));
}

TEST_F(CoachTest, TipsRotateAndTheCountSurvives)
{
    {
        Coach coach(*store);
        QStringList seen;
        for (int i = 0; i < 6; ++i)
            seen << coach.nextTip();
        // Six tips from an empty store wrap around once, so tips() holds five entries and the
        // sixth tip is the first one again.
        EXPECT_EQ(seen, Coach::tips() + QStringList{Coach::tips()[0]});
    }
    // The count is written under coachTip, and a new coach continues from it: 6 mod 5 gives
    // tips()[1].
    EXPECT_EQ(fresh()->value("coachTip").toInt(), 6);
    EXPECT_EQ(Coach(*fresh()).nextTip(), Coach::tips()[1]);

    // A negative count wraps into range as a non-negative modulo 5 does: -1 gives 4, -5 gives 0
    // and -7 gives 3.
    const std::pair<int, int> negative[] = {{-1, 4}, {-5, 0}, {-7, 3}};
    for (const auto& [stored, tip] : negative) {
        store->setValue("coachTip", stored);
        EXPECT_EQ(Coach(*store).nextTip(), Coach::tips()[tip]) << stored;
    }
    store->setValue("coachTip", "many");
    EXPECT_EQ(Coach(*store).nextTip(), Coach::tips()[0]);
}

TEST_F(CoachTest, DailyReminderWindow)
{
    Coach coach(*store);
    // The real clock's day does not matter: the target comes from `now`.
    clock.set(local(12, 0, 0, 1));
    // 1050 minutes is 17:30. The window is open from then up to 19:30, but not at 19:30 itself.
    EXPECT_FALSE(coach.due("workout", 1050, local(17, 29)));
    EXPECT_TRUE(coach.due("workout", 1050, local(17, 30)));
    EXPECT_TRUE(coach.due("workout", 1050, local(19, 29, 59)));
    EXPECT_FALSE(coach.due("workout", 1050, local(19, 30)));

    clock.set(local(17, 30));
    coach.due("workout", 1050, clock.now());
    // Marking the reminder shown stores the clock's day. That silences it for the rest of this
    // day's window, but not for the next day's window.
    coach.markShown("workout");
    EXPECT_EQ(store->value("shown.workout").toString(), "2025-03-04");
    EXPECT_FALSE(coach.due("workout", 1050, local(17, 45)));
    EXPECT_TRUE(coach.due("workout", 1050, local(17, 30, 0, 5)));

    // "Later": cleared and snoozed for 30 minutes.
    clock.set(local(17, 31));
    coach.clearShown("workout");
    coach.snoozeReminder("workout", 30);
    EXPECT_FALSE(coach.due("workout", 1050, local(18, 0, 59)));
    EXPECT_TRUE(coach.due("workout", 1050, local(18, 1)));
    store->setValue("snooze.workout", "2099-01-01");
    EXPECT_TRUE(coach.due("workout", 1050, local(18, 1))); // not a date: no snooze
}

TEST_F(CoachTest, AWindowRunningPastMidnightStaysOpen)
{
    Coach coach(*store);
    // A 23:00 reminder's window runs past midnight, so 00:30 on the 5th still belongs to the 4th's
    // reminder, and 01:00 is past its end.
    EXPECT_TRUE(coach.due("wrap", 23 * 60, local(23, 30)));
    clock.set(local(0, 30, 0, 5));
    ASSERT_TRUE(coach.due("wrap", 23 * 60, clock.now()));
    coach.markShown("wrap");
    // Shown for the 4th's reminder: not again tonight, but the 5th's still comes.
    EXPECT_FALSE(coach.due("wrap", 23 * 60, local(0, 45, 0, 5)));
    EXPECT_FALSE(coach.due("wrap", 23 * 60, local(1, 0, 0, 5)));
    EXPECT_TRUE(coach.due("wrap", 23 * 60, local(23, 0, 0, 5)));
}
