// Whether a model's rows support its error model: more rows than
// parameters must be left once the largest lag has started, and the option
// named is the one whose lag reaches furthest.
#include "estimation/sample_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
    [](const ::testing::TestParamInfo<Case>& case_info) { return std::string(case_info.param.name); });

struct PdlCase {
  const char* name;
  std::vector<std::pair<int, const char*>> lags;  // lag length and variable of each term
  std::int32_t parameters;
  std::int64_t rows;
  std::optional<PdlShortfall> expected;
};

void PrintTo(const PdlCase& c, std::ostream* out) { *out << c.name; }

// Terms as ReadPdlTerms leaves them: a lag length and the variable's name;
// no basis is needed to judge the rows.
PdlModel TermsOf(const PdlCase& c) {
  PdlModel model;
  for (const auto& [lag, name] : c.lags) {
    PdlTermBasis term;
    term.lag_length = lag;
    term.variable_name = name;
    model.terms.push_back(term);
    model.largest_lag = std::max(model.largest_lag, lag);
  }
  return model;
}

class PdlShortfallCases : public ::testing::TestWithParam<PdlCase> {};

TEST_P(PdlShortfallCases, RowsLeftAfterTheLongestLagMustExceedTheParameters) {
  const PdlCase& c = GetParam();
  const std::optional<PdlShortfall> got = PdlShortfallOf(TermsOf(c), c.parameters, c.rows);
  ASSERT_EQ(got.has_value(), c.expected.has_value());
  if (!got) return;
  EXPECT_EQ(got->variable, c.expected->variable);
  EXPECT_EQ(got->lag_length, c.expected->lag_length);
  EXPECT_EQ(got->rows, c.expected->rows);
  EXPECT_EQ(got->parameters, c.expected->parameters);
  EXPECT_EQ(got->rows_after_lags, c.expected->rows_after_lags);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PdlShortfallCases,
    ::testing::Values(
        // x(10000,,,both) on 120 rows: an intercept and 10001 columns.
        PdlCase{"LagBeyondEveryRow", {{10000, "x"}}, 10002, 120, PdlShortfall{"x", 10000, 120, 10002, 0}},
        PdlCase{"LongLagTheRowsSupport", {{500, "x"}}, 5, 2000, std::nullopt},
        PdlCase{
            "ExactlyAsManyRowsAsParametersIsTooFew", {{115, "x"}}, 5, 120, PdlShortfall{"x", 115, 120, 5, 5}},
        PdlCase{"OneRowMoreIsEnough", {{114, "x"}}, 5, 120, std::nullopt},
        PdlCase{"LongestOfTwoTermsIsNamed", {{3, "a"}, {90, "b"}}, 8, 95, PdlShortfall{"b", 90, 95, 8, 5}},
        PdlCase{"TieNamesTheFirstTerm", {{90, "a"}, {90, "b"}}, 8, 95, PdlShortfall{"a", 90, 95, 8, 5}},
        PdlCase{"NoTermNoShortfall", {}, 3, 2, std::nullopt},
        // A group larger than an int holds still leaves the rows it needs.
        PdlCase{"RowsBeyondInt", {{10, "x"}}, 5, std::int64_t{3000000000}, std::nullopt}),
    [](const ::testing::TestParamInfo<PdlCase>& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace kestrel
