// Name binding on the catalog's side: what the catalog expressions ask of a
// catalog when the validater meets a name.
#include <memory>

#include "qlxcatalog.h"
#include "qlxcatexpr.h"
#include "qlxcolumn.h"
#include "qlxdatatype.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxexprtree.h"
#include "qlxformat.h"
#include "qlxindex.h"
#include "qlxroutine.h"
#include "qlxstring.h"
#include "qlxtable.h"
#include "qlxview.h"

namespace qlx {

namespace {

// Error 401. It does not return, so a caller may go on to use the pointer it has just tested.
[[noreturn]] void RaiseMissing(const std::string& kind, const std::string& name) {
  throw EQLXException(ecDoesNotExist, FormatText("The %s %s does not exist", {kind, name}));
}

// Copies the type only; Number and Description stay with the caller, because a function's node
// takes its number from elsewhere.
void TypeNodeLikeColumn(TQLXExprToken& node, const TQLXColumn& column) {
  node.SetDataType(column.DataType());
  node.SetSubType(column.SubType());
  node.SetLength(column.Length());
  node.SetScale(column.Scale());
  node.Collation = column.Collation();
}

bool IsRowQualifier(const std::string& qualifier) {
  return TextEquals(qualifier, "OldRow") || TextEquals(qualifier, "NewRow");
}

bool IsFromItem(const TQLXExprToken* node) {
  return node && node->Kind == nkTableReference;
}

// The ID of the configuration's collation a collation name names, with the
// flags of its "_CI", "_AI", "_KI" and "_WI" suffixes.
Int32 CollationIDOf(TQLXCatalog& catalog, const std::string& name) {
  // The suffixes are split off first because the configuration lists collations by base name. A
  // name ending in "_CI" is looked up without it and gets just that flag.
  const TQLXCollationNameParts parts = ParseCollationName(name);
  TQLXCatalogRootHost* host = RootHostOfCatalog(&catalog);
  TQLXCollations* collations = host ? host->GetCollations() : nullptr;
  if (!collations) RaiseMissing("collation", parts.BaseName);
  Int32 id = collations->FindByName(parts.BaseName, true)->ID();
  // The flags go into the local copy of the ID, so the collation's own entry keeps its plain ID.
  if (parts.CI) SetCollationFlag(id, COLLATION_CI);
  if (parts.AI) SetCollationFlag(id, COLLATION_AI);
  if (parts.KI) SetCollationFlag(id, COLLATION_KI);
  if (parts.WI) SetCollationFlag(id, COLLATION_WI);
  return id;
}

// Puts a catalog's modified flag back when the scope ends, also on failure:
// a derived table's view is never part of the stored catalog.
class KeepModifiedFlag {
 public:
  explicit KeepModifiedFlag(TQLXCatalog& catalog)
      : catalog_(catalog), saved_(catalog.GetModified()) {}
  ~KeepModifiedFlag() { catalog_.SetModified(saved_); }
  // A copy would put the flag back a second time, at the end of its own scope.
  KeepModifiedFlag(const KeepModifiedFlag&) = delete;
  KeepModifiedFlag& operator=(const KeepModifiedFlag&) = delete;

