// Spline knots and B-spline bases of constructed effects, through their
// routines (neither grammar declares the EFFECT statement that makes a
// spline): knot vectors of every knot method written out by hand, B-spline
// values against the Cox-de Boor recursion written here independently of
// the kernel (and against hand values for degrees 1 and 2), and percentile
// knots against order statistics of the sorted data formed in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "design/constructed_effect.h"
#include "design/constructed_knots.h"
#include "design/design_context.h"
#include "interface/completion_code.h"
#include "interface/missing_values.h"
#include "procedure/messages/reported_messages.h"
#include "tests/design/design_fixture.h"

namespace spline_knots_test {
namespace {

using kestrel::ConstructedEffect;
using kestrel::SplineOptions;
namespace method = kestrel::knot_method;

// The offset the knot placement puts just outside the data.
constexpr double kOutside = 1.110223024625157e-13;

// ---- the oracle: B-splines by the Cox-de Boor recursion ----
double CoxDeBoor(const std::vector<double>& t, std::size_t i, int p, double x) {
  if (p == 0) return t[i] <= x && x < t[i + 1] ? 1.0 : 0.0;
  const auto q = static_cast<std::size_t>(p);
  const double left = t[i + q] > t[i] ? (x - t[i]) / (t[i + q] - t[i]) * CoxDeBoor(t, i, p - 1, x) : 0.0;
  const double right = t[i + q + 1] > t[i + 1]
                           ? (t[i + q + 1] - x) / (t[i + q + 1] - t[i + 1]) * CoxDeBoor(t, i + 1, p - 1, x)
                           : 0.0;
  return left + right;
}

// Column m of a block over the knot vector t spans [t(m - 1), t(m + d)]:
// the placement keeps d knots on the left and max(d, 1) on the right, so the
// first and last columns reach one knot past each end. That knot does not
// change their values inside the data; the oracle adds one on each side.
std::vector<double> OracleBlock(const std::vector<double>& t, int d, double x) {
  std::vector<double> extended;
  extended.push_back(t.front() - 1);
  extended.insert(extended.end(), t.begin(), t.end());
  extended.push_back(t.back() + 1);
  const std::size_t columns = t.size() - static_cast<std::size_t>(d) + 1;
  std::vector<double> block;
  for (std::size_t m = 0; m < columns; ++m) block.push_back(CoxDeBoor(extended, m, d, x));
  return block;
}

// A hand-made design: one continuous variable x over [low, high], one
// spline record of it, and a context whose rows are `rows` (values of x).
class SplineDesign : public design_test::DesignTest {
 protected:
  void Make(double low, double high, SplineOptions spline) {
    attributes = {};
    attributes.name = "x";
    attributes.name_length = 1;
    attributes.type = nuv::kVariableNumeric;
    variable = {};
    variable.variable = &attributes;
    variable.level_count = 1;
    variable.centre = (low + high) / 2;
    variable.half_range = (high - low) / 2;
    record = ConstructedEffect{};
    record.kind = kestrel::constructed_kind::kSpline;
    record.name = "S";
    record.numeric_members = {0};
    record.first_record = 1;
    record.spline = std::move(spline);
    design = {};
    design.continuous = &variable;
    design.continuous_count = 1;
    design.constructed_effects = &record;
    design.constructed_count = 1;
    design.flags_a = kestrel::design_flag_a::kRawContinuous;
    design.row_entries = &entry;
    value = 0;
    context = {};
    context.design = &design;
    context.numeric_row = &value;
  }
  std::vector<double> Basis(double x) {
    value = x;
    kestrel::ConstructedEffectBasis(&context, &record);
    return record.basis;
  }
  int Place() {
    kestrel::Findings placed;
    const int result = kestrel::PlaceSplineKnots(&record, &design, nullptr, placed);
    for (const kestrel::Finding& finding : placed.Items()) {
      messages.push_back(std::to_string(finding.number) + ":" + std::get<std::string>(finding.arguments[0]));
    }
    return result;
  }

