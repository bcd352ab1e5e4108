// The residual series and the HETERO variance of the run's current model:
// the fitted model, its rows, its AR error filter and its conditional-
// variance recursion put behind the stages the series computation reads.
#include <algorithm>

#include <memory>

#include "kernels/vector_kernels.h"
#include "procedure/residual_series/estimation_stages.h"
#include "procedure/residual_series/garch_series_recursion.h"
#include "procedure/residual_series/residual_ar_filter.h"
#include "procedure/residual_series/residual_fit_view.h"
#include "procedure/residual_series/residual_rows.h"
#include "procedure/residual_series/residual_series.h"
#include "procedure/run_state.h"
#include "procedure/step_features.h"

namespace kestrel {

namespace {

// ComputeResidualSeriesWith fixes the order of calls: StartVarianceRecursion, StartRows and
// StartArFilter, then NextRow, StepVariance and FilterRow for each row, leaving out the stages the
// model does not need. The filter and the recursion carry state from row to row, so missing rows
// must pass through them too.
class ModelStages final : public ResidualSeriesStages {
 public:
  // fit_ copies the view but not what its spans and record pointers refer to, so the fit must stay
  // alive as long as this object.
  ModelStages(RunState& run, const ResidualFitView& fit) : fit_(fit), rows_(run, fit) {
    filter_.Configure(fit.ar_lags, fit.ar_coefficients);
  }

  std::int32_t RowWidth() const { return rows_.Width(); }

  void StartRows() override { rows_.Start(); }
  bool NextRow(std::span<double> row) override { return rows_.Next(row); }
  bool StartArFilter() override { return filter_.Start(); }
  FilteredRow FilterRow(double residual, bool missing) override { return filter_.Filter(residual, missing); }
  // False when the fit has no GARCH record or the recursion cannot start. SeriesRecursion then
  // does not call StepVariance, which relies on settings_ being set here.
  bool StartVarianceRecursion() override {
    const GarchFitRecord* garch = fit_.garch;
    if (garch == nullptr) return false;
    if (recursion_ == nullptr) {
      settings_ = &garch->settings();
      recursion_ = std::make_unique<GarchSeriesRecursion>(*settings_, garch->parameters());
    }
    return recursion_->Start();
  }
  double StepVariance(std::span<const double> /*parameters*/, std::span<const double> row, double& innovation,
                      double& residual, std::int32_t /*ring_position*/) override {
    // The recursion keeps the likelihood's own parameter vector and ring.
    const std::size_t first = static_cast<std::size_t>(settings_->regression_count) + 1;
    // The values sit after the coefficients and the response's place, where SeriesRecursion::Step
    // has moved them. With regression_count 3 and hetero_count 2, first is 4 and the values are
    // row[4] and row[5]; a row of fewer than 6 places gives an empty span instead of a read past
    // its end.
    const std::span<const double> hetero = row.size() >=
                                                   first + static_cast<std::size_t>(settings_->hetero_count)
                                               ? row.subspan(
                                                     first, static_cast<std::size_t>(settings_->hetero_count))
                                               : std::span<const double>();
    return recursion_->Step(hetero, innovation, residual);
  }

 private:
  ResidualFitView fit_;
  ResidualRowReader rows_;
  ResidualArFilter filter_;
  const variance::VarianceModelSettings* settings_ = nullptr;  // the fit record's, once the recursion runs
  std::unique_ptr<GarchSeriesRecursion> recursion_;
};

ResidualSeriesCounts ComputeFitResidualSeries(RunState& run, const ResidualFitView& fit, int kind,
                                              bool skip_missing, std::span<double> series,
                                              std::span<double> moments) {
  // Must stay in place until the computation returns, since spans in its model point into its own
  // vectors.
  ResidualSeriesDescription described;
  DescribeFitForResiduals(fit, run.fitted_model.statistics, run, described);
  ModelStages stages(run, fit);
  return ComputeResidualSeriesWith(described.model, stages, kind, skip_missing, series, moments,
                                   stages.RowWidth());
}

}  // namespace

// Returns 0 on every path, so a caller learns from *stored and *non_missing whether anything was
// computed. A null fit selects the run's current kept model.
int ComputeResidualSeries(RunState& run, double* series, std::int32_t* stored, std::int32_t* non_missing,
                          int kind, int skip_missing, double* moments, int moment_count,
                          const ResidualFitView* fit) {
  const std::span<double> moment_span(moments, static_cast<std::size_t>(std::max(moment_count, 0)));
  // Cleared before the early return, so that without a model the moments read zero along with both
  // counts.
  std::fill(moment_span.begin(), moment_span.end(), 0.0);
  *stored = 0;
  *non_missing = 0;
  const FittedModel* kept = fit == nullptr ? CurrentFittedModel(run) : nullptr;
  if (fit == nullptr && kept == nullptr) return 0;
  // The caller's series has a place for every observation of the group.
  const std::span<double> places(series, static_cast<std::size_t>(std::max(ObservationCapacity(run), 0)));
  // The chosen view is a temporary that lasts until this call returns, and ModelStages keeps its
  // own copy.
  const ResidualSeriesCounts counts = ComputeFitResidualSeries(
      run, fit != nullptr ? *fit : ResidualViewOf(*kept), kind, skip_missing != 0, places, moment_span);
  *stored = counts.stored;
  *non_missing = counts.non_missing;
  return 0;
}

// Gives the missing value when no HETERO model can be described; otherwise the overload taking a
// HeteroVarianceModel computes the result.
double PredictHeteroVariance(ByGroupRunState& group_run, ModelRunState& model_run, const double* row) {
  HeteroVarianceModel model;
  if (!DescribeHeteroModel(group_run, model_run, &model)) return MissingValue();
  return PredictHeteroVariance(model, row);
}

}  // namespace kestrel
