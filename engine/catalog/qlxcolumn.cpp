#include "qlxcolumn.h"

#include <utility>
#include <vector>

#include "qlxcompiled.h"
#include "qlxenv.h"
#include "qlxstring.h"
#include "qlxtype.h"

namespace qlx {

namespace {

std::unique_ptr<TQLXCompiledExpr> CopyExpression(const std::unique_ptr<TQLXCompiledExpr>& source) {
  if (!source) return nullptr;
  auto copy = std::make_unique<TQLXCompiledExpr>();
  copy->Assign(*source, true);
  return copy;
}

bool EqualExpressions(const std::unique_ptr<TQLXCompiledExpr>& a,
                      const std::unique_ptr<TQLXCompiledExpr>& b) {
  if (!a || !b) return !a && !b;
  return a->Equals(*b);
}

std::unique_ptr<TQLXSelectedColumns> CopySelection(
    const std::unique_ptr<TQLXSelectedColumns>& source, TQLXConfigObject* root,
    TQLXConfigObject* owner) {
  if (!source) return nullptr;
  auto copy = std::make_unique<TQLXSelectedColumns>(root);
  copy->SetOwner(owner);
  copy->Assign(*source);
  return copy;
}

// Makes the list hold, in order, the members of columns whose IDs it held;
// IDs that columns lacks are dropped.
void RebindSelection(TQLXSelectedColumns& list, const TQLXColumns& columns) {
  std::vector<Int32> ids;
  for (Int32 i = 0; i < list.Count(); ++i) ids.push_back(list.GetItem(i)->ID());
  list.Clear();
  for (Int32 id : ids)
    if (TQLXConfigObject* own = columns.FindByID(id, false)) list.Add(own);
}

}  // namespace

// ---------------------------------------------------------------------------
// TQLXSelectedColumns

TQLXColumn* TQLXSelectedColumns::GetItem(Int32 index) const {
  return static_cast<TQLXColumn*>(TQLXSelectedConfigObjects::GetItem(index));
}

// ---------------------------------------------------------------------------
// TQLXColumn

TQLXColumn::TQLXColumn(TQLXConfigObject* root, TQLXConfigObject* catalog)
    : TQLXCatalogObject(root, catalog) {}

TQLXColumn::~TQLXColumn() = default;

Int32 TQLXColumn::GetCharacterSet() const {
  return Owner() ? Owner()->GetCharacterSet() : TQLXCatalogObject::GetCharacterSet();
}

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

Int64 TQLXColumn::GetMemorySize() const {
  Int64 size = TQLXCatalogObject::GetMemorySize() + sizeof(TQLXColumn) - sizeof(TQLXCatalogObject) +
               TextLength(errorMessage_) + TextLength(originName_);
  for (const auto* expr : {&generatedExpr_, &computedExpr_, &defaultExpr_})
    if (*expr) size += (*expr)->MemorySize();
  for (const auto* list : {&referencedColumns_, &dependentColumns_})
    if (*list) size += (*list)->GetMemorySize();
  return size;
}

void TQLXColumn::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXCatalogObject::Assign(source, flag);
  const auto* other = dynamic_cast<const TQLXColumn*>(&source);
  if (!other || other == this) return;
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
  generatedExpr_ = CopyExpression(other->generatedExpr_);
  computed_ = other->computed_;
  computedExpr_ = CopyExpression(other->computedExpr_);
  hasDefault_ = other->hasDefault_;
  defaultExpr_ = CopyExpression(other->defaultExpr_);
  referencedColumns_ = CopySelection(other->referencedColumns_, Root(), this);
  identity_ = other->identity_;
  identityByDefault_ = other->identityByDefault_;
  identitySeed_ = other->identitySeed_;
  identityIncrement_ = other->identityIncrement_;
  dependentColumns_ = CopySelection(other->dependentColumns_, Root(), this);
  compression_ = other->compression_;
  originName_ = other->originName_;
  inUniqueKey_ = other->inUniqueKey_;
  inPrimaryKey_ = other->inPrimaryKey_;
}

