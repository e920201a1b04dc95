// The SQL scanner: cuts single-byte code-page text into lexemes, tracking
// lines and columns, with one token of lookahead, text marks that capture the
// source text of sub-constructs and the positioned error routines that every
// grammar routine ends in.
//
// Positions are 1-based character offsets into the text. A line ends at LF,
// CR or CR LF (one line). The text is borrowed: it must outlive the scan.
// A lexer belongs to one thread at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qlxtypes.h"

namespace qlx {

// Lexeme kinds. A one-character symbol has its character code as its kind
// (40 for "(", 44 for ",", 63 for "?" ...).
using TQLXLexemeKind = UInt8;
inline constexpr TQLXLexemeKind lxEnd = 0;
inline constexpr TQLXLexemeKind lxIdentifier = 1;
inline constexpr TQLXLexemeKind lxString = 3;
inline constexpr TQLXLexemeKind lxQuotedIdentifier = 4;
inline constexpr TQLXLexemeKind lxCharCode = 5;
inline constexpr TQLXLexemeKind lxInteger = 6;
inline constexpr TQLXLexemeKind lxReal = 7;
inline constexpr TQLXLexemeKind lxHexString = 8;

class TQLXLexer {
 public:
  TQLXLexer() = default;
  virtual ~TQLXLexer() = default;
  TQLXLexer(const TQLXLexer&) = delete;
  TQLXLexer& operator=(const TQLXLexer&) = delete;

  // Resets the scanner to the start of the text (line 1, column 1) and empties
  // the mark stack; reads nothing.
  void BeginText(std::string_view text);
  // Reads the next lexeme and stores its kind in TokenKind.
  virtual TQLXLexemeKind NextToken();

  TQLXLexemeKind TokenKind() const { return tokenKind_; }
  Int32 ScanPosition() const { return scanPosition_; }
  Int32 TokenStart() const { return tokenStart_; }
  Int32 TokenLine() const { return tokenLine_; }
  Int32 TokenLineStart() const { return tokenLineStart_; }
  Int32 Line() const { return line_; }
  Int32 LineStart() const { return lineStart_; }
  Int32 StatementLine() const { return statementLine_; }
  Int32 TextLength() const { return static_cast<Int32>(text_.size()); }
  std::string_view Text() const { return text_; }

  // The current token as written.
  std::string GetTokenText() const { return std::string(TokenTextView()); }
  std::string_view TokenTextView() const {
    return text_.substr(tokenStart_ - 1, scanPosition_ - tokenStart_);
  }
  // Strings, quoted identifiers and hex strings lose their delimiters; then a
  // doubled apostrophe becomes one, and (except in strings) a doubled double
  // quote becomes one.
  std::string GetTokenValue() const;
  // Column of the current token; past the end of the text, that of the last
  // character of its line (at least 1).
  Int32 TokenColumn() const;

  // Token tests; none of them reads on.
  bool IsIdentifier() const {
    return tokenKind_ == lxIdentifier || tokenKind_ == lxQuotedIdentifier;
  }
  bool IsString() const { return tokenKind_ == lxString; }
  bool IsSymbol(char ch) const { return tokenKind_ == static_cast<UInt8>(ch); }
  // An unquoted identifier equal to the word, case and trailing blanks ignored.
  bool IsKeyword(std::string_view word) const {
    if (tokenKind_ != lxIdentifier) return false;
    if (static_cast<size_t>(scanPosition_ - tokenStart_) != word.size() &&
        (word.empty() || word.back() != ' '))
      return false;
    return KeywordMatches(word);
  }
  // One token of lookahead; the scanner is restored also when reading raises.
  bool PeekSymbol(char ch);
  bool PeekKeyword(std::string_view word);
  bool AcceptSymbol(char ch);
  bool AcceptKeyword(std::string_view word);
  void CheckSymbol(char ch);
  void CheckKeyword(std::string_view word);
  void ExpectSymbol(char ch);
  void ExpectKeyword(std::string_view word);

  void SaveState();
  void RestoreState();

  // Text marks: PopTextMark answers the text from the matching push up to the
  // current token's start (blanks and comments before it included).
  void PushTextMark();
  std::string PopTextMark();
  void MarkStatementLine() { statementLine_ = line_; }

  // Error routines; each ends in RaiseParseError with the scanner's line and
  // the token's column.
  [[noreturn]] void ExpectedSymbolError(char ch);
  [[noreturn]] void ExpectedError(std::string_view what);
  [[noreturn]] void InvalidError(std::string_view reason);
  // Offers the error to ReportParseError, then raises compile error 700 with
  // the message and position.
  [[noreturn]] void RaiseParseError(const std::string& message, Int32 line, Int32 column);

  // A name list for messages: "a, b, c".
  static void AppendName(std::string& list, std::string_view name);

 protected:
  // Where a parser hands an error to the expression that owns the text
  // (which raises its own form of it); nothing here.
  virtual void ReportParseError(const std::string& message, Int32 line, Int32 column);

 private:
  struct ScanState {
    TQLXLexemeKind TokenKind = lxEnd;
    Int32 ScanPosition = 1;
    Int32 TokenStart = 1;
    Int32 TokenLineStart = 1;
    Int32 TokenLine = 1;
    Int32 Line = 1;
    Int32 LineStart = 1;
  };

  bool AtEnd() const { return scanPosition_ > TextLength(); }
  char CharAt(Int32 position) const { return text_[position - 1]; }
  void AdvanceChar();
  void MarkTokenStart();
  void SkipBlanksAndComments();
  void ScanNumberTail(bool periodContinues);
  ScanState CurrentState() const;
  void ApplyState(const ScanState& state);
  bool KeywordMatches(std::string_view word) const;
  // Reads the next token, answers the test on it and restores the scanner.
  template <typename Test>
  bool Peek(Test test);

  std::string_view text_;
  TQLXLexemeKind tokenKind_ = lxEnd;
  Int32 scanPosition_ = 1;
  Int32 tokenStart_ = 1;
  Int32 tokenLineStart_ = 1;
  Int32 tokenLine_ = 1;
  Int32 markStart_ = 1;
  Int32 statementLine_ = 1;
  Int32 line_ = 1;
  Int32 lineStart_ = 1;
  ScanState saved_;
  std::vector<Int32> marks_;
};

}  // namespace qlx
