// Expression grammar: eight routines of rising precedence, from OR down to
// the primaries (literals, names, calls, subqueries, brackets, row values).
#include <charconv>
#include <limits>

#include "qlxcompiler.h"
#include "qlxliteral.h"
#include "qlxparser.h"
#include "qlxstring.h"
#include "qlxtype.h"

namespace qlx {

namespace {

constexpr Int32 kBoolean = DT_BOOLEAN;

// Recognizes the node that ParsePrimary builds for a star. Null is accepted and is not a wildcard.
bool IsWildcard(const TQLXExprToken* node) {
  return node != nullptr && node->Kind == nkColumn && node->Name == "*";
}

// Types whose literal text takes a leading minus sign.
bool IsSignedConstantType(Int32 dataType) {
  return dataType == DT_SMALLINT || dataType == DT_INTEGER || dataType == DT_BIGINT ||
         dataType == DT_FLOAT || dataType == DT_DECIMAL || dataType == DT_YEARMONTH_INTERVAL ||
         dataType == DT_DAYTIME_INTERVAL;
}

}  // namespace

TQLXExprTokenPtr TQLXExprParser::ParseExpression(TQLXParseFlags flags) {
  // The one entry that insists on using up the whole text. The levels below stop at the first
  // token they cannot use, so a stray word, as in a + 1 b, is caught only here.
  TQLXExprTokenPtr node = ParseDisjunction(flags);
  if (TokenKind() != lxEnd) ExpectedError("end of expression");
  return node;
}

// Called on a left operand once an operator has been seen after it. A star alone is fine where
// pfColumnWildcard permits it, but * + 1 is not, and that shows only when the plus arrives. Right
// operands need no such call, as the flag is removed before they are parsed.
void TQLXExprParser::CheckNoWildcard(const TQLXExprToken* node) {
  if (IsWildcard(node)) InvalidError("columns wildcard (*) not allowed");
}

TQLXExprTokenPtr TQLXExprParser::ParseDisjunction(TQLXParseFlags flags) {
  return ParseChain(flags, ChainLevel::Or);
}

TQLXExprTokenPtr TQLXExprParser::ParseConjunction(TQLXParseFlags flags) {
  return ParseChain(flags, ChainLevel::And);
}

TQLXExprTokenPtr TQLXExprParser::ParseAdditive(TQLXParseFlags flags) {
  return ParseChain(flags, ChainLevel::Additive);
}

TQLXExprTokenPtr TQLXExprParser::ParseTerm(TQLXParseFlags flags) {
  return ParseChain(flags, ChainLevel::Term);
}

TQLXExprTokenPtr TQLXExprParser::ParseChainOperand(TQLXParseFlags flags, ChainLevel level) {
  // Gives the next tighter level, which is what sets precedence: in 1 + 2 * 3 the additive chain
  // asks for a term, and the term takes 2 * 3 whole. OR and AND have NOT and the comparisons
  // between them and the arithmetic.
  switch (level) {
    case ChainLevel::Or:
      return ParseConjunction(flags);
    case ChainLevel::And:
      return ParseNegation(flags);
    case ChainLevel::Additive:
      return ParseTerm(flags);
    case ChainLevel::Term:
      break;
  }
  return ParseUnary(flags);
}

// The operator of the level at the current token, or 0. Concatenation is two
// bars in a row and shares the addition operator.
TQLXOperationId TQLXExprParser::ChainOperator(ChainLevel level, bool& bars) const {
  bars = false;
  switch (level) {
    case ChainLevel::Or:
      return IsKeyword("OR") ? opOr : opNone;
    case ChainLevel::And:
      return IsKeyword("AND") ? opAnd : opNone;
    case ChainLevel::Additive:
      if (IsSymbol('+')) return opAdd;
      if (IsSymbol('-')) return opSubtract;
      // One bar is enough to report an operator here. The caller must then demand the second bar,
      // so a lone a | b fails there.
      bars = IsSymbol('|');
      return bars ? opAdd : opNone;
    case ChainLevel::Term:
      break;
  }
  if (IsSymbol('*')) return opMultiply;
  if (IsSymbol('/')) return opDivide;
  return IsKeyword("MOD") ? opMod : opNone;
}

// A left-associative level: a - b - c is (a - b) - c. Each operator stacks
// one level onto the tree, and counts one towards the nesting bound.
TQLXExprTokenPtr TQLXExprParser::ParseChain(TQLXParseFlags flags, ChainLevel level) {
  DepthGuard depth(*this);
  TQLXExprTokenPtr left = ParseChainOperand(flags, level);
  // OR and AND give a Boolean whatever their operands are; this picks the type rule used in the
  // loop.
  const bool logical = level == ChainLevel::Or || level == ChainLevel::And;
  for (;;) {
    bool bars;
    TQLXOperationId op = ChainOperator(level, bars);
    // With no operator at this level the operand goes back untouched, which is how a single name
    // passes up through all the levels without extra nodes.
    if (op == opNone) return left;
    CheckNoWildcard(left.get());
    // The loop does not recurse, so the guard alone would count a long a + b + c + d as one level
    // although its tree is three deep. Deepen makes the bound apply to such chains too.
    depth.Deepen();
    TQLXExprTokenPtr node = NewNode(nkBinaryOperator, op);
    // Logical operators are Boolean; arithmetic starts from its left operand's type.
    node->SetDataType(logical ? kBoolean : left->DataType());
    NextToken();
    if (bars) ExpectSymbol('|');
    // The left operand is moved away here, so its data type has to be read before this point.
    node->SetLeft(std::move(left));
    node->SetRight(ParseChainOperand(flags.Without(pfColumnWildcard), level));
    left = std::move(node);
  }
}

TQLXExprTokenPtr TQLXExprParser::ParseNegation(TQLXParseFlags flags) {
  DepthGuard depth(*this);
  // Binds looser than comparison and tighter than AND: NOT a = b AND c is (NOT (a = b)) AND c. One
  // NOT is taken; its operand is a comparison, not another negation.
  if (!IsKeyword("NOT")) return ParseComparison(flags);
  TQLXExprTokenPtr node = NewNode(nkUnaryOperator, opNot);
  node->SetDataType(kBoolean);
  NextToken();
  node->SetLeft(ParseComparison(flags.Without(pfColumnWildcard)));
  return node;
}

TQLXExprTokenPtr TQLXExprParser::ParseComparison(TQLXParseFlags flags) {
  DepthGuard depth(*this);
  TQLXExprTokenPtr left = ParseAdditive(flags);
  // All three signs must be looked at before NextToken, since the second character is judged by
  // which one came first. For <= the first is <, then > is tried and fails, then = fits and gives
  // opLessOrEqual.
  bool equal = IsSymbol('=');
  bool less = IsSymbol('<');
  if (!equal && !less && !IsSymbol('>')) return ParsePredicate(std::move(left), flags);
  // Comparisons do not chain: one at most, then back to the caller.
  CheckNoWildcard(left.get());
  TQLXExprTokenPtr node = NewNode(nkBinaryOperator, opEqual);
  node->SetDataType(kBoolean);
  NextToken();
  if (!equal) {
    // Two-character operators are two lexemes: "< >", "<>" and "><" all mean not equal.
    if (AcceptSymbol(less ? '>' : '<'))
      node->Op = opNotEqual;
    else if (AcceptSymbol('='))
      node->Op = less ? opLessOrEqual : opGreaterOrEqual;
    else
      node->Op = less ? opLess : opGreater;
  }
  node->SetLeft(std::move(left));
  // The right side is an additive expression, so in a < b < c the second sign is left unread and
  // the whole text is then refused by ParseExpression.
  node->SetRight(ParseAdditive(flags.Without(pfColumnWildcard)));
  return node;
}

// Rules 4 to 11 of the comparison level: the predicates, or e unchanged.
TQLXExprTokenPtr TQLXExprParser::ParsePredicate(TQLXExprTokenPtr left, TQLXParseFlags flags) {
  const TQLXParseFlags rest = flags.Without(pfColumnWildcard);
  TQLXExprTokenPtr node;
  if (IsKeyword("NOT")) {
    // With this flag NOT NULL is left for the caller to read as its own clause, and neither word
    // is consumed. Without it the same words raise an error, since only BETWEEN, LIKE or IN may
    // follow NOT here.
    if (flags.Has(pfStopAtNotNull) && PeekKeyword("NULL")) return left;
    NextToken();
    CheckNoWildcard(left.get());
    node = NewNode(nkPredicate, opNone);
    node->SetDataType(kBoolean);
    node->AddItem(std::move(left));
    if (AcceptKeyword("BETWEEN")) {
      node->Op = opNotBetween;
      // Bounds are read at the additive level because that level does not take AND. In a NOT
      // BETWEEN 1 AND 2 AND b the first AND separates the bounds and the second is left to the
      // conjunction.
      node->AddItem(ParseAdditive(rest));
      ExpectKeyword("AND");
      node->AddItem(ParseAdditive(rest));
    } else if (AcceptKeyword("LIKE")) {
      node->Op = opNotLike;
      node->AddItem(ParseAdditive(rest));
      // The escape character is a third item that exists only when written, so readers must check
      // the item count before using it.
      if (AcceptKeyword("ESCAPE")) node->AddItem(ParsePrimary(rest));
    } else if (AcceptKeyword("IN")) {
      node->Op = opNotIn;
      ParseInList(*node, rest);
    } else {
      ExpectedError("BETWEEN, LIKE, IN");
    }
    return node;
  }
  // At most one of these four is true. They are worked out before NextToken because the branches
  // below need to know the word after it has been passed.
  bool like = IsKeyword("LIKE");
  bool between = !like && IsKeyword("BETWEEN");
  bool in = !like && !between && IsKeyword("IN");
  bool is = !like && !between && !in && IsKeyword("IS");
  if (like || between || in || is) {
    CheckNoWildcard(left.get());
    // IS starts as opNone, because the choice between IS NULL and IS NOT NULL needs the words that
    // follow.
    node = NewNode(nkPredicate, like ? opLike : between ? opBetween : in ? opIn : opNone);
    node->SetDataType(kBoolean);
    node->AddItem(std::move(left));
    NextToken();
    if (like) {
      node->AddItem(ParseAdditive(rest));
      if (AcceptKeyword("ESCAPE")) node->AddItem(ParsePrimary(rest));
    } else if (between) {
      node->AddItem(ParseAdditive(rest));
      ExpectKeyword("AND");
      node->AddItem(ParseAdditive(rest));
    } else if (in) {
      ParseInList(*node, rest);
    } else {
      if (IsKeyword("NULL")) {
        node->Op = opIsNull;
      } else if (IsKeyword("NOT")) {
        NextToken();
        if (!IsKeyword("NULL")) ExpectedError("NULL");
        node->Op = opIsNotNull;
      } else {
        ExpectedError("NULL, NOT");
      }
      // Both IS branches arrive with NULL as the current token. The node made here therefore sits
      // at that word, and the single NextToken below passes it for both. The constant gives the
      // predicate a second operand like the others have; its data type is left unset.
      TQLXExprTokenPtr null = NewNode(nkConstant, opNone);
      null->Text = "NULL";
      node->AddItem(std::move(null));
      NextToken();
    }
    return node;
  }
  bool contains = IsKeyword("CONTAINS");
  if (contains || IsKeyword("DOES")) {
    CheckNoWildcard(left.get());
    // The operator is recognized first and refused afterwards, so where it is not permitted the
    // message names the operator instead of complaining about a stray word.
    if (!flags.Has(pfContains)) InvalidError("CONTAINS and DOES NOT CONTAIN operators not allowed");
    node = NewNode(nkPredicate, contains ? opContains : opNotContains);
    node->SetDataType(kBoolean);
    node->AddItem(std::move(left));
    NextToken();
    if (!contains) {
      ExpectKeyword("NOT");
      ExpectKeyword("CONTAIN");
    }
    if (AcceptKeyword("ANY")) node->Op = contains ? opContainsAny : opNotContainsAny;
    // Takes one primary only: after CONTAINS 'x' a plus sign is not read as part of the search
    // text.
    node->AddItem(ParsePrimary(rest));
    return node;
  }
  return left;
}

// Appends to a predicate that already holds the tested value at item 0, so a IN (1, 2, 3) ends
// with four items. An empty pair of parentheses is accepted and adds none. A subquery is read as
// an ordinary element and becomes a single item.
void TQLXExprParser::ParseInList(TQLXExprToken& predicate, TQLXParseFlags flags) {
  ExpectSymbol('(');
  if (AcceptSymbol(')')) return;
  std::vector<TQLXExprTokenPtr> items;
  do {
    items.push_back(ParseAdditive(flags));
  } while (AcceptSymbol(','));
  ExpectSymbol(')');
  MoveItems(predicate, items);
}

TQLXExprTokenPtr TQLXExprParser::ParseUnary(TQLXParseFlags flags) {
  DepthGuard depth(*this);
  // A plus sign leaves no trace in the tree. After either sign a primary is required, so - - 5 is
  // refused while -(-5) is accepted.
  if (AcceptSymbol('+')) return ParsePrimary(flags.Without(pfColumnWildcard));
  if (!IsSymbol('-')) return ParsePrimary(flags);
  // Made before the sign is passed, to keep its position. For a constant the node is dropped
  // again, but its position still serves the error message in NegateConstant.
  TQLXExprTokenPtr node = NewNode(nkUnaryOperator, opNegate);
  NextToken();
  TQLXExprTokenPtr operand = ParsePrimary(flags.Without(pfColumnWildcard));
  if (operand->Kind == nkConstant) {
    NegateConstant(*operand, node->Position, node->Line, node->Column);
    return operand;
  }
  node->SetLeft(std::move(operand));
  return node;
}

// A minus sign before a constant is folded into its text. Signs toggle, so
// -(-5) is 5; a constant whose literal takes no sign (text, bytes, Boolean,
// NULL, dates and times) cannot be negated.
void TQLXExprParser::NegateConstant(TQLXExprToken& constant, Int32 signStart, Int32 signLine,
                                    Int32 signColumn) {
  if (!IsSignedConstantType(constant.DataType())) {
    // Cuts the source from the sign up to the token after the constant, for the message. Positions
    // count from 1: with the sign at 8 and the next token at 13 this takes 5 characters starting
    // at index 7, and the trailing blank is trimmed.
    std::string_view written = Text().substr(signStart - 1, TokenStart() - signStart);
    RaiseParseError(FormatText("Invalid expression %s found, %s",
                               {TrimBlanksAndLineBreaks(written),
                                "minus sign not allowed before a non-numeric constant"}),
                    signLine, signColumn);
  }
  if (!constant.Text.empty() && constant.Text[0] == '-')
    constant.Text.erase(0, 1);
  else
    constant.Text.insert(0, 1, '-');
}

// Decides by the kind of the current token alone, and each branch leaves the token after the
// primary as the current one. Single-character symbols act as their own kind, which is why they
// stand beside the lx names.
QLX_BEGIN_STRING_CONCAT
TQLXExprTokenPtr TQLXExprParser::ParsePrimary(TQLXParseFlags flags) {
  DepthGuard depth(*this);
  switch (TokenKind()) {
    case lxIdentifier:
      return ParseIdentifierPrimary(flags);
    case lxQuotedIdentifier:
      // A quoted name skips the keyword tests, so a column called "NULL" or "DATE" can be reached
      // by quoting it.
      return ParseColumnReference(flags);
    case lxString: {
      TQLXExprTokenPtr node = NewNode(nkConstant, opNone);
      node->Text = GetTokenValue();
      node->SetDataType(DT_CHAR);
      node->SetLength(static_cast<Int32>(node->Text.size()));
      NextToken();
      return node;
    }
    case lxCharCode:
      return ParseCharCodeConstant();
    case lxInteger:
    case lxReal:
      return ParseNumberConstant();
    case lxHexString: {
      TQLXExprTokenPtr node = NewNode(nkConstant, opNone);
      node->Text = GetTokenValue();
      node->SetDataType(DT_BYTE);
      // The text holds two hexadecimal digits for each byte: four digits give a length of 2.
      node->SetLength(static_cast<Int32>(node->Text.size() / 2));
      NextToken();
      return node;
    }
    case '(':
      return ParseParenthesized(flags);
    case '*': {
      if (!flags.Has(pfColumnWildcard)) InvalidError("columns wildcard (*) not allowed");
      TQLXExprTokenPtr node = NewNode(nkColumn, opNone);
      node->Name = "*";
      node->AddItem(nullptr);
      node->AddItem(nullptr);
      NextToken();
      return node;
    }
    case '?': {
      if (!flags.Has(pfParameters)) InvalidError("dynamic parameter references not allowed");
      TQLXExprTokenPtr node = NewNode(nkDynamicParameter, opNone);
      NextToken();
      return node;
    }
    default:
      ExpectedError("expression");
  }
}
QLX_END_STRING_CONCAT

TQLXExprTokenPtr TQLXExprParser::ParseIdentifierPrimary(TQLXParseFlags flags) {
  // The order of tests matters: reserved words first, then the functions with grammar of their
  // own, and plain names last. An unquoted DATE is therefore taken as the start of a date constant
  // and fails if no string follows.
  if (IsKeyword("TRUE") || IsKeyword("FALSE") || IsKeyword("NULL")) {
    TQLXExprTokenPtr node = NewNode(nkConstant, opNone);
    node->Text = GetTokenText();
    // NULL has no type of its own, so its data type stays unset.
    if (!IsKeyword("NULL")) node->SetDataType(kBoolean);
    NextToken();
    return node;
  }
  if (IsKeyword("DATE")) return ParseTypedStringConstant(DT_DATE, "date constant");
  if (IsKeyword("TIME")) return ParseTypedStringConstant(DT_TIME, "time constant");
  if (IsKeyword("TIMESTAMP")) return ParseTypedStringConstant(DT_TIMESTAMP, "timestamp constant");
  if (IsKeyword("INTERVAL")) return ParseIntervalConstant();
  if (IsKeyword("SELECT") || IsKeyword("TABLE")) return ParseSubquery(flags);
  if (TQLXOperationId id = LookupFunctionId()) {
    // A function id without a registered routine is no error; the name then falls through to the
    // ordinary name or user function reading.
    if (TQLXGrammarRoutine routine = FunctionHandler(id)) return (this->*routine)(flags);
  }
  return ParseNameOrUserFunction(flags);
}

TQLXExprTokenPtr TQLXExprParser::ParseSubquery(TQLXParseFlags flags) {
  if (!flags.Has(pfQueries)) InvalidError("query expression not allowed");
  // INTO is not permitted inside a subquery. Parameters may be switched on for it by
  // pfSubqueryParameters even when the surrounding expression does not have them.
  TQLXParseFlags queryFlags = flags.Without(pfInto);
  if (flags.Has(pfSubqueryParameters)) queryFlags |= pfParameters;
  // The mark must be set before the first word of the query is passed and taken back right after
  // its end, so that Text receives the source of this subquery alone. Each push needs its pop, as
  // subqueries nest.
  PushTextMark();
  TQLXExprTokenPtr query = ParseQuery(queryFlags);
  query->Text = PopTextMark();
  return query;
}

TQLXExprTokenPtr TQLXExprParser::ParseTypedStringConstant(Int32 dataType, std::string_view what) {
  // The string is stored as written; whether it is a valid date or time is not examined here.
  TQLXExprTokenPtr node = NewNode(nkConstant, opNone);
  node->SetDataType(dataType);
  NextToken();
  if (!IsString()) ExpectedError(what);
  node->Text = GetTokenValue();
  NextToken();
  return node;
}

TQLXExprTokenPtr TQLXExprParser::ParseIntervalConstant() {
  TQLXExprTokenPtr node = NewNode(nkConstant, opNone);
  NextToken();
  if (!IsString()) ExpectedError("interval constant");
  node->Text = GetTokenValue();
  NextToken();
  // Unlike the other typed constants, an interval needs its qualifier, which also supplies the
  // type and the subtype. INTERVAL '5' alone is an error.
  if (!ParseIntervalQualifier(*node))
    ExpectedError("YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND");
  return node;
}

TQLXExprTokenPtr TQLXExprParser::ParseCharCodeConstant() {
  std::string_view text = TokenTextView();
  UInt8 code = 0;
  if (text.empty() || text[0] != '#' || !CharCodeLiteralToByte(text, code))
    ExpectedError("character constant");
  TQLXExprTokenPtr node = NewNode(nkConstant, opNone);
  // Assigned by count, so that a code of 0 still gives a text of one character instead of an empty
  // one.
  node->Text.assign(1, static_cast<char>(code));
  node->SetDataType(DT_CHAR);
  node->SetLength(1);
  NextToken();
  return node;
}

// Integers take the smallest of Integer, BigInt and Float that holds them;
// a real literal is always a Float. Read without the process locale.
TQLXExprTokenPtr TQLXExprParser::ParseNumberConstant() {
  std::string_view text = TokenTextView();
  Int32 dataType = 0;
  if (TokenKind() == lxInteger) {
    Int64 value = 0;
    // An overflow makes from_chars report an error, so the type stays 0 and the floating-point
    // reading below is tried. 2147483647 is Integer, 2147483648 is BigInt and 9223372036854775808
    // is Float. The sign is added later without a new choice, so -2147483648 stays BigInt.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size())
      dataType = value <= std::numeric_limits<Int32>::max() ? DT_INTEGER : DT_BIGINT;
  }
  double real = 0;
  if (dataType == 0 && LiteralToDouble(text, real)) dataType = DT_FLOAT;
  if (dataType == 0) ExpectedError("numeric constant");
  TQLXExprTokenPtr node = NewNode(nkConstant, opNone);
  node->Text.assign(text);
  node->SetDataType(dataType);
  NextToken();
  return node;
}

TQLXExprTokenPtr TQLXExprParser::ParseParenthesized(TQLXParseFlags flags) {
  NextToken();
  TQLXParseFlags inner = flags.Without(pfRowValueList | pfColumnWildcard);
  // Rows remain permitted inside only when another parenthesis follows at once, as in ((1, 2)). In
  // (a = (1, 2)) the inner row is refused.
  if (!IsSymbol('(')) inner = inner.Without(pfRowValues);
  TQLXExprTokenPtr result = ParseDisjunction(inner);
  result->Parenthesized = true;
  // A comma turns the brackets into a row. pfRowValueList does so even without one, which is how
  // VALUES (1) becomes a row of a single item.
  if (IsSymbol(',') || flags.Has(pfRowValueList)) {
    if (!flags.Has(pfRowValues)) InvalidError("row values not allowed");
    // Not made with NewNode, because the current token is by now past the first element. The row
    // takes that element's position instead.
    TQLXExprTokenPtr row = std::make_unique<TQLXExprToken>(nkRowValue, opNone);
    row->AssignPosition(*result);
    // The parentheses turned out to belong to the row, so the mark set on its first element is
    // taken back.
    result->Parenthesized = false;
    std::vector<TQLXExprTokenPtr> items;
    items.push_back(std::move(result));
    const TQLXParseFlags elementFlags =
        flags.Without(pfRowValueList | pfRowValues | pfColumnWildcard);
    while (AcceptSymbol(',')) items.push_back(ParseDisjunction(elementFlags));
    MoveItems(*row, items);
    result = std::move(row);
  }
  ExpectSymbol(')');
  // A qualifier after a bracketed subtraction, as in (a - b) DAY, turns it into an interval
  // difference and gives it the interval type. For other results the first tests fail and the
  // qualifier is not even looked for.
  if (result->Kind == nkBinaryOperator && result->Op == opSubtract &&
      ParseIntervalQualifier(*result))
    result->Op = opIntervalDifference;
  return result;
}

bool TQLXExprParser::ParseIntervalQualifier(TQLXExprToken& node) {
  // Collects each field of the range, not just its ends: DAY TO SECOND gives day, hour, minute and
  // second. A range runs from a coarser to a finer field and stays within year and month or within
  // day to millisecond, so YEAR TO DAY is refused.
  Int32 dataType = DT_DAYTIME_INTERVAL;
  Int32 subType;
  if (AcceptKeyword("YEAR")) {
    dataType = DT_YEARMONTH_INTERVAL;
    subType = IQ_YEAR;
    if (AcceptKeyword("TO")) {
      ExpectKeyword("MONTH");
      subType |= IQ_MONTH;
    }
  } else if (AcceptKeyword("MONTH")) {
    dataType = DT_YEARMONTH_INTERVAL;
    subType = IQ_MONTH;
  } else if (AcceptKeyword("DAY")) {
    subType = IQ_DAY;
    if (AcceptKeyword("TO")) {
      if (AcceptKeyword("HOUR"))
        subType |= IQ_HOUR;
      else if (AcceptKeyword("MINUTE"))
        subType |= IQ_HOUR | IQ_MINUTE;
      else if (AcceptKeyword("SECOND"))
        subType |= IQ_HOUR | IQ_MINUTE | IQ_SECOND;
      else if (AcceptKeyword("MSECOND"))
        subType |= IQ_HOUR | IQ_MINUTE | IQ_SECOND | IQ_MSECOND;
      else
        ExpectedError("HOUR, MINUTE, SECOND, MSECOND");
    }
  } else if (AcceptKeyword("HOUR")) {
    subType = IQ_HOUR;
    if (AcceptKeyword("TO")) {
      if (AcceptKeyword("MINUTE"))
        subType |= IQ_MINUTE;
      else if (AcceptKeyword("SECOND"))
        subType |= IQ_MINUTE | IQ_SECOND;
      else if (AcceptKeyword("MSECOND"))
        subType |= IQ_MINUTE | IQ_SECOND | IQ_MSECOND;
      else
        ExpectedError("MINUTE, SECOND, MSECOND");
    }
  } else if (AcceptKeyword("MINUTE")) {
    subType = IQ_MINUTE;
    if (AcceptKeyword("TO")) {
      if (AcceptKeyword("SECOND"))
        subType |= IQ_SECOND;
      else if (AcceptKeyword("MSECOND"))
        subType |= IQ_SECOND | IQ_MSECOND;
      else
        ExpectedError("SECOND, MSECOND");
    }
  } else if (AcceptKeyword("SECOND")) {
    subType = IQ_SECOND;
    if (AcceptKeyword("TO")) {
      ExpectKeyword("MSECOND");
      subType |= IQ_MSECOND;
    }
  } else if (AcceptKeyword("MSECOND")) {
    subType = IQ_MSECOND;
  } else {
    // Nothing has been consumed and the node is unchanged, so callers can use this as a test. It
    // is also the one path that leaves subType unset, and it returns before the value is read.
    return false;
  }
  node.SetDataType(dataType);
  node.SetSubType(subType);
  return true;
}

}  // namespace qlx
