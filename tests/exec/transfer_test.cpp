// IMPORT TABLE and EXPORT TABLE end to end on disk: round trips in both
// formats and encodings, how the reader treats empty fields, headers,
// encodings and limits, the errors with their positions, the rights and
// refusals that come before any file is touched, and that a failed export
// keeps the old file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "backup_fixture.h"
#include "db_peer.h"
#include "qlxcursor.h"
#include "qlxlocalstmtmgr.h"
#include "qlxprivilege.h"
#include "qlxstream.h"
#include "qlxtransfer.h"

namespace qlx::backup_test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

Bytes Ansi(const std::string& text) { return Bytes(text.begin(), text.end()); }

// UTF-16 little-endian, with the mark FF FE when marked.
Bytes Utf16(const std::u16string& text, bool marked) {
  Bytes bytes;
  if (marked) bytes = {0xFF, 0xFE};
  for (const char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return bytes;
}

class TransferFixture {
 protected:
  explicit TransferFixture(Int32 characterSet) : db(folder.Path(), characterSet) {
    db.AddStore("S", "Files");
    std::filesystem::create_directories(folder.Path() + "/Files");
    db.Run("CREATE TABLE \"T\" (\"N\" INTEGER, \"S\" VARCHAR(60), \"F\" FLOAT, \"D\" DATE, "
           "\"B\" BOOLEAN, \"M\" DECIMAL(10,2), \"C\" CLOB, \"TS\" TIMESTAMP)");
    db.Run("CREATE TABLE \"U\" (\"N\" INTEGER, \"S\" VARCHAR(60), \"F\" FLOAT, \"D\" DATE, "
           "\"B\" BOOLEAN, \"M\" DECIMAL(10,2), \"C\" CLOB, \"TS\" TIMESTAMP)");
    // K counts, S has a default, D is read with the file's date format.
    db.Run("CREATE TABLE \"K\" (\"N\" INTEGER, \"S\" VARCHAR(20) DEFAULT 'dflt', \"D\" DATE)");
  }

  std::string StoreFile(const std::string& name) const {
    return folder.Path() + "/Files/" + name;
  }
  Rows Select(const std::string& query) {
    testing::SqlStatement statement(db.Sql(), query);
    statement.Execute();
    return statement.Rows();
  }

  testing::TempFolder folder;
  BackupDatabase db;
};

// ----- Round trips ---------------------------------------------------------------------------

class TransferRoundTrip : public TransferFixture,
                          public ::testing::TestWithParam<std::tuple<Int32, const char*, const char*>> {
 protected:
  TransferRoundTrip() : TransferFixture(std::get<0>(GetParam())) {}
};

TEST_P(TransferRoundTrip, RowsComeBackEqual) {
  const std::string format = std::get<1>(GetParam());
  const std::string encoding = std::get<2>(GetParam());
  db.Run("INSERT INTO \"T\" VALUES (1, 'a, b', 1.5, DATE '2024-02-29', TRUE, 12.34, "
         "'line one\r\nline two', TIMESTAMP '2024-02-29 13:45:10.250')");
  db.Run("INSERT INTO \"T\" VALUES (2, 'say \"hi\" <&> ''x''', -0.25, DATE '1999-12-31', FALSE, "
         "-1, 'clob, \"quoted\"', TIMESTAMP '1999-12-31 00:00:00.000')");
  db.Run("INSERT INTO \"T\" VALUES (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
  db.Run("INSERT INTO \"T\" VALUES (4, '', 0, DATE '0001-01-01', TRUE, 0, '', NULL)");
  db.Run("DELETE FROM \"T\" WHERE \"N\" = 4");
  db.Run("INSERT INTO \"T\" VALUES (5, '  lead and trail  ', 1e300, DATE '2000-01-01', FALSE, "
         "99999999.99, 'x', NULL)");
  const std::string options = " FORMAT " + format + " ENCODING " + encoding;
  db.Run("EXPORT TABLE \"T\" TO \"t.txt\" IN STORE \"S\"" + options + " INCLUDE HEADERS");
  const Bytes file = ReadBytes(StoreFile("t.txt"));
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file[0] == 0xFF && file[1] == 0xFE, encoding == "UNICODE");
  EXPECT_FALSE(Exists(StoreFile("t.txt.Tmp")));
  db.Run("IMPORT TABLE \"U\" FROM \"t.txt\" IN STORE \"S\"" + options + " USE HEADERS");
  const std::string all = "SELECT * FROM \"%s\" ORDER BY \"N\"";
  const Rows exported = Select(FormatText(all, {"T"}));
  EXPECT_EQ(exported.size(), 4u);
  EXPECT_EQ(Select(FormatText(all, {"U"})), exported);
  // The deleted row is not in the file.
  EXPECT_EQ(Select("SELECT COUNT(*) FROM \"U\" WHERE \"N\" = 4"), (Rows{{"0"}}));
}

INSTANTIATE_TEST_SUITE_P(
    FormatsAndEncodings, TransferRoundTrip,
    ::testing::Combine(::testing::Values(0, 1), ::testing::Values("DELIMITED", "XML"),
                       ::testing::Values("ANSI", "UNICODE")),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) == 0 ? "AnsiDb" : "UnicodeDb") + "_" +
             std::get<1>(info.param) + "_" + std::get<2>(info.param);
    });

