// PUBLISH, SAVE UPDATES, LOAD UPDATES and CREATE TABLE ... FROM UPDATES end
// to end on disk: the update file and the change records byte by byte, the
// round trip between two published databases, the order records are applied
// in, the refusals, and that a failed or stopped run loses no change.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "backup_fixture.h"
#include "qlxbackupfile.h"
#include "qlxcolumn.h"
#include "qlxcompressmgr.h"
#include "qlxlocalstore.h"
#include "qlxlogmgr.h"
#include "qlxprivilege.h"
#include "qlxstore.h"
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

// Builds update files by hand, as the format describes them.
struct Writer {
  Bytes bytes;
  void I32(Int32 v) { for (int i = 0; i < 4; ++i) bytes.push_back(std::uint8_t(std::uint32_t(v) >> (8 * i))); }
  void I64(Int64 v) { for (int i = 0; i < 8; ++i) bytes.push_back(std::uint8_t(std::uint64_t(v) >> (8 * i))); }
  void Str(const std::string& t) {
    I32(static_cast<Int32>(t.size()));
    bytes.insert(bytes.end(), t.begin(), t.end());
  }
  void Raw(const Bytes& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
};

// An insert record of one INTEGER column "ID" (type and subtype as given).
Bytes InsertRecord(const std::string& publishID, Int64 stamp, Int32 type, Int32 subType, Int32 id) {
  Writer w;
  w.I32(1);
  w.Str(publishID);
  w.I32(1);
  w.I64(stamp);
  w.I32(1);
  w.Str("ID");
  w.I32(type);
  w.I32(subType);
  w.bytes.push_back(0);
  w.I32(id);
  return w.bytes;
}

// An update file: header of the tables' sections (name, records), records
// stored raw (compression 0) unless level says otherwise.
Bytes UpdateFile(const TQLXDigest& signature, const std::vector<std::pair<std::string, std::vector<Bytes>>>& tables,
                 Int32 level = 0) {
  Writer front;
  front.Raw(Bytes(signature.Digest().begin(), signature.Digest().end()));
  front.Str("");
  front.Str("X");
  front.Str("X");
  front.I64(0);
  front.Str("Admin");
  front.I32(level);
  front.I32(static_cast<Int32>(tables.size()));
  std::size_t entries = 0;
  for (const auto& table : tables) entries += 4 + table.first.size() + 16;
  // The entries follow the fixed fields; their size is known before writing them.
  Writer sections;
  std::vector<std::pair<Int64, Int64>> places;
  const Int64 first = 4 + static_cast<Int64>(front.bytes.size() + entries);
  for (const auto& table : tables) {
    const Int64 start = first + static_cast<Int64>(sections.bytes.size());
    for (const Bytes& record : table.second) {
      sections.I32(static_cast<Int32>(record.size()));
      sections.Raw(record);
    }
    places.push_back({start, first + static_cast<Int64>(sections.bytes.size()) - start});
  }
  for (std::size_t i = 0; i < tables.size(); ++i) {
    front.Str(tables[i].first);
    front.I64(places[i].first);
    front.I64(places[i].second);
  }
  Writer file;
  file.I32(static_cast<Int32>(front.bytes.size()));
  file.Raw(front.bytes);
  file.Raw(sections.bytes);
  return file.bytes;
}

TQLXBaseTable& TableOf(TQLXLocalDatabaseManager& database, const std::string& name) {
  return *database.Catalog().FindBaseTable(*database.Catalog().DefaultSchema(), name, true, true,
                                           nullptr);
}

// ----- The stored forms ---------------------------------------------------------------------

// Mode 0 logs the one changed column of an update, mode 1 every column.
TEST(PublishFormat, UpdateFileAndChangeRecordsByteByByteInBothModes) {
  for (const Int32 mode : {0, 1}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    testing::TempFolder folder;
    BackupDatabase db(folder.Path());
    db.AddStore("S", "Updates");
    db.Run("CREATE TABLE \"T\" (\"ID\" INTEGER NOT NULL, \"A\" VARCHAR(10), \"B\" INTEGER, "
           "PRIMARY KEY (\"ID\"))");
    db.Run(std::string("PUBLISH DATABASE D TABLES \"T\"") + (mode == 1 ? " BY ROW" : ""));
    db.Run("INSERT INTO \"T\" VALUES (7, 'ab', 5)");
    db.Run("UPDATE \"T\" SET \"B\" = 6 WHERE \"ID\" = 7");
    db.Run("DELETE FROM \"T\" WHERE \"ID\" = 7");
    db.Run("SAVE UPDATES FOR DATABASE D AS \" u \" TO STORE \"S\" DESCRIPTION 'desc' COMPRESSION 0");
    TQLXBaseTable& table = TableOf(db.Db(), "T");
    const std::string id = table.PublishID();
    ASSERT_FALSE(id.empty());
    auto column = [&](const std::string& name) {
      return static_cast<TQLXColumn*>(table.Columns().FindByName(name, true));
    };

    const Bytes file = ReadBytes(folder.Path() + "/Updates/u.QLXUpd");
    Reader r{file};
    const Int32 headerLength = r.I32();
    const Bytes digest(file.begin() + 4, file.begin() + 20);
    EXPECT_EQ(digest, Bytes(db.Session().SignatureDigest().Digest().begin(),
                            db.Session().SignatureDigest().Digest().end()));
    r.at = 20;
    EXPECT_EQ(r.Str(), "desc");
    EXPECT_EQ(r.Str(), "D");
    EXPECT_EQ(r.Str(), db.Entry().Path());
    const Int64 createdOn = r.I64();
    EXPECT_EQ(r.Str(), db.Session().GetCurrentUserName());
    EXPECT_EQ(r.I32(), 0);  // CompressionLevel
    EXPECT_EQ(r.I32(), 1);  // NumTables
    EXPECT_EQ(r.Str(), "T");
    const Int64 offset = r.I64();
    const Int64 size = r.I64();
    EXPECT_EQ(static_cast<Int64>(r.at), 4 + headerLength);
    EXPECT_EQ(offset, 4 + headerLength);
    EXPECT_EQ(offset + size, static_cast<Int64>(file.size()));

    // Each record: Int32 n, then the record; its entries name, type, subtype, value.
    auto entry = [&](const std::string& name, const std::function<void()>& value) {
      EXPECT_EQ(r.Str(), name);
      EXPECT_EQ(r.I32(), column(name)->DataType());
      EXPECT_EQ(r.I32(), column(name)->SubType());
      EXPECT_EQ(r.Byte(), 0);  // not NULL
      value();
    };
    auto integer = [&](Int32 v) { return [&r, v] { EXPECT_EQ(r.I32(), v); }; };
    auto text = [&](const std::string& v) { return [&r, v] { EXPECT_EQ(r.Str(), v); }; };
    Int64 stamps[3] = {};
    for (Int32 operation = 1; operation <= 3; ++operation) {
      SCOPED_TRACE("operation " + std::to_string(operation));
      const Int32 n = r.I32();
      const std::size_t end = r.at + n;
      EXPECT_EQ(r.I32(), 1);  // manifest: this table only
      EXPECT_EQ(r.Str(), id);
      EXPECT_EQ(r.I32(), operation);
      stamps[operation - 1] = r.I64();
      if (operation != 1) {
        EXPECT_EQ(r.I32(), 1);  // key: the primary key as stored before
        entry("ID", integer(7));
      }
      if (operation == 1) {
        EXPECT_EQ(r.I32(), 3);
        entry("ID", integer(7));
        entry("A", text("ab"));
        entry("B", integer(5));
      } else if (operation == 2 && mode == 0) {
        EXPECT_EQ(r.I32(), 1);
        entry("B", integer(6));
      } else if (operation == 2) {
        EXPECT_EQ(r.I32(), 3);
        entry("ID", integer(7));
        entry("A", text("ab"));
        entry("B", integer(6));
      }
      EXPECT_EQ(r.at, end);
    }
    EXPECT_EQ(r.at, file.size());
    EXPECT_LT(stamps[0], stamps[1]);
    EXPECT_LT(stamps[1], stamps[2]);
    EXPECT_EQ(createdOn, stamps[2]);  // the last record's time stamp
    // The logs were emptied: a second save without change writes no file.
    fs::remove(folder.Path() + "/Updates/u.QLXUpd");
    db.Run("SAVE UPDATES FOR DATABASE D AS \"u\" TO STORE \"S\" IF NOT EMPTY");
    EXPECT_FALSE(Exists(folder.Path() + "/Updates/u.QLXUpd"));
  }
}

// A compressed file carries each record as its own zlib stream and loads
// the same rows.
TEST_F(PublishTest, CompressedFileLoadsTheSameRows) {
  db.Run(kTable);
  RunE(kTable);
  db.Run("PUBLISH DATABASE D");
  for (int i = 0; i < 50; ++i)
    db.Run("INSERT INTO \"T\" VALUES (" + std::to_string(i) + ", 'row', " + std::to_string(i * 2) + ")");
  db.Run("UPDATE \"T\" SET \"A\" = 'changed' WHERE \"ID\" < 10");
  db.Run("SAVE UPDATES FOR DATABASE D AS \"u\" TO STORE \"S\" COMPRESSION 9");
  RunE("LOAD UPDATES FOR DATABASE E FROM \"u\" IN STORE \"S\"");
  const std::string query = "SELECT \"ID\", \"A\", \"B\" FROM \"T\" ORDER BY \"ID\"";
  EXPECT_EQ(RowsE(query), RowsD(query));
  EXPECT_EQ(RowsE(query).size(), 50u);
}

// Under the Unicode character set every string of the file and the records
// is two bytes a character; the round trip and the description hold.
TEST(PublishUnicode, RoundTripAndDescriptionUnderUnicode) {
  testing::TempFolder folder;
  BackupDatabase db(folder.Path(), 1);
  db.AddStore("S", "Updates");
  const std::string table =
      "CREATE TABLE \"T\" (\"ID\" INTEGER NOT NULL, \"A\" VARCHAR(10), PRIMARY KEY (\"ID\"))";
  db.Run(table);
  BackupDatabase::RunIn(db.Other(), table);
  db.Run("PUBLISH DATABASE D");
  db.Run("INSERT INTO \"T\" VALUES (1, 'one')");
  db.Run("UPDATE \"T\" SET \"A\" = 'uno'");
  db.Run("SAVE UPDATES FOR DATABASE D AS \"u\" TO STORE \"S\" COMPRESSION 0");
  const Bytes file = ReadBytes(folder.Path() + "/Updates/u.QLXUpd");
  // Description: an empty string; DatabaseName "D" in UTF-16.
  ASSERT_GT(file.size(), 30u);
  EXPECT_EQ(Bytes(file.begin() + 20, file.begin() + 30), (Bytes{0, 0, 0, 0, 1, 0, 0, 0, 'D', 0}));
  BackupDatabase::RunIn(db.Other(), "LOAD UPDATES FOR DATABASE E FROM \"u\" IN STORE \"S\"");
  EXPECT_EQ(Query(db.Other(), "SELECT \"ID\", \"A\" FROM \"T\""), (Rows{{"1", "uno"}}));
  db.Run("CREATE TABLE \"Seen\" FROM UPDATES \"u\" IN STORE \"S\"");
  EXPECT_EQ(Query(db.Db(), "SELECT \"RowData\" FROM \"Seen\" ORDER BY \"UpdateTimeStamp\""),
            (Rows{{"ID: 1\r\nA: one\r\n"}, {"A: uno\r\n"}}));
}

// ----- Round trips and the order of records -------------------------------------------------

TEST_F(PublishTest, RoundTripStopsWhereTheChangeStarted) {
  db.Run(kTable);
  RunE(kTable);
  db.Run("PUBLISH DATABASE D");
  RunE("PUBLISH DATABASE E");
  db.Run("INSERT INTO \"T\" VALUES (1, 'one', 10)");
  db.Run("INSERT INTO \"T\" VALUES (2, 'two', 20)");
  db.Run("UPDATE \"T\" SET \"B\" = 11 WHERE \"ID\" = 1");
  db.Run("DELETE FROM \"T\" WHERE \"ID\" = 2");
  db.Run("SAVE UPDATES FOR DATABASE D AS \"ab\" TO STORE \"S\"");
  RunE("LOAD UPDATES FOR DATABASE E FROM \"ab\" IN STORE \"S\"");
  EXPECT_EQ(RowsE("SELECT \"ID\", \"A\", \"B\" FROM \"T\""), (Rows{{"1", "one", "11"}}));

  // E logged each applied record with the manifest [D, E].
  RunE("SAVE UPDATES FOR DATABASE E AS \"ba\" TO STORE \"S\"");
  RunE("CREATE TABLE \"Seen\" FROM UPDATES \"ba\" IN STORE \"S\"");
  const std::string manifest =
      TableOf(db.Db(), "T").PublishID() + "\r\n" + TableOf(E(), "T").PublishID();
  const Rows seen = RowsE("SELECT \"UpdateType\", \"Manifest\" FROM \"Seen\"");
  ASSERT_EQ(seen.size(), 4u);
  for (const auto& row : seen) EXPECT_EQ(row[1], manifest);

  // Back in D every record is skipped: nothing changes and nothing is logged.
  db.Run("LOAD UPDATES FOR DATABASE D FROM \"ba\" IN STORE \"S\"");
  EXPECT_EQ(RowsD("SELECT \"ID\", \"A\", \"B\" FROM \"T\""), (Rows{{"1", "one", "11"}}));
  db.Run("SAVE UPDATES FOR DATABASE D AS \"again\" TO STORE \"S\" IF NOT EMPTY");
  EXPECT_FALSE(Exists(StoreFile("again.QLXUpd")));
}

// Records of two tables apply in time-stamp order, not table by table: the
// child row is deleted before its parent, which table order would break.
TEST_F(PublishTest, TwoTablesInterleaveByTimeStamp) {
  const char* parent = "CREATE TABLE \"P\" (\"ID\" INTEGER NOT NULL, PRIMARY KEY (\"ID\"))";
  const char* child =
      "CREATE TABLE \"C\" (\"ID\" INTEGER NOT NULL, \"P\" INTEGER, PRIMARY KEY (\"ID\"), "
      "FOREIGN KEY (\"P\") REFERENCES \"P\" (\"ID\"))";
  for (const char* text : {parent, child}) {
    db.Run(text);
    RunE(text);
  }
  db.Run("PUBLISH DATABASE D");
  db.Run("INSERT INTO \"P\" VALUES (1)");
  db.Run("INSERT INTO \"C\" VALUES (10, 1)");
  db.Run("DELETE FROM \"C\" WHERE \"ID\" = 10");
  db.Run("DELETE FROM \"P\" WHERE \"ID\" = 1");
  db.Run("INSERT INTO \"P\" VALUES (2)");
  db.Run("INSERT INTO \"C\" VALUES (20, 2)");
  db.Run("SAVE UPDATES FOR DATABASE D AS \"u\" TO STORE \"S\"");
  RunE("LOAD UPDATES FOR DATABASE E FROM \"u\" IN STORE \"S\"");
  EXPECT_EQ(RowsE("SELECT \"ID\" FROM \"P\""), (Rows{{"2"}}));
  EXPECT_EQ(RowsE("SELECT \"ID\", \"P\" FROM \"C\""), (Rows{{"20", "2"}}));
}

// On equal time stamps the parent's record comes first, whatever order the
// file lists the tables in.
TEST_F(PublishTest, OnEqualTimeStampsTheParentTableComesFirst) {
  RunE("CREATE TABLE \"P\" (\"ID\" INTEGER NOT NULL, PRIMARY KEY (\"ID\"))");
  RunE("CREATE TABLE \"C\" (\"ID\" INTEGER NOT NULL, PRIMARY KEY (\"ID\"), "
       "FOREIGN KEY (\"ID\") REFERENCES \"P\" (\"ID\"))");
  TQLXColumn& id = *static_cast<TQLXColumn*>(TableOf(E(), "P").Columns().FindByName("ID", true));
  const Int64 stamp = 1000;
  fs::create_directories(folder.Path() + "/Updates");
  WriteBytes(StoreFile("tie.QLXUpd"),
             UpdateFile(db.Session().SignatureDigest(),
                        {{"C", {InsertRecord("x", stamp, id.DataType(), id.SubType(), 5)}},
                         {"P", {InsertRecord("x", stamp, id.DataType(), id.SubType(), 5)}}}));
  RunE("LOAD UPDATES FOR DATABASE E FROM \"tie\" IN STORE \"S\"");
  EXPECT_EQ(RowsE("SELECT \"ID\" FROM \"C\""), (Rows{{"5"}}));
}

// ----- Missing rows, triggers, stops ----------------------------------------------------

class PublishLoadTest : public PublishTest {
 protected:
  // D logs an update and a delete of rows E lacks, and an insert of 3.
  void SetUp() override {
    db.Run(kTable);
    RunE(kTable);
    db.Run("INSERT INTO \"T\" VALUES (7, 'seven', 70)");
    db.Run("INSERT INTO \"T\" VALUES (8, 'eight', 80)");
    db.Run("PUBLISH DATABASE D");
    db.Run("INSERT INTO \"T\" VALUES (3, 'three', 30)");
    db.Run("UPDATE \"T\" SET \"B\" = 71 WHERE \"ID\" = 7");
    db.Run("DELETE FROM \"T\" WHERE \"ID\" = 8");
    db.Run("SAVE UPDATES FOR DATABASE D AS \"u\" TO STORE \"S\"");
  }
  Rows RowsOfE() { return RowsE("SELECT \"ID\", \"B\" FROM \"T\" ORDER BY \"ID\""); }
  static constexpr const char* kLoad = "LOAD UPDATES FOR DATABASE E FROM \"u\" IN STORE \"S\"";
};

TEST_F(PublishLoadTest, AMissingRowForAnUpdateFailsTheWholeLoadUnlessIgnored) {
  const auto [code, message] = ErrorOf([&] { RunE(kLoad); });
  EXPECT_EQ(code, 1305);
  EXPECT_EQ(message,
            "Error loading the updates for the database E (No row found in the table T with the "
            "primary key values of 7)");
  EXPECT_EQ(RowsOfE(), Rows{});  // the insert of 3 was rolled back
  // Ignored, the update is skipped; the delete of a missing row always is.
  RunE(std::string(kLoad) + " IGNORE MISSING UPDATES");
  EXPECT_EQ(RowsOfE(), (Rows{{"3", "30"}}));
}

TEST_F(PublishLoadTest, AStoppedLoadChangesNothingAndAnswersFalse) {
  RunE("INSERT INTO \"T\" VALUES (7, 'seven', 70)");
  db.Session().ProgressObject().SetInterval(0);
  db.Session().SetOnProgress([](TQLXSessionManager&, Int32 percent, bool& proceed) {
    if (percent > 0) proceed = false;
  });
  TQLXLoadUpdatesOptions options;
  options.UpdateName = "u";
  options.StoreName = "S";
  EXPECT_FALSE(db.Session().LoadUpdates("E", options));
  db.Session().SetOnProgress(nullptr);
  EXPECT_EQ(RowsOfE(), (Rows{{"7", "70"}}));
  EXPECT_TRUE(db.Session().LoadUpdates("E", options));
  EXPECT_EQ(RowsOfE(), (Rows{{"3", "30"}, {"7", "71"}}));
}

// An ERROR LOAD UPDATE trigger that handles the failure drops the record; one
// that asks to retry has the record applied again.
TEST_F(PublishLoadTest, ErrorLoadUpdateTriggersDropOrRetryARecord) {
  RunE("CREATE TRIGGER \"drop\" ERROR LOAD UPDATE ON \"T\" BEGIN END");
  RunE(kLoad);
  EXPECT_EQ(RowsOfE(), (Rows{{"3", "30"}}));

  RunE("DELETE FROM \"T\"");
  RunE("DROP TRIGGER \"drop\" FROM \"T\"");
  RunE("CREATE TRIGGER \"retry\" ERROR LOAD UPDATE ON \"T\" BEGIN "
       "EXECUTE IMMEDIATE 'INSERT INTO \"T\" VALUES (7, ''made'', 0)'; RETRY; END");
  RunE(kLoad);
  EXPECT_EQ(RowsOfE(), (Rows{{"3", "30"}, {"7", "71"}}));
}

TEST_F(PublishLoadTest, DisabledTriggersStayOutOfTheLoadAndComeBackAfter) {
  RunE("CREATE TABLE \"Loaded\" (\"ID\" INTEGER)");
  RunE("CREATE TRIGGER \"seen\" AFTER LOAD UPDATE ON \"T\" BEGIN "
       "EXECUTE IMMEDIATE 'INSERT INTO \"Loaded\" VALUES (?)' USING NewRow.\"ID\"; END");
  RunE(std::string(kLoad) + " IGNORE MISSING UPDATES DISABLE TRIGGERS");
  EXPECT_EQ(RowsE("SELECT COUNT(*) FROM \"Loaded\""), (Rows{{"0"}}));
  RunE("DELETE FROM \"T\"");
  RunE(std::string(kLoad) + " IGNORE MISSING UPDATES");
  EXPECT_EQ(RowsE("SELECT \"ID\" FROM \"Loaded\""), (Rows{{"3"}}));
}

// ----- Publishing itself ------------------------------------------------------------------

// Unpublishing keeps the log as ".Old" and ends logging; publishing again
// gives a new identity and an empty log. The statements log their settings.
TEST_F(PublishTest, UnpublishKeepsTheLogAsideAndStatementsLogTheirSettings) {
  auto lastEvent = [&] {
    TQLXLogManager& log = *db.Session().LogManager();
    TQLXLogEvent event(&log);
    std::tuple<Int32, Int32, std::string> last;
    log.BeginRead();
    for (bool more = log.ReadFirstEvent(event); more; more = log.ReadNextEvent(event))
      last = {event.RequestCode, event.ErrorCode, event.Description};
    log.EndRead();
    return last;
  };
  db.Run(kTable);
  db.Run("CREATE TABLE \"U\" (\"ID\" INTEGER NOT NULL, PRIMARY KEY (\"ID\"))");
  db.Run("PUBLISH DATABASE D TABLES \"T\", \"U\" BY ROW");
  EXPECT_EQ(lastEvent(), std::make_tuple(55, 0, std::string("Database: D Tables: T, U")));
  const std::string first = TableOf(db.Db(), "T").PublishID();
  EXPECT_EQ(TableOf(db.Db(), "T").PublishValue(), 1);
  db.Run("INSERT INTO \"T\" VALUES (1, 'one', 10)");
  db.Run("UNPUBLISH DATABASE D TABLES \"T\"");
  EXPECT_EQ(lastEvent(), std::make_tuple(56, 0, std::string("Database: D Tables: T")));
  EXPECT_FALSE(TableOf(db.Db(), "T").Published());
  EXPECT_TRUE(Exists(db.TableFile("T", ".QLXPbl.Old")));
  EXPECT_FALSE(Exists(db.TableFile("T", ".QLXPbl")));
  // The table reads and writes under its new structure, and logs nothing.
  db.Run("INSERT INTO \"T\" VALUES (2, 'two', 20)");
  EXPECT_EQ(RowsD("SELECT COUNT(*) FROM \"T\""), (Rows{{"2"}}));
  EXPECT_EQ(ErrorOf([&] { db.Run("SAVE UPDATES FOR DATABASE D AS \"u\" TO STORE \"S\" TABLES \"T\""); })
                .second,
            "Error saving updates for the database D (The table T is not published)");
  db.Run("PUBLISH DATABASE D");
  EXPECT_NE(TableOf(db.Db(), "T").PublishID(), first);
  db.Run("SAVE UPDATES FOR DATABASE D AS \"u\" TO STORE \"S\" DESCRIPTION 'd' COMPRESSION 2 "
         "IF NOT EMPTY");
  EXPECT_FALSE(Exists(StoreFile("u.QLXUpd")));
  EXPECT_EQ(lastEvent(), std::make_tuple(57, 0,
                                         std::string("Database: D Updates Name: u Destination: S "
                                                     "Tables: All Tables Description: d Compression: 2")));
  db.Run("UPDATE \"T\" SET \"A\" = 'x'");
  db.Run("SAVE UPDATES FOR DATABASE D AS \"u\" TO STORE \"S\"");
  RunE(kTable);
  RunE("INSERT INTO \"T\" VALUES (1, 'one', 10)");
  RunE("INSERT INTO \"T\" VALUES (2, 'two', 20)");
  RunE("LOAD UPDATES FOR DATABASE E FROM \"u\" IN STORE \"S\" TABLES \"T\"");
  EXPECT_EQ(lastEvent(), std::make_tuple(59, 0,
                                         std::string("Database: E Updates Name: u Destination: S "
                                                     "Tables: T")));
  EXPECT_EQ(RowsE("SELECT \"A\" FROM \"T\""), (Rows{{"x"}, {"x"}}));
}

// ----- Saves that fail or write nothing -----------------------------------------------------

TEST_F(PublishTest, SaveWithoutTablesOverAnUnpublishedTableFails) {
  db.Run(kTable);
  db.Run("CREATE TABLE \"U\" (\"ID\" INTEGER NOT NULL, PRIMARY KEY (\"ID\"))");
  db.Run("PUBLISH DATABASE D TABLES \"T\"");
  // No change anywhere: IF NOT EMPTY writes nothing and raises nothing.
  db.Run("SAVE UPDATES FOR DATABASE D AS \"u\" TO STORE \"S\" IF NOT EMPTY");
  EXPECT_FALSE(Exists(StoreFile("u.QLXUpd")));
  db.Run("INSERT INTO \"T\" VALUES (1, 'one', 10)");
  const auto [code, message] =
      ErrorOf([&] { db.Run("SAVE UPDATES FOR DATABASE D AS \"u\" TO STORE \"S\""); });
  EXPECT_EQ(code, 1304);
  EXPECT_EQ(message, "Error saving updates for the database D (The table U is not published)");
  EXPECT_FALSE(Exists(StoreFile("u.QLXUpd")));
  EXPECT_FALSE(Exists(StoreFile("u.QLXUpd.Tmp")));
  // The record is still in T's log.
  db.Run("SAVE UPDATES FOR DATABASE D AS \"u\" TO STORE \"S\" TABLES \"T\"");
  RunE(kTable);
  RunE("LOAD UPDATES FOR DATABASE E FROM \"u\" IN STORE \"S\"");
  EXPECT_EQ(RowsE("SELECT \"ID\" FROM \"T\""), (Rows{{"1"}}));
}

// A rename that fails keeps the complete ".Tmp" and every change record.
TEST_F(PublishTest, FailedRenameKeepsTheLogsAndTheTmpFile) {
  db.Run(kTable);
  db.Run("PUBLISH DATABASE D");
  db.Run("INSERT INTO \"T\" VALUES (1, 'one', 10)");
  fs::create_directories(StoreFile("u.QLXUpd"));
  fs::create_directories(StoreFile("u.QLXUpd") + "/in the way");
  EXPECT_NE(ErrorOf([&] { db.Run("SAVE UPDATES FOR DATABASE D AS \"u\" TO STORE \"S\""); }).first, 0);
  EXPECT_TRUE(Exists(StoreFile("u.QLXUpd.Tmp")));
  fs::remove_all(StoreFile("u.QLXUpd"));
  db.Run("SAVE UPDATES FOR DATABASE D AS \"u\" TO STORE \"S\"");
  RunE(kTable);
  RunE("LOAD UPDATES FOR DATABASE E FROM \"u\" IN STORE \"S\"");
  EXPECT_EQ(RowsE("SELECT \"ID\" FROM \"T\""), (Rows{{"1"}}));
}

// ----- Names, rights and stores -------------------------------------------------------------

TEST_F(PublishTest, FileNamesThatAreNotPlainAreRefusedBeforeAnyFileIsTouched) {
  db.Run(kTable);
  db.Run("PUBLISH DATABASE D");
  db.Run("INSERT INTO \"T\" VALUES (1, 'one', 10)");
  for (const char* name : {"../x", "a/b", "/x"}) {
    SCOPED_TRACE(name);
    const std::string quoted = std::string("\"") + name + "\"";
    for (const std::string& text :
         {"SAVE UPDATES FOR DATABASE D AS " + quoted + " TO STORE \"S\"",
          "LOAD UPDATES FOR DATABASE D FROM " + quoted + " IN STORE \"S\"",
          "CREATE TABLE \"F\" FROM UPDATES " + quoted + " IN STORE \"S\""}) {
      const auto [code, message] = ErrorOf([&] { db.Run(text); });
      EXPECT_EQ(code, 1306) << text;
      EXPECT_EQ(message.rfind("Error with the store S (The file name ", 0), 0u) << message;
    }
  }
  EXPECT_FALSE(Exists(folder.Path() + "/x.QLXUpd"));
  EXPECT_FALSE(Exists(folder.Path() + "/Updates/a"));
  // The records are all still there.
  db.Run("SAVE UPDATES FOR DATABASE D AS \"u\" TO STORE \"S\"");
  EXPECT_TRUE(Exists(StoreFile("u.QLXUpd")));
}

TEST_F(PublishTest, RightsOnTheStoreAndRemoteStores) {
  db.Run(kTable);
  db.Run("PUBLISH DATABASE D");
  db.Run("INSERT INTO \"T\" VALUES (1, 'one', 10)");
  db.Run("SAVE UPDATES FOR DATABASE D AS \"u\" TO STORE \"S\"");
  TQLXUser& user = db.AddUser("U");
  auto& store = *static_cast<TQLXStore*>(db.Session().Config()->Stores().FindByName("S", true));
  for (const Int32 privilege : {pkSelect, pkMaintain}) db.Grant(db.Entry(), user, privilege);
  db.Grant(store, user, pkSelect);
  {
    TQLXRunAsUser as(db.Db(), &user);
    // Select reads the store but does not write it.
    EXPECT_EQ(ErrorOf([&] { db.Run("SAVE UPDATES FOR DATABASE D AS \"v\" TO STORE \"S\""); }).first,
              503);
    // Select is enough to load (D's own records, each skipped).
    EXPECT_EQ(ErrorOf([&] { db.Run("LOAD UPDATES FOR DATABASE D FROM \"u\" IN STORE \"S\""); }).first,
              0);
  }
  // A store the user sees (Execute) but may not read: refused before the file is opened.
  TQLXUser& other = db.AddUser("V");
  for (const Int32 privilege : {pkSelect, pkMaintain, pkCreate}) db.Grant(db.Entry(), other, privilege);
  db.Grant(store, other, pkExecute);
  {
    TQLXRunAsUser as(db.Db(), &other);
    EXPECT_EQ(ErrorOf([&] { db.Run("LOAD UPDATES FOR DATABASE D FROM \"u\" IN STORE \"S\""); }).first,
              503);
    EXPECT_EQ(ErrorOf([&] { db.Run("CREATE TABLE \"F\" FROM UPDATES \"u\" IN STORE \"S\""); }).first,
              503);
  }
  db.AddStore("R", "", true);
  EXPECT_EQ(ErrorOf([&] { db.Run("SAVE UPDATES FOR DATABASE D AS \"u\" TO STORE \"R\""); }).first,
            1306);
  EXPECT_EQ(ErrorOf([&] { db.Run("LOAD UPDATES FOR DATABASE D FROM \"u\" IN STORE \"R\""); }).first,
            1306);
}

// ----- Hostile files ------------------------------------------------------------------------

// Every damaged or forged file is refused with 1305 before anything changes;
// no length read from it sizes an allocation.
TEST_F(PublishTest, DamagedOrForgedFilesAreRefusedWith1305) {
  RunE("CREATE TABLE \"T\" (\"ID\" INTEGER NOT NULL, PRIMARY KEY (\"ID\"))");
  RunE("INSERT INTO \"T\" VALUES (1)");
  TQLXColumn& id = *static_cast<TQLXColumn*>(TableOf(E(), "T").Columns().FindByName("ID", true));
  const TQLXDigest& signature = db.Session().SignatureDigest();
  const Bytes good = InsertRecord("x", 5, id.DataType(), id.SubType(), 2);
  // A section whose one record claims length bytes (none of which follow).
  auto claiming = [&](Int32 length) {
    Bytes file = UpdateFile(signature, {{"T", {good}}});
    // The record's length field is the section's first 4 bytes.
    const std::size_t at = file.size() - good.size() - 4;
    for (int i = 0; i < 4; ++i) file[at + i] = std::uint8_t(std::uint32_t(length) >> (8 * i));
    return file;
  };
  // 65 MB of zeros deflate to a few dozen KB: a record that inflates past the cap.
  Bytes bomb;
  {
    TQLXCompressionManager compressor;
    TQLXMemoryStream zeros(-1), packed(-1);
    zeros.SetSize(UPDATE_RECORD_MAX_BYTES + 1024 * 1024);
    std::fill(zeros.Memory(), zeros.Memory() + zeros.Size(), 0);
    zeros.SetPosition(0);
    compressor.SetCompressionLevel(9);
    compressor.Compress(zeros, packed);
    bomb.assign(packed.Memory(), packed.Memory() + packed.Size());
  }
  Bytes manyTables = UpdateFile(signature, {});
  {
    // NumTables is the header's last field when there are none.
    const std::size_t at = manyTables.size() - 4;
    for (int i = 0; i < 4; ++i) manyTables[at + i] = std::uint8_t(5000u >> (8 * i));
  }
  const Bytes whole = UpdateFile(signature, {{"T", {good}}});
  Bytes foreign = whole;
  foreign[4] ^= 0xFF;
  Bytes textRecord = InsertRecord("x", 5, DT_CHAR, 0, 1);
  textRecord.push_back('a');  // a CHAR value of one character
  const std::string header = "Error reading the header from the update file";
  const std::string record = "Error reading the table T from the update file";
  const struct {
    const char* name;
    Bytes file;
    std::string detail;
  } cases[] = {
      {"truncated header", Bytes(good.begin(), good.begin() + 3), header},
      {"header cut short", Bytes(whole.begin(), whole.begin() + 30), header},
      {"foreign signature", foreign, "Invalid update file header signature"},
      {"NumTables 5000", manyTables, header},
      {"negative record length", claiming(-5), record},
      {"record length past the section", claiming(0x7FFFFFF0 - 1), "larger than"},
      {"record length past the file", claiming(1000), record},
      {"record over 64 MB", claiming(UPDATE_RECORD_MAX_BYTES + 1), "larger than 67108864 bytes"},
      {"inflate bomb", UpdateFile(signature, {{"T", {bomb}}}, 6), record},
      {"garbage record", UpdateFile(signature, {{"T", {Bytes(good.size(), 0xEE)}}}), record},
      {"value cut short", UpdateFile(signature, {{"T", {InsertRecord("x", 5, DT_CHAR, 0, 2)}}}),
       "Invalid change record"},
      {"column of another type", UpdateFile(signature, {{"T", {textRecord}}}),
       "Invalid or mismatched metadata for the column ID in the table T in the update file"},
  };
  fs::create_directories(folder.Path() + "/Updates");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(StoreFile("bad.QLXUpd"), c.file);
    const auto [code, message] =
        ErrorOf([&] { RunE("LOAD UPDATES FOR DATABASE E FROM \"bad\" IN STORE \"S\""); });
    EXPECT_EQ(code, 1305) << message;
    EXPECT_EQ(message.rfind("Error loading the updates for the database E (", 0), 0u) << message;
    EXPECT_NE(message.find(c.detail), std::string::npos) << message;
    EXPECT_EQ(RowsE("SELECT \"ID\" FROM \"T\""), (Rows{{"1"}}));
  }
  // The same file made whole loads.
  WriteBytes(StoreFile("bad.QLXUpd"), UpdateFile(signature, {{"T", {good}}}));
  RunE("LOAD UPDATES FOR DATABASE E FROM \"bad\" IN STORE \"S\"");
  EXPECT_EQ(RowsE("SELECT \"ID\" FROM \"T\" ORDER BY \"ID\""), (Rows{{"1"}, {"2"}}));
}

