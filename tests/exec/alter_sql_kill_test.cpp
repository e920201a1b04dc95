// Kill trials of table alterations through SQL: a child process runs ADD
// COLUMN, CREATE INDEX, DROP COLUMN and DROP INDEX in turn on a table of
// 200 rows (an identity key, a computed column, an index), in a loop, and
// dies by SIGKILL at a random moment of it. After each death a fresh
// process opens the database: the table reads with every row, in the
// structure the last finished alteration left or the one under way made,
// at once or after the repair its error names; it then verifies clean,
// each index finds every row, and nothing of a swap is left in the folder.
//
// PUBLISH, UNPUBLISH and RENAME TABLE are killed the same way: the table
// reads whole, under the name and in the published state the last finished
// statement left or the one under way made.
//
// REPAIR TABLE of the healthy table, in a loop, is killed the same way:
// without a repair run after the kill, the table either refuses to open,
// asking for a repair that makes it whole, or opens with each index
// finding every row.
//
// Trials: QLX_KILL_TRIALS, else 200 with QLX_FULL_TRIALS=1, else 20.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "alter_trial_fixture.h"
#include "kill_progress.h"

namespace qlx::alter_trial {
namespace {

// Progress: "start k" before statement k (step(k)), "done k" once it
// returned.
[[noreturn]] void StepUntilKilled(const std::string& folder, const std::string& progressFile,
                                 const std::function<std::string(Int32)>& step) {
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
      db.Run(step(k));
      progress.Line("done " + std::to_string(k));
    }
  } catch (const std::exception& e) {
    progress.Line(std::string("error ") + e.what());
  }
  for (;;) ::pause();
}

