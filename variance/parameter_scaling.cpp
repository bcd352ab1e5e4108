#include "variance/parameter_scaling.h"

#include <cmath>
#include <cstddef>
#include <utility>

#include "kernels/packed_storage.h"
#include "module/host/debug_assert.h"
#include "module/sizes.h"
#include "optimizer/framework/optimizer_context.h"

namespace kestrel::variance {

namespace {

double ScaledBound(double bound, double scale) {
  if (bound <= optimizer::kNoLowerBound || bound >= optimizer::kNoUpperBound) return bound;
  return bound / scale;
}

// A bound that means the same whatever the parameter's scale: none, or 0.
bool UnitFreeBound(double bound) {
  return bound == 0.0 || bound <= optimizer::kNoLowerBound || bound >= optimizer::kNoUpperBound;
}

// The constant's scale may follow the power only where that leaves the
// bounds and rows of the problem in z as they are: omega's bounds 0 or
// none, and no linear row with a coefficient at omega.
bool BoundsAndRowsAllowLink(const VarianceConstraintSet& set, int position) {
  const std::size_t j = sizes::Index(position);
  if (set.has_bounds && (!UnitFreeBound(set.lower[j]) || !UnitFreeBound(set.upper[j]))) return false;
  const std::size_t n = set.lower.size();
  if (n == 0) return set.rows.empty();
  for (std::size_t k = j; k < set.rows.size(); k += n) {
    if (set.rows[k] != 0.0) return false;
  }
  return true;
}

}  // namespace

ParameterScaling::ParameterScaling(std::vector<double> scales) : scales_(std::move(scales)) {}

void ParameterScaling::LinkToPower(int position, int power, double two_log_unit) {
  KESTREL_ASSERT(position >= 0 && position < power && power < size());
  linked_ = position;
  power_ = power;
  two_log_unit_ = two_log_unit;
}

double ParameterScaling::LinkedScaleAt(std::span<const double> x) const {
  return std::exp(two_log_unit_ * x[sizes::Index(power_)]);
}

bool ParameterScaling::ToParameters(std::span<const double> z, std::span<double> x) const {
  KESTREL_ASSERT(z.size() == scales_.size() && x.size() == scales_.size());
  for (std::size_t i = 0; i < z.size(); ++i) x[i] = scales_[i] * z[i];
  if (!linked()) return true;
  const double s = LinkedScaleAt(x);
  x[sizes::Index(linked_)] = s * z[sizes::Index(linked_)];
  return s > 0.0 && std::isfinite(s);
}

std::vector<double> ParameterScaling::ToScaled(std::span<const double> x) const {
  KESTREL_ASSERT(x.size() == scales_.size());
  std::vector<double> z(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) z[i] = x[i] / scales_[i];
  if (linked()) z[sizes::Index(linked_)] = x[sizes::Index(linked_)] / LinkedScaleAt(x);
  return z;
}

void ParameterScaling::ScalesAt(std::span<const double> x, std::span<double> scales) const {
  KESTREL_ASSERT(x.size() == scales_.size() && scales.size() == scales_.size());
  for (std::size_t i = 0; i < scales_.size(); ++i) scales[i] = scales_[i];
  if (linked()) scales[sizes::Index(linked_)] = LinkedScaleAt(x);
}

void ParameterScaling::DerivativeToScaled(std::span<const double> x, std::span<double> d) const {
  KESTREL_ASSERT(x.size() == scales_.size() && d.size() == scales_.size());
  if (!linked()) {
    for (std::size_t i = 0; i < d.size(); ++i) d[i] *= scales_[i];
    return;
  }
  const std::size_t w = sizes::Index(linked_);
  const std::size_t l = sizes::Index(power_);
  // J' d: besides the diagonal, row lambda of J' holds
  // d omega / d z_lambda = 2 ln c s_lambda omega.
  const double d_omega = d[w];
  for (std::size_t i = 0; i < d.size(); ++i) d[i] *= scales_[i];
  d[w] = d_omega * LinkedScaleAt(x);
  d[l] += two_log_unit_ * scales_[l] * x[w] * d_omega;
}

void ParameterScaling::DerivativeToParameters(std::span<const double> x, std::span<double> d) const {
  KESTREL_ASSERT(x.size() == scales_.size() && d.size() == scales_.size());
  const auto unscale = [&d](std::size_t i, double s) {
    if (std::isfinite(d[i])) d[i] /= s;
  };
  if (!linked()) {
    for (std::size_t i = 0; i < d.size(); ++i) unscale(i, scales_[i]);
    return;
  }
  const std::size_t w = sizes::Index(linked_);
  const std::size_t l = sizes::Index(power_);
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (i != w && i != l) unscale(i, scales_[i]);
  }
  // J'^-1 d: omega's entry first, then lambda's without omega's share.
  unscale(w, LinkedScaleAt(x));
  if (std::isfinite(d[l]) && std::isfinite(d[w])) d[l] -= two_log_unit_ * scales_[l] * x[w] * d[w];
  unscale(l, scales_[l]);
}

