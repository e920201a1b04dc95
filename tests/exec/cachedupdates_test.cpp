// Cached updates end to end: a cursor's changes made in its private cache
// cursor reach the real table only when applied, cancelling drops them, the
// copy keeps the rows' values, and each session caches in its own place.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "db_peer.h"
#include "qlxcachedupdates.h"
#include "qlxcursor.h"
#include "qlxcursorrow.h"
#include "qlxerror.h"
#include "qlxlocalcursor.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxstream.h"
#include "qlxtablemgr.h"
#include "sql_setup.h"

namespace qlx::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

constexpr char kPassword[] = "Quiet Harbour 7";

struct CursorDeleter {
  TQLXLocalDatabaseManager* db;
  void operator()(TQLXCursor* cursor) const { db->FreeObject(TQLXDatabaseObjectKind::Cursor, cursor); }
};
using CursorPtr = std::unique_ptr<TQLXCursor, CursorDeleter>;

CursorPtr OpenTable(TQLXLocalDatabaseManager& db, const std::string& name) {
  return CursorPtr(db.OpenTable("", name, false, false), CursorDeleter{&db});
}

Rows Query(TQLXLocalDatabaseManager& db, const std::string& text) {
  SqlStatement statement(db, text);
  statement.Execute();
  return statement.Rows();
}

// Every live row of the cursor, each value as text ("NULL" for NULL).
Rows Walk(TQLXCursor& cursor) {
  Rows rows;
  std::unique_ptr<TQLXCursorRow> row = cursor.NewRow(false);
  cursor.FirstRow();
  if (cursor.GetRowNumber() == 0) return rows;
  for (;;) {
    cursor.ReadCurrentRow(*row);
    if (row->RowStatus() == 0) {
      std::vector<std::string> cells;
      for (Int32 i = 1; i <= cursor.CursorColumns().Count(); ++i) {
        const TQLXValue& value = row->Values().Value(i);
        cells.push_back(value.IsNull() ? "NULL" : value.GetAsString());
      }
      rows.push_back(cells);
    }
    cursor.Next();
    if (cursor.IsEOF()) break;
  }
  return rows;
}

// Moves cursor to the row whose first column is n.
std::unique_ptr<TQLXCursorRow> Find(TQLXCursor& cursor, Int32 n) {
  std::unique_ptr<TQLXCursorRow> row = cursor.NewRow(false);
  cursor.FirstRow();
  while (cursor.GetRowNumber() != 0) {
    cursor.GetCurrentRow(*row, false);
    if (row->RowStatus() == 0 && !row->Values().Value(1).IsNull() &&
        row->Values().Value(1).GetAsInteger() == n) {
      cursor.GetCurrentRow(*row, true);
      return row;
    }
    cursor.Next();
    if (cursor.IsEOF()) break;
  }
  ADD_FAILURE() << "no row " << n;
  return nullptr;
}

void Insert(TQLXCursor& cursor, Int32 n, const std::string& s) {
  std::unique_ptr<TQLXCursorRow> row = cursor.NewRow(false);
  cursor.InitializeRow(*row);
  row->Values().Value(1).SetAsInteger(n);
  row->Values().Value(2).SetAsString(s);
  ASSERT_TRUE(cursor.InsertRow(*row));
}

// The bytes the cache table's change log holds.
Int64 LoggedBytes(TQLXCursor& cache) {
  auto& manager = static_cast<TQLXTableManager&>(static_cast<TQLXLocalCursor&>(cache).Manager());
  return manager.GetPublishedUpdatesSize();
}

