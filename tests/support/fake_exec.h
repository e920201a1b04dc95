// A fake execution layer for the tests of table storage: an evaluator that
// runs scripted trigger bodies and WHEN conditions (std::functions keyed by
// the trigger's name) and records every run, a cursor factory and a view
// query whose answers the test sets.
//
// Trigger conditions and bodies are recognised by their owning catalog
// object (the trigger); other expressions (DEFAULT, CHECK, generated
// columns) go to the onEvaluate hook, keyed by nothing.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qlxcatexpr.h"
#include "qlxcursor.h"
#include "qlxerror.h"
#include "qlxevaluator.h"
#include "qlxtype.h"
#include "qlxvalue.h"

namespace qlx {
class TQLXUser;
}

namespace qlx::testing {

// One run of a trigger body, as the body saw it.
struct FakeBodyRun {
  std::string trigger;
  TQLXRowOperation operation = TQLXRowOperation::Insert;
  // ERRORCODE inside the body (0 outside ERROR triggers).
  Int32 errorCode = 0;
  bool loadUpdate = false;
  TQLXUser* user = nullptr;
  TQLXRowValues* oldRow = nullptr;
  TQLXRowValues* newRow = nullptr;
  // Contexts installed when the body ran (1 for a body run from outside
  // any other evaluation).
  Int32 depth = 0;
};

class FakeEvaluator : public TQLXEvaluator {
 public:
  // A scripted body: may set context.AbortRequested / RetryRequested, throw,
  // or write rows (through the manager it captured).
  using Body =
      std::function<void(TQLXEvaluatorContext& context, TQLXRowValues* oldRow, TQLXRowValues* newRow)>;
  // A scripted WHEN condition: nullopt stands for NULL. The context's
  // CurrentRow is the row the condition reads.
  using Condition = std::function<std::optional<bool>(TQLXEvaluatorContext& context)>;

  // A body of trigger name; without one a body runs and does nothing.
  void SetBody(const std::string& trigger, Body body) { bodies_[trigger] = std::move(body); }
  // A condition of trigger name; without one a condition answers true.
  void SetCondition(const std::string& trigger, Condition condition) {
    conditions_[trigger] = std::move(condition);
  }
  // Shorthands for bodies that only request.
  void AbortIn(const std::string& trigger) {
    SetBody(trigger, [](TQLXEvaluatorContext& c, TQLXRowValues*, TQLXRowValues*) {
      c.AbortRequested = true;
    });
  }
  void RetryIn(const std::string& trigger) {
    SetBody(trigger, [](TQLXEvaluatorContext& c, TQLXRowValues*, TQLXRowValues*) {
      c.RetryRequested = true;
    });
  }

  // Names of the trigger bodies run, in order.
  std::vector<std::string> BodyNames() const {
    std::vector<std::string> names;
    for (const FakeBodyRun& run : runs) names.push_back(run.trigger);
    return names;
  }
  Int32 RunsOf(const std::string& trigger) const {
    Int32 count = 0;
    for (const FakeBodyRun& run : runs) count += run.trigger == trigger ? 1 : 0;
    return count;
  }

  // ----- TQLXEvaluator ----------------------------------------------------------
  void PushContext(const TQLXEvaluatorContext& context) override {
    stack_.push_back(std::make_unique<TQLXEvaluatorContext>(context));
    ++pushes;
    maxDepth = std::max(maxDepth, static_cast<Int32>(stack_.size()));
  }
  void PopContext() override {
    if (stack_.empty()) throw EQLXRuntimeError("PopContext without a pushed context");
    stack_.pop_back();
    ++pops;
  }
  TQLXEvaluatorContext& Context() override {
    if (stack_.empty()) throw EQLXRuntimeError("no context pushed");
    return *stack_.back();
  }
  Int32 Depth() const { return static_cast<Int32>(stack_.size()); }

  void PrepareExpr(TQLXCatalogExpr& expr) override {
    ++prepared[OwnerName(expr)];
    if (failPrepare) failPrepare(expr);
  }
  void UnprepareExpr(TQLXCatalogExpr& expr) override { ++unprepared[OwnerName(expr)]; }

  // A trigger's condition when one is scripted; otherwise onEvaluate, else NULL.
  void Evaluate(TQLXCatalogExpr& expr, TQLXValue& result) override {
    ++evaluations;
    auto found = conditions_.find(OwnerName(expr));
    if (found != conditions_.end()) {
      conditionRuns.push_back(found->first);
      SetBoolean(result, found->second(Context()));
      return;
    }
    if (onEvaluate) {
      onEvaluate(expr, result, Context());
      return;
    }
    result.SetNull(true);
  }
  void EvaluateTree(TQLXExprToken& tree, TQLXValue& result) override {
    ++treeEvaluations;
    if (onEvaluateTree) {
      onEvaluateTree(tree, result, Context());
      return;
    }
    result.SetNull(true);
  }
  void ExecuteRoutineBody(TQLXCatalogExpr& body, TQLXRowValues* oldRow,
                          TQLXRowValues* newRow) override {
    TQLXEvaluatorContext& context = Context();
    const std::string name = OwnerName(body);
    FakeBodyRun run{name,
                    context.CurrentOperation,
                    context.CurrentError ? context.CurrentError->ErrorCode() : 0,
                    context.LoadUpdate,
                    currentUser ? currentUser() : nullptr,
                    oldRow,
                    newRow,
                    Depth()};
    runs.push_back(run);
    auto found = bodies_.find(name);
    if (found != bodies_.end()) found->second(context, oldRow, newRow);
  }

