/*
 * Implements stored views and derived tables, from preparing their query to writing their DDL
 * text, stream form and system table layouts. Preparing a view's definition fills its reference
 * lists through the Note methods; AfterPrepare then tidies those lists, compares the query with
 * the columns the view holds and rebuilds columns and indexes on a mismatch. Methods that report,
 * renumber or rename references call Prepare first, because only preparing fills the lists. A
 * derived table skips the parsing and goes straight to AfterPrepare on its statement's tree. The
 * two list classes near the end create the views and check their names against the other tables
 * and views of the schema.
 */
#include "qlxview.h"

#include <vector>

#include "qlxcatalog.h"
#include "qlxddltext.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxliteral.h"
#include "qlxparser.h"
#include "qlxquote.h"
#include "qlxschema.h"
#include "qlxstring.h"
#include "qlxtable.h"

namespace qlx {

namespace {

// A query text without trailing blanks and line breaks in any mix.
std::string TrimmedQuery(const std::string& text) {
  // "SELECT 1 \r\n" has its last kept character at index 7, so 8 characters remain. A text of
  // nothing but blanks and line breaks gives npos and so an empty string. Tabs count as text and
  // stay.
  const size_t end = text.find_last_not_of(" \r\n");
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// Sets a flag for a scope: the re-entrancy guard of the duplicate checks,
// which visit each other's lists.
class FlagScope {
 public:
  // The destructor clears the flag instead of restoring its former value. A caller must therefore
  // test the flag before it creates the guard: a nested guard would clear it while the outer check
  // is still running.
  explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = false; }
  // A copy would clear the flag when it dies, ahead of the scope that set it.
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& flag_;
};

// Puts a catalog's modified flag back when the scope ends, also on failure.
class ModifiedFlagKeeper {
 public:
  // A null catalog is allowed: false is saved and the destructor does nothing.
  explicit ModifiedFlagKeeper(TQLXConfigObject* catalog)
      : catalog_(catalog), saved_(catalog && catalog->GetModified()) {}
  ~ModifiedFlagKeeper() {
    if (catalog_) catalog_->SetModified(saved_);
  }
  ModifiedFlagKeeper(const ModifiedFlagKeeper&) = delete;
  ModifiedFlagKeeper& operator=(const ModifiedFlagKeeper&) = delete;

