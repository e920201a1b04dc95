// Indexes: an ordered list of index columns plus a kind (plain, the index of
// a PRIMARY KEY, FOREIGN KEY or UNIQUE constraint, or a text index), and the
// index list of a table, view or cursor.
//
// The index file is built from two numbers of the column list: KeySize (the
// sum of the columns' Size + 1; for a text index bytes per character x word
// length + 3) and MinimumPageSize (4 x (KeySize + 10) + 11, rounded up to a
// multiple of 8), recomputed whenever the columns change.
//
// Index columns name their table column by ID and resolve it through the
// GetColumns of the index list that holds their index; the table's list
// answers the table's columns, a cursor's list the cursor's.
//
// Stream records (after the object record; index columns have no name):
//   index column: Int32 ColumnID, Int32 Collation, byte CollationFromColumn,
//                 byte Descending;  key-only: string column name, Int32 Collation
//   index: Int32 IndexType; the column list (Int32 count, members);
//          types 1-3: Int32 ConstraintID; type 4: Int32 IndexedWordLength,
//          Int32 FilterTypeColumnID, then the word generator's name (string)
//          from version 2.03 on, before it its Int32 ID;
//          key-only: Int32 IndexType, the columns key-only, type 4: Int32
//          IndexedWordLength
//
// Not thread-safe: an index list belongs to one catalog or cursor.
#pragma once

#include <memory>
#include <string>

#include "qlxcatobj.h"
#include "qlxtypes.h"

namespace qlx {

class TQLXColumn;
class TQLXColumns;
class TQLXIndex;
class TQLXIndexes;

using TQLXIndexType = Int32;
constexpr TQLXIndexType INDEX_TYPE_INDEX = 0;
constexpr TQLXIndexType INDEX_TYPE_PRIMARY_KEY = 1;
constexpr TQLXIndexType INDEX_TYPE_FOREIGN_KEY = 2;
constexpr TQLXIndexType INDEX_TYPE_UNIQUE = 3;
constexpr TQLXIndexType INDEX_TYPE_TEXT = 4;

constexpr Int32 MAX_INDEX_COUNT = 512;
constexpr Int32 DEFAULT_INDEXED_WORD_LENGTH = 30;
constexpr Int32 MAX_INDEXED_WORD_LENGTH = 1024;

class TQLXIndexColumn : public TQLXCatalogObject {
 public:
  TQLXIndexColumn(TQLXConfigObject* root, TQLXConfigObject* catalog)
      : TQLXCatalogObject(root, catalog) {}

  // The table column's name; empty when the column cannot be found.
  std::string GetName() const override;
  bool IsNamed() const override { return false; }
  std::string GetTypeName() const override { return "index column"; }
  // Also forgets the cached column.
  void ResetDependents() override;
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  // ColumnID when compareIDs, else the column names ignoring case; always
  // Collation, CollationFromColumn and Descending.
  bool IsEqual(const TQLXConfigObject& other, bool compareIDs) const override;
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  void LoadFromStream(TQLXMemoryStream& stream) override;

  // The column with ColumnID in the columns of the index list that holds this
  // column's index, cached; raises 401 when that list has no such column, nil
  // when this column is in no index list.
  virtual TQLXColumn* GetColumn();
  // Binds column (cached); a new column ID also takes the column's collation
  // for character data (case-insensitive in a text index) and sets
  // CollationFromColumn.
  void SetColumn(TQLXColumn* column);
  // Only for character data; clears CollationFromColumn.
  void SetCollation(Int32 collation);
  void SetDescending(bool flag);
  // After a change of column's shape: no longer character data gives
  // Collation 0 and CollationFromColumn set; otherwise a collation taken from
  // the column is taken again.
  void DeriveCollationFromColumn(TQLXColumn* column);

  Int32 ColumnID() const { return columnID_; }
  void SetColumnID(Int32 value);
  Int32 Collation() const { return collation_; }
  bool CollationFromColumn() const { return collationFromColumn_; }
  bool Descending() const { return descending_; }

  // The index this column belongs to, nil outside one.
  TQLXIndex* OwnerIndex() const;
  // The column without raising: cached, else looked up; nil when missing.
  TQLXColumn* FindColumn() const;

 private:
  // The column's collation as this index takes it.
  Int32 CollationOf(const TQLXColumn& column) const;

  Int32 columnID_ = 0;
  Int32 collation_ = 0;
  bool collationFromColumn_ = false;
  bool descending_ = false;
  mutable TQLXColumn* cachedColumn_ = nullptr;
};

class TQLXIndexColumns : public TQLXCatalogObjects {
 public:
  TQLXIndexColumns(TQLXConfigObject* root, TQLXConfigObject* catalog)
      : TQLXCatalogObjects(root, catalog) {}

