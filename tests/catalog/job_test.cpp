// Jobs: schedules against an injected local clock, the CREATE, ALTER and DROP
// texts, validation, the RUN AS user through renames and drops, the stream
// form, lock ranges, the Jobs system table, binding of the body, and the work
// NextRunTime does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>

#include "configobj_test_support.h"
#include "job_test_support.h"
#include "qlxjob.h"
#include "qlxroutine.h"

namespace qlx {
namespace {

using job_test::DateOn;
using job_test::JobTree;
using job_test::LocalAt;
using job_test::LocalClock;
using job_test::NaiveNextRunTime;
using job_test::TimeOf;
using testing::RaisedEngineError;

// Weekday numbers run from Monday as 1 to Sunday as 7, the numbering that SetRunOnDay and
// SetDayOrdinalWeekday take throughout these tests.
constexpr Int32 kMon = 1, kTue = 2, kWed = 3, kFri = 5;

// A job added to the tree's list, running as Alice from 2020 to 2030 all day
// on every weekday and month, then shaped by setup.
struct ScheduleFixture {
  // The tree must exist before Alice can be added to it, so the member tree has to stay declared
  // above alice: members are initialised in the order of their declaration.
  ScheduleFixture() : alice(tree.root.AddUser("Alice")) {}

  // The setup runs before the job joins the list because jobs.Add validates it, so a test can hand
  // in a bad schedule and see Add raise. Until Add has succeeded the unique_ptr still owns the job
  // and frees it when an exception passes through; only then is it released to the list, and the
  // returned pointer is a borrowed one.
  TQLXJob* Add(const std::string& name, const std::function<void(TQLXJob&)>& setup) {
    std::unique_ptr<TQLXJob> job = tree.NewJob(name, alice);
    job->SetStartDate(DateOn(2020, 1, 1));
    job->SetEndDate(DateOn(2030, 12, 31));
    job->SetStartTime(TimeOf(0, 0));
    // The end time is kept to the last millisecond of its second, so this is stored as
    // 23:59:59.999 and the window covers the whole day.
    job->SetEndTime(TimeOf(23, 59, 59));
    for (Int32 day = 1; day <= 7; ++day) job->SetRunOnDay(day, true);
    for (Int32 month = 1; month <= 12; ++month) job->SetRunInMonth(month, true);
    setup(*job);
    tree.root.jobs.Add(job.get());
    return job.release();
  }

