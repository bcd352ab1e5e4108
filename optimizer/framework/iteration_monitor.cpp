/*
 * Decides after an optimiser step whether the run goes on, stops or restarts. MonitorIteration
 * prints the history, derives the compared quantities once, then picks a result from the driver's
 * code, the evaluation state or the termination tests. A stop may be followed by probes around the
 * point; an improvement turns it into a restart, which the iteration, call and time limits can
 * still override. The result goes through Finish into the run counters, and zero means that
 * nothing ended the run. The consecutive counts of the criteria live in the stopping rules'
 * counters, so they last between calls.
 */
#include "optimizer/framework/iteration_monitor.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "module/host/debug_assert.h"
#include "module/host/kernel.h"
#include "module/machine_constants.h"
#include "optimizer/framework/iteration_history.h"
#include "optimizer/numerics/probes.h"
#include "optimizer/techniques/run_end.h"

namespace kestrel::optimizer {

namespace {

constexpr double kRelativeFloor = machine::kSmallestNormalTimes1e4;
constexpr double kRelativeCeiling = machine::kLargestOver1e4Decimal;

// The history layout and column set of a technique.
struct HistoryLayout {
  // Both numbers are handed unchanged to printHistory, which relies on them fitting together.
  int layout;
  int columns;
};

// Nonlinear constraints change the choice only for techniques 10, 11, 14 and 15. An empty result,
// as for technique 1, means that no history is printed.
std::optional<HistoryLayout> LayoutOf(int technique, bool nonlinear) {
  switch (technique) {
    case 2:
      return HistoryLayout{11, 31};
    case 3:
    case 12:
    case 13:
    case 16:
      return HistoryLayout{21, 23};
    case 4:
    case 5:
    case 6:
      return HistoryLayout{16, 18};
    case 7:
      return HistoryLayout{16, 23};
    case 8:
      return HistoryLayout{11, 13};
    case 9:
      return HistoryLayout{11, 15};
    case 10:
    case 11:
      return nonlinear ? HistoryLayout{37, 38} : HistoryLayout{21, 23};
    case 14:
    case 15:
      return nonlinear ? HistoryLayout{29, 39} : HistoryLayout{26, 28};
    default:
      return std::nullopt;
  }
}

// Quantities the tests compare, computed once per call.
struct Measures {
  double tol = 0.0;
  // Previous minus current objective, so positive when the objective fell; DBL_MAX when no
  // comparison is made.
  double df = 0.0;
  double f_tol = 0.0;
  double g_tol = 0.0;
  double gm = 0.0;
  double c1 = 0.0;
  double c2 = 0.0;
  double c3 = 0.0;
  // The objective in the user's sign, for comparison with absConv.
  double f_abs = 0.0;
};

Measures Derive(const ProblemShape& shape, const TechniqueSettings& settings, const StoppingRules& stopping,
                const IterateState& iterate, const ActiveSetState& activeSet,
                const ProgressMeasures& progress, int code) {
  Measures m;
  const bool nonlinear = shape.hasNonlinear != 0;
  const bool start = code == hook::kBeforeFirstIteration;
  m.tol = EffectiveFeasibilityTol(settings, activeSet);
  const double f_ref = nonlinear || start ? iterate.f : progress.fPrevious;
  // DBL_MAX keeps the difference from counting as a small change or as a rise where there is no
  // usable previous value.
  m.df = nonlinear || start ? DBL_MAX : progress.fPrevious - iterate.f;
  // fSize is a lower bound on the scale, so the relative tolerances do not shrink to nothing near
  // a zero objective. With f_ref = -200, fSize = 1 and fConv = 1e-6, f_tol is 2e-4; with f_ref = 0
  // it is 1e-6.
  const double scale = std::max(std::fabs(f_ref), stopping.fSize);
  m.f_tol = stopping.fConv * scale;
  m.g_tol = stopping.gConv * scale;
  m.gm = nonlinear ? progress.lagrangianGradientMax : progress.maxProjGradient;
  // At the start these three are not taken from the progress fields; DBL_MAX makes the tests on
  // them fail for ordinary tolerances.
  m.c1 = start ? DBL_MAX : std::fabs(progress.slope);
  m.c2 = start ? DBL_MAX : progress.gradientMeasure;
  m.c3 = start ? DBL_MAX : progress.levMarCriterion;
  m.f_abs = shape.objectiveSense != 0 ? -iterate.f : iterate.f;
  return m;
}

// Counts one evaluated criterion; returns the updated result.
class Tests {
 public:
  // The counters of the stopping rules, when the run keeps any.
  explicit Tests(const StoppingRules& stopping) : counters_(stopping.convergenceCounters) {}
  // Without counters a criterion that holds sets the result at once. With them it must hold on
  // consecutive evaluations: if 3 are required, the outcomes yes, yes, no, yes give counts 1, 2,
  // 0, 1 and no result. The first flag resets the result but not the running counts.
  void Count(int criterion, bool holds, bool first = false) {
    if (first) result_ = 0;
    if (counters_ == nullptr) {
      if (holds) result_ = criterion;
      return;
    }
    std::int32_t& running = counters_->Running(criterion);
    if (!holds) {
      running = 0;
      return;
    }
    ++running;
    // A required count below 1 is treated as 1. A later criterion overwrites an earlier one, so
    // the order of the Count calls decides which code is reported when several hold.
    if (running >= std::max<std::int32_t>(1, counters_->Required(criterion))) result_ = criterion;
  }
  int result() const { return result_; }

