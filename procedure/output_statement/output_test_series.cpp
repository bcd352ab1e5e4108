#include "procedure/output_statement/output_test_series.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "diagnostics/recursive_residuals.h"
#include "diagnostics/residual_output_kinds.h"
#include "diagnostics/series_test_request.h"
#include "interface/kestrel_options.h"
#include "kernels/vector_kernels.h"
#include "module/host/catalogue_messages.h"
#include "module/host/completion.h"
#include "module/host/data_sets.h"
#include "module/host/debug_assert.h"
#include "module/host/messages.h"
#include "module/sizes.h"
#include "outputs/output_pass.h"
#include "procedure/fit_report/series_test_run.h"
#include "procedure/model_data/model_rows.h"
#include "procedure/model_slots/model_slot_table.h"
#include "procedure/output_statement/output_row_layout.h"
#include "procedure/residual_series/residual_fit_view.h"
#include "procedure/residual_series/residual_rows.h"
#include "procedure/run_state.h"
#include "procedure/settings/option_access.h"
#include "procedure/table_columns/significance_levels.h"

namespace kestrel {

namespace {

namespace status = series_test_status;
namespace el = output_element;

constexpr double kCusumLevels[] = {0.01, 0.05, 0.1};

std::string CatalogName(CatalogueMessage<> name_message) {
  char buffer[64] = {};
  const int length = FormatCatalogueMessage(buffer, static_cast<int>(sizeof buffer), name_message);
  const auto used = static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(sizeof buffer) - 1));
  std::string text(buffer, used > 0 ? used : std::strlen(buffer));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void NameMessage(CatalogueMessage<message_argument::Text> message, const std::string& name) {
  IssueMessage(message, MessageText{static_cast<int>(name.size()), name.c_str()});
}

// One member of a group: its option and the name its messages use.
struct SeriesMember {
  int slot;
  std::string name;
};

// The significance level of the bounds: ALPHACSM= when it is one of the
// tabulated levels, else 0.05 with a warning.
double BoundsLevel(const nuv::ParsedStatement& output, bool bounds_given) {
  constexpr double kDefaultLevel = kestrel_options::output_default::kAlphacsm;
  if (!bounds_given) return kDefaultLevel;
  const double a = GetAlphaCsm(output);
  for (double level : kCusumLevels) {
    if (DiffersRelatively(a, level) == 0) return a;
  }
  IssueMessage(messages::kAlphaReplaced, kDefaultLevel);
  return kDefaultLevel;
}

// The estimation rows where the fit keeps them in memory in the very
// layout the test series read (KESTREL, the regression columns of the fit
// with the intercept among them, then the response; no HETERO values, no
// centring): the span of the estimation rows, else empty.
std::span<const double> EstimationRowsAsKept(const StepRunState& step_run, ModelStatementSlot* slot,
                                             const FittedModel& fitted, std::int32_t regressors) {
  const std::size_t columns = fitted.regression().size();
  if (!IsMainProcedure(step_run) || slot == nullptr || fitted.center || columns != sizes::Count(regressors) ||
      sizes::Count(ModelRowValueCount(*slot)) != columns + 1 || fitted.leading_rows < 0 || fitted.span < 0) {
    return {};
  }
  const std::span<const double> kept = ModelRowsAsDelivered(*slot);
  const std::size_t width = columns + 1;
  const std::size_t first = sizes::Count(fitted.leading_rows) * width;
  const std::size_t size = sizes::Count(fitted.span) * width;
  if (kept.size() < first + size) return {};
  return kept.subspan(first, size);
}

// The estimation rows (regression columns of the fit, then the response),
// one row per row of the estimation span, into `rows`; the number of rows.
std::int32_t GatherEstimationRows(RunState& run, const FittedModel& fitted, std::int32_t regressors,
                                  std::vector<double>& rows) {
  ResidualRowReader reader(run, ResidualViewOf(fitted));
  reader.StartFrom(ResidualRowReader::Origin::kKeptRows, true);
  const auto columns = fitted.regression().size();
  std::vector<double> row(std::max<std::size_t>(sizes::Count(reader.Width()), columns + 1), 0.0);
  const std::size_t width = sizes::Count(regressors) + 1;
  const std::size_t first = columns - sizes::Count(regressors);
  rows.clear();
  rows.reserve(sizes::Count(std::max(fitted.span, 0)) * width);
  std::int32_t gathered = 0;
  while (gathered < fitted.span && reader.Next(row)) {
    rows.insert(rows.end(), row.begin() + static_cast<std::ptrdiff_t>(first),
                row.begin() + static_cast<std::ptrdiff_t>(first) + regressors);
    double response = row[columns];
    if (fitted.center && !IsNonFinite(response)) response -= fitted.response_mean;
    rows.push_back(response);
    ++gathered;
  }
  return gathered;
}

// `run`: the model part (its SINGULAR= is the tests' tolerance).
SeriesTestRequest BaseRequest(const ModelRunState& run, std::span<const double> row_buffer, std::int32_t rows,
                              std::int32_t regressors, double level) {
  SeriesTestRequest request;
  request.rows_in_memory = true;
  request.row_buffer = row_buffer;
  request.nobs = rows;
  request.regressor_count = regressors;
  request.response_count = 1;
  request.residual_output.alpha = level;
  request.tolerance = run.singular > 0 ? run.singular : kestrel_options::model_default::kSingularSeriesTests;
  return request;
}

}  // namespace

