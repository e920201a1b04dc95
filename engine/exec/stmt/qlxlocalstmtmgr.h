// TQLXLocalStatementManager: one SQL statement a client prepared in a local
// database. Prepare compiles the text once (under the catalog's read lock)
// and hands the statement to the manager that runs it: a SELECT to a query
// manager, INSERT, UPDATE and DELETE to theirs; every other statement runs
// through the session evaluator's statement table. Each Execute reports its
// status ("Executing the statement...", then the outcome with rows and
// seconds) for the statements that count rows, times the run and logs a
// failure under request 251.
//
// The `?` markers of the text are the entries of Params, in text order; a
// value set there is what the next Execute reads.
//
// Safe form: an Execute after the database's catalog changed since the
// statement was compiled (a table dropped or altered, by this session or
// another) never runs the old tree over catalog objects that may be gone: it
// compiles the text again, keeping the parameter values set, or raises the
// compile error (700) the new catalog gives. A SELECT holds the tables it
// reads open from its compilation on (they cannot be dropped or altered under
// it), and while a result cursor of an earlier run is still open it runs the
// tree that cursor came from. The references the compilation took (other
// databases' catalogs) are given back before the first run.
//
// The entries of Params are the values of the tree: after a run that
// compiled anew they are new objects holding the values set before, so a
// reference to one is good until the next Execute.
//
// A SELECT's result cursor is the caller's to free; freeing the statement
// frees those of its runs that are still open, since each reads through the
// statement's query manager.
//
// Usage (the database manager makes it through the execution layer):
//   TQLXStatementManager* statement = database.PrepareStatement(sql);
//   statement->Params()[0].SetAsInteger(5);
//   TQLXCursor* rows = statement->Execute();
//   ... read rows ...
//   database.FreeObject(TQLXDatabaseObjectKind::Cursor, rows);
//   database.FreeObject(TQLXDatabaseObjectKind::Statement, statement);
//
// Not thread-safe: a statement belongs to its session's thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qlxcastcache.h"
#include "qlxstmteval.h"
#include "qlxstmtmgr.h"

namespace qlx {

class TQLXDatabaseStatement;
class TQLXDeleteManager;
class TQLXDynamicParamReferenceValue;
class TQLXExecutionManager;
class TQLXExprToken;
class TQLXInsertManager;
class TQLXLocalCursor;
class TQLXLocalDatabaseManager;
class TQLXLocalSessionManager;
class TQLXQueryManager;
class TQLXUpdateManager;

// The request codes statement operations are logged under.
constexpr Int32 REQUEST_EXECUTE_STATEMENT = 251;
constexpr Int32 REQUEST_FREE_STATEMENT = 252;

class TQLXLocalStatementManager : public TQLXStatementManager {
 public:
  // The statement takes the database's catalog and the session's current
  // user. REQUIRES: the database's session has this layer's evaluator, and
  // the database outlives the manager.
  explicit TQLXLocalStatementManager(TQLXLocalDatabaseManager& database);
  // Frees the execution managers, then the tree; a failure is logged under
  // request 252.
  ~TQLXLocalStatementManager() override;

  // Compiles text (700 at its position on a parse or binding error; the
  // fixed line and column, when set, replace it) and prepares the manager
  // that runs it.
  void Prepare(const std::string& text);
  // The context the statement runs in (its current database among others).
  const TQLXLocalEvaluatorContext& Context() const { return context_; }
  // Where compile errors are reported when the text stands inside a larger
  // one (0: at their place in the text).
  void SetErrorPosition(Int32 line, Int32 column);

  // ----- TQLXStatementManager ------------------------------------------------
  std::unique_ptr<TQLXParamValues> CreateParams() override;
  // The result cursor the last SELECT run returned (nil when none or when it
  // was freed).
  TQLXCursor* GetResultCursor() override;
  bool IsSensitive() override;
  std::string GetPlan() override;
  Int32 GetRowsAffected() override;
  Int32 GetExecutionTime() override;
  bool GetVerifyResult() override;
  TQLXCursor* Execute() override;

  const std::string& CursorName() const { return cursorName_; }
  void SetCursorName(const std::string& name) { cursorName_ = name; }

  TQLXDatabaseStatement& Statement() const { return *statement_; }
  TQLXLocalDatabaseManager& Database() const { return database_; }
  // Nil unless the prepared statement is a SELECT.
  TQLXQueryManager* QueryManager() const { return query_.get(); }
  // How many times the text was compiled (1 after Prepare; more when the
  // catalog changed between runs).
  Int32 CompileCount() const { return compileCount_; }
  // The nodes the resets before the runs have visited so far.
  UInt64 ResetSteps() const { return resetSteps_; }
  // How many runs took back the query a ReleaseTables detached.
  Int32 ReattachCount() const { return reattachCount_; }

