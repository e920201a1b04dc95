/*
 * Gives a schema its behaviour as a node of the catalog tree. Four owning lists (base tables,
 * views, procedures, functions) carry the content, so flags, copying, comparison, streaming and
 * validation each handle the schema's own part first and then go through those four. The combined
 * lists are rebuilt from them and serve lookups, the routine list and the table limit, which
 * counts what the last rebuild left. Lock kinds, update nesting and the transaction flag are also
 * forwarded to the tables listed for the current transaction. Construction and destruction order
 * matter, because rebuilds can be requested while some lists do not exist.
 */
#include "qlxschema.h"

#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxstring.h"
#include "qlxview.h"

namespace qlx {

namespace {

// The schema's base tables: a new one is refused while the schema holds its
// maximum of tables and views, before it takes an ID or enters the list.
class TQLXSchemaBaseTables final : public TQLXBaseTables {
 public:
  // Runs while the schema is itself being constructed, so it may only store the reference; the
  // schema's other lists do not exist at this point.
  TQLXSchemaBaseTables(TQLXConfigObject* root, TQLXConfigObject* catalog, TQLXSchema& schema)
      : TQLXBaseTables(root, catalog), schema_(schema) {}

  void Add(TQLXConfigObject* obj) override {
    schema_.CheckTableOrViewLimit();
    TQLXBaseTables::Add(obj);
  }
  // Inserting grows the list as adding does, so it needs the same check, whatever the index. The
  // check throws before the base call, which leaves the list as it was.
  void Insert(Int32 index, TQLXConfigObject* obj) override {
    schema_.CheckTableOrViewLimit();
    TQLXBaseTables::Insert(index, obj);
  }

 private:
  TQLXSchema& schema_;
};

// A copy of def under another name: the selection tables of a schema show
// the columns of the general selection and difference tables.
TQLXSystemTableDef RenamedDef(const TQLXSystemTableDef& def, const std::string& name) {
  // The copy matters: def is a definition shared by its own class, and renaming it in place would
  // rename that table too.
  TQLXSystemTableDef copy = def;
  copy.Name = name;
  return copy;
}

}  // namespace

// ---------------------------------------------------------------------------
// TQLXSchemaObjects, TQLXSchemaDifference

TQLXSchemaObjects::TQLXSchemaObjects(TQLXConfigObject* root, TQLXSchema& schema)
    : TQLXSelectedConfigObjects(root), schema_(schema) {
  // The selection sets its owner itself, which is why the schema's constructor leaves it out of
  // its own SetOwner loop.
  SetOwner(&schema);
}

void TQLXSchemaObjects::Fill() {
  schema_.BaseTables().AddToSelection(*this);
  schema_.Views().AddToSelection(*this);
  schema_.Functions().AddToSelection(*this);
  schema_.Procedures().AddToSelection(*this);
}

std::unique_ptr<TQLXConfigObject> TQLXSchemaObjects::CreateCounterpart(TQLXConfigObject* member) {
  TQLXPrivilegedConfigObjects* list = nullptr;
  // A null member fails every dynamic_cast and ends in the nullptr return, just like an object of
  // another kind.
  if (dynamic_cast<TQLXBaseTable*>(member))
    list = &schema_.BaseTables();
  else if (dynamic_cast<TQLXView*>(member))
    list = &schema_.Views();
  else if (dynamic_cast<TQLXProcedure*>(member))
    list = &schema_.Procedures();
  else if (dynamic_cast<TQLXFunction*>(member))
    list = &schema_.Functions();
  if (!list) return nullptr;
  // The list serves only as a factory here: the caller owns the new object and decides whether to
  // add it. The static_cast relies on one of the four casts above having matched.
  return list->NewOwnedMember(static_cast<TQLXPrivilegedConfigObject*>(member)->GetOwner());
}

const TQLXSystemTableDef& TQLXSchemaObjects::SystemTableDef() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // returned reference.
  static const TQLXSystemTableDef def =
      RenamedDef(TQLXSelectedConfigObjects::SystemTableDef(), "SchemaObjects");
  return def;
}

const TQLXSystemTableDef& TQLXSchemaDifference::SystemTableDef() {
  static const TQLXSystemTableDef def =
      RenamedDef(TQLXConfigObjectsDifference::SystemTableDef(), "SchemaDifference");
  return def;
}

// ---------------------------------------------------------------------------
// TQLXSchema

