// Routines, blocks and procedural statements, and their half of the release
// walk.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "qlxcompiled.h"
#include "qlxexprtree.h"
#include "qlxstring.h"
#include "qlxvalidate.h"

namespace qlx {

namespace {

// Orientation options of FETCH that carry a position value.
constexpr Int32 kFetchAbsolute = 5;
// ValidateFetch walks and checks a position expression just for these two option values; with
// another orientation a position item would be left unvisited.
constexpr Int32 kFetchRelative = 6;

bool IsVariableDeclaration(const TQLXExprToken& name) {
  return name.Kind == nkVariableDeclaration || name.Kind == nkArrayDeclaration;
}

bool IsResultCursor(const TQLXExprToken& name) {
  return name.Kind == nkCursorDeclaration && name.Item(cuWithReturn) != nullptr;
}

// Names compare ignoring case and trailing blanks: two names are equal
// exactly when their keys are.
std::string NameKey(const std::string& name) {
  // For an empty or all-blank name find_last_not_of returns npos, and npos + 1 wraps to 0, so the
  // key is the empty string. For "Total  " the last non-blank stands at index 4, so the first five
  // characters are kept and the key is that of "Total".
  return UpperCaseText(std::string_view(name).substr(0, name.find_last_not_of(' ') + 1));
}

}  // namespace

// The first declaration of every name of a list (DECLARE statements or routine
// parameters), by kind of name. A name was declared before a node exactly
// when the first declaration of its name is another node, so checking every
// name of a list costs linear time, however many names a text declares.
struct TQLXExprValidater::TDeclaredNames {
  // Counts a step in steps for every entry and name it indexes.
  TDeclaredNames(const TQLXExprToken& list, UInt64& steps) : List(&list) {
    // One index serves two shapes of list. A procedural statement is a DECLARE whose names sit one
    // level down in prDeclareNames; any other entry is itself the named node. The index is a
    // snapshot: a name put into the list afterwards is not found in it.
    for (Int32 i = 0; i < list.Count(); ++i) {
      ++steps;
      const TQLXExprToken* entry = list.Item(i);
      if (entry == nullptr) continue;
      if (entry->Kind != nkProceduralStatement) {
        // try_emplace leaves an existing entry alone, so the map keeps the first declaration of a
        // key. Overwriting it would make the last one win, and DeclaredBefore would then complain
        // about the first declaration instead of the repeated one.
        Variables.try_emplace(NameKey(entry->Name), entry);  // a parameter
        continue;
      }
      const TQLXExprToken* names = entry->Item(prDeclareNames);
      for (Int32 j = 0; names != nullptr && j < names->Count(); ++j) {
        ++steps;
        if (const TQLXExprToken* name = names->Item(j)) Add(*name);
      }
    }
  }
  void Add(const TQLXExprToken& name) {
    if (IsVariableDeclaration(name)) {
      Variables.try_emplace(NameKey(name.Name), &name);
    } else if (name.Kind == nkStatementDeclaration) {
      Statements.try_emplace(NameKey(name.Name), &name);
    } else if (name.Kind == nkCursorDeclaration) {
      Cursors.try_emplace(NameKey(name.Name), &name);
      // This keeps the earliest result cursor in list order, whatever its name.
      // CheckDuplicateResultCursor compares addresses with it, so two result cursors clash even
      // when they are named differently.
      if (IsResultCursor(name) && FirstResultCursor == nullptr) FirstResultCursor = &name;
      // The statement a cursor is declared FOR counts as declared by it.
      if (const TQLXExprToken* statement = name.Item(cuStatement))
        Statements.try_emplace(NameKey(statement->Name), statement);
    }
  }
  using TFirsts = std::unordered_map<std::string, const TQLXExprToken*>;
  // Declarations are told apart by address, not by name. With A, B and a in a list, the key of a
  // leads to the node A, so a counts as declared before, while A finds itself and passes. A node
  // that is not in the indexed list, such as a variable looked up among the parameters, counts as
  // declared before on any match.
  static bool DeclaredBefore(const TFirsts& firsts, const TQLXExprToken& node) {
    auto found = firsts.find(NameKey(node.Name));
    return found != firsts.end() && found->second != &node;
  }

