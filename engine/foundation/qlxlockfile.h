// The lock kinds and the byte layout of lock files.
//
// A lock file is an empty file; every lock is a byte range at a fixed offset
// far beyond its end, and the offset says what is locked and for which
// purpose. The layout is a stored format: every process that opens the same
// configuration or database computes the same offsets.
//
// Configuration lock file (n = lock number of the user, job, store or module):
//   0x0                          4096  session slots 1 to 4096 (slot s = byte s - 1)
//   0x1000                       1     configuration: transaction
//   0x1001                       4096  configuration: read and write
//   0x2001                       1     log: transaction
//   0x2002                       4096  log: read and write
//   0x3002    + (n-1) * 0x1000   4096  user n: shared and exclusive open
//   0x1003002 + (n-1) * 0x1000   4096  job n
//   0x2003002 + (n-1) * 0x1000   4096  store n
//   0x3003002 + (n-1) * 0x1000   4096  module n
// Database lock file (n = lock number of the table or view, or of the routine):
//   0x0                          4096  session slots
//   0x1000                       4096  database: shared and exclusive open
//   0x2000                       1     catalog: transaction
//   0x2001                       4096  catalog: read and write
//   0x3001    + (n-1) * 0x1000   4096  table or view n: shared and exclusive open
//   0x1003001 + (n-1)            1     table or view n: transaction
//   0x1004001 + (n-1) * 0x1000   4096  table or view n: read and write
//   0x2004001 + (n-1) * 0x1000   4096  routine n: shared and exclusive open
//   0x1003001                    4096  database: transaction (every table's byte)
//   0x1004001                    16 MB database: read and write (every table's range)
// Kinds a region does not list answer position 0 and length 0: no range.
#pragma once

#include "qlxtypes.h"

namespace qlx {

// Lock kinds; the held kinds of an object are bits 1, 2, 4, 8 and 16.
enum class TQLXConfigLockType : Int32 {
  None = 0,
  Shared = 1,     // open shared: one byte per session slot
  Exclusive = 2,  // open exclusively: the whole range
  Read = 3,       // one byte per session slot
  Write = 4,      // the whole range
  Transaction = 5,
};

// "none", "shared", "exclusive", "read", "write", "transaction"; empty for other values.
const char* LockTypeWord(TQLXConfigLockType kind);
// The kind's held-lock bit; 0 outside kinds 1 to 5. Inline: the lock checks
// of every row written ask for it several times.
constexpr UInt8 LockTypeBit(TQLXConfigLockType kind) {
  const Int32 value = static_cast<Int32>(kind);
  if (value < 1 || value > 5) return 0;
  return static_cast<UInt8>(1u << (value - 1));
}

// Session slots 1 to SESSION_SLOT_COUNT; lock numbers 1 to MAX_LOCK_NUMBER
// (a larger number would run into the next kind's region).
constexpr Int32 SESSION_SLOT_COUNT = 4096;
constexpr Int32 MAX_LOCK_NUMBER = 4096;

// Length bytes of a lock file from Position; Length 0 means no range.
struct TQLXLockSpan {
  Int32 Position = 0;
  Int32 Length = 0;
  bool operator==(const TQLXLockSpan&) const = default;
};

// Configuration lock file. REQUIRES (numbered objects): 1 <= lockNumber <= MAX_LOCK_NUMBER.
TQLXLockSpan ConfigLockSpan(TQLXConfigLockType kind);
TQLXLockSpan LogLockSpan(TQLXConfigLockType kind);
TQLXLockSpan UserLockSpan(Int32 lockNumber, TQLXConfigLockType kind);
TQLXLockSpan JobLockSpan(Int32 lockNumber, TQLXConfigLockType kind);
TQLXLockSpan StoreLockSpan(Int32 lockNumber, TQLXConfigLockType kind);
TQLXLockSpan ModuleLockSpan(Int32 lockNumber, TQLXConfigLockType kind);

// Database lock file.
TQLXLockSpan DatabaseLockSpan(TQLXConfigLockType kind);
TQLXLockSpan CatalogLockSpan(TQLXConfigLockType kind);
// Tables and views share one numbering.
TQLXLockSpan TableLockSpan(Int32 lockNumber, TQLXConfigLockType kind);
// Procedures and functions share one numbering.
TQLXLockSpan RoutineLockSpan(Int32 lockNumber, TQLXConfigLockType kind);

}  // namespace qlx
