#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qlxpagestore.h"
#include "storage_test_tools.h"

namespace qlx {
namespace {

using testing::ChangeByteAndFlush;
using testing::ErrorOf;
using testing::FakeOwner;
using testing::FakeSession;
using testing::FaultFileManager;
using testing::Pattern;
using testing::TestTableFile;

// A file of size bytes on a manager that reads as a disk does (one read
// event a call), with a store slot over it.
struct PagesFixture {
  explicit PagesFixture(Int32 size, Int64 limit = 1 << 20) {
    budget->Limit = limit;
    bytes = Pattern(size, 3);
    auto create = files.CreateFileStream("db/T.QLXTbl", false, false, false);
    create->Write(bytes.data(), size);
    create.reset();
    stream = files.OpenFileStream("db/T.QLXTbl", false, false, false);
    files.plan.reads = 0;
    files.plan.events.clear();
  }
  // The bytes the views show from offset, count of them at most.
  std::vector<UInt8> Shown(const TQLXPageViews& views, Int64 offset, Int64 count) const {
    std::vector<UInt8> out;
    for (Int64 at = offset; at < std::min(offset + count, views.end); ++at) {
      const Int64 rel = at - views.start;
      out.push_back(
          views.pages[static_cast<std::size_t>(rel / views.pageSize)][rel % views.pageSize]);
    }
    return out;
  }
  std::vector<UInt8> FileBytes(Int64 offset, Int64 count) const {
    const Int64 end = std::min<Int64>(offset + count, static_cast<Int64>(bytes.size()));
    return {bytes.begin() + offset, bytes.begin() + end};
  }
  std::set<Int64> Kept(TQLXFilePages& pages, Int64 upTo) {
    std::set<Int64> kept;
    TQLXPageViews views;
    for (Int64 k = 0; k < upTo; ++k)
      if (pages.View(pages.DataStart() + k * pages.PageBytes(), 1, views)) kept.insert(k);
    return kept;
  }

