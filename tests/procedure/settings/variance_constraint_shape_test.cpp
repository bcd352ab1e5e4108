// TYPE= as the decoded flags hold it (TYPE=STATIONARY and INTEGRATED set
// the nonnegative flag too) becomes one family of the feasible set.
#include "procedure/settings/variance_constraint_shape.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace kestrel {
namespace {

using variance::VarianceFamily;

// The decoded flags for one TYPE= choice. Two flags are enough, because the choices that set more
// than their own byte, such as stationary and integrated, set just one more.
struct FamilyCase {
  const char* name;
  ModelFlag first;
  ModelFlag second;  // nullptr: one flag
  VarianceFamily family;
};

void PrintTo(const FamilyCase& test_case, std::ostream* out) { *out << test_case.name; }

class VarianceFamilyOfFlags : public ::testing::TestWithParam<FamilyCase> {};

// The garch byte is set in every row, so the process rows also show that it does not hide a
// process byte.
TEST_P(VarianceFamilyOfFlags, NamesTheFamily) {
  ModelFlags flags;
  flags.garch = 1;
  // No parentheses are needed: the call and the member access bind tighter than the
  // pointer-to-member operator, so the row's pointer is fetched first and then applied to flags.
  flags.*GetParam().first = 1;
  // Applying a null member pointer is undefined behaviour, so rows with one flag must skip this.
  if (GetParam().second != nullptr) flags.*GetParam().second = 1;
  EXPECT_EQ(VarianceFamilyOf(flags), GetParam().family);
}

// garch_nonnegative alone gives kNonnegative, but with stationary or integrated beside it the
// narrower family must win, so those two have to be tested first. The noconstraint row sets garch
// twice, which leaves garch alone and gives kNoConstraint.
INSTANTIATE_TEST_SUITE_P(
    Types, VarianceFamilyOfFlags,
    ::testing::Values(FamilyCase{"nelsoncao", &ModelFlags::nelson_cao, nullptr, VarianceFamily::kNelsonCao},
                      FamilyCase{"nonnegative", &ModelFlags::garch_nonnegative, nullptr,
                                 VarianceFamily::kNonnegative},
                      FamilyCase{"stationary", &ModelFlags::garch_nonnegative, &ModelFlags::stationary,
                                 VarianceFamily::kStationary},
                      FamilyCase{"integrated", &ModelFlags::garch_nonnegative, &ModelFlags::integrated,
                                 VarianceFamily::kIntegrated},
                      FamilyCase{"egarch", &ModelFlags::egarch, &ModelFlags::egarch_level,
                                 variance::FamilyOfProcess(variance::VarianceModelType::kEgarch)},
                      FamilyCase{"qgarch", &ModelFlags::qgarch, nullptr,
                                 variance::FamilyOfProcess(variance::VarianceModelType::kQgarch)},
                      FamilyCase{"tgarch", &ModelFlags::tgarch, nullptr,
                                 variance::FamilyOfProcess(variance::VarianceModelType::kTgarch)},
                      FamilyCase{"pgarch", &ModelFlags::pgarch, nullptr,
                                 variance::FamilyOfProcess(variance::VarianceModelType::kPgarch)},
                      FamilyCase{"noconstraint", &ModelFlags::garch, nullptr, VarianceFamily::kNoConstraint}),
    [](const ::testing::TestParamInfo<FamilyCase>& case_info) { return std::string(case_info.param.name); });

// Checks the flags that travel beside the family. no_variance_constant arrives inverted, as
// has_arch0 being false, and arch_in_mean, left unset, must stay false in the shape.
TEST(VarianceShapeFlagsTest, CarriesTheExtraParameters) {
  ModelFlags flags;
  flags.garch = flags.nelson_cao = flags.student_t = flags.startup_estimated = flags.trust = 1;
  flags.no_variance_constant = 1;
  variance::VarianceModelShape shape;
  ApplyVarianceFlags(flags, shape);
  EXPECT_EQ(shape.family, VarianceFamily::kNelsonCao);
  EXPECT_FALSE(shape.has_arch0);
  EXPECT_TRUE(shape.student_t);
  EXPECT_TRUE(shape.startup_estimated);
  EXPECT_TRUE(shape.trust_region);
  EXPECT_FALSE(shape.arch_in_mean);
}

}  // namespace
}  // namespace kestrel
