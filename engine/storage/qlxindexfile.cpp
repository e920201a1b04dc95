#include "qlxindexfile.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "qlxbitmap.h"
#include "qlxcommon.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxindex.h"
#include "qlxlayout.h"
#include "qlxstring.h"
#include "qlxtable.h"

namespace qlx {

using namespace index_file;

namespace {

// A B+-tree of 2^31 pages whose inner pages hold two entries each is 32
// levels deep; a deeper path is a loop or a chain made by damage, and would
// only exhaust the stack.
constexpr Int32 MAX_TREE_DEPTH = 64;

// The side file never grows large: one short line per index.
constexpr Int64 MAX_COLLATION_FILE_SIZE = 1 << 20;
constexpr const char* COLLATION_FILE_TITLE = "QLXIdx collation 1";

bool IsStringSlot(TQLXKeySlotKind kind) {
  return kind == TQLXKeySlotKind::AnsiFixed || kind == TQLXKeySlotKind::AnsiVariable ||
         kind == TQLXKeySlotKind::WideFixed || kind == TQLXKeySlotKind::WideVariable;
}

bool SameColumn(const TQLXIndexKeyColumn& a, const TQLXIndexKeyColumn& b) {
  return a.DataType == b.DataType && a.SubType == b.SubType && a.Length == b.Length &&
         a.Scale == b.Scale && a.Collation == b.Collation && a.Descending == b.Descending &&
         a.Offset == b.Offset && a.Width == b.Width && a.Kind == b.Kind;
}

bool SameLayout(const TQLXIndexKeyLayout& a, const TQLXIndexKeyLayout& b) {
  if (a.CharacterSet() != b.CharacterSet() || a.IndexName() != b.IndexName() ||
      a.IndexType() != b.IndexType() || a.ColumnCount() != b.ColumnCount() ||
      a.KeySize() != b.KeySize()) {
    return false;
  }
  for (Int32 i = 0; i < a.ColumnCount(); ++i) {
    if (!SameColumn(a.Column(i), b.Column(i))) return false;
  }
  return true;
}

// Percent of done in total, 100 when there is no total (damaged counters).
Int32 Percent(Int64 done, Int64 total) {
  if (total <= 0) return 100;
  return static_cast<Int32>(std::clamp<Int64>(done * 100 / total, 0, 100));
}

// What is wrong with a page whose header its buffer refused to parse.
std::string MalformedPageText(TQLXIndexPage& page, const std::string& kind) {
  const std::span<const UInt8> image = page.View();
  const std::string number = std::to_string(page.BlockNumber());
  const UInt8 type = LoadUInt8(image, index_page::TYPE);
  if (type > INDEX_PAGE_ROOT_LEAF) {
    return FormatText("Invalid %s %s type (%s)", {kind, number, std::to_string(type)});
  }
  const std::size_t at = type >= INDEX_PAGE_LEAF ? 9 : 5;
  const UInt32 count = static_cast<UInt32>(image[at]) | (static_cast<UInt32>(image[at + 1]) << 8);
  return FormatText("Invalid %s %s key count (%s)", {kind, number, std::to_string(count)});
}

}  // namespace

// ---------------------------------------------------------------------------
// The manager

TQLXIndexManager::TQLXIndexManager(TQLXTableFileOwner& owner, TQLXBaseTable& table,
                                   const TQLXTableFileManager& rowsFile)
    : TQLXTableFileManager(owner), table_(table), rowsFile_(rowsFile) {
  // An index-less table still needs a layout for the buffers the cache makes.
  ownedLayouts_.push_back(std::make_unique<TQLXIndexKeyLayout>(
      CharacterSet(), std::string(), INDEX_TYPE_INDEX, std::vector<TQLXIndexKeyColumn>{}));
  LoadLayouts();
  entries_.resize(layouts_.size());
}

TQLXIndexManager::~TQLXIndexManager() = default;

Int64 TQLXIndexManager::GetDataStart() const {
  return table_.System() ? SYSTEM_DATA_START : DATA_START;
}

Int32 TQLXIndexManager::MaxIndexCount(Int64 dataStart) {
  return static_cast<Int32>((dataStart - TABLE_FILE_HEADER_SIZE) / ENTRY_SIZE);
}

Int32 TQLXIndexManager::GetHeaderSize() const {
  return RoundUpToMultiple(TABLE_FILE_HEADER_SIZE + ENTRY_SIZE * IndexCount(), 8);
}

std::unique_ptr<TQLXTableFileBuffer> TQLXIndexManager::CreateBuffer() {
  return std::make_unique<TQLXIndexPage>(*this, *this);
}

Int32 TQLXIndexManager::GetCacheBlockCount() const {
  return std::max(table_.MaxIndexBufferSize() / std::max(GetBlockSize(), 1), MIN_CACHE_BLOCKS);
}

Int32 TQLXIndexManager::GetBlockSize() const { return table_.IndexPageSize(); }

TQLXIndex& TQLXIndexManager::IndexAt(Int32 index) const { return *table_.Indexes().GetItem(index); }

Int32 TQLXIndexManager::TableIndexCount() const { return table_.Indexes().Count(); }

void TQLXIndexManager::CheckIndexLimit(Int32 count) const {
  const Int32 limit = MaxIndexCount(GetDataStart());
  if (count <= limit) return;
  RaiseError(ecMaximumReached,
             FormatText("The maximum number of %ss in the %s %s has been reached (%s)",
                        {"index", Owner().TableTypeName(), Owner().TableName(),
                         std::to_string(limit)}));
}

void TQLXIndexManager::LoadLayout(Int32 index) {
  std::unique_ptr<TQLXIndexKeyLayout> fresh =
      TQLXIndexKeyLayout::FromIndex(IndexAt(index), CharacterSet());
  const auto slot = static_cast<std::size_t>(index);
  // An unchanged definition keeps its layout, so that reopening or emptying
  // the file does not pile up copies.
  if (slot < layouts_.size() && SameLayout(*layouts_[slot], *fresh)) return;
  // Replaced layouts stay alive: cached pages, page buffers outside the cache
  // and key cursors may still refer to them.
  ownedLayouts_.push_back(std::move(fresh));
  if (slot >= layouts_.size()) layouts_.resize(slot + 1, nullptr);
  layouts_[slot] = ownedLayouts_.back().get();
}

void TQLXIndexManager::LoadLayouts() {
  const Int32 count = TableIndexCount();
  layouts_.resize(static_cast<std::size_t>(count), nullptr);
  for (Int32 i = 0; i < count; ++i) {
    if (layouts_[static_cast<std::size_t>(i)] == nullptr) {
      layouts_[static_cast<std::size_t>(i)] = ownedLayouts_.front().get();
    }
    LoadLayout(i);
  }
}

void TQLXIndexManager::InitializeHeader() {
  const Int32 count = TableIndexCount();
  CheckIndexLimit(count);
  LoadLayouts();
  entries_.assign(static_cast<std::size_t>(count), TQLXIndexHeader{});
  current_ = 0;
  TQLXTableFileManager::InitializeHeader();
  // A new or emptied file: every tree starts under the running collators.
  // Opening reads the recorded versions over these.
  collationVersions_.clear();
  orderChecked_.clear();
  for (Int32 i = 0; i < count; ++i) RecordCollationVersion(i);
  collationVersionsDirty_ = true;
  collationVersionsLoaded_ = false;
}

void TQLXIndexManager::ParseHeader(std::span<const UInt8> bytes) {
  TQLXTableFileManager::ParseHeader(bytes);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const std::size_t at = TABLE_FILE_HEADER_SIZE + i * ENTRY_SIZE;
    TQLXIndexHeader& entry = entries_[i];
    entry.RootPage = LoadInt32LE(bytes, at + ROOT_PAGE);
    entry.InternalPageCount = LoadInt32LE(bytes, at + INTERNAL_PAGE_COUNT);
    entry.InternalKeyCount = LoadInt32LE(bytes, at + INTERNAL_KEY_COUNT);
    entry.LeafPageCount = LoadInt32LE(bytes, at + LEAF_PAGE_COUNT);
    entry.LeafKeyCount = LoadInt32LE(bytes, at + LEAF_KEY_COUNT);
  }
}

