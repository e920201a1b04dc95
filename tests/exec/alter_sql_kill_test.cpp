// Kill trials of table alterations through SQL: a child process runs ADD
// COLUMN, CREATE INDEX, DROP COLUMN and DROP INDEX in turn on a table of
// 200 rows (an identity key, a computed column, an index), in a loop, and
// dies by SIGKILL at a random moment of it. After each death a fresh
// process opens the database: the table reads with every row, in the
// structure the last finished alteration left or the one under way made,
// at once or after the repair its error names; it then verifies clean,
// each index finds every row, and nothing of a swap is left in the folder.
//
// Trials: QLX_KILL_TRIALS, else 200 with QLX_FULL_TRIALS=1, else 20.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <iostream>
#include <random>
#include <string>

#include "alter_trial_fixture.h"
#include "kill_progress.h"

namespace qlx::alter_trial {
namespace {

// Progress: "start k" before alteration k, "done k" once it returned.
[[noreturn]] void AlterUntilKilled(const std::string& folder, const std::string& progressFile) {
  const testing::KillProgressWriter progress(progressFile);
  // The engine's private folder, which a killed engine cannot remove, lies
  // in the trial's folder and goes with it.
  ::setenv("TMPDIR", folder.c_str(), 1);
  try {
    backup_test::BackupDatabase db(folder);
    CreateStockCosts(db);
    progress.Line("ready");
    for (Int32 k = 1;; ++k) {
      progress.Line("start " + std::to_string(k));
      db.Run(AlterStep(k));
      progress.Line("done " + std::to_string(k));
    }
  } catch (const std::exception& e) {
    progress.Line(std::string("error ") + e.what());
  }
  for (;;) ::pause();
}

TEST(AlterSqlKillTrial, EveryKilledAlterationLeavesTheTableWholeInTheOldOrTheNewStructure) {
  const Int32 trials = testing::KillTrialCount();
  constexpr UInt32 kSeed = 100;
  std::mt19937 random(kSeed);
  // Each kind is under way as often as the others: the target step is any
  // of the first eight.
  std::uniform_int_distribution<Int32> targetOf(1, 8);
  std::uniform_int_distribution<Int32> pauseOf(0, 30000);
  Int32 asLastDone = 0, asUnderWay = 0, repaired = 0;
  Int32 underWayByKind[4] = {0, 0, 0, 0};

  for (Int32 trial = 0; trial < trials; ++trial) {
    testing::TempFolder folder;
    const std::string progressFile = folder / "progress";
    const testing::KillProgress state =
        testing::RunUntilKilled(progressFile, targetOf(random), pauseOf(random),
                                [&] { AlterUntilKilled(folder.Path(), progressFile); });
    ASSERT_TRUE(state.error.empty()) << state.error;
    SCOPED_TRACE("trial " + std::to_string(trial) + ": started " + std::to_string(state.started) +
                 ", done " + std::to_string(state.done));
    const bool underWay = state.started == state.done + 1;
    if (underWay) ++underWayByKind[(state.started - 1) % 4];

    const std::string dbFolder = folder / "D";
    Look look;
    {
      Inspector inspector(dbFolder);
      look = inspector.Inspect();
    }
    const Shape before = ShapeAfter(state.done);
    const Shape after = ShapeAfter(state.started);
    ExpectWhole(look, before, underWay ? &after : nullptr);
    EXPECT_EQ(LeftOverFiles(dbFolder), std::vector<std::string>{});
    if (look.shape == before) ++asLastDone; else ++asUnderWay;
    if (look.repaired) ++repaired;
    if (::testing::Test::HasFailure()) return;
  }
  std::cout << "alter SQL kill trials: " << trials << " (seed " << kSeed << "); killed during ADD COLUMN "
            << underWayByKind[0] << ", CREATE INDEX " << underWayByKind[1] << ", DROP COLUMN "
            << underWayByKind[2] << ", DROP INDEX " << underWayByKind[3] << "; as the last done "
            << asLastDone << ", as the one under way " << asUnderWay << "; repaired " << repaired
            << std::endl;
}

}  // namespace
}  // namespace qlx::alter_trial