  JobTree tree;
  TQLXUser* alice;
};

// Clears the seven days the fixture switched on before setting the wanted ones. An empty list
// therefore leaves a job with no weekday at all, which the never-matching schedules below rely on.
void OnlyDays(TQLXJob& job, std::initializer_list<Int32> days) {
  for (Int32 day = 1; day <= 7; ++day) job.SetRunOnDay(day, false);
  for (Int32 day : days) job.SetRunOnDay(day, true);
}

void OnlyMonths(TQLXJob& job, std::initializer_list<Int32> months) {
  for (Int32 month = 1; month <= 12; ++month) job.SetRunInMonth(month, false);
  for (Int32 month : months) job.SetRunInMonth(month, true);
}

// ----- Schedules against the clock ----------------------------------------------------

TEST(JobSchedule, DueAndNextRunFollowTheLocalClock) {
  // A day number past the end of the month falls on the month's last day. Day 31 of February is
  // the 28th in 2023 and the 29th in 2024, so on 28 February 2024 the job is not yet due.
  const auto feb31 = [](TQLXJob& job) {
    job.SetScheduleType(JOB_SCHEDULE_MONTHLY);
    job.SetDayNumber(31);
    OnlyMonths(job, {2});
    job.SetStartTime(TimeOf(6, 0));
  };
  // The last Friday is found per month and not as a fixed fourth or fifth one: in January 2024 it
  // is the 26th, in January 2025 the 31st.
  const auto lastFriOfJan = [](TQLXJob& job) {
    job.SetScheduleType(JOB_SCHEDULE_MONTHLY);
    job.SetDayOrdinal(JOB_ORDINAL_LAST);
    job.SetDayOrdinalWeekday(kFri);
    OnlyMonths(job, {1});
  };
  const auto every2Days = [](TQLXJob& job) {
    job.SetScheduleType(JOB_SCHEDULE_EVERY_DAYS);
    job.SetInterval(2);
    job.SetStartTime(TimeOf(9, 0));
    job.SetLastRun(LocalAt(2024, 3, 10, 9, 0));
  };
  // The interval counts elapsed minutes since the last run, straight across midnight. From 23:58
  // to 00:01 is 3 minutes and too few, to 00:03 is 5 and enough.
  const auto every5Minutes = [](TQLXJob& job) {
    job.SetScheduleType(JOB_SCHEDULE_EVERY_MINUTES);
    job.SetInterval(5);
    job.SetLastRun(LocalAt(2024, 3, 10, 23, 58));
  };
  // The start time fixes the minute for the later hours too, so the slots are 08:15, 09:15, 10:15
  // and so on. The run at 10:20 used up the 10:15 slot, which is why 10:50 is not due and 11:15 is
  // the next one.
  const auto hourly0815 = [](TQLXJob& job) {
    job.SetScheduleType(JOB_SCHEDULE_HOURLY);
    job.SetStartTime(TimeOf(8, 15));
    job.SetLastRun(LocalAt(2024, 3, 10, 10, 20));
  };
  // A window whose start lies after its end is never open; it does not wrap round midnight.
  // Neither 18:00 nor 08:00 is inside it, and there is no next run.
  const auto overnight = [](TQLXJob& job) {
    job.SetScheduleType(JOB_SCHEDULE_DAILY);
    job.SetStartTime(TimeOf(17, 0));
    job.SetEndTime(TimeOf(9, 0));
  };
  // Equal start and end times still leave a window of one second, 08:00:00.000 to 08:00:00.999,
  // because the end is taken to its last millisecond. At 08:00:00.500 the job is due, at 08:00:01
  // it has to wait for the next day.
  const auto oneMinute = [](TQLXJob& job) {
    job.SetScheduleType(JOB_SCHEDULE_DAILY);
    job.SetStartTime(TimeOf(8, 0));
    job.SetEndTime(TimeOf(8, 0));
  };
  const auto monWed = [](TQLXJob& job) {
    job.SetScheduleType(JOB_SCHEDULE_DAILY);
    OnlyDays(job, {kMon, kWed});
    job.SetStartTime(TimeOf(7, 30));
  };
  // Sets no schedule type, so this case also depends on a new job starting out as ONCE. Having a
  // last run at all is what ends such a job.
  const auto onceRun = [](TQLXJob& job) { job.SetLastRun(LocalAt(2024, 1, 1, 12, 0)); };
  const auto serverStart = [](TQLXJob& job) { job.SetScheduleType(JOB_SCHEDULE_AT_SERVER_START); };

  const Timestamp none{};
  const struct {
    const char* what;
    std::function<void(TQLXJob&)> setup;
    Timestamp now;
    bool due;
    // An empty value leaves the next run of that case unchecked. To demand that there is no next
    // run a case must say none, the zero Timestamp, instead.
    std::optional<Timestamp> next;
  } cases[] = {
      {"FEB 31 on the 28th in 2023", feb31, LocalAt(2023, 2, 28, 7, 0), true, {}},
      {"FEB 31 not on the 27th", feb31, LocalAt(2023, 2, 27, 7, 0), false,
       LocalAt(2023, 2, 28, 6, 0)},
      {"FEB 31 on the 29th in 2024", feb31, LocalAt(2024, 2, 29, 7, 0), true, {}},
      {"FEB 31 not on the 28th in 2024", feb31, LocalAt(2024, 2, 28, 7, 0), false,
       LocalAt(2024, 2, 29, 6, 0)},
      {"FEB 31 next year after March", feb31, LocalAt(2023, 3, 1), false,
       LocalAt(2024, 2, 29, 6, 0)},
      {"LAST FRI OF JAN on the 26th", lastFriOfJan, LocalAt(2024, 1, 26, 12, 0), true, {}},
      {"LAST FRI OF JAN not on the 19th", lastFriOfJan, LocalAt(2024, 1, 19, 12, 0), false,
       LocalAt(2024, 1, 26, 0, 0)},
      {"LAST FRI OF JAN next in 2025", lastFriOfJan, LocalAt(2024, 1, 27), false,
       LocalAt(2025, 1, 31, 0, 0)},
      {"EVERY 2 DAYS not on d+1", every2Days, LocalAt(2024, 3, 11, 10, 0), false,
       LocalAt(2024, 3, 13, 9, 0)},
      {"EVERY 2 DAYS due on d+2", every2Days, LocalAt(2024, 3, 12, 10, 0), true,
       LocalAt(2024, 3, 13, 9, 0)},
      {"EVERY 5 MINUTES, 3 minutes after 23:58", every5Minutes, LocalAt(2024, 3, 11, 0, 1),
       false, {}},
      {"EVERY 5 MINUTES, 5 minutes after 23:58", every5Minutes, LocalAt(2024, 3, 11, 0, 3), true,
       {}},
      {"HOURLY 08:15 not at 10:50", hourly0815, LocalAt(2024, 3, 10, 10, 50), false,
       LocalAt(2024, 3, 10, 11, 15)},
      {"HOURLY 08:15 not at 11:10", hourly0815, LocalAt(2024, 3, 10, 11, 10), false, {}},
      {"HOURLY 08:15 due at 11:15", hourly0815, LocalAt(2024, 3, 10, 11, 15), true, {}},
      {"17:00-09:00 at 18:00", overnight, LocalAt(2024, 3, 10, 18, 0), false, none},
      {"17:00-09:00 at 08:00", overnight, LocalAt(2024, 3, 10, 8, 0), false, none},
      {"08:00-08:00 in its first second", oneMinute, LocalAt(2024, 3, 10, 8, 0, 0, 500), true,
       LocalAt(2024, 3, 10, 8, 0, 0, 500)},
      {"08:00-08:00 one second later", oneMinute, LocalAt(2024, 3, 10, 8, 0, 1), false,
       LocalAt(2024, 3, 11, 8, 0)},
      {"MON, WED from a Tuesday", monWed, LocalAt(2024, 3, 12, 12, 0), false,
       LocalAt(2024, 3, 13, 7, 30)},
      {"MON, WED on a Wednesday", monWed, LocalAt(2024, 3, 13, 12, 0), true,
       LocalAt(2024, 3, 13, 12, 0)},
      {"ONCE after its run", onceRun, LocalAt(2024, 3, 10), false, none},
      {"AT SERVER START, not otherwise", serverStart, LocalAt(2024, 3, 10), false, none},
  };
  ScheduleFixture fixture;
  // IsDue and NextRunTime take no time of their own and read this clock, so it must be set anew
  // for each case before they are called. IsDueAt and NextRunTimeAt, used further down, are given
  // the moment instead.
  LocalClock clock(Timestamp{});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The count of jobs already in the list keeps the names apart: J0, J1, J2 and so on.
    TQLXJob* job = fixture.Add("J" + std::to_string(fixture.tree.root.jobs.Count()), c.setup);
    clock.Set(c.now);
    EXPECT_EQ(job->IsDue(false), c.due);
    if (c.next) {
      // Both sides are turned into literals so that a failure prints readable dates and not raw
      // tick values.
      EXPECT_EQ(TimestampToLiteral(true, job->NextRunTime()), TimestampToLiteral(true, *c.next));
    }
  }
}

TEST(JobSchedule, ServerStartRunsOnlyItsOwnTypeWithinTheDates) {
  ScheduleFixture fixture;
  // The hours 17:00 to 09:00 would never let a clock-driven schedule run. The job is still due at
  // a server start at noon, which shows that the time window does not apply to this type.
  TQLXJob* atStart = fixture.Add("AtStart", [](TQLXJob& job) {
    job.SetScheduleType(JOB_SCHEDULE_AT_SERVER_START);
    job.SetStartTime(TimeOf(17, 0));
    job.SetEndTime(TimeOf(9, 0));
  });
  TQLXJob* daily = fixture.Add("Daily", [](TQLXJob& job) { job.SetScheduleType(1); });
  EXPECT_TRUE(atStart->IsDueAt(LocalAt(2024, 3, 10, 12, 0), true));
  // The dates do apply: 1 January 2031 is one day past the fixture's end date.
  EXPECT_FALSE(atStart->IsDueAt(LocalAt(2031, 1, 1), true));
  // Noon is well inside this job's window, so only the server start flag keeps it from being due
  // here.
  EXPECT_FALSE(daily->IsDueAt(LocalAt(2024, 3, 10, 12, 0), true));
  // A server start cannot be foreseen from the clock, so the answer is zero, as for a schedule
  // that will not run again.
  EXPECT_EQ(atStart->NextRunTimeAt(LocalAt(2024, 3, 10)).Value, 0);
}

TEST(JobSchedule, HoursThatCrossMidnightWaitForTheWindow) {
  // Stepping an hour from 23:30 lands at 00:15, before the window opens at
  // 08:15: the next run is 08:15, when the job is really due.
  ScheduleFixture fixture;
  TQLXJob* job = fixture.Add("Late", [](TQLXJob& job) {
    job.SetScheduleType(JOB_SCHEDULE_HOURLY);
    job.SetStartTime(TimeOf(8, 15));
    job.SetLastRun(LocalAt(2024, 3, 10, 23, 20));
  });
  const Timestamp next = job->NextRunTimeAt(LocalAt(2024, 3, 10, 23, 30));
  EXPECT_EQ(TimestampToLiteral(true, next), "2024-03-11 08:15");
  EXPECT_TRUE(job->IsDueAt(next, false));
  // The quarter past is a slot of this schedule, but 00:15 lies before the 08:15 start of the new
  // day's window.
  EXPECT_FALSE(job->IsDueAt(LocalAt(2024, 3, 11, 0, 15), false));
}

// ----- Texts -----------------------------------------------------------------------------

TEST(JobText, CreateTextHoldsEveryClause) {
  ScheduleFixture fixture;
  TQLXJob* job = fixture.Add("Nightly", [](TQLXJob& job) {
    job.SetScheduleType(JOB_SCHEDULE_DAILY);
    // The days are set out of order on purpose; the text lists them in weekday order, as MON, WED.
    OnlyDays(job, {kWed, kMon});
    job.SetStartDate(DateOn(2024, 1, 1));
    job.SetEndDate(DateOn(2024, 12, 31));
    // The start time loses its milliseconds while the end time gains 999 of them, so both bounds
    // take in whole seconds. The text shows the fraction only where there is one: '08:00' against
    // '17:30:00.999'.
    job.SetStartTime(TimeOf(8, 0, 0, 250));
    job.SetEndTime(TimeOf(17, 30));
    // The quote has to come out doubled in the literal, or the text could not be parsed again. The
    // line break at the end of the description below is dropped.
    job.SetCategory("Backup's");
    job.SetDescription("Backs up\r\n");
    job.SetAttributes("a=1");
    // The version is held in ten-thousandths and written with two decimals: 12500 becomes 1.25,
    // and the 10000 of a new job 1.00.
    job.SetVersion(12500);
  });
  EXPECT_EQ(job->StartTime(), TimeOf(8, 0));
  EXPECT_EQ(job->EndTime(), TimeOf(17, 30, 0, 999));
  EXPECT_EQ(job->GetCreateSQL(0),
            "CREATE JOB \"Nightly\"\r\n"
            "RUN AS \"Alice\"\r\n"
            "FROM DATE '2024-01-01' TO DATE '2024-12-31'\r\n"
            "DAILY ON MON, WED\r\n"
            "BETWEEN TIME '08:00' AND TIME '17:30:00.999'\r\n"
            "CATEGORY 'Backup''s'\r\n"
            "BEGIN\r\nEND\r\n"
            "DESCRIPTION 'Backs up'\r\n"
            "VERSION 1.25\r\n"
            "ATTRIBUTES 'a=1'");
  EXPECT_EQ(job->GetDropSQL(0), "DROP JOB \"Nightly\"");
  EXPECT_EQ(job->GetDaysText(), "Mon, Wed");
}

TEST(JobText, EachScheduleHasItsClauseAndTheTextParses) {
  const struct {
    // The cases use the bare type numbers, 0 for ONCE up to 9 for AT SERVER START, so that a
    // renumbering of the constants, which streams also store, would show up here.
    std::function<void(TQLXJob&)> setup;
    const char* clause;
    const char* typeText;
  } cases[] = {
      {[](TQLXJob& j) { j.SetScheduleType(0); }, "ONCE", "Once"},
      {[](TQLXJob& j) { j.SetScheduleType(1), OnlyDays(j, {kMon, kWed}); }, "DAILY ON MON, WED",
       "Daily"},
      {[](TQLXJob& j) { j.SetScheduleType(2), OnlyDays(j, {kFri}); }, "WEEKLY ON FRI", "Weekly"},
      {[](TQLXJob& j) {
         // Ordinal 5 means LAST. A non-zero ordinal selects the weekday form of the clause;
         // without one the day number is used, as the DAY 31 case after this one shows.
         j.SetScheduleType(3), j.SetDayOrdinal(5), j.SetDayOrdinalWeekday(kFri);
         OnlyMonths(j, {1, 7});
       },
       "MONTHLY ON LAST FRI OF JAN, JUL", "Monthly"},
      {[](TQLXJob& j) { j.SetScheduleType(3), j.SetDayNumber(31), OnlyMonths(j, {2}); },
       "MONTHLY ON DAY 31 OF FEB", "Monthly"},
      {[](TQLXJob& j) { j.SetScheduleType(4), j.SetInterval(2); }, "EVERY 2 DAYS", "Every X Days"},
      {[](TQLXJob& j) { j.SetScheduleType(5), j.SetInterval(3), OnlyDays(j, {kTue}); },
       "EVERY 3 WEEKS ON TUE", "Every X Weeks"},
      {[](TQLXJob& j) { j.SetScheduleType(6), OnlyDays(j, {kMon}); }, "HOURLY ON MON", "Hourly"},
      {[](TQLXJob& j) { j.SetScheduleType(7), j.SetInterval(4); },
       "EVERY 4 HOURS ON MON, TUE, WED, THU, FRI, SAT, SUN", "Every X Hours"},
      {[](TQLXJob& j) { j.SetScheduleType(8), j.SetInterval(5), OnlyDays(j, {kMon, kFri}); },
       "EVERY 5 MINUTES ON MON, FRI", "Every X Minutes"},
      {[](TQLXJob& j) { j.SetScheduleType(9); }, "AT SERVER START", "At Server Start"},
  };
  ScheduleFixture fixture;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clause);
    TQLXJob* job = fixture.Add("J" + std::to_string(fixture.tree.root.jobs.Count()), c.setup);
    const std::string sql = job->GetCreateSQL(0);
    // The line breaks on both sides make the clause fill its line. EVERY 2 DAYS would otherwise
    // also be found in a text that wrongly went on with ON and a list of weekdays.
    EXPECT_NE(sql.find("\r\n" + std::string(c.clause) + "\r\n"), std::string::npos) << sql;
    EXPECT_EQ(job->GetScheduleTypeText(), c.typeText);
    // The statement parser reads the text back, schedule and all.
    std::unique_ptr<table_test::ParsedStatement> parsed;
    ASSERT_NO_THROW(parsed = table_test::ParseStatementWith(fixture.tree.root.compiler, sql));
    // Item 4 of the parsed statement is the schedule clause, and its Option holds the same number
    // as ScheduleType. A change in the order of the clauses before it would move this index.
    const TQLXExprToken* schedule = parsed->root->Item(4);
    ASSERT_NE(schedule, nullptr);
    EXPECT_EQ(schedule->Option, job->ScheduleType());
  }
}

