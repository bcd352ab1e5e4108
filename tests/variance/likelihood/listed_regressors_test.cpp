// A wide CLASS design read from its listing of nonzero entries gives the
// bits of the same design read dense: the log-likelihood with its fit
// statistics, and the derivative pass's gradient, outer-product matrix and
// score rows, for every variance type (AR errors, ARCH-in-mean, Student t,
// HETERO terms, missing responses and regressors, a regressor of -0.0).
// And the listing itself: which designs are listed, and what it holds.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kernels/vector_kernels.h"
#include "tests/variance/garch_model_cases.h"
#include "variance/garch_likelihood.h"
#include "variance/likelihood_derivatives.h"
#include "variance/listed_regressors.h"
#include "variance/row_residuals.h"
#include "variance/variance_workspace.h"

namespace kestrel {
namespace {

using garch_cases::ModelCase;
using garch_cases::ModuleModel;

constexpr int kLevels = 24;

// Equal bits, so that -0.0 and +0.0 differ and a NaN equals itself.
bool SameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The case's series with a CLASS effect of kLevels levels after its own
// columns (one 1 per row, the levels in a scrambled order) and a regressor
// of -0.0 in one row; the coefficients of the levels small and distinct.
ModuleModel WidenedModel(const ModelCase& c) {
  garch_oracle::Data data = garch_cases::MakeSeries();
  data.x[5][1] = -0.0;
  for (std::size_t t = 0; t < data.x.size(); ++t) {
    for (int level = 0; level < kLevels; ++level)
      data.x[t].push_back(level == static_cast<int>((7 * t + 3) % kLevels) ? 1.0 : 0.0);
  }
  ModelCase wide = c;
  for (int level = 0; level < kLevels; ++level) wide.model.b.push_back(0.01 * (level % 5) - 0.02);
  ModuleModel mm;
  garch_cases::BuildModule(wide, data, mm);
  garch_cases::UseMissingValue(mm, MissingValue());
  return mm;
}

struct PassOutputs {
  variance::DerivativeResult result;
  std::vector<double> gradient, packed, score_rows;
  variance::LikelihoodResult likelihood;
};

PassOutputs RunPasses(const ModuleModel& mm, const variance::VarianceRows& rows,
                      const std::vector<double>& parameters) {
  variance::VarianceWorkspace work;
  work.Configure(mm.settings);
  const std::size_t n = parameters.size();
  PassOutputs out;
  out.gradient.assign(n, 0.0);
  out.packed.assign(n * (n + 1) / 2, 0.0);
  out.score_rows.assign(static_cast<std::size_t>(rows.count) * (n + 1), 0.0);
  out.result = variance::ComputeLikelihoodDerivatives(mm.settings, parameters, rows, work,
                                                      {out.gradient, out.packed, out.score_rows});
  out.likelihood = variance::EvaluateVarianceLikelihood(mm.settings, parameters, rows, work, true);
  return out;
}

void ExpectSameOutputs(const PassOutputs& dense, const PassOutputs& listed) {
  EXPECT_EQ(dense.result.ok, listed.result.ok);
  EXPECT_TRUE(SameBits(dense.result.log_likelihood, listed.result.log_likelihood));
  EXPECT_EQ(dense.result.scored_rows, listed.result.scored_rows);
  EXPECT_EQ(dense.result.score_rows_written, listed.result.score_rows_written);
  for (std::size_t j = 0; j < dense.gradient.size(); ++j)
    EXPECT_TRUE(SameBits(dense.gradient[j], listed.gradient[j])) << "gradient " << j;
  for (std::size_t k = 0; k < dense.packed.size(); ++k)
    EXPECT_TRUE(SameBits(dense.packed[k], listed.packed[k])) << "OPG " << k;
  for (std::size_t k = 0; k < dense.score_rows.size(); ++k)
    EXPECT_TRUE(SameBits(dense.score_rows[k], listed.score_rows[k])) << "score entry " << k;
  EXPECT_EQ(dense.likelihood.ok, listed.likelihood.ok);
  EXPECT_TRUE(SameBits(dense.likelihood.log_likelihood, listed.likelihood.log_likelihood));
  const variance::FitStatistics& f = dense.likelihood.statistics;
  const variance::FitStatistics& g = listed.likelihood.statistics;
  EXPECT_EQ(f.used, g.used);
  EXPECT_TRUE(SameBits(f.sse, g.sse));
  EXPECT_TRUE(SameBits(f.mae, g.mae));
  EXPECT_TRUE(SameBits(f.mape, g.mape));
  EXPECT_TRUE(SameBits(f.skewness, g.skewness));
  EXPECT_TRUE(SameBits(f.kurtosis, g.kurtosis));
}

class ListedDesignTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ListedDesignTest, PassesGiveTheBitsOfTheDenseRows) {
  const ModuleModel mm = WidenedModel(GetParam());
  const auto listing = variance::ListSparseRegressors(mm.row_block, mm.settings.regression_count,
                                                      mm.settings.RowLength());
  ASSERT_NE(listing, nullptr);
  variance::VarianceRows listed_rows = mm.row_block;
  listed_rows.listed = listing.get();
  const PassOutputs dense = RunPasses(mm, mm.row_block, mm.parameters);
  const PassOutputs listed = RunPasses(mm, listed_rows, mm.parameters);
  ASSERT_TRUE(dense.result.ok);
  ASSERT_TRUE(dense.likelihood.ok);
  ExpectSameOutputs(dense, listed);
}

// An infinite coefficient times an omitted 0 is a NaN in the dense row:
// the listing is not read then, and both passes end alike.
TEST_P(ListedDesignTest, AnInfiniteCoefficientReadsTheDenseRows) {
  const ModuleModel mm = WidenedModel(GetParam());
  const auto listing = variance::ListSparseRegressors(mm.row_block, mm.settings.regression_count,
                                                      mm.settings.RowLength());
  ASSERT_NE(listing, nullptr);
  variance::VarianceRows listed_rows = mm.row_block;
  listed_rows.listed = listing.get();
  std::vector<double> parameters = mm.parameters;
  parameters[static_cast<std::size_t>(mm.settings.regression_count) - 1] =
      std::numeric_limits<double>::infinity();
  const variance::RowResidualReader reader(
      mm.settings,
      std::span<const double>(parameters).first(static_cast<std::size_t>(mm.settings.regression_count)),
      listed_rows);
  EXPECT_EQ(reader.listed(), nullptr);
  ExpectSameOutputs(RunPasses(mm, mm.row_block, parameters), RunPasses(mm, listed_rows, parameters));
}

// A pass that keeps no scores (the gradient alone, as the optimisers ask
// for it) adds each row's scores to the gradient without forming the score
// vector: the same gradient and log-likelihood as a pass that keeps them,
// from the dense rows and from the listing.
TEST_P(ListedDesignTest, AGradientOnlyPassGivesTheGradientOfAPassThatKeepsTheScores) {
  const ModuleModel mm = WidenedModel(GetParam());
  const auto listing = variance::ListSparseRegressors(mm.row_block, mm.settings.regression_count,
                                                      mm.settings.RowLength());
  ASSERT_NE(listing, nullptr);
  for (const bool listed : {false, true}) {
    variance::VarianceRows rows = mm.row_block;
    rows.listed = listed ? listing.get() : nullptr;
    const PassOutputs full = RunPasses(mm, rows, mm.parameters);
    variance::VarianceWorkspace work;
    work.Configure(mm.settings);
    std::vector<double> gradient(mm.parameters.size(), 0.0);
    variance::DerivativeOutputs out;
    out.gradient = gradient;
    const variance::DerivativeResult alone = variance::ComputeLikelihoodDerivatives(
        mm.settings, mm.parameters, rows, work, out);
    ASSERT_TRUE(alone.ok);
    EXPECT_TRUE(SameBits(alone.log_likelihood, full.result.log_likelihood)) << "listed " << listed;
    EXPECT_EQ(alone.scored_rows, full.result.scored_rows);
    for (std::size_t j = 0; j < gradient.size(); ++j)
      EXPECT_TRUE(SameBits(gradient[j], full.gradient[j])) << "listed " << listed << " gradient " << j;
  }
}

// A pass over the listing takes each row's innovation slot from the row
// that last held it where nothing else wrote the slot in between (no AR
// lags): two passes on one workspace, the first at other parameters, give
// the second the bits of the dense rows read in a workspace of their own.
TEST_P(ListedDesignTest, ASecondPassOnTheSameWorkspaceGivesTheBitsOfTheDenseRows) {
  const ModuleModel mm = WidenedModel(GetParam());
  const auto listing = variance::ListSparseRegressors(mm.row_block, mm.settings.regression_count,
                                                      mm.settings.RowLength());
  ASSERT_NE(listing, nullptr);
  variance::VarianceRows listed_rows = mm.row_block;
  listed_rows.listed = listing.get();
  const PassOutputs dense = RunPasses(mm, mm.row_block, mm.parameters);
  ASSERT_TRUE(dense.result.ok);
  variance::VarianceWorkspace work;
  work.Configure(mm.settings);
  const std::size_t n = mm.parameters.size();
  std::vector<double> other = mm.parameters;
  for (std::size_t j = 0; j < n; ++j) other[j] *= 1.0 + 1e-3 * static_cast<double>(j % 3);
  std::vector<double> first(n), second(n);
  ASSERT_TRUE(
      variance::ComputeLikelihoodDerivatives(mm.settings, other, listed_rows, work, {first, {}, {}}).ok);
  const variance::DerivativeResult again = variance::ComputeLikelihoodDerivatives(
      mm.settings, mm.parameters, listed_rows, work, {second, {}, {}});
  ASSERT_TRUE(again.ok);
  EXPECT_TRUE(SameBits(again.log_likelihood, dense.result.log_likelihood));
  for (std::size_t j = 0; j < n; ++j) EXPECT_TRUE(SameBits(second[j], dense.gradient[j])) << "gradient " << j;
}

INSTANTIATE_TEST_SUITE_P(EveryType, ListedDesignTest, ::testing::ValuesIn(garch_cases::AllCases()),
                         garch_cases::CaseName);

// The same cases without AR errors: a listed row's innovation derivative is
// then -x alone, written over what an earlier row left in its slot. A case
// whose likelihood does not exist without its AR errors (a variance the
// recursion refuses) is left out.
std::vector<ModelCase> CasesWithoutArErrors() {
  std::vector<ModelCase> cases;
  for (ModelCase c : garch_cases::AllCases()) {
    if (c.model.ar_lags.empty()) continue;
    c.name += "WithoutAr";
    c.model.ar_lags.clear();
    c.model.phi.clear();
    const ModuleModel mm = WidenedModel(c);
    if (RunPasses(mm, mm.row_block, mm.parameters).result.ok) cases.push_back(c);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(WithoutArErrors, ListedDesignTest, ::testing::ValuesIn(CasesWithoutArErrors()),
                         garch_cases::CaseName);

// Rows of `r` regression columns, the response and one HETERO value; row t
// has `ones` leading 1s among the columns.
struct Block {
  std::vector<double> values;
  variance::VarianceRows rows;
};

Block MakeBlock(std::int32_t r, std::int64_t count, std::int32_t ones) {
  Block b;
  for (std::int64_t t = 0; t < count; ++t) {
    for (std::int32_t i = 0; i < r; ++i) b.values.push_back(i < ones ? 1.0 : 0.0);
    b.values.push_back(static_cast<double>(t));   // the response
    b.values.push_back(-static_cast<double>(t));  // the HETERO value
  }
  b.rows = {b.values.data(), count, r + 2};
  return b;
}

TEST(ListSparseRegressors, ANarrowDesignIsNotListed) {
  const Block b = MakeBlock(variance::kListedRegressorsLeastWidth - 1, 10, 1);
  EXPECT_EQ(variance::ListSparseRegressors(b.rows, b.rows.stride - 2, b.rows.stride), nullptr);
}

TEST(ListSparseRegressors, ADenseDesignIsNotListed) {
  // Half the entries are 1: more than one in kListedRegressorsDensityDivisor.
  const Block b = MakeBlock(32, 10, 16);
  EXPECT_EQ(variance::ListSparseRegressors(b.rows, 32, 34), nullptr);
}

TEST(ListSparseRegressors, ListsEveryEntryButPositiveZeroWithTheRowsTails) {
  Block b = MakeBlock(20, 3, 1);
  b.values[1 * 22 + 7] = -0.0;             // row 1: a negative zero
  b.values[2 * 22 + 12] = MissingValue();  // row 2: a missing regressor
  const auto listing = variance::ListSparseRegressors(b.rows, 20, 22);
  ASSERT_NE(listing, nullptr);
  EXPECT_EQ(listing->EntryCount(), 5u);
  const variance::ListedRow row1 = listing->Row(1);
  ASSERT_EQ(row1.positions.size(), 2u);
  EXPECT_EQ(row1.positions[0], 0u);
  EXPECT_EQ(row1.positions[1], 7u);
  EXPECT_TRUE(SameBits(row1.values[1], -0.0));
  const variance::ListedRow row2 = listing->Row(2);
  ASSERT_EQ(row2.positions.size(), 2u);
  EXPECT_EQ(row2.positions[1], 12u);
  EXPECT_TRUE(IsMissingValue(row2.values[1]));
  const std::span<const double> tail = listing->Tail(2);
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[0], 2.0);
  EXPECT_EQ(tail[1], -2.0);
}

}  // namespace
}  // namespace kestrel