// The entries go into the image as they lie in memory, one copy for all:
// a row's savepoint takes them on every row operation.
static_assert(std::is_trivially_copyable_v<TQLXIndexHeader>);

void TQLXIndexManager::KeepHeaderImage(TQLXHeaderImage& image) {
  const std::size_t bytes = entries_.size() * sizeof(TQLXIndexHeader);
  Int64* at = KeepCommonHeaderFields(image, (bytes + sizeof(Int64) - 1) / sizeof(Int64));
  if (bytes > 0) std::memcpy(at, entries_.data(), bytes);
}

void TQLXIndexManager::RestoreHeaderImage(const TQLXHeaderImage& image) {
  RestoreCommonHeaderFields(image);
  // An index added since keeps its entry.
  const std::size_t kept = image.words.size() * sizeof(Int64) / sizeof(TQLXIndexHeader);
  const std::size_t count = std::min(entries_.size(), kept);
  if (count > 0) {
    std::memcpy(static_cast<void*>(entries_.data()), image.words.data(),
                count * sizeof(TQLXIndexHeader));
  }
}

void TQLXIndexManager::BuildHeader(std::span<UInt8> bytes, bool increment) {
  TQLXTableFileManager::BuildHeader(bytes, increment);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const std::size_t at = TABLE_FILE_HEADER_SIZE + i * ENTRY_SIZE;
    const TQLXIndexHeader& entry = entries_[i];
    StoreInt32LE(bytes, at + ROOT_PAGE, entry.RootPage);
    StoreInt32LE(bytes, at + INTERNAL_PAGE_COUNT, entry.InternalPageCount);
    StoreInt32LE(bytes, at + INTERNAL_KEY_COUNT, entry.InternalKeyCount);
    StoreInt32LE(bytes, at + LEAF_PAGE_COUNT, entry.LeafPageCount);
    StoreInt32LE(bytes, at + LEAF_KEY_COUNT, entry.LeafKeyCount);
  }
  std::fill(bytes.begin() + TABLE_FILE_HEADER_SIZE + ENTRY_SIZE * IndexCount(), bytes.end(),
            UInt8{0});
}

