#include "variance/garch_estimation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>

#include "module/host/catalogue_messages.h"
#include "module/host/debug_assert.h"
#include "module/sizes.h"
#include "variance/garch_covariance_step.h"
#include "variance/garch_likelihood_model.h"
#include "variance/garch_model_shape.h"
#include "variance/hetero_dependence.h"
#include "variance/likelihood_fit_driver.h"
#include "variance/parameter_scaling.h"
#include "variance/presample.h"
#include "variance/recursion_state.h"
#include "variance/start_likelihood_diagnosis.h"
#include "variance/variance_start_values.h"

namespace kestrel::variance {

namespace {

// A preliminary mean squared error beyond this cannot start the likelihood.
constexpr double kLargestStartMse = 1e16;

// A process whose likelihood may have kinks (EGARCH's |z|, PGARCH's power
// of |e|): fits on the data have shown more than one maximum there.
LikelihoodShape ShapeOf(const VarianceModelSettings& settings) {
  return settings.Process().MayHaveKinks() ? LikelihoodShape::kKinked : LikelihoodShape::kSmooth;
}

// Rows with the response and every regressor present.
std::int64_t CompleteRows(const VarianceModelSettings& settings, const VarianceRows& rows) {
  const std::int32_t length = settings.regression_count + 1;
  std::int64_t count = 0;
  std::vector<double> scratch(sizes::Count(length));
  for (std::int64_t t = 0; t < rows.count; ++t) {
    const std::span<const double> row = rows.Row(t, length, scratch);
    count += std::none_of(row.begin(), row.end(), [](double v) { return std::isnan(v); }) ? 1 : 0;
  }
  return count;
}

// The result before anything is computed: every value missing.
GarchEstimationResult MissingResult(const GarchEstimationRequest& request) {
  GarchEstimationResult result;
  result.log_likelihood = request.missing;
  result.skewness = request.missing;
  result.kurtosis = request.missing;
  result.unconditional_variance = request.missing;
  result.startup_values = {request.missing, request.missing};
  result.criteria = {request.missing, request.missing, request.missing};
  result.call_limit = FunctionCallLimit(request.max_iterations);
  return result;
}

// The start checks that end the model with a note (printing on) or a log
// message.
enum class GarchStartCheck { kStartMseTooLarge, kStartValueTooLarge };

// The start check failed: a note with printing on, else the log message.
void EndAtStart(const GarchEstimationRequest& request, GarchStartCheck check, double value,
                GarchEstimationResult& result) {
  result.status = DriverStatus::kModelEnded;
  result.log_likelihood = request.missing;
  const bool mse = check == GarchStartCheck::kStartMseTooLarge;
  if (request.printing) {
    result.note_message = mse ? messages::kGarchStartMseNote : messages::kGarchStartValueNote;
  } else if (mse) {
    result.findings.Add(messages::kGarchStartMseTooLarge, value);
  } else {
    result.findings.Add(messages::kLikelihoodNotMaximized);
  }
}

// A start check failed with an error in the log, whatever the printing.
bool EndWithError(GarchEstimationResult& result) {
  result.status = DriverStatus::kModelEnded;
  return false;
}

// The preliminary fit can start the likelihood: its mean squared error in
// range and more complete rows than parameters. Else the model ends (the
// log or a note has said why) and false.
bool PreliminaryFitUsable(const GarchEstimationRequest& request, const VarianceModelSettings& settings,
                          GarchEstimationResult& result) {
  const double mse = request.start_mse;
  if (!(std::fabs(mse) <= kLargestStartMse)) {
    EndAtStart(request, GarchStartCheck::kStartMseTooLarge, mse, result);
    return false;
  }
  if (mse == 0.0) {
    result.findings.Add(messages::kStartResidualsZero);
    return EndWithError(result);
  }
  if (!(std::fabs(mse) >= kSmallestVariance && std::fabs(mse) <= kLargestVariance)) {
    result.findings.Add(messages::kStartMseOutOfRange, mse);
    return EndWithError(result);
  }
  const int n = result.layout.count;
  if (const std::int64_t complete = CompleteRows(settings, request.rows); complete <= n) {
    result.findings.Add(messages::kTooFewObservationsForGarch, static_cast<int>(complete), n);
    return EndWithError(result);
  }
  return true;
}

// The HETERO values the variance's constant (ARCH0) leaves no coefficient
// of their own, over the rows with the regressors and the response present,
// each missing HETERO value read as the value the recursion puts in its
// place. COEF=ZERO and UNIT hold every coefficient already: none is free.
std::vector<int> DependentHeteroValuesOf(const VarianceModelSettings& settings, const VarianceRows& rows,
                                         HeteroCoefficients coefficients) {
  if (coefficients == HeteroCoefficients::kZero || coefficients == HeteroCoefficients::kUnit) return {};
  HeteroValueColumns columns;
  columns.row_length = settings.RowLength();
  columns.first_value = settings.regression_count + 1;
  columns.count = settings.hetero_count;
  columns.required = settings.regression_count + 1;
  columns.replacements = settings.hetero_replacements;
  columns.constant = settings.variance_constant;
  return FindDependentHeteroColumns(rows, columns);
}

// The start values: the preliminary fit's, the variance's (the published
// ones, STARTUP=INITONE/INITTWO), then INITIAL=; the settings take the
// start-up values INITIAL= gave. The position of a start value too large
// to start from, -1 when none.
int SetGarchStartValues(const GarchEstimationRequest& request, const VarianceModelShape& shape,
                        VarianceModelSettings& settings, std::vector<double>& x,
                        GarchEstimationResult& result) {
  x.assign(sizes::Index(result.layout.count), 0.0);
  std::copy(request.start.begin(), request.start.end(), x.begin());
  StartValueRequest starts;
  starts.saved_mse = request.start_mse;
  starts.initial = request.initial;
  starts.startup = request.startup_form == StartupForm::kInitTwo && settings.GarchCount() == 0
                       ? StartupForm::kInitOne
                       : request.startup_form;
  const StartValueOutcome start = SetVarianceStartValues(shape, starts, x, request.missing);
  result.startup_option_dropped = start.startup_dropped;
  if (start.startup_values_given) {
    settings.startup = StartupKind::kInitialValues;
    settings.initial_arch_value = start.startup_values[0];
    settings.initial_variance = start.startup_values[1];
  } else if (settings.startup == StartupKind::kInitialValues) {
    settings.startup = StartupKind::kMse;
  }
  // A dependent HETERO value starts at the 0 it is held at (unless
  // INITIAL= gave its start).
  result.dependent_hetero = DependentHeteroValuesOf(settings, request.rows, request.hetero_coefficients);
  for (const int j : result.dependent_hetero) {
    const int position = result.layout.hetero + j;
    if (position >= start.initial_used) x[sizes::Index(position)] = 0.0;
  }
  // A regression coefficient the least-squares fit left out starts (and
  // stays) at 0, whatever INITIAL= gave it.
  for (const int j : request.held_regression) x[sizes::Index(j)] = 0.0;
  result.estimates = x;
  return start.unusable_position;
}

// The restrictions with one equation b_j = 0 for each regression
// coefficient the least-squares fit left out and eta_j = 0 for each
// dependent HETERO value; the rows own the coefficients the relations view.
struct RestrictionsWithHeldValues {
  std::vector<std::vector<double>> rows;
  std::vector<RestrictionRelation> relations;
};

RestrictionsWithHeldValues HoldParametersAtZero(std::span<const RestrictionRelation> restrictions,
                                                std::span<const int> held_regression,
                                                std::span<const int> dependent, int n, int first_hetero) {
  RestrictionsWithHeldValues out;
  out.relations.assign(restrictions.begin(), restrictions.end());
  const auto hold = [&out, n](int position) {
    KESTREL_ASSERT(position >= 0 && position < n);
    std::vector<double> row(sizes::Index(n), 0.0);
    row[sizes::Index(position)] = 1.0;
    out.rows.push_back(std::move(row));
  };
  for (const int j : held_regression) hold(j);
  for (const int j : dependent) hold(first_hetero + j);
  for (const std::vector<double>& row : out.rows) out.relations.push_back({row, RelationKind::kEqual, 0.0});
  return out;
}

// A GARCH-family model as the fit driver runs it: the feasible set with
// the ARCH(infinity) weights, the recursion's start-up values in the
// history, and EGARCH's covariance from the quasi-Newton factor.
class GarchProblem final : public LikelihoodProblem {
 public:
  GarchProblem(const GarchEstimationRequest& request, const VarianceModelSettings& settings,
               const VarianceModelShape& shape, std::vector<double> start, std::span<const int> dependent,
               bool startup_kept)
      : request_(request), model_(settings, request.rows) {
    const ParameterLayout& layout = model_.layout();
    const RestrictionsWithHeldValues restrictions = HoldParametersAtZero(
        request.restrictions, request.held_regression, dependent, layout.count, layout.hetero);
    data_.start = std::move(start);
    data_.shape = shape;
    data_.constraints = BuildVarianceConstraintSet(shape, restrictions.relations);
    PlaceStartOnRestrictionBounds(data_.constraints, request.restrictions, data_.start);
    // PGARCH's constant in its own unit, c^(2 lambda), on both paths. An
    // engine run that walks off along the cusp of a PGARCH likelihood whose
    // LAMBDA tends to 0 ends at the best point it evaluated
    // (engine_best_point.h), not where its last trial step took it.
    data_.scaling = LikelihoodParameterScaling(settings, request.start_mse, data_.constraints, data_.start);
    data_.smoothness = ShapeOf(settings);
    data_.mean_count = settings.regression_count + settings.ArCount();
    startup_state_.Size(settings);
    data_.history_startup = [this](std::span<const double> at) {
      const VarianceModelSettings& s = model_.settings();
      const PresampleOutcome start_up = StartRecursion(s, VarianceParameters::Read(s, model_.layout(), at),
                                                       startup_state_);
      return std::array<double, 2>{start_up.first, start_up.second};
    };
    data_.history_startup_kept = startup_kept;
    weights_.emplace(shape, data_.constraints.weights);
  }

