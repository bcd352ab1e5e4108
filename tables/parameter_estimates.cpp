/*
 * Turns an estimation's parameter vector, covariance and status marks into the parameter estimates
 * table, then passes the same data on to the restriction table and the matrix output. One writer
 * object serves one call: it first settles which form the fit has and which positions are shown,
 * then overwrites the caller's standard errors in place, and only then defines columns and writes
 * rows. The rows share one set of bound cells, cleared at the start of each row. A running
 * position links the row lists to the parameter vector, as some rows take no position. The
 * restriction table and the matrices come last because they depend on the earlier steps.
 */
#include "tables/parameter_estimates.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "design/name_hash.h"
#include "distributions/probabilities.h"
#include "interface/missing_values.h"
#include "module/host/catalogue_messages.h"
#include "module/host/data_sets.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "module/machine_constants.h"
#include "tables/class_level_columns.h"
#include "tables/estimate_matrices.h"
#include "tables/hypothesis_tables.h"
#include "tables/input_variable_label.h"
#include "tables/parameter_row_names.h"
#include "tables/shown_multiplier.h"
#include "tables/table_writer.h"

namespace kestrel {

namespace {

constexpr double kDependentDf = nuv::MissingValue('B');
constexpr double kNegativeOverZero = nuv::MissingValue('M');
constexpr double kPositiveOverZero = nuv::MissingValue('I');

constexpr double kSmallestCovarianceDiagonal = machine::kRootSmallestNormalTenDigits;
// A negative standard error is the cell rules' mark of one that does not
// exist: standard error, t value and p-value are shown missing.
constexpr double kNoStandardError = -1.0;
// A restriction's standard error below this is not divided by; the row then shows the multiplier
// alone.
constexpr double kSmallestBridgeStdError = machine::kUnitRoundoffDecimal;

constexpr std::size_t kVariableCellSize = 255;
constexpr std::size_t kLabelCellSize = 256;
constexpr std::int32_t kEstimateWidth = 9;
constexpr std::int32_t kTValueWidth = 5;
constexpr std::int32_t kTValueDecimals = 3;
constexpr double kRestrictionDf = -1;

// Catalogue texts.
constexpr int kNumberedNameKind = 4;
constexpr int kNumberedNameWidth = 12;
constexpr std::string_view kRestrictPrefix = "Restrict";
constexpr std::string_view kTdfiName = "TDFI";

// The kind decides what a row shows when its standard error is not finite: a regressor row keeps
// its cleared cells, a further row still shows DF and estimate, and a Merlin row goes on to the
// rule that sets the statistics missing.
enum class RowKind { Regressor, Further, Merlin, Restriction };

// sqrt(factor * mse), the standard error of a least-squares estimate from
// its variance factor and the mean squared error. The product overflows
// where the standard error itself is a double (a response in units of 1e140
// has an MSE near 1e280, and a regressor in units of 1e15 or a restriction
// on it a factor near 1e30): it is then the product of the two roots. One
// beyond the range of double has no standard error.
double LeastSquaresStandardError(double factor, double mse) {
  const double variance = factor * mse;
  if (!std::isinf(variance)) return std::sqrt(variance);
  // For a factor of 1e30 and a mean squared error of 1e280 the product 1e310 overflows, while the
  // roots 1e15 and 1e140 give 1e155.
  const double split = std::sqrt(factor) * std::sqrt(mse);
  return std::isfinite(split) ? split : kNoStandardError;
}

std::string StudentTLabelText() {
  char buffer[kLabelCellSize];
  const int length = FormatCatalogueMessage(buffer, static_cast<int>(kLabelCellSize),
                                            messages::kStudentTLabel);
  // The returned length is held between 0 and the buffer size, so the view stays inside the buffer
  // whatever length comes back.
  const auto used = static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(kLabelCellSize)));
  return std::string(TrimBlanks(std::string_view(buffer, used)));
}

