/*
 * Checks the lexer at three levels: whole texts split into tokens, texts that break off inside a
 * token, and the calls a parser makes while it walks the tokens. The first two run tables of cases
 * through Scan, which drives a new lexer to the end of the text or lets its error escape. The last
 * keeps one lexer and steps it by hand, so each check there depends on the position left by the
 * calls before it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qlxerror.h"
#include "qlxlexer.h"

namespace qlx {
namespace {

struct Lexeme {
  // Either one of the lx constants or, for a single-character symbol, the character itself, such
  // as '+'.
  int Kind;
  std::string Text;
  // The text with its delimiters removed and doubled quotes reduced to one, so 'it''s' has the
  // value it's. For other tokens it equals Text.
  std::string Value;
  Int32 Line;
  Int32 Column;
};

// The end token is not part of the result, so a text of blanks and comments gives an empty list.
// The strings are copies and outlive the local lexer.
std::vector<Lexeme> Scan(std::string_view text) {
  TQLXLexer lexer;
  lexer.BeginText(text);
  std::vector<Lexeme> result;
  while (lexer.NextToken() != lxEnd)
    result.push_back({lexer.TokenKind(), lexer.GetTokenText(), lexer.GetTokenValue(),
                      lexer.TokenLine(), lexer.TokenColumn()});
  return result;
}

struct LexCase {
  const char* Text;
  std::vector<Lexeme> Expected;
};

TEST(LexerTokens, KindsTextsValuesAndPositions) {
  const LexCase cases[] = {
      {"abc -- a comment", {{lxIdentifier, "abc", "abc", 1, 1}}},
      {"a/* x */b", {{lxIdentifier, "a", "a", 1, 1}, {lxIdentifier, "b", "b", 1, 9}}},
      {"/*/ still comment */x", {{lxIdentifier, "x", "x", 1, 21}}},
      {"'it''s'", {{lxString, "'it''s'", "it's", 1, 1}}},
      {"''", {{lxString, "''", "", 1, 1}}},
      {"\"a\"\"b\"", {{lxQuotedIdentifier, "\"a\"\"b\"", "a\"b", 1, 1}}},
      {"\"a''b\"", {{lxQuotedIdentifier, "\"a''b\"", "a'b", 1, 1}}},
      {"X'0F'", {{lxHexString, "'0F'", "0F", 1, 2}}},
      {"x1", {{lxIdentifier, "x1", "x1", 1, 1}}},
      {"X 'AB'", {{lxIdentifier, "X", "X", 1, 1}, {lxString, "'AB'", "AB", 1, 3}}},
      {"#65 #", {{lxCharCode, "#65", "#65", 1, 1}, {lxCharCode, "#", "#", 1, 5}}},
      {"12", {{lxInteger, "12", "12", 1, 1}}},
      {"1.2.3", {{lxReal, "1.2.3", "1.2.3", 1, 1}}},
      {".5 5.", {{lxReal, ".5", ".5", 1, 1}, {lxReal, "5.", "5.", 1, 4}}},
      {".5.3", {{lxReal, ".5", ".5", 1, 1}, {lxReal, ".3", ".3", 1, 3}}},
      {"1+2", {{lxInteger, "1", "1", 1, 1}, {'+', "+", "+", 1, 2}, {lxInteger, "2", "2", 1, 3}}},
      {"1E+5 12e", {{lxReal, "1E+5", "1E+5", 1, 1}, {lxReal, "12e", "12e", 1, 6}}},
      {"1e5-3", {{lxReal, "1e5", "1e5", 1, 1}, {'-', "-", "-", 1, 4}, {lxInteger, "3", "3", 1, 5}}},
      {"12ab", {{lxInteger, "12", "12", 1, 1}, {lxIdentifier, "ab", "ab", 1, 3}}},
      {"<>||",
       {{'<', "<", "<", 1, 1},
        {'>', ">", ">", 1, 2},
        {'|', "|", "|", 1, 3},
        {'|', "|", "|", 1, 4}}},
      {"\xc9t\xe9_9 ?",
       {{lxIdentifier, "\xc9t\xe9_9", "\xc9t\xe9_9", 1, 1}, {'?', "?", "?", 1, 7}}},
      {"- -", {{'-', "-", "-", 1, 1}, {'-', "-", "-", 1, 3}}},
      // CR LF, CR and LF each end one line.
      {"a\r\nb\rc\nd",
       {{lxIdentifier, "a", "a", 1, 1},
        {lxIdentifier, "b", "b", 2, 1},
        {lxIdentifier, "c", "c", 3, 1},
        {lxIdentifier, "d", "d", 4, 1}}},
      // Strings and block comments may span lines; the line count follows.
      {"'a\r\nb' /*\n\n*/ x",
       {{lxString, "'a\r\nb'", "a\r\nb", 1, 1}, {lxIdentifier, "x", "x", 4, 4}}},
      {"X'0\n1' y", {{lxHexString, "'0\n1'", "0\n1", 1, 2}, {lxIdentifier, "y", "y", 2, 4}}},
  };
  for (const LexCase& c : cases) {
    SCOPED_TRACE(c.Text);
    std::vector<Lexeme> actual = Scan(c.Text);
    // A fatal check, because the loop below indexes both lists with the same counter.
    ASSERT_EQ(actual.size(), c.Expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
      EXPECT_EQ(actual[i].Kind, c.Expected[i].Kind) << i;
      EXPECT_EQ(actual[i].Text, c.Expected[i].Text) << i;
      EXPECT_EQ(actual[i].Value, c.Expected[i].Value) << i;
      EXPECT_EQ(actual[i].Line, c.Expected[i].Line) << i;
      EXPECT_EQ(actual[i].Column, c.Expected[i].Column) << i;
    }
  }
}

