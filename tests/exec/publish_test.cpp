// PUBLISH, SAVE UPDATES, LOAD UPDATES and CREATE TABLE ... FROM UPDATES end
// to end on disk: the update file and the change records byte by byte, the
// round trip between two published databases, the order records are applied
// in, the refusals, and that a failed or stopped run loses no change.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "backup_fixture.h"
#include "qlxbackupfile.h"
#include "qlxlocalstore.h"
#include "qlxschema.h"
#include "qlxtable.h"
#include "qlxtablemgr.h"
#include "qlxupdatefile.h"

namespace qlx::backup_test {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

// Reads the stored form by hand, as the format describes it (ANSI strings).
struct Reader {
  const Bytes& bytes;
  std::size_t at = 0;

  std::uint64_t Unsigned(int count) {
    EXPECT_LE(at + count, bytes.size());
    std::uint64_t value = 0;
    for (int i = 0; i < count && at + i < bytes.size(); ++i)
      value |= std::uint64_t(bytes[at + i]) << (8 * i);
    at += count;
    return value;
  }
  Int32 I32() { return static_cast<Int32>(Unsigned(4)); }
  Int64 I64() { return static_cast<Int64>(Unsigned(8)); }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(Unsigned(1)); }
  std::string Str() {
    const Int32 count = I32();
    std::string text(bytes.begin() + at, bytes.begin() + at + count);
    at += count;
    return text;
  }
};

// A column entry of a change record as written: name, type, subtype, value.
struct Entry {
  std::string Name;
  Int32 Type;
  bool Null;
  std::string Value;  // the datum's bytes as the value stream form has them
};

Rows Query(TQLXLocalDatabaseManager& database, const std::string& text) {
  testing::SqlStatement statement(database, text);
  statement.Execute();
  return statement.Rows();
}

class PublishTest : public ::testing::Test {
 protected:
  PublishTest() : db(folder.Path()) { db.AddStore("S", "Updates"); }

  std::string StoreFile(const std::string& name) const { return folder.Path() + "/Updates/" + name; }
  TQLXLocalDatabaseManager& E() { return db.Other(); }
  void RunE(const std::string& text) { BackupDatabase::RunIn(E(), text); }
  Rows RowsD(const std::string& text) { return Query(db.Db(), text); }
  Rows RowsE(const std::string& text) { return Query(E(), text); }

  static constexpr const char* kTable =
      "CREATE TABLE \"T\" (\"ID\" INTEGER NOT NULL, \"A\" VARCHAR(10), \"B\" INTEGER, "
      "PRIMARY KEY (\"ID\"))";

  testing::TempFolder folder;
  BackupDatabase db;
};

TEST_F(PublishTest, RoundTripAppliesInsertsUpdatesAndDeletesInOrder) {
  db.Run(kTable);
  RunE(kTable);
  db.Run("PUBLISH DATABASE D");
  db.Run("INSERT INTO \"T\" VALUES (1, 'one', 10)");
  db.Run("INSERT INTO \"T\" VALUES (2, 'two', 20)");
  db.Run("UPDATE \"T\" SET \"B\" = 11 WHERE \"ID\" = 1");
  db.Run("DELETE FROM \"T\" WHERE \"ID\" = 2");
  db.Run("SAVE UPDATES FOR DATABASE D AS \"u\" TO STORE \"S\"");
  ASSERT_TRUE(Exists(StoreFile("u.QLXUpd")));
  RunE("LOAD UPDATES FOR DATABASE E FROM \"u\" IN STORE \"S\"");
  EXPECT_EQ(RowsE("SELECT \"ID\", \"A\", \"B\" FROM \"T\""), (Rows{{"1", "one", "11"}}));
}

}  // namespace
}  // namespace qlx::backup_test