void TQLXIndexManager::ReadHeader(bool check) {
  // The entries as they were come back when the read is refused. They are
  // kept in a vector of the manager's, whose room serves every read after
  // the first (each open of the table reads the header).
  savedEntries_.assign(entries_.begin(), entries_.end());
  struct Restore {
    TQLXIndexHeaders& entries;
    TQLXIndexHeaders& saved;
    bool done = false;
    ~Restore() {
      if (!done) entries.swap(saved);
    }
  } restore{entries_, savedEntries_};
  TQLXTableFileManager::ReadHeader(check);
  if (!Owner().IgnoreInterruptedWrite()) {
    const Int32 blockCount = GetBlockCount();
    for (const TQLXIndexHeader& entry : entries_) {
      if (entry.RootPage < 0 || entry.RootPage > blockCount) {
        RaiseCorrupt(FormatText("Invalid root %s pointer (%s)",
                                {GetBlockKindName(), std::to_string(entry.RootPage)}));
      }
    }
  }
  restore.done = true;
  // Every change of the record goes with a change of the index header, so a
  // header read that finds the change counter as it was (most cache misses
  // of a shared table) leaves the record as it is.
  if (!collationVersionsLoaded_ || Header().ChangeCounter != collationVersionsCounter_) {
    LoadCollationVersions();
    collationVersionsLoaded_ = true;
    collationVersionsCounter_ = Header().ChangeCounter;
  }
}

void TQLXIndexManager::Flush(bool flushToDisk) {
  // The record goes first: a crash between the two writes leaves a record
  // for a tree not yet on disk (harmless), never a tree without its record.
  const bool keepsFile = IsOpen() && KeepsCollationFile();
  bool recordAsFiled =
      keepsFile && collationVersionsLoaded_ && Header().ChangeCounter == collationVersionsCounter_;
  if (collationVersionsDirty_ && keepsFile) {
    SaveCollationVersions();
    recordAsFiled = true;
  }
  TQLXTableFileManager::Flush(flushToDisk);
  // This write moved the change counter, not the record: the next header
  // read need not load the side file again for it.
  if (recordAsFiled && !collationVersionsDirty_) {
    collationVersionsLoaded_ = true;
    collationVersionsCounter_ = Header().ChangeCounter;
  }
}

// ---------------------------------------------------------------------------
// The current index and its counters

void TQLXIndexManager::SetCurrentIndex(Int32 index) { current_ = index; }

void TQLXIndexManager::CheckIndexOrder(Int32 index) {
  const auto at = static_cast<std::size_t>(index);
  if (GetRootPage() == 0) return;  // an empty tree has no order yet
  const std::string expected = RunningCollationVersion(index);
  if (expected.empty()) {
    if (orderChecked_.size() <= at) orderChecked_.resize(entries_.size(), 0);
    if (at < orderChecked_.size()) orderChecked_[at] = 1;
    return;
  }
  const std::string recorded = RecordedCollationVersion(index);
  if (recorded == expected) {
    if (orderChecked_.size() <= at) orderChecked_.resize(entries_.size(), 0);
    if (at < orderChecked_.size()) orderChecked_[at] = 1;
    return;
  }
  // A tree whose order is not on record (its side file lost with a copy or a
  // crash) is not trusted either: searching it under another order would
  // answer wrongly without a word.
  if (recorded.empty()) {
    RaiseMetadataError(FormatText(
        "The index %s has no record of the collator version it was ordered by and must be "
        "rebuilt for version %s",
        {IndexAt(index).Name(), expected}));
  }
  RaiseMetadataError(FormatText(
      "The index %s was ordered by collator version %s and must be rebuilt for version %s",
      {IndexAt(index).Name(), recorded, expected}));
}

TQLXIndex& TQLXIndexManager::GetCurrentIndex() const { return IndexAt(current_); }

const TQLXIndexKeyLayout& TQLXIndexManager::CurrentKeyLayout() const {
  if (current_ >= 0 && static_cast<std::size_t>(current_) < layouts_.size()) {
    return *layouts_[static_cast<std::size_t>(current_)];
  }
  return *ownedLayouts_.front();
}

void TQLXIndexManager::Change(Int32& counter, Int32 delta) {
  counter = static_cast<Int32>(static_cast<UInt32>(counter) + static_cast<UInt32>(delta));
  MarkHeaderDirty();
}

void TQLXIndexManager::SetRootPage(Int32 page) {
  TQLXIndexHeader& entry = Current();
  if (entry.RootPage == page) return;
  if (entry.RootPage == 0) RecordCollationVersion(current_);
  entry.RootPage = page;
  MarkHeaderDirty();
}

void TQLXIndexManager::IncInternalPageCount() { Change(Current().InternalPageCount, 1); }
void TQLXIndexManager::DecInternalPageCount() { Change(Current().InternalPageCount, -1); }
void TQLXIndexManager::SetInternalKeyCount(Int32 value) {
  Current().InternalKeyCount = value;
  MarkHeaderDirty();
}
void TQLXIndexManager::IncInternalKeyCount() { Change(Current().InternalKeyCount, 1); }
void TQLXIndexManager::DecInternalKeyCount() { Change(Current().InternalKeyCount, -1); }
void TQLXIndexManager::IncLeafKeyCount() { Change(Current().LeafKeyCount, 1); }
void TQLXIndexManager::DecLeafKeyCount() { Change(Current().LeafKeyCount, -1); }

