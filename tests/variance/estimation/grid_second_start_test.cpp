// GARCH-family fits with one ARCH and one GARCH lag that converged at a
// lower of two maxima of their likelihood, on both optimisation paths,
// judged by the test's own likelihood (tests/variance/garch_oracle.h,
// written from the model's definition) and by the maxima an independent
// maximiser (tools/maxima_check/garch_maxima.py: L-BFGS-B and Nelder-Mead
// from 17 starts on a likelihood written in Python) found on the same data:
//
// - garch11_t_second_maximum_1000.csv, GARCH(1,1) with DIST=T: the default
//   path converged at log L -1093.464 (GARCH1 0.563); the maximum is
//   -1088.34424 (GARCH1 0.969).
// - garch11_bound_saddle_300.csv, GARCH(1,1): both paths ended at GARCH1 = 0
//   (-437.0675), and the start moved off that bound went back to it; the
//   maximum is -437.02315 (GARCH1 0.678).
// - egarch11_second_maximum_300.csv, EGARCH(1,1): both paths converged at
//   -452.0699 (EGARCH1 0.659); the maximum is -451.31391 (EGARCH1 0.970).
//
// The fit must end at the maximum: within 1e-4 of its log L on the default
// path, within what CONVERGE=0.001 leaves on the own optimiser; no
// coordinate step of the test's likelihood rises from it; and the log
// gives both values in the grid search's note.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/program_fixture.h"
#include "tests/variance/garch_oracle.h"

namespace grid_second_start_test {
namespace {

namespace go = kestrel::garch_oracle;

std::filesystem::path Fixture(const std::string& name) {
  return std::filesystem::path(KESTREL_SOURCE_DIR) / "tests/procedure/data" / (name + ".csv");
}

struct GridCase {
  const char* name;
  const char* data;
  const char* model;  // the MODEL statement's options
  go::Kind kind;
  bool student;
  double maximum;  // log L at the maximum the independent maximiser found
  // The own optimiser alone ended at the lower maximum (and the grid's
  // note is due on that path too).
  bool own_optimiser_lower = true;
};

void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

const GridCase kCases[] = {
    {"Garch11StudentT", "garch11_t_second_maximum_1000", "garch=(q=1,p=1) dist=t", go::Kind::kGarch, true,
     -1088.34424, false},
    {"Garch11GarchAtBound", "garch11_bound_saddle_300", "garch=(q=1,p=1)", go::Kind::kGarch, false,
     -437.02315},
    {"Egarch11", "egarch11_second_maximum_300", "garch=(q=1,p=1,type=egarch)", go::Kind::kEgarch, false,
     -451.31391},
};

// What a step of 1e-3 (relative) of one parameter may still gain at an end
// the own optimiser's CONVERGE=0.001 accepts.
constexpr double kNearbyGain = 1e-3;

struct Series {
  go::Data data;
  double mse = 0;  // of the intercept-only least-squares fit
};

Series Read(const std::string& name) {
  std::ifstream in(Fixture(name));
  EXPECT_TRUE(in.good()) << name;
  std::string line;
  std::getline(in, line);  // y
  Series s;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    s.data.x.push_back({1.0});
    s.data.y.push_back(std::stod(line));
    s.data.z.push_back({});
  }
  double mean = 0;
  for (double y : s.data.y) mean += y;
  mean /= static_cast<double>(s.data.y.size());
  double sse = 0;
  for (double y : s.data.y) sse += (y - mean) * (y - mean);
  s.mse = sse / static_cast<double>(s.data.y.size() - 1);
  return s;
}

// The oracle's log L at the estimates in the table's order: Intercept,
// the constant, ARCH1, GARCH1, then THETA (EGARCH) or TDFI.
double OracleAt(const GridCase& c, const Series& s, const std::vector<double>& x) {
  go::Model m = go::OneLagOfEach(c.kind, {x[0]}, x[1], x[2], x[3], s.mse);
  if (c.kind == go::Kind::kEgarch) m.theta = x[4];
  if (c.student) {
    m.student = true;
    m.nu = 1.0 / x[4];
  }
  const go::Answer a = go::Evaluate(m, s.data);
  return a.ok ? a.ll : go::kNaN;
}

class GridSecondStart : public testing_support::ProgramTest, public testing::WithParamInterface<GridCase> {
 protected:
  GridSecondStart() : ProgramTest("grid_second_start") {
    std::filesystem::copy_file(Fixture(GetParam().data), directory_ / "series.csv",
                               std::filesystem::copy_options::overwrite_existing);
  }

  void Check(const std::string& proc_options, double tolerance, bool note_due) {
    const GridCase& c = GetParam();
    const nuvhost::StepRecord& step = Run("proc kestrel data=series" + proc_options + ";\n model y = / " +
                                          c.model + ";\nrun;\n");
    std::string log;
    for (const auto& entry : step.log) log += entry.text + "\n";
    std::vector<double> estimates;
    for (const nuvhost::OutputItem* table : Named(step, "ParameterEstimates")) {
      estimates.clear();
      for (const auto& row : table->rows) estimates.push_back(row[Column(*table, "Estimate")].number);
    }
    const bool extra = c.student || c.kind == go::Kind::kEgarch;
    ASSERT_EQ(estimates.size(), extra ? 5U : 4U) << log;
    const Series s = Read(c.data);
    const double at_fit = OracleAt(c, s, estimates);
    ASSERT_TRUE(std::isfinite(at_fit)) << log;
    EXPECT_GE(at_fit, c.maximum - tolerance) << "log L " << at_fit << " at the fit\n" << log;
    for (std::size_t i = 0; i < estimates.size(); ++i) {
      for (double sign : {-1.0, 1.0}) {
        std::vector<double> moved = estimates;
        moved[i] += sign * 1e-3 * std::max(1.0, std::fabs(moved[i]));
        const double there = OracleAt(c, s, moved);
        if (std::isfinite(there)) {
          EXPECT_LE(there, at_fit + kNearbyGain) << "parameter " << i << " sign " << sign;
        }
      }
    }
    if (note_due) {
      EXPECT_NE(log.find("on a small grid of ARCH and GARCH coefficients"), std::string::npos) << log;
    }
    EXPECT_EQ(step.completion, 0) << log;
  }
};

TEST_P(GridSecondStart, TheDefaultPathEndsAtTheMaximum) { Check("", 1e-4, true); }

TEST_P(GridSecondStart, TheOwnOptimiserEndsAtTheMaximum) {
  Check(" optimizer=nlp", kNearbyGain, GetParam().own_optimiser_lower);
}

INSTANTIATE_TEST_SUITE_P(Fits, GridSecondStart, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<GridCase>& i) { return i.param.name; });

}  // namespace
}  // namespace grid_second_start_test
