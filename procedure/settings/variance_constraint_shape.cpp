#include "procedure/settings/variance_constraint_shape.h"

namespace kestrel {

variance::VarianceFamily VarianceFamilyOf(const ModelFlags& flags) {
  using variance::VarianceFamily;
  if (flags.egarch != 0) return VarianceFamily::kEgarch;
  if (flags.qgarch != 0) return VarianceFamily::kQgarch;
  if (flags.tgarch != 0) return VarianceFamily::kTgarch;
  if (flags.pgarch != 0) return VarianceFamily::kPgarch;
  if (flags.integrated != 0) return VarianceFamily::kIntegrated;
  if (flags.stationary != 0) return VarianceFamily::kStationary;
  if (flags.garch_nonnegative != 0) return VarianceFamily::kNonnegative;
  if (flags.nelson_cao != 0) return VarianceFamily::kNelsonCao;
  return VarianceFamily::kNoConstraint;
}

void ApplyVarianceFlags(const ModelFlags& flags, variance::VarianceModelShape& shape) {
  shape.family = VarianceFamilyOf(flags);
  shape.has_arch0 = flags.no_variance_constant == 0;
  shape.arch_in_mean = flags.arch_in_mean != 0;
  shape.student_t = flags.student_t != 0;
  shape.startup_estimated = flags.startup_estimated != 0;
  shape.trust_region = flags.trust != 0;
}

}  // namespace kestrel
