#pragma once
// Observation passes for the series tests: the design rows of the current
// model's fit as the exact Durbin-Watson p-values need them, after the
// plain AR filter or the exact AR transformation when the errors are
// autoregressive. Both passes work over the span of the model as the
// least-squares pass left it: the leading unusable rows are skipped and
// exactly `span` rows are processed.
//
// Plain AR filter of the t-th usable row (counting usable rows from 1): for
// each AR lag l_j < t, the design row l_j places earlier in reading order
// (usable or not) is added, times phi_j, to columns 1 .. E-2 (the
// regressors) of the current row when it has no missing value; the
// intercept and the response are left as they are.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "estimation/model_row_source.h"
#include "estimation/ols_pass.h"
#include "interface/host_object.h"

namespace kestrel {

// What the passes read of the current model and its fit.
struct SeriesPassSource {
  ModelRowSource* rows = nullptr;
  const OlsModel* model = nullptr;
  std::int32_t leading_rows = 0;
  std::int32_t span = 0;
  std::int32_t observations_used = 0;
  double response_mean = 0;             // subtracted from the response under CENTER
  std::span<const double> parameters;   // E - 1 regression coefficients (intercept position first)
  std::span<const char> column_status;  // '0' marks a regression column the fit dropped
  // The final fit's AR lags (ascending) and coefficients (module sign
  // convention); empty for the least-squares fit.
  std::span<const int> ar_lags;
  std::span<const double> ar_coefficients;

  bool FinalStage() const { return !ar_lags.empty(); }
};

// Which regression columns the rows carry: all E - 1 design positions, or
// only those the fit kept. A column the fit dropped lies in the span of the
// kept ones, so every test of the fit is the same test on the kept columns,
// and the kept columns are the ones its regressions can solve.
enum class DesignColumns : std::uint8_t { kAll, kEstimable };

// The layouts WriteDesignRowsToUtility writes, one row per row of the span.
enum class DesignRowLayout : std::uint8_t {
  // Every row: the E design values (intercept 1, regressors, response),
  // missing values included.
  kDesign,
  // Usable rows: the E design values with the regressors through the plain
  // AR filter; unusable rows: E missing values.
  kPlainArFilter,
  // Usable rows: [1 unless NOINT], the E - 1 AR-transformed intercept and
  // regressor values, -u(t - l_j) for each AR lag, then
  // u~ + b'x~ - sum_j phi_j u(t - l_j), where u is the least-squares
  // residual (0 before the first usable row) and ~ the exact AR
  // transformation of (u, intercept, regressors); unusable rows: as many
  // missing values. The regression behind the LDW statistics.
  kLaggedResiduals,
};

// Copies columns NOINT .. E-2 of the usable rows (with the plain AR filter
// when `ar_filter`) into `out`, observations_used x (E - NOINT - 1) values
// (less the dropped columns under kEstimable).
// Returns 0, or 1 when `out` is too small, there are too few observations,
// or the usable count differs from observations_used.
[[nodiscard]] std::int32_t ApplyArFilterToRows(const SeriesPassSource& source, bool ar_filter,
                                               std::span<double> out,
                                               DesignColumns columns = DesignColumns::kAll);

// The number of values of one row in a layout.
std::int32_t DesignRowLength(const SeriesPassSource& source, DesignRowLayout layout,
                             DesignColumns columns = DesignColumns::kAll);

// Regressor positions 1 .. E-2 the fit dropped (the intercept position is
// never counted: NOINT and CENTER leave it out by other means).
std::int32_t DroppedRegressorCount(const SeriesPassSource& source);
// The design positions 0 .. E-2 the fit kept, in order (the intercept
// position always).
std::vector<std::int32_t> KeptDesignPositions(const SeriesPassSource& source);

// Writes the span's rows in `layout` to the utility file `file` from its
// start. Returns 0, or 1 when a write failed (its host status in
// `host_status`).
[[nodiscard]] std::int32_t WriteDesignRowsToUtility(const SeriesPassSource& source, DesignRowLayout layout,
                                                    nuv::Handle file, std::int32_t& host_status,
                                                    DesignColumns columns = DesignColumns::kAll);

// The span's rows in `layout`, handed one by one to `emit` (the row is valid
// during the call); stops when `emit` returns false.
void ForEachDesignRow(const SeriesPassSource& source, DesignRowLayout layout, DesignColumns columns,
                      const std::function<bool(std::span<const double>)>& emit);

// The span's rows of the design layout over the estimable columns without
// the intercept position under NOINT (what the series tests read), viewed
// where the source holds them when they are exactly those values (the
// model's intercept in place, no column dropped, no CENTER, no distributed
// lags): the same values ForEachDesignRow would hand on, without a copy.
// Empty when they cannot be viewed; valid while the source's rows stay.
std::span<const double> HeldTestRows(const SeriesPassSource& source);

// The same rows appended to `out` in memory (for samples that fit).
void CollectDesignRows(const SeriesPassSource& source, DesignRowLayout layout, std::vector<double>& out,
                       DesignColumns columns = DesignColumns::kAll);

}  // namespace kestrel

namespace kestrel {

// The source of the least-squares fit's rows.
inline SeriesPassSource LeastSquaresPassSource(ModelRowSource& rows, const OlsModel& model,
                                               const OlsFit& fit) {
  SeriesPassSource source;
  source.rows = &rows;
  source.model = &model;
  source.leading_rows = fit.leading_rows;
  source.span = fit.span;
  source.observations_used = fit.observations_used;
  source.response_mean = fit.response_mean;
  source.parameters = fit.parameters;
  source.column_status = std::span<const char>(fit.status.data(), fit.status.size());
  return source;
}

}  // namespace kestrel
