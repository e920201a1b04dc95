// Kill trials of row writes: a child process inserts, updates and deletes
// rows in autocommit on a table on disk with a primary key, a secondary index
// and a CLOB column, and notes each operation in a progress file before it
// starts and once it returned. It dies by SIGKILL at a random moment, or just
// after its n-th reservation, write or sync of a table file. A fresh process
// then opens the table (repairing it when the open refuses) and finds every
// reported row exactly once with its reported values, no other row except the
// one in flight, every index holding exactly the rows, and verification clean.
//
// Trials: QLX_KILL_TRIALS, else 200 with QLX_FULL_TRIALS=1, else 20.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "disk_tables.h"
#include "fake_maintenance_host.h"
#include "qlxosfilemgr.h"
#include "qlxrowsfile.h"
#include "qlxtablemaint.h"

namespace qlx::testing {
namespace {

constexpr const char* ROW_PROGRESS_FILE = "progress";
constexpr Int32 MAX_LIVE_ROWS = 150;
const std::string INTERRUPTED =
    "There is an error in the metadata for the table K (A write operation did not complete and "
    "a repair is required)";

// Counts reservations, writes and syncs of files and ends the process just
// after the killAt-th one (0: never); with killBeforeWriteTo, just before the
// first write to a file whose name ends with it once killAt calls were made.
class KillingFiles : public RowLockOSFileManager {
 public:
  void Hit() {
    ++calls;
    if (killAt > 0 && killBeforeWriteTo.empty() && calls >= killAt) std::raise(SIGKILL);
  }
  bool ArmedFor(const std::string& name) const {
    const std::string& target = killBeforeWriteTo;
    return !target.empty() && calls >= killAt && name.size() >= target.size() &&
           name.compare(name.size() - target.size(), target.size(), target) == 0;
  }
  std::unique_ptr<TQLXFile> NewFile() override { return std::make_unique<KillingFile>(this); }

  Int64 calls = 0;
  Int64 killAt = 0;
  std::string killBeforeWriteTo;

 private:
  class KillingFile : public TQLXOSFile {
   public:
    explicit KillingFile(KillingFiles* manager) : TQLXOSFile(manager), files_(*manager) {}
    Int32 Write(const void* buffer, Int32 count) override {
      if (files_.ArmedFor(FileName())) std::raise(SIGKILL);
      const Int32 written = TQLXOSFile::Write(buffer, count);
      files_.Hit();
      return written;
    }
    void Reserve(Int64 offset, Int64 length) override {
      TQLXOSFile::Reserve(offset, length);
      files_.Hit();
    }
    void Flush() override {
      TQLXOSFile::Flush();
      files_.Hit();
    }
    void FlushData() override {
      TQLXOSFile::FlushData();
      files_.Hit();
    }

   private:
    KillingFiles& files_;
  };
};

// The CLOB text an operation writes: its length and a letter from its number.
std::string ClobText(Int32 seq, Int32 length) {
  std::string text(static_cast<std::size_t>(length), static_cast<char>('a' + seq % 26));
  return text + "#" + std::to_string(seq);
}

struct RowImage {
  std::string n;
  std::optional<std::string> c;
  bool operator==(const RowImage&) const = default;
};
using Model = std::map<Int32, RowImage>;

// "K" (row id, Integer "K" primary key "PK", Char(20) "N" with index "BYN",
// CLOB "C"), built as CREATE TABLE builds it (no hidden key), on disk.
struct RowKillWorld : TableManagerFixture {
  explicit RowKillWorld(const std::string& folder) : disk(*this, folder), diskMaintenance(diskHost) {
    std::unique_ptr<TQLXBaseTable> made(
        static_cast<TQLXBaseTable*>(tree.Schema().BaseTables().NewMember().release()));
    made->SetName("K");
    made->AddRowIDColumn();
    for (const table_test::ColumnDef& column : std::vector<table_test::ColumnDef>{
             {"K", DT_INTEGER}, {"N", DT_CHAR, ST_NONE, 20}, {"C", DT_BLOB, ST_CLOB}}) {
      table_test::TableTree::AddColumn(*made, column);
    }
    table_test::TableTree::AddKey(*made, CONSTRAINT_TYPE_PRIMARY_KEY, "PK", {"K"});
    table_test::TableTree::AddIndex(*made, "BYN", {"N"});
    made->SetLockNumber(tree.catalog.NextTableNumber());
    tree.Schema().BaseTables().Add(made.get());
    k = made.release();
    Reshaped(*k);
  }

