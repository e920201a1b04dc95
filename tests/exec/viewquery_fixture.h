// A database "D" (in memory) of a logged-in session with this layer's
// factory registered; tables made through the test peer, views added to its
// catalog, and SELECT text compiled by the landed compiler against that
// catalog and run by a query manager in the session's evaluator. Rows are
// read as texts ("NULL" for NULL), one per visible column.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "db_peer.h"
#include "qlxcatexpr.h"
#include "qlxcursorrow.h"
#include "qlxlocalcursor.h"
#include "qlxlocalexec.h"
#include "qlxquerymgr.h"
#include "qlxschema.h"
#include "qlxtable.h"
#include "qlxview.h"

namespace qlx::subquery_test {

using testing::DbPeer;
using testing::TempFolder;
using table_test::TableTree;

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// A column of a test table: name, type (and length for text).
struct Column {
  std::string name;
  Int32 type = DT_INTEGER;
  Int32 length = 0;
};

// Registers this layer's factory before the session starts.
struct ExecRegistration {
  ExecRegistration() : before(RegisterLocalSessionExec()) {}
  ~ExecRegistration() { RegisterSessionExecFactory(before); }
  TQLXSessionExecFactory* before;
};

// The visible columns of the row the cursor stands on.
inline Row ReadRow(TQLXCursor& cursor, TQLXCursorRow& row) {
  Row texts;
  TQLXCursorColumns& columns = cursor.CursorColumns();
  for (Int32 i = 0; i < columns.Count(); ++i) {
    const TQLXValue& value = row.Values().Value(columns.GetItem(i)->GetColumn()->IndexInOwner());
    texts.push_back(value.IsNull() ? "NULL" : value.GetAsString());
  }
  return texts;
}

// Every live row of cursor from the first on.
inline Rows ReadRows(TQLXLocalCursor& cursor) {
  Rows rows;
  std::unique_ptr<TQLXCursorRow> row = cursor.NewRow(true);
  cursor.FirstRow();
  while (cursor.SettleOnLiveRow(*row)) {
    rows.push_back(ReadRow(cursor, *row));
    cursor.Next();
  }
  return rows;
}

// A SELECT compiled against the database and its query manager; the cursor
// of the last opening execution is the test's and goes back to the database
// before the next one and with the query. The tree is unprepared before it
// is freed, as a statement is: its values (the FROM items' cursors, the
// sub-queries' managers) go while the derived tables they read still exist.
struct Query {
  TQLXLocalDatabaseManager* db = nullptr;
  TQLXLocalExprEvaluator* evaluator = nullptr;
  std::unique_ptr<TQLXCatalogStatement> statement;
  std::unique_ptr<TQLXQueryManager> manager;
  TQLXLocalCursor* cursor = nullptr;

  void FreeCursor() {
    if (cursor != nullptr) db->FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    cursor = nullptr;
  }
  ~Query() {
    FreeCursor();
    manager.reset();
    if (statement != nullptr) evaluator->UnprepareExpr(statement->Root());
    statement.reset();
  }
  // An opening execution; its rows.
  Rows Execute() {
    FreeCursor();
    bool executed = false;
    manager->ExecuteQuery({.OpenCursor = true, .Cursor = {.ReadOnly = true}}, "Q", executed,
                          cursor);
    return cursor != nullptr ? ReadRows(*cursor) : Rows{};
  }
  TQLXExprToken& Root() const { return *statement->Root(); }
};

class QueryFixture : public ::testing::Test {
 protected:
  // In memory unless asked for files (and so their locks and headers).
  explicit QueryFixture(bool inMemory = true) : peer(folder.Path(), true) {
    peer.AddDatabase("D", "D", inMemory);
    Db().Open(1);
  }

  TQLXLocalDatabaseManager& Db() { return peer.Db(); }
  TQLXStatementEvaluator& Evaluator() {
    return *dynamic_cast<TQLXStatementEvaluator*>(peer.session->Evaluator());
  }