TQLXSchema::TQLXSchema(TQLXConfigObject* root, TQLXConfigObject* catalog, TQLXUser* owner)
    : TQLXPrivilegedCatalogObject(root, catalog, owner),
      baseTables_(std::make_unique<TQLXSchemaBaseTables>(root, catalog, *this)),
      temporaryTables_(std::make_unique<TQLXTemporaryTables>(root, catalog)),
      temporaryViews_(std::make_unique<TQLXTemporaryViews>(root, catalog)),
      operationTables_(std::make_unique<TQLXReferencedTables>(root, catalog)),
      transactionTables_(std::make_unique<TQLXReferencedTables>(root, catalog)),
      views_(std::make_unique<TQLXViews>(root, catalog)),
      tablesAndViews_(std::make_unique<TQLXVirtualTables>(root, catalog)),
      procedures_(std::make_unique<TQLXProcedures>(root, catalog)),
      functions_(std::make_unique<TQLXFunctions>(root, catalog)),
      routines_(std::make_unique<TQLXRoutines>(root, catalog)),
      schemaObjects_(std::make_unique<TQLXSchemaObjects>(root, *this)),
      difference_(std::make_unique<TQLXSchemaDifference>(root)) {
  // Read until the next comparison, past drops and reloads of the objects.
  difference_->SetKeepsCopies(true);
  for (TQLXConfigObject* list :
       std::initializer_list<TQLXConfigObject*>{
           baseTables_.get(), temporaryTables_.get(), temporaryViews_.get(),
           operationTables_.get(), transactionTables_.get(), views_.get(), tablesAndViews_.get(),
           procedures_.get(), functions_.get(), routines_.get(), difference_.get()})
    list->SetOwner(this);
  // Temporary tables and derived tables never mark the catalog modified.
  temporaryTables_->SetTemporary(true);
  temporaryViews_->SetTemporary(true);
}

// The owning lists go while the derived lists still exist (members' drops may
// reach them), but no longer rebuild them.
TQLXSchema::~TQLXSchema() {
  // Must be set before the first reset. unique_ptr::reset empties the pointer before it deletes
  // the list, so without the flag a routine dropped during functions_.reset() could ask for a
  // rebuild that reads a null functions_.
  destroying_ = true;
  difference_.reset();
  schemaObjects_.reset();
  transactionTables_.reset();
  operationTables_.reset();
  functions_.reset();
  procedures_.reset();
  temporaryViews_.reset();
  views_.reset();
  temporaryTables_.reset();
  baseTables_.reset();
  routines_.reset();
  tablesAndViews_.reset();
}

void TQLXSchema::SetSystem(bool flag) {
  TQLXPrivilegedCatalogObject::SetSystem(flag);
  baseTables_->SetSystem(flag);
  views_->SetSystem(flag);
  procedures_->SetSystem(flag);
  functions_->SetSystem(flag);
}

// The temporary tables and derived views keep the flag the constructor gave them, so passing false
// here does not turn them into permanent ones.
void TQLXSchema::SetTemporary(bool flag) {
  TQLXPrivilegedCatalogObject::SetTemporary(flag);
  baseTables_->SetTemporary(flag);
  views_->SetTemporary(flag);
  procedures_->SetTemporary(flag);
  functions_->SetTemporary(flag);
}

void TQLXSchema::SetTransient(bool flag) {
  TQLXPrivilegedCatalogObject::SetTransient(flag);
  baseTables_->SetTransient(flag);
  views_->SetTransient(flag);
  procedures_->SetTransient(flag);
  functions_->SetTransient(flag);
}

void TQLXSchema::ResetDependents() {
  TQLXPrivilegedCatalogObject::ResetDependents();
  schemaObjects_->Clear();
}

Int64 TQLXSchema::GetMemorySize() const {
  Int64 size = TQLXPrivilegedCatalogObject::GetMemorySize();
  for (const TQLXConfigObject* list : std::initializer_list<const TQLXConfigObject*>{
           baseTables_.get(), temporaryTables_.get(), temporaryViews_.get(),
           operationTables_.get(), transactionTables_.get(), views_.get(), tablesAndViews_.get(),
           procedures_.get(), functions_.get(), routines_.get(), schemaObjects_.get()})
    size += list->GetMemorySize();
  return size;
}

