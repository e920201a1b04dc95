// BEFORE, AFTER and ERROR triggers around row inserts, updates and deletes,
// with scripted bodies and conditions, over a minimal table manager whose
// rows live in a real rows file.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_dbhost.h"
#include "qlxcolref.h"
#include "qlxrowsetnav.h"
#include "qlxtrigger.h"
#include "qlxvtablemgr.h"
#include "storage_test_tools.h"
#include "table_test_support.h"

namespace qlx {
namespace {

using testing::ErrorOf;
using testing::FakeBodyRun;
using testing::FakeDbHost;
using testing::FakeEvaluator;

// Column 0 is the row id, which the fixture adds first with AddRowIDColumn, so the user columns
// start at 1 in the order of the AddColumn calls.
constexpr Int32 N = 1;  // column index of "N"
constexpr Int32 S = 2;  // column index of "S"

// A table manager whose physical operations write the rows file directly,
// count what they are asked, and fail on request.
class RowsManager : public TQLXVirtualTableManager {
 public:
  RowsManager(TQLXDatabaseHost& host, TQLXBaseTable& table, TQLXRowsetManager& rows)
      : TQLXVirtualTableManager(host, table), rows_(rows), nav_(rows, *this) {}

  TQLXRowsetManager* GetRowsFile() override { return &rows_; }
  // There is no index, blob or publish file behind this manager, so the test table keeps to plain
  // Integer and Char columns and a write concerns the rows file only.
  TQLXIndexManager* GetIndexFile() override { return nullptr; }
  TQLXBlobManager* GetBlobFile() override { return nullptr; }
  TQLXPublishedUpdatesManager* GetPublishFile() override { return nullptr; }
  Int32 GetRowCount() override { return rows_.RowCount(); }
  Int32 GetLastRowNumber() override { return 0; }
  Int32 GetRowSize() override { return 0; }
  Int64 GetChangeCount() override { return 0; }
  Int32 GetRowCacheBlocks() override { return 64; }
  bool IsEncrypted() override { return false; }
  TQLXColumns& GetColumns() override { return VirtualTable().Columns(); }
  TQLXIndexes& GetIndexes() override { return VirtualTable().Indexes(); }

  // Write() comes before the navigator call, so an attempt that onWrite fails is still counted but
  // leaves the rows file untouched. The same order holds in UpdateRow and DeleteRow.
  void InsertRow(TQLXRowValues& newRow, Int32& rowNumber, Int32&, Int32& updateCount,
                 bool) override {
    Write();
    nav_.InsertRow(rows_.NextRowVersion(), newRow, updateCount, rowNumber);
  }
  void UpdateRow(TQLXRowValues& newRow, Int32 rowNumber, Int32, Int32& updateCount) override {
    Write();
    bool aborted = false;
    // The navigator is placed on the row first, because the update then works from its current
    // position. DeleteRow has no such step and hands over the row number alone.
    nav_.GoToRow(rowNumber, 0, aborted);
    nav_.UpdateRow(newRow, rowNumber, updateCount);
    // The write clears the changed marks; AFTER triggers read the previous ones.
    newRow.SetModified(false);
  }
  void DeleteRow(TQLXRowValues&, Int32 rowNumber, Int32, Int32& updateCount) override {
    Write();
    nav_.DeleteRow(rowNumber, updateCount);
  }

  TQLXChangeCheck HasChanged(bool) override { return {}; }
  void BeginTableTransaction() override {}
  void FlushTableTransaction() override {}
  void CommitTableTransaction() override {}
  void RollbackTableTransaction() override {}
  void FlushToDisk() override {}

