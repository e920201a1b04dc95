// Row insert, update and delete of the table manager with the values the
// engine makes (identities, generated columns, defaults) and the checks it
// runs (NOT NULL, primary, unique and foreign keys, CHECK), and the index
// maintenance of an update.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qlxcatexpr.h"
#include "qlxcolumn.h"
#include "qlxerrorcodes.h"
#include "qlxindex.h"
#include "tablemgr_fixture.h"

namespace qlx::testing {
namespace {

using table_test::TableTree;
using Cell = std::optional<Int32>;

// Rows written through the table manager's row operations, as a cursor
// writes them: values by column position (1 = the first after the row id),
// nullopt for NULL.
class RowWriteTest : public ::testing::Test, public TableManagerFixture {
 protected:
  struct Image {
    std::unique_ptr<TQLXRowsetRow> buffer;
    std::unique_ptr<TQLXRowsetRowValues> values;
    ~Image() {
      if (values) values->SetRow(nullptr);
    }
  };

  static std::unique_ptr<Image> NewImage(TQLXTableManager& m) {
    auto image = std::make_unique<Image>();
    image->buffer = m.NewRowBuffer();
    image->values = TQLXRowValues::Create<TQLXRowsetRowValues>(
        m.GetRowsFile()->CharacterSet(), m.Table().Columns(), m);
    image->values->SetRow(image->buffer.get());
    image->values->SetAllNull();
    return image;
  }

  static void Set(TQLXRowValues& row, Int32 column, const Cell& cell) {
    if (cell) {
      row[column].SetAsInteger(*cell);
    } else {
      row[column].SetNull(true);
    }
  }

  TQLXTableManager& Create(TQLXBaseTable& t) {
    Reshaped(t);
    Manager(t).CreateFiles();
    return Open(t);
  }

  // The engine error of the insert (0 when it succeeds); the last inserted
  // row's values stay in last.
  std::pair<Int32, std::string> Insert(TQLXTableManager& m, const std::vector<Cell>& cells) {
    last = NewImage(m);
    for (std::size_t i = 0; i < cells.size(); ++i) Set(*last->values, static_cast<Int32>(i) + 1, cells[i]);
    return ErrorOf([&] {
      StoredRow& row = stored[&m.Table()].emplace_back();
      try {
        m.InsertRow(*last->values, row.number, row.version, row.updateCount, false);
      } catch (...) {
        stored[&m.Table()].pop_back();
        throw;
      }
    });
  }

  // Updates the i-th row inserted into m, setting only the given columns.
  std::pair<Int32, std::string> Update(TQLXTableManager& m, std::size_t i,
                                       const std::map<Int32, Cell>& changes) {
    StoredRow& row = stored[&m.Table()].at(i);
    return ErrorOf([&] {
      m.CheckRow(row.number, row.version, row.updateCount, true, false);
      std::unique_ptr<Image> image = NewImage(m);
      image->values->Assign(m.RowsetNavigator().CurrentValues());
      image->values->ClearModified();
      for (const auto& [column, cell] : changes) Set(*image->values, column, cell);
      m.UpdateRow(*image->values, row.number, row.version, row.updateCount);
    });
  }

  std::pair<Int32, std::string> Delete(TQLXTableManager& m, std::size_t i) {
    StoredRow& row = stored[&m.Table()].at(i);
    return ErrorOf([&] {
      m.CheckRow(row.number, row.version, row.updateCount, true, false);
      Int32 updateCount = 0;
      m.DeleteRow(m.RowsetNavigator().CurrentValues(), row.number, row.version, updateCount);
    });
  }

  // Column column of the i-th inserted row as stored; nullopt for NULL.
  Cell Stored(TQLXTableManager& m, std::size_t i, Int32 column) {
    m.GotoRow(stored[&m.Table()].at(i).number);
    const TQLXRowValue& value = m.RowsetNavigator().CurrentValues().Value(column);
    return value.IsNull() ? Cell() : Cell(value.GetAsInteger());
  }

