// HETERO models end to end through the real host (OPTIMIZER=NLP and the
// default engine, the host's through the bridge): the
// printed estimates checked by optimality under the test's own
// log-likelihood (tests/variance/hetero_oracle.h), their standard errors
// against the inverse outer product of the oracle's scores (LAPACK), the LM
// test against g' S^-1 g at the least-squares point (LAPACK least squares
// and inverse), and the statement-level faults and bad input with their
// messages and completion codes.
#include <gtest/gtest.h>

#include <boost/math/distributions/chi_squared.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/output/output_document.h"
#include "tests/estimation/least_squares_oracle.h"
#include "tests/outputs/outest_fixture.h"
#include "tests/support/program_fixture.h"
#include "tests/variance/hetero_oracle.h"

namespace {

namespace ho = kestrel::hetero_oracle;
using testing_support::ExactNumber;

// Catalogue numbers (group 0) of the fit-summary labels.
constexpr int kLogLikelihoodLabel = 226;
constexpr int kHeteroTestLabel = 204;
constexpr int kMaeLabel = 2211;
constexpr int kMapeLabel = 2212;

// The inverse of a packed symmetric positive definite matrix (LAPACK dsyev).
std::vector<double> InverseOfPacked(const std::vector<double>& packed, int n) {
  return estimation_test::InverseOfPackedOracle(packed, n);
}

// The LM statistic g' S^-1 g of `model` (two HETERO variables) at the
// least-squares point (LAPACK least squares, sigma^2 = SSE / N, eta = 0),
// from the oracle's scores and their outer product.
double LagrangeStatisticAtLeastSquares(const ho::Model& model, const ho::Data& data) {
  estimation_test::Design d;
  d.columns = 3;
  for (std::int64_t t = 0; t < data.Count(); ++t) {
    const double* row = data.Row(t);
    d.x.insert(d.x.end(), row, row + 3);
    d.y.push_back(row[3]);
    ++d.rows;
  }
  const estimation_test::LeastSquaresAnswer ols = estimation_test::SolveLeastSquares(d);
  std::vector<double> start = ols.b;
  start.push_back(std::sqrt(ols.sse / d.rows));
  start.push_back(0.0);
  start.push_back(0.0);
  const std::vector<double> score = ho::CentralGradient(model, data, start);
  const std::vector<double> s_inverse = InverseOfPacked(ho::OuterProduct(model, data, start), 6);
  double lm = 0;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      lm += score[static_cast<std::size_t>(i)] * s_inverse[static_cast<std::size_t>(i * 6 + j)] *
            score[static_cast<std::size_t>(j)];
  return lm;
}

class HeteroFit : public testing_support::ProgramTest {
 protected:
  HeteroFit() : ProgramTest("hetero_fit") {
    data_ = ho::HeteroscedasticData(300, 1.2, -0.8, 2026);
    std::ofstream csv(directory_ / "h.csv");
    csv << "x1,x2,y,z1,z2,c,zz,name,cl\n";
    for (std::int64_t t = 0; t < data_.Count(); ++t) {
      const double* row = data_.Row(t);
      csv << ExactNumber(row[1]) << ',' << ExactNumber(row[2]) << ',' << ExactNumber(row[3]) << ','
          << ExactNumber(row[4]) << ',' << ExactNumber(row[5]) << ",3," << ExactNumber(2.0 - 3.0 * row[4])
          << ",n" << t % 3 << ",l" << (t * 7) % 3 << '\n';
    }
  }

  static const nuvhost::OutputItem* InGroup(const nuvhost::StepRecord& step, const std::string& name,
                                            const std::string& group) {
    for (const auto* item : Named(step, name)) {
      if (!item->path.empty() && item->path.front() == group) return item;
      for (const std::string& part : item->path)
        if (part == group) return item;
    }
    return nullptr;
  }

  static bool Logged(const nuvhost::StepRecord& step, int number) {
    for (const auto& entry : step.log)
      if (entry.group == 328 && entry.number == number) return true;
    return false;
  }

