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
  return static_cast<int>(m) >= static_cast<int>(LineSearchMethod::kFirst) &&
         static_cast<int>(m) <= static_cast<int>(LineSearchMethod::kLast);
}

// The entry treats dense problems: packed or diagonal Hessian storage.
bool SupportedStorage(HessianStorage s) {
  return s == HessianStorage::kPacked || s == HessianStorage::kDiagonal;
}

bool UsableTolerance(double value) { return !std::isnan(value) && value >= 0.0; }

OptionsCheck Inconsistent(std::string_view option) {
  return OptionsCheck{Termination::kInconsistent, option};
}

}  // namespace

OptionsCheck ValidateOptions(const OptimizerOptions& options, bool hasNonlinear) {
  if (!KnownTechnique(options.technique)) return Inconsistent("technique");
  if (!KnownUpdate(options.update)) return Inconsistent("update");
  if (!KnownLineSearch(options.lineSearch)) return Inconsistent("line search");
  if (!SupportedStorage(options.hessianStorage)) return Inconsistent("Hessian storage");
  const struct {
    std::string_view name;
    double value;
  } tolerances[] = {{"ABSFCONV", options.absFConv},
                    {"FCONV", options.fConv},
                    {"FCONV2", options.fConv2},
                    {"ABSXCONV", options.absXConv},
                    {"XCONV", options.xConv},
                    {"GCONV", options.gConv},
                    {"ABSGCONV", options.absGConv},
                    {"GCONV2", options.gConv2},
                    {"FSIZE", options.fSize},
                    {"XSIZE", options.xSize},
                    {"feasibility tolerance", options.feasibilityTol},
                    {"singularity tolerance", options.singularityTol}};
  for (const auto& tolerance : tolerances) {
    if (!UsableTolerance(tolerance.value)) return Inconsistent(tolerance.name);
  }
  if (options.absConv.has_value() && std::isnan(*options.absConv)) return Inconsistent("ABSCONV");
  if (options.technique == Technique::kTrustRegion && hasNonlinear) {
    return OptionsCheck{Termination::kTechniqueUnsuitable, "technique"};
  }
  return OptionsCheck{};
}

void ApplyOptions(const OptimizerOptions& options, ProblemShape& shape, TechniqueSettings& settings,
                  StoppingRules& stopping) {
  settings.technique = static_cast<std::int32_t>(options.technique);
  settings.updateKind = static_cast<std::int32_t>(options.update);
  settings.lineSearchMethod = static_cast<std::int32_t>(options.lineSearch);
  settings.hessianStorage = static_cast<std::int32_t>(options.hessianStorage);
  shape.objectiveSense = options.maximize ? 1 : 0;
  settings.hessianAtStart = options.hessianAtStart ? 1 : 0;
  settings.constraintMode = options.keepActiveSet ? 1 : 0;
  settings.useNewtonMultipliers = options.secondOrderMultipliers ? 1 : 0;
  settings.printLevel = static_cast<double>(options.printLevel);
  stopping.maxIter = options.maxIterations;
  stopping.maxFunc = options.maxFunctionCalls;
  stopping.minIter = options.minIterations;
  stopping.maxTime = options.maxTime;
  // Without ABSCONV the bound lies beyond every objective the run can reach.
  constexpr double kNoAbsConv = machine::kRootLargest;
  stopping.absConv = options.absConv.value_or(options.maximize ? kNoAbsConv : -kNoAbsConv);
  stopping.absFConv = options.absFConv;
  stopping.fConv = options.fConv;
  stopping.fConv2 = options.fConv2;
  stopping.absXConv = options.absXConv;
  stopping.xConv = options.xConv;
  stopping.gConv = options.gConv;
  stopping.absGConv = options.absGConv;
  stopping.gConv2 = options.gConv2;
  stopping.fSize = options.fSize;
  stopping.xSize = options.xSize;
  settings.feasibilityTol = options.feasibilityTol;
  settings.singularityTol = options.singularityTol;
  settings.stepFactor = options.stepFactor;
  settings.restartLimit = options.restartLimit;
  settings.instep = options.instep;
  settings.lsPrecision = options.lsPrecision;
  settings.initialHessianValue = options.initialHessianValue;
}

}  // namespace kestrel::optimizer
