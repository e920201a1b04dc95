#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <iterator>
#include <random>
#include <utility>
#include <set>

#include "qlxbitmap.h"
#include "model_size.h"
#include "qlxerror.h"

namespace qlx {
namespace {

using Model = std::set<Int64>;

void SetRange(TQLXBitmap& bitmap, Int32 first, Int32 last) {
  for (Int64 n = first; n <= last; ++n) bitmap.SetBit(static_cast<Int32>(n));
}

void SetRange(TQLXSparseBitmap& bitmap, Int32 first, Int32 last) {
  for (Int64 n = first; n <= last; ++n) bitmap.SetBit(static_cast<Int32>(n));
}

// Counts its destructions so the tests can see which objects a bitmap freed.
struct Tracked : TQLXBitmapObject {
  explicit Tracked(int* destroyed) : destroyed(destroyed) {}
  ~Tracked() override { ++*destroyed; }
  int* destroyed;
};

// ---------------------------------------------------------------------------
// Plain bitmap

TEST(Bitmap, SearchesAtWordAndSizeEdges) {
  TQLXBitmap full;
  full.SetSize(4098);
  full.SetAll();
  Int64 n = 0;
  EXPECT_FALSE(full.FindNextClear(n));
  full.ClearBit(4097);
  n = 0;
  ASSERT_TRUE(full.FindNextClear(n));
  EXPECT_EQ(n, 4097);
  n = 4098;
  EXPECT_FALSE(full.FindNextSet(n));
  n = 4097;
  ASSERT_TRUE(full.FindNextSet(n));
  EXPECT_EQ(n, 4098);
  n = 4099;  // Size + 1 finds the last bit
  ASSERT_TRUE(full.FindPriorSet(n));
  EXPECT_EQ(n, 4098);

  TQLXBitmap one;
  one.SetSize(64);
  one.SetBit(1);
  n = 1;
  EXPECT_FALSE(one.FindPriorSet(n));
  n = 33;
  ASSERT_TRUE(one.FindPriorSet(n));
  EXPECT_EQ(n, 1);
  n = 1;
  EXPECT_FALSE(one.FindNextSet(n));
}

TEST(Bitmap, ResizingClearsBitsBeyondTheSmallerSize) {
  TQLXBitmap bitmap;
  bitmap.SetSize(64);
  SetRange(bitmap, 33, 64);
  bitmap.SetSize(40);
  EXPECT_EQ(bitmap.WordCount(), 2);
  EXPECT_EQ(bitmap.TailBits(), 8);
  EXPECT_EQ(bitmap.RoundedSize(), 64);
  EXPECT_EQ(bitmap.CountSetBits(), 8);
  bitmap.SetSize(64);
  EXPECT_EQ(bitmap.CountSetBits(), 8);
  for (Int32 n = 33; n <= 64; ++n) EXPECT_EQ(bitmap.GetBit(n), n <= 40) << n;

  // A shrink by whole words leaves the old words behind; growing back zeroes them.
  bitmap.SetSize(300);
  SetRange(bitmap, 1, 300);
  bitmap.SetSize(10);
  EXPECT_EQ(bitmap.WordCapacity(), 8);
  bitmap.SetSize(300);
  EXPECT_EQ(bitmap.CountSetBits(), 10);
  EXPECT_EQ(bitmap.WordCapacity(), 16);
}

TEST(Bitmap, WholeBitmapOperationsKeepBitsAboveSizeClear) {
  for (Int32 size : {40, 64}) {
    TQLXBitmap bitmap;
    bitmap.SetSize(size);
    bitmap.NotBitmap();
    EXPECT_EQ(bitmap.CountSetBits(), size);
    bitmap.ClearAll();
    bitmap.SetAll();
    EXPECT_EQ(bitmap.CountSetBits(), size);
    EXPECT_EQ(bitmap.Words()[bitmap.WordCount() - 1] == ~UInt32{0}, size == 64);

    TQLXBitmap odd;
    odd.SetSize(size);
    for (Int32 n = 1; n <= size; n += 2) odd.SetBit(n);
    TQLXBitmap copy;
    copy.Assign(odd);
    copy.AndBitmap(bitmap);
    EXPECT_EQ(copy.CountSetBits(), size / 2);
    copy.NotBitmap();
    copy.OrBitmap(odd);
    EXPECT_EQ(copy.CountSetBits(), size);
  }
}

// A bit outside 1..Size has no word: 0 and below would land before the array,
// Size + 1 in the spare capacity (or past it when Size fills the capacity).
// Such bits are ignored and never read as set.
TEST(Bitmap, BitsOutsideTheSizeAreIgnored) {
  for (Int32 size : {40, 256}) {
    for (bool full : {false, true}) {
      TQLXBitmap bitmap;
      bitmap.SetSize(size);
      if (full) bitmap.SetAll();
      const TQLXLongWordArray before = bitmap.Words();
      for (Int32 n : {0, -1, size + 1, INT32_MIN, INT32_MAX}) {
        bitmap.SetBit(n);
        EXPECT_FALSE(bitmap.GetBit(n)) << size << " " << n;
        bitmap.ClearBit(n);
        EXPECT_EQ(bitmap.Words(), before) << size << " " << n;
      }
      EXPECT_EQ(bitmap.CountSetBits(), full ? size : 0);
      EXPECT_EQ(bitmap.GetBit(size), full);
    }
  }
}

TEST(Bitmap, ExtendSetRun) {
  struct Case {
    Int32 size, first, last;  // set bits first..last
    Int64 n;
    Int32 count, max;
    bool result;
    Int64 endN;
    Int32 endCount;
  } cases[] = {
      {64, 1, 10, 0, 0, 3, true, 3, 3},        {64, 1, 2, 0, 0, 3, true, 2, 2},
      {64, 1, 10, 10, 0, 3, false, 10, 0},      // the bit after n is clear
      {100, 30, 70, 28, 0, 100, false, 28, 0},  // ... also when the run starts one later
      {100, 30, 70, 29, 0, 100, true, 70, 41},  // across two word boundaries
      {100, 30, 70, 29, 5, 20, true, 44, 20},   // count is not reset
      {100, 30, 70, 29, 25, 20, true, 70, 66},  // past max already: the whole run
      {70, 30, 70, 29, 0, 100, true, 70, 41},   // ends at Size
      {70, 30, 70, 70, 0, 100, false, 70, 0},
  };
  for (const auto& c : cases) {
    TQLXBitmap bitmap;
    bitmap.SetSize(c.size);
    SetRange(bitmap, c.first, c.last);
    Int64 n = c.n;
    Int32 count = c.count;
    EXPECT_EQ(bitmap.ExtendSetRun(n, count, c.max), c.result) << c.n << " " << c.max;
    EXPECT_EQ(n, c.endN) << c.n << " " << c.max;
    EXPECT_EQ(count, c.endCount) << c.n << " " << c.max;
  }
}

// Every operation against a std::set, on random sizes around word edges.
TEST(Bitmap, RandomizedAgainstModel) {
  std::mt19937 random(20240611);
  auto below = [&](Int64 bound) { return static_cast<Int64>(random() % bound); };
  for (int round = 0; round < 60; ++round) {
    Int32 size = static_cast<Int32>(1 + below(200));
    TQLXBitmap bitmap;
    bitmap.SetSize(size);
    Model model;
    auto randomOther = [&](TQLXBitmap& other, Model& otherModel) {
      other.SetSize(size);
      for (int i = 0; i < 40; ++i) {
        Int64 n = 1 + below(size);
        other.SetBit(static_cast<Int32>(n));
        otherModel.insert(n);
      }
    };
    for (int step = 0; step < 400; ++step) {
      Int64 n = 1 + below(size);
      switch (below(12)) {
        case 0:
        case 1:
        case 2:
          bitmap.SetBit(static_cast<Int32>(n));
          model.insert(n);
          break;
        case 3:
          bitmap.ClearBit(static_cast<Int32>(n));
          model.erase(n);
          break;
        case 4: {
          TQLXBitmap other;
          Model otherModel;
          randomOther(other, otherModel);
          if (below(2) == 0) {
            bitmap.AndBitmap(other);
            Model both;
            for (Int64 m : model)
              if (otherModel.count(m)) both.insert(m);
            model = both;
          } else {
            bitmap.OrBitmap(other);
            model.insert(otherModel.begin(), otherModel.end());
          }
          break;
        }
        case 5: {
          bitmap.NotBitmap();
          Model inverse;
          for (Int64 m = 1; m <= size; ++m)
            if (!model.count(m)) inverse.insert(m);
          model = inverse;
          break;
        }
        case 6: {
          size = static_cast<Int32>(1 + below(200));
          bitmap.SetSize(size);
          model.erase(model.upper_bound(size), model.end());
          break;
        }
        case 7: {
          TQLXBitmap copy;
          copy.Assign(bitmap);
          bitmap.SetSize(static_cast<Int32>(1 + below(200)));
          bitmap.SetAll();
          bitmap.Assign(copy);
          break;
        }
        default:
          break;
      }
      ASSERT_EQ(bitmap.CountSetBits(), static_cast<Int32>(model.size()));
      Int64 from = below(size + 1);
      Int64 found = from;
      auto next = model.upper_bound(from);
      ASSERT_EQ(bitmap.FindNextSet(found), next != model.end()) << from;
      if (next != model.end()) {
        ASSERT_EQ(found, *next);
      }
      Int64 clear = from + 1;
      while (model.count(clear)) ++clear;
      found = from;
      ASSERT_EQ(bitmap.FindNextClear(found), clear <= size) << from;
      if (clear <= size) {
        ASSERT_EQ(found, clear);
      }
      Int64 before = 1 + below(size + 1);
      found = before;
      auto prior = model.lower_bound(before);
      ASSERT_EQ(bitmap.FindPriorSet(found), prior != model.begin()) << before;
      if (prior != model.begin()) {
        ASSERT_EQ(found, *std::prev(prior));
      }
      // The run, bit by bit.
      Int32 startCount = static_cast<Int32>(below(4));
      Int32 max = static_cast<Int32>(below(40));
      Int64 runN = from, expectN = from;
      Int32 count = startCount, expectCount = startCount;
      bool expectAdded = false;
      for (Int64 c = from + 1; c <= size && model.count(c); ++c) {
        expectN = c;
        expectAdded = true;
        if (++expectCount == max) break;
      }
      ASSERT_EQ(bitmap.ExtendSetRun(runN, count, max), expectAdded);
      ASSERT_EQ(runN, expectN);
      ASSERT_EQ(count, expectCount);
    }
  }
}

// ---------------------------------------------------------------------------
// Sparse bitmap

TEST(SparseBitmap, FindNextAndPriorSkipAbsentChildren) {
  TQLXSparseBitmap bitmap(true, true);
  bitmap.SetSize(100000);
  bitmap.SetBit(5);
  bitmap.SetBit(70000);
  struct Case {
    Int64 from;
    bool found;
    Int64 answer;
  } next[] = {{0, true, 5},
              {5, true, 70000},
              {69999, true, 70000},
              {70000, false, 0},
              {100000, false, 0}},
    prior[] = {{100001, true, 70000}, {70000, true, 5}, {6, true, 5}, {5, false, 0}, {0, false, 0}};
  for (const auto& c : next) {
    Int64 n = c.from;
    ASSERT_EQ(bitmap.FindNext(n), c.found) << c.from;
    EXPECT_EQ(n, c.found ? c.answer : c.from) << c.from;
  }
  for (const auto& c : prior) {
    Int64 n = c.from;
    ASSERT_EQ(bitmap.FindPrior(n), c.found) << c.from;
    EXPECT_EQ(n, c.found ? c.answer : c.from) << c.from;
  }
  // A member beyond Size is not found: the search stops at once when n >= Size.
  bitmap.SetSize(5);
  Int64 n = 5;
  EXPECT_FALSE(bitmap.FindNext(n));
}

TEST(SparseBitmap, FindNextClear) {
  struct Case {
    Int32 size, first, last;
    Int64 from;
    bool found;
    Int64 answer;
  } cases[] = {
      {300, 1, 300, 0, true, 301},  // Size + 1 when every row is a member
      {500, 1, 256, 0, true, 257},  // leaf 2 does not exist
      {500, 1, 256, 300, true, 301},
      {1000, 257, 300, 0, true, 1},
      {1000, 257, 300, 256, true, 301},  // leaf 1 is missing, but 257 is a member
      {1000, 257, 300, 255, true, 256},
      {200000, 65281, 65600, 65280, true, 65601},  // across a level-2 node
      {300, 1, 300, 300, false, 0},
  };
  for (const auto& c : cases) {
    TQLXSparseBitmap bitmap(true, true);
    bitmap.SetSize(c.size);
    SetRange(bitmap, c.first, c.last);
    Int64 n = c.from;
    ASSERT_EQ(bitmap.FindNextClear(n), c.found) << c.first << " " << c.from;
    EXPECT_EQ(n, c.found ? c.answer : c.from) << c.first << " " << c.from;
  }
}

TEST(SparseBitmap, RunsCrossChildBoundaries) {
  struct Case {
    std::vector<std::pair<Int32, Int32>> ranges;
    bool forward;
    Int64 from;
    Int32 max, expected;
  } cases[] = {
      {{{255, 258}}, true, 254, 10, 4},
      {{{255, 258}}, true, 254, 2, 2},
      {{{255, 258}}, false, 259, 10, 4},
      {{{255, 258}}, false, 1, 10, 1},
      {{{255, 258}}, true, 258, 10, 1},           // no member after n
      {{{255, 258}}, true, 1000, 10, 1},          // n >= Size
      {{{1, 10}, {257, 260}}, true, 0, 100, 10},  // the gap 11..256 ends the run
      {{{255, 256}, {300, 300}}, true, 254, 10, 2},
      {{{250, 256}, {258, 260}}, false, 261, 10, 3},
      {{{65530, 65545}}, true, 65529, 100, 16},  // across a level-2 node
      {{{65530, 65545}}, false, 65546, 100, 16},
      {{{65530, 65545}}, false, 65546, 7, 7},
  };
  for (const auto& c : cases) {
    TQLXSparseBitmap bitmap(true, true);
    bitmap.SetSize(1000000);
    if (c.from == 1000) bitmap.SetSize(1000);
    for (auto [first, last] : c.ranges) SetRange(bitmap, first, last);
    Int32 run =
        c.forward ? bitmap.CountRunForward(c.from, c.max) : bitmap.CountRunBackward(c.from, c.max);
    EXPECT_EQ(run, c.expected) << c.ranges.front().first << (c.forward ? " fwd " : " back ")
                               << c.from << " " << c.max;
  }
}

TEST(SparseBitmap, ClearingTheLastMemberPrunesOrKeepsNodes) {
  for (bool prune : {true, false}) {
    TQLXSparseBitmap bitmap(prune, true);
    bitmap.SetSize(20000000);
    bitmap.SetBit(300);
    bitmap.SetBit(301);
    EXPECT_FALSE(bitmap.ClearBit(300, true));
    EXPECT_FALSE(bitmap.ClearBit(5, true));  // not a member
    const TQLXSparseBitmapNode* level1 = bitmap.Root().ChildEntry(1);
    ASSERT_NE(level1, nullptr);
    EXPECT_TRUE(bitmap.ClearBit(301, true));
    EXPECT_EQ(bitmap.Count(), 0);
    EXPECT_EQ(bitmap.Root().Bitmap().CountSetBits(), 0);
    EXPECT_EQ(bitmap.Root().ChildEntry(1) == nullptr, prune);
    if (!prune) {
      bitmap.SetBit(7);
      EXPECT_EQ(bitmap.Root().ChildEntry(1), level1);
      Int64 n = 0;
      ASSERT_TRUE(bitmap.FindNext(n));
      EXPECT_EQ(n, 7);
      EXPECT_FALSE(bitmap.FindNext(n));  // the kept leaf forgot 301
    } else {
      // The pruned nodes serve the next child made, wherever it goes: a
      // member taken and let go again and again makes no node after the
      // first. 16777223 lies under the root's second child.
      bitmap.SetBit(16777223);
      EXPECT_EQ(bitmap.Root().ChildEntry(2), level1);
      EXPECT_EQ(bitmap.Count(), 1);
      Int64 n = 0;
      ASSERT_TRUE(bitmap.FindNext(n));
      EXPECT_EQ(n, 16777223);
      EXPECT_FALSE(bitmap.FindNext(n));  // the reused nodes forgot 300 and 301
    }
  }
}

TEST(SparseBitmap, ObjectsFollowTheirMembers) {
  int destroyed = 0;
  {
    TQLXSparseBitmap bitmap(true, true);
    bitmap.SetSize(1000);
    auto* a = new Tracked(&destroyed);
    auto* b = new Tracked(&destroyed);
    bitmap.SetBitObject(10, a, false);
    bitmap.SetBitObject(10, b, false);  // replaces a without freeing it
    EXPECT_EQ(destroyed, 0);
    bitmap.SetBitObject(10, a, true);  // frees b
    EXPECT_EQ(destroyed, 1);
    bitmap.SetBitObject(10, a, true);  // the same object again is kept
    EXPECT_EQ(destroyed, 1);
    TQLXBitmapObject* obj = nullptr;
    ASSERT_TRUE(bitmap.GetBitObject(10, obj));
    EXPECT_EQ(obj, a);
    obj = b;
    EXPECT_FALSE(bitmap.GetBitObject(11, obj));
    EXPECT_EQ(obj, b);  // untouched

    // Cleared without freeing, the object goes back to the caller.
    bitmap.ClearBit(10, false);
    EXPECT_EQ(destroyed, 1);
    bitmap.SetBit(10);
    obj = b;
    ASSERT_TRUE(bitmap.GetBitObject(10, obj));
    EXPECT_EQ(obj, nullptr);
    delete a;
    EXPECT_EQ(destroyed, 2);

    bitmap.SetBitObject(500, new Tracked(&destroyed), true);
    bitmap.SetBitObject(20, new Tracked(&destroyed), true);
    Int64 n = 10;
    ASSERT_TRUE(bitmap.FindNextObject(n, obj));
    EXPECT_EQ(n, 20);
    EXPECT_NE(obj, nullptr);
    bitmap.ClearBit(20, true);
    EXPECT_EQ(destroyed, 3);

    // A set operation that removes a member frees its object.
    TQLXSparseBitmap keep(true, true);
    keep.SetSize(1000);
    keep.SetBit(10);
    EXPECT_TRUE(bitmap.AndBitmap(keep));
    EXPECT_EQ(destroyed, 4);
    bitmap.SetBit(500);
    EXPECT_TRUE(bitmap.GetBitObject(500, obj));
    EXPECT_EQ(obj, nullptr);

    bitmap.SetBitObject(600, new Tracked(&destroyed), true);
    bitmap.SetBitObject(70000, new Tracked(&destroyed), true);
    bitmap.ClearAll();
    EXPECT_EQ(destroyed, 6);
    EXPECT_EQ(bitmap.Count(), 0);
    bitmap.SetBitObject(9, new Tracked(&destroyed), true);
  }
  EXPECT_EQ(destroyed, 7);  // the last one went with the bitmap

  // Without ownership nothing is ever freed.
  Tracked stays(&destroyed);
  {
    TQLXSparseBitmap borrowed(true, false);
    borrowed.SetSize(10);
    borrowed.SetBitObject(1, &stays, true);
    borrowed.SetBitObject(1, new Tracked(&destroyed), true);
    TQLXBitmapObject* obj = nullptr;
    borrowed.GetBitObject(1, obj);
    delete obj;
  }
  EXPECT_EQ(destroyed, 8);
}

TEST(SparseBitmap, AssignCopiesMembersButRefusesToShareOwnedObjects) {
  int destroyed = 0;
  TQLXSparseBitmap source(true, true);
  source.SetSize(200000);
  SetRange(source, 250, 260);
  source.SetBit(100000);
  TQLXSparseBitmap target(true, true);
  target.SetBitObject(70000, new Tracked(&destroyed), true);
  target.SetBit(5);
  target.Assign(source);
  EXPECT_EQ(destroyed, 1);  // the target's own object went with its member
  EXPECT_EQ(target.Size(), 200000);
  EXPECT_EQ(target.Count(), 12);
  EXPECT_FALSE(target.GetBit(5));
  EXPECT_FALSE(target.GetBit(70000));
  Int64 n = 200001;
  ASSERT_TRUE(target.FindPrior(n));
  EXPECT_EQ(n, 100000);

  source.SetBitObject(255, new Tracked(&destroyed), true);
  EXPECT_THROW(target.Assign(source), EQLXRuntimeError);
  EXPECT_EQ(target.Count(), 12);
  TQLXSparseBitmap borrowing(true, false);
  EXPECT_THROW(borrowing.Assign(source), EQLXRuntimeError);

  // Between two sets that own nothing, references are copied.
  Tracked shared(&destroyed);
  TQLXSparseBitmap plain(true, false), copy(false, false);
  plain.SetSize(10);
  plain.SetBitObject(3, &shared, false);
  copy.Assign(plain);
  TQLXBitmapObject* obj = nullptr;
  ASSERT_TRUE(copy.GetBitObject(3, obj));
  EXPECT_EQ(obj, &shared);
}

// A set cleared with its nodes kept, then assigned or filled again, again
// and again (a join's filter per outer row): the nodes a member left stay
// behind emptied, and no member of an earlier round shows in a later one,
// whether the set prunes or not.
TEST(SparseBitmap, ClearingKeepingNodesAndAssigningAgainForgetEarlierMembers) {
  std::mt19937 random(11);
  for (bool prune : {true, false}) {
    TQLXSparseBitmap filter(prune, false), cursor(prune, false);
    filter.SetSize(20000000);
    cursor.SetSize(20000000);
    for (int round = 0; round < 40; ++round) {
      SCOPED_TRACE(round);
      std::set<Int64> expected;
      filter.ClearKeepingNodes();
      // A few members spread far apart, some on the same leaf as others.
      for (int i = 0; i < 8; ++i) {
        const Int64 n = 1 + static_cast<Int64>(random() % 20000000);
        for (Int64 m : {n, std::min<Int64>(n + 1, 20000000)}) {
          filter.SetBit(static_cast<Int32>(m));
          expected.insert(m);
        }
      }
      cursor.Assign(filter);
      for (const TQLXSparseBitmap* set : {&filter, &cursor}) {
        std::set<Int64> seen;
        for (Int64 n = 0; set->FindNext(n);) seen.insert(n);
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(set->Count(), static_cast<Int32>(expected.size()));
      }
    }
    // The kept level-1 entry is the one the next member under it takes.
    filter.ClearKeepingNodes();
    EXPECT_EQ(filter.Count(), 0);
    const TQLXSparseBitmapNode* kept = filter.Root().ChildEntry(1);
    filter.SetBit(7);
    if (kept != nullptr) {
      EXPECT_EQ(filter.Root().ChildEntry(1), kept);
    }
  }
}

TEST(SparseBitmap, SetOperationsStayWithinSize) {
  TQLXSparseBitmap bitmap(true, true);
  bitmap.SetSize(1000);
  EXPECT_TRUE(bitmap.NotBitmap());
  EXPECT_EQ(bitmap.Count(), 1000);
  Int64 n = 1000;
  EXPECT_FALSE(bitmap.FindNext(n));
  n = 999;
  ASSERT_TRUE(bitmap.FindNext(n));
  EXPECT_EQ(n, 1000);
  EXPECT_FALSE(bitmap.NotBitmap());
  EXPECT_EQ(bitmap.Root().Bitmap().CountSetBits(), 0);

  // Members above Size go with the operation.
  bitmap.SetBit(1500);
  bitmap.SetBit(900);
  bitmap.SetAll();
  EXPECT_EQ(bitmap.Count(), 1000);
  EXPECT_FALSE(bitmap.GetBit(1500));
  bitmap.SetBit(1501);
  EXPECT_FALSE(bitmap.GetBit(1500));  // a reused node does not bring it back

  TQLXSparseBitmap none(true, true);
  none.SetSize(1000);
  EXPECT_FALSE(bitmap.AndBitmap(none));
  EXPECT_EQ(bitmap.Count(), 0);
  EXPECT_FALSE(bitmap.OrBitmap(none));
}

// A flat bitmap handed over in one pass gives the members that setting its
// bits one by one gives: across leaves and inner nodes, added to members
// already there, and none beyond Size; copied back, it is the members again.
TEST(SparseBitmap, FlatCopiesInAndOutKeepTheMembers) {
  std::mt19937 random(5);
  for (Int32 size : {1, 31, 256, 257, 70001, 16777300}) {
    TQLXBitmap flat;
    flat.SetSize(size + 40);
    TQLXSparseBitmap expected(true, false);
    TQLXSparseBitmap bitmap(true, false);
    expected.SetSize(size);
    bitmap.SetSize(size);
    for (Int32 i = 0; i < 3000; ++i) {
      const auto n = static_cast<Int32>(random() % static_cast<UInt32>(size + 40)) + 1;
      flat.SetBit(n);
      if (n <= size) expected.SetBit(n);
    }
    bitmap.SetBit(size);
    expected.SetBit(size);
    flat.SetBit(size + 1);
    bitmap.OrFlat(flat);
    EXPECT_EQ(bitmap.Count(), expected.Count()) << size;
    Int64 a = 0;
    Int64 b = 0;
    for (bool more = bitmap.FindNext(a); more; more = bitmap.FindNext(a)) {
      ASSERT_TRUE(expected.FindNext(b)) << size;
      ASSERT_EQ(a, b) << size;
    }
    EXPECT_FALSE(expected.FindNext(b)) << size;
    // And back: the flat copy holds exactly the members.
    TQLXBitmap copy;
    copy.SetSize(size);
    copy.SetBit(1);
    bitmap.CopyToFlat(copy);
    EXPECT_EQ(copy.CountSetBits(), bitmap.Count()) << size;
    for (Int64 n = 0; bitmap.FindNext(n);) ASSERT_TRUE(copy.GetBit(static_cast<Int32>(n))) << size;
  }
}

// A flat bitmap whose members lie in a span hands over just that span's
// leaves, with the members the whole pass gives, and clears just the words
// of the span; spans that start or end inside a leaf or a word included.
TEST(SparseBitmap, ASpanOfAFlatBitmapCopiesAndClearsLikeTheWhole) {
  std::mt19937 random(7);
  const Int32 size = 70001;
  for (const auto& [first, last] : {std::pair{1, 1}, std::pair{250, 260}, std::pair{300, 9000},
                                    std::pair{65000, 70001}}) {
    TQLXBitmap flat;
    flat.SetSize(size);
    for (Int32 i = 0; i < 200; ++i)
      flat.SetBit(first + static_cast<Int32>(random() % static_cast<UInt32>(last - first + 1)));
    flat.SetBit(first);
    flat.SetBit(last);
    TQLXSparseBitmap whole(true, false), span(true, false);
    whole.SetSize(size);
    span.SetSize(size);
    whole.OrFlat(flat);
    span.OrFlat(flat, first, last);
    EXPECT_EQ(span.Count(), whole.Count()) << first;
    for (Int64 n = 0; whole.FindNext(n);) ASSERT_TRUE(span.GetBit(static_cast<Int32>(n))) << first;
    flat.ClearWordsOf(first, last);
    EXPECT_EQ(flat.CountSetBits(), 0) << first;
  }
}

// Row 0 (a row not stored yet) and negative numbers are never members: without
// the check they walked down child 1 (or a negative child) and wrote before the
// leaf's words and into object entry 0.
TEST(SparseBitmap, NumbersBelowOneAreIgnored) {
  int destroyed = 0;
  TQLXSparseBitmap bitmap(true, true);
  bitmap.SetSize(1000);
  bitmap.SetBitObject(5, new Tracked(&destroyed), true);
  for (Int32 n : {0, -1, -300, INT32_MIN}) {
    bitmap.SetBit(n);
    Tracked refused(&destroyed);  // not taken: it stays the caller's
    bitmap.SetBitObject(n, &refused, true);
    EXPECT_FALSE(bitmap.GetBit(n)) << n;
    TQLXBitmapObject* obj = &refused;
    EXPECT_FALSE(bitmap.GetBitObject(n, obj)) << n;
    EXPECT_EQ(obj, &refused) << n;
    EXPECT_FALSE(bitmap.ClearBit(n, true)) << n;
    EXPECT_EQ(bitmap.Count(), 1) << n;
    EXPECT_EQ(bitmap.Root().Bitmap().CountSetBits(), 1) << n;
  }
  EXPECT_EQ(destroyed, 4);  // only the refused objects, by their own scope
  Int64 n = 0;
  ASSERT_TRUE(bitmap.FindNext(n));
  EXPECT_EQ(n, 5);
  EXPECT_TRUE(bitmap.ClearBit(5, true));
  EXPECT_EQ(destroyed, 5);
}

// The largest set, the row-lock sets': searches start from and answer Size + 1.
TEST(SparseBitmap, ArithmeticAtTheLargestSize) {
  const Int64 size = INT32_MAX;
  TQLXSparseBitmap locks(true, true);
  locks.SetSize(INT32_MAX);
  SetRange(locks, INT32_MAX - 2, INT32_MAX);
  Int64 n = size - 3;
  ASSERT_TRUE(locks.FindNextClear(n));
  EXPECT_EQ(n, size + 1);
  n = size + 1;
  ASSERT_TRUE(locks.FindPrior(n));
  EXPECT_EQ(n, size);
  n = size - 1;
  ASSERT_TRUE(locks.FindNext(n));
  EXPECT_EQ(n, size);
  EXPECT_FALSE(locks.FindNext(n));
  EXPECT_EQ(locks.CountRunBackward(size + 1, 10), 3);
  EXPECT_EQ(locks.CountRunForward(size - 3, 10), 3);
  EXPECT_EQ(locks.Count(), 3);
  locks.SetBit(1);
  TQLXSparseBitmap other(true, true);
  other.SetSize(INT32_MAX);
  other.SetBit(INT32_MAX);
  EXPECT_TRUE(locks.AndBitmap(other));
  EXPECT_EQ(locks.Count(), 1);
  EXPECT_TRUE(locks.ClearBit(INT32_MAX, true));
}

// A search starts in the leaf the last one ended in: every change that may
// free that leaf or keep it for another place must make it forget it, and
// a change that leaves the nodes in place must show in it.
TEST(SparseBitmap, ASearchAfterAChangeSeesTheChange) {
  for (bool prune : {true, false}) {
    SCOPED_TRACE(prune ? "pruning" : "keeping nodes");
    TQLXSparseBitmap bitmap(prune, false);
    bitmap.SetSize(100000);
    for (const Int32 member : {10, 20, 300, 600}) bitmap.SetBit(member);
    // The second leaf empties first and is kept for reuse: the first leaf,
    // emptied after the search found a member in it, is freed when pruning.
    bitmap.ClearBit(300, false);
    Int64 n = 0;
    ASSERT_TRUE(bitmap.FindNext(n));
    ASSERT_EQ(n, 10);
    bitmap.ClearBit(10, false);
    bitmap.ClearBit(20, false);
    n = 15;
    ASSERT_TRUE(bitmap.FindNext(n));
    EXPECT_EQ(n, 600);
    bitmap.ClearBit(600, false);
    bitmap.SetBit(10);
    bitmap.SetBit(20);
    n = 0;
    ASSERT_TRUE(bitmap.FindNext(n));
    ASSERT_EQ(n, 10);
    // The first leaf empties; a member far off takes its node.
    bitmap.ClearBit(10, false);
    bitmap.ClearBit(20, false);
    bitmap.SetBit(5000);
    n = 15;
    ASSERT_TRUE(bitmap.FindNext(n));
    EXPECT_EQ(n, 5000);
    struct Case {
      const char* change;
      std::function<void()> apply;
      Int64 from, found;
    };
    const Case cases[] = {
        {"member added after", [&] { bitmap.SetBit(5001); }, 5000, 5001},
        {"member cleared", [&] { bitmap.ClearBit(5001, false); }, 5000, 0},
        {"set emptied", [&] { bitmap.ClearAll(); }, 0, 0},
        {"member in a new leaf", [&] { bitmap.SetBit(9000); }, 0, 9000},
        // Rebuilt keeping its nodes (a join's filter per outer row): the leaf
        // last found in stays where it was and is read as it is now.
        {"rebuilt, a member before the last found",
         [&] {
           bitmap.ClearKeepingNodes();
           bitmap.SetBit(8999);
         },
         8970, 8999},
        {"rebuilt, the leaf last found in left empty",
         [&] {
           bitmap.ClearKeepingNodes();
           bitmap.SetBit(9300);
         },
         8970, 9300},
        {"member set between the start and the last found", [&] { bitmap.SetBit(9250); }, 9220,
         9250},
        {"rebuilt empty", [&] { bitmap.ClearKeepingNodes(); }, 9220, 0},
        // Past the last member of the leaf found in: the next one up the path.
        {"a member after in the leaf found in", [&] { bitmap.SetBit(9240); }, 9220, 9240},
        {"the next member under another node", [&] { bitmap.SetBit(70000); }, 9240, 70000},
        {"the next member in the next leaf", [&] { bitmap.SetBit(70300); }, 70000, 70300},
        {"no member after the last", [] {}, 70300, 0},
    };
    for (const Case& c : cases) {
      c.apply();
      n = c.from;
      EXPECT_EQ(bitmap.FindNext(n), c.found != 0) << c.change;
      EXPECT_EQ(n, c.found != 0 ? c.found : c.from) << c.change;
    }
  }
}

// Picks numbers around node edges: leaf (256), level-2 (65,536) and level-1
// (16,777,216) boundaries, so that every search crosses them.
Int64 ClusteredNumber(std::mt19937& random, Int64 size) {
  static const Int64 centres[] = {1, 256, 512, 65536, 131072, 16777216, 16777216 + 65536};
  Int64 centre = centres[random() % std::size(centres)];
  Int64 n = centre - 300 + static_cast<Int64>(random() % 600);
  if (random() % 8 == 0) n = 1 + static_cast<Int64>(random() % size);
  return std::clamp<Int64>(n, 1, size);
}

void CheckAgainstModel(const TQLXSparseBitmap& bitmap, const Model& model, Int64 probe) {
  const Int64 size = bitmap.Size();
  if (probe >= 1) {  // membership expects a row number
    ASSERT_EQ(bitmap.GetBit(static_cast<Int32>(probe)), model.count(probe) > 0) << probe;
  }
  Int64 n = probe;
  auto next = model.upper_bound(probe);
  bool hasNext = next != model.end() && probe < size;
  ASSERT_EQ(bitmap.FindNext(n), hasNext) << probe;
  ASSERT_EQ(n, hasNext ? *next : probe) << probe;
  n = probe;
  auto prior = model.lower_bound(probe);
  ASSERT_EQ(bitmap.FindPrior(n), prior != model.begin()) << probe;
  ASSERT_EQ(n, prior != model.begin() ? *std::prev(prior) : probe) << probe;
  Int64 clear = probe + 1;
  while (model.count(clear)) ++clear;
  n = probe;
  ASSERT_EQ(bitmap.FindNextClear(n), probe < size) << probe;
  ASSERT_EQ(n, probe < size ? clear : probe) << probe;
  Int32 forward = 0, backward = 0;
  for (Int64 c = probe + 1; forward < 50 && model.count(c); ++c) ++forward;
  for (Int64 c = probe - 1; backward < 50 && model.count(c); --c) ++backward;
  ASSERT_EQ(bitmap.CountRunForward(probe, 50), probe >= size ? 1 : std::max(forward, 1)) << probe;
  ASSERT_EQ(bitmap.CountRunBackward(probe, 50), std::max(backward, 1)) << probe;
}

void RunSparseModel(std::mt19937& random, Int64 size, bool prune, bool complement) {
  TQLXSparseBitmap bitmap(prune, true);
  bitmap.SetSize(static_cast<Int32>(size));
  Model model;
  auto fillOther = [&](TQLXSparseBitmap& other, Model& otherModel) {
    other.SetSize(static_cast<Int32>(size));
    for (int i = 0; i < 300; ++i) {
      Int64 n = ClusteredNumber(random, size);
      other.SetBit(static_cast<Int32>(n));
      otherModel.insert(n);
    }
  };
  const int steps = testing::ModelSize(1500);
  for (int step = 0; step < steps; ++step) {
    Int64 n = ClusteredNumber(random, size);
    switch (random() % 20) {
      case 0: {
        TQLXSparseBitmap other(true, true);
        Model otherModel;
        fillOther(other, otherModel);
        Model both;
        for (Int64 m : model)
          if (otherModel.count(m)) both.insert(m);
        model = both;
        ASSERT_EQ(bitmap.AndBitmap(other), !model.empty());
        break;
      }
      case 1: {
        TQLXSparseBitmap other(false, true);
        Model otherModel;
        fillOther(other, otherModel);
        model.insert(otherModel.begin(), otherModel.end());
        ASSERT_EQ(bitmap.OrBitmap(other), !model.empty());
        break;
      }
      case 2:
        if (complement) {
          Model inverse;
          for (Int64 m = 1; m <= size; ++m)
            if (!model.count(m)) inverse.insert(m);
          model = inverse;
          ASSERT_EQ(bitmap.NotBitmap(), !model.empty());
        } else {
          bitmap.ClearAll();
          model.clear();
        }
        break;
      case 3: {
        TQLXSparseBitmap copy(!prune, true);
        copy.Assign(bitmap);
        bitmap.ClearAll();
        bitmap.SetBit(1);
        bitmap.Assign(copy);
        break;
      }
      case 4:
      case 5:
      case 6:
      case 7: {
        bool emptied = model.size() == 1 && model.count(n);
        ASSERT_EQ(bitmap.ClearBit(static_cast<Int32>(n), true), emptied) << n;
        model.erase(n);
        break;
      }
      default:
        bitmap.SetBit(static_cast<Int32>(n));
        model.insert(n);
        break;
    }
    ASSERT_EQ(bitmap.Count(), static_cast<Int32>(model.size()));
    CheckAgainstModel(bitmap, model, ClusteredNumber(random, size) - 1);
    CheckAgainstModel(bitmap, model, ClusteredNumber(random, size) + 1);
    CheckAgainstModel(bitmap, model, ClusteredNumber(random, size) / 256 * 256);  // a leaf edge
  }
  // A full walk in both directions.
  Model walked;
  for (Int64 n = 0; bitmap.FindNext(n);) walked.insert(n);
  ASSERT_EQ(walked, model);
  walked.clear();
  for (Int64 n = size + 1; bitmap.FindPrior(n);) walked.insert(n);
  ASSERT_EQ(walked, model);
}

TEST(SparseBitmap, RandomizedAgainstModel) {
  std::mt19937 random(77003);
  for (bool prune : {true, false}) {
    SCOPED_TRACE(prune ? "pruning" : "keeping nodes");
    RunSparseModel(random, 70000, prune, true);
    RunSparseModel(random, 16777216 + 70000, prune, false);
  }
}

}  // namespace
}  // namespace qlx
