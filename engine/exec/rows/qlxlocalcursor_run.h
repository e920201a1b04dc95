// The operation brackets of the local cursor, for its implementation files:
// Run logs a failure with the operation's request code and raises it again
// (RunLogged does only that, without the bracket);
// RunFilter brackets a filter operation (CheckForChanges before,
// ResyncPosition after) and raises its failure as 1001. The outermost
// bracket lets the table's read lock go, on every path.
#pragma once

#include <string>
#include <type_traits>

#include "qlxcalldepth.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxlocalcursor.h"
#include "qlxrowsfile.h"
#include "qlxvtablemgr.h"

namespace qlx {

// Inline: the walks ask it of every row they read.
inline bool TQLXLocalCursor::IsLiveRow(const TQLXCursorRow& row) {
  return row.RowNumber() > 0 && row.RowStatus() == rows_file::STATUS_LIVE;
}

// The operations that only read or move: they leave nothing behind on the
// cursor (a row lock GetCurrentRow takes is looked at on its own).
inline bool IsReadingRequest(Int32 request) {
  switch (request) {
    case REQUEST_FIRST_ROW:
    case REQUEST_LAST_ROW:
    case REQUEST_NEXT_ROW:
    case REQUEST_PRIOR_ROW:
    case REQUEST_SET_TO_SEQUENCE:
    case REQUEST_SET_TO_ROW_NUMBER:
    case REQUEST_SET_TO_ROW_VALUES:
    case REQUEST_SET_TO_BOOKMARK:
    case REQUEST_LOCATE_ROW:
    case REQUEST_FIND_ROW_BY_KEY:
    case REQUEST_READ_BLOB:
    case REQUEST_REFRESH_CURSOR:
    case REQUEST_INITIALIZE_ROW:
    case REQUEST_GET_CURRENT_ROW:
      return true;
    default:
      return false;
  }
}

// Counts the open brackets of a cursor; the outermost one lets the read lock
// go when it ends, swallowing a failure only when another one is leaving.
// The outermost bracket is also one client call on the table: the read lock
// the call's first cache miss takes for its change check is kept to the end
// of the call, so that the call checks once however many blocks it reads.
class TQLXLocalCursor::TBracket {
 public:
  explicit TBracket(TQLXLocalCursor& cursor) : cursor_(cursor) {
    if (++cursor_.bracketDepth_ == 1) {
      cursor_.manager_.BeginClientCall();
      call_ = true;
    }
  }
  ~TBracket() {
    if (--cursor_.bracketDepth_ == 0 && cursor_.readLock_.Taken())
      cursor_.readLock_ = TQLXObjectLock();
    if (call_) {
      try {
        cursor_.manager_.EndClientCall();
      } catch (...) {
        // Another failure is leaving; the lock manager has the lock back.
      }
    }
  }
  TBracket(const TBracket&) = delete;
  TBracket& operator=(const TBracket&) = delete;

  // The normal end: a failed release is the operation's failure.
  void Release() {
    if (cursor_.bracketDepth_ == 1 && cursor_.readLock_.Taken()) cursor_.readLock_.Release();
    if (call_) {
      call_ = false;
      cursor_.manager_.EndClientCall();
    }
  }

 private:
  TQLXLocalCursor& cursor_;
  bool call_ = false;
};

template <typename Step>
auto TQLXLocalCursor::RunLogged(Int32 request, Step step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::exception& error) {
    LogFailure(error, request);
    throw;
  }
}

template <typename Step>
auto TQLXLocalCursor::Run(Int32 request, Step step) -> decltype(step()) {
  if (!IsReadingRequest(request)) ++stateChanges_;
  TBracket bracket(*this);
  // A failed release is the operation's failure, logged as such.
  return RunLogged(request, [&]() -> decltype(step()) {
    if constexpr (std::is_void_v<decltype(step())>) {
      step();
      bracket.Release();
    } else {
      auto result = step();
      bracket.Release();
      return result;
    }
  });
}

template <typename Step>
auto TQLXLocalCursor::RunFilter(Int32 request, Step step) -> decltype(step()) {
  std::string message;
  if (!IsReadingRequest(request)) ++stateChanges_;
  {
    TBracket bracket(*this);
    try {
      CheckForChanges(false);
      if constexpr (std::is_void_v<decltype(step())>) {
        step();
        ResyncPosition();
        bracket.Release();
        return;
      } else {
        auto result = step();
        ResyncPosition();
        bracket.Release();
        return result;
      }
    } catch (const EQLXAbortException&) {
      throw;
    } catch (const EQLXCallDepthError&) {
      throw;
    } catch (const EQLXException& error) {
      LogFailure(error, request);
      // The levels' own refusals (an unknown handle) are filter errors already.
      if (error.ErrorCode() == ecFilter) throw;
      message = error.ErrorMsg();
    } catch (const std::exception& error) {
      LogFailure(error, request);
      message = error.what();
    }
  }
  RaiseFilterError(message);
  // Overrides raise too; the base's answer stands should one return.
  TQLXCursor::RaiseFilterError(message);
}

}  // namespace qlx
