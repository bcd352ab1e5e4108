#include "procedure/fit_report/stationarity_section.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "diagnostics/series_test_request.h"
#include "distributions/missing_value.h"
#include "distributions/safe_exp_pow.h"
#include "estimation/series_test_passes.h"
#include "interface/kestrel_options.h"
#include "kernels/huge_pages.h"
#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "module/sizes.h"
#include "procedure/fit_report/series_test_run.h"
#include "procedure/model_slots/model_slot_table.h"
#include "procedure/run_state.h"
#include "procedure/settings/lag_lists.h"
#include "procedure/settings/option_access.h"
#include "tables/stationarity_tables.h"
#include "tables/table_writer.h"

namespace kestrel {

namespace {

using kestrel_options::ModelBit;
using kestrel_options::ModelSlot;

constexpr std::int32_t kResultsPerLag = 3;
constexpr std::int32_t kNgPerronResults = 6;
constexpr std::int32_t kErsResults = 2;
constexpr double kSchwertBase = 100.0;
constexpr double kSchwertPower = 0.25;
// The ERS and Ng-Perron lag that lets the test take its default largest lag.
constexpr std::int32_t kTestChoosesLargestLag = -1;

// The model's rows for the tests: [intercept unless NOINT, regressors the
// fit kept, response], missing values included, one per row of the fit's span.
struct ModelRows {
  std::span<const double> rows;  // the model's own rows, or values
  std::vector<double> values;
  std::int32_t regressor_count = 0;  // with the intercept column
  std::int32_t stochastic_regressors = 0;
  std::int32_t nobs = 0;
  std::int32_t observations_used = 0;
  bool noint = false;

  explicit ModelRows(const SeriesPassSource& source) {
    // The columns the fit dropped lie in the span of the kept ones: the
    // cointegration regressions and the detrending run on the kept ones.
    const std::int32_t e = DesignRowLength(source, DesignRowLayout::kDesign, DesignColumns::kEstimable);
    noint = source.model->DropsIntercept();
    const std::int32_t first = noint ? 1 : 0;
    regressor_count = e - 1 - first;
    stochastic_regressors = e - 2;
    observations_used = source.observations_used;
    if (e <= 0) return;
    // Viewed where the model holds them, else copied once, without the
    // intercept position under NOINT.
    rows = HeldTestRows(source);
    if (!rows.empty()) {
      nobs = source.span;
      return;
    }
    values.reserve(sizes::Count(source.span) * sizes::Count(e - first));
    AdviseHugePages(values.data(), values.capacity() * sizeof(double));
    ForEachDesignRow(source, DesignRowLayout::kDesign, DesignColumns::kEstimable,
                     [&](std::span<const double> row) {
                       values.insert(values.end(), row.begin() + first, row.end());
                       ++nobs;
                       return true;
                     });
    rows = values;
  }
  bool has_regressors() const { return stochastic_regressors > 0; }
};

class StationaritySection {
 public:
  // The engine reads the rows and never writes them: the request views
  // them where they are.
  StationaritySection(RunState& run, const nuv::ParsedStatement& model, ModelRows& rows)
      : run_(run), model_(model), rows_(rows) {}
  ~StationaritySection() {
    if (group_ != nullptr) CloseOutputGroup(group_);
  }
  StationaritySection(const StationaritySection&) = delete;
  StationaritySection& operator=(const StationaritySection&) = delete;

  void Run() {
    if (HasBit(model_, ModelBit::kPhillips)) Phillips();
    if (HasBit(model_, ModelBit::kAdf)) Adf();
    if (HasBit(model_, ModelBit::kErs)) Ers(false);
    if (HasBit(model_, ModelBit::kNp)) Ers(true);
    if (run_.flags.kpss != 0) Kpss();
  }

 private:
  SeriesTestRequest BaseRequest() {
    SeriesTestRequest request;
    request.rows_in_memory = true;
    request.row_buffer = rows_.rows;
    request.nobs = rows_.nobs;
    request.regressor_count = rows_.regressor_count;
    request.response_count = 1;
    request.tolerance = run_.singular;
    return request;
  }

  void OpenGroup() {
    if (group_ == nullptr) group_ = OpenStationarityGroup(run_.manager);
  }

