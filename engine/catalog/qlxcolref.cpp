/*
 * Keeps the links from constraints and triggers to columns, and from a key constraint to the
 * foreign keys that point at it. A link is stored as an ID, which is what the stream holds, and is
 * turned into an object on demand by climbing the owners: entry, its list, the constraint or
 * trigger, that one's table. The object found is cached until ResetDependents drops it. A climb
 * that ends early gives nil, which is not remembered, so the next call tries again.
 */
#include "qlxcolref.h"

#include <typeinfo>

#include "qlxcolumn.h"
#include "qlxconstraint.h"
#include "qlxquote.h"
#include "qlxstring.h"
#include "qlxtable.h"
#include "qlxtype.h"

namespace qlx {

namespace {

// The columns of the table that holds holder (a constraint or trigger) as
// its owner object; nil when holder is in no table.
TQLXColumns* ColumnsOfHolderTable(TQLXConfigObject* holder) {
  if (!holder) return nullptr;
  auto* table = dynamic_cast<TQLXVirtualTable*>(holder->GetOwnerObject());
  return table ? &table->Columns() : nullptr;
}

}  // namespace

// A base table that has a work copy is represented by that copy, which stands among the temporary
// tables under the same ID. A caller thus sees the table as the update under way has it: ID 7
// gives the base table 7 at first and the temporary table 7 once there is a work copy. Without a
// schema the answer is nil.
TQLXBaseTable* ResolveSchemaTable(TQLXSchemaTables* schema, Int32 id) {
  if (!schema) return nullptr;
  auto* table = static_cast<TQLXBaseTable*>(schema->BaseTables().FindByID(id, true));
  if (!table->HasWorkCopy()) return table;
  return static_cast<TQLXBaseTable*>(schema->TemporaryTables().FindByID(id, true));
}

// ---------------------------------------------------------------------------
// TQLXColumnReference

TQLXConfigObject* TQLXColumnReference::Holder() const {
  // The direct owner is the list; the constraint or trigger is the owner of that list.
  return Owner() ? Owner()->Owner() : nullptr;
}

void TQLXColumnReference::ResetDependents() {
  TQLXCatalogObject::ResetDependents();
  // Only the pointer goes; the ID stays, and GetColumn finds the column again from it.
  cachedColumn_ = nullptr;
}

TQLXConfigObject* TQLXColumnReference::GetOwnerObject() {
  TQLXConfigObject* holder = Holder();
  // A reference in no constraint or trigger answers itself, so the result is never nil for want of
  // a holder.
  return holder ? holder->GetOwnerObject() : this;
}

void TQLXColumnReference::ReportReferences(TQLXReferenceVisitor& visitor) {
  TQLXConfigObject* holder = Holder();
  // ID 0 means no column is set, so there is nothing to report. The holder is passed as the one
  // that refers, not this entry.
  if (holder && columnID_ != 0) visitor.RefersByID(TQLXReferenceKind::Column, columnID_, holder);
}

void TQLXColumnReference::ReplaceReferencedID(TQLXConfigObject* target, Int32 newID) {
  if (IsReferenceTo<TQLXColumn>(target, columnID_)) StoreChanged(*this, columnID_, newID);
}

void TQLXColumnReference::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXCatalogObject::Assign(source, flag);
  // The exact class must match, so a constraint column does not take over the ID of a trigger
  // column; such a source gets the inherited part only.
  if (typeid(source) != typeid(*this) || &source == this) return;
  columnID_ = static_cast<const TQLXColumnReference&>(source).columnID_;
  // GetColumn tests the pointer before it looks at the ID, so a pointer kept here would go on
  // answering with the column of the old ID.
  cachedColumn_ = nullptr;
}

bool TQLXColumnReference::IsEqual(const TQLXConfigObject& other, bool compareIDs) const {
  if (typeid(other) != typeid(*this)) return false;
  const auto& reference = static_cast<const TQLXColumnReference&>(other);
  // IDs are compared without resolving anything, so this form also works for entries that stand in
  // no table.
  if (compareIDs) return columnID_ == reference.columnID_;
  const TQLXColumn* mine = GetColumn();
  const TQLXColumn* theirs = reference.GetColumn();
  // When a column cannot be resolved, two references are equal only if both lack one and their IDs
  // agree; one found and one missing are different.
  if (!mine || !theirs) return mine == theirs && columnID_ == reference.columnID_;
  // By name, column 3 of one table equals column 5 of another when both columns have the same
  // name.
  return TextEquals(mine->GetName(), theirs->GetName());
}

void TQLXColumnReference::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  TQLXCatalogObject::SaveToStream(stream, keyOnly);
  stream.WriteInteger(columnID_);
}

void TQLXColumnReference::LoadFromStream(TQLXMemoryStream& stream) {
  TQLXCatalogObject::LoadFromStream(stream);
  columnID_ = stream.ReadInteger();
  // The pointer belongs to the ID held before the load.
  cachedColumn_ = nullptr;
}

