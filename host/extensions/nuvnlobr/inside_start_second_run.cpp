#include "host/extensions/nuvnlobr/inside_start_second_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>

namespace nuvhost::nuvnlobr {

namespace {

// [low, high]: the part of [lower, upper] 1e-2 inside both bounds
// (PushedInside).
struct InsideInterval {
  double low;
  double high;
};

InsideInterval InsideOf(double lower, double upper) {
  constexpr double kBoundPush = 1e-2;
  InsideInterval inside{lower, upper};
  if (std::isfinite(lower)) {
    double push = kBoundPush * std::max(1.0, std::fabs(lower));
    if (std::isfinite(upper)) push = std::min(push, kBoundPush * (upper - lower));
    inside.low = lower + push;
  }
  if (std::isfinite(upper)) {
    double push = kBoundPush * std::max(1.0, std::fabs(upper));
    if (std::isfinite(lower)) push = std::min(push, kBoundPush * (upper - lower));
    inside.high = upper - push;
  }
  return inside;
}

// The first run converged, within its iteration limit, next to a bound its
// start lay next to.
bool WelcomesInsideStart(const BridgeEvaluator& evaluator, const ActiveSetEnd& first,
                         const EngineSettings& settings) {
  if (first.outcome.code != nuv::BridgeRunResult::kConverged || first.outcome.stopped_short ||
      first.nothing_free || !first.evaluated_any) {
    return false;
  }
  if (first.outcome.iterations >= settings.iteration_limit) return false;
  for (std::size_t j = 0; j < first.x.size(); ++j) {
    const int i = static_cast<int>(j);
    const double lower = evaluator.Lower(i);
    const double upper = evaluator.Upper(i);
    if (std::isfinite(lower) && lower == upper) continue;
    const InsideInterval inside = InsideOf(lower, upper);
    if (!(inside.low <= inside.high)) continue;
    const bool started_low = first.start[j] < inside.low;
    const bool started_high = first.start[j] > inside.high;
    if ((started_low && first.x[j] < inside.low) || (started_high && first.x[j] > inside.high)) return true;
  }
  return false;
}

// The first run's end is kept over the second's only when it is lower by
// more than the gap within which the procedure takes two maxima of a
// likelihood for one (1e-6 relative). Both ends meet the criterion, so
// within that gap neither is the better. Such a tie is typically a flat
// ridge: with ARCH1 at 0, GARCH1 and the variance constant move together
// without changing the likelihood, and where on the ridge the run stops
// decides where the procedure's search for a higher maximum of a GARCH
// model (from an end holding ARCH1 or GARCH1 at 0) starts. The second
// run's end is the one an interior start reaches; on 1,000 GARCH(1,1) BY
// groups of 500 rows keeping it left every group's log L as high as from
// an interior start alone, while keeping the first run's end left one
// group 0.6 lower.
bool ClearlyLower(double candidate, double incumbent) {
  constexpr double kSeparateMaximumGap = 1e-6;
  return incumbent - candidate > kSeparateMaximumGap * std::max(1.0, std::fabs(incumbent));
}

// The second run's iterations follow the first's in the history, numbered
// on from them (its start, no iteration, is left out); the outcome's
// engine names both runs.
void JoinHistories(EngineOutcome& first, EngineOutcome& second, bool second_kept) {
  const int offset = first.iterations;
  for (std::size_t k = 1; k < second.history.size(); ++k) {
    IterationRecord& record = second.history[k];
    record.iteration += offset;
    first.history.push_back(std::move(record));
  }
  second.history.clear();
  const std::string note = second_kept
                               ? " (run again from the start moved inside its bounds: the second run's end)"
                               : " (run again from the start moved inside its bounds: the first run's end)";
  first.engine += note;
  second.engine += note;
}

}  // namespace

double PushedInside(double x, double lower, double upper) {
  const InsideInterval inside = InsideOf(lower, upper);
  return inside.low <= inside.high ? std::clamp(x, inside.low, inside.high) : x;
}

ActiveSetEnd RunFromStartThenInside(const BridgeEvaluator& evaluator, const EngineSettings& settings,
                                    const ActiveSetRunner& run) {
  const auto started = std::chrono::steady_clock::now();
  ActiveSetEnd first = run(settings, StartPlacement::kAsGiven);
  if (!WelcomesInsideStart(evaluator, first, settings)) return first;
  EngineSettings rest = settings;
  rest.iteration_limit = settings.iteration_limit - first.outcome.iterations;
  rest.seconds_used = settings.seconds_used +
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ActiveSetEnd second = run(rest, StartPlacement::kInside);
  const int iterations = first.outcome.iterations + second.outcome.iterations;
  const bool second_kept = second.outcome.code == nuv::BridgeRunResult::kConverged &&
                           !second.outcome.stopped_short && !ClearlyLower(first.objective, second.objective);
  JoinHistories(first.outcome, second.outcome, second_kept);
  if (second_kept) second.outcome.history = std::move(first.outcome.history);
  ActiveSetEnd kept = second_kept ? std::move(second) : std::move(first);
  kept.outcome.iterations = iterations;
  return kept;
}

}  // namespace nuvhost::nuvnlobr
