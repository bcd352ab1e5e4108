// The final model of a MERLIN model with distributed lags and AR errors,
// end to end through the real host: its lag distributions against the
// Almon regression built here by hand. Yule-Walker: r1 from the OLS
// residuals, then Prais-Winsten GLS; ULS and ML: the AR coefficient that
// minimises the exact profile objective (tests/estimation oracle), then GLS
// at it, with the standard errors of the regression given that coefficient.
// A minimum degree below the degree adds the reports of the lower-degree
// fits, which are the same GLS on the lower-degree Almon design.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "estimation/pdl_terms.h"
#include "estimation/sweep_cross_products.h"
#include "host/output/output_document.h"
#include "kernels/packed_storage.h"
#include "procedure/fit_report/merlin_results.h"
#include "tables/fit_statistics.h"
#include "tests/estimation/ar_likelihood_oracle.h"
#include "tests/estimation/ar_oracle.h"
#include "tests/estimation/least_squares_oracle.h"
#include "tests/procedure/distributed_lag_oracle.h"
#include "tests/support/program_fixture.h"
#include "tests/tables/tables_fixture.h"

namespace {

namespace likelihood = kestrel::ar_likelihood_oracle;
using estimation_test::Design;
using estimation_test::LeastSquaresAnswer;
using estimation_test::SolveLeastSquares;
using testing_support::ExactNumber;

constexpr int kLag = 4;
constexpr int kRows = 100;
// Catalogue numbers of the fit-summary entries SSE and DFE, and of the
// Durbin-Watson statistic that only the full summaries show.
constexpr int kSseEntry = 46, kDfeEntry = 47, kDurbinWatsonEntry = 82;
constexpr int kMaeEntry = 2211;

std::size_t At(int i) { return static_cast<std::size_t>(i); }

using Series = distributed_lag_oracle::LaggedSeries;

Series Simulate(unsigned seed) { return distributed_lag_oracle::SimulateLagWithAr1Errors(seed, kRows); }

std::vector<std::vector<double>> LagBasis(int degree) {
  return distributed_lag_oracle::OrthonormalLagBasis(kLag, degree);
}

// [1, sum_j P_k(j) x_(t-j) for k = 0..degree] over the rows with a full
// lag window.
Design AlmonDesign(const Series& s, int degree) {
  const auto basis = LagBasis(degree);
  Design d;
  d.columns = degree + 2;
  for (int t = kLag; t < kRows; ++t) {
    d.x.push_back(1.0);
    for (const auto& p : basis) {
      double z = 0;
      for (int j = 0; j <= kLag; ++j) z += p[At(j)] * s.x[At(t - j)];
      d.x.push_back(z);
    }
    d.y.push_back(s.y[At(t)]);
    ++d.rows;
  }
  return d;
}

// Prais-Winsten for e(t) = phi e(t-1) + u(t): the first row times
// sqrt(1 - phi^2), the others quasi-differenced.
Design PraisWinsten(const Design& d, double phi) {
  Design w;
  w.columns = d.columns;
  w.rows = d.rows;
  const double first = std::sqrt(1 - phi * phi);
  for (int r = 0; r < d.rows; ++r) {
    for (int c = 0; c < d.columns; ++c)
      w.x.push_back(r == 0 ? first * d.At(r, c) : d.At(r, c) - phi * d.At(r - 1, c));
    w.y.push_back(r == 0 ? first * d.y[0] : d.y[At(r)] - phi * d.y[At(r - 1)]);
  }
  return w;
}

// The same rows as the likelihood oracle reads them.
likelihood::Observations Observed(const Design& d) {
  likelihood::Observations o;
  o.p = d.columns;
  o.x = d.x;
  o.y = d.y;
  for (int r = 0; r < d.rows; ++r) o.times.push_back(r);
  return o;
}

// The expected lag distribution of a GLS fit: w_j = sum_k b_k P_k(j) and
// its standard error sqrt(MSE p_j' (X'X)^-1 p_j) over the term's columns.
struct LagAnswer {
  std::vector<double> w, se;
};

LagAnswer ExpectedLags(const LeastSquaresAnswer& gls, int degree, int error_df) {
  const auto basis = LagBasis(degree);
  const int n = degree + 2;
  const double mse = gls.sse / error_df;
  LagAnswer out;
  for (int j = 0; j <= kLag; ++j) {
    double w = 0, variance = 0;
    for (int k = 0; k <= degree; ++k) {
      w += gls.b[At(1 + k)] * basis[At(k)][At(j)];
      for (int m = 0; m <= degree; ++m) {
        variance += basis[At(k)][At(j)] * gls.inverse[At((1 + k) * n + 1 + m)] * basis[At(m)][At(j)];
      }
    }
    out.w.push_back(w);
    out.se.push_back(std::sqrt(mse * variance));
  }
  return out;
}

class PdlFinalHost : public testing_support::ProgramTest {
 protected:
  PdlFinalHost() : ProgramTest("pdl_final") {
    series_ = Simulate(31u);
    std::ofstream csv(directory_ / "sim.csv");
    csv << "x1,y\n";
    for (std::size_t t = 0; t < series_.y.size(); ++t) {
      csv << ExactNumber(series_.x[t]) << ',' << ExactNumber(series_.y[t]) << '\n';
    }
  }

