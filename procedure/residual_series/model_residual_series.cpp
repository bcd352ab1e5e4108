// The residual series and the HETERO variance of the run's current model:
// the model's rows and the estimation's filter and recursion put behind the
// stages the series computation reads.
#include <algorithm>

#include "kernels/vector_kernels.h"
#include "procedure/residual_series/estimation_stages.h"
#include "procedure/residual_series/residual_series.h"
#include "procedure/run_state.h"
#include "procedure/step_features.h"

namespace kestrel {

namespace {

class ModelStages final : public ResidualSeriesStages {
 public:
  explicit ModelStages(RunState& run) : run_(run) {}

  void StartRows() override { StartResidualRows(run_); }
  bool NextRow(std::span<double> row) override { return ReadResidualRow(run_, row); }
  bool StartArFilter() override {
    StartArTransform(run_.ar_lags, 0);
    return run_.ar_lags == nullptr || run_.ar_lags->non_stationary == 0;
  }
  FilteredRow FilterRow(double residual, bool missing) override {
    ArFilterInput(*run_.ar_lags, residual);
    ArTransformRow(run_.ar_lags, missing ? 1 : 0, 0);
    return ArFilterOutput(*run_.ar_lags);
  }
  void StartVarianceRecursion(const PresampleValues& presample) override {
    SetVarianceHistories(run_, presample);
  }
  double StepVariance(std::span<const double> parameters, std::span<double> work,
                      std::span<const double> row, double& innovation, double& residual,
                      std::int32_t ring_position) override {
    SetVarianceRow(run_, row);
    StepConditionalVariance(run_, parameters.data(), work.data(), &innovation, &residual, ring_position);
    return CurrentConditionalVariance(run_);
  }

 private:
  RunState& run_;
};

}  // namespace

int ComputeResidualSeries(RunState& run, double* series, std::int32_t* stored,
                          std::int32_t* non_missing, int kind, int skip_missing, double* moments,
                          int moment_count) {
  const std::span<double> moment_span(moments, static_cast<std::size_t>(std::max(moment_count, 0)));
  std::fill(moment_span.begin(), moment_span.end(), 0.0);
  *stored = 0;
  *non_missing = 0;
  ResidualSeriesModel model;
  if (!DescribeModelForResiduals(run, &model)) return 0;
  ModelStages stages(run);
  try {
    const std::int32_t width = ResidualRowWidth(run);
    // The caller's series has a place for every observation of the group.
    const std::span<double> places(series, static_cast<std::size_t>(ObservationCapacity(run)));
    const ResidualSeriesCounts counts = ComputeResidualSeriesWith(
        model, stages, kind, skip_missing != 0, places, moment_span, width);
    *stored = counts.stored;
    *non_missing = counts.non_missing;
  } catch (const StageNotAvailable& missing) {
    ReportStageNotAvailable(run, missing.stage);
  }
  return 0;
}

double PredictHeteroVariance(RunState& run, const double* row) {
  HeteroVarianceModel model;
  if (!DescribeHeteroModel(run, &model)) return MissingValue();
  return PredictHeteroVariance(model, row);
}

}  // namespace kestrel
