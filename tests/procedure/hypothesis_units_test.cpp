// TEST statistics do not depend on the units of the data. With x and y both
// in units of c, the least-squares line through the five points (1, 1)
// (2, 3) (3, 2) (4, 5) (5, 4) has slope 0.8 and intercept 0.6 c (worked by
// hand: Sxx = 10, Sxy = 8, SSE = 3.6 c^2, MSE = 1.2 c^2), so
//  - `test x = 0`: F = 0.8^2 / (1.2 / 10) = 16 / 3 in any unit;
//  - under `restrict x = 0.8` (the least-squares slope: the fit stays, and
//    the error degrees of freedom become 4, MSE = 0.9 c^2) `test intercept
//    = 0`: F = (0.6 c)^2 / (0.9 c^2 / 5) = 2.
// Before, data in units of 1e140 had both refused as linearly dependent
// (warning 328/339), on both procedures: the dependence check swept
// L (X'X)^-1 L' (near 1e-280) bordered by L b - c (near 1), and the sweep's
// scaling carried the border beyond the range it inverts.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "tests/support/program_fixture.h"

namespace hypothesis_units {
namespace {

using testing_support::ExactNumber;

const double kX[] = {1, 2, 3, 4, 5};
const double kY[] = {1, 3, 2, 5, 4};
constexpr double kRelative = 1e-10;
constexpr int kDependentTestEquations = 339;

struct UnitsCase {
  const char* name;
  const char* program;  // on the data set "scaled"
  double unit;
  double f;  // the F statistic of TEST 1
};

void PrintTo(const UnitsCase& c, std::ostream* out) { *out << c.name; }

const char* const kKestrelTest = "proc kestrel data=scaled; model y = x; test x = 0; run;";
const char* const kKestrelRestricted =
    "proc kestrel data=scaled; model y = x; restrict x = 0.8; test intercept = 0; run;";
const char* const kMerlinTest = "proc merlin data=scaled; model y = x; test x = 0; run;";

const UnitsCase kCases[] = {
    {"KestrelUnitOne", kKestrelTest, 1.0, 16.0 / 3},
    {"KestrelUnit1e140", kKestrelTest, 1e140, 16.0 / 3},
    {"KestrelUnit1e150", kKestrelTest, 1e150, 16.0 / 3},
    {"KestrelUnit1eMinus140", kKestrelTest, 1e-140, 16.0 / 3},
    {"KestrelRestrictedUnitOne", kKestrelRestricted, 1.0, 2.0},
    {"KestrelRestrictedUnit1e140", kKestrelRestricted, 1e140, 2.0},
    {"MerlinUnitOne", kMerlinTest, 1.0, 16.0 / 3},
    {"MerlinUnit1e140", kMerlinTest, 1e140, 16.0 / 3},
    {"MerlinUnit1eMinus140", kMerlinTest, 1e-140, 16.0 / 3},
};

class HypothesisUnits : public testing_support::ProgramTest, public ::testing::WithParamInterface<UnitsCase> {
 protected:
  HypothesisUnits() : ProgramTest("hypothesis_units") {}
};

TEST_P(HypothesisUnits, FStatisticDoesNotDependOnTheUnits) {
  const UnitsCase& c = GetParam();
  {
    std::ofstream csv(directory_ / "scaled.csv");
    csv << "y,x\n";
    for (int i = 0; i < 5; ++i)
      csv << ExactNumber(c.unit * kY[i]) << ',' << ExactNumber(c.unit * kX[i]) << '\n';
  }
  const nuvhost::StepRecord& step = Run(c.program);
  for (const auto& entry : step.log) {
    EXPECT_FALSE(entry.group == 328 && entry.number == kDependentTestEquations) << entry.text;
  }
  const auto tables = Named(step, "FTest");
  ASSERT_EQ(tables.size(), 1u) << Log(step);
  const nuvhost::OutputItem& table = *tables[0];
  ASSERT_FALSE(table.rows.empty());
  const nuvhost::OutputCell& f = table.rows[0][Column(table, "FValue")];
  ASSERT_EQ(f.kind, nuvhost::CellKind::Number) << Log(step);
  EXPECT_NEAR(f.number, c.f, kRelative * c.f);
}

INSTANTIATE_TEST_SUITE_P(Units, HypothesisUnits, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<UnitsCase>& test_case) {
                           return std::string(test_case.param.name);
                         });

}  // namespace
}  // namespace hypothesis_units
