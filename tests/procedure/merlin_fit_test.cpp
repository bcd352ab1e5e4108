// MERLIN end to end through the real host: a data set written by the test,
// a PROC MERLIN step, and the cells of its result tables checked against
// least-squares solves made here with LAPACK.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "host/output/json_writer.h"
#include "host/output/output_document.h"
#include "host/program/program_reader.h"
#include "host/program/program_runner.h"
#include "tests/estimation/least_squares_oracle.h"
#include "tests/host_output/json_reader.h"
#include "tests/procedure/distributed_lag_oracle.h"
#include "tests/procedure/grouped_observations.h"
#include "tests/support/program_fixture.h"

namespace {

using testing_support::ExactNumber;

using estimation_test::Design;
using estimation_test::SolveLeastSquares;

struct Observation {
  int group = 1;
  double x1 = 0, x2 = 0, y = 0;
};

// Two BY groups of simulated data; the response carries a distributed lag
// of x1 and a plain effect of x2.
std::vector<Observation> Simulate(int per_group) {
  std::mt19937 generator(29);
  std::normal_distribution<double> normal;
  std::vector<Observation> data;
  for (int g = 1; g <= 2; ++g) {
    std::vector<double> history;
    for (int t = 0; t < per_group; ++t) {
      Observation o;
      o.group = g;
      o.x1 = 3.0 * normal(generator) + g;
      o.x2 = 0.5 * t + normal(generator);
      history.push_back(o.x1);
      double y = 2.0 * g - 0.8 * o.x2 + 0.4 * normal(generator);
      for (int j = 0; j <= 4 && j <= t; ++j)
        y += 0.2 * (j + 1) * (5 - j) * history[static_cast<std::size_t>(t - j)];
      o.y = y;
      data.push_back(o);
    }
  }
  return data;
}

using grouped_observations::GroupRows;
using grouped_observations::PlainDesign;

using distributed_lag_oracle::OrthonormalLagBasis;

// y on an intercept and the Almon columns sum_k P_j(k) x1(t - k), j = 0..2,
// over the rows whose lag window is full.
Design AlmonDesign(const std::vector<Observation>& rows, int degree = 2) {
  constexpr int kLag = 4;
  const auto basis = OrthonormalLagBasis(kLag, degree);
  Design d;
  d.columns = degree + 2;
  for (std::size_t t = kLag; t < rows.size(); ++t) {
    d.x.push_back(1.0);
    for (const auto& p : basis) {
      double z = 0;
      for (int k = 0; k <= kLag; ++k)
        z += p[static_cast<std::size_t>(k)] * rows[t - static_cast<std::size_t>(k)].x1;
      d.x.push_back(z);
    }
    d.y.push_back(rows[t].y);
    ++d.rows;
  }
  return d;
}

// Sum over t >= k of (e_t - e_(t-k))^2 over the sum of e_t^2.
double DurbinWatson(const std::vector<double>& e, std::size_t k) {
  double numerator = 0, denominator = 0;
  for (std::size_t t = 0; t < e.size(); ++t) {
    denominator += e[t] * e[t];
    if (t >= k) numerator += (e[t] - e[t - k]) * (e[t] - e[t - k]);
  }
  return numerator / denominator;
}

class MerlinFit : public testing_support::ProgramTest {
 protected:
  MerlinFit() : ProgramTest("merlin") {
    data_ = Simulate(40);
    std::ofstream csv(directory_ / "sim.csv");
    csv << "g,x1,x2,y\n";
    for (const Observation& o : data_) {
      csv << o.group << ',' << ExactNumber(o.x1) << ',' << ExactNumber(o.x2) << ',' << ExactNumber(o.y)
          << '\n';
    }
    csv.close();
  }

