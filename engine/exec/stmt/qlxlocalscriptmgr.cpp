/*
 * Compiles a script, runs it, and lets another thread debug it. Execute runs it on the caller's
 * thread, while StartDebug runs the same ExecuteScript on a debug thread, whose hook the evaluator
 * calls as it goes and which pauses there for steps, breakpoints and errors. The controlling
 * thread steers that run through atomic flags and a resume signal, and reads variables only under
 * the pause lock while the run is paused. debugging_ marks the time in which the debug thread owns
 * the session and the result cursor, so Execute and GetResultCursor check it first. Prepare must
 * come before either kind of run.
 */
#include "qlxlocalscriptmgr.h"

#include <atomic>
#include <exception>
#include <string>

#include "qlxcursor.h"
#include "qlxdbstatement.h"
#include "qlxerror.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxlocalstmtmgr.h"
#include "qlxlocalvalues.h"
#include "qlxparser.h"
#include "qlxscopeexit.h"
#include "qlxstmteval.h"
#include "qlxstmtvalue.h"
#include "qlxstring.h"
#include "qlxstrutil.h"
#include "qlxtype.h"

namespace qlx {

namespace {

constexpr TQLXParseFlags kScriptFlags = pfEndOfText | pfResultCursors | pfDatabaseOperations |
                                        pfQueries | pfSchemaQualifier | pfQualifiedNames;

// A breakpoint flag is set by the controlling thread while the debug thread
// reads it.
bool LoadBreakpoint(TQLXExprToken& node) {
  // Relaxed order is enough, because the flag stands alone and no other data is published through
  // it. Setting a breakpoint takes effect when the run next reads the node.
  return std::atomic_ref<bool>(node.Breakpoint).load(std::memory_order_relaxed);
}
void StoreBreakpoint(TQLXExprToken& node, bool value) {
  std::atomic_ref<bool>(node.Breakpoint).store(value, std::memory_order_relaxed);
}

const char* ScriptBoolText(bool value) { return value ? "TRUE" : "FALSE"; }

// A node without a value object and a value that is NULL read the same to the debugger.
std::string ScriptValueText(const TQLXValue* value) {
  if (value == nullptr || value->IsNull()) return "NULL";
  return value->GetAsString();
}

// Built forwards rather than by replace(): GCC 12 warns falsely (-Wrestrict)
// on the inlined replace at -O3.
std::string OneLineText(const std::string& text) {
  // Only a CR followed by LF becomes a space: "a\r\nb" gives "a b", while a lone CR or LF stays as
  // it is.
  std::string line;
  line.reserve(text.size());
  for (std::string::size_type at = 0; at < text.size(); ++at) {
    if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
      line += ' ';
      ++at;
    } else {
      line += text[at];
    }
  }
  return line;
}

}  // namespace

// ----- The compiled script -------------------------------------------------------------

TQLXExprTokenPtr TQLXDatabaseScript::Parse() {
  TQLXExprParser* parser = BeginParse();
  return parser ? parser->ParseScript(kScriptFlags) : nullptr;
}

void TQLXDatabaseScript::TextChanged() {
  TQLXCompiledExpr::TextChanged();
}

// ----- The debug thread ---------------------------------------------------------------

std::unique_ptr<TQLXScriptDebugThread> TQLXScriptDebugThread::Start(
    TQLXLocalScriptManager& manager) {
  // The priority is set before Resume lets the body run. If a step here throws, the destructor
  // waits only for a thread that really started.
  auto thread = std::make_unique<TQLXScriptDebugThread>(manager);
  thread->SetPriority(2);
  thread->Resume();
  return thread;
}

TQLXScriptDebugThread::TQLXScriptDebugThread(TQLXLocalScriptManager& manager)
    : TQLXThread(true), manager_(manager) {}

TQLXScriptDebugThread::~TQLXScriptDebugThread() {
  // The body uses this object's members to its end.
  if (Started()) WaitFor();
}

