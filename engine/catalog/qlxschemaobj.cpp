/*
 * Gives tables and views their shared behaviour: a version number, three owned lists (columns,
 * indexes, triggers) and a lock number that places their file locks. Most operations run the base
 * class's step first and then forward to the lists. Saving and loading must visit the parts in the
 * same order, since the stream is read back strictly in sequence. Reference walks go through
 * ReferenceDefinition(), so a derived class can point them at another table's lists. The schema is
 * reached by casts along the owner chain or from the catalog, and nil there means there is nothing
 * to do.
 */
#include "qlxschemaobj.h"

#include "qlxcolumn.h"
#include "qlxconstraint.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxindex.h"
#include "qlxstring.h"
#include "qlxtable.h"
#include "qlxtrigger.h"
#include "qlxtype.h"
#include "qlxversion.h"

namespace qlx {

namespace {

// The indexes of a table or view: their columns resolve against the table's.
class TQLXTableIndexes final : public TQLXIndexes {
 public:
  // Only binds the reference: the table passes *this from its own initializer list, before it is
  // fully built, so nothing may be called on it here.
  TQLXTableIndexes(TQLXConfigObject* root, TQLXConfigObject* catalog, TQLXVirtualTable& table)
      : TQLXIndexes(root, catalog), table_(table) {}

  // Asked of the table on each call, so the answer holds only while the table's column list is
  // alive.
  TQLXColumns* GetColumns() const override { return &table_.Columns(); }

 private:
  TQLXVirtualTable& table_;
};

// found when it is a table or view the user may see (every one without a
// user), completed; nil otherwise.
TQLXVirtualTable* VisibleTable(TQLXConfigObject* found, const TQLXUser* user) {
  // The cast of nil is nil, so a failed lookup and an object of another class leave by the same
  // exit.
  auto* table = dynamic_cast<TQLXVirtualTable*>(found);
  if (!table) return nullptr;
  // Completion comes before the rights check, so a table the user may not see is completed too,
  // although the caller gets nil.
  table->EnsureComplete();
  if (user && !table->IsVisibleTo(user)) return nullptr;
  return table;
}

}  // namespace

TQLXSchemaTables* DefaultSchemaTables(TQLXConfigObject* catalog) {
  // A cast across to an interface that TQLXConfigObject does not derive from; it succeeds only
  // when the catalog's class implements both, and a nil catalog gives nil.
  auto* schemaCatalog = dynamic_cast<TQLXSchemaCatalog*>(catalog);
  return schemaCatalog ? schemaCatalog->DefaultSchemaTables() : nullptr;
}

void RequireStreamBytes(const TQLXConfigObject& obj, const TQLXMemoryStream& stream,
                        Int32 count) {
  // With count 8 and 3 bytes left this throws and reports 5 bytes short; exactly 8 bytes left
  // passes.
  const Int32 remaining = stream.GetRemaining();
  if (remaining >= count) return;
  throw EQLXException(
      ecFileCorrupt,
      FormatText("The %s %s is corrupt (the stream ends at position %s, %s bytes short)",
                 {obj.GetTypeName(), obj.GetName(), Int32ToStr(stream.Position()),
                  Int32ToStr(count - remaining)}));
}

// ---------------------------------------------------------------------------
// TQLXPrivilegedSchemaObject

void TQLXPrivilegedSchemaObject::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXPrivilegedCatalogObject::Assign(source, flag);
  // Copied straight into the field, not through SetVersion, so this step makes no StoreChanged
  // call of its own.
  if (const auto* other = dynamic_cast<const TQLXPrivilegedSchemaObject*>(&source))
    version_ = other->version_;
}

bool TQLXPrivilegedSchemaObject::IsEqual(const TQLXConfigObject& other, bool compareIDs) const {
  if (!TQLXPrivilegedCatalogObject::IsEqual(other, compareIDs)) return false;
  const auto* object = dynamic_cast<const TQLXPrivilegedSchemaObject*>(&other);
  // An object of another class has no version to compare, so the base class's verdict stands.
  return !object || version_ == object->version_;
}

