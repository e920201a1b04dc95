/*
 * Checks index pages by driving them through inserts, deletes, searches, splits, merges and
 * storage, and comparing the outcome with a sorted model, a slower equivalent operation or values
 * worked out by hand. The fixture binds one key layout, one index file, one source of key values
 * and one cursor; the tests build pages from that file and move the shared cursor over them. Walk
 * is the common check: it reads a page back in order and verifies its counters and offsets on the
 * way. Because source and cursor are shared, a helper call overwrites the key and position the
 * previous one left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qlxerrorcodes.h"
#include "qlxindex.h"
#include "qlxindexkey.h"
#include "qlxindexpage.h"
#include "qlxlayout.h"
#include "storage_test_tools.h"

namespace qlx {
namespace {

using testing::ErrorOf;
using testing::FakeOwner;
using testing::FakeSession;
using testing::FaultFileManager;
using testing::TestIndexFile;

using Entry = std::pair<Int32, Int32>;  // key, row identifier
using Entries = std::vector<Entry>;

TQLXIndexKeyColumn IntegerKeyColumn() {
  TQLXIndexKeyColumn c;
  c.DataType = DT_INTEGER;
  return c;
}

TQLXIndexKeyColumn TextColumn(Int32 length) {
  TQLXIndexKeyColumn c;
  c.DataType = DT_CHAR;
  c.Length = length;
  return c;
}

// The text is compared whole together with the error code, so the reason must match to the letter,
// page number and index name included.
std::string CorruptText(const std::string& reason) {
  return "The table T is corrupt (" + reason + ")";
}

// One index of integer keys (or of words, for the text index) over a small
// index file; pages outside the cache unless a test asks for the file.
class IndexPageTest : public ::testing::Test {
 protected:
  // The type settles three things at once: the index name (PK or I) seen in error texts, the key
  // column (text of length 8 or an integer), and whether the layout is unique.
  explicit IndexPageTest(TQLXIndexType type = INDEX_TYPE_INDEX, Int32 pageSize = 1024)
      : layout_(csAnsi, type == INDEX_TYPE_PRIMARY_KEY ? "PK" : "I", type,
                {type == INDEX_TYPE_TEXT ? TextColumn(8) : IntegerKeyColumn()}),
        owner_(session_, files_),
        file_(owner_, pageSize, layout_),
        source_(TQLXContainedIndexKeyValues::Create(layout_)),
        cursor_(TQLXIndexKey::Create(layout_)) {}

  std::unique_ptr<TQLXIndexPage> NewPage(UInt8 type = INDEX_PAGE_LEAF) {
    return file_.NewPage(type);
  }
  // Returns the fixture's one source object, so a second call changes the key that an earlier
  // returned reference shows. Row 0 serves searches by key alone.
  TQLXContainedIndexKeyValues& Key(Int32 key, Int32 row = 0) {
    (*source_)[0].SetAsInteger(key);
    source_->SetRowId(row);
    return *source_;
  }
  // The pointer of an entry is 1000 + its row identifier.
  void Insert(TQLXIndexPage& page, Int32 key, Int32 row) {
    // The cursor must stand on the page being filled, because InsertEntry positions it on the new
    // entry and tests read it right afterwards.
    cursor_->SetPage(&page);
    page.InsertEntry(Key(key, row), 1000 + row, *cursor_);
  }
  // Every entry of the page in order; checks the pointers, the offsets table
  // and the used size on the way.
  Entries Walk(TQLXIndexPage& page) {
    // Moves the shared cursor, so a test that needs the position left by a search or an insert
    // must read it before walking.
    Entries entries;
    TQLXIndexKey& cursor = *cursor_;
    cursor.SetPage(&page);
    Int32 total = 0;
    for (Int32 i = 0; i < page.KeyCount(); ++i) {
      cursor.SetKeyIndex(i);
      // In a non-unique page the offset of a key is the number of entries before it: keys with 2,
      // 1 and 2 duplicates start at 0, 2 and 3.
      if (!layout_.UniqueLayout()) {
        EXPECT_EQ(page.EntryOffset(i), total);
      }
      for (Int32 j = 0; j < cursor.GetDuplicateCount(); ++j, ++total) {
        cursor.SetDuplicateIndex(j);
        // A unique layout is not asked for a row identifier; the row is recovered from the pointer
        // instead, so the pointer check below has something independent to compare only in
        // non-unique layouts.
        const Int32 row = layout_.UniqueLayout() ? cursor.GetPointer() - 1000 : cursor.GetRowId();
        EXPECT_EQ(cursor.GetPointer(), 1000 + row);
        entries.emplace_back(cursor[0].GetAsInteger(), row);
      }
    }
    EXPECT_EQ(page.EntryCount(), total);
    // Shows that no gap remains after a change. In the integer index, 3 keys with 5 entries take
    // 11 + 3 x 7 + 5 x 8 = 72 bytes.
    EXPECT_EQ(page.UsedSize(), page.GetHeaderSize() + page.KeyCount() * page.KeyEntryWidth() +
                                   total * page.DuplicateEntryWidth());
    return entries;
  }

  // Removes the entries of each chosen set (entry numbers, ascending) from a
  // fresh page in one DeleteEntries and from another by DeleteEntry on each:
  // entries, page bytes, counters and the cursor end the same.
  void CheckBatchDeletesEndAsSingleOnes(Int32 keys, Int32 maxDuplicates) {
    // Filling is deterministic, so separate pages start with the same entries and may be compared
    // byte by byte afterwards.
    const auto fill = [&](TQLXIndexPage& page) {
      // Key k gets 1 + (k x 7) % maxDuplicates entries, or one in a unique layout. Rows start at
      // 3k, so neighbouring keys can share row numbers, yet no key holds the same row twice.
      for (Int32 k = 0; k < keys; ++k)
        for (Int32 d = 0; d <= (layout_.UniqueLayout() ? 0 : (k * 7) % maxDuplicates); ++d)
          Insert(page, 10 * k, 3 * k + d);
    };
    // This page only tells how many entries a fill produces, which bounds the entry numbers chosen
    // below.
    auto probe = NewPage();
    fill(*probe);
    const Int32 entries = probe->EntryCount();
    // The fixed sets cover the first entry, the last, a run from the start and a pair lying far
    // apart; the full set is added after them.
    std::vector<std::vector<Int32>> sets = {{0}, {entries - 1}, {0, 1, 2}, {1, entries - 1}};
    std::vector<Int32> all(static_cast<std::size_t>(entries));
    for (Int32 e = 0; e < entries; ++e) all[static_cast<std::size_t>(e)] = e;
    sets.push_back(all);
    std::mt19937 random(11);
    for (Int32 trial = 0; trial < 40; ++trial) {
      std::vector<Int32> chosen;
      // Trials cycle through removing about one entry in 2, 3, 4, 5 and 6, giving dense as well as
      // sparse sets.
      const UInt32 oneIn = 2 + trial % 5;
      for (Int32 e = 0; e < entries; ++e)
        if (random() % oneIn == 0) chosen.push_back(e);
      // An empty set is left out because the trace below reads chosen.front(). The loop over e
      // keeps the numbers ascending, as the deletes require.
      if (!chosen.empty()) sets.push_back(chosen);
    }
    for (const std::vector<Int32>& chosen : sets) {
      SCOPED_TRACE("first " + std::to_string(chosen.front()) + ", " +
                   std::to_string(chosen.size()) + " entries");
      auto single = NewPage();
      fill(*single);
      auto singleCursor = TQLXIndexKey::Create(layout_);
      singleCursor->SetPage(single.get());
      // The chosen numbers refer to the full page, and an earlier removal shifts the later entries
      // down by one. For {0, 1, 2} the ordinals looked up are therefore 0, 0 and 0.
      for (Int32 removed = 0; const Int32 e : chosen) {
        Int32 key = 0, duplicate = 0;
        single->FindKeyByOrdinal(e - removed++, key, duplicate);
        singleCursor->SetKeyIndex(key);
        singleCursor->SetDuplicateIndex(duplicate);
        single->DeleteEntry(*singleCursor);
      }
      auto batch = NewPage();
      fill(*batch);
      // The counter belongs to the file and also holds the entries of the other pages, so it is
      // read after the fill and only the difference is checked.
      const Int32 leafKeys = file_.leafKeys;
      auto batchCursor = TQLXIndexKey::Create(layout_);
      batchCursor->SetPage(batch.get());
      batch->DeleteEntries(chosen, *batchCursor);
      EXPECT_EQ(file_.leafKeys, leafKeys - static_cast<Int32>(chosen.size()));
      EXPECT_EQ(batchCursor->KeyIndex(), singleCursor->KeyIndex());
      EXPECT_EQ(batchCursor->DuplicateIndex(), singleCursor->DuplicateIndex());
      // Must hold before the byte comparison, which reads the batch page's used length from both
      // pages.
      ASSERT_EQ(batch->UsedSize(), single->UsedSize());
      EXPECT_TRUE(std::equal(batch->Bytes(), batch->Bytes() + batch->UsedSize(), single->Bytes()));
      EXPECT_EQ(Walk(*batch), Walk(*single));
    }
  }

  // Members are constructed in this order, whatever the initializer list says: the layout comes
  // before the file, source and cursor built from it, and the file manager and session come before
  // the owner, which the file needs.
  TQLXIndexKeyLayout layout_;
  FaultFileManager files_;
  FakeSession session_;
  FakeOwner owner_;
  TestIndexFile file_;
  std::unique_ptr<TQLXContainedIndexKeyValues> source_;
  std::unique_ptr<TQLXIndexKey> cursor_;
};

// ---------------------------------------------------------------------------
// Insert and delete

TEST_F(IndexPageTest, InsertAndDeleteKeepTheEntriesInOrderAndTheCountersExact) {
  auto page = NewPage();
  std::set<Entry> model;
  std::mt19937 random(7);
  for (Int32 step = 0; step < 600; ++step) {
    // 12 keys with 40 rows make 480 possible entries, so keys gather duplicates and repeats are
    // frequent enough to cause deletes.
    const Int32 key = static_cast<Int32>(random() % 12);
    const Int32 row = static_cast<Int32>(random() % 40);
    const Entry entry{key, row};
    // The cap keeps the page within its size: 90 entries under 12 keys use at most 11 + 12 x 7 +
    // 90 x 8 = 815 of 1024 bytes. At the cap, a step with an absent entry does nothing.
    if (model.count(entry) == 0 && model.size() < 90) {
      Insert(*page, key, row);
      model.insert(entry);
      ASSERT_EQ(cursor_->GetRowId(), row);  // the cursor stands on the new entry
    } else if (model.count(entry) == 1) {
      // The search both proves the entry is present and places the cursor that DeleteEntry takes
      // as the entry to remove.
      ASSERT_EQ(page->SearchEntry(Key(key, row), *cursor_), 0);
      page->DeleteEntry(*cursor_);
      model.erase(entry);
    }
    // The set orders pairs by key and then by row, which is the order the page has to keep.
    ASSERT_EQ(Walk(*page), Entries(model.begin(), model.end())) << "step " << step;
    // Despite its name the counter follows entries, not distinct keys: one key with three rows
    // counts 3.
    ASSERT_EQ(file_.leafKeys, static_cast<Int32>(model.size()));
  }
}

// An insert copies the image its search encoded. One that searches nothing
// (into an empty page) encodes its key even when the same key values were
// searched for another key before; keys out of order after ascending ones
// land in place.
TEST_F(IndexPageTest, AnInsertStoresTheKeyItIsGivenWhateverWasSearchedBefore) {
  auto searched = NewPage();
  Insert(*searched, 5, 1);
  cursor_->SetPage(searched.get());
  // Leaves the image of key 3 behind in the key values that the next insert reuses for key 9.
  searched->SearchInsertPosition(Key(3, 2), *cursor_);
  auto page = NewPage();
  Insert(*page, 9, 3);
  EXPECT_EQ(Walk(*page), (Entries{{9, 3}}));
  // Key 12 comes with row 6 first and row 1 last, so the later duplicate has to go in front of the
  // earlier one.
  for (const auto& [key, row] : Entries{{10, 4}, {11, 5}, {12, 6}, {4, 7}, {13, 8}, {7, 9}, {12, 1}})
    Insert(*page, key, row);
  EXPECT_EQ(Walk(*page), (Entries{{4, 7}, {7, 9}, {9, 3}, {10, 4}, {11, 5}, {12, 1}, {12, 6},
                                  {13, 8}}));
}

TEST_F(IndexPageTest, DeleteRemovesAKeyWithItsLastEntryOnly) {
  auto page = NewPage();
  for (const Entry& e : Entries{{1, 1}, {2, 2}, {2, 3}, {2, 4}, {3, 5}}) Insert(*page, e.first, e.second);
  // One of three duplicates of a middle key: the key keeps two, and the
  // cursor's indices name the entry that followed.
  ASSERT_EQ(page->SearchEntry(Key(2, 3), *cursor_), 0);
  page->DeleteEntry(*cursor_);
  EXPECT_EQ(cursor_->GetRowId(), 4);
  EXPECT_EQ(Walk(*page), (Entries{{1, 1}, {2, 2}, {2, 4}, {3, 5}}));
  // The only entry of the last key removes the key.
  ASSERT_EQ(page->SearchEntry(Key(3, 5), *cursor_), 0);
  page->DeleteEntry(*cursor_);
  EXPECT_EQ(page->KeyCount(), 2);
  EXPECT_EQ(Walk(*page), (Entries{{1, 1}, {2, 2}, {2, 4}}));
  // The only entry of the first key.
  ASSERT_EQ(page->SearchEntry(Key(1, 1), *cursor_), 0);
  // Removing the key at the front also moves the offset of key 2 from 1 to 0, which Walk verifies.
  page->DeleteEntry(*cursor_);
  EXPECT_EQ(Walk(*page), (Entries{{2, 2}, {2, 4}}));
}

// The same fixture over a primary key, where a key has one entry and a second equal key is an
// error instead of a duplicate.
class IndexPageUniqueTest : public IndexPageTest {
 protected:
  IndexPageUniqueTest() : IndexPageTest(INDEX_TYPE_PRIMARY_KEY) {}
};

class IndexPageTextTest : public IndexPageTest {
 protected:
  IndexPageTextTest() : IndexPageTest(INDEX_TYPE_TEXT) {}
  // The word counterpart of Insert: it fills the same shared source and keeps the rule that a
  // pointer is 1000 + the row.
  void InsertWord(TQLXIndexPage& page, const std::string& word, Int32 row) {
    (*source_)[0].SetAsString(word);
    source_->SetRowId(row);
    cursor_->SetPage(&page);
    page.InsertEntry(*source_, 1000 + row, *cursor_);
  }
};

TEST_F(IndexPageTest, EntriesRemovedTogetherEndAsRemovedOneByOne) {
  // The duplicates per key run 1, 4, 3, 2 and repeat, so 20 keys give 50 entries in 11 + 140 + 400
  // = 551 bytes.
  CheckBatchDeletesEndAsSingleOnes(20, 4);
}

TEST_F(IndexPageUniqueTest, EntriesRemovedTogetherEndAsRemovedOneByOne) {
  // The duplicate limit is not consulted for a unique layout, so the 60 keys give exactly 60
  // entries.
  CheckBatchDeletesEndAsSingleOnes(60, 1);
}

TEST_F(IndexPageUniqueTest, AnEqualKeyIsADamagedIndex) {
  auto page = NewPage();
  Insert(*page, 5, 1);
  // The row differs but the key is equal, which is enough for a unique index to refuse. The key
  // count afterwards shows the refused insert added nothing.
  EXPECT_EQ(ErrorOf([&] { Insert(*page, 5, 2); }),
            std::make_pair(Int32{ecFileCorrupt},
                           CorruptText("The index PK contains duplicate keys")));
  EXPECT_EQ(page->KeyCount(), 1);
}

// A text index silently drops a word and row it already holds, where the plain index raises an
// error for the same repeat. The same word under another row is still a new entry.
TEST_F(IndexPageTextTest, AWordRepeatedInOneRowIsIndexedOnce) {
  auto page = NewPage();
  InsertWord(*page, "apple", 4);
  InsertWord(*page, "apple", 9);
  // Copied by value, since the page's own bytes are what the next insert might change.
  const std::vector<UInt8> before(page->Bytes(), page->Bytes() + page->UsedSize());
  const Int32 used = page->UsedSize();
  InsertWord(*page, "apple", 4);
  EXPECT_EQ(page->UsedSize(), used);
  EXPECT_EQ(page->EntryCount(), 2);
  EXPECT_EQ(std::vector<UInt8>(page->Bytes(), page->Bytes() + used), before);
  // The dropped insert must not reach the file's counter either.
  EXPECT_EQ(file_.leafKeys, 2);
}

TEST_F(IndexPageTest, TheSameRowTwiceUnderOneKeyIsADamagedIndex) {
  auto page = NewPage();
  Insert(*page, 5, 1);
  // Equal keys are allowed here, so it is the pair of key and row that must not repeat.
  EXPECT_EQ(ErrorOf([&] { Insert(*page, 5, 1); }),
            std::make_pair(Int32{ecFileCorrupt}, CorruptText("The index I contains duplicate keys")));
  EXPECT_EQ(page->EntryCount(), 1);
}

// ---------------------------------------------------------------------------
// Searches

TEST_F(IndexPageTest, SearchesPlaceTheCursorByTheirBound) {
  // Keys 10 (rows 1, 2), 20 (row 3), 30 (rows 4, 5).
  auto leaf = NewPage(INDEX_PAGE_LEAF);
  // Both pages receive the same entries, so a difference between leaf and inner results comes from
  // the page type alone.
  auto inner = NewPage(INDEX_PAGE_INTERNAL);
  for (const Entry& e : Entries{{10, 1}, {10, 2}, {20, 3}, {30, 4}, {30, 5}}) {
    Insert(*leaf, e.first, e.second);
    Insert(*inner, e.first, e.second);
  }
  enum Kind { Lower, Exact, Upper, Past, RangeEnd, EntrySearch };
  struct Case {
    const char* name;
    Kind kind;
    bool inner;
    Int32 key;
    Int32 row;
    // 0 means an equal key or entry was found. A nonzero result does not by itself tell on which
    // side the cursor stands: searching 25 gives 1 on key 30 in a leaf and 1 on key 20 in an inner
    // page.
    Int32 result;
    Entry at;
  };
  // An inner page steps back to the separator before a key it lacks, or stays on the first when
  // none is lower, as 5 does on 10. For an entry search, row 7 of key 10 lies past rows 1 and 2,
  // so the cursor moves on to key 20.
  const std::vector<Case> cases = {
      {"lower bound of an equal key: its first entry", Lower, false, 30, 0, 0, {30, 4}},
      {"lower bound between keys: the next key", Lower, false, 25, 0, 1, {30, 4}},
      {"lower bound above every key: -1 on the last entry", Lower, false, 99, 0, -1, {30, 5}},
      {"inner lower bound: the separator before", Lower, true, 25, 0, 1, {20, 3}},
      {"inner lower bound below the first separator", Lower, true, 5, 0, 1, {10, 1}},
      {"exact key", Exact, false, 20, 0, 0, {20, 3}},
      {"upper bound: past the equal key", Upper, false, 10, 0, 1, {20, 3}},
      {"past key", Past, false, 10, 0, 1, {20, 3}},
      {"range end: the last entry of an equal key", RangeEnd, false, 30, 0, 0, {30, 5}},
      {"range end between keys", RangeEnd, false, 25, 0, 1, {20, 3}},
      {"range end below every key: 1 on the first entry", RangeEnd, false, 5, 0, 1, {10, 1}},
      {"entry found", EntrySearch, false, 30, 5, 0, {30, 5}},
      {"entry below a key's duplicates: its first", EntrySearch, false, 10, 0, 1, {10, 1}},
      {"entry past a key's duplicates: the next key", EntrySearch, false, 10, 7, -1, {20, 3}},
      {"inner entry below a duplicate: the entry before", EntrySearch, true, 30, 3, 1, {20, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQLXIndexPage& page = c.inner ? *inner : *leaf;
    TQLXIndexKey& cursor = *cursor_;
    cursor.SetPage(&page);
    TQLXContainedIndexKeyValues& key = Key(c.key, c.row);
    Int32 result = 0;
    switch (c.kind) {
      case Lower: result = page.SearchLowerBound(key, 0, false, cursor, false); break;
      case Exact: result = page.SearchExactKey(key, false, cursor); break;
      case Upper: result = page.SearchUpperBound(key, 0, false, cursor, false); break;
      case Past: result = page.SearchPastKey(key, false, cursor); break;
      case RangeEnd: result = page.SearchRangeEnd(key, cursor); break;
      case EntrySearch: result = page.SearchEntry(key, cursor); break;
    }
    EXPECT_EQ(result, c.result);
    // Compares the entry under the cursor rather than an index, so a wrong duplicate of the right
    // key is noticed too.
    EXPECT_EQ(Entry(cursor[0].GetAsInteger(), cursor.GetRowId()), c.at);
  }
  auto empty = NewPage();
  // Placing a cursor on an empty page is accepted; it is the search that raises the error.
  cursor_->SetPage(empty.get());
  EXPECT_EQ(ErrorOf([&] { empty->SearchExactKey(Key(1), false, *cursor_); }),
            std::make_pair(Int32{ecFileCorrupt}, CorruptText("The index page is empty")));
}

// A whole INTEGER key searched by its image reads the slots as numbers: it
// ends where the search through the values ends, for every key below,
// between, on and past the keys (NULL, negative ones and the extremes among
// them), in a leaf and in an inner page, with and without a cursor; a
// present value searched without its image is found and ends alike, and so
// in an inner page's keys copied out (with their children), which a leaf
// or too small a copy does not give.
TEST_F(IndexPageUniqueTest, AnIntegerKeysImageSearchEndsAsTheValuesSearch) {
  constexpr Int32 lowest = std::numeric_limits<Int32>::min();
  constexpr Int32 highest = std::numeric_limits<Int32>::max();
  // Mixes neighbours (5, 6), wide gaps, both signs and the two extremes, so an order that
  // mishandled the sign would put keys in the wrong place.
  const std::vector<Int32> stored = {lowest, -70000, -3, 0, 5, 6, 40, 1 << 20, highest};
  std::vector<Int32> probes;
  for (const Int32 key : stored) {
    // The guards on both sides keep the neighbours of the extremes from overflowing Int32.
    if (key != lowest) probes.push_back(key - 1);
    probes.push_back(key);
    if (key != highest) probes.push_back(key + 1);
  }
  // The key of probe, NULL for none.
  const auto key = [this](std::optional<Int32> probe) -> TQLXContainedIndexKeyValues& {
    TQLXContainedIndexKeyValues& values = Key(probe.value_or(0));
    // Has to follow the Key call, which writes a value into the same column.
    if (!probe) values[0].SetNull(true);
    return values;
  };
  std::vector<std::optional<Int32>> all(probes.begin(), probes.end());
  all.push_back(std::nullopt);
  for (const UInt8 type : {INDEX_PAGE_LEAF, INDEX_PAGE_INTERNAL}) {
    // Growing from 1 to 9 keys covers odd and even counts and the single-key page; the probes
    // beyond the keys stored so far then test the upper end.
    for (std::size_t count = 1; count <= stored.size(); ++count) {
      SCOPED_TRACE(std::to_string(count) +
                   (type == INDEX_PAGE_LEAF ? " keys, leaf" : " keys, inner"));
      auto page = NewPage(type);
      for (std::size_t i = 0; i < count; ++i) Insert(*page, stored[i], static_cast<Int32>(i) + 1);
      auto byValues = TQLXIndexKey::Create(layout_);
      std::vector<UInt8> image(static_cast<std::size_t>(layout_.KeySize()));
      std::array<TQLXIndexPage::TIntegerEntry, 16> copied{};
      Int32 copiedCount = -1;
      // One slot too few must make the copy fail in an inner page too, so a caller cannot mistake
      // part of the keys for all of them. With one key the span is empty.
      EXPECT_FALSE(page->CopyIntegerEntries(std::span(copied.data(), count - 1), copiedCount));
      const bool copies = page->CopyIntegerEntries(copied, copiedCount);
      EXPECT_EQ(copies, type == INDEX_PAGE_INTERNAL);
      if (copies) {
        ASSERT_EQ(copiedCount, static_cast<Int32>(count));
        // The pointers are checked against the page's own, because a caller descends to a child
        // from the copy without returning to the page.
        for (Int32 i = 0; i < copiedCount; ++i)
          EXPECT_EQ(copied[static_cast<std::size_t>(i)].pointer, page->PointerAt(i));
      }
      for (const std::optional<Int32> probe : all) {
        SCOPED_TRACE(probe ? std::to_string(*probe) : "NULL");
        byValues->SetPage(page.get());
        // The search through the values is the reference. It has a cursor of its own, so its
        // position survives the searches that follow.
        const Int32 expected = page->SearchExactKey(key(probe), false, *byValues);
        ASSERT_TRUE(layout_.EncodeKey(key(probe), image.data(), true));
        cursor_->SetPage(page.get());
        EXPECT_EQ(page->SearchExactImage(image.data(), *cursor_), expected);
        EXPECT_EQ(cursor_->KeyIndex(), byValues->KeyIndex());
        // Preset to -1 so that a search that leaves the index unset shows up as a mismatch instead
        // of passing on an old value.
        Int32 at = -1;
        EXPECT_EQ(page->SearchIntegerKey(image.data(), at), expected);
        EXPECT_EQ(at, byValues->KeyIndex());
        // NULL has an image but no Int32 value, so the two searches by plain value do not apply to
        // it.
        if (!probe) continue;
        at = -1;
        EXPECT_EQ(page->FindIntegerValue(*probe, at), expected == 0);
        EXPECT_EQ(at, byValues->KeyIndex());
        if (!copies) continue;
        at = -1;
        // The span is cut to the copied count, since the remaining slots of the array hold no
        // entry of the page and must not be searched.
        EXPECT_EQ(TQLXIndexPage::FindIntegerEntry(std::span(copied.data(), count), *probe, at),
                  expected == 0);
        EXPECT_EQ(at, byValues->KeyIndex());
      }
    }
  }
}

// The integer search of a full leaf looks first where the value would lie
// among evenly spread keys: whatever the keys' spread (dense, dense with a
// gap, growing fast, one far key at either end, a single value repeated
// near by), every probe ends where the search by values does.
TEST_F(IndexPageUniqueTest, AnIntegerSearchFromItsGuessEndsAsTheValuesSearch) {
  constexpr Int32 highest = std::numeric_limits<Int32>::max();
  constexpr Int32 lowest = std::numeric_limits<Int32>::min();
  const auto keys = [](Int32 count, const std::function<Int32(Int32)>& key) {
    std::vector<Int32> out;
    for (Int32 i = 0; i < count; ++i) out.push_back(key(i));
    return out;
  };
  // In the squares, an even spread from -5000 to 27041 would put 0 near slot 28, while the first
  // key above it is 41 in slot 71. With the lowest integer as first key, the distance between the
  // end keys no longer fits in Int32.
  const std::vector<std::pair<std::string, std::vector<Int32>>> spreads = {
      {"dense", keys(180, [](Int32 i) { return i + 1; })},
      {"dense with a gap", keys(180, [](Int32 i) { return i < 90 ? i : 100000 + i; })},
      {"squares", keys(180, [](Int32 i) { return i * i - 5000; })},
      {"far last key", keys(180, [](Int32 i) { return i == 179 ? highest : i * 3; })},
      {"far first key", keys(180, [](Int32 i) { return i == 0 ? lowest : i * 3; })},
      {"eight keys", keys(8, [](Int32 i) { return i * 7 - 20; })},
  };
  for (const auto& [name, stored] : spreads) {
    SCOPED_TRACE(name);
    auto page = NewPage(INDEX_PAGE_LEAF);
    for (std::size_t i = 0; i < stored.size(); ++i)
      Insert(*page, stored[i], static_cast<Int32>(i) + 1);
    // Guards the setup: a lost key would otherwise leave the reference search and the tested one
    // agreeing on the wrong page.
    ASSERT_EQ(page->KeyCount(), static_cast<Int32>(stored.size()));
    auto byValues = TQLXIndexKey::Create(layout_);
    // The extremes lie outside the keys of most spreads, so the first guess is also tried far
    // beyond either end.
    std::vector<Int32> probes = {lowest, highest, 0};
    for (const Int32 key : stored) {
      if (key != lowest) probes.push_back(key - 1);
      probes.push_back(key);
      if (key != highest) probes.push_back(key + 1);
    }
    for (const Int32 probe : probes) {
      SCOPED_TRACE(probe);
      byValues->SetPage(page.get());
      const Int32 expected = page->SearchExactKey(Key(probe), false, *byValues);
      Int32 at = -1;
      EXPECT_EQ(page->FindIntegerValue(probe, at), expected == 0);
      EXPECT_EQ(at, byValues->KeyIndex());
    }
  }
}

// The search from a starting key index ends exactly where the full search
// does, whatever the start (before, at, after the entry, outside the keys):
// the start only narrows the search, it never picks the entry.
TEST_F(IndexPageTest, AnEntrySearchFromAnyStartEndsAsTheFullSearch) {
  // Keys 10 to 400, enough for long gallops; 40 under rows 4, 6 and 8.
  auto leaf = NewPage(INDEX_PAGE_LEAF);
  // Row k / 10 gives key 40 row 4; the two inserts below add rows 6 and 8, for 42 entries under 40
  // keys.
  for (Int32 k = 10; k <= 400; k += 10) Insert(*leaf, k, k / 10);
  Insert(*leaf, 40, 6);
  Insert(*leaf, 40, 8);
  // Starts with the entries actually stored, so found and absent entries go through the same loop.
  Entries searches = Walk(*leaf);
  // Absent: below, between and above the keys; rows before, between and
  // after a key's duplicates.
  for (const Entry& e :
       Entries{{5, 0}, {15, 0}, {255, 0}, {999, 0}, {40, 0}, {40, 5}, {40, 9}, {400, 99}})
    searches.push_back(e);
  auto full = TQLXIndexKey::Create(layout_);
  full->SetPage(leaf.get());
  cursor_->SetPage(leaf.get());
  for (const Entry& e : searches) {
    const Int32 expected = leaf->SearchEntry(Key(e.first, e.second), *full);
    // With 40 keys the starts run from -2 to 41, two steps outside the valid indices 0 to 39 on
    // both sides.
    for (Int32 hint = -2; hint <= leaf->KeyCount() + 1; ++hint) {
      SCOPED_TRACE("key " + std::to_string(e.first) + " row " + std::to_string(e.second) +
                   " from " + std::to_string(hint));
      EXPECT_EQ(leaf->SearchEntryFrom(Key(e.first, e.second), hint, *cursor_), expected);
      EXPECT_EQ(cursor_->KeyIndex(), full->KeyIndex());
      EXPECT_EQ(cursor_->DuplicateIndex(), full->DuplicateIndex());
      // The same by the key's image.
      std::vector<UInt8> image(static_cast<std::size_t>(layout_.KeySize()));
      ASSERT_TRUE(layout_.EncodeKey(Key(e.first, e.second), image.data(), true));
      // The image holds the key alone; the row travels beside it, and both are needed to pick one
      // duplicate.
      EXPECT_EQ(leaf->SearchEntryImage(TQLXKeyImage{image.data(), e.second}, hint, *cursor_),
                expected);
      EXPECT_EQ(cursor_->KeyIndex(), full->KeyIndex());
      EXPECT_EQ(cursor_->DuplicateIndex(), full->DuplicateIndex());
    }
  }
}

TEST_F(IndexPageTextTest, LinearBoundsScanUnderAPartialLength) {
  auto page = NewPage();
  for (const char* word : {"apple", "apricot", "banana"}) InsertWord(*page, word, 1);
  (*source_)[0].SetAsString("apr");
  // Only the first 3 characters count: "app" is below "apr", "apricot" matches it and "banana" is
  // above, so the lower bound lands on apricot and the upper bound on banana. The linear scan must
  // end where the other search does.
  for (bool linear : {false, true}) {
    EXPECT_EQ(page->SearchLowerBound(*source_, 3, linear, *cursor_, false), 0);
    EXPECT_EQ((*cursor_)[0].GetAsString(), "apricot");
    EXPECT_EQ(page->SearchUpperBound(*source_, 3, linear, *cursor_, false), 1);
    EXPECT_EQ((*cursor_)[0].GetAsString(), "banana");
  }
}

TEST_F(IndexPageTest, ConsecutivePointersRunToABreakOrTheMaximum) {
  auto page = NewPage();
  // The row doubles as the key, so the entries stand in pointer order with 1008 missing.
  for (Int32 row : {5, 6, 7, 9}) Insert(*page, row, row);  // pointers 1005 ... 1009
  cursor_->First();
  // Counts the entry under the cursor as well: 1005, 1006 and 1007 make 3, and the cursor ends on
  // the last of the run, not on the entry that broke it.
  EXPECT_EQ(page->CountConsecutivePointers(*cursor_, 1, 10), 3);
  EXPECT_EQ(cursor_->GetPointer(), 1007);
  // Passing 2 runs backwards: from 1007 the run covers 1006 and 1005, again 3. Forwards it would
  // have been 1.
  EXPECT_EQ(page->CountConsecutivePointers(*cursor_, 2, 10), 3);
  cursor_->First();
  // The maximum of 2 stops the count although 1007 would continue the run.
  EXPECT_EQ(page->CountConsecutivePointers(*cursor_, 1, 2), 2);
  cursor_->Last();
  EXPECT_EQ(page->CountConsecutivePointers(*cursor_, 1, 10), 1);
}

// ---------------------------------------------------------------------------
// Split, merge and fill

class IndexPageSmallTest : public IndexPageTest {
 protected:
  // A leaf of 11 header bytes holds one integer key (7 bytes) with five
  // duplicate entries (40 bytes), not six.
  IndexPageSmallTest() : IndexPageTest(INDEX_TYPE_INDEX, 11 + 7 + 5 * 8) {}
};

TEST_F(IndexPageSmallTest, OneKeyWithTenDuplicatesSplitsInsideTheKey) {
  auto page = NewPage();
  // Ten duplicates need 11 + 7 + 80 = 98 bytes in a page of 58. InsertEntry lets the page grow
  // past its size, and it is up to the caller to split it.
  for (Int32 row = 1; row <= 10; ++row) Insert(*page, 42, row);
  EXPECT_TRUE(page->IsOverfull());
  auto right = NewPage();
  // With a single key there is no boundary between keys to split at, so both pages carry key 42
  // with five entries and are exactly full at 58 bytes.
  page->SplitInto(*right);
  EXPECT_EQ(Walk(*page), (Entries{{42, 1}, {42, 2}, {42, 3}, {42, 4}, {42, 5}}));
  EXPECT_EQ(Walk(*right), (Entries{{42, 6}, {42, 7}, {42, 8}, {42, 9}, {42, 10}}));
  EXPECT_FALSE(page->IsOverfull());
  EXPECT_FALSE(right->IsOverfull());
  // The buffer that grew during the inserts must be back at the page size after the split.
  EXPECT_EQ(page->Stream().Size(), page->PageSize());

  // Merged back: the caller first adds the right page's count to the key.
  cursor_->SetPage(page.get());
  cursor_->Last();
  cursor_->IncDuplicateCount(5);
  // True is passed because the right page's first key continues the left page's last one. The
  // primary key test below passes false, as its halves share no key.
  right->MergeInto(*page, true);
  EXPECT_EQ(right->KeyCount(), 0);
  Entries all;
  for (Int32 row = 1; row <= 10; ++row) all.emplace_back(42, row);
  EXPECT_EQ(Walk(*page), all);
}

TEST_F(IndexPageUniqueTest, SevenKeysSplitFourAndThreeAndMergeBack) {
  auto page = NewPage();
  for (Int32 key = 1; key <= 7; ++key) Insert(*page, key, key);
  const Entries all = Walk(*page);
  auto right = NewPage();
  page->SplitInto(*right);
  // An odd number of keys leaves the extra one on the left, so the right page starts with key 5.
  EXPECT_EQ(page->KeyCount(), 4);
  EXPECT_EQ(right->KeyCount(), 3);
  EXPECT_EQ(Walk(*right).front(), Entry(5, 5));
  right->MergeInto(*page, false);
  EXPECT_EQ(Walk(*page), all);
}

TEST_F(IndexPageTest, PagesFitTogetherUpToExactlyOnePage) {
  FakeOwner owner(session_, files_);
  TestIndexFile large(owner, 4096, layout_);
  // Used sizes 11 + keys x 7 + entries x 8.
  const auto filled = [&](Int32 keys, Int32 entries) {
    auto page = large.NewPage(INDEX_PAGE_LEAF);
    cursor_->SetPage(page.get());
    // The keys are used in turn and the row is the running number, so duplicates spread evenly and
    // no entry repeats.
    for (Int32 i = 0; i < entries; ++i) page->InsertEntry(Key(i % keys, i), 1000 + i, *cursor_);
    return page;
  };
  // 11 + 3 x 7 + 246 x 8 = 2000 and 11 + 3 x 7 + 258 x 8 = 2096 add up to exactly 4096. The third
  // page, 11 + 2 x 7 + 259 x 8 = 2097, is one byte too many.
  auto a = filled(3, 246);
  auto b = filled(3, 258);
  auto c = filled(2, 259);
  ASSERT_EQ(a->UsedSize(), 2000);
  ASSERT_EQ(b->UsedSize(), 2096);
  ASSERT_EQ(c->UsedSize(), 2097);
  EXPECT_TRUE(a->FitsWith(*b));
  EXPECT_TRUE(b->FitsWith(*a));
  EXPECT_FALSE(a->FitsWith(*c));
  // An entry is counted with a key of its own, 7 + 8 bytes: 4085 / 15 gives 272, and half of that
  // is 136.
  EXPECT_EQ(a->GetCapacity(), (4096 - 11) / 15);
  EXPECT_EQ(a->GetHalfCapacity(), a->GetCapacity() / 2);
  // The page has only 3 keys but 246 entries, so the number of keys is not what makes a page
  // underfull. One entry below half, 135, does.
  EXPECT_FALSE(a->IsUnderfull());
  EXPECT_TRUE(filled(1, a->GetHalfCapacity() - 1)->IsUnderfull());
}

// Inserting into the leaf level of a tree of pages, each split as soon as it
// is overfull, in pages of exactly the index's minimum size: every split
// ends, both halves fit, and no entry is lost.
TEST(IndexPageSplitTest, SplitsEndAndFitAtTheMinimumPageSize) {
  struct Shape {
    const char* name;
    TQLXIndexType type;
    TQLXIndexKeyColumn column;
    // Keys are drawn below this number, so against 400 steps a small range forces long runs of
    // duplicates that cross pages.
    Int32 keyRange;
  };
  TQLXIndexKeyColumn varchar;
  varchar.DataType = DT_CHAR;
  varchar.Length = 20;
  const std::vector<Shape> shapes = {
      {"integer keys, many duplicates", INDEX_TYPE_INDEX, IntegerKeyColumn(), 3},
      {"integer keys, few duplicates", INDEX_TYPE_INDEX, IntegerKeyColumn(), 1000},
      {"wide keys", INDEX_TYPE_INDEX, varchar, 50},
      {"primary key", INDEX_TYPE_PRIMARY_KEY, IntegerKeyColumn(), 100000},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    TQLXIndexKeyLayout layout(csAnsi, "I", shape.type, {shape.column});
    const Int32 pageSize = MinimumIndexPageSize(layout.KeySize());
    FaultFileManager files;
    FakeSession session;
    FakeOwner owner(session, files);
    TestIndexFile file(owner, pageSize, layout);
    auto source = TQLXContainedIndexKeyValues::Create(layout);
    auto cursor = TQLXIndexKey::Create(layout);
    std::vector<std::unique_ptr<TQLXIndexPage>> leaves;
    leaves.push_back(file.NewPage(INDEX_PAGE_LEAF));
    std::set<std::pair<std::string, Int32>> model;
    std::mt19937 random(11);
    for (Int32 step = 0; step < 400; ++step) {
      const Int32 key = static_cast<Int32>(random() % shape.keyRange);
      // A primary key's row follows from its key, while the other shapes use the step number,
      // which keeps entries with equal keys distinct.
      const Int32 row = shape.type == INDEX_TYPE_PRIMARY_KEY ? key : step;
      // Adding 100000 gives six digits throughout, so text order and number order agree and one
      // sorted model serves both column types.
      const std::string text = std::to_string(100000 + key);
      // Drawing the same key again would raise the duplicate key error, so the step is skipped.
      if (shape.type == INDEX_TYPE_PRIMARY_KEY && model.count({text, row})) continue;
      (*source)[0].SetAsString(text);
      source->SetRowId(row);
      // The leaf whose first entry is the last one not above the new entry.
      std::size_t at = 0;
      for (std::size_t i = 1; i < leaves.size(); ++i) {
        cursor->SetPage(leaves[i].get());
        const Int32 c = cursor->Compare(*source);
        // Duplicates of one key may span several leaves, so an equal first key is decided by its
        // row. If no later leaf qualifies, the first one takes the entry.
        if (c < 0 || (c == 0 && cursor->GetRowId() <= row)) at = i;
      }
      TQLXIndexPage& leaf = *leaves[at];
      cursor->SetPage(&leaf);
      // The pointer is row + 1 and is turned back into the row at the end, which works for the
      // primary key too without asking for a row identifier.
      leaf.InsertEntry(*source, row + 1, *cursor);
      model.insert({text, row});
      if (leaf.IsOverfull()) {
        auto right = file.NewPage(INDEX_PAGE_LEAF);
        leaf.SplitInto(*right);
        ASSERT_FALSE(leaf.IsOverfull());
        ASSERT_FALSE(right->IsOverfull());
        // An empty right page would break the leaf choice above, which reads the first entry of
        // the leaves after the first.
        ASSERT_GT(right->KeyCount(), 0);
        // The new page goes directly after the one it came from, which keeps the leaves in key
        // order. The leaf reference names the page itself and not the vector slot, so moving the
        // slots does not disturb it.
        leaves.insert(leaves.begin() + static_cast<std::ptrdiff_t>(at) + 1, std::move(right));
      }
    }
    std::vector<std::pair<std::string, Int32>> seen;
    for (auto& leaf : leaves) {
      cursor->SetPage(leaf.get());
      if (leaf->KeyCount() == 0) continue;
      // The body runs before Next is asked, so it needs at least one entry; empty leaves are
      // passed over above.
      do {
        seen.emplace_back((*cursor)[0].GetAsString(), cursor->GetPointer() - 1);
      } while (cursor->Next());
    }
    const std::vector<std::pair<std::string, Int32>> expected(model.begin(), model.end());
    EXPECT_EQ(seen, expected);
    // Makes sure that splitting really took place many times, since a single page would satisfy
    // the order check as well.
    EXPECT_GT(leaves.size(), 10u);
  }
}

// A page too small for any split point (below the index's minimum size) is
// refused instead of searched for one forever.
TEST(IndexPageSplitTest, APageWithNoFittingSplitPointIsRefused) {
  TQLXIndexKeyLayout layout(csAnsi, "I", INDEX_TYPE_INDEX, {TextColumn(20)});
  FaultFileManager files;
  FakeSession session;
  FakeOwner owner(session, files);
  TestIndexFile file(owner, 40, layout);
  auto source = TQLXContainedIndexKeyValues::Create(layout);
  auto cursor = TQLXIndexKey::Create(layout);
  auto page = file.NewPage(INDEX_PAGE_LEAF);
  cursor->SetPage(page.get());
  (*source)[0].SetAsString("word");
  // Both rows share one word, so the only place to split is between its two duplicates, and either
  // half would have to repeat the wide key.
  for (Int32 row : {1, 2}) {
    source->SetRowId(row);
    page->InsertEntry(*source, row, *cursor);
  }
  auto right = file.NewPage(INDEX_PAGE_LEAF);
  EXPECT_EQ(ErrorOf([&] { page->SplitInto(*right); }),
            std::make_pair(Int32{ecFileCorrupt},
                           CorruptText("No split point fits the index page 0")));
}

// ---------------------------------------------------------------------------
// Stored pages

TEST_F(IndexPageTest, PagesKeepTheirEntriesThroughTheFile) {
  file_.OpenOrCreate();
  Int32 leafNumber = 0;
  Int32 rootNumber = 0;
  {
    // Both block references end with this scope, before the cache is flushed and dropped.
    TQLXBlockRef leaf = file_.AllocatePage(INDEX_PAGE_LEAF);
    auto& page = static_cast<TQLXIndexPage&>(*leaf);
    page.SetPriorPage(77);
    // The key order is mixed on purpose of the later check: sorted entries must come back from the
    // file.
    for (const Entry& e : Entries{{3, 1}, {1, 2}, {3, 3}}) Insert(page, e.first, e.second);
    leafNumber = page.BlockNumber();
    TQLXBlockRef root = file_.AllocatePage(INDEX_PAGE_ROOT);
    Insert(static_cast<TQLXIndexPage&>(*root), 1, 2);
    rootNumber = root->BlockNumber();
  }
  // The flush has to come before the drop, so that the bytes read below and the pages fetched
  // after them come from the file.
  file_.Flush(false);
  file_.DropCache(false);
  const std::vector<UInt8> bytes = files_.Contents("db/T.QLXIdx");
  // The first 1024 bytes precede the pages, which are numbered from 1: page 1 starts at 1024 and
  // page 2 at 2048.
  const std::span<const UInt8> leafBytes(bytes.data() + 1024 + (leafNumber - 1) * 1024, 1024);
  EXPECT_EQ(LoadUInt8(leafBytes, index_page::TYPE), INDEX_PAGE_LEAF);
  EXPECT_EQ(LoadInt32LE(leafBytes, index_page::PRIOR_PAGE), 77);
  // Low byte of the count. It is 2 for keys 1 and 3, although the page holds three entries.
  EXPECT_EQ(leafBytes[9], 2);  // key count after the prior link
  const std::span<const UInt8> rootBytes(bytes.data() + 1024 + (rootNumber - 1) * 1024, 1024);
  // Without the four bytes of the prior link the key count moves from byte 9 to byte 5, and the
  // header shrinks from 11 to 7 bytes.
  EXPECT_EQ(rootBytes[5], 1);  // no prior link in a root with children

  TQLXBlockRef leaf = file_.GetPage(leafNumber);
  auto& page = static_cast<TQLXIndexPage&>(*leaf);
  EXPECT_EQ(page.GetHeaderSize(), 11);
  EXPECT_EQ(page.PriorPage(), 77);
  EXPECT_EQ(Walk(page), (Entries{{1, 2}, {3, 1}, {3, 3}}));
  TQLXBlockRef root = file_.GetPage(rootNumber);
  auto& rootPage = static_cast<TQLXIndexPage&>(*root);
  EXPECT_EQ(rootPage.GetHeaderSize(), 7);
  // Root and internal pages share the short header, and leaf and root leaf the long one, so these
  // changes of type leave the entries where they are.
  rootPage.SetPageType(INDEX_PAGE_INTERNAL);
  EXPECT_EQ(rootPage.GetHeaderSize(), 7);
  EXPECT_EQ(Walk(rootPage), (Entries{{1, 2}}));
  page.SetPageType(INDEX_PAGE_ROOT_LEAF);
  EXPECT_EQ(page.GetHeaderSize(), 11);
}

TEST_F(IndexPageTest, AMalformedStoredPageIsRefusedBeforeAnyUse) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, UInt8>> bytes;  // over a valid page
    std::string reason;
  };
  // The valid page: a leaf with key 1 (2 entries) and key 2 (1 entry).
  const std::vector<Case> cases = {
      {"a type above 3", {{4, 7}}, "Invalid index page 0 type (7)"},
      {"more keys than the page holds", {{9, 0xFF}, {10, 0x7F}},
       "Invalid index page 0 key count (32767)"},
      {"a duplicate count of 0", {{11 + 5, 0}}, "Invalid index page 0 duplicate count (0)"},
      {"entries past the page", {{11 + 5, 0xFF}, {11 + 6, 0xFF}},
       "Invalid index page 0 entry count (65536)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = NewPage();
    for (const Entry& e : Entries{{1, 1}, {1, 2}, {2, 3}}) Insert(*page, e.first, e.second);
    // The header must be in the page bytes before they are overwritten, or ReadHeader would not
    // see a valid page with just the chosen bytes changed.
    page->WriteHeader();
    for (const auto& [offset, value] : c.bytes) page->Bytes()[offset] = value;
    // Reading a bad header raises nothing; it marks the page invalid, and the error comes from the
    // first attempt to use it.
    page->ReadHeader();
    EXPECT_FALSE(page->IsValid());
    const auto refused = std::make_pair(Int32{ecFileCorrupt}, CorruptText(c.reason));
    // Placing a cursor, searching and inserting must report the same reason, so whichever comes
    // first names the damage.
    EXPECT_EQ(ErrorOf([&] { cursor_->SetPage(page.get()); }), refused);
    EXPECT_EQ(ErrorOf([&] { page->SearchInsertPosition(Key(1, 1), *cursor_); }), refused);
    EXPECT_EQ(ErrorOf([&] { page->InsertEntry(Key(1, 9), 1, *cursor_); }), refused);
    // A page taken for reuse is cleared and valid again.
    page->Reset();
    EXPECT_TRUE(page->IsValid());
  }
}

}  // namespace
}  // namespace qlx
