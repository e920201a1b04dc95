// A database "D" on disk of a logged-in session with this layer's factory
// registered, and SELECT texts compiled against its catalog and run through
// the query manager. Tables are made by the tests (DbPeer::AddTable) and
// filled through their own cursors.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cursor_fixture.h"
#include "qlxcatexpr.h"
#include "qlxcursorvalue.h"
#include "qlxdbstatement.h"
#include "qlxlocalfilter.h"
#include "qlxlocalstmtmgr.h"
#include "qlxparser.h"
#include "qlxquerymgr.h"
#include "qlxstmteval.h"

namespace qlx::query_test {

using cursor_test::CursorPtr;
using cursor_test::LocalExecRegistration;
using testing::DbPeer;
using testing::TempFolder;
using table_test::TableTree;

// The evaluator context of a statement run in db.
inline TQLXLocalEvaluatorContext DatabaseContext(TQLXLocalDatabaseManager& db) {
  TQLXLocalEvaluatorContext context;
  context.SetDatabaseManager(&db);
  context.Database = &db;
  return context;
}

// count summed over the filters on the query's one table (the work their
// builds did, for tests that count it).
inline UInt64 SumOverFilters(TQLXStatementManager& statement,
                             UInt64 (TQLXLocalFilter::*count)() const) {
  TQLXExprToken* root = static_cast<TQLXLocalStatementManager&>(statement).Statement().Root();
  TQLXExprToken* table = root->Item(qiFrom)->Item(0);
  UInt64 sum = 0;
  for (TQLXExprToken* list : {table->Item(tiConditions), root->Item(qiWhere)})
    for (Int32 i = 0; list != nullptr && i < list->Count(); ++i)
      if (auto* filter = dynamic_cast<TQLXLocalFilter*>(list->Item(i)->Filter))
        sum += (filter->*count)();
  return sum;
}

// A statement that, like a client's, may hold `?` parameters.
class ClientStatement : public TQLXCatalogStatement {
 public:
  using TQLXCatalogStatement::TQLXCatalogStatement;
  TQLXExprTokenPtr Parse() override {
    TQLXExprParser* parser = BeginParse();
    return parser != nullptr ? parser->ParseStatement(pfSchemaQualifier | pfQualifiedNames |
                                                      pfQueries | pfParameters)
                             : nullptr;
  }
};

// One compiled SELECT and its query manager, run in the session's evaluator.
class Query {
 public:
  Query(TQLXLocalDatabaseManager& db, TQLXLocalExprEvaluator& evaluator, const std::string& sql)
      : db_(db), evaluator_(evaluator), statement_(nullptr, &db.Catalog()) {
    statement_.SetText(sql);
    statement_.Prepare();
    TQLXLocalContextScope scope(evaluator, DatabaseContext(db));
    manager_ = std::make_unique<TQLXQueryManager>(evaluator, statement_.Root());
    manager_->Prepare();
  }
  ~Query() {
    Close();
    manager_.reset();
    TQLXLocalEvaluatorContext context;
    TQLXLocalContextScope scope(evaluator_, context);
    evaluator_.UnprepareExpr(statement_.Root());
  }

  TQLXQueryManager& Manager() { return *manager_; }
  TQLXLocalCursor* Cursor() { return cursor_; }

  // Executes with open; answers whether the run completed.
  bool Run(bool sensitive = false, bool plan = false, bool indexed = true) {
    Close();
    manager_->SetRequestSensitive(sensitive);
    manager_->SetPlanRequested(plan);
    bool executed = false;
    return manager_->ExecuteQuery(
        {.OpenCursor = true, .Timed = true, .Cursor = {.Indexed = indexed, .ReadOnly = true}}, "Q",
        executed, cursor_);
  }
  void Close() {
    if (cursor_ != nullptr) db_.FreeObject(TQLXDatabaseObjectKind::Cursor, cursor_);
    cursor_ = nullptr;
  }

