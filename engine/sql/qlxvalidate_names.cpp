// Name binding and scopes. The scopes are the tree itself: a query's FROM
// list for column names, the declaration lists of the enclosing blocks for
// variables, cursors and statements, the routine header for parameters and
// the outermost query for dynamic parameters. Names that live in the
// catalog are bound by the current expression's hooks.
#include <algorithm>
#include <string_view>

#include "qlxcompiled.h"
#include "qlxexprtree.h"
#include "qlxliteral.h"
#include "qlxstring.h"
#include "qlxvalidate.h"

namespace qlx {

namespace {

// A query whose columns may bind outwards: a subquery in an expression, not
// a derived table, not the query of a CREATE, not the right operand of a set
// operation.
bool SeesOuterQuery(const TQLXExprToken& query) {
  const TQLXExprToken* parent = query.Parent();
  if (parent == nullptr || parent->Op == clDerivedTable ||
      TQLXExprValidater::IsRightSetOperand(query))
    return false;
  const TQLXExprToken* grandparent = parent->Parent();
  return grandparent == nullptr || grandparent->Kind != nkStatement || grandparent->Op != sqCreate;
}

// The name a FROM item is known by in its query.
const std::string& EffectiveName(const TQLXExprToken& fromItem) {
  return fromItem.CorrelationName.empty() ? fromItem.Name : fromItem.CorrelationName;
}

// The names a declaration statement declares: the items of its name list.
const TQLXExprToken* DeclaredNames(const TQLXExprToken& declaration) {
  const TQLXExprToken* names = declaration.Item(prDeclareNames);
  return names != nullptr && names->Kind == nkList ? names : nullptr;
}

bool IsLoopStatement(const TQLXExprToken* statement) {
  return statement != nullptr && statement->Kind == nkProceduralStatement &&
         (statement->Op == psLoop || statement->Op == psRepeat || statement->Op == psWhile);
}

const char* AggregateWords(TQLXOperationId op) {
  switch (op) {
    case fnAvg:
      return "AVG of";
    case fnCount:
      return "COUNT of";
    case fnList:
      return "LIST of";
    case fnMax:
      return "MAX of";
    case fnMin:
      return "MIN of";
    case fnRunSum:
      return "RUNSUM of";
    case fnStdDev:
      return "STDDEV of";
    case fnSum:
      return "SUM of";
    case fnSumSquare:
      return "SUM SQUARES of";
    default:
      return nullptr;
  }
}

// The name a select item gets when it has none.
std::string GeneratedName(const TQLXExprToken* expression) {
  if (expression == nullptr) return "Expression";
  if (expression->Kind == nkFunction) {
    if (const char* words = AggregateWords(expression->Op)) {
      const TQLXExprToken* argument = expression->Item(fiArgument);
      std::string name = words;
      name += ' ';
      if (argument == nullptr || argument->Kind != nkColumn)
        name += "Expression";
      else
        name += argument->Name == "*" ? std::string("ALL") : argument->Name;
      return name;
    }
  }
  return expression->Kind == nkColumn ? expression->Name : "Expression";
}

// Names compare ignoring case and trailing blanks: two names are equal
// exactly when their keys are.
std::string NameKey(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return UpperCaseText(name);
}

}  // namespace

// ----- Columns ------------------------------------------------------------------

TQLXExprToken* TQLXExprValidater::FindFromItem(const TQLXExprToken& query,
                                               const TQLXExprToken& column, bool secondPass) {
  const TQLXExprToken* from = query.Item(qiFrom);
  if (from == nullptr) return nullptr;
  for (Int32 i = 0; i < from->Count(); ++i) {
    ++WorkSteps_;
    TQLXExprToken* item = from->Item(i);
    if (item == nullptr) continue;
    if (column.Qualifier.empty()) {
      if (column.Name == "*" || CurrentExpr_->TableHasColumn(*item, column)) return item;
    } else if (secondPass) {
      if (TextEquals(item->Name, column.Qualifier)) return item;
    } else if (item->CorrelationName.empty()
                   ? TextEquals(item->Name, column.Qualifier)
                   : TextEquals(item->CorrelationName, column.Qualifier)) {
      return item;
    }
  }
  return nullptr;
}

void TQLXExprValidater::BindColumn(TQLXExprToken& column) {
  TQLXExprToken* const start = ScopeQuery(&column);
  // A qualifier names a correlation name first; only when none matches at
  // any level may it name a table that has one. An unqualified name is
  // looked up the same way in both passes, so it needs only one.
  const Int32 passes = column.Qualifier.empty() ? 1 : 2;
  for (Int32 pass = 0; pass < passes; ++pass) {
    for (TQLXExprToken* query = start; query != nullptr;) {
      if (TQLXExprToken* item = FindFromItem(*query, column, pass == 1)) {
        column.Binding = item;
        return;
      }
      // Every operand of a set operation sees the scope its chain's first
      // query sees (not that query's own tables): the chain is correlated
      // as a whole, its first query and the operand that looks out.
      TQLXExprToken* lead = query;
      while (IsRightSetOperand(*lead))
        if (TQLXExprToken* before = ScopeQuery(lead))
          lead = before;
        else
          break;
      TQLXExprToken* outer = SeesOuterQuery(*lead) ? ScopeQuery(lead) : nullptr;
      if (outer != nullptr) {
        query->Op = clCorrelated;
        lead->Op = clCorrelated;
      }
      query = outer;
    }
  }
  if (!column.Qualifier.empty()) RaiseExpectedKinds(column, {nkColumn});
}

void TQLXExprValidater::ResolveNodeName(TQLXExprToken& node, TQLXExprTokenKind expectedKind) {
  const bool bareColumn =
      node.Kind == nkColumn && node.Qualifier.empty() && node.Binding == nullptr;
  if (bareColumn && CurrentExpr_->GetColumnSchemaName(node).empty() &&
      CurrentExpr_->GetColumnTableName(node).empty()) {
    // No table gives the name a meaning.
    node.Kind = nkUnresolved;
    if (ScopeQuery(&node) == nullptr)
      CheckKind(node, {nkArrayVariable, nkArrayElement, nkVariable});
  }
  CheckKind(node, {static_cast<UInt8>(expectedKind)});
  CurrentExpr_->ResolveName(node, expectedKind);
}

void TQLXExprValidater::ResolveCollations(TQLXExprToken& node) {
  for (Int32 i = 0; i < node.Count(); ++i) {
    const TQLXExprToken* item = node.Item(i);
    if (item == nullptr || item->Op != clCollate) continue;
    if (TQLXExprToken* collation = item->Item(liCollation))
      ResolveNodeName(*collation, nkCollation);
  }
}

void TQLXExprValidater::CheckRowColumn(TQLXExprToken& node) {
  CurrentExpr_->ResolveRowColumn(node);
  if (node.Kind == nkRowColumn && node.Binding == nullptr)
    RaiseInvalid(node, "the column reference must be prefaced with a row identifier");
}

// ----- Declared names -------------------------------------------------------------

// The declaration lists are noted once for each block: binding every name
// of a routine costs linear time however many names it declares.
const TQLXExprValidater::TBlockNames& TQLXExprValidater::BlockNames(const TQLXExprToken& block) {
  auto [entry, added] = Noted_.Blocks.try_emplace(&block);
  TBlockNames& names = entry->second;
  if (!added) return names;
  const TQLXExprToken* declarations = block.Item(biDeclarations);
  for (Int32 i = 0; declarations != nullptr && i < declarations->Count(); ++i) {
    ++WorkSteps_;
    const TQLXExprToken* declaration = declarations->Item(i);
    const TQLXExprToken* declared = declaration != nullptr ? DeclaredNames(*declaration) : nullptr;
    if (declared == nullptr) continue;
    // A statement declaring a cursor declares it first; the statement name
    // the cursor is declared FOR counts as declared by it.
    if (TQLXExprToken* cursor = declared->Item(FirstItem);
        cursor != nullptr && cursor->Kind == nkCursorDeclaration) {
      names.Cursors.try_emplace(NameKey(cursor->Name), cursor);
      if (TQLXExprToken* statement = cursor->Item(cuStatement);
          statement != nullptr && statement->Kind == nkStatementDeclaration)
        names.Statements.try_emplace(NameKey(statement->Name), statement);
    }
    for (Int32 j = 0; j < declared->Count(); ++j) {
      ++WorkSteps_;
      TQLXExprToken* name = declared->Item(j);
      if (name == nullptr) continue;
      if (name->Kind == nkArrayDeclaration || name->Kind == nkVariableDeclaration)
        names.Variables[NameKey(name->Name)].push_back(name);
      else if (name->Kind == nkStatementDeclaration)
        names.Statements.try_emplace(NameKey(name->Name), name);
    }
  }
  return names;
}

bool TQLXExprValidater::BindVariable(TQLXExprToken& node, bool raise) {
  const bool indexed = node.Item(ciSubscript) != nullptr;
  const std::string key = NameKey(node.Name);
  for (const TQLXExprToken* block = ScopeBlock(&node); block != nullptr;
       block = EnclosingBlock(block)) {
    ++WorkSteps_;
    const TBlockNames& names = BlockNames(*block);
    const auto found = names.Variables.find(key);
    if (found == names.Variables.end()) continue;
    for (TQLXExprToken* name : found->second) {
      ++WorkSteps_;
      // An array binds with or without an index, a variable only without.
      if (name->Kind == nkArrayDeclaration)
        node.Kind = indexed ? nkArrayElement : nkArrayVariable;
      else if (!indexed)
        node.Kind = nkVariable;
      else
        continue;
      node.Binding = name;
      return true;
    }
  }
  if (raise) RaiseInvalid(node, "the referenced variable does not exist");
  return false;
}

bool TQLXExprValidater::BindParameter(TQLXExprToken& node, bool raise) {
  const TQLXExprToken* routine = ScopeRoutine(&node);
  const TQLXExprToken* parameters = routine != nullptr ? routine->Item(riParameters) : nullptr;
  if (parameters != nullptr) {
    for (Int32 i = 0; i < parameters->Count(); ++i) {
      ++WorkSteps_;
      TQLXExprToken* parameter = parameters->Item(i);
      if (parameter != nullptr && TextEquals(parameter->Name, node.Name)) {
        node.Kind = nkParameterReference;
        node.Binding = parameter;
        return true;
      }
    }
  }
  if (raise) RaiseInvalid(node, "the referenced parameter does not exist");
  return false;
}

// The first declaration of the name in the innermost block declaring it.
TQLXExprToken* TQLXExprValidater::FindDeclared(
    const TQLXExprToken& node, std::unordered_map<std::string, TQLXExprToken*> TBlockNames::*kind) {
  const std::string key = NameKey(node.Name);
  for (const TQLXExprToken* block = ScopeBlock(&node); block != nullptr;
       block = EnclosingBlock(block)) {
    ++WorkSteps_;
    const auto& names = BlockNames(*block).*kind;
    if (const auto found = names.find(key); found != names.end()) return found->second;
  }
  return nullptr;
}

void TQLXExprValidater::BindCursor(TQLXExprToken& node) {
  node.Binding = FindDeclared(node, &TBlockNames::Cursors);
  if (node.Binding == nullptr) RaiseInvalid(node, "the referenced cursor does not exist");
}

void TQLXExprValidater::BindStatement(TQLXExprToken& node) {
  node.Binding = FindDeclared(node, &TBlockNames::Statements);
  if (node.Binding == nullptr) RaiseInvalid(node, "the referenced statement does not exist");
}

void TQLXExprValidater::BindLabel(TQLXExprToken& node) {
  const bool labelled = !node.Name.empty();
  for (TQLXExprToken* block = EnclosingBlock(&node); block != nullptr;
       block = EnclosingBlock(block)) {
    ++WorkSteps_;
    if (node.Op == psRetry) {
      // RETRY goes back to the start of the outermost block.
      if (EnclosingBlock(block) == nullptr) {
        node.Binding = block;
        return;
      }
      continue;
    }
    if (block->Op != dfBeginBlock || (labelled && !TextEquals(node.Name, block->Name))) {
      TQLXExprToken* owner = block->Parent();
      if (IsLoopStatement(owner) && (!labelled || TextEquals(owner->Name, node.Name))) {
        node.Binding = owner;
        return;
      }
      continue;
    }
    if (node.Op == psIterate)
      RaiseInvalid(node, "ITERATE not allowed in non-looping statement block");
    node.Binding = block;
    return;
  }
  RaiseInvalid(node, labelled ? "the referenced label does not exist"
                              : "ITERATE or LEAVE not allowed outside of block");
}

// ----- Dynamic parameters ---------------------------------------------------------

void TQLXExprValidater::DeclareDynamicParameter(TQLXExprToken& node) {
  // A parameter met again (a walk over the same expression twice) keeps its
  // declaration: declaring it anew would leave a declaration no ? refers to.
  if (node.Binding != nullptr && node.Binding->Kind == nkParameterDeclaration) return;
  TQLXExprToken* query = ScopeOutermostQuery(&node);
  TQLXExprToken* list = query != nullptr ? query->Item(qiParameters) : nullptr;
  if (list == nullptr) RaiseInvalid(node, "the referenced dynamic parameter does not exist");
  // Copies of one ? (the operand of a simple CASE in every WHEN, the partial
  // sums of an AVG) stand at the text position of the marker they copy: they
  // are that one parameter, which the caller supplies once.
  if (node.Position > 0) {
    for (Int32 i = 0; i < list->Count(); ++i) {
      ++WorkSteps_;
      TQLXExprToken* declared = list->Item(i);
      if (declared != nullptr && declared->Position == node.Position) {
        node.Binding = declared;
        return;
      }
    }
  }
  const Int32 position = std::clamp<Int32>(list->Number, 0, list->Count());
  auto declaration = std::make_unique<TQLXExprToken>(nkParameterDeclaration, ParameterMode_);
  declaration->Number = position;
  declaration->Name = "Parameter" + Int32ToStr(TakeParameterNumber());
  declaration->AssignPosition(node);
  node.Binding = list->InsertItem(position, std::move(declaration));
  list->Number = position + 1;
}

// ----- User-defined functions -------------------------------------------------------

void TQLXExprValidater::ValidateUserFunctionCall(TQLXExprToken& function) {
  TQLXExprToken* routine = ScopeRoutine(&function);
  const bool recursive = routine != nullptr && routine->Kind == nkFunctionName &&
                         TextEquals(routine->Name, function.Name);
  if (recursive) {
    const TQLXExprToken* results = routine->Item(riResult);
    if (const TQLXExprToken* result = results != nullptr ? results->Item(liResult) : nullptr)
      function.AssignDataType(*result);
    function.Number = 0;
  } else {
    CurrentExpr_->ReferenceDatabase(function);
    ResolveNodeName(function, nkFunction);
  }
  for (Int32 i = 0; i < function.Count(); ++i) {
    if (TQLXExprToken* argument = function.Item(i)) {
      ValidateNode(*argument);
      CheckNotRowValue(*argument);
      CheckNotArray(*argument);
    }
  }
  // The parameter at index: the routine's own for a recursive call, else a
  // node from the catalog that lives until the next one is asked for.
  TQLXExprTokenPtr catalogParameter;
  const auto parameterAt = [&](Int32 index) -> TQLXExprToken* {
    if (recursive) return ParameterDeclaration(*routine, index);
    catalogParameter = CurrentExpr_->GetFunctionParam(function.Name, index);
    return catalogParameter.get();
  };
  const Int32 count = function.Count();
  for (Int32 i = 0; i < count; ++i) {
    TQLXExprToken* argument = function.Item(i);
    if (argument == nullptr) continue;
    TQLXExprToken* parameter = parameterAt(i);
    if (parameter == nullptr) RaiseInvalid(*argument, "invalid number of parameters specified");
    CheckAssignable(*argument, *parameter);
  }
  // Fewer arguments than parameters are valid: running the call leaves the
  // missing parameters NULL.
  if (ConditionMode_) WrapCondition(function);
}

// ----- FROM items and select items --------------------------------------------------

void TQLXExprValidater::CheckDuplicateCorrelation(TQLXExprToken& query, TQLXExprToken& fromItem) {
  const TQLXExprToken* from = query.Item(qiFrom);
  if (from == nullptr) return;
  const std::string& name = EffectiveName(fromItem);
  for (Int32 i = 0; i < from->Count(); ++i) {
    const TQLXExprToken* item = from->Item(i);
    if (item == &fromItem) return;
    if (item != nullptr && TextEquals(EffectiveName(*item), name))
      RaiseInvalid(fromItem, "duplicate table or table correlation name found");
  }
}

void TQLXExprValidater::NameSelectItem(TQLXExprToken& selectItem) {
  if (selectItem.CorrelationName.empty())
    selectItem.CorrelationName = GeneratedName(selectItem.Item(siExpression));
  // The name is taken when it is the hidden row identifier's or that of a
  // select item before this one; a counter then makes it unique, the
  // smallest that no earlier item has taken. The names before are noted
  // once: the next item of the same list finds them still noted.
  const TQLXExprToken* list = selectItem.Parent();
  TSelectListNames& names = Noted_.SelectList;
  if (list == nullptr || names.List != list || list->Item(names.Named) != &selectItem) {
    names = TSelectListNames{};
    names.List = list;
    for (; list != nullptr && names.Named < list->Count(); ++names.Named) {
      ++WorkSteps_;
      const TQLXExprToken* item = list->Item(names.Named);
      if (item == &selectItem) break;
      if (item != nullptr) names.Taken.insert(NameKey(item->CorrelationName));
    }
  }
  const std::string base = selectItem.CorrelationName;
  const std::string baseKey = NameKey(base);
  if (baseKey == "__ROWID" || names.Taken.contains(baseKey)) {
    Int32& counter = names.NextCounter.try_emplace(UpperCaseText(base), 1).first->second;
    while (names.Taken.contains(NameKey(base + Int32ToStr(counter)))) {
      ++WorkSteps_;
      ++counter;
    }
    selectItem.CorrelationName = base + Int32ToStr(counter);
    ++counter;
  }
  if (!IsValidName(selectItem.CorrelationName))
    RaiseInvalid(selectItem, "invalid correlation name");
  if (list != nullptr && list->Item(names.Named) == &selectItem) {
    names.Taken.insert(NameKey(selectItem.CorrelationName));
    ++names.Named;
  } else {
    names = TSelectListNames{};
  }
}

}  // namespace qlx