TEST(JobText, BodyStartsAtItsBeginWordNotInTheName) {
  ScheduleFixture fixture;
  TQLXJob* job = fixture.Add("BEGIN", [](TQLXJob& job) {
    // The word BEGIN occurs three times: in the quoted name, as the lower-case keyword and inside
    // a comment. The body must start at the second, so the search has to skip quoted names and
    // ignore case, and it must keep the text as it was written.
    job.Body().SetText("JOB \"BEGIN\"\r\nbegin\r\n  -- BEGIN\r\nEND");
  });
  const std::string sql = job->GetCreateSQL(0);
  // The leading 999' is the tail of the BETWEEN TIME clause, which proves that nothing of the JOB
  // header slips in between that clause and the body.
  EXPECT_NE(sql.find("999'\r\nbegin\r\n  -- BEGIN\r\nEND\r\nVERSION 1.00"), std::string::npos)
      << sql;
}

TEST(JobText, AlterTextOnlyWhenTheDefinitionChanged) {
  ScheduleFixture fixture;
  TQLXJob* job = fixture.Add("Nightly", [](TQLXJob&) {});
  std::unique_ptr<TQLXJob> changed = fixture.tree.NewJob("Nightly", fixture.alice);
  // The copy starts out equal to the original, so whatever text comes out later stems from the one
  // property changed here.
  changed->Assign(*job);
  changed->SetLastRun(LocalAt(2024, 1, 1));  // a run is no change of the definition
  // BuildAlterSQL keeps its result in the job and GetAlterSQL reads it back, so the two have to be
  // called in this order. The empty text also shows that nothing is left to execute when only the
  // last run differs.
  job->BuildAlterSQL(ALTER_KIND_CHANGED, changed.get(), 0);
  EXPECT_EQ(job->GetAlterSQL(), "");
  changed->SetScheduleType(JOB_SCHEDULE_WEEKLY);
  job->BuildAlterSQL(ALTER_KIND_CHANGED, changed.get(), 0);
  // Calling rfind with position 0 tests whether the text starts with the words given; it finds
  // them nowhere else.
  EXPECT_EQ(job->GetAlterSQL().rfind("ALTER JOB \"Nightly\"\r\nRUN AS \"Alice\"", 0), 0u);
  EXPECT_NE(job->GetAlterSQL().find("\r\nWEEKLY ON MON"), std::string::npos);
  // A new or a dropped job has no counterpart to compare with, so the second argument may be null
  // for these two kinds.
  job->BuildAlterSQL(ALTER_KIND_NEW, nullptr, 0);
  EXPECT_EQ(job->GetAlterSQL(), job->GetCreateSQL(0));
  job->BuildAlterSQL(ALTER_KIND_DROPPED, nullptr, 0);
  EXPECT_EQ(job->GetAlterSQL(), "DROP JOB \"Nightly\"");
}

