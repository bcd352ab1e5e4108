#include "design/parameter_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "design/variance_parameters.h"

namespace kestrel {
namespace {

VarianceModelForm Garch() {
  VarianceModelForm form;
  form.garch = true;
  return form;
}

// One count for the set-up and the OUTEST writer: QGARCH(q=2, p=1) has
// QARCHA0..2, QARCHB1..2 and QGARCH1; EGARCH(1,1) has EARCH0, EARCH1,
// EGARCH1 and THETA; PGARCH adds LAMBDA and its second ARCH set.
TEST(VarianceParameters, CountsMatchTheNamedParameters) {
  VarianceModelForm qgarch = Garch();
  qgarch.Use(variance::VarianceModelType::kQgarch);
  EXPECT_EQ(VarianceParameterCount(qgarch, 2, 1), 6);
  VarianceModelForm egarch = Garch();
  egarch.Use(variance::VarianceModelType::kEgarch);
  EXPECT_EQ(VarianceParameterCount(egarch, 1, 1), 4);
  VarianceModelForm pgarch = Garch();
  pgarch.Use(variance::VarianceModelType::kPgarch);
  pgarch.student_t = true;
  EXPECT_EQ(VarianceParameterCount(pgarch, 1, 1), 6);  // PARCHA0,1 PARCHB1 PGARCH1 LAMBDA TDFI
  VarianceModelForm plain_garch = Garch();
  EXPECT_EQ(VarianceParameterCount(plain_garch, 1, 1), 3);  // no STARTUP unless estimated
  plain_garch.startup_estimated = true;
  EXPECT_EQ(VarianceParameterCount(plain_garch, 1, 1), 4);
  EXPECT_EQ(VarianceParameterCount(VarianceModelForm{}, 3, 2), 0);
  // OUTEST: variance 4 + AR 2 + regressors (3 variable columns - 1) + 2 presample.
  EXPECT_EQ(OutestParameterCount(plain_garch, 1, 1, 2, 3, 0), 10);
  EXPECT_EQ(OutestParameterCount(VarianceModelForm{}, 0, 0, 2, 3, 0), 4);
}

// Without its constant (TYPE=INTEGRATED with NOINT) the variance part loses
// ARCH0 only; ARCH-in-mean adds DELTA.
TEST(VarianceParameters, ConstantAndMeanTermsCountOnce) {
  VarianceModelForm integrated = Garch();
  integrated.no_variance_constant = true;
  EXPECT_EQ(VarianceParameterCount(integrated, 2, 1), 3);  // ARCH1, ARCH2, GARCH1
  integrated.arch_in_mean = true;
  EXPECT_EQ(VarianceParameterCount(integrated, 2, 1), 4);
}

std::vector<std::string> VarianceNames(const VarianceModelForm& form, int q, int p, bool long_form) {
  const int base = VarianceTypeBase(form);
  std::vector<std::string> names;
  for (int lag = 0; lag <= q; ++lag)
    names.push_back(VarianceParameterName(lag, base + kVarianceArchTerm, long_form));
  if (base == kVarianceBaseQgarch || base == kVarianceBaseTgarch || base == kVarianceBasePgarch) {
    for (int lag = 1; lag <= q; ++lag)
      names.push_back(VarianceParameterName(lag, base + kVarianceSecondArch, long_form));
  }
  for (int lag = 1; lag <= p; ++lag)
    names.push_back(VarianceParameterName(lag, base + kVarianceGarchTerm, long_form));
  if (base == kVarianceBaseEgarch || base == kVarianceBasePgarch) {
    names.push_back(VarianceParameterName(0, base + kVarianceShapeTerm, long_form));
  }
  return names;
}

TEST(ParameterNames, VarianceNamesInBothForms) {
  VarianceModelForm qgarch = Garch();
  qgarch.Use(variance::VarianceModelType::kQgarch);
  EXPECT_EQ(VarianceNames(qgarch, 2, 1, true),
            (std::vector<std::string>{"QARCHA0", "QARCHA1", "QARCHA2", "QARCHB1", "QARCHB2", "QGARCH1"}));
  EXPECT_EQ(VarianceNames(qgarch, 2, 1, false),
            (std::vector<std::string>{"_AH_0", "_AH_1", "_AH_2", "_AHQ_1", "_AHQ_2", "_GH_1"}));
  VarianceModelForm egarch = Garch();
  egarch.Use(variance::VarianceModelType::kEgarch);
  EXPECT_EQ(VarianceNames(egarch, 1, 1, true),
            (std::vector<std::string>{"EARCH0", "EARCH1", "EGARCH1", "THETA"}));
  EXPECT_EQ(ArParameterName(4, true), "AR4");
  EXPECT_EQ(ArParameterName(4, false), "_A_4");
  EXPECT_EQ(HeteroParameterName(2, false), "_HET_2");
  EXPECT_EQ(VarianceParameterName(0, kVarianceTdfi, false), "_TDFI_");
  // The named parameters are exactly the counted ones.
  EXPECT_EQ(static_cast<int>(VarianceNames(qgarch, 2, 1, true).size()), VarianceParameterCount(qgarch, 2, 1));
  EXPECT_EQ(static_cast<int>(VarianceNames(egarch, 1, 1, true).size()), VarianceParameterCount(egarch, 1, 1));
}

// When several family flags are on, PGARCH names win over TGARCH, TGARCH
// over QGARCH, QGARCH over EGARCH.
TEST(ParameterNames, FamilyPrecedenceOfTheTypeBase) {
  VarianceModelForm form = Garch();
  EXPECT_EQ(VarianceTypeBase(form), kVarianceBaseGarch);
  form.Use(variance::VarianceModelType::kEgarch);
  EXPECT_EQ(VarianceTypeBase(form), kVarianceBaseEgarch);
  form.Use(variance::VarianceModelType::kQgarch);
  EXPECT_EQ(VarianceTypeBase(form), kVarianceBaseQgarch);
  form.Use(variance::VarianceModelType::kTgarch);
  EXPECT_EQ(VarianceTypeBase(form), kVarianceBaseTgarch);
  form.Use(variance::VarianceModelType::kPgarch);
  EXPECT_EQ(VarianceTypeBase(form), kVarianceBasePgarch);
}

TEST(ModelDimensionsTest, CountsFollowTheParts) {
  ModelParts parts;
  parts.variable_columns = 3;  // intercept, x, y
  parts.pdl_column_total = 3;  // x(4,2)
  parts.pdl_term_count = 1;
  parts.ar_lag_count = 2;
  ModelDimensions d = ComputeModelDimensions(VarianceModelForm{}, parts);
  EXPECT_EQ(d.design_columns, 5);
  EXPECT_EQ(d.all_parameter_order, 7);
  EXPECT_EQ(d.parameter_count, 4);  // 2 AR + intercept + x
  EXPECT_EQ(d.covariance_order, 5);
  parts.noint = true;
  EXPECT_EQ(ComputeModelDimensions(VarianceModelForm{}, parts).parameter_count, 3);  // 2 AR + x
  parts.noint = false;
  parts.arch_order = parts.garch_order = 1;
  parts.uls_or_ml = true;
  d = ComputeModelDimensions(Garch(), parts);
  EXPECT_EQ(d.all_parameter_order, 7 + 3);
  EXPECT_EQ(d.covariance_order, 10);
}

}  // namespace
}  // namespace kestrel
