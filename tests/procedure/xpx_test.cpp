// The XPX and I options end to end through the real host: PROC MERLIN steps
// publish X'X of the design and its inverse as matrix objects of the
// model's group, checked against cross products formed here and an inverse
// from LAPACK; NOINT leaves the intercept out, a collinear column gets a
// missing row and column in the inverse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host/output/output_document.h"
#include "tests/estimation/least_squares_oracle.h"
#include "tests/support/program_fixture.h"

namespace {

using testing_support::ExactNumber;

struct Observation {
  double x1 = 0, x2 = 0, x3 = 0, y = 0;
};

// x3 = x1 - 2 x2 is an exact linear combination of the two others.
std::vector<Observation> Simulate(int count) {
  std::mt19937 generator(41);
  std::normal_distribution<double> normal;
  std::vector<Observation> data;
  for (int t = 0; t < count; ++t) {
    Observation o;
    o.x1 = 2.0 * normal(generator) + 1.0;
    o.x2 = 0.3 * t + normal(generator);
    o.x3 = o.x1 - 2.0 * o.x2;
    o.y = 1.0 + 0.5 * o.x1 - 0.7 * o.x2 + 0.3 * normal(generator);
    data.push_back(o);
  }
  return data;
}

// The design columns by name.
double Value(const Observation& o, const std::string& column) {
  if (column == "Intercept") return 1.0;
  if (column == "x1") return o.x1;
  if (column == "x2") return o.x2;
  return o.x3;
}

class CrossProductOptions : public testing_support::ProgramTest {
 protected:
  CrossProductOptions() : ProgramTest("xpx") {
    data_ = Simulate(30);
    std::ofstream csv(directory_ / "sim.csv");
    csv << "x1,x2,x3,y\n";
    for (const Observation& o : data_) {
      csv << ExactNumber(o.x1) << ',' << ExactNumber(o.x2) << ',' << ExactNumber(o.x3) << ','
          << ExactNumber(o.y) << '\n';
    }
  }

  static const nuvhost::OutputItem* Only(const nuvhost::StepRecord& step, const std::string& name) {
    const auto found = Named(step, name);
    EXPECT_EQ(found.size(), 1u) << name;
    return found.size() == 1 ? found[0] : nullptr;
  }

  static std::size_t Position(const nuvhost::StepRecord& step, const std::string& name) {
    const auto& items = step.output->items();
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (items[k].name == name) return k;
    }
    return items.size();
  }

  // X'X over the named columns, formed from the data.
  double CrossProduct(const std::string& a, const std::string& b) const {
    double sum = 0;
    for (const Observation& o : data_) sum += Value(o, a) * Value(o, b);
    return sum;
  }

  // (X'X)^-1 over the named columns by LAPACK (row-major).
  std::vector<double> Inverse(const std::vector<std::string>& columns) const {
    estimation_test::Design d;
    d.columns = static_cast<int>(columns.size());
    for (const Observation& o : data_) {
      for (const std::string& c : columns) d.x.push_back(Value(o, c));
      d.y.push_back(o.y);
      ++d.rows;
    }
    return estimation_test::SolveLeastSquares(d).inverse;
  }

  void ExpectCrossProducts(const nuvhost::OutputItem& xpx, const std::vector<std::string>& names) const {
    EXPECT_EQ(xpx.kind, nuvhost::OutputKind::Matrix);
    EXPECT_EQ(xpx.template_path, "fyn.kestrel.XPX");
    EXPECT_EQ(xpx.heading.number, 61);
    EXPECT_EQ(xpx.shape, "sb");
    EXPECT_EQ(xpx.row_names, names);
    EXPECT_EQ(xpx.column_names, names);
    ASSERT_EQ(xpx.rows.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      for (std::size_t j = 0; j < names.size(); ++j) {
        const double expected = CrossProduct(names[i], names[j]);
        EXPECT_NEAR(xpx.rows[i][j].number, expected, 1e-12 * std::max(1.0, std::fabs(expected)))
            << names[i] << "," << names[j];
      }
    }
  }

  // `kept`: the columns the inverse covers; every other row and column is
  // missing.
  void ExpectInverse(const nuvhost::OutputItem& inverse, const std::vector<std::string>& names,
                     const std::vector<std::string>& kept) const {
    EXPECT_EQ(inverse.template_path, "fyn.kestrel.InvXPX");
    EXPECT_EQ(inverse.heading.number, 60);
    EXPECT_EQ(inverse.row_names, names);
    ASSERT_EQ(inverse.rows.size(), names.size());
    const std::vector<double> oracle = Inverse(kept);
    const std::size_t n = kept.size();
    for (std::size_t i = 0; i < names.size(); ++i) {
      for (std::size_t j = 0; j < names.size(); ++j) {
        const nuvhost::OutputCell& cell = inverse.rows[i][j];
        if (i >= n || j >= n) {
          EXPECT_TRUE(cell.IsOrdinaryMissing()) << names[i] << "," << names[j];
          continue;
        }
        const double expected = oracle[i * n + j];
        EXPECT_NEAR(cell.number, expected, 1e-9 * std::max(1e-3, std::fabs(expected)))
            << names[i] << "," << names[j];
      }
    }
  }

