// TQLXLocalExprEvaluator: the evaluator of a local session. The session
// makes exactly one, and every manager that evaluates on the session's behalf
// installs a copy of its own context for the time of each call:
//
//   TQLXLocalContextScope scope(evaluator, ownContext);
//   scope.Context().CurrentRow = ...;   // set the per-call fields
//   evaluate or execute;
//   read what the call changed (aborted, verify result, current error) from
//   scope.Context() before the scope ends.
//
// Changes made to the installed copy never flow back into the manager's own
// context, and the previous context is current again however the call ends.
//
// Over the base evaluator it binds session values to nodes (aggregate
// results in the query's result row, variables, arrays, row values) and
// accumulates the aggregates in place: the query manager evaluates the
// select list once per input row with the context's current result row set
// to the row of that row's group.
//
// The rooms above extend it by derivation, so that this room names nothing
// of theirs: TQLXQueryEvaluator (query/qlxqueryeval.h) makes the values of
// nested queries and FROM items, and TQLXStatementEvaluator
// (stmt/qlxstmteval.h), the evaluator the session's factory makes, runs
// blocks, statements, data definitions, routine calls and the session
// functions. This class alone is abstract: it runs no routine body.
//
// Safe form: integer accumulation never wraps. SUM, COUNT and RUNSUM (and
// the hidden SUM and COUNT under AVG and STDDEV) raise 1011 naming the
// function when the running result leaves its INTEGER or BIGINT type.
//
// Thread safety: one session's thread, save the run state, which the script
// debugger's thread may set at any time.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qlxerror.h"
#include "qlxevaluator.h"
#include "qlxexecfactory.h"
#include "qlxexpreval.h"
#include "qlxvalues.h"

namespace qlx {

class TQLXDatabaseManager;

// The run state: normal, or stopping (the debugger's stop request; statement
// lists return at once). Copyable so that contexts copy whole.
enum class TQLXRunState : UInt8 { Normal = 0, Stopping = 3 };
class TQLXAtomicRunState {
 public:
  TQLXAtomicRunState() = default;
  TQLXAtomicRunState(const TQLXAtomicRunState& other) : value_(other.Load()) {}
  TQLXAtomicRunState& operator=(const TQLXAtomicRunState& other) {
    Store(other.Load());
    return *this;
  }
  TQLXRunState Load() const { return value_.load(std::memory_order_acquire); }
  void Store(TQLXRunState state) { value_.store(state, std::memory_order_release); }

 private:
  std::atomic<TQLXRunState> value_{TQLXRunState::Normal};
};

// The storage context with what only the execution layer can name.
struct TQLXLocalEvaluatorContext : TQLXEvaluatorContext {
  // Where the owner works, and where names resolve and statements run (home
  // unless USE, IMPORT or EXPORT switched it). Not owned.
  TQLXDatabaseManager* HomeDatabaseManager = nullptr;
  TQLXDatabaseManager* CurrentDatabaseManager = nullptr;
  // Set by the script debugger; called with the node and the error on its
  // way (nil when none).
  std::function<void(TQLXExprToken& node, const std::exception* error)> DebugHook;
  bool Debugging = false;
  // Result of the last VERIFY or REPAIR TABLE.
  bool VerifyResult = false;
  TQLXAtomicRunState RunState;
  // The error an EXCEPTION list handles (the storage field points at it
  // while one is set).
  std::optional<EQLXException> HandledError;
  // The row of the query's result table being filled: its first value is
  // the hidden row identifier. Not owned.
  TQLXValues* CurrentResultRow = nullptr;
  // That row's number; 0 for a new row that has none yet, which then counts
  // as the result table's last row number + 1.
  Int32 CurrentResultRowNumber = 0;
  Int32 ResultLastRowNumber = 0;
  // The FROM item whose row CurrentRow holds while a filter or a sensitive
  // cursor evaluates over a query's tree: column references bound to it
  // read CurrentRow, the others their table reference's current row. Nil:
  // CurrentRow serves every plain column reference. Not owned.
  const TQLXExprToken* CurrentTableReference = nullptr;

