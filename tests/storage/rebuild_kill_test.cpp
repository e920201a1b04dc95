// Kill trials of table rebuilds: a child process runs OPTIMIZE and ALTER over
// one table on disk in a loop and dies by SIGKILL at a random moment, either
// after a random delay or just before its m-th rename, delete or sync. After
// each death the table opens without repair and holds exactly its rows, under
// the definition the last catalog commit made, with nothing of the swap left.
//
// The catalog commit is modelled by a line "commit k" that the child appends
// to its progress file once an alteration's change ran: the parent replays
// the committed steps on a twin of the catalog in memory, so it holds the
// very definition (IDs, checksum) that the child's last commit made.
//
// Trials: QLX_KILL_TRIALS, else 200 with QLX_FULL_TRIALS=1, else 20.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alter_test_support.h"
#include "child_process.h"
#include "disk_tables.h"
#include "fake_maintenance_host.h"
#include "qlxosfilemgr.h"
#include "qlxswapintent.h"
#include "qlxtablemaint.h"

namespace qlx::testing {
namespace {

constexpr Int32 ROW_COUNT = 300;
constexpr const char* PROGRESS_FILE = "progress";

// Counts renames, deletes and syncs (of files and folders) and ends the
// process just before the killAt-th one (0: never).
class KillingFileManager : public RowLockOSFileManager {
 public:
  void Hit() {
    if (killAt > 0 && ++calls >= killAt) std::raise(SIGKILL);
  }
  std::unique_ptr<TQLXFile> NewFile() override { return std::make_unique<KillingFile>(this); }
  void SyncFolder(const std::string& fileName) override {
    Hit();
    RowLockOSFileManager::SyncFolder(fileName);
  }

  Int64 calls = 0;
  Int64 killAt = 0;

 private:
  class KillingFile : public TQLXOSFile {
   public:
    explicit KillingFile(KillingFileManager* manager) : TQLXOSFile(manager), manager_(*manager) {}
    void Rename(const std::string& newName) override {
      manager_.Hit();
      TQLXOSFile::Rename(newName);
    }
    void Delete() override {
      manager_.Hit();
      TQLXOSFile::Delete();
    }
    void Flush() override {
      manager_.Hit();
      TQLXOSFile::Flush();
    }

   private:
    KillingFileManager& manager_;
  };
};

// A maintenance host whose catalog commit is recorded as its last act.
class CommitRecordingHost : public FakeMaintenanceHost {
 public:
  using FakeMaintenanceHost::FakeMaintenanceHost;
  void CommitCatalogChange(const std::function<void()>& change) override {
    change();
    if (onCommitted) onCommitted();
  }
  std::function<void()> onCommitted;
};

// Table K (row id, N, NAME CHAR(20) with index BYNAME, the hidden primary
// key) in a catalog tree made the same way in both processes; its files on
// disk in folder, and a twin in memory on which the parent replays steps.
struct KillWorld : TableManagerFixture {
  explicit KillWorld(const std::string& folder)
      : disk(*this, folder),
        diskHost(disk.host, tree.catalog),
        diskMaintenance(diskHost),
        memoryHost(host, tree.catalog),
        memoryMaintenance(memoryHost) {
    k = AddTable("K", {{"N", DT_INTEGER}, {"NAME", DT_CHAR, ST_NONE, 20}});
    table_test::TableTree::AddIndex(*k, "BYNAME", {"NAME"});
    Reshaped(*k);
  }

  static std::string NameOf(Int32 n) { return "name" + std::to_string(ROW_COUNT + 1 - n); }

  void FillOnDisk() {
    disk.registry.GetTableManager(*k).CreateFiles();
    TQLXTableManager& m = disk.Open(*k, TQLXConfigLockType::Exclusive);
    std::unique_ptr<TQLXRowsetRow> buffer = m.NewRowBuffer();
    auto row = TQLXRowValues::Create<TQLXRowsetRowValues>(m.GetRowsFile()->CharacterSet(),
                                                          k->Columns(), m);
    row->SetRow(buffer.get());
    for (Int32 n = 1; n <= ROW_COUNT; ++n) {
      row->SetAllNull();
      (*row)[1].SetAsInteger(n);
      (*row)[2].SetAsString(NameOf(n));
      Int32 number = 0;
      Int32 version = 0;
      Int32 updateCount = 0;
      m.InsertRow(*row, number, version, updateCount, false);
    }
    row->SetRow(nullptr);
    m.Close(true, true, true);
  }

