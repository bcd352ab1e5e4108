#include "variance/fit_statistics.h"

#include <cmath>

#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"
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

namespace {

// The expected ARCH term of one lag, as a multiple of the lagged variance,
// for symmetric standardised innovations of variance 1: the weight the
// variance forecasts give that lag. A PGARCH term (power 1) with |psi| >= 1
// gives the missing value.
double ExpectedWeightOfLag(ExpectedArchWeight weight, double alpha, double psi) {
  switch (weight) {
    case ExpectedArchWeight::kAlphaHalfThreshold:
      return alpha + 0.5 * psi;  // the threshold term applies half the time
    case ExpectedArchWeight::kAlphaOnePlusSquared:
      if (!(psi > -1 && psi < 1)) return MissingValue();
      return alpha * (1 + psi * psi);  // power 1: the mean of (1 - psi)^2 and (1 + psi)^2
    case ExpectedArchWeight::kNone:
      return MissingValue();
    case ExpectedArchWeight::kAlpha:
      break;
  }
  return alpha;  // GARCH, and QGARCH, whose shift adds alpha psi^2 to the constant
}

}  // namespace

double UnconditionalVariance(const VarianceModelSettings& s, std::span<const double> parameters) {
  constexpr double kSmallestDenominator = machine::kUnitRoundoffTimes1e3Decimal;
  const ParameterLayout layout = ParameterLayout::For(s);
  const VarianceProcess& process = s.Process();
  const bool integrated = s.IsGarchKind(GarchKind::kIntegrated);
  const bool has_level = process.expected_arch_weight != ExpectedArchWeight::kNone;
  if (layout.omega < 0 || !has_level || integrated || s.arch_in_mean) {
    return MissingValue();
  }
  KESTREL_ASSERT(parameters.size() >= static_cast<std::size_t>(layout.count));
  const auto at = [&](std::int32_t i) { return parameters[static_cast<std::size_t>(i)]; };
  const bool second_set = process.HasSecondSet();
  const bool power = process.shape_parameter == ShapeParameter::kLambda;
  // With a power other than 1 the expected variance has no closed form: the
  // recursion runs on h^lambda, and E h is not (E h^lambda)^(1/lambda).
  if (power && at(layout.lambda) != 1.0) return MissingValue();
  // The level h at which the expected variance of the next period equals
  // this one's: constant / (1 - sum of the lag weights).
  double constant = at(layout.omega);
  double weights = 0;
  for (std::int32_t i = 0; i < s.ArchCount(); ++i) {
    const double alpha = at(layout.arch + i);
    const double psi = second_set ? at(layout.second + i) : 0.0;
    const double weight = ExpectedWeightOfLag(process.expected_arch_weight, alpha, psi);
    if (IsMissingValue(weight)) return MissingValue();
    weights += weight;
    if (process.shift_adds_to_constant) constant += alpha * psi * psi;
  }
  for (std::int32_t j = 0; j < s.GarchCount(); ++j) weights += at(layout.garch + j);
  const double denominator = 1 - weights;
  if (!(denominator > kSmallestDenominator)) return MissingValue();
  return constant / denominator;
}

}  // namespace kestrel::variance
