// The rows file of a base table: one block per row slot, the block size
// being the table's row size, and the table's row counters in the header.
//
// Header (little-endian), after the common 54 bytes:
//   54  Int32 row count (live rows)
//   58  Int32 last row id
//   62  Int32 last row version
//   66  UInt8 reserved flag byte (0 in a new file, written back as read)
//   67  Int64 last-update time (engine timestamp, ms, local time), set to
//       the current time whenever the header is built
//   75  Int32 last identity value of every column, in column order
//   zero padding up to a multiple of 8
//
// Row block: a 17-byte row header, then the row image:
//   0  Int32 next link (the next free slot while on the free list, else 0)
//   4  UInt8 status: 0 live, 1 deleted, 4 recycled (a deleted slot taken
//      from the free list again, until the insert that took it completes)
//   5  Int32 row version (the owner stamp of the row's BLOB chains)
//   9  Int32 update counter
//   13 Int32 reserved (0 in rows written here, written back as read)
//   17 the row image; the hidden row id column is its first column, so the
//      row id is the Int32 at block offset 18.
// A row number is the row's block number; deleted slots keep their image,
// row id and BLOB references, so the next insert into the slot takes the
// BLOB chains over instead of leaking them.
//
// Row locks are one-byte locks beyond the data: row n at the file manager's
// row-lock offset + n. That offset is also the size limit of the file.
//
// Every count read from the header is used as a number only: nothing is
// allocated or looped over by it except through the block layer, which
// checks each block number. Verification reports damaged counters and links
// and, when repairing, corrects them; it never throws on the damage it reports.
//
// Thread safety: as TQLXTableFileManager (the table manager serialises use).
#pragma once

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qlxtablefile.h"

namespace qlx {

class TQLXBaseTable;
class TQLXColumn;
class TQLXRowValues;

// Offsets and values of the rows file's header extension and row header.
namespace rows_file {
constexpr std::size_t ROW_COUNT = TABLE_FILE_HEADER_SIZE;  // 54
constexpr std::size_t LAST_ROW_ID = 58;
constexpr std::size_t LAST_ROW_VERSION = 62;
constexpr std::size_t RESERVED_FLAG = 66;
constexpr std::size_t LAST_UPDATE = 67;
constexpr std::size_t IDENTITIES = 75;
// Header bytes before the identities: the common header and 21 bytes.
constexpr Int32 FIXED_HEADER_SIZE = 75;

constexpr std::size_t STATUS = 4;
constexpr std::size_t VERSION = 5;
constexpr std::size_t UPDATE_COUNT = 9;
constexpr std::size_t RESERVED = 13;
constexpr Int32 BLOCK_HEADER_SIZE = 17;
// The row id column: its null byte at 17, its value at 18.
constexpr std::size_t ROW_ID_NULL = 17;
constexpr std::size_t ROW_ID = 18;

constexpr UInt8 STATUS_LIVE = 0;
constexpr UInt8 STATUS_DELETED = 1;
constexpr UInt8 STATUS_RECYCLED = 4;

constexpr Int64 DATA_START = 16384;
constexpr Int64 SYSTEM_DATA_START = 1024;
constexpr Int32 MIN_CACHE_BLOCKS = 64;
}  // namespace rows_file

// A cached row block, or the free-standing current row of a navigator.
class TQLXRowsetRow : public TQLXTableFileBuffer {
 public:
  explicit TQLXRowsetRow(TQLXTableFileManager& manager) : TQLXTableFileBuffer(manager) {}
  TQLXRowsetRow(TQLXTableFileManager& manager, std::span<UInt8> room)
      : TQLXTableFileBuffer(manager, room) {}

