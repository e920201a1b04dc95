// The cursor stream against a stream built by hand: its blocks byte for
// byte, the row blocks' cut after the first row past 64 KB, the total
// length, and the refusals (foreign signature, unknown column, a block
// shorter than its prefix) that leave the target table untouched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup_fixture.h"
#include "qlxcursor.h"
#include "qlxdigest.h"
#include "qlxstream.h"

namespace qlx::backup_test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Little-endian pieces of a hand-built stream.
struct StreamBytes {
  Bytes bytes;
  Int32 width = 1;  // bytes per character

  void I32(Int32 v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(UInt32(v) >> (8 * i)));
  }
  void I64(Int64 v) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(UInt64(v) >> (8 * i)));
  }
  void Str(const std::string& text) {
    I32(static_cast<Int32>(text.size()));
    for (const char c : text) {
      bytes.push_back(static_cast<std::uint8_t>(c));
      if (width == 2) bytes.push_back(0);
    }
  }
  // A block: its length, then its body.
  void Block(const Bytes& body) {
    I32(static_cast<Int32>(body.size()));
    bytes.insert(bytes.end(), body.begin(), body.end());
  }
};

class CursorStream : public ::testing::TestWithParam<Int32> {
 protected:
  CursorStream() : db(folder.Path(), GetParam()) {
    db.Run("CREATE TABLE \"T\" (\"N\" INTEGER, \"S\" VARCHAR(800))");
    db.Run("CREATE TABLE \"U\" (\"S\" VARCHAR(800), \"Extra\" INTEGER, \"N\" INTEGER)");
  }

  Bytes Save(const std::string& table, bool withLength) {
    // A plain cursor walks the row slots in natural order, deleted ones too.
    TQLXCursor* cursor = db.Db().OpenTableCursor("", table, true);
    TQLXMemoryStream stream(GetParam());
    cursor->SaveToStream(stream, withLength);
    db.Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    return Bytes(stream.Memory(), stream.Memory() + stream.Size());
  }
  // Loads bytes from offset into table; length as LoadFromStream takes it.
  void Load(const std::string& table, const Bytes& bytes, Int32 offset = 0, Int32 length = 0) {
    TQLXCursor* cursor = db.Db().OpenTable("", table, false, false);
    TQLXMemoryStream stream(GetParam());
    stream.Write(bytes.data(), static_cast<Int32>(bytes.size()));
    stream.SetPosition(offset);
    struct Free {
      BackupDatabase& db;
      TQLXCursor* cursor;
      ~Free() { db.Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor); }
    } free{db, cursor};
    cursor->LoadFromStream(stream, length);
  }
  Rows Select(const std::string& query) {
    testing::SqlStatement statement(db.Sql(), query);
    statement.Execute();
    return statement.Rows();
  }
  // The header and column blocks of T as they must be.
  StreamBytes Head(const std::vector<std::string>& names) {
    StreamBytes out;
    out.width = GetParam() == 0 ? 1 : 2;
    StreamBytes header;
    const TQLXBytes& digest = db.Session().SignatureDigest().Digest();
    header.bytes.assign(digest.begin(), digest.end());
    header.I64(22400);
    out.Block(header.bytes);
    StreamBytes columns;
    columns.width = out.width;
    columns.I32(static_cast<Int32>(names.size()));
    for (const std::string& name : names) columns.Str(name);
    out.Block(columns.bytes);
    return out;
  }
  // One row of T in its stream form: NULL byte, datum, for N and S.
  Bytes Row(Int32 n, const std::string& s) {
    StreamBytes row;
    row.width = GetParam() == 0 ? 1 : 2;
    row.bytes.push_back(0);
    row.I32(n);
    row.bytes.push_back(0);
    row.Str(s);
    return row.bytes;
  }

  testing::TempFolder folder;
  BackupDatabase db;
};

INSTANTIATE_TEST_SUITE_P(CharacterSets, CursorStream, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "Ansi" : "Unicode"; });

