#pragma once
// The simulated data set of the benchmarks that pass over a large BY group
// in memory: `rows` rows, each an intercept, `regressors` independent
// standard normal regressors and a last column that `last` draws from the
// row's regressors (a response, or the residual of a score row). Fixed
// seed, so every run times the same rows.
#include <cstddef>
#include <random>
#include <span>
#include <vector>

namespace kestrel_bench {

using RowGenerator = std::mt19937_64;

// last(regressors, generator, normal) -> the row's last column.
template <typename LastColumn>
std::vector<double> SimulatedRows(int rows, int regressors, LastColumn last) {
  RowGenerator generator(20261214);
  std::normal_distribution<double> normal;
  const std::size_t width = static_cast<std::size_t>(regressors) + 2;
  std::vector<double> values;
  values.reserve(static_cast<std::size_t>(rows) * width);
  std::vector<double> x(static_cast<std::size_t>(regressors));
  for (int r = 0; r < rows; ++r) {
    for (double& v : x) v = normal(generator);
    values.push_back(1.0);
    values.insert(values.end(), x.begin(), x.end());
    values.push_back(last(std::span<const double>(x), generator, normal));
  }
  return values;
}

}  // namespace kestrel_bench
