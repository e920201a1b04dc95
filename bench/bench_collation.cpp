// Comparisons per second of short keys: the binary collations, a linguistic
// case-insensitive collation on ANSI and UTF-16 buffers, and plain ICU on the
// same keys with an equally configured collator (ucol_strcoll on the UTF-16
// keys; ucnv_toUChars and ucol_strcoll on the ANSI keys).
// The "allocs" counter is heap allocations per comparison (expected 0).
#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>

#include <string>
#include <vector>

#include "bench_alloc_counter.h"
#include "qlxenv.h"

namespace {

using bench_alloc::allocations;

using qlx::Int32;

constexpr Int32 KEYS = 4096;
constexpr Int32 ENU_CI = 1033 | (1 << qlx::COLLATION_CI);
constexpr Int32 BINARY_CI = 1 << qlx::COLLATION_CI;

// Pairs of keys laid out flat, so that the loop costs little besides the
// comparison itself.
template <typename Char>
struct Text {
  const Char* data;
  Int32 length;
};

struct Pairs {
  std::vector<std::string> ansiStore;
  std::vector<std::u16string> wideStore;
  std::vector<Text<char>> ansi;  // 2 * KEYS entries: pair i is [2i], [2i + 1]
  std::vector<Text<char16_t>> wide;
};

// Keys of 4-12 characters from a small alphabet (mixed case, a few accented
// letters). The second key of a pair is the first changed at a random place:
// one letter's case flipped, a letter replaced, or the key cut short, so that
// comparisons run a few characters deep as they do near an index search's
// target, with unpredictable outcomes.
const Pairs& TestPairs() {
  static const Pairs pairs = [] {
    const char alphabet[] = "aAbBcCeE\xE9\xC9nNoO\xF6sStT";
    const Int32 letters = sizeof(alphabet) - 1;
    unsigned state = 12345;
    auto next = [&state](unsigned bound) {
      state = state * 1103515245u + 12345u;
      return (state >> 16) % bound;
    };
    Pairs p;
    for (Int32 i = 0; i < KEYS; ++i) {
      std::string first;
      Int32 length = 4 + static_cast<Int32>(next(9));
      for (Int32 j = 0; j < length; ++j) first.push_back(alphabet[next(letters)]);
      std::string second = first;
      size_t at = next(static_cast<unsigned>(length));
      switch (next(3)) {
        case 0:
          second[at] = static_cast<char>(qlx::UpCaseAnsiChar(second[at]) == second[at]
                                             ? qlx::LowCaseAnsiChar(second[at])
                                             : qlx::UpCaseAnsiChar(second[at]));
          break;
        case 1:
          second[at] = alphabet[next(letters)];
          break;
        default:
          second.resize(at);
      }
      p.ansiStore.push_back(first);
      p.ansiStore.push_back(second);
    }
    for (const std::string& key : p.ansiStore)
      p.wideStore.push_back(qlx::AnsiToWideText(key, 1252));
    for (size_t i = 0; i < p.ansiStore.size(); ++i) {
      p.ansi.push_back({p.ansiStore[i].data(), static_cast<Int32>(p.ansiStore[i].size())});
      p.wide.push_back({p.wideStore[i].data(), static_cast<Int32>(p.wideStore[i].size())});
    }
    return p;
  }();
  return pairs;
}

template <typename Char, typename Compare>
void Run(benchmark::State& state, const std::vector<Text<Char>>& texts, Compare compare) {
  Int32 i = 0;
  compare(texts[0], texts[1]);  // first use builds the collator and the thread's buffers
  long before = allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(compare(texts[2 * i], texts[2 * i + 1]));
    i = (i + 1) & (KEYS - 1);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations.load() - before),
                                                benchmark::Counter::kAvgIterations);
}

template <Int32 Collation>
struct Ansi {
  Int32 operator()(Text<char> a, Text<char> b) const {
    return qlx::CompareAnsiBuffers(Collation, a.data, a.length, b.data, b.length, 0, false);
  }
};

template <Int32 Collation>
struct Wide {
  Int32 operator()(Text<char16_t> a, Text<char16_t> b) const {
    return qlx::CompareWideBuffers(Collation, a.data, a.length, b.data, b.length, 0, false);
  }
};

void BinaryAnsi(benchmark::State& state) {
  Run(state, TestPairs().ansi, Ansi<0>());
}
BENCHMARK(BinaryAnsi);

void BinaryAnsiCI(benchmark::State& state) {
  Run(state, TestPairs().ansi, Ansi<BINARY_CI>());
}
BENCHMARK(BinaryAnsiCI);

void LinguisticAnsiCI(benchmark::State& state) {
  Run(state, TestPairs().ansi, Ansi<ENU_CI>());
}
BENCHMARK(LinguisticAnsiCI);

void LinguisticWideCI(benchmark::State& state) {
  Run(state, TestPairs().wide, Wide<ENU_CI>());
}
BENCHMARK(LinguisticWideCI);

// The same order straight from ICU: English, secondary strength, punctuation
// not ignorable, normalisation on.
UCollator* RawCollator() {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open("en_US", &status);
  ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  ucol_setAttribute(collator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
  ucol_setAttribute(collator, UCOL_STRENGTH, UCOL_SECONDARY, &status);
  if (U_FAILURE(status)) {
    ucol_close(collator);
    return nullptr;
  }
  return collator;
}

// ucol_strcoll on the UTF-16 keys.
void RawIcuStrcoll(benchmark::State& state) {
  UCollator* collator = RawCollator();
  if (collator == nullptr) return state.SkipWithError("ucol_open failed");
  Run(state, TestPairs().wide, [collator](Text<char16_t> a, Text<char16_t> b) {
    return static_cast<Int32>(ucol_strcoll(collator, a.data, a.length, b.data, b.length));
  });
  ucol_close(collator);
}
BENCHMARK(RawIcuStrcoll);

// What ICU alone needs for the ANSI keys: ucnv_toUChars of both, then ucol_strcoll.
void RawIcuConvertAndStrcoll(benchmark::State& state) {
  UCollator* collator = RawCollator();
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open("windows-1252", &status);
  if (collator == nullptr || U_FAILURE(status)) return state.SkipWithError("ICU open failed");
  Run(state, TestPairs().ansi, [collator, converter](Text<char> a, Text<char> b) {
    UChar aUnits[64], bUnits[64];
    UErrorCode error = U_ZERO_ERROR;
    int32_t aLength = ucnv_toUChars(converter, aUnits, 64, a.data, a.length, &error);
    int32_t bLength = ucnv_toUChars(converter, bUnits, 64, b.data, b.length, &error);
    return static_cast<Int32>(ucol_strcoll(collator, aUnits, aLength, bUnits, bLength));
  });
  ucnv_close(converter);
  ucol_close(collator);
}
BENCHMARK(RawIcuConvertAndStrcoll);

}  // namespace

BENCHMARK_MAIN();
