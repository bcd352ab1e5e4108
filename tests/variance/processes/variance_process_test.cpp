// Every reader of a variance process's description gives the same
// parameter vector: the layout's count, the design's count, the names
// RESTRICT and TEST take (long and short), and the rows of the estimates
// table. The expected names are those the tables and OUTEST have always
// shown for a model with ARCH lags 1 and 2 and GARCH lag 1.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "design/parameter_names.h"
#include "design/variance_parameters.h"
#include "procedure/restrictions/likelihood_parameter_names.h"
#include "tables/parameter_row_names.h"
#include "variance/parameter_layout.h"
#include "variance/processes/process_registry.h"

namespace kestrel {
namespace {

using variance::VarianceModelType;

struct ProcessCase {
  const char* title;
  VarianceModelType type;
  std::vector<std::string> long_names;
  std::vector<std::string> short_names;
};

void PrintTo(const ProcessCase& test_case, std::ostream* out) { *out << test_case.title; }

constexpr std::int32_t kArchLags[] = {1, 2};
constexpr std::int32_t kGarchLags[] = {1};

variance::VarianceModelSettings SettingsOf(VarianceModelType type) {
  variance::VarianceModelSettings s;
  s.type = type;
  s.arch_lags = kArchLags;
  s.garch_lags = kGarchLags;
  s.regression_count = 0;
  return s;
}

class VarianceProcessReaders : public ::testing::TestWithParam<ProcessCase> {};

TEST_P(VarianceProcessReaders, RestrictAndTestNamesAreTheProcessBlocks) {
  const ProcessCase& c = GetParam();
  const ParameterNameList list = LikelihoodParameterNames({}, SettingsOf(c.type));
  EXPECT_EQ(list.names, c.long_names);
  std::vector<std::string> short_names;
  for (const ParameterAlias& alias : list.aliases) short_names.push_back(alias.name);
  EXPECT_EQ(short_names, c.short_names);
}

TEST_P(VarianceProcessReaders, EstimatesRowsAreTheProcessBlocks) {
  const ProcessCase& c = GetParam();
  VarianceModelInput input;
  input.present = true;
  input.type = c.type;
  input.arch_lags = kArchLags;
  input.garch_lags = kGarchLags;
  std::vector<std::string> names;
  for (const FurtherRow& row : FurtherRowNames({}, input, false, HeteroInput{})) names.push_back(row.name);
  EXPECT_EQ(names, c.long_names);
}

TEST_P(VarianceProcessReaders, LayoutAndDesignCountTheSameVector) {
  const ProcessCase& c = GetParam();
  const variance::VarianceModelSettings settings = SettingsOf(c.type);
  const variance::ParameterLayout layout = variance::ParameterLayout::For(settings);
  EXPECT_EQ(layout.count, static_cast<std::int32_t>(c.long_names.size()));
  VarianceModelForm form;
  form.garch = true;
  if (c.type != VarianceModelType::kGarch) form.Use(c.type);
  for (const variance::VarianceProcess& process : variance::kVarianceProcesses) {
    EXPECT_EQ(form.Uses(process.type), c.type != VarianceModelType::kGarch && process.type == c.type)
        << process.type_name;
  }
  EXPECT_EQ(VarianceParameterCount(form, 2, 1), layout.count);
  EXPECT_EQ(VarianceTypeBase(form), settings.Process().name_code_base);
  // The blocks the layout reads back hold the lags the names number.
  std::vector<double> vector(static_cast<std::size_t>(layout.count), 0.5);
  const auto p = variance::VarianceParameters::Read(settings, layout, vector);
  EXPECT_EQ(p.psi.size(), settings.Process().HasSecondSet() ? 2U : 0U);
  EXPECT_EQ(layout.theta >= 0, settings.Process().shape_parameter == variance::ShapeParameter::kTheta);
  EXPECT_EQ(layout.lambda >= 0, settings.Process().shape_parameter == variance::ShapeParameter::kLambda);
}

INSTANTIATE_TEST_SUITE_P(
    Processes, VarianceProcessReaders,
    ::testing::Values(ProcessCase{"garch",
                                  VarianceModelType::kGarch,
                                  {"ARCH0", "ARCH1", "ARCH2", "GARCH1"},
                                  {"_AH_0", "_AH_1", "_AH_2", "_GH_1"}},
                      ProcessCase{"egarch",
                                  VarianceModelType::kEgarch,
                                  {"EARCH0", "EARCH1", "EARCH2", "EGARCH1", "THETA"},
                                  {"_AH_0", "_AH_1", "_AH_2", "_GH_1", "_THETA_"}},
                      ProcessCase{"qgarch",
                                  VarianceModelType::kQgarch,
                                  {"QARCHA0", "QARCHA1", "QARCHA2", "QARCHB1", "QARCHB2", "QGARCH1"},
                                  {"_AH_0", "_AH_1", "_AH_2", "_AHQ_1", "_AHQ_2", "_GH_1"}},
                      ProcessCase{"tgarch",
                                  VarianceModelType::kTgarch,
                                  {"TARCHA0", "TARCHA1", "TARCHA2", "TARCHB1", "TARCHB2", "TGARCH1"},
                                  {"_AH_0", "_AH_1", "_AH_2", "_AHT_1", "_AHT_2", "_GH_1"}},
                      ProcessCase{
                          "pgarch",
                          VarianceModelType::kPgarch,
                          {"PARCHA0", "PARCHA1", "PARCHA2", "PARCHB1", "PARCHB2", "PGARCH1", "LAMBDA"},
                          {"_AH_0", "_AH_1", "_AH_2", "_AHP_1", "_AHP_2", "_GH_1", "_LAMBDA_"}}),
    [](const ::testing::TestParamInfo<ProcessCase>& case_info) {
      return std::string(case_info.param.title);
    });

// The registry is indexed by type, and no two processes share a name or a
// base of their parameter codes (a code would then name two parameters).
TEST(VarianceProcessRegistry, TypesNamesAndCodeBasesAreDistinct) {
  std::set<std::string_view> names;
  std::set<int> bases;
  for (const variance::VarianceProcess& process : variance::kVarianceProcesses) {
    EXPECT_EQ(&variance::ProcessOf(process.type), &process) << process.type_name;
    EXPECT_TRUE(names.insert(process.type_name).second) << process.type_name;
    EXPECT_TRUE(bases.insert(process.name_code_base).second) << process.type_name;
    EXPECT_EQ(variance::ProcessWithNameBase(process.name_code_base), &process) << process.type_name;
    // The codes of the common parameters (DELTA 3, TDFI 4, STARTUP 5,
    // PRE_E2 20, PRE_HT 21) must not fall on a block the process has.
    EXPECT_NE(process.name_code_base, kVariancePresampleE2 - kVarianceArchTerm) << process.type_name;
    if (process.name_code_base == 0) {
      EXPECT_FALSE(process.HasSecondSet()) << "code 3 is DELTA";
    }
  }
  EXPECT_EQ(variance::ProcessWithNameBase(20), nullptr);
}

}  // namespace
}  // namespace kestrel
