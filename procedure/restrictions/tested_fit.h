#pragma once
// The fit a TEST hypothesis is evaluated on, in KESTREL and MERLIN alike.
#include <cstdint>
#include <functional>
#include <span>

#include "estimation/linear_restrictions.h"
#include "tables/fit_summary.h"

namespace kestrel {

// The LR and LM statistics of one hypothesis from a restricted fit of the
// model (a GARCH model on the default optimisation engine); missing values
// where they could not be formed.
struct LikelihoodTestValues {
  double lr = 0;
  double lr_p = 0;
  double lm = 0;
  double lm_p = 0;
};
using LikelihoodTestHook =
    std::function<LikelihoodTestValues(const LinearHypothesis& hypothesis, int number)>;

// Where a fit left a parameter whose estimate has variance 0, so that a
// TEST naming it cannot be formed there: a likelihood fit held it at a
// bound of its range, or the least-squares sweep left its column out as a
// linear combination of the others.
enum class ParameterHold : std::uint8_t { kFree, kAtBound, kLeftOut };

// The regression coefficients (every design column but the response,
// intercept included), the packed inverse cross products whose leading
// block belongs to them, and the fit's error variance and degrees of
// freedom. The final fit of a model with autoregressive errors hands in the
// whitened regression's estimates and its swept matrix (under ULS and ML
// the joint one, whose regression block carries the AR parameters'
// uncertainty).
struct TestedFit {
  std::span<const double> parameters;
  std::span<const double> inverse;
  double mse = 0;
  std::int32_t error_df = 0;
  // Set when the fit can be restricted to compute LR and LM; empty: those
  // statistics are missing (message 328/657).
  LikelihoodTestHook likelihood_tests = {};
  // The least-squares stage, which every model's tests pass first: the
  // model's later fit (autoregressive errors, GARCH, HETERO) tests again.
  bool least_squares = false;
  // The estimation the fit's report is headed by: a model's tests run on
  // two fits (least squares, then the final one), and a message about a
  // TEST names the one it is for.
  EstimationTitle title = EstimationTitle::kOrdinaryLeastSquares;
  // Per position of `parameters`: where the fit left the parameter; empty
  // when the fit does not say (a parameter whose variance is exactly 0 is
  // then taken as held by the model's restrictions).
  std::span<const ParameterHold> holds = {};
  // The positions (of `parameters`, `inverse` and `holds`) begin with the
  // intercept's place, which NOINT leaves out of the hypotheses; false: a
  // likelihood fit's own vector, which under NOINT has no such place.
  bool intercept_place = true;
};

}  // namespace kestrel
