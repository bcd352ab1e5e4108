#include "host/extensions/qzescbp/partition_search.h"

#include <algorithm>
#include <limits>

namespace nuvhost::qzescbp {

std::vector<Partition> OptimalPartitions(const SsrTriangle& triangle, int max_breaks, int threads) {
  const int n = triangle.rows();
  const int h = triangle.min_length();
  std::vector<Partition> result(static_cast<std::size_t>(max_breaks) + 1);
  constexpr double kInfinite = std::numeric_limits<double>::infinity();
  // best[m][j] and the last break date that gives it.
  std::vector<std::vector<double>> best(static_cast<std::size_t>(max_breaks) + 1,
                                        std::vector<double>(static_cast<std::size_t>(n), kInfinite));
  std::vector<std::vector<int>> last_break(static_cast<std::size_t>(max_breaks) + 1,
                                           std::vector<int>(static_cast<std::size_t>(n), -1));
  for (int j = h - 1; j < n; ++j) best[0][static_cast<std::size_t>(j)] = triangle.at(0, j);
  for (int m = 1; m <= max_breaks; ++m) {
    const int first_end = (m + 1) * h - 1;
    if (first_end >= n) break;
    const std::vector<double>& previous = best[static_cast<std::size_t>(m) - 1];
    std::vector<double>& current = best[static_cast<std::size_t>(m)];
    std::vector<int>& dates = last_break[static_cast<std::size_t>(m)];
    ForEachIndex(n - first_end, threads, [&](int offset) {
      const int j = first_end + offset;
      double top = kInfinite;
      int date = -1;
      for (int b = m * h - 1; b <= j - h; ++b) {
        const double v = previous[static_cast<std::size_t>(b)] + triangle.at(b + 1, j);
        if (v < top) {
          top = v;
          date = b;
        }
      }
      current[static_cast<std::size_t>(j)] = top;
      dates[static_cast<std::size_t>(j)] = date;
    });
  }
  for (int l = 0; l <= max_breaks; ++l) {
    Partition& p = result[static_cast<std::size_t>(l)];
    if (n < 1 || (l + 1) * h > n) continue;
    p.ssr = best[static_cast<std::size_t>(l)][static_cast<std::size_t>(n) - 1];
    p.ends.assign(static_cast<std::size_t>(l), 0);
    // A segment SSR that is not a number (a regressor whose squares leave
    // the range of double) is never below the best so far: where every
    // date of a stage gave one, no date was kept and there is no partition.
    bool traced = true;
    int end = n - 1;
    for (int m = l; m >= 1 && traced; --m) {
      end = last_break[static_cast<std::size_t>(m)][static_cast<std::size_t>(end)];
      traced = end >= 0;
      if (traced) p.ends[static_cast<std::size_t>(m) - 1] = end;
    }
    p.feasible = traced;
    if (!traced) p.ends.clear();
  }
  return result;
}

Partition BestSingleBreak(const SsrTriangle& triangle, int first, int last, int min_part) {
  Partition p;
  const int h = std::max(triangle.min_length(), min_part);
  if (last - first + 1 < 2 * h) return p;
  p.feasible = true;
  p.ssr = std::numeric_limits<double>::infinity();
  p.ends.assign(1, -1);
  for (int b = first + h - 1; b <= last - h; ++b) {
    const double v = triangle.at(first, b) + triangle.at(b + 1, last);
    if (v < p.ssr) {
      p.ssr = v;
      p.ends[0] = b;
    }
  }
  // No date with an SSR that is a number: no break can be placed.
  if (p.ends[0] < 0) return Partition{};
  return p;
}

}  // namespace nuvhost::qzescbp