// No exception may leave the thread body, so each part has its own catch. stopped begins as true
// and is changed only when ExecuteScript returns, so a run that failed is reported to
// DebugFinished as stopped. DebugFinished is reached on every path and comes last.
void TQLXScriptDebugThread::Execute() {
  bool stopped = true;
  try {
    stopped = !manager_.ExecuteScript(this);
  } catch (const EQLXException& error) {
    // The error stays on this thread; the handler learns of it without the
    // run waiting, unless break on error already paused on it.
    if (!manager_.BreakOnError()) {
      try {
        manager_.NotifyDebugBreak(error.ErrorLine(), &error, false);
      } catch (...) {
      }
    }
  } catch (...) {
  }
  try {
    manager_.DebugFinished(stopped);
  } catch (...) {
  }
}

// Called on the debug thread for a node of the run. It returns at once after Stop or when the
// session has no break handler, since nobody would then be told of the pause. Otherwise it pauses
// when stepping, on a breakpoint, or on an error with break on error set.
void TQLXScriptDebugThread::DebugHook(TQLXExprToken& node, const std::exception* error) {
  if (stopped_.load(std::memory_order_acquire) || !manager_.Session().OnDebugBreak()) return;
  const bool breakOnError = error != nullptr && manager_.BreakOnError();
  if (!stepping_.load(std::memory_order_acquire) && !LoadBreakpoint(node) && !breakOnError)
    return;
  // Whatever caused the pause, the run is now stepping: Step leaves the flag alone and so halts at
  // the next node, while Continue clears it and runs on to the next breakpoint.
  stepping_.store(true, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(pauseMutex_);
    paused_ = true;
  }
  // Covers a handler that throws as well, so that variables are not read from a run that has moved
  // on.
  TQLXScopeExit unpause([this] {
    std::lock_guard<std::mutex> lock(pauseMutex_);
    paused_ = false;
  });
  // paused_ is already true here, so the handler can ask for variable values during the call. The
  // cast gives null when there is no error or when it is not an engine error.
  manager_.NotifyDebugBreak(node.Line, dynamic_cast<const EQLXException*>(error), true);
  resume_.WaitFor(-1);
}

void TQLXScriptDebugThread::Pause() {
  // Only asks for a pause. The run halts when it next reaches the hook, so a statement under way
  // finishes its current step first.
  stepping_.store(true, std::memory_order_release);
}

// Takes the pause lock before waking the run, so it waits until a GetVariableInfo in progress has
// finished reading. Only then may the run change its values again.
bool TQLXScriptDebugThread::Signal() {
  {
    // The values are the run's again from here on.
    std::lock_guard<std::mutex> lock(pauseMutex_);
    paused_ = false;
  }
  resume_.Signal();
  return true;
}

bool TQLXScriptDebugThread::Step() {
  return Signal();
}

bool TQLXScriptDebugThread::Continue() {
  // Cleared before the signal; the other way round, the woken run could reach its next node while
  // still stepping and pause again.
  stepping_.store(false, std::memory_order_release);
  return Signal();
}

void TQLXScriptDebugThread::Stop() {
  // Set before the signal, so that a run woken from its pause finds it and does not pause again.
  // This only keeps the hook from pausing; the end of the run itself comes from RequestStop.
  stopped_.store(true, std::memory_order_release);
  stepping_.store(true, std::memory_order_release);
  Signal();
}

// ----- The manager ----------------------------------------------------------------------

TQLXLocalScriptManager::TQLXLocalScriptManager(TQLXLocalDatabaseManager& database)
    : database_(database), script_(std::make_unique<TQLXDatabaseScript>(&database.Catalog())) {
  script_->SetUser(database.CurrentUser());
  context_.SetDatabaseManager(&database);
  context_.Database = &database;
  // The listeners refer to the session and not to this manager, so the session has to outlive the
  // runs.
  TQLXLocalSessionManager& session = database.LocalSession();
  context_.Listeners = std::make_shared<const TQLXEvaluatorListeners>(TQLXEvaluatorListeners{
      [&session](Int32 percent) { return session.Progress(percent); },
      [&session](const std::string& text) { session.StatusMessage(text, true); },
      [&session](const std::string& text) { session.LogMessage(text); }});
}