// The cell variables the table's columns are bound to, alive for the table.
struct RowCells {
  char variable[kVariableCellSize];
  ClassLevelCells classes;
  double df = 0, estimate = 0, std_err = 0, t_value = 0, probt = 0, standardized = 0;
  char label[kLabelCellSize];
};

// Holds references to the context and the input, so it must not outlive the call that made it. The
// bound cells are members and the table writer is a local of Write, so the cells outlast the
// table.
class EstimatesWriter {
 public:
  EstimatesWriter(const ModelTableContext& context, ParameterEstimatesInput& input)
      : context_(context), report_(*context.report), in_(input) {}

  void Write();

 private:
  void DecideForm();
  void ComputeStandardErrors();
  void DefineColumns(DataTableWriter& table);
  void WriteRegressorRows(DataTableWriter& table, std::int32_t& j);
  void WriteFurtherRows(DataTableWriter& table, std::int32_t& j);
  void WriteMerlinRows(DataTableWriter& table);
  void WriteRestrictionRows(DataTableWriter& table);
  void WriteLikelihoodRestrictionRows(DataTableWriter& table);

  void StartRow(std::string_view name);
  void ApplyCellRules(std::int32_t j, RowKind kind);
  void ApplyLabelRules(std::int32_t j, std::string_view name);
  double PValue(double t) const;

  // The estimate as the table shows it: rounding noise in the first d_
  // positions shows as 0.
  double Estimate(std::int32_t j) const {
    const double estimate = in_.estimates[static_cast<std::size_t>(j)];
    return j < d_ && IsNegligibleEstimate(j, estimate) ? 0.0 : estimate;
  }
  double& StdError(std::int32_t j) { return in_.std_errors[static_cast<std::size_t>(j)]; }
  // A position beyond the status marks counts as an ordinary estimated parameter, so a missing
  // mark never hides a row's statistics.
  char Status(std::int32_t j) const {
    const auto at = static_cast<std::size_t>(j);
    return at < in_.status.size() ? in_.status[at] : '1';
  }
  // The covariance is a lower triangle packed by rows, and the arguments may come in either order:
  // (1, 2) and (2, 1) both read index 2 * 3 / 2 + 1 = 4.
  double Element(std::int32_t p, std::int32_t q) const {
    const auto hi = static_cast<std::size_t>(std::max(p, q));
    const auto lo = static_cast<std::size_t>(std::min(p, q));
    return covariance_[hi * (hi + 1) / 2 + lo];
  }
  // The last design column is the response, so the regressors, intercept included, are the
  // positions below design_columns - 1.
  bool IsRegressorPosition(std::int32_t j) const { return j < in_.design_columns - 1; }
  bool IsNegligibleEstimate(std::int32_t j, double estimate) const;

  const ModelTableContext& context_;
  ModelReportOptions& report_;
  ParameterEstimatesInput& in_;
  bool kestrel_ = true;
  bool likelihood_ = false;
  bool given_ar_ = false;
  bool label_wanted_ = false;
  // One past the last position shown, after the cuts in DecideForm.
  std::int32_t d_ = 0;
  // The first position shown: 1 when the least-squares vector keeps an unused place for the
  // intercept.
  std::int32_t g_ = 0;
  // How far names and design columns run ahead of positions: 1 when the likelihood vector has no
  // place for the missing intercept.
  std::int32_t h_ = 0;
  double mse_ = 0;
  double stb_divisor_ = 1;
  double response_css_ = 0;
  // Not owned; may be null, in which case the standard errors of the shown positions become 0.
  const double* covariance_ = nullptr;
  std::int32_t variable_length_ = 1;
  std::int32_t label_length_ = 1;
  std::string student_t_label_;
  RowCells cells_;
};

