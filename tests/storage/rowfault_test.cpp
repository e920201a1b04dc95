// Faults in the middle of a real row insert: an index that cannot grow, a
// change record that cannot be compressed, a write lock another session
// holds when the blocks have already changed. Outside and inside a table
// transaction the failed insert leaves every file of the table as it was,
// and the next successful insert does not carry the failed row to disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qlxerrorcodes.h"
#include "rowlock_session.h"
#include "tablemgr_fixture.h"

namespace qlx::testing {
namespace {

// A file manager whose files may not grow past a size the test sets.
class CappedFileManager : public FaultFileManager {
 public:
  Int64 GetMaxFileSize() const override {
    return cap > 0 ? cap : FaultFileManager::GetMaxFileSize();
  }
  Int64 cap = 0;
};

// Every file of a table, by name.
using Disk = std::map<std::string, std::vector<UInt8>>;

// "T" (row id, Integer "N", hidden primary key), "P" (the same,
// published) and "B" (the same with a CLOB "C").
struct Tables {
  Tables() {
    t = tree.AddTable("T", {{"N", DT_INTEGER}});
    p = tree.AddTable("P", {{"N", DT_INTEGER}});
    p->SetPublished(true);
    p->SetPublishCompression(6);
    b = tree.AddTable("B", {{"N", DT_INTEGER}, {"C", DT_BLOB, ST_CLOB}});
    for (TQLXBaseTable* table : {t, p, b}) TableManagerFixture::Reshaped(*table);
  }
  table_test::CatalogTree tree;
  TQLXBaseTable* t = nullptr;
  TQLXBaseTable* p = nullptr;
  TQLXBaseTable* b = nullptr;
};

// The tables' files and the lock file over a capped manager. Two of these
// over one catalog write the same bytes for the same rows (the change
// records carry the table's publish identifier).
struct CappedTables {
  explicit CappedTables(Tables& catalog)
      : tables(catalog), host(catalog.tree.catalog, &files), registry(host) {
    host.systemUser = catalog.tree.root.SystemUser();
    host.tableManagers = &registry;
    for (TQLXBaseTable* table : {tables.t, tables.p, tables.b}) {
      registry.GetTableManager(*table).CreateFiles();
    }
  }
  ~CappedTables() { registry.Clear(); }

  TQLXTableManager& Open(TQLXBaseTable& table) {
    return static_cast<TQLXTableManager&>(registry.OpenManager(table, TQLXConfigLockType::Shared));
  }

  static std::vector<TQLXTableFileManager*> Files(TQLXTableManager& m) {
    std::vector<TQLXTableFileManager*> files = {m.GetRowsFile(), m.GetIndexFile()};
    if (m.Table().Published()) files.push_back(m.GetPublishFile());
    if (m.HasBlobColumns()) files.push_back(m.GetBlobFile());
    return files;
  }

  // Every file of the table as it is on disk, by name.
  Disk OnDisk(TQLXTableManager& m) {
    Disk disk;
    for (TQLXTableFileManager* file : Files(m)) {
      const std::string name = host.Folder() + "/" + m.Table().Name() +
                               host.session.TableFileExtension(file->GetFileKind());
      disk[name] = files.Contents(name);
    }
    return disk;
  }

  Tables& tables;
  CappedFileManager files;
  FakeDbHost host;
  TQLXTableManagers registry;
};

// A second session of the same database: it takes the table's write lock
// as a writer does between its transaction lock and its flush.
class WriteLockHolder {
 public:
  WriteLockHolder(TQLXFileManager& files, const std::string& folder, const TQLXBaseTable& table)
      : target_(*tree_.AddTable(table.Name(), {{"N", DT_INTEGER}})),
        host_(tree_.catalog, &files, folder) {
    target_.SetLockNumber(table.LockNumber());
    TQLXLockManager& locks = host_.LockManager();
    locks.LockObject(&target_, TQLXConfigLockType::Transaction, LOCK_NO_TIME_LIMIT);
    locks.LockObject(&target_, TQLXConfigLockType::Write, LOCK_NO_TIME_LIMIT);
    locks.UnlockObject(&target_, TQLXConfigLockType::Transaction);
  }
  ~WriteLockHolder() { host_.LockManager().UnlockObject(&target_, TQLXConfigLockType::Write); }
  WriteLockHolder(const WriteLockHolder&) = delete;
  WriteLockHolder& operator=(const WriteLockHolder&) = delete;