// ----- Validation ------------------------------------------------------------------------

TEST(JobValidate, RefusesSchedulesThatCannotBeMeant) {
  // The setters accept these values, and the refusal comes from the validation inside jobs.Add.
  // The first case sets no interval and so also checks that a new job's interval is below 1.
  const struct {
    std::function<void(TQLXJob&)> setup;
    const char* reason;
  } cases[] = {
      {[](TQLXJob& j) { j.SetScheduleType(4); }, "Interval must be at least 1"},
      {[](TQLXJob& j) { j.SetScheduleType(5), j.SetInterval(0); }, "Interval must be at least 1"},
      {[](TQLXJob& j) { j.SetScheduleType(7), j.SetInterval(-3); }, "Interval must be at least 1"},
      {[](TQLXJob& j) { j.SetScheduleType(8), j.SetInterval(0); }, "Interval must be at least 1"},
      {[](TQLXJob& j) { j.SetScheduleType(3), j.SetDayNumber(32); },
       "Day number for month must be between 1 and 31"},
      {[](TQLXJob& j) { j.SetScheduleType(3), j.SetDayNumber(0); },
       "Day number for month must be between 1 and 31"},
      {[](TQLXJob& j) { j.SetScheduleType(3), j.SetDayOrdinal(6); },
       "Day ordinal for month must be between 0 and 5"},
      {[](TQLXJob& j) { j.SetScheduleType(3), j.SetDayOrdinal(1), j.SetDayOrdinalWeekday(8); },
       "Weekday must be between 1 and 7"},
      {[](TQLXJob& j) { j.SetScheduleType(10); }, "Schedule type must be between 0 and 9"},
      {[](TQLXJob& j) { j.SetStartDate(DateOn(2031, 1, 1)); },
       "Start date must not be after the end date"},
  };
  ScheduleFixture fixture;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const EQLXException e =
        RaisedEngineError([&] { fixture.Add("Bad", c.setup); });
    EXPECT_EQ(e.ErrorCode(), ecMetadata);
    EXPECT_EQ(e.ErrorMsg(), "There is an error in the metadata for the job Bad (" +
                               std::string(c.reason) + ")");
  }
  // None of the refused jobs may stay behind in the list; each was freed on the way out of Add.
  EXPECT_EQ(fixture.tree.root.jobs.Count(), 0);
  // Weekdays and months outside their range are refused at once.
  std::unique_ptr<TQLXJob> job = fixture.tree.NewJob("J", fixture.alice);
  EXPECT_EQ(RaisedEngineError([&] { job->SetRunOnDay(8, true); }).ErrorMsg(),
            "There is an error in the metadata for the job J (Weekday must be between 1 and 7)");
  EXPECT_EQ(RaisedEngineError([&] { job->SetRunInMonth(0, true); }).ErrorCode(), ecMetadata);
  // An interval of 0 means nothing to a schedule that has none.
  EXPECT_NO_THROW(fixture.Add("Daily", [](TQLXJob& j) { j.SetScheduleType(1); }));
}

TEST(JobValidate, FortyNinetySixJobsAtMost) {
  ScheduleFixture fixture;
  // Fills the list to its limit exactly, so these additions must all succeed and only the next one
  // may raise.
  for (Int32 i = 0; i < MAX_JOB_COUNT; ++i) fixture.Add("J" + std::to_string(i), [](TQLXJob&) {});
  EXPECT_EQ(RaisedEngineError([&] { fixture.Add("OneMore", [](TQLXJob&) {}); }).ErrorCode(),
            ecMaximumReached);
}

// ----- The RUN AS user -------------------------------------------------------------------

