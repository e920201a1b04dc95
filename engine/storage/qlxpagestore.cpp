#include "qlxpagestore.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qlx {

namespace {
constexpr Int32 kTargetPageBytes = 4096;
// An index with room for no more pages than this (4 MB of file at the
// target page size) keeps its room: giving it back and growing it again at
// the next fills would cost more than the memory is worth.
constexpr std::size_t kKeptIndexRoom = 1024;
// At four times the benchmark's rows a join's two tables and their indexes
// take about 16 MB: a bound below what a query visits again saves little,
// because its reads come in random order.
std::atomic<Int64> defaultPageBudget{Int64{32} << 20};
}  // namespace

Int32 ReadLanded(TQLXFileStream& stream, void* buffer, Int32 count) {
  thread_local std::vector<UInt8> landing;
  if (count <= 0) return stream.Read(buffer, count);
  if (landing.size() < static_cast<std::size_t>(count))
    landing.resize(static_cast<std::size_t>(count));
  const Int32 n = stream.Read(landing.data(), count);
  if (n > 0) std::memcpy(buffer, landing.data(), static_cast<std::size_t>(n));
  return n;
}

Int64 TQLXStorageSession::DefaultPageBudget() {
  return defaultPageBudget;
}

void TQLXStorageSession::SetDefaultPageBudget(Int64 bytes) {
  defaultPageBudget = std::max<Int64>(bytes, 0);
}

const std::shared_ptr<TQLXPageBudget>& TQLXStorageSession::PageBudget() {
  if (!pageBudget_) {
    pageBudget_ = std::make_shared<TQLXPageBudget>();
    pageBudget_->Limit = DefaultPageBudget();
  }
  return pageBudget_;
}

// The bytes of one read, kept while any of its pages stays in the slot.
struct TQLXFilePages::TSlab {
  Int64 bytes = 0;
  Int32 live = 0;
};

TQLXFilePages::TQLXFilePages(std::shared_ptr<TQLXPageBudget> budget) : budget_(std::move(budget)) {}

TQLXFilePages::~TQLXFilePages() {
  // Gives the budget back; the pages themselves go with the index.
  SetHeld(true);
  Release(charged_);
}

void TQLXFilePages::SetHeld(bool held) {
  if (held == held_) return;
  if (budget_) {
    std::vector<TQLXFilePages*>& unheld = budget_->Unheld;
    if (held) {
      unheld.erase(std::find(unheld.begin(), unheld.end(), this));
      budget_->UnheldBytes -= charged_;
    } else {
      // First, so that a failure leaves the slot held.
      unheld.push_back(this);
      budget_->UnheldBytes += charged_;
    }
  }
  held_ = held;
}

Int64 TQLXFilePages::OthersUnheldBytes() const {
  return budget_->UnheldBytes - (held_ ? 0 : charged_);
}

void TQLXFilePages::Reshape(Int64 dataStart, Int32 blockSize) {
  DropAll();
  dataStart_ = dataStart;
  blockSize_ = blockSize;
  pageBytes_ = blockSize * std::max(1, kTargetPageBytes / blockSize);
}

void TQLXFilePages::Charge(Int64 bytes) {
  charged_ += bytes;
  if (!budget_) return;
  budget_->Used.fetch_add(bytes, std::memory_order_relaxed);
  if (!held_) budget_->UnheldBytes += bytes;
}

void TQLXFilePages::Release(Int64 bytes) {
  charged_ -= bytes;
  if (!budget_) return;
  budget_->Used.fetch_sub(bytes, std::memory_order_relaxed);
  if (!held_) budget_->UnheldBytes -= bytes;
}

// The LRU list links the pages themselves (each stays where it is until
// erased): a page used again moves to the newest end without a
// look-up of its neighbours, each of which missed the processor's cache in
// a store of thousands of pages.
void TQLXFilePages::Unlink(TPage& page) {
  if (page.older != nullptr)
    page.older->newer = page.newer;
  else if (oldest_ == &page)
    oldest_ = page.newer;
  if (page.newer != nullptr)
    page.newer->older = page.older;
  else if (newest_ == &page)
    newest_ = page.older;
  page.older = page.newer = nullptr;
}

