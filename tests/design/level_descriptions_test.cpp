// Column names and labels through the level-description tables (column
// naming mode 0), against strings written here by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "design/design_context.h"
#include "tests/design/design_fixture.h"

namespace design_test {
namespace {

class LevelDescriptions : public DesignTest {
 protected:
  void SetUp() override {
    DesignTest::SetUp();
    // The order here fixes the order of the values in each row pushed below: y, a, x, b.
    data.variables = {{"y"}, {"a", true, 3}, {"x"}, {"b", true, 3}};
    data.Build();
    struct Row {
      double y;
      const char* a;
      double x;
      const char* b;
    };
    // The levels of a first appear as q, p, r, yet the columns are expected in the order p, q, r.
    // Only four of the six pairs of a and b occur: q v, p u, r v and p v.
    const Row rows[] = {{1, "q", 2.5, "v"}, {2, "p", -1, "u"}, {3, "r", 4, "v"}, {4, "p", 0.5, "v"}};
    for (const Row& r : rows)
      data.rows.push_back({Value{r.y}, Value{std::string(r.a)}, Value{r.x}, Value{std::string(r.b)}});
  }
};

TEST_F(LevelDescriptions, NameEachColumnFromItsMembersLevelsAndKeepTheIntercept) {
  Model model;
  model.Resolve({"a", "b"}, "a x a*b", "y");
  // The naming mode has to be set before levelizing, which produces the names and labels.
  model.design.column_naming_mode = 0;
  ASSERT_EQ(model.Levelize(), 0);
  // One intercept, three levels of a, one column for x and the four observed pairs make 1 + 3 + 1
  // + 4 = 9. The assertion also stops the test before nine names are copied from a shorter array.
  ASSERT_EQ(model.design.column_total, 9);
  const std::vector<std::string> names(model.design.column_names, model.design.column_names + 9);
  const std::vector<std::string> labels(model.design.column_labels, model.design.column_labels + 9);
  EXPECT_EQ(names,
            (std::vector<std::string>{"Intercept", "ap", "aq", "ar", "x", "apbu", "apbv", "aqbv", "arbv"}));
  EXPECT_EQ(labels, (std::vector<std::string>{"Intercept", "a p", "a q", "a r", "x", "a p * b u", "a p * b v",
                                              "a q * b v", "a r * b v"}));
  // "Intercept" has nine characters, and so has a crossed label such as "a p * b u", so both
  // maxima are 9.
  EXPECT_EQ(model.design.longest_name, 9);
  EXPECT_EQ(model.design.longest_label, 9);
}

}  // namespace
}  // namespace design_test