  // A statement kept between runs (dynamic SQL's cache) holds no table open.
  // ReleaseTables detaches a query that can be kept so (see
  // TQLXQueryManager::DetachTables): its manager, plan, cursors, filters and
  // navigators stay, with no table open. Any other statement's result
  // cursors, execution manager and the tree's runtime values are freed, with
  // every table and cursor they hold, and the compiled tree is kept; the
  // parameter values set go too. PrepareRun reattaches a detached query when
  // the catalog is as compiled and the table is the one its objects were
  // made on, else makes the manager anew from the tree (or compiles anew
  // when the catalog changed meanwhile); its compile errors go out as
  // Prepare's do. Execute calls it itself; a caller that must tell compile
  // errors from run errors calls it first, and then calls Execute or
  // ReleaseTables: a reattached query holds the read lock its reopen read
  // the table under until its execution ends.
  void ReleaseTables();
  void PrepareRun();
  // Whether the last Execute's result needs nothing of the statement once
  // its cursor is freed (a query, INSERT, UPDATE or DELETE): what a cache
  // may keep.
  bool Reusable() const;

 private:
  enum class TStatementKind { None, Query, Insert, Update, Delete, Other };

  TQLXLocalSessionManager& Session() const;
  TQLXStatementEvaluator& Evaluator() const;
  // Compiles the statement's text and makes its execution manager.
  void Compile();
  // Makes the execution manager of the compiled tree; on failure the
  // statement is unprepared.
  void PrepareManagers();
  // Frees the execution managers and the tree's runtime values.
  void FreeManagers();
  // An INSERT, UPDATE or DELETE: its markers bound, its manager prepared.
  template <typename Manager>
  void PrepareDml(TStatementKind kind, std::unique_ptr<Manager>& manager,
                  TQLXExprToken* markers);
  // Params := the values of the parameter declarations of list, in order.
  void BindParams(TQLXExprToken* list);
  // Before each run: parameter references follow their parameters' types,
  // sub-queries, derived tables and RUNSUM start anew.
  void ResetExecutionState(TQLXExprToken* node);
  // The reset of one node (of the kinds above).
  void ResetNode(TQLXExprToken& node);
  // A parameter whose value the client gave another type than the compiled
  // one: its use is checked as the compile would check that type there.
  void CheckRetypedParameter(TQLXExprToken& parameter, const TQLXValue& value);
  // Notes the nodes of root that ResetExecutionState resets, so that a run
  // whose tree kept its shape since does not walk the whole tree.
  void NoteResetNodes(TQLXExprToken* root);
  // Frees the execution managers and the tree's runtime values.
  void Unprepare();
  // Compiles anew when the catalog changed since the last compilation.
  void RecompileIfCatalogChanged();
  // A detached query's tables opened again, or the query made anew when
  // its objects cannot take them back.
  void ReattachQuery();
  // The same without the catalog's read lock, while the catalog in memory
  // is the one compiled against: true when the query holds its table again
  // and the catalog file's header, looked at once the table was open, still
  // shows that catalog. False leaves the query attached or detached as it
  // came out, for the locked way to decide.
  bool ReattachBeforeCatalogLook();
  // The cursors the query manager made for runs that are still open.
  std::vector<TQLXLocalCursor*> OpenResultCursors() const;
  // Frees them (the statement's end ends its results).
  void FreeResultCursors();
  Int32 CatalogChangeCounter();
  TQLXExecutionManager* ExecutionManager() const;
  void SendFinalStatus(bool completed);

  TQLXLocalDatabaseManager& database_;
  std::unique_ptr<TQLXDatabaseStatement> statement_;
  std::string cursorName_ = "Query";
  TStatementKind kind_ = TStatementKind::None;
  std::unique_ptr<TQLXQueryManager> query_;
  std::unique_ptr<TQLXInsertManager> insert_;
  std::unique_ptr<TQLXUpdateManager> update_;
  std::unique_ptr<TQLXDeleteManager> delete_;
  TQLXLocalEvaluatorContext context_;
  TQLXCursor* resultCursor_ = nullptr;
  Int32 executionTime_ = 0;
  bool verifyResult_ = false;
  bool compiled_ = false;
  // Compiled, its managers freed by ReleaseTables.
  bool released_ = false;
  // Compiled, its query detached by ReleaseTables.
  bool detached_ = false;
  // How many runs found their query detached and reattached it.
  Int32 reattachCount_ = 0;
  Int32 compiledCatalogCounter_ = 0;
  Int32 compileCount_ = 0;
  // NoteResetNodes's list, in the walk's order; valid while resetNoted_ and
  // no tree's shape changed since notedShape_.
  std::vector<TQLXExprToken*> resetNodes_;
  // The noted nodes that are not markers, in the same order: all a run
  // resets while the markers' types are settled.
  std::vector<TQLXExprToken*> resetOthers_;
  UInt64 notedShape_ = 0;
  // A noted dynamic parameter's value as its reference, one per noted node:
  // a run syncs every parameter's type unless typesSettled_.
  std::vector<TQLXCastCache<TQLXDynamicParamReferenceValue>> resetParameters_;
  bool resetNoted_ = false;
  // The last sync left every noted marker of the type the compile gave it,
  // each reading a parameter, and TQLXParamValue::TypeChanges was
  // settledTypeChanges_ after it: while the count stays, no marker's or
  // parameter's type nor any parameter's value object changed, so a sync
  // would change nothing and find nothing to check.
  bool typesSettled_ = false;
  UInt64 settledTypeChanges_ = 0;
  // The session's evaluator as the statement evaluator: asked for at every run.
  mutable TQLXCastCache<TQLXStatementEvaluator> evaluator_;
  UInt64 resetSteps_ = 0;
};

}  // namespace qlx
