#include "variance/likelihood_objective.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "kernels/packed_storage.h"
#include "module/host/debug_assert.h"
#include "module/sizes.h"

namespace kestrel::variance {

bool LikelihoodObjective::AtKeptPoint(std::span<const double> x) const {
  return kept_ && std::equal(x.begin(), x.end(), point_.begin(), point_.end());
}

bool LikelihoodObjective::Evaluate(std::span<const double> x) {
  if (AtKeptPoint(x) && !kept_value_only_) return kept_ok_;
  kept_value_only_ = false;
  point_.assign(x.begin(), x.end());
  gradient_.resize(x.size());
  double ll = 0.0;
  kept_ok_ = model_.LogLikelihoodAndGradient(x, ll, gradient_) && std::isfinite(ll) &&
             std::all_of(gradient_.begin(), gradient_.end(), [](double g) { return std::isfinite(g); });
  kept_ = true;
  if (!kept_ok_) return false;
  value_ = -ll;
  for (double& g : gradient_) g = -g;
  return true;
}

bool LikelihoodObjective::EvaluateValue(std::span<const double> x) {
  point_.assign(x.begin(), x.end());
  double ll = 0.0;
  kept_ok_ = model_.LogLikelihood(x, ll) && std::isfinite(ll);
  kept_ = true;
  kept_value_only_ = true;
  value_ = -ll;
  return kept_ok_;
}

void LikelihoodObjective::CountUnansweredPoint() {
  if (awaiting_gradient_) misses_ = std::min(misses_ + 1, kLazyAfterMisses);
  awaiting_gradient_ = false;
}

bool LikelihoodObjective::Objective(std::span<const double> x, double& value) {
  if (!AtKeptPoint(x)) {
    CountUnansweredPoint();
    awaiting_gradient_ = true;
    if (misses_ >= kLazyAfterMisses && model_.CheapValuePass()) {
      // log L alone gives the value the pass with the gradient would, and
      // fails where that pass's fallback below would fail.
      if (!EvaluateValue(x)) return false;
      value = value_;
      return true;
    }
  }
  if (kept_value_only_ && AtKeptPoint(x)) {
    if (!kept_ok_) return false;
    value = value_;
    return true;
  }
  if (!Evaluate(x)) {
    // The gradient may fail where log L exists: ask for log L alone.
    double ll = 0.0;
    if (!model_.LogLikelihood(x, ll) || !std::isfinite(ll)) return false;
    value = -ll;
    return true;
  }
  value = value_;
  return true;
}

bool LikelihoodObjective::ObjectiveValue(std::span<const double> x, double& value) {
  if (AtKeptPoint(x) && kept_ok_) {
    value = value_;
    return true;
  }
  // Where the pass with the gradient fails, Objective() asks for log L
  // alone too: either way the value is that pass's.
  double ll = 0.0;
  if (!model_.LogLikelihood(x, ll) || !std::isfinite(ll)) return false;
  value = -ll;
  return true;
}

bool LikelihoodObjective::Gradient(std::span<const double> x, std::span<double> gradient) {
  if (AtKeptPoint(x)) {
    if (awaiting_gradient_) misses_ = 0;
    awaiting_gradient_ = false;
  } else {
    CountUnansweredPoint();
  }
  if (!Evaluate(x)) return false;
  std::copy(gradient_.begin(), gradient_.end(), gradient.begin());
  return true;
}

bool LikelihoodObjective::Constraints(std::span<const double> x, std::span<double> values) {
  return constraints_ != nullptr && constraints_->Values(x, values);
}

bool LikelihoodObjective::ConstraintJacobian(std::span<const double> x, std::span<double> rows) {
  return constraints_ != nullptr && constraints_->Jacobian(x, rows);
}

double HessianDifferenceStep(double x) {
  return std::cbrt(std::numeric_limits<double>::epsilon()) * std::max(std::fabs(x), 1.0);
}

bool DifferenceLikelihoodHessian(LikelihoodModel& model, std::span<const double> x, std::span<double> packed,
                                 std::span<double> work) {
  const int n = model.ParameterCount();
  const std::size_t un = sizes::Index(n);
  KESTREL_ASSERT(x.size() == un && packed.size() >= PackedSize(n) && work.size() >= 3 * un);
  const std::span<double> point = work.subspan(0, un);
  const std::span<double> plus = work.subspan(un, un);
  const std::span<double> minus = work.subspan(2 * un, un);
  std::vector<double> columns(un * un);
  std::copy(x.begin(), x.end(), point.begin());
  for (int j = 0; j < n; ++j) {
    const std::size_t uj = sizes::Index(j);
    const double h = HessianDifferenceStep(x[uj]);
    point[uj] = x[uj] + h;
    const bool up = model.LogLikelihoodGradient(point, plus);
    point[uj] = x[uj] - h;
    const bool down = model.LogLikelihoodGradient(point, minus);
    point[uj] = x[uj];
    double width = 2.0 * h;
    if (!up || !down) {
      // One side only: difference that side against the point itself.
      if (!up && !down) return false;
      if (!model.LogLikelihoodGradient(point, up ? minus : plus)) return false;
      width = h;
    }
    for (std::size_t i = 0; i < un; ++i) {
      const double d = -(plus[i] - minus[i]) / width;
      if (!std::isfinite(d)) return false;
      columns[uj * un + i] = d;
    }
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      packed[sizes::Index(PackedIndex(i, j))] = 0.5 * (columns[sizes::Index(i) * un + sizes::Index(j)] +
                                                       columns[sizes::Index(j) * un + sizes::Index(i)]);
  return true;
}

}  // namespace kestrel::variance
