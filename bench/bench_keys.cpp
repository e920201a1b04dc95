// Index-key comparisons per second: one-column TQLXKeyValues over contained
// values (an Integer key, a VarChar key under the binary collation and a
// VarChar key under a case-insensitive locale collation), and in the same run
// the comparisons SQLite's key comparator boils down to for INTEGER, BINARY
// and NOCASE keys (an integer compare, memcmp, sqlite3_strnicmp, each then
// ordered by length). Also save and load of a 20-column value list.
// The "allocs" counter is heap allocations per comparison (expected 0).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_alloc_counter.h"
#include "qlxcontained.h"
#include "qlxenv.h"
#include "qlxvalues.h"

namespace {

using bench_alloc::allocations;

using qlx::Int32;

constexpr Int32 PAIRS = 4096;
constexpr Int32 ENU_CI = 1033 | (1 << qlx::COLLATION_CI);

// A one-column key over a value owned by the benchmark.
class BenchKey : public qlx::TQLXKeyValues {
 public:
  BenchKey(qlx::TQLXValue& value, Int32 collation)
      : TQLXKeyValues(qlx::csAnsi), collation_(collation) {
    InitializeValues();
    Add(value);
  }
  Int32 GetColumnCollation(Int32) const override { return collation_; }
  bool GetColumnDescending(Int32) const override { return false; }
  Int32 GetRowId() const override { return 0; }
  void SetRowId(Int32) override {}

 private:
  Int32 collation_;
};

unsigned NextRandom(unsigned& state, unsigned bound) {
  state = state * 1103515245u + 12345u;
  return (state >> 16) % bound;
}

// Keys of 4-12 characters; the second of a pair is the first with one letter
// changed (case or letter) or cut short, so comparisons run a few characters
// deep with unpredictable outcomes.
std::vector<std::string> TextPairs() {
  const char alphabet[] = "aAbBcCeEnNoOsStT";
  const unsigned letters = sizeof(alphabet) - 1;
  unsigned state = 12345;
  std::vector<std::string> texts;
  for (Int32 i = 0; i < PAIRS; ++i) {
    std::string first;
    const unsigned length = 4 + NextRandom(state, 9);
    for (unsigned j = 0; j < length; ++j) first.push_back(alphabet[NextRandom(state, letters)]);
    std::string second = first;
    const unsigned at = NextRandom(state, length);
    switch (NextRandom(state, 3)) {
      case 0:
        second[at] = static_cast<char>(second[at] ^ 0x20);
        break;
      case 1:
        second[at] = alphabet[NextRandom(state, letters)];
        break;
      default:
        second.resize(at);
    }
    texts.push_back(first);
    texts.push_back(second);
  }
  return texts;
}

std::vector<Int32> IntegerPairs() {
  unsigned state = 777;
  std::vector<Int32> numbers;
  for (Int32 i = 0; i < 2 * PAIRS; ++i) {
    numbers.push_back(static_cast<Int32>(NextRandom(state, 1000)) - 500);
  }
  return numbers;
}

struct KeyPairs {
  std::vector<std::unique_ptr<qlx::TQLXContainedValue>> values;
  std::vector<std::unique_ptr<BenchKey>> keys;  // pair i is [2i], [2i + 1]
};

KeyPairs MakeIntegerKeys() {
  KeyPairs pairs;
  for (Int32 n : IntegerPairs()) {
    auto value = qlx::TQLXContainedValue::Create(qlx::csAnsi);
    value->SetDataType(qlx::DT_INTEGER);
    value->SetAsInteger(n);
    pairs.keys.push_back(std::make_unique<BenchKey>(*value, 0));
    pairs.values.push_back(std::move(value));
  }
  return pairs;
}

KeyPairs MakeTextKeys(Int32 collation) {
  KeyPairs pairs;
  for (const std::string& text : TextPairs()) {
    auto value = qlx::TQLXContainedValue::Create(qlx::csAnsi);
    value->SetDataType(qlx::DT_CHAR);
    value->SetLength(20);
    value->SetCollation(collation);
    value->SetAsString(text);
    pairs.keys.push_back(std::make_unique<BenchKey>(*value, collation));
    pairs.values.push_back(std::move(value));
  }
  return pairs;
}

// The pairs compared cycle through the first state.range(0) pairs: 256 pairs
// stay in the caches, 4096 pairs of separately allocated values do not.
template <typename Compare>
void Run(benchmark::State& state, Compare compare) {
  const Int32 mask = static_cast<Int32>(state.range(0)) - 1;
  Int32 i = 0;
  compare(0);  // first use builds collators and thread buffers
  const long before = allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(compare(i));
    i = (i + 1) & mask;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations.load() - before) /
                                                static_cast<double>(state.iterations()));
}

void KeyCompare(benchmark::State& state, const KeyPairs& pairs) {
  Run(state, [&](Int32 i) { return pairs.keys[2 * i]->Compare(*pairs.keys[2 * i + 1]); });
}

