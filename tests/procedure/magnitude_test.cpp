// Regressions whose response is far from unit scale, through the real host:
// the fit of c y on x has the coefficients and standard errors c b and
// c se(b) and the sum of squares c^2 SSE, as far as the double range holds
// them. The data are the five points (x, y) = (1, 1) (2, 3) (3, 2) (4, 5)
// (5, 4), whose least-squares line is worked out by hand: x mean 3, y mean 3,
// Sxx = 10, Sxy = 8, slope 0.8, intercept 0.6; residuals -0.4 0.8 -1 1.2
// -0.6, SSE 3.6, MSE 1.2, se(slope) = sqrt(1.2 / 10), se(intercept) =
// sqrt(1.2 (1/5 + 9/10)).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/program_fixture.h"

namespace {

using testing_support::ExactNumber;

constexpr double kSlope = 0.8;
constexpr double kIntercept = 0.6;
constexpr double kSse = 3.6;
const double kSlopeStdErr = std::sqrt(1.2 / 10);
const double kInterceptStdErr = std::sqrt(1.2 * (1.0 / 5 + 9.0 / 10));
const double kX[] = {1, 2, 3, 4, 5};
constexpr int kTotalRsquareLabel = 225;
const double kY[] = {1, 3, 2, 5, 4};

struct ScaleCase {
  const char* name;
  const char* procedure;  // "kestrel optimizer=nlp" or "merlin"
  double scale;           // the response is scale times kY
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const ScaleCase& test_case, std::ostream* out) { *out << test_case.name; }

class ResponseScale : public testing_support::ProgramTest, public testing::WithParamInterface<ScaleCase> {
 protected:
  ResponseScale() : ProgramTest("magnitude") {}
};

TEST_P(ResponseScale, FitScalesWithTheResponse) {
  const ScaleCase& c = GetParam();
  {
    std::ofstream csv(directory_ / "scaled.csv");
    csv << "y,x\n";
    for (int i = 0; i < 5; ++i) csv << ExactNumber(c.scale * kY[i]) << ',' << ExactNumber(kX[i]) << '\n';
  }
  const auto& step = Run(std::string("proc ") + c.procedure + " data=scaled; model y = x; run;");
  EXPECT_EQ(step.completion, 0);
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 1u);
  const auto& table = *tables[0];
  ASSERT_EQ(table.rows.size(), 2u);
  const double expected_b[] = {kIntercept * c.scale, kSlope * c.scale};
  const double expected_se[] = {kInterceptStdErr * c.scale, kSlopeStdErr * c.scale};
  for (std::size_t r = 0; r < 2; ++r) {
    SCOPED_TRACE(r);
    EXPECT_NEAR(table.rows[r][Column(table, "Estimate")].number, expected_b[r],
                1e-12 * std::fabs(expected_b[r]));
    EXPECT_NEAR(table.rows[r][Column(table, "StdErr")].number, expected_se[r], 1e-12 * expected_se[r]);
    // The t value does not depend on the scale at all.
    EXPECT_NEAR(table.rows[r][Column(table, "tValue")].number, expected_b[r] / expected_se[r], 1e-10);
  }
  const auto summaries = Named(step, "FitSummary");
  ASSERT_EQ(summaries.size(), 1u);
  const auto* sse = Entry(*summaries[0], 46);
  ASSERT_NE(sse, nullptr);
  const double expected_sse = kSse * c.scale * c.scale;
  EXPECT_NEAR(sse->value.number, expected_sse, 1e-12 * expected_sse);
  // R-square 1 - SSE / SST with SST = 10: no scale at all.
  const auto* rsquare = Entry(*summaries[0], kTotalRsquareLabel);
  ASSERT_NE(rsquare, nullptr);
  EXPECT_NEAR(rsquare->value.number, 1.0 - kSse / 10.0, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Scales, ResponseScale,
                         testing::Values(ScaleCase{"KestrelUnit", "kestrel optimizer=nlp", 1.0},
                                         ScaleCase{"MerlinUnit", "merlin", 1.0},
                                         ScaleCase{"KestrelTiny", "kestrel optimizer=nlp", 1e-20},
                                         ScaleCase{"MerlinTiny", "merlin", 1e-20},
                                         ScaleCase{"KestrelHuge", "kestrel optimizer=nlp", 1e80},
                                         ScaleCase{"MerlinHuge", "merlin", 1e80},
                                         ScaleCase{"KestrelMinute", "kestrel optimizer=nlp", 1e-80},
                                         ScaleCase{"MerlinMinute", "merlin", 1e-80},
                                         ScaleCase{"KestrelNearTheTop", "kestrel optimizer=nlp", 1e150},
                                         ScaleCase{"MerlinNearTheBottom", "merlin", 1e-150}),
                         [](const testing::TestParamInfo<ScaleCase>& scale_case) {
                           return scale_case.param.name;
                         });

// Beyond what doubles can hold the fit is refused with a message that says
// why, never fitted on a part of the rows or reported as an exact fit.
struct LimitCase {
  const char* name;
  const char* procedure;
  double scale;
  int message;  // catalogue number (group 328) of the message that explains it
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const LimitCase& test_case, std::ostream* out) { *out << test_case.name; }

class ResponseBeyondTheRange : public testing_support::ProgramTest,
                               public testing::WithParamInterface<LimitCase> {
 protected:
  ResponseBeyondTheRange() : ProgramTest("magnitude_limit") {}
};

TEST_P(ResponseBeyondTheRange, IsRefusedWithAReason) {
  const LimitCase& c = GetParam();
  {
    std::ofstream csv(directory_ / "scaled.csv");
    csv << "y,x\n";
    for (int i = 0; i < 5; ++i) csv << ExactNumber(c.scale * kY[i]) << ',' << ExactNumber(kX[i]) << '\n';
  }
  const auto& step = Run(std::string("proc ") + c.procedure + " data=scaled; model y = x; run;");
  EXPECT_TRUE(Named(step, "ParameterEstimates").empty());
  bool explained = false;
  for (const auto& entry : step.log)
    explained = explained || (entry.group == 328 && entry.number == c.message);
  EXPECT_TRUE(explained);
  for (const auto& entry : step.log) EXPECT_FALSE(entry.group == 328 && entry.number == 22) << "an exact fit";
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ResponseBeyondTheRange,
    testing::Values(LimitCase{"KestrelSquaresOverflow", "kestrel optimizer=nlp", 1e154, 95},
                    LimitCase{"MerlinSquaresOverflow", "merlin", 1e154, 92},
                    LimitCase{"KestrelSquaresUnderflow", "kestrel optimizer=nlp", 1e-200, 93},
                    LimitCase{"MerlinSquaresUnderflow", "merlin", 1e-200, 93}),
    [](const testing::TestParamInfo<LimitCase>& limit) { return limit.param.name; });

}  // namespace
