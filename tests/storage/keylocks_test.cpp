// Key locks of the table manager: the parent row a foreign-key check matched
// stays locked to other sessions until the child's row operation lets its
// key rows go. Two sessions of one process, each with its own catalog, host
// and registry over the same files on disk.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "fake_dbhost.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxmgrregistry.h"
#include "qlxtablemgr.h"
#include "rowlock_session.h"
#include "storage_test_tools.h"
#include "table_test_support.h"

namespace qlx::testing {
namespace {

using table_test::TableTree;

Int32 Entries(const TQLXRowLocks& locks) {
  Int32 count = 0;
  for (Int32 row = 0; locks.NextLockedRow(row);) ++count;
  return count;
}

// Parents "P" and "Q" (row id, Integer "K", unique key "UK"/"UQ" on K) and
// child "C" (row id, Integers "N" and "M"; foreign keys "FP" on N to P.K and
// "FQ" on M to Q.K).
class KeySession {
 public:
  KeySession(TQLXFileManager& files, const std::string& folder, bool create)
      : host_(tree_.catalog, &files, folder), registry_(host_) {
    host_.systemUser = tree_.root.SystemUser();
    host_.tableManagers = &registry_;
    host_.settings.RecordLockRetryCount = 0;
    host_.settings.RecordLockWaitTime = 1;
    p_ = tree_.AddTable("P", {{"K", DT_INTEGER}});
    TableTree::AddKey(*p_, CONSTRAINT_TYPE_UNIQUE, "UK", {"K"});
    q_ = tree_.AddTable("Q", {{"K", DT_INTEGER}});
    TableTree::AddKey(*q_, CONSTRAINT_TYPE_UNIQUE, "UQ", {"K"});
    c_ = tree_.AddTable("C", {{"N", DT_INTEGER}, {"M", DT_INTEGER}});
    TableTree::AddForeignKey(*c_, "FP", {"N"}, *p_, {"K"});
    TableTree::AddForeignKey(*c_, "FQ", {"M"}, *q_, {"K"});
    for (TQLXBaseTable* t : {p_, q_, c_}) {
      t->Validate();
      t->UpdateStructureChecksum();
      if (create) registry_.GetTableManager(*t).CreateFiles();
    }
    registry_.OpenManager(*c_, TQLXConfigLockType::Shared);
    for (TQLXBaseTable* t : {p_, q_}) registry_.OpenManager(*t, TQLXConfigLockType::Shared);
  }
  ~KeySession() {
    registry_.CloseAll();
    registry_.Clear();
  }
  KeySession(const KeySession&) = delete;
  KeySession& operator=(const KeySession&) = delete;

  void CloseAll() { registry_.CloseAll(); }
  TQLXTableManager& P() { return registry_.GetTableManager(*p_); }
  TQLXTableManager& Q() { return registry_.GetTableManager(*q_); }
  TQLXTableManager& C() { return registry_.GetTableManager(*c_); }

  // A parent row with K = k.
  RowLockSession::Row Insert(TQLXTableManager& parent, Int32 k) {
    std::unique_ptr<TQLXRowValues> values = NewValues(parent);
    (*values)[1].SetAsInteger(k);
    RowLockSession::Row row;
    parent.InsertRow(*values, row.number, row.version, row.updateCount, false);
    return row;
  }

  // The parent's key index on the entry of k, as a foreign-key check leaves
  // it before it asks for the key lock.
  Int32 StandOnKey(TQLXTableManager& parent, Int32 k) {
    const Int32 index = KeyIndex(parent);
    std::unique_ptr<TQLXRowValues> values = NewValues(parent);
    (*values)[1].SetAsInteger(k);
    parent.LoadKey(*values, index, false);
    bool restart = false;
    EXPECT_EQ(parent.IndexNavigator(index).FindKey(parent.GetKeyBuffer(index), restart), 0);
    return index;
  }

  bool LockKey(TQLXTableManager& parent, Int32 k) {
    return parent.LockKeyRow(StandOnKey(parent, k));
  }

  // The engine error LockRowForWrite of cursor raises on row of parent; 0
  // when it takes the lock (which it then gives back).
  static Int32 LockError(TQLXTableManager& parent, TQLXHandleObject& cursor,
                         const RowLockSession::Row& row) {
    try {
      if (parent.LockRowForWrite(&cursor, row.number, row.version, row.updateCount, false,
                                 false, false)) {
        parent.UnlockRow(row.number);
      }
    } catch (const EQLXException& e) {
      return e.ErrorCode();
    }
    return 0;
  }

 private:
  std::unique_ptr<TQLXRowValues> NewValues(TQLXTableManager& parent) {
    buffers_.push_back(parent.NewRowBuffer());
    auto values = TQLXRowValues::Create<TQLXRowsetRowValues>(
        parent.GetRowsFile()->CharacterSet(), parent.Table().Columns(), parent);
    values->SetRow(buffers_.back().get());
    values->SetAllNull();
    return values;
  }
  static Int32 KeyIndex(TQLXTableManager& parent) {
    TQLXIndexes& indexes = parent.GetIndexes();
    for (Int32 i = 0; i < indexes.Count(); ++i) {
      if (indexes.GetItem(i)->IndexType() == INDEX_TYPE_UNIQUE) return i;
    }
    ADD_FAILURE() << "no key index";
    return 0;
  }

