// Columns: the definition of one field of a table, a view, a query result or
// a cursor, and the column list with the row layout.
//
// A column has a data type, a NULL rule with an optional own error, and at
// most one value source: a GENERATED expression stored in the row, an
// identity sequence, a COMPUTED expression that is never stored, or a
// DEFAULT expression (qlxcolexpr.h). Generated and Computed exclude each
// other and make the column read-only.
//
// Row layout (a stored format): a 17-byte header, then, for every column that
// is not computed, one null byte (1 = present) at its RowOffset followed by
// its data area of Size bytes, or by an 8-byte BLOB reference (Int32 first
// block, Int32 stored size) for BLOB and CLOB columns. A computed column takes
// no room; its RowOffset is that of the next stored column. RowDataSize is the
// unrounded length of a row. A column's width in the row (GetRowWidth) and
// its declared Size are two different numbers.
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
// current layout. A record whose type fields no row could hold (an unknown
// type code, a negative length or size, a size beyond the largest column) is
// refused as a corrupt file (601).
//
// Not thread-safe: a column list belongs to one catalog or cursor.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "qlxcatobj.h"
#include "qlxcolexpr.h"
#include "qlxtype.h"
#include "qlxtypes.h"

namespace qlx {

class TQLXColumn;
class TQLXColumns;
struct TQLXSystemTableDef;

// Bytes of the row header before the first column.
constexpr Int32 ROW_HEADER_SIZE = 17;
// Bytes of the BLOB reference in a row: first block and stored size.
constexpr Int32 BLOB_REFERENCE_SIZE = 8;
constexpr Int32 MAX_COLUMN_COUNT = 2048;
// BLOB compression levels.
constexpr Int32 MAX_COLUMN_COMPRESSION = 9;
// The largest Size a column other than a BLOB can have: a Unicode VARCHAR of
// the longest length with its length prefix.
constexpr Int32 MAX_COLUMN_DATA_SIZE = MAX_COLUMN_LENGTH * 2 + 2;

// ---------------------------------------------------------------------------
// Restructure flags: what an ALTER TABLE requires, as a set of bit numbers
// that the column, constraint and storage comparisons add to.

enum TQLXRestructureBit : Int32 {
  rbRestructure = 0,          // the table files are rebuilt
  rbCopyAll = 1,              // the whole table is copied into new files
  rbAlterRows = 2,            // rows and BLOBs are rewritten
  rbRebuildIndexes = 3,       // index work is needed
  rbIndexPageSize = 4,        // every index is rebuilt
  rbAlterPublished = 5,       // the published-updates settings changed
  rbRestartIdentity = 6,      // identity sequences restart
  rbColumnsChanged = 7,       // the column list changed
  rbColumnAdded = 8,          // a column was added
  rbColumnAltered = 9,        // a column was altered or renamed
  rbColumnDropped = 10,       // a column was dropped
  rbIndexAltered = 11,        // indexes marked for rebuild are rebuilt
  rbResultSetIndexes = 12,    // the hidden result-set indexes are dropped
  rbConstraintsChanged = 13,  // the constraints are compared
  rbKeyAdded = 14,            // a key constraint was added
  rbKeyAltered = 15,          // a key constraint was changed
  rbKeyDropped = 16,          // a key constraint was dropped
  rbCheckAdded = 17,          // a CHECK constraint was added
  rbCheckAltered = 18,        // a CHECK changed, a NOT NULL rule added, a constraint renamed
  rbCheckDropped = 19,        // a CHECK constraint was dropped
};

class TQLXRestructureFlags {
 public:
  constexpr TQLXRestructureFlags() = default;
  constexpr TQLXRestructureFlags(std::initializer_list<TQLXRestructureBit> bits) {
    for (TQLXRestructureBit bit : bits) Include(bit);
  }
  static constexpr TQLXRestructureFlags FromBits(UInt32 bits) {
    TQLXRestructureFlags flags;
    flags.bits_ = bits;
    return flags;
  }

