/*
 * Implements a table or view column and the ordered list that holds the columns. A column keeps
 * its type, its constraints and up to three expressions (generated, computed, default), plus lists
 * of the columns and functions those expressions read. Expression callbacks record references into
 * these lists, sorting makes them unique, and preparing the column list then turns them round into
 * lists of dependent columns. The column list also derives row offsets and lists by kind (BLOB,
 * NOT NULL, identity and so on), which are as fresh as the last layout run. Flags, expressions and
 * reference lists have to change together, so code outside loading and copying goes through the
 * setters.
 */
#include "qlxcolumn.h"

#include <utility>
#include <vector>

#include "qlxcolref.h"
#include "qlxcompiled.h"
#include "qlxconstraint.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxindex.h"
#include "qlxquote.h"
#include "qlxschemaobj.h"
#include "qlxstring.h"
#include "qlxsystable.h"
#include "qlxtable.h"
#include "qlxtype.h"
#include "qlxversion.h"

namespace qlx {

namespace {

// The copy is built on the receiving column and not on the source's column, so it belongs to the
// object that will own it. A missing source gives a null copy, which clears whatever expression
// the receiver had.
template <typename T>
std::unique_ptr<T> CopyExpression(const std::unique_ptr<T>& source, TQLXColumn& column) {
  if (!source) return nullptr;
  auto copy = std::make_unique<T>(column);
  copy->Assign(*source, true);
  return copy;
}

// Two missing expressions are equal, and a missing one differs from a present one. The contents
// are compared only when both exist.
bool EqualExpressions(const TQLXCompiledExpr* a, const TQLXCompiledExpr* b) {
  if (!a || !b) return !a && !b;
  return a->Equals(*b);
}

// A copy of a non-owning list, owned by owner (nil when there is none).
template <typename T>
std::unique_ptr<T> CopySelection(const std::unique_ptr<T>& source, TQLXConfigObject* root,
                                 TQLXConfigObject* owner) {
  // A null source gives a null copy, so a list that was not created yet stays that way on the
  // receiver. The copied entries still name the source's columns until
  // TQLXColumns::RebindReferences replaces them.
  if (!source) return nullptr;
  auto copy = std::make_unique<T>(root);
  copy->SetOwner(owner);
  copy->Assign(*source);
  return copy;
}

// Lists are created on first use and then kept, so a column without references pays for none of
// them. Code that just wants to know whether there are entries should use the Has... methods,
// which do not create the list.
template <typename T>
T& EnsureList(std::unique_ptr<T>& list, TQLXColumn& owner) {
  if (!list) {
    list = std::make_unique<T>(owner.Root());
    list->SetOwner(&owner);
  }
  return *list;
}

// The sort comes first and the duplicates go second. An expression that reads one column three
// times records it three times, and one entry is left after this.
void SortUnique(TQLXSelectedConfigObjects* list) {
  if (!list) return;
  list->SortByID();
  list->RemoveDuplicateIDs();
}

// Whether list, whose members are referred to as kind, holds target.
bool Holds(const TQLXConfigObjects* list, const TQLXConfigObject& target, TQLXReferenceKind kind) {
  // The kind is tested as well as the ID, because a column and a function may carry the same
  // number. Without it, renaming function 5 could match an entry for column 5.
  return list && ReferenceFits(kind, target) && list->FindByID(target.ID(), false) != nullptr;
}

// Makes the list hold, in order, the members of columns whose IDs it held;
// IDs that columns lacks are dropped.
void RebindSelection(TQLXSelectedColumns* list, const TQLXColumns& columns) {
  if (!list) return;
  // The IDs are collected before Clear empties the list, since they are the only link between the
  // old entries and the new ones. If the list held IDs 3 and 7 and columns has just 3, the list
  // ends up with its own column 3 alone.
  std::vector<Int32> ids;
  for (Int32 i = 0; i < list->Count(); ++i) ids.push_back(list->GetItem(i)->ID());
  list->Clear();
  for (Int32 id : ids)
    if (TQLXConfigObject* own = columns.FindByID(id, false)) list->Add(own);
}

// An expression is stored as its flag and, when set, its text.
template <typename T>
void WriteExpression(TQLXMemoryStream& stream, bool present, const std::unique_ptr<T>& expr) {
  // The flag decides what the reader does next: ReadExpression expects a text after a set flag. So
  // a string is written even when the flag is set and no expression object exists, or the fields
  // that follow would be read from the wrong position.
  stream.WriteBoolean(present);
  if (!present) return;
  if (expr) {
    expr->WriteToStream(stream);
  } else {
    stream.WriteString("");
  }
}

// A set flag creates the expression before its text is read; a clear one frees it.
template <typename T>
void ReadExpression(TQLXMemoryStream& stream, bool present, std::unique_ptr<T>& expr,
                    TQLXColumn& column) {
  if (!present) {
    expr.reset();
    return;
  }
  if (!expr) expr = std::make_unique<T>(column);
  expr->ReadFromStream(stream);
}

// Returns a reference, so the text for a missing expression is a static string that outlives the
// call.
const std::string& ExprText(const TQLXCompiledExpr* expr) {
  static const std::string empty;
  return expr ? expr->Text() : empty;
}

std::string QuoteName(const std::string& name) {
  return QuoteText(name, '"');
}

std::string QuoteString(const std::string& text) {
  return QuoteText(text, '\'');
}

// The tables and views of the column's catalog's Default schema; nil without.
TQLXVirtualTables* DefaultTablesAndViews(const TQLXColumn& column) {
  TQLXSchemaTables* schema = DefaultSchemaTables(column.Catalog());
  return schema ? &schema->TablesAndViews() : nullptr;
}

// The table or view named name in schema, temporary ones included.
TQLXVirtualTable* FindTableOrView(TQLXSchemaTables& schema, const std::string& name) {
  // The schema's regular tables and views win over temporary ones of the same name. This first try
  // passes false, so a miss goes on to the temporary lists.
  if (TQLXVirtualTable* table = schema.TablesAndViews().FindByNameVisible(name, nullptr, false))
    return table;
  // The list of temporary views may be null, which is why the loop tests each pointer. Entries
  // that are not tables or views fail the cast and are passed over.
  for (TQLXConfigObjects* list :
       {static_cast<TQLXConfigObjects*>(&schema.TemporaryTables()), schema.TemporaryViewList()})
    if (list)
      if (auto* table = dynamic_cast<TQLXVirtualTable*>(list->FindByName(name, false)))
        return table;
  // The first lookup again, now with true, so that a name found nowhere ends in that lookup's own
  // error. OriginStep uses the result without a null test and relies on this.
  return schema.TablesAndViews().FindByNameVisible(name, nullptr, true);
}

}  // namespace

// Collation names come from the root object, when it offers them. Without a root, or with one of
// another class, the name is empty and no error is raised.
std::string CollationNameOf(const TQLXConfigObject& obj, Int32 collation) {
  TQLXConfigObject* root = obj.Root();
  auto* names = root ? dynamic_cast<TQLXCollationNames*>(root) : nullptr;
  return names ? names->GetCollationName(collation) : std::string();
}

// ---------------------------------------------------------------------------
// TQLXSelectedColumns

TQLXColumn* TQLXSelectedColumns::GetItem(Int32 index) const {
  // The cast is unchecked, so nothing but columns may be added to this list.
  return static_cast<TQLXColumn*>(TQLXSelectedConfigObjects::GetItem(index));
}

// ---------------------------------------------------------------------------
// TQLXColumn

TQLXColumn::TQLXColumn(TQLXConfigObject* root, TQLXConfigObject* catalog)
    : TQLXCatalogObject(root, catalog) {}

// Members would otherwise be destroyed in the reverse order of their declaration, so the order is
// spelled out here and does not depend on the header.
TQLXColumn::~TQLXColumn() {
  // The expressions may still reach the lists while they go.
  defaultExpr_.reset();
  defaultReferencedFunctions_.reset();
  defaultReferencedColumns_.reset();
  // The computed and the generated expression share one pair of reference lists, so both
  // expressions are freed before either list.
  computedExpr_.reset();
  generatedExpr_.reset();
  referencedFunctions_.reset();
  referencedColumns_.reset();
  dependentColumns_.reset();
}

std::unique_ptr<TQLXColumn> TQLXColumn::Create(TQLXConfigObject* root, TQLXConfigObject* catalog) {
  return std::make_unique<TQLXColumn>(root, catalog);
}

// Null while the column is in no list, or when its owner is something else. The callers here test
// for that before using it.
TQLXColumns* TQLXColumn::OwnerColumns() const {
  return dynamic_cast<TQLXColumns*>(Owner());
}

// A column in a list follows that list's character set, so the type setters may compute another
// size for the same length once the column has been added.
Int32 TQLXColumn::GetCharacterSet() const {
  return Owner() ? Owner()->GetCharacterSet() : TQLXCatalogObject::GetCharacterSet();
}

// An unchanged value returns early, so setting the same flag again does not mark the column
// modified. SetReadOnly works the same way.
void TQLXColumn::SetHidden(bool flag) {
  if (flag == Hidden()) return;
  TQLXCatalogObject::SetHidden(flag);
  SetModified(true);
}

void TQLXColumn::SetReadOnly(bool flag) {
  if (flag == ReadOnly()) return;
  TQLXCatalogObject::SetReadOnly(flag);
  SetModified(true);
}

// ----- Dependencies -------------------------------------------------------------

std::vector<TQLXConfigObjects*> TQLXColumn::DependentSources() {
  if (TQLXVirtualTables* tables = DefaultTablesAndViews(*this)) return {tables};
  return {};
}

void TQLXColumn::PropagateRename(const std::string& newName) {
  if (TQLXVirtualTables* tables = DefaultTablesAndViews(*this))
    tables->RenameReference(this, newName);
}

void TQLXColumn::ReportReferences(TQLXReferenceVisitor& visitor) {
  // A column never depends on itself.
  TQLXEnteredMember entered{visitor, this};
  if (!entered) return;
  // The expressions are prepared before the reference lists are read, so the report does not rest
  // on lists from before the last preparation.
  Prepare();
  // The flags decide which lists count: the shared lists for a generated or computed column, the
  // default lists for a column with a default. References of a default expression are kept apart
  // because they can exist or go without the others.
  if (generated_ || computed_) {
    if (referencedColumns_) referencedColumns_->ReportReferences(visitor);
    if (referencedFunctions_)
      referencedFunctions_->ReportReferences(visitor, TQLXReferenceKind::Function);
  }
  if (hasDefault_) {
    if (defaultReferencedColumns_) defaultReferencedColumns_->ReportReferences(visitor);
    if (defaultReferencedFunctions_)
      defaultReferencedFunctions_->ReportReferences(visitor, TQLXReferenceKind::Function);
  }
}

// Function lists pass their kind so that a column whose ID equals a function's does not change a
// function entry, and the other way round.
void TQLXColumn::ReplaceReferencedID(TQLXConfigObject* target, Int32 newID) {
  for (TQLXSelectedColumns* list : {referencedColumns_.get(), defaultReferencedColumns_.get()})
    if (list) list->ReplaceReferencedID(target, newID);
  for (TQLXSelectedConfigObjects* list :
       {referencedFunctions_.get(), defaultReferencedFunctions_.get()})
    if (list) list->ReplaceReferencedID(target, newID, TQLXReferenceKind::Function);
}

void TQLXColumn::RenameReference(TQLXConfigObject* target, const std::string& newName) {
  if (!target) return;
  // Copied before the expressions are touched. The old name is read from the target itself, so
  // this must run while the target still has it.
  const std::string oldName = target->Name();
  // The column's own ID is never recorded in its reference lists (see ReadColumn), so a lookup
  // there would miss an expression that names its own column. The self case therefore renames in
  // each expression present.
  const bool self = target == this;
  auto rename = [&](TQLXCompiledExpr* expr, const TQLXConfigObjects* columns,
                    const TQLXConfigObjects* functions) {
    if (!expr) return false;
    if (self || Holds(columns, *target, TQLXReferenceKind::Column)) {
      expr->RenameReferences(nkColumn, oldName, newName);
      return true;
    }
    if (Holds(functions, *target, TQLXReferenceKind::Function)) {
      expr->RenameReferences(nkFunction, oldName, newName);
      return true;
    }
    return false;
  };
  // The compound assignment evaluates its right side even when renamed is already true, so all
  // three expressions are visited. A short-circuiting || would stop after the first one that
  // matched.
  bool renamed = false;
  renamed |= rename(generatedExpr_.get(), referencedColumns_.get(), referencedFunctions_.get());
  renamed |= rename(computedExpr_.get(), referencedColumns_.get(), referencedFunctions_.get());
  renamed |= rename(defaultExpr_.get(), defaultReferencedColumns_.get(),
                    defaultReferencedFunctions_.get());
  if (renamed) SetModified(true);
}

// ----- Copy, compare, stream ---------------------------------------------------------

Int64 TQLXColumn::GetMemorySize() const {
  // The base size already covers the base class part of the object, so that part is subtracted
  // from sizeof(TQLXColumn) to avoid counting it twice. Texts, expressions and lists live outside
  // the object and are added separately.
  Int64 size = TQLXCatalogObject::GetMemorySize() + sizeof(TQLXColumn) - sizeof(TQLXCatalogObject) +
               TextLength(errorMessage_) + TextLength(originName_) + TextLength(alterSQL_);
  for (const TQLXCompiledExpr* expr :
       {static_cast<const TQLXCompiledExpr*>(generatedExpr_.get()),
        static_cast<const TQLXCompiledExpr*>(computedExpr_.get()),
        static_cast<const TQLXCompiledExpr*>(defaultExpr_.get())})
    if (expr) size += expr->MemorySize();
  const TQLXSelectedConfigObjects* lists[] = {
      referencedColumns_.get(), dependentColumns_.get(), referencedFunctions_.get(),
      defaultReferencedColumns_.get(), defaultReferencedFunctions_.get()};
  for (const TQLXSelectedConfigObjects* list : lists)
    if (list) size += list->GetMemorySize();
  return size;
}

void TQLXColumn::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXCatalogObject::Assign(source, flag);
  const auto* other = dynamic_cast<const TQLXColumn*>(&source);
  // A source that is not a column leaves just the base part copied. Assigning a column to itself
  // stops here too, before the lists and expressions are replaced.
  if (!other || other == this) return;
  // The fields are stored directly and not through the setters, which would adjust lengths and
  // sizes, clear the other kind of expression or drop references while the copy is half done.
  rowOffset_ = other->rowOffset_;
  dataType_ = other->dataType_;
  subType_ = other->subType_;
  length_ = other->length_;
  size_ = other->size_;
  scale_ = other->scale_;
  collation_ = other->collation_;
  notNull_ = other->notNull_;
  errorCode_ = other->errorCode_;
  errorMessage_ = other->errorMessage_;
  generated_ = other->generated_;
  generatedExpr_ = CopyExpression(other->generatedExpr_, *this);
  computed_ = other->computed_;
  computedExpr_ = CopyExpression(other->computedExpr_, *this);
  // These selections still point at the source's columns after this call. A caller that copies a
  // single column, and not a whole list, has to keep that in mind, as the rebinding is done by
  // TQLXColumns::Assign.
  referencedColumns_ = CopySelection(other->referencedColumns_, Root(), this);
  referencedFunctions_ = CopySelection(other->referencedFunctions_, Root(), this);
  callsFunctions_ = other->callsFunctions_;
  hasDefault_ = other->hasDefault_;
  defaultExpr_ = CopyExpression(other->defaultExpr_, *this);
  defaultReferencedColumns_ = CopySelection(other->defaultReferencedColumns_, Root(), this);
  defaultReferencedFunctions_ = CopySelection(other->defaultReferencedFunctions_, Root(), this);
  identity_ = other->identity_;
  identityByDefault_ = other->identityByDefault_;
  identitySeed_ = other->identitySeed_;
  identityIncrement_ = other->identityIncrement_;
  dependentColumns_ = CopySelection(other->dependentColumns_, Root(), this);
  compression_ = other->compression_;
  originName_ = other->originName_;
  inUniqueKey_ = other->inUniqueKey_;
  inPrimaryKey_ = other->inPrimaryKey_;
  // The collation was stored without SetCollation, so the key indexes of the receiving table are
  // brought in line here.
  PassCollationToTable();
}

