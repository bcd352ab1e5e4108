// The widest regressor print width, over a stand-in data set whose print
// widths are written here by hand.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "procedure/model_slots/regressor_width.h"
#include "procedure/run_state.h"

namespace kestrel {
namespace {

// One row of the table: the names become parameter columns in this order, and the width search
// over them must return the expected value.
struct RegressorWidthCase {
  const char* name;
  std::vector<std::string> parameters;
  // Position where the search starts. With 1, household_size (14) is passed over and income (6) is
  // raised to 9; starting at 0 would give 14.
  int first;
  int expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct; without it a failure would dump the raw bytes of the case.
void PrintTo(const RegressorWidthCase& c, std::ostream* out) { *out << c.name; }

class RegressorWidth : public ::testing::TestWithParam<RegressorWidthCase> {};

TEST_P(RegressorWidth, IsTheWidestVariableRaisedToNine) {
  // Print widths of the data set's variables; other names are none of its.
  const std::map<std::string, int> widths{{"x", 1}, {"income", 6}, {"household_size", 14}, {"blank", 0}};
  const auto print_width = [&widths](std::string_view name) {
    const auto found = widths.find(std::string(name));
    // -1 marks a name that is no variable, such as Intercept, apart from blank, whose width really
    // is 0.
    return found != widths.end() ? found->second : -1;
  };
  // Sized once and not resized afterwards, because the columns keep pointers to these elements.
  std::vector<ModelNameEntry> entries(GetParam().parameters.size());
  std::vector<ParameterColumn> columns(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].text = GetParam().parameters[i];
    columns[i].name = &entries[i];
  }
  EXPECT_EQ(WidestRegressorWidth(columns, GetParam().first, print_width), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegressorWidth,
    ::testing::Values(RegressorWidthCase{"NarrowVariableIsRaisedToNine", {"Intercept", "x"}, 0, 9},
                      RegressorWidthCase{
                          "WidestOfSeveral", {"Intercept", "x", "household_size", "income"}, 0, 14},
                      RegressorWidthCase{"NoVariableGivesZero", {"Intercept", "a_p", "a_q"}, 0, 0},
                      RegressorWidthCase{"ZeroWidthVariableGivesZero", {"Intercept", "blank"}, 0, 0},
                      RegressorWidthCase{"NointSkipsTheFirstPosition", {"household_size", "income"}, 1, 9},
                      RegressorWidthCase{"NoParameters", {}, 0, 0}),
    [](const ::testing::TestParamInfo<RegressorWidthCase>& case_info) {
      // Becomes part of the test's name, so each must be unique and free of spaces and
      // punctuation.
      return std::string(case_info.param.name);
    });

TEST(MeasureRegressorWidth, IsZeroWithoutACurrentModel) {
  RunState run{};
  run.current_model_index = -1;
  EXPECT_EQ(MeasureRegressorWidth(run), 0);
}

}  // namespace
}  // namespace kestrel
