// RESTORE DATABASE cut short, through SQL in a child process, and looked at
// by the next open without running the restore again:
// - kill trial: a child restores the backups "a" and "b" (each with its
//   catalog) in turns and dies by SIGKILL at a random moment;
// - stop at each change: a restore (with the catalog; all tables without
//   it; one table) stopped before each of its changes to the disk in turn.
// The two states differ in rows (deleted and changed), in an index that
// only "b" has (so the catalog's table and its files must belong together)
// and in a view. Every open after a stop finds the database wholly as it
// was before the restore or wholly as the backup holds it: each table's
// rows, a count through each of its indexes equal to the row count, the
// catalog's index and view; and nothing of the restore is left beside it.
//
// Trials: QLX_KILL_TRIALS, else 200 with QLX_FULL_TRIALS=1, else 20. The
// stops: every point with QLX_FULL_TRIALS=1, else every 12th.
//
// A restore whose catalog commit fails after the new files are in place
// puts every file back; one whose new files are lost after its commit
// point, or whose saved catalog or intent cannot be read, refuses every
// open, naming the restore, until that runs again.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "backup_fixture.h"
#include "fault_os_files.h"
#include "kill_progress.h"
#include "qlxindex.h"
#include "qlxschema.h"
#include "qlxtable.h"
#include "qlxview.h"
#include "stop_points.h"