// Compares what defines the column. Row offset, origin name, key flags and the reference lists are
// left out, so two columns that differ just in those count as equal, and BuildAlterSQL then writes
// no statement for them.
bool TQLXColumn::IsEqual(const TQLXConfigObject& other, bool compareIDs) const {
  if (!TQLXCatalogObject::IsEqual(other, compareIDs)) return false;
  const auto* column = dynamic_cast<const TQLXColumn*>(&other);
  if (!column) return false;
  return dataType_ == column->dataType_ && subType_ == column->subType_ &&
         length_ == column->length_ && size_ == column->size_ && scale_ == column->scale_ &&
         collation_ == column->collation_ && notNull_ == column->notNull_ &&
         errorCode_ == column->errorCode_ && errorMessage_ == column->errorMessage_ &&
         generated_ == column->generated_ &&
         EqualExpressions(generatedExpr_.get(), column->generatedExpr_.get()) &&
         computed_ == column->computed_ &&
         EqualExpressions(computedExpr_.get(), column->computedExpr_.get()) &&
         hasDefault_ == column->hasDefault_ &&
         EqualExpressions(defaultExpr_.get(), column->defaultExpr_.get()) &&
         identity_ == column->identity_ && identityByDefault_ == column->identityByDefault_ &&
         identitySeed_ == column->identitySeed_ &&
         identityIncrement_ == column->identityIncrement_ && compression_ == column->compression_;
}

