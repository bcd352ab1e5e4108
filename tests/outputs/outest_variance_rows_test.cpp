// OUTEST rows of GARCH-family and HETERO-only models, written from a
// parameter vector and covariance matrix laid out as the likelihood
// estimations lay them out, into the columns of a run-wide definition, and
// read back from the completed data set.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "design/parameter_names.h"
#include "kernels/packed_storage.h"
#include "outputs/outest_rows.h"
#include "procedure/outest/outest_data_set.h"
#include "tests/outputs/outest_fixture.h"

namespace {

using F = kestrel::ModelFlags;

using outest_test::ReadBack;
using outest_test::Unions;

constexpr std::int32_t kX = 2, kY = 3, kZ = 4;  // variable numbers in series.csv

// A covariance matrix whose every element tells its indexes: (i, j) holds
// 100 (i + 1) + (j + 1) for i >= j, so a cell shows where it was read.
std::vector<double> TellingCovariance(int n) {
  std::vector<double> packed(kestrel::PackedSize(n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      packed[static_cast<std::size_t>(kestrel::PackedIndex(i, j))] = 100.0 * (i + 1) + (j + 1);
  return packed;
}

std::vector<double> Sequence(int n) {
  std::vector<double> values;
  for (int i = 0; i < n; ++i) values.push_back(0.5 + i);
  return values;
}

double Element(int i, int j) { return i >= j ? 100.0 * (i + 1) + (j + 1) : 100.0 * (j + 1) + (i + 1); }

class OutestVarianceRows : public outest_test::OutestFixture {
 protected:
  OutestVarianceRows() : OutestFixture("outest_variance_rows") {}

  kestrel::OutestModelRows YOnXZ(bool noint) {
    kestrel::OutestModelRows model;
    model.label = "tg";
    model.dependent_name = "y";
    model.noint = noint;
    model.items = {{kY, "y", false}, {kX, "x", false}, {kZ, "z", false}};
    return model;
  }
};

// The union of a QGARCH and a TGARCH model; the TGARCH model with AR lag 2
// (of the union's 1 and 2) and Student t errors writes its second ARCH set
// into the _AHT_ block after the _AHQ_ block, which it leaves missing.
TEST_F(OutestVarianceRows, TgarchModelInAQgarchAndTgarchRun) {
  Define({.mode = kestrel::ProcedureMode::Merlin,
          .flags = {&F::garch, &F::qgarch, &F::tgarch, &F::student_t},
          .covout = true,
          .variables = {kY, kX, kZ},
          .ar_lags = {1, 2},
          .arch_lags = {1, 2},
          .garch_lags = {1}});
  // b0 bx bz | phi2 | omega a1 a2 | psi1 psi2 | beta1 | tdfi
  constexpr int n = 11;
  const std::vector<double> parameters = Sequence(n);
  const std::vector<double> covariance = TellingCovariance(n);
  std::string status(n, '1');
  status[7] = '0';  // psi1 without estimate
  kestrel::OutestFit fit;
  fit.kind = kestrel::OutestFitKind::VarianceModel;
  fit.parameters = parameters;
  fit.covariance = covariance;
  fit.status = status;
  fit.mse = 2.5;
  fit.sse = 40;
  fit.log_likelihood = -12.25;
  fit.error_df = 16;
  fit.maximum_likelihood = true;
  fit.variance.ar_lags = {2};
  fit.variance.arch_lags = {1, 2};
  fit.variance.garch_lags = {1};
  fit.variance.type_base = kestrel::kVarianceBaseTgarch;
  fit.variance.second_set_type = 43;
  fit.variance.tdfi = true;
  kestrel::WriteOutestRows(kestrel::OutestSinkOf(*run_), YOnXZ(false), fit);
  const ReadBack est(Close());

  ASSERT_EQ(est.header, (std::vector<std::string>{"_MODEL_",   "_TYPE_", "_STATUS_", "_DEPVAR_", "_METHOD_",
                                                  "_NAME_",    "_MSE_",  "_SSE_",    "_LIKLHD_", "_STDERR_",
                                                  "Intercept", "y",      "x",        "z",        "_A_1",
                                                  "_A_2",      "_AH_0",  "_AH_1",    "_AH_2",    "_AHQ_1",
                                                  "_AHQ_2",    "_AHT_1", "_AHT_2",   "_GH_1",    "_TDFI_"}));
  ASSERT_EQ(est.rows.size(), 1u + n);
  // Estimate row: each column takes its entry of the vector.
  EXPECT_EQ(est.Text(0, "_TYPE_"), "PARM");
  EXPECT_EQ(est.Text(0, "_MODEL_"), "tg");
  EXPECT_EQ(est.Number(0, "_LIKLHD_"), -12.25);
  EXPECT_EQ(est.Number(0, "y"), -1);
  const std::vector<std::string> by_entry = {"Intercept", "x",      "z",      "_A_2",  "_AH_0", "_AH_1",
                                             "_AH_2",     "_AHT_1", "_AHT_2", "_GH_1", "_TDFI_"};
  for (int e = 0; e < n; ++e) EXPECT_EQ(est.Number(0, by_entry[e]), parameters[e]) << by_entry[e];
  for (const char* missing : {"_A_1", "_AHQ_1", "_AHQ_2", "_STDERR_"})
    EXPECT_TRUE(est.Missing(0, missing)) << missing;

  // COV rows, named in the long forms of a TGARCH model.
  const std::vector<std::string> names = {"Intercept", "x",       "z",       "_A_2",    "TARCHA0", "TARCHA1",
                                          "TARCHA2",   "TARCHB1", "TARCHB2", "TGARCH1", "TDFI"};
  for (int r = 0; r < n; ++r) {
    const std::size_t row = 1 + static_cast<std::size_t>(r);
    SCOPED_TRACE(names[r]);
    EXPECT_EQ(est.Text(row, "_TYPE_"), "COV");
    EXPECT_EQ(est.Text(row, "_NAME_"), names[r]);
    EXPECT_TRUE(est.Missing(row, "y"));
    for (int c = 0; c < n; ++c) {
      if (status[r] == '1' && status[c] == '1') {
        EXPECT_EQ(est.Number(row, by_entry[c]), Element(r, c)) << by_entry[c];
      } else {
        EXPECT_TRUE(est.Missing(row, by_entry[c])) << by_entry[c];
      }
    }
    if (status[r] == '1') {
      EXPECT_DOUBLE_EQ(est.Number(row, "_STDERR_"), std::sqrt(Element(r, r)));
    } else {
      EXPECT_TRUE(est.Missing(row, "_STDERR_"));
    }
  }
}

// GARCH NOINT: no variance constant, so the ARCH coefficients start one
// entry earlier and the _AH_0 column stays missing; under the model's NOINT
// the intercept is missing too and its COV row is not written.
TEST_F(OutestVarianceRows, NoVarianceConstantAndNoIntercept) {
  Define({.mode = kestrel::ProcedureMode::Merlin,
          .flags = {&F::garch},
          .covout = true,
          .variables = {kY, kX, kZ},
          .arch_lags = {1},
          .garch_lags = {1}});
  // bx bz | a1 | beta1
  const std::vector<double> parameters = {1.5, 2.5, 0.25, 0.625};
  const std::vector<double> covariance = TellingCovariance(4);
  kestrel::OutestFit fit;
  fit.kind = kestrel::OutestFitKind::VarianceModel;
  fit.parameters = parameters;
  fit.covariance = covariance;
  fit.status = "1111";
  fit.error_df = 10;
  fit.variance.arch_lags = {1};
  fit.variance.garch_lags = {1};
  fit.variance.arch0 = false;
  kestrel::WriteOutestRows(kestrel::OutestSinkOf(*run_), YOnXZ(true), fit);
  const ReadBack est(Close());
  ASSERT_EQ(est.rows.size(), 5u);
  EXPECT_TRUE(est.Missing(0, "Intercept"));
  EXPECT_TRUE(est.Missing(0, "_AH_0"));
  EXPECT_EQ(est.Number(0, "x"), 1.5);
  EXPECT_EQ(est.Number(0, "_AH_1"), 0.25);
  EXPECT_EQ(est.Number(0, "_GH_1"), 0.625);
  const std::vector<std::string> names = {"x", "z", "ARCH1", "GARCH1"};
  for (std::size_t r = 0; r < names.size(); ++r) EXPECT_EQ(est.Text(1 + r, "_NAME_"), names[r]);
  EXPECT_EQ(est.Number(3, "_GH_1"), Element(2, 3));
}

// A HETERO model without GARCH part: its parameters go to _HET_0, _HET_1
// and its COV rows are HET0, HET1. Without error degrees of freedom and
// without METHOD=ML the covariance is 0 and the rows stop after the
// regression rows.
TEST_F(OutestVarianceRows, HeteroOnlyModel) {
  struct Case {
    const char* what;
    std::int32_t error_df;
    bool ml;
    std::size_t cov_rows;
    double scale;
  };
  for (const Case& c : std::vector<Case>{
           {"estimated", 12, false, 4, 1.0}, {"no df", 0, false, 2, 0.0}, {"no df, ML", 0, true, 4, 0.0}}) {
    SCOPED_TRACE(c.what);
    Define({.mode = kestrel::ProcedureMode::Merlin, .covout = true, .variables = {kY, kX}, .hetero = 2});
    const std::vector<double> parameters = {0.5, 1.5, 2.5, 3.5};  // b0 bx eta0 eta1
    const std::vector<double> covariance = TellingCovariance(4);
    kestrel::OutestFit fit;
    fit.kind = kestrel::OutestFitKind::HeteroOnly;
    fit.parameters = parameters;
    fit.covariance = covariance;
    fit.status = "1111";
    fit.error_df = c.error_df;
    fit.maximum_likelihood = c.ml;
    fit.hetero_count = 2;
    kestrel::OutestModelRows model;
    model.dependent_name = "y";
    model.items = {{kY, "y", false}, {kX, "x", false}};
    kestrel::WriteOutestRows(kestrel::OutestSinkOf(*run_), model, fit);
    const ReadBack est(Close());
    ASSERT_EQ(est.rows.size(), 1 + c.cov_rows);
    EXPECT_EQ(est.Number(0, "_HET_0"), 2.5);
    EXPECT_EQ(est.Number(0, "_HET_1"), 3.5);
    EXPECT_EQ(est.Number(1, "_HET_1"), c.scale * Element(0, 3));
    EXPECT_EQ(est.Number(1, "_STDERR_"), c.scale > 0 ? std::sqrt(Element(0, 0)) : 0.0);
    if (c.cov_rows == 4) {
      EXPECT_EQ(est.Text(3, "_NAME_"), "HET0");
      EXPECT_EQ(est.Text(4, "_NAME_"), "HET1");
    }
  }
}

// HETERO parameters of a GARCH-family model number from 1; a HETERO record
// without estimate (a level the group lacks) shows 0 and has no COV row.
TEST_F(OutestVarianceRows, HeteroRecordsOfAGarchModel) {
  Define({.mode = kestrel::ProcedureMode::Merlin,
          .flags = {&F::garch},
          .covout = true,
          .variables = {kY, kX},
          .arch_lags = {1},
          .hetero = 3});
  // b0 bx | omega a1 | eta(record 1) eta(record 3)
  const std::vector<double> parameters = {0.5, 1.5, 0.25, 0.125, 4.5, 6.5};
  const std::vector<double> covariance = TellingCovariance(6);
  kestrel::OutestFit fit;
  fit.kind = kestrel::OutestFitKind::VarianceModel;
  fit.parameters = parameters;
  fit.covariance = covariance;
  fit.status = "111111";
  fit.error_df = 9;
  fit.variance.arch_lags = {1};
  // Record 0 is the variance constant; record 2 has no estimate.
  fit.hetero_excluded = {false, false, true, false};
  kestrel::OutestModelRows model;
  model.dependent_name = "y";
  model.items = {{kY, "y", false}, {kX, "x", false}};
  kestrel::WriteOutestRows(kestrel::OutestSinkOf(*run_), model, fit);
  const ReadBack est(Close());
  EXPECT_EQ(est.Number(0, "_HET_1"), 4.5);
  EXPECT_EQ(est.Number(0, "_HET_2"), 0.0);
  EXPECT_EQ(est.Number(0, "_HET_3"), 6.5);
  ASSERT_EQ(est.rows.size(), 1u + 6);
  EXPECT_EQ(est.Text(5, "_NAME_"), "HET1");
  EXPECT_EQ(est.Text(6, "_NAME_"), "HET3");
  EXPECT_EQ(est.Number(6, "_HET_1"), Element(5, 4));
  EXPECT_TRUE(est.Missing(6, "_HET_2"));
}

// JACOBOUT after a GARCH(1,1) model with AR(1) errors under NOINT: each
// derivative row (the n scores, then 1.0) lands in the columns of the
// estimate row's layout, the trailing 1.0 in the response's column; a
// design column without estimate shows 0. The estimate row comes first and
// the COV rows after the JACOB rows.
TEST_F(OutestVarianceRows, JacobianRowsFollowTheParameterLayout) {
  Define({.mode = kestrel::ProcedureMode::Merlin,
          .flags = {&F::garch},
          .covout = true,
          .variables = {kY, kX, kZ},
          .ar_lags = {1},
          .arch_lags = {1},
          .garch_lags = {1}});
  // x (z has no estimate) | phi1 | omega a1 g1
  const std::vector<double> parameters = {1.5, -0.4, 0.2, 0.1, 0.8};
  const std::vector<double> covariance = TellingCovariance(5);
  const std::vector<double> scores = {11, 12, 13, 14, 15, 1.0,  //
                                      21, 22, 23, 24, 25, 1.0,  //
                                      31, 32, 33, 34, 35, 1.0};
  kestrel::OutestFit fit;
  fit.kind = kestrel::OutestFitKind::VarianceModel;
  fit.parameters = parameters;
  fit.covariance = covariance;
  fit.status = "11111";
  fit.error_df = 20;
  fit.variance.ar_lags = {1};
  fit.variance.arch_lags = {1};
  fit.variance.garch_lags = {1};
  fit.derivative_rows = scores;
  fit.derivative_width = 6;
  kestrel::OutestModelRows model = YOnXZ(true);
  model.items[2].excluded = true;
  model.jacobian_rows = true;
  kestrel::WriteOutestRows(kestrel::OutestSinkOf(*run_), model, fit);
  const ReadBack est(Close());
  ASSERT_EQ(est.rows.size(), 1u + 3 + 6);  // COV: x, z (no estimate), _A_1, ARCH0, ARCH1, GARCH1
  EXPECT_EQ(est.Text(0, "_TYPE_"), "PARM");
  for (std::size_t r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    const std::size_t row = 1 + r;
    const double base = 10.0 * static_cast<double>(r + 1);
    EXPECT_EQ(est.Text(row, "_TYPE_"), "JACOB");
    EXPECT_EQ(est.Text(row, "_NAME_"), "");
    EXPECT_TRUE(est.Missing(row, "Intercept"));
    EXPECT_EQ(est.Number(row, "y"), 1.0);
    EXPECT_EQ(est.Number(row, "x"), base + 1);
    EXPECT_EQ(est.Number(row, "z"), 0.0);
    EXPECT_EQ(est.Number(row, "_A_1"), base + 2);
    EXPECT_EQ(est.Number(row, "_AH_0"), base + 3);
    EXPECT_EQ(est.Number(row, "_AH_1"), base + 4);
    EXPECT_EQ(est.Number(row, "_GH_1"), base + 5);
    EXPECT_TRUE(est.Missing(row, "_STDERR_"));
  }
  EXPECT_EQ(est.Text(4, "_TYPE_"), "COV");
}

}  // namespace
