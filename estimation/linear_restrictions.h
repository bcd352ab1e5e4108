#pragma once
// Numbers of linear hypotheses L b = c on a fitted parameter vector: whether
// a set of restriction equations is consistent and independent, and the
// Wald and F statistics of a TEST hypothesis from the estimates and their
// covariance matrix.
#include <cstdint>
#include <span>
#include <vector>

#include "interface/kestrel_options.h"

namespace kestrel {

// Rows of a hypothesis: `count` equations over `parameters` coefficients,
// row-major, and one right-hand side per equation.
struct LinearHypothesis {
  int count = 0;
  int parameters = 0;
  std::vector<double> rows;  // count x parameters
  std::vector<double> rhs;   // count
  std::span<double> Row(int e) {
    return std::span<double>(rows).subspan(static_cast<std::size_t>(e) * static_cast<std::size_t>(parameters),
                                           static_cast<std::size_t>(parameters));
  }
  std::span<const double> Row(int e) const {
    return std::span<const double>(rows).subspan(
        static_cast<std::size_t>(e) * static_cast<std::size_t>(parameters),
        static_cast<std::size_t>(parameters));
  }
};

// How the equations of a restriction set stand to each other. An equation
// whose coefficients are a combination of the ones before it is dependent;
// when its right-hand side is not the same combination the set has no
// solution at all (contradictory).
struct RestrictionSystemCheck {
  std::vector<int> dependent;  // 0-based equations that add nothing
  int contradictory = -1;      // the first equation that contradicts the ones before it, or -1
};
RestrictionSystemCheck CheckRestrictionSystem(const LinearHypothesis& hypothesis);

// What the Wald and F computations read of a fit.
struct HypothesisFit {
  std::span<const double> estimates;   // b: `parameters` values
  std::span<const double> covariance;  // packed, leading `parameters` block used
  int first_position = 0;              // b[0] is row/column first_position of the matrix
  double s2 = 0;                       // error variance; missing when unknown
  bool scaled = true;                  // covariance is (X'X)^-1: divide the quadratic form by s2
  std::int32_t denominator_df = 0;
  double singular = kestrel_options::model_default::kSingular;  // SINGULAR=
};

enum class HypothesisOutcome : std::uint8_t {
  kComputed,
  kRankDeficient,  // L V L' has rank below the number of equations
  kOverflow,       // the quadratic form would overflow
  kNegative,       // the quadratic form came out negative
  kNoVariance,     // s2 missing, or a variance of the tested parameters
};

struct WaldResult {
  HypothesisOutcome outcome = HypothesisOutcome::kComputed;
  double statistic = 0;  // missing unless computed
  double p_value = 0;    // missing unless computed
  std::int32_t df = 0;
};

struct FResult {
  HypothesisOutcome outcome = HypothesisOutcome::kComputed;
  double f = 0;  // missing unless computed
  double p_value = 0;
  std::int32_t numerator_df = 0;
  std::int32_t denominator_df = 0;
  double numerator_mean_square = 0;    // missing when not known
  double denominator_mean_square = 0;  // missing for s2 = 1 (a nonlinear fit) or unknown
};

// W = (Lb - c)' (L V L')^-1 (Lb - c), divided by s2 when scaled (0 for
// s2 <= 0), with its chi-square p-value on `count` degrees of freedom.
WaldResult ComputeWaldStatistic(const LinearHypothesis& hypothesis, const HypothesisFit& fit);
// F = Q / s2 / k with Q the same quadratic form, and its p-value on
// (k, denominator df).
FResult ComputeFStatistic(const LinearHypothesis& hypothesis, const HypothesisFit& fit);

}  // namespace kestrel
