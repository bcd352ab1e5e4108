// Difference intervals chosen by the interval search, against the optimal
// forward interval 2 sqrt(epsA / |f''|) of the textbook error balance
// (truncation h |f''| / 2 against cancellation 2 epsA / h; Gill, Murray and
// Wright, "Practical Optimization", 8.6), with epsA = 10^-D (1 + |f|).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "optimizer/framework/fd_intervals.h"
#include "tests/optimizer/test_problems.h"

namespace kestrel::optimizer {
namespace {

using test::Harness;
using test::TestProblem;

// Owns the interval arrays of a harness.
struct IntervalRun {
  // The vectors are sized before the context is given views of them, since a later resize could
  // leave those views dangling. The evaluation at the start comes last and supplies the ctx.f that
  // tests read before the search. A copied run would still view the arrays of the first.
  explicit IntervalRun(TestProblem p) : h(std::move(p)) {
    const auto n = static_cast<std::size_t>(h.ctx.paramCount);
    forward.assign(n, 0.0);
    central.assign(n, 0.0);
    flags.assign(n, 0);
    h.ctx.fdForwardIntervals = forward;
    h.ctx.fdCentralIntervals = central;
    h.ctx.constantGradientFlags = flags;
    h.EvaluateAtStart();
  }
  Harness h;
  std::vector<double> forward, central;
  std::vector<std::int16_t> flags;
};

double Noise(double digits) { return std::pow(10.0, -digits); }

TEST(SafeDivide, SaturatesAndFlushesInsteadOfTrapping) {
  // A nonzero start value shows that the 0 / 0 case really writes its zero.
  double q = 1.0;
  EXPECT_EQ(SafeDivide(0.0, 0.0, q), 1);
  EXPECT_EQ(q, 0.0);
  EXPECT_EQ(SafeDivide(0.0, 3.0, q), 0);
  // A zero divisor gives the largest finite value with the sign of the numerator, and the return
  // value 1 reports it.
  EXPECT_EQ(SafeDivide(-2.0, 0.0, q), 1);
  EXPECT_EQ(q, -DBL_MAX);
  EXPECT_EQ(SafeDivide(6.0, 3.0, q), 0);
  EXPECT_EQ(q, 2.0);
  // The true quotient 1e-310 is subnormal. It is flushed to zero, yet the return value stays 0, so
  // a caller cannot tell underflow from an exact zero by the code.
  EXPECT_EQ(SafeDivide(1e-300, 1e10, q), 0);
  EXPECT_EQ(q, 0.0);  // below DBL_MIN
  // The magnitude 1e310 is beyond DBL_MAX, so the quotient saturates although the divisor is not
  // zero.
  EXPECT_EQ(SafeDivide(1e300, -1e-10, q), 1);
  EXPECT_EQ(q, -DBL_MAX);
  EXPECT_EQ(SafeDivide(1.0, 0.5, q), 0);
  EXPECT_EQ(q, 2.0);
}

// f = a x0^2 + b x1^2 + x0 x1^3 / 10 with f'' known in closed form.
TestProblem Curved() {
  // At this start the second derivatives are 6 and 1 + 0.6 * 1.5 * (-0.75) = 0.325, different
  // enough that one interval could not suit both parameters.
  TestProblem p{"Curved", 2, {}, {}, {}, {1.5, -0.75}};
  p.f = [](const double* x) {
    return 3.0 * x[0] * x[0] + 0.5 * x[1] * x[1] + 0.1 * x[0] * x[1] * x[1] * x[1];
  };
  p.gradient = [](const double* x, double* g) {
    g[0] = 6.0 * x[0] + 0.1 * x[1] * x[1] * x[1];
    g[1] = x[1] + 0.3 * x[0] * x[1] * x[1];
  };
  return p;
}

TEST(ChooseFdIntervals, ForwardIntervalsMatchTheOptimalErrorBalance) {
  IntervalRun run(Curved());
  OptimizerContext& ctx = run.h.ctx;
  // Copied before the search, which moves the parameters during its trials; the copy is compared
  // exactly at the end.
  const std::vector<double> x = run.h.X();
  const double f = ctx.f;
  ASSERT_EQ(ChooseFdIntervals(ctx, fd_interval_option::kObjective), FdIntervalResult::kSuccess);
  const double eps_a = Noise(ctx.fdDigits) * (1.0 + std::fabs(f));
  const double second[2] = {6.0, 1.0 + 0.6 * x[0] * x[1]};  // d2f/dx0^2, d2f/dx1^2
  double g[2];
  run.h.problem().gradient(x.data(), g);
  for (int i = 0; i < 2; ++i) {
    // The stored intervals are relative to 1 + |x|, so the absolute optimum is divided by 2.5 for
    // x0 = 1.5 and by 1.75 for x1 = -0.75.
    const double y = 1.0 + std::fabs(x[static_cast<std::size_t>(i)]);
    const double optimal = 2.0 * std::sqrt(eps_a / std::fabs(second[i])) / y;
    EXPECT_NEAR(run.forward[static_cast<std::size_t>(i)] / optimal, 1.0, 0.02) << "parameter " << i;
    EXPECT_GT(run.central[static_cast<std::size_t>(i)], run.forward[static_cast<std::size_t>(i)]);
    // The search also leaves a gradient estimate in the context, checked here against the closed
    // form.
    EXPECT_NEAR(ctx.gradient[i], g[i], 1e-6 * (1.0 + std::fabs(g[i]))) << "parameter " << i;
    EXPECT_EQ(run.flags[static_cast<std::size_t>(i)], 0);
  }
  EXPECT_EQ(run.h.X(), x);  // x put back
  EXPECT_EQ(ctx.f, f);      // the final evaluation at x
}

TEST(ChooseFdIntervals, ZeroDigitsUseTheMachineNoise) {
  IntervalRun run(Curved());
  run.h.ctx.fdDigits = 0.0;
  const double f = run.h.ctx.f;
  ASSERT_EQ(ChooseFdIntervals(run.h.ctx, fd_interval_option::kObjective), FdIntervalResult::kSuccess);
  const double eps_a = 2.220446049250314e-16 * (1.0 + std::fabs(f));
  // 6 is the second derivative in x0, and 2.5 is 1 + |1.5|, which makes the interval relative.
  const double optimal = 2.0 * std::sqrt(eps_a / 6.0) / 2.5;
  EXPECT_NEAR(run.forward[0] / optimal, 1.0, 0.05);
}

TEST(ChooseFdIntervals, AnIgnoredParameterKeepsItsConstantGradientFlag) {
  TestProblem p{"Ignores x1", 2, {}, {}, {}, {0.5, 2.0}};
  // Moving x1 never changes f, so its differences are exactly zero and give no curvature to choose
  // an interval from.
  p.f = [](const double* x) { return std::exp(x[0]); };
  p.gradient = [](const double* x, double* g) {
    g[0] = std::exp(x[0]);
    g[1] = 0.0;
  };
  IntervalRun run(p);
  ASSERT_EQ(ChooseFdIntervals(run.h.ctx, fd_interval_option::kObjective), FdIntervalResult::kSuccess);
  EXPECT_EQ(run.flags[0], 0);
  EXPECT_EQ(run.flags[1], 1);
  EXPECT_EQ(run.h.ctx.gradient[1], 0.0);
  // No usable trial: forward 2 sqrt(etaR), central ten times that (relative).
  EXPECT_NEAR(run.forward[1], 2.0 * std::sqrt(Noise(run.h.ctx.fdDigits)), 1e-20);
  EXPECT_NEAR(run.central[1], 20.0 * std::sqrt(Noise(run.h.ctx.fdDigits)), 1e-20);
  EXPECT_NEAR(run.h.ctx.gradient[0], std::exp(0.5), 1e-6);
}

TEST(ChooseFdIntervals, OnlyAnUpperBoundMakesTheTrialsStepDown) {
  TestProblem p = Curved();
  std::vector<double> trial_x0;
  IntervalRun run(p);
  run.h.SetBounds(0, kNoLowerBound, 2.0);
  const double x0 = run.h.ctx.x[0];
  // The failure hook serves as an observer: it records x0 and lets every evaluation succeed.
  // Requiring x1 to equal its start value leaves out the trials that move x1.
  run.h.fails = [&](const double* x) {
    if (x[1] == -0.75) trial_x0.push_back(x[0]);
    return false;
  };
  ASSERT_EQ(ChooseFdIntervals(run.h.ctx, fd_interval_option::kObjective), FdIntervalResult::kSuccess);
  int below = 0;
  for (double v : trial_x0) below += v < x0 ? 1 : 0;
  // At least one trial must lie below x0; otherwise evaluations at x0 alone would satisfy the
  // check that follows.
  EXPECT_GT(below, 0);
  for (double v : trial_x0) EXPECT_LE(v, x0);
}

TEST(ChooseFdIntervals, AFailedEvaluationLeavesTheLaterIntervalsMissing) {
  IntervalRun run(Curved());
  // Trials of x0 keep x1 at -0.75 and succeed, so the first interval is still found. The call
  // reports success even so, and a caller must test each interval with IsUnset.
  run.h.fails = [](const double* x) { return x[1] != -0.75; };  // any move of x1 fails
  ASSERT_EQ(ChooseFdIntervals(run.h.ctx, fd_interval_option::kObjective), FdIntervalResult::kSuccess);
  EXPECT_FALSE(IsUnset(run.forward[0]));
  EXPECT_TRUE(IsUnset(run.forward[1]));
  EXPECT_TRUE(IsUnset(run.central[1]));
}

TEST(ChooseFdIntervals, OptionZeroDoesNothing) {
  IntervalRun run(Curved());
  // Counted after the evaluation that IntervalRun makes, so only calls made by the search could
  // change it.
  const int calls = run.h.objective_calls;
  EXPECT_EQ(ChooseFdIntervals(run.h.ctx, fd_interval_option::kNone), FdIntervalResult::kSuccess);
  EXPECT_EQ(run.h.objective_calls, calls);
}

}  // namespace
}  // namespace kestrel::optimizer
