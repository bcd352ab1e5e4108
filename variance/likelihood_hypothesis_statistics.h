#pragma once
// The likelihood-ratio and Lagrange-multiplier tests of one TEST
// hypothesis L b = c after a likelihood fit (a GARCH-family or a HETERO
// model). The model is estimated again with the hypothesis' equations added
// to its restrictions, by the same engine as the unrestricted fit; then
//   LR = 2 (log L unrestricted - log L restricted), chi-square with k df;
//   LM = lambda' L A L' lambda, chi-square with k df,
// where lambda are the multipliers of the hypothesis' equations at the
// restricted estimates (the score there, s = L' lambda + the terms of the
// bounds held there, solved by least squares) and A the covariance the
// model's COVEST= forms at the restricted estimates without constraints
// (OP: the inverse outer product of the scores; HESSIAN: the inverse
// Hessian; QML: the sandwich). With only the hypothesis binding, LM =
// s' A s, the score test.
// A negative statistic is missing, as its p-value. So are both when the
// restricted fit's estimates stand but its run did not show they are its
// maximum (a limit reached, questionable convergence, a failed run's kept
// point), or when it converged but a second start reached a clearly higher
// point without converging within the same limits (a likelihood with two
// maxima whose run ended at the lower): log L there is below the
// restricted maximum by an unknown amount, so LR would be too large, and
// the score there is not the multipliers'.
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "module/host/findings.h"
#include "variance/driver_status.h"
#include "variance/likelihood_convergence.h"
#include "variance/likelihood_derivatives.h"
#include "variance/likelihood_fit_result.h"
#include "variance/nonlinear_covariance.h"
#include "variance/variance_constraint_set.h"

namespace kestrel::variance {

struct LikelihoodTests {
  // kEstimatesStand: the restricted fit stands and the statistics are
  // computed; else the restricted fit's driver status (statistics missing).
  DriverStatus status = DriverStatus::kEstimatesStand;
  // False when an equation of the hypothesis does not hold at the
  // restricted estimates (message 328/655): statistics missing.
  bool equations_held = true;
  // The covariance at the restricted estimates could not be formed (328/656):
  // LM missing.
  bool singular = false;
  // False when the restricted fit's run did not converge (328/662):
  // statistics missing; `restricted_end` says how it ended, with the
  // iteration limit an iteration-limit end names.
  bool restricted_converged = true;
  ConvergenceReport restricted_end;
  int restricted_iteration_limit = 0;
  // The restricted run converged, but a second start reached the clearly
  // higher log L `restricted_higher_point` without converging (328/662 too).
  bool restricted_higher_point_known = false;
  double restricted_higher_point = 0;
  int df = 0;
  double lr = 0;
  double lr_p = 0;
  double lm = 0;
  double lm_p = 0;
  double restricted_log_likelihood = 0;
  std::vector<double> restricted_estimates;
  std::vector<double> multipliers;  // lambda, one per equation
};

// What the statistics need of the restricted fit.
struct RestrictedLikelihoodFit {
  DriverStatus status = DriverStatus::kEstimatesStand;  // the driver's status
  std::vector<double> estimates;
  double log_likelihood = 0;
  std::vector<GarchParameterState> parameter_state;
  // How the run ended, and the iteration limit it went by.
  ConvergenceReport convergence;
  int iteration_limit = 0;
  // A second start reached a clearly higher log L than the run's end
  // without converging: that end is no maximum to test against.
  bool higher_point_known = false;
  double higher_point_log_likelihood = 0;
};

// The model's functions at a point: the score (the gradient of log L), and
// the covariance COVEST= forms there without constraints.
struct LikelihoodTestModel {
  std::function<bool(std::span<const double> x, std::span<double> score)> score;
  std::function<NonlinearCovariance(std::span<const double> x)> covariance;
  // COVEST= names a covariance LM is formed with (OP, HESSIAN, QML).
  bool multiplier_covariance = true;
};

// The statistics from the restricted fit; `hypothesis` the k equations
// (relation kEqual), n coefficients each.
LikelihoodTests LikelihoodTestsFromRestrictedFit(double unrestricted_log_likelihood,
                                                 std::span<const RestrictionRelation> hypothesis,
                                                 const RestrictedLikelihoodFit& restricted,
                                                 const LikelihoodTestModel& model, double missing);

// The restricted fit's record (a fit that ended before its estimates
// stood says so even when the driver's status did not); `iteration_limit`
// is the restricted request's.
RestrictedLikelihoodFit RestrictedFitOf(const LikelihoodFitResult& result, int iteration_limit);

// Why the restricted fit did not reach its maximum, for warning 328/662:
// how its run ended, or the higher point a second start reached.
std::string RestrictedFitShortReason(const LikelihoodTests& tests);

// The model's restrictions with the hypothesis' equations after them.
std::vector<RestrictionRelation> WithHypothesis(std::span<const RestrictionRelation> restrictions,
                                                std::span<const RestrictionRelation> hypothesis);

// The model's request for the restricted fit: `restrictions` (the
// model's with the hypothesis'), quietly (its tables, history and log
// lines belong to the model's own fit).
template <typename FitRequest>
FitRequest RestrictedRequest(const FitRequest& model, std::span<const RestrictionRelation> restrictions) {
  FitRequest request = model;
  request.restrictions = restrictions;
  request.printing = false;
  request.history = nullptr;
  request.tables = nullptr;
  request.preparation_findings = nullptr;
  return request;
}

// The score (the gradient of log L) from a model's derivative pass.
template <typename DerivativeModel>
std::function<bool(std::span<const double>, std::span<double>)> ScoreOf(DerivativeModel& likelihood) {
  return [&likelihood](std::span<const double> x, std::span<double> score) {
    DerivativeOutputs outputs;
    outputs.gradient = score;
    return likelihood.Derivatives(x, outputs).ok;
  };
}

// COVEST= codes LM is formed with: 0 (the default OP), OP, HESSIAN, QML.
bool IsMultiplierCovariance(std::int32_t covest);

}  // namespace kestrel::variance