  // The Variable, Estimate and StdErr cells against the oracle's answer.
  static void ExpectEstimates(const nuvhost::OutputItem& table, const std::vector<std::string>& names,
                              const estimation_test::LeastSquaresAnswer& oracle) {
    ASSERT_EQ(table.rows.size(), names.size());
    const std::size_t variable = Column(table, "Variable");
    const std::size_t estimate = Column(table, "Estimate");
    const std::size_t std_err = Column(table, "StdErr");
    for (std::size_t r = 0; r < names.size(); ++r) {
      const auto& row = table.rows[r];
      EXPECT_EQ(row[variable].text, names[r]);
      const double scale = std::max(1.0, std::fabs(oracle.b[r]));
      EXPECT_NEAR(row[estimate].number, oracle.b[r], 1e-9 * scale) << names[r];
      EXPECT_NEAR(row[std_err].number, oracle.standard_errors[r], 1e-9 * oracle.standard_errors[r])
          << names[r];
    }
  }

  std::vector<Observation> data_;
};

TEST_F(MerlinFit, PlainRegressionMatchesLeastSquares) {
  const auto& step = Run("proc merlin data=sim; model y = x1 x2; run;");
  EXPECT_EQ(step.completion, 0);
  const auto rows = GroupRows(data_, 0);
  const auto oracle = SolveLeastSquares(PlainDesign(rows));
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 1u);
  ExpectEstimates(*tables[0], {"Intercept", "x1", "x2"}, oracle);
  EXPECT_EQ(tables[0]->path, (std::vector<std::string>{"Model1", "OLSEst", "ParameterEstimates"}));

  // The fit summary: SSE, DFE and the Durbin-Watson statistic of order 1.
  const auto summaries = Named(step, "FitSummary");
  ASSERT_EQ(summaries.size(), 1u);
  const auto* sse = Entry(*summaries[0], 46);
  const auto* dfe = Entry(*summaries[0], 47);
  const auto* dw = Entry(*summaries[0], 82);
  ASSERT_TRUE(sse != nullptr && dfe != nullptr && dw != nullptr);
  EXPECT_NEAR(sse->value.number, oracle.sse, 1e-9 * oracle.sse);
  EXPECT_EQ(dfe->value.integer, static_cast<std::int64_t>(rows.size()) - 3);
  double numerator = 0;
  for (std::size_t t = 1; t < oracle.residuals.size(); ++t) {
    const double step_change = oracle.residuals[t] - oracle.residuals[t - 1];
    numerator += step_change * step_change;
  }
  EXPECT_NEAR(dw->value.number, numerator / oracle.sse, 1e-9);
}

TEST_F(MerlinFit, DistributedLagMatchesTheAlmonRegression) {
  const auto& step = Run("proc merlin data=sim; model y = x1(4,2); run;");
  EXPECT_EQ(step.completion, 0);
  const auto oracle = SolveLeastSquares(AlmonDesign(GroupRows(data_, 0)));
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 1u);
  ExpectEstimates(*tables[0], {"Intercept", "x1**0", "x1**1", "x1**2"}, oracle);
  EXPECT_EQ(tables[0]->path, (std::vector<std::string>{"Model1", "Estimate", "ParameterEstimates"}));
  // The distributed-lag report's summary is the model's: it ends with the
  // Durbin-Watson statistic of the Almon regression's residuals.
  const auto summaries = Named(step, "FitSummary");
  ASSERT_EQ(summaries.size(), 1u);
  const auto* sse = Entry(*summaries[0], 46);
  ASSERT_NE(sse, nullptr);
  EXPECT_NEAR(sse->value.number, oracle.sse, 1e-9 * oracle.sse);
  const auto* dw = Entry(*summaries[0], 82);
  ASSERT_NE(dw, nullptr);
  EXPECT_NEAR(dw->value.number, DurbinWatson(oracle.residuals, 1), 1e-9);

  // The lag distribution: w_j = sum_k b_k P_k(j), its variance MSE p_j' (X'X)^-1 p_j.
  const auto lag_tables = Named(step, "LagDist");
  ASSERT_EQ(lag_tables.size(), 1u);
  const auto& lag_table = *lag_tables[0];
  ASSERT_EQ(lag_table.rows.size(), 5u);
  const auto basis = OrthonormalLagBasis(4, 2);
  for (std::size_t j = 0; j < 5; ++j) {
    double w = 0, variance = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      w += oracle.b[k + 1] * basis[k][j];
      for (std::size_t m = 0; m < 3; ++m)
        variance += basis[k][j] * oracle.inverse[(k + 1) * 4 + m + 1] * basis[m][j];
    }
    const auto& row = lag_table.rows[j];
    EXPECT_EQ(row[Column(lag_table, "Variable")].text, "x1(" + std::to_string(j) + ")");
    EXPECT_NEAR(row[Column(lag_table, "Estimate")].number, w, 1e-9 * std::max(1.0, std::fabs(w)));
    const double se = std::sqrt(oracle.mse * variance);
    EXPECT_NEAR(row[Column(lag_table, "StdErr")].number, se, 1e-9 * se);
    EXPECT_EQ(row[Column(lag_table, "Graph")].text.size(), 43u);
  }
}

