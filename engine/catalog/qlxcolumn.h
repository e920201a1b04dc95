// Columns: the definition of one field of a table, a view, a query result or
// a cursor, and the column list with the row layout.
//
// Row layout (a stored format): a 17-byte header, then, for every column that
// is not computed, one null byte (1 = present) at its RowOffset followed by
// its data area of Size bytes, or by an 8-byte BLOB reference (Int32 first
// block, Int32 stored size) for BLOB and CLOB columns. A computed column takes
// no room; its RowOffset is that of the next stored column. RowDataSize is the
// unrounded length of a row.
//
// Stream record of a column (after the object record; little-endian):
//   Int32 DataType, SubType, Length, Size, Scale
//   key-only: byte Identity, byte Computed, Int32 Compression; end
//   Int32 Collation; byte NotNull;
//   [version >= 20400] Int32 ErrorCode, string ErrorMessage;
//   [version > 10000] byte Generated [+ expression text];
//   byte Identity, byte IdentityByDefault; Int32 IdentitySeed, IdentityIncrement;
//   byte Computed [+ text]; byte HasDefault [+ text]; Int32 Compression;
//   string OriginName; [version >= 10700] byte InUniqueKey, byte InPrimaryKey
// The version is the owning list's catalog version; writing always uses the
// current layout.
//
// Not thread-safe: a column list belongs to one catalog or cursor.
#pragma once

#include <memory>
#include <string>

#include "qlxcatobj.h"
#include "qlxtypes.h"

namespace qlx {

class TQLXColumn;
class TQLXCompiledExpr;

// Bytes of the row header before the first column.
constexpr Int32 ROW_HEADER_SIZE = 17;
// Bytes of the BLOB reference in a row: first block and stored size.
constexpr Int32 BLOB_REFERENCE_SIZE = 8;
constexpr Int32 MAX_COLUMN_COUNT = 2048;

// A non-owning list of columns.
class TQLXSelectedColumns : public TQLXSelectedConfigObjects {
 public:
  explicit TQLXSelectedColumns(TQLXConfigObject* root) : TQLXSelectedConfigObjects(root) {}

  std::string GetTypeName() const override { return "column"; }
  // REQUIRES: 0 <= index < Count.
  TQLXColumn* GetItem(Int32 index) const;
};

class TQLXColumn : public TQLXCatalogObject {
 public:
  TQLXColumn(TQLXConfigObject* root, TQLXConfigObject* catalog);
  ~TQLXColumn() override;

  // The owning list's character set.
  Int32 GetCharacterSet() const override;
  // Mark the column modified when the flag changes.
  void SetHidden(bool flag) override;
  void SetReadOnly(bool flag) override;
  std::string GetTypeName() const override { return "column"; }
  Int64 GetMemorySize() const override;
  // Copies the definition (RowOffset included) with deep copies of the
  // expressions; the reference lists keep pointing at the source's columns
  // until a column list rebinds them (TQLXColumns::Assign).
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  // Type fields, NotNull, error clause, the three expressions (texts compared
  // ignoring case and trailing blanks), identity fields and Compression.
  bool IsEqual(const TQLXConfigObject& other, bool compareIDs) const override;
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  void LoadFromStream(TQLXMemoryStream& stream) override;

  // Bytes the column takes in a row: 9 for BLOB and CLOB, else Size + 1.
  Int32 GetRowWidth() const;
  // Bytes the column takes in an index key: Size + 1.
  Int32 GetKeySize() const { return size_ + 1; }
  // Character data: CHAR, VARCHAR, GUID text and CLOB.
  bool IsCharacterData() const;

  // Whether, and which, other columns of the same list have generated or
  // computed expressions that read this column (filled by LinkDependentColumns).
  bool HasDependentColumns() const;
  TQLXSelectedColumns& GetDependentColumns();
  // The columns of the same list that the generated or computed expression
  // reads; exists while Generated or Computed is set (created on first use).
  TQLXSelectedColumns& ReferencedColumns();
  bool HasReferencedColumns() const;

  // Type setters renormalise the dependent fields by the data-type rules
  // (set data type, subtype, length, scale, collation in that order).
  void SetDataType(Int32 value);
  void SetSubType(Int32 value);
  void SetLength(Int32 value);
  void SetScale(Int32 value);
  void SetCollation(Int32 value);
  void SetCaseInsensitive(bool on);
  void SetNotNull(bool value);
  void SetErrorCode(Int32 value);
  void SetErrorMessage(const std::string& value);
  // Generated and Computed exclude each other; switching one on sets ReadOnly
  // and creates its expression, switching it off frees the expression.
  void SetGenerated(bool value);
  void SetComputed(bool value);
  void SetIdentity(bool value);
  void SetIdentityByDefault(bool value);
  void SetIdentitySeed(Int32 value);
  void SetIdentityIncrement(Int32 value);
  void SetHasDefault(bool value);
  void SetCompression(Int32 value);
  // Compared ignoring case.
  void SetOriginName(const std::string& value);
  void SetRowOffset(Int32 value) { rowOffset_ = value; }

