// What a variance process's description decides beyond its names: whether
// the TYPE= kinds apply, the feasible set of its parameters and where its
// covariance comes from. Only plain GARCH reads its kind; a kind left in
// the settings of any other process changes nothing.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <set>
#include <string>

#include "variance/garch_model_shape.h"
#include "variance/parameter_layout.h"
#include "variance/processes/process_registry.h"

namespace kestrel::variance {
namespace {

constexpr std::array kKinds{GarchKind::kNelsonCao, GarchKind::kNonnegative, GarchKind::kNoConstraint,
                            GarchKind::kStationary, GarchKind::kIntegrated};

struct ChoiceCase {
  const char* title;
  VarianceModelType type;
  // The family under each of kKinds, in that order.
  std::array<VarianceFamily, kKinds.size()> families;
  bool takes_kinds;
  bool covariance_from_hessian;
};

void PrintTo(const ChoiceCase& test_case, std::ostream* out) { *out << test_case.title; }

VarianceModelSettings SettingsOf(VarianceModelType type, GarchKind kind) {
  VarianceModelSettings s;
  s.type = type;
  s.garch_kind = kind;
  return s;
}

class ProcessChoices : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ProcessChoices, FamilyFollowsTheKindOnlyWhereTheProcessTakesKinds) {
  const ChoiceCase& c = GetParam();
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    EXPECT_EQ(FamilyOfSettings(SettingsOf(c.type, kKinds[i])), c.families[i]) << "kind " << i;
  }
}

TEST_P(ProcessChoices, KindChecksHoldOnlyWhereTheProcessTakesKinds) {
  const ChoiceCase& c = GetParam();
  EXPECT_EQ(ProcessOf(c.type).takes_garch_kinds, c.takes_kinds);
  for (GarchKind kind : kKinds) {
    EXPECT_EQ(SettingsOf(c.type, kind).IsGarchKind(kind), c.takes_kinds);
  }
  EXPECT_FALSE(SettingsOf(c.type, GarchKind::kNelsonCao).IsGarchKind(GarchKind::kIntegrated));
}

TEST_P(ProcessChoices, FamilyLeadsBackToTheProcess) {
  const ChoiceCase& c = GetParam();
  for (VarianceFamily family : c.families) EXPECT_EQ(ProcessOfFamily(family).type, c.type);
}

// A process's family is made from its type, so a new process needs no
// value of its own in VarianceFamily: each process that takes no kind has
// one no kind and no other process has, and it leads back to the process.
TEST(ProcessFamilies, EachProcessHasItsOwnFamilyMadeFromItsType) {
  const std::array kKindFamilies{VarianceFamily::kNelsonCao, VarianceFamily::kNoConstraint,
                                 VarianceFamily::kNonnegative, VarianceFamily::kStationary,
                                 VarianceFamily::kIntegrated};
  std::set<VarianceFamily> seen(kKindFamilies.begin(), kKindFamilies.end());
  for (const VarianceProcess& process : kVarianceProcesses) {
    if (process.takes_garch_kinds) continue;
    const VarianceFamily family = FamilyOfProcess(process.type);
    EXPECT_TRUE(seen.insert(family).second) << process.type_name;
    EXPECT_EQ(&ProcessOfFamily(family), &process) << process.type_name;
  }
  // The kinds' families (and HETERO's unconstrained set) are plain GARCH's.
  for (const VarianceFamily family : kKindFamilies) {
    EXPECT_EQ(ProcessOfFamily(family).type, VarianceModelType::kGarch);
  }
}

TEST_P(ProcessChoices, CovarianceSource) {
  EXPECT_EQ(ProcessOf(GetParam().type).covariance_from_hessian, GetParam().covariance_from_hessian);
}

using F = VarianceFamily;
INSTANTIATE_TEST_SUITE_P(
    Types, ProcessChoices,
    ::testing::Values(
        ChoiceCase{"garch",
                   VarianceModelType::kGarch,
                   {F::kNelsonCao, F::kNonnegative, F::kNoConstraint, F::kStationary, F::kIntegrated},
                   true,
                   false},
        ChoiceCase{"egarch",
                   VarianceModelType::kEgarch,
                   {FamilyOfProcess(VarianceModelType::kEgarch), FamilyOfProcess(VarianceModelType::kEgarch),
                    FamilyOfProcess(VarianceModelType::kEgarch), FamilyOfProcess(VarianceModelType::kEgarch),
                    FamilyOfProcess(VarianceModelType::kEgarch)},
                   false,
                   true},
        ChoiceCase{"qgarch",
                   VarianceModelType::kQgarch,
                   {FamilyOfProcess(VarianceModelType::kQgarch), FamilyOfProcess(VarianceModelType::kQgarch),
                    FamilyOfProcess(VarianceModelType::kQgarch), FamilyOfProcess(VarianceModelType::kQgarch),
                    FamilyOfProcess(VarianceModelType::kQgarch)},
                   false,
                   false},
        ChoiceCase{"tgarch",
                   VarianceModelType::kTgarch,
                   {FamilyOfProcess(VarianceModelType::kTgarch), FamilyOfProcess(VarianceModelType::kTgarch),
                    FamilyOfProcess(VarianceModelType::kTgarch), FamilyOfProcess(VarianceModelType::kTgarch),
                    FamilyOfProcess(VarianceModelType::kTgarch)},
                   false,
                   false},
        ChoiceCase{"pgarch",
                   VarianceModelType::kPgarch,
                   {FamilyOfProcess(VarianceModelType::kPgarch), FamilyOfProcess(VarianceModelType::kPgarch),
                    FamilyOfProcess(VarianceModelType::kPgarch), FamilyOfProcess(VarianceModelType::kPgarch),
                    FamilyOfProcess(VarianceModelType::kPgarch)},
                   false,
                   false}),
    [](const ::testing::TestParamInfo<ChoiceCase>& param) { return std::string(param.param.title); });

}  // namespace
}  // namespace kestrel::variance
