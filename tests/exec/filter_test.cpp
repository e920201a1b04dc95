// Filters: conditions turned into bitmaps of row numbers through indexes and
// row scans.
#include <gtest/gtest.h>

#include "filter_fixture.h"

namespace qlx::filter_test {
namespace {

class FilterTest : public FilterFixture {};

TEST_F(FilterTest, Smoke) {
  Insert({{1, "a", true}, {2, "b", false}, {3, "c", std::nullopt}});
  EXPECT_EQ(Rows("Qty = 2"), Where([](const StockRow& r) { return r.qty == 2; }));
  EXPECT_EQ(Rows("Note = 2"), Where([](const StockRow& r) { return r.qty == 2; }));
}

}  // namespace
}  // namespace qlx::filter_test
