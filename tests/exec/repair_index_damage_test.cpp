// REPAIR TABLE of a table whose index file was damaged: a table like the
// stock program's StockCosts (an identity primary key, an index on
// StockID) of a few sizes, its index file cut to a share of its length, at
// a page boundary or inside a page, or a page of it overwritten. A cut
// file's trees lead to pages it no longer holds; once the repair appends
// pages again, freeing such a tree page by page would free another index's
// new pages. After one repair that reports the damage, each index finds
// every row the table holds, as a scan does, and a second repair finds
// nothing to do.
//
// Sizes: 1,200 and 12,000 rows; 120,000 too with QLX_FULL_TRIALS=1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "alter_trial_fixture.h"

namespace qlx::alter_trial {
namespace {

std::vector<Int32> TableSizes() {
  std::vector<Int32> sizes = {1200, 12000};
  if (const char* full = std::getenv("QLX_FULL_TRIALS"); full && std::string(full) == "1")
    sizes.push_back(120000);
  return sizes;
}

// What is done to the index file: cut to a share of its length, rounded
// down to a page boundary, keeping bytesIntoNextPage of the next page; or,
// with overwrite, the page in the middle of the file overwritten whole
// (its type, counts and links with it), the length kept.
struct Damage {
  Int32 percent;
  Int32 bytesIntoNextPage;
  std::optional<UInt8> overwrite;
};

std::string Describe(const Damage& d, std::size_t length) {
  if (d.overwrite)
    return "a middle page overwritten with bytes " + std::to_string(*d.overwrite);
  return "cut to " + std::to_string(length) + " bytes";
}

TEST(RepairIndexFileDamage, OneRepairLetsEveryIndexFindEveryRowAndASecondFindsNothing) {
  const std::vector<Damage> damages = {{10, 0, {}},   {10, 1000, {}}, {50, 0, {}},
                                       {50, 1000, {}}, {90, 0, {}},    {90, 1000, {}},
                                       {50, 0, 0x00},  {50, 0, 0xA5}};
  for (const Int32 size : TableSizes()) {
    testing::TempFolder folder;
    backup_test::BackupDatabase db(folder.Path());
    CreateStockCosts(db, size);
    const std::string index = db.TableFile(TABLE, ".QLXIdx");
    const TQLXBaseTable* table =
        db.Db().Catalog().FindBaseTable(*db.Db().Catalog().DefaultSchema(), TABLE, true, false,
                                        nullptr);
    ASSERT_NE(table, nullptr);
    const std::size_t page = static_cast<std::size_t>(table->IndexPageSize());
    backup_test::Bytes whole;
    db.Closed([&] { whole = backup_test::ReadBytes(index); });
    const std::string expected = std::to_string(size);
    for (const Damage& d : damages) {
      const std::size_t boundary = whole.size() * static_cast<std::size_t>(d.percent) / 100 / page * page;
      backup_test::Bytes damaged = whole;
      if (d.overwrite) {
        std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(boundary),
                  damaged.begin() + static_cast<std::ptrdiff_t>(boundary + page), *d.overwrite);
      } else {
        damaged.resize(boundary + static_cast<std::size_t>(d.bytesIntoNextPage));
      }
      SCOPED_TRACE(expected + " rows, the index file of " + std::to_string(whole.size()) +
                   " bytes " + Describe(d, damaged.size()));
      db.Closed([&] { backup_test::WriteBytes(index, damaged); });
      EXPECT_TRUE(db.Db().RepairTable(TABLE, false));
      EXPECT_EQ(db.Scalar(R"(SELECT COUNT(*) FROM "StockCosts")"), expected);
      EXPECT_EQ(db.Scalar(R"(SELECT COUNT(*) FROM "StockCosts" WHERE "ID" + 0 >= 0)"), expected);
      EXPECT_EQ(db.Scalar(R"(SELECT COUNT(*) FROM "StockCosts" WHERE "ID" >= 0)"), expected);
      EXPECT_EQ(db.Scalar(R"(SELECT COUNT(*) FROM "StockCosts" WHERE "StockID" >= 0)"), expected);
      EXPECT_FALSE(db.Db().RepairTable(TABLE, false));
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace qlx::alter_trial