  Int32 GetHeaderSize() const override { return rows_file::BLOCK_HEADER_SIZE; }
  // The base copy plus the row header fields when the source is a row.
  void Assign(const TQLXTableFileBuffer& source) override;
  void WriteHeader() override;
  void ReadHeader() override;
  // The base reset; version, update counter and reserved word 0; a deleted
  // slot becomes recycled, any other one live.
  void Reset() override;
  // The base renewal; the header fields those of a row just made.
  void Renew() override;

  // Assign from a row: block number, next link, dirty flag, image and the
  // four row header fields.
  void AssignRow(const TQLXRowsetRow& source);
  // Same block number and next link, and the same four header fields.
  bool IsSameRow(const TQLXRowsetRow& other) const;

  // The row id stored in the image (block offset 18).
  Int32 GetRowID();
  // Writes the row id column (present, value) into the image; marks dirty.
  void SetRowID(Int32 value);

  UInt8 Status() const { return status_; }
  Int32 Version() const { return version_; }
  // A recycled slot: the version of the deleted row it held (its BLOB
  // chains carry it); 0 in any other.
  Int32 FormerVersion() const { return formerVersion_; }
  Int32 UpdateCount() const { return updateCount_; }
  Int32 Reserved() const { return reserved_; }
  // The plain setters mark the block dirty only when the value changes.
  void SetStatus(UInt8 value);
  void SetVersion(Int32 value);
  void SetUpdateCount(Int32 value);
  // +1, restarting at 1 after the largest value; marks dirty.
  Int32 IncrementUpdateCount();

 private:
  UInt8 status_ = rows_file::STATUS_LIVE;
  Int32 version_ = 0;
  Int32 updateCount_ = 0;
  Int32 reserved_ = 0;
  Int32 formerVersion_ = 0;
};

// A pinned row block: unpins it exactly once.
using TQLXRowRef = TQLXTypedBlockRef<TQLXRowsetRow>;

class TQLXRowsetManager : public TQLXTableFileManager {
 public:
  // REQUIRES: table outlives the manager and has its row size (a multiple
  // of 8 above the row header) and columns, the first being the row id.
  TQLXRowsetManager(TQLXTableFileOwner& owner, TQLXBaseTable& table);

  TQLXTableFileKind GetFileKind() const override { return TQLXTableFileKind::Rows; }
  // 1024 for system tables, else 16384.
  Int64 GetDataStart() const override;
  // 54 + 21 + 4 x column count, rounded up to a multiple of 8.
  Int32 GetHeaderSize() const override;
  std::string GetBlockKindName() const override { return "row"; }
  std::unique_ptr<TQLXTableFileBuffer> CreateBuffer() override;
  // Readers take rows through View and read-only row values: a row of a
  // file kept in memory is read where the file keeps it until it changes.
  bool SharesMemoryBlocks() const override { return true; }
  bool RenewsBuffers() const override { return true; }
  // max(row buffer budget / row size, 64).
  Int32 GetCacheBlockCount() const override;
  Int32 GetBlockSize() const override;
  // The file manager's row-lock offset: rows never reach the row locks.
  Int64 GetFileSizeLimit() override;
  // The base limit, and 407 also when the next block number would leave
  // the signed 32-bit range. Every appended row asks: the first full end of
  // the file is worked out once an open, and once a header is set up.
  void CheckNotFull() override;

  void InitializeHeader() override;
  void ParseHeader(std::span<const UInt8> bytes) override;
  void BuildHeader(std::span<UInt8> bytes, bool increment) override;
  void KeepHeaderImage(TQLXHeaderImage& image) override;
  void RestoreHeaderImage(const TQLXHeaderImage& image) override;
  // From another rows manager (a rebuild): last row id, last row version,
  // the flag byte, and the last identity value of each identity column whose
  // origin column is an identity column of the other table.
  void AssignCounters(const TQLXTableFileManager& other) override;
  // The common empty; the last row version is kept, so versions keep growing,
  // while the row count, last row id and identities start again.
  void Empty() override;
  // As Empty, keeping the last row id, version and identity values: a
  // DELETE of every row leaves them as the row-by-row deletes would.
  void EmptyKeepingCounters();
  // The structural check of the free list and the rows; see the file comment.
  bool VerifyBlocks(bool repair, bool& errorsFound) override;
  // Every row this engine writes has a version and a row id above 0, so a
  // slot whose status, version and row id are all 0 never held a row (an
  // enciphered one: all of its bytes 0).
  bool IsUnwrittenBlock(std::span<const UInt8> raw) const override;
  // The last repair freed unwritten slots: keys an index holds for them lead
  // nowhere, so the indexes are rebuilt.
  bool FreedUnwrittenSlots() const { return freedUnwritten_; }

