// Each alteration kind stopped at each of its changes of the disk in turn:
// ADD COLUMN, CREATE INDEX, DROP COLUMN, DROP INDEX and ALTER INDEX (a
// column turned descending) run through SQL in a child process whose
// database files go through a file layer that kills it before its nth
// write, resize, sync, rename or delete, for n = 1, 2, ... until one run
// completes. After each stop a fresh process opens the
// database: the table reads with every row, in the old structure or the
// new, at once or after the repair its error names; it verifies clean,
// each index finds every row, and nothing of a swap is left. Every point
// is tried, not only where a random kill lands.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "alter_trial_fixture.h"
#include "fault_os_files.h"
#include "stop_points.h"

namespace qlx::alter_trial {
namespace {

namespace fs = std::filesystem;

// An alteration on the table as the first `after` steps left it, and the
// shape it gives.
struct StopCase {
  Int32 after;
  std::string statement;
  Shape shape;
};

std::vector<StopCase> StopCases() {
  std::vector<StopCase> cases;
  for (Int32 kind = 1; kind <= 4; ++kind)
    cases.push_back({kind - 1, AlterStep(kind), ShapeAfter(kind)});
  // ALTER INDEX rebuilds an index the table keeps; the structure checksum
  // leaves the direction out.
  Shape descending = ShapeAfter(2);
  descending.byLotsDescending = true;
  cases.push_back({2, R"(ALTER INDEX "ByLots" ON "StockCosts" ("Lots" DESC))", descending});
  return cases;
}

TEST(AlterSqlStopTrial, AnAlterationStoppedAtEachOfItsChangesLeavesTheTableWhole) {
  for (const StopCase& c : StopCases()) {
    SCOPED_TRACE(c.statement);
    // The configuration and the database D, the table as the steps before
    // the alteration left it; made in a child, so that this process
    // keeps no lock of it.
    testing::TempFolder made;
    ASSERT_EQ(testing::RunInChild([&] {
                ::setenv("TMPDIR", made.Path().c_str(), 1);
                backup_test::BackupDatabase db(made.Path());
                CreateStockCosts(db);
                for (Int32 k = 1; k <= c.after; ++k) db.Run(AlterStep(k));
              }),
              testing::StopOutcome::Completed);
    const std::string madeDb = made / "D";
    testing::TempFolder trials;
    const auto trialFolder = [&trials](int n) { return trials / std::to_string(n); };
    Int32 asBefore = 0, asAfter = 0, repaired = 0;
    const int points = testing::StopAtEachChange(
        [&](int n) {
          const std::string folder = trialFolder(n);
          fs::create_directory(folder);
          fs::copy(madeDb, folder + "/D", fs::copy_options::recursive);
          ::setenv("TMPDIR", folder.c_str(), 1);
          testing::FaultOSFileManager files;
          Inspector alterer(folder + "/D", &files);
          alterer.Open();
          files.StopAt(n);
          alterer.Run(c.statement);
        },
        [&](int n, testing::StopOutcome outcome) {
          SCOPED_TRACE("stopped at change " + std::to_string(n));
          const std::string dbFolder = trialFolder(n) + "/D";
          Look look;
          {
            Inspector inspector(dbFolder);
            look = inspector.Inspect();
          }
          const Shape& after = c.shape;
          if (outcome == testing::StopOutcome::Completed) {
            ExpectWhole(look, after, nullptr);
          } else {
            ExpectWhole(look, ShapeAfter(c.after), &after);
            if (look.shape == after) ++asAfter; else ++asBefore;
          }
          EXPECT_EQ(LeftOverFiles(dbFolder), std::vector<std::string>{});
          if (look.repaired) ++repaired;
          fs::remove_all(trialFolder(n));
          if (::testing::Test::HasFailure()) FAIL();
        });
    std::cout << c.statement << ": stopped at each of its " << points
              << " changes of the disk; the old table " << asBefore << ", the new " << asAfter
              << "; repaired " << repaired << std::endl;
  }
}

}  // namespace
}  // namespace qlx::alter_trial
