#include "qlxindexbuild.h"

#include <algorithm>
#include <cstring>
#include <queue>
#include <utility>

#include "qlxfilemgr.h"
#include "qlxindexpage.h"
#include "qlxlayout.h"
#include "qlxstream.h"

namespace qlx {

namespace {

Int32 LoadEntryInt(const UInt8* p) {
  return static_cast<Int32>(static_cast<UInt32>(p[0]) | static_cast<UInt32>(p[1]) << 8 |
                            static_cast<UInt32>(p[2]) << 16 | static_cast<UInt32>(p[3]) << 24);
}

void StoreEntryInt(UInt8* p, Int32 value) {
  const auto v = static_cast<UInt32>(value);
  p[0] = static_cast<UInt8>(v);
  p[1] = static_cast<UInt8>(v >> 8);
  p[2] = static_cast<UInt8>(v >> 16);
  p[3] = static_cast<UInt8>(v >> 24);
}

// Entries a merge reads from a run at a time.
constexpr Int32 kRunReadEntries = 4096;
// Entries sorted as one piece before the pieces are merged.
constexpr std::size_t kSortPieceEntries = 16384;

}  // namespace

// ---------------------------------------------------------------------------
// Sorted entries, one at a time

class TQLXIndexBulkBuilder::TSource {
 public:
  virtual ~TSource() = default;
  // The next entry's bytes (valid until the next call), or nil at the end.
  virtual const UInt8* Next() = 0;
};

// One sorted run of the scratch file, read in pieces.
class TQLXIndexBulkBuilder::TMergeSource : public TSource {
 public:
  TMergeSource(TQLXFileStream& file, TRun run, Int32 width)
      : file_(file), run_(run), width_(width) {}
  const UInt8* Next() override {
    if (at_ >= loaded_) {
      if (read_ >= run_.Count) return nullptr;
      const Int64 count = std::min<Int64>(run_.Count - read_, kRunReadEntries);
      buffer_.resize(static_cast<std::size_t>(count * width_));
      file_.Seek(run_.Offset + read_ * width_, SEEK_FROM_BEGINNING);
      ReadExactly(file_, buffer_.data(), static_cast<Int32>(buffer_.size()));
      read_ += count;
      loaded_ = count;
      at_ = 0;
    }
    return buffer_.data() + (at_++) * width_;
  }

 private:
  TQLXFileStream& file_;
  TRun run_;
  Int32 width_;
  Int64 read_ = 0;
  Int64 loaded_ = 0;
  Int64 at_ = 0;
  std::vector<UInt8> buffer_;
};

// ---------------------------------------------------------------------------
// One level of the tree, written page by page from left to right

class TQLXIndexBulkBuilder::TLevelWriter {
 public:
  // leaf: the level of the rows (pages of type 2, linked both ways), else
  // of inner pages (type 1); a level of one page becomes the root.
  TLevelWriter(TQLXIndexManager& file, const TQLXIndexKeyLayout& layout, bool leaf)
      : file_(file),
        layout_(layout),
        leaf_(leaf),
        keySize_(layout.KeySize()),
        keyWidth_(layout.KeyEntryWidth()),
        dupWidth_(layout.DuplicateEntryWidth()),
        headerSize_(leaf ? index_page::LEAF_HEADER_SIZE : index_page::INNER_HEADER_SIZE),
        pageSize_(file.GetBlockSize()) {}

  // The entry: key image, row identifier, pointer. mayEqualLast false: the
  // caller knows the key differs from the last one (their sort prefixes
  // differ), and the keys are not compared.
  void Add(const UInt8* key, Int32 rowId, Int32 pointer, bool mayEqualLast = true) {
    const bool sameKey = !layout_.UniqueLayout() && keys_ > 0 && mayEqualLast &&
                         layout_.CompareKeys(lastKey_, key, layout_.ColumnCount(),
                                             layout_.ColumnCount() - 1, 0, false) == 0;
    const Int32 need = sameKey ? dupWidth_ : keyWidth_ + dupWidth_;
    if (entries_ > 0 && used_ + need > pageSize_) {
      FinishPage();
      Add(key, rowId, pointer, false);
      return;
    }
    if (entries_ == 0) {
      // The page's separator in the level above: its first entry.
      separators_.insert(separators_.end(), key, key + keySize_);
      UInt8 tail[8];
      StoreEntryInt(tail, rowId);
      StoreEntryInt(tail + 4, 0);  // the page's number, known once written
      separators_.insert(separators_.end(), tail, tail + 8);
    }
    if (sameKey) {
      UInt8* count = keyArea_.data() + (keys_ - 1) * keyWidth_ + keySize_;
      const Int32 n = (count[0] | count[1] << 8) + 1;
      count[0] = static_cast<UInt8>(n);
      count[1] = static_cast<UInt8>(n >> 8);
    } else {
      UInt8* at = Room(keyArea_, keyUsed_, keyWidth_);
      std::memcpy(at, key, static_cast<std::size_t>(keySize_));
      if (layout_.UniqueLayout()) {
        StoreEntryInt(at + keySize_, pointer);
      } else {
        at[keySize_] = 1;
        at[keySize_ + 1] = 0;
      }
      lastKey_ = at;
      ++keys_;
    }
    if (!layout_.UniqueLayout()) {
      UInt8* entry = Room(dupArea_, dupUsed_, 8);
      StoreEntryInt(entry, rowId);
      StoreEntryInt(entry + 4, pointer);
    }
    used_ += need;
    ++entries_;
  }