Int32 TQLXIndexManager::GetAverageInternalKeys() const {
  const TQLXIndexHeader& entry = Current();
  if (entry.InternalPageCount <= 0 || entry.InternalKeyCount < 0) return 0;
  return entry.InternalKeyCount / entry.InternalPageCount;
}

Int32 TQLXIndexManager::GetAverageLeafKeys() const {
  const TQLXIndexHeader& entry = Current();
  if (entry.LeafPageCount <= 0 || entry.LeafKeyCount < 0) return 0;
  return entry.LeafKeyCount / entry.LeafPageCount;
}

Int64 TQLXIndexManager::EstimateReadSize(Int32 rows) const {
  const Int64 pageSize = GetBlockSize();
  const Int32 average = GetAverageLeafKeys();
  // Without leaves there is no average to divide by: one page is the least a
  // read costs.
  if (average <= 0 || average >= rows) return pageSize;
  return (static_cast<Int64>(rows) + average - 1) / average * pageSize;
}

// ---------------------------------------------------------------------------
// Pages

std::unique_ptr<TQLXIndexPage> TQLXIndexManager::NewPageBuffer() {
  std::unique_ptr<TQLXIndexPage> page;
  std::vector<std::unique_ptr<TQLXIndexPage>>& spare = pagePool_->spare;
  while (!page && !spare.empty()) {
    page = std::move(spare.back());
    spare.pop_back();
    // A buffer of another block size (the file was opened anew) is not reused.
    if (page->ImageSize() != GetBlockSize()) {
      page.reset();
      continue;
    }
    // Cleared as a new one is: nothing of its last use reaches a write.
    page->ZeroImage();
  }
  if (!page) {
    page = std::make_unique<TQLXIndexPage>(*this, *this);
    page->SetPool(pagePool_);
  }
  page->Reset();
  return page;
}

void TQLXIndexManager::RecyclePageBuffer(std::unique_ptr<TQLXIndexPage> page) {
  TQLXIndexPage::GiveBack(std::move(page));
}

void TQLXIndexManager::UndoEntryInsert(TQLXTableFileBuffer& buffer, const TQLXEntryInsert& entry) {
  // Index files cache index pages only.
  auto& page = static_cast<TQLXIndexPage&>(buffer);
  page.Validate();
  TQLXIndexKey cursor(page.Layout());
  cursor.SetPage(&page);
  bool there = entry.keyIndex >= 0 && entry.keyIndex < page.KeyCount();
  if (there) {
    cursor.SetKeyIndex(entry.keyIndex);
    there = entry.duplicateIndex >= 0 && entry.duplicateIndex < cursor.GetDuplicateCount();
  }
  if (there) {
    cursor.SetDuplicateIndex(entry.duplicateIndex);
    there = cursor.GetPointer() == entry.pointer;
  }
  if (!there) {
    RaiseCorrupt(FormatText("Cannot undo the change of %s %s",
                            {GetBlockKindName(), std::to_string(page.BlockNumber())}));
  }
  const Int32 used = page.UsedSize();
  page.DeleteEntry(cursor);
  // The bytes the entry held go back to zero, as an unused tail is kept.
  const Int32 end = std::min(used, page.PageSize());
  if (page.UsedSize() < end) {
    std::memset(page.Bytes() + page.UsedSize(), 0, static_cast<std::size_t>(end - page.UsedSize()));
  }
}

TQLXIndexPageRef TQLXIndexManager::GetPageChecked(Int32 number, bool& restart) {
  // The next block number would append a page that no allocation made.
  if (number == Header().NextBlock) {
    RaiseCorrupt(FormatText("Invalid %s number specified for retrieval from cache",
                            {GetBlockKindName()}));
  }
  return TQLXIndexPageRef(GetCachedBlock(number, false, restart, 0, TQLXReadDirection::None));
}

TQLXIndexPageRef TQLXIndexManager::GetLinkedLeafChecked(Int32 number, Int32 self,
                                                        bool& restart, bool takeLinked) {
  // A leaf far from self (a tree split out of key order) says nothing of
  // the pages after it; one before self would need a run read backward.
  if (number <= self || number - self > LINKED_LEAF_NEAR_PAGES || number == Header().NextBlock)
    return GetPageChecked(number, restart);
  const Int32 count = std::max(LINKED_LEAF_RUN_BYTES / std::max(GetBlockSize(), 1), 1);
  const UInt64 misses = Statistics().Misses;
  TQLXIndexPageRef page(GetCachedBlockAhead(number, count, restart));
  if (takeLinked && page && !restart && Statistics().Misses != misses && page->IsLeaf())
    TakeLinkedLeaves(*page, number + count - 1);
  return page;
}

void TQLXIndexManager::TakeLinkedLeaves(const TQLXIndexPage& leaf, Int32 last) {
  // Half the cache at the most: the leaf got and the pages above it stay.
  const Int32 most = Capacity() / 2 - 1;
  const Int32 self = leaf.BlockNumber();
  Int32 next = leaf.NextBlock();
  for (Int32 taken = 0; taken < most; ++taken) {
    // Forward within the stretch read: a link back or beyond it is a page
    // the read did not bring, and a cached leaf ends the take (the walk
    // has been there, or another get brought it).
    if (next <= self || next > last) return;
    auto* page = static_cast<TQLXIndexPage*>(TakeStoredBlock(next));
    if (page == nullptr || !page->IsLeaf()) return;
    next = page->NextBlock();
  }
}

