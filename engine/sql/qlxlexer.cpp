/*
 * Splits SQL text into tokens, one at a time, and gives a parser the tests, lookahead and error
 * reports it needs on the current token. BeginText only resets the position, so NextToken has to
 * run before the first token can be tested; each later NextToken skips blanks and comments, marks
 * the token's start and overwrites the current token. Positions count from 1, and line number and
 * line start move along with the scan so that errors can name a line and column. Failures leave by
 * exception through RaiseParseError, which is why the scanning loops need no exit after reporting
 * one.
 */
#include "qlxlexer.h"

#include <algorithm>

#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxstring.h"
#include "qlxstrutil.h"

namespace qlx {

namespace {

inline bool IsAsciiLower(char c) {
  return c >= 'a' && c <= 'z';
}

}  // namespace

// Nothing is scanned yet. The state kept by SaveState is not reset, so RestoreState is meaningful
// only after a SaveState on the same text.
void TQLXLexer::BeginText(std::string_view text) {
  text_ = text;
  ApplyState(ScanState{});
  marks_.clear();
  marks_.reserve(16);
}

// The one step that keeps line_ and lineStart_ right, so text that may hold line breaks must be
// passed through it rather than by a bare increment. CR LF is taken as a pair and counts as one
// line; a lone CR or LF counts as one too.
void TQLXLexer::AdvanceChar() {
  char c = CharAt(scanPosition_);
  ++scanPosition_;
  if (c == '\n') {
    ++line_;
    lineStart_ = scanPosition_;
  } else if (c == '\r') {
    if (!AtEnd() && CharAt(scanPosition_) == '\n') ++scanPosition_;
    ++line_;
    lineStart_ = scanPosition_;
  }
}

void TQLXLexer::MarkTokenStart() {
  tokenStart_ = scanPosition_;
  tokenLineStart_ = lineStart_;
  tokenLine_ = line_;
}

void TQLXLexer::SkipBlanksAndComments() {
  const Int32 length = TextLength();
  for (;;) {
    while (!AtEnd() && BlankChars.Contains(CharAt(scanPosition_))) AdvanceChar();
    // A comment opener takes two characters, so the last character cannot start one; returning
    // here also keeps the look at the next character inside the text.
    if (AtEnd() || scanPosition_ == length) return;
    char c = CharAt(scanPosition_);
    char next = CharAt(scanPosition_ + 1);
    if (c == '-' && next == '-') {
      scanPosition_ += 2;
      while (!AtEnd() && !LineBreakChars.Contains(CharAt(scanPosition_))) ++scanPosition_;
    } else if (c == '/' && next == '*') {
      scanPosition_ += 2;
      for (;;) {
        if (AtEnd()) {
          // Moving the token start to the end of the text makes the error read "Missing /" instead
          // of quoting an earlier token.
          MarkTokenStart();
          ExpectedSymbolError('/');
        }
        if (CharAt(scanPosition_) == '*' && scanPosition_ < length &&
            CharAt(scanPosition_ + 1) == '/') {
          scanPosition_ += 2;
          break;
        }
        AdvanceChar();
      }
    } else {
      return;
    }
  }
}

// Runs on from the digits or period already read and turns the token into lxReal as soon as it
// takes a character. A sign belongs to the number only straight after an exponent letter: 12e-3 is
// one real, while 12-3 stops at the sign and leaves the integer 12.
void TQLXLexer::ScanNumberTail(bool periodContinues) {
  while (!AtEnd()) {
    char d = CharAt(scanPosition_);
    bool continues = DigitChars.Contains(d) || ExponentChars.Contains(d) ||
                     (d == '.' && periodContinues) ||
                     (SignChars.Contains(d) && ExponentChars.Contains(CharAt(scanPosition_ - 1)));
    if (!continues) return;
    ++scanPosition_;
    tokenKind_ = lxReal;
  }
}

TQLXLexemeKind TQLXLexer::NextToken() {
  if (!AtEnd()) SkipBlanksAndComments();
  MarkTokenStart();
  if (AtEnd()) return tokenKind_ = lxEnd;
  const Int32 length = TextLength();
  char c = CharAt(scanPosition_);
  if (NameStartChars.Contains(c)) {
    if ((c == 'X' || c == 'x') && scanPosition_ < length && CharAt(scanPosition_ + 1) == '\'') {
      ++scanPosition_;
      // The token is marked again after the X, so its text starts at the apostrophe and
      // GetTokenValue can strip the delimiters as it does for plain strings.
      MarkTokenStart();
      ++scanPosition_;
      for (;;) {
        if (AtEnd()) {
          MarkTokenStart();
          ExpectedSymbolError('\'');
        }
        if (CharAt(scanPosition_) == '\'') {
          ++scanPosition_;
          break;
        }
        AdvanceChar();
      }
      return tokenKind_ = lxHexString;
    }
    ++scanPosition_;
    while (!AtEnd()) {
      char d = CharAt(scanPosition_);
      if (!NameStartChars.Contains(d) && !DigitChars.Contains(d)) break;
      ++scanPosition_;
    }
    return tokenKind_ = lxIdentifier;
  }
  if (c == '#') {
    ++scanPosition_;
    while (!AtEnd() && DigitChars.Contains(CharAt(scanPosition_))) ++scanPosition_;
    return tokenKind_ = lxCharCode;
  }
  if (c == '\'') {
    ++scanPosition_;
    for (;;) {
      if (AtEnd()) {
        MarkTokenStart();
        ExpectedSymbolError('\'');
      }
      if (CharAt(scanPosition_) == '\'') {
        ++scanPosition_;
        // An apostrophe ends the string unless another follows directly; a doubled one is stepped
        // over and stays doubled in the token text until GetTokenValue reduces it.
        if (AtEnd() || CharAt(scanPosition_) != '\'') return tokenKind_ = lxString;
        ++scanPosition_;
      } else {
        AdvanceChar();
      }
    }
  }
  if (c == '"') {
    ++scanPosition_;
    for (;;) {
      // Unlike a string, a quoted identifier may not run over a line break, so the plain
      // increments below never miss a line.
      if (AtEnd() || LineBreakChars.Contains(CharAt(scanPosition_))) {
        MarkTokenStart();
        ExpectedSymbolError('"');
      }
      ++scanPosition_;
      if (CharAt(scanPosition_ - 1) == '"') {
        if (AtEnd() || CharAt(scanPosition_) != '"') return tokenKind_ = lxQuotedIdentifier;
        ++scanPosition_;
      }
    }
  }
  if (DigitChars.Contains(c)) {
    ++scanPosition_;
    while (!AtEnd() && DigitChars.Contains(CharAt(scanPosition_))) ++scanPosition_;
    tokenKind_ = lxInteger;
    ScanNumberTail(true);
    return tokenKind_;
  }
  if (c == '.' && scanPosition_ < length && DigitChars.Contains(CharAt(scanPosition_ + 1))) {
    ++scanPosition_;
    tokenKind_ = lxReal;
    ScanNumberTail(false);
    return tokenKind_;
  }
  ++scanPosition_;
  // Any other character is a token by itself, and its kind is the character's own code.
  return tokenKind_ = static_cast<TQLXLexemeKind>(c);
}

// For 'it''s' the outer apostrophes go first, leaving it''s, and undoubling gives it's. Double
// quotes inside a string are kept as written.
std::string TQLXLexer::GetTokenValue() const {
  std::string_view value = TokenTextView();
  if (tokenKind_ == lxString || tokenKind_ == lxQuotedIdentifier || tokenKind_ == lxHexString)
    value = value.substr(1, value.size() >= 2 ? value.size() - 2 : 0);
  bool apostrophes = value.find('\'') != std::string_view::npos;
  bool quotes = tokenKind_ != lxString && value.find('"') != std::string_view::npos;
  if (!apostrophes && !quotes) return std::string(value);
  std::string result = apostrophes ? UndoubleChars('\'', value) : std::string(value);
  if (quotes) result = UndoubleChars('"', result);
  return result;
}

Int32 TQLXLexer::TokenColumn() const {
  if (tokenStart_ <= TextLength()) return tokenStart_ - tokenLineStart_ + 1;
  // At the end of the text the column is that of the last character. After a final line break the
  // line starts beyond the text, so "ab" plus LF would give 3 - 4 + 1 = 0, which is raised to 1.
  return std::max(1, TextLength() - tokenLineStart_ + 1);
}

// Trailing blanks of word are ignored and ASCII letters match in either case. Lengths are compared
// in bytes first.
bool TQLXLexer::KeywordMatches(std::string_view word) const {
  std::string_view token = TokenTextView();
  while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
  if (token.size() != word.size()) return false;
  for (size_t i = 0; i < token.size(); ++i) {
    char a = token[i];
    char b = word[i];
    if (a == b) continue;
    // Subtracting 32 folds only ASCII letters, so a difference involving any other byte hands both
    // whole words to TextEquals.
    if (static_cast<unsigned char>(a) >= 128 || static_cast<unsigned char>(b) >= 128)
      return TextEquals(token, word);
    if (IsAsciiLower(a)) a = static_cast<char>(a - 32);
    if (IsAsciiLower(b)) b = static_cast<char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

TQLXLexer::ScanState TQLXLexer::CurrentState() const {
  return ScanState{tokenKind_, scanPosition_, tokenStart_, tokenLineStart_,
                   tokenLine_, line_,         lineStart_};
}

void TQLXLexer::ApplyState(const ScanState& state) {
  tokenKind_ = state.TokenKind;
  scanPosition_ = state.ScanPosition;
  tokenStart_ = state.TokenStart;
  tokenLineStart_ = state.TokenLineStart;
  tokenLine_ = state.TokenLine;
  line_ = state.Line;
  lineStart_ = state.LineStart;
}

void TQLXLexer::SaveState() {
  saved_ = CurrentState();
}

void TQLXLexer::RestoreState() {
  ApplyState(saved_);
}

// Reads one token ahead, tests it and puts the current token back, also when the scan throws. The
// state is held in a local, so a peek does not disturb what SaveState kept.
template <typename Test>
bool TQLXLexer::Peek(Test test) {
  ScanState state = CurrentState();
  try {
    NextToken();
  } catch (...) {
    ApplyState(state);
    throw;
  }
  bool result = test();
  ApplyState(state);
  return result;
}

bool TQLXLexer::PeekSymbol(char ch) {
  // Without a comment ahead, the next lexeme starts at the next non-blank
  // character; a symbol that never starts a longer lexeme is answered there.
  Int32 position = scanPosition_;
  while (position <= TextLength() && BlankChars.Contains(CharAt(position))) ++position;
  if (position > TextLength()) return false;
  char next = CharAt(position);
  bool plainSymbol = !NameStartChars.Contains(ch) && !DigitChars.Contains(ch) && ch != '.' &&
                     ch != '#' && ch != '\'' && ch != '"';
  // A minus or slash may open a comment that hides the real next token, so those go through the
  // full scan.
  if (plainSymbol && next != '-' && next != '/') return next == ch;
  return Peek([&] { return IsSymbol(ch); });
}

bool TQLXLexer::PeekKeyword(std::string_view word) {
  return Peek([&] { return IsKeyword(word); });
}

// Moves on only when the symbol matches; otherwise the current token stays for the next
// alternative to be tried.
bool TQLXLexer::AcceptSymbol(char ch) {
  if (!IsSymbol(ch)) return false;
  NextToken();
  return true;
}

bool TQLXLexer::AcceptKeyword(std::string_view word) {
  if (!IsKeyword(word)) return false;
  NextToken();
  return true;
}

void TQLXLexer::CheckSymbol(char ch) {
  if (!IsSymbol(ch)) ExpectedSymbolError(ch);
}

void TQLXLexer::CheckKeyword(std::string_view word) {
  if (!IsKeyword(word)) ExpectedError(word);
}

void TQLXLexer::ExpectSymbol(char ch) {
  CheckSymbol(ch);
  NextToken();
}

void TQLXLexer::ExpectKeyword(std::string_view word) {
  CheckKeyword(word);
  NextToken();
}

// markStart_ holds the innermost mark and marks_ the outer ones, so marks nest and each push needs
// its own pop.
void TQLXLexer::PushTextMark() {
  marks_.push_back(markStart_);
  markStart_ = tokenStart_;
}

// Returns the source text from the mark up to, but not including, the current token. With "a + b ,
// c" marked at a and the comma current, that is 7 - 1 = 6 characters, "a + b " with its blank.
std::string TQLXLexer::PopTextMark() {
  // Capping the start one past the text keeps substr from throwing when the mark was set at the
  // end.
  Int32 start = std::min(markStart_, TextLength() + 1);
  Int32 count = std::max(0, tokenStart_ - start);
  std::string result(text_.substr(start - 1, count));
  if (!marks_.empty()) {
    markStart_ = marks_.back();
    marks_.pop_back();
  }
  return result;
}

void TQLXLexer::ExpectedSymbolError(char ch) {
  std::string symbol(1, ch);
  // At the end of the text or on a line break there is nothing to quote, so the message says what
  // is missing instead.
  if (tokenStart_ <= TextLength() && !LineBreakChars.Contains(CharAt(tokenStart_)))
    RaiseParseError(FormatText("Expected %s but instead found %s", {symbol, TokenTextView()}),
                    line_, TokenColumn());
  RaiseParseError(FormatText("Missing %s", {symbol}), line_, TokenColumn());
}

void TQLXLexer::ExpectedError(std::string_view what) {
  if (tokenStart_ > TextLength())
    RaiseParseError(FormatText("Missing %s", {what}), line_, TokenColumn());
  RaiseParseError(FormatText("Expected %s but instead found %s", {what, TokenTextView()}), line_,
                  TokenColumn());
}

void TQLXLexer::InvalidError(std::string_view reason) {
  RaiseParseError(FormatText("Invalid expression %s found, %s", {TokenTextView(), reason}), line_,
                  TokenColumn());
}

void TQLXLexer::RaiseParseError(const std::string& message, Int32 line, Int32 column) {
  // The report goes out before the throw, so it is made even if a caller catches the exception, as
  // Peek does before rethrowing.
  ReportParseError(message, line, column);
  throw EQLXException(ecCompile, message, line, column);
}

void TQLXLexer::ReportParseError(const std::string&, Int32, Int32) {}

void TQLXLexer::AppendName(std::string& list, std::string_view name) {
  if (!list.empty()) list += ", ";
  list += name;
}

}  // namespace qlx
