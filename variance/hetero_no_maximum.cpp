#include "variance/hetero_no_maximum.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <vector>

#include "kernels/small_dense_solve.h"
#include "module/host/debug_assert.h"
#include "module/sizes.h"

namespace kestrel::variance {

namespace {

// A point that misses a hull by no more than this much of the values' size
// lies in it; a pivot this much below the largest entry of its system is 0
// (the rows are then taken as dependent).
constexpr double kRelativeRounding = 1e-9;
// The most sets of rows the search tries before it gives up.
constexpr std::int64_t kMaxTrialSets = 20000;

// The rows the likelihood uses, in the columns the search reads: the k
// regressors, the response (centred as the likelihood centres it) and the
// q free HETERO values.
struct UsedRows {
  std::int64_t count = 0;
  int k = 0;
  int q = 0;
  std::vector<double> x;  // count x k
  std::vector<double> y;  // count
  std::vector<double> z;  // count x q

  std::span<const double> X(std::int64_t t) const {
    return std::span(x).subspan(sizes::Index(t) * sizes::Index(k), sizes::Index(k));
  }
  std::span<const double> Z(std::int64_t t) const {
    return std::span(z).subspan(sizes::Index(t) * sizes::Index(q), sizes::Index(q));
  }
};

// The indices 0 .. count - 1 not in `held`.
std::vector<int> FreeIndices(int count, std::span<const int> held) {
  std::vector<int> free;
  for (int j = 0; j < count; ++j) {
    if (std::find(held.begin(), held.end(), j) == held.end()) free.push_back(j);
  }
  return free;
}

UsedRows ReadUsedRows(const HeteroModelSettings& s, const VarianceRows& rows,
                      std::span<const int> held_values, std::span<const int> held_regression) {
  UsedRows used;
  const std::vector<int> free_columns = FreeIndices(s.regression_count, held_regression);
  const std::vector<int> free_values = FreeIndices(s.hetero_count, held_values);
  used.k = static_cast<int>(free_columns.size());
  used.q = static_cast<int>(free_values.size());
  const int length = s.RowLength();
  std::vector<double> scratch(sizes::Index(length));
  for (std::int64_t t = 0; t < rows.count; ++t) {
    const std::span<const double> row = rows.Row(t, length, scratch);
    if (std::any_of(row.begin(), row.end(), [](double v) { return std::isnan(v); })) continue;
    for (const int j : free_columns) used.x.push_back(row[sizes::Index(j)]);
    used.y.push_back(row[sizes::Index(s.regression_count)] - s.response_centre);
    for (const int j : free_values) used.z.push_back(row[sizes::Index(s.regression_count + 1 + j)]);
    ++used.count;
  }
  return used;
}

// Solves the m x m system a u = b (a row by row) in place by elimination
// with partial pivoting; false when a pivot is 0 to rounding of the
// system's largest entry.
bool SolveSmallSystem(std::vector<double>& a, std::vector<double>& b) {
  const std::size_t m = b.size();
  KESTREL_ASSERT(a.size() == m * m);
  double largest = 0.0;
  for (const double v : a) largest = std::max(largest, std::fabs(v));
  if (!(largest > 0.0)) return m == 0;
  return SolveByPartialPivoting(a, b, kRelativeRounding * largest);
}

// Whether `point` lies in the simplex of `vertices` (q values each): the
// barycentric weights by least squares on the edges from the first vertex,
// all of them at least 0 and the point reproduced, to rounding. An
// affinely dependent set answers false: its hull is that of a smaller set.
bool InSimplex(const UsedRows& used, std::span<const std::int64_t> vertices, std::span<const double> point,
               double size) {
  const std::size_t q = sizes::Index(used.q);
  const std::span<const double> first = used.Z(vertices[0]);
  const std::size_t edges = vertices.size() - 1;
  std::vector<double> normal(edges * edges, 0.0);
  std::vector<double> right(edges, 0.0);
  for (std::size_t i = 0; i < edges; ++i) {
    const std::span<const double> vi = used.Z(vertices[i + 1]);
    for (std::size_t r = 0; r < q; ++r) right[i] += (vi[r] - first[r]) * (point[r] - first[r]);
    for (std::size_t j = 0; j < edges; ++j) {
      const std::span<const double> vj = used.Z(vertices[j + 1]);
      for (std::size_t r = 0; r < q; ++r) normal[i * edges + j] += (vi[r] - first[r]) * (vj[r] - first[r]);
    }
  }
  if (!SolveSmallSystem(normal, right)) return false;
  const double slack = kRelativeRounding * size;
  double weight_sum = 0.0;
  for (const double mu : right) {
    if (mu < -kRelativeRounding) return false;
    weight_sum += mu;
  }
  if (weight_sum > 1.0 + kRelativeRounding) return false;
  for (std::size_t r = 0; r < q; ++r) {
    double reproduced = first[r];
    for (std::size_t i = 0; i < edges; ++i) reproduced += right[i] * (used.Z(vertices[i + 1])[r] - first[r]);
    if (std::fabs(reproduced - point[r]) > slack) return false;
  }
  return true;
}

// Calls `visit` with every set of `size` of the indices in `from`, in
// lexicographic order, until it answers true; the answer.
template <typename Visit>
bool AnySubset(std::span<const std::int64_t> from, std::size_t size, Visit visit) {
  if (size > from.size()) return false;
  std::vector<std::size_t> pick(size);
  for (std::size_t i = 0; i < size; ++i) pick[i] = i;
  std::vector<std::int64_t> chosen(size);
  while (true) {
    for (std::size_t i = 0; i < size; ++i) chosen[i] = from[pick[i]];
    if (visit(std::span<const std::int64_t>(chosen))) return true;
    std::size_t i = size;
    while (i > 0 && pick[i - 1] == from.size() - size + (i - 1)) --i;
    if (i == 0) return false;
    ++pick[i - 1];
    for (std::size_t j = i; j < size; ++j) pick[j] = pick[j - 1] + 1;
  }
}

// zbar in the convex hull of the z of `others`, to rounding.
bool MeanInHull(const UsedRows& used, std::span<const double> mean, std::span<const std::int64_t> others) {
  if (used.q == 0) return true;
  double size = 1.0;
  for (const double v : used.z) size = std::max(size, std::fabs(v));
  const std::size_t most = std::min(sizes::Index(used.q) + 1, others.size());
  for (std::size_t vertices = 1; vertices <= most; ++vertices) {
    if (AnySubset(others, vertices, [&](std::span<const std::int64_t> simplex) {
          return InSimplex(used, simplex, mean, size);
        })) {
      return true;
    }
  }
  return false;
}

// Whether the k rows of `fitted` have independent regressor rows, so that
// some b fits all of them exactly.
bool IndependentRows(const UsedRows& used, std::span<const std::int64_t> fitted) {
  const std::size_t k = sizes::Index(used.k);
  std::vector<double> a(k * k);
  std::vector<double> right(k, 0.0);
  for (std::size_t r = 0; r < k; ++r) {
    const std::span<const double> x = used.X(fitted[r]);
    std::copy(x.begin(), x.end(), a.begin() + static_cast<std::ptrdiff_t>(r * k));
  }
  return SolveSmallSystem(a, right);
}

}  // namespace

HeteroNoMaximum ShowHeteroLikelihoodUnbounded(const HeteroModelSettings& settings, const VarianceRows& rows,
                                              std::span<const int> held_values,
                                              std::span<const int> held_regression) {
  HeteroNoMaximum answer;
  if (settings.link != HeteroLink::kExp || settings.xbeta || rows.count > kMaxSearchedRows) {
    return answer;
  }
  const UsedRows used = ReadUsedRows(settings, rows, held_values, held_regression);
  answer.used_rows = used.count;
  if (used.k == 0) return answer;
  std::vector<std::int64_t> all(sizes::Index(used.count));
  for (std::int64_t t = 0; t < used.count; ++t) all[sizes::Index(t)] = t;
  if (used.count <= used.k) {
    // As many rows as regressors, fitted exactly: log L = -N/2 ln sigma^2
    // + C rises without bound as sigma goes to 0.
    answer.shown = used.count == used.k && IndependentRows(used, all);
    answer.exact_rows = answer.shown ? used.count : 0;
    return answer;
  }
  std::vector<double> mean(sizes::Index(used.q), 0.0);
  for (std::int64_t t = 0; t < used.count; ++t) {
    for (int j = 0; j < used.q; ++j) mean[sizes::Index(j)] += used.Z(t)[sizes::Index(j)];
  }
  for (double& m : mean) m /= static_cast<double>(used.count);
  std::int64_t trials = 0;
  std::vector<std::int64_t> others;
  AnySubset(all, sizes::Index(used.k), [&](std::span<const std::int64_t> fitted) {
    if (++trials > kMaxTrialSets) return true;  // give up, nothing shown
    if (!IndependentRows(used, fitted)) return false;
    others.clear();
    std::set_difference(all.begin(), all.end(), fitted.begin(), fitted.end(), std::back_inserter(others));
    if (MeanInHull(used, mean, others)) return false;
    answer.shown = true;
    answer.exact_rows = used.k;
    return true;
  });
  return answer;
}

double SmallestVarianceRatio(const HeteroModelSettings& settings, const VarianceRows& rows,
                             std::span<const double> x) {
  const int k = settings.regression_count;
  const int m = settings.hetero_count;
  KESTREL_ASSERT(!settings.xbeta && x.size() == sizes::Index(settings.ParameterCount()));
  const double sigma = std::fabs(x[sizes::Index(k)]);
  if (!(sigma > 0)) return 1.0;
  const int length = settings.RowLength();
  std::vector<double> scratch(sizes::Index(length));
  double lowest = std::numeric_limits<double>::infinity();
  double highest = -std::numeric_limits<double>::infinity();
  for (std::int64_t t = 0; t < rows.count; ++t) {
    const std::span<const double> row = rows.Row(t, length, scratch);
    if (std::any_of(row.begin(), row.end(), [](double v) { return std::isnan(v); })) continue;
    double log_h = 2.0 * std::log(sigma);
    for (int j = 0; j < m; ++j) log_h += row[sizes::Index(k + 1 + j)] * x[sizes::Index(k + 1 + j)];
    lowest = std::min(lowest, log_h);
    highest = std::max(highest, log_h);
  }
  if (!(lowest <= highest)) return 1.0;
  return std::exp(lowest - highest);
}

}  // namespace kestrel::variance
