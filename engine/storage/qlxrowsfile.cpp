/*
 * Keeps a table's rows as numbered blocks of equal size, with header counters that hand out row
 * ids, versions and identity values. TQLXRowsetRow mirrors a block's status, version and update
 * counter in members, which ReadHeader fills and WriteHeader puts back, while the row id lives in
 * the image alone. TQLXRowsetManager gets blocks through the base manager's cache and takes new
 * slots from the free list or the end of the file. Counter changes mark the header dirty, and
 * BuildHeader turns them into bytes. Row locks are byte ranges beyond the size limit. Verification
 * walks the free list, then the slots, then compares the counters.
 */
#include "qlxrowsfile.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "qlxbitmap.h"
#include "qlxcolumn.h"
#include "qlxcommon.h"
#include "qlxdatetime.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxlayout.h"
#include "qlxmath.h"
#include "qlxrow.h"
#include "qlxstring.h"
#include "qlxtable.h"

namespace qlx {

using namespace rows_file;

namespace {

constexpr Int32 INT32_LARGEST = std::numeric_limits<Int32>::max();

// Stores value; true when it differed.
template <typename T>
bool Change(T& field, T value) {
  // An equal value returns early so that callers leave the dirty mark alone: setting a field to
  // what it already holds causes no write.
  if (field == value) return false;
  field = value;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Row blocks

void TQLXRowsetRow::Assign(const TQLXTableFileBuffer& source) {
  // A source that is not a row has no status, version or update counter to give; the base part is
  // copied then and these members stay as they were.
  if (const auto* row = dynamic_cast<const TQLXRowsetRow*>(&source)) {
    AssignRow(*row);
    return;
  }
  TQLXTableFileBuffer::Assign(source);
}

void TQLXRowsetRow::AssignRow(const TQLXRowsetRow& source) {
  // Every move of a navigator copies a row here: no type test on this path.
  TQLXTableFileBuffer::Assign(source);
  // A field added to the row header has to be added here too, and in IsSameRow, WriteHeader,
  // ReadHeader, Reset and Renew.
  status_ = source.status_;
  version_ = source.version_;
  updateCount_ = source.updateCount_;
  reserved_ = source.reserved_;
}

// The slot number alone does not show that a row is unchanged: a reused slot starts over with
// another version, and an updated row has another update counter.
bool TQLXRowsetRow::IsSameRow(const TQLXRowsetRow& other) const {
  return IsEqual(other) && status_ == other.status_ && version_ == other.version_ &&
         updateCount_ == other.updateCount_ && reserved_ == other.reserved_;
}

void TQLXRowsetRow::WriteHeader() {
  TQLXTableFileBuffer::WriteHeader();
  const std::span<UInt8> image = Image();
  StoreUInt8(image, STATUS, status_);
  StoreInt32LE(image, VERSION, version_);
  StoreInt32LE(image, UPDATE_COUNT, updateCount_);
  StoreInt32LE(image, RESERVED, reserved_);
}

void TQLXRowsetRow::ReadHeader() {
  TQLXTableFileBuffer::ReadHeader();
  // Reading needs only View's read-only bytes; WriteHeader takes Image, the writable ones.
  const std::span<const UInt8> image = View();
  status_ = LoadUInt8(image, STATUS);
  version_ = LoadInt32LE(image, VERSION);
  updateCount_ = LoadInt32LE(image, UPDATE_COUNT);
  reserved_ = LoadInt32LE(image, RESERVED);
}

void TQLXRowsetRow::Reset() {
  TQLXTableFileBuffer::Reset();
  // Must run before version_ and status_ change below. A deleted slot with version 7 leaves here
  // with formerVersion_ 7 and version_ 0; a slot with another status leaves with formerVersion_ 0.
  formerVersion_ = status_ == STATUS_DELETED ? version_ : 0;
  version_ = 0;
  updateCount_ = 0;
  reserved_ = 0;
  // Depends on the old status, so each call moves on: the first Reset turns a deleted slot into a
  // recycled one, a second turns that into a live one. AllocateRowBlock counts on this for
  // appended slots.
  status_ = status_ == STATUS_DELETED ? STATUS_RECYCLED : STATUS_LIVE;
}

// Unlike Reset, does not look at the old status: a buffer that held a deleted slot comes out live,
// not recycled.
void TQLXRowsetRow::Renew() {
  TQLXTableFileBuffer::Renew();
  status_ = STATUS_LIVE;
  version_ = 0;
  updateCount_ = 0;
  reserved_ = 0;
}

// The id is not mirrored in a member, so it is read from the image each time and follows whatever
// bytes the row shows.
Int32 TQLXRowsetRow::GetRowID() { return LoadInt32LE(View(), ROW_ID); }

void TQLXRowsetRow::SetRowID(Int32 value) {
  const std::span<UInt8> image = Image();
  // The byte before the value says that the column is not NULL; without it the id would count as
  // missing, and VerifyBlocks would report the row.
  StoreUInt8(image, ROW_ID_NULL, 1);
  StoreInt32LE(image, ROW_ID, value);
  SetDirty();
}

void TQLXRowsetRow::SetStatus(UInt8 value) {
  if (Change(status_, value)) SetDirty();
}
void TQLXRowsetRow::SetVersion(Int32 value) {
  if (Change(version_, value)) SetDirty();
}
void TQLXRowsetRow::SetUpdateCount(Int32 value) {
  if (Change(updateCount_, value)) SetDirty();
}

Int32 TQLXRowsetRow::IncrementUpdateCount() {
  IncrementWrapping(updateCount_, 1);
  SetDirty();
  return updateCount_;
}

// ---------------------------------------------------------------------------
// The manager

TQLXRowsetManager::TQLXRowsetManager(TQLXTableFileOwner& owner, TQLXBaseTable& table)
    : TQLXTableFileManager(owner),
      table_(table),
      identities_(static_cast<std::size_t>(table.Columns().Count()), 0) {}

// Follows the identity list, sized once in the constructor with one entry per column, whether it
// is an identity column or not. The header size therefore stays the same for the manager's
// lifetime.
Int32 TQLXRowsetManager::ColumnCount() const { return static_cast<Int32>(identities_.size()); }

TQLXColumn& TQLXRowsetManager::ColumnAt(Int32 index) const {
  return *table_.Columns().GetItem(index);
}

Int64 TQLXRowsetManager::GetDataStart() const {
  return table_.System() ? SYSTEM_DATA_START : DATA_START;
}

Int32 TQLXRowsetManager::GetHeaderSize() const {
  // Four bytes for each column's identity, rounded up to a multiple of 8; BuildHeader zeroes the
  // padding.
  return RoundUpToMultiple(FIXED_HEADER_SIZE + 4 * ColumnCount(), 8);
}

std::unique_ptr<TQLXTableFileBuffer> TQLXRowsetManager::CreateBuffer() {
  return TQLXTableFileBuffer::MakeWithImage<TQLXRowsetRow>(*this);
}

Int32 TQLXRowsetManager::GetCacheBlockCount() const {
  // The inner max keeps a row size of 0 from dividing by zero, the outer one sets a floor for wide
  // rows. A buffer of 65536 bytes and rows of 200 give 327 blocks, or MIN_CACHE_BLOCKS if that is
  // more.
  return std::max(table_.MaxRowBufferSize() / std::max(table_.RowSize(), 1), MIN_CACHE_BLOCKS);
}

Int32 TQLXRowsetManager::GetBlockSize() const { return table_.RowSize(); }

Int64 TQLXRowsetManager::GetFileSizeLimit() { return Owner().FileManager().GetMaxRowsFileSize(); }

void TQLXRowsetManager::RaiseFull() const {
  RaiseError(ecFileFull, FormatText("The %s %s is full (%s)",
                                    {Owner().TableTypeName(), Owner().TableName(), FullFileName()}));
}

void TQLXRowsetManager::CheckNotFull() {
  // 0 means not computed yet, which works because FullAt returns at least 1. The result is kept,
  // so appending does not repeat the division; InitializeHeader clears it.
  if (fullAt_ == 0) fullAt_ = FullAt();
  // NextBlock is the number the next appended row would get, so the test comes before the block
  // exists.
  if (Header().NextBlock >= fullAt_) RaiseFull();
}

Int32 TQLXRowsetManager::FullAt() {
  // Row numbers are signed 32-bit: with a large row-lock offset and small
  // rows the size limit alone would let the next block number wrap.
  const Int64 room = GetFileSizeLimit() - GetDataStart();
  // With room for 1000 bytes and blocks of 300, the result is 1000 / 300 + 1 = 4: blocks 1 to 3
  // fill 900 bytes, and block 4 would pass the limit. A block size of 0 leaves only the row number
  // range as the limit.
  const Int64 blockSize = GetBlockSize();
  // The end of the file passes the limit from this next block on.
  Int64 full = INT32_LARGEST;
  if (room < 0) {
    // The data would start beyond the limit, so the very first block is refused.
    full = 1;
  } else if (blockSize > 0) {
    full = room / blockSize + 1;
  }
  return static_cast<Int32>(std::clamp<Int64>(full, 1, INT32_LARGEST));
}

void TQLXRowsetManager::InitializeHeader() {
  fullAt_ = 0;
  TQLXTableFileManager::InitializeHeader();
  rowCount_ = 0;
  lastRowID_ = 0;
  lastRowVersion_ = 0;
  reservedFlag_ = 0;
  lastUpdateTime_ = CurrentTimestampValue(false).Value;
  for (Int32 i = 0; i < ColumnCount(); ++i) {
    // The seed is kept as if it were the last value given: with seed 0 and increment 1, the first
    // NextIdentity returns 1.
    identities_[static_cast<std::size_t>(i)] = ColumnAt(i).IdentitySeed();
  }
}

// Reads the fields at the offsets where BuildHeader stores them; a change to one layout needs the
// same change in the other. REQUIRES: bytes reach past the last column's identity.
void TQLXRowsetManager::ParseHeader(std::span<const UInt8> bytes) {
  TQLXTableFileManager::ParseHeader(bytes);
  rowCount_ = LoadInt32LE(bytes, ROW_COUNT);
  lastRowID_ = LoadInt32LE(bytes, LAST_ROW_ID);
  lastRowVersion_ = LoadInt32LE(bytes, LAST_ROW_VERSION);
  reservedFlag_ = LoadUInt8(bytes, RESERVED_FLAG);
  lastUpdateTime_ = LoadInt64LE(bytes, LAST_UPDATE);
  // As many identities as the table has columns: the header size follows
  // the column count, never the file's contents.
  for (Int32 i = 0; i < ColumnCount(); ++i) {
    identities_[static_cast<std::size_t>(i)] =
        LoadInt32LE(bytes, IDENTITIES + 4 * static_cast<std::size_t>(i));
  }
}

// The counters, the count of identities, then the identities as they lie
// in memory, copied at once: a row's savepoint takes them on every row
// operation.
namespace {
// The word at which the identities begin: words 0 to 4 hold the counters and the update time, word
// 5 the number of identities. RestoreHeaderImage relies on the same order.
constexpr std::size_t ROW_IMAGE_IDENTITIES = 6;
}  // namespace

void TQLXRowsetManager::KeepHeaderImage(TQLXHeaderImage& image) {
  const std::size_t identityBytes = identities_.size() * sizeof(Int32);
  // The identities are 4 bytes each but the image is made of 8-byte words, so their size is
  // rounded up: three identities take 12 bytes and (12 + 7) / 8 = 2 words.
  Int64* words = KeepCommonHeaderFields(
      image, ROW_IMAGE_IDENTITIES + (identityBytes + sizeof(Int64) - 1) / sizeof(Int64));
  words[0] = rowCount_;
  words[1] = lastRowID_;
  words[2] = lastRowVersion_;
  words[3] = reservedFlag_;
  words[4] = lastUpdateTime_;
  words[5] = static_cast<Int64>(identities_.size());
  // A table without columns has an empty vector whose data pointer may be null, and memcpy must
  // not get a null pointer even for 0 bytes.
  if (identityBytes > 0)
    std::memcpy(words + ROW_IMAGE_IDENTITIES, identities_.data(), identityBytes);
}

void TQLXRowsetManager::RestoreHeaderImage(const TQLXHeaderImage& image) {
  RestoreCommonHeaderFields(image);
  const std::vector<Int64>& words = image.words;
  rowCount_ = static_cast<Int32>(words[0]);
  lastRowID_ = static_cast<Int32>(words[1]);
  lastRowVersion_ = static_cast<Int32>(words[2]);
  reservedFlag_ = static_cast<UInt8>(words[3]);
  lastUpdateTime_ = words[4];
  // The smaller of both counts, so that an image taken with another number of columns cannot write
  // past identities_. Identities beyond it keep their values.
  const std::size_t count = std::min(identities_.size(), static_cast<std::size_t>(words[5]));
  if (count > 0) {
    std::memcpy(identities_.data(), words.data() + ROW_IMAGE_IDENTITIES, count * sizeof(Int32));
  }
}

void TQLXRowsetManager::BuildHeader(std::span<UInt8> bytes, bool increment) {
  TQLXTableFileManager::BuildHeader(bytes, increment);
  // Taken anew on each build, before it is stored below, so the stored time is that of the latest
  // header build and not of the latest row change.
  lastUpdateTime_ = CurrentTimestampValue(false).Value;
  StoreInt32LE(bytes, ROW_COUNT, rowCount_);
  StoreInt32LE(bytes, LAST_ROW_ID, lastRowID_);
  StoreInt32LE(bytes, LAST_ROW_VERSION, lastRowVersion_);
  StoreUInt8(bytes, RESERVED_FLAG, reservedFlag_);
  StoreInt64LE(bytes, LAST_UPDATE, lastUpdateTime_);
  for (Int32 i = 0; i < ColumnCount(); ++i) {
    StoreInt32LE(bytes, IDENTITIES + 4 * static_cast<std::size_t>(i),
                 identities_[static_cast<std::size_t>(i)]);
  }
  // Clears everything behind the last identity, so the padding does not carry over what the buffer
  // held before.
  std::fill(bytes.begin() + FIXED_HEADER_SIZE + 4 * ColumnCount(), bytes.end(), UInt8{0});
}

// Takes over the counters but not the row count, which describes the other file's own rows.
// Another kind of manager as the source changes nothing.
void TQLXRowsetManager::AssignCounters(const TQLXTableFileManager& other) {
  const auto* source = dynamic_cast<const TQLXRowsetManager*>(&other);
  if (source == nullptr) return;
  lastRowID_ = source->lastRowID_;
  lastRowVersion_ = source->lastRowVersion_;
  reservedFlag_ = source->reservedFlag_;
  const TQLXColumns& theirs = source->table_.Columns();
  for (Int32 i = 0; i < ColumnCount(); ++i) {
    TQLXColumn& column = ColumnAt(i);
    if (!column.Identity()) continue;
    const TQLXColumn* origin = column.GetOriginColumn();
    // Columns are matched by id, not by position, so a moved column finds its value and one
    // without a counterpart keeps its own. The second bound is needed because the source's
    // identities were sized at its construction, while its column list is asked now.
    for (Int32 j = 0; j < theirs.Count() && j < source->ColumnCount(); ++j) {
      const TQLXColumn* candidate = theirs.GetItem(j);
      if (candidate->ID() == origin->ID() && candidate->Identity()) {
        identities_[static_cast<std::size_t>(i)] = source->identities_[static_cast<std::size_t>(j)];
        break;
      }
    }
  }
  MarkHeaderDirty();
}

void TQLXRowsetManager::Empty() {
  // Versions go on counting across an emptying. If they started over, a new row in slot 1 could
  // carry the same number, version and update counter as an old one, and a buffer still holding
  // the old row would pass for current.
  const Int32 version = lastRowVersion_;
  TQLXTableFileManager::Empty();
  lastRowVersion_ = version;
}

// Row ids and identities also go on from where they were, in addition to the version that Empty
// keeps. They are saved by value before the call, and the header is marked by hand because the
// members are set directly, not through SetCounter.
void TQLXRowsetManager::EmptyKeepingCounters() {
  const Int32 rowID = lastRowID_;
  const std::vector<Int32> identities = identities_;
  Empty();
  lastRowID_ = rowID;
  identities_ = identities;
  MarkHeaderDirty();
}

// ---------------------------------------------------------------------------
// Blocks

std::unique_ptr<TQLXRowsetRow> TQLXRowsetManager::CreateBlockBuffer() {
  auto row = std::make_unique<TQLXRowsetRow>(*this);
  row->Reset();
  return row;
}

void TQLXRowsetManager::CheckNotAppending(Int32 number) const {
  // The next block number would append a slot behind the free list's back.
  if (number == Header().NextBlock) {
    RaiseCorrupt(FormatText("Invalid %s number specified for retrieval from cache",
                            {GetBlockKindName()}));
  }
}

TQLXRowRef TQLXRowsetManager::GetBlockChecked(Int32 number, bool readAhead, Int32 readAheadCount,
                                              TQLXReadDirection direction, bool& changed,
                                              TQLXBlockAccess access, bool reachKept) {
  CheckNotAppending(number);
  return TQLXRowRef(
      GetCachedBlock(number, readAhead, changed, readAheadCount, direction, access, reachKept));
}

TQLXRowRef TQLXRowsetManager::GetBlockGathered(Int32 number, std::span<const Int32> gathered,
                                               bool& changed, TQLXBlockAccess access) {
  CheckNotAppending(number);
  return TQLXRowRef(GetCachedBlockGathered(number, gathered, changed, access));
}

TQLXRowRef TQLXRowsetManager::GetBlock(Int32 number, bool readAhead, Int32 readAheadCount,
                                       TQLXReadDirection direction) {
  // A get that reports a change by another process is repeated with a fresh flag. The reference
  // from the failed round is dropped at the end of the round, so only a row read without such a
  // change is returned.
  for (;;) {
    bool changed = false;
    TQLXRowRef row = GetBlockChecked(number, readAhead, readAheadCount, direction, changed);
    if (!changed) return row;
  }
}

TQLXRowRef TQLXRowsetManager::AllocateRowBlock() {
  // No free slot: the row goes at the end, where nothing can have changed.
  // An appended slot is reset twice (as a buffer and as an allocation):
  // whatever the reused buffer held, it is live.
  if (Header().FreeListHead == 0) return TQLXRowRef(AppendBlock());
  // Another process may have changed the table since the free list was looked at; what was
  // allocated then is dropped and the allocation starts again.
  for (;;) {
    bool changed = false;
    TQLXBlockRef block = AllocateBlock(changed);
    if (!changed) return TQLXRowRef(std::move(block));
  }
}

// ---------------------------------------------------------------------------
// Counters

Int32 TQLXRowsetManager::NextCounter(Int32& counter) {
  // Counts before returning, so a new file's first value is 1. The 0 left over marks a slot that
  // never got an id or version, which IsUnwrittenBlock and VerifyBlocks rely on.
  IncrementWrapping(counter, 1);
  MarkHeaderDirty();
  return counter;
}

void TQLXRowsetManager::SetCounter(Int32& counter, Int32 value) {
  if (Change(counter, value)) MarkHeaderDirty();
}

Int32 TQLXRowsetManager::NextRowID() { return NextCounter(lastRowID_); }
void TQLXRowsetManager::SetLastRowID(Int32 value) { SetCounter(lastRowID_, value); }
Int32 TQLXRowsetManager::NextRowVersion() { return NextCounter(lastRowVersion_); }
void TQLXRowsetManager::SetLastRowVersion(Int32 value) { SetCounter(lastRowVersion_, value); }

Int32 TQLXRowsetManager::NextIdentity(Int32 columnIndex) {
  const Int32 increment = ColumnAt(columnIndex).IdentityIncrement();
  Int32& last = identities_[static_cast<std::size_t>(columnIndex)];
  // Added in 64 bits, so leaving the range at either end shows instead of overflowing. The
  // sequence then restarts at the increment, not at the seed: 2147483645 with increment 5 would
  // give 2147483650, so 5 is returned.
  const Int64 next = static_cast<Int64>(last) + increment;
  last = next > INT32_LARGEST || next < std::numeric_limits<Int32>::min() ? increment
                                                                          : static_cast<Int32>(next);
  MarkHeaderDirty();
  return last;
}

void TQLXRowsetManager::SetIdentity(Int32 columnIndex, Int32 value) {
  SetCounter(identities_[static_cast<std::size_t>(columnIndex)], value);
}

void TQLXRowsetManager::SetRowCount(Int32 value) { SetCounter(rowCount_, value); }

// Wrapping on unsigned: a hostile count at the edge of the range must not
// overflow; verification corrects the count.
void TQLXRowsetManager::IncrementRowCount() {
  SetRowCount(static_cast<Int32>(static_cast<UInt32>(rowCount_) + 1u));
}

void TQLXRowsetManager::DecrementRowCount() {
  SetRowCount(static_cast<Int32>(static_cast<UInt32>(rowCount_) - 1u));
}

void TQLXRowsetManager::RaiseIdentities(const TQLXRowValues& values) {
  // Most tables have none: no look at every column of every row then.
  if (!table_.Columns().HasIdentityColumns()) return;
  const Int32 count = std::min(ColumnCount(), values.Count());
  for (Int32 i = 0; i < count; ++i) {
    if (!ColumnAt(i).Identity()) continue;
    const TQLXRowValue& value = values.Value(i);
    if (value.IsNull()) continue;
    const Int32 stored = value.GetAsInteger();
    // Keeps NextIdentity from giving out a value that a row already brought along. With the last
    // identity at 10, a stored 25 raises it to 25 and increment 1 continues with 26; a stored 7
    // changes nothing.
    if (stored > identities_[static_cast<std::size_t>(i)]) SetIdentity(i, stored);
  }
}

// ---------------------------------------------------------------------------
// Row locks

Int64 TQLXRowsetManager::RowLockOffset(Int32 row) const {
  // The lock bytes start behind the largest size the file may reach, so locking a row never covers
  // row data. Row 1 is the byte at the limit plus 1. The sum is made in 64 bits.
  return Owner().FileManager().GetMaxRowsFileSize() + static_cast<Int64>(row);
}

bool TQLXRowsetManager::LockRow(Int32 row) {
  // False stands both for a file that is not open and for a lock that was not granted.
  if (!IsOpen()) return false;
  return FileStream().LockRange(true, TQLXLockRange{RowLockOffset(row), 1});
}

bool TQLXRowsetManager::UnlockRow(Int32 row) {
  if (!IsOpen()) return false;
  // Its range goes whole, at the transaction's end.
  if (IsLockedAhead(row)) return true;
  return FileStream().LockRange(false, TQLXLockRange{RowLockOffset(row), 1});
}

bool TQLXRowsetManager::IsLockedAhead(Int32 row) const {
  // Appended rows take ranges in rising order: the last range is the one
  // asked about nearly always.
  for (auto it = lockedAhead_.rbegin(); it != lockedAhead_.rend(); ++it) {
    // Ranges are searched from the last to the first, so a row above the end of this one lies in a
    // gap and cannot be in an earlier range. This holds only while lockedAhead_ stays in rising
    // order.
    if (row > it->second) return false;
    if (row >= it->first) return true;
  }
  return false;
}

bool TQLXRowsetManager::LockInsertedRow(Int32 row) {
  if (!IsOpen() || row < 1) return false;
  if (IsLockedAhead(row)) return true;
  // Rows past the last one exist nowhere yet, so no one else can be after
  // their bytes; a row that reused a freed slot takes its own byte only.
  const bool appended = row == GetBlockCount();
  // An appended row takes a whole run: row 10 locks up to 9 + ROWS_LOCKED_AHEAD, and the following
  // inserts return early above without another lock call. The inner min keeps the sum within the
  // row number range. REQUIRES: the slot has already been appended, so that the block count
  // includes it.
  const Int32 last = appended ? row + std::min(ROWS_LOCKED_AHEAD - 1, INT32_MAX - row) : row;
  if (last > row && FileStream().LockRange(
                        true, TQLXLockRange{RowLockOffset(row), static_cast<Int64>(last) - row + 1})) {
    // A run that continues the last range extends it, so a long series of inserts keeps the list
    // short: 1 to 64 followed by 65 to 128 becomes 1 to 128.
    if (!lockedAhead_.empty() && lockedAhead_.back().second + 1 == row) {
      lockedAhead_.back().second = last;
    } else {
      lockedAhead_.emplace_back(row, last);
    }
    return true;
  }
  // Reached for a reused slot and also when the run was refused. This byte is not entered in
  // lockedAhead_, so UnlockRow releases it singly.
  return LockRow(row);
}

// Hands over the ranges and forgets them, but the bytes stay locked: the caller has to release
// them, for which UnlockRows takes the same first and last row. IsLockedAhead no longer knows
// these rows afterwards.
std::vector<std::pair<Int32, Int32>> TQLXRowsetManager::TakeRowsLockedAhead() {
  std::vector<std::pair<Int32, Int32>> ranges;
  ranges.swap(lockedAhead_);
  return ranges;
}

namespace {

// The bytes of every row number.
TQLXLockRange AllRowsRange(const TQLXRowsetManager& rows) {
  return TQLXLockRange{rows.RowLockOffset(1), INT32_MAX};
}

}  // namespace

bool TQLXRowsetManager::LockAllRows() {
  // Also false when the lock is already held, so true tells the caller that this very call took it
  // and that it has to be ended.
  if (!IsOpen() || allRowsLocked_) return false;
  allRowsLocked_ = FileStream().LockRange(true, AllRowsRange(*this));
  return allRowsLocked_;
}

bool TQLXRowsetManager::EndAllRowsLock(const std::vector<Int32>& keep) {
  if (!allRowsLocked_) return true;
  // Cleared before the file is asked, so the manager considers the lock ended whatever the calls
  // below return.
  allRowsLocked_ = false;
  if (!IsOpen()) return false;
  if (keep.empty()) return FileStream().LockRange(false, AllRowsRange(*this));
  std::vector<TQLXLockRange> ranges;
  // Joins neighbouring row numbers into one range each: 3, 4, 5, 9 gives three bytes from row 3
  // and one byte at row 9. REQUIRES: keep is in rising order without duplicates, as only a number
  // exactly one higher continues a run.
  for (std::size_t i = 0; i < keep.size();) {
    std::size_t j = i;
    while (j + 1 < keep.size() && keep[j + 1] == keep[j] + 1) ++j;
    ranges.push_back(
        TQLXLockRange{RowLockOffset(keep[i]), static_cast<Int64>(keep[j]) - keep[i] + 1});
    i = j + 1;
  }
  return FileStream().NarrowLock(AllRowsRange(*this), ranges);
}

bool TQLXRowsetManager::UnlockRows(Int32 first, Int32 last) {
  if (!IsOpen() || last < first) return false;
  return FileStream().UnlockWithin(
      TQLXLockRange{RowLockOffset(first), static_cast<Int64>(last) - first + 1});
}

// ---------------------------------------------------------------------------
// Verification

bool TQLXRowsetManager::ImageInteger(TQLXRowsetRow& row, const TQLXColumn& column, Int32& value) {
  const std::span<const UInt8> image = row.View();
  const Int32 offset = column.RowOffset();
  // The column needs 5 bytes, its null byte and a 4-byte integer, behind the block header and
  // inside the image. A column that does not fit, like a NULL one, yields false and leaves value
  // alone.
  if (offset < BLOCK_HEADER_SIZE || static_cast<std::size_t>(offset) + 5 > image.size()) return false;
  if (LoadUInt8(image, static_cast<std::size_t>(offset)) == 0) return false;
  value = LoadInt32LE(image, static_cast<std::size_t>(offset) + 1);
  return true;
}

void TQLXRowsetManager::ReportFinding(const std::string& message, bool repair, bool& errorsFound) {
  errorsFound = true;
  ReportVerifyError(message, repair);
}

// Returns true only when a repair emptied the list, which tells VerifyBlocks to put the deleted
// slots back. Errors found without repair show in errorsFound alone.
bool TQLXRowsetManager::VerifyFreeList(bool repair, bool& errorsFound) {
  const std::string kind = GetBlockKindName();
  const Int32 blockCount = GetBlockCount();
  // Remembers the slots already passed, since a damaged link such as 5 to 8 and back to 5 would
  // keep the walk going for ever.
  TQLXSparseBitmap visited(true, false);
  visited.SetSize(std::max(blockCount, 1));
  bool cut = false;
  // Cutting the list empties it: every deleted slot goes back onto it in the
  // rows pass, so no slot can end up on it twice.
  auto cutAt = [&](TQLXRowsetRow& row) {
    if (!repair) return;
    row.SetNextBlock(0);
    SetFreeListHead(0);
    cut = true;
  };
  Int32 number = GetNextFreeBlock();
  while (number > 0 && number <= blockCount) {
    TQLXRowRef row = GetBlock(number, true, GetReadAheadCount(), TQLXReadDirection::Forward);
    visited.SetBit(number);
    if (row->Status() != STATUS_DELETED) {
      ReportFinding(FormatText("Invalid next free %s pointer (%s)", {kind, std::to_string(number)}),
                    repair, errorsFound);
      cutAt(*row);
      // A live slot's link leads nowhere the list could continue.
      break;
    }
    const Int32 next = row->NextBlock();
    // blockCount + 1 is accepted as an end of the list: with 10 blocks, a link to 11 ends the loop
    // by its condition, while 12 is reported.
    if (next < 0 || next > blockCount + 1) {
      ReportFinding(FormatText("Invalid next free %s pointer (%s)", {kind, std::to_string(next)}),
                    repair, errorsFound);
      cutAt(*row);
      break;
    }
    if (next > 0 && visited.GetBit(next)) {
      ReportFinding(FormatText("Recursive next %s pointer (%s)", {kind, std::to_string(next)}),
                    repair, errorsFound);
      cutAt(*row);
      break;
    }
    number = next;
  }
  return cut;
}

namespace {

}  // namespace

bool TQLXRowsetManager::IsUnwrittenBlock(std::span<const UInt8> raw) const {
  // The raw bytes of an encrypted block cannot be read as fields, so there only a block made up
  // entirely of zeros counts as unwritten.
  if (Owner().Encrypted()) {
    return std::all_of(raw.begin(), raw.end(), [](UInt8 b) { return b == 0; });
  }
  // Ids and versions are counted up from 1, so a live block with 0 in both was never filled. The
  // size is tested first because the fields are read at fixed offsets.
  return raw.size() >= ROW_ID + 4 && raw[STATUS] == STATUS_LIVE &&
         LoadInt32LE(raw, VERSION) == 0 && LoadInt32LE(raw, ROW_ID) == 0;
}

bool TQLXRowsetManager::VerifyBlocks(bool repair, bool& errorsFound) {
  TQLXStorageSession& session = Session();
  session.VerifyStatus(0, Owner().TableTypeName(), Owner().TableName(),
                       "Verifying rows (structure-only)");
  TQLXProgressBracket progress(session);
  const std::string kind = GetBlockKindName();
  freedUnwritten_ = false;
  // Has to come before the pass over the rows: that pass adds slots to the list, and needs to know
  // whether the list was emptied.
  const bool listCut = VerifyFreeList(repair, errorsFound);

  const Int32 blockCount = GetBlockCount();
  TQLXSparseBitmap seenIDs(true, false);
  // Sized for every positive id, not for the block count: after many deletions, ids can be far
  // larger than the number of slots.
  seenIDs.SetSize(INT32_LARGEST);
  std::vector<Int32> identityColumns;
  for (Int32 i = 0; i < ColumnCount(); ++i) {
    if (ColumnAt(i).Identity()) identityColumns.push_back(i);
  }
  std::vector<bool> identitySeen(identityColumns.size(), false);
  std::vector<Int32> largestIdentity(identityColumns.size(), 0);
  Int32 liveCount = 0;
  Int32 largestRowID = 0;
  Int32 largestVersion = 0;
  bool stopped = false;
  for (Int32 number = 1; number <= blockCount; ++number) {
    TQLXRowRef row = GetBlock(number, true, GetReadAheadCount(), TQLXReadDirection::Forward);
    const std::string at = std::to_string(number);
    if (row->Status() == STATUS_LIVE && row->Version() == 0 && row->GetRowID() == 0) {
      // Never written (space the file got before its data): free, not a row.
      ReportFinding(FormatText("Unwritten %s %s", {kind, at}), repair, errorsFound);
      if (repair) {
        // The status has to change before the slot joins the free list, where VerifyFreeList
        // reports any slot that is not deleted.
        row->SetStatus(STATUS_DELETED);
        FreeBlock(*row);
        freedUnwritten_ = true;
      }
    } else if (row->Status() != STATUS_DELETED) {
      // A slot in use stands on no list, so its link must be 0. Recycled slots come here as well
      // as live ones and count as rows.
      if (row->NextBlock() != 0) {
        ReportFinding(
            FormatText("Invalid next %s pointer (%s)", {kind, std::to_string(row->NextBlock())}),
            repair, errorsFound);
        if (repair) row->SetNextBlock(0);
      }
      if (row->Version() < 0) {
        ReportFinding(FormatText("Invalid %s %s version (%s)",
                                 {kind, at, std::to_string(row->Version())}),
                      repair, errorsFound);
        if (repair) {
          // Versions count up from 1: a negative stored last version is damage too.
          if (lastRowVersion_ < 0) SetLastRowVersion(0);
          row->SetVersion(NextRowVersion());
        }
      }
      if (row->UpdateCount() < 0) {
        ReportFinding(FormatText("Invalid %s %s update counter (%s)",
                                 {kind, at, std::to_string(row->UpdateCount())}),
                      repair, errorsFound);
        if (repair) row->SetUpdateCount(1);
      }
      Int32 id = row->GetRowID();
      const bool taken = id <= 0 || seenIDs.GetBit(id);
      // The id column is never NULL: its null byte is 1, as every value's.
      if (taken || LoadUInt8(row->View(), ROW_ID_NULL) != 1) {
        ReportFinding(FormatText("Invalid %s %s ID (%s)", {kind, at, std::to_string(id)}), repair,
                      errorsFound);
        if (repair) {
          // The stored last row id may itself be among the damage: an id an
          // earlier row already has would make two rows one. Later rows with
          // the id are caught by the same test.
          // A negative stored last id is damage too: ids count up from 1.
          if (taken && lastRowID_ < 0) SetLastRowID(0);
          while (taken && (id <= 0 || seenIDs.GetBit(id))) id = NextRowID();
          // When only the null byte was wrong, id is still the row's own, and storing it again
          // sets the byte to 1.
          row->SetRowID(id);
        }
      }
      seenIDs.SetBit(id);
      ++liveCount;
      largestRowID = std::max(largestRowID, id);
      for (std::size_t k = 0; k < identityColumns.size(); ++k) {
        Int32 value = 0;
        if (!ImageInteger(*row, ColumnAt(identityColumns[k]), value)) continue;
        // The first value counts whatever it is; without identitySeen, a column holding only -5
        // would lose to the initial 0.
        if (!identitySeen[k] || value > largestIdentity[k]) largestIdentity[k] = value;
        identitySeen[k] = true;
      }
    } else if (repair && listCut) {
      // Only after the list was emptied: on an intact list these slots are already linked, and
      // freeing them again would put them there twice.
      FreeBlock(*row);
    }
    // Deleted slots count too, because the highest version given out may belong to one of them.
    largestVersion = std::max(largestVersion, row->Version());
    row.Release();
    // The product is made in 64 bits, as a block number from 21474837 on would overflow 32 bits
    // when multiplied by 100.
    if (!session.Progress(static_cast<Int32>(static_cast<Int64>(number) * 100 / blockCount))) {
      stopped = true;
      break;
    }
  }
  // After an early stop the totals cover only part of the rows, so comparing them would report
  // sound counters as wrong. Repairs already made stay.
  if (stopped) return false;

  if (rowCount_ != liveCount) {
    ReportFinding(FormatText("Invalid %s count (%s)", {kind, std::to_string(rowCount_)}), repair,
                  errorsFound);
    if (repair) SetRowCount(liveCount);
  }
  // Only a counter that is too low is damage, as it would give out an id again. One above the
  // largest id is normal once the newest rows are deleted.
  if (lastRowID_ < largestRowID) {
    ReportFinding(FormatText("Invalid last %s ID (%s)", {kind, std::to_string(lastRowID_)}), repair,
                  errorsFound);
    if (repair) SetLastRowID(largestRowID);
  }
  if (lastRowVersion_ < largestVersion) {
    ReportFinding(FormatText("Invalid last %s version (%s)", {kind, std::to_string(lastRowVersion_)}),
                  repair, errorsFound);
    if (repair) SetLastRowVersion(largestVersion);
  }
  for (std::size_t k = 0; k < identityColumns.size(); ++k) {
    const Int32 column = identityColumns[k];
    const Int32 last = LastIdentity(column);
    // A column without a single value says nothing about its counter and is left alone, as is a
    // counter at or above the largest stored value.
    if (!identitySeen[k] || last >= largestIdentity[k]) continue;
    ReportFinding(
        FormatText("Invalid last %s identity value (%s)", {kind, std::to_string(last)}), repair,
        errorsFound);
    if (repair) SetIdentity(column, largestIdentity[k]);
  }
  return true;
}

}  // namespace qlx