bool OutputTestSeries::Prepare(RunState& run, const nuv::ParsedStatement& output, const FittedModel& fitted) {
  using namespace output_slot;
  const auto given = [&](int slot) { return SlotPresent(output, slot); };
  const bool blus = given(kBlus);
  const bool recursive = given(kRecres) || given(kRecpev);
  const bool cusum = given(kCusum) || given(kCusumub) || given(kCusumlb);
  const bool squares = given(kCusumsq) || given(kCusumsqub) || given(kCusumsqlb);
  wanted_ = blus || recursive || cusum || squares;
  if (!wanted_) return true;

  const std::string blus_name = CatalogName(messages::kBlusName);
  const std::string cusum_name = CatalogName(messages::kCusumName);
  const std::string squares_name = CatalogName(messages::kCusumSquaresName);
  const std::vector<SeriesMember> members = {{kBlus, blus_name},
                                             {kCusum, cusum_name},
                                             {kCusumub, "CUSUM upper bound"},
                                             {kCusumlb, "CUSUM lower bound"},
                                             {kRecres, "RECRES"},
                                             {kRecpev, "RECPEV"},
                                             {kCusumsq, squares_name},
                                             {kCusumsqub, "CUSUMSQ upper bound"},
                                             {kCusumsqlb, "CUSUMSQ lower bound"}};
  const auto report = [&](std::initializer_list<int> slots,
                          CatalogueMessage<message_argument::Text> message) {
    for (const SeriesMember& m : members) {
      if (given(m.slot) && std::find(slots.begin(), slots.end(), m.slot) != slots.end()) {
        NameMessage(message, m.name);
      }
    }
  };

  const double level = BoundsLevel(
      output, given(kCusumub) || given(kCusumlb) || given(kCusumsqub) || given(kCusumsqlb));
  const auto regressors = static_cast<std::int32_t>(fitted.regression().size()) -
                          (fitted.no_intercept ? 1 : 0);
  if (regressors <= 0) {
    report({kBlus, kCusum, kCusumub, kCusumlb, kRecres, kRecpev, kCusumsq, kCusumsqub, kCusumsqlb},
           messages::kTestNotComputed);
    return true;
  }
  // The rows where the fit keeps them, else gathered once for the passes.
  std::vector<double> gathered;
  std::span<const double> estimation_rows = EstimationRowsAsKept(
      run, ModelSlotAt(run, run.current_model_index), fitted, regressors);
  if (!estimation_rows.empty()) {
    rows_ = fitted.span;
  } else {
    rows_ = GatherEstimationRows(run, fitted, regressors, gathered);
    estimation_rows = gathered;
  }
  const std::size_t n = sizes::Count(rows_);

  if (blus) {
    // Written whole when computed; unread otherwise.
    blus_.Allocate(n);
    SeriesTestRequest request = BaseRequest(run, estimation_rows, rows_, regressors, level);
    request.test_kind = SeriesTestKind::kBlusResiduals;
    request.residual_output.output_series = blus_.Span();
    const series_test_status::Status outcome = RunSeriesTestIssuingFindings(request);
    blus_active_ = outcome == status::kSuccess;
    if (!blus_active_)
      report({kBlus}, outcome == status::kTooFewComplete ? messages::kOutputSeriesTooFewObservations
                                                         : messages::kOutputSeriesCollinear);
  }
  if (!recursive && !cusum && !squares) return true;
  double tolerance = run.singular > 0 ? run.singular : kestrel_options::model_default::kSingularSeriesTests;
  if (IsNonFinite(tolerance)) tolerance = kestrel_options::model_default::kSingularSeriesTests;
  const bool pass_ok = RunRecursivePass(estimation_rows, regressors, tolerance, given(kRecpev));
  const StabilityLevel stability = StabilityLevelOf(level);
  if (recursive || cusum) {
    std::int32_t recursive_status = summary_.status;
    if (cusum && pass_ok) {
      // CUSUM needs two residuals for their standard deviation.
      if (summary_.residual_count > 1) {
        cusum_.emplace(summary_, regressors, stability);
      } else {
        recursive_status = status::kTooFewComplete;
      }
    }
    const bool ok = recursive_status == status::kSuccess;
    const bool too_few = recursive_status == status::kTooFewComplete;
    // Enough rows for the recursive residuals but not for CUSUM (a single
    // residual): the residuals stay.
    const bool residuals_stand = too_few && fitted.observations > regressors;
    recursive_active_ = ok || residuals_stand;
    cusum_active_ = ok && cusum;
    if (!ok) {
      report({kCusum, kCusumub, kCusumlb},
             too_few ? messages::kOutputSeriesTooFewObservations : messages::kTestNotComputed);
      if (!too_few) report({kRecres, kRecpev}, messages::kTestNotComputed);
      if (too_few && !residuals_stand) report({kRecres, kRecpev}, messages::kOutputSeriesTooFewObservations);
    }
  }
  if (squares) {
    squares_active_ = pass_ok;
    if (pass_ok) {
      squares_.emplace(summary_, regressors, stability);
    } else {
      report({kCusumsq, kCusumsqub, kCusumsqlb}, summary_.status == status::kTooFewComplete
                                                     ? messages::kOutputSeriesTooFewObservations
                                                     : messages::kTestNotComputed);
    }
  }
  return true;
}

