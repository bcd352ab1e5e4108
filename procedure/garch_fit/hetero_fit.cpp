#include "procedure/garch_fit/hetero_fit.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "design/design_description.h"
#include "estimation/model_estimation.h"
#include "interface/kestrel_options.h"
#include "interface/missing_values.h"
#include "kernels/packed_storage.h"
#include "module/host/catalogue_messages.h"
#include "module/host/completion.h"
#include "module/host/debug_assert.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "module/sizes.h"
#include "procedure/fit_report/likelihood_history_table.h"
#include "procedure/fit_report/model_tables.h"
#include "procedure/fit_report/ols_estimates.h"
#include "procedure/garch_fit/garch_bridge.h"
#include "procedure/garch_fit/garch_rows.h"
#include "procedure/garch_fit/hetero_restrictions.h"
#include "procedure/garch_fit/likelihood_kind.h"
#include "procedure/garch_fit/likelihood_test_hook.h"
#include "procedure/kestrel_fit/hetero_value_names.h"
#include "procedure/kestrel_fit/kestrel_ols.h"
#include "procedure/messages/reported_messages.h"
#include "procedure/model_data/model_rows.h"
#include "procedure/model_slots/model_slot_table.h"
#include "procedure/outest/outest_likelihood_fit.h"
#include "procedure/restrictions/kestrel_hypotheses.h"
#include "procedure/restrictions/tested_fit.h"
#include "procedure/run_state.h"
#include "procedure/run_state/model_lists.h"
#include "procedure/settings/option_access.h"
#include "tables/fit_summary.h"
#include "tables/iteration_history.h"
#include "tables/parameter_estimates.h"
#include "tables/table_writer.h"
#include "variance/hetero_estimation.h"
#include "variance/hetero_hypothesis_statistics.h"
#include "variance/likelihood_convergence_table.h"

