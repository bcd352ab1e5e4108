// P and CPEV of a GARCH(1,1) model with AR(2) errors after a gap of five
// missing responses (tests/procedure/data/garch_ar_gap_320.csv: y, x and z,
// responses missing on observations 300 to 304), at fixed parameters
// (INITIAL=, MAXITER=0). The oracle is a Kalman filter over the AR state
// (u_t, u_(t-1)) written here from its definition, with the program's own
// h_t (the CEV column) as the innovation variance of each row and a known
// pre-sample:
//   predict  m = T m, P = T C T' + h_t e1 e1'   (T: u_t = -AR1 u_(t-1) - AR2 u_(t-2))
//   P_t = x_t'b + m(0), CPEV_t = P(0, 0)
//   update   an observed u_t: m += P e1 (u_t - m(0)) / P(0, 0), C = P - P e1 e1' P / P(0, 0)
// Observation 306 has u_305 but not u_304: its prediction leans on u_304
// predicted from u_305 with a gain that weighs h_304 against h_305. The
// constant-variance AR filter's gain gave P 0.1594769 there; the filter
// with each row's h_t gives 0.1609783.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/csv_rows.h"
#include "tests/support/program_fixture.h"

namespace {

constexpr double kIntercept = 0.9, kSlope = 0.45, kAr1 = 0.3, kAr2 = 0.1;
constexpr int kFirstCompared = 3;  // the first two rows keep the fit's stationary start

class GarchArPredictionAfterGap : public testing_support::ProgramTest {
 protected:
  GarchArPredictionAfterGap() : ProgramTest("garch_ar_prediction_after_gap") {
    std::filesystem::copy_file(
        std::filesystem::path(KESTREL_SOURCE_DIR) / "tests/procedure/data/garch_ar_gap_320.csv",
        directory_ / "gaps.csv");
  }
};

double Cell(const testing_support::CsvRow& row, const std::string& name) {
  const std::string& text = row.at(name);
  return text.empty() || text == "." ? std::nan("") : std::stod(text);
}

TEST_F(GarchArPredictionAfterGap, PredictionAndItsVarianceComeFromOneFilterWithTheRowsOwnVariances) {
  Run("proc kestrel data=gaps; model y = x / nlag=2 garch=(q=1,p=1) "
      "initial=(0.9 0.45 0.3 0.1 0.1 0.12 0.75) maxiter=0; output out=o p=p cev=cev cpev=cpev; run;");
  const std::vector<testing_support::CsvRow> rows = testing_support::ReadCsvRows(
      testing_support::ReadLines(directory_ / "o.csv"));
  ASSERT_EQ(rows.size(), 320u);
  // The oracle's state: mean m and covariance c of (u_t, u_(t-1)).
  std::array<double, 2> m{0, 0};
  std::array<std::array<double, 2>, 2> c{};
  int compared_after_gap = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    SCOPED_TRACE("observation " + std::to_string(r + 1));
    const double x = Cell(rows[r], "x"), y = Cell(rows[r], "y"), h = Cell(rows[r], "cev");
    ASSERT_TRUE(std::isfinite(h));
    const double m0 = -kAr1 * m[0] - kAr2 * m[1];
    const std::array<double, 2> t0{-kAr1, -kAr2};
    // P = T C T' + h e1 e1'.
    const double tc0 = t0[0] * c[0][0] + t0[1] * c[1][0], tc1 = t0[0] * c[0][1] + t0[1] * c[1][1];
    std::array<std::array<double, 2>, 2> p{};
    p[0][0] = tc0 * t0[0] + tc1 * t0[1] + h;
    p[0][1] = p[1][0] = tc0;
    p[1][1] = c[0][0];
    const std::array<double, 2> predicted{m0, m[0]};
    if (static_cast<int>(r) + 1 >= kFirstCompared) {
      const double want = kIntercept + kSlope * x + m0;
      EXPECT_NEAR(Cell(rows[r], "p"), want, 1e-12 * (1 + std::fabs(want)));
      EXPECT_NEAR(Cell(rows[r], "cpev"), p[0][0], 1e-12 * p[0][0]);
      if (p[0][0] > h * (1 + 1e-12) && std::isfinite(y)) ++compared_after_gap;
    }
    m = predicted;
    c = p;
    if (std::isfinite(y)) {
      const double u = y - kIntercept - kSlope * x;
      const double surprise = u - m0;
      m[1] = predicted[1] + p[1][0] / p[0][0] * surprise;
      m[0] = u;
      c[1][1] = p[1][1] - p[1][0] * p[0][1] / p[0][0];
      c[0][0] = c[0][1] = c[1][0] = 0;
    }
  }
  // Observations 305 and 306 follow the gap with a missing residual in
  // their state.
  EXPECT_GE(compared_after_gap, 2);
}

}  // namespace