  // ----- Blocks ----------------------------------------------------------------

  // A row buffer outside the cache.
  std::unique_ptr<TQLXRowsetRow> CreateBlockBuffer();
  // The row pinned; when the table's files changed meanwhile, the get is
  // repeated on the reread file. number must name an existing row: the end
  // of the file is reached through AllocateRowBlock only.
  TQLXRowRef GetBlock(Int32 number, bool readAhead, Int32 readAheadCount,
                      TQLXReadDirection direction);
  // The same with the change reported: an empty reference and changed set.
  // A reader that only looks at the row says so (access Read, see
  // TQLXBlockAccess): a row of a file kept in memory may then be shown
  // without a buffer of the cache.
  // reachKept as GetCachedBlock's.
  TQLXRowRef GetBlockChecked(Int32 number, bool readAhead, Int32 readAheadCount,
                             TQLXReadDirection direction, bool& changed,
                             TQLXBlockAccess access = TQLXBlockAccess::Change,
                             bool reachKept = false);
  // GetBlockChecked whose miss brings in the gathered rows with the row
  // (GetCachedBlockGathered).
  TQLXRowRef GetBlockGathered(Int32 number, std::span<const Int32> gathered, bool& changed,
                              TQLXBlockAccess access = TQLXBlockAccess::Change);
  // ShowAtHand's row: valid until the file's next get; nil.
  TQLXRowsetRow* RowAtHand(Int32 number) {
    return static_cast<TQLXRowsetRow*>(ShowAtHand(number));
  }
  // The same for a reader's own row (see ShowAtHand with into): into when
  // it shows the row itself.
  TQLXRowsetRow* RowAtHand(Int32 number, TQLXRowsetRow& into) {
    return static_cast<TQLXRowsetRow*>(ShowAtHand(number, into));
  }
  // The same for a row copied at once (see ShowAtHandToCopy).
  TQLXRowsetRow* RowAtHandToCopy(Int32 number, TQLXRowsetRow& into) {
    return static_cast<TQLXRowsetRow*>(ShowAtHandToCopy(number, into));
  }
  // The free-list head (status recycled when it was deleted), else a new
  // slot at the end (status live); reset and pinned.
  TQLXRowRef AllocateRowBlock();

  // ----- Counters (each change marks the header dirty) ------------------------

  Int32 RowCount() const { return rowCount_; }
  Int32 LastRowID() const { return lastRowID_; }
  Int32 LastRowVersion() const { return lastRowVersion_; }
  UInt8 ReservedFlag() const { return reservedFlag_; }
  Int64 LastUpdateTime() const { return lastUpdateTime_; }
  // REQUIRES: 0 <= index < column count.
  Int32 LastIdentity(Int32 columnIndex) const { return identities_[static_cast<std::size_t>(columnIndex)]; }

  // Last + 1, restarting at 1 after the largest value; stored and returned.
  Int32 NextRowID();
  void SetLastRowID(Int32 value);
  Int32 NextRowVersion();
  void SetLastRowVersion(Int32 value);
  // Last identity + the column's increment; past the Int32 range it restarts
  // at the increment. REQUIRES: 0 <= columnIndex < column count.
  Int32 NextIdentity(Int32 columnIndex);
  void SetIdentity(Int32 columnIndex, Int32 value);
  void SetRowCount(Int32 value);
  void IncrementRowCount();
  void DecrementRowCount();
  // Every identity column's last value becomes the larger of itself and the
  // row's (non-NULL) value.
  void RaiseIdentities(const TQLXRowValues& values);

