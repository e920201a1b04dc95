// A fake catalog for compiler tests and benchmarks, and the compiled
// expression that binds names against it.
//
// TFakeCatalog holds, in memory, databases (the first one is the home
// database) with the schemas "Default" and "Information", tables and views
// with typed columns (hidden ones, text-indexed ones), functions and
// procedures with typed parameters, the configuration's collations, and the
// answers of the filter-estimate hooks. It records every database reference
// taken and released and every derived table's temporary view created and
// dropped, and checks the two invariants a caller must keep:
//   - after the release pass, every database's reference count is back to 0
//     (CheckReferencesReleased);
//   - after a tree is freed, as many temporary views were dropped as made
//     (CheckDerivedTablesDropped).
//
// TFakeCatalogExpr answers the binding hooks of TQLXCompiledExpr the way the
// catalog's own expression class does: it parses with a chosen parser entry,
// validates through a validater when given one (releasing the references of
// a failed validation), resolves collations, columns, functions, procedures,
// trigger row columns and FROM items (a derived table becomes a temporary
// view), expands wildcards and INSERT column lists, and writes SQL text
// through the real builder. Binding failures are error 700 at the node;
// a database qualifier naming no database is the bare 401.
//
// The catalog design names a few hooks and node fields differently; here they
// keep the compiled expression's names:
//   BuildSQL            -> GetSQLText
//   TableReferenced     -> NoteTableReference    (and Column/Function/
//   ColumnReferenced    -> NoteColumnReference    Procedure likewise; all
//   BindColumnReference -> ResolveRowColumn        left at the base here)
//   GetTable            -> the default table set by SetDefaultTable
//   node link           -> Binding;  binding number -> Number
//   derived-view ID     -> DerivedTableID;  referenced-database flag ->
//                          DatabaseReferenced;  origin column -> BaseColumnName
//
// Names compare ignoring case (TextEquals). No privileges: every object is
// visible. Single-threaded, like the compiler.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qlxbuilder.h"
#include "qlxcompiled.h"
#include "qlxerror.h"
#include "qlxexprdump.h"
#include "qlxexprtree.h"
#include "qlxparser.h"
#include "qlxstring.h"
#include "qlxtype.h"
#include "qlxvalidate.h"
#include "validate_test_schema.h"

namespace qlx {
namespace testing_catalog {

// The parse flags of a statement manager's queries: qualified and
// database-qualified names, dynamic parameters.
inline constexpr TQLXParseFlags kFakeQueryFlags =
    pfQueries | pfQualifiedNames | pfSchemaQualifier | pfDatabaseQualifier | pfParameters;

// ----- Schema objects ---------------------------------------------------------

struct TFakeType {
  Int32 DataType = DT_NONE;
  Int32 SubType = ST_NONE;
  Int32 Length = 0;
  Int32 Scale = 0;
  Int32 Collation = 0;

  static TFakeType Of(Int32 dataType, Int32 subType = ST_NONE, Int32 length = 0, Int32 scale = 0) {
    return {dataType, subType, length, scale, 0};
  }
  static TFakeType VarChar(Int32 length, Int32 collation = 0) {
    return {DT_CHAR, ST_NONE, length, 0, collation};
  }
  static TFakeType Char(Int32 length) { return Of(DT_CHAR, ST_FIXED, length); }
  static TFakeType Integer() { return Of(DT_INTEGER); }
  static TFakeType SmallInt() { return Of(DT_SMALLINT); }
  static TFakeType BigInt() { return Of(DT_BIGINT); }
  static TFakeType Float() { return Of(DT_FLOAT); }
  static TFakeType Decimal(Int32 scale) { return Of(DT_DECIMAL, ST_NONE, 0, scale); }
  static TFakeType Boolean() { return Of(DT_BOOLEAN); }
  static TFakeType Date() { return Of(DT_DATE); }
  static TFakeType Time() { return Of(DT_TIME); }
  static TFakeType Timestamp() { return Of(DT_TIMESTAMP); }
  static TFakeType Blob() { return Of(DT_BLOB); }
  static TFakeType Clob() { return Of(DT_BLOB, ST_CLOB); }
};

inline void AssignFakeType(TQLXExprToken& node, const TFakeType& type) {
  node.SetDataType(type.DataType);
  node.SetSubType(type.SubType);
  node.SetLength(type.Length);
  node.SetScale(type.Scale);
  node.Collation = type.Collation;
}

struct TFakeColumn {
  std::string Name;
  TFakeType Type;
  std::string Description;
  bool Hidden = false;
  bool TextIndexed = false;
  Int32 TextIndexCollation = 0;
  Int32 BaseColumn = -1;  // an updatable view's column: position in the base table
};

// A base table, a view or a derived table's temporary view.
struct TFakeTable {
  std::string Name;
  bool IsView = false;
  bool Updateable = false;
  const TFakeTable* Base = nullptr;  // a view's base table
  Int32 DerivedID = 0;               // a temporary view's ID, 0 otherwise
  std::string LoadedName;            // a temporary view: the FROM item's own name
  std::vector<TFakeColumn> Columns;
  // Filter estimates of a table being filtered.
  Int32 RowCost = 1;
  Int32 RowCount = 0;
  std::string ScanName;  // empty: the table's name