  constexpr UInt32 Bits() const { return bits_; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr bool Has(TQLXRestructureBit bit) const { return (bits_ & Mask(bit)) != 0; }
  constexpr void Include(TQLXRestructureBit bit) { bits_ |= Mask(bit); }
  constexpr void Exclude(TQLXRestructureBit bit) { bits_ &= ~Mask(bit); }
  constexpr void Clear() { bits_ = 0; }

  constexpr TQLXRestructureFlags& operator|=(TQLXRestructureFlags other) {
    bits_ |= other.bits_;
    return *this;
  }
  friend constexpr TQLXRestructureFlags operator|(TQLXRestructureFlags a, TQLXRestructureFlags b) {
    return a |= b;
  }
  friend constexpr bool operator==(TQLXRestructureFlags a, TQLXRestructureFlags b) = default;

 private:
  static constexpr UInt32 Mask(TQLXRestructureBit bit) { return UInt32{1} << bit; }

  UInt32 bits_ = 0;
};

// ---------------------------------------------------------------------------
// Services a column asks of the objects around it.

// What the configuration root answers for generated SQL: the name of a
// collation (with its "_CI"... suffixes) for COLLATE clauses.
class TQLXCollationNames {
 public:
  virtual ~TQLXCollationNames() = default;
  virtual std::string GetCollationName(Int32 collation) = 0;
};

// The collation's name through obj's configuration root; empty when the root
// does not answer collation names.
std::string CollationNameOf(const TQLXConfigObject& obj, Int32 collation);

// A non-owning list of columns.
class TQLXSelectedColumns : public TQLXSelectedConfigObjects {
 public:
  explicit TQLXSelectedColumns(TQLXConfigObject* root) : TQLXSelectedConfigObjects(root) {}

  std::string GetTypeName() const override { return "column"; }
  std::optional<TQLXReferenceKind> MemberKind() const override { return TQLXReferenceKind::Column; }
  // REQUIRES: 0 <= index < Count.
  TQLXColumn* GetItem(Int32 index) const;
};

class TQLXColumn : public TQLXCatalogObject {
 public:
  TQLXColumn(TQLXConfigObject* root, TQLXConfigObject* catalog);
  ~TQLXColumn() override;

  // The virtual constructor of catalog objects.
  static std::unique_ptr<TQLXColumn> Create(TQLXConfigObject* root, TQLXConfigObject* catalog);

  // ----- Object operations ---------------------------------------------------

  // The owning list's character set.
  Int32 GetCharacterSet() const override;
  // Mark the column modified when the flag changes.
  void SetHidden(bool flag) override;
  void SetReadOnly(bool flag) override;
  std::string GetTypeName() const override { return "column"; }
  // Asks every table and view of the catalog's Default schema.
  std::vector<TQLXConfigObjects*> DependentSources() override;
  void PropagateRename(const std::string& newName) override;
  // Prepares the column first; enters it into target's dependents when its
  // generated/computed or default expression reads target (a column or a
  // stored function, matched by ID).
  void ReportReferences(TQLXReferenceVisitor& visitor) override;
  void ReplaceReferencedID(TQLXConfigObject* target, Int32 newID) override;
  // Rewrites the references to target (this column, a column read, or a
  // function called) in the expression texts and marks the column modified.
  void RenameReference(TQLXConfigObject* target, const std::string& newName) override;
  // Kind 0 "ADD COLUMN <create>"; kind 1 (this old, other new) empty when
  // equal without IDs, else "ALTER COLUMN <name> AS <definition> DESCRIPTION
  // '<description>'"; kind 2 the DROP text.
  void BuildAlterSQL(Int32 kind, TQLXConfigObject* other, Int32 flags) override;
  Int64 GetMemorySize() const override;
  // Copies the definition (RowOffset included) with deep copies of the
  // expressions and reference lists; the column lists keep pointing at the
  // source's columns until a column list rebinds them (TQLXColumns::Assign).
  // A column of a base table then passes its collation to the table's keys.
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  // Type fields, NotNull, error clause, the three expressions (texts compared
  // ignoring case and trailing blanks), identity fields and Compression.
  bool IsEqual(const TQLXConfigObject& other, bool compareIDs) const override;
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  void LoadFromStream(TQLXMemoryStream& stream) override;
  // The object checks, then the type, compression and value-source rules
  // (error 100 with the reasons of the Raise... operations below).
  void Validate() override;
  // Compiles the computed and default expressions, and the generated one
  // when the column's list belongs to a table or view.
  void Prepare() override;
  void Unprepare() override;
  // Error 200 for the row-id column "__RowID" (ignoring case) only.
  void CheckNotSystem() const override;
  // Quoted name, blank, GetDefinitionSQL(true).
  std::string GetCreateSQL(Int32 options) const override;
  std::string GetAlterSQL() const override { return alterSQL_; }
  // "DROP COLUMN <quoted name>".
  std::string GetDropSQL(Int32 options) const override;

