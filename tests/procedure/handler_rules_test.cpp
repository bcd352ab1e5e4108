// The handler's arithmetic: observation capacity, status 112 and the final
// completion code.
#include <gtest/gtest.h>

#include "procedure/handler.h"

namespace {

TEST(HandlerRules, ObservationCapacityGrowsByTheShortfall) {
  struct Case {
    std::vector<int> groups;
    std::vector<int> capacities;
  } cases[] = {
      {{10, 12, 11}, {12, 12, 12}},  // 0 + int(1.2 x 10); no growth after
      {{10, 20}, {12, 21}},          // 12 + int(1.2 x 8)
      {{1}, {1}},
      {{0, 5}, {0, 6}},
  };
  for (const Case& c : cases) {
    std::int32_t capacity = 0;
    for (std::size_t i = 0; i < c.groups.size(); ++i) {
      capacity = kestrel::GrowObservationCapacity(capacity, c.groups[i]);
      EXPECT_EQ(capacity, c.capacities[i]) << "group " << i;
    }
  }
}

TEST(HandlerRules, Status112OnlyWhenEveryStatementReachedFailed) {
  // Two MODEL statements: positions 0 and 1.
  EXPECT_FALSE(kestrel::GroupFailedEntirely(1, 1, 0, -1));  // second failed only
  EXPECT_TRUE(kestrel::GroupFailedEntirely(2, 1, 0, -1));   // both failed
  EXPECT_FALSE(kestrel::GroupFailedEntirely(0, 1, 0, -1));
  // OUTPUT statements alike.
  EXPECT_TRUE(kestrel::GroupFailedEntirely(0, 0, 1, 0));
  EXPECT_FALSE(kestrel::GroupFailedEntirely(0, 0, 1, 1));
}

TEST(HandlerRules, NonzeroWorstStatusIsAtLeastFour) {
  EXPECT_EQ(kestrel::FinalCompletionCode(0), 0);
  EXPECT_EQ(kestrel::FinalCompletionCode(1), 4);
  EXPECT_EQ(kestrel::FinalCompletionCode(4), 4);
  EXPECT_EQ(kestrel::FinalCompletionCode(112), 112);
}

}  // namespace
