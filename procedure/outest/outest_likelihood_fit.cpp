/*
 * Packs the outcome of a finished GARCH-family or HETERO fit into the record that the OUTEST rows
 * are later written from. Covariance, status and MSE are copied by one shared template; on
 * request, a further derivative pass at the estimates adds the score rows. That pass uses a
 * workspace of its own and reads the observation rows again, so they must still be in memory.
 */
#include "procedure/outest/outest_likelihood_fit.h"

#include <string>
#include <vector>

#include "module/sizes.h"
#include "procedure/run_state.h"
#include "variance/hetero_likelihood.h"
#include "variance/likelihood_derivatives.h"
#include "variance/variance_workspace.h"

namespace kestrel {

namespace {

// A position without a covariance shows none ('0'), and without any
// covariance none does.
template <typename Result>
LikelihoodEstimates EstimatesOf(const Result& result, const FitStatistics& fit) {
  LikelihoodEstimates kept;
  kept.covariance = result.covariance;
  kept.covariance_status.assign(result.estimates.size(), '0');
  if (result.covariance_computed) {
    // Stops at the shorter of the two lists. With five estimates and a parameter status of "110"
    // the result is "11000", and any character other than '1' also becomes '0'.
    for (std::size_t i = 0;
         i < kept.covariance_status.size() && i < result.covariance_parameter_status.size(); ++i) {
      kept.covariance_status[i] = result.covariance_parameter_status[i] == '1' ? '1' : '0';
    }
  }
  kept.status_text = result.status_text;
  kept.mse = fit.mse;
  return kept;
}

// The rows a derivative pass wrote: a pass that failed leaves no rows
// rather than partial ones.
void KeepWrittenRows(const variance::DerivativeResult& scored, std::size_t width, FitScoreRows& rows) {
  // With five values per row, a pass that wrote 98 of 100 possible rows cuts the 500 values to
  // 490. A failed pass leaves the values empty, which the OUTEST row code tests to report that the
  // JACOBOUT rows are missing.
  const std::size_t written = scored.ok ? static_cast<std::size_t>(scored.score_rows_written) : 0;
  rows.values.resize(written * width);
  rows.width = static_cast<std::int32_t>(width);
}

// The score rows of the log-likelihood at the estimates: one row of n
// scores and 1.0 per scored observation.
FitScoreRows GarchScoreRows(const variance::VarianceModelSettings& settings,
                            std::span<const double> estimates, const variance::VarianceRows& rows) {
  const std::size_t width = estimates.size() + 1;
  FitScoreRows kept;
  kept.values.assign(sizes::Count(static_cast<std::int32_t>(rows.count)) * width, 0.0);
  variance::VarianceWorkspace work;
  work.Configure(settings);
  variance::DerivativeOutputs outputs;
  // The pass writes through this view into kept.values, so the vector must not be resized before
  // the pass returns. In the call below the pass runs as an argument, which puts it ahead of the
  // trimming.
  outputs.score_rows = kept.values;
  KeepWrittenRows(variance::ComputeLikelihoodDerivatives(settings, estimates, rows, work, outputs), width,
                  kept);
  return kept;
}

// Follows the same steps as GarchScoreRows, with the HETERO settings, workspace and derivative
// pass; the workspace has to be sized from the settings before the pass uses it.
FitScoreRows HeteroScoreRows(const variance::HeteroModelSettings& settings, std::span<const double> estimates,
                             const variance::VarianceRows& rows) {
  const std::size_t width = estimates.size() + 1;
  FitScoreRows kept;
  kept.values.assign(static_cast<std::size_t>(rows.count) * width, 0.0);
  variance::HeteroWorkspace work;
  work.Size(settings);
  variance::DerivativeOutputs outputs;
  outputs.score_rows = kept.values;
  KeepWrittenRows(variance::ComputeHeteroDerivatives(settings, estimates, rows, work, outputs), width, kept);
  return kept;
}

}  // namespace

bool ScoreRowsWanted(const ModelFlags& flags, nuv::Handle outest) {
  // Without a data set to receive the rows, the extra derivative pass would be wasted work.
  return flags.jacobout != 0 && outest != nullptr;
}

LikelihoodEstimates GarchLikelihoodPart(const variance::GarchEstimationResult& result,
                                        const FitStatistics& fit,
                                        const variance::VarianceModelSettings& settings,
                                        const variance::VarianceRows& rows, bool with_score_rows) {
  LikelihoodEstimates kept = EstimatesOf(result, fit);
  // Skipped unless asked for, as it costs another pass over the observations; the score rows then
  // stay empty.
  if (with_score_rows) kept.score_rows = GarchScoreRows(settings, result.estimates, rows);
  return kept;
}

LikelihoodEstimates HeteroLikelihoodPart(const variance::HeteroEstimationResult& result,
                                         const FitStatistics& fit,
                                         const variance::HeteroModelSettings& settings,
                                         const variance::VarianceRows& rows, bool with_score_rows) {
  LikelihoodEstimates kept = EstimatesOf(result, fit);
  if (with_score_rows) kept.score_rows = HeteroScoreRows(settings, result.estimates, rows);
  return kept;
}

}  // namespace kestrel
