// MERLIN's prediction limits after AR errors. The prediction of row t is
// P_t = z_t'b + the AR prediction of the error from the rows before it,
// so its variance is s^2 V_t + g_t' Omega g_t with g_t = dP_t/db: for AR(1)
// (module sign: e_t = u_t + phi u_(t-1)) g_t = z_t + phi z_(t-1) from the
// second usable row on, and z_t itself, with V = 1 / (1 - phi^2), on the
// first. Omega = s^2 (Z~'Z~)^-1 is formed here from the exactly transformed
// distributed-lag design (LAPACK), Z's columns 1 and sum_i i^d x_(t-i),
// i = 0..3, d = 0..2 (any basis of the degree-2 polynomials gives the same
// prediction variance), at the fit's phi, s^2 and error degrees of freedom.
// Data: tests/procedure/data/pdl_ar.csv (120 rows, AR(1) errors with phi
// about 0.8); row 11's half-width at ALPHACLI=0.1 is 1.557491, the value an
// independent computation of the same formula gave.
#include <gtest/gtest.h>

#include <boost/math/distributions/students_t.hpp>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/estimation/least_squares_oracle.h"
#include "tests/support/csv_rows.h"
#include "tests/support/program_fixture.h"

namespace {

constexpr int kLagLength = 3;
constexpr int kDegree = 2;
constexpr double kAlpha = 0.1;

std::vector<std::vector<std::string>> ReadCsv(const std::filesystem::path& path) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : testing_support::ReadLines(path))
    rows.push_back(testing_support::SplitCsv(line));
  return rows;
}

double Number(const std::string& text) { return text == "." ? std::nan("") : std::stod(text); }

class MerlinArPredictionLimits : public testing_support::ProgramTest {
 protected:
  MerlinArPredictionLimits() : ProgramTest("merlin_ar_prediction_limits") {
    std::filesystem::copy_file(std::filesystem::path(KESTREL_SOURCE_DIR) / "tests/procedure/data/pdl_ar.csv",
                               directory_ / "pdl_ar.csv");
  }

  // The final fit's entry `label` of the fit summary.
  static double SummaryValue(const nuvhost::StepRecord& step, const std::string& label) {
    const nuvhost::OutputItem* summary = FinalItem(step, "FitSummary");
    if (summary == nullptr) return std::nan("");
    for (const auto& entry : summary->entries) {
      if (entry.label.text != label) continue;
      return entry.value.kind == nuvhost::CellKind::Integer ? static_cast<double>(entry.value.integer)
                                                            : entry.value.number;
    }
    return std::nan("");
  }

  static double FinalEstimate(const nuvhost::StepRecord& step, const std::string& name) {
    const nuvhost::OutputItem* table = FinalItem(step, "ParameterEstimates");
    if (table == nullptr) return std::nan("");
    const std::size_t variable = Column(*table, "Variable");
    const std::size_t estimate = Column(*table, "Estimate");
    for (const auto& row : table->rows)
      if (row[variable].text == name) return row[estimate].number;
    return std::nan("");
  }
};

TEST_F(MerlinArPredictionLimits, MeanPartUsesTheDerivativeOfTheArPredictor) {
  const auto& step = Run(
      "proc merlin data=pdl_ar; model z = x(3,2) / nlag=1; "
      "output out=o p=p lcl=lcl ucl=ucl alphacli=0.1; run;");
  ASSERT_EQ(step.completion, 0) << Log(step);
  const double mse = SummaryValue(step, "MSE");
  const double dfe = SummaryValue(step, "DFE");
  const double phi = FinalEstimate(step, "AR1");
  ASSERT_TRUE(std::isfinite(mse) && std::isfinite(dfe) && std::isfinite(phi));

  const auto data = ReadCsv(directory_ / "pdl_ar.csv");
  const auto out = ReadCsv(directory_ / "o.csv");
  ASSERT_EQ(data.size(), out.size());
  std::vector<double> x;
  for (std::size_t r = 1; r < data.size(); ++r) x.push_back(Number(data[r][1]));
  const int n = static_cast<int>(x.size());
  const int columns = 2 + kDegree;
  // z_t for the usable rows t >= kLagLength (0-based).
  const auto design_row = [&](int t) {
    std::vector<double> z(static_cast<std::size_t>(columns), 0.0);
    z[0] = 1.0;
    for (int i = 0; i <= kLagLength; ++i)
      for (int d = 0; d <= kDegree; ++d) z[static_cast<std::size_t>(1 + d)] += std::pow(i, d) * x[t - i];
    return z;
  };
  estimation_test::Design transformed;
  transformed.columns = columns;
  const double first_scale = std::sqrt(1 - phi * phi);
  for (int t = kLagLength; t < n; ++t) {
    const std::vector<double> z = design_row(t);
    for (int c = 0; c < columns; ++c) {
      const auto k = static_cast<std::size_t>(c);
      transformed.x.push_back(t == kLagLength ? first_scale * z[k] : z[k] + phi * design_row(t - 1)[k]);
    }
    transformed.y.push_back(0.0);
    ++transformed.rows;
  }
  const std::vector<double> inverse = estimation_test::SolveLeastSquares(transformed).inverse;
  const boost::math::students_t t_distribution(dfe);
  const double quantile = boost::math::quantile(t_distribution, 1 - kAlpha / 2);

  const std::size_t p = 0, lcl = 1, ucl = 2;
  ASSERT_EQ(out[0][p], "p");
  ASSERT_EQ(out[0][ucl], "ucl");
  for (int t = kLagLength; t < n; ++t) {
    SCOPED_TRACE(t + 1);
    std::vector<double> g = design_row(t);
    double v = 1 / (1 - phi * phi);
    if (t > kLagLength) {
      const std::vector<double> before = design_row(t - 1);
      for (int c = 0; c < columns; ++c)
        g[static_cast<std::size_t>(c)] += phi * before[static_cast<std::size_t>(c)];
      v = 1;
    }
    double form = 0;
    for (int i = 0; i < columns; ++i)
      for (int j = 0; j < columns; ++j)
        form += g[static_cast<std::size_t>(i)] * inverse[static_cast<std::size_t>(i * columns + j)] *
                g[static_cast<std::size_t>(j)];
    const double half = quantile * std::sqrt(mse * v + mse * form);
    const auto& row = out[static_cast<std::size_t>(t + 1)];
    EXPECT_NEAR(Number(row[ucl]) - Number(row[p]), half, 1e-7 * half);
    EXPECT_NEAR(Number(row[p]) - Number(row[lcl]), half, 1e-7 * half);
  }
  const auto& row11 = out[11];
  EXPECT_NEAR(Number(row11[ucl]) - Number(row11[p]), 1.557491, 5e-7);
}

}  // namespace
