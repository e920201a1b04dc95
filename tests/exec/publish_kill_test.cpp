// Kill trials of SAVE UPDATES: a child process changes a published table
// and saves its updates, again and again, and dies by SIGKILL at a random
// moment. After each death every change the child committed is in the
// table's log or in a complete update file (both, when the death came
// between the rename and the emptying of the log): none is ever lost, and
// every update file under its final name reads whole.
//
// Trials: QLX_KILL_TRIALS, else 200 with QLX_FULL_TRIALS=1, else 20.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <random>
#include <set>
#include <string>

#include "backup_fixture.h"
#include "kill_progress.h"

namespace qlx::backup_test {
namespace {

namespace fs = std::filesystem;

// Progress: "start k" once the change k is committed, "done k" once the
// file "u<k>" is saved.
[[noreturn]] void SaveUntilKilled(const std::string& folder, const std::string& progressFile) {
  const testing::KillProgressWriter progress(progressFile);
  ::setenv("TMPDIR", folder.c_str(), 1);
  try {
    BackupDatabase db(folder);
    db.AddStore("S", "Updates");
    db.Run("CREATE TABLE \"T\" (\"ID\" INTEGER NOT NULL, \"N\" VARCHAR(40), PRIMARY KEY (\"ID\"))");
    db.Run("PUBLISH DATABASE D");
    progress.Line("ready");
    for (int k = 1;; ++k) {
      // A few changes between saves: the row k goes in, row k-1 is changed.
      db.Run("INSERT INTO \"T\" VALUES (" + std::to_string(k) + ", 'row " + std::to_string(k) + "')");
      if (k > 1) db.Run("UPDATE \"T\" SET \"N\" = 'changed' WHERE \"ID\" = " + std::to_string(k - 1));
      progress.Line("start " + std::to_string(k));
      db.Run("SAVE UPDATES FOR DATABASE D AS \"u" + std::to_string(k) + "\" TO STORE \"S\" COMPRESSION " +
             (k % 2 == 0 ? "0" : "6"));
      progress.Line("done " + std::to_string(k));
    }
  } catch (const std::exception& e) {
    progress.Line(std::string("error ") + e.what());
  }
  for (;;) ::pause();
}

// The IDs inserted by the records of an update file, read back through
// CREATE TABLE ... FROM UPDATES.
void CollectInserts(TQLXLocalDatabaseManager& database, const std::string& updateName, int& tables,
                    std::set<int>& ids) {
  const std::string table = "F" + std::to_string(++tables);
  BackupDatabase::RunIn(database, "CREATE TABLE \"" + table + "\" FROM UPDATES \"" + updateName +
                                      "\" IN STORE \"S\"");
  testing::SqlStatement rows(database, "SELECT \"RowData\" FROM \"" + table +
                                           "\" WHERE \"UpdateType\" = 'Insert'");
  rows.Execute();
  for (const auto& row : rows.Rows()) {
    // "ID: k" CR LF first.
    ids.insert(std::stoi(row[0].substr(4)));
  }
}

TEST(PublishKillTrial, EveryCommittedChangeIsInTheLogOrAFinishedUpdateFile) {
  const int trials = testing::KillTrialCount();
  constexpr unsigned kSeed = 62;
  std::mt19937 random(kSeed);
  std::uniform_int_distribution<int> targetOf(1, 4);
  std::uniform_int_distribution<int> pauseOf(0, 20000);
  int tmpLeft = 0, unreadableLogs = 0, inBoth = 0;
  for (int trial = 0; trial < trials; ++trial) {
    testing::TempFolder folder;
    const std::string progressFile = folder / "progress";
    const testing::KillProgress state =
        testing::RunUntilKilled(progressFile, targetOf(random), pauseOf(random),
                                [&] { SaveUntilKilled(folder.Path(), progressFile); });
    ASSERT_TRUE(state.error.empty()) << state.error;
    SCOPED_TRACE("trial " + std::to_string(trial) + ": committed " + std::to_string(state.started) +
                 ", saved " + std::to_string(state.done));

    // The child's database seen from another configuration.
    testing::TempFolder other;
    BackupDatabase check(other.Path());
    check.AddStore("S", folder.Path() + "/Updates");
    TQLXConfig& root = *check.Session().Config();
    check.Session().ConfigManager()->BeginUpdate();
    auto* entry = static_cast<TQLXDatabaseContainer*>(
        root.Databases().NewOwnedMember(check.Session().CurrentUser()).release());
    entry->SetName("K");
    entry->SetPath(folder.Path() + "/D");
    entry->GrantDefaultPrivileges();
    root.Databases().Add(entry);
    check.Session().ConfigManager()->CommitUpdate();
    TQLXLocalDatabaseManager& k = *check.Session().GetDatabaseManager(*entry);
    k.Open(1);

    std::set<int> ids;
    int tables = 0;
    std::set<int> inFiles;
    // Killed before its first save, the child never made the store's folder.
    fs::create_directories(folder.Path() + "/Updates");
    for (const auto& file : fs::directory_iterator(folder.Path() + "/Updates")) {
      const std::string name = file.path().filename().string();
      if (name.size() > 4 && name.substr(name.size() - 4) == ".Tmp") {
        ++tmpLeft;
        continue;
      }
      CollectInserts(k, name.substr(0, name.size() - 7), tables, inFiles);
    }
    ids = inFiles;
    // The log: what no finished file holds yet. A death inside a row write
    // or inside the emptying leaves the table to repair; its committed
    // records are then all in files (checked below).
    const auto [code, message] = ErrorOf([&] {
      BackupDatabase::RunIn(k, "SAVE UPDATES FOR DATABASE K AS \"rest\" TO STORE \"S\" TABLES \"T\"");
    });
    if (code == 0) {
      std::set<int> inLog;
      CollectInserts(k, "rest", tables, inLog);
      for (int id : inLog) inBoth += inFiles.count(id);
      ids.insert(inLog.begin(), inLog.end());
    } else {
      ++unreadableLogs;
      EXPECT_NE(message.find("did not complete"), std::string::npos) << code << " " << message;
    }
    for (int id = 1; id <= state.started; ++id) EXPECT_EQ(ids.count(id), 1u) << "row " << id;
    if (::testing::Test::HasFailure()) return;
  }
  std::cout << "publish kill trials: " << trials << " (seed " << kSeed << "); .Tmp left by the kill "
            << tmpLeft << ", logs left to repair " << unreadableLogs
            << ", records in a file and the log " << inBoth << std::endl;
}

}  // namespace
}  // namespace qlx::backup_test
