#include "qlxindex.h"

#include "qlxcolumn.h"
#include "qlxcommon.h"
#include "qlxenv.h"
#include "qlxstring.h"
#include "qlxtype.h"

namespace qlx {

namespace {

bool IsConstraintIndex(TQLXIndexType type) {
  return type >= INDEX_TYPE_PRIMARY_KEY && type <= INDEX_TYPE_UNIQUE;
}

}  // namespace

Int32 MinimumIndexPageSize(Int32 keySize) {
  return RoundUpToMultiple(4 * (keySize + 10) + 11, 8);
}

// ---------------------------------------------------------------------------
// TQLXIndexColumn

TQLXIndex* TQLXIndexColumn::OwnerIndex() const {
  return Owner() ? dynamic_cast<TQLXIndex*>(Owner()->Owner()) : nullptr;
}

namespace {

TQLXColumns* ColumnsOfIndex(const TQLXIndex* index) {
  TQLXIndexes* indexes = index ? index->OwnerIndexes() : nullptr;
  return indexes ? indexes->GetColumns() : nullptr;
}

}  // namespace

TQLXColumn* TQLXIndexColumn::FindColumn() const {
  if (cachedColumn_) return cachedColumn_;
  TQLXColumns* columns = ColumnsOfIndex(OwnerIndex());
  if (!columns) return nullptr;
  cachedColumn_ = static_cast<TQLXColumn*>(columns->FindByID(columnID_, false));
  return cachedColumn_;
}

TQLXColumn* TQLXIndexColumn::GetColumn() {
  if (cachedColumn_) return cachedColumn_;
  TQLXColumns* columns = ColumnsOfIndex(OwnerIndex());
  if (!columns) return nullptr;
  cachedColumn_ = static_cast<TQLXColumn*>(columns->FindByID(columnID_, true));
  return cachedColumn_;
}

std::string TQLXIndexColumn::GetName() const {
  TQLXColumn* column = FindColumn();
  return column ? column->GetName() : std::string();
}

void TQLXIndexColumn::ResetDependents() {
  TQLXCatalogObject::ResetDependents();
  cachedColumn_ = nullptr;
}

Int32 TQLXIndexColumn::CollationOf(const TQLXColumn& column) const {
  const TQLXIndex* index = OwnerIndex();
  if (index && index->IndexType() == INDEX_TYPE_TEXT)
    return column.Collation() | (1 << COLLATION_CI);
  return column.Collation();
}

void TQLXIndexColumn::SetColumn(TQLXColumn* column) {
  cachedColumn_ = column;
  if (!column || column->ID() == columnID_) return;
  columnID_ = column->ID();
  if (column->IsCharacterData()) collation_ = CollationOf(*column);
  collationFromColumn_ = true;
  SetModified(true);
}

void TQLXIndexColumn::SetColumnID(Int32 value) {
  if (value == columnID_) return;
  columnID_ = value;
  cachedColumn_ = nullptr;
  SetModified(true);
}

void TQLXIndexColumn::SetCollation(Int32 collation) {
  TQLXColumn* column = GetColumn();
  if (!column || !column->IsCharacterData()) return;
  collationFromColumn_ = false;
  StoreChanged(*this, collation_, collation);
}

void TQLXIndexColumn::SetDescending(bool flag) {
  StoreChanged(*this, descending_, flag);
}

void TQLXIndexColumn::DeriveCollationFromColumn(TQLXColumn* column) {
  if (!column) return;
  if (!column->IsCharacterData()) {
    collationFromColumn_ = true;
    StoreChanged(*this, collation_, 0);
  } else if (collationFromColumn_) {
    StoreChanged(*this, collation_, CollationOf(*column));
  }
}

void TQLXIndexColumn::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXCatalogObject::Assign(source, flag);
  const auto* other = dynamic_cast<const TQLXIndexColumn*>(&source);
  if (!other) return;
  columnID_ = other->columnID_;
  collation_ = other->collation_;
  collationFromColumn_ = other->collationFromColumn_;
  descending_ = other->descending_;
}

