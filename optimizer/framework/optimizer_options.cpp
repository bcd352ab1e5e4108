#include "optimizer/framework/optimizer_options.h"
#include "module/machine_constants.h"

#include <cmath>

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

OptionsCheck Inconsistent(const char* option) { return OptionsCheck{Termination::kInconsistent, option}; }

}  // namespace

OptionsCheck ValidateOptions(const OptimizerOptions& options, bool hasNonlinear) {
  if (!KnownTechnique(options.technique)) return Inconsistent("technique");
  if (!KnownUpdate(options.update)) return Inconsistent("update");
  if (!KnownLineSearch(options.lineSearch)) return Inconsistent("line search");
  if (!SupportedStorage(options.hessianStorage)) return Inconsistent("Hessian storage");
  const struct {
    const char* name;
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

void ApplyOptions(const OptimizerOptions& options, OptimizerContext& ctx) {
  ctx.technique = static_cast<std::int32_t>(options.technique);
  ctx.updateKind = static_cast<std::int32_t>(options.update);
  ctx.lineSearchMethod = static_cast<std::int32_t>(options.lineSearch);
  ctx.hessianStorage = static_cast<std::int32_t>(options.hessianStorage);
  ctx.objectiveSense = options.maximize ? 1 : 0;
  ctx.hessianAtStart = options.hessianAtStart ? 1 : 0;
  ctx.constraintMode = options.keepActiveSet ? 1 : 0;
  ctx.useNewtonMultipliers = options.secondOrderMultipliers ? 1 : 0;
  ctx.printLevel = static_cast<double>(options.printLevel);
  ctx.maxIter = options.maxIterations;
  ctx.maxFunc = options.maxFunctionCalls;
  ctx.minIter = options.minIterations;
  ctx.maxTime = options.maxTime;
  // Without ABSCONV the bound lies beyond every objective the run can reach.
  constexpr double kNoAbsConv = machine::kRootLargest;
  ctx.absConv = options.absConv.value_or(options.maximize ? kNoAbsConv : -kNoAbsConv);
  ctx.absFConv = options.absFConv;
  ctx.fConv = options.fConv;
  ctx.fConv2 = options.fConv2;
  ctx.absXConv = options.absXConv;
  ctx.xConv = options.xConv;
  ctx.gConv = options.gConv;
  ctx.absGConv = options.absGConv;
  ctx.gConv2 = options.gConv2;
  ctx.fSize = options.fSize;
  ctx.xSize = options.xSize;
  ctx.feasibilityTol = options.feasibilityTol;
  ctx.singularityTol = options.singularityTol;
  ctx.stepFactor = options.stepFactor;
  ctx.restartLimit = options.restartLimit;
  ctx.instep = options.instep;
  ctx.lsPrecision = options.lsPrecision;
  ctx.initialHessianValue = options.initialHessianValue;
}

}  // namespace kestrel::optimizer