 private:
  table_test::CatalogTree tree_;
  TQLXBaseTable& target_;
  FakeDbHost host_;
};

// Where two sets of files first differ ("" when they do not).
std::string FirstDifference(const Disk& a, const Disk& b) {
  for (const auto& [name, bytes] : a) {
    const auto other = b.find(name);
    if (other == b.end()) return name + " missing";
    const std::vector<UInt8>& theirs = other->second;
    const auto [mine, at] = std::mismatch(bytes.begin(), bytes.end(), theirs.begin(), theirs.end());
    if (mine != bytes.end() || at != theirs.end()) {
      return name + " at " + std::to_string(mine - bytes.begin()) + " of " +
             std::to_string(bytes.size()) + "/" + std::to_string(theirs.size());
    }
  }
  return a.size() == b.size() ? "" : "file count";
}

struct FaultCase {
  const char* name;
  TQLXBaseTable* Tables::*table;
  // Inside a transaction the insert asks for no write lock (the commit does).
  bool inTransaction;
  Int32 code;
  // Runs the insert with the fault in place; the error it raised. Rows it
  // inserted successfully on the way add their N to inserted.
  std::function<std::pair<Int32, std::string>(CappedTables&, TQLXTableManager&,
                                              std::vector<Int32>& inserted)>
      fail;
};

// Inserts a row with N = n as a cursor does; the engine error (0: none).
std::pair<Int32, std::string> Insert(TQLXTableManager& m, Int32 n) {
  std::unique_ptr<TQLXRowsetRow> buffer = m.NewRowBuffer();
  auto row = TQLXRowValues::Create<TQLXRowsetRowValues>(m.GetRowsFile()->CharacterSet(),
                                                        m.Table().Columns(), m);
  row->SetRow(buffer.get());
  row->SetAllNull();
  (*row)[1].SetAsInteger(n);
  // A text that takes a few BLOB blocks, and many for the largest numbers.
  if (m.HasBlobColumns()) (*row)[2].SetAsString(std::string(n >= 1000 ? 200000 : 300, 'a' + n % 26));
  Int32 number = 0;
  Int32 version = 0;
  Int32 updateCount = 0;
  auto result = ErrorOf([&] { m.InsertRow(*row, number, version, updateCount, false); });
  row->SetRow(nullptr);
  return result;
}

const std::vector<FaultCase>& Cases() {
  static const std::vector<FaultCase> cases = {
      // The index may not take one more page: the inserts that fit in the
      // pages it has pass, the first that needs a page fails.
      {"index append on a full index file", &Tables::t, true, ecFileFull,
       [](CappedTables& db, TQLXTableManager& m, std::vector<Int32>& inserted) {
         TQLXTableFileManager& index = *m.GetIndexFile();
         std::pair<Int32, std::string> result{0, ""};
         for (Int32 n = 100; n < 100000; ++n) {
           db.files.cap = index.GetDataStart() +
                          static_cast<Int64>(index.Header().NextBlock - 1) * index.GetBlockSize();
           result = Insert(m, n);
           if (result.first != 0) break;
           inserted.push_back(n);
         }
         db.files.cap = 0;
         return result;
       }},
      // The log header's last sequence has changed when the record fails to
      // compress.
      {"change record compressed at a level that does not exist", &Tables::p, true, ecCompress,
       [](CappedTables& db, TQLXTableManager& m, std::vector<Int32>&) {
         db.tables.p->SetPublishCompression(10);
         auto result = Insert(m, 100);
         db.tables.p->SetPublishCompression(6);
         return result;
       }},
      // The row and its key are in the cache when the flush asks for the
      // write lock.
      // The row block is taken when the BLOB file cannot grow for the value:
      // every other file may take a block more.
      {"BLOB larger than the BLOB file may grow", &Tables::b, true, ecFileFull,
       [](CappedTables& db, TQLXTableManager& m, std::vector<Int32>&) {
         Int64 largest = 0;
         for (TQLXTableFileManager* file : CappedTables::Files(m)) {
           largest = std::max(largest, file->GetDataStart() + static_cast<Int64>(
                                                                   file->Header().NextBlock) *
                                                                   file->GetBlockSize());
         }
         db.files.cap = largest;
         auto result = Insert(m, 1000);
         db.files.cap = 0;
         return result;
       }},
      {"write lock held by another session", &Tables::t, false, ecCannotLock,
       [](CappedTables& db, TQLXTableManager& m, std::vector<Int32>&) {
         SleepCounter sleeps;
         WriteLockHolder holder(db.files, db.host.Folder(), m.Table());
         return Insert(m, 100);
       }},
  };
  return cases;
}

// The clock stands still: both runs stamp their change records and files
// alike.
class RowFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetClockHook([] { return platform::WallClock{1700000000000, 0}; });
  }
  void TearDown() override { platform::SetClockHook(nullptr); }
};

