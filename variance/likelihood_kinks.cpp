/*
 * Decides whether a zero innovation breaks the covariance to be formed, and which rows and
 * parameters are affected. VarianceHasKink answers for the model as a whole, InnovationOnKink for
 * one row, and RecordKinkRow gathers the results. Nothing is kept here: findings build up in the
 * caller's KinkSearch.
 */
#include "variance/likelihood_kinks.h"

#include <algorithm>
#include <cmath>

#include "module/host/debug_assert.h"

namespace kestrel::variance {

namespace {

// PGARCH's |e|^(2 lambda) has a bounded second derivative at 0 from
// lambda = 1 on.
constexpr double kSmoothPowerLambda = 1.0;
// Its score, 2 lambda |e|^(2 lambda - 1) sign(e), is continuous at 0 above
// lambda = 0.5.
constexpr double kLargestBrokenScoreLambda = 0.5;

}  // namespace

bool VarianceHasKink(const VarianceModelSettings& s, const VarianceParameters& p, KinkUse use,
                     std::int32_t& first_lag) {
  // LAMBDA = 0.7 is a kink for the Hessian but not for the scores; the bound 0.5 itself still
  // counts for the scores.
  const bool power_kink = use == KinkUse::kHessian ? p.lambda < kSmoothPowerLambda
                                                   : p.lambda <= kLargestBrokenScoreLambda;
  const KinkSource kinks = s.Process().kinks;
  const bool kinked_type = kinks == KinkSource::kAbsoluteNews || (kinks == KinkSource::kPower && power_kink);
  if (!kinked_type) return false;
  bool found = false;
  for (std::size_t i = 0; i < s.arch_lags.size() && i < p.alpha.size(); ++i) {
    if (p.alpha[i] == 0.0) continue;
    // The lags need not be ascending: lags 3, 1, 2 with alpha 0.1, 0, 0.2 give 2. Without a
    // nonzero alpha, first_lag stays untouched.
    if (!found || s.arch_lags[i] < first_lag) first_lag = s.arch_lags[i];
    found = true;
  }
  return found;
}

bool InnovationOnKink(double e, std::span<const double> innovation_derivative,
                      std::span<const double> steps) {
  KESTREL_ASSERT(steps.size() == innovation_derivative.size());
  double reach = 0.0;
  for (std::size_t j = 0; j < steps.size(); ++j)
    reach = std::max(reach, std::fabs(innovation_derivative[j]) * steps[j]);
  // With a reach of 0 no step moves e, so even e = 0 is not on the kink.
  return reach > 0.0 && std::fabs(e) <= reach;
}

void RecordKinkRow(std::int64_t row, double e, std::span<const double> innovation_derivative,
                   KinkSearch& search) {
  search.found.rows.push_back({row, e});
  std::vector<int>& parameters = search.found.parameters;
  for (std::size_t j = 0; j < innovation_derivative.size(); ++j) {
    if (innovation_derivative[j] == 0.0) continue;
    const int index = static_cast<int>(j);
    // Searched afresh for each index, since an insert invalidates iterators; {0, 3} given 2 and 3
    // becomes {0, 2, 3}.
    const auto at = std::lower_bound(parameters.begin(), parameters.end(), index);
    if (at == parameters.end() || *at != index) parameters.insert(at, index);
  }
}

}  // namespace kestrel::variance
