#pragma once
// The Godfrey table: Godfrey's Lagrange-multiplier tests for autoregressive
// errors of orders 1 to p, one row "AR(i)" per order.
#include <span>

#include "interface/output_delivery.h"
#include "tables/test_outcome.h"

namespace kestrel {

struct GodfreyTableInput {
  TestOutcome outcome = TestOutcome::kNotRun;
  std::span<const double> statistics;  // order i at index i - 1
  std::span<const double> pvalues;
};

// Nothing when the test was not run. A failed test publishes the table
// without rows.
void WriteGodfreyTable(nuv::OutputManager* manager, const GodfreyTableInput& input);

}  // namespace kestrel
