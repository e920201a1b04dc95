// The stock program's schema in a real catalog, and the catalog expression
// the compiler's corpus and fuzz target validate with against it.
//
// RealStockCatalog builds, in a CatalogTree whose home database is
// "StockData", the schema the compiler's fake catalog holds (fake_catalog.h,
// TFakeCatalog::Stock): its tables from CREATE TABLE statements, its views
// from their queries, its routines from CREATE FUNCTION and PROCEDURE texts,
// and the second database "Archive" with its own catalog. Column types,
// collations and descriptions are read from the validated CREATE TABLE
// trees, so the script is the whole description.
//
// TStockCatalogExpr parses with a chosen parser entry and flags and validates
// with a chosen validater, and otherwise binds as TQLXCatalogExpr does. An
// expression with a default table (a column, check or trigger expression's
// own table) resolves unqualified columns against it.
//
// What a caller checks after a prepare cycle (StockCatalogLeftovers): no
// catalog read of another database open, no derived table's temporary view
// left in either database, and both validaters idle.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qlxcatexpr.h"
#include "qlxexprdump.h"
#include "qlxlexer.h"
#include "qlxparser.h"
#include "qlxvalidate.h"
#include "table_test_support.h"

namespace qlx::testing_catalog {

// The tables of the home database; Description's text index is added in
// code (CREATE TABLE has no text indexes).
inline const std::vector<std::string>& StockTableScript() {
  static const std::vector<std::string> script = {
      "CREATE TABLE Categories (ID INTEGER, Name VARCHAR(40), ParentID INTEGER)",
      "CREATE TABLE Suppliers (ID INTEGER, Name VARCHAR(60), Phone VARCHAR(20))",
      "CREATE TABLE Locations (ID INTEGER, Name VARCHAR(40))",
      "CREATE TABLE Colours (ID INTEGER, Name VARCHAR(40))",
      "CREATE TABLE CoreColours (ID INTEGER, Name VARCHAR(40))",
      "CREATE TABLE Stock (ID INTEGER DESCRIPTION 'Stock item', CategoryID INTEGER, "
      "SupplierID INTEGER, LocationID INTEGER, ColourID INTEGER, CoreColourID INTEGER, "
      "ProductCode CHAR(20), Description VARCHAR(200) COLLATE ENU, Length DECIMAL(20,2), "
      "Width DECIMAL(20,2), LotQty INTEGER, UnitQty INTEGER, ReorderLevel INTEGER, "
      "Notes CLOB, Added TIMESTAMP)",
      "CREATE TABLE CostLots (ID INTEGER, StockID INTEGER, LotDate DATE, Lots INTEGER, "
      "LotSize INTEGER, Quantity INTEGER, UnitCost DECIMAL(20,4), UnitSell DECIMAL(20,4))",
      "CREATE TABLE SubstitutionLists (ID INTEGER, Name VARCHAR(40))",
      "CREATE TABLE Substitutions (ListID INTEGER, StockID INTEGER)",
      "CREATE TABLE Types (vc VARCHAR(10), c CHAR(3), g GUID, vb VARBYTE(4), clob CLOB, "
      "blob BLOB, b BOOLEAN, si SMALLINT, i INTEGER, bi BIGINT, f FLOAT, d2 DECIMAL(20,2), "
      "dt DATE, tm TIME, ts TIMESTAMP, ym INTERVAL YEAR TO MONTH, "
      "ds INTERVAL DAY TO MSECOND)",
  };
  return script;
}

class RealStockCatalog {
 public:
  RealStockCatalog() : tree_("StockData") {
    archive_.SetVersion(ENGINE_METADATA_VERSION);
    tree_.AttachDatabase("Archive", archive_);
    for (const std::string& sql : StockTableScript()) AddTable(tree_.catalog, sql);
    table_test::TableTree::AddIndex(*StockTable(), "StockDescription", {"Description"},
                                    INDEX_TYPE_TEXT);
    tree_.AddView("StockCodes", "SELECT ProductCode AS Code, ID AS Item, Description FROM Stock");
    tree_.AddView("StockTotals",
                  "SELECT CategoryID, COUNT(*) AS Items FROM Stock GROUP BY CategoryID");
    TQLXSchema& schema = tree_.Schema();
    AddRoutine(tree_.catalog, schema.Functions(),
               "CREATE FUNCTION Twice (IN v INTEGER) RETURNS INTEGER "
               "BEGIN RETURN v * 2; END");
    AddRoutine(tree_.catalog, schema.Functions(),
               "CREATE FUNCTION LotValue (IN lots INTEGER, IN cost DECIMAL(20,4)) "
               "RETURNS DECIMAL(20,4) BEGIN RETURN lots * cost; END");
    AddRoutine(tree_.catalog, schema.Procedures(),
               "CREATE PROCEDURE LogEvent (IN message VARCHAR(40)) BEGIN END");
    AddRoutine(tree_.catalog, schema.Procedures(),
               "CREATE PROCEDURE Restock (IN item INTEGER, IN quantity INTEGER) BEGIN END");
    AddTable(archive_, "CREATE TABLE Stock (ID INTEGER, ProductCode CHAR(20), Retired DATE)");
    AddRoutine(archive_, archive_.DefaultSchema()->Functions(),
               "CREATE FUNCTION Age (IN since DATE) RETURNS INTEGER BEGIN RETURN 0; END");
  }
  RealStockCatalog(const RealStockCatalog&) = delete;
  RealStockCatalog& operator=(const RealStockCatalog&) = delete;

