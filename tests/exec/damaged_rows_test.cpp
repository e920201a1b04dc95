// A rows file with a damaged page, repaired through SQL: one page of a
// table like the stock program's StockCosts overwritten with zeros or with
// random bytes, at a few places. After one REPAIR TABLE the statement has
// not failed (no lock of its own held against it), every row the table
// keeps holds valid values, every index finds exactly the rows a scan
// finds, the rows taken out are in the side table, and a second repair
// finds nothing. VERIFY TABLE reports rows whose values are no values.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "backup_fixture.h"
#include "qlxcatalog.h"
#include "qlxcolumn.h"
#include "qlxdatetime.h"
#include "qlxerrorcodes.h"
#include "qlxlayout.h"
#include "qlxos.h"
#include "qlxprivilege.h"
#include "qlxrowsfile.h"
#include "qlxschema.h"
#include "qlxtable.h"
#include "qlxtablefile.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using backup_test::BackupDatabase;
using backup_test::Bytes;
using backup_test::ErrorOf;
using backup_test::ReadBytes;
using backup_test::WriteBytes;

constexpr Int32 ROW_COUNT = 1200;
constexpr Int64 PAGE = 8192;
constexpr const char* TABLE = "StockCosts";
constexpr const char* SIDE_TABLE = "StockCosts_Repair";

