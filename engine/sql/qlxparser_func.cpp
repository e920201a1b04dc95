// Built-in function calls: one routine per named function id, each building
// a function node whose items are the arguments in a fixed order. Shared
// helpers cover the common shapes; the routines say which shape and type.
#include "qlxcompiler.h"
#include "qlxexprtree.h"
#include "qlxparser.h"
#include "qlxstring.h"
#include "qlxtype.h"

namespace qlx {

namespace {

// EXTRACT parts and the variant id each selects.
struct ExtractPart {
  // Word is tested against the current token by ParseExtractCall, and on a match Id replaces the
  // general fnExtract in the node.
  std::string_view Word;
  TQLXOperationId Id;
};
// No entry may carry fnExtract as its id, because ParseExtractCall reads that value as "nothing
// matched". The error text there repeats these words by hand, so a new part has to be added in
// both places.
constexpr ExtractPart kExtractParts[] = {
    {"YEAR", fnExtractYear},           {"MONTH", fnExtractMonth},
    {"WEEK", fnExtractWeek},           {"DAY", fnExtractDay},
    {"DAYOFWEEK", fnExtractDayOfWeek}, {"DAYOFYEAR", fnExtractDayOfYear},
    {"HOUR", fnExtractHour},           {"MINUTE", fnExtractMinute},
    {"SECOND", fnExtractSecond},       {"MSECOND", fnExtractMSecond}};

// A copy of the operand must not keep links to nodes that are freed once
// the CASE is built: the operand itself goes at the end.
void ForgetSources(TQLXExprToken* root) {
  // Walks the tree with its own stack instead of recursion, so a deeply nested operand does not
  // use up the call stack. The visiting order does not matter, since each node is only cleared.
  // The root must not be null: it is dereferenced as soon as it is popped.
  std::vector<TQLXExprToken*> pending{root};
  while (!pending.empty()) {
    TQLXExprToken* node = pending.back();
    pending.pop_back();
    node->Source = nullptr;
    if (node->Left() != nullptr) pending.push_back(node->Left());
    if (node->Right() != nullptr) pending.push_back(node->Right());
    // Function arguments hang in the item list, not under Left and Right, so both kinds of
    // children are followed. Empty item slots are skipped.
    for (Int32 i = 0; i < node->Count(); ++i)
      if (TQLXExprToken* item = node->Item(i)) pending.push_back(item);
  }
}

}  // namespace

// ----- Shared machinery ------------------------------------------------------

TQLXExprTokenPtr TQLXExprParser::BeginCall(TQLXOperationId id, Int32 dataType) {
  // Must be entered with the function name as the current token. The node is made while that name
  // is still current; NextToken then steps past it, so the caller goes on at the '(' or at
  // whatever follows a bare name.
  TQLXExprTokenPtr node = NewNode(nkFunction, id);
  node->SetDataType(dataType);
  NextToken();
  return node;
}

// Callers run this before BeginCall, so a misplaced aggregate is reported while its name is still
// the current token and before any node is built.
void TQLXExprParser::CheckAggregates(TQLXParseFlags flags) {
  if (!flags.Has(pfAggregates)) InvalidError("aggregate functions not allowed");
}

// The mandatory form of AcceptSeparator. The message offers both spellings, for example "FROM or
// ,".
void TQLXExprParser::ExpectSeparator(std::string_view keyword) {
  if (!AcceptSeparator(keyword)) ExpectedError(std::string(keyword) + " or ,");
}

// Takes one separator at most: once the comma matches, the keyword is not tried. In SUBSTRING(s
// FROM 1, FOR 3) the comma is consumed and FOR is left to the argument parser.
bool TQLXExprParser::AcceptSeparator(std::string_view keyword) {
  return AcceptSymbol(',') || AcceptKeyword(keyword);
}

// Stays at the additive level, so a keyword such as the IN of POSITION(a IN b) is left for the
// separator check and not read as a predicate. The wildcard flag is dropped so that the permission
// COUNT gives for its own argument does not reach the arguments of a call nested in it.
TQLXExprTokenPtr TQLXExprParser::ParseArgument(TQLXParseFlags flags) {
  return ParseAdditive(flags.Without(pfColumnWildcard));
}

// For arguments that may be whole conditions, as in COALESCE, NULLIF, CAST and the branches of
// CASE.
TQLXExprTokenPtr TQLXExprParser::ParseFullArgument(TQLXParseFlags flags) {
  return ParseDisjunction(flags.Without(pfColumnWildcard));
}

// The narrowest argument: an operator after the primary is not consumed here, and the caller then
// meets it where it expects a separator or ')'.
TQLXExprTokenPtr TQLXExprParser::ParsePrimaryArgument(TQLXParseFlags flags) {
  return ParsePrimary(flags.Without(pfColumnWildcard));
}

// name(x), x additive.
TQLXExprTokenPtr TQLXExprParser::ParseOneArgumentCall(TQLXParseFlags flags, TQLXOperationId id,
                                                      Int32 dataType) {
  TQLXExprTokenPtr node = BeginCall(id, dataType);
  ExpectSymbol('(');
  node->AddItem(ParseArgument(flags));
  ExpectSymbol(')');
  return node;
}

// name(x <keyword> y) or name(x, y); with an empty keyword only the comma.
TQLXExprTokenPtr TQLXExprParser::ParseTwoArgumentCall(TQLXParseFlags flags, TQLXOperationId id,
                                                      Int32 dataType, std::string_view keyword,
                                                      bool full) {
  // The arguments are parsed in separate statements because each call consumes tokens; item 0 is
  // the first one written and item 1 the second, whichever separator stands between them.
  TQLXExprTokenPtr node = BeginCall(id, dataType);
  ExpectSymbol('(');
  node->AddItem(full ? ParseFullArgument(flags) : ParseArgument(flags));
  // An empty keyword is kept away from ExpectSeparator, which would look for a keyword without
  // text and report " or ,".
  if (keyword.empty())
    ExpectSymbol(',');
  else
    ExpectSeparator(keyword);
  node->AddItem(full ? ParseFullArgument(flags) : ParseArgument(flags));
  ExpectSymbol(')');
  return node;
}

// name(x [<keyword> y]) or name(x [, y]).
TQLXExprTokenPtr TQLXExprParser::ParseOptionalSecondCall(TQLXParseFlags flags, TQLXOperationId id,
                                                         Int32 dataType, std::string_view keyword,
                                                         bool primarySecond) {
  // The item count is what tells the two forms apart: ROUND(x) yields one item, ROUND(x TO 2) and
  // ROUND(x, 2) yield two. No default is filled in for the missing argument.
  TQLXExprTokenPtr node = BeginCall(id, dataType);
  ExpectSymbol('(');
  node->AddItem(ParseArgument(flags));
  if (AcceptSeparator(keyword))
    node->AddItem(primarySecond ? ParsePrimaryArgument(flags) : ParseArgument(flags));
  ExpectSymbol(')');
  return node;
}

// name or name().
TQLXExprTokenPtr TQLXExprParser::ParseNoArgumentCall(TQLXOperationId id, Int32 dataType,
                                                     Int32 subType) {
  // The parentheses are optional but must be empty: after '(' the next token has to be ')', so PI
  // and PI() give the same node and PI(1) is an error.
  TQLXExprTokenPtr node = BeginCall(id, dataType);
  node->SetSubType(subType);
  if (AcceptSymbol('(')) ExpectSymbol(')');
  return node;
}

// name(cursor) or name(statement).
TQLXExprTokenPtr TQLXExprParser::ParseNameArgumentCall(TQLXOperationId id, Int32 dataType,
                                                       bool statement) {
  // The single item is a name read by the cursor or statement name parser, not an expression,
  // which is why no parse flags are needed.
  TQLXExprTokenPtr node = BeginCall(id, dataType);
  ExpectSymbol('(');
  node->AddItem(statement ? ParseStatementName() : ParseCursorName());
  ExpectSymbol(')');
  return node;
}

// name([DISTINCT] x) or name(x).
TQLXExprTokenPtr TQLXExprParser::ParseSimpleAggregateCall(TQLXParseFlags flags, TQLXOperationId id,
                                                          bool distinctAllowed) {
  // The permission check comes first, as BeginCall moves past the function name.
  CheckAggregates(flags);
  TQLXExprTokenPtr node = BeginCall(id, DT_NONE);
  ExpectSymbol('(');
  // Option 1 records DISTINCT. When it is not allowed the word is not consumed here and goes to
  // ParseArgument like any other token.
  if (distinctAllowed && AcceptKeyword("DISTINCT")) node->Option = 1;
  node->AddItem(ParseArgument(flags));
  ExpectSymbol(')');
  return node;
}

// name, name() or name(UTC).
TQLXExprTokenPtr TQLXExprParser::ParseCurrentDateTimeCall(TQLXOperationId id, Int32 dataType) {
  // A bare name returns at once without items, and name() ends up the same. Only the UTC form adds
  // an item, so its presence marks the request for UTC.
  TQLXExprTokenPtr node = BeginCall(id, dataType);
  if (!AcceptSymbol('(')) return node;
  // IsKeyword only looks, so the constant is created while UTC is still the current token;
  // NextToken consumes it afterwards.
  if (IsKeyword("UTC")) {
    TQLXExprTokenPtr utc = NewNode(nkConstant, opNone);
    utc->Text = "UTC";
    node->AddItem(std::move(utc));
    NextToken();
  }
  ExpectSymbol(')');
  return node;
}

QLX_BEGIN_STRING_CONCAT
TQLXExprTokenPtr TQLXExprParser::NewBlankConstant() const {
  // No token in the statement supplies this constant, so text, type and length are all set by
  // hand. The length has to agree with the one-character text.
  TQLXExprTokenPtr blank = NewNode(nkConstant, opNone);
  blank->Text = " ";
  blank->SetDataType(DT_CHAR);
  blank->SetLength(1);
  return blank;
}
QLX_END_STRING_CONCAT

// ALLTRIM, LTRIM, RTRIM: name(x) is TRIM of blanks on that side.
TQLXExprTokenPtr TQLXExprParser::ParseTrimVariantCall(TQLXParseFlags flags, TQLXOperationId id) {
  // The items come in the same order as in ParseTrimCall, the character first and the text second,
  // so LTRIM(x) has the same shape as TRIM(LEADING ' ' FROM x).
  TQLXExprTokenPtr node = BeginCall(id, DT_CHAR);
  ExpectSymbol('(');
  node->AddItem(NewBlankConstant());
  node->AddItem(ParseArgument(flags));
  ExpectSymbol(')');
  return node;
}

// IF and IFNULL: (c THEN a ELSE b), each separator a keyword or a comma.
TQLXExprTokenPtr TQLXExprParser::ParseIfForm(TQLXParseFlags argumentFlags, TQLXOperationId id) {
  // Yields exactly three items: the tested expression, the THEN value and the ELSE value. Neither
  // branch may be left out. The flags are used as handed in, so any narrowing is up to the caller.
  TQLXExprTokenPtr node = BeginCall(id, DT_NONE);
  ExpectSymbol('(');
  node->AddItem(ParseDisjunction(argumentFlags));
  ExpectSeparator("THEN");
  node->AddItem(ParseDisjunction(argumentFlags));
  ExpectSeparator("ELSE");
  node->AddItem(ParseDisjunction(argumentFlags));
  ExpectSymbol(')');
  return node;
}

// ----- Functions of one argument ---------------------------------------------

TQLXExprTokenPtr TQLXExprParser::ParseAbsCall(TQLXParseFlags f) {
  // DT_NONE gives the node no concrete type at this point, whereas the functions that follow in
  // this group fix theirs whatever the argument is.
  return ParseOneArgumentCall(f, fnAbs, DT_NONE);
}
TQLXExprTokenPtr TQLXExprParser::ParseAcosCall(TQLXParseFlags f) {
  return ParseOneArgumentCall(f, fnAcos, DT_FLOAT);
}
TQLXExprTokenPtr TQLXExprParser::ParseAsinCall(TQLXParseFlags f) {
  return ParseOneArgumentCall(f, fnAsin, DT_FLOAT);
}
TQLXExprTokenPtr TQLXExprParser::ParseAtanCall(TQLXParseFlags f) {
  return ParseOneArgumentCall(f, fnAtan, DT_FLOAT);
}
TQLXExprTokenPtr TQLXExprParser::ParseCosCall(TQLXParseFlags f) {
  return ParseOneArgumentCall(f, fnCos, DT_FLOAT);
}
TQLXExprTokenPtr TQLXExprParser::ParseCotCall(TQLXParseFlags f) {
  return ParseOneArgumentCall(f, fnCot, DT_FLOAT);
}
TQLXExprTokenPtr TQLXExprParser::ParseDegreesCall(TQLXParseFlags f) {
  return ParseOneArgumentCall(f, fnDegrees, DT_FLOAT);
}
TQLXExprTokenPtr TQLXExprParser::ParseExpCall(TQLXParseFlags f) {
  return ParseOneArgumentCall(f, fnExp, DT_FLOAT);
}
TQLXExprTokenPtr TQLXExprParser::ParseLnCall(TQLXParseFlags f) {
  return ParseOneArgumentCall(f, fnLn, DT_FLOAT);
}
TQLXExprTokenPtr TQLXExprParser::ParseLog10Call(TQLXParseFlags f) {
  return ParseOneArgumentCall(f, fnLog10, DT_FLOAT);
}
TQLXExprTokenPtr TQLXExprParser::ParseRadiansCall(TQLXParseFlags f) {
  return ParseOneArgumentCall(f, fnRadians, DT_FLOAT);
}
TQLXExprTokenPtr TQLXExprParser::ParseSinCall(TQLXParseFlags f) {
  return ParseOneArgumentCall(f, fnSin, DT_FLOAT);
}
TQLXExprTokenPtr TQLXExprParser::ParseSqrtCall(TQLXParseFlags f) {
  return ParseOneArgumentCall(f, fnSqrt, DT_FLOAT);
}
TQLXExprTokenPtr TQLXExprParser::ParseTanCall(TQLXParseFlags f) {
  return ParseOneArgumentCall(f, fnTan, DT_FLOAT);
}
TQLXExprTokenPtr TQLXExprParser::ParseCeilingCall(TQLXParseFlags f) {
  return ParseOneArgumentCall(f, fnCeiling, DT_BIGINT);
}
TQLXExprTokenPtr TQLXExprParser::ParseFloorCall(TQLXParseFlags f) {
  return ParseOneArgumentCall(f, fnFloor, DT_BIGINT);
}
TQLXExprTokenPtr TQLXExprParser::ParseSignCall(TQLXParseFlags f) {
  return ParseOneArgumentCall(f, fnSign, DT_INTEGER);
}
TQLXExprTokenPtr TQLXExprParser::ParseLengthCall(TQLXParseFlags f) {
  return ParseOneArgumentCall(f, fnLength, DT_INTEGER);
}
TQLXExprTokenPtr TQLXExprParser::ParseLowerCall(TQLXParseFlags f) {
  return ParseOneArgumentCall(f, fnLower, DT_CHAR);
}
TQLXExprTokenPtr TQLXExprParser::ParseUpperCall(TQLXParseFlags f) {
  return ParseOneArgumentCall(f, fnUpper, DT_CHAR);
}

// Parses at the comparison level, between the additive level of ParseArgument and the disjunction
// level of ParseFullArgument, so none of the shared one-argument helpers fits.
TQLXExprTokenPtr TQLXExprParser::ParseCardinalityCall(TQLXParseFlags flags) {
  TQLXExprTokenPtr node = BeginCall(fnCardinality, DT_NONE);
  ExpectSymbol('(');
  node->AddItem(ParseComparison(flags.Without(pfColumnWildcard)));
  ExpectSymbol(')');
  return node;
}

// The '(' is consumed here, so the primary parser starts on what stands inside: for EXISTS(SELECT
// ...) it begins at SELECT.
TQLXExprTokenPtr TQLXExprParser::ParseExistsCall(TQLXParseFlags flags) {
  TQLXExprTokenPtr node = BeginCall(fnExists, DT_BOOLEAN);
  ExpectSymbol('(');
  node->AddItem(ParsePrimaryArgument(flags));
  ExpectSymbol(')');
  return node;
}

// ----- Functions of several arguments ----------------------------------------

TQLXExprTokenPtr TQLXExprParser::ParseAtan2Call(TQLXParseFlags f) {
  // The empty keyword means that only a comma separates the arguments.
  return ParseTwoArgumentCall(f, fnAtan2, DT_FLOAT, {}, false);
}
TQLXExprTokenPtr TQLXExprParser::ParseLastIdentityCall(TQLXParseFlags f) {
  return ParseTwoArgumentCall(f, fnLastIdentity, DT_INTEGER, {}, false);
}
// Both arguments are parsed as full expressions, so a condition can be compared as well as a plain
// value.
TQLXExprTokenPtr TQLXExprParser::ParseNullIfCall(TQLXParseFlags f) {
  return ParseTwoArgumentCall(f, fnNullIf, DT_NONE, {}, true);
}
// LEFT(s FOR 3) and LEFT(s, 3) build the same node; the separator used is not recorded.
TQLXExprTokenPtr TQLXExprParser::ParseLeftCall(TQLXParseFlags f) {
  return ParseTwoArgumentCall(f, fnLeft, DT_CHAR, "FOR", false);
}
TQLXExprTokenPtr TQLXExprParser::ParseRightCall(TQLXParseFlags f) {
  return ParseTwoArgumentCall(f, fnRight, DT_CHAR, "FOR", false);
}
TQLXExprTokenPtr TQLXExprParser::ParseRepeatCall(TQLXParseFlags f) {
  return ParseTwoArgumentCall(f, fnRepeat, DT_CHAR, "FOR", false);
}
TQLXExprTokenPtr TQLXExprParser::ParseConcatCall(TQLXParseFlags f) {
  return ParseTwoArgumentCall(f, fnConcat, DT_CHAR, "WITH", false);
}
// The comma form keeps the order of the keyword form: POSITION(a, b) means POSITION(a IN b), with
// the string looked for as item 0.
TQLXExprTokenPtr TQLXExprParser::ParsePositionCall(TQLXParseFlags f) {
  return ParseTwoArgumentCall(f, fnPosition, DT_INTEGER, "IN", false);
}
TQLXExprTokenPtr TQLXExprParser::ParseOccursCall(TQLXParseFlags f) {
  return ParseTwoArgumentCall(f, fnOccurs, DT_INTEGER, "IN", false);
}
TQLXExprTokenPtr TQLXExprParser::ParsePowerCall(TQLXParseFlags f) {
  return ParseTwoArgumentCall(f, fnPower, DT_FLOAT, "TO", false);
}
// The number of digits is read as a primary, unlike the second argument of QUOTEDSTR, which may be
// an additive expression.
TQLXExprTokenPtr TQLXExprParser::ParseRoundCall(TQLXParseFlags f) {
  return ParseOptionalSecondCall(f, fnRound, DT_NONE, "TO", true);
}
TQLXExprTokenPtr TQLXExprParser::ParseTruncCall(TQLXParseFlags f) {
  return ParseOptionalSecondCall(f, fnTrunc, DT_NONE, "TO", true);
}
TQLXExprTokenPtr TQLXExprParser::ParseQuotedStrCall(TQLXParseFlags f) {
  return ParseOptionalSecondCall(f, fnQuotedStr, DT_CHAR, "USING", false);
}

// Items stay in written order, so the text to be searched is the last one, also with commas:
// REPLACE('a' WITH 'b' IN s) equals REPLACE('a', 'b', s). Many SQL dialects put that text first.
TQLXExprTokenPtr TQLXExprParser::ParseReplaceCall(TQLXParseFlags flags) {
  TQLXExprTokenPtr node = BeginCall(fnReplace, DT_CHAR);
  ExpectSymbol('(');
  node->AddItem(ParseArgument(flags));
  ExpectSeparator("WITH");
  node->AddItem(ParseArgument(flags));
  ExpectSeparator("IN");
  node->AddItem(ParseArgument(flags));
  ExpectSymbol(')');
  return node;
}

TQLXExprTokenPtr TQLXExprParser::ParseSubstringCall(TQLXParseFlags flags) {
  TQLXExprTokenPtr node = BeginCall(fnSubstring, DT_CHAR);
  ExpectSymbol('(');
  node->AddItem(ParseArgument(flags));
  ExpectSeparator("FROM");
  node->AddItem(ParseArgument(flags));
  // The length is optional. SUBSTRING(s FROM 2) has two items and SUBSTRING(s FROM 2 FOR 3) has
  // three.
  if (AcceptSeparator("FOR")) node->AddItem(ParseArgument(flags));
  ExpectSymbol(')');
  return node;
}

TQLXExprTokenPtr TQLXExprParser::ParseCoalesceCall(TQLXParseFlags flags) {
  TQLXExprTokenPtr node = BeginCall(fnCoalesce, DT_NONE);
  ExpectSymbol('(');
  // The list is gathered first and handed to the node only after the closing parenthesis. The loop
  // tests at its end, so at least one argument is required, and items keep the order in which they
  // were written.
  std::vector<TQLXExprTokenPtr> arguments;
  do {
    arguments.push_back(ParseFullArgument(flags));
  } while (AcceptSymbol(','));
  ExpectSymbol(')');
  MoveItems(*node, arguments);
  return node;
}

TQLXExprTokenPtr TQLXExprParser::ParseIfCall(TQLXParseFlags flags) {
  return ParseIfForm(flags, fnIf);
}

// Takes three arguments, as in IFNULL(x THEN a ELSE b), not the two that IFNULL has in some other
// SQL dialects.
TQLXExprTokenPtr TQLXExprParser::ParseIfNullCall(TQLXParseFlags flags) {
  return ParseIfForm(flags.Without(pfColumnWildcard), fnIfNull);
}

TQLXExprTokenPtr TQLXExprParser::ParseCastCall(TQLXParseFlags flags) {
  // The node itself stays DT_NONE here; the target type is described by item 1, a type node that
  // ParseDataType fills in.
  TQLXExprTokenPtr node = BeginCall(fnCast, DT_NONE);
  ExpectSymbol('(');
  node->AddItem(ParseFullArgument(flags));
  ExpectSeparator("AS");
  TQLXExprTokenPtr type = NewNode(nkDataType, opNone);
  ParseDataType(*type, flags, false);
  node->AddItem(std::move(type));
  // Works on the call node and not on the type node, and runs before ')' because a format belongs
  // inside the parentheses.
  ParseCastFormat(*node);
  ExpectSymbol(')');
  return node;
}

// The first argument is a cursor name and not an expression, so ParseTwoArgumentCall cannot be
// used. Only a comma is accepted after it.
TQLXExprTokenPtr TQLXExprParser::ParseColumnNameCall(TQLXParseFlags flags) {
  TQLXExprTokenPtr node = BeginCall(fnColumnName, DT_CHAR);
  ExpectSymbol('(');
  node->AddItem(ParseCursorName());
  ExpectSymbol(',');
  node->AddItem(ParseArgument(flags));
  ExpectSymbol(')');
  return node;
}

// ----- Aggregates ------------------------------------------------------------

TQLXExprTokenPtr TQLXExprParser::ParseSumCall(TQLXParseFlags f) {
  return ParseSimpleAggregateCall(f, fnSum, true);
}
TQLXExprTokenPtr TQLXExprParser::ParseRunSumCall(TQLXParseFlags f) {
  return ParseSimpleAggregateCall(f, fnRunSum, true);
}
TQLXExprTokenPtr TQLXExprParser::ParseAvgCall(TQLXParseFlags f) {
  return ParseSimpleAggregateCall(f, fnAvg, true);
}
TQLXExprTokenPtr TQLXExprParser::ParseStdDevCall(TQLXParseFlags f) {
  return ParseSimpleAggregateCall(f, fnStdDev, true);
}
// Duplicates cannot change a minimum or maximum; the false here and in ParseMaxCall means DISTINCT
// is not accepted as a modifier.
TQLXExprTokenPtr TQLXExprParser::ParseMinCall(TQLXParseFlags f) {
  return ParseSimpleAggregateCall(f, fnMin, false);
}
TQLXExprTokenPtr TQLXExprParser::ParseMaxCall(TQLXParseFlags f) {
  return ParseSimpleAggregateCall(f, fnMax, false);
}

TQLXExprTokenPtr TQLXExprParser::ParseCountCall(TQLXParseFlags flags) {
  CheckAggregates(flags);
  TQLXExprTokenPtr node = BeginCall(fnCount, DT_NONE);
  ExpectSymbol('(');
  // DISTINCT adds no wildcard permission of its own: the argument is parsed with the flags as they
  // came in.
  if (AcceptKeyword("DISTINCT")) {
    node->Option = 1;
    node->AddItem(ParseAdditive(flags));
  } else {
    // Adds the permission that lets COUNT(*) through. ParseAdditive is called directly because
    // ParseArgument would strip the flag again. For COUNT(ABS(*)) the flag reaches ABS, but its
    // own ParseArgument removes it.
    node->AddItem(ParseAdditive(flags | pfColumnWildcard));
  }
  ExpectSymbol(')');
  return node;
}

TQLXExprTokenPtr TQLXExprParser::ParseListCall(TQLXParseFlags flags) {
  CheckAggregates(flags);
  TQLXExprTokenPtr node = BeginCall(fnList, DT_NONE);
  ExpectSymbol('(');
  // Option is a bit set here: 1 for DISTINCT, 2 for ORDERED, 3 for both. The two words are tested
  // once each in this order, so DISTINCT must come before ORDERED.
  if (AcceptKeyword("DISTINCT")) node->Option |= 1;
  if (AcceptKeyword("ORDERED")) node->Option |= 2;
  node->AddItem(ParseArgument(flags));
  // The second argument is optional and may follow either USING or a comma; without it the node
  // has one item.
  if (AcceptSeparator("USING")) node->AddItem(ParseArgument(flags));
  ExpectSymbol(')');
  return node;
}

// ----- Cursor and statement functions ----------------------------------------

TQLXExprTokenPtr TQLXExprParser::ParseBofCall(TQLXParseFlags) {
  // The flags go unused in this group, since a cursor or statement name is no expression. The last
  // argument picks the name parser, false for a cursor and true for a statement.
  return ParseNameArgumentCall(fnBof, DT_BOOLEAN, false);
}
TQLXExprTokenPtr TQLXExprParser::ParseEofCall(TQLXParseFlags) {
  return ParseNameArgumentCall(fnEof, DT_BOOLEAN, false);
}
TQLXExprTokenPtr TQLXExprParser::ParseSensitiveCall(TQLXParseFlags) {
  return ParseNameArgumentCall(fnSensitive, DT_BOOLEAN, false);
}
TQLXExprTokenPtr TQLXExprParser::ParseRowCountCall(TQLXParseFlags) {
  return ParseNameArgumentCall(fnRowCount, DT_INTEGER, false);
}
TQLXExprTokenPtr TQLXExprParser::ParseColumnCountCall(TQLXParseFlags) {
  return ParseNameArgumentCall(fnColumnCount, DT_INTEGER, false);
}
// Takes a statement name, unlike ROWCOUNT and COLUMNCOUNT, which take a cursor.
TQLXExprTokenPtr TQLXExprParser::ParseRowsAffectedCall(TQLXParseFlags) {
  return ParseNameArgumentCall(fnRowsAffected, DT_INTEGER, true);
}
TQLXExprTokenPtr TQLXExprParser::ParseStmtResultCall(TQLXParseFlags) {
  return ParseNameArgumentCall(fnStmtResult, DT_BOOLEAN, true);
}

// ----- Functions without arguments -------------------------------------------

TQLXExprTokenPtr TQLXExprParser::ParseAbortedCall(TQLXParseFlags) {
  return ParseNoArgumentCall(fnAborted, DT_BOOLEAN);
}
TQLXExprTokenPtr TQLXExprParser::ParseLoadingUpdatesCall(TQLXParseFlags) {
  return ParseNoArgumentCall(fnLoadingUpdates, DT_BOOLEAN);
}
TQLXExprTokenPtr TQLXExprParser::ParseOperationCall(TQLXParseFlags) {
  return ParseNoArgumentCall(fnOperation, DT_CHAR);
}
TQLXExprTokenPtr TQLXExprParser::ParseCurrentComputerCall(TQLXParseFlags) {
  return ParseNoArgumentCall(fnCurrentComputer, DT_CHAR);
}
TQLXExprTokenPtr TQLXExprParser::ParseCurrentDatabaseCall(TQLXParseFlags) {
  return ParseNoArgumentCall(fnCurrentDatabase, DT_CHAR);
}
TQLXExprTokenPtr TQLXExprParser::ParseCurrentUserCall(TQLXParseFlags) {
  return ParseNoArgumentCall(fnCurrentUser, DT_CHAR);
}
// The value is typed as character data; the subtype is what sets it apart from other strings.
TQLXExprTokenPtr TQLXExprParser::ParseCurrentGuidCall(TQLXParseFlags) {
  return ParseNoArgumentCall(fnCurrentGuid, DT_CHAR, ST_GUID);
}
TQLXExprTokenPtr TQLXExprParser::ParsePiCall(TQLXParseFlags) {
  return ParseNoArgumentCall(fnPi, DT_FLOAT);
}

TQLXExprTokenPtr TQLXExprParser::ParseCurrentVersionCall(TQLXParseFlags) {
  // The scale is set afterwards because ParseNoArgumentCall handles only type and subtype.
  TQLXExprTokenPtr node = ParseNoArgumentCall(fnCurrentVersion, DT_DECIMAL);
  node->SetScale(2);
  return node;
}

TQLXExprTokenPtr TQLXExprParser::ParseErrorCodeCall(TQLXParseFlags flags) {
  // The flag is tested before the name is consumed, as in CheckAggregates. ParseErrorMsgCall
  // applies the same condition, so the two should be changed together.
  if (!flags.Has(pfExceptionHandling))
    InvalidError("exception handling statements and functions not allowed");
  return ParseNoArgumentCall(fnErrorCode, DT_INTEGER);
}

TQLXExprTokenPtr TQLXExprParser::ParseErrorMsgCall(TQLXParseFlags flags) {
  if (!flags.Has(pfExceptionHandling))
    InvalidError("exception handling statements and functions not allowed");
  return ParseNoArgumentCall(fnErrorMsg, DT_CHAR);
}

// ----- Functions with an optional argument list ------------------------------

TQLXExprTokenPtr TQLXExprParser::ParseCurrentDateCall(TQLXParseFlags) {
  return ParseCurrentDateTimeCall(fnCurrentDate, DT_DATE);
}
TQLXExprTokenPtr TQLXExprParser::ParseCurrentTimeCall(TQLXParseFlags) {
  return ParseCurrentDateTimeCall(fnCurrentTime, DT_TIME);
}
TQLXExprTokenPtr TQLXExprParser::ParseCurrentTimestampCall(TQLXParseFlags) {
  return ParseCurrentDateTimeCall(fnCurrentTimestamp, DT_TIMESTAMP);
}

TQLXExprTokenPtr TQLXExprParser::ParseRandCall(TQLXParseFlags flags) {
  // RAND and RAND() give a node without items; RAND(10) and RAND(RANGE 10) both give one item.
  TQLXExprTokenPtr node = BeginCall(fnRand, DT_FLOAT);
  if (!AcceptSymbol('(')) return node;
  // Only looks at the ')', so that the ExpectSymbol below consumes it for the empty and the filled
  // list alike.
  if (!IsSymbol(')')) {
    // The result is ignored on purpose: RANGE is an optional word that leaves no trace in the
    // node.
    AcceptKeyword("RANGE");
    node->AddItem(ParseArgument(flags));
  }
  ExpectSymbol(')');
  return node;
}

TQLXExprTokenPtr TQLXExprParser::ParseInTransactionCall(TQLXParseFlags flags) {
  TQLXExprTokenPtr node = BeginCall(fnInTransaction, DT_BOOLEAN);
  // The list may be left out, but once '(' has been taken an argument has to follow.
  if (!AcceptSymbol('(')) return node;
  node->AddItem(ParseArgument(flags));
  ExpectSymbol(')');
  return node;
}

// ----- Special forms ---------------------------------------------------------

TQLXExprTokenPtr TQLXExprParser::ParseExtractCall(TQLXParseFlags flags) {
  // Starts with the general id, which the loop replaces: EXTRACT(YEAR FROM d) ends as
  // fnExtractYear with d as its only item. The part is kept in the id, not as an item.
  TQLXExprTokenPtr node = BeginCall(fnExtract, DT_INTEGER);
  ExpectSymbol('(');
  for (const ExtractPart& part : kExtractParts) {
    if (IsKeyword(part.Word)) {
      node->Op = part.Id;
      break;
    }
  }
  // An unchanged id means that no part matched. The word has not been consumed yet, so the error
  // is raised while it is still the current token.
  if (node->Op == fnExtract)
    ExpectedError("YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, MSECOND");
  NextToken();
  ExpectSeparator("FROM");
  node->AddItem(ParseArgument(flags));
  ExpectSymbol(')');
  return node;
}

// TRIM(LEADING | TRAILING | BOTH c FROM x): the word picks the LTRIM, RTRIM
// or ALLTRIM id, so a TRIM node never exists.
TQLXExprTokenPtr TQLXExprParser::ParseTrimCall(TQLXParseFlags flags) {
  TQLXExprTokenPtr node = BeginCall(fnTrim, DT_CHAR);
  ExpectSymbol('(');
  if (IsKeyword("LEADING"))
    node->Op = fnLTrim;
  else if (IsKeyword("TRAILING"))
    node->Op = fnRTrim;
  else if (IsKeyword("BOTH"))
    node->Op = fnAllTrim;
  else
    ExpectedError("LEADING, TRAILING, BOTH");
  NextToken();
  // Item 0 is the character to strip and item 1 the text. This form needs the character written
  // out; the blank default exists only in ParseTrimVariantCall.
  node->AddItem(ParsePrimaryArgument(flags));
  ExpectSeparator("FROM");
  node->AddItem(ParseArgument(flags));
  ExpectSymbol(')');
  return node;
}

TQLXExprTokenPtr TQLXExprParser::ParseAllTrimCall(TQLXParseFlags f) {
  return ParseTrimVariantCall(f, fnAllTrim);
}
TQLXExprTokenPtr TQLXExprParser::ParseLTrimCall(TQLXParseFlags f) {
  return ParseTrimVariantCall(f, fnLTrim);
}
TQLXExprTokenPtr TQLXExprParser::ParseRTrimCall(TQLXParseFlags f) {
  return ParseTrimVariantCall(f, fnRTrim);
}

// CASE: item 0 the conditions (id 26), item 1 the results (id 27), pairwise.
// A simple CASE compares a separate copy of its operand in every WHEN; the
// default branch is a TRUE condition with the ELSE result or NULL.
TQLXExprTokenPtr TQLXExprParser::ParseCaseCall(TQLXParseFlags flags) {
  TQLXExprTokenPtr node = BeginCall(fnCase, DT_NONE);
  TQLXExprTokenPtr conditions = NewNode(nkFunction, fnCaseConditions);
  TQLXExprTokenPtr results = NewNode(nkFunction, fnCaseResults);
  TQLXExprTokenPtr operand;
  // Anything other than WHEN after CASE is the operand of a simple CASE. In a searched CASE
  // operand stays null, and the loop uses that to tell the two apart.
  if (!IsKeyword("WHEN")) operand = ParseFullArgument(flags);
  // Only checks, leaving the word for the loop to accept. It guarantees at least one WHEN branch.
  CheckKeyword("WHEN");
  // The two lists must stay equally long, as a condition and its result are matched by index
  // alone. Each pass adds one entry to both, and so does the default branch.
  std::vector<TQLXExprTokenPtr> whens;
  std::vector<TQLXExprTokenPtr> thens;
  while (AcceptKeyword("WHEN")) {
    TQLXExprTokenPtr condition = ParseFullArgument(flags);
    if (operand) {
      // The comparison has no token of its own, so it takes its position from the WHEN value,
      // which has already been parsed.
      TQLXExprTokenPtr equal = std::make_unique<TQLXExprToken>(nkBinaryOperator, opEqual);
      equal->AssignPosition(*condition);
      equal->SetDataType(DT_BOOLEAN);
      // Each comparison owns its children, so one operand cannot hang under several of them; every
      // WHEN gets its own copy. CASE a WHEN 1 turns into a = 1, with the operand on the left.
      TQLXExprTokenPtr copy = CopyTree(operand.get());
      ForgetSources(copy.get());
      equal->SetLeft(std::move(copy));
      equal->SetRight(std::move(condition));
      condition = std::move(equal);
    }
    whens.push_back(std::move(condition));
    ExpectKeyword("THEN");
    thens.push_back(ParseFullArgument(flags));
  }
  // Added whether or not ELSE is written, so a scan of the conditions from the first to the last
  // finds a true one. The dfDefault id marks this constant as the default branch.
  TQLXExprTokenPtr otherwise = NewNode(nkConstant, dfDefault);
  otherwise->Text = "TRUE";
  otherwise->SetDataType(DT_BOOLEAN);
  whens.push_back(std::move(otherwise));
  if (AcceptKeyword("ELSE")) {
    thens.push_back(ParseFullArgument(flags));
  } else {
    TQLXExprTokenPtr null = NewNode(nkConstant, opNone);
    null->Text = "NULL";
    thens.push_back(std::move(null));
  }
  ExpectKeyword("END");
  // Traced for CASE a WHEN 1 THEN 'x' WHEN 2 THEN 'y' END: the conditions are a = 1, a = 2, TRUE
  // and the results 'x', 'y', NULL. The original operand is in neither list and is freed when the
  // method returns.
  MoveItems(*conditions, whens);
  MoveItems(*results, thens);
  node->AddItem(std::move(conditions));
  node->AddItem(std::move(results));
  return node;
}

}  // namespace qlx