  std::string GetTypeName() const override { return "index column"; }
  std::unique_ptr<TQLXConfigObject> CreateMember() override;
  // A column may be listed twice; the list does not reject it.
  bool IsDuplicate(TQLXConfigObject* /*obj*/, TQLXConfigObject* /*member*/) const override {
    return false;
  }
  // Recomputes KeySize and MinimumPageSize.
  void Changed() override;
  void Validate() override;
  // The member copy, then the source's KeySize and MinimumPageSize.
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  std::string GetSQLSeparator() const override { return ", "; }

  // REQUIRES: 0 <= index < Count.
  TQLXIndexColumn* GetItem(Int32 index) const;
  Int32 KeySize() const { return keySize_; }
  Int32 MinimumPageSize() const { return minimumPageSize_; }
  // Stores a changed key size and recomputes MinimumPageSize.
  void SetKeySize(Int32 value);

 private:
  Int32 keySize_ = 0;
  Int32 minimumPageSize_ = 0;
};

// 4 x (keySize + 10) + 11, rounded up to a multiple of 8.
Int32 MinimumIndexPageSize(Int32 keySize);

class TQLXIndex : public TQLXCatalogObject {
 public:
  TQLXIndex(TQLXConfigObject* root, TQLXConfigObject* catalog);
  ~TQLXIndex() override;

  // The owning list's.
  Int32 GetCharacterSet() const override;
  // Marks the index modified when the flag changes.
  void SetHidden(bool flag) override;
  // Also passed to the column list.
  void SetSystem(bool flag) override;
  void SetTemporary(bool flag) override;
  void SetTransient(bool flag) override;
  std::string GetTypeName() const override { return "index"; }
  Int64 GetMemorySize() const override;
  Int32 GetObjectCount() const override;
  void ResetAllDependents() override;
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  bool IsEqual(const TQLXConfigObject& other, bool compareIDs) const override;
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  void LoadFromStream(TQLXMemoryStream& stream) override;
  // The object checks and the columns, then: character data only in a text
  // index, no BLOB or CLOB in another, PrimaryKeyIndex derived, the word
  // length of a text index within 1..1024 and its filter column a CHAR.
  void Validate() override;

  void SetIndexType(TQLXIndexType value);
  void SetConstraintID(Int32 value);
  void SetIndexedWordLength(Int32 value);
  void SetFilterTypeColumnID(Int32 value);
  // Compared ignoring case.
  void SetWordGeneratorName(const std::string& value);

  TQLXIndexType IndexType() const { return indexType_; }
  bool PrimaryKeyIndex() const { return primaryKeyIndex_; }
  TQLXIndexColumns& IndexColumns() const { return *columns_; }
  Int32 ConstraintID() const { return constraintID_; }
  Int32 IndexedWordLength() const { return indexedWordLength_; }
  Int32 FilterTypeColumnID() const { return filterTypeColumnID_; }
  Int32 WordGeneratorID() const { return wordGeneratorID_; }
  const std::string& WordGeneratorName() const { return wordGeneratorName_; }
  bool RebuildMark() const { return rebuildMark_; }
  void SetRebuildMark(bool value) { rebuildMark_ = value; }
  bool NeedsRepair() const { return needsRepair_; }
  void SetNeedsRepair(bool value) { needsRepair_ = value; }

  // The index list this index is in, nil outside one.
  TQLXIndexes* OwnerIndexes() const;

 private:
  // The name of the column with id in the owning list's columns; empty when
  // there is none.
  std::string ColumnNameOf(Int32 id) const;

  TQLXIndexType indexType_ = INDEX_TYPE_INDEX;
  bool primaryKeyIndex_ = false;
  std::unique_ptr<TQLXIndexColumns> columns_;
  Int32 constraintID_ = 0;
  Int32 indexedWordLength_ = DEFAULT_INDEXED_WORD_LENGTH;
  Int32 filterTypeColumnID_ = 0;
  Int32 wordGeneratorID_ = 0;
  std::string wordGeneratorName_;
  bool rebuildMark_ = false;
  bool needsRepair_ = false;
};

class TQLXIndexes : public TQLXCatalogObjects {
 public:
  TQLXIndexes(TQLXConfigObject* root, TQLXConfigObject* catalog)
      : TQLXCatalogObjects(root, catalog) {}

  std::string GetTypeName() const override { return "index"; }
  std::unique_ptr<TQLXConfigObject> CreateMember() override;
  Int32 GetMaximumCount() const override { return MAX_INDEX_COUNT; }

  // The columns against which the index columns resolve their column IDs:
  // the owning table's columns (a cursor's list answers the cursor's). Nil
  // here, where there is no table.
  virtual TQLXColumns* GetColumns() const { return nullptr; }

  // REQUIRES: 0 <= index < Count.
  TQLXIndex* GetItem(Int32 index) const;
  // Position of the first index of that type, -1 when none.
  Int32 FindIndexOfType(TQLXIndexType type) const;
};

}  // namespace qlx
