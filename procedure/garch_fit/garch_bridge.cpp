/*
 * Sets up the session through which a likelihood model is solved on the host's optimisation
 * engine, and builds the hook that later computes likelihood tests of hypotheses. OpenEngineBridge
 * gathers limits, convergence, printing and parameter names into one settings object, opens the
 * output group when tables are due, and hands the settings to a new solver. The session owns the
 * solver and the group, which closes with it or earlier through CloseOutput.
 */
#include "procedure/garch_fit/garch_bridge.h"

#include <cmath>
#include <cstdint>
#include <optional>

#include "interface/kestrel_options.h"
#include "interface/missing_values.h"
#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "module/sizes.h"
#include "procedure/garch_fit/likelihood_test_hook.h"
#include "procedure/messages/reported_messages.h"
#include "procedure/run_state.h"
#include "procedure/settings/option_access.h"
#include "tables/table_writer.h"
#include "variance/garch_hypothesis_statistics.h"

namespace kestrel {

namespace {

// A print option of the NLOPTIONS statement: the engine prints its tables.
bool NloptionsAsksForPrint(const nuv::ParsedStatement* statement) {
  if (statement == nullptr) return false;
  using kestrel_options::NloptionsBit;
  // The first option present in this order decides, so NOPRINT given together with PALL still
  // returns false.
  for (NloptionsBit bit :
       {NloptionsBit::kNoprint, NloptionsBit::kPall, NloptionsBit::kPhistory, NloptionsBit::kPlong,
        NloptionsBit::kPshort, NloptionsBit::kPsummary, NloptionsBit::kPhistparms}) {
    if (HasBit(*statement, bit)) return bit != NloptionsBit::kNoprint;
  }
  return false;
}

}  // namespace

GarchBridgeSession::~GarchBridgeSession() { CloseOutput(); }

void GarchBridgeSession::CloseOutput() {
  if (group != nullptr) CloseOutputGroup(group);
  // Clearing the pointer makes a second call do nothing, so the destructor can follow an explicit
  // close.
  group = nullptr;
}

void OpenEngineBridge(StepRunState& step_run, ModelRunState& model_run,
                      const variance::LikelihoodFitSettings& fit, std::vector<std::string> parameter_names,
                      GarchBridgeSession& session) {
  // Without the engine the session is left as it came: a fresh one keeps its null solver and a
  // limit of 0.
  if (!UsesEngineBridge(step_run)) return;
  const bool printing = model_run.flags.printing != 0;
  const bool history = model_run.flags.itprint != 0;
  variance::EngineBridgeSettings settings;
  settings.bridge = &step_run.bridge;
  settings.nloptions = step_run.nloptions;
  // A MAXITER= or CONVERGE= counts as given when the MODEL statement wrote
  // it: the statement pass fills the defaults either way.
  if (fit.max_iterations_given) settings.model_maxiter = fit.max_iterations;
  if (fit.converge_given) settings.model_converge = fit.converge;
  settings.garch_trust_region = fit.TrustRegion();
  if (step_run.nloptions != nullptr &&
      SlotPresent(*step_run.nloptions, kestrel_options::NloptionsSlot::kMaxtime)) {
    settings.time_limit = SlotNumber(*step_run.nloptions, kestrel_options::NloptionsSlot::kMaxtime);
  }
  settings.ignore_nonlinear = model_run.flags.ignore_nonlin != 0;
  settings.printing = printing;
  settings.iteration_history = history;
  settings.output_manager = step_run.manager;
  settings.parameter_names = std::move(parameter_names);
  settings.findings = IssuingReceiver();
  // ITPRINT or an NLOPTIONS print request opens the group only while printing is on.
  if (printing && (history || NloptionsAsksForPrint(step_run.nloptions))) {
    session.group = OpenOutputGroup(step_run.manager, "OptimizationDetail",
                                    CatalogueOutputText(messages::kOptimizationDetailLabel));
  }
  constexpr int kEngineDefaultIterations = 200;
  // This is the limit kept in the session; the solver gets the statement's value and NLOPTIONS
  // through the settings. MAXITER=50 on the model with 80 in NLOPTIONS ends as 80 here.
  session.iteration_limit = fit.max_iterations_given ? fit.max_iterations : kEngineDefaultIterations;
  if (step_run.nloptions != nullptr &&
      SlotPresent(*step_run.nloptions, kestrel_options::NloptionsSlot::kMaxiter)) {
    const double given = SlotNumber(*step_run.nloptions, kestrel_options::NloptionsSlot::kMaxiter);
    // A value that is not finite, is negative or exceeds INT32_MAX leaves the limit chosen above.
    // The range check must precede the cast, which drops a fraction: 99.7 becomes 99.
    if (std::isfinite(given) && given >= 0 && given <= INT32_MAX)
      session.iteration_limit = static_cast<int>(given);
  }
  // The settings are moved from here, so every field must be filled before this line.
  session.solver = std::make_unique<variance::EngineBridgeSolver>(std::move(settings));
}

LikelihoodTestHook GarchLikelihoodTestHook(const variance::GarchEstimationRequest& request,
                                           UnrestrictedFitEnd fit, int parameter_count, int regression_count,
                                           int shift, RestrictedStartMse restricted_start_mse) {
  const double log_likelihood = fit.log_likelihood;
  // The request is captured by reference and must outlive every call of this function; the
  // log-likelihood and the start function are held by value.
  return LikelihoodTestHookOf(
      [&request, log_likelihood, restricted_start_mse = std::move(restricted_start_mse)](
          std::span<const variance::RestrictionRelation> hypothesis) {
        const std::optional<double> start_mse = restricted_start_mse ? restricted_start_mse(hypothesis)
                                                                     : std::nullopt;
        // With no start function, or one that returns nothing for this hypothesis, the request is
        // used as it was fitted.
        if (!start_mse) return variance::ComputeGarchLikelihoodTests(request, log_likelihood, hypothesis);
        // The pre-sample variance a RESTRICT of the same equations would give.
        variance::GarchEstimationRequest restricted = request;
        // Both fields get the same value, on a local copy, so one hypothesis does not change the
        // starting variance of the next.
        restricted.start_mse = *start_mse;
        restricted.settings.startup_variance = *start_mse;
        return variance::ComputeGarchLikelihoodTests(restricted, log_likelihood, hypothesis);
      },
      parameter_count, regression_count, shift, fit);
}

}  // namespace kestrel