class CachedUpdates : public ::testing::Test {
 protected:
  explicit CachedUpdates(bool configOnDisk = false)
      : sql(folder.Path(), SqlTestDatabase::Options{.configOnDisk = configOnDisk}) {
    sql.Execute("CREATE TABLE T (N INTEGER, S VARCHAR(20), PRIMARY KEY (N))");
    sql.Execute("INSERT INTO T VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  }
  TQLXLocalDatabaseManager& Db() { return sql.Db(); }
  Rows Table() { return Query(Db(), "SELECT N, S FROM T ORDER BY N"); }

  TempFolder folder;
  SqlTestDatabase sql;
};

TEST_F(CachedUpdates, ACursorWithOnlyTheHiddenKeyIsRefused) {
  sql.Execute("CREATE TABLE H (N INTEGER, S VARCHAR(20))");
  CursorPtr cursor = OpenTable(Db(), "H");
  try {
    cursor->StartCachedUpdates();
    FAIL() << "no error";
  } catch (const EQLXException& error) {
    EXPECT_EQ(error.ErrorCode(), 1307);
    EXPECT_EQ(error.ErrorMsg(),
              "Error caching updates for the cursor " + cursor->Name() +
                  " (Cursor does not have access to a primary key for the underlying table, "
                  "view, or query)");
  }
  // Nothing was made: a cursor of that name over a keyed table caches.
  CursorPtr keyed = OpenTable(Db(), "T");
  EXPECT_NE(keyed->StartCachedUpdates(), nullptr);
}

TEST_F(CachedUpdates, InsertsUpdatesAndDeletesReachTheTableOnlyWhenApplied) {
  CursorPtr cursor = OpenTable(Db(), "T");
  auto& cache = *static_cast<TQLXCursor*>(cursor->StartCachedUpdates());
  EXPECT_EQ(Walk(cache), (Rows{{"1", "a"}, {"2", "b"}, {"3", "c"}}));
  EXPECT_EQ(LoggedBytes(cache), 0) << "the copy is not a change";

  Insert(cache, 4, "d");
  std::unique_ptr<TQLXCursorRow> row = Find(cache, 2);
  row->Values().Value(2).SetAsString("b2");
  ASSERT_TRUE(cache.UpdateRow(*row));
  // A changed key: the record finds the row by the key it had.
  row = Find(cache, 1);
  row->Values().Value(1).SetAsInteger(10);
  ASSERT_TRUE(cache.UpdateRow(*row));
  row = Find(cache, 3);
  ASSERT_TRUE(cache.DeleteRow(*row));

  EXPECT_EQ(Table(), (Rows{{"1", "a"}, {"2", "b"}, {"3", "c"}}));
  EXPECT_GT(LoggedBytes(cache), 0);
  cursor->ApplyCachedUpdates(0);
  const Rows applied{{"2", "b2"}, {"4", "d"}, {"10", "a"}};
  EXPECT_EQ(Table(), applied);
  EXPECT_EQ(LoggedBytes(cache), 0);
  // The source cursor sees the applied rows; a second apply has nothing to do.
  EXPECT_EQ(Walk(*cursor).size(), 3u);
  cursor->ApplyCachedUpdates(0);
  EXPECT_EQ(Table(), applied);
}

TEST_F(CachedUpdates, CancelDropsTheChangesAndStartingAgainRefills) {
  CursorPtr cursor = OpenTable(Db(), "T");
  auto* cache = static_cast<TQLXCursor*>(cursor->StartCachedUpdates());
  Insert(*cache, 4, "d");
  ASSERT_TRUE(cache->DeleteRow(*Find(*cache, 1)));
  cursor->CancelCachedUpdates();
  EXPECT_EQ(LoggedBytes(*cache), 0);
  cursor->ApplyCachedUpdates(0);
  EXPECT_EQ(Table(), (Rows{{"1", "a"}, {"2", "b"}, {"3", "c"}}));

  // A later start shows the table as it is now, in the same cache cursor,
  // and records nothing.
  sql.Execute("UPDATE T SET S = 'z' WHERE N = 3");
  EXPECT_EQ(cursor->StartCachedUpdates(), cache);
  EXPECT_EQ(Walk(*cache), (Rows{{"1", "a"}, {"2", "b"}, {"3", "z"}}));
  EXPECT_EQ(LoggedBytes(*cache), 0);
}

TEST_F(CachedUpdates, AFailingApplyChangesNothingAndKeepsTheChanges) {
  CursorPtr cursor = OpenTable(Db(), "T");
  auto& cache = *static_cast<TQLXCursor*>(cursor->StartCachedUpdates());
  Insert(cache, 5, "e");
  Insert(cache, 6, "f");
  // Another writer takes key 6 first: the second insert fails.
  sql.Execute("INSERT INTO T VALUES (6, 'other')");
  EXPECT_NE(EngineErrorCode([&] { cursor->ApplyCachedUpdates(0); }), 0);
  EXPECT_EQ(Table(), (Rows{{"1", "a"}, {"2", "b"}, {"3", "c"}, {"6", "other"}}));
  EXPECT_GT(LoggedBytes(cache), 0);
}

TEST_F(CachedUpdates, CopiedRowsKeepTheirIdentitiesAndGetNoDefaults) {
  sql.Execute(
      "CREATE TABLE L (ID INTEGER GENERATED ALWAYS AS IDENTITY, Q INTEGER DEFAULT 7, "
      "PRIMARY KEY (ID))");
  sql.Execute("INSERT INTO L (Q) VALUES (1), (2), (3)");
  sql.Execute("DELETE FROM L WHERE Q = 1");
  sql.Execute("UPDATE L SET Q = NULL WHERE Q = 3");
  CursorPtr cursor = OpenTable(Db(), "L");
  auto& cache = *static_cast<TQLXCursor*>(cursor->StartCachedUpdates());
  EXPECT_EQ(Walk(cache), (Rows{{"2", "2"}, {"3", "NULL"}}));
  // A new row of the cache gets no default either.
  std::unique_ptr<TQLXCursorRow> row = cache.NewRow(false);
  cache.InitializeRow(*row);
  EXPECT_TRUE(row->Values().Value(2).IsNull());
}

// The cache's changes saved with their total length into a caller's stream
// apply on another cursor of the table, reading exactly that many bytes.
TEST_F(CachedUpdates, ChangeRecordsApplyFromACallersStreamUpToTheirTotalLength) {
  CursorPtr cursor = OpenTable(Db(), "T");
  auto& cache = *static_cast<TQLXCursor*>(cursor->StartCachedUpdates());
  TQLXCachedUpdatesManager& manager = *Db().LocalSession().CreateCachedUpdatesManager();
  TQLXMemoryStream stream(CHARSET_ANSI);
  // Nothing changed yet: the total is 0 and applying it changes nothing.
  manager.SaveCachedUpdates(cache, stream, TQLXUpdatesLength::WithTotal);
  ASSERT_EQ(stream.GetSize(), 4);
  stream.SetPosition(0);
  EXPECT_EQ(stream.ReadInteger(), 0);
  cursor->ApplyCachedUpdatesFromStream(stream, 0, 0);

  Insert(cache, 4, "d");
  std::unique_ptr<TQLXCursorRow> row = Find(cache, 2);
  row->Values().Value(2).SetAsString("b2");
  ASSERT_TRUE(cache.UpdateRow(*row));
  ASSERT_TRUE(cache.DeleteRow(*Find(cache, 3)));
  stream.SetSize(0);
  manager.SaveCachedUpdates(cache, stream, TQLXUpdatesLength::WithTotal);
  const Int64 saved = stream.GetSize();
  stream.WriteInteger(12);  // what the caller keeps after the records
  stream.WriteInteger(-1);
  // The cache's own log is dropped: only the stream carries the changes.
  cursor->CancelCachedUpdates();

  stream.SetPosition(0);
  const Int32 total = stream.ReadInteger();
  EXPECT_EQ(total, saved - 4);
  const Rows before = Table();
  for (const Int32 count : {total + 9, -1, total - 1}) {
    SCOPED_TRACE(count);
    stream.SetPosition(4);
    try {
      cursor->ApplyCachedUpdatesFromStream(stream, count, 0);
      ADD_FAILURE() << "no error";
    } catch (const EQLXException& error) {
      EXPECT_EQ(error.ErrorCode(), 1305);
    }
    EXPECT_EQ(Table(), before);
  }

  CursorPtr other = OpenTable(Db(), "T");
  stream.SetPosition(4);
  other->ApplyCachedUpdatesFromStream(stream, total, 0);
  EXPECT_EQ(stream.GetPosition(), saved);
  EXPECT_EQ(Table(), (Rows{{"1", "a"}, {"2", "b2"}, {"4", "d"}}));
  EXPECT_EQ(Walk(*other).size(), 3u);
}

// Changes through a view or into a query's result would reach no table:
// such a cursor is refused before anyone edits a cache.
TEST_F(CachedUpdates, AViewOrAQueryResultIsRefusedWhenCachingStarts) {
  sql.Execute("CREATE VIEW V AS SELECT N, S FROM T");
  CursorPtr view = OpenTable(Db(), "V");
  auto* handle = Db().PrepareStatement("SELECT DISTINCT N, S FROM T");
  CursorPtr result(handle->Execute(), CursorDeleter{&Db()});
  for (TQLXCursor* cursor : {view.get(), result.get()}) {
    SCOPED_TRACE(cursor->Name());
    const std::string refusal = "Error caching updates for the cursor " + cursor->Name() +
                                " (Cursor does not have access to a primary key for the "
                                "underlying table, view, or query)";
    for (const bool fromStream : {false, true}) {
      try {
        if (fromStream) {
          TQLXMemoryStream empty(CHARSET_ANSI);
          cursor->ApplyCachedUpdatesFromStream(empty, 0, 0);
        } else {
          cursor->StartCachedUpdates();
        }
        ADD_FAILURE() << "no error";
      } catch (const EQLXException& error) {
        EXPECT_EQ(error.ErrorCode(), 1307);
        EXPECT_EQ(error.ErrorMsg(), refusal);
      }
    }
  }
  result.reset();
  Db().FreeObject(TQLXDatabaseObjectKind::Statement, handle);
}

class CachedUpdatesTwoSessions : public CachedUpdates {
 protected:
  CachedUpdatesTwoSessions() : CachedUpdates(true) {}
};

TEST_F(CachedUpdatesTwoSessions, SameNamedCursorsShareNothing) {
  std::unique_ptr<TQLXLocalSessionManager> second(
      new TQLXMixedSessionManager(&sql.Engine(), true, false));
  second->Connect("host:1", "Second", "");
  second->Login("Administrator", kPassword);
  auto* otherDb = static_cast<TQLXLocalDatabaseManager*>(second->OpenDatabase("D", 1));
  ASSERT_NE(otherDb, nullptr);
  {
    CursorPtr mine = OpenTable(Db(), "T");
    CursorPtr theirs = OpenTable(*otherDb, "T");
    ASSERT_EQ(mine->Name(), theirs->Name());
    auto& myCache = *static_cast<TQLXCursor*>(mine->StartCachedUpdates());
    auto& theirCache = *static_cast<TQLXCursor*>(theirs->StartCachedUpdates());
    ASSERT_NE(&myCache, &theirCache);
    Insert(myCache, 4, "mine");
    Insert(theirCache, 5, "theirs");
    EXPECT_EQ(Walk(myCache), (Rows{{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "mine"}}));
    EXPECT_EQ(Walk(theirCache), (Rows{{"1", "a"}, {"2", "b"}, {"3", "c"}, {"5", "theirs"}}));
    theirs->CancelCachedUpdates();
    mine->ApplyCachedUpdates(0);
    theirs->ApplyCachedUpdates(0);
    EXPECT_EQ(Table(), (Rows{{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "mine"}}));
  }
  TQLXDatabaseManager* closing = otherDb;
  second->CloseDatabase(closing);
}

// Handles are reused: a private cache session can sit below its owner in the
// engine's session table, which frees the sessions left over in handle
// order when the engine goes. Each is freed once.
TEST_F(CachedUpdatesTwoSessions, TheEngineMayFreeTheCacheSessionBeforeItsOwner) {
  auto connect = [&](const std::string& name) {
    std::unique_ptr<TQLXLocalSessionManager> session(
        new TQLXMixedSessionManager(&sql.Engine(), true, false));
    session->Connect("host:1", name, "");
    session->Login("Administrator", kPassword);
    return session;
  };
  std::unique_ptr<TQLXLocalSessionManager> first = connect("First");
  std::unique_ptr<TQLXLocalSessionManager> owner = connect("Owner");
  const Int32 ownerHandle = owner->Handle();
  first.reset();
  auto* db = static_cast<TQLXLocalDatabaseManager*>(owner->OpenDatabase("D", 1));
  ASSERT_NE(db, nullptr);
  {
    CursorPtr cursor = OpenTable(*db, "T");
    cursor->StartCachedUpdates();
  }
  TQLXCachedUpdatesManager* manager = owner->CreateCachedUpdatesManager();
  ASSERT_NE(manager->Session(), nullptr);
  ASSERT_LT(manager->Session()->Handle(), ownerHandle);
  TQLXDatabaseManager* closing = db;
  owner->CloseDatabase(closing);
  // The engine's table frees the owner when the fixture goes.
  (void)owner.release();
}

}  // namespace
}  // namespace qlx::testing
