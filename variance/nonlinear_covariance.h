#pragma once
// Covariance of maximum-likelihood estimates (GARCH-family and HETERO
// models), from the derivatives at the estimates and the constraints active
// there.
//
// Inputs: S = sum_t s_t s_t' (the outer product of the per-observation
// scores of the log-likelihood, OPG), H (the Hessian of minus the
// log-likelihood, by finite differences), and the k active constraints as
// rows R (unit rows of parameters at a bound, active linear rows, gradients
// of active nonlinear constraints).
//
// COVEST=   bread A   meat M     covariance, k = 0      covariance, k > 0
//   OP      S         S          S^-1                  G_S
//   HESSIAN H         H          H^-1                  G_H
//   QML     H         S          H^-1 S H^-1           G_H S G_H
// with G_A the leading n x n block of the generalized inverse of the
// bordered matrix [A R'; R 0] (for a nonsingular bordered matrix
// G_A = A^-1 - A^-1 R'(R A^-1 R')^-1 R A^-1, the covariance of the estimator
// restricted to R d = 0; G_A A G_A = G_A). The bordered matrix is scaled to
// unit diagonal (parameters by 1/sqrt|A_ii|, rows to unit length) before
// its eigenvalues below the singularity tolerance are dropped, so the
// result does not depend on the units of the parameters.
//
// k = 0 inverts A by PackedSymmetricInverse (scaled Bunch-Kaufman); when A
// is singular it is swept instead (SweepCrossProducts with SINGULAR=), the
// columns it cannot pivot are marked '0' and the rank becomes the
// parameter count for degrees of freedom (else n - k).
//
// EGARCH takes A = M = H, whatever COVEST= below the extension codes says.
// Only when H cannot be formed at the estimates and the quasi-Newton
// technique converged there with no active constraint does it fall back to
// the technique's Hessian approximation L D L' (its packed factor; without
// bounds or rows the diagonal holds D, else D = 1), with message 328/137:
// a quasi-Newton update is built to find the maximum, not to estimate the
// curvature there (over simulated EGARCH series its standard errors were a
// median 16% and up to 73% off those of H at the same estimates).
//
// COVEST=HC0..HC4, HAC, NEWEYWEST: the host's covariance extension
// computes the sandwich from the score rows and H (source 15 GARCH, 14
// HETERO); the parameter count for degrees of freedom is the count of
// parameters it kept less the count of independent constraint rows.
//
// Whatever fails (the derivatives, an inversion that leaves nothing, the
// extension, or no score row for it) leaves the covariance missing, never
// the values of an earlier model: status says why and the caller reports
// it (328/553 for the extension, 328/557 for every failure); the estimates
// stand without standard errors.
#include <cstdint>
#include <span>
#include <vector>

#include "estimation/covariance_request.h"
#include "interface/kestrel_options.h"
#include "variance/likelihood_kinks.h"

namespace kestrel::variance {

namespace covest_code {
inline constexpr std::int32_t kOuterProduct = 1;
inline constexpr std::int32_t kHessian = 2;
inline constexpr std::int32_t kQuasiLikelihood = 3;
inline constexpr std::int32_t kFirstExtensionCode = 100;
}  // namespace covest_code

// The singularity tolerance of the bordered inverse (of the scaled matrix).
inline constexpr double kBorderedSingularity = 1e-8;

// The quasi-Newton approximation of an EGARCH run.
struct QuasiNewtonFactor {
  std::span<const double> packed;  // L D L' factor: unit lower triangle, D on the diagonal
  bool diagonal_holds_d = true;    // false when the problem had bounds or rows (D = 1)
};

struct NonlinearCovarianceInput {
  int parameter_count = 0;  // n
  std::int32_t covest = covest_code::kOuterProduct;
  double singular = kestrel_options::model_default::kSingular;  // SINGULAR=
  bool derivatives_failed = false;                              // S or the score rows could not be formed
  std::span<const double> opg;                                  // S, packed; empty when not needed
  std::span<const double> hessian;                              // H, packed; empty when not needed
  // Active constraints: k rows of n.
  std::span<const double> constraint_rows;
  int constraint_count = 0;
  // EGARCH: its scores are not used below the extension codes; the
  // bread and meat are H, or, when H could not be formed (`hessian`
  // empty), the technique's factor of a quasi-Newton run that converged
  // with no active constraint (empty otherwise).
  bool egarch = false;
  QuasiNewtonFactor quasi_newton;
  // The extension path: the score rows (n scores then 1.0 per row), the
  // settings and the estimator (null when the extension is not loaded).
  std::span<const double> score_rows;
  std::int32_t score_row_count = 0;
  std::int32_t source = nuv::kCovarianceSourceGarch;
  CovarianceSettings settings;  // its COVEST= code is taken from `covest`
  CovarianceEstimator* estimator = nullptr;
  CovarianceRequestRecord* request = nullptr;
};

enum class NonlinearCovarianceStatus : std::int32_t {
  kOk = 0,
  kDerivativesFailed,  // the estimates stand without their covariance
  kNotInvertible,      // nothing could be inverted (no parameter left)
  kExtensionFailed,    // refused, or not loaded (328/553)
  kNoScoreRows,        // nothing to hand the extension (328/553)
};

struct NonlinearCovariance {
  NonlinearCovarianceStatus status = NonlinearCovarianceStatus::kOk;
  std::vector<double> covariance;      // packed, order n; missing values unless kOk
  std::vector<char> parameter_status;  // '1' estimated, '0' not
  int df_parameters = 0;
  bool weak_approximation = false;  // the factor stood in for H (328/137)
  // The Hessian's differences cross a kink of the likelihood at the
  // estimates (likelihood_kinks.h): the standard errors of these
  // parameters are not valid.
  KinksFound kinks;
};

// `missing` is the value the covariance takes where it is not computed.
NonlinearCovariance ComputeNonlinearCovariance(const NonlinearCovarianceInput& input, double missing);

// The M = L D L' of a quasi-Newton factor (packed, order n), and whether it
// is a multiple of the identity (n >= 2, D constant within 1e-8 (|D_0| + 1)
// and off-diagonal sum at most `tolerance`).
std::vector<double> ExpandQuasiNewtonFactor(const QuasiNewtonFactor& factor, int n,
                                            bool& multiple_of_identity, double tolerance);

}  // namespace kestrel::variance