// x1(4,2,1): the full report, then the report with x1**2 swept out, which
// is the regression on the degree-0 and degree-1 columns alone.
TEST_F(MerlinFit, MinimumDegreeReportsTheReducedFit) {
  const auto& step = Run("proc merlin data=sim; model y = x1(4,2,1); run;");
  EXPECT_EQ(step.completion, 0);
  const auto rows = GroupRows(data_, 0);
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 2u);
  ExpectEstimates(*tables[0], {"Intercept", "x1**0", "x1**1", "x1**2"}, SolveLeastSquares(AlmonDesign(rows)));
  const auto reduced = SolveLeastSquares(AlmonDesign(rows, 1));
  const auto& table = *tables[1];
  ASSERT_EQ(table.rows.size(), 4u);
  for (std::size_t r = 0; r < 3; ++r) {
    EXPECT_NEAR(table.rows[r][Column(table, "Estimate")].number, reduced.b[r],
                1e-9 * std::max(1.0, std::fabs(reduced.b[r])));
    EXPECT_NEAR(table.rows[r][Column(table, "StdErr")].number, reduced.standard_errors[r],
                1e-9 * reduced.standard_errors[r]);
  }
  EXPECT_EQ(table.rows[3][Column(table, "Variable")].text, "x1**2");
  EXPECT_EQ(table.rows[3][Column(table, "DF")].number, 0);
  const auto summaries = Named(step, "FitSummary");
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_NEAR(Entry(*summaries[1], 46)->value.number, reduced.sse, 1e-9 * reduced.sse);
  EXPECT_EQ(Entry(*summaries[1], 47)->value.integer, static_cast<std::int64_t>(rows.size()) - 4 - 3);
  EXPECT_EQ(Named(step, "LagDist").size(), 2u);
}

// x1(L,0): a polynomial of degree 0 gives every lag the same weight, so the
// fit is the regression on the plain sum of the lag window, and the one
// column of the term is that sum divided by sqrt(L + 1).
class MerlinDegreeZero : public MerlinFit, public testing::WithParamInterface<int> {};

TEST_P(MerlinDegreeZero, EqualLagWeightsMatchTheRegressionOnTheWindowSum) {
  const int lag = GetParam();
  const auto& step = Run("proc merlin data=sim; model y = x1(" + std::to_string(lag) + ",0); run;");
  EXPECT_EQ(step.completion, 0);
  const auto rows = GroupRows(data_, 0);
  Design d;
  d.columns = 2;
  for (std::size_t t = static_cast<std::size_t>(lag); t < rows.size(); ++t) {
    double window_sum = 0;
    for (std::size_t k = 0; k <= static_cast<std::size_t>(lag); ++k) window_sum += rows[t - k].x1;
    d.x.insert(d.x.end(), {1.0, window_sum});
    d.y.push_back(rows[t].y);
    ++d.rows;
  }
  const auto oracle = SolveLeastSquares(d);
  const double root = std::sqrt(lag + 1.0);
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 1u);
  const auto& table = *tables[0];
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[1][Column(table, "Variable")].text, "x1**0");
  EXPECT_NEAR(table.rows[0][Column(table, "Estimate")].number, oracle.b[0], 1e-9 * std::fabs(oracle.b[0]));
  EXPECT_NEAR(table.rows[1][Column(table, "Estimate")].number, oracle.b[1] * root,
              1e-9 * std::fabs(oracle.b[1] * root));
  EXPECT_NEAR(table.rows[1][Column(table, "StdErr")].number, oracle.standard_errors[1] * root,
              1e-9 * oracle.standard_errors[1] * root);
  const auto lag_tables = Named(step, "LagDist");
  ASSERT_EQ(lag_tables.size(), 1u);
  ASSERT_EQ(lag_tables[0]->rows.size(), static_cast<std::size_t>(lag + 1));
  for (const auto& row : lag_tables[0]->rows) {
    EXPECT_NEAR(row[Column(*lag_tables[0], "Estimate")].number, oracle.b[1], 1e-9 * std::fabs(oracle.b[1]));
    EXPECT_NEAR(row[Column(*lag_tables[0], "StdErr")].number, oracle.standard_errors[1],
                1e-9 * oracle.standard_errors[1]);
  }
}