  table_test::CatalogTree tree_;
  FakeDbHost host_;
  TQLXTableManagers registry_;
  TQLXBaseTable* p_ = nullptr;
  TQLXBaseTable* q_ = nullptr;
  TQLXBaseTable* c_ = nullptr;
  std::vector<std::unique_ptr<TQLXRowsetRow>> buffers_;
};

class KeyLocks : public ::testing::Test {
 protected:
  KeyLocks() : a(files, folder.Path(), true), b(files, folder.Path(), false) {}

  TempFolder folder;
  RowLockOSFileManager files;
  KeySession a;
  KeySession b;
  TQLXHandleObject cursor;
  SleepCounter counter;
};

// Who holds the matched parent row when the check asks for its key lock.
TEST_F(KeyLocks, KeyRowIsLockedUnlessHeldAndOnlyItsOwnLockIsReleased) {
  enum class Holder { Nobody, OwnCursor, OtherSession };
  struct Case {
    Holder holder;
    bool locked;          // LockKeyRow's answer
    Int32 keyLocks;       // entries it made
    bool busyAfterwards;  // to a third party, after the child let its key rows go
  };
  Int32 k = 0;
  for (const Case c : {Case{Holder::Nobody, true, 1, false}, Case{Holder::OwnCursor, true, 0, true},
                       Case{Holder::OtherSession, false, 0, true}}) {
    SCOPED_TRACE(static_cast<int>(c.holder));
    const RowLockSession::Row row = a.Insert(a.P(), ++k);
    TQLXHandleObject other;
    TQLXTableManager& holder = c.holder == Holder::OtherSession ? b.P() : a.P();
    if (c.holder != Holder::Nobody) {
      ASSERT_TRUE(holder.LockRowForWrite(&other, row.number, row.version, row.updateCount, false,
                                         false, true));
    }
    EXPECT_EQ(a.LockKey(a.P(), k), c.locked);
    EXPECT_EQ(Entries(a.P().KeyLocks()), c.keyLocks);
    if (c.holder == Holder::Nobody) {
      EXPECT_EQ(KeySession::LockError(b.P(), cursor, row), ecCannotLockRow);
    }
    a.C().UnlockForeignKeyRows();
    EXPECT_EQ(Entries(a.P().KeyLocks()), 0);
    // The third party is in the session that does not hold the row.
    TQLXTableManager& third = c.holder == Holder::OtherSession ? a.P() : b.P();
    EXPECT_EQ(KeySession::LockError(third, cursor, row), c.busyAfterwards ? ecCannotLockRow : 0);
    holder.UnlockAllRows(nullptr);
  }
  EXPECT_EQ(counter.sleeps, 0);
}

TEST_F(KeyLocks, NoRowLockWhileTheParentIsInATableTransactionOrHeldExclusively) {
  const RowLockSession::Row row = a.Insert(a.P(), 1);
  a.P().BeginTableTransaction();
  EXPECT_TRUE(a.LockKey(a.P(), 1));
  EXPECT_EQ(Entries(a.P().KeyLocks()), 0);
  EXPECT_FALSE(a.P().IsRowLocked(row.number, true));
  a.P().CommitTableTransaction();

  b.CloseAll();
  a.CloseAll();
  ASSERT_TRUE(a.P().LockObject(TQLXConfigLockType::Exclusive));
  a.P().Open(true);
  EXPECT_TRUE(a.LockKey(a.P(), 1));
  EXPECT_EQ(Entries(a.P().KeyLocks()), 0);
  EXPECT_FALSE(a.P().IsRowLocked(row.number, true));
  EXPECT_TRUE(a.P().UnlockKeyRows());
}

TEST_F(KeyLocks, AFailedReleaseIs1006NamingTheKeyAndTheOtherParentsStillLetGo) {
  const RowLockSession::Row p = a.Insert(a.P(), 1);
  const RowLockSession::Row q = a.Insert(a.Q(), 2);
  ASSERT_TRUE(a.LockKey(a.P(), 1));
  ASSERT_TRUE(a.LockKey(a.Q(), 2));
  // P's key row is released behind the key lock's back.
  a.P().UnlockAllRows(nullptr);
  try {
    a.C().UnlockForeignKeyRows();
    FAIL() << "a failed release passed";
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), ecCannotUnlockRow);
    EXPECT_EQ(e.ErrorMsg(),
              "The foreign key constraint FP for the table C has been violated (Cannot unlock a primary or "
              "unique key UK in the table P)");
  }
  EXPECT_EQ(Entries(a.P().KeyLocks()), 0);
  EXPECT_EQ(Entries(a.Q().KeyLocks()), 0);
  EXPECT_EQ(KeySession::LockError(b.Q(), cursor, q), 0);
  EXPECT_EQ(KeySession::LockError(b.P(), cursor, p), 0);
}

}  // namespace
}  // namespace qlx::testing
