// The fixture of the data-definition tests: a configuration folder with the
// database "D" open in this process's session, another process over the
// same folder (forked first; it connects on "connect"), the session's status
// and log messages collected, and helpers that make tables through the
// database manager's own operations, fill and read their rows, and compare
// the catalog in memory with the catalog file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../cursor/cursor_test_fake.h"
#include "child_process.h"
#include "db_peer.h"
#include "qlxcolumn.h"
#include "qlxindex.h"
#include "qlxparser.h"
#include "qlxroutine.h"
#include "routine_text.h"
#include "qlxvalidate.h"
#include "qlxtablemgr.h"
#include "qlxview.h"
#include "table_test_support.h"

namespace qlx::ddl_test {

namespace fs = std::filesystem;
using table_test::ColumnDef;
using table_test::TableTree;
using testing::DbPeer;

// A cell of a row: nullopt is NULL.
using Cell = std::optional<std::string>;

struct DdlTest : ::testing::Test {
  DdlTest() {
    exec.cursorFactory = [](const testing::FakeExecServices::CursorRequest&) {
      return std::unique_ptr<TQLXCursor>(std::make_unique<cursor_test::FakeCursor>(false));
    };
    child = testing::StartPeerProcess(folder.Path());
    peer = std::make_unique<DbPeer>(folder.Path());
    peer->CountSleeps();
    peer->AddDatabase("D", "D");
    Db().Open(1);
    peer->session->SetOnStatusMessage(
        [this](TQLXSessionManager&, const std::string& text) { statuses.push_back(text); });
    peer->session->SetOnLogMessage(
        [this](TQLXSessionManager&, const std::string& text) { logged.push_back(text); });
  }

  void ConnectChild() { ASSERT_EQ(child->Ask("connect"), "OK"); }
  TQLXLocalDatabaseManager& Db() { return peer->Db(); }
  TQLXSchema& Schema() { return *Db().Catalog().DefaultSchema(); }
  std::string Folder() const { return folder.Path() + "/D/"; }

  // A table made by CREATE TABLE: the row id, define's columns (an Integer
  // "N" without one), the hidden primary key unless define declared one.
  TQLXBaseTable& CreateTable(const std::string& name,
                             const std::function<void(TQLXBaseTable&)>& define = {}) {
    TQLXBaseTable& table = Db().BeginCreateTable(name);
    table.AddRowIDColumn();
    if (define)
      define(table);
    else
      TableTree::AddColumn(table, {"N", DT_INTEGER});
    table.EnsurePrimaryKey();
    Db().CommitCreateTable(table);
    return table;
  }
  // A user's temporary table (row id, Integer "N") made through db.
  static TQLXBaseTable& CreateTemporaryTable(TQLXLocalDatabaseManager& db, const std::string& name) {
    TQLXBaseTable& table = db.NewTemporaryTable(name, true);
    table.AddRowIDColumn();
    TableTree::AddColumn(table, {"N", DT_INTEGER});
    table.EnsurePrimaryKey();
    db.AddTemporaryTable(table);
    return table;
  }
  TQLXBaseTable& Table(const std::string& name, TQLXLocalDatabaseManager* db = nullptr) {
    TQLXLocalDatabaseManager& d = db ? *db : Db();
    return *d.Catalog().FindBaseTable(*d.Catalog().DefaultSchema(), name, true, true, nullptr);
  }

  // Rows: cells for the columns after the row id, in order.
  void InsertRows(const std::string& name, const std::vector<std::vector<Cell>>& rows) {
    TQLXTableManager& manager = static_cast<TQLXTableManager&>(
        Db().TableManagers().OpenManager(Table(name), TQLXConfigLockType::Shared));
    std::unique_ptr<TQLXRowsetRow> buffer = manager.NewRowBuffer();
    auto row = TQLXRowValues::Create<TQLXRowsetRowValues>(
        manager.GetRowsFile()->CharacterSet(), manager.Table().Columns(), manager);
    row->SetRow(buffer.get());
    for (const std::vector<Cell>& cells : rows) {
      row->SetAllNull();
      for (std::size_t i = 0; i < cells.size(); ++i) {
        if (!cells[i]) continue;
        TQLXRowValue& value = row->Value(static_cast<Int32>(i) + 1);
        if (value.Column().DataType() == DT_INTEGER)
          value.SetAsInteger(std::stoi(*cells[i]));
        else
          value.SetAsString(*cells[i]);
      }
      Int32 number = 0, version = 0, updateCount = 0;
      manager.InsertRow(*row, number, version, updateCount, false);
    }
    row->SetRow(nullptr);
    manager.Close(false, true, true);
  }
  void Insert(const std::string& name, const std::vector<Cell>& cells) {
    InsertRows(name, {cells});
  }
  // The rows 1 to count of column N.
  void InsertNumbers(const std::string& name, Int32 count) {
    std::vector<std::vector<Cell>> rows;
    for (Int32 n = 1; n <= count; ++n) rows.push_back({std::to_string(n)});
    InsertRows(name, rows);
  }
  // The live rows in row order, the cells after the row id joined by "|"
  // ("NULL" for NULL).
  std::vector<std::string> Rows(const std::string& name, TQLXLocalDatabaseManager* db = nullptr) {
    TQLXLocalDatabaseManager& d = db ? *db : Db();
    TQLXTableManager& manager = static_cast<TQLXTableManager&>(
        d.TableManagers().OpenManager(Table(name, &d), TQLXConfigLockType::Shared));
    std::unique_ptr<TQLXRowsetRow> buffer = manager.NewRowBuffer();
    auto row = TQLXRowValues::Create<TQLXRowsetRowValues>(
        manager.GetRowsFile()->CharacterSet(), manager.Table().Columns(), manager);
    row->SetRow(buffer.get());
    std::vector<std::string> rows;
    for (Int32 r = 1; manager.ReadRow(r, *buffer); ++r) {
      if (buffer->Status() != rows_file::STATUS_LIVE) continue;
      row->ResetValues();
      std::string text;
      for (Int32 i = 1; i < row->Count(); ++i) {
        if (i > 1) text += "|";
        text += row->Value(i).IsNull() ? "NULL" : row->Value(i).GetAsString();
      }
      rows.push_back(text);
    }
    row->SetRow(nullptr);
    manager.Close(false, true, true);
    return rows;
  }

