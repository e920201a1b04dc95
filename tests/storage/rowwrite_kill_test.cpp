// Kill trials of row writes: a child process inserts, updates and deletes
// rows on a table on disk with a primary key, a secondary index, a CLOB and a
// BLOB column (values from a few bytes to many BLOB blocks, growing and
// shrinking), in autocommit and in small table transactions, and notes each
// operation in a progress file before it starts and once it returned (a
// transaction's commit too). It dies by SIGKILL at a random moment, or just
// after its n-th reservation, write or sync of a table file. A fresh process
// then opens the table (repairing it when the open refuses) and finds every
// reported row exactly once with its reported values, each row wholly of one
// version (no column from another), no other row except the ones in flight,
// every index holding exactly the rows, and verification clean.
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
#include <set>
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

// The CLOB text and the BLOB bytes an operation writes: their length and a
// letter from its number.
std::string ClobText(Int32 seq, Int32 length) {
  std::string text(static_cast<std::size_t>(length), static_cast<char>('a' + seq % 26));
  return text + "#" + std::to_string(seq);
}
// As text, the BLOB value's form: two hex digits a byte.
std::string BlobBytes(Int32 seq, Int32 length) {
  static const char* const DIGITS = "0123456789ABCDEF";
  std::string text;
  for (Int32 shift = 28; shift >= 0; shift -= 4) text += DIGITS[(seq >> shift) & 15];
  const std::string byte{DIGITS[(seq / 16) % 16], DIGITS[seq % 16]};
  for (Int32 i = 0; i < length; ++i) text += byte;
  return text;
}

struct RowImage {
  std::string n;
  std::optional<std::string> c;
  std::optional<std::string> b;
  bool operator==(const RowImage&) const = default;
};
using Model = std::map<Int32, RowImage>;