namespace qlx::restore_trial {
namespace {

namespace fs = std::filesystem;
using backup_test::BackupDatabase;

constexpr int kItems = 60;
constexpr int kCostsPerItem = 10;

void InsertRows(BackupDatabase& db, const std::string& table, int count,
                const std::function<std::string(int)>& row) {
  db.Db().StartTransaction(nullptr, -1);
  for (int first = 1; first <= count; first += 100) {
    std::string insert = "INSERT INTO \"" + table + "\" VALUES ";
    for (int i = first; i < std::min(first + 100, count + 1); ++i)
      insert += (i == first ? "(" : ", (") + row(i) + ")";
    db.Run(insert);
  }
  db.Db().Commit(false, false);
}

// State A, backed up as "a" with its catalog; then state B (rows deleted
// and changed, the index ByCost and the view V added), backed up as "b"
// with its catalog and as "c" without. The database is left in state B.
void MakeStates(BackupDatabase& db) {
  db.AddStore("S", "Backups");
  db.Other();  // the database the restores run in, made once here
  db.Run(R"(CREATE TABLE "Stock" ("ID" INTEGER NOT NULL, "Name" VARCHAR(40), PRIMARY KEY ("ID")))");
  db.Run(R"(CREATE INDEX "ByName" ON "Stock" ("Name"))");
  db.Run(R"(CREATE TABLE "StockCosts" ("ID" INTEGER NOT NULL, "StockID" INTEGER, "Cost" INTEGER,
            "Note" VARCHAR(60), PRIMARY KEY ("ID")))");
  db.Run(R"(CREATE INDEX "ByStock" ON "StockCosts" ("StockID"))");
  InsertRows(db, "Stock", kItems,
             [](int i) { return std::to_string(i) + ", 'item " + std::to_string(i) + "'"; });
  InsertRows(db, "StockCosts", kItems * kCostsPerItem, [](int i) {
    return std::to_string(i) + ", " + std::to_string((i - 1) / kCostsPerItem + 1) + ", " +
           std::to_string(i % 97) + ", 'a cost line of some length " + std::to_string(i) + "'";
  });
  db.Run(R"(BACKUP DATABASE D AS "a" TO STORE "S" INCLUDE CATALOG)");
  db.Run("DELETE FROM \"Stock\" WHERE \"ID\" > " + std::to_string(kItems * 2 / 3));
  db.Run("DELETE FROM \"StockCosts\" WHERE \"StockID\" > " + std::to_string(kItems / 2));
  db.Run(R"(UPDATE "StockCosts" SET "Cost" = "Cost" + 1000 WHERE "ID" <= 50)");
  db.Run(R"(CREATE INDEX "ByCost" ON "StockCosts" ("Cost"))");
  db.Run(R"(CREATE VIEW "V" AS SELECT "ID" FROM "Stock")");
  db.Run(R"(BACKUP DATABASE D AS "b" TO STORE "S" INCLUDE CATALOG)");
  db.Run(R"(BACKUP DATABASE D AS "c" TO STORE "S")");
}

// What an open of the database finds.
struct Seen {
  std::string error;
  std::string stock, costs, costSum;
  bool byCost = false, view = false;
  // Each index's count next to the row count of its table.
  std::vector<std::string> indexCounts;
  bool operator==(const Seen& other) const {
    return error == other.error && stock == other.stock && costs == other.costs &&
           costSum == other.costSum && byCost == other.byCost && view == other.view;
  }
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  if (!seen.error.empty()) return out << "error " << seen.error;
  return out << "Stock " << seen.stock << ", StockCosts " << seen.costs << " (cost sum "
             << seen.costSum << ")" << (seen.byCost ? ", ByCost" : "") << (seen.view ? ", V" : "");
}

// The configuration in folder opened as it is (an interrupted restore is
// settled by that open).
Seen Look(const std::string& folder) {
  Seen seen;
  try {
    BackupDatabase db(folder, 0, BackupDatabase::Existing::Open);
    TQLXCatalog& catalog = db.Db().Catalog();
    seen.view = catalog.DefaultSchema()->Views().FindByName("V", false) != nullptr;
    auto* costs = catalog.FindBaseTable(*catalog.DefaultSchema(), "StockCosts", false, false, nullptr);
    seen.byCost = costs->Indexes().FindByName("ByCost", false) != nullptr;
    seen.stock = db.Scalar(R"(SELECT COUNT(*) FROM "Stock")");
    seen.costs = db.Scalar(R"(SELECT COUNT(*) FROM "StockCosts")");
    seen.costSum = db.Scalar(R"(SELECT SUM("Cost" + 0) FROM "StockCosts")");
    std::vector<std::string> throughIndexes = {
        R"(SELECT COUNT(*) FROM "Stock" WHERE "ID" >= 0)",
        R"(SELECT COUNT(*) FROM "Stock" WHERE "Name" >= '')",
        R"(SELECT COUNT(*) FROM "StockCosts" WHERE "ID" >= 0)",
        R"(SELECT COUNT(*) FROM "StockCosts" WHERE "StockID" >= 0)"};
    if (seen.byCost) throughIndexes.push_back(R"(SELECT COUNT(*) FROM "StockCosts" WHERE "Cost" >= 0)");
    for (std::size_t i = 0; i < throughIndexes.size(); ++i)
      seen.indexCounts.push_back(db.Scalar(throughIndexes[i]) + " of " +
                                 (i < 2 ? seen.stock : seen.costs));
  } catch (const std::exception& e) {
    seen.error = e.what();
  }
  return seen;
}

// The files a restore makes beside the database's, left in its folder.
std::vector<std::string> RestoreLeftOvers(const std::string& dbFolder) {
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dbFolder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".Restore") != std::string::npos) left.push_back(name);
  }
  return left;
}

// seen is whole, and the state before or after.
void ExpectBeforeOrAfter(const Seen& seen, const Seen& before, const Seen& after,
                         int& asBefore, int& asAfter) {
  EXPECT_TRUE(seen.error.empty()) << seen.error;
  for (const std::string& count : seen.indexCounts) {
    const std::size_t of = count.find(" of ");
    EXPECT_EQ(count.substr(0, of), count.substr(of + 4)) << "an index misses rows: " << seen;
  }
  if (seen == after) {
    ++asAfter;
  } else if (seen == before) {
    ++asBefore;
  } else {
    ADD_FAILURE() << "a mix: " << seen << "; before: " << before << "; backup: " << after;
  }
}

void Copy(const std::string& from, const std::string& to) {
  fs::copy(from, to, fs::copy_options::recursive);
}

// The states made once, in a child, so that this process holds no lock.
struct Made {
  testing::TempFolder folder;
  Seen a, b;
  Int64 restoreMicros = 0;
};