// The configuration folder with D and its filled table, made once; each
// case works on a copy of it.
class DamagedRowsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    original_ = new testing::TempFolder();
    BackupDatabase db(original_->Path());
    db.Run(R"(CREATE TABLE "StockCosts" (
        "ID" INTEGER NOT NULL,
        "StockID" INTEGER NOT NULL,
        "CostDate" DATE,
        "PostedAt" TIMESTAMP,
        "Cost" DECIMAL(12,2),
        "Lots" FLOAT,
        "Closed" BOOLEAN,
        "Comments" VARCHAR(30),
        "Tag" VARBYTE(8),
        PRIMARY KEY ("ID")))");
    db.Run(R"(CREATE INDEX "scStockIND" ON "StockCosts" ("StockID"))");
    testing::SqlStatement insert(
        db.Sql(), R"(INSERT INTO "StockCosts" VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL))");
    for (Int32 n = 1; n <= ROW_COUNT; ++n) {
      const std::string day = std::to_string(n % 28 + 1);
      insert.SetParams({std::to_string(n), std::to_string(n % 30), "2024-03-" + day,
                        "2024-03-" + day + " 10:15:00", std::to_string(n) + ".25",
                        std::to_string(n % 7) + ".5", n % 2 == 0 ? "TRUE" : "FALSE",
                        n % 5 == 0 ? "NULL" : "cost line " + std::to_string(n)});
      insert.Execute();
    }
    db.Db().Grant("Administrator", TABLE, pkMaintain, TQLXGrantObjectKind::Table);
  }
  static void TearDownTestSuite() {
    delete original_;
    original_ = nullptr;
  }

  DamagedRowsTest() { Fresh(); }

  // A fresh copy of the filled database, open.
  void Fresh() {
    db_.reset();
    copy_ = std::make_unique<testing::TempFolder>();
    fs::copy(original_->Path(), copy_->Path(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    db_ = std::make_unique<BackupDatabase>(copy_->Path(), 0, BackupDatabase::Existing::Open);
  }

  BackupDatabase& Db() { return *db_; }
  std::string RowsFile() const { return copy_->Path() + "/D/StockCosts.QLXTbl"; }
  TQLXBaseTable& Table(const std::string& name) {
    TQLXCatalog& catalog = db_->Db().Catalog();
    return *catalog.FindBaseTable(*catalog.DefaultSchema(), name, true, true, nullptr);
  }
  bool HasTable(const std::string& name) {
    TQLXCatalog& catalog = db_->Db().Catalog();
    return catalog.FindBaseTable(*catalog.DefaultSchema(), name, false, false, nullptr) != nullptr;
  }
  Int64 Count(const std::string& query) { return std::stoll(db_->Scalar(query)); }

  // Changes the rows file with the database closed.
  template <typename Change>
  void Damage(Change change) {
    db_->Closed([&] {
      Bytes bytes = ReadBytes(RowsFile());
      change(bytes);
      WriteBytes(RowsFile(), bytes);
    });
  }

  // The row slots the file holds, as block spans.
  struct Blocks {
    Int32 size = 0;
    Int32 count = 0;
    std::size_t At(Int32 number) const {
      return static_cast<std::size_t>(rows_file::DATA_START) +
             static_cast<std::size_t>(number - 1) * static_cast<std::size_t>(size);
    }
  };
  Blocks BlocksOf(const Bytes& file) {
    Blocks blocks;
    blocks.size = Table(TABLE).RowSize();
    blocks.count = static_cast<Int32>(LoadInt32LE(file, table_header::NEXT_BLOCK)) - 1;
    return blocks;
  }

  // The first fault of a value a live row of table holds in the rows file,
  // as a text; "" when every value is one its column can hold.
  std::string FirstInvalidValue(const std::string& tableName) {
    TQLXBaseTable& table = Table(tableName);
    const Bytes file = ReadBytes(copy_->Path() + "/D/" + tableName + ".QLXTbl");
    const Blocks blocks = BlocksOf(file);
    for (Int32 n = 1; n <= blocks.count; ++n) {
      const std::span<const UInt8> block(file.data() + blocks.At(n), blocks.size);
      const UInt8 status = block[rows_file::STATUS];
      const std::string at = "block " + std::to_string(n);
      if (status == rows_file::STATUS_DELETED) continue;
      if (status != rows_file::STATUS_LIVE) return at + ": status " + std::to_string(status);
      TQLXColumns& columns = table.Columns();
      for (Int32 c = 0; c < columns.Count(); ++c) {
        const TQLXColumn& column = *columns.GetItem(c);
        if (column.Computed()) continue;
        const std::size_t offset = static_cast<std::size_t>(column.RowOffset());
        const std::string where = at + ", " + column.Name() + ": ";
        const UInt8 flag = block[offset];
        if (flag > 1) return where + "null byte " + std::to_string(flag);
        if (c == 0 && flag != 1) return where + "no row id";
        if (flag == 0) continue;
        const std::size_t datum = offset + 1;
        switch (column.DataType()) {
          case DT_BOOLEAN:
            if (block[datum] > 1) return where + "Boolean " + std::to_string(block[datum]);
            break;
          case DT_DATE: {
            const Int32 day = LoadInt32LE(block, datum);
            if (day < 0 || day > MaxDateValue) return where + "day " + std::to_string(day);
            break;
          }
          case DT_TIMESTAMP: {
            const Int64 ms = LoadInt64LE(block, datum);
            if (ms < 0 || ms >= (MaxDateValue + Int64{1}) * MSecsPerDay)
              return where + "timestamp " + std::to_string(ms);
            break;
          }
          case DT_DECIMAL:
            if (LoadInt64LE(block, datum) % 100 != 0) return where + "decimal beyond its scale";
            break;
          case DT_CHAR:
          case DT_BYTE:
            if (column.SubType() == ST_NONE && LoadUInt16LE(block, datum) > column.Length())
              return where + "count " + std::to_string(LoadUInt16LE(block, datum));
            break;
          default:
            break;
        }
      }
    }
    return "";
  }

  // Checks the table after a repair: values, indexes against a scan, and
  // a second repair that finds nothing.
  void ExpectWhole(Int64 expectedKept) {
    EXPECT_EQ(FirstInvalidValue(TABLE), "");
    if (HasTable(SIDE_TABLE)) {
      EXPECT_EQ(FirstInvalidValue(SIDE_TABLE), "");
    }
    const Int64 all = Count(R"(SELECT COUNT(*) FROM "StockCosts")");
    // A scan that no index can serve, and each index's whole range.
    const Int64 scanned =
        Count(R"(SELECT COUNT(*) FROM "StockCosts" WHERE "ID" + 0 >= 0 OR "ID" + 0 < 0)");
    const Int64 byKey = Count(R"(SELECT COUNT(*) FROM "StockCosts" WHERE "ID" >= -2147483647)");
    const Int64 byStock =
        Count(R"(SELECT COUNT(*) FROM "StockCosts" WHERE "StockID" >= -2147483647)");
    EXPECT_EQ(scanned, all);
    EXPECT_EQ(byKey, all);
    EXPECT_EQ(byStock, all);
    EXPECT_EQ(Count(R"(SELECT COUNT(DISTINCT "ID") FROM "StockCosts")"), all);
    const Int64 aside =
        HasTable(SIDE_TABLE) ? Count(R"(SELECT COUNT(*) FROM "StockCosts_Repair")") : 0;
    EXPECT_EQ(all + aside, expectedKept) << all << " kept, " << aside << " aside";
    EXPECT_FALSE(Db().Db().RepairTable(TABLE, false)) << "a second repair found damage";
  }

 private:
  static testing::TempFolder* original_;
  std::unique_ptr<testing::TempFolder> copy_;
  std::unique_ptr<BackupDatabase> db_;
};

testing::TempFolder* DamagedRowsTest::original_ = nullptr;

TEST_F(DamagedRowsTest, RepairOfAPageOfZerosOrRandomBytesKeepsOnlyValuesAndWholeIndexes) {
  struct Case {
    Int32 page;
    UInt32 seed;  // 0: zeros
  };
  const std::vector<Case> cases = {{5, 0}, {2, 0}, {12, 0}, {5, 1}, {5, 2}, {5, 3},
                                   {2, 4}, {9, 5}, {12, 6}, {7, 7}, {3, 8}, {10, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE("page " + std::to_string(c.page) + ", seed " + std::to_string(c.seed));
    if (&c != &cases.front()) Fresh();
    Int64 lost = 0;
    Damage([&](Bytes& file) {
      const std::size_t from = static_cast<std::size_t>(c.page * PAGE);
      ASSERT_LE(from + PAGE, file.size());
      std::mt19937 random(c.seed);
      for (std::size_t i = from; i < from + PAGE; ++i)
        file[i] = c.seed == 0 ? 0 : static_cast<UInt8>(random() & 0xFF);
      // The slots the damage made read as deleted or never written hold no
      // row any more; every other row is kept, in the table or aside.
      const Blocks blocks = BlocksOf(file);
      for (Int32 n = 1; n <= blocks.count; ++n) {
        const std::span<const UInt8> block(file.data() + blocks.At(n), blocks.size);
        const bool unwritten = block[rows_file::STATUS] == rows_file::STATUS_LIVE &&
                               LoadInt32LE(block, rows_file::VERSION) == 0 &&
                               LoadInt32LE(block, rows_file::ROW_ID) == 0;
        if (block[rows_file::STATUS] == rows_file::STATUS_DELETED || unwritten) ++lost;
      }
    });
    const auto [code, message] = ErrorOf([&] { Db().Run(R"(REPAIR TABLE "StockCosts")"); });
    ASSERT_EQ(code, 0) << message;
    ExpectWhole(ROW_COUNT - lost);
  }
}

// One row's bytes made into something no write leaves: VERIFY TABLE calls
// the table damaged, and REPAIR TABLE sets the row aside, keeping its values
// and NULL where its bytes are no value. A row id whose null byte is lost is
// the one fault the repair mends in place.
TEST_F(DamagedRowsTest, VerifyFindsRowsHoldingNoValuesAndRepairSetsThemAside) {
  struct Case {
    const char* what;
    const char* column;  // "": the row header
    std::size_t at;      // from the column's null byte, or the block's start
    std::vector<UInt8> bytes;
    const char* aside;       // the side table's row: ID and the column; "": none
    Int64 kept = ROW_COUNT;  // in the table and aside
  };
  const std::vector<Case> cases = {
      {"a status neither live nor deleted", "", rows_file::STATUS, {7}, "10|10"},
      {"a null byte neither 0 nor 1", "StockID", 0, {0x5A}, "10|NULL"},
      {"a Boolean neither 0 nor 1", "Closed", 1, {3}, "10|NULL"},
      {"a day before the first", "CostDate", 1, {0xFB, 0xFF, 0xFF, 0xFF}, "10|NULL"},
      {"a day after the last", "CostDate", 1, {0x00, 0x09, 0x3D, 0x00}, "10|NULL"},
      {"a timestamp before the first day", "PostedAt", 8, {0x80}, "10|NULL"},
      {"a decimal beyond its scale", "Cost", 1, {0x01}, "10|NULL"},
      {"a row id whose null byte is lost", "", rows_file::ROW_ID_NULL, {0}, ""},
      // Cut to the declared length, in place.
      {"a text count beyond the declared length", "Comments", 0, {1, 0xFF, 0x00}, ""},
      {"a bytes count beyond the declared length", "Tag", 0, {1, 0x40, 0x00}, ""},
      // Gone like a deleted row, of which the indexes keep nothing either.
      {"a status that reads deleted", "", rows_file::STATUS, {1}, "", ROW_COUNT - 1},
  };
  EXPECT_FALSE(Db().Db().VerifyTable(TABLE, false));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (&c != &cases.front()) Fresh();
    std::size_t at = c.at;
    if (*c.column != 0) {
      at += static_cast<std::size_t>(
          static_cast<TQLXColumn*>(Table(TABLE).Columns().FindByName(c.column, true))->RowOffset());
    }
    Damage([&](Bytes& file) {
      const Blocks blocks = BlocksOf(file);
      std::memcpy(file.data() + blocks.At(10) + at, c.bytes.data(), c.bytes.size());
    });
    EXPECT_TRUE(Db().Db().VerifyTable(TABLE, false));
    if (c.kept == ROW_COUNT) {
      EXPECT_NE(FirstInvalidValue(TABLE), "");
    }
    const auto [code, message] = ErrorOf([&] { Db().Run(R"(REPAIR TABLE "StockCosts")"); });
    ASSERT_EQ(code, 0) << message;
    ExpectWhole(c.kept);
    const std::string column = *c.column != 0 ? c.column : "ID";
    const std::string aside =
        HasTable(SIDE_TABLE)
            ? Db().Scalar(R"(SELECT CAST("ID" AS VARCHAR(12)) || '|' || COALESCE(CAST(")" + column +
                          R"(" AS VARCHAR(30)), 'NULL') FROM "StockCosts_Repair")")
            : "";
    EXPECT_EQ(aside, c.aside);
  }
}