  TFakeTable& Column(std::string name, TFakeType type, std::string description = {}) {
    Columns.push_back({std::move(name), type, std::move(description)});
    return *this;
  }
  TFakeTable& HiddenColumn(std::string name, TFakeType type) {
    Column(std::move(name), type).Columns.back().Hidden = true;
    return *this;
  }
  // A text index on the column; its collation is the column's unless given.
  TFakeTable& TextIndexedColumn(std::string name, TFakeType type, Int32 indexCollation = -1) {
    Column(std::move(name), type);
    Columns.back().TextIndexed = true;
    Columns.back().TextIndexCollation = indexCollation < 0 ? type.Collation : indexCollation;
    return *this;
  }
  // A view column over the base table's column of that name (must exist).
  TFakeTable& ViewColumn(std::string name, const std::string& baseColumn) {
    Int32 index = Base != nullptr ? Base->IndexOf(baseColumn) : -1;
    if (index < 0) throw EQLXException(401, "The column " + baseColumn + " does not exist");
    Column(std::move(name), Base->Columns[static_cast<size_t>(index)].Type);
    Columns.back().BaseColumn = index;
    return *this;
  }
  TFakeTable& Rows(Int32 rowCount, Int32 rowCost) {
    RowCount = rowCount;
    RowCost = rowCost;
    return *this;
  }

  Int32 IndexOf(const std::string& name) const {
    for (size_t i = 0; i < Columns.size(); ++i)
      if (TextEquals(Columns[i].Name, name)) return static_cast<Int32>(i);
    return -1;
  }
};

struct TFakeRoutine {
  std::string Name;
  TFakeType Result;
  std::vector<TFakeType> Params;
};

struct TFakeSchema {
  std::string Name;
  std::vector<std::unique_ptr<TFakeTable>> Tables;
  std::vector<std::unique_ptr<TFakeTable>> TemporaryViews;
  std::vector<TFakeRoutine> Functions;
  std::vector<TFakeRoutine> Procedures;

  TFakeTable& Table(std::string name) {
    Tables.push_back(std::make_unique<TFakeTable>());
    Tables.back()->Name = std::move(name);
    return *Tables.back();
  }
  // Columns come from ViewColumn (over the base) or Column (a view whose
  // columns are its own).
  TFakeTable& View(std::string name, const std::string& baseTable, bool updateable) {
    const TFakeTable* base = FindTable(baseTable);
    TFakeTable& view = Table(std::move(name));
    view.IsView = true;
    view.Updateable = updateable;
    view.Base = base;
    return view;
  }
  TFakeSchema& Function(std::string name, TFakeType result, std::vector<TFakeType> params) {
    Functions.push_back({std::move(name), result, std::move(params)});
    return *this;
  }
  TFakeSchema& Procedure(std::string name, std::vector<TFakeType> params) {
    Procedures.push_back({std::move(name), {}, std::move(params)});
    return *this;
  }

  // Temporary views first, then tables and views.
  TFakeTable* FindTable(const std::string& name) const {
    for (const auto* list : {&TemporaryViews, &Tables})
      for (const auto& table : *list)
        if (TextEquals(table->Name, name)) return table.get();
    return nullptr;
  }
  static const TFakeRoutine* FindRoutine(const std::vector<TFakeRoutine>& list,
                                         const std::string& name, Int32* position = nullptr) {
    for (size_t i = 0; i < list.size(); ++i)
      if (TextEquals(list[i].Name, name)) {
        if (position != nullptr) *position = static_cast<Int32>(i);
        return &list[i];
      }
    return nullptr;
  }
};

struct TFakeDatabase {
  std::string Name;
  std::vector<std::unique_ptr<TFakeSchema>> Schemas;