  // Nothing is checked here. The call is only recorded as text, with " always" added when
  // checkAlways is set, so RowLockProtocols can compare whole sequences of calls.
  void CheckRow(Int32 rowNumber, Int32, Int32, bool checkAlways, bool) override {
    calls.push_back("CheckRow " + std::to_string(rowNumber) + (checkAlways ? " always" : ""));
  }
  // Records the request with its flags in a fixed order, for example "Lock 1 always hold", and
  // answers with lockTaken. True tells the caller that it took the lock itself and has to release
  // it.
  bool LockRowForWrite(TQLXHandleObject*, Int32 rowNumber, Int32, Int32, bool, bool checkAlways,
                       bool hold) override {
    calls.push_back("Lock " + std::to_string(rowNumber) + (checkAlways ? " always" : "") +
                    (hold ? " hold" : ""));
    return lockTaken;
  }
  void ReleaseRowIfMoved(Int32, Int32) override {}
  void UnlockRow(Int32 rowNumber) override {
    calls.push_back("Unlock " + std::to_string(rowNumber));
  }
  void UnlockAllRows(TQLXHandleObject*) override {}

  std::unique_ptr<TQLXRowsetRow> NewRowBuffer() override { return rows_.CreateBlockBuffer(); }
  TQLXRowRef GetRowBuffer(Int32 rowNumber, bool) override {
    return rows_.GetBlock(rowNumber, false, 0, TQLXReadDirection::None);
  }
  // Counts the buffers handed back, so a test can prove that the stored row fetched for OLDROW is
  // returned. StoredN does not go through here and leaves the count alone.
  void ReleaseRowBuffer(TQLXRowRef& buffer) override {
    ++released;
    buffer.Release();
  }

  bool AddTableIndex(Int32, bool) override { return false; }
  void EmptyTableIndex(Int32) override {}
  bool RebuildTableIndex(Int32, bool) override { return false; }
  void RestoreIndexFile() override {}
  bool DropTableIndex(Int32, bool) override { return false; }
  void ReadBlob(Int32, Int32, TQLXMemoryStream&, bool) override {}
  void WriteBlob(void*, Int32, Int32&, Int32&, Int32, TQLXMemoryStream&) override {}
  void ReadPublishedUpdate(Int32&, TQLXMemoryStream&, bool) override {}
  void AppendPublishedUpdate(TQLXMemoryStream&, Int32) override {}

  // Physical writes tried, and the ones to fail (1-based; every one from
  // failFrom on when failAll).
  Int32 writes = 0;
  // Runs before each physical write with the number of the attempt, starting at 1. Throwing from
  // it makes that write fail, and an empty function lets every write through.
  std::function<void(Int32 attempt)> onWrite;
  // Set to false to play a lock the cursor already held, which the operation must then leave in
  // place.
  bool lockTaken = true;
  Int32 released = 0;
  std::vector<std::string> calls;

 private:
  // The count goes up before the hook runs, so failed attempts are included: one failure followed
  // by a successful retry gives writes == 2.
  void Write() {
    ++writes;
    if (onWrite) onWrite(writes);
  }

  // Only a reference. The fixture owns the rows manager and must keep it alive longer than this
  // object.
  TQLXRowsetManager& rows_;
  TQLXRowsetNavigator nav_;
};

// Table "T" (row id, Integer N, Char(10) S) owned by Ann; Bob writes to it.
class TriggerTest : public ::testing::Test {
 protected:
  // Builds the table definition first, then the rows file on top of it, then the manager under
  // test. Ann owns the table while Bob is the current user, so a test can tell the definer's
  // rights from the writer's.
  TriggerTest() : owner_(session_, files_) {
    ann = tree.root.AddUser("Ann");
    bob = tree.root.AddUser("Bob");
    // The new member comes back as a pointer to a base type, so it is released, cast and wrapped
    // again to keep a single owner until tree.Create takes it over.
    std::unique_ptr<TQLXBaseTable> definition(static_cast<TQLXBaseTable*>(
        tree.schema.BaseTables().NewOwnedMember(ann).release()));
    definition->SetName("T");
    definition->AddRowIDColumn();
    table_test::TableTree::AddColumn(*definition, {"N", DT_INTEGER});
    table_test::TableTree::AddColumn(*definition, {"S", DT_CHAR, ST_NONE, 10});
    // The tree owns the table from here on; the fixture's table member is a plain pointer into it.
    table = tree.Create(std::move(definition));
    // The checksum is taken only after all columns are in place, and owner_ receives both it and
    // the rows manager before OpenOrCreate, so whatever that call asks of its owner is ready.
    owner_.checksum = table->StructureChecksum();
    rows_ = std::make_unique<TQLXRowsetManager>(owner_, *table);
    owner_.manager = rows_.get();
    rows_->OpenOrCreate();
    manager = std::make_unique<RowsManager>(host, *table, *rows_);
    host.systemUser = tree.root.SystemUser();
    host.StartAs(bob);
  }
  ~TriggerTest() override {
    // RowsManager refers to *rows_, and members are destroyed in reverse order of declaration,
    // which would destroy rows_ first. The explicit reset ends the user before the thing it uses.
    manager.reset();
    rows_->Close();
  }

