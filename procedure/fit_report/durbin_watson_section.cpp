#include "procedure/fit_report/durbin_watson_section.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "diagnostics/series_test_request.h"
#include "distributions/durbin_watson/dw_pvalue_request.h"
#include "distributions/missing_value.h"
#include "estimation/series_test_passes.h"
#include "module/host/catalogue_messages.h"
#include "module/host/completion.h"
#include "module/host/messages.h"
#include "module/machine_constants.h"
#include "module/sizes.h"
#include "procedure/run_state.h"
#include "tables/durbin_watson_table.h"

namespace kestrel {

namespace {

// The messages (group 328) on exact p-values that cannot be had.
// Samples with fewer observations than the design columns plus this go to
// the explicit-eigenvalue test.
constexpr std::int32_t kSmallSampleMargin = 30;
// A fit whose MSE is at most this times the total sum of squares leaves
// the p-values meaningless.
constexpr double kPerfectFitRatio = machine::kUnitRoundoff;  // 2^-53
// Design rows up to this size are kept in memory for the streaming passes;
// larger ones go through the second utility file.
constexpr std::int64_t kRowsInMemoryBytes = std::int64_t{64} << 20;
constexpr std::size_t kSecondUtilityFile = 1;

void SetMissing(std::vector<double>& values) {
  for (double& v : values) v = kDistributionMissingValue;
}

// The design rows of a layout, in memory or in the second utility file,
// described for DurbinWatsonPValues.
struct DesignRows {
  std::vector<double> memory;
  bool ok = false;

  void Produce(RunState& run, const SeriesPassSource& source, DesignRowLayout layout,
               DwPValueRequest& request) {
    // A column the fit dropped lies in the span of the kept ones: the
    // residual maker, and so the exact distribution, is that of the kept
    // columns, which are the ones the factorisations can use.
    const std::int32_t length = DesignRowLength(source, layout, DesignColumns::kEstimable);
    const std::int64_t bytes = std::int64_t{source.span} * length * static_cast<std::int64_t>(sizeof(double));
    const nuv::Handle file = run.utility_files[kSecondUtilityFile];
    request.row_count = source.span;
    request.row_stride = length;
    request.column_count = length - request.response_count;
    if (bytes <= kRowsInMemoryBytes || file == nullptr) {
      CollectDesignRows(source, layout, memory, DesignColumns::kEstimable);
      request.rows_in_file = false;
      request.rows = memory.data();
      ok = true;
      return;
    }
    std::int32_t host_status = 0;
    ok = WriteDesignRowsToUtility(source, layout, file, host_status, DesignColumns::kEstimable) == 0;
    if (!ok) HostStatusMessage(host_status);
    request.rows_in_file = true;
    request.row_file = file;
  }
};

class DurbinWatsonSection {
 public:
  DurbinWatsonSection(RunState& run, std::int32_t m)
      : run_(run),
        m_(m),
        source_(run.series_pass_source),
        statistics_(run.fitted_model.statistics.durbin_watson.begin(),
                    run.fitted_model.statistics.durbin_watson.begin() + m),
        pvalues_(sizes::Count(m), kDistributionMissingValue),
        upper_pvalues_(sizes::Count(m), kDistributionMissingValue) {
    exact_ = run.flags.exact_dw != 0;
    ols_stage_ = run.report.ols_stage;
    ldw_ = run.flags.ldw_absent == 0 && source_ != nullptr && source_->FinalStage() && !ols_stage_;
    noint_ = run.report.noint || run.report.center;
  }

  void Compute() {
    if (ldw_) RecomputeLdwStatistics();
    CheckExactPossible();
    if (exact_) ComputePValues();
  }

  // The statistics as missing and no p-values (an exact fit).
  void ShowNoStatistics() {
    SetMissing(statistics_);
    exact_ = false;
  }

  void Write(FitSummaryFrame& frame) {
    DurbinWatsonTableInput table;
    table.statistics = statistics_;
    table.pvalues = pvalues_;
    table.upper_pvalues = upper_pvalues_;
    table.exact = exact_;
    table.order_given = run_.durbin_watson_flag != 0;
    table.clamped_orders = clamped_;
    WriteDurbinWatsonTable(run_.manager, table, frame);
  }

 private:
  void NotComputable() {
    if (exact_) IssueMessage(messages::kExactPValuesNotComputed);
    exact_ = false;
  }

  DwPValueRequest BaseRequest() {
    DwPValueRequest request;
    request.max_order = m_;
    request.statistics = statistics_;
    request.pvalues = pvalues_;
    request.upper_pvalues = upper_pvalues_;
    return request;
  }

  // LDW: the statistics of the regression on the exact-transformed rows
  // and the lagged residuals replace the model's.
  void RecomputeLdwStatistics() {
    ldw_request_ = BaseRequest();
    ldw_request_.skip_first_column = true;
    ldw_rows_.Produce(run_, *source_, DesignRowLayout::kLaggedResiduals, ldw_request_);
    ldw_request_.compute_statistics = true;
    const NumericStatus status = ldw_rows_.ok ? DurbinWatsonPValues(ldw_request_)
                                              : NumericStatus::kReadFailed;
    if (status == NumericStatus::kSuccess) return;
    if (ldw_request_.read_status < 0) HostStatusMessage(ldw_request_.read_status);
    SetMissing(statistics_);
    NotComputable();
  }

