// Each alteration kind stopped at each of its changes of the disk in turn:
// ADD COLUMN, CREATE INDEX, DROP COLUMN, DROP INDEX and ALTER INDEX (a
// column turned descending) run through SQL in a child process whose
// database files go through a file layer that kills it before its nth
// write, resize, sync, rename or delete, for n = 1, 2, ... until one run
// completes. After each stop a fresh process opens the
// database: the table reads with every row, in the old structure or the
// new, at once or after the repair its error names; it verifies clean,
// each index finds every row, and nothing of a swap is left. Every point
// is tried, not only where a random kill lands. RENAME TABLE, PUBLISH and
// UNPUBLISH are stopped the same way: the table reads whole under its old
// name or its new one, published or not, with its log as that state wants.
// REPAIR TABLE too, of the healthy table and of one whose index file was
// cut short: the table reads whole, at once or after the repair its error
// names, and each index finds every row.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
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

// The database D that setup makes (the table made and filled first), then
// change run on a copy of it in a child stopped before its nth change of
// the disk, for n = 1, 2, ... until one run completes; check sees what a
// fresh process finds after each run (completed: the run was not stopped;
// madeDb: the database as setup left it). Answers the number of points the
// change was stopped at.
using StopCheck = std::function<void(const Look&, bool completed, const std::string& dbFolder,
                                     const std::string& madeDb)>;
int StopAtEachChangeOf(const std::function<void(backup_test::BackupDatabase&)>& setup,
                       const std::function<void(Inspector&)>& change,
                       const std::vector<std::string>& names, const StopCheck& check) {
  // Made in a child, so that this process keeps no lock of it.
  testing::TempFolder made;
  EXPECT_EQ(testing::RunInChild([&] {
              ::setenv("TMPDIR", made.Path().c_str(), 1);
              backup_test::BackupDatabase db(made.Path());
              CreateStockCosts(db);
              setup(db);
            }),
            testing::StopOutcome::Completed);
  if (::testing::Test::HasFailure()) return 0;
  const std::string madeDb = made / "D";
  testing::TempFolder trials;
  const auto trialFolder = [&trials](int n) { return trials / std::to_string(n); };
  return testing::StopAtEachChange(
      [&](int n) {
        const std::string folder = trialFolder(n);
        fs::create_directory(folder);
        fs::copy(madeDb, folder + "/D", fs::copy_options::recursive);
        ::setenv("TMPDIR", folder.c_str(), 1);
        testing::FaultOSFileManager files;
        Inspector changer(folder + "/D", &files);
        changer.Open();
        files.StopAt(n);
        change(changer);
      },
      [&](int n, testing::StopOutcome outcome) {
        SCOPED_TRACE("stopped at change " + std::to_string(n));
        const std::string dbFolder = trialFolder(n) + "/D";
        Look look;
        {
          Inspector inspector(dbFolder);
          look = inspector.Inspect(names);
        }
        check(look, outcome == testing::StopOutcome::Completed, dbFolder, madeDb);
        fs::remove_all(trialFolder(n));
        if (::testing::Test::HasFailure()) FAIL();
      });
}

TEST(AlterSqlStopTrial, AnAlterationStoppedAtEachOfItsChangesLeavesTheTableWhole) {
  for (const StopCase& c : StopCases()) {
    SCOPED_TRACE(c.statement);
    Int32 asBefore = 0, asAfter = 0, repaired = 0;
    const int points = StopAtEachChangeOf(
        [&c](backup_test::BackupDatabase& db) {
          for (Int32 k = 1; k <= c.after; ++k) db.Run(AlterStep(k));
        },
        [&c](Inspector& changer) { changer.Run(c.statement); }, {TABLE},
        [&](const Look& look, bool completed, const std::string& dbFolder, const std::string&) {
          const Shape& after = c.shape;
          if (completed) {
            ExpectWhole(look, after, nullptr);
          } else {
            ExpectWhole(look, ShapeAfter(c.after), &after);
            ++(look.shape == after ? asAfter : asBefore);
          }
          EXPECT_EQ(LeftOverFiles(dbFolder), std::vector<std::string>{});
          if (look.repaired) ++repaired;
        });
    std::cout << c.statement << ": stopped at each of its " << points
              << " changes of the disk; the old table " << asBefore << ", the new " << asAfter
              << "; repaired " << repaired << std::endl;
  }
}

