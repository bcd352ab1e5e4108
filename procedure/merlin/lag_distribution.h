#pragma once
// The lag distribution of a distributed-lag term after a fit: the
// coefficients of x at lags 0..L with their standard errors, and the
// LagDist table that shows them.
#include <cstdint>
#include <span>
#include <vector>

#include "estimation/pdl_terms.h"

namespace kestrel {

struct StepRunState;

struct RunState;

// A solved fit as the lag distributions read it, whichever stage made it
// (least squares, the final fit with AR errors, a fit with a degree dropped):
// the estimates of the intercept and regressor columns, the packed swept
// cross products whose swept block times the MSE is the covariance of those
// estimates, one status character per matrix column ('1' swept in), the MSE
// and the error degrees of freedom.
struct SweptFitView {
  std::span<const double> parameters;
  std::span<const double> matrix;
  std::span<const char> status;
  double mse = 0;
  std::int32_t error_df = 0;
};

struct LagDistribution {
  std::vector<double> coefficients;     // w_j = sum_k theta_k P_k(j); unswept columns count as 0
  std::vector<double> standard_errors;  // sqrt(MSE b_j' V b_j); 0 without error degrees of freedom
};

LagDistribution ComputeLagDistribution(const PdlTermBasis& term, const SweptFitView& fit);

// One LagDist table for the term from the fit's estimates and solved matrix.
void WriteLagDistTable(StepRunState& run, const PdlTermBasis& term, const SweptFitView& fit);

}  // namespace kestrel
