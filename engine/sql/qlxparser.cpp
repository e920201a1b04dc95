// The parser's frame: tables, entry, node factory, error routing and the
// nesting bound.
#include "qlxparser.h"

#include "qlxcompiled.h"
#include "qlxerror.h"

namespace qlx {

namespace {

// Ties a function id to the member routine that parses its call. The constructor files each entry
// by its id, so the order of the table below carries no meaning.
struct FunctionRoutine {
  TQLXOperationId Id;
  TQLXExprParser::TQLXGrammarRoutine Routine;
};

using P = TQLXExprParser;

// The routine of every named function id.
constexpr FunctionRoutine kFunctionRoutines[] = {
    {fnAborted, &P::ParseAbortedCall},
    {fnAbs, &P::ParseAbsCall},
    {fnAcos, &P::ParseAcosCall},
    {fnAsin, &P::ParseAsinCall},
    {fnAtan, &P::ParseAtanCall},
    {fnAtan2, &P::ParseAtan2Call},
    {fnAvg, &P::ParseAvgCall},
    {fnBof, &P::ParseBofCall},
    {fnCardinality, &P::ParseCardinalityCall},
    {fnCast, &P::ParseCastCall},
    {fnCeiling, &P::ParseCeilingCall},
    {fnCoalesce, &P::ParseCoalesceCall},
    {fnColumnCount, &P::ParseColumnCountCall},
    {fnColumnName, &P::ParseColumnNameCall},
    {fnConcat, &P::ParseConcatCall},
    {fnCos, &P::ParseCosCall},
    {fnCot, &P::ParseCotCall},
    {fnCount, &P::ParseCountCall},
    {fnCurrentComputer, &P::ParseCurrentComputerCall},
    {fnCurrentDatabase, &P::ParseCurrentDatabaseCall},
    {fnCurrentDate, &P::ParseCurrentDateCall},
    {fnCurrentGuid, &P::ParseCurrentGuidCall},
    {fnCurrentTime, &P::ParseCurrentTimeCall},
    {fnCurrentTimestamp, &P::ParseCurrentTimestampCall},
    {fnCurrentUser, &P::ParseCurrentUserCall},
    {fnCurrentVersion, &P::ParseCurrentVersionCall},
    {fnDegrees, &P::ParseDegreesCall},
    {fnEof, &P::ParseEofCall},
    {fnErrorCode, &P::ParseErrorCodeCall},
    {fnErrorMsg, &P::ParseErrorMsgCall},
    {fnExists, &P::ParseExistsCall},
    {fnExp, &P::ParseExpCall},
    {fnExtract, &P::ParseExtractCall},
    {fnFloor, &P::ParseFloorCall},
    {fnCase, &P::ParseCaseCall},
    {fnIfNull, &P::ParseIfNullCall},
    {fnIf, &P::ParseIfCall},
    {fnInTransaction, &P::ParseInTransactionCall},
    {fnLastIdentity, &P::ParseLastIdentityCall},
    {fnLeft, &P::ParseLeftCall},
    {fnLength, &P::ParseLengthCall},
    {fnList, &P::ParseListCall},
    {fnLoadingUpdates, &P::ParseLoadingUpdatesCall},
    {fnLn, &P::ParseLnCall},
    {fnLog10, &P::ParseLog10Call},
    {fnLower, &P::ParseLowerCall},
    {fnMax, &P::ParseMaxCall},
    {fnMin, &P::ParseMinCall},
    {fnNullIf, &P::ParseNullIfCall},
    {fnOccurs, &P::ParseOccursCall},
    {fnOperation, &P::ParseOperationCall},
    {fnPi, &P::ParsePiCall},
    {fnPosition, &P::ParsePositionCall},
    {fnPower, &P::ParsePowerCall},
    {fnQuotedStr, &P::ParseQuotedStrCall},
    {fnRadians, &P::ParseRadiansCall},
    {fnRand, &P::ParseRandCall},
    {fnRepeat, &P::ParseRepeatCall},
    {fnReplace, &P::ParseReplaceCall},
    {fnRight, &P::ParseRightCall},
    {fnRound, &P::ParseRoundCall},
    {fnRowCount, &P::ParseRowCountCall},
    {fnRowsAffected, &P::ParseRowsAffectedCall},
    {fnRunSum, &P::ParseRunSumCall},
    {fnSensitive, &P::ParseSensitiveCall},
    {fnSign, &P::ParseSignCall},
    {fnSin, &P::ParseSinCall},
    {fnSqrt, &P::ParseSqrtCall},
    {fnStdDev, &P::ParseStdDevCall},
    {fnStmtResult, &P::ParseStmtResultCall},
    {fnSubstring, &P::ParseSubstringCall},
    {fnSum, &P::ParseSumCall},
    {fnTan, &P::ParseTanCall},
    {fnTrim, &P::ParseTrimCall},
    {fnAllTrim, &P::ParseAllTrimCall},
    {fnLTrim, &P::ParseLTrimCall},
    {fnRTrim, &P::ParseRTrimCall},
    {fnTrunc, &P::ParseTruncCall},
    {fnUpper, &P::ParseUpperCall},
};
// Only the number of entries is checked here, so each id must be listed once: of two entries with
// the same id, the later one would win in the constructor.
static_assert(std::size(kFunctionRoutines) == 79, "one routine per named function id");

}  // namespace

// The three id arrays are filled first from the vocabulary, then the handler arrays, which start
// out all null. An id that no table or registration covers therefore keeps a null handler.
TQLXExprParser::TQLXExprParser()
    : functionIds_(FunctionNameIds),
      statementIds_(StatementFirstWordIds),
      proceduralIds_(ProceduralWordIds) {
  for (const FunctionRoutine& entry : kFunctionRoutines)
    functionHandlers_[entry.Id - FirstFunctionId] = entry.Routine;
  // Builds the filter that LookupFunctionId consults. A name such as ABS sets bit 3 of entry 0.
  // Names must start with A to Z in upper case and be shorter than 32 characters, or the index or
  // the shift would leave its range.
  for (std::string_view name : FunctionNames)
    functionNameShapes_[name[0] - 'A'] |= UInt32{1} << name.size();
  // The statement and procedural routines are registered by their grammars.
  RegisterProceduralHandlers();
  RegisterDefinitionHandlers();
}

TQLXExprParser::~TQLXExprParser() = default;

// The expression is set before the first token is read, so that an error raised by that read
// already reaches it through ReportParseError. Resetting the depth gives each text the full
// nesting allowance.
void TQLXExprParser::BeginParse(TQLXCompiledExpr& expr) {
  expr_ = &expr;
  depth_ = 0;
  // The lexer gets a view cut to TextLength, not a copy, which is why the text must stay unchanged
  // during the parse.
  BeginText(std::string_view(expr.Text()).substr(0, static_cast<size_t>(expr.TextLength())));
  NextToken();
}

TQLXOperationId TQLXExprParser::LookupFunctionId() const {
  // Other token kinds may carry delimiters and doubled quotes, so they are searched by their
  // cleaned value and skip the shape filter.
  if (TokenKind() != lxIdentifier)
    return LookupWordId(FunctionNames, functionIds_, GetTokenValue());
  // Most names are no function: their first letter and length tell at once.
  std::string_view name = TokenTextView();
  char first = name[0];
  if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
  // The length test must come before the shift, because shifting a 32-bit value by 32 or more is
  // undefined. The filter can only rule names out: a five-letter word in P passes if some function
  // name has that shape, and the search below decides.
  if (first < 'A' || first > 'Z' || name.size() >= 32 ||
      (functionNameShapes_[first - 'A'] & (UInt32{1} << name.size())) == 0)
    return 0;
  return LookupWordId(FunctionNames, functionIds_, name);
}

TQLXOperationId TQLXExprParser::LookupStatementId() const {
  return LookupWordId(StatementFirstWords, statementIds_, GetTokenValue());
}

TQLXOperationId TQLXExprParser::LookupProceduralId() const {
  return LookupWordId(ProceduralWords, proceduralIds_, GetTokenValue());
}

// The range test keeps the offset inside the array, so callers may pass any id and need only test
// the result for null.
TQLXExprParser::TQLXGrammarRoutine TQLXExprParser::FunctionHandler(TQLXOperationId id) const {
  if (id < FirstFunctionId || id > LastFunctionId) return nullptr;
  return functionHandlers_[id - FirstFunctionId];
}

TQLXExprParser::TQLXGrammarRoutine TQLXExprParser::StatementHandler(TQLXOperationId id) const {
  if (id < FirstStatementId || id > LastStatementId) return nullptr;
  return statementHandlers_[id - FirstStatementId];
}

TQLXExprParser::TQLXGrammarRoutine TQLXExprParser::ProceduralHandler(TQLXOperationId id) const {
  if (id < FirstProceduralId || id > LastProceduralId) return nullptr;
  return proceduralHandlers_[id - FirstProceduralId];
}

// Must be called while the token the node stands for is still current. For a procedural statement
// only the line comes from the saved mark; column and position still come from the current token.
TQLXExprTokenPtr TQLXExprParser::NewNode(UInt8 kind, TQLXOperationId op) const {
  auto node = std::make_unique<TQLXExprToken>(kind, op);
  node->Line = kind == nkProceduralStatement ? StatementLine() : TokenLine();
  node->Column = TokenColumn();
  node->Position = TokenStart();
  return node;
}

// Without an expression, as before the first BeginParse, this returns and RaiseParseError raises
// the error itself.
void TQLXExprParser::ReportParseError(const std::string& message, Int32 line, Int32 column) {
  if (expr_ != nullptr) expr_->RaiseError(message, line, column);
}

// A routine may start at depth 9996, which brings the count to exactly 10000; at 9997 it is
// refused. The saved count also undoes whatever Deepen adds later.
TQLXExprParser::DepthGuard::DepthGuard(TQLXExprParser& parser)
    : parser_(parser), saved_(parser.depth_) {
  // Checked before counting: a constructor that raises runs no destructor.
  if (parser_.depth_ > MaxParseDepth - ParseRoutineDepth) parser_.DepthError();
  parser_.depth_ += ParseRoutineDepth;
}

// Counting before the check is fine here, unlike in the constructor: the guard already exists, so
// its destructor resets the count when the error unwinds.
void TQLXExprParser::DepthGuard::Deepen(Int32 levels) {
  parser_.depth_ += levels;
  if (parser_.depth_ > MaxParseDepth) parser_.DepthError();
}

void TQLXExprParser::DepthError() {
  // The guard that raised restores the count as the error unwinds.
  InvalidError("expression nested too deeply");
}

void TQLXExprParser::MoveItems(TQLXExprToken& node, std::vector<TQLXExprTokenPtr>& items) {
  // Takes the new total, not the increment: 3 items held and 2 to add ask for 5.
  node.GrowItems(node.Count() + static_cast<Int32>(items.size()));
  for (TQLXExprTokenPtr& item : items) node.AddItem(std::move(item));
  // The moved pointers are null by now; clearing removes them so the caller's list is empty again.
  items.clear();
}

}  // namespace qlx