  // One byte at the row-lock offset + row; whether the system granted it.
  // False while the file is closed.
  bool LockRow(Int32 row);
  bool UnlockRow(Int32 row);
  // Releases the locks of rows first to last, each of which this file holds,
  // in one step.
  bool UnlockRows(Int32 first, Int32 last);
  // Locks a row a transaction inserted. The row appended last also takes the
  // bytes of the rows that will follow it, in the same call: the
  // transaction's next appended rows find theirs taken already. LockRow of a
  // row in such a range fails, as for any byte locked; UnlockRow answers true
  // without a call, since the range goes whole.
  // The transaction's end lets the ranges go (TakeRowsLockedAhead); a close
  // forgets them with the file's locks.
  bool LockInsertedRow(Int32 row);
  bool IsLockedAhead(Int32 row) const;
  // The ranges locked ahead (first, last), which this file forgets: the
  // caller releases each with UnlockRows.
  std::vector<std::pair<Int32, Int32>> TakeRowsLockedAhead();
  Int64 RowLockOffset(Int32 row) const;
  // Every row's byte (rows 1 to the largest row number) in one lock, tried
  // once: granted only when no other holder has any row's lock and this file
  // holds none either. While it is held the table's row locks are recorded
  // without bytes of their own; no one else can take any until it ends.
  bool LockAllRows();
  bool AllRowsLocked() const { return allRowsLocked_; }
  // Ends LockAllRows keeping the bytes of rows (sorted, no duplicates) locked:
  // only the bytes between them are released, so a kept row is never free
  // for a moment. Consecutive rows keep one range.
  bool EndAllRowsLock(const std::vector<Int32>& keep);

  TQLXBaseTable& Table() const { return table_; }

 protected:
  void OnClosed() override {
    lockedAhead_.clear();
    allRowsLocked_ = false;
    fullAt_ = 0;
  }

 private:
  // Rows an appended row's lock takes ahead of it.
  static constexpr Int32 ROWS_LOCKED_AHEAD = 256;
  // Counter + 1 (restarting at 1 after the largest value), header dirty.
  Int32 NextCounter(Int32& counter);
  // Stores a changed value and marks the header dirty.
  void SetCounter(Int32& counter, Int32 value);
  Int32 ColumnCount() const;
  TQLXColumn& ColumnAt(Int32 index) const;
  // The stored value of an integer column in a row image, false when NULL.
  static bool ImageInteger(TQLXRowsetRow& row, const TQLXColumn& column, Int32& value);
  void ReportFinding(const std::string& message, bool repair, bool& errorsFound);
  // Free-list walk of VerifyBlocks; true when the list was cut.
  bool VerifyFreeList(bool repair, bool& errorsFound);
  // The 407 error.
  [[noreturn]] void RaiseFull() const;
  // 601 for the next block number: a row is reached, never appended, here.
  void CheckNotAppending(Int32 number) const;

  TQLXBaseTable& table_;
  Int32 rowCount_ = 0;
  Int32 lastRowID_ = 0;
  Int32 lastRowVersion_ = 0;
  bool freedUnwritten_ = false;
  UInt8 reservedFlag_ = 0;
  Int64 lastUpdateTime_ = 0;
  std::vector<Int32> identities_;  // one per column of the table
  // The first next-block number at which the file is full (0: not known).
  Int32 fullAt_ = 0;
  Int32 FullAt();
  // Rows locked ahead, as disjoint ranges (first, last) in rising order.
  std::vector<std::pair<Int32, Int32>> lockedAhead_;
  bool allRowsLocked_ = false;
};

}  // namespace qlx
