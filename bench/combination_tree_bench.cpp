// The distinct level combinations of an effect, collected row by row as the
// combination pass does (a key of `width` levels a row, most rows repeating
// a combination already seen), and then listed in ascending order for the
// effect's table: the record tree of design/combination_tree.h (an AVL tree
// of records carrying links and key, in blocks) against a std::set of
// std::vector keys (a node and a key allocation for every new combination,
// a heap-held key compared at every step of a search). The counters are the
// combinations found and a checksum of their order, which must agree.
// Results with the command that made them: bench/results/combination_tree.txt.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "design/combination_tree.h"

namespace {

constexpr int kRows = 200000;

// Rows of keys: `width` levels each, the i-th level drawn from `levels`
// values, so the number of distinct combinations grows with both.
std::vector<std::int32_t> MakeRows(int width, int levels) {
  std::mt19937_64 engine(54);
  std::vector<std::int32_t> rows(static_cast<std::size_t>(kRows) * static_cast<std::size_t>(width));
  for (std::int32_t& level : rows)
    level = static_cast<std::int32_t>(engine() % static_cast<std::uint64_t>(levels));
  return rows;
}

std::uint64_t Checksum(const std::vector<std::int32_t>& ordered) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < ordered.size(); ++i)
    sum = sum * 1000003u + static_cast<std::uint64_t>(ordered[i]) + i;
  return sum;
}

void RecordTree(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int levels = static_cast<int>(state.range(1));
  const std::vector<std::int32_t> rows = MakeRows(width, levels);
  std::int64_t found = 0;
  std::uint64_t order = 0;
  for (auto _ : state) {
    kestrel::CombinationTree tree(width);
    for (int r = 0; r < kRows; ++r) tree.Insert(rows.data() + static_cast<std::ptrdiff_t>(r) * width);
    const std::vector<std::int32_t> ordered = tree.InOrder();
    found = tree.size();
    order = Checksum(ordered);
    benchmark::DoNotOptimize(order);
  }
  state.counters["combinations"] = static_cast<double>(found);
  state.counters["order_checksum_mod_1e6"] = static_cast<double>(order % 1000000u);
}

void VectorSet(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int levels = static_cast<int>(state.range(1));
  const std::vector<std::int32_t> rows = MakeRows(width, levels);
  std::int64_t found = 0;
  std::uint64_t order = 0;
  std::vector<std::int32_t> key(static_cast<std::size_t>(width));
  for (auto _ : state) {
    std::set<std::vector<std::int32_t>> set;
    for (int r = 0; r < kRows; ++r) {
      const std::int32_t* row = rows.data() + static_cast<std::ptrdiff_t>(r) * width;
      key.assign(row, row + width);
      set.insert(key);
    }
    std::vector<std::int32_t> ordered;
    ordered.reserve(set.size() * static_cast<std::size_t>(width));
    for (const auto& combination : set) ordered.insert(ordered.end(), combination.begin(), combination.end());
    found = static_cast<std::int64_t>(set.size());
    order = Checksum(ordered);
    benchmark::DoNotOptimize(order);
  }
  state.counters["combinations"] = static_cast<double>(found);
  state.counters["order_checksum_mod_1e6"] = static_cast<double>(order % 1000000u);
}

// Arguments: key width, levels per member.
void Shapes(benchmark::internal::Benchmark* b) {
  b->Args({2, 10});   // 100 combinations
  b->Args({2, 30});   // 900
  b->Args({2, 200});  // about 40,000
  b->Args({3, 20});   // 8,000
  b->Args({3, 200});  // nearly every row new
}

BENCHMARK(RecordTree)->Apply(Shapes)->Unit(benchmark::kMillisecond);
BENCHMARK(VectorSet)->Apply(Shapes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
