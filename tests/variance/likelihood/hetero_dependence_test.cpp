// Which HETERO values have no coefficient of their own, on rows built here
// so that the answer is known by construction: a constant column, a linear
// combination of the constant and an earlier value (the later one is held,
// in either order), the levels of a CLASS variable, the same columns in a
// variance without a constant, rows the likelihood does not use, and a
// missing value read as its replacement.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "variance/hetero_dependence.h"

namespace kestrel::hetero_dependence_test {
namespace {

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();
constexpr int kDependenceRows = 30;

// Row t: the intercept column 1, the response, then the HETERO values.
struct DependenceCase {
  const char* name;
  std::vector<double> (*values)(int t);
  bool constant;
  std::vector<double> replacements;
  // The response of row t is missing when this says so.
  bool (*response_missing)(int t);
  std::vector<int> dependent;
};

void PrintTo(const DependenceCase& c, std::ostream* os) { *os << c.name; }

double Varying(int t) { return std::sin(0.3 * t) + 0.1 * t; }
int Level(int t) { return (t * 7) % 3; }
bool NoneMissing(int) { return false; }
bool EveryFifthMissing(int t) { return t % 5 == 0; }

class HeteroDependence : public ::testing::TestWithParam<DependenceCase> {};

TEST_P(HeteroDependence, HoldsTheValuesTheConstantAndEarlierValuesExplain) {
  const DependenceCase& c = GetParam();
  std::vector<double> values;
  std::int32_t count = 0;
  for (int t = 0; t < kDependenceRows; ++t) {
    const std::vector<double> z = c.values(t);
    count = static_cast<std::int32_t>(z.size());
    values.push_back(1.0);
    values.push_back(c.response_missing(t) ? kMissing : 0.5 * t);
    values.insert(values.end(), z.begin(), z.end());
  }
  variance::HeteroValueColumns columns;
  columns.row_length = 2 + count;
  columns.first_value = 2;
  columns.count = count;
  columns.required = 2;
  columns.replacements = c.replacements;
  columns.constant = c.constant;
  const variance::VarianceRows rows{values.data(), kDependenceRows, columns.row_length};
  EXPECT_EQ(variance::FindDependentHeteroColumns(rows, columns), c.dependent);
}

const DependenceCase kDependenceCases[] = {
    {"ConstantColumn",
     [](int t) {
       return std::vector<double>{Varying(t), 3.0};
     },
     true,
     {},
     NoneMissing,
     {1}},
    {"CollinearLaterValueHeld",
     [](int t) {
       return std::vector<double>{Varying(t), 2.0 - 3.0 * Varying(t)};
     },
     true,
     {},
     NoneMissing,
     {1}},
    {"CollinearInTheOtherOrder",
     [](int t) {
       return std::vector<double>{2.0 - 3.0 * Varying(t), Varying(t)};
     },
     true,
     {},
     NoneMissing,
     {1}},
    {"ClassLevelsLastHeld",
     [](int t) {
       return std::vector<double>{Level(t) == 0 ? 1.0 : 0.0, Level(t) == 1 ? 1.0 : 0.0,
                                  Level(t) == 2 ? 1.0 : 0.0};
     },
     true,
     {},
     NoneMissing,
     {2}},
    {"ClassLevelsWithoutConstant",
     [](int t) {
       return std::vector<double>{Level(t) == 0 ? 1.0 : 0.0, Level(t) == 1 ? 1.0 : 0.0,
                                  Level(t) == 2 ? 1.0 : 0.0};
     },
     false,
     {},
     NoneMissing,
     {}},
    {"ConstantColumnWithoutConstant",
     [](int t) {
       return std::vector<double>{3.0, Varying(t)};
     },
     false,
     {},
     NoneMissing,
     {}},
    {"ZeroColumnWithoutConstant",
     [](int t) {
       return std::vector<double>{Varying(t), 0.0};
     },
     false,
     {},
     NoneMissing,
     {1}},
    // Constant on the rows with a response, varying on the others.
    {"ConstantWhereTheResponseIsPresent",
     [](int t) {
       return std::vector<double>{Varying(t), t % 5 == 0 ? Varying(t) : 4.0};
     },
     true,
     {},
     EveryFifthMissing,
     {1}},
    // Constant where present; a missing value counts as its replacement.
    {"MissingValueLeavesTheRowOut",
     [](int t) {
       return std::vector<double>{Varying(t), t == 7 ? kMissing : 4.0};
     },
     true,
     {},
     NoneMissing,
     {1}},
    {"MissingValueReadAsItsReplacement",
     [](int t) {
       return std::vector<double>{Varying(t), t == 7 ? kMissing : 4.0};
     },
     true,
     {0.0, 9.0},
     NoneMissing,
     {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, HeteroDependence, ::testing::ValuesIn(kDependenceCases),
                         [](const ::testing::TestParamInfo<DependenceCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace kestrel::hetero_dependence_test
