// Fixtures for constraints and column references: the tables' test catalog
// (table_test_support.h) whose catalog also compiles stored SQL, so CHECK
// expressions prepare, and a few builders for what the table helpers leave
// out: temporary tables and constraints that are not (yet) added.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "colexpr_test_support.h"
#include "qlxcolref.h"
#include "qlxconstraint.h"
#include "qlxtable.h"
#include "table_test_support.h"

namespace qlx::constraint_test {

using table_test::ColumnDef;
using table_test::TableTree;

class CompilingCatalog : public table_test::TestCatalog, public TQLXCompilerHost {
 public:
  TQLXCompilerTools GetCompilerTools() override { return compiler.Tools(); }
  column_test::TestCompiler compiler;
};

// One catalog with its Default schema.
struct ConstraintTree {
  ConstraintTree() { catalog.defaultSchema = &schema; }

  // A table of the schema's stored tables (or, temporary, of its temporary
  // tables) with the row-id column and the given columns; no key is added.
  TQLXBaseTable* AddTable(const std::string& name, const std::vector<ColumnDef>& columns,
                          bool temporary = false) {
    TQLXConfigObjects& list = temporary ? static_cast<TQLXConfigObjects&>(schema.TemporaryTables())
                                        : static_cast<TQLXConfigObjects&>(schema.BaseTables());
    std::unique_ptr<TQLXConfigObject> member = list.NewMember();
    auto* table = static_cast<TQLXBaseTable*>(member.get());
    table->SetName(name);
    if (temporary) table->SetTransient(true);
    table->AddRowIDColumn();
    for (const ColumnDef& column : columns) TableTree::AddColumn(*table, column);
    list.Add(table);
    return static_cast<TQLXBaseTable*>(member.release());
  }

  // A new constraint of table's list of that type, not yet added.
  static std::unique_ptr<TQLXConstraint> NewConstraint(TQLXBaseTable& table,
                                                       const std::string& name,
                                                       TQLXConstraintType type) {
    std::unique_ptr<TQLXConstraint> constraint(
        static_cast<TQLXConstraint*>(table.Constraints().NewMember().release()));
    constraint->SetName(name);
    constraint->SetConstraintType(type);
    return constraint;
  }

  // Adds a reference to column to list (which validates it).
  static void AddReference(TQLXColumnReferences& list, TQLXColumn* column) {
    std::unique_ptr<TQLXConfigObject> member = list.NewMember();
    static_cast<TQLXColumnReference*>(member.get())->SetColumn(column);
    list.Add(member.get());
    member.release();
  }

  table_test::TestRoot root;
  CompilingCatalog catalog;
  table_test::TestSchema schema{&root, &catalog};
};

// Orders (ID, Name, Qty, Price) with its primary key, a unique key on Name
// and a CHECK on Qty and Price; Lines (OrderID, LineNo, Photo BLOB, Notes
// CLOB) with its primary key and a foreign key to Orders' primary key.
struct OrderTables : ConstraintTree {
  TQLXBaseTable* orders = AddTable("Orders", {{"ID", DT_INTEGER},
                                              {"Name", DT_CHAR, ST_NONE, 20},
                                              {"Qty", DT_INTEGER},
                                              {"Price", DT_INTEGER}});
  TQLXBaseTable* lines = AddTable("Lines", {{"OrderID", DT_INTEGER},
                                            {"LineNo", DT_INTEGER},
                                            {"Photo", DT_BLOB},
                                            {"Notes", DT_BLOB, ST_CLOB}});
  TQLXConstraint* ordersKey =
      TableTree::AddKey(*orders, CONSTRAINT_TYPE_PRIMARY_KEY, "PK_Orders", {"ID"});
  TQLXConstraint* nameKey = TableTree::AddKey(*orders, CONSTRAINT_TYPE_UNIQUE, "UQ_Name", {"Name"});
  TQLXConstraint* qtyCheck = TableTree::AddCheck(*orders, "CK_Qty", "Qty > 0 AND Price >= qty");
  TQLXConstraint* linesKey =
      TableTree::AddKey(*lines, CONSTRAINT_TYPE_PRIMARY_KEY, "PK_Lines", {"OrderID", "LineNo"});
  TQLXConstraint* linesOrder =
      TableTree::AddForeignKey(*lines, "FK_Order", {"OrderID"}, *orders, {"ID"});
};

}  // namespace qlx::constraint_test
