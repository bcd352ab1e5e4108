#include "variance/parameter_scaling.h"

#include <cmath>
#include <cstddef>

#include "kernels/packed_storage.h"
#include "module/host/debug_assert.h"
#include "module/sizes.h"
#include "optimizer/framework/optimizer_context.h"

namespace kestrel::variance {

namespace {

void ToParameters(std::span<const double> scales, std::span<const double> z, std::vector<double>& x) {
  KESTREL_ASSERT(z.size() == scales.size());
  x.resize(z.size());
  for (std::size_t i = 0; i < z.size(); ++i) x[i] = scales[i] * z[i];
}

double ScaledBound(double bound, double scale) {
  if (bound <= optimizer::kNoLowerBound || bound >= optimizer::kNoUpperBound) return bound;
  return bound / scale;
}

}  // namespace

std::vector<double> LikelihoodParameterScales(const VarianceModelSettings& settings, double mse) {
  const ParameterLayout layout = ParameterLayout::For(settings);
  std::vector<double> s(sizes::Index(layout.count), 1.0);
  const double c = std::sqrt(std::fabs(mse));
  if (!(c > 0.0) || !std::isfinite(c * c)) return s;
  const double c2 = c * c;
  for (int j = 0; j < settings.regression_count; ++j) s[sizes::Index(layout.regression + j)] = c;
  if (layout.omega >= 0 && settings.type != VarianceModelType::kEgarch) s[sizes::Index(layout.omega)] = c2;
  if (settings.type == VarianceModelType::kQgarch) {
    for (int j = 0; j < settings.ArchCount(); ++j) s[sizes::Index(layout.second + j)] = c;
  }
  // The ARCH-in-mean coefficient carries the response's unit over g(h):
  // c for ln h (a pure number), 1/c for h; sqrt h has the response's unit.
  if (layout.delta >= 0) {
    if (settings.mean_form == ArchMeanForm::kLog) s[sizes::Index(layout.delta)] = c;
    if (settings.mean_form == ArchMeanForm::kLinear) s[sizes::Index(layout.delta)] = 1.0 / c;
  }
  if (layout.startup >= 0) s[sizes::Index(layout.startup)] = c2;
  if (settings.type != VarianceModelType::kEgarch) {
    for (int j = 0; j < settings.hetero_count; ++j) s[sizes::Index(layout.hetero + j)] = c2;
  }
  return s;
}

ScaledLikelihoodModel::ScaledLikelihoodModel(LikelihoodModel& model, std::span<const double> scales)
    : model_(model), scales_(scales) {
  KESTREL_ASSERT(static_cast<int>(scales.size()) == model.ParameterCount());
}

bool ScaledLikelihoodModel::LogLikelihood(std::span<const double> z, double& value) {
  ToParameters(scales_, z, x_);
  return model_.LogLikelihood(x_, value);
}

bool ScaledLikelihoodModel::LogLikelihoodGradient(std::span<const double> z, std::span<double> gradient) {
  ToParameters(scales_, z, x_);
  if (!model_.LogLikelihoodGradient(x_, gradient)) return false;
  for (std::size_t i = 0; i < gradient.size(); ++i) gradient[i] *= scales_[i];
  return true;
}

bool ScaledLikelihoodModel::LogLikelihoodAndGradient(std::span<const double> z, double& value,
                                                     std::span<double> gradient) {
  ToParameters(scales_, z, x_);
  if (!model_.LogLikelihoodAndGradient(x_, value, gradient)) return false;
  for (std::size_t i = 0; i < gradient.size(); ++i) gradient[i] *= scales_[i];
  return true;
}

ScaledLikelihoodConstraints::ScaledLikelihoodConstraints(LikelihoodConstraints& constraints,
                                                         std::span<const double> scales)
    : constraints_(constraints), scales_(scales) {}

bool ScaledLikelihoodConstraints::Values(std::span<const double> z, std::span<double> values) {
  ToParameters(scales_, z, x_);
  return constraints_.Values(x_, values);
}

bool ScaledLikelihoodConstraints::Jacobian(std::span<const double> z, std::span<double> rows) {
  ToParameters(scales_, z, x_);
  if (!constraints_.Jacobian(x_, rows)) return false;
  const std::size_t n = scales_.size();
  for (std::size_t k = 0; k < rows.size(); ++k) rows[k] *= scales_[k % n];
  return true;
}

VarianceConstraintSet ScaleConstraintSet(const VarianceConstraintSet& set, std::span<const double> scales) {
  VarianceConstraintSet out = set;
  const std::size_t n = scales.size();
  if (set.has_bounds) {
    KESTREL_ASSERT(set.lower.size() == n && set.upper.size() == n);
    for (std::size_t j = 0; j < n; ++j) {
      out.lower[j] = ScaledBound(set.lower[j], scales[j]);
      out.upper[j] = ScaledBound(set.upper[j], scales[j]);
    }
  }
  for (std::size_t k = 0; k < out.rows.size(); ++k) out.rows[k] *= scales[k % n];
  return out;
}

void UnscaleOutcome(std::span<const double> scales, optimizer::OptimizerOutcome& outcome) {
  const std::size_t n = scales.size();
  if (outcome.solution.size() == n) {
    for (std::size_t i = 0; i < n; ++i) outcome.solution[i] *= scales[i];
  }
  if (outcome.gradient.size() == n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (std::isfinite(outcome.gradient[i])) outcome.gradient[i] /= scales[i];
    }
  }
  for (optimizer::ActiveConstraint& a : outcome.active_set) {
    const bool bound = a.kind == optimizer::ActiveConstraint::Kind::kLowerBound ||
                       a.kind == optimizer::ActiveConstraint::Kind::kUpperBound ||
                       a.kind == optimizer::ActiveConstraint::Kind::kFixed;
    if (bound && std::isfinite(a.multiplier)) a.multiplier /= scales[sizes::Index(a.index)];
  }
  // The quasi-Newton factor of M_z = S M_x S: L D L' becomes (S^-1 L S)
  // (S^-1 D S^-1) (S^-1 L S)' and a Cholesky L becomes S^-1 L.
  if (outcome.quasi_newton_factor.size() == PackedSize(static_cast<int>(n))) {
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j <= i; ++j) {
        double& v =
            outcome.quasi_newton_factor[sizes::Index(PackedIndex(static_cast<int>(i), static_cast<int>(j)))];
        if (outcome.factor_diagonal_holds_d) {
          v = i == j ? v / (scales[i] * scales[i]) : v * scales[j] / scales[i];
        } else {
          v /= scales[i];
        }
      }
    }
  }
}

}  // namespace kestrel::variance
