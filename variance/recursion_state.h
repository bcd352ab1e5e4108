#pragma once
// The state that carries the conditional-variance recursion of a
// GARCH-family model from row to row, and the limits its steps enforce.
//
//   arch window      A entries; entry i holds lag i + 1: e^2 for the GARCH
//                    type, e for the other types, or the missing value
//   variance window  L = max(A, G) entries; entry i holds h of lag i + 1 once
//                    a step has finished, so entry 0 is the newest h_t
//   residual ring    M entries of past structural residuals u, written by
//                    the caller after each step; lag l is at P - l when
//                    P >= l, else at P + M - l (P in [0, M])
//   gap counter      1 when the ARCH window held no missing entry at the last
//                    step, else one more than at the step before
//
// The coefficient tables by lag (index 0 unused) are filled once per pass
// by the pre-sample routine so that a step looks up alpha(d), psi(d) and
// beta(d) without searching the lag lists.
#include <cstdint>
#include <span>
#include <vector>

#include "kernels/vector_kernels.h"
#include "module/machine_constants.h"
#include "variance/parameter_layout.h"

namespace kestrel::variance {

// Limits of the recursion.
inline constexpr double kSmallestVariance = machine::kUnitRoundoffTimes1e4Decimal;
inline constexpr double kLargestVariance = 1e12;
inline constexpr double kSmallestExpArgument = -708.3964185;
inline constexpr double kLargestExpArgument = machine::kLogLargest;
// Below this a variance or a scale counts as zero (about 2^-510).
inline constexpr double kTinyPositive = machine::kRootSmallestNormalTenDigits;
// About 2^512: squares of values at or above it overflow.
inline constexpr double kSquareLimit = machine::kRootLargest;
// About 2^505: an innovation beyond it is refused by the likelihood.
inline constexpr double kInnovationLimit = machine::kRootLargestOver1e2Decimal;
// E|z| of a standard normal z: sqrt(2 / pi).
inline constexpr double kExpectedAbsNormal = 0.7978845608028654;
// The EGARCH pre-sample variance when the start-up variance is not positive.
inline constexpr double kEgarchFloorVariance = 1e-6;

// True when x lies in [lo, hi]; NaN (and so the missing value) never does.
inline bool InClosedRange(double x, double lo, double hi) { return x >= lo && x <= hi; }

struct RecursionState {
  std::vector<double> arch_window;      // A
  std::vector<double> variance_window;  // L
  std::vector<double> residual_ring;    // M
  std::int32_t gap_counter = 1;
  // Coefficients by lag, L + 1 entries each (0 where the lag is not in the list).
  std::vector<double> alpha_by_lag;
  std::vector<double> psi_by_lag;
  std::vector<double> beta_by_lag;

  // Sizes every vector for the model; nothing is allocated afterwards.
  void Size(const VarianceModelSettings& settings);
  // True when an ARCH-window entry is missing.
  bool ArchWindowIncomplete() const {
    for (const double x : arch_window) {
      if (IsMissingValue(x)) return true;
    }
    return false;
  }
};

// The optional work vector of a pass that wants prediction-error variances:
// 2 + M (M + 1) / 2 + 2 M doubles, M the largest AR lag. Element 0 receives
// the row's conditional prediction-error variance and element 1 its
// predicted residual; then the packed covariance of the AR state's
// prediction errors and the state's mean, carried from row to row (zero at
// the start of a pass: ResetPredictionWork), and scratch.
inline std::size_t PredictionWorkSize(const VarianceModelSettings& settings) {
  const auto order = static_cast<std::size_t>(settings.LargestArLag());
  return 2 + order * (order + 1) / 2 + 2 * order;
}

}  // namespace kestrel::variance