void Prepare(Made& made) {
  ASSERT_EQ(testing::RunInChild([&] {
              ::setenv("TMPDIR", made.folder.Path().c_str(), 1);
              BackupDatabase db(made.folder.Path());
              MakeStates(db);
            }),
            testing::StopOutcome::Completed);
  made.b = Look(made.folder.Path());
  testing::TempFolder copy;
  Copy(made.folder.Path(), copy / "c");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(testing::RunInChild([&] {
              BackupDatabase db(copy / "c", 0, BackupDatabase::Existing::Open);
              db.Restore(R"(RESTORE DATABASE D FROM "a" IN STORE "S" INCLUDE CATALOG)");
            }),
            testing::StopOutcome::Completed);
  made.restoreMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
  made.a = Look(copy / "c");
  ASSERT_TRUE(made.a.error.empty() && made.b.error.empty()) << made.a << "; " << made.b;
  ASSERT_FALSE(made.a == made.b);
}

// Restores "a" (odd k) and "b" (even k) in turns until killed.
[[noreturn]] void RestoreUntilKilled(const std::string& folder, const std::string& progressFile) {
  const testing::KillProgressWriter progress(progressFile);
  ::setenv("TMPDIR", folder.c_str(), 1);
  try {
    BackupDatabase db(folder, 0, BackupDatabase::Existing::Open);
    progress.Line("ready");
    for (int k = 1;; ++k) {
      progress.Line("start " + std::to_string(k));
      db.Restore(std::string("RESTORE DATABASE D FROM \"") + (k % 2 == 1 ? "a" : "b") +
                 "\" IN STORE \"S\" INCLUDE CATALOG");
      progress.Line("done " + std::to_string(k));
    }
  } catch (const std::exception& e) {
    progress.Line(std::string("error ") + e.what());
  }
  for (;;) ::pause();
}

TEST(RestoreKillTrial, AKilledRestoreLeavesTheDatabaseAsBeforeOrAsTheBackupAtTheNextOpen) {
  Made made;
  Prepare(made);
  if (HasFatalFailure()) return;
  const int trials = testing::KillTrialCount();
  constexpr unsigned kSeed = 104;
  std::mt19937 random(kSeed);
  std::uniform_int_distribution<int> targetOf(1, 3);
  std::uniform_int_distribution<Int64> pauseOf(0, made.restoreMicros);
  int asBefore = 0, asBackup = 0, between = 0;
  for (int trial = 0; trial < trials; ++trial) {
    testing::TempFolder folder;
    const std::string config = folder / "c";
    Copy(made.folder.Path(), config);
    const std::string progressFile = folder / "progress";
    const testing::KillProgress state = testing::RunUntilKilled(
        progressFile, targetOf(random), static_cast<int>(pauseOf(random)),
        [&] { RestoreUntilKilled(config, progressFile); });
    ASSERT_TRUE(state.error.empty()) << state.error;
    SCOPED_TRACE("trial " + std::to_string(trial) + ": started " + std::to_string(state.started) +
                 ", done " + std::to_string(state.done));
    const int k = state.started;
    const Seen& backup = k % 2 == 1 ? made.a : made.b;
    const Seen& before = k % 2 == 1 ? made.b : made.a;
    const Seen seen = Look(config);
    if (state.done == k) {
      ++between;
      EXPECT_EQ(seen, backup);
    } else {
      ExpectBeforeOrAfter(seen, before, backup, asBefore, asBackup);
    }
    EXPECT_EQ(RestoreLeftOvers(config + "/D"), std::vector<std::string>{});
    if (HasFailure()) return;
  }
  std::cout << "restore kill trials: " << trials << " (seed " << kSeed << "); killed during the "
            << "restore " << asBefore + asBackup << " (as before " << asBefore << ", as the backup "
            << asBackup << "), between restores " << between << std::endl;
}

// ----- Stopped at each change ------------------------------------------------------------

struct StopCase {
  std::string name;
  // Run in the made configuration before the restore.
  std::vector<std::string> setup;
  TQLXRestoreOptions options;
};

// The restore of options through a database manager whose files go
// through files: the database D's folder entered as K.
// The database folder dbFolder entered in db's configuration as name.
TQLXDatabaseContainer& EnterDatabase(BackupDatabase& db, const std::string& name,
                                     const std::string& dbFolder) {
  TQLXLocalSessionManager& session = db.Session();
  TQLXConfig& root = *session.Config();
  session.ConfigManager()->BeginUpdate();
  auto* entry = static_cast<TQLXDatabaseContainer*>(
      root.Databases().NewOwnedMember(session.CurrentUser()).release());
  entry->SetName(name);
  entry->SetPath(dbFolder);
  entry->GrantDefaultPrivileges();
  root.Databases().Add(entry);
  session.ConfigManager()->CommitUpdate();
  return *entry;
}

