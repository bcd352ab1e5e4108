#pragma once
// Detailed tests of the analytic gradient before a run, with their tables.
// Forward differences of the gradient along every coordinate (absolute step
// h = cbrt(3 eps) = 8.733476581980375e-6):
//  - parameters whose gradient component is negligible and unchanged at
//    every point tried are listed (the caller names them in the log);
//  - GradTest: per parameter, T_k = (g_k(x + h e_k) - g_k(x)) / h
//    - 2 ((f(x + h e_k) - f(x)) / h - g_k(x)) / h, the second derivative
//    along e_k from the gradient minus the same from the values; of the
//    order of h for a consistent gradient;
//  - the asymmetry |D_jk - D_kj| of the difference Hessian D: its
//    distribution (ResDistr), the matrix with entries below a robust
//    threshold blanked (SymDif, with a note of the threshold), and the
//    largest asymmetries with their parameter pairs (SymDifRO).
// x is the caller's vector again on return, with f and the gradient
// evaluated there.
#include <cstdint>
#include <span>
#include <vector>

#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

namespace derivative_test_mode {
inline constexpr int kZeroGradientSearch = 0;  // only the search for parameters without gradient
inline constexpr int kFull = 1;
}  // namespace derivative_test_mode

// The caller issues for an outcome messages::kEvaluationFailed (with
// derivativeCheck 2), messages::kNoGradient (one per listed parameter, with
// its name) and messages::kValueNotReproduced.

// The absolute difference step: the cube root of 3 eps, eps the spacing of
// doubles at 1 found by halving.
double DerivativeTestStep();

struct DerivativeTestOutcome {
  int result = 0;                 // 0: objective and gradient succeeded at the restored x
  bool evaluationFailed = false;  // the tests stopped at a failed evaluation
  bool valueNotReproduced = false;
  std::vector<int> parametersWithoutGradient;  // 0-based, in index order
  double threshold = 0.0;                      // blanking threshold of SymDif
  std::vector<double> gradTest;                // T_k (mode 1)
};

// mode: a derivative_test_mode value. matrix: n(n+1)/2 doubles for the
// packed asymmetry matrix (overwritten), or empty for a matrix of the
// call's own.
DerivativeTestOutcome PrintDerivativeTests(const EvaluationParts& run, const TableOutputs& tables, int mode,
                                           std::span<double> matrix);

// The ResDistr table of the packed asymmetries (values in storage order).
// Returns false when the output refused a call.
bool PrintAsymmetryDistribution(const TableOutputs& tables, std::span<const double> values);

}  // namespace kestrel::optimizer