  // The last page written; the root's number when the level has one page.
  Int32 Finish() {
    if (entries_ > 0 || pages_ == 0) FinishPage();
    if (pages_ == 1) {
      // The only page is the root: a root leaf (still a leaf page), or a
      // root with children, which counts neither as an internal page nor
      // its entries as internal keys.
      if (leaf_) {
        previous_->SetPageType(INDEX_PAGE_ROOT_LEAF);
      } else {
        previous_->SetPageType(INDEX_PAGE_ROOT);
        file_.DecInternalPageCount();
        innerKeys_ = 0;
      }
    }
    const Int32 last = previous_->BlockNumber();
    previous_.Release();
    if (!leaf_) file_.SetInternalKeyCount(file_.GetInternalKeyCount() + innerKeys_);
    return last;
  }

  Int32 Pages() const { return pages_; }
  // First entry of every page, its pointer the page: the entries of the
  // level above.
  std::vector<UInt8>& Separators() { return separators_; }

 private:
  // width more bytes at the end of area (used of them taken), which keeps
  // its room from page to page: an entry is copied in, not appended.
  static UInt8* Room(std::vector<UInt8>& area, std::size_t& used, Int32 width) {
    const std::size_t at = used;
    used += static_cast<std::size_t>(width);
    if (used > area.size()) area.resize(std::max(used, 2 * area.size()));
    return area.data() + at;
  }

  void FinishPage() {
    TQLXIndexPageRef page = file_.AllocatePage(leaf_ ? INDEX_PAGE_LEAF : INDEX_PAGE_INTERNAL);
    TQLXIndexPage& p = *page;
    UInt8* bytes = p.Bytes();
    std::memcpy(bytes + headerSize_, keyArea_.data(), keyUsed_);
    if (dupUsed_ > 0) std::memcpy(bytes + headerSize_ + keyUsed_, dupArea_.data(), dupUsed_);
    if (leaf_ && previous_) {
      p.SetPriorPage(previous_->BlockNumber());
      previous_->SetNextBlock(p.BlockNumber());
      previous_->SetDirty();
    }
    p.SetKeyCount(keys_);
    p.WriteHeader();
    p.ReadHeader();
    p.Validate();
    p.SetDirty();
    StoreEntryInt(separators_.data() + separators_.size() - 4, p.BlockNumber());
    if (leaf_) {
      for (Int32 i = 0; i < entries_; ++i) file_.IncLeafKeyCount();
    } else {
      innerKeys_ += entries_;
    }
    previous_ = std::move(page);
    ++pages_;
    keyUsed_ = 0;
    dupUsed_ = 0;
    keys_ = 0;
    entries_ = 0;
    used_ = headerSize_;
    lastKey_ = nullptr;
  }

