// How many values a vector or matrix table reads for each of its kinds: the
// span a caller hands the output is checked against this count, so it must
// agree with the layouts the kinds name (counted by hand below).
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>

#include "optimizer/context/table_output.h"

namespace kestrel::optimizer {
namespace {

struct VectorKindCase {
  const char* name;
  int kind;
  int rows;
  std::size_t values;
};

void PrintTo(const VectorKindCase& c, std::ostream* out) { *out << c.name; }

class VectorTableValues : public ::testing::TestWithParam<VectorKindCase> {};

TEST_P(VectorTableValues, CountsTheValuesOfTheKindsLayout) {
  EXPECT_EQ(VectorTableValueCount(GetParam().kind, GetParam().rows), GetParam().values);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, VectorTableValues,
    ::testing::Values(VectorKindCase{"ThreeColumnsOfFourRows", 3, 4, 12},        // 3 x 4
                      VectorKindCase{"PackedLowerTriangleOfFour", 0, 4, 10},     // 1 + 2 + 3 + 4
                      VectorKindCase{"SquareOfThree", -1, 3, 9},                 // 3 x 3
                      VectorKindCase{"ParametersAndGradientOfFive", -2, 5, 10},  // two columns of 5
                      VectorKindCase{"ParametersOfFive", -3, 5, 5}, VectorKindCase{"NoRows", 0, 0, 0},
                      VectorKindCase{"NegativeRowsReadNothing", 2, -1, 0}),
    [](const ::testing::TestParamInfo<VectorKindCase>& case_info) {
      return std::string(case_info.param.name);
    });

}  // namespace
}  // namespace kestrel::optimizer
