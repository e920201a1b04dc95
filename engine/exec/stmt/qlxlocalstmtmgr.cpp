#include "qlxlocalstmtmgr.h"

#include <exception>
#include <utility>
#include <vector>

#include "qlxcfgmgr.h"
#include "qlxcursorvalue.h"
#include "qlxdbstatement.h"
#include "qlxdmlmgr.h"
#include "qlxerror.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalexec.h"
#include "qlxlocalsession.h"
#include "qlxlocalvalues.h"
#include "qlxquerymgr.h"
#include "qlxqueryvalue.h"
#include "qlxscopeexit.h"
#include "qlxvalidate.h"

namespace qlx {

namespace {

// What the status texts call every statement. Made once: both status
// calls of every run take it by reference, and a literal there would build
// and free a string twice a run, listener or not.
const std::string& StatementDescription() {
  static const std::string description = "statement";
  return description;
}

// A value's type, NULL state and contents, kept while the tree is compiled
// anew.
std::vector<std::unique_ptr<TQLXValue>> SaveValues(TQLXParamValues& params) {
  std::vector<std::unique_ptr<TQLXValue>> saved;
  for (Int32 i = 0; i < params.Count(); ++i) {
    const TQLXValue& value = params[i];
    std::unique_ptr<TQLXValue> copy = TQLXContainedValue::Create(params.CharacterSet());
    copy->SetDataType(value.DataType());
    copy->SetSubType(value.SubType());
    copy->SetLength(value.GetLength());
    copy->SetScale(value.Scale());
    copy->SetCollation(value.Collation());
    copy->Assign(value);
    saved.push_back(std::move(copy));
  }
  return saved;
}

}  // namespace

TQLXLocalStatementManager::TQLXLocalStatementManager(TQLXLocalDatabaseManager& database)
    : database_(database),
      statement_(std::make_unique<TQLXDatabaseStatement>(&database.Catalog())) {
  statement_->SetUser(database.CurrentUser());
  context_.SetDatabaseManager(&database);
  context_.Database = &database;
  TQLXLocalSessionManager& session = database.LocalSession();
  context_.Listeners = SessionListeners(session);
}

TQLXLocalStatementManager::~TQLXLocalStatementManager() {
  try {
    Unprepare();
  } catch (const std::exception& error) {
    // A destructor cannot pass the failure on: the log keeps it.
    Session().LogError(error, REQUEST_FREE_STATEMENT);
  }
}

TQLXLocalSessionManager& TQLXLocalStatementManager::Session() const {
  return database_.LocalSession();
}

TQLXStatementEvaluator& TQLXLocalStatementManager::Evaluator() const {
  auto* evaluator = evaluator_.Cast(Session().Evaluator());
  if (evaluator == nullptr)
    throw EQLXRuntimeError("The session has no evaluator of the execution layer");
  return *evaluator;
}

void TQLXLocalStatementManager::SetErrorPosition(Int32 line, Int32 column) {
  statement_->SetFixedLine(line);
  statement_->SetFixedColumn(column);
}

// ---------------------------------------------------------------------------
// Preparing

void TQLXLocalStatementManager::Prepare(const std::string& text) {
  Unprepare();
  statement_->SetText(text);
  Compile();
}

Int32 TQLXLocalStatementManager::CatalogChangeCounter() {
  return database_.CatalogManager().ChangeCounter();
}

void TQLXLocalStatementManager::Compile() {
  database_.BeginCatalogRead();
  TQLXScopeExit endRead([this] { database_.EndCatalogRead(); });
  compiledCatalogCounter_ = CatalogChangeCounter();
  ++compileCount_;
  statement_->ResetCatalog();
  statement_->Prepare();
  PrepareManagers();
}

void TQLXLocalStatementManager::PrepareManagers() {
  TQLXScopeExit unprepareOnFailure([this] { Unprepare(); });
  TQLXExprToken* root = statement_->Root();
  {
    TQLXLocalContextScope scope(Evaluator(), context_);
    kind_ = TStatementKind::None;
    if (root != nullptr && root->Kind == nkQuery) {
      kind_ = TStatementKind::Query;
      BindParams(root->Item(qiParameters));
      query_ = std::make_unique<TQLXQueryManager>(Evaluator(), root);
      query_->Prepare();
    } else if (root != nullptr && root->Kind == nkStatement) {
      TQLXExprToken* parts = root->Item(stQuery);
      TQLXExprToken* markers = parts != nullptr ? parts->Item(qiParameters) : nullptr;
      switch (root->Op) {
        case sqInsert:
          PrepareDml(TStatementKind::Insert, insert_, markers);
          break;
        case sqUpdate:
          PrepareDml(TStatementKind::Update, update_, markers);
          break;
        case sqDelete:
          PrepareDml(TStatementKind::Delete, delete_, markers);
          break;
        default: {
          kind_ = TStatementKind::Other;
          // CREATE TABLE ... AS (query): the query's markers are the
          // statement's parameters (the AS slot holds the query, then the
          // WITH DATA marker).
          TQLXExprToken* asSlot = root->Op == sqCreate && root->Option == okTable
                                      ? root->Item(stTableAsQuery)
                                      : nullptr;
          TQLXExprToken* asQuery = asSlot != nullptr ? asSlot->Item(FirstItem) : nullptr;
          if (asQuery != nullptr && asQuery->Kind == nkQuery)
            BindParams(asQuery->Item(qiParameters));
          else
            Params().Clear();
          break;
        }
      }
    }
  }
  // What validation referenced (other databases' catalogs) is given back now;
  // the tree keeps no read lock between runs.
  statement_->ValidateSecondPass();
  NoteResetNodes(statement_->Root());
  unprepareOnFailure.Dismiss();
  compiled_ = true;
  released_ = false;
}

template <typename Manager>
void TQLXLocalStatementManager::PrepareDml(TStatementKind kind, std::unique_ptr<Manager>& manager,
                                           TQLXExprToken* markers) {
  kind_ = kind;
  BindParams(markers);
  manager = std::make_unique<Manager>(Evaluator(), statement_->Root());
  manager->Prepare();
}

void TQLXLocalStatementManager::BindParams(TQLXExprToken* list) {
  TQLXParamValues& params = Params();
  params.Clear();
  if (list == nullptr) return;
  for (Int32 i = 0; i < list->Count(); ++i) {
    TQLXExprToken* marker = list->Item(i);
    if (marker == nullptr) continue;
    Evaluator().Evaluate(*marker);
    if (marker->Value() != nullptr) params.Add(*marker->Value());
  }
}

void TQLXLocalStatementManager::Unprepare() {
  compiled_ = false;
  released_ = false;
  FreeManagers();
  statement_->Unprepare();
}

void TQLXLocalStatementManager::ReleaseTables() {
  if (!compiled_ || released_ || detached_) return;
  if (kind_ == TStatementKind::Query && OpenResultCursors().empty() && query_->DetachTables()) {
    detached_ = true;
    return;
  }
  released_ = true;
  FreeManagers();
}

bool TQLXLocalStatementManager::Reusable() const {
  return compiled_ && kind_ != TStatementKind::None && kind_ != TStatementKind::Other;
}

void TQLXLocalStatementManager::FreeManagers() {
  kind_ = TStatementKind::None;
  detached_ = false;
  resetNoted_ = false;
  resetNodes_.clear();
  resetOthers_.clear();
  FreeResultCursors();
  resultCursor_ = nullptr;
  delete_.reset();
  update_.reset();
  insert_.reset();
  query_.reset();
  Params().Clear();
  if (statement_->Root() != nullptr) {
    TQLXLocalContextScope scope(Evaluator(), context_);
    Evaluator().UnprepareExpr(statement_->Root());
    statement_->ReleaseReferences();
  }
}

std::vector<TQLXLocalCursor*> TQLXLocalStatementManager::OpenResultCursors() const {
  std::vector<TQLXLocalCursor*> found;
  if (query_ == nullptr) return found;
  const TQLXCursorQuery* query = query_.get();
  TQLXHandleObjects& cursors = database_.Objects(TQLXDatabaseObjectKind::Cursor);
  Int32 handle = 0;
  TQLXHandleObject* object = nullptr;
  while (cursors.FindNext(handle, object)) {
    auto* cursor = dynamic_cast<TQLXLocalCursor*>(object);
    if (cursor != nullptr && cursor->QueryManager() == query) found.push_back(cursor);
  }
  return found;
}

void TQLXLocalStatementManager::FreeResultCursors() {
  // Not only the last run's: a cursor of any run reads through the query
  // manager, and would be left reading freed memory.
  for (TQLXLocalCursor* cursor : OpenResultCursors())
    database_.FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
}

void TQLXLocalStatementManager::ReattachQuery() {
  bool attached = false;
  {
    TQLXLocalContextScope scope(Evaluator(), context_);
    attached = query_->AttachTables();
  }
  if (attached) {
    detached_ = false;
    ++reattachCount_;
    return;
  }
  // The table was closed in a way that changed its files (or it is
  // another one of the same name): the query is made anew on it.
  FreeManagers();
  PrepareManagers();
}

bool TQLXLocalStatementManager::ReattachBeforeCatalogLook() {
  // The table's shared open first: while it is held no session of any
  // process changes the table's definition or files (a DROP, ALTER, RENAME
  // or index change holds the exclusive open until its catalog write is
  // done). The header, looked at only then, shows every other catalog change
  // committed before (rights, views, routines, the table dropped and made
  // again): each writer writes it last. A change committed after the look
  // is one the run could not have seen under the read lock either.
  TQLXCatalogManager& catalog = database_.CatalogManager();
  bool attached = false;
  try {
    TQLXLocalContextScope scope(Evaluator(), context_);
    attached = query_->AttachTables(TQLXCatalogRead::AsLastRead);
  } catch (...) {
    // An open over a catalog just changed by another session fails for
    // that; the locked way reads the new catalog and reports what it finds.
    if (catalog.HeaderCurrent()) throw;
    return false;
  }
  if (!attached) return false;
  detached_ = false;
  ++reattachCount_;
  return catalog.HeaderCurrent();
}

void TQLXLocalStatementManager::PrepareRun() {
  RecompileIfCatalogChanged();
}

void TQLXLocalStatementManager::RecompileIfCatalogChanged() {
  if (compiled_) {
    // Most runs find the catalog as it was compiled against: a look at the
    // file's header, without the read lock's two calls, tells. Another
    // process's committed change still shows here, at every run, inside a
    // transaction too (a revoked right, a changed view).
    if (!released_ && CatalogChangeCounter() == compiledCatalogCounter_ &&
        database_.CatalogManager().HeaderCurrent() &&
        (!detached_ || ReattachBeforeCatalogLook()))
      return;
    database_.BeginCatalogRead();
    TQLXScopeExit endRead([this] { database_.EndCatalogRead(); });
    if (CatalogChangeCounter() == compiledCatalogCounter_) {
      // The tables open again under the catalog's read lock, as when
      // compiled.
      if (detached_) ReattachQuery();
      if (released_) PrepareManagers();
      return;
    }
    // A result cursor the client still has reads through the query manager
    // that made it, which must then live on. That manager has held every
    // table its tree reads since it was compiled, so nothing the tree names
    // can have been taken away meanwhile: the run uses it as it is, and the
    // first run after the client freed its cursors compiles anew.
    if (!OpenResultCursors().empty()) return;
  }
  // The parameter values the client set survive the new compilation when
  // the markers are the same.
  std::vector<std::unique_ptr<TQLXValue>> saved = SaveValues(Params());
  const std::string text = statement_->Text();
  Unprepare();
  // Another text than the one compiled would not be a new compilation of it.
  statement_->SetText(text);
  Compile();
  TQLXParamValues& params = Params();
  if (static_cast<Int32>(saved.size()) == params.Count())
    for (Int32 i = 0; i < params.Count(); ++i) params[i].Assign(*saved[i]);
}

// ---------------------------------------------------------------------------
// Running

namespace {

// The node kinds a run resets (ResetNode).
bool ResetKind(const TQLXExprToken& node) {
  switch (node.Kind) {
    case nkDynamicParameter:
    case nkQuery:
      return true;
    case nkTableReference:
      return node.Item(tiDerivedQuery) != nullptr;
    case nkFunction:
      return node.Op == fnRunSum;
    default:
      return false;
  }
}

// The nodes of the kinds a run resets, children before their parent; steps
// counts the nodes visited.
void CollectResetNodes(TQLXExprToken* node, std::vector<TQLXExprToken*>& nodes, UInt64& steps) {
  if (node == nullptr) return;
  ++steps;
  CollectResetNodes(node->Left(), nodes, steps);
  CollectResetNodes(node->Right(), nodes, steps);
  for (Int32 i = 0; i < node->Count(); ++i) CollectResetNodes(node->Item(i), nodes, steps);
  if (ResetKind(*node)) nodes.push_back(node);
}

}  // namespace

void TQLXLocalStatementManager::ResetExecutionState(TQLXExprToken* node) {
  // Filters and query plans may rewrite their parts of the tree at run
  // time; the noted list is then found again before it is used.
  if (!resetNoted_ || notedShape_ != TQLXExprToken::ShapeChanges()) NoteResetNodes(node);
  const bool syncTypes =
      !typesSettled_ || settledTypeChanges_ != TQLXParamValue::TypeChanges();
  // Settled again only by a sync that finds nothing to check.
  typesSettled_ = false;
  if (!syncTypes) {
    // The markers have nothing to sync: only the other nodes reset, the
    // markers of a prepared INSERT's row are not even looked at.
    for (TQLXExprToken* noted : resetOthers_) {
      ++resetSteps_;
      ResetNode(*noted);
    }
    typesSettled_ = true;
    return;
  }
  bool settled = true;
  for (std::size_t i = 0; i < resetNodes_.size(); ++i) {
    ++resetSteps_;
    TQLXExprToken& noted = *resetNodes_[i];
    if (noted.Kind != nkDynamicParameter) {
      ResetNode(noted);
    } else if (auto* reference = resetParameters_[i].Cast(noted.Value())) {
      // A parameter's value object replaced is counted only on the kinds of
      // node that hold parameters.
      const TQLXExprToken* bound = noted.Binding;
      if (!reference->SyncTypeFromTarget() || bound == nullptr ||
          (bound->Kind != nkParameterDeclaration && bound->Kind != nkRoutineParameter))
        settled = false;
      if (reference->DataType() != noted.DataType() || reference->SubType() != noted.SubType()) {
        settled = false;
        CheckRetypedParameter(noted, *reference);
      }
    }
  }
  if (settled) settledTypeChanges_ = TQLXParamValue::TypeChanges();
  typesSettled_ = settled;
}

void TQLXLocalStatementManager::CheckRetypedParameter(TQLXExprToken& parameter,
                                                      const TQLXValue& value) {
  // The plan was made for the compiled type: a type the compile would refuse
  // at the marker's place fails the run with the compile's error before any
  // row is read.
  if (TQLXExprValidater* validater = Session().Validater())
    validater->CheckRetypedParameter(*statement_, parameter, value.DataType(), value.SubType());
}

void TQLXLocalStatementManager::ResetNode(TQLXExprToken& node) {
  TQLXValue* value = node.Value();
  if (value == nullptr) return;
  switch (node.Kind) {
    case nkDynamicParameter:
      if (auto* reference = dynamic_cast<TQLXDynamicParamReferenceValue*>(value))
        reference->SyncTypeFromTarget();
      break;
    case nkQuery:
      if (auto* subQuery = dynamic_cast<TQLXQueryManagerValue*>(value))
        subQuery->QueryManager().ResetExecutionCount();
      break;
    case nkTableReference: {
      auto* reference = dynamic_cast<TQLXCursorValue*>(value);
      TQLXLocalCursor* cursor = reference != nullptr ? reference->Cursor() : nullptr;
      if (cursor != nullptr)
        if (auto* viewQuery = dynamic_cast<TQLXQueryManager*>(cursor->QueryManager()))
          viewQuery->ResetExecutionCount();
      break;
    }
    case nkFunction:
      if (node.Op == fnRunSum) value->SetNull(true);
      break;
    default:
      break;
  }
}

void TQLXLocalStatementManager::NoteResetNodes(TQLXExprToken* root) {
  resetNodes_.clear();
  notedShape_ = TQLXExprToken::ShapeChanges();
  CollectResetNodes(root, resetNodes_, resetSteps_);
  resetParameters_.assign(resetNodes_.size(), {});
  resetOthers_.clear();
  for (TQLXExprToken* node : resetNodes_)
    if (node->Kind != nkDynamicParameter) resetOthers_.push_back(node);
  resetNoted_ = true;
  typesSettled_ = false;
}

TQLXCursor* TQLXLocalStatementManager::Execute() {
  bool started = false;
  // The read lock a reattached query keeps for its execution never
  // outlives this run, whatever ends it. Its release cannot fail, so the
  // guard needs no count of the exceptions under way (two library calls a
  // run of a prepared statement).
  const struct TReleaseAttachLock {
    const std::unique_ptr<TQLXQueryManager>& query;
    ~TReleaseAttachLock() {
      if (query != nullptr) query->ReleaseAttachLock();
    }
  } releaseAttachLock{query_};
  try {
    RecompileIfCatalogChanged();
    verifyResult_ = false;
    resultCursor_ = nullptr;
    // The statements that count rows report their runs.
    const bool tracked = ExecutionManager() != nullptr;
    if (tracked) {
      Session().StatementStatus(STATUS_START, StatementDescription(), 0, true, 0, true);
      started = true;
    }
    bool completed = true;
    if (kind_ == TStatementKind::Insert || kind_ == TStatementKind::Update ||
        kind_ == TStatementKind::Delete) {
      // A DML run installs the manager's own context over the whole of its
      // work: the statement's beneath it would serve nothing, yet cost an
      // install for every row a prepared INSERT of one row puts in.
      ResetExecutionState(statement_->Root());
      auto* dml = static_cast<TQLXDmlManager*>(ExecutionManager());
      dml->SetPlanRequested(PlanRequested());
      completed = dml->Execute();
    } else {
      TQLXLocalContextScope scope(Evaluator(), context_);
      ResetExecutionState(statement_->Root());
      switch (kind_) {
        case TStatementKind::Query: {
          query_->SetRequestSensitive(RequestSensitive());
          query_->SetConstrained(Constrained());
          query_->SetPlanRequested(PlanRequested());
          bool executed = false;
          TQLXLocalCursor* cursor = nullptr;
          completed =
              query_->ExecuteQuery({.OpenCursor = true, .Timed = true, .Cursor = {.Indexed = true}},
                                   cursorName_, executed, cursor);
          resultCursor_ = cursor;
          break;
        }
        case TStatementKind::Other:
          Evaluator().DispatchStatement(*statement_->Root());
          executionTime_ = Session().ProgressObject().GetElapsed();
          verifyResult_ = scope.Context().VerifyResult;
          break;
        case TStatementKind::Insert:  // run above
        case TStatementKind::Update:
        case TStatementKind::Delete:
        case TStatementKind::None:
          break;
      }
    }
    statement_->ReleaseReferences();
    if (started) SendFinalStatus(completed);
    return resultCursor_;
  } catch (const std::exception& error) {
    try {
      statement_->ReleaseReferences();
      if (started) SendFinalStatus(false);
    } catch (...) {
      // The failure of the run is the one to report.
    }
    Session().LogError(error, REQUEST_EXECUTE_STATEMENT);
    throw;
  }
}

void TQLXLocalStatementManager::SendFinalStatus(bool completed) {
  // The session makes the text only for a listener: without one, the count
  // and the time it would carry are not worth looking up either.
  if (!Session().OnStatusMessage()) return;
  Session().StatementStatus(completed ? STATUS_DONE : STATUS_INCOMPLETE, StatementDescription(),
                            GetRowsAffected(), true, GetExecutionTime(), true);
}

// ---------------------------------------------------------------------------
// What the client reads

std::unique_ptr<TQLXParamValues> TQLXLocalStatementManager::CreateParams() {
  return TQLXValues::Create<TQLXReferencedParamValues>(
      static_cast<TQLXCharacterSet>(Session().CharacterSet()));
}

TQLXExecutionManager* TQLXLocalStatementManager::ExecutionManager() const {
  switch (kind_) {
    case TStatementKind::Query:
      return query_.get();
    case TStatementKind::Insert:
      return insert_.get();
    case TStatementKind::Update:
      return update_.get();
    case TStatementKind::Delete:
      return delete_.get();
    default:
      return nullptr;
  }
}

TQLXCursor* TQLXLocalStatementManager::GetResultCursor() {
  // The query manager forgets a result cursor the caller freed.
  return query_ != nullptr ? query_->ResultCursor() : nullptr;
}

bool TQLXLocalStatementManager::IsSensitive() {
  return kind_ == TStatementKind::Query && query_->Sensitive();
}

std::string TQLXLocalStatementManager::GetPlan() {
  TQLXExecutionManager* manager = ExecutionManager();
  return manager != nullptr ? manager->GetPlanText() : std::string();
}

Int32 TQLXLocalStatementManager::GetRowsAffected() {
  TQLXExecutionManager* manager = ExecutionManager();
  return manager != nullptr ? manager->RowsAffected() : 0;
}

Int32 TQLXLocalStatementManager::GetExecutionTime() {
  if (TQLXExecutionManager* manager = ExecutionManager()) return manager->ExecutionTime();
  return kind_ == TStatementKind::Other ? executionTime_ : 0;
}

bool TQLXLocalStatementManager::GetVerifyResult() {
  return verifyResult_;
}

}  // namespace qlx
