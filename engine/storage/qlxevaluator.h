// What table storage asks of the execution layer: the evaluator that
// prepares and runs stored SQL (DEFAULT, generated-column and CHECK
// expressions, trigger conditions and bodies, routine bodies), the context
// it evaluates in, the cursors over tables and views, and a view's query.
//
// Storage sits below execution, so it declares these small interfaces and the
// execution layer implements them; tests run scripted trigger bodies and
// conditions through a fake. Nothing here owns a catalog object.
//
// The evaluator keeps a stack of contexts. A schema-object manager installs a
// copy of its own context for every evaluation (TQLXContextScope), so a
// trigger body that changes rows of the same table, and thereby fires that
// table's triggers again, never disturbs the operation, error or requests the
// outer body still reads.
//
// Thread safety: an evaluator and its contexts belong to one session's thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "qlxtypes.h"

namespace qlx {

class EQLXException;
class TQLXCatalogExpr;
class TQLXCursor;
class TQLXDatabaseHost;
class TQLXExprToken;
class TQLXRowValues;
class TQLXValue;
class TQLXView;
class TQLXViewManager;
class TQLXVirtualTable;
class TQLXVirtualTableManager;

// The row operation an evaluation runs for; OPERATION answers "Insert",
// "Update" or "Delete", and NULL for None (no row operation runs).
enum class TQLXRowOperation : Int32 { None = -1, Insert = 0, Update = 1, Delete = 2 };

// Trigger events: the column of the table's twelve trigger lists. LoadUpdate
// fires while changes loaded from an update file are applied; its triggers see
// the loaded change's own operation.
enum class TQLXTriggerEvent : Int32 { Insert = 0, Update = 1, Delete = 2, LoadUpdate = 3 };

// The listeners of an evaluation's notices, forwarded to the session's
// progress reporting; an empty function drops the notice. OnProgress answers
// false when the user asked to stop.
struct TQLXEvaluatorListeners {
  std::function<bool(Int32 percent)> OnProgress;
  std::function<void(const std::string& text)> OnStatusMessage;
  std::function<void(const std::string& text)> OnLogMessage;
};

// The state an evaluation sees. Copied whole when installed; the copy the
// evaluator holds is the one that ABORT and RETRY mark.
struct TQLXEvaluatorContext {
  // The database whose objects the evaluation reaches (not owned).
  TQLXDatabaseHost* Database = nullptr;
  // The table or view whose expression or trigger runs (not owned).
  TQLXVirtualTable* CurrentTable = nullptr;
  // The row that column references of DEFAULT, generated-column and CHECK
  // expressions read; nil while preparing.
  TQLXRowValues* CurrentRow = nullptr;
  TQLXRowOperation CurrentOperation = TQLXRowOperation::None;
  // What ERRORCODE and ERRORMSG answer inside an ERROR trigger; nil elsewhere.
  const EQLXException* CurrentError = nullptr;
  // Changes loaded from an update file are being applied.
  bool LoadUpdate = false;
  // Set by ABORT and RETRY in a trigger body.
  bool AbortRequested = false;
  bool RetryRequested = false;
  // Nil: no listeners. A context is copied whole for every statement run and
  // every evaluation a manager starts, and its listeners never change while
  // it is installed: the copies share one const set through a counted
  // pointer instead of copying and destroying three callables each time. A
  // copy that wants other listeners points at a new set of its own.
  std::shared_ptr<const TQLXEvaluatorListeners> Listeners;
};

class TQLXEvaluator {
 public:
  virtual ~TQLXEvaluator() = default;

  // Installs a copy of context on top of the stack; PopContext drops it and
  // the previous one is current again. REQUIRES: pops match pushes.
  virtual void PushContext(const TQLXEvaluatorContext& context) = 0;
  virtual void PopContext() = 0;
  // The installed copy. REQUIRES: a context is pushed.
  virtual TQLXEvaluatorContext& Context() = 0;

  // Makes a compiled catalog expression ready to run, and undoes it. The
  // expression's text is compiled by its catalog object beforehand.
  virtual void PrepareExpr(TQLXCatalogExpr& expr) = 0;
  virtual void UnprepareExpr(TQLXCatalogExpr& expr) = 0;
  // The value of a prepared expression over the context's current row; the
  // result may be NULL.
  virtual void Evaluate(TQLXCatalogExpr& expr, TQLXValue& result) = 0;
  // The value of a computed column's compiled tree over the context's current
  // row (the hook of row values, which hold the tree but not its expression).
  virtual void EvaluateTree(TQLXExprToken& tree, TQLXValue& result) = 0;
  // Runs a prepared trigger or routine body with its two row parameters
  // bound (oldRow first, newRow second; either may be nil) and unbinds them
  // however the body ends.
  virtual void ExecuteRoutineBody(TQLXCatalogExpr& body, TQLXRowValues* oldRow,
                                  TQLXRowValues* newRow) = 0;
};

// Installs a context for a scope: pushed on construction, popped however the
// scope ends.
class TQLXContextScope {
 public:
  TQLXContextScope(TQLXEvaluator& evaluator, const TQLXEvaluatorContext& context)
      : evaluator_(evaluator) {
    evaluator_.PushContext(context);
  }
  ~TQLXContextScope() { evaluator_.PopContext(); }
  TQLXContextScope(const TQLXContextScope&) = delete;
  TQLXContextScope& operator=(const TQLXContextScope&) = delete;

  // The installed copy.
  TQLXEvaluatorContext& Context() { return evaluator_.Context(); }

 private:
  TQLXEvaluator& evaluator_;
};

// The query of a view, run by the execution layer for the view's manager.
// It enforces WITH CHECK OPTION on rows written through the view.
class TQLXViewQuery {
 public:
  virtual ~TQLXViewQuery() = default;

  virtual void Prepare() = 0;
  virtual void Open() = 0;
  virtual void Unprepare() = 0;
  // A cursor over the view's rows, owned by the caller and ready for use;
  // indexed asks for a cursor that can take an active index.
  virtual std::unique_ptr<TQLXCursor> ExecuteIntoCursor(const std::string& cursorName,
                                                        bool readOnly, bool indexed) = 0;
  // The manager of the one table or view the query reads; nil when the
  // query has no single source (a view that is not updatable).
  virtual TQLXVirtualTableManager* SourceManager() = 0;
  // The manager of the table that holds the query's result rows when the
  // view has no single source (its result is a table of its own); nil
  // otherwise. Reads through the view go to it.
  virtual TQLXVirtualTableManager* ResultManager() { return nullptr; }
};

// The execution layer as storage reaches it: the session's evaluator and the
// factories of cursors and view queries.
class TQLXExecServices {
 public:
  virtual ~TQLXExecServices() = default;

  virtual TQLXEvaluator& Evaluator() = 0;
  // An opened cursor over manager's table or view: with indexed one whose
  // active index is the primary key (index type 1). A failure frees the
  // cursor and passes on.
  virtual std::unique_ptr<TQLXCursor> CreateTableCursor(TQLXVirtualTableManager& manager,
                                                        const std::string& tableName,
                                                        bool readOnly, bool indexed,
                                                        bool exclusive) = 0;
  // The query of view for its manager, marked as a view's query and carrying
  // the view's WITH CHECK OPTION flag.
  virtual std::unique_ptr<TQLXViewQuery> CreateViewQuery(TQLXViewManager& manager,
                                                         TQLXView& view) = 0;
};

}  // namespace qlx
