// A database "D" of a logged-in session with this layer's factory registered
// and a table "T": N INTEGER (the primary key PK_T), S VARCHAR(20) (index
// IX_S) and F BOOLEAN. Cursors come from the database manager, as the
// components open them, and are freed by their handle.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "db_peer.h"
#include "qlxconstraint.h"
#include "qlxcursorrow.h"
#include "qlxindexedcursor.h"
#include "qlxlocalexec.h"
#include "qlxtablemgr.h"

namespace qlx::cursor_test {

using testing::DbPeer;
using testing::EngineErrorCode;
using testing::TempFolder;
using table_test::TableTree;

inline constexpr Int32 kN = 1;
inline constexpr Int32 kS = 2;
inline constexpr Int32 kF = 3;

// Registers this layer's factory before the session starts (and in any
// child forked afterwards).
struct LocalExecRegistration {
  LocalExecRegistration() : before(RegisterLocalSessionExec()) {}
  ~LocalExecRegistration() { RegisterSessionExecFactory(before); }
  TQLXSessionExecFactory* before;
};

inline TQLXBaseTable& AddTableT(TQLXLocalDatabaseManager& db) {
  return DbPeer::AddTable(db, "T", [](TQLXBaseTable& table) {
    TableTree::AddColumn(table, {"N", DT_INTEGER});
    TableTree::AddColumn(table, {"S", DT_CHAR, ST_NONE, 20});
    TableTree::AddColumn(table, {"F", DT_BOOLEAN});
    TableTree::AddKey(table, CONSTRAINT_TYPE_PRIMARY_KEY, "PK_T", {"N"});
    TableTree::AddIndex(table, "IX_S", {"S"});
  });
}

// A cursor of database db, freed through it.
struct CursorDeleter {
  TQLXLocalDatabaseManager* db;
  void operator()(TQLXCursor* cursor) const { db->FreeObject(TQLXDatabaseObjectKind::Cursor, cursor); }
};
using CursorPtr = std::unique_ptr<TQLXLocalCursor, CursorDeleter>;

inline CursorPtr OpenCursor(TQLXLocalDatabaseManager& db, bool indexed = true,
                            const std::string& table = "T") {
  TQLXCursor* cursor =
      indexed ? db.OpenTable("", table, false, false) : db.OpenTableCursor("", table, false);
  return CursorPtr(static_cast<TQLXLocalCursor*>(cursor), CursorDeleter{&db});
}

inline TQLXTableManager& TableManager(TQLXLocalCursor& cursor) {
  return static_cast<TQLXTableManager&>(cursor.Manager());
}

// One row as a walk sees it.
struct Seen {
  Int32 row = 0;
  Int32 n = 0;
  Int32 status = 0;
  bool operator==(const Seen&) const = default;
};

inline Seen Current(TQLXCursor& cursor) {
  std::unique_ptr<TQLXCursorRow> row = cursor.NewRow(true);
  cursor.ReadCurrentRow(*row);
  const TQLXValue& n = row->Values().Value(kN);
  return {row->RowNumber(), n.IsNull() ? 0 : n.GetAsInteger(), row->RowStatus()};
}

// Every row a walk through the whole cursor stops on, first to last (or
// last to first).
inline std::vector<Seen> Walk(TQLXCursor& cursor, bool forward = true) {
  std::vector<Seen> seen;
  if (forward) {
    cursor.FirstRow();
  } else {
    cursor.LastRow();
  }
  if (cursor.GetRowNumber() == 0) return seen;
  for (;;) {
    seen.push_back(Current(cursor));
    if (forward) {
      cursor.Next();
      if (cursor.IsEOF()) break;
    } else {
      cursor.Prior();
      if (cursor.IsBOF()) break;
    }
  }
  return seen;
}

inline std::vector<Int32> Ns(const std::vector<Seen>& seen) {
  std::vector<Int32> ns;
  for (const Seen& s : seen) ns.push_back(s.n);
  return ns;
}

// Inserts (n, s, f) through cursor; true when inserted.
inline bool InsertRow(TQLXCursor& cursor, Int32 n, const std::string& s, bool f = false) {
  std::unique_ptr<TQLXCursorRow> row = cursor.NewRow(true);
  cursor.InitializeRow(*row);
  row->Values().Value(kN).SetAsInteger(n);
  row->Values().Value(kS).SetAsString(s);
  row->Values().Value(kF).SetAsBoolean(f);
  return cursor.InsertRow(*row);
}

// The session, its database "D" (in memory, or in folder/D on disk) and "T".
class CursorFixture : public ::testing::Test {
 protected:
  explicit CursorFixture(bool onDisk = false) : peer(folder.Path(), !onDisk) {
    peer.CountSleeps();
    peer.AddDatabase("D", "D", !onDisk);
    Db().Open(1);
    AddTableT(Db());
  }

  TQLXLocalDatabaseManager& Db() { return peer.Db(); }
  // Rows (n, "s<n>") for n in first..last through a cursor of their own.
  void Fill(Int32 first, Int32 last) {
    CursorPtr cursor = OpenCursor(Db(), false);
    for (Int32 n = first; n <= last; ++n) ASSERT_TRUE(InsertRow(*cursor, n, "s" + std::to_string(n)));
  }

  LocalExecRegistration registration;
  TempFolder folder;
  DbPeer peer;
};

}  // namespace qlx::cursor_test
