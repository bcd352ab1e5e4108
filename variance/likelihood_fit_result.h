#pragma once
// What a likelihood fit (a GARCH-family or a HETERO model) leaves for the
// procedure: the run's end, the estimates, their covariance and the fit
// statistics. GarchEstimationResult and HeteroEstimationResult add what
// only their model has. A field that was not computed holds the request's
// missing value.
#include <cstdint>
#include <optional>
#include <vector>

#include "module/host/findings.h"
#include "optimizer/entry/active_constraint.h"
#include "optimizer/framework/termination.h"
#include "variance/driver_status.h"
#include "variance/fit_statistics.h"
#include "variance/likelihood_convergence.h"
#include "variance/likelihood_kinks.h"

namespace kestrel::variance {

// Per parameter: where the run left it.
enum class GarchParameterState : std::int32_t {
  kFree = 0,
  kAtLower = 1,
  kAtUpper = -1,
  kFixed = 2,
};

struct LikelihoodFitResult {
  DriverStatus status = DriverStatus::kEstimatesStand;
  // The status of the OUTEST rows; none when the model ended before the run.
  std::optional<OutestStatus> status_text;
  // ConvergenceStatus reason and code, the log message and whether a
  // limit was reached (likelihood_convergence.h); `convergence_due` says
  // a ConvergenceStatus table is to be written (printing on and a run).
  ConvergenceReport convergence;
  bool convergence_due = false;
  optimizer::Termination termination = optimizer::Termination::kSuccess;

  // The estimates (n values; the start values when the run failed, and
  // empty when the model ended before its start values were set).
  std::vector<double> estimates;
  bool estimates_stand = false;

  // The covariance of the estimates (packed, lower triangle by rows, order
  // n): missing values unless covariance_computed.
  std::vector<double> covariance;
  bool covariance_computed = false;
  std::vector<char> covariance_parameter_status;  // '1' estimated, '0' singular
  // The rows where the Hessian's differences cross a kink of the
  // likelihood, and the parameters whose standard errors that makes
  // invalid (likelihood_kinks.h); empty when none. The procedure reports
  // them, naming the parameters.
  KinksFound kinks;

  // Where the run left each parameter, and the constraints active at the
  // estimates with their Lagrange multipliers for the minimised -log L
  // (nonnegative for an active inequality: log L would rise beyond it;
  // missing for a weight constraint the optimiser did not enforce).
  std::vector<GarchParameterState> parameter_state;
  std::vector<optimizer::ActiveConstraint> active;
  int active_count = 0;  // k: rows of the constrained covariance

  // Fit.
  double log_likelihood = 0.0;
  // A second start reached a clearly higher log L without converging
  // (likelihood_solve.h): the estimates are not at the highest point of
  // the likelihood known, and this is that point's log L.
  bool higher_point_known = false;
  double higher_point_log_likelihood = 0.0;
  InformationCriteria criteria;
  std::int32_t df_parameters = 0;  // the parameter count for degrees of freedom
  FitStatistics statistics;        // the final evaluation's residual statistics

  // The run.
  int iterations = 0;
  int function_calls = 0;
  int gradient_calls = 0;
  double call_limit = 0.0;
  double elapsed_seconds = 0.0;
  bool limit_reached = false;
  // The estimates stand, but short of a clean end: convergence questionable,
  // a limit reached, or no covariance (standard errors missing). The
  // procedure ends the step with its warning status for any of them.
  bool ended_short = false;
  // The SQP technique wrote its trace to the log (constraint_trace).
  bool constraint_trace_written = false;

  // What the fit tells the log, in the order it found it: a start check
  // that ended the model, the path the solve took, the run's end and what
  // kept the covariance from standing. All of it comes after the run (or
  // ends the model before one), so the procedure issues the list when the
  // fit returns, before it writes the iteration history and the tables.
  // The optimiser's and the engine's own messages are not here: they are
  // written during the run (the request's `report`), among the optimiser's
  // tables and the engine's.
  Findings findings;
};

}  // namespace kestrel::variance