  void CheckExactPossible() {
    if (!exact_) return;
    if (source_ == nullptr || source_->model == nullptr) {
      NotComputable();
      return;
    }
    // Without an intercept and without regressors the exact route has no
    // design columns to build its distribution from; the statistics are
    // shown without p-values, and the log says so.
    if (noint_ && run_.fitted_model.statistics.model_column_count <= 2) {
      NotComputable();
      return;
    }
    const bool fit_usable = run_.fitted_model.statistics.error_df > 0 &&
                            run_.fitted_model.statistics.mse >
                                kPerfectFitRatio * run_.fitted_model.statistics.sst;
    if (!fit_usable) {
      NotComputable();
      return;
    }
    if (run_.settings.restriction_equations > 0) {
      IssueMessage(messages::kExactPValuesWithRestrictions);
      exact_ = false;
    }
  }

  void ComputePValues() {
    const std::int32_t e = source_->model->design_columns;
    const bool small_sample = source_->observations_used < e + kSmallSampleMargin;
    if (ldw_ || !small_sample) {
      StreamingPValues();
    } else {
      ExplicitEigenvaluePValues();
      RefineExplicitTails();
    }
  }

  // The explicit route integrates to an absolute accuracy: its p-values in
  // either tail are taken from the streaming route, which computes such
  // tails again to relative accuracy.
  void RefineExplicitTails() {
    const auto in_tail = [](double p) {
      return !std::isnan(p) && (p < kDwTailRefinement || p > 1 - kDwTailRefinement);
    };
    if (!exact_ || std::none_of(pvalues_.begin(), pvalues_.end(), in_tail)) return;
    std::vector<double> streamed(pvalues_.size(), kDistributionMissingValue);
    std::vector<double> streamed_upper(pvalues_.size(), kDistributionMissingValue);
    DwPValueRequest request = BaseRequest();
    request.pvalues = streamed;
    request.upper_pvalues = streamed_upper;
    request.skip_first_column = noint_;
    DesignRows rows;
    rows.Produce(run_, *source_,
                 source_->FinalStage() ? DesignRowLayout::kPlainArFilter : DesignRowLayout::kDesign, request);
    if (!rows.ok) return;
    request.compute_pvalues = true;
    if (DurbinWatsonPValues(request) != NumericStatus::kSuccess) return;
    for (std::size_t j = 0; j < pvalues_.size(); ++j) {
      if (in_tail(pvalues_[j]) && !std::isnan(streamed[j])) {
        pvalues_[j] = streamed[j];
        upper_pvalues_[j] = streamed_upper[j];
      }
    }
  }

  void StreamingPValues() {
    DwPValueRequest request;
    DesignRows rows;
    if (ldw_) {
      request = ldw_request_;
      request.statistics = statistics_;
      request.pvalues = pvalues_;
      request.upper_pvalues = upper_pvalues_;
      request.compute_statistics = false;
    } else {
      request = BaseRequest();
      request.skip_first_column = noint_;
      rows.Produce(run_, *source_,
                   source_->FinalStage() ? DesignRowLayout::kPlainArFilter : DesignRowLayout::kDesign,
                   request);
      if (!rows.ok) {
        NotComputable();
        return;
      }
    }
    request.compute_pvalues = true;
    const NumericStatus status = DurbinWatsonPValues(request);
    clamped_ = request.clamped_orders;
    if (status == NumericStatus::kSuccess) return;
    if (request.read_status < 0) HostStatusMessage(request.read_status);
    SetMissing(pvalues_);
    NotComputable();
  }

  void ExplicitEigenvaluePValues() {
    const std::int32_t e = DesignRowLength(*source_, DesignRowLayout::kDesign, DesignColumns::kEstimable);
    const std::int32_t n = source_->observations_used;
    const std::int32_t width = e - 1 - (noint_ ? 1 : 0);
    std::vector<double> block(sizes::Count(n) * sizes::Count(width));
    if (ApplyArFilterToRows(*source_, source_->FinalStage(), block, DesignColumns::kEstimable) != 0) {
      SetMissing(pvalues_);
      NotComputable();
      return;
    }
    SeriesTestRequest request;
    request.test_kind = SeriesTestKind::kExactDurbinWatson;
    DwTestFields& dw = request.durbin_watson;
    dw.skip_first_column = noint_;
    dw.response_count = 1;
    dw.column_count = e;
    dw.max_order = m_;
    dw.row_count = n;
    dw.rows = block;
    dw.statistics = statistics_;
    dw.pvalues = pvalues_;
    const std::int32_t status = RunSeriesTest(request);
    clamped_ = request.durbin_watson_result.clamped_orders;
    if (status == series_test_status::kSuccess) return;
    SetMissing(pvalues_);
    // Every order failed: the p-values show as missing; any other failure
    // means the test could not be run at all.
    if (status != series_test_status::kFailed) NotComputable();
  }

  RunState& run_;
  std::int32_t m_;
  const SeriesPassSource* source_;
  std::vector<double> statistics_;
  std::vector<double> pvalues_;
  std::vector<double> upper_pvalues_;  // Pr > DW where computed as a tail of its own
  bool exact_ = false;
  bool ols_stage_ = false;
  bool ldw_ = false;
  bool noint_ = false;
  std::int32_t clamped_ = 0;
  DwPValueRequest ldw_request_;
  DesignRows ldw_rows_;
};

}  // namespace

void WriteDurbinWatsonSection(RunState& run, FitSummaryFrame& frame, bool exact_fit) {
  const std::int32_t m = run.durbin_watson_order;
  // A fit without statistics of every order up to m (a likelihood fit has
  // none) shows no section.
  if (m <= 0 || run.fitted_model.statistics.durbin_watson.size() < sizes::Count(m)) {
    if (frame.summary != nullptr) frame.summary->End();
    return;
  }
  DurbinWatsonSection section(run, m);
  if (exact_fit) {
    section.ShowNoStatistics();
  } else {
    section.Compute();
  }
  section.Write(frame);
}

}  // namespace kestrel
