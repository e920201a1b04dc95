// TQLXExprParser: the hand-written recursive-descent SQL parser.
//
// A parser belongs to a session and is reused for every text the session
// compiles: BeginParse takes the compiled expression that holds the text,
// then one entry (ParseExpression, ParseQuery, or a statement entry) builds
// the tree. Compile errors go through the expression's RaiseError (error 700
// with line and column); the first error ends the parse and every partly
// built node is freed on the way out (grammar routines build into owning
// locals).
//
// Nesting is bounded by one count: a grammar routine that may recurse
// counts ParseRoutineDepth for as long as it runs, and an operator that a
// loop stacks onto a chain counts one (it deepens the tree, not the stack).
// A text past MaxParseDepth is refused with a compile error instead of
// exhausting the stack, here or in the recursive walks of later stages.
//
// Thread safety: one thread at a time; the word tables it searches are
// shared and read-only.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "qlxexpr.h"
#include "qlxlexer.h"
#include "qlxvocab.h"

namespace qlx {

class TQLXCompiledExpr;

// The nesting bound. Routine frames cost more than chain operators because
// they hold stack: a bracket level costs about 32, so some 300 nested
// brackets fit (still about 2 MB of stack in an address-sanitized build), as
// does a chain of some 9,900 operators.
inline constexpr Int32 ParseRoutineDepth = 4;
inline constexpr Int32 MaxParseDepth = 10000;

class TQLXExprParser : public TQLXLexer {
 public:
  // A grammar routine of the handler tables: takes the parse flags, returns
  // the node it built, with the current token on its first word.
  using TQLXGrammarRoutine = TQLXExprTokenPtr (TQLXExprParser::*)(TQLXParseFlags flags);

  TQLXExprParser();
  ~TQLXExprParser() override;

  // Starts a parse of the expression's text and reads the first token.
  // REQUIRES: expr outlives the parse and its text is not changed meanwhile.
  void BeginParse(TQLXCompiledExpr& expr);
  TQLXCompiledExpr* Expr() const { return expr_; }

  // Ids of the current token's value in the searched word tables, 0 when absent.
  TQLXOperationId LookupFunctionId() const;
  TQLXOperationId LookupStatementId() const;
  TQLXOperationId LookupProceduralId() const;
  // The handler of an id of the family, nil for an id without one.
  TQLXGrammarRoutine FunctionHandler(TQLXOperationId id) const;
  TQLXGrammarRoutine StatementHandler(TQLXOperationId id) const;
  TQLXGrammarRoutine ProceduralHandler(TQLXOperationId id) const;

  // A node of the kind and op at the current token (a procedural statement
  // node takes the line saved by MarkStatementLine).
  TQLXExprTokenPtr NewNode(UInt8 kind, TQLXOperationId op) const;

  // ----- Expression grammar ------------------------------------------------