  TQLXLocalEvaluatorContext() = default;
  TQLXLocalEvaluatorContext(const TQLXLocalEvaluatorContext& other);
  // The storage fields of storage, and the execution fields of execution
  // but its handled error (a storage context names its own current error).
  TQLXLocalEvaluatorContext(const TQLXEvaluatorContext& storage,
                            const TQLXLocalEvaluatorContext& execution);
  TQLXLocalEvaluatorContext& operator=(const TQLXLocalEvaluatorContext& other) {
    Assign(other);
    return *this;
  }
  // Copies every field.
  void Assign(const TQLXLocalEvaluatorContext& source);
  // Home and current become manager.
  void SetDatabaseManager(TQLXDatabaseManager* manager) {
    HomeDatabaseManager = manager;
    CurrentDatabaseManager = manager;
  }
  void SetCurrentDatabaseManager(TQLXDatabaseManager* manager) {
    CurrentDatabaseManager = manager;
  }
  // When current differs from home, closes current (not forced); home is
  // current again in every case, also when the close fails.
  void RestoreDatabaseManager();
  // The execution fields that are plain data.
  void CopyPlainExecutionFields(const TQLXLocalEvaluatorContext& source);
  // Points CurrentError at the own handled error where source's points at
  // its handled error.
  void FollowHandledError(const TQLXLocalEvaluatorContext& source);
  // The result row number the per-row aggregate sets use.
  Int32 ResultRowNumber() const {
    return CurrentResultRowNumber != 0 ? CurrentResultRowNumber : ResultLastRowNumber + 1;
  }
};

class TQLXLocalExprEvaluator : public TQLXExprEvaluator,
                               public TQLXEvaluator,
                               public TQLXSessionExecObject {
 public:
  TQLXLocalExprEvaluator(TQLXCharacterSet characterSet, bool standardNullBehavior);
  ~TQLXLocalExprEvaluator() override;

  // ----- Contexts -------------------------------------------------------------

  // Installs a copy of context and answers the one that was current (nil
  // before the first push); PopContext(previous) frees the installed copy
  // and makes previous current again.
  TQLXLocalEvaluatorContext* PushContext(const TQLXLocalEvaluatorContext& context);
  // Installs context itself, no copy (see TQLXLocalContextInPlace), and
  // answers the one that was current; PopContext(previous) undoes it.
  // Inline: a prepared INSERT's run installs its manager's context so.
  TQLXLocalEvaluatorContext* InstallInPlace(TQLXLocalEvaluatorContext& context) {
    TQLXLocalEvaluatorContext* previous = current_;
    // The slot stays empty: the pop's reset of it frees nothing.
    if (depth_ == contexts_.size()) NextSlot();
    installed_[depth_] = &context;
    current_ = &context;
    ++depth_;
    return previous;
  }
  void PopContext(TQLXLocalEvaluatorContext* previous);
  // PopContext after InstallInPlace, whose slot holds no copy to free.
  // Inline: a join filter's lookup installs its context so once per outer
  // row.
  void PopInPlace() {
    if (depth_ == 0) return;
    --depth_;
    current_ = depth_ == 0 ? nullptr : installed_[depth_ - 1];
  }
  // Nil before the first push.
  TQLXLocalEvaluatorContext* CurrentContext() const { return current_; }
  // How many copies of a context were installed so far: each copies the
  // whole context (an install in place copies nothing and is not counted).
  UInt64 ContextInstalls() const { return contextInstalls_; }

  // While a query walks its rows in one installed context, the columns of
  // its FROM items read the same value objects on every row (each item's
  // row buffer stays in place while the rows pass through it): a column
  // reference evaluated in that context keeps the target it found first
  // for the rest of the walk (TQLXStableColumnsScope). The walk's number
  // (never 0, new for each walk) when context is the walk's; 0 otherwise.
  UInt64 StableColumnsRun(const TQLXLocalEvaluatorContext* context) const {
    return context == stableContext_ ? stableRun_ : 0;
  }
  // How many times a column reference looked for its row beyond the
  // current row (the context stack, the FROM item): the walks above make
  // it once per column, not once per row.
  UInt64 ColumnLookups() const { return columnLookups_; }
  void CountColumnLookup() { ++columnLookups_; }

  // TQLXEvaluator: a storage context installs over the current one, keeping
  // the execution fields (database managers, debug hook, result row) it
  // cannot name.
  void PushContext(const TQLXEvaluatorContext& context) override;
  void PopContext() override;
  TQLXEvaluatorContext& Context() override { return *current_; }
  void PrepareExpr(TQLXCatalogExpr& expr) override;
  void UnprepareExpr(TQLXCatalogExpr& expr) override;
  // A catalog expression's compiled tree (nil: nothing to run; its result
  // is NULL). An untyped result takes the tree's type.
  void Evaluate(TQLXCatalogExpr& expr, TQLXValue& result) override;
  void EvaluateTree(TQLXExprToken& tree, TQLXValue& result) override;

  using TQLXExprEvaluator::Evaluate;
  using TQLXExprEvaluator::PrepareExpr;
  using TQLXExprEvaluator::UnprepareExpr;

  // ----- Stash ----------------------------------------------------------------

  // Moves the node's value object onto the stash (the node has none after).
  void StashValue(TQLXExprToken& node);
  // With a non-empty stash: frees the node's value and gives it the last
  // stashed one. Nothing with an empty stash.
  void RestoreValue(TQLXExprToken& node);
  Int32 StashCount() const { return static_cast<Int32>(stash_.size()); }

  void CallDebugHook(TQLXExprToken& node, const std::exception* error);
  void EvaluateItems(TQLXExprToken& node);
  // ABORT: marks the current context aborted.
  void ExecuteAbort();
  // A stop of every run under way on this evaluator, whatever context is
  // current: a debugged script's stop must also end the routines it called,
  // whose contexts the stopping thread cannot see. Set from any thread;
  // the run that requested it clears it when it ends.
  void RequestStopAll() { stopAll_.store(true, std::memory_order_release); }
  void ClearStopAll() { stopAll_.store(false, std::memory_order_release); }
  // The current context's run is stopping, or every run is.
  bool RunStopping() const {
    return stopAll_.load(std::memory_order_acquire) ||
           (current_ != nullptr && current_->RunState.Load() == TQLXRunState::Stopping);
  }

  // ----- Value classes and aggregates -----------------------------------------

  std::unique_ptr<TQLXValue> CreateTokenValue(const TQLXExprToken& node) override;
  void PrepareTokenValue(TQLXExprToken& node) override;
  void AccumulateCount(TQLXExprToken& node) override;
  void AccumulateList(TQLXExprToken& node) override;
  void AccumulateMax(TQLXExprToken& node) override;
  void AccumulateMin(TQLXExprToken& node) override;
  void AccumulateSum(TQLXExprToken& node) override;
  void AccumulateSumOfSquares(TQLXExprToken& node) override;
  void EvaluateAborted(TQLXExprToken& function) override;
  // The row a column bound to tableReference reads while a filter or a
  // sensitive cursor tests rows of that table: the innermost installed
  // context that names it; nil when none does.
  TQLXValues* TableReferenceRow(const TQLXExprToken* tableReference) const;

  // A routine call's arguments into its parameters: parameters beyond the
  // arguments become NULL; IN and INOUT parameters take their argument's
  // value (and its type when they have none yet).
  // Redirects: an argument that references declaration declarations[i] means
  // values[i] instead of the declaration's current value object (a nested
  // call's caller's parameters, which the call replaced for its run).
  struct TArgumentRedirects {
    std::span<TQLXExprToken* const> Declarations;
    std::span<TQLXValue* const> Values;
  };
  void CopyArgumentsIn(const TQLXExprToken& call, TQLXValues& parameters,
                       const TArgumentRedirects& redirects = {});
  // OUT, INOUT and RETURNS parameters back into their arguments' values (an
  // untyped argument takes the parameter's type first).
  void CopyArgumentsOut(const TQLXExprToken& call, const TQLXValues& parameters,
                        const TArgumentRedirects& redirects = {});

  static bool IsAggregate(const TQLXExprToken& node);

 protected:
  // The session's value class of the node's kind; nil for the base rules.
  // The rooms above add the values of their own nodes (query/: nested
  // queries and FROM items; stmt/: routine calls and declared statements)
  // and pass every other node down.
  virtual std::unique_ptr<TQLXValue> CreateLocalValue(const TQLXExprToken& node);
  static void CopyType(const TQLXValue& from, TQLXValue& to);

 private:
  // An aggregate's running result: its value in the current result row,
  // looked up once per accumulation rather than on every forwarded call.
  TQLXValue& RunningResult(TQLXExprToken& node) final;
  // Evaluates the aggregate's argument; false when the row adds nothing (a
  // NULL argument, or a value DISTINCT has seen).
  bool AggregateArgument(TQLXExprToken& node, TQLXValue*& argument);
  void AccumulateExtreme(TQLXExprToken& node, Int32 wanted);

  // The installed contexts are the first depth_ of contexts_, the current
  // one last; each caller keeps the one below its own as its previous
  // context. A slot stays allocated after its pop, and a push constructs
  // its copy in place, so that a push per evaluated row (a computed column,
  // a CHECK) allocates nothing and copies every field once.
  std::vector<std::unique_ptr<std::optional<TQLXLocalEvaluatorContext>>> contexts_;
  // The installed context at each depth: the slot's copy, or the caller's
  // own context installed in place (its slot then stays empty).
  std::vector<TQLXLocalEvaluatorContext*> installed_;
  std::size_t depth_ = 0;
  // The last installed context (nil when none): every result-row reference
  // reads it, several times per accumulated row.
  TQLXLocalEvaluatorContext* current_ = nullptr;
  UInt64 contextInstalls_ = 0;
  // The walk whose column targets stay (TQLXStableColumnsScope): its
  // context and number; none: nil and 0.
  friend class TQLXStableColumnsScope;
  const TQLXLocalEvaluatorContext* stableContext_ = nullptr;
  UInt64 stableRun_ = 0;
  UInt64 stableRuns_ = 0;
  UInt64 columnLookups_ = 0;
  std::atomic<bool> stopAll_{false};
  // The empty slot the next push fills.
  std::optional<TQLXLocalEvaluatorContext>& NextSlot();
  // The installed context under the current one; nil when none.
  const TQLXLocalEvaluatorContext* ContextBelow() const {
    return depth_ >= 2 ? installed_[depth_ - 2] : nullptr;
  }
  // Installs the filled next slot; drops the current one.
  void Installed();
  void Dropped();
  std::vector<std::unique_ptr<TQLXValue>> stash_;
};

// Which walk a stable-columns scope stands for.
enum class TQLXStableWalk : UInt8 {
  // A walk of its own over the rows, in the current context.
  Own,
  // The walk whose context lies right below the current one, going on in
  // the current one: a context installed for one evaluation on the walk's
  // row (a join filter's lookup of the walk's column values) reads the
  // walk's FROM items as the walk does, no row of its own standing in for
  // them, so a target found in either serves both. Where the context below
  // is no walk's, the scope changes nothing.
  Carried,
};

// A walk over a query's rows in the current context, for a scope: column
// references evaluated in that very context keep their targets from one
// row to the next (StableColumnsRun). A nested walk has its own; the
// enclosing one is current again when it ends.
class TQLXStableColumnsScope {
 public:
  explicit TQLXStableColumnsScope(TQLXLocalExprEvaluator& evaluator,
                                  TQLXStableWalk walk = TQLXStableWalk::Own)
      : evaluator_(evaluator),
        previousContext_(evaluator.stableContext_),
        previousRun_(evaluator.stableRun_) {
    if (walk == TQLXStableWalk::Carried) {
      if (previousRun_ != 0 && previousContext_ != nullptr &&
          previousContext_ == evaluator.ContextBelow())
        evaluator.stableContext_ = evaluator.CurrentContext();
      return;
    }
    evaluator.stableContext_ = evaluator.CurrentContext();
    evaluator.stableRun_ = ++evaluator.stableRuns_;
  }
  ~TQLXStableColumnsScope() {
    evaluator_.stableContext_ = previousContext_;
    evaluator_.stableRun_ = previousRun_;
  }
  TQLXStableColumnsScope(const TQLXStableColumnsScope&) = delete;
  TQLXStableColumnsScope& operator=(const TQLXStableColumnsScope&) = delete;