  // The history's start-up values read this problem's own model.
  GarchProblem(const GarchProblem&) = delete;
  GarchProblem& operator=(const GarchProblem&) = delete;

  const LikelihoodProblemData& Data() const override { return data_; }
  LikelihoodModel& Model() override { return model_; }
  LikelihoodConstraints* EnforcedConstraints() override {
    return data_.constraints.weights_enforced ? &*weights_ : nullptr;
  }
  // The trust-region technique takes no nonlinear constraints.
  LikelihoodConstraints* UnenforcedConstraints() override {
    const VarianceConstraintSet& set = data_.constraints;
    return set.weights.exists && !set.weights_enforced && !data_.shape.trust_region ? &*weights_ : nullptr;
  }
  FinalLikelihoodPass FinalEvaluation(std::span<const double> x) override {
    final_pass_ = model_.FinalEvaluation(x);
    return {final_pass_.ok, final_pass_.log_likelihood, final_pass_.statistics};
  }
  NonlinearCovariance Covariance(LikelihoodCovarianceInput input, const optimizer::OptimizerOutcome& outcome,
                                 bool run_converged) override;

  // The last final evaluation's moments and start-up values.
  const LikelihoodResult& final_pass() const { return final_pass_; }

 private:
  const GarchEstimationRequest& request_;
  GarchLikelihoodModel model_;
  LikelihoodProblemData data_;
  std::optional<ArchWeightLikelihoodConstraints> weights_;
  RecursionState startup_state_;
  LikelihoodResult final_pass_;
};

NonlinearCovariance GarchProblem::Covariance(LikelihoodCovarianceInput input,
                                             const optimizer::OptimizerOutcome& outcome, bool run_converged) {
  // A run that converged by the quasi-Newton technique leaves its factor,
  // which stands in for the Hessian only where the Hessian cannot be formed
  // (nonlinear_covariance.h). One that stopped short did not show its
  // factor to be near the Hessian (a run that stops on a kink may have just
  // restarted from a scaled identity), and offers none.
  if (run_converged && !data_.shape.trust_region && !outcome.quasi_newton_factor.empty()) {
    input.factor.packed = outcome.quasi_newton_factor;
    input.factor.diagonal_holds_d = outcome.factor_diagonal_holds_d;
  }
  return ComputeGarchCovariance(model_, input, request_.missing);
}

// What only a GARCH-family fit reports of estimates that stand: the
// moments and start-up values of the final evaluation, and the
// unconditional variance.
void KeepGarchStatistics(const GarchEstimationRequest& request, const VarianceModelSettings& settings,
                         const LikelihoodResult& final_pass, GarchEstimationResult& result) {
  if (final_pass.ok) {
    result.skewness = final_pass.statistics.skewness;
    result.kurtosis = final_pass.statistics.kurtosis;
  }
  result.startup_values = {final_pass.startup.first, final_pass.startup.second};
  result.unconditional_variance = UnconditionalVariance(settings, result.estimates);
  if (IsMissingValue(result.unconditional_variance)) result.unconditional_variance = request.missing;
}

// A fit that failed where the likelihood cannot be formed at its start:
// the optimiser reports only a failure, so the log says what at the start
// values is at fault and what to change.
void ExplainUnevaluableStart(const VarianceModelSettings& settings, const GarchEstimationRequest& request,
                             const LikelihoodProblemData& data, GarchEstimationResult& result) {
  const StartDiagnosis d = DiagnoseStartLikelihood(settings, data.start, data.constraints.lower,
                                                   data.constraints.upper, request.rows);
  const int row = static_cast<int>(d.row);
  switch (d.failure) {
    case StartFailure::kNone:
    case StartFailure::kOther:
      break;
    case StartFailure::kWeightConstraints:
      result.findings.Add(messages::kStartWeightsViolated);
      break;
    case StartFailure::kRecursionStart:
      result.findings.Add(messages::kStartNotStationary, d.persistence);
      break;
    case StartFailure::kResidual:
      result.findings.Add(messages::kStartResidualTooLarge, row, d.residual);
      break;
    case StartFailure::kVariance:
      result.findings.Add(messages::kStartVarianceOutOfRange, row, d.persistence);
      break;
  }
}

}  // namespace

GarchEstimationResult EstimateGarch(const GarchEstimationRequest& request) {
  GarchEstimationResult result = MissingResult(request);
  VarianceModelSettings settings = request.settings;
  settings.trust_region = request.TrustRegion();
  result.layout = ParameterLayout::For(settings);
  KESTREL_ASSERT(request.start.size() == sizes::Index(settings.regression_count + settings.ArCount()));
  KESTREL_ASSERT(std::all_of(request.held_regression.begin(), request.held_regression.end(),
                             [&settings](int j) { return j >= 0 && j < settings.regression_count; }));
  if (!PreliminaryFitUsable(request, settings, result)) return result;

  const VarianceModelShape shape = ShapeOfSettings(settings, request.hetero_coefficients,
                                                   settings.trust_region);
  const VarianceConstraintSet own_bounds = BuildVarianceConstraintSet(shape, {});
  const ModelRows own_rows{own_bounds.rows, own_bounds.rhs, own_bounds.equality_rows};
  result.restriction_bound_clash = FindRestrictionBoundClash(own_bounds.lower, own_bounds.upper,
                                                             request.restrictions, own_rows);
  if (result.restriction_bound_clash.Found() && request.bound_clash)
    request.bound_clash(result.restriction_bound_clash);
  std::vector<double> x;
  if (const int unusable = SetGarchStartValues(request, shape, settings, x, result); unusable >= 0) {
    EndAtStart(request, GarchStartCheck::kStartValueTooLarge, x[sizes::Index(unusable)], result);
    return result;
  }

  GarchProblem problem(request, settings, shape, std::move(x), result.dependent_hetero,
                       !result.startup_option_dropped);
  FitLikelihood(problem, request, result);
  if (result.status == DriverStatus::kRunFailed)
    ExplainUnevaluableStart(settings, request, problem.Data(), result);
  if (result.estimates_stand) KeepGarchStatistics(request, settings, problem.final_pass(), result);
  return result;
}

}  // namespace kestrel::variance