// The files are compared with those of the same inserts without the failed
// one: outside a transaction right after the failure (nothing of it may
// have reached them), inside one after the commit.
TEST_F(RowFaultTest, AFailedInsertLeavesEveryFileAsItWas) {
  for (const FaultCase& c : Cases()) {
    for (const bool transaction : {false, true}) {
      if (transaction && !c.inTransaction) continue;
      SCOPED_TRACE(std::string(c.name) + (transaction ? ", in a transaction" : ", outside"));
      Tables catalog;
      std::vector<Int32> inserted = {1, 2};
      Disk afterFailure;
      {
        CappedTables db(catalog);
        TQLXTableManager& m = db.Open(*(catalog.*c.table));
        if (transaction) m.BeginTableTransaction();
        for (const Int32 n : inserted) ASSERT_EQ(Insert(m, n).first, 0);
        const auto [code, text] = c.fail(db, m, inserted);
        EXPECT_EQ(code, c.code) << text;
        for (TQLXTableFileManager* file : CappedTables::Files(m)) {
          EXPECT_EQ(file->SavepointDepth(), 0);
          if (!transaction) {
            EXPECT_EQ(file->DirtyCount(), 0);
          }
        }
        if (transaction) m.CommitTableTransaction();
        afterFailure = db.OnDisk(m);

        // The next insert writes its own row and nothing of the failed one.
        ASSERT_EQ(Insert(m, 3).first, 0);
        m.ReloadFiles();
        const Int32 rows = static_cast<Int32>(inserted.size()) + 1;
        EXPECT_EQ(m.GetRowsFile()->RowCount(), rows);
        EXPECT_EQ(m.GetIndexFile()->GetLeafKeyCount(), rows);
      }
      CappedTables reference(catalog);
      TQLXTableManager& r = reference.Open(*(catalog.*c.table));
      if (transaction) r.BeginTableTransaction();
      for (const Int32 n : inserted) ASSERT_EQ(Insert(r, n).first, 0);
      if (transaction) r.CommitTableTransaction();
      EXPECT_EQ(FirstDifference(afterFailure, reference.OnDisk(r)), "");
    }
  }
}

// Inside a transaction the write lock is asked for by the commit alone: a
// commit that cannot take it writes nothing and keeps the transaction, which
// a later commit writes out whole.
TEST_F(RowFaultTest, ACommitWithoutTheWriteLockWritesNothingAndCanBeRetried) {
  Tables catalog;
  Disk empty;
  {
    CappedTables untouched(catalog);
    empty = untouched.OnDisk(untouched.Open(*catalog.t));
  }
  Disk committed;
  {
    CappedTables db(catalog);
    TQLXTableManager& m = db.Open(*catalog.t);
    {
      // A writer of another session went from its transaction lock to the
      // write lock before this transaction began, and holds on to it.
      SleepCounter sleeps;
      WriteLockHolder holder(db.files, db.host.Folder(), m.Table());
      m.BeginTableTransaction();
      for (const Int32 n : {1, 2}) ASSERT_EQ(Insert(m, n).first, 0);
      EXPECT_EQ(ErrorOf([&] { m.CommitTableTransaction(); }).first, ecCannotLock);
    }
    EXPECT_EQ(FirstDifference(db.OnDisk(m), empty), "");
    EXPECT_TRUE(m.InTransaction());
    m.CommitTableTransaction();
    EXPECT_FALSE(m.InTransaction());
    committed = db.OnDisk(m);
  }
  CappedTables reference(catalog);
  TQLXTableManager& r = reference.Open(*catalog.t);
  r.BeginTableTransaction();
  for (const Int32 n : {1, 2}) ASSERT_EQ(Insert(r, n).first, 0);
  r.CommitTableTransaction();
  EXPECT_EQ(FirstDifference(committed, reference.OnDisk(r)), "");
}

}  // namespace
}  // namespace qlx::testing