// RENAME TABLE moves the table's files to the new name before the catalog
// names it: stopped anywhere, the table reads whole under one of the two
// names, with its files under that name.
TEST(AlterSqlStopTrial, ARenameStoppedAtEachOfItsChangesLeavesTheTableWhole) {
  const std::string renamed = "Renamed";
  Int32 asBefore = 0, asAfter = 0, repaired = 0;
  const int points = StopAtEachChangeOf(
      [](backup_test::BackupDatabase&) {},
      [](Inspector& changer) { changer.Run(R"(RENAME TABLE "StockCosts" TO "Renamed")"); },
      {TABLE, renamed},
      [&](const Look& look, bool completed, const std::string& dbFolder, const std::string&) {
        ExpectWhole(look, ShapeAfter(0), nullptr);
        if (completed) {
          EXPECT_EQ(look.table, renamed);
        }
        ++(look.table == renamed ? asAfter : asBefore);
        if (look.repaired) ++repaired;
        // Nothing of the other name, but for the intent that a stop right
        // after the catalog's commit leaves at the old name: spent, it goes
        // with the next open of a table of that name.
        std::vector<std::string> left = LeftOverFiles(dbFolder, {look.table});
        if (look.table == renamed)
          std::erase(left, std::string(TABLE) + ".QLXSwp");
        EXPECT_EQ(left, std::vector<std::string>{});
      });
  std::cout << "RENAME TABLE: stopped at each of its " << points
            << " changes of the disk; the old name " << asBefore << ", the new " << asAfter
            << "; repaired " << repaired << std::endl;
  EXPECT_GT(asBefore, 0);
  EXPECT_GT(asAfter, 0);
  EXPECT_EQ(repaired, 0);
}

// PUBLISH and UNPUBLISH rewrite the headers of every file of the table, add
// its log or set it aside, and commit the catalog at the end: stopped
// anywhere, the table reads whole, published or not, with its log as that
// state wants it; an unpublish undone keeps every record its log held.
TEST(AlterSqlStopTrial, APublishOrUnpublishStoppedAtEachOfItsChangesLeavesTheTableWhole) {
  for (const bool publish : {true, false}) {
    const std::string statement = publish ? "PUBLISH DATABASE K" : "UNPUBLISH DATABASE K";
    SCOPED_TRACE(statement);
    Int32 asBefore = 0, asAfter = 0, repaired = 0;
    const int points = StopAtEachChangeOf(
        [publish](backup_test::BackupDatabase& db) {
          if (publish) return;
          db.Run("PUBLISH DATABASE D");
          // Records for the log; the rows end as they were.
          db.Run(R"(UPDATE "StockCosts" SET "Comments" = 'changed' WHERE "ID" <= 20)");
          db.Run(R"(UPDATE "StockCosts" SET "Comments" = 'row ' || CAST("ID" AS VARCHAR(10))
                    WHERE "ID" <= 20)");
        },
        // Through the database's own manager: the statement would reach
        // the database by its name through another one.
        [publish](Inspector& changer) {
          if (publish) {
            changer.Db().PublishDatabase({}, 0);
          } else {
            changer.Db().UnpublishDatabase({});
          }
        },
        {TABLE},
        [&](const Look& look, bool completed, const std::string& dbFolder,
            const std::string& madeDb) {
          ExpectWhole(look, ShapeAfter(0), nullptr);
          if (completed) {
            EXPECT_EQ(look.published, publish);
          }
          ++(look.published == publish ? asAfter : asBefore);
          if (look.repaired) ++repaired;
          const std::string log = std::string(TABLE) + ".QLXPbl";
          EXPECT_EQ(fs::exists(dbFolder + "/" + log), look.published);
          if (!publish) {
            // The records the log held, in the log or in its ".Old" copy.
            const std::string kept = look.published ? log : log + ".Old";
            EXPECT_EQ(fs::file_size(dbFolder + "/" + kept), fs::file_size(madeDb + "/" + log));
          }
          EXPECT_EQ(LeftOverFiles(dbFolder), std::vector<std::string>{});
        });
    std::cout << statement << ": stopped at each of its " << points
              << " changes of the disk; as before " << asBefore << ", as after " << asAfter
              << "; repaired " << repaired << std::endl;
    EXPECT_GT(asBefore, 0);
    EXPECT_GT(asAfter, 0);
    // Only headers were written: the open settles them without a repair.
    EXPECT_EQ(repaired, 0);
  }
}

