// OUTEST= through the real host: whole PROC KESTREL steps
// whose OUTEST data set is read back and checked against least-squares
// solves made here with LAPACK, and the variables of a step with BY,
// COVOUT and an OUTPUT statement as the step defines them.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/datasets/data_set_api.h"
#include "procedure/model_slots/model_slot_table.h"
#include "procedure/run_state.h"
#include "tests/estimation/least_squares_oracle.h"
#include "tests/support/csv_rows.h"
#include "tests/support/program_fixture.h"

namespace {

using estimation_test::Design;
using estimation_test::LeastSquaresAnswer;
using estimation_test::SolveLeastSquares;
using testing_support::ExactNumber;

struct Observation {
  int group = 1;
  double x1 = 0, x2 = 0, z = 0, y = 0;
};

std::vector<Observation> Simulate(int per_group) {
  std::mt19937 generator(7);
  std::normal_distribution<double> normal;
  std::vector<Observation> data;
  for (int g = 1; g <= 2; ++g) {
    for (int t = 0; t < per_group; ++t) {
      Observation o;
      o.group = g;
      o.x1 = normal(generator) + 0.5 * g;
      o.x2 = 0.2 * t + normal(generator);
      o.z = normal(generator);
      o.y = g + 0.8 * o.x1 - 0.4 * o.x2 + 0.3 * normal(generator);
      data.push_back(o);
    }
  }
  return data;
}

// One row of the OUTEST data set read back from its file: texts by column.
using Row = testing_support::CsvRow;

double Number(const Row& row, const std::string& column) {
  const auto found = row.find(column);
  if (found == row.end()) {
    ADD_FAILURE() << "no column " << column;
    return 0;
  }
  return found->second == "." ? std::nan("") : std::stod(found->second);
}

bool IsMissing(const Row& row, const std::string& column) {
  const auto found = row.find(column);
  return found != row.end() && found->second == ".";
}

// Takes the OUTEST variables while the step runs (the data set is open and
// defined once a model's rows are ready).
class OutestVariablesSeen : public kestrel::ProcedureObserver {
 public:
  void ModelRowsReady(kestrel::RunState& run, kestrel::ModelStatementSlot& slot) override;
  std::vector<std::string> names;
  std::string type, label;
};

void OutestVariablesSeen::ModelRowsReady(kestrel::RunState& run, kestrel::ModelStatementSlot&) {
  if (!names.empty() || run.outest == nullptr) return;
  for (int n = 1; n <= nuvhost::VariableCount(run.outest); ++n) {
    const nuv::VariableAttributes* a = nuvhost::VariableAttributesOf(run.outest, n);
    names.emplace_back(a->name, a->name_length);
  }
  type = nuvhost::DataSetType(run.outest);
  label = nuvhost::DataSetLabel(run.outest);
}

class OutestRows : public testing_support::ProgramTest {
 protected:
  OutestRows() : ProgramTest("outest_rows") {
    data_ = Simulate(25);
    std::ofstream csv(directory_ / "sim.csv");
    csv << "g,x1,x2,z,y\n";
    for (const Observation& o : data_) {
      csv << o.group << ',' << ExactNumber(o.x1) << ',' << ExactNumber(o.x2) << ',' << ExactNumber(o.z) << ','
          << ExactNumber(o.y) << '\n';
    }
  }

  std::vector<std::string> header_;

  std::vector<Row> ReadOutest() {
    const std::vector<std::string> lines = testing_support::ReadLines(directory_ / "est.csv");
    if (lines.empty()) ADD_FAILURE() << "no OUTEST data set";
    return testing_support::ReadCsvRows(lines, &header_);
  }

