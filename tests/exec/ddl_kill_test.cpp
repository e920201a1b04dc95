// Kill trials of catalog and configuration changes through SQL: a child
// process changes the catalog (CREATE VIEW and DROP VIEW in turns) or the
// configuration (ALTER USER ... PASSWORD, two passwords in turns) in a loop
// and dies by SIGKILL at a random moment. After each death a fresh engine
// opens the files as they are, without a hand: the database opens with
// every row of its table and the view as the last change left it or as the
// one under way made it; the configuration loads and the user logs in with
// the password of the last change or of the one under way.
//
// Trials: QLX_KILL_TRIALS, else 200 with QLX_FULL_TRIALS=1, else 20.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "backup_fixture.h"
#include "kill_progress.h"
#include "qlxenginemgr.h"
#include "qlxerrorcodes.h"
#include "qlxlocalsession.h"
#include "qlxschema.h"
#include "qlxview.h"
#include "stop_points.h"

namespace qlx::ddl_kill_test {
namespace {

using backup_test::BackupDatabase;

constexpr int kRows = 60;
constexpr int kUsers = 40;

std::string PasswordOf(int step) {
  return step % 2 == 1 ? "Odd step pass 1" : "Even step pass 2";
}

// T (ID, N) with kRows rows.
void MakeTable(BackupDatabase& db) {
  db.Run("CREATE TABLE \"T\" (\"ID\" INTEGER NOT NULL, \"N\" VARCHAR(20), PRIMARY KEY (\"ID\"))");
  for (int i = 1; i <= kRows; ++i)
    db.Run("INSERT INTO \"T\" VALUES (" + std::to_string(i) + ", 'row " + std::to_string(i) + "')");
}

// What a trial's child does: prepare the database (the configuration on
// disk in its folder), then change k for k = 1, 2, ... until killed.
struct TrialWork {
  void (*prepare)(BackupDatabase& db);
  void (*change)(BackupDatabase& db, int k);
};

// The child's body: prepare, "ready", then each change between "start k"
// and "done k"; an error ends the loop with "error <text>".
[[noreturn]] void ChangeUntilKilled(const std::string& folder, const std::string& progressFile,
                                    TrialWork work) {
  const testing::KillProgressWriter progress(progressFile);
  ::setenv("TMPDIR", folder.c_str(), 1);
  try {
    BackupDatabase db(folder);
    work.prepare(db);
    progress.Line("ready");
    for (int k = 1;; ++k) {
      progress.Line("start " + std::to_string(k));
      work.change(db, k);
      progress.Line("done " + std::to_string(k));
    }
  } catch (const std::exception& e) {
    progress.Line(std::string("error ") + e.what());
  }
  for (;;) ::pause();
}

// Change k: odd creates the view V over the first k rows, even drops it.
const TrialWork kCatalogWork{
    MakeTable, [](BackupDatabase& db, int k) {
      if (k % 2 == 1)
        db.Run("CREATE VIEW \"V\" AS SELECT \"ID\" FROM \"T\" WHERE \"ID\" <= " +
               std::to_string(k));
      else
        db.Run("DROP VIEW \"V\"");
    }};

// Change k: the password of clerk1 becomes PasswordOf(k); the configuration
// holds kUsers users, so its file is of some size.
const TrialWork kConfigWork{
    [](BackupDatabase& db) {
      for (int i = 1; i <= kUsers; ++i)
        db.Run("CREATE USER \"clerk" + std::to_string(i) + "\" PASSWORD 'First pass 0'");
    },
    [](BackupDatabase& db, int k) {
      db.Run("ALTER USER \"clerk1\" PASSWORD '" + PasswordOf(k) + "'");
    }};

// Each change restores the database from its backup (with its catalog):
// it rewrites the catalog and every table's files.
const TrialWork kRestoreWork{
    [](BackupDatabase& db) {
      db.AddStore("S", "Backups");
      MakeTable(db);
      db.Run("BACKUP DATABASE D AS \"b\" TO STORE \"S\" INCLUDE CATALOG");
    },
    [](BackupDatabase& db, int) {
      db.Restore("RESTORE DATABASE D FROM \"b\" IN STORE \"S\" INCLUDE CATALOG");
    }};

// The child's database "D", opened from another configuration in memory:
// every row of T, and whether the view V exists.
struct CatalogSeen {
  int rows = 0;
  bool view = false;
  std::string viewText;
};

CatalogSeen OpenChildDatabase(const std::string& folder, bool readRows = true) {
  testing::TempFolder other;
  BackupDatabase check(other.Path());
  TQLXConfig& root = *check.Session().Config();
  check.Session().ConfigManager()->BeginUpdate();
  auto* entry = static_cast<TQLXDatabaseContainer*>(
      root.Databases().NewOwnedMember(check.Session().CurrentUser()).release());
  entry->SetName("K");
  entry->SetPath(folder + "/D");
  entry->GrantDefaultPrivileges();
  root.Databases().Add(entry);
  check.Session().ConfigManager()->CommitUpdate();
  TQLXLocalDatabaseManager& k = *check.Session().GetDatabaseManager(*entry);
  k.Open(1);
  CatalogSeen seen;
  if (!readRows) {
    k.Close(true);
    return seen;
  }
  {
    testing::SqlStatement count(k, "SELECT COUNT(*), SUM(\"ID\") FROM \"T\"");
    count.Execute();
    const auto rows = count.Rows();
    seen.rows = std::stoi(rows.at(0).at(0));
    EXPECT_EQ(rows.at(0).at(1), std::to_string(kRows * (kRows + 1) / 2));
  }
  seen.view = k.Catalog().DefaultSchema()->Views().FindByName("V", false) != nullptr;
  if (seen.view) {
    testing::SqlStatement view(k, "SELECT COUNT(*) FROM \"V\"");
    view.Execute();
    seen.viewText = view.Rows().at(0).at(0);
  }
  k.Close(true);
  return seen;
}

// Whether user logs in with password on the configuration in folder; any
// other failure (a configuration that does not load) raises.
bool LogsIn(const std::string& folder, const std::string& user, const std::string& password) {
  TQLXEngineManager engine;
  engine.Settings().SetConfigPath(folder);
  engine.Settings().SetConfigMemory(false);
  engine.Settings().SetSessionPrivateConfig(false);
  engine.Start();
  std::unique_ptr<TQLXLocalSessionManager> session(
      new TQLXMixedSessionManager(&engine, true, false));
  session->Connect("host:1", "Check", "");
  try {
    session->Login(user, password);
  } catch (const EQLXException& e) {
    if (e.ErrorCode() == ecLoginFailed) return false;
    throw;
  }
  return true;
}

// Kills a child doing work in each of the trials, and after each death
// asks holds(folder, k) whether the files
// hold the state of step k: they must hold that of the last step done or
// of the one under way when the child died. Prints the figures.
void RunKillTrials(const char* what, unsigned seed, TrialWork work,
                   const std::function<bool(const std::string& folder, int step)>& holds) {
  const int trials = testing::KillTrialCount();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> targetOf(1, 8);
  std::uniform_int_distribution<int> pauseOf(0, 30000);
  int asDone = 0, asStarted = 0, steps = 0;
  for (int trial = 0; trial < trials; ++trial) {
    testing::TempFolder folder;
    const std::string progressFile = folder / "progress";
    const testing::KillProgress state =
        testing::RunUntilKilled(progressFile, targetOf(random), pauseOf(random),
                                [&] { ChangeUntilKilled(folder.Path(), progressFile, work); });
    ASSERT_TRUE(state.error.empty()) << state.error;
    steps += state.started;
    SCOPED_TRACE("trial " + std::to_string(trial) + ": started " + std::to_string(state.started) +
                 ", done " + std::to_string(state.done));
    // A check that cannot even look (the files do not load, a lock is
    // refused) is a failure of its own, said with its error: never taken
    // for a state that is neither the old nor the new.
    auto check = [&](int step) {
      try {
        return holds(folder.Path(), step);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "looking at the " << what << " as step " << step
                      << " left it failed: " << e.what();
        return false;
      }
    };
    if (check(state.done)) {
      ++asDone;
    } else if (!::testing::Test::HasFailure() && state.started == state.done + 1 &&
               check(state.started)) {
      ++asStarted;
    } else if (!::testing::Test::HasFailure()) {
      ADD_FAILURE() << "the " << what
                    << " is neither as the last change left it nor as the next made it";
    }
    if (::testing::Test::HasFailure()) return;
  }
  std::cout << what << " kill trials: " << trials << " (seed " << seed << "); as the last done "
            << asDone << ", as the one under way " << asStarted << "; changes started " << steps
            << std::endl;
}

TEST(DdlKillTrial, EveryKilledCatalogChangeLeavesTheOldOrTheNewCatalog) {
  RunKillTrials("catalog", 71, kCatalogWork, [](const std::string& folder, int k) {
    const CatalogSeen seen = OpenChildDatabase(folder);
    EXPECT_EQ(seen.rows, kRows);
    const bool view = k % 2 == 1;
    return seen.view == view && (!view || seen.viewText == std::to_string(k));
  });
}

// A restore killed at any moment leaves a catalog that loads; run again
// on the same configuration, the restore finishes with every row.
TEST(DdlKillTrial, AKilledRestoreLeavesACatalogThatLoadsAndRunsAgain) {
  RunKillTrials("restore", 73, kRestoreWork, [](const std::string& folder, int) {
    OpenChildDatabase(folder, false);
    // The child's own configuration, in a process of its own, as the user
    // who runs the restore again.
    const testing::StopOutcome outcome = testing::RunInChild([&] {
      BackupDatabase db(folder, 0, BackupDatabase::Existing::Open);
      db.Restore("RESTORE DATABASE D FROM \"b\" IN STORE \"S\" INCLUDE CATALOG");
      if (db.Scalar("SELECT COUNT(*) FROM \"T\"") != std::to_string(kRows))
        throw std::runtime_error("rows lost");
    });
    EXPECT_EQ(outcome, testing::StopOutcome::Completed);
    return true;
  });
}

TEST(DdlKillTrial, EveryKilledConfigurationChangeLeavesTheOldOrTheNewConfiguration) {
  RunKillTrials("configuration", 72, kConfigWork, [](const std::string& folder, int k) {
    EXPECT_TRUE(LogsIn(folder, "clerk" + std::to_string(kUsers), "First pass 0"))
        << "a user the changes never touched lost its password";
    return LogsIn(folder, "clerk1", k == 0 ? "First pass 0" : PasswordOf(k));
  });
}

}  // namespace
}  // namespace qlx::ddl_kill_test