bool TQLXColumn::IsEqual(const TQLXConfigObject& other, bool compareIDs) const {
  if (!TQLXCatalogObject::IsEqual(other, compareIDs)) return false;
  const auto* column = dynamic_cast<const TQLXColumn*>(&other);
  if (!column) return false;
  return dataType_ == column->dataType_ && subType_ == column->subType_ &&
         length_ == column->length_ && size_ == column->size_ && scale_ == column->scale_ &&
         collation_ == column->collation_ && notNull_ == column->notNull_ &&
         errorCode_ == column->errorCode_ && errorMessage_ == column->errorMessage_ &&
         generated_ == column->generated_ &&
         EqualExpressions(generatedExpr_, column->generatedExpr_) &&
         computed_ == column->computed_ && EqualExpressions(computedExpr_, column->computedExpr_) &&
         hasDefault_ == column->hasDefault_ &&
         EqualExpressions(defaultExpr_, column->defaultExpr_) && identity_ == column->identity_ &&
         identityByDefault_ == column->identityByDefault_ &&
         identitySeed_ == column->identitySeed_ &&
         identityIncrement_ == column->identityIncrement_ && compression_ == column->compression_;
}

void TQLXColumn::WriteExpression(TQLXMemoryStream& stream, bool present,
                                 const std::unique_ptr<TQLXCompiledExpr>& expr) const {
  stream.WriteBoolean(present);
  if (!present) return;
  if (expr) {
    expr->WriteToStream(stream);
  } else {
    stream.WriteString("");
  }
}

void TQLXColumn::ReadExpression(TQLXMemoryStream& stream, bool present,
                                std::unique_ptr<TQLXCompiledExpr>& expr) {
  if (!present) {
    expr.reset();
    return;
  }
  if (!expr) expr = std::make_unique<TQLXCompiledExpr>();
  expr->ReadFromStream(stream);
}

void TQLXColumn::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  TQLXCatalogObject::SaveToStream(stream, keyOnly);
  for (Int32 value : {dataType_, subType_, length_, size_, scale_}) stream.WriteInteger(value);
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

void TQLXColumn::LoadFromStream(TQLXMemoryStream& stream) {
  TQLXCatalogObject::LoadFromStream(stream);
  const Int64 version = OwningCatalogVersion(*this);
  dataType_ = stream.ReadInteger();
  subType_ = stream.ReadInteger();
  length_ = stream.ReadInteger();
  size_ = stream.ReadInteger();
  scale_ = stream.ReadInteger();
  collation_ = stream.ReadInteger();
  notNull_ = stream.ReadBoolean();
  if (version >= METADATA_VERSION_2_04) {
    errorCode_ = stream.ReadInteger();
    stream.ReadString(errorMessage_);
  } else {
    errorCode_ = 0;
    errorMessage_.clear();
  }
  generated_ = version > METADATA_VERSION_1_00 && stream.ReadBoolean();
  ReadExpression(stream, generated_, generatedExpr_);
  identity_ = stream.ReadBoolean();
  identityByDefault_ = stream.ReadBoolean();
  identitySeed_ = stream.ReadInteger();
  identityIncrement_ = stream.ReadInteger();
  computed_ = stream.ReadBoolean();
  ReadExpression(stream, computed_, computedExpr_);
  hasDefault_ = stream.ReadBoolean();
  ReadExpression(stream, hasDefault_, defaultExpr_);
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

Int32 TQLXColumn::GetRowWidth() const {
  return dataType_ == DT_BLOB ? 1 + BLOB_REFERENCE_SIZE : size_ + 1;
}

bool TQLXColumn::IsCharacterData() const {
  return dataType_ == DT_CHAR || (dataType_ == DT_BLOB && subType_ == ST_CLOB);
}

bool TQLXColumn::HasDependentColumns() const {
  return dependentColumns_ && dependentColumns_->Count() > 0;
}

TQLXSelectedColumns& TQLXColumn::GetDependentColumns() {
  if (!dependentColumns_) {
    dependentColumns_ = std::make_unique<TQLXSelectedColumns>(Root());
    dependentColumns_->SetOwner(this);
  }
  return *dependentColumns_;
}

TQLXSelectedColumns& TQLXColumn::ReferencedColumns() {
  if (!referencedColumns_) {
    referencedColumns_ = std::make_unique<TQLXSelectedColumns>(Root());
    referencedColumns_->SetOwner(this);
  }
  return *referencedColumns_;
}

bool TQLXColumn::HasReferencedColumns() const {
  return referencedColumns_ && referencedColumns_->Count() > 0;
}

void TQLXColumn::DropReferencesIfUnused() {
  if (!generated_ && !computed_) referencedColumns_.reset();
}

void TQLXColumn::SetDataType(Int32 value) {
  if (value == dataType_) return;
  SetTypeDataType(GetCharacterSet(), value, dataType_, subType_, length_, size_, scale_,
                  collation_);
  SetModified(true);
}

void TQLXColumn::SetSubType(Int32 value) {
  if (value == subType_) return;
  SetTypeSubType(GetCharacterSet(), dataType_, value, subType_, length_, size_, scale_, collation_);
  SetModified(true);
}

void TQLXColumn::SetLength(Int32 value) {
  if (value == length_) return;
  // Rows keep a 2-byte length prefix for variable-length data.
  SetTypeLength(GetCharacterSet(), dataType_, subType_, value, length_, size_, true);
  SetModified(true);
}

void TQLXColumn::SetScale(Int32 value) {
  if (value == scale_) return;
  SetTypeScale(dataType_, subType_, value, scale_);
  SetModified(true);
}

void TQLXColumn::SetCollation(Int32 value) {
  if (value == collation_) return;
  SetTypeCollation(dataType_, subType_, value, collation_);
  SetModified(true);
}

void TQLXColumn::SetCaseInsensitive(bool on) {
  SetCollation(on ? collation_ | (1 << COLLATION_CI) : collation_ & ~(1 << COLLATION_CI));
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
    SetComputed(false);
    generatedExpr_ = std::make_unique<TQLXCompiledExpr>();
    generated_ = true;
    SetReadOnly(true);
  } else {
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
    computedExpr_ = std::make_unique<TQLXCompiledExpr>();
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
    defaultExpr_ = std::make_unique<TQLXCompiledExpr>();
  } else {
    defaultExpr_.reset();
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
  return std::make_unique<TQLXColumn>(Root(), Catalog());
}

TQLXColumn* TQLXColumns::GetItem(Int32 index) const {
  return static_cast<TQLXColumn*>(TQLXCatalogObjects::GetItem(index));
}

void TQLXColumns::Validate() {
  TQLXCatalogObjects::Validate();
  ComputeRowLayout();
}

void TQLXColumns::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXCatalogObjects::Assign(source, flag);
  if (OwnsMembers()) RebindReferences();
  ComputeRowLayout();
}

