// The index navigator against a model: seeded random inserts and deletes in
// one index, with the tree, the header and every read checked against a
// std::multimap of the same entries. QLX_FULL_TRIALS=1 runs many more
// operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "qlxerrorcodes.h"
#include "qlxindex.h"
#include "qlxindexnav.h"
#include "storage_test_tools.h"

namespace qlx {
namespace {

using testing::ErrorOf;
using testing::FaultFileManager;
using testing::IndexTreeBench;
using testing::InspectIndexTree;
using testing::TreeEntry;
using testing::TreeReport;

constexpr Int32 DEFAULT_PAGE = 4096;
constexpr Int32 ENGLISH = 1033;

bool FullTrials() {
  const char* value = std::getenv("QLX_FULL_TRIALS");
  return value != nullptr && std::string(value) == "1";
}

struct IntegerKeys {
  using Key = Int32;
  static TQLXIndexKeyColumn Column() {
    TQLXIndexKeyColumn c;
    c.DataType = DT_INTEGER;
    return c;
  }
  // Few keys with many rows each in the duplicate layout.
  static Key Random(std::mt19937& random, bool unique) {
    return static_cast<Key>(random() % (unique ? 100000 : 40)) - 20;
  }
  static Key After(const Key& key) { return key + 1; }
  static void Set(TQLXValue& value, const Key& key) { value.SetAsInteger(key); }
  static std::string Text(const Key& key) { return std::to_string(key); }
};

// Lower-case words under an English collation, which orders them as their
// bytes do.
struct StringKeys {
  using Key = std::string;
  static TQLXIndexKeyColumn Column() {
    TQLXIndexKeyColumn c;
    c.DataType = DT_CHAR;
    c.Length = 6;
    c.Collation = ENGLISH;
    return c;
  }
  static Key Random(std::mt19937& random, bool unique) {
    const std::size_t length = 1 + random() % (unique ? 6 : 2);
    Key key;
    for (std::size_t i = 0; i < length; ++i) key += static_cast<char>('a' + random() % (unique ? 8 : 4));
    return key;
  }
  // A key just above (the longest keys have none of this form: wrap to "a").
  static Key After(const Key& key) { return key.size() < 6 ? key + "a" : Key("a"); }
  static void Set(TQLXValue& value, const Key& key) { value.SetAsString(key); }
  static std::string Text(const Key& key) { return key; }
};

// A navigator over the keys from low to high, both included.
class RangeNavigator : public TQLXIndexNavigator {
 public:
  RangeNavigator(TQLXIndexTreeHost& host, Int32 index)
      : TQLXIndexNavigator(host, index),
        low_(TQLXContainedIndexKeyValues::Create(Layout())),
        high_(TQLXContainedIndexKeyValues::Create(Layout())) {}
  TQLXContainedIndexKeyValues& Low() { return *low_; }
  TQLXContainedIndexKeyValues& High() { return *high_; }
  bool HasRange() override { return true; }
  const TQLXKeyValues* GetRangeStart() override { return low_.get(); }
  const TQLXKeyValues* GetRangeEnd() override { return high_.get(); }
  Int32 CompareWithRange(const TQLXKeyValues& key) override {
    if (key.Compare(*low_) < 0) return -1;
    return key.Compare(*high_) > 0 ? 1 : 0;
  }

 private:
  std::unique_ptr<TQLXContainedIndexKeyValues> low_;
  std::unique_ptr<TQLXContainedIndexKeyValues> high_;
};

template <typename Keys>
class ModelRun {
 public:
  using Key = typename Keys::Key;
  // The model: entries by key, each key's rows ascending; the value is the
  // row identifier and the pointer.
  using Model = std::multimap<Key, std::pair<Int32, Int32>>;

