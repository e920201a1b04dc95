/*
 * The outermost scope on a thread takes a number from a process-wide counter; nested scopes share
 * it.
 */
#include "qlxreadrun.h"

#include <atomic>

namespace qlx {

namespace {

thread_local UInt64 currentRun = 0;
std::atomic<UInt64> lastRun{0};

}  // namespace

UInt64 CurrentReadRun() { return currentRun; }

UInt64 NextReadRun() { return lastRun.load(std::memory_order_relaxed) + 1; }

TQLXReadRunScope::TQLXReadRunScope() : outermost_(currentRun == 0) {
  // With lastRun at 4, fetch_add returns 4 and this run becomes 5.
  if (outermost_) currentRun = lastRun.fetch_add(1, std::memory_order_relaxed) + 1;
}

TQLXReadRunScope::~TQLXReadRunScope() {
  // A nested scope clearing this would end the enclosing run early.
  if (outermost_) currentRun = 0;
}

}  // namespace qlx