std::string TQLXColumnReference::GetCreateSQL(Int32 /*options*/) const {
  const TQLXColumn* column = GetColumn();
  // An unresolved column gives a quoted empty name instead of an error.
  return QuoteText(column ? column->GetName() : std::string(), '"');
}

TQLXColumn* TQLXColumnReference::GetColumn() const {
  if (cachedColumn_) return cachedColumn_;
  TQLXColumns* columns = ReferencedColumnList();
  // No list means the entry is not placed in a table yet. Nothing is cached, so the call succeeds
  // later, once it is.
  if (!columns) return nullptr;
  cachedColumn_ = static_cast<TQLXColumn*>(columns->FindByID(columnID_, true));
  return cachedColumn_;
}

void TQLXColumnReference::SetColumn(TQLXColumn* column) {
  CacheReference(*this, cachedColumn_, columnID_, column);
}

// ---------------------------------------------------------------------------
// The three kinds

std::string TQLXConstraintColumn::GetName() const {
  const TQLXColumn* column = GetColumn();
  return column ? column->GetName() : std::string();
}

void TQLXConstraintColumn::Validate() {
  TQLXColumnReference::Validate();
  const TQLXColumn* column = GetColumn();
  // The type is read from the column as it is now, so a column changed to BLOB after the
  // constraint was made is caught at the next validation. An unresolved column passes.
  if (column && column->DataType() == DT_BLOB) RaiseBlobColumn();
}

void TQLXConstraintColumn::RaiseBlobColumn() const {
  TQLXConfigObject::RaiseMetadataError(
      FormatText("The BLOB column %s cannot be used in a constraint", {GetName()}), 0, 0);
}

TQLXColumns* TQLXConstraintColumn::ReferencedColumnList() const {
  return ColumnsOfHolderTable(Holder());
}

TQLXColumns* TQLXTargetTableColumn::ReferencedColumnList() const {
  // These columns belong to the table the constraint points at, not to the one that holds it, so
  // the climb stops at the constraint and turns to its target table.
  const auto* constraint = dynamic_cast<const TQLXConstraint*>(Holder());
  TQLXBaseTable* target = constraint ? constraint->GetTargetTable() : nullptr;
  return target ? &target->Columns() : nullptr;
}

TQLXColumns* TQLXTriggerColumn::ReferencedColumnList() const {
  return ColumnsOfHolderTable(Holder());
}

// ---------------------------------------------------------------------------
// Lists

namespace {

// The columns of the tables that list the columns of constraints and
// triggers: where each one stands, by name, and its position.
TQLXSystemTableDef ReferenceTableDef(const char* name, const char* ownerColumn) {
  return {name,
          {SysVarChar("TableName", 40), SysVarChar(ownerColumn, 40), SysVarChar("ColumnName", 40),
           SysInteger("OrdinalPos")},
          {"TableName", ownerColumn, "ColumnName"}};
}

}  // namespace

const TQLXSystemTableDef& TQLXConstraintColumns::SystemTableDef() {
  // Built at the first call and kept for the life of the program, so the reference handed out
  // stays valid.
  static const TQLXSystemTableDef def = ReferenceTableDef("ConstraintColumns", "ConstraintName");
  return def;
}

const TQLXSystemTableDef& TQLXTriggerColumns::SystemTableDef() {
  static const TQLXSystemTableDef def = ReferenceTableDef("TriggerColumns", "TriggerName");
  return def;
}

// ---------------------------------------------------------------------------
// TQLXSourceConstraint

TQLXConstraint* TQLXSourceConstraint::KeyConstraint() const {
  // The cast gives nil when the list belongs to something other than a constraint, so callers test
  // the result before using it.
  return Owner() ? dynamic_cast<TQLXConstraint*>(Owner()->Owner()) : nullptr;
}

void TQLXSourceConstraint::ResetDependents() {
  TQLXCatalogObject::ResetDependents();
  cachedTable_ = nullptr;
  cachedConstraint_ = nullptr;
}

TQLXConfigObject* TQLXSourceConstraint::GetOwnerObject() {
  TQLXConstraint* key = KeyConstraint();
  return key ? key->GetOwnerObject() : this;
}

void TQLXSourceConstraint::ReportReferences(TQLXReferenceVisitor& visitor) {
  TQLXConstraint* key = KeyConstraint();
  // Only the table is reported; the ID of the foreign key is left out, and ReplaceReferencedID
  // likewise changes the table ID alone.
  if (key && sourceTableID_ != 0)
    visitor.RefersByID(TQLXReferenceKind::BaseTable, sourceTableID_, key);
}

void TQLXSourceConstraint::ReplaceReferencedID(TQLXConfigObject* target, Int32 newID) {
  if (IsReferenceTo<TQLXBaseTable>(target, sourceTableID_))
    StoreChanged(*this, sourceTableID_, newID);
}

void TQLXSourceConstraint::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXCatalogObject::Assign(source, flag);
  const auto* other = dynamic_cast<const TQLXSourceConstraint*>(&source);
  if (!other || other == this) return;
  sourceTableID_ = other->sourceTableID_;
  sourceConstraintID_ = other->sourceConstraintID_;
}

