#include <gtest/gtest.h>

#include <memory>

#include "qlxexpr.h"
#include "qlxexprtree.h"

namespace qlx {
namespace {

// A catalog expression keeps copies of its trees, and its release pass gives
// back the database of every FROM item whose DatabaseReferenced flag is set:
// the flag must travel with every copy, or a reference taken while binding
// would never be released. It is binding state, not part of the SQL, so two
// trees of one text compare equal whether or not they were bound.
TEST(ExprTokenFlags, DatabaseReferencedTravelsWithCopiesAndIsNotCompared) {
  auto query = std::make_unique<TQLXExprToken>(nkQuery, opNone);
  auto from = std::make_unique<TQLXExprToken>(nkList, opNone);
  auto table = std::make_unique<TQLXExprToken>(nkTableReference, opNone);
  table->DatabaseName = "Archive";
  table->Name = "Orders";
  table->DatabaseReferenced = true;
  TQLXExprToken* bound = from->AddItem(std::move(table));
  query->AddItem(std::move(from));

  TQLXExprToken assigned;
  assigned.Assign(*bound);
  EXPECT_TRUE(assigned.DatabaseReferenced);

  TQLXExprTokenPtr copy = CopyTree(query.get());
  TQLXExprToken* copied = copy->Item(0)->Item(0);
  ASSERT_NE(copied, nullptr);
  EXPECT_TRUE(copied->DatabaseReferenced);
  EXPECT_EQ(copied->Name, "Orders");

  copied->DatabaseReferenced = false;  // released in the copy only
  EXPECT_TRUE(bound->DatabaseReferenced);
  EXPECT_TRUE(copied->Equals(*bound, true));
  EXPECT_TRUE(TreesEqual(copy.get(), query.get()));
  copied->DatabaseName = "Other";  // while a real difference still counts
  EXPECT_FALSE(TreesEqual(copy.get(), query.get()));
}

}  // namespace
}  // namespace qlx