// ----- The reader ------------------------------------------------------------------------------

class TransferReader : public TransferFixture, public ::testing::TestWithParam<Int32> {
 protected:
  TransferReader() : TransferFixture(GetParam()) {}

  // Writes bytes to the store file and imports them into K with options.
  void Import(const Bytes& bytes, const std::string& options = "") {
    WriteBytes(StoreFile("in.txt"), bytes);
    db.Run("DELETE FROM \"K\"");
    db.Run("IMPORT TABLE \"K\" FROM \"in.txt\" IN STORE \"S\" " + options);
  }
  Rows Imported() { return Select("SELECT \"N\", \"S\", \"D\" FROM \"K\" ORDER BY \"N\""); }
  std::pair<Int32, std::string> ImportError(const Bytes& bytes, const std::string& options = "") {
    return ErrorOf([&] { Import(bytes, options); });
  }
};

INSTANTIATE_TEST_SUITE_P(CharacterSets, TransferReader, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "Ansi" : "Unicode"; });

TEST_P(TransferReader, FieldsLinesAndHeaders) {
  const struct {
    const char* File;
    const char* Options;
    Rows Expected;
  } cases[] = {
      // Two delimiters in a row leave the column as initialised; two quote
      // characters set the empty string.
      {"1,,2024-01-02\r\n2,\"\",\r\n", "", {{"1", "dflt", "2024-01-02"}, {"2", "", "NULL"}}},
      // A blank line inserts no row; LF and CR alone end lines too; the last
      // line needs no line end.
      {"1,a\r\n\r\n2,b\n3,c\r4,d", "", {{"1", "a", "NULL"}, {"2", "b", "NULL"}, {"3", "c", "NULL"}, {"4", "d", "NULL"}}},
      // A quoted value spans lines and keeps doubled quotes as one.
      {"1,\"x\r\n\"\"y\"\"\"\r\n", "", {{"1", "x\r\n\"y\"", "NULL"}}},
      // A header naming no column skips that field in every line; the
      // header's order maps the fields.
      {"\"S\",\"Nope\",\"N\"\r\nq,zz,7\r\nr,zz,8\r\n", "USE HEADERS", {{"7", "q", "NULL"}, {"8", "r", "NULL"}}},
      {"\"S\",,\"N\"\r\nq,zz,7\r\n", "USE HEADERS", {{"7", "q", "NULL"}}},
      // A trailing blank field never joins the next line.
      {"1,a, \r\n2,b\r\n", "", {{"1", "a", "NULL"}, {"2", "b", "NULL"}}},
      // Another delimiter, and the file's date format.
      {"5;e;02/03/2024\r\n", "DELIMITER CHAR ';' DATE FORMAT 'dd/mm/yyyy'", {{"5", "e", "2024-03-02"}}},
      // Tagged: names ignore case, unknown elements and columns are
      // skipped, an empty element sets nothing.
      {"<junk>x</junk>\r\n<ROW><n>1</N><s/><Other>z</Other></row>\r\n<row><n>2</n><s>\"&lt;b&gt;\"</s></row>\r\n",
       "FORMAT XML", {{"1", "dflt", "NULL"}, {"2", "<b>", "NULL"}}},
      {"<columns><column>\"S\"</column><column>\"N\"</column></columns>\r\n"
       "<row><S>\"v\"</S><N>3</N></row>\r\n",
       "FORMAT XML USE HEADERS", {{"3", "v", "NULL"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    Import(Ansi(c.File), c.Options);
    EXPECT_EQ(Imported(), c.Expected);
  }
}

TEST_P(TransferReader, MaxRowsStopsAfterThatManyRows) {
  std::string file;
  for (int i = 1; i <= 25; ++i) file += std::to_string(i) + ",r\r\n";
  Import(Ansi(file), "MAX ROWS 10");
  EXPECT_EQ(Select("SELECT COUNT(*), MAX(\"N\") FROM \"K\""), (Rows{{"10", "10"}}));
}

TEST_P(TransferReader, EncodingIsDetectedFromTheFirstTwoBytes) {
  const std::u16string text = u"1,wide\r\n2,two\r\n";
  const Rows expected = {{"1", "wide", "NULL"}, {"2", "two", "NULL"}};
  // FF FE under AUTO, a zero byte among the first two without the mark, and
  // UNICODE with or without the mark.
  for (const auto& [bytes, options] : std::vector<std::pair<Bytes, std::string>>{
           {Utf16(text, true), ""},
           {Utf16(text, false), ""},
           {Utf16(text, true), "ENCODING UNICODE"},
           {Utf16(text, false), "ENCODING UNICODE"}}) {
    SCOPED_TRACE(options + (bytes[0] == 0xFF ? " marked" : " unmarked"));
    Import(bytes, options);
    EXPECT_EQ(Imported(), expected);
  }
}

// In a Unicode database a UTF-16 file keeps every character: import then
// export gives the same bytes, characters beyond any 8-bit code page included.
TEST(TransferUnicode, TextBeyondTheCodePageSurvivesAUnicodeRoundTrip) {
  testing::TempFolder folder;
  BackupDatabase db(folder.Path(), 1);
  db.AddStore("S", "Files");
  std::filesystem::create_directories(folder.Path() + "/Files");
  db.Run("CREATE TABLE \"W\" (\"N\" INTEGER, \"S\" VARCHAR(20))");
  const Bytes file = Utf16(u"1,\"\u4E2D\u6587 \u03A9\u20AC\"\r\n2,\"\U0001F600\"\r\n", true);
  WriteBytes(folder.Path() + "/Files/w.txt", file);
  db.Run("IMPORT TABLE \"W\" FROM \"w.txt\" IN STORE \"S\"");
  db.Run("EXPORT TABLE \"W\" TO \"out.txt\" IN STORE \"S\" ENCODING UNICODE");
  EXPECT_EQ(ReadBytes(folder.Path() + "/Files/out.txt"), file);
}

TEST_P(TransferReader, ErrorsNameTheFileTheLineAndTheColumn) {
  const struct {
    const char* File;
    const char* Options;
    const char* Line;
    const char* Column;
    const char* Message;
  } cases[] = {
      {"1,a,2024-01-01\r\n2,b,2024-01-02\r\n3,ccccc,2024/01/03\r\n", "", "3", "9",
       "Improperly-formatted date value"},
      {"1,a\r\n\r\nxx,b\r\n", "", "3", "1", nullptr},
      {"1,\"open\r\n", "", "1", "3", "The import file is truncated or incomplete"},
      {"<row>\r\n<N>1</S>\r\n</row>\r\n", "FORMAT XML", "2", "5", "Invalid ending column tag"},
      {"<row><N>1<S>2</S></N></row>", "FORMAT XML", "1", "10", "Invalid starting column tag"},
      {"<row><N>1</N></rows>", "FORMAT XML", "1", "14", "Invalid ending row tag"},
      {"<columns><col>\"N\"</col></columns>", "FORMAT XML USE HEADERS", "1", "10",
       "Invalid starting columns tag"},
      {"<row><N a>1</N></row>", "FORMAT XML", "1", "8", "Invalid tag character"},
      // A stray ">" inside an unquoted value, and one outside any tag.
      {"<row>\r\n<N>1</N>\r\n<S>a>b</S>\r\n</row>\r\n", "FORMAT XML", "3", "5", "Invalid tag character"},
      {"> <row></row>", "FORMAT XML", "1", "1", "Invalid tag character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    const auto [code, message] = ImportError(Ansi(c.File), c.Options);
    EXPECT_EQ(code, 904);
    const std::string where = FormatText(
        "Error importing the file in.txt into the table K at line %s and column %s (",
        {c.Line, c.Column});
    EXPECT_EQ(message.substr(0, where.size()), where) << message;
    if (c.Message != nullptr) {
      EXPECT_EQ(message.substr(where.size()), std::string(c.Message) + ")");
    }
  }
}

// A row the table refuses reports its line and column 0; the bulk change is
// rolled back to its last flush.
TEST_P(TransferReader, ARefusedRowIsReportedWithItsLine) {
  db.Run("CREATE TABLE \"P\" (\"N\" INTEGER PRIMARY KEY)");
  WriteBytes(StoreFile("p.txt"), Ansi("1\r\n2\r\n2\r\n3\r\n"));
  const auto [code, message] =
      ErrorOf([&] { db.Run("IMPORT TABLE \"P\" FROM \"p.txt\" IN STORE \"S\""); });
  EXPECT_EQ(code, 904);
  EXPECT_NE(message.find("into the table P at line 3 and column 0 ("), std::string::npos)
      << message;
  EXPECT_EQ(Select("SELECT COUNT(*) FROM \"P\""), (Rows{{"0"}}));
}

// The bulk change is flushed every row-cache-full of rows (64 rows of a
// row this wide): a failure undoes only the rows since the last flush.
TEST_P(TransferReader, AFailureAfterAFlushKeepsTheRowsOfEarlierFlushes) {
  db.Run("CREATE TABLE \"Wide\" (\"N\" INTEGER PRIMARY KEY, \"S\" VARCHAR(1000), \"T\" VARCHAR(1000))");
  std::string file;
  for (int i = 1; i <= 150; ++i) file += std::to_string(i) + ",w\r\n";
  file += "5,again\r\n";
  WriteBytes(StoreFile("w.txt"), Ansi(file));
  const auto [code, message] =
      ErrorOf([&] { db.Run("IMPORT TABLE \"Wide\" FROM \"w.txt\" IN STORE \"S\""); });
  EXPECT_EQ(code, 904);
  EXPECT_NE(message.find("at line 151 and column 0"), std::string::npos) << message;
  EXPECT_EQ(Select("SELECT COUNT(*), MAX(\"N\") FROM \"Wide\""), (Rows{{"128", "128"}}));
}

// ----- Statements, rights and files ---------------------------------------------------------------

class TransferStatements : public TransferFixture, public ::testing::Test {
 protected:
  TransferStatements() : TransferFixture(0) {
    db.Run("INSERT INTO \"K\" VALUES (1, 'one', DATE '2024-01-01')");
  }
};

TEST_F(TransferStatements, FileNamesMustBePlainAndNothingIsTouched) {
  for (const char* name : {"../x.txt", "/tmp/x.txt", "a/b.txt"}) {
    SCOPED_TRACE(name);
    for (const char* text : {"EXPORT TABLE \"K\" TO \"%s\" IN STORE \"S\"",
                             "IMPORT TABLE \"K\" FROM \"%s\" IN STORE \"S\""}) {
      const auto [code, message] = ErrorOf([&] { db.Run(FormatText(text, {name})); });
      EXPECT_EQ(code, 1306) << message;
    }
  }
  EXPECT_FALSE(Exists(folder.Path() + "/x.txt"));
  EXPECT_FALSE(Exists(folder.Path() + "/x.txt.Tmp"));
}

TEST_F(TransferStatements, AFailedExportKeepsTheOldFileByteForByte) {
  db.Run("EXPORT TABLE \"K\" TO \"k.txt\" IN STORE \"S\"");
  const Bytes before = ReadBytes(StoreFile("k.txt"));
  ASSERT_FALSE(before.empty());
  db.Run("INSERT INTO \"K\" VALUES (2, 'two', NULL)");
  const auto [code, message] =
      ErrorOf([&] { db.Run("EXPORT TABLE \"K\" TO \"k.txt\" IN STORE \"S\" (\"N\", \"Gone\")"); });
  EXPECT_EQ(code, 401) << message;
  EXPECT_EQ(ReadBytes(StoreFile("k.txt")), before);
  EXPECT_FALSE(Exists(StoreFile("k.txt.Tmp")));
  // A successful export replaces it.
  db.Run("EXPORT TABLE \"K\" TO \"k.txt\" IN STORE \"S\"");
  EXPECT_NE(ReadBytes(StoreFile("k.txt")), before);
}

// A stream that takes fewer bytes than given.
class ShortWriteStream : public TQLXMemoryStream {
 public:
  ShortWriteStream() : TQLXMemoryStream(0) {}
  Int32 Write(const void* buffer, Int32 count) override {
    return TQLXMemoryStream::Write(buffer, count > 0 ? count - 1 : 0);
  }
};

TEST_F(TransferStatements, AShortWriteIsAnExportError) {
  TQLXCursor* cursor = db.Db().OpenTable("", "K", false, true);
  ShortWriteStream stream;
  const auto [code, message] =
      ErrorOf([&] { cursor->ExportTable(stream, "f", TQLXTransferOptions{}); });
  db.Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
  EXPECT_EQ(code, 905);
  EXPECT_EQ(message, "Error exporting the table K to the file f (Error writing to the file)");
}

TEST_F(TransferStatements, RightsOnTheStoreAndRemoteStores) {
  db.AddStore("R", "Remote", true);
  EXPECT_EQ(ErrorOf([&] { db.Run("EXPORT TABLE \"K\" TO \"k.txt\" IN STORE \"R\""); }).first, 1306);
  EXPECT_EQ(ErrorOf([&] { db.Run("IMPORT TABLE \"K\" FROM \"k.txt\" IN STORE \"R\""); }).first, 1306);
  db.Run("EXPORT TABLE \"K\" TO \"k.txt\" IN STORE \"S\"");
  TQLXUser& reader = db.AddUser("Reader");
  TQLXUser& writer = db.AddUser("Writer");
  TQLXStore& store = *static_cast<TQLXStore*>(db.Session().Config()->Stores().FindByName("S", true));
  TQLXBaseTable& k = *db.Db().Catalog().FindBaseTable(*db.Db().Catalog().DefaultSchema(), "K",
                                                      true, true, nullptr);
  for (TQLXUser* user : {&reader, &writer}) {
    db.Grant(db.Entry(), *user, pkSelect);
    for (const Int32 privilege : {pkSelect, pkInsert}) db.Grant(k, *user, privilege);
  }
  // Select reads the store; Create writes it. Without Select the store is
  // not visible at all: missing, like any object the user may not see.
  db.Grant(store, reader, pkSelect);
  db.Grant(store, writer, pkSelect);
  db.Grant(store, writer, pkCreate);
  TQLXUser& blind = db.AddUser("Blind");
  db.Grant(db.Entry(), blind, pkSelect);
  db.Grant(store, blind, pkCreate);
  {
    TQLXRunAsUser as(db.Db(), &reader);
    EXPECT_EQ(ErrorOf([&] { db.Run("EXPORT TABLE \"K\" TO \"r.txt\" IN STORE \"S\""); }).first, 503);
    EXPECT_EQ(ErrorOf([&] { db.Run("IMPORT TABLE \"K\" FROM \"k.txt\" IN STORE \"S\""); }).first, 0);
  }
  {
    TQLXRunAsUser as(db.Db(), &writer);
    EXPECT_EQ(ErrorOf([&] { db.Run("EXPORT TABLE \"K\" TO \"w.txt\" IN STORE \"S\""); }).first, 0);
  }
  {
    TQLXRunAsUser as(db.Db(), &blind);
    EXPECT_EQ(ErrorOf([&] { db.Run("IMPORT TABLE \"K\" FROM \"k.txt\" IN STORE \"S\""); }).first, 401);
  }
  EXPECT_FALSE(Exists(StoreFile("r.txt")));
}

// Every right IMPORT needs is checked before the file is opened: a user
// who may not insert into the table gets the rights error, whatever the
// file's first line, and nothing of the file reaches the error, the log (as
// a session reads it and as its file holds it) or the table. EXPORT looks
// its table up, as the user may see it, before the target file is made:
// a user who may not read it leaves an old file as it was.
TEST_F(TransferStatements, ATransferWithoutTheTablesRightTouchesNoFile) {
  const std::string secret = "Harbour Lantern 8812";
  WriteBytes(StoreFile("secret.txt"), Ansi(secret + "\r\n2\r\n"));
  WriteBytes(StoreFile("valid.txt"), Ansi("7\r\n" + secret + "\r\n"));
  db.Run("EXPORT TABLE \"K\" TO \"k.txt\" IN STORE \"S\"");
  const std::string files[] = {"secret.txt", "valid.txt", "k.txt"};
  std::vector<Bytes> before;
  for (const std::string& name : files) before.push_back(ReadBytes(StoreFile(name)));
  TQLXStore& store = *static_cast<TQLXStore*>(db.Session().Config()->Stores().FindByName("S", true));
  TQLXBaseTable& k = *db.Db().Catalog().FindBaseTable(*db.Db().Catalog().DefaultSchema(), "K",
                                                      true, true, nullptr);
  // Eve reads K and both ways of the store, but inserts nowhere; Blind
  // writes the store but may not see K.
  TQLXUser& eve = db.AddUser("Eve");
  TQLXUser& blind = db.AddUser("Blind");
  for (TQLXUser* user : {&eve, &blind}) {
    db.Grant(db.Entry(), *user, pkSelect);
    db.Grant(store, *user, pkSelect);
    db.Grant(store, *user, pkCreate);
  }
  db.Grant(k, eve, pkSelect);
  ASSERT_FALSE(k.HasPrivilege(&eve, pkInsert));
  const std::string rows = Select("SELECT COUNT(*) FROM \"K\"")[0][0];
  const struct {
    TQLXUser* User;
    const char* Sql;
    Int32 Code;
  } cases[] = {
      {&eve, "IMPORT TABLE \"K\" FROM \"secret.txt\" IN STORE \"S\" (\"N\") DELIMITER CHAR '~'", 503},
      {&eve, "IMPORT TABLE \"K\" FROM \"valid.txt\" IN STORE \"S\" (\"N\")", 503},
      {&blind, "EXPORT TABLE \"K\" TO \"k.txt\" IN STORE \"S\"", 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    const auto [code, message] = [&] {
      TQLXRunAsUser as(db.Db(), c.User);
      return ErrorOf([&] { db.Run(c.Sql); });
    }();
    EXPECT_EQ(code, c.Code) << message;
    EXPECT_EQ(message.find("8812"), std::string::npos) << message;
  }
  EXPECT_EQ(Select("SELECT COUNT(*) FROM \"K\"")[0][0], rows);
  for (std::size_t i = 0; i < std::size(files); ++i)
    EXPECT_EQ(ReadBytes(StoreFile(files[i])), before[i]) << files[i];
  EXPECT_FALSE(Exists(StoreFile("k.txt.Tmp")));
  // The log: as the session reads it, through LogEvents, and every file of
  // the configuration's folder outside the store.
  for (const TQLXLogEvent& event : testing::ReadLogEvents(db.Session()))
    EXPECT_EQ(event.Description.find("8812"), std::string::npos) << event.Description;
  testing::SqlStatement events(*db.Session().ConfigDatabase(), "SELECT * FROM \"LogEvents\"");
  events.Execute();
  for (const auto& row : events.Rows())
    for (const std::string& cell : row) EXPECT_EQ(cell.find("8812"), std::string::npos) << cell;
  const std::string marker(secret);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path())) {
    if (!entry.is_regular_file() || entry.path().parent_path() == folder.Path() + "/Files")
      continue;
    const Bytes bytes = ReadBytes(entry.path().string());
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end()), bytes.end())
        << entry.path();
  }
  // The administrator's import of a valid file still runs.
  db.Run("IMPORT TABLE \"K\" FROM \"valid.txt\" IN STORE \"S\" (\"N\") MAX ROWS 1");
  EXPECT_EQ(Select("SELECT COUNT(*) FROM \"K\" WHERE \"N\" = 7"), (Rows{{"1"}}));
}

// A table named with a database runs in that database, opened for the
// statement; the statement's own database is current again afterwards and
// the other one closed, also when the export fails.
TEST_F(TransferStatements, ATableOfAnotherDatabaseLeavesTheOwnDatabaseCurrent) {
  TQLXLocalDatabaseManager& other = db.Other();
  BackupDatabase::RunIn(other, "CREATE TABLE \"X\" (\"N\" INTEGER)");
  BackupDatabase::RunIn(other, "INSERT INTO \"X\" VALUES (42)");
  const Int32 opens = other.OpenCount();
  for (const char* table : {"X", "Gone"}) {
    SCOPED_TRACE(table);
    auto* statement = static_cast<TQLXLocalStatementManager*>(db.Db().PrepareStatement(
        FormatText("EXPORT TABLE \"E\".\"%s\" TO \"x.txt\" IN STORE \"S\"", {table})));
    const Int32 code = ErrorOf([&] { statement->Execute(); }).first;
    EXPECT_EQ(code, std::string(table) == "X" ? 0 : 401);
    EXPECT_EQ(statement->Context().CurrentDatabaseManager, &db.Db());
    EXPECT_EQ(other.OpenCount(), opens);
    db.Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
  }
  EXPECT_EQ(ReadBytes(StoreFile("x.txt")), Ansi("42\r\n"));
}

}  // namespace
}  // namespace qlx::backup_test