// The side table is made through a catalog change, which waits for every
// other reader of the catalog: a session that holds it keeps the repair
// from setting rows aside, with the lock error as for any change, and the
// table still asks for a repair, its row in place. Once that session lets
// go the repair goes through.
TEST_F(DamagedRowsTest, RepairWaitsOnlyForOtherReadersOfTheCatalog) {
  Damage([&](Bytes& file) { file[BlocksOf(file).At(10) + rows_file::STATUS] = 7; });
  {
    testing::SqlTestDatabase::Peer peer = Db().Sql().OpenPeer("Peer");
    peer.db->BeginCatalogRead();
    platform::SetSleepHook([](std::uint32_t) {});
    const auto [code, message] = ErrorOf([&] { Db().Run(R"(REPAIR TABLE "StockCosts")"); });
    platform::SetSleepHook(nullptr);
    peer.db->EndCatalogRead();
    EXPECT_EQ(code, ecCannotLock) << message;
  }
  const auto [readCode, readMessage] =
      ErrorOf([&] { Count(R"(SELECT COUNT(*) FROM "StockCosts")"); });
  EXPECT_NE(readCode, 0);
  EXPECT_NE(readMessage.find("repair is required"), std::string::npos) << readMessage;
  const auto [code, message] = ErrorOf([&] { Db().Run(R"(REPAIR TABLE "StockCosts")"); });
  ASSERT_EQ(code, 0) << message;
  ExpectWhole(ROW_COUNT);
  EXPECT_EQ(Db().Scalar(R"(SELECT "ID" FROM "StockCosts_Repair")"), "10");
}

}  // namespace
}  // namespace qlx