  FakeEvaluator& Eval() { return host.exec.evaluator; }

  // A trigger placed in T's list: time and type, UPDATE OF columns, a WHEN
  // condition text (scripted through the evaluator), and the columns its
  // body reads of OLDROW.
  TQLXTrigger* AddTrigger(const std::string& name, Int32 time, Int32 type,
                          const std::vector<Int32>& ofColumns = {},
                          const std::string& condition = "", std::vector<Int32> oldColumns = {N}) {
    // NewMember only creates the trigger. It joins the table's list at Place, once its time, type
    // and columns are set, and until then the unique_ptr would free it if a step threw.
    std::unique_ptr<TQLXTrigger> trigger(
        static_cast<TQLXTrigger*>(table->Triggers().NewMember().release()));
    trigger->SetName(name);
    trigger->SetActionTime(time);
    trigger->SetActionType(type);
    trigger->SetBodyText("BEGIN END");
    // With an empty condition the text is left unset, so the trigger has no WHEN part at all,
    // rather than one that is always true.
    if (!condition.empty()) trigger->SetConditionText(condition);
    for (Int32 column : ofColumns) {
      std::unique_ptr<TQLXConfigObject> entry = trigger->Columns().NewMember();
      static_cast<TQLXTriggerColumn*>(entry.get())->SetColumn(table->Columns().GetItem(column));
      trigger->Columns().Add(entry.release());
    }
    for (Int32 column : oldColumns) trigger->OldRowColumns().Add(table->Columns().GetItem(column));
    table->Triggers().Place(trigger.get());
    // The list holds the trigger after Place, so ownership is given up here and the caller gets a
    // plain pointer for further settings, such as SetEnabled.
    return trigger.release();
  }