  explicit TFakeDatabase(std::string name) : Name(std::move(name)) {
    for (const char* schema : {"Default", "Information"}) {
      Schemas.push_back(std::make_unique<TFakeSchema>());
      Schemas.back()->Name = schema;
    }
  }
  TFakeSchema* FindSchema(const std::string& name) const {
    for (const auto& schema : Schemas)
      if (TextEquals(schema->Name, name)) return schema.get();
    return nullptr;
  }
  TFakeSchema& Default() { return *Schemas[0]; }
  TFakeSchema& Information() { return *Schemas[1]; }
  // Shortcuts into the Default schema.
  TFakeTable& Table(std::string name) { return Default().Table(std::move(name)); }
};

// What EstimateCondition writes into a condition.
struct TFakeEstimate {
  Int32 Level = 0;  // 0 row scan, 1 partly optimised, 2 index scan
  Int32 RowCount = 0;
  Int64 Cost = 0;
  std::string ScanName;
  std::string HintColumns;
};

// ----- The catalog --------------------------------------------------------------

class TFakeCatalog {
 public:
  explicit TFakeCatalog(std::string homeDatabase = "Main") { AddDatabase(std::move(homeDatabase)); }
  TFakeCatalog(const TFakeCatalog&) = delete;
  TFakeCatalog& operator=(const TFakeCatalog&) = delete;

  TFakeDatabase& Home() { return *Databases_[0]; }
  TFakeDatabase& AddDatabase(std::string name) {
    Databases_.push_back(std::make_unique<TFakeDatabase>(std::move(name)));
    return *Databases_.back();
  }
  TFakeDatabase* FindDatabase(const std::string& name) const {
    for (const auto& database : Databases_)
      if (TextEquals(database->Name, name)) return database.get();
    return nullptr;
  }
  // Error 401 when there is none.
  TFakeDatabase& Database(const std::string& name) const {
    if (TFakeDatabase* database = FindDatabase(name)) return *database;
    throw EQLXException(401, "The database " + name + " does not exist");
  }

  // Shortcuts into the home database's Default schema.
  TFakeTable& Table(std::string name) { return Home().Table(std::move(name)); }
  TFakeTable& View(std::string name, const std::string& base, bool updateable) {
    return Home().Default().View(std::move(name), base, updateable);
  }
  TFakeCatalog& Function(std::string name, TFakeType result, std::vector<TFakeType> params) {
    Home().Default().Function(std::move(name), result, std::move(params));
    return *this;
  }
  TFakeCatalog& Procedure(std::string name, std::vector<TFakeType> params) {
    Home().Default().Procedure(std::move(name), std::move(params));
    return *this;
  }

  // Collations of the configuration: base name (no "_CI"... suffixes) to ID.
  TFakeCatalog& Collation(const std::string& name, Int32 id) {
    Collations_[UpperCaseText(name)] = id;
    return *this;
  }
  const Int32* FindCollation(const std::string& baseName) const {
    auto found = Collations_.find(UpperCaseText(baseName));
    return found != Collations_.end() ? &found->second : nullptr;
  }

  // EstimateCondition answers by the name of the condition's column (the
  // first one of its column side), else with DefaultEstimate.
  TFakeCatalog& Estimate(const std::string& columnName, TFakeEstimate estimate) {
    Estimates_[UpperCaseText(columnName)] = std::move(estimate);
    return *this;
  }
  const TFakeEstimate& EstimateOf(const std::string& columnName) const {
    auto found = Estimates_.find(UpperCaseText(columnName));
    return found != Estimates_.end() ? found->second : DefaultEstimate;
  }
  TFakeEstimate DefaultEstimate;

  // ----- Records and invariants ------------------------------------------------

  void TakeReference(const TFakeDatabase& database) {
    ++References_[database.Name];
    ReferenceLog.push_back("+" + database.Name);
  }
  void DropReference(const TFakeDatabase& database) {
    --References_[database.Name];
    ReferenceLog.push_back("-" + database.Name);
  }
  Int32 ReferenceCount(const std::string& database) const {
    auto found = References_.find(database);
    return found != References_.end() ? found->second : 0;
  }
  // Empty when every count is 0; else "Other: 1" for each that is not.
  std::string CheckReferencesReleased() const {
    std::string faults;
    for (const auto& [name, count] : References_)
      if (count != 0) faults += (faults.empty() ? "" : ", ") + name + ": " + std::to_string(count);
    return faults;
  }
  // Empty when as many temporary views were dropped as made.
  std::string CheckDerivedTablesDropped() const {
    if (DerivedCreated == DerivedDropped) return std::string();
    return std::to_string(DerivedCreated) + " derived tables created, " +
           std::to_string(DerivedDropped) + " dropped";
  }

  // "+Other" for a reference taken, "-Other" for one released, in order.
  std::vector<std::string> ReferenceLog;
  Int32 DerivedCreated = 0;
  Int32 DerivedDropped = 0;
  Int32 EstimateCalls = 0;
  // Draws for temporary names and view IDs.
  Int32 NextNumber() { return ++Counter_; }

  // The stock program's schema: Stock, Categories, Suppliers, Locations,
  // Colours, CoreColours, CostLots, SubstitutionLists, Substitutions; a table
  // "Types" with a column of each type; an updatable and a plain view; an
  // Information table; a second database "Archive"; functions, procedures and
  // collations. Tests may add to it.
  static std::unique_ptr<TFakeCatalog> Stock();

