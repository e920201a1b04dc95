#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qlxcommon.h"
#include "qlxerror.h"
#include "qlxhandle.h"

namespace qlx {
namespace {

// Records its destruction, and optionally removes itself from a table then,
// as an engine object's destructor does.
class Item : public TQLXHandleObject {
 public:
  explicit Item(std::vector<int>* freed = nullptr, int id = 0,
                TQLXHandleObjects* removeFrom = nullptr)
      : freed_(freed), id_(id), removeFrom_(removeFrom) {}
  ~Item() override {
    if (removeFrom_) removedOnFree_ = removeFrom_->Remove(this, true);
    if (freed_) freed_->push_back(id_);
  }
  static inline bool removedOnFree_ = false;

 private:
  std::vector<int>* freed_;
  int id_;
  TQLXHandleObjects* removeFrom_;
};

// Items added to a table, taken out of it again before they are freed.
struct ItemSet {
  ItemSet(TQLXHandleObjects& table, int count) : table(table) {
    for (int i = 0; i < count; ++i) {
      items.push_back(std::make_unique<Item>());
      table.Add(items.back().get(), false);
    }
  }
  ~ItemSet() {
    for (auto& item : items) table.Remove(item.get(), false);
  }
  TQLXHandleObjects& table;
  std::vector<std::unique_ptr<Item>> items;
};

// The message of the error Add raises, or "" when it raises none.
std::string AddError(TQLXHandleObjects& table, Item* item, bool lock) {
  try {
    table.Add(item, lock);
  } catch (const EQLXRuntimeError& e) {
    return e.what();
  }
  return "";
}

TEST(Handle, LowestFreeHandleIsReused) {
  TQLXHandleObjects table(1024, false);
  ItemSet set(table, 3);
  auto& items = set.items;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(items[i]->Handle(), i + 1);
  EXPECT_TRUE(table.Remove(items[1].get(), false));
  EXPECT_EQ(items[1]->Handle(), 0);
  EXPECT_EQ(table.Find(2), nullptr);
  Item again;
  table.Add(&again, false);
  EXPECT_EQ(again.Handle(), 2);
  EXPECT_EQ(table.Find(2), &again);
  EXPECT_EQ(table.Find(3), items[2].get());

  // Lookups of invalid and free handles find nothing.
  EXPECT_EQ(table.Find(0), nullptr);
  EXPECT_EQ(table.Find(1025), nullptr);
  EXPECT_EQ(table.Find(-1), nullptr);
  EXPECT_EQ(table.Find(4), nullptr);
  EXPECT_FALSE(table.IsAllocated(4));
  EXPECT_TRUE(table.IsAllocated(3));
  EXPECT_FALSE(table.IsAllocated(1025));
  table.Remove(&again, false);
}

TEST(Handle, CapacityIsExact) {
  TQLXHandleObjects table(4098, true);
  ItemSet set(table, 4098);
  auto& items = set.items;
  EXPECT_EQ(items.back()->Handle(), 4098);
  Item extra;
  EXPECT_EQ(AddError(table, &extra, false), "Handle objects container capacity (4098) exceeded");
  EXPECT_EQ(extra.Handle(), 0);
  // The last handle locks like any other.
  EXPECT_TRUE(table.LockHandle(items.back().get(), 1, 0));
  EXPECT_TRUE(table.UnlockHandle(items.back().get()));
}

TEST(Handle, RemoveDetachAndReattach) {
  TQLXHandleObjects table(64, false);
  Item unregistered;
  EXPECT_FALSE(table.Remove(&unregistered, false));

  Item a, b;
  table.Add(&a, false);
  table.Add(&b, false);
  table.Detach(&b);
  EXPECT_EQ(b.Handle(), 2);  // kept for a later Reattach
  EXPECT_EQ(table.Find(2), nullptr);
  table.Reattach(&b);
  EXPECT_EQ(table.Find(2), &b);

  table.Detach(&b);
  EXPECT_FALSE(table.Remove(&b, false));  // not registered, but the handle is cleared
  EXPECT_EQ(b.Handle(), 0);

  // Numbers outside the table are ignored.
  Item stranger;
  stranger.SetHandle(65);
  table.Reattach(&stranger);
  table.Detach(&stranger);
  EXPECT_EQ(table.Find(65), nullptr);
  EXPECT_FALSE(table.Remove(&stranger, false));
  EXPECT_EQ(stranger.Handle(), 0);

  // One object listed in a second table under the number the first gave it.
  TQLXHandleObjects second(64, false);
  Item c;
  table.Add(&c, false);
  second.Reattach(&c);
  EXPECT_EQ(second.Find(c.Handle()), &c);
  second.Detach(&c);
  table.Remove(&c, false);
  table.Remove(&a, false);
}

TEST(Handle, FindNextWalksInHandleOrder) {
  TQLXHandleObjects table(64, false);
  ItemSet set(table, 9);
  auto& items = set.items;
  for (int i = 0; i < 9; ++i)
    if (i != 4 && i != 8) table.Remove(items[i].get(), false);
  Int32 handle = 0;
  TQLXHandleObject* obj = nullptr;
  ASSERT_TRUE(table.FindNext(handle, obj));
  EXPECT_EQ(handle, 5);
  EXPECT_EQ(obj, items[4].get());
  ASSERT_TRUE(table.FindNext(handle, obj));
  EXPECT_EQ(handle, 9);
  EXPECT_EQ(obj, items[8].get());
  EXPECT_FALSE(table.FindNext(handle, obj));
  EXPECT_EQ(obj, nullptr);
}

TEST(Handle, PerHandleLocks) {
  TQLXHandleObjects table(64, true);
  Item a;
  table.Add(&a, true);  // taken at once
  EXPECT_FALSE(table.LockHandle(&a, 1, 0));
  EXPECT_TRUE(table.Remove(&a, true));  // releases it
  table.Add(&a, false);                 // same handle again, now free
  EXPECT_EQ(a.Handle(), 1);
  EXPECT_TRUE(table.LockHandle(&a, 1, 0));
  EXPECT_FALSE(table.LockHandle(&a, 1, 0));
  EXPECT_TRUE(table.UnlockHandle(&a));
  EXPECT_FALSE(table.UnlockHandle(&a));

  // A lock word that is held when a new object is added: the object stays registered.
  EXPECT_TRUE(table.LockHandle(&a, 1, 0));
  table.Remove(&a, false);  // leaves handle 1's word held
  Item b;
  EXPECT_EQ(AddError(table, &b, true), "Cannot lock new handle object (1)");
  EXPECT_EQ(table.Find(1), &b);
  EXPECT_TRUE(table.UnlockHandle(&b));
  table.Remove(&b, false);

  // A valid handle this table never stored has no lock word: refused, not written.
  Item stranger;
  stranger.SetHandle(60);
  EXPECT_FALSE(table.LockHandle(&stranger, 1, 0));
  EXPECT_FALSE(table.UnlockHandle(&stranger));
  stranger.SetHandle(65);
  EXPECT_FALSE(table.LockHandle(&stranger, 1, 0));

  // A table without locks refuses both.
  TQLXHandleObjects plain(64, false);
  Item c;
  plain.Add(&c, true);
  EXPECT_FALSE(plain.LockHandle(&c, 1, 0));
  EXPECT_FALSE(plain.UnlockHandle(&c));
  plain.Remove(&c, false);
}

TEST(Handle, FreeAllFreesInHandleOrder) {
  std::vector<int> freed;
  {
    TQLXHandleObjects empty(16, false);
    empty.FreeAll();
    Int32 handle = 0;
    TQLXHandleObject* obj = nullptr;
    EXPECT_FALSE(empty.FindNext(handle, obj));
  }
  TQLXHandleObjects table(64, true);
  std::vector<Item*> items;
  for (int i = 1; i <= 5; ++i) {
    items.push_back(new Item(&freed, i, &table));
    table.Add(items.back(), true);
  }
  table.Remove(items[1], true);
  delete items[1];  // its destructor's Remove finds it already gone
  EXPECT_FALSE(Item::removedOnFree_);
  freed.clear();
  table.FreeAll();
  EXPECT_EQ(freed, std::vector<int>({1, 3, 4, 5}));
  Int32 handle = 0;
  TQLXHandleObject* obj = nullptr;
  EXPECT_FALSE(table.FindNext(handle, obj));
  // The destructors' Remove released no lock: the words of the freed handles
  // stay as Add left them, and the table works on afterwards.
  Item next;
  EXPECT_THROW(table.Add(&next, true), EQLXRuntimeError);
  EXPECT_EQ(next.Handle(), 1);
  EXPECT_TRUE(table.UnlockHandle(&next));
  table.Remove(&next, false);

  // Destroying the table frees what is still registered.
  freed.clear();
  {
    TQLXHandleObjects owner(16, false);
    owner.Add(new Item(&freed, 7), false);
    owner.Add(new Item(&freed, 8), false);
  }
  EXPECT_EQ(freed, std::vector<int>({7, 8}));
}

TEST(Handle, CriticalSectionIsReentrant) {
  TQLXCriticalSection section;
  section.Enter();
  {
    TQLXCriticalSectionGuard inner(section);  // the same thread enters again
  }
  section.Leave();
  std::thread other([&] { TQLXCriticalSectionGuard guard(section); });
  other.join();
}

// Threads look objects up and lock them under the read side, as the engine's
// session table is used, while another thread adds and removes objects under
// the write side.
TEST(Concurrency, HandleLocksUnderReadWriteSection) {
  constexpr int kObjects = 8;
  constexpr int kWorkers = 4;
  TQLXReadWriteSection section;
  TQLXHandleObjects table(4098, true);
  ItemSet set(table, kObjects);
  std::vector<long> uses(kObjects + 1, 0);  // plain: guarded by the handle locks
  std::atomic<long> total{0};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  std::vector<std::thread> threads;
  // Each worker takes one turn at least: on a loaded machine the churn can hold
  // the write side through the whole stress time.
  for (int w = 0; w < kWorkers; ++w)
    threads.emplace_back([&, w] {
      long done = 0;
      for (int i = 0; i == 0 || std::chrono::steady_clock::now() < deadline; ++i) {
        Int32 handle = 1 + (i + w) % kObjects;
        TQLXHandleObject* obj = nullptr;
        {
          TQLXReadGuard read(section, 1);
          obj = table.Find(handle);
          if (!obj || !table.LockHandle(obj, TQLXReadWriteSection::kUnlimitedAttempts, 0)) continue;
        }
        ++uses[static_cast<size_t>(handle)];
        ++done;
        TQLXReadGuard read(section, 1);
        ASSERT_TRUE(table.UnlockHandle(obj));
      }
      total += done;
    });
  // Churn of further objects under the write side, which also grows the arrays.
  threads.emplace_back([&] {
    std::vector<std::unique_ptr<Item>> extra;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        TQLXWriteGuard write(section, 1);
        for (int i = 0; i < 300; ++i) {
          extra.push_back(std::make_unique<Item>());
          table.Add(extra.back().get(), false);
        }
      }
      TQLXWriteGuard write(section, 1);
      for (auto& item : extra) table.Remove(item.get(), false);
      extra.clear();
    }
  });
  for (auto& t : threads) t.join();
  long sum = 0;
  for (long n : uses) sum += n;
  EXPECT_EQ(sum, total.load());
  EXPECT_GT(sum, 0);
}

}  // namespace
}  // namespace qlx