void TQLXColumn::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  TQLXCatalogObject::SaveToStream(stream, keyOnly);
  // These five type fields come first in both forms of the record. LoadFromStream reads the full
  // form in exactly this order, so a field added or moved here has to move there as well.
  for (Int32 value : {dataType_, subType_, length_, size_, scale_}) stream.WriteInteger(value);
  // The short form ends after identity, computed and compression. It has no collation, default or
  // error text, so a change in one of those leaves the key-only record as it was.
  if (keyOnly) {
    stream.WriteBoolean(identity_);
    stream.WriteBoolean(computed_);
    stream.WriteInteger(compression_);
    return;
  }
  stream.WriteInteger(collation_);
  stream.WriteBoolean(notNull_);
  stream.WriteInteger(errorCode_);
  stream.WriteString(errorMessage_);
  WriteExpression(stream, generated_, generatedExpr_);
  stream.WriteBoolean(identity_);
  stream.WriteBoolean(identityByDefault_);
  stream.WriteInteger(identitySeed_);
  stream.WriteInteger(identityIncrement_);
  WriteExpression(stream, computed_, computedExpr_);
  WriteExpression(stream, hasDefault_, defaultExpr_);
  stream.WriteInteger(compression_);
  stream.WriteString(originName_);
  stream.WriteBoolean(inUniqueKey_);
  stream.WriteBoolean(inPrimaryKey_);
}

// Runs right after the five type fields are read, so a damaged record is reported before its
// numbers are used for anything else. DT_NONE passes here though Validate refuses it, and a BLOB
// is exempt from the upper size limit but not from the test for negative values.
void TQLXColumn::CheckStreamedType(const TQLXMemoryStream& stream) const {
  const bool known = dataType_ >= DT_NONE && dataType_ <= DT_LAST;
  const bool sized = length_ >= 0 && size_ >= 0 &&
                     (dataType_ == DT_BLOB || size_ <= MAX_COLUMN_DATA_SIZE);
  if (known && sized) return;
  const std::string reason =
      FormatText("Invalid data type %s, length %s or size %s before stream position %s",
                 {Int32ToStr(dataType_), Int32ToStr(length_), Int32ToStr(size_),
                  Int32ToStr(stream.Position())});
  throw EQLXException(ecFileCorrupt,
                      FormatText("The %s %s is corrupt (%s)", {GetTypeName(), Name(), reason}));
}

void TQLXColumn::LoadFromStream(TQLXMemoryStream& stream) {
  TQLXCatalogObject::LoadFromStream(stream);
  // The fields in the record depend on the version of the catalog that owns the column. A field
  // the version lacks must not be read, because that would consume bytes of the next field; it
  // gets a default value in its place.
  const Int64 version = OwningCatalogVersion(*this);
  dataType_ = stream.ReadInteger();
  subType_ = stream.ReadInteger();
  length_ = stream.ReadInteger();
  size_ = stream.ReadInteger();
  scale_ = stream.ReadInteger();
  CheckStreamedType(stream);
  collation_ = stream.ReadInteger();
  notNull_ = stream.ReadBoolean();
  if (version >= METADATA_VERSION_2_04) {
    errorCode_ = stream.ReadInteger();
    stream.ReadString(errorMessage_);
  } else {
    errorCode_ = 0;
    errorMessage_.clear();
  }
  // The order of the operands matters: for version 1.00 the left side is false, so ReadBoolean is
  // not called and no byte is consumed. The column then loads as not generated.
  generated_ = version > METADATA_VERSION_1_00 && stream.ReadBoolean();
  ReadExpression(stream, generated_, generatedExpr_, *this);
  identity_ = stream.ReadBoolean();
  identityByDefault_ = stream.ReadBoolean();
  identitySeed_ = stream.ReadInteger();
  identityIncrement_ = stream.ReadInteger();
  computed_ = stream.ReadBoolean();
  ReadExpression(stream, computed_, computedExpr_, *this);
  hasDefault_ = stream.ReadBoolean();
  ReadExpression(stream, hasDefault_, defaultExpr_, *this);
  // The column object may be loaded over earlier contents, so lists that belonged to a former
  // default are freed.
  if (!hasDefault_) {
    defaultReferencedColumns_.reset();
    defaultReferencedFunctions_.reset();
  }
  // Must come after both flags have been read, because the shared lists are kept when either of
  // them is set.
  DropReferencesIfUnused();
  compression_ = stream.ReadInteger();
  stream.ReadString(originName_);
  if (version >= METADATA_VERSION_1_07) {
    inUniqueKey_ = stream.ReadBoolean();
    inPrimaryKey_ = stream.ReadBoolean();
  } else {
    inUniqueKey_ = false;
    inPrimaryKey_ = false;
  }
}

