/*
 * Reduces the decoded flag bytes to one variance family and the yes/no fields of a shape, any
 * nonzero byte counting as set.
 */
#include "procedure/settings/variance_constraint_shape.h"

#include "procedure/settings/process_flags.h"

namespace kestrel {

variance::VarianceFamily VarianceFamilyOf(const ModelFlags& flags) {
  using variance::VarianceFamily;
  const variance::VarianceProcess& process = variance::ProcessOf(ProcessOfFlags(flags));
  if (!process.takes_garch_kinds) return variance::FamilyOfProcess(process.type);
  // Several of these bytes may be set together and the first one tested wins: integrated with
  // nelson_cao gives kIntegrated, so reordering the tests changes the family.
  if (flags.integrated != 0) return VarianceFamily::kIntegrated;
  if (flags.stationary != 0) return VarianceFamily::kStationary;
  if (flags.garch_nonnegative != 0) return VarianceFamily::kNonnegative;
  if (flags.nelson_cao != 0) return VarianceFamily::kNelsonCao;
  return VarianceFamily::kNoConstraint;
}

void ApplyVarianceFlags(const ModelFlags& flags, variance::VarianceModelShape& shape) {
  shape.family = VarianceFamilyOf(flags);
  // The flag has the opposite sense: a byte of 1 gives has_arch0 = false.
  shape.has_arch0 = flags.no_variance_constant == 0;
  shape.arch_in_mean = flags.arch_in_mean != 0;
  shape.student_t = flags.student_t != 0;
  shape.startup_estimated = flags.startup_estimated != 0;
  shape.trust_region = flags.trust != 0;
}

}  // namespace kestrel
