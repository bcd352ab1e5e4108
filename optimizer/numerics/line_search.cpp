/*
 * Finds a step length t along a fixed direction from the saved base point, in two variants. One
 * uses golden sections and, when derivatives are in use, the slope; the other also demands that
 * the general constraint violation does not grow. Both start from a chosen initial step, shrink it
 * while the objective cannot be evaluated, expand it while it improves, and otherwise narrow down.
 * Trials move x and overwrite f, so a search that tried points must end in Accept or Fail, which
 * leave the iterate at the accepted or the base point. The result is 0 for success, including no
 * step, and 1 for failure.
 */
#include "optimizer/numerics/line_search.h"

#include <algorithm>
#include <cmath>

#include "module/machine_constants.h"
#include "optimizer/context/array_views.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/reduced_space.h"
#include "optimizer/numerics/step_direction.h"
#include "optimizer/numerics/violation.h"

namespace kestrel::optimizer {

namespace {

constexpr double kStepUnderflow = machine::kSmallestNormalTimes1e4;
constexpr double kWidthFloor = machine::kUnitRoundoffSquaredDecimal;
// These limits are compared with a single counter per search, so rounds spent on expansion shorten
// the narrowing that follows.
constexpr int kExpansionLimit = 8;
constexpr int kGoldenLimit = 16;
constexpr int kBoundedLimit = 10;

// Maximum step of one search: the feasible step, capped by MAXSTEP for the
// first line searches (an unset cap leaves it unchanged).
double MaximumStep(const TechniqueSettings& settings, const RunCounters& counters,
                   const ProgressMeasures& progress) {
  double tmax = progress.maxFeasibleStep;
  // The searches raise the count before asking, so a setting of 3 caps searches 1 to 3.
  if (counters.lineSearchCount <= settings.cappedSearchCount && !std::isnan(settings.maxStepCap)) {
    tmax = std::min(tmax, settings.maxStepCap);
  }
  return tmax;
}

// One trial point: x = x0 + t d, then the objective.
struct Trial {
  EvaluationParts run;
  // Negative, so that no real step matches before the first trial.
  double last_t = -1.0;
  bool operator()(double t, double& f) {
    MoveAlongDirection(run.Shape(), run.Iterate(), t);
    last_t = t;
    const bool ok = EvaluateObjectiveSlot(run);
    // A failed evaluation reads as a huge value, so callers that ignore the returned flag still
    // reject the point.
    f = ok ? run.Iterate().f : DBL_MAX;
    return ok;
  }
};

// A failed search leaves x and f as at its base point and no step taken.
void RestoreBasePoint(const ProblemShape& shape, IterateState& iterate, ProgressMeasures& progress,
                      double f0) {
  iterate.f = f0;
  progress.stepLength = 0.0;
  for (int i = 0; i < shape.paramCount; ++i) iterate.x[i] = iterate.xSaved[i];
}

// Run brackets a minimum by doubling steps and Golden narrows the bracket, with an optional
// parabola step once the decrease is large. The members carry the base values, the tolerance and
// the shared round counter k_ between the phases, so an object serves one search.
class GoldenSearch {
 public:
  explicit GoldenSearch(const SolverParts& run) : run_(run), trial_{run} {}

  int Run() {
    ++run_.Counters().lineSearchCount;
    tmax_ = MaximumStep(run_.Settings(), run_.Counters(), run_.Progress());
    f0_ = run_.Iterate().f;
    gradient_mode_ = run_.Settings().derivativeLevel != 0;
    if (tmax_ <= kStepUnderflow) return NoStep();
    double slope = 0.0;
    if (gradient_mode_) {
      // The starting norm is kept so that Fail can put it back after a gradient at a trial point
      // has replaced it.
      g0_ = NormProjectedGradient(run_.Shape(), run_.Settings(), run_.Iterate(), run_.ActiveSet(),
                                  run_.Progress());
      const int n = run_.Shape().paramCount;
      slope = DotFreeComponents(run_.Shape(), run_.ActiveSet(), Leading(run_.Work().reducedDirection, n),
                                Leading(run_.ActiveSet().reducedGradient, n),
                                Leading(run_.Iterate().direction, n),
                                Leading(run_.Iterate().gradientSaved, n));
      // A clearly rising direction is a failure, while a slope of practically zero counts as
      // success without a step.
      if (slope > kStepUnderflow) return Fail();
      if (slope > -kStepUnderflow) return NoStep();
      // A precision of 0.06 gives c = 0.03, one of 0.4 gives 0.1. The slope is negative here, so
      // the rate comes out positive.
      const double c = run_.Settings().lsPrecision < 0.2 ? 0.5 * run_.Settings().lsPrecision : 0.1;
      decrease_rate_ = -c * slope;
    }
    const double t0 = ChooseInitialStep(run_.Shape(), run_.Settings(), run_.Iterate(), run_.Counters(),
                                        run_.Progress(), slope);
    if (t0 <= kStepUnderflow) return NoStep();
    tol_ = 0.001 * t0;
    return FirstTrial(t0);
  }