  // runs: keys inserted mostly just above the last one, and deleted mostly
  // in key order from the last one deleted (the writes of rows stored in
  // key order), so that writes follow each other in the same leaf.
  ModelRun(bool unique, bool minimumPage, UInt32 seed, bool runs = false)
      : layout_(csAnsi, unique ? "PK" : "I", unique ? INDEX_TYPE_PRIMARY_KEY : INDEX_TYPE_INDEX,
                {Keys::Column()}),
        unique_(unique),
        runs_(runs),
        random_(seed) {
    // The smallest page the key allows: four entries with their overhead.
    const Int32 minimum = (4 * (layout_.KeySize() + 10) + 11 + 7) / 8 * 8;
    bench_ = std::make_unique<IndexTreeBench>(files_, minimumPage ? minimum : DEFAULT_PAGE,
                                              std::vector<const TQLXIndexKeyLayout*>{&layout_});
    // Exclusive: a full cache writes its pages out and reads them back.
    bench_->owner.exclusive = true;
    bench_->file.OpenOrCreate();
    nav_ = std::make_unique<TQLXIndexNavigator>(bench_->file, 0);
    range_ = std::make_unique<RangeNavigator>(bench_->file, 0);
  }

  void Run(Int32 operations) {
    const Int32 checkEvery = std::max(operations / 12, 1);
    for (Int32 step = 1; step <= operations; ++step) {
      // Growing for the first half, shrinking for the second.
      const UInt32 insertShare = step <= operations / 2 ? 70 : 30;
      if (model_.empty() || random_() % 100 < insertShare) {
        if (runs_) {
          InsertNext();
        } else {
          InsertRandom();
        }
      } else if (random_() % 20 == 0) {
        DeleteMissing();
      } else if (runs_) {
        DeleteNext();
      } else {
        DeleteRandom();
      }
      if (::testing::Test::HasFatalFailure()) return;
      if (step % checkEvery == 0) {
        SCOPED_TRACE("after operation " + std::to_string(step));
        CheckAll();
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
    while (!model_.empty()) {
      if (runs_) {
        DeleteNext();
      } else {
        DeleteRandom();
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
    const testing::TestIndexHeader& header = bench_->file.Entry(0);
    EXPECT_EQ(header.root, 0);
    EXPECT_EQ(header.leafPages, 0);
    EXPECT_EQ(header.leafKeys, 0);
    EXPECT_EQ(header.internalPages, 0);
    EXPECT_EQ(header.internalKeys, 0);
  }

 private:
  TQLXKeyValues& Search(const Key& key, Int32 row) {
    Keys::Set(nav_->SearchKey()[0], key);
    nav_->SearchKey().SetRowId(row);
    return nav_->SearchKey();
  }
  // The model's place for row under key, and whether it is there.
  typename Model::iterator Place(const Key& key, Int32 row, bool& found) {
    auto [it, end] = model_.equal_range(key);
    while (it != end && it->second.first < row) ++it;
    found = it != end && it->second.first == row;
    return it;
  }

  void InsertRandom() {
    const Key key = Keys::Random(random_, unique_);
    // The primary key holds no row identifier: its keys are unique alone.
    Insert(key, unique_ ? 0 : static_cast<Int32>(random_() % 1000000) + 1);
  }

  void InsertNext() {
    Key key = lastInserted_;
    Int32 row = lastRow_ + 1;
    if (random_() % 8 == 0) {
      key = Keys::Random(random_, unique_);
      row = static_cast<Int32>(random_() % 1000000) + 1;
    } else if (unique_ || random_() % 2 == 0) {
      key = Keys::After(key);
    }
    lastInserted_ = key;
    lastRow_ = row;
    Insert(key, unique_ ? 0 : row);
  }

  void Insert(const Key& key, Int32 row) {
    if (unique_ && model_.count(key) > 0) return;
    bool found = false;
    const auto at = Place(key, row, found);
    if (found) return;
    const Int32 pointer = nextPointer_++;
    nav_->InsertKey(Search(key, row), pointer);
    model_.emplace_hint(at, key, std::make_pair(row, pointer));
    entries_.emplace_back(key, row);
  }

  void DeleteRandom() {
    const std::size_t i = random_() % entries_.size();
    const auto [key, row] = entries_[i];
    entries_[i] = entries_.back();
    entries_.pop_back();
    bool found = false;
    const auto at = Place(key, row, found);
    ASSERT_TRUE(found);
    nav_->DeleteKey(Search(key, row));
    model_.erase(at);
  }

  // The entry at or after the last one deleted (from the start past the end).
  void DeleteNext() {
    if (random_() % 8 == 0) lastDeleted_ = Keys::Random(random_, unique_);
    auto at = model_.lower_bound(lastDeleted_);
    if (at == model_.end()) at = model_.begin();
    lastDeleted_ = at->first;
    nav_->DeleteKey(Search(at->first, at->second.first));
    model_.erase(at);
  }

  void DeleteMissing() {
    const Key key = Keys::Random(random_, unique_);
    const Int32 row = unique_ ? 0 : 1000001;
    bool found = false;
    Place(key, row, found);
    if (found) return;
    EXPECT_EQ(ErrorOf([&] { nav_->DeleteKey(Search(key, row)); }).first, ecFileCorrupt);
  }

  TreeEntry Expected(typename Model::const_iterator it) const {
    return {Keys::Text(it->first), it->second.first, it->second.second};
  }
  std::vector<TreeEntry> Expected(typename Model::const_iterator from,
                                  typename Model::const_iterator to) const {
    std::vector<TreeEntry> entries;
    for (auto it = from; it != to; ++it) entries.push_back(Expected(it));
    return entries;
  }
  static TreeEntry Current(TQLXIndexNavigator& nav) {
    return {KeyValuesToText(nav.CurrentKey()), nav.CurrentKey().GetRowId(), nav.GetCurrentRow()};
  }
  static std::vector<TreeEntry> Scan(TQLXIndexNavigator& nav, bool forward) {
    std::vector<TreeEntry> entries;
    bool restart = false;
    bool on = forward ? nav.First(restart) : nav.Last(restart);
    while (on && !restart) {
      entries.push_back(Current(nav));
      if (forward) {
        nav.Next(restart);
        on = !nav.IsEOF();
      } else {
        nav.Prior(restart);
        on = !nav.IsBOF();
      }
    }
    EXPECT_FALSE(restart);
    if (!forward) std::reverse(entries.begin(), entries.end());
    return entries;
  }

  void CheckAll() {
    if (runs_) {
      // Runs delete through the model alone: the picks are made afresh.
      entries_.clear();
      for (const auto& [key, value] : model_) entries_.emplace_back(key, value.first);
    }
    const std::vector<TreeEntry> all = Expected(model_.begin(), model_.end());
    // The tree itself and its header.
    const TreeReport report = InspectIndexTree(bench_->file, 0);
    ASSERT_EQ(report.fault, "");
    ASSERT_EQ(report.entries, all);
    const testing::TestIndexHeader& header = bench_->file.Entry(0);
    EXPECT_EQ(header.leafKeys, static_cast<Int32>(model_.size()));
    EXPECT_EQ(header.leafPages, report.counted.leafPages);
    EXPECT_EQ(header.internalPages, report.counted.internalPages);
    EXPECT_EQ(header.internalKeys, report.counted.internalKeys);
    EXPECT_EQ(nav_->GetRowCount(), static_cast<Int32>(model_.size()));

    // Scans both ways.
    EXPECT_EQ(Scan(*nav_, true), all);
    EXPECT_EQ(Scan(*nav_, false), all);
    if (model_.empty()) return;
    bool restart = true;

    for (Int32 i = 0; i < 20; ++i) {
      // FindKey of an entry that is there.
      const auto& [key, row] = entries_[random_() % entries_.size()];
      bool found = false;
      const auto at = Place(key, row, found);
      EXPECT_EQ(nav_->FindKey(Search(key, row), restart), 0);
      EXPECT_EQ(Current(*nav_), Expected(at));

      // FindNearest: the first entry whose key is at least the search.
      const Key probe = Keys::Random(random_, unique_);
      const auto lower = model_.lower_bound(probe);
      const Int32 result = nav_->FindNearest(Search(probe, 0), 0, restart, false);
      if (lower == model_.end()) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(Current(*nav_), all.back());
      } else {
        EXPECT_EQ(result, lower->first == probe ? 0 : 1) << Keys::Text(probe);
        EXPECT_EQ(Current(*nav_), Expected(lower)) << Keys::Text(probe);
      }

      // A range of keys, walked both ways.
      Key low = Keys::Random(random_, unique_);
      Key high = Keys::Random(random_, unique_);
      if (high < low) std::swap(low, high);
      Keys::Set(range_->Low()[0], low);
      Keys::Set(range_->High()[0], high);
      const auto expected = Expected(model_.lower_bound(low), model_.upper_bound(high));
      EXPECT_EQ(Scan(*range_, true), expected);
      EXPECT_EQ(Scan(*range_, false), expected);

      // GotoPosition, from either end.
      const Int32 size = static_cast<Int32>(all.size());
      const Int32 position = static_cast<Int32>(random_() % static_cast<UInt32>(size + 2));
      nav_->GotoPosition(position, restart);
      EXPECT_EQ(Current(*nav_), all[static_cast<std::size_t>(std::clamp(position, 1, size) - 1)])
          << "position " << position;
      EXPECT_FALSE(restart);
    }
    CheckPrefixes();
  }

  // A partial text key: the first entry whose key is at least the prefix,
  // searched key by key under the locale collation.
  void CheckPrefixes() {
    if constexpr (std::is_same_v<Key, std::string>) {
      for (const Key& prefix : {Key("a"), Key("b"), Key("cd"), Key("h")}) {
        bool restart = true;
        const Int32 result = nav_->FindNearest(Search(prefix, 0),
                                               static_cast<Int32>(prefix.size()), restart, false);
        const auto lower = model_.lower_bound(prefix);
        if (lower == model_.end()) {
          EXPECT_EQ(result, -1) << prefix;
          continue;
        }
        EXPECT_EQ(result, lower->first.compare(0, prefix.size(), prefix) == 0 ? 0 : 1) << prefix;
        EXPECT_EQ(Current(*nav_), Expected(lower)) << prefix;
      }
    }
  }

  TQLXIndexKeyLayout layout_;
  bool unique_;
  bool runs_;
  Key lastInserted_{};
  Int32 lastRow_ = 0;
  Key lastDeleted_{};
  std::mt19937 random_;
  FaultFileManager files_;
  std::unique_ptr<IndexTreeBench> bench_;
  std::unique_ptr<TQLXIndexNavigator> nav_;
  std::unique_ptr<RangeNavigator> range_;
  Model model_;
  std::vector<std::pair<Key, Int32>> entries_;  // for picking at random
  Int32 nextPointer_ = 1;
};

struct ModelCase {
  const char* name;
  bool strings;
  bool unique;
  bool minimumPage;
  bool runs = false;
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class IndexNavModelTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(IndexNavModelTest, RandomInsertsAndDeletesKeepTheTreeEqualToTheModel) {
  const ModelCase& c = GetParam();
  const Int32 operations = FullTrials() ? 200000 : 3000;
  const Int32 trials = FullTrials() ? 5 : 1;
  for (Int32 trial = 0; trial < trials; ++trial) {
    const UInt32 seed = 7919u * static_cast<UInt32>(trial + 1) + (c.strings ? 2 : 0) +
                        (c.unique ? 1 : 0) + (c.minimumPage ? 4 : 0);
    SCOPED_TRACE("seed " + std::to_string(seed));
    if (c.strings) {
      ModelRun<StringKeys>(c.unique, c.minimumPage, seed, c.runs).Run(operations);
    } else {
      ModelRun<IntegerKeys>(c.unique, c.minimumPage, seed, c.runs).Run(operations);
    }
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(
    , IndexNavModelTest,
    ::testing::Values(ModelCase{"IntegerDuplicatesMinimumPage", false, false, true},
                      ModelCase{"IntegerDuplicatesDefaultPage", false, false, false},
                      ModelCase{"IntegerPrimaryKeyMinimumPage", false, true, true},
                      ModelCase{"IntegerPrimaryKeyDefaultPage", false, true, false},
                      ModelCase{"StringDuplicatesMinimumPage", true, false, true},
                      ModelCase{"StringDuplicatesDefaultPage", true, false, false},
                      ModelCase{"StringPrimaryKeyMinimumPage", true, true, true},
                      ModelCase{"StringPrimaryKeyDefaultPage", true, true, false},
                      ModelCase{"IntegerDuplicatesRunsMinimumPage", false, false, true, true},
                      ModelCase{"IntegerDuplicatesRunsDefaultPage", false, false, false, true},
                      ModelCase{"IntegerPrimaryKeyRunsMinimumPage", false, true, true, true},
                      ModelCase{"IntegerPrimaryKeyRunsDefaultPage", false, true, false, true},
                      ModelCase{"StringPrimaryKeyRunsMinimumPage", true, true, true, true}),
    [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qlx