TQLXLocalScriptManager::~TQLXLocalScriptManager() {
  try {
    // The debug thread goes first, because it uses this manager and the script's tree. The
    // statements in the tree are then unprepared under the script's own context, before the tree
    // itself is released.
    DiscardDebugThread();
    if (script_->Root() != nullptr) {
      TQLXLocalContextScope scope(Evaluator(), context_);
      Evaluator().UnprepareExpr(script_->Root());
      script_->ReleaseReferences();
    }
    script_->Unprepare();
  } catch (const std::exception& error) {
    try {
      Session().LogError(error, REQUEST_FREE_SCRIPT);
    } catch (...) {
    }
  }
}

TQLXLocalSessionManager& TQLXLocalScriptManager::Session() const {
  return database_.LocalSession();
}

TQLXStatementEvaluator& TQLXLocalScriptManager::Evaluator() const {
  auto* evaluator = dynamic_cast<TQLXStatementEvaluator*>(Session().Evaluator());
  if (evaluator == nullptr)
    throw EQLXRuntimeError("The session has no evaluator of the execution layer");
  return *evaluator;
}

std::unique_ptr<TQLXParamValues> TQLXLocalScriptManager::CreateParams() {
  return TQLXValues::Create<TQLXReferencedParamValues>(
      static_cast<TQLXCharacterSet>(Session().GetCharacterSet()));
}

// The catalog read is held from before compilation until the end and is given back by the scope
// exit on failure too. Parameters are bound before the body is prepared.
void TQLXLocalScriptManager::Prepare(const std::string& text) {
  script_->SetText(text);
  database_.BeginCatalogRead();
  TQLXScopeExit endRead([this] { database_.EndCatalogRead(); });
  script_->Prepare();
  std::exception_ptr failure;
  try {
    BindParams();
    TQLXLocalContextScope scope(Evaluator(), context_);
    Evaluator().PrepareExpr(script_->Root());
  } catch (...) {
    // Kept rather than thrown at once, because the names must be resolved again after both success
    // and failure. The error passes on after that.
    failure = std::current_exception();
  }
  // Names resolve in the script's own catalog again, whatever USE did.
  script_->ValidateSecondPass();
  if (failure) std::rethrow_exception(failure);
}

// Lists the value objects of the parameter nodes themselves, so a value set through Params is the
// one the body reads. A script without parameters, or without a tree, ends with an empty list.
void TQLXLocalScriptManager::BindParams() {
  TQLXParamValues& params = Params();
  params.Clear();
  TQLXExprToken* root = script_->Root();
  TQLXExprToken* parameters = root != nullptr ? root->Item(riParameters) : nullptr;
  if (parameters == nullptr) return;
  TQLXLocalContextScope scope(Evaluator(), context_);
  for (Int32 i = 0; i < parameters->Count(); ++i) {
    TQLXExprToken* node = parameters->Item(i);
    if (node == nullptr) continue;
    Evaluator().Evaluate(*node);
    if (node->Value() != nullptr) params.Add(*node->Value());
  }
}

// ----- Running -------------------------------------------------------------------------

void TQLXLocalScriptManager::ReportEnd(Int32 phase) {
  TQLXLocalSessionManager& session = Session();
  session.EndProgress();
  // Stored atomically, since a debug run writes it on its own thread while the controlling thread
  // may read it.
  executionTime_.store(session.ProgressObject().GetElapsed(), std::memory_order_release);
  session.StatementStatus(phase, script_->GetDescription(), 0, false,
                          executionTime_.load(std::memory_order_acquire), true);
}