  // ----- Validation errors (error 100 naming the column) -----------------------

  [[noreturn]] virtual void RaiseInvalidDataType() const;
  [[noreturn]] virtual void RaiseSizeBelowMinimum(Int32 minimum) const;
  [[noreturn]] virtual void RaiseSizeAboveMaximum(Int32 maximum) const;
  [[noreturn]] virtual void RaiseScaleBelowMinimum(Int32 minimum) const;
  [[noreturn]] virtual void RaiseScaleAboveMaximum(Int32 maximum) const;
  [[noreturn]] virtual void RaiseInvalidIdentityType() const;
  [[noreturn]] virtual void RaiseIdentityDefault() const;
  [[noreturn]] virtual void RaiseRestartNotIdentity() const;
  [[noreturn]] virtual void RaiseInvalidCompression() const;
  [[noreturn]] virtual void RaiseIdentityGenerated() const;
  [[noreturn]] virtual void RaiseGeneratedDefault() const;

  // ----- Row and key sizes -------------------------------------------------------

  // Bytes the column takes in a row: 9 for BLOB and CLOB, else Size + 1.
  Int32 GetRowWidth() const {
    return dataType_ == DT_BLOB ? 1 + BLOB_REFERENCE_SIZE : size_ + 1;
  }
  // Bytes the column takes in an index key: Size + 1.
  Int32 GetKeySize() const { return size_ + 1; }
  // Character data: CHAR, VARCHAR, GUID text and CLOB.
  bool IsCharacterData() const;

  // ----- Origin and key flags of view and result columns ------------------------

  // Follows OriginName (database, schema, table, column) through updateable
  // views to the last column reached; this column when it has no origin.
  // Unknown names raise the catalog's not-found errors (401).
  TQLXColumn* GetOriginColumn();
  // InUniqueKey and InPrimaryKey from the first PRIMARY KEY or UNIQUE
  // constraint of the origin base table that holds the origin column.
  void ResolveKeyFlags();

  // ----- ALTER TABLE -----------------------------------------------------------------

  // On the new definition against the old column: what the change requires.
  // Marks the dependent constraints compared and the dependent plain and
  // text indexes for rebuild when the column's shape changed, and sets
  // SourceColumnIndex.
  TQLXRestructureFlags GetRestructureFlags(TQLXColumn& old);
  // Error 100 for a column that is not an identity column; not streamed,
  // not marked modified.
  void SetRestartIdentity(bool on);
  bool RestartIdentity() const { return restartIdentity_; }
  // The old row's column that supplies the value; -1 for none.
  Int32 SourceColumnIndex() const { return sourceColumnIndex_; }
  void SetSourceColumnIndex(Int32 value) { sourceColumnIndex_ = value; }

  // ----- SQL text ---------------------------------------------------------------------

  // Type, COLLATE, COMPRESSION, the value source, NOT NULL with its error
  // clause and, when asked and present, the description.
  std::string GetDefinitionSQL(bool withDescription) const;

  // ----- References ---------------------------------------------------------------------

  // Whether, and which, other columns of the same list have generated or
  // computed expressions that read this column (filled by LinkDependentColumns).
  // Every write of a row value asks, so the answer is inline.
  bool HasDependentColumns() const { return dependentColumns_ && dependentColumns_->Count() > 0; }
  TQLXSelectedColumns& GetDependentColumns();
  // The columns of the same list that the generated or computed expression
  // reads (created on first use; freed once neither flag is set).
  TQLXSelectedColumns& ReferencedColumns();
  bool HasReferencedColumns() const;
  // Stored functions called by the generated or computed expression.
  TQLXSelectedConfigObjects& ReferencedFunctions();
  bool CallsFunctions() const { return callsFunctions_; }
  // What the default expression reads and calls.
  TQLXSelectedColumns& DefaultReferencedColumns();
  TQLXSelectedConfigObjects& DefaultReferencedFunctions();

