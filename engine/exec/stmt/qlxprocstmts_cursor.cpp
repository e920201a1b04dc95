// The statements on declared cursors: CLOSE, FETCH, REFRESH and the row
// changes INSERT INTO, UPDATE and DELETE FROM a cursor. Each first checks
// that the cursor is open; UPDATE and DELETE also that it stands on a row.
// Messages name the cursor and the statement's line and column.
#include <string>

#include "qlxcolumn.h"
#include "qlxcursor.h"
#include "qlxcursorcol.h"
#include "qlxcursorrow.h"
#include "qlxstmteval.h"
#include "qlxstmtvalue.h"

namespace qlx {

namespace {

constexpr Int32 kFetchNext = 1;
constexpr Int32 kFetchPrior = 2;
constexpr Int32 kFetchFirst = 3;
constexpr Int32 kFetchLast = 4;
constexpr Int32 kFetchAbsolute = 5;
constexpr Int32 kFetchRelative = 6;

// Row n of the cursor's order, counted from 1 by stepping from the first:
// false (the cursor anywhere) when there is no such row. The cursor's own
// sequence-number positioning does not take the number into account.
bool MoveToPosition(TQLXCursor& cursor, Int32 n) {
  if (n < 1) return false;
  cursor.FirstRow();
  bool onRow = cursor.GetRowNumber() != 0;
  for (Int32 at = 1; onRow && at < n; ++at) {
    const Int32 before = cursor.GetRowNumber();
    cursor.Next();
    onRow = cursor.GetRowNumber() != before;
  }
  return onRow;
}

}  // namespace

TQLXStatementValue& TQLXStatementEvaluator::OpenCursorOf(TQLXExprToken& statement,
                                                         Int32 referenceSlot, bool onRow) {
  TQLXExprToken* reference = statement.Item(referenceSlot);
  if (reference == nullptr) throw EQLXRuntimeError("A cursor statement names no cursor");
  TQLXStatementValue& value = StatementValueOf(*reference);
  const std::string name = value.CursorName();
  value.CheckOpen(name, statement.Line, statement.Column);
  if (onRow) value.CheckActiveRow(name, statement.Line, statement.Column);
  return value;
}

// The buffer's value of the cursor column that pair i of statement names
// (by name, ignoring case; 401 when the cursor has none), or of column i
// when the pair names none. A pair without its value or target, or beyond
// the cursor's columns, does not match the cursor: 1000 for the statement.
TQLXValue& TQLXStatementEvaluator::CursorColumnValue(TQLXExprToken& statement,
                                                     TQLXStatementValue& value, TQLXExprToken* pair,
                                                     Int32 i, const char* statementWord) {
  TQLXCursorColumns& columns = value.ResultCursor()->CursorColumns();
  TQLXCursorColumn* column = nullptr;
  if (pair != nullptr && pair->Right() != nullptr) {
    if (pair->Left() != nullptr) {
      column = static_cast<TQLXCursorColumn*>(
          columns.FindByName(Operand(pair->Left()).GetAsString(), true));
    } else if (i < columns.Count()) {
      column = columns.GetItem(i);
    }
  }
  if (column == nullptr)
    value.RaiseColumnMismatch(value.CursorName(), statementWord, statement.Line,
                              statement.Column);
  return value.RowBuffer()->Values().Value(column->GetColumn()->IndexInOwner());
}

void TQLXStatementEvaluator::AssignCursorPairs(TQLXExprToken& statement, TQLXStatementValue& value,
                                               const char* statementWord) {
  TQLXExprToken* pairs = statement.Item(prPairs);
  if (pairs == nullptr) return;
  for (Int32 i = 0; i < pairs->Count(); ++i) {
    TQLXExprToken* pair = pairs->Item(i);
    TQLXValue& column = CursorColumnValue(statement, value, pair, i, statementWord);
    column.Assign(Operand(pair->Right()));
  }
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteClose(TQLXExprToken& statement) {
  if (TQLXExprToken* reference = statement.Item(prCursor))
    StatementValueOf(*reference).CloseCursor(true);
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteRefresh(TQLXExprToken& statement) {
  OpenCursorOf(statement, prCursor).ResultCursor()->RefreshCursor();
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteFetch(TQLXExprToken& statement) {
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
      noRow = !MoveToPosition(cursor, position != nullptr ? Operand(position).GetAsInteger() : 0);
      break;
    case kFetchRelative: {
      const Int32 steps = position != nullptr ? Operand(position).GetAsInteger() : 0;
      for (Int32 i = 0; i < steps && !cursor.IsEOF(); ++i) cursor.Next();
      for (Int32 i = 0; i > steps && !cursor.IsBOF(); --i) cursor.Prior();
      break;
    }
    default:
      break;
  }
  TQLXCursorRow& row = *value.RowBuffer();
  cursor.GetCurrentRow(row, false);
  if (noRow) {
    row.ClearValues();
    row.SetRowNumber(0);
  }
  TQLXExprToken* pairs = statement.Item(prFetchPairs);
  if (pairs == nullptr) return nullptr;
  for (Int32 i = 0; i < pairs->Count(); ++i) {
    TQLXExprToken* pair = pairs->Item(i);
    const TQLXValue& column = CursorColumnValue(statement, value, pair, i, "FETCH");
    Operand(pair->Right()).Assign(column);
  }
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteCursorInsert(TQLXExprToken& statement) {
  TQLXStatementValue& value = OpenCursorOf(statement, prCursor);
  TQLXCursorRow& row = *value.RowBuffer();
  row.ClearValues();
  AssignCursorPairs(statement, value, "INSERT");
  value.ResultCursor()->InsertRow(row);
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteCursorUpdate(TQLXExprToken& statement) {
  TQLXStatementValue& value = OpenCursorOf(statement, prCursor, true);
  TQLXCursor& cursor = *value.ResultCursor();
  TQLXCursorRow& row = *value.RowBuffer();
  // A row that cannot be locked has no edit to cancel.
  cursor.GetCurrentRow(row, true);
  try {
    AssignCursorPairs(statement, value, "UPDATE");
    cursor.UpdateRow(row);
  } catch (...) {
    cursor.CancelRow(row);
    throw;
  }
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteCursorDelete(TQLXExprToken& statement) {
  TQLXStatementValue& value = OpenCursorOf(statement, prCursor, true);
  TQLXCursor& cursor = *value.ResultCursor();
  TQLXCursorRow& row = *value.RowBuffer();
  cursor.DeleteRow(row);
  cursor.GetCurrentRow(row, false);
  return nullptr;
}

}  // namespace qlx
