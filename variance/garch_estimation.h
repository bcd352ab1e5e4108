#pragma once
// Maximum-likelihood estimation of a GARCH-family model (every TYPE=, AR
// errors, ARCH-in-mean, Student t, HETERO terms in the variance) on the
// module's own optimiser: the typed entry the procedure calls once per
// model and BY group, after the least-squares (and Yule-Walker) fit has
// given the regression and autoregressive start values and its mean
// squared error.
//
// What it does, in order:
//  1. start checks: a preliminary mean squared error beyond 1e16 in
//     magnitude (328/106), of 0 (328/111) or outside the variance range
//     1.1e-12 to 1e12 (328/110), no more complete rows than parameters
//     (328/112) and a start value beyond 1.3407807929942596e154 (328/102)
//     end the model with status -1;
//  2. the feasible set (bounds, linear rows, RESTRICT relations, the
//     ARCH(infinity) weight constraints, an equation holding at 0 the
//     coefficient of each HETERO value the variance constant leaves no
//     room for) and the start values (the published ones,
//     STARTUP=INITONE/INITTWO, INITIAL=);
//  3. the run (quasi-Newton, SQP under the weight constraints, or trust
//     region), with the iteration history streamed to `history`;
//  4. the outcome: status text 328/420..423, the ConvergenceStatus reason
//     and code or the log message (likelihood_convergence.h);
//  5. with estimates: a final evaluation for the residual statistics, the
//     active constraints with their multipliers, the covariance (COVEST=),
//     the unconditional variance, the log-likelihood and the information
//     criteria.
//
// Nothing here keeps state between calls; the result owns every array.
// A result field that was not computed holds `request.missing`.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "estimation/covariance_request.h"
#include "interface/kestrel_options.h"
#include "kernels/vector_kernels.h"
#include "module/host/catalogue_message_id.h"
#include "module/host/reported_message.h"
#include "optimizer/context/context_records.h"
#include "optimizer/entry/active_constraint.h"
#include "optimizer/framework/termination.h"
#include "variance/constraint_choices.h"
#include "variance/driver_status.h"
#include "variance/fit_statistics.h"
#include "variance/likelihood_convergence.h"
#include "variance/nonlinear_covariance.h"
#include "variance/parameter_layout.h"
#include "variance/startup_form.h"
#include "variance/variance_rows.h"

namespace kestrel::optimizer {
class OptimizerEngine;
class OptimizerTableOutput;
}  // namespace kestrel::optimizer

namespace kestrel::variance {

// OPTMETHOD=: the technique of the run (the optimiser's own technique
// codes are optimizer::Technique's; the driver maps one to the other).
enum class GarchTechnique : std::int32_t {
  kQuasiNewton,  // QUANEW (the default); SQP when the weight constraints are enforced
  kTrustRegion,  // TRUREG
};

// One row of the IterHistory table (ITPRINT) of a likelihood run.
struct LikelihoodIterationRow {
  int iteration = 0;
  double log_likelihood = 0.0;
  std::span<const double> parameters;  // the n current values
  // GARCH models: the two start-up values of the recursion at `parameters`
  // (the pre-sample ARCH-window value and the pre-sample variance), and
  // whether the model keeps its STARTUP= option (false when INITIAL= held
  // no start-up value and the option was dropped, 328/114). HETERO models:
  // missing values and false.
  std::array<double, 2> startup_values{};
  bool startup_kept = false;
};

// Receives the rows of the IterHistory table (ITPRINT): the start row
// (iteration 0), one row after each iteration and one more at a stop the
// optimiser reports as a failure.
class GarchIterationSink {
 public:
  virtual ~GarchIterationSink() = default;
  virtual void Row(const LikelihoodIterationRow& row) = 0;
};

struct GarchEstimationRequest {
  // The model. settings.startup_variance is the pre-sample variance under
  // STARTUP=MSE (normally `start_mse`); settings.trust_region is taken from
  // `technique`, whatever it holds.
  VarianceModelSettings settings;
  HeteroCoefficients hetero_coefficients = HeteroCoefficients::kNonnegative;  // COEF= of HETERO
  // The BY group's rows as the likelihood reads them (variance_rows.h).
  VarianceRows rows;
  // The regression then the autoregressive coefficients of the preliminary
  // fit (settings.regression_count + settings.ArCount() values), and its
  // mean squared error.
  std::span<const double> start;
  double start_mse = 0.0;
  // INITIAL= (c values, may be empty) and STARTUP=INITONE/INITTWO.
  std::span<const double> initial;
  StartupForm startup_form = StartupForm::kNone;