// Narrower than the memory size: operation tables, transaction tables and SchemaObjects add to the
// bytes but not to this count. The difference is part of neither figure.
Int32 TQLXSchema::GetObjectCount() const {
  Int32 count = TQLXPrivilegedCatalogObject::GetObjectCount();
  for (const TQLXConfigObject* list : std::initializer_list<const TQLXConfigObject*>{
           baseTables_.get(), temporaryTables_.get(), temporaryViews_.get(), views_.get(),
           tablesAndViews_.get(), procedures_.get(), functions_.get(), routines_.get()})
    count += list->GetObjectCount();
  return count;
}

void TQLXSchema::ResetAllDependents() {
  TQLXPrivilegedCatalogObject::ResetAllDependents();
  baseTables_->ResetAllDependents();
  views_->ResetAllDependents();
  functions_->ResetAllDependents();
  procedures_->ResetAllDependents();
}

void TQLXSchema::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXPrivilegedCatalogObject::Assign(source, flag);
  const auto* other = dynamic_cast<const TQLXSchema*>(&source);
  // A source that is not a schema gives only its privileged part. Assigning a schema to itself
  // also stops here, before a list would be copied onto itself.
  if (!other || other == this) return;
  baseTables_->Assign(*other->baseTables_, flag);
  views_->Assign(*other->views_, flag);
  procedures_->Assign(*other->procedures_, flag);
  functions_->Assign(*other->functions_, flag);
}

bool TQLXSchema::IsEqual(const TQLXConfigObject& other, bool compareIDs) const {
  if (!TQLXPrivilegedCatalogObject::IsEqual(other, compareIDs)) return false;
  const auto* schema = dynamic_cast<const TQLXSchema*>(&other);
  // An object that is not a schema has no lists to compare, so the privileged comparison above
  // decides alone.
  if (!schema) return true;
  return baseTables_->IsEqual(*schema->baseTables_, compareIDs) &&
         views_->IsEqual(*schema->views_, compareIDs) &&
         procedures_->IsEqual(*schema->procedures_, compareIDs) &&
         functions_->IsEqual(*schema->functions_, compareIDs);
}

void TQLXSchema::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  TQLXPrivilegedCatalogObject::SaveToStream(stream, keyOnly);
  baseTables_->SaveToStream(stream, keyOnly);
  views_->SaveToStream(stream, keyOnly);
  procedures_->SaveToStream(stream, keyOnly);
  functions_->SaveToStream(stream, keyOnly);
}

// Reads the parts in the order SaveToStream writes them; a change to one order must be made in
// both.
void TQLXSchema::LoadFromStream(TQLXMemoryStream& stream) {
  TQLXPrivilegedCatalogObject::LoadFromStream(stream);
  baseTables_->LoadFromStream(stream);
  views_->LoadFromStream(stream);
  procedures_->LoadFromStream(stream);
  functions_->LoadFromStream(stream);
}

void TQLXSchema::Validate() {
  TQLXPrivilegedCatalogObject::Validate();
  baseTables_->Validate();
  views_->Validate();
  procedures_->Validate();
  functions_->Validate();
}

void TQLXSchema::Unprepare() {
  baseTables_->Unprepare();
  views_->Unprepare();
  procedures_->Unprepare();
  functions_->Unprepare();
}

template <typename Action>
void TQLXSchema::ForTransactionTables(Action action) {
  // Reaches the tables listed at the moment of the call. A table that joins or leaves the list
  // between the two halves of a pair, such as increment and decrement, gets only one of them from
  // here.
  for (Int32 i = 0; i < transactionTables_->Count(); ++i) action(*transactionTables_->GetItem(i));
}

namespace {

// Decides for both adding and removing, so that a kind passed on to the tables is also taken back
// from them. Other kinds stay on the schema.
bool ReachesTransactionTables(TQLXConfigLockType kind) {
  return kind == TQLXConfigLockType::Write || kind == TQLXConfigLockType::Transaction;
}

}  // namespace

void TQLXSchema::AddLockedKind(TQLXConfigLockType kind) {
  TQLXPrivilegedCatalogObject::AddLockedKind(kind);
  if (ReachesTransactionTables(kind))
    ForTransactionTables([kind](TQLXBaseTable& table) { table.AddLockedKind(kind); });
}

// Undoes AddLockedKind in reverse: the tables lose the kind first and the schema last, so the
// schema is marked for as long as its listed tables are. The nesting and transaction-active pairs
// below follow the same order.
void TQLXSchema::RemoveLockedKind(TQLXConfigLockType kind) {
  if (ReachesTransactionTables(kind))
    ForTransactionTables([kind](TQLXBaseTable& table) { table.RemoveLockedKind(kind); });
  TQLXPrivilegedCatalogObject::RemoveLockedKind(kind);
}

