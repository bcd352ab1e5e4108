/*
 * Turns a solved break-point problem into output tables: fit and break dates per break count, the
 * break tests, and the parameter estimates per regime. ChooseBreakModels picks an inclusive range
 * of break counts, and WriteBreakEstimates prints the estimates of that range. Each writer binds
 * variables as column cells once, then reassigns them before every Row. Writing the estimates also
 * changes the problem: negligible estimates become 0 and unusable standard errors become missing,
 * so code that needs the raw values must read them first.
 */
#include "tables/break_point_tables.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

#include "distributions/probabilities.h"
#include "interface/missing_values.h"
#include "module/host/catalogue_messages.h"
#include "module/host/data_sets.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "module/machine_constants.h"
#include "module/sizes.h"
#include "tables/class_level_columns.h"
#include "tables/input_variable_label.h"
#include "tables/table_writer.h"

namespace kestrel {

namespace {

constexpr double kDependentDf = nuv::MissingValue('B');
// Special missing values for the t value of a nonzero estimate whose standard error is 0; the sign
// of the estimate picks between them.
constexpr double kNegativeOverZero = nuv::MissingValue('M');
constexpr double kPositiveOverZero = nuv::MissingValue('I');
constexpr double kNegligibleBreakEstimate = machine::kUnitRoundoffDecimal;

constexpr std::int32_t kBreakCountWidth = 5;
constexpr std::int32_t kDateWidth = 10;
constexpr std::int32_t kNewBreakWidth = 9;
constexpr std::int32_t kBreakPointStatisticWidth = 10;
constexpr std::int32_t kCriticalWidth = 9;
constexpr std::int32_t kEstimateWidth = 9;
constexpr std::int32_t kLongestVariableColumn = 49;
constexpr std::size_t kVariableCellSize = 255;
constexpr std::size_t kLabelCellSize = 256;
constexpr int kLevels = nuv::kScbpLevelCount;

void StatisticColumn(DataTableWriter& table, const char* name, double* cell) {
  table.NumericColumn(name, cell, kBreakPointStatisticWidth, kAutomaticDecimalsLong);
}
void CriticalColumn(DataTableWriter& table, const char* name, double* cell) {
  table.NumericColumn(name, cell, kCriticalWidth, kAutomaticDecimalsShort);
}

// The four critical values of a row, 10%, 5%, 2.5% and 1%.
struct CriticalCells {
  // The order is fixed by Define: source arrays must hold the 10% value first and the 1% value
  // last.
  double values[kLevels] = {};
  // Binds the addresses of the array elements, so the object must stay in place until the rows are
  // written. Several tables in turn can share one object.
  void Define(DataTableWriter& table) {
    CriticalColumn(table, "CV10", &values[0]);
    CriticalColumn(table, "CV5", &values[1]);
    CriticalColumn(table, "CV2P5", &values[2]);
    CriticalColumn(table, "CV1", &values[3]);
  }
  void Fill(const double* source) { std::copy(source, source + kLevels, values); }
};

// ParameterEstimatesSCBP: one row per regressor and regime of each chosen
// model.
class BreakEstimatesWriter {
 public:
  // Both arguments are kept as references and must outlive the writer.
  BreakEstimatesWriter(nuv::ScbpProblem& problem, const BreakEstimatesInput& input)
      : problem_(problem), in_(input) {
    p_ = problem.fixed_count;
    q_ = problem.changing_count;
    // Parameter slots reserved per model, sized for the largest break count so that model l starts
    // at l * w_. With p_ = 1, q_ = 2 and max_breaks = 3 that is 1 + 2 * 4 = 9, and model 2 starts
    // at 18.
    w_ = p_ + q_ * (problem.max_breaks + 1);
  }

  void Write(nuv::OutputManager* manager, const BreakModelChoice& choice) {
    DataTableWriter table(manager, "ParameterEstimatesSCBP", CatalogueOutputText(messages::kEstimatesLabel));
    if (!table.created()) return;
    DefineColumns(table);
    table.Bind("ParameterEstimatesSCBP");
    // The range is inclusive; if last is below first, the table has columns but no rows.
    for (std::int32_t l = choice.first; l <= choice.last; ++l) WriteModel(table, l);
    table.Finish();
  }

