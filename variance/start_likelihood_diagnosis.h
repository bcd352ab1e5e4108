#pragma once
// Why the likelihood of a GARCH-family model cannot be formed at the point
// a failed fit started from. The optimiser only learns that the objective
// is missing there; the user needs to know which of the start values is at
// fault and where the recursion broke, so this walks the same recursion
// once more, row by row, and stops at the first thing that fails.
//
// It runs only after a fit has failed, on the start the optimiser was given
// moved onto the bounds (both optimisation paths start there), so it costs
// a successful fit nothing.
#include <cstdint>
#include <span>

#include "variance/parameter_layout.h"
#include "variance/variance_rows.h"

namespace kestrel::variance {

enum class StartFailure : std::uint8_t {
  kNone,  // the likelihood can be formed at the start (the fit failed later)
  // The GARCH coefficients of the start fail the NELSONCAO checks (a
  // negative ARCH(infinity) weight, a unit sum, or one beyond 1e8).
  kWeightConstraints,
  // The recursion has no pre-sample variance (TYPE=STATIONARY with ARCH
  // and GARCH coefficients that do not sum below 1).
  kRecursionStart,
  // A residual of the start's regression (and AR) coefficients is so large
  // that its square alone leaves the variance's range.
  kResidual,
  // The conditional variance leaves [kSmallestVariance, kLargestVariance].
  kVariance,
  // Something else (the density's terms): no more can be said.
  kOther,
};

struct StartDiagnosis {
  StartFailure failure = StartFailure::kNone;
  // The 1-based row of the model's rows where it failed (kVariance) or
  // whose residual is at fault (kResidual, with that residual); 0 otherwise.
  std::int64_t row = 0;
  double residual = 0;
  // The sum of the ARCH and GARCH start coefficients (their persistence).
  double persistence = 0;
};

// `start` holds the n parameters of the layout of `settings`; `lower` and
// `upper` their bounds (empty when the model has none).
StartDiagnosis DiagnoseStartLikelihood(const VarianceModelSettings& settings, std::span<const double> start,
                                       std::span<const double> lower, std::span<const double> upper,
                                       const VarianceRows& rows);

}  // namespace kestrel::variance