// A repair changes the files in place: stopped anywhere, the table either
// opens with every index whole or asks for a repair, and that repair makes
// it whole.
TEST(AlterSqlStopTrial, ARepairStoppedAtEachOfItsChangesLeavesTheTableWholeOrAskingForARepair) {
  struct RepairCase {
    const char* name;
    bool cutIndexFile;
  };
  for (const RepairCase& c : {RepairCase{"a healthy table", false},
                              RepairCase{"an index file cut to half", true}}) {
    SCOPED_TRACE(c.name);
    Int32 whole = 0, repaired = 0;
    const int points = StopAtEachChangeOf(
        [&c](backup_test::BackupDatabase& db) {
          if (!c.cutIndexFile) return;
          db.Closed([&db] {
            const std::string index = db.TableFile(TABLE, ".QLXIdx");
            const backup_test::Bytes bytes = backup_test::ReadBytes(index);
            backup_test::WriteBytes(index, backup_test::Bytes(bytes.begin(),
                                                              bytes.begin() + bytes.size() / 2));
          });
        },
        [](Inspector& changer) { changer.Run(R"(REPAIR TABLE "StockCosts")"); }, {TABLE},
        [&](const Look& found, bool completed, const std::string& dbFolder, const std::string&) {
          Look look = found;
          // Stopped before its first change, the repair left the cut file
          // as it found it: corrupt, which sends the user to a repair too.
          if (c.cutIndexFile && !completed && look.firstError.rfind("601 ", 0) == 0) {
            Inspector inspector(dbFolder);
            inspector.Open();
            inspector.Run(R"(REPAIR TABLE "StockCosts")");
            look = inspector.Inspect();
            look.repaired = true;
          }
          ExpectWhole(look, ShapeAfter(0), nullptr);
          if (completed) {
            EXPECT_FALSE(look.repaired);
          }
          ++(look.repaired ? repaired : whole);
          EXPECT_EQ(LeftOverFiles(dbFolder), std::vector<std::string>{});
        });
    std::cout << "REPAIR TABLE of " << c.name << ": stopped at each of its " << points
              << " changes of the disk; whole at once " << whole << ", asking for a repair "
              << repaired << std::endl;
    EXPECT_GT(repaired, 0);
  }
}

// A publish that fails part way (the index file's header cannot be
// written) leaves the table unpublished, in this process and the next.
TEST(AlterSqlStopTrial, APublishThatFailsPartWayLeavesTheTableAsItWas) {
  testing::TempFolder made;
  ASSERT_EQ(testing::RunInChild([&] {
              ::setenv("TMPDIR", made.Path().c_str(), 1);
              backup_test::BackupDatabase db(made.Path());
              CreateStockCosts(db);
            }),
            testing::StopOutcome::Completed);
  const std::string dbFolder = made / "D";
  const auto expectUnpublished = [](const Look& look) {
    ExpectWhole(look, ShapeAfter(0), nullptr);
    EXPECT_FALSE(look.published);
  };
  {
    testing::FaultOSFileManager files;
    Inspector changer(dbFolder, &files);
    changer.Open();
    files.FailAt(testing::FileOp::Write, std::string(TABLE) + ".QLXIdx", 1);
    EXPECT_THROW(changer.Db().PublishDatabase({}, 0), EQLXException);
    files.ClearFaults();
    expectUnpublished(changer.Inspect());
  }
  expectUnpublished(Inspector(dbFolder).Inspect());
  EXPECT_FALSE(fs::exists(dbFolder + "/" + TABLE + ".QLXPbl"));
  EXPECT_EQ(LeftOverFiles(dbFolder), std::vector<std::string>{});
}

}  // namespace
}  // namespace qlx::alter_trial
