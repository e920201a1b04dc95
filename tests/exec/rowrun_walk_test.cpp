// A live result filtered by a bitmap alone (an IN over a sub-query) walks
// its table's key: where the rows were written in key order, the next shown
// key's entry is found by its row's offset in the leaf's run of consecutive
// rows, without a step and a test per hidden key. The full steps left follow
// the leaves, not the rows, at n and 4n rows, on disk and in memory. Where
// the rows' order differs from the keys' (rows written out of order, a slot
// reused, a key changed) the cursor shows what the full step shows: the same
// rows in key order both ways, through turns and bookmarks, and after
// another session's change, a rollback and a refresh; the result written
// out holds them in that order.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qlxcursornav.h"
#include "qlxcursorrow.h"
#include "qlxdbstatement.h"
#include "qlxlocalcursor.h"
#include "sql_setup.h"

namespace qlx::testing {
namespace {

constexpr const char* kQuery = "SELECT Id, Cat FROM T WHERE Cat IN (SELECT Id FROM Picks)";

// T (Id, Cat, Name), Cat indexed; Picks holds the Cat values 1 and 3 of 0..4.
void CreateTables(SqlTestDatabase& database) {
  database.Execute(
      "CREATE TABLE T (Id INTEGER NOT NULL, Cat INTEGER, Name VARCHAR(29), PRIMARY KEY (Id))");
  database.Execute("CREATE INDEX T_Cat ON T (Cat)");
  database.Execute("CREATE TABLE Picks (Id INTEGER NOT NULL, PRIMARY KEY (Id))");
  database.Execute("INSERT INTO Picks VALUES (1)");
  database.Execute("INSERT INTO Picks VALUES (3)");
}

bool Picked(Int32 cat) { return cat == 1 || cat == 3; }

enum class Result { Live, WrittenOut };

// The result of kQuery (live unless asked otherwise), stepped by hand.
class LiveWalk {
 public:
  explicit LiveWalk(TQLXLocalDatabaseManager& db, Result result = Result::Live) : db_(db) {
    statement_ = db.PrepareStatement(kQuery);
    statement_->SetRequestSensitive(result == Result::Live);
    cursor_ = static_cast<TQLXLocalCursor*>(statement_->Execute());
    row_ = cursor_->NewRow(true);
  }
  ~LiveWalk() {
    row_.reset();
    db_.FreeObject(TQLXDatabaseObjectKind::Cursor, cursor_);
    db_.FreeObject(TQLXDatabaseObjectKind::Statement, statement_);
  }
  LiveWalk(const LiveWalk&) = delete;
  LiveWalk& operator=(const LiveWalk&) = delete;

  TQLXLocalCursor& Cursor() { return *cursor_; }
  TQLXCursorIndexNavigator& Navigator() {
    return cursor_->IndexNavigator(cursor_->GetActiveIndex());
  }
  // The Id the cursor stands on; 0 on none.
  Int32 Current() {
    cursor_->ReadCurrentRow(*row_);
    return row_->RowNumber() == 0 ? 0 : row_->Values().Value(1).GetAsInteger();
  }
  std::vector<Int32> Forward() {
    std::vector<Int32> ids;
    cursor_->FirstRow();
    while (cursor_->SettleOnLiveRow(*row_)) {
      ids.push_back(row_->Values().Value(1).GetAsInteger());
      cursor_->Next();
    }
    return ids;
  }
  // A backward step that finds nothing sets BOF and keeps its row.
  std::vector<Int32> Backward() {
    std::vector<Int32> ids;
    cursor_->LastRow();
    for (Int32 id = Current(); id != 0; id = Current()) {
      ids.insert(ids.begin(), id);
      cursor_->Prior();
      if (cursor_->IsBOF()) break;
    }
    return ids;
  }
  // Forward in one call (VisitLiveRows), which takes the steps in batches.
  std::vector<Int32> InOneCall() {
    std::vector<Int32> ids;
    cursor_->FirstRow();
    EXPECT_FALSE(cursor_->VisitLiveRows(*row_, [&](TQLXCursorRow& visited) {
      ids.push_back(visited.Values().Value(1).GetAsInteger());
      return true;
    }));
    return ids;
  }
  // Steps from the first row by moves (+1 Next, -1 Prior): the Id after each.
  std::vector<Int32> Moves(const std::vector<Int32>& moves) {
    std::vector<Int32> ids;
    cursor_->FirstRow();
    for (const Int32 move : moves) {
      move > 0 ? cursor_->Next() : cursor_->Prior();
      ids.push_back(Current());
    }
    return ids;
  }

