// The next run of a job, per schedule kind, against the plain walk over the
// same schedule: the schedule's rules tried day by day (and hour by hour or
// minute by minute where the schedule steps so) from now until one matches.
//   Jobs/NextRunTime/<kind>: TQLXJob::NextRunTimeAt, which skips the months
//                        and days a schedule excludes and answers at once
//                        when nothing can ever match.
//   Naive/NextRunTime/<kind>: the plain walk (the tests' reference).
// Every schedule's dates run from 2024 to 9999-12-31; now is 2024-03-10 12:00
// and the last run 2024-03-10 10:20. The kinds:
//   0 once; 1 daily on Mon, Wed; 2 weekly on Fri; 3 monthly on day 31 of Feb
//   (due once a year); 4 last Fri of Jan; 5 every 2 days; 6 every 3 weeks on
//   Tue; 7 hourly; 8 every 4 hours; 9 every 5 minutes; 10 never matching
//   (daily on no weekday), which the plain walk follows to the year 9999.
// Counter "steps": the days and hops one call looked at.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "job_test_support.h"

namespace {

using namespace qlx;
using job_test::DateOn;
using job_test::LocalAt;
using job_test::TimeOf;

struct Kind {
  const char* name;
  std::function<void(TQLXJob&)> setup;
};

void Only(TQLXJob& job, std::initializer_list<Int32> days) {
  for (Int32 day = 1; day <= 7; ++day) job.SetRunOnDay(day, false);
  for (Int32 day : days) job.SetRunOnDay(day, true);
}

void OnlyMonth(TQLXJob& job, Int32 month) {
  for (Int32 m = 1; m <= 12; ++m) job.SetRunInMonth(m, m == month);
}

const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      {"once", [](TQLXJob& j) { j.SetScheduleType(0), j.SetLastRun(Timestamp{}); }},
      {"daily", [](TQLXJob& j) { j.SetScheduleType(1), Only(j, {1, 3}); }},
      {"weekly", [](TQLXJob& j) { j.SetScheduleType(2), Only(j, {5}); }},
      {"monthly-day", [](TQLXJob& j) { j.SetScheduleType(3), j.SetDayNumber(31), OnlyMonth(j, 2); }},
      {"monthly-ordinal",
       [](TQLXJob& j) {
         j.SetScheduleType(3), j.SetDayOrdinal(5), j.SetDayOrdinalWeekday(5), OnlyMonth(j, 1);
       }},
      {"every-days", [](TQLXJob& j) { j.SetScheduleType(4), j.SetInterval(2); }},
      {"every-weeks", [](TQLXJob& j) { j.SetScheduleType(5), j.SetInterval(3), Only(j, {2}); }},
      {"hourly", [](TQLXJob& j) { j.SetScheduleType(6); }},
      {"every-hours", [](TQLXJob& j) { j.SetScheduleType(7), j.SetInterval(4); }},
      {"every-minutes", [](TQLXJob& j) { j.SetScheduleType(8), j.SetInterval(5); }},
      {"never", [](TQLXJob& j) { j.SetScheduleType(1), Only(j, {}); }},
  };
  return kinds;
}

// One job of each kind in a tree of its own.
struct Jobs {
  Jobs() {
    TQLXUser* user = tree.root.AddUser("Runner");
    for (const Kind& kind : Kinds()) {
      std::unique_ptr<TQLXJob> job = tree.NewJob(std::string("J").append(kind.name), user);
      job->SetStartDate(DateOn(2024, 1, 1));
      job->SetEndDate(DateOn(9999, 12, 31));
      job->SetStartTime(TimeOf(8, 15));
      job->SetEndTime(TimeOf(23, 0));
      for (Int32 day = 1; day <= 7; ++day) job->SetRunOnDay(day, true);
      job->SetLastRun(LocalAt(2024, 3, 10, 10, 20));
      kind.setup(*job);
      tree.root.jobs.Add(job.get());
      jobs.push_back(job.release());
    }
  }
  job_test::JobTree tree;
  std::vector<TQLXJob*> jobs;
};

Jobs& Shared() {
  static Jobs* jobs = new Jobs();  // lives to the end of the program
  return *jobs;
}

const Timestamp kNow = LocalAt(2024, 3, 10, 12, 0);

void BM_JobNextRunTime(benchmark::State& state) {
  const TQLXJob& job = *Shared().jobs[static_cast<size_t>(state.range(0))];
  state.SetLabel(Kinds()[static_cast<size_t>(state.range(0))].name);
  for (auto _ : state) benchmark::DoNotOptimize(job.NextRunTimeAt(kNow));
  state.counters["steps"] = static_cast<double>(job.NextRunSteps());
}

void BM_NaiveNextRunTime(benchmark::State& state) {
  const TQLXJob& job = *Shared().jobs[static_cast<size_t>(state.range(0))];
  state.SetLabel(Kinds()[static_cast<size_t>(state.range(0))].name);
  UInt64 steps = 0;
  for (auto _ : state) {
    steps = 0;
    benchmark::DoNotOptimize(job_test::NaiveNextRunTime(job, kNow, &steps));
  }
  state.counters["steps"] = static_cast<double>(steps);
}

void AllKinds(benchmark::internal::Benchmark* b) {
  for (size_t i = 0; i < Kinds().size(); ++i) b->Arg(static_cast<int64_t>(i));
}

BENCHMARK(BM_JobNextRunTime)->Name("Jobs/NextRunTime")->Apply(AllKinds);
BENCHMARK(BM_NaiveNextRunTime)->Name("Naive/NextRunTime")->Apply(AllKinds);

}  // namespace

BENCHMARK_MAIN();
