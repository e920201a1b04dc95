/*
 * Checks table constraints from definition to storage: which definitions a table refuses and with
 * what message, which restructure flags and SQL texts a change produces, how a constraint is
 * written to and read from a stream, and how checks and foreign keys follow renamed columns and
 * replaced IDs. Tests start from fresh OrderTables, an Orders and a Lines table linked by the
 * foreign key FK_Order, and change those objects freely. Redefine makes a detached copy to alter
 * and compare with the original, while AddTo and ErrorOf turn an engine exception into a code and
 * message pair to compare.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "constraint_test_support.h"
#include "qlxconstraint.h"
#include "qlxenv.h"
#include "qlxindex.h"
#include "qlxtable.h"

namespace qlx {
namespace {

using column_test::Bytes;
using column_test::ErrorOf;
using column_test::ImageOf;
using constraint_test::ConstraintTree;
using table_test::TableTree;

using Orders = constraint_test::OrderTables;

// A fresh definition of existing in its table's list, as ALTER CONSTRAINT
// builds it.
std::unique_ptr<TQLXConstraint> Redefine(const TQLXConstraint& existing) {
  // The owning list makes the copy, so it reports the same table as existing in its messages, but
  // it is not added there. The caller alone owns it, and the two constraints of one name do not
  // meet in the list.
  auto* list = static_cast<TQLXConstraints*>(existing.Owner());
  std::unique_ptr<TQLXConstraint> copy(static_cast<TQLXConstraint*>(list->NewMember().release()));
  copy->Assign(existing);
  return copy;
}

// Adds constraint to table's list: the error that raises (code 0 when
// none); a refused constraint is not in the list.
std::pair<Int32, std::string> AddTo(TQLXBaseTable& table,
                                    std::unique_ptr<TQLXConstraint> constraint) {
  try {
    // Add takes a plain pointer, so ownership passes by hand, and only once Add has returned. When
    // Add throws, release is skipped and the unique_ptr still frees the refused constraint.
    table.Constraints().Add(constraint.get());
    constraint.release();
    return {0, {}};
  } catch (const EQLXException& e) {
    // The lookup may find the constraint that caused the clash, such as CK_Qty for a refused
    // ck_qty, so the pointers are compared instead of expecting no match.
    EXPECT_NE(table.Constraints().FindByName(constraint->Name(), false), constraint.get());
    return {e.ErrorCode(), e.ErrorMsg()};
  }
}

// The setters take a bad action or type without raising; the refusal comes when the constraint is
// added. The setters run outside AddTo's try block, so an error from them would end the test
// instead of being compared.
TEST(ConstraintValidate, MessagesOfRefusedDefinitions) {
  const std::string actionMessage =
      "There is an error in the metadata for the constraint FK_Bad in the table Lines (The "
      "constraint update or delete action is invalid or not supported)";
  struct Case {
    TQLXReferentialAction update;
    TQLXReferentialAction del;
    bool accepted;
  };
  // No action and restrict pass on either side, and one unsupported action on either side is
  // enough for a refusal. The last case passes a bare number in place of a named action and
  // expects the same message.
  for (const Case& c : std::vector<Case>{{REFERENTIAL_NO_ACTION, REFERENTIAL_RESTRICT, true},
                                         {REFERENTIAL_RESTRICT, REFERENTIAL_NO_ACTION, true},
                                         {REFERENTIAL_CASCADE, REFERENTIAL_NO_ACTION, false},
                                         {REFERENTIAL_NO_ACTION, REFERENTIAL_CASCADE, false},
                                         {REFERENTIAL_SET_NULL, REFERENTIAL_NO_ACTION, false},
                                         {REFERENTIAL_NO_ACTION, REFERENTIAL_SET_DEFAULT, false},
                                         {5, REFERENTIAL_NO_ACTION, false}}) {
    // A fresh set of tables per case is needed because an accepted FK_Bad stays in the list of
    // Lines, where the next FK_Bad would be refused for its name.
    Orders db;
    std::unique_ptr<TQLXConstraint> foreignKey =
        ConstraintTree::NewConstraint(*db.lines, "FK_Bad", CONSTRAINT_TYPE_FOREIGN_KEY);
    ConstraintTree::AddReference(*foreignKey->Columns(), TableTree::Column(*db.lines, "LineNo"));
    // The target table is set without naming target columns. The accepted cases show that Add
    // takes the foreign key like this, so the actions are the one thing that decides the result.
    foreignKey->SetTargetTable(db.orders);
    foreignKey->SetUpdateAction(c.update);
    foreignKey->SetDeleteAction(c.del);
    auto [code, message] = AddTo(*db.lines, std::move(foreignKey));
    EXPECT_EQ(code, c.accepted ? 0 : ecMetadata) << c.update << "/" << c.del;
    EXPECT_EQ(message, c.accepted ? "" : actionMessage) << c.update << "/" << c.del;
  }

  for (TQLXConstraintType type : {CONSTRAINT_TYPE_NONE, 5}) {
    Orders db;
    // NewConstraint runs as an argument, before AddTo enters its try block, so the error compared
    // here can come from Add alone.
    auto [code, message] = AddTo(*db.lines, ConstraintTree::NewConstraint(*db.lines, "Odd", type));
    EXPECT_EQ(code, ecMetadata);
    EXPECT_EQ(message,
              "There is an error in the metadata for the constraint Odd in the table Lines (The "
              "constraint type is invalid)");
  }
}

TEST(ConstraintValidate, SecondPrimaryKeyAndDuplicateNamesAre400) {
  Orders db;
  // The new key's name is free, so the clash is about the type: a table holds one primary key. The
  // message names the key already there, PK_Orders, and not the refused PK_Other.
  auto [code, message] =
      AddTo(*db.orders,
            ConstraintTree::NewConstraint(*db.orders, "PK_Other", CONSTRAINT_TYPE_PRIMARY_KEY));
  EXPECT_EQ(code, ecAlreadyExists);
  EXPECT_EQ(message, "The constraint PK_Orders already exists in the table Orders");

  // Here the name alone clashes, as a unique key meets a check. Names match without regard to
  // case, and the message shows the stored spelling CK_Qty.
  auto [code2, message2] = AddTo(
      *db.orders, ConstraintTree::NewConstraint(*db.orders, "ck_qty", CONSTRAINT_TYPE_UNIQUE));
  EXPECT_EQ(code2, ecAlreadyExists);
  EXPECT_EQ(message2, "The constraint CK_Qty already exists in the table Orders");

  // Assign copied the type as well, so the copy passes against the primary key type and raises
  // against the unique type. The copy is detached, yet its message still names the table Orders.
  std::unique_ptr<TQLXConstraint> redefined = Redefine(*db.ordersKey);
  EXPECT_NO_THROW(redefined->CheckTypeUnchanged(CONSTRAINT_TYPE_PRIMARY_KEY));
  auto [code3, message3] = ErrorOf([&] { redefined->CheckTypeUnchanged(CONSTRAINT_TYPE_UNIQUE); });
  EXPECT_EQ(code3, ecMetadata);
  EXPECT_EQ(message3,
            "There is an error in the metadata for the constraint PK_Orders in the table Orders "
            "(You cannot alter the constraint type)");
}

TEST(ConstraintValidate, TemporaryAndStoredTablesLinkOnlyThroughAWorkCopy) {
  Orders db;
  TQLXBaseTable* scratch = db.AddTable("Scratch", {{"OrderID", DT_INTEGER}}, true);
  const std::string reason =
      "(Foreign keys cannot be established between temporary tables and non-temporary tables)";

  std::unique_ptr<TQLXConstraint> fromTemporary =
      ConstraintTree::NewConstraint(*scratch, "FK_Out", CONSTRAINT_TYPE_FOREIGN_KEY);
  // The mix of temporary and stored tables is refused as soon as the target is set, before the
  // constraint reaches a list, so ErrorOf wraps this one call.
  auto [code, message] = ErrorOf([&] { fromTemporary->SetTargetTable(db.orders); });
  EXPECT_EQ(code, ecMetadata);
  EXPECT_EQ(message,
            "There is an error in the metadata for the constraint FK_Out in the temporary table "
            "Scratch " +
                reason);

  std::unique_ptr<TQLXConstraint> toTemporary =
      ConstraintTree::NewConstraint(*db.lines, "FK_In", CONSTRAINT_TYPE_FOREIGN_KEY);
  auto [code2, message2] = ErrorOf([&] { toTemporary->SetTargetTable(scratch); });
  EXPECT_EQ(code2, ecMetadata);
  EXPECT_EQ(
      message2,
      "There is an error in the metadata for the constraint FK_In in the table Lines " + reason);

  // The work copy of a stored table being rebuilt keeps its foreign keys.
  TQLXBaseTable* work = db.AddTable("Lines_1", {{"OrderID", DT_INTEGER}}, true);
  // The mark must be set before the foreign key is added. Lines_1 is created as temporary, just
  // like Scratch, and without the mark its link to Orders would be refused in the same way.
  work->SetWorkCopy(true);
  EXPECT_NO_THROW(TableTree::AddForeignKey(*work, "FK_Order", {"OrderID"}, *db.orders, {"ID"}));
}

TEST(ConstraintRestructure, FlagsOfEachKindOfChange) {
  Orders db;
  struct Case {
    const char* what;
    TQLXConstraint* existing;
    std::function<void(TQLXConstraint&)> change;
    UInt32 flags;
  };
  // All six expected values contain 0x2000, which stands alone when nothing that matters differs.
  // Changed columns add 0x8009, a changed action adds 0x8000 and a changed check text adds
  // 0x40000. The last case differs from the original check in letter case and a trailing line
  // break, which do not count as a change.
  const std::vector<Case> cases = {
      {"unchanged key", db.ordersKey, [](TQLXConstraint&) {}, 0x2000},
      {"key columns", db.nameKey,
       [&](TQLXConstraint& c) {
         // The copy already holds the column references of the original, so they are cleared
         // first; otherwise the new column would be a second key column.
         c.Columns()->Clear();
         ConstraintTree::AddReference(*c.Columns(), TableTree::Column(*db.orders, "Qty"));
       },
       0xA009},
      {"foreign key columns", db.linesOrder,
       [&](TQLXConstraint& c) {
         c.Columns()->Clear();
         ConstraintTree::AddReference(*c.Columns(), TableTree::Column(*db.lines, "LineNo"));
       },
       0xA009},
      {"delete action", db.linesOrder,
       [](TQLXConstraint& c) { c.SetDeleteAction(REFERENTIAL_RESTRICT); }, 0xA000},
      {"check text", db.qtyCheck, [](TQLXConstraint& c) { c.CheckExpr()->SetText("Qty > 1"); },
       0x42000},
      {"check layout only", db.qtyCheck,
       [](TQLXConstraint& c) { c.CheckExpr()->SetText("qty > 0 and price >= QTY\r\n"); }, 0x2000},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TQLXConstraint> definition = Redefine(*c.existing);
    c.change(*definition);
    // The new definition is asked and the existing one is passed in. The call also leaves a mark
    // on the definition that it has been compared, which the next check reads.
    EXPECT_EQ(definition->GetRestructureFlags(*c.existing).Bits(), c.flags) << c.what;
    EXPECT_TRUE(definition->ComparedMark()) << c.what;
  }
}

TEST(ConstraintSQL, DefinitionsAndThePassesOfATable) {
  Orders db;
  db.linesOrder->SetDeleteAction(REFERENTIAL_RESTRICT);
  const std::string foreignKey =
      "CONSTRAINT \"FK_Order\" FOREIGN KEY (\"OrderID\") REFERENCES \"Orders\" (\"ID\")\r\n"
      "   ON UPDATE NO ACTION ON DELETE RESTRICT";
  // The text is built from the constraint's current state, so the action set above shows as
  // RESTRICT, while the untouched update action is written out as NO ACTION.
  EXPECT_EQ(db.linesOrder->GetCreateSQL(CONSTRAINT_SQL_INCLUDE_FOREIGN_KEYS), foreignKey);
  EXPECT_EQ(TQLXConstraint::GetActionName(db.linesOrder->UpdateAction()), "No Action");
  EXPECT_EQ(TQLXConstraint::GetActionName(db.linesOrder->DeleteAction()), "Restrict");
  // A number without a matching action gives an empty name and raises nothing.
  EXPECT_EQ(TQLXConstraint::GetActionName(7), "");

  db.qtyCheck->SetErrorCode(1234);
  // The quote and the trailing line break and spaces test the literal: the quote is doubled and
  // the end is trimmed, which gives 'Qty can''t be 0' in the text below.
  db.qtyCheck->SetErrorMessage("Qty can't be 0\r\n  ");
  db.qtyCheck->SetDescription("Positive");
  EXPECT_EQ(db.qtyCheck->GetCreateSQL(0),
            "CONSTRAINT \"CK_Qty\" CHECK Qty > 0 AND Price >= qty\r\n"
            "ERROR CODE 1234 MESSAGE 'Qty can''t be 0'\r\n"
            "DESCRIPTION 'Positive'");

  // First pass: the body of CREATE TABLE; foreign-key pass: only foreign
  // keys. Hidden constraints never appear.
  TableTree::AddKey(*db.lines, CONSTRAINT_TYPE_UNIQUE, "__Hidden", {"OrderID"})->SetHidden(true);
  const std::string key = "CONSTRAINT \"PK_Lines\" PRIMARY KEY (\"OrderID\", \"LineNo\")";
  struct Pass {
    Int32 options;
    std::string create;
    std::string drop;
  };
  // With options 0 the foreign key is missing from both texts. Including foreign keys appends it
  // after a comma and a line break, and the foreign-key pass drops the primary key and puts ADD
  // before the definition. The drop texts follow the same selection.
  for (const Pass& p : std::vector<Pass>{
           {0, key, "DROP CONSTRAINT \"PK_Lines\""},
           {CONSTRAINT_SQL_INCLUDE_FOREIGN_KEYS, key + ",\r\n" + foreignKey,
            "DROP CONSTRAINT \"PK_Lines\",\r\nDROP CONSTRAINT \"FK_Order\""},
           {CONSTRAINT_SQL_FOREIGN_KEY_PASS, "ADD " + foreignKey, "DROP CONSTRAINT \"FK_Order\""},
       }) {
    EXPECT_EQ(db.lines->Constraints().GetCreateSQL(p.options), p.create) << p.options;
    EXPECT_EQ(db.lines->Constraints().GetDropSQL(p.options), p.drop) << p.options;
  }
}

TEST(ConstraintSQL, AlterTexts) {
  Orders db;
  // A renamed primary key is the same object: renamed, then altered.
  std::unique_ptr<TQLXConstraint> renamed = Redefine(*db.ordersKey);
  renamed->SetName("PK_New");
  // The names differ at this point, so the match rests on both being the primary key of the table.
  ASSERT_TRUE(db.ordersKey->IsSameObject(*renamed));
  // BuildAlterSQL stores its text in the existing constraint, and GetAlterSQL reads it back from
  // there. The ALTER clause uses the new name because the RENAME before it has already taken
  // effect, and it states the key in full although just the name changed.
  db.ordersKey->BuildAlterSQL(ALTER_KIND_CHANGED, renamed.get(), 0);
  EXPECT_EQ(db.ordersKey->GetAlterSQL(),
            "RENAME CONSTRAINT \"PK_Orders\" TO \"PK_New\",\r\n"
            "ALTER CONSTRAINT \"PK_New\" AS PRIMARY KEY (\"ID\")");

  // Another renamed constraint is a different one.
  std::unique_ptr<TQLXConstraint> otherName = Redefine(*db.nameKey);
  otherName->SetName("UQ_Other");
  EXPECT_FALSE(db.nameKey->IsSameObject(*otherName));

  struct Case {
    const char* what;
    TQLXConstraint* existing;
    std::function<void(TQLXConstraint&)> change;
    std::string alter;
  };
  // An unchanged definition gives no text at all, while a change of the description alone restates
  // the whole constraint. The last case changes a message from bad to BAD, so messages compare by
  // exact case, unlike names and check texts.
  const std::vector<Case> cases = {
      {"nothing", db.nameKey, [](TQLXConstraint&) {}, ""},
      {"description", db.nameKey, [](TQLXConstraint& c) { c.SetDescription("Names it's"); },
       "ALTER CONSTRAINT \"UQ_Name\" AS UNIQUE (\"Name\")\r\nDESCRIPTION 'Names it''s'"},
      {"message case only", db.qtyCheck,
       [](TQLXConstraint& c) {
         c.SetErrorCode(9);
         c.SetErrorMessage("BAD");
       },
       "ALTER CONSTRAINT \"CK_Qty\" AS CHECK Qty > 0 AND Price >= qty\r\nERROR CODE 9 MESSAGE "
       "'BAD'"},
  };
  // The starting code and message are set before the loop copies the check. The cases hold
  // pointers to the constraints, so they see these values, and the code 9 set by the last case is
  // then no change.
  db.qtyCheck->SetErrorCode(9);
  db.qtyCheck->SetErrorMessage("bad");
  for (const Case& c : cases) {
    std::unique_ptr<TQLXConstraint> definition = Redefine(*c.existing);
    c.change(*definition);
    c.existing->BuildAlterSQL(ALTER_KIND_CHANGED, definition.get(), 0);
    EXPECT_EQ(c.existing->GetAlterSQL(), c.alter) << c.what;
  }

  // Clearing a description states it empty.
  db.nameKey->SetDescription("Names");
  std::unique_ptr<TQLXConstraint> cleared = Redefine(*db.nameKey);
  cleared->SetDescription("");
  // A removed description has to be written as an empty literal. Leaving the clause out, as is
  // done for a constraint that has no description, would not tell it from an unchanged one.
  db.nameKey->BuildAlterSQL(ALTER_KIND_CHANGED, cleared.get(), 0);
  EXPECT_EQ(db.nameKey->GetAlterSQL(),
            "ALTER CONSTRAINT \"UQ_Name\" AS UNIQUE (\"Name\")\r\nDESCRIPTION ''");

  // A new or dropped constraint has no second definition to compare with, so null is passed and
  // the text comes from the constraint itself.
  db.linesOrder->BuildAlterSQL(ALTER_KIND_NEW, nullptr, 33);
  EXPECT_EQ(db.linesOrder->GetAlterSQL(),
            "ADD CONSTRAINT \"FK_Order\" FOREIGN KEY (\"OrderID\") REFERENCES \"Orders\" "
            "(\"ID\")\r\n   ON UPDATE NO ACTION ON DELETE NO ACTION");
  db.linesOrder->BuildAlterSQL(ALTER_KIND_DROPPED, nullptr, 33);
  EXPECT_EQ(db.linesOrder->GetAlterSQL(), "DROP CONSTRAINT \"FK_Order\"");
}

TEST(ConstraintStream, ExactForeignKeyRecordAndRoundTrips) {
  Orders db;
  db.linesOrder->SetDeleteAction(REFERENTIAL_RESTRICT);
  TQLXMemoryStream stream(CHARSET_ANSI);
  db.linesOrder->SaveToStream(stream, false);
  const TQLXConstraintColumn* column = db.linesOrder->Columns()->GetItem(0);
  const TQLXTargetTableColumn* target = db.linesOrder->TargetColumns()->GetItem(0);
  // The record holds the constraint's own name, but it refers to the columns, the enforcing index,
  // the target table and the target key by ID. Renaming one of those therefore leaves this record
  // as it is. Both column lists start with a count, here 1, and an entry is its own ID, two flags
  // and the ID of the column.
  EXPECT_EQ(ImageOf(stream), Bytes()
                                 .I32(db.linesOrder->ID())
                                 .S("FK_Order")
                                 .S("")
                                 .B(false)
                                 .B(false)
                                 .I32(CONSTRAINT_TYPE_FOREIGN_KEY)
                                 .I32(1)
                                 .I32(column->ID())
                                 .B(false)
                                 .B(false)
                                 .I32(column->ColumnID())
                                 .I32(db.linesOrder->EnforcingIndexID())
                                 .I32(db.orders->ID())
                                 .I32(1)
                                 .I32(target->ID())
                                 .B(false)
                                 .B(false)
                                 .I32(target->ColumnID())
                                 .I32(db.ordersKey->ID())
                                 .I32(REFERENTIAL_NO_ACTION)
                                 .I32(REFERENTIAL_RESTRICT)
                                 .I32(0)
                                 .S("")
                                 .data);

  // Values other than the defaults are set so that a load that skipped the error clause would show
  // up as a difference.
  db.qtyCheck->SetErrorCode(77);
  db.qtyCheck->SetErrorMessage("Too few");
  for (TQLXConstraint* original : {db.ordersKey, db.linesOrder, db.qtyCheck}) {
    TQLXMemoryStream out(CHARSET_ANSI);
    original->SaveToStream(out, false);
    out.SetPosition(0);
    // The copy starts out as a unique key on another column, so the load has to replace its type,
    // its columns and everything else that IsEqual compares.
    std::unique_ptr<TQLXConstraint> copy = Redefine(*db.nameKey);
    copy->LoadFromStream(out);
    // Ending exactly at the end of the stream shows that reading and writing agree on the number
    // of fields; a wrong count would misplace the next object in a longer stream.
    EXPECT_EQ(out.Position(), out.Size());
    EXPECT_TRUE(copy->IsEqual(*original, true)) << original->Name();
  }
}

TEST(ConstraintStream, ErrorClauseOnlyFromVersion204) {
  Orders db;
  // The record is put together by hand in the older form: ID, name, description, two flags, the
  // type and then the check text as the last field.
  const Bytes check = Bytes().I32(500).S("CK_Old").S("").B(false).B(false).I32(4).S("Qty > 0");
  for (Int64 version : {METADATA_VERSION_2_03, METADATA_VERSION_2_04}) {
    // The version of the catalog decides which fields the load expects, so it is set before the
    // member is made and matches what is appended to the bytes below.
    db.catalog.version = version;
    Bytes bytes = check;
    if (version >= METADATA_VERSION_2_04) bytes.I32(1004).S("No");
    TQLXMemoryStream stream(CHARSET_ANSI);
    stream.WriteFixedBytes(bytes.data, static_cast<Int32>(bytes.data.size()));
    stream.SetPosition(0);
    std::unique_ptr<TQLXConfigObject> member = db.orders->Constraints().NewMember();
    auto& constraint = static_cast<TQLXConstraint&>(*member);
    constraint.LoadFromStream(stream);
    EXPECT_EQ(stream.Position(), stream.Size()) << version;
    EXPECT_EQ(constraint.CheckExpr()->Text(), "Qty > 0");
    // Without the clause the code stays 0 and the message empty, and the load does not try to read
    // past the check text.
    EXPECT_EQ(constraint.ErrorCode(), version >= METADATA_VERSION_2_04 ? 1004 : 0);
    EXPECT_EQ(constraint.ErrorMessage(), version >= METADATA_VERSION_2_04 ? "No" : "");
  }
}

TEST(ConstraintStream, HostileInputIsAnEngineErrorNeverACrash) {
  Orders db;
  TQLXMemoryStream good(CHARSET_ANSI);
  db.linesOrder->SaveToStream(good, false);
  const TQLXBytes bytes = ImageOf(good);
  // Every cut of a valid record, and a column count no record can hold.
  std::vector<TQLXBytes> inputs;
  // The cuts run from an empty input up to one byte short of the full record, so the end of the
  // data falls once at each position inside it.
  for (size_t n = 0; n < bytes.size(); ++n) inputs.emplace_back(bytes.begin(), bytes.begin() + n);
  // The parts add up to 26: 4 for the ID, 4 for the length and 8 for the characters of FK_Order, 4
  // for the length of the empty description, 2 for the flags and 4 for the type. The column count
  // starts at that offset.
  const size_t countAt = 4 + 4 + 8 + 4 + 2 + 4;  // ID, name, description, flags, type
  ASSERT_GT(bytes.size(), countAt);
  // The record stops right after its huge count, so a load that reserved room for that many
  // columns before reading them would ask for memory that the data cannot justify.
  const TQLXBytes huge =
      Bytes().Append(TQLXBytes(bytes.begin(), bytes.begin() + countAt)).I32(0x7FFFFFFF).data;
  inputs.push_back(huge);
  for (const TQLXBytes& input : inputs) {
    TQLXMemoryStream stream(CHARSET_ANSI);
    stream.WriteFixedBytes(input, static_cast<Int32>(input.size()));
    stream.SetPosition(0);
    std::unique_ptr<TQLXConfigObject> member = db.lines->Constraints().NewMember();
    // A load that ends without raising passes as well. An engine error must have one of the two
    // file codes, and an exception of another type is not caught here and fails the test.
    try {
      member->LoadFromStream(stream);
    } catch (const EQLXException& e) {
      EXPECT_TRUE(e.ErrorCode() == ecFileCorrupt || e.ErrorCode() == ecFile) << e.ErrorMsg();
    }
  }
  // The huge count gets a second, stricter run, as the loop above would also accept the other file
  // code or no error at all.
  TQLXMemoryStream stream(CHARSET_ANSI);
  stream.WriteFixedBytes(huge, static_cast<Int32>(huge.size()));
  stream.SetPosition(0);
  std::unique_ptr<TQLXConfigObject> member = db.lines->Constraints().NewMember();
  auto [code, message] = ErrorOf([&] { member->LoadFromStream(stream); });
  EXPECT_EQ(code, ecFileCorrupt);
}

TEST(ConstraintCheck, BindsItsTableAndRewritesRenamedColumns) {
  Orders db;
  db.qtyCheck->Prepare();
  // The referenced columns are read next and come from the compiled expression, so the test stops
  // here if it was not prepared.
  ASSERT_TRUE(db.qtyCheck->CheckExpr()->Prepared());
  std::vector<std::string> names;
  for (Int32 i = 0; i < db.qtyCheck->ReferencedColumns()->Count(); ++i)
    names.push_back(db.qtyCheck->ReferencedColumns()->GetItem(i)->GetName());
  // The check mentions Qty twice, the second time as qty, and still lists the column once.
  EXPECT_EQ(names, (std::vector<std::string>{"Qty", "Price"}));

  // A renamed column is renamed in the text, layout kept; a key keeps IDs.
  TQLXColumn* qty = TableTree::Column(*db.orders, "Qty");
  TQLXColumn* id = TableTree::Column(*db.orders, "ID");
  // The flag is cleared so that it shows the effect of the renames below and not of the setup.
  db.catalog.modified = false;
  db.orders->Constraints().RenameReference(id, "OrderNo");
  EXPECT_FALSE(db.catalog.modified);
  // The text is rewritten but the column object keeps its name, as renaming the column itself is a
  // separate step. Both spellings, Qty and qty, become Quantity.
  db.orders->Constraints().RenameReference(qty, "Quantity");
  EXPECT_EQ(db.qtyCheck->CheckExpr()->Text(), "Quantity > 0 AND Price >= Quantity");
  EXPECT_TRUE(db.catalog.modified);

  // The column's dependents include the CHECK, and the key through its column.
  db.orders->Constraints().CollectReference(id);
  db.orders->Constraints().CollectReference(qty);
  EXPECT_EQ(id->GetDependents()->GetItem(0), db.ordersKey);
  EXPECT_EQ(qty->GetDependents()->GetItem(0), db.qtyCheck);

  // A compile error names the CHECK.
  TQLXConstraint* bad = TableTree::AddCheck(*db.orders, "CK_Bad", "Qty >\r\n Missing");
  auto [code, message] = ErrorOf([&] { bad->Prepare(); });
  EXPECT_EQ(code, ecCompile);
  EXPECT_EQ(message,
            "An error was found in the CK_Bad check constraint expression at line 2 and column 2 "
            "(The column Missing does not exist in the table Orders)");
}

TEST(ConstraintDependencies, ForeignKeyAndKeyFollowIDs) {
  Orders db;
  // The foreign key depends on its target table, key and own index.
  db.lines->Constraints().CollectReference(db.ordersKey);
  EXPECT_EQ(db.ordersKey->GetDependents()->GetItem(0), db.linesOrder);
  // The index that enforces the foreign key carries the constraint's name but is an object of its
  // own, with its own dependents.
  TQLXIndex* index = db.linesOrder->GetIndex();
  EXPECT_EQ(index->Name(), "FK_Order");
  db.lines->Constraints().CollectReference(index);
  EXPECT_EQ(index->GetDependents()->GetItem(0), db.linesOrder);

  // A new ID of the target table reaches the foreign key and the entry of
  // the key it references.
  const Int32 newID = 900;
  // The table is passed with its old ID and the new one beside it, so references can be matched
  // before they are replaced. The ID of the table object is not changed by this call.
  db.lines->Constraints().ReplaceReferencedID(db.orders, newID);
  EXPECT_EQ(db.linesOrder->TargetTableID(), newID);
  // The link is stored on both sides: the foreign key knows its target table, and the key keeps an
  // entry for the foreign key with its source table. This call covers the second side and gives it
  // 901.
  db.orders->Constraints().ReplaceReferencedID(db.lines, newID + 1);
  EXPECT_EQ(db.ordersKey->SourceConstraints()->GetItem(0)->SourceTableID(), newID + 1);

  // Dropping the key is refused while a foreign key of another table
  // references it: its dependents come from the schema's tables.
  auto [code201, message201] = ErrorOf([&] { db.ordersKey->CheckNotReferenced("dropped"); });
  EXPECT_EQ(code201, ecStillReferenced);
  EXPECT_EQ(message201,
            "The constraint PK_Orders in the table Orders cannot be dropped because it is still "
            "referenced by the constraint FK_Order in the table Lines");

  // Removing the back-reference of a foreign key; a second time it is gone.
  db.ordersKey->RemoveSourceConstraint(*db.linesOrder);
  EXPECT_EQ(db.ordersKey->SourceConstraints()->Count(), 0);
  // A missing entry is an error and not a silent success. The message gives the foreign key's ID,
  // not its name.
  auto [code, message] = ErrorOf([&] { db.ordersKey->RemoveSourceConstraint(*db.linesOrder); });
  EXPECT_EQ(code, ecDoesNotExist);
  EXPECT_EQ(message, "The source constraint " + std::to_string(db.linesOrder->ID()) +
                         " does not exist in the constraint PK_Orders");
}

}  // namespace
}  // namespace qlx