void TQLXFilePages::LinkNewest(TPage& page) {
  page.older = newest_;
  page.newer = nullptr;
  if (newest_ != nullptr) newest_->newer = &page;
  newest_ = &page;
  if (oldest_ == nullptr) oldest_ = &page;
}

void TQLXFilePages::Touch(TPage& page) {
  if (newest_ == &page) return;
  Unlink(page);
  LinkNewest(page);
}

void TQLXFilePages::Erase(TPage& page) {
  Unlink(page);
  // A page that owns its bytes was charged a page (the layout, and so
  // pageBytes_, changes only once every page is dropped); one of a wider
  // read shares its slab's charge, released with the slab's last page.
  if (page.slab == nullptr)
    Release(pageBytes_);
  else if (--page.slab->live == 0)
    Release(page.slab->bytes);
  --kept_;
  index_[static_cast<std::size_t>(page.number)].reset();
}

void TQLXFilePages::Drop(Int64 first, Int64 last) {
  const Int64 keptBefore = kept_;
  last = std::min(last, static_cast<Int64>(index_.size()) - 1);
  if (last - first + 1 > kept_) {
    // Fewer pages kept than the range spans: the LRU list names them.
    for (TPage* page = oldest_; page != nullptr;) {
      TPage* next = page->newer;
      if (page->number >= first && page->number <= last) Erase(*page);
      page = next;
    }
  } else {
    for (Int64 number = first; number <= last; ++number) {
      if (TPage* page = Find(number)) Erase(*page);
    }
  }
  // An own write mostly drops pages that were never kept (new blocks): only
  // a drop that erased pages, or finds none, can leave more of the index
  // nil than the last look found.
  if (index_.capacity() > kKeptIndexRoom && (kept_ < keptBefore || kept_ == 0)) GiveBackIndex();
  generation_.fetch_add(1, std::memory_order_release);
}

// Only a drop pays for this, never a miss. An emptied store (every page
// dropped at a change by another process, the file emptied) keeps its room
// while the fills since it was last emptied reached a quarter of it or more:
// a table another process changes often is emptied at every change and
// filled again as far as before, and would otherwise grow its index anew
// each time. Fills that reached less give it all back, so that the room
// kept is at most four times the reach of the last fills (Close gives it
// back too). An index of which fewer than a quarter of the entries are pages
// kept sheds its nil tail (each entry shed was added by a fill, so shedding
// costs no more than filling did), and its memory once the room left is
// four times what it still spans.
void TQLXFilePages::GiveBackIndex() {
  if (kept_ == 0) {
    // Nothing filled since the room was last judged, at the emptying.
    if (index_.empty()) return;
    if (index_.size() * 4 >= index_.capacity())
      index_.clear();
    else
      std::vector<std::unique_ptr<TPage>>().swap(index_);
    return;
  }
  if (kept_ * 4 >= static_cast<Int64>(index_.size())) return;
  while (!index_.back()) index_.pop_back();
  if (index_.capacity() / 4 >= index_.size()) index_.shrink_to_fit();
}

void TQLXFilePages::Close() {
  DropAll();
  std::vector<std::unique_ptr<TPage>>().swap(index_);
}

void TQLXFilePages::DropAll() {
  Drop(0, static_cast<Int64>(index_.size()) - 1);
}

void TQLXFilePages::DropRange(Int64 offset, Int64 count) {
  if (pageBytes_ == 0 || count <= 0 || offset + count <= dataStart_) {
    generation_.fetch_add(1, std::memory_order_release);
    return;
  }
  const Int64 first = offset <= dataStart_ ? 0 : PageOf(offset);
  const Int64 last = PageOf(offset + count - 1);
  Drop(first, last);
}

void TQLXFilePages::DropFrom(Int64 offset) {
  if (pageBytes_ == 0) {
    generation_.fetch_add(1, std::memory_order_release);
    return;
  }
  Drop(offset <= dataStart_ ? 0 : PageOf(offset), static_cast<Int64>(index_.size()) - 1);
}