  // Step j: odd an optimisation (by BYNAME or the primary key in turn),
  // even an alteration that retypes NAME between CHAR(20) and CHAR(30).
  static void Step(TQLXTableMaintenance& maintenance, TQLXBaseTable& table, Int32 j) {
    if (j % 2 == 1) {
      maintenance.OptimizeTable(table.Name(), (j / 2) % 2 == 0 ? "BYNAME" : "");
      return;
    }
    TQLXBaseTable& work = maintenance.CreateWorkCopy(table);
    const Int32 length = (j / 2) % 2 == 1 ? 30 : 20;
    AlterColumn(work, "NAME", [length](TQLXColumn& column) { column.SetLength(length); });
    work.Validate();  // the row size of the longer column, as the statement does
    const TQLXAlterResult result = maintenance.AlterTable(table, work);
    maintenance.DropWorkCopy(table, work);
    if (!result.Completed) throw std::runtime_error("alteration not completed");
  }

  DiskTables<KillingFileManager> disk;
  CommitRecordingHost diskHost;
  TQLXTableMaintenance diskMaintenance;
  CommitRecordingHost memoryHost;
  TQLXTableMaintenance memoryMaintenance;
  TQLXBaseTable* k = nullptr;
};

Int32 TrialCount() {
  if (const char* count = std::getenv("QLX_KILL_TRIALS")) return std::max(1, std::atoi(count));
  if (const char* full = std::getenv("QLX_FULL_TRIALS"); full && std::string(full) == "1")
    return 200;
  return 20;
}

// The child's progress: the steps started, done and committed.
struct Progress {
  Int32 lastStarted = 0;
  std::set<Int32> done;
  std::set<Int32> committed;
  std::string error;  // the child's failure, if it had one
};

Progress ReadProgress(const std::string& name) {
  Progress progress;
  std::ifstream in(name);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word;
    Int32 step = 0;
    words >> word >> step;
    if (word == "start") progress.lastStarted = step;
    if (word == "done") progress.done.insert(step);
    if (word == "commit") progress.committed.insert(step);
    if (word == "error") progress.error = line;
  }
  return progress;
}

// The table's rows through its primary key, "N NAME" each.
std::vector<std::string> RowsOf(TQLXTableManager& m, TQLXBaseTable& table) {
  std::unique_ptr<TQLXRowsetRow> target = m.NewRowBuffer();
  auto read = TQLXRowValues::Create<TQLXRowsetRowValues>(m.GetRowsFile()->CharacterSet(),
                                                         table.Columns(), m);
  read->SetRow(target.get());
  std::vector<std::string> rows;
  for (bool more = m.FetchFirstIndexRow(*target, 0); more; more = m.FetchNextIndexRow(*target, 0)) {
    read->ResetValues();
    std::string name = read->Value(2).GetAsString();
    name.erase(name.find_last_not_of(' ') + 1);
    rows.push_back(std::to_string(read->Value(1).GetAsInteger()) + " " + name);
  }
  read->SetRow(nullptr);
  return rows;
}

TEST(RebuildKillTrial, EveryKilledRebuildLeavesTheOldOrTheNewTable) {
  const Int32 trials = TrialCount();
  const UInt32 seed = 20261213;
  std::mt19937 random(seed);
  std::vector<std::string> expected;
  for (Int32 n = 1; n <= ROW_COUNT; ++n)
    expected.push_back(std::to_string(n) + " " + KillWorld::NameOf(n));
  Int32 fromIntentOld = 0;
  Int32 fromIntentNew = 0;
  Int32 withoutIntent = 0;
  Int32 stepsRun = 0;

  for (Int32 trial = 0; trial < trials; ++trial) {
    TempFolder folder;
    const std::string progressName = folder / PROGRESS_FILE;
    const bool byTime = trial % 3 == 0;
    const Int64 killAt = byTime ? 0 : std::uniform_int_distribution<Int64>(1, 120)(random);
    const Int32 delayMicros = std::uniform_int_distribution<Int32>(0, 20000)(random);
    std::string trace = "trial " + std::to_string(trial) +
                        (byTime ? " after " + std::to_string(delayMicros) + " us"
                                : " at call " + std::to_string(killAt));
    SCOPED_TRACE(trace);
    {
      // Forked before this process opens anything in the folder.
      std::unique_ptr<KillWorld> world;
      std::ofstream progress;
      ChildProcess child([&](const std::string& command) -> std::string {
        if (command == "setup") {
          world = std::make_unique<KillWorld>(folder.Path());
          world->FillOnDisk();
          progress.open(progressName, std::ios::app);
          return "ready";
        }
        Int32 step = 0;
        world->diskHost.onCommitted = [&] { progress << "commit " << step << "\n" << std::flush; };
        world->disk.files.killAt = std::stoll(command.substr(5));
        try {
          for (step = 1;; ++step) {
            progress << "start " << step << "\n" << std::flush;
            KillWorld::Step(world->diskMaintenance, *world->k, step);
            progress << "done " << step << "\n" << std::flush;
          }
        } catch (const std::exception& e) {
          progress << "error " << step << " " << e.what() << "\n" << std::flush;
          throw;
        }
      });
      ASSERT_EQ(child.Ask("setup"), "ready");
      child.Send("loop " + std::to_string(killAt));
      if (byTime) {
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicros));
      } else {
        const std::string answer = child.Receive();
        EXPECT_EQ(answer, "EOF") << "the child answered instead of dying";
      }
      child.Kill();
    }