  std::unique_ptr<TQLXRowsetRowValues> NewValues(TQLXTableManager& m, TQLXRowsetRow& row) {
    auto made = TQLXRowValues::Create<TQLXRowsetRowValues>(m.GetRowsFile()->CharacterSet(),
                                                           k->Columns(), m);
    made->SetRow(&row);
    return made;
  }

  DiskTables<KillingFiles> disk;
  FakeMaintenanceHost diskHost{disk.host, tree.catalog};
  TQLXTableMaintenance diskMaintenance;
  TQLXBaseTable* k = nullptr;
};

// The child's side: the operations, each noted before and after.
class Writer {
 public:
  Writer(RowKillWorld& world, const std::string& progressName, UInt32 seed)
      : m_(world.disk.Open(*world.k)), random_(seed) {
    buffer_ = m_.NewRowBuffer();
    values_ = world.NewValues(m_, *buffer_);
    progress_.open(progressName, std::ios::app);
  }
  ~Writer() { values_->SetRow(nullptr); }

  // Ends only by the kill; a failure is noted and passes on.
  [[noreturn]] void Run() {
    try {
      for (Int32 seq = 1;; ++seq) {
        const UInt32 choice = random_() % 100;
        if (live_.empty() || (choice < 50 && live_.size() < MAX_LIVE_ROWS)) {
          Insert(seq);
        } else if (choice < 80) {
          Update(seq);
        } else {
          Delete(seq);
        }
      }
    } catch (const std::exception& e) {
      Note(std::string("error ") + e.what());
      throw;
    }
  }

 private:
  void Note(const std::string& line) { progress_ << line << "\n" << std::flush; }
  std::optional<Int32> ClobLength() {
    if (random_() % 10 == 0) return std::nullopt;
    return static_cast<Int32>(random_() % 3000);
  }
  static std::string Describe(Int32 seq, const std::string& n, std::optional<Int32> length) {
    return " " + n + " " + (length ? std::to_string(*length) : "-") + " " + std::to_string(seq);
  }
  void SetValues(Int32 seq, const std::string& n, std::optional<Int32> length) {
    values_->Value(2).SetAsString(n);
    if (length) {
      values_->Value(3).SetAsString(ClobText(seq, *length));
    } else {
      values_->Value(3).SetNull(true);
    }
  }
  Int32 AnyLiveKey() {
    auto it = live_.begin();
    std::advance(it, static_cast<long>(random_() % live_.size()));
    return it->first;
  }

  void Insert(Int32 seq) {
    const Int32 key = ++lastKey_;
    const std::string n = "n" + std::to_string(random_() % 50);
    const std::optional<Int32> length = ClobLength();
    Note("try " + std::to_string(seq) + " ins " + std::to_string(key) + Describe(seq, n, length));
    values_->SetAllNull();
    values_->Value(1).SetAsInteger(key);
    SetValues(seq, n, length);
    TableManagerFixture::StoredRow row;
    m_.InsertRow(*values_, row.number, row.version, row.updateCount, false);
    live_[key] = row;
    Note("ok " + std::to_string(seq));
  }
  void Update(Int32 seq) {
    const Int32 key = AnyLiveKey();
    TableManagerFixture::StoredRow& row = live_[key];
    const std::string n = "u" + std::to_string(random_() % 50);
    const std::optional<Int32> length = ClobLength();
    Note("try " + std::to_string(seq) + " upd " + std::to_string(key) + Describe(seq, n, length));
    m_.CheckRow(row.number, row.version, row.updateCount, true, false);
    values_->Assign(m_.RowsetNavigator().CurrentValues());
    values_->ClearModified();
    SetValues(seq, n, length);
    m_.UpdateRow(*values_, row.number, row.version, row.updateCount);
    Note("ok " + std::to_string(seq));
  }
  void Delete(Int32 seq) {
    const Int32 key = AnyLiveKey();
    const TableManagerFixture::StoredRow row = live_[key];
    Note("try " + std::to_string(seq) + " del " + std::to_string(key));
    m_.CheckRow(row.number, row.version, row.updateCount, true, false);
    Int32 updateCount = 0;
    m_.DeleteRow(m_.RowsetNavigator().CurrentValues(), row.number, row.version, updateCount);
    live_.erase(key);
    Note("ok " + std::to_string(seq));
  }

