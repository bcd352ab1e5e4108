// A model whose packed cross-products matrix cannot be held ends the step
// with 1016 (116 with two or more BY variables) instead of exhausting memory.
#include "procedure/merlin/cross_product_size.h"

#include <gtest/gtest.h>

#include "host/core/step_exit.h"
#include "procedure/run_state.h"
#include "support/test_host.h"

namespace {

TEST(CrossProductSize, AModelThatFitsRuns) {
  testing_support::TestHost host;
  kestrel::RunState run{};
  EXPECT_NO_THROW(kestrel::RefuseOversizedCrossProducts(run, 3));
  // The largest order the cross-product services accept: 4 n (n + 1) =
  // 2 104 515 624 bytes, below their limit of 2 104 533 974.06.
  EXPECT_NO_THROW(kestrel::RefuseOversizedCrossProducts(run, 22937));
  EXPECT_EQ(run.step_status, 0);
}

TEST(CrossProductSize, AnOversizedModelEndsTheStep) {
  testing_support::TestHost host;
  kestrel::RunState run{};
  try {
    kestrel::RefuseOversizedCrossProducts(run, 22938);  // 4 n (n + 1) = 2 104 699 128
    FAIL() << "the step must end";
  } catch (const nuvhost::StepExit& exit) {
    EXPECT_EQ(exit.code, 1016);
  }
  // 100000 columns: about 40 GB.
  kestrel::RunState by_run{};
  by_run.by_variable_count = 2;
  try {
    kestrel::RefuseOversizedCrossProducts(by_run, 100000);
    FAIL() << "the step must end";
  } catch (const nuvhost::StepExit& exit) {
    EXPECT_EQ(exit.code, 116);
  }
}

}  // namespace
