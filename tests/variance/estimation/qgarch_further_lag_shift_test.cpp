// QGARCH(2,1) with a regressor on examples/data/garch.csv, OPTIMIZER=NLP:
// the own optimiser converged with QARCHA2 at its bound 0 and its shift
// QARCHB2 near its start 0 (log L -787.7925), where the likelihood has a
// higher maximum with QARCHA2 0.015 and QARCHB2 1.7. The grid that moves
// part of QARCHA1 to the further lag must also move that lag's shift off 0
// (with it at 0 every run from the grid went back to the bound).
//
// The test finds the maximum itself: Nelder-Mead over the likelihood
// written from the model's definition (tests/variance/garch_oracle.h), from
// a start the test sets (the least-squares line, QARCHA0 0.05, QARCHA1 0.1,
// QARCHA2 0.015, QARCHB1 0.07, QARCHB2 1, QGARCH1 0.84), restarted until it
// stops rising. The fit must reach it within what CONVERGE=0.001 leaves,
// Nelder-Mead from the fit's end must find nothing clearly higher, and the
// log must give the further-lag grid's note.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_fixture.h"
#include "tests/variance/garch_oracle.h"
#include "tests/variance/garch_series_files.h"
#include "tests/variance/nelder_mead_maximum.h"

namespace qgarch_further_lag_shift_test {
namespace {

namespace go = kestrel::garch_oracle;

constexpr double kOwnOptimiserSlack = 1e-3;

std::filesystem::path ExampleData() {
  return std::filesystem::path(KESTREL_SOURCE_DIR) / "examples/data/garch.csv";
}

go::Data Read() { return kestrel::garch_series_files::ReadDayXr(ExampleData()); }

// log L at Intercept, x, QARCHA0, QARCHA1, QARCHA2, QARCHB1, QARCHB2,
// QGARCH1; NaN where it cannot be formed.
double OracleAt(const go::Data& d, double mse, const std::vector<double>& p) {
  return kestrel::garch_series_files::TwoArchLagsOracleAt(go::Kind::kQgarch, d, mse, p);
}

// Nelder-Mead's parameters: the coefficients as they are but QARCHA0 =
// u^2, the ARCH and GARCH coefficients squares (QGARCH1 below 1).
std::vector<double> Model(const std::vector<double>& q) {
  return {q[0], q[1], q[2] * q[2], q[3] * q[3], q[4] * q[4], q[5], q[6], q[7] * q[7]};
}
std::vector<double> Free(const std::vector<double>& p) {
  return {p[0], p[1], std::sqrt(p[2]), std::sqrt(p[3]), std::sqrt(p[4]), p[5], p[6], std::sqrt(p[7])};
}

double FreeLogLikelihood(const go::Data& d, double mse, const std::vector<double>& q) {
  const std::vector<double> p = Model(q);
  if (!(p[7] < 1.0)) return -HUGE_VAL;
  const double ll = OracleAt(d, mse, p);
  return std::isfinite(ll) ? ll : -HUGE_VAL;
}

class QgarchFurtherLagShift : public testing_support::ProgramTest {
 protected:
  QgarchFurtherLagShift() : ProgramTest("qgarch_further_lag_shift") {
    std::filesystem::copy_file(ExampleData(), directory_ / "garch.csv",
                               std::filesystem::copy_options::overwrite_existing);
  }
};

TEST_F(QgarchFurtherLagShift, TheOwnOptimiserEndsAtTheMaximum) {
  const nuvhost::StepRecord& step = Run(
      "proc kestrel data=garch optimizer=nlp;\n model r = x / garch=(q=2,p=1,type=qgarch);\nrun;\n");
  const std::string log = Log(step);
  const std::vector<double> estimates = FinalEstimates(step);
  ASSERT_EQ(estimates.size(), 8U) << log;
  const go::Data d = Read();
  const go::LineFit line = go::FitLine(d);
  const auto ll = [&](const std::vector<double>& q) { return FreeLogLikelihood(d, line.mse, q); };
  const double maximum = kestrel::garch_fit::NelderMeadMaximum(
      ll, Free({line.intercept, line.slope, 0.05, 0.1, 0.015, 0.07, 1.0, 0.84}), 8);
  const double at_fit = OracleAt(d, line.mse, estimates);
  ASSERT_TRUE(std::isfinite(at_fit)) << log;
  EXPECT_GE(at_fit, maximum - kOwnOptimiserSlack)
      << "log L " << at_fit << " at the fit, " << maximum << " at the test's maximum\n"
      << log;
  std::vector<double> inside = estimates;
  for (int j : {2, 3, 4})
    inside[static_cast<std::size_t>(j)] = std::max(inside[static_cast<std::size_t>(j)], 1e-8);
  const double searched = kestrel::garch_fit::NelderMeadMaximum(ll, Free(inside), 4);
  EXPECT_LE(searched, at_fit + kOwnOptimiserSlack) << "Nelder-Mead from the fit's end rose to " << searched;
  EXPECT_NE(log.find("on a small grid that moves part of the first lag's coefficient"), std::string::npos)
      << log;
  // The note names what the grid moved besides the coefficient: the lag's
  // shift.
  EXPECT_NE(log.find("for QGARCH, with that lag's shift QARCHB at -1 and 1 residual standard deviations"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace qgarch_further_lag_shift_test
