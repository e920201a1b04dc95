// Columns inside tables of a catalog: what a column change requires of the
// table's indexes and constraints, collations passed to key indexes, the
// dependency walks through the Default schema, and origin key flags.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "colexpr_test_support.h"
#include "qlxcolumn.h"
#include "qlxconstraint.h"
#include "qlxindex.h"
#include "qlxtable.h"
#include "table_test_support.h"

namespace qlx {
namespace {

using column_test::TestCompiler;
using table_test::ColumnDef;
using table_test::TableTree;
using table_test::TestRoot;
using table_test::TestSchema;

// A catalog that also compiles the expressions of its tables.
class CompilingTableCatalog : public table_test::TestCatalog, public TQLXCompilerHost {
 public:
  TQLXCompilerTools GetCompilerTools() override { return compiler.Tools(); }
  TestCompiler compiler;
};

// The table "Stock": ID (primary key), Code (unique key), Name (plain index),
// Qty (read by a CHECK), Price, Total COMPUTED as Qty * Price, and Tax with
// a DEFAULT that reads Price.
struct StockCatalog {
  TestRoot root;
  CompilingTableCatalog catalog;
  TestSchema schema{&root, &catalog};
  TQLXBaseTable* stock = nullptr;

  StockCatalog() {
    catalog.defaultSchema = &schema;
    std::unique_ptr<TQLXConfigObject> member = schema.BaseTables().NewMember();
    std::unique_ptr<TQLXBaseTable> table(static_cast<TQLXBaseTable*>(member.release()));
    table->SetName("Stock");
    table->AddRowIDColumn();
    for (const ColumnDef& def : {ColumnDef{"ID", DT_INTEGER}, ColumnDef{"Code", DT_CHAR, 0, 10},
                                 ColumnDef{"Name", DT_CHAR, 0, 40}, ColumnDef{"Qty", DT_INTEGER},
                                 ColumnDef{"Price", DT_DECIMAL, 0, 0, 2},
                                 ColumnDef{"Total", DT_DECIMAL, 0, 0, 2},
                                 ColumnDef{"Tax", DT_DECIMAL, 0, 0, 2}})
      TableTree::AddColumn(*table, def);
    TQLXColumn* total = Column("Total", table.get());
    total->SetComputed(true);
    total->ComputedExpr()->SetText("Qty * Price");
    TQLXColumn* tax = Column("Tax", table.get());
    tax->SetHasDefault(true);
    tax->DefaultExpr()->SetText("Price / 10");
    TableTree::AddKey(*table, CONSTRAINT_TYPE_PRIMARY_KEY, "PK", {"ID"});
    TableTree::AddKey(*table, CONSTRAINT_TYPE_UNIQUE, "UniqueCode", {"Code"});
    TableTree::AddIndex(*table, "ByName", {"Name"});
    TableTree::AddCheck(*table, "PositiveQty", "Qty > 0");
    schema.BaseTables().Add(table.get());
    stock = table.release();
    stock->Prepare();
  }