TQLXIndexPageRef TQLXIndexManager::GetWalkedPageChecked(Int32 number, bool& restart) {
  // The pages above the leaves a walk descends through again and again are
  // cached: the leaf it got last tells where it goes on.
  // A descent's leaf takes none of the leaves after it: a point look-up
  // stops there, and a walk that goes on takes them at its next leaf.
  // A cached page is a hit either way, taken straight from the cache's map.
  restart = false;
  TQLXIndexPageRef page(PinCachedBlock(number, true));
  if (!page) {
    page = lastLeaf_ > 0 ? GetLinkedLeafChecked(number, lastLeaf_, restart, false)
                         : GetPageChecked(number, restart);
  }
  if (page && page->IsLeaf()) lastLeaf_ = number;
  return page;
}

TQLXIndexPageRef TQLXIndexManager::GetPage(Int32 number) {
  for (;;) {
    bool restart = false;
    TQLXIndexPageRef page = GetPageChecked(number, restart);
    if (!restart) return page;
  }
}

TQLXIndexPageRef TQLXIndexManager::AllocatePage(UInt8 type) {
  for (;;) {
    bool changed = false;
    TQLXBlockRef block = AllocateBlock(changed);
    if (changed) continue;
    TQLXIndexPageRef page(std::move(block));
    page->SetPageType(type);
    if (type == INDEX_PAGE_INTERNAL) {
      IncInternalPageCount();
    } else if (type >= INDEX_PAGE_LEAF) {
      Change(Current().LeafPageCount, 1);
    }
    return page;
  }
}

void TQLXIndexManager::FreePage(TQLXIndexPage& page) {
  if (page.IsLeaf()) {
    Change(Current().LeafPageCount, -1);
  } else if (page.PageType() == INDEX_PAGE_INTERNAL) {
    DecInternalPageCount();
  }
  FreeBlock(page);
}

// ---------------------------------------------------------------------------
// Whole indexes

void TQLXIndexManager::AddIndex(Int32 index) {
  const Int32 count = TableIndexCount();
  CheckIndexLimit(count);
  LoadLayouts();
  entries_.resize(static_cast<std::size_t>(count));
  current_ = index;
  entries_[static_cast<std::size_t>(index)] = TQLXIndexHeader{};
  MarkHeaderDirty();
  RecordCollationVersion(index);
  Flush(true);
}

bool TQLXIndexManager::FreeSubtree(Int32 number, Int64 total, Int64& done, Int32 depth,
                                   TQLXSparseBitmap& visited) {
  if (number <= 0 || number > GetBlockCount() || depth > MAX_TREE_DEPTH) return true;
  // A second path to a page (damage) must not free it again and loop the
  // free list.
  if (visited.GetBit(number)) return true;
  visited.SetBit(number);
  TQLXIndexPageRef page = GetPage(number);
  // Pinned elsewhere too: a loop back onto the path, or a page in use.
  if (page->PinCount() != 1) return true;
  if (page->IsLeaf()) {
    done += page->EntryCount();
    FreePage(*page);
    return true;
  }
  bool proceed = true;
  if (page->IsValid() && page->KeyCount() > 0) {
    const std::unique_ptr<TQLXIndexKey> cursor = TQLXIndexKey::Create(page->Layout());
    cursor->SetPage(page.Get());
    do {
      if (!FreeSubtree(cursor->GetPointer(), total, done, depth + 1, visited)) {
        proceed = false;
        break;
      }
      proceed = Session().Progress(Percent(done, total));
    } while (proceed && cursor->Next());
  }
  if (proceed) FreePage(*page);
  return proceed;
}

void TQLXIndexManager::EmptyIndex(Int32 index) {
  current_ = index;
  LoadLayout(index);
  if (GetRootPage() > 0) {
    Int64 done = 0;
    TQLXSparseBitmap visited(true, false);
    FreeSubtree(GetRootPage(), GetLeafKeyCount(), done, 0, visited);
  }
  Current() = TQLXIndexHeader{};
  MarkHeaderDirty();
  RecordCollationVersion(index);
  Flush(false);
}

bool TQLXIndexManager::DropIndex(Int32 index) {
  current_ = index;
  LoadLayout(index);
  bool completed = true;
  if (GetRootPage() > 0) {
    Int64 done = 0;
    TQLXSparseBitmap visited(true, false);
    completed = FreeSubtree(GetRootPage(), GetLeafKeyCount(), done, 0, visited);
    SetRootPage(0);
  }
  if (!completed) {
    DiscardChanges();
    return false;
  }
  const Int32 id = IndexAt(index).ID();
  if (collationVersions_.erase(id) > 0) collationVersionsDirty_ = true;
  orderChecked_.clear();
  entries_.erase(entries_.begin() + index);
  layouts_.erase(layouts_.begin() + index);
  current_ = 0;
  MarkHeaderDirty();
  Flush(false);
  return true;
}

