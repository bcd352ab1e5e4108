#include "variance/fit_statistics.h"

#include <cmath>

#include "kernels/vector_kernels.h"
#include "module/machine_constants.h"
#include "variance/recursion_state.h"

namespace kestrel::variance {

FitStatistics FitStatisticsAccumulator::Finish(std::int64_t used, double sum_standardized_squares,
                                               bool final_statistics) const {
  const double missing = MissingValue();
  FitStatistics f;
  f.used = used;
  f.mae = mae_count_ > 0 ? mae_sum_ / static_cast<double>(mae_count_) : missing;
  f.mape = mape_count_ > 0 ? 100 * mape_sum_ / static_cast<double>(mape_count_) : missing;
  if (!final_statistics) {
    f.sse = f.mse = f.skewness = f.kurtosis = missing;
    return f;
  }
  const double n = static_cast<double>(used);
  f.sse = sse_;
  // No used row leaves nothing to divide: MSE 0, the moments missing.
  f.mse = used > 0 ? sse_ / n : 0.0;
  const double b = used > 0 ? sum_standardized_squares / n : 0.0;
  if (!(b > kTinyPositive)) {
    f.skewness = f.kurtosis = missing;
  } else {
    f.skewness = (z3_ / n) / (b * std::sqrt(b));
    f.kurtosis = (z4_ / n) / (b * b);
  }
  return f;
}

InformationCriteria ComputeInformationCriteria(double objective, std::int64_t used, std::int32_t parameters) {
  constexpr double kLargestObjective = machine::kLargest / 2.0;
  const double missing = MissingValue();
  InformationCriteria c{missing, missing, missing};
  if (used <= 0 || !(std::abs(objective) < kLargestObjective)) return c;
  const double n = static_cast<double>(used);
  const double m = parameters;
  c.aic = 2 * (objective + m);
  c.sbc = m * std::log(n) + 2 * objective;
  if (used > 1) c.hqc = 2 * m * std::log(std::log(n)) + 2 * objective;
  return c;
}

double UnconditionalVariance(const VarianceModelSettings& s, std::span<const double> parameters) {
  constexpr double kSmallestDenominator = machine::kUnitRoundoffTimes1e3Decimal;
  const ParameterLayout layout = ParameterLayout::For(s);
  const bool integrated = s.type == VarianceModelType::kGarch && s.garch_kind == GarchKind::kIntegrated;
  if (layout.omega < 0 || s.type == VarianceModelType::kEgarch || integrated || s.arch_in_mean) {
    return MissingValue();
  }
  const std::size_t first = static_cast<std::size_t>(layout.omega) + 1;
  const std::size_t end = static_cast<std::size_t>(layout.lambda >= 0 ? layout.lambda + 1
                                                                      : layout.garch + s.GarchCount());
  double sum = 0;
  for (std::size_t j = first; j < end; ++j) sum += parameters[j];
  const double denominator = 1 - sum;
  if (!(denominator > kSmallestDenominator)) return MissingValue();
  return parameters[static_cast<std::size_t>(layout.omega)] / denominator;
}

}  // namespace kestrel::variance
