/*
 * Checks what a lockable object works out by itself: retry limits, held-lock bits, update nesting,
 * byte ranges and error texts. No lock file is opened here. Expected values stand in tables
 * indexed by the numeric lock kind 0 to 6, so the two ends show how a kind without a lock is
 * answered. Error cases capture the raised engine error and compare its code and full message.
 */
#include <gtest/gtest.h>

#include <string>

#include "configobj_test_support.h"
#include "qlxlockable.h"
#include "qlxlockfile.h"

namespace qlx {
namespace {

using namespace configobj_test;
using testing::RaisedEngineError;

TEST(LockableObject, RetriesWaitsAndHeldBits) {
  TestItem item(nullptr);
  const struct {
    Int32 kind, retries, wait;
  } rows[] = {{0, 0, 0},     {1, 256, 3},   {2, 256, 3}, {3, 32768, 3},
              {4, 32768, 3}, {5, 32768, 3}, {6, 0, 0}};
  for (const auto& row : rows) {
    const auto kind = static_cast<TQLXConfigLockType>(row.kind);
    EXPECT_EQ(item.GetLockRetries(kind), row.retries) << row.kind;
    EXPECT_EQ(item.GetLockRetryWait(kind), row.wait) << row.kind;
    item.AddLockedKind(kind);
  }
  // Kinds 1 to 5 contribute the bits 1, 2, 4, 8 and 16, which add up to 31; kinds 0 and 6 add
  // nothing. Removing Write (kind 4, bit 8) leaves 23, and removing kind 6 changes nothing.
  EXPECT_EQ(item.HeldLocks(), 31);
  item.RemoveLockedKind(TQLXConfigLockType::Write);
  item.RemoveLockedKind(static_cast<TQLXConfigLockType>(6));
  EXPECT_EQ(item.HeldLocks(), 23);

  // The count stops at 0, so an unmatched decrement cannot make it negative and spoil the next
  // pair of increments.
  item.DecrementUpdateNesting();
  EXPECT_EQ(item.UpdateNesting(), 0);
  item.IncrementUpdateNesting();
  item.IncrementUpdateNesting();
  item.DecrementUpdateNesting();
  EXPECT_EQ(item.UpdateNesting(), 1);
}

// Positions and lengths in the configuration's lock file, by kind 0 to 6.
TEST(LockableObject, ConfigurationLockFilePositions) {
  struct Expected {
    Int32 position, length;
  };
  const struct {
    Int32 kind;
    Expected configuration, log, user1, user2, user4096;
  } rows[] = {
      {0, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
      {1, {0, 0}, {0, 0}, {12290, 4096}, {16386, 4096}, {16785410, 4096}},
      {2, {0, 0}, {0, 0}, {12290, 4096}, {16386, 4096}, {16785410, 4096}},
      {3, {4097, 4096}, {8194, 4096}, {0, 0}, {0, 0}, {0, 0}},
      {4, {4097, 4096}, {8194, 4096}, {0, 0}, {0, 0}, {0, 0}},
      {5, {4096, 1}, {8193, 1}, {0, 0}, {0, 0}, {0, 0}},
      {6, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
  };
  TQLXLog log(nullptr);
  auto check = [](TQLXLockSpan span, Expected expected, Int32 kind, const char* what) {
    EXPECT_EQ(span.Position, expected.position) << what << " kind " << kind;
    EXPECT_EQ(span.Length, expected.length) << what << " kind " << kind;
  };
  for (const auto& row : rows) {
    const auto kind = static_cast<TQLXConfigLockType>(row.kind);
    check(ConfigLockSpan(kind), row.configuration, row.kind, "configuration");
    // The log answers through its own methods although it has no owner, so its range depends on
    // the kind alone.
    check({log.GetLockPosition(kind), log.GetLockLength(kind)}, row.log, row.kind, "log");
    check(UserLockSpan(1, kind), row.user1, row.kind, "user 1");
    check(UserLockSpan(2, kind), row.user2, row.kind, "user 2");
    check(UserLockSpan(4096, kind), row.user4096, row.kind, "user 4096");
  }
  // User n: 4096 x n + 8194.
  for (Int32 n : {1, 2, 4096})
    EXPECT_EQ(UserLockSpan(n, TQLXConfigLockType::Shared).Position, 4096 * n + 8194) << n;
  // An object that locks nothing answers 0 for every kind.
  TestItem item(nullptr);
  EXPECT_EQ(item.GetLockPosition(TQLXConfigLockType::Write), 0);
  EXPECT_EQ(item.GetLockLength(TQLXConfigLockType::Shared), 0);
}

TEST(LockableObject, LockErrorsAndLockNumbers) {
  Tree tree;
  TestItem* item = tree.Add("Stock");
  EQLXException lock =
      RaisedEngineError([&] { item->RaiseLockError(TQLXConfigLockType::Exclusive); });
  EXPECT_EQ(lock.ErrorCode(), ecCannotLock);
  EXPECT_EQ(lock.ErrorMsg(),
            "Cannot lock the item Stock in the configuration Cfg for exclusive "
            "access");
  // Without an owner the message ends after the log's name, where the item above also names its
  // configuration.
  TQLXLog log(nullptr);
  log.SetName("Events");
  EQLXException unlock =
      RaisedEngineError([&] { log.RaiseUnlockError(TQLXConfigLockType::Transaction); });
  EXPECT_EQ(unlock.ErrorCode(), ecCannotUnlock);
  EXPECT_EQ(unlock.ErrorMsg(), "Cannot unlock the log Events for transaction access");

  EXPECT_NO_THROW(item->CheckLockNumber(4096));
  // Lock numbers run up to and including 4096. The message reports that limit, not the refused
  // number 4097.
  EQLXException number = RaisedEngineError([&] { item->CheckLockNumber(4097); });
  EXPECT_EQ(number.ErrorCode(), ecMaximumReached);
  EXPECT_EQ(number.ErrorMsg(),
            "The maximum number of items in the configuration Cfg has been "
            "reached (4096)");
}

}  // namespace
}  // namespace qlx