// trials kills of a child running step(1), step(2), ... at a random moment
// (while any of the first eight is under way); check looks at each trial's
// database once the child is dead. Stops at the first failure.
void RunKillTrials(Int32 trials, UInt32 seed, const std::function<std::string(Int32)>& step,
                   const std::function<void(const testing::KillProgress& state,
                                            const std::string& dbFolder)>& check) {
  std::mt19937 random(seed);
  // Each kind is under way as often as the others: the target step is any
  // of the first eight.
  std::uniform_int_distribution<Int32> targetOf(1, 8);
  std::uniform_int_distribution<Int32> pauseOf(0, 30000);
  for (Int32 trial = 0; trial < trials; ++trial) {
    testing::TempFolder folder;
    const std::string progressFile = folder / "progress";
    const testing::KillProgress state =
        testing::RunUntilKilled(progressFile, targetOf(random), pauseOf(random),
                                [&] { StepUntilKilled(folder.Path(), progressFile, step); });
    ASSERT_TRUE(state.error.empty()) << state.error;
    SCOPED_TRACE("trial " + std::to_string(trial) + ": started " + std::to_string(state.started) +
                 ", done " + std::to_string(state.done));
    check(state, folder / "D");
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(AlterSqlKillTrial, EveryKilledAlterationLeavesTheTableWholeInTheOldOrTheNewStructure) {
  const Int32 trials = testing::KillTrialCount();
  constexpr UInt32 kSeed = 100;
  Int32 asLastDone = 0, asUnderWay = 0, repaired = 0;
  Int32 underWayByKind[4] = {0, 0, 0, 0};
  RunKillTrials(trials, kSeed, AlterStep, [&](const testing::KillProgress& state,
                                              const std::string& dbFolder) {
    const bool underWay = state.started == state.done + 1;
    if (underWay) ++underWayByKind[(state.started - 1) % 4];
    Look look;
    {
      Inspector inspector(dbFolder);
      look = inspector.Inspect();
    }
    const Shape before = ShapeAfter(state.done);
    const Shape after = ShapeAfter(state.started);
    ExpectWhole(look, before, underWay ? &after : nullptr);
    EXPECT_EQ(LeftOverFiles(dbFolder), std::vector<std::string>{});
    ++(look.shape == before ? asLastDone : asUnderWay);
    if (look.repaired) ++repaired;
  });
  if (::testing::Test::HasFailure()) return;
  std::cout << "alter SQL kill trials: " << trials << " (seed " << kSeed << "); killed during ADD COLUMN "
            << underWayByKind[0] << ", CREATE INDEX " << underWayByKind[1] << ", DROP COLUMN "
            << underWayByKind[2] << ", DROP INDEX " << underWayByKind[3] << "; as the last done "
            << asLastDone << ", as the one under way " << asUnderWay << "; repaired " << repaired
            << std::endl;
}

// Structure changes that keep the columns, in turn: PUBLISH, UNPUBLISH,
// RENAME TABLE to "Renamed" and back. Change k (from 1) is
// NameSteps()[(k - 1) % 4]; after k of them the table is published when
// k % 4 == 1 and named "Renamed" when k % 4 == 3.
const std::vector<std::string>& NameSteps() {
  static const std::vector<std::string> steps = {
      "PUBLISH DATABASE D",
      "UNPUBLISH DATABASE D",
      R"(RENAME TABLE "StockCosts" TO "Renamed")",
      R"(RENAME TABLE "Renamed" TO "StockCosts")",
  };
  return steps;
}
constexpr const char* RENAMED = "Renamed";

struct NameState {
  std::string table;
  bool published = false;
  bool operator==(const NameState&) const = default;
};
NameState StateAfter(Int32 k) {
  return {k % 4 == 3 ? RENAMED : TABLE, k % 4 == 1};
}

std::string NameStep(Int32 k) { return NameSteps()[static_cast<std::size_t>((k - 1) % 4)]; }

TEST(AlterSqlKillTrial, EveryKilledPublishOrRenameLeavesTheTableWholeInTheOldOrTheNewState) {
  const Int32 trials = testing::KillTrialCount();
  constexpr UInt32 kSeed = 101;
  Int32 asLastDone = 0, asUnderWay = 0, repaired = 0;
  RunKillTrials(trials, kSeed, NameStep, [&](const testing::KillProgress& state,
                                             const std::string& dbFolder) {
    const bool underWay = state.started == state.done + 1;
    Look look;
    {
      Inspector inspector(dbFolder);
      look = inspector.Inspect({TABLE, RENAMED});
    }
    ExpectWhole(look, ShapeAfter(0), nullptr);
    const NameState found{look.table, look.published};
    const NameState before = StateAfter(state.done);
    EXPECT_TRUE(found == before || (underWay && found == StateAfter(state.started)))
        << look.table << (look.published ? " published" : " unpublished");
    // A rename's spent intent may stay at the name the table left.
    const std::string other = look.table == TABLE ? RENAMED : TABLE;
    std::vector<std::string> left = LeftOverFiles(dbFolder, {TABLE, RENAMED});
    std::erase(left, other + ".QLXSwp");
    EXPECT_EQ(left, std::vector<std::string>{});
    ++(found == before ? asLastDone : asUnderWay);
    if (look.repaired) ++repaired;
  });
  if (::testing::Test::HasFailure()) return;
  std::cout << "publish and rename SQL kill trials: " << trials << " (seed " << kSeed
            << "); as the last done " << asLastDone << ", as the one under way " << asUnderWay
            << "; repaired " << repaired << std::endl;
}

// A repair empties the key indexes and fills them again, and rebuilds
// every index it finds damaged: killed while an index is half built, the
// table must not open as if whole.
TEST(RepairSqlKillTrial, EveryKilledRepairLeavesTheTableWholeOrAskingForARepair) {
  const Int32 trials = testing::KillTrialCount();
  constexpr UInt32 kSeed = 102;
  Int32 whole = 0, askingForRepair = 0;
  RunKillTrials(
      trials, kSeed, [](Int32) { return std::string(R"(REPAIR TABLE "StockCosts")"); },
      [&](const testing::KillProgress&, const std::string& dbFolder) {
        Look look;
        {
          Inspector inspector(dbFolder);
          look = inspector.Inspect();
        }
        ExpectWhole(look, ShapeAfter(0), nullptr);
        EXPECT_EQ(LeftOverFiles(dbFolder), std::vector<std::string>{});
        ++(look.repaired ? askingForRepair : whole);
      });
  if (::testing::Test::HasFailure()) return;
  std::cout << "repair SQL kill trials: " << trials << " (seed " << kSeed << "); whole at once "
            << whole << ", asking for a repair " << askingForRepair << std::endl;
}

}  // namespace
}  // namespace qlx::alter_trial
