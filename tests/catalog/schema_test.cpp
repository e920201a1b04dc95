// Schemas: the combined lists, the stream order, the limit on tables and
// views, the flags passed to members and the transaction tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "configobj_test_support.h"
#include "qlxerrorcodes.h"
#include "qlxschema.h"
#include "table_test_support.h"

namespace qlx {
namespace {

using table_test::CatalogTree;
using table_test::SavedBytes;
using testing::RaisedEngineError;

// V is added between the two tables, yet the combined list reads A, B, V: tables come first, then
// views, each kind in the order of its own list. Routines work alike with functions ahead of
// procedures, so F precedes P although P was added first.
TEST(Schema, CombinedListsFollowTheirMembers) {
  CatalogTree tree;
  TQLXBaseTable* a = tree.AddTable("A", {{"X", DT_INTEGER}});
  TQLXView* v = tree.AddView("V", "SELECT X FROM A");
  TQLXBaseTable* b = tree.AddTable("B");
  TQLXSchema& schema = tree.Schema();
  ASSERT_EQ(schema.TablesAndViews().Count(), 3);
  EXPECT_EQ(schema.TablesAndViews().GetItem(0), a);
  EXPECT_EQ(schema.TablesAndViews().GetItem(1), b);
  EXPECT_EQ(schema.TablesAndViews().GetItem(2), v);
  // Delete hands the view back to the caller, so it outlives its membership until the end of the
  // test. The combined list must drop it at once, both from the count and from the search by name.
  std::unique_ptr<TQLXConfigObject> dropped = schema.Views().Delete(0);
  EXPECT_EQ(schema.TablesAndViews().Count(), 2);
  EXPECT_EQ(schema.TablesAndViews().FindByName("V", false), nullptr);

  TQLXRoutine* p = tree.AddRoutine(schema.Procedures(), "P", "PROCEDURE \"P\" () BEGIN END");
  TQLXRoutine* f =
      tree.AddRoutine(schema.Functions(), "F", "FUNCTION \"F\" () RETURNS INTEGER BEGIN END");
  ASSERT_EQ(schema.Routines().Count(), 2);
  EXPECT_EQ(schema.Routines().GetItem(0), f);
  EXPECT_EQ(schema.Routines().GetItem(1), p);
  // Tables and views share one set of names, compared without regard to case, so a view "a"
  // collides with the table "A" even though the list of views is empty by now.
  EXPECT_EQ(RaisedEngineError([&] { tree.AddView("a", "SELECT X FROM A"); }).ErrorCode(),
            ecAlreadyExists);
}

// Tables, views, procedures, functions in that order; the temporary objects
// never.
TEST(Schema, StreamHoldsTheFourListsInOrderAndNoTemporaryObjects) {
  CatalogTree tree;
  TQLXSchema& schema = tree.Schema();
  tree.AddTable("A", {{"X", DT_INTEGER}});
  tree.AddView("V", "SELECT X FROM A");
  tree.AddRoutine(schema.Procedures(), "P", "PROCEDURE \"P\" () BEGIN END");
  tree.AddRoutine(schema.Functions(), "F", "FUNCTION \"F\" () RETURNS INTEGER BEGIN END");
  // This image is taken before the temporary members exist and compared byte for byte with one
  // taken after, so even a changed count would show.
  const TQLXBytes withoutTemporary = SavedBytes(schema);
  std::unique_ptr<TQLXConfigObject> member = schema.TemporaryTables().NewMember();
  member->SetName("Scratch");
  static_cast<TQLXBaseTable*>(member.get())->AddRowIDColumn();
  // The list takes a raw pointer, and release() follows only once Add has returned. If Add raises,
  // the unique_ptr still owns the object and frees it.
  schema.TemporaryTables().Add(member.get());
  member.release();
  member = schema.TemporaryViews().NewMember();
  member->SetName("D1");
  schema.TemporaryViews().Add(member.get());
  member.release();
  EXPECT_EQ(SavedBytes(schema), withoutTemporary);

  TQLXBytes lists;
  for (const TQLXConfigObject* list : std::initializer_list<const TQLXConfigObject*>{
           &schema.BaseTables(), &schema.Views(), &schema.Procedures(), &schema.Functions()}) {
    // Each list is saved on its own and appended in the expected order, so the joined bytes must
    // equal the end of the schema's image.
    const TQLXBytes bytes = SavedBytes(*list);
    lists.insert(lists.end(), bytes.begin(), bytes.end());
  }
  const TQLXBytes image = SavedBytes(schema);
  // The schema writes something of its own ahead of the lists, so its image must be longer. The
  // check also has to stop the test here, because the next line steps back lists.size() bytes from
  // the end of the image.
  ASSERT_GT(image.size(), lists.size());
  EXPECT_TRUE(std::equal(lists.begin(), lists.end(), image.end() - static_cast<long>(lists.size())));
}

// The schema refuses the table or view beyond its limit before adding it.
TEST(Schema, RefusesATableOrViewBeyondTheLimitBeforeAddingIt) {
  CatalogTree tree;
  TQLXSchema& schema = tree.Schema();
  tree.AddTable("T0", {{"X", DT_INTEGER}});
  // T0 exists already and the loop adds T1 to T4093, which makes 4094 tables. The view that
  // follows brings the combined count to 4095, so the next table or view is the one refused.
  for (Int32 i = 1; i < MAX_SCHEMA_TABLE_AND_VIEW_COUNT - 1; ++i)
    tree.AddTable(std::string("T").append(std::to_string(i)));
  tree.AddView("V", "SELECT X FROM T0");
  ASSERT_EQ(schema.TablesAndViews().Count(), 4095);
  // Remembered so that the refusal can be shown to use up no object ID.
  const Int32 lastID = tree.catalog.LastObjectID();
  const std::string message =
      "The maximum number of table or views in the schema Default has been reached (4096)";
  // The test keeps ownership of this view, because it must still be there to inspect after Add has
  // raised. An ID of 0 then shows that the refusal came before any number was given out.
  std::unique_ptr<TQLXView> view = tree.NewView("W", "SELECT X FROM T0");
  EQLXException error = RaisedEngineError([&] { schema.Views().Add(view.get()); });
  EXPECT_EQ(error.ErrorCode(), ecMaximumReached);
  EXPECT_EQ(error.ErrorMsg(), message);
  EXPECT_EQ(view->ID(), 0);
  EXPECT_EQ(tree.catalog.LastObjectID(), lastID);
  // The limit counts both kinds together: one more table is refused with the same code and text as
  // the view, though the tables alone number 4094.
  error = RaisedEngineError([&] { tree.AddTable("Extra"); });
  EXPECT_EQ(error.ErrorCode(), ecMaximumReached);
  EXPECT_EQ(error.ErrorMsg(), message);
  EXPECT_EQ(schema.TablesAndViews().Count(), 4095);
  EXPECT_EQ(schema.BaseTables().Count(), 4094);
  EXPECT_EQ(schema.Views().Count(), 1);
  EXPECT_EQ(schema.BaseTables().FindByName("Extra", false), nullptr);
}

TEST(Schema, SystemReachesTablesViewsAndRoutinesButNotTemporaryObjects) {
  CatalogTree tree;
  TQLXSchema& schema = tree.Schema();
  TQLXBaseTable* table = tree.AddTable("A", {{"X", DT_INTEGER}});
  TQLXView* view = tree.AddView("V", "SELECT X FROM A");
  TQLXRoutine* routine =
      tree.AddRoutine(schema.Procedures(), "P", "PROCEDURE \"P\" () BEGIN END");
  // Set after the members were added, so the flag has to be passed down to existing objects. The
  // empty list of functions gets it too, not just lists that have members.
  schema.SetSystem(true);
  EXPECT_TRUE(table->System());
  EXPECT_TRUE(view->System());
  EXPECT_TRUE(routine->System());
  EXPECT_TRUE(schema.Functions().System());
  EXPECT_FALSE(schema.TemporaryTables().System());
  EXPECT_FALSE(schema.TemporaryViews().System());
}

// Lock bits, update nesting and the transaction flag reach the transaction's
// tables: write and transaction locks only, in nesting order.
TEST(Schema, TransactionStateReachesTheTransactionTables) {
  CatalogTree tree;
  TQLXSchema& schema = tree.Schema();
  TQLXBaseTable* inside = tree.AddTable("In");
  TQLXBaseTable* outside = tree.AddTable("Out");
  // The table now stands in two lists, the schema's base tables and the transaction's. The second
  // membership alone is what makes the calls below reach it and pass the other table by.
  schema.TransactionTables().Add(inside);

  // Read is added to the schema like the other two kinds but must not be passed on, which the
  // first expectation checks.
  schema.AddLockedKind(TQLXConfigLockType::Read);
  schema.AddLockedKind(TQLXConfigLockType::Write);
  schema.AddLockedKind(TQLXConfigLockType::Transaction);
  schema.IncrementUpdateNesting();
  schema.SetTransactionActive();
  EXPECT_FALSE(inside->HoldsLock(TQLXConfigLockType::Read));
  EXPECT_TRUE(inside->HoldsLock(TQLXConfigLockType::Write));
  EXPECT_TRUE(inside->HoldsLock(TQLXConfigLockType::Transaction));
  EXPECT_EQ(inside->UpdateNesting(), 1);
  EXPECT_TRUE(inside->StateFlags() & TQLXPrivilegedConfigObject::STATE_TRANSACTION_ACTIVE);
  EXPECT_FALSE(outside->HoldsLock(TQLXConfigLockType::Write));
  EXPECT_EQ(outside->UpdateNesting(), 0);
  EXPECT_EQ(outside->StateFlags(), 0);

  // Only Write is taken back, so Transaction has to stay held: each kind is tracked by itself, and
  // neither the lower nesting nor the cleared flag may remove it.
  schema.RemoveLockedKind(TQLXConfigLockType::Write);
  schema.DecrementUpdateNesting();
  schema.ClearTransactionActive();
  EXPECT_FALSE(inside->HoldsLock(TQLXConfigLockType::Write));
  EXPECT_TRUE(inside->HoldsLock(TQLXConfigLockType::Transaction));
  EXPECT_EQ(inside->UpdateNesting(), 0);
  EXPECT_EQ(inside->StateFlags(), 0);
}

// The selection covers tables, views and routines but skips Hidden members, so four objects give a
// count of 3. A counterpart is a new object of the same kind as the member passed in, and an
// object of a kind the selection does not hold, such as the schema itself, gives null.
TEST(Schema, SchemaObjectsSelectTheVisibleMembersAndMakeCounterparts) {
  CatalogTree tree;
  TQLXSchema& schema = tree.Schema();
  TQLXBaseTable* table = tree.AddTable("A", {{"X", DT_INTEGER}});
  tree.AddTable("Hidden")->SetHidden(true);
  TQLXView* view = tree.AddView("V", "SELECT X FROM A");
  TQLXRoutine* function =
      tree.AddRoutine(schema.Functions(), "F", "FUNCTION \"F\" () RETURNS INTEGER BEGIN END");
  schema.SchemaObjects().Build();
  EXPECT_EQ(schema.SchemaObjects().Count(), 3);
  // The element type is spelled out because the three pointers have different types, from which no
  // common one would be deduced.
  for (TQLXConfigObject* member : std::initializer_list<TQLXConfigObject*>{table, view, function}) {
    std::unique_ptr<TQLXConfigObject> counterpart = schema.SchemaObjects().CreateCounterpart(member);
    ASSERT_NE(counterpart, nullptr);
    EXPECT_EQ(counterpart->GetTypeName(), member->GetTypeName());
  }
  EXPECT_EQ(schema.SchemaObjects().CreateCounterpart(&schema), nullptr);
}

}  // namespace
}  // namespace qlx