// The one pass of rank-one updates behind RECRES, RECPEV, CUSUM and CUSUMSQ;
// true when it reached the end of the rows with at least one residual.
bool OutputTestSeries::RunRecursivePass(std::span<const double> rows, std::int32_t regressors,
                                        double tolerance, bool variance_factors) {
  const std::size_t n = sizes::Count(rows_);
  residuals_.Allocate(n);
  if (variance_factors) variance_factors_.Allocate(n);
  RecursiveResidualWork work(regressors);
  if (rows.empty()) {
    // No rows at all: the series cannot be computed (as the test engine
    // refuses a request without rows), which is not "too few".
    summary_ = RecursiveResidualSummary{};
    summary_.status = status::kNoRows;
    return false;
  }
  summary_ = ComputeRecursiveResiduals({rows, regressors, tolerance}, work,
                                       {residuals_.Span(), variance_factors_.Span(), {}, {}});
  // A pass that did not succeed computed no residual (too few rows) or
  // stopped early, leaving rows unwritten: none of its values is left
  // undefined.
  if (summary_.status != status::kSuccess) {
    FillDoubles(residuals_.Span(), MissingValue());
    if (!variance_factors_.empty()) FillDoubles(variance_factors_.Span(), MissingValue());
  }
  next_index_ = 0;
  running_sum_ = 0;
  running_sum_square_ = 0;
  return summary_.status == status::kSuccess;
}

void OutputTestSeries::AdvanceRunningSums(std::int32_t index) {
  if (index < next_index_) {
    next_index_ = 0;
    running_sum_ = 0;
    running_sum_square_ = 0;
  }
  const std::span<const double> w = residuals_.Span();
  for (; next_index_ <= index; ++next_index_) {
    const double value = w[sizes::Count(next_index_)];
    if (IsMissingValue(value)) continue;
    running_sum_ += value;
    running_sum_square_ += value * value;
  }
}

void OutputTestSeries::Fill(std::int32_t index, std::span<double> row) {
  if (!wanted_ || index < 0 || index >= rows_) return;
  const auto i = sizes::Count(index);
  if (blus_active_) row[el::kBlus] = blus_.Span()[i];
  if (residuals_.empty()) return;
  const double w = residuals_.Span()[i];
  if (recursive_active_) {
    row[el::kRecres] = w;
    if (!variance_factors_.empty()) row[el::kRecpev] = variance_factors_.Span()[i];
  }
  if (!cusum_active_ && !squares_active_) return;
  AdvanceRunningSums(index);
  // A row without a recursive residual has no CUSUM values either.
  if (IsMissingValue(w)) return;
  if (cusum_active_) {
    const double bound = cusum_->Bound(i);
    row[el::kCusum] = cusum_->Value(running_sum_);
    row[el::kCusumub] = bound;
    row[el::kCusumlb] = -bound;
  }
  if (squares_active_) {
    row[el::kCusumsq] = squares_->Value(running_sum_square_);
    row[el::kCusumsqub] = squares_->Upper(i);
    row[el::kCusumsqlb] = squares_->Lower(i);
  }
}

}  // namespace kestrel