 private:
  std::vector<std::unique_ptr<TFakeDatabase>> Databases_;
  std::map<std::string, Int32> Collations_;
  std::map<std::string, TFakeEstimate> Estimates_;
  std::map<std::string, Int32> References_;
  Int32 Counter_ = 0;
};

inline std::unique_ptr<TFakeCatalog> TFakeCatalog::Stock() {
  using T = TFakeType;
  auto catalog = std::make_unique<TFakeCatalog>("StockData");
  TFakeCatalog& c = *catalog;
  c.Collation("ANSI", 0).Collation("DEU", 1031).Collation("ENU", 1033);
  c.Table("Categories")
      .Column("ID", T::Integer())
      .Column("Name", T::VarChar(40))
      .Column("ParentID", T::Integer());
  c.Table("Suppliers")
      .Column("ID", T::Integer())
      .Column("Name", T::VarChar(60))
      .Column("Phone", T::VarChar(20));
  for (const char* lookup : {"Locations", "Colours", "CoreColours"})
    c.Table(lookup).Column("ID", T::Integer()).Column("Name", T::VarChar(40));
  c.Table("Stock")
      .HiddenColumn("__RowID", T::BigInt())
      .Column("ID", T::Integer(), "Stock item")
      .Column("CategoryID", T::Integer())
      .Column("SupplierID", T::Integer())
      .Column("LocationID", T::Integer())
      .Column("ColourID", T::Integer())
      .Column("CoreColourID", T::Integer())
      .Column("ProductCode", T::Char(20))
      .TextIndexedColumn("Description", T::VarChar(200, 1033))
      .Column("Length", T::Decimal(2))
      .Column("Width", T::Decimal(2))
      .Column("LotQty", T::Integer())
      .Column("UnitQty", T::Integer())
      .Column("ReorderLevel", T::Integer())
      .Column("Notes", T::Clob())
      .Column("Added", T::Timestamp())
      .Rows(5000, 4);
  c.Table("CostLots")
      .Column("ID", T::Integer())
      .Column("StockID", T::Integer())
      .Column("LotDate", T::Date())
      .Column("Lots", T::Integer())
      .Column("LotSize", T::Integer())
      .Column("Quantity", T::Integer())
      .Column("UnitCost", T::Decimal(4))
      .Column("UnitSell", T::Decimal(4));
  c.Table("SubstitutionLists").Column("ID", T::Integer()).Column("Name", T::VarChar(40));
  c.Table("Substitutions").Column("ListID", T::Integer()).Column("StockID", T::Integer());
  c.Table("Types")
      .Column("vc", T::VarChar(10))
      .Column("c", T::Char(3))
      .Column("g", T::Of(DT_CHAR, ST_GUID, GUID_CHAR_LENGTH))
      .Column("vb", T::Of(DT_BYTE, ST_NONE, 4))
      .Column("clob", T::Clob())
      .Column("blob", T::Blob())
      .Column("b", T::Boolean())
      .Column("si", T::SmallInt())
      .Column("i", T::Integer())
      .Column("bi", T::BigInt())
      .Column("f", T::Float())
      .Column("d2", T::Decimal(2))
      .Column("dt", T::Date())
      .Column("tm", T::Time())
      .Column("ts", T::Timestamp())
      .Column("ym", T::Of(DT_YEARMONTH_INTERVAL))
      .Column("ds", T::Of(DT_DAYTIME_INTERVAL));
  c.View("StockCodes", "Stock", true)
      .ViewColumn("Code", "ProductCode")
      .ViewColumn("Item", "ID")
      .ViewColumn("Description", "Description");
  c.View("StockTotals", "Stock", false)
      .Column("CategoryID", T::Integer())
      .Column("Items", T::Integer());
  c.Home()
      .Information()
      .Table("Tables")
      .Column("Name", T::VarChar(60))
      .Column("Type", T::VarChar(20));
  c.Function("Twice", T::Integer(), {T::Integer()})
      .Function("LotValue", T::Decimal(4), {T::Integer(), T::Decimal(4)})
      .Procedure("LogEvent", {T::VarChar(40)})
      .Procedure("Restock", {T::Integer(), T::Integer()});
  TFakeDatabase& archive = c.AddDatabase("Archive");
  archive.Table("Stock")
      .Column("ID", T::Integer())
      .Column("ProductCode", T::Char(20))
      .Column("Retired", T::Date());
  archive.Default().Function("Age", T::Integer(), {T::Date()});
  return catalog;
}

// ----- The compiled expression ----------------------------------------------------

class TFakeCatalogExpr : public TQLXEntryExpr {
 public:
  // REQUIRES: parser, catalog and validater (when given) outlive the
  // expression. Without a validater, Validate does nothing (tests may then
  // drive the hooks by hand).
  TFakeCatalogExpr(TQLXExprParser& parser, TFakeCatalog& catalog,
                   TQLXExprValidater* validater = nullptr,
                   TQLXParseEntry entry = TQLXParseEntry::Expression,
                   TQLXParseFlags flags = pfSchemaQualifier | pfQualifiedNames,
                   std::string description = "expression")
      : TQLXEntryExpr(parser, entry, flags, std::move(description)),
        catalog_(catalog),
        validater_(validater),
        home_(&catalog.Home()),
        current_(home_) {}
  ~TFakeCatalogExpr() override { FreeTree(); }