  // A table whose first column is its primary key, with an index on each
  // column named in indexed.
  TQLXBaseTable& AddTable(const std::string& name, const std::vector<Column>& columns,
                          const std::vector<std::string>& indexed = {}) {
    return DbPeer::AddTable(Db(), name, [&](TQLXBaseTable& table) {
      for (const Column& column : columns)
        TableTree::AddColumn(table, {column.name, column.type, ST_NONE, column.length});
      TableTree::AddKey(table, CONSTRAINT_TYPE_PRIMARY_KEY, "PK_" + name, {columns[0].name});
      for (const std::string& column : indexed) TableTree::AddIndex(table, "IX_" + column, {column});
    });
  }

  // One row through a cursor of its own: a text per column after the row
  // id, "NULL" for NULL.
  void Insert(const std::string& table, const Row& values) {
    TQLXCursor* cursor = Db().OpenTableCursor("", table, false);
    std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
    cursor->InitializeRow(*row);
    for (std::size_t i = 0; i < values.size(); ++i) {
      TQLXValue& value = row->Values().Value(static_cast<Int32>(i) + 1);
      if (values[i] == "NULL") {
        value.SetNull(true);
      } else {
        value.SetAsString(values[i]);
      }
    }
    const bool inserted = cursor->InsertRow(*row);
    row.reset();
    Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    ASSERT_TRUE(inserted);
  }

  // A visible index of a view: its name, its one column and direction.
  struct ViewIndex {
    std::string name;
    std::string column;
    bool descending = false;
  };

  // A view of the Default schema with its visible indexes.
  TQLXView& AddView(const std::string& name, const std::string& sql,
                    const std::vector<ViewIndex>& indexes = {}) {
    TQLXSchema& schema = *Db().Catalog().DefaultSchema();
    TQLXView* added = nullptr;
    Db().CommitCatalogChange([&] {
      std::unique_ptr<TQLXView> view(static_cast<TQLXView*>(
          schema.Views().NewOwnedMember(peer.session->CurrentUser()).release()));
      view->SetName(name);
      view->Definition().SetText(sql);
      view->SetLockNumber(Db().Catalog().NextTableNumber());
      view->GrantDefaultPrivileges();
      schema.Views().Add(view.get());
      added = view.release();
      added->Prepare();
      for (const ViewIndex& spec : indexes) {
        std::unique_ptr<TQLXConfigObject> member = added->Indexes().NewMember();
        auto* index = static_cast<TQLXIndex*>(member.get());
        index->SetName(spec.name);
        std::unique_ptr<TQLXConfigObject> entry = index->IndexColumns().NewMember();
        auto* column = static_cast<TQLXIndexColumn*>(entry.get());
        column->SetColumn(static_cast<TQLXColumn*>(added->Columns().FindByName(spec.column, true)));
        column->SetDescending(spec.descending);
        index->IndexColumns().Add(entry.get());
        entry.release();
        added->Indexes().Add(index);
        member.release();
      }
      added->Unprepare();
      schema.RebuildTablesAndViews();
    });
    return *added;
  }

  // The statement compiled and its query manager prepared in the database.
  std::unique_ptr<Query> Prepare(const std::string& sql) {
    auto query = std::make_unique<Query>();
    query->db = &Db();
    query->evaluator = &Evaluator();
    query->statement = std::make_unique<TQLXCatalogStatement>(nullptr, &Db().Catalog());
    query->statement->SetText(sql);
    query->statement->Prepare();
    query->manager = std::make_unique<TQLXQueryManager>(Evaluator(), query->statement->Root());
    query->manager->Context().SetDatabaseManager(&Db());
    query->manager->Context().Database = &Db();
    query->manager->Prepare();
    return query;
  }

  // One opening execution of sql; its rows.
  Rows Select(const std::string& sql) { return Prepare(sql)->Execute(); }

  ExecRegistration registration;
  TempFolder folder;
  DbPeer peer;
};

// The nodes of kind under node, in tree order.
inline void CollectNodes(TQLXExprToken* node, UInt8 kind, std::vector<TQLXExprToken*>& out) {
  if (node == nullptr) return;
  if (node->Kind == kind) out.push_back(node);
  CollectNodes(node->Left(), kind, out);
  CollectNodes(node->Right(), kind, out);
  for (Int32 i = 0; i < node->Count(); ++i) CollectNodes(node->Item(i), kind, out);
}

}  // namespace qlx::subquery_test