// ---------------------------------------------------------------------------
// Collator versions

bool TQLXIndexManager::KeepsCollationFile() const {
  // Temporary and transient files never outlive the process, nor its
  // library; a work copy's files become the table's and must carry it.
  return !Owner().IsTemporary() && (!Owner().IsTransient() || Owner().IsWorkCopy());
}

std::string TQLXIndexManager::CollationFileName() const {
  return FullFileName() + COLLATION_FILE_SUFFIX;
}

std::string TQLXIndexManager::RunningCollationVersion(Int32 index) const {
  const TQLXIndexKeyLayout* layout = layouts_[static_cast<std::size_t>(index)];
  const auto found = runningVersions_.find(layout);
  if (found != runningVersions_.end()) return found->second;
  std::string text;
  std::vector<std::string> seen;
  for (Int32 i = 0; i < layout->ColumnCount(); ++i) {
    const TQLXIndexKeyColumn& column = layout->Column(i);
    if (!IsStringSlot(column.Kind)) continue;
    const std::string version = CollationVersion(column.Collation);
    if (version.empty() || std::find(seen.begin(), seen.end(), version) != seen.end()) continue;
    seen.push_back(version);
    if (!text.empty()) text += '+';
    text += version;
  }
  runningVersions_.emplace(layout, text);
  return text;
}

std::string TQLXIndexManager::RecordedCollationVersion(Int32 index) const {
  const auto found = collationVersions_.find(IndexAt(index).ID());
  return found != collationVersions_.end() ? found->second : std::string();
}

void TQLXIndexManager::RecordCollationVersion(Int32 index) {
  const Int32 id = IndexAt(index).ID();
  const std::string version = RunningCollationVersion(index);
  if (version.empty()) {
    if (collationVersions_.erase(id) > 0) collationVersionsDirty_ = true;
  orderChecked_.clear();
    return;
  }
  orderChecked_.clear();
  std::string& recorded = collationVersions_[id];
  if (recorded == version) return;
  recorded = version;
  collationVersionsDirty_ = true;
}

void TQLXIndexManager::LoadCollationVersions() {
  collationVersions_.clear();
  orderChecked_.clear();
  collationVersionsDirty_ = false;
  if (!KeepsCollationFile()) return;
  TQLXFileManager& files = Owner().FileManager();
  const std::string name = CollationFileName();
  if (!files.FileExists(name)) return;
  std::unique_ptr<TQLXFileStream> stream = files.OpenFileStream(name, false, true, false);
  const Int64 size = stream->GetSize();
  // A file this format never writes records nothing: its indexes count as
  // ordered by the running collators.
  if (size <= 0 || size > MAX_COLLATION_FILE_SIZE) return;
  std::string text(static_cast<std::size_t>(size), '\0');
  stream->Seek(0, SEEK_FROM_BEGINNING);
  text.resize(static_cast<std::size_t>(std::max(stream->Read(text.data(), static_cast<Int32>(size)), 0)));
  std::size_t at = 0;
  bool titled = false;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (!titled) {
      if (line != COLLATION_FILE_TITLE) return;
      titled = true;
      continue;
    }
    // "<index ID> <version>", the version of digits, dots and pluses.
    Int32 id = 0;
    const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), id);
    if (error != std::errc() || rest == line.data() + line.size() || *rest != ' ') continue;
    const std::string_view version(rest + 1, static_cast<std::size_t>(line.data() + line.size() - rest - 1));
    if (version.empty() || version.size() > 256 ||
        version.find_first_not_of("0123456789.+") != std::string_view::npos) {
      continue;
    }
    collationVersions_[id] = std::string(version);
  }
}

void TQLXIndexManager::SaveCollationVersions() {
  TQLXFileManager& files = Owner().FileManager();
  const std::string name = CollationFileName();
  collationVersionsDirty_ = false;
  if (collationVersions_.empty()) {
    // Most tables order no text linguistically: they keep no side file.
    if (files.FileExists(name)) files.DeleteFile(name);
    return;
  }
  std::string text = std::string(COLLATION_FILE_TITLE) + "\n";
  for (const auto& [id, version] : collationVersions_) {
    text += std::to_string(id) + " " + version + "\n";
  }
  std::unique_ptr<TQLXFileStream> stream = files.CreateFileStream(name, false, false, false);
  const auto size = static_cast<Int32>(text.size());
  if (stream->Write(text.data(), size) != size) {
    collationVersionsDirty_ = true;
    RaiseError(ecFile, FormatText("Error writing the file %s", {name}));
  }
  stream->Flush();
}

// ---------------------------------------------------------------------------
// Verification

struct TQLXIndexManager::TreeWalk {
  Int32 index = 0;
  bool repair = false;
  bool& errorsFound;
  TQLXSparseBitmap& visited;
  Int32 blockCount = 0;
  Int32 rowBlockCount = 0;
  Int64 total = 0;  // the header's page count: the progress total
  Int32 depth = 0;
  bool damaged = false;
  Int64 internalPages = 0;
  Int64 internalKeys = 0;
  Int64 leafPages = 0;
  Int64 leafKeys = 0;
};

