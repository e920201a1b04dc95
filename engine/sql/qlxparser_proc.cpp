// Procedural statements: the dispatch on a statement's first word and one
// handler per statement. Each handler starts on its first word and returns a
// procedural statement node whose items sit at fixed positions (an unwritten
// clause is a nil item). The terminator after a statement is read by the
// dispatch, not by the handlers.
#include "qlxexprtree.h"
#include "qlxparser.h"
#include "qlxtype.h"

namespace qlx {

namespace {

// Ties an operation id to the parser method that reads the statement. RegisterProceduralHandlers
// spreads these pairs over proceduralHandlers_, so a new statement needs a row in the table below
// as well as its method.
struct ProceduralRoutine {
  TQLXOperationId Id;
  TQLXExprParser::TQLXGrammarRoutine Routine;
};

using P = TQLXExprParser;

// Row order carries no meaning, because registration computes the slot from the Id. Statements
// told apart by a later word have no row of their own: ParseExecute picks psExecuteImmediate
// itself, and ParseProceduralSet picks the log, progress and status variants.
constexpr ProceduralRoutine kProceduralRoutines[] = {
    {psAbort, &P::ParseAbort},
    {psCall, &P::ParseCall},
    {psCase, &P::ParseCase},
    {psClose, &P::ParseClose},
    {psCommit, &P::ParseCommit},
    {psDeclare, &P::ParseDeclare},
    {psDelete, &P::ParseCursorDelete},
    {psExecute, &P::ParseExecute},
    {psFetch, &P::ParseFetch},
    {psIf, &P::ParseIf},
    {psInsert, &P::ParseCursorInsert},
    {psIterate, &P::ParseIterate},
    {psLeave, &P::ParseLeave},
    {psLoop, &P::ParseLoop},
    {psOpen, &P::ParseOpen},
    {psPrepare, &P::ParsePrepare},
    {psRaise, &P::ParseRaise},
    {psRefresh, &P::ParseRefresh},
    {psRepeat, &P::ParseRepeat},
    {psRetry, &P::ParseRetry},
    {psRollback, &P::ParseRollback},
    {psSet, &P::ParseProceduralSet},
    {psStartTransaction, &P::ParseStartTransaction},
    {psUnprepare, &P::ParseUnprepare},
    {psUpdate, &P::ParseCursorUpdate},
    {psUse, &P::ParseUse},
    {psWhile, &P::ParseWhile},
};
// Compares the number of rows with a literal, so adding a statement means changing 27 too. It does
// not notice two rows with the same Id; the later row would then win the slot.
static_assert(std::size(kProceduralRoutines) == 27, "one routine per procedural word");

// Text for the error message alone. Dispatch goes through proceduralHandlers_, so editing this
// list does not change what is accepted.
constexpr std::string_view kProceduralWords =
    "BEGIN, DECLARE, SET, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, START, "
    "COMMIT, ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, DELETE";
constexpr std::string_view kProceduralWordsWithRaise =
    "BEGIN, DECLARE, RAISE, SET, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, "
    "START, COMMIT, ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, "
    "DELETE";

// Shared by ParseRaise and ParseRetry, so that both refusals read the same.
constexpr std::string_view kExceptionStatementsRefused =
    "exception handling statements and functions not allowed";

// The conditions of a simple CASE hold copies of its operand, which is freed
// once they are built: the copies must not point back at it.
void ClearSourceLinks(TQLXExprToken* root) {
  // Walks with its own stack instead of recursion, so a deep operand does not use up the call
  // stack.
  std::vector<TQLXExprToken*> stack{root};
  while (!stack.empty()) {
    TQLXExprToken* node = stack.back();
    stack.pop_back();
    node->Source = nullptr;
    // A node can hold children both in Left/Right and in its item list, so both are visited. Nil
    // items are normal in these trees (an unwritten clause) and are skipped.
    for (TQLXExprToken* child : {node->Left(), node->Right()})
      if (child != nullptr) stack.push_back(child);
    for (Int32 i = node->Count() - 1; i >= 0; --i)
      if (node->Item(i) != nullptr) stack.push_back(node->Item(i));
  }
}

}  // namespace

// Must run before the first ParseProceduralStatement. An id is turned into an array index by
// subtracting FirstProceduralId, so the ids in the table must not lie below it.
void TQLXExprParser::RegisterProceduralHandlers() {
  for (const ProceduralRoutine& entry : kProceduralRoutines)
    proceduralHandlers_[entry.Id - FirstProceduralId] = entry.Routine;
}

TQLXExprTokenPtr TQLXExprParser::ParseProceduralStatement(TQLXParseFlags flags,
                                                          const std::string& label) {
  // Holds one nesting level until this call returns, body and terminator included.
  DepthGuard depth(*this);
  MarkStatementLine();
  // A null handler is the sign that the current word starts no procedural statement. The word is
  // still current here: the handler itself moves past it.
  const TQLXGrammarRoutine handler = ProceduralHandler(LookupProceduralId());
  if (handler == nullptr)
    ExpectedError(flags.Has(pfExceptionHandling) ? kProceduralWordsWithRaise : kProceduralWords);
  // Handlers take no label argument, so it travels in this member. LOOP, REPEAT and WHILE move it
  // into their node before they parse anything else, because a statement in their body sets the
  // member again.
  statementLabel_ = label;
  TQLXExprTokenPtr statement = (this->*handler)(flags);
  // Without pfTerminator the terminator stays the current token for the caller to deal with.
  if (flags.Has(pfTerminator)) ExpectSymbol(GetTerminator());
  return statement;
}

// ----- Shared pieces -------------------------------------------------------------

TQLXExprTokenPtr TQLXExprParser::BeginProcedural(TQLXOperationId op) {
  // The node is made before the word is skipped, so it stands at the statement's first word.
  // Swapping the two lines would move it to the second token.
  TQLXExprTokenPtr statement = NewNode(nkProceduralStatement, op);
  NextToken();
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseNamedProcedural(TQLXOperationId op, bool statementName) {
  TQLXExprTokenPtr statement = BeginProcedural(op);
  // Item 0 is the name. PREPARE and UNPREPARE name a statement; CLOSE, OPEN, REFRESH and UPDATE
  // name a cursor, and the two give different node kinds.
  statement->AddItem(statementName ? ParseStatementName() : ParseCursorName());
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseUsingList(TQLXParseFlags flags) {
  TQLXExprTokenPtr list = NewNode(nkList, opNone);
  // Without USING the result is an empty list, not nil, so EXECUTE and OPEN have a list in item 1
  // either way. USING 1, 2 gives a list of two items.
  if (!AcceptKeyword("USING")) return list;
  std::vector<TQLXExprTokenPtr> values;
  do {
    values.push_back(ParseDisjunction(flags));
  } while (AcceptSymbol(','));
  MoveItems(*list, values);
  return list;
}

// Reads END, the statement's own word and an optional closing label. With the label outer, both
// END LOOP and END LOOP outer are accepted, while END LOOP inner fails. The terminator is looked
// at but not consumed, since ParseProceduralStatement still expects it.
void TQLXExprParser::ParseLoopEnd(TQLXExprToken& statement, std::string_view word) {
  ExpectKeyword("END");
  ExpectKeyword(word);
  // A closing label must repeat the statement's; an unlabelled statement
  // meets its terminator here.
  if (!statement.Name.empty() && !IsSymbol(GetTerminator())) ExpectKeyword(statement.Name);
}

// Under pfLegacySyntax a bare name stands for a character string: City parsed as a column becomes
// the DT_CHAR constant with text City. Nodes of other kinds, and calls without the flag, come back
// unchanged. The node is changed in place, so it keeps its position.
TQLXExprTokenPtr TQLXExprParser::LegacyName(TQLXExprTokenPtr node, TQLXParseFlags flags) const {
  if (!flags.Has(pfLegacySyntax) || (node->Kind != nkColumn && node->Kind != nkFunction))
    return node;
  node->Kind = nkConstant;
  node->Text = std::move(node->Name);
  // A moved-from string has an unspecified value, so Name is cleared explicitly.
  node->Name.clear();
  node->DatabaseName.clear();
  node->SetDataType(DT_CHAR);
  return node;
}

// First half of a column/value match: it fills the left side of a new pair per column and leaves
// the right side for FillPairValues.
void TQLXExprParser::ParseColumnPairs(TQLXExprToken& pairs, TQLXParseFlags flags) {
  ExpectSymbol('(');
  do {
    TQLXExprTokenPtr pair = NewNode(nkList, opNone);
    pair->SetLeft(LegacyName(ParseAdditive(flags), flags));
    pairs.AddItem(std::move(pair));
  } while (AcceptSymbol(','));
  ExpectSymbol(')');
}

// Matches values to pairs by position. With the columns (a, b) and the values 1, 2 the pairs
// become a/1 and b/2. Without a column list pairs starts empty and a pair with no left side is
// added per value. The counts are not compared here: a third value would add a third pair without
// a column.
void TQLXExprParser::FillPairValues(TQLXExprToken& pairs, TQLXParseFlags flags, bool primary) {
  Int32 index = 0;
  do {
    if (index >= pairs.Count()) pairs.AddItem(NewNode(nkList, opNone));
    // FETCH passes primary, as its values are targets to assign to; INSERT takes full expressions.
    pairs.Item(index)->SetRight(primary ? ParsePrimary(flags) : ParseDisjunction(flags));
    ++index;
  } while (AcceptSymbol(','));
}

// ----- Handlers ------------------------------------------------------------------

TQLXExprTokenPtr TQLXExprParser::ParseAbort(TQLXParseFlags) {
  return BeginProcedural(psAbort);
}

TQLXExprTokenPtr TQLXExprParser::ParseCall(TQLXParseFlags flags) {
  TQLXExprTokenPtr statement = BeginProcedural(psCall);
  // The call is a node of its own in item 0, with the procedure's name and arguments on it.
  statement->AddItem(ParseProcedureCall(flags));
  return statement;
}

// Both forms of CASE end in the same tree: item 0 is the list of conditions, item 1 the list of
// bodies, matched by index. The simple form is rewritten, so CASE x WHEN 1 ... WHEN 2 ... yields
// the conditions x = 1 and x = 2.
TQLXExprTokenPtr TQLXExprParser::ParseCase(TQLXParseFlags flags) {
  TQLXExprTokenPtr statement = BeginProcedural(psCase);
  TQLXExprTokenPtr operand;
  if (!IsKeyword("WHEN")) operand = ParseDisjunction(flags);
  // Checks without consuming, since the loop consumes WHEN itself. This makes at least one branch
  // mandatory.
  CheckKeyword("WHEN");
  TQLXExprTokenPtr conditions = NewNode(nkList, fnCaseConditions);
  TQLXExprTokenPtr bodies = NewNode(nkList, fnCaseResults);
  while (AcceptKeyword("WHEN")) {
    TQLXExprTokenPtr condition = ParseDisjunction(flags);
    if (operand) {
      // Built directly rather than with NewNode, because the current token is already past the
      // condition. The position is copied from the condition, which must happen before it is moved
      // into the right side.
      TQLXExprTokenPtr equal = std::make_unique<TQLXExprToken>(nkBinaryOperator, opEqual);
      equal->AssignPosition(*condition);
      equal->SetDataType(DT_BOOLEAN);
      // An operator node owns its left child, so one operand cannot be shared by several branches
      // and is copied for each.
      TQLXExprTokenPtr copy = CopyTree(operand.get());
      ClearSourceLinks(copy.get());
      equal->SetLeft(std::move(copy));
      equal->SetRight(std::move(condition));
      condition = std::move(equal);
    }
    conditions->AddItem(std::move(condition));
    ExpectKeyword("THEN");
    bodies->AddItem(ParseBlock(flags, std::string()));
  }
  if (AcceptKeyword("ELSE")) {
    // A nil condition marks the ELSE body and keeps both lists the same length: two WHENs and an
    // ELSE give three conditions and three bodies.
    conditions->AddItem(nullptr);
    bodies->AddItem(ParseBlock(flags, std::string()));
  }
  ExpectKeyword("END");
  ExpectKeyword("CASE");
  statement->AddItem(std::move(conditions));
  statement->AddItem(std::move(bodies));
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseClose(TQLXParseFlags) {
  return ParseNamedProcedural(psClose, false);
}

TQLXExprTokenPtr TQLXExprParser::ParseCommit(TQLXParseFlags) {
  TQLXExprTokenPtr statement = BeginProcedural(psCommit);
  AcceptKeyword("WORK");
  TQLXExprTokenPtr noFlush;
  if (IsKeyword("NO")) {
    // An empty list used as a flag: item 0 is non-nil when NO FLUSH was written. It is made before
    // NextToken so that it stands at NO.
    noFlush = NewNode(nkList, opNone);
    NextToken();
    ExpectKeyword("FLUSH");
  }
  statement->AddItem(std::move(noFlush));
  return statement;
}

// Item 0 is the list of names in all forms. A cursor or STATEMENT declaration ends there; a
// variable adds its type in item 1, the array size or nil in item 2 and the default or nil in item
// 3.
TQLXExprTokenPtr TQLXExprParser::ParseDeclare(TQLXParseFlags flags) {
  if (!flags.Has(pfDeclarations)) InvalidError("declarations not allowed");
  TQLXExprTokenPtr statement = BeginProcedural(psDeclare);
  TQLXExprToken* names = statement->AddItem(NewNode(nkList, opNone));
  TQLXExprToken* first = names->AddItem(ParseVariableName());

  // Tested before any comma is read, so a cursor declaration covers a single name.
  const bool cursor = IsKeyword("CURSOR") || IsKeyword("SENSITIVE") || IsKeyword("INSENSITIVE") ||
                      IsKeyword("ASENSITIVE");
  if (cursor) {
    first->Kind = nkCursorDeclaration;
    first->Option = 1;  // SENSITIVE, also when not written
    if (AcceptKeyword("INSENSITIVE"))
      first->Option = 2;
    else if (AcceptKeyword("ASENSITIVE"))
      first->Option = 0;
    else
      AcceptKeyword("SENSITIVE");
    ExpectKeyword("CURSOR");
    // Stays nil both for WITHOUT RETURN and when neither is written, so the two mean the same
    // later. The declared name holds this in its item 0 and the statement name in item 1.
    TQLXExprTokenPtr withReturn;
    if (IsKeyword("WITH")) {
      if (!flags.Has(pfResultCursors)) InvalidError("result cursor declarations not allowed");
      withReturn = NewNode(nkStatementDeclaration, opNone);
      NextToken();
      ExpectKeyword("RETURN");
    } else if (AcceptKeyword("WITHOUT")) {
      ExpectKeyword("RETURN");
    }
    first->AddItem(std::move(withReturn));
    ExpectKeyword("FOR");
    first->AddItem(ParseStatementDeclName());
    return statement;
  }

  while (AcceptSymbol(',')) names->AddItem(ParseVariableName());
  if (AcceptKeyword("STATEMENT")) {
    // The kind of declaration is known only after all the names are read, so it is set on them
    // afterwards.
    for (Int32 i = 0; i < names->Count(); ++i) names->Item(i)->Kind = nkStatementDeclaration;
    return statement;
  }
  TQLXExprToken* type = statement->AddItem(NewNode(nkDataType, opNone));
  // The last argument makes the length optional: a VARCHAR without one gets a nil length item
  // instead of an error.
  ParseDataType(*type, flags, false);
  if (AcceptKeyword("ARRAY")) {
    ExpectSymbol('[');
    statement->AddItem(ParsePrimary(pfNone));
    ExpectSymbol(']');
    for (Int32 i = 0; i < names->Count(); ++i) names->Item(i)->Kind = nkArrayDeclaration;
  } else {
    statement->AddItem(nullptr);
  }
  statement->AddItem(AcceptKeyword("DEFAULT") ? ParseDisjunction(flags) : nullptr);
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseCursorDelete(TQLXParseFlags) {
  TQLXExprTokenPtr statement = BeginProcedural(psDelete);
  // FROM is required, and the cursor's name is the sole item.
  ExpectKeyword("FROM");
  statement->AddItem(ParseCursorName());
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseExecute(TQLXParseFlags flags) {
  // The node stands at the token after EXECUTE (or EXECUTE IMMEDIATE).
  NextToken();
  TQLXExprTokenPtr statement;
  if (AcceptKeyword("IMMEDIATE")) {
    statement = NewNode(nkProceduralStatement, psExecuteImmediate);
    // The statement text may be an expression. It gets pfQualifiedNames alone, not the caller's
    // flags, and the USING after it is left for ParseUsingList.
    statement->AddItem(ParseAdditive(pfQualifiedNames));
  } else {
    statement = NewNode(nkProceduralStatement, psExecute);
    statement->AddItem(ParseStatementName());
  }
  statement->AddItem(ParseUsingList(flags));
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseFetch(TQLXParseFlags flags) {
  TQLXExprTokenPtr statement = BeginProcedural(psFetch);
  TQLXExprToken* orientation = statement->AddItem(NewNode(nkList, opNone));
  constexpr std::string_view kOrientations[] = {"NEXT", "PRIOR",    "FIRST",
                                                "LAST", "ABSOLUTE", "RELATIVE"};
  for (Int32 i = 0; i < 6; ++i) {
    if (!AcceptKeyword(kOrientations[i])) continue;
    // Codes run in array order from 1: NEXT is 1, RELATIVE is 6. If no word matches, Option is
    // left as the new node had it.
    orientation->Option = i + 1;
    // ABSOLUTE and RELATIVE, at indexes 4 and 5, take a number. Reordering the array would break
    // both this test and the codes.
    if (i >= 4) orientation->AddItem(ParsePrimary(pfNone));
    break;
  }
  ExpectKeyword("FROM");
  statement->AddItem(ParseCursorName());
  // A FETCH without targets has nil in item 2, which differs from an empty list of pairs.
  if (!IsSymbol('(') && !IsKeyword("INTO")) {
    statement->AddItem(nullptr);
    return statement;
  }
  TQLXExprToken* pairs = statement->AddItem(NewNode(nkList, opNone));
  if (IsSymbol('(')) ParseColumnPairs(*pairs, flags);
  ExpectKeyword("INTO");
  FillPairValues(*pairs, flags, true);
  return statement;
}

// Builds the same parallel lists as ParseCase. IF a THEN ... ELSEIF b THEN ... ELSE ... END IF
// gives the conditions a, b, nil and three bodies. The do loop makes the first condition
// mandatory.
TQLXExprTokenPtr TQLXExprParser::ParseIf(TQLXParseFlags flags) {
  TQLXExprTokenPtr statement = BeginProcedural(psIf);
  TQLXExprTokenPtr conditions = NewNode(nkList, dfIfConditions);
  TQLXExprTokenPtr bodies = NewNode(nkList, dfIfBodies);
  do {
    conditions->AddItem(ParseDisjunction(flags));
    ExpectKeyword("THEN");
    bodies->AddItem(ParseBlock(flags, std::string()));
  } while (AcceptKeyword("ELSEIF"));
  if (AcceptKeyword("ELSE")) {
    conditions->AddItem(nullptr);
    bodies->AddItem(ParseBlock(flags, std::string()));
  }
  ExpectKeyword("END");
  ExpectKeyword("IF");
  statement->AddItem(std::move(conditions));
  statement->AddItem(std::move(bodies));
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseCursorInsert(TQLXParseFlags flags) {
  TQLXExprTokenPtr statement = BeginProcedural(psInsert);
  ExpectKeyword("INTO");
  statement->AddItem(ParseCursorName());
  TQLXExprToken* pairs = statement->AddItem(NewNode(nkList, opNone));
  // The column list is optional. When it is missing, FillPairValues creates the pairs from the
  // values.
  if (IsSymbol('(')) ParseColumnPairs(*pairs, flags);
  ExpectKeyword("VALUES");
  ExpectSymbol('(');
  FillPairValues(*pairs, flags, false);
  ExpectSymbol(')');
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseIterate(TQLXParseFlags) {
  TQLXExprTokenPtr statement = BeginProcedural(psIterate);
  // The label is optional and is stored as written; whether a surrounding loop bears it is not
  // checked here. ParseLeave works the same way.
  if (IsIdentifier()) {
    statement->Name = GetTokenValue();
    NextToken();
  }
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseLeave(TQLXParseFlags) {
  TQLXExprTokenPtr statement = BeginProcedural(psLeave);
  if (IsIdentifier()) {
    statement->Name = GetTokenValue();
    NextToken();
  }
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseLoop(TQLXParseFlags flags) {
  TQLXExprTokenPtr statement = BeginProcedural(psLoop);
  // Taken before ParseBlock runs, since statements in the body overwrite statementLabel_.
  // ParseLoopEnd compares the closing label with this Name.
  statement->Name = std::move(statementLabel_);
  statement->AddItem(ParseBlock(flags, std::string()));
  ParseLoopEnd(*statement, "LOOP");
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseOpen(TQLXParseFlags flags) {
  TQLXExprTokenPtr statement = ParseNamedProcedural(psOpen, false);
  statement->AddItem(ParseUsingList(flags));
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParsePrepare(TQLXParseFlags) {
  TQLXExprTokenPtr statement = ParseNamedProcedural(psPrepare, true);
  ExpectKeyword("FROM");
  // As with EXECUTE IMMEDIATE, the text is an expression that sees pfQualifiedNames and none of
  // the caller's flags.
  statement->AddItem(ParseAdditive(pfQualifiedNames));
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseRaise(TQLXParseFlags flags) {
  // A bare RAISE raises the current error again: only in an EXCEPTION section.
  if (!flags.Has(pfExceptionHandling) && !PeekKeyword("ERROR"))
    InvalidError(kExceptionStatementsRefused);
  // The check above peeks at the word after RAISE, so it has to come before this call moves on.
  TQLXExprTokenPtr statement = BeginProcedural(psRaise);
  if (AcceptKeyword("ERROR")) {
    ExpectKeyword("CODE");
    statement->AddItem(ParseAdditive(flags));
    ExpectKeyword("MESSAGE");
    statement->AddItem(ParseAdditive(flags));
  } else {
    // Two nils for the code and the message keep the positions of RAISE ERROR and tell a bare
    // RAISE apart.
    statement->AddItem(nullptr);
    statement->AddItem(nullptr);
  }
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseRefresh(TQLXParseFlags) {
  return ParseNamedProcedural(psRefresh, false);
}

TQLXExprTokenPtr TQLXExprParser::ParseRepeat(TQLXParseFlags flags) {
  TQLXExprTokenPtr statement = BeginProcedural(psRepeat);
  statement->Name = std::move(statementLabel_);
  statement->AddItem(ParseBlock(flags, std::string()));
  ExpectKeyword("UNTIL");
  // REPEAT keeps its body in item 0 and its condition in item 1, the reverse of WHILE, following
  // the order they are written in.
  statement->AddItem(ParseDisjunction(flags));
  ParseLoopEnd(*statement, "REPEAT");
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseRetry(TQLXParseFlags flags) {
  // RETRY belongs to error triggers only.
  if (!flags.Has(pfRetry)) InvalidError(kExceptionStatementsRefused);
  return BeginProcedural(psRetry);
}

TQLXExprTokenPtr TQLXExprParser::ParseRollback(TQLXParseFlags) {
  TQLXExprTokenPtr statement = BeginProcedural(psRollback);
  AcceptKeyword("WORK");
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseProceduralSet(TQLXParseFlags flags) {
  // BeginProcedural cannot be used, as the operation depends on the words after SET. The node
  // therefore stands at a later token than SET.
  NextToken();
  TQLXOperationId op = psSet;
  if (AcceptKeyword("LOG")) {
    ExpectKeyword("MESSAGE");
    op = psSetLogMessage;
  } else if (AcceptKeyword("PROGRESS")) {
    op = psSetProgress;
  } else if (AcceptKeyword("STATUS")) {
    ExpectKeyword("MESSAGE");
    op = psSetStatusMessage;
  }
  if (op != psSet) {
    ExpectKeyword("TO");
    TQLXExprTokenPtr statement = NewNode(nkProceduralStatement, op);
    statement->AddItem(ParseComparison(flags));
    return statement;
  }
  TQLXExprTokenPtr statement = NewNode(nkProceduralStatement, psSet);
  do {
    TQLXExprTokenPtr pair = NewNode(nkList, opNone);
    // The target is read as a primary so that parsing stops at the equals sign. A wider expression
    // would take a = 1 as a comparison and leave no assignment.
    pair->SetLeft(ParsePrimary(pfQualifiedNames));
    ExpectSymbol('=');
    pair->SetRight(ParseDisjunction(flags));
    statement->AddItem(std::move(pair));
  } while (AcceptSymbol(','));
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseStartTransaction(TQLXParseFlags flags) {
  TQLXExprTokenPtr statement = BeginProcedural(psStartTransaction);
  ExpectKeyword("TRANSACTION");
  if (AcceptKeyword("ON")) {
    ExpectKeyword("TABLES");
    TQLXExprToken* tables = statement->AddItem(NewNode(nkList, opNone));
    do {
      // LegacyName lets old scripts write table names bare; otherwise the item is the expression
      // as parsed.
      tables->AddItem(LegacyName(ParseAdditive(flags), flags));
    } while (AcceptSymbol(','));
  } else {
    statement->AddItem(nullptr);
  }
  // Item 1 is the timeout or nil, whether or not ON TABLES was written, because item 0 is filled
  // with nil in that case.
  statement->AddItem(AcceptKeyword("TIMEOUT") ? ParsePrimary(pfNone) : nullptr);
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseUnprepare(TQLXParseFlags) {
  return ParseNamedProcedural(psUnprepare, true);
}

TQLXExprTokenPtr TQLXExprParser::ParseCursorUpdate(TQLXParseFlags flags) {
  TQLXExprTokenPtr statement = ParseNamedProcedural(psUpdate, false);
  ExpectKeyword("SET");
  TQLXExprToken* pairs = statement->AddItem(NewNode(nkList, opNone));
  do {
    TQLXExprTokenPtr pair = NewNode(nkList, opNone);
    // The additive level stops before the equals sign, which separates column and value here. The
    // value after it is a full expression, so it may contain comparisons.
    pair->SetLeft(LegacyName(ParseAdditive(flags), flags));
    ExpectSymbol('=');
    pair->SetRight(ParseDisjunction(flags));
    pairs->AddItem(std::move(pair));
  } while (AcceptSymbol(','));
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseUse(TQLXParseFlags flags) {
  // Switching databases belongs to scripts and jobs.
  if (!flags.Has(pfDatabaseOperations)) InvalidError("database operations not allowed");
  TQLXExprTokenPtr statement = BeginProcedural(psUse);
  // USE directly followed by the terminator names no database and gets a nil item.
  statement->AddItem(IsSymbol(GetTerminator()) ? nullptr : ParseDatabaseName());
  return statement;
}

TQLXExprTokenPtr TQLXExprParser::ParseWhile(TQLXParseFlags flags) {
  TQLXExprTokenPtr statement = BeginProcedural(psWhile);
  // Moved out before the condition and the body are parsed, for the same reason as in ParseLoop.
  statement->Name = std::move(statementLabel_);
  statement->AddItem(ParseDisjunction(flags));
  ExpectKeyword("DO");
  statement->AddItem(ParseBlock(flags, std::string()));
  ParseLoopEnd(*statement, "WHILE");
  return statement;
}

}  // namespace qlx
