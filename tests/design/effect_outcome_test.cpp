// Failures the effect parse cannot go past: the grammar action hands the
// completion code back (and sets the parse status to it) instead of ending
// the step itself, so that the procedure layer ends it. Refused effects go
// on setting only the parse status.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <utility>
#include <vector>

#include "design/effect_chain.h"
#include "module/host/messages.h"
#include "tests/design/design_fixture.h"

namespace design_test {
namespace {

namespace completion = nuv::completion;

int g_add_item_answer = 0;
int RefusingAddItem(void*, int) { return g_add_item_answer; }

class EffectOutcome : public DesignTest {
 protected:
  void SetUp() override {
    DesignTest::SetUp();
    data.variables = {{"y"}, {"x1"}, {"x2"}, {"x"}, {"a", true, 4}};
    data.Build();
  }
  // What the step's effect actions found, as (group, number).
  static std::vector<std::pair<int, int>> Found(const Step& step) {
    std::vector<std::pair<int, int>> found;
    for (const kestrel::Finding& finding : step.parse_findings.Items()) {
      found.emplace_back(finding.group, finding.number);
    }
    return found;
  }
};

TEST_F(EffectOutcome, AcceptedEffectsHandNothingBack) {
  Step step;
  step.Begin({"a"});
  step.Parse("x1 a*x x1-x2");
  EXPECT_EQ(step.ending, 0);
  EXPECT_EQ(step.status(), 0);
  EXPECT_EQ(step.EffectNames(), (std::vector<std::string>{"x1", "x*a", "x2"}));
}

TEST_F(EffectOutcome, RefusedEffectSetsOnlyTheParseStatus) {
  Step step;
  step.Begin({});
  step.Parse("nosuch");
  EXPECT_EQ(step.ending, 0);  // the statement fails when it ends
  EXPECT_EQ(step.status(), completion::kStringStore);
  EXPECT_EQ(Found(step), (std::vector<std::pair<int, int>>{{kestrel::msg::kEffects, 6}}));
}

struct ListCase {
  const char* name;
  int answer;  // the host's list service: -1 the string store is full, -2 out of memory
  int code;
};
void PrintTo(const ListCase& list_case, std::ostream* out) { *out << list_case.name; }

class VariableListCannotGrow : public EffectOutcome, public ::testing::WithParamInterface<ListCase> {};

TEST_P(VariableListCannotGrow, EndsTheParseWithTheHostsReason) {
  g_add_item_answer = GetParam().answer;
  auto& registry = host.host->registry();
  registry.Install<nuv::parser_svc::ListAddItem>(&RefusingAddItem);
  host.host->host_object()->service_root = registry.Root();
  Step step;
  step.Begin({});
  step.Parse("x1 x2");  // x1 must enter the PROC statement's continuous list
  EXPECT_EQ(step.ending, GetParam().code);
  EXPECT_EQ(step.status(), GetParam().code);
  EXPECT_TRUE(step.EffectNames().empty());  // nothing after the failure ran
}

INSTANTIATE_TEST_SUITE_P(Answers, VariableListCannotGrow,
                         ::testing::Values(ListCase{"StringStoreFull", -1, completion::kStringStore},
                                           ListCase{"OutOfMemory", -2, completion::kOutOfMemory}),
                         [](const ::testing::TestParamInfo<ListCase>& list_case) {
                           return list_case.param.name;
                         });

// An EFFECT statement's name cannot end a range (x1-x2 names variables, not
// constructed effects).
TEST_F(EffectOutcome, EffectNameAsRangeEndEndsTheParse) {
  Step step;
  nuv::ParsedStatement effect{};
  std::vector<nuv::OptionSlot> effect_slots(4);
  std::memset(effect.name, ' ', sizeof effect.name);
  std::memcpy(effect.name, "EFFECT", 6);
  // The name slot holds a counted text: 16-bit length, then the text.
  unsigned char counted[8] = {};
  const std::uint16_t length = 3;
  std::memcpy(counted, &length, sizeof length);
  std::memcpy(counted + sizeof length, "spl", 3);
  effect_slots[1].present = 1;
  effect_slots[1].items = counted;
  effect.slots = effect_slots.data();
  step.Begin({});
  step.proc.next = &effect;
  effect.next = &step.model;
  step.Parse("spl-x");
  EXPECT_EQ(step.ending, completion::kStringStore);
  EXPECT_EQ(step.status(), completion::kStringStore);
  ASSERT_FALSE(Found(step).empty());
  EXPECT_EQ(Found(step).back(), std::make_pair(kestrel::msg::kEffects, 4));
}

TEST_F(EffectOutcome, CrossingNothingPendingIsABrokenParseState) {
  Step step;
  step.Begin({});
  kestrel::Findings findings;
  EXPECT_EQ(kestrel::AddBarEffects(&step.context, step.state, findings), completion::kInternalCheck);
  EXPECT_TRUE(findings.Empty());
  EXPECT_EQ(step.status(), completion::kInternalCheck);
}

}  // namespace
}  // namespace design_test
