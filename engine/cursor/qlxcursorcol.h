// The shape of a cursor: its visible columns (TQLXCursorColumns), chosen
// subsets of them (TQLXMappedCursorColumns) and the column definitions behind
// such a subset (TQLXMappedColumns), the cursor's own index list
// (TQLXCursorIndexes), the columns of its active index as used in bookmarks
// (TQLXBookmarkColumns), and the free-standing value lists that clients fill
// as locate values, search keys, range bounds and saved bookmarks.
//
// Every list here is built with no configuration and no catalog: it belongs
// to one cursor, and must not outlive it. Column definitions are found by ID
// in the cursor's Columns on first use and cached; Assign and LoadFromStream
// forget the cached definition.
//
// Stream forms (little-endian):
//   cursor column:         the catalog-object record, then Int32 ColumnID
//                          (also in the key-only form)
//   mapped cursor columns: Int32 count n, then n x Int32 position of the
//                          member in the cursor's CursorColumns
//
// Key lists (TQLXContainedCursorKeyValues) take their shape from the cursor's
// active index when they are created; after the active index changes,
// clients create new ones.
//
// Not thread-safe: a cursor and its lists belong to one session's thread.
#pragma once

#include <memory>
#include <string>

#include "qlxcolumn.h"
#include "qlxindex.h"
#include "qlxtypes.h"
#include "qlxvalues.h"

namespace qlx {

class TQLXCursor;
class TQLXIndex;

class TQLXCursorColumn : public TQLXCatalogObject {
 public:
  TQLXCursorColumn() : TQLXCatalogObject(nullptr, nullptr) {}

  std::string GetTypeName() const override { return "column"; }
  // Forgets the cached definition only.
  void ResetDependents() override { cachedColumn_ = nullptr; }
  // Names come from column definitions that were checked when they were
  // made (or from query results): a cursor column does not check them again.
  void Validate() override {}
  // The catalog-object copy (which forgets the cached definition), then the
  // other cursor column's ColumnID.
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  // Also unequal when the other cursor column's ColumnID differs.
  bool IsEqual(const TQLXConfigObject& other, bool compareIDs) const override;
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  void LoadFromStream(TQLXMemoryStream& stream) override;

  // The definition with ColumnID in the Columns of the cursor whose
  // CursorColumns own this column; raises 401 when there is none; nil when
  // the column is in no cursor's list.
  TQLXColumn* GetColumn() const;
  // Caches column and takes its ID.
  void SetColumn(TQLXColumn* column);

  Int32 ColumnID() const { return columnID_; }
  TQLXColumn* CachedColumn() const { return cachedColumn_; }

 private:
  Int32 columnID_ = 0;
  mutable TQLXColumn* cachedColumn_ = nullptr;
};

// The owning list of a cursor's visible columns.
class TQLXCursorColumns : public TQLXCatalogObjects {
 public:
  explicit TQLXCursorColumns(TQLXCursor* cursor) : TQLXCursorColumns(cursor, true) {}

  std::string GetTypeName() const override { return "column"; }
  std::unique_ptr<TQLXConfigObject> CreateMember() override;

  TQLXCursor* Cursor() const { return cursor_; }
  // REQUIRES: 0 <= index < Count.
  TQLXCursorColumn* GetItem(Int32 index) const;

 protected:
  TQLXCursorColumns(TQLXCursor* cursor, bool ownsMembers)
      : TQLXCatalogObjects(nullptr, nullptr, ownsMembers), cursor_(cursor) {}

 private:
  TQLXCursor* cursor_;
};

// A non-owning choice of the cursor's own cursor columns, in any order; the
// members keep the Index of their place in the cursor's CursorColumns.
class TQLXMappedCursorColumns : public TQLXCursorColumns {
 public:
  explicit TQLXMappedCursorColumns(TQLXCursor* cursor) : TQLXCursorColumns(cursor, false) {}

  // The mapped form (keyOnly makes no difference).
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly = false) const override;
  // Empties the list, then adds the stored positions of the cursor's
  // CursorColumns. A count the stream cannot hold or a position outside the
  // cursor's columns raises error 600; the list is then left empty.
  void LoadFromStream(TQLXMemoryStream& stream) override;
};

// A non-owning list of the cursor's own column definitions (the argument of
// row comparisons over chosen columns).
class TQLXMappedColumns : public TQLXColumns {
 public:
  TQLXMappedColumns() : TQLXColumns(nullptr, nullptr, false) {}

