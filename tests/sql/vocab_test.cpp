/*
 * Checks the word tables that turn SQL words into operation ids, the parse flag set and the tests
 * that sort ids into families. Functions, statement openings and procedural statements each have a
 * table of words and a parallel table of ids, matched by position. One word may stand in more than
 * one table with a different id in each, so the caller's choice of lookup decides the meaning. A
 * word that is not found gives opNone. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "qlxvocab.h"

namespace qlx {
namespace {

TEST(VocabTest, FunctionLookupFindsEverySynonymAndIgnoresCase) {
  struct Case {
    const char* word;
    TQLXOperationId id;
  };
  // Several words may lead to one id, as LN and LOG do. The entry "abs  " shows that trailing
  // blanks are ignored; a leading blank is not, as the next test shows with " ABS".
  const Case cases[] = {
      {"CHAR_LENGTH", fnLength},
      {"CHARACTER_LENGTH", fnLength},
      {"length", fnLength},
      {"Ceil", fnCeiling},
      {"CEILING", fnCeiling},
      {"ln", fnLn},
      {"LOG", fnLn},
      {"LOG10", fnLog10},
      {"lcase", fnLower},
      {"SUBSTR", fnSubstring},
      {"substring", fnSubstring},
      {"POS", fnPosition},
      {"TRUNCATE", fnTrunc},
      {"ucase", fnUpper},
      {"ATAN2", fnAtan2},
      {"CURRENT_COMPUTER", fnCurrentComputer},
      {"COUNT", fnCount},
      {"ABORTED", fnAborted},
      {"UPPER", fnUpper},
      {"ALLTRIM", fnAllTrim},
      {"abs  ", fnAbs},
  };
  for (const Case& c : cases) EXPECT_EQ(FunctionIdOfWord(c.word), c.id) << c.word;
}

TEST(VocabTest, WordsOutsideATableGiveZero) {
  // CHAR is only the beginning of CHAR_LENGTH and ABS_ runs past ABS, so a match on part of a word
  // would be caught here.
  for (const char* word : {"FOO", "", "A", "ZZZ", "CHAR", "SUMSQUARE", "ABS_", " ABS"}) {
    EXPECT_EQ(FunctionIdOfWord(word), opNone) << word;
    EXPECT_EQ(StatementIdOfWord(word), opNone) << word;
    EXPECT_EQ(ProceduralIdOfWord(word), opNone) << word;
  }
}

TEST(VocabTest, StatementAndProceduralTablesGiveTheirOwnIds) {
  EXPECT_EQ(StatementIdOfWord("select"), sqSelect);
  EXPECT_EQ(StatementIdOfWord("Select"), 250);
  // TABLE opens a statement with the same id as SELECT.
  EXPECT_EQ(StatementIdOfWord("TABLE"), 250);
  struct Case {
    const char* word;
    TQLXOperationId procedural;
    TQLXOperationId statement;
  };
  // These words stand in both tables: DELETE is 188 as a procedural statement and 221 as a
  // statement of its own.
  const Case shared[] = {
      {"DELETE", 188, 221}, {"INSERT", 194, 235}, {"UPDATE", 212, 254}, {"SET", 206, 251}};
  for (const Case& c : shared) {
    EXPECT_EQ(ProceduralIdOfWord(c.word), c.procedural) << c.word;
    EXPECT_EQ(StatementIdOfWord(c.word), c.statement) << c.word;
  }
  EXPECT_EQ(ProceduralIdOfWord("start"), psStartTransaction);
  EXPECT_EQ(ProceduralIdOfWord("SELECT"), opNone);
}

// Every word of a searched table is found again through the lookup, at the
// id of its own position: a misplaced word would be missed by the search.
TEST(VocabTest, EverySearchedWordIsFoundAtItsOwnId) {
  for (size_t i = 0; i < FunctionNames.size(); ++i) {
    EXPECT_EQ(FunctionIdOfWord(FunctionNames[i]), FunctionNameIds[i]) << FunctionNames[i];
    EXPECT_GE(FunctionNameIds[i], FirstFunctionId);
    EXPECT_LE(FunctionNameIds[i], LastFunctionId);
  }
  for (size_t i = 0; i < StatementFirstWords.size(); ++i) {
    EXPECT_EQ(StatementIdOfWord(StatementFirstWords[i]), StatementFirstWordIds[i]);
  }
  for (size_t i = 0; i < ProceduralWords.size(); ++i) {
    EXPECT_EQ(ProceduralIdOfWord(ProceduralWords[i]), ProceduralWordIds[i]);
  }
}

TEST(VocabTest, LookupUsesTheCallersIdTable) {
  std::array<TQLXOperationId, 27> ids{};
  // Filling the ids with 7 proves that a hit is read from the array passed in and not from
  // ProceduralWordIds; a miss still gives 0.
  ids.fill(7);
  EXPECT_EQ(LookupWordId(ProceduralWords, ids, "while"), 7);
  EXPECT_EQ(LookupWordId(ProceduralWords, ids, "nothing"), 0);
}

// Ids the grammar or the validater makes have no word; every other function
// id 17-109 is reachable by name.
TEST(VocabTest, FunctionIdsWithoutNameAreExactlyTheMadeOnes) {
  std::set<TQLXOperationId> named(FunctionNameIds.begin(), FunctionNameIds.end());
  std::set<TQLXOperationId> unnamed;
  for (int id = FirstFunctionId; id <= LastFunctionId; ++id) {
    if (!named.count(static_cast<TQLXOperationId>(id)))
      unnamed.insert(static_cast<TQLXOperationId>(id));
  }
  std::set<TQLXOperationId> made = {fnCaseConditions, fnCaseResults, fnSumSquare, fnUserFunction};
  for (int id = fnExtractDay; id <= fnExtractYear; ++id)
    made.insert(static_cast<TQLXOperationId>(id));
  // Equality works both ways: a new id without a word fails the test, and so does a made id that
  // gains one.
  EXPECT_EQ(unnamed, made);
}

TEST(VocabTest, ParseFlagsKeepTheirBitValues) {
  EXPECT_EQ(pfAggregates.Bits(), 0x1u);
  EXPECT_EQ(pfInto.Bits(), 0x4000000u);
  EXPECT_EQ(pfLegacySyntax.Bits(), 0x80000000u);
  // 0xE44 has five bits set and 0x4000000 is pfInto, which together account for the six flags
  // named below.
  const TQLXParseFlags literal{0x4000E44};
  EXPECT_EQ(literal, pfParameters | pfQueries | pfDatabaseQualifier | pfSchemaQualifier |
                         pfQualifiedNames | pfInto);
  EXPECT_TRUE(literal.Has(pfQueries | pfInto));
  // Has asks for all the given bits; pfQueries is present but pfAggregates is not.
  EXPECT_FALSE(literal.Has(pfQueries | pfAggregates));
  EXPECT_FALSE(static_cast<bool>(literal & pfAggregates));
  // Removing 0x4000000 leaves 0xE44, and pfRowValues adds 0x20000000.
  EXPECT_EQ(literal.Without(pfInto).With(pfRowValues).Bits(), 0x20000E44u);
  TQLXParseFlags flags = pfAggregates;
  flags |= pfRetry;
  flags &= ~pfAggregates;
  EXPECT_EQ(flags, pfRetry);
}

TEST(VocabTest, AggregateAndComparisonFamilies) {
  std::set<int> aggregates;
  // The loop covers operators and statements as well as functions, so an id wrongly taken for an
  // aggregate outside the function range would also show up.
  for (int id = 0; id <= LastStatementId; ++id) {
    if (IsAggregateFunctionId(static_cast<TQLXOperationId>(id))) aggregates.insert(id);
  }
  EXPECT_EQ(aggregates, (std::set<int>{23, 36, 70, 75, 76, 92, 97, 100, 101}));
  std::set<int> comparisons;
  for (int id = 0; id <= LastStatementId; ++id) {
    if (IsComparisonOp(static_cast<TQLXOperationId>(id))) comparisons.insert(id);
  }
  EXPECT_EQ(comparisons, (std::set<int>{4, 5, 6, 7, 8, 11}));
}

}  // namespace
}  // namespace qlx