// ----- Validation -------------------------------------------------------------------

void TQLXColumn::RaiseColumnError(const std::string& format, const std::string& value) const {
  RaiseReason(FormatText(format, {value}));
}

// The metadata error's own text with the column's type word and parent.
void TQLXColumn::RaiseReason(const std::string& reason) const {
  TQLXCatalogObject::RaiseMetadataError(reason, 0, 0);
}

// The small Raise methods keep the message texts in one place. They end in RaiseReason, which adds
// the column's type word and parent to the message.
void TQLXColumn::RaiseInvalidDataType() const {
  RaiseColumnError("The data type %s is invalid", DataTypeName(dataType_, subType_));
}
void TQLXColumn::RaiseSizeBelowMinimum(Int32 minimum) const {
  RaiseColumnError("The size is below the minimum of %s", Int32ToStr(minimum));
}
void TQLXColumn::RaiseSizeAboveMaximum(Int32 maximum) const {
  RaiseColumnError("The size is above the maximum of %s", Int32ToStr(maximum));
}
void TQLXColumn::RaiseScaleBelowMinimum(Int32 minimum) const {
  RaiseColumnError("The scale is below the minimum of %s", Int32ToStr(minimum));
}
void TQLXColumn::RaiseScaleAboveMaximum(Int32 maximum) const {
  RaiseColumnError("The scale is above the maximum of %s", Int32ToStr(maximum));
}
void TQLXColumn::RaiseInvalidIdentityType() const {
  RaiseColumnError("The data type %s is invalid for an identity column",
                   DataTypeName(dataType_, subType_));
}
void TQLXColumn::RaiseIdentityDefault() const {
  RaiseReason("Default expressions cannot be specified for identity columns");
}
void TQLXColumn::RaiseRestartNotIdentity() const {
  RaiseReason("Only identity columns can have their sequence restarted");
}
void TQLXColumn::RaiseInvalidCompression() const {
  RaiseColumnError("The compression %s is invalid", Int32ToStr(compression_));
}
void TQLXColumn::RaiseIdentityGenerated() const {
  RaiseReason("Identity columns cannot be also generated columns");
}
void TQLXColumn::RaiseGeneratedDefault() const {
  RaiseReason("Default expressions cannot be specified for generated columns");
}

void TQLXColumn::Validate() {
  TQLXCatalogObject::Validate();
  // Unset, or a code no row could hold (set through the type rules, which
  // take unknown codes as they are).
  if (dataType_ <= DT_NONE || dataType_ > DT_LAST) RaiseInvalidDataType();
  // The length limits apply to fixed character and byte types here; other types have their own
  // rules or none in this method.
  if (dataType_ == DT_CHAR || dataType_ == DT_BYTE) {
    if (length_ < MIN_COLUMN_LENGTH) RaiseSizeBelowMinimum(MIN_COLUMN_LENGTH);
    if (length_ > MAX_COLUMN_LENGTH) RaiseSizeAboveMaximum(MAX_COLUMN_LENGTH);
  }
  if (dataType_ == DT_DECIMAL) {
    if (scale_ < 0) RaiseScaleBelowMinimum(0);
    if (scale_ > DECIMAL_MAX_SCALE) RaiseScaleAboveMaximum(DECIMAL_MAX_SCALE);
  }
  // A BLOB takes a level from 0 to MAX_COLUMN_COMPRESSION, and a column of another type must have
  // 0. Changing a compressed BLOB column to INTEGER therefore fails here unless the compression is
  // reset too.
  const bool compressionValid =
      dataType_ == DT_BLOB ? compression_ >= 0 && compression_ <= MAX_COLUMN_COMPRESSION
                           : compression_ == 0;
  if (!compressionValid) RaiseInvalidCompression();
  // An identity column takes its value from the sequence, so it must be an INTEGER and cannot have
  // a default as a second source. The same reasoning keeps a generated column from being an
  // identity or having a default.
  if (identity_) {
    if (dataType_ != DT_INTEGER) RaiseInvalidIdentityType();
    if (hasDefault_) RaiseIdentityDefault();
  }
  if (generated_) {
    if (identity_) RaiseIdentityGenerated();
    if (hasDefault_) RaiseGeneratedDefault();
  }
}

void TQLXColumn::Prepare() {
  const TQLXColumns* columns = OwnerColumns();
  // A generated expression is prepared just when the column is in a list that has an owner. For a
  // column standing alone it is left unprepared without an error, while computed and default
  // expressions are prepared regardless.
  if (generatedExpr_ && columns && columns->Owner()) generatedExpr_->Prepare();
  if (computedExpr_) computedExpr_->Prepare();
  if (defaultExpr_) defaultExpr_->Prepare();
}

void TQLXColumn::Unprepare() {
  for (TQLXCompiledExpr* expr :
       {static_cast<TQLXCompiledExpr*>(generatedExpr_.get()),
        static_cast<TQLXCompiledExpr*>(computedExpr_.get()),
        static_cast<TQLXCompiledExpr*>(defaultExpr_.get())})
    if (expr) expr->Unprepare();
}

void TQLXColumn::CheckNotSystem() const {
  if (TextEquals(Name(), ROW_ID_COLUMN_NAME)) RaiseSystemObjectError();
}

// ----- Row layout ---------------------------------------------------------------------

bool TQLXColumn::IsCharacterData() const {
  // CLOB is not a data type of its own but a BLOB with subtype ST_CLOB, so both fields are needed
  // to tell. Columns that pass get a COLLATE clause in their SQL text.
  return dataType_ == DT_CHAR || (dataType_ == DT_BLOB && subType_ == ST_CLOB);
}

// ----- Origin and key flags ---------------------------------------------------------------

TQLXColumn* TQLXColumn::OriginStep() const {
  // Follows one link of the origin chain. The stored name splits into a schema, a table or view,
  // and a column; a name that fails to resolve at any of the three raises an error, so the callers
  // get a column back.
  const TQLXQualifiedName parts = SplitQualifiedName(originName_);
  // Names resolve in this column's catalog, in the schema they name (the
  // Default one when they name none): a view may read the Information schema.
  auto* catalog = dynamic_cast<TQLXSchemaCatalog*>(Catalog());
  // A missing catalog and an unknown schema lead to the same error, since both leave the pointer
  // null.
  TQLXSchemaTables* schema = catalog ? catalog->SchemaTablesNamed(parts.Schema) : nullptr;
  if (!schema)
    throw EQLXException(ecDoesNotExist,
                        FormatText("The schema %s does not exist", {parts.Schema}));
  TQLXVirtualTable* table = FindTableOrView(*schema, parts.Qualifier);
  return static_cast<TQLXColumn*>(table->Columns().FindByName(parts.LastPart, true));
}

TQLXColumn* TQLXColumn::GetOriginColumn() {
  // The walk ends at the first table reached: a base table, or a view whose
  // columns are its own.
  return originName_.empty() ? this : OriginStep();
}