 private:
  int NoStep() {
    run_.Progress().stepLength = 0.0;
    return 0;
  }

  // Cuts the step tenfold until the objective can be evaluated. No decrease means the overshoot
  // lies in (0, t); a decrease close to the maximum step is taken at once.
  int FirstTrial(double t) {
    double f = 0.0;
    while (!trial_(t, f)) {
      t *= 0.1;
      if (t < kStepUnderflow) return Fail();
    }
    if (f >= f0_) return Golden(0.0, f0_, t);
    if (t >= 0.9 * tmax_) return Accept(t, f);
    return Expand(t, f, t);
  }

  // The increment u doubles each round, so a first step of 1 is followed by trials at 2, 4 and 8
  // until f rises or the maximum is reached.
  int Expand(double t, double ft, double u) {
    for (;;) {
      if (t >= tmax_) return MaximumStepPhase(a_);
      a_ = t;
      const double fa = ft;
      const double next = std::min(tmax_, t + u);
      double f_next = 0.0;
      // The longer step left x at a point without a value, so the last good step is evaluated
      // again before it is accepted.
      if (!trial_(next, f_next)) {
        double f = 0.0;
        if (trial_(t, f) && f <= f0_) return Accept(t, f);
        return Fail();
      }
      u *= 2.0;
      if (f_next >= fa) return Golden(a_, fa, next);
      ++k_;
      t = next;
      ft = f_next;
      if (k_ > kExpansionLimit || next >= run_.Settings().hugeStep) return Accept(next, f_next);
    }
  }

  // Reached when the clipped last step still improved; a is the step before it and serves as the
  // fallback.
  int MaximumStepPhase(double a) {
    double f = 0.0;
    trial_(tmax_, f);
    if (f <= f0_) return Accept(tmax_, f);
    if (trial_(a, f) && f <= f0_) return Accept(a, f);
    return Fail();
  }

  // Holds two inner points p < q of a bracket of width w starting at a. Each round keeps one of
  // them and evaluates one new point, which works only if kGoldenSmall equals both the square of
  // kGoldenLarge and 1 - kGoldenLarge.
  int Golden(double a, double fa, double b) {
    ++k_;
    double w = b - a;
    double p = a + kGoldenSmall * w;
    double fp = 0.0;
    if (!trial_(p, fp)) return Fail();
    double q = a + kGoldenLarge * w;
    double fq = 0.0;
    if (!trial_(q, fq)) return Fail();
    for (;;) {
      ++k_;
      w *= kGoldenLarge;
      // Keep the left part: the old p becomes the new q. A value at p above the left end also
      // points to the left.
      if (fq > fp || fp > fa) {
        q = p;
        fq = fp;
        p = a + kGoldenSmall * w;
        if (!trial_(p, fp)) return Fail();
      } else {
        a = p;
        fa = fp;
        p = q;
        fp = fq;
        q = std::min(tmax_, a + kGoldenLarge * w);
        if (!trial_(q, fq)) return Fail();
        // Having been pushed against the maximum step, the search cannot move further right, so
        // this point decides.
        if (q >= tmax_) return fq <= f0_ ? Accept(q, fq) : Fail();
      }
      const double fmin = std::min(fp, fq);
      const double best = fq > fp ? p : q;
      // A narrow bracket or many rounds end the search, but only with a value no worse than the
      // base.
      if (fmin <= f0_ && (w <= tol_ || k_ > kExpansionLimit)) return Accept(best, fmin);
      // With derivatives the required drop grows with the step, in proportion to the starting
      // slope. Without them it is a tenth of |f0|: from 50 the value must fall below 45.
      const bool large_decrease = gradient_mode_ ? fmin < f0_ - decrease_rate_ * best
                                                 : fmin < f0_ - 0.1 * std::fabs(f0_);
      if (large_decrease) return Interpolate(p, q, fp, fq, best, fmin);
      if (k_ > kGoldenLimit || w < kWidthFloor) return Fail();
    }
  }