TEST(JobRunAs, FollowsRenamesAndRunsAsNobodyOnceDropped) {
  ScheduleFixture fixture;
  TQLXJob* job = fixture.Add("Nightly", [](TQLXJob& j) { j.SetStartTime(TimeOf(1, 0)); });
  const Timestamp noon = LocalAt(2024, 3, 10, 12, 0);
  ASSERT_EQ(job->GetRunAsUser(), fixture.alice);
  EXPECT_TRUE(job->IsDueAt(noon, false));

  // The user gathers its dependents on request, so CollectDependents has to run before
  // GetDependents is asked for the job.
  fixture.alice->CollectDependents();
  EXPECT_TRUE(fixture.alice->GetDependents()->FindByName("Nightly", false));

  // The dependents are told while the user still has its old name, which is how the job can
  // recognise itself as concerned. The job then holds the new name and finds the same user by it.
  fixture.alice->NotifyRenamed("Alicia");
  fixture.alice->SetName("Alicia");
  EXPECT_EQ(job->RunAsName(), "Alicia");
  EXPECT_EQ(job->GetRunAsUser(), fixture.alice);

  // The notice must go out before the user leaves the list. Extract hands back ownership, the
  // result is dropped at once, and from then on fixture.alice points to freed memory and must not
  // be used again in this test.
  fixture.alice->NotifyDropped();
  fixture.tree.root.Users().Extract(fixture.alice);  // freed here
  EXPECT_EQ(job->GetRunAsUser(), nullptr);
  // Falling back to the system user would give the job more rights than it had, so having no user
  // has to mean just that.
  EXPECT_NE(job->GetRunAsUser(), fixture.tree.root.SystemUser());
  EXPECT_FALSE(job->IsDueAt(noon, false));
  // The drop empties the stored name. That is why the user of the same name added at the end is
  // not picked up: there is no name left to look up.
  EXPECT_NE(job->GetCreateSQL(0).find("RUN AS \"\"\r\n"), std::string::npos);
  EXPECT_EQ(RaisedEngineError([&] { job->Validate(); }).ErrorMsg(),
            "There is an error in the metadata for the job Nightly (The job has no RUN AS user)");

  // A new user of the old name inherits nothing.
  fixture.tree.root.AddUser("Alicia");
  EXPECT_EQ(job->GetRunAsUser(), nullptr);
  EXPECT_FALSE(job->IsDueAt(noon, false));
}

TEST(JobRunAs, AMissingUserIsReportedNotReplaced) {
  ScheduleFixture fixture;
  std::unique_ptr<TQLXJob> job = fixture.tree.NewJob("Orphan", fixture.alice);
  TQLXUser* bob = fixture.tree.root.AddUser("Bob");
  job->SetRunAsUser(bob);
  // The name stays as stored while no user has it (a stream from elsewhere).
  std::unique_ptr<TQLXJob> copy = fixture.tree.NewJob("Orphan", nullptr);
  // The name is copied while Bob still exists. Bob is then removed without a notice to the
  // dependents, so the copy keeps a name that no longer leads to a user, unlike the job in the
  // test before, whose name was emptied.
  copy->Assign(*job);
  fixture.tree.root.Users().Extract(bob).reset();
  EXPECT_EQ(copy->RunAsName(), "Bob");
  EXPECT_EQ(copy->GetRunAsUser(), nullptr);
  // The message for a name without a user differs from the one for an empty name. As Add raises,
  // the copy still belongs to its unique_ptr and can be used afterwards.
  EXPECT_EQ(RaisedEngineError([&] { fixture.tree.root.jobs.Add(copy.get()); }).ErrorMsg(),
            "There is an error in the metadata for the job Orphan (The RUN AS user Bob does not "
            "exist)");
  EXPECT_NE(copy->GetCreateSQL(0).find("RUN AS \"Bob\"\r\n"), std::string::npos);
}

// ----- Stream form -----------------------------------------------------------------------

TQLXBytes Saved(const TQLXConfigObject& obj) {
  return table_test::SavedBytes(obj);
}

TEST(JobStream, WritesEveryFieldInItsOrder) {
  ScheduleFixture fixture;
  TQLXJob* job = fixture.Add("N", [](TQLXJob& j) {
    j.SetScheduleType(JOB_SCHEDULE_MONTHLY);
    j.SetDayOrdinal(2), j.SetDayOrdinalWeekday(kTue), OnlyMonths(j, {3});
    OnlyDays(j, {kWed});
    j.SetCategory("C");
    j.SetAttributes("A");
    j.SetInterval(7);
    j.SetLastRun(Timestamp(123456789));
    j.SetLockNumber(3);
  });
  TQLXMemoryStream expected(CHARSET_ANSI);
  // The expected image is written by hand, field by field, so that a change to the order or width
  // of a field in the job's own code cannot go unnoticed. A deliberate change to the format has to
  // be made here as well.
  expected.WriteInteger(job->ID());
  expected.WriteString("N"), expected.WriteString(""), expected.WriteBoolean(false),
      expected.WriteBoolean(false), expected.WriteString("A");
  expected.WriteInt64(10000);
  expected.WriteString("Alice"), expected.WriteString("C");
  // In order: schedule type, start date, end date, start time, end time and interval. The end time
  // carries the 999 milliseconds added when it was set.
  for (Int32 v : {3, DateOn(2020, 1, 1).Value, DateOn(2030, 12, 31).Value, 0,
                  TimeOf(23, 59, 59, 999).Value, 7})
    expected.WriteInteger(v);
  for (Int32 day = 1; day <= 7; ++day) expected.WriteBoolean(day == kWed);
  for (Int32 v : {31, 2, kTue}) expected.WriteInteger(v);
  for (Int32 month = 1; month <= 12; ++month) expected.WriteBoolean(month == 3);
  expected.WriteString("JOB \"N\"\r\nBEGIN\r\nEND");
  expected.WriteInt64(123456789);
  expected.WriteInt64(ENGINE_METADATA_VERSION);
  expected.WriteInteger(3);
  // The day number of 31 is what the fixture left; the ordinal decides.
  job->SetDayNumber(31);
  EXPECT_EQ(Saved(*job), TQLXBytes(expected.Memory(), expected.Memory() + expected.Size()));

  // Name and user of the new job are different on purpose; both have to come from the stream.
  // Alice is stored by name and found again in the tree.
  std::unique_ptr<TQLXJob> loaded = fixture.tree.NewJob("X", nullptr);
  ASSERT_TRUE(table_test::LoadBytes(*loaded, Saved(*job), Saved(*job).size()));
  EXPECT_EQ(Saved(*loaded), Saved(*job));
  EXPECT_EQ(loaded->GetRunAsUser(), fixture.alice);
}