void TQLXPrivilegedSchemaObject::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  TQLXPrivilegedCatalogObject::SaveToStream(stream, keyOnly);
  if (keyOnly || GetVersion() >= METADATA_VERSION_2_04) stream.WriteInt64(version_);
}

void TQLXPrivilegedSchemaObject::LoadFromStream(TQLXMemoryStream& stream) {
  TQLXPrivilegedCatalogObject::LoadFromStream(stream);
  // Must test the same version as SaveToStream does for the full form; a mismatch would shift
  // every later field by eight bytes.
  if (GetVersion() >= METADATA_VERSION_2_04) ReadVersion(stream);
}

void TQLXPrivilegedSchemaObject::ReadVersion(TQLXMemoryStream& stream) {
  RequireStreamBytes(*this, stream, sizeof(Int64));
  version_ = stream.ReadInt64();
}

void TQLXPrivilegedSchemaObject::SetVersion(Int64 value) {
  StoreChanged(*this, version_, value);
}

TQLXConfigObject* TQLXPrivilegedSchemaObject::GetSchema() const {
  // The direct owner must be a list, and the list's owner is the schema. The cast also fails for a
  // nil owner, so Owner()->Owner() is never evaluated on nil.
  return dynamic_cast<const TQLXConfigObjects*>(Owner()) ? Owner()->Owner() : nullptr;
}

TQLXSchemaTables* TQLXPrivilegedSchemaObject::GetSchemaTables() const {
  return dynamic_cast<TQLXSchemaTables*>(GetSchema());
}

// ---------------------------------------------------------------------------
// TQLXVirtualTable

TQLXVirtualTable::TQLXVirtualTable(TQLXConfigObject* root, TQLXConfigObject* catalog,
                                   TQLXUser* owner)
    : TQLXPrivilegedSchemaObject(root, catalog, owner),
      columns_(std::make_unique<TQLXColumns>(root, catalog)),
      indexes_(std::make_unique<TQLXTableIndexes>(root, catalog, *this)),
      triggers_(std::make_unique<TQLXTriggers>(root, catalog)) {
  columns_->SetOwner(this);
  indexes_->SetOwner(this);
  triggers_->SetOwner(this);
}

// Indexes and triggers refer to columns: they go first.
TQLXVirtualTable::~TQLXVirtualTable() {
  // Reset explicitly so that the order does not hang on how the members are declared. The index
  // list reads the columns through the table, so columns_ has to outlive it.
  triggers_.reset();
  indexes_.reset();
  columns_.reset();
}

Int32 TQLXVirtualTable::GetCharacterSet() const {
  return Catalog() ? Catalog()->GetCharacterSet() : TQLXPrivilegedSchemaObject::GetCharacterSet();
}

// This setter and the two after it push their flag down to the lists, so a list added to this
// class needs a line in all three.
void TQLXVirtualTable::SetSystem(bool flag) {
  TQLXPrivilegedSchemaObject::SetSystem(flag);
  columns_->SetSystem(flag);
  indexes_->SetSystem(flag);
  triggers_->SetSystem(flag);
}

void TQLXVirtualTable::SetTemporary(bool flag) {
  TQLXPrivilegedSchemaObject::SetTemporary(flag);
  columns_->SetTemporary(flag);
  indexes_->SetTemporary(flag);
  triggers_->SetTemporary(flag);
}

void TQLXVirtualTable::SetTransient(bool flag) {
  TQLXPrivilegedSchemaObject::SetTransient(flag);
  columns_->SetTransient(flag);
  indexes_->SetTransient(flag);
  triggers_->SetTransient(flag);
}

std::vector<TQLXConfigObjects*> TQLXVirtualTable::DependentSources() {
  // Asks the catalog's Default schema, not the schema this table sits in; the returned pointer is
  // borrowed from that schema.
  if (TQLXSchemaTables* schema = DefaultSchemaTables(Catalog())) return {&schema->TablesAndViews()};
  return {};
}