 private:
  void DefineColumns(DataTableWriter& table) {
    table.IntegerColumn("M", &breaks_, kBreakCountWidth);
    table.IntegerColumn("Regime", &regime_, kBreakCountWidth);
    variable_length_ = std::clamp(std::max(in_.name_print_width, in_.longest_regressor_name), 1,
                                  kLongestVariableColumn);
    table.CharacterColumn("Variable", variable_, variable_length_);
    classes_.DefineColumns(table, in_.class_columns);
    table.TemplateNumericColumn("DF", &df_);
    table.NumericColumn("Estimate", &estimate_, kEstimateWidth, kAutomaticDecimalsShort);
    table.NumericColumn("StdErr", &std_err_, kEstimateWidth, kAutomaticDecimalsShort);
    table.NumericColumn("tValue", &t_value_, kEstimateWidth, kAutomaticDecimalsShort);
    table.TemplateNumericColumn("Probt", &probt_);
    // Entry 0, which WriteRegime skips under noint, has no say in whether the Label column exists.
    // One label on another regressor is enough to create it.
    label_wanted_ = false;
    for (std::size_t e = 1; e < in_.regressors.size(); ++e) {
      label_wanted_ = label_wanted_ ||
                      !InputVariableLabel(in_.input_data_set, TrimBlanks(in_.regressors[e].name)).empty();
    }
    if (label_wanted_) {
      label_length_ = std::max(in_.label_print_width, 1);
      for (const RegressorRowInput& regressor : in_.regressors) {
        label_length_ = std::max(
            label_length_, static_cast<std::int32_t>(
                               InputVariableLabel(in_.input_data_set, TrimBlanks(regressor.name)).size()));
      }
      // The column may not be wider than the buffer behind it.
      label_length_ = std::min(label_length_, static_cast<std::int32_t>(kLabelCellSize));
      table.CharacterColumn("Label", label_, label_length_);
    }
    table.EndColumns();
  }

  void WriteModel(DataTableWriter& table, std::int32_t l) {
    const std::int64_t base = static_cast<std::int64_t>(l) * w_;
    // A model with l breaks has l + 1 regimes and fills just the front of its slots: with p_ = 1,
    // q_ = 2 and l = 1, 5 of them.
    const std::int32_t count = p_ + q_ * (l + 1);
    for (std::int32_t i = 0; i < count; ++i) {
      double& e = problem_.estimates[sizes::Count(base + i)];
      // Done in place before the rows are written, so that the sign tests in ApplyCellRules see an
      // exact 0 and do not report a signed t value for rounding noise.
      if (std::isfinite(e) && !nuv::IsMissing(e) && std::abs(e) < kNegligibleBreakEstimate) e = 0;
    }
    // Regime 0 holds the p_ parameters common to all regimes; regimes 1 to l + 1 hold the changing
    // ones.
    for (std::int32_t r = 0; r <= l + 1; ++r) WriteRegime(table, l, r, base);
  }

  // Walks the regressors with k counting the parameters passed so far; the first p_ are the fixed
  // ones. Regime 0 prints until k reaches p_, and later regimes skip until then. A regressor
  // without a parameter is printed but does not advance k, so it appears in whichever part the
  // walk has reached.
  void WriteRegime(DataTableWriter& table, std::int32_t l, std::int32_t r, std::int64_t base) {
    std::int32_t k = 0;
    const std::size_t first = in_.noint ? 1 : 0;
    for (std::size_t e = first; e < in_.regressors.size(); ++e) {
      // With no fixed parameters this ends regime 0 at once, so it has no rows.
      if (r == 0 && k >= p_) break;
      const RegressorRowInput& regressor = in_.regressors[e];
      if (regressor.mark == ParameterMark::Absent) continue;
      const bool carries = regressor.mark != ParameterMark::NoParameter;
      if (r >= 1 && k < p_) {
        if (carries) ++k;
        continue;
      }
      breaks_ = l;
      regime_ = r;
      FillTextCell(variable_, static_cast<std::int32_t>(kVariableCellSize), regressor.name);
      classes_.Fill(in_.class_columns, regressor.class_levels);
      // Defaults for a regressor without a parameter, and for a parameter whose standard error is
      // missing. They also clear what the previous row left in the cells.
      df_ = 0;
      estimate_ = 0;
      std_err_ = t_value_ = probt_ = nuv::kOrdinaryMissing;
      // k already includes the p_ fixed parameters, so each regime after the first adds q_. With
      // p_ = 1 and q_ = 2, the first changing parameter (k = 1) of regime 2 is at base + 1 + 2 =
      // base + 3.
      if (carries) ApplyCellRules(base + (r == 0 ? k : k + (r - 1) * q_), l);
      if (label_wanted_) {
        std::memset(label_, ' ', kLabelCellSize);
        // Without noint, a row met while k is still 0 keeps the blank label; with noint the
        // position is at least 1, so the label is looked up for every row.
        const std::int32_t position = k + (in_.noint ? 1 : 0);
        if (position >= 1) {
          FillTextCell(label_, label_length_,
                       InputVariableLabel(in_.input_data_set, TrimBlanks(regressor.name)));
        }
      }
      // Advanced last, because the slot index and the label position above need the count before
      // this parameter.
      if (carries) ++k;
      table.Row();
    }
  }

