// The base of the row navigators: objects that walk a table's rows in row
// order or in index order, with or without a filter. Table storage and query
// execution implement the moves; the base keeps the begin and end flags and
// the one algorithm every navigator shares, settling on the nearest row that
// its filter accepts.
//
// A move that is stopped (by the caller's progress or a lock failure, as the
// subclass decides) sets its Aborted argument and ends at once.
//
// Other names: StepRow for IsRowAcceptable, SettleOnRow for SettleOnValidRow,
// Restart for a move's Aborted.
//
// Thread safety: none; a navigator belongs to one cursor.
#pragma once

#include "qlxtypes.h"

namespace qlx {

class TQLXKeyValues;

// Directions of IsRowAcceptable and SettleOnValidRow.
constexpr Int32 NAVIGATE_FORWARD = 1;
constexpr Int32 NAVIGATE_BACKWARD = 2;

class TQLXNavigator {
 public:
  TQLXNavigator() = default;
  virtual ~TQLXNavigator() = default;
  TQLXNavigator(const TQLXNavigator&) = delete;
  TQLXNavigator& operator=(const TQLXNavigator&) = delete;

  // Rows (or keys) the navigator walks.
  virtual Int32 GetRowCount() = 0;
  virtual void ClearCurrentRow() = 0;
  // Whether row passes the navigator's filter; stop ends the search. The base
  // accepts every row.
  virtual bool IsRowAcceptable(Int32 row, Int32 direction, bool& stop);
  // The current row id, 0 when there is none.
  virtual Int32 GetCurrentRow() = 0;
  // How many rows a read moving from row in direction (0: no move) may fetch
  // ahead, at most defaultCount; 1 in the base, which reads row by row.
  virtual Int32 GetReadAheadCount(Int32 row, Int32 direction, Int32 defaultCount);
  // Whether the current key still matches the first count key values; true in
  // the base, which has no key.
  virtual bool CheckCurrentKey(Int32 count, bool partial);
  virtual bool FindRow(const TQLXKeyValues& values, Int32 count, bool& aborted, bool partial) = 0;
  virtual void SetToRow(Int32 row, bool& aborted) = 0;
  virtual void SetToSequence(Int32 sequence, bool& aborted) = 0;
  virtual bool First(bool& aborted);
  virtual void Next(bool& aborted) = 0;
  virtual void Prior(bool& aborted) = 0;
  virtual bool Last(bool& aborted);
  // Stays on the current row when it is acceptable, else moves to the nearest
  // acceptable row in the preferred direction (NAVIGATE_BACKWARD looks
  // backward first, any other value forward first), else to the nearest one
  // in the other direction and marks that edge as reached; with no acceptable
  // row, clears the current row and sets both flags. Does nothing when called
  // from inside itself (from an acceptance test).
  virtual void SettleOnValidRow(Int32 direction, bool& aborted);

  // BOF and EOF are named IsBOF and IsEOF here: EOF is a C library macro.
  bool IsBOF() const { return bof_; }
  bool IsEOF() const { return eof_; }
  TQLXNavigator& SetBOF(bool value) {
    bof_ = value;
    return *this;
  }
  TQLXNavigator& SetEOF(bool value) {
    eof_ = value;
    return *this;
  }

 private:
  bool bof_ = false;
  bool eof_ = false;
  bool settling_ = false;
};

}  // namespace qlx