  // The summaries, estimates and lag distributions of the final model, as
  // "group/.../name" below its group (its other tables, such as the
  // iteration history, are not the report's).
  static std::vector<std::string> FinalModelObjects(const nuvhost::StepRecord& step) {
    const std::vector<std::string> reported = {"FitSummary", "ParameterEstimates",
                                               "ParameterEstimatesGivenAR", "LagDist"};
    std::vector<std::string> found;
    for (const auto& item : step.output->items()) {
      if (item.path.size() < 2 || item.path[1] != "FinalModel") continue;
      if (std::find(reported.begin(), reported.end(), item.name) == reported.end()) continue;
      std::string text;
      for (std::size_t k = 2; k < item.path.size(); ++k) text += (k > 2 ? "/" : "") + item.path[k];
      found.push_back(text);
    }
    return found;
  }

  static void ExpectLagTable(const nuvhost::OutputItem& table, const LagAnswer& expected, double tolerance) {
    EXPECT_EQ(table.template_path, "fyn.kestrel.LagDist");
    ASSERT_EQ(table.rows.size(), At(kLag + 1));
    const std::size_t variable = Column(table, "Variable");
    const std::size_t estimate = Column(table, "Estimate");
    const std::size_t std_err = Column(table, "StdErr");
    const std::size_t t_value = Column(table, "tValue");
    for (int j = 0; j <= kLag; ++j) {
      const auto& row = table.rows[At(j)];
      SCOPED_TRACE("lag " + std::to_string(j));
      EXPECT_EQ(row[variable].text, "x1(" + std::to_string(j) + ")");
      const double w = expected.w[At(j)], se = expected.se[At(j)];
      EXPECT_NEAR(row[estimate].number, w, tolerance * std::max(1.0, std::fabs(w)));
      EXPECT_NEAR(row[std_err].number, se, tolerance * se);
      EXPECT_NEAR(row[t_value].number, w / se, tolerance * std::max(1.0, std::fabs(w / se)));
    }
  }

