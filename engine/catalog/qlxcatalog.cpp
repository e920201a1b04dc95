/*
 * Implements the catalog of a database: it owns the list of schemas, hands out object IDs and lock
 * numbers, finds tables by name and streams the tree. The two built-in schemas are made by the
 * constructor and also held as plain pointers into the list, so whatever replaces the list's
 * contents (Assign, LoadFromStream) must call RelinkSchemas before those pointers are used again.
 * Lookups and numbering start from the default schema. The modified flag is raised when an object
 * ID is taken and cleared once the tree matches a stream.
 */
#include "qlxcatalog.h"

#include <vector>

#include "qlxdbcontainer.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxexpr.h"
#include "qlxlockfile.h"
#include "qlxstring.h"
#include "qlxview.h"

namespace qlx {

// With count 3 and numbers 1, 2 and 5, slots 1 and 2 are marked, 5 lies above 4 and is skipped,
// and the result is 3. With no entries the result is 1.
Int32 SmallestUnusedNumber(Int32 count, const std::function<Int32(Int32)>& numberAt) {
  // Among count entries some number in 1..count+1 is free: mark the ones held.
  std::vector<bool> used(static_cast<size_t>(count < 0 ? 0 : count) + 2, false);
  for (Int32 i = 0; i < count; ++i) {
    const Int32 number = numberAt(i);
    // The range test also keeps the index inside the vector. Unset (0), duplicate and oversized
    // numbers are harmless: they only leave more slots free.
    if (number >= 1 && number <= count + 1) used[static_cast<size_t>(number)] = true;
  }
  // The search needs no bound: count entries can mark at most count of the count + 1 slots.
  Int32 candidate = 1;
  while (used[static_cast<size_t>(candidate)]) ++candidate;
  return candidate;
}

TQLXCatalog::TQLXCatalog(TQLXConfigObject* root)
    : TQLXLockableConfigObject(root), schemas_(std::make_unique<TQLXSchemas>(root, this)) {
  SetID(CATALOG_ID);
  schemas_->SetOwner(this);
  informationSchema_ = AddSchema(INFORMATION_SCHEMA_NAME, "Information Schema", true);
  defaultSchema_ = AddSchema(DEFAULT_SCHEMA_NAME, "Default Schema", false);
}

// The schemas go first: their objects still reach the catalog as they go.
TQLXCatalog::~TQLXCatalog() {
  // Cleared before the list is freed, so that code reaching the catalog during the teardown meets
  // nil, which the methods here test for, and not a dying schema.
  informationSchema_ = nullptr;
  defaultSchema_ = nullptr;
  schemas_.reset();
}

TQLXSchema* TQLXCatalog::AddSchema(const std::string& name, const std::string& description,
                                   bool system) {
  // The smart pointer owns the schema until Add has returned, so an exception while it is being
  // set up or added does not leak it.
  std::unique_ptr<TQLXConfigObject> member = schemas_->NewMember();
  auto* schema = static_cast<TQLXSchema*>(member.get());
  if (system) schema->SetSystem(true);
  schema->SetName(name);
  schema->SetDescription(description);
  schemas_->Add(schema);
  member.release();  // the list owns it now
  return schema;
}

// Looks both schemas up again by name. A missing one is no error here; LoadFromStream itself
// refuses a catalog without a default schema.
void TQLXCatalog::RelinkSchemas() {
  informationSchema_ = static_cast<TQLXSchema*>(schemas_->FindByName(INFORMATION_SCHEMA_NAME, false));
  defaultSchema_ = static_cast<TQLXSchema*>(schemas_->FindByName(DEFAULT_SCHEMA_NAME, false));
}

// Only the default schema follows the flag; the information schema keeps its own.
void TQLXCatalog::SetTemporary(bool flag) {
  TQLXLockableConfigObject::SetTemporary(flag);
  if (defaultSchema_) defaultSchema_->SetTemporary(flag);
}

void TQLXCatalog::SetTransient(bool flag) {
  TQLXLockableConfigObject::SetTransient(flag);
  if (defaultSchema_) defaultSchema_->SetTransient(flag);
}

Int64 TQLXCatalog::GetMemorySize() const {
  return TQLXLockableConfigObject::GetMemorySize() + schemas_->GetMemorySize();
}

Int32 TQLXCatalog::GetObjectCount() const {
  return TQLXLockableConfigObject::GetObjectCount() + schemas_->GetObjectCount();
}

void TQLXCatalog::ResetAllDependents() {
  TQLXLockableConfigObject::ResetAllDependents();
  if (defaultSchema_) defaultSchema_->ResetAllDependents();
}

void TQLXCatalog::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXLockableConfigObject::Assign(source, flag);
  const auto* other = dynamic_cast<const TQLXCatalog*>(&source);
  // A source that is no catalog gives only the base copy, and assigning a catalog to itself stops
  // before its own list would be copied onto itself.
  if (!other || other == this) return;
  version_ = other->version_;
  lastObjectID_ = other->lastObjectID_;
  schemas_->Assign(*other->schemas_, flag);
  RelinkSchemas();
}

