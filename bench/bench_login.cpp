// Login checks: TQLXUser::CheckLogin against a 32-character password, given
//   Equal:        the password itself,
//   EarlyDiffer:  a text of the same length that differs in its first byte,
//   LateDiffer:   a text of the same length that differs in its last byte.
// CheckLogin compares in constant time, so the three should cost the same;
// the peers, std::string == and memcmp on the same texts, stop at the first
// difference and show what an ordinary comparison gives away. The Long
// variants repeat the three with a 256-character password.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "qlxauth.h"
#include "qlxsecret.h"

namespace {

using namespace qlx;

enum Given { kEqual, kEarlyDiffer, kLateDiffer };

std::string StoredPassword(size_t length) {
  std::string text;
  for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('A' + i % 26));
  return text;
}

std::string GivenText(const std::string& stored, Given given) {
  std::string text = stored;
  if (given == kEarlyDiffer) text.front() = '#';
  if (given == kLateDiffer) text.back() = '#';
  return text;
}

void BM_CheckLogin(benchmark::State& state) {
  // A user outside any configuration: the checks are the same, minus the
  // look-up of the root's System user.
  auto user = std::make_unique<TQLXUser>(nullptr);
  user->SetName("Clerk");
  const std::string stored = StoredPassword(static_cast<size_t>(state.range(1)));
  user->SetPassword(TQLXSecretText(stored));
  const TQLXSecretText given(GivenText(stored, static_cast<Given>(state.range(0))));
  for (auto _ : state) {
    bool accepted = user->CheckLogin(given);
    benchmark::DoNotOptimize(accepted);
  }
}

// A peer: compare(stored, given) on plain strings.
template <typename Compare>
void PeerCompare(benchmark::State& state, Compare compare) {
  const std::string stored = StoredPassword(static_cast<size_t>(state.range(1)));
  const std::string given = GivenText(stored, static_cast<Given>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(stored.data());
    benchmark::DoNotOptimize(given.data());
    bool equal = compare(stored, given);
    benchmark::DoNotOptimize(equal);
  }
}

void BM_StringEquals(benchmark::State& state) {
  PeerCompare(state, [](const std::string& a, const std::string& b) { return a == b; });
}

void BM_Memcmp(benchmark::State& state) {
  PeerCompare(state, [](const std::string& a, const std::string& b) {
    return std::memcmp(a.data(), b.data(), a.size()) == 0;
  });
}

// Arguments: which given text, then the password's length.
void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"given", "length"});
  for (int length : {32, 256})
    for (int given : {kEqual, kEarlyDiffer, kLateDiffer}) b->Args({given, length});
}

}  // namespace

BENCHMARK(BM_CheckLogin)->Apply(Cases);
BENCHMARK(BM_StringEquals)->Apply(Cases);
BENCHMARK(BM_Memcmp)->Apply(Cases);

BENCHMARK_MAIN();