  table_test::CompilingTestRoot& Root() { return tree_.root; }
  TQLXCatalog& Home() { return tree_.catalog; }
  TQLXCatalog& Archive() { return archive_; }
  TQLXBaseTable* StockTable() { return FindBaseTable(tree_.catalog, "Stock"); }

  static TQLXBaseTable* FindBaseTable(TQLXCatalog& catalog, const std::string& name) {
    return catalog.FindBaseTable(*catalog.DefaultSchema(), name, false, true, nullptr);
  }

  // A base table of catalog's Default schema from a CREATE TABLE text: its
  // column definitions validated as the statement's validation does, then
  // the table laid out and added as CatalogTree::AddTable does.
  TQLXBaseTable* AddTable(TQLXCatalog& catalog, const std::string& createSQL) {
    TQLXCatalogExpr parsed(nullptr, &catalog);
    parsed.SetText(createSQL);
    TQLXExprParser& parser = tree_.root.compiler.parser;
    parser.BeginParse(parsed);
    TQLXExprTokenPtr statement = parser.ParseStatement(TQLXParseFlags{0xC40});
    TQLXExprValidater& validater = tree_.root.compiler.validater;
    TQLXSchema& schema = *catalog.DefaultSchema();
    std::unique_ptr<TQLXBaseTable> table(
        static_cast<TQLXBaseTable*>(schema.BaseTables().NewMember().release()));
    table->SetName(statement->Item(stObjectName)->Name);
    table->AddRowIDColumn();
    // Collations resolve through parsed, which binds against catalog.
    validater.BeginValidate(parsed);
    const TQLXExprToken* elements = statement->Item(stTableElements);
    for (Int32 i = 0; elements && i < elements->Count(); ++i) {
      TQLXExprToken* definition = elements->Item(i)->Item(liElement);
      if (!definition || definition->Kind != nkColumnName) continue;
      TQLXExprToken& type = *definition->Item(cdDataType);
      validater.ValidateDataType(type);
      AddColumn(*table, definition->Name, type, definition->Item(cdDescription));
    }
    validater.Validate();  // parsed has no tree: this only ends the validation
    table->EnsurePrimaryKey();
    table->SetLockNumber(catalog.NextTableNumber());
    schema.BaseTables().Add(table.get());
    TQLXBaseTable* added = table.release();
    added->UpdateStructureChecksum();
    return added;
  }

  // A routine of list (a schema of catalog) from its CREATE text.
  template <typename List>
  TQLXRoutine* AddRoutine(TQLXCatalog& catalog, List& list, const std::string& createSQL) {
    std::unique_ptr<TQLXRoutine> routine = table_test::RoutineFromCreate(
        tree_.root.compiler, tree_.root.SystemUser(), list, createSQL);
    routine->SetLockNumber(catalog.NextRoutineNumber());
    list.Add(routine.get());
    return routine.release();
  }

  // Empty when nothing of a prepare cycle is left: no catalog read open, no
  // derived table's temporary view in either database, the root's validater
  // idle; else what is left, "; "-separated.
  std::string Leftovers() {
    std::string faults;
    auto add = [&](const std::string& fault) { faults += (faults.empty() ? "" : "; ") + fault; };
    if (std::string open = tree_.root.OpenCatalogReads(); !open.empty())
      add("catalog reads still open (" + open + ")");
    for (TQLXCatalog* catalog : {&tree_.catalog, &archive_})
      if (Int32 left = catalog->DefaultSchema()->TemporaryViews().Count(); left != 0)
        add(std::to_string(left) + " temporary views left in " + catalog->GetDatabase()->Name());
    if (tree_.root.compiler.validater.CurrentExpr() != nullptr)
      add("the catalog's validater was left busy");
    return faults;
  }