void TQLXColumn::ResolveKeyFlags() {
  // Cleared first, so each early return below leaves the column marked as part of no key.
  inUniqueKey_ = false;
  inPrimaryKey_ = false;
  // Through any view to a base-table column; a chain that returns to where
  // it was never ends, so the walk is bounded by the tables there can be.
  const TQLXColumn* column = this;
  const TQLXBaseTable* table = nullptr;
  for (Int32 step = 0; step <= MAX_TABLE_AND_VIEW_COUNT && !column->originName_.empty(); ++step) {
    // With view V2 over view V1 over table T, step 0 reaches the column in V1, whose owner is no
    // base table, and step 1 reaches the column in T and ends the loop. The table pointer is set
    // anew in each step, so it stays null until a base table is met.
    column = column->OriginStep();
    const TQLXColumns* columns = column->OwnerColumns();
    table = columns ? dynamic_cast<const TQLXBaseTable*>(columns->Owner()) : nullptr;
    if (table) break;
  }
  // Null when the column has no origin name, when the chain ends at a column a view makes itself,
  // or when the bound was reached. None of these belongs to a key. A base table's own column,
  // having no origin, ends here too.
  if (!table) return;
  const TQLXConstraints& constraints = table->Constraints();
  for (Int32 i = 0; i < constraints.Count(); ++i) {
    const TQLXConstraint* constraint = constraints.GetItem(i);
    const TQLXConstraintType type = constraint->ConstraintType();
    if (type != CONSTRAINT_TYPE_PRIMARY_KEY && type != CONSTRAINT_TYPE_UNIQUE) continue;
    // A constraint may have no column list, which the loop below tests for. Matching is by column
    // ID, so a renamed column is still found.
    const TQLXConstraintColumns* keyColumns = constraint->Columns();
    bool holds = false;
    for (Int32 j = 0; keyColumns && j < keyColumns->Count() && !holds; ++j)
      holds = keyColumns->GetItem(j)->ColumnID() == column->ID();
    if (!holds) continue;
    (type == CONSTRAINT_TYPE_PRIMARY_KEY ? inPrimaryKey_ : inUniqueKey_) = true;
    // The first key that holds the column decides, in constraint order, so one call sets at most
    // one of the two flags.
    return;
  }
}

// ----- ALTER TABLE -------------------------------------------------------------------------

void TQLXColumn::SetRestartIdentity(bool on) {
  // Refused just when switching on; switching off is accepted for a column of any kind.
  if (on && !identity_) RaiseRestartNotIdentity();
  restartIdentity_ = on;
}

// Called on the changed column with the former one as old. The two base flags are set in every
// case; the rest depends on what differs. Growing a CHAR column from length 10 to 20, for
// instance, sets rowsChange, which adds the restructure and row flags and then marks the
// dependents.
TQLXRestructureFlags TQLXColumn::GetRestructureFlags(TQLXColumn& old) {
  TQLXRestructureFlags flags{rbColumnsChanged, rbColumnAltered};
  // Texts compare ignoring the case of names but not of literals: a literal
  // whose case changed changes the stored values.
  const bool generatedTextChanged =
      generated_ && old.generated_ &&
      !EqualExpressions(generatedExpr_.get(), old.generatedExpr_.get());
  // A computed value takes no room in the row (see ComputeRowLayout), so a new computed text does
  // not rewrite rows. It still counts as a shape change, because keys, checks and indexes that
  // depend on the column see other values.
  const bool computedTextChanged =
      computed_ && old.computed_ &&
      !EqualExpressions(computedExpr_.get(), old.computedExpr_.get());
  const bool rowsChange = dataType_ != old.dataType_ || length_ != old.length_ ||
                          size_ != old.size_ || generated_ != old.generated_ ||
                          generatedTextChanged || computed_ != old.computed_;
  const bool shapeChange = rowsChange || collation_ != old.collation_ || computedTextChanged;
  if (rowsChange) flags |= {rbRestructure, rbAlterRows};
  if (dataType_ == DT_BLOB && compression_ != old.compression_)
    flags |= {rbRestructure, rbAlterRows};
  // Only adding NOT NULL needs a check of the existing rows. Removing it cannot make a row
  // invalid, so it sets no flag.
  if (notNull_ && !old.notNull_) flags |= {rbConstraintsChanged, rbCheckAltered};
  if (shapeChange) flags |= MarkDependentsChanged();
  // -1 cuts the tie to the old column when the generating text changed, because the values stored
  // there came from the old expression. Otherwise the new column keeps the old one's index.
  sourceColumnIndex_ = generatedTextChanged ? -1 : old.sourceColumnIndex_;
  return flags;
}

TQLXRestructureFlags TQLXColumn::MarkDependentsChanged() {
  TQLXRestructureFlags flags;
  // The dependents are gathered again before they are used, so constraints or indexes changed
  // earlier in the same operation are taken into account.
  RefreshDependents();
  if (!HasDependents()) return flags;
  TQLXSelectedConfigObjects& dependents = *GetDependents();
  for (Int32 i = 0; i < dependents.Count(); ++i) {
    TQLXConfigObject* dependent = dependents.GetItem(i);
    if (auto* constraint = dynamic_cast<TQLXConstraint*>(dependent)) {
      // The mark is set on the constraint itself, while the returned flags tell the caller what
      // kind of work is due. Both are needed: the flags do not say which constraint it was.
      constraint->SetComparedMark(true);
      switch (constraint->ConstraintType()) {
        case CONSTRAINT_TYPE_PRIMARY_KEY:
        case CONSTRAINT_TYPE_FOREIGN_KEY:
        case CONSTRAINT_TYPE_UNIQUE:
          // A key is enforced through an index, so a change of its column means rebuilding indexes
          // as well as checking the constraint. A check constraint, below, needs just the check.
          flags |= {rbRestructure, rbRebuildIndexes, rbConstraintsChanged, rbKeyAltered};
          break;
        case CONSTRAINT_TYPE_CHECK:
          flags |= {rbConstraintsChanged, rbCheckAltered};
          break;
        default:
          break;
      }
      continue;
    }
    auto* index = dynamic_cast<TQLXIndex*>(dependent);
    if (!index) continue;
    // Indexes that belong to keys are skipped, as the key constraints above already ask for their
    // rebuild.
    if (index->IndexType() != INDEX_TYPE_INDEX && index->IndexType() != INDEX_TYPE_TEXT) continue;
    index->SetRebuildMark(true);
    flags |= {rbRestructure, rbRebuildIndexes, rbIndexAltered};
    const TQLXIndexColumns& indexColumns = index->IndexColumns();
    // A column's collation is part of how its index is ordered, so index columns naming this
    // column take it over before the rebuild. The others in the same index keep theirs.
    for (Int32 j = 0; j < indexColumns.Count(); ++j)
      if (indexColumns.GetItem(j)->ColumnID() == ID())
        indexColumns.GetItem(j)->DeriveCollationFromColumn(this);
  }
  return flags;
}

// ----- SQL text ---------------------------------------------------------------------------

