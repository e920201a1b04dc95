// The execution managers of INSERT, UPDATE and DELETE of SQL text. Each
// works on one target table through a table reference cursor, changes rows
// through it (the table manager runs defaults, constraints, triggers and
// index maintenance), brackets the work in a bulk change of the cursor that
// is flushed every row-cache-blocks rows, reports progress, measures its
// time and writes a plan when asked.
//
// Outside a database transaction a statement is not atomic across its
// flushes: a failure undoes the rows changed since the last flush only.
//
// UPDATE evaluates every SET value of a row before it assigns any, so
// SET a = b, b = a swaps. INSERT ... SELECT whose query reads the target
// table inserts from an insensitive copy of the query's rows, never from a
// live view of the table it is filling.
//
// Usage (the statement manager):
//   auto manager = std::make_unique<TQLXUpdateManager>(evaluator, statementNode);
//   manager->Prepare();
//   manager->SetPlanRequested(true);
//   bool completed = manager->Execute();
//
// Not thread-safe: a manager serves its session's thread.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "qlxcastcache.h"
#include "qlxquerymgr.h"
#include "qlxrow.h"

namespace qlx {

class TQLXCursorRow;
class TQLXCursorRowValues;
class TQLXCursorValue;
class TQLXDynamicParamReferenceValue;
class TQLXParamValue;
class TQLXLocalCursor;
class TQLXLocalFilter;
class TQLXExprToken;
class TQLXSessionManager;
class TQLXTableManager;

// How UPDATE and DELETE visit the rows they change.
enum class TQLXQualifyingRun {
  // The rows are selected first, then changed.
  SelectThenChange,
  // A DELETE may delete each row as the pass over the table finds it, where
  // nothing a delete does can change another row of the table (no trigger,
  // no referring foreign key) and the conditions read only the row itself:
  // the set deleted is still the one selected, and each row is read once.
  DeleteAsFound,
};

// What the three managers share: the plan flag, the target and the frame of
// Execute.
class TQLXDmlManager : public TQLXExecutionManager {
 public:
  // tree: the INSERT, UPDATE or DELETE statement node.
  TQLXDmlManager(TQLXLocalExprEvaluator& evaluator, TQLXExprToken* tree);
  ~TQLXDmlManager() override;

  bool PlanRequested() const { return planRequested_; }
  void SetPlanRequested(bool value) { planRequested_ = value; }

  bool HasParams() override;
  void BindParamValues() override;
  // The target table reference's value (its cursor is the target cursor);
  // nil before Prepare.
  virtual TQLXCursorValue* GetTarget();

 protected:
  // The node holding the statement's parts (target, columns, values, WHERE).
  TQLXExprToken& Parts() const;
  // The target table reference (the first FROM item of the parts).
  TQLXExprToken& TargetItem() const;
  // Prepares the parameters, the target's conditions and its value, and
  // opens the target cursor.
  void PrepareTarget();
  // The frame of every Execute: header, the target's row count line, work
  // inside the session's progress run, the timed footer. kind: "Insert",
  // "Update" or "Delete"; done: "inserted", "updated" or "deleted".
  // The work of a run, called through a plain pointer: a run of a prepared
  // one-row INSERT would otherwise build and call a std::function each time.
  // It refers to the caller's callable, which outlives the call it is
  // passed to.
  class TRunWork {
   public:
    template <typename Work>
      requires(!std::is_same_v<std::decay_t<Work>, TRunWork>)
    TRunWork(Work&& work)  // NOLINT(google-explicit-constructor)
        : object_(const_cast<void*>(static_cast<const void*>(&work))),
          call_([](void* object, TQLXCursorValue& target) -> bool {
            return (*static_cast<std::remove_reference_t<Work>*>(object))(target);
          }) {}
    bool operator()(TQLXCursorValue& target) const { return call_(object_, target); }

