#include "procedure/outest/outest_likelihood_fit.h"

#include <string>
#include <vector>

#include "estimation/model_estimation.h"
#include "module/sizes.h"
#include "procedure/run_state.h"
#include "variance/hetero_likelihood.h"
#include "variance/likelihood_derivatives.h"
#include "variance/variance_workspace.h"

namespace kestrel {

namespace {

// The score rows of the log-likelihood at the estimates: one row of n
// scores and 1.0 per scored observation.
void KeepScoreRows(const variance::VarianceModelSettings& settings, std::span<const double> estimates,
                   const variance::VarianceRows& rows, LikelihoodFinalEstimates& kept) {
  const auto width = static_cast<std::size_t>(estimates.size()) + 1;
  kept.derivative_rows.assign(sizes::Count(static_cast<std::int32_t>(rows.count)) * width, 0.0);
  variance::VarianceWorkspace work;
  work.Configure(settings);
  variance::DerivativeOutputs outputs;
  outputs.score_rows = kept.derivative_rows;
  const variance::DerivativeResult scored = variance::ComputeLikelihoodDerivatives(settings, estimates, rows,
                                                                                   work, outputs);
  // A pass that failed leaves no rows rather than partial ones.
  const std::size_t written = scored.ok ? static_cast<std::size_t>(scored.score_rows_written) : 0;
  kept.derivative_rows.resize(written * width);
  kept.derivative_width = static_cast<std::int32_t>(width);
}

// The estimates, their covariance and its status: a position without a
// covariance shows none ('0'), and without any covariance none does.
template <typename Result>
void KeepEstimates(const Result& result, LikelihoodFinalEstimates& kept) {
  kept.parameters = result.estimates;
  kept.covariance = result.covariance;
  kept.status.assign(result.estimates.size(), '0');
  if (result.covariance_computed) {
    for (std::size_t i = 0; i < kept.status.size() && i < result.covariance_parameter_status.size(); ++i) {
      kept.status[i] = result.covariance_parameter_status[i] == '1' ? '1' : '0';
    }
  }
  kept.status_text = result.status_text;
  kept.log_likelihood = result.log_likelihood;
  kept.derivative_rows.clear();
  kept.derivative_width = 0;
}

void KeepStatistics(const FitStatistics& fit, LikelihoodFinalEstimates& kept) {
  kept.sse = fit.sse;
  kept.mse = fit.mse;
  kept.error_df = fit.error_df;
}

}  // namespace

void KeepHeteroFitForOutest(const StepRunState& step_run, const ModelRunState& model_run,
                            const FitStatistics& fit, const variance::HeteroEstimationResult& result,
                            const variance::HeteroModelSettings& settings, const variance::VarianceRows& rows,
                            ModelEstimation& estimation) {
  LikelihoodFinalEstimates& kept = estimation.likelihood_final;
  KeepEstimates(result, kept);
  KeepStatistics(fit, kept);
  if (model_run.flags.jacobout != 0 && step_run.outest != nullptr) {
    const auto width = result.estimates.size() + 1;
    kept.derivative_rows.assign(static_cast<std::size_t>(rows.count) * width, 0.0);
    variance::HeteroWorkspace work;
    work.Size(settings);
    variance::DerivativeOutputs outputs;
    outputs.score_rows = kept.derivative_rows;
    const variance::DerivativeResult scored = variance::ComputeHeteroDerivatives(settings, result.estimates,
                                                                                 rows, work, outputs);
    const std::size_t written = scored.ok ? static_cast<std::size_t>(scored.score_rows_written) : 0;
    kept.derivative_rows.resize(written * width);
    kept.derivative_width = static_cast<std::int32_t>(width);
  }
  estimation.likelihood_final_present = true;
}

void KeepGarchFitForOutest(const StepRunState& step_run, const ModelRunState& model_run,
                           const variance::GarchEstimationResult& result,
                           const variance::VarianceModelSettings& settings,
                           const variance::VarianceRows& rows, ModelEstimation& estimation) {
  LikelihoodFinalEstimates& kept = estimation.likelihood_final;
  KeepEstimates(result, kept);
  KeepStatistics(model_run.fit, kept);
  if (model_run.flags.jacobout != 0 && step_run.outest != nullptr)
    KeepScoreRows(settings, result.estimates, rows, kept);
  estimation.likelihood_final_present = true;
}

}  // namespace kestrel