// Sets the members that the other steps read, so it has to run first. It also writes the chosen
// form back to the report options.
void EstimatesWriter::DecideForm() {
  const ModelReportOptions& report = report_;
  kestrel_ = in_.kestrel_rows;
  d_ = in_.d;
  // The likelihood form needs a variance part and a vector in which every one of the m positions
  // counts; if d falls short of m, the least-squares rules apply even to a model with a variance
  // part.
  likelihood_ = (report.has_garch || report.hetero_only) && in_.d == in_.m;
  report_.likelihood_form = likelihood_;
  // At most one of the two offsets is 1. Without an intercept, a least-squares vector starts at
  // position 1 and names match positions; a likelihood vector starts at position 0 and takes its
  // name from entry 1.
  g_ = !likelihood_ && report.noint ? 1 : 0;
  h_ = likelihood_ && report.noint ? 1 : 0;
  given_ar_ = report.given_ar;
  covariance_ = in_.covariance;
  if (given_ar_) {
    // The covariance made for given AR parameters replaces the general one only if the vector
    // holds exactly the regressors. The table itself stops at the regressors in either case, so it
    // has no AR or variance rows.
    const std::int32_t regressor_positions = in_.design_columns - 1;
    if (in_.d == regressor_positions && in_.given_ar_covariance != nullptr)
      covariance_ = in_.given_ar_covariance;
    d_ = std::min(d_, regressor_positions);
  }
  // Never walk past the arrays the estimation handed over.
  d_ = std::min({d_, static_cast<std::int32_t>(in_.estimates.size()),
                 static_cast<std::int32_t>(in_.std_errors.size())});

  // Without error degrees of freedom the mean squared error is taken as 0, unless the bridge
  // delivered a covariance. The least-squares standard errors then come out as 0, which the cell
  // rules show as missing.
  if (in_.df >= 1) {
    mse_ = in_.fit_mse;
  } else {
    mse_ = in_.engine_bridge && report.bridge_covariance_delivered ? in_.fit_mse : 0;
  }
  response_css_ = in_.corrected_ss.empty() ? 0 : in_.corrected_ss.back();
  // Dividing by 1 when the response has no positive corrected sum of squares avoids a division by
  // zero in the standardized estimates.
  stb_divisor_ = response_css_ > 0 ? response_css_ : 1;

  if (kestrel_) {
    // The Label column exists if at least one regressor has a label in the data set, or if the t
    // distribution's own row needs its text.
    for (const RegressorRowInput& regressor : in_.regressors) {
      if (!InputVariableLabel(in_.input_data_set, TrimBlanks(regressor.name)).empty()) label_wanted_ = true;
    }
    if (likelihood_ && report.dist_t) label_wanted_ = true;
  }
}

// Compares the estimate's contribution, not its bare size, so the answer does not depend on units.
// With sums of squares of 100 for the column and 10000 for the response, |b| * 10 is held against
// the threshold times 100. Without usable scales, or for a position that is not a regressor, the
// bare size decides.
bool EstimatesWriter::IsNegligibleEstimate(std::int32_t j, double estimate) const {
  const std::span<const double> scales = in_.column_sums_of_squares;
  const auto columns = static_cast<std::size_t>(std::max(in_.design_columns, 0));
  if (IsRegressorPosition(j) && columns > 0 && scales.size() >= columns) {
    const double column = scales[static_cast<std::size_t>(j)];
    const double response = scales[columns - 1];
    if (column > 0 && response > 0 && std::isfinite(column) && std::isfinite(response)) {
      return std::fabs(estimate) * std::sqrt(column) < kNegligibleEstimate * std::sqrt(response);
    }
  }
  return std::fabs(estimate) < kNegligibleEstimate;
}