  // The table unqualified column names mean when no FROM item binds them (a
  // column, check or trigger expression's own table); nil for none.
  void SetDefaultTable(TFakeTable* table) { defaultTable_ = table; }
  // The table a filter reads: the row-cost, row-count and scan-name answers.
  void SetFilterTable(const TFakeTable* table) { filterTable_ = table; }
  TFakeDatabase& CurrentDatabase() const { return *current_; }
  void ResetCatalog() { current_ = home_; }

  // ----- Prepare cycle -------------------------------------------------------

  TQLXExprTokenPtr Parse() override {
    ResetCatalog();
    return TQLXEntryExpr::Parse();
  }
  void Validate() override {
    ResetCatalog();
    if (validater_ == nullptr) return;
    validater_->BeginValidate(*this);
    try {
      validater_->Validate();
    } catch (...) {
      ResetCatalog();
      validater_->BeginValidate(*this);
      validater_->ReleaseReferences();
      throw;
    }
  }
  void ReleaseReferences() override {
    if (validater_ == nullptr || Root() == nullptr) return;
    ResetCatalog();
    validater_->BeginValidate(*this);
    validater_->ReleaseReferences();
  }
  std::string GetSQLText(const TQLXExprToken* node, bool planMode, bool planDetail,
                         bool parameterValues) override {
    return testing_validate::BuildSQLText(node != nullptr ? node : Root(), planMode, planDetail,
                                          parameterValues);
  }

  // ----- Name binding ----------------------------------------------------------

  // An expression with a default table has that table as its context.
  std::string GetColumnSchemaName(const TQLXExprToken& node) override {
    std::string name = TQLXEntryExpr::GetColumnSchemaName(node);
    return name.empty() && defaultTable_ != nullptr && node.Kind != nkTableReference ? "Default"
                                                                                     : name;
  }
  std::string GetColumnTableName(const TQLXExprToken& node) override {
    std::string name = TQLXEntryExpr::GetColumnTableName(node);
    return name.empty() && defaultTable_ != nullptr ? defaultTable_->Name : name;
  }

  void ResolveName(TQLXExprToken& node, TQLXExprTokenKind kind) override {
    try {
      switch (kind) {
        case nkCollation:
          ResolveCollation(node);
          break;
        case nkColumn:
          ResolveColumn(node, defaultTable_, true);
          break;
        case nkRowColumn:
          ResolveColumn(node, defaultTable_, false);
          break;
        case nkFunction:
          ResolveFunction(node);
          break;
        case nkProcedureCall:
          ResolveProcedure(node);
          break;
        case nkTableReference:
          ResolveTable(node);
          break;
        default:
          break;
      }
    } catch (const EQLXException& e) {
      RaiseError(e.ErrorMsg(), node.Line, node.Column);
    }
  }

  bool TableHasColumn(const TQLXExprToken& fromItem, const TQLXExprToken& column) override {
    if (column.Kind != nkColumn) return false;
    const TFakeSchema* schema = SchemaOf(fromItem, false);
    const TFakeTable* table = schema != nullptr ? schema->FindTable(fromItem.Name) : nullptr;
    return table != nullptr && table->IndexOf(column.Name) >= 0;
  }

  bool HasTextIndex(const TQLXExprToken& column) override {
    const TFakeColumn* found = nullptr;
    try {
      TFakeTable& table = ColumnTable(column, defaultTable_);
      found = &MustFindColumn(table, column.Name);
      if (table.IsView)
        found = table.Updateable && table.Base != nullptr
                    ? &table.Base->Columns[static_cast<size_t>(found->BaseColumn)]
                    : nullptr;
    } catch (const EQLXException& e) {
      RaiseError(e.ErrorMsg(), column.Line, column.Column);
    }
    return found != nullptr && found->TextIndexed && found->TextIndexCollation == column.Collation;
  }