void TQLXColumns::LoadFromStream(TQLXMemoryStream& stream) {
  TQLXCatalogObjects::LoadFromStream(stream);
  ComputeRowLayout();
}

void TQLXColumns::Prepare() {
  TQLXCatalogObjects::Prepare();
  LinkDependentColumns();
}

void TQLXColumns::ComputeRowLayout() {
  rowDataSize_ = ROW_HEADER_SIZE;
  if (blobColumns_) blobColumns_->Clear();
  for (Int32 i = 0; i < Count(); ++i) {
    TQLXColumn* column = GetItem(i);
    if (OwnsMembers()) column->SetRowOffset(rowDataSize_);
    if (column->DataType() == DT_BLOB) GetBlobColumns().Add(column);
    if (!column->Computed()) rowDataSize_ += column->GetRowWidth();
  }
}

void TQLXColumns::LinkDependentColumns() {
  for (Int32 i = 0; i < Count(); ++i) {
    TQLXColumn* column = GetItem(i);
    if (column->HasDependentColumns()) column->GetDependentColumns().Clear();
  }
  for (Int32 j = 0; j < Count(); ++j) {
    TQLXColumn* reader = GetItem(j);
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

void TQLXColumns::RebindReferences() {
  for (Int32 i = 0; i < Count(); ++i) {
    TQLXColumn* column = GetItem(i);
    if (column->HasReferencedColumns()) RebindSelection(column->ReferencedColumns(), *this);
    if (column->HasDependentColumns()) RebindSelection(column->GetDependentColumns(), *this);
  }
}

bool TQLXColumns::HasBlobColumns() const {
  return blobColumns_ && blobColumns_->Count() > 0;
}

TQLXSelectedColumns& TQLXColumns::GetBlobColumns() {
  if (!blobColumns_) {
    blobColumns_ = std::make_unique<TQLXSelectedColumns>(Root());
    blobColumns_->SetOwner(this);
  }
  return *blobColumns_;
}

}  // namespace qlx