// Leaves three kinds of result in the caller's array for the cell rules: a positive standard
// error, 0 for one that vanished, and a negative mark for one that does not exist. Status marks
// play no part here; the row writers apply them.
void EstimatesWriter::ComputeStandardErrors() {
  for (std::int32_t i = 0; i < d_; ++i) {
    if (covariance_ == nullptr) {
      StdError(i) = 0;
      continue;
    }
    const double diagonal = Element(i, i);
    if (likelihood_) {
      const bool usable = in_.df >= 1 || report_.bridge_covariance_delivered;
      // The likelihood diagonal is already a variance, so its root is taken without the mean
      // squared error.
      StdError(i) = usable && diagonal > kSmallestCovarianceDiagonal ? std::sqrt(diagonal) : 0;
      // A variance the estimation left missing (it was negative: no
      // variance at all) has no standard error, rather than one of 0.
      if (usable && nuv::IsMissing(diagonal)) StdError(i) = kNoStandardError;
    } else {
      const auto at = static_cast<std::size_t>(i);
      // The variance factor is tested after scaling by the position's pivot, or by the mean
      // squared error for a position that is no regressor. A regressor without a stored pivot is
      // tested unscaled. What fails the test gets 0, not a tiny root.
      const double pivot = IsRegressorPosition(i)
                               ? (at < in_.pivot_diagonal.size() ? in_.pivot_diagonal[at] : 1.0)
                               : mse_;
      StdError(i) = pivot * diagonal > kSmallestScaledPivot ? LeastSquaresStandardError(diagonal, mse_) : 0;
    }
  }
  // The restrictions' standard errors lie behind the m parameters, at m + k. The likelihood form
  // does not use these places; its row writer asks the bridge for standard errors instead.
  if (likelihood_ || covariance_ == nullptr) return;
  for (std::int32_t k = 0; k < in_.restriction_equations; ++k) {
    const std::int32_t at = in_.m + k;
    if (static_cast<std::size_t>(at) >= in_.std_errors.size()) break;
    const auto index = static_cast<std::size_t>(k);
    const double c = index < in_.restriction_diagonal.size() ? in_.restriction_diagonal[index] : 0.0;
    // The restriction's diagonal is expected to be negative, so its sign is turned before the
    // root: -4 with a mean squared error of 9 gives sqrt(36) = 6. A value of 0 or more gives 0.
    StdError(at) = c < 0 ? LeastSquaresStandardError(-c, mse_) : 0;
  }
}

void EstimatesWriter::DefineColumns(DataTableWriter& table) {
  variable_length_ = std::clamp(std::max(in_.name_print_width, in_.longest_regressor_name), 1,
                                kLongestVariableColumn);
  table.CharacterColumn("Variable", cells_.variable, variable_length_);

  if (kestrel_) cells_.classes.DefineColumns(table, in_.class_columns);

  table.TemplateNumericColumn("DF", &cells_.df);
  table.NumericColumn("Estimate", &cells_.estimate, kEstimateWidth, kAutomaticDecimalsShort);
  table.NumericColumn("StdErr", &cells_.std_err, kEstimateWidth, kAutomaticDecimalsShort);
  table.NumericColumn("tValue", &cells_.t_value, kTValueWidth, kTValueDecimals);
  table.TemplateNumericColumn("Probt", &cells_.probt);
  if (report_.stb) {
    table.NumericColumn("StandardizedEst", &cells_.standardized, kEstimateWidth, kAutomaticDecimalsShort);
  }
  if (label_wanted_) {
    // The width is that of the longest text the column may show, at least 1 and at most the size
    // of the cell array, so filling a cell to this width stays within the array.
    label_length_ = std::max(in_.label_print_width, 1);
    for (const RegressorRowInput& regressor : in_.regressors) {
      label_length_ = std::max(
          label_length_, static_cast<std::int32_t>(
                             InputVariableLabel(in_.input_data_set, TrimBlanks(regressor.name)).size()));
    }
    if (likelihood_ && report_.dist_t) {
      label_length_ = std::max(label_length_, static_cast<std::int32_t>(student_t_label_.size()));
    }
    label_length_ = std::min(label_length_, static_cast<std::int32_t>(kLabelCellSize));
    table.CharacterColumn("Label", cells_.label, label_length_);
  }
  table.EndColumns();
}

// Has to come first in each row, since the cells still hold the previous one. A row that takes no
// parameter position is shown just as it is left here: DF 0, estimate 0 and missing statistics.
void EstimatesWriter::StartRow(std::string_view name) {
  cells_.df = 0;
  cells_.estimate = 0;
  cells_.std_err = cells_.t_value = cells_.probt = cells_.standardized = nuv::kOrdinaryMissing;
  FillTextCell(cells_.variable, static_cast<std::int32_t>(kVariableCellSize), name);
  cells_.classes.Clear();
  if (label_wanted_) std::memset(cells_.label, ' ', kLabelCellSize);
}

