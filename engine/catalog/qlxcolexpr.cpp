/*
 * Parses column expressions, binds the names in them and keeps the column's lists of what they
 * refer to. ParseWith makes the tree, ResolveName binds a name through the catalog or, without
 * one, through BindOwnColumn, and Validate drives the validater, whose reports arrive in the two
 * Note methods. The lists live in the column, not in the expression. RecordsInto picks which of
 * them a kind may touch, and the steps that fill, sort or clear them go through ForOwnLists, so a
 * default expression leaves the lists of a generated one alone.
 */
#include "qlxcolexpr.h"

#include "qlxbuilder.h"
#include "qlxcatalog.h"
#include "qlxcolumn.h"
#include "qlxerror.h"
#include "qlxparser.h"
#include "qlxvalidate.h"

namespace qlx {

namespace {

// The parse flags of column expressions: no user functions where the
// expression may live without a catalog.
constexpr TQLXParseFlags kColumnExprFlags = pfNoUserFunctions;
constexpr TQLXParseFlags kCatalogColumnExprFlags = pfNone;

TQLXCompilerHost* ColumnsCompilerHost(TQLXConfigObject* catalog) {
  if (catalog == nullptr) return nullptr;
  // The catalog is asked before its root, so a catalog that is a host itself wins over the
  // configuration it belongs to.
  if (auto* host = dynamic_cast<TQLXCompilerHost*>(catalog)) return host;
  TQLXConfigObject* root = catalog->Root();
  return root != nullptr ? dynamic_cast<TQLXCompilerHost*>(root) : nullptr;
}

}  // namespace

// The list's own tools are no fallback for a catalog without a host: the answer is then an empty
// set, and Validate stops after clearing the references.
TQLXCompilerTools CompilerToolsOf(const TQLXColumns& columns) {
  if (columns.Catalog() == nullptr) return columns.CompilerTools();
  TQLXCompilerHost* host = ColumnsCompilerHost(columns.Catalog());
  return host != nullptr ? host->GetCompilerTools() : TQLXCompilerTools{};
}

void BindOwnColumn(TQLXCompiledExpr& expr, TQLXExprToken& node, const TQLXColumns& columns) {
  const TQLXConfigObject* found = nullptr;
  try {
    found = columns.FindByName(node.Name, true);
  } catch (const EQLXException& e) {
    // The lookup knows the name but not where it stands in the text, so its message is raised
    // again with the node's line and column.
    expr.RaiseError(e.ErrorMsg(), node.Line, node.Column);
  }
  const auto& column = static_cast<const TQLXColumn&>(*found);
  // The binding is a position, not a pointer. OwnColumnOf reads it back, so it holds only while
  // the list keeps its order.
  node.Number = column.IndexInOwner();
  node.SetDataType(column.DataType());
  node.SetSubType(column.SubType());
  node.SetLength(column.Length());
  node.SetScale(column.Scale());
  node.Collation = column.Collation();
}

TQLXColumn* OwnColumnOf(const TQLXExprToken& node, const TQLXColumns& columns) {
  // With three columns the numbers 0 to 2 name a column, while -1 and 3 give nil. A node with a
  // Binding is refused first, because its number does not count in this list.
  if (node.Binding != nullptr || node.Number < 0 || node.Number >= columns.Count()) return nullptr;
  return columns.GetItem(node.Number);
}

// ---------------------------------------------------------------------------
// TQLXColumnExpr

TQLXColumnExpr::TQLXColumnExpr(TQLXColumn& column)
    : TQLXCatalogExpr(&column, column.Catalog()), column_(column) {}

TQLXColumnExpr::~TQLXColumnExpr() = default;

TQLXColumns* TQLXColumnExpr::OwnColumns() const {
  return dynamic_cast<TQLXColumns*>(column_.Owner());
}

TQLXConfigObject* TQLXColumnExpr::OwnTable() const {
  const TQLXColumns* columns = OwnColumns();
  return columns != nullptr ? columns->Owner() : nullptr;
}

TQLXVirtualTable* TQLXColumnExpr::GetTable() const {
  return dynamic_cast<TQLXVirtualTable*>(OwnTable());
}

TQLXCompilerTools TQLXColumnExpr::Tools() const {
  const TQLXColumns* columns = OwnColumns();
  return columns != nullptr ? CompilerToolsOf(*columns) : TQLXCompilerTools{};
}

bool TQLXColumnExpr::HasCatalog() const {
  const TQLXColumns* columns = OwnColumns();
  // A column in a list goes by the list's catalog even when that is nil; the column's own catalog
  // counts only outside a list.
  return (columns != nullptr ? columns->Catalog() : column_.Catalog()) != nullptr;
}

std::string TQLXColumnExpr::DescriptionAs(const std::string& word) const {
  // A column Total and the word "column expression" give "Total column expression".
  return column_.Name() + " " + word;
}

std::string TQLXColumnExpr::GetDescription() const {
  return DescriptionAs("column expression");
}

TQLXExprTokenPtr TQLXColumnExpr::ParseWith(TQLXParseFlags flags, bool catalogRequired) {
  const TQLXColumns* columns = OwnColumns();
  // Both conditions are checked before BeginParse, so a refused expression never starts a parse.
  if (columns == nullptr || (catalogRequired && !HasCatalog())) return nullptr;
  TQLXExprParser* parser = BeginParse();
  return parser != nullptr ? parser->ParseExpression(flags) : nullptr;
}

TQLXExprTokenPtr TQLXColumnExpr::Parse() {
  return ParseWith(kColumnExprFlags, false);
}

void TQLXColumnExpr::Validate() {
  // Comes before the validater test, so references of an earlier run are gone even when nothing
  // can be validated now, and a second run does not add to the first.
  ClearOwnerReferences();
  TQLXExprValidater* validater = Tools().Validater;
  if (validater == nullptr) return;
  // A failed validation leaves no references half recorded.
  struct TForgetOnFailure {
    TQLXColumnExpr& expr;
    bool done = false;
    // Also runs while an exception from one of the three validater calls unwinds; done is still
    // false then, and the exception goes on to the caller.
    ~TForgetOnFailure() {
      if (!done) expr.ClearOwnerReferences();
    }
  } forget{*this};
  validater->BeginValidate(*this);
  validater->SetExpectedType(column_.DataType(), column_.SubType());
  validater->Validate();
  forget.done = true;
}

std::string TQLXColumnExpr::GetColumnSchemaName(const TQLXExprToken&) {
  const std::string defaultSchema = "Default";
  if (!HasCatalog()) return defaultSchema;
  // table -> its list -> the schema that owns the list
  const TQLXConfigObject* table = OwnTable();
  const TQLXConfigObject* list = table != nullptr ? table->Owner() : nullptr;
  const TQLXConfigObject* schema = list != nullptr ? list->Owner() : nullptr;
  return schema != nullptr ? schema->Name() : defaultSchema;
}

std::string TQLXColumnExpr::GetColumnTableName(const TQLXExprToken&) {
  const TQLXConfigObject* table = HasCatalog() ? OwnTable() : nullptr;
  return table != nullptr ? table->Name() : std::string();
}

void TQLXColumnExpr::ResolveName(TQLXExprToken& node, TQLXExprTokenKind expectedKind) {
  if (CurrentCatalog() != nullptr) return TQLXCatalogExpr::ResolveName(node, expectedKind);
  // Without a catalog a name of another kind, such as a function, is left unbound and raises
  // nothing here.
  if (expectedKind != nkColumn) return;
  const TQLXColumns* columns = OwnColumns();
  if (columns == nullptr)
    RaiseError("The column " + node.Name + " does not exist", node.Line, node.Column);
  BindOwnColumn(*this, node, *columns);
}

TQLXConfigObject* TQLXColumnExpr::BoundFunction(const TQLXExprToken& node) {
  TQLXCatalog* catalog = CurrentCatalog();
  TQLXSchema* schema = catalog != nullptr ? catalog->FindSchemaOfToken(node, false) : nullptr;
  // Number is a position in the function list of the schema the token names; with two functions
  // only 0 and 1 are accepted.
  if (schema == nullptr || node.Number < 0 || node.Number >= schema->Functions().Count())
    return nullptr;
  return schema->Functions().GetItem(node.Number);
}

template <typename OnValue, typename OnDefault>
void TQLXColumnExpr::ForOwnLists(OnValue onValue, OnDefault onDefault) {
  // For the kind None neither call runs, so a plain column expression validates without recording
  // anything.
  if (RecordsInto() == TReferenceLists::Value) onValue(column_);
  if (RecordsInto() == TReferenceLists::Default) onDefault(column_);
}

void TQLXColumnExpr::NoteColumnReference(TQLXExprToken& node) {
  ForOwnLists([&](TQLXColumn& c) { c.RecordColumnReference(node); },
              [&](TQLXColumn& c) { c.RecordDefaultColumnReference(node); });
}

void TQLXColumnExpr::NoteFunctionReference(TQLXExprToken& node) {
  // The function may be nil here; the reference is handed on with the node all the same.
  TQLXConfigObject* function = BoundFunction(node);
  ForOwnLists([&](TQLXColumn& c) { c.RecordFunctionReference(node, function); },
              [&](TQLXColumn& c) { c.RecordDefaultFunctionReference(node, function); });
}

void TQLXColumnExpr::AfterPrepare() {
  // References arrive in the order the validater meets them, so sorting has to wait until the last
  // one is in.
  ForOwnLists([](TQLXColumn& c) { c.SortReferences(); },
              [](TQLXColumn& c) { c.SortDefaultReferences(); });
}

void TQLXColumnExpr::AfterUnprepare() {
  ClearOwnerReferences();
}

void TQLXColumnExpr::ClearOwnerReferences() {
  ForOwnLists([](TQLXColumn& c) { c.ClearReferences(); },
              [](TQLXColumn& c) { c.ClearDefaultReferences(); });
}

// ---------------------------------------------------------------------------
// The three kinds

std::string TQLXGeneratedColumnExpr::GetDescription() const {
  return DescriptionAs("generated column expression");
}

TQLXExprTokenPtr TQLXGeneratedColumnExpr::Parse() {
  return ParseWith(kCatalogColumnExprFlags, true);
}

// This kind has no Parse of its own: the inherited one bars user functions even when the column
// has a catalog.
std::string TQLXComputedColumnExpr::GetDescription() const {
  return DescriptionAs("computed column expression");
}

std::string TQLXDefaultColumnExpr::GetDescription() const {
  return DescriptionAs("column default expression");
}

TQLXExprTokenPtr TQLXDefaultColumnExpr::Parse() {
  return ParseWith(kCatalogColumnExprFlags, true);
}

}  // namespace qlx