  TQLXColumn* Column(const std::string& name, TQLXBaseTable* table = nullptr) const {
    return TableTree::Column(table ? *table : *stock, name);
  }
  TQLXConstraint* Constraint(const std::string& name) const {
    return static_cast<TQLXConstraint*>(stock->Constraints().FindByName(name, true));
  }
  TQLXIndex* Index(const std::string& name) const {
    return static_cast<TQLXIndex*>(stock->Indexes().FindByName(name, true));
  }
  // A new definition of the named column, as ALTER COLUMN builds it.
  std::unique_ptr<TQLXColumn> NewDefinition(const std::string& name) {
    auto column = TQLXColumn::Create(&root, &catalog);
    column->Assign(*Column(name));
    return column;
  }
};

TEST(ColumnInTable, ShapeChangeMarksDependentIndexesAndConstraints) {
  struct Case {
    const char* column;
    std::function<void(TQLXColumn&)> change;
    UInt32 flags;
    const char* marked;  // the constraint or index marked, nullptr for none
  } cases[] = {
      // Collation: the plain index is rebuilt, the rows stay (no bit 2).
      {"Name", [](TQLXColumn& c) { c.SetCollation(1033); }, 0xA89, "ByName"},
      {"Code", [](TQLXColumn& c) { c.SetLength(12); }, 0xA28D, "UniqueCode"},
      {"ID", [](TQLXColumn& c) { c.SetDataType(DT_BIGINT); }, 0xA28D, "PK"},
      {"Qty", [](TQLXColumn& c) { c.SetDataType(DT_BIGINT); }, 0x42285, "PositiveQty"},
      // Neither a shape change nor anything depending on it.
      {"Name", [](TQLXColumn& c) { c.SetNotNull(true); }, 0x42280, nullptr},
  };
  for (const Case& c : cases) {
    StockCatalog db;
    std::unique_ptr<TQLXColumn> changed = db.NewDefinition(c.column);
    c.change(*changed);
    EXPECT_EQ(changed->GetRestructureFlags(*db.Column(c.column)).Bits(), c.flags) << c.column;
    for (const char* key : {"PK", "UniqueCode", "PositiveQty"})
      EXPECT_EQ(db.Constraint(key)->ComparedMark(), c.marked && std::string(c.marked) == key)
          << c.column << " " << key;
    EXPECT_EQ(db.Index("ByName")->RebuildMark(), c.marked && std::string(c.marked) == "ByName")
        << c.column;
  }
}

TEST(ColumnInTable, ReDerivedIndexCollationFollowsTheNewType) {
  StockCatalog db;
  TQLXIndexColumn* entry = db.Index("ByName")->IndexColumns().GetItem(0);
  std::unique_ptr<TQLXColumn> changed = db.NewDefinition("Name");
  changed->SetCollation(1033);
  changed->GetRestructureFlags(*db.Column("Name"));
  EXPECT_EQ(entry->Collation(), 1033);
  changed->SetDataType(DT_INTEGER);
  changed->GetRestructureFlags(*db.Column("Name"));
  EXPECT_EQ(entry->Collation(), 0);
}

TEST(ColumnInTable, CollationReachesOnlyTheKeyIndexes) {
  StockCatalog db;
  db.Column("Code")->SetCaseInsensitive(true);
  db.Column("Name")->SetCollation(1033);
  EXPECT_EQ(db.Index("UniqueCode")->IndexColumns().GetItem(0)->Collation(),
            COLLATION_CASE_INSENSITIVE);
  EXPECT_EQ(db.Index("ByName")->IndexColumns().GetItem(0)->Collation(), 0);  // a plain index
}

TEST(ColumnInTable, DependentsAndRenameReachTheReadingExpressions) {
  StockCatalog db;
  TQLXColumn* price = db.Column("Price");
  price->RefreshDependents();
  ASSERT_TRUE(price->HasDependents());
  EXPECT_EQ(price->GetDependents()->Count(), 2);  // Total reads it, Tax's default too
  EXPECT_TRUE(price->GetDependents()->FindByName("Total", false));
  EXPECT_TRUE(price->GetDependents()->FindByName("Tax", false));
  EXPECT_EQ(price->GetDependentColumns().Count(), 1);  // only computed and generated readers

  db.catalog.modified = false;
  // The session renames the column after telling its dependents.
  price->NotifyRenamed("UnitPrice");
  price->SetName("UnitPrice");
  EXPECT_EQ(db.Column("Total")->ComputedExpr()->Text(), "Qty * UnitPrice");
  EXPECT_EQ(db.Column("Tax")->DefaultExpr()->Text(), "UnitPrice / 10");
  EXPECT_TRUE(db.catalog.modified);
}

TEST(ColumnInTable, OriginColumnAndKeyFlags) {
  StockCatalog db;
  TQLXColumns result(&db.root, &db.catalog);
  struct Case {
    const char* origin;
    bool primary;
    bool unique;
  } cases[] = {{"Stock.ID", true, false},
               {"Db.Default.Stock.Code", false, true},
               {"Stock.Name", false, false},
               {"", false, false}};
  for (const Case& c : cases) {
    TQLXColumn column(&db.root, &db.catalog);
    column.SetOriginName(c.origin);
    column.SetInPrimaryKey(true);
    column.SetInUniqueKey(true);
    column.ResolveKeyFlags();
    EXPECT_EQ(column.InPrimaryKey(), c.primary) << c.origin;
    EXPECT_EQ(column.InUniqueKey(), c.unique) << c.origin;
  }
  TQLXColumn code(&db.root, &db.catalog);
  code.SetOriginName("Stock.Code");
  EXPECT_EQ(code.GetOriginColumn(), db.Column("Code"));
  code.SetOriginName("Stock.Missing");
  EXPECT_THROW(code.GetOriginColumn(), EQLXException);
  code.SetOriginName("Gone.Code");
  try {
    code.GetOriginColumn();
    ADD_FAILURE() << "no error";
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), ecDoesNotExist);
  }
}

}  // namespace
}  // namespace qlx
