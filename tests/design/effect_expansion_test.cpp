// Effect lists of a MODEL statement as the grammar issues their actions:
// crossings, nestings, bars, ranges, prefix lists, keywords, duplicates and
// effect names.
#include <gtest/gtest.h>

#include "tests/design/design_fixture.h"

namespace design_test {
namespace {

class EffectExpansion : public DesignTest {
 protected:
  void SetUp() override {
    DesignTest::SetUp();
    // The order matters: "x1 -- x3" and _NUMERIC_ follow table positions. Of the character
    // variables, a, b and c can be passed to Begin as CLASS variables, while name never is, so
    // that it can serve as a faulty continuous effect.
    data.variables = {{"y"},
                      {"x1"},
                      {"x2"},
                      {"x3"},
                      {"a", true, 4},
                      {"b", true, 4},
                      {"c", true, 4},
                      {"x"},
                      {"pre1"},
                      {"pre2"},
                      {"name", true, 8},
                      {"Intercept"},
                      {"abcdefghijklmnopqrst"},
                      {"bcdefghijklmnopqrstu"},
                      {"cdefghijklmnopqrstuv"}};
    data.Build();
  }
};

struct ExpansionCase {
  const char* effects;
  std::vector<std::string> names;
};

TEST_F(EffectExpansion, ListsExpandAsTheEffectSyntaxSays) {
  // A bar crosses each new name with everything before it, and "@ 2" then drops a*b*c. Crossing a
  // CLASS variable with itself collapses (c*c is c), but x*x stays as a square. Continuous names
  // go first, so a*x becomes x*a. In the last case three 20-letter names are cut to 10 each, which
  // with two stars makes exactly the 32 of name_limit.
  const ExpansionCase cases[] = {
      {"a b c", {"a", "b", "c"}},
      {"a*b", {"a*b"}},
      {"a|b|c", {"a", "b", "a*b", "c", "a*c", "b*c", "a*b*c"}},
      {"a|b|c @ 2", {"a", "b", "a*b", "c", "a*c", "b*c"}},
      {"x1-x3", {"x1", "x2", "x3"}},
      {"c*c", {"c"}},
      {"x*x", {"x*x"}},
      {"x a*x", {"x", "x*a"}},
      {"a(b)", {"a(b)"}},
      {"x*a(b c)", {"x*a(b*c)"}},
      {"a|b(a)", {"a", "b(a)"}},
      {"a a", {"a"}},
      {"a|a", {"a"}},
      {"x|x", {"x", "x*x"}},
      {"pre:", {"pre1", "pre2"}},
      {"y x1 -- x3", {"y", "x1", "x2", "x3"}},
      {"abcdefghijklmnopqrst*bcdefghijklmnopqrstu*cdefghijklmnopqrstuv",
       {"abcdefghij*bcdefghijk*cdefghijkl"}},
  };
  for (const ExpansionCase& test : cases) {
    SCOPED_TRACE(test.effects);
    // A fresh Step for each case, since effects pile up over Parse calls and an error status would
    // silence the cases after it.
    Step step;
    step.Begin({"a", "b", "c"});
    step.Parse(test.effects);
    EXPECT_EQ(step.status(), 0);
    EXPECT_EQ(step.EffectNames(), test.names);
  }
}

// The continuous list is in order of entry, not of the range: both ends are entered as they are
// read, and x2 follows when the range is expanded. The effects themselves still come out in range
// order.
TEST_F(EffectExpansion, RangeEndsEnterTheContinuousListFirst) {
  Step step;
  step.Begin({});
  step.Parse("x1-x3");
  EXPECT_EQ(step.EffectNames(), (std::vector<std::string>{"x1", "x2", "x3"}));
  EXPECT_EQ(step.ContinuousList(), (std::vector<std::string>{"x1", "x3", "x2"}));
}

// The table has 15 variables; without a, b, c and name, 11 are left, in table order, which puts x3
// at index 3.
TEST_F(EffectExpansion, NumericKeywordListsEveryNumericVariable) {
  Step step;
  step.Begin({"a", "b", "c"});
  step.Parse("_NUMERIC_");
  const auto names = step.EffectNames();
  ASSERT_EQ(names.size(), 11u);  // every numeric variable of the data set
  EXPECT_EQ(names.front(), "y");
  EXPECT_EQ(names[3], "x3");
}

TEST_F(EffectExpansion, FaultsSetTheParseStatusAndStopLaterEffects) {
  struct FaultCase {
    const char* effects;
    int status;
  };
  const FaultCase cases[] = {
      {"a|b-c", 2000},  // two list operators
      {"zz", 2000},     // unknown variable
      {"a(x)", 2000},   // continuous variable nested
      {"name", 2000},   // character variable as a continuous effect
  };
  for (const FaultCase& test : cases) {
    SCOPED_TRACE(test.effects);
    Step step;
    step.Begin({"a", "b", "c"});
    step.Parse(test.effects);
    EXPECT_EQ(step.status(), test.status);
    step.Parse("x1");  // ignored once the status is set
    // Effects accepted before the fault may remain, so the list need not be empty. Emptiness is
    // tested first because back() on an empty vector is undefined.
    EXPECT_TRUE(step.EffectNames().empty() || step.EffectNames().back() != "x1");
  }
}

// With no CLASS variables, name is taken as continuous and refused; the list must then hold x1
// alone, with no trace of the refused variable.
TEST_F(EffectExpansion, CharacterContinuousEffectRestoresTheList) {
  Step step;
  step.Begin({});
  step.Parse("x1");
  step.Parse("name");
  EXPECT_EQ(step.status(), 2000);
  EXPECT_EQ(step.ContinuousList(), (std::vector<std::string>{"x1"}));
}

TEST_F(EffectExpansion, OrderWithoutListIsIgnored) {
  Step step;
  step.Begin({"a"});
  step.Parse("a @ 2");
  EXPECT_EQ(step.status(), 0);
  EXPECT_EQ(step.EffectNames(), (std::vector<std::string>{"a"}));
  // Still the zero that Begin's calloc left, so the stray "@ 2" has set no limit.
  EXPECT_EQ(step.state->maximum_order, 0);
}

}  // namespace
}  // namespace design_test

namespace design_test {
namespace {

TEST_F(EffectExpansion, SemanticTraceLeavesTheEffectsAsTheyAre) {
  Step step;
  step.Begin({"a", "b"});
  // Set after Begin and before Parse, so the whole list is parsed with the trace on; the repeated
  // a is still dropped.
  step.context.semantic_trace = 1;
  step.Parse("a|b a");
  EXPECT_EQ(step.status(), 0);
  EXPECT_EQ(step.EffectNames(), (std::vector<std::string>{"a", "b", "a*b"}));
}

}  // namespace
}  // namespace design_test