  std::map<const TQLXBaseTable*, std::vector<StoredRow>> stored;
  std::unique_ptr<Image> last;
};

// A Boolean answer of the fake evaluator.
void SetBoolean(TQLXValue& result, bool answer) {
  result.SetDataType(DT_BOOLEAN);
  result.SetNull(false);
  result.SetNativeBoolean(answer);
}

using Expected = std::pair<Int32, std::string>;
const Expected kPasses{0, ""};

// "K" (Integer "A" primary key "PK", Integers "B", "C" with the unique key
// "UQ" on both, Integer "N" NOT NULL).
class KeyConstraintTest : public RowWriteTest {
 protected:
  void SetUp() override {
    // Built as CREATE TABLE builds it: the declared primary key first, so
    // that no hidden one is added.
    std::unique_ptr<TQLXBaseTable> definition(
        static_cast<TQLXBaseTable*>(tree.Schema().BaseTables().NewMember().release()));
    definition->SetName("K");
    definition->AddRowIDColumn();
    for (const char* name : {"A", "B", "C", "N"}) TableTree::AddColumn(*definition, {name, DT_INTEGER});
    TableTree::AddKey(*definition, CONSTRAINT_TYPE_PRIMARY_KEY, "PK", {"A"});
    TableTree::AddKey(*definition, CONSTRAINT_TYPE_UNIQUE, "UQ", {"B", "C"});
    TableTree::Column(*definition, "N")->SetNotNull(true);
    definition->SetLockNumber(tree.catalog.NextTableNumber());
    tree.Schema().BaseTables().Add(definition.get());
    k = definition.release();
    m = &Create(*k);
  }
  static std::string Violated(const std::string& constraint, const std::string& detail) {
    return "The " + constraint + " for the table K has been violated (" + detail + ")";
  }