// "K" (row id, Integer "K" primary key "PK", Char(20) "N" with index "BYN",
// CLOB "C", BLOB "B"), built as CREATE TABLE builds it (no hidden key), on
// disk.
struct RowKillWorld : TableManagerFixture {
  explicit RowKillWorld(const std::string& folder) : disk(*this, folder), diskMaintenance(diskHost) {
    std::unique_ptr<TQLXBaseTable> made(
        static_cast<TQLXBaseTable*>(tree.Schema().BaseTables().NewMember().release()));
    made->SetName("K");
    made->AddRowIDColumn();
    for (const table_test::ColumnDef& column : std::vector<table_test::ColumnDef>{
             {"K", DT_INTEGER},
             {"N", DT_CHAR, ST_NONE, 20},
             {"C", DT_BLOB, ST_CLOB},
             {"B", DT_BLOB, ST_NONE}}) {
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

// The child's side: the operations, each noted before and after, alone or
// a few in a transaction whose commit is noted before and after too.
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
        if (random_() % 4 != 0) {
          Operation(seq);
          continue;
        }
        const Int32 transaction = seq;
        Note("begin " + std::to_string(transaction));
        m_.BeginTableTransaction();
        const Int32 count = 2 + static_cast<Int32>(random_() % 3);
        for (Int32 i = 0; i < count; ++i) Operation(++seq);
        Note("commit " + std::to_string(transaction));
        m_.CommitTableTransaction();
        Note("committed " + std::to_string(transaction));
      }
    } catch (const std::exception& e) {
      Note(std::string("error ") + e.what());
      throw;
    }
  }

 private:
  void Note(const std::string& line) { progress_ << line << "\n" << std::flush; }
  void Operation(Int32 seq) {
    const UInt32 choice = random_() % 100;
    if (live_.empty() || (choice < 40 && live_.size() < MAX_LIVE_ROWS)) {
      Insert(seq);
    } else if (choice < 85) {
      Update(seq);
    } else {
      Delete(seq);
    }
  }
  // NULL, a few bytes, a few hundred, or several BLOB blocks.
  std::optional<Int32> ValueLength() {
    switch (random_() % 8) {
      case 0:
        return std::nullopt;
      case 1:
      case 2:
        return static_cast<Int32>(random_() % 16);
      case 3:
      case 4:
        return 100 + static_cast<Int32>(random_() % 600);
      default:
        return 1500 + static_cast<Int32>(random_() % 4000);
    }
  }
  static std::string Length(std::optional<Int32> length) {
    return length ? std::to_string(*length) : "-";
  }
  static std::string Describe(Int32 seq, const std::string& n, std::optional<Int32> clob,
                              std::optional<Int32> blob) {
    return " " + n + " " + Length(clob) + " " + Length(blob) + " " + std::to_string(seq);
  }
  void SetValues(Int32 seq, const std::string& n, std::optional<Int32> clob,
                 std::optional<Int32> blob) {
    values_->Value(2).SetAsString(n);
    if (clob) {
      values_->Value(3).SetAsString(ClobText(seq, *clob));
    } else {
      values_->Value(3).SetNull(true);
    }
    if (blob) {
      values_->Value(4).SetAsString(BlobBytes(seq, *blob));
    } else {
      values_->Value(4).SetNull(true);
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
    const std::optional<Int32> clob = ValueLength();
    const std::optional<Int32> blob = ValueLength();
    Note("try " + std::to_string(seq) + " ins " + std::to_string(key) +
         Describe(seq, n, clob, blob));
    values_->SetAllNull();
    values_->Value(1).SetAsInteger(key);
    SetValues(seq, n, clob, blob);
    TableManagerFixture::StoredRow row;
    m_.InsertRow(*values_, row.number, row.version, row.updateCount, false);
    live_[key] = row;
    Note("ok " + std::to_string(seq));
  }
  void Update(Int32 seq) {
    const Int32 key = AnyLiveKey();
    TableManagerFixture::StoredRow& row = live_[key];
    const std::string n = "u" + std::to_string(random_() % 50);
    const std::optional<Int32> clob = ValueLength();
    const std::optional<Int32> blob = ValueLength();
    Note("try " + std::to_string(seq) + " upd " + std::to_string(key) +
         Describe(seq, n, clob, blob));
    m_.CheckRow(row.number, row.version, row.updateCount, true, false);
    values_->Assign(m_.RowsetNavigator().CurrentValues());
    values_->ClearModified();
    SetValues(seq, n, clob, blob);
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

// What the progress file says: the model after every operation and
// transaction that returned, and the one in flight applied to it (when there
// is one: an operation in autocommit, or a transaction whose commit began).
struct RowProgress {
  std::string error;  // the child's failure, if it had one
  bool inTransaction = false;  // the kill came inside a transaction
  Model reported;
  std::optional<Model> inFlight;
  Int32 operations = 0;
};

void Apply(Model& model, const std::string& line) {
  std::istringstream words(line);
  std::string word, op, n, clob, blob;
  Int32 seq = 0, key = 0;
  words >> word >> seq >> op >> key;
  if (op == "del") {
    model.erase(key);
    return;
  }
  words >> n >> clob >> blob;
  RowImage image{n, std::nullopt, std::nullopt};
  if (clob != "-") image.c = ClobText(seq, std::stoi(clob));
  if (blob != "-") image.b = BlobBytes(seq, std::stoi(blob));
  model[key] = image;
}

RowProgress ReadRowProgress(const std::string& name) {
  RowProgress progress;
  std::ifstream in(name);
  std::string line;
  std::string pending;
  std::vector<std::string> transaction;  // its operations that returned
  bool committing = false;
  while (std::getline(in, line)) {
    if (line.rfind("error ", 0) == 0) progress.error = line;
    if (line.rfind("begin ", 0) == 0) {
      progress.inTransaction = true;
      transaction.clear();
    } else if (line.rfind("commit ", 0) == 0) {
      committing = true;
    } else if (line.rfind("committed ", 0) == 0) {
      for (const std::string& op : transaction) Apply(progress.reported, op);
      progress.operations += static_cast<Int32>(transaction.size());
      transaction.clear();
      progress.inTransaction = false;
      committing = false;
    } else if (line.rfind("try ", 0) == 0) {
      pending = line;
    } else if (line.rfind("ok ", 0) == 0) {
      if (progress.inTransaction) {
        transaction.push_back(pending);
      } else {
        Apply(progress.reported, pending);
        ++progress.operations;
      }
      pending.clear();
    }
  }
  if (progress.inTransaction) {
    // Nothing of a transaction reaches the files before its commit.
    if (committing) {
      progress.inFlight = progress.reported;
      for (const std::string& op : transaction) Apply(*progress.inFlight, op);
    }
  } else if (!pending.empty()) {
    progress.inFlight = progress.reported;
    Apply(*progress.inFlight, pending);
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
    RowImage image{n, std::nullopt, std::nullopt};
    if (!values->Value(3).IsNull()) image.c = values->Value(3).GetAsString();
    if (!values->Value(4).IsNull()) image.b = values->Value(4).GetAsString();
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
  bool transactionSplit = false;
  std::vector<std::string> repairLog;  // what the repair reported
};

// A commit cut short may leave some of the transaction's rows written and
// others not: every row is still wholly as reported or wholly as the
// transaction made it, and none is missing or extra beyond that.
bool EachRowOfOneVersion(const Model& found, const RowProgress& progress) {
  if (!progress.inFlight) return false;
  const Model& before = progress.reported;
  const Model& after = *progress.inFlight;
  std::set<Int32> keys;
  for (const Model* model : {&found, &before, &after}) {
    for (const auto& entry : *model) keys.insert(entry.first);
  }
  for (const Int32 key : keys) {
    const auto version = [key](const Model& model) -> std::optional<RowImage> {
      auto at = model.find(key);
      if (at == model.end()) return std::nullopt;
      return at->second;
    };
    const std::optional<RowImage> seen = version(found);
    if (seen != version(before) && seen != version(after)) return false;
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
    outcome.repairLog = world.disk.host.session.messages;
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
  } else if (progress.inTransaction && EachRowOfOneVersion(found.rows, progress)) {
    outcome.transactionSplit = true;
  } else {
    const Model& expected = progress.inFlight ? *progress.inFlight : progress.reported;
    ADD_FAILURE() << "the rows found are neither the reported ones nor those with the one in "
                     "flight: found "
                  << found.rows.size() << ", reported " << progress.reported.size()
                  << (outcome.refused ? " (repaired)" : " (opened clean)");
    for (const std::string& line : outcome.repairLog) ADD_FAILURE() << "repair: " << line;
    for (const auto& [key, image] : found.rows) {
      auto it = expected.find(key);
      if (it == expected.end() || !(it->second == image)) {
        const auto size = [](const std::optional<std::string>& value) {
          return value ? std::to_string(value->size()) : std::string("NULL");
        };
        const auto describe = [&size](const Model& model, Int32 k) -> std::string {
          auto at = model.find(k);
          if (at == model.end()) return "none";
          return "N=" + at->second.n + " C " + size(at->second.c) + " B " + size(at->second.b);
        };
        ADD_FAILURE() << "key " << key << " found N=" << image.n << " C " << size(image.c)
                      << " B " << size(image.b) << ", reported "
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
  Int32 openedClean = 0, repaired = 0, kept = 0, dropped = 0, split = 0, commits = 0,
        operations = 0;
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
    const RowProgress progress = ReadRowProgress(folder / ROW_PROGRESS_FILE);
    operations += progress.operations;
    if (progress.inTransaction && progress.inFlight) ++commits;
    ++(outcome.refused ? repaired : openedClean);
    if (outcome.transactionSplit) {
      ++split;
    } else if (outcome.inFlight) {
      ++(outcome.inFlightKept ? kept : dropped);
    }
    if (HasFailure()) return;
  }
  std::printf(
      "row-write kill trials: %d (seed %u): opened clean %d, refused and repaired %d, other 0; "
      "in flight kept %d, dropped %d (killed in a commit %d, of which rows of both sides %d); "
      "operations reported %d\n",
      trials, seed, openedClean, repaired, kept, dropped, commits, split, operations);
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

// Rows 1 and 2 with values of several BLOB blocks; "update" rewrites both
// rows' CLOB and BLOB (one growing, one shrinking), in autocommit or in one
// transaction, and answers "done" unless killed at file call killAt first.
std::unique_ptr<ChildProcess> StartBlobUpdateChild(const std::string& folder, bool inTransaction,
                                                   Int64 killAt) {
  std::unique_ptr<RowKillWorld> world;
  return std::make_unique<ChildProcess>([&world, folder, inTransaction,
                                         killAt](const std::string& command) -> std::string {
    if (command == "setup") {
      world = std::make_unique<RowKillWorld>(folder);
      world->disk.registry.GetTableManager(*world->k).CreateFiles();
    }
    TQLXTableManager& m = world->disk.Open(*world->k);
    std::unique_ptr<TQLXRowsetRow> buffer = m.NewRowBuffer();
    auto values = world->NewValues(m, *buffer);
    const auto set = [&](Int32 key, Int32 seq, Int32 clob, Int32 blob) {
      values->Value(1).SetAsInteger(key);
      values->Value(2).SetAsString("n" + std::to_string(seq));
      values->Value(3).SetAsString(ClobText(seq, clob));
      values->Value(4).SetAsString(BlobBytes(seq, blob));
    };
    if (command == "setup") {
      for (const Int32 key : {1, 2}) {
        values->SetAllNull();
        set(key, key, 2500, key == 1 ? 300 : 4000);
        TableManagerFixture::StoredRow row;
        m.InsertRow(*values, row.number, row.version, row.updateCount, false);
      }
      values->SetRow(nullptr);
      return "ready";
    }
    world->disk.files.calls = 0;
    world->disk.files.killAt = killAt;
    if (inTransaction) m.BeginTableTransaction();
    for (const Int32 key : {1, 2}) {
      TQLXRowsetNavigator& nav = m.RowsetNavigator();
      TableManagerFixture::StoredRow row{key, 0, 0};
      m.GotoRow(key);
      row.version = nav.CurrentRow().Version();
      row.updateCount = nav.CurrentRow().UpdateCount();
      m.CheckRow(row.number, row.version, row.updateCount, true, false);
      values->Assign(nav.CurrentValues());
      values->ClearModified();
      set(key, 10 + key, key == 1 ? 6000 : 40, key == 1 ? 5000 : 10);
      m.UpdateRow(*values, row.number, row.version, row.updateCount);
    }
    if (inTransaction) m.CommitTableTransaction();
    values->SetRow(nullptr);
    return "done";
  });
}

// Killed at every file call of a BLOB update in turn: the open asks for a
// repair or finds the table whole; after the repair each row is wholly old
// or wholly new, and VERIFY finds nothing: no block is left that no row
// reaches, and no free block is one a row uses.
TEST(RowWriteKillTrial, ARepairAfterAKillInABlobUpdateLeavesNoBlockUnreferenced) {
  const auto image = [](Int32 seq, Int32 clob, Int32 blob) {
    return RowImage{"n" + std::to_string(seq), ClobText(seq, clob), BlobBytes(seq, blob)};
  };
  const Model before{{1, image(1, 2500, 300)}, {2, image(2, 2500, 4000)}};
  const Model after{{1, image(11, 6000, 5000)}, {2, image(12, 40, 10)}};
  for (const bool inTransaction : {false, true}) {
    Int32 refused = 0, old = 0, made = 0;
    Int64 killAt = 1;
    for (;; ++killAt) {
      SCOPED_TRACE(std::string(inTransaction ? "in a transaction" : "autocommit") +
                   ", killed at call " + std::to_string(killAt));
      TempFolder folder;
      bool finished = false;
      {
        std::unique_ptr<ChildProcess> child =
            StartBlobUpdateChild(folder.Path(), inTransaction, killAt);
        ASSERT_EQ(child->Ask("setup"), "ready");
        const std::string answer = child->Ask("update");
        finished = answer == "done";
        ASSERT_TRUE(finished || answer == "EOF") << answer;
        child->Kill();
      }
      RowKillWorld world(folder.Path());
      TQLXTableManager* opened = nullptr;
      if (ErrorOf([&] { opened = &world.disk.Open(*world.k); }).first != 0) {
        ++refused;
        const auto [code, message] = ErrorOf([&] { world.diskMaintenance.RepairTable("K", false); });
        ASSERT_EQ(code, 0) << message;
        opened = &world.disk.Open(*world.k);
      }
      const Found found = ReadTable(world, *opened);
      for (const auto& [key, row] : found.rows) {
        const bool isOld = row == before.at(key);
        EXPECT_TRUE(isOld || row == after.at(key)) << "row " << key;
        ++(isOld ? old : made);
      }
      EXPECT_EQ(found.rows.size(), 2u);
      world.disk.host.session.messages.clear();
      bool damaged = false;
      opened->VerifyAndRepair(damaged, false, false);
      EXPECT_FALSE(damaged);
      if (damaged) {
        for (const std::string& line : world.disk.host.session.messages) ADD_FAILURE() << line;
      }
      world.disk.registry.CloseAll();
      if (finished || HasFailure()) break;
    }
    std::printf("BLOB update killed at each of %lld file calls%s: repaired %d; rows old %d, new %d\n",
                static_cast<long long>(killAt - 1), inTransaction ? " in a transaction" : "", refused,
                old, made);
    EXPECT_GT(refused, 0);
  }
}

}  // namespace
}  // namespace qlx::testing
