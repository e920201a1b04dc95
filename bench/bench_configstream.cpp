// Stream save and load of a configuration-sized tree: 1,000 users and 100
// privileged objects (standing in for databases), each with its default
// grants and Select granted to 10 users of its own.
//   Save:     the whole tree into a new memory stream, which grows in its
//             default steps (8 bytes) and dominates the time.
//   SaveReused: into one stream emptied each time, which keeps its buffer:
//             the object model's own share.
//   LoadNew:  the stream into a fresh root (holding only its built-in
//             objects): every member is made anew.
//   Refresh:  the stream into the root it came from: every member is kept and
//             read again, as when another session changed the file.
// Counters: objects per second ("items_per_second": users, roles, privileged
// objects and privilege records) and heap allocations per object ("allocs").
// Users stream in the form of every object with Attributes (their own
// fields follow with the login checks).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench_alloc_counter.h"
#include "qlxprivilege.h"
#include "security_test_root.h"

namespace {

using bench_alloc::allocations;

using namespace qlx;
using testing::TTestDatabase;
using testing::TTestSecurityRoot;

constexpr Int32 USERS = 1000;
constexpr Int32 OBJECTS = 100;
constexpr Int32 GRANTEES_PER_OBJECT = 10;

void BuildTree(TTestSecurityRoot& root) {
  for (Int32 i = 0; i < USERS; ++i) {
    TQLXUser* user = root.AddUser("User" + std::to_string(i));
    user->SetDescription("Stock clerk " + std::to_string(i));
  }
  for (Int32 i = 0; i < OBJECTS; ++i) {
    TQLXUser* owner = root.Users().GetItem(1 + i);
    TTestDatabase* database = root.AddDatabase("Stock" + std::to_string(i), owner);
    for (Int32 g = 0; g < GRANTEES_PER_OBJECT; ++g)
      database->Grant(owner, root.Users().GetItem(1 + (i * GRANTEES_PER_OBJECT + g) % USERS),
                      pkSelect);
  }
}

// The objects a stream of the tree carries (System members are not written).
double StreamedObjects(TTestSecurityRoot& root) {
  Int32 count = 0;
  for (TQLXConfigObjects* list : root.AuthorizationReferrers())
    for (Int32 i = 0; i < list->Count(); ++i) {
      if (list->GetItem(i)->System()) continue;
      ++count;
      if (const auto* obj = dynamic_cast<const TQLXPrivilegedConfigObject*>(list->GetItem(i)))
        count += obj->Privileges().Count();
    }
  return count;
}

struct Tree {
  TTestSecurityRoot root;
  TQLXMemoryStream stream{CHARSET_ANSI};
  double objects = 0;
  Tree() {
    BuildTree(root);
    root.SaveToStream(stream, false);
    objects = StreamedObjects(root);
  }
};

Tree& TheTree() {
  static Tree tree;
  return tree;
}

void Report(benchmark::State& state, double objects, long allocs) {
  const double total = static_cast<double>(state.iterations()) * objects;
  state.SetItemsProcessed(static_cast<Int64>(total));
  state.counters["allocs"] = static_cast<double>(allocs) / total;
  state.counters["objects"] = objects;
}

template <bool Reuse>
void Save(benchmark::State& state) {
  Tree& tree = TheTree();
  TQLXMemoryStream reused(CHARSET_ANSI);
  long allocs = 0;
  for (auto _ : state) {
    const long before = allocations.load();
    TQLXMemoryStream fresh(CHARSET_ANSI);
    TQLXMemoryStream& stream = Reuse ? reused : fresh;
    stream.SetPosition(0);
    stream.SetSize(0);
    tree.root.SaveToStream(stream, false);
    benchmark::DoNotOptimize(stream.Size());
    allocs += allocations.load() - before;
  }
  Report(state, tree.objects, allocs);
}

void LoadNew(benchmark::State& state) {
  Tree& tree = TheTree();
  long allocs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto root = std::make_unique<TTestSecurityRoot>();
    tree.stream.SetPosition(0);
    state.ResumeTiming();
    const long before = allocations.load();
    root->LoadFromStream(tree.stream);
    allocs += allocations.load() - before;
    state.PauseTiming();
    if (root->Databases().Count() != OBJECTS || root->Users().Count() != USERS + 1)
      state.SkipWithError("the loaded tree is incomplete");
    root.reset();
    state.ResumeTiming();
  }
  Report(state, tree.objects, allocs);
}

void Refresh(benchmark::State& state) {
  Tree& tree = TheTree();
  long allocs = 0;
  for (auto _ : state) {
    tree.stream.SetPosition(0);
    const long before = allocations.load();
    tree.root.LoadFromStream(tree.stream);
    allocs += allocations.load() - before;
  }
  Report(state, tree.objects, allocs);
}

BENCHMARK(Save<false>)->Name("ConfigStream/Save")->Unit(benchmark::kMillisecond);
BENCHMARK(Save<true>)->Name("ConfigStream/SaveReused")->Unit(benchmark::kMillisecond);
BENCHMARK(LoadNew)->Name("ConfigStream/LoadNew")->Unit(benchmark::kMillisecond);
BENCHMARK(Refresh)->Name("ConfigStream/Refresh")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
