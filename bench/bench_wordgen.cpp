// The cost of taking a text's words through a word-generator module, and of
// filtering it through a text-filter module, against the engine's own word
// splitter on the same 4 KB text (the work done for every text-indexed row).
//   Words/BuiltIn:       the engine's splitter (the "Default" generator).
//   Words/Module/<set>:  the test word-generator module, one call per word,
//                        the text converted to UTF-16 for the Unicode build.
//   Filter/Module/<set>: one call of the test text-filter module ("markup"),
//                        text in and filtered text out, converted both ways
//                        for the Unicode build.
// Counter "words": words per text. The modules are those of tests/modules.
#include <benchmark/benchmark.h>

#include <string>

#include "qlxenv.h"
#include "qlxliteral.h"
#include "textmodule_test_root.h"

namespace {

using namespace qlx;
using testing::TTextModuleRoot;

// About 4 KB of prose with some markup, accented letters and numbers.
std::string SampleText() {
  const std::string sentence =
      "<p>The stock of caf\xE9 tables in aisle 12 was counted again, and the supplier's "
      "reorder level for walnut veneer panels is reviewed every quarter.</p> ";
  std::string text;
  while (text.size() + sentence.size() <= 4096) text += sentence;
  return text;
}

const std::string& Text() {
  static const std::string text = SampleText();
  return text;
}

void BM_WordsBuiltIn(benchmark::State& state) {
  const std::string& text = Text();
  Int64 words = 0;
  for (auto _ : state) {
    words = 0;
    Int32 position = 1;
    while (!GetNextWord(0, text, position, false).empty()) ++words;
  }
  state.counters["words"] = static_cast<double>(words);
  state.SetBytesProcessed(state.iterations() * static_cast<Int64>(text.size()));
}
BENCHMARK(BM_WordsBuiltIn)->Name("Words/BuiltIn");

void BM_WordsModule(benchmark::State& state) {
  const bool unicode = state.range(0) != 0;
  TTextModuleRoot root{QLX_TEST_MODULES_DIR};
  root.characterSet = unicode ? CHARSET_UNICODE : CHARSET_ANSI;
  root.AddModule("WordMod", unicode ? "wordgen_module_w.so" : "wordgen_module.so");
  TQLXWordGenerator* generator = root.AddGenerator("G", "WordMod");
  const std::string& text = Text();
  Int64 words = 0;
  for (auto _ : state) {
    words = 0;
    Int32 position = 1;
    while (!generator->GetNextWord(0, text, position, false).empty()) ++words;
  }
  state.counters["words"] = static_cast<double>(words);
  state.SetBytesProcessed(state.iterations() * static_cast<Int64>(text.size()));
}
BENCHMARK(BM_WordsModule)->Name("Words/Module")->ArgName("unicode")->Arg(0)->Arg(1);

void BM_FilterModule(benchmark::State& state) {
  const bool unicode = state.range(0) != 0;
  TTextModuleRoot root{QLX_TEST_MODULES_DIR};
  root.characterSet = unicode ? CHARSET_UNICODE : CHARSET_ANSI;
  root.AddModule("FilterMod", unicode ? "textfilter_module_w.so" : "textfilter_module.so");
  root.AddFilter("Markup", "markup", "FilterMod");
  const std::string& text = Text();
  std::string result;
  for (auto _ : state) {
    root.TextFilters().FilterText("markup", 0, text, result);
    benchmark::DoNotOptimize(result.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<Int64>(text.size()));
}
BENCHMARK(BM_FilterModule)->Name("Filter/Module")->ArgName("unicode")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
