/*
 * Translates a model's flags, settings and lag shape into the description of the variance model
 * that the likelihood fit takes. DescribeGarchModel fills the caller's GarchModelInputs, using the
 * small mapping functions for the coded choices. Lists are first copied into that object, and the
 * settings are then assigned from those copies rather than from the context, so the order of the
 * two steps matters.
 */
#include "procedure/garch_fit/garch_model_inputs.h"

#include "interface/kestrel_options.h"
#include "procedure/settings/process_flags.h"

namespace kestrel {

namespace {

variance::ArchMeanForm MeanFormOf(std::int32_t code) {
  // Any code other than 1 and 3, 0 included, gives the square root form.
  switch (code) {
    case 1:
      return variance::ArchMeanForm::kLog;
    case 3:
      return variance::ArchMeanForm::kLinear;
    default:
      return variance::ArchMeanForm::kSqrt;
  }
}

// COEF= of the HETERO statement (1 NONNEG, 2 ZERO, 3 UNIT, 4 UNREST);
// NONNEG when absent, as inside every GARCH variance.
variance::HeteroCoefficients HeteroCoefficientsOf(std::int32_t code) {
  using variance::HeteroCoefficients;
  // The cases compare against the enum's own numeric values, so renumbering HeteroCoefficients
  // would change which COEF= code selects which bound.
  switch (code) {
    case static_cast<std::int32_t>(HeteroCoefficients::kZero):
      return HeteroCoefficients::kZero;
    case static_cast<std::int32_t>(HeteroCoefficients::kUnit):
      return HeteroCoefficients::kUnit;
    case static_cast<std::int32_t>(HeteroCoefficients::kUnrestricted):
      return HeteroCoefficients::kUnrestricted;
    default:
      return HeteroCoefficients::kNonnegative;
  }
}

}  // namespace

variance::VarianceModelType VarianceTypeOf(const ModelFlags& flags) { return ProcessOfFlags(flags); }

variance::GarchKind GarchKindOf(const ModelFlags& flags) {
  using variance::GarchKind;
  // The order ranks the flags: integrated and nelson_cao set together give kIntegrated, and with
  // none of the four set there is no constraint.
  if (flags.integrated != 0) return GarchKind::kIntegrated;
  if (flags.stationary != 0) return GarchKind::kStationary;
  if (flags.garch_nonnegative != 0) return GarchKind::kNonnegative;
  if (flags.nelson_cao != 0) return GarchKind::kNelsonCao;
  return GarchKind::kNoConstraint;
}

void DescribeGarchModel(const GarchShapeSettings& shape, const ModelFlags& flags,
                        const ModelSettings& settings, const variance::LikelihoodFitSettings& fit,
                        const GarchModelContext& context, GarchModelInputs& out) {
  out.arch_lags = shape.arch_lags;
  out.garch_lags = shape.garch_lags;
  out.ar_lags.assign(context.ar_lags.begin(), context.ar_lags.end());

  variance::VarianceModelSettings& s = out.settings;
  // The reset returns fields not assigned below to their defaults, so settings from an earlier use
  // of the same object do not carry over.
  s = variance::VarianceModelSettings{};
  s.type = VarianceTypeOf(flags);
  s.garch_kind = GarchKindOf(flags);
  s.arch_lags = out.arch_lags;
  s.garch_lags = out.garch_lags;
  s.ar_lags = out.ar_lags;
  s.regression_count = context.regression_count;
  // HETERO terms add eta'z to the constant of the variance; COEF= bounds
  // them (nonnegative unless the statement says otherwise).
  out.hetero_means.assign(context.hetero_means.begin(), context.hetero_means.end());
  // Counted from the list just assigned, so the count and the replacements agree; an empty list
  // gives 0.
  s.hetero_count = static_cast<std::int32_t>(out.hetero_means.size());
  s.hetero_replacements = out.hetero_means;
  out.hetero_coefficients = HeteroCoefficientsOf(context.hetero_coefficients_code);
  s.variance_constant = flags.no_variance_constant == 0;
  s.arch_in_mean = flags.arch_in_mean != 0;
  s.mean_form = MeanFormOf(settings.arch_m_form);
  // The flag alone is not enough: for a process that does not allow Student's t it is dropped here
  // without a message.
  s.student_t = flags.student_t != 0 && variance::ProcessOf(ProcessOfFlags(flags)).AllowsStudentT();
  s.startup = flags.startup_estimated != 0 ? variance::StartupKind::kEstimate : variance::StartupKind::kMse;
  s.startup_variance = context.start_mse;
  s.response_centre = context.response_centre;
  s.trust_region = fit.TrustRegion();

  // Cleared first, so that a null pointer or a count of 0 leaves an empty list and not the values
  // of an earlier call.
  out.initial.clear();
  if (settings.start_values != nullptr && settings.start_value_count > 0) {
    out.initial.assign(settings.start_values, settings.start_values + settings.start_value_count);
  }
  out.startup_form = variance::StartupForm::kNone;
  // The form in the shape counts only when this flag is set; then anything but kInitTwo, even
  // kNone, becomes kInitOne.
  if (flags.startup_initial != 0) {
    out.startup_form = shape.startup_form == variance::StartupForm::kInitTwo
                           ? variance::StartupForm::kInitTwo
                           : variance::StartupForm::kInitOne;
  }
}

}  // namespace kestrel
