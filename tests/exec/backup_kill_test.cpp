// Kill trials of BACKUP DATABASE: a child process backs a database up over
// an existing backup of the same name, again and again, and dies by SIGKILL
// at a random moment. After each death the final name holds a complete
// backup (the earlier one or the new one, never a part) that restores into
// another configuration with every row, and the only scratch file left is
// "<name>.QLXBkp.Tmp".
//
// Trials: QLX_KILL_TRIALS, else 200 with QLX_FULL_TRIALS=1, else 20.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <random>
#include <string>

#include "backup_fixture.h"
#include "kill_progress.h"
#include "qlxbackupfile.h"
#include "qlxosfilemgr.h"

namespace qlx::backup_test {
namespace {

constexpr int ROW_COUNT = 3000;

void MakeTable(BackupDatabase& db) {
  db.Run("CREATE TABLE \"T\" (\"N\" INTEGER, \"S\" VARCHAR(100))");
  db.Db().StartTransaction(nullptr, -1);
  // A hundred rows a statement: the child makes the table before every trial.
  for (int first = 0; first < ROW_COUNT; first += 100) {
    std::string insert = "INSERT INTO \"T\" VALUES ";
    for (int i = first; i < std::min(first + 100, ROW_COUNT); ++i)
      insert += (i == first ? "(" : ", (") + std::to_string(i) + ", 'row text " + std::to_string(i) + "')";
    db.Run(insert);
  }
  db.Db().Commit(false, false);
}

[[noreturn]] void BackUpUntilKilled(const std::string& folder, const std::string& progressFile) {
  const testing::KillProgressWriter progress(progressFile);
  ::setenv("TMPDIR", folder.c_str(), 1);
  try {
    BackupDatabase db(folder);
    db.AddStore("S", "Backups");
    MakeTable(db);
    db.Run("BACKUP DATABASE D AS \"b\" TO STORE \"S\"");
    progress.Line("ready");
    for (int k = 1;; ++k) {
      progress.Line("start " + std::to_string(k));
      db.Run("BACKUP DATABASE D AS \"b\" TO STORE \"S\" COMPRESSION " +
             std::string(k % 2 == 0 ? "0" : "6") + " INCLUDE CATALOG");
      progress.Line("done " + std::to_string(k));
    }
  } catch (const std::exception& e) {
    progress.Line(std::string("error ") + e.what());
  }
  for (;;) ::pause();
}

TEST(BackupKillTrial, TheFinalNameAlwaysHoldsACompleteBackupThatRestores) {
  const int trials = testing::KillTrialCount();
  constexpr unsigned kSeed = 54;
  std::mt19937 random(kSeed);
  std::uniform_int_distribution<int> targetOf(1, 3);
  std::uniform_int_distribution<int> pauseOf(0, 30000);
  int withCatalog = 0, earliest = 0, tmpLeft = 0;
  for (int trial = 0; trial < trials; ++trial) {
    testing::TempFolder folder;
    const std::string progressFile = folder / "progress";
    const testing::KillProgress state =
        testing::RunUntilKilled(progressFile, targetOf(random), pauseOf(random),
                                [&] { BackUpUntilKilled(folder.Path(), progressFile); });
    ASSERT_TRUE(state.error.empty()) << state.error;
    SCOPED_TRACE("trial " + std::to_string(trial) + ": started " + std::to_string(state.started) +
                 ", done " + std::to_string(state.done));
    const std::string backup = folder.Path() + "/Backups/b.QLXBkp";
    if (Exists(backup + ".Tmp")) ++tmpLeft;
    // The write's one scratch name: what a kill leaves is that file alone.
    EXPECT_FALSE(Exists(backup + ".Tmp.Tmp"));

    // Restored elsewhere: the earliest backup has no catalog, every later one
    // has; both give every row.
    testing::TempFolder other;
    BackupDatabase db(other.Path());
    db.AddStore("S", "Backups");
    std::filesystem::create_directories(other.Path() + "/Backups");
    std::filesystem::copy_file(backup, other.Path() + "/Backups/b.QLXBkp");
    TQLXBackupHeader header;
    {
      auto stream = db.OSFiles().OpenFileStream(other.Path() + "/Backups/b.QLXBkp", false, true, false);
      ASSERT_EQ(ReadBackupHeader(*stream, TQLXHeaderKind::Backup, 0,
                                 db.Session().SignatureDigest(), header),
                TQLXHeaderError::None);
    }
    if (header.IncludesCatalog) {
      ++withCatalog;
      db.Restore("RESTORE DATABASE D FROM \"b\" IN STORE \"S\" INCLUDE CATALOG");
    } else {
      ++earliest;
      MakeTable(db);
      db.Run("DELETE FROM \"T\"");
      db.Restore("RESTORE DATABASE D FROM \"b\" IN STORE \"S\"");
    }
    EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM \"T\""), std::to_string(ROW_COUNT));
    if (::testing::Test::HasFailure()) return;
  }
  std::cout << "backup kill trials: " << trials << " (seed " << kSeed << "); restored with catalog "
            << withCatalog << ", the earliest backup " << earliest << "; .Tmp left by the kill "
            << tmpLeft << std::endl;
}

}  // namespace
}  // namespace qlx::backup_test
