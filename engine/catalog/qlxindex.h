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
// Index choice: FindIndexForColumns answers the non-text index whose leading
// columns match a column reference or a row value of column references by
// name, collation (character columns only) and one direction; of several,
// the one with the smallest key (the first of equal ones). FindTextIndex
// answers the first text index on the named columns whose collation matches,
// also once the case-insensitivity a text index adds to a column's own
// collation is taken away.
//
// Text indexes take the words of a text through their word generator: the
// configuration's built-in one (System) is the engine's own splitter, any
// other is asked word by word; every word is cut to IndexedWordLength
// characters. Word generators and text filters belong to the configuration:
// indexes reach them through TQLXIndexRoot, which the configuration root
// implements; without one, every text index splits words itself and no text
// is filtered. Collation names come through TQLXCollationNames likewise.
//
// Stream records (after the object record; index columns have no name):
//   index column: Int32 ColumnID, Int32 Collation, byte CollationFromColumn,
//                 byte Descending;  key-only: string column name, Int32 Collation
//   index: Int32 IndexType; the column list (Int32 count, members);
//          types 1-3: Int32 ConstraintID; type 4: Int32 IndexedWordLength,
//          Int32 FilterTypeColumnID, then the word generator's name (string)
//          from version 2.03 on, before it its Int32 ID (written as read at
//          the tree's version, so an older tree streams back as it reads);
//          key-only: Int32 IndexType, the columns key-only, type 4: Int32
//          IndexedWordLength
//
// Not thread-safe: an index list belongs to one catalog or cursor.
#pragma once

#include <memory>
#include <string>

#include "qlxcachedref.h"
#include "qlxcatobj.h"
#include "qlxsystable.h"
#include "qlxtypes.h"

namespace qlx {

class TQLXColumn;
class TQLXColumns;
class TQLXConstraint;
class TQLXExprToken;
class TQLXIndex;
class TQLXIndexes;
class TQLXWordList;

using TQLXIndexType = Int32;
constexpr TQLXIndexType INDEX_TYPE_INDEX = 0;
constexpr TQLXIndexType INDEX_TYPE_PRIMARY_KEY = 1;
constexpr TQLXIndexType INDEX_TYPE_FOREIGN_KEY = 2;
constexpr TQLXIndexType INDEX_TYPE_UNIQUE = 3;
constexpr TQLXIndexType INDEX_TYPE_TEXT = 4;

constexpr Int32 MAX_INDEX_COUNT = 512;
constexpr Int32 DEFAULT_INDEXED_WORD_LENGTH = 30;
constexpr Int32 MIN_INDEXED_WORD_LENGTH = 1;
constexpr Int32 MAX_INDEXED_WORD_LENGTH = 1024;

// The hidden indexes a query adds to its temporary result table.
inline constexpr const char* ORDER_BY_INDEX_NAME = "__OrderBy";
inline constexpr const char* DISTINCT_INDEX_NAME = "__Distinct";
inline constexpr const char* GROUP_BY_INDEX_NAME = "__GroupBy";

// Types 1 to 3: the index belongs to a constraint.
inline bool IsConstraintIndexType(TQLXIndexType type) {
  return type >= INDEX_TYPE_PRIMARY_KEY && type <= INDEX_TYPE_UNIQUE;
}

// What text indexes need of the configuration root, which implements it:
// its word generators and text filters, configuration objects the root runs.
// Collation names for the SQL texts come through TQLXCollationNames.
class TQLXIndexRoot {
 public:
  virtual ~TQLXIndexRoot() = default;