 private:
  TQLXCatalog& catalog_;
  bool saved_;
};

}  // namespace

// Both lookups are told the name must exist, so a missing schema or table leaves as error 401 and
// the answer needs no test for nil.
TQLXVirtualTable* TQLXCatalog::MustFindFromItem(const TQLXExprToken& item, const TQLXUser* user) {
  TQLXSchema* schema = FindSchemaOfToken(item, true);
  return FindTableOrView(*schema, item.Name, true, true, user);
}

// Looks the column up by the node's name, then fills in number, description and type. With
// followViews, a column of an updatable view is exchanged for its origin first: a view column at
// index 1 whose origin sits at index 4 of the base table gives the node 4. Without it the view's
// own column is described.
void TQLXCatalog::BindColumn(TQLXExprToken& node, TQLXVirtualTable& table, bool followViews) {
  auto* column = static_cast<TQLXColumn*>(table.Columns().FindByName(node.Name, true));
  auto* view = dynamic_cast<TQLXView*>(&table);
  if (followViews && view && view->Updateable()) {
    // Preparing again would only redo the shape of a prepared view.
    if (!view->Definition().Prepared()) view->Prepare();
    column = column->GetOriginColumn();
    // The node keeps the view column's name in Name, so the base table's name for it has to be
    // stored apart.
    node.BaseColumnName = column->Name();
  }
  // A column that was given a view column number uses it; a negative value means none was given,
  // and the index in its own list serves.
  node.Number = column->ViewColumnNumber() >= 0 ? column->ViewColumnNumber()
                                                : column->IndexInOwner();
  node.Description = column->Description();
  TypeNodeLikeColumn(node, *column);
}

TQLXVirtualTable* TQLXCatalog::ResolveColumnTable(const TQLXExprToken& node, const TQLXUser* user,
                                                  bool withTemporary, const std::string& tableName,
                                                  const std::string& schemaName,
                                                  TQLXVirtualTable* defaultTable) {
  // A binding to a FROM item outranks every name. The item's Name is used, which for a derived
  // table is by now that of its temporary view, so withTemporary must be set to find it.
  if (node.Kind == nkColumn && IsFromItem(node.Binding)) {
    TQLXSchema* schema = FindSchemaOfToken(*node.Binding, true);
    return FindTableOrView(*schema, node.Binding->Name, withTemporary, true, user);
  }
  // The default table is returned as it is, without a lookup or a check of the user.
  if (node.Qualifier.empty() && defaultTable) return defaultTable;
  TQLXSchema* schema =
      schemaName.empty() ? defaultSchema_
                         : static_cast<TQLXSchema*>(schemas_->FindByName(schemaName, true));
  // Reached with nil only when the Default schema is absent, since a schema asked for by name has
  // already raised.
  if (!schema) RaiseMissing("schema", DEFAULT_SCHEMA_NAME);
  // With tableName "Orders", both "Price" and "OldRow.Price" look in Orders, while
  // "Customers.Price" looks in Customers.
  const std::string& name =
      node.Qualifier.empty() || IsRowQualifier(node.Qualifier) ? tableName : node.Qualifier;
  return FindTableOrView(*schema, name, withTemporary, true, user);
}

// The case is chosen by the kind the caller expects, not by node.Kind. Cases that only look
// something up are there for the error a missing name raises.
void TQLXCatalog::ResolveName(TQLXExprToken& node, TQLXExprTokenKind kind,
                              const std::string& tableName, const std::string& schemaName,
                              TQLXVirtualTable* defaultTable, TQLXUser* user) {
  switch (kind) {
    case nkCollation:
      node.Collation = CollationIDOf(*this, node.Name);
      break;
    case nkColumn: {
      TQLXVirtualTable* table =
          ResolveColumnTable(node, user, true, tableName, schemaName, defaultTable);
      BindColumn(node, *table, true);
      break;
    }
    case nkFunction: {
      TQLXSchema* schema = FindSchemaOfToken(node, true);
      auto* function =
          static_cast<TQLXRoutine*>(schema->Functions().FindByNameVisible(node.Name, user, true));
      // A function node takes the type of the function's result, and its number is the function's
      // position in the schema's list, so it holds only while that list keeps its order.
      TypeNodeLikeParam(node, function->ResultParam());
      node.Number = function->IndexInOwner();
      break;
    }
    case nkProcedureCall:
      FindSchemaOfToken(node, true)->Procedures().FindByNameVisible(node.Name, user, true);
      break;
    // Row columns stay on the table they name: views are not followed. Temporary tables are
    // searched only without a default table or with a transient one.
    case nkRowColumn: {
      const bool withTemporary = !defaultTable || defaultTable->Transient();
      TQLXVirtualTable* table =
          ResolveColumnTable(node, user, withTemporary, tableName, schemaName, defaultTable);
      BindColumn(node, *table, false);
      break;
    }
    case nkTableReference: {
      TQLXSchema* schema = FindSchemaOfToken(node, true);
      if (node.Op == clDerivedTable) {
        // An ID other than 0 means the view exists already, so validating the same node again
        // makes no second one.
        if (node.DerivedTableID == 0) MakeDerivedView(*schema, node, user);
        break;
      }
      FindTableOrView(*schema, node.Name, true, true, user);
      break;
    }
    default:
      break;
  }
}

// Builds the view from the node's parsed query, prepares it, adds it to the schema and only then
// marks the node. A failure before that leaves DerivedTableID at 0, so the node can be tried
// again.
void TQLXCatalog::MakeDerivedView(TQLXSchema& schema, TQLXExprToken& node, TQLXUser* user) {
  // Declared first and therefore destroyed last, after the handler has run and after a view that
  // failed has been freed.
  KeepModifiedFlag keep(*this);
  TQLXTemporaryViews& views = schema.TemporaryViews();
  std::unique_ptr<TQLXPrivilegedConfigObject> member = views.NewOwnedMember(user);
  auto* view = static_cast<TQLXView*>(member.get());
  view->SetTemporary(true);
  view->SetName(views.MakeTemporaryName(node.Name));
  view->SetLoadedName(node.Name);
  view->GrantOwnerPrivileges();
  view->Definition().SetTree(node.Item(tiDerivedQuery));
  view->Prepare();
  views.Add(view);
  // Ownership is given up only once the list has taken the view; if Prepare or Add throws, member
  // still frees it.
  member.release();
  node.DerivedTableID = view->ID();
  // Later lookups go by name, so the node must now carry the temporary view's name; the name it
  // had lives on as the view's loaded name.
  node.Name = view->Name();
  FireDerivedViewCreated(*view);
}

// Does nothing for a node without a view, and raises no error when the schema or view is already
// gone.
void TQLXCatalog::DropDerivedTable(TQLXExprToken& node, const TQLXUser* user) {
  if (node.DerivedTableID == 0) return;
  TQLXSchema* schema = FindSchemaOfToken(node, false);
  if (!schema) return;
  TQLXTemporaryViews& views = schema->TemporaryViews();
  auto* view = static_cast<TQLXView*>(views.FindByNameVisible(node.Name, user, false));
  // The name alone is not enough: the ID must match too, or a different view of the same name
  // would be dropped.
  if (!view || view->ID() != node.DerivedTableID) return;
  // Cleared before the view goes, so a second call for this node finds nothing to do.
  node.DerivedTableID = 0;
  if (onDerivedViewDropped_) {
    onDerivedViewDropped_(view);
    return;
  }
  // With no database manager to hand it to, the catalog drops it itself.
  KeepModifiedFlag keep(*this);
  views.Extract(view);
}

// Both lookups run with mustExist off, so a missing name answers false instead of raising.
bool TQLXCatalog::TableHasColumn(const TQLXExprToken& fromItem, const TQLXExprToken& column,
                                 const TQLXUser* user) {
  if (column.Kind != nkColumn) return false;
  TQLXSchema* schema = FindSchemaOfToken(fromItem, false);
  TQLXVirtualTable* table =
      schema ? FindTableOrView(*schema, fromItem.Name, true, false, user) : nullptr;
  return table && table->Columns().FindByName(column.Name, false);
}

// Finds the column, follows an updatable view to the origin column, and asks the table that owns
// that column for the index. The owner is taken from the column because it need not be the table
// the name resolved to.
bool TQLXCatalog::HasTextIndex(const TQLXExprToken& column, const TQLXUser* user,
                               const std::string& tableName, const std::string& schemaName,
                               TQLXVirtualTable* defaultTable) {
  TQLXVirtualTable* table =
      ResolveColumnTable(column, user, true, tableName, schemaName, defaultTable);
  auto* found = static_cast<TQLXColumn*>(table->Columns().FindByName(column.Name, true));
  if (auto* view = dynamic_cast<TQLXView*>(table)) {
    if (!view->Updateable()) return false;
    if (!view->Definition().Prepared()) view->Prepare();
    found = found->GetOriginColumn();
  } else if (!dynamic_cast<TQLXBaseTable*>(table)) {
    return false;
  }
  const auto* owner = dynamic_cast<const TQLXVirtualTable*>(found->OwnerColumns()
                                                                ? found->OwnerColumns()->Owner()
                                                                : nullptr);
  if (!owner) return false;
  // The index is looked up by the base column's name.
  TQLXExprToken probe(nkColumn, opNone);
  probe.Name = found->Name();
  // The collation comes from the query's column, not the stored one, so an index under another
  // collation does not count.
  probe.Collation = column.Collation;
  // Position 0 is a valid index; only a negative answer means none.
  return owner->Indexes().FindTextIndex(probe) >= 0;
}

// Expects the star to be out of the list already. With counter at 2 and three visible columns, the
// copies land at 2, 3 and 4 and counter ends at 5, ready for the next table.
void TQLXCatalog::AddColumnItems(TQLXVirtualTable& table, Int32& counter,
                                 TQLXExprToken& selectList, const TQLXExprToken& starItem,
                                 TQLXExprToken& fromItem) {
  const TQLXColumns& columns = table.Columns();
  // A correlation name replaces the table's name as qualifier, as it does in the query itself.
  const std::string qualifier =
      fromItem.CorrelationName.empty() ? fromItem.Name : fromItem.CorrelationName;
  for (Int32 i = 0; i < columns.Count(); ++i) {
    const TQLXColumn& column = *columns.GetItem(i);
    if (column.Hidden()) continue;
    TQLXExprTokenPtr item = CopyTree(&starItem);
    item->Number = counter;
    if (TQLXExprToken* expr = item->Item(0)) {
      expr->Kind = nkColumn;
      expr->Name = column.Name();
      expr->Qualifier = qualifier;
      expr->Binding = &fromItem;
      BindColumn(*expr, table, true);
    }
    selectList.InsertItem(counter++, std::move(item));
  }
}

// Unlike the select-list form, the new nodes have no qualifier: their binding alone tells the
// table, so tableNode has to outlive them.
void TQLXCatalog::AddColumnRefs(TQLXVirtualTable& table, TQLXExprToken& tableNode,
                                TQLXExprToken& list) {
  const TQLXColumns& columns = table.Columns();
  for (Int32 i = 0; i < columns.Count(); ++i) {
    const TQLXColumn& column = *columns.GetItem(i);
    if (column.Hidden()) continue;
    auto node = std::make_unique<TQLXExprToken>(nkColumn, opNone);
    node->Name = column.Name();
    node->Binding = &tableNode;
    node->AddItem(nullptr);
    node->AddItem(nullptr);
    BindColumn(*node, table, true);
    list.AddItem(std::move(node));
  }
}

// Only the Default schema is searched, and without one the answer is nil.
TQLXExprTokenPtr TQLXCatalog::GetFunctionParamToken(const std::string& name, Int32 index) {
  return defaultSchema_ ? RoutineParamToken(defaultSchema_->Functions(), name, index) : nullptr;
}

TQLXExprTokenPtr TQLXCatalog::GetProcedureParamToken(const std::string& name, Int32 index) {
  return defaultSchema_ ? RoutineParamToken(defaultSchema_->Procedures(), name, index) : nullptr;
}

}  // namespace qlx