  void ExpandAllColumns(TQLXExprToken& query, TQLXExprToken* fromItem, Int32& position,
                        TQLXExprToken& wildcardItem) override {
    TQLXExprToken& list = *query.Item(qiSelectList);
    TQLXExprTokenPtr star = list.DeleteItem(position);  // freed at the end, also on failure
    if (star.get() != &wildcardItem) throw EQLXRuntimeError("wildcard item not at its position");
    auto expand = [&](TQLXExprToken& item) {
      TFakeTable& table = MustFindTable(item);
      for (size_t i = 0; i < table.Columns.size(); ++i) {
        if (table.Columns[i].Hidden) continue;
        TQLXExprTokenPtr copy = CopyTree(star.get());
        copy->Number = position;
        TQLXExprToken& expr = *copy->Item(0);
        expr.Name = table.Columns[i].Name;
        expr.Qualifier = item.CorrelationName.empty() ? item.Name : item.CorrelationName;
        expr.Binding = &item;
        ResolveColumn(expr, &table, true);
        list.InsertItem(position++, std::move(copy));
      }
    };
    if (fromItem != nullptr) {
      expand(*fromItem);
    } else if (TQLXExprToken* from = query.Item(qiFrom)) {
      for (Int32 i = 0; i < from->Count(); ++i)
        if (from->Item(i) != nullptr) expand(*from->Item(i));
    }
  }

  void ExpandTableColumns(TQLXExprToken& tableNode, TQLXExprToken& target) override {
    TFakeTable& table = MustFindTable(tableNode);
    for (const TFakeColumn& column : table.Columns) {
      if (column.Hidden) continue;
      auto node = std::make_unique<TQLXExprToken>(nkColumn, opNone);
      node->Name = column.Name;
      node->Binding = &tableNode;
      node->AddItem(nullptr);
      node->AddItem(nullptr);
      ResolveColumn(*node, &table, true);
      target.AddItem(std::move(node));
    }
  }

  // Not wrapped into error 700: a qualifier naming no database is the 401.
  void ReferenceDatabase(TQLXExprToken& node) override {
    if (node.DatabaseName.empty()) return;
    catalog_.TakeReference(catalog_.Database(node.DatabaseName));
    node.DatabaseReferenced = true;
  }
  void ReleaseDatabase(TQLXExprToken& node) override {
    // A node that took no reference (its database may not even exist)
    // releases nothing, so the release pass never stops half-way.
    if (node.DatabaseName.empty() || !node.DatabaseReferenced) return;
    catalog_.DropReference(catalog_.Database(node.DatabaseName));
    node.DatabaseReferenced = false;
  }

  // USE and the like: the node's Name names the database.
  void EnterDatabase(const TQLXExprToken* node) override {
    if (node == nullptr) return ResetCatalog();
    TFakeDatabase& database = DatabaseAt(*node);
    if (current_ != &database) catalog_.TakeReference(database);
    current_ = &database;
    const_cast<TQLXExprToken*>(node)->DatabaseReferenced = true;
  }
  void LeaveDatabase(const TQLXExprToken* node) override {
    if (node == nullptr) return ResetCatalog();
    TFakeDatabase& database = DatabaseAt(*node);
    if (node->DatabaseReferenced && current_ != &database) catalog_.DropReference(database);
    current_ = &database;
    const_cast<TQLXExprToken*>(node)->DatabaseReferenced = false;
  }

  TQLXExprTokenPtr GetFunctionParam(const std::string& name, Int32 index) override {
    return ParamOf(current_->Default().Functions, name, index);
  }
  TQLXExprTokenPtr GetProcedureParam(const std::string& name, Int32 index) override {
    return ParamOf(current_->Default().Procedures, name, index);
  }

  // Never raises (it runs while trees are freed): a view it cannot find is
  // left for CheckDerivedTablesDropped to report.
  void DropDerivedTable(TQLXExprToken& node) override {
    if (node.Kind != nkTableReference || node.Op != clDerivedTable || node.DerivedTableID == 0)
      return;
    TFakeDatabase* database =
        node.DatabaseName.empty() ? current_ : catalog_.FindDatabase(node.DatabaseName);
    TFakeSchema* schema = database != nullptr ? database->FindSchema(SchemaNameOf(node)) : nullptr;
    if (schema == nullptr) return;
    auto& views = schema->TemporaryViews;
    for (auto view = views.begin(); view != views.end(); ++view)
      if ((*view)->DerivedID == node.DerivedTableID && TextEquals((*view)->Name, node.Name)) {
        views.erase(view);
        ++catalog_.DerivedDropped;
        return;
      }
  }

  // ----- Filter estimates -----------------------------------------------------------