  // Sets the answer of a condition: Boolean, or NULL for nullopt.
  static void SetBoolean(TQLXValue& result, std::optional<bool> answer) {
    if (!answer) {
      result.SetNull(true);
      return;
    }
    result.SetDataType(DT_BOOLEAN);
    result.SetNull(false);
    result.SetNativeBoolean(*answer);
  }
  static std::string OwnerName(const TQLXCatalogExpr& expr) {
    return expr.Owner() ? expr.Owner()->Name() : std::string();
  }

  // The user each body run records (the fake host sets it).
  std::function<TQLXUser*()> currentUser;
  // Expressions that are no trigger's condition.
  std::function<void(TQLXCatalogExpr&, TQLXValue&, TQLXEvaluatorContext&)> onEvaluate;
  std::function<void(TQLXExprToken&, TQLXValue&, TQLXEvaluatorContext&)> onEvaluateTree;
  // Called on every PrepareExpr; throw from it to fail a prepare.
  std::function<void(TQLXCatalogExpr&)> failPrepare;

  std::vector<FakeBodyRun> runs;
  std::vector<std::string> conditionRuns;
  // Per owning object's name.
  std::map<std::string, Int32> prepared;
  std::map<std::string, Int32> unprepared;
  Int32 pushes = 0;
  Int32 pops = 0;
  Int32 maxDepth = 0;
  Int32 evaluations = 0;
  Int32 treeEvaluations = 0;

 private:
  std::map<std::string, Body> bodies_;
  std::map<std::string, Condition> conditions_;
  std::vector<std::unique_ptr<TQLXEvaluatorContext>> stack_;
};

// A view's query whose answers the test sets.
class FakeViewQuery : public TQLXViewQuery {
 public:
  void Prepare() override {
    ++prepares;
    if (failPrepare) throw EQLXException(100, "view query failed to prepare");
  }
  void Open() override { ++opens; }
  void Unprepare() override { ++unprepares; }
  std::unique_ptr<TQLXCursor> ExecuteIntoCursor(const std::string& cursorName, bool readOnly,
                                                bool indexed) override {
    executions.push_back({cursorName, readOnly, indexed});
    return cursorFactory ? cursorFactory(cursorName, readOnly, indexed) : nullptr;
  }
  TQLXVirtualTableManager* SourceManager() override { return source; }
  TQLXVirtualTableManager* ResultManager() override { return result; }

  struct Execution {
    std::string cursorName;
    bool readOnly = false;
    bool indexed = false;
  };
  // The manager of the query's one source; nil: none.
  TQLXVirtualTableManager* source = nullptr;
  // The manager of the query's result table; nil: none.
  TQLXVirtualTableManager* result = nullptr;
  bool failPrepare = false;
  std::function<std::unique_ptr<TQLXCursor>(const std::string&, bool, bool)> cursorFactory;
  Int32 prepares = 0;
  Int32 opens = 0;
  Int32 unprepares = 0;
  std::vector<Execution> executions;
};

// The execution layer: the fake evaluator, a cursor factory that records
// its calls (and answers what cursorFactory makes, else nil), and view
// queries made by viewQueryFactory (else a FakeViewQuery whose source is
// viewSource).
class FakeExecServices : public TQLXExecServices {
 public:
  struct CursorRequest {
    TQLXVirtualTableManager* manager = nullptr;
    std::string tableName;
    bool readOnly = false;
    bool indexed = false;
    bool exclusive = false;
  };

  TQLXEvaluator& Evaluator() override { return evaluator; }
  std::unique_ptr<TQLXCursor> CreateTableCursor(TQLXVirtualTableManager& manager,
                                                const std::string& tableName, bool readOnly,
                                                bool indexed, bool exclusive) override {
    cursorRequests.push_back({&manager, tableName, readOnly, indexed, exclusive});
    return cursorFactory ? cursorFactory(cursorRequests.back()) : nullptr;
  }
  std::unique_ptr<TQLXViewQuery> CreateViewQuery(TQLXViewManager& manager,
                                                 TQLXView& view) override {
    ++viewQueriesMade;
    if (viewQueryFactory) return viewQueryFactory(manager, view);
    auto query = std::make_unique<FakeViewQuery>();
    query->source = viewSource;
    lastViewQuery = query.get();
    return query;
  }

  FakeEvaluator evaluator;
  std::function<std::unique_ptr<TQLXCursor>(const CursorRequest&)> cursorFactory;
  std::vector<CursorRequest> cursorRequests;
  std::function<std::unique_ptr<TQLXViewQuery>(TQLXViewManager&, TQLXView&)> viewQueryFactory;
  TQLXVirtualTableManager* viewSource = nullptr;
  // The last FakeViewQuery made by the default factory (owned by its manager).
  FakeViewQuery* lastViewQuery = nullptr;
  Int32 viewQueriesMade = 0;
};

}  // namespace qlx::testing