bool TQLXFilePages::MakeRoom(Int64 bytes, Int64 keepFirst, Int64 keepLast) {
  if (!budget_) return false;
  const Int64 limit = budget_->Limit.load(std::memory_order_relaxed);
  if (bytes > limit) return false;
  // Pages of tables nobody holds open go first, the longest unheld first:
  // they wait for a query that may never come, while the running one
  // would read its own misses again.
  for (TQLXFilePages* slot : budget_->Unheld) {
    if (budget_->Used.load(std::memory_order_relaxed) + bytes <= limit) break;
    if (slot != this) slot->GiveWay(bytes, limit);
  }
  TPage* victim = oldest_;
  while (budget_->Used.load(std::memory_order_relaxed) + bytes > limit) {
    // Pages the fill asked for and holds already stay: the caller views them.
    while (victim != nullptr && victim->number >= keepFirst && victim->number <= keepLast)
      victim = victim->newer;
    if (victim == nullptr) return false;
    TPage& evicted = *victim;
    victim = victim->newer;
    Erase(evicted);
  }
  return true;
}

void TQLXFilePages::GiveWay(Int64 bytes, Int64 limit) {
  // As an own eviction: a window that shows a page keeps it, and the next
  // read of its blocks passes the change check before it fills again.
  while (oldest_ != nullptr && budget_->Used.load(std::memory_order_relaxed) + bytes > limit)
    Erase(*oldest_);
}

Int64 TQLXFilePages::ReadStretch(TQLXFileStream& stream, Int64 first, UInt8* into, Int64 bytes,
                                 bool landed) {
  Charge(bytes);
  const Int64 from = dataStart_ + first * pageBytes_;
  stream.Seek(from, SEEK_FROM_BEGINNING);
  // Nothing past the blocks' end is kept: a read that asked for it would
  // only find the file's end with two more calls.
  const Int64 wanted = blocksEnd_ > from ? std::min(bytes, blocksEnd_ - from) : bytes;
  Int64 got = 0;
  while (got < wanted) {
    ++reads_;
    const auto count = static_cast<Int32>(wanted - got);
    const Int32 n = landed ? ReadLanded(stream, into + got, count) : stream.Read(into + got, count);
    if (n < 0) {
      Release(bytes);
      lastFillRefused_ = true;
      return -1;
    }
    if (n == 0) break;
    got += n;
  }
  return got;
}

TQLXFilePages::TKeep TQLXFilePages::KeepFor(Int64 first, Int64 last) const {
  return last == first              ? TKeep::OwnRead
         : blockSize_ == pageBytes_ ? TKeep::CopiedOut
                                    : TKeep::SharedSlab;
}

bool TQLXFilePages::FillStretch(TQLXFileStream& stream, Int64 first, Int64 last) {
  const Int64 bytes = (last - first + 1) * pageBytes_;
  const TKeep keep = KeepFor(first, last);
  thread_local std::vector<UInt8> landing;
  std::shared_ptr<UInt8[]> slabBytes;
  UInt8* into = nullptr;
  if (keep == TKeep::CopiedOut) {
    if (landing.size() < static_cast<std::size_t>(bytes))
      landing.resize(static_cast<std::size_t>(bytes));
    into = landing.data();
  } else {
    slabBytes.reset(new UInt8[static_cast<std::size_t>(bytes)]);
    into = slabBytes.get();
  }
  const Int64 got = ReadStretch(stream, first, into, bytes, keep != TKeep::CopiedOut);
  if (got < 0) return false;
  KeepStretch(first, last, keep, into, std::move(slabBytes), got);
  return true;
}