void TQLXIndexManager::ReportIndexFinding(TreeWalk& walk, const std::string& message) {
  walk.damaged = true;
  walk.errorsFound = true;
  const TQLXIndex& index = IndexAt(walk.index);
  ReportVerifyError(message, walk.repair, index.GetTypeName(), index.Name());
}

void TQLXIndexManager::ReportFileFinding(TreeWalk& walk, const std::string& message) {
  walk.damaged = true;
  walk.errorsFound = true;
  ReportVerifyError(message, walk.repair);
}

bool TQLXIndexManager::VerifyHeader(bool repair, bool& errorsFound) {
  rootsCleared_.clear();
  pagesUntrusted_ = false;
  if (!TQLXTableFileManager::VerifyHeader(repair, errorsFound)) return false;
  pagesUntrusted_ = BlockCountFound();
  TQLXFileAccessGuard access(FileStream());
  const Int32 blockCount = GetBlockCount();
  const Int32 count = std::min(IndexCount(), TableIndexCount());
  for (Int32 i = 0; i < count; ++i) {
    SetCurrentIndex(i);
    const Int32 root = GetRootPage();
    if (root >= 0 && root <= blockCount) continue;
    errorsFound = true;
    pagesUntrusted_ = true;
    const TQLXIndex& index = IndexAt(i);
    ReportVerifyError(
        FormatText("Invalid root %s pointer (%s)", {GetBlockKindName(), std::to_string(root)}),
        repair, index.GetTypeName(), index.Name());
    if (repair) {
      SetRootPage(0);
      rootsCleared_.push_back(i);
    }
  }
  return true;
}

bool TQLXIndexManager::VerifyFreeList(bool repair, bool& errorsFound, TQLXSparseBitmap& visited) {
  const std::string kind = GetBlockKindName();
  const Int32 blockCount = GetBlockCount();
  bool cut = false;
  Int32 number = Header().FreeListHead;
  while (number >= 1 && number <= blockCount) {
    TQLXIndexPageRef page = GetPage(number);
    const Int32 next = page->NextBlock();
    bool invalid = false;
    bool recursive = false;
    if (next < 0 || next > blockCount + 1) {
      invalid = true;
      ReportVerifyError(FormatText("Invalid next free %s pointer (%s)", {kind, std::to_string(next)}),
                        repair);
    } else if (next != 0 && visited.GetBit(next)) {
      recursive = true;
      ReportVerifyError(FormatText("Recursive next %s pointer (%s)", {kind, std::to_string(next)}),
                        repair);
    }
    if (invalid || recursive) {
      errorsFound = true;
      if (repair) {
        page->SetNextBlock(0);
        cut = true;
      }
    }
    visited.SetBit(number);
    if (recursive) break;
    number = next;
  }
  return cut;
}

bool TQLXIndexManager::VerifyBlocks(bool repair, bool& errorsFound) {
  if (!TQLXTableFileManager::VerifyBlocks(repair, errorsFound)) return false;
  const Int32 count = std::min(IndexCount(), TableIndexCount());
  for (Int32 i = 0; i < count; ++i) IndexAt(i).SetNeedsRepair(false);
  // A root the header check cleared left its index without the rows'
  // entries: it is rebuilt like a damaged one.
  for (Int32 i : rootsCleared_) {
    if (i < count) IndexAt(i).SetNeedsRepair(true);
  }
  rootsCleared_.clear();
  TQLXSparseBitmap visited(true, false);
  visited.SetSize(std::max(GetBlockCount(), 1));
  if (VerifyFreeList(repair, errorsFound, visited)) {
    // Pages cut off the list belong nowhere now; rebuilding the indexes
    // makes a new file.
    pagesUntrusted_ = true;
    for (Int32 i = 0; i < count; ++i) IndexAt(i).SetNeedsRepair(true);
    return true;
  }
  for (Int32 i = 0; i < count; ++i) {
    bool stopped = false;
    VerifyTree(i, repair, errorsFound, visited, stopped);
    if (stopped) return false;
    pagesUntrusted_ = pagesUntrusted_ || IndexAt(i).NeedsRepair();
  }
  return true;
}