  nuv::VariableAttributes attributes{};
  kestrel::DesignVariable variable{};
  ConstructedEffect record;
  kestrel::DesignDescription design{};
  kestrel::EffectRowEntry entry{};
  kestrel::DesignContext context{};
  double value = 0;
  std::vector<std::string> messages;
  kestrel::Findings findings;  // what a scan found
};

SplineOptions BSpline(int degree, std::int32_t knot_method, int knot_count, std::vector<double> list = {}) {
  SplineOptions spline;
  spline.basis_type = kestrel::spline_basis::kBSpline;
  spline.degree = degree;
  spline.knot_method = knot_method;
  spline.knot_count = knot_count;
  spline.knot_list = std::move(list);
  return spline;
}

// ---- knot vectors by method ----

struct KnotCase {
  const char* name;
  double low;
  double high;
  SplineOptions spline;
  std::vector<double> knots;
  int columns;
};
void PrintTo(const KnotCase& c, std::ostream* out) { *out << c.name; }

SplineOptions With(SplineOptions spline, void (*change)(SplineOptions&)) {
  change(spline);
  return spline;
}

const KnotCase kKnotCases[] = {
    {"EquallySpacedCubic",
     0,
     8,
     BSpline(3, method::kEquallySpaced, 3),
     {-4, -2, 0 - kOutside, 2, 4, 6, 8 + kOutside, 10, 12},
     7},
    {"EquallySpacedLinear",
     0,
     8,
     BSpline(1, method::kEquallySpaced, 3),
     {0 - kOutside, 2, 4, 6, 8 + kOutside},
     5},
    {"EndPointsRepeatedUnderOptionZero",
     0,
     4,
     With(BSpline(2, method::kEquallySpaced, 1), [](SplineOptions& s) { s.option_zero = 1; }),
     {0 - kOutside, 0 - kOutside, 2, 4 + kOutside, 4 + kOutside},
     4},
    {"BoundsOutsideTheDataEndTheVector",
     0,
     4,
     With(BSpline(2, method::kEquallySpaced, 1),
          [](SplineOptions& s) {
            s.lower_bound = -10;
            s.upper_bound = 10;
          }),
     {-10, 0 - kOutside, 2, 4 + kOutside, 10},
     4},
    {"BoundsInsideTheDataAreNotUsed",
     0,
     4,
     With(BSpline(2, method::kEquallySpaced, 1),
          [](SplineOptions& s) {
            s.lower_bound = 1;
            s.upper_bound = 3;
          }),
     {-2, 0 - kOutside, 2, 4 + kOutside, 6},
     4},
    {"KnotList", 0, 4, BSpline(1, method::kList, 2, {1, 3}), {0 - kOutside, 1, 3, 4 + kOutside}, 4},
    {"FractionsOfTheRange",
     0,
     8,
     BSpline(1, method::kRangeFractions, 2, {0.25, 0.5}),
     {0 - kOutside, 2, 4, 8 + kOutside},
     4},
    {"MultiscaleLevelTwo",
     0,
     10,
     With(BSpline(1, method::kMultiscale, 0), [](SplineOptions& s) { s.level = 2; }),
     {0 - kOutside, 2, 4, 6, 8, 10 + kOutside},
     6},
    {"DegreeZero", 0, 4, BSpline(0, method::kEquallySpaced, 1), {2, 4 + kOutside}, 2},
    {"WholeKnotVector", 0, 4, BSpline(1, method::kFullKnotVector, 5, {-1, 0, 2, 4, 5}), {-1, 0, 2, 4, 5}, 5},
};

class KnotVectors : public SplineDesign, public ::testing::WithParamInterface<KnotCase> {};

TEST_P(KnotVectors, AreLaidOutByTheirMethod) {
  const KnotCase& c = GetParam();
  Make(c.low, c.high, c.spline);
  ASSERT_EQ(Place(), 0);
  EXPECT_EQ(record.spline.knots, c.knots);
  EXPECT_EQ(record.spline.variable_knot_counts,
            std::vector<std::int32_t>{static_cast<std::int32_t>(c.knots.size())});
  EXPECT_EQ(record.spline.variable_basis_size, c.columns);
  EXPECT_EQ(record.basis_size, c.columns);
  EXPECT_EQ(record.basis.size(), static_cast<std::size_t>(c.columns));
  EXPECT_TRUE(messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Methods, KnotVectors, ::testing::ValuesIn(kKnotCases),
                         [](const ::testing::TestParamInfo<KnotCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST_F(SplineDesign, AKnotListOutsideTheDataIsRefused) {
  Make(0, 4, BSpline(1, method::kList, 2, {1, 5}));
  EXPECT_EQ(Place(), 1);
  EXPECT_EQ(messages, std::vector<std::string>{"63:x"});
  EXPECT_EQ(design.status, nuv::completion::kAllStatementsFailed);
}

TEST_F(SplineDesign, AWholeKnotVectorThatDoesNotCoverTheDataIsRefused) {
  // Its interior knots lie within [0, 4], but the data below 0.5 lie left
  // of the knots, where no B-spline is whole.
  Make(0, 4, BSpline(1, method::kFullKnotVector, 5, {0.5, 1, 2, 3, 5}));
  EXPECT_EQ(Place(), 1);
  EXPECT_EQ(messages, std::vector<std::string>{"91:x"});
  EXPECT_EQ(design.status, nuv::completion::kAllStatementsFailed);
  // An interior knot below the data.
  messages.clear();
  Make(0, 4, BSpline(1, method::kFullKnotVector, 5, {-2, -1, 2, 4, 5}));
  EXPECT_EQ(Place(), 1);
  EXPECT_EQ(messages, std::vector<std::string>{"91:x"});
}

// ---- B-spline values ----

TEST_F(SplineDesign, CubicBSplinesAgreeWithTheRecursionAndSumToOne) {
  Make(0, 8, BSpline(3, method::kEquallySpaced, 3));
  ASSERT_EQ(Place(), 0);
  for (const double x : {0.0, 0.5, 1.999, 2.0, 3.7, 4.0, 6.25, 7.99, 8.0}) {
    const std::vector<double> basis = Basis(x);
    const std::vector<double> oracle = OracleBlock(record.spline.knots, 3, x);
    ASSERT_EQ(basis.size(), oracle.size());
    for (std::size_t m = 0; m < basis.size(); ++m)
      EXPECT_NEAR(basis[m], oracle[m], 1e-12) << "x " << x << " column " << m;
    EXPECT_NEAR(std::accumulate(basis.begin(), basis.end(), 0.0), 1.0, 1e-12) << "x " << x;
  }
}

TEST_F(SplineDesign, QuadraticBSplinesWithBoundsAgreeWithTheRecursion) {
  SplineOptions spline = BSpline(2, method::kList, 3, {1, 1.5, 4});
  spline.lower_bound = -3;
  spline.upper_bound = 9;
  Make(0, 5, spline);
  ASSERT_EQ(Place(), 0);
  for (const double x : {0.0, 0.3, 1.0, 1.2, 1.5, 2.9, 4.0, 5.0}) {
    const std::vector<double> basis = Basis(x);
    const std::vector<double> oracle = OracleBlock(record.spline.knots, 2, x);
    ASSERT_EQ(basis.size(), oracle.size());
    for (std::size_t m = 0; m < basis.size(); ++m)
      EXPECT_NEAR(basis[m], oracle[m], 1e-12) << "x " << x << " column " << m;
    EXPECT_NEAR(std::accumulate(basis.begin(), basis.end(), 0.0), 1.0, 1e-12) << "x " << x;
  }
}

TEST_F(SplineDesign, LinearBSplinesAreHatFunctions) {
  // Knots lo, 2, 4, 6, hi: column m peaks at knot m.
  Make(0, 8, BSpline(1, method::kEquallySpaced, 3));
  ASSERT_EQ(Place(), 0);
  const std::vector<double> at3 = Basis(3);
  ASSERT_EQ(at3.size(), 5u);
  EXPECT_NEAR(at3[1], 0.5, 1e-15);
  EXPECT_NEAR(at3[2], 0.5, 1e-15);
  EXPECT_EQ(at3[0] + at3[3] + at3[4], 0.0);
  const std::vector<double> at5_5 = Basis(5.5);
  EXPECT_NEAR(at5_5[2], 0.25, 1e-15);
  EXPECT_NEAR(at5_5[3], 0.75, 1e-15);
}

TEST_F(SplineDesign, QuadraticBSplinesAtTheMiddleOfAnIntervalAreAnEighthThreeQuartersAnEighth) {
  // Knots -2, lo, 2, 4, 6, hi, 10: on [2, 4] the three B-splines are those
  // of nearly uniform knots (lo and hi lie within 1.2e-13 of 0 and 8).
  Make(0, 8, BSpline(2, method::kEquallySpaced, 3));
  ASSERT_EQ(Place(), 0);
  const std::vector<double> basis = Basis(3);
  ASSERT_EQ(basis.size(), 6u);
  const std::vector<double> expected = {0, 0.125, 0.75, 0.125, 0, 0};
  for (std::size_t m = 0; m < basis.size(); ++m) EXPECT_NEAR(basis[m], expected[m], 1e-12) << "column " << m;
}

TEST_F(SplineDesign, BlocksOfTwoVariablesFollowEachOther) {
  Make(0, 8, BSpline(1, method::kEquallySpaced, 3));
  // A second variable z over [0, 4]: its knots lo, 1, 2, 3, hi.
  kestrel::DesignVariable both[2] = {variable, variable};
  both[1].centre = 2;
  both[1].half_range = 2;
  design.continuous = both;
  design.continuous_count = 2;
  record.numeric_members = {0, 1};
  double values[2] = {3, 1.5};
  context.numeric_row = values;
  ASSERT_EQ(Place(), 0);
  EXPECT_EQ(record.spline.variable_knot_counts, (std::vector<std::int32_t>{5, 5}));
  ASSERT_EQ(record.basis_size, 10);
  kestrel::ConstructedEffectBasis(&context, &record);
  const std::vector<double> expected = {0, 0.5, 0.5, 0, 0, 0, 0.5, 0.5, 0, 0};
  for (std::size_t m = 0; m < expected.size(); ++m) EXPECT_NEAR(record.basis[m], expected[m], 1e-12) << m;
  // A missing value leaves its own block missing only.
  values[1] = nuv::kOrdinaryMissing;
  kestrel::ConstructedEffectBasis(&context, &record);
  EXPECT_NEAR(record.basis[1], 0.5, 1e-12);
  for (std::size_t m = 5; m < 10; ++m) EXPECT_TRUE(nuv::IsMissing(record.basis[m]));
}

// ---- percentile knots through the sorted scratch files ----

std::vector<double>& Rows() {
  static std::vector<double> rows;
  return rows;
}
int row_at = -1;
int StartRows(kestrel::DesignContext*) {
  row_at = -1;
  return 0;
}
int NextRow(kestrel::DesignContext*) { return ++row_at < static_cast<int>(Rows().size()) ? 1 : 0; }
int FetchRow(kestrel::DesignContext*, const char*, const kestrel::FetchTargets* targets) {
  if (targets->continuous != nullptr) targets->continuous[0] = Rows()[static_cast<std::size_t>(row_at)];
  if (targets->responses != nullptr) targets->responses[0] = 1.0;
  return 1;
}

// The knots by the definition: N values sorted; for a = N j / (K + 1) a
// whole number k the mean of the k-th and (k + 1)-th smallest, else the
// (k + 1)-th smallest, k = floor(a).
std::vector<double> PercentilesByDefinition(std::vector<double> values, int count) {
  std::sort(values.begin(), values.end());
  const auto n = static_cast<double>(values.size());
  std::vector<double> knots;
  for (int j = 1; j <= count; ++j) {
    const double a = n * j / (count + 1);
    const double k = std::floor(a);
    const auto ith = [&](double i) { return values[static_cast<std::size_t>(std::max(i, 1.0)) - 1]; };
    knots.push_back(a == k ? (ith(k) + ith(k + 1)) / 2 : ith(k + 1));
  }
  return knots;
}

class PercentileKnots : public SplineDesign {
 protected:
  void Serve(const std::vector<double>& rows) {
    Rows() = rows;
    context.start_rows = &StartRows;
    context.next_row = &NextRow;
    context.fetch = &FetchRow;
    context.response_count = 1;
  }
};

TEST_F(PercentileKnots, OfOneToTenAreThreeFiveAndAHalfAndEight) {
  SplineOptions spline = BSpline(3, method::kPercentiles, 3);
  spline.basis_type = kestrel::spline_basis::kTruncatedPower;
  spline.end_setting = kestrel::spline_end::kWithConstant;
  Make(1, 10, spline);
  Serve({7, 3, 10, 1, 9, 2, 8, 4, 6, 5});
  ASSERT_EQ(kestrel::ScanDesignData(&context, findings), 0);
  EXPECT_EQ(record.spline.knots, (std::vector<double>{3, 5.5, 8}));
  // 1, x, x^2, x^3 and one truncated cube per knot.
  EXPECT_EQ(record.basis_size, 7);
}

TEST_F(PercentileKnots, OfTiedDataMatchTheOrderStatistics) {
  std::mt19937 rng(2024);
  std::vector<double> rows;
  for (int i = 0; i < 37; ++i) rows.push_back(static_cast<double>(rng() % 11) / 2);
  const auto [low, high] = std::minmax_element(rows.begin(), rows.end());
  for (const int count : {1, 3, 4, 5}) {
    SplineOptions spline = BSpline(2, method::kPercentiles, count);
    spline.basis_type = kestrel::spline_basis::kTruncatedPower;
    Make(*low, *high, spline);
    Serve(rows);
    ASSERT_EQ(kestrel::ScanDesignData(&context, findings), 0) << count;
    EXPECT_EQ(record.spline.knots, PercentilesByDefinition(rows, count)) << count << " knots";
  }
}

TEST_F(PercentileKnots, LeaveOutUnusableObservationsAndBecomeTheInteriorOfABSplineVector) {
  // A missing value is not usable; the other nine give 2.5 -> 3rd = 3,
  // 5 -> mean of 5th and 6th = 5.5, 7.5 -> 8th = 8.
  Make(1, 9, BSpline(1, method::kPercentiles, 3));
  Serve({9, 1, nuv::kOrdinaryMissing, 8, 2, 7, 3, 6, 4, 5});
  ASSERT_EQ(kestrel::ScanDesignData(&context, findings), 0);
  EXPECT_EQ(record.spline.knots, (std::vector<double>{1 - kOutside, 3, 5, 7, 9 + kOutside}));
}

// Host file services that refuse, and a close that counts.
constexpr int kRefusedStatus = -7;
int RefusingOpen(nuv::Handle*, const nuv::UtilityFileOptions*) { return kRefusedStatus; }
int RefusingWrite(nuv::Handle, const void*, std::int64_t) { return kRefusedStatus; }
int closed_files = 0;
nuv::svc::FileClose::Fn host_close = nullptr;
int CountingClose(nuv::Handle file, int one) {
  ++closed_files;
  return host_close(file, one);
}

template <typename Slot>
void Replace(testing_support::TestHost& host, typename Slot::Fn routine) {
  host.host->registry().Install<Slot>(routine);
  host.host->host_object()->service_root = host.host->registry().Root();
}

TEST_F(PercentileKnots, AScratchFileThatCannotBeMadeEndsTheStepWithTheHostsStatus) {
  Replace<nuv::svc::FileOpen>(host, &RefusingOpen);
  Make(1, 10, BSpline(1, method::kPercentiles, 3));
  Serve({1, 2, 3});
  // The failure reaches the procedure's receiver the moment it happens, as
  // the host's status; the procedure writes the host's own text for it.
  std::vector<int> handed;
  context.found_while_reading = [&handed](const kestrel::Findings& found) {
    for (const kestrel::Finding& finding : found.Items()) handed.push_back(finding.host_status);
    kestrel::IssueFindings(found);
  };
  const std::size_t logged = session.current_step()->log.size();
  EXPECT_EQ(kestrel::ScanDesignData(&context, findings), 6);
  EXPECT_EQ(context.step_end_code, nuv::completion::kHostOperation);
  EXPECT_EQ(design.status, nuv::completion::kHostOperation);
  EXPECT_EQ(handed, std::vector<int>{kRefusedStatus});
  EXPECT_EQ(session.current_step()->log.size(), logged + 1);
  EXPECT_TRUE(record.spline.knots.empty());
}

TEST_F(PercentileKnots, AFailedWriteClosesTheFilesMadeSoFar) {
  host_close = reinterpret_cast<nuv::svc::FileClose::Fn>(
      host.host->registry().Root()[nuv::svc::FileClose::kTable][nuv::svc::FileClose::kEntry]);
  Replace<nuv::svc::FileWrite>(host, &RefusingWrite);
  Replace<nuv::svc::FileClose>(host, &CountingClose);
  closed_files = 0;
  Make(1, 10, BSpline(1, method::kPercentiles, 3));
  Serve({1, 2, 3});
  EXPECT_EQ(kestrel::ScanDesignData(&context, findings), 6);
  EXPECT_EQ(context.step_end_code, nuv::completion::kHostOperation);
  // The unsorted and the sorted file of x.
  EXPECT_EQ(closed_files, 2);
}

TEST(KnotScratchFiles, ADesignWithoutPercentileKnotsWritesNothing) {
  kestrel::DesignDescription design{};
  kestrel::DesignContext context{};
  context.design = &design;
  kestrel::KnotScratchSet set;
  // No row routines: a read would fail here.
  EXPECT_EQ(kestrel::WriteKnotScratchFiles(&context, &set), 0);
  EXPECT_TRUE(set.variables.empty());
  EXPECT_TRUE(set.sorted.empty());
}

}  // namespace
}  // namespace spline_knots_test
