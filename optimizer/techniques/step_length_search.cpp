/*
 * Finds how far to move from xSaved along the direction so that the objective falls enough and its
 * slope flattens enough. SearchStepLength starts a fresh StepSearch, whose Run tries steps,
 * updates the bracket and ends by accepting a trial, going back to the best one, or calling
 * SearchStepFallback, which shrinks the step and hands an unchanged objective to a bisection on
 * the slope. The caller must have set xSaved, gradientSaved, the direction, f and maxProjGradient
 * for the start point. Trials overwrite x, f and the gradient in the shared context, so choosing
 * an earlier step means moving and evaluating again.
 */
#include "optimizer/techniques/step_length_search.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "optimizer/context/array_views.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/reduced_space.h"
#include "optimizer/numerics/step_direction.h"

namespace kestrel::optimizer {

namespace {

// Steps and slopes up to this size count as zero.
constexpr double kStepSearchZero = machine::kSmallestNormalTimes1e4;
constexpr double kZeroChange = machine::kSmallestNormal;
constexpr double kTinyDirection = machine::kRootSmallestNormalTenDigits;
constexpr double kResolution = machine::kUnitRoundoffTimes1e2Decimal;
constexpr double kMoveResolution = machine::kUnitRoundoffTimes1e1Decimal;
constexpr double kTightSigma = 0.2;     // above: mu = 0.1, else sigma / 2
constexpr double kOneSidedSigma = 0.1;  // at or above: curvature tested one-sided
constexpr double kNoisyBracket = 1e-6;  // bracket width that ends a noisy search
// Below this many accurate digits the objective counts as noisy: the digits
// of a double less log10(50), i.e. -log10(50 DBL_EPSILON).
constexpr double kLog10Of50 = 1.6989700043360187;
constexpr double kNoisyDigits = kDoubleDigits - kLog10Of50;
static_assert(kNoisyDigits == 13.954589770191003);
// The fallback search is tried only when the projected gradient at the start exceeds this.
constexpr double kFallbackGradient = 0.001;
constexpr double kBisectionEnd = machine::kRootUnitRoundoffDecimal;

// The slope along the search direction for the gradient g (n values) over
// the free space.
double Slope(const ProblemShape& shape, const IterateState& iterate, const ActiveSetState& activeSet,
             std::span<const double> g) {
  const auto n = static_cast<std::size_t>(shape.paramCount);
  KESTREL_ASSERT(g.size() == n);
  return DotFreeComponents(shape, activeSet, Leading(iterate.lineSearchDirection, n),
                           Leading(activeSet.reducedGradient, n), Leading(iterate.direction, n), g);
}

// The slope for the gradient at the current point.
double SlopeAtPoint(const ProblemShape& shape, const IterateState& iterate, const ActiveSetState& activeSet) {
  return Slope(shape, iterate, activeSet, Leading(iterate.gradient, shape.paramCount));
}

// Moves to xSaved + alpha d; false when no component moved by at least
// 1.11e-15 |xSaved_j| or the largest move is negligible.
bool MoveAndCheck(const ProblemShape& shape, const IterateState& iterate, double alpha) {
  int moved = 0;
  double largest = 0.0;
  for (int i = 0; i < shape.paramCount; ++i) {
    const double base = iterate.xSaved[i];
    iterate.x[i] = base + alpha * iterate.direction[i];
    const double move = std::fabs(iterate.x[i] - base);
    // For a base of 0 the relative threshold is 0 too, so the second test keeps a component that
    // stayed put from counting as moved.
    if (move >= kMoveResolution * std::fabs(base) && move > 0.0) ++moved;
    largest = std::max(largest, move);
  }
  return moved > 0 && largest > kStepSearchZero;
}

// The objective and then the gradient at the current point; false when
// either fails.
bool EvaluateBoth(const ProblemShape& shape, const RoutineSlots& slots, IterateState& iterate,
                  ConstraintData& constraints, RunCounters& counters) {
  return EvaluateTarget(EvalTarget::kObjective, shape, slots, iterate, constraints, counters) &&
         EvaluateTarget(EvalTarget::kGradient, shape, slots, iterate, constraints, counters);
}

// The best point of the flat-function search so far: its projected-gradient
// measure and its step.
struct FlatBest {
  double measure = 0.0;
  double step = 0.0;
};

// The bisection of the flat-function search; returns kFallbackNoStep when an
// evaluation fails or the objective rises, else 0 with `best` kept.
int BisectOnSlope(const SearchParts& ctx, double f0, double slope0, double alpha, double slope_alpha,
                  FlatBest& best) {
  // The slope is negative at lo and not negative at hi, so halving closes in on a point where it
  // crosses zero. With alpha = 0.1 the first trial is 0.05; a negative slope there makes the next
  // one 0.075.
  double lo = 0.0;
  double slope_lo = slope0;
  double hi = alpha;
  double slope_hi = slope_alpha;
  double mid = 0.5 * alpha;
  for (;;) {
    MoveAlongDirection(ctx.Shape(), ctx.Iterate(), mid);
    if (kBisectionEnd * mid >= hi - lo) return 0;
    if (!EvaluateObjectiveSlot(ctx) || ctx.Iterate().f > f0) return kFallbackNoStep;
    if (!EvaluateGradientSlot(ctx)) return kFallbackNoStep;
    const double p_mid = NormProjectedGradient(ctx.Shape(), ctx.Settings(), ctx.Iterate(), ctx.ActiveSet(),
                                               ctx.Progress());
    const double slope_mid = SlopeAtPoint(ctx.Shape(), ctx.Iterate(), ctx.ActiveSet());
    // The step must be compared before the minimum is lowered on the next line, or it would never
    // be recorded.
    if (best.measure > p_mid) best.step = mid;
    best.measure = std::min(best.measure, p_mid);
    // Stops once the gradient is small enough, or when the slope no longer lies between those at
    // the ends, since halving then has nothing to go by; the best step so far stands.
    if (p_mid <= ctx.Stopping().absGConv || slope_lo > slope_mid || slope_mid > slope_hi) return 0;
    if (slope_mid < 0.0) {
      lo = mid;
      slope_lo = slope_mid;
      mid = 0.5 * (mid + hi);
    } else {
      hi = mid;
      slope_hi = slope_mid;
      mid = 0.5 * (lo + mid);
    }
  }
}

// The objective did not change at alpha: look for a point with a smaller
// projected gradient and a strictly lower objective.
int FlatSearch(const SearchParts& ctx, double f0, double slope0, double gmax, double alpha) {
  for (;;) {
    if (alpha <= kStepSearchZero) return kFallbackNoStep;
    MoveAlongDirection(ctx.Shape(), ctx.Iterate(), alpha);
    if (EvaluateBoth(ctx.Shape(), ctx.Slots(), ctx.Iterate(), ctx.Constraints(), ctx.Counters())) break;
    alpha *= 0.5;
  }
  const double p = NormProjectedGradient(ctx.Shape(), ctx.Settings(), ctx.Iterate(), ctx.ActiveSet(),
                                         ctx.Progress());
  const double slope_alpha = SlopeAtPoint(ctx.Shape(), ctx.Iterate(), ctx.ActiveSet());
  // The slope has to rise from the start to alpha; otherwise there is no sign of a minimum between
  // them.
  if (slope0 >= slope_alpha) return kFallbackNoStep;
  // The start point itself competes as step 0 with measure gmax, so alpha is recorded only if its
  // projected gradient is smaller.
  FlatBest best{std::min(p, gmax), gmax > p ? alpha : 0.0};
  if (p > ctx.Stopping().absGConv && slope_alpha >= 0.0) {
    if (BisectOnSlope(ctx, f0, slope0, alpha, slope_alpha, best) != 0) return kFallbackNoStep;
  }
  if (gmax <= best.measure) return kFallbackNoStep;
  ctx.Progress().stepLength = best.step;
  // The bisection leaves x at its last midpoint, which need not be the best one, so the chosen
  // point is evaluated afresh.
  MoveAlongDirection(ctx.Shape(), ctx.Iterate(), best.step);
  if (!EvaluateBoth(ctx.Shape(), ctx.Slots(), ctx.Iterate(), ctx.Constraints(), ctx.Counters()))
    return kFallbackNoStep;
  NormProjectedGradient(ctx.Shape(), ctx.Settings(), ctx.Iterate(), ctx.ActiveSet(), ctx.Progress());
  return ctx.Iterate().f < f0 ? 0 : kFallbackFlatNoLower;
}

// State of one SearchStepLength call: the bracket [t, o], the best point u.
struct Bracket {
  // The lower end starts just above zero but carries the start point's f and slope. An upper end o
  // not above t means that none is known yet, an unset f_o that the objective is unknown there,
  // and u = 0 that no trial has matched or beaten f_best.
  double t = kStepSearchZero;
  double f_t = 0.0;
  double g_t = 0.0;
  double o = 0.0;
  double f_o = kUnset;
  double g_o = 0.0;
  double u = 0.0;
  double f_best = 0.0;
  int flat = 0;
};

// Keeps an interpolated fraction within [mu, 1 - mu], so that a trial never lands on an end of the
// bracket: with mu = 0.1, 0.97 becomes 0.9 and 0.02 becomes 0.1. A NaN fails both comparisons and
// gives mu.
double ClipFactor(double r, double mu) { return r > 1.0 - mu ? 1.0 - mu : std::max(mu, r); }

// Minimiser factor of the cubic through (a, f_a, g_a) and (b, f_b, g_b),
// K = b - a, as a fraction of K.
double CubicFactor(double f_a, double g_a, double f_b, double g_b, double K) {
  const double z = g_a + g_b + 3.0 * (f_a - f_b) / K;
  const double disc = z * z - g_a * g_b;
  const double rho = disc > 0.0 ? std::sqrt(disc) : 0.0;
  // Both forms are the same root; the sign of g_a + z picks the one that adds terms of like sign
  // and so avoids cancellation. For values 0 and 0, slopes -1 and 1 and K = 1, z is 0 and rho is
  // 1, and the second form gives -1 / -2 = 0.5.
  return g_a >= -z ? (g_a + z + rho) / (g_a + g_b + 2.0 * z) : g_a / (g_a + z - rho);
}

// Holds one search. Run owns the loop; the helpers either set alpha_ for another trial or name an
// ending, which Resolve carries out. The object is good for a single Run, because the bracket is
// not reset.
class StepSearch {
 public:
  explicit StepSearch(const SearchParts& ctx) : ctx_(ctx) {}
  int Run();