// Runs the script on the calling thread; debugThread is null for a plain run. It answers true when
// the script ran to its end and false when it was stopped on request. Failures are reported,
// logged and thrown on. The start, the end and the elapsed time are reported for both kinds of
// run.
bool TQLXLocalScriptManager::ExecuteScript(TQLXScriptDebugThread* debugThread) {
  executionTime_.store(0, std::memory_order_release);
  // Forgotten first, so that a failed run does not leave the cursor of an earlier one to be handed
  // out.
  resultCursor_ = nullptr;
  TQLXLocalSessionManager& session = Session();
  bool started = false;
  try {
    TQLXExprToken* root = script_->Root();
    if (root == nullptr) throw EQLXRuntimeError("The script was executed before it was prepared");
    session.StatementStatus(STATUS_START, script_->GetDescription(), 0, false, 0, false);
    session.BeginProgress();
    started = true;
    bool stopped = false;
    {
      TQLXLocalContextScope scope(Evaluator(), context_);
      if (debugThread != nullptr) {
        // Set on the scope's context and not on context_, so the hook ends with this run and a
        // later plain run has none.
        scope.Context().DebugHook = [debugThread](TQLXExprToken& node,
                                                  const std::exception* error) {
          debugThread->DebugHook(node, error);
        };
        scope.Context().Debugging = true;
      }
      const TQLXExprToken* reference = root->Item(riResultCursor);
      TQLXExprToken* statementNode = reference != nullptr ? reference->Binding : nullptr;
      try {
        Evaluator().ExecuteRoutineBody(*root);
      } catch (...) {
        // A cursor the failed run opened is handed to nobody.
        if (statementNode != nullptr) {
          try {
            TakeStatementCursor(*statementNode, false);
          } catch (...) {
          }
        }
        throw;
      }
      // Asked while the script's context is still installed, as the answer concerns this run.
      stopped = Evaluator().RunStopping();
      // A stopped run hands out no cursor: keep is false then, so an open one is freed and the
      // result is null.
      if (statementNode != nullptr) resultCursor_ = TakeStatementCursor(*statementNode, !stopped);
    }
    // Cleared before ReportEnd, so that an error raised by the report does not lead to a second
    // one in the handler.
    started = false;
    ReportEnd(stopped ? STATUS_INCOMPLETE : STATUS_DONE);
    return !stopped;
  } catch (const std::exception& error) {
    if (started) {
      try {
        ReportEnd(STATUS_INCOMPLETE);
      } catch (...) {
        // The run's error is the one reported.
      }
    }
    session.LogError(error, REQUEST_EXECUTE_SCRIPT);
    throw;
  }
}

TQLXCursor* TQLXLocalScriptManager::Execute() {
  // A debug run must not share the session with this one.
  if (Debugging()) RaiseDebuggerError("Debugger active");
  ExecuteScript(nullptr);
  return resultCursor_;
}

TQLXCursor* TQLXLocalScriptManager::GetResultCursor() {
  // While a debug run is active its thread may still write the cursor, so the answer is null until
  // DebugFinished has cleared the flag.
  return Debugging() ? nullptr : resultCursor_;
}

// ----- Breakpoints ------------------------------------------------------------------------

TQLXExprToken* TQLXLocalScriptManager::SearchBlockBreakpoint(TQLXExprToken* block, Int32 line) {
  if (block == nullptr) return nullptr;
  // Searches in source order and stops at the first match, so of two statements on one line the
  // first takes the breakpoint. A nested block is entered rather than matched by its own line.
  auto searchList = [this, line](TQLXExprToken* list) -> TQLXExprToken* {
    const Int32 count = list != nullptr ? list->Count() : 0;
    for (Int32 i = 0; i < count; ++i) {
      TQLXExprToken* statement = list->Item(i);
      if (statement == nullptr) continue;
      TQLXExprToken* found = statement->Kind == nkBlock
                                 ? SearchBlockBreakpoint(statement, line)
                                 : SearchStatementBreakpoint(*statement, line);
      if (found != nullptr) return found;
    }
    return nullptr;
  };
  // The block's statements come first, then its RETURN, then its handlers. Declarations are not
  // searched, so a breakpoint on a declaration's line is refused.
  if (TQLXExprToken* found = searchList(block->Item(biStatements))) return found;
  if (TQLXExprToken* returnStatement = block->Item(biReturn))
    if (TQLXExprToken* found = SearchStatementBreakpoint(*returnStatement, line)) return found;
  return searchList(block->Item(biHandlers));
}

