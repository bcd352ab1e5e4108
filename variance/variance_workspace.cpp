#include "variance/variance_workspace.h"

#include <vector>

namespace kestrel::variance {

void VarianceWorkspace::Configure(const VarianceModelSettings& s) {
  recursion.Size(s);
  // The coefficients are set at the start of every pass.
  const std::vector<double> zeros(s.ar_lags.size(), 0.0);
  residual_transform.Configure(s.ar_lags, zeros, 1);
  weights.assign(static_cast<std::size_t>(s.LongestVarianceLag() + 2), 0.0);
  derivatives.Size(s);
  full_row.assign(static_cast<std::size_t>(s.RowLength()), 0.0);
}

}  // namespace kestrel::variance
