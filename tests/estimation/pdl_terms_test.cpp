#include "estimation/pdl_terms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "estimation/ols_pass.h"
#include "kernels/vector_kernels.h"
#include "procedure/merlin/pdl_statement.h"
#include "tests/estimation/least_squares_oracle.h"
#include "tests/support/statement_builder.h"
#include "tests/support/test_host.h"

namespace kestrel {
namespace {

constexpr double M = kPdlFieldMarker;

std::string NameX(int) { return "X"; }

class PdlTest : public ::testing::Test {
 protected:
  testing_support::TestHost host;
  PdlModel pdl;
};

TEST_F(PdlTest, LagAloneTakesDegreeAndMinimumDegreeFromIt) {
  const std::vector<double> regressors = {1}, numbers = {4};
  ASSERT_EQ(SetupPdlTerms(regressors, numbers, NameX, pdl, {}), kestrel::PdlSetupStatus::kBuilt);
  const PdlTermBasis& term = pdl.terms[0];
  EXPECT_EQ(term.degree, 4);
  EXPECT_EQ(term.minimum_degree, 4);
  EXPECT_EQ(term.degree_labels, (std::vector<std::string>{"X**0", "X**1", "X**2", "X**3", "X**4"}));
  EXPECT_EQ(pdl.column_total, 5);
  EXPECT_EQ(pdl.largest_lag, 4);
}

struct DegreeCase {
  std::vector<double> numbers;
  int degree, minimum_degree;
  PdlEnd end;
  int end_count;
  std::vector<int> message;  // number and arguments of the correction's message, if any
};

// "x1(4,) x2(3)" and "x1(4,2,,) x2(3,1)": an empty last field leaves the
// next term's lag length to the next term.
TEST_F(PdlTest, EmptyLastFieldLeavesTheNextTermItsLag) {
  struct TwoTerms {
    std::vector<double> numbers;
    int first_degree, second_lag, second_degree;
  };
  const std::vector<TwoTerms> cases = {
      {{4, M, kPdlFieldOmitted, 3}, 4, 3, 3},
      {{4, M, 2, M, kPdlFieldOmitted, M, kPdlFieldOmitted, 3, M, 1}, 2, 3, 1},
  };
  for (const TwoTerms& c : cases) {
    const std::vector<double> regressors = {1, 2};
    ASSERT_EQ(SetupPdlTerms(regressors, c.numbers, NameX, pdl, {}), kestrel::PdlSetupStatus::kBuilt);
    ASSERT_EQ(pdl.terms.size(), 2u) << c.numbers.size();
    EXPECT_EQ(pdl.terms[0].lag_length, 4);
    EXPECT_EQ(pdl.terms[0].degree, c.first_degree);
    EXPECT_EQ(pdl.terms[0].end_restriction, PdlEnd::None);
    EXPECT_EQ(pdl.terms[1].lag_length, c.second_lag);
    EXPECT_EQ(pdl.terms[1].degree, c.second_degree);
  }
}

TEST_F(PdlTest, FieldsAndTheirCorrections) {
  const std::vector<DegreeCase> cases = {
      {{3, M, 5}, 3, 3, PdlEnd::None, 0, {66, 5, 3}},        // degree above the lag
      {{4, M, 1, M, 3}, 3, 1, PdlEnd::None, 0, {67, 3, 1}},  // degrees out of order
      {{4, M, 2, M, M, 3}, 2, 2, PdlEnd::Both, 2, {}},       // BOTH
      {{4, M, 2, M, M, 1}, 2, 2, PdlEnd::First, 1, {}},
      {{4, M, M, M, 2}, 4, 4, PdlEnd::Last, 1, {}},  // degree omitted
      // Empty fields as the parser writes them: the marker, then -1.
      {{4, M, kPdlFieldOmitted, M, kPdlFieldOmitted, M, 2}, 4, 4, PdlEnd::Last, 1, {}},
      {{4, M, 2, M, kPdlFieldOmitted, M, 3}, 2, 2, PdlEnd::Both, 2, {}},
      {{4, M, 2, M, kPdlFieldOmitted}, 2, 2, PdlEnd::None, 0, {}},
  };
  for (const DegreeCase& c : cases) {
    const std::vector<double> regressors = {1};
    // The corrections are handed back as findings (group 328), with the
    // degrees as given, and nothing else.
    kestrel::Findings findings;
    ASSERT_EQ(SetupPdlTerms(regressors, c.numbers, NameX, pdl, &findings), kestrel::PdlSetupStatus::kBuilt);
    std::vector<std::vector<int>> reported;
    for (const kestrel::Finding& finding : findings.Items()) {
      EXPECT_EQ(finding.group, 328);
      std::vector<int> numbers{finding.number};
      for (std::size_t i = 0; i < finding.argument_count; ++i) {
        numbers.push_back(std::get<int>(finding.arguments[i]));
      }
      reported.push_back(numbers);
    }
    EXPECT_EQ(reported,
              c.message.empty() ? std::vector<std::vector<int>>{} : std::vector<std::vector<int>>{c.message})
        << c.numbers.size();
    EXPECT_EQ(pdl.terms[0].degree, c.degree) << c.numbers.size();
    EXPECT_EQ(pdl.terms[0].minimum_degree, c.minimum_degree);
    EXPECT_EQ(pdl.terms[0].end_restriction, c.end);
    EXPECT_EQ(pdl.end_restriction_count, c.end_count);
  }
  const std::vector<std::string> lags = pdl.terms[0].lag_labels;
  EXPECT_EQ(lags.front(), "X(0)");
  EXPECT_EQ(lags[5], "X(5)");
  EXPECT_EQ(lags.back(), "X(-1)");
}

TEST_F(PdlTest, TermsAreReadFromTheModelStatementSlots) {
  testing_support::StatementBuilder model("MODEL");
  model.List(kPdlRegressorsSlot, {1, 3}).List(kPdlNumbersSlot, {4, M, 2, M, M, 3, 2});
  ReadPdlTermsFromStatement(*model.get(), [](int i) { return i == 1 ? "A" : "B"; }, pdl, {});
  ASSERT_EQ(pdl.terms.size(), 2u);
  EXPECT_EQ(pdl.terms[0].end_restriction, PdlEnd::Both);
  EXPECT_EQ(pdl.terms[1].lag_length, 2);
  EXPECT_EQ(pdl.terms[1].degree, 2);
  EXPECT_EQ(pdl.terms[1].first_column, 3 + 2);  // after A's three columns
  EXPECT_EQ(pdl.terms[1].degree_labels[0], "B**0");
  EXPECT_EQ(pdl.column_total, 6);
  EXPECT_EQ(pdl.largest_lag, 4);
}

// The statement is read without its basis: x(10000) asks a degree-10000
// basis of (L + 1)(L + 4) doubles, which waits until the rows are known to
// support the lag. Building it afterwards gives what one call gives.
TEST_F(PdlTest, ReadingTheTermsBuildsNoBasis) {
  const std::vector<double> long_lag = {10000, M, M, M, 3};
  ReadPdlTerms(std::vector<double>{1}, long_lag, NameX, pdl, {});
  ASSERT_EQ(pdl.terms.size(), 1u);
  const PdlTermBasis& term = pdl.terms[0];
  EXPECT_EQ(term.degree, 10000);
  EXPECT_EQ(term.variable_name, "X");
  EXPECT_EQ(pdl.column_total, 10001);
  EXPECT_EQ(pdl.end_restriction_count, 2);
  EXPECT_EQ(term.lag_labels.size(), 10003u);
  EXPECT_FALSE(pdl.bases_built);
  EXPECT_TRUE(term.window_and_basis.empty());

  const std::vector<double> numbers = {6, M, 2, M, M, 3};
  PdlModel whole;
  ASSERT_EQ(SetupPdlTerms(std::vector<double>{1}, numbers, NameX, whole, {}), PdlSetupStatus::kBuilt);
  ReadPdlTerms(std::vector<double>{1}, numbers, NameX, pdl, {});
  ASSERT_EQ(BuildPdlBases(pdl), PdlSetupStatus::kBuilt);
  EXPECT_TRUE(pdl.bases_built);
  EXPECT_EQ(pdl.terms[0].window_and_basis, whole.terms[0].window_and_basis);
  // A second build leaves the bases (and the windows a pass has filled) alone.
  pdl.terms[0].window_and_basis[0] = 42.0;
  ASSERT_EQ(BuildPdlBases(pdl), PdlSetupStatus::kBuilt);
  EXPECT_EQ(pdl.terms[0].window_and_basis[0], 42.0);
}

TEST_F(PdlTest, BasisIsOrthonormalOverTheLags) {
  const std::vector<double> regressors = {1}, numbers = {5, M, 3};
  ASSERT_EQ(SetupPdlTerms(regressors, numbers, NameX, pdl, {}), kestrel::PdlSetupStatus::kBuilt);
  const PdlTermBasis& term = pdl.terms[0];
  for (int i = 0; i <= 3; ++i) {
    for (int j = 0; j <= 3; ++j) {
      EXPECT_NEAR(DotProduct(term.BasisRow(i), term.BasisRow(j)), i == j ? 1.0 : 0.0, 1e-12);
    }
  }
  // The end values continue the same polynomials: a degree-1 basis row is
  // linear in the lag, so its value at lag -1 extends the line.
  const auto row1 = term.BasisRow(1);
  EXPECT_NEAR(term.AtLagBeforeFirst()[1], 2 * row1[0] - row1[1], 1e-12);
  EXPECT_NEAR(term.AtLagAfterLast()[1], 2 * row1[5] - row1[4], 1e-12);
}

TEST_F(PdlTest, WindowFillsBeforeColumnsAppearAndRestartsAfterAMissingValue) {
  // Two PDL variables: a missing value of the first leaves the second's
  // window running.
  const std::vector<double> regressors = {1, 2}, numbers = {2, M, 1, 2, M, 1};
  ASSERT_EQ(SetupPdlTerms(regressors, numbers, NameX, pdl, {}), kestrel::PdlSetupStatus::kBuilt);
  std::vector<double> design(6);
  std::vector<bool> first_missing, second_missing;
  for (int t = 0; t < 8; ++t) {
    const std::vector<double> raw = {1, t == 3 ? MissingValue() : double(t), double(10 + t), 0.5};
    design.assign(6, 0.0);
    ExpandPdlRow(pdl, raw, 4, design);
    first_missing.push_back(IsMissingValue(design[1]));
    second_missing.push_back(IsMissingValue(design[3]));
    EXPECT_EQ(design[0], 1.0);
    EXPECT_EQ(design[5], 0.5);
  }
  EXPECT_EQ(first_missing, (std::vector<bool>{true, true, false, true, true, true, false, false}));
  EXPECT_EQ(second_missing, (std::vector<bool>{true, true, false, false, false, false, false, false}));
}

// A distributed lag x(4, 2) against an Almon regression built by hand:
// z_k(t) = sum_j j^k x_{t-j}, k = 0..2, beta_j = sum_k a_k j^k. The end
// restrictions beta(-1) = 0 and beta(5) = 0 are imposed by substitution.
struct AlmonCase {
  const char* name;
  std::vector<double> numbers;
  int restrictions;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const AlmonCase& test_case, std::ostream* out) { *out << test_case.name; }

class AlmonTest : public ::testing::TestWithParam<AlmonCase> {
 protected:
  testing_support::TestHost host;
};

TEST_P(AlmonTest, LagCoefficientsMatchTheHandBuiltAlmonRegression) {
  const AlmonCase& c = GetParam();
  const int n = 60, lag = 4;
  std::mt19937 generator(13);
  std::normal_distribution<double> normal;
  std::vector<double> x(n), y(n), rows;
  for (int t = 0; t < n; ++t) x[static_cast<std::size_t>(t)] = 2.0 * normal(generator) + 1.0;
  for (int t = 0; t < n; ++t) {
    double value = 1.0 + 0.3 * normal(generator);
    for (int j = 0; j <= lag && j <= t; ++j)
      value += 0.1 * (j + 1) * (5 - j) * x[static_cast<std::size_t>(t - j)];
    y[static_cast<std::size_t>(t)] = value;
    rows.insert(rows.end(), {1.0, x[static_cast<std::size_t>(t)], value});
  }

  PdlModel pdl;
  const std::vector<double> regressors = {1};
  ASSERT_EQ(SetupPdlTerms(regressors, c.numbers, NameX, pdl, {}), kestrel::PdlSetupStatus::kBuilt);
  ASSERT_EQ(pdl.end_restriction_count, c.restrictions);
  OlsModel model;
  model.raw_columns = 3;
  model.design_columns = 3 + pdl.column_total - 1;
  model.restriction_count = pdl.end_restriction_count;
  model.pdl = &pdl;
  model.append_restrictions = [&pdl](RestrictionRows& written) {
    AppendPdlEndRestrictions(pdl, written, 0);
    return 0;
  };
  InMemoryModelRows source(rows, 3);
  OlsWork work;
  OlsFit fit;
  FitOrdinaryLeastSquares(model, source, work, fit);
  ASSERT_EQ(fit.step_status, 0);
  EXPECT_EQ(fit.leading_rows, 0);
  EXPECT_EQ(fit.observations_used, n - lag);
  std::vector<double> beta(lag + 1);
  PdlLagCoefficients(pdl.terms[0], std::span<const double>(fit.parameters).subspan(1, 3), beta);

  // Almon regressors, then the substitution of the restrictions:
  // FIRST a0 = a1 - a2; LAST a0 = -5 a1 - 25 a2; BOTH a1 = -4 a2, a0 = -5 a2.
  const bool first = c.name == std::string("first") || c.name == std::string("both");
  const bool last = c.name == std::string("last") || c.name == std::string("both");
  estimation_test::Design d;
  for (int t = lag; t < n; ++t) {
    double z[3] = {0, 0, 0};
    for (int j = 0; j <= lag; ++j) {
      for (int k = 0; k < 3; ++k) z[k] += std::pow(j, k) * x[static_cast<std::size_t>(t - j)];
    }
    std::vector<double> columns = {1.0};
    if (first && last) {
      columns.push_back(-5 * z[0] - 4 * z[1] + z[2]);
    } else if (first) {
      columns.insert(columns.end(), {z[0] + z[1], z[2] - z[0]});
    } else if (last) {
      columns.insert(columns.end(), {z[1] - 5 * z[0], z[2] - 25 * z[0]});
    } else {
      columns.insert(columns.end(), {z[0], z[1], z[2]});
    }
    d.columns = static_cast<int>(columns.size());
    d.x.insert(d.x.end(), columns.begin(), columns.end());
    d.y.push_back(y[static_cast<std::size_t>(t)]);
    ++d.rows;
  }
  const auto oracle = estimation_test::SolveLeastSquares(d);
  double a[3];
  if (first && last) {
    a[2] = oracle.b[1], a[1] = -4 * a[2], a[0] = -5 * a[2];
  } else if (first) {
    a[1] = oracle.b[1], a[2] = oracle.b[2], a[0] = a[1] - a[2];
  } else if (last) {
    a[1] = oracle.b[1], a[2] = oracle.b[2], a[0] = -5 * a[1] - 25 * a[2];
  } else {
    a[0] = oracle.b[1], a[1] = oracle.b[2], a[2] = oracle.b[3];
  }
  for (int j = 0; j <= lag; ++j) {
    const double expected = a[0] + a[1] * j + a[2] * j * j;
    EXPECT_NEAR(beta[static_cast<std::size_t>(j)], expected, 1e-9) << j;
  }
  EXPECT_NEAR(fit.parameters[0], oracle.b[0], 1e-9);
  EXPECT_NEAR(fit.sse, oracle.sse, 1e-8 * oracle.sse);
  EXPECT_EQ(fit.rank, d.columns);
  EXPECT_NEAR(fit.mse, oracle.mse, 1e-8 * oracle.mse);
}

INSTANTIATE_TEST_SUITE_P(
    EndRestrictions, AlmonTest,
    ::testing::Values(AlmonCase{"none", {4, M, 2}, 0}, AlmonCase{"first", {4, M, 2, M, M, 1}, 1},
                      AlmonCase{"last", {4, M, 2, M, M, 2}, 1}, AlmonCase{"both", {4, M, 2, M, M, 3}, 2}),
    [](const ::testing::TestParamInfo<AlmonCase>& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace kestrel