  // One full expression; nothing may follow it.
  TQLXExprTokenPtr ParseExpression(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseDisjunction(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseConjunction(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseNegation(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseComparison(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseAdditive(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseTerm(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseUnary(TQLXParseFlags flags);
  TQLXExprTokenPtr ParsePrimary(TQLXParseFlags flags);
  // Refuses the column wildcard as an operand.
  void CheckNoWildcard(const TQLXExprToken* node);
  // Reads an interval qualifier when one follows and sets the node's type
  // from it; false when none follows.
  bool ParseIntervalQualifier(TQLXExprToken& node);

  // ----- Query grammar -----------------------------------------------------

  // A query; the current token is SELECT or TABLE.
  TQLXExprTokenPtr ParseQuery(TQLXParseFlags flags);
  void ParseSelectItem(TQLXExprToken& item, TQLXParseFlags flags);
  TQLXExprTokenPtr ParseTableReference(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseTableName(TQLXParseFlags flags);
  void ParseCorrelationName(TQLXExprToken& node, bool required);
  // A query reads the set operators after it when it leads a chain (the
  // first query, or the first one inside an operand's parentheses); an
  // operand in the chain reads none, so A op1 B op2 C links B and C to A's
  // chain in turn and does not nest C inside B's operation.
  enum class TSetChainRole { Lead, Operand };
  TQLXExprTokenPtr ParseQuery(TQLXParseFlags flags, TSetChainRole role);
  // The operands after a lead query, each linked to the one before it; an
  // operand in parentheses ends the chain.
  TQLXExprTokenPtr ParseSetChain(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseSetOperation(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseSetOperand(TQLXParseFlags flags, TQLXOperationId op);
  TQLXExprTokenPtr ParseJoinCondition(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseWhereCondition(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseHavingCondition(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseGroupByItem();
  TQLXExprTokenPtr ParseOrderByItem();
  TQLXExprTokenPtr ParseRangeClause(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseColumnReference(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseNameOrUserFunction(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseProcedureCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseCollationName();
  // Fills a data-type node (kind 20) from the type written at the current token.
  void ParseDataType(TQLXExprToken& node, TQLXParseFlags flags, bool lengthRequired);
  // Appends the four format items of CAST, IMPORT and EXPORT.
  void ParseCastFormat(TQLXExprToken& node);
  // Appends the COLLATE item (nil with pfNoCollate or without COLLATE) and,
  // with pfOrdering, the direction item.
  void ParseCollateAndOrder(TQLXExprToken& node, TQLXParseFlags flags);
  // Name nodes of cursors (kind 18) and statements (kind 48).
  TQLXExprTokenPtr ParseCursorName();
  TQLXExprTokenPtr ParseStatementName();

  // ----- Built-in function calls (current token on the function name) ------

  TQLXExprTokenPtr ParseAbortedCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseAbsCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseAcosCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseAsinCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseAtanCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseAtan2Call(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseAvgCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseBofCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseCardinalityCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseCastCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseCeilingCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseCoalesceCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseColumnCountCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseColumnNameCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseConcatCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseCosCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseCotCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseCountCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseCurrentComputerCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseCurrentDatabaseCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseCurrentDateCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseCurrentGuidCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseCurrentTimeCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseCurrentTimestampCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseCurrentUserCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseCurrentVersionCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseDegreesCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseEofCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseErrorCodeCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseErrorMsgCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseExistsCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseExpCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseExtractCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseFloorCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseCaseCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseIfNullCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseIfCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseInTransactionCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseLastIdentityCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseLeftCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseLengthCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseListCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseLoadingUpdatesCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseLnCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseLog10Call(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseLowerCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseMaxCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseMinCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseNullIfCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseOccursCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseOperationCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParsePiCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParsePositionCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParsePowerCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseQuotedStrCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseRadiansCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseRandCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseRepeatCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseReplaceCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseRightCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseRoundCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseRowCountCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseRowsAffectedCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseRunSumCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseSensitiveCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseSignCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseSinCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseSqrtCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseStdDevCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseStmtResultCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseSubstringCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseSumCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseTanCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseTrimCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseAllTrimCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseLTrimCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseRTrimCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseTruncCall(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseUpperCall(TQLXParseFlags flags);

 protected:
  // Hands the error to the compiled expression, which raises error 700.
  void ReportParseError(const std::string& message, Int32 line, Int32 column) override;

  // Counts one nesting level for as long as it lives; Deepen counts one more
  // for an operator stacked onto a chain. Over MaxParseDepth: compile error.
  class DepthGuard {
   public:
    explicit DepthGuard(TQLXExprParser& parser);
    ~DepthGuard() { parser_.depth_ = saved_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    void Deepen(Int32 levels = 1);

   private:
    TQLXExprParser& parser_;
    Int32 saved_;
  };

 private:
  [[noreturn]] void DepthError();
  // Items parsed into a local list are moved into the node with one growth
  // of its item array.
  static void MoveItems(TQLXExprToken& node, std::vector<TQLXExprTokenPtr>& items);

  // Expression helpers.
  enum class ChainLevel { Or, And, Additive, Term };
  TQLXExprTokenPtr ParseChain(TQLXParseFlags flags, ChainLevel level);
  TQLXExprTokenPtr ParseChainOperand(TQLXParseFlags flags, ChainLevel level);
  TQLXOperationId ChainOperator(ChainLevel level, bool& bars) const;
  TQLXExprTokenPtr ParseIdentifierPrimary(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseParenthesized(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseNumberConstant();
  TQLXExprTokenPtr ParseTypedStringConstant(Int32 dataType, std::string_view what);
  TQLXExprTokenPtr ParseIntervalConstant();
  TQLXExprTokenPtr ParseCharCodeConstant();
  TQLXExprTokenPtr ParseSubquery(TQLXParseFlags flags);
  TQLXExprTokenPtr ParsePredicate(TQLXExprTokenPtr left, TQLXParseFlags flags);
  void ParseInList(TQLXExprToken& predicate, TQLXParseFlags flags);
  void NegateConstant(TQLXExprToken& constant, Int32 signStart, Int32 signLine, Int32 signColumn);
  // Query helpers.
  TQLXExprTokenPtr ParseFromList(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseReferenceList(bool orderBy);
  bool AtSetOperator() const;
  // Function-call helpers.
  TQLXExprTokenPtr BeginCall(TQLXOperationId id, Int32 dataType);
  void CheckAggregates(TQLXParseFlags flags);
  void ExpectSeparator(std::string_view keyword);
  bool AcceptSeparator(std::string_view keyword);
  TQLXExprTokenPtr ParseArgument(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseFullArgument(TQLXParseFlags flags);
  TQLXExprTokenPtr ParsePrimaryArgument(TQLXParseFlags flags);
  TQLXExprTokenPtr ParseOneArgumentCall(TQLXParseFlags flags, TQLXOperationId id, Int32 dataType);
  TQLXExprTokenPtr ParseTwoArgumentCall(TQLXParseFlags flags, TQLXOperationId id, Int32 dataType,
                                        std::string_view keyword, bool full);
  TQLXExprTokenPtr ParseOptionalSecondCall(TQLXParseFlags flags, TQLXOperationId id, Int32 dataType,
                                           std::string_view keyword, bool primarySecond);
  TQLXExprTokenPtr ParseNoArgumentCall(TQLXOperationId id, Int32 dataType, Int32 subType = 0);
  TQLXExprTokenPtr ParseNameArgumentCall(TQLXOperationId id, Int32 dataType, bool statement);
  TQLXExprTokenPtr ParseSimpleAggregateCall(TQLXParseFlags flags, TQLXOperationId id,
                                            bool distinctAllowed);
  TQLXExprTokenPtr ParseCurrentDateTimeCall(TQLXOperationId id, Int32 dataType);
  TQLXExprTokenPtr ParseTrimVariantCall(TQLXParseFlags flags, TQLXOperationId id);
  TQLXExprTokenPtr ParseIfForm(TQLXParseFlags argumentFlags, TQLXOperationId id);
  TQLXExprTokenPtr NewBlankConstant() const;

  // Statement entries, blocks, routine headers and procedural statements.
#include "qlxparser_statements.inc"
  // Definition building blocks and the data-definition, data-manipulation
  // and administration statements.
#include "qlxparser_definitions.inc"

  TQLXCompiledExpr* expr_ = nullptr;
  Int32 depth_ = 0;
  std::array<TQLXOperationId, std::tuple_size_v<decltype(FunctionNames)>> functionIds_{};
  // Bit n of entry c: some function name of n characters starts with letter c.
  std::array<UInt32, 26> functionNameShapes_{};
  std::array<TQLXGrammarRoutine, FunctionIdCount> functionHandlers_{};
  std::array<TQLXOperationId, std::tuple_size_v<decltype(StatementFirstWords)>> statementIds_{};
  std::array<TQLXGrammarRoutine, StatementIdCount> statementHandlers_{};
  std::array<TQLXOperationId, std::tuple_size_v<decltype(ProceduralWords)>> proceduralIds_{};
  std::array<TQLXGrammarRoutine, ProceduralIdCount> proceduralHandlers_{};
};

}  // namespace qlx