  // The rows of the cursor, each as its visible values' texts ("NULL").
  std::vector<std::vector<std::string>> Rows() {
    std::vector<std::vector<std::string>> rows;
    if (cursor_ == nullptr) return rows;
    std::unique_ptr<TQLXCursorRow> row = cursor_->NewRow(true);
    cursor_->FirstRow();
    while (cursor_->SettleOnLiveRow(*row)) {
      std::vector<std::string> values;
      TQLXCursorColumns& columns = cursor_->CursorColumns();
      for (Int32 i = 0; i < columns.Count(); ++i) {
        const TQLXValue& value = row->Values().Value(columns.GetItem(i)->GetColumn()->IndexInOwner());
        values.push_back(value.IsNull() ? "NULL" : value.GetAsString());
      }
      rows.push_back(values);
      cursor_->Next();
    }
    return rows;
  }
  // The rows joined: "a,b;c,d".
  std::string Text() {
    std::string text;
    for (const auto& row : Rows()) {
      if (!text.empty()) text += ";";
      for (std::size_t i = 0; i < row.size(); ++i) text += (i ? "," : "") + row[i];
    }
    return text;
  }

 private:
  TQLXLocalDatabaseManager& db_;
  TQLXLocalExprEvaluator& evaluator_;
  ClientStatement statement_;
  std::unique_ptr<TQLXQueryManager> manager_;
  TQLXLocalCursor* cursor_ = nullptr;
};

class QueryFixture : public ::testing::Test {
 protected:
  QueryFixture() : peer(folder.Path(), true) {
    peer.CountSleeps();
    peer.AddDatabase("D", "D", false);
    Db().Open(1);
  }

  TQLXLocalDatabaseManager& Db() { return peer.Db(); }
  TQLXStatementEvaluator& Evaluator() {
    return static_cast<TQLXStatementEvaluator&>(Db().Exec().Evaluator());
  }
  std::unique_ptr<Query> Compile(const std::string& sql) {
    return std::make_unique<Query>(Db(), Evaluator(), sql);
  }
  // A table of INTEGER columns.
  void AddTable(const std::string& name, const std::vector<std::string>& columns,
                const std::vector<std::string>& indexed = {}) {
    DbPeer::AddTable(Db(), name, [&](TQLXBaseTable& table) {
      for (const std::string& column : columns) TableTree::AddColumn(table, {column, DT_INTEGER});
      for (const std::string& column : indexed) TableTree::AddIndex(table, "IX_" + column, {column});
    });
  }
  // Big: 200 rows, K indexed, 4 of each value 0 to 49; Small: K = 3 and 4.
  // Their inner join on K drives best from Small.
  void AddBigAndSmall() {
    AddTable("Big", {"K"}, {"K"});
    AddTable("Small", {"K"});
    std::vector<std::vector<Int32>> big;
    for (Int32 i = 0; i < 200; ++i) big.push_back({i % 50});
    Fill("Big", big);
    Fill("Small", {{3}, {4}});
  }
  // Rows of integers (INT32_MIN stands for NULL) through a cursor.
  void Fill(const std::string& table, const std::vector<std::vector<Int32>>& rows) {
    CursorPtr cursor(static_cast<TQLXLocalCursor*>(Db().OpenTableCursor("", table, false)),
                     cursor_test::CursorDeleter{&Db()});
    for (const auto& values : rows) {
      std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
      cursor->InitializeRow(*row);
      for (std::size_t i = 0; i < values.size(); ++i) {
        TQLXValue& value = row->Values().Value(static_cast<Int32>(i) + 1);
        if (values[i] == INT32_MIN) {
          value.SetNull(true);
        } else {
          value.SetAsInteger(values[i]);
        }
      }
      ASSERT_TRUE(cursor->InsertRow(*row));
    }
  }

  LocalExecRegistration registration;
  TempFolder folder;
  DbPeer peer;
};

}  // namespace qlx::query_test
