// Whether a model's rows support its error model: more rows than
// parameters must be left once the largest lag has started, and the option
// named is the one whose lag reaches furthest.
#include "estimation/sample_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrel {
namespace {

struct Case {
  const char* name;
  ErrorModelReach reach;
  std::int32_t rows;
  std::optional<SampleShortfall> expected;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class SampleSupport : public ::testing::TestWithParam<Case> {};

TEST_P(SampleSupport, RowsLeftAfterTheLagsMustExceedTheParameters) {
  const Case& c = GetParam();
  const std::optional<SampleShortfall> got = SampleShortfallOf(c.reach, c.rows);
  ASSERT_EQ(got.has_value(), c.expected.has_value());
  if (!got) return;
  EXPECT_EQ(got->option, c.expected->option);
  EXPECT_EQ(got->rows, c.expected->rows);
  EXPECT_EQ(got->parameters, c.expected->parameters);
  EXPECT_EQ(got->rows_after_lags, c.expected->rows_after_lags);
}

// ErrorModelReach: largest AR lag, largest ARCH lag, largest GARCH lag,
// parameters.
INSTANTIATE_TEST_SUITE_P(
    Cases, SampleSupport,
    ::testing::Values(
        // 99 AR lags and 3 regression parameters on 120 rows: 21 rows for 102.
        Case{"ManyArLagsFewRows", {99, 0, 0, 102}, 120, SampleShortfall{"NLAG=99", 120, 102, 21}},
        Case{"ArLagsTheRowsSupport", {40, 0, 0, 43}, 120, std::nullopt},
        // GARCH(q=500, p=1) with an intercept, a regressor and ARCH0: 504.
        Case{
            "ArchOrderBeyondTheSample", {0, 500, 1, 504}, 600, SampleShortfall{"GARCH Q=500", 600, 504, 100}},
        Case{"GarchLagReachesFurthest", {2, 1, 3, 10}, 12, SampleShortfall{"GARCH P=3", 12, 10, 9}},
        Case{"TieNamesTheArLags", {3, 3, 0, 10}, 13, SampleShortfall{"NLAG=3", 13, 10, 10}},
        Case{"ExactlyAsManyRowsAsParametersIsTooFew", {5, 0, 0, 8}, 13, SampleShortfall{"NLAG=5", 13, 8, 8}},
        Case{"OneRowMoreIsEnough", {5, 0, 0, 8}, 14, std::nullopt},
        Case{"LagsBeyondEveryRow", {200, 0, 0, 203}, 120, SampleShortfall{"NLAG=200", 120, 203, 0}},
        Case{"OrdinaryGarchOnItsData", {0, 1, 1, 5}, 600, std::nullopt}),
    [](const ::testing::TestParamInfo<Case>& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace kestrel