    const Progress progress = ReadProgress(progressName);
    trace += ", last step started " + std::to_string(progress.lastStarted);
    SCOPED_TRACE(trace);
    ASSERT_EQ(progress.error, "");
    stepsRun += progress.lastStarted;
    KillWorld world(folder.Path());
    // The twin follows the child's catalog: every step it finished, and the
    // last one when its commit was made.
    world.registry.GetTableManager(*world.k).CreateFiles();
    for (Int32 step = 1; step <= progress.lastStarted; ++step) {
      const bool alteration = step % 2 == 0;
      if (progress.done.count(step) == 0 && !(alteration && progress.committed.count(step) > 0)) {
        continue;
      }
      KillWorld::Step(world.memoryMaintenance, *world.k, step);
    }
    world.registry.CloseAll();

    const bool hadIntent =
        world.disk.files.FileExists(folder / ("K" + std::string(SWAP_INTENT_EXTENSION)));
    TQLXTableManager* opened = nullptr;
    const auto [code, message] = ErrorOf([&] { opened = &world.disk.Open(*world.k); });
    ASSERT_EQ(code, 0) << message;
    EXPECT_EQ(RowsOf(*opened, *world.k), expected);
    bool damaged = false;
    opened->VerifyAndRepair(damaged, false, false);
    if (damaged) {
      for (const std::string& line : world.disk.host.session.messages) ADD_FAILURE() << line;
    }
    world.disk.registry.CloseAll();

    const std::vector<std::string>& logged = world.disk.host.session.logged;
    const auto kept = [&](const char* set) {
      return std::any_of(logged.begin(), logged.end(), [&](const std::string& line) {
        return line.find(std::string("the ") + set + " files were kept") != std::string::npos;
      });
    };
    EXPECT_EQ(hadIntent, kept("old") || kept("new"));
    if (!hadIntent) ++withoutIntent;
    if (kept("old")) ++fromIntentOld;
    if (kept("new")) ++fromIntentNew;

    // Only the table's own files, the lock file and the progress file stay.
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
      const std::string name = entry.path().filename().string();
      const bool allowed = name == "K.QLXTbl" || name == "K.QLXIdx" ||
                           name == "K.QLXIdx.collation" || name == "Db.QLXLck" ||
                           name == PROGRESS_FILE;
      EXPECT_TRUE(allowed) << "left in the folder: " << name;
    }
    if (HasFailure()) return;
  }
  std::printf(
      "kill trials: %d (seed %u); recovered from an intent %d (old %d, new %d), "
      "no intent %d; rebuild steps started %d\n",
      trials, seed, fromIntentOld + fromIntentNew, fromIntentOld, fromIntentNew, withoutIntent,
      stepsRun);
}

}  // namespace
}  // namespace qlx::testing
