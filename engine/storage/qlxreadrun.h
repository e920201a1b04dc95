// Runs of queries: the span of one execution of a query that no other
// query on its thread encloses (a statement's whole read, its sub-queries
// included). Storage and the session key work that must happen once per
// read to the run's number: a table filled at every read is filled once in
// a run, however many times the run's cursors ask whether it changed.
//
// Thread safety: the current run is the calling thread's own; numbers are
// unique in the process, so a number never names runs of two threads.
#pragma once

#include "qlxtypes.h"

namespace qlx {

// The run executing on this thread, 0 when none.
UInt64 CurrentReadRun();
// A number no run has had yet, below that of every run that starts later
// (0 < result): what work done outside any run is stamped with, so that the
// run this thread starts next finds it done since the last run began.
UInt64 NextReadRun();

// Numbers a run while it lives; nested inside another run it is part of
// that one and changes nothing.
class TQLXReadRunScope {
 public:
  TQLXReadRunScope();
  ~TQLXReadRunScope();
  TQLXReadRunScope(const TQLXReadRunScope&) = delete;
  TQLXReadRunScope& operator=(const TQLXReadRunScope&) = delete;

 private:
  bool outermost_;
};

// Why a system table is asked whether it is up to date. A table that fills
// at every read refills once per read: within a run at the run's first
// ask; outside any run at a refresh a client forced, and at a cursor's
// open unless it was filled since the last run began (a statement's
// prepare opens its tables for the run that follows). A check
// outside a run (a cache miss of a cursor read after its run, say) is in
// the middle of a read: a refill there would empty the table under its
// reader, whose read starts over and asks again at its next miss.
enum class TQLXRefreshAsk { Check, Open, Forced };

}  // namespace qlx