  // Tries the vertex of the parabola through steps 0, p and q, and only when p is the better inner
  // point. With p = 1, q = 2 and values 1.44, 0.04, 0.64, d is -2 and the vertex is -0.5 * 4.8 /
  // -2 = 1.2.
  int Interpolate(double p, double q, double fp, double fq, double best, double fmin) {
    if (fmin >= f0_ || fq <= fmin || q <= best) return Accept(best, fmin);
    // Fallback step for when the parabola is degenerate or its vertex lies outside (0, q).
    double t = (p + q) / 3.0;
    if (p > 0.0) {
      const double d = q * fp + (p - q) * f0_ - p * fq;
      if (std::fabs(d) > DBL_MIN) {
        const double t_star = -0.5 * ((f0_ - fp) * q * q + (fq - f0_) * p * p) / d;
        if (t_star > 0.0 && t_star < q) t = t_star;
      }
    }
    if (t <= 0.0 || t >= q || t == p) return Accept(best, fmin);
    double f = 0.0;
    if (!trial_(t, f)) return Fail();
    if (f <= fmin) return Accept(t, f);
    // The trial at t moved x, so the better point is evaluated again before it is accepted.
    if (!trial_(best, f)) return Fail();
    return Accept(best, f);
  }

  int Accept(double t, double f) {
    if (f > f0_) return Fail();
    run_.Iterate().f = f;
    run_.Progress().stepLength = t;
    MoveAlongDirection(run_.Shape(), run_.Iterate(), t);
    if (gradient_mode_) {
      // The objective is run again when the last trial was at another step, so that the gradient
      // call follows an evaluation at the accepted point. f is then reset to the value the search
      // compared.
      if (trial_.last_t != t) EvaluateObjectiveSlot(run_);
      run_.Iterate().f = f;
      if (!EvaluateGradientSlot(run_)) return Fail();
      NormProjectedGradient(run_.Shape(), run_.Settings(), run_.Iterate(), run_.ActiveSet(), run_.Progress());
    }
    // Applies only when the fifth search succeeds; later searches leave the factor alone.
    if (run_.Counters().lineSearchCount == 5) run_.Settings().stepFactor = 1.0;
    return 0;
  }

  int Fail() {
    RestoreBasePoint(run_.Shape(), run_.Iterate(), run_.Progress(), f0_);
    if (gradient_mode_) run_.Progress().maxProjGradient = g0_;
    return 1;
  }

  // The handle is const, but its accessors give out modifiable parts, and the results are written
  // through them.
  const SolverParts run_;
  Trial trial_;
  double tmax_ = 0.0;
  double f0_ = 0.0;
  double g0_ = 0.0;
  double tol_ = 0.0;
  double decrease_rate_ = 0.0;
  double a_ = 0.0;
  int k_ = 0;
  bool gradient_mode_ = false;
};

// Accepts a point only if neither the objective nor the largest general violation exceeds its
// starting value. It keeps no bracket: a rejected point starts a plain sequence of shrinking
// steps.
class BoundedSearch {
 public:
  explicit BoundedSearch(const SolverParts& run) : run_(run), trial_{run} {}

  int Run() {
    ++run_.Counters().lineSearchCount;
    tmax_ = MaximumStep(run_.Settings(), run_.Counters(), run_.Progress());
    f0_ = run_.Iterate().f;
    v0_ = run_.Progress().maxViolation;
    if (tmax_ <= kStepUnderflow) return NoStep();
    const double t0 = ChooseInitialStep(run_.Shape(), run_.Settings(), run_.Iterate(), run_.Counters(),
                                        run_.Progress(), 0.0);
    if (t0 <= kStepUnderflow) return NoStep();
    floor_ = 1e-8 * t0;
    double t = t0;
    double f = 0.0;
    double v = 0.0;
    while (!Evaluate(t, f, v)) {
      t *= 0.1;
      if (t < kStepUnderflow) return Fail();
    }
    // A strict decrease is asked for here, while Acceptable also admits equal values once the
    // search is shrinking.
    if (f < f0_ && v <= v0_) {
      if (t >= 0.9 * tmax_) return Accept(t, f);
      return Expand(t, f, t);
    }
    // Not an improvement: shrink from inside (0, t), as after an overshoot.
    return Reduce(kGoldenLarge * t);
  }

