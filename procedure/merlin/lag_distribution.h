#pragma once
// The lag distribution of a distributed-lag term after a fit: the
// coefficients of x at lags 0..L with their standard errors, and the
// LagDist table that shows them.
#include <vector>

#include "estimation/ols_pass.h"
#include "estimation/pdl_terms.h"

namespace kestrel {

struct RunState;

struct LagDistribution {
  std::vector<double> coefficients;     // w_j = sum_k theta_k P_k(j); unswept columns count as 0
  std::vector<double> standard_errors;  // sqrt(MSE b_j' V b_j); 0 without error degrees of freedom
};

LagDistribution ComputeLagDistribution(const PdlTermBasis& term, const OlsFit& fit);

// One LagDist table for the term from the fit's estimates and solved matrix.
void WriteLagDistTable(RunState& run, const PdlTermBasis& term, const OlsFit& fit);

}  // namespace kestrel
