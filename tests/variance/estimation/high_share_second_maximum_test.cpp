// GARCH(1,1) fits that converged at an interior maximum whose GARCH1 held
// most of a persistence below 0.9, where the higher maximum lies at a
// persistence near 0.98 with ARCH1 near 0.01, between the points of the
// persistence-and-split grid searched after a converged end. Simulated
// series of 500 rows (tools/maxima_check/garch_maxima.py, series 8 and
// 249, seeds 7208 and 7449), on both optimisation paths:
//
// - garch11_high_share_500.csv, normal: the fits converged at log L
//   -556.668 (ARCH1 0.030, GARCH1 0.862); the maximum is -556.567991
//   (Intercept 0.0854824, ARCH0 0.00945678, ARCH1 0.0126693, GARCH1
//   0.969807).
// - garch11_t_arch_at_zero_500.csv, DIST=T: the fits converged at -411.424
//   with ARCH1 at its bound 0 (GARCH1 0.888); the maximum is -410.922333
//   (0.0499018, 0.00212594, 0.00562028, 0.987365, TDFI 0.097729).
//
// The maxima are those the batch tool's independent maximiser found
// (L-BFGS-B and Nelder-Mead, in Python, from 17 starts). Here the fit must
// reach them by the test's own likelihood (tests/variance/garch_oracle.h):
// within 1e-4 on the default path, within what CONVERGE=0.001 leaves on the
// own optimiser; the test's own Nelder-Mead search, started at the fit's
// estimates, must find nothing clearly higher; and the log must give the
// grid search's note.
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
#include "tests/variance/nelder_mead_maximum.h"

namespace high_share_second_maximum_test {
namespace {

namespace go = kestrel::garch_oracle;

std::filesystem::path Fixture(const std::string& name) {
  return std::filesystem::path(KESTREL_SOURCE_DIR) / "tests/procedure/data" / (name + ".csv");
}

struct HighShareCase {
  const char* name;
  const char* data;
  const char* model;  // the MODEL statement's options
  bool student;
  double maximum;  // log L at the maximum the independent maximiser found
};

void PrintTo(const HighShareCase& c, std::ostream* os) { *os << c.name; }

const HighShareCase kCases[] = {
    {"Garch11Normal", "garch11_high_share_500", "garch=(q=1,p=1)", false, -556.567991},
    {"Garch11StudentArchAtZero", "garch11_t_arch_at_zero_500", "garch=(q=1,p=1) dist=t", true, -410.922333},
};

// What a step of 1e-3 (relative) of one parameter may still gain at an end
// the own optimiser's CONVERGE=0.001 accepts.
constexpr double kOwnOptimiserSlack = 1e-3;
constexpr double kDefaultPathSlack = 1e-4;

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

// The oracle's log L at Intercept, ARCH0, ARCH1, GARCH1[, TDFI]; NaN where
// it cannot be formed.
double OracleAt(bool student, const Series& s, const std::vector<double>& x) {
  go::Model m = go::OneLagOfEach(go::Kind::kGarch, {x[0]}, x[1], x[2], x[3], s.mse);
  if (student) {
    m.student = true;
    m.nu = 1.0 / x[4];
  }
  const go::Answer a = go::Evaluate(m, s.data);
  return a.ok ? a.ll : go::kNaN;
}

// Nelder-Mead's parameters: Intercept, ln ARCH0, sqrt ARCH1, sqrt GARCH1
// (below 1), ln TDFI (below 1/2).
std::vector<double> Free(bool student, const std::vector<double>& x) {
  std::vector<double> p = {x[0], std::log(x[1]), std::sqrt(x[2]), std::sqrt(x[3])};
  if (student) p.push_back(std::log(x[4]));
  return p;
}

double FreeLogLikelihood(bool student, const Series& s, const std::vector<double>& p) {
  std::vector<double> x = {p[0], std::exp(p[1]), p[2] * p[2], p[3] * p[3]};
  if (!(x[3] < 1.0)) return -HUGE_VAL;
  if (student) {
    x.push_back(std::exp(p[4]));
    if (!(x[4] < 0.5)) return -HUGE_VAL;
  }
  const double ll = OracleAt(student, s, x);
  return std::isfinite(ll) ? ll : -HUGE_VAL;
}

class HighShareSecondMaximum : public testing_support::ProgramTest,
                               public testing::WithParamInterface<HighShareCase> {
 protected:
  HighShareSecondMaximum() : ProgramTest("high_share_second_maximum") {
    std::filesystem::copy_file(Fixture(GetParam().data), directory_ / "series.csv",
                               std::filesystem::copy_options::overwrite_existing);
  }

  void Check(const std::string& proc_options, double slack) {
    const HighShareCase& c = GetParam();
    const nuvhost::StepRecord& step = Run("proc kestrel data=series" + proc_options + ";\n model y = / " +
                                          c.model + ";\nrun;\n");
    std::string log;
    for (const auto& entry : step.log) log += entry.text + "\n";
    std::vector<double> estimates;
    for (const nuvhost::OutputItem* table : Named(step, "ParameterEstimates")) {
      estimates.clear();
      for (const auto& row : table->rows) estimates.push_back(row[Column(*table, "Estimate")].number);
    }
    ASSERT_EQ(estimates.size(), c.student ? 5U : 4U) << log;
    const Series s = Read(c.data);
    const double at_fit = OracleAt(c.student, s, estimates);
    ASSERT_TRUE(std::isfinite(at_fit)) << log;
    EXPECT_GE(at_fit, c.maximum - slack) << "log L " << at_fit << " at the fit\n" << log;
    // ARCH1 may end at its bound 0, outside Nelder-Mead's square root: the
    // search starts just inside it.
    std::vector<double> inside = estimates;
    inside[2] = std::max(inside[2], 1e-8);
    const double searched = kestrel::garch_fit::NelderMeadMaximum(
        [&](const std::vector<double>& p) { return FreeLogLikelihood(c.student, s, p); },
        Free(c.student, inside), 4);
    EXPECT_LE(searched, at_fit + slack) << "Nelder-Mead from the fit's end rose to " << searched;
    EXPECT_NE(log.find("on a small grid of ARCH and GARCH coefficients"), std::string::npos) << log;
    EXPECT_EQ(step.completion, 0) << log;
  }
};

TEST_P(HighShareSecondMaximum, TheDefaultPathEndsAtTheMaximum) { Check("", kDefaultPathSlack); }

TEST_P(HighShareSecondMaximum, TheOwnOptimiserEndsAtTheMaximum) {
  Check(" optimizer=nlp", kOwnOptimiserSlack);
}

INSTANTIATE_TEST_SUITE_P(Fits, HighShareSecondMaximum, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<HighShareCase>& i) { return i.param.name; });

}  // namespace
}  // namespace high_share_second_maximum_test
