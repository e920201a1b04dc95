// The statements on declared cursors: CLOSE, FETCH, REFRESH and the row
// changes INSERT INTO, UPDATE and DELETE FROM a cursor. Each first checks
// that the cursor is open; UPDATE and DELETE also that it stands on a row.
// Messages name the cursor and the statement's line and column.
#include <string>

#include "qlxcursor.h"
#include "qlxcursorcol.h"
#include "qlxcursorrow.h"
#include "qlxcolumn.h"
#include "qlxlocaleval.h"
#include "qlxstmtvalue.h"

namespace qlx {

namespace {

constexpr Int32 kFetchNext = 1;
constexpr Int32 kFetchPrior = 2;
constexpr Int32 kFetchFirst = 3;
constexpr Int32 kFetchLast = 4;
constexpr Int32 kFetchAbsolute = 5;
constexpr Int32 kFetchRelative = 6;

// The name of the bound declaration wins over the one in the reference itself. The result is a
// reference, so the null case returns a static empty string that outlives the call.
const std::string& CursorNameOf(const TQLXExprToken* reference) {
  static const std::string none;
  if (reference == nullptr) return none;
  return reference->Binding != nullptr ? reference->Binding->Name : reference->Name;
}

}  // namespace

// Shared entry check: finds the cursor reference in the given slot and returns its value. The open
// check comes before the row check, so a closed cursor is reported as closed, not as having no
// row.
TQLXStatementValue& TQLXLocalExprEvaluator::OpenCursorOf(TQLXExprToken& statement,
                                                         Int32 referenceSlot, bool onRow) {
  TQLXExprToken* reference = statement.Item(referenceSlot);
  if (reference == nullptr) throw EQLXRuntimeError("A cursor statement names no cursor");
  TQLXStatementValue& value = StatementValueOf(*reference);
  value.CheckOpen(CursorNameOf(reference), statement.Line, statement.Column);
  if (onRow) value.CheckActiveRow(CursorNameOf(reference), statement.Line, statement.Column);
  return value;
}

// The buffer's value of the cursor column named by nameNode (by name,
// ignoring case; 401 when the cursor has none), or of column index.
TQLXValue& TQLXLocalExprEvaluator::CursorColumnValue(TQLXStatementValue& value,
                                                     TQLXExprToken* nameNode, Int32 index) {
  TQLXCursor& cursor = *value.ResultCursor();
  TQLXCursorColumns& columns = cursor.CursorColumns();
  TQLXCursorColumn* column = nullptr;
  if (nameNode != nullptr) {
    column = static_cast<TQLXCursorColumn*>(
        columns.FindByName(Operand(nameNode).GetAsString(), true));
  } else if (index >= 0 && index < columns.Count()) {
    column = columns.GetItem(index);
  }
  if (column == nullptr) throw EQLXRuntimeError("A cursor column is missing");
  // The row buffer is laid out by the underlying column's place in its owner, not by its place in
  // the cursor. If cursor column 0 shows the owner's column 3, index 0 has to read value 3.
  return value.RowBuffer()->Values().Value(column->GetColumn()->IndexInOwner());
}

// A pair holds the target column on its left and the source on its right; without a left side,
// pair i goes to cursor column i. Values land in the row buffer alone, so the caller must still
// pass that row to InsertRow or UpdateRow.
void TQLXLocalExprEvaluator::AssignCursorPairs(TQLXExprToken& statement,
                                               TQLXStatementValue& value,
                                               const char* statementWord) {
  TQLXExprToken* pairs = statement.Item(prPairs);
  if (pairs == nullptr) return;
  for (Int32 i = 0; i < pairs->Count(); ++i) {
    TQLXExprToken* pair = pairs->Item(i);
    if (pair == nullptr || pair->Right() == nullptr)
      value.RaiseColumnMismatch(CursorNameOf(statement.Item(prCursor)), statementWord,
                                statement.Line, statement.Column);
    TQLXValue& source = Operand(pair->Right());
    CursorColumnValue(value, pair->Left(), i).Assign(source);
  }
}

// CLOSE skips OpenCursorOf, so a missing reference is passed over silently and a cursor that is
// not open is left for CloseCursor to judge.
TQLXExprToken* TQLXLocalExprEvaluator::ExecuteClose(TQLXExprToken& statement) {
  if (TQLXExprToken* reference = statement.Item(prCursor))
    StatementValueOf(*reference).CloseCursor(true);
  return nullptr;
}

TQLXExprToken* TQLXLocalExprEvaluator::ExecuteRefresh(TQLXExprToken& statement) {
  OpenCursorOf(statement, prCursor).ResultCursor()->RefreshCursor();
  return nullptr;
}

TQLXExprToken* TQLXLocalExprEvaluator::ExecuteFetch(TQLXExprToken& statement) {
  TQLXStatementValue& value = OpenCursorOf(statement, prFetchCursor);
  TQLXCursor& cursor = *value.ResultCursor();
  const TQLXExprToken* orientation = statement.Item(prFetchOrientation);
  const Int32 code = orientation != nullptr ? orientation->Option : 0;
  TQLXExprToken* position = orientation != nullptr ? orientation->Item(liPosition) : nullptr;
  // A NEXT or PRIOR that finds no row to move to leaves the cursor on its
  // last (first) row with EOF (BOF) set: the fetch then has no row.
  const Int32 rowBefore = cursor.GetRowNumber();
  bool noRow = false;
  switch (code) {
    case kFetchNext:
      cursor.Next();
      // Both tests are needed. From row 5 of 5, Next stays on 5 with EOF set, so there is no row;
      // a move from 4 to 5 changes the number and counts as a fetch even if EOF is set.
      noRow = cursor.IsEOF() && cursor.GetRowNumber() == rowBefore;
      break;
    case kFetchPrior:
      cursor.Prior();
      noRow = cursor.IsBOF() && cursor.GetRowNumber() == rowBefore;
      break;
    case kFetchFirst:
      cursor.FirstRow();
      break;
    case kFetchLast:
      cursor.LastRow();
      break;
    case kFetchAbsolute:
      if (position != nullptr) cursor.SetToSequenceNumber(Operand(position).GetAsInteger());
      break;
    case kFetchRelative: {
      const Int32 steps = position != nullptr ? Operand(position).GetAsInteger() : 0;
      // The sign of steps picks the loop: 3 calls Next up to three times and fails the second test
      // at once, -2 calls Prior up to twice, 0 calls neither. Each loop stops early at its end of
      // the cursor.
      for (Int32 i = 0; i < steps && !cursor.IsEOF(); ++i) cursor.Next();
      for (Int32 i = 0; i > steps && !cursor.IsBOF(); --i) cursor.Prior();
      break;
    }
    default:
      break;
  }
  TQLXCursorRow& row = *value.RowBuffer();
  cursor.GetCurrentRow(row, false);
  // Clearing must follow the read, which would otherwise fill the buffer with the row the cursor
  // stayed on. The targets then receive the cleared values.
  if (noRow) {
    row.ClearValues();
    row.SetRowNumber(0);
  }
  TQLXExprToken* pairs = statement.Item(prFetchPairs);
  if (pairs == nullptr) return nullptr;
  for (Int32 i = 0; i < pairs->Count(); ++i) {
    TQLXExprToken* pair = pairs->Item(i);
    if (pair == nullptr || pair->Right() == nullptr)
      value.RaiseColumnMismatch(CursorNameOf(statement.Item(prFetchCursor)), "FETCH",
                                statement.Line, statement.Column);
    TQLXValue& target = Operand(pair->Right());
    target.Assign(CursorColumnValue(value, pair->Left(), i));
  }
  return nullptr;
}

TQLXExprToken* TQLXLocalExprEvaluator::ExecuteCursorInsert(TQLXExprToken& statement) {
  TQLXStatementValue& value = OpenCursorOf(statement, prCursor);
  TQLXCursorRow& row = *value.RowBuffer();
  // FETCH, UPDATE and INSERT share one row buffer; without clearing, columns the statement does
  // not set would carry over values of the row read before.
  row.ClearValues();
  AssignCursorPairs(statement, value, "INSERT");
  value.ResultCursor()->InsertRow(row);
  return nullptr;
}

TQLXExprToken* TQLXLocalExprEvaluator::ExecuteCursorUpdate(TQLXExprToken& statement) {
  TQLXStatementValue& value = OpenCursorOf(statement, prCursor, true);
  TQLXCursor& cursor = *value.ResultCursor();
  TQLXCursorRow& row = *value.RowBuffer();
  // A row that cannot be locked has no edit to cancel.
  cursor.GetCurrentRow(row, true);
  // An error in a pair's expression or in UpdateRow must cancel the edit begun by the read above
  // before it travels on. Columns without a pair keep the values just read.
  try {
    AssignCursorPairs(statement, value, "UPDATE");
    cursor.UpdateRow(row);
  } catch (...) {
    cursor.CancelRow(row);
    throw;
  }
  return nullptr;
}

TQLXExprToken* TQLXLocalExprEvaluator::ExecuteCursorDelete(TQLXExprToken& statement) {
  TQLXStatementValue& value = OpenCursorOf(statement, prCursor, true);
  TQLXCursor& cursor = *value.ResultCursor();
  TQLXCursorRow& row = *value.RowBuffer();
  cursor.DeleteRow(row);
  // Reads again after the delete so that the buffer holds the cursor's new current row instead of
  // the deleted one.
  cursor.GetCurrentRow(row, false);
  return nullptr;
}

}  // namespace qlx
