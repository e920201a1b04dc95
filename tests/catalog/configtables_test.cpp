// The configuration's tables of log events, backups, updates and server
// sessions: each list class's table as the session builds it, checked
// against the tables' published layouts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qlxconfigtables.h"
#include "qlxenv.h"
#include "qlxmodule.h"
#include "qlxsystable.h"
#include "qlxtable.h"
#include "table_test_support.h"

namespace qlx {
namespace {

using table_test::TableTree;

// A column as the layouts write it: "VARCHAR(40) CI", "CLOB", "DECIMAL"...
struct Layout {
  std::string table;
  std::vector<std::pair<std::string, std::string>> columns;
  std::vector<std::string> indexes;
};

const std::vector<Layout>& Layouts() {
  static const std::vector<Layout> layouts = {
      {"LogEvents",
       {{"Category", "VARCHAR(15) CI"},
        {"Function", "VARCHAR(40) CI"},
        {"ErrorCode", "INTEGER"},
        {"Description", "CLOB"},
        {"LogTimeStamp", "TIMESTAMP"},
        {"Version", "DECIMAL"},
        {"Build", "INTEGER"},
        {"ProductType", "VARCHAR(40) CI"},
        {"User", "VARCHAR(40) CI"},
        {"Process", "VARCHAR(40) CI"},
        {"ThreadID", "INTEGER"},
        {"SessionID", "INTEGER"},
        {"SessionName", "VARCHAR(40) CI"},
        {"SessionDescription", "CLOB"},
        {"IPAddress", "VARCHAR(16) CI"},
        {"Encrypted", "BOOLEAN"}},
       {"Category", "Version", "User", "Process"}},
      {"Backups",
       {{"Name", "VARCHAR(255) CI"},
        {"Description", "CLOB"},
        {"DatabaseName", "VARCHAR(40) CI"},
        {"DatabasePath", "VARCHAR(255) CI"},
        {"CreatedOn", "TIMESTAMP"},
        {"CreatedBy", "VARCHAR(40)"},
        {"CompressionLevel", "INTEGER"},
        {"Size", "BIGINT"},
        {"IncludesCatalog", "BOOLEAN"},
        {"CatalogVersion", "DECIMAL"},
        {"NumTables", "INTEGER"},
        {"Tables", "CLOB"}},
       {"Name", "CreatedOn"}},
      {"Updates",
       {{"Name", "VARCHAR(255) CI"},
        {"Description", "CLOB"},
        {"DatabaseName", "VARCHAR(40) CI"},
        {"DatabasePath", "VARCHAR(255) CI"},
        {"CreatedOn", "TIMESTAMP"},
        {"CreatedBy", "VARCHAR(40)"},
        {"CompressionLevel", "INTEGER"},
        {"Size", "BIGINT"},
        {"NumTables", "INTEGER"},
        {"Tables", "CLOB"}},
       {"Name", "CreatedOn"}},
      {"ServerSessions",
       {{"ID", "INTEGER"},
        {"Name", "VARCHAR(40) CI"},
        {"Description", "CLOB"},
        {"Created", "TIMESTAMP"},
        {"LastConnected", "TIMESTAMP"},
        {"Connected", "BOOLEAN"},
        {"Encrypted", "BOOLEAN"},
        {"IPAddress", "VARCHAR(16) CI"},
        {"User", "VARCHAR(40) CI"},
        {"Process", "VARCHAR(40) CI"}},
       {"ID", "Name"}},
      {"ServerSessionLocks",
       {{"SessionID", "INTEGER"},
        {"SessionName", "VARCHAR(40) CI"},
        {"DatabaseName", "VARCHAR(40) CI"},
        {"ObjectName", "VARCHAR(40) CI"},
        {"ObjectType", "VARCHAR(15) CI"},
        {"LockType", "VARCHAR(15) CI"},
        {"Number", "INTEGER"}},
       {"SessionID", "SessionName", "DatabaseName"}},
      {"ServerSessionStatistics",
       {{"SessionID", "INTEGER"},
        {"SessionName", "VARCHAR(40) CI"},
        {"DatabaseName", "VARCHAR(40) CI"},
        {"TableName", "VARCHAR(40) CI"},
        {"BufferMgr", "VARCHAR(40) CI"},
        {"MaxBufferSize", "INTEGER"},
        {"CurrentBufferSize", "INTEGER"},
        {"Hits", "BIGINT"},
        {"Misses", "BIGINT"},
        {"HitRatio", "DECIMAL"},
        {"Reads", "BIGINT"},
        {"BytesRead", "BIGINT"},
        {"Writes", "BIGINT"},
        {"BytesWritten", "BIGINT"}},
       {"SessionID", "SessionName", "DatabaseName", "TableName"}},
  };
  return layouts;
}

// The layout text of a built column, in the layouts' own notation.
std::string LayoutOf(const TQLXColumn& column) {
  std::string text;
  switch (column.DataType()) {
    case DT_CHAR: text = "VARCHAR(" + std::to_string(column.Length()) + ")"; break;
    case DT_BLOB: text = column.SubType() == ST_CLOB ? "CLOB" : "BLOB"; break;
    case DT_INTEGER: text = "INTEGER"; break;
    case DT_BIGINT: text = "BIGINT"; break;
    case DT_BOOLEAN: text = "BOOLEAN"; break;
    case DT_TIMESTAMP: text = "TIMESTAMP"; break;
    case DT_DECIMAL:
      // Every DECIMAL of these tables keeps two places.
      text = column.Scale() == 2 ? "DECIMAL" : "DECIMAL scale " + std::to_string(column.Scale());
      break;
    default: text = "type " + std::to_string(column.DataType());
  }
  if ((column.Collation() & (1 << COLLATION_CI)) != 0) text += " CI";
  return text;
}

// The table as the session makes it: an empty system table that completes
// itself from the list class's descriptor.
TQLXBaseTable* BuildSystemTable(TableTree& tree, const TQLXSystemTableDef& def) {
  std::unique_ptr<TQLXConfigObject> member = tree.schema.BaseTables().NewMember();
  auto* table = static_cast<TQLXBaseTable*>(member.get());
  table->SetName(def.Name);
  table->SetSystem(true);
  table->SetReadOnly(true);
  table->SetSystemTableClass(&def);
  table->SetCompletionPending(true);
  tree.schema.BaseTables().Add(table);
  member.release();
  table->EnsureComplete();
  return table;
}

// Each list class names its table, the registry finds it by that name, and
// the table built from it has exactly the published columns (in order after
// the row id, with types, lengths, scale and case-insensitivity) and one
// plain index per listed column. CreatedBy is the one name column that
// compares with case.
TEST(ConfigTables, EachListBuildsItsPublishedTable) {
  TQLXLogEvents logEvents(nullptr);
  TQLXBackups backups(nullptr);
  TQLXUpdates updates(nullptr);
  TQLXServerSessions sessions(nullptr);
  TQLXServerSessionLocks locks(nullptr);
  TQLXServerStatistics statistics(nullptr);
  const std::vector<std::pair<const TQLXConfigObjects*, const TQLXSystemTableDef*>> lists = {
      {&logEvents, &TQLXLogEvents::SystemTableDef()},
      {&backups, &TQLXBackups::SystemTableDef()},
      {&updates, &TQLXUpdates::SystemTableDef()},
      {&sessions, &TQLXServerSessions::SystemTableDef()},
      {&locks, &TQLXServerSessionLocks::SystemTableDef()},
      {&statistics, &TQLXServerStatistics::SystemTableDef()}};
  ASSERT_EQ(lists.size(), Layouts().size());

  for (size_t i = 0; i < lists.size(); ++i) {
    const Layout& layout = Layouts()[i];
    const auto [list, def] = lists[i];
    SCOPED_TRACE(layout.table);
    EXPECT_EQ(list->GetSystemTableName(), layout.table);
    EXPECT_EQ(list->Count(), 0);
    EXPECT_EQ(FindSystemTableDef(layout.table), def);

    TableTree tree;
    const TQLXBaseTable* table = BuildSystemTable(tree, *def);
    ASSERT_EQ(table->Columns().Count(), static_cast<Int32>(layout.columns.size()) + 1);
    EXPECT_EQ(table->Columns().GetItem(0)->Name(), "__RowID");
    for (size_t c = 0; c < layout.columns.size(); ++c) {
      const TQLXColumn& column = *table->Columns().GetItem(static_cast<Int32>(c) + 1);
      EXPECT_EQ(std::make_pair(column.Name(), LayoutOf(column)), layout.columns[c]);
    }
    // The hidden primary key's index comes first.
    ASSERT_EQ(table->Indexes().Count(), static_cast<Int32>(layout.indexes.size()) + 1);
    for (size_t x = 0; x < layout.indexes.size(); ++x) {
      const TQLXIndex& index = *table->Indexes().GetItem(static_cast<Int32>(x) + 1);
      EXPECT_EQ(index.Name(), layout.indexes[x]);
      EXPECT_EQ(index.IndexType(), INDEX_TYPE_INDEX);
      ASSERT_EQ(index.IndexColumns().Count(), 1);
      EXPECT_EQ(index.IndexColumns().GetItem(0)->GetName(), layout.indexes[x]);
    }
  }
}

// The definition sizes follow the configuration's character set.
TEST(ConfigTables, DefinitionSizesFollowTheCharacterSet) {
  for (const auto& [characterSet, blobBlockSize] :
       {std::pair{CHARSET_ANSI, 64}, std::pair{CHARSET_UNICODE, 128}}) {
    TableTree tree(characterSet);
    const TQLXBaseTable* table = BuildSystemTable(tree, TQLXBackups::SystemTableDef());
    EXPECT_EQ(table->BlobBlockSize(), blobBlockSize);
    EXPECT_EQ(table->MaxRowBufferSize(), 4096);
    EXPECT_EQ(table->MaxIndexBufferSize(), 8192);
    EXPECT_EQ(table->MaxBlobBufferSize(), 4096);
  }
}

// Every list class that describes a table is registered; Modules was once
// left out, so the session could not find it.
TEST(ConfigTables, ModulesTableIsRegistered) {
  EXPECT_EQ(FindSystemTableDef("modules"), &TQLXModules::SystemTableDef());
  EXPECT_EQ(TQLXModules(nullptr).GetSystemTableName(), "Modules");
}

}  // namespace
}  // namespace qlx
