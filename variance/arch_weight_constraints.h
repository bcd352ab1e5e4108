#pragma once
// Nonnegativity of the ARCH(infinity) weights of a GARCH process (Nelson
// and Cao 1992): the one definition of that feasible set, used by the
// module's own optimiser (as nonlinear constraints and their Jacobian) and
// by the engine bridge (as its constraint callback), and after a run to
// find the constraints active at the estimates.
//
// Notation. ARCH lags a_1 < ... (q = the largest), GARCH lags g_1 < ...
// (p = the largest); alpha_i the coefficient of ARCH lag i and gamma_k that
// of GARCH lag k (0 for a lag not in its list). The conditional variance
// has the ARCH(infinity) form h_t = omega / (1 - sum gamma) + sum_j psi_j
// e^2_{t-1-j} with
//     psi_j = alpha_{j+1} + sum_{k in GARCH lags, k <= j} gamma_k psi_{j-k}.
// With h = a_1 and m = g_1 the weights psi_0 .. psi_{o-1}, o = h + m - 1,
// are ARCH coefficients themselves (psi_j = alpha_{j+1}); they are kept
// nonnegative by simple lower bounds (variance_constraint_set.h). The
// constraints here start at weight o:
//
//   p = 1:  psi_o .. psi_{q-1}                       (q - o values)
//           later weights are gamma_1 times the one before, nonnegative
//           with gamma_1 in [0, 1).
//   p = 2:  lambda - eps, S - eps, psi_o .. psi_q     (q - o + 3 values)
//           lambda the root of z^2 - gamma_1 z - gamma_2 of larger
//           modulus (the positive one when the two have equal modulus and
//           opposite signs), S = sum_i alpha_i lambda^-(i-1). Complex roots
//           or |lambda| <= 1.491668147e-154 make the set not evaluable.
//           The dominant root decides the sign of the far weights: a
//           negative dominant root makes them alternate, so it must be
//           positive whatever the smaller root is.
//   p >= 3: psi_o .. psi_e, e = max(q - 1, p)         (e - o + 1 values)
//
// Every value must be >= 0. eps = 1.053671212772351e-8.
//
// The set exists only for TYPE=NELSONCAO (or no TYPE=) models with GARCH
// lags, neither integrated nor stationary, and when its count is positive
// (for GARCH(1,1) it is empty: simple bounds suffice). Derivatives are
// formed by the forward recursion of the weights (each weight's derivative
// from the earlier ones), so their cost is linear in the weight index.
#include <cstdint>
#include <span>

#include "module/machine_constants.h"

namespace kestrel::variance {

// sqrt(epsilon / 2): the margin by which a quantity that must be positive
// has to exceed 0.
inline constexpr double kPositiveMargin = machine::kRootUnitRoundoffDecimal;
// 1 - kPositiveMargin: the largest sum of GARCH coefficients, and the upper
// bound of the single GARCH coefficient of a NELSONCAO model.
inline constexpr double kBelowOne = 1.0 - kPositiveMargin;
// A root at or below this magnitude cannot be inverted in S.
inline constexpr double kSmallestUsableRoot = machine::kRootSmallestNormalTenDigits;

// The lag structure the weights need. The lag lists ascend; the
// coefficient spans follow the lists (one per lag).
struct ArchWeightModel {
  std::span<const std::int32_t> arch_lags;
  std::span<const std::int32_t> garch_lags;
};

// How many constraints the set has, and from which weight they start.
struct ArchWeightShape {
  bool exists = false;
  int count = 0;         // constraint values
  int first_weight = 0;  // o = a_1 + g_1 - 1
  int last_weight = 0;   // the index of the last weight constrained
  int largest_arch_lag = 0;
  int largest_garch_lag = 0;
};

// The shape of the set for these lags (exists = false when there is no
// GARCH lag, or the count would not be positive).
ArchWeightShape ShapeOfArchWeights(const ArchWeightModel& model);

enum class ArchWeightStatus : std::int32_t {
  kOk = 0,
  kNoConstraints = 1,  // the model has no such set
  kComplexRoots = 2,   // GARCH(2): gamma_1^2 + 4 gamma_2 < 0
  kRootTooSmall = 3,   // GARCH(2): |lambda| <= kSmallestUsableRoot
};

// The constraint values at (alpha, gamma), and with a non-empty jacobian
// their gradients. alpha and gamma follow the lag lists. values holds
// shape.count entries; jacobian, when given, holds shape.count rows of
// (alpha.size() + gamma.size()) derivatives: d/d alpha in list order, then
// d/d gamma in list order. work holds at least
// 2 (shape.last_weight + 1) (1 + alpha.size() + gamma.size()) doubles.
// On a status other than kOk values and jacobian are left as they were.
[[nodiscard]] ArchWeightStatus EvaluateArchWeights(const ArchWeightModel& model, const ArchWeightShape& shape,
                                                   std::span<const double> alpha,
                                                   std::span<const double> gamma, std::span<double> values,
                                                   std::span<double> jacobian, std::span<double> work);

// The size of the work EvaluateArchWeights needs.
std::size_t ArchWeightWorkSize(const ArchWeightModel& model, const ArchWeightShape& shape);

// True when every value is at least -tolerance (the point is feasible).
bool ArchWeightsFeasible(std::span<const double> values, double tolerance);

}  // namespace kestrel::variance