INSTANTIATE_TEST_SUITE_P(LagLengths, MerlinDegreeZero, testing::Values(1, 2, 5),
                         [](const testing::TestParamInfo<int>& lag_case) {
                           return "Lag" + std::to_string(lag_case.param);
                         });

// Mean absolute error and percentage error of a least-squares answer.
std::pair<double, double> AbsoluteErrors(const estimation_test::LeastSquaresAnswer& fit, const Design& d) {
  double absolute = 0, relative = 0;
  for (std::size_t t = 0; t < fit.residuals.size(); ++t) {
    absolute += std::fabs(fit.residuals[t]);
    relative += std::fabs(fit.residuals[t]) / std::fabs(d.y[t]);
  }
  const double n = static_cast<double>(fit.residuals.size());
  return {absolute / n, 100 * relative / n};
}

// The reduced fit's summary is complete (MAE and MAPE of its own
// residuals) and its group and a note say which degree it holds.
TEST_F(MerlinFit, ReducedFitIsLabelledAndHasItsOwnErrors) {
  const auto& step = Run("proc merlin data=sim; model y = x1(4,2,1); run;");
  EXPECT_EQ(step.completion, 0);
  const auto rows = GroupRows(data_, 0);
  const Design design = AlmonDesign(rows, 1);
  const auto reduced = SolveLeastSquares(design);
  const auto [mae, mape] = AbsoluteErrors(reduced, design);
  const auto summaries = Named(step, "FitSummary");
  ASSERT_EQ(summaries.size(), 2u);
  ASSERT_TRUE(Entry(*summaries[1], 2211) != nullptr && Entry(*summaries[1], 2212) != nullptr);
  EXPECT_NEAR(Entry(*summaries[1], 2211)->value.number, mae, 1e-9);
  EXPECT_NEAR(Entry(*summaries[1], 2212)->value.number, mape, 1e-8);

  std::vector<std::string> notes;
  for (const auto& item : step.output->items()) {
    if (item.kind == nuvhost::OutputKind::Note) notes.push_back(item.title.text);
  }
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("x1 to degree 1"), std::string::npos) << notes[0];
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 2u);
  const auto& note_item = *std::find_if(
      step.output->items().begin(), step.output->items().end(),
      [](const nuvhost::OutputItem& item) { return item.kind == nuvhost::OutputKind::Note; });
  EXPECT_EQ(note_item.path, tables[1]->path.size() > 1
                                ? std::vector<std::string>(tables[1]->path.begin(), tables[1]->path.end() - 1)
                                : std::vector<std::string>{});
}