void BM_Key_Integer(benchmark::State& state) {
  static const KeyPairs pairs = MakeIntegerKeys();
  KeyCompare(state, pairs);
}

void BM_Key_VarCharBinary(benchmark::State& state) {
  static const KeyPairs pairs = MakeTextKeys(0);
  KeyCompare(state, pairs);
}

void BM_Key_VarCharENU_CI(benchmark::State& state) {
  static const KeyPairs pairs = MakeTextKeys(ENU_CI);
  KeyCompare(state, pairs);
}

// SQLite's comparisons: integers by value, BINARY by memcmp and then length,
// NOCASE by sqlite3_strnicmp and then length.
void BM_Proxy_Integer(benchmark::State& state) {
  static const std::vector<Int32> numbers = IntegerPairs();
  Run(state, [&](Int32 i) {
    const Int32 a = numbers[2 * i];
    const Int32 b = numbers[2 * i + 1];
    return a < b ? -1 : (a > b ? 1 : 0);
  });
}

template <typename Prefix>
int CompareByPrefix(const std::string& a, const std::string& b, Prefix prefix) {
  const int n = static_cast<int>(std::min(a.size(), b.size()));
  const int r = prefix(a.data(), b.data(), n);
  return r != 0 ? r : static_cast<int>(a.size()) - static_cast<int>(b.size());
}

void BM_Proxy_Memcmp(benchmark::State& state) {
  static const std::vector<std::string> texts = TextPairs();
  Run(state, [&](Int32 i) {
    return CompareByPrefix(texts[2 * i], texts[2 * i + 1], [](const char* a, const char* b, int n) {
      return std::memcmp(a, b, static_cast<std::size_t>(n));
    });
  });
}

void BM_Proxy_Strnicmp(benchmark::State& state) {
  static const std::vector<std::string> texts = TextPairs();
  Run(state, [&](Int32 i) {
    return CompareByPrefix(texts[2 * i], texts[2 * i + 1], [](const char* a, const char* b, int n) {
      return sqlite3_strnicmp(a, b, n);
    });
  });
}

// A 20-column row: four each of Integer, VarChar(20), Float, Decimal(2) and
// Date, all present.
std::unique_ptr<qlx::TQLXValues> MakeRow(bool fill) {
  auto row = qlx::TQLXValues::Create(qlx::csAnsi);
  const Int32 types[] = {qlx::DT_INTEGER, qlx::DT_CHAR, qlx::DT_FLOAT, qlx::DT_DECIMAL,
                         qlx::DT_DATE};
  for (Int32 i = 0; i < 20; ++i) {
    auto value = qlx::TQLXContainedValue::Create(qlx::csAnsi);
    const Int32 type = types[i % 5];
    value->SetDataType(type);
    if (type == qlx::DT_CHAR) value->SetLength(20);
    if (type == qlx::DT_DECIMAL) value->SetScale(2);
    if (fill) {
      switch (type) {
        case qlx::DT_INTEGER:
          value->SetAsInteger(1000 * i);
          break;
        case qlx::DT_CHAR:
          value->SetAsString("Stock item " + std::to_string(i));
          break;
        case qlx::DT_FLOAT:
          value->SetAsFloat(i * 1.25);
          break;
        case qlx::DT_DECIMAL:
          value->SetAsDecimal(123400 + i);
          break;
        default:
          value->SetAsInteger(738000 + i);
      }
    }
    row->Add(std::move(value));
  }
  return row;
}

void BM_ValueList_SaveLoad20(benchmark::State& state) {
  auto source = MakeRow(true);
  auto target = MakeRow(false);
  qlx::TQLXMemoryStream stream(qlx::csAnsi);
  source->SaveToStream(stream);
  stream.SetPosition(0);
  target->LoadFromStream(stream);
  const long before = allocations.load();
  for (auto _ : state) {
    stream.SetPosition(0);
    source->SaveToStream(stream);
    stream.SetPosition(0);
    target->LoadFromStream(stream);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * stream.Size());
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations.load() - before) /
                                                static_cast<double>(state.iterations()));
}

BENCHMARK(BM_Key_Integer)->Arg(256)->Arg(PAIRS);
BENCHMARK(BM_Proxy_Integer)->Arg(256)->Arg(PAIRS);
BENCHMARK(BM_Key_VarCharBinary)->Arg(256)->Arg(PAIRS);
BENCHMARK(BM_Proxy_Memcmp)->Arg(256)->Arg(PAIRS);
BENCHMARK(BM_Key_VarCharENU_CI)->Arg(256)->Arg(PAIRS);
BENCHMARK(BM_Proxy_Strnicmp)->Arg(256)->Arg(PAIRS);
BENCHMARK(BM_ValueList_SaveLoad20);

}  // namespace

BENCHMARK_MAIN();