   private:
    void* object_;
    bool (*call_)(void*, TQLXCursorValue&);
  };
  bool RunStatement(std::string_view kind, std::string_view done, TRunWork work);
  // Whether a run reads the target's rows; a run that only writes through
  // an open target cursor neither refreshes it nor reads its first row
  // (each row write checks the table's files under its own lock).
  virtual bool ReadsTargetRows() const { return true; }
  // Whether a run into target writes nothing in the context it runs in
  // (every value it evaluates is a leaf, no trigger can run): the run then
  // installs the manager's own context rather than a copy of it, which a
  // prepared INSERT of one row would otherwise make and free per row.
  virtual bool RunWritesNoContext(TQLXCursorValue& /*target*/) const { return false; }
  // Called before a run opens the target cursor again: rows a manager keeps
  // from run to run belong to the cursor they were made by and go first.
  virtual void ForgetTargetRows() {}
  // Reports count of total done; false when the user asked to stop.
  bool ReportProgress(Int64 count, Int64 total);
  // The walk of a statement inside target's bulk change, flushed every
  // row-cache-blocks changed rows, with bulk mode on for walked: first and
  // next answer whether they found a row, changeCurrent whether it changed
  // one. False when progress stopped the walk. On a failure the changes
  // since the last flush are rolled back.
  bool WalkInBulk(TQLXLocalCursor& target, TQLXLocalCursor& walked, const std::function<Int64()>& total,
                  const std::function<bool()>& first, const std::function<bool()>& changeCurrent,
                  const std::function<bool()>& next);
  // UPDATE and DELETE: the target's filters, then every qualifying row
  // changed by change (true: the row was changed). change receives -1, or,
  // when the rows were found first, the row's position among them.
  //
  // A statement whose conditions or values hold a sub-query finds every
  // qualifying row before it changes any, keep called on each: a sub-query
  // of the target table must read the table as it stood before the
  // statement, not as the statement is changing it.
  bool ChangeQualifyingRows(TQLXCursorValue& target,
                            const std::function<void(TQLXCursorRow& row)>& keep,
                            const std::function<bool(TQLXCursorRow& row, Int32 kept)>& change,
                            TQLXQualifyingRun how = TQLXQualifyingRun::SelectThenChange);

 private:
  class TBulkCount;
  // The bracket of WalkInBulk around body, which reports each changed row to
  // the count and answers whether it completed.
  bool ChangeInBulk(TQLXLocalCursor& target, TQLXLocalCursor& walked,
                    const std::function<bool(TBulkCount& count)>& body);
  TQLXSessionManager* Session() const;
  void WritePlanHeader(std::string_view kind);
  void WritePlanFooter(std::string_view done, bool completed);
  void DropTargetFilters(TQLXCursorValue& target);
  // The target's filters, made but not yet evaluated: those of the index or
  // row-scan levels are to be activated (ActivateTargetFilters).
  std::vector<TQLXLocalFilter*> SetUpTargetFilters(TQLXCursorValue& target);
  void ActivateTargetFilters(TQLXCursorValue& target, const std::vector<TQLXLocalFilter*>& made);
  bool HasSubqueries() const;
  // Whether BindParamValues would find every marker bound already.
  bool ParamsStillBound() const;
  // Whether the rows of the target that made selects may be deleted as
  // found (TQLXQualifyingRun::DeleteAsFound).
  bool CanDeleteAsFound(TQLXCursorValue& target, const std::vector<TQLXLocalFilter*>& made) const;
  // One pass over the target's rows: each live row the filters and the WHERE
  // keep goes to change at once.
  bool DeleteAsFound(TQLXCursorValue& target, const std::vector<TQLXLocalFilter*>& made,
                     const std::function<bool(TQLXCursorRow& row, Int32 kept)>& change);
  bool ChangeKeptRows(TQLXCursorValue& target,
                      const std::function<void(TQLXCursorRow& row)>& keep,
                      const std::function<bool(TQLXCursorRow& row, Int32 kept)>& change);

  bool planRequested_ = false;
  // While RunStatement's context is installed: the parameters are bound in
  // it rather than in a context of their own.
  bool inRunContext_ = false;
  // The WHERE list of the last run, and whether its conditions that are
  // constant for the run held.
  TQLXWhereConditions where_;
  bool runKeepsRows_ = true;
  // Handles of the filters made on the target cursor for the last run.
  std::vector<Int32> filters_;
  // The target item's value as its cursor value: every run asks for it.
  TQLXCastCache<TQLXCursorValue> target_;
  // The target item as last found, and the tree shape count it was found at.
  mutable TQLXExprToken* targetItem_ = nullptr;
  mutable UInt64 targetItemShape_ = 0;
  // The last bind found every item of the list a parameter holding its value,
  // at these counts of tree shape and parameter type changes.
  bool boundLeaves_ = false;
  UInt64 boundShape_ = 0;
  UInt64 boundTypeChanges_ = 0;
};

class TQLXInsertManager : public TQLXDmlManager {
 public:
  TQLXInsertManager(TQLXLocalExprEvaluator& evaluator, TQLXExprToken* tree);
  ~TQLXInsertManager() override;
  void Prepare() override;
  // Answers completed: false when the run was stopped through progress.
  bool Execute() override;
  // The query of INSERT ... SELECT, else nil.
  TQLXQueryManager* Query() const { return query_.get(); }
  // The values a slot's column stores exactly as given, as its column alone
  // decides: none, a non-NULL INTEGER, or ANSI text of its subtype that fits.
  enum class TExactForm : UInt8 { None, Integer, Text };

 protected:
  bool ReadsTargetRows() const override { return false; }

 private:
  void ForgetTargetRows() override {
    valuesRow_.reset();
    valuesPlan_.clear();
    valuesLeaves_ = false;
  }
  bool InsertValues(TQLXCursorValue& target);
  bool InsertQueryRows(TQLXCursorValue& target);