void RestoreThrough(BackupDatabase& db, testing::FaultOSFileManager& files,
                    const TQLXRestoreOptions& options, Int32 stopAt) {
  db.Db().Close(true);
  TQLXLocalDatabaseManager restorer(EnterDatabase(db, "K", db.Folder() + "/D"), true,
                                    db.Session(), files);
  files.StopAt(stopAt);
  if (!restorer.RestoreDatabase(options)) throw std::runtime_error("the restore was stopped");
}

// The restore of every table and the catalog from backup in the store S.
TQLXRestoreOptions WithTheCatalog(const std::string& backup) {
  TQLXRestoreOptions options;
  options.BackupName = backup;
  options.StoreName = "S";
  options.IncludeCatalog = true;
  return options;
}

// The number of the change, counted as StopAt counts them, at which a
// whole restore of options in a copy of made renames the file name.
int ChangeBeforeRename(const Made& made, const TQLXRestoreOptions& options, const std::string& name) {
  testing::TempFolder counting;
  Copy(made.folder.Path(), counting / "c");
  const std::string pointFile = counting / "point";
  EXPECT_EQ(testing::RunInChild([&] {
              BackupDatabase db(counting / "c", 0, BackupDatabase::Existing::Open);
              testing::FaultOSFileManager files;
              RestoreThrough(db, files, options, 0);
              int change = 0;
              for (const testing::FileCall& call : files.Calls()) {
                if (call.op == testing::FileOp::Read) continue;
                ++change;
                if (call.op == testing::FileOp::Rename && call.name == name) break;
              }
              std::ofstream(pointFile) << change;
            }),
            testing::StopOutcome::Completed);
  int point = 0;
  std::ifstream(pointFile) >> point;
  return point;
}

// The restore of options in config, in a child stopped at the change point.
testing::StopOutcome RestoreStoppedAt(const std::string& config, const TQLXRestoreOptions& options,
                                      int point) {
  return testing::RunInChild([&] {
    BackupDatabase db(config, 0, BackupDatabase::Existing::Open);
    testing::FaultOSFileManager files;
    RestoreThrough(db, files, options, point);
  });
}

// The restore of options run in config's database, entered as R in another
// configuration: config's own opens the database as it starts, which an
// interrupted restore that cannot be completed refuses.
void RestoreFromElsewhere(const std::string& config, const TQLXRestoreOptions& options) {
  ASSERT_EQ(testing::RunInChild([&] {
              testing::TempFolder other;
              BackupDatabase db(other.Path());
              db.AddStore("S2", config + "/Backups");
              EnterDatabase(db, "R", config + "/D");
              TQLXRestoreOptions again = options;
              again.StoreName = "S2";
              if (!db.Session().RestoreDatabase("R", again)) throw std::runtime_error("stopped");
            }),
            testing::StopOutcome::Completed);
}

int StopStride() {
  const char* full = std::getenv("QLX_FULL_TRIALS");
  return full != nullptr && std::string(full) == "1" ? 1 : 12;
}