void TQLXFilePages::KeepStretch(Int64 first, Int64 last, TKeep keep, const UInt8* into,
                                std::shared_ptr<UInt8[]> slabBytes, Int64 got) {
  const Int64 bytes = (last - first + 1) * pageBytes_;
  std::shared_ptr<TSlab> slab;
  if (keep == TKeep::SharedSlab) {
    slab = std::make_shared<TSlab>();
    slab->bytes = bytes;
  }
  // Pages owning their bytes are charged one page each; what the read
  // brought beyond them (pages kept already, the file's end) goes back.
  Int64 ownKept = 0;
  for (Int64 number = first; number <= last; ++number) {
    const Int64 within = (number - first) * pageBytes_;
    if (within >= got) break;
    if (static_cast<Int64>(index_.size()) <= number)
      index_.resize(static_cast<std::size_t>(number) + 1);
    // A page kept already holds the same bytes (read since the same check).
    if (index_[static_cast<std::size_t>(number)]) continue;
    auto page = std::make_unique<TPage>();
    page->length = static_cast<Int32>(std::min<Int64>(pageBytes_, got - within));
    page->number = number;
    switch (keep) {
      case TKeep::CopiedOut: {
        std::shared_ptr<UInt8[]> own(new UInt8[static_cast<std::size_t>(pageBytes_)]);
        std::memcpy(own.get(), into + within, static_cast<std::size_t>(page->length));
        page->bytes = std::move(own);
        ownKept += pageBytes_;
        break;
      }
      case TKeep::SharedSlab:
        page->bytes = std::shared_ptr<const UInt8[]>(slabBytes, slabBytes.get() + within);
        page->slab = slab;
        ++slab->live;
        break;
      case TKeep::OwnRead:
        page->bytes = std::move(slabBytes);
        ownKept += pageBytes_;
        break;
    }
    ++kept_;
    LinkNewest(*page);
    index_[static_cast<std::size_t>(number)] = std::move(page);
  }
  if (keep != TKeep::SharedSlab) {
    Release(bytes - ownKept);
  } else if (slab->live == 0) {
    Release(bytes);
  }
}

void TQLXFilePages::KeepWritten(Int64 offset, const UInt8* bytes, Int64 count, Int64 fileEnd) {
  if (pageBytes_ == 0 || count <= 0 || offset < dataStart_ || !HoldsWholeFile()) return;
  const Int64 end = offset + count;
  const Int64 first = (offset - dataStart_ + pageBytes_ - 1) / pageBytes_;
  Int64 last = (end - dataStart_) / pageBytes_ - 1;
  // The page the write fills to the file's end holds all the file has there.
  if (end == fileEnd && (end - dataStart_) % pageBytes_ != 0) ++last;
  // A write of a page or less (a commit's changed leaf, its row) rewrites
  // what the block cache holds already, at every commit: keeping it would
  // cost each commit a copy that its next commit drops.
  if (last - first + 1 < 2) return;
  // The write dropped its pages before it went out: one kept since would
  // hold bytes the write replaced.
  for (Int64 number = first; number <= last; ++number)
    if (TPage* stale = Find(number)) Erase(*stale);
  const Int64 span = (last - first + 1) * pageBytes_;
  const Int64 from = dataStart_ + first * pageBytes_;
  const Int64 got = std::min(end, from + span) - from;
  if (!MakeRoom(span, first, last)) {
    ++declined_;
    return;
  }
  const TKeep keep = KeepFor(first, last);
  std::shared_ptr<UInt8[]> slabBytes;
  const UInt8* into = bytes + (from - offset);
  if (keep != TKeep::CopiedOut) {
    slabBytes.reset(new UInt8[static_cast<std::size_t>(span)]);
    std::memcpy(slabBytes.get(), into, static_cast<std::size_t>(got));
    into = slabBytes.get();
  }
  Charge(span);
  KeepStretch(first, last, keep, into, std::move(slabBytes), got);
}

bool TQLXFilePages::FillMissing(TQLXFileStream& stream, Int64 firstPage, Int64 lastPage,
                                TQLXFillPattern pattern) {
  lastFillRefused_ = false;
  if (pageBytes_ == 0 || firstPage < 0 || lastPage < firstPage) return false;
  if (pattern == TQLXFillPattern::Ahead) return FillAhead(stream, firstPage, lastPage);
  const bool missing = Find(firstPage) == nullptr;
  if (pattern == TQLXFillPattern::Scan && HoldsWholeFile()) {
    WidenToGroups(firstPage, lastPage);
  } else if (missing) {
    Widen(firstPage, lastPage);
  }
  if (missing) ++misses_;
  return Fill(stream, firstPage, lastPage);
}

