#pragma once
// The default optimisation engine's part of a GARCH model's road: the
// engine is the host's, reached through the bridge the statement pass
// loaded; the likelihood problem, its feasible set and its functions are
// the ones the module's own optimiser solves (variance/garch_estimation.h),
// so both paths estimate the same model. With printing on and an NLOPTIONS
// print request or ITPRINT the engine's tables go into the group
// OptimizationDetail. TEST hypotheses that ask for LR or LM get them from a
// fit of the model restricted by the hypothesis, on the same engine.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "procedure/garch_fit/garch_model_inputs.h"
#include "procedure/garch_fit/likelihood_test_hook.h"
#include "procedure/restrictions/tested_fit.h"
#include "variance/engine_bridge_solver.h"
#include "variance/garch_estimation.h"
#include "variance/likelihood_fit_settings.h"

namespace nuv {
struct ParsedStatement;
}

namespace kestrel {

struct StepRunState;
struct ModelRunState;

struct GarchBridgeSession {
  GarchBridgeSession() = default;
  GarchBridgeSession(const GarchBridgeSession&) = delete;
  GarchBridgeSession& operator=(const GarchBridgeSession&) = delete;
  ~GarchBridgeSession();
  // Closes OptimizationDetail (before the group around it closes).
  void CloseOutput();

  std::unique_ptr<variance::EngineBridgeSolver> solver;  // null: the module's own optimiser
  void* group = nullptr;                                 // OptimizationDetail, when open
  // The engine's iteration limit: NLOPTIONS MAXITER=, else the MODEL
  // statement's MAXITER= when written, else 200 (what the run's messages
  // and ConvergenceStatus name).
  int iteration_limit = 0;
};

// With the default engine: the solver for a likelihood model (and the
// OptimizationDetail group opened when the engine will print into it),
// given the model's decoded optimiser settings: a MAXITER= or CONVERGE=
// written on the statement stands in for the engine's own default, and the
// trust-region technique is asked of it. `parameter_names` are the names
// of the n parameters. GARCH and HETERO models share it.
void OpenEngineBridge(StepRunState& step_run, ModelRunState& model_run,
                      const variance::LikelihoodFitSettings& fit, std::vector<std::string> parameter_names,
                      GarchBridgeSession& session);

// The LR and LM statistics of TEST hypotheses after the fit `request` gave
// `fit` (its log-likelihood, and a higher point a second start reached):
// hypotheses are written over the regression coefficients with the
// intercept's place first (`shift` 1 when the model has no intercept
// parameter there), as the TEST code reads them.
// `restricted_start_mse`, when given, is the pre-sample variance of the
// fit under a hypothesis (none: the model's own).
using RestrictedStartMse =
    std::function<std::optional<double>(std::span<const variance::RestrictionRelation> hypothesis)>;
LikelihoodTestHook GarchLikelihoodTestHook(const variance::GarchEstimationRequest& request,
                                           UnrestrictedFitEnd fit, int parameter_count, int regression_count,
                                           int shift, RestrictedStartMse restricted_start_mse = {});

}  // namespace kestrel
