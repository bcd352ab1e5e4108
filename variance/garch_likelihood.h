#pragma once
// The log-likelihood of a regression with AR errors and a GARCH-family
// conditional variance, by one pass over the rows of a BY group.
//
// Per row: u = y - x'b (the response centred under CENTER), e = u + sum_k
// phi_k u_(t-l_k) (ARCH-in-mean: the step shifts u by delta g(h) first), h
// from StepConditionalVariance. A row with a missing regressor or response,
// or whose innovation is missing because a lagged residual is, is skipped
// (not counted in n) while the recursion still advances over it.
//   normal:    log L = -1/2 (sum ln h + sum e^2/h + n ln 2 pi)
//   Student t: log L = n (lnG((v+1)/2) - lnG(v/2) - 1/2 ln pi)
//                      - 1/2 sum (ln(v-2) + ln h) - (v+1)/2 sum ln(1 + e^2/(h(v-2))),
//              v = 1 / TDFI (TDFI = 0 exactly: the normal density); missing when n = 0.
// A failed evaluation (a failed step, a failed NELSONCAO check or
// STATIONARY start, an overflow guard, v <= 2) gives the missing value and
// writes no statistics.
#include <span>

#include "variance/fit_statistics.h"
#include "variance/parameter_layout.h"
#include "variance/presample.h"
#include "variance/variance_rows.h"
#include "variance/variance_workspace.h"

namespace kestrel::variance {

struct LikelihoodResult {
  double log_likelihood = 0;  // the missing value when the evaluation failed
  bool ok = false;
  FitStatistics statistics;  // MAE and MAPE always; SSE, MSE and the moments with final statistics
  PresampleOutcome startup;  // the start-up values to store back
};

// GARCH-type models (every TYPE= kind), with the NELSONCAO checks.
LikelihoodResult EvaluateGarchLikelihood(const VarianceModelSettings& settings,
                                         std::span<const double> parameters, const VarianceRows& rows,
                                         VarianceWorkspace& work, bool final_statistics);
// EGARCH (normal density only).
LikelihoodResult EvaluateEgarchLikelihood(const VarianceModelSettings& settings,
                                          std::span<const double> parameters, const VarianceRows& rows,
                                          VarianceWorkspace& work, bool final_statistics);
// QGARCH, TGARCH and PGARCH.
LikelihoodResult EvaluateAsymmetricLikelihood(const VarianceModelSettings& settings,
                                              std::span<const double> parameters, const VarianceRows& rows,
                                              VarianceWorkspace& work, bool final_statistics);
// The routine of the model's type.
LikelihoodResult EvaluateVarianceLikelihood(const VarianceModelSettings& settings,
                                            std::span<const double> parameters, const VarianceRows& rows,
                                            VarianceWorkspace& work, bool final_statistics);
// log L alone, as EvaluateVarianceLikelihood forms it (the same bits, the
// same failures), without MAE, MAPE or any other statistic: the
// optimiser's objective.
LikelihoodResult EvaluateVarianceLogLikelihood(const VarianceModelSettings& settings,
                                               std::span<const double> parameters, const VarianceRows& rows,
                                               VarianceWorkspace& work);

}  // namespace kestrel::variance