TEST_P(CursorStream, MatchesAHandBuiltStreamAndLoadsIt) {
  db.Run("INSERT INTO \"T\" VALUES (1, 'one')");
  db.Run("INSERT INTO \"T\" VALUES (2, 'gone')");
  db.Run("INSERT INTO \"T\" VALUES (3, 'three')");
  // A deleted row is not saved: loading the stream must not bring it back.
  db.Run("DELETE FROM \"T\" WHERE \"N\" = 2");
  StreamBytes expected = Head({"N", "S"});
  Bytes rows = Row(1, "one");
  const Bytes third = Row(3, "three");
  rows.insert(rows.end(), third.begin(), third.end());
  expected.Block(rows);
  StreamBytes withTotal;
  withTotal.I32(static_cast<Int32>(expected.bytes.size()));
  withTotal.bytes.insert(withTotal.bytes.end(), expected.bytes.begin(), expected.bytes.end());

  EXPECT_EQ(Save("T", false), expected.bytes);
  EXPECT_EQ(Save("T", true), withTotal.bytes);

  // Loaded by name into another column order; Extra gets no value.
  Load("U", expected.bytes);
  EXPECT_EQ(Select("SELECT \"N\", \"S\", \"Extra\" FROM \"U\" ORDER BY \"N\""),
            (Rows{{"1", "one", "NULL"}, {"3", "three", "NULL"}}));
}

TEST_P(CursorStream, AnEmptyCursorHasNoRowBlock) {
  EXPECT_EQ(Save("T", false), Head({"N", "S"}).bytes);
  Load("U", Save("T", false));
  EXPECT_EQ(Select("SELECT COUNT(*) FROM \"U\""), (Rows{{"0"}}));
}

// Each row block ends with the first row that takes its body past 65,536
// bytes; read by its total length, a stream stops after its last block
// even when more data follows.
TEST_P(CursorStream, RowBlocksEndWithTheFirstRowPast64KAndTheTotalBoundsTheRead) {
  const std::string text(700, 'x');
  for (int i = 0; i < 300; ++i)
    db.Run("INSERT INTO \"T\" VALUES (" + std::to_string(i) + ", '" + text + "')");
  const std::size_t rowSize = Row(0, text).size();
  Bytes stream = Save("T", true);
  std::size_t at = 4 + Head({"N", "S"}).bytes.size();
  std::size_t rows = 0;
  while (at < stream.size()) {
    const Int32 size = static_cast<Int32>(stream[at] | stream[at + 1] << 8 | stream[at + 2] << 16 |
                                          stream[at + 3] << 24);
    const std::size_t count = static_cast<std::size_t>(size) / rowSize;
    EXPECT_EQ(count * rowSize, static_cast<std::size_t>(size));
    rows += count;
    if (rows < 300) {
      EXPECT_GT(size, 65536);
      EXPECT_LE(size - static_cast<Int32>(rowSize), 65536);
    }
    at += 4 + static_cast<std::size_t>(size);
  }
  EXPECT_EQ(rows, 300u);
  // Whatever follows the stream is not read.
  const Bytes junk = {1, 2, 3, 4, 5, 6, 7};
  stream.insert(stream.end(), junk.begin(), junk.end());
  const Int32 total = static_cast<Int32>(stream[0] | stream[1] << 8 | stream[2] << 16 | stream[3] << 24);
  Load("U", stream, 4, total);
  EXPECT_EQ(Select("SELECT COUNT(*), MIN(\"N\"), MAX(\"N\") FROM \"U\""),
            (Rows{{"300", "0", "299"}}));
}

TEST_P(CursorStream, RefusalsInsertNothing) {
  db.Run("INSERT INTO \"T\" VALUES (1, 'one')");
  db.Run("CREATE TABLE \"V\" (\"N\" INTEGER)");
  const Bytes good = Save("T", false);
  Bytes foreign = good;
  foreign[4] ^= 0xFF;  // the digest's first byte
  Bytes cut = good;
  cut.pop_back();  // the row block is shorter than its prefix
  const struct {
    const char* Table;
    Bytes Stream;
    Int32 Code;
    const char* Message;
  } cases[] = {
      {"U", foreign, 1003, "An error occurred in the cursor stream (The stream signature is invalid)"},
      {"U", cut, 1003, "An error occurred in the cursor stream (The stream data is truncated or invalid)"},
      {"U", Bytes(good.begin(), good.begin() + 20), 1003,
       "An error occurred in the cursor stream (The stream data is truncated or invalid)"},
      {"V", good, 401, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message != nullptr ? c.Message : "unknown column");
    const auto [code, message] = ErrorOf([&] { Load(c.Table, c.Stream); });
    EXPECT_EQ(code, c.Code) << message;
    if (c.Message != nullptr) {
      EXPECT_EQ(message, c.Message);
    }
    EXPECT_EQ(Select(FormatText("SELECT COUNT(*) FROM \"%s\"", {c.Table})), (Rows{{"0"}}));
  }
}

}  // namespace
}  // namespace qlx::backup_test
