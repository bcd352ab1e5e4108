#pragma once
// The fit-diagnostics graphs a PLOTS request can select, one flag byte
// each, and the statistics the drawing calls hand to the graph templates.
#include <cstddef>
#include <cstdint>

namespace kestrel {

inline constexpr int kPlotFlagCount = 23;
namespace plot_flag {
inline constexpr int kResidual = 0;
inline constexpr int kStudentResidual = 1;
inline constexpr int kStandardResidual = 2;
inline constexpr int kFitPlot = 3;
inline constexpr int kCooksD = 4;
inline constexpr int kQQ = 5;
inline constexpr int kAllOnly = 6;  // set by ALL alone
inline constexpr int kResidualHistogram = 7;
inline constexpr int kWhiteNoise = 8;
inline constexpr int kResidualHistogramSurface = 9;
inline constexpr int kResidContour = 10;
inline constexpr int kResidStack = 11;
inline constexpr int kResidSurfaceAsSurface = 12;
inline constexpr int kPredSurfaceAsSurface = 13;
inline constexpr int kActSurfaceAsSurface = 14;
inline constexpr int kResidSurfacePlain = 15;
inline constexpr int kPredSurfacePlain = 16;
inline constexpr int kActSurfacePlain = 17;
inline constexpr int kAcf = 18;
inline constexpr int kPacf = 19;
inline constexpr int kIacf = 20;
inline constexpr int kResidOverlay = 21;
inline constexpr int kDependency = 22;
}  // namespace plot_flag

// The statistics of the current model's graphs: filled by the graph data
// pass for every model whose graphs are drawn, read by the drawing calls.
// The panel-data values are never set by these procedures (0).
struct FitPlotStatistics {
  double mse;
  double regression_columns;  // design columns of the regression part, intercept included
  double ar_lags;             // AR lags of the model
  double nparms_resid;        // nobs - regression columns - error df
  double nobs;
  std::int32_t cross_section_count;
  std::int32_t cross_section_step;
  std::int32_t nlags;  // autocorrelation lags drawn
  std::int32_t reserved;
  double cs_panel;
  double ts_panel;
  double nbin;
  char procedure_word[8];  // fills the %s of every template path
};
static_assert(sizeof(FitPlotStatistics) == 88);
static_assert(offsetof(FitPlotStatistics, nlags) == 48);

}  // namespace kestrel