  // Optimiser options.
  GarchTechnique technique = GarchTechnique::kQuasiNewton;
  optimizer::UpdateKind update = optimizer::UpdateKind::kBfgs;    // UPDTE$=
  int max_iterations = kestrel_options::model_default::kMaxiter;  // MAXITER=
  // CONVERGE= (relative gradient); missing or not positive: the default
  double converge = kestrel_options::model_default::kConverge;
  double singular = kestrel_options::model_default::kSingular;  // SINGULAR=

  // COVEST=: settings.covest_code is covest_code::kOuterProduct (also for
  // 0), kHessian, kQuasiLikelihood, or 100..104 (HC0..HC4), 105 (HAC),
  // 187 (NEWEYWEST) with the HAC settings; the extension codes need the
  // host's estimator and a request record.
  CovarianceSettings covariance;
  CovarianceEstimator* covariance_estimator = nullptr;
  CovarianceRequestRecord* covariance_request = nullptr;

  // RESTRICT: one relation per row, n coefficients each (the full
  // parameter vector), on the regression coefficients.
  std::span<const RestrictionRelation> restrictions;

  // Reporting. With `printing` the run's end goes to ConvergenceStatus
  // (the result's `convergence`) and the start checks to output notes
  // (`note_message`); without it to the log through `report`.
  bool printing = true;
  GarchIterationSink* history = nullptr;              // ITPRINT; null: no history
  optimizer::OptimizerTableOutput* tables = nullptr;  // the optimiser's own tables (none at print level 0)
  MessageSink report;                                 // group 328 (and 549 from the optimiser)
  double missing = MissingValue();                    // the host's missing value
  double (*clock)() = nullptr;                        // seconds; null: the host's clock
  // The engine that solves the problem; null: the module's own optimiser.
  optimizer::OptimizerEngine* engine = nullptr;
  // The own optimiser's SQP technique writes its trace to the log.
  bool constraint_trace = false;
};

// Per parameter: where the run left it.
enum class GarchParameterState : std::int32_t {
  kFree = 0,
  kAtLower = 1,
  kAtUpper = -1,
  kFixed = 2,
};

struct GarchEstimationResult {
  DriverStatus status = DriverStatus::kEstimatesStand;
  // The status of the OUTEST rows; none when the model ended before the run.
  std::optional<OutestStatus> status_text;
  // ConvergenceStatus reason and code, the log message and whether a
  // limit was reached (likelihood_convergence.h); `convergence_due` says
  // a ConvergenceStatus table is to be written (printing on and a run).
  ConvergenceReport convergence;
  bool convergence_due = false;
  optimizer::Termination termination = optimizer::Termination::kSuccess;
  // An output note for the start checks with printing on, none when none.
  std::optional<CatalogueMessage<>> note_message;

  // The HETERO values that are constant, or a linear combination of the
  // variance constant and the values before them, on the rows the
  // likelihood uses (indices among the values, ascending): each
  // coefficient is held at 0 by an equation of the feasible set, for the
  // caller to report (none under COEF=ZERO or UNIT, which hold every
  // coefficient).
  std::vector<int> dependent_hetero;
  // The SQP technique wrote its trace to the log (constraint_trace).
  bool constraint_trace_written = false;

  // The estimates (n values; the start values when the run failed, and
  // empty when the model ended before its start values were set).
  std::vector<double> estimates;
  bool estimates_stand = false;
  ParameterLayout layout;

  // The covariance of the estimates (packed, lower triangle by rows, order
  // n): missing values unless covariance_computed.
  std::vector<double> covariance;
  bool covariance_computed = false;
  std::vector<char> covariance_parameter_status;  // '1' estimated, '0' singular

  // Where the run left each parameter, and the constraints active at the
  // estimates with their Lagrange multipliers for the minimised -log L
  // (nonnegative for an active inequality: log L would rise beyond it;
  // missing for a weight constraint the optimiser did not enforce).
  std::vector<GarchParameterState> parameter_state;
  std::vector<optimizer::ActiveConstraint> active;
  int active_count = 0;  // k: rows of the constrained covariance

  // Fit.
  double log_likelihood = 0.0;
  InformationCriteria criteria;
  std::int32_t df_parameters = 0;  // the parameter count for degrees of freedom
  double unconditional_variance = 0.0;
  double skewness = 0.0;  // normality moments of the standardised residuals
  double kurtosis = 0.0;
  FitStatistics statistics;  // the final evaluation's residual statistics
  // The start-up values of the recursion (printed with STARTUP=).
  std::array<double, 2> startup_values{};
  // STARTUP=INITONE/INITTWO asked for, but INITIAL= holds no value beyond
  // the parameters: the option is dropped (the caller reports 328/114 and
  // drops it for the later BY groups).
  bool startup_option_dropped = false;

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
};

GarchEstimationResult EstimateGarch(const GarchEstimationRequest& request);

}  // namespace kestrel::variance
