// Design rows and column labels: one column per level combination present
// in the data, checked against dummy columns built by hand.
#include <gtest/gtest.h>

#include "design/design_context.h"
#include "tests/design/design_fixture.h"

namespace design_test {
namespace {

class DesignRows : public DesignTest {
 protected:
  void SetUp() override {
    DesignTest::SetUp();
    data.variables = {{"y"}, {"a", true, 3}, {"x"}, {"b", true, 3}, {"t", true, 4}};
    data.Build();
    struct Row {
      double y;
      const char* a;
      double x;
      const char* b;
    };
    // a*b meets (p,u), (q,v) and (p,v) only.
    const Row rows[] = {
        {1, "q", 2.5, "v"}, {2, "p", -1, "u"}, {3, "r", 4, "v"}, {4, "p", 0.5, "v"}, {5, "q", 3, "v"}};
    for (const Row& r : rows) {
      data.rows.push_back({Value{r.y}, Value{std::string(r.a)}, Value{r.x}, Value{std::string(r.b)},
                           Value{std::string("t")}});
    }
  }

  static std::vector<std::string> Texts(char** texts, int count) {
    return std::vector<std::string>(texts, texts + count);
  }

  // The design row of every observation.
  static std::vector<std::vector<double>> Rows(Model& model) {
    std::vector<std::vector<double>> rows;
    model.context.start_rows(&model.context);
    double y = 0;
    while (model.context.next_row(&model.context) != 0) {
      kestrel::MapObservationLevels(&model.context, &y, nullptr, nullptr);
      std::vector<double> row(static_cast<std::size_t>(model.design.column_total));
      kestrel::BuildDesignRow(&model.context, nullptr, nullptr, row.data());
      rows.push_back(row);
    }
    return rows;
  }
};

TEST_F(DesignRows, ClassMainEffectAndContinuousByClassInteraction) {
  Model model;
  model.Resolve({"a"}, "a x a*x", "y");
  ASSERT_EQ(model.Levelize(), 0);
  ASSERT_EQ(model.design.column_total, 8);
  EXPECT_EQ(Texts(model.design.column_labels, 8),
            (std::vector<std::string>{"Intercept", "a p", "a q", "a r", "x", "x*a p", "x*a q", "x*a r"}));
  EXPECT_EQ(Texts(model.design.column_names, 8),
            (std::vector<std::string>{"Intercept", "a_p", "a_q", "a_r", "x", "x_a_p", "x_a_q", "x_a_r"}));
  // Dummies by hand: intercept, indicator of a, x, x times the indicator.
  std::vector<std::vector<double>> expected;
  for (const auto& row : data.rows) {
    const std::string a = std::get<std::string>(row[1]);
    const double x = std::get<double>(row[2]);
    const double p = a == "p", q = a == "q", r = a == "r";
    expected.push_back({1, p, q, r, x, x * p, x * q, x * r});
  }
  EXPECT_EQ(Rows(model), expected);
}

TEST_F(DesignRows, CrossedAndNestedEffectsTakeOnlyTheCombinationsPresent) {
  Model model;
  model.Resolve({"a", "b"}, "a*b b(a)", "y");
  ASSERT_EQ(model.Levelize(), 0);
  ASSERT_EQ(model.design.column_total, 9);
  // a*b: by a, then b. b(a): by the nested a first, then b. The data hold
  // four of the six combinations of a (p, q, r) and b (u, v).
  EXPECT_EQ(Texts(model.design.column_labels, 9),
            (std::vector<std::string>{"Intercept", "a*b p u", "a*b p v", "a*b q v", "a*b r v", "b(a) u p",
                                      "b(a) v p", "b(a) v q", "b(a) v r"}));
  const std::vector<std::vector<double>> expected = {
      {1, 0, 0, 1, 0, 0, 0, 1, 0},  // q v
      {1, 1, 0, 0, 0, 1, 0, 0, 0},  // p u
      {1, 0, 0, 0, 1, 0, 0, 0, 1},  // r v
      {1, 0, 1, 0, 0, 0, 1, 0, 0},  // p v
      {1, 0, 0, 1, 0, 0, 0, 1, 0},  // q v
  };
  EXPECT_EQ(Rows(model), expected);
}

TEST_F(DesignRows, ObservationWithAnUnseenLevelLeavesItsEffectZero) {
  Model model;
  model.Resolve({"a"}, "a", "y");
  ASSERT_EQ(model.Levelize(), 0);
  data.rows.push_back(
      {Value{6.0}, Value{std::string("s")}, Value{1.0}, Value{std::string("u")}, Value{std::string("t")}});
  const auto rows = Rows(model);
  EXPECT_EQ(rows.back(), (std::vector<double>{1, 0, 0, 0}));
  // Its flags: no level (0x0A) and the combination not in the table (0x22).
  model.context.start_rows(&model.context);
  std::uint32_t flags = 0;
  double y = 0;
  while (model.context.next_row(&model.context) != 0)
    flags = kestrel::MapObservationLevels(&model.context, &y, nullptr, nullptr);
  EXPECT_EQ(flags, 0x2Au);
}

TEST_F(DesignRows, ContinuousProductsAndMissingValues) {
  data.rows[1][2] = Value{nuv::kOrdinaryMissing};
  Model model;
  model.Resolve({}, "x x*x", "y");
  ASSERT_EQ(model.Levelize(), 0);
  const auto rows = Rows(model);
  EXPECT_EQ(rows[0], (std::vector<double>{1, 2.5, 6.25}));
  EXPECT_TRUE(nuv::IsMissing(rows[1][1]));
  EXPECT_TRUE(nuv::IsMissing(rows[1][2]));
}

TEST_F(DesignRows, ReleasedDesignLevelizesAgain) {
  Model model;
  model.Resolve({"a"}, "a x a*x", "y");
  ASSERT_EQ(model.Levelize(), 0);
  const auto before = Rows(model);
  kestrel::ReleaseDesign(&model.context, 0xFFFFFFCFu);
  kestrel::ReleaseDesign(&model.context, 0xFFFFFFCFu);  // a second call finds nothing to release
  EXPECT_EQ(model.design.classes[0].level_count, 0);
  EXPECT_EQ(model.context.fetch, nullptr);
  model.context.start_rows = &StartFakeRows;
  model.context.next_row = &NextFakeRow;
  model.context.fetch = &FetchFakeRow;
  ASSERT_EQ(model.Levelize(), 0);
  EXPECT_EQ(Rows(model), before);
}

TEST_F(DesignRows, ByGroupCopyLevelizesLikeTheStatementDesign) {
  Model model;
  model.Resolve({"a"}, "a x a*x", "y");
  kestrel::DesignDescription* copy = kestrel::CopyDesignDescription(&model.design, model.pool);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(model.Levelize(), 0);
  const auto statement_rows = Rows(model);
  model.context.design = copy;
  model.context.level_indexes = nullptr;
  kestrel::Findings findings;
  ASSERT_EQ(kestrel::zlev(&model.context, findings), 0);
  EXPECT_TRUE(findings.Empty());
  EXPECT_EQ(copy->column_total, 8);
  EXPECT_EQ(Texts(copy->column_labels, 8), Texts(model.design.column_labels, 8));
  EXPECT_EQ(Rows(model), statement_rows);
}

TEST_F(DesignRows, CharacterResponseIsRefused) {
  Model model;
  model.Resolve({"a"}, "a", "t");
  EXPECT_EQ(model.Levelize(), kestrel::zlev_result::kResponseNotNumeric);
  EXPECT_EQ(model.design.status, nuv::completion::kFailed);
}

TEST_F(DesignRows, ReducedColumnCodings) {
  // Effect coding (type 0) with the reference last, then types 2, 7 and 9,
  // three levels: rows worked out from the coding table.
  kestrel::DesignVariable record{};
  record.reference = 2;
  struct CodingCase {
    int coding;
    double rows[3][2];
  };
  const CodingCase cases[] = {
      {0, {{1, 0}, {0, 1}, {-1, -1}}},
      {2, {{1, 0}, {0, 1}, {0, 0}}},
      {7, {{0, 0}, {1, 0}, {1, 1}}},
      {9, {{-0.75, -0.75}, {0.75, -0.75}, {0.75, 0.75}}},  // c = sqrt(4.5 / 8)
  };
  for (const CodingCase& test : cases) {
    record.coding = test.coding;
    for (int level = 0; level < 3; ++level) {
      double out[2] = {9, 9};
      kestrel::CodeClassLevel(record, out, level, 2, 1.0);
      EXPECT_DOUBLE_EQ(out[0], test.rows[level][0]) << test.coding << " level " << level;
      EXPECT_DOUBLE_EQ(out[1], test.rows[level][1]) << test.coding << " level " << level;
    }
  }
}

}  // namespace
}  // namespace design_test