std::string TQLXColumn::GetDefinitionSQL(bool withDescription) const {
  std::string sql = DataTypeSQL(dataType_, subType_, length_, scale_);
  if (IsCharacterData()) sql += " COLLATE " + QuoteName(CollationNameOf(*this, collation_));
  if (dataType_ == DT_BLOB && compression_ != 0) sql += " COMPRESSION " + Int32ToStr(compression_);
  // The chain writes one source of values at most, with generated first, then identity, computed
  // and default. An identity with seed 100 and increment 10 that is not by default gives GENERATED
  // ALWAYS AS IDENTITY (START WITH 100, INCREMENT BY 10).
  if (generated_) {
    sql += " GENERATED ALWAYS AS " + TrimForSQL(ExprText(generatedExpr_.get()));
  } else if (identity_) {
    sql += identityByDefault_ ? " GENERATED BY DEFAULT AS IDENTITY (START WITH "
                              : " GENERATED ALWAYS AS IDENTITY (START WITH ";
    sql += Int32ToStr(identitySeed_) + ", INCREMENT BY " + Int32ToStr(identityIncrement_) + ")";
  } else if (computed_) {
    sql += " COMPUTED ALWAYS AS " + TrimForSQL(ExprText(computedExpr_.get()));
  } else if (hasDefault_) {
    sql += " DEFAULT " + TrimForSQL(ExprText(defaultExpr_.get()));
  }
  // The error code and message belong to the NOT NULL clause, so they are left out when the column
  // is nullable or the code is 0, even if a message is stored.
  if (notNull_) {
    sql += " NOT NULL";
    if (errorCode_ != 0)
      sql += " ERROR CODE " + Int32ToStr(errorCode_) + " MESSAGE " + QuoteString(errorMessage_);
  }
  if (withDescription && !Description().empty())
    sql += " DESCRIPTION " + QuoteString(TrimForSQL(Description()));
  return sql;
}

std::string TQLXColumn::GetCreateSQL(Int32) const {
  return QuoteName(Name()) + " " + GetDefinitionSQL(true);
}

std::string TQLXColumn::GetDropSQL(Int32) const {
  return "DROP COLUMN " + QuoteName(Name());
}

void TQLXColumn::BuildAlterSQL(Int32 kind, TQLXConfigObject* other, Int32) {
  // Cleared first, so a column without changes, or an unknown kind, leaves an empty text and not
  // the statement of an earlier call.
  alterSQL_.clear();
  switch (kind) {
    case ALTER_KIND_NEW:
      alterSQL_ = "ADD COLUMN " + GetCreateSQL(0);
      break;
    case ALTER_KIND_CHANGED: {
      const auto* changed = dynamic_cast<const TQLXColumn*>(other);
      if (!changed || IsEqual(*changed, false)) break;
      // This column supplies the name to alter and the other one the new definition. The
      // definition is asked for without its description, and the DESCRIPTION clause is then
      // written even when empty; otherwise removing a description would leave no trace in the
      // statement.
      alterSQL_ = "ALTER COLUMN " + QuoteName(Name()) + " AS " + changed->GetDefinitionSQL(false) +
                  " DESCRIPTION " + QuoteString(TrimForSQL(changed->Description()));
      break;
    }
    case ALTER_KIND_DROPPED:
      alterSQL_ = GetDropSQL(0);
      break;
    default:
      break;
  }
}

// ----- References ----------------------------------------------------------------------------

TQLXSelectedColumns& TQLXColumn::GetDependentColumns() {
  return EnsureList(dependentColumns_, *this);
}

TQLXSelectedColumns& TQLXColumn::ReferencedColumns() {
  return EnsureList(referencedColumns_, *this);
}

bool TQLXColumn::HasReferencedColumns() const {
  return referencedColumns_ && referencedColumns_->Count() > 0;
}

TQLXSelectedConfigObjects& TQLXColumn::ReferencedFunctions() {
  return EnsureList(referencedFunctions_, *this);
}

TQLXSelectedColumns& TQLXColumn::DefaultReferencedColumns() {
  return EnsureList(defaultReferencedColumns_, *this);
}

TQLXSelectedConfigObjects& TQLXColumn::DefaultReferencedFunctions() {
  return EnsureList(defaultReferencedFunctions_, *this);
}

namespace {

// The column of the own list a column node reads, unless it is self.
TQLXColumn* ReadColumn(const TQLXExprToken& node, const TQLXColumn& self) {
  const TQLXColumns* columns = self.OwnerColumns();
  TQLXColumn* column = columns ? OwnColumnOf(node, *columns) : nullptr;
  // A column that names itself is not recorded. This keeps it out of its own lists, and
  // RenameReference makes up for it with its self test.
  return column != &self ? column : nullptr;
}

}  // namespace

void TQLXColumn::RecordColumnReference(const TQLXExprToken& node) {
  // Entries are added as they are met, so repeated reads give duplicates until SortReferences
  // runs. A node that resolves to no column of this list is passed over.
  if (TQLXColumn* column = ReadColumn(node, *this)) ReferencedColumns().Add(column);
}

void TQLXColumn::RecordFunctionReference(const TQLXExprToken&, TQLXConfigObject* function) {
  // Set even when the function object is null, so a call that cannot be listed as a reference is
  // still known to have been made.
  callsFunctions_ = true;
  if (function) ReferencedFunctions().Add(function);
}

void TQLXColumn::RecordDefaultColumnReference(const TQLXExprToken& node) {
  if (TQLXColumn* column = ReadColumn(node, *this)) DefaultReferencedColumns().Add(column);
}

void TQLXColumn::RecordDefaultFunctionReference(const TQLXExprToken&,
                                                TQLXConfigObject* function) {
  if (function) DefaultReferencedFunctions().Add(function);
}

void TQLXColumn::SortReferences() {
  SortUnique(referencedColumns_.get());
  SortUnique(referencedFunctions_.get());
}

void TQLXColumn::SortDefaultReferences() {
  SortUnique(defaultReferencedColumns_.get());
  SortUnique(defaultReferencedFunctions_.get());
}

// Undoes both directions of the link. It reaches into the columns this one read, so those columns
// must still exist when it is called.
void TQLXColumn::ClearReferences() {
  if (referencedColumns_) {
    // Each column read may list this one as a dependent. Those entries are extracted by ID,
    // repeatedly, until none is left, and this has to happen before the list of columns read is
    // cleared, as it is the way to find them.
    for (Int32 i = 0; i < referencedColumns_->Count(); ++i) {
      TQLXSelectedColumns* readers = referencedColumns_->GetItem(i)->dependentColumns_.get();
      if (!readers) continue;
      while (TQLXConfigObject* self = readers->FindByID(ID(), false)) readers->Extract(self);
    }
    referencedColumns_->Clear();
  }
  if (referencedFunctions_) referencedFunctions_->Clear();
  callsFunctions_ = false;
}

void TQLXColumn::ClearDefaultReferences() {
  if (defaultReferencedColumns_) defaultReferencedColumns_->Clear();
  if (defaultReferencedFunctions_) defaultReferencedFunctions_->Clear();
}

// One pair of lists serves the generated and the computed expression, so it goes when neither flag
// is left. The setters clear their own flag before calling this; in the other order the test would
// find it still set and keep the lists.
void TQLXColumn::DropReferencesIfUnused() {
  if (generated_ || computed_) return;
  ClearReferences();
  referencedColumns_.reset();
  referencedFunctions_.reset();
}

// ----- Properties ----------------------------------------------------------------------------

void TQLXColumn::StoreType(Int32 dataType, Int32 subType, Int32 length, Int32 size, Int32 scale,
                           Int32 collation) {
  // The common end of the type setters. It writes the six fields together and returns when none of
  // them differs, so setting a type to what it already is leaves the column unmodified.
  if (dataType == dataType_ && subType == subType_ && length == length_ && size == size_ &&
      scale == scale_ && collation == collation_)
    return;
  const bool collationChanged = collation != collation_;
  dataType_ = dataType;
  subType_ = subType;
  length_ = length;
  size_ = size;
  scale_ = scale;
  collation_ = collation;
  SetModified(true);
  // Key indexes hold their own copy of the collation, so they are updated after the field is
  // stored, because PassCollationToTable reads it from there.
  if (collationChanged) PassCollationToTable();
}

