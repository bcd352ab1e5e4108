#include "procedure/fit_report/model_tables.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "procedure/run_state.h"

namespace kestrel {
namespace {

// The tables see the run's own manager, report options and step status, so
// what they write back (likelihood_form, a raised status) lands in the run.
TEST(TableContextOf, PointsAtTheRunsOwnFields) {
  auto run = std::make_unique<RunState>();
  int manager = 0;  // only its address is compared
  run->manager = reinterpret_cast<nuv::OutputManager*>(&manager);
  const ModelTableContext context = TableContextOf(*run, *run);
  EXPECT_EQ(context.manager, run->manager);
  EXPECT_EQ(static_cast<void*>(context.manager), static_cast<void*>(&manager));
  EXPECT_EQ(context.report, &run->report);
  EXPECT_EQ(context.step_status, &run->step_status);
}

struct StepCase {
  const char* name;
  ProcedureMode mode;
  int engine_choice;
  bool kestrel_rows;
  bool engine_bridge;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const StepCase& test_case, std::ostream* out) { *out << test_case.name; }

class EstimatesStepFields : public ::testing::TestWithParam<StepCase> {};

// KESTREL rows only for KESTREL; the engine bridge only for KESTREL with
// the default engine (choice 0).
TEST_P(EstimatesStepFields, FollowTheProcedureAndEngine) {
  auto run = std::make_unique<RunState>();
  int input = 0;
  run->mode = GetParam().mode;
  run->engine_choice = GetParam().engine_choice;
  run->fitted_model.statistics.mse = 2.5;
  run->input = &input;
  ParameterEstimatesInput fields;
  FillEstimatesStepFields(*run, run->fitted_model.statistics, fields);
  EXPECT_EQ(fields.kestrel_rows, GetParam().kestrel_rows);
  EXPECT_EQ(fields.engine_bridge, GetParam().engine_bridge);
  EXPECT_EQ(fields.fit_mse, 2.5);
  EXPECT_EQ(fields.input_data_set, &input);
}

INSTANTIATE_TEST_SUITE_P(Modes, EstimatesStepFields,
                         ::testing::Values(StepCase{"KestrelBridge", ProcedureMode::Kestrel, 0, true, true},
                                           StepCase{"KestrelNlp", ProcedureMode::Kestrel, 1, true, false},
                                           StepCase{"Merlin", ProcedureMode::Merlin, 0, false, false}),
                         [](const ::testing::TestParamInfo<StepCase>& test_case) {
                           return std::string(test_case.param.name);
                         });

}  // namespace
}  // namespace kestrel