  TQLXIndexManager& file_;
  const TQLXIndexKeyLayout& layout_;
  bool leaf_;
  Int32 keySize_;
  Int32 keyWidth_;
  Int32 dupWidth_;
  Int32 headerSize_;
  Int32 pageSize_;
  // The page's key and duplicate areas so far: their first keyUsed_ and
  // dupUsed_ bytes.
  std::vector<UInt8> keyArea_;
  std::vector<UInt8> dupArea_;
  std::size_t keyUsed_ = 0;
  std::size_t dupUsed_ = 0;
  const UInt8* lastKey_ = nullptr;
  Int32 keys_ = 0;
  Int32 entries_ = 0;
  Int32 used_ = headerSize_;
  Int32 pages_ = 0;
  Int64 innerKeys_ = 0;
  TQLXIndexPageRef previous_;
  std::vector<UInt8> separators_;
};

// ---------------------------------------------------------------------------
// The builder

TQLXIndexBulkBuilder::TQLXIndexBulkBuilder(TQLXIndexManager& file, TQLXFileManager& scratch,
                                           std::string scratchName, Int64 memoryBudget)
    : file_(file),
      layout_(file.CurrentKeyLayout()),
      scratchFiles_(scratch),
      scratchName_(std::move(scratchName)),
      memoryBudget_(memoryBudget),
      keySize_(layout_.KeySize()) {}

TQLXIndexBulkBuilder::~TQLXIndexBulkBuilder() {
  if (!scratch_) return;
  scratch_.reset();
  try {
    scratchFiles_.DeleteFile(scratchName_);
  } catch (...) {
    // A scratch file left behind is replaced by the next build's.
  }
}

bool TQLXIndexBulkBuilder::Supports(const TQLXIndexKeyLayout& layout) {
  return !layout.TextIndex() && layout.ColumnCount() > 0;
}

void TQLXIndexBulkBuilder::Reserve(Int64 entries) {
  const Int64 fit = memoryBudget_ / (EntryWidth() + static_cast<Int64>(sizeof(TSortEntry)));
  const Int64 n = std::max<Int64>(0, std::min(entries, fit));
  bytes_.reserve(static_cast<std::size_t>(n * EntryWidth()));
  order_.reserve(static_cast<std::size_t>(n));
}

UInt8* TQLXIndexBulkBuilder::NewEntry() {
  const std::size_t width = static_cast<std::size_t>(EntryWidth());
  const Int64 held = static_cast<Int64>(bytes_.size() + order_.size() * sizeof(TSortEntry));
  if (!order_.empty() && held + static_cast<Int64>(width + sizeof(TSortEntry)) > memoryBudget_) {
    if (!SortMemory()) return nullptr;
    WriteRun();
  }
  const std::size_t at = bytes_.size();
  bytes_.resize(at + width);
  return bytes_.data() + at;
}

void TQLXIndexBulkBuilder::PlaceEntry(UInt8* entry, Int32 rowId, Int32 pointer, TSortEntry sorted) {
  StoreEntryInt(entry + keySize_, rowId);
  StoreEntryInt(entry + keySize_ + 4, pointer);
  sorted.Index = static_cast<UInt32>(static_cast<std::size_t>(entry - bytes_.data()) /
                                     static_cast<std::size_t>(EntryWidth()));
  order_.push_back(sorted);
  ++entries_;
}

bool TQLXIndexBulkBuilder::Add(const TQLXKeyValues& key, Int32 pointer) {
  UInt8* entry = NewEntry();
  if (entry == nullptr) return false;
  // The exact image is what an insert's search compares by; a value it
  // cannot hold exactly is compared through the values there.
  if (!layout_.EncodeKey(key, entry, true)) {
    bytes_.resize(bytes_.size() - static_cast<std::size_t>(EntryWidth()));
    return false;
  }
  PlaceEntry(entry, key.GetRowId(), pointer, TSortEntry::Of(layout_, entry, 0));
  return true;
}

bool TQLXIndexBulkBuilder::AddImage(const UInt8* key, const TQLXSortEntry& prefix, Int32 rowId,
                                    Int32 pointer) {
  UInt8* entry = NewEntry();
  if (entry == nullptr) return false;
  std::memcpy(entry, key, static_cast<std::size_t>(keySize_));
  PlaceEntry(entry, rowId, pointer, prefix);
  return true;
}

Int32 TQLXIndexBulkBuilder::CompareEntries(const UInt8* a, const UInt8* b) const {
  const Int32 columns = layout_.ColumnCount();
  ++keyComparisons_;
  const Int32 byKey = layout_.CompareKeys(a, b, columns, columns - 1, 0, false);
  if (byKey != 0) return byKey;
  const Int32 x = LoadEntryInt(a + keySize_);
  const Int32 y = LoadEntryInt(b + keySize_);
  return x < y ? -1 : (x > y ? 1 : 0);
}

bool TQLXIndexBulkBuilder::SameKey(const UInt8* a, const UInt8* b) const {
  const Int32 columns = layout_.ColumnCount();
  ++keyComparisons_;
  return layout_.CompareKeys(a, b, columns, columns - 1, 0, false) == 0;
}

bool TQLXIndexBulkBuilder::SortMemory() {
  const Int32 width = EntryWidth();
  const UInt8* base = bytes_.data();
  const auto compare = [&](const TSortEntry& x, const TSortEntry& y) {
    return CompareEntries(base + static_cast<std::size_t>(x.Index) * width,
                          base + static_cast<std::size_t>(y.Index) * width);
  };
  // Equal entries (refused below) keep a fixed order.
  const auto before = [&](const TSortEntry& x, const TSortEntry& y) {
    return TSortEntry::Before(x, y, compare);
  };
  // Sorted in pieces that stay in the processor's cache, then merged: one
  // sort over all of them would fetch entries from all over memory at every
  // comparison.
  const std::size_t piece = kSortPieceEntries;
  if (std::is_sorted(order_.begin(), order_.end(), before)) {
    // Entries added in key order (rows written sorted) take one pass only.
  } else if (order_.size() <= piece) {
    std::sort(order_.begin(), order_.end(), before);
  } else {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (std::size_t at = 0; at < order_.size(); at += piece) {
      const std::size_t end = std::min(order_.size(), at + piece);
      std::sort(order_.begin() + static_cast<std::ptrdiff_t>(at),
                order_.begin() + static_cast<std::ptrdiff_t>(end), before);
      ranges.push_back({at, end});
    }
    auto later = [&](const std::pair<std::size_t, std::size_t>& a,
                     const std::pair<std::size_t, std::size_t>& b) {
      return before(order_[b.first], order_[a.first]);
    };
    std::priority_queue<std::pair<std::size_t, std::size_t>,
                        std::vector<std::pair<std::size_t, std::size_t>>, decltype(later)>
        heads(later, std::move(ranges));
    std::vector<TSortEntry> merged;
    merged.reserve(order_.size());
    while (!heads.empty()) {
      auto [at, end] = heads.top();
      heads.pop();
      merged.push_back(order_[at]);
      if (++at < end) heads.push({at, end});
    }
    order_.swap(merged);
  }
  // Equal keys share the image of the entry an insert in row order met
  // first (the lowest pointer): a collation may call different images equal.
  for (std::size_t i = 0; i < order_.size();) {
    const UInt8* first = base + static_cast<std::size_t>(order_[i].Index) * width;
    std::size_t end = i + 1;
    const UInt8* keep = first;
    for (; end < order_.size(); ++end) {
      // Keys whose prefixes differ are not equal.
      if (!order_[end].SamePrefix(order_[i])) break;
      const UInt8* entry = base + static_cast<std::size_t>(order_[end].Index) * width;
      if (!SameKey(first, entry)) break;
      const UInt8* prior = base + static_cast<std::size_t>(order_[end - 1].Index) * width;
      if (layout_.UniqueLayout() ||
          LoadEntryInt(prior + keySize_) == LoadEntryInt(entry + keySize_))
        return false;
      if (LoadEntryInt(entry + keySize_ + 4) < LoadEntryInt(keep + keySize_ + 4)) keep = entry;
    }
    if (end - i > 1) {
      for (std::size_t j = i; j < end; ++j) {
        UInt8* entry = bytes_.data() + static_cast<std::size_t>(order_[j].Index) * width;
        if (entry != keep) std::memmove(entry, keep, static_cast<std::size_t>(keySize_));
      }
    }
    i = end;
  }
  return true;
}

void TQLXIndexBulkBuilder::WriteRun() {
  if (!scratch_) scratch_ = scratchFiles_.CreateFileStream(scratchName_, true, false, false);
  const Int32 width = EntryWidth();
  TRun run;
  run.Offset = runs_.empty() ? 0 : runs_.back().Offset + runs_.back().Count * width;
  run.Count = static_cast<Int64>(order_.size());
  std::vector<UInt8> piece;
  piece.reserve(static_cast<std::size_t>(kRunReadEntries * width));
  scratch_->Seek(run.Offset, SEEK_FROM_BEGINNING);
  for (std::size_t i = 0; i < order_.size(); ++i) {
    const UInt8* entry = bytes_.data() + static_cast<std::size_t>(order_[i].Index) * width;
    piece.insert(piece.end(), entry, entry + width);
    if (piece.size() >= static_cast<std::size_t>(kRunReadEntries * width) ||
        i + 1 == order_.size()) {
      WriteExactly(*scratch_, piece.data(), static_cast<Int32>(piece.size()));
      piece.clear();
    }
  }
  runs_.push_back(run);
  bytes_.clear();
  order_.clear();
}

bool TQLXIndexBulkBuilder::Sort() {
  if (!SortMemory()) return false;
  if (runs_.empty()) {
    sorted_ = true;
    return true;
  }
  if (!order_.empty()) WriteRun();
  bytes_.shrink_to_fit();
  order_.shrink_to_fit();
  // The runs merged into one more run at the file's end, checked as the
  // memory sort checks; a collation's different images of one key are left
  // to the inserts.
  const Int32 width = EntryWidth();
  std::vector<std::unique_ptr<TMergeSource>> sources;
  for (const TRun& run : runs_) sources.push_back(std::make_unique<TMergeSource>(*scratch_, run, width));
  using Head = std::pair<const UInt8*, std::size_t>;
  auto later = [this](const Head& a, const Head& b) {
    const Int32 c = CompareEntries(a.first, b.first);
    return c != 0 ? c > 0 : a.second > b.second;
  };
  std::priority_queue<Head, std::vector<Head>, decltype(later)> heads(later);
  // A source's current entry is copied: the next read of it moves the bytes.
  std::vector<std::vector<UInt8>> current(sources.size(), std::vector<UInt8>(width));
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (const UInt8* e = sources[i]->Next()) {
      std::memcpy(current[i].data(), e, static_cast<std::size_t>(width));
      heads.push({current[i].data(), i});
    }
  }
  TRun merged;
  merged.Offset = runs_.back().Offset + runs_.back().Count * width;
  std::vector<UInt8> out;
  std::vector<UInt8> prior(static_cast<std::size_t>(width));
  bool hasPrior = false;
  Int64 outAt = merged.Offset;
  while (!heads.empty()) {
    const auto [entry, i] = heads.top();
    heads.pop();
    if (hasPrior && SameKey(prior.data(), entry)) {
      if (layout_.UniqueLayout() || CompareEntries(prior.data(), entry) == 0 ||
          std::memcmp(prior.data(), entry, static_cast<std::size_t>(keySize_)) != 0)
        return false;
    }
    std::memcpy(prior.data(), entry, static_cast<std::size_t>(width));
    hasPrior = true;
    out.insert(out.end(), entry, entry + width);
    ++merged.Count;
    if (out.size() >= static_cast<std::size_t>(kRunReadEntries * width)) {
      scratch_->Seek(outAt, SEEK_FROM_BEGINNING);
      WriteExactly(*scratch_, out.data(), static_cast<Int32>(out.size()));
      outAt += static_cast<Int64>(out.size());
      out.clear();
    }
    if (const UInt8* e = sources[i]->Next()) {
      std::memcpy(current[i].data(), e, static_cast<std::size_t>(width));
      heads.push({current[i].data(), i});
    }
  }
  if (!out.empty()) {
    scratch_->Seek(outAt, SEEK_FROM_BEGINNING);
    WriteExactly(*scratch_, out.data(), static_cast<Int32>(out.size()));
  }
  runs_.push_back(merged);
  sorted_ = true;
  return true;
}