  // Runs one case of a lag-list test; the engine may sort and shorten the
  // list in place, and the rows show the list as it leaves it.
  UnitRootCaseResults RunListCase(SeriesTestKind kind, std::int32_t variant, std::int32_t case_type,
                                  std::vector<std::int32_t>& lags, std::int32_t per_lag, bool keep_pvalues,
                                  std::vector<double>& statistics, std::vector<double>& pvalues) {
    SeriesTestRequest request = BaseRequest();
    request.test_kind = kind;
    request.variant = variant;
    request.unit_root.deterministic_type = case_type;
    request.keep_pvalues = keep_pvalues;
    request.unit_root.df_period = 1;
    request.unit_root.observations = rows_.observations_used;
    const std::int32_t capacity = std::max<std::int32_t>(1, static_cast<std::int32_t>(lags.size())) * per_lag;
    statistics.assign(sizes::Count(capacity), kDistributionMissingValue);
    pvalues.assign(sizes::Count(capacity), kDistributionMissingValue);
    request.result_count = std::min(capacity, 2 * static_cast<std::int32_t>(lags.size()));
    request.result_capacity = capacity;
    request.statistics = statistics;
    request.pvalues = pvalues;
    if (lags.size() == 1) {
      request.lag_count = 1;
      request.lag = lags[0];
    } else {
      request.lag_list_given = static_cast<std::int32_t>(lags.size());
      request.lag_count = static_cast<std::int32_t>(lags.size());
      request.lags = lags;
    }
    // A failed case leaves its slots missing, which the rows show.
    static_cast<void>(RunSeriesTestIssuingFindings(request));
    if (lags.size() == 1) {
      lags[0] = request.lag;
    } else {
      lags.resize(sizes::Count(request.lag_count));
    }
    return {case_type, lags, statistics, pvalues};
  }

  void Phillips() {
    std::vector<std::int32_t> lags = ModelLagList(model_, ModelSlot::kPhillips);
    if (lags.empty()) lags.push_back(0);
    const bool ouliaris = rows_.has_regressors();
    const std::int32_t last_case = ouliaris ? 0 : 2;
    std::vector<std::vector<double>> statistics(3), pvalues(3);
    std::vector<std::vector<std::int32_t>> case_lags(3);
    std::vector<UnitRootCaseResults> cases;
    for (std::int32_t d = 0; d <= last_case; ++d) {
      // Each case starts from the lags as the case before left them, so a
      // lag outside the range is reported once, not once per case.
      case_lags[sizes::Count(d)] = d == 0 ? lags : case_lags[sizes::Count(d - 1)];
      cases.push_back(RunListCase(
          SeriesTestKind::kPhillipsPerron,
          VariantCode(ouliaris ? PhillipsVariant::kPhillipsOuliaris : PhillipsVariant::kPhillipsPerron), d,
          case_lags[sizes::Count(d)], 2, ouliaris, statistics[sizes::Count(d)], pvalues[sizes::Count(d)]));
    }
    OpenGroup();
    WritePhillipsTable(run_.manager, ouliaris, cases);
  }

  void Adf() {
    std::vector<std::int32_t> lags = ModelLagList(model_, ModelSlot::kAdf);
    if (lags.empty()) lags.push_back(0);
    const bool engle_granger = rows_.has_regressors();
    std::vector<std::vector<double>> statistics(3), pvalues(3);
    std::vector<std::vector<std::int32_t>> case_lags(3);
    std::vector<UnitRootCaseResults> cases;
    const std::int32_t first_case = engle_granger ? 1 : 0;
    for (std::int32_t d = first_case; d <= 2; ++d) {
      // As for PHILLIPS: a lag out of range is reported by the first case.
      case_lags[sizes::Count(d)] = d == first_case ? lags : case_lags[sizes::Count(d - 1)];
      cases.push_back(RunListCase(SeriesTestKind::kAugmentedDickeyFuller,
                                  VariantCode(engle_granger ? DickeyFullerVariant::kEngleGranger
                                                            : DickeyFullerVariant::kAugmentedDickeyFuller),
                                  d, case_lags[sizes::Count(d)], engle_granger ? 2 : kResultsPerLag, false,
                                  statistics[sizes::Count(d)], pvalues[sizes::Count(d)]));
    }
    OpenGroup();
    WriteAdfTable(run_.manager, engle_granger, cases);
  }