TQLXExprToken* TQLXLocalScriptManager::SearchStatementBreakpoint(TQLXExprToken& statement,
                                                                 Int32 line) {
  // Control statements carry the breakpoint on their condition, not on themselves. A null node or
  // another line gives no match.
  auto condition = [line](TQLXExprToken* node) {
    return node != nullptr && node->Line == line ? node : nullptr;
  };
  if (statement.Kind == nkProceduralStatement) {
    switch (statement.Op) {
      case psIf:
      case psCase: {
        TQLXExprToken* conditions = statement.Item(prConditions);
        TQLXExprToken* bodies = statement.Item(prBodies);
        // Counted by bodies, since there may be one more body than conditions. With one condition
        // and two bodies, pass 0 tries the condition and its body, and pass 1 finds no condition
        // and tries the second body alone.
        const Int32 count = bodies != nullptr ? bodies->Count() : 0;
        for (Int32 i = 0; i < count; ++i) {
          TQLXExprToken* when =
              conditions != nullptr && i < conditions->Count() ? conditions->Item(i) : nullptr;
          if (TQLXExprToken* found = condition(when)) return found;
          if (TQLXExprToken* found = SearchBlockBreakpoint(bodies->Item(i), line)) return found;
        }
        return nullptr;
      }
      case psLoop:
        // A plain loop has no condition, so its own line takes no breakpoint, only the lines of
        // its body.
        return SearchBlockBreakpoint(statement.Item(prLoopBody), line);
      case psRepeat:
        // The body is searched before the condition, the reverse of the WHILE case, because REPEAT
        // tests at its end.
        if (TQLXExprToken* found = SearchBlockBreakpoint(statement.Item(prLoopBody), line))
          return found;
        return condition(statement.Item(prRepeatCondition));
      case psWhile:
        if (TQLXExprToken* found = condition(statement.Item(prWhileCondition))) return found;
        return SearchBlockBreakpoint(statement.Item(prWhileBody), line);
      case 192:
        return nullptr;
      default:
        break;
    }
  }
  return statement.Line == line ? &statement : nullptr;
}

// Setting, clearing and reading go through one search and so reach the same node for a line. For
// Set and Clear the answer says whether the line has a node that can break; for Read it is the
// flag, so false can mean either no breakpoint or no such node.
bool TQLXLocalScriptManager::ApplyBreakpointOp(Int32 line, TBreakpointOp op) {
  TQLXExprToken* root = script_->Root();
  TQLXExprToken* node = root != nullptr ? SearchBlockBreakpoint(root->Item(riBody), line) : nullptr;
  if (node == nullptr) return false;
  switch (op) {
    case TBreakpointOp::Set:
      StoreBreakpoint(*node, true);
      return true;
    case TBreakpointOp::Clear:
      StoreBreakpoint(*node, false);
      return true;
    case TBreakpointOp::Read:
      return LoadBreakpoint(*node);
  }
  return false;
}

bool TQLXLocalScriptManager::SetBreakpoint(Int32 line) {
  return ApplyBreakpointOp(line, TBreakpointOp::Set);
}

bool TQLXLocalScriptManager::IsBreakpoint(Int32 line) {
  return ApplyBreakpointOp(line, TBreakpointOp::Read);
}

bool TQLXLocalScriptManager::ClearBreakpoint(Int32 line) {
  return ApplyBreakpointOp(line, TBreakpointOp::Clear);
}

// ----- Debugging --------------------------------------------------------------------------

void TQLXLocalScriptManager::RaiseDebuggerError(const std::string& text) {
  throw EQLXException(kDebuggerErrorCode, FormatText("Debugger error (%s)", {text}));
}

void TQLXLocalScriptManager::CheckDebugging() {
  // The thread object outlives a run that ended by itself, until the next StartDebug or the
  // destructor, so the pointer alone does not show an active run.
  if (!Debugging() || debugThread_ == nullptr) RaiseDebuggerError("Debugger not active");
}

void TQLXLocalScriptManager::RequestStop() {
  // Every context of the run, also a called routine's, stops.
  Evaluator().RequestStopAll();
}

void TQLXLocalScriptManager::EndDebugThread() {
  if (debugThread_ == nullptr) return;
  // The order matters: Stop wakes a paused run, the wait lets it finish, and only then is the
  // object destroyed. Waiting first would never end for a paused run.
  debugThread_->Stop();
  debugThread_->WaitFor();
  debugThread_.reset();
  // The stop request is withdrawn only after the run has ended. Left set, it would also stop the
  // next run on this evaluator; cleared earlier, it could be missed by the run it was meant for.
  Evaluator().ClearStopAll();
  debugging_.store(false, std::memory_order_release);
}