bool TQLXSourceConstraint::IsEqual(const TQLXConfigObject& other, bool compareIDs) const {
  if (typeid(other) != typeid(*this)) return false;
  const auto& entry = static_cast<const TQLXSourceConstraint&>(other);
  // Both IDs must agree, since the constraint is looked up within its table and its ID alone does
  // not say which table that is.
  if (compareIDs)
    return sourceTableID_ == entry.sourceTableID_ &&
           sourceConstraintID_ == entry.sourceConstraintID_;
  const TQLXConstraint* mine = GetSourceConstraint();
  const TQLXConstraint* theirs = entry.GetSourceConstraint();
  if (!mine || !theirs) return false;
  return TextEquals(GetSourceTable()->GetName(), entry.GetSourceTable()->GetName()) &&
         TextEquals(mine->GetName(), theirs->GetName());
}

void TQLXSourceConstraint::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  TQLXCatalogObject::SaveToStream(stream, keyOnly);
  stream.WriteInteger(sourceTableID_);
  stream.WriteInteger(sourceConstraintID_);
}

void TQLXSourceConstraint::LoadFromStream(TQLXMemoryStream& stream) {
  TQLXCatalogObject::LoadFromStream(stream);
  // The read order must stay that of SaveToStream: table ID first, then constraint ID. Both are
  // plain integers, so a swap would load without an error.
  sourceTableID_ = stream.ReadInteger();
  sourceConstraintID_ = stream.ReadInteger();
}

TQLXConfigObject* TQLXSourceConstraint::GetSchema() const {
  TQLXConstraint* key = KeyConstraint();
  return key ? key->GetSchema() : nullptr;
}

TQLXBaseTable* TQLXSourceConstraint::GetSourceTable() const {
  if (cachedTable_) return cachedTable_;
  const TQLXConstraint* key = KeyConstraint();
  const TQLXBaseTable* table = key ? key->GetTable() : nullptr;
  // The search covers the schema of the key's own table, so a foreign key is looked for among the
  // tables of that schema only.
  cachedTable_ = ResolveSchemaTable(table ? table->GetSchemaTables() : nullptr, sourceTableID_);
  return cachedTable_;
}

TQLXConstraint* TQLXSourceConstraint::GetSourceConstraint() const {
  if (cachedConstraint_) return cachedConstraint_;
  // The table must resolve first, because the constraint is searched for in its list; without a
  // table the answer is nil and nothing is cached.
  TQLXBaseTable* table = GetSourceTable();
  if (!table) return nullptr;
  cachedConstraint_ = table->Constraints().FindConstraint(sourceConstraintID_, true);
  return cachedConstraint_;
}

void TQLXSourceConstraint::SetSourceTable(TQLXBaseTable* table) {
  CacheReference(*this, cachedTable_, sourceTableID_, table);
}

void TQLXSourceConstraint::SetSourceConstraint(TQLXConstraint* constraint) {
  CacheReference(*this, cachedConstraint_, sourceConstraintID_, constraint);
}

void TQLXSourceConstraint::SetSourceTableIDIfUnset(Int32 id) {
  // ID 0 stands for not set. An ID already there is kept and the entry is not marked modified: 0
  // becomes 7, but a later call with 9 leaves 7.
  if (sourceTableID_ != 0) return;
  sourceTableID_ = id;
  SetModified(true);
}

// ---------------------------------------------------------------------------
// TQLXSourceConstraints

std::unique_ptr<TQLXConfigObject> TQLXSourceConstraints::CreateMember() {
  return std::make_unique<TQLXSourceConstraint>(Root(), Catalog());
}

TQLXSourceConstraint* TQLXSourceConstraints::GetItem(Int32 index) const {
  return static_cast<TQLXSourceConstraint*>(TQLXCatalogObjects::GetItem(index));
}

// Drops the entries whose foreign key is gone or now points at another key. The loop runs from the
// last entry down, so a deletion cannot shift an index still to be visited.
void TQLXSourceConstraints::Validate() {
  TQLXCatalogObjects::Validate();
  const auto* key = dynamic_cast<const TQLXConstraint*>(Owner());
  if (!key) return;
  // A dropped entry marks the catalog modified like any other removal, and
  // nothing here clears the flag: a change made earlier in the same catalog
  // update must still be written.
  for (Int32 i = Count() - 1; i >= 0; --i) {
    const TQLXBaseTable* table = GetItem(i)->GetSourceTable();
    if (!table) continue;  // no schema to look in
    // Looked up by ID with false, unlike GetSourceConstraint, because a missing foreign key is an
    // expected case here and is tested as nil.
    const TQLXConstraint* foreignKey =
        table->Constraints().FindConstraint(GetItem(i)->SourceConstraintID(), false);
    // For a key with ID 12, an entry stays when its foreign key has target 12; with target 15, or
    // with no such foreign key, it is deleted.
    if (foreignKey && foreignKey->TargetConstraintID() == key->ID()) continue;
    Delete(i);
  }
}

}  // namespace qlx