  Series series_;
};

// Which objects the final model holds, in order: Yule-Walker reports
// through the lag-distribution report alone; ULS and ML keep their own
// summary and estimates and report the estimates given the AR parameters
// through it, without a summary of their own; a minimum degree below the
// degree adds one full group per dropped degree.
TEST_F(PdlFinalHost, FinalModelGroupsInTheirOrder) {
  const std::vector<std::string> yule_walker = {"Estimate/FitSummary", "Estimate/ParameterEstimates",
                                                "Estimate/LagDist"};
  const std::vector<std::string> reduced_given_ar = {
      "Estimate/FitSummary", "Estimate/ParameterEstimatesGivenAR", "Estimate/LagDist"};
  const auto twice = [](const std::vector<std::string>& a) {
    std::vector<std::string> both = a;
    both.insert(both.end(), a.begin(), a.end());
    return both;
  };
  const auto likelihood_objects = [](const std::vector<std::string>& tail) {
    std::vector<std::string> objects = {"FitSummary", "ParameterEstimates",
                                        "Estimate/ParameterEstimatesGivenAR", "Estimate/LagDist"};
    objects.insert(objects.end(), tail.begin(), tail.end());
    return objects;
  };
  struct Case {
    const char* model;
    std::vector<std::string> objects;
    int heading;  // catalogue 0/heading of the final summaries
  };
  const Case cases[] = {
      {"x1(4,2) / nlag=1", yule_walker, 26},
      {"x1(4,2,1) / nlag=1", twice(yule_walker), 26},
      {"x1(4,2,0) / nlag=1 method=yw iter",
       [&] {
         auto all = twice(yule_walker);
         all.insert(all.end(), yule_walker.begin(), yule_walker.end());
         return all;
       }(),
       26},
      {"x1(4,2) / nlag=1 method=ml", likelihood_objects({}), 24},
      {"x1(4,2,1) / nlag=1 method=uls", likelihood_objects(reduced_given_ar), 25},
      {"x1(4,2,1) / nlag=1 noprint", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const auto& step = Run(std::string("proc merlin data=sim; model y = ") + c.model + "; run;");
    EXPECT_EQ(step.completion, 0);
    EXPECT_EQ(FinalModelObjects(step), c.objects);
    int reports = 0;
    for (const auto* summary : Named(step, "FitSummary")) {
      if (summary->path.size() < 2 || summary->path[1] != "FinalModel") continue;
      EXPECT_EQ(summary->heading.number, c.heading);
      // Inside the report the model's own Yule-Walker fit (the first)
      // carries its Durbin-Watson statistic; a reduced-degree fit, which no
      // data pass makes, ends with the R-squares (under ULS and ML the
      // model's own summary precedes the report).
      if (summary->path.size() > 3) {
        const bool model_fit = reports == 0 && c.heading == 26;
        EXPECT_EQ(Entry(*summary, kDurbinWatsonEntry) != nullptr, model_fit) << "report " << reports;
        ++reports;
      }
    }
  }
}

// Yule-Walker: the final LagDist from Prais-Winsten GLS with r1 of the OLS
// residuals; with x1(4,2,1) the reduced report is that GLS on the degree-1
// design, and the full model's summary and estimates stay as they were.
TEST_F(PdlFinalHost, YuleWalkerLagDistributionsMatchPraisWinstenGls) {
  const auto& step = Run("proc merlin data=sim; model y = x1(4,2,1) / nlag=1; run;");
  ASSERT_EQ(step.completion, 0);
  const LeastSquaresAnswer ols = SolveLeastSquares(AlmonDesign(series_, 2));
  double lagged = 0, square = 0;
  for (std::size_t t = 0; t < ols.residuals.size(); ++t) {
    square += ols.residuals[t] * ols.residuals[t];
    if (t > 0) lagged += ols.residuals[t] * ols.residuals[t - 1];
  }
  const double phi = lagged / square;
  const int n = kRows - kLag;

  const auto lag_tables = Named(step, "LagDist");
  ASSERT_EQ(lag_tables.size(), 4u);  // least squares full and reduced, then the final two
  const auto summaries = Named(step, "FitSummary");
  ASSERT_EQ(summaries.size(), 4u);
  const auto estimates = Named(step, "ParameterEstimates");
  ASSERT_EQ(estimates.size(), 4u);
  for (int degree : {2, 1}) {
    SCOPED_TRACE("degree " + std::to_string(degree));
    const std::size_t at = degree == 2 ? 2 : 3;
    const LeastSquaresAnswer gls = SolveLeastSquares(PraisWinsten(AlmonDesign(series_, degree), phi));
    const int error_df = n - (degree + 2) - 1;
    EXPECT_EQ(lag_tables[at]->path,
              (std::vector<std::string>{"Model1", "FinalModel", "Estimate", "LagDist"}));
    ExpectLagTable(*lag_tables[at], ExpectedLags(gls, degree, error_df), 1e-8);

    const auto* sse = Entry(*summaries[at], kSseEntry);
    const auto* dfe = Entry(*summaries[at], kDfeEntry);
    ASSERT_TRUE(sse != nullptr && dfe != nullptr);
    EXPECT_NEAR(sse->value.number, gls.sse, 1e-9 * gls.sse);
    EXPECT_EQ(dfe->value.integer, error_df);
    // The MAE and MAPE of each fit (the reduced one too) come from its own
    // whitened residuals: the GLS residuals on the Prais-Winsten rows,
    // relative to the response for the MAPE.
    const auto* mae = Entry(*summaries[at], kMaeEntry);
    const auto* mape = Entry(*summaries[at], kMaeEntry + 1);
    ASSERT_TRUE(mae != nullptr && mape != nullptr);
    const Design design = AlmonDesign(series_, degree);
    double absolute = 0, relative = 0;
    for (std::size_t t = 0; t < gls.residuals.size(); ++t) {
      absolute += std::fabs(gls.residuals[t]);
      relative += std::fabs(gls.residuals[t]) / std::fabs(design.y[t]);
    }
    const double rows = static_cast<double>(gls.residuals.size());
    EXPECT_NEAR(mae->value.number, absolute / rows, 1e-9);
    EXPECT_NEAR(mape->value.number, 100 * relative / rows, 1e-8);

    // Every row stays: the dropped column is not estimated, AR1 keeps its
    // Yule-Walker estimate.
    const nuvhost::OutputItem& table = *estimates[at];
    ASSERT_EQ(table.rows.size(), 5u);
    const std::size_t estimate = Column(table, "Estimate");
    for (int k = 0; k < degree + 2; ++k) {
      const double b = gls.b[At(k)];
      EXPECT_NEAR(table.rows[At(k)][estimate].number, b, 1e-8 * std::max(1.0, std::fabs(b)));
    }
    if (degree == 1) {
      EXPECT_EQ(table.rows[3][Column(table, "DF")].number, 0);
    }
    EXPECT_EQ(table.rows[4][Column(table, "Variable")].text, "AR1");
    EXPECT_NEAR(table.rows[4][estimate].number, -phi, 1e-9);
  }
}

struct LikelihoodCase {
  const char* name;
  const char* method;
  bool likelihood;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const LikelihoodCase& test_case, std::ostream* out) { *out << test_case.name; }

class PdlFinalLikelihood : public PdlFinalHost, public ::testing::WithParamInterface<LikelihoodCase> {};

// ULS and ML: the report of the estimates given the AR parameter against
// GLS at the optimum of the exact profile objective; the reduced report is
// that GLS on the degree-1 design.
TEST_P(PdlFinalLikelihood, GivenArLagDistributionsMatchGlsAtTheOptimum) {
  const LikelihoodCase& c = GetParam();
  const auto& step = Run(std::string("proc merlin data=sim; model y = x1(4,2,1) / nlag=1 method=") +
                         c.method + " converge=1e-10 maxiter=200; run;");
  ASSERT_EQ(step.completion, 0);
  const Design full = AlmonDesign(series_, 2);
  const double ar1 = likelihood::Minimise(Observed(full), {1}, c.likelihood, {-0.6})[0];
  const int n = kRows - kLag;

  // Least squares full and reduced, then the final fit with its AR row.
  const auto estimates = Named(step, "ParameterEstimates");
  ASSERT_EQ(estimates.size(), 3u);
  EXPECT_NEAR(estimates[2]->rows.at(4)[Column(*estimates[2], "Estimate")].number, ar1, 2e-6);

  const auto lag_tables = Named(step, "LagDist");
  ASSERT_EQ(lag_tables.size(), 4u);
  const auto given = Named(step, "ParameterEstimatesGivenAR");
  ASSERT_EQ(given.size(), 2u);
  for (int degree : {2, 1}) {
    SCOPED_TRACE("degree " + std::to_string(degree));
    const std::size_t at = degree == 2 ? 2 : 3;
    // The module's AR1 is minus the usual-sign coefficient.
    const LeastSquaresAnswer gls = SolveLeastSquares(PraisWinsten(AlmonDesign(series_, degree), -ar1));
    const int error_df = n - (degree + 2) - 1;
    EXPECT_EQ(lag_tables[at]->path,
              (std::vector<std::string>{"Model1", "FinalModel", "Estimate", "LagDist"}));
    ExpectLagTable(*lag_tables[at], ExpectedLags(gls, degree, error_df), 2e-5);

    const nuvhost::OutputItem& table = *given[degree == 2 ? 0 : 1];
    ASSERT_EQ(table.rows.size(), 4u);
    const std::size_t estimate = Column(table, "Estimate");
    const std::size_t std_err = Column(table, "StdErr");
    const double mse = gls.sse / error_df;
    for (int k = 0; k < degree + 2; ++k) {
      const double b = gls.b[At(k)];
      const double se = std::sqrt(mse * gls.inverse[At(k * (degree + 2) + k)]);
      EXPECT_NEAR(table.rows[At(k)][estimate].number, b, 2e-5 * std::max(1.0, std::fabs(b)));
      EXPECT_NEAR(table.rows[At(k)][std_err].number, se, 2e-5 * se);
    }
    if (degree == 1) {
      EXPECT_EQ(table.rows[3][Column(table, "DF")].number, 0);
      // Least squares full and reduced, the final fit, then the reduced
      // fit given the AR parameter.
      const auto summaries = Named(step, "FitSummary");
      ASSERT_EQ(summaries.size(), 4u);
      const auto* sse = Entry(*summaries[3], kSseEntry);
      const auto* dfe = Entry(*summaries[3], kDfeEntry);
      ASSERT_TRUE(sse != nullptr && dfe != nullptr);
      EXPECT_NEAR(sse->value.number, gls.sse, 2e-5 * gls.sse);
      EXPECT_EQ(dfe->value.integer, error_df);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, PdlFinalLikelihood,
                         ::testing::Values(LikelihoodCase{"Ml", "ml", true},
                                           LikelihoodCase{"Uls", "uls", false}),
                         [](const ::testing::TestParamInfo<LikelihoodCase>& test_case) {
                           return test_case.param.name;
                         });

// The report itself on a least-squares fit made here: the rows [1, z0, z1,
// z2, y] of a term x(4,2,dmin) whose polynomial columns are z0..z2, their
// cross products swept by the module's sweep, the lower-degree fits
// against LAPACK least squares on the leading columns.
class LagReportTest : public kestrel::tables_test::TablesTest {
 protected:
  static constexpr int kObservations = 40;
  static constexpr int kOrder = 5;  // intercept, three polynomial columns, response

  // With `empty_top_column` the degree-2 column is all 0 (as for a constant
  // x) and stays out of the fit.
  void Prepare(double minimum_degree, bool empty_top_column) {
    const std::vector<double> regressors = {1};
    const std::vector<double> numbers = {kLag, kestrel::kPdlFieldMarker, 2, kestrel::kPdlFieldMarker,
                                         minimum_degree};
    ASSERT_EQ(kestrel::SetupPdlTerms(regressors, numbers, [](int) { return std::string("x"); }, pdl_, {}),
              kestrel::PdlSetupStatus::kBuilt);
    ASSERT_EQ(pdl_.terms.at(0).first_column, 1);
    std::mt19937 generator(7);
    std::normal_distribution<double> normal;
    design_.columns = 4;
    for (int r = 0; r < kObservations; ++r) {
      const double z0 = normal(generator), z1 = normal(generator), drawn = normal(generator);
      const double z2 = empty_top_column ? 0.0 : drawn;
      design_.x.insert(design_.x.end(), {1.0, z0, z1, z2});
      design_.y.push_back(1.0 + z0 + 0.5 * z1 + 0.3 * z2 + 0.5 * normal(generator));
      ++design_.rows;
    }
    matrix_.assign(kestrel::PackedSize(kOrder), 0.0);
    for (int r = 0; r < design_.rows; ++r) {
      const double row[kOrder] = {1.0, design_.At(r, 1), design_.At(r, 2), design_.At(r, 3),
                                  design_.y[At(r)]};
      for (int i = 0; i < kOrder; ++i)
        for (int j = 0; j <= i; ++j) matrix_[At(kestrel::PackedIndex(i, j))] += row[i] * row[j];
    }
    status_.assign(At(kOrder), '0');
    kestrel::SweepScratch scratch;
    rank_ = kestrel::SweepCrossProducts(matrix_, kOrder - 1, kOrder, status_, 1e-12, scratch);
    ASSERT_EQ(rank_, empty_top_column ? 3 : 4);
    parameters_.clear();
    for (int j = 0; j < kOrder - 1; ++j)
      parameters_.push_back(matrix_[At(kestrel::PackedIndex(kOrder - 1, j))]);
    const double sse = matrix_[At(kestrel::PackedIndex(kOrder - 1, kOrder - 1))];
    kestrel::FitStatistics& fit = run().fitted_model.statistics;
    fit.sse = sse;
    fit.error_df = kObservations - rank_;
    fit.observations = kObservations;
    fit.observations_used = kObservations;
    fit.parameter_count = rank_;
    fit.model_column_count = kOrder;
    fit.mae = 0.4;
    fit.mape = 12.0;
    kestrel::ComputeFitStatistics(run().fitted_model.statistics, sse);
  }

  kestrel::LagReportFit Fit() const {
    kestrel::LagReportFit fit;
    fit.fit = kestrel::SweptFitView{
        parameters_, matrix_, std::span<const char>(status_.data(), status_.size()),
        run_->fitted_model.statistics.mse, run_->fitted_model.statistics.error_df};
    fit.response_row = kOrder - 1;
    fit.rank = rank_;
    return fit;
  }

  struct Shown {
    std::vector<double> parameters;
    std::string status;
    std::int32_t error_df = 0;
    double mse = 0;
  };
  kestrel::LagReportEstimates Recorder() {
    return [this](kestrel::RunState&, const kestrel::SweptFitView& view,
                  const kestrel::FitStatistics& statistics) {
      shown_.push_back({{view.parameters.begin(), view.parameters.end()},
                        {view.status.begin(), view.status.end()},
                        view.error_df,
                        view.mse});
      // The statistics handed on and the view describe the same fit.
      EXPECT_EQ(statistics.error_df, view.error_df);
      EXPECT_EQ(statistics.mse, view.mse);
    };
  }

  kestrel::PdlModel pdl_;
  Design design_;
  std::vector<double> matrix_, parameters_;
  std::string status_;
  int rank_ = 0;
  std::vector<Shown> shown_;
};

// x(4,2,0): the full fit, then degree 1 and degree 0, each the least-squares
// fit on the leading columns; the degree-0 lag distribution is flat; the
// kept fit's statistics are those of the full fit afterwards.
TEST_F(LagReportTest, EachLowerDegreeIsTheFitOnTheLeadingColumns) {
  Prepare(0, false);
  const kestrel::FitStatistics before = run().fitted_model.statistics;
  kestrel::ReportLagDistribution(
      run(), pdl_, Fit(), kestrel::LagReportForm{kestrel::EstimationTitle::kOrdinaryLeastSquares, false},
      Recorder());

  EXPECT_EQ(run().fitted_model.statistics.sse, before.sse);
  EXPECT_EQ(run().fitted_model.statistics.mse, before.mse);
  EXPECT_EQ(run().fitted_model.statistics.error_df, before.error_df);
  EXPECT_EQ(run().fitted_model.statistics.aic, before.aic);
  EXPECT_EQ(run().fitted_model.statistics.mae, before.mae);

  ASSERT_EQ(shown_.size(), 3u);
  for (int kept = 4; kept >= 2; --kept) {
    SCOPED_TRACE("columns kept " + std::to_string(kept));
    const Shown& fit = shown_[At(4 - kept)];
    Design leading;
    leading.columns = kept;
    leading.rows = design_.rows;
    leading.y = design_.y;
    for (int r = 0; r < design_.rows; ++r)
      for (int c = 0; c < kept; ++c) leading.x.push_back(design_.At(r, c));
    const LeastSquaresAnswer oracle = SolveLeastSquares(leading);
    EXPECT_EQ(fit.error_df, kObservations - kept);
    EXPECT_NEAR(fit.mse, oracle.sse / (kObservations - kept), 1e-10 * oracle.sse);
    for (int c = 0; c < 4; ++c) {
      const double expected = c < kept ? oracle.b[At(c)] : 0.0;
      EXPECT_NEAR(fit.parameters[At(c)], expected, 1e-10 * std::max(1.0, std::fabs(expected))) << c;
      EXPECT_EQ(fit.status[At(c)], c < kept ? '1' : '0') << c;
    }
  }
  const auto groups = Named("LagDist");
  ASSERT_EQ(groups.size(), 3u);
  const auto& flat = *groups[2];
  const double level = shown_[2].parameters[1] / std::sqrt(kLag + 1.0);  // P_0 = 1 / sqrt(5)
  for (const auto& row : flat.rows)
    EXPECT_NEAR(row[1].number, level, 1e-12 * std::max(1.0, std::fabs(level)));
  // Every group has its summary; only the full fit's MAE is known.
  const auto summaries = Named("FitSummary");
  ASSERT_EQ(summaries.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    for (const auto& entry : summaries[k]->entries) {
      if (entry.label.number == kMaeEntry) {
        EXPECT_EQ(entry.value.kind == nuvhost::CellKind::Missing, k > 0);
      }
    }
    EXPECT_EQ(summaries[k]->path, (std::vector<std::string>{"Estimate", "FitSummary"}));
  }
}

// The report given the AR parameters has no summary of its own, and a
// degree whose column was never in the fit is not reported again.
TEST_F(LagReportTest, ColumnOutOfTheFitIsNotReportedAgain) {
  Prepare(1, true);
  ASSERT_EQ(status_[3], '0');
  kestrel::ReportLagDistribution(run(), pdl_, Fit(),
                                 kestrel::LagReportForm{kestrel::EstimationTitle::kMaximumLikelihood, true},
                                 Recorder());
  EXPECT_EQ(shown_.size(), 1u);
  EXPECT_TRUE(Named("FitSummary").empty());
  ASSERT_EQ(Named("LagDist").size(), 1u);
  EXPECT_EQ(Named("LagDist")[0]->path, (std::vector<std::string>{"Estimate", "LagDist"}));
}

// Without error degrees of freedom no lag has a standard error: StdErr,
// tValue and Probt are missing.
TEST_F(LagReportTest, NoErrorDegreesOfFreedomLeaveTheStandardErrorsMissing) {
  Prepare(2, false);
  kestrel::SweptFitView view = Fit().fit;
  view.error_df = 0;
  kestrel::WriteLagDistTable(run(), pdl_.terms[0], view);
  const auto tables = Named("LagDist");
  ASSERT_EQ(tables.size(), 1u);
  ASSERT_EQ(tables[0]->rows.size(), At(kLag + 1));
  // Variable, Estimate, StdErr, tValue, Probt, Graph.
  for (const auto& row : tables[0]->rows) {
    ASSERT_EQ(row.size(), 6u);
    EXPECT_EQ(row[1].kind, nuvhost::CellKind::Number);
    for (std::size_t column = 2; column <= 4; ++column) {
      EXPECT_TRUE(kestrel::tables_test::IsMissingCell(row[column])) << tables[0]->columns[column].name;
    }
  }
}

}  // namespace
