/*
 * Fits a regression whose errors follow an autoregression, then hands the result to the output
 * tables and to the surrounding model estimation. EstimateArErrorsInModel calls EstimateArErrors,
 * which turns OLS residual sums into AR coefficients, whitens the rows with them and sweeps the
 * whitened cross products for the regression estimates; the iterated method repeats this in a
 * loop, while ULS and ML branch off to Gauss-Newton after the first Yule-Walker step. ArErrorsFit
 * carries everything between the steps, so the functions that publish matrices and write iteration
 * tables must run on a fit already filled. The work structures are scratch storage overwritten
 * from pass to pass.
 */
#include "estimation/ar_errors_estimation.h"

#include "estimation/ar_gauss_newton.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "kernels/packed_storage.h"
#include "kernels/vector_kernels.h"
#include "module/host/catalogue_messages.h"
#include "module/host/debug_assert.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "module/sizes.h"
#include "tables/iteration_history.h"
#include "tables/table_writer.h"

namespace kestrel {
namespace {

using sizes::Count;

// Gathers the arguments of one Yule-Walker step. The residual sums change from call to call, but
// the pair counts and observation count come from the OLS fit each time, since the rows used stay
// the same. The design column count includes the response, hence the minus one for the regression
// parameters.
YuleWalkerInput YuleWalkerFrom(const OlsModel& model, const OlsFit& ols, const ResidualAutocovariances& sums,
                               std::int32_t error_df, bool backstep, double slstay) {
  YuleWalkerInput input;
  input.lag_sums = sums.lagged_products;
  input.pair_counts = ols.lag_pair_counts;
  input.observations = ols.observations_used;
  input.regression_parameters = model.design_columns - 1;
  input.error_df = error_df;
  input.singular = model.singular;
  input.backstep = backstep;
  input.slstay = slstay;
  input.check_stationarity = true;
  return input;
}

}  // namespace

// Works in three stages: a preliminary Yule-Walker step, a loop of whitened regression passes, and
// the statistics formed from the last sweep. Failures are reported through out.step_status with an
// early return, so a caller must test it before reading estimates; whatever was stored before the
// failure stays in the fit.
void EstimateArErrors(const OlsModel& model, const OlsFit& ols, const ResidualAutocovariances& residuals,
                      const ArErrorsPlan& plan, ModelRowSource& rows, OlsWork& work, ArErrorsWork& ar_work,
                      ArErrorsFit& out) {
  // The OLS fit of this model came first: its estimates, one per regressor.
  KESTREL_ASSERT(model.design_columns >= 2 && ols.parameters.size() == Count(model.design_columns - 1));
  // The fit may be reused by the caller, and vectors such as history only grow by push_back, so
  // old contents must go first.
  out = ArErrorsFit{};
  const bool gauss_newton = plan.method == ArMethod::kUnconditionalLeastSquares ||
                            plan.method == ArMethod::kMaximumLikelihood;
  // Order of the matrix with the response included: regressors take indices 0 to e - 2 and the
  // response e - 1. With an intercept and two regressors e is 4, there are three estimates, and
  // the response row is row 3.
  const int e = model.design_columns;
  out.observations = ols.observations_used;
  out.iterated = plan.method == ArMethod::kIteratedYuleWalker;
  out.lags = plan.lags;
  out.ar_coefficients.assign(plan.lags.size(), 0.0);

  // Preliminary Yule-Walker estimates from the OLS residuals.
  YuleWalkerStep(YuleWalkerFrom(model, ols, residuals, ols.error_df, plan.backstep, plan.slstay), out.lags,
                 out.ar_coefficients, out.preliminary);
  if (out.preliminary.step_status != 0) {
    out.messages.non_stationary = out.preliminary.not_stationary;
    out.step_status = out.preliminary.step_status;
    return;
  }
  // Until an iteration replaces them, the preliminary results are also the final AR results. The
  // copied change value matters too: the first convergence test in the loop reads it.
  out.last_yule_walker = out.preliminary;
  out.change = out.preliminary.change;
  out.ar_standard_errors = out.preliminary.standard_errors;
  out.ar_covariance = out.preliminary.covariance;
  if (gauss_newton) {
    if (model.UsesCovarianceExtension()) model.AddFinding(messages::kArOwnCovarianceNote);
    EstimateArErrorsByGaussNewton(model, ols, plan, rows, work, ar_work, out);
    return;
  }
  // Must come after the preliminary step, because backward elimination may have shortened the lag
  // list and the transform is set up for the lags that remain.
  ar_work.transform.Configure(out.lags, out.ar_coefficients, e);

  TransformedPassInput input;
  input.leading_rows = ols.leading_rows;
  input.row_count = ols.span;
  input.center_mean = ols.response_mean;
  input.durbin_watson_order = ols.durbin_watson_order;
  const int order = model.MatrixOrder();
  out.parameters.assign(Count(e - 1), 0.0);
  bool converged = false;
  bool final_done = false;
  // The bound is inclusive, so a limit of 0 still gives one regression fit. With a limit of 2 the
  // passes are i = 0, 1 and 2; the AR part can be re-estimated after passes 0 and 1, and pass 2
  // has done set and must finish.
  for (int i = 0; i <= plan.max_iterations; ++i) {
    const bool done = i >= plan.max_iterations;
    ar_work.transform.SetCoefficients(out.ar_coefficients);
    input.coefficients = out.parameters;
    TransformedPassResult& pass = ar_work.pass_result;
    AccumulateTransformedData(model, input, ar_work.transform, false, rows, work, ar_work.pass, pass);
    if (pass.step_status != 0) {
      // 328/31: the AR polynomial is not stationary, or the first rows'
      // prediction variance is unusable.
      model.AddFinding(messages::kArNotStationary);
      out.messages.non_stationary = pass.non_stationary;
      out.messages.prediction_variance = pass.prediction_variance_out_of_range;
      out.sse = MissingValue();
      out.step_status = pass.step_status;
      return;
    }
    out.iterations = i + 1;
    out.objective = pass.objective;
    out.sst = pass.sst;
    out.log_determinant = pass.log_determinant;
    // Copied before the sweep, which would overwrite the values with the inverse. Packing by rows
    // puts the block without the response first, so a plain prefix is enough: for e = 4 that is
    // the 6 values of a matrix of order 3.
    out.cross_products.assign(pass.matrix.begin(),
                              pass.matrix.begin() + static_cast<std::ptrdiff_t>(PackedSize(e - 1)));
    // Refilled on each pass because the sweep takes the restriction rows along with the matrix and
    // leaves them changed. A model that counts restrictions but has no callback to supply them
    // ends as failed.
    out.restrictions.Assign(e, model.restriction_count);
    if (model.restriction_count > 0) {
      if (!model.append_restrictions || model.append_restrictions(out.restrictions) != 0) {
        out.step_status = nuv::completion::kFailed;
        return;
      }
    }
    out.swept = pass.matrix;
    // Each index starts as '0', not swept; the standard errors further down are formed just for
    // columns whose status is '1' after the sweep.
    out.column_status.assign(Count(order), '0');
    out.rank = SweepCrossProducts(out.swept, e - 1, out.restrictions, out.column_status, model.singular,
                                  work.sweep);
    if (out.rank < 0) {
      // The bordered sweep met a pivot it cannot take (328/99 when it
      // overflowed): no estimates.
      NoteSweepOverflow(model.findings, out.rank);
      out.step_status = nuv::completion::kFailed;
      return;
    }
    // Without an intercept its slot is kept so that the indices do not shift. Clearing the entry
    // in the response row here makes the copy below give an intercept estimate of exactly 0.
    if (model.no_intercept) out.swept[Count(PackedIndex(e - 1, 0))] = 0.0;
    // After the sweep the response's diagonal holds the residual sum of squares. Rounding can
    // leave it slightly below zero when the fit is nearly exact, hence the floor.
    out.sse = std::max(0.0, out.swept[Count(PackedIndex(e - 1, e - 1))]);
    // The rest of the response row holds the regression estimates, one per regressor.
    for (int j = 0; j < e - 1; ++j) out.parameters[Count(j)] = out.swept[Count(PackedIndex(e - 1, j))];
    if (out.iterated) {
      out.history.push_back({i, out.sse, out.parameters});
      if (plan.on_iteration) plan.on_iteration(i, out.sse);
    }

    // The change belongs to the Yule-Walker step that produced the AR coefficients used in this
    // pass, so the regression estimates just formed already match the settled AR part. If the
    // steps give changes of 0.2, 0.01 and 0.0004 with a criterion of 0.001, the third pass is the
    // one that stops.
    converged = out.change < plan.converge;
    // With no more observations than regression parameters the final pass
    // comes at once: the model ends there (328/28 below).
    const bool too_few = out.observations <= out.rank;
    // Another round needs the iterated method, at least one lag left, and none of the three
    // reasons to stop. Plain Yule-Walker therefore goes straight to the final pass on its first
    // turn.
    if (!done && !converged && !too_few && out.iterated && !out.lags.empty()) {
      // Re-estimate the AR part from the residuals of the new coefficients.
      ResidualPassInput sums_input = ResidualPassAfterOls(model, ols);
      sums_input.coefficients = out.parameters;
      sums_input.want_durbin = false;
      ComputeResidualAutocovariances(model, sums_input, rows, work, ar_work.residual_pass, ar_work.residuals);
      // Backward elimination is off here: the lag set was fixed by the preliminary step and the
      // transform is configured for exactly those lags.
      YuleWalkerStep(YuleWalkerFrom(model, ols, ar_work.residuals, ols.error_df, false, plan.slstay),
                     out.lags, out.ar_coefficients, out.last_yule_walker);
      if (out.last_yule_walker.step_status != 0) {
        out.messages.non_stationary = out.last_yule_walker.not_stationary;
        out.step_status = out.last_yule_walker.step_status;
        return;
      }
      out.change = out.last_yule_walker.change;
      out.ar_standard_errors = out.last_yule_walker.standard_errors;
      out.ar_covariance = out.last_yule_walker.covariance;
      // The new AR coefficients reach the transform at the top of the next turn, so the regression
      // is always refitted after them and the two parts never end out of step.
      continue;
    }
    // From here the rank counts the AR parameters as well. The test for too few observations
    // inside the loop used the regression rank alone; the one after the loop uses this larger
    // number.
    out.rank += static_cast<int>(out.lags.size());
    ar_work.transform.SetCoefficients(out.ar_coefficients);
    // Whitened rows are requested just for this closing pass, where the covariance extension or
    // the model needs them; the passes before it leave them out.
    input.keep_score_rows = model.UsesCovarianceExtension() || model.keep_score_rows;
    // The closing pass runs over the data once more with the final estimates to get the
    // Durbin-Watson statistics and the mean absolute errors. It does not sweep again, so the
    // estimates and SSE stay those of the sweep above.
    AccumulateTransformedData(model, input, ar_work.transform, true, rows, work, ar_work.pass, pass);
    out.durbin_watson = pass.durbin_watson;
    out.mae = pass.mae;
    out.mape = pass.mape;
    final_done = true;
    break;
  }
  out.converged = converged;
  out.multipliers.assign(Count(model.restriction_count), 0.0);
  for (int k = 0; k < model.restriction_count; ++k) {
    out.multipliers[Count(k)] = out.restrictions.At(k, e - 1);
  }
  if (out.observations <= out.rank) {
    model.AddFinding(messages::kNoErrorDegreesOfFreedom);
    out.messages.too_few_observations = true;
  }
  // With 50 observations, regression rank 3 and 2 lags the rank is 5 and 45 degrees of freedom
  // remain. The floor at 0 covers fits with more parameters than observations.
  out.error_df = std::max(0, out.observations - out.rank);
  // Running out of iterations is a warning, not a failure: step_status stays 0 and the estimates
  // are kept. A fit with too few observations gets its own message instead of this one.
  if (out.iterated && !converged && !out.messages.too_few_observations) {
    model.AddFinding(messages::kArErrorsNotConverged);
    out.messages.not_converged = true;
    out.worst_status = std::max<std::int32_t>(out.worst_status, nuv::completion::kWarning);
  }
  out.mse = out.error_df > 0 ? out.sse / out.error_df : MissingValue();
  // The exact Gaussian log-likelihood at these estimates, the innovation
  // variance concentrated out.
  const int n = out.observations;
  // Uses SSE / n, not the MSE, as the innovation variance. With n = 100 and an SSE of 100 the
  // logarithm is 0, leaving -0.5 times the log determinant plus 100 constants. A zero SSE has no
  // logarithm, so the value is then missing.
  out.log_likelihood = out.sse > 0 && n > 0 ? -0.5 * (out.log_determinant +
                                                      n * (std::log(out.sse / n) + kLogLikelihoodConstant))
                                            : MissingValue();
  if (final_done && model.UsesCovarianceExtension()) {
    // The final pass's whitened rows: the estimates' covariance replaced by
    // the extension's; on a refusal the covariance of the sweep stays.
    const TransformedPassResult& pass = ar_work.pass_result;
    const ScoreRows scores{pass.score_rows, pass.score_row_count, pass.score_row_width};
    // Must run before the standard errors are formed: it overwrites the regressor block of the
    // swept matrix with the other covariance divided by the MSE, so the scaling below serves both
    // kinds alike.
    switch (ReplaceByExtensionCovariance(model, scores, out.column_status, out.mse, out.swept, work)) {
      case ExtensionCovarianceOutcome::kFailed:
        out.step_status = nuv::completion::kFailed;
        return;
      case ExtensionCovarianceOutcome::kRefused:
        out.messages.covariance_unavailable = true;
        break;
      case ExtensionCovarianceOutcome::kReplaced:
        out.robust_covariance = true;
        break;
      case ExtensionCovarianceOutcome::kNotAsked:
        break;
    }
  }
  out.standard_errors.assign(Count(e - 1), 0.0);
  // A diagonal entry of 0.04 with an MSE of 25 gives a standard error of 1. Columns not swept in,
  // fits without error degrees of freedom and non-positive diagonals keep 0, which also keeps a
  // missing MSE out of the product.
  for (int j = 0; j < e - 1; ++j) {
    const double a = out.swept[Count(PackedIndex(j, j))];
    if (out.column_status[Count(j)] == '1' && out.error_df > 0 && a > 0.0) {
      out.standard_errors[Count(j)] = std::sqrt(a * out.mse);
    }
  }
}

// Publishes up to two matrices and stops at the first failed call. When dropping the intercept
// leaves no column there is nothing to show, and that counts as success.
std::int32_t PublishFinalCrossProducts(const OlsModel& model, OlsWork& work, const ArErrorsFit& fit) {
  const bool pdl_mode = model.PdlMode();
  const CrossProductPrinting& printing = work.printing;
  const int columns = model.design_columns - 1;
  const bool skip_intercept = model.DropsIntercept();
  const int order = columns - (skip_intercept ? 1 : 0);
  if (order <= 0) return 0;
  const auto publish = [&](CrossProductKind kind, std::span<const double> packed,
                           std::span<const char> status) {
    // Both matrices are built in the same work buffer, so each must be published before the next
    // block is extracted.
    LeadingCrossProductBlock(packed, columns, skip_intercept, status, work.printed);
    CrossProductMatrix matrix;
    matrix.kind = kind;
    matrix.stage = CrossProductStage::FinalModel;
    matrix.packed = work.printed;
    matrix.order = order;
    const std::size_t first = skip_intercept ? 1 : 0;
    // Labels are set only when the name list covers every column shown, which keeps the subspan
    // within bounds; otherwise they stay at their default. With the intercept dropped, the names
    // start at the second one.
    if (model.column_names.size() >= first + Count(order)) {
      matrix.labels = std::span<const std::string>(model.column_names).subspan(first, Count(order));
    }
    return printing.publish(matrix) >= 0;
  };
  // The size test skips a fit that stopped before its cross products were stored. The empty status
  // means that no column is marked as left out, unlike for the inverse below.
  if (printing.PrintsCrossProducts(pdl_mode) && fit.cross_products.size() >= PackedSize(columns) &&
      !publish(CrossProductKind::CrossProducts, fit.cross_products, {})) {
    return nuv::completion::kFailed;
  }
  // ULS and ML show the inverse with the AR parameters taken as known.
  const std::vector<double>& inverse = fit.gauss_newton ? fit.given_ar_swept : fit.swept;
  if (printing.PrintsInverse(pdl_mode) && inverse.size() >= PackedSize(columns) &&
      fit.column_status.size() >= Count(columns) &&
      !publish(CrossProductKind::Inverse, inverse, fit.column_status)) {
    return nuv::completion::kFailed;
  }
  return 0;
}

namespace {

// Replays the stored iterations through the bound cells of one table.
class IterationRows {
 public:
  // Binds the table to storage owned by this object, so the number of cells must be known here:
  // the regressors alone for iterated Yule-Walker, or regressors plus lags for ULS and ML.
  // Regressors without a stored name get an empty one, and lags 1 and 4 become AR1 and AR4.
  IterationRows(nuv::OutputManager* manager, const OlsModel& model, std::span<const int> lags,
                std::size_t parameter_count)
      : parameters_(parameter_count, 0.0) {
    const std::size_t regressors = Count(model.design_columns - 1);
    for (std::size_t j = 0; j < regressors; ++j) {
      names_.push_back(j < model.column_names.size() ? model.column_names[j] : std::string{});
    }
    for (std::size_t k = 0; names_.size() < parameter_count && k < lags.size(); ++k) {
      names_.push_back("AR" + std::to_string(lags[k]));
    }
    // The views are taken once the name list is complete, since a later push_back could move the
    // strings and leave the views dangling.
    for (const std::string& name : names_) name_views_.push_back(name);
    history_.manager = manager;
    history_.parameters = parameters_;
    history_.names = name_views_;
    history_.column_count = static_cast<std::int32_t>(name_views_.size()) + 1;
    history_.no_intercept = model.no_intercept;
  }
  // A copy would hold bindings into the other object's cells, and both destructors would close the
  // same table.
  IterationRows(const IterationRows&) = delete;
  IterationRows& operator=(const IterationRows&) = delete;
  ~IterationRows() { CloseIterHistory(history_); }

