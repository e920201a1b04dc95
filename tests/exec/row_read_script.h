// A script of reads and writes on one table T, run on a fresh database, and
// the answer of each step: what the row-read tests compare between ways of
// keeping the table's rows (in memory, on disk, with or without stored
// pages of the files).
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qlxcursorrow.h"
#include "qlxerror.h"
#include "qlxtablemgr.h"
#include "sql_setup.h"
#include "viewquery_fixture.h"

namespace qlx::testing::row_read_script {

using TextRows = std::vector<std::vector<std::string>>;

// T (Id, K, Name) with no index but its key: every query below scans rows.
// Its rows take 64 bytes, so that none crosses a page of the memory file (a
// row that does is copied: its bytes are not in one place there).
inline void CreateTable(SqlTestDatabase& database, Int32 rows) {
  database.Execute(
      "CREATE TABLE T (Id INTEGER NOT NULL, K INTEGER, Name VARCHAR(29), PRIMARY KEY (Id))");
  SqlStatement insert(database, "INSERT INTO T VALUES (?, ?, ?)");
  for (Int32 id = 1; id <= rows; ++id) {
    insert.SetParams(
        {std::to_string(id), std::to_string((id * 37) % 101), "'row " + std::to_string(id) + "'"});
    insert.Execute();
  }
}

// A table cursor held across steps, and what it shows.
class HeldCursor {
 public:
  HeldCursor(TQLXLocalDatabaseManager& db, Int32 rowNumber)
      : db_(db), cursor_(static_cast<TQLXLocalCursor*>(db.OpenTable("", "T", false, false))) {
    row_ = cursor_->NewRow(true);
    cursor_->SetToRowNumber(rowNumber);
  }
  ~HeldCursor() {
    row_.reset();
    db_.FreeObject(TQLXDatabaseObjectKind::Cursor, cursor_);
  }
  HeldCursor(const HeldCursor&) = delete;
  HeldCursor& operator=(const HeldCursor&) = delete;

  // The row number and the row the cursor stands on.
  TextRows Current() {
    cursor_->ReadCurrentRow(*row_);
    std::vector<std::string> shown = subquery_test::ReadRow(*cursor_, *row_);
    shown.insert(shown.begin(), std::to_string(cursor_->GetRowNumber()));
    return {shown};
  }
  TQLXLocalCursor& Cursor() { return *cursor_; }

 private:
  TQLXLocalDatabaseManager& db_;
  TQLXLocalCursor* cursor_;
  std::unique_ptr<TQLXCursorRow> row_;
};

// Each step's rows (or its error code) in order, run on a fresh database of
// 2000 rows:
//   "?a-b"       the scan for K from a to b (a prepared query, run again)
//   "?like"      a count and sum over the rows whose name holds a 7
//   "start", "commit", "rollback"  the session's transaction calls
//   "hold n"     a table cursor opened on row n, showing it
//   "held", "held+", "held-"  the held cursor's row: as it stands, after a
//                move forward, after a move back
//   "=a,b,..."   the row of each key a, b, ... looked up on its own
//   "peer: S"    S run by another session of the same database
//   anything else a statement of this session (its rows affected)
inline std::vector<TextRows> RunScript(TQLXDatabaseStorage storage,
                                       const std::vector<std::string>& steps) {
  TempFolder folder;
  SqlTestDatabase database(folder.Path(), {.storage = storage});
  CreateTable(database, 2000);
  SqlTestDatabase::Peer peer = database.OpenPeer("Peer");
  std::unique_ptr<HeldCursor> held;
  std::vector<TextRows> answers;
  SqlStatement scan(database, "SELECT Id, K, Name FROM T WHERE K BETWEEN ? AND ?");
  SqlStatement like(database, "SELECT COUNT(*), SUM(K) FROM T WHERE Name LIKE '%7%'");
  SqlStatement key(database, "SELECT Id, K, Name FROM T WHERE Id = ?");
  const auto run = [&](TQLXLocalDatabaseManager& db, const std::string& text) {
    SqlStatement statement(db, text);
    statement.Execute();
    return TextRows{{std::to_string(statement.RowsAffected())}};
  };
  for (const std::string& step : steps) {
    try {
      if (step == "?like") {
        like.Execute();
        answers.push_back(like.Rows());
      } else if (step.rfind("=", 0) == 0) {
        TextRows rows;
        std::stringstream keys(step.substr(1));
        for (std::string id; std::getline(keys, id, ',');) {
          key.SetParams({id});
          key.Execute();
          for (auto& row : key.Rows()) rows.push_back(std::move(row));
        }
        answers.push_back(rows);
      } else if (step.rfind("?", 0) == 0) {
        const std::size_t dash = step.find('-');
        scan.SetParams({step.substr(1, dash - 1), step.substr(dash + 1)});
        scan.Execute();
        answers.push_back(scan.Rows());
      } else if (step == "start") {
        database.Db().StartTransaction(nullptr, -1);
        answers.push_back({});
      } else if (step == "commit") {
        database.Db().Commit(true, false);
        answers.push_back({});
      } else if (step == "rollback") {
        database.Db().Rollback();
        answers.push_back({});
      } else if (step.rfind("hold ", 0) == 0) {
        held.reset();
        held = std::make_unique<HeldCursor>(database.Db(), std::stoi(step.substr(5)));
        answers.push_back(held->Current());
      } else if (step == "held") {
        answers.push_back(held->Current());
      } else if (step == "held+" || step == "held-") {
        if (step == "held+")
          held->Cursor().Next();
        else
          held->Cursor().Prior();
        answers.push_back(held->Current());
      } else if (step.rfind("peer: ", 0) == 0) {
        answers.push_back(run(*peer.db, step.substr(6)));
      } else {
        answers.push_back(run(database.Db(), step));
      }
    } catch (const EQLXException& e) {
      answers.push_back({{"error " + std::to_string(e.ErrorCode())}});
    }
  }
  held.reset();
  return answers;
}

}  // namespace qlx::testing::row_read_script