  // Fills the cells of one parameter from its status and standard error. Status 'B' or '1' shows
  // the estimate, any other status shows 0. The paths that end without a usable standard error
  // also store a missing value back into the problem.
  void ApplyCellRules(std::int64_t i, std::int32_t l) {
    const double e = problem_.estimates[sizes::Count(i)];
    double& s = problem_.std_errors[sizes::Count(i)];
    const char status = problem_.param_status[sizes::Count(i)];
    if (nuv::IsMissing(s) || !std::isfinite(s)) return;  // the row keeps its cleared values
    // Guarded so that a zero or negative standard error never becomes a divisor.
    const double t = s > 0 ? e / s : nuv::kOrdinaryMissing;
    const std::int32_t dfe = problem_.dfe[sizes::Count(l)];
    if (status == 'B' || status == '1') {
      df_ = status == 'B' ? kDependentDf : 1;
      estimate_ = e;
      if (s > 0) {
        std_err_ = s;
        t_value_ = t;
        // The function takes the square of t, so the sign is dropped here. A missing result is
        // passed on as it is, while a negative one is replaced by an ordinary missing value.
        const double pvalue = TwoSidedTPValue(t * t, dfe);
        probt_ = !nuv::IsMissing(pvalue) && pvalue < 0 ? nuv::kOrdinaryMissing : pvalue;
        return;
      }
      // A zero standard error counts as an exact result only if error degrees of freedom are left.
      // An estimate of 2 then gets kPositiveOverZero and p-value 0; an estimate of 0 gets missing
      // for both.
      if (s == 0 && in_.ols_error_df >= 1) {
        std_err_ = 0;
        t_value_ = e < 0 ? kNegativeOverZero : (e > 0 ? kPositiveOverZero : nuv::kOrdinaryMissing);
        probt_ = e == 0 ? nuv::kOrdinaryMissing : 0;
        return;
      }
    } else {
      df_ = 0;
      estimate_ = 0;
    }
    // No value: status '0', a negative standard error, or 0 without error
    // degrees of freedom.
    std_err_ = t_value_ = probt_ = nuv::kOrdinaryMissing;
    s = nuv::kOrdinaryMissing;
  }

