/*
 * Translates model settings into the shape used for constraints and start values, combining the
 * family choice with the parameter positions and option flags.
 */
#include "variance/garch_model_shape.h"

namespace kestrel::variance {

VarianceFamily FamilyOfSettings(const VarianceModelSettings& settings) {
  const VarianceProcess& process = settings.Process();
  // garch_kind counts only for processes that take GARCH kinds; others get their family from the
  // process type.
  if (!process.takes_garch_kinds) return FamilyOfProcess(process.type);
  switch (settings.garch_kind) {
    case GarchKind::kNonnegative:
      return VarianceFamily::kNonnegative;
    case GarchKind::kNoConstraint:
      return VarianceFamily::kNoConstraint;
    case GarchKind::kStationary:
      return VarianceFamily::kStationary;
    case GarchKind::kIntegrated:
      return VarianceFamily::kIntegrated;
    case GarchKind::kNelsonCao:
      // Leaves the switch for the final return, which also serves as the result for a value
      // outside the listed kinds.
      break;
  }
  return VarianceFamily::kNelsonCao;
}

VarianceModelShape ShapeOfSettings(const VarianceModelSettings& settings, HeteroCoefficients hetero,
                                   bool trust_region) {
  VarianceModelShape shape;
  shape.parameter_count = ParameterLayout::For(settings).count;
  // Variance parameters follow the regression and AR coefficients: with 3 and 2 of those, the
  // first is at index 5.
  shape.first_variance = settings.regression_count + settings.ArCount();
  shape.has_arch0 = settings.variance_constant;
  shape.lags = {settings.arch_lags, settings.garch_lags};
  shape.family = FamilyOfSettings(settings);
  shape.arch_in_mean = settings.arch_in_mean;
  // Requesting Student t is not enough; the process must allow it too.
  shape.student_t = settings.student_t && settings.Process().AllowsStudentT();
  shape.startup_estimated = settings.startup == StartupKind::kEstimate;
  shape.trust_region = trust_region;
  shape.hetero_count = settings.hetero_count;
  shape.hetero_coefficients = hetero;
  return shape;
}

}  // namespace kestrel::variance
