// A database "Stock" in a fresh configuration, and datasets opened on cursors
// of its database manager's OpenTable.
#pragma once

#include <filesystem>
#include <string>

#include "component_fixture.h"
#include "qlxcompbase.h"
#include "qlxcursor.h"
#include "qlxdbmgr.h"

namespace quillbase::testing {

// Opens dataSet on table of database, the cursor going back to the database
// when the dataset closes.
inline void OpenTable(TQLXDataSet& dataSet, TQLXDatabase& database, const std::string& table) {
  qlx::TQLXDatabaseManager* manager = database.Handle();
  qlx::TQLXCursor* cursor = nullptr;
  ConvertAllPolicy([&] { cursor = manager->OpenTable("", table, false, false); });
  dataSet.OpenWithCursor(cursor, [manager](qlx::TQLXCursor* c) {
    manager->FreeObject(qlx::TQLXDatabaseObjectKind::Cursor, c);
  });
}

// Points the runtime's engine at path and logs DefaultSession in.
inline TQLXSession& UseConfiguration(const std::string& path) {
  TQLXEngineSettings settings = DefaultEngine()->Settings();
  settings.ConfigPath = path;
  DefaultEngine()->SetSettings(settings);
  TQLXSession& session = *DefaultSession();
  UseAdministrator(session);
  return session;
}

class DataSetTest : public ComponentTest {
 protected:
  DataSetTest() {
    UseAdministrator(Session());
    std::filesystem::create_directory(Folder() + "/stock");
    AddDatabase(Session(), "Stock", Folder() + "/stock");
    database_.SetDatabaseName("Stock");
    database_.SetDatabase("Stock");
    database_.Open();
  }

  TQLXDatabase& Database() { return database_; }
  void Run(const std::string& sql) { database_.Execute(sql); }
  // Items (Id primary key, Name, Qty) with ids 1 .. count, Qty = 10 * id.
  void MakeItems(int count) {
    Run("CREATE TABLE Items (Id INTEGER PRIMARY KEY, Name VARCHAR(20), Qty INTEGER)");
    if (count == 0) return;
    database_.StartTransaction();
    for (int i = 1; i <= count; ++i)
      Run("INSERT INTO Items VALUES (" + std::to_string(i) + ", 'Item " + std::to_string(i) +
          "', " + std::to_string(i * 10) + ")");
    database_.Commit();
  }

  TQLXDatabase database_;
};

}  // namespace quillbase::testing