// The last object ID is not compared: catalogs that differ only in how many IDs they have handed
// out count as equal.
bool TQLXCatalog::IsEqual(const TQLXConfigObject& other, bool compareIDs) const {
  if (!TQLXLockableConfigObject::IsEqual(other, compareIDs)) return false;
  const auto* catalog = dynamic_cast<const TQLXCatalog*>(&other);
  if (!catalog) return true;
  return version_ == catalog->version_ && schemas_->IsEqual(*catalog->schemas_, compareIDs);
}

// The version and the last object ID are written even when keyOnly is set, which only the schemas
// heed. LoadFromStream reads the same fields in the same order, so the two must change together.
void TQLXCatalog::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  stream.WriteInt64(version_);
  stream.WriteInteger(lastObjectID_);
  schemas_->SaveToStream(stream, keyOnly);
  // Saving is what the modified flag tracks: the tree matches its stream now.
  modified_ = false;
}

void TQLXCatalog::LoadFromStream(TQLXMemoryStream& stream) {
  // Forgets an overrun left by an earlier read, which the test after loading would otherwise blame
  // on this catalog.
  stream.ClearReadPastEnd();
  RequireStreamBytes(*this, stream, sizeof(Int64));
  version_ = stream.ReadInt64();
  // Checked before anything else is read, since the layout of the rest depends on the version.
  CheckVersion(version_);
  RequireStreamBytes(*this, stream, sizeof(Int32));
  lastObjectID_ = stream.ReadInteger();
  schemas_->LoadFromStream(stream);
  RelinkSchemas();
  // A field read past the end read as 0: the stream was cut inside a record.
  if (stream.ReadPastEnd()) {
    throw EQLXException(ecFileCorrupt, FormatText("The %s %s is corrupt (it ends inside a record)",
                                                  {GetTypeName(), GetName()}));
  }
  if (!defaultSchema_)
    throw EQLXException(ecFileCorrupt, FormatText("The %s %s is corrupt (it has no %s schema)",
                                                  {GetTypeName(), GetName(), DEFAULT_SCHEMA_NAME}));
  modified_ = false;
}

void TQLXCatalog::Validate() {
  TQLXLockableConfigObject::Validate();
  schemas_->Validate();
}

Int32 TQLXCatalog::GetLockPosition(TQLXConfigLockType kind) const {
  return CatalogLockSpan(kind).Position;
}

Int32 TQLXCatalog::GetLockLength(TQLXConfigLockType kind) const {
  return CatalogLockSpan(kind).Length;
}

TQLXDatabaseContainer* TQLXCatalog::GetDatabase() const {
  return dynamic_cast<TQLXDatabaseContainer*>(Owner());
}

void TQLXCatalog::SetVersion(Int64 value) {
  StoreChanged(*this, version_, value);
}

// Counts up and never refills gaps: after 7 comes 8, even if the object with ID 7 is gone. At
// MAX_OBJECT_ID it throws with the counter unchanged. Raising the modified flag gets the new
// counter saved.
Int32 TQLXCatalog::NextObjectID() {
  if (lastObjectID_ >= MAX_OBJECT_ID)
    throw EQLXException(
        ecMaximumReached,
        FormatText("The maximum number of %ss in the %s %s has been reached (%s)",
                   {"object ID", GetTypeName(), GetName(), Int32ToStr(MAX_OBJECT_ID)}));
  ++lastObjectID_;
  modified_ = true;
  return lastObjectID_;
}

// Tables and views share one series of lock numbers, and gaps are reused: with 1, 2 and 4 taken
// the result is 3. Nothing is reserved, so a second call before the new table is listed returns
// the same number.
Int32 TQLXCatalog::NextTableNumber() const {
  if (!defaultSchema_) return 1;
  const TQLXVirtualTables& tables = defaultSchema_->TablesAndViews();
  return SmallestUnusedNumber(tables.Count(),
                              [&tables](Int32 i) { return tables.GetItem(i)->LockNumber(); });
}