void TQLXVirtualTable::PropagateRename(const std::string& newName) {
  // Changes only what others say about this table; its own name is not set here.
  if (TQLXSchemaTables* schema = DefaultSchemaTables(Catalog()))
    schema->TablesAndViews().RenameReference(this, newName);
}

void TQLXVirtualTable::ReportReferences(TQLXReferenceVisitor& visitor) {
  TQLXPrivilegedSchemaObject::ReportReferences(visitor);
  // The base step stays on this object while the lists may belong to another table, when a derived
  // class overrides ReferenceDefinition().
  TQLXVirtualTable& definition = ReferenceDefinition();
  definition.Columns().ReportReferences(visitor);
  definition.Indexes().ReportReferences(visitor);
  definition.Triggers().ReportReferences(visitor);
}

void TQLXVirtualTable::ReplaceReferencedID(TQLXConfigObject* target, Int32 newID) {
  TQLXVirtualTable& definition = ReferenceDefinition();
  definition.Columns().ReplaceReferencedID(target, newID);
  definition.Indexes().ReplaceReferencedID(target, newID);
  definition.Triggers().ReplaceReferencedID(target, newID);
}

void TQLXVirtualTable::RenameReference(TQLXConfigObject* target, const std::string& newName) {
  TQLXPrivilegedSchemaObject::RenameReference(target, newName);
  TQLXVirtualTable& definition = ReferenceDefinition();
  definition.Columns().RenameReference(target, newName);
  definition.Indexes().RenameReference(target, newName);
  definition.Triggers().RenameReference(target, newName);
}

void TQLXVirtualTable::DropReference(TQLXConfigObject* target) {
  TQLXPrivilegedSchemaObject::DropReference(target);
  indexes_->DropReference(target);
}

Int64 TQLXVirtualTable::GetMemorySize() const {
  return TQLXPrivilegedSchemaObject::GetMemorySize() + columns_->GetMemorySize() +
         indexes_->GetMemorySize() + triggers_->GetMemorySize();
}

Int32 TQLXVirtualTable::GetObjectCount() const {
  return TQLXPrivilegedSchemaObject::GetObjectCount() + columns_->GetObjectCount() +
         indexes_->GetObjectCount() + triggers_->GetObjectCount();
}

void TQLXVirtualTable::ResetAllDependents() {
  TQLXPrivilegedSchemaObject::ResetAllDependents();
  columns_->ResetAllDependents();
  indexes_->ResetAllDependents();
  triggers_->ResetAllDependents();
}

void TQLXVirtualTable::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXPrivilegedSchemaObject::Assign(source, flag);
  const auto* other = dynamic_cast<const TQLXVirtualTable*>(&source);
  // Another class of source gives only the base part, and self-assignment stops before the lists
  // are copied onto themselves. The lock number and both work copy flags are left alone, so the
  // target keeps its own lock range.
  if (!other || other == this) return;
  columns_->Assign(*other->columns_, flag);
  indexes_->Assign(*other->indexes_, flag);
  triggers_->Assign(*other->triggers_, flag);
}

bool TQLXVirtualTable::IsEqual(const TQLXConfigObject& other, bool compareIDs) const {
  if (!TQLXPrivilegedSchemaObject::IsEqual(other, compareIDs)) return false;
  const auto* table = dynamic_cast<const TQLXVirtualTable*>(&other);
  if (!table) return true;
  // The lock number takes no part: two tables that differ only there are equal.
  return columns_->IsEqual(*table->columns_, compareIDs) &&
         indexes_->IsEqual(*table->indexes_, compareIDs) &&
         triggers_->IsEqual(*table->triggers_, compareIDs);
}