bool TQLXIndexColumn::IsEqual(const TQLXConfigObject& other, bool compareIDs) const {
  if (!TQLXCatalogObject::IsEqual(other, compareIDs)) return false;
  const auto* column = dynamic_cast<const TQLXIndexColumn*>(&other);
  if (!column) return false;
  if (compareIDs ? columnID_ != column->columnID_ : !TextEquals(GetName(), column->GetName()))
    return false;
  return collation_ == column->collation_ && collationFromColumn_ == column->collationFromColumn_ &&
         descending_ == column->descending_;
}

void TQLXIndexColumn::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  TQLXCatalogObject::SaveToStream(stream, keyOnly);
  if (keyOnly) {
    stream.WriteString(GetName());
    stream.WriteInteger(collation_);
    return;
  }
  stream.WriteInteger(columnID_);
  stream.WriteInteger(collation_);
  stream.WriteBoolean(collationFromColumn_);
  stream.WriteBoolean(descending_);
}

void TQLXIndexColumn::LoadFromStream(TQLXMemoryStream& stream) {
  TQLXCatalogObject::LoadFromStream(stream);
  columnID_ = stream.ReadInteger();
  collation_ = stream.ReadInteger();
  collationFromColumn_ = stream.ReadBoolean();
  descending_ = stream.ReadBoolean();
  cachedColumn_ = nullptr;
}

// ---------------------------------------------------------------------------
// TQLXIndexColumns

std::unique_ptr<TQLXConfigObject> TQLXIndexColumns::CreateMember() {
  return std::make_unique<TQLXIndexColumn>(Root(), Catalog());
}

TQLXIndexColumn* TQLXIndexColumns::GetItem(Int32 index) const {
  return static_cast<TQLXIndexColumn*>(TQLXCatalogObjects::GetItem(index));
}

void TQLXIndexColumns::Changed() {
  const auto* index = dynamic_cast<const TQLXIndex*>(Owner());
  if (index && index->IndexType() == INDEX_TYPE_TEXT) {
    keySize_ = CharacterSetCharSize(index->GetCharacterSet()) * index->IndexedWordLength() + 3;
  } else {
    keySize_ = 0;
    for (Int32 i = 0; i < Count(); ++i)
      if (const TQLXColumn* column = GetItem(i)->FindColumn()) keySize_ += column->GetKeySize();
  }
  minimumPageSize_ = MinimumIndexPageSize(keySize_);
}

void TQLXIndexColumns::Validate() {
  TQLXCatalogObjects::Validate();
  Changed();
}

void TQLXIndexColumns::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXCatalogObjects::Assign(source, flag);
  if (const auto* other = dynamic_cast<const TQLXIndexColumns*>(&source)) {
    keySize_ = other->keySize_;
    minimumPageSize_ = other->minimumPageSize_;
  }
}

void TQLXIndexColumns::SetKeySize(Int32 value) {
  if (value == keySize_) return;
  keySize_ = value;
  minimumPageSize_ = MinimumIndexPageSize(value);
}

// ---------------------------------------------------------------------------
// TQLXIndex

TQLXIndex::TQLXIndex(TQLXConfigObject* root, TQLXConfigObject* catalog)
    : TQLXCatalogObject(root, catalog),
      columns_(std::make_unique<TQLXIndexColumns>(root, catalog)) {
  columns_->SetOwner(this);
}

TQLXIndex::~TQLXIndex() = default;

TQLXIndexes* TQLXIndex::OwnerIndexes() const {
  return dynamic_cast<TQLXIndexes*>(Owner());
}

Int32 TQLXIndex::GetCharacterSet() const {
  return Owner() ? Owner()->GetCharacterSet() : TQLXCatalogObject::GetCharacterSet();
}

