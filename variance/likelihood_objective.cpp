#include "variance/likelihood_objective.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "kernels/packed_storage.h"
#include "module/host/debug_assert.h"
#include "module/sizes.h"

namespace kestrel::variance {

bool LikelihoodObjective::AtKeptPoint(std::span<const double> x) const {
  return current_.filled && std::equal(x.begin(), x.end(), current_.point.begin(), current_.point.end());
}

// The same point to the bit: -0 and 0 are told apart, as a pass could tell
// them.
bool LikelihoodObjective::AtPreviousPoint(std::span<const double> x) const {
  return previous_.filled &&
         std::equal(x.begin(), x.end(), previous_.point.begin(), previous_.point.end(),
                    [](double a, double b) {
                      return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
                    });
}

// The kept point becomes the previous one, its storage reused for the next.
void LikelihoodObjective::KeepNewPoint(std::span<const double> x) {
  std::swap(current_, previous_);
  current_.point.assign(x.begin(), x.end());
  current_.filled = true;
}

bool LikelihoodObjective::Evaluate(std::span<const double> x) {
  if (AtKeptPoint(x) && !current_.value_only) return current_.ok;
  if (AtPreviousPoint(x) && !previous_.value_only) {
    std::swap(current_, previous_);
    return current_.ok;
  }
  if (!AtKeptPoint(x)) KeepNewPoint(x);
  current_.value_only = false;
  current_.gradient.resize(x.size());
  double ll = 0.0;
  current_.ok = model_.LogLikelihoodAndGradient(x, ll, current_.gradient) && std::isfinite(ll) &&
                std::all_of(current_.gradient.begin(), current_.gradient.end(),
                            [](double g) { return std::isfinite(g); });
  if (!current_.ok) return false;
  current_.value = -ll;
  for (double& g : current_.gradient) g = -g;
  return true;
}

bool LikelihoodObjective::EvaluateValue(std::span<const double> x) {
  // A failed pass with the gradient does not tell whether log L alone
  // exists there: only its successes and value passes answer.
  if (AtPreviousPoint(x) && (previous_.ok || previous_.value_only)) {
    std::swap(current_, previous_);
    return current_.ok;
  }
  KeepNewPoint(x);
  double ll = 0.0;
  current_.ok = model_.LogLikelihood(x, ll) && std::isfinite(ll);
  current_.value_only = true;
  current_.value = -ll;
  return current_.ok;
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
      value = current_.value;
      return true;
    }
  }
  if (current_.value_only && AtKeptPoint(x)) {
    if (!current_.ok) return false;
    value = current_.value;
    return true;
  }
  if (!Evaluate(x)) {
    // The gradient may fail where log L exists: ask for log L alone.
    double ll = 0.0;
    if (!model_.LogLikelihood(x, ll) || !std::isfinite(ll)) return false;
    value = -ll;
    return true;
  }
  value = current_.value;
  return true;
}

bool LikelihoodObjective::ObjectiveValue(std::span<const double> x, double& value) {
  if (AtKeptPoint(x) && current_.ok) {
    value = current_.value;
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
  std::copy(current_.gradient.begin(), current_.gradient.end(), gradient.begin());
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
