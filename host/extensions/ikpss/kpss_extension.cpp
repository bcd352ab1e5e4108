/*
 * Evaluates the null distribution of the KPSS statistic for a batch of values. One call fixes the
 * case, the number of regressors and n for the whole batch; these pick a table once, and each
 * finite value is then interpolated in it. The routine is reached through a static extension
 * object, whose header MakeExtension hands out.
 */
#include "host/extensions/ikpss/kpss_extension.h"

#include <cmath>

#include "host/extensions/ikpss/kpss_null_tables.h"
#include "host/extensions/null_tables/null_distribution_table.h"
#include "interface/missing_values.h"

namespace nuvhost::ikpss {

namespace {

constexpr int kCaseCount = 3;  // zero mean, level, trend

// [case - 1][stochastic regressors]
constexpr const nulltables::NullDistributionTable* kTables[kCaseCount][kLargestStochasticRegressors + 1] = {
    {&kEtaZeroMeanK0, &kEtaZeroMeanK1, &kEtaZeroMeanK2, &kEtaZeroMeanK3, &kEtaZeroMeanK4, &kEtaZeroMeanK5},
    {&kEtaLevelK0, &kEtaLevelK1, &kEtaLevelK2, &kEtaLevelK3, &kEtaLevelK4, &kEtaLevelK5},
    {&kEtaTrendK0, &kEtaTrendK1, &kEtaTrendK2, &kEtaTrendK3, &kEtaTrendK4, &kEtaTrendK5},
};

const nulltables::NullDistributionTable* TableFor(double case_plus_one, double stochastic_regressors) {
  if (case_plus_one != 1.0 && case_plus_one != 2.0 && case_plus_one != 3.0) return nullptr;
  // The negated range test also turns away NaN, and both tests run before the casts to int, so 2.5
  // or 6 never becomes an index.
  if (!(stochastic_regressors >= 0.0 && stochastic_regressors <= kLargestStochasticRegressors) ||
      stochastic_regressors != std::floor(stochastic_regressors)) {
    return nullptr;
  }
  return kTables[static_cast<int>(case_plus_one) - 1][static_cast<int>(stochastic_regressors)];
}

int Release(nuv::ExtensionObject*) { return 0; }

nuv::NullDistributionExtensionObject g_extension = [] {
  nuv::NullDistributionExtensionObject object{};
  object.header.release = &Release;
  object.distribution = &KpssDistribution;
  return object;
}();

}  // namespace

int KpssDistribution(const double* arguments, const double* values, std::int32_t count, double* out) {
  if (arguments == nullptr || values == nullptr || out == nullptr || count < 0) {
    return nuv::kNullDistributionNotCovered;
  }
  const nulltables::NullDistributionTable* table = TableFor(arguments[0], arguments[1]);
  const double n = arguments[2];
  const bool covered = table != nullptr && std::isfinite(n) && n >= 1.0;
  // Each slot of out is written even when the arguments are not covered; a non-finite eta becomes
  // missing on its own and leaves the return code unchanged.
  for (std::int32_t i = 0; i < count; ++i) {
    const double eta = values[i];
    out[i] = !covered || !std::isfinite(eta) ? nuv::kOrdinaryMissing
                                             : nulltables::LowerTailProbability(*table, eta, n);
  }
  return covered ? 0 : nuv::kNullDistributionNotCovered;
}

nuv::ExtensionObject* MakeExtension() { return &g_extension.header; }

}  // namespace nuvhost::ikpss