  // Values over a buffer of their own, every column NULL.
  struct Row {
    // Declared before values, so it is destroyed after them and the values never point at a freed
    // buffer. Moving a Row is fine too, since both objects stay at their heap addresses.
    std::unique_ptr<TQLXRowsetRow> buffer;
    std::unique_ptr<TQLXRowsetRowValues> values;
    TQLXRowsetRowValues& operator*() { return *values; }
  };
  Row NewRow(Int32 n, const std::string& s = "abc") {
    Row row{rows_->CreateBlockBuffer(),
            TQLXRowValues::Create<TQLXRowsetRowValues>(table->GetCharacterSet(), table->Columns(),
                                                       *manager)};
    // The values need their buffer before anything is assigned, as SetAllNull and the setters
    // below write into it.
    row.values->SetRow(row.buffer.get());
    row.values->SetAllNull();
    // Each call draws a fresh row id, also for a Row meant as an update. Such callers use
    // ClearModified afterwards, so that the id does not count as a changed column.
    row.values->Value(0).SetAsInteger(rows_->NextRowID());
    row.values->Value(N).SetAsInteger(n);
    row.values->Value(S).SetAsString(s);
    return row;
  }
  // Inserts a row without triggers firing (none defined yet); its number.
  Int32 Stored(Int32 n, const std::string& s = "abc") {
    Row row = NewRow(n, s);
    Int32 rowNumber = 0, version = 0, updateCount = 0;
    // Calls the physical InsertRow directly instead of InsertRowWithTriggers, then resets writes
    // so that tests count only their own operations from zero.
    manager->InsertRow(*row, rowNumber, version, updateCount, false);
    manager->writes = 0;
    return rowNumber;
  }
  // Passes on the result of the triggered insert: false when a BEFORE trigger aborted it or an
  // ERROR trigger swallowed the failure, true when the row was written.
  bool Insert(Row& row) {
    Int32 rowNumber = 0, version = 0, updateCount = 0;
    return manager->InsertRowWithTriggers(*row, rowNumber, version, updateCount, false);
  }
  // Updates rowNumber to n (marking N changed).
  bool Update(Int32 rowNumber, Int32 n) {
    Row row = NewRow(n);
    // NewRow has assigned every column, so the marks are cleared and N is assigned once more. N
    // then counts as assigned even if n equals the stored value, which
    // UpdateOfFiresOnlyForARealChange relies on.
    row.values->ClearModified();
    row.values->Value(N).SetAsInteger(n);
    Int32 updateCount = 0;
    return manager->UpdateRowWithTriggers(nullptr, *row, rowNumber, 1, updateCount);
  }
  Int32 StoredN(Int32 rowNumber) {
    TQLXRowRef ref = manager->GetRowBuffer(rowNumber, false);
    auto values = TQLXRowValues::Create<TQLXRowsetRowValues>(table->GetCharacterSet(),
                                                             table->Columns(), *manager);
    values->SetRow(ref.Get());
    const Int32 n = values->Value(N).GetAsInteger();
    // Detaches the values from the block before the reference to it goes away.
    values->SetRow(nullptr);
    return n;
  }

  table_test::TableTree tree;
  TQLXUser* ann = nullptr;
  TQLXUser* bob = nullptr;
  TQLXBaseTable* table = nullptr;
  FakeDbHost host;
  std::unique_ptr<RowsManager> manager;

