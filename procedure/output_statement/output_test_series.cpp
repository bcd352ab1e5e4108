#include "procedure/output_statement/output_test_series.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "diagnostics/residual_series_tests.h"
#include "diagnostics/series_test_request.h"
#include "kernels/vector_kernels.h"
#include "module/host/completion.h"
#include "module/host/data_sets.h"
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

constexpr int kAlphaReplacedMessage = 321;
constexpr int kTooFewMessage = 322;
constexpr int kNotComputableMessage = 334;
constexpr int kCollinearMessage = 342;
constexpr int kBlusNameMessage = 335;
constexpr int kCusumNameMessage = 336;
constexpr int kCusumSquaresNameMessage = 337;
constexpr double kCusumLevels[] = {0.01, 0.05, 0.1};
constexpr std::size_t kRowsFile = 0;  // the first utility file
constexpr std::size_t kRowsPerWrite = 4096;

std::string CatalogName(int name_number) {
  char buffer[64] = {};
  const int length = HostMessageToBuffer(buffer, static_cast<int>(sizeof buffer), msg::kProcedure,
                                         name_number);
  const auto used = static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(sizeof buffer) - 1));
  std::string text(buffer, used > 0 ? used : std::strlen(buffer));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void NameMessage(int number, const std::string& name) {
  HostMessage(msg::kProcedure, number, static_cast<int>(name.size()), name.c_str());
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
  HostMessage(msg::kProcedure, kAlphaReplacedMessage, kDefaultSignificanceLevel);
  return kDefaultSignificanceLevel;
}

// The estimation rows (regression columns of the fit, then the response)
// into the first utility file; the number of rows written, or -1 after a
// failed write (reported).
std::int32_t WriteEstimationRows(RunState& run, const FittedModel& fitted, std::int32_t regressors) {
  const nuv::Handle file = run.utility_files[kRowsFile];
  if (file == nullptr) return -1;
  int host = HostFileSeek(file, 0);
  ResidualRowReader reader(run, fitted);
  reader.StartFrom(ResidualRowReader::Origin::kKeptRows, true);
  const auto columns = fitted.regression.size();
  std::vector<double> row(std::max<std::size_t>(sizes::Count(reader.Width()), columns + 1), 0.0);
  std::vector<double> record(sizes::Count(regressors) + 1, 0.0);
  const std::size_t first = columns - sizes::Count(regressors);
  // Rows go to the file a block at a time.
  std::vector<double> block;
  block.reserve(kRowsPerWrite * record.size());
  const auto flush = [&]() {
    if (!block.empty() && host >= 0) {
      host = HostFileWrite(file, block.data(), static_cast<std::int64_t>(block.size() * sizeof(double)));
    }
    block.clear();
  };
  std::int32_t written = 0;
  while (host >= 0 && written < fitted.span && reader.Next(row)) {
    std::copy_n(row.begin() + static_cast<std::ptrdiff_t>(first), regressors, record.begin());
    record.back() = row[columns];
    if (fitted.center && !IsNonFinite(record.back())) record.back() -= fitted.response_mean;
    block.insert(block.end(), record.begin(), record.end());
    if (block.size() >= kRowsPerWrite * record.size()) flush();
    ++written;
  }
  flush();
  if (host < 0) {
    HostStatusMessage(host);
    run.step_status = std::max<std::int32_t>(run.step_status, completion::kHostOperation);
    return -1;
  }
  return written;
}

SeriesTestRequest BaseRequest(RunState& run, std::int32_t rows, std::int32_t regressors, double level) {
  SeriesTestRequest request;
  request.print_messages = true;
  request.messages = LogMessageSink();
  request.rows_in_memory = false;
  request.row_file = run.utility_files[kRowsFile];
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

  const std::string blus_name = CatalogName(kBlusNameMessage);
  const std::string cusum_name = CatalogName(kCusumNameMessage);
  const std::string squares_name = CatalogName(kCusumSquaresNameMessage);
  const std::vector<SeriesMember> members = {{kBlus, blus_name},
                                             {kCusum, cusum_name},
                                             {kCusumub, "CUSUM upper bound"},
                                             {kCusumlb, "CUSUM lower bound"},
                                             {kRecres, "RECRES"},
                                             {kRecpev, "RECPEV"},
                                             {kCusumsq, squares_name},
                                             {kCusumsqub, "CUSUMSQ upper bound"},
                                             {kCusumsqlb, "CUSUMSQ lower bound"}};
  const auto report = [&](std::initializer_list<int> slots, int message) {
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
           kNotComputableMessage);
    return true;
  }
  rows_ = WriteEstimationRows(run, fitted, regressors);
  if (rows_ < 0) {
    rows_ = 0;
    return false;
  }
  const std::size_t n = sizes::Count(rows_);

  if (blus) {
    blus_.assign(n, MissingValue());
    SeriesTestRequest request = BaseRequest(run, rows_, regressors, level);
    request.test_kind = SeriesTestKind::kBlusResiduals;
    request.output_series = blus_;
    RunSeriesTest(request);
    blus_active_ = request.status == status::kSuccess;
    if (!blus_active_)
      report({kBlus}, request.status == status::kTooFewComplete ? kTooFewMessage : kCollinearMessage);
  }
  if (recursive || cusum) {
    recursive_.assign(n * sizes::Count(kRecursiveResidualRecord), MissingValue());
    SeriesTestRequest request = BaseRequest(run, rows_, regressors, level);
    request.test_kind = SeriesTestKind::kRecursiveResiduals;
    if (!cusum) request.variant = given(kRecres) && given(kRecpev) ? 3 : given(kRecres) ? 1 : 2;
    request.output_series = recursive_;
    RunSeriesTest(request);
    const bool ok = request.status == status::kSuccess;
    const bool too_few = request.status == status::kTooFewComplete;
    // Enough rows for the recursive residuals but not for CUSUM (a single
    // residual): the residuals stay.
    const bool residuals_stand = too_few && fitted.observations > regressors;
    recursive_active_ = ok || residuals_stand;
    cusum_active_ = ok && cusum;
    if (!ok) {
      report({kCusum, kCusumub, kCusumlb}, too_few ? kTooFewMessage : kNotComputableMessage);
      if (!too_few) report({kRecres, kRecpev}, kNotComputableMessage);
      if (too_few && !residuals_stand) report({kRecres, kRecpev}, kTooFewMessage);
    }
  }
  if (squares) {
    cusum_squares_.assign(n * sizes::Count(kCusumSquaresRecord), MissingValue());
    SeriesTestRequest request = BaseRequest(run, rows_, regressors, level);
    request.test_kind = SeriesTestKind::kCusumOfSquares;
    request.output_series = cusum_squares_;
    RunSeriesTest(request);
    squares_active_ = request.status == status::kSuccess;
    if (!squares_active_) {
      report({kCusumsq, kCusumsqub, kCusumsqlb},
             request.status == status::kTooFewComplete ? kTooFewMessage : kNotComputableMessage);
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
