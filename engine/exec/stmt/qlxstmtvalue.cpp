/*
 * Takes a declared statement through preparation, execution and release in the database that is
 * current in the evaluator's context. Prepare takes an open on that database and then a statement
 * from it; Execute needs that statement and may leave a result cursor with a filled row buffer.
 * Unprepare gives these back in reverse order: cursor, statement, open. Prepare and Execute both
 * drop the earlier cursor first, so a value holds at most one. TakeStatementCursor lets a cursor
 * outlive the node whose statement produced it.
 */
#include "qlxstmtvalue.h"

#include <exception>

#include "qlxcalldepth.h"
#include "qlxcursor.h"
#include "qlxcursorrow.h"
#include "qlxdbmgr.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalstmtmgr.h"
#include "qlxstmteval.h"
#include "qlxstmtmgr.h"
#include "qlxstring.h"

namespace qlx {

namespace {

// The position goes into the text only; unlike the statement errors below, the exception gets no
// line and column arguments of its own.
[[noreturn]] void RaiseCursorError(const std::string& cursorName, Int32 line, Int32 column,
                                   const std::string& detail) {
  throw EQLXException(ecCursor,
                      FormatText("An error occurred with the cursor %s at line %s and column %s (%s)",
                                 {cursorName, std::to_string(line), std::to_string(column), detail}));
}

}  // namespace

void RaiseStatementFailure(const std::exception& failure, Int32 line, Int32 column) {
  // Leaves unwrapped and with its own type; otherwise it would become a plain EQLXException and
  // gain another layer of text at each nested statement it passes.
  if (const auto* depth = dynamic_cast<const EQLXCallDepthError*>(&failure)) throw *depth;
  const auto* engine = dynamic_cast<const EQLXException*>(&failure);
  const Int32 code = engine != nullptr ? engine->ErrorCode() : kStatementFailureCode;
  const std::string text = engine != nullptr ? engine->ErrorMsg() : std::string(failure.what());
  throw EQLXException(code,
                      FormatText("An error occurred with the statement at line %s and column %s (%s)",
                                 {std::to_string(line), std::to_string(column), text}),
                      line, column);
}

namespace {

// The database the context works in now, opened once more without a lock
// for as long as the caller holds what it prepares there.
TQLXLocalDatabaseManager& HoldCurrentDatabase(TQLXStatementEvaluator& evaluator) {
  const TQLXLocalEvaluatorContext* context = evaluator.CurrentContext();
  // The cast answers null for a null pointer as well, so a missing context, a missing database and
  // a manager of another class all end in the error below.
  auto* database = dynamic_cast<TQLXLocalDatabaseManager*>(
      context != nullptr ? context->CurrentDatabaseManager : nullptr);
  if (database == nullptr) throw EQLXRuntimeError("SQL of a body is prepared without a database");
  // Each open taken here is matched by one Close(false), in ReleaseAfterFailure or in Unprepare.
  database->Open(0);
  return *database;
}

// After a failed preparation: the hold goes, the preparation's error stays.
void ReleaseAfterFailure(TQLXDatabaseManager& database) {
  try {
    database.Close(false);
  } catch (...) {
    // The preparation's error is the one reported.
  }
}

}  // namespace

TQLXStatementValue::TQLXStatementValue(TQLXStatementEvaluator& evaluator,
                                       const TQLXExprToken& declaration,
                                       TQLXCharacterSet characterSet)
    : TQLXReferenceValue(characterSet),
      evaluator_(evaluator),
      declaration_(declaration),
      none_(TQLXContainedValue::Create(characterSet)) {
  none_->SetNull(true);
}

TQLXStatementValue::~TQLXStatementValue() {
  try {
    // Destructors are noexcept by default: an exception leaving this one would end the process.
    Unprepare();
  } catch (...) {
    // A value that goes away cannot report; its database logs a failed close.
  }
}

std::string TQLXStatementValue::CursorName() const {
  const TQLXExprToken* cursor = declaration_.Parent();
  return cursor != nullptr && cursor->Kind == nkCursorDeclaration ? cursor->Name : std::string();
}

void TQLXStatementValue::RaiseClosedCursor(const std::string& cursorName, Int32 line,
                                           Int32 column) {
  RaiseCursorError(cursorName, line, column, "An attempt was made to access a closed cursor");
}

void TQLXStatementValue::RaiseNoActiveRow(const std::string& cursorName, Int32 line,
                                          Int32 column) {
  RaiseCursorError(cursorName, line, column, "The cursor has no active row");
}

void TQLXStatementValue::RaiseUnprepared(const std::string& statementName, Int32 line,
                                         Int32 column) {
  throw EQLXException(
      kStatementFailureCode,
      FormatText("An error occurred with the statement at line %s and column %s (%s)",
                 {std::to_string(line), std::to_string(column),
                  "An attempt was made to execute the unprepared statement " + statementName}),
      line, column);
}

void TQLXStatementValue::RaiseColumnMismatch(const std::string& cursorName,
                                             const std::string& statementWord, Int32 line,
                                             Int32 column) {
  RaiseCursorError(cursorName, line, column,
                   "The number of columns in the cursor does not match the source or target "
                   "values for the " + statementWord);
}

void TQLXStatementValue::CloseCursor(bool free) {
  row_.reset();
  TQLXCursor* cursor = cursor_;
  // Cleared before the cursor is freed, so that a failing FreeObject leaves no pointer behind that
  // a later close would free again.
  cursor_ = nullptr;
  if (free && cursor != nullptr && database_ != nullptr)
    database_->FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
}

TQLXCursor* TQLXStatementValue::ReleaseCursor() {
  TQLXCursor* cursor = cursor_;
  // With the cursor forgotten here, a later Unprepare or the destructor frees the statement but
  // not the cursor the caller now holds.
  CloseCursor(false);
  return cursor;
}

void TQLXStatementValue::CheckOpen(const std::string& cursorName, Int32 line, Int32 column) {
  if (cursor_ == nullptr) RaiseClosedCursor(cursorName, line, column);
}

void TQLXStatementValue::CheckActiveRow(const std::string& cursorName, Int32 line, Int32 column) {
  // Reads the cursor without a null test, so CheckOpen has to come first. Row number 0 counts as
  // no active row.
  if (cursor_->GetRowNumber() == 0) RaiseNoActiveRow(cursorName, line, column);
}

void TQLXStatementValue::CheckPrepared(Int32 line, Int32 column) {
  if (statement_ == nullptr) RaiseUnprepared(declaration_.Name, line, column);
}

void TQLXStatementValue::Prepare(const std::string& text, Int32 line, Int32 column) {
  // Comes first because the fields hold one statement and one open: the earlier ones would be lost
  // when overwritten. A text that fails to compile therefore leaves the value unprepared.
  Unprepare();
  TQLXLocalDatabaseManager& database = HoldCurrentDatabase(evaluator_);
  try {
    statement_ = database.PrepareStatementEx(text, line, column);
  } catch (...) {
    ReleaseAfterFailure(database);
    throw;
  }
  // Set only on success. After a failure it stays null from Unprepare, so the open that
  // ReleaseAfterFailure gave back is not closed twice.
  database_ = &database;
}

void TQLXStatementValue::Unprepare() {
  // Has to run while database_ is still set, since CloseCursor frees the cursor through it.
  CloseCursor(true);
  TQLXStatementManager* statement = statement_;
  statement_ = nullptr;
  TQLXDatabaseManager* database = database_;
  database_ = nullptr;
  if (database == nullptr) return;
  if (statement != nullptr) database->FreeObject(TQLXDatabaseObjectKind::Statement, statement);
  // Last, because the statement is freed through this manager and needs its open until then.
  database->Close(false);
}

void TQLXStatementValue::Execute(TQLXExprToken* arguments, Int32 line, Int32 column) {
  CloseCursor(true);
  // Stands outside the try block, so its error, which already carries the position, is not wrapped
  // a second time.
  CheckPrepared(line, column);
  // Passed on at each execution, so a changed setting takes effect without preparing again.
  statement_->SetRequestSensitive(requestSensitive_);
  // The result cursor of a declared cursor bears the cursor's name.
  const std::string cursorName = CursorName();
  if (!cursorName.empty())
    if (auto* local = dynamic_cast<TQLXLocalStatementManager*>(statement_))
      local->SetCursorName(cursorName);
  try {
    if (arguments != nullptr) evaluator_.CopyArgumentsIn(*arguments, statement_->Params());
    TQLXCursor* cursor = statement_->Execute();
    if (arguments != nullptr) evaluator_.CopyArgumentsOut(*arguments, statement_->Params());
    if (cursor != nullptr) {
      // Stored before the row buffer is made, so that CloseCursor(true) in the handler below finds
      // the cursor and frees it.
      cursor_ = cursor;
      // An open cursor always has its row buffer: one that cannot be read
      // is closed again.
      try {
        row_ = cursor->NewRow(true);
        cursor->GetCurrentRow(*row_, false);
      } catch (...) {
        CloseCursor(true);
        throw;
      }
    }
  } catch (const std::exception& failure) {
    RaiseStatementFailure(failure, line, column);
  }
}

TQLXCursor* TakeStatementCursor(TQLXExprToken& statementNode, bool keep) {
  std::unique_ptr<TQLXValue> value = statementNode.TakeValue();
  auto* statement = dynamic_cast<TQLXStatementValue*>(value.get());
  // Whatever is not handed out goes here, its open cursor with it.
  if (!keep || statement == nullptr || statement->ResultCursor() == nullptr) return nullptr;
  // Must precede the hand-over below: a value that still held the cursor would free it from its
  // own destructor, while the cursor is what keeps that value alive.
  TQLXCursor* cursor = statement->ReleaseCursor();
  // The cursor reads through the statement's query: the statement lives as
  // long as the cursor.
  cursor->KeepCompanion(std::shared_ptr<TQLXValue>(std::move(value)));
  return cursor;
}

}  // namespace qlx