void TQLXColumn::SetDataType(Int32 value) {
  // The type rules adjust dependent fields in place, so they work on local copies. If they were
  // given the members directly, StoreType would find old and new values equal and the change would
  // go unmarked.
  Int32 dataType = dataType_, subType = subType_, length = length_, size = size_, scale = scale_,
        collation = collation_;
  SetTypeDataType(GetCharacterSet(), value, dataType, subType, length, size, scale, collation);
  StoreType(dataType, subType, length, size, scale, collation);
}

void TQLXColumn::SetSubType(Int32 value) {
  // Same scheme as SetDataType, one level down: the data type stays and the fields that depend on
  // the subtype may be adjusted.
  Int32 subType = subType_, length = length_, size = size_, scale = scale_, collation = collation_;
  SetTypeSubType(GetCharacterSet(), dataType_, value, subType, length, size, scale, collation);
  StoreType(dataType_, subType, length, size, scale, collation);
}

void TQLXColumn::SetLength(Int32 value) {
  Int32 length = length_, size = size_;
  // Rows keep a 2-byte length prefix for variable-length data.
  SetTypeLength(GetCharacterSet(), dataType_, subType_, value, length, size, true);
  StoreType(dataType_, subType_, length, size, scale_, collation_);
}

void TQLXColumn::SetScale(Int32 value) {
  Int32 scale = scale_;
  SetTypeScale(dataType_, subType_, value, scale);
  StoreType(dataType_, subType_, length_, size_, scale, collation_);
}

void TQLXColumn::SetCollation(Int32 value) {
  Int32 collation = collation_;
  SetTypeCollation(dataType_, subType_, value, collation);
  StoreType(dataType_, subType_, length_, size_, scale_, collation);
}

void TQLXColumn::SetCaseInsensitive(bool on) {
  // Switches the one flag in the collation number and keeps its other bits. Going through
  // SetCollation applies the type rules and updates the key indexes.
  SetCollation(on ? collation_ | COLLATION_CASE_INSENSITIVE
                  : collation_ & ~COLLATION_CASE_INSENSITIVE);
}

// Applies to columns of a base table; in a view, or outside a table, it does nothing. Indexes of
// other types are left alone here and take their collation in MarkDependentsChanged.
void TQLXColumn::PassCollationToTable() {
  const TQLXColumns* columns = OwnerColumns();
  auto* table = columns ? dynamic_cast<TQLXBaseTable*>(columns->Owner()) : nullptr;
  if (!table) return;
  const TQLXIndexes& indexes = table->Indexes();
  for (Int32 i = 0; i < indexes.Count(); ++i) {
    const TQLXIndex* index = indexes.GetItem(i);
    const TQLXIndexType type = index->IndexType();
    if (type != INDEX_TYPE_PRIMARY_KEY && type != INDEX_TYPE_FOREIGN_KEY &&
        type != INDEX_TYPE_UNIQUE)
      continue;
    const TQLXIndexColumns& keyColumns = index->IndexColumns();
    for (Int32 j = 0; j < keyColumns.Count(); ++j)
      if (keyColumns.GetItem(j)->ColumnID() == ID()) keyColumns.GetItem(j)->SetCollation(collation_);
  }
}

void TQLXColumn::SetNotNull(bool value) {
  StoreChanged(*this, notNull_, value);
}
void TQLXColumn::SetErrorCode(Int32 value) {
  StoreChanged(*this, errorCode_, value);
}
void TQLXColumn::SetErrorMessage(const std::string& value) {
  StoreChanged(*this, errorMessage_, value);
}

void TQLXColumn::SetGenerated(bool value) {
  if (value == generated_) return;
  if (value) {
    // A column is generated or computed but not both, so the other kind is switched off first. The
    // two setters call each other, but the inner call passes false, and that branch does not call
    // back.
    SetComputed(false);
    generatedExpr_ = std::make_unique<TQLXGeneratedColumnExpr>(*this);
    generated_ = true;
    SetReadOnly(true);
  } else {
    // The flag is cleared before the references are dropped, as DropReferencesIfUnused tests it.
    // The same order holds in SetComputed.
    generated_ = false;
    generatedExpr_.reset();
    DropReferencesIfUnused();
  }
  SetModified(true);
}

void TQLXColumn::SetComputed(bool value) {
  if (value == computed_) return;
  if (value) {
    SetGenerated(false);
    computedExpr_ = std::make_unique<TQLXComputedColumnExpr>(*this);
    computed_ = true;
    SetReadOnly(true);
  } else {
    computed_ = false;
    computedExpr_.reset();
    DropReferencesIfUnused();
  }
  SetModified(true);
}

void TQLXColumn::SetIdentity(bool value) {
  StoreChanged(*this, identity_, value);
}
void TQLXColumn::SetIdentityByDefault(bool value) {
  StoreChanged(*this, identityByDefault_, value);
}
void TQLXColumn::SetIdentitySeed(Int32 value) {
  StoreChanged(*this, identitySeed_, value);
}
void TQLXColumn::SetIdentityIncrement(Int32 value) {
  StoreChanged(*this, identityIncrement_, value);
}

void TQLXColumn::SetHasDefault(bool value) {
  if (value == hasDefault_) return;
  hasDefault_ = value;
  if (value) {
    // The new expression starts without a text; the caller fills it in. A default on an identity
    // or generated column is accepted here and refused later by Validate, so the properties can be
    // set in any order.
    defaultExpr_ = std::make_unique<TQLXDefaultColumnExpr>(*this);
  } else {
    defaultExpr_.reset();
    defaultReferencedColumns_.reset();
    defaultReferencedFunctions_.reset();
  }
  SetModified(true);
}

void TQLXColumn::SetCompression(Int32 value) {
  StoreChanged(*this, compression_, value);
}

void TQLXColumn::SetOriginName(const std::string& value) {
  if (TextEquals(value, originName_)) return;
  originName_ = value;
  SetModified(true);
}

// ---------------------------------------------------------------------------
// TQLXColumns

TQLXColumns::~TQLXColumns() = default;

std::unique_ptr<TQLXConfigObject> TQLXColumns::CreateMember() {
  return TQLXColumn::Create(Root(), Catalog());
}

TQLXColumn* TQLXColumns::GetItem(Int32 index) const {
  return static_cast<TQLXColumn*>(TQLXCatalogObjects::GetItem(index));
}

std::string TQLXColumns::GetParentName() const {
  // A temporary view (a derived table's) is known by the name it was loaded as.
  const TQLXConfigObject* owner = Owner();
  // The first cast accepts tables as well as views, so the second takes base tables out again. A
  // temporary table thus keeps the name the base class gives.
  const bool temporaryView = owner && owner->Temporary() && !owner->LoadedName().empty() &&
                             dynamic_cast<const TQLXVirtualTable*>(owner) &&
                             !dynamic_cast<const TQLXBaseTable*>(owner);
  return temporaryView ? owner->LoadedName() : TQLXCatalogObjects::GetParentName();
}