  nuv::ScbpProblem& problem_;
  const BreakEstimatesInput& in_;
  std::int32_t p_ = 0, q_ = 0, w_ = 0;
  std::int32_t breaks_ = 0, regime_ = 0;
  char variable_[kVariableCellSize] = {};
  std::int32_t variable_length_ = 1;
  ClassLevelCells classes_;
  double df_ = 0, estimate_ = 0, std_err_ = 0, t_value_ = 0, probt_ = 0;
  bool label_wanted_ = false;
  char label_[kLabelCellSize] = {};
  std::int32_t label_length_ = 1;
};

}  // namespace

// The named criteria are handled in the switch. Otherwise a non-negative print_choice is itself a
// break count, and the remaining negative values select every model from 0 to max_breaks.
BreakModelChoice ChooseBreakModels(const nuv::ScbpProblem& problem) {
  const std::int32_t m = problem.max_breaks;
  BreakModelChoice choice;
  auto single = [&choice](std::int32_t l) {
    choice.first = l;
    choice.last = l;
  };
  auto smallest = [m](const double* values) {
    std::int32_t best = 0;
    for (std::int32_t l = 1; l <= m; ++l) {
      // Strict comparison keeps the fewer breaks on a tie: values 5.0, 4.2, 4.2 give 1. A NaN
      // after the first entry is never chosen, since the comparison is false.
      if (values[l] < values[best]) best = l;
    }
    return best;
  };
  switch (problem.print_choice) {
    case nuv::kScbpPrintLwz:
      single(smallest(problem.lwz));
      return choice;
    case nuv::kScbpPrintBic:
      single(smallest(problem.bic));
      return choice;
    case nuv::kScbpPrintSequential:
      // Stops at the first count whose test for a further break is not significant; a missing
      // probability also stops. With seq_alpha 0.05 and probabilities 0.01, 0.03, 0.20 the choice
      // is 2.
      for (std::int32_t l = 0; l <= m; ++l) {
        const double p = problem.seqf_prob[l];
        if (nuv::IsMissing(p) || std::isnan(p) || p > problem.seq_alpha) {
          single(l);
          return choice;
        }
      }
      // Every test was significant, so the largest model is taken and the flag tells the caller
      // that no stopping point was found.
      single(m);
      choice.no_sequential_stop = true;
      return choice;
    case nuv::kScbpPrintNone:
      return choice;
    default:
      break;
  }
  if (problem.print_choice >= 0) {
    // A count above max_breaks leaves the choice at its defaults.
    if (problem.print_choice <= m) single(problem.print_choice);
    return choice;
  }
  choice.first = 0;
  choice.last = m;
  return choice;
}

// Writes two independent tables. The inner scope ends the first writer before the second is
// created, and failing to create the first does not prevent the second.
void WriteBreakFitSummary(nuv::OutputManager* manager, const nuv::ScbpProblem& problem) {
  const std::int32_t m = problem.max_breaks;
  {
    std::int32_t breaks = 0, dfe = 0;
    double ssr = 0, mse = 0, bic = 0, lwz = 0;
    DataTableWriter table(manager, "FitSummarySCBP", CatalogueOutputText(messages::kFitSummaryLabel));
    if (table.created()) {
      table.IntegerColumn("M", &breaks, kBreakCountWidth);
      StatisticColumn(table, "SSR", &ssr);
      table.IntegerColumn("DFE", &dfe, kDateWidth);
      StatisticColumn(table, "MSE", &mse);
      StatisticColumn(table, "BIC", &bic);
      StatisticColumn(table, "LWZ", &lwz);
      table.EndColumns();
      table.Bind("FitSummarySCBP");
      for (std::int32_t l = 0; l <= m; ++l) {
        breaks = l;
        ssr = problem.ssr[l];
        bic = problem.bic[l];
        lwz = problem.lwz[l];
        dfe = problem.dfe[l];
        // Missing when there are no error degrees of freedom to divide by or the sum of squares is
        // unusable.
        mse = dfe < 1 || !std::isfinite(ssr) || nuv::IsMissing(ssr) ? nuv::kOrdinaryMissing : ssr / dfe;
        table.Row();
      }
      table.Finish();
    }
  }
  std::int32_t breaks = 0, index = 0, date = 0;
  std::int32_t bounds[2 * kLevels] = {};
  DataTableWriter table(manager, "BreakDatesSCBP", CatalogueOutputText(messages::kBreakDatesLabel));
  if (!table.created()) return;
  table.IntegerColumn("M", &breaks, kBreakCountWidth);
  table.IntegerColumn("I", &index, kBreakCountWidth);
  table.IntegerColumn("T", &date, kDateWidth);
  // Lower and upper bounds alternate, level by level; the loop below fills bounds[2 * k] and
  // bounds[2 * k + 1] in this same order.
  const char* names[2 * kLevels] = {"LB10", "UB10", "LB5", "UB5", "LB2P5", "UB2P5", "LB1", "UB1"};
  for (int c = 0; c < 2 * kLevels; ++c) table.IntegerColumn(names[c], &bounds[c], kDateWidth);
  table.EndColumns();
  table.Bind("BreakDatesSCBP");
  for (std::int32_t l = 1; l <= m; ++l) {
    for (std::int32_t j = 1; j <= l; ++j) {
      breaks = l;
      index = j;
      // A count the extension could not place (no date) has no row.
      const std::int32_t end = problem.break_dates[sizes::Count(static_cast<std::int64_t>(l) * m + j - 1)];
      if (end < 0) continue;
      // Stored dates count from 0, printed ones from 1; the bounds are shifted in the same way.
      date = end + 1;
      // The bounds have one block of m entries per level, four blocks per break count. With m = 3,
      // l = 2 and j = 1, b is 24 and the second level is read at 27. The literal 4 must equal
      // kLevels.
      const std::int64_t b = 4 * static_cast<std::int64_t>(l) * m + j - 1;
      for (int k = 0; k < kLevels; ++k) {
        bounds[2 * k] = problem.ci_lower[sizes::Count(b + static_cast<std::int64_t>(k) * m)] + 1;
        bounds[2 * k + 1] = problem.ci_upper[sizes::Count(b + static_cast<std::int64_t>(k) * m)] + 1;
      }
      table.Row();
    }
  }
  table.Finish();
}

// Writes four tables that reuse the same cells, each binding them anew. The first three are
// skipped singly when they cannot be created; the last one just returns.
void WriteBreakTests(nuv::OutputManager* manager, const nuv::ScbpProblem& problem) {
  const std::int32_t m = problem.max_breaks;
  const std::int32_t levels = problem.test_level_count;
  std::int32_t breaks = 0, new_break = 0;
  double stat = 0, prob = 0, alpha = 0, cv = 0;
  CriticalCells critical;
  {
    DataTableWriter table(manager, "SupFSCBP", CatalogueOutputText(messages::kSupFLabel));
    if (table.created()) {
      table.IntegerColumn("M", &breaks, kBreakCountWidth);
      StatisticColumn(table, "Stat", &stat);
      StatisticColumn(table, "Prob", &prob);
      critical.Define(table);
      table.EndColumns();
      table.Bind("SupFSCBP");
      for (std::int32_t l = 1; l <= m; ++l) {
        breaks = l;
        stat = problem.supf_stat[l - 1];
        prob = problem.supf_prob[l - 1];
        // Rows start at one break, hence l - 1. They lie test_level_count apart while Fill copies
        // kLevels values, so the two counts must agree.
        critical.Fill(problem.supf_cv + static_cast<std::ptrdiff_t>(l - 1) * levels);
        table.Row();
      }
      table.Finish();
    }
  }
  {
    DataTableWriter table(manager, "UDmaxFSCBP", CatalogueOutputText(messages::kUdmaxLabel));
    if (table.created()) {
      table.IntegerColumn("M", &breaks, kBreakCountWidth);
      StatisticColumn(table, "Stat", &stat);
      StatisticColumn(table, "Prob", &prob);
      critical.Define(table);
      table.EndColumns();
      table.Bind("UDmaxFSCBP");
      breaks = m;
      stat = problem.udmax_stat[0];
      prob = problem.udmax_prob[0];
      critical.Fill(problem.udmax_cv);
      table.Row();
      table.Finish();
    }
  }
  {
    DataTableWriter table(manager, "WDmaxFSCBP", CatalogueOutputText(messages::kWdmaxLabel));
    if (table.created()) {
      table.IntegerColumn("M", &breaks, kBreakCountWidth);
      CriticalColumn(table, "ALPHA", &alpha);
      StatisticColumn(table, "Stat", &stat);
      StatisticColumn(table, "Prob", &prob);
      CriticalColumn(table, "CV", &cv);
      table.EndColumns();
      table.Bind("WDmaxFSCBP");
      // One row per level, because the statistic and its probability differ by level as well as
      // the critical value.
      for (std::int32_t i = 0; i < levels; ++i) {
        breaks = m;
        alpha = problem.test_levels[i];
        stat = problem.wdmax_stat[i];
        prob = problem.wdmax_prob[i];
        cv = problem.wdmax_cv[i];
        table.Row();
      }
      table.Finish();
    }
  }
  DataTableWriter table(manager, "SeqFSCBP", CatalogueOutputText(messages::kSequentialLabel));
  if (!table.created()) return;
  table.IntegerColumn("M", &breaks, kBreakCountWidth);
  table.IntegerColumn("NEWBREAK", &new_break, kNewBreakWidth);
  StatisticColumn(table, "Stat", &stat);
  StatisticColumn(table, "Prob", &prob);
  critical.Define(table);
  table.EndColumns();
  table.Bind("SeqFSCBP");
  for (std::int32_t l = 0; l <= m; ++l) {
    // No regime of the l-break model could take another break: no test.
    if (problem.seq_break[l] < 0) continue;
    breaks = l;
    // The stored index counts from 0. Unlike the SupF arrays, the sequential arrays are indexed by
    // l itself, since they begin with the model without breaks.
    new_break = problem.seq_break[l] + 1;
    stat = problem.seqf_stat[l];
    prob = problem.seqf_prob[l];
    critical.Fill(problem.seqf_cv + static_cast<std::ptrdiff_t>(l) * levels);
    table.Row();
  }
  table.Finish();
}

void WriteBreakEstimates(nuv::OutputManager* manager, nuv::ScbpProblem& problem,
                         const BreakEstimatesInput& input, const BreakModelChoice& choice) {
  BreakEstimatesWriter(problem, input).Write(manager, choice);
}

}  // namespace kestrel