// The likelihood form uses a chi-square with one degree of freedom on t squared, which matches a
// two-sided normal test; least squares uses t with the error degrees of freedom.
double EstimatesWriter::PValue(double t) const {
  const double p = likelihood_ ? ChiSquareUpperTail(t * t, 1) : TwoSidedTPValue(t * t, in_.df);
  // The t routine answers -2 when it cannot work (df below 1): no p-value.
  return !nuv::IsMissing(p) && p < 0 ? nuv::kOrdinaryMissing : p;
}

// Fills the cells of position j from its estimate, standard error and status mark. It relies on
// ComputeStandardErrors having run, and it may set the stored standard error to missing, which
// later readers of the array then see.
void EstimatesWriter::ApplyCellRules(std::int32_t j, RowKind kind) {
  // An estimate of 0 shows as 0 with a t value of 0, never with the sign of
  // a negative zero (AR parameters are negated coefficients).
  const double b = Estimate(j) == 0 ? 0.0 : Estimate(j);
  const double se = StdError(j);
  const char status = Status(j);
  const bool se_missing = !std::isfinite(se);

  if (se_missing && kind == RowKind::Regressor) return;  // the row keeps its cleared statistics

  if (status == 'B') {
    cells_.df = kDependentDf;
    cells_.estimate = b;
  } else if (status == '0') {
    cells_.df = 0;
    // A parameter with status 0 shows 0 under least squares, but the likelihood form shows the
    // value held in the vector.
    cells_.estimate = likelihood_ ? b : 0;
  } else {
    cells_.df = 1;
    cells_.estimate = b;
  }
  if (se_missing && kind == RowKind::Further) return;  // the model's vector keeps its value

  // A standard error of 0 counts as a real zero only if there are error degrees of freedom;
  // without them it says nothing and becomes missing.
  const bool no_value = status == '0' || se_missing || se < 0 || (se == 0 && in_.df < 1);
  bool zero_se = false;
  if (no_value) {
    cells_.std_err = cells_.t_value = cells_.probt = nuv::kOrdinaryMissing;
    StdError(j) = nuv::kOrdinaryMissing;
  } else if (se > 0) {
    cells_.std_err = se;
    cells_.t_value = b / se;
    cells_.probt = PValue(cells_.t_value);
  } else {
    zero_se = true;
    cells_.std_err = 0;
    // With a true standard error of 0 the ratio has no finite value, so a special missing value
    // carries its sign: b = -2 gives the negative mark with p = 0. For b = 0 both t and p are
    // missing.
    cells_.t_value = b < 0 ? kNegativeOverZero : (b > 0 ? kPositiveOverZero : nuv::kOrdinaryMissing);
    cells_.probt = b == 0 ? nuv::kOrdinaryMissing : 0;
  }

  if (report_.stb && IsRegressorPosition(j)) {
    const auto at = static_cast<std::size_t>(j);
    const double css = at < in_.corrected_ss.size() ? in_.corrected_ss[at] : 0;
    // Where the standard error is missing or 0, the standardized value is shown only if the
    // response varies and the estimate is finite; otherwise it stays missing from StartRow.
    const bool guarded = no_value || zero_se;
    if (!guarded || (response_css_ > 0 && std::isfinite(b))) {
      // An estimate of 2 with corrected sums of squares of 25 for the regressor and 100 for the
      // response gives 2 * sqrt(0.25) = 1.
      cells_.standardized = b * std::sqrt(css / stb_divisor_);
    }
  }
}