void ParameterScaling::FactorToParameters(std::span<const double> x, bool diagonal_holds_d,
                                          std::span<double> packed) const {
  const int n = size();
  KESTREL_ASSERT(x.size() == scales_.size() && packed.size() == PackedSize(n));
  std::vector<double> s(scales_.size());
  ScalesAt(x, s);
  const auto at = [&packed](int i, int j) -> double& { return packed[sizes::Index(PackedIndex(i, j))]; };
  // M_x = J'^-1 M_z J^-1, and J' is lower triangular (omega before
  // lambda): with M_z = L D L', M_x = P D P' for P = J'^-1 L. On the
  // diagonal of J' P = S^-1 L: L D L' becomes (S^-1 L S) (S^-1 D S^-1)
  // (S^-1 L S)' and a Cholesky L becomes S^-1 L.
  for (int i = 0; i < n; ++i) {
    const std::size_t ui = sizes::Index(i);
    for (int j = 0; j <= i; ++j) {
      const std::size_t uj = sizes::Index(j);
      double& v = at(i, j);
      if (diagonal_holds_d) {
        v = i == j ? v / (s[ui] * s[ui]) : v * s[uj] / s[ui];
      } else {
        v /= s[ui];
      }
    }
  }
  if (!linked()) return;
  // Row lambda of J'^-1 takes omega's row times -(d omega / d z_lambda) /
  // s_lambda; omega's row ends at column omega, before lambda's diagonal.
  const double across = two_log_unit_ * x[sizes::Index(linked_)];
  if (across == 0.0) return;
  for (int j = 0; j <= linked_; ++j) {
    const double omega_row = diagonal_holds_d && j == linked_ ? 1.0 : at(linked_, j);
    at(power_, j) -= across * omega_row;
  }
}

std::vector<double> LikelihoodParameterScales(const VarianceModelSettings& settings, double mse) {
  const ParameterLayout layout = ParameterLayout::For(settings);
  std::vector<double> s(sizes::Index(layout.count), 1.0);
  const double c = std::sqrt(std::fabs(mse));
  if (!(c > 0.0) || !std::isfinite(c * c)) return s;
  const double c2 = c * c;
  for (int j = 0; j < settings.regression_count; ++j) s[sizes::Index(layout.regression + j)] = c;
  const VarianceProcess& process = settings.Process();
  if (layout.omega >= 0 && !process.log_variance) s[sizes::Index(layout.omega)] = c2;
  if (process.second_set_in_response_units) {
    for (int j = 0; j < settings.ArchCount(); ++j) s[sizes::Index(layout.second + j)] = c;
  }
  // The ARCH-in-mean coefficient carries the response's unit over g(h):
  // c for ln h (a pure number), 1/c for h; sqrt h has the response's unit.
  if (layout.delta >= 0) {
    if (settings.mean_form == ArchMeanForm::kLog) s[sizes::Index(layout.delta)] = c;
    if (settings.mean_form == ArchMeanForm::kLinear) s[sizes::Index(layout.delta)] = 1.0 / c;
  }
  if (layout.startup >= 0) s[sizes::Index(layout.startup)] = c2;
  if (!process.log_variance) {
    for (int j = 0; j < settings.hetero_count; ++j) s[sizes::Index(layout.hetero + j)] = c2;
  }
  return s;
}

ParameterScaling LikelihoodParameterScaling(const VarianceModelSettings& settings, double mse,
                                            const VarianceConstraintSet& set, std::span<const double> start) {
  ParameterScaling scaling(LikelihoodParameterScales(settings, mse));
  const ParameterLayout layout = ParameterLayout::For(settings);
  // The link is for a process with a power (LAMBDA) and a constant.
  if (layout.omega < 0 || layout.lambda < 0) return scaling;
  // HETERO coefficients are added to omega and share its unit; linking
  // them too would put their rows after lambda's in J', which is then not
  // triangular, and omega linked alone would part it from them. Such a
  // model keeps the fixed c^2 for all of them.
  if (settings.hetero_count > 0) return scaling;
  const double c = std::sqrt(std::fabs(mse));
  if (!(c > 0.0) || !std::isfinite(c * c)) return scaling;
  if (!BoundsAndRowsAllowLink(set, layout.omega)) return scaling;
  ParameterScaling linked = scaling;
  // omega = c^(2 lambda) z_omega; lambda's own scale is 1.
  linked.LinkToPower(layout.omega, layout.lambda, 2.0 * std::log(c));
  std::vector<double> at_start(start.size());
  linked.ScalesAt(start, at_start);
  const double s = at_start[sizes::Index(layout.omega)];
  if (!(s > 0.0) || !std::isfinite(s) || !std::isfinite(1.0 / s)) return scaling;
  return linked;
}