bool TQLXIndexManager::VerifyTree(Int32 number, bool repair, bool& errorsFound,
                                  TQLXSparseBitmap& visited, bool& stopped) {
  SetCurrentIndex(number);
  TQLXIndex& index = IndexAt(number);
  TQLXStorageSession& session = Session();
  session.VerifyStatus(0, Owner().TableTypeName(), Owner().TableName(),
                       FormatText("Verifying %s %s (structure-only)", {index.GetTypeName(), index.Name()}));
  TQLXProgressBracket progress(session);
  const Int32 root = GetRootPage();
  if (root == 0) return true;
  const std::string kind = GetBlockKindName();
  TreeWalk walk{number, repair, errorsFound, visited};
  walk.blockCount = GetBlockCount();
  walk.rowBlockCount = rowsFile_.GetBlockCount();
  walk.total = static_cast<Int64>(GetInternalPageCount()) + GetLeafPageCount();
  bool proceed = true;
  if (root < 0 || root > walk.blockCount) {
    walk.damaged = true;  // reported by the header check
    errorsFound = true;
  } else if (visited.GetBit(root)) {
    ReportIndexFinding(walk, FormatText("Invalid recursive root %s pointer (%s)",
                                        {kind, std::to_string(root)}));
  } else {
    try {
      proceed = VerifySubtree(walk, root, nullptr);
    } catch (const EQLXException&) {
      ReportFileFinding(walk, FormatText("Error accessing %s (%s)", {kind, std::to_string(root)}));
    }
  }
  if (!proceed) {
    stopped = true;
    return false;
  }
  if (walk.damaged) {
    index.SetNeedsRepair(true);
    return true;
  }
  TQLXIndexHeader& entry = Current();
  auto compare = [&](Int32& stored, Int64 counted, const char* format) {
    if (stored == counted) return;
    errorsFound = true;
    ReportVerifyError(FormatText(format, {kind, std::to_string(stored)}), repair,
                      index.GetTypeName(), index.Name());
    if (!repair) return;
    stored = static_cast<Int32>(std::min<Int64>(counted, std::numeric_limits<Int32>::max()));
    MarkHeaderDirty();
  };
  compare(entry.InternalPageCount, walk.internalPages, "Invalid internal %s count (%s)");
  compare(entry.InternalKeyCount, walk.internalKeys, "Invalid internal %s key count (%s)");
  compare(entry.LeafPageCount, walk.leafPages, "Invalid external %s count (%s)");
  compare(entry.LeafKeyCount, walk.leafKeys, "Invalid external %s key count (%s)");
  return true;
}

bool TQLXIndexManager::VerifySubtree(TreeWalk& walk, Int32 number,
                                     const std::vector<UInt8>* parentKey) {
  const std::string kind = GetBlockKindName();
  const std::string at = std::to_string(number);
  try {
    TQLXIndexPageRef ref = GetPage(number);
    walk.visited.SetBit(number);
    TQLXIndexPage& page = *ref;
    // A page cached under another index (damage) is read again with this
    // index's layout.
    if (&page.Layout() != &CurrentKeyLayout() && !page.Dirty() && !page.Listed()) {
      page.Reset();
      page.ReadHeader();
    }
    const Int32 next = page.NextBlock();
    if (next < 0 || next > walk.blockCount) {
      ReportFileFinding(walk, FormatText("Invalid next %s %s pointer (%s)", {kind, at, std::to_string(next)}));
      return true;
    }
    if (page.IsLeaf() && (page.PriorPage() < 0 || page.PriorPage() > walk.blockCount)) {
      ReportFileFinding(walk, FormatText("Invalid prior %s %s pointer (%s)",
                                         {kind, at, std::to_string(page.PriorPage())}));
      return true;
    }
    if (!page.IsValid()) {
      ReportIndexFinding(walk, MalformedPageText(page, kind));
      return true;
    }
    if (page.KeyCount() == 0) {
      ReportIndexFinding(walk, FormatText("Invalid %s %s key count (0)", {kind, at}));
      return true;
    }
    const TQLXIndexKeyLayout& layout = page.Layout();
    const std::unique_ptr<TQLXIndexKey> key = TQLXIndexKey::Create(layout);
    TQLXIndexKey& cursor = *key;
    cursor.SetPage(&page);
    const Int32 columns = layout.ColumnCount();
    if (parentKey != nullptr &&
        layout.CompareKeys(cursor.KeyBytes(), parentKey->data(), columns, columns - 1, 0, false) != 0) {
      ReportIndexFinding(walk, FormatText("Invalid %s %s key value (%s)", {kind, at, KeyValuesToText(cursor)}));
      return true;
    }
    if (page.IsLeaf()) {
      do {
        const Int32 row = cursor.GetPointer();
        if (row < 1 || row > walk.rowBlockCount) {
          ReportIndexFinding(walk, FormatText("Invalid %s %s key row pointer (%s)",
                                              {kind, at, std::to_string(row)}));
          return true;
        }
      } while (cursor.Next());
      ++walk.leafPages;
      walk.leafKeys += page.EntryCount();
      return true;
    }
    bool proceed = true;
    do {
      const Int32 child = cursor.GetPointer();
      if (child < 1 || child > walk.blockCount || walk.depth >= MAX_TREE_DEPTH) {
        ReportIndexFinding(walk, FormatText("Invalid %s %s key page pointer (%s)",
                                            {kind, at, std::to_string(child)}));
        break;
      }
      if (walk.visited.GetBit(child)) {
        ReportIndexFinding(walk, FormatText("Invalid recursive %s %s key page pointer (%s)",
                                            {kind, at, std::to_string(child)}));
        break;
      }
      const std::vector<UInt8> separator(cursor.KeyBytes(), cursor.KeyBytes() + layout.KeySize());
      ++walk.depth;
      proceed = VerifySubtree(walk, child, &separator);
      --walk.depth;
      if (!proceed || walk.damaged) break;
      proceed = Session().Progress(Percent(walk.internalPages + walk.leafPages, walk.total));
    } while (proceed && cursor.Next());
    if (page.PageType() == INDEX_PAGE_INTERNAL) {
      ++walk.internalPages;
      walk.internalKeys += page.EntryCount();
    }
    return proceed;
  } catch (const EQLXException&) {
    ReportFileFinding(walk, FormatText("Error accessing %s (%s)", {kind, at}));
    return true;
  }
}

}  // namespace qlx