  std::vector<Observation> data_;
};

TEST_F(CrossProductOptions, MerlinPublishesBothMatricesBeforeTheEstimates) {
  const auto& step = Run("proc merlin data=sim; model y = x1 x2 / xpx i; run;");
  EXPECT_EQ(step.completion, 0);
  const std::vector<std::string> names = {"Intercept", "x1", "x2"};
  const auto* xpx = Only(step, "XPXMatrix1");
  const auto* inverse = Only(step, "XPXIMatrix1");
  ASSERT_TRUE(xpx != nullptr && inverse != nullptr);
  ExpectCrossProducts(*xpx, names);
  ExpectInverse(*inverse, names, names);
  EXPECT_EQ(xpx->path, (std::vector<std::string>{"Model1", "XPXMatrix1"}));
  EXPECT_EQ(inverse->path, (std::vector<std::string>{"Model1", "XPXIMatrix1"}));
  EXPECT_LT(Position(step, "XPXMatrix1"), Position(step, "XPXIMatrix1"));
  EXPECT_LT(Position(step, "XPXIMatrix1"), Position(step, "FitSummary"));
}

TEST_F(CrossProductOptions, NointLeavesTheInterceptOut) {
  const auto& step = Run("proc merlin data=sim; model y = x1 x2 / noint xpx i; run;");
  EXPECT_EQ(step.completion, 0);
  const std::vector<std::string> names = {"x1", "x2"};
  const auto* xpx = Only(step, "XPXMatrix1");
  const auto* inverse = Only(step, "XPXIMatrix1");
  ASSERT_TRUE(xpx != nullptr && inverse != nullptr);
  ExpectCrossProducts(*xpx, names);
  ExpectInverse(*inverse, names, names);
}

TEST_F(CrossProductOptions, CollinearColumnIsMissingInTheInverse) {
  const auto& step = Run("proc merlin data=sim; model y = x1 x2 x3 / xpx i; run;");
  EXPECT_EQ(step.completion, 0);
  const std::vector<std::string> names = {"Intercept", "x1", "x2", "x3"};
  const auto* xpx = Only(step, "XPXMatrix1");
  const auto* inverse = Only(step, "XPXIMatrix1");
  ASSERT_TRUE(xpx != nullptr && inverse != nullptr);
  ExpectCrossProducts(*xpx, names);
  ExpectInverse(*inverse, names, {"Intercept", "x1", "x2"});
}

// Each option alone, none without printing, and ALL only for a model with
// distributed-lag terms.
TEST_F(CrossProductOptions, WhichMatricesEachProgramPublishes) {
  struct Case {
    const char* model;
    std::size_t cross_products;
    std::size_t inverses;
  };
  const Case cases[] = {
      {"model y = x1 x2;", 0, 0},
      {"model y = x1 x2 / xpx;", 1, 0},
      {"model y = x1 x2 / i;", 0, 1},
      {"model y = x1 x2 / xpx i noprint;", 0, 0},
      {"model y = x1 x2 / all;", 0, 0},
      {"model y = x1(4,2) / all;", 1, 1},
      {"model y = x1 / xpx; model y = x2 / i;", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const auto& step = Run(std::string("proc merlin data=sim; ") + c.model + " run;");
    EXPECT_EQ(step.completion, 0);
    EXPECT_EQ(Named(step, "XPXMatrix1").size(), c.cross_products);
    EXPECT_EQ(Named(step, "XPXIMatrix1").size(), c.inverses);
  }
}

// The distributed-lag model's matrices are labelled with its design columns.
TEST_F(CrossProductOptions, DistributedLagColumnsLabelTheMatrices) {
  const auto& step = Run("proc merlin data=sim; model y = x1(4,2) / xpx i; run;");
  EXPECT_EQ(step.completion, 0);
  const auto* xpx = Only(step, "XPXMatrix1");
  ASSERT_NE(xpx, nullptr);
  EXPECT_EQ(xpx->row_names, (std::vector<std::string>{"Intercept", "x1**0", "x1**1", "x1**2"}));
  // The intercept's cross product with itself counts the rows with a full
  // lag window.
  EXPECT_EQ(xpx->rows[0][0].number, static_cast<double>(data_.size() - 4));
}

// KESTREL's MODEL statement has no XPX or I option; its ALL asks for no
// cross-product matrix.
TEST_F(CrossProductOptions, KestrelPublishesNoCrossProducts) {
  const auto& step = Run("proc kestrel data=sim optimizer=nlp; model y = x1 x2 / all; run;");
  EXPECT_EQ(step.completion, 0);
  EXPECT_TRUE(Named(step, "XPXMatrix1").empty());
  EXPECT_TRUE(Named(step, "XPXIMatrix1").empty());
  EXPECT_EQ(Named(step, "ParameterEstimates").size(), 1u);
}

}  // namespace