 private:
  TQLXLocalExprEvaluator& evaluator_;
  const TQLXLocalEvaluatorContext* previousContext_;
  UInt64 previousRun_;
};

// Installs a manager's context for a scope.
class TQLXLocalContextScope {
 public:
  TQLXLocalContextScope(TQLXLocalExprEvaluator& evaluator, const TQLXLocalEvaluatorContext& context)
      : evaluator_(evaluator), previous_(evaluator.PushContext(context)) {}
  ~TQLXLocalContextScope() { evaluator_.PopContext(previous_); }
  TQLXLocalContextScope(const TQLXLocalContextScope&) = delete;
  TQLXLocalContextScope& operator=(const TQLXLocalContextScope&) = delete;
  TQLXLocalEvaluatorContext& Context() { return *evaluator_.CurrentContext(); }

 private:
  TQLXLocalExprEvaluator& evaluator_;
  TQLXLocalEvaluatorContext* previous_;
};

// Installs a filter's own context for one evaluation of a condition that
// only compares columns (of its table, or the outer tables' of a join): such
// an evaluation reads the context and writes nothing in it, so the copy a
// scope installs would only cost its fields' copying, once per outer row of
// a join. The current row is set for the scope and put back after it.
class TQLXLocalContextInPlace {
 public:
  TQLXLocalContextInPlace(TQLXLocalExprEvaluator& evaluator, TQLXLocalEvaluatorContext& context,
                          TQLXRowValues* currentRow)
      : evaluator_(evaluator), context_(context), row_(context.CurrentRow) {
    context.CurrentRow = currentRow;
    evaluator.InstallInPlace(context);
  }
  ~TQLXLocalContextInPlace() {
    evaluator_.PopInPlace();
    context_.CurrentRow = row_;
  }
  TQLXLocalContextInPlace(const TQLXLocalContextInPlace&) = delete;
  TQLXLocalContextInPlace& operator=(const TQLXLocalContextInPlace&) = delete;

 private:
  TQLXLocalExprEvaluator& evaluator_;
  TQLXLocalEvaluatorContext& context_;
  TQLXRowValues* row_;
};

}  // namespace qlx