// x1(4,2,1,BOTH): zero at lags -1 and 5 leaves one free polynomial
// coefficient at degree 2 and none at degree 1, where every lag weight is 0
// by restriction and the fit is the mean alone (total R-square 0, MAE the
// mean absolute deviation from the mean).
TEST_F(MerlinFit, LagWeightsZeroByRestrictionAreExactlyZero) {
  const auto& step = Run("proc merlin data=sim; model y = x1(4,2,1,both); run;");
  EXPECT_EQ(step.completion, 0);
  const auto rows = GroupRows(data_, 0);
  Design mean_only;
  mean_only.columns = 1;
  for (std::size_t t = 4; t < rows.size(); ++t) {
    mean_only.x.push_back(1.0);
    mean_only.y.push_back(rows[t].y);
    ++mean_only.rows;
  }
  const auto oracle = SolveLeastSquares(mean_only);
  const auto [mae, mape] = AbsoluteErrors(oracle, mean_only);

  const auto lag_tables = Named(step, "LagDist");
  ASSERT_EQ(lag_tables.size(), 2u);
  const auto& reduced = *lag_tables[1];
  ASSERT_EQ(reduced.rows.size(), 5u);
  for (const auto& row : reduced.rows) {
    EXPECT_EQ(row[Column(reduced, "Estimate")].number, 0.0);
    EXPECT_FALSE(std::signbit(row[Column(reduced, "Estimate")].number));
    EXPECT_EQ(row[Column(reduced, "StdErr")].kind, nuvhost::CellKind::Missing);
  }
  const auto summaries = Named(step, "FitSummary");
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_NEAR(Entry(*summaries[1], 46)->value.number, oracle.sse, 1e-9 * oracle.sse);
  ASSERT_NE(Entry(*summaries[1], 225), nullptr);
  EXPECT_EQ(Entry(*summaries[1], 225)->value.number, 0.0);
  EXPECT_NEAR(Entry(*summaries[1], 2211)->value.number, mae, 1e-9);
  EXPECT_NEAR(Entry(*summaries[1], 2212)->value.number, mape, 1e-8);
  const auto estimates = Named(step, "ParameterEstimates");
  ASSERT_EQ(estimates.size(), 2u);
  EXPECT_NEAR(estimates[1]->rows[0][Column(*estimates[1], "Estimate")].number, oracle.b[0], 1e-9);
  EXPECT_EQ(estimates[1]->rows[1][Column(*estimates[1], "Estimate")].number, 0.0);
}

TEST_F(MerlinFit, EveryByGroupIsFittedOnItsOwnRows) {
  const auto& step = Run("proc merlin data=sim; by g; model y = x1 x2; model y = x1(4,2); run;");
  EXPECT_EQ(step.completion, 0);
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 4u);  // two models in each of two groups
  for (int g = 1; g <= 2; ++g) {
    const auto rows = GroupRows(data_, g);
    const std::size_t first = static_cast<std::size_t>(2 * (g - 1));
    SCOPED_TRACE("group " + std::to_string(g));
    ExpectEstimates(*tables[first], {"Intercept", "x1", "x2"}, SolveLeastSquares(PlainDesign(rows)));
    // The lag windows start anew in every group.
    ExpectEstimates(*tables[first + 1], {"Intercept", "x1**0", "x1**1", "x1**2"},
                    SolveLeastSquares(AlmonDesign(rows)));
    EXPECT_EQ(tables[first]->path.front(), "Model1");
    EXPECT_EQ(tables[first + 1]->path.front(), "Model2");
  }
}

// DW=4: the statistics of orders 1 to 4, sum over t > k of (e_t - e_{t-k})^2
// over the SSE, in the DWTest table after the fit summary.
TEST_F(MerlinFit, DurbinWatsonStatisticsOfHigherOrders) {
  const auto& step = Run("proc merlin data=sim; model y = x1 x2 / dw=4; run;");
  EXPECT_EQ(step.completion, 0);
  const auto oracle = SolveLeastSquares(PlainDesign(GroupRows(data_, 0)));
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 1u);
  ExpectEstimates(*tables[0], {"Intercept", "x1", "x2"}, oracle);
  const auto summaries = Named(step, "FitSummary");
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(Entry(*summaries[0], 82), nullptr);  // no single statistic in the summary
  const auto dw = Named(step, "DWTest");
  ASSERT_EQ(dw.size(), 1u);
  ASSERT_EQ(dw[0]->rows.size(), 4u);
  const auto& e = oracle.residuals;
  for (std::size_t k = 1; k <= 4; ++k) {
    double numerator = 0;
    for (std::size_t t = k; t < e.size(); ++t) numerator += (e[t] - e[t - k]) * (e[t] - e[t - k]);
    const auto& row = dw[0]->rows[k - 1];
    EXPECT_EQ(row[Column(*dw[0], "Order")].integer, static_cast<std::int64_t>(k));
    EXPECT_NEAR(row[Column(*dw[0], "DW")].number, numerator / oracle.sse, 1e-9) << "order " << k;
  }
}