void TQLXLocalScriptManager::DiscardDebugThread() {
  if (debugThread_ == nullptr) return;
  // A run that already finished needs no stop request, but its thread still has to be waited for
  // and destroyed.
  if (Debugging()) RequestStop();
  EndDebugThread();
}

void TQLXLocalScriptManager::StartDebug() {
  // A paused run would never end by itself: it is stopped, not waited for.
  DiscardDebugThread();
  resultCursor_ = nullptr;
  Evaluator().ClearStopAll();
  // Set before the thread starts. A short script could otherwise finish and clear the flag first,
  // and setting it afterwards would show a debug run that no longer exists.
  debugging_.store(true, std::memory_order_release);
  try {
    debugThread_ = TQLXScriptDebugThread::Start(*this);
  } catch (...) {
    // No thread exists to clear the flag, and leaving it set would make Execute refuse from then
    // on.
    debugging_.store(false, std::memory_order_release);
    throw;
  }
}

void TQLXLocalScriptManager::PauseDebug() {
  CheckDebugging();
  debugThread_->Pause();
}

bool TQLXLocalScriptManager::StepDebug() {
  CheckDebugging();
  return debugThread_->Step();
}

bool TQLXLocalScriptManager::ContinueDebug() {
  CheckDebugging();
  return debugThread_->Continue();
}

void TQLXLocalScriptManager::StopDebug() {
  CheckDebugging();
  // The request is made before EndDebugThread wakes the run, so that a paused run finds it as soon
  // as it goes on.
  RequestStop();
  EndDebugThread();
}

void TQLXLocalScriptManager::NotifyDebugBreak(Int32 line, const EQLXException* error,
                                              bool waiting) {
  Session().DoDebugBreak(this, line, error, waiting);
}

void TQLXLocalScriptManager::DebugFinished(bool stopped) {
  // Cleared before the handler is called, so that the handler can already fetch the result cursor.
  debugging_.store(false, std::memory_order_release);
  Session().DoDebugFinished(this, stopped);
}

// ----- Variables --------------------------------------------------------------------------

TQLXExprToken* TQLXLocalScriptManager::BodyDeclarations() const {
  // Only the outermost block's declarations are listed; variables of nested blocks are not reached
  // from here.
  TQLXExprToken* root = script_->Root();
  TQLXExprToken* body = root != nullptr ? root->Item(riBody) : nullptr;
  return body != nullptr ? body->Item(biDeclarations) : nullptr;
}

template <typename Visit>
void TQLXLocalScriptManager::ForEachDeclared(Visit visit) const {
  // Visits the names in order until visit answers true. One declaration may hold several names: a,
  // b INTEGER is one declaration with two visits. A cursor is visited first and its FOR statement
  // directly after it.
  TQLXExprToken* declarations = BodyDeclarations();
  if (declarations == nullptr) return;
  for (Int32 i = 0; i < declarations->Count(); ++i) {
    TQLXExprToken* declaration = declarations->Item(i);
    TQLXExprToken* names = declaration != nullptr ? declaration->Item(prDeclareNames) : nullptr;
    if (names == nullptr) continue;
    for (Int32 n = 0; n < names->Count(); ++n) {
      TQLXExprToken* name = names->Item(n);
      if (name == nullptr) continue;
      if (visit(*name)) return;
      if (name->Kind == nkCursorDeclaration)
        if (TQLXExprToken* statement = name->Item(cuStatement))
          if (visit(*statement)) return;
    }
  }
}

void TQLXLocalScriptManager::GetVariableNames(TQLXStringsList& list) {
  CheckDebugging();
  list.Clear();
  // Answering false keeps the walk going to the end. The FOR statement of a cursor is therefore
  // listed too, under its own name.
  ForEachDeclared([&list](const TQLXExprToken& node) {
    list.Add(node.Name);
    return false;
  });
}

