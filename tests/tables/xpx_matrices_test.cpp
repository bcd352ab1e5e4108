// The cross-product matrix objects through the real host's output service:
// template, object name, heading, shape, labels and the packed values read
// back as the full symmetric matrix; and the common end of a failed matrix
// call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tables/estimate_matrices.h"
#include "tables/xpx_matrices.h"
#include "tests/tables/tables_fixture.h"

namespace kestrel::tables_test {
namespace {

struct ObjectCase {
  CrossProductKind kind;
  CrossProductStage stage;
  const char* template_path;
  const char* name;
  int heading;
  const char* heading_text;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const ObjectCase& test_case, std::ostream* out) { *out << test_case.name; }

class CrossProductObjects : public TablesTest, public ::testing::WithParamInterface<ObjectCase> {};

TEST_P(CrossProductObjects, OneMatrixObjectWithItsNamesAndValues) {
  const ObjectCase& c = GetParam();
  // Packed lower triangle by rows of [[4, 1, 2], [1, 5, 3], [2, 3, 6]] with
  // one missing element standing for a dropped column.
  const double missing = nuv::MissingValue('.');
  const std::vector<double> packed = {4, 1, 5, 2, missing, 6};
  const std::vector<std::string> labels = {"Intercept", "x1", "x2"};
  CrossProductMatrix matrix;
  matrix.kind = c.kind;
  matrix.stage = c.stage;
  matrix.packed = packed;
  matrix.order = 3;
  matrix.labels = labels;
  EXPECT_GE(PublishCrossProductMatrix(TableContextOf(run(), run()), matrix), 0);
  EXPECT_EQ(run().step_status, 0);

  ASSERT_EQ(Items().size(), 1u);
  const nuvhost::OutputItem& item = Items()[0];
  EXPECT_EQ(item.kind, nuvhost::OutputKind::Matrix);
  EXPECT_EQ(item.template_path, c.template_path);
  EXPECT_EQ(item.name, c.name);
  EXPECT_EQ(item.heading.group, 0);
  EXPECT_EQ(item.heading.number, c.heading);
  EXPECT_EQ(item.shape, "sb");
  EXPECT_EQ(item.row_names, labels);
  EXPECT_EQ(item.column_names, labels);
  const double full[3][3] = {{4, 1, 2}, {1, 5, 0}, {2, 0, 6}};
  ASSERT_EQ(item.rows.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(item.rows[i].size(), 3u);
    for (std::size_t j = 0; j < 3; ++j) {
      if ((i == 1 && j == 2) || (i == 2 && j == 1)) {
        EXPECT_TRUE(IsMissingCell(item.rows[i][j])) << i << "," << j;
      } else {
        EXPECT_EQ(item.rows[i][j].number, full[i][j]) << i << "," << j;
      }
    }
  }
  const JsonValue json = Json();
  EXPECT_EQ(json["steps"][0]["objects"][0]["heading"].string, c.heading_text);
}

INSTANTIATE_TEST_SUITE_P(
    Objects, CrossProductObjects,
    ::testing::Values(ObjectCase{CrossProductKind::CrossProducts, CrossProductStage::LeastSquares,
                                 "fyn.kestrel.XPX", "XPXMatrix1", 61, "Cross Products"},
                      ObjectCase{CrossProductKind::Inverse, CrossProductStage::LeastSquares,
                                 "fyn.kestrel.InvXPX", "XPXIMatrix1", 60, "Inverse of the Cross Products"},
                      ObjectCase{CrossProductKind::CrossProducts, CrossProductStage::FinalModel,
                                 "fyn.kestrel.XPX", "XPXMatrix2", 61, "Cross Products"},
                      ObjectCase{CrossProductKind::Inverse, CrossProductStage::FinalModel,
                                 "fyn.kestrel.InvXPX", "XPXIMatrix2", 60, "Inverse of the Cross Products"}),
    [](const ::testing::TestParamInfo<ObjectCase>& case_info) { return std::string(case_info.param.name); });

// NOINT with no regressor leaves nothing to show: an empty matrix object.
TEST_F(TablesTest, EmptyCrossProductMatrixIsStillOneObject) {
  CrossProductMatrix matrix;
  matrix.order = 0;
  EXPECT_GE(PublishCrossProductMatrix(TableContextOf(run(), run()), matrix), 0);
  ASSERT_EQ(Items().size(), 1u);
  EXPECT_EQ(Items()[0].name, "XPXMatrix1");
  EXPECT_TRUE(Items()[0].rows.empty());
}

// A failed matrix call raises the step status to at least 1012 and is not
// lowered by a later success; a larger status stays.
TEST_F(TablesTest, FailedMatrixCallRaisesTheStepStatus) {
  EXPECT_TRUE(AcceptMatrixCallStatus(TableContextOf(run(), run()), 0));
  EXPECT_EQ(run().step_status, 0);
  EXPECT_FALSE(AcceptMatrixCallStatus(TableContextOf(run(), run()), -7));
  EXPECT_EQ(run().step_status, nuv::completion::kFailed);
  EXPECT_TRUE(AcceptMatrixCallStatus(TableContextOf(run(), run()), 3));
  EXPECT_EQ(run().step_status, nuv::completion::kFailed);
  run().step_status = 3000;
  EXPECT_FALSE(AcceptMatrixCallStatus(TableContextOf(run(), run()), -7));
  EXPECT_EQ(run().step_status, 3000);
}

// The failed call is handed to the context's receiver the moment it fails,
// as the host's status, for the procedure to write; the tables write
// nothing themselves.
TEST_F(TablesTest, FailedMatrixCallIsHandedOverAtOnce) {
  ModelTableContext context = TableContextOf(run(), run());
  std::vector<int> handed;
  context.found_while_writing = [&handed](const Findings& found) {
    for (const Finding& finding : found.Items()) {
      EXPECT_TRUE(finding.IsHostStatus());
      handed.push_back(finding.host_status);
    }
  };
  EXPECT_TRUE(AcceptMatrixCallStatus(context, 0));
  EXPECT_TRUE(handed.empty());
  EXPECT_FALSE(AcceptMatrixCallStatus(context, -7));
  EXPECT_EQ(handed, std::vector<int>{-7});
}

}  // namespace
}  // namespace kestrel::tables_test