TEST(RestoreStopTrial, ARestoreStoppedAtEachOfItsChangesLeavesTheDatabaseAsBeforeOrAsTheBackup) {
  const int stride = StopStride();
  Made made;
  Prepare(made);
  if (HasFatalFailure()) return;
  const auto options = [](const std::string& backup, bool catalog,
                          std::vector<std::string> tables) {
    TQLXRestoreOptions o;
    o.BackupName = backup;
    o.StoreName = "S";
    o.IncludeCatalog = catalog;
    o.Tables = std::move(tables);
    return o;
  };
  // "c" has state B's tables: from B with rows deleted they come back.
  const std::vector<std::string> deleteSome = {R"(DELETE FROM "Stock" WHERE "ID" <= 5)",
                                               R"(DELETE FROM "StockCosts" WHERE "StockID" <= 3)"};
  const StopCase cases[] = {
      {"with the catalog", {}, options("a", true, {})},
      {"every table", deleteSome, options("c", false, {})},
      {"one table", deleteSome, options("c", false, {"StockCosts"})},
  };
  int first = 1;
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The points tried: first, first + stride, ...
    first = 1 + (first + 4) % stride;
    const auto pointOf = [&](int n) { return first + (n - 1) * stride; };
    // The configuration before the restore, and the states before and after.
    testing::TempFolder start;
    const std::string startConfig = start / "c";
    Copy(made.folder.Path(), startConfig);
    ASSERT_EQ(testing::RunInChild([&] {
                BackupDatabase db(startConfig, 0, BackupDatabase::Existing::Open);
                for (const std::string& statement : c.setup) db.Run(statement);
              }),
              testing::StopOutcome::Completed);
    Seen before, after;
    {
      testing::TempFolder look;
      Copy(startConfig, look / "c");
      before = Look(look / "c");
      ASSERT_EQ(testing::RunInChild([&] {
                  BackupDatabase db(look / "c", 0, BackupDatabase::Existing::Open);
                  testing::FaultOSFileManager files;
                  RestoreThrough(db, files, c.options, 0);
                }),
                testing::StopOutcome::Completed);
      after = Look(look / "c");
    }
    ASSERT_FALSE(before == after) << before;
    testing::TempFolder trials;
    int asBefore = 0, asAfter = 0;
    const int points = testing::StopAtEachChange(
        [&](int n) {
          const std::string config = trials / std::to_string(n);
          Copy(startConfig, config);
          ::setenv("TMPDIR", config.c_str(), 1);
          BackupDatabase db(config, 0, BackupDatabase::Existing::Open);
          testing::FaultOSFileManager files;
          RestoreThrough(db, files, c.options, pointOf(n));
        },
        [&](int n, testing::StopOutcome outcome) {
          SCOPED_TRACE("stopped at change " + std::to_string(pointOf(n)));
          const std::string config = trials / std::to_string(n);
          const Seen seen = Look(config);
          if (outcome == testing::StopOutcome::Completed)
            EXPECT_EQ(seen, after);
          else
            ExpectBeforeOrAfter(seen, before, after, asBefore, asAfter);
          EXPECT_EQ(RestoreLeftOvers(config + "/D"), std::vector<std::string>{});
          fs::remove_all(config);
          if (HasFailure()) FAIL();
        });
    std::cout << "restore " << c.name << " stopped at " << points << " points (one change in "
              << stride << "): as before "
              << asBefore << ", as the backup " << asAfter << std::endl;
    if (HasFailure()) return;
  }
}

// The engine's file layer of the process that restores, and the catalog's
// commit made to fail.
TEST(RestoreStopTrial, AFailedCommitPutsTheFilesBackAndLostNewFilesRefuseEveryOpenUntilARestore) {
  Made made;
  Prepare(made);
  if (HasFatalFailure()) return;
  const TQLXRestoreOptions options = WithTheCatalog("a");

  // The catalog's new file cannot be written (a full disk) once every new
  // table file is in place: the database is as it was.
  {
    testing::TempFolder folder;
    Copy(made.folder.Path(), folder / "c");
    ASSERT_EQ(testing::RunInChild([&] {
                BackupDatabase db(folder / "c", 0, BackupDatabase::Existing::Open);
                testing::FaultOSFileManager files;
                files.FailAt(testing::FileOp::Write, ".QLXCat.New.Tmp", 1);
                const auto [code, message] =
                    backup_test::ErrorOf([&] { RestoreThrough(db, files, options, 0); });
                if (code == 0) throw std::runtime_error("the restore did not fail: " + message);
              }),
              testing::StopOutcome::Completed);
    EXPECT_EQ(Look(folder / "c"), made.b);
    EXPECT_EQ(RestoreLeftOvers(folder / "c/D"), std::vector<std::string>{});
  }

  // Stopped just before the first table file moves to its ".Old" name,
  // then a new file lost.
  testing::TempFolder folder;
  const std::string config = folder / "c";
  Copy(made.folder.Path(), config);
  const int point = ChangeBeforeRename(made, options, "Stock.QLXTbl");
  ASSERT_GT(point, 0);
  EXPECT_EQ(RestoreStoppedAt(config, options, point), testing::StopOutcome::Stopped);
  ASSERT_TRUE(fs::exists(config + "/D/StockCosts.Restored.QLXTbl"));
  fs::remove(config + "/D/StockCosts.Restored.QLXTbl");
  for (int open = 0; open < 2; ++open) {
    const Seen seen = Look(config);
    EXPECT_NE(seen.error.find("Error restoring the database"), std::string::npos) << seen;
    EXPECT_NE(seen.error.find("run RESTORE DATABASE K FROM \"a\" IN STORE \"S\" INCLUDE CATALOG "
                              "again"),
              std::string::npos)
        << seen;
  }

  // The restore run again.
  RestoreFromElsewhere(config, options);
  EXPECT_EQ(Look(config), made.a);
  EXPECT_EQ(RestoreLeftOvers(config + "/D"), std::vector<std::string>{});
}

