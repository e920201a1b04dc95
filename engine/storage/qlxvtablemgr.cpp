/*
 * Holds what table and view managers share around row changes: the old row that triggers read, the
 * preparing of trigger expressions, the evaluation of computed columns and the common errors.
 * PushTriggerState loads the stored row into a new TQLXTriggerState through the manager's virtual
 * row calls, so it works for a table and a view alike. triggerState_ is the innermost state and
 * triggerStack_ keeps the outer ones, so each push that succeeds needs one matching pop.
 */
#include "qlxvtablemgr.h"

#include "qlxcolumn.h"
#include "qlxcursor.h"
#include "qlxdbhost.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxschemaobj.h"
#include "qlxstring.h"
#include "qlxtrigger.h"

namespace qlx {

// ----- TQLXTriggerState -------------------------------------------------------------

TQLXTriggerState::TQLXTriggerState(TQLXVirtualTableManager& manager)
    : manager_(manager), buffer_(manager.NewRowBuffer()) {
  TQLXVirtualTable& table = manager.VirtualTable();
  // Both value sets use the same columns, so a value can be copied from one to the other by
  // column. The manager is passed as their host, through which they reach BLOB data.
  oldValues_ = TQLXRowValues::Create<TQLXRowsetRowValues>(table.GetCharacterSet(),
                                                          manager.GetColumns(), manager);
  storedValues_ = TQLXRowValues::Create<TQLXRowsetRowValues>(table.GetCharacterSet(),
                                                             manager.GetColumns(), manager);
  // The old values stay bound to buffer_ for life. buffer_ is declared before them and so is
  // destroyed after them.
  oldValues_->SetRow(buffer_.get());
}

TQLXTriggerState::~TQLXTriggerState() = default;

TQLXRowValues& TQLXTriggerState::OldValues() const { return *oldValues_; }

void TQLXTriggerState::LoadOldRow(Int32 rowNumber) {
  // The row is borrowed from the manager and must be given back, so the values are copied out
  // rather than kept by reference.
  TQLXRowRef stored = manager_.GetRowBuffer(rowNumber, false);
  // The stored row goes back to the cache however the copy ends.
  struct TGiveBack {
    TQLXVirtualTableManager& manager;
    TQLXRowRef& row;
    TQLXRowsetRowValues& values;
    ~TGiveBack() {
      // Detached before the release, so storedValues_ never points to a row that has already been
      // given back.
      values.SetRow(nullptr);
      // A destructor must not let an exception out, least of all while another one is unwinding,
      // so a failed release is dropped.
      try {
        manager.ReleaseRowBuffer(row);
      } catch (...) {
      }
    }
  } giveBack{manager_, stored, *storedValues_};
  storedValues_->SetRow(stored.Get());
  // Starting from NULL also keeps a repeated load from showing values of the earlier row.
  oldValues_->SetAllNull();
  // Only what some trigger reads of the old row is copied; the rest stays NULL.
  TQLXTriggers& triggers = manager_.VirtualTable().Triggers();
  // The event is not known here, so the columns of all triggers are taken. With one trigger
  // reading A and B and another B and C, B is copied twice with the same value and D stays NULL.
  for (Int32 t = 0; t < triggers.Count(); ++t) {
    TQLXSelectedColumns& columns = triggers.GetItem(t)->OldRowColumns();
    for (Int32 c = 0; c < columns.Count(); ++c) {
      const TQLXColumn* column = columns.GetItem(c);
      TQLXRowValue* target = column ? oldValues_->ValueOf(*column) : nullptr;
      TQLXRowValue* source = column ? storedValues_->ValueOf(*column) : nullptr;
      if (target && source) target->Assign(*source);
    }
  }
  // Filling the old row is not a change to it, so any marks set on the way are wiped.
  oldValues_->ClearModified();
}

// ----- TQLXVirtualTableManager ------------------------------------------------------

TQLXVirtualTableManager::TQLXVirtualTableManager(TQLXDatabaseHost& host, TQLXVirtualTable& table)
    : TQLXSchemaObjectManager(host, table), table_(table) {
  // Every scope installed from Context() starts with this table as its current one.
  Context().CurrentTable = &table;
}

TQLXVirtualTableManager::~TQLXVirtualTableManager() {
  // Trigger states read through this manager's virtual operations: free
  // them while the manager is whole.
  triggerState_.reset();
  triggerStack_.reset();
}

std::unique_ptr<TQLXCursor> TQLXVirtualTableManager::CreateCursor(const std::string& tableName,
                                                                  bool readOnly, bool indexed,
                                                                  bool exclusive) {
  return Host().Exec().CreateTableCursor(*this, tableName, readOnly || table_.ReadOnly(), indexed,
                                         exclusive);
}

void TQLXVirtualTableManager::PrepareTriggers() {
  TQLXTriggers& triggers = table_.Triggers();
  // Leaving here keeps the state read lock; it is given up only when there is something to
  // prepare.
  if (triggers.Count() == 0 || table_.WorkCopy()) return;
  // A trigger's statements may open other tables: not under this one's
  // read lock.
  ReleaseStateReadLock();
  // A copy, so that clearing the current row does not disturb the manager's own context. Preparing
  // happens outside any row change, so there is no row to offer.
  TQLXEvaluatorContext context = Context();
  context.CurrentRow = nullptr;
  TQLXContextScope scope(Evaluator(), context);
  for (Int32 i = 0; i < triggers.Count(); ++i) {
    TQLXTrigger& trigger = *triggers.GetItem(i);
    // An empty text means the trigger has no condition; UnprepareTriggers makes the same test, so
    // the two calls stay matched.
    if (!trigger.Condition().Text().empty()) Evaluator().PrepareExpr(trigger.Condition());
    Evaluator().PrepareExpr(trigger.Body());
  }
}

void TQLXVirtualTableManager::UnprepareTriggers() {
  TQLXTriggers& triggers = table_.Triggers();
  if (table_.WorkCopy()) return;
  for (Int32 i = 0; i < triggers.Count(); ++i) {
    TQLXTrigger& trigger = *triggers.GetItem(i);
    if (!trigger.Condition().Text().empty()) Evaluator().UnprepareExpr(trigger.Condition());
    Evaluator().UnprepareExpr(trigger.Body());
  }
}

namespace {

// format needs exactly two %s places, filled with the type word first and the name second.
[[noreturn]] void RaiseAbout(const TQLXVirtualTable& table, Int32 code, const char* format) {
  throw EQLXException(code, FormatText(format, {table.GetTypeName(), table.Name()}));
}

}  // namespace

void TQLXVirtualTableManager::RaiseCannotLockRow() {
  RaiseAbout(table_, ecCannotLockRow, "Cannot lock the row in the %s %s");
}

void TQLXVirtualTableManager::RaiseCannotUnlockRow() {
  RaiseAbout(table_, ecCannotUnlockRow, "Cannot unlock the row in the %s %s");
}

void TQLXVirtualTableManager::RaiseRowDeleted() {
  RaiseAbout(table_, ecRowDeleted, "The row has been deleted since last cached for the %s %s");
}

void TQLXVirtualTableManager::RaiseRowModified() {
  RaiseAbout(table_, ecRowModified, "The row has been modified since last cached for the %s %s");
}

void TQLXVirtualTableManager::RaiseRowNotVisible() {
  RaiseAbout(table_, ecRowNotVisible, "The row is no longer visible in the %s %s");
}

void TQLXVirtualTableManager::RaiseReadOnly(const std::string& statementText) {
  throw EQLXException(
      ecReadOnlyTable,
      FormatText("The %s %s is read-only and this operation cannot be performed (%s)",
                 {table_.GetTypeName(), table_.Name(), statementText}));
}

// A system table passes even when it is read-only; other read-only tables raise.
void TQLXVirtualTableManager::CheckReadOnly(const std::string& statementText) {
  if (table_.ReadOnly() && !table_.System()) RaiseReadOnly(statementText);
}

void TQLXVirtualTableManager::EvaluateComputed(TQLXExprToken* tree, TQLXRowValues& rowValues,
                                               TQLXValue& result) {
  // A column without an expression yields NULL rather than an error.
  if (!tree) {
    result.SetNull(true);
    return;
  }
  // Per row read: the row goes into the installed copy, which saves copying
  // the manager's context a second time.
  TQLXContextScope scope(Evaluator(), Context());
  // Only the installed copy points to the row; the manager's own context keeps no pointer to it
  // after the call.
  scope.Context().CurrentRow = &rowValues;
  Evaluator().EvaluateTree(*tree, result);
}

// Does nothing when a stack exists, so calling it again never loses saved states.
void TQLXVirtualTableManager::CreateTriggerStack() {
  if (!triggerStack_) triggerStack_ = std::make_unique<TQLXObjectStack<TQLXTriggerState>>();
}

// Drops the current state and every saved outer one, so no row change with triggers may still be
// running.
void TQLXVirtualTableManager::FreeTriggerStack() {
  triggerState_.reset();
  triggerStack_.reset();
}

void TQLXVirtualTableManager::PushTriggerState(Int32 rowNumber) {
  if (table_.Triggers().Count() == 0) return;
  // The new state is loaded before it replaces the current one, so a failed
  // load leaves the stack as it was.
  auto state = std::make_unique<TQLXTriggerState>(*this);
  state->LoadOldRow(rowNumber);
  // If a trigger for row 5 updates row 9 of the same table, the state of row 5 moves to the stack
  // and row 9 becomes current; the pop after row 9 brings row 5 back.
  if (triggerState_) {
    CreateTriggerStack();
    triggerStack_->Push(std::move(triggerState_));
  }
  triggerState_ = std::move(state);
}

void TQLXVirtualTableManager::PopTriggerState() {
  // The same test as in PushTriggerState, so a push that did nothing is matched by a pop that does
  // nothing. The table's trigger count must not change between the two.
  if (table_.Triggers().Count() == 0) return;
  // The assignment frees the finished state and makes the next outer one current; without a stack
  // none is left.
  triggerState_ = triggerStack_ ? triggerStack_->Pop() : nullptr;
}

}  // namespace qlx