void TQLXIndex::SetHidden(bool flag) {
  if (flag == Hidden()) return;
  TQLXCatalogObject::SetHidden(flag);
  SetModified(true);
}

void TQLXIndex::SetSystem(bool flag) {
  TQLXCatalogObject::SetSystem(flag);
  columns_->SetSystem(flag);
}

void TQLXIndex::SetTemporary(bool flag) {
  TQLXCatalogObject::SetTemporary(flag);
  columns_->SetTemporary(flag);
}

void TQLXIndex::SetTransient(bool flag) {
  TQLXCatalogObject::SetTransient(flag);
  columns_->SetTransient(flag);
}

Int64 TQLXIndex::GetMemorySize() const {
  return TQLXCatalogObject::GetMemorySize() + sizeof(TQLXIndex) - sizeof(TQLXCatalogObject) +
         TextLength(wordGeneratorName_) + columns_->GetMemorySize();
}

Int32 TQLXIndex::GetObjectCount() const {
  return TQLXCatalogObject::GetObjectCount() + columns_->GetObjectCount();
}

void TQLXIndex::ResetAllDependents() {
  TQLXCatalogObject::ResetAllDependents();
  columns_->ResetAllDependents();
}

void TQLXIndex::SetIndexType(TQLXIndexType value) {
  StoreChanged(*this, indexType_, value);
}
void TQLXIndex::SetConstraintID(Int32 value) {
  StoreChanged(*this, constraintID_, value);
}
void TQLXIndex::SetIndexedWordLength(Int32 value) {
  StoreChanged(*this, indexedWordLength_, value);
}
void TQLXIndex::SetFilterTypeColumnID(Int32 value) {
  StoreChanged(*this, filterTypeColumnID_, value);
}

void TQLXIndex::SetWordGeneratorName(const std::string& value) {
  if (TextEquals(value, wordGeneratorName_)) return;
  wordGeneratorName_ = value;
  SetModified(true);
}

std::string TQLXIndex::ColumnNameOf(Int32 id) const {
  TQLXColumns* columns = ColumnsOfIndex(this);
  TQLXConfigObject* column = columns ? columns->FindByID(id, false) : nullptr;
  return column ? column->GetName() : std::string();
}

void TQLXIndex::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXCatalogObject::Assign(source, flag);
  const auto* other = dynamic_cast<const TQLXIndex*>(&source);
  if (!other || other == this) return;
  // Type and word length first: the column list's key size depends on them.
  indexType_ = other->indexType_;
  indexedWordLength_ = other->indexedWordLength_;
  columns_->Assign(*other->columns_, flag);
  constraintID_ = other->constraintID_;
  filterTypeColumnID_ = other->filterTypeColumnID_;
  wordGeneratorID_ = other->wordGeneratorID_;
  wordGeneratorName_ = other->wordGeneratorName_;
}

bool TQLXIndex::IsEqual(const TQLXConfigObject& other, bool compareIDs) const {
  if (!TQLXCatalogObject::IsEqual(other, compareIDs)) return false;
  const auto* index = dynamic_cast<const TQLXIndex*>(&other);
  if (!index) return false;
  if (indexType_ != index->indexType_) return false;
  if (!columns_->IsEqual(*index->columns_, compareIDs)) return false;
  if (compareIDs && constraintID_ != index->constraintID_) return false;
  if (indexedWordLength_ != index->indexedWordLength_) return false;
  if (filterTypeColumnID_ != index->filterTypeColumnID_) return false;
  if (!compareIDs && filterTypeColumnID_ != 0 && index->filterTypeColumnID_ != 0 &&
      !TextEquals(ColumnNameOf(filterTypeColumnID_),
                  index->ColumnNameOf(index->filterTypeColumnID_)))
    return false;
  if (compareIDs && wordGeneratorID_ != index->wordGeneratorID_) return false;
  return TextEquals(wordGeneratorName_, index->wordGeneratorName_);
}