 private:
  TQLXLocalDatabaseManager& db_;
  TQLXStatementManager* statement_ = nullptr;
  TQLXLocalCursor* cursor_ = nullptr;
  std::unique_ptr<TQLXCursorRow> row_;
};

constexpr const char* kInsert = "INSERT INTO T VALUES (?, ?, ?)";

// A row through insert, a prepared kInsert: a loop over thousands of rows
// prepares it once, where compiling it a row took most of the loop's time.
void Insert(SqlStatement& insert, Int32 id, Int32 cat) {
  insert.SetParams({std::to_string(id), std::to_string(cat), "'row " + std::to_string(id) + "'"});
  insert.Execute();
}

void Insert(TQLXLocalDatabaseManager& db, Int32 id, Int32 cat) {
  SqlStatement insert(db, kInsert);
  Insert(insert, id, cat);
}

TEST(RowRunWalk, FullStepsFollowTheLeavesAtNAndFourNRows) {
  for (const TQLXDatabaseStorage storage :
       {TQLXDatabaseStorage::Disk, TQLXDatabaseStorage::InMemory}) {
    for (const Int32 rows : {2000, 8000}) {
      SCOPED_TRACE(std::to_string(rows) +
                   (storage == TQLXDatabaseStorage::Disk ? " on disk" : " in memory"));
      TempFolder folder;
      SqlTestDatabase database(folder.Path(), {.storage = storage});
      CreateTables(database);
      // Rows in key order; two shown in five, never two adjacent: without
      // the run a step tests each key (a shown one ends every pass).
      std::vector<Int32> expected;
      SqlStatement insert(database.Db(), kInsert);
      for (Int32 id = 1; id <= rows; ++id) {
        Insert(insert, id, id % 5);
        if (Picked(id % 5)) expected.push_back(id);
      }
      LiveWalk walk(database.Db());
      const std::vector<std::pair<const char*, std::vector<Int32> (LiveWalk::*)()>> walks = {
          {"forward", &LiveWalk::Forward},
          {"backward", &LiveWalk::Backward},
          {"in one call", &LiveWalk::InOneCall}};
      for (const auto& [name, walkOf] : walks) {
        TQLXCursorIndexNavigator& navigator = walk.Navigator();
        const UInt64 keys = navigator.KeysTested();
        const UInt64 steps = navigator.LeafSteps() + navigator.RunSteps();
        EXPECT_EQ((walk.*walkOf)(), expected) << name;
        const UInt64 full =
            navigator.KeysTested() - keys - (navigator.LeafSteps() + navigator.RunSteps() - steps);
        EXPECT_LE(full, expected.size() / 16) << name;
      }
    }
  }
}

// A visit that writes T through the walk's own session, in a run of rows:
// the walk in one call (its steps batched) shows the write from the next
// step on, as the row-by-row walk does: a shown row ahead leaves the set or
// is deleted, a hidden one joins it.
TEST(RowRunWalk, AVisitsOwnWriteShowsFromTheNextStepOn) {
  for (const TQLXDatabaseStorage storage :
       {TQLXDatabaseStorage::Disk, TQLXDatabaseStorage::InMemory}) {
    SCOPED_TRACE(storage == TQLXDatabaseStorage::Disk ? "on disk" : "in memory");
    TempFolder folder;
    SqlTestDatabase database(folder.Path(), {.storage = storage});
    CreateTables(database);
    std::map<Int32, Int32> cats;
    {
      SqlStatement insert(database.Db(), kInsert);
      for (Int32 id = 1; id <= 2000; ++id) {
        Insert(insert, id, id % 5);
        cats[id] = id % 5;
      }
    }
    const auto run = [&](const std::string& text) { SqlStatement(database.Db(), text).Execute(); };
    // The write at the visit of Id 1001 (1003 and 1006 are shown, 1005 not).
    struct Case {
      const char* name;
      const char* write;
      const char* undo;
      Int32 id;
      Int32 cat;  // after the write; -1: deleted
    };
    const std::vector<Case> cases = {
        {"leaves the set", "UPDATE T SET Cat = 0 WHERE Id = 1006",
         "UPDATE T SET Cat = 1 WHERE Id = 1006", 1006, 0},
        {"deleted", "DELETE FROM T WHERE Id = 1006", "INSERT INTO T VALUES (1006, 1, 'row')", 1006,
         -1},
        {"joins the set", "UPDATE T SET Cat = 3 WHERE Id = 1005",
         "UPDATE T SET Cat = 0 WHERE Id = 1005", 1005, 3},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::map<Int32, Int32> after = cats;
      if (c.cat < 0) {
        after.erase(c.id);
      } else {
        after[c.id] = c.cat;
      }
      std::vector<Int32> expected;
      for (const auto& [id, cat] : after)
        if (Picked(cat)) expected.push_back(id);
      for (const bool inOneCall : {true, false}) {
        SCOPED_TRACE(inOneCall ? "in one call" : "row by row");
        std::vector<Int32> ids;
        {
          LiveWalk walk(database.Db());
          TQLXLocalCursor& cursor = walk.Cursor();
          std::unique_ptr<TQLXCursorRow> row = cursor.NewRow(true);
          const auto take = [&](const TQLXCursorRow& visited) {
            ids.push_back(visited.Values().Value(1).GetAsInteger());
            if (ids.back() == 1001) run(c.write);
          };
          cursor.FirstRow();
          if (inOneCall) {
            EXPECT_FALSE(cursor.VisitLiveRows(*row, [&](TQLXCursorRow& visited) {
              take(visited);
              return true;
            }));
          } else {
            while (cursor.SettleOnLiveRow(*row)) {
              take(*row);
              cursor.Next();
            }
          }
        }
        run(c.undo);
        EXPECT_EQ(ids, expected);
      }
    }
  }
}

// Ids 2, 4, ... (odd ones free for inserts), Cat = (Id / 2) % 5, written
// first in key order, then a stretch in reverse, then in order again; one
// row deleted and its slot reused by a key far away, one key changed.
class RowRunOrder : public ::testing::TestWithParam<TQLXDatabaseStorage> {
 protected:
  RowRunOrder() : database(folder.Path(), {.storage = GetParam()}) {
    CreateTables(database);
    for (Int32 i = 1; i <= 300; ++i) Add(2 * i);
    for (Int32 i = 600; i > 300; --i) Add(2 * i);
    for (Int32 i = 601; i <= 900; ++i) Add(2 * i);
    Run(database.Db(), "DELETE FROM T WHERE Id = 1302");
    cats.erase(1302);
    Add(5000);
    Run(database.Db(), "UPDATE T SET Id = 5002 WHERE Id = 1402");
    cats[5002] = cats[1402];
    cats.erase(1402);
  }