  // What one row of VALUES does to valuesRow_: the slots it assigns (column
  // slot, value node, and for a dynamic parameter its reference, which may
  // receive the stored value back) and the slots it leaves NULL. Worked out
  // once per prepared tree and row image, not per run: a prepared INSERT of
  // one row runs once per row.
  struct TValuesSlot {
    Int32 slot = 0;
    TQLXExprToken* expr = nullptr;
    // Which given values the slot's column keeps exactly as given.
    TExactForm exact = TExactForm::None;
    // The slot's value when it takes a parameter of its own type in one
    // write (nil: every value goes through the generic store), and how.
    TQLXStaticRowValue* direct = nullptr;
    TQLXStaticRowValue::TDirectForm directForm = TQLXStaticRowValue::TDirectForm::None;
    // The node's value as a parameter reference (a dynamic parameter only).
    TQLXCastCache<TQLXDynamicParamReferenceValue> parameter;
    // The parameter's own value as declared, for its mode.
    TQLXCastCache<const TQLXParamValue> declared;
    // The OUT or INOUT parameter's value that takes the stored row's value
    // back after this row's insert (nil: none).
    TQLXValue* writeBack = nullptr;
    // A dynamic parameter's declared value as the last run found it, with
    // the node's value object and binding it was found through (nil: found
    // afresh each run). Trusted while those are the same and the plan is
    // settled.
    const TQLXParamValue* settledSource = nullptr;
    const TQLXValue* settledNodeValue = nullptr;
    const TQLXExprToken* settledBinding = nullptr;
  };
  struct TValuesRowPlan {
    TQLXExprToken* values = nullptr;
    std::vector<TValuesSlot> assigned;
    std::vector<Int32> nulled;
    // Every assigned value is a constant or a dynamic parameter: its
    // evaluation reads nothing of the context and writes nothing in it.
    bool leaves = true;
    // The tree shape and parameter type counts when the slots' sources were
    // last found: while both stand, no parameter node's value object or
    // declaration value was replaced since, and the sources stand too.
    bool settled = false;
    UInt64 settledShape = 0;
    UInt64 settledTypes = 0;
  };
  void PlanValues(const TQLXCursorRow& row);
  bool RunWritesNoContext(TQLXCursorValue& target) const override;
  // A parameter's value written into a slot of a direct form when it is of
  // the slot's own type and not NULL, as the generic store would write it;
  // false, nothing done, otherwise. copied: whether the slot now holds the
  // value exactly as given (CopiesExactly's answer).
  static bool StoreDirect(const TValuesSlot& slot, const TQLXParamValue& given, bool& copied);
  // Fills the row from plan and inserts it; true when a row went in.
  // bracketed: the statement's bulk change holds the row already.
  bool InsertPlannedRow(TValuesRowPlan& plan, TQLXLocalCursor& cursor, TQLXCursorRow& row,
                        bool bracketed);

  std::unique_ptr<TQLXQueryManager> query_;
  // The row INSERT VALUES fills, kept across runs of the prepared statement
  // (a run of one row would otherwise build and free a whole row image);
  // made by the target cursor, which outlives the manager.
  std::unique_ptr<TQLXCursorRow> valuesRow_;
  std::vector<TValuesRowPlan> valuesPlan_;
  // Every row of valuesPlan_ (one at least) assigns leaves only.
  bool valuesLeaves_ = false;
  // The target's manager as a stored table's, asked on every run.
  TQLXCastCache<TQLXTableManager> storedTable_;
};

class TQLXUpdateManager : public TQLXDmlManager {
 public:
  using TQLXDmlManager::TQLXDmlManager;
  void Prepare() override;
  bool Execute() override;

 private:
  // The SET values of the target's current row into values.
  void EvaluateSet(TQLXCursorRow& row, TQLXCursorRowValues& values);
  bool UpdateRow(TQLXCursorValue& target, TQLXCursorRow& row, Int32 kept);

  // The SET list as (target column, value) pairs, rows of columns paired
  // member by member.
  std::vector<std::pair<TQLXExprToken*, TQLXExprToken*>> setPairs_;
  // Every SET value of a row, evaluated before any is assigned.
  std::unique_ptr<TQLXCursorRow> newValues_;
  // The SET values of each qualifying row, when they were computed before
  // any row was changed.
  std::vector<std::unique_ptr<TQLXCursorRow>> kept_;
};

class TQLXDeleteManager : public TQLXDmlManager {
 public:
  using TQLXDmlManager::TQLXDmlManager;
  void Prepare() override;
  bool Execute() override;

 private:
  // Neither a WHERE nor a condition on the target: every row goes.
  bool DeletesEveryRow() const;
};

}  // namespace qlx
