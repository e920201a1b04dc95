/*
 * Checks the references that constraints and triggers hold to columns, and the entries a key keeps
 * for the foreign keys that point at it. Both store IDs and look the objects up on request, so a
 * rename needs no update, while a dropped object surfaces as an error or a pruned entry. Most
 * tests start from Orders, where linesOrder is a foreign key from Lines to the key of the orders
 * table. Several call ResetDependents between changing an object and asking again, so that the
 * lookup starts afresh.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "constraint_test_support.h"
#include "qlxcolref.h"
#include "qlxconstraint.h"
#include "qlxenv.h"
#include "qlxtable.h"

namespace qlx {
namespace {

using column_test::Bytes;
using column_test::ErrorOf;
using column_test::ImageOf;
using constraint_test::ConstraintTree;
using table_test::TableTree;

using Orders = constraint_test::OrderTables;

TEST(ColumnReference, ResolvesByIDAndFollowsRenames) {
  Orders db;
  TQLXConstraintColumn* id = db.ordersKey->Columns()->GetItem(0);
  EXPECT_EQ(id->GetColumn(), TableTree::Column(*db.orders, "ID"));
  EXPECT_EQ(id->GetName(), "ID");
  // The owner reported is the table, not the constraint that holds the reference.
  EXPECT_EQ(id->GetOwnerObject(), db.orders);
  EXPECT_EQ(db.linesKey->Columns()->GetCreateSQL(0), "\"OrderID\", \"LineNo\"");
  EXPECT_EQ(db.linesOrder->TargetColumns()->GetItem(0)->GetColumn(),
            TableTree::Column(*db.orders, "ID"));

  // A rename leaves the reference alone; its text follows the column.
  TableTree::Column(*db.orders, "ID")->SetName("Order \"No\"");
  // The name is put in quotes and each quote inside it is doubled, so the 10 characters of Order
  // "No" become 14.
  EXPECT_EQ(id->GetCreateSQL(0), "\"Order \"\"No\"\"\"");
}

// An UPDATE OF column resolves against the table of the trigger that holds it.
TEST(ColumnReference, TriggerColumnsResolveInTheTriggersTable) {
  Orders db;
  struct Trigger : TQLXConfigObject {
    explicit Trigger(TQLXConfigObject* table) : TQLXConfigObject(nullptr), table(table) {}
    TQLXConfigObject* GetOwnerObject() override { return table; }
    TQLXConfigObject* table;
  } trigger(db.lines);
  TQLXTriggerColumns columns(nullptr, &db.catalog);
  columns.SetOwner(&trigger);
  ConstraintTree::AddReference(columns, TableTree::Column(*db.lines, "LineNo"));
  columns.GetItem(0)->ResetDependents();
  EXPECT_EQ(columns.GetItem(0)->GetColumn(), TableTree::Column(*db.lines, "LineNo"));
  EXPECT_EQ(columns.GetItem(0)->GetTypeName(), "trigger column");
  EXPECT_EQ(columns.GetItem(0)->GetOwnerObject(), db.lines);
}

TEST(ColumnReference, DroppedColumnIs401WhenResolved) {
  Orders db;
  TQLXConstraintColumn* lineNo = db.linesKey->Columns()->GetItem(1);
  // Read before the drop, because the error can identify the missing column only by its ID.
  const Int32 id = lineNo->ColumnID();
  // Extract hands the column over instead of destroying it, so it stays alive until the test ends
  // but is no longer in the table's list.
  std::unique_ptr<TQLXConfigObject> dropped =
      db.lines->Columns().Extract(TableTree::Column(*db.lines, "LineNo"));
  lineNo->ResetDependents();
  auto [code, message] = ErrorOf([&] { (void)lineNo->GetName(); });
  EXPECT_EQ(code, ecDoesNotExist);
  EXPECT_EQ(message, "The column " + std::to_string(id) + " does not exist in the table Lines");
}

TEST(ColumnReference, BlobAndClobColumnsAreRefusedWhenAdded) {
  for (const char* name : {"Photo", "Notes"}) {
    // A new set of tables for each name keeps the two rounds independent.
    Orders db;
    std::unique_ptr<TQLXConstraint> unique =
        ConstraintTree::NewConstraint(*db.lines, "UQ_Lines", CONSTRAINT_TYPE_UNIQUE);
    auto [code, message] = ErrorOf([&] {
      ConstraintTree::AddReference(*unique->Columns(), TableTree::Column(*db.lines, name));
    });
    EXPECT_EQ(code, ecMetadata) << name;
    EXPECT_EQ(message, std::string("There is an error in the metadata for the constraint column ") +
                           name + " in the constraint UQ_Lines (The BLOB column " + name +
                           " cannot be used in a constraint)");
    // The refusal comes before the reference joins the list, so a failed add leaves nothing to
    // undo.
    EXPECT_EQ(unique->Columns()->Count(), 0);
  }
}

TEST(ColumnReference, ComparesByIDOrByNameAndAllowsRepeats) {
  Orders db;
  TQLXConstraintColumns& columns = *db.linesKey->Columns();
  // The same column twice is no duplicate for the list.
  ConstraintTree::AddReference(columns, TableTree::Column(*db.lines, "OrderID"));
  ASSERT_EQ(columns.Count(), 3);
  EXPECT_TRUE(columns.GetItem(0)->IsEqual(*columns.GetItem(2), true));

  // Another table's column whose name differs only in case: equal by name,
  // not by ID; never equal to a target column (another class).
  TQLXBaseTable* other = db.AddTable("Other", {{"orderid", DT_INTEGER}});
  TQLXConstraint* otherKey =
      TableTree::AddKey(*other, CONSTRAINT_TYPE_PRIMARY_KEY, "PK_Other", {"orderid"});
  TQLXConstraintColumn* theirs = otherKey->Columns()->GetItem(0);
  // The second argument picks the comparison: true compares by ID, false by name without regard to
  // case.
  EXPECT_TRUE(columns.GetItem(0)->IsEqual(*theirs, false));
  EXPECT_FALSE(columns.GetItem(0)->IsEqual(*theirs, true));
  // Both sides refer to the ID column of the same table, so the difference in class alone makes
  // them unequal.
  EXPECT_FALSE(db.ordersKey->Columns()->GetItem(0)->IsEqual(
      *db.linesOrder->TargetColumns()->GetItem(0), true));
}

TEST(ColumnReference, StreamFormsAndRoundTrip) {
  Orders db;
  TQLXConstraintColumn* id = db.ordersKey->Columns()->GetItem(0);
  TQLXMemoryStream full(CHARSET_ANSI);
  id->SaveToStream(full, false);
  TQLXMemoryStream key(CHARSET_ANSI);
  id->SaveToStream(key, true);
  const Int32 columnID = id->ColumnID();
  // The full form is the reference's own ID, two flags and the column ID. The key form leaves out
  // the own ID and one flag.
  EXPECT_EQ(ImageOf(full), Bytes().I32(id->ID()).B(false).B(false).I32(columnID).data);
  EXPECT_EQ(ImageOf(key), Bytes().B(false).I32(columnID).data);

  TQLXSourceConstraint* entry = db.ordersKey->SourceConstraints()->GetItem(0);
  TQLXMemoryStream entryStream(CHARSET_ANSI);
  entry->SaveToStream(entryStream, false);
  // An entry stores two IDs, first the source table's, then the foreign key's; the order is part
  // of the format.
  EXPECT_EQ(
      ImageOf(entryStream),
      Bytes().I32(entry->ID()).B(false).B(false).I32(db.lines->ID()).I32(db.linesOrder->ID()).data);

  // Loading stores the IDs; the objects are resolved when asked for.
  TQLXSourceConstraints copy(nullptr, &db.catalog);
  copy.SetOwner(db.ordersKey);
  TQLXMemoryStream listStream(CHARSET_ANSI);
  db.ordersKey->SourceConstraints()->SaveToStream(listStream, false);
  // Saving leaves the position at the end of the stream, so without this the load would find
  // nothing to read.
  listStream.SetPosition(0);
  copy.LoadFromStream(listStream);
  ASSERT_EQ(copy.Count(), 1);
  EXPECT_EQ(copy.GetItem(0)->GetSourceConstraint(), db.linesOrder);
  EXPECT_TRUE(copy.IsEqual(*db.ordersKey->SourceConstraints(), true));
}

TEST(SourceConstraint, FollowsTheForeignKeyAndItsWorkCopy) {
  Orders db;
  // No entry is added by hand: it comes with the foreign key that Orders sets up.
  ASSERT_EQ(db.ordersKey->SourceConstraints()->Count(), 1);
  TQLXSourceConstraint* entry = db.ordersKey->SourceConstraints()->GetItem(0);
  EXPECT_EQ(entry->GetSourceTable(), db.lines);
  EXPECT_EQ(entry->GetSourceConstraint(), db.linesOrder);
  EXPECT_EQ(entry->GetOwnerObject(), db.orders);
  EXPECT_EQ(db.linesOrder->GetTargetConstraint(), db.ordersKey);

  // While Lines is rebuilt, the entry resolves to its work copy.
  TQLXBaseTable* copy = db.AddTable("Lines_Work", {{"OrderID", DT_INTEGER}}, true);
  copy->SetWorkCopy(true);
  // Two tables now carry the same ID. The flag set on Lines below goes with the lookup choosing
  // the copy instead.
  copy->SetID(db.lines->ID());
  db.lines->SetHasWorkCopy(true);
  // The entry has already resolved to Lines above, so it has to be reset before it can find the
  // copy.
  entry->ResetDependents();
  EXPECT_EQ(entry->GetSourceTable(), copy);
}

TEST(SourceConstraint, ValidatePrunesStaleEntriesWithoutLosingChanges) {
  Orders db;
  TQLXConstraint* second =
      TableTree::AddForeignKey(*db.lines, "FK_Again", {"LineNo"}, *db.orders, {"ID"});
  TQLXSourceConstraints& entries = *db.ordersKey->SourceConstraints();
  ASSERT_EQ(entries.Count(), 2);

  // An unrelated change made earlier in the same catalog update.
  db.catalog.modified = false;
  db.orders->SetDescription("changed");
  ASSERT_TRUE(db.catalog.modified);

  // FK_Order now references another key; FK_Again is dropped.
  db.linesOrder->SetTargetConstraint(db.nameKey);
  std::unique_ptr<TQLXConfigObject> freed = db.lines->Constraints().Extract(second);
  db.ordersKey->Validate();
  EXPECT_EQ(entries.Count(), 0);
  EXPECT_TRUE(db.catalog.modified) << "the earlier change must still be written";

  // An entry that still matches stays.
  Orders kept;
  kept.catalog.modified = false;
  kept.ordersKey->Validate();
  EXPECT_EQ(kept.ordersKey->SourceConstraints()->Count(), 1);
  EXPECT_FALSE(kept.catalog.modified);
}

TEST(SourceConstraint, DroppedSourceTableFailsValidation) {
  Orders db;
  const Int32 linesID = db.lines->ID();
  std::unique_ptr<TQLXConfigObject> dropped = db.schema.BaseTables().Extract(db.lines);
  db.ordersKey->ResetAllDependents();
  // Unlike a missing foreign key, whose entry is quietly pruned, a missing source table makes
  // Validate raise an error.
  auto [code, message] = ErrorOf([&] { db.ordersKey->Validate(); });
  EXPECT_EQ(code, ecDoesNotExist);
  EXPECT_EQ(message,
            "The table " + std::to_string(linesID) + " does not exist in the schema Default");
}

TEST(SourceConstraint, SelfReferenceGetsItsTableIDLater) {
  TQLXSourceConstraint entry(nullptr, nullptr);
  entry.SetSourceTableIDIfUnset(7);
  // The first ID wins: 7 is already set, so 9 is ignored. Nothing is resolved here, so the entry
  // can do without owner and catalog.
  entry.SetSourceTableIDIfUnset(9);
  EXPECT_EQ(entry.SourceTableID(), 7);
}

}  // namespace
}  // namespace qlx
