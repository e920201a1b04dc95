// Base tables: storage defaults and limits, row size, the structure
// checksum, the storage comparison of ALTER TABLE, the hidden primary key,
// keys and linked tables, generated SQL (CREATE texts parsed back by the
// SQL parser, ALTER scripts), the stream record across its version gates
// and hostile streams, and the lists of tables.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "configobj_test_support.h"
#include "qlxerrorcodes.h"
#include "qlxexprdump.h"
#include "qlxparser.h"
#include "table_test_support.h"

namespace qlx {
namespace {

using table_test::ColumnDef;
using table_test::TableTree;
using testing::RaisedEngineError;

// The metadata error's message for table T with reason.
std::string MetadataMessage(const std::string& type, const std::string& name,
                            const std::string& reason) {
  // The schema is fixed as Default, so this fits only objects in that schema. Callers compare the
  // whole message with EXPECT_EQ, which makes any change of wording, not just of the reason, fail
  // the tests.
  return "There is an error in the metadata for the " + type + " " + name +
         " in the schema Default (" + reason + ")";
}

// ----- Storage defaults, setters and limits ------------------------------------------

TEST(TableStorage, NewTableTakesTheDefaultsOfItsCharacterSet) {
  // One row per character set. The Unicode page and block sizes are twice the ANSI ones, while the
  // buffer budgets below are the same for both and so are not part of the row.
  struct Case {
    Int32 characterSet;
    Int32 indexPageSize, blobBlockSize, publishBlockSize;
  };
  for (const Case& c : {Case{CHARSET_ANSI, 4096, 512, 512}, Case{CHARSET_UNICODE, 8192, 1024, 1024}}) {
    TableTree tree(c.characterSet);
    TQLXBaseTable* table = tree.Create(tree.NewTable("T"));
    EXPECT_EQ(table->IndexPageSize(), c.indexPageSize);
    EXPECT_EQ(table->BlobBlockSize(), c.blobBlockSize);
    EXPECT_EQ(table->PublishBlockSize(), c.publishBlockSize);
    EXPECT_EQ(table->MaxRowBufferSize(), 32768);
    EXPECT_EQ(table->MaxIndexBufferSize(), 65536);
    EXPECT_EQ(table->MaxBlobBufferSize(), 32768);
    EXPECT_EQ(table->MaxPublishBufferSize(), 32768);
    // Header and __RowID: 17 + 5 bytes, rounded up to 8.
    EXPECT_EQ(table->RowSize(), 24);
    // Versions are held as the number times 10000: 10000 is version 1.00, and the SQL tests below
    // show 15000 as 1.50 and 20000 as 2.00.
    EXPECT_EQ(table->Version(), 10000);
    EXPECT_EQ(table->GetTypeName(), "table");
  }
}

// The table is never added to the schema here, so these results come from the setters alone,
// without validation at creation.
TEST(TableStorage, SettersRoundSizesAndRaiseBudgetsToTheirMinimum) {
  TableTree tree;
  std::unique_ptr<TQLXBaseTable> table = tree.NewTable("T");
  // Sizes go up to the next multiple of 8: 4097 is 512 x 8 + 1 and becomes 513 x 8 = 4104. In the
  // same way 65 becomes 72 and 129 becomes 136.
  table->SetIndexPageSize(4097);
  EXPECT_EQ(table->IndexPageSize(), 4104);
  table->SetBlobBlockSize(65);
  EXPECT_EQ(table->BlobBlockSize(), 72);
  table->SetPublishBlockSize(129);
  EXPECT_EQ(table->PublishBlockSize(), 136);
  // The largest value rounds down to the largest multiple of 8 instead of
  // overflowing.
  table->SetIndexPageSize(std::numeric_limits<Int32>::max());
  // Rounding 2147483647 up would give 2147483648, one more than an Int32 can hold, so the result
  // is 2147483640, or 268435455 x 8.
  EXPECT_EQ(table->IndexPageSize(), 2147483640);
  // Unlike the page and block sizes, which are checked later by Validate, a budget that is too
  // small is raised at once: 100 becomes 4096, or 8192 for the index budget.
  table->SetMaxRowBufferSize(100);
  table->SetMaxIndexBufferSize(100);
  table->SetMaxBlobBufferSize(100);
  table->SetMaxPublishBufferSize(100);
  EXPECT_EQ(table->MaxRowBufferSize(), 4096);
  EXPECT_EQ(table->MaxIndexBufferSize(), 8192);
  EXPECT_EQ(table->MaxBlobBufferSize(), 4096);
  EXPECT_EQ(table->MaxPublishBufferSize(), 4096);
}

// The setters accept a size below the minimum, and only Validate refuses it. Each size here is a
// multiple of 8, such as 1016 = 127 x 8 or 56 = 7 x 8, so rounding leaves it alone and it is still
// too small when Validate runs.
TEST(TableStorage, ValidateNamesEachLimit) {
  struct Case {
    Int32 characterSet;
    std::function<void(TQLXBaseTable&)> change;
    std::string reason;
  };
  // Values that are not multiples of 8 only arrive through streams: the
  // setters round them.
  const std::vector<Case> cases = {
      {CHARSET_UNICODE, [](TQLXBaseTable& t) { t.SetIndexPageSize(1024); },
       "The index page size is below the minimum of 2048"},
      {CHARSET_ANSI, [](TQLXBaseTable& t) { t.SetIndexPageSize(1016); },
       "The index page size is below the minimum of 1024"},
      {CHARSET_ANSI, [](TQLXBaseTable& t) { t.SetBlobBlockSize(56); },
       "The BLOB block size is below the minimum of 64"},
      {CHARSET_UNICODE, [](TQLXBaseTable& t) { t.SetPublishBlockSize(120); },
       "The published updates log block size is below the minimum of 128"},
      {CHARSET_ANSI, [](TQLXBaseTable& t) { t.SetPublishCompression(10); },
       "The compression 10 is invalid"},
      {CHARSET_ANSI, [](TQLXBaseTable& t) { t.SetPublishCompression(-1); },
       "The compression -1 is invalid"},
  };
  for (const Case& c : cases) {
    TableTree tree(c.characterSet);
    TQLXBaseTable* table = tree.Create(tree.NewTable("T"));
    // The change comes after Create, on a table that was valid when it was added, so the error
    // must come from the explicit Validate call and can only concern the changed setting.
    c.change(*table);
    EQLXException error = RaisedEngineError([&] { table->Validate(); });
    EXPECT_EQ(error.ErrorCode(), ecMetadata) << c.reason;
    EXPECT_EQ(error.ErrorMsg(), MetadataMessage("table", "T", c.reason));
  }
}

TEST(TableStorage, AnIndexNeedsAPageOfItsMinimumSize) {
  TableTree tree;
  std::unique_ptr<TQLXBaseTable> table = tree.NewTable("T");
  // 1024 is the ANSI minimum, so the table itself is valid and can be created. Only the index on
  // the wide column needs more than that.
  table->SetIndexPageSize(1024);
  // A fixed CHAR(249) keys in 250 bytes: 4 x (250 + 10) + 11 rounds up to 1056.
  TableTree::AddColumn(*table, {"C", DT_CHAR, ST_FIXED, 249});
  TQLXBaseTable* added = tree.Create(std::move(table));
  // The check runs when the index is added, not when the column is. The total is 4 x 260 + 11 =
  // 1051, and the next multiple of 8 is 1056.
  EQLXException error =
      RaisedEngineError([&] { TableTree::AddIndex(*added, "I", {"C"}); });
  EXPECT_EQ(error.ErrorCode(), ecMetadata);
  EXPECT_NE(error.ErrorMsg().find("The index page size is below the required of 1056"),
            std::string::npos)
      << error.ErrorMsg();
  // A result table grows its page to fit, in steps of the default page size.
  std::unique_ptr<TQLXConfigObject> member = added->Indexes().NewMember();
  // This index is built by hand and stays outside the table's list, because adding it now would
  // raise the same error as above. EnsureIndexPageSizeFits needs only the index and its columns,
  // so it can run before the index is added.
  auto* index = static_cast<TQLXIndex*>(member.get());
  std::unique_ptr<TQLXConfigObject> entry = index->IndexColumns().NewMember();
  static_cast<TQLXIndexColumn*>(entry.get())->SetColumn(TableTree::Column(*added, "C"));
  index->IndexColumns().Add(entry.release());
  // The page goes from 1024 straight to 4096, one whole ANSI default page, and not to the 1056
  // bytes that would be enough.
  added->EnsureIndexPageSizeFits(*index);
  EXPECT_EQ(added->IndexPageSize(), 4096);
  // A second call changes nothing, since 4096 already holds the 1056 bytes required. The call can
  // be repeated for each index without the page growing every time.
  added->EnsureIndexPageSizeFits(*index);
  EXPECT_EQ(added->IndexPageSize(), 4096);
  // The same definition that was refused above is now accepted, because the table's page has
  // grown. An error raised here would fail the test.
  TableTree::AddIndex(*added, "I", {"C"});
}

TEST(TableStorage, RowIDColumnCannotBeAlteredOrDropped) {
  TableTree tree;
  TQLXBaseTable* table = tree.Create(tree.NewTable("T"));
  // CheckNotSystem is the guard that is asked directly here; no ALTER TABLE statement is run. It
  // raises for the built-in __RowID column.
  EQLXException error =
      RaisedEngineError([&] { TableTree::Column(*table, "__RowID")->CheckNotSystem(); });
  EXPECT_EQ(error.ErrorCode(), ecSystemObject);
}

// ----- Structure checksum ------------------------------------------------------------

// A table with a few columns, a plain index, a key and a CHECK constraint.
TQLXBaseTable* ChecksumTable(TableTree& tree) {
  // The key and the CHECK constraint go in before Create, the plain index after it. The checksum
  // is therefore stored last, or it would not cover IB. The tree keeps the table, and callers get
  // a pointer they must not delete.
  std::unique_ptr<TQLXBaseTable> table = tree.NewTable("T");
  TableTree::AddColumn(*table, {"A", DT_INTEGER});
  TableTree::AddColumn(*table, {"B", DT_CHAR, ST_NONE, 20});
  TableTree::AddColumn(*table, {"D", DT_DATE});
  TableTree::AddKey(*table, CONSTRAINT_TYPE_PRIMARY_KEY, "PK", {"A"});
  TableTree::AddCheck(*table, "CK", "A > 0");
  TQLXBaseTable* added = tree.Create(std::move(table));
  TableTree::AddIndex(*added, "IB", {"B"});
  added->UpdateStructureChecksum();
  return added;
}

TEST(TableChecksum, FollowsTheStructureOnly) {
  // The flag changes says whether the stored checksum must differ after the change. The cases that
  // expect false matter as much as the others: they pin down what may be altered without the
  // structure counting as a new one.
  struct Case {
    const char* what;
    std::function<void(TableTree&, TQLXBaseTable&)> change;
    bool changes;
  };
  // Names, columns, their sizes, the index page size and the published state count. Descriptions,
  // defaults, NOT NULL, CHECK constraints and buffer budgets do not. A new property of a table
  // needs a deliberate choice of side and a row here.
  const std::vector<Case> cases = {
      {"rename", [](TableTree&, TQLXBaseTable& t) { t.SetName("U"); }, true},
      {"column added",
       [](TableTree&, TQLXBaseTable& t) { TableTree::AddColumn(t, {"C", DT_BOOLEAN}); }, true},
      {"column size", [](TableTree&, TQLXBaseTable& t) { TableTree::Column(t, "B")->SetLength(30); },
       true},
      {"page size", [](TableTree&, TQLXBaseTable& t) { t.SetIndexPageSize(8192); }, true},
      {"published", [](TableTree&, TQLXBaseTable& t) { t.SetPublished(true); }, true},
      {"table description", [](TableTree&, TQLXBaseTable& t) { t.SetDescription("d"); }, false},
      {"column description",
       [](TableTree&, TQLXBaseTable& t) { TableTree::Column(t, "A")->SetDescription("d"); },
       false},
      {"default",
       [](TableTree&, TQLXBaseTable& t) {
         // SetHasDefault switches the default on and the text gives its value; both are set so
         // that the column really has a default while the checksum stays the same.
         TQLXColumn* column = TableTree::Column(t, "A");
         column->SetHasDefault(true);
         column->DefaultExpr()->SetText("7");
       },
       false},
      {"not null", [](TableTree&, TQLXBaseTable& t) { TableTree::Column(t, "A")->SetNotNull(true); },
       false},
      {"check text",
       [](TableTree&, TQLXBaseTable& t) {
         static_cast<TQLXConstraint*>(t.Constraints().FindByName("CK", true))
             ->CheckExpr()
             ->SetText("A > 1");
       },
       false},
      {"constraint added",
       [](TableTree&, TQLXBaseTable& t) { TableTree::AddCheck(t, "CK2", "A < 9"); }, false},
      {"buffer budget", [](TableTree&, TQLXBaseTable& t) { t.SetMaxRowBufferSize(65536); },
       false},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh tree, so no change can add to or cancel an earlier one.
    TableTree tree;
    TQLXBaseTable* table = ChecksumTable(tree);
    const UInt32 before = table->StructureChecksum();
    // StructureChecksum returns the stored value and GetKeyChecksum works it out from the present
    // structure. They must agree before the change, or the comparison below would start from a
    // stale value.
    ASSERT_EQ(before, table->GetKeyChecksum());
    c.change(tree, *table);
    // Validate proves that the changed table is still legal, so a different checksum comes from a
    // real structure and not from a broken one.
    table->Validate();
    // The stored checksum does not follow a change by itself. Without this call it would still
    // equal before, and the cases that expect a difference would fail.
    table->UpdateStructureChecksum();
    EXPECT_EQ(table->StructureChecksum() != before, c.changes) << c.what;
  }
}

// GetKeyChecksum is used throughout because it reflects each deletion at once, with no need to
// update the stored checksum between steps.
TEST(TableChecksum, AWorkCopyCountsOnlyKeyIndexesWhoseConstraintExists) {
  TableTree tree;
  TQLXBaseTable* table = ChecksumTable(tree);
  table->SetWorkCopy(true);
  const UInt32 withKey = table->GetKeyChecksum();
  // A key index whose constraint is gone is left out of the work copy's form.
  auto* key = static_cast<TQLXConstraint*>(table->Constraints().FindByName("PK", true));
  // Deleting the constraint from its list leaves its index in the table's index list, which is the
  // state this test needs. Delete takes a position, hence IndexInOwner.
  table->Constraints().Delete(key->IndexInOwner());
  const UInt32 orphanIndex = table->GetKeyChecksum();
  // The checksum already changes here, although the index PK still exists: without its constraint
  // it no longer counts.
  EXPECT_NE(orphanIndex, withKey);
  table->Indexes().Delete(table->Indexes().FindByName("PK", true)->IndexInOwner());
  // Removing the orphaned index makes no further difference, which proves that it was left out
  // before and not merely counted in another way.
  EXPECT_EQ(table->GetKeyChecksum(), orphanIndex);
  // An ordinary table counts every index.
  table->SetWorkCopy(false);
  // PK's constraint and index are both gone by now, and of the indexes made by ChecksumTable the
  // plain IB remains. The ordinary form and the work copy's form of the same table still give
  // different checksums.
  const UInt32 without = table->GetKeyChecksum();
  table->SetWorkCopy(true);
  EXPECT_NE(without, table->GetKeyChecksum());
}

// ----- ALTER TABLE: storage comparison and scripts -----------------------------------------

TEST(TableAlter, CompareStorageSetsTheBitsOfEachChange) {
  struct Case {
    const char* what;
    std::function<void(TableTree&, TQLXBaseTable&)> change;
    UInt32 bits;
  };
  // Bit 0x1 is set in every case that changes something, and the other bits tell the changes
  // apart: 0x5 is 0x1 + 0x4, 0x21 is 0x1 + 0x20, and 0x1009 is 0x1 + 0x8 + 0x1000.
  const std::vector<Case> cases = {
      {"nothing", [](TableTree&, TQLXBaseTable&) {}, 0},
      {"encrypted and page size",
       [](TableTree&, TQLXBaseTable& t) {
         // Encryption takes precedence over the page size. A new page size alone gives 0x19, that
         // is 0x1 + 0x8 + 0x10, but together with encryption the 0x8 and 0x10 bits are absent and
         // only 0x1 + 0x2 remain.
         t.SetEncrypted(true);
         t.SetIndexPageSize(8192);
       },
       0x3},
      {"page size", [](TableTree&, TQLXBaseTable& t) { t.SetIndexPageSize(8192); }, 0x19},
      {"BLOB block size", [](TableTree&, TQLXBaseTable& t) { t.SetBlobBlockSize(1024); }, 0x5},
      {"publish block size", [](TableTree&, TQLXBaseTable& t) { t.SetPublishBlockSize(1024); },
       0x21},
      {"publish compression", [](TableTree&, TQLXBaseTable& t) { t.SetPublishCompression(5); },
       0x21},
      {"result-set index",
       [](TableTree&, TQLXBaseTable& t) {
         TableTree::AddIndex(t, "__OrderBy", {"A"})->SetHidden(true);
       },
       0x1009},
  };
  for (const Case& c : cases) {
    TableTree tree;
    TQLXBaseTable* old = ChecksumTable(tree);
    // The copy is a new member of the temporary tables that is never added to them, so the
    // unique_ptr keeps it and frees it at the end of each case.
    std::unique_ptr<TQLXConfigObject> member = tree.schema.TemporaryTables().NewMember();
    auto* copy = static_cast<TQLXBaseTable*>(member.get());
    // Assign must come before the change: it makes the copy equal to the old table, so the flags
    // can come only from the change under test.
    copy->Assign(*old);
    c.change(tree, *copy);
    // A flag is set beforehand to show that CompareStorage replaces earlier flags instead of
    // adding to them. The case "nothing" expects 0, which would fail if this flag survived.
    copy->SetRestructureFlags(TQLXRestructureFlags{rbColumnAdded});
    EXPECT_EQ(copy->CompareStorage(*old).Bits(), c.bits) << c.what;
    EXPECT_EQ(copy->RestructureFlags().Bits(), c.bits) << c.what;
  }
}

// The script that turns table into changed (a copy of it, then change).
std::string AlterScript(TableTree& tree, TQLXBaseTable& table,
                        const std::function<void(TQLXBaseTable&)>& change) {
  // Only the copy is changed, so one table can serve for several scripts in a row, each starting
  // from the same state.
  std::unique_ptr<TQLXConfigObject> member = tree.schema.TemporaryTables().NewMember();
  auto* changed = static_cast<TQLXBaseTable*>(member.get());
  changed->Assign(table);
  change(*changed);
  // The table as it stands builds the script and the changed copy is the argument, the reverse of
  // CompareStorage. The text is kept in the table and fetched with GetAlterSQL, so each build
  // replaces the last one.
  table.BuildAlterSQL(ALTER_KIND_CHANGED, changed, ';');
  return table.GetAlterSQL();
}

TEST(TableAlter, ScriptJoinsColumnsConstraintsAndOptions) {
  TableTree tree;
  TQLXBaseTable* table = ChecksumTable(tree);
  // Without a difference the script is empty, not a bare ALTER TABLE line that would fail to
  // parse.
  EXPECT_EQ(AlterScript(tree, *table, [](TQLXBaseTable&) {}), "");
  // One statement carries both the column and the option. The option follows on a new line without
  // a comma, and the separator passed to BuildAlterSQL ends the statement.
  EXPECT_EQ(AlterScript(tree, *table,
                        [](TQLXBaseTable& t) {
                          TableTree::AddColumn(t, {"C", DT_INTEGER});
                          t.SetIndexPageSize(8192);
                        }),
            "ALTER TABLE \"T\"\r\n"
            "ADD COLUMN \"C\" INTEGER\r\n"
            "INDEX PAGE SIZE 8192;");
  // Additions come before drops, with a comma between them, while the options follow without
  // commas. The quote in It's is doubled to stay inside the SQL string. Nothing of the previous
  // script's column C is left over.
  EXPECT_EQ(AlterScript(tree, *table,
                        [](TQLXBaseTable& t) {
                          // D is the column to drop because no key, index or CHECK in
                          // ChecksumTable uses it, so nothing else has to change in the script.
                          t.Columns().Delete(TableTree::Column(t, "D")->IndexInOwner());
                          TableTree::AddCheck(t, "CK2", "A < 9");
                          t.SetDescription("It's");
                          t.SetEncrypted(true);
                        }),
            "ALTER TABLE \"T\"\r\n"
            "ADD CONSTRAINT \"CK2\" CHECK A < 9,\r\n"
            "DROP COLUMN \"D\"\r\n"
            "DESCRIPTION 'It''s'\r\n"
            "ENCRYPTED;");
}

TEST(TableAlter, IndexChangesAreStatementsOfTheirOwn) {
  TableTree tree;
  TQLXBaseTable* table = ChecksumTable(tree);
  // The order matters when the script runs: column C must exist before the index IC can name it.
  // The options come last in a second ALTER TABLE, so one set of changes can yield three
  // statements, each ended by the separator and a blank line.
  EXPECT_EQ(AlterScript(tree, *table,
                        [](TQLXBaseTable& t) {
                          TableTree::AddColumn(t, {"C", DT_INTEGER});
                          TableTree::AddIndex(t, "IC", {"C"});
                          t.SetVersion(20000);
                        }),
            "ALTER TABLE \"T\"\r\n"
            "ADD COLUMN \"C\" INTEGER;\r\n\r\n"
            "CREATE INDEX \"IC\" ON \"T\" (\"C\");\r\n\r\n"
            "ALTER TABLE \"T\"\r\n"
            "VERSION 2.00;");
}

TEST(TableAlter, NewAndDroppedTablesScriptWholeStatements) {
  TableTree tree;
  TQLXBaseTable* table = ChecksumTable(tree);
  // A dropped or new table has no changed counterpart, hence the null pointer. The separator
  // stands only between statements here, so a single DROP has none, whereas a changed table's
  // script ends with one.
  table->BuildAlterSQL(ALTER_KIND_DROPPED, nullptr, '!');
  EXPECT_EQ(table->GetAlterSQL(), "DROP TABLE \"T\"");
  table->BuildAlterSQL(ALTER_KIND_NEW, nullptr, '!');
  const std::string script = table->GetAlterSQL();
  // The script must begin with exactly the CREATE text, foreign keys included; position 0 rules
  // out anything before it.
  EXPECT_EQ(script.find(table->GetCreateSQL(CONSTRAINT_SQL_INCLUDE_FOREIGN_KEYS)), 0u);
  // The separator is an unusual one so that the test shows the caller's character is used. Index
  // columns of a character type carry their collation, while the integer column of IC in the test
  // above has none.
  const std::string index = "!\r\n\r\nCREATE INDEX \"IB\" ON \"T\" (\"B\" COLLATE \"ANSI\")";
  // This has to stop the test, because the subtraction in the next line is unsigned and would wrap
  // to a huge position if the script were shorter than the index text.
  ASSERT_GT(script.size(), index.size());
  EXPECT_EQ(script.substr(script.size() - index.size()), index);
}

// ----- CREATE texts parsed back ------------------------------------------------------

// The parse tree of one statement, as a dump without positions.
std::string ParsedStatement(const std::string& text) {
  // Comparing trees instead of texts lets the expected SQL be written plainly: quoted or unquoted
  // names, line breaks and blanks between words make no difference. Positions are left out of the
  // dump because they would differ with every such change.
  TQLXExprParser parser;
  TQLXEntryExpr expr(parser, TQLXParseEntry::Statement, TQLXParseFlags(0x4000E44), "statement");
  expr.SetText(text);
  TQLXExprTokenPtr tree = expr.Parse();
  return DumpTree(tree.get(), false);
}

TQLXColumn* AddTypedColumn(TQLXBaseTable& table, const ColumnDef& def) {
  return TableTree::AddColumn(table, def);
}

// A table with a column of every type, every value source, NOT NULL with an
// error clause, descriptions, every kind of constraint and every option. A
// BYTE GUID column is left out: SQL has no form of its own for it (its type
// text is the GUID of a character column).
TQLXBaseTable* EveryKindTable(TableTree& tree) {
  // Parent is made first, with a primary key, because the foreign key FK below needs an existing
  // table and a candidate key on its column to refer to.
  std::unique_ptr<TQLXBaseTable> parent = tree.NewTable("Parent");
  TableTree::AddColumn(*parent, {"Key", DT_INTEGER});
  TableTree::AddKey(*parent, CONSTRAINT_TYPE_PRIMARY_KEY, "ParentKey", {"Key"});
  TQLXBaseTable* target = tree.Create(std::move(parent));

  std::unique_ptr<TQLXBaseTable> table = tree.NewTable("Every Kind");
  AddTypedColumn(*table, {"CFixed", DT_CHAR, ST_FIXED, 10});
  TQLXColumn* text = AddTypedColumn(*table, {"CVar", DT_CHAR, ST_NONE, 20});
  // Case-insensitive comparison has no keyword in the CREATE text; it appears as the collation
  // ANSI_CI instead of ANSI.
  text->SetCaseInsensitive(true);
  text->SetNotNull(true);
  text->SetErrorCode(10001);
  text->SetErrorMessage("It's missing");
  // The ending shows what is trimmed: the line break is missing from the description in the CREATE
  // text, while the two blanks before it are kept.
  text->SetDescription("The text  \r\n");
  AddTypedColumn(*table, {"CGuid", DT_CHAR, ST_GUID});
  AddTypedColumn(*table, {"BFixed", DT_BYTE, ST_FIXED, 4});
  AddTypedColumn(*table, {"BVar", DT_BYTE, ST_NONE, 8});
  AddTypedColumn(*table, {"Blob", DT_BLOB})->SetCompression(6);
  AddTypedColumn(*table, {"Clob", DT_BLOB, ST_CLOB});
  TQLXColumn* flag = AddTypedColumn(*table, {"Flag", DT_BOOLEAN});
  flag->SetHasDefault(true);
  flag->DefaultExpr()->SetText("TRUE");
  AddTypedColumn(*table, {"Small", DT_SMALLINT});
  TQLXColumn* id = AddTypedColumn(*table, {"Id", DT_INTEGER});
  id->SetIdentity(true);
  // This choice turns GENERATED ALWAYS into GENERATED BY DEFAULT. Seed 5 and increment 2 appear as
  // START WITH 5, INCREMENT BY 2.
  id->SetIdentityByDefault(true);
  id->SetIdentitySeed(5);
  id->SetIdentityIncrement(2);
  AddTypedColumn(*table, {"Ref", DT_INTEGER});
  AddTypedColumn(*table, {"Big", DT_BIGINT});
  AddTypedColumn(*table, {"Real", DT_FLOAT});
  // The fourth value is the length and the fifth the scale. No precision is given, and the CREATE
  // text still says DECIMAL(19,2).
  AddTypedColumn(*table, {"Money", DT_DECIMAL, ST_NONE, 0, 2});
  AddTypedColumn(*table, {"Day", DT_DATE});
  AddTypedColumn(*table, {"Clock", DT_TIME});
  AddTypedColumn(*table, {"Stamp", DT_TIMESTAMP});
  AddTypedColumn(*table, {"Months", DT_YEARMONTH_INTERVAL, IQ_YEAR_TO_MONTH});
  // An interval takes its qualifier in the place of the subtype, as a set of flags. The four flags
  // from day to second come out as DAY TO SECOND.
  AddTypedColumn(*table, {"Span", DT_DAYTIME_INTERVAL, IQ_DAY | IQ_HOUR | IQ_MINUTE | IQ_SECOND});
  TQLXColumn* generated = AddTypedColumn(*table, {"Gen", DT_INTEGER});
  // Generated and computed are two separate value sources with their own expressions, written as
  // GENERATED ALWAYS AS and COMPUTED ALWAYS AS. Both expressions use columns added earlier to this
  // table.
  generated->SetGenerated(true);
  generated->GeneratedExpr()->SetText("\"Small\" + 1");
  TQLXColumn* computed = AddTypedColumn(*table, {"Comp", DT_BIGINT});
  computed->SetComputed(true);
  computed->ComputedExpr()->SetText("\"Big\" * 2");

  // Constraints come after the columns, since the helpers look up the columns by name. The CREATE
  // text lists them in the order in which they are added here.
  TableTree::AddKey(*table, CONSTRAINT_TYPE_PRIMARY_KEY, "PK", {"Id"});
  TableTree::AddKey(*table, CONSTRAINT_TYPE_UNIQUE, "UQ", {"CVar", "Day"})
      ->SetDescription("unique");
  TQLXConstraint* foreignKey = TableTree::AddForeignKey(*table, "FK", {"Ref"}, *target, {"Key"});
  // Only the delete action is set, so the CREATE text shows both an explicit action, ON DELETE
  // RESTRICT, and the one a foreign key starts with, ON UPDATE NO ACTION.
  foreignKey->SetDeleteAction(REFERENTIAL_RESTRICT);
  TQLXConstraint* check = TableTree::AddCheck(*table, "CK", "\"Small\" > 0");
  check->SetErrorCode(10002);
  check->SetErrorMessage("positive");

  table->SetDescription("All kinds");
  table->SetVersion(15000);
  table->SetReadOnly(true);
  table->SetEncrypted(true);
  // These sizes all differ from the ANSI defaults, so a clause or a stream field that got lost
  // would show up as a default. In a Unicode tree 8192 and 1024 are the defaults themselves, so
  // the page size and BLOB block size prove this only for ANSI.
  table->SetIndexPageSize(8192);
  table->SetBlobBlockSize(1024);
  table->SetPublishBlockSize(256);
  table->SetPublishCompression(3);
  table->SetMaxRowBufferSize(8192);
  table->SetMaxIndexBufferSize(16384);
  table->SetMaxBlobBufferSize(12288);
  table->SetMaxPublishBufferSize(20480);
  table->SetAttributes("a=1");
  return tree.Create(std::move(table));
}

TEST(TableSQL, CreateTextParsesToTheIntendedStatement) {
  TableTree tree;
  TQLXBaseTable* table = EveryKindTable(tree);
  // The flag is needed for the FOREIGN KEY clause to appear at all; with 0 the text leaves it out,
  // and the comparison would fail.
  const std::string created = table->GetCreateSQL(CONSTRAINT_SQL_INCLUDE_FOREIGN_KEYS);
  const std::string expected =
      "CREATE TABLE \"Every Kind\" ("
      "CFixed CHAR(10) COLLATE ANSI, "
      "CVar VARCHAR(20) COLLATE ANSI_CI NOT NULL ERROR CODE 10001 MESSAGE 'It''s missing' "
      "DESCRIPTION 'The text  ', "
      "CGuid GUID COLLATE ANSI, BFixed BYTE(4), BVar VARBYTE(8), "
      "Blob BLOB COMPRESSION 6, Clob CLOB COLLATE ANSI, Flag BOOLEAN DEFAULT TRUE, "
      "Small SMALLINT, "
      "Id INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH 5, INCREMENT BY 2), "
      "Ref INTEGER, Big BIGINT, Real FLOAT, Money DECIMAL(19,2), Day DATE, Clock TIME, "
      "Stamp TIMESTAMP, Months INTERVAL YEAR TO MONTH, Span INTERVAL DAY TO SECOND, "
      "Gen INTEGER GENERATED ALWAYS AS \"Small\" + 1, "
      "Comp BIGINT COMPUTED ALWAYS AS \"Big\" * 2, "
      "CONSTRAINT PK PRIMARY KEY (Id), "
      "CONSTRAINT UQ UNIQUE (CVar, Day) DESCRIPTION 'unique', "
      "CONSTRAINT FK FOREIGN KEY (Ref) REFERENCES Parent (Key) "
      "ON UPDATE NO ACTION ON DELETE RESTRICT, "
      // The parser keeps a CHECK text with the blanks that end it.
      "CONSTRAINT CK CHECK \"Small\" > 0\r\nERROR CODE 10002 MESSAGE 'positive') "
      "DESCRIPTION 'All kinds' VERSION 1.50 READONLY ENCRYPTED INDEX PAGE SIZE 8192 "
      "BLOB BLOCK SIZE 1024 PUBLISH BLOCK SIZE 256 PUBLISH COMPRESSION 3 "
      "MAX ROW BUFFER SIZE 8192 MAX INDEX BUFFER SIZE 16384 MAX BLOB BUFFER SIZE 12288 "
      "MAX PUBLISH BUFFER SIZE 20480 ATTRIBUTES 'a=1'";
  // A failure prints the generated text as well, since the two dumps alone do not show how the SQL
  // was written.
  EXPECT_EQ(ParsedStatement(created), ParsedStatement(expected)) << created;
}

// ----- Stream record -------------------------------------------------------------------

// The table's full stream form, read from the start.
std::unique_ptr<TQLXMemoryStream> SavedTable(const TQLXBaseTable& table) {
  // The stream uses the table's own character set. The position is set back to 0 because saving
  // leaves it at the end, where a load would find nothing to read.
  auto stream = std::make_unique<TQLXMemoryStream>(table.GetCharacterSet());
  table.SaveToStream(*stream, false);
  stream->SetPosition(0);
  return stream;
}

// A fresh member of the schema's base tables, read from stream.
std::unique_ptr<TQLXBaseTable> LoadedTable(TableTree& tree, TQLXMemoryStream& stream) {
  // The table comes from the list, so it knows its schema and catalog, but it is never added. A
  // loaded copy can therefore have the name of an existing table, and if loading raises an error
  // the unique_ptr frees the half-read table.
  std::unique_ptr<TQLXConfigObject> member = tree.schema.BaseTables().NewMember();
  std::unique_ptr<TQLXBaseTable> table(static_cast<TQLXBaseTable*>(member.release()));
  table->LoadFromStream(stream);
  return table;
}

TEST(TableStream, RoundTripKeepsEveryPartAndByte) {
  for (Int32 characterSet : {CHARSET_ANSI, CHARSET_UNICODE}) {
    TableTree tree(characterSet);
    TQLXBaseTable* table = EveryKindTable(tree);
    // The publishing state and the lock number are not part of the CREATE text, so EveryKindTable
    // leaves them out; they are set here so that the stream has something to carry.
    table->SetPublished(true);
    table->SetPublishValue(7);
    table->SetLockNumber(12);
    std::unique_ptr<TQLXMemoryStream> stream = SavedTable(*table);
    std::unique_ptr<TQLXBaseTable> loaded = LoadedTable(tree, *stream);
    // The load must end exactly at the end of the stream; a field written but not read, or the
    // other way round, shows up here.
    EXPECT_EQ(stream->Position(), stream->Size());
    EXPECT_TRUE(loaded->IsEqual(*table, true));
    EXPECT_EQ(loaded->PublishID(), table->PublishID());
    EXPECT_EQ(loaded->PublishedOn(), table->PublishedOn());
    EXPECT_EQ(loaded->PublishValue(), 7);
    EXPECT_EQ(loaded->LockNumber(), 12);
    EXPECT_EQ(loaded->GetKeyChecksum(), table->GetKeyChecksum());
    // Saving the loaded table again has to give the same bytes, which also catches a value that is
    // changed on loading in a way the comparisons above do not notice.
    EXPECT_EQ(configobj_test::Bytes(*SavedTable(*loaded)), configobj_test::Bytes(*stream));
  }
}

TEST(TableStream, OlderVersionsLackTheirLaterFields) {
  // Each flag stands for a group of fields that begins with the same version. The budget gate is
  // pinned exactly, between 10400 and 10401; publishing starts after 10401 and by 20000, the
  // publish value after 20300 and by 20400.
  struct Case {
    Int64 version;
    bool budgets, publishing, publishValue;
  };
  for (const Case& c : {Case{10200, false, false, false}, Case{10400, false, false, false},
                        Case{10401, true, false, false}, Case{20000, true, true, false},
                        Case{20300, true, true, false}, Case{20400, true, true, true},
                        Case{20500, true, true, true}}) {
    TableTree tree;
    // Saving and loading both take the version from this one catalog, so the writer and the reader
    // must apply the same gate. It is set before the table is made and stays the same for the
    // whole case.
    tree.catalog.version = c.version;
    // No columns: the column record has gates of its own.
    std::unique_ptr<TQLXConfigObject> member = tree.schema.BaseTables().NewMember();
    auto* table = static_cast<TQLXBaseTable*>(member.get());
    // Every value is set for every version and differs from its default, so a field missing from
    // an old stream can be told from one that was kept.
    table->SetName("T");
    table->SetVersion(25000);
    table->SetEncrypted(true);
    table->SetIndexPageSize(8192);
    table->SetPublishBlockSize(256);
    table->SetMaxRowBufferSize(8192);
    table->SetMaxIndexBufferSize(16384);
    table->SetMaxBlobBufferSize(12288);
    table->SetMaxPublishBufferSize(20480);
    table->SetPublishCompression(3);
    table->SetPublished(true);
    table->SetPublishValue(7);
    table->SetStructureChecksum(0x12345678);
    table->SetLockNumber(3);
    std::unique_ptr<TQLXMemoryStream> stream = SavedTable(*table);
    std::unique_ptr<TQLXBaseTable> loaded = LoadedTable(tree, *stream);
    SCOPED_TRACE(c.version);
    // This holds for old versions too: a gate on only one side would leave bytes unread or read
    // past the fields that are there.
    EXPECT_EQ(stream->Position(), stream->Size());
    EXPECT_EQ(loaded->Version(), 25000);
    EXPECT_TRUE(loaded->Encrypted());
    EXPECT_EQ(loaded->IndexPageSize(), 8192);
    // The fields checked up to here, and the lock number below, are in the stream at every version
    // tested. Those after them depend on the flags.
    EXPECT_EQ(loaded->StructureChecksum(), 0x12345678u);
    EXPECT_EQ(loaded->LockNumber(), 3);
    // A field that the version lacks keeps the default of a new ANSI table, for instance 32768
    // here, not 0.
    EXPECT_EQ(loaded->MaxRowBufferSize(), c.budgets ? 8192 : 32768);
    EXPECT_EQ(loaded->MaxIndexBufferSize(), c.budgets ? 16384 : 65536);
    EXPECT_EQ(loaded->MaxBlobBufferSize(), c.budgets ? 12288 : 32768);
    EXPECT_EQ(loaded->PublishBlockSize(), c.publishing ? 256 : 512);
    EXPECT_EQ(loaded->MaxPublishBufferSize(), c.publishing ? 20480 : 32768);
    EXPECT_EQ(loaded->PublishCompression(), c.publishing ? 3 : 0);
    EXPECT_EQ(loaded->Published(), c.publishing);
    EXPECT_EQ(loaded->PublishID(), c.publishing ? table->PublishID() : "");
    EXPECT_EQ(loaded->PublishValue(), c.publishValue ? 7 : 0);
  }
}

TEST(TableStream, CutOrForeignStreamsAreEngineErrors) {
  TableTree tree;
  TQLXBaseTable* table = EveryKindTable(tree);
  const TQLXBytes bytes = configobj_test::Bytes(*SavedTable(*table));
  // The loaded table is dropped at once, as only the outcome matters. Because it never joins the
  // schema, one tree can serve thousands of loads without name clashes.
  auto load = [&tree](const TQLXBytes& image) {
    TQLXMemoryStream input(CHARSET_ANSI);
    input.WriteFromBytes(image, 0, static_cast<Int32>(image.size()));
    input.SetPosition(0);
    LoadedTable(tree, input);
  };
  // Every stream cut short is refused.
  for (size_t size = 0; size < bytes.size(); ++size) {
    const TQLXBytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_THROW(load(cut), EQLXException) << size;
  }
  // A byte changed anywhere loads or is an engine error; it never crashes.
  for (size_t at = 0; at < bytes.size(); ++at) {
    TQLXBytes changed = bytes;
    // The XOR turns over all eight bits, so the byte is sure to change: 0x00 becomes 0xFF, and
    // 0x01 becomes 0xFE. Counts, lengths, types and flags are all hit in turn.
    changed[at] = static_cast<UInt8>(changed[at] ^ 0xFF);
    // Only the engine's own exception is accepted. Any other type, such as a failed allocation
    // after a huge length, leaves the handler and fails the test.
    try {
      load(changed);
    } catch (const EQLXException&) {
    }
  }
}

// ----- Keys and linked tables ----------------------------------------------------------

TEST(TableKeys, HiddenPrimaryKeyOnlyWithoutADeclaredOne) {
  TableTree tree;
  TQLXBaseTable* plain = tree.Create(tree.NewTable("Plain"));
  // Create has added the hidden key by itself. The assertion stops the test if it has not, because
  // the next line reads item 0.
  ASSERT_EQ(plain->Constraints().Count(), 1);
  TQLXConstraint* key = plain->Constraints().GetItem(0);
  EXPECT_TRUE(key->Hidden());
  EXPECT_EQ(key->Name(), "__PrimaryKey");
  EXPECT_EQ(key->ConstraintType(), CONSTRAINT_TYPE_PRIMARY_KEY);
  EXPECT_EQ(key->Columns()->GetItem(0)->GetColumn()->Name(), "__RowID");
  TQLXIndex* index = key->GetIndex();
  EXPECT_TRUE(index->Hidden());
  EXPECT_EQ(index->Name(), "__PrimaryKey");
  EXPECT_EQ(index->IndexType(), INDEX_TYPE_PRIMARY_KEY);
  // The index and its constraint have the same name, but the link between them is the constraint's
  // ID.
  EXPECT_EQ(index->ConstraintID(), key->ID());
  // Hidden parts stay out of the CREATE text.
  EXPECT_EQ(plain->GetCreateSQL(0).find("__"), std::string::npos);

  // A second primary key is refused whatever its name.
  std::unique_ptr<TQLXConfigObject> member = plain->Constraints().NewMember();
  // Add raises an error before it takes the object, so member still owns it and frees it at the
  // end of the test.
  auto* second = static_cast<TQLXConstraint*>(member.get());
  second->SetName("Other");
  second->SetConstraintType(CONSTRAINT_TYPE_PRIMARY_KEY);
  EXPECT_EQ(RaisedEngineError([&] { plain->Constraints().Add(second); }).ErrorCode(),
            ecAlreadyExists);

  // ADD PRIMARY KEY removes the hidden one first; keepIndex leaves the index.
  EXPECT_TRUE(plain->RemoveHiddenPrimaryKey(true));
  EXPECT_EQ(plain->Constraints().Count(), 0);
  // The constraint is gone but its index is still there, so a caller that passes true has to deal
  // with the index itself.
  EXPECT_EQ(plain->Indexes().Count(), 1);
  // The result says whether a hidden key constraint was found. The index left behind does not
  // count, and this call does not remove it either.
  EXPECT_FALSE(plain->RemoveHiddenPrimaryKey(false));
  // The leftover index is deleted by hand before the hidden key is made again, so the next removal
  // is tested on one constraint with one index.
  plain->Indexes().Delete(0);
  plain->AddHiddenPrimaryKey(false);
  EXPECT_TRUE(plain->RemoveHiddenPrimaryKey(false));
  // With false, the constraint and the index go together; the sum is 0 only if both lists are
  // empty.
  EXPECT_EQ(plain->Constraints().Count() + plain->Indexes().Count(), 0);

  std::unique_ptr<TQLXBaseTable> declared = tree.NewTable("Declared");
  TableTree::AddColumn(*declared, {"A", DT_INTEGER});
  TableTree::AddKey(*declared, CONSTRAINT_TYPE_PRIMARY_KEY, "PK", {"A"});
  TQLXBaseTable* added = tree.Create(std::move(declared));
  // The single constraint is the declared PK: Create adds the hidden key only to a table that has
  // no primary key of its own.
  EXPECT_EQ(added->Constraints().Count(), 1);
  EXPECT_FALSE(added->RemoveHiddenPrimaryKey(false));
}

TEST(TableKeys, CandidateKeyMatchesColumnsInOrder) {
  TableTree tree;
  std::unique_ptr<TQLXBaseTable> parent = tree.NewTable("Parent");
  TableTree::AddColumn(*parent, {"A", DT_INTEGER});
  TableTree::AddColumn(*parent, {"B", DT_CHAR, ST_NONE, 5});
  // The unique key on B is added before the primary key on A and B, so B belongs to two keys and
  // the search has to compare whole column lists.
  TableTree::AddKey(*parent, CONSTRAINT_TYPE_UNIQUE, "UB", {"B"});
  TableTree::AddKey(*parent, CONSTRAINT_TYPE_PRIMARY_KEY, "PK", {"A", "B"});
  TQLXBaseTable* target = tree.Create(std::move(parent));

  // The column list under test needs a foreign key to hold it. This one is built on the stack and
  // given the table's constraint list as its owner, but is never added to it, so the table's own
  // constraints stay as they were.
  auto keyFor = [&](const std::vector<std::string>& names) {
    TQLXConstraint holder(&tree.root, &tree.catalog);
    holder.SetOwner(&target->Constraints());
    holder.SetConstraintType(CONSTRAINT_TYPE_FOREIGN_KEY);
    holder.SetTargetTable(target);
    TQLXTargetTableColumns& list = *holder.TargetColumns();
    for (const std::string& name : names) {
      std::unique_ptr<TQLXConfigObject> entry = list.NewMember();
      static_cast<TQLXTargetTableColumn*>(entry.get())->SetColumn(TableTree::Column(*target, name));
      // The entry is released only after Add returns. If Add raised an error, the unique_ptr would
      // still free the entry.
      list.Add(entry.get());
      entry.release();
    }
    return target->FindCandidateKey(list)->Name();
  };
  // B alone finds UB and not PK, where B is only the second of two columns: a key must match in
  // full, not in part.
  EXPECT_EQ(keyFor({"B"}), "UB");
  EXPECT_EQ(keyFor({"A", "B"}), "PK");
  // B, A names the same columns as PK in the other order, and that is not a match.
  // FindCandidateKey raises an error rather than returning null, and the message lists the columns
  // in the order that was asked for.
  EQLXException error = RaisedEngineError([&] { keyFor({"B", "A"}); });
  EXPECT_EQ(error.ErrorCode(), ecMetadata);
  EXPECT_EQ(error.ErrorMsg(),
            MetadataMessage("table", "Parent",
                            "No candidate keys exist in the Parent table for the foreign key "
                            "columns [B,A]"));
}

// Parent <- Child <- Grandchild by foreign keys, lock numbers 3, 1, 2.
struct Family {
  // The lock numbers differ on purpose from the order of creation, which is Parent, Child,
  // Grandchild, so that sorting by lock number, by ID and by dependency can be told apart.
  explicit Family(TableTree& tree) {
    std::unique_ptr<TQLXBaseTable> table = tree.NewTable("Parent");
    TableTree::AddColumn(*table, {"Key", DT_INTEGER});
    TableTree::AddKey(*table, CONSTRAINT_TYPE_PRIMARY_KEY, "PK", {"Key"});
    table->SetLockNumber(3);
    // Each table is created before the next one refers to it, so every foreign key has a finished
    // target with a candidate key.
    parent = tree.Create(std::move(table));
    table = tree.NewTable("Child");
    TableTree::AddColumn(*table, {"Key", DT_INTEGER});
    TableTree::AddColumn(*table, {"Parent", DT_INTEGER});
    TableTree::AddKey(*table, CONSTRAINT_TYPE_PRIMARY_KEY, "PK", {"Key"});
    TableTree::AddForeignKey(*table, "ToParent", {"Parent"}, *parent, {"Key"});
    table->SetLockNumber(1);
    child = tree.Create(std::move(table));
    table = tree.NewTable("Grandchild");
    TableTree::AddColumn(*table, {"Child", DT_INTEGER});
    TableTree::AddColumn(*table, {"Other", DT_INTEGER});
    // Two foreign keys lead to the same table. They are there to show that Child is listed once,
    // and that both back-references are removed together.
    TableTree::AddForeignKey(*table, "ToChild", {"Child"}, *child, {"Key"});
    TableTree::AddForeignKey(*table, "AgainToChild", {"Other"}, *child, {"Key"});
    table->SetLockNumber(2);
    grandchild = tree.Create(std::move(table));
  }
  // The tree owns the tables; these pointers are valid only as long as it lives and the tables
  // stay in it.
  TQLXBaseTable* parent;
  TQLXBaseTable* child;
  TQLXBaseTable* grandchild;
};

std::string Names(const TQLXConfigObjects& list) {
  std::string names;
  // The names keep the order of the list, so one string comparison checks the content, the order
  // and the absence of duplicates.
  for (Int32 i = 0; i < list.Count(); ++i) names += (i ? "," : "") + list.GetItem(i)->Name();
  return names;
}

TEST(TableKeys, ReferencedTablesInLockOrderWithoutDuplicates) {
  TableTree tree;
  Family family(tree);
  // The list takes in both directions: the tables that refer to Child and those Child refers to.
  // Grandchild with lock number 2 comes before Parent with 3.
  family.child->BuildReferencedTables();
  EXPECT_EQ(Names(family.child->GetReferencedTables()), "Grandchild,Parent");
  EXPECT_TRUE(family.child->IsReferenced());
  family.grandchild->BuildReferencedTables();
  EXPECT_EQ(Names(family.grandchild->GetReferencedTables()), "Child");
  // Having a list is not the same as being referenced: Grandchild refers to Child, but no foreign
  // key targets Grandchild.
  EXPECT_FALSE(family.grandchild->IsReferenced());
  // The foreign keys that target a table keep it from being dropped.
  EXPECT_EQ(RaisedEngineError([&] { family.parent->CheckNotReferenced("dropped"); }).ErrorCode(),
            ecStillReferenced);
  // The foreign keys still exist, yet IsReferenced now says false. It answers from the lists made
  // by BuildReferencedTables, so its result means something only after that call.
  family.child->ClearConstraintCaches();
  EXPECT_FALSE(family.child->IsReferenced());
  EXPECT_FALSE(family.child->HasReferencedTables());

  // Dropping the grandchild: the child's key forgets both back-references.
  family.grandchild->UnregisterForeignKeys();
  // The change is made in Child, a table other than the one being dropped, so Child is marked as
  // having changed referencing keys.
  EXPECT_TRUE(family.child->ReferencingKeysChanged());
  auto* key = static_cast<TQLXConstraint*>(family.child->Constraints().FindByName("PK", true));
  EXPECT_EQ(key->SourceConstraints()->Count(), 0);
  // The call is not repeatable: the back-references are already gone, and the missing entry is an
  // error instead of being passed over.
  EXPECT_EQ(RaisedEngineError([&] { family.grandchild->UnregisterForeignKeys(); }).ErrorCode(),
            ecDoesNotExist);
}

TEST(TableKeys, DependencySortPutsReferringTablesAfterTheirTargets) {
  TableTree tree;
  Family family(tree);
  std::unique_ptr<TQLXBaseTable> table = tree.NewTable("Loner");
  table->SetLockNumber(4);
  TQLXBaseTable* loner = tree.Create(std::move(table));
  TQLXReferencedTables tables(&tree.root, &tree.catalog);
  // The tables go in nearly backwards, with Grandchild first, so the list cannot pass without
  // being sorted.
  for (TQLXBaseTable* t : {family.grandchild, loner, family.child, family.parent}) tables.Add(t);
  auto at = [&tables](const TQLXBaseTable* table) {
    for (Int32 i = 0; i < tables.Count(); ++i)
      if (tables.GetItem(i) == table) return i;
    return -1;
  };
  tables.SortByDependency();
  // Only relative places are checked here. Loner has no foreign keys, so the dependencies say
  // nothing about where it belongs.
  EXPECT_LT(at(family.parent), at(family.child));
  EXPECT_LT(at(family.child), at(family.grandchild));
  // The key decides first.
  family.parent->SetDependencySortKey(1);
  tables.SortByDependency();
  // Position 3 is the last of four: with key 1 Parent comes after the tables whose key was not
  // set, even though Child refers to it. Among tables with equal keys the dependencies still
  // decide, as the next check shows.
  EXPECT_EQ(at(family.parent), 3);
  EXPECT_LT(at(family.child), at(family.grandchild));
  tables.SortByLockNumber();
  // The lock numbers are 1, 2, 3 and 4 in this order.
  EXPECT_EQ(Names(tables), "Child,Grandchild,Parent,Loner");
  tables.SortByID();
  // IDs are given out as the tables are created, so this is the order of creation.
  EXPECT_EQ(Names(tables), "Parent,Child,Grandchild,Loner");
}

TEST(TableKeys, SelfReferenceTakesTheTableIDWhenAdded) {
  TableTree tree;
  std::unique_ptr<TQLXBaseTable> table = tree.NewTable("Tree");
  TableTree::AddColumn(*table, {"Key", DT_INTEGER});
  TableTree::AddColumn(*table, {"Up", DT_INTEGER});
  TQLXConstraint* key = TableTree::AddKey(*table, CONSTRAINT_TYPE_PRIMARY_KEY, "PK", {"Key"});
  TQLXConstraint* up = TableTree::AddForeignKey(*table, "Up", {"Up"}, *table, {"Key"});
  // A table has ID 0 until it joins the schema. Both ends of the self-reference, the target of Up
  // and the source noted at the key, hold that 0 for now.
  ASSERT_EQ(table->ID(), 0);
  EXPECT_EQ(up->TargetTableID(), 0);
  EXPECT_EQ(key->SourceConstraints()->GetItem(0)->SourceTableID(), 0);
  TQLXBaseTable* added = tree.Create(std::move(table));
  EXPECT_NE(added->ID(), 0);
  // Create has to correct both ends. The constraint pointers from before are still valid, because
  // only the ownership of the table moved, not the table itself.
  EXPECT_EQ(up->TargetTableID(), added->ID());
  EXPECT_EQ(key->SourceConstraints()->GetItem(0)->SourceTableID(), added->ID());
  // A table whose foreign key targets itself reaches every table.
  TQLXBaseTable* other = tree.Create(tree.NewTable("Other"));
  TQLXReferencedTables tables(&tree.root, &tree.catalog);
  // Tree goes in first, and it also has the lower ID, so only its reference to itself can move it
  // behind Other.
  tables.Add(added);
  tables.Add(other);
  tables.SortByDependency();
  EXPECT_EQ(Names(tables), "Other,Tree");
}

TEST(TableKeys, TablesInAReferenceCycleAddTheirForeignKeysAfterward) {
  TableTree tree;
  Family family(tree);
  // Without a cycle the foreign key can stay in the table's own CREATE text, so nothing is left to
  // do after creating or before dropping.
  EXPECT_EQ(family.child->GetPostCreateSQL(), "");
  EXPECT_EQ(family.child->GetPreDropSQL(), "");
  // Parent refers back to Child: both are in a cycle.
  TableTree::AddColumn(*family.parent, {"Child", DT_INTEGER});
  TableTree::AddForeignKey(*family.parent, "ToChild", {"Child"}, *family.child, {"Key"});
  // Child has already answered questions about its dependencies above, before the new foreign key
  // closed the cycle. The reset makes the calls below work them out again.
  family.child->ResetAllDependents();
  // Neither table of a cycle can be created with its foreign key first, because the other does not
  // exist yet. The key is therefore added by its own statement once both are there.
  EXPECT_EQ(family.parent->GetPostCreateSQL(),
            "ALTER TABLE \"Parent\"\r\n"
            "ADD CONSTRAINT \"ToChild\" FOREIGN KEY (\"Child\") REFERENCES \"Child\" (\"Key\")\r\n"
            "   ON UPDATE NO ACTION ON DELETE NO ACTION");
  // Dropping has the same problem in reverse: the foreign key goes first, so that it no longer
  // holds on to the table it targets.
  EXPECT_EQ(family.parent->GetPreDropSQL(),
            "ALTER TABLE \"Parent\"\r\nDROP CONSTRAINT \"ToChild\"");
  // The first pass of CREATE TABLE leaves foreign keys out unless asked.
  EXPECT_EQ(family.parent->GetCreateSQL(0).find("FOREIGN KEY"), std::string::npos);
  EXPECT_NE(family.parent->GetCreateSQL(CONSTRAINT_SQL_INCLUDE_FOREIGN_KEYS).find("FOREIGN KEY"),
            std::string::npos);
}

// ----- Lists and the rest ------------------------------------------------------------

TEST(TableLists, NamesAreUniqueAcrossTablesTemporaryTablesAndViews) {
  TableTree tree;
  tree.Create(tree.NewTable("Stored"));
  TQLXTemporaryTables& temporary = tree.schema.TemporaryTables();
  // Add raises an error when a name is refused, and member then still owns the table; release runs
  // only after the list has taken it.
  auto addTemporary = [&](const std::string& name, bool workCopy) {
    std::unique_ptr<TQLXConfigObject> member = temporary.NewMember();
    auto* table = static_cast<TQLXBaseTable*>(member.get());
    table->SetName(name);
    table->SetWorkCopy(workCopy);
    temporary.Add(table);
    member.release();
  };
  // Names are compared without regard to case, and the message gives the existing table's spelling
  // and kind, not the name that was asked for.
  EQLXException error = RaisedEngineError([&] { addTemporary("STORED", false); });
  EXPECT_EQ(error.ErrorCode(), ecAlreadyExists);
  EXPECT_EQ(error.ErrorMsg(), "The table Stored already exists in the schema Default");
  addTemporary("Scratch", false);
  // The check also works the other way round, a base table against a temporary one, and the
  // message then says temporary table.
  error = RaisedEngineError([&] { tree.Create(tree.NewTable("scratch")); });
  EXPECT_EQ(error.ErrorMsg(), "The temporary table Scratch already exists in the schema Default");
  // A work copy is not checked at all.
  addTemporary("Stored", true);
  // Nor do temporary tables mark the catalog modified.
  tree.catalog.modified = false;
  // Item 0 is Scratch, since the refused STORED never reached the list, and item 1 is the work
  // copy.
  temporary.GetItem(0)->SetDescription("changed");
  EXPECT_FALSE(tree.catalog.modified);
  EXPECT_EQ(temporary.GetItem(0)->GetTypeName(), "temporary table");
  // A work copy lives among the temporary tables but calls itself a table, so messages about it
  // read as messages about a base table.
  EXPECT_EQ(temporary.GetItem(1)->GetTypeName(), "table");
  // A view's name is taken too.
  TQLXBaseTables views(&tree.root, &tree.catalog);
  std::unique_ptr<TQLXConfigObject> member = views.NewMember();
  member->SetName("Sight");
  views.Add(member.get());
  member.release();
  tree.schema.views = &views;
  EXPECT_EQ(RaisedEngineError([&] { tree.Create(tree.NewTable("SIGHT")); }).ErrorCode(),
            ecAlreadyExists);
  // The list is a local variable and is destroyed before the tree, so the schema must let go of it
  // first or it would keep a pointer to a dead object.
  tree.schema.views = nullptr;
}

TEST(TableLists, CombinedListFollowsTheBaseTables) {
  TableTree tree;
  TQLXBaseTable* first = tree.Create(tree.NewTable("First"));
  TQLXBaseTable* second = tree.Create(tree.NewTable("Second"));
  // The reference is taken once and used to the end: the combined list is kept up to date as base
  // tables come and go.
  TQLXVirtualTables& all = tree.schema.TablesAndViews();
  EXPECT_EQ(Names(all), "First,Second");
  EXPECT_EQ(all.GetMaximumCount(), 4096);
  // The lookup ignores case, and with a null user no privileges are checked.
  EXPECT_EQ(all.FindByNameVisible("second", nullptr, true), second);
  // A user who may not see a table is told it does not exist.
  TQLXUser* user = tree.root.AddUser("Ann");
  // The default privileges do not include Ann, who has been granted nothing, so the table stays
  // invisible to her.
  first->GrantDefaultPrivileges();
  // The last argument decides what a miss does: false returns null, true raises the error checked
  // next. That error does not reveal that the table exists.
  EXPECT_EQ(all.FindByNameVisible("First", user, false), nullptr);
  EXPECT_EQ(RaisedEngineError([&] { all.FindByNameVisible("First", user, true); }).ErrorMsg(),
            "The table or view First does not exist in the schema Default");
  // The table is deleted from the base tables only, and it leaves the combined list as well. The
  // pointer first must not be used after this.
  tree.schema.BaseTables().Delete(0);
  EXPECT_EQ(Names(all), "Second");
}

TEST(TableLists, PublishingSetsTimeAndIDAndRestoresRenewIt) {
  TableTree tree;
  TQLXBaseTable* table = tree.Create(tree.NewTable("T"));
  TQLXBaseTable* quiet = tree.Create(tree.NewTable("Quiet"));
  table->SetPublished(true);
  EXPECT_TRUE(table->Published());
  EXPECT_GT(table->PublishedOn(), 0);
  const std::string id = table->PublishID();
  // 38 characters are a GUID in braces: 32 hexadecimal digits, 4 hyphens and 2 braces. The
  // assertion also guards the reads of the first and last character.
  ASSERT_EQ(id.size(), 38u);
  EXPECT_EQ(id.front(), '{');
  EXPECT_EQ(id.back(), '}');
  tree.schema.BaseTables().RegeneratePublishIDs();
  EXPECT_NE(table->PublishID(), id);
  // Only published tables get a new ID; giving one to Quiet would leave an unpublished table with
  // a publish ID.
  EXPECT_EQ(quiet->PublishID(), "");
  table->SetPublished(false);
  // Unpublishing clears the time and the ID together, so neither outlasts the published state.
  EXPECT_EQ(table->PublishedOn(), 0);
  EXPECT_EQ(table->PublishID(), "");
}

TEST(TableLists, ReferencesReachTheWorkCopyWhileOneIsUnderWay) {
  TableTree tree;
  std::unique_ptr<TQLXBaseTable> made = tree.NewTable("T");
  TableTree::AddColumn(*made, {"A", DT_INTEGER});
  TQLXBaseTable* table = tree.Create(std::move(made));
  TQLXIndex* index = TableTree::AddIndex(*table, "IA", {"A"});
  TQLXColumn* column = TableTree::Column(*table, "A");

  std::unique_ptr<TQLXConfigObject> member = tree.schema.TemporaryTables().NewMember();
  auto* copy = static_cast<TQLXBaseTable*>(member.get());
  // The copy gets its own index IA with the same column ID, so afterwards it can be seen which of
  // the two indexes was changed.
  copy->Assign(*table);
  copy->SetName("T_Copy");
  copy->SetWorkCopy(true);
  tree.schema.TemporaryTables().Add(copy);
  member.release();
  // Both marks are needed: the copy is flagged as a work copy and sits in the temporary tables,
  // and the table itself is told that one is under way.
  table->SetHasWorkCopy(true);

  const Int32 oldID = column->ID();
  table->ReplaceReferencedID(column, 999);
  auto* copyIndex = static_cast<TQLXIndex*>(copy->Indexes().FindByName("IA", true));
  // The new ID has reached the copy's index while the table's own index keeps the old one, so the
  // table stays as it was until the work is done.
  EXPECT_EQ(copyIndex->IndexColumns().GetItem(0)->ColumnID(), 999);
  EXPECT_EQ(index->IndexColumns().GetItem(0)->ColumnID(), oldID);
  // Without a work copy under way the table's own lists are visited.
  table->SetHasWorkCopy(false);
  // 998 differs from the 999 used before, so the value found in the index can only come from this
  // second call.
  table->ReplaceReferencedID(column, 998);
  EXPECT_EQ(index->IndexColumns().GetItem(0)->ColumnID(), 998);
}

TEST(TableLists, SystemTablesGrantOnlySelectToPublic) {
  TableTree tree;
  std::unique_ptr<TQLXConfigObject> member = tree.schema.BaseTables().NewMember();
  auto* table = static_cast<TQLXBaseTable*>(member.get());
  table->SetSystem(true);
  // The table is marked as a system table before the grant, because the grant looks at that mark
  // to decide how much the public role receives.
  table->GrantPublicPrivileges(tree.root.SystemUser(), tree.root.PublicRole());
  EXPECT_EQ(table->Privileges().Count(), 1);
  table->SetSystem(false);
  table->GrantPublicPrivileges(tree.root.SystemUser(), tree.root.PublicRole());
  // The grants add up, as nothing is cleared between the calls: the one privilege from before
  // grows to 4 once the table is an ordinary one.
  EXPECT_EQ(table->Privileges().Count(), 4);
  table->GrantFullPrivileges(tree.root.SystemUser(), tree.root.AdministratorsRole());
  // Full privileges for the administrators bring 7 more, from 4 to 11.
  EXPECT_EQ(table->Privileges().Count(), 11);
}

}  // namespace
}  // namespace qlx