void TQLXVirtualTable::SaveIndexes(TQLXMemoryStream& stream, bool keyOnly) const {
  // Only the key-only form of a work copy is filtered; otherwise the list writes its own form.
  if (!keyOnly || !workCopy_) {
    indexes_->SaveToStream(stream, keyOnly);
    return;
  }
  // A work copy's key indexes count only while their constraint exists.
  for (Int32 i = 0; i < indexes_->Count(); ++i) {
    const TQLXIndex* index = indexes_->GetItem(i);
    if (index->System()) continue;
    const TQLXIndexType type = index->IndexType();
    // Relies on the enum keeping the key types together: a value inserted between these two would
    // count as a key index.
    const bool keyIndex = type >= INDEX_TYPE_PRIMARY_KEY && type <= INDEX_TYPE_UNIQUE;
    // A unique index with constraint ID 7 is written only if HasConstraintWithID(7) holds, which
    // the base implementation denies for every ID. Types that are neither key, plain nor text are
    // left out.
    if (keyIndex ? HasConstraintWithID(index->ConstraintID())
                 : type == INDEX_TYPE_INDEX || type == INDEX_TYPE_TEXT)
      index->SaveToStream(stream, true);
  }
}

void TQLXVirtualTable::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  TQLXPrivilegedSchemaObject::SaveToStream(stream, keyOnly);
  columns_->SaveToStream(stream, keyOnly);
  SaveIndexes(stream, keyOnly);
  // Stopping here means that a changed trigger or lock number leaves the key-only form as it was.
  if (keyOnly) return;
  // Strictly above: a tree at exactly 1.02 has no trigger section, and LoadFromStream makes the
  // same test.
  if (GetVersion() > METADATA_VERSION_1_02) triggers_->SaveToStream(stream, false);
  stream.WriteInteger(lockNumber_);
}

void TQLXVirtualTable::LoadFromStream(TQLXMemoryStream& stream) {
  TQLXPrivilegedSchemaObject::LoadFromStream(stream);
  // Columns are loaded before the indexes, which resolve their columns against this table's list.
  columns_->LoadFromStream(stream);
  indexes_->LoadFromStream(stream);
  if (GetVersion() > METADATA_VERSION_1_02) triggers_->LoadFromStream(stream);
  RequireStreamBytes(*this, stream, sizeof(Int32));
  // Stored directly, so reading a tree does not pass through the change tracking of SetLockNumber.
  lockNumber_ = stream.ReadInteger();
}

void TQLXVirtualTable::Validate() {
  TQLXPrivilegedSchemaObject::Validate();
  columns_->Validate();
  indexes_->Validate();
  triggers_->Validate();
}

void TQLXVirtualTable::Prepare() {
  columns_->Prepare();
  triggers_->Prepare();
}

void TQLXVirtualTable::Unprepare() {
  columns_->Unprepare();
  triggers_->Unprepare();
}

bool TQLXVirtualTable::IsReferencedBy(TQLXConfigObject* obj, bool skipMarked) {
  return TQLXPrivilegedSchemaObject::IsReferencedBy(obj, skipMarked) ||
         columns_->IsReferencedBy(obj, skipMarked) || triggers_->IsReferencedBy(obj, skipMarked);
}

TQLXLockSpan TQLXVirtualTable::LockSpan(TQLXConfigLockType kind) const {
  // Lock number 0 (none yet) would name the catalog's own range.
  if (lockNumber_ < 1 || lockNumber_ > MAX_LOCK_NUMBER) return {};
  // By the header's formulas, shared ranges for 3 and 4 start at 20481 and 24577, exactly one
  // length of 4096 apart. Number 4096 ends at 16789504, just before the first transaction byte, so
  // the bound above keeps the areas from overlapping.
  return TableLockSpan(lockNumber_, kind);
}

Int32 TQLXVirtualTable::GetLockPosition(TQLXConfigLockType kind) const {
  return LockSpan(kind).Position;
}

Int32 TQLXVirtualTable::GetLockLength(TQLXConfigLockType kind) const {
  return LockSpan(kind).Length;
}

void TQLXVirtualTable::SetLockNumber(Int32 value) {
  // Any value is accepted here; LockSpan does the range check, and derives the span afresh on each
  // call, so a new number takes effect at once.
  StoreChanged(*this, lockNumber_, value);
}