struct LexErrorCase {
  const char* Text;
  const char* Message;
  // Zero marks a case that must scan without an error; real lines start at 1.
  Int32 Line;
  Int32 Column;
};

TEST(LexerErrors, UnterminatedLexemesReportMissingDelimiter) {
  const LexErrorCase cases[] = {
      {"'abc", "Missing '", 1, 4},
      {"x /* never closed", "Missing /", 1, 17},
      {"\"ab\ncd\"", "Missing \"", 1, 4},
      {"\"ab", "Missing \"", 1, 3},
      {"X'0F", "Missing '", 1, 4},
      {"a\r\n'b", "Missing '", 2, 2},
      {"a\n\n", "", 0, 0},  // no error: blank lines after the last token
  };
  for (const LexErrorCase& c : cases) {
    SCOPED_TRACE(c.Text);
    if (c.Line == 0) {
      EXPECT_NO_THROW(Scan(c.Text));
      continue;
    }
    try {
      Scan(c.Text);
      ADD_FAILURE() << "no error";
    } catch (const EQLXException& e) {
      EXPECT_EQ(e.ErrorCode(), 700);
      EXPECT_EQ(e.ErrorMsg(), c.Message);
      EXPECT_EQ(e.ErrorLine(), c.Line);
      EXPECT_EQ(e.ErrorColumn(), c.Column);
    }
  }
}

TEST(LexerFrame, LookaheadMarksAndErrorPositions) {
  TQLXLexer lexer;
  lexer.BeginText("select  a ,\n b  from t");
  lexer.NextToken();
  EXPECT_TRUE(lexer.IsKeyword("SELECT"));
  EXPECT_FALSE(lexer.IsKeyword("SELEC"));
  lexer.NextToken();
  // The mark is set at the current token, a. The text popped later runs from there up to the start
  // of the token then current, which is b, so it includes the comma, the line break and the blank.
  lexer.PushTextMark();
  // Lookahead leaves the token, its position and the line count unchanged.
  EXPECT_TRUE(lexer.PeekSymbol(','));
  EXPECT_FALSE(lexer.PeekKeyword("b"));
  EXPECT_EQ(lexer.GetTokenText(), "a");
  EXPECT_EQ(lexer.TokenStart(), 9);
  // A refused AcceptSymbol leaves the token in place, since a letter is an identifier and not a
  // symbol. AcceptKeyword then matches regardless of case and moves on to the comma.
  EXPECT_TRUE(lexer.AcceptSymbol('a') == false && lexer.AcceptKeyword("A"));
  EXPECT_TRUE(lexer.AcceptSymbol(','));
  EXPECT_EQ(lexer.Line(), 2);
  EXPECT_EQ(lexer.PopTextMark(), "a ,\n ");
  lexer.NextToken();
  try {
    lexer.ExpectKeyword("WHERE");
    ADD_FAILURE();
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorMsg(), "Expected WHERE but instead found from");
    EXPECT_EQ(e.ErrorLine(), 2);
    EXPECT_EQ(e.ErrorColumn(), 5);
  }
  // The failed ExpectKeyword consumed nothing, so from is still current and two steps are needed:
  // one to t and one to the end.
  lexer.NextToken();
  lexer.NextToken();
  EXPECT_EQ(lexer.TokenKind(), lxEnd);
  try {
    lexer.ExpectSymbol(')');
    ADD_FAILURE();
  } catch (const EQLXException& e) {
    // At the end of the text: the column of the last character of the line.
    EXPECT_EQ(e.ErrorMsg(), "Missing )");
    EXPECT_EQ(e.ErrorColumn(), 10);
  }
  // A quoted word is never a keyword.
  lexer.BeginText("\"from\"");
  // BeginText starts the same lexer afresh, so neither the end state nor the old line count
  // carries over.
  lexer.NextToken();
  EXPECT_FALSE(lexer.IsKeyword("FROM"));
  EXPECT_TRUE(lexer.IsIdentifier());
  // Lookahead that meets a lexical error restores the scanner before the error travels on.
  lexer.BeginText("a 'open");
  lexer.NextToken();
  // The open string is met only while looking ahead. Afterwards the token is still a, and the scan
  // position is 2, just behind it, so the caller could go on from there.
  EXPECT_THROW(lexer.PeekKeyword("b"), EQLXException);
  EXPECT_EQ(lexer.GetTokenText(), "a");
  EXPECT_EQ(lexer.ScanPosition(), 2);
}

}  // namespace
}  // namespace qlx
