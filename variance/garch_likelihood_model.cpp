/*
 * Adapts the likelihood and derivative passes to the optimiser's interface, turning their result
 * structures into a success flag plus output arguments. Each evaluation runs over the stored rows
 * with one mutable workspace, so calls on the same object must not overlap. The constraint class
 * does likewise for the ARCH weights, through a single routine that fills values, Jacobian rows or
 * both.
 */
#include "variance/garch_likelihood_model.h"

#include <cmath>

#include "module/host/debug_assert.h"
#include "variance/garch_ridge.h"

namespace kestrel::variance {

// rows_ receives a plain pointer to the listing while listed_ owns it, so copies of rows() must
// not outlive the model if they read the listing.
GarchLikelihoodModel::GarchLikelihoodModel(const VarianceModelSettings& settings, const VarianceRows& rows)
    : settings_(settings),
      rows_(rows),
      layout_(ParameterLayout::For(settings)),
      listed_(ListSparseRegressors(rows, settings.regression_count, settings.RowLength())) {
  // Every pass of the model reads the listing of a wide CLASS design; a
  // listing that came with the rows is kept when the model makes none.
  if (listed_ != nullptr) rows_.listed = listed_.get();
  work_.Configure(settings_);
}

bool GarchLikelihoodModel::LogLikelihood(std::span<const double> x, double& value) {
  KESTREL_ASSERT(static_cast<int>(x.size()) == layout_.count);
  const LikelihoodResult r = EvaluateVarianceLogLikelihood(settings_, x, rows_, work_);
  // On failure value is left untouched, so the caller must look at the flag first.
  if (!r.ok || !std::isfinite(r.log_likelihood)) return false;
  value = r.log_likelihood;
  return true;
}

bool GarchLikelihoodModel::LogLikelihoodGradient(std::span<const double> x, std::span<double> gradient) {
  KESTREL_ASSERT(static_cast<int>(x.size()) == layout_.count &&
                 static_cast<int>(gradient.size()) == layout_.count);
  DerivativeOutputs outputs;
  outputs.gradient = gradient;
  const DerivativeResult r = ComputeLikelihoodDerivatives(settings_, x, rows_, work_, outputs);
  return r.ok;
}

// One derivative pass yields both results, which saves the separate value pass. The gradient may
// already be written when this returns false.
bool GarchLikelihoodModel::LogLikelihoodAndGradient(std::span<const double> x, double& value,
                                                    std::span<double> gradient) {
  DerivativeOutputs outputs;
  outputs.gradient = gradient;
  const DerivativeResult r = ComputeLikelihoodDerivatives(settings_, x, rows_, work_, outputs);
  if (!r.ok || !std::isfinite(r.log_likelihood)) return false;
  value = r.log_likelihood;
  return true;
}

// Depends on the settings and x alone; no pass over the rows is made.
bool GarchLikelihoodModel::RidgeDirection(std::span<const double> x, std::span<double> u) {
  return GarchPersistenceRidge(settings_, layout_, x, u);
}

LikelihoodResult GarchLikelihoodModel::FinalEvaluation(std::span<const double> x) {
  // The last argument requests the full fit statistics, which the optimiser's value pass leaves
  // out.
  return EvaluateVarianceLikelihood(settings_, x, rows_, work_, true);
}

DerivativeResult GarchLikelihoodModel::Derivatives(std::span<const double> x,
                                                   const DerivativeOutputs& outputs) {
  return ComputeLikelihoodDerivatives(settings_, x, rows_, work_, outputs);
}

// The empty last span stands for the Jacobian, which is not wanted here.
bool ArchWeightLikelihoodConstraints::Values(std::span<const double> x, std::span<double> values) {
  return EvaluateWeightConstraints(shape_, weights_, x, values, {}) == ArchWeightStatus::kOk;
}

bool ArchWeightLikelihoodConstraints::Jacobian(std::span<const double> x, std::span<double> rows) {
  // The values are formed on the way; they go to a scratch of their own.
  scratch_.resize(static_cast<std::size_t>(weights_.count));
  return EvaluateWeightConstraints(shape_, weights_, x, scratch_, rows) == ArchWeightStatus::kOk;
}

}  // namespace kestrel::variance
