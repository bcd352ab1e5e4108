#pragma once
// The derivative of the conditional variance h_t with respect to every
// parameter, by the chain rule through one step of the recursion
// (variance_step.h), its treatment of missing innovations and its
// pre-sample values; the derivatives of earlier rows come from the rings
// of derivative_ring.h.
//
// The recursion builds X_t = h_t (GARCH, QGARCH, TGARCH), ln h_t (EGARCH)
// or S_t = h_t^lambda (PGARCH). Before the step, StepVarianceDerivative
// forms dX_t = direct terms + ARCH-lag terms + GARCH-lag terms from the
// windows as the step will find them and the gap counter K the step will
// set; after the step FinishVarianceDerivative converts to dh_t:
//   EGARCH  dh = h dX
//   PGARCH  dh = h^(1-lambda) / lambda dS, and dh/dlambda gains -h ln h / lambda
// GARCH (K the gap counter after the step):
//   dh_t = direct + sum_(a_i>=K) alpha_i d(e^2_(t-a_i)) + sum_(g>=K) beta_g dh_(t-g)
//          + sum_(d<K) (alpha(d)+beta(d)) dh_(t-d),
//   direct: 1 at omega; e^2_(t-a_i) (h_(t-a_i) when a_i < K) at alpha_i;
//   h_(t-g) at beta_g; z_(t,k) at eta_k.
#include <cstdint>
#include <span>

#include "variance/derivative_ring.h"
#include "variance/parameter_layout.h"
#include "variance/recursion_state.h"

namespace kestrel::variance {

// Each takes the model's process (settings.Process()) as the derivative
// pass looked it up once, as StepConditionalVariance does, not per row.

// Gathers the terms of dX_t into rings.terms. `state` holds the windows
// before the step; K is the gap counter the step will set.
void StepVarianceDerivative(const VarianceProcess& process, const VarianceModelSettings& settings,
                            const ParameterLayout& layout, const VarianceParameters& p,
                            const RecursionState& state, std::int32_t K,
                            std::span<const double> hetero_values, DerivativeRingState& rings);

// Evaluates dh_t into the variance ring's current slot from the gathered
// terms, h_t the step's variance.
void FinishVarianceDerivative(const VarianceProcess& process, const ParameterLayout& layout,
                              const VarianceParameters& p, double h, DerivativeRingState& rings);

// Whether FinishVarianceDerivativeWithScores below takes the gathered terms
// (one to three chain terms, the forms of one-lag rows).
bool FusesVarianceDerivative(const DerivativeRingState& rings);

// FinishVarianceDerivative, then gradient += a dh + b de over the n entries,
// in one sweep over the entries no direct term touches (the regression
// block of a wide model): the same operations in the same order, so the
// same bits as the two sweeps, with dh read once instead of three times.
// `de` is the row's innovation derivative, already formed.
void FinishVarianceDerivativeWithScores(const VarianceProcess& process, const ParameterLayout& layout,
                                        const VarianceParameters& p, double h, double a, double b,
                                        const double* de, double* gradient, DerivativeRingState& rings);

}  // namespace kestrel::variance