  Int32 RowOffset() const { return rowOffset_; }
  Int32 DataType() const { return dataType_; }
  Int32 SubType() const { return subType_; }
  Int32 Length() const { return length_; }
  Int32 Size() const { return size_; }
  Int32 Scale() const { return scale_; }
  Int32 Collation() const { return collation_; }
  bool NotNull() const { return notNull_; }
  Int32 ErrorCode() const { return errorCode_; }
  const std::string& ErrorMessage() const { return errorMessage_; }
  bool Generated() const { return generated_; }
  // Present while Generated (Computed, HasDefault) is set; nil otherwise.
  TQLXCompiledExpr* GeneratedExpr() const { return generatedExpr_.get(); }
  bool Identity() const { return identity_; }
  bool IdentityByDefault() const { return identityByDefault_; }
  Int32 IdentitySeed() const { return identitySeed_; }
  Int32 IdentityIncrement() const { return identityIncrement_; }
  bool Computed() const { return computed_; }
  TQLXCompiledExpr* ComputedExpr() const { return computedExpr_.get(); }
  bool HasDefault() const { return hasDefault_; }
  TQLXCompiledExpr* DefaultExpr() const { return defaultExpr_.get(); }
  Int32 Compression() const { return compression_; }
  const std::string& OriginName() const { return originName_; }
  bool InUniqueKey() const { return inUniqueKey_; }
  void SetInUniqueKey(bool value) { inUniqueKey_ = value; }
  bool InPrimaryKey() const { return inPrimaryKey_; }
  void SetInPrimaryKey(bool value) { inPrimaryKey_ = value; }

 private:
  // Frees the reference list once neither Generated nor Computed is set.
  void DropReferencesIfUnused();
  void WriteExpression(TQLXMemoryStream& stream, bool present,
                       const std::unique_ptr<TQLXCompiledExpr>& expr) const;
  void ReadExpression(TQLXMemoryStream& stream, bool present,
                      std::unique_ptr<TQLXCompiledExpr>& expr);

  Int32 rowOffset_ = 0;
  Int32 dataType_ = 0;
  Int32 subType_ = 0;
  Int32 length_ = 0;
  Int32 size_ = 0;
  Int32 scale_ = 0;
  Int32 collation_ = 0;
  bool notNull_ = false;
  Int32 errorCode_ = 0;
  std::string errorMessage_;
  bool generated_ = false;
  std::unique_ptr<TQLXCompiledExpr> generatedExpr_;
  bool identity_ = false;
  bool identityByDefault_ = false;
  Int32 identitySeed_ = 0;
  Int32 identityIncrement_ = 1;
  bool computed_ = false;
  std::unique_ptr<TQLXCompiledExpr> computedExpr_;
  std::unique_ptr<TQLXSelectedColumns> referencedColumns_;
  std::unique_ptr<TQLXSelectedColumns> dependentColumns_;
  bool hasDefault_ = false;
  std::unique_ptr<TQLXCompiledExpr> defaultExpr_;
  Int32 compression_ = 0;
  std::string originName_;
  bool inUniqueKey_ = false;
  bool inPrimaryKey_ = false;
};

// The column list of a table, view or cursor, with the row layout.
class TQLXColumns : public TQLXCatalogObjects {
 public:
  TQLXColumns(TQLXConfigObject* root, TQLXConfigObject* catalog)
      : TQLXColumns(root, catalog, true) {}
  ~TQLXColumns() override;

  std::string GetTypeName() const override { return "column"; }
  std::unique_ptr<TQLXConfigObject> CreateMember() override;
  Int32 GetMaximumCount() const override { return MAX_COLUMN_COUNT; }
  // The base validation, then the row layout.
  void Validate() override;
  // The member copy, then (owning list) the copied reference lists rebound to
  // this list's own columns, then the row layout.
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  void LoadFromStream(TQLXMemoryStream& stream) override;
  // The members' Prepare, then LinkDependentColumns.
  void Prepare() override;

  // RowOffset of each column (owning lists only: a non-owning list never
  // moves columns owned elsewhere), RowDataSize and the BLOB column list.
  void ComputeRowLayout();
  // Rebuilds every column's dependent columns from the reference lists.
  void LinkDependentColumns();

  Int32 RowDataSize() const { return rowDataSize_; }
  // The BLOB and CLOB columns; HasBlobColumns does not create the list.
  bool HasBlobColumns() const;
  TQLXSelectedColumns& GetBlobColumns();
  // REQUIRES: 0 <= index < Count.
  TQLXColumn* GetItem(Int32 index) const;

 protected:
  TQLXColumns(TQLXConfigObject* root, TQLXConfigObject* catalog, bool ownsMembers)
      : TQLXCatalogObjects(root, catalog, ownsMembers) {}

 private:
  // Points each column's reference and dependent lists at this list's
  // members with the same IDs (a copy from another list points into it).
  void RebindReferences();

  Int32 rowDataSize_ = ROW_HEADER_SIZE;
  std::unique_ptr<TQLXSelectedColumns> blobColumns_;
};

}  // namespace qlx
