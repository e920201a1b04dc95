// Trigger firing and the row operations with triggers.
#include <algorithm>
#include <exception>

#include "qlxcolref.h"
#include "qlxcolumn.h"
#include "qlxcontained.h"
#include "qlxdbhost.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxlogmgr.h"
#include "qlxstorageenv.h"
#include "qlxtrigger.h"
#include "qlxvtablemgr.h"

namespace qlx {

namespace {

// These run from 1, while the event numbers that TriggerList switches on start at 0 for insert, so
// an event cast to Int32 cannot stand in for a privilege: an insert is event 0 but privilege 1.
constexpr Int32 kPrivilegeInsert = 1;
constexpr Int32 kPrivilegeUpdate = 2;
constexpr Int32 kPrivilegeDelete = 3;

// The list of time (TRIGGER_TIME_*) and event.
TQLXReferencedTriggers& TriggerList(TQLXTriggers& triggers, Int32 time, TQLXTriggerEvent event) {
  // The switches below depend on the numeric order of TQLXTriggerEvent: 0 insert, 1 update, 2
  // delete, and whatever else is taken as a load update. Reordering the enum would silently pick
  // the wrong list.
  const Int32 e = static_cast<Int32>(event);
  if (time == TRIGGER_TIME_BEFORE) {
    switch (e) {
      case 0: return triggers.GetBeforeInsertTriggers();
      case 1: return triggers.GetBeforeUpdateTriggers();
      case 2: return triggers.GetBeforeDeleteTriggers();
      default: return triggers.GetBeforeLoadUpdateTriggers();
    }
  }
  if (time == TRIGGER_TIME_AFTER) {
    switch (e) {
      case 0: return triggers.GetAfterInsertTriggers();
      case 1: return triggers.GetAfterUpdateTriggers();
      case 2: return triggers.GetAfterDeleteTriggers();
      default: return triggers.GetAfterLoadUpdateTriggers();
    }
  }
  // Reached for a time that is neither BEFORE nor AFTER, so an unexpected time value also ends up
  // in the ERROR lists.
  switch (e) {
    case 0: return triggers.GetErrorInsertTriggers();
    case 1: return triggers.GetErrorUpdateTriggers();
    case 2: return triggers.GetErrorDeleteTriggers();
    default: return triggers.GetErrorLoadUpdateTriggers();
  }
}

// Whether an UPDATE OF trigger's listed columns hold a real change: marked
// changed (BEFORE: the current mark; AFTER: the mark before the write
// cleared it) and unequal to the old value, case counting. ERROR triggers
// with such a list never pass.
bool ListedColumnChanged(TQLXTrigger& trigger, TQLXRowValues* newRow, TQLXRowValues* oldRow) {
  const Int32 time = trigger.ActionTime();
  if (time == TRIGGER_TIME_ERROR || !newRow) return false;
  TQLXTriggerColumns& columns = trigger.Columns();
  for (Int32 i = 0; i < columns.Count(); ++i) {
    const TQLXColumn* column = columns.GetItem(i)->GetColumn();
    TQLXRowValue* value = column ? newRow->ValueOf(*column) : nullptr;
    // A listed column that resolves to no column, or that the new row has no value for, is passed
    // over and cannot make the trigger fire by itself.
    if (!value) continue;
    const bool marked = time == TRIGGER_TIME_BEFORE ? value->Modified() : value->PreviousModified();
    if (!marked) continue;
    TQLXRowValue* old = oldRow ? oldRow->ValueOf(*column) : nullptr;
    // With no old value to compare against, the mark alone counts as a change.
    if (!old) return true;
    TQLXCompareOptions options;
    // Clearing the case-insensitive bit makes the comparison case-sensitive whatever the column's
    // own collation says: an update from 'abc' to 'ABC' then compares unequal and fires the
    // trigger.
    options.Collation = value->Collation() & ~(1 << COLLATION_CI);
    if (value->Compare(*old, options) != 0) return true;
  }
  return false;
}

}  // namespace

// Returns whether the body ran, which is not the same as success: a disabled trigger, an unchanged
// column list or a failed WHEN condition gives false, and an error leaves as an exception.
// FireList adds up these answers.
bool TQLXVirtualTableManager::FireTrigger(TQLXTrigger& trigger, TQLXRowOperation operation,
                                          bool& abort, bool& retry, const EQLXException* error,
                                          TQLXRowValues* newRow, TQLXRowValues* oldRow) {
  // Both flags are cleared before the early returns, so a skipped trigger cannot pass on a stale
  // request from the caller's variables.
  abort = false;
  retry = false;
  if (!trigger.Enabled()) return false;
  // The column list is tested by operation, not by event, so a load update whose loadOperation is
  // Update is filtered as well. An empty list means the trigger fires for whichever columns
  // change.
  if (operation == TQLXRowOperation::Update && trigger.Columns().Count() > 0 &&
      !ListedColumnChanged(trigger, newRow, oldRow))
    return false;
  try {
    TQLXEvaluatorContext context = Context();
    context.LoadUpdate = loadingUpdates_;
    context.CurrentOperation = operation;
    context.CurrentError = error;
    // The WHEN condition reads the row being written, or the old one of a delete.
    context.CurrentRow = newRow ? newRow : oldRow;
    // The context starts from the current one, so requests standing there must be cleared, or this
    // trigger would appear to have made them.
    context.AbortRequested = false;
    context.RetryRequested = false;
    TQLXContextScope scope(Evaluator(), context);
    bool run = true;
    if (!trigger.Condition().Text().empty()) {
      std::unique_ptr<TQLXContainedValue> answer =
          TQLXContainedValue::Create(table_.GetCharacterSet());
      Evaluator().Evaluate(trigger.Condition(), *answer);
      // A WHEN condition that yields NULL counts as not met. The null test comes first so that the
      // Boolean is read only from a real value.
      run = !answer->IsNull() && answer->GetNativeBoolean();
    }
    // The body takes the old row before the new one, the reverse of this method's own parameters.
    // Both are pointers of the same type, so a swap would compile.
    if (run) Evaluator().ExecuteRoutineBody(trigger.Body(), oldRow, newRow);
    // The requests are read from the scope's context, not from the local one, and while the scope
    // is still alive.
    retry = scope.Context().RetryRequested;
    abort = scope.Context().AbortRequested;
    return run;
  } catch (const EQLXException& e) {
    Host().Session().LogEvent(LOG_CATEGORY_ERROR, REQUEST_FIRE_TRIGGER, e.ErrorMsg(),
                              e.ErrorCode());
    // Rethrown after logging with its type intact, so the handler in RunWithTriggers can catch it
    // and fire the ERROR triggers.
    throw;
  } catch (const std::exception& e) {
    // Errors of this kind carry no engine code, so 0 is logged. They do not match the
    // EQLXException handler in RunWithTriggers and leave it without firing ERROR triggers.
    Host().Session().LogEvent(LOG_CATEGORY_ERROR, REQUEST_FIRE_TRIGGER, e.what(), 0);
    throw;
  }
}

bool TQLXVirtualTableManager::FireList(Int32 time, TQLXTriggerEvent event,
                                       TQLXRowOperation loadOperation, const EQLXException* error,
                                       TQLXRowValues* oldRow, TQLXRowValues* newRow, bool& abort,
                                       bool& retry) {
  abort = false;
  retry = false;
  // Insert, update and delete must have the same numbers in both enums for this cast to hold. A
  // load update has no operation of its own, so the caller supplies it.
  const TQLXRowOperation operation = event == TQLXTriggerEvent::LoadUpdate
                                         ? loadOperation
                                         : static_cast<TQLXRowOperation>(event);
  // Conditions and bodies run with the rights of the table's owner, who
  // defined them, not with those of whoever writes the row (nor as System).
  TQLXRunAsUser asOwner(Host(), table_.GetOwner());
  TQLXReferencedTriggers& list = TriggerList(table_.Triggers(), time, event);
  bool anyRan = false;
  for (Int32 i = 0; i < list.Count(); ++i) {
    bool triggerAbort = false;
    bool triggerRetry = false;
    // The call stands to the left of || on purpose: with anyRan first, short-circuiting would skip
    // the remaining triggers once one had run.
    anyRan = FireTrigger(*list.GetItem(i), operation, triggerAbort, triggerRetry, error, newRow,
                         oldRow) ||
             anyRan;
    // In an ERROR list the first trigger to ask for a retry or an abort decides, and the rest do
    // not run: if the second of three asks for a retry, the third is skipped. BEFORE and AFTER
    // lists stop only at an abort, and a retry request from them is dropped.
    if (time == TRIGGER_TIME_ERROR) {
      retry = triggerRetry;
      abort = triggerAbort;
      if (retry || abort) break;
    } else if (triggerAbort) {
      abort = true;
      break;
    }
  }
  return anyRan;
}

void TQLXVirtualTableManager::FireBeforeTriggers(TQLXRowValues* oldRow, TQLXRowValues* newRow,
                                                 TQLXTriggerEvent event,
                                                 TQLXRowOperation loadOperation, bool& abort) {
  bool retry = false;
  FireList(TRIGGER_TIME_BEFORE, event, loadOperation, nullptr, oldRow, newRow, abort, retry);
}

void TQLXVirtualTableManager::FireAfterTriggers(TQLXRowValues* oldRow, TQLXRowValues* newRow,
                                                TQLXTriggerEvent event,
                                                TQLXRowOperation loadOperation, bool& abort) {
  bool retry = false;
  FireList(TRIGGER_TIME_AFTER, event, loadOperation, nullptr, oldRow, newRow, abort, retry);
}

// A false result tells the caller that no ERROR trigger body ran, so the error has not been
// handled and must be passed on.
bool TQLXVirtualTableManager::FireErrorTriggers(const EQLXException& error, TQLXRowValues* oldRow,
                                                TQLXRowValues* newRow, TQLXTriggerEvent event,
                                                TQLXRowOperation loadOperation, bool& retry,
                                                bool& abort) {
  return FireList(TRIGGER_TIME_ERROR, event, loadOperation, &error, oldRow, newRow, abort, retry);
}

// Runs BEFORE triggers, the physical write and AFTER triggers as one attempt, and returns whether
// the write was carried out. The try spans all three steps, so an EQLXException raised by a
// trigger reaches the ERROR triggers just as one from the write does.
bool TQLXVirtualTableManager::RunWithTriggers(TQLXTriggerEvent event, TQLXRowValues* oldRow,
                                              TQLXRowValues* newRow,
                                              const std::function<void()>& physical) {
  TQLXTriggers& triggers = table_.Triggers();
  const TQLXRowOperation operation = static_cast<TQLXRowOperation>(event);
  // An ERROR trigger that always asks to retry would otherwise loop forever:
  // the retries are bounded like those of a row lock, and the last error
  // then passes on.
  const Int32 retryLimit = std::max(Host().Settings().RecordLockRetryCount, 1);
  Int32 retries = 0;
  bool result = false;
  for (;;) {
    bool abort = false;
    try {
      if (TriggerList(triggers, TRIGGER_TIME_BEFORE, event).Count() > 0) {
        FireBeforeTriggers(oldRow, newRow, event, operation, abort);
        if (abort) return result;
      }
      physical();
      // Set before the AFTER triggers run, so an abort from one of them still reports the row as
      // written. An abort by a BEFORE trigger on the first attempt reports false.
      result = true;
      if (TriggerList(triggers, TRIGGER_TIME_AFTER, event).Count() > 0) {
        FireAfterTriggers(oldRow, newRow, event, operation, abort);
        if (abort) return result;
      }
      return result;
    } catch (const EQLXException& error) {
      if (TriggerList(triggers, TRIGGER_TIME_ERROR, event).Count() == 0) throw;
      bool retry = false;
      // This runs inside the handler, so an exception thrown by an ERROR trigger leaves the method
      // and is not caught by the try above.
      if (!FireErrorTriggers(error, oldRow, newRow, event, operation, retry, abort)) throw;
      // An ERROR trigger that ran without asking for a retry ends the error here: the caller gets
      // no exception, only the result, which is false if the write itself failed on the first
      // attempt.
      if (abort || !retry) return result;
      // With a limit of 3, the first three failures are retried and the fourth is thrown, making
      // four attempts. The ERROR triggers have already fired for that last failure too.
      if (retries >= retryLimit) throw;
      ++retries;
    }
  }
}

// Keeps the row's old values on the trigger state stack while the triggers and the write run. The
// caller passes in took whether it holds a row lock, and this method releases that lock on success
// and on failure.
bool TQLXVirtualTableManager::RunWithOldRow(Int32 rowNumber, bool took, TQLXTriggerEvent event,
                                            TQLXRowValues* newRow,
                                            const std::function<void()>& physical) {
  bool result = false;
  try {
    // Outside the inner try: if the push fails there is nothing to pop, but the outer handler
    // still releases the lock.
    PushTriggerState(rowNumber);
    try {
      TQLXTriggerState* state = CurrentTriggerState();
      result = RunWithTriggers(event, state ? &state->OldValues() : nullptr, newRow, physical);
    } catch (...) {
      PopTriggerState();
      throw;
    }
    PopTriggerState();
  } catch (...) {
    if (took) {
      // A failing unlock is swallowed here so that the error which ended the write is the one
      // rethrown below.
      try {
        UnlockRow(rowNumber);
      } catch (...) {
      }
    }
    throw;
  }
  // Outside the try, so an unlock that fails is reported to the caller and not attempted a second
  // time.
  if (took) UnlockRow(rowNumber);
  return result;
}

namespace {

// The statement names the checks of a row write report, made once: a bulk
// change checks every row it writes.
const std::string& DeleteStatementName() {
  static const std::string text = "DELETE";
  return text;
}
const std::string& UpdateStatementName() {
  static const std::string text = "UPDATE";
  return text;
}
const std::string& InsertStatementName() {
  static const std::string text = "INSERT";
  return text;
}

bool HasTriggers(TQLXTriggers& triggers, TQLXTriggerEvent event) {
  // The event lists are built from the table's triggers, at every change of
  // them: a table without any has nothing in a list, and a bulk write of it
  // asks for every row.
  if (triggers.Count() == 0) return false;
  // ERROR triggers count as well: a table that has only those still needs RunWithTriggers, whose
  // handler fires them.
  for (const Int32 time : {TRIGGER_TIME_BEFORE, TRIGGER_TIME_AFTER, TRIGGER_TIME_ERROR})
    if (TriggerList(triggers, time, event).Count() > 0) return true;
  return false;
}

bool HasDeleteTriggers(TQLXTriggers& triggers) {
  return HasTriggers(triggers, TQLXTriggerEvent::Delete);
}

}  // namespace

bool TQLXVirtualTableManager::DeleteChangesOnlyItsRow() {
  return !HasDeleteTriggers(table_.Triggers()) && RowDeleteReachesNoOtherRow();
}

// False means that nothing was deleted because delete triggers must see each row, and count is
// left untouched. The checks are handed to EmptyEveryRow as a callback, so they are not made here
// when triggers exist.
bool TQLXVirtualTableManager::DeleteEveryRow(Int32& count) {
  if (HasDeleteTriggers(table_.Triggers())) return false;
  return EmptyEveryRow(count, [this] {
    CheckReadOnly("DELETE");
    CheckPrivilege(kPrivilegeDelete, "DELETE");
  });
}

bool TQLXVirtualTableManager::InsertRowWithTriggers(TQLXRowValues& newRow, Int32& rowNumber,
                                                    Int32& version, Int32& updateCount,
                                                    bool keepRowId) {
  CheckReadOnly(InsertStatementName());
  CheckPrivilege(kPrivilegeInsert, InsertStatementName());
  // Without an insert trigger the runner would only call the write: asked
  // afresh for each row, as the runner asks, so a trigger made later counts.
  if (!HasTriggers(table_.Triggers(), TQLXTriggerEvent::Insert)) {
    InsertRow(newRow, rowNumber, version, updateCount, keepRowId);
    return true;
  }
  // An insert has no old row. The write captures the same newRow object that the triggers are
  // given, not a copy, and by reference, which holds because RunWithTriggers calls it before
  // returning.
  return RunWithTriggers(TQLXTriggerEvent::Insert, nullptr, &newRow, [&] {
    InsertRow(newRow, rowNumber, version, updateCount, keepRowId);
  });
}

bool TQLXVirtualTableManager::UpdateRowWithTriggers(TQLXHandleObject* cursor,
                                                    TQLXRowValues& newRow, Int32 rowNumber,
                                                    Int32 version, Int32& updateCount) {
  CheckReadOnly(UpdateStatementName());
  CheckPrivilege(kPrivilegeUpdate, UpdateStatementName());
  bool changed = false;
  for (Int32 i = 0; i < newRow.Count() && !changed; ++i) changed = newRow.Value(i).Modified();
  // An update with no column marked as modified ends here, before a lock is taken or a trigger
  // fires.
  if (!changed) return false;
  bool took = false;
  // Only the optimistic protocol takes the row lock here. Otherwise the row is just checked and
  // took stays false, so RunWithOldRow leaves the locks alone.
  if (Host().Settings().RecordLockProtocol == RECORD_LOCK_OPTIMISTIC)
    took = LockRowForWrite(cursor, rowNumber, version, updateCount, false, false, true);
  else
    CheckRow(rowNumber, version, updateCount, false, false);
  return RunWithOldRow(rowNumber, took, TQLXTriggerEvent::Update, &newRow,
                       [&] { UpdateRow(newRow, rowNumber, version, updateCount); });
}

bool TQLXVirtualTableManager::DeleteRowWithTriggers(TQLXHandleObject* cursor, TQLXRowValues& row,
                                                    Int32 rowNumber, Int32 version,
                                                    Int32& updateCount) {
  CheckReadOnly(DeleteStatementName());
  CheckPrivilege(kPrivilegeDelete, DeleteStatementName());
  bool checkAtChange = false;
  const bool took = LockRowForDelete(cursor, rowNumber, version, updateCount, checkAtChange);
  // The physical delete captures one reference: each row's call allocates nothing.
  const struct {
    TQLXVirtualTableManager& manager;
    TQLXRowValues& row;
    Int32 rowNumber, version;
    Int32& updateCount;
    bool checkAtChange;
  } change{*this, row, rowNumber, version, updateCount, checkAtChange};
  // A delete has no new row, so WHEN conditions read the old one. Capturing the local struct by
  // reference works because the call finishes before the struct goes out of scope.
  return RunWithOldRow(rowNumber, took, TQLXTriggerEvent::Delete, nullptr, [&change] {
    // LockRowForDelete decides through this flag whether the row is still to be checked as part of
    // the delete itself.
    if (change.checkAtChange) {
      change.manager.DeleteCheckedRow(change.row, change.rowNumber, change.version,
                                      change.updateCount);
    } else {
      change.manager.DeleteRow(change.row, change.rowNumber, change.version, change.updateCount);
    }
  });
}

bool TQLXVirtualTableManager::DeleteRowInBulk(TQLXBulkDelete& bulk, TQLXHandleObject* cursor,
                                              TQLXRowValues& row, Int32 rowNumber, Int32 version,
                                              Int32& updateCount) {
  // Decided at the first row and kept in bulk for the rest, so one bulk object must serve one run
  // of deletes.
  if (!bulk.decided) {
    bulk.withoutRowLocks = RowDeletesTakeNoLocks();
    bulk.decided = true;
  }
  // Unlike the decision above, our own lock is asked about for each row: a single locked row takes
  // the full path while the others stay on the short one.
  if (!bulk.withoutRowLocks || !RowHasNoLockOfOurs(rowNumber))
    return DeleteRowWithTriggers(cursor, row, rowNumber, version, updateCount);
  // Checked once per bulk, at the first row on the short path. Rows sent to DeleteRowWithTriggers
  // are checked there each time and do not set this flag.
  if (!bulk.rightsChecked) {
    CheckReadOnly(DeleteStatementName());
    CheckPrivilege(kPrivilegeDelete, DeleteStatementName());
    bulk.rightsChecked = true;
  }
  // No trigger runs (RowDeletesTakeNoLocks): the physical delete is the whole of it.
  DeleteCheckedRow(row, rowNumber, version, updateCount);
  return true;
}

}  // namespace qlx
