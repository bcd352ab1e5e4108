// A harness: for a CSV series (columns x, y and z: regressor, response and
// HETERO variable; an empty cell is missing) and the parameters of every
// model of garch_model_cases.h, prints the log-likelihood and the fit
// statistics of each variance type, and checks each against the oracle.
//   build/test_variance --gtest_filter='GarchHarness*'
// reads tests/variance/data/garch_series.csv (made by a Python generator:
// GARCH(1,1) innovations with AR(1) errors, seed 36, with missing responses
// at rows 18 and 41-43, a missing regressor and a missing HETERO value);
// KESTREL_GARCH_SERIES=FILE reads another series.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "garch_model_cases.h"
#include "kernels/vector_kernels.h"
#include "support/csv_rows.h"
#include "variance/garch_likelihood.h"
#include "variance/variance_workspace.h"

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