  Int32 GetRowCost() override { return filterTable_ != nullptr ? filterTable_->RowCost : 0; }
  Int32 GetRowCount() override { return filterTable_ != nullptr ? filterTable_->RowCount : 0; }
  std::string GetScanName() override {
    if (filterTable_ == nullptr) return std::string();
    return filterTable_->ScanName.empty() ? filterTable_->Name : filterTable_->ScanName;
  }
  void EstimateCondition(TQLXExprToken& condition, bool useCosts) override {
    ++catalog_.EstimateCalls;
    const TFakeEstimate& estimate = catalog_.EstimateOf(ConditionColumnName(condition));
    condition.OptimizeLevel = estimate.Level;
    condition.ScanName = estimate.ScanName;
    condition.HintColumns = estimate.HintColumns;
    condition.RowCount = useCosts ? estimate.RowCount : 0;
    condition.Cost = useCosts ? estimate.Cost : 0;
  }

 private:
  static std::string SchemaNameOf(const TQLXExprToken& node) {
    return node.Qualifier.empty() ? std::string("Default") : node.Qualifier;
  }
  static const TFakeColumn& MustFindColumn(const TFakeTable& table, const std::string& name) {
    Int32 index = table.IndexOf(name);
    if (index < 0)
      throw EQLXException(401, "The column " + name + " does not exist in the table " + table.Name);
    return table.Columns[static_cast<size_t>(index)];
  }
  static TFakeTable& MustFindTable(const TFakeSchema& schema, const std::string& name) {
    if (TFakeTable* table = schema.FindTable(name)) return *table;
    throw EQLXException(401, "The table " + name + " does not exist in the schema " + schema.Name);
  }
  TFakeDatabase& DatabaseAt(const TQLXExprToken& node) {
    TFakeDatabase* database = catalog_.FindDatabase(node.Name);
    if (database == nullptr)
      RaiseError("The database " + node.Name + " does not exist", node.Line, node.Column);
    return *database;
  }

  // The database a node's names belong to: its own qualifier, else its FROM
  // item's, else that of the first FROM item of its query, else the current.
  TFakeDatabase& DatabaseOf(const TQLXExprToken& node) {
    if (!node.DatabaseName.empty()) return catalog_.Database(node.DatabaseName);
    if (node.Binding != nullptr && node.Binding->Kind == nkTableReference)
      return node.Binding->DatabaseName.empty() ? *current_
                                                : catalog_.Database(node.Binding->DatabaseName);
    std::string name = GetColumnDatabaseName(node);
    return name.empty() ? *current_ : catalog_.Database(name);
  }
  TFakeSchema* SchemaOf(const TQLXExprToken& node, bool mustExist) {
    TFakeDatabase& database = DatabaseOf(node);
    TFakeSchema* schema = database.FindSchema(SchemaNameOf(node));
    if (schema == nullptr && mustExist)
      throw EQLXException(401, "The schema " + SchemaNameOf(node) +
                                   " does not exist in the database " + database.Name);
    return schema;
  }
  // The table or view a FROM item (or INSERT target) names.
  TFakeTable& MustFindTable(const TQLXExprToken& item) {
    return MustFindTable(*SchemaOf(item, true), item.Name);
  }

  // The table a column node belongs to: its FROM item's; else, unqualified,
  // the default table; else the qualifier (OldRow and NewRow meaning the
  // expression's table) in the named or the Default schema.
  TFakeTable& ColumnTable(const TQLXExprToken& node, TFakeTable* defaultTable) {
    if (node.Binding != nullptr && node.Binding->Kind == nkTableReference)
      return MustFindTable(*node.Binding);
    if (node.Qualifier.empty() && defaultTable != nullptr) return *defaultTable;
    TFakeDatabase& database = DatabaseOf(node);
    std::string schemaName = GetColumnSchemaName(node);
    TFakeSchema* schema =
        schemaName.empty() ? &database.Default() : database.FindSchema(schemaName);
    if (schema == nullptr)
      throw EQLXException(
          401, "The schema " + schemaName + " does not exist in the database " + database.Name);
    bool rowQualifier =
        TextEquals(node.Qualifier, "OldRow") || TextEquals(node.Qualifier, "NewRow");
    return MustFindTable(*schema, node.Qualifier.empty() || rowQualifier ? GetColumnTableName(node)
                                                                         : node.Qualifier);
  }

  // A column of an updatable view binds to its base table's column.
  void ResolveColumn(TQLXExprToken& node, TFakeTable* defaultTable, bool followViews) {
    TFakeTable& table = ColumnTable(node, defaultTable);
    const TFakeColumn* column = &MustFindColumn(table, node.Name);
    Int32 number = table.IndexOf(node.Name);
    if (followViews && table.IsView && table.Updateable && table.Base != nullptr) {
      number = column->BaseColumn;
      column = &table.Base->Columns[static_cast<size_t>(number)];
      node.BaseColumnName = column->Name;
    }
    node.Number = number;
    node.Description = column->Description;
    AssignFakeType(node, column->Type);
  }

