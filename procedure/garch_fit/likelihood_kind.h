#pragma once
// What one kind of likelihood fit (a GARCH-family variance, a HETERO
// variance) gives the likelihood road (likelihood_road.h): its fixed traits
// in a small description, and an object that prepares its request, runs
// its estimation and describes its results. Everything the two kinds do
// alike (the engine, the iteration history, the run's findings and
// convergence status, the fit statistics and the fit kept for the later
// passes, the results group with the fit summary, the parameter estimates
// and the TEST tables) is the road's, once.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "module/host/catalogue_messages.h"
#include "procedure/fit/record/fit_record.h"
#include "procedure/restrictions/tested_fit.h"
#include "tables/fit_statistics.h"
#include "variance/likelihood_fit_request.h"
#include "variance/likelihood_fit_result.h"

namespace kestrel {

struct RunState;
struct ModelRunState;
struct ParameterEstimatesInput;
struct KestrelHypotheses;

// The traits of a kind that are the same for every model of it.
struct LikelihoodKindDescription {
  std::string_view name;  // the statement that asks for the kind ("GARCH=", "HETERO")
  // The run's tables (iteration history, convergence status, results) go
  // into a FinalModel group of their own.
  bool final_model_group = false;
  // Estimates on a kink of the likelihood are named in a warning.
  bool warns_on_kinks = false;
  // The likelihood's MSE (and no Durbin-Watson statistics) replace the
  // least-squares ones in the model's estimation.
  bool replaces_least_squares_mse = false;
  // Under ITPRINT the ConvergenceStatus table continues the iteration
  // history's; otherwise it is always a table of its own.
  bool status_follows_history = false;
  // The output group of the fit summary, the estimates and the TEST tables.
  std::string_view results_group;
};

// The TEST tables' view of the estimates: the values and covariance in the
// positions the hypotheses name, and where each parameter was left. The
// spans view the kind's result or the kept fit, valid while the kind lives.
struct LikelihoodTestedEstimates {
  std::span<const double> parameters;
  std::span<const double> covariance;
  // The positions begin with the intercept's place (held at 0 under NOINT);
  // false: the likelihood's own vector, which has no place for it under
  // NOINT.
  bool intercept_place = true;
  std::vector<ParameterHold> holds;  // per position of `parameters`; empty: the fit does not say
  LikelihoodTestHook likelihood_tests;
};

class LikelihoodFitKind {
 public:
  virtual ~LikelihoodFitKind() = default;

  virtual const LikelihoodKindDescription& Description() const = 0;

  // Reads the rows, forms the start, the names and the request (all but
  // the engine, which the road gives it); the kind works on `run` from
  // here on. Nonzero: the model ends here with that status, its messages
  // written.
  [[nodiscard]] virtual std::int32_t Prepare(RunState& run) = 0;
  virtual variance::LikelihoodFitRequest& Request() = 0;
  // One name per parameter position, the intercept's place first (also
  // under NOINT, where it has no parameter): what the engine, the
  // iteration history and the estimates label.
  virtual std::span<const std::string> PositionNames() const = 0;
  virtual bool DropsIntercept() const = 0;
  virtual std::int32_t ParameterCount() const = 0;
  // The iteration history shows the recursion's start-up values.
  virtual bool StartupColumns() const { return false; }

  // Runs the estimation on the request; the result lives in the kind.
  virtual const variance::LikelihoodFitResult& Estimate() = 0;
  virtual const variance::LikelihoodFitResult& Result() const = 0;
  // What the log and listing say of the run before the convergence status.
  virtual void ReportBeforeStatus() {}
  // What they say after it; false when the model has no estimates.
  [[nodiscard]] virtual bool ReportOutcome() = 0;
  // The end of a model without estimates (`group`: the FinalModel group,
  // closed here when open); returns the step status.
  [[nodiscard]] virtual std::int32_t EndNotEstimated(bool printing, void* group) = 0;

  // The fit statistics of the likelihood fit the kept fit holds, from
  // those the model had before it (`before`).
  virtual FitStatistics FitStatisticsOf(const FitStatistics& before) const = 0;
  // The fit to keep (its record, which holds the estimates, with the score
  // rows when `with_score_rows`) as the model's fit for OUTEST, OUTPUT, the
  // graphs and the residual tests; `fit` is the fit statistics just
  // published.
  virtual FitRecord FitToKeep(const FitStatistics& fit, bool with_score_rows) const = 0;

  // Before the results group (printing on).
  virtual void BeforeResults(ModelRunState& /*model_run*/) {}
  virtual CatalogueMessage<> ResultsLabel() const = 0;
  // Per position: '1' estimated, '0' held (no degree of freedom).
  virtual std::vector<char> EstimateStatus() const = 0;
  virtual std::int32_t DesignColumns() const = 0;
  // The rows' own entries of the estimates table (AR, variance and HETERO
  // rows, regressor entries); what they point to lives in the kind.
  virtual void DescribeEstimateRows(ParameterEstimatesInput& input) = 0;
  virtual const KestrelHypotheses& Hypotheses() const = 0;
  // `engine`: the default engine ran the fit (LR and LM can be formed).
  virtual LikelihoodTestedEstimates TestedEstimates(bool engine) = 0;
};

// The statistics every likelihood fit gives, over `before`: SSE, MSE, the
// observations and parameters, the error degrees of freedom, MAE, MAPE,
// the log-likelihood and the information criteria (no Durbin-Watson).
FitStatistics CommonLikelihoodStatistics(FitStatistics before, const variance::LikelihoodFitResult& result);

}  // namespace kestrel