TEST(JobStream, OlderStreamsLackVersionAndStampAndFillDailyDays) {
  ScheduleFixture fixture;
  for (Int32 type : {JOB_SCHEDULE_DAILY, JOB_SCHEDULE_WEEKLY, JOB_SCHEDULE_HOURLY,
                     JOB_SCHEDULE_EVERY_WEEKS, JOB_SCHEDULE_EVERY_MINUTES}) {
    SCOPED_TRACE(type);
    TQLXMemoryStream stream(CHARSET_ANSI);
    stream.WriteInteger(9), stream.WriteString("Old"), stream.WriteString("");
    stream.WriteBoolean(false), stream.WriteBoolean(false);  // no Attributes before 2.04
    stream.WriteString("Alice"), stream.WriteString("");
    // In order: type, start date, end date, start time, end time and interval, as in the current
    // form. What an old stream lacks is the attributes, the version and the version stamp.
    for (Int32 v : {type, 1, 2, 0, 1000, 1}) stream.WriteInteger(v);
    for (Int32 day = 1; day <= 7; ++day) stream.WriteBoolean(false);
    for (Int32 v : {1, 0, 0}) stream.WriteInteger(v);
    for (Int32 month = 1; month <= 12; ++month) stream.WriteBoolean(true);
    stream.WriteString("JOB \"Old\"\r\nBEGIN\r\nEND");
    stream.WriteInt64(0);
    stream.WriteInteger(4);
    stream.SetPosition(0);
    // The tree's version tells the loader which fields to expect, so it has to be lowered before
    // LoadFromStream and put back at the end of the round.
    fixture.tree.root.version = METADATA_VERSION_2_03;
    std::unique_ptr<TQLXJob> job = fixture.tree.NewJob("X", nullptr);
    job->LoadFromStream(stream);
    // Ending exactly at the end proves that the loader neither read a field the old form lacks nor
    // left one unread.
    EXPECT_EQ(stream.Position(), stream.Size());
    // The stream has no weekday set. For daily, hourly and minute schedules that is read as every
    // day, since they would otherwise stop running, while for the weekly types the empty set is
    // kept.
    const bool everyDay = type != JOB_SCHEDULE_WEEKLY && type != JOB_SCHEDULE_EVERY_WEEKS;
    for (Int32 day = 1; day <= 7; ++day) EXPECT_EQ(job->RunOnDay(day), everyDay);
    EXPECT_EQ(job->Version(), JOB_INITIAL_VERSION);
    EXPECT_LT(job->VersionStamp(), CURRENT_SYNTAX_VERSION);
    EXPECT_EQ(job->LockNumber(), 4);
    fixture.tree.root.version = ENGINE_METADATA_VERSION;
  }
}

TEST(JobStream, TruncatedStreamsRaiseAndHostileFieldsDoNotHang) {
  ScheduleFixture fixture;
  TQLXJob* job = fixture.Add("N", [](TQLXJob& j) { j.SetScheduleType(7), j.SetInterval(2); });
  const TQLXBytes image = Saved(*job);
  // Cuts the image at each length short of the full one, including none at all. Loading may raise
  // or answer false, but it must not report a complete job.
  for (size_t count = 0; count < image.size(); ++count) {
    std::unique_ptr<TQLXJob> loaded = fixture.tree.NewJob("X", nullptr);
    bool complete = false;
    try {
      complete = table_test::LoadBytes(*loaded, image, count);
    } catch (const EQLXException&) {
    }
    EXPECT_FALSE(complete) << count;
  }
  // A stream may carry what validation refuses: a negative interval, times
  // outside a day, a weekday ordinal of 0. None has a next run.
  constexpr size_t kStartTimeOffset = 52;  // ID, "N", "", flags, "", Version, "Alice", "", 3 Int32
  const auto withStartTime = [&](Int32 value) {
    return [&image, value](TQLXJob& j) {
      TQLXBytes bytes = image;
      // The value is written lowest byte first. Minus five hours is -18000000 milliseconds, or
      // 0xFEED5780, and goes in as 80 57 ED FE.
      for (size_t i = 0; i < 4; ++i)
        bytes[kStartTimeOffset + i] = static_cast<UInt8>(static_cast<UInt32>(value) >> (8 * i));
      ASSERT_TRUE(table_test::LoadBytes(j, bytes, bytes.size()));
    };
  };
  // The changes are made to a copy that never goes through jobs.Add, so validation does not stop
  // them and the schedule code has to cope by itself.
  const std::function<void(TQLXJob&)> hostile[] = {
      [](TQLXJob& j) { j.SetInterval(-1); },
      [](TQLXJob& j) { j.SetScheduleType(8), j.SetInterval(-5); },
      withStartTime(-5 * 3600000),
      withStartTime(30 * 3600000),
      [](TQLXJob& j) { j.SetScheduleType(3), j.SetDayOrdinal(1), j.SetDayOrdinalWeekday(0); },
      [](TQLXJob& j) { j.SetScheduleType(-4); },
  };
  for (const auto& change : hostile) {
    std::unique_ptr<TQLXJob> copy = fixture.tree.NewJob("X", fixture.alice);
    copy->Assign(*job);
    change(*copy);
    // Type 7 with interval 2 is what the original has, so only the two start time cases get here.
    // The check makes sure the patched bytes really hit the start time; with a wrong offset the
    // case would test something else.
    if (copy->ScheduleType() == 7 && copy->Interval() == 2) {
      EXPECT_TRUE(copy->StartTime().Value < 0 || copy->StartTime().Value >= MSecsPerDay);
    }
    EXPECT_EQ(copy->NextRunTimeAt(LocalAt(2024, 3, 10)).Value, 0);
    // Zero steps means the schedule was turned down before any walk began, and not given up after
    // a long one.
    EXPECT_EQ(copy->NextRunSteps(), 0u);
    EXPECT_FALSE(copy->IsDueAt(LocalAt(2024, 3, 10, 12, 0), false));
  }
}

// ----- Object behaviour ------------------------------------------------------------------

TEST(JobObject, LockRangesStampsAssignAndResets) {
  ScheduleFixture fixture;
  TQLXJob* job = fixture.Add("N", [](TQLXJob& j) { j.SetLockNumber(1); });
  // Lock number n owns the 4096 bytes from 16785410 + 4096 * n, so number 1 ends just before
  // number 2 begins and two jobs never overlap. Shared and exclusive locks meet on the same range,
  // while a read lock has none.
  EXPECT_EQ(job->GetLockPosition(TQLXConfigLockType::Shared), 16785410 + 4096);
  EXPECT_EQ(job->GetLockPosition(TQLXConfigLockType::Exclusive), 16785410 + 4096);
  EXPECT_EQ(job->GetLockLength(TQLXConfigLockType::Exclusive), 4096);
  EXPECT_EQ(job->GetLockPosition(TQLXConfigLockType::Read), 0);
  job->SetLockNumber(4096);
  EXPECT_EQ(job->GetLockPosition(TQLXConfigLockType::Shared), 16785410 + 4096 * 4096);
  EXPECT_EQ(RaisedEngineError([&] { job->SetLockNumber(4097); }).ErrorCode(), ecMaximumReached);

  // Every change stamps the job with the tree's version.
  fixture.tree.root.version = METADATA_VERSION_2_03;
  job->SetCategory("Later");
  EXPECT_EQ(job->VersionStamp(), METADATA_VERSION_2_03);
  job->SetCategory("LATER");  // the category compares ignoring case
  EXPECT_EQ(job->Category(), "Later");
  // The version is put back before the copy is made, so the old stamp found on the copy below can
  // only have been taken over from the job and not set afresh.
  fixture.tree.root.version = ENGINE_METADATA_VERSION;

  std::unique_ptr<TQLXJob> copy = fixture.tree.NewJob("C", nullptr);
  copy->Assign(*job);
  // A lock number belongs to one job alone. Assign leaves it out, and IsEqual does not count the
  // difference.
  EXPECT_EQ(copy->LockNumber(), 0);
  EXPECT_EQ(copy->VersionStamp(), METADATA_VERSION_2_03);
  EXPECT_TRUE(copy->IsEqual(*job, false));
  copy->SetInterval(9);
  EXPECT_FALSE(copy->IsEqual(*job, false));

  job->SetRunning(true);
  job->SetRunPending(true);
  job->ResetDependents();
  EXPECT_FALSE(job->RunPending());
  // A reset withdraws a run that is still waiting but must not forget one that is under way.
  EXPECT_TRUE(job->Running());
}

