// IntegrateByCallback on integrals with closed forms, and its failures.
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "distributions/integrate_by_callback.h"

namespace kestrel {
namespace {

// Small integrands that write their value through a pointer and return a status, wrapped by one
// request builder with common settings. One test compares results with exact integrals, the other
// expects a failure status and an untouched output.
std::int32_t Exponential(double x, void*, double* value) {
  *value = std::exp(-x);
  return 0;
}
std::int32_t Cauchy(double x, void*, double* value) {
  *value = 1 / (1 + x * x);
  return 0;
}
std::int32_t Zero(double, void*, double* value) {
  *value = 0;
  return 0;
}
// Writes a usable value before returning nonzero, so only the status can reveal the failure.
std::int32_t Failing(double, void*, double* value) {
  *value = 1;
  return 7;
}

IntegrationRequest Request(IntegrandCallback f, double lower) {
  IntegrationRequest request;
  request.tolerance = 5e-5;
  request.lower_limit = lower;
  // An absolute position, not a distance from the limit: a lower limit of 2 gives 2.001.
  request.first_offset = lower + 0.001;
  request.initial_step = 1.0;
  request.max_halvings = 5;
  request.integrand = f;
  return request;
}

TEST(IntegrateByCallback, ClosedFormIntegralsOverAHalfLine) {
  double integral = 0;
  IntegrationRequest exponential = Request(&Exponential, 0);
  ASSERT_EQ(IntegrateByCallback(exponential, integral), NumericStatus::kSuccess);
  // Tighter than the requested tolerance of 5e-5, so a result that merely meets the request can
  // still fail here.
  EXPECT_NEAR(integral, 1.0, 1e-6);  // int_0^inf e^-x dx
  IntegrationRequest shifted = Request(&Exponential, 2);
  ASSERT_EQ(IntegrateByCallback(shifted, integral), NumericStatus::kSuccess);
  EXPECT_NEAR(integral, std::exp(-2.0), 1e-7);  // int_2^inf e^-x dx
  IntegrationRequest cauchy = Request(&Cauchy, 0);
  ASSERT_EQ(IntegrateByCallback(cauchy, integral), NumericStatus::kSuccess);
  EXPECT_NEAR(integral, std::numbers::pi / 2, 1e-5);  // int_0^inf dx/(1+x^2)
}

TEST(IntegrateByCallback, FailuresLeaveTheIntegralUnwritten) {
  // No integrand here is negative, so -3 cannot pass for a computed integral.
  double integral = -3;
  IntegrationRequest zero = Request(&Zero, 0);
  EXPECT_EQ(IntegrateByCallback(zero, integral), NumericStatus::kFailed);  // zero central term
  IntegrationRequest failing = Request(&Failing, 0);
  EXPECT_EQ(IntegrateByCallback(failing, integral), NumericStatus::kFailed);
  IntegrationRequest no_halving = Request(&Cauchy, 0);
  // Cauchy succeeds above with five halvings, so the zero limit alone causes this failure.
  no_halving.max_halvings = 0;
  EXPECT_EQ(IntegrateByCallback(no_halving, integral), NumericStatus::kFailed);
  EXPECT_EQ(integral, -3);
}

}  // namespace
}  // namespace kestrel
