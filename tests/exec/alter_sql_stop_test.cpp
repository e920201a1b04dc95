// Each alteration kind stopped at each of its changes of the disk in turn:
// ADD COLUMN, CREATE INDEX, DROP COLUMN and DROP INDEX run through SQL in a
// child process whose database files go through a file layer that counts
// every write, resize, create, rename and delete, once to count them and
// then once per call, killed just before it. After each stop a fresh
// process opens the database: the table reads with every row, in the old
// structure or the new, at once or after the repair its error names; it
// verifies clean, each index finds every row, and nothing of a swap is
// left. Every point is tried, not only where a random kill lands.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "alter_trial_fixture.h"
#include "stopping_os_files.h"

namespace qlx::alter_trial {
namespace {

namespace fs = std::filesystem;

// The configuration and the database D in folder, the table as the
// alterations before kind left it; made in a child, so that this process
// keeps no lock of it.
void MakeTable(const std::string& folder, Int32 kind) {
  testing::ChildProcess maker([&](const std::string&) -> std::string {
    ::setenv("TMPDIR", folder.c_str(), 1);
    backup_test::BackupDatabase db(folder);
    CreateStockCosts(db);
    for (Int32 k = 1; k < kind; ++k) db.Run(AlterStep(k));
    return "OK";
  });
  ASSERT_EQ(maker.Ask("make"), "OK");
}

// Alteration kind on the database in dbFolder, in a child whose files stop
// it before their stopAt-th change (0: never). Answers the changes counted
// when it was not stopped, else "EOF".
std::string RunAlteration(const std::string& folder, const std::string& dbFolder, Int32 kind,
                          Int64 stopAt) {
  testing::ChildProcess runner([&](const std::string&) -> std::string {
    ::setenv("TMPDIR", folder.c_str(), 1);
    testing::StoppingOSFileManager files;
    Inspector alterer(dbFolder, &files);
    alterer.Open();
    files.Arm(stopAt);
    alterer.Run(AlterStep(kind));
    return std::to_string(files.Calls());
  });
  return runner.Ask("run");
}

TEST(AlterSqlStopTrial, AnAlterationStoppedBeforeAnyOfItsWritesLeavesTheTableWhole) {
  for (Int32 kind = 1; kind <= 4; ++kind) {
    SCOPED_TRACE(AlterStep(kind));
    testing::TempFolder made;
    MakeTable(made.Path(), kind);
    const std::string madeDb = made / "D";
    Int64 changes = 0;
    {
      testing::TempFolder counted;
      fs::copy(madeDb, counted / "D", fs::copy_options::recursive);
      const std::string answer = RunAlteration(counted.Path(), counted / "D", kind, 0);
      ASSERT_NE(answer.find_first_not_of("0123456789"), 0u) << answer;
      changes = std::stoll(answer);
      ASSERT_GT(changes, 0);
      Inspector inspector(counted / "D");
      ExpectWhole(inspector.Inspect(), ShapeAfter(kind), nullptr);
    }
    Int32 asBefore = 0, asAfter = 0, repaired = 0, catalogsCopied = 0;
    for (Int64 stopAt = 1; stopAt <= changes; ++stopAt) {
      SCOPED_TRACE("stopped before change " + std::to_string(stopAt) + " of " +
                   std::to_string(changes));
      testing::TempFolder trial;
      const std::string dbFolder = trial / "D";
      fs::copy(madeDb, dbFolder, fs::copy_options::recursive);
      ASSERT_EQ(RunAlteration(trial.Path(), dbFolder, kind, stopAt), "EOF");
      Look look;
      {
        Inspector inspector(dbFolder);
        look = inspector.Inspect();
      }
      const Shape after = ShapeAfter(kind);
      ExpectWhole(look, ShapeAfter(kind - 1), &after);
      EXPECT_EQ(LeftOverFiles(dbFolder), std::vector<std::string>{});
      if (look.shape == after) ++asAfter; else ++asBefore;
      if (look.repaired) ++repaired;
      if (look.catalogCopied) ++catalogsCopied;
      if (::testing::Test::HasFailure()) return;
    }
    std::cout << AlterStep(kind) << ": stopped before each of its " << changes
              << " changes of the disk; the old table " << asBefore << ", the new " << asAfter
              << "; repaired " << repaired << "; catalog copied back from .Old " << catalogsCopied
              << std::endl;
  }
}

}  // namespace
}  // namespace qlx::alter_trial