// ----- System table ----------------------------------------------------------------------

class FakeScheduler : public TQLXJobScheduler {
 public:
  // Claims every job as scheduled, which lets the test see the NextRun and Enabled columns filled.
  bool IsScheduled(const TQLXJob&) const override { return true; }
};

TEST(JobSystemTable, RowsShowTheFieldsOfTheirSchedule) {
  const TQLXSystemTableDef* def = FindSystemTableDef("jobs");
  ASSERT_EQ(def, &TQLXJobs::SystemTableDef());
  // The positions checked here are what queries and clients see, so inserting a column ahead of
  // others shifts them and has to be reflected in this test.
  ASSERT_EQ(def->Columns.size(), 22u);
  EXPECT_EQ(def->Columns[3].Type, DT_DECIMAL);
  EXPECT_EQ(def->Columns[3].Scale, 2);
  EXPECT_EQ(def->Columns[6].Type, DT_DATE);
  EXPECT_EQ(def->Columns[15].Type, DT_TIME);
  EXPECT_EQ(def->Columns[18].Name, "NextRun");
  EXPECT_TRUE(def->Columns[21].CaseInsensitive);
  EXPECT_EQ(def->Indexes, std::vector<std::string>{"Name"});

  ScheduleFixture fixture;
  // NextRun is worked out from this clock. 10 March 2024 is a Sunday, which matters for the job
  // that runs on Mondays and Wednesdays.
  LocalClock clock(LocalAt(2024, 3, 10, 12, 0));
  TQLXJob* monthly = fixture.Add("M", [](TQLXJob& j) {
    j.SetScheduleType(3), j.SetDayOrdinal(5), j.SetDayOrdinalWeekday(kFri), OnlyMonths(j, {1, 7});
  });
  TQLXJob* minutes = fixture.Add("E", [](TQLXJob& j) {
    j.SetScheduleType(8), j.SetInterval(5), OnlyDays(j, {kMon, kWed});
    j.SetLastRun(LocalAt(2024, 3, 9));
  });
  const TQLXJobRow local = TQLXJobs::SystemTableRow(*monthly, nullptr);
  EXPECT_EQ(local.Type, "Monthly");
  EXPECT_EQ(local.DayOfMonth, "Last Fri");
  EXPECT_EQ(local.Months, "Jan, Jul");
  // Columns that mean nothing to the schedule stay empty. This job names its day by ordinal and
  // weekday, so DayOfMonth is filled and DayNumber is not.
  EXPECT_FALSE(local.DayNumber || local.Days || local.Interval || local.LastRun);
  EXPECT_EQ(local.UserName, "Alice");
  EXPECT_EQ(local.Version, 10000);
  EXPECT_EQ(local.CreateSQL, monthly->GetCreateSQL(0));
  EXPECT_EQ(local.Definition, "JOB \"M\"\r\nBEGIN\r\nEND");
  // The local engine schedules nothing.
  EXPECT_FALSE(local.NextRun);
  EXPECT_FALSE(local.Enabled);

  const FakeScheduler scheduler;
  const TQLXJobRow row = TQLXJobs::SystemTableRow(*minutes, &scheduler);
  EXPECT_EQ(row.Type, "Every X Minutes");
  EXPECT_EQ(row.Interval, 5);
  EXPECT_EQ(row.Days, "Mon, Wed");
  EXPECT_FALSE(row.Months || row.DayNumber || row.DayOfMonth);
  EXPECT_EQ(row.LastRun, LocalAt(2024, 3, 9));
  EXPECT_TRUE(row.Enabled);
  // The 5 minutes since the last run are long over, but Sunday is not one of the job's days, so
  // the next run is the first moment of Monday.
  EXPECT_EQ(row.NextRun, LocalAt(2024, 3, 11, 0, 0));
}

// ----- The body --------------------------------------------------------------------------

TEST(JobBody, BindsAgainstTheConfigurationCatalog) {
  ScheduleFixture fixture;
  TQLXJob* job = fixture.Add("N", [](TQLXJob&) {});
  EXPECT_EQ(job->Body().GetDescription(), "N job");
  ASSERT_NO_THROW(job->Prepare());
  EXPECT_TRUE(job->Body().Prepared());
  EXPECT_EQ(job->Body().HomeCatalog(), &fixture.tree.catalog);
  job->Unprepare();
  EXPECT_FALSE(job->Body().Prepared());
  // This body parses but names an unknown table, while the next one fails on its syntax. Setting
  // the text raises in neither case; both errors come out of Prepare as ecCompile.
  job->Body().SetText("JOB \"N\"\r\nBEGIN\r\n  SELECT * FROM NoSuchTable;\r\nEND");
  EXPECT_EQ(RaisedEngineError([&] { job->Prepare(); }).ErrorCode(), ecCompile);
  job->Body().SetText("JOB \"N\"\r\nBEGIN\r\n  SELEC 1;\r\nEND");
  EXPECT_EQ(RaisedEngineError([&] { job->Prepare(); }).ErrorCode(), ecCompile);

  // Without the Configuration database's catalog there is nothing to bind against.
  fixture.tree.root.databaseEntries.GetItem(0)->SetCatalog(nullptr);
  EXPECT_EQ(RaisedEngineError([&] { job->Prepare(); }).ErrorMsg(),
            "There is an error in the metadata for the job N (The catalog of the Configuration "
            "database is not open)");
}

// ----- Work ------------------------------------------------------------------------------