  // The regression of `response` on an intercept (unless noint) and the
  // regressors over the rows of group g (0: all).
  LeastSquaresAnswer Oracle(int g, double Observation::*response,
                            std::vector<double Observation::*> regressors, bool intercept) const {
    Design d;
    d.columns = static_cast<int>(regressors.size()) + (intercept ? 1 : 0);
    for (const Observation& o : data_) {
      if (g != 0 && o.group != g) continue;
      if (intercept) d.x.push_back(1.0);
      for (auto r : regressors) d.x.push_back(o.*r);
      d.y.push_back(o.*response);
      ++d.rows;
    }
    return SolveLeastSquares(d);
  }

  // The estimate row and the COV rows of one model against the oracle;
  // `columns` names the oracle's coefficients in order.
  static void ExpectModelRows(const std::vector<Row>& rows, std::size_t first,
                              const LeastSquaresAnswer& oracle, const std::vector<std::string>& columns,
                              const std::string& dependent) {
    ASSERT_GE(rows.size(), first + 1 + columns.size());
    const Row& parm = rows[first];
    EXPECT_EQ(parm.at("_TYPE_"), "PARM");
    EXPECT_EQ(parm.at("_DEPVAR_"), dependent);
    EXPECT_EQ(parm.at("_NAME_"), "");
    EXPECT_EQ(Number(parm, dependent), -1.0);
    EXPECT_NEAR(Number(parm, "_SSE_"), oracle.sse, 1e-9 * oracle.sse);
    EXPECT_NEAR(Number(parm, "_MSE_"), oracle.mse, 1e-9 * oracle.mse);
    const std::size_t k = columns.size();
    for (std::size_t i = 0; i < k; ++i) {
      EXPECT_NEAR(Number(parm, columns[i]), oracle.b[i], 1e-9 * std::max(1.0, std::fabs(oracle.b[i])))
          << columns[i];
    }
    for (std::size_t i = 0; i < k; ++i) {
      const Row& cov = rows[first + 1 + i];
      SCOPED_TRACE(columns[i]);
      EXPECT_EQ(cov.at("_TYPE_"), "COV");
      EXPECT_EQ(cov.at("_NAME_"), columns[i]);
      EXPECT_TRUE(IsMissing(cov, dependent));
      for (std::size_t j = 0; j < k; ++j) {
        const double want = oracle.mse * oracle.inverse[i * k + j];
        EXPECT_NEAR(Number(cov, columns[j]), want, 1e-8 * std::fabs(want) + 1e-14) << columns[j];
      }
      EXPECT_NEAR(Number(cov, "_STDERR_"), oracle.standard_errors[i], 1e-9 * oracle.standard_errors[i]);
    }
  }

