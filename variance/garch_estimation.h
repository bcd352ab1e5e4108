#pragma once
// Maximum-likelihood estimation of a GARCH-family model (every TYPE=, AR
// errors, ARCH-in-mean, Student t, HETERO terms in the variance) on the
// module's own optimiser: the typed entry the procedure calls once per
// model and BY group, after the least-squares (and Yule-Walker) fit has
// given the regression and autoregressive start values and its mean
// squared error.
//
// What it does, in order:
//  1. start checks: a preliminary mean squared error beyond 1e16 in
//     magnitude (328/106), of 0 (328/111) or outside the variance range
//     1.1e-12 to 1e12 (328/110), no more complete rows than parameters
//     (328/112) and a start value beyond 1.3407807929942596e154 (328/102)
//     end the model with status -1;
//  2. the feasible set (bounds, linear rows, RESTRICT relations, the
//     ARCH(infinity) weight constraints, an equation holding at 0 the
//     coefficient of each HETERO value the variance constant leaves no
//     room for, and one holding at 0 each regression coefficient the
//     least-squares fit left out) and the start values (the published ones,
//     STARTUP=INITONE/INITTWO, INITIAL=);
//  3. the run (quasi-Newton, SQP under the weight constraints, or trust
//     region), with the iteration history streamed to `history`;
//  4. the outcome: status text 328/420..423, the ConvergenceStatus reason
//     and code or the log message (likelihood_convergence.h);
//  5. with estimates: a final evaluation for the residual statistics, the
//     active constraints with their multipliers, the covariance (COVEST=),
//     the unconditional variance, the log-likelihood and the information
//     criteria.
//
// Nothing here keeps state between calls; the result owns every array.
// A result field that was not computed holds `request.missing`.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "estimation/covariance_request.h"
#include "interface/kestrel_options.h"
#include "kernels/vector_kernels.h"
#include "module/host/catalogue_message_id.h"
#include "module/host/reported_message.h"
#include "optimizer/context/context_records.h"
#include "optimizer/entry/active_constraint.h"
#include "optimizer/framework/termination.h"
#include "variance/constraint_choices.h"
#include "variance/driver_status.h"
#include "variance/fit_statistics.h"
#include "variance/likelihood_convergence.h"
#include "variance/likelihood_fit_request.h"
#include "variance/likelihood_fit_result.h"
#include "variance/nonlinear_covariance.h"
#include "variance/parameter_layout.h"
#include "variance/restriction_bound_clash.h"
#include "variance/startup_form.h"
#include "variance/variance_rows.h"

namespace kestrel::variance {

// The fit's common options (likelihood_fit_request.h) with the model and
// its start.
struct GarchEstimationRequest : LikelihoodFitRequest {
  // The model. settings.startup_variance is the pre-sample variance under
  // STARTUP=MSE (normally `start_mse`); settings.trust_region is taken from
  // the request's `technique`, whatever it holds.
  VarianceModelSettings settings;
  HeteroCoefficients hetero_coefficients = HeteroCoefficients::kNonnegative;  // COEF= of HETERO
  // The BY group's rows as the likelihood reads them (variance_rows.h).
  VarianceRows rows;
  // The regression then the autoregressive coefficients of the preliminary
  // fit (settings.regression_count + settings.ArCount() values), and its
  // mean squared error.
  std::span<const double> start;
  double start_mse = 0.0;
  // The regression coefficients the least-squares fit left out as linearly
  // dependent on the others (positions among the regression coefficients,
  // ascending). The likelihood is flat along each of them together with
  // the coefficients it depends on, so each is held at 0 by an equation of
  // the feasible set: the estimates are those of the model without it.
  std::span<const int> held_regression;
  // STARTUP=INITONE/INITTWO (INITIAL= is the common request's).
  StartupForm startup_form = StartupForm::kNone;
  // Told, before the run, of RESTRICT equations that fix a parameter beyond
  // a bound of the model (the run then finds no start point); empty: the
  // result alone keeps it.
  std::function<void(const RestrictionBoundClash&)> bound_clash;
};

// The fit's common record (likelihood_fit_result.h) with what only a
// GARCH-family model has.
struct GarchEstimationResult : LikelihoodFitResult {
  // An output note for the start checks with printing on, none when none.
  std::optional<CatalogueMessage<>> note_message;

  // The HETERO values that are constant, or a linear combination of the
  // variance constant and the values before them, on the rows the
  // likelihood uses (indices among the values, ascending): each
  // coefficient is held at 0 by an equation of the feasible set, for the
  // caller to report (none under COEF=ZERO or UNIT, which hold every
  // coefficient).
  std::vector<int> dependent_hetero;

  ParameterLayout layout;

  double unconditional_variance = 0.0;
  double skewness = 0.0;  // normality moments of the standardised residuals
  double kurtosis = 0.0;
  // The start-up values of the recursion (printed with STARTUP=).
  std::array<double, 2> startup_values{};
  // STARTUP=INITONE/INITTWO asked for, but INITIAL= holds no value beyond
  // the parameters: the option is dropped (the caller reports 328/114 and
  // drops it for the later BY groups).
  bool startup_option_dropped = false;
  // The first RESTRICT equation that fixes a parameter beyond a bound of
  // the model's own (restriction_bound_clash.h), none when none does: the
  // caller names it when the fit fails.
  RestrictionBoundClash restriction_bound_clash;
};

GarchEstimationResult EstimateGarch(const GarchEstimationRequest& request);

}  // namespace kestrel::variance
