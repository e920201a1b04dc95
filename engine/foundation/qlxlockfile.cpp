/*
 * Turns a lockable object and a lock kind into a byte range by arithmetic alone, with no I/O and
 * no state. Two helpers cover the two shapes of region, objects that are opened and objects whose
 * data is locked, and the public functions supply the fixed offsets. Tables use both shapes, while
 * the database has wide ranges that overlay those of its tables.
 */
#include "qlxlockfile.h"

namespace qlx {

namespace {

constexpr Int32 REGION = 0x1000;

bool IsOpenKind(TQLXConfigLockType kind) {
  return kind == TQLXConfigLockType::Shared || kind == TQLXConfigLockType::Exclusive;
}

bool IsReadOrWrite(TQLXConfigLockType kind) {
  return kind == TQLXConfigLockType::Read || kind == TQLXConfigLockType::Write;
}

// An object that is only opened: a 4096-byte range per lock number from base.
TQLXLockSpan NumberedOpenSpan(Int32 base, Int32 lockNumber, TQLXConfigLockType kind) {
  if (!IsOpenKind(kind)) return {};
  // User 3 starts at 0x3002 + 2 * 0x1000 = 0x5002. User 4096 ends at 0x1003001, the byte just
  // before job 1.
  return {base + (lockNumber - 1) * REGION, REGION};
}

// An object locked for reading, writing and transactions only.
TQLXLockSpan DataSpan(Int32 transactionByte, Int32 readWriteRange, TQLXConfigLockType kind) {
  if (kind == TQLXConfigLockType::Transaction) return {transactionByte, 1};
  if (IsReadOrWrite(kind)) return {readWriteRange, REGION};
  return {};
}

}  // namespace

const char* LockTypeWord(TQLXConfigLockType kind) {
  switch (kind) {
    case TQLXConfigLockType::None:
      return "none";
    case TQLXConfigLockType::Shared:
      return "shared";
    case TQLXConfigLockType::Exclusive:
      return "exclusive";
    case TQLXConfigLockType::Read:
      return "read";
    case TQLXConfigLockType::Write:
      return "write";
    case TQLXConfigLockType::Transaction:
      return "transaction";
  }
  // Reached only by a value cast from outside the enumerators.
  return "";
}

TQLXLockSpan ConfigLockSpan(TQLXConfigLockType kind) {
  return DataSpan(0x1000, 0x1001, kind);
}

TQLXLockSpan LogLockSpan(TQLXConfigLockType kind) {
  return DataSpan(0x2001, 0x2002, kind);
}

TQLXLockSpan UserLockSpan(Int32 lockNumber, TQLXConfigLockType kind) {
  return NumberedOpenSpan(0x3002, lockNumber, kind);
}

TQLXLockSpan JobLockSpan(Int32 lockNumber, TQLXConfigLockType kind) {
  return NumberedOpenSpan(0x1003002, lockNumber, kind);
}

TQLXLockSpan StoreLockSpan(Int32 lockNumber, TQLXConfigLockType kind) {
  return NumberedOpenSpan(0x2003002, lockNumber, kind);
}

TQLXLockSpan ModuleLockSpan(Int32 lockNumber, TQLXConfigLockType kind) {
  return NumberedOpenSpan(0x3003002, lockNumber, kind);
}

TQLXLockSpan DatabaseLockSpan(TQLXConfigLockType kind) {
  if (IsOpenKind(kind)) return {0x1000, REGION};
  // The 4096 bytes are the transaction bytes of tables 1 to 4096, so an exclusive take here fails
  // while another session holds a transaction lock on one of them.
  if (kind == TQLXConfigLockType::Transaction) return {0x1003001, REGION};
  // 0x1000000 is 4096 tables times 4096 bytes; the range ends at 0x2004000, just before routine 1.
  if (IsReadOrWrite(kind)) return {0x1004001, 0x1000000};
  return {};
}

TQLXLockSpan CatalogLockSpan(TQLXConfigLockType kind) {
  return DataSpan(0x2000, 0x2001, kind);
}

TQLXLockSpan TableLockSpan(Int32 lockNumber, TQLXConfigLockType kind) {
  if (IsOpenKind(kind)) return NumberedOpenSpan(0x3001, lockNumber, kind);
  // Table 2 has its transaction byte at 0x1003002 and its read and write range from 0x1005001.
  return DataSpan(0x1003001 + (lockNumber - 1), 0x1004001 + (lockNumber - 1) * REGION, kind);
}

TQLXLockSpan RoutineLockSpan(Int32 lockNumber, TQLXConfigLockType kind) {
  return NumberedOpenSpan(0x2004001, lockNumber, kind);
}

}  // namespace qlx