  // Reference recording while a column expression validates: the generated
  // or computed expression's pair, then the default expression's. A column
  // node not linked to a FROM item names a column of the own list by its
  // binding number; the column itself is never entered. A function call sets
  // CallsFunctions (generated/computed only); a stored function (nil: none
  // bound) enters the function list.
  void RecordColumnReference(const TQLXExprToken& node);
  void RecordFunctionReference(const TQLXExprToken& node, TQLXConfigObject* function);
  void RecordDefaultColumnReference(const TQLXExprToken& node);
  void RecordDefaultFunctionReference(const TQLXExprToken& node, TQLXConfigObject* function);
  // Each list sorted by ID without duplicates.
  void SortReferences();
  void SortDefaultReferences();
  // Empties the lists; the generated/computed form also takes this column out
  // of the DependentColumns of the columns it read and clears CallsFunctions.
  void ClearReferences();
  void ClearDefaultReferences();

  // ----- Properties ------------------------------------------------------------------

  // Type setters renormalise the dependent fields by the data-type rules in
  // the column's character set; a changed collation also reaches the key
  // indexes of the column's base table.
  void SetDataType(Int32 value);
  void SetSubType(Int32 value);
  void SetLength(Int32 value);
  void SetScale(Int32 value);
  void SetCollation(Int32 value);
  // Sets or clears the case-insensitive bit of the collation.
  void SetCaseInsensitive(bool on);
  void SetNotNull(bool value);
  void SetErrorCode(Int32 value);
  // Compared exactly.
  void SetErrorMessage(const std::string& value);
  // Generated and Computed exclude each other; switching one on sets ReadOnly
  // and creates its expression, switching it off frees the expression (and
  // the reference lists once neither is set).
  void SetGenerated(bool value);
  void SetComputed(bool value);
  void SetIdentity(bool value);
  void SetIdentityByDefault(bool value);
  void SetIdentitySeed(Int32 value);
  void SetIdentityIncrement(Int32 value);
  // Switching it off frees the default expression and its lists.
  void SetHasDefault(bool value);
  void SetCompression(Int32 value);
  // Compared ignoring case.
  void SetOriginName(const std::string& value);
  void SetRowOffset(Int32 value) { rowOffset_ = value; }
  void SetInUniqueKey(bool value) { inUniqueKey_ = value; }
  void SetInPrimaryKey(bool value) { inPrimaryKey_ = value; }
  // The number a column reference bound to this column takes when it is an
  // expression column of an updatable view (after the base table's column
  // numbers); -1 for any other column. Transient: never streamed, copied or
  // compared.
  void SetViewColumnNumber(Int32 value) { viewColumnNumber_ = value; }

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
  TQLXGeneratedColumnExpr* GeneratedExpr() const { return generatedExpr_.get(); }
  bool Identity() const { return identity_; }
  bool IdentityByDefault() const { return identityByDefault_; }
  Int32 IdentitySeed() const { return identitySeed_; }
  Int32 IdentityIncrement() const { return identityIncrement_; }
  bool Computed() const { return computed_; }
  TQLXComputedColumnExpr* ComputedExpr() const { return computedExpr_.get(); }
  bool HasDefault() const { return hasDefault_; }
  TQLXDefaultColumnExpr* DefaultExpr() const { return defaultExpr_.get(); }
  Int32 Compression() const { return compression_; }
  const std::string& OriginName() const { return originName_; }
  bool InUniqueKey() const { return inUniqueKey_; }
  bool InPrimaryKey() const { return inPrimaryKey_; }
  Int32 ViewColumnNumber() const { return viewColumnNumber_; }

  // The list this column is in; nil outside one.
  TQLXColumns* OwnerColumns() const;