  std::vector<Observation> data_;
};

TEST_F(OutestRows, KestrelEstimateAndCovarianceRowsPerByGroup) {
  const auto& step = Run(
      "proc kestrel data=sim outest=est covout optimizer=nlp; by g;"
      " model y = x1 x2; fit2: model x1 = y z / noint; run;");
  ASSERT_EQ(step.completion, 0);
  bool typed = false;
  for (const auto& entry : step.log) {
    typed = typed ||
            (entry.text.find("WORK.EST") != std::string::npos &&
             entry.text.find("its type is EST; its label is \"Parameter Estimates and Statistics\"") !=
                 std::string::npos);
  }
  EXPECT_TRUE(typed);
  const std::vector<Row> rows = ReadOutest();
  // Columns: the fixed ones, Intercept, the union y x1 x2 z (y and x1 once
  // each although both are response and regressor), then BY g.
  EXPECT_EQ(header_,
            (std::vector<std::string>{"_MODEL_", "_TYPE_", "_STATUS_", "_DEPVAR_", "_METHOD_", "_NAME_",
                                      "_MSE_", "_SSE_", "_STDERR_", "Intercept", "y", "x1", "x2", "z", "g"}));
  // Per group: PARM + 3 COV rows for model 1, PARM + 2 COV rows for model 2.
  ASSERT_EQ(rows.size(), 2u * (4 + 3));
  for (int g = 1; g <= 2; ++g) {
    SCOPED_TRACE("group " + std::to_string(g));
    const std::size_t first = static_cast<std::size_t>(7 * (g - 1));
    for (std::size_t r = first; r < first + 7; ++r) {
      EXPECT_EQ(rows[r].at("g"), std::to_string(g));
      EXPECT_EQ(rows[r].at("_STATUS_"), "0 Converged");
    }
    EXPECT_EQ(rows[first].at("_MODEL_"), "");
    ExpectModelRows(rows, first, Oracle(g, &Observation::y, {&Observation::x1, &Observation::x2}, true),
                    {"Intercept", "x1", "x2"}, "y");
    // Model 2's rows leave model 1's other columns missing.
    EXPECT_TRUE(IsMissing(rows[first], "z"));
    ExpectModelRows(rows, first + 4, Oracle(g, &Observation::x1, {&Observation::y, &Observation::z}, false),
                    {"y", "z"}, "x1");
    EXPECT_EQ(rows[first + 4].at("_MODEL_"), "fit2");
    // NOINT: the intercept stays missing in every row of the model.
    for (std::size_t r = first + 4; r < first + 7; ++r) EXPECT_TRUE(IsMissing(rows[r], "Intercept"));
    EXPECT_TRUE(IsMissing(rows[first + 4], "x2"));
  }
}

TEST_F(OutestRows, WithoutCovoutOnlyTheEstimateRowAndNoStandardError) {
  const auto& step = Run("proc kestrel data=sim outest=est optimizer=nlp; model y = x1 x2 / oldtype$; run;");
  ASSERT_EQ(step.completion, 0);
  const std::vector<Row> rows = ReadOutest();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("_TYPE_"), "OLS");
  EXPECT_EQ(rows[0].count("_STDERR_"), 0u);
  const LeastSquaresAnswer oracle = Oracle(0, &Observation::y, {&Observation::x1, &Observation::x2}, true);
  EXPECT_NEAR(Number(rows[0], "x2"), oracle.b[2], 1e-9);
}

// Under VALIDVARNAME=V6 the intercept's column and COV row are "Intercep".
TEST_F(OutestRows, ValidVarNameV6CutsTheInterceptName) {
  const auto& step = Run(
      "options validvarname=v6; proc kestrel data=sim outest=est covout optimizer=nlp; model y = x1; run;");
  ASSERT_EQ(step.completion, 0);
  const std::vector<Row> rows = ReadOutest();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].at("_NAME_"), "Intercep");
  const LeastSquaresAnswer oracle = Oracle(0, &Observation::y, {&Observation::x1}, true);
  EXPECT_NEAR(Number(rows[0], "Intercep"), oracle.b[0], 1e-9);
  EXPECT_NEAR(Number(rows[1], "Intercep"), oracle.mse * oracle.inverse[0], 1e-9);
}