Int32 TQLXCatalog::NextRoutineNumber() const {
  if (!defaultSchema_) return 1;
  const TQLXRoutines& routines = defaultSchema_->Routines();
  return SmallestUnusedNumber(routines.Count(),
                              [&routines](Int32 i) { return routines.GetItem(i)->LockNumber(); });
}

TQLXSchema* TQLXCatalog::FindSchemaOfToken(const TQLXExprToken& node, bool mustExist) {
  // An unqualified name means the default schema; mustExist matters only for a qualified one.
  if (node.Qualifier.empty()) return defaultSchema_;
  return static_cast<TQLXSchema*>(schemas_->FindByNameVisible(node.Qualifier, nullptr, mustExist));
}

TQLXVirtualTable* TQLXCatalog::FindTableOrView(TQLXSchema& schema, const std::string& name,
                                               bool withTemporary, bool mustExist,
                                               const TQLXUser* user) {
  // Temporary objects come first and so hide a stored table of the same name. Their lookups pass
  // mustExist as false, so that a miss goes on to the next list, and they ignore the user.
  if (withTemporary) {
    if (auto* table = static_cast<TQLXVirtualTable*>(
            schema.TemporaryTables().FindByNameVisible(name, nullptr, false)))
      return table;
    if (auto* view = static_cast<TQLXVirtualTable*>(
            schema.TemporaryViews().FindByNameVisible(name, nullptr, false)))
      return view;
  }
  // A table the user may not see is answered as missing, with or without mustExist.
  return schema.TablesAndViews().FindByNameVisible(name, user, mustExist);
}

// Searches in the order of FindTableOrView but leaves out views, so a name held only by a view
// counts as not found.
TQLXBaseTable* TQLXCatalog::FindBaseTable(TQLXSchema& schema, const std::string& name,
                                          bool withTemporary, bool mustExist,
                                          const TQLXUser* user) {
  if (withTemporary)
    if (auto* table = static_cast<TQLXBaseTable*>(
            schema.TemporaryTables().FindByNameVisible(name, nullptr, false)))
      return table;
  return static_cast<TQLXBaseTable*>(schema.BaseTables().FindByNameVisible(name, user, mustExist));
}

void TQLXCatalog::FireDerivedViewCreated(TQLXView& view) {
  if (onDerivedViewCreated_) onDerivedViewCreated_(view);
}

// The pointer is taken by reference so that a handler can clear the caller's copy along with the
// view.
void TQLXCatalog::FireDerivedViewDropped(TQLXView*& view) {
  if (onDerivedViewDropped_) onDerivedViewDropped_(view);
}

namespace {

// The columns of a table made FROM UPDATES, laid out like a system table's.
const TQLXSystemTableDef& PublishedUpdatesLayout() {
  static const TQLXSystemTableDef def = {
      "PublishedUpdates",
      {SysVarChar("TableName", 40), SysVarChar("UpdateType", 15), SysTimestamp("UpdateTimeStamp"),
       SysClob("Manifest", true), SysClob("KeyData", true), SysClob("RowData", true)},
      {"TableName", "UpdateType", "UpdateTimeStamp"}};
  return def;
}

}  // namespace

void TQLXCatalog::BuildPublishedUpdatesTable(TQLXBaseTable& table) const {
  table.AddRowIDColumn();
  table.AddHiddenPrimaryKey(false);
  // The layout helper also sets a system table's storage budgets: the table
  // keeps its own.
  const Int32 blobBlockSize = table.BlobBlockSize();
  const Int32 maxRowBufferSize = table.MaxRowBufferSize();
  const Int32 maxIndexBufferSize = table.MaxIndexBufferSize();
  const Int32 maxBlobBufferSize = table.MaxBlobBufferSize();
  DefineSystemTable(PublishedUpdatesLayout(), table);
  // Puts back the four values read before DefineSystemTable. Another budget set by that helper
  // would need the same saving and restoring.
  table.SetBlobBlockSize(blobBlockSize);
  table.SetMaxRowBufferSize(maxRowBufferSize);
  table.SetMaxIndexBufferSize(maxIndexBufferSize);
  table.SetMaxBlobBufferSize(maxBlobBufferSize);
}

}  // namespace qlx

namespace qlx {

// The information schema is answered from the catalog's own pointer; every other name goes to the
// base class.
TQLXSchemaTables* TQLXCatalog::SchemaTablesNamed(const std::string& name) {
  if (TextEquals(name, INFORMATION_SCHEMA_NAME)) return informationSchema_;
  return TQLXSchemaCatalog::SchemaTablesNamed(name);
}

}  // namespace qlx
