// The GARCH-family likelihood against the test's own (garch_oracle.h,
// written from the models' definitions): every TYPE= evaluated directly and
// through the printing harness.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "kernels/vector_kernels.h"
#include "support/csv_rows.h"
#include "tests/variance/garch_model_cases.h"
#include "variance/garch_likelihood.h"
#include "variance/variance_workspace.h"

// The module's GARCH-family likelihoods against the independent oracle of
// garch_oracle.h at fixed parameters: log-likelihood, N, SSE, MAE, MAPE,
// skewness and kurtosis to 1e-10 relative, for every variance type.
namespace kestrel {
namespace {

using garch_cases::ModelCase;
using garch_cases::ModuleModel;

void ExpectRelative(double module, double oracle, const char* what) {
  EXPECT_NEAR(module, oracle, 1e-10 * std::max(1.0, std::abs(oracle))) << what;
}

class LikelihoodOracleTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(LikelihoodOracleTest, AgreesWithOracle) {
  const ModelCase& c = GetParam();
  const garch_oracle::Data data = garch_cases::MakeSeries();
  const garch_oracle::Answer expected = garch_oracle::Evaluate(c.model, data);
  ASSERT_TRUE(expected.ok);
  ModuleModel mm;
  garch_cases::BuildModule(c, data, mm);
  garch_cases::UseMissingValue(mm, MissingValue());
  variance::VarianceWorkspace work;
  work.Configure(mm.settings);
  const variance::LikelihoodResult got = variance::EvaluateVarianceLikelihood(mm.settings, mm.parameters,
                                                                              mm.row_block, work, true);
  ASSERT_TRUE(got.ok);
  ExpectRelative(got.log_likelihood, expected.ll, "log-likelihood");
  EXPECT_EQ(got.statistics.used, expected.n);
  ExpectRelative(got.statistics.sse, expected.sse, "SSE");
  ExpectRelative(got.statistics.mse, expected.sse / static_cast<double>(expected.n), "MSE");
  ExpectRelative(got.statistics.mae, expected.mae, "MAE");
  ExpectRelative(got.statistics.mape, expected.mape, "MAPE");
  ExpectRelative(got.statistics.skewness, expected.skewness, "skewness");
  ExpectRelative(got.statistics.kurtosis, expected.kurtosis, "kurtosis");
  // The same numbers with the statistics switch off, MAE and MAPE included.
  const variance::LikelihoodResult quick = variance::EvaluateVarianceLikelihood(mm.settings, mm.parameters,
                                                                                mm.row_block, work, false);
  ASSERT_TRUE(quick.ok);
  EXPECT_EQ(quick.log_likelihood, got.log_likelihood);
  EXPECT_EQ(quick.statistics.mae, got.statistics.mae);
  // log L alone (the optimiser's objective): the same bits, no statistic.
  const variance::LikelihoodResult alone = variance::EvaluateVarianceLogLikelihood(mm.settings, mm.parameters,
                                                                                   mm.row_block, work);
  ASSERT_TRUE(alone.ok);
  EXPECT_EQ(alone.log_likelihood, got.log_likelihood);
  EXPECT_EQ(alone.statistics.mae, 0.0);
  EXPECT_EQ(alone.statistics.used, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryType, LikelihoodOracleTest, ::testing::ValuesIn(garch_cases::AllCases()),
                         garch_cases::CaseName);

}  // namespace
}  // namespace kestrel

// A harness: for a CSV series (columns x, y and z: regressor, response and
// HETERO variable; an empty cell is missing) and the parameters of every
// model of garch_model_cases.h, prints the log-likelihood and the fit
// statistics of each variance type, and checks each against the oracle.
//   build/test_variance --gtest_filter='GarchHarness*'
// reads tests/variance/data/garch_series.csv (made by a Python generator:
// GARCH(1,1) innovations with AR(1) errors, seed 36, with missing responses
// at rows 18 and 41-43, a missing regressor and a missing HETERO value);
// KESTREL_GARCH_SERIES=FILE reads another series.
namespace kestrel {
namespace {

double CellValue(const std::string& cell) {
  if (cell.empty() || cell == ".") return garch_oracle::kNaN;
  return std::stod(cell);
}

garch_oracle::Data ReadSeries(const std::string& path) {
  garch_oracle::Data d;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // x,y,z
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const std::vector<std::string> cells = testing_support::SplitCsv(line);
    d.x.push_back({1.0, CellValue(cells.at(0))});
    d.y.push_back(CellValue(cells.at(1)));
    d.z.push_back({CellValue(cells.at(2))});
  }
  return d;
}

TEST(GarchHarness, PrintsEveryTypeInAgreementWithTheOracle) {
  const char* override_path = std::getenv("KESTREL_GARCH_SERIES");
  const std::string path = override_path != nullptr
                               ? std::string(override_path)
                               : std::string(KESTREL_SOURCE_DIR) + "/tests/variance/data/garch_series.csv";
  const garch_oracle::Data data = ReadSeries(path);
  ASSERT_GT(data.y.size(), 10u) << path;
  std::printf("%-28s %16s %5s %14s %12s %12s %12s %12s\n", "model", "log L", "N", "SSE", "MAE", "MAPE",
              "skewness", "kurtosis");
  for (const garch_cases::ModelCase& c : garch_cases::AllCases()) {
    garch_cases::ModuleModel mm;
    garch_cases::BuildModule(c, data, mm);
    garch_cases::UseMissingValue(mm, MissingValue());
    variance::VarianceWorkspace work;
    work.Configure(mm.settings);
    const variance::LikelihoodResult r = variance::EvaluateVarianceLikelihood(mm.settings, mm.parameters,
                                                                              mm.row_block, work, true);
    const garch_oracle::Answer o = garch_oracle::Evaluate(c.model, data);
    ASSERT_EQ(r.ok, o.ok) << c.name;
    if (!r.ok) {
      std::printf("%-28s %16s\n", c.name.c_str(), "fails");
      continue;
    }
    const variance::FitStatistics& f = r.statistics;
    std::printf("%-28s %16.10f %5lld %14.8f %12.8f %12.6f %12.8f %12.8f\n", c.name.c_str(), r.log_likelihood,
                static_cast<long long>(f.used), f.sse, f.mae, f.mape, f.skewness, f.kurtosis);
    const auto near = [](double a, double b) {
      return std::abs(a - b) <= 1e-10 * std::max(1.0, std::abs(b));
    };
    EXPECT_TRUE(near(r.log_likelihood, o.ll)) << c.name;
    EXPECT_EQ(f.used, o.n) << c.name;
    EXPECT_TRUE(near(f.sse, o.sse) && near(f.mae, o.mae) && near(f.mape, o.mape)) << c.name;
    EXPECT_TRUE(near(f.skewness, o.skewness) && near(f.kurtosis, o.kurtosis)) << c.name;
  }
}

}  // namespace
}  // namespace kestrel