  // "DEU_CI_AI": the suffixes may stand anywhere in the name.
  void ResolveCollation(TQLXExprToken& node) {
    std::string base = UpperCaseText(node.Name);
    Int32 flags = 0;
    const std::pair<const char*, Int32> suffixes[] = {{"_CI", COLLATION_CASE_INSENSITIVE},
                                                      {"_AI", COLLATION_ACCENT_INSENSITIVE},
                                                      {"_KI", COLLATION_KANA_INSENSITIVE},
                                                      {"_WI", COLLATION_WIDTH_INSENSITIVE}};
    for (const auto& [suffix, bit] : suffixes)
      for (size_t at = base.find(suffix); at != std::string::npos; at = base.find(suffix)) {
        base.erase(at, 3);
        flags |= bit;
      }
    const Int32* id = catalog_.FindCollation(base);
    if (id == nullptr) throw EQLXException(401, "The collation " + base + " does not exist");
    node.Collation = *id | flags;
  }

  void ResolveFunction(TQLXExprToken& node) {
    TFakeSchema& schema = *SchemaOf(node, true);
    Int32 position = -1;
    const TFakeRoutine* function = TFakeSchema::FindRoutine(schema.Functions, node.Name, &position);
    if (function == nullptr)
      throw EQLXException(
          401, "The function " + node.Name + " does not exist in the schema " + schema.Name);
    AssignFakeType(node, function->Result);
    node.Number = position;
  }
  void ResolveProcedure(TQLXExprToken& node) {
    TFakeSchema& schema = *SchemaOf(node, true);
    if (TFakeSchema::FindRoutine(schema.Procedures, node.Name) == nullptr)
      throw EQLXException(
          401, "The procedure " + node.Name + " does not exist in the schema " + schema.Name);
  }

  // A derived table becomes a temporary view once; everything else must exist.
  void ResolveTable(TQLXExprToken& node) {
    TFakeSchema& schema = *SchemaOf(node, true);
    if (node.Op == clDerivedTable && node.DerivedTableID == 0) return MakeDerivedView(schema, node);
    MustFindTable(schema, node.Name);
  }
  void MakeDerivedView(TFakeSchema& schema, TQLXExprToken& node) {
    auto view = std::make_unique<TFakeTable>();
    view->IsView = true;
    view->LoadedName = node.Name;
    do {
      view->Name = node.Name + std::to_string(catalog_.NextNumber());
    } while (schema.FindTable(view->Name) != nullptr);
    const TQLXExprToken* query = node.Item(tiDerivedQuery);
    const TQLXExprToken* list = query != nullptr ? query->Item(qiSelectList) : nullptr;
    for (Int32 i = 0; list != nullptr && i < list->Count(); ++i) {
      const TQLXExprToken* item = list->Item(i);
      if (item == nullptr || item->Hidden) continue;
      const TQLXExprToken* expr = item->Item(0);
      std::string name = !item->CorrelationName.empty() ? item->CorrelationName
                         : expr != nullptr              ? expr->Name
                                                        : std::string();
      view->Column(name, {item->DataType(), item->SubType(), item->Length(), item->Scale(),
                          item->Collation});
    }
    view->DerivedID = catalog_.NextNumber();
    node.DerivedTableID = view->DerivedID;
    node.Name = view->Name;
    schema.TemporaryViews.push_back(std::move(view));
    ++catalog_.DerivedCreated;
  }

  static TQLXExprTokenPtr ParamOf(const std::vector<TFakeRoutine>& routines,
                                  const std::string& name, Int32 index) {
    const TFakeRoutine* routine = TFakeSchema::FindRoutine(routines, name);
    if (routine == nullptr || index < 0 || index >= static_cast<Int32>(routine->Params.size()))
      return nullptr;
    auto node = std::make_unique<TQLXExprToken>(nkParameterDeclaration, opNone);
    node->Number = index;
    AssignFakeType(*node, routine->Params[static_cast<size_t>(index)]);
    return node;
  }

  // The column a simple condition tests: the first column of its column
  // side (left operand, first item); empty when there is none.
  static std::string ConditionColumnName(const TQLXExprToken& condition) {
    const TQLXExprToken* side = condition.Kind == nkBinaryOperator ? condition.Left()
                                : condition.Kind == nkPredicate    ? condition.Item(0)
                                                                   : nullptr;
    while (side != nullptr && side->Kind == nkRowValue) side = side->Item(0);
    return side != nullptr && (side->Kind == nkColumn || side->Kind == nkOuterColumn)
               ? side->Name
               : std::string();
  }

  TFakeCatalog& catalog_;
  TQLXExprValidater* validater_;
  TFakeDatabase* home_;
  TFakeDatabase* current_;
  TFakeTable* defaultTable_ = nullptr;
  const TFakeTable* filterTable_ = nullptr;
};

}  // namespace testing_catalog
}  // namespace qlx