// CLASS columns: a level the BY group lacks has no estimate (0 in the
// estimate row, a COV row without values); the same level column of two
// models is one column, filled by each model in its own rows.
TEST_F(OutestRows, ClassLevelsAbsentFromTheGroupAndSharedByTwoModels) {
  {
    std::ofstream csv(directory_ / "levels.csv");
    csv << "g,c,x1,y\n";
    const char* levels[2][3] = {{"a", "b", "c"}, {"a", "b", "a"}};  // group 2 lacks c
    int t = 0;
    for (const Observation& o : data_) {
      csv << o.group << ',' << levels[o.group - 1][t++ % 3] << ',' << ExactNumber(o.x1) << ','
          << ExactNumber(o.y) << '\n';
    }
  }
  const auto& step = Run(
      "proc kestrel data=levels outest=est covout optimizer=nlp; class c; by g;"
      " model y = c x1; model x1 = c; run;");
  ASSERT_EQ(step.completion, 0);
  const std::vector<Row> rows = ReadOutest();
  EXPECT_EQ(header_, (std::vector<std::string>{"_MODEL_", "_TYPE_", "_STATUS_", "_DEPVAR_", "_METHOD_",
                                               "_NAME_", "_MSE_", "_SSE_", "_STDERR_", "Intercept", "y",
                                               "c_a", "c_b", "c_c", "x1", "g"}));
  // Per group: model 1 PARM + Intercept, c_a, c_b, c_c, x1; model 2 PARM +
  // Intercept, c_a, c_b, c_c.
  ASSERT_EQ(rows.size(), 2u * (6 + 5));
  const std::size_t group2 = 11;
  const Row& parm = rows[group2];
  EXPECT_EQ(parm.at("g"), "2");
  EXPECT_EQ(Number(parm, "c_c"), 0.0);
  const Row& absent = rows[group2 + 4];
  EXPECT_EQ(absent.at("_NAME_"), "c_c");
  for (const char* column : {"Intercept", "c_a", "c_b", "c_c", "x1", "_STDERR_"}) {
    EXPECT_TRUE(IsMissing(absent, column)) << column;
  }
  // Model 2's rows use the same level columns; its absent level is 0 too.
  const Row& second = rows[group2 + 6];
  EXPECT_EQ(second.at("_DEPVAR_"), "x1");
  EXPECT_EQ(Number(second, "x1"), -1.0);
  EXPECT_EQ(Number(second, "c_c"), 0.0);
  EXPECT_TRUE(IsMissing(second, "y"));
}

// The variables of a step with BY, COVOUT and an OUTPUT statement, taken
// while the step runs: the OUTPUT statement's own variables do not enter
// the OUTEST data set.
TEST_F(OutestRows, VariablesOfAStepWithByCovoutAndOutput) {
  OutestVariablesSeen seen;
  host_.session.SetStepObserver(&seen);
  Run("proc kestrel data=sim outest=est covout optimizer=nlp; by g; model y = x1 x2;"
      " output out=fit p=yhat r=res transform=x2; model z = x1 y; run;");
  host_.session.SetStepObserver(nullptr);
  EXPECT_EQ(seen.names,
            (std::vector<std::string>{"_MODEL_", "_TYPE_", "_STATUS_", "_DEPVAR_", "_METHOD_", "_NAME_",
                                      "_MSE_", "_SSE_", "_STDERR_", "Intercept", "y", "x1", "x2", "z", "g"}));
  EXPECT_EQ(seen.type, "EST");
  EXPECT_EQ(seen.label, "Parameter Estimates and Statistics");
}

// JACOBOUT: one JACOB row per row the fit used, between the estimate row
// and the COV rows. A least-squares row holds the row's regressors in the
// parameter columns (the intercept column's 1 included) and its residual
// y - x'b in the response's column; b is solved here with LAPACK.
TEST_F(OutestRows, JacobianRowsHoldEachRowsRegressorsAndResidual) {
  const auto& step = Run("proc kestrel data=sim outest=est covout jacobout$; model y = x1 x2; run;");
  ASSERT_EQ(step.completion, 0);
  const LeastSquaresAnswer oracle = Oracle(0, &Observation::y, {&Observation::x1, &Observation::x2}, true);
  const std::vector<Row> rows = ReadOutest();
  ASSERT_EQ(rows.size(), 1 + data_.size() + 3);
  EXPECT_EQ(rows[0].at("_TYPE_"), "PARM");
  for (std::size_t i = 0; i < data_.size(); ++i) {
    const Row& row = rows[1 + i];
    SCOPED_TRACE(i);
    EXPECT_EQ(row.at("_TYPE_"), "JACOB");
    EXPECT_EQ(row.at("_NAME_"), "");
    EXPECT_EQ(Number(row, "Intercept"), 1.0);
    EXPECT_EQ(Number(row, "x1"), data_[i].x1);
    EXPECT_EQ(Number(row, "x2"), data_[i].x2);
    EXPECT_NEAR(Number(row, "y"), oracle.residuals[i], 1e-9);
    EXPECT_TRUE(IsMissing(row, "_STDERR_"));
  }
  ExpectModelRows({rows[0], rows[1 + data_.size()], rows[2 + data_.size()], rows[3 + data_.size()]}, 0,
                  oracle, {"Intercept", "x1", "x2"}, "y");
}