// DW= with a distributed lag: the DWTest table of the Almon regression's
// residuals follows the model's summary; the reduced-degree fit, which no
// data pass makes, shows none.
TEST_F(MerlinFit, DurbinWatsonOrdersOfADistributedLagModel) {
  const auto& step = Run("proc merlin data=sim; model y = x1(4,2,1) / dw=3; run;");
  EXPECT_EQ(step.completion, 0);
  const auto oracle = SolveLeastSquares(AlmonDesign(GroupRows(data_, 0)));
  const auto dw = Named(step, "DWTest");
  ASSERT_EQ(dw.size(), 1u);
  ASSERT_EQ(dw[0]->rows.size(), 3u);
  for (std::size_t k = 1; k <= 3; ++k) {
    const auto& row = dw[0]->rows[k - 1];
    EXPECT_EQ(row[Column(*dw[0], "Order")].integer, static_cast<std::int64_t>(k));
    EXPECT_NEAR(row[Column(*dw[0], "DW")].number, DurbinWatson(oracle.residuals, k), 1e-9) << "order " << k;
  }
  const auto summaries = Named(step, "FitSummary");
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(Entry(*summaries[0], 82), nullptr);  // orders in the table, not the summary
  EXPECT_EQ(Entry(*summaries[1], 82), nullptr);
  EXPECT_EQ(dw[0]->path, (std::vector<std::string>{"Model1", "Estimate", "DWTest"}));
}

TEST_F(MerlinFit, InterceptNameFollowsTheNameRule) {
  host_.session.SetOption("VALIDVARNAME", "V6");
  const auto& step = Run("proc merlin data=sim; model y = x1; run;");
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0]->rows.at(0)[Column(*tables[0], "Variable")].text, "Intercep");
}

// KESTREL with its default optimiser (through the host's engine bridge)
// fits the same least-squares model as MERLIN.
TEST_F(MerlinFit, KestrelOnTheDefaultPathFitsTheSameLeastSquares) {
  const auto& step = Run("proc kestrel data=sim; model y = x1 x2; run;");
  EXPECT_EQ(step.completion, 0);
  const auto oracle = SolveLeastSquares(PlainDesign(GroupRows(data_, 0)));
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 1u);
  ExpectEstimates(*tables[0], {"Intercept", "x1", "x2"}, oracle);
}

TEST(Quickstart, BothStepsEndWithZeroAndTheirTables) {
  testing_support::TestHost host;
  host.session.SetLibrary("WORK", std::string(KESTREL_SOURCE_DIR) + "/examples/data");
  std::ifstream file(std::string(KESTREL_SOURCE_DIR) + "/examples/quickstart.nuv");
  const std::string program((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(program.empty());
  nuvhost::RunProgram(*host.host, host.session, nuvhost::ReadProgram(program));
  const auto json = ozr_test::ParseJson(nuvhost::SessionJson(host.session));
  std::vector<std::string> procedures;
  const auto& steps = json["steps"].array;
  // The test host opens a step of its own first; the program's two follow.
  ASSERT_GE(steps.size(), 2u);
  for (std::size_t i = steps.size() - 2; i < steps.size(); ++i) {
    const auto& step = steps[i];
    procedures.push_back(step["procedure"].string);
    SCOPED_TRACE(procedures.back());
    EXPECT_EQ(step["completion"].number_text, "0");
    bool fit_summary = false, estimates = false;
    for (const auto& object : step["objects"].array) {
      if (object["name"].is_null()) continue;
      fit_summary = fit_summary || object["name"].string == "FitSummary";
      estimates = estimates || object["name"].string == "ParameterEstimates";
    }
    EXPECT_TRUE(fit_summary);
    EXPECT_TRUE(estimates);
  }
  EXPECT_EQ(procedures, (std::vector<std::string>{"KESTREL", "MERLIN"}));
}

}  // namespace