// Kind tells the reader how to take the other fields: 0 is a plain variable, 1 an array, 2 a
// trigger row, 3 a cursor and 4 a statement. Count is the cardinality for an array, the row count
// for an open cursor and the rows affected for a prepared statement.
void TQLXLocalScriptManager::DescribeDeclared(const TQLXExprToken& node, TQLXDebugVariable& info) {
  info.Name = node.Name;
  info.Line = node.Line;
  info.Column = node.Column;
  auto typeText = [&node] {
    return DataTypeSQL(static_cast<TQLXTypeCode>(node.DataType()),
                       static_cast<TQLXSubTypeCode>(node.SubType()), node.Length(), node.Scale());
  };
  auto describeStatement = [&info](const TQLXExprToken& statementNode, bool asWritten) {
    info.Kind = 4;
    // A missing value, an unprepared one and a manager of another type all end as a null manager,
    // and so as one answer.
    auto* value = dynamic_cast<TQLXStatementValue*>(statementNode.Value());
    auto* manager = value != nullptr && value->IsPrepared()
                        ? dynamic_cast<TQLXLocalStatementManager*>(value->StatementManager())
                        : nullptr;
    if (manager == nullptr) {
      info.Value = "Not Prepared";
      return;
    }
    info.Count = manager->GetRowsAffected();
    const std::string text = manager->Statement().Text();
    info.Value = asWritten ? text : OneLineText(text);
  };
  switch (node.Kind) {
    case nkArrayDeclaration: {
      info.Kind = 1;
      info.DataType = typeText();
      auto* array = dynamic_cast<TQLXArrayValuesValue*>(node.Value());
      info.Count = array != nullptr ? array->GetCardinality() : 0;
      std::string text = "[";
      // Elements are numbered from 1 to the cardinality. Values 10, NULL and 30 give "[10, NULL,
      // 30]", and an empty array gives "[]". Without an array value Count is 0, so the loop never
      // touches the null pointer.
      for (Int32 i = 1; i <= info.Count; ++i) {
        if (i > 1) text += ", ";
        text += ScriptValueText(&array->GetElement(i));
      }
      info.Value = text + "]";
      return;
    }
    case nkTriggerRow:
      info.Kind = 2;
      return;
    case nkCursorDeclaration: {
      info.Kind = 3;
      const TQLXExprToken* statementNode = node.Item(cuStatement);
      auto* value = statementNode != nullptr
                        ? dynamic_cast<TQLXStatementValue*>(statementNode->Value())
                        : nullptr;
      // Tested in this order because each step needs the one before: the cursor exists only on a
      // prepared statement, and its position can be read only once it is open.
      if (value == nullptr || !value->IsPrepared()) {
        info.Value = "Not Prepared";
      } else if (value->ResultCursor() == nullptr) {
        info.Value = "Not Open";
      } else {
        TQLXCursor& cursor = *value->ResultCursor();
        info.Count = cursor.GetRowCount();
        info.Value = std::string("Sensitive=") +
                     ScriptBoolText(value->StatementManager()->IsSensitive()) +
                     ", BOF=" + ScriptBoolText(cursor.IsBOF()) +
                     ", EOF=" + ScriptBoolText(cursor.IsEOF());
      }
      return;
    }
    case nkStatementDeclaration: {
      // A cursor's FOR statement shows its text as written.
      const TQLXExprToken* parent = node.Parent();
      describeStatement(node, parent != nullptr && parent->Kind == nkCursorDeclaration);
      return;
    }
    default:
      info.Kind = 0;
      info.DataType = typeText();
      info.Value = ScriptValueText(node.Value());
      return;
  }
}

void TQLXLocalScriptManager::GetVariableInfo(const std::string& name, TQLXDebugVariable& info) {
  // Reset first, so that an unknown name, a run that is not paused or no debug run at all leaves a
  // blank description rather than the caller's old one.
  info = TQLXDebugVariable();
  if (!Debugging() || debugThread_ == nullptr) return;
  // The run stays paused while its values are read.
  std::unique_lock<std::mutex> pause = debugThread_->LockPause();
  if (!debugThread_->PausedLocked()) return;
  // A cursor's FOR statement is found by its own name when the cursor's
  // does not match.
  ForEachDeclared([&](const TQLXExprToken& node) {
    // The first match ends the walk, so when a cursor and its FOR statement share a name, the
    // cursor is the one described.
    if (!TextEquals(node.Name, name)) return false;
    DescribeDeclared(node, info);
    return true;
  });
}

}  // namespace qlx