  // The word generator with that name (ignoring case), or with that ID; the
  // built-in one. Nil when there is none.
  virtual TQLXConfigObject* FindWordGenerator(const std::string& name) = 0;
  virtual TQLXConfigObject* FindWordGeneratorByID(Int32 id) = 0;
  virtual TQLXConfigObject* DefaultWordGenerator() = 0;
  // The generator's next word of text from the 1-based position, which it
  // advances; empty when the text is exhausted.
  virtual std::string NextGeneratedWord(TQLXConfigObject& generator, Int32 collation,
                                        const std::string& text, Int32& position,
                                        bool allowWildcards) = 0;
  // Runs the text filter whose filter type equals filterType (ignoring case)
  // over text into result; false, result untouched, when there is none.
  virtual bool FilterText(const std::string& filterType, Int32 collation, const std::string& text,
                          std::string& result) = 0;
};

// obj's Root() when it implements TQLXIndexRoot; nil otherwise.
TQLXIndexRoot* IndexRootOf(const TQLXConfigObject& obj);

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
  // The owning index's table.
  TQLXConfigObject* GetOwnerObject() override;
  // In a plain or text index that is not Hidden: enters the index into the
  // dependents of the column it names.
  void ReportReferences(TQLXReferenceVisitor& visitor) override;
  // In a plain or text index: takes the column's new ID.
  void ReplaceReferencedID(TQLXConfigObject* target, Int32 newID) override;
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  // ColumnID when compareIDs, else the column names ignoring case; always
  // Collation, CollationFromColumn and Descending.
  bool IsEqual(const TQLXConfigObject& other, bool compareIDs) const override;
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  void LoadFromStream(TQLXMemoryStream& stream) override;
  // The column must exist (401). The kind of column the index takes is
  // checked by the index (RaiseBlobInIndex, RaiseNotTextColumn).
  void Validate() override;
  // Quoted column name, the COLLATE clause of character data, DESC.
  std::string GetCreateSQL(Int32 options) const override;

  // Error 100 "BLOB columns cannot be included in a non-text index".
  [[noreturn]] virtual void RaiseBlobInIndex() const;
  // Error 100 "Columns that are not CHAR, VARCHAR, or CLOB columns cannot be
  // included in a text index".
  [[noreturn]] virtual void RaiseNotTextColumn() const;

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
  // Cached, else looked up in the index list's columns (401 when missing
  // and mustExist); nil outside an index list.
  TQLXColumn* ResolveColumn(bool mustExist) const;
  // In an index that takes part in the dependency walks (plain or text).
  bool InDependentIndex() const;

  Int32 columnID_ = 0;
  Int32 collation_ = 0;
  bool collationFromColumn_ = false;
  bool descending_ = false;
  mutable TQLXColumn* cachedColumn_ = nullptr;
};

// 4 x (keySize + 10) + 11, rounded up to a multiple of 8. A key too large for
// any page (only a hand-made definition has one) answers the largest multiple
// of 8 an Int32 holds, which no page size reaches.
Int32 MinimumIndexPageSize(Int64 keySize);

class TQLXIndexColumns : public TQLXCatalogObjects {
 public:
  TQLXIndexColumns(TQLXConfigObject* root, TQLXConfigObject* catalog)
      : TQLXCatalogObjects(root, catalog), minimumPageSize_(MinimumIndexPageSize(0)) {}