  void Ers(bool ng_perron) {
    // Without ERS= or NP= the test chooses its largest lag itself: 8, or
    // fewer when the sample allows fewer (n/2 - 2), without a warning about
    // a lag nobody gave. A lag the user gave that is too large is replaced
    // with a warning, by the first case; the second case takes the lag as
    // the first left it.
    const ModelSlot slot = ng_perron ? ModelSlot::kNp : ModelSlot::kErs;
    std::int32_t lag = SlotPresent(model_, slot) ? SlotInt(model_, slot) : kTestChoosesLargestLag;
    std::vector<ErsCaseResults> ers_cases;
    std::vector<NgPerronCaseResults> np_cases;
    for (std::int32_t d = 1; d <= 2; ++d) {
      std::vector<double> statistics(sizes::Count(kNgPerronResults), kDistributionMissingValue);
      std::vector<double> pvalues(sizes::Count(kNgPerronResults), kDistributionMissingValue);
      SeriesTestRequest request = BaseRequest();
      request.test_kind = SeriesTestKind::kErs;
      request.unit_root.ers_switch = ng_perron ? ErsVariant::kNgPerron : ErsVariant::kErs;
      request.unit_root.deterministic_type = d;
      request.lag_count = 1;
      request.lag = lag;
      request.result_count = ng_perron ? kNgPerronResults : kErsResults;
      request.result_capacity = kNgPerronResults;
      request.statistics = statistics;
      request.pvalues = pvalues;
      const std::int32_t status = RunSeriesTestIssuingFindings(request);
      lag = request.lag;
      if (status != series_test_status::kSuccess) {
        const CatalogueMessage<> message = ng_perron ? (d == 1 ? messages::kNgPerronFailedSingleMean
                                                               : messages::kNgPerronFailedTrend)
                                                     : (d == 1 ? messages::kErsFailedSingleMean
                                                               : messages::kErsFailedTrend);
        IssueMessage(message);
        continue;
      }
      const ErsTestFields& ers = request.unit_root_result.ers;
      if (ng_perron) {
        NgPerronCaseResults c;
        c.deterministic_type = d;
        c.computed = true;
        c.lag = ers.lag;
        c.variance = ers.variance;
        std::copy_n(statistics.begin(), kNgPerronResults, c.statistics.begin());
        std::copy_n(pvalues.begin(), kNgPerronResults, c.pvalues.begin());
        np_cases.push_back(c);
      } else {
        ers_cases.push_back(
            {d, true, ers.lag, ers.variance, ers.pt, ers.pt_pvalue, statistics[1], ers.dfgls_pvalue});
      }
    }
    OpenGroup();
    if (ng_perron) {
      WriteNgPerronTable(run_.manager, np_cases);
    } else {
      WriteErsTable(run_.manager, ers_cases);
    }
  }

  void Kpss() {
    const ModelSettings& settings = run_.settings;
    KpssTableInput table;
    table.has_regressors = rows_.has_regressors();
    table.quadratic_spectral = settings.kpss_kernel == 1;
    table.lag_form = static_cast<KpssLagForm>(settings.kpss_bandwidth_method);
    table.option_value = settings.kpss_lag;
    const std::int32_t t = rows_.observations_used;
    std::int32_t lag = -1;
    if (table.lag_form == KpssLagForm::kSchwert) {
      lag = std::max(1,
                     static_cast<std::int32_t>(settings.kpss_lag * SafePow(t / kSchwertBase, kSchwertPower)));
    } else if (table.lag_form != KpssLagForm::kAutomatic) {
      table.lag_form = KpssLagForm::kLag;
      lag = settings.kpss_lag;
    }
    const std::int32_t saved_lag = std::min(lag, t);
    const std::int32_t variant = rows_.noint ? 0 : 1;
    std::vector<KpssRowResults> rows;
    for (std::int32_t d = variant; d <= 2; ++d) {
      SeriesTestRequest request = BaseRequest();
      request.test_kind = SeriesTestKind::kKpss;
      request.variant = variant;
      request.unit_root.deterministic_type = d;
      request.unit_root.observations = t;
      request.unit_root.kernel = settings.kpss_kernel;
      request.unit_root.bandwidth_lag = saved_lag;
      // A failed case leaves its statistic missing, which the row shows.
      static_cast<void>(RunSeriesTestIssuingFindings(request));
      const bool finite = std::isfinite(request.statistic);
      rows.push_back({d, request.statistic, finite ? request.unit_root_result.bandwidth : 0,
                      finite ? request.pvalue : kDistributionMissingValue});
    }
    table.rows = rows;
    OpenGroup();
    WriteKpssTable(run_.manager, table);
  }

  RunState& run_;
  const nuv::ParsedStatement& model_;
  ModelRows& rows_;
  void* group_ = nullptr;
};

}  // namespace

void WriteStationaritySection(RunState& run) {
  const ModelStatementSlot* slot = ModelSlotAt(run, run.current_model_index);
  if (slot == nullptr || slot->model == nullptr || run.series_pass_source == nullptr) return;
  const nuv::ParsedStatement& model = *slot->model;
  const bool wanted = HasBit(model, ModelBit::kPhillips) || HasBit(model, ModelBit::kAdf) ||
                      HasBit(model, ModelBit::kErs) || HasBit(model, ModelBit::kNp) || run.flags.kpss != 0;
  if (!wanted) return;
  ModelRows rows(*run.series_pass_source);
  StationaritySection section(run, model, rows);
  section.Run();
}

}  // namespace kestrel
