// The LagDist tables of MERLIN's distributed-lag report: per term, the lag
// coefficients w = B' theta of its polynomial, their standard errors from
// the solved cross products, t values, p-values and a text bar chart.
#include "procedure/merlin/lag_distribution.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "distributions/probabilities.h"
#include "interface/missing_values.h"
#include "kernels/packed_storage.h"
#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "module/sizes.h"
#include "procedure/run_state.h"
#include "tables/table_writer.h"

namespace kestrel {

namespace {

// A graph line is two border characters, at 0 and 42, around the 41 cells 1 to 41 that a bar can
// fill.
constexpr std::size_t kGraphLength = 43;
constexpr int kGraphSpan = 41;
constexpr int kBoundWidth = 6;
constexpr int kBoundDecimals = 99;
constexpr std::size_t kHighBoundAt = 37;
// The low bound fills columns 0 to 5 and the high bound 37 to 42, so a zero mark kept within 7 to
// 35 has a blank on either side.
constexpr int kZeroMarkFirst = 7, kZeroMarkLast = 35;
constexpr std::size_t kVariableCell = 256;

// Position of value v on the 0..41 scale of [lo, hi], rounded.
int ScalePosition(double v, double lo, double hi) {
  // Needs lo < hi. Adding 0.5 before the cast truncates rounds to the nearest cell: on [-1, 3],
  // zero lies at 10.25 and gives 10, and 3 gives 41.
  return static_cast<int>((v - lo) / (hi - lo) * kGraphSpan + 0.5);
}

// A bound formatted in six places, its leading blanks moved to the end.
std::string Bound(double value) {
  char field[32];
  std::memset(field, ' ', sizeof field);
  HostDoubleToText(value, kBoundWidth, kBoundDecimals, field);
  std::string text(field, kBoundWidth);
  const std::size_t first = text.find_first_not_of(' ');
  // An all-blank field has no first character to cut from, and substr would throw on npos.
  if (first == std::string::npos) return std::string(kBoundWidth, ' ');
  text = text.substr(first);
  text.resize(kBoundWidth, ' ');
  return text;
}

std::string GraphHeader(double lo, double hi, int zero) {
  std::string header(kGraphLength, ' ');
  header.replace(0, kBoundWidth, Bound(lo));
  header.replace(kHighBoundAt, kBoundWidth, Bound(hi));
  if (lo < 0 && hi > 0 && zero >= kZeroMarkFirst && zero <= kZeroMarkLast) header[sizes::Count(zero)] = '0';
  return header;
}

// Stars run from the zero axis to the value's cell. On [-1, 3] the axis is 10: w = 1 scales to 21
// and stars cells 11 to 21, while w = -1 scales to 0 and stars 1 to 10, the axis mark then
// replacing the star at 10. Stars stay within 1 to 41, so the borders survive.
std::string Bar(double w, double lo, double hi, int zero) {
  std::string bar(kGraphLength, ' ');
  bar.front() = '|';
  bar.back() = '|';
  const int axis = std::clamp(zero, 0, kGraphSpan);
  const int end = std::clamp(ScalePosition(w, lo, hi), 0, kGraphSpan);
  for (int k = std::min(end, axis) + 1; k <= std::max(end, axis); ++k) bar[sizes::Count(k)] = '*';
  // With zero at either end of the scale no axis is drawn, as the border beside it serves.
  if (axis > 0 && zero < kGraphSpan) bar[sizes::Count(axis)] = '|';
  return bar;
}

// The row buffer whose addresses the table's columns are given; it is refilled before each Row
// call. The graph cell has no terminator, as its length is fixed.
struct LagCells {
  char variable[kVariableCell];
  double estimate = 0, std_err = 0, t_value = 0, probt = 0;
  char graph[kGraphLength];
};

}  // namespace

LagDistribution ComputeLagDistribution(const PdlTermBasis& term, const SweptFitView& fit) {
  LagDistribution out;
  const std::size_t lags = term.Lags();
  const std::size_t columns = term.Columns();
  const std::size_t order = fit.BlockOrder();
  const auto swept = [&fit](std::size_t column) {
    return column < fit.status.size() && fit.status[column] == '1';
  };
  // A column that is not swept in keeps a theta of 0, so a dropped degree adds nothing to any lag.
  std::vector<double> theta(columns, 0.0);
  for (std::size_t k = 0; k < columns; ++k) {
    const std::size_t column = sizes::Count(term.first_column) + k;
    if (swept(column) && column < fit.parameters.size()) theta[k] = fit.parameters[column];
  }
  out.coefficients.assign(lags, 0.0);
  PdlLagCoefficients(term, theta, out.coefficients);
  // A weight of 0 (all coefficients 0) shows as 0, not as a negative zero.
  for (double& w : out.coefficients) w = w == 0 ? 0.0 : w;
  out.standard_errors.assign(lags, 0.0);
  // A matrix shorter than its status string says has nothing to read.
  if (fit.error_df < 1 || fit.matrix.size() < order * (order + 1) / 2 || !(fit.mse > 0)) return out;
  for (std::size_t j = 0; j < lags; ++j) {
    double s = 0;
    for (std::size_t k = 0; k < columns; ++k) {
      const std::size_t ck = sizes::Count(term.first_column) + k;
      if (!swept(ck)) continue;
      // Sums b_j' V b_j over the swept columns; only one triangle is stored, hence the larger
      // index first. With basis values 1 and 2, variances 0.5 and 0.2 and covariance -0.1, s is
      // 0.5 - 0.4 + 0.8 = 0.9, and an MSE of 4 gives sqrt(3.6), about 1.90.
      for (std::size_t m = 0; m < columns; ++m) {
        const std::size_t cm = sizes::Count(term.first_column) + m;
        if (!swept(cm)) continue;
        const double v = fit.matrix[sizes::Count(
            PackedIndex(static_cast<int>(std::max(ck, cm)), static_cast<int>(std::min(ck, cm))))];
        s += term.BasisRow(static_cast<int>(k))[j] * v * term.BasisRow(static_cast<int>(m))[j];
      }
    }
    // Rounding can leave a tiny negative sum, which would make the root NaN.
    out.standard_errors[j] = std::sqrt(fit.mse * std::max(0.0, s));
  }
  return out;
}

void WriteLagDistTable(StepRunState& run, const PdlTermBasis& term, const SweptFitView& fit) {
  const LagDistribution lags = ComputeLagDistribution(term, fit);
  double lo = *std::min_element(lags.coefficients.begin(), lags.coefficients.end());
  double hi = *std::max_element(lags.coefficients.begin(), lags.coefficients.end());
  // Widens the range to take in zero and never leaves it empty, since ScalePosition divides by hi
  // - lo. Coefficients all equal to 2 give [0, 3], all -2 give [-2, 0], and all 0 give [0, 1].
  if (lo == hi) hi += 1;
  if (lo > 0) {
    lo = 0;
  } else {
    hi = std::max(hi, 0.0);
  }
  const int zero = ScalePosition(0.0, lo, hi);

  LagCells cells{};
  DataTableWriter table(run.manager, "LagDist", CatalogueOutputText(messages::kLagDistributionTableLabel));
  if (!table.created()) return;
  const std::string header = GraphHeader(lo, hi, zero);
  nuv::OutputAttribute variable[] = {
      TextAttribute(table_key::kSettingName, "GraphHeader"),
      TextValueAttribute(table_key::kEntryValue,
                         CatalogueOutputText(messages::kHeader,
                                             MessageText{static_cast<int>(header.size()), header.c_str()}))};
  CallOutputMethod(table.table(), nuv::method::kTemplateVariable, variable);
  // The width stays within the variable buffer, and the same length must serve the column and the
  // fill of each row.
  const std::int32_t variable_length = std::clamp<std::int32_t>(run.name_print_width, 1, kVariableCell);
  table.CharacterColumn("Variable", cells.variable, variable_length);
  table.NumericColumn("Estimate", &cells.estimate, 12, kAutomaticDecimalsShort);
  table.NumericColumn("StdErr", &cells.std_err, 9, kAutomaticDecimalsShort);
  table.NumericColumn("tValue", &cells.t_value, 7, 2);
  table.TemplateNumericColumn("Probt", &cells.probt);
  table.CharacterColumn("Graph", cells.graph, static_cast<std::int32_t>(kGraphLength));
  table.EndColumns();
  table.Bind("LagDist");
  for (std::size_t j = 0; j < lags.coefficients.size(); ++j) {
    const double w = lags.coefficients[j];
    const double s = lags.standard_errors[j];
    FillTextCell(cells.variable, variable_length,
                 j < term.lag_labels.size() ? term.lag_labels[j] : std::string());
    cells.estimate = w;
    // A standard error of 0 means none could be computed, so the error, t value and p-value all
    // show as missing while the estimate and its bar remain.
    cells.std_err = s > 0 ? s : nuv::kOrdinaryMissing;
    cells.t_value = s > 0 ? w / s : nuv::kOrdinaryMissing;
    // The p-value function is given the square of t, so the sign of w drops out: w = -0.6 with s =
    // 0.2 gives t = -3 and passes 9.
    const double p = s > 0 ? TwoSidedTPValue(cells.t_value * cells.t_value, fit.error_df)
                           : nuv::kOrdinaryMissing;
    cells.probt = !nuv::IsMissing(p) && p < 0 ? nuv::kOrdinaryMissing : p;
    const std::string bar = Bar(w, lo, hi, zero);
    std::memcpy(cells.graph, bar.data(), kGraphLength);
    table.Row();
  }
  table.Finish();
}

}  // namespace kestrel