TQLXColumn* TQLXVirtualTable::AddRowIDColumn() {
  // Held by a smart pointer so that an exception from one of the setters below frees the column.
  std::unique_ptr<TQLXConfigObject> member = columns_->NewMember();
  auto* column = static_cast<TQLXColumn*>(member.get());
  column->SetName(ROW_ID_COLUMN_NAME);
  column->SetHidden(true);
  column->SetDataType(DT_INTEGER);
  // Add appends, so the row-id becomes column 0 only when this runs while the list is still empty.
  columns_->Add(column);
  member.release();  // the list owns it now
  return column;
}

// ---------------------------------------------------------------------------
// TQLXVirtualTables

TQLXVirtualTable* TQLXVirtualTables::FindByIDVisible(Int32 id, const TQLXUser* user,
                                                     bool mustExist) {
  // Passing false keeps the lookup itself from raising, so a missing, wrongly typed or hidden
  // member all end in the one error below.
  TQLXVirtualTable* table = VisibleTable(FindByID(id, false), user);
  if (!table && mustExist) RaiseNotFoundByID(id);
  return table;
}

TQLXVirtualTable* TQLXVirtualTables::FindByNameVisible(const std::string& name,
                                                       const TQLXUser* user, bool mustExist) {
  TQLXVirtualTable* table = VisibleTable(FindByName(name, false), user);
  if (!table && mustExist) RaiseNotFoundByName(name);
  return table;
}

TQLXVirtualTable* TQLXVirtualTables::FindByLoadedNameVisible(const std::string& name,
                                                             const TQLXUser* user,
                                                             bool mustExist) {
  TQLXVirtualTable* table = VisibleTable(FindByLoadedName(name, false), user);
  if (!table && mustExist) RaiseNotFoundByName(name);
  return table;
}

TQLXVirtualTable* TQLXVirtualTables::GetItem(Int32 index) const {
  // Unchecked cast: it relies on the list holding nothing but tables and views.
  return static_cast<TQLXVirtualTable*>(TQLXCatalogObjects::GetItem(index));
}

// ---------------------------------------------------------------------------
// TQLXTablePrivileges

const TQLXSystemTableDef& TQLXTablePrivileges::SystemTableDef() {
  // Built once, on the first call, and shared afterwards, so the returned reference stays valid.
  // The last list names indexed columns and must match names in the column list.
  static const TQLXSystemTableDef def = {
      "TablePrivileges",
      {SysVarChar("Name", 40), SysVarChar("Privilege", 15), SysVarChar("GrantedTo", 40),
       SysVarChar("GrantedBy", 40)},
      {"Name", "GrantedTo"}};
  return def;
}

// ---------------------------------------------------------------------------
// TQLXBaseTableObjects

TQLXBaseTableObjects::TQLXBaseTableObjects(TQLXConfigObject* root, TQLXBaseTable& table)
    : TQLXSelectedConfigObjects(root), table_(table) {
  // The table is kept by reference as well as set as owner, so it must outlive this selection.
  SetOwner(&table);
}

void TQLXBaseTableObjects::Fill() {
  // Each list decides which of its members qualify; the calls fix the order of kinds as columns,
  // constraints, indexes, triggers.
  table_.Columns().AddToSelection(*this);
  table_.Constraints().AddToSelection(*this);
  table_.Indexes().AddToSelection(*this);
  table_.Triggers().AddToSelection(*this);
}

std::unique_ptr<TQLXConfigObject> TQLXBaseTableObjects::CreateCounterpart(
    TQLXConfigObject* member) {
  // The member serves only to tell the kind: its contents are not copied, and the new object comes
  // from this table's list even if the member belongs to another table.
  if (dynamic_cast<TQLXColumn*>(member)) return table_.Columns().NewMember();
  if (dynamic_cast<TQLXConstraint*>(member)) return table_.Constraints().NewMember();
  if (dynamic_cast<TQLXIndex*>(member)) return table_.Indexes().NewMember();
  if (dynamic_cast<TQLXTrigger*>(member)) return table_.Triggers().NewMember();
  return nullptr;
}

}  // namespace qlx
