// Rows that hold a value whose square would overflow the cross products are
// left out of a KESTREL fit with a warning; the fit goes on over the other
// rows and must not end on the values of the rows it left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "tests/support/program_fixture.h"

namespace {

class HugeValueRows : public testing_support::ProgramTest {
 protected:
  HugeValueRows() : ProgramTest("huge_value_rows") {
    // Without the rows of 1e308 and -1e300, y on x is fitted by hand:
    // x = 2, 3, 5, 4 and y = 1, 2, 3, 4 give Sxx = 5, Sxy = 4, so the slope
    // is 0.8 and the intercept 2.5 - 0.8 * 3.5 = -0.3.
    std::ofstream(directory_ / "d.csv") << "y,x\n1,2\n2,3\n5,1e308\n3,5\n4,4\n-1e300,6\n";
  }

  static double EstimateOf(const nuvhost::OutputItem& table, const std::string& variable) {
    for (const auto& row : table.rows) {
      if (row[Column(table, "Variable")].text == variable) return row[Column(table, "Estimate")].number;
    }
    ADD_FAILURE() << "no row " << variable;
    return 0;
  }
};

TEST_F(HugeValueRows, AreLeftOutAndTheFitGoesOnWithoutThem) {
  const auto& step = Run("proc kestrel data=d; model y = x; run;");
  EXPECT_EQ(step.completion, 0) << Log(step);
  EXPECT_NE(Log(step).find("2 rows hold a value beyond"), std::string::npos) << Log(step);
  EXPECT_EQ(Log(step).find("overflow"), std::string::npos) << Log(step);
  const auto estimates = Named(step, "ParameterEstimates");
  ASSERT_EQ(estimates.size(), 1u);
  EXPECT_NEAR(EstimateOf(*estimates[0], "x"), 0.8, 1e-12);
  EXPECT_NEAR(EstimateOf(*estimates[0], "Intercept"), -0.3, 1e-12);
}

// Rows in units near 1e150 whose own squares fit the range of a double: the
// least-squares fit has room, but the Gauss-Newton cross products of an
// unconditional least-squares AR fit (the whitened rows and the lagged
// residuals) pass it. That model ends not estimated with the overflow
// message, the other BY group (the same rows in units of 1) is fitted, and
// the step is not stopped by a floating-point fault.
struct NearLimitCase {
  const char* name;
  const char* procedure;
};

void PrintTo(const NearLimitCase& c, std::ostream* out) { *out << c.name; }

class NearLimitRows : public testing_support::ProgramTest,
                      public ::testing::WithParamInterface<NearLimitCase> {
 protected:
  NearLimitRows() : ProgramTest("near_limit_rows") {
    constexpr double kRows[][2] = {{1.8115202797329277, 0.7099},
                                   {0.3610025636663885, -0.6405603325169737},
                                   {1.4306253625854388, -0.6278658749080834},
                                   {0.8622075043799588, -0.7038451927061077},
                                   {1.416687137159349, -0.7008772989286777},
                                   {0.3267438888468001, 0.5923224239569257},
                                   {1.6067521408405455, 1.2558219662582238},
                                   {2.797555500862397, 2.0504599668450257},
                                   {2.4079681165018793, 0.6889326363010036},
                                   {1.4944251445445305, -1.4024104154698974}};
    std::ofstream csv(directory_ / "near.csv");
    csv << "g,y,x\n";
    for (const double scale : {1.0, 1e150}) {
      for (const auto& row : kRows) {
        csv << (scale == 1.0 ? 1 : 2) << ',' << testing_support::ExactNumber(row[0] * scale) << ','
            << testing_support::ExactNumber(row[1] * scale) << '\n';
      }
    }
  }
};

TEST_P(NearLimitRows, EndTheModelWithTheOverflowMessage) {
  const auto& step = Run(std::string("proc ") + GetParam().procedure +
                         " data=near; by g; model y = x / nlag=(6) method=uls; run;");
  EXPECT_EQ(step.completion, 1012) << Log(step);
  EXPECT_NE(Log(step).find("The cross products of the model overflow; the model is not estimated."),
            std::string::npos)
      << Log(step);
  EXPECT_EQ(Log(step).find("floating-point"), std::string::npos) << Log(step);
  // BY group 1 has its final fit (the preliminary least-squares one and the
  // AR fit); group 2 only the least-squares one.
  int final_fits = 0;
  for (const nuvhost::OutputItem* table : Named(step, "ParameterEstimates")) {
    if (std::find(table->path.begin(), table->path.end(), "FinalModel") != table->path.end()) ++final_fits;
  }
  EXPECT_EQ(final_fits, 1) << Log(step);
}

INSTANTIATE_TEST_SUITE_P(UnconditionalLeastSquares, NearLimitRows,
                         ::testing::Values(NearLimitCase{"Kestrel", "kestrel"},
                                           NearLimitCase{"Merlin", "merlin"}),
                         [](const ::testing::TestParamInfo<NearLimitCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

}  // namespace