 private:
  TQLXConfigObject* catalog_;
  bool saved_;
};

// Gives null when the list's owner is not a schema; the callers then leave out the checks and
// updates that span the schema.
TQLXSchema* ViewSchemaOfList(const TQLXConfigObjects& list) {
  return dynamic_cast<TQLXSchema*>(list.Owner());
}

// The select items a view shows (not hidden).
std::vector<const TQLXExprToken*> VisibleSelectItems(const TQLXExprToken& query) {
  // The tokens stay owned by the query tree, so the pointers must not outlive it. A query without
  // a select list gives an empty result.
  std::vector<const TQLXExprToken*> items;
  if (const TQLXExprToken* list = query.Item(qiSelectList))
    for (Int32 i = 0; i < list->Count(); ++i)
      if (const TQLXExprToken* item = list->Item(i); item && !item->Hidden) items.push_back(item);
  return items;
}

// The pointers are borrowed from the column list and dangle once that list is cleared, as
// AfterPrepare does before a rebuild.
std::vector<const TQLXColumn*> VisibleColumns(const TQLXColumns& columns) {
  std::vector<const TQLXColumn*> visible;
  for (Int32 i = 0; i < columns.Count(); ++i)
    if (!columns.GetItem(i)->Hidden()) visible.push_back(columns.GetItem(i));
  return visible;
}

// An alias wins over the item's own name: for "Price AS Cost" the view column is compared with
// Cost.
std::string ItemName(const TQLXExprToken& item) {
  return item.CorrelationName.empty() ? item.Name : item.CorrelationName;
}

// Whether view's visible columns still are the query's visible select items.
bool ColumnsMatchQuery(const TQLXView& view, const TQLXExprToken& query) {
  // The comparison goes by position, so order matters: for a query selecting a, b and a view
  // holding b, a the counts agree, but the first pair differs and the answer is false. Hidden
  // entries are left out on both sides, so the hidden row id cannot shift the pairs.
  const std::vector<const TQLXExprToken*> items = VisibleSelectItems(query);
  const std::vector<const TQLXColumn*> columns = VisibleColumns(view.Columns());
  if (items.size() != columns.size()) return false;
  for (size_t i = 0; i < items.size(); ++i) {
    const TQLXExprToken& item = *items[i];
    const TQLXColumn& column = *columns[i];
    if (!TextEquals(ItemName(item), column.Name()) || item.DataType() != column.DataType() ||
        item.SubType() != column.SubType() || item.Length() != column.Length() ||
        item.Scale() != column.Scale() || item.Collation != column.Collation())
      return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// TQLXCatalogQuery, TQLXViewDefinition

TQLXExprTokenPtr TQLXCatalogQuery::Parse() {
  // Without a parser from BeginParse there is no tree, and the caller gets null.
  TQLXExprParser* parser = BeginParse();
  return parser ? parser->ParseQuery(VIEW_QUERY_PARSE_FLAGS) : nullptr;
}

// Runs within the view's constructor: its base part exists, so Catalog() can be read, but the
// reference lists are not created yet and must not be touched here.
TQLXViewDefinition::TQLXViewDefinition(TQLXView& view)
    : TQLXCatalogQuery(&view, view.Catalog()), view_(view) {}

// The tree is freed at this level because a virtual call made from a base destructor would no
// longer reach the OwnsTree below, which tells a borrowed tree from an owned one.
TQLXViewDefinition::~TQLXViewDefinition() {
  FreeTree();
}

std::string TQLXViewDefinition::GetDescription() const {
  return view_.Name() + " view";
}

bool TQLXViewDefinition::OwnsTree() const {
  return !view_.Temporary();
}

void TQLXViewDefinition::NoteTableReference(TQLXExprToken& fromItem) {
  if (view_.Temporary() || fromItem.Op == clDerivedTable) return;
  // Tables of other databases are not tracked: renames and drops there never
  // reach this catalog.
  TQLXCatalog& catalog = GetTokenCatalog(fromItem);
  if (&catalog != HomeCatalog()) return;
  TQLXSchema* schema = catalog.FindSchemaOfToken(fromItem, true);
  // A name that is not found adds nothing. Repeats are not looked for here; AfterPrepare removes
  // them.
  if (TQLXVirtualTable* table = catalog.FindTableOrView(*schema, fromItem.Name, false, false, nullptr))
    view_.ReferencedTables().Add(table);
}

void TQLXViewDefinition::NoteFunctionReference(TQLXExprToken& function) {
  if (view_.Temporary() || function.Op != fnUserFunction) return;
  TQLXCatalog& catalog = GetTokenCatalog(function);
  if (&catalog != HomeCatalog()) return;
  TQLXFunctions& functions = catalog.FindSchemaOfToken(function, true)->Functions();
  // Number is used as an index into the schema's function list; a value outside that list adds no
  // reference.
  if (function.Number >= 0 && function.Number < functions.Count())
    view_.ReferencedFunctions().Add(functions.GetItem(function.Number));
}

void TQLXViewDefinition::AfterPrepare() {
  // Sorting puts equal IDs next to each other before the repeats go. A query that reads table 7,
  // then 3, then 7 again ends with a single entry for 7.
  for (TQLXSelectedConfigObjects* list :
       {static_cast<TQLXSelectedConfigObjects*>(&view_.ReferencedTables()),
        static_cast<TQLXSelectedConfigObjects*>(&view_.ReferencedFunctions())}) {
    list->SortByID();
    list->RemoveDuplicateIDs();
  }
  const TQLXExprToken* query = Root();
  auto* catalog = dynamic_cast<TQLXCatalog*>(view_.Catalog());
  // Without a tree or a full catalog there is nothing to compare with, so the columns stay as they
  // are.
  if (!query || !catalog) return;
  // CanBeSensitive needs this as an output; only its yes or no answer is used here.
  Int32 indexPosition = -1;
  const bool updatable = catalog->CanBeSensitive(*query, indexPosition);
  // Updateable is compared besides the columns because it also decides which indexes the view
  // holds: the same column list can come from a query that is updatable and from one that is not.
  if (updatable != view_.Updateable() || !ColumnsMatchQuery(view_, *query)) {
    // Re-preparing a view that still matches its stored form changes nothing
    // stored: only an edit of the view itself marks the catalog.
    ModifiedFlagKeeper keeper(view_.Catalog());
    // This drops the visible indexes too, not just the hidden ones, so it must happen only on a
    // real mismatch.
    view_.Columns().Clear();
    view_.Indexes().Clear();
    // Updateable first: an updatable view refuses indexes, a result table
    // takes its hidden ones.
    view_.SetUpdateable(updatable);
    if (updatable)
      catalog->BuildViewColumns(*query, view_);
    else
      catalog->BuildResultTable(*query, view_, true, false);
  }
  // The numbers are not stored: a loaded view takes them here too.
  Int32 counter = 0;
  catalog->NumberViewColumns(view_, counter);
}

// Emptied so that the next prepare collects the references afresh and keeps none that the query no
// longer names.
void TQLXViewDefinition::AfterUnprepare() {
  view_.ReferencedTables().Clear();
  view_.ReferencedFunctions().Clear();
}

// ---------------------------------------------------------------------------
// TQLXView

TQLXView::TQLXView(TQLXConfigObject* root, TQLXConfigObject* catalog, TQLXUser* owner)
    : TQLXVirtualTable(root, catalog, owner),
      definition_(std::make_unique<TQLXViewDefinition>(*this)),
      referencedTables_(std::make_unique<TQLXReferencedVirtualTables>(root)),
      referencedFunctions_(std::make_unique<TQLXSelectedFunctions>(root)) {
  referencedTables_->SetOwner(this);
  referencedFunctions_->SetOwner(this);
}

TQLXView::~TQLXView() {
  // Members are destroyed in reverse order of declaration, which would leave the definition for
  // last. Resetting it here lets its destructor run while the reference lists and the view it
  // refers to are still whole.
  definition_.reset();
}

std::string TQLXView::GetTypeName() const {
  return Temporary() ? "derived table" : "view";
}

void TQLXView::ReportReferences(TQLXReferenceVisitor& visitor) {
  TQLXVirtualTable::ReportReferences(visitor);
  // The lists are filled by preparing and emptied by unpreparing, so without this call an
  // unprepared view would report no tables or functions.
  Prepare();
  if (visitor.Wants(TQLXReferenceKind::VirtualTable))
    referencedTables_->ReportReferences(visitor, TQLXReferenceKind::VirtualTable);
  if (visitor.Wants(TQLXReferenceKind::Function))
    referencedFunctions_->ReportReferences(visitor, TQLXReferenceKind::Function);
}

void TQLXView::ReplaceReferencedID(TQLXConfigObject* target, Int32 newID) {
  TQLXVirtualTable::ReplaceReferencedID(target, newID);
  // The query text refers to objects by name, so a new ID changes only the lists, and these must
  // be filled before the old entry can be replaced.
  Prepare();
  if (dynamic_cast<TQLXVirtualTable*>(target))
    referencedTables_->ReplaceReferencedID(target, newID);
  else if (dynamic_cast<TQLXFunction*>(target))
    referencedFunctions_->ReplaceReferencedID(target, newID);
}

void TQLXView::RenameReference(TQLXConfigObject* target, const std::string& newName) {
  TQLXVirtualTable::RenameReference(target, newName);
  // When the view itself is renamed, the inherited part above is all that applies; its own query
  // is not searched.
  if (target == this) return;
  Prepare();
  // Zero means that the query does not use the target. The method then returns before the text is
  // touched or the view is marked modified.
  UInt8 kind = 0;
  if (dynamic_cast<TQLXVirtualTable*>(target) && referencedTables_->FindByID(target->ID(), false))
    kind = nkTableReference;
  else if (dynamic_cast<TQLXFunction*>(target) &&
           referencedFunctions_->FindByID(target->ID(), false))
    kind = nkFunction;
  if (kind == 0) return;
  // The old name is read from target, so this must run before target takes its new name.
  definition_->RenameReferences(kind, target->Name(), newName);
  SetModified(true);
}

// For a view Sales with the text "SELECT * FROM t" and trailing line breaks this gives VIEW
// "Sales" AS on one line and the SELECT on the next. Trimming the query lets the first option
// follow on the very next line.
std::string TQLXView::GetViewSQL(bool withOptions) const {
  std::string sql = "VIEW " + QuoteText(Name(), '"') + " AS" + kLineBreak +
                    TrimmedQuery(definition_->Text());
  if (!withOptions) return sql;
  if (withCheck_) sql += kLineBreak + std::string("WITH CHECK OPTION");
  if (!Description().empty()) sql += kLineBreak + ("DESCRIPTION " + QuotedDescription(Description()));
  // The version is written even when the description and attributes are empty and left out.
  sql += kLineBreak + ("VERSION " + CurrencyToLiteral(2, Version()));
  if (!Attributes().empty()) sql += kLineBreak + ("ATTRIBUTES " + QuoteText(Attributes(), '\''));
  return sql;
}

std::string TQLXView::GetCreateSQL(Int32 /*options*/) const {
  return "CREATE " + GetViewSQL(true);
}

std::string TQLXView::GetDropSQL(Int32 /*options*/) const {
  return "DROP VIEW " + QuoteText(Name(), '"');
}

// This object is the old state and other the new one; name, query and option values all come from
// other. Only options that differ are written, so turning the check off needs its own WITHOUT
// line, and an emptied description is written out where GetViewSQL would omit it.
std::string TQLXView::ChangedViewSQL(const TQLXView& other, char terminator) const {
  std::string sql = "ALTER " + other.GetViewSQL(false);
  if (withCheck_ != other.withCheck_)
    sql += kLineBreak + std::string(other.withCheck_ ? "WITH CHECK OPTION" : "WITHOUT CHECK OPTION");
  if (Description() != other.Description())
    sql += kLineBreak + ("DESCRIPTION " + QuotedDescription(other.Description()));
  if (Version() != other.Version()) sql += kLineBreak + ("VERSION " + CurrencyToLiteral(2, other.Version()));
  if (Attributes() != other.Attributes())
    sql += kLineBreak + ("ATTRIBUTES " + QuoteText(other.Attributes(), '\''));
  // The comparison is exact. A change in case or trailing blanks, which IsEqual ignores, is enough
  // to bring in the index statements.
  if (definition_->Text() == other.definition_->Text()) return sql;
  for (Int32 i = 0; i < other.Indexes().Count(); ++i) {
    const TQLXIndex* index = other.Indexes().GetItem(i);
    if (index->Hidden()) continue;
    // The text already holds the ALTER statement, so a separator goes before each index statement
    // and none follows the last one.
    if (!sql.empty()) sql += std::string(1, terminator) + kLineBreak + kLineBreak;
    sql += index->GetCreateSQL(0);
  }
  return sql;
}

void TQLXView::BuildAlterSQL(Int32 kind, TQLXConfigObject* other, Int32 flags) {
  // Here flags carries the separator character, not option bits: 59 becomes a semicolon. The
  // result is kept for GetAlterSQL.
  alterSQL_ = AlterSQLOf(*this, kind, other, [&](const TQLXView& changed) {
    return ChangedViewSQL(changed, static_cast<char>(flags));
  });
}

Int64 TQLXView::GetMemorySize() const {
  return TQLXVirtualTable::GetMemorySize() + definition_->MemorySize() +
         referencedTables_->GetMemorySize() + referencedFunctions_->GetMemorySize();
}

void TQLXView::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXVirtualTable::Assign(source, flag);
  const auto* other = dynamic_cast<const TQLXView*>(&source);
  // A source that is not a view gives only the inherited part. The reference lists are not copied
  // here, since preparing the definition fills them.
  if (!other || other == this) return;
  definition_->Assign(*other->definition_, false);
  withCheck_ = other->withCheck_;
  updateable_ = other->updateable_;
}

bool TQLXView::IsEqual(const TQLXConfigObject& other, bool compareIDs) const {
  if (!TQLXVirtualTable::IsEqual(other, compareIDs)) return false;
  const auto* view = dynamic_cast<const TQLXView*>(&other);
  // For an object that is not a view, the comparison of the inherited parts decides alone.
  if (!view) return true;
  return withCheck_ == view->withCheck_ && updateable_ == view->updateable_ &&
         TextEquals(TrimmedQuery(definition_->Text()), TrimmedQuery(view->definition_->Text()));
}

void TQLXView::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  // LoadFromStream reads in exactly this order, so a change here needs the same change there.
  // keyOnly affects only the inherited part: the definition and both flags are written in either
  // case.
  TQLXVirtualTable::SaveToStream(stream, keyOnly);
  definition_->WriteToStream(stream);
  stream.WriteBoolean(withCheck_);
  stream.WriteBoolean(updateable_);
}

void TQLXView::LoadFromStream(TQLXMemoryStream& stream) {
  TQLXVirtualTable::LoadFromStream(stream);
  definition_->ReadFromStream(stream);
  // One byte for each of the two flags, checked together before either flag is overwritten.
  RequireStreamBytes(*this, stream, 2);
  withCheck_ = stream.ReadBoolean();
  updateable_ = stream.ReadBoolean();
}

void TQLXView::Prepare() {
  if (Temporary()) {
    // Called directly because the statement owns the tree and has parsed it; the columns and their
    // numbers still have to be brought in line with the query.
    definition_->AfterPrepare();
    return;
  }
  definition_->Prepare();
  definition_->ReleaseReferences();
}

void TQLXView::Unprepare() {
  // Prepare never prepares a derived table's definition, so there is nothing to undo for one.
  if (!Temporary()) definition_->Unprepare();
}

void TQLXView::GrantFullPrivileges(TQLXUser* grantor, TQLXAuthorization* grantee) {
  // Relies on the privilege constants being consecutive. A constant added between pkSelect and
  // pkDrop would be granted here as well.
  for (Int32 privilege = pkSelect; privilege <= pkDrop; ++privilege)
    Grant(grantor, grantee, privilege);
}

void TQLXView::GrantPublicPrivileges(TQLXUser* grantor, TQLXAuthorization* grantee) {
  // Stopping at pkDelete leaves out Create, Alter and Drop, which come later in the same
  // numbering.
  for (Int32 privilege = pkSelect; privilege <= pkDelete; ++privilege)
    Grant(grantor, grantee, privilege);
}

void TQLXView::CheckIndexAllowed() {
  // Goes by the stored flag and does not prepare the view, so the answer is as current as the last
  // prepare or load.
  if (updateable_) RaiseUpdateableIndexError();
}

void TQLXView::RaiseUpdateableIndexError() const {
  throw EQLXException(ecIndexOnUpdateableView,
                      FormatText("An error occurred with the view %s (%s)",
                                 {Name(), "You cannot create an index on an updateable view"}));
}

void TQLXView::SetUpdateable(bool flag) {
  StoreChanged(*this, updateable_, flag);
}

void TQLXView::SetWithCheckOption(bool flag) {
  StoreChanged(*this, withCheck_, flag);
}

void TQLXView::CopyIndexesTo(TQLXBaseTable& table) const {
  for (Int32 i = 0; i < Indexes().Count(); ++i) {
    const TQLXIndex& source = *Indexes().GetItem(i);
    // Hidden indexes come from the view's own query; only the visible ones are carried over.
    if (source.Hidden()) continue;
    std::unique_ptr<TQLXConfigObject> member = table.Indexes().NewMember();
    auto* index = static_cast<TQLXIndex*>(member.get());
    index->SetName(source.Name());
    index->SetIndexType(source.IndexType());
    for (Int32 c = 0; c < source.IndexColumns().Count(); ++c) {
      const TQLXIndexColumn& from = *source.IndexColumns().GetItem(c);
      // The view's column serves only to supply a name. The new index must point to the column
      // object of the target table, not to one that belongs to the view.
      const TQLXColumn* viewColumn = from.FindColumn();
      std::unique_ptr<TQLXConfigObject> entry = index->IndexColumns().NewMember();
      auto* to = static_cast<TQLXIndexColumn*>(entry.get());
      to->SetColumn(static_cast<TQLXColumn*>(
          table.Columns().FindByName(viewColumn ? viewColumn->Name() : std::string(), true)));
      // A collation taken from the column is not copied, so the new index column keeps following
      // the target table's column.
      if (!from.CollationFromColumn()) to->SetCollation(from.Collation());
      to->SetDescending(from.Descending());
      // Ownership is released only after Add returns. If Add throws, entry still holds the index
      // column and frees it.
      index->IndexColumns().Add(to);
      entry.release();  // the index owns it now
    }
    // Done once all index columns are in place, because they determine how much room a key needs,
    // and before the table receives the index.
    table.EnsureIndexPageSizeFits(*index);
    table.Indexes().Add(index);
    member.release();  // the table owns it now
  }
}

// ---------------------------------------------------------------------------
// TQLXViews, TQLXTemporaryViews

std::unique_ptr<TQLXConfigObject> TQLXViews::CreateMember() {
  return std::make_unique<TQLXView>(Root(), Catalog());
}

std::unique_ptr<TQLXPrivilegedConfigObject> TQLXViews::CreateOwnedMember(TQLXUser* owner) {
  return std::make_unique<TQLXView>(Root(), Catalog(), owner);
}

void TQLXViews::CheckDuplicate(TQLXConfigObject* obj) {
  // The base tables' check may come back to this list. The set flag ends that second visit at
  // once; without it the two checks would call each other without end.
  if (checkingDuplicates_) return;
  FlagScope guard(checkingDuplicates_);
  TQLXPrivilegedCatalogObjects::CheckDuplicate(obj);
  if (TQLXSchema* schema = ViewSchemaOfList(*this)) schema->BaseTables().CheckDuplicate(obj);
}

void TQLXViews::Add(TQLXConfigObject* obj) {
  // A list whose owner is not a schema has no limit to check.
  if (TQLXSchema* schema = ViewSchemaOfList(*this)) schema->CheckTableOrViewLimit();
  TQLXPrivilegedCatalogObjects::Add(obj);
}

void TQLXViews::Insert(Int32 index, TQLXConfigObject* obj) {
  if (TQLXSchema* schema = ViewSchemaOfList(*this)) schema->CheckTableOrViewLimit();
  TQLXPrivilegedCatalogObjects::Insert(index, obj);
}

void TQLXViews::Changed() {
  if (TQLXSchema* schema = ViewSchemaOfList(*this)) schema->RebuildTablesAndViews();
}

TQLXView* TQLXViews::GetItem(Int32 index) const {
  // The cast relies on the list holding only TQLXView objects, which is what both create methods
  // make.
  return static_cast<TQLXView*>(TQLXPrivilegedCatalogObjects::GetItem(index));
}

std::unique_ptr<TQLXConfigObject> TQLXTemporaryViews::CreateMember() {
  // Derived tables use the same class as stored views; Temporary() is what tells them apart.
  return std::make_unique<TQLXView>(Root(), Catalog());
}

std::unique_ptr<TQLXPrivilegedConfigObject> TQLXTemporaryViews::CreateOwnedMember(
    TQLXUser* owner) {
  return std::make_unique<TQLXView>(Root(), Catalog(), owner);
}

void TQLXTemporaryViews::CheckDuplicate(TQLXConfigObject* obj) {
  // This list has a flag of its own, apart from the one in TQLXViews, so checking the stored views
  // below is not cut short by the check running here.
  if (checkingDuplicates_) return;
  FlagScope guard(checkingDuplicates_);
  TQLXPrivilegedCatalogObjects::CheckDuplicate(obj);
  TQLXSchema* schema = ViewSchemaOfList(*this);
  if (!schema) return;
  schema->BaseTables().CheckDuplicate(obj);
  schema->TemporaryTables().CheckDuplicate(obj);
  schema->Views().CheckDuplicate(obj);
}

void TQLXTemporaryViews::RaiseAlreadyExists(TQLXConfigObject* member) const {
  throw EQLXException(ecAlreadyExists, FormatText("The %s %s already exists",
                                                  {member->GetTypeName(), member->LoadedName()}));
}

TQLXView* TQLXTemporaryViews::GetItem(Int32 index) const {
  return static_cast<TQLXView*>(TQLXPrivilegedCatalogObjects::GetItem(index));
}

// ---------------------------------------------------------------------------
// System tables

const TQLXSystemTableDef& TQLXViews::SystemTableDef() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const TQLXSystemTableDef def = {
      "Views",
      {SysVarChar("Name", 40), SysClob("Description"), SysClob("Attributes"),
       SysDecimal("Version", 2), SysClob("Definition"), SysBoolean("Updateable"),
       SysBoolean("WithCheck"), SysClob("CreateSQL", true), SysClob("DropSQL", true)},
      {"Name"}};
  return def;
}

const TQLXSystemTableDef& TQLXTemporaryViews::SystemTableDef() {
  // Unlike Views, this has no CreateSQL or DropSQL column: a derived table exists only within its
  // statement and has no DDL of its own.
  static const TQLXSystemTableDef def = {
      "TemporaryViews",
      {SysVarChar("Name", 40), SysClob("Description"), SysClob("Definition"),
       SysBoolean("Updateable")},
      {"Name"}};
  return def;
}

const TQLXSystemTableDef& TQLXViewColumns::SystemTableDef() {
  static const TQLXSystemTableDef def = {
      "ViewColumns",
      {SysVarChar("ViewName", 40), SysVarChar("Name", 40), SysVarChar("Origin", 120),
       SysVarChar("Type", 30), SysVarChar("Collation", 40), SysInteger("Length"),
       SysInteger("Precision"), SysInteger("Scale"), SysInteger("OrdinalPos")},
      {"ViewName", "Name"}};
  return def;
}

const TQLXSystemTableDef& TQLXViewIndexes::SystemTableDef() {
  static const TQLXSystemTableDef def = {
      "ViewIndexes",
      {SysVarChar("ViewName", 40), SysVarChar("Name", 40), SysClob("Description"),
       SysVarChar("Type", 15), SysClob("CreateSQL", true), SysClob("DropSQL", true)},
      {"ViewName", "Name"}};
  return def;
}

const TQLXSystemTableDef& TQLXViewIndexColumns::SystemTableDef() {
  // Three names are listed at the end because one column can occur in several indexes of the same
  // view.
  static const TQLXSystemTableDef def = {
      "ViewIndexColumns",
      {SysVarChar("ViewName", 40), SysVarChar("IndexName", 40), SysVarChar("ColumnName", 40),
       SysBoolean("Descending"), SysVarChar("Collation", 40), SysInteger("OrdinalPos")},
      {"ViewName", "IndexName", "ColumnName"}};
  return def;
}

const TQLXSystemTableDef& TQLXViewPrivileges::SystemTableDef() {
  // The view's name is in a column called Name here, not ViewName as in the column and index
  // tables, which matters when these tables are joined.
  static const TQLXSystemTableDef def = {
      "ViewPrivileges",
      {SysVarChar("Name", 40), SysVarChar("Privilege", 15), SysVarChar("GrantedTo", 40),
       SysVarChar("GrantedBy", 40)},
      {"Name", "GrantedTo"}};
  return def;
}

}  // namespace qlx