 private:
  // With kNextTrial the helper has already set alpha_; with kFallback it has already set
  // fallback_limit_.
  enum class Outcome { kNextTrial, kFinish, kAcceptBest, kFallback, kFail };

  int Fail();
  int Finish(double alpha);
  int AcceptBest();
  int FallbackCheck(double limit);
  Outcome AfterFailedObjective(double W, double tolW);
  Outcome Steep(double slope_alpha);
  Outcome TooFar(double slope_alpha);
  int Resolve(Outcome outcome);

  const SearchParts& ctx_;
  double f0_ = 0.0;
  double g0_ = 0.0;
  double gmax_ = 0.0;
  double smax_ = 0.0;
  double sigma_ = 0.0;
  double mu_ = 0.0;
  double noisy_width_ = 0.0;
  double alpha_ = 0.0;
  double f_alpha_ = 0.0;
  double fallback_limit_ = 0.0;
  Bracket b_;
};

// Puts back what the trials overwrote in x, f and the projected-gradient measure, so the caller
// sees the start point with a step of 0.
int StepSearch::Fail() {
  ctx_.Iterate().f = f0_;
  ctx_.Progress().stepLength = 0.0;
  ctx_.Progress().maxProjGradient = gmax_;
  for (int i = 0; i < ctx_.Shape().paramCount; ++i) ctx_.Iterate().x[i] = ctx_.Iterate().xSaved[i];
  return -1;
}

// The fallback leaves x at its last trial when it finds nothing, so each nonzero result has to go
// through Fail.
int StepSearch::FallbackCheck(double limit) {
  if (gmax_ > kFallbackGradient && SearchStepFallback(ctx_, f0_, g0_, gmax_, limit) == 0) return 0;
  return Fail();
}

int StepSearch::Finish(double alpha) {
  // The fallback cuts its limit tenfold before the first trial, so 10 alpha makes it begin at
  // alpha itself when alpha is at most 0.1. An alpha of 0 gives it no room, and the search fails.
  if (alpha <= kStepSearchZero || f_alpha_ > f0_) return FallbackCheck(10.0 * alpha);
  // The new factor stays in the settings for later searches; a fifth search that ends in the
  // fallback does not reach this line.
  if (ctx_.Counters().lineSearchCount == 5) ctx_.Settings().stepFactor = 1.0;
  ctx_.Progress().stepLength = alpha;
  return 0;
}

int StepSearch::AcceptBest() {
  MoveAlongDirection(ctx_.Shape(), ctx_.Iterate(), b_.u);
  if (!EvaluateBoth(ctx_.Shape(), ctx_.Slots(), ctx_.Iterate(), ctx_.Constraints(), ctx_.Counters()))
    return Fail();
  NormProjectedGradient(ctx_.Shape(), ctx_.Settings(), ctx_.Iterate(), ctx_.ActiveSet(), ctx_.Progress());
  // Finish compares f_alpha_ with f0_, so it must hold the value at u and not that of the last
  // trial.
  f_alpha_ = ctx_.Iterate().f;
  return Finish(b_.u);
}

int StepSearch::Resolve(Outcome outcome) {
  switch (outcome) {
    case Outcome::kFinish:
      return Finish(alpha_);
    case Outcome::kAcceptBest:
      return AcceptBest();
    case Outcome::kFallback:
      return FallbackCheck(fallback_limit_);
    case Outcome::kFail:
    case Outcome::kNextTrial:
      break;
  }
  return Fail();
}

StepSearch::Outcome StepSearch::AfterFailedObjective(double W, double tolW) {
  if (b_.u > kStepSearchZero && f0_ > b_.f_best) return Outcome::kAcceptBest;
  if (tolW >= W) {
    fallback_limit_ = ctx_.Progress().maxFeasibleStep;
    return Outcome::kFallback;
  }
  // The failed point bounds the bracket without a value, so the next trial goes a tenth of the way
  // in: a failure at 1 with t near 0 leads to about 0.1.
  b_.o = alpha_;
  b_.f_o = kUnset;
  alpha_ = b_.t + 0.1 * W;
  return Outcome::kNextTrial;
}

// Sufficient decrease and still a steep slope: move the lower end up and
// interpolate or extrapolate.
StepSearch::Outcome StepSearch::Steep(double slope_alpha) {
  if (alpha_ >= ctx_.Settings().hugeStep) return Outcome::kFinish;
  if (alpha_ + kStepSearchZero >= smax_) {
    if (b_.u > kStepSearchZero && f0_ > b_.f_best) return Outcome::kAcceptBest;
    fallback_limit_ = ctx_.Progress().maxFeasibleStep;
    return Outcome::kFallback;
  }
  b_.t = alpha_;
  b_.f_t = f_alpha_;
  b_.g_t = slope_alpha;
  double next = 0.0;
  // A positive g_o comes from TooFar, the one place that knows value and slope at the upper end;
  // with both ends complete a cubic can be used.
  if (!IsUnset(b_.f_o) && b_.g_o > 0.0) {
    const double D = b_.o - alpha_;
    if (noisy_width_ >= D && f0_ > b_.f_best) return Outcome::kAcceptBest;
    const double r = ClipFactor(CubicFactor(f_alpha_, slope_alpha, b_.f_o, b_.g_o, D), mu_);
    next = alpha_ + r * D;
  } else if (!IsUnset(b_.f_o) && b_.o > alpha_) {
    const double D = b_.o - alpha_;
    if (noisy_width_ >= D && f0_ > b_.f_best) return Outcome::kAcceptBest;
    // Minimiser of the parabola through the value and slope at alpha and the value at o, as a
    // fraction of D. With f_alpha = 0, slope -1, D = 1 and f_o = 1 it is 0.5 / (1 + 1) = 0.25; the
    // result is held between 0.2 and 0.8.
    const double q = 0.5 / ((f_alpha_ - b_.f_o) / (slope_alpha * D) + 1.0);
    double r = std::max(0.2, q);
    if (q > 0.8) {
      r = 0.8;
    } else if (D <= machine::kUnitRoundoffDecimal) {
      r = 0.6;
    }
    next = alpha_ + r * D;
  } else {
    // With no upper end the step is extrapolated, at least doubling and at most growing tenfold
    // before the cap at smax_. For f = -x + 0.2 x^2 and alpha = 1, c is -1 + 3.2 - 1.8 = 0.4 and
    // the increment 0.6 / 0.4 = 1.5, giving 2.5, the exact minimiser.
    const double c = g0_ - 4.0 * (f_alpha_ - f0_) / alpha_ + 3.0 * slope_alpha;
    double increment = 9.0 * alpha_;
    if (c > 0.0) increment = std::min(9.0 * alpha_, alpha_ * std::max(1.0, -slope_alpha / c));
    next = alpha_ + increment;
  }
  alpha_ = std::min(smax_, next);
  return Outcome::kNextTrial;
}

// Sufficient decrease but the slope turned: accept, or (two-sided test)
// shrink between t and alpha by a cubic.
StepSearch::Outcome StepSearch::TooFar(double slope_alpha) {
  if (sigma_ >= kOneSidedSigma) return Outcome::kFinish;
  // Run has ruled out slopes below sigma g0, so this bounds the slope on both sides: sigma = 0.05
  // and g0 = -2 accept -0.1 to 0.1. Whatever passes on is positive, as the cubic in Steep expects
  // of g_o.
  if (slope_alpha <= -sigma_ * g0_) return Outcome::kFinish;
  b_.o = alpha_;
  b_.f_o = f_alpha_;
  b_.g_o = slope_alpha;
  const double K = alpha_ - b_.t;
  if (kResolution * alpha_ > K && f0_ > b_.f_best) {
    // The point at alpha is evaluated already when it is the best one.
    return b_.u == alpha_ ? Outcome::kFinish : Outcome::kAcceptBest;
  }
  const double r = ClipFactor(CubicFactor(b_.f_t, b_.g_t, f_alpha_, slope_alpha, K), mu_);
  alpha_ = b_.t + r * K;
  return Outcome::kNextTrial;
}

int StepSearch::Run() {
  ++ctx_.Counters().lineSearchCount;
  f0_ = ctx_.Iterate().f;
  f_alpha_ = f0_;
  gmax_ = ctx_.Progress().maxProjGradient;
  smax_ = ctx_.Progress().maxFeasibleStep;
  if (ctx_.Counters().lineSearchCount <= ctx_.Settings().cappedSearchCount)
    smax_ = std::min(ctx_.Settings().maxStepCap, smax_);
  // The slope at the start comes from the saved gradient, since trials overwrite the current one.
  g0_ = Slope(ctx_.Shape(), ctx_.Iterate(), ctx_.ActiveSet(),
              Leading(ctx_.Iterate().gradientSaved, ctx_.Shape().paramCount));
  if (g0_ > kStepSearchZero) return Fail();
  if (g0_ > -kStepSearchZero || smax_ <= kStepSearchZero) return Finish(0.0);

  const int n = ctx_.Shape().paramCount;
  // Finds the component k that reaches a relative change of kResolution at the smallest step. With
  // x = 2, d = 4 and x = 3, d = 1 the steps are 0.5 and 3 times kResolution, so the first wins.
  // Its direction entry is not zero, which the division for tolW relies on.
  double smallest = DBL_MAX;
  int k = -1;
  for (int j = 0; j < n; ++j) {
    const double a = std::fabs(ctx_.Iterate().direction[j]);
    const double base = std::fabs(ctx_.Iterate().xSaved[j]);
    if (a > std::max(kTinyDirection, kTinyDirection * kResolution * base)) {
      const double step = kResolution * base / a;
      if (step < smallest) {
        smallest = step;
        k = j;
      }
    }
  }
  if (k < 0) return Fail();

  sigma_ = ctx_.Settings().lsPrecision;
  // mu stays below sigma, so the decrease test is the looser one; sigma = 0.1 gives mu = 0.05.
  mu_ = sigma_ > kTightSigma ? 0.1 : 0.5 * sigma_;
  // A width of 0 switches off the early endings for a noisy objective, as the bracket widths
  // compared with it are positive.
  noisy_width_ = (sigma_ >= kOneSidedSigma && ctx_.Settings().fdCode != 0 &&
                  ctx_.Settings().fdDigits < kNoisyDigits)
                     ? kNoisyBracket
                     : 0.0;
  b_.f_t = f0_;
  b_.g_t = g0_;
  b_.f_best = f0_;
  alpha_ = ChooseInitialStep(ctx_.Shape(), ctx_.Settings(), ctx_.Iterate(), ctx_.Counters(), ctx_.Progress(),
                             g0_);

  for (;;) {
    const double W = b_.o > b_.t ? b_.o - b_.t : alpha_ - b_.t;
    MoveAlongDirection(ctx_.Shape(), ctx_.Iterate(), alpha_);
    const double dk = std::fabs(ctx_.Iterate().direction[k]);
    // Bracket width below which component k no longer changes noticeably: x_k = 2, d_k = 4 and
    // alpha = 1 give 1.5 times kResolution.
    const double tolW = kResolution * (std::fabs(ctx_.Iterate().xSaved[k]) + alpha_ * dk) / dk;
    if (!EvaluateObjectiveSlot(ctx_)) {
      if (b_.u > kStepSearchZero && f0_ > b_.f_best) return AcceptBest();
      if (smallest >= alpha_) return Fail();
      const Outcome outcome = AfterFailedObjective(W, tolW);
      if (outcome != Outcome::kNextTrial) return Resolve(outcome);
      continue;
    }
    f_alpha_ = ctx_.Iterate().f;
    const double dF = f_alpha_ - f0_;
    // A tie moves u to the newer trial, so even a trial equal to f0 is remembered, and the ending
    // below can accept it.
    if (f_alpha_ <= b_.f_best) {
      b_.f_best = f_alpha_;
      b_.u = alpha_;
    }
    // flat counts unchanged trials since the last sufficient decrease, so the third of them ends
    // the search.
    if (smallest >= alpha_ || tolW >= W || (std::fabs(dF) <= kZeroChange && b_.flat > 1)) {
      return b_.u > kStepSearchZero && f0_ >= b_.f_best ? AcceptBest() : Fail();
    }
    // Since g0 is negative this asks for a real drop: mu = 0.1, alpha = 1 and g0 = -2 need f to
    // fall by at least 0.2.
    if (dF > mu_ * alpha_ * g0_) {
      // Not enough decrease: the trial becomes the upper end.
      b_.o = alpha_;
      b_.f_o = f_alpha_;
      // The gradient was not evaluated here; a zero slope sends Steep to its parabola instead of
      // the cubic.
      b_.g_o = 0.0;
      const double K = alpha_ - b_.t;
      if (noisy_width_ >= K && f0_ > b_.f_best) return AcceptBest();
      if (kResolution * ctx_.Stopping().fConv >= std::fabs(K * b_.g_t)) {
        if (b_.u > kStepSearchZero && f0_ > b_.f_best) return AcceptBest();
        return FallbackCheck(ctx_.Progress().maxFeasibleStep);
      }
      double r = 0.25;
      // A change within rounding of f0 is too unreliable to fit a parabola, so the fixed quarter
      // is kept.
      if (std::fabs(dF) > kResolution * std::fabs(f0_)) {
        const double q = 0.5 / (1.0 + (b_.f_t - f_alpha_) / (K * b_.g_t));
        r = ClipFactor(q, mu_);
      }
      alpha_ = b_.t + r * K;
      if (std::fabs(dF) <= kZeroChange && ctx_.Progress().maxProjGradient > ctx_.Stopping().gConv) ++b_.flat;
      continue;
    }
    b_.flat = 0;
    if (!EvaluateGradientSlot(ctx_)) {
      if (b_.u > kStepSearchZero && f0_ > b_.f_best) return AcceptBest();
      b_.o = alpha_;
      b_.f_o = f_alpha_;
      alpha_ = b_.t + 0.1 * W;
      continue;
    }
    NormProjectedGradient(ctx_.Shape(), ctx_.Settings(), ctx_.Iterate(), ctx_.ActiveSet(), ctx_.Progress());
    const double slope_alpha = SlopeAtPoint(ctx_.Shape(), ctx_.Iterate(), ctx_.ActiveSet());
    // With sigma = 0.4 and g0 = -2 the limit is -0.8: a slope of -1 is still steep and moves the
    // lower end up, one of -0.5 goes to TooFar.
    const Outcome outcome = slope_alpha < sigma_ * g0_ ? Steep(slope_alpha) : TooFar(slope_alpha);
    if (outcome != Outcome::kNextTrial) return Resolve(outcome);
  }
}

}  // namespace

int SearchStepLength(const SearchParts& ctx) { return StepSearch(ctx).Run(); }

int SearchStepFallback(const SearchParts& ctx, double f0, double slope0, double gmax, double limit) {
  if (ctx.Shape().paramCount <= 0) return kFallbackNoMove;
  double alpha = std::min(limit, 1.0);
  double f_alpha = f0;
  for (;;) {
    // Every retry passes through here, so a continue means a step at least ten times shorter.
    alpha *= 0.1;
    if (alpha <= kStepSearchZero || !MoveAndCheck(ctx.Shape(), ctx.Iterate(), alpha)) return kFallbackNoMove;
    if (!EvaluateObjectiveSlot(ctx)) {
      if (alpha > kMoveResolution) continue;
      return kFallbackEvaluation;
    }
    f_alpha = ctx.Iterate().f;
    if (f_alpha > f0) {
      // Shrink faster the further the objective rose (measured relative to
      // |f(0)| so that negative objectives are treated like positive ones).
      const double rise = f_alpha - f0;
      // With f0 = 1, f = 2000 and alpha = 0.1 the rise of 1999 cuts alpha to 0.001, and the top of
      // the loop to 0.0001. For f0 = 0 any rise counts as the largest.
      if (rise > 999.0 * std::fabs(f0)) {
        alpha *= 0.01;
      } else if (rise > 99.0 * std::fabs(f0)) {
        alpha *= 0.1;
      }
      continue;
    }
    if (f_alpha == f0) return FlatSearch(ctx, f0, slope0, gmax, alpha);

    // Doubling probe and a parabola through 0, alpha and 2 alpha.
    MoveAlongDirection(ctx.Shape(), ctx.Iterate(), 2.0 * alpha);
    if (!EvaluateObjectiveSlot(ctx)) {
      if (alpha > kMoveResolution) continue;
      return kFallbackEvaluation;
    }
    const double f_double = ctx.Iterate().f;
    double step = alpha;
    if (f_double < f_alpha) {
      // The longer step lowers f further still: take it (x and f are there).
      step = 2.0 * alpha;
    } else {
      const double X = f0 + 2.0 * (f_alpha - f0) - f_double;
      // Stationary point of the parabola, with 0 standing for a straight line. For alpha = 0.1 and
      // values 5, 4 and 4, X is -1 and L is -0.05 * 3 / -1 = 0.15; it is used only if f there is
      // below f_alpha.
      const double L = std::fabs(X) <= kStepSearchZero
                           ? 0.0
                           : -0.5 * alpha * ((f_double - f0) - 4.0 * (f_alpha - f0)) / X;
      bool parabola = false;
      if (L > kStepSearchZero && L < 2.0 * alpha && MoveAndCheck(ctx.Shape(), ctx.Iterate(), L) &&
          EvaluateObjectiveSlot(ctx) && ctx.Iterate().f < f_alpha) {
        parabola = true;
        step = L;
      }
      if (!parabola) {
        // The probes left x and f at another point, so alpha has to be evaluated again before its
        // gradient is taken.
        MoveAlongDirection(ctx.Shape(), ctx.Iterate(), alpha);
        if (!EvaluateObjectiveSlot(ctx)) return kFallbackNoMove;
      }
    }
    if (!EvaluateGradientSlot(ctx)) {
      if (alpha > kMoveResolution) continue;
      return kFallbackEvaluation;
    }
    NormProjectedGradient(ctx.Shape(), ctx.Settings(), ctx.Iterate(), ctx.ActiveSet(), ctx.Progress());
    ctx.Progress().stepLength = step;
    return 0;
  }
}

}  // namespace kestrel::optimizer
