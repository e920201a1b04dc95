/*
 * Moves a navigator off rows that its filter rejects, using the subclass's Next and Prior, and
 * supplies the plain answers for one without filter or key. The search loops end at bof_ and eof_,
 * so the subclass's moves have to set these flags at the edges.
 */
#include "qlxnavigate.h"

namespace qlx {

namespace {

// Clears a flag when the scope ends, whichever way it ends.
class TFlagScope {
 public:
  explicit TFlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~TFlagScope() { flag_ = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& flag_;
};

}  // namespace

bool TQLXNavigator::IsRowAcceptable(Int32 /*row*/, Int32 /*direction*/, bool& stop) {
  stop = false;
  return true;
}

Int32 TQLXNavigator::GetReadAheadCount(Int32 /*row*/, Int32 /*direction*/, Int32 /*defaultCount*/) {
  return 1;
}

bool TQLXNavigator::CheckCurrentKey(Int32 /*count*/, bool /*partial*/) {
  return true;
}

bool TQLXNavigator::First(bool& /*aborted*/) {
  return true;
}

bool TQLXNavigator::Last(bool& /*aborted*/) {
  return true;
}

void TQLXNavigator::SettleOnValidRow(Int32 direction, bool& aborted) {
  // An acceptance test may call back into this method; the inner call leaves the row and flags to
  // the search already running.
  if (settling_) return;
  TFlagScope busy(settling_);
  bool stop = false;

  if (GetRowCount() > 0) {
    if (direction == NAVIGATE_BACKWARD) {
      // Moving backward may change the end flag, so its value from before the search is restored
      // once a row is found.
      const bool savedEOF = eof_;
      while (!bof_) {
        if (IsRowAcceptable(GetCurrentRow(), NAVIGATE_BACKWARD, stop)) {
          eof_ = savedEOF;
          return;
        }
        if (stop) break;
        Prior(aborted);
        if (aborted) return;
      }
      while (!eof_) {
        if (IsRowAcceptable(GetCurrentRow(), NAVIGATE_FORWARD, stop)) {
          bof_ = true;
          eof_ = savedEOF;
          return;
        }
        if (stop) break;
        Next(aborted);
        if (aborted) return;
      }
    } else {
      const bool savedBOF = bof_;
      while (!eof_) {
        if (IsRowAcceptable(GetCurrentRow(), NAVIGATE_FORWARD, stop)) {
          bof_ = savedBOF;
          return;
        }
        if (stop) break;
        Next(aborted);
        if (aborted) return;
      }
      while (!bof_) {
        if (IsRowAcceptable(GetCurrentRow(), NAVIGATE_BACKWARD, stop)) {
          bof_ = savedBOF;
          eof_ = true;
          return;
        }
        if (stop) break;
        Prior(aborted);
        if (aborted) return;
      }
    }
  }

  // Reached with no rows or no acceptable one. An aborted move returns earlier and leaves the row
  // and flags as that move left them.
  ClearCurrentRow();
  bof_ = true;
  eof_ = true;
}

}  // namespace qlx