  // NamesOf recognises an index by the address of this list, so the list must stay alive and in
  // place as long as the index does.
  const TQLXExprToken* List;
  TFirsts Variables;  // variables and arrays, or parameters
  TFirsts Cursors;
  TFirsts Statements;
  const TQLXExprToken* FirstResultCursor = nullptr;
  // The next index outwards. The scopes form a stack linked through this field, with
  // DeclaredNames_ pointing at the innermost one.
  TDeclaredNames* Outer = nullptr;
};

// Makes the names of a list answer the duplicate checks on that list for as
// long as it lives.
class TQLXExprValidater::TDeclaredNamesScope {
 public:
  // The index is complete before it is pushed on the stack, and the index it hides is remembered
  // in Outer so that the destructor can bring it back.
  TDeclaredNamesScope(TQLXExprValidater& validater, const TQLXExprToken& list)
      : validater_(validater), names_(list, validater.WorkSteps_) {
    names_.Outer = validater_.DeclaredNames_;
    validater_.DeclaredNames_ = &names_;
  }
  // Scopes have to end in the reverse order of their making, as this simply puts Outer back on
  // top. Being a destructor, it also runs when a check leaves by an exception, so DeclaredNames_
  // does not keep pointing at a dead index.
  ~TDeclaredNamesScope() { validater_.DeclaredNames_ = names_.Outer; }
  // DeclaredNames_ holds the address of names_ inside this object, so a copy would have an index
  // that is not the one on the stack, and its destructor would pop the stack a second time.
  TDeclaredNamesScope(const TDeclaredNamesScope&) = delete;
  TDeclaredNamesScope& operator=(const TDeclaredNamesScope&) = delete;