TEST(JobNextRun, NeverMatchingSchedulesAnswerWithoutWalking) {
  const std::function<void(TQLXJob&)> neverMatching[] = {
      [](TQLXJob& j) { j.SetScheduleType(1), OnlyDays(j, {}); },
      [](TQLXJob& j) { j.SetScheduleType(6), OnlyDays(j, {}); },
      [](TQLXJob& j) { j.SetScheduleType(3), j.SetDayNumber(31), OnlyMonths(j, {}); },
  };
  ScheduleFixture fixture;
  for (const auto& setup : neverMatching) {
    // Holds the step counts of the plain walk for a window of 50 years and one of 200. They must
    // grow with the window, which shows that the zero steps of the job itself are a real saving
    // and not a small window.
    UInt64 naive[2] = {};
    for (Int32 i = 0; i < 2; ++i) {
      // Windows of n and 4n years.
      TQLXJob* job = fixture.Add("J" + std::to_string(fixture.tree.root.jobs.Count()),
                                 [&](TQLXJob& j) {
                                   setup(j);
                                   j.SetEndDate(DateOn(2020 + (i == 0 ? 50 : 200), 1, 1));
                                 });
      EXPECT_EQ(job->NextRunTimeAt(LocalAt(2020, 1, 1)).Value, 0);
      EXPECT_EQ(job->NextRunSteps(), 0u);
      NaiveNextRunTime(*job, LocalAt(2020, 1, 1), &naive[i]);
    }
    // The plain walk visits every day of the window.
    EXPECT_GT(naive[1], 3 * naive[0]);
  }
}

TEST(JobNextRun, RareSchedulesTakeFewStepsWhateverTheWindow) {
  const std::function<void(TQLXJob&)> rare[] = {
      [](TQLXJob& j) { j.SetScheduleType(3), j.SetDayNumber(31), OnlyMonths(j, {2}); },
      [](TQLXJob& j) {
        j.SetScheduleType(3), j.SetDayOrdinal(5), j.SetDayOrdinalWeekday(kFri);
        OnlyMonths(j, {1});
      },
      [](TQLXJob& j) { j.SetScheduleType(4), j.SetInterval(100000); },
      [](TQLXJob& j) { j.SetScheduleType(5), j.SetInterval(5000), OnlyDays(j, {kWed}); },
  };
  ScheduleFixture fixture;
  for (const auto& setup : rare) {
    TQLXJob* job = fixture.Add("J" + std::to_string(fixture.tree.root.jobs.Count()),
                               [&](TQLXJob& j) {
                                 setup(j);
                                 // The far end date is set after the setup so that the length of
                                 // the window cannot be what keeps the number of steps low.
                                 j.SetEndDate(DateOn(9999, 12, 31));
                                 j.SetLastRun(LocalAt(2020, 3, 1));
                               });
    const Timestamp now = LocalAt(2020, 3, 2);
    UInt64 naiveSteps = 0;
    EXPECT_EQ(job->NextRunTimeAt(now), NaiveNextRunTime(*job, now, &naiveSteps));
    // NextRunSteps tells of the latest NextRunTimeAt call, so no other may come between. The bound
    // is the same for the four schedules, and the step count of the plain walk is printed for
    // comparison.
    EXPECT_LE(job->NextRunSteps(), 80u) << "naive: " << naiveSteps;
  }
}

TEST(JobNextRun, AgreesWithThePlainWalkOnRandomSchedules) {
  UInt32 seed = 20240310;
  // The fixed seed makes a normal run repeatable, and the environment variable replaces it to try
  // other schedules. Text that is not a number makes std::stoul throw.
  if (const char* text = std::getenv("QLX_JOB_SEED")) seed = static_cast<UInt32>(std::stoul(text));
  SCOPED_TRACE("seed " + std::to_string(seed) + " (set QLX_JOB_SEED to repeat)");
  std::mt19937 random(seed);
  // Gives a number from 0 to bound - 1, so the bound must be above zero. The slight unevenness of
  // the remainder does not matter here.
  const auto below = [&](Int32 bound) {
    return static_cast<Int32>(random() % static_cast<UInt32>(bound));
  };
  ScheduleFixture fixture;
  // One job is reused for all rounds and never added to the list, so combinations that validation
  // would refuse are compared too. Each round therefore has to set every field the schedule reads.
  std::unique_ptr<TQLXJob> job = fixture.tree.NewJob("R", fixture.alice);
  const Int32 base = DateOn(2024, 1, 1).Value;
  for (Int32 i = 0; i < 600; ++i) {
    // Gives 0 to 8 and so leaves out AT SERVER START, which has no next run to compare.
    job->SetScheduleType(below(9));
    job->SetStartDate(Date(base + below(400) - 200));
    // The end lies between 20 days before the start and 1479 after it, so some windows are empty.
    job->SetEndDate(Date(job->StartDate().Value + below(1500) - 20));
    job->SetStartTime(Time(below(24 * 60) * 60000 + below(60000)));
    // One time in four the end equals the start, for the window of a single second. Otherwise it
    // may also fall before the start, which leaves the window closed.
    job->SetEndTime(Time(below(4) == 0 ? job->StartTime().Value : below(24 * 60) * 60000));
    // Half of the intervals are 1 to 3, where runs come close together, the rest 1 to 90.
    job->SetInterval(1 + below(below(2) == 0 ? 3 : 90));
    const Int32 dayBits = below(4) == 0 ? 0 : below(128);
    // Bit 0 is Monday, so 5 stands for Monday and Wednesday. In a quarter of the rounds the bits
    // are forced to 0 to make sure that having no day at all is tried often.
    for (Int32 day = 1; day <= 7; ++day) job->SetRunOnDay(day, (dayBits >> (day - 1)) & 1);
    const Int32 monthBits = below(4) == 0 ? 0 : below(4096);
    for (Int32 month = 1; month <= 12; ++month)
      job->SetRunInMonth(month, (monthBits >> (month - 1)) & 1);
    job->SetDayNumber(1 + below(31));
    // An ordinal of 0 leaves the choice to the day number; 1 to 5 use the weekday set next.
    job->SetDayOrdinal(below(6));
    job->SetDayOrdinalWeekday(1 + below(7));
    // The product needs 64 bits, since 25 days in milliseconds already exceed an Int32. The moment
    // lies up to 300 days either side of the base date, so it can fall before, inside or after the
    // window.
    const Int64 now = Int64{base + below(600) - 300} * MSecsPerDay + below(MSecsPerDay);
    // One time in three the job has no last run. Otherwise it lies less than three days before
    // now, in whole seconds.
    job->SetLastRun(Timestamp(below(3) == 0 ? 0 : now - below(3 * MSecsPerDay / 1000) * 1000));
    const Timestamp fast = job->NextRunTimeAt(Timestamp(now));
    const Timestamp slow = NaiveNextRunTime(*job, Timestamp(now));
    // Stops at the first difference, as the round number, the job's text, the last run and the
    // moment in the message are enough to rebuild the case by hand.
    ASSERT_EQ(TimestampToLiteral(true, fast), TimestampToLiteral(true, slow))
        << "case " << i << ": " << job->GetCreateSQL(0) << "\nlast "
        << TimestampToLiteral(true, job->LastRun()) << ", now "
        << TimestampToLiteral(true, Timestamp(now));
  }
}

}  // namespace
}  // namespace qlx