ScaledLikelihoodModel::ScaledLikelihoodModel(LikelihoodModel& model, std::span<const double> scales)
    : ScaledLikelihoodModel(model, ParameterScaling(std::vector<double>(scales.begin(), scales.end()))) {}

ScaledLikelihoodModel::ScaledLikelihoodModel(LikelihoodModel& model, ParameterScaling scaling)
    : model_(model), scaling_(std::move(scaling)), x_(sizes::Index(scaling_.size())) {
  KESTREL_ASSERT(scaling_.size() == model.ParameterCount());
}

bool ScaledLikelihoodModel::LogLikelihood(std::span<const double> z, double& value) {
  return scaling_.ToParameters(z, x_) && model_.LogLikelihood(x_, value);
}

bool ScaledLikelihoodModel::LogLikelihoodGradient(std::span<const double> z, std::span<double> gradient) {
  if (!scaling_.ToParameters(z, x_) || !model_.LogLikelihoodGradient(x_, gradient)) return false;
  scaling_.DerivativeToScaled(x_, gradient);
  return true;
}

bool ScaledLikelihoodModel::LogLikelihoodAndGradient(std::span<const double> z, double& value,
                                                     std::span<double> gradient) {
  if (!scaling_.ToParameters(z, x_) || !model_.LogLikelihoodAndGradient(x_, value, gradient)) return false;
  scaling_.DerivativeToScaled(x_, gradient);
  return true;
}

bool ScaledLikelihoodModel::RidgeDirection(std::span<const double> z, std::span<double> u) {
  if (!scaling_.ToParameters(z, x_) || !model_.RidgeDirection(x_, u)) return false;
  std::vector<double> scales(x_.size());
  scaling_.ScalesAt(x_, scales);
  for (std::size_t i = 0; i < u.size(); ++i) {
    if (!(scales[i] != 0.0)) return false;
    u[i] /= scales[i];
  }
  return true;
}

ScaledLikelihoodConstraints::ScaledLikelihoodConstraints(LikelihoodConstraints& constraints,
                                                         std::span<const double> scales)
    : ScaledLikelihoodConstraints(constraints,
                                  ParameterScaling(std::vector<double>(scales.begin(), scales.end()))) {}

ScaledLikelihoodConstraints::ScaledLikelihoodConstraints(LikelihoodConstraints& constraints,
                                                         ParameterScaling scaling)
    : constraints_(constraints), scaling_(std::move(scaling)), x_(sizes::Index(scaling_.size())) {}

bool ScaledLikelihoodConstraints::Values(std::span<const double> z, std::span<double> values) {
  return scaling_.ToParameters(z, x_) && constraints_.Values(x_, values);
}

bool ScaledLikelihoodConstraints::Jacobian(std::span<const double> z, std::span<double> rows) {
  if (!scaling_.ToParameters(z, x_) || !constraints_.Jacobian(x_, rows)) return false;
  const std::size_t n = x_.size();
  KESTREL_ASSERT(n > 0 && rows.size() % n == 0);
  for (std::size_t k = 0; k < rows.size(); k += n) scaling_.DerivativeToScaled(x_, rows.subspan(k, n));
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
  UnscaleOutcome(ParameterScaling(std::vector<double>(scales.begin(), scales.end())), outcome);
}

void UnscaleOutcome(const ParameterScaling& scaling, optimizer::OptimizerOutcome& outcome) {
  const std::size_t n = sizes::Index(scaling.size());
  // The point the derivatives below are taken at (without a solution, a
  // diagonal map reads none of it).
  std::vector<double> x(n, 0.0);
  if (outcome.solution.size() == n) {
    // A point where the linked scale leaves the numbers keeps the x it
    // gives, as the likelihood refused it.
    static_cast<void>(scaling.ToParameters(outcome.solution, x));
    outcome.solution = x;
  }
  std::vector<double> scales(n);
  scaling.ScalesAt(x, scales);
  if (outcome.gradient.size() == n) scaling.DerivativeToParameters(x, outcome.gradient);
  for (optimizer::ActiveConstraint& a : outcome.active_set) {
    const bool bound = a.kind == optimizer::ActiveConstraint::Kind::kLowerBound ||
                       a.kind == optimizer::ActiveConstraint::Kind::kUpperBound ||
                       a.kind == optimizer::ActiveConstraint::Kind::kFixed;
    if (bound && std::isfinite(a.multiplier)) a.multiplier /= scales[sizes::Index(a.index)];
  }
  if (outcome.quasi_newton_factor.size() == PackedSize(static_cast<int>(n))) {
    scaling.FactorToParameters(x, outcome.factor_diagonal_holds_d, outcome.quasi_newton_factor);
  }
}

}  // namespace kestrel::variance