 private:
  static void AddColumn(TQLXBaseTable& table, const std::string& name, const TQLXExprToken& type,
                        const TQLXExprToken* description) {
    std::unique_ptr<TQLXConfigObject> member = table.Columns().NewMember();
    auto* column = static_cast<TQLXColumn*>(member.get());
    column->SetName(name);
    column->SetDataType(type.DataType());
    column->SetSubType(type.SubType());
    if (type.Length() != 0) column->SetLength(type.Length());
    if (type.Scale() != 0) column->SetScale(type.Scale());
    column->SetCollation(type.Collation);
    if (description) column->SetDescription(description->Text);
    table.Columns().Add(column);
    member.release();
  }

  table_test::CatalogTree tree_;
  TQLXCatalog archive_{&tree_.root};
};

// A catalog expression parsed with one entry and flags and validated by a
// given validater (the catalog's own when nil).
class TStockCatalogExpr : public TQLXCatalogExpr {
 public:
  TStockCatalogExpr(RealStockCatalog& stock, TQLXExprValidater* validater, TQLXParseEntry entry,
                    TQLXParseFlags flags, std::string description)
      : TQLXCatalogExpr(nullptr, &stock.Home()),
        validater_(validater),
        entry_(entry),
        flags_(flags),
        description_(std::move(description)) {}
  ~TStockCatalogExpr() override { FreeTree(); }

  void SetDefaultTable(TQLXVirtualTable* table) { defaultTable_ = table; }

  TQLXCompilerTools Tools() const override {
    TQLXCompilerTools tools = TQLXCatalogExpr::Tools();
    if (validater_) tools.Validater = validater_;
    return tools;
  }
  TQLXVirtualTable* GetTable() const override { return defaultTable_; }
  std::string GetDescription() const override { return description_; }

  TQLXExprTokenPtr Parse() override {
    ResetCatalog();
    TQLXExprParser* parser = BeginParse();
    if (!parser) return nullptr;
    switch (entry_) {
      case TQLXParseEntry::Expression:
        return parser->ParseExpression(flags_);
      case TQLXParseEntry::Statement:
        return parser->ParseStatement(flags_);
      case TQLXParseEntry::Function:
        return parser->ParseFunction(flags_);
      case TQLXParseEntry::Procedure:
        return parser->ParseProcedure(flags_);
      case TQLXParseEntry::Script:
        return parser->ParseScript(flags_);
      case TQLXParseEntry::Job:
        return parser->ParseJob(flags_);
      case TQLXParseEntry::Trigger:
        return parser->ParseTrigger(flags_);
      case TQLXParseEntry::Query:
      case TQLXParseEntry::QueryStatement:
        break;
    }
    TQLXExprTokenPtr query = parser->ParseQuery(flags_);
    if (entry_ == TQLXParseEntry::QueryStatement) parser->AcceptSymbol(Terminator());
    if (parser->TokenKind() != lxEnd) parser->ExpectedError("end of expression");
    return query;
  }

  // As the fake's: statement text, and an expression with a default table
  // has that table (in the Default schema) as its context.
  std::string GetSQLText(const TQLXExprToken* node, bool planMode, bool planDetail,
                         bool parameterValues) override {
    return BuildText(node, planMode, planDetail, parameterValues, true);
  }
  std::string GetColumnSchemaName(const TQLXExprToken& node) override {
    std::string name = TQLXCatalogExpr::GetColumnSchemaName(node);
    return name.empty() && defaultTable_ && node.Kind != nkTableReference ? "Default" : name;
  }
  std::string GetColumnTableName(const TQLXExprToken& node) override {
    std::string name = TQLXCatalogExpr::GetColumnTableName(node);
    return name.empty() && defaultTable_ ? defaultTable_->Name() : name;
  }

 private:
  TQLXExprValidater* validater_;
  TQLXParseEntry entry_;
  TQLXParseFlags flags_;
  std::string description_;
  TQLXVirtualTable* defaultTable_ = nullptr;
};

}  // namespace qlx::testing_catalog