 private:
  // Stores the type fields a type rule produced; marks modified on a change.
  void StoreType(Int32 dataType, Int32 subType, Int32 length, Int32 size, Int32 scale,
                 Int32 collation);
  // Frees the generated/computed reference lists once neither flag is set.
  void DropReferencesIfUnused();
  // The base table's key indexes take the column's collation.
  void PassCollationToTable();
  // After a change of shape: the dependent constraints are marked compared
  // and the dependent plain and text indexes marked for rebuild, their
  // columns on this column re-deriving their collations; answers the bits
  // that requires.
  TQLXRestructureFlags MarkDependentsChanged();
  // The column OriginName names (error 401 for an unknown name).
  TQLXColumn* OriginStep() const;
  // Error 601 for type fields no row can hold.
  void CheckStreamedType(const TQLXMemoryStream& stream) const;
  [[noreturn]] void RaiseColumnError(const std::string& format, const std::string& value) const;
  [[noreturn]] void RaiseReason(const std::string& reason) const;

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
  std::unique_ptr<TQLXGeneratedColumnExpr> generatedExpr_;
  bool identity_ = false;
  bool identityByDefault_ = false;
  Int32 identitySeed_ = 0;
  Int32 identityIncrement_ = 1;
  bool computed_ = false;
  std::unique_ptr<TQLXComputedColumnExpr> computedExpr_;
  std::unique_ptr<TQLXSelectedColumns> referencedColumns_;
  std::unique_ptr<TQLXSelectedColumns> dependentColumns_;
  bool callsFunctions_ = false;
  std::unique_ptr<TQLXSelectedConfigObjects> referencedFunctions_;
  bool hasDefault_ = false;
  std::unique_ptr<TQLXDefaultColumnExpr> defaultExpr_;
  std::unique_ptr<TQLXSelectedColumns> defaultReferencedColumns_;
  std::unique_ptr<TQLXSelectedConfigObjects> defaultReferencedFunctions_;
  Int32 compression_ = 0;
  std::string originName_;
  bool inUniqueKey_ = false;
  bool inPrimaryKey_ = false;
  Int32 viewColumnNumber_ = -1;
  Int32 sourceColumnIndex_ = -1;
  bool restartIdentity_ = false;
  std::string alterSQL_;
};

// The column list of a table, view or cursor, with the row layout and the
// derived lists of the columns with each property.
class TQLXColumns : public TQLXCatalogObjects {
 public:
  TQLXColumns(TQLXConfigObject* root, TQLXConfigObject* catalog)
      : TQLXColumns(root, catalog, true) {}
  ~TQLXColumns() override;

  std::string GetTypeName() const override { return "column"; }
  // For the columns of a temporary view: that view's LoadedName.
  std::string GetParentName() const override;
  Int64 GetMemorySize() const override;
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
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }

  // "TableColumns": every column of every table and view.
  static const TQLXSystemTableDef& SystemTableDef();

  // RowOffset of each column (owning lists only: a non-owning list never
  // moves columns owned elsewhere), RowDataSize and the derived lists.
  void ComputeRowLayout();
  // Rebuilds every column's dependent columns from the reference lists.
  void LinkDependentColumns();

  Int32 RowDataSize() const { return rowDataSize_; }
  // The derived lists, created on first use; each Has... query does not
  // create its list. The computed list has only its accessor.
  bool HasBlobColumns() const;
  TQLXSelectedColumns& GetBlobColumns();
  bool HasNotNullColumns() const;
  TQLXSelectedColumns& GetNotNullColumns();
  bool HasGeneratedColumns() const;
  TQLXSelectedColumns& GetGeneratedColumns();
  bool HasIdentityColumns() const;
  TQLXSelectedColumns& GetIdentityColumns();
  TQLXSelectedColumns& GetComputedColumns();
  bool HasDefaultColumns() const;
  TQLXSelectedColumns& GetDefaultColumns();
  // REQUIRES: 0 <= index < Count.
  TQLXColumn* GetItem(Int32 index) const;

  // The compiler of a list without a catalog (a cursor's): its computed
  // columns parse, validate and write their expressions with it.
  const TQLXCompilerTools& CompilerTools() const { return compilerTools_; }
  void SetCompilerTools(const TQLXCompilerTools& tools) { compilerTools_ = tools; }

 protected:
  TQLXColumns(TQLXConfigObject* root, TQLXConfigObject* catalog, bool ownsMembers)
      : TQLXCatalogObjects(root, catalog, ownsMembers) {}

 private:
  enum TDerivedList { dlBlob, dlNotNull, dlGenerated, dlIdentity, dlComputed, dlDefault, dlCount };

  TQLXSelectedColumns& Derived(TDerivedList which);
  bool HasDerived(TDerivedList which) const;
  // Points each column's column lists at this list's members with the same
  // IDs (a copy from another list points into it).
  void RebindReferences();

  Int32 rowDataSize_ = ROW_HEADER_SIZE;
  std::unique_ptr<TQLXSelectedColumns> derived_[dlCount];
  TQLXCompilerTools compilerTools_;
};

}  // namespace qlx
