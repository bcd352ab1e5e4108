#pragma once
// What a likelihood fit (a GARCH-family or a HETERO model) is asked with
// beyond its model: INITIAL=, the optimiser's options, COVEST=, RESTRICT
// and where it reports. GarchEstimationRequest and HeteroEstimationRequest
// add their model and its start.
#include <array>
#include <span>

#include "estimation/covariance_request.h"
#include "kernels/vector_kernels.h"
#include "module/host/findings.h"
#include "optimizer/context/context_records.h"
#include "variance/constraint_choices.h"
#include "variance/likelihood_fit_settings.h"

namespace kestrel::optimizer {
class OptimizerEngine;
class OptimizerTableOutput;
}  // namespace kestrel::optimizer

namespace kestrel::variance {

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

// The optimiser settings (likelihood_fit_settings.h: decoded once, with
// their defaults) are the request's base, assigned whole; with the default
// engine max_iterations is the engine's limit, the one its run ends at and
// its messages name.
struct LikelihoodFitRequest : LikelihoodFitSettings {
  // Takes the model's decoded settings whole.
  void TakeSettings(const LikelihoodFitSettings& settings) {
    static_cast<LikelihoodFitSettings&>(*this) = settings;
  }

  // INITIAL= (c values, may be empty).
  std::span<const double> initial;

  // The engine that solves the problem; null: the module's own optimiser.
  optimizer::OptimizerEngine* engine = nullptr;
  // The own optimiser's SQP technique writes its trace to the log.
  bool constraint_trace = false;

  // COVEST=: settings.covest_code is covest_code::kOuterProduct (also for
  // 0), kHessian, kQuasiLikelihood, or 100..104 (HC0..HC4), 105 (HAC),
  // 187 (NEWEYWEST) with the HAC settings; the extension codes need the
  // host's estimator and a request record.
  CovarianceSettings covariance;
  CovarianceEstimator* covariance_estimator = nullptr;
  CovarianceRequestRecord* covariance_request = nullptr;

  // RESTRICT: one relation per row, n coefficients each (the full
  // parameter vector).
  std::span<const RestrictionRelation> restrictions;

  // Reporting. With `printing` the run's end goes to ConvergenceStatus
  // (the result's `convergence`) and the start checks to output notes;
  // without it to the log (the result's findings).
  bool printing = true;
  GarchIterationSink* history = nullptr;              // ITPRINT; null: no history
  optimizer::OptimizerTableOutput* tables = nullptr;  // the optimiser's own tables (none at print level 0)
  // Told of the optimiser's findings (group 549) when its preparation
  // ends, before its run writes anything; the fit's own (group 328) are
  // the result's findings. Empty: the optimiser's are dropped.
  FindingsReceiver preparation_findings;
  double missing = MissingValue();  // the host's missing value
  double (*clock)() = nullptr;      // seconds; null: the host's clock
};

}  // namespace kestrel::variance