void TQLXIndexBulkBuilder::Write() {
  if (!sorted_ || entries_ == 0) return;
  const Int32 width = EntryWidth();
  auto leaves = std::make_unique<TLevelWriter>(file_, layout_, true);
  if (runs_.empty()) {
    // In memory the sort prefixes tell most neighbours apart without their
    // keys.
    const TSortEntry* prior = nullptr;
    for (const TSortEntry& sorted : order_) {
      const UInt8* entry = bytes_.data() + static_cast<std::size_t>(sorted.Index) * width;
      const bool mayEqual = prior == nullptr || prior->SamePrefix(sorted);
      leaves->Add(entry, LoadEntryInt(entry + keySize_), LoadEntryInt(entry + keySize_ + 4),
                  mayEqual);
      prior = &sorted;
    }
  } else {
    TMergeSource source(*scratch_, runs_.back(), width);
    while (const UInt8* entry = source.Next())
      leaves->Add(entry, LoadEntryInt(entry + keySize_), LoadEntryInt(entry + keySize_ + 4));
  }
  Int32 root = leaves->Finish();
  std::vector<UInt8> level = std::move(leaves->Separators());
  bool single = leaves->Pages() == 1;
  leaves.reset();
  bytes_.clear();
  order_.clear();
  while (!single) {
    TLevelWriter inner(file_, layout_, false);
    for (std::size_t at = 0; at < level.size(); at += static_cast<std::size_t>(width)) {
      const UInt8* entry = level.data() + at;
      inner.Add(entry, LoadEntryInt(entry + keySize_), LoadEntryInt(entry + keySize_ + 4));
    }
    root = inner.Finish();
    single = inner.Pages() == 1;
    level = std::move(inner.Separators());
  }
  file_.SetRootPage(root);
}

}  // namespace qlx