// Without JACOBOUT the same fit writes no JACOB row (COVEST= keeps the
// rows for the robust covariance only).
TEST_F(OutestRows, NoJacobianRowsWithoutJacobout) {
  const auto& step = Run("proc kestrel data=sim outest=est covout; model y = x1 x2 / covest=hc0; run;");
  ASSERT_EQ(step.completion, 0);
  const std::vector<Row> rows = ReadOutest();
  ASSERT_EQ(rows.size(), 4u);
  for (const Row& row : rows) EXPECT_NE(row.at("_TYPE_"), "JACOB");
}

// A regressor that happens to be named INTERCEPT is an ordinary regressor:
// under NOINT it stays in the model (it was taken for the dropped intercept
// and vanished), and the OUTEST data set, whose Intercept column it cannot
// share, says that its column is left out instead of dropping it silently.
// Its COV row and its JACOB entries are those of the regression on both
// variables without constant.
TEST_F(OutestRows, RegressorNamedInterceptUnderNointStaysInTheModel) {
  {
    std::ofstream csv(directory_ / "named.csv");
    csv << "y,intercept,x\n";
    for (const Observation& o : data_) {
      csv << ExactNumber(o.y) << ',' << ExactNumber(o.x1) << ',' << ExactNumber(o.x2) << '\n';
    }
  }
  const auto& step = Run(
      "proc kestrel data=named outest=est covout jacobout$; model y = intercept x / noint; run;");
  ASSERT_LE(step.completion, 1);
  bool warned = false;
  for (const auto& entry : step.log) {
    warned = warned || (entry.text.find("intercept") != std::string::npos &&
                        entry.text.find("OUTEST") != std::string::npos);
  }
  EXPECT_TRUE(warned);
  const LeastSquaresAnswer oracle = Oracle(0, &Observation::y, {&Observation::x1, &Observation::x2}, false);
  const std::vector<Row> rows = ReadOutest();
  ASSERT_EQ(rows.size(), 1 + data_.size() + 2);
  EXPECT_NEAR(Number(rows[0], "x"), oracle.b[1], 1e-9 * std::max(1.0, std::fabs(oracle.b[1])));
  EXPECT_NEAR(Number(rows[0], "_SSE_"), oracle.sse, 1e-9 * oracle.sse);
  EXPECT_TRUE(IsMissing(rows[0], "Intercept"));
  for (std::size_t i = 0; i < data_.size(); ++i) {
    const Row& row = rows[1 + i];
    EXPECT_EQ(row.at("_TYPE_"), "JACOB");
    EXPECT_TRUE(IsMissing(row, "Intercept"));
    EXPECT_EQ(Number(row, "x"), data_[i].x2);
    EXPECT_NEAR(Number(row, "y"), oracle.residuals[i], 1e-9);
  }
  const Row& first_cov = rows[1 + data_.size()];
  EXPECT_EQ(first_cov.at("_NAME_"), "intercept");
  EXPECT_NEAR(Number(first_cov, "x"), oracle.mse * oracle.inverse[1], 1e-9 * oracle.mse);
  EXPECT_NEAR(Number(first_cov, "_STDERR_"), oracle.standard_errors[0], 1e-9 * oracle.standard_errors[0]);
  const Row& second_cov = rows[2 + data_.size()];
  EXPECT_EQ(second_cov.at("_NAME_"), "x");
  EXPECT_NEAR(Number(second_cov, "x"), oracle.mse * oracle.inverse[3], 1e-9 * oracle.mse);
}

}  // namespace