  TQLXBaseTable* k = nullptr;
  TQLXTableManager* m = nullptr;
};

TEST_F(KeyConstraintTest, InsertChecksNotNullPrimaryAndUniqueKeys) {
  const std::string pk = "primary key constraint PK";
  const std::string uq = "unique constraint UQ";
  const struct {
    std::vector<Cell> row;
    Expected expected;
  } cases[] = {
      {{1, 10, 20, 0}, kPasses},
      {{2, 10, 21, std::nullopt}, {ecConstraint, "The column N in the table K cannot be NULL"}},
      {{std::nullopt, 11, 20, 0},
       {ecConstraint, Violated(pk, "NULL values are not allowed in a primary key")}},
      {{1, 11, 20, 0}, {ecConstraint, Violated(pk, "Duplicate key 1 found")}},
      {{2, 10, 20, 0}, {ecConstraint, Violated(uq, "Duplicate key 10,20 found")}},
      // Only an all-NULL unique key is exempt, as often as it comes.
      {{3, std::nullopt, std::nullopt, 0}, kPasses},
      {{4, std::nullopt, std::nullopt, 0}, kPasses},
      // With one column NULL, NULL equals NULL.
      {{5, 10, std::nullopt, 0}, kPasses},
      // (The key text shows the NULL as the type's empty value.)
      {{6, 10, std::nullopt, 0}, {ecConstraint, Violated(uq, "Duplicate key 10,0 found")}},
  };
  Int32 rows = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(Insert(*m, c.row), c.expected) << *c.row[0];
    rows += c.expected.first == 0 ? 1 : 0;
    // A refused row leaves nothing behind: not in the rows, not in any index.
    EXPECT_EQ(m->GetRowCount(), rows);
    for (Int32 index = 0; index < 2; ++index) EXPECT_EQ(m->IndexNavigator(index).GetRowCount(), rows);
  }
}

TEST_F(KeyConstraintTest, UpdateSearchesAndTouchesOnlyTheKeysItChanges) {
  ASSERT_EQ(Insert(*m, {1, 10, 20, 0}), kPasses);
  ASSERT_EQ(Insert(*m, {2, 11, 20, 0}), kPasses);
  // Take the first row's unique key out of its index behind the manager's
  // back: an update that touched that index would miss it (601).
  const Int32 uqIndex = 1;
  {
    std::unique_ptr<Image> first = NewImage(*m);
    m->GotoRow(stored[k][0].number);
    first->values->Assign(m->RowsetNavigator().CurrentValues());
    m->LoadKey(*first->values, uqIndex, true);
    m->IndexNavigator(uqIndex).DeleteKey(m->GetKeyBuffer(uqIndex));
  }
  const struct {
    const char* what;
    std::map<Int32, Cell> changes;
    Expected expected;
  } cases[] = {
      {"a non-key column", {{4, 5}}, kPasses},
      {"key columns given their own values", {{1, 1}, {2, 10}, {3, 20}}, kPasses},
      {"the primary key to another row's", {{1, 2}}, {ecConstraint, Violated("primary key constraint PK", "Duplicate key 2 found")}},
      {"the primary key to NULL", {{1, std::nullopt}},
       {ecConstraint, Violated("primary key constraint PK", "NULL values are not allowed in a primary key")}},
      {"the primary key to a new value", {{1, 7}}, kPasses},
      {"the unique key to another row's", {{2, 11}}, {ecConstraint, Violated("unique constraint UQ", "Duplicate key 11,20 found")}},
      {"NOT NULL to NULL", {{4, std::nullopt}}, {ecConstraint, "The column N in the table K cannot be NULL"}},
      // Now the unique index is touched, and the missing key shows.
      {"the unique key to a new value", {{2, 12}}, {ecFileCorrupt, "The table K is corrupt (The index UQ is missing a required key)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Update(*m, 0, c.changes), c.expected) << c.what;
  EXPECT_EQ(Stored(*m, 0, 1), 7);
  EXPECT_EQ(Stored(*m, 0, 4), 5);
}

// Parent "P" (Integer "K", unique key "UK"), child "C" (Integer "R" with the
// foreign key "FK" to P.K, then the CHECK constraint "Spy" that evaluates
// while the foreign key's parent row is locked).
class ForeignKeyTest : public RowWriteTest {
 protected:
  void SetUp() override {
    parent = AddTable("P", {{"K", DT_INTEGER}});
    TableTree::AddKey(*parent, CONSTRAINT_TYPE_UNIQUE, "UK", {"K"});
    child = AddTable("C", {{"R", DT_INTEGER}});
    TableTree::AddForeignKey(*child, "FK", {"R"}, *parent, {"K"});
    TableTree::AddCheck(*child, "Spy", "TRUE");
    for (TQLXBaseTable* t : {parent, child}) {
      Reshaped(*t);
      Manager(*t).CreateFiles();
    }
    p = &Open(*parent);
    c = &Manager(*child);
    host.exec.evaluator.onEvaluate = [this](TQLXCatalogExpr&, TQLXValue& result,
                                            TQLXEvaluatorContext&) {
      parentLockedDuringCheck = RowByteLocked(*p, stored[parent][0].number);
      SetBoolean(result, true);
    };
  }
  static std::string ReferencedBy(const std::string& key) {
    return "The foreign key constraint FK for the table C has been violated (Foreign keys exist "
           "which refer to the primary or unique key " + key + " in the table P)";
  }

  TQLXBaseTable* parent = nullptr;
  TQLXBaseTable* child = nullptr;
  TQLXTableManager* p = nullptr;
  TQLXTableManager* c = nullptr;
  bool parentLockedDuringCheck = false;
};

TEST_F(ForeignKeyTest, ChildRowsMustMatchAndHoldTheParentRowWhileWritten) {
  ASSERT_EQ(Insert(*p, {1}), kPasses);
  ASSERT_TRUE(c->IsOpen());
  EXPECT_EQ(Insert(*c, {9}),
            Expected(ecConstraint,
                     "The foreign key constraint FK for the table C has been violated (The foreign "
                     "key 9 does not match any existing primary or unique key in the table P)"));
  // A NULL foreign key is never checked.
  EXPECT_EQ(Insert(*c, {std::nullopt}), kPasses);
  EXPECT_FALSE(parentLockedDuringCheck);

  EXPECT_EQ(Insert(*c, {1}), kPasses);
  EXPECT_TRUE(parentLockedDuringCheck);
  EXPECT_FALSE(RowByteLocked(*p, stored[parent][0].number));

  // The child's foreign key changes only when its column does.
  parentLockedDuringCheck = false;
  EXPECT_EQ(Update(*c, 1, {{1, 9}}).first, ecConstraint);
  EXPECT_EQ(Update(*c, 1, {{1, 1}}), kPasses);
  EXPECT_FALSE(parentLockedDuringCheck);
}

TEST_F(ForeignKeyTest, InADatabaseTransactionTheParentRowStaysLockedToItsEnd) {
  ASSERT_EQ(Insert(*p, {1}), kPasses);
  for (TQLXTableManager* m : {p, c}) {
    m->Table().SetTransactionActive();
    m->StartDatabaseTransaction(true);
  }
  ASSERT_EQ(Insert(*c, {1}), kPasses);
  EXPECT_TRUE(RowByteLocked(*p, stored[parent][0].number));
  for (TQLXTableManager* m : {c, p}) {
    m->CommitDatabaseTransaction(false);
    m->Table().ClearTransactionActive();
  }
  EXPECT_FALSE(RowByteLocked(*p, stored[parent][0].number));
}

TEST_F(ForeignKeyTest, AReferencedParentKeyStays) {
  ASSERT_EQ(Insert(*p, {1}), kPasses);
  ASSERT_EQ(Insert(*p, {2}), kPasses);
  ASSERT_EQ(Insert(*c, {1}), kPasses);

  EXPECT_EQ(Delete(*p, 0), Expected(ecConstraint, ReferencedBy("1")));
  EXPECT_EQ(Update(*p, 0, {{1, 3}}), Expected(ecConstraint, ReferencedBy("1")));
  // Unreferenced keys go, and a referenced one may be given its own value.
  EXPECT_EQ(Update(*p, 0, {{1, 1}}), kPasses);
  EXPECT_EQ(Update(*p, 1, {{1, 4}}), kPasses);
  EXPECT_EQ(Delete(*p, 1), kPasses);
  EXPECT_EQ(p->GetRowCount(), 1);

  // The check needs the child open.
  c->Close(true, false, true);
  EXPECT_EQ(Delete(*p, 0),
            Expected(ecRelatedTableNotOpen,
                     "The table C must be open in order to perform this operation (CHECK CONSTRAINT)"));
  EXPECT_EQ(p->GetRowCount(), 1);
}

// "Tree" (Integer "Id" unique key "UId", Integer "Up" with the foreign key
// "FUp" to Tree.Id).
TEST_F(RowWriteTest, SelfReferencingRows) {
  TQLXBaseTable* tree = AddTable("Tree", {{"Id", DT_INTEGER}, {"Up", DT_INTEGER}});
  TableTree::AddKey(*tree, CONSTRAINT_TYPE_UNIQUE, "UId", {"Id"});
  TableTree::AddForeignKey(*tree, "FUp", {"Up"}, *tree, {"Id"});
  TQLXTableManager& m = Create(*tree);
  const std::string referenced =
      "The foreign key constraint FUp for the table Tree has been violated (Foreign keys exist "
      "which refer to the primary or unique key 1 in the table Tree)";
  const std::string unmatched =
      "The foreign key constraint FUp for the table Tree has been violated (The foreign key 5 "
      "does not match any existing primary or unique key in the table Tree)";

  EXPECT_EQ(Insert(m, {1, 1}), kPasses);  // its own key
  EXPECT_EQ(Insert(m, {2, 5}), Expected(ecConstraint, unmatched));
  EXPECT_EQ(Insert(m, {2, 1}), kPasses);
  EXPECT_EQ(Delete(m, 0), Expected(ecConstraint, referenced));
  EXPECT_EQ(Update(m, 0, {{1, 3}}), Expected(ecConstraint, referenced));
  EXPECT_EQ(Delete(m, 1), kPasses);
  // Row 1 refers only to itself now; a key change would leave it pointing at
  // the old key.
  EXPECT_EQ(Update(m, 0, {{1, 3}}), Expected(ecConstraint, referenced));
  EXPECT_EQ(Update(m, 0, {{1, 3}, {2, 3}}), kPasses);
  EXPECT_EQ(Delete(m, 0), kPasses);
  EXPECT_EQ(m.GetRowCount(), 0);
}

TEST_F(RowWriteTest, CheckConstraintFailsOnlyOnFalse) {
  TQLXBaseTable* t = AddTable("T2", {{"X", DT_INTEGER}});
  TableTree::AddCheck(*t, "CK", "X > 0");
  TQLXTableManager& m = Create(*t);
  // The fake CHECK answers by the row's X: 1 true, 0 false, NULL unknown.
  host.exec.evaluator.onEvaluate = [](TQLXCatalogExpr&, TQLXValue& result,
                                      TQLXEvaluatorContext& context) {
    const TQLXValue& x = (*context.CurrentRow)[1];
    if (x.IsNull()) {
      result.SetNull(true);
    } else {
      SetBoolean(result, x.GetAsInteger() > 0);
    }
  };
  const Expected violated{ecConstraint,
                          "The check constraint CK for the table T2 has been violated (Check "
                          "expression evaluated to False)"};
  EXPECT_EQ(Insert(m, {1}), kPasses);
  EXPECT_EQ(Insert(m, {std::nullopt}), kPasses);
  EXPECT_EQ(Insert(m, {0}), violated);
  EXPECT_EQ(Update(m, 0, {{1, 0}}), violated);
  EXPECT_EQ(Update(m, 0, {{1, std::nullopt}}), kPasses);
  EXPECT_EQ(m.GetRowCount(), 2);
}

// "V" (Integer "Id" identity seed 10 increment 5, BY DEFAULT or ALWAYS;
// Integer "D" DEFAULT 7; Integer "G" generated as Id * 2).
TEST_F(RowWriteTest, EngineMadeValuesOnInsertNotOnUpdate) {
  for (const bool byDefault : {true, false}) {
    SCOPED_TRACE(byDefault ? "BY DEFAULT" : "ALWAYS");
    TQLXBaseTable* t = AddTable(byDefault ? "VD" : "VA",
                                {{"Id", DT_INTEGER}, {"D", DT_INTEGER}, {"G", DT_INTEGER}});
    TQLXColumn& id = *TableTree::Column(*t, "Id");
    id.SetIdentity(true);
    id.SetIdentityByDefault(byDefault);
    id.SetIdentitySeed(10);
    id.SetIdentityIncrement(5);
    TQLXColumn& d = *TableTree::Column(*t, "D");
    d.SetHasDefault(true);
    d.DefaultExpr()->SetText("7");
    TQLXColumn& g = *TableTree::Column(*t, "G");
    g.SetGenerated(true);
    g.GeneratedExpr()->SetText("Id * 2");
    TQLXTableManager& m = Create(*t);
    host.exec.evaluator.onEvaluate = [](TQLXCatalogExpr& expr, TQLXValue& result,
                                        TQLXEvaluatorContext& context) {
      if (expr.Text() == "7") {
        result.SetAsInteger(7);
      } else {
        const TQLXValue& source = (*context.CurrentRow)[1];
        if (source.IsNull()) result.SetNull(true); else result.SetAsInteger(source.GetAsInteger() * 2);
      }
    };

    ASSERT_EQ(Insert(m, {std::nullopt, std::nullopt}), kPasses);
    ASSERT_EQ(Insert(m, {99, 3}), kPasses);
    // The rows file starts the sequence at the seed and adds the increment
    // before each value it hands out.
    EXPECT_EQ(Stored(m, 0, 1), 15);
    EXPECT_EQ(Stored(m, 1, 1), byDefault ? Cell(99) : Cell(20));
    EXPECT_EQ(Stored(m, 0, 2), 7);
    EXPECT_EQ(Stored(m, 1, 2), 3);
    EXPECT_EQ(Stored(m, 0, 3), 30);
    EXPECT_EQ(Stored(m, 1, 3), byDefault ? Cell(198) : Cell(40));

    // An update assigns no identity and no default.
    const Int32 lastIdentity = m.GetRowsFile()->LastIdentity(1);
    ASSERT_EQ(Update(m, 0, {{1, std::nullopt}, {2, std::nullopt}}), kPasses);
    EXPECT_EQ(Stored(m, 0, 1), std::nullopt);
    EXPECT_EQ(Stored(m, 0, 2), std::nullopt);
    EXPECT_EQ(m.GetRowsFile()->LastIdentity(1), lastIdentity);
  }
}

// A failed insert gives the caller's values back as they were: retried
// later, they take a fresh identity instead of one another row took since.
TEST_F(RowWriteTest, AFailedInsertHandsItsValuesBackUnchanged) {
  TQLXBaseTable* t = AddTable("I", {{"Id", DT_INTEGER}, {"U", DT_INTEGER}});
  TQLXColumn& id = *TableTree::Column(*t, "Id");
  id.SetIdentity(true);
  id.SetIdentityByDefault(true);
  id.SetIdentityIncrement(1);
  TableTree::AddKey(*t, CONSTRAINT_TYPE_UNIQUE, "UQ", {"U"});
  TQLXTableManager& m = Create(*t);
  ASSERT_EQ(Insert(m, {std::nullopt, 1}), kPasses);
  ASSERT_EQ(Insert(m, {std::nullopt, 1}).first, ecConstraint);
  std::unique_ptr<Image> failed = std::move(last);
  EXPECT_TRUE((*failed->values)[0].IsNull());
  EXPECT_TRUE((*failed->values)[1].IsNull());

  ASSERT_EQ(Insert(m, {std::nullopt, 2}), kPasses);
  (*failed->values)[2].SetAsInteger(3);
  StoredRow& row = stored[t].emplace_back();
  m.InsertRow(*failed->values, row.number, row.version, row.updateCount, false);
  EXPECT_EQ(Stored(m, 0, 1), 1);
  EXPECT_EQ(Stored(m, 1, 1), 2);
  EXPECT_EQ(Stored(m, 2, 1), 3);
}

// Rows copied into a cached-updates cache table or into the work copy of a
// rebuild keep the values they have; only what the copy itself adds is made.
TEST_F(RowWriteTest, CopiedRowsKeepTheValuesTheyHave) {
  struct Case {
    const char* name;
    bool cacheTable, loading, workCopy, rowsRewritten;
    // Of a row inserted with every column NULL: Id, D (default 7), G
    // (generated, Id * 2), New (default 7, a column the ALTER adds).
    std::vector<Cell> made;
  };
  const Cell none;
  const std::vector<Case> cases = {
      {"plain table", false, false, false, false, {1, 7, 2, 7}},
      {"cache table being filled", true, true, false, false, {none, none, none, none}},
      {"cache table after the fill", true, false, false, false, {1, none, 2, none}},
      {"work copy, rows kept", false, false, true, false, {none, none, none, none}},
      {"work copy, rows rewritten", false, false, true, true, {none, none, none, 7}},
  };
  Int32 number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQLXBaseTable* t = AddTable("C" + std::to_string(++number), {{"Id", DT_INTEGER},
                                                                 {"D", DT_INTEGER},
                                                                 {"G", DT_INTEGER},
                                                                 {"New", DT_INTEGER}});
    TQLXColumn& id = *TableTree::Column(*t, "Id");
    id.SetIdentity(true);
    id.SetIdentityIncrement(1);
    for (const char* name : {"D", "New"}) {
      TQLXColumn& d = *TableTree::Column(*t, name);
      d.SetHasDefault(true);
      d.DefaultExpr()->SetText("7");
    }
    TQLXColumn& g = *TableTree::Column(*t, "G");
    g.SetGenerated(true);
    g.GeneratedExpr()->SetText("Id * 2");
    // The old table's columns have their source there; "New" has none.
    for (const char* name : {"Id", "D", "G"}) TableTree::Column(*t, name)->SetSourceColumnIndex(1);
    t->SetCacheTable(c.cacheTable);
    t->SetLoading(c.loading);
    t->SetWorkCopy(c.workCopy);
    if (c.rowsRewritten) t->AddRestructureFlags({rbRestructure, rbAlterRows});
    TQLXTableManager& m = Create(*t);
    host.exec.evaluator.onEvaluate = [](TQLXCatalogExpr& expr, TQLXValue& result,
                                        TQLXEvaluatorContext& context) {
      const TQLXValue& source = (*context.CurrentRow)[1];
      if (expr.Text() == "7") {
        result.SetAsInteger(7);
      } else if (source.IsNull()) {
        result.SetNull(true);
      } else {
        result.SetAsInteger(source.GetAsInteger() * 2);
      }
    };
    ASSERT_EQ(Insert(m, {none, none, none, none}), kPasses);
    for (Int32 column = 1; column <= 4; ++column) {
      EXPECT_EQ(Stored(m, 0, column), c.made[column - 1]) << "column " << column;
    }
  }
}

// "Doc" (VarChar "S" with the text index "TX").
TEST_F(RowWriteTest, TextIndexUpdateChangesOnlyTheWordsThatDiffer) {
  // The built-in word generator: words split at blanks.
  tree.root.generator.SetSystem(true);
  TQLXBaseTable* doc = AddTable("Doc", {{"S", DT_CHAR, ST_NONE, 40}});
  TableTree::AddIndex(*doc, "TX", {"S"}, INDEX_TYPE_TEXT);
  TQLXTableManager& m = Create(*doc);
  const Int32 tx = 1;
  auto setText = [](TQLXRowValues& row, const std::string& text) { row[1].SetAsString(text); };
  last = NewImage(m);
  setText(*last->values, "red green blue");
  StoredRow& row = stored[doc].emplace_back();
  m.InsertRow(*last->values, row.number, row.version, row.updateCount, false);
  const Int32 rowId = (*last->values)[0].GetAsInteger();
  auto word = [&](const std::string& text) -> TQLXIndexKeyValues& {
    TQLXIndexKeyValues& key = m.GetKeyBuffer(tx);
    key[0].SetAsString(text);
    key.SetRowId(rowId);
    return key;
  };
  auto indexed = [&](const std::string& text) { return m.IndexNavigator(tx).HasEntry(word(text), row.number); };
  ASSERT_TRUE(indexed("green"));
  // "green" stays in the text; its entry is taken out behind the manager's
  // back, so a rewrite of every word would bring it back.
  m.IndexNavigator(tx).DeleteKey(word("green"));

  m.CheckRow(row.number, row.version, row.updateCount, true, false);
  std::unique_ptr<Image> image = NewImage(m);
  image->values->Assign(m.RowsetNavigator().CurrentValues());
  image->values->ClearModified();
  setText(*image->values, "red green yellow");
  m.UpdateRow(*image->values, row.number, row.version, row.updateCount);

  EXPECT_TRUE(indexed("red"));
  EXPECT_TRUE(indexed("yellow"));
  EXPECT_FALSE(indexed("blue"));
  EXPECT_FALSE(indexed("green"));
  EXPECT_EQ(m.IndexNavigator(tx).GetRowCount(), 2);

  // A row passes the index check only with every one of its words indexed:
  // "green" sorts first, so a look at the last word alone would miss it.
  m.GotoRow(row.number);
  TQLXRowValues& current = m.RowsetNavigator().CurrentValues();
  EXPECT_FALSE(m.HasTextIndexEntries(current, row.number, tx));
  m.IndexNavigator(tx).InsertKey(word("green"), row.number);
  EXPECT_TRUE(m.HasTextIndexEntries(current, row.number, tx));
}

}  // namespace
}  // namespace qlx::testing