  ho::Data data_;
};

struct EndToEndCase {
  std::string name;
  std::string hetero_options;
  ho::Link link;
  bool nonnegative;
  // The engine: OPTIMIZER=NLP (the module's own optimiser), or empty for
  // the default (the host's engine through the bridge).
  std::string optimizer = "optimizer=nlp";
};

void PrintTo(const EndToEndCase& c, std::ostream* os) { *os << c.name; }

class HeteroEndToEnd : public HeteroFit, public ::testing::WithParamInterface<EndToEndCase> {};

// The printed estimates are an optimum of the oracle's log-likelihood
// (with COEF=NONNEG eta_2 < 0 in the data is held at its bound 0 with a
// multiplier of the right sign), the printed log-likelihood is the
// oracle's there, the standard errors are those of the inverse outer
// product of the oracle's scores, and the LM statistic is g' S^-1 g at the
// least-squares point with its chi-square(2) p-value exp(-LM/2).
TEST_P(HeteroEndToEnd, EstimatesStandardErrorsAndLagrangeTest) {
  const EndToEndCase& c = GetParam();
  const auto& step = Run("proc kestrel data=h " + c.optimizer +
                         "; model y = x1 x2 / converge=1e-9; hetero z1 z2 / " + c.hetero_options +
                         " test=lm; run;");
  ASSERT_EQ(step.completion, 0);
  const nuvhost::OutputItem* estimates = InGroup(step, "ParameterEstimates", "Hetero");
  const nuvhost::OutputItem* summary = InGroup(step, "FitSummary", "Hetero");
  ASSERT_NE(estimates, nullptr);
  ASSERT_NE(summary, nullptr);
  ASSERT_EQ(estimates->rows.size(), 6u);
  const std::size_t estimate = Column(*estimates, "Estimate");
  const std::size_t std_err = Column(*estimates, "StdErr");
  const std::size_t variable = Column(*estimates, "Variable");
  const char* names[] = {"Intercept", "x1", "x2", "HET0", "HET1", "HET2"};
  std::vector<double> theta;
  for (std::size_t r = 0; r < 6; ++r) {
    EXPECT_EQ(estimates->rows[r][variable].text, names[r]);
    theta.push_back(estimates->rows[r][estimate].number);
  }
  const ho::Model model{c.link, false, false, 0};
  const ho::Answer at = ho::LogLikelihood(model, data_, theta);
  ASSERT_TRUE(at.ok);
  const nuvhost::FactoidEntry* ll = Entry(*summary, kLogLikelihoodLabel);
  ASSERT_NE(ll, nullptr);
  EXPECT_NEAR(ll->value.number, at.ll, 1e-9 * std::abs(at.ll));

  // Optimality under the oracle.
  const std::vector<double> g = ho::CentralGradient(model, data_, theta);
  const double scale = std::sqrt(static_cast<double>(at.n));
  for (std::size_t i = 0; i < 6; ++i) {
    if (c.nonnegative && i == 5) {
      EXPECT_EQ(theta[5], 0.0);
      EXPECT_LT(g[5], 0.0) << "the bound holds eta_2 where log L would rise only below it";
      continue;
    }
    EXPECT_NEAR(g[i], 0.0, 1e-3 * scale) << names[i];
  }
  for (std::size_t i = 0; i < 6; ++i) {
    for (const double step_size : {1e-3, -1e-3}) {
      std::vector<double> near = theta;
      near[i] += step_size;
      if (c.nonnegative && i >= 4 && near[i] < 0) continue;
      const ho::Answer there = ho::LogLikelihood(model, data_, near);
      if (there.ok) {
        EXPECT_LE(there.ll, at.ll + 1e-9 * std::abs(at.ll)) << names[i];
      }
    }
  }

  // Standard errors: COVEST=OP, the inverse outer product of the scores
  // (with the parameter at its bound left out).
  const int free_count = c.nonnegative ? 5 : 6;
  std::vector<double> opg = ho::OuterProduct(model, data_, theta);
  if (c.nonnegative) opg.resize(15);  // the leading 5 x 5 block
  const std::vector<double> inverse = InverseOfPacked(opg, free_count);
  for (int i = 0; i < free_count; ++i) {
    const double want = std::sqrt(inverse[static_cast<std::size_t>(i * free_count + i)]);
    EXPECT_NEAR(estimates->rows[static_cast<std::size_t>(i)][std_err].number, want, 1e-4 * want) << names[i];
  }

  // The LM test at the least-squares point.
  const double lm = LagrangeStatisticAtLeastSquares(model, data_);
  const nuvhost::FactoidEntry* shown = Entry(*summary, kHeteroTestLabel);
  ASSERT_NE(shown, nullptr);
  EXPECT_NEAR(shown->value.number, lm, 1e-5 * lm);
  EXPECT_GT(lm, 9.21);  // rejects homoscedasticity at 1% (chi-square(2) quantile 9.2103)
}

INSTANTIATE_TEST_SUITE_P(
    Links, HeteroEndToEnd,
    ::testing::Values(EndToEndCase{"Exp", "link=exp", ho::Link::kExp, false},
                      EndToEndCase{"Square", "link=square", ho::Link::kSquare, false},
                      EndToEndCase{"Linear", "link=linear", ho::Link::kLinear, false},
                      EndToEndCase{"ExpNonnegative", "link=exp coef=nonneg", ho::Link::kExp, true},
                      EndToEndCase{"ExpDefaultEngine", "link=exp", ho::Link::kExp, false, ""},
                      EndToEndCase{"SquareDefaultEngine", "link=square", ho::Link::kSquare, false, ""},
                      EndToEndCase{"LinearDefaultEngine", "link=linear", ho::Link::kLinear, false, ""},
                      EndToEndCase{"ExpNonnegativeDefaultEngine", "link=exp coef=nonneg", ho::Link::kExp,
                                   true, ""}),
    [](const ::testing::TestParamInfo<EndToEndCase>& param) { return param.param.name; });

// The HETERO statement's and the MODEL statement's options end to end on
// the module's own optimiser: NOCONST (with STD=UNIT, which NOCONST under
// LINK=LINEAR needs to tell sigma from eta), XBETA, each COEF= and STD=
// value, TRUST, and COVEST=HESSIAN, QML, HC0 and HAC. The printed
// log-likelihood is the oracle's at the printed estimates, those are a
// maximum of the oracle's likelihood over the feasible set (the gradient of
// each free parameter 0, no better feasible point nearby), and the standard
// errors are those of the covariance COVEST= names, formed here from the
// oracle's scores and difference Hessian over the free parameters (LAPACK
// inverses).
enum class OracleCovariance { kOuterProduct, kHessian, kSandwich, kBartlettLags };

struct OptionCase {
  std::string name;
  std::string data;     // h, or hs (z1 shifted by 2: z'eta and 1 + z'eta stay positive)
  std::string program;  // the MODEL options, then the HETERO statement's text
  std::string hetero;
  ho::Model model;
  std::vector<std::pair<std::size_t, double>> held;  // parameters held by COEF= or STD=
  std::vector<std::size_t> nonnegative;              // parameters with a lower bound 0
  OracleCovariance covariance = OracleCovariance::kOuterProduct;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class HeteroOptions : public HeteroFit, public ::testing::WithParamInterface<OptionCase> {
 protected:
  HeteroOptions() {
    shifted_ = ho::HeteroscedasticData(300, 0.6, 0.3, 2027, 0, true, 2.0);
    std::ofstream csv(directory_ / "hs.csv");
    csv << "x1,x2,y,z1,z2\n";
    for (std::int64_t t = 0; t < shifted_.Count(); ++t) {
      const double* row = shifted_.Row(t);
      csv << ExactNumber(row[1]) << ',' << ExactNumber(row[2]) << ',' << ExactNumber(row[3]) << ','
          << ExactNumber(row[4]) << ',' << ExactNumber(row[5]) << '\n';
    }
  }

  ho::Data shifted_;
};

// The full matrix of a packed symmetric one, and its block on `keep`.
std::vector<double> BlockOf(const std::vector<double>& packed, const std::vector<std::size_t>& keep) {
  const auto at = [&packed](std::size_t i, std::size_t j) {
    return packed[i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i];
  };
  std::vector<double> block;
  for (std::size_t a = 0; a < keep.size(); ++a)
    for (std::size_t b = 0; b <= a; ++b) block.push_back(at(keep[a], keep[b]));
  return block;
}

std::vector<double> Product(const std::vector<double>& a, const std::vector<double>& b, int n) {
  std::vector<double> c(static_cast<std::size_t>(n * n), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int e = 0; e < n; ++e)
        c[static_cast<std::size_t>(i * n + j)] += a[static_cast<std::size_t>(i * n + e)] *
                                                  b[static_cast<std::size_t>(e * n + j)];
  return c;
}

TEST_P(HeteroOptions, EstimatesLogLikelihoodAndStandardErrors) {
  const OptionCase& c = GetParam();
  const ho::Data& data = c.data == "hs" ? shifted_ : data_;
  const auto& step = Run("proc kestrel data=" + c.data +
                         " optimizer=nlp; model y = x1 x2 / converge=1e-10 maxiter=500 " + c.program +
                         "; hetero " + c.hetero + "; run;");
  std::string log;
  for (const auto& entry : step.log) log += entry.text + "\n";
  ASSERT_EQ(step.completion, 0) << log;
  const nuvhost::OutputItem* estimates = InGroup(step, "ParameterEstimates", "Hetero");
  const nuvhost::OutputItem* summary = InGroup(step, "FitSummary", "Hetero");
  ASSERT_NE(estimates, nullptr);
  ASSERT_NE(summary, nullptr);
  const std::size_t n = c.model.xbeta ? 5 : 6;
  ASSERT_EQ(estimates->rows.size(), n);
  std::vector<double> theta;
  for (const auto& row : estimates->rows) theta.push_back(row[Column(*estimates, "Estimate")].number);
  const auto held = [&c](std::size_t i) {
    return std::any_of(c.held.begin(), c.held.end(), [i](const auto& h) { return h.first == i; });
  };
  const auto bounded = [&c](std::size_t i) {
    return std::find(c.nonnegative.begin(), c.nonnegative.end(), i) != c.nonnegative.end();
  };
  for (const auto& [i, value] : c.held) EXPECT_NEAR(theta[i], value, 1e-12 * (1 + std::abs(value))) << i;

  const ho::Answer at = ho::LogLikelihood(c.model, data, theta);
  ASSERT_TRUE(at.ok);
  const nuvhost::FactoidEntry* ll = Entry(*summary, kLogLikelihoodLabel);
  ASSERT_NE(ll, nullptr);
  EXPECT_NEAR(ll->value.number, at.ll, 1e-9 * std::abs(at.ll));

  // A maximum over the feasible set.
  const std::vector<double> g = ho::CentralGradient(c.model, data, theta);
  const double scale = std::sqrt(static_cast<double>(at.n));
  std::vector<std::size_t> free;
  for (std::size_t i = 0; i < n; ++i) {
    if (held(i)) continue;
    if (bounded(i) && theta[i] == 0.0) {
      EXPECT_LE(g[i], 1e-3 * scale) << "log L would rise inside the bound of " << i;
      continue;
    }
    free.push_back(i);
    EXPECT_NEAR(g[i], 0.0, 1e-3 * scale) << i;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (held(i)) continue;
    for (const double step_size : {1e-3, -1e-3}) {
      std::vector<double> near = theta;
      near[i] += step_size;
      if (bounded(i) && near[i] < 0) continue;
      const ho::Answer there = ho::LogLikelihood(c.model, data, near);
      if (there.ok) {
        EXPECT_LE(there.ll, at.ll + 1e-9 * std::abs(at.ll)) << i;
      }
    }
  }

  // The standard errors over the free parameters.
  const int f = static_cast<int>(free.size());
  const std::vector<double> outer = InverseOfPacked(BlockOf(ho::OuterProduct(c.model, data, theta), free), f);
  const std::vector<double> bread = InverseOfPacked(BlockOf(ho::NegativeHessian(c.model, data, theta), free),
                                                    f);
  std::vector<double> want;
  double tolerance = 1e-4;
  switch (c.covariance) {
    case OracleCovariance::kOuterProduct:
      want = outer;
      break;
    case OracleCovariance::kHessian:
      want = bread;
      tolerance = 2e-3;
      break;
    case OracleCovariance::kSandwich:
    case OracleCovariance::kBartlettLags: {
      // The scores of each row (central differences of its log-likelihood
      // term), then the middle: their outer products, and under HAC with
      // the Bartlett kernel of bandwidth 4 the products 1 to 3 rows apart
      // weighted 1 - lag / 4.
      std::vector<std::vector<double>> scores;
      for (std::int64_t t = 0; t < data.Count(); ++t) {
        if (!ho::RowComplete(data, t)) continue;
        std::vector<double> row_score;
        for (const std::size_t i : free) {
          std::vector<double> up = theta, down = theta;
          const double h = 1e-6 * (std::abs(theta[i]) + 1);
          up[i] += h;
          down[i] -= h;
          row_score.push_back((ho::RowTerm(c.model, data, up, t) - ho::RowTerm(c.model, data, down, t)) /
                              (2 * h));
        }
        scores.push_back(row_score);
      }
      const int last = c.covariance == OracleCovariance::kBartlettLags ? 3 : 0;
      std::vector<double> middle(static_cast<std::size_t>(f * f), 0.0);
      for (std::size_t t = 0; t < scores.size(); ++t)
        for (int lag = -last; lag <= last; ++lag) {
          const auto u = static_cast<std::ptrdiff_t>(t) + lag;
          if (u < 0 || u >= static_cast<std::ptrdiff_t>(scores.size())) continue;
          const double w = 1.0 - std::abs(lag) / 4.0;
          for (int a = 0; a < f; ++a)
            for (int b = 0; b < f; ++b)
              middle[static_cast<std::size_t>(a * f + b)] +=
                  w * scores[t][static_cast<std::size_t>(a)] *
                  scores[static_cast<std::size_t>(u)][static_cast<std::size_t>(b)];
        }
      want = Product(Product(bread, middle, f), bread, f);
      tolerance = 2e-3;
      break;
    }
  }
  for (int a = 0; a < f; ++a) {
    const std::size_t i = free[static_cast<std::size_t>(a)];
    const double se = std::sqrt(want[static_cast<std::size_t>(a * f + a)]);
    EXPECT_NEAR(estimates->rows[i][Column(*estimates, "StdErr")].number, se, tolerance * se) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, HeteroOptions,
    ::testing::Values(
        OptionCase{"NoconstLinearStdUnit",
                   "hs",
                   "",
                   "z1 z2 / link=linear noconst std=unit",
                   ho::Model{ho::Link::kLinear, true, false, 0},
                   {{3, 1.0}},
                   {}},
        OptionCase{"Xbeta", "h", "", "xbeta", ho::Model{ho::Link::kExp, false, true, 0}, {}, {}},
        OptionCase{"XbetaSquare",
                   "hs",
                   "",
                   "xbeta / link=square",
                   ho::Model{ho::Link::kSquare, false, true, 0},
                   {},
                   {}},
        OptionCase{"CoefZero",
                   "h",
                   "",
                   "z1 z2 / link=linear coef=zero",
                   ho::Model{ho::Link::kLinear, false, false, 0},
                   {{4, 0.0}, {5, 0.0}},
                   {}},
        OptionCase{"CoefUnit",
                   "hs",
                   "",
                   "z1 z2 / link=linear coef=unit",
                   ho::Model{ho::Link::kLinear, false, false, 0},
                   {{4, 1.0}, {5, 1.0}},
                   {}},
        OptionCase{"CoefUnrestricted",
                   "h",
                   "",
                   "z1 z2 / coef=unrest",
                   ho::Model{ho::Link::kExp, false, false, 0},
                   {},
                   {}},
        OptionCase{"StdNonnegative",
                   "h",
                   "",
                   "z1 z2 / std=nonneg",
                   ho::Model{ho::Link::kExp, false, false, 0},
                   {},
                   {3}},
        OptionCase{"StdUnit",
                   "h",
                   "",
                   "z1 z2 / std=unit",
                   ho::Model{ho::Link::kExp, false, false, 0},
                   {{3, 1.0}},
                   {}},
        OptionCase{"StdUnrestricted",
                   "h",
                   "",
                   "z1 z2 / std=unrest",
                   ho::Model{ho::Link::kExp, false, false, 0},
                   {},
                   {}},
        // RESTRICT on a regression coefficient (the statement follows the
        // HETERO statement).
        OptionCase{"Restrict",
                   "h",
                   "",
                   "z1 z2; restrict x1 = 0.45",
                   ho::Model{ho::Link::kExp, false, false, 0},
                   {{1, 0.45}},
                   {}},
        OptionCase{
            "TrustRegion", "h", "", "z1 z2 / trust", ho::Model{ho::Link::kExp, false, false, 0}, {}, {}},
        OptionCase{"CovestHessian",
                   "h",
                   "covest=hessian",
                   "z1 z2",
                   ho::Model{ho::Link::kExp, false, false, 0},
                   {},
                   {},
                   OracleCovariance::kHessian},
        OptionCase{"CovestQml",
                   "h",
                   "covest=qml",
                   "z1 z2",
                   ho::Model{ho::Link::kExp, false, false, 0},
                   {},
                   {},
                   OracleCovariance::kSandwich},
        OptionCase{"CovestHc0",
                   "h",
                   "covest=hc0",
                   "z1 z2",
                   ho::Model{ho::Link::kExp, false, false, 0},
                   {},
                   {},
                   OracleCovariance::kSandwich},
        OptionCase{"CovestHac",
                   "h",
                   "covest=hac(kernel=bartlett, bandwidth=4)",
                   "z1 z2",
                   ho::Model{ho::Link::kExp, false, false, 0},
                   {},
                   {},
                   OracleCovariance::kBartlettLags}),
    [](const ::testing::TestParamInfo<OptionCase>& param) { return param.param.name; });

// OUTPUT CEV= after a HETERO fit is the variance the likelihood uses at the
// estimates, row by row: sigma^2 exp(z'eta) under LINK=EXP (no 1 added,
// NOCONST or not), (sigma (1 + z'eta))^2 under SQUARE and sigma^2
// (1 + z'eta) under LINEAR.
TEST_F(HeteroFit, OutputConditionalVarianceIsTheLikelihoodsVariance) {
  const struct {
    const char* options;
    ho::Link link;
  } cases[] = {{"link=exp", ho::Link::kExp},
               {"link=exp noconst", ho::Link::kExp},
               {"link=square", ho::Link::kSquare},
               {"link=linear", ho::Link::kLinear}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const auto& step = Run(
        std::string("proc kestrel data=h optimizer=nlp; model y = x1 x2; hetero z1 z2 / ") + c.options +
        "; output out=o cev=v; run;");
    ASSERT_EQ(step.completion, 0);
    const nuvhost::OutputItem* estimates = InGroup(step, "ParameterEstimates", "Hetero");
    ASSERT_NE(estimates, nullptr);
    std::vector<double> theta;
    for (const auto& row : estimates->rows) theta.push_back(row[Column(*estimates, "Estimate")].number);
    ASSERT_EQ(theta.size(), 6u);
    const outest_test::ReadBack out(testing_support::ReadLines(directory_ / "o.csv"));
    ASSERT_EQ(out.rows.size(), static_cast<std::size_t>(data_.Count()));
    const ho::Model model{c.link, false, false, 0};
    for (std::int64_t t = 0; t < data_.Count(); ++t) {
      const double want = ho::Variance(model, data_, theta, data_.Row(t));
      EXPECT_NEAR(out.Number(static_cast<std::size_t>(t), "v"), want, 1e-9 * want) << "row " << t;
    }
  }
}

// TEST=LM on homoscedastic data through the host: the statistic is
// g' S^-1 g at the least-squares point (the oracle's scores, LAPACK), it
// does not reject at 1% (chi-square(2) quantile 9.2103), and the p-value
// printed after it is its chi-square(2) upper tail exp(-LM / 2). A
// homoscedastic sample rejects at 1% one time in a hundred (seed 2031 does,
// p = 0.0071): the seed is one that does not; the statistic against its
// formula holds for any seed.
TEST_F(HeteroFit, LagrangeTestOnHomoscedasticDataDoesNotReject) {
  const ho::Data flat = ho::HeteroscedasticData(300, 0.0, 0.0, 2032);
  {
    std::ofstream csv(directory_ / "flat.csv");
    csv << "x1,x2,y,z1,z2\n";
    for (std::int64_t t = 0; t < flat.Count(); ++t) {
      const double* row = flat.Row(t);
      csv << ExactNumber(row[1]) << ',' << ExactNumber(row[2]) << ',' << ExactNumber(row[3]) << ','
          << ExactNumber(row[4]) << ',' << ExactNumber(row[5]) << '\n';
    }
  }
  const auto& step = Run(
      "proc kestrel data=flat optimizer=nlp; model y = x1 x2; hetero z1 z2 / link=exp test=lm; run;");
  ASSERT_EQ(step.completion, 0);
  const nuvhost::OutputItem* summary = InGroup(step, "FitSummary", "Hetero");
  ASSERT_NE(summary, nullptr);
  const nuvhost::FactoidEntry* shown = nullptr;
  const nuvhost::FactoidEntry* p_value = nullptr;
  for (std::size_t i = 0; i + 1 < summary->entries.size(); ++i) {
    if (summary->entries[i].label.number != kHeteroTestLabel) continue;
    shown = &summary->entries[i];
    p_value = &summary->entries[i + 1];
  }
  ASSERT_NE(shown, nullptr);

  const double lm = LagrangeStatisticAtLeastSquares(ho::Model{ho::Link::kExp, false, false, 0}, flat);
  EXPECT_NEAR(shown->value.number, lm, 1e-5 * lm);
  EXPECT_LT(lm, 9.2103);
  const boost::math::chi_squared chi2(2);
  EXPECT_NEAR(p_value->value.number, boost::math::cdf(boost::math::complement(chi2, lm)), 1e-6);
  EXPECT_GT(p_value->value.number, 0.01);
}

// A response of exactly 0 counts in MAE but not in MAPE's sums (no
// division by 0): the printed MAE and MAPE are the oracle's at the printed
// estimates, over every row and over the rows with a nonzero response.
TEST_F(HeteroFit, ZeroResponsesLeaveMapeSums) {
  ho::Data zeros = data_;
  for (std::int64_t t = 0; t < zeros.Count(); t += 25)
    zeros.values[static_cast<std::size_t>(t * 6 + 3)] = 0.0;
  {
    std::ofstream csv(directory_ / "h0.csv");
    csv << "x1,x2,y,z1,z2\n";
    for (std::int64_t t = 0; t < zeros.Count(); ++t) {
      const double* row = zeros.Row(t);
      csv << ExactNumber(row[1]) << ',' << ExactNumber(row[2]) << ',' << ExactNumber(row[3]) << ','
          << ExactNumber(row[4]) << ',' << ExactNumber(row[5]) << '\n';
    }
  }
  const auto& step = Run("proc kestrel data=h0 optimizer=nlp; model y = x1 x2; hetero z1 z2; run;");
  ASSERT_EQ(step.completion, 0);
  const nuvhost::OutputItem* estimates = InGroup(step, "ParameterEstimates", "Hetero");
  const nuvhost::OutputItem* summary = InGroup(step, "FitSummary", "Hetero");
  ASSERT_NE(estimates, nullptr);
  ASSERT_NE(summary, nullptr);
  std::vector<double> theta;
  for (const auto& row : estimates->rows) theta.push_back(row[Column(*estimates, "Estimate")].number);
  const ho::Answer at = ho::LogLikelihood(ho::Model{ho::Link::kExp, false, false, 0}, zeros, theta);
  ASSERT_TRUE(at.ok);
  const nuvhost::FactoidEntry* mae = Entry(*summary, kMaeLabel);
  const nuvhost::FactoidEntry* mape = Entry(*summary, kMapeLabel);
  ASSERT_NE(mae, nullptr);
  ASSERT_NE(mape, nullptr);
  EXPECT_NEAR(mae->value.number, at.mae, 1e-9 * at.mae);
  EXPECT_NEAR(mape->value.number, at.mape, 1e-9 * at.mape);
}

// ITPRINT adds the iteration history before the convergence status.
TEST_F(HeteroFit, GroupLabelIterationHistoryAndConvergenceStatus) {
  const auto& step = Run(
      "proc kestrel data=h optimizer=nlp; model y = x1 x2 / itprint; hetero z1 z2 / link=square; run;");
  ASSERT_EQ(step.completion, 0);
  EXPECT_FALSE(Named(step, "IterHistory").empty());
  const auto status = Named(step, "ConvergenceStatus");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0]->rows[0][Column(*status[0], "Status")].integer, 0);
  EXPECT_NE(InGroup(step, "FitSummary", "Hetero"), nullptr);
}

struct StatementCase {
  std::string name;
  std::string program;  // the statements between PROC and RUN
  int completion;
  int message;  // a group-328 message the log must hold, 0 for none, minus one it must not hold
  bool hetero_fitted;
};

void PrintTo(const StatementCase& c, std::ostream* os) { *os << c.name; }

class HeteroStatements : public HeteroFit, public ::testing::WithParamInterface<StatementCase> {};

TEST_P(HeteroStatements, MessageAndCompletionCode) {
  const StatementCase& c = GetParam();
  const auto& step = Run("proc kestrel data=h optimizer=nlp; " + c.program + " run;");
  EXPECT_EQ(step.completion, c.completion);
  if (c.message > 0) {
    EXPECT_TRUE(Logged(step, c.message)) << "message 328/" << c.message;
  } else if (c.message < 0) {
    EXPECT_FALSE(Logged(step, -c.message)) << "message 328/" << -c.message;
  }
  EXPECT_EQ(InGroup(step, "ParameterEstimates", "Hetero") != nullptr, c.hetero_fitted);
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, HeteroStatements,
    ::testing::Values(
        // A dropped HETERO statement leaves the model as it is: it fits.
        StatementCase{"DroppedWithArErrors", "model y = x1 x2 / nlag=1; hetero z1;", 0, 211, false},
        StatementCase{"NoconstWithExpLink", "model y = x1 x2; hetero z1 / noconst;", 0, 212, true},
        StatementCase{"NoconstWithCoefZero", "model y = x1 x2; hetero z1 / link=linear coef=zero noconst;", 0,
                      212, true},
        // A HETERO variable the data cannot tell from the constant: held at
        // 0 with a warning, and the model fits.
        StatementCase{"ConstantVariable", "model y = x1 x2; hetero z1 c;", 0, 220, true},
        StatementCase{"CollinearWithIntercept", "model y = x1 x2; hetero z1 zz;", 0, 220, true},
        StatementCase{"ClassVariableLevels", "class cl; model y = x1 x2; hetero z1 cl;", 0, 220, true},
        // Under COEF=UNIT every coefficient is held at 1: no warning says
        // the constant column's is held at 0.
        StatementCase{"ConstantVariableUnderCoefUnit",
                      "model y = x1 x2; hetero z1 c / link=linear coef=unit;", 0, -220, true},
        // Inside a GARCH variance TEST=LM and STD= have nothing to act on:
        // said once, and the GARCH model fits with its HETERO term.
        StatementCase{"TestLmInsideGarch", "model y = x1 x2 / garch=(q=1,p=1); hetero z1 / test=lm;", 0, 224,
                      false},
        StatementCase{"StdInsideGarch", "model y = x1 x2 / garch=(q=1,p=1); hetero z1 / std=nonneg;", 0, 224,
                      false},
        // NOCONST under LINK=SQUARE starts at eta = 1e-6: h = (sigma z'eta)^2
        // is below its floor 1e-8 on these data, the likelihood cannot be
        // evaluated at the start values, and the model ends (INITIAL= gives
        // it a start that can).
        StatementCase{"NoconstSquareCannotStart", "model y = x1 x2; hetero z1 / link=square noconst;", 1012,
                      217, false},
        // LINK=LINEAR where 1 + z'eta <= 0 (INITIAL= eta_1 = -5, z1 in (-1, 1))
        // has no variance: the start cannot be evaluated and the model ends.
        StatementCase{"LinearIndexNotPositive",
                      "model y = x1 x2 / initial=(1 0.5 -0.7 0.8 -5 0); hetero z1 z2 / link=linear;", 1012,
                      217, false},
        StatementCase{"XbetaWithoutMean", "model y = / noint; hetero xbeta;", 1012, 221, false},
        StatementCase{"CharacterVariable", "model y = x1 x2; hetero name;", 2000, 0, false},
        StatementCase{"UnknownVariable", "model y = x1 x2; hetero nosuch;", 2000, 0, false},
        StatementCase{"BeforeTheModel", "hetero z1; model y = x1 x2;", 0, 329, false},
        StatementCase{"WithoutAnyModel", "hetero z1;", 3000, 3, false}),
    [](const ::testing::TestParamInfo<StatementCase>& param) { return param.param.name; });

// The dropped statement's model is the plain AR model: its final fit is
// printed and no HETERO estimation runs.
TEST_F(HeteroFit, DroppedStatementFitsThePlainArModel) {
  const auto& step = Run("proc kestrel data=h optimizer=nlp; model y = x1 x2 / nlag=1; hetero z1; run;");
  EXPECT_EQ(step.completion, 0);
  EXPECT_EQ(Named(step, "ParameterEstimates").size(), 2u);  // least squares, then the final AR fit
  for (const auto& entry : step.log) EXPECT_NE(entry.level, nuvhost::LogLevel::Error) << entry.text;
}

// TEST after a HETERO fit on the default engine gives Wald, LR and LM: LR
// is twice the log-likelihood lost when the hypothesis is imposed (the
// model fitted again under RESTRICT, on the module's own optimiser: the
// HETERO likelihood does not depend on where its search starts), LM is of
// the same size, and their p-values are the chi-square(1) upper tails.
TEST_F(HeteroFit, TestAfterTheFitGivesLikelihoodRatioAndMultiplierStatistics) {
  const auto& step = Run(
      "proc kestrel data=h; model y = x1 x2 / converge=1e-10 maxiter=500; hetero z1 z2; "
      "test x1 = 0.45 / all; run;");
  ASSERT_EQ(step.completion, 0);
  EXPECT_FALSE(Logged(step, 657));
  const nuvhost::OutputItem* summary = InGroup(step, "FitSummary", "Hetero");
  ASSERT_NE(summary, nullptr);
  const nuvhost::FactoidEntry* ll = Entry(*summary, kLogLikelihoodLabel);
  ASSERT_NE(ll, nullptr);
  const nuvhost::OutputItem* results = InGroup(step, "TestResults", "Hetero");
  ASSERT_NE(results, nullptr);
  const std::size_t type = Column(*results, "Type");
  const std::size_t statistic = Column(*results, "Statistic");
  const std::size_t p_value = Column(*results, "ProbChiSq");
  double lr = std::nan(""), lm = std::nan(""), lr_p = std::nan(""), lm_p = std::nan("");
  for (const auto& row : results->rows) {
    if (row[type].text == "LR") {
      lr = row[statistic].number;
      lr_p = row[p_value].number;
    }
    if (row[type].text == "LM") {
      lm = row[statistic].number;
      lm_p = row[p_value].number;
    }
  }
  ASSERT_FALSE(std::isnan(lr));
  ASSERT_FALSE(std::isnan(lm));

  const auto& restricted = Run(
      "proc kestrel data=h optimizer=nlp; model y = x1 x2 / converge=1e-10 maxiter=500; hetero z1 z2; "
      "restrict x1 = 0.45; run;");
  ASSERT_EQ(restricted.completion, 0);
  const nuvhost::OutputItem* restricted_summary = InGroup(restricted, "FitSummary", "Hetero");
  ASSERT_NE(restricted_summary, nullptr);
  const nuvhost::FactoidEntry* ll_restricted = Entry(*restricted_summary, kLogLikelihoodLabel);
  ASSERT_NE(ll_restricted, nullptr);
  EXPECT_NEAR(lr, 2 * (ll->value.number - ll_restricted->value.number), 1e-5 * std::max(1.0, lr));
  EXPECT_GT(lm, 0.5 * lr);
  EXPECT_LT(lm, 2 * lr);
  const boost::math::chi_squared chi1(1);
  EXPECT_NEAR(lr_p, boost::math::cdf(boost::math::complement(chi1, lr)), 1e-6);
  EXPECT_NEAR(lm_p, boost::math::cdf(boost::math::complement(chi1, lm)), 1e-6);
}

struct MatrixLabelCase {
  std::string name;
  std::string proc_options;  // "" (the default engine) or "optimizer=nlp"
  std::string model_options;
  std::vector<std::string> labels;
};

void PrintTo(const MatrixLabelCase& c, std::ostream* os) { *os << c.name; }

class HeteroMatrixLabels : public HeteroFit, public ::testing::WithParamInterface<MatrixLabelCase> {};

// COVB and CORRB after a HETERO fit name their rows and columns as the
// estimates table names its rows (the regressors, then HET0, HET1, ...),
// on both engines and under NOINT (no intercept row).
TEST_P(HeteroMatrixLabels, CovarianceAndCorrelationNameTheParameters) {
  const MatrixLabelCase& c = GetParam();
  const auto& step = Run("proc kestrel data=h " + c.proc_options + "; model y = x1 x2 / covb corrb" +
                         c.model_options + "; hetero z1 z2 / link=exp; run;");
  ASSERT_EQ(step.completion, 0) << Log(step);
  for (const std::string matrix : {"CovB", "CorrB"}) {
    const nuvhost::OutputItem* item = InGroup(step, matrix, "Hetero");
    ASSERT_NE(item, nullptr) << matrix;
    EXPECT_EQ(item->row_names, c.labels) << matrix;
    EXPECT_EQ(item->column_names, c.labels) << matrix;
  }
}

INSTANTIATE_TEST_SUITE_P(
    BothEngines, HeteroMatrixLabels,
    ::testing::Values(
        MatrixLabelCase{"DefaultEngine", "", "", {"Intercept", "x1", "x2", "HET0", "HET1", "HET2"}},
        MatrixLabelCase{
            "OwnOptimiser", "optimizer=nlp", "", {"Intercept", "x1", "x2", "HET0", "HET1", "HET2"}},
        MatrixLabelCase{
            "OwnOptimiserNoint", "optimizer=nlp", " noint", {"x1", "x2", "HET0", "HET1", "HET2"}}),
    [](const ::testing::TestParamInfo<MatrixLabelCase>& case_info) { return case_info.param.name; });

}  // namespace
