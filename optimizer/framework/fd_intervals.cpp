/*
 * Picks a forward and a central difference step per parameter by probing the functions at x + h
 * e_i and x + 2h e_i. ChooseFdIntervals runs SearchOneFunction for the objective first and then
 * for the constraints; a search condenses its trials into one TrialOutcome, and StoreIntervals
 * merges the outcomes of a parameter into the two stored steps. The probes put x back but leave f
 * and the constraint values at the last probed point. So the work closes with an evaluation at x,
 * after components that looked constant for the objective have been rechecked at a moved point.
 */
#include "optimizer/framework/fd_intervals.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "distributions/safe_exp_pow.h"
#include "module/machine_constants.h"
#include "optimizer/context/slot_calls.h"

namespace kestrel::optimizer {

namespace {

// 10^-digits is formed as exp(-ln 10 * digits): 8 digits give a relative noise of 1e-8, while zero
// or negative digits select the default noise.
constexpr double kLn10 = std::numbers::ln10;
constexpr double kDefaultNoise = machine::kEpsilonDecimal;
constexpr double kNoiseExponent = -0.16;
constexpr double kFirstTrialFactor = 10.0;
// A trial costs two function evaluations, so a function takes at most eight per parameter.
constexpr int kMaxTrials = 4;
constexpr double kCfLow = 0.001;
constexpr double kCfHigh = 0.1;
constexpr double kCphiLimit = 0.1;
// Applied where no search supplied an accepted step: the central step is then ten times the
// forward step.
constexpr double kCentralFallbackFactor = 10.0;
// Start of the running minimum of the functions' forward intervals in
// StoreIntervals: a fixed setting of the interval rules, not a machine
// constant (no rational power of the epsilon, the smallest normal or the
// largest double, nor of e, 2 or 10, with a small factor, gives it). It
// caps the interval the first rule can choose: when every function's
// forward interval lies above it, the noise test and that rule use it.
constexpr double kHMinStart = 205531.50079323052;
constexpr double kCheckShrink = 0.97;
constexpr double kCheckTolerance = 1e-8;
constexpr EvalMode kEvaluationModeConstraintsAtX = EvalMode::kConstraintsWithGradient;

// Relative noise of a function with `digits` accurate decimal digits.
double RelativeNoise(double digits) { return digits > 0.0 ? SafeExp(-kLn10 * digits) : kDefaultNoise; }

// Drops SafeDivide's flag, so ratios saturate instead of trapping. The search relies on this: a
// second difference of exactly 0 gives cf = DBL_MAX, which makes the first trial turn to larger
// steps.
double Quotient(double a, double b) {
  double q = 0.0;
  SafeDivide(a, b, q);
  return q;
}

// One function's trial search along one coordinate.
struct TrialOutcome {
  // StoreIntervals takes a central step from code 0 alone; a code 4 outcome still lends its
  // forward step and curvature to a combined interval.
  int code =
      0;  // 0 accepted, 1 nothing usable, 2 fallback going up, 3 fallback going down, 4 accepted but doubtful
  double forward = 0.0;     // hF
  double central = 0.0;     // accepted |h| (code 0 and 4)
  double derivative = 0.0;  // gradient estimate
  // Stays 0 for codes 1 and 2, so such a function adds noise but no curvature to the combined
  // interval.
  double curvature = 0.0;   // |Phi| used for the combined interval
  double noise = 0.0;       // epsA
  bool failed = false;      // an evaluation failed
};

struct Trial {
  double h = 0.0;
  double phiF = 0.0;
  double phiC = 0.0;
  double phi = 0.0;
  double cphi = 0.0;
  double cf = 0.0;
};

// Differences of F along e_i at step h from the base value f0.
Trial Differences(double h, double f0, double f1, double f2, double noise) {
  // For F = x^2 at x = 1 with h = 0.1 the values 1, 1.21 and 1.44 give phiF = 2.1, phiC = 2 and
  // phi = 2: the forward estimate is off by h, while the three-point estimate is exact for a
  // quadratic.
  Trial t;
  t.h = h;
  t.phiF = Quotient(f1 - f0, h);
  const double phi_f2 = Quotient(f2 - f0, 2.0 * h);
  t.phiC = Quotient(4.0 * f1 - 3.0 * f0 - f2, 2.0 * h);
  t.phi = Quotient(f2 - 2.0 * f1 + f0, h * h);
  // cphi and cf compare the noise with the first and second differences; small values mean the
  // difference stands well above the noise. Using the larger of the two first differences keeps
  // cphi meaningful when one of them happens to vanish.
  t.cphi = Quotient(noise, 0.5 * std::fabs(h) * std::max(std::fabs(t.phiF), std::fabs(phi_f2)));
  t.cf = Quotient(noise, 0.25 * h * h * std::fabs(t.phi));
  return t;
}

// Turns an accepted trial into an outcome. The forward step balances truncation against noise, so
// noise 1e-8 and |phi| = 4 give 2 sqrt(2.5e-9) = 1e-4; the central step is the trial step itself.
TrialOutcome Accept(const Trial& t, double noise) {
  TrialOutcome out;
  out.noise = noise;
  out.forward = 2.0 * std::sqrt(Quotient(noise, std::fabs(t.phi)));
  // The estimate is doubtful when the truncation term or the gap between the two derivative
  // estimates exceeds half the forward derivative. With |phi| = 4 and a forward step of 1e-4 the
  // term is 4e-4, so any |phiF| below 8e-4 yields code 4.
  out.code = std::max(std::fabs(t.phi) * out.forward, std::fabs(t.phiF - t.phiC)) > 0.5 * std::fabs(t.phiF)
                 ? 4
                 : 0;
  out.derivative = t.phiC;
  out.central = std::fabs(t.h);
  out.curvature = std::fabs(t.phi);
  return out;
}

enum class IntervalSearch { kFirst, kUp, kDown };

// Searches one function (-1 is the objective) along x_i, starting from its value f0 at x. The
// first trial fixes whether h grows or shrinks, and that direction is kept until a step is
// accepted or the trials run out.
TrialOutcome SearchOneFunction(const SolverParts& run, int function, int i, double direction, double f0,
                               double noise_relative) {
  const double xi = run.Iterate().x[i];
  // The added 1 keeps the absolute noise positive when f0 is 0.
  const double noise = noise_relative * (1.0 + std::fabs(f0));
  // With relative noise 1e-8 and x_i = 0 the first |h| is 20 * 1e-4 = 2e-3, and the growth factor
  // u is 0.25 * 10^1.28, about 4.8. The sign of h comes from direction and survives the later
  // scaling.
  double h = kFirstTrialFactor * direction * 2.0 * (1.0 + std::fabs(xi)) * std::sqrt(noise_relative);
  double u = 0.25 * SafePow(noise_relative, kNoiseExponent);
  IntervalSearch going = IntervalSearch::kFirst;
  bool have_fallback = false;
  Trial fallback;
  Trial previous;
  for (int trial = 0; trial < kMaxTrials; ++trial) {
    double f1 = 0.0;
    double f2 = 0.0;
    if (EvaluateFdTrialPoints(run, function, i, h, f1, f2) != FdTrialResult::kSuccess) {
      TrialOutcome failed;
      failed.failed = true;
      return failed;
    }
    const Trial t = Differences(h, f0, f1, f2, noise);
    const bool usable_first = t.cphi <= kCphiLimit;
    // Keeps the smallest step with a usable first difference: going up, the first one found stays;
    // going down, each later usable one replaces it. `going` still holds the state from before
    // this trial here.
    if (going == IntervalSearch::kFirst || (going == IntervalSearch::kUp && !have_fallback) ||
        going == IntervalSearch::kDown) {
      if (usable_first) {
        fallback = t;
        have_fallback = true;
      }
    }
    switch (going) {
      case IntervalSearch::kFirst:
        if (t.cf >= kCfLow && t.cf <= kCfHigh) return Accept(t, noise);
        if (t.cf < kCfLow) {
          going = IntervalSearch::kDown;
          // Shrinking uses a factor ten times larger than growing, about 48 in the 1e-8 case. It
          // is raised once, on entering the downward search.
          u *= 10.0;
          h /= u;
        } else {
          going = IntervalSearch::kUp;
          h *= u;
        }
        break;
      case IntervalSearch::kUp:
        // There is no lower limit on the way up: the step before was too noisy, so the first one
        // under the upper limit is taken even if its ratio is below kCfLow.
        if (t.cf <= kCfHigh) return Accept(t, noise);
        h *= u;
        break;
      case IntervalSearch::kDown:
        // The shrinking step jumped over the accepted band into noise. The previous, larger step
        // had a ratio below kCfLow, so its second difference is the better one to use.
        if (t.cf > kCfHigh) return Accept(previous, noise);
        if (t.cf >= kCfLow) return Accept(t, noise);
        h /= u;
        break;
    }
    previous = t;
  }
  TrialOutcome out;
  out.noise = noise;
  // No trial had a usable first difference, so the function looks flat along x_i. The derivative
  // is set to 0 and the flag is provisional: ChooseFdIntervals has it confirmed when the objective
  // is among the functions.
  if (!have_fallback) {
    out.code = 1;
    out.forward = 2.0 * (1.0 + std::fabs(xi)) * std::sqrt(noise_relative);
    out.derivative = 0.0;
    run.Work().constantGradientFlags[i] = 1;
    return out;
  }
  out.forward = std::fabs(fallback.h);
  out.derivative = fallback.phiC;
  // Upward searches that run out never got the second difference clear of the noise, so no
  // curvature is passed on. Downward ones had ratios below kCfLow throughout, so their curvature
  // is kept.
  if (going == IntervalSearch::kUp) {
    out.code = 2;
    out.curvature = 0.0;
  } else {
    out.code = 3;
    out.curvature = std::fabs(fallback.phi);
  }
  return out;
}

// +1, or -1 when the middle of the room between the bounds lies below x_i.
double SearchDirection(const ProblemShape& shape, const IterateState& iterate,
                       const ConstraintData& constraintData, int i) {
  // The rooms are signed distances from x_i, so lower_room is negative inside the bounds. An
  // infinite bound becomes +-DBL_MAX rather than being subtracted from.
  if (shape.hasBounds == 0) return 1.0;
  const double lower_room = constraintData.lowerBounds[i] <= -DBL_MAX
                                ? -DBL_MAX
                                : constraintData.lowerBounds[i] - iterate.x[i];
  const double upper_room = constraintData.upperBounds[i] >= DBL_MAX
                                ? DBL_MAX
                                : constraintData.upperBounds[i] - iterate.x[i];
  // Halving before adding avoids overflow, and two infinite bounds cancel to 0, which gives +1.
  // With bounds 0 and 10 and x_i = 8 the sum is -4 + 1 = -3, so the search goes down.
  return 0.5 * lower_room + 0.5 * upper_room < 0.0 ? -1.0 : 1.0;
}

// Interval pair of parameter i from the outcomes of its functions.
void StoreIntervals(const IterateState& iterate, WorkAreas& work, int option, int i,
                    const std::vector<TrialOutcome>& outcomes, double objective_noise) {
  const double y = 1.0 + std::fabs(iterate.x[i]);
  double forward = 0.0;
  double central = 0.0;
  if (option == fd_interval_option::kObjective) {
    const TrialOutcome& o = outcomes.front();
    // For the objective alone a doubtful or failed search is not used at all; both steps then come
    // from the noise level.
    if (o.code == 0) {
      forward = o.forward;
      central = o.central;
    } else {
      forward = 2.0 * y * std::sqrt(objective_noise);
      central = kCentralFallbackFactor * forward;
    }
  } else {
    // Several functions share one step: the ideal step for their summed noise and curvature, held
    // between the smallest and largest individual forward steps.
    double h_max = 0.0;
    double h_min = kHMinStart;
    double curvature_sum = 0.0;
    double noise_sum = 0.0;
    double h_central = 0.0;
    for (const TrialOutcome& o : outcomes) {
      h_max = std::max(h_max, o.forward);
      h_min = std::min(h_min, o.forward);
      curvature_sum += o.curvature;
      noise_sum += o.noise;
      if (o.code == 0) h_central = std::max(h_central, o.central);
    }
    // The squared comparison avoids dividing by a curvature sum of 0, which leads to h_max. With
    // noise 1e-8, curvature 4 and h_min = 2e-4, 4e-8 is below 1.6e-7, so the ideal 1e-4 is raised
    // to 2e-4.
    if (4.0 * noise_sum < h_min * h_min * curvature_sum) {
      forward = h_min;
    } else if (4.0 * noise_sum > h_max * h_max * curvature_sum) {
      forward = h_max;
    } else {
      forward = 2.0 * std::sqrt(Quotient(noise_sum, curvature_sum));
    }
    central = h_central > 0.0 ? h_central : kCentralFallbackFactor * forward;
  }
  // Dividing by 1 + |x_i| makes the steps relative; users must multiply by the same factor at
  // their own x.
  work.fdForwardIntervals[i] = forward / y;
  work.fdCentralIntervals[i] = central / y;
}

// Clears the flags of components that change at a moved point. False when an
// evaluation failed (every flag is then cleared by the caller).
bool ConfirmConstantComponents(const SolverParts& run) {
  const int n = run.Shape().paramCount;
  for (int j = 0; j < n; ++j) run.Iterate().xSaved[j] = run.Iterate().x[j];
  // Coordinates move by slightly different fractions, 0.5 and 0.485 for n = 2, which makes it
  // unlikely that their effects cancel.
  double a = 1.0 / n;
  for (int j = 0; j < n; ++j, a *= kCheckShrink) {
    if (run.Shape().hasBounds == 0) {
      run.Iterate().x[j] += a;
      continue;
    }
    // Room in both directions is capped at 1, and the wider side is used. At x_j = 9.5 with bounds
    // 0 and 10, lo = -1 and up = 0.5, so the coordinate moves down by a.
    const double lo = std::max(-1.0, run.Constraints().lowerBounds[j] - run.Iterate().x[j]);
    double up = std::min(1.0, run.Constraints().upperBounds[j] - run.Iterate().x[j]);
    if (run.Constraints().upperBounds[j] >= DBL_MAX ||
        !(run.Constraints().upperBounds[j] > run.Constraints().lowerBounds[j]))
      up = 1.0;
    run.Iterate().x[j] += (0.5 * (lo + up) < 0.0 ? lo : up) * a;
  }
  bool ok = EvaluateObjectiveSlot(run);
  const double f_moved = run.Iterate().f;
  for (int j = 0; ok && j < n; ++j) {
    if (run.Work().constantGradientFlags[j] == 0) continue;
    const double moved = run.Iterate().x[j];
    // The second point lies halfway back towards the saved x_j, so it stays between two points
    // already in use.
    const double b = 0.5 * (run.Iterate().xSaved[j] - moved);
    run.Iterate().x[j] = moved + b;
    ok = EvaluateObjectiveSlot(run);
    if (ok) {
      const double q = Quotient(run.Iterate().f - f_moved, b);
      const double g = run.Iterate().gradient[j];
      const double tolerance = std::min(std::fabs(run.Work().fdForwardIntervals[j]), kCheckTolerance);
      // With g = 0 any non-zero quotient clears the flag, because |q| exceeds at most 1e-8 * |q|.
      if (std::fabs(q - g) > tolerance * (std::fabs(g) + std::fabs(q)))
        run.Work().constantGradientFlags[j] = 0;
    }
    run.Iterate().x[j] = moved;
  }
  // x is restored after a failure too, but f still belongs to the last moved point.
  for (int j = 0; j < n; ++j) run.Iterate().x[j] = run.Iterate().xSaved[j];
  return ok;
}

}  // namespace

int SafeDivide(double a, double b, double& out) {
  if (a == 0.0) {
    out = 0.0;
    return b == 0.0 ? 1 : 0;
  }
  if (b == 0.0) {
    out = a > 0.0 ? DBL_MAX : -DBL_MAX;
    return 1;
  }
  // For |b| >= 1 the quotient cannot overflow, only underflow. The test multiplies instead of
  // dividing, so the tiny quotient is never formed.
  if (std::fabs(b) >= 1.0) {
    out = std::fabs(a) < std::fabs(b) * DBL_MIN ? 0.0 : a / b;
    return 0;
  }
  // Below 1 the product |b| * DBL_MAX cannot overflow and shows whether the quotient fits. For a =
  // 1e300 and b = 1e-10 it is about 1.8e298, less than a, so the result saturates.
  if (std::fabs(b) * DBL_MAX >= std::fabs(a)) {
    out = a / b;
    return 0;
  }
  out = (a > 0.0) == (b > 0.0) ? DBL_MAX : -DBL_MAX;
  return 1;
}

FdTrialResult EvaluateFdTrialPoints(const EvaluationParts& run, int function, int parameter, double h,
                                    double& out1, double& out2) {
  // Every exit goes through finish, so the caller's evaluation mode survives failures as well.
  const EvalMode saved_mode = run.Counters().evalMode;
  auto finish = [&](FdTrialResult result) {
    run.Counters().evalMode = saved_mode;
    return result;
  };
  if (parameter < 0) {
    run.Counters().evalMode = function != 0 ? eval_mode::kDerivativeTest
                                            : eval_mode::kDifferenceHessianValues;
    if (!EvaluateObjectiveSlot(run)) return finish(FdTrialResult::kObjectiveFailed);
    out1 = run.Iterate().f;
    if (function != 0) {
      run.Counters().evalMode = kEvaluationModeConstraintsAtX;
      if (!EvaluateConstraintSlot(run)) return finish(FdTrialResult::kConstraintsFailed);
    }
    return finish(FdTrialResult::kSuccess);
  }
  const bool objective = function < 0;
  run.Counters().evalMode = objective ? eval_mode::kDifferenceHessianValues : eval_mode::kDifferenceJacobian;
  const double xi = run.Iterate().x[parameter];
  // Writes back the saved xi instead of subtracting the step, which could leave a rounding error
  // in x. This happens before success is examined, and `out` is left alone on failure.
  auto evaluate_at = [&](double step, double& out) {
    run.Iterate().x[parameter] = xi + step;
    const bool ok = objective ? EvaluateObjectiveSlot(run) : EvaluateConstraintSlot(run);
    run.Iterate().x[parameter] = xi;
    if (ok) out = objective ? run.Iterate().f : run.Constraints().nonlinearValues[function];
    return ok;
  };
  if (!evaluate_at(h, out1)) {
    return finish(objective ? FdTrialResult::kObjectiveFailed : FdTrialResult::kConstraintsFailed);
  }
  if (!evaluate_at(2.0 * h, out2)) {
    return finish(objective ? FdTrialResult::kObjectiveFailedFarPoint
                            : FdTrialResult::kConstraintsFailedFarPoint);
  }
  return finish(FdTrialResult::kSuccess);
}

FdIntervalResult ChooseFdIntervals(const SolverParts& run, int option) {
  if (option == fd_interval_option::kNone) return FdIntervalResult::kSuccess;
  const int n = run.Shape().paramCount;
  const bool objective = option == fd_interval_option::kObjective || option == fd_interval_option::kBoth;
  const bool constraints = (option == fd_interval_option::kConstraints ||
                            option == fd_interval_option::kBoth) &&
                           run.Shape().hasNonlinear != 0 && run.Shape().nonlinearCount > 0;
  const int mc = constraints ? run.Shape().nonlinearCount : 0;
  // Marking all steps as unset first lets a parameter that an aborted search never reached be told
  // from a finished one.
  for (int i = 0; i < n; ++i) {
    run.Work().constantGradientFlags[i] = 0;
    run.Work().fdForwardIntervals[i] = kUnset;
    run.Work().fdCentralIntervals[i] = kUnset;
  }
  // The base values of the constraints: the trial evaluations overwrite them.
  const std::span<const double> constraint_values = Leading(run.Constraints().nonlinearValues, mc);
  const std::vector<double> constraint_base(constraint_values.begin(), constraint_values.end());
  const double f_base = run.Iterate().f;
  const double objective_noise = RelativeNoise(run.Settings().fdDigits);
  const double constraint_noise = RelativeNoise(run.Settings().constraintDigits);
  std::vector<TrialOutcome> outcomes;
  outcomes.reserve(static_cast<std::size_t>(mc) + 1);
  bool failed = false;
  // With no function to difference the loop is skipped, but the closing evaluation at x still
  // runs.
  const bool any_function = objective || mc > 0;
  for (int i = 0; i < n && any_function && !failed; ++i) {
    const double direction = SearchDirection(run.Shape(), run.Iterate(), run.Constraints(), i);
    outcomes.clear();
    if (objective) {
      // The objective goes first because StoreIntervals reads the front outcome when it is the
      // only function.
      outcomes.push_back(SearchOneFunction(run, -1, i, direction, f_base, objective_noise));
      failed = outcomes.back().failed;
      if (!failed) run.Iterate().gradient[i] = outcomes.back().derivative;
    }
    for (int k = 0; k < mc && !failed; ++k) {
      outcomes.push_back(SearchOneFunction(run, k, i, direction, constraint_base[k], constraint_noise));
      failed = outcomes.back().failed;
      if (!failed)
        run.Constraints().nonlinearJacobian[static_cast<std::size_t>(k) * n + i] = outcomes.back().derivative;
    }
    // A parameter whose search broke off has incomplete outcomes, so nothing is stored for it.
    if (!failed) StoreIntervals(run.Iterate(), run.Work(), option, i, outcomes, objective_noise);
  }
  const bool any_flag = std::ranges::any_of(Leading(run.Work().constantGradientFlags, n),
                                            [](std::int16_t flag) { return flag != 0; });
  // Has to follow the loop, since the check moves all coordinates and reads the finished gradient
  // estimates and forward steps. If it cannot be completed, no component is reported as constant.
  if (!failed && any_flag && objective && !ConfirmConstantComponents(run)) {
    std::ranges::fill(Leading(run.Work().constantGradientFlags, n), std::int16_t{0});
  }
  double f_final = 0.0;
  double unused = 0.0;
  // The negative parameter asks for values at x itself. The returned code reflects this evaluation
  // alone, so a failed search shows only in the steps left unset.
  const FdTrialResult final_result = EvaluateFdTrialPoints(run, constraints ? 1 : 0, -1, 0.0, f_final,
                                                           unused);
  return final_result == FdTrialResult::kSuccess ? FdIntervalResult::kSuccess
                                                 : FdIntervalResult::kFinalEvaluationFailed;
}

}  // namespace kestrel::optimizer
