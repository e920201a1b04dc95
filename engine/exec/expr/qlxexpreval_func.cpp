// The scalar function handlers: numbers and trigonometry, texts, the current
// date, time and GUID, EXTRACT, CAST with its format clauses, and the
// conditional forms.
#include <cmath>
#include <limits>

#include "qlxdatetime.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxexpreval.h"
#include "qlxformat.h"
#include "qlxmath.h"
#include "qlxos.h"
#include "qlxquote.h"
#include "qlxstring.h"

namespace qlx {
namespace {

// The exception type matters: orNull in HandleFloatFunction catches exactly this type and turns it
// into NULL. Elsewhere in these handlers it passes up to the caller.
[[noreturn]] void RaiseInvalidFloat() {
  throw EQLXArithmeticError("Invalid floating point operation");
}

// A floating-point result that is not a finite number is the platform's
// arithmetic error.
double Finite(double x) {
  // This rejects NaN as well as both infinities.
  if (!std::isfinite(x)) RaiseInvalidFloat();
  return x;
}

// The text helpers work on code-page bytes and on UTF-16 units alike.
template <typename C>
using TextView = std::basic_string_view<C>;

// Characters from a 1-based start, at most count of them (clamped to the text).
template <typename C>
TextView<C> Slice(TextView<C> text, Int64 start, Int64 count) {
  // The result is a view into text, not a copy, so the buffer behind text must outlive it. Taking
  // 9 characters from place 5 of "abcdef" gives "ef".
  const Int64 size = static_cast<Int64>(text.size());
  // A start below 1 moves up to 1 without shortening count, so start -2 with count 3 still gives
  // the first three characters.
  if (start < 1) start = 1;
  if (start > size || count <= 0) return {};
  // Comparing count with what is left avoids computing start + count, which could overflow for a
  // huge count.
  const Int64 available = size - start + 1;
  return text.substr(static_cast<std::size_t>(start - 1),
                     static_cast<std::size_t>(count < available ? count : available));
}

// 1-based place of the first part in text; 0 when absent or part is empty.
template <typename C>
Int32 PositionOf(TextView<C> part, TextView<C> text) {
  // find would report an empty part at offset 0, which would come out as place 1, so that case is
  // answered first.
  if (part.empty()) return 0;
  const std::size_t at = text.find(part);
  return at == TextView<C>::npos ? 0 : static_cast<Int32>(at) + 1;
}

// Non-overlapping occurrences of part; 0 for an empty part.
template <typename C>
Int32 Occurrences(TextView<C> part, TextView<C> text) {
  // An empty part would be found again at the same offset for ever, because the search moves on by
  // part.size(). Moving by the whole part also keeps matches apart: "aa" occurs twice in "aaaa",
  // not three times.
  if (part.empty()) return 0;
  Int32 count = 0;
  for (std::size_t at = text.find(part); at != TextView<C>::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// text with every occurrence of oldPart (not empty) replaced by newPart.
template <typename C>
void Replaced(std::basic_string<C>& out, TextView<C> text, TextView<C> oldPart,
              TextView<C> newPart) {
  // out is cleared before text is read, so none of the three views may point into out.
  out.clear();
  // An empty oldPart would match without moving from forward and the loop would not end, so the
  // text is copied unchanged.
  if (oldPart.empty()) {
    out.assign(text);
    return;
  }
  // from is the end of the last match in the source text. Inserted text is not searched again, so
  // replacing "a" with "aa" in "aaa" ends with six letters.
  std::size_t from = 0;
  for (std::size_t at = text.find(oldPart); at != TextView<C>::npos;
       at = text.find(oldPart, from)) {
    out.append(text.substr(from, at - from));
    out.append(newPart);
    from = at + oldPart.size();
  }
  // This adds what follows the last match, or the whole text when there was none. from may equal
  // the text's size, for which substr gives an empty view.
  out.append(text.substr(from));
}

// text between quotes, each quote inside doubled.
template <typename C>
void Quoted(std::basic_string<C>& out, TextView<C> text, C quote) {
  // text must not view out, which is emptied here before text is read. With an apostrophe as the
  // quote, it's becomes 'it''s'.
  out.clear();
  out.push_back(quote);
  for (C c : text) {
    out.push_back(c);
    if (c == quote) out.push_back(quote);
  }
  out.push_back(quote);
}

// text without the repeats of part (not empty) at its start and/or end.
template <typename C>
TextView<C> Trimmed(TextView<C> text, TextView<C> part, bool left, bool right) {
  // The size test comes before the subtraction, which would wrap around for a text shorter than
  // part. Only whole repeats go: trimming "xy" from both ends of "xyxyaxy" leaves "a". An empty
  // part would match for ever, so callers must rule it out.
  while (right && text.size() >= part.size() &&
         text.substr(text.size() - part.size()) == part) {
    text.remove_suffix(part.size());
  }
  while (left && text.size() >= part.size() && text.substr(0, part.size()) == part) {
    text.remove_prefix(part.size());
  }
  return text;
}

// The two overloads share one name so that the generic lambda in HandleCase can call either,
// depending on the text type it was given.
std::string CaseOf(Int32 collation, std::string_view text, bool upper) {
  return upper ? UpperCaseCollation(collation, text) : LowerCaseCollation(collation, text);
}
std::u16string CaseOf(Int32 collation, std::u16string_view text, bool upper) {
  return upper ? UpperCaseCollationWide(collation, text) : LowerCaseCollationWide(collation, text);
}

// A uniform double in [0, 1) from two draws of the platform's generator.
double RandomUnit() {
  // The draws supply 26 and 27 bits, and shifting the first by 27 keeps them from overlapping.
  // Together they form a 53-bit whole number, which a double holds exactly. The divisor is 2^53,
  // so the largest result is still below 1.
  const UInt64 high = platform::RandomBelow(1u << 26);
  const UInt64 low = platform::RandomBelow(1u << 27);
  return static_cast<double>((high << 27) | low) / 9007199254740992.0;
}

}  // namespace

// ----- Numbers ---------------------------------------------------------------------------

void TQLXExprEvaluator::HandleAbs(TQLXExprToken& node) {
  const TQLXValue& x = Operand(node.Item(fiArgument));
  TQLXValue& result = ValueOf(node);
  if (NullIn(x)) return result.SetNull(true);
  // The lowest two's complement value has no positive partner: negating -2147483648 needs
  // 2147483648, which Int32 cannot hold. The work is done in Int64, so the caller passes the
  // lowest value of the type it will store, and the test comes before the negation.
  auto checkedAbs = [&](Int64 v, Int64 lowest) {
    if (v == lowest) {
      throw EQLXException(ecValue, FormatText("An error occurred with the %s %s (%s)",
                                              {"function", "ABS",
                                               "The result is out of the range of permissible "
                                               "values"}));
    }
    return v < 0 ? -v : v;
  };
  switch (x.DataType()) {
    // SMALLINT is handled as Int32, so it is the Int32 minimum that is refused here.
    case DT_SMALLINT:
    case DT_INTEGER:
      return StoreInteger(result, static_cast<Int32>(
          checkedAbs(x.GetAsInteger(), std::numeric_limits<Int32>::min())));
    case DT_BIGINT:
      return StoreLargeInt(result, checkedAbs(x.GetAsLargeInt(), std::numeric_limits<Int64>::min()));
    // The scaled integer can be negated as it stands, so a DECIMAL keeps all its digits and does
    // not pass through double.
    case DT_DECIMAL:
      return StoreDecimal(result, checkedAbs(x.GetAsDecimal(), std::numeric_limits<Int64>::min()));
    case DT_FLOAT:
      return StoreFloat(result, std::fabs(x.GetAsFloat()));
    case DT_YEARMONTH_INTERVAL:
      return result.SetAsYearMonthInterval(YearMonthInterval(static_cast<Int32>(checkedAbs(
          x.GetAsYearMonthInterval().Value, std::numeric_limits<Int32>::min()))));
    case DT_DAYTIME_INTERVAL:
      return result.SetAsDayTimeInterval(DayTimeInterval(
          checkedAbs(x.GetAsDayTimeInterval().Value, std::numeric_limits<Int64>::min())));
    default:
      return result.SetNull(true);
  }
}

// The operand is read as a double and node.Op picks the function. Failures follow two policies:
// ACOS, ASIN, COT, EXP, LN and LOG10 go through orNull and yield NULL, while the cases that call
// Finite directly raise an error.
void TQLXExprEvaluator::HandleFloatFunction(TQLXExprToken& node) {
  const TQLXValue& argument = Operand(node.Item(fiArgument));
  TQLXValue& result = ValueOf(node);
  if (NullIn(argument)) return result.SetNull(true);
  const double x = argument.GetAsFloat();
  // These turn a failed computation into NULL.
  auto orNull = [&](auto compute) {
    // Finite runs inside the try, so an infinite or NaN result takes the same path as an
    // arithmetic error thrown by the function itself. EXP of 1000 overflows to infinity and so
    // becomes NULL. Exceptions of unrelated types still get out.
    try {
      StoreFloat(result, Finite(compute()));
    } catch (const EQLXArithmeticError&) {
      result.SetNull(true);
    }
  };
  switch (node.Op) {
    case fnAcos:
      return orNull([x] { return SqlArcCos(x); });
    case fnAsin:
      return orNull([x] { return SqlArcSin(x); });
    case fnCot:
      return orNull([x] { return SqlCot(x); });
    case fnExp:
      return orNull([x] { return std::exp(x); });
    case fnLn:
      // Zero and negative arguments are turned into NaN, which Finite rejects and orNull stores as
      // NULL.
      return orNull([x] { return x > 0 ? std::log(x) : std::numeric_limits<double>::quiet_NaN(); });
    case fnLog10:
      return orNull([x] { return x > 0 ? SqlLog10(x) : std::numeric_limits<double>::quiet_NaN(); });
    case fnAtan:
      return StoreFloat(result, Finite(std::atan(x)));
    case fnCos:
      return StoreFloat(result, Finite(std::cos(x)));
    case fnSin:
      return StoreFloat(result, Finite(std::sin(x)));
    case fnTan:
      return StoreFloat(result, SqlTan(x));
    case fnDegrees:
      return StoreFloat(result, Finite(SqlDegrees(x)));
    case fnRadians:
      return StoreFloat(result, Finite(SqlRadians(x)));
    // An Op not listed above ends up here too. The square root of a negative number is NaN, so
    // SQRT of -1 raises an error where LN of -1 gives NULL.
    default:  // SQRT
      return StoreFloat(result, Finite(std::sqrt(x)));
  }
}

// Item 0 is y and item 1 is x, the usual atan2 order; swapping them would change the angle.
void TQLXExprEvaluator::HandleAtan2(TQLXExprToken& node) {
  const TQLXValue& y = Operand(node.Item(0));
  const TQLXValue& x = Operand(node.Item(1));
  TQLXValue& result = ValueOf(node);
  if (NullIn(y) || NullIn(x)) return result.SetNull(true);
  StoreFloat(result, SqlArcTan2(y.GetAsFloat(), x.GetAsFloat()));
}

void TQLXExprEvaluator::HandlePower(TQLXExprToken& node) {
  const TQLXValue& x = Operand(node.Item(0));
  const TQLXValue& y = Operand(node.Item(1));
  TQLXValue& result = ValueOf(node);
  if (NullIn(x) || NullIn(y)) return result.SetNull(true);
  StoreFloat(result, SqlPower(x.GetAsFloat(), y.GetAsFloat()));
}

// One handler serves both operators, and an Op other than fnCeiling is taken as FLOOR.
void TQLXExprEvaluator::HandleCeilFloor(TQLXExprToken& node) {
  const TQLXValue& x = Operand(node.Item(fiArgument));
  TQLXValue& result = ValueOf(node);
  if (NullIn(x)) return result.SetNull(true);
  const double value = x.GetAsFloat();
  // The setter range-checks the whole number against the node's type.
  StoreLargeInt(result, node.Op == fnCeiling ? SqlCeiling(value) : SqlFloor(value));
}

void TQLXExprEvaluator::HandlePi(TQLXExprToken& node) {
  // These sixteen digits are enough to select the double nearest to pi.
  StoreFloat(ValueOf(node), 3.141592653589793);
}

void TQLXExprEvaluator::HandleSign(TQLXExprToken& node) {
  const TQLXValue& x = Operand(node.Item(fiArgument));
  TQLXValue& result = ValueOf(node);
  if (NullIn(x)) return result.SetNull(true);
  Int32 sign = 0;
  if (x.DataType() == DT_FLOAT) {
    const double v = x.GetAsFloat();
    sign = v > 0 ? 1 : (v == 0 ? 0 : -1);  // NaN counts as below zero
  } else if (x.DataType() == DT_DECIMAL) {
    const Int64 v = x.GetAsDecimal();
    // The difference of the two tests gives 1, 0 or -1: for -3 it is 0 - 1. Scaling by a positive
    // factor does not change the sign, so the raw DECIMAL value will do.
    sign = (v > 0) - (v < 0);
  } else {
    const Int64 v = x.GetAsLargeInt();
    sign = (v > 0) - (v < 0);
  }
  StoreInteger(result, sign);
}

// Without a range, or with a NULL one, the result is a fraction from 0 up to but not including 1.
// A positive range n asks for a whole number from 0 below n, and a zero or negative range gives 0.
void TQLXExprEvaluator::HandleRand(TQLXExprToken& node) {
  TQLXValue& result = ValueOf(node);
  TQLXExprToken* rangeNode = node.Item(fiArgument);
  // The pointer test must come first, as RAND may have no argument. The Operand call evaluates the
  // range node, and the next line then reads its value directly.
  if (rangeNode == nullptr || Operand(rangeNode).IsNull()) return StoreFloat(result, RandomUnit());
  const Int64 n = rangeNode->Value()->GetAsLargeInt();
  if (n <= 0) return StoreLargeInt(result, 0);
  // RandomBelow is given a 32-bit bound, so ranges up to 4294967295 can use it. A larger one is
  // scaled from RandomUnit instead: 0.75 with a range of 5000000000 gives 3750000000.
  if (n <= std::numeric_limits<UInt32>::max())
    return StoreLargeInt(result, platform::RandomBelow(static_cast<UInt32>(n)));
  StoreLargeInt(result, static_cast<Int64>(RandomUnit() * static_cast<double>(n)));
}

void TQLXExprEvaluator::HandleRoundTrunc(TQLXExprToken& node) {
  const TQLXValue& x = Operand(node.Item(fiArgument));
  TQLXExprToken* placesNode = node.Item(1);
  // The number of places is optional, and leaving it out means 0, which rounds or truncates to a
  // whole number.
  const Int32 places = placesNode != nullptr ? Operand(placesNode).GetAsInteger() : 0;
  TQLXValue& result = ValueOf(node);
  if (NullIn(x)) return result.SetNull(true);
  const bool round = node.Op == fnRound;
  switch (x.DataType()) {
    case DT_FLOAT:
      return StoreFloat(result, round ? RoundFloat(places, x.GetAsFloat())
                                     : TruncateFloat(places, x.GetAsFloat()));
    // The helpers receive the scaled integer and return one, so a DECIMAL is rounded here without
    // a detour through double.
    case DT_DECIMAL:
      return StoreDecimal(result, round ? RoundDecimal(places, x.GetAsDecimal())
                                       : TruncateDecimal(places, x.GetAsDecimal()));
    // Types other than FLOAT and DECIMAL are passed on unchanged, whatever places says, so a
    // negative count does not round an integer to tens.
    default:
      return result.Assign(x);
  }
}

// ----- Texts -----------------------------------------------------------------------------

void TQLXExprEvaluator::HandleConcat(TQLXExprToken& node) {
  const TQLXValue& a = Operand(node.Item(fiConcatLeft));
  const TQLXValue& b = Operand(node.Item(fiConcatRight));
  TQLXValue& result = ValueOf(node);
  if (NullIn(a) || NullIn(b)) return result.SetNull(true);
  // The lambda is generic so that one body serves both byte and UTF-16 strings. Its parameters are
  // text buffers to work in, and the unnamed one is not needed here.
  WithTexts([&](auto& first, auto& second, auto&) {
    // The left text has to end up in first itself, because the right one is appended to it. The
    // right operand is read through second so that it does not overwrite the left.
    ReadText(a, first);
    first += ReadText(b, second);
    StoreText(result, first);
  });
}

void TQLXExprEvaluator::HandleLeftRight(TQLXExprToken& node) {
  const TQLXValue& s = Operand(node.Item(fiText));
  const TQLXValue& countValue = Operand(node.Item(fiCount));
  TQLXValue& result = ValueOf(node);
  if (NullIn(s)) return result.SetNull(true);
  WithTexts([&](auto& scratch, auto&, auto&) {
    const auto& text = ReadText(s, scratch);
    const Int64 size = static_cast<Int64>(text.size());
    // A NULL count acts as 0 and gives an empty text, while a NULL text gave NULL above.
    Int64 count = countValue.IsNull() ? 0 : countValue.GetAsLargeInt();
    if (count < 0) count = 0;
    // count must not exceed size before the start for RIGHT is worked out from it below.
    if (count > size) count = size;
    const TextView<typename std::decay_t<decltype(text)>::value_type> view(text);
    // For "abcdef" and a count of 2, RIGHT starts at 6 - 2 + 1 = 5 and gives "ef". A count of 10
    // was cut to 6 and starts at 1. With a count of 0, Slice returns an empty text.
    StoreText(result, node.Op == fnLeft ? Slice(view, 1, count) : Slice(view, size - count + 1, count));
  });
}

void TQLXExprEvaluator::HandleSubstring(TQLXExprToken& node) {
  const TQLXValue& s = Operand(node.Item(fiText));
  const TQLXValue& startValue = Operand(node.Item(fiSubstringStart));
  TQLXExprToken* lengthNode = node.Item(fiSubstringLength);
  // A null pointer records that no length was written, which means "up to the end of the text".
  const TQLXValue* lengthValue = lengthNode != nullptr ? &Operand(lengthNode) : nullptr;
  TQLXValue& result = ValueOf(node);
  if (NullIn(s)) return result.SetNull(true);
  WithTexts([&](auto& scratch, auto&, auto&) {
    const auto& text = ReadText(s, scratch);
    Int64 start = startValue.GetAsLargeInt();
    // start is raised to 1 before the default length is computed from it. For a text of 6
    // characters, start 3 gives length 4, and start 9 gives -2, which Slice answers with an empty
    // text.
    if (start < 1) start = 1;
    const Int64 length = lengthValue != nullptr ? lengthValue->GetAsLargeInt()
                                                : static_cast<Int64>(text.size()) - start + 1;
    const TextView<typename std::decay_t<decltype(text)>::value_type> view(text);
    StoreText(result, Slice(view, start, length));
  });
}

void TQLXExprEvaluator::HandleLength(TQLXExprToken& node) {
  const TQLXValue& x = Operand(node.Item(fiArgument));
  // CHAR, BYTE and BLOB values are measured. A value of another type, or NULL, has length 0 here
  // rather than a NULL result.
  const bool measured = x.DataType() == DT_CHAR || x.DataType() == DT_BYTE || x.DataType() == DT_BLOB;
  StoreInteger(ValueOf(node), x.IsNull() || !measured ? 0 : x.GetLength());
}

void TQLXExprEvaluator::HandlePositionOccurs(TQLXExprToken& node) {
  const TQLXValue& sub = Operand(node.Item(0));
  const TQLXValue& s = Operand(node.Item(1));
  TQLXValue& result = ValueOf(node);
  // A NULL on either side means "not found" and gives 0, where many of the other text handlers
  // return NULL.
  if (s.IsNull() || sub.IsNull()) return StoreInteger(result, 0);
  WithTexts([&](auto& first, auto& second, auto&) {
    using View = TextView<typename std::decay_t<decltype(first)>::value_type>;
    // Both views are in use at the same time, so each operand is read through a buffer of its own.
    const View part(ReadText(sub, first));
    const View text(ReadText(s, second));
    StoreInteger(result, node.Op == fnPosition ? PositionOf(part, text) : Occurrences(part, text));
  });
}

void TQLXExprEvaluator::HandleRepeat(TQLXExprToken& node) {
  const TQLXValue& s = Operand(node.Item(fiText));
  const TQLXValue& countValue = Operand(node.Item(fiCount));
  TQLXValue& result = ValueOf(node);
  if (NullIn(s)) return result.SetNull(true);
  WithTexts([&](auto& first, auto& built, auto&) {
    const auto& text = ReadText(s, first);
    const Int64 count = countValue.GetAsLargeInt();
    built.clear();
    // A count of zero or less, or an empty text, leaves built empty, so an empty text is stored
    // and not NULL. An empty text would also keep the loop below from ever making progress.
    if (count > 0 && !text.empty()) {
      // Built only as far as the result can hold.
      Int64 limit = node.Length() > 0 ? node.Length() : std::numeric_limits<Int32>::max();
      Int64 wanted = 0;
      // With a declared length, a longer result is cut to fit. Without one, a result beyond the
      // largest Int32 raises an error. A product that overflows Int64 raises in both cases.
      if (__builtin_mul_overflow(static_cast<Int64>(text.size()), count, &wanted) ||
          (node.Length() <= 0 && wanted > limit)) {
        throw EQLXException(ecValue, FormatText("An error occurred with the %s %s (%s)",
                                                {"function", "REPEAT",
                                                 "The result would be too long"}));
      }
      // limit is now the exact final size. "abc" repeated 5 times wants 15 characters; a declared
      // length of 10 keeps the limit at 10 and yields "abcabcabca".
      if (wanted < limit) limit = wanted;
      built.reserve(static_cast<std::size_t>(limit));
      while (static_cast<Int64>(built.size()) < limit) {
        // The last copy is shortened to the room that is left, so built stops exactly at limit.
        const std::size_t room = static_cast<std::size_t>(limit) - built.size();
        built.append(text, 0, room < text.size() ? room : text.size());
      }
    }
    StoreText(result, built);
  });
}

void TQLXExprEvaluator::HandleReplace(TQLXExprToken& node) {
  const TQLXValue& oldPart = Operand(node.Item(fiReplaceOld));
  const TQLXValue& newPart = Operand(node.Item(fiReplaceNew));
  const TQLXValue& s = Operand(node.Item(fiReplaceText));
  TQLXValue& result = ValueOf(node);
  if (NullIn(oldPart) || NullIn(newPart) || NullIn(s)) return result.SetNull(true);
  WithTexts([&](auto& first, auto& second, auto& third) {
    using Text = std::decay_t<decltype(first)>;
    using View = TextView<typename Text::value_type>;
    // The three operands get one buffer each, since their views must all stay valid while Replaced
    // runs.
    const View from(ReadText(oldPart, second));
    const View to(ReadText(newPart, third));
    // The three buffers are taken by the operands and Replaced clears its output first, so the
    // result needs a string of its own.
    Text replaced;
    Replaced(replaced, View(ReadText(s, first)), from, to);
    StoreText(result, replaced);
  });
}

void TQLXExprEvaluator::HandleCase(TQLXExprToken& node) {
  TQLXExprToken* argument = node.Item(fiArgument);
  const TQLXValue& s = Operand(argument);
  TQLXValue& result = ValueOf(node);
  if (NullIn(s)) return result.SetNull(true);
  WithTexts([&](auto& scratch, auto&, auto&) {
    // The collation is taken from the argument node, not from the function node, so the letters
    // are mapped by the rules of the text being converted.
    StoreText(result, CaseOf(argument->Collation, ReadText(s, scratch), node.Op == fnUpper));
  });
}

void TQLXExprEvaluator::HandleQuotedStr(TQLXExprToken& node) {
  TQLXExprToken* quoteNode = node.Item(fiQuote);
  const TQLXValue* q = quoteNode != nullptr ? &Operand(quoteNode) : nullptr;
  const TQLXValue& s = Operand(node.Item(fiText));
  TQLXValue& result = ValueOf(node);
  if (NullIn(s)) return result.SetNull(true);
  WithTexts([&](auto& first, auto& second, auto& third) {
    using Text = std::decay_t<decltype(first)>;
    using Char = typename Text::value_type;
    // The apostrophe stays in force when the quote argument is missing, NULL or empty.
    Char quote = '\'';
    if (q != nullptr && !q->IsNull()) {
      const Text& text = ReadText(*q, second);
      // Only the first unit of the quote text counts. It is copied out, so second is no longer
      // needed afterwards.
      if (!text.empty()) quote = text[0];
    }
    // third holds neither operand, so Quoted can clear it and build the result there.
    Quoted(third, TextView<Char>(ReadText(s, first)), quote);
    StoreText(result, third);
  });
}

void TQLXExprEvaluator::HandleTrim(TQLXExprToken& node) {
  const TQLXValue& chars = Operand(node.Item(fiTrimCharacter));
  const TQLXValue& s = Operand(node.Item(fiTrimText));
  TQLXValue& result = ValueOf(node);
  // A NULL text gives NULL, but a NULL trim text further down merely leaves the text as it is.
  if (s.IsNull()) return result.SetNull(true);
  WithTexts([&](auto& first, auto& second, auto&) {
    using View = TextView<typename std::decay_t<decltype(first)>::value_type>;
    const View text(ReadText(s, first));
    if (chars.IsNull()) return StoreText(result, text);
    const View part(ReadText(chars, second));
    // This check is required: Trimmed would loop for ever on an empty part, since removing nothing
    // leaves the match in place.
    if (part.empty()) return StoreText(result, text);
    // The tests are by exclusion: LTRIM switches off the right side, RTRIM the left, and another
    // Op trims both ends.
    StoreText(result, Trimmed(text, part, node.Op != fnRTrim, node.Op != fnLTrim));
  });
}

// ----- Current values ------------------------------------------------------------------------

void TQLXExprEvaluator::HandleCurrentDatetime(TQLXExprToken& node) {
  const TQLXExprToken* flag = node.Item(fiArgument);
  // The flag is recognised by the node's own Text and is not evaluated as an expression. Without
  // it, or with a different text, utc stays false.
  const bool utc = flag != nullptr && TextEquals(flag->Text, "UTC");
  TQLXValue& result = ValueOf(node);
  switch (node.Op) {
    case fnCurrentDate:
      return result.SetAsDate(CurrentDateValue(utc));
    case fnCurrentTime:
      return result.SetAsTime(CurrentTimeValue(utc));
    default:
      return result.SetAsTimestamp(CurrentTimestampValue(utc));
  }
}

void TQLXExprEvaluator::HandleCurrentGuid(TQLXExprToken& node) {
  ValueOf(node).SetAsString(NewGUIDText());
}

// Year-month intervals, day-time intervals and points in time are each decoded into parts, and
// node.Op then picks one part. The result is stored as a whole number in each case.
void TQLXExprEvaluator::HandleExtract(TQLXExprToken& node) {
  const TQLXValue& x = Operand(node.Item(fiArgument));
  TQLXValue& result = ValueOf(node);
  if (NullIn(x)) return result.SetNull(true);
  // Zero is what remains when an interval does not have the requested part, such as the hour of a
  // year-month interval.
  Int64 field = 0;
  const Int32 type = x.DataType();
  if (type == DT_YEARMONTH_INTERVAL) {
    TQLXYearMonthParts parts;
    DecodeYearMonthInterval(x.GetAsYearMonthInterval(), x.SubType(), parts);
    field = node.Op == fnExtractYear ? parts.Years : node.Op == fnExtractMonth ? parts.Months : 0;
  } else if (type == DT_DAYTIME_INTERVAL) {
    TQLXDayTimeParts parts;
    DecodeDayTimeInterval(x.SubType(), x.GetAsDayTimeInterval(), parts);
    switch (node.Op) {
      case fnExtractDay:
        field = parts.Days;
        break;
      case fnExtractHour:
        field = parts.Hours;
        break;
      case fnExtractMinute:
        field = parts.Minutes;
        break;
      case fnExtractSecond:
        field = parts.Seconds;
        break;
      case fnExtractMSecond:
        field = parts.MSeconds;
        break;
      default:
        break;
    }
  } else {
    // DATE and TIME are converted to a timestamp first, so one decoder and one switch cover the
    // three types.
    const Timestamp ts = type == DT_DATE   ? DateToTimestamp(x.GetAsDate())
                         : type == DT_TIME ? TimeToTimestamp(x.GetAsTime())
                                           : x.GetAsTimestamp();
    TQLXTimestampParts parts;
    DecodeTimestampValue(ts, parts);
    // The week, weekday and day-of-year helpers work on a date and not on the decoded parts.
    const Date date = TimestampToDate(ts);
    switch (node.Op) {
      case fnExtractYear:
        field = parts.Year;
        break;
      case fnExtractMonth:
        field = parts.Month;
        break;
      case fnExtractDay:
        field = parts.Day;
        break;
      case fnExtractHour:
        field = parts.Hour;
        break;
      case fnExtractMinute:
        field = parts.Minute;
        break;
      case fnExtractSecond:
        field = parts.Second;
        break;
      case fnExtractMSecond:
        field = parts.MSecond;
        break;
      case fnExtractWeek:
        field = WeekOfYearValue(date);
        break;
      case fnExtractDayOfWeek:
        field = DayOfWeekValue(date);
        break;
      // An Op not named above is taken as the day of the year.
      default:
        field = DayOfYearValue(date);
        break;
    }
  }
  StoreLargeInt(result, field);
}

// ----- CAST ------------------------------------------------------------------------------

void TQLXExprEvaluator::HandleCast(TQLXExprToken& node) {
  const TQLXValue& x = Operand(node.Item(fiCastValue));
  TQLXValue& result = ValueOf(node);
  if (NullIn(x)) return result.SetNull(true);
  // One clause is enough to take the formatted route; the clauses left out get defaults there.
  // With none, the cast is a plain Assign. NULL has been dealt with before either route is taken.
  const bool formatted = node.Item(fiCastDateFormat) != nullptr ||
                         node.Item(fiCastTimeFormat) != nullptr ||
                         node.Item(fiCastDecimalChar) != nullptr ||
                         node.Item(fiCastBooleans) != nullptr;
  if (!formatted) return result.Assign(x);
  CastWithFormats(node, x);
}

// The clauses are resolved first, then the cast goes one of two ways: to a text target the value
// is written out with the formats, and for other targets its text is parsed with them. x must not
// be NULL, which HandleCast has checked.
void TQLXExprEvaluator::CastWithFormats(TQLXExprToken& node, const TQLXValue& x) {
  TQLXValue& result = ValueOf(node);
  // A clause that is missing or evaluates to NULL yields the fallback, so the formats below always
  // have a text to work with.
  auto clauseText = [this](TQLXExprToken* clause, const char* fallback) {
    if (clause == nullptr) return std::string(fallback);
    const TQLXValue& value = Operand(clause);
    return value.IsNull() ? std::string(fallback) : value.GetAsString();
  };
  // The AM and PM texts are children of the time clause, and the TRUE and FALSE texts are children
  // of the booleans clause. Each parent must be tested for null before its items are asked for.
  TQLXExprToken* timeClause = node.Item(fiCastTimeFormat);
  TQLXExprToken* booleans = node.Item(fiCastBooleans);
  const std::string dateText = clauseText(node.Item(fiCastDateFormat), "yyyy-mm-dd");
  const std::string timeText = clauseText(timeClause, "hh:mm:ss.zzz");
  const std::string amText =
      clauseText(timeClause != nullptr ? timeClause->Item(fmAmLiteral) : nullptr, "AM");
  const std::string pmText =
      clauseText(timeClause != nullptr ? timeClause->Item(fmPmLiteral) : nullptr, "PM");
  const std::string decimalText = clauseText(node.Item(fiCastDecimalChar), ".");
  const std::string trueText =
      clauseText(booleans != nullptr ? booleans->Item(fmTrueLiteral) : nullptr, "TRUE");
  const std::string falseText =
      clauseText(booleans != nullptr ? booleans->Item(fmFalseLiteral) : nullptr, "FALSE");
  // Only the first byte of the clause is used, and the test for an empty text keeps the index
  // valid.
  const char decimalChar = decimalText.empty() ? '.' : decimalText[0];
  TQLXDateFormat dateFormat;
  TQLXTimeFormat timeFormat;
  // Both formats are parsed whatever the target type is. The time format takes the AM and PM
  // texts, so these must be resolved before it.
  ParseDateFormat(dateText, dateFormat);
  ParseTimeFormat(timeText, amText, pmText, timeFormat);

  const Int32 target = node.DataType();
  // A CLOB is a BLOB with its own subtype, and it is written like CHAR. A BLOB of another subtype
  // falls through to the second switch and its default.
  if (target == DT_CHAR || (target == DT_BLOB && node.SubType() == ST_CLOB)) {
    switch (x.DataType()) {
      case DT_BOOLEAN:
        return result.SetAsString(x.GetAsBoolean() ? trueText : falseText);
      case DT_FLOAT:
        return result.SetAsString(DoubleToFormattedText(decimalChar, x.GetAsFloat()));
      case DT_DECIMAL:
        return result.SetAsString(CurrencyToFormattedText(decimalChar, x.GetAsDecimal()));
      case DT_DATE:
        return result.SetAsString(DateToFormattedText(x.GetAsDate(), dateFormat));
      case DT_TIME:
        return result.SetAsString(TimeToFormattedText(x.GetAsTime(), timeFormat));
      case DT_TIMESTAMP:
        return result.SetAsString(
            TimestampToFormattedText(x.GetAsTimestamp(), dateFormat, timeFormat));
      // The remaining source types have no clause that applies to them, so their ordinary text
      // form is used.
      default:
        return result.SetAsString(x.GetAsString());
    }
  }
  // For the other targets the source is turned into text whatever its type and then read back by
  // the clauses. With a comma as decimal character, "3,5" is read as 3.5.
  const std::string text = x.GetAsString();
  // Each parsing case sets this flag and writes result only on success. The check after the switch
  // turns a failure into an error.
  bool read = true;
  switch (target) {
    case DT_BOOLEAN: {
      bool value = false;
      read = FormattedTextToBoolean(text, trueText, falseText, value);
      if (read) StoreBoolean(result, value);
      break;
    }
    case DT_FLOAT: {
      double value = 0;
      read = FormattedTextToDouble(text, decimalChar, value);
      if (read) StoreFloat(result, value);
      break;
    }
    // The parsed number is kept as a scaled integer, the form StoreDecimal takes.
    case DT_DECIMAL: {
      Int64 value = 0;
      read = FormattedTextToCurrency(text, decimalChar, value);
      if (read) StoreDecimal(result, value);
      break;
    }
    case DT_DATE: {
      Date value;
      read = FormattedTextToDate(text, dateFormat, value);
      if (read) result.SetAsDate(value);
      break;
    }
    case DT_TIME: {
      Time value;
      read = FormattedTextToTime(text, timeFormat, value);
      if (read) result.SetAsTime(value);
      break;
    }
    case DT_TIMESTAMP: {
      Timestamp value;
      read = FormattedTextToTimestamp(text, dateFormat, timeFormat, value);
      if (read) result.SetAsTimestamp(value);
      break;
    }
    // A target without a format, such as a whole number, is converted from the original value and
    // not from the text made above.
    default:
      return result.Assign(x);
  }
  // A text that does not fit the format is an error, never the previous
  // row's value.
  if (!read) result.RaiseConversionError(text, true);
}

// ----- Conditional forms ------------------------------------------------------------------

void TQLXExprEvaluator::HandleCaseWhen(TQLXExprToken& node) {
  // The two lists run in parallel: the result at index i belongs to the condition at index i.
  TQLXExprToken* conditions = node.Item(fiCaseConditions);
  TQLXExprToken* results = node.Item(fiCaseResults);
  TQLXValue& result = ValueOf(node);
  for (Int32 i = 0; i < conditions->Count(); ++i) {
    TQLXExprToken* condition = conditions->Item(i);
    // Conditions are evaluated in order and the loop ends at the first true one, so later
    // conditions are not evaluated. A missing condition is skipped.
    if (condition == nullptr || !IsTrue(Operand(condition))) continue;
    TQLXExprToken* chosen = results->Item(i);
    if (chosen == nullptr) return result.SetNull(true);
    // Only the chosen result is evaluated, so a division in another branch cannot fail for a row
    // that the conditions keep away from it.
    return result.Assign(Operand(chosen));
  }
  // No condition was true, so the form has no value.
  result.SetNull(true);
}

void TQLXExprEvaluator::HandleIf(TQLXExprToken& node) {
  const bool condition = IsTrue(Operand(node.Item(fiIfCondition)));
  // Just one of the two branches is evaluated, so an error in the other one does not arise.
  ValueOf(node).Assign(Operand(node.Item(condition ? fiIfThen : fiIfElse)));
}

// The item slots of IF are used again: the condition slot holds the value tested for NULL, the
// "then" slot what to return if it is NULL, and the "else" slot what to return if not.
void TQLXExprEvaluator::HandleIfNull(TQLXExprToken& node) {
  const bool isNull = Operand(node.Item(fiIfCondition)).IsNull();
  ValueOf(node).Assign(Operand(node.Item(isNull ? fiIfThen : fiIfElse)));
}

void TQLXExprEvaluator::HandleNullIf(TQLXExprToken& node) {
  TQLXExprToken* first = node.Item(0);
  const TQLXValue& a = Operand(first);
  const TQLXValue& b = Operand(node.Item(1));
  TQLXValue& result = ValueOf(node);
  TQLXCompareOptions options;
  options.PartialLength = node.PartialLength;
  // The collation of the first argument decides whether two texts are equal, even if the second
  // has another one.
  options.Collation = first->Collation;
  // The comparison needs two real values. If either is NULL, the first argument is returned as it
  // is, so 5 against NULL gives 5.
  if (!a.IsNull() && !b.IsNull() && a.Compare(b, options) == 0) return result.SetNull(true);
  result.Assign(a);
}

void TQLXExprEvaluator::HandleCoalesce(TQLXExprToken& node) {
  TQLXValue& result = ValueOf(node);
  for (Int32 i = 0; i < node.Count(); ++i) {
    TQLXExprToken* argument = node.Item(i);
    if (argument == nullptr) continue;
    const TQLXValue& value = Operand(argument);
    // The first value that is not NULL ends the search, and the arguments after it are not
    // evaluated.
    if (!value.IsNull()) return result.Assign(value);
  }
  // This is reached when the arguments are all NULL or missing, or when there are none.
  result.SetNull(true);
}

void TQLXExprEvaluator::HandleExists(TQLXExprToken& node) {
  TQLXExprToken* subQuery = node.Item(fiArgument);
  // The subquery node is evaluated first, and EvaluateExists then receives it together with the
  // node that stands for EXISTS.
  Evaluate(*subQuery);
  EvaluateExists(*subQuery, node);
}

}  // namespace qlx