 private:
  // Null when the run keeps no counts. The counts belong to the stopping rules and outlive this
  // object, which is made anew for each call.
  ConvergenceCounters* counters_;
  int result_ = 0;
};

// Divides by the largest change before squaring, so that squares of very large or small changes do
// not overflow or vanish. Changes of 3e200 and 4e200 give ratios 0.75 and 1, a root of 1.25 and
// the result 5e200. Without any change it returns early and avoids 0/0.
double EuclideanChange(const ProblemShape& shape, const IterateState& iterate) {
  double scale = 0.0;
  for (int i = 0; i < shape.paramCount; ++i)
    scale = std::max(scale, std::fabs(iterate.x[i] - iterate.xSaved[i]));
  if (scale == 0.0) return 0.0;
  double sum = 0.0;
  for (int i = 0; i < shape.paramCount; ++i) {
    const double r = (iterate.x[i] - iterate.xSaved[i]) / scale;
    sum += r * r;
  }
  return scale * std::sqrt(sum);
}

// The termination tests. Returns the result, or sets `rose` when the
// objective rose by more than ABSFCONV.
int RunTests(const ProblemShape& shape, const TechniqueSettings& settings, const StoppingRules& stopping,
             const IterateState& iterate, const ProgressMeasures& progress, int code, const Measures& m,
             bool& rose) {
  Tests tests(stopping);
  const bool start = code == hook::kBeforeFirstIteration;
  const bool nonlinear = shape.hasNonlinear != 0;
  if (settings.technique == 14 || settings.technique == 15) {
    if (nonlinear) {
      tests.Count(termination::kAbsXConv, progress.rho <= stopping.absXConv, true);
      return tests.result();
    }
    // The rise is checked before any counting, so the running counts stay as they were. With
    // absFConv = 0.1, going from 5 to 5.2 gives df = -0.2 and reports a rise; going to 5.05 does
    // not, and satisfies the absolute test below.
    if (m.df < -stopping.absFConv) {
      rose = true;
      return termination::kObjectiveRose;
    }
    tests.Count(termination::kAbsFConv, m.df <= stopping.absFConv, true);
    if (!start) {
      tests.Count(termination::kAbsXConv,
                  progress.stepLength <= stopping.absXConv || progress.maxProjGradient <= stopping.absXConv);
      tests.Count(termination::kXConv, RelativeParameterChange(shape, stopping, iterate) <= stopping.xConv);
    }
    tests.Count(termination::kFConv, m.df <= m.f_tol);
    tests.Count(termination::kFConv2, m.c1 <= stopping.fConv2);
    return tests.result();
  }
  if (nonlinear) {
    // A small gradient counts here only if the constraint violation is also within the feasibility
    // tolerance; the two tests after it do not look at the violation.
    tests.Count(termination::kAbsGConv, m.gm <= stopping.absGConv && progress.maxViolation <= m.tol, true);
    tests.Count(termination::kGConv, m.c1 <= m.g_tol);
    tests.Count(termination::kFConv2, m.c1 <= stopping.fConv2);
    return tests.result();
  }
  if (m.df < -stopping.absFConv) {
    rose = true;
    return termination::kObjectiveRose;
  }
  tests.Count(termination::kAbsFConv, m.df <= stopping.absFConv, true);
  tests.Count(termination::kAbsGConv, m.gm <= stopping.absGConv);
  if (!start) tests.Count(termination::kAbsXConv, EuclideanChange(shape, iterate) <= stopping.absXConv);
  tests.Count(termination::kFConv, m.df <= m.f_tol);
  if (!start) {
    // The relative gradient test uses a different measure for techniques 13 and 8; the others use
    // the absolute slope.
    const double measure = settings.technique == 13 ? progress.gradientMeasure
                                                    : (settings.technique == 8 ? m.c3 : m.c1);
    tests.Count(termination::kGConv, measure <= m.g_tol);
    tests.Count(termination::kXConv, RelativeParameterChange(shape, stopping, iterate) <= stopping.xConv);
  }
  if (shape.leastSquares != 0) {
    // Half the criterion is compared, so fConv2 = 0.01 is met by a value of 0.02.
    tests.Count(termination::kFConv2, stopping.fConv2 >= 0.5 * (settings.technique == 8 ? m.c3 : m.c1));
    if (settings.technique >= 2 && settings.technique <= 8)
      tests.Count(termination::kGConv2, m.c2 <= stopping.gConv2);
  }
  return tests.result();
}

bool CallLimitReached(const StoppingRules& stopping, const RunCounters& counters) {
  return counters.funcCallCount >= stopping.maxFunc;
}

// The history and probes of the optimiser; no start repair, the host's clock.
const MonitorServices kBuiltInServices{&PrintIterationHistory, nullptr, &ProbeByPerturbation,
                                       &ProbeByNegativeCurvature, nullptr};

// Probes after a stop; returns true when the point was improved.
bool ProbesImproved(const SolverParts& run, int code, double tol) {
  const MonitorServices* services = run.Slots().monitorServices != nullptr ? run.Slots().monitorServices
                                                                           : &kBuiltInServices;
  // The repair is tried before the evaluation mode is changed, so its early return has nothing to
  // restore. Here a result of zero or more means success.
  if (run.Shape().hasNonlinear != 0 && run.Progress().maxViolation > 0.001 &&
      services->repairInfeasibleStart != nullptr && services->repairInfeasibleStart(run, 1) >= 0) {
    return true;
  }
  const EvalMode saved_mode = run.Counters().evalMode;
  run.Counters().evalMode = eval_mode::kProbe;
  bool improved = false;
  // The two probes report success in opposite ways: nonzero from the perturbation probe, zero from
  // the negative curvature probe. The second runs only if the first brought nothing and the
  // violation is below the tolerance.
  if (services->probeByPerturbation != nullptr &&
      services->probeByPerturbation(run, code == hook::kBeforeFirstIteration ? 0 : 1) != 0) {
    improved = true;
  } else if (tol > run.Progress().maxViolation && services->probeByNegativeCurvature != nullptr &&
             services->probeByNegativeCurvature(run, 1) == 0) {
    improved = true;
  }
  run.Counters().evalMode = saved_mode;
  return improved;
}

// A limit replaces the result passed in, including a restart after a successful probe. The clock
// is read only when a time limit is set, that is, when maxTime is below DBL_MAX.
int Limits(const StoppingRules& stopping, const RoutineSlots& slots, const RunCounters& counters,
           const ProgressMeasures& progress, int r) {
  if (counters.iterationCount >= stopping.maxIter || CallLimitReached(stopping, counters))
    return termination::kIterationOrCallLimit;
  if (stopping.maxTime < DBL_MAX) {
    const double now = slots.monitorServices != nullptr && slots.monitorServices->clock != nullptr
                           ? slots.monitorServices->clock()
                           : HostClock();
    if (now - progress.startTime > stopping.maxTime) return termination::kTimeLimit;
  }
  return r;
}

void MaybeSwitchToCentral(TechniqueSettings& settings, const StoppingRules& stopping, int code,
                          const Measures& m) {
  const double factor = settings.fdSwitchToCentral;
  if (settings.fdCode == 0 || !(factor > 0.0) || code == hook::kBeforeFirstIteration) return;
  if (settings.technique == 14 || settings.technique == 15 || settings.technique == 16) return;
  // Switches once a measure comes within factor times its tolerance: with factor 100 and absGConv
  // 1e-5, a gradient of 1e-3 is enough. The bound for the slope is never below 1e-6. Technique 8
  // uses gConv without the objective's scale.
  const double g = settings.technique == 8 ? stopping.gConv : m.g_tol;
  if (factor * stopping.absGConv >= m.gm || std::max(1e-6, factor * g) >= m.c1) {
    settings.fdCode = SwitchToCentralDifferences(settings.fdCode);
  }
}

// Clears the active set change only when the run goes on. The history call has already read it by
// then for its markers.
int Finish(ActiveSetState& activeSet, RunCounters& counters, int r) {
  if (r == 0) activeSet.activeSetChange = 0;
  counters.returnCode = r;
  return r;
}

}  // namespace

double RelativeParameterChange(const ProblemShape& shape, const StoppingRules& stopping,
                               const IterateState& iterate) {
  double largest = 0.0;
  for (int i = 0; i < shape.paramCount; ++i) {
    const double d = std::fabs(iterate.x[i] - iterate.xSaved[i]);
    const double s = std::max({std::fabs(iterate.x[i]), std::fabs(iterate.xSaved[i]), stopping.xSize});
    double q = 0.0;
    // The scale is the largest of both values and xSize. A move from 10 to 10.1 with xSize = 0
    // gives 0.1 / 10.1, about 0.0099. At or below the floor nothing is divided, so a parameter
    // that stays at zero gives 0 and not 0/0.
    if (s > kRelativeFloor) {
      q = (s < 1.0 && d > 1.0 && d > kRelativeCeiling * s) ? DBL_MAX : d / s;
    } else {
      q = d > kRelativeFloor ? DBL_MAX : 0.0;
    }
    largest = std::max(largest, q);
  }
  return largest;
}

// Works on the four lowest decimal digits: 1 becomes 2 in each place, and 3 becomes 4 in the
// thousands place only. Higher digits are added back unchanged, so 13101 becomes 14202 and 1003
// becomes 2003. A second call changes nothing more.
int SwitchToCentralDifferences(int fdCode) {
  int result = 0;
  int scale = 1;
  for (int digit_index = 0; digit_index < 4; ++digit_index, scale *= 10) {
    const int digit = (fdCode / scale) % 10;
    int switched = digit;
    if (digit == 1) switched = 2;
    if (digit_index == 3 && digit == 3) switched = 4;
    result += switched * scale;
  }
  return result + (fdCode / 10000) * 10000;
}

int StandardIterationHooks::AtIteration(const IterationParts& run, int code) {
  // The hooks monitor the context they were bound to and no other.
  KESTREL_ASSERT(&run.Iterate() == &run_.Iterate() && &run.Counters() == &run_.Counters());
  return MonitorIteration(run_, tables_, code);
}

int MonitorIteration(const SolverParts& run, TableOutputs& tables, int code) {
  // A service set given by the caller replaces the built-in one as a whole: a null printHistory in
  // it means no history, not the built-in printing.
  const MonitorServices& services = run.Slots().monitorServices != nullptr ? *run.Slots().monitorServices
                                                                           : kBuiltInServices;
  if (run.Settings().printLevel != 0.0 && services.printHistory != nullptr) {
    if (const std::optional<HistoryLayout> layout = LayoutOf(run.Settings().technique,
                                                             run.Shape().hasNonlinear != 0)) {
      services.printHistory(OutputOf(run, tables), code, layout->layout, layout->columns);
    }
  }
  const Measures m = Derive(run.Shape(), run.Settings(), run.Stopping(), run.Iterate(), run.ActiveSet(),
                            run.Progress(), code);
  const bool all_fixed = run.ActiveSet().activeBoundCount + run.ActiveSet().activeLinearCount ==
                         run.Shape().paramCount;
  int r = 0;
  bool stopped = false;  // continue at the stop processing (probes)

  // A driver's failure code is passed through even when every parameter is
  // fixed: 10 would report a failure as convergence.
  if (code < 0) {
    // A stop at the function-call limit ends with the limit code, whatever
    // the last evaluation reported; probing would only meet the limit again.
    if (CallLimitReached(run.Stopping(), run.Counters()))
      return Finish(run.ActiveSet(), run.Counters(),
                    PendingCriterionOr(run.Stopping(), termination::kIterationOrCallLimit));
    r = PendingCriterionOr(run.Stopping(), code);
    stopped = true;
  } else if (all_fixed && code != hook::kBeforeFirstIteration) {
    r = termination::kAllFixed;
    stopped = true;
  } else if (!(run.Counters().evalError == 0)) {
    // At the call limit the run ends at once, since probing would need further evaluations.
    if (CallLimitReached(run.Stopping(), run.Counters())) {
      return Finish(run.ActiveSet(), run.Counters(),
                    PendingCriterionOr(run.Stopping(), termination::kIterationOrCallLimit));
    }
    r = termination::kEvaluationFailure;
    stopped = true;
  } else if (code != hook::kCheckOnly) {
    // Skipped tests leave the result at zero, and the limits below still apply. For techniques
    // other than 16 a negative skipTests counts only if the objective fell: with -1, a step from 5
    // to 4 skips, while an unchanged objective is tested.
    const bool skip = run.Settings().technique == 16 ? run.ActiveSet().skipTests != 0
                                                     : (run.ActiveSet().skipTests < 0 && m.df > DBL_MIN);
    if (!skip) {
      if (code > 0 && code != hook::kBeforeFirstIteration &&
          run.Progress().stepLength >= run.Settings().hugeStep) {
        ++run.Counters().largeStepWarnings;
      }
      // Compared in the user's sign: when maximising with absConv = 100, an internal value of -101
      // becomes 101 and stops the run. This stop does not wait for minIter.
      if (run.Shape().objectiveSense != 0 ? m.f_abs >= run.Stopping().absConv
                                          : m.f_abs <= run.Stopping().absConv) {
        r = termination::kAbsConv;
        stopped = true;
      } else {
        bool rose = false;
        r = RunTests(run.Shape(), run.Settings(), run.Stopping(), run.Iterate(), run.Progress(), code, m,
                     rose);
        // A rise stops the run even before minIter iterations. Other results are dropped until
        // then, although their consecutive counts have already advanced.
        if (rose) {
          stopped = true;
        } else if (run.Stopping().minIter > run.Counters().iterationCount) {
          r = 0;
        } else {
          stopped = r != 0;
        }
      }
    }
  }

  if (stopped) {
    // Probing is open to codes from -10 to 10, and needs either a failed evaluation or a probe
    // step that has been set. Otherwise the stop is final.
    const bool probes = std::abs(code) <= 10 &&
                        (!(run.Counters().evalError == 0) || !IsUnset(run.Settings().probeStep));
    if (!(probes && ProbesImproved(run, code, m.tol))) {
      return Finish(run.ActiveSet(), run.Counters(), r);
    }
    r = termination::kRestart;
  }
  r = Limits(run.Stopping(), run.Slots(), run.Counters(), run.Progress(), r);
  // The switch is considered after the limits and only for a run that goes on, so it affects later
  // gradients and not this decision.
  if (r == 0) MaybeSwitchToCentral(run.Settings(), run.Stopping(), code, m);
  return Finish(run.ActiveSet(), run.Counters(), r);
}

}  // namespace kestrel::optimizer
