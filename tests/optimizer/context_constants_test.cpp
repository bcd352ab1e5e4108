// The context's defaults that derive from the machine constants keep the
// exact values the options have always had: the digits of a double are
// -log10(DBL_EPSILON) (IEEE 754 binary64, DBL_EPSILON = 2^-52), and the
// stated FCONV default and restart limit are the decimals below.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "optimizer/context/optimizer_context.h"
#include "optimizer/framework/optimizer_options.h"

namespace kestrel::optimizer {
namespace {

TEST(ContextConstants, DoubleDigitsAreMinusLog10OfEpsilon) {
  EXPECT_EQ(kDoubleDigits, -std::log10(std::numeric_limits<double>::epsilon()));
  EXPECT_EQ(kDoubleDigits, 15.653559774527022);
}

TEST(ContextConstants, DefaultsKeepTheirStatedValues) {
  EXPECT_EQ(kDefaultFConv, 2.220446049250303e-16);
  EXPECT_EQ(kUnlimitedRestarts, 2147483647.0);
  const OptimizerContext ctx;
  EXPECT_EQ(ctx.fConv, 2.220446049250303e-16);
  EXPECT_EQ(ctx.fdDigits, 15.653559774527022);
  EXPECT_EQ(ctx.constraintDigits, 15.653559774527022);
  EXPECT_EQ(ctx.restartLimit, 2147483647.0);
  const OptimizerOptions options;
  EXPECT_EQ(options.fconv, 2.220446049250303e-16);
  EXPECT_EQ(options.restart_limit, 2147483647.0);
}

}  // namespace
}  // namespace kestrel::optimizer