  TQLXTableManager& m_;
  std::mt19937 random_;
  std::unique_ptr<TQLXRowsetRow> buffer_;
  std::unique_ptr<TQLXRowsetRowValues> values_;
  std::ofstream progress_;
  std::map<Int32, TableManagerFixture::StoredRow> live_;
  Int32 lastKey_ = 0;
};

// What the progress file says: the model after every operation that
// returned, and the one in flight applied to it (when there is one).
struct RowProgress {
  std::string error;  // the child's failure, if it had one
  std::string inFlightOp;  // "ins", "upd" or "del"
  Int32 inFlightKey = 0;
  Model reported;
  std::optional<Model> inFlight;
  Int32 operations = 0;
};

void Apply(Model& model, const std::string& line) {
  std::istringstream words(line);
  std::string word, op, n, length;
  Int32 seq = 0, key = 0;
  words >> word >> seq >> op >> key;
  if (op == "del") {
    model.erase(key);
    return;
  }
  words >> n >> length;
  RowImage image{n, std::nullopt};
  if (length != "-") image.c = ClobText(seq, std::stoi(length));
  model[key] = image;
}

RowProgress ReadRowProgress(const std::string& name) {
  RowProgress progress;
  std::ifstream in(name);
  std::string line;
  std::string pending;
  while (std::getline(in, line)) {
    if (line.rfind("error ", 0) == 0) progress.error = line;
    if (line.rfind("try ", 0) == 0) {
      pending = line;
    } else if (line.rfind("ok ", 0) == 0) {
      Apply(progress.reported, pending);
      pending.clear();
      ++progress.operations;
    }
  }
  if (!pending.empty()) {
    progress.inFlight = progress.reported;
    Apply(*progress.inFlight, pending);
    std::istringstream words(pending);
    std::string word, seq;
    words >> word >> seq >> progress.inFlightOp >> progress.inFlightKey;
  }
  return progress;
}

// The table as a fresh process finds it: the rows by key (a key seen twice
// fails the test), and for each index the keys of the rows it leads to.
struct Found {
  Model rows;
  std::vector<std::vector<Int32>> indexKeys;
};

Found ReadTable(RowKillWorld& world, TQLXTableManager& m) {
  Found found;
  std::unique_ptr<TQLXRowsetRow> buffer = m.NewRowBuffer();
  auto values = world.NewValues(m, *buffer);
  for (Int32 number = 1; m.ReadRow(number, *buffer); ++number) {
    if (buffer->Status() == rows_file::STATUS_DELETED) continue;
    values->ResetValues();
    const Int32 key = values->Value(1).GetAsInteger();
    std::string n = values->Value(2).GetAsString();
    n.erase(n.find_last_not_of(' ') + 1);
    RowImage image{n, std::nullopt};
    if (!values->Value(3).IsNull()) image.c = values->Value(3).GetAsString();
    EXPECT_TRUE(found.rows.emplace(key, image).second) << "key " << key << " twice, row " << number;
  }
  for (Int32 index = 0; index < world.k->Indexes().Count(); ++index) {
    std::vector<Int32> keys;
    for (bool more = m.FetchFirstIndexRow(*buffer, index); more;
         more = m.FetchNextIndexRow(*buffer, index)) {
      values->ResetValues();
      keys.push_back(values->Value(1).GetAsInteger());
    }
    std::sort(keys.begin(), keys.end());
    found.indexKeys.push_back(keys);
  }
  values->SetRow(nullptr);
  return found;
}

Int32 RowTrialCount() {
  if (const char* count = std::getenv("QLX_KILL_TRIALS")) return std::max(1, std::atoi(count));
  if (const char* full = std::getenv("QLX_FULL_TRIALS"); full && std::string(full) == "1")
    return 200;
  return 20;
}

// The child: sets up the table, then writes until it dies. killAt counts
// the file calls from the first operation on; with killBeforeWriteTo it only
// arms the kill before the next write to that file. The child never leaves
// the constructor of ChildProcess, so its handler's locals stay alive.
std::unique_ptr<ChildProcess> StartChild(const std::string& folder, UInt32 seed, bool durable,
                                         Int64 killAt, const std::string& killBeforeWriteTo) {
  std::unique_ptr<RowKillWorld> world;
  return std::make_unique<ChildProcess>([&world, folder, seed, durable, killAt,
                                         killBeforeWriteTo](const std::string& command)
                                            -> std::string {
    if (command == "setup") {
      world = std::make_unique<RowKillWorld>(folder);
      world->disk.host.settings.ForceBufferFlush = durable;
      world->disk.registry.GetTableManager(*world->k).CreateFiles();
      return "ready";
    }
    Writer writer(*world, folder + "/" + ROW_PROGRESS_FILE, seed);
    world->disk.files.calls = 0;
    world->disk.files.killAt = killAt;
    world->disk.files.killBeforeWriteTo = killBeforeWriteTo;
    writer.Run();
  });
}

struct Outcome {
  bool refused = false;
  bool inFlight = false;
  bool inFlightKept = false;
  bool inFlightTorn = false;
};

// An update in flight rewrites the row's CLOB in place, in its own chain in
// the BLOB file, apart from the row: a kill between or during those writes
// leaves the row's other columns old or new and its CLOB possibly part old,
// part new. Every other row is exactly as reported.
bool TornUpdate(const Model& found, const RowProgress& progress) {
  if (found.size() != progress.reported.size() || progress.inFlightOp != "upd") return false;
  for (const auto& [key, image] : found) {
    auto before = progress.reported.find(key);
    if (before == progress.reported.end()) return false;
    if (image == before->second) continue;
    if (key != progress.inFlightKey) return false;
    if (image.n != before->second.n && image.n != progress.inFlight->at(key).n) return false;
  }
  return true;
}

// Opens the table in a fresh world, repairing it when the open refuses, and
// checks it against the progress.
Outcome CheckAfterKill(const std::string& folder) {
  Outcome outcome;
  const RowProgress progress = ReadRowProgress(folder + "/" + ROW_PROGRESS_FILE);
  EXPECT_EQ(progress.error, "");
  RowKillWorld world(folder);
  TQLXTableManager* opened = nullptr;
  auto [code, message] = ErrorOf([&] { opened = &world.disk.Open(*world.k); });
  if (code != 0) {
    EXPECT_EQ(message, INTERRUPTED);
    outcome.refused = true;
    const auto [repairCode, repairMessage] =
        ErrorOf([&] { world.diskMaintenance.RepairTable("K", false); });
    EXPECT_EQ(repairCode, 0) << repairMessage;
    world.disk.host.session.messages.clear();
    std::tie(code, message) = ErrorOf([&] { opened = &world.disk.Open(*world.k); });
    if (code != 0) {
      ADD_FAILURE() << "after the repair: " << message;
      return outcome;
    }
  }
  Found found;
  const auto [readCode, readMessage] = ErrorOf([&] { found = ReadTable(world, *opened); });
  if (readCode != 0) {
    ADD_FAILURE() << (outcome.refused ? "repaired: " : "opened clean: ") << readMessage;
    for (const std::string& line : world.disk.host.session.messages) ADD_FAILURE() << line;
    return outcome;
  }
  outcome.inFlight = progress.inFlight.has_value();
  if (found.rows == progress.reported) {
    outcome.inFlightKept = false;
  } else if (progress.inFlight && found.rows == *progress.inFlight) {
    outcome.inFlightKept = true;
  } else if (progress.inFlight && TornUpdate(found.rows, progress)) {
    outcome.inFlightTorn = true;
  } else {
    const Model& expected = progress.inFlight ? *progress.inFlight : progress.reported;
    ADD_FAILURE() << "the rows found are neither the reported ones nor those with the one in "
                     "flight: found "
                  << found.rows.size() << ", reported " << progress.reported.size()
                  << (outcome.refused ? " (repaired)" : " (opened clean)");
    for (const auto& [key, image] : found.rows) {
      auto it = expected.find(key);
      if (it == expected.end() || !(it->second == image)) {
        const auto describe = [](const Model& model, Int32 k) -> std::string {
          auto at = model.find(k);
          if (at == model.end()) return "none";
          return "N=" + at->second.n + " C " +
                 (at->second.c ? std::to_string(at->second.c->size()) : "NULL");
        };
        ADD_FAILURE() << "key " << key << " found N=" << image.n << " C "
                      << (image.c ? std::to_string(image.c->size()) : "NULL") << ", reported "
                      << describe(progress.reported, key) << ", in flight "
                      << (progress.inFlight ? describe(*progress.inFlight, key) : "none");
      }
    }
  }
  std::vector<Int32> keys;
  for (const auto& entry : found.rows) keys.push_back(entry.first);
  for (std::size_t index = 0; index < found.indexKeys.size(); ++index) {
    EXPECT_EQ(found.indexKeys[index], keys) << "index " << index;
  }
  bool damaged = false;
  opened->VerifyAndRepair(damaged, false, false);
  if (damaged) {
    for (const std::string& line : world.disk.host.session.messages) ADD_FAILURE() << line;
  }
  world.disk.registry.CloseAll();
  return outcome;
}

TEST(RowWriteKillTrial, EveryReportedRowSurvivesOnceAndTheIndexesAgree) {
  const Int32 trials = RowTrialCount();
  const UInt32 seed = 20261213;
  std::mt19937 random(seed);
  Int32 openedClean = 0, repaired = 0, kept = 0, dropped = 0, torn = 0, operations = 0;
  for (Int32 trial = 0; trial < trials; ++trial) {
    TempFolder folder;
    const bool byTime = trial % 3 == 0;
    const bool durable = trial % 2 == 1;
    const Int64 killAt = byTime ? 0 : std::uniform_int_distribution<Int64>(1, 900)(random);
    const Int32 delayMicros = std::uniform_int_distribution<Int32>(0, 30000)(random);
    const UInt32 childSeed = random();
    SCOPED_TRACE("trial " + std::to_string(trial) + (durable ? " durable" : "") +
                 (byTime ? " after " + std::to_string(delayMicros) + " us"
                         : " at call " + std::to_string(killAt)));
    {
      std::unique_ptr<ChildProcess> child = StartChild(folder.Path(), childSeed, durable, killAt, "");
      ASSERT_EQ(child->Ask("setup"), "ready");
      child->Send("run");
      if (byTime) {
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicros));
      } else {
        EXPECT_EQ(child->Receive(), "EOF") << "the child answered instead of dying";
      }
      child->Kill();
    }
    const Outcome outcome = CheckAfterKill(folder.Path());
    operations += ReadRowProgress(folder / ROW_PROGRESS_FILE).operations;
    ++(outcome.refused ? repaired : openedClean);
    if (outcome.inFlightTorn) {
      ++torn;
    } else if (outcome.inFlight) {
      ++(outcome.inFlightKept ? kept : dropped);
    }
    if (HasFailure()) return;
  }
  std::printf(
      "row-write kill trials: %d (seed %u): opened clean %d, refused and repaired %d; "
      "row in flight kept %d, dropped %d, an update's columns part old part new %d; "
      "operations reported %d\n",
      trials, seed, openedClean, repaired, kept, dropped, torn, operations);
}

// Killed after the rows file's part of a write and before the index file's:
// the table refuses to open, and a repair gives every index every row.
TEST(RowWriteKillTrial, AKillBetweenTheRowsAndTheIndexFileIsCaughtAtTheNextOpen) {
  for (const bool durable : {false, true}) {
    SCOPED_TRACE(durable ? "durable" : "to the system only");
    TempFolder folder;
    {
      // Armed once the table holds a few dozen rows.
      std::unique_ptr<ChildProcess> child = StartChild(folder.Path(), 7, durable, 200, ".QLXIdx");
      ASSERT_EQ(child->Ask("setup"), "ready");
      child->Send("run");
      EXPECT_EQ(child->Receive(), "EOF");
      child->Kill();
    }
    const Outcome outcome = CheckAfterKill(folder.Path());
    EXPECT_TRUE(outcome.refused);
    EXPECT_TRUE(outcome.inFlight);
  }
}

}  // namespace
}  // namespace qlx::testing
