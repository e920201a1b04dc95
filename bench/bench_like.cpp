// LIKE over a million short texts (prefix and infix patterns, binary and
// case-insensitive collations) next to SQLite's LIKE over the same texts, and
// text-index word extraction over 10 MB of text.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <random>
#include <string>
#include <vector>

#include "qlxenv.h"
#include "qlxliteral.h"
#include "qlxquote.h"

namespace {

using qlx::Int32;

constexpr Int32 kBinary = 0;
// Case-insensitive collations are the base number with the COLLATION_CI bit set, so this one is
// the binary collation 0 plus that bit alone.
constexpr Int32 kBinaryCI = 1 << qlx::COLLATION_CI;
constexpr Int32 kEnglishCI = 1033 | (1 << qlx::COLLATION_CI);

// Lower-case texts of 6 to 24 letters; about one in 20 starts with "abc" and
// one in 20 holds it further in, so SQLite's case-insensitive LIKE and ours
// agree on every text.
const std::vector<std::string>& Texts() {
  // Built once, on the first call, and then shared by all the LIKE benchmarks. The runners call
  // Texts() before their timed loop, so the building is not measured, and the fixed seed gives
  // every run the same texts.
  static const std::vector<std::string> texts = [] {
    std::mt19937 random(42);
    std::vector<std::string> result;
    result.reserve(1000000);
    for (int i = 0; i < 1000000; ++i) {
      int length = 6 + static_cast<int>(random() % 19);
      std::string text;
      for (int k = 0; k < length; ++k) text.push_back(static_cast<char>('a' + random() % 26));
      int kind = static_cast<int>(random() % 20);
      // Both replacements keep the length: the shortest text has 6 letters, so the infix starts at
      // 3 and ends exactly at 6. As it never starts before 3, it cannot create a prefix match. The
      // infix patterns also match the texts that start with "abc", so they find about twice as
      // many as the prefix patterns.
      if (kind == 0) text.replace(0, 3, "abc");
      if (kind == 1) text.replace(length / 2, 3, "abc");
      result.push_back(std::move(text));
    }
    return result;
  }();
  return texts;
}

void RunQuillbase(benchmark::State& state, Int32 collation, std::string_view pattern) {
  const auto& texts = Texts();
  int64_t matches = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter shows the matches of one pass however many iterations
    // run. Equal counters across the benchmarks of one pattern show that they did the same work.
    matches = 0;
    for (const std::string& text : texts)
      matches += qlx::MatchLikePattern(collation, text, pattern, 0, '_', '%');
    benchmark::DoNotOptimize(matches);
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}

void RunSQLite(benchmark::State& state, const char* pattern) {
  const auto& texts = Texts();
  int64_t matches = 0;
  for (auto _ : state) {
    matches = 0;
    // sqlite3_strlike returns 0 for a match, hence the comparison, and its last argument 0 means
    // no escape character.
    for (const std::string& text : texts) matches += sqlite3_strlike(pattern, text.c_str(), 0) == 0;
    benchmark::DoNotOptimize(matches);
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}

void BM_Like_Prefix_Binary(benchmark::State& s) {
  // The binary collation needs the pattern in lower case like the texts. The case-insensitive runs
  // use upper case, so a match depends on case folding.
  RunQuillbase(s, kBinary, "abc%");
}
void BM_Like_Prefix_BinaryCI(benchmark::State& s) {
  RunQuillbase(s, kBinaryCI, "ABC%");
}
void BM_Like_Prefix_SQLite(benchmark::State& s) {
  RunSQLite(s, "ABC%");
}
void BM_Like_Infix_Binary(benchmark::State& s) {
  RunQuillbase(s, kBinary, "%abc%");
}
void BM_Like_Infix_BinaryCI(benchmark::State& s) {
  RunQuillbase(s, kBinaryCI, "%ABC%");
}
void BM_Like_Infix_SQLite(benchmark::State& s) {
  RunSQLite(s, "%ABC%");
}
void BM_Like_Prefix_EnglishCI(benchmark::State& s) {
  RunQuillbase(s, kEnglishCI, "ABC%");
}
void BM_Like_Infix_EnglishCI(benchmark::State& s) {
  RunQuillbase(s, kEnglishCI, "%ABC%");
}

BENCHMARK(BM_Like_Prefix_Binary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Like_Prefix_BinaryCI)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Like_Prefix_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Like_Infix_Binary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Like_Infix_BinaryCI)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Like_Infix_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Like_Prefix_EnglishCI)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Like_Infix_EnglishCI)->Unit(benchmark::kMillisecond);

// About 10 MB of prose-like text: words of 1 to 12 letters, some digits,
// blanks and punctuation.
const std::string& Prose() {
  static const std::string text = [] {
    std::mt19937 random(7);
    const char* punctuation[] = {" ", " ", " ", " ", ", ", ". ", "; ", " - ", "\r\n"};
    std::string result;
    // The last round starts below 10 MB and adds at most 12 characters and 3 of punctuation, so
    // the spare 64 bytes rule out a reallocation.
    result.reserve(10 * 1024 * 1024 + 64);
    while (result.size() < 10 * 1024 * 1024) {
      int length = 1 + static_cast<int>(random() % 12);
      for (int k = 0; k < length; ++k) {
        int r = static_cast<int>(random() % 64);
        // Values 0 to 51 pick a letter and 52 to 63 a digit, for example 52 gives '2' and 60 gives
        // '0'.
        result.push_back(r < 52 ? "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"[r]
                                : static_cast<char>('0' + r % 10));
      }
      // The 9 must stay equal to the number of entries in punctuation; the repeated blank makes it
      // the likeliest separator.
      result += punctuation[random() % 9];
    }
    return result;
  }();
  return text;
}

void RunGetNextWord(benchmark::State& state, Int32 collation) {
  const std::string& text = Prose();
  int64_t words = 0;
  for (auto _ : state) {
    words = 0;
    // Every pass starts again at the beginning of the text. The loop relies on GetNextWord to move
    // position forward and ends at the first empty word.
    Int32 position = 1;
    while (!qlx::GetNextWord(collation, text, position, false).empty()) ++words;
    benchmark::DoNotOptimize(words);
  }
  state.counters["words"] = static_cast<double>(words);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_GetNextWord_Binary(benchmark::State& s) {
  RunGetNextWord(s, kBinary);
}
void BM_GetNextWord_BinaryCI(benchmark::State& s) {
  RunGetNextWord(s, kBinaryCI);
}
void BM_GetNextWord_EnglishCI(benchmark::State& s) {
  RunGetNextWord(s, kEnglishCI);
}
BENCHMARK(BM_GetNextWord_Binary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetNextWord_BinaryCI)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetNextWord_EnglishCI)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