namespace kestrel {

namespace {

// Catalogue group 328: the "Hetero" group's label by link.
// Catalogue group 0: the heading of a maximum-likelihood fit summary.

// Where the model's values sit: the design row holds the intercept
// position (dropped from the likelihood when `first` is 1), the k
// regressors and the response; m HETERO values follow it (none under
// XBETA).
struct HeteroRowShape {
  int design_columns = 0;
  int first = 0;
  int k = 0;
  int m = 0;
  bool xbeta = false;
};

HeteroRowShape HeteroRowShapeOf(const ModelEstimationPlan& plan, const KestrelOlsColumns& columns,
                                int row_values, bool xbeta) {
  HeteroRowShape shape;
  shape.design_columns = columns.DesignCount();
  shape.first = plan.ols.DropsIntercept() ? 1 : 0;
  shape.k = shape.design_columns - 1 - shape.first;
  const int values = (columns.add_intercept ? 1 : 0) + row_values;
  shape.m = xbeta ? 0 : std::max(values - shape.design_columns, 0);
  shape.xbeta = xbeta;
  return shape;
}

// The model's rows in the layout the likelihood reads: x_1 .. x_k, y,
// z_1 .. z_m, one row per observation of the BY group.
struct HeteroRowBlock {
  std::vector<double> values;
  variance::VarianceRows rows;
};

// The kept values of a row lie together in the source's row: x_1 .. x_k
// end just before the response, which the HETERO values follow.
HeteroRowBlock ReadHeteroRows(ModelRowSource& source, const HeteroRowShape& shape, int row_width) {
  const int full = shape.design_columns + shape.m;
  const int stride = shape.k + 1 + shape.m;
  KESTREL_ASSERT(shape.first + shape.k == shape.design_columns - 1);
  HeteroRowBlock block;
  RowSliceReader reader(source, sizes::Index(std::max(full, row_width)), sizes::Index(shape.first),
                        sizes::Index(stride), block.values);
  std::span<const double> row;
  while (reader.Next(row)) reader.Keep();
  reader.Finish();
  block.rows.values = block.values.data();
  block.rows.count = static_cast<std::int64_t>(block.values.size()) / stride;
  block.rows.stride = stride;
  return block;
}

// The likelihood's model and options: the HETERO statement's (its codes
// when there is none: LINK=EXP, COEF= and STD= unrestricted), the start at
// the least-squares regression coefficients and the MODEL statement's
// optimiser options.
variance::HeteroEstimationRequest HeteroRequestOf(const HeteroSpec* statement, ModelRunState& model_run,
                                                  const ModelEstimationPlan& plan, const OlsFit& ols,
                                                  const HeteroRowShape& shape) {
  variance::HeteroEstimationRequest request;
  request.TakeSettings(model_run.fit_settings);
  variance::HeteroModelSettings& s = request.settings;
  s.regression_count = shape.k;
  s.hetero_count = shape.m;
  s.link = static_cast<variance::HeteroLink>(statement != nullptr ? statement->link : 1);
  s.noconst = statement != nullptr && statement->noconst != 0;
  s.xbeta = shape.xbeta;
  s.response_centre = plan.ols.center && !IsNonFinite(ols.response_mean) ? ols.response_mean : 0.0;
  request.coefficients = static_cast<variance::HeteroCoefficients>(statement != nullptr ? statement->coef
                                                                                        : 4);
  request.scale = static_cast<variance::HeteroScale>(statement != nullptr ? statement->std_code : 4);
  request.lagrange_test = statement != nullptr && statement->lm != 0;
  request.start =
      std::span<const double>(ols.parameters).subspan(sizes::Index(shape.first), sizes::Index(shape.k));
  request.ols_sse = ols.sse;
  request.ols_used = ols.observations_used;
  const ModelSettings& settings = model_run.settings;
  if (settings.start_values != nullptr && settings.start_value_count > 0) {
    request.initial = {settings.start_values, sizes::Index(settings.start_value_count)};
  }
  request.covariance = plan.ols.covariance;
  request.covariance_estimator = plan.ols.covariance_estimator;
  request.covariance_request = &model_run.covariance.request;
  request.printing = model_run.flags.printing != 0;
  request.preparation_findings = IssuingReceiver();
  request.missing = nuv::kOrdinaryMissing;
  return request;
}

// Names: the regressors, then HET0 (the scale) and HET1 ...
std::vector<std::string> HeteroParameterNames(const KestrelOlsColumns& columns, int k, int n) {
  std::vector<std::string> names(columns.design_names.begin(), columns.design_names.end() - 1);
  for (int j = 0; j < n - k; ++j) names.push_back("HET" + std::to_string(j));
  return names;
}

// The log's word on the run; false when the model has no estimates.
bool ReportHeteroOutcome(const variance::HeteroEstimationResult& r, variance::HeteroCoefficients coefficients,
                         const ModelStatementSlot* slot) {
  // COEF=ZERO and UNIT hold every coefficient already (at 0 or 1): the
  // warning that one is held at 0 would not be true of them.
  const bool held_by_coef = coefficients == variance::HeteroCoefficients::kZero ||
                            coefficients == variance::HeteroCoefficients::kUnit;
  // The HETERO values of a row are the HETERO parameters in use but the
  // statement's own constant, in parameter order.
  if (!held_by_coef) {
    ReportDependentHeteroValues(r.dependent_values,
                                slot != nullptr ? HeteroValueNames(*slot) : std::vector<std::string>{});
  }
  if (r.status == variance::DriverStatus::kEstimatesStand && r.estimates_stand) return true;
  if (r.check == variance::HeteroModelCheck::kXbetaWithoutMean) IssueMessage(messages::kXbetaWithoutMean);
  IssueMessage(messages::kNotEstimated);
  return false;
}

// TEST on the regression coefficients reads the covariance of the
// estimates in the positions of the design columns (the intercept's place
// kept).
std::vector<double> RegressionCovariance(const variance::HeteroEstimationResult& r,
                                         const HeteroRowShape& shape) {
  std::vector<double> covariance(PackedSize(shape.design_columns - 1), 0.0);
  for (int i = 0; i < shape.k; ++i) {
    for (int j = 0; j <= i; ++j) {
      covariance[sizes::Index(PackedIndex(i + shape.first, j + shape.first))] =
          r.covariance[sizes::Index(PackedIndex(i, j))];
    }
  }
  return covariance;
}

// With the default engine, LR and LM from a fit restricted by each
// hypothesis (the hypothesis rows hold the model's k regression
// parameters, as its vector does); none with the module's own optimiser.
LikelihoodTestHook HeteroLikelihoodTests(const variance::HeteroEstimationRequest& request,
                                         const variance::HeteroEstimationResult& r, int k, bool engine) {
  if (!engine) return {};
  return LikelihoodTestHookOf(
      [&request, &r](std::span<const variance::RestrictionRelation> hypothesis) {
        return variance::ComputeHeteroLikelihoodTests(request, r.log_likelihood, hypothesis);
      },
      request.settings.ParameterCount(), k, 0, UnrestrictedFitEndOf(r));
}

CatalogueMessage<> GroupLabel(std::int32_t link) {
  if (link == static_cast<std::int32_t>(variance::HeteroLink::kExp)) return messages::kHeteroGroupLabelExp;
  if (link == static_cast<std::int32_t>(variance::HeteroLink::kSquare))
    return messages::kHeteroGroupLabelSquare;
  return messages::kHeteroGroupLabelLinear;
}

const LikelihoodKindDescription kHeteroKind{"HETERO",
                                            /*final_model_group=*/false,
                                            /*warns_on_kinks=*/false,
                                            /*replaces_least_squares_mse=*/false,
                                            /*status_follows_history=*/false,
                                            "Hetero"};

// A HETERO variance (and no GARCH part) on the likelihood road: the rows
// with their HETERO values, the start at the least-squares regression
// coefficients, the regressors then HET0 (the scale) and HET1 ...
class HeteroFitKind final : public LikelihoodFitKind {
 public:
  HeteroFitKind(const ModelEstimationPlan& plan, const KestrelOlsColumns& columns,
                const KestrelHypotheses& hypotheses, ModelRowSource& rows, const OlsFit& ols)
      : plan_(plan), columns_(columns), hypotheses_(hypotheses), source_(rows), ols_(ols) {}

