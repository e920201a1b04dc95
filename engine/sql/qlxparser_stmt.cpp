// Statement and routine entries, blocks, labels and the small name parsers
// of the procedural language. Every routine text (function, procedure,
// script, job, trigger) yields the same six-item header so that later
// stages read one shape whatever the routine kind.
#include "qlxcompiled.h"
#include "qlxparser.h"

namespace qlx {

namespace {

// Words that start a statement rather than name a label.
constexpr std::string_view kUnlabelledWords[] = {
    "BEGIN", "END",     "DECLARE",  "RAISE",     "RETRY",  "SET",    "ABORT",   "IF",
    "ELSE",  "CASE",    "ITERATE",  "LEAVE",     "LOOP",   "REPEAT", "WHILE",   "FOR",
    "USE",   "START",   "ROLLBACK", "COMMIT",    "OPEN",   "CLOSE",  "REFRESH", "FETCH",
    "CALL",  "PREPARE", "EXECUTE",  "UNPREPARE", "INSERT", "UPDATE", "DELETE"};

// Statements a label may stand before.
constexpr std::string_view kLabelledWords[] = {"BEGIN", "LOOP", "REPEAT", "WHILE", "FOR"};

// Where the statements of each block section end.
constexpr std::string_view kBeginBlockStops[] = {"END", "FINALLY", "EXCEPTION", "RETURN"};
// Shared by lists without BEGIN and by FINALLY sections, so it also holds words that carry on or
// close a surrounding statement, such as ELSE or UNTIL.
constexpr std::string_view kListStops[] = {"END",  "FINALLY", "EXCEPTION", "ELSEIF",
                                           "ELSE", "WHEN",    "UNTIL",     "RETURN"};
// The same words as kListStops, but for FINALLY.
constexpr std::string_view kExceptionStops[] = {"END",  "EXCEPTION", "ELSEIF", "ELSE",
                                                "WHEN", "UNTIL",     "RETURN"};

// Message text alone, quoted by ParseStatement when no handler is found. A statement is enabled
// through its handler, so a word added here changes the message and nothing else.
constexpr std::string_view kStatementWords =
    "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, GRANT, REVOKE, BACKUP, RESTORE, "
    "COMPARE, SET BACKUPS, MIGRATE, REPAIR, VERIFY, OPTIMIZE, IMPORT, EXPORT, DISCONNECT, "
    "REMOVE, PUBLISH, UNPUBLISH, SAVE, LOAD, SET UPDATES, COPY FILE, RENAME FILE, DELETE FILE";

}  // namespace

// ----- Entries -----------------------------------------------------------------

TQLXExprTokenPtr TQLXExprParser::ParseStatement(TQLXParseFlags flags) {
  const TQLXGrammarRoutine handler = StatementHandler(LookupStatementId());
  if (handler == nullptr) ExpectedError(kStatementWords);
  TQLXExprTokenPtr statement = (this->*handler)(flags);
  // With pfTerminator the terminator must be there, otherwise it may be left off. Either way it is
  // read before the end-of-text test, which then rejects a second statement after it.
  if (flags.Has(pfTerminator))
    ExpectSymbol(GetTerminator());
  else
    AcceptSymbol(GetTerminator());
  if (TokenStart() <= TextLength()) ExpectedError("end of expression");
  return statement;
}

// Items are found by index, so absent parts are added as null instead of being left out; the body
// thus sits at riBody even for a script, which has no rows, result or module.
void TQLXExprParser::AddRoutineItems(TQLXExprToken& header, TQLXExprTokenPtr parameters,
                                     TQLXExprTokenPtr rows, TQLXExprTokenPtr result,
                                     TQLXExprTokenPtr module, TQLXExprTokenPtr body) {
  header.GrowItems(riBody + 1);
  header.AddItem(std::move(parameters));
  header.AddItem(std::move(rows));
  header.AddItem(std::move(result));
  header.AddItem(nullptr);  // the validater's result-cursor slot
  header.AddItem(std::move(module));
  header.AddItem(std::move(body));
}

// Fills the header for functions and procedures alike: parameters first, then RETURNS for a
// function, then either EXTERNAL NAME or a body. The part not taken stays null and is still added
// as an item.
void TQLXExprParser::ParseRoutineClauses(TQLXExprToken& header, TQLXParseFlags flags, bool function,
                                         TQLXParseFlags bodyFlags) {
  TQLXExprTokenPtr parameters = ParseParameterList(flags.With(pfOutputParameters));
  TQLXExprTokenPtr result;
  if (function) {
    ExpectKeyword("RETURNS");
    result = ParseResultParameter(flags);
  }
  // A routine lives in a module or has a body, never both.
  TQLXExprTokenPtr module;
  TQLXExprTokenPtr body;
  if (AcceptKeyword("EXTERNAL")) {
    ExpectKeyword("NAME");
    module = ParseModuleName();
  } else {
    // pfReturn is what lets ParseBlock accept a RETURN, so it is added for a function body.
    body = ParseRoutineBody(flags.With(function ? pfReturn | bodyFlags : bodyFlags));
  }
  AddRoutineItems(header, std::move(parameters), nullptr, std::move(result), std::move(module),
                  std::move(body));
}

TQLXExprTokenPtr TQLXExprParser::ParseFunction(TQLXParseFlags flags) {
  if (!AcceptKeyword("FUNCTION")) ExpectedError("FUNCTION");
  TQLXExprTokenPtr header = ParseFunctionName();
  ParseRoutineClauses(*header, flags, true);
  return header;
}

TQLXExprTokenPtr TQLXExprParser::ParseProcedure(TQLXParseFlags flags) {
  if (!AcceptKeyword("PROCEDURE")) ExpectedError("PROCEDURE");
  TQLXExprTokenPtr header = ParseProcedureName();
  ParseRoutineClauses(*header, flags, false);
  return header;
}

TQLXExprTokenPtr TQLXExprParser::ParseScript(TQLXParseFlags flags) {
  if (!IsKeyword("SCRIPT")) ExpectedError("SCRIPT");
  // A script has no name to parse, so a plain nkScript node serves as header where the other
  // routines use their name node.
  TQLXExprTokenPtr header = NewNode(nkScript, opNone);
  NextToken();
  TQLXExprTokenPtr parameters = ParseParameterList(flags.With(pfOutputParameters));
  TQLXExprTokenPtr body = ParseRoutineBody(flags);
  AddRoutineItems(*header, std::move(parameters), nullptr, nullptr, nullptr, std::move(body));
  return header;
}

TQLXExprTokenPtr TQLXExprParser::ParseJob(TQLXParseFlags flags) {
  if (!AcceptKeyword("JOB")) ExpectedError("JOB");
  TQLXExprTokenPtr header = ParseJobName();
  TQLXExprTokenPtr parameters = ParseParameterList(flags.With(pfNoParameterList));
  TQLXExprTokenPtr body = ParseRoutineBody(flags);
  AddRoutineItems(*header, std::move(parameters), nullptr, nullptr, nullptr, std::move(body));
  return header;
}

TQLXExprTokenPtr TQLXExprParser::ParseTrigger(TQLXParseFlags flags) {
  if (!AcceptKeyword("TRIGGER")) ExpectedError("TRIGGER");
  TQLXExprTokenPtr header = ParseTriggerName();
  TQLXExprTokenPtr parameters = ParseParameterList(flags.With(pfNoParameterList));
  // The old row (OldRow) and the new row (NewRow), whatever the event.
  TQLXExprTokenPtr rows = NewNode(nkList, opNone);
  // Option tells the two rows apart and equals their index in the list: 0 for the old row, 1 for
  // the new.
  for (Int32 option = 0; option <= 1; ++option) {
    TQLXExprTokenPtr row = NewNode(nkTriggerRow, opNone);
    row->Option = option;
    rows->AddItem(std::move(row));
  }
  TQLXExprTokenPtr body = ParseRoutineBody(flags);
  AddRoutineItems(*header, std::move(parameters), std::move(rows), nullptr, nullptr,
                  std::move(body));
  return header;
}

// ----- Blocks ------------------------------------------------------------------

TQLXExprTokenPtr TQLXExprParser::ParseRoutineBody(TQLXParseFlags flags) {
  return ParseBlock(flags.With(pfBeginRequired), std::string());
}

// Builds a block of four items: declarations, statements, RETURN and handlers, the last two null
// when absent. With pfBeginRequired it reads from BEGIN to END; without, it reads a bare statement
// list, gathers no declarations, ignores the label and leaves the stopping word to the caller.
TQLXExprTokenPtr TQLXExprParser::ParseBlock(TQLXParseFlags flags, const std::string& label) {
  DepthGuard depth(*this);
  const bool begin = flags.Has(pfBeginRequired);
  TQLXExprTokenPtr block;
  if (begin) {
    CheckKeyword("BEGIN");
    block = NewNode(nkBlock, dfBeginBlock);
    block->Name = label;
    NextToken();
  } else {
    block = NewNode(nkBlock, opNone);
  }
  block->GrowItems(biHandlers + 1);

  TQLXExprToken* declarations = block->AddItem(NewNode(nkStatementList, opNone));
  if (begin) {
    const TQLXParseFlags declarationFlags = flags.With(pfDeclarations | pfTerminator);
    // Declarations are gathered at the top of the block. A DECLARE that follows another statement
    // reaches ParseProceduralStatement without pfDeclarations.
    while (IsKeyword("DECLARE"))
      declarations->AddItem(ParseProceduralStatement(declarationFlags, std::string()));
  }

  // Inner statements must end with a terminator but must not inherit pfBeginRequired, or a list
  // nested in one of them would have to open with BEGIN. A bare list also withholds pfReturn from
  // its statements, though its own RETURN is still judged by flags.
  TQLXParseFlags contained = flags.With(pfTerminator).Without(pfBeginRequired | pfDeclarations);
  if (!begin) contained = contained.Without(pfReturn);
  TQLXExprToken* statements = block->AddItem(NewNode(nkStatementList, opNone));
  if (begin)
    ParseBlockStatements(*statements, contained, kBeginBlockStops);
  else
    ParseBlockStatements(*statements, contained, kListStops);

  MarkStatementLine();
  // RETURN is a stop word, so it is read here and not as one of the statements. In a BEGIN block
  // nothing but FINALLY, EXCEPTION or END may follow it.
  if (IsKeyword("RETURN")) {
    if (!flags.Has(pfReturn)) InvalidError("RETURN statement not allowed");
    TQLXExprTokenPtr statement = NewNode(nkProceduralStatement, psReturn);
    NextToken();
    statement->AddItem(ParseDisjunction(flags));
    ExpectSymbol(GetTerminator());
    block->AddItem(std::move(statement));
  } else {
    block->AddItem(nullptr);
  }

  if (IsKeyword("FINALLY")) {
    TQLXExprTokenPtr handlers = NewNode(nkStatementList, opNone);
    NextToken();
    ParseBlockStatements(*handlers, contained, kListStops);
    block->AddItem(std::move(handlers));
  } else if (IsKeyword("EXCEPTION")) {
    TQLXExprTokenPtr handlers = NewNode(nkStatementList, opNone);
    // Both kinds of handler share one item, and Option 1 marks an EXCEPTION list. As the branches
    // exclude each other, a BEGIN block with FINALLY followed by EXCEPTION fails at the END
    // expected below.
    handlers->Option = 1;
    NextToken();
    ParseBlockStatements(*handlers, contained.With(pfExceptionHandling), kExceptionStops);
    block->AddItem(std::move(handlers));
  } else {
    block->AddItem(nullptr);
  }

  // A block nested through ParseBlockStatements carries pfTerminator, so its END needs the
  // terminator; the end-of-text test is left to an outermost block parsed without that flag.
  if (begin) {
    ExpectKeyword("END");
    if (flags.Has(pfTerminator))
      ExpectSymbol(GetTerminator());
    else if (flags.Has(pfEndOfText) && TokenStart() <= TextLength())
      ExpectedError("end of expression");
  }
  return block;
}

// Reads an optional label and a statement until a stop word is current, and leaves that word
// unread. End of text matches no stop word, so the loop relies on ParseStatementLabel or the
// statement parser raising an error there.
void TQLXExprParser::ParseBlockStatements(TQLXExprToken& list, TQLXParseFlags flags,
                                          std::span<const std::string_view> stopWords) {
  auto atStop = [&] {
    for (std::string_view word : stopWords)
      if (IsKeyword(word)) return true;
    return false;
  };
  while (!atStop()) {
    const std::string label = ParseStatementLabel();
    if (IsKeyword("BEGIN"))
      list.AddItem(ParseBlock(flags.With(pfBeginRequired), label));
    else
      list.AddItem(ParseProceduralStatement(flags, label));
  }
}

// Returns an empty string when the current word starts a statement. Another identifier is taken as
// a label, so a new statement word must join kUnlabelledWords or it will be read as one. In
// "outer: LOOP" the result is outer with LOOP left current; "outer: IF" raises an error.
std::string TQLXExprParser::ParseStatementLabel() {
  for (std::string_view word : kUnlabelledWords)
    if (IsKeyword(word)) return std::string();
  if (!IsIdentifier()) ExpectedError("label name");
  std::string label = GetTokenValue();
  NextToken();
  ExpectSymbol(':');
  for (std::string_view word : kLabelledWords)
    if (IsKeyword(word)) return label;
  ExpectedError("BEGIN, LOOP, REPEAT, WHILE, FOR");
}

// Without an expression the parser falls back to a semicolon; otherwise the expression decides
// which character ends a statement.
char TQLXExprParser::GetTerminator() const {
  return expr_ != nullptr ? expr_->Terminator() : ';';
}

// ----- Names -------------------------------------------------------------------

TQLXExprTokenPtr TQLXExprParser::ParseVariableName() {
  if (!IsIdentifier()) ExpectedError("variable name");
  TQLXExprTokenPtr name = NewNode(nkVariableDeclaration, opNone);
  name->Name = GetTokenValue();
  NextToken();
  return name;
}

TQLXExprTokenPtr TQLXExprParser::ParseStatementDeclName() {
  if (!IsIdentifier()) ExpectedError("statement name");
  TQLXExprTokenPtr name = NewNode(nkStatementDeclaration, opNone);
  name->Name = GetTokenValue();
  NextToken();
  return name;
}

}  // namespace qlx