 private:
  // Moves x to the trial point before measuring, so v belongs to step t; it is measured even if
  // the objective failed.
  bool Evaluate(double t, double& f, double& v) {
    const bool ok = trial_(t, f);
    v = MeasureGeneralViolation(run_, run_.ActiveSet());
    return ok;
  }
  bool Acceptable(double f, double v) const { return f <= f0_ && v <= v0_; }

  int NoStep() {
    run_.Progress().stepLength = 0.0;
    return 0;
  }

  // The increment u quadruples, so a first step of 1 leads to trials at 2, 6 and 22. The tests at
  // the end of a round come after c and fc take the new point.
  int Expand(double c, double fc, double u) {
    double a = 0.0;
    for (;;) {
      if (c >= tmax_) return MaximumStepPhase(a);
      a = c;
      const double fa = fc;
      const double next = std::min(tmax_, c + u);
      double f = 0.0;
      double v = 0.0;
      if (!Evaluate(next, f, v)) {
        if (!Evaluate(c, f, v) || !Acceptable(f, v)) return Fail();
        return Accept(c, f);
      }
      c = next;
      fc = f;
      // Restarts between the last good step a and the rejected one. The later cuts shrink towards
      // 0, not towards a, and may pass below a.
      if (f >= fa || v > v0_) return Reduce(a + kGoldenLarge * (next - a));
      if (k_ > kBoundedLimit) return Accept(next, f);
      ++k_;
      if (next >= run_.Settings().hugeStep) return Accept(next, f);
      u *= 4.0;
    }
  }

  // The step a is positive here, because Run enters the expansion only below 0.9 of the maximum
  // and a round has passed since.
  int MaximumStepPhase(double a) {
    double f = 0.0;
    double v = 0.0;
    Evaluate(tmax_, f, v);
    if (Acceptable(f, v)) return Accept(tmax_, f);
    if (!Evaluate(a, f, v) || !Acceptable(f, v)) return Fail();
    return Accept(a, f);
  }

  int Reduce(double s) {
    for (;;) {
      double f = 0.0;
      double v = 0.0;
      // Cuts after a failed evaluation do not count as rounds; the underflow bound ends them.
      if (!Evaluate(s, f, v)) {
        s *= 0.1;
        if (s < kStepUnderflow) return Fail();
        continue;
      }
      if (Acceptable(f, v)) return Accept(s, f);
      if (s <= floor_ || k_ > kBoundedLimit) return Fail();
      ++k_;
      s *= kGoldenLarge;
    }
  }

  int Accept(double t, double f) {
    run_.Iterate().f = f;
    run_.Progress().stepLength = t;
    MoveAlongDirection(run_.Shape(), run_.Iterate(), t);
    // The last trial may have been elsewhere, so the violation is measured anew at the accepted
    // point and can still reject it.
    const double v = MeasureGeneralViolation(run_, run_.ActiveSet());
    if (f > f0_ || v > v0_) return Fail();
    run_.Progress().maxViolation = v;
    // Unlike the golden search, this resets the factor after each successful search from the fifth
    // on.
    if (run_.Counters().lineSearchCount >= 5) run_.Settings().stepFactor = 1.0;
    return 0;
  }

  int Fail() {
    RestoreBasePoint(run_.Shape(), run_.Iterate(), run_.Progress(), f0_);
    run_.Progress().maxViolation = v0_;
    return 1;
  }

  const SolverParts run_;
  Trial trial_;
  double tmax_ = 0.0;
  double f0_ = 0.0;
  double v0_ = 0.0;
  double floor_ = 0.0;
  int k_ = 0;
};

}  // namespace

int SearchStepGolden(const SolverParts& run) { return GoldenSearch(run).Run(); }
int SearchStepBounded(const SolverParts& run) { return BoundedSearch(run).Run(); }

}  // namespace kestrel::optimizer
