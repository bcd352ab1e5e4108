#pragma once
// The rank version of von Neumann's ratio (Bartels 1982): with r the ranks
// of the series (ties broken by time order, see series_ranks.h),
//   S = sum_{t=0}^{n-2} (r(t+1) - r(t))^2,   D = n(n - 1)(n + 1)/12,
//   z = (sqrt(n)/2)(S/D - 2),
// with a two-sided normal p-value. n <= 1 gives D = 0: statistic and
// p-value missing. A random series gives S/D near 2; trends give small
// ratios (negative z), alternation large ones.
#include <span>

#include "diagnostics/series_ranks.h"
#include "diagnostics/turning_point_runs_statistics.h"

namespace kestrel {

// The series is sorted ascending in place (the ranks are taken on it);
// `work` is reserved for at least values.size().
NormalTestResult RankVonNeumannTest(std::span<double> values, RankWork& work);

}  // namespace kestrel