// ----- CREATE TABLE ... FROM UPDATES --------------------------------------------------------

TEST_F(PublishTest, FromUpdatesShowsARowPerRecord) {
  db.Run(kTable);
  db.Run("PUBLISH DATABASE D");
  db.Run("INSERT INTO \"T\" VALUES (1, 'one', 10)");
  db.Run("UPDATE \"T\" SET \"B\" = NULL WHERE \"ID\" = 1");
  db.Run("DELETE FROM \"T\" WHERE \"ID\" = 1");
  db.Run("SAVE UPDATES FOR DATABASE D AS \"u\" TO STORE \"S\"");
  db.Run("CREATE TABLE \"Seen\" FROM UPDATES \"u\" IN STORE \"S\"");
  const std::string id = TableOf(db.Db(), "T").PublishID();
  EXPECT_EQ(RowsD("SELECT \"TableName\", \"UpdateType\", \"Manifest\", \"KeyData\", \"RowData\" "
                  "FROM \"Seen\" ORDER BY \"UpdateTimeStamp\""),
            (Rows{{"T", "Insert", id, "NULL", "ID: 1\r\nA: one\r\nB: 10\r\n"},
                  {"T", "Update", id, "ID: 1\r\n", "B: \r\n"},
                  {"T", "Delete", id, "ID: 1\r\n", "NULL"}}));
}

}  // namespace
}  // namespace qlx::backup_test