  // Writes into the bound cells in place and then emits one row. Clearing them first means that a
  // record with 3 values in a table of 4 shows 0 in the last cell, not a value left from the row
  // before; extra values are cut off.
  void Row(std::int32_t iteration, double objective, std::int32_t halvings,
           std::span<const double> parameters) {
    std::fill(parameters_.begin(), parameters_.end(), 0.0);
    std::copy_n(parameters.begin(), std::min(parameters.size(), parameters_.size()), parameters_.begin());
    history_.iteration = iteration;
    history_.objective = objective;
    history_.halvings = halvings;
    WriteIterHistory(history_, ParameterLayout::kInterceptSlot);
  }

 private:
  std::vector<double> parameters_;  // the bound parameter cells: never resized
  std::vector<std::string> names_;
  std::vector<std::string_view> name_views_;
  IterationHistory history_;
};

// Picks the history by method. The table is opened and closed by the life of the rows object, so
// the early returns on an empty history come before it is built and produce no table.
void WriteIterationHistory(nuv::OutputManager* manager, const OlsModel& model, const ArErrorsFit& fit) {
  if (fit.gauss_newton) {
    if (fit.gauss_newton_history.empty()) return;
    IterationRows rows(manager, model, fit.lags, Count(model.design_columns - 1) + fit.lags.size());
    for (const GaussNewtonIterationRecord& record : fit.gauss_newton_history) {
      rows.Row(record.iteration, record.objective, record.halvings, record.parameters);
    }
    return;
  }
  // Iterated Yule-Walker writes its history after the loop, which a model
  // with too few observations never reaches.
  if (!fit.iterated || fit.history.empty() || fit.messages.too_few_observations) return;
  IterationRows rows(manager, model, {}, Count(model.design_columns - 1));
  for (const ArIterationRecord& record : fit.history)
    rows.Row(record.iteration, record.sse, 0, record.parameters);
}

}  // namespace

// The history comes first, then at most one closing statement: the note about too few observations
// or a convergence status. The tests run in order, so convergence wins over a refused step, and a
// refused step over the iteration limit.
void WriteArIterationTables(nuv::OutputManager* manager, const OlsModel& model, const ArErrorsFit& fit,
                            bool itprint) {
  if (itprint) WriteIterationHistory(manager, model, fit);
  if (fit.messages.too_few_observations) {
    WriteOutputNote(manager, CatalogueOutputText(messages::kTooFewObservationsNote));
    return;
  }
  if (!fit.iterated) return;
  // A failed publishing call is reported by the output call itself; the
  // tables after it are written either way.
  if (fit.converged) {
    static_cast<void>(WriteConvergenceStatus(manager, CatalogueOutputText(messages::kConvergedReason),
                                             convergence_status::kConverged, !itprint));
  } else if (fit.messages.step_refused) {
    // Stopped short of the criterion by a step that could not be taken, not
    // by the iteration limit: questionable, as the OUTEST status says too.
    static_cast<void>(WriteConvergenceStatus(manager, CatalogueOutputText(messages::kArStepRefusedReason),
                                             convergence_status::kQuestionable, !itprint));
  } else if (fit.messages.not_converged) {
    static_cast<void>(WriteConvergenceStatus(manager, CatalogueOutputText(messages::kIterationLimitReason),
                                             convergence_status::kIterationLimit, !itprint));
  }
}

std::int32_t EstimateArErrorsInModel(const OlsModel& model, const ArErrorsPlan& plan, ModelRowSource& rows,
                                     OlsWork& work, ArErrorsWork& ar_work, ModelEstimation& estimation,
                                     ArErrorsFit& fit) {
  EstimateArErrors(model, estimation.ols, estimation.residuals, plan, rows, work, ar_work, fit);
  if (fit.step_status != 0) return fit.step_status;
  // A missing MSE, as with no error degrees of freedom, becomes 0 so that scaling the matrix by it
  // gives zeros instead of spreading the missing value.
  estimation.mse = IsMissingValue(fit.mse) ? 0.0 : fit.mse;
  // The Yule-Walker fits already have the order and layout of an OLS matrix and can be handed over
  // whole.
  if (!fit.gauss_newton) {
    estimation.ols.matrix = fit.swept;
    estimation.ols.restrictions = fit.restrictions;
    return 0;
  }
  // Keep the layout of a regression fit (inverse cross products of the
  // regressors, the estimates and the SSE in the last row) for the
  // covariance that OUTPUT and the plots read; the regressor block comes
  // from the full Gauss-Newton inverse, so it carries the uncertainty of
  // the AR estimates too.
  const int e = model.design_columns;
  // The Gauss-Newton matrix has the AR parameters between the regressors and its last row, so it
  // is rebuilt at order E. For e = 3 the loop copies entries (0,0), (1,0) and (1,1), which sit at
  // the same packed places in both, and the last row receives the two estimates followed by the
  // SSE.
  estimation.ols.matrix.assign(PackedSize(e), 0.0);
  estimation.ols.restrictions.Assign(e, model.restriction_count);
  for (int i = 0; i < e - 1; ++i) {
    for (int j = 0; j <= i; ++j) {
      estimation.ols.matrix[Count(PackedIndex(i, j))] = fit.swept[Count(PackedIndex(i, j))];
    }
    estimation.ols.matrix[Count(PackedIndex(e - 1, i))] = fit.parameters[Count(i)];
  }
  estimation.ols.matrix[Count(PackedIndex(e - 1, e - 1))] = fit.sse;
  return 0;
}

}  // namespace kestrel