  const LikelihoodKindDescription& Description() const override { return kHeteroKind; }

  std::int32_t Prepare(RunState& run) override {
    run_ = &run;
    statement_ = run.hetero_cursor;
    slot_ = ModelSlotAt(run, run.current_model_index);
    const int row_values = slot_ != nullptr ? ModelRowValueCount(*slot_) : 0;
    shape_ = HeteroRowShapeOf(plan_, columns_, row_values, statement_ != nullptr && statement_->xbeta != 0);
    block_ = ReadHeteroRows(source_, shape_, (columns_.add_intercept ? 1 : 0) + row_values);
    request_ = HeteroRequestOf(statement_, run, plan_, ols_, shape_);
    request_.rows = block_.rows;
    parameter_count_ = request_.settings.ParameterCount();
    restrictions_ = HeteroRestrictionsOf(hypotheses_.restrictions, ols_.status, shape_.first, shape_.k,
                                         parameter_count_);
    request_.restrictions = restrictions_.relations;
    request_.held_regression = restrictions_.held_regression;
    names_ = HeteroParameterNames(columns_, shape_.k, parameter_count_);
    return 0;
  }
  variance::LikelihoodFitRequest& Request() override { return request_; }
  std::span<const std::string> PositionNames() const override { return names_; }
  bool DropsIntercept() const override { return shape_.first == 1; }
  std::int32_t ParameterCount() const override { return parameter_count_; }

  const variance::LikelihoodFitResult& Estimate() override {
    result_ = variance::EstimateHetero(request_);
    return result_;
  }
  const variance::LikelihoodFitResult& Result() const override { return result_; }
  bool ReportOutcome() override { return ReportHeteroOutcome(result_, request_.coefficients, slot_); }
  std::int32_t EndNotEstimated(bool /*printing*/, void* group) override {
    if (group != nullptr) CloseOutputGroup(group);
    return completion::kFailed;
  }