bool TQLXFilePages::FillAhead(TQLXFileStream& stream, Int64 firstPage, Int64 lastPage) {
  // A first page kept was read ahead already: the pages after it are read
  // when the first of them is asked for.
  if (TPage* kept = Find(firstPage)) {
    Touch(*kept);
    return true;
  }
  lastPage = std::min(lastPage, firstPage + std::max<Int64>(MAX_FILL_BYTES / pageBytes_, 1) - 1);
  // The kept pages at the end need no reading.
  while (lastPage > firstPage && Find(lastPage) != nullptr) Touch(*Find(lastPage--));
  if (!MakeRoom((lastPage - firstPage + 1) * pageBytes_, firstPage, lastPage) ||
      !FillStretch(stream, firstPage, lastPage)) {
    ++declined_;
    return false;
  }
  return true;
}

bool TQLXFilePages::Fill(TQLXFileStream& stream, Int64 firstPage, Int64 lastPage) {
  lastFillRefused_ = false;
  if (pageBytes_ == 0 || firstPage < 0 || lastPage < firstPage) return false;
  const Int64 widest = std::max<Int64>(MAX_FILL_BYTES / pageBytes_, 1);
  Int64 number = firstPage;
  while (number <= lastPage) {
    if (TPage* kept = Find(number)) {
      Touch(*kept);
      ++number;
      continue;
    }
    // The stretch of missing pages from number.
    Int64 end = number;
    while (end < lastPage && end - number + 1 < widest && Find(end + 1) == nullptr) ++end;
    if (!MakeRoom((end - number + 1) * pageBytes_, firstPage, lastPage) ||
        !FillStretch(stream, number, end)) {
      ++declined_;
      return false;
    }
    // A page the file's end cut short ends what there is to read.
    const TPage* cut = Find(end);
    if (cut == nullptr || cut->length < pageBytes_) return true;
    number = end + 1;
  }
  return true;
}

bool TQLXFilePages::CopyOut(TQLXFileStream& stream, TQLXFileCopy& copy) {
  lastFillRefused_ = false;
  const Int64 offset = copy.offset;
  const Int64 count = copy.count;
  if (pageBytes_ == 0 || offset < dataStart_ || count <= 0) return false;
  const Int64 number = PageOf(offset);
  const Int64 within = offset - dataStart_ - number * pageBytes_;
  if (within + count > pageBytes_) return false;
  const TPage* kept = KeptOrFilled(stream, number);
  if (kept == nullptr) return false;
  const TPage& page = *kept;
  if (within + count > page.length) return false;
  // A block that is a whole page read alone (an index page) is shown where
  // the page keeps it: a key search looks at a few places of it, and a
  // copy would cost the processor's cache misses of reading and writing it
  // whole. A smaller block (a row) costs little to copy; a page of a wider
  // read stays copied, so that a block kept in the cache never keeps the
  // read's slab alive, outside the budget, after the store let it go.
  if (copy.mayView && count == pageBytes_ && page.slab == nullptr) {
    copy.view = page.bytes;
    copy.viewBytes = page.bytes.get() + within;
    return true;
  }
  std::memcpy(copy.buffer, page.bytes.get() + within, static_cast<std::size_t>(count));
  return true;
}

bool TQLXFilePages::Holds(Int64 offset, Int64 count) const {
  if (pageBytes_ == 0 || offset < dataStart_ || count <= 0) return false;
  const Int64 number = PageOf(offset);
  const Int64 within = offset - dataStart_ - number * pageBytes_;
  const TPage* page = Find(number);
  return page != nullptr && within + count <= page->length;
}

bool TQLXFilePages::HoldsWholeFile() const {
  if (!budget_ || pageBytes_ == 0 || blocksEnd_ <= dataStart_)
    return false;
  if (GroupPages() < 2) return false;
  const Int64 room = budget_->Limit.load(std::memory_order_relaxed) -
                     (budget_->Used.load(std::memory_order_relaxed) - charged_ -
                      OthersUnheldBytes());
  return FilePages() * pageBytes_ <= room;
}

