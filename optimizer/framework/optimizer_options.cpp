/*
 * Turns typed options into the context's numeric fields in two steps. ValidateOptions returns the
 * first option at fault, by name and with the termination the run would end with; ApplyOptions
 * then copies the values without checking them again, so it must follow a successful validation.
 * The bound for ABSCONV is the one value derived here rather than copied.
 */
#include "optimizer/framework/optimizer_options.h"
#include "module/machine_constants.h"

#include <cmath>
#include <string_view>

namespace kestrel::optimizer {

namespace {

bool KnownTechnique(Technique t) {
  return t == Technique::kNone || t == Technique::kTrustRegion || t == Technique::kQuasiNewton;
}

bool KnownUpdate(UpdateKind u) { return u == UpdateKind::kBfgs || u == UpdateKind::kDfp; }

bool KnownLineSearch(LineSearchMethod m) {
  // A range test, because the enum names only some of the codes: 5 has no name but is accepted,
  // while 0 and 9 are refused.
  return static_cast<int>(m) >= static_cast<int>(LineSearchMethod::kFirst) &&
         static_cast<int>(m) <= static_cast<int>(LineSearchMethod::kLast);
}

// The entry treats dense problems: packed or diagonal Hessian storage.
bool SupportedStorage(HessianStorage s) {
  return s == HessianStorage::kPacked || s == HessianStorage::kDiagonal;
}

// Zero passes, which is the default of several criteria, and so does infinity.
bool UsableTolerance(double value) { return !std::isnan(value) && value >= 0.0; }

OptionsCheck Inconsistent(std::string_view option) {
  return OptionsCheck{Termination::kInconsistent, option};
}

}  // namespace

OptionsCheck ValidateOptions(const OptimizerOptions& options, bool hasNonlinear) {
  if (!KnownTechnique(options.technique)) return Inconsistent("technique");
  if (!KnownUpdate(options.update)) return Inconsistent("update");
  if (!KnownLineSearch(options.line_search)) return Inconsistent("line search");
  if (!SupportedStorage(options.hessian_storage)) return Inconsistent("Hessian storage");
  const struct {
    std::string_view name;
    double value;
  } tolerances[] = {{"ABSFCONV", options.absfconv},
                    {"FCONV", options.fconv},
                    {"FCONV2", options.fconv2},
                    {"ABSXCONV", options.absxconv},
                    {"XCONV", options.xconv},
                    {"GCONV", options.gconv},
                    {"ABSGCONV", options.absgconv},
                    {"GCONV2", options.gconv2},
                    {"FSIZE", options.fsize},
                    {"XSIZE", options.xsize},
                    {"feasibility tolerance", options.feasibility_tol},
                    {"singularity tolerance", options.singularity_tol}};
  for (const auto& tolerance : tolerances) {
    if (!UsableTolerance(tolerance.value)) return Inconsistent(tolerance.name);
  }
  // ABSCONV is a level of the objective, not a tolerance, so negative values are valid and only a
  // NaN is refused.
  if (options.absconv.has_value() && std::isnan(*options.absconv)) return Inconsistent("ABSCONV");
  // Tested last, so a badly decoded option is reported ahead of an unsuitable technique.
  if (options.technique == Technique::kTrustRegion && hasNonlinear) {
    return OptionsCheck{Termination::kTechniqueUnsuitable, "technique"};
  }
  return OptionsCheck{};
}

void ApplyOptions(const OptimizerOptions& options, ProblemShape& shape, TechniqueSettings& settings,
                  StoppingRules& stopping) {
  settings.technique = static_cast<std::int32_t>(options.technique);
  settings.updateKind = static_cast<std::int32_t>(options.update);
  settings.lineSearchMethod = static_cast<std::int32_t>(options.line_search);
  settings.hessianStorage = static_cast<std::int32_t>(options.hessian_storage);
  // With 1 the evaluator multiplies the objective and its derivatives by -1; with 0 it leaves them
  // as they are.
  shape.objectiveSense = options.maximize ? 1 : 0;
  settings.hessianAtStart = options.hessian_at_start ? 1 : 0;
  settings.constraintMode = options.keep_active_set ? 1 : 0;
  settings.useNewtonMultipliers = options.second_order_multipliers ? 1 : 0;
  settings.confirmStopByCurvature = options.confirm_stop_by_curvature ? 1 : 0;
  settings.printLevel = static_cast<double>(options.print_level);
  stopping.maxIter = options.max_iterations;
  // Copied as given: with a limit of 0 the evaluator already refuses the first objective call,
  // because 0 >= 0.
  stopping.maxFunc = options.max_function_calls;
  stopping.minIter = options.min_iterations;
  stopping.maxTime = options.max_time;
  // Without ABSCONV the bound lies beyond every objective the run can reach.
  constexpr double kNoAbsConv = machine::kRootLargest;
  // The bound stays in the user's sign, although the evaluator stores a maximised objective
  // negated: maximising with ABSCONV 10 stores 10, not -10. A comparison with the stored objective
  // has to allow for that. Without the option, the bound is a huge positive number for a
  // maximisation and a huge negative one for a minimisation.
  stopping.absConv = options.absconv.value_or(options.maximize ? kNoAbsConv : -kNoAbsConv);
  stopping.absFConv = options.absfconv;
  stopping.fConv = options.fconv;
  stopping.fConv2 = options.fconv2;
  stopping.absXConv = options.absxconv;
  stopping.xConv = options.xconv;
  stopping.gConv = options.gconv;
  stopping.absGConv = options.absgconv;
  stopping.gConv2 = options.gconv2;
  stopping.fSize = options.fsize;
  stopping.xSize = options.xsize;
  settings.feasibilityTol = options.feasibility_tol;
  settings.singularityTol = options.singularity_tol;
  // ValidateOptions does not look at this value or the four below. Three of them may carry kUnset,
  // which has to arrive unchanged so that the default can be chosen later.
  settings.stepFactor = options.step_factor;
  settings.restartLimit = options.restart_limit;
  settings.instep = options.instep;
  settings.lsPrecision = options.ls_precision;
  settings.initialHessianValue = options.initial_hessian_value;
}

}  // namespace kestrel::optimizer