  // Over the least-squares fit's statistics, with the Lagrange multiplier
  // test of TEST=LM.
  FitStatistics FitStatisticsOf(const FitStatistics& /*before*/) const override {
    FitStatistics fit = CommonLikelihoodStatistics(ols_.statistics, result_);
    fit.skewness = result_.statistics.skewness;
    fit.kurtosis = result_.statistics.kurtosis;
    fit.hetero_statistic = result_.lm_statistic;
    fit.hetero_pvalue = result_.lm_p_value;
    return fit;
  }
  // The record (with the score rows over the request's rows): the
  // likelihood's vector, of which the regression coefficients with the
  // intercept position that the residual series, OUTPUT and the TEST
  // statements read are a view.
  FitRecord FitToKeep(const FitStatistics& fit, bool with_score_rows) const override {
    return HeteroFitRecord(
        result_.estimates, shape_.k,
        shape_.first == 1 ? InterceptPlace::kHeldOut : InterceptPlace::kEstimated,
        HeteroLikelihoodPart(result_, fit, request_.settings, request_.rows, with_score_rows));
  }

  // The fit summary that follows is the likelihood fit's (with the Lagrange
  // multiplier test when asked).
  void BeforeResults(ModelRunState& model_run) override {
    model_run.report.hetero_lagrange_test = request_.lagrange_test;
    model_run.report.ols_summary_written = true;
  }
  CatalogueMessage<> ResultsLabel() const override { return GroupLabel(statement_->link); }
  // Held: by a restriction, as a dependent HETERO value, or without a
  // covariance.
  std::vector<char> EstimateStatus() const override {
    std::vector<char> status = restrictions_.status;
    for (const int j : result_.dependent_values) status[sizes::Index(shape_.k + 1 + j)] = '0';
    for (std::size_t j = 0; j < status.size() && j < result_.covariance_parameter_status.size(); ++j) {
      if (result_.covariance_parameter_status[j] != '1') status[j] = '0';
    }
    return status;
  }
  std::int32_t DesignColumns() const override { return shape_.design_columns; }
  void DescribeEstimateRows(ParameterEstimatesInput& input) override {
    const std::int32_t longest = columns_.RegressorRows(regressors_);
    input.corrected_ss = ols_.corrected_ss;
    input.longest_regressor_name = longest;
    input.regressors = regressors_;
    input.hetero.variable_count = shape_.xbeta ? 0 : shape_.m + 1;
    input.hetero.parameter_count = parameter_count_ - shape_.k;
  }
  const KestrelHypotheses& Hypotheses() const override { return hypotheses_; }
  // The regression coefficients in the positions of the design columns
  // (the intercept's place kept) with the covariance of their estimates;
  // with the default engine also LR and LM.
  LikelihoodTestedEstimates TestedEstimates(bool engine) override {
    LikelihoodTestedEstimates out;
    out.parameters = run_->fitted_model.regression();
    tested_covariance_ = RegressionCovariance(result_, shape_);
    out.covariance = tested_covariance_;
    out.likelihood_tests = HeteroLikelihoodTests(request_, result_, shape_.k, engine);
    return out;
  }

 private:
  RunState* run_ = nullptr;  // from Prepare on
  const ModelEstimationPlan& plan_;
  const KestrelOlsColumns& columns_;
  const KestrelHypotheses& hypotheses_;
  ModelRowSource& source_;
  const OlsFit& ols_;
  const HeteroSpec* statement_ = nullptr;
  const ModelStatementSlot* slot_ = nullptr;
  HeteroRowShape shape_;
  HeteroRowBlock block_;
  variance::HeteroEstimationRequest request_;
  std::int32_t parameter_count_ = 0;
  HeteroRestrictions restrictions_;
  std::vector<std::string> names_;
  variance::HeteroEstimationResult result_;
  std::vector<RegressorRowInput> regressors_;
  std::vector<double> tested_covariance_;  // of the regression coefficients, for the TEST tables
};

}  // namespace

std::unique_ptr<LikelihoodFitKind> HeteroFitKindFor(const ModelEstimationPlan& plan,
                                                    const KestrelOlsColumns& columns,
                                                    const KestrelHypotheses& hypotheses, ModelRowSource& rows,
                                                    const OlsFit& ols) {
  return std::make_unique<HeteroFitKind>(plan, columns, hypotheses, rows, ols);
}

}  // namespace kestrel
