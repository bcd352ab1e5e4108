// Lag lists of MODEL statements, the run-wide unions and thread names.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "interface/kestrel_options.h"
#include "procedure/settings/lag_lists.h"
#include "procedure/settings/option_access.h"
#include "support/statement_builder.h"

namespace {

using kestrel::kestrel_options::ModelSlot;
using testing_support::StatementBuilder;

// Copies the slot's values into a vector so that one EXPECT_EQ compares length, order and contents
// together; a count of 0 gives an empty vector.
std::vector<double> ListOf(const nuv::ParsedStatement& s, ModelSlot slot) {
  const double* v = kestrel::ListValues(s, slot);
  return std::vector<double>(v, v + kestrel::ListCount(s, slot));
}

TEST(LagLists, NormalizeSortsAndDropsRepeats) {
  kestrel::LagListStorage storage;
  StatementBuilder listed("MODEL");
  // Unsorted and with 3 given twice, so the expected {1, 2, 3} needs both the sorting and the
  // dropping of repeats.
  listed.List(ModelSlot::kArchQ, {3, 1, 3, 2});
  kestrel::NormalizeLagList(*listed.get(), ModelSlot::kArchQSingle, ModelSlot::kArchQ, storage);
  EXPECT_EQ(ListOf(*listed.get(), ModelSlot::kArchQ), (std::vector<double>{1, 2, 3}));

  StatementBuilder order("MODEL");
  // Only the single order is set here, so the list is built from it: order 2 becomes the lags 1
  // and 2.
  order.Value(ModelSlot::kArchQSingle, 2);
  kestrel::NormalizeLagList(*order.get(), ModelSlot::kArchQSingle, ModelSlot::kArchQ, storage);
  EXPECT_EQ(ListOf(*order.get(), ModelSlot::kArchQ), (std::vector<double>{1, 2}));
  // ListCount is 2 here while present is still 0, so a reader of the filled list has to go by its
  // count, not by this byte.
  EXPECT_EQ(kestrel::Slot(*order.get(), ModelSlot::kArchQ).present, 0);  // the present byte is left as it was
}

// Unlike NormalizeLagList, the single value becomes the only entry: 30 gives {30}, not 1 to 30. A
// list that is already there stays as it is.
TEST(LagLists, FillFromOrder) {
  kestrel::LagListStorage storage;
  StatementBuilder kept("MODEL");
  kept.List(ModelSlot::kChow, {30});
  kestrel::FillLagListFromOrder(*kept.get(), ModelSlot::kChowSingle, ModelSlot::kChow, storage);
  EXPECT_EQ(ListOf(*kept.get(), ModelSlot::kChow), (std::vector<double>{30}));

  StatementBuilder single("MODEL");
  single.Value(ModelSlot::kChowSingle, 30);
  kestrel::FillLagListFromOrder(*single.get(), ModelSlot::kChowSingle, ModelSlot::kChow, storage);
  EXPECT_EQ(ListOf(*single.get(), ModelSlot::kChow), (std::vector<double>{30}));

  StatementBuilder fraction("MODEL");
  // A value below 1 yields no entry at all, neither 0.5 nor a rounded 0 or 1.
  fraction.Value(ModelSlot::kChowSingle, 0.5);
  kestrel::FillLagListFromOrder(*fraction.get(), ModelSlot::kChowSingle, ModelSlot::kChow, storage);
  EXPECT_EQ(kestrel::ListCount(*fraction.get(), ModelSlot::kChow), 0);
}

TEST(LagLists, MergePrecedence) {
  kestrel::LagListStorage storage;
  // NLAG=3 alone gives 1, 2, 3.
  StatementBuilder nlag("MODEL");
  nlag.Value(ModelSlot::kNlagSingle, 3);
  kestrel::MergeStatementLags(nlag.get(), nullptr, storage);
  EXPECT_EQ(ListOf(*nlag.get(), ModelSlot::kNlag), (std::vector<double>{1, 2, 3}));

  // A LAGLIST statement wins over NLAG=n.
  StatementBuilder model("MODEL");
  model.Value(ModelSlot::kNlagSingle, 3);
  StatementBuilder laglist("LAGLIST");
  laglist.List(kestrel::kestrel_options::LaglistSlot::kLags, {4, 1});
  // The lists are not combined: the 3 lags of NLAG=3 give way to {4, 1}, which comes out sorted.
  kestrel::MergeStatementLags(model.get(), laglist.get(), storage);
  EXPECT_EQ(ListOf(*model.get(), ModelSlot::kNlag), (std::vector<double>{1, 4}));

  // NLAG=(list) wins over a LAGLIST statement.
  StatementBuilder listed("MODEL");
  listed.List(ModelSlot::kNlag, {12, 1});
  // The same LAGLIST statement now loses, so its lag 4 must not show up beside 1 and 12.
  kestrel::MergeStatementLags(listed.get(), laglist.get(), storage);
  EXPECT_EQ(ListOf(*listed.get(), ModelSlot::kNlag), (std::vector<double>{1, 12}));
}

TEST(LagLists, OtherLagStatementsKeepTheArErrors) {
  // A LAG statement after NLAG=3 must not take the AR errors away.
  for (const char* name : {"LAG", "ZLAG", "XLAG", "SLAG", "CLAG"}) {
    // Storage and model are made anew for each name because the merge writes the lags into the
    // model statement.
    kestrel::LagListStorage storage;
    StatementBuilder model("MODEL");
    model.Value(ModelSlot::kNlagSingle, 3);
    StatementBuilder lag(name);
    kestrel::MergeStatementLags(model.get(), lag.get(), storage);
    EXPECT_EQ(ListOf(*model.get(), ModelSlot::kNlag), (std::vector<double>{1, 2, 3})) << name;
  }
}

TEST(LagLists, UnionsKeepDistinctValues) {
  kestrel::LagUnion lags;
  StatementBuilder a("MODEL");
  a.List(ModelSlot::kArchQ, {1, 2});
  StatementBuilder b("MODEL");
  b.List(ModelSlot::kArchQ, {2, 5});
  kestrel::CollectUniqueLags(lags, *a.get(), ModelSlot::kArchQ);
  // The union grows across calls: the first leaves 1 and 2, and this one adds only 5 since 2 is
  // already held.
  kestrel::CollectUniqueLags(lags, *b.get(), ModelSlot::kArchQ);
  EXPECT_EQ(lags.values, (std::vector<std::int32_t>{1, 2, 5}));
}

// The buffer holds 7 characters and the terminator. "Voz 999" fills it, 1234 fits by dropping the
// space, 999999 by shortening the prefix to V, and 1000000 would need 8 characters even so, hence
// the fixed name.
TEST(LagLists, ThreadNames) {
  struct Case {
    std::int64_t number;
    const char* name;
  } cases[] = {{7, "Voz 7"}, {999, "Voz 999"}, {1234, "Voz1234"}, {999999, "V999999"}, {1000000, "Journal"}};
  for (const Case& c : cases) {
    char buffer[8];
    // Filled with nonzero bytes so that the terminator has to come from FormatThreadName and not
    // from a leftover zero.
    std::memset(buffer, 'x', sizeof buffer);
    kestrel::FormatThreadName(c.number, buffer);
    EXPECT_STREQ(buffer, c.name) << c.number;
  }
}

}  // namespace