  // From a TQLXMappedCursorColumns: the definitions of its members, in its
  // order, without copying them. Anything else: the column-list Assign.
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
};

// The cursor's copy of its index definitions; the index columns resolve
// their column IDs against the cursor's Columns.
class TQLXCursorIndexes : public TQLXIndexes {
 public:
  explicit TQLXCursorIndexes(TQLXCursor* cursor) : TQLXIndexes(nullptr, nullptr), cursor_(cursor) {}

  TQLXColumns* GetColumns() const override;
  TQLXCursor* Cursor() const { return cursor_; }

 private:
  TQLXCursor* cursor_;
};

// One column of the active index as it takes part in bookmarks.
class TQLXBookmarkColumn : public TQLXIndexColumn {
 public:
  TQLXBookmarkColumn() : TQLXIndexColumn(nullptr, nullptr) {}

  std::string GetTypeName() const override { return "bookmark column"; }
  // The index-column copy; from an index column also its definition.
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  // The definition with ColumnID in the owning list's Columns, cached;
  // raises 401 when there is none; nil outside a bookmark column list.
  TQLXColumn* GetColumn() override;

  TQLXColumn* CachedColumn() const { return cachedColumn_; }

 private:
  TQLXColumn* cachedColumn_ = nullptr;
};

class TQLXBookmarkColumns : public TQLXIndexColumns {
 public:
  explicit TQLXBookmarkColumns(TQLXColumns* columns)
      : TQLXIndexColumns(nullptr, nullptr), columns_(columns) {}

  std::string GetTypeName() const override { return "bookmark column"; }
  std::unique_ptr<TQLXConfigObject> CreateMember() override;

  TQLXColumns* Columns() const { return columns_; }
  // REQUIRES: 0 <= index < Count.
  TQLXBookmarkColumn* GetItem(Int32 index) const;

 private:
  TQLXColumns* columns_;
};

// One contained value per member of a mapped column list, typed like the
// member's column: the values of a locate.
class TQLXContainedCursorColumnValues : public TQLXValues {
 public:
  // Use Create; the constructor leaves the list empty.
  explicit TQLXContainedCursorColumnValues(TQLXMappedCursorColumns& columns);

  static std::unique_ptr<TQLXContainedCursorColumnValues> Create(TQLXMappedCursorColumns& columns);

  std::unique_ptr<TQLXValue> CreateValue(Int32 index) override;
  TQLXMappedCursorColumns& Columns() const { return columns_; }

 private:
  TQLXMappedCursorColumns& columns_;
};

// A key of the cursor's active index that owns its values: search keys,
// range bounds, saved bookmarks.
class TQLXContainedCursorKeyValues : public TQLXKeyValues {
 public:
  // Use Create; the constructor leaves the list empty.
  explicit TQLXContainedCursorKeyValues(TQLXCursor& cursor);

  // One value per column of the active index (none without one).
  template <typename T = TQLXContainedCursorKeyValues>
  static std::unique_ptr<T> Create(TQLXCursor& cursor) {
    auto list = TQLXValues::Create<T>(cursor);
    list->AddIndexValues();
    return list;
  }

  bool OwnsValues() const override { return true; }
  // Typed from the active index's column: type, subtype, length and scale of
  // the column definition, collation of the index column; a key value, which
  // cuts an over-long text to the column's length.
  std::unique_ptr<TQLXValue> CreateValue(Int32 index) override;
  // Of the active index at the time of the call; 0 and false for a position
  // it does not have.
  Int32 GetColumnCollation(Int32 index) const override;
  bool GetColumnDescending(Int32 index) const override;
  Int32 GetRowId() const override { return rowId_; }
  void SetRowId(Int32 id) override { rowId_ = id; }

  TQLXCursor& Cursor() const { return cursor_; }

 private:
  void AddIndexValues();

  TQLXCursor& cursor_;
  Int32 rowId_ = 0;
};

// A bookmark kept by a client.
class TQLXContainedBookmarkValues : public TQLXContainedCursorKeyValues {
 public:
  using TQLXContainedCursorKeyValues::TQLXContainedCursorKeyValues;
};

// The cursor's active index; nil when it has none.
TQLXIndex* ActiveIndexOf(const TQLXCursor& cursor);
// The index column at position of the cursor's active index; nil when the
// cursor has no active index or the index no such column.
TQLXIndexColumn* ActiveIndexColumn(const TQLXCursor& cursor, Int32 position);

}  // namespace qlx