void EstimatesWriter::ApplyLabelRules(std::int32_t j, std::string_view name) {
  if (!label_wanted_) return;
  std::string_view text;
  // The range leaves out the intercept at 0 and everything from the response column on, so an AR
  // or variance parameter does not pick up the label of a data set variable that has the same
  // name.
  const std::int32_t position = j + h_;
  if (position >= 1 && position < in_.design_columns - 1)
    text = InputVariableLabel(in_.input_data_set, TrimBlanks(name));
  if (TrimBlanks(name) == kTdfiName) text = student_t_label_;
  FillTextCell(cells_.label, label_length_, text);
}

// Moves j on for each parameter that is present and leaves it at the first position of the further
// rows. Without an intercept, entry 0 is skipped here just as g_ skips its position.
void EstimatesWriter::WriteRegressorRows(DataTableWriter& table, std::int32_t& j) {
  const std::size_t first = report_.noint ? 1 : 0;
  for (std::size_t e = first; e < in_.regressors.size() && j < d_; ++e) {
    const RegressorRowInput& regressor = in_.regressors[e];
    if (regressor.mark == ParameterMark::Absent) continue;
    StartRow(regressor.name);
    cells_.classes.Fill(in_.class_columns, regressor.class_levels);
    ApplyLabelRules(j, regressor.name);
    // An absent regressor has neither row nor position; one that is neither absent nor present
    // gets a row but no position. Starting at 0, the marks present, neither, present use position
    // 0, none and position 1.
    if (regressor.mark == ParameterMark::Present) {
      ApplyCellRules(j, RowKind::Regressor);
      ++j;
    }
    table.Row();
  }
}

// Continues at the position where the regressor rows stopped, so it must follow them. The order of
// the names must match the order of the parameters in the vector, as nothing else ties the two
// together.
void EstimatesWriter::WriteFurtherRows(DataTableWriter& table, std::int32_t& j) {
  for (const FurtherRow& row : FurtherRowNames(in_.ar_lags, in_.variance, report_.dist_t, in_.hetero)) {
    if (j >= d_) break;
    StartRow(row.name);
    ApplyLabelRules(j, row.name);
    if (row.takes_position) {
      ApplyCellRules(j, RowKind::Further);
      ++j;
    }
    table.Row();
  }
}

// Walks positions instead of regressor records, so each position gets a row. A name that is
// missing from the list gives a blank cell, and a negative length counts as 0.
void EstimatesWriter::WriteMerlinRows(DataTableWriter& table) {
  for (std::int32_t j = g_; j < d_; ++j) {
    const auto at = static_cast<std::size_t>(j + h_);
    std::string_view name;
    if (at < in_.parameter_names.size() && in_.parameter_names[at].text != nullptr) {
      name = std::string_view(in_.parameter_names[at].text, static_cast<std::size_t>(std::max<std::int16_t>(
                                                                in_.parameter_names[at].length, 0)));
    }
    StartRow(name);
    ApplyCellRules(j, RowKind::Merlin);
    table.Row();
  }
}