bool TQLXFilePages::FillsWide() const {
  // A tree's pages (blocks of a whole page) lie all over its file in the
  // order its pages split, so a descent or a walk comes to most groups from
  // its first misses: it fills them whole from the first.
  return HoldsWholeFile() &&
         (blockSize_ == pageBytes_ || static_cast<Int64>(misses_) * GroupPages() >= FilePages());
}

void TQLXFilePages::Widen(Int64& first, Int64& last) const {
  const Int64 group = GroupPages();
  const Int64 groupFirst = first / group * group;
  if (last >= groupFirst + group || !FillsWide()) return;
  const Int64 groupLast = std::min(groupFirst + group - 1, FilePages() - 1);
  while (first > groupFirst && Find(first - 1) == nullptr) --first;
  while (last < groupLast && Find(last + 1) == nullptr) ++last;
}

void TQLXFilePages::WidenToGroups(Int64& first, Int64& last) const {
  const Int64 group = GroupPages();
  first = first / group * group;
  last = std::max(first, std::min(last / group * group + group - 1, FilePages() - 1));
}

const TQLXFilePages::TPage* TQLXFilePages::KeptOrFilled(TQLXFileStream& stream, Int64 number) {
  // One look-up for a page kept: a block read on its own is most of what
  // the store serves.
  TPage* page = Find(number);
  if (page != nullptr) {
    Touch(*page);
    return page;
  }
  if (!FillMissing(stream, number, number, TQLXFillPattern::Visit) ||
      (page = Find(number)) == nullptr)
    return nullptr;
  ++admitted_;
  return page;
}

bool TQLXFilePages::ViewFilled(TQLXFileStream& stream, Int64 offset, Int64 count,
                               TQLXPageViews& views, TQLXFillPattern pattern) {
  lastFillRefused_ = false;
  views.pages.clear();
  if (pageBytes_ == 0 || offset < dataStart_ || count <= 0) return false;
  const Int64 first = PageOf(offset);
  const Int64 last = PageOf(offset + count - 1);
  if (first == last && pattern == TQLXFillPattern::Visit) {
    if (KeptOrFilled(stream, first) == nullptr) return false;
  } else if (!FillMissing(stream, first, last, pattern)) {
    return false;
  }
  return View(offset, count, views);
}

bool TQLXFilePages::View(Int64 offset, Int64 count, TQLXPageViews& views) {
  views.pages.clear();
  if (pageBytes_ == 0 || offset < dataStart_ || count <= 0) return false;
  const Int64 first = PageOf(offset);
  const Int64 last = PageOf(offset + count - 1);
  if (Find(first) == nullptr) return false;
  Int64 end = 0;
  for (Int64 number = first; number <= last; ++number) {
    TPage* page = Find(number);
    if (page == nullptr) break;
    Touch(*page);
    views.pages.push_back(page->bytes);
    end = dataStart_ + number * pageBytes_ + page->length;
    if (page->length < pageBytes_) break;
  }
  views.start = dataStart_ + first * pageBytes_;
  views.end = end;
  views.pageSize = pageBytes_;
  views.writes = generation_.load(std::memory_order_relaxed);
  views.writeCount = &generation_;
  return true;
}

TQLXTablePageStore::TQLXTablePageStore(std::shared_ptr<TQLXPageBudget> budget)
    : slots_{TQLXFilePages(budget), TQLXFilePages(budget), TQLXFilePages(budget)} {}

TQLXFilePages* TQLXTablePageStore::Slot(TQLXTableFileKind kind) {
  switch (kind) {
    case TQLXTableFileKind::Rows:
      return &slots_[0];
    case TQLXTableFileKind::Index:
      return &slots_[1];
    case TQLXTableFileKind::Blob:
      return &slots_[2];
    case TQLXTableFileKind::PublishedUpdates:
      return nullptr;
  }
  return nullptr;
}

void TQLXTablePageStore::SetHeld(bool held) {
  for (TQLXFilePages& slot : slots_) slot.SetHeld(held);
}

void TQLXTablePageStore::DropAll() {
  for (TQLXFilePages& slot : slots_) slot.DropAll();
}

void TQLXTablePageStore::EndSettled() {
  for (TQLXFilePages& slot : slots_) slot.EndSettled();
}

}  // namespace qlx
