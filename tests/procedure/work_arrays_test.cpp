// Work-array sizes, their overflow handling and the small run-state routines.
#include <gtest/gtest.h>

#include "host/core/step_exit.h"
#include "procedure/run_state.h"
#include "procedure/step_features.h"
#include "procedure/work/work_arrays.h"
#include "support/test_host.h"

namespace {

using kestrel::WorkArrayId;

std::int64_t SizeOf(const std::array<std::int64_t, kestrel::kWorkArrayCount>& sizes, WorkArrayId id) {
  return sizes[static_cast<std::size_t>(id)];
}

TEST(WorkArrays, SizesFollowTheMaxima) {
  kestrel::WorkArraySizes w{};
  w[13] = 5;  // total parameters
  w[14] = 2;  // restriction equations
  w[15] = 3;  // largest TEST equation count
  w[17] = 4;  // largest AR lag
  w[19] = 0;  // no TEST statements
  w[24] = 6;  // design columns
  const auto sizes = kestrel::WorkArrayByteSizes(w);
  // 8 ((O + R)(2 O + R + 2) / 2 + O + R) + 8 with O = 5, R = 2.
  EXPECT_EQ(SizeOf(sizes, WorkArrayId::CrossProducts), 8 * (7 * 14 / 2 + 7) + 8);
  // H = max(2, 3): 8 ((5 + 3 + 1)(10 + 3 + 3) / 2).
  EXPECT_EQ(SizeOf(sizes, WorkArrayId::ParameterRestrictionMatrix), 8 * (9 * 16 / 2));
  // The test work vectors take at least six elements.
  EXPECT_EQ(SizeOf(sizes, WorkArrayId::TestWork1), 48);
  // No TEST statements: no TEST records and no term buffer yet.
  EXPECT_EQ(SizeOf(sizes, WorkArrayId::TestRecords), 0);
  EXPECT_EQ(SizeOf(sizes, WorkArrayId::TestTermBuffer), 0);
  // Packed design of N = 6: 8 (7 x 8 / 2) + 8 x 6 + 8.
  EXPECT_EQ(SizeOf(sizes, WorkArrayId::PackedDesign), 8 * 28 + 48 + 8);
  // AR cubic array with a = 4: 8 (5 x 4 x 6 / 2).
  EXPECT_EQ(SizeOf(sizes, WorkArrayId::ArCubic), 8 * 60);
}

TEST(WorkArrays, HugeMaximaAreRefusedNotWrapped) {
  kestrel::WorkArraySizes w{};
  w[13] = 100000;  // a packed matrix of this order needs about 40 GB
  const auto sizes = kestrel::WorkArrayByteSizes(w);
  EXPECT_EQ(SizeOf(sizes, WorkArrayId::CrossProducts), -1);
}

TEST(WorkArrays, AnOverflowEndsTheStep) {
  testing_support::TestHost host;
  kestrel::RunState run{};
  run.sizes[13] = 100000;
  try {
    kestrel::AllocateWorkArrays(run, nullptr);
    FAIL() << "the step must end";
  } catch (const nuvhost::StepExit& exit) {
    EXPECT_EQ(exit.code, 1016);
  }
  kestrel::RunState by_run{};
  by_run.sizes[13] = 100000;
  by_run.by_variable_count = 2;
  EXPECT_EQ(kestrel::WorkArrayOverflowStatus(by_run), 116);
}

TEST(WorkArrays, AllocatedAndClearedPerModel) {
  testing_support::TestHost host;
  kestrel::RunState run{};
  run.sizes[13] = 3;
  run.sizes[17] = 2;
  kestrel::AllocateWorkArrays(run, nullptr);
  auto& cross = run.work[WorkArrayId::CrossProducts];
  ASSERT_NE(cross.data, nullptr);
  static_cast<double*>(cross.data)[0] = 7.0;
  auto* names = static_cast<kestrel::NameRecord*>(run.work[WorkArrayId::NameRecords1].data);
  ASSERT_EQ(run.work.name_record_count, 3 + 2 + 3);
  names[0].length = 5;
  kestrel::ResetModelArrays(run);
  EXPECT_EQ(static_cast<double*>(cross.data)[0], 0.0);
  EXPECT_EQ(names[0].length, 0);
  EXPECT_EQ(names[0].capacity, 255);
  EXPECT_NE(names[0].text, nullptr);
}

TEST(RunStateRoutines, MeasureTextLength) {
  EXPECT_EQ(kestrel::MeasureTextLength("abc", 2), 2);
  EXPECT_EQ(kestrel::MeasureTextLength("abc", -1), 3);
  EXPECT_EQ(kestrel::MeasureTextLength(nullptr, 5), 0);
}

TEST(RunStateRoutines, EngineChoices) {
  kestrel::RunState run{};
  run.mode = kestrel::ProcedureMode::Kestrel;
  EXPECT_TRUE(kestrel::UsesEngineBridge(run));
  run.engine_choice = 1;
  EXPECT_TRUE(kestrel::UsesNlpOptimizer(run));
  EXPECT_FALSE(kestrel::UsesEngineBridge(run));
  run.mode = kestrel::ProcedureMode::Merlin;
  run.engine_choice = 0;
  EXPECT_FALSE(kestrel::UsesEngineBridge(run));
}

}  // namespace
