// Finding a configuration object by name in a list of 4,096 (the most users
// a configuration holds). Finds are linear scans that compare names ignoring
// case and trailing blanks; the time per find is shown for a name at the
// start, in the middle and at the end of the list and for a missing name.
// Beside it, the lookup an index would give: a hash map keyed by the folded
// name, the probe folded per lookup as a find would have to.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "qlxconfigobj.h"
#include "qlxstring.h"

namespace {

constexpr int COUNT = 4096;

class Member : public qlx::TQLXConfigObject {
 public:
  using qlx::TQLXConfigObject::TQLXConfigObject;
  std::string GetTypeName() const override { return "user"; }
};

class Members : public qlx::TQLXConfigObjects {
 public:
  using qlx::TQLXConfigObjects::TQLXConfigObjects;
  std::unique_ptr<qlx::TQLXConfigObject> CreateMember() override {
    return std::make_unique<Member>(Root());
  }
  std::string GetTypeName() const override { return "user"; }
};

std::string NameOf(int n) {
  std::string digits = std::to_string(n);
  return "User" + std::string(4 - digits.size(), '0') + digits;
}

Members& List() {
  static Members list(nullptr);
  static const bool filled = [] {
    for (int n = 1; n <= COUNT; ++n) {
      auto member = list.NewMember();
      member->SetName(NameOf(n));
      list.Add(member.get());
      member.release();
    }
    return true;
  }();
  (void)filled;
  return list;
}

// The name looked for in each case.
std::string Probe(int which) {
  switch (which) {
    case 0:
      return NameOf(1);
    case 1:
      return NameOf(COUNT / 2);
    case 2:
      return NameOf(COUNT);
    default:
      return "Nobody";
  }
}

const char* CaseName(int which) {
  static const char* names[] = {"start", "middle", "end", "missing"};
  return names[which];
}

void BM_FindByName(benchmark::State& state) {
  const Members& list = List();
  const std::string probe = Probe(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(list.FindByName(probe, false));
  state.SetLabel(CaseName(static_cast<int>(state.range(0))));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindByName)->DenseRange(0, 3);

void BM_HashIndexFind(benchmark::State& state) {
  const Members& list = List();
  std::unordered_map<std::string, qlx::TQLXConfigObject*> index;
  for (qlx::Int32 i = 0; i < list.Count(); ++i)
    index.emplace(qlx::UpperCaseText(list.GetItem(i)->Name()), list.GetItem(i));
  const std::string probe = Probe(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto found = index.find(qlx::UpperCaseText(probe));
    benchmark::DoNotOptimize(found == index.end() ? nullptr : found->second);
  }
  state.SetLabel(CaseName(static_cast<int>(state.range(0))));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashIndexFind)->DenseRange(0, 3);

}  // namespace

BENCHMARK_MAIN();