 private:
  TQLXExprValidater& validater_;
  TDeclaredNames names_;
};

// The names of a list in scope, else those of the list indexed into scratch.
const TQLXExprValidater::TDeclaredNames& TQLXExprValidater::NamesOf(
    const TQLXExprToken& list, std::unique_ptr<TDeclaredNames>& scratch) {
  // The search goes from the innermost scope outwards. While the names of a routine's block are
  // checked, its declaration list is found at the first step and the parameter list at the second.
  for (const TDeclaredNames* names = DeclaredNames_; names != nullptr; names = names->Outer) {
    ++WorkSteps_;
    if (names->List == &list) return *names;
  }
  // The returned reference points into scratch here, so the caller has to keep scratch alive while
  // it uses the names. This path indexes the whole list again on each call, which is why a loop
  // over many names should open a TDeclaredNamesScope first.
  scratch = std::make_unique<TDeclaredNames>(list, WorkSteps_);
  return *scratch;
}

void TQLXExprValidater::InitProceduralHandlers() {
  using V = TQLXExprValidater;
  // A new procedural statement needs a row here to be validated, and its release goes through
  // ReleaseProceduralReferences, which needs a case of its own if the statement holds blocks or
  // other references.
  const struct {
    TQLXOperationId Id;
    TQLXNodeHandler Handler;
  } handlers[] = {
      {psCall, &V::ValidateCall},
      {psCase, &V::ValidateCase},
      {psClose, &V::ValidateClose},
      {psDelete, &V::ValidateCursorDelete},
      {psExecute, &V::ValidateExecute},
      {psExecuteImmediate, &V::ValidateExecuteImmediate},
      {psFetch, &V::ValidateFetch},
      {psIf, &V::ValidateIf},
      {psInsert, &V::ValidateCursorInsert},
      {psIterate, &V::ValidateIterate},
      {psLeave, &V::ValidateLeave},
      {psLoop, &V::ValidateLoop},
      {psOpen, &V::ValidateOpen},
      {psPrepare, &V::ValidatePrepare},
      {psRaise, &V::ValidateRaise},
      {psRefresh, &V::ValidateRefresh},
      {psRepeat, &V::ValidateRepeat},
      {psRetry, &V::ValidateRetry},
      {psReturn, &V::ValidateReturn},
      {psSet, &V::ValidateSet},
      {psSetLogMessage, &V::ValidateSetLogMessage},
      {psSetProgress, &V::ValidateSetProgress},
      {psSetStatusMessage, &V::ValidateSetStatusMessage},
      {psStartTransaction, &V::ValidateStartTransaction},
      {psUnprepare, &V::ValidateUnprepare},
      {psUpdate, &V::ValidateCursorUpdate},
      {psUse, &V::ValidateUse},
      {psWhile, &V::ValidateWhile},
  };
  // The operation id less FirstProceduralId is the slot, so an id in the table must not lie below
  // FirstProceduralId nor past the end of ProceduralHandlers_.
  for (const auto& entry : handlers)
    ProceduralHandlers_[static_cast<size_t>(entry.Id - FirstProceduralId)] = entry.Handler;
}

// ----- Routines, blocks and declarations ----------------------------------------

void TQLXExprValidater::ValidateRoutine(TQLXExprToken& header) {
  // Every parameter and every variable of the body is checked against the
  // parameter names.
  std::unique_ptr<TDeclaredNamesScope> parameterNames;
  if (TQLXExprToken* parameters = header.Item(riParameters)) {
    // The scope is held by a pointer declared outside this if because it must last until
    // ValidateBlock has returned. As a local variable it would end at the closing brace, and each
    // variable of the body would make NamesOf index the parameters anew.
    parameterNames = std::make_unique<TDeclaredNamesScope>(*this, *parameters);
    ValidateParameterDeclarations(*parameters);
  }
  TQLXExprToken* results = header.Item(riResult);
  TQLXExprToken* result = results != nullptr ? results->Item(liResult) : nullptr;
  if (result != nullptr) {
    // The result gets its data type before the body is walked: a function that calls itself takes
    // the type of the call from this very node in ValidateUserFunctionCall.
    if (TQLXExprToken* type = result->Item(rpDataType)) {
      ValidateDataType(*type);
      result->AssignDataType(*type);
    }
  }
  // An external routine has no body: its parameters and result are all.
  if (header.Item(riModule) != nullptr) return;
  TQLXExprToken* body = header.Item(riBody);
  if (body == nullptr) return;
  // The body comes before the check of the RETURN value, since ValidateReturn merely walks that
  // value and CheckAssignable compares types that the walk has settled. A routine without a result
  // skips the check.
  ValidateBlock(*body);
  if (result == nullptr) return;
  if (const TQLXExprToken* ret = body->Item(biReturn))
    if (TQLXExprToken* value = ret->Item(prValue)) CheckAssignable(*value, *result);
}

// Declarations go first so that variables have their data types by the time the statements bind to
// them. A nested block comes back here through EachStatement, and the names it declares are
// indexed separately from those of the block around it.
void TQLXExprValidater::ValidateBlock(TQLXExprToken& block) {
  if (TQLXExprToken* declarations = block.Item(biDeclarations)) ValidateDeclarations(*declarations);
  EachStatement(block.Item(biStatements), &TQLXExprValidater::ValidateBlock,
                &TQLXExprValidater::DispatchProcedural);
  if (TQLXExprToken* ret = block.Item(biReturn)) DispatchProcedural(*ret);
  EachStatement(block.Item(biHandlers), &TQLXExprValidater::ValidateBlock,
                &TQLXExprValidater::DispatchProcedural);
}

// Nested blocks go to onBlock, other statements to onStatement; the bodies
// of IF and CASE are blocks only.
void TQLXExprValidater::EachStatement(TQLXExprToken* list, TQLXNodeHandler onBlock,
                                      TQLXNodeHandler onStatement) {
  // Validation and release both walk through here with their own pair of handlers, so they visit
  // the same statements. A list that is absent, like the handlers of a block that has none, is no
  // error.
  if (list == nullptr) return;
  for (Int32 i = 0; i < list->Count(); ++i)
    if (TQLXExprToken* statement = list->Item(i)) {
      const TQLXNodeHandler handler = statement->Kind == nkBlock ? onBlock : onStatement;
      (this->*handler)(*statement);
    }
}

void TQLXExprValidater::ValidateDeclarations(TQLXExprToken& declarations) {
  // Pass 1: the types of variables and arrays.
  for (Int32 i = 0; i < declarations.Count(); ++i) {
    TQLXExprToken* declare = declarations.Item(i);
    TQLXExprToken* names = declare != nullptr ? declare->Item(prDeclareNames) : nullptr;
    const TQLXExprToken* first = names != nullptr ? names->Item(FirstItem) : nullptr;
    // The kind of the first name stands for the whole statement. Cursor and statement declarations
    // have no type to settle and wait for pass 2.
    if (first == nullptr || !IsVariableDeclaration(*first)) continue;
    TQLXExprToken* type = declare->Item(prDeclareType);
    if (type == nullptr) continue;
    ValidateDataType(*type);
    if (first->Kind == nkArrayDeclaration) {
      // The size must be a constant of integer type; it is not walked as an expression, so a
      // variable or a computed size is refused by CheckKind.
      if (TQLXExprToken* size = declare->Item(prDeclareArraySize)) {
        CheckKind(*size, {nkConstant});
        CheckIntegerExpr(*size);
      }
    }
    // The default is walked once for the whole statement, however many names share it, and before
    // it is compared with the type below.
    TQLXExprToken* initial = declare->Item(prDeclareDefault);
    if (initial != nullptr) ValidateNode(*initial);
    // A type written once applies to the whole name list: when A and B are declared together as
    // INTEGER, both nodes get that type.
    for (Int32 j = 0; j < names->Count(); ++j)
      if (TQLXExprToken* name = names->Item(j)) name->AssignDataType(*type);
    // A default the variable cannot hold would only fail when the block
    // runs; refuse it here, where its position is known.
    if (initial != nullptr) CheckAssignable(*initial, *type);
  }

  // Pass 2: the names.
  TDeclaredNamesScope declaredNames(*this, declarations);
  for (Int32 i = 0; i < declarations.Count(); ++i) {
    TQLXExprToken* declare = declarations.Item(i);
    TQLXExprToken* names = declare != nullptr ? declare->Item(prDeclareNames) : nullptr;
    TQLXExprToken* first = names != nullptr ? names->Item(FirstItem) : nullptr;
    if (first == nullptr) continue;
    if (IsVariableDeclaration(*first)) {
      for (Int32 j = 0; j < names->Count(); ++j) {
        if (TQLXExprToken* name = names->Item(j)) {
          // A variable must differ from the other variables of its own list and from the routine's
          // parameters. A variable of an enclosing block is not looked at, so an inner block may
          // reuse its name; BindVariable then finds the inner one first.
          CheckDuplicateVariable(declarations, *name);
          CheckDuplicateParameter(nullptr, *name);
        }
      }
    } else if (first->Kind == nkCursorDeclaration) {
      CheckDuplicateCursor(declarations, *first);
      // This catches a second result cursor in the same list. One in another block of the routine
      // is caught further down, by the riResultCursor slot being filled already.
      CheckDuplicateResultCursor(declarations, *first);
      TQLXExprToken* statement = first->Item(cuStatement);
      if (statement != nullptr) CheckDuplicateStatement(declarations, *statement);
      if (!IsResultCursor(*first)) continue;
      // Without an enclosing routine there is no slot to record the cursor in, so the rule of one
      // per routine does not apply.
      TQLXExprToken* routine = EnclosingRoutine(&declarations);
      if (routine == nullptr) continue;
      // One result cursor per routine, whichever block declares it.
      if (routine->Item(riResultCursor) != nullptr)
        RaiseInvalid(*first,
                     FormatText("duplicate result cursor declaration %s found", {first->Name}));
      // The reference marks the slot as taken even when the cursor has no statement item; its name
      // is then empty and its Binding null. The statement node itself stays in the cursor
      // declaration, and the reference just points to it.
      auto reference = std::make_unique<TQLXExprToken>(nkStatementReference, opNone);
      reference->AssignPosition(*first);
      if (statement != nullptr) reference->Name = statement->Name;
      reference->Binding = statement;
      routine->SetItem(riResultCursor, std::move(reference));
    } else if (first->Kind == nkStatementDeclaration) {
      for (Int32 j = 0; j < names->Count(); ++j)
        if (TQLXExprToken* name = names->Item(j)) CheckDuplicateStatement(declarations, *name);
    }
  }
}

void TQLXExprValidater::DispatchProcedural(TQLXExprToken& statement) {
  // An operation that has no handler is passed over without complaint.
  if (TQLXNodeHandler handler = ProceduralHandler(statement.Op)) (this->*handler)(statement);
}

// ----- Duplicate declarations ------------------------------------------------------

void TQLXExprValidater::CheckDuplicateVariable(TQLXExprToken& list, TQLXExprToken& name) {
  std::unique_ptr<TDeclaredNames> scratch;
  if (TDeclaredNames::DeclaredBefore(NamesOf(list, scratch).Variables, name))
    RaiseInvalid(name, FormatText("duplicate variable declaration %s found", {name.Name}));
}

void TQLXExprValidater::CheckDuplicateParameter(TQLXExprToken* parameters, TQLXExprToken& name) {
  // A null list means that the parameters of the routine around the name are wanted. A caller that
  // passes a list has it used as it is.
  if (parameters == nullptr) {
    // Jobs and triggers have no enclosing routine, hence no parameters.
    const TQLXExprToken* routine = EnclosingRoutine(&name);
    parameters = routine != nullptr ? routine->Item(riParameters) : nullptr;
    if (parameters == nullptr) return;
  }
  std::unique_ptr<TDeclaredNames> scratch;
  // Parameters and variables share one set of names, hence the same message for both. A parameter
  // in the list is compared with the first one of its name; a variable of the body clashes with
  // any parameter of that name.
  if (TDeclaredNames::DeclaredBefore(NamesOf(*parameters, scratch).Variables, name))
    RaiseInvalid(name, FormatText("duplicate variable declaration %s found", {name.Name}));
}

void TQLXExprValidater::CheckDuplicateCursor(TQLXExprToken& list, TQLXExprToken& cursor) {
  std::unique_ptr<TDeclaredNames> scratch;
  if (TDeclaredNames::DeclaredBefore(NamesOf(list, scratch).Cursors, cursor))
    RaiseInvalid(cursor, FormatText("duplicate cursor declaration %s found", {cursor.Name}));
}

void TQLXExprValidater::CheckDuplicateResultCursor(TQLXExprToken& list, TQLXExprToken& cursor) {
  if (!IsResultCursor(cursor)) return;
  std::unique_ptr<TDeclaredNames> scratch;
  const TQLXExprToken* first = NamesOf(list, scratch).FirstResultCursor;
  if (first != nullptr && first != &cursor)
    RaiseInvalid(cursor, FormatText("duplicate result cursor declaration %s found", {cursor.Name}));
}

void TQLXExprValidater::CheckDuplicateStatement(TQLXExprToken& list, TQLXExprToken& statementName) {
  std::unique_ptr<TDeclaredNames> scratch;
  if (TDeclaredNames::DeclaredBefore(NamesOf(list, scratch).Statements, statementName))
    RaiseInvalid(statementName,
                 FormatText("duplicate statement declaration %s found", {statementName.Name}));
}

// ----- Shared steps ------------------------------------------------------------------

TQLXExprToken* TQLXExprValidater::WalkItem(TQLXExprToken& node, Int32 index) {
  // Absent items give null and are not walked, so a caller can test the result and check the type
  // in one step. The type checks belong after this call, because walking a name binds it and may
  // change its Kind in place.
  TQLXExprToken* item = node.Item(index);
  if (item != nullptr) ValidateNode(*item);
  return item;
}

void TQLXExprValidater::WalkItems(TQLXExprToken* list) {
  if (list == nullptr) return;
  for (Int32 i = 0; i < list->Count(); ++i) WalkItem(*list, i);
}

// IF and CASE: every condition (ELSE has none), then every branch body.
void TQLXExprValidater::ValidateBranches(TQLXExprToken& statement) {
  // The conditions are walked in full before the first body, so a USE inside a branch does not
  // come before the condition of a later branch. For ELSE WalkItem gives null and the logical
  // check is skipped.
  if (TQLXExprToken* conditions = statement.Item(prConditions)) {
    for (Int32 i = 0; i < conditions->Count(); ++i)
      if (TQLXExprToken* condition = WalkItem(*conditions, i)) CheckLogicalExpr(*condition);
  }
  // The same handler is given twice because a branch body is a block whatever its Kind says.
  EachStatement(statement.Item(prBodies), &TQLXExprValidater::ValidateBlock,
                &TQLXExprValidater::ValidateBlock);
}

// The column/value pairs of cursor INSERT, UPDATE and FETCH: a column, when
// given, is an expression naming it; missingValue is the complaint about a
// column left without a value (or target); targets are FETCH's INTO targets.
void TQLXExprValidater::ValidateCursorPairs(TQLXExprToken* pairs, const char* missingValue,
                                            bool targets) {
  if (pairs == nullptr) return;
  for (Int32 i = 0; i < pairs->Count(); ++i) {
    TQLXExprToken* pair = pairs->Item(i);
    if (pair == nullptr) continue;
    TQLXExprToken* column = pair->Left();
    if (column != nullptr) {
      ValidateNode(*column);
      CheckCharacterExpr(*column);
    }
    TQLXExprToken* value = pair->Right();
    // A pair with neither half is skipped. A column without a value is refused when the caller
    // gave a message, as INSERT and FETCH do; UPDATE passes null and lets it through.
    if (value == nullptr) {
      if (column != nullptr && missingValue != nullptr) RaiseInvalid(*column, missingValue);
      continue;
    }
    ValidateNode(*value);
    // For FETCH the right half is what receives the data, so it has to be something that can be
    // assigned to. The column handed along may be null when the target was given without one.
    if (targets) CheckAssignmentTarget(*value, column);
  }
}

// ----- Handlers ----------------------------------------------------------------------

void TQLXExprValidater::ValidateCall(TQLXExprToken& statement) {
  TQLXExprToken* call = statement.Item(prCall);
  if (call == nullptr) return;
  // A procedure calling itself is not in the catalog yet (or not in this
  // form): its own header gives the parameters.
  TQLXExprToken* routine = EnclosingRoutine(&statement);
  // Outside a routine, as in a job or trigger, no call can be recursive. TextEquals is the
  // comparison used for the other names, so the spelling of the call need not match the header
  // exactly.
  const bool recursive = routine != nullptr && TextEquals(call->Name, routine->Name);
  if (!recursive) {
    CurrentExpr_->ReferenceDatabase(*call);
    ResolveNodeName(*call, nkProcedureCall);
  }
  // The arguments are walked before the loop below, since CheckAssignable needs their types.
  WalkItems(call);
  for (Int32 j = 0; j < call->Count(); ++j) {
    TQLXExprToken* argument = call->Item(j);
    if (argument == nullptr) continue;
    // A parameter from the catalog is owned here and must outlive the CheckAssignable call; a
    // recursive call borrows the node of the routine's own header instead. With two parameters, a
    // third argument (j = 2) finds none and is refused at its own position.
    TQLXExprTokenPtr catalogParameter;
    TQLXExprToken* parameter = nullptr;
    if (recursive) {
      parameter = ParameterDeclaration(*routine, j);
    } else {
      catalogParameter = CurrentExpr_->GetProcedureParam(call->Name, j);
      parameter = catalogParameter.get();
    }
    if (parameter == nullptr) RaiseInvalid(*argument, "invalid number of parameters specified");
    CheckAssignable(*argument, *parameter);
  }
  // Fewer arguments than parameters are valid: running the call leaves the
  // missing parameters NULL.
  CurrentExpr_->NoteProcedureReference(*call);
}

void TQLXExprValidater::ValidateCase(TQLXExprToken& statement) {
  ValidateBranches(statement);
}

void TQLXExprValidater::ValidateClose(TQLXExprToken& statement) {
  WalkItem(statement, prCursor);
}

void TQLXExprValidater::ValidateCursorDelete(TQLXExprToken& statement) {
  WalkItem(statement, prCursor);
}

void TQLXExprValidater::ValidateExecute(TQLXExprToken& statement) {
  WalkItem(statement, prStatement);
  WalkItems(statement.Item(prUsing));
}

void TQLXExprValidater::ValidateExecuteImmediate(TQLXExprToken& statement) {
  if (TQLXExprToken* text = WalkItem(statement, prStatementText)) CheckCharacterExpr(*text);
  WalkItems(statement.Item(prUsing));
}

void TQLXExprValidater::ValidateFetch(TQLXExprToken& statement) {
  if (TQLXExprToken* orientation = statement.Item(prFetchOrientation)) {
    if (orientation->Option == kFetchAbsolute || orientation->Option == kFetchRelative)
      if (TQLXExprToken* position = WalkItem(*orientation, liPosition)) CheckIntegerExpr(*position);
  }
  WalkItem(statement, prFetchCursor);
  ValidateCursorPairs(statement.Item(prFetchPairs),
                      "the number of FETCH target variables does not match the number of columns",
                      true);
}

void TQLXExprValidater::ValidateIf(TQLXExprToken& statement) {
  ValidateBranches(statement);
}

void TQLXExprValidater::ValidateCursorInsert(TQLXExprToken& statement) {
  WalkItem(statement, prCursor);
  ValidateCursorPairs(statement.Item(prPairs),
                      "the number of INSERT values does not match the number of columns", false);
}

void TQLXExprValidater::ValidateIterate(TQLXExprToken& statement) {
  // ITERATE, LEAVE and RETRY share BindLabel, which tells them apart by Op. It looks at the
  // innermost block first: an ITERATE without a label standing directly in a BEGIN block is
  // refused even if that block lies inside a loop.
  BindLabel(statement);
}

void TQLXExprValidater::ValidateLeave(TQLXExprToken& statement) {
  BindLabel(statement);
}

void TQLXExprValidater::ValidateLoop(TQLXExprToken& statement) {
  // The body's parent must be this statement, because BindLabel finds the loop by asking the body
  // block for its Parent.
  if (TQLXExprToken* body = statement.Item(prLoopBody)) ValidateBlock(*body);
}

void TQLXExprValidater::ValidateOpen(TQLXExprToken& statement) {
  WalkItem(statement, prCursor);
  WalkItems(statement.Item(prUsing));
}

void TQLXExprValidater::ValidatePrepare(TQLXExprToken& statement) {
  WalkItem(statement, prStatement);
  if (TQLXExprToken* text = WalkItem(statement, prPreparedText)) CheckCharacterExpr(*text);
}

void TQLXExprValidater::ValidateRaise(TQLXExprToken& statement) {
  // A bare RAISE passes the current error on: nothing to check.
  TQLXExprToken* code = WalkItem(statement, prErrorCode);
  if (code == nullptr) return;
  // A message is looked at only when there is an error code.
  TQLXExprToken* message = WalkItem(statement, prErrorMessage);
  CheckIntegerExpr(*code);
  if (message != nullptr) CheckCharacterExpr(*message);
}

void TQLXExprValidater::ValidateRefresh(TQLXExprToken& statement) {
  WalkItem(statement, prCursor);
}

void TQLXExprValidater::ValidateRepeat(TQLXExprToken& statement) {
  // The body is walked before the condition, the reverse of ValidateWhile, as REPEAT tests its
  // condition after the body has run.
  if (TQLXExprToken* body = statement.Item(prLoopBody)) ValidateBlock(*body);
  if (TQLXExprToken* condition = WalkItem(statement, prRepeatCondition))
    CheckLogicalExpr(*condition);
}

void TQLXExprValidater::ValidateRetry(TQLXExprToken& statement) {
  BindLabel(statement);
}

void TQLXExprValidater::ValidateReturn(TQLXExprToken& statement) {
  // The value is not compared with the result type here; ValidateRoutine does that for the body's
  // own RETURN once the block has been walked.
  WalkItem(statement, prValue);
}

void TQLXExprValidater::ValidateSet(TQLXExprToken& statement) {
  for (Int32 i = 0; i < statement.Count(); ++i) {
    TQLXExprToken* pair = statement.Item(i);
    // A pair that lacks either half is passed over.
    if (pair == nullptr || pair->Left() == nullptr || pair->Right() == nullptr) continue;
    TQLXExprToken& target = *pair->Left();
    TQLXExprToken& value = *pair->Right();
    ValidateNode(target);
    ValidateNode(value);
    // Both sides have been walked by now, so their types are known. Mind the order of arguments:
    // CheckAssignable takes the value first, CheckAssignmentTarget the target first.
    CheckAssignable(value, target);
    CheckAssignmentTarget(target, &value);
  }
}

void TQLXExprValidater::ValidateSetLogMessage(TQLXExprToken& statement) {
  if (TQLXExprToken* message = WalkItem(statement, prValue)) CheckTextExpr(*message);
}

void TQLXExprValidater::ValidateSetProgress(TQLXExprToken& statement) {
  if (TQLXExprToken* progress = WalkItem(statement, prValue)) CheckNumericExpr(*progress);
}

void TQLXExprValidater::ValidateSetStatusMessage(TQLXExprToken& statement) {
  if (TQLXExprToken* message = WalkItem(statement, prValue)) CheckTextExpr(*message);
}

void TQLXExprValidater::ValidateStartTransaction(TQLXExprToken& statement) {
  TQLXExprToken* tables = statement.Item(prTransactionTables);
  if (tables == nullptr) return;
  for (Int32 i = 0; i < tables->Count(); ++i)
    if (TQLXExprToken* table = WalkItem(*tables, i)) CheckCharacterExpr(*table);
}

void TQLXExprValidater::ValidateUnprepare(TQLXExprToken& statement) {
  WalkItem(statement, prStatement);
}

void TQLXExprValidater::ValidateCursorUpdate(TQLXExprToken& statement) {
  WalkItem(statement, prCursor);
  ValidateCursorPairs(statement.Item(prPairs), nullptr, false);
}

void TQLXExprValidater::ValidateUse(TQLXExprToken& statement) {
  // USE without a name goes back to the expression's own database.
  CurrentExpr_->EnterDatabase(statement.Item(prDatabase));
}

void TQLXExprValidater::ValidateWhile(TQLXExprToken& statement) {
  if (TQLXExprToken* condition = WalkItem(statement, prWhileCondition))
    CheckLogicalExpr(*condition);
  if (TQLXExprToken* body = statement.Item(prWhileBody)) ValidateBlock(*body);
}

// ----- Release walk --------------------------------------------------------------------

void TQLXExprValidater::ReleaseRoutineReferences(TQLXExprToken& header) {
  // ValidateRoutine stops at the same test, so an external routine has no walked body whose
  // references would need releasing.
  if (header.Item(riModule) != nullptr) return;
  if (TQLXExprToken* body = header.Item(riBody)) ReleaseBlockReferences(*body);
}

void TQLXExprValidater::ReleaseBlockReferences(TQLXExprToken& block) {
  // A default may hold a subquery or a stored function call.
  if (TQLXExprToken* declarations = block.Item(biDeclarations))
    for (Int32 i = 0; i < declarations->Count(); ++i)
      if (TQLXExprToken* declare = declarations->Item(i)) ReleaseStatementExpressions(*declare);
  EachStatement(block.Item(biStatements), &TQLXExprValidater::ReleaseBlockReferences,
                &TQLXExprValidater::ReleaseProceduralReferences);
  if (TQLXExprToken* ret = block.Item(biReturn)) ReleaseProceduralReferences(*ret);
  EachStatement(block.Item(biHandlers), &TQLXExprValidater::ReleaseBlockReferences,
                &TQLXExprValidater::ReleaseProceduralReferences);
}

// The expressions a statement holds, also in its lists and column/value
// pairs, took references of their own when they were walked (the FROM items
// of a subquery, a stored function of another database); nested blocks are
// left to the block walk.
void TQLXExprValidater::ReleaseStatementExpressions(TQLXExprToken& statement) {
  for (Int32 i = 0; i < statement.Count(); ++i) {
    TQLXExprToken* item = statement.Item(i);
    // Blocks are skipped because the callers release them through ReleaseBlockReferences; going
    // into them here as well would release their references twice.
    if (item == nullptr || item->Kind == nkBlock) continue;
    if (item->Kind != nkList) {
      ReleaseNodeReferences(item);
      continue;
    }
    // Entries of a plain list are released by the recursion, while a column/value pair has its two
    // halves on Left and Right, which are released after it.
    ReleaseStatementExpressions(*item);
    ReleaseNodeReferences(item->Left());
    ReleaseNodeReferences(item->Right());
  }
}

void TQLXExprValidater::ReleaseProceduralReferences(TQLXExprToken& statement) {
  // A CALL is handled apart: its arguments are released one by one and the database reference is
  // given back through ReleaseDatabase, the counterpart of ReferenceDatabase in ValidateCall.
  if (statement.Op != psCall) ReleaseStatementExpressions(statement);
  switch (statement.Op) {
    case psCall:
      if (TQLXExprToken* call = statement.Item(prCall)) {
        for (Int32 i = 0; i < call->Count(); ++i) ReleaseNodeReferences(call->Item(i));
        CurrentExpr_->ReleaseDatabase(*call);
      }
      break;
    case psCase:
    case psIf:
      // The conditions have gone already with the statement's expressions above; the bodies were
      // skipped there as blocks and are released here.
      EachStatement(statement.Item(prBodies), &TQLXExprValidater::ReleaseBlockReferences,
                    &TQLXExprValidater::ReleaseBlockReferences);
      break;
    case psLoop:
    case psRepeat:
      if (TQLXExprToken* body = statement.Item(prLoopBody)) ReleaseBlockReferences(*body);
      break;
    case psWhile:
      if (TQLXExprToken* body = statement.Item(prWhileBody)) ReleaseBlockReferences(*body);
      break;
    case psUse:
      // The counterpart of EnterDatabase in ValidateUse, called with the same item, which is null
      // for a USE without a name.
      CurrentExpr_->LeaveDatabase(statement.Item(prDatabase));
      break;
    default:
      break;
  }
}

}  // namespace qlx