// A restore stopped half way through moving the files, whose saved catalog
// or intent then cannot be read: the open can neither complete nor undo
// it, and refuses the database naming the restore to run (any backup's,
// with the catalog, when the intent that named it is lost) rather than
// failing on the damaged file, which no restore could then get past. That
// restore gives the backup whole.
TEST(RestoreStopTrial, AnUnreadableSavedCatalogOrIntentRefusesEveryOpenUntilARestore) {
  Made made;
  Prepare(made);
  if (HasFatalFailure()) return;
  const TQLXRestoreOptions options = WithTheCatalog("a");
  // Stock's files are in place by then, StockCosts' not yet.
  const int point = ChangeBeforeRename(made, options, "StockCosts.QLXTbl");
  ASSERT_GT(point, 0);
  struct Damage {
    std::string file;
    // What the refusal says, in its order.
    std::vector<std::string> said;
  };
  const Damage cases[] = {
      {"QLXDatabase.QLXCat.Restored",
       {"A restore of the database was interrupted and cannot be completed; run RESTORE DATABASE K "
        "FROM \"a\" IN STORE \"S\" INCLUDE CATALOG again)"}},
      {"QLXDatabase.QLXCat.Restore",
       {"A restore of the database was interrupted and cannot be completed (The restore intent file ",
        "QLXDatabase.QLXCat.Restore is corrupt); run RESTORE DATABASE D ... INCLUDE CATALOG from a "
        "backup of the database)"}},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.file + " zeroed");
    testing::TempFolder folder;
    const std::string config = folder / "c";
    Copy(made.folder.Path(), config);
    ASSERT_EQ(RestoreStoppedAt(config, options, point), testing::StopOutcome::Stopped);
    ASSERT_TRUE(fs::exists(config + "/D/Stock.QLXTbl.Old"));
    ASSERT_TRUE(fs::exists(config + "/D/StockCosts.Restored.QLXTbl"));
    // Its first 4 KB zeroed, as a disk that lost a block leaves it.
    const std::string damaged = config + "/D/" + c.file;
    ASSERT_TRUE(fs::exists(damaged));
    const std::size_t zeroed = std::min<std::size_t>(fs::file_size(damaged), 4096);
    {
      std::fstream out(damaged, std::ios::binary | std::ios::in | std::ios::out);
      out.write(std::string(zeroed, '\0').data(), static_cast<std::streamsize>(zeroed));
    }
    for (int open = 0; open < 2; ++open) {
      const Seen seen = Look(config);
      std::size_t at = seen.error.find("Quillbase Error #1301 Error restoring the database D (");
      EXPECT_EQ(at, 0u) << seen;
      for (const std::string& part : c.said) {
        at = seen.error.find(part, at);
        EXPECT_NE(at, std::string::npos) << part << " in: " << seen;
      }
    }

    RestoreFromElsewhere(config, options);
    int asBefore = 0, asBackup = 0;
    ExpectBeforeOrAfter(Look(config), made.b, made.a, asBefore, asBackup);
    EXPECT_EQ(asBackup, 1);
    EXPECT_EQ(RestoreLeftOvers(config + "/D"), std::vector<std::string>{});
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace qlx::restore_trial
