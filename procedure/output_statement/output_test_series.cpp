#include "procedure/output_statement/output_test_series.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "diagnostics/recursive_residuals.h"
#include "diagnostics/residual_series_tests.h"
#include "diagnostics/series_test_request.h"
#include "kernels/vector_kernels.h"
#include "module/host/catalogue_messages.h"
#include "module/host/completion.h"
#include "module/host/data_sets.h"
#include "module/host/debug_assert.h"
#include "module/host/messages.h"
#include "module/sizes.h"
#include "outputs/output_pass.h"
#include "procedure/messages/reported_messages.h"
#include "procedure/output_statement/output_row_layout.h"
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
  if (!bounds_given) return kDefaultSignificanceLevel;
  const double a = GetAlphaCsm(output);
  for (double level : kCusumLevels) {
    if (DiffersRelatively(a, level) == 0) return a;
  }
  IssueMessage(messages::kAlphaReplaced, kDefaultSignificanceLevel);
  return kDefaultSignificanceLevel;
}

// The estimation rows (regression columns of the fit, then the response),
// one row per row of the estimation span, into `rows`; the number of rows.
std::int32_t GatherEstimationRows(RunState& run, const FittedModel& fitted, std::int32_t regressors,
                                  std::vector<double>& rows) {
  ResidualRowReader reader(run, fitted);
  reader.StartFrom(ResidualRowReader::Origin::kKeptRows, true);
  const auto columns = fitted.regression.size();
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

// The CUSUM of squares from the recursive residuals that the kind 6 pass
// left (kRecursiveResidualRecord values per row, the residual first), when
// that pass reached the end of the rows: the running sums of the squared
// residuals in row order (the additions of the engine's own pass, so the
// same values), then the engine's scaling. Saves a second pass of rank-one
// updates over the rows. False when the pass stopped early or left fewer
// than one residual: the engine then runs kind 7 itself.
bool SquaresFromRecursiveResiduals(std::span<const double> recursive, std::int32_t recursive_status,
                                   std::int32_t regressors, double level, std::span<double> out) {
  const std::size_t n = out.size() / sizes::Count(kCusumSquaresRecord);
  KESTREL_ASSERT(recursive.size() == n * sizes::Count(kRecursiveResidualRecord));
  if (recursive_status != status::kSuccess && recursive_status != status::kTooFewComplete) return false;
  const double missing = MissingValue();
  RecursiveResidualSummary summary;
  std::vector<double> sums(n, missing), upper(n, missing), lower(n, missing);
  for (std::size_t t = 0; t < n; ++t) {
    const double w = recursive[t * sizes::Count(kRecursiveResidualRecord)];
    if (IsMissingValue(w)) continue;
    summary.sum_of_squares += w * w;
    summary.residual_count += 1;
    sums[t] = summary.sum_of_squares;
  }
  if (summary.residual_count < 1) return false;
  ScaleCusumSquares(summary, regressors, StabilityLevelOf(level), {sums, upper, lower});
  for (std::size_t t = 0; t < n; ++t) {
    double* record = &out[t * sizes::Count(kCusumSquaresRecord)];
    record[0] = sums[t];
    record[1] = upper[t];
    record[2] = lower[t];
  }
  return true;
}

SeriesTestRequest BaseRequest(RunState& run, std::span<double> row_buffer, std::int32_t rows,
                              std::int32_t regressors, double level) {
  SeriesTestRequest request;
  request.print_messages = true;
  request.messages = LogMessageSink();
  request.rows_in_memory = true;
  request.row_buffer = row_buffer;
  request.nobs = rows;
  request.regressor_count = regressors;
  request.response_count = 1;
  request.alpha = level;
  request.tolerance = run.singular > 0 ? run.singular : kDefaultTestTolerance;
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
  const auto regressors = static_cast<std::int32_t>(fitted.regression.size()) - (fitted.no_intercept ? 1 : 0);
  if (regressors <= 0) {
    report({kBlus, kCusum, kCusumub, kCusumlb, kRecres, kRecpev, kCusumsq, kCusumsqub, kCusumsqlb},
           messages::kTestNotComputed);
    return true;
  }
  // The rows stay in memory for the three kinds (one gathering pass).
  std::vector<double> estimation_rows;
  rows_ = GatherEstimationRows(run, fitted, regressors, estimation_rows);
  const std::size_t n = sizes::Count(rows_);

  if (blus) {
    blus_.assign(n, MissingValue());
    SeriesTestRequest request = BaseRequest(run, estimation_rows, rows_, regressors, level);
    request.test_kind = SeriesTestKind::kBlusResiduals;
    request.output_series = blus_;
    RunSeriesTest(request);
    blus_active_ = request.status == status::kSuccess;
    if (!blus_active_)
      report({kBlus}, request.status == status::kTooFewComplete ? messages::kOutputSeriesTooFewObservations
                                                                : messages::kOutputSeriesCollinear);
  }
  std::int32_t recursive_status = status::kNotBuilt;
  if (recursive || cusum) {
    recursive_.assign(n * sizes::Count(kRecursiveResidualRecord), MissingValue());
    SeriesTestRequest request = BaseRequest(run, estimation_rows, rows_, regressors, level);
    request.test_kind = SeriesTestKind::kRecursiveResiduals;
    if (!cusum) request.variant = given(kRecres) && given(kRecpev) ? 3 : given(kRecres) ? 1 : 2;
    request.output_series = recursive_;
    RunSeriesTest(request);
    recursive_status = request.status;
    const bool ok = request.status == status::kSuccess;
    const bool too_few = request.status == status::kTooFewComplete;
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
    cusum_squares_.assign(n * sizes::Count(kCusumSquaresRecord), MissingValue());
    if (SquaresFromRecursiveResiduals(recursive_, recursive_status, regressors, level, cusum_squares_)) {
      squares_active_ = true;
      return true;
    }
    SeriesTestRequest request = BaseRequest(run, estimation_rows, rows_, regressors, level);
    request.test_kind = SeriesTestKind::kCusumOfSquares;
    request.output_series = cusum_squares_;
    RunSeriesTest(request);
    squares_active_ = request.status == status::kSuccess;
    if (!squares_active_) {
      report({kCusumsq, kCusumsqub, kCusumsqlb}, request.status == status::kTooFewComplete
                                                     ? messages::kOutputSeriesTooFewObservations
                                                     : messages::kTestNotComputed);
    }
  }
  return true;
}

void OutputTestSeries::Fill(std::int32_t index, std::span<double> row) const {
  if (!wanted_ || index < 0 || index >= rows_) return;
  const auto i = sizes::Count(index);
  if (blus_active_) row[el::kBlus] = blus_[i];
  if (recursive_active_ || cusum_active_) {
    const double* r = &recursive_[i * sizes::Count(kRecursiveResidualRecord)];
    if (recursive_active_) {
      row[el::kRecres] = r[0];
      row[el::kRecpev] = r[1];
    }
    if (cusum_active_) {
      row[el::kCusum] = r[2];
      row[el::kCusumub] = r[3];
      row[el::kCusumlb] = r[4];
    }
  }
  if (squares_active_) {
    const double* s = &cusum_squares_[i * sizes::Count(kCusumSquaresRecord)];
    row[el::kCusumsq] = s[0];
    row[el::kCusumsqub] = s[1];
    row[el::kCusumsqlb] = s[2];
  }
}

}  // namespace kestrel