  static std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Every file of folder (the lock file and folders left out) with its bytes.
  static std::map<std::string, std::string> FilesIn(const std::string& path) {
    std::map<std::string, std::string> found;
    if (!fs::is_directory(path)) return found;
    for (const auto& entry : fs::directory_iterator(path)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && name != "QLXDatabase.QLXLck")
        found[name] = Bytes(entry.path().string());
    }
    return found;
  }
  std::map<std::string, std::string> Files() { return FilesIn(Folder()); }
  // The names of the files whose name starts with prefix.
  std::vector<std::string> FilesOf(const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : Files())
      if (name.rfind(prefix, 0) == 0) names.push_back(name);
    return names;
  }

  // The catalog in memory is what the catalog file holds, and no catalog
  // update or lock is left.
  void ExpectCatalogSettled() {
    TQLXCatalog& catalog = Db().Catalog();
    EXPECT_FALSE(Db().CatalogManager().Updating());
    EXPECT_FALSE(catalog.HoldsLock(TQLXConfigLockType::Transaction));
    const std::string file = Bytes(Folder() + "QLXDatabase.QLXCat");
    ASSERT_GT(file.size(), std::size_t{CONFIG_FILE_HEADER_SIZE});
    TQLXMemoryStream stream(catalog.GetCharacterSet());
    catalog.SaveToStream(stream, false);
    const std::string memory(reinterpret_cast<const char*>(stream.Memory()),
                             static_cast<std::size_t>(stream.Size()));
    std::string body = file.substr(CONFIG_FILE_HEADER_SIZE);
    ASSERT_GE(body.size(), memory.size());
    EXPECT_EQ(body.substr(0, memory.size()), memory) << "the catalog in memory is not the file's";
    EXPECT_EQ(body.find_first_not_of('\0', memory.size()), std::string::npos);
  }

  // A user of the configuration without roles (made once).
  TQLXUser& AddUser(const std::string& name) { return peer->AddUser(name); }

  // Fills routine from its CREATE FUNCTION or PROCEDURE text, as the
  // statement handler will: its text from the kind word on, parameters and
  // result typed.
  void FillRoutine(TQLXRoutine& routine, const std::string& createSQL) {
    testing::FillRoutineFromText(*peer->session, routine, createSQL);
  }

  // A table of integers N with an index ByN on it.
  TQLXBaseTable& CreateIndexedTable(const std::string& name) {
    return CreateTable(name, [](TQLXBaseTable& table) {
      TableTree::AddColumn(table, {"N", DT_INTEGER});
      TableTree::AddIndex(table, "ByN", {"N"});
    });
  }
  // The keys of the table's index, counted through its navigator.
  Int32 KeyCount(const std::string& tableName, const std::string& indexName) {
    TQLXBaseTable& table = Table(tableName);
    TQLXTableManager& manager = static_cast<TQLXTableManager&>(
        Db().TableManagers().OpenManager(table, TQLXConfigLockType::Shared));
    const Int32 position = table.Indexes().FindByName(indexName, true)->IndexInOwner();
    const Int32 count = manager.IndexNavigator(position).GetRowCount();
    manager.Close(false, true, true);
    return count;
  }

  // The statuses sent since the last call.
  std::vector<std::string> TakeStatuses() {
    std::vector<std::string> taken;
    taken.swap(statuses);
    return taken;
  }

  testing::FakeSessionExec exec;
  testing::FakeSessionExecScope registered{exec};
  testing::TempFolder folder;
  std::unique_ptr<testing::ChildProcess> child;
  std::unique_ptr<DbPeer> peer;
  std::vector<std::string> statuses;
  std::vector<std::string> logged;
};

inline Int32 CodeOf(const std::function<void()>& step) {
  return testing::EngineErrorCode(step);
}

// The engine error step raises, with its code; none: code 0.
inline EQLXException ErrorOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const EQLXException& error) {
    return error;
  }
  return EQLXException(0, "");
}

}  // namespace qlx::ddl_test