void TQLXSchema::IncrementUpdateNesting() {
  TQLXPrivilegedCatalogObject::IncrementUpdateNesting();
  ForTransactionTables([](TQLXBaseTable& table) { table.IncrementUpdateNesting(); });
}

void TQLXSchema::DecrementUpdateNesting() {
  ForTransactionTables([](TQLXBaseTable& table) { table.DecrementUpdateNesting(); });
  TQLXPrivilegedCatalogObject::DecrementUpdateNesting();
}

void TQLXSchema::SetTransactionActive() {
  TQLXPrivilegedCatalogObject::SetTransactionActive();
  ForTransactionTables([](TQLXBaseTable& table) { table.SetTransactionActive(); });
}

void TQLXSchema::ClearTransactionActive() {
  ForTransactionTables([](TQLXBaseTable& table) { table.ClearTransactionActive(); });
  TQLXPrivilegedCatalogObject::ClearTransactionActive();
}

// Defined here because the header only forward-declares the view lists, and converting to the base
// pointer needs the full class. The schema keeps ownership of the list.
TQLXConfigObjects* TQLXSchema::ViewList() {
  return views_.get();
}

TQLXConfigObjects* TQLXSchema::TemporaryViewList() {
  return temporaryViews_.get();
}

void TQLXSchema::RebuildTablesAndViews() {
  // A change in a list can arrive before the constructor has created the combined list, or while
  // the destructor is taking lists away; both cases are ignored.
  if (destroying_ || !tablesAndViews_) return;
  tablesAndViews_->Clear();
  // Rebuilding from scratch fixes the positions: with 3 base tables and 2 views, the tables take
  // indexes 0 to 2 and the views 3 and 4. Adding a base table therefore moves every view up by
  // one.
  for (Int32 i = 0; i < baseTables_->Count(); ++i) tablesAndViews_->Add(baseTables_->GetItem(i));
  if (!views_) return;  // still under construction
  for (Int32 i = 0; i < views_->Count(); ++i) tablesAndViews_->Add(views_->GetItem(i));
}

void TQLXSchema::RebuildRoutines() {
  // Testing routines_ is enough during construction: members are initialized in declaration order,
  // so once it exists procedures_ and functions_ exist too.
  if (destroying_ || !routines_) return;
  routines_->Clear();
  for (Int32 i = 0; i < functions_->Count(); ++i) routines_->Add(functions_->GetItem(i));
  for (Int32 i = 0; i < procedures_->Count(); ++i) routines_->Add(procedures_->GetItem(i));
}

void TQLXSchema::CheckTableOrViewLimit() const {
  // With a combined maximum of 4096 the limit is 4095: at 4094 entries one more is let in, at 4095
  // the next is refused. The count is only right if the combined list was rebuilt after the last
  // change.
  if (tablesAndViews_->Count() < MAX_SCHEMA_TABLE_AND_VIEW_COUNT) return;
  // In "%ss" the second s is literal text that makes the type name plural, so "table or view"
  // reads "table or views".
  throw EQLXException(
      ecMaximumReached,
      FormatText("The maximum number of %ss in the %s %s has been reached (%s)",
                 {tablesAndViews_->GetTypeName(), GetTypeName(), GetName(),
                  Int32ToStr(tablesAndViews_->GetMaximumCount())}));
}

// ---------------------------------------------------------------------------
// TQLXSchemas

std::unique_ptr<TQLXConfigObject> TQLXSchemas::CreateMember() {
  return std::make_unique<TQLXSchema>(Root(), Catalog());
}

std::unique_ptr<TQLXPrivilegedConfigObject> TQLXSchemas::CreateOwnedMember(TQLXUser* owner) {
  return std::make_unique<TQLXSchema>(Root(), Catalog(), owner);
}

const TQLXSystemTableDef& TQLXSchemas::SystemTableDef() {
  static const TQLXSystemTableDef def = {
      "Schema", {SysVarChar("Name", 40), SysClob("Description")}, {"Name"}};
  return def;
}

// The cast is unchecked and holds because both factory methods above create TQLXSchema objects; a
// member of another class in this list would break it.
TQLXSchema* TQLXSchemas::GetItem(Int32 index) const {
  return static_cast<TQLXSchema*>(TQLXPrivilegedCatalogObjects::GetItem(index));
}

}  // namespace qlx