// Adds the restrictions below the parameters, with DF -1, reading multipliers by restriction
// number and standard errors at m + i. Missing entries in either array count as missing values.
void EstimatesWriter::WriteRestrictionRows(DataTableWriter& table) {
  for (std::int32_t i = 0; i < in_.restriction_equations; ++i) {
    StartRow(FormatRestrictName(i + 1));
    cells_.df = kRestrictionDf;
    cells_.estimate = nuv::kOrdinaryMissing;
    const auto at = static_cast<std::size_t>(in_.m + i);
    const double multiplier = static_cast<std::size_t>(i) < in_.restriction_multipliers.size()
                                  ? in_.restriction_multipliers[static_cast<std::size_t>(i)]
                                  : nuv::kOrdinaryMissing;
    const double se = at < in_.std_errors.size() ? in_.std_errors[at] : nuv::kOrdinaryMissing;
    const double estimate = ShownMultiplier(multiplier);
    if (Status(in_.m + i) == '0') {
      // A restriction that was not swept shows DF 0 and no multiplier, and its stored standard
      // error becomes missing as well.
      cells_.df = 0;
      if (at < in_.std_errors.size()) in_.std_errors[at] = nuv::kOrdinaryMissing;
    } else if (std::isinf(se) || std::isinf(estimate)) {
      // Overflowed (a response in units near the largest double squares
      // past it): what is not finite stays missing, as do t and p, rather
      // than an "Inf" standard error with a t value of 0.
      if (!std::isinf(estimate)) cells_.estimate = estimate;
      if (at < in_.std_errors.size()) in_.std_errors[at] = nuv::kOrdinaryMissing;
    } else if (se > 0) {
      cells_.estimate = estimate;
      cells_.std_err = se;
      cells_.t_value = estimate / se;
      // Multipliers are tested with the beta form of the two-sided p-value, not the t routine used
      // for parameters; a negative answer is again shown as missing.
      const double p = BetaTwoSidedPValue(cells_.t_value, in_.df);
      cells_.probt = !nuv::IsMissing(p) && p < 0 ? nuv::kOrdinaryMissing : p;
    } else if (se == 0) {
      cells_.estimate = estimate;
      cells_.std_err = 0;
      cells_.t_value = estimate < 0 ? kNegativeOverZero
                                    : (estimate > 0 ? kPositiveOverZero : nuv::kOrdinaryMissing);
      cells_.probt = multiplier == 0 ? nuv::kOrdinaryMissing : 0;
    } else {
      // Reached, for instance, by the negative mark of a standard error that does not exist: the
      // multiplier is shown alone.
      cells_.estimate = estimate;
      if (at < in_.std_errors.size()) in_.std_errors[at] = nuv::kOrdinaryMissing;
    }
    table.Row();
  }
}

void EstimatesWriter::WriteLikelihoodRestrictionRows(DataTableWriter& table) {
  // Models with a variance part but no GARCH part get no restriction rows here.
  if (!report_.has_garch || in_.restriction_equations <= 0) return;
  const std::int32_t constraints = in_.likelihood_constraint_count;
  // With no constraints in the likelihood fit there are no multipliers to show, so each
  // restriction still gets its row, with DF -1 and missing values.
  if (constraints == 0) {
    for (std::int32_t i = 0; i < in_.restriction_equations; ++i) {
      StartRow(FormatRestrictName(i + 1));
      cells_.df = kRestrictionDf;
      cells_.estimate = nuv::kOrdinaryMissing;
      table.Row();
    }
    return;
  }
  const double* std_errors = nullptr;
  // A callback result of 0 means success. The array it hands back has to cover every constraint
  // that has a multiplier, since its length is not passed along.
  const bool answered = in_.request_std_errors != nullptr &&
                        in_.request_std_errors(in_.bridge_context, &std_errors) == 0;
  for (std::int32_t r = 0; r < constraints; ++r) {
    StartRow(FormatRestrictName(r + 1));
    cells_.df = kRestrictionDf;
    cells_.estimate = nuv::kOrdinaryMissing;
    const auto at = static_cast<std::size_t>(r);
    // The multiplier is shown only if the standard errors were delivered; if its own standard
    // error is then too small or not finite, the multiplier still stands, without t and p.
    if (answered && std_errors != nullptr && at < in_.likelihood_multipliers.size()) {
      cells_.estimate = in_.likelihood_multipliers[at];
      const double se = std_errors[at];
      if (std::isfinite(se) && se >= kSmallestBridgeStdError) {
        cells_.std_err = se;
        cells_.t_value = cells_.estimate / se;
        cells_.probt = ChiSquareUpperTail(cells_.t_value * cells_.t_value, 1);
      }
    }
    table.Row();
  }
}