  FaultFileManager files;
  std::shared_ptr<TQLXPageBudget> budget = std::make_shared<TQLXPageBudget>();
  std::vector<UInt8> bytes;
  std::unique_ptr<TQLXFileStream> stream;
};

TEST(FilePages, PagesHoldWholeBlocksFromTheDataStartAndShowTheFilesBytes) {
  struct Case {
    Int32 blockSize;
    Int32 pageBytes;
  };
  for (const Case c : {Case{48, 4080}, Case{4096, 4096}, Case{5000, 5000}, Case{1000, 4000}}) {
    SCOPED_TRACE(c.blockSize);
    constexpr Int64 kDataStart = 512;
    PagesFixture f(static_cast<Int32>(kDataStart + 6 * c.pageBytes));
    TQLXFilePages pages(f.budget);
    pages.Shape(kDataStart, c.blockSize);
    ASSERT_EQ(pages.PageBytes(), c.pageBytes);
    ASSERT_TRUE(pages.Fill(*f.stream, 1, 3));
    EXPECT_EQ(pages.Reads(), 1u);
    ASSERT_EQ(f.files.plan.events.size(), 1u);
    EXPECT_EQ(f.files.plan.events[0].offset, kDataStart + c.pageBytes);
    // A block in page 2, seen through views that start at page 1.
    const Int64 block =
        kDataStart + 2 * c.pageBytes + c.blockSize * (c.pageBytes / c.blockSize - 1);
    TQLXPageViews views;
    ASSERT_TRUE(pages.View(block, c.blockSize, views));
    EXPECT_EQ(views.start, kDataStart + 2 * c.pageBytes);
    EXPECT_EQ(views.pageSize, c.pageBytes);
    EXPECT_EQ(f.Shown(views, block, c.blockSize), f.FileBytes(block, c.blockSize));
    // Bytes before the blocks and pages never read are not shown.
    EXPECT_FALSE(pages.View(kDataStart - 1, 1, views));
    EXPECT_FALSE(pages.View(kDataStart, 1, views));
    // A view across a page not kept ends before it.
    ASSERT_TRUE(pages.View(kDataStart + c.pageBytes, 5 * c.pageBytes, views));
    EXPECT_EQ(views.end, kDataStart + 4 * c.pageBytes);
    EXPECT_EQ(pages.Reads(), 1u);
  }
}

TEST(FilePages, FillReadsOnlyTheStretchesItLacks) {
  PagesFixture f(512 + 10 * 4096);
  TQLXFilePages pages(f.budget);
  pages.Shape(512, 4096);
  ASSERT_TRUE(pages.Fill(*f.stream, 0, 0));
  ASSERT_TRUE(pages.Fill(*f.stream, 3, 3));
  f.files.plan.events.clear();
  ASSERT_TRUE(pages.Fill(*f.stream, 0, 5));
  std::vector<std::pair<Int64, Int32>> reads;
  for (const auto& e : f.files.plan.events) reads.emplace_back(e.offset, e.count);
  EXPECT_EQ(reads, (std::vector<std::pair<Int64, Int32>>{{512 + 4096, 2 * 4096},
                                                         {512 + 4 * 4096, 2 * 4096}}));
  // All held: nothing read.
  ASSERT_TRUE(pages.Fill(*f.stream, 0, 5));
  EXPECT_EQ(pages.Reads(), 4u);
  TQLXPageViews views;
  ASSERT_TRUE(pages.View(512, 6 * 4096, views));
  EXPECT_EQ(f.Shown(views, 512, 6 * 4096), f.FileBytes(512, 6 * 4096));
  // A stretch wider than one read is split.
  PagesFixture wide(512 + 40 * 4096);
  TQLXFilePages widePages(wide.budget);
  widePages.Shape(512, 4096);
  ASSERT_TRUE(widePages.Fill(*wide.stream, 0, 39));
  EXPECT_EQ(widePages.Reads(), 3u);
}

// An own write's bytes are kept as a read after it would keep them: the
// pages it covers whole, and the one it fills to the file's end when that
// end is known, when they are two or more; a page it covers in part stays
// missing, a page kept before it is replaced, and nothing is kept when the
// file would not fit in the budget. The kept pages show the written bytes
// and cost no read.
TEST(FilePages, AWritesWholePagesAreKeptWithItsBytes) {
  constexpr Int64 kStart = 512;
  constexpr Int64 kPage = 4096;
  constexpr Int64 kBlocksEnd = kStart + 9 * kPage + 1024;
  struct Case {
    const char* what;
    Int64 offset;
    Int64 count;
    Int64 fileEnd;
    Int64 limit;
    std::set<Int64> written;  // the pages kept with the write's bytes
    bool keepsPage3;          // read before, and not written over
  };
  const Case cases[] = {
      {"whole pages", kStart + 2 * kPage, 3 * kPage, kBlocksEnd, 1 << 20, {2, 3, 4}, false},
      {"ends in parts", kStart + kPage + 512, 4 * kPage, kBlocksEnd, 1 << 20, {2, 3, 4}, false},
      {"to the end", kStart + 8 * kPage, kPage + 1024, kBlocksEnd, 1 << 20, {8, 9}, true},
      {"end unknown", kStart + 6 * kPage, 2 * kPage + 1024, -1, 1 << 20, {6, 7}, true},
      {"one page", kStart + 8 * kPage, kPage, kBlocksEnd, 1 << 20, {}, true},
      {"within a page", kStart + 3 * kPage + 512, 1024, kBlocksEnd, 1 << 20, {}, false},
      {"file too large", kStart + 2 * kPage, 3 * kPage, kBlocksEnd, 8 * kPage, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PagesFixture f(static_cast<Int32>(kBlocksEnd), c.limit);
    TQLXFilePages pages(f.budget);
    pages.Shape(kStart, 512);
    pages.SetBlocksEnd(kBlocksEnd);
    // Page 3 read before the write: the write replaces its bytes.
    ASSERT_TRUE(pages.Fill(*f.stream, 3, 3));
    pages.DropRange(c.offset, c.count);
    const std::vector<UInt8> written = Pattern(static_cast<Int32>(c.count), 11);
    pages.KeepWritten(c.offset, written.data(), c.count, c.fileEnd);
    const UInt64 reads = pages.Reads();
    std::set<Int64> kept = c.written;
    if (c.keepsPage3) kept.insert(3);
    EXPECT_EQ(f.Kept(pages, 10), kept);
    for (const Int64 k : c.written) {
      TQLXPageViews views;
      const Int64 at = kStart + k * kPage;
      const Int64 length = std::min(kPage, kBlocksEnd - at);
      ASSERT_TRUE(pages.View(at, length, views));
      EXPECT_EQ(views.end, at + length);
      EXPECT_EQ(f.Shown(views, at, length),
                std::vector<UInt8>(written.begin() + (at - c.offset),
                                   written.begin() + (at - c.offset + length)));
    }
    EXPECT_EQ(pages.Reads(), reads);
    EXPECT_LE(f.budget->Used.load(), f.budget->Limit.load());
    EXPECT_EQ(pages.ChargedBytes(), f.budget->Used.load());
  }
}

// A scan's run fills the whole groups it lies in from its first miss when
// the budget can keep the file (no visit all over it needed first), and
// within the owner's blocks; the views show the run's bytes only. A budget
// that cannot keep the file reads the run's pages alone.
TEST(FilePages, AScanRunFillsItsWholeGroupsWhenTheFileFits) {
  constexpr Int64 kStart = 512;
  constexpr Int64 kPage = 4096;
  struct Case {
    Int64 limit;
    Int64 firstPage;  // of the run's two pages
    std::vector<std::pair<Int64, Int32>> reads;
  };
  const Case cases[] = {
      {Int64{1} << 20, 17, {{kStart + 16 * kPage, 16 * kPage}}},
      // Across two groups: a read each.
      {Int64{1} << 20, 31, {{kStart + 16 * kPage, 16 * kPage}, {kStart + 32 * kPage, 16 * kPage}}},
      // The last group ends with the owner's blocks, 100 bytes into page 56.
      {Int64{1} << 20, 50, {{kStart + 48 * kPage, 8 * kPage + 100}}},
      {Int64{200} * 1024, 17, {{kStart + 17 * kPage, 2 * kPage}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    SCOPED_TRACE(c.firstPage);
    PagesFixture f(static_cast<Int32>(kStart + 64 * kPage), c.limit);
    TQLXFilePages pages(f.budget);
    pages.Shape(kStart, 512);
    pages.SetBlocksEnd(kStart + 56 * kPage + 100);
    TQLXPageViews views;
    const Int64 offset = kStart + c.firstPage * kPage;
    ASSERT_TRUE(pages.ViewFilled(*f.stream, offset, 2 * kPage, views, TQLXFillPattern::Scan));
    std::vector<std::pair<Int64, Int32>> reads;
    for (const auto& e : f.files.plan.events) reads.emplace_back(e.offset, e.count);
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(views.start, offset);
    EXPECT_EQ(views.end, offset + 2 * kPage);
    EXPECT_EQ(f.Shown(views, offset, 2 * kPage), f.FileBytes(offset, 2 * kPage));
    EXPECT_LE(f.budget->Used.load(), f.budget->Limit.load());
  }
}

TEST(FilePages, AMissFillsItsGroupOnceMostGroupsAreVisitedAndTheFileFits) {
  // 64 pages of blocks of 512 bytes in the file, of which the owner's
  // blocks end 100 bytes into page 56: four groups of sixteen pages.
  constexpr Int64 kStart = 512;
  constexpr Int64 kPage = 4096;
  const auto readsOf = [](PagesFixture& f) {
    std::vector<std::pair<Int64, Int32>> reads;
    for (const auto& e : f.files.plan.events) reads.emplace_back(e.offset, e.count);
    f.files.plan.events.clear();
    return reads;
  };
  for (const Int64 limit : {Int64{1} << 20, Int64{200} * 1024}) {
    SCOPED_TRACE(limit);
    PagesFixture f(static_cast<Int32>(kStart + 64 * kPage), limit);
    TQLXFilePages pages(f.budget);
    pages.Shape(kStart, 512);
    pages.SetBlocksEnd(kStart + 56 * kPage + 100);
    TQLXPageViews views;
    // Four misses, as many as the groups: a page each.
    for (const Int64 page : {0, 20, 40, 54})
      ASSERT_TRUE(pages.ViewFilled(*f.stream, kStart + page * kPage + 8, 512, views));
    EXPECT_EQ(readsOf(f).size(), 4u);
    EXPECT_EQ(pages.FillsWide(), limit >= 57 * kPage);
    // Then a miss fills the missing pages around it in its group: up to a
    // kept page, and no further than the owner's blocks.
    ASSERT_TRUE(pages.ViewFilled(*f.stream, kStart + 5 * kPage, 512, views));
    ASSERT_TRUE(pages.ViewFilled(*f.stream, kStart + 55 * kPage, 512, views));
    ASSERT_TRUE(pages.ViewFilled(*f.stream, kStart + 33 * kPage, 2 * kPage, views));
    const auto wide = readsOf(f);
    if (limit >= 57 * kPage) {
      EXPECT_EQ(wide, (std::vector<std::pair<Int64, Int32>>{{kStart + kPage, 15 * kPage},
                                                            {kStart + 55 * kPage, kPage + 100},
                                                            {kStart + 32 * kPage, 8 * kPage}}));
    } else {
      // A budget that cannot keep the file reads what was asked only.
      EXPECT_EQ(wide, (std::vector<std::pair<Int64, Int32>>{{kStart + 5 * kPage, kPage},
                                                             {kStart + 55 * kPage, kPage},
                                                             {kStart + 33 * kPage, 2 * kPage}}));
    }
    ASSERT_TRUE(pages.View(kStart, 64 * kPage, views));
    EXPECT_EQ(f.Shown(views, kStart, views.end - kStart), f.FileBytes(kStart, views.end - kStart));
    EXPECT_LE(f.budget->Used.load(), f.budget->Limit.load());
  }
}

TEST(FilePages, TheFilesEndCutsTheLastPageAndKeepsNoneBeyond) {
  // The file ends 100 bytes into page 2.
  PagesFixture f(512 + 2 * 4096 + 100);
  TQLXFilePages pages(f.budget);
  pages.Shape(512, 4096);
  ASSERT_TRUE(pages.Fill(*f.stream, 0, 6));
  TQLXPageViews views;
  ASSERT_TRUE(pages.View(512, 7 * 4096, views));
  EXPECT_EQ(views.end, 512 + 2 * 4096 + 100);
  EXPECT_EQ(f.Shown(views, 512, 7 * 4096), f.FileBytes(512, 7 * 4096));
  EXPECT_FALSE(pages.View(512 + 3 * 4096, 1, views));
  EXPECT_EQ(pages.PageCount(), 3);
  // Past the end the read finds nothing, and keeps nothing charged.
  const Int64 charged = pages.ChargedBytes();
  ASSERT_TRUE(pages.Fill(*f.stream, 8, 9));
  EXPECT_EQ(pages.PageCount(), 3);
  EXPECT_EQ(pages.ChargedBytes(), charged);
  EXPECT_EQ(f.budget->Used, charged);
}

TEST(FilePages, TheBudgetEvictsTheLeastRecentlyUsedAndDeclinesWhatNeverFits) {
  PagesFixture f(512 + 20 * 4096, 3 * 4096);
  TQLXFilePages pages(f.budget);
  pages.Shape(512, 4096);
  for (Int64 k : {0, 1, 2}) ASSERT_TRUE(pages.Fill(*f.stream, k, k));
  TQLXPageViews views;
  ASSERT_TRUE(pages.View(512, 1, views));  // page 0 used again
  ASSERT_TRUE(pages.Fill(*f.stream, 5, 5));
  EXPECT_EQ(f.Kept(pages, 20), (std::set<Int64>{0, 2, 5}));
  // The pages a fill asks for and holds are not evicted to make its room,
  // even the least recently used.
  ASSERT_TRUE(pages.View(512, 1, views));
  ASSERT_TRUE(pages.View(512 + 2 * 4096, 1, views));
  const UInt64 before = pages.Reads();
  ASSERT_TRUE(pages.Fill(*f.stream, 4, 5));
  EXPECT_EQ(pages.Reads(), before + 1);  // page 4 only, page 5 never read again
  EXPECT_EQ(f.Kept(pages, 20), (std::set<Int64>{2, 4, 5}));
  // In random order over many pages the bound holds, and what is shown is
  // the file's.
  for (Int64 k : {7, 3, 19, 0, 11, 3, 8, 15, 1}) {
    ASSERT_TRUE(pages.Fill(*f.stream, k, std::min<Int64>(k + 1, 19)));
    EXPECT_LE(f.budget->Used, f.budget->Limit);
    ASSERT_TRUE(pages.View(512 + k * 4096, 4096, views));
    EXPECT_EQ(f.Shown(views, 512 + k * 4096, 4096), f.FileBytes(512 + k * 4096, 4096));
  }
  // Wider than the whole budget: declined without a read.
  pages.DropAll();
  const UInt64 reads = pages.Reads();
  EXPECT_FALSE(pages.Fill(*f.stream, 12, 15));
  EXPECT_EQ(pages.Reads(), reads);
  EXPECT_EQ(pages.Declined(), 1u);
  EXPECT_LE(f.budget->Used, f.budget->Limit);
  // A budget of 0 keeps nothing.
  f.budget->Limit = 0;
  pages.DropAll();
  EXPECT_EQ(f.budget->Used, 0);
  EXPECT_FALSE(pages.Fill(*f.stream, 0, 0));
  EXPECT_EQ(pages.PageCount(), 0);
}

TEST(FilePages, ASlabIsChargedUntilItsLastPageLeaves) {
  PagesFixture f(512 + 8 * 4096, 5 * 4096);
  TQLXFilePages pages(f.budget);
  pages.Shape(512, 512);  // blocks of a whole page keep a slab each
  ASSERT_TRUE(pages.Fill(*f.stream, 0, 3));  // one slab of 4 pages
  EXPECT_EQ(f.budget->Used, 4 * 4096);
  pages.DropRange(512, 4096);  // page 0 goes, its slab stays
  EXPECT_EQ(f.budget->Used, 4 * 4096);
  // Room for 2 more pages takes the whole slab out.
  ASSERT_TRUE(pages.Fill(*f.stream, 5, 6));
  EXPECT_EQ(f.Kept(pages, 8), (std::set<Int64>{5, 6}));
  EXPECT_EQ(f.budget->Used, 2 * 4096);
  {
    // Two slots share one budget; a slot gone gives its bytes back.
    TQLXTablePageStore store(f.budget);
    EXPECT_EQ(store.Slot(TQLXTableFileKind::PublishedUpdates), nullptr);
    TQLXFilePages* index = store.Slot(TQLXTableFileKind::Index);
    index->Shape(512, 4096);
    ASSERT_TRUE(index->Fill(*f.stream, 0, 2));
    EXPECT_EQ(f.budget->Used, 5 * 4096);
    // Room is made from the filling slot's own pages only while the other
    // is held.
    ASSERT_TRUE(pages.Fill(*f.stream, 7, 7));
    EXPECT_EQ(f.Kept(pages, 8), (std::set<Int64>{7}));
    EXPECT_EQ(index->PageCount(), 3);
    EXPECT_EQ(f.budget->Used, 4 * 4096);
  }
  EXPECT_EQ(f.budget->Used, 4096);
}

// The slots of a table nobody holds open give way: their pages go first
// when another slot's fill is short of room, and count as room for that
// slot's scan, which then keeps the whole file for the reads after it. Two
// passes of a scan in runs of two pages over 32 pages of a file, after
// another table's slot took 32 of the budget's 40: held, each pass reads
// every run again; unheld, the first pass reads its two groups and the
// second nothing, the other slot keeping what is left of the budget.
TEST(FilePages, AnUnheldTablesPagesGiveWayToAFillShortOfRoom) {
  constexpr Int64 kStart = 512;
  constexpr Int64 kPage = 4096;
  struct Case {
    bool otherHeld;
    UInt64 firstPass, secondPass;
    Int64 otherKept;
  };
  const Case cases[] = {{true, 16, 16, 32}, {false, 2, 0, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.otherHeld);
    PagesFixture f(static_cast<Int32>(kStart + 32 * kPage), 40 * kPage);
    {
      TQLXTablePageStore other(f.budget);
      TQLXFilePages& otherIndex = *other.Slot(TQLXTableFileKind::Index);
      otherIndex.Shape(kStart, 4096);
      ASSERT_TRUE(otherIndex.Fill(*f.stream, 0, 31));
      other.SetHeld(c.otherHeld);
      TQLXFilePages pages(f.budget);
      pages.Shape(kStart, 512);
      pages.SetBlocksEnd(kStart + 32 * kPage);
      EXPECT_EQ(pages.HoldsWholeFile(), !c.otherHeld);
      TQLXPageViews views;
      for (const UInt64 expected : {c.firstPass, c.secondPass}) {
        const UInt64 before = pages.Reads();
        for (Int64 run = 0; run < 32; run += 2) {
          const Int64 offset = kStart + run * kPage;
          ASSERT_TRUE(pages.ViewFilled(*f.stream, offset, 2 * kPage, views, TQLXFillPattern::Scan));
          EXPECT_EQ(f.Shown(views, offset, 2 * kPage), f.FileBytes(offset, 2 * kPage));
          EXPECT_LE(f.budget->Used, f.budget->Limit);
          // Kept beside the list for a constant-time room test: it must
          // follow every eviction of the other slot's pages.
          EXPECT_EQ(f.budget->UnheldBytes, c.otherHeld ? 0 : otherIndex.ChargedBytes());
        }
        EXPECT_EQ(pages.Reads() - before, expected);
      }
      EXPECT_EQ(otherIndex.PageCount(), c.otherKept);
      // The other slot's newest pages stay, and show the file's bytes.
      const Int64 last = kStart + 31 * kPage;
      ASSERT_TRUE(otherIndex.View(last, kPage, views));
      EXPECT_EQ(f.Shown(views, last, kPage), f.FileBytes(last, kPage));
      EXPECT_EQ(f.budget->UnheldBytes, c.otherHeld ? 0 : otherIndex.ChargedBytes());
    }
    // Slots gone leave nothing behind in the budget.
    EXPECT_TRUE(f.budget->Unheld.empty());
    EXPECT_EQ(f.budget->UnheldBytes, 0);
    EXPECT_EQ(f.budget->Used, 0);
  }
}

// What the budget is charged stays what the slot's pages hold at every
// step: a slab of a wider read while any of its pages is kept, a page that
// owns its bytes (read alone, or a block of a whole page) while it is kept,
// whether the page leaves by eviction, a drop or the slot's end. (Looking
// at what is kept uses the pages in their order: the oldest is the lowest.)
TEST(FilePages, TheChargeFollowsTheBytesHeldAsPagesComeAndGo) {
  enum class Op { Fill, DropPage, DropFrom, DropAll };
  struct Step {
    Op op;
    Int64 first;
    Int64 last;
    Int64 charged;  // in pages
    std::set<Int64> kept;
  };
  struct Case {
    const char* name;
    Int32 blockSize;
    Int64 limitPages;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"pages of shared slabs",
       512,
       6,
       {{Op::Fill, 0, 3, 4, {0, 1, 2, 3}},
        {Op::DropPage, 0, 0, 4, {1, 2, 3}},
        {Op::Fill, 4, 5, 6, {1, 2, 3, 4, 5}},
        // Room for two: the first slab goes once its last page is evicted.
        {Op::Fill, 7, 8, 4, {4, 5, 7, 8}},
        {Op::DropFrom, 5, 0, 2, {4}},
        {Op::DropAll, 0, 0, 0, {}}}},
      {"pages owning their bytes",
       4096,
       6,
       {{Op::Fill, 0, 3, 4, {0, 1, 2, 3}},
        {Op::DropPage, 0, 0, 3, {1, 2, 3}},
        {Op::Fill, 5, 5, 4, {1, 2, 3, 5}},
        {Op::Fill, 6, 8, 6, {2, 3, 5, 6, 7, 8}},
        {Op::DropFrom, 6, 0, 3, {2, 3, 5}},
        // The file ends 100 bytes into page 10: its page is charged whole,
        // and nothing past it.
        {Op::Fill, 10, 11, 4, {2, 3, 5, 10}},
        {Op::Fill, 11, 11, 4, {2, 3, 5, 10}}}},
      {"pages read alone beside shared slabs",
       512,
       8,
       {{Op::Fill, 2, 2, 1, {2}},
        // Two stretches around the page kept: a slab of two each.
        {Op::Fill, 0, 4, 5, {0, 1, 2, 3, 4}},
        {Op::DropPage, 2, 2, 4, {0, 1, 3, 4}},
        {Op::DropPage, 0, 0, 4, {1, 3, 4}},
        {Op::Fill, 6, 6, 5, {1, 3, 4, 6}},
        // A slab is charged its whole read, though the file ends in it.
        {Op::Fill, 8, 11, 7, {3, 4, 6, 8, 9, 10}},
        {Op::Fill, 5, 5, 8, {3, 4, 5, 6, 8, 9, 10}},
        {Op::DropPage, 8, 8, 8, {3, 4, 5, 6, 9, 10}},
        // Evictions from the oldest: a slab's two pages, then a page read
        // alone.
        {Op::Fill, 0, 0, 7, {0, 5, 6, 9, 10}},
        {Op::Fill, 1, 2, 8, {1, 2, 5, 6, 9, 10}},
        {Op::DropAll, 0, 0, 0, {}}}},
  };
  constexpr Int64 kStart = 512;
  constexpr Int64 kPage = 4096;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PagesFixture f(static_cast<Int32>(kStart + 10 * kPage + 100), c.limitPages * kPage);
    {
      TQLXFilePages pages(f.budget);
      pages.Shape(kStart, c.blockSize);
      for (std::size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE(i);
        const Step& s = c.steps[i];
        switch (s.op) {
          case Op::Fill:
            ASSERT_TRUE(pages.Fill(*f.stream, s.first, s.last));
            break;
          case Op::DropPage:
            pages.DropRange(kStart + s.first * kPage, kPage);
            break;
          case Op::DropFrom:
            pages.DropFrom(kStart + s.first * kPage);
            break;
          case Op::DropAll:
            pages.DropAll();
            break;
        }
        EXPECT_EQ(f.Kept(pages, 12), s.kept);
        EXPECT_EQ(pages.ChargedBytes(), s.charged * kPage);
        EXPECT_EQ(f.budget->Used, s.charged * kPage);
      }
    }
    // A slot gone gives back what it still held.
    EXPECT_EQ(f.budget->Used, 0);
  }
}

TEST(FilePages, AFailedReadKeepsNothingOfItsStretch) {
  for (const bool shortRead : {false, true}) {
    SCOPED_TRACE(shortRead);
    PagesFixture f(512 + 8 * 4096);
    TQLXFilePages pages(f.budget);
    pages.Shape(512, 4096);
    ASSERT_TRUE(pages.Fill(*f.stream, 0, 0));
    (shortRead ? f.files.plan.shortReadAt : f.files.plan.failReadAt) = f.files.plan.reads + 1;
    if (shortRead) {
      // Half a read comes back; the rest is read on.
      ASSERT_TRUE(pages.Fill(*f.stream, 2, 5));
      TQLXPageViews views;
      ASSERT_TRUE(pages.View(512 + 2 * 4096, 4 * 4096, views));
      EXPECT_EQ(views.end, 512 + 6 * 4096);
      EXPECT_EQ(f.Shown(views, 512 + 2 * 4096, 4 * 4096), f.FileBytes(512 + 2 * 4096, 4 * 4096));
    } else {
      EXPECT_FALSE(pages.Fill(*f.stream, 2, 5));
      EXPECT_EQ(f.Kept(pages, 8), (std::set<Int64>{0}));
      EXPECT_EQ(f.budget->Used, 4096);
    }
  }
}

TEST(FilePages, AReadThroughTheLandingBufferCopiesWhatTheReadGotAndNoMore) {
  // The sizes grow past the buffer's room and fall back; the last read
  // runs 100 bytes into the file's end and the one after is refused.
  PagesFixture f(70000);
  struct Case {
    Int64 offset;
    Int32 count;
    Int32 expected;  // what the read returns
  };
  for (const Case c :
       {Case{0, 80, 80}, Case{100, 65536, 65536}, Case{7, 4096, 4096}, Case{69900, 4096, 100}}) {
    SCOPED_TRACE(c.count);
    std::vector<UInt8> buffer(static_cast<std::size_t>(c.count), 0xEE);
    f.stream->Seek(c.offset, SEEK_FROM_BEGINNING);
    ASSERT_EQ(ReadLanded(*f.stream, buffer.data(), c.count), c.expected);
    std::vector<UInt8> want = f.FileBytes(c.offset, c.expected);
    want.resize(buffer.size(), 0xEE);
    EXPECT_EQ(buffer, want);
  }
  f.files.plan.failReadAt = f.files.plan.reads + 1;
  std::vector<UInt8> buffer(80, 0xEE);
  EXPECT_LT(ReadLanded(*f.stream, buffer.data(), 80), 0);
  EXPECT_EQ(buffer, std::vector<UInt8>(80, 0xEE));
}

TEST(FilePages, DropsTakeTheirPagesAndEndEveryView) {
  struct Case {
    const char* name;
    void (*drop)(TQLXFilePages&);
    std::set<Int64> kept;
  };
  // Pages 0..5 at 512 + k x 4096.
  const Case cases[] = {
      {"range inside one page",
       [](TQLXFilePages& p) { p.DropRange(512 + 2 * 4096 + 10, 1); },
       {0, 1, 3, 4, 5}},
      {"range across pages",
       [](TQLXFilePages& p) { p.DropRange(512 + 4096 - 1, 4096 + 2); },
       {3, 4, 5}},
      {"range in the header", [](TQLXFilePages& p) { p.DropRange(0, 100); }, {0, 1, 2, 3, 4, 5}},
      {"range from the header on", [](TQLXFilePages& p) { p.DropRange(0, 513); }, {1, 2, 3, 4, 5}},
      {"from a page's last byte",
       [](TQLXFilePages& p) { p.DropFrom(512 + 4 * 4096 - 1); },
       {0, 1, 2}},
      {"from a page's start", [](TQLXFilePages& p) { p.DropFrom(512 + 4 * 4096); }, {0, 1, 2, 3}},
      {"all", [](TQLXFilePages& p) { p.DropAll(); }, {}},
      {"from a page on, fewer kept than it spans",
       [](TQLXFilePages& p) {
         p.DropRange(512 + 4096, 4 * 4096);
         p.DropFrom(512 + 3 * 4096);
       },
       {0}},
      {"settled ends", [](TQLXFilePages& p) { p.EndSettled(); }, {0, 1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PagesFixture f(512 + 6 * 4096);
    TQLXFilePages pages(f.budget);
    pages.Shape(512, 4096);
    ASSERT_TRUE(pages.Fill(*f.stream, 0, 5));
    TQLXPageViews views;
    ASSERT_TRUE(pages.View(512, 6 * 4096, views));
    ASSERT_EQ(views.writeCount->load(), views.writes);
    c.drop(pages);
    EXPECT_NE(views.writeCount->load(), views.writes);
    EXPECT_EQ(f.Kept(pages, 6), c.kept);
    // The views keep the bytes they showed.
    EXPECT_EQ(f.Shown(views, 512, 6 * 4096), f.FileBytes(512, 6 * 4096));
  }
  // A new layout drops every page.
  PagesFixture f(512 + 6 * 4096);
  TQLXFilePages pages(f.budget);
  pages.Shape(512, 4096);
  ASSERT_TRUE(pages.Fill(*f.stream, 0, 1));
  pages.Shape(512, 4096);
  EXPECT_EQ(pages.PageCount(), 2);
  pages.Shape(1024, 4096);
  EXPECT_EQ(pages.PageCount(), 0);
  EXPECT_EQ(f.budget->Used, 0);
}

// The page index gives its room back once a drop leaves most of it nil
// (past the room a small table's index keeps), and keeps it while the pages
// kept still span it. Emptied, it keeps its room for fills that reach as far
// again, until fills that reached little of it are emptied too, or the file
// closes. Pages filled afterwards show the file's bytes.
TEST(FilePages, ADropThatLeavesTheIndexMostlyNilGivesItsRoomBack) {
  constexpr Int64 kPages = 3000;
  constexpr Int64 kDataStart = 512;
  auto at = [](Int64 page) { return kDataStart + page * 4096; };
  struct Case {
    const char* name;
    std::vector<std::pair<Int64, Int64>> filled;
    std::function<void(TQLXFilePages&, TQLXFileStream&)> drop;
    bool givenBack;
  };
  const Case cases[] = {
      {"all dropped", {{0, kPages - 1}}, [](TQLXFilePages& p, TQLXFileStream&) { p.DropAll(); },
       false},
      {"emptied from the data start",
       {{0, kPages - 1}},
       [](TQLXFilePages& p, TQLXFileStream&) { p.DropFrom(kDataStart); },
       false},
      {"emptied again with nothing filled since",
       {{0, kPages - 1}},
       [](TQLXFilePages& p, TQLXFileStream&) {
         p.DropAll();
         p.DropAll();
       },
       false},
      {"emptied again after fills that reached little of it",
       {{0, kPages - 1}},
       [](TQLXFilePages& p, TQLXFileStream& s) {
         p.DropAll();
         ASSERT_TRUE(p.Fill(s, 0, 9));
         p.DropAll();
       },
       true},
      {"closed", {{0, kPages - 1}}, [](TQLXFilePages& p, TQLXFileStream&) { p.Close(); }, true},
      {"the far pages dropped, the near ones kept",
       {{0, 9}, {kPages - 10, kPages - 1}},
       [&](TQLXFilePages& p, TQLXFileStream&) { p.DropRange(at(kPages - 10), 10 * 4096); },
       true},
      {"one page dropped of many",
       {{0, kPages - 1}},
       [&](TQLXFilePages& p, TQLXFileStream&) { p.DropRange(at(5), 1); },
       false},
      {"few kept, the last of them far",
       {{0, 9}, {kPages - 1, kPages - 1}},
       [&](TQLXFilePages& p, TQLXFileStream&) { p.DropRange(at(0), 4096); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PagesFixture f(static_cast<Int32>(at(kPages)), Int64{1} << 25);
    TQLXFilePages pages(f.budget);
    pages.Shape(kDataStart, 4096);
    for (const auto& [first, last] : c.filled) ASSERT_TRUE(pages.Fill(*f.stream, first, last));
    ASSERT_GE(pages.IndexRoom(), kPages);
    const Int64 kept = pages.PageCount();
    c.drop(pages, *f.stream);
    ASSERT_LT(pages.PageCount(), kept);
    if (c.givenBack)
      EXPECT_LE(pages.IndexRoom(), kPages / 4);
    else
      EXPECT_GE(pages.IndexRoom(), kPages);
    // The pages kept, and those filled again, are the file's.
    ASSERT_TRUE(pages.Fill(*f.stream, 0, 9));
    ASSERT_TRUE(pages.Fill(*f.stream, kPages - 2, kPages - 1));
    TQLXPageViews views;
    for (const Int64 first : {Int64{0}, kPages - 2}) {
      ASSERT_TRUE(pages.View(at(first), 2 * 4096, views));
      EXPECT_EQ(f.Shown(views, at(first), 2 * 4096), f.FileBytes(at(first), 2 * 4096));
    }
    pages.DropAll();
    EXPECT_EQ(pages.PageCount(), 0);
    EXPECT_EQ(f.budget->Used, 0);
  }
}

// A table file of 200 blocks of 64 bytes (pages of 64 blocks: 0..3) whose
// owner keeps a store, every page of it filled after the flush.
struct StoredTableFile {
  class StoringOwner : public FakeOwner {
   public:
    using FakeOwner::FakeOwner;
    TQLXFilePages* PageStore(TQLXTableFileKind kind) override { return store.Slot(kind); }
    std::shared_ptr<TQLXPageBudget> budget = [] {
      auto made = std::make_shared<TQLXPageBudget>();
      made->Limit = 1 << 20;
      return made;
    }();
    TQLXTablePageStore store{budget};
  };

  void SetUp(Int32 blocks = 200) {
    file.OpenOrCreate();
    for (Int32 n = 1; n <= blocks; ++n) {
      bool changed = false;
      TQLXBlockRef block =
          file.GetCachedBlock(file.Header().NextBlock, false, changed, 0, TQLXReadDirection::None);
      std::memset(block->Image().data() + 4, n & 0xFF, block->Image().size() - 4);
      block->SetDirty();
    }
    file.Flush(false);
    file.DropCache(false);
    reader = files.OpenFileStream("db/T.QLXTbl", false, true, false);
    pages().Shape(TestTableFile::DATA_START, 64);
    ASSERT_TRUE(pages().Fill(*reader, 0, 3));
  }
  TQLXFilePages& pages() { return *owner.store.Slot(TQLXTableFileKind::Rows); }
  std::set<Int64> Kept() {
    std::set<Int64> kept;
    TQLXPageViews views;
    for (Int64 k = 0; k < 4; ++k)
      if (pages().View(TestTableFile::DATA_START + k * 4096, 1, views)) kept.insert(k);
    return kept;
  }

  FakeSession session;
  FaultFileManager files;
  StoringOwner owner{session, files};
  TestTableFile file{owner, 64, 16};
  std::unique_ptr<TQLXFileStream> reader;
};

TEST(StoredTableFile, EveryChangeOfTheFileDropsThePagesItMayHaveMadeWrong) {
  struct Case {
    const char* name;
    std::function<void(StoredTableFile&)> act;
    std::set<Int64> kept;
  };
  const Case cases[] = {
      {"an own write of block 70",
       [](StoredTableFile& t) { ChangeByteAndFlush(t.file, 70, 0xEE); },
       {0, 2, 3}},
      {"an own write that fails",
       [](StoredTableFile& t) {
         t.files.plan.failWriteAt = t.files.plan.writes + 2;  // the header goes out, the run fails
         EXPECT_NE(ErrorOf([&] { ChangeByteAndFlush(t.file, 130, 0xEE); }).first, 0);
         t.files.plan.failWriteAt = 0;
       },
       {0, 1, 3}},
      {"a rollback of dirty blocks",
       [](StoredTableFile& t) {
         bool changed = false;
         TQLXBlockRef block = t.file.GetCachedBlock(5, false, changed, 0, TQLXReadDirection::None);
         block->Image()[10] = 0xEE;
         block->SetDirty();
         block.Release();
         t.file.DropCache(true);
       },
       {0, 1, 2, 3}},
      {"another manager's write, then the change check",
       [](StoredTableFile& t) {
         FakeOwner otherOwner(t.session, t.files);
         TestTableFile other(otherOwner, 64, 16);
         other.Open();
         ChangeByteAndFlush(other, 5, 0xEE);
         other.Close();
         t.owner.manager = &t.file;
         EXPECT_TRUE(t.file.HasChanged());
       },
       {}},
      {"a close", [](StoredTableFile& t) { t.file.Close(); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoredTableFile t;
    t.SetUp();
    c.act(t);
    EXPECT_EQ(t.Kept(), c.kept);
    // What is kept, or filled again, is the file's.
    ASSERT_TRUE(t.pages().Fill(*t.reader, 0, 3));
    TQLXPageViews views;
    ASSERT_TRUE(t.pages().View(TestTableFile::DATA_START, 200 * 64, views));
    const std::vector<UInt8> bytes = t.files.Contents("db/T.QLXTbl");
    for (Int64 at = TestTableFile::DATA_START; at < views.end; ++at) {
      const Int64 rel = at - views.start;
      ASSERT_EQ(views.pages[static_cast<std::size_t>(rel / 4096)][rel % 4096], bytes[at]) << at;
    }
  }
}

TEST(StoredTableFile, RandomReadsCostAReadAPageAndShowTheSameBlocks) {
  // Blocks read in a scattered order, twice over, through a cache of 16:
  // the blocks' first bytes past their header, and the reads of block bytes.
  const auto readAll = [](bool stored) {
    StoredTableFile t;
    t.SetUp();
    t.pages().DropAll();
    struct PlainOwner : FakeOwner {
      using FakeOwner::FakeOwner;
    };
    PlainOwner plain(t.session, t.files);
    FakeOwner& owner = stored ? static_cast<FakeOwner&>(t.owner) : plain;
    TestTableFile file(owner, 64, 16);
    file.Open();
    t.files.plan.events.clear();
    std::vector<Int32> seen;
    for (Int32 i = 0; i < 400; ++i) {
      bool changed = false;
      TQLXBlockRef block =
          file.GetCachedBlock(i * 37 % 200 + 1, false, changed, 0, TQLXReadDirection::None);
      seen.push_back(block->View()[10]);
    }
    Int32 reads = 0;
    for (const auto& e : t.files.plan.Of(testing::FileEvent::Read))
      if (e.offset >= TestTableFile::DATA_START) ++reads;
    file.Close();
    return std::make_pair(reads, seen);
  };
  const auto [storedReads, storedSeen] = readAll(true);
  const auto [plainReads, plainSeen] = readAll(false);
  EXPECT_EQ(storedSeen, plainSeen);
  EXPECT_EQ(storedSeen[1], 38);
  EXPECT_EQ(plainReads, 400);
  // The first miss fills its page; the next finds the file's one group of
  // pages visited already and fills the group's other pages at once, no
  // further than the blocks' end. The rest come from the store.
  EXPECT_EQ(storedReads, 2);
}

TEST(StoredTableFile, APageIsFilledOnItsFirstMiss) {
  // Blocks a page apart, each read once a pass through a cache of 16 that
  // holds none of them from one pass to the next: the first pass fills
  // one page a miss until the misses outnumber the file's groups of
  // sixteen pages, then the missing pages of each miss's group at once, at
  // n pages as at 4n; the later passes read other blocks of the same pages
  // and nothing of the file.
  for (const Int32 spread : {16, 64}) {
    SCOPED_TRACE(spread);
    StoredTableFile t;
    t.SetUp(spread * 64);
    t.pages().DropAll();
    t.file.Open();
    std::vector<UInt64> reads;
    for (Int32 pass = 0; pass < 3; ++pass) {
      const UInt64 before = t.file.Statistics().Reads;
      for (Int32 k = 0; k < spread; ++k) {
        bool changed = false;
        TQLXBlockRef block =
            t.file.GetCachedBlock(k * 64 + 1 + pass, false, changed, 0, TQLXReadDirection::None);
        ASSERT_EQ(block->View()[10], (k * 64 + 1 + pass) & 0xFF);
      }
      reads.push_back(t.file.Statistics().Reads - before);
      if (pass == 0) {
        EXPECT_EQ(t.pages().PageCount(), spread);
      }
    }
    const auto fills = static_cast<UInt64>(2 * spread / 16);
    EXPECT_EQ(reads, (std::vector<UInt64>{fills, 0, 0}));
    EXPECT_EQ(t.pages().Admitted(), fills);
  }
}

TEST(StoredTableFile, AStoredWholePageBlockIsShownInPlaceAndAChangeStillReachesTheFile) {
  // Three blocks a page apart through a cache of 2, twice: the first miss
  // of each fills its page. A block that is a whole page is shown from its
  // page; a smaller one is copied out of it.
  for (const Int32 blockSize : {4096, 64}) {
    SCOPED_TRACE(blockSize);
    const Int32 perPage = 4096 / blockSize;
    FakeSession session;
    FaultFileManager files;
    StoredTableFile::StoringOwner owner{session, files};
    TestTableFile file{owner, blockSize, 2};
    file.shares = true;
    file.OpenOrCreate();
    auto get = [&](Int32 n) {
      bool changed = false;
      return file.GetCachedBlock(n, false, changed, 0, TQLXReadDirection::None);
    };
    for (Int32 n = 1; n <= 3 * perPage; ++n) {
      TQLXBlockRef block = get(file.Header().NextBlock);
      std::memset(block->Image().data() + 4, n & 0xFF, block->Image().size() - 4);
      block->SetDirty();
    }
    file.Flush(false);
    file.DropCache(false);
    for (Int32 pass = 0; pass < 2; ++pass) {
      for (Int32 k = 0; k < 3; ++k) {
        const Int32 n = k * perPage + 1;
        TQLXBlockRef block = get(n);
        ASSERT_EQ(block->View()[10], n & 0xFF);
        EXPECT_EQ(block->Shared(), blockSize == 4096);
      }
    }
    // A change through a shown block takes its own copy: the file gets it,
    // and a later read shows it.
    {
      TQLXBlockRef block = get(1);
      block->Image()[10] = 0xEE;
      block->SetDirty();
    }
    file.Flush(false);
    file.DropCache(false);
    EXPECT_EQ(get(1)->View()[10], 0xEE);
    EXPECT_EQ(get(perPage + 1)->View()[10], (perPage + 1) & 0xFF);
  }
}

TEST(StoredTableFile, ABlockReadAloneIntoAFullCacheIsShownFromItsPageUntilAChange) {
  // A cache of 16 filled from page 0; then blocks of pages 1 and 2 read
  // alone: each page is read once and shown, no cache buffer is taken for
  // them, and a change of a shown block still reaches the file and the
  // next read.
  StoredTableFile t;
  t.file.shares = true;
  t.SetUp();
  t.pages().DropAll();
  auto read = [&](Int32 n) {
    bool changed = false;
    return t.file.GetCachedBlock(n, false, changed, 0, TQLXReadDirection::None,
                                 TQLXBlockAccess::Read);
  };
  for (Int32 n = 1; n <= 16; ++n) ASSERT_EQ(read(n)->View()[10], n & 0xFF);
  const auto before = t.file.Statistics();
  for (const Int32 n : {65, 70, 129, 66, 130, 71}) ASSERT_EQ(read(n)->View()[10], n & 0xFF);
  EXPECT_EQ(t.file.Statistics().BuffersTaken, before.BuffersTaken);
  // Page 1's miss fills page 2 with it, in one read: the file's one group
  // of pages is visited already.
  EXPECT_EQ(t.file.Statistics().Reads - before.Reads, 1u);
  EXPECT_EQ(t.pages().Admitted(), 2u);
  {
    bool changed = false;
    TQLXBlockRef block = t.file.GetCachedBlock(70, false, changed, 0, TQLXReadDirection::None);
    block->Image()[10] = 0xEE;
    block->SetDirty();
  }
  t.file.Flush(false);
  EXPECT_EQ(read(70)->View()[10], 0xEE);
  EXPECT_EQ(read(71)->View()[10], 71);
  t.file.DropCache(false);
  EXPECT_EQ(read(70)->View()[10], 0xEE);
}

TEST(StoredTableFile, AGatherRepeatedPastTheTablesSizeIsShownFromItsPages) {
  // A join's inner side gathers the same blocks for one outer row after
  // another: once the gathers have read more than the table holds (one
  // page of 20 blocks here), a gather reads nothing, shows only the
  // gathered blocks, and a change of one of them still shows.
  StoredTableFile t;
  t.file.shares = true;
  t.SetUp(20);
  t.pages().DropAll();
  const std::vector<Int32> run = {2, 4, 7};
  const std::vector<Int32> other = {12, 14};
  auto gather = [&](const std::vector<Int32>& numbers) {
    bool changed = false;
    for (const Int32 n : numbers) {
      TQLXBlockRef block =
          t.file.GetCachedBlockGathered(n, numbers, changed, TQLXBlockAccess::Read);
      EXPECT_EQ(block->View()[10], n & 0xFF) << n;
    }
    EXPECT_FALSE(t.file.IsAtHand(numbers[0] + 1)) << "a gap read with the run";
  };
  // Each pass gathers runs of 9 blocks of the table's 20: the third
  // passes its size, and its second run fills the page up to the blocks'
  // end.
  std::vector<UInt64> reads;
  for (Int32 pass = 0; pass < 5; ++pass) {
    const UInt64 before = t.file.Statistics().Reads;
    gather(run);
    gather(other);
    reads.push_back(t.file.Statistics().Reads - before);
  }
  EXPECT_EQ(reads, (std::vector<UInt64>{2, 2, 2, 0, 0}));
  {
    bool changed = false;
    TQLXBlockRef block = t.file.GetCachedBlock(12, false, changed, 0, TQLXReadDirection::None);
    block->Image()[10] = 0xEE;
    block->SetDirty();
  }
  t.file.Flush(false);
  t.file.DropCache(false);
  bool changed = false;
  EXPECT_EQ(t.file.GetCachedBlockGathered(12, run, changed, TQLXBlockAccess::Read)->View()[10],
            0xEE);
  EXPECT_EQ(t.file.GetCachedBlockGathered(15, run, changed, TQLXBlockAccess::Read)->View()[10],
            15);
}

// Another process changing a large table between a session's visits empties
// the table's stored pages at every change, and each visit after one
// reaches as far into the file again: the page index keeps its room from
// one change to the next rather than growing it anew after each (its
// allocations, counted as growths of its room, are as many over 4k changes
// as over k), and gives it back when the file closes.
TEST(StoredTableFile, AnIndexEmptiedAtEveryChangeByAnotherProcessKeepsItsRoom) {
  constexpr Int32 kBlocks = 1500;  // a page each
  const auto growths = [](Int32 changes) {
    FakeSession session;
    FaultFileManager files;
    StoredTableFile::StoringOwner owner{session, files};
    TestTableFile file{owner, 4096, 16};
    file.OpenOrCreate();
    auto get = [&](Int32 n) {
      bool changed = false;
      return file.GetCachedBlock(n, false, changed, 0, TQLXReadDirection::None);
    };
    for (Int32 n = 1; n <= kBlocks; ++n) {
      TQLXBlockRef block = get(file.Header().NextBlock);
      std::memset(block->Image().data() + 4, n & 0xFF, block->Image().size() - 4);
      block->SetDirty();
    }
    file.Flush(false);
    file.DropCache(false);
    const TQLXFilePages& pages = *owner.store.Slot(TQLXTableFileKind::Rows);
    Int64 room = pages.IndexRoom();
    Int32 grown = 0;
    for (Int32 change = 0; change <= changes; ++change) {
      if (change > 0) {
        FakeOwner otherOwner(session, files);
        TestTableFile other(otherOwner, 4096, 16);
        other.Open();
        ChangeByteAndFlush(other, change, 0xEE);
        other.Close();
        EXPECT_TRUE(file.HasChanged());
        EXPECT_EQ(pages.PageCount(), 0);
      }
      // A visit all over the file in a scattered order.
      for (Int32 k = 0; k < 100; ++k) {
        const Int32 n = k * 149 % kBlocks + 1;
        EXPECT_EQ(get(n)->View()[10], n <= change ? 0xEE : n & 0xFF) << n;
        if (pages.IndexRoom() > room) ++grown;
        room = pages.IndexRoom();
      }
      EXPECT_GE(room, kBlocks * 9 / 10);
    }
    file.Close();
    EXPECT_EQ(pages.IndexRoom(), 0);
    return grown;
  };
  const Int32 few = growths(2);
  EXPECT_EQ(growths(8), few);
}

TEST(StoredTableFile, ABlockTheFileLacksRaisesAsItDidWithoutTheStore) {
  std::string errors[2];
  for (const bool stored : {true, false}) {
    StoredTableFile t;
    t.SetUp();
    t.pages().DropAll();
    if (!stored) t.owner.budget->Limit = 0;  // the store declines every fill
    // The file loses its last 32 blocks behind the header's back.
    t.reader.reset();
    t.files.OpenFileStream("db/T.QLXTbl", false, false, false)
        ->SetSize(TestTableFile::DATA_START + 168 * 64);
    t.reader = t.files.OpenFileStream("db/T.QLXTbl", false, true, false);
    errors[stored ? 0 : 1] =
        ErrorOf([&] {
          bool changed = false;
          // Block 160 (whole) fills page 2, which the cut made short: 190
          // lies past the page's bytes.
          t.file.GetCachedBlock(160, false, changed, 0, TQLXReadDirection::None).Release();
          t.file.GetCachedBlock(190, false, changed, 0, TQLXReadDirection::None);
        }).second;
    EXPECT_EQ(t.file.Header().NextBlock, 201);
  }
  EXPECT_NE(errors[0], "");
  EXPECT_EQ(errors[0], errors[1]);
}

}  // namespace
}  // namespace qlx