  std::string GetTypeName() const override { return "index column"; }
  std::unique_ptr<TQLXConfigObject> CreateMember() override;
  // A column may be listed twice; the list does not reject it.
  bool IsDuplicate(TQLXConfigObject* /*obj*/, TQLXConfigObject* /*member*/) const override {
    return false;
  }
  bool DuplicateByName() const override { return false; }
  // Recomputes KeySize and MinimumPageSize.
  void Changed() override;
  void Validate() override;
  // The member copy, then the source's KeySize and MinimumPageSize.
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  std::string GetSQLSeparator() const override { return ", "; }
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }

  // REQUIRES: 0 <= index < Count.
  TQLXIndexColumn* GetItem(Int32 index) const;
  Int32 KeySize() const { return keySize_; }
  Int32 MinimumPageSize() const { return minimumPageSize_; }
  // Stores a changed key size and recomputes MinimumPageSize.
  void SetKeySize(Int32 value);

  // "IndexColumns": each index column with its position; indexed on
  // TableName, IndexName and ColumnName.
  static const TQLXSystemTableDef& SystemTableDef();

 private:
  Int32 keySize_ = 0;
  Int32 minimumPageSize_;
};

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
  // Also forgets the cached constraint, filter column and word generator.
  void ResetDependents() override;
  // The tables and views of the catalog's Default schema that refer to this
  // index (constraints it enforces).
  std::vector<TQLXConfigObjects*> DependentSources() override;
  // The owning table.
  TQLXConfigObject* GetOwnerObject() override;
  // Plain and text indexes only: the columns; a text index also refers to
  // its filter-type column and its word generator (by name).
  void ReportReferences(TQLXReferenceVisitor& visitor) override;
  // Plain and text indexes only: the columns and a text index's filter-type
  // column take a column's new ID.
  void ReplaceReferencedID(TQLXConfigObject* target, Int32 newID) override;
  // A renamed word generator of a text index: the new name is stored.
  void RenameReference(TQLXConfigObject* target, const std::string& newName) override;
  // A dropped word generator of a text index: the name and cache are cleared.
  void DropReference(TQLXConfigObject* target) override;
  // Only indexes that belong to no constraint (and are not Hidden).
  void AddToSelection(TQLXConfigObjects& list) override;
  // ALTER_KIND_NEW: the CREATE text; ALTER_KIND_CHANGED: empty when equal
  // to other (without IDs), else ALTER with other's definition and the
  // options that changed; ALTER_KIND_DROPPED: the DROP text.
  void BuildAlterSQL(Int32 kind, TQLXConfigObject* other, Int32 flags) override;
  Int64 GetMemorySize() const override;
  Int32 GetObjectCount() const override;
  void ResetAllDependents() override;
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  bool IsEqual(const TQLXConfigObject& other, bool compareIDs) const override;
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  void LoadFromStream(TQLXMemoryStream& stream) override;
  // The object checks and the columns, then: the owning base table's index
  // page size holds the minimum page size, PrimaryKeyIndex derived, the word
  // length of a text index within 1..1024, its filter column a CHAR, and the
  // configuration's default word generator stored when it has none.
  void Validate() override;
  // Error 200 for an index that belongs to a constraint (System is not
  // consulted): such an index is altered and dropped with its constraint.
  void CheckNotSystem() const override;
  // "CREATE " and the definition with its options for a plain or text index;
  // empty for a constraint's index.
  std::string GetCreateSQL(Int32 options) const override;
  std::string GetAlterSQL() const override { return alterSQL_; }
  // "DROP INDEX " name " FROM " table.
  std::string GetDropSQL(Int32 options) const override;

  // Error 100 "The word size is below the minimum of %s" (1), "... above the
  // maximum of %s" (1024), "The text filter type column must be a CHAR column".
  [[noreturn]] virtual void RaiseWordSizeBelowMinimum() const;
  [[noreturn]] virtual void RaiseWordSizeAboveMaximum() const;
  [[noreturn]] virtual void RaiseFilterColumnNotChar() const;

  // Setters store a changed value and mark the index modified. The type and
  // the word length also recompute the key size.
  void SetIndexType(TQLXIndexType value);
  void SetIndexedWordLength(Int32 value);
  // Caches constraint and stores its ID (0 for none).
  void SetConstraint(TQLXConstraint* constraint);
  void SetConstraintID(Int32 value);
  // Caches column and stores its ID (0 for none).
  void SetFilterTypeColumn(TQLXColumn* column);
  void SetFilterTypeColumnID(Int32 value);
  // Caches generator and stores its name (from version 2.03; compared
  // ignoring case), before that its ID; none clears the name.
  void SetWordGenerator(TQLXConfigObject* generator);
  // Compared ignoring case.
  void SetWordGeneratorName(const std::string& value);

  // The owning constraint, found by ConstraintID in the owning table's
  // constraints and cached; nil for ID 0 or when the table keeps none. A
  // missing one raises 401, except in a work copy, where it answers nil.
  TQLXConstraint* GetConstraint() const;
  // The filter-type column, found by ID in the table's columns and cached;
  // nil for ID 0; 401 when the column is missing.
  TQLXColumn* GetFilterTypeColumn() const;
  // The word generator: by name (from version 2.03) or ID, else the
  // configuration's default one; cached while the configuration's objects
  // stay. Nil without a configuration root.
  TQLXConfigObject* GetWordGenerator() const;
  // A Hidden "__OrderBy", "__Distinct" or "__GroupBy" (ignoring case).
  bool IsResultSetIndex() const;
  // text run through the configuration's text filter of that filter type,
  // under the first column's collation; unchanged when there is none.
  std::string FilterText(const std::string& filterType, const std::string& text) const;
  // The words of text, sorted and without duplicates under the first
  // column's collation, each cut to IndexedWordLength characters.
  std::unique_ptr<TQLXWordList> GetWords(const std::string& text, bool allowWildcards) const;
  // "INDEX" / "TEXT INDEX" (no keyword for a constraint's index), name, ON
  // table and the columns; withOptions adds the description and the text
  // index options, one per line.
  std::string GetDefinitionSQL(bool withOptions) const;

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
  // The table or view that owns that list, nil outside one.
  TQLXConfigObject* OwnerTable() const;

 private:
  // The name of the column with id in the owning list's columns; empty when
  // there is none.
  std::string ColumnNameOf(Int32 id) const;
  // The filter-type column's name; empty for none.
  std::string FilterColumnName() const;
  // The word generator's name for SQL texts: the generator's, else the one stored.
  std::string WordGeneratorNameForSQL() const;
  // The collation of the first index column (0 without columns).
  Int32 WordCollation() const;
  bool IsOwnWordGenerator(const TQLXConfigObject& target) const;
  // The options of ALTER text that differ in other, each after CR LF.
  std::string ChangedOptionsSQL(const TQLXIndex& other) const;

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
  std::string alterSQL_;
  mutable TQLXConstraint* cachedConstraint_ = nullptr;
  mutable TQLXColumn* cachedFilterColumn_ = nullptr;
  mutable TQLXCachedRef<TQLXConfigObject> cachedGenerator_;
};