Int64 TQLXColumns::GetMemorySize() const {
  Int64 size = TQLXCatalogObjects::GetMemorySize();
  for (const auto& list : derived_)
    if (list) size += list->GetMemorySize();
  return size;
}

void TQLXColumns::Validate() {
  TQLXCatalogObjects::Validate();
  // A column's setters do not refresh the layout, so offsets and lists by kind are brought up to
  // date here, after the members have passed their checks.
  ComputeRowLayout();
}

void TQLXColumns::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXCatalogObjects::Assign(source, flag);
  // A list that owns its members has just received copies whose references still name the source's
  // columns. A list that merely borrows columns leaves their references alone, since they belong
  // to another list.
  if (OwnsMembers()) RebindReferences();
  ComputeRowLayout();
}

void TQLXColumns::LoadFromStream(TQLXMemoryStream& stream) {
  TQLXCatalogObjects::LoadFromStream(stream);
  ComputeRowLayout();
}

void TQLXColumns::Prepare() {
  TQLXCatalogObjects::Prepare();
  // The links are worked out from what the expressions were found to read, so they are made after
  // the base class has prepared the list.
  LinkDependentColumns();
}

const TQLXSystemTableDef& TQLXColumns::SystemTableDef() {
  // Built on the first call and then shared, so the returned reference stays valid for the rest of
  // the program.
  static const TQLXSystemTableDef def = {
      "TableColumns",
      {SysVarChar("TableName", 40),      SysVarChar("Name", 40),
       SysClob("Description"),           SysVarChar("Type", 30),
       SysVarChar("Collation", 40),      SysInteger("Length"),
       SysInteger("Precision"),          SysInteger("Scale"),
       SysInteger("BlobCompression"),    SysBoolean("Nullable"),
       SysInteger("ErrorCode"),          SysClob("ErrorMessage"),
       SysBoolean("Generated"),          SysVarChar("GeneratedWhen", 15),
       SysClob("GenerateExpr"),          SysBoolean("Identity"),
       SysInteger("IdentitySeed"),       SysInteger("IdentityIncrement"),
       SysBoolean("Computed"),           SysClob("ComputeExpr"),
       SysClob("DefaultExpr"),           SysInteger("OrdinalPos"),
       SysClob("CreateSQL", true),       SysClob("DropSQL", true)},
      {"TableName", "Name"}};
  return def;
}

// Recomputes offsets, row size and the lists by kind from scratch. The lists are cleared and not
// freed, so a reference obtained earlier from a Get... method stays valid and shows the new
// contents.
void TQLXColumns::ComputeRowLayout() {
  rowDataSize_ = ROW_HEADER_SIZE;
  for (auto& list : derived_)
    if (list) list->Clear();
  for (Int32 i = 0; i < Count(); ++i) {
    TQLXColumn* column = GetItem(i);
    // A borrowing list must not move columns within the rows of the table that owns them, so it
    // adds up the row size but stores no offsets.
    if (OwnsMembers()) column->SetRowOffset(rowDataSize_);
    if (column->DataType() == DT_BLOB) Derived(dlBlob).Add(column);
    if (column->NotNull()) Derived(dlNotNull).Add(column);
    if (column->Generated()) Derived(dlGenerated).Add(column);
    if (column->Identity()) Derived(dlIdentity).Add(column);
    if (column->Computed()) Derived(dlComputed).Add(column);
    if (column->HasDefault()) Derived(dlDefault).Add(column);
    // Computed columns take no room. For widths 4, computed, 10, the offsets are the header size,
    // the header size plus 4 and the header size plus 4 again, and the row size is the header size
    // plus 14. The computed column's offset is thus not a place of its own.
    if (!column->Computed()) rowDataSize_ += column->GetRowWidth();
  }
}

// Inverts the reference lists in three passes: clear, link, sort. If column 3 is computed from
// columns 1 and 2, both of them get column 3 as a dependent. Without the first pass, readers that
// no longer exist or no longer read the column would remain.
void TQLXColumns::LinkDependentColumns() {
  for (Int32 i = 0; i < Count(); ++i) {
    TQLXColumn* column = GetItem(i);
    if (column->HasDependentColumns()) column->GetDependentColumns().Clear();
  }
  for (Int32 j = 0; j < Count(); ++j) {
    TQLXColumn* reader = GetItem(j);
    // Default expressions are left out: their references are in separate lists and do not make one
    // column depend on another here.
    if ((!reader->Generated() && !reader->Computed()) || !reader->HasReferencedColumns()) continue;
    TQLXSelectedColumns& read = reader->ReferencedColumns();
    for (Int32 i = 0; i < Count(); ++i) {
      TQLXColumn* column = GetItem(i);
      if (i != j && read.FindByID(column->ID(), false)) column->GetDependentColumns().Add(reader);
    }
  }
  for (Int32 i = 0; i < Count(); ++i) {
    TQLXColumn* column = GetItem(i);
    if (!column->HasDependentColumns()) continue;
    column->GetDependentColumns().SortByID();
    column->GetDependentColumns().RemoveDuplicateIDs();
  }
}

// Swaps the entries of copied lists for this list's own members with the same IDs. Without it, a
// copy would go on pointing into the source list and would be left with dangling pointers once
// that is freed.
void TQLXColumns::RebindReferences() {
  for (Int32 i = 0; i < Count(); ++i) {
    TQLXColumn* column = GetItem(i);
    if (column->HasReferencedColumns()) RebindSelection(&column->ReferencedColumns(), *this);
    if (column->HasDependentColumns()) RebindSelection(&column->GetDependentColumns(), *this);
    if (column->HasDefault()) RebindSelection(&column->DefaultReferencedColumns(), *this);
  }
}

TQLXSelectedColumns& TQLXColumns::Derived(TDerivedList which) {
  // The list is created on first request and owned by this object, though the columns in it are
  // not. A Get... method may thus return an empty list, while the Has... methods answer without
  // creating one.
  std::unique_ptr<TQLXSelectedColumns>& list = derived_[which];
  if (!list) {
    list = std::make_unique<TQLXSelectedColumns>(Root());
    list->SetOwner(this);
  }
  return *list;
}

bool TQLXColumns::HasDerived(TDerivedList which) const {
  return derived_[which] && derived_[which]->Count() > 0;
}

bool TQLXColumns::HasBlobColumns() const {
  return HasDerived(dlBlob);
}
TQLXSelectedColumns& TQLXColumns::GetBlobColumns() {
  return Derived(dlBlob);
}
bool TQLXColumns::HasNotNullColumns() const {
  return HasDerived(dlNotNull);
}
TQLXSelectedColumns& TQLXColumns::GetNotNullColumns() {
  return Derived(dlNotNull);
}
bool TQLXColumns::HasGeneratedColumns() const {
  return HasDerived(dlGenerated);
}
TQLXSelectedColumns& TQLXColumns::GetGeneratedColumns() {
  return Derived(dlGenerated);
}
bool TQLXColumns::HasIdentityColumns() const {
  return HasDerived(dlIdentity);
}
TQLXSelectedColumns& TQLXColumns::GetIdentityColumns() {
  return Derived(dlIdentity);
}
TQLXSelectedColumns& TQLXColumns::GetComputedColumns() {
  return Derived(dlComputed);
}
bool TQLXColumns::HasDefaultColumns() const {
  return HasDerived(dlDefault);
}
TQLXSelectedColumns& TQLXColumns::GetDefaultColumns() {
  return Derived(dlDefault);
}

}  // namespace qlx
