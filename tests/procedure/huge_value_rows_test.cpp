// Rows that hold a value whose square would overflow the cross products are
// left out of a KESTREL fit with a warning; the fit goes on over the other
// rows and must not end on the values of the rows it left out.
#include <gtest/gtest.h>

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

}  // namespace