  void Add(Int32 id) {
    Add(id, (id / 2) % 5);
  }
  void Add(Int32 id, Int32 cat) {
    Insert(database.Db(), id, cat);
    cats[id] = cat;
  }
  static void Run(TQLXLocalDatabaseManager& db, const std::string& text) {
    SqlStatement statement(db, text);
    statement.Execute();
  }
  // The Ids kQuery shows, in key order.
  std::vector<Int32> Expected() const {
    std::vector<Int32> ids;
    for (const auto& [id, cat] : cats)
      if (Picked(cat)) ids.push_back(id);
    return ids;
  }
  // The shown Id after (direction > 0) or before id; 0 for none.
  Int32 Beside(Int32 id, Int32 direction) const {
    const std::vector<Int32> ids = Expected();
    if (direction > 0) {
      const auto at = std::upper_bound(ids.begin(), ids.end(), id);
      return at == ids.end() ? 0 : *at;
    }
    const auto at = std::lower_bound(ids.begin(), ids.end(), id);
    return at == ids.begin() ? 0 : *(at - 1);
  }

  TempFolder folder;
  SqlTestDatabase database;
  std::map<Int32, Int32> cats;
};

TEST_P(RowRunOrder, BothWaysTurnsAndBookmarksShowTheKeyOrder) {
  const std::vector<Int32> expected = Expected();
  LiveWalk walk(database.Db());
  EXPECT_EQ(walk.Forward(), expected);
  EXPECT_EQ(walk.Backward(), expected);
  // Seven on, three back, over runs, their breaks and the leaves.
  std::vector<Int32> moves;
  std::vector<Int32> shown;
  for (std::size_t at = 0; at + 7 < expected.size(); at += 4) {
    for (int i = 0; i < 7; ++i) moves.push_back(1);
    for (int i = 0; i < 3; ++i) moves.push_back(-1);
    for (int i = 1; i <= 7; ++i) shown.push_back(expected[at + i]);
    for (int i = 6; i >= 4; --i) shown.push_back(expected[at + i]);
  }
  EXPECT_EQ(walk.Moves(moves), shown);
  // A bookmark in the middle, taken again after a walk elsewhere.
  TQLXLocalCursor& cursor = walk.Cursor();
  const std::size_t middle = expected.size() / 2;
  cursor.FirstRow();
  for (std::size_t i = 0; i < middle; ++i) cursor.Next();
  ASSERT_EQ(walk.Current(), expected[middle]);
  std::unique_ptr<TQLXCursorRow> row = cursor.NewRow(true);
  cursor.GetCurrentRow(*row, false);
  auto bookmark = TQLXContainedCursorKeyValues::Create<TQLXContainedBookmarkValues>(cursor);
  bookmark->Assign(row->Bookmark());
  cursor.LastRow();
  ASSERT_TRUE(cursor.SetToRowBookmark(*bookmark));
  cursor.Next();
  EXPECT_EQ(walk.Current(), expected[middle + 1]);
  cursor.Prior();
  cursor.Prior();
  EXPECT_EQ(walk.Current(), expected[middle - 1]);
}

// Between two steps another session inserts a shown row just ahead, deletes
// the next shown row or moves its Cat out of the set; once the cursor is
// refreshed, its next step shows what a fresh cursor shows after the
// current row.
// The peer's write made from inside a visit instead (the shown row after
// the next one and one some leaves ahead change their Cat), for a walk of
// the bitmap alone and one of a key range: the visit runs with no lock of
// the walk held, so the write goes through, and the walk in one call, like
// the row-by-row walk, shows every other row once and in order.
TEST_P(RowRunOrder, AnotherSessionsChangeBetweenStepsIsFollowed) {
  SqlTestDatabase::Peer peer = database.OpenPeer("Peer");
  LiveWalk walk(database.Db());
  TQLXLocalCursor& cursor = walk.Cursor();
  cursor.FirstRow();
  for (int i = 0; i < 20; ++i) cursor.Next();
  struct Change {
    const char* name;
    // The statement, given the shown row after the current one.
    std::string (*text)(Int32 next);
    // What the model makes of it.
    void (*apply)(std::map<Int32, Int32>& cats, Int32 next);
  };
  const std::vector<Change> changes = {
      {"insert ahead",
       [](Int32 next) {
         return "INSERT INTO T VALUES (" + std::to_string(next - 1) + ", 3, 'new')";
       },
       [](std::map<Int32, Int32>& cats, Int32 next) { cats[next - 1] = 3; }},
      {"delete the next",
       [](Int32 next) { return "DELETE FROM T WHERE Id = " + std::to_string(next); },
       [](std::map<Int32, Int32>& cats, Int32 next) { cats.erase(next); }},
      {"the next leaves the set",
       [](Int32 next) { return "UPDATE T SET Cat = 0 WHERE Id = " + std::to_string(next); },
       [](std::map<Int32, Int32>& cats, Int32 next) { cats[next] = 0; }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    for (int i = 0; i < 3; ++i) cursor.Next();
    const Int32 current = walk.Current();
    const Int32 next = Beside(current, 1);
    ASSERT_NE(next, 0);
    Run(*peer.db, change.text(next));
    change.apply(cats, next);
    cursor.RefreshCursor();
    ASSERT_EQ(walk.Current(), current);
    cursor.Next();
    EXPECT_EQ(walk.Current(), Beside(current, 1));
  }
  EXPECT_EQ(walk.Forward(), Expected());
  EXPECT_EQ(walk.Backward(), Expected());

  using Rows = std::vector<std::pair<Int32, Int32>>;
  for (const char* query : {kQuery, "SELECT Id, Cat FROM T WHERE Id BETWEEN 100 AND 1500"}) {
    SCOPED_TRACE(query);
    Int32 at = 0;
    std::vector<Int32> changed;
    const auto change = [&](bool undo) {
      for (const Int32 id : changed)
        Run(*peer.db, "UPDATE T SET Cat = " + std::to_string(undo ? cats.at(id) : 0) +
                          " WHERE Id = " + std::to_string(id));
    };
    const auto read = [&](bool inOneCall) {
      TQLXStatementManager* statement = database.Db().PrepareStatement(query);
      statement->SetRequestSensitive(true);
      auto* cursor = static_cast<TQLXLocalCursor*>(statement->Execute());
      std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
      Rows rows;
      const auto take = [&](const TQLXCursorRow& visited) {
        rows.emplace_back(visited.Values().Value(1).GetAsInteger(),
                          visited.Values().Value(2).GetAsInteger());
        if (rows.back().first == at) change(false);
      };
      cursor->FirstRow();
      if (inOneCall) {
        EXPECT_FALSE(cursor->VisitLiveRows(*row, [&](TQLXCursorRow& visited) {
          take(visited);
          return true;
        }));
      } else {
        while (cursor->SettleOnLiveRow(*row)) {
          take(*row);
          cursor->Next();
        }
      }
      row.reset();
      database.Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
      database.Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
      change(true);
      return rows;
    };
    const Rows before = read(true);
    ASSERT_GT(before.size(), 200u);
    at = before[30].first;
    changed = {before[32].first, before[180].first};
    const Rows byRow = read(false);
    // Where a walk learns of the write depends on what it had cached, the
    // same for both walks: each changed row shows as it was or as written
    // (gone from the bitmap's set, its new Cat in the range), and every
    // other row exactly once, in order.
    const auto unchangedRows = [&](Rows rows) {
      std::erase_if(rows, [&](const auto& r) {
        const bool isChanged = std::find(changed.begin(), changed.end(), r.first) != changed.end();
        if (isChanged) {
          EXPECT_TRUE(r.second == cats.at(r.first) || r.second == 0) << r.first;
        }
        return isChanged;
      });
      return rows;
    };
    EXPECT_EQ(unchangedRows(byRow), unchangedRows(before));
    EXPECT_EQ(unchangedRows(read(true)), unchangedRows(before));
  }
}

// Rows inserted into a run's key span inside a transaction show in the walk;
// after the rollback the walk shows the rows from before it exactly.
TEST_P(RowRunOrder, ARollbackRestoresTheWalk) {
  const std::vector<Int32> before = Expected();
  LiveWalk walk(database.Db());
  ASSERT_EQ(walk.Forward(), before);
  database.Db().StartTransaction(nullptr, -1);
  for (const Int32 id : {101, 103, 105, 1201}) Add(id, 1);
  walk.Cursor().RefreshCursor();
  EXPECT_EQ(walk.Forward(), Expected());
  EXPECT_EQ(walk.Backward(), Expected());
  database.Db().Rollback();
  walk.Cursor().RefreshCursor();
  EXPECT_EQ(walk.Forward(), before);
  EXPECT_EQ(walk.Backward(), before);
}

// The result written out walks the same cursor to fill itself: the same
// rows in the same order as the live one, kept in memory or spilled.
TEST_P(RowRunOrder, TheResultWrittenOutHoldsTheLiveRows) {
  LiveWalk written(database.Db(), Result::WrittenOut);
  EXPECT_EQ(written.Forward(), Expected());
}

INSTANTIATE_TEST_SUITE_P(Storages, RowRunOrder,
                         ::testing::Values(TQLXDatabaseStorage::Disk,
                                           TQLXDatabaseStorage::InMemory),
                         [](const ::testing::TestParamInfo<TQLXDatabaseStorage>& info) {
                           return info.param == TQLXDatabaseStorage::Disk ? "Disk" : "InMemory";
                         });

}  // namespace
}  // namespace qlx::testing
