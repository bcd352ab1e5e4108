/*
 * Copies the regression block of a likelihood fit's packed covariance into a zero-filled packed
 * triangle, moving indices by one when the fit had no intercept.
 */
#include "procedure/residual_series/likelihood_coefficient_covariance.h"

#include "kernels/packed_storage.h"
#include "module/sizes.h"

namespace kestrel {

std::vector<double> LikelihoodCoefficientCovariance(const FittedModel& fitted) {
  const LikelihoodEstimates& kept = FittedLikelihood(fitted);
  const auto n = static_cast<int>(fitted.regression().size());
  const int shift = fitted.no_intercept ? 1 : 0;
  std::vector<double> covariance(PackedSize(n), 0.0);
  for (int i = shift; i < n; ++i) {
    // Under NOINT, result row 1 reads kept row 0, and result row 0 stays zero.
    const int a = i - shift;
    if (sizes::Count(a) >= kept.covariance_status.size() || kept.covariance_status[sizes::Count(a)] != '1')
      continue;
    for (int j = shift; j <= i; ++j) {
      const int c = j - shift;
      const std::size_t from = sizes::Count(PackedIndex(a, c));
      // No bounds check is needed on c, which never exceeds the a checked above.
      if (kept.covariance_status[sizes::Count(c)] != '1' || from >= kept.covariance.size()) continue;
      covariance[sizes::Count(PackedIndex(i, j))] = kept.covariance[from];
    }
  }
  return covariance;
}

}  // namespace kestrel
