// The HETERO passes over rows of the usual shape (an intercept, two
// regressors, one or two HETERO values, EXP) take loops that read four rows
// at a time where the processor has AVX2 (and form the block's exponentials
// and terms eight at a time where it has AVX-512); the general loops of any
// shape read the same rows one at a time. Every value each form gives must be the
// same to the bit: the log-likelihood and fit statistics of both
// evaluations, the gradient, the outer products and the score rows, the
// evaluation at the estimates with its derivatives, and whether a pass
// fails. The rows end within a group of four or eight and within a
// block, hold missing values, and hold values that send a block row by row.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "kernels/vector_kernels.h"
#include "variance/hetero_likelihood.h"

namespace kestrel::hetero_row_forms_test {
namespace {

using variance::HeteroLink;
using variance::HeteroModelSettings;
using variance::HeteroRowForms;

// What a case does to one row of the rows built below.
enum class RowChange {
  kNone,
  kMissingResponse,
  kMissingRegressor,
  kMissingHeteroValue,
  kZeroResidual,          // a quotient with 0 above: the block's terms refuse the row
  kLowIndex,              // d = -360, e = 1e-4: exp(-d) beyond the square limit
  kHighIndex,             // d = 400: exp(-d) below the block operands' range
  kTinyResidual,          // e^2 / h underflows
  kHugeResidual,          // e = 1e150: the evaluation fails there
  kLargeResponse,         // y = 3e75: e^2 within range, beyond the block operands'
  kZeroResponse,          // y = 0: the row has no MAPE term
  kTinyResponse,          // y = 1e-160: |e| / |y| left out of MAPE (|e| >= kSquareLimit |y|)
  kScoreOverflow,         // two HETERO values near 1e307 whose terms of d cancel to 0 and
                          // e = 100: an ordinary row whose HETERO scores overflow, so the
                          // derivative passes fail there (log L stands)
  kLargeResidualsOnward,  // e = 9e74 from the row on: ordinary rows whose e^2/h (about
                          // 1e150 each) take log L's sum of them past its limit some
                          // 12,000 rows later, within a block: the passes fail there
};

struct RowFormsCase {
  std::string name;
  int m = 1;  // HETERO values
  int rows = 0;
  RowChange change = RowChange::kNone;
  int changed_row = -1;
  double centre = 0;
};

void PrintTo(const RowFormsCase& c, std::ostream* os) { *os << c.name; }

constexpr int kRegressionColumns = 3;

// b (3), sigma, eta (m).
std::vector<double> Theta(int m) {
  std::vector<double> theta{0.7, 0.45, -0.6, 0.85, 0.55};
  if (m == 2) theta.push_back(-0.35);
  return theta;
}

// The z1 that makes the index d.
double IndexValue(int m, double d, const std::vector<double>& theta, double z2) {
  return m == 2 ? (d - theta[5] * z2) / theta[4] : d / theta[4];
}

// z1 and z2 (both positive, eta1 > 0 > eta2) near `size` whose terms of d
// cancel to the bit, so that d = eta1 z1 + eta2 z2 is exactly 0: for z2
// from `size` up, the z1 about -eta2 z2 / eta1 whose product is -(eta2 z2).
std::array<double, 2> CancellingValues(double eta1, double eta2, double size) {
  constexpr int kTries = 64;
  constexpr int kSteps = 16;
  double z2 = size;
  for (int tried = 0; tried < kTries; ++tried, z2 = std::nextafter(z2, 2 * z2)) {
    const double target = -(eta2 * z2);
    double z1 = target / eta1;
    for (int step = 0; step < kSteps / 2; ++step) z1 = std::nextafter(z1, 0.0);
    for (int step = 0; step < kSteps; ++step, z1 = std::nextafter(z1, 2 * z1)) {
      if (eta1 * z1 == target) return {z1, z2};
    }
  }
  ADD_FAILURE() << "no cancelling values near " << size;
  return {size, size};
}

// Rows (1, x1, x2, y, z1 [, z2]) of a heteroscedastic regression near theta,
// with the case's change at its row.
std::vector<double> RowValues(const RowFormsCase& c) {
  const std::vector<double> theta = Theta(c.m);
  std::vector<double> values;
  for (int t = 0; t < c.rows; ++t) {
    const double x1 = 2 * std::cos(0.71 * t + 0.2);
    const double x2 = std::sin(1.37 * t) + 0.3 * std::cos(0.19 * t);
    const double z1 = std::sin(0.53 * t + 0.4);
    const double z2 = 0.8 * std::cos(0.91 * t + 1.1);
    double d = theta[4] * z1;
    if (c.m == 2) d += theta[5] * z2;
    const double mean = theta[0] + theta[1] * x1 + theta[2] * x2;
    std::vector<double> row{1.0, x1, x2, mean + 0.9 * std::sin(2.3 * t + 0.1) * std::exp(0.5 * d), z1};
    if (c.m == 2) row.push_back(z2);
    if (c.change == RowChange::kLargeResidualsOnward && t >= c.changed_row) row[3] = mean + c.centre + 9e74;
    if (t == c.changed_row) {
      switch (c.change) {
        case RowChange::kNone:
        case RowChange::kLargeResidualsOnward:
          break;
        case RowChange::kMissingResponse:
          row[3] = MissingValue();
          break;
        case RowChange::kMissingRegressor:
          row[2] = MissingValue();
          break;
        case RowChange::kMissingHeteroValue:
          row.back() = MissingValue();
          break;
        case RowChange::kZeroResidual:
          row[3] = mean + c.centre;
          break;
        case RowChange::kLowIndex:
          row[3] = mean + c.centre + 1e-4;
          row[4] = IndexValue(c.m, -360, theta, z2);
          break;
        case RowChange::kHighIndex:
          row[4] = IndexValue(c.m, 400, theta, z2);
          break;
        case RowChange::kTinyResidual:
          row[3] = mean + c.centre + 1e-170;
          break;
        case RowChange::kHugeResidual:
          row[3] = 1e150;
          break;
        case RowChange::kLargeResponse:
          row[3] = 3e75;
          break;
        case RowChange::kZeroResponse:
          row[3] = 0.0;
          break;
        case RowChange::kTinyResponse:
          row[3] = 1e-160;
          break;
        case RowChange::kScoreOverflow: {
          row[3] = mean + c.centre + 100.0;
          const std::array<double, 2> z = CancellingValues(theta[4], theta[5], 1e307);
          row[4] = z[0];
          row[5] = z[1];
          break;
        }
      }
    }
    values.insert(values.end(), row.begin(), row.end());
  }
  return values;
}

std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Every value of `got` has the bits of `want`'s.
void ExpectSameBits(std::span<const double> got, std::span<const double> want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(Bits(got[i]), Bits(want[i])) << what << " " << i << ": " << got[i] << " against " << want[i];
  }
}

// What one form gives over the rows: both evaluations, the one pass of log L
// and the gradient, the derivative pass with each set of outputs, and the
// evaluation at the estimates with the covariance's derivatives.
struct FormOutputs {
  std::vector<double> evaluations;   // ok, log L and the statistics of each, as doubles
  std::vector<double> both;          // ok, log L, gradient
  std::vector<double> derivatives;   // per output set: result, then its outputs
  std::vector<double> at_estimates;  // the evaluation as `evaluations`, then the derivative pass
};

void AppendEvaluation(const variance::HeteroLikelihoodResult& r, std::vector<double>& out) {
  const variance::FitStatistics& f = r.statistics;
  out.insert(out.end(), {r.ok ? 1.0 : 0.0, r.log_likelihood, static_cast<double>(f.used), f.sse, f.mse, f.mae,
                         f.mape, f.skewness, f.kurtosis});
}

void AppendDerivativePass(const variance::DerivativeResult& r, std::span<const double> g,
                          std::span<const double> opg, std::span<const double> score_rows,
                          std::vector<double>& out) {
  out.insert(out.end(), {r.ok ? 1.0 : 0.0, r.log_likelihood, static_cast<double>(r.scored_rows),
                         static_cast<double>(r.score_rows_written)});
  // A failed pass leaves partial sums that no caller reads.
  if (!r.ok) return;
  out.insert(out.end(), g.begin(), g.end());
  out.insert(out.end(), opg.begin(), opg.end());
  out.insert(out.end(), score_rows.begin(), score_rows.end());
}

FormOutputs Outputs(const HeteroModelSettings& s, std::span<const double> theta,
                    const variance::VarianceRows& rows, HeteroRowForms forms) {
  FormOutputs out;
  for (const bool final_statistics : {false, true}) {
    AppendEvaluation(variance::EvaluateHeteroLikelihood(s, theta, rows, final_statistics, forms),
                     out.evaluations);
  }
  const std::size_t n = theta.size();
  variance::HeteroWorkspace work;
  work.Size(s);
  std::vector<double> g(n);
  const variance::HeteroLikelihoodAndGradient both = variance::ComputeHeteroLikelihoodAndGradient(
      s, theta, rows, work, g, forms);
  out.both = {both.ok ? 1.0 : 0.0, both.log_likelihood};
  if (both.ok) out.both.insert(out.both.end(), g.begin(), g.end());
  // The optimiser's gradient alone, the LM test's and covariance's outer
  // products with and without the gradient, and the score rows of OUTEST.
  struct Wanted {
    bool gradient;
    bool outer_product;
    std::size_t score_rows;
  };
  const auto row_count = static_cast<std::size_t>(rows.count);
  for (const Wanted w : {Wanted{true, false, 0}, Wanted{true, true, 0}, Wanted{false, true, 0},
                         Wanted{true, true, row_count / 2 + 1}}) {
    std::vector<double> gradient(w.gradient ? n : 0);
    std::vector<double> opg(w.outer_product ? n * (n + 1) / 2 : 0);
    std::vector<double> score_rows(w.score_rows * (n + 1));
    const variance::DerivativeResult r = variance::ComputeHeteroDerivatives(
        s, theta, rows, work, {gradient, opg, score_rows}, forms);
    AppendDerivativePass(r, gradient, opg, score_rows, out.derivatives);
  }
  std::vector<double> gradient(n), opg(n * (n + 1) / 2);
  const variance::HeteroEstimatesPass at = variance::EvaluateHeteroAtEstimates(s, theta, rows, work,
                                                                               {gradient, opg, {}}, forms);
  AppendEvaluation(at.evaluation, out.at_estimates);
  AppendDerivativePass(at.derivatives, gradient, opg, {}, out.at_estimates);
  return out;
}

class HeteroRowFormsTest : public ::testing::TestWithParam<RowFormsCase> {};

// Every value of the passes of `forms` against the general loops', on the
// case's rows.
void ExpectGeneralLoopsBits(const RowFormsCase& c, HeteroRowForms forms) {
  std::vector<double> values = RowValues(c);
  const int length = kRegressionColumns + 1 + c.m;
  const variance::VarianceRows rows{values.data(), c.rows, length};
  HeteroModelSettings s;
  s.regression_count = kRegressionColumns;
  s.hetero_count = c.m;
  s.link = HeteroLink::kExp;
  s.response_centre = c.centre;
  const std::vector<double> theta = Theta(c.m);
  const FormOutputs vector = Outputs(s, theta, rows, forms);
  const FormOutputs general = Outputs(s, theta, rows, HeteroRowForms::kGeneral);
  ExpectSameBits(vector.evaluations, general.evaluations, "evaluations");
  ExpectSameBits(vector.both, general.both, "log L and gradient");
  ExpectSameBits(vector.derivatives, general.derivatives, "derivative passes");
  ExpectSameBits(vector.at_estimates, general.at_estimates, "evaluation at the estimates");
  // The cases are meant to compare values: only the huge residual and the
  // overflowing scores fail.
  EXPECT_EQ(general.both.front() == 1.0, c.change != RowChange::kHugeResidual &&
                                             c.change != RowChange::kScoreOverflow &&
                                             c.change != RowChange::kLargeResidualsOnward);
  if (c.change == RowChange::kScoreOverflow) {
    ASSERT_EQ(general.evaluations.front(), 1.0);  // log L stands
    ASSERT_EQ(general.at_estimates.front(), 1.0);
  }
}

TEST_P(HeteroRowFormsTest, FourRowFormsGiveTheGeneralLoopsBits) {
  if (!variance::HeteroFourRowFormsRun()) GTEST_SKIP() << "this processor runs no four-row form";
  ExpectGeneralLoopsBits(GetParam(), HeteroRowForms::kFourRows);
}

// The fastest forms: the four-row ones with the block's exponentials and
// terms eight rows at a time.
TEST_P(HeteroRowFormsTest, EightRowFormsGiveTheGeneralLoopsBits) {
  if (!variance::HeteroEightRowFormsRun()) GTEST_SKIP() << "this processor runs no eight-row form";
  ExpectGeneralLoopsBits(GetParam(), HeteroRowForms::kFastest);
}

const RowFormsCase kRowFormsCases[] = {
    {"OneValueOneRow", 1, 1},
    {"TwoValuesOneRow", 2, 1},
    {"OneValueThreeRows", 1, 3},
    {"TwoValuesFourRows", 2, 4},
    {"TwoValuesFiveRows", 2, 5},
    {"OneValueTwoBlocksAndOne", 1, 513},
    {"TwoValuesFourBlocksAndThree", 2, 1027},
    {"OneValueCentred", 1, 301, RowChange::kNone, -1, 0.75},
    {"TwoValuesCentred", 2, 261, RowChange::kNone, -1, -1.25},
    {"OneValueMissingResponseInFirstFour", 1, 5, RowChange::kMissingResponse, 2},
    {"TwoValuesMissingResponseMidBlock", 2, 601, RowChange::kMissingResponse, 301},
    {"OneValueMissingRegressorInTail", 1, 257, RowChange::kMissingRegressor, 256},
    {"TwoValuesMissingRegressorMidBlock", 2, 517, RowChange::kMissingRegressor, 130},
    {"OneValueMissingHeteroValueMidBlock", 1, 389, RowChange::kMissingHeteroValue, 199},
    {"TwoValuesMissingHeteroValueInTail", 2, 9, RowChange::kMissingHeteroValue, 8},
    {"OneValueZeroResidual", 1, 261, RowChange::kZeroResidual, 97},
    {"TwoValuesZeroResidual", 2, 261, RowChange::kZeroResidual, 259},
    {"OneValueLowIndex", 1, 521, RowChange::kLowIndex, 400},
    {"TwoValuesLowIndex", 2, 301, RowChange::kLowIndex, 3},
    {"OneValueHighIndex", 1, 261, RowChange::kHighIndex, 258},
    {"TwoValuesHighIndex", 2, 517, RowChange::kHighIndex, 300},
    {"OneValueTinyResidual", 1, 133, RowChange::kTinyResidual, 66},
    {"TwoValuesTinyResidual", 2, 265, RowChange::kTinyResidual, 264},
    {"OneValueLargeResponse", 1, 301, RowChange::kLargeResponse, 150},
    {"TwoValuesLargeResponse", 2, 13, RowChange::kLargeResponse, 0},
    {"OneValueZeroResponseMidBlock", 1, 301, RowChange::kZeroResponse, 130},
    {"TwoValuesZeroResponseInLastFour", 2, 263, RowChange::kZeroResponse, 259},
    {"OneValueTinyResponseInFirstFour", 1, 517, RowChange::kTinyResponse, 1},
    {"TwoValuesScoreOverflowMidBlock", 2, 600, RowChange::kScoreOverflow, 301},
    {"TwoValuesScoreOverflowInFirstRow", 2, 263, RowChange::kScoreOverflow, 0},
    {"OneValueHugeResidualFails", 1, 301, RowChange::kHugeResidual, 290},
    {"TwoValuesHugeResidualFails", 2, 301, RowChange::kHugeResidual, 5},
    // Rows that send a block row by row in the second four of an eight, and
    // blocks that end past the last whole eight.
    {"OneValueZeroResidualInSecondFourOfEight", 1, 269, RowChange::kZeroResidual, 6},
    {"TwoValuesHighIndexInLastLaneOfEight", 2, 300, RowChange::kHighIndex, 263},
    {"OneValueLowIndexInFifthLane", 1, 12, RowChange::kLowIndex, 4},
    {"TwoValuesMissingResponseInSeventhLane", 2, 270, RowChange::kMissingResponse, 262},
    {"TwoValuesTinyResidualPastLastEight", 2, 14, RowChange::kTinyResidual, 9},
    {"TwoValuesLargeResidualsPassTheLimit", 2, 13000, RowChange::kLargeResidualsOnward, 100},
};

std::string CaseName(const ::testing::TestParamInfo<RowFormsCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, HeteroRowFormsTest, ::testing::ValuesIn(kRowFormsCases), CaseName);

}  // namespace
}  // namespace kestrel::hetero_row_forms_test