void EstimatesWriter::Write() {
  DecideForm();
  ComputeStandardErrors();
  // Needed before the columns are defined, because the length of this text goes into the width of
  // the Label column.
  if (kestrel_) student_t_label_ = StudentTLabelText();

  const bool has_variance_part = report_.has_garch || report_.hetero_only;
  if (!has_variance_part && d_ - g_ < 1 && !given_ar_) {
    WriteOutputNote(context_.manager, CatalogueOutputText(messages::kNothingToShow));
  }
  if (g_ < d_) {
    DataTableWriter table(
        context_.manager, given_ar_ ? "ParameterEstimatesGivenAR" : "ParameterEstimates",
        CatalogueOutputText(given_ar_ ? messages::kGivenArTableLabel : messages::kParameterEstimatesLabel));
    if (table.created()) {
      DefineColumns(table);
      table.Bind(given_ar_ ? "ParameterEstimatesGivenAR" : "ParameterEstimates");
      if (kestrel_) {
        std::int32_t j = g_;
        WriteRegressorRows(table, j);
        WriteFurtherRows(table, j);
        // Restrictions appear in this table only for the bridge. For other least-squares fits the
        // hook below writes them as a table of their own, so they are not shown twice.
        if (in_.engine_bridge) {
          if (likelihood_)
            WriteLikelihoodRestrictionRows(table);
          else
            WriteRestrictionRows(table);
        }
      } else {
        WriteMerlinRows(table);
      }
      table.Finish();
    }
  }
  // Reads the standard errors at m + i, so it has to follow ComputeStandardErrors. It is called
  // even if no estimates table was written.
  if (!likelihood_) WriteRestrictTableHook(context_, in_);

  CovarianceSource source;
  source.packed = covariance_;
  source.status = in_.status;
  source.pivot_diagonal = in_.pivot_diagonal;
  source.mse = in_.fit_mse;
  source.likelihood_form = likelihood_;
  source.first_position = g_;
  // Without an intercept and with d_ = 4, least squares shows three positions and needs four
  // names; the likelihood form shows four positions and needs five. In both cases the labels start
  // at entry 1.
  const auto label_start = static_cast<std::size_t>(h_ + g_);
  // Labels only when there is a name for every position the matrices show.
  const std::size_t label_count = static_cast<std::size_t>(std::max(d_ - g_, 0));
  const NameBuffer* labels = label_start + label_count <= in_.parameter_names.size()
                                 ? in_.parameter_names.data() + label_start
                                 : nullptr;
  WriteEstimateMatrices(context_, source, d_, d_ - g_, labels);
}

}  // namespace

// The field is filled with blanks first and trimmed afterwards, so the unused part of its 12
// characters does not end up in the name.
std::string FormatRestrictName(std::int32_t number) {
  char field[kNumberedNameWidth];
  std::memset(field, ' ', sizeof field);
  HostNumberedName(kNumberedNameKind, kRestrictPrefix.data(), static_cast<int>(kRestrictPrefix.size()),
                   number, field, kNumberedNameWidth);
  return std::string(TrimBlanks(std::string_view(field, sizeof field)));
}

void WriteRestrictTableHook(const ModelTableContext& context, const ParameterEstimatesInput& input) {
  if (input.engine_bridge || input.restriction_equations < 1) return;
  // Without a label for every restriction no table is written at all.
  if (input.restriction_labels.size() < static_cast<std::size_t>(input.restriction_equations)) return;
  std::vector<RestrictRowInput> rows;
  for (std::int32_t i = 0; i < input.restriction_equations; ++i) {
    const auto at = static_cast<std::size_t>(input.m + i);
    const auto k = static_cast<std::size_t>(i);
    RestrictRowInput row;
    row.label = input.restriction_labels[k];
    row.multiplier = k < input.restriction_multipliers.size() ? input.restriction_multipliers[k]
                                                              : nuv::kOrdinaryMissing;
    row.std_error = at < input.std_errors.size() ? input.std_errors[at] : nuv::kOrdinaryMissing;
    // A position without a status mark counts as not swept here, although the estimates table
    // treats a missing mark as an ordinary parameter.
    row.swept = at < input.status.size() && input.status[at] != '0';
    rows.push_back(row);
  }
  WriteRestrictTable(context.manager, rows, input.df);
}

void WriteParameterEstimates(const ModelTableContext& context, ParameterEstimatesInput& input) {
  EstimatesWriter writer(context, input);
  writer.Write();
}

}  // namespace kestrel