void TQLXIndex::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  TQLXCatalogObject::SaveToStream(stream, keyOnly);
  stream.WriteInteger(indexType_);
  columns_->SaveToStream(stream, keyOnly);
  if (keyOnly) {
    if (indexType_ == INDEX_TYPE_TEXT) stream.WriteInteger(indexedWordLength_);
    return;
  }
  if (IsConstraintIndex(indexType_)) {
    stream.WriteInteger(constraintID_);
  } else if (indexType_ == INDEX_TYPE_TEXT) {
    stream.WriteInteger(indexedWordLength_);
    stream.WriteInteger(filterTypeColumnID_);
    stream.WriteString(wordGeneratorName_);
  }
}

void TQLXIndex::LoadFromStream(TQLXMemoryStream& stream) {
  TQLXCatalogObject::LoadFromStream(stream);
  indexType_ = stream.ReadInteger();
  columns_->LoadFromStream(stream);
  if (IsConstraintIndex(indexType_)) {
    constraintID_ = stream.ReadInteger();
  } else if (indexType_ == INDEX_TYPE_TEXT) {
    indexedWordLength_ = stream.ReadInteger();
    filterTypeColumnID_ = stream.ReadInteger();
    if (OwningCatalogVersion(*this) >= METADATA_VERSION_2_03) {
      stream.ReadString(wordGeneratorName_);
    } else {
      wordGeneratorID_ = stream.ReadInteger();
    }
  }
  // The word length of a text index arrives after its columns.
  columns_->Changed();
}

void TQLXIndex::Validate() {
  TQLXCatalogObject::Validate();
  columns_->Validate();
  const bool textIndex = indexType_ == INDEX_TYPE_TEXT;
  for (Int32 i = 0; i < columns_->Count(); ++i) {
    const TQLXColumn* column = columns_->GetItem(i)->GetColumn();
    if (!column) continue;
    if (textIndex && !column->IsCharacterData())
      RaiseMetadataError(
          "Columns that are not CHAR, VARCHAR, or CLOB columns cannot be included in a text index",
          0, 0);
    if (!textIndex && column->DataType() == DT_BLOB)
      RaiseMetadataError("BLOB columns cannot be included in a non-text index", 0, 0);
  }
  primaryKeyIndex_ = indexType_ == INDEX_TYPE_PRIMARY_KEY;
  if (!textIndex) return;
  if (indexedWordLength_ <= 0)
    RaiseMetadataError(FormatText("The word size is below the minimum of %s", {"1"}), 0, 0);
  if (indexedWordLength_ > MAX_INDEXED_WORD_LENGTH)
    RaiseMetadataError(FormatText("The word size is above the maximum of %s",
                                  {Int32ToStr(MAX_INDEXED_WORD_LENGTH)}),
                       0, 0);
  if (filterTypeColumnID_ != 0) {
    if (TQLXColumns* columns = ColumnsOfIndex(this)) {
      const auto* filter =
          static_cast<const TQLXColumn*>(columns->FindByID(filterTypeColumnID_, true));
      if (filter->DataType() != DT_CHAR)
        RaiseMetadataError("The text filter type column must be a CHAR column", 0, 0);
    }
  }
}

// ---------------------------------------------------------------------------
// TQLXIndexes

std::unique_ptr<TQLXConfigObject> TQLXIndexes::CreateMember() {
  return std::make_unique<TQLXIndex>(Root(), Catalog());
}

TQLXIndex* TQLXIndexes::GetItem(Int32 index) const {
  return static_cast<TQLXIndex*>(TQLXCatalogObjects::GetItem(index));
}

Int32 TQLXIndexes::FindIndexOfType(TQLXIndexType type) const {
  for (Int32 i = 0; i < Count(); ++i)
    if (GetItem(i)->IndexType() == type) return i;
  return -1;
}

}  // namespace qlx
