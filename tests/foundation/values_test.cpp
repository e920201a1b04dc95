/*
 * Checks lists of values and the keys built on them: capacity, ownership, row comparison,
 * searching, sorting and the stream form. An owning list takes its elements as unique_ptr and
 * frees them; a key is a view that stores references to values held elsewhere, so those values
 * must outlive it. Helpers build lists from plain numbers and read them back for comparison, and a
 * counting element shows when a list frees something. The key tests keep their values in a
 * fixture, and the last one checks that random keys form a consistent order before sorting by it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "contained_test_helpers.h"
#include "qlxenv.h"
#include "qlxerrorcodes.h"
#include "qlxvalues.h"

namespace qlx::test {
namespace {

// Counts the elements freed, to see which ones an owning list lets go.
struct FreeCounter : TQLXContainedValue {
  explicit FreeCounter(Int32* freed) : TQLXContainedValue(csAnsi), freed_(freed) {}
  // Writes through the pointer, so the counter must outlive the elements. The tests declare it
  // ahead of the lists, which are therefore destroyed first.
  ~FreeCounter() override { ++*freed_; }
  Int32* freed_;
};

// Elements are added in the order given, without sorting; a caller that searches the list has to
// pass ascending numbers.
std::unique_ptr<TQLXValues> OwningList(const std::vector<Int32>& numbers) {
  auto list = TQLXValues::Create(csAnsi);
  for (Int32 n : numbers) list->Add(IntegerValue(n));
  return list;
}

std::vector<Int32> Numbers(const TQLXValues& list) {
  std::vector<Int32> numbers;
  for (Int32 i = 0; i < list.Count(); ++i) numbers.push_back(list[i].GetAsInteger());
  return numbers;
}

TEST(ValueList, CapacityGrowsInStepsOfEightAndShrinkingFreesOwnedElements) {
  Int32 freed = 0;
  auto list = TQLXValues::Create(csAnsi);
  EXPECT_TRUE(list->Owning());
  for (Int32 i = 0; i < 9; ++i) {
    list->Add(TQLXContainedValue::Create<FreeCounter>(&freed));
    // The first element brings room for 8, which lasts through the eighth; the ninth raises it to
    // 16.
    EXPECT_EQ(list->Capacity(), i < 8 ? 8 : 16);
  }
  // Kept only to compare addresses; the next statement frees the element, so the pointer must not
  // be followed afterwards.
  TQLXValue* ninth = list->Item(8);
  // The request for 3 is rounded up to the step of 8. Nine elements do not fit, so the last one is
  // freed and eight remain.
  list->SetCapacity(3);
  EXPECT_EQ(list->Count(), 8);
  EXPECT_EQ(list->Capacity(), 8);
  EXPECT_EQ(freed, 1);
  EXPECT_NE(list->Item(7), ninth);
  list.reset();
  // One was freed by the shrinking and eight go with the list.
  EXPECT_EQ(freed, 9);
}

TEST(ValueList, OwnershipIsExplicitInTheElementForms) {
  Int32 freed = 0;
  auto owning = TQLXValues::Create(csAnsi);
  auto view = TQLXValues::Create<TestKey>(csAnsi);  // keys do not own
  auto loose = IntegerValue(1);
  // Each kind of list refuses the other's form: an owner cannot free a value it was merely shown,
  // and a view has nowhere to keep one handed over to it.
  EXPECT_THROW(owning->Add(*loose), EQLXRuntimeError);
  EXPECT_THROW(view->Add(IntegerValue(2)), EQLXRuntimeError);
  // The list is still empty, so position 1 lies beyond its end; inserting at the count itself
  // would be the last valid place.
  EXPECT_THROW(owning->Insert(1, IntegerValue(3)), EQLXRuntimeError);

  owning->Add(IntegerValue(10));
  owning->Add(TQLXContainedValue::Create<FreeCounter>(&freed));
  owning->Insert(0, IntegerValue(5));
  EXPECT_EQ(owning->Item(0)->GetAsInteger(), 5);
  // The list is now 5, 10 and the counter. Delete hands ownership of the removed element to the
  // caller, so the count of freed elements moves only when that pointer is reset.
  std::unique_ptr<TQLXValue> handed = owning->Delete(2);
  EXPECT_EQ(owning->Count(), 2);
  EXPECT_EQ(freed, 0);
  handed.reset();
  EXPECT_EQ(freed, 1);

  // A view becomes the other list's elements with its count.
  view->Assign(*owning);
  EXPECT_EQ(view->Count(), 2);
  // The same object, not a copy: the view depends on the owning list keeping its elements alive.
  EXPECT_EQ(view->Item(1), owning->Item(1));
  // A view has no ownership to hand back, so the result is null and the owning list still has both
  // values.
  EXPECT_EQ(view->Delete(0), nullptr);
  EXPECT_EQ(owning->Count(), 2);

  // The elements move into the returned container, which frees them when it goes out of scope.
  auto taken = owning->Clear();
  EXPECT_EQ(taken.size(), 2u);
  EXPECT_EQ(owning->Count(), 0);
}

TEST(ValueList, AssignOfOwningListsCopiesTheData) {
  auto target = OwningList({1, 2, 3});
  auto source = OwningList({7, 8});
  TQLXValue* first = target->Item(0);
  // Writes 7 and 8 into the existing elements and leaves the third alone, because a shorter source
  // does not shrink an owning target. The unchanged address of the first element shows that data
  // was copied and no element replaced.
  target->Assign(*source);
  EXPECT_EQ(Numbers(*target), (std::vector<Int32>{7, 8, 3}));
  EXPECT_EQ(target->Item(0), first);
}

TEST(ValueList, RowsCompareElementByElementWithPartialLengthOnTheLastColumn) {
  struct Case {
    std::vector<std::string> a, b;  // "#n" is an Integer, anything else a VarChar
    Int32 partialLength;
    Int32 expected;
    Int32 columnCount = 0;  // 0: every column both lists have
  };
  // Rows are compared over the columns both have, so {1, 2} equals {1}, and a column count of 5 is
  // cut to the two present. In the third line the last column is the number, so "ab" and "ac" are
  // compared in full despite the partial length of 1.
  const Case cases[] = {
      {{"#1", "abc"}, {"#1", "abd"}, 2, 0}, {{"#1", "abc"}, {"#1", "abd"}, 0, -1},
      {{"#1", "abd"}, {"#1", "abc"}, 0, 1}, {{"#1", "#2"}, {"#1"}, 0, 0},
      {{"ab", "#1"}, {"ac", "#1"}, 1, -1},  // partial length only on the last column
      {{"abc"}, {"abc  "}, 0, 0},
      // A column count stops the compare; the partial length goes to its last column.
      {{"#1", "abc"}, {"#1", "abd"}, 0, 0, 1},
      {{"ab", "#1"}, {"ac", "#2"}, 1, 0, 1},
      {{"#1", "#2"}, {"#1", "#3"}, 0, -1, 5},
  };
  auto build = [](const std::vector<std::string>& items) {
    auto list = TQLXValues::Create(csAnsi);
    for (const std::string& item : items) {
      // Reading item[0] is valid for an empty string too, as it yields a zero character; such an
      // item becomes an empty text value.
      if (item[0] == '#') {
        list->Add(IntegerValue(std::stoi(item.substr(1))));
      } else {
        list->Add(TextValue(item));
      }
    }
    return list;
  };
  for (const Case& c : cases) {
    auto a = build(c.a);
    auto b = build(c.b);
    EXPECT_EQ(a->Compare(*b, {c.partialLength, false, c.columnCount}), c.expected)
        << c.a.back() << " vs " << c.b.back() << " partial " << c.partialLength << " columns "
        << c.columnCount;
  }
}

TEST(ValueList, FindValueGivesTheInsertionPoint) {
  struct Case {
    std::vector<Int32> list;
    Int32 wanted, result, index;
  };
  // A result of 0 is a hit at the index. Otherwise the index is where the wanted value keeps the
  // list sorted: 4 in {1, 3, 5} gives 2, before the 5, with result 1, while 6 gives 3, past the
  // end, with -1. An empty list gives 1 and index 0.
  const Case cases[] = {
      {{1, 3, 5}, 4, 1, 2}, {{1, 3, 5}, 6, -1, 3}, {{1, 3, 5}, 3, 0, 1},
      {{1, 3, 5}, 0, 1, 0}, {{}, 4, 1, 0},
  };
  for (const Case& c : cases) {
    auto list = OwningList(c.list);
    const TQLXFindResult found = list->FindValue(*IntegerValue(c.wanted), 0);
    EXPECT_EQ(found.Result, c.result) << c.wanted;
    EXPECT_EQ(found.Index, c.index) << c.wanted;
  }
}

TEST(ValueList, SortOrdersByElementCompare) {
  // The repeated 5 and the negative numbers check that duplicates survive and that the order is
  // signed.
  auto list = OwningList({5, -2, 9, 0, 5, 3, -7, 1, 8, 2});
  list->Sort(0);
  EXPECT_EQ(Numbers(*list), (std::vector<Int32>{-7, -2, 0, 1, 2, 3, 5, 5, 8, 9}));
}

TEST(ValueList, StreamFormIsTheCountThenEachValue) {
  TQLXMemoryStream empty(csAnsi);
  OwningList({})->SaveToStream(empty);
  EXPECT_EQ(StreamBytes(empty), (TQLXBytes{0, 0, 0, 0}));

  auto list = OwningList({258, 7});
  list->Item(1)->SetNull(true);
  TQLXMemoryStream stream(csAnsi);
  list->SaveToStream(stream);
  // The count 2 in four bytes, then 00 and 258 as 02 01 00 00, then a single 01 for the NULL
  // element.
  EXPECT_EQ(StreamBytes(stream), (TQLXBytes{2, 0, 0, 0, 0, 2, 1, 0, 0, 1}));

  // Loading a count of 2 into an owning list of 3 frees the third.
  Int32 freed = 0;
  // The stream carries no types, so the target already holds Integer elements for the load to
  // fill.
  auto target = OwningList({0, 0});
  target->Add(TQLXContainedValue::Create<FreeCounter>(&freed));
  stream.SetPosition(0);
  target->LoadFromStream(stream);
  EXPECT_EQ(target->Count(), 2);
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(target->Item(0)->GetAsInteger(), 258);
  EXPECT_TRUE(target->Item(1)->IsNull());
}

// Counts that the stream cannot hold are refused before the list changes.
TEST(ValueList, HostileCountsAreRefusedBeforeAllocation) {
  const TQLXBytes streams[] = {
      {0xFF, 0xFF, 0xFF, 0x7F, 0},  // two billion elements in one byte
      {0xFF, 0xFF, 0xFF, 0xFF},     // a negative count
      {2, 0, 0},                    // no room for the count itself
  };
  for (const TQLXBytes& bytes : streams) {
    auto list = OwningList({1, 2, 3});
    TQLXMemoryStream stream(csAnsi);
    stream.Write(bytes.data(), static_cast<Int32>(bytes.size()));
    stream.SetPosition(0);
    EXPECT_EQ(ErrorCodeOf([&] { list->LoadFromStream(stream); }), ecFile);
    EXPECT_EQ(Numbers(*list), (std::vector<Int32>{1, 2, 3}));
  }
}

// Keys: values owned by the test, viewed through a key.
struct KeyFixture {
  // Keys point at these values, so the fixture must be declared before the keys that use it and so
  // outlive them.
  std::vector<std::unique_ptr<TQLXContainedValue>> owned;
  std::unique_ptr<TestKey> Key(std::vector<std::unique_ptr<TQLXContainedValue>> values) {
    auto key = TQLXValues::Create<TestKey>(csAnsi);
    for (auto& value : values) {
      // The key takes the address of the value before the pointer moves into the fixture. Moving a
      // unique_ptr leaves the object where it is, so the address stays valid even when the vector
      // grows.
      key->Add(*value);
      owned.push_back(std::move(value));
    }
    return key;
  }
};

// Takes the pointers by value and moves them one by one, since a unique_ptr cannot be copied out
// of a braced list.
template <typename... V>
std::vector<std::unique_ptr<TQLXContainedValue>> Values(V... values) {
  std::vector<std::unique_ptr<TQLXContainedValue>> list;
  (list.push_back(std::move(values)), ...);
  return list;
}

TEST(KeyValues, ColumnsCompareUnderTheirCollationAndDirection) {
  KeyFixture f;
  auto five = f.Key(Values(IntegerValue(5)));
  auto three = f.Key(Values(IntegerValue(3)));
  EXPECT_EQ(five->Compare(*three), 1);
  // One flag per column; reversing the column turns the 1 above into -1 for the same numbers.
  five->Descending = {true};
  EXPECT_EQ(five->Compare(*three), -1);

  // A comparison with an empty key gives -1 whichever side is empty, so swapping the operands does
  // not negate the result here.
  auto empty = f.Key({});
  EXPECT_EQ(empty->Compare(*three), -1);
  EXPECT_EQ(three->Compare(*empty), -1);

  // The key's collation decides, not the value's own.
  const Int32 binaryCI = 1 << COLLATION_CI;
  auto upper = f.Key(Values(TextValue("ABC")));
  auto lower = f.Key(Values(TextValue("abc")));
  EXPECT_NE(upper->Compare(*lower), 0);
  // Set on the left key only: the key whose Compare is called supplies the collation.
  upper->Collations = {binaryCI};
  EXPECT_EQ(upper->Compare(*lower), 0);
  EXPECT_EQ(TQLXValues::Create<TestKey>(csAnsi)->OwnsValues(), false);

  // A partial key finds the first key that starts with it.
  auto full = f.Key(Values(IntegerValue(1), TextValue("abcdef")));
  auto prefix = f.Key(Values(IntegerValue(1), TextValue("abc")));
  // The partial length of 3 cuts "abcdef" to "abc" in the last column. Without it the longer text
  // sorts after its prefix, and the next line expects 1.
  EXPECT_EQ(full->Compare(*prefix, {3, false}), 0);
  EXPECT_EQ(full->Compare(*prefix), 1);
  auto partial = f.Key(Values(IntegerValue(1)));
  // The shorter key ends after the number, so the text column takes no part and the keys are
  // equal.
  EXPECT_EQ(full->Compare(*partial), 0);
}

TEST(KeyValues, StreamFormEndsWithTheRowIdAndAssignCopiesIt) {
  KeyFixture f;
  auto key = f.Key({});
  key->RowId = 7;
  TQLXMemoryStream stream(csAnsi);
  key->SaveToStream(stream);
  // No values, so a count of 0 in four bytes, then the row id 7 in four more.
  EXPECT_EQ(StreamBytes(stream), (TQLXBytes{0, 0, 0, 0, 7, 0, 0, 0}));

  auto source = f.Key(Values(IntegerValue(4)));
  source->RowId = 12;
  TQLXMemoryStream keyStream(csAnsi);
  source->SaveToStream(keyStream);
  auto target = f.Key(Values(IntegerValue(0)));
  keyStream.SetPosition(0);
  target->LoadFromStream(keyStream);
  EXPECT_EQ(target->Item(0)->GetAsInteger(), 4);
  EXPECT_EQ(target->RowId, 12);

  auto copy = f.Key(Values(IntegerValue(0)));
  copy->Assign(*source);
  EXPECT_EQ(copy->RowId, 12);
  // Assign makes the copy view the source's own value and takes over the row id; the 0 it viewed
  // before stays with the fixture.
  EXPECT_EQ(copy->Item(0), source->Item(0));
}

// Random keys of an Integer, a Float (NaN and infinities included) and a
// VarChar under a case-insensitive collation, some of them partly NULL:
// the key order must be a strict weak order, and sorting by it consistent.
TEST(KeyValues, RandomKeysAreConsistentlyOrdered) {
  // The fixed seed gives the same keys in each run, so a failure can be repeated directly.
  std::mt19937 random(20240517);
  const Int32 binaryCI = 1 << COLLATION_CI;
  const double floats[] = {std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::infinity(),
                           -1.5,
                           0.0,
                           -0.0,
                           2.25};
  const char* texts[] = {"a", "A", "ab", "aB ", "b", "", "\xE9t\xE9", "\xC9T\xC9"};
  KeyFixture f;
  std::vector<std::unique_ptr<TestKey>> keys;
  for (Int32 i = 0; i < 60; ++i) {
    // Three possible numbers for 60 keys leave the first column tied very often, which passes the
    // decision on to the float and the text.
    auto integer = IntegerValue(static_cast<Int32>(random() % 3));
    auto real = Typed(csAnsi, DT_FLOAT);
    real->SetAsFloat(floats[random() % std::size(floats)]);
    auto text = TextValue(texts[random() % std::size(texts)], binaryCI);
    if (random() % 7 == 0) real->SetNull(true);
    if (random() % 7 == 0) text->SetNull(true);
    auto key = f.Key(Values(std::move(integer), std::move(real), std::move(text)));
    // One entry per column. The last matches the collation given to the text, so "a" and "A" tie.
    key->Collations = {0, 0, binaryCI};
    key->Descending = {false, random() % 2 == 0, false};
    keys.push_back(std::move(key));
  }
  // Every key uses the same directions, so that they are one index's keys.
  for (auto& key : keys) key->Descending = keys[0]->Descending;
  const Int32 n = static_cast<Int32>(keys.size());
  auto cmp = [&](Int32 a, Int32 b) { return keys[a]->Compare(*keys[b]); };
  for (Int32 a = 0; a < n; ++a) {
    // Holds for keys with NaN or NULL as well, since Compare treats each as equal to itself.
    EXPECT_EQ(cmp(a, a), 0);
    for (Int32 b = 0; b < n; ++b) {
      ASSERT_EQ(cmp(a, b), -cmp(b, a)) << a << " " << b;
      for (Int32 c = 0; c < n; ++c) {
        // Covers 216000 triples, including those with repeated keys. Ties count here, so equal
        // keys must also agree about a third one.
        if (cmp(a, b) <= 0 && cmp(b, c) <= 0) {
          ASSERT_LE(cmp(a, c), 0) << a << " " << b << " " << c;
        }
      }
    }
  }
  std::vector<Int32> order(static_cast<std::size_t>(n));
  for (Int32 i = 0; i < n; ++i) order[i] = i;
  // Sorts positions, leaving the keys in place. std::sort has undefined behaviour if the order is
  // inconsistent, so it runs after the checks above, where a failed ASSERT would already have
  // ended the test.
  std::sort(order.begin(), order.end(), [&](Int32 a, Int32 b) { return cmp(a, b) < 0; });
  // Comparing neighbours is enough, because the order was shown to be transitive.
  for (Int32 i = 1; i < n; ++i) EXPECT_LE(cmp(order[i - 1], order[i]), 0);
}

}  // namespace
}  // namespace qlx::test