 private:
  // Order matters from here: owner_ is built from session_ and files_, and rows_ uses owner_, so
  // each is declared after what it depends on and destroyed before it.
  testing::FakeSession session_;
  testing::FaultFileManager files_;
  testing::FakeOwner owner_;
  std::unique_ptr<TQLXRowsetManager> rows_;
};

// Has the signature of onWrite so it can be assigned directly. It throws EQLXException, the kind
// of error that ERROR triggers are offered.
[[noreturn]] void FailToLock(Int32) { throw EQLXException(1005, "Cannot lock the row"); }

TEST_F(TriggerTest, InsertFiresBeforeAndAfterAsTheTablesOwner) {
  // The AFTER trigger is added first on purpose: the expected order of bodies then shows that the
  // action time decides, not the place in the list.
  AddTrigger("After", TRIGGER_TIME_AFTER, TRIGGER_TYPE_INSERT);
  AddTrigger("Before", TRIGGER_TIME_BEFORE, TRIGGER_TYPE_ALL);
  Row row = NewRow(7);
  EXPECT_TRUE(Insert(row));
  EXPECT_EQ(Eval().BodyNames(), (std::vector<std::string>{"Before", "After"}));
  for (const FakeBodyRun& run : Eval().runs) {
    EXPECT_EQ(run.operation, TQLXRowOperation::Insert);
    // The body receives the very object the caller passed in, not a copy, and an insert has no
    // OLDROW.
    EXPECT_EQ(run.newRow, row.values.get());
    EXPECT_EQ(run.oldRow, nullptr);
    // The definer's rights, not the writer's and not System's.
    EXPECT_EQ(run.user, ann);
  }
  // The switch to Ann lasts only while the bodies run. Bob is current again afterwards, and a
  // depth of 0 shows that every evaluator context was closed.
  EXPECT_EQ(host.CurrentUser(), bob);
  EXPECT_EQ(host.privilegeChecks.at(0).privilege, 1);
  EXPECT_EQ(Eval().Depth(), 0);
}

TEST_F(TriggerTest, FailingBodyIsLoggedPassesOnAndRestoresTheUser) {
  AddTrigger("Before", TRIGGER_TIME_BEFORE, TRIGGER_TYPE_INSERT);
  Eval().SetBody("Before", [](TQLXEvaluatorContext&, TQLXRowValues*, TQLXRowValues*) {
    throw EQLXException(1011, "bad value");
  });
  Row row = NewRow(7);
  EXPECT_EQ(ErrorOf([&] { Insert(row); }).first, 1011);
  // The body failed before the physical write was reached, so nothing was tried, and the caller
  // still sees the body's own code, 1011.
  EXPECT_EQ(manager->writes, 0);
  EXPECT_EQ(host.CurrentUser(), bob);
  EXPECT_EQ(Eval().Depth(), 0);
  ASSERT_EQ(host.session.logged.size(), 1u);
  // The spaces around the number keep it from matching inside a longer one.
  EXPECT_NE(host.session.logged[0].find(" 153 "), std::string::npos);
}

TEST_F(TriggerTest, AbortInBeforeMeansNoWriteAndFalse) {
  AddTrigger("Stop", TRIGGER_TIME_BEFORE, TRIGGER_TYPE_INSERT);
  AddTrigger("Later", TRIGGER_TIME_BEFORE, TRIGGER_TYPE_INSERT);
  AddTrigger("After", TRIGGER_TIME_AFTER, TRIGGER_TYPE_INSERT);
  Eval().AbortIn("Stop");
  Row row = NewRow(7);
  EXPECT_FALSE(Insert(row));
  EXPECT_EQ(manager->writes, 0);
  // An abort ends the operation at once: the second BEFORE trigger is skipped as well as the write
  // and the AFTER trigger.
  EXPECT_EQ(Eval().BodyNames(), std::vector<std::string>{"Stop"});
}

TEST_F(TriggerTest, RetryRerunsTheWholeOperation) {
  AddTrigger("Before", TRIGGER_TIME_BEFORE, TRIGGER_TYPE_INSERT);
  AddTrigger("After", TRIGGER_TIME_AFTER, TRIGGER_TYPE_INSERT);
  AddTrigger("OnError", TRIGGER_TIME_ERROR, TRIGGER_TYPE_INSERT);
  Eval().RetryIn("OnError");
  // Only the first write fails. OnError then asks for a retry, and the whole sequence starts over
  // with Before, so a BEFORE body can run more than once for one insert.
  manager->onWrite = [](Int32 attempt) {
    if (attempt == 1) FailToLock(attempt);
  };
  Row row = NewRow(7);
  EXPECT_TRUE(Insert(row));
  EXPECT_EQ(Eval().BodyNames(),
            (std::vector<std::string>{"Before", "OnError", "Before", "After"}));
  EXPECT_EQ(Eval().runs[1].errorCode, 1005);
  EXPECT_EQ(manager->writes, 2);
}

// An ERROR trigger that always asks to retry stops after the session's
// retry count (at least one retry); the error then passes on.
TEST_F(TriggerTest, EndlessRetryIsBounded) {
  AddTrigger("OnError", TRIGGER_TIME_ERROR, TRIGGER_TYPE_INSERT);
  Eval().RetryIn("OnError");
  manager->onWrite = FailToLock;
  // Each pair is the session setting and the number of retries it allows; a setting of 0 still
  // allows one.
  for (const auto& [retryCount, bound] : {std::pair{3, 3}, {0, 1}}) {
    SCOPED_TRACE(retryCount);
    host.settings.RecordLockRetryCount = retryCount;
    manager->writes = 0;
    Eval().runs.clear();
    Row row = NewRow(7);
    EXPECT_EQ(ErrorOf([&] { Insert(row); }).first, 1005);
    // The first attempt comes on top of the retries: a count of 3 gives 4 writes, and 0 gives 2.
    // OnError runs after each failure, including the last, whose request to retry is no longer
    // followed.
    EXPECT_EQ(manager->writes, bound + 1);
    EXPECT_EQ(Eval().RunsOf("OnError"), bound + 1);
  }
}

TEST_F(TriggerTest, WhichErrorsTheErrorTriggersTake) {
  struct Case {
    const char* what;
    std::function<void(Int32)> failure;
    bool conditionTrue;
    // Besides 1005 for an engine error that passes on, -1 stands for an EQLXRuntimeError caught
    // below.
    Int32 expectedCode;  // 0: swallowed
    Int32 errorRuns;
  };
  const Case cases[] = {
      {"engine error, body ran: swallowed", FailToLock, true, 0, 1},
      {"condition false: passes unchanged", FailToLock, false, 1005, 0},
      {"not an engine error: never handed over",
       [](Int32) { throw EQLXRuntimeError("disk gone"); }, true, -1, 0},
  };
  AddTrigger("OnError", TRIGGER_TIME_ERROR, TRIGGER_TYPE_INSERT, {}, "ERRORCODE = 1005");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Eval().runs.clear();
    Eval().SetCondition("OnError", [&c](TQLXEvaluatorContext&) { return c.conditionTrue; });
    manager->onWrite = c.failure;
    Row row = NewRow(7);
    // Starts as true, so the EXPECT_FALSE further down can only hold if Insert really returned
    // false.
    bool result = true;
    Int32 code = 0;
    try {
      result = Insert(row);
    } catch (const EQLXException& e) {
      code = e.ErrorCode();
    } catch (const EQLXRuntimeError&) {
      code = -1;
    }
    EXPECT_EQ(code, c.expectedCode);
    if (code == 0) {
      EXPECT_FALSE(result);  // the write had not succeeded
    }
    EXPECT_EQ(Eval().RunsOf("OnError"), c.errorRuns);
  }
}

TEST_F(TriggerTest, UnchangedUpdateDoesNothing) {
  const Int32 rowNumber = Stored(5);
  AddTrigger("Before", TRIGGER_TIME_BEFORE, TRIGGER_TYPE_UPDATE);
  Row row = NewRow(5);
  // No column is marked as changed, so the update returns false before it checks or locks the row,
  // fires a trigger or writes.
  row.values->ClearModified();
  Int32 updateCount = 0;
  EXPECT_FALSE(manager->UpdateRowWithTriggers(nullptr, *row, rowNumber, 1, updateCount));
  EXPECT_TRUE(manager->calls.empty());
  EXPECT_TRUE(Eval().runs.empty());
  EXPECT_EQ(manager->writes, 0);
}

// The listed column must really change: assigning the old value again does
// not fire, neither BEFORE (current mark) nor AFTER (previous mark).
TEST_F(TriggerTest, UpdateOfFiresOnlyForARealChange) {
  const Int32 rowNumber = Stored(5);
  AddTrigger("BeforeOfN", TRIGGER_TIME_BEFORE, TRIGGER_TYPE_UPDATE, {N});
  AddTrigger("AfterOfN", TRIGGER_TIME_AFTER, TRIGGER_TYPE_UPDATE, {N});
  AddTrigger("BeforeOfS", TRIGGER_TIME_BEFORE, TRIGGER_TYPE_UPDATE, {S});
  AddTrigger("ErrorOfN", TRIGGER_TIME_ERROR, TRIGGER_TYPE_UPDATE, {N});

  // N is assigned but keeps its value 5. The update itself goes ahead and returns true, yet no
  // UPDATE OF trigger fires.
  EXPECT_TRUE(Update(rowNumber, 5));
  EXPECT_TRUE(Eval().runs.empty());

  EXPECT_TRUE(Update(rowNumber, 6));
  EXPECT_EQ(Eval().BodyNames(), (std::vector<std::string>{"BeforeOfN", "AfterOfN"}));
  EXPECT_EQ(StoredN(rowNumber), 6);

  // An ERROR trigger with a column list never passes the column test.
  Eval().runs.clear();
  manager->onWrite = FailToLock;
  // BeforeOfN fires for the change from 6 to 8, then the write fails. ErrorOfN is not run, so
  // nothing swallows the error and it reaches the caller.
  EXPECT_EQ(ErrorOf([&] { Update(rowNumber, 8); }).first, 1005);
  EXPECT_EQ(Eval().BodyNames(), std::vector<std::string>{"BeforeOfN"});
}

// Even under a case-insensitive collation "ABC" is a change of "abc".
TEST_F(TriggerTest, UpdateOfComparesCaseSensitively) {
  // COLLATION_CI is a bit position, so it is shifted to form the flag. A comparison under this
  // collation would find "ABC" equal to "abc" and the trigger would stay silent.
  static_cast<TQLXColumn*>(table->Columns().GetItem(S))->SetCollation(1 << COLLATION_CI);
  const Int32 rowNumber = Stored(5, "abc");
  AddTrigger("BeforeOfS", TRIGGER_TIME_BEFORE, TRIGGER_TYPE_UPDATE, {S}, "", {S});
  Row row = NewRow(5, "abc");
  row.values->ClearModified();
  row.values->Value(S).SetAsString("ABC");
  Int32 updateCount = 0;
  EXPECT_TRUE(manager->UpdateRowWithTriggers(nullptr, *row, rowNumber, 1, updateCount));
  EXPECT_EQ(Eval().BodyNames(), std::vector<std::string>{"BeforeOfS"});
}

// A body that updates another row of its own table gets that row's OLDROW;
// the outer trigger's OLDROW is its own again afterwards.
TEST_F(TriggerTest, NestedUpdatesKeepTheirOwnOldRow) {
  const Int32 first = Stored(10);
  const Int32 second = Stored(20);
  AddTrigger("After", TRIGGER_TIME_AFTER, TRIGGER_TYPE_UPDATE);
  std::vector<Int32> seen;
  Eval().SetBody("After", [&](TQLXEvaluatorContext&, TQLXRowValues* oldRow, TQLXRowValues*) {
    seen.push_back(oldRow->Value(N).GetAsInteger());
    // Only the first run starts the nested update; without this guard the body would call itself
    // without end. The outer run records 10, the nested one 20, and the outer one reads 10 again.
    if (seen.size() == 1) {
      Update(second, 21);
      seen.push_back(oldRow->Value(N).GetAsInteger());
    }
  });
  EXPECT_TRUE(Update(first, 11));
  EXPECT_EQ(seen, (std::vector<Int32>{10, 20, 10}));
  EXPECT_EQ(Eval().maxDepth, 2);
  // The state of the outer operation is restored after the nested one, and none is left once the
  // outer one ends.
  EXPECT_EQ(manager->CurrentTriggerState(), nullptr);
  EXPECT_EQ(StoredN(second), 21);
}

TEST_F(TriggerTest, OldRowHoldsOnlyColumnsSomeTriggerReads) {
  const Int32 rowNumber = Stored(10, "kept");
  // N is the only column any trigger reads, so S stays NULL in OLDROW although "kept" is stored.
  AddTrigger("Before", TRIGGER_TIME_BEFORE, TRIGGER_TYPE_DELETE, {}, "", {N});
  bool sNull = false;
  Int32 n = 0;
  Eval().SetBody("Before", [&](TQLXEvaluatorContext& c, TQLXRowValues* oldRow, TQLXRowValues* newRow) {
    EXPECT_EQ(newRow, nullptr);
    EXPECT_EQ(c.CurrentOperation, TQLXRowOperation::Delete);
    n = oldRow->Value(N).GetAsInteger();
    sNull = oldRow->Value(S).IsNull();
  });
  Row row = NewRow(10);
  Int32 updateCount = 0;
  EXPECT_TRUE(manager->DeleteRowWithTriggers(nullptr, *row, rowNumber, 1, updateCount));
  EXPECT_EQ(n, 10);
  EXPECT_TRUE(sNull);
  EXPECT_EQ(manager->released, 1);  // the stored row was given back
}

// How each operation locks the row, and that the lock it took is handed back
// also when the operation fails.
TEST_F(TriggerTest, RowLockProtocols) {
  const Int32 rowNumber = Stored(5);
  struct Case {
    const char* what;
    UInt8 protocol;
    bool isDelete;
    bool fail;
    std::vector<std::string> calls;
  };
  const std::string r = std::to_string(rowNumber);
  const Case cases[] = {
      {"pessimistic update checks", RECORD_LOCK_PESSIMISTIC, false, false, {"CheckRow " + r}},
      {"optimistic update locks", RECORD_LOCK_OPTIMISTIC, false, false,
       {"Lock " + r + " hold", "Unlock " + r}},
      {"optimistic update that fails unlocks", RECORD_LOCK_OPTIMISTIC, false, true,
       {"Lock " + r + " hold", "Unlock " + r}},
      {"delete always locks and checks", RECORD_LOCK_PESSIMISTIC, true, true,
       {"Lock " + r + " always hold", "Unlock " + r}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.settings.RecordLockProtocol = c.protocol;
    manager->calls.clear();
    // The explicit std::function gives both branches a common type; nullptr then becomes an empty
    // function, and the write succeeds.
    manager->onWrite = c.fail ? std::function<void(Int32)>(FailToLock) : nullptr;
    // Fresh in each pass, so every update writes 7. Once 7 is stored, the assignment mark alone
    // still carries the update through to the lock calls.
    Int32 n = 6;
    const auto [code, text] = ErrorOf([&] {
      if (c.isDelete) {
        Row row = NewRow(5);
        Int32 updateCount = 0;
        manager->DeleteRowWithTriggers(nullptr, *row, rowNumber, 1, updateCount);
      } else {
        Update(rowNumber, ++n);
      }
    });
    // ErrorOf reports code 0 when nothing was thrown.
    EXPECT_EQ(code, c.fail ? 1005 : 0);
    EXPECT_EQ(manager->calls, c.calls);
  }
  // A lock the cursor already held is not this operation's to release.
  manager->lockTaken = false;
  manager->calls.clear();
  manager->onWrite = nullptr;
  host.settings.RecordLockProtocol = RECORD_LOCK_OPTIMISTIC;
  Update(rowNumber, 9);
  EXPECT_EQ(manager->calls, std::vector<std::string>{"Lock " + r + " hold"});
}

TEST_F(TriggerTest, ReadOnlyTableRefusesWrites) {
  table->SetReadOnly(true);
  Row row = NewRow(7);
  const auto [code, text] = ErrorOf([&] { Insert(row); });
  EXPECT_EQ(code, 403);
  EXPECT_EQ(text, "The table T is read-only and this operation cannot be performed (INSERT)");
  // The refusal comes before the physical write, so no attempt is counted.
  EXPECT_EQ(manager->writes, 0);
}

TEST_F(TriggerTest, DisabledTriggerAndLoadUpdateOperation) {
  AddTrigger("Off", TRIGGER_TIME_BEFORE, TRIGGER_TYPE_INSERT)->SetEnabled(false);
  // A trigger for loaded updates does not answer to a plain insert, so together with the disabled
  // one nothing runs here.
  AddTrigger("Load", TRIGGER_TIME_BEFORE, TRIGGER_TYPE_LOAD_UPDATE);
  Row row = NewRow(7);
  EXPECT_TRUE(Insert(row));
  EXPECT_TRUE(Eval().runs.empty());

  // Loaded changes: the triggers see the change's own operation and the flag.
  manager->SetLoadingUpdates(true);
  bool abort = false;
  // The event selects which triggers run, while the separate operation is what the body sees:
  // LoadUpdate picks "Load", and its run reports Delete.
  manager->FireBeforeTriggers(nullptr, row.values.get(), TQLXTriggerEvent::LoadUpdate,
                              TQLXRowOperation::Delete, abort);
  ASSERT_EQ(Eval().runs.size(), 1u);
  EXPECT_EQ(Eval().runs[0].operation, TQLXRowOperation::Delete);
  EXPECT_TRUE(Eval().runs[0].loadUpdate);
}

}  // namespace
}  // namespace qlx
