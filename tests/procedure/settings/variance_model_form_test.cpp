#include "procedure/settings/variance_model_form.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrel {
namespace {

// Each model flag the variance part reads turns on exactly its own field of
// the form (a process's flag: that process's entry), and nothing else.
struct FormCase {
  const char* name;
  ModelFlag flag;
  bool VarianceModelForm::*field;                                             // nullptr for a process's flag
  variance::VarianceModelType process = variance::VarianceModelType::kGarch;  // the process it names
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const FormCase& test_case, std::ostream* out) { *out << test_case.name; }

class VarianceModelFormOfFlags : public ::testing::TestWithParam<FormCase> {};

constexpr bool VarianceModelForm::*kEveryField[] = {
    &VarianceModelForm::garch, &VarianceModelForm::no_variance_constant, &VarianceModelForm::arch_in_mean,
    &VarianceModelForm::student_t, &VarianceModelForm::startup_estimated};

TEST_P(VarianceModelFormOfFlags, SetsItsOwnFieldOnly) {
  ModelFlags flags;
  flags.*GetParam().flag = 1;
  const VarianceModelForm form = VarianceModelFormOf(flags);
  for (bool VarianceModelForm::*field : kEveryField) {
    EXPECT_EQ(form.*field, field == GetParam().field);
  }
  for (const variance::VarianceProcess& process : variance::kVarianceProcesses) {
    EXPECT_EQ(form.Uses(process.type), GetParam().field == nullptr && process.type == GetParam().process)
        << process.type_name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Flags, VarianceModelFormOfFlags,
    ::testing::Values(FormCase{"garch", &ModelFlags::garch, &VarianceModelForm::garch},
                      FormCase{"no_variance_constant", &ModelFlags::no_variance_constant,
                               &VarianceModelForm::no_variance_constant},
                      FormCase{"egarch", &ModelFlags::egarch, nullptr, variance::VarianceModelType::kEgarch},
                      FormCase{"qgarch", &ModelFlags::qgarch, nullptr, variance::VarianceModelType::kQgarch},
                      FormCase{"tgarch", &ModelFlags::tgarch, nullptr, variance::VarianceModelType::kTgarch},
                      FormCase{"pgarch", &ModelFlags::pgarch, nullptr, variance::VarianceModelType::kPgarch},
                      FormCase{"arch_in_mean", &ModelFlags::arch_in_mean, &VarianceModelForm::arch_in_mean},
                      FormCase{"student_t", &ModelFlags::student_t, &VarianceModelForm::student_t},
                      FormCase{"startup_estimated", &ModelFlags::startup_estimated,
                               &VarianceModelForm::startup_estimated}),
    [](const ::testing::TestParamInfo<FormCase>& test_case) { return std::string(test_case.param.name); });

// The flags the variance part does not read leave the form empty.
TEST(VarianceModelFormOf, OtherFlagsLeaveTheFormEmpty) {
  ModelFlags flags;
  flags.noint = 1;
  flags.hetero_only = 1;
  flags.method_ml = 1;
  const VarianceModelForm form = VarianceModelFormOf(flags);
  for (bool VarianceModelForm::*field : kEveryField) EXPECT_FALSE(form.*field);
  for (const variance::VarianceProcess& process : variance::kVarianceProcesses) {
    EXPECT_FALSE(form.Uses(process.type)) << process.type_name;
  }
}

}  // namespace
}  // namespace kestrel
