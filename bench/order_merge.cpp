// Merge and diff of one large back-fill: n fetched lines of which 10% repeat
// an earlier identity; 90% of the identities are stored already, 20% of those
// with another status. Beside it, the plain nested scans that copy every
// line, measured at a tenth of the size (they grow with the square of it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "bench/order_lines.h"
#include "orders/order_record.h"
#include "tests/support/nested_scans.h"

namespace velmora::bench {
namespace {

constexpr int64_t kMember = 123456789;

struct Sequences {
  std::vector<OrderRecord> fetched;
  std::vector<OrderRecord> stored;
};

Sequences MakeSequences(size_t count) {
  std::mt19937_64 random(count);
  const size_t distinct = count * 9 / 10;
  std::vector<OrderRecord> unique;
  for (size_t i = 0; i < distinct; ++i) unique.push_back(MakeLine(i, i % 45, random));
  Sequences s;
  s.fetched = unique;
  for (size_t i = distinct; i < count; ++i) s.fetched.push_back(unique[random() % distinct]);
  std::shuffle(s.fetched.begin(), s.fetched.end(), random);
  std::shuffle(unique.begin(), unique.end(), random);
  for (size_t i = 0; i < distinct * 9 / 10; ++i) {
    s.stored.push_back(unique[i]);
    if (random() % 5 == 0) s.stored.back().pay_status = 14;
  }
  std::shuffle(s.stored.begin(), s.stored.end(), random);
  return s;
}

const Sequences& SequencesOf(size_t count) {
  static std::vector<std::pair<size_t, Sequences>> cache;
  for (const auto& [size, sequences] : cache) {
    if (size == count) return sequences;
  }
  cache.emplace_back(count, MakeSequences(count));
  return cache.back().second;
}

void BM_MergeDiffHashed(benchmark::State& state) {
  const Sequences& s = SequencesOf(state.range(0));
  size_t reported = 0;
  std::vector<OrderRecord> merged;
  std::vector<OrderRecord> changed;
  for (auto _ : state) {
    // The caller's copy of the fetched lines is made, and the sequences it
    // keeps are freed, outside the timed part, as for the nested scans.
    state.PauseTiming();
    merged = {};
    changed = {};
    std::vector<OrderRecord> fetched = s.fetched;
    state.ResumeTiming();
    merged = MergeOrderLines(std::move(fetched), kMember);
    changed = DiffOrderLines(s.stored, merged);
    reported = changed.size();
    benchmark::DoNotOptimize(changed.data());
  }
  state.counters["reported"] = static_cast<double>(reported);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MergeDiffHashed)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_MergeDiffNested(benchmark::State& state) {
  const Sequences& s = SequencesOf(state.range(0));
  size_t reported = 0;
  std::vector<OrderRecord> merged;
  std::vector<OrderRecord> changed;
  for (auto _ : state) {
    state.PauseTiming();
    merged = {};
    changed = {};
    state.ResumeTiming();
    merged = NestedMerge(s.fetched, kMember);
    changed = NestedDiff(s.stored, merged);
    reported = changed.size();
    benchmark::DoNotOptimize(changed.data());
  }
  state.counters["reported"] = static_cast<double>(reported);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MergeDiffNested)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace velmora::bench

BENCHMARK_MAIN();
