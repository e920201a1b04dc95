// TQLXStatementValue: the value of a declared statement (DECLARE ...
// STATEMENT, and the FOR statement of DECLARE ... CURSOR). It holds the
// statement prepared from text at run time (PREPARE), runs it (EXECUTE,
// OPEN) and keeps the open result cursor with a row buffer for FETCH, the
// cursor row statements and the cursor functions.
//
// States: unprepared (no statement manager); prepared (a statement manager,
// and an open of its database without a lock, so that the database stays
// open while the statement is prepared); prepared with an open cursor.
// Unprepare, and the end of the value, return to unprepared.
//
// Safe form: a Prepare that fails closes the database it opened at once
// instead of keeping it open until the next Prepare or the end of the value.
//
// Thread safety: the session's thread.
#pragma once

#include <memory>
#include <string>

#include "qlxcontained.h"

namespace qlx {

class TQLXCursor;
class TQLXCursorRow;
class TQLXDatabaseManager;
class TQLXExprToken;
class TQLXLocalDatabaseManager;
class TQLXStatementEvaluator;
class TQLXProcedureManager;
class TQLXStatementManager;

// The code of a failure that is not an engine error, raised again by a
// statement (EXECUTE, OPEN, EXECUTE IMMEDIATE).
constexpr Int32 kStatementFailureCode = 900;

// "An error occurred with the statement at line L and column C (text)": the
// failure raised again at that position, an engine error with its own code,
// anything else with kStatementFailureCode and its message.
[[noreturn]] void RaiseStatementFailure(const std::exception& failure, Int32 line, Int32 column);

// Detaches the node's statement value: with keep and an open cursor the
// cursor is answered and keeps the statement alive; otherwise both are
// freed and nil is answered.
TQLXCursor* TakeStatementCursor(TQLXExprToken& statementNode, bool keep);

class TQLXStatementValue : public TQLXReferenceValue {
 public:
  // declaration: the statement declaration node the value belongs to (its
  // parent is the cursor declaration for a cursor's FOR statement).
  TQLXStatementValue(TQLXStatementEvaluator& evaluator, const TQLXExprToken& declaration,
                     TQLXCharacterSet characterSet);
  ~TQLXStatementValue() override;

  // A statement value is no data value: its datum is a NULL of its own.
  TQLXValue& GetTargetValue() const override { return *none_; }

  // 1000 "... (An attempt was made to access a closed cursor)".
  [[noreturn]] virtual void RaiseClosedCursor(const std::string& cursorName, Int32 line,
                                              Int32 column);
  // 1000 "... (The cursor has no active row)".
  [[noreturn]] virtual void RaiseNoActiveRow(const std::string& cursorName, Int32 line,
                                             Int32 column);
  // 900 at line and column: "... (An attempt was made to execute the
  // unprepared statement s)".
  [[noreturn]] virtual void RaiseUnprepared(const std::string& statementName, Int32 line,
                                            Int32 column);
  // 1000 "... (The number of columns in the cursor does not match the source
  // or target values for the FETCH)" (or INSERT).
  [[noreturn]] virtual void RaiseColumnMismatch(const std::string& cursorName,
                                                const std::string& statementWord, Int32 line,
                                                Int32 column);

  // The row buffer goes; the cursor is freed when free, else only
  // forgotten (its new owner keeps it).
  void CloseCursor(bool free);
  void CheckOpen(const std::string& cursorName, Int32 line, Int32 column);
  void CheckActiveRow(const std::string& cursorName, Int32 line, Int32 column);
  void CheckPrepared(Int32 line, Int32 column);
  // Prepares text in the context's current database; line and column are
  // the position its compile errors report.
  void Prepare(const std::string& text, Int32 line, Int32 column);
  void Unprepare();
  // arguments: the USING list, already evaluated (nil: none).
  void Execute(TQLXExprToken* arguments, Int32 line, Int32 column);

  bool IsPrepared() const { return statement_ != nullptr; }
  // Nil when closed.
  TQLXCursor* ResultCursor() const { return cursor_; }
  TQLXCursorRow* RowBuffer() const { return row_.get(); }
  TQLXStatementManager* StatementManager() const { return statement_; }
  TQLXDatabaseManager* Database() const { return database_; }
  bool RequestSensitive() const { return requestSensitive_; }
  void SetRequestSensitive(bool value) { requestSensitive_ = value; }
  // Empty when the statement belongs to no cursor.
  std::string CursorName() const;
  // The cursor takes over: nil when none is open.
  TQLXCursor* ReleaseCursor();

 private:
  TQLXStatementEvaluator& evaluator_;
  const TQLXExprToken& declaration_;
  TQLXDatabaseManager* database_ = nullptr;
  TQLXStatementManager* statement_ = nullptr;
  bool requestSensitive_ = true;
  TQLXCursor* cursor_ = nullptr;
  std::unique_ptr<TQLXCursorRow> row_;
  std::unique_ptr<TQLXContainedValue> none_;
};

}  // namespace qlx
