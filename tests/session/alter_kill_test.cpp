// Kill trials of ALTER TABLE through the database manager: a child process
// adds a column to a table on disk and drops it again, each time with every
// row rewritten, in a loop, and dies by SIGKILL at a random moment of it.
// After each death the database opens in a new process, its catalog and
// the table's files belong together (the table opens, its files verify
// clean), the rows are the rows, and the table is as the last alteration
// left it, or as the one under way when it died made it.
//
// Trials: QLX_KILL_TRIALS, else 200 with QLX_FULL_TRIALS=1, else 20.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "db_peer.h"
#include "kill_progress.h"
#include "qlxcolumn.h"
#include "qlxtablemaint.h"
#include "qlxtablemgr.h"
#include "table_test_support.h"

namespace qlx {
namespace {

using testing::DbPeer;
using testing::TempFolder;

constexpr Int32 ROW_COUNT = 400;
constexpr const char* ADDED_COLUMN = "X";

std::string NameOf(Int32 n) { return "name" + std::to_string(n * 7 % ROW_COUNT); }

// K (row id, N, NAME CHAR(20)) made through CREATE TABLE, filled with the rows.
void CreateTable(TQLXLocalDatabaseManager& db) {
  TQLXBaseTable& table = db.BeginCreateTable("K");
  table.AddRowIDColumn();
  table_test::TableTree::AddColumn(table, {"N", DT_INTEGER});
  table_test::TableTree::AddColumn(table, {"NAME", DT_CHAR, ST_NONE, 20});
  table.EnsurePrimaryKey();
  db.CommitCreateTable(table);
  TQLXTableManager& manager = static_cast<TQLXTableManager&>(
      db.TableManagers().OpenManager(table, TQLXConfigLockType::Exclusive));
  std::unique_ptr<TQLXRowsetRow> buffer = manager.NewRowBuffer();
  auto row = TQLXRowValues::Create<TQLXRowsetRowValues>(manager.GetRowsFile()->CharacterSet(),
                                                        table.Columns(), manager);
  row->SetRow(buffer.get());
  for (Int32 n = 1; n <= ROW_COUNT; ++n) {
    row->SetAllNull();
    row->Value(1).SetAsInteger(n);
    row->Value(2).SetAsString(NameOf(n));
    Int32 number = 0, version = 0, updateCount = 0;
    manager.InsertRow(*row, number, version, updateCount, false);
  }
  row->SetRow(nullptr);
  manager.Close(true, true, true);
}

// Step k: odd adds the Integer column X, even drops it; both rewrite every row.
void Alter(TQLXLocalDatabaseManager& db, Int32 k) {
  TQLXBaseTable& table = db.BeginAlterTable("K");
  TQLXBaseTable* work = &db.NewAlterWorkCopy(table);
  if (k % 2 == 1) {
    TQLXColumn& added = *table_test::TableTree::AddColumn(*work, {ADDED_COLUMN, DT_INTEGER});
    added.SetSourceColumnIndex(-1);
    work->AddRestructureFlags({rbRestructure, rbAlterRows, rbColumnsChanged, rbColumnAdded});
  } else {
    std::unique_ptr<TQLXConfigObject> dropped =
        work->Columns().Extract(work->Columns().FindByName(ADDED_COLUMN, true));
    work->AddRestructureFlags({rbRestructure, rbAlterRows, rbColumnsChanged, rbColumnDropped});
  }
  if (!db.CommitAlterTable(table, work).Completed) throw std::runtime_error("not completed");
}

[[noreturn]] void AlterUntilKilled(const std::string& folder, const std::string& progressFile) {
  const testing::KillProgressWriter progress(progressFile);
  // The engine's private folder, which a killed engine cannot remove, lies
  // in the trial's folder and goes with it.
  ::setenv("TMPDIR", folder.c_str(), 1);
  try {
    DbPeer peer(folder);
    peer.AddDatabase("D", "D");
    TQLXLocalDatabaseManager& db = peer.Db();
    db.Open(1);
    CreateTable(db);
    progress.Line("ready");
    for (Int32 k = 1;; ++k) {
      progress.Line("start " + std::to_string(k));
      Alter(db, k);
      progress.Line("done " + std::to_string(k));
    }
  } catch (const std::exception& e) {
    progress.Line(std::string("error ") + e.what());
  }
  for (;;) ::pause();
}

// The rows through the rows file, in row order, "N NAME[ X]" each, as one
// checksum-like text; the table opened (its files recovered, its structure
// checked against the catalog) and verified.
std::string RowsText(TQLXLocalDatabaseManager& db, bool& damaged) {
  TQLXBaseTable& table = *db.Catalog().FindBaseTable(*db.Catalog().DefaultSchema(), "K", false,
                                                     true, nullptr);
  TQLXTableManager& manager = static_cast<TQLXTableManager&>(
      db.TableManagers().OpenManager(table, TQLXConfigLockType::Shared));
  damaged = false;
  manager.VerifyAndRepair(damaged, false, false);
  // The files carry the structure the catalog describes.
  EXPECT_EQ(manager.GetRowsFile()->Header().StructureID, table.StructureChecksum());
  EXPECT_EQ(manager.GetIndexFile()->Header().StructureID, table.StructureChecksum());
  std::unique_ptr<TQLXRowsetRow> buffer = manager.NewRowBuffer();
  auto row = TQLXRowValues::Create<TQLXRowsetRowValues>(manager.GetRowsFile()->CharacterSet(),
                                                        table.Columns(), manager);
  row->SetRow(buffer.get());
  std::string text;
  for (Int32 r = 1; manager.ReadRow(r, *buffer); ++r) {
    if (buffer->Status() != rows_file::STATUS_LIVE) continue;
    row->ResetValues();
    std::string name = row->Value(2).GetAsString();
    name.erase(name.find_last_not_of(' ') + 1);
    text += std::to_string(row->Value(1).GetAsInteger()) + " " + name;
    if (row->Count() > 3) text += row->Value(3).IsNull() ? " NULL" : " set";
    text += "\n";
  }
  row->SetRow(nullptr);
  manager.Close(false, true, true);
  return text;
}

std::string ExpectedRows(bool withColumn) {
  std::string text;
  for (Int32 n = 1; n <= ROW_COUNT; ++n)
    text += std::to_string(n) + " " + NameOf(n) + (withColumn ? " NULL" : "") + "\n";
  return text;
}

TEST(AlterKillTrial, EveryKilledAlterationLeavesTheOldOrTheNewTable) {
  const Int32 trials = testing::KillTrialCount();
  constexpr UInt32 kSeed = 44;
  std::mt19937 random(kSeed);
  std::uniform_int_distribution<Int32> targetOf(1, 4);
  std::uniform_int_distribution<Int32> pauseOf(0, 40000);
  Int32 asLastDone = 0, asLastStarted = 0, recovered = 0, stepsRun = 0;

  for (Int32 trial = 0; trial < trials; ++trial) {
    TempFolder folder;
    const std::string progressFile = folder / "progress";
    const Int32 target = targetOf(random);
    const Int32 pause = pauseOf(random);
    const testing::KillProgress state = testing::RunUntilKilled(
        progressFile, target, pause, [&] { AlterUntilKilled(folder.Path(), progressFile); });
    ASSERT_TRUE(state.error.empty()) << state.error;
    stepsRun += state.started;
    SCOPED_TRACE("trial " + std::to_string(trial) + ": started " + std::to_string(state.started) +
                 ", done " + std::to_string(state.done));

    const std::string dbFolder = folder / "D";
    const bool intentLeft = std::filesystem::exists(dbFolder + "/K.QLXSwp");
    if (intentLeft) ++recovered;
    DbPeer peer(folder.Path());
    TQLXLocalDatabaseManager& db = peer.Db();
    db.Open(1);
    bool damaged = false;
    const std::string rows = RowsText(db, damaged);
    EXPECT_FALSE(damaged);
    // An odd number of alterations added the column.
    const bool withColumn =
        db.Catalog().DefaultSchema()->BaseTables().FindByName("K", true) != nullptr &&
        static_cast<TQLXBaseTable*>(db.Catalog().DefaultSchema()->BaseTables().FindByName("K", true))
                ->Columns()
                .FindByName(ADDED_COLUMN, false) != nullptr;
    EXPECT_EQ(rows, ExpectedRows(withColumn));
    if (withColumn == (state.done % 2 == 1)) {
      ++asLastDone;
    } else if (state.started == state.done + 1) {
      ++asLastStarted;
    } else {
      ADD_FAILURE() << "the table is neither as the last alteration left it nor as the next made it";
    }
    db.Close(true);
    // Nothing of a swap or a work copy is left beside the table.
    for (const auto& entry : std::filesystem::directory_iterator(dbFolder)) {
      const std::string name = entry.path().filename().string();
      const bool allowed = name == "K.QLXTbl" || name == "K.QLXIdx" ||
                           name == "K.QLXIdx.collation" || name.rfind("QLXDatabase.", 0) == 0;
      EXPECT_TRUE(allowed) << "left in the folder: " << name;
    }
    if (::testing::Test::HasFailure()) return;
  }
  std::cout << "alter kill trials: " << trials << " (seed " << kSeed << "); as the last done "
            << asLastDone << ", as the one under way " << asLastStarted
            << "; recovered from a swap intent " << recovered << "; alterations started " << stepsRun
            << std::endl;
}

}  // namespace
}  // namespace qlx
