// The two ways of telling a dependent linear equality row from an
// independent one, on sets of random rows of which a quarter are linear
// combinations of the others (plus noise of size delta): the row-by-row
// factorisation by Givens rotations with a rank tolerance of 1e-8 of the
// largest pivot (what the redundant-row removal used before), and
// Gram-Schmidt re-orthogonalisation of each row against the rows accepted so
// far (Reorthogonalize), judged either by the routine's own rule (a row is
// dependent when the routine fails or leaves a norm of at most DBL_MIN) or
// by a relative rule (the norm left is at most 1e-8 of the row's length),
// which is what optimizer/constraints/redundant_rows.cpp now uses. Counters: the rank found and whether
// it is the rank of the set (dependent rows: delta below the tolerance).
// Results with the command that made them: bench/results/dependent_rows.txt.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "kernels/givens_rotation.h"
#include "optimizer/numerics/reorthogonalize.h"

namespace {

using kestrel::optimizer::OrthonormalColumns;
using kestrel::optimizer::Reorthogonalize;
using kestrel::optimizer::ReorthogonalizeResult;

constexpr double kRankTolerance = 1e-8;

struct RowSet {
  int rows = 0;
  int n = 0;
  int rank = 0;
  std::vector<double> values;  // rows x n, row after row
};

// n/2 independent rows, then n/4 combinations of them with noise delta.
RowSet MakeRows(int n, double delta, std::mt19937_64& engine) {
  std::normal_distribution<double> normal;
  RowSet set;
  const int base = n / 2;
  const int extra = n / 4;
  set.rows = base + extra;
  set.n = n;
  set.rank = delta > kRankTolerance ? set.rows : base;
  set.values.resize(static_cast<std::size_t>(set.rows * n));
  for (int i = 0; i < base * n; ++i) set.values[static_cast<std::size_t>(i)] = normal(engine);
  std::vector<double> coefficient(static_cast<std::size_t>(base));
  for (int k = 0; k < extra; ++k) {
    for (double& c : coefficient) c = normal(engine) / base;
    for (int j = 0; j < n; ++j) {
      double s = 0;
      for (int b = 0; b < base; ++b) s += set.values[static_cast<std::size_t>(b * n + j)] * coefficient[b];
      set.values[static_cast<std::size_t>((base + k) * n + j)] = s + delta * normal(engine);
    }
  }
  return set;
}

// The rank by Givens rotations, as the redundant-row removal finds it.
int GivensRank(const RowSet& set) {
  const int n = set.n;
  std::vector<double> q(static_cast<std::size_t>(n * n), 0.0), w(static_cast<std::size_t>(n)),
      rotation(static_cast<std::size_t>(2 * n));
  for (int i = 0; i < n; ++i) q[static_cast<std::size_t>(i * n + i)] = 1.0;
  int r = 0;
  double largest = 0;
  for (int row = 0; row < set.rows && r < n; ++row) {
    const double* a = &set.values[static_cast<std::size_t>(row * n)];
    for (int j = 0; j < n; ++j) {
      double s = 0;
      for (int i = 0; i < n; ++i) s += q[static_cast<std::size_t>(i * n + j)] * a[i];
      w[static_cast<std::size_t>(j)] = r == 0 ? a[j] : s;
    }
    const double threshold = r == 0 ? DBL_MIN : std::max(DBL_MIN, largest) * kRankTolerance;
    for (int i = 1; i < n - r; ++i) {
      double c = 1, s = 0;
      kestrel::GivensGenerate(w[static_cast<std::size_t>(r)], w[static_cast<std::size_t>(r + i)], c, s);
      rotation[static_cast<std::size_t>(i)] = c;
      rotation[static_cast<std::size_t>(n + i)] = s;
    }
    if (std::fabs(w[static_cast<std::size_t>(r)]) <= threshold) continue;
    for (int i = 1; i < n - r; ++i) {
      kestrel::GivensApply(n, n, n, rotation[static_cast<std::size_t>(i)],
                           rotation[static_cast<std::size_t>(n + i)], &q[static_cast<std::size_t>(r)],
                           &q[static_cast<std::size_t>(r + i)]);
    }
    largest = std::max(largest, std::fabs(w[static_cast<std::size_t>(r)]));
    ++r;
  }
  return r;
}

// The rank by re-orthogonalisation against the accepted rows.
int GramSchmidtRank(const RowSet& set, bool relative_rule) {
  const int n = set.n;
  std::vector<double> basis;
  std::vector<double> v(static_cast<std::size_t>(n)), coef(static_cast<std::size_t>(n)),
      work(static_cast<std::size_t>(n)), buffer(static_cast<std::size_t>(n));
  int r = 0;
  for (int row = 0; row < set.rows; ++row) {
    const double* a = &set.values[static_cast<std::size_t>(row * n)];
    std::copy(a, a + n, v.begin());
    double length = 0;
    for (const double x : v) length += x * x;
    length = std::sqrt(length);
    const OrthonormalColumns q{basis.empty() ? nullptr : basis.data(), n, nullptr};
    const auto out = Reorthogonalize(q, n, r, v, 1, coef, 1, work, buffer);
    const bool dependent = out.result != ReorthogonalizeResult::kSuccess ||
                           (relative_rule ? out.norm <= kRankTolerance * length : out.norm <= DBL_MIN);
    if (dependent) continue;
    basis.insert(basis.end(), v.begin(), v.end());
    ++r;
  }
  return r;
}

enum class Method { kGivens, kGramSchmidtOwnRule, kGramSchmidtRelative };

void Rank(benchmark::State& state, Method method) {
  const int n = static_cast<int>(state.range(0));
  const double delta = state.range(1) == 0 ? 0.0 : std::pow(10.0, -static_cast<double>(state.range(1)));
  std::mt19937_64 engine(54);
  const RowSet set = MakeRows(n, delta, engine);
  int rank = 0;
  for (auto _ : state) {
    switch (method) {
      case Method::kGivens:
        rank = GivensRank(set);
        break;
      case Method::kGramSchmidtOwnRule:
        rank = GramSchmidtRank(set, false);
        break;
      case Method::kGramSchmidtRelative:
        rank = GramSchmidtRank(set, true);
        break;
    }
    benchmark::DoNotOptimize(rank);
  }
  state.counters["rows"] = set.rows;
  state.counters["rank_of_set"] = set.rank;
  state.counters["rank_found"] = rank;
  state.counters["correct"] = rank == set.rank ? 1 : 0;
}

// Arguments: n, and the noise as -log10(delta) (0: none).
void Sizes(benchmark::internal::Benchmark* b) {
  for (const int n : {10, 50, 200}) {
    for (const int noise : {0, 14, 10, 6}) b->Args({n, noise});
  }
}

BENCHMARK_CAPTURE(Rank, Givens, Method::kGivens)->Apply(Sizes);
BENCHMARK_CAPTURE(Rank, GramSchmidtOwnRule, Method::kGramSchmidtOwnRule)->Apply(Sizes);
BENCHMARK_CAPTURE(Rank, GramSchmidtRelative, Method::kGramSchmidtRelative)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