class TQLXIndexes : public TQLXCatalogObjects {
 public:
  TQLXIndexes(TQLXConfigObject* root, TQLXConfigObject* catalog)
      : TQLXCatalogObjects(root, catalog) {}

  std::string GetTypeName() const override { return "index"; }
  std::unique_ptr<TQLXConfigObject> CreateMember() override;
  Int32 GetMaximumCount() const override { return MAX_INDEX_COUNT; }
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }

  // The columns against which the index columns resolve their column IDs:
  // the owning table's columns (a cursor's list answers the cursor's). Nil
  // here, where there is no table.
  virtual TQLXColumns* GetColumns() const { return nullptr; }

  // REQUIRES: 0 <= index < Count.
  TQLXIndex* GetItem(Int32 index) const;
  // Position of the first index of that type, -1 when none.
  Int32 FindIndexOfType(TQLXIndexType type) const;
  // token: a column reference, or a row value of them. The position of the
  // non-text index with the smallest key whose leading columns match the
  // references in order (the name of the base-table column behind an
  // updateable view, else the name; the collation for character columns)
  // and all run one way; the first of equal keys; -1 when none.
  Int32 FindIndexForColumns(const TQLXExprToken& token) const;
  // token: a column reference, or a row value of them. The position of the
  // first text index whose leading columns carry the names as written and
  // the references' collation (or would, without the case-insensitivity
  // taken into a collation from the column); -1 when none.
  Int32 FindTextIndex(const TQLXExprToken& token) const;

  // "Indexes": each index with its kind, options and SQL texts; indexed on
  // TableName, Name and Type.
  static const TQLXSystemTableDef& SystemTableDef();
};

}  // namespace qlx
