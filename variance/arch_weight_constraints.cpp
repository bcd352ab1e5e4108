#include "variance/arch_weight_constraints.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "module/host/debug_assert.h"
#include "module/sizes.h"

namespace kestrel::variance {

namespace {

// Coefficient of lag `lag` in a lag list, 0 when the lag is not listed.
double ArchWeightCoefficientOfLag(std::span<const std::int32_t> lags, std::span<const double> values,
                                  int lag) {
  for (std::size_t k = 0; k < lags.size(); ++k) {
    if (lags[k] == lag) return values[k];
  }
  return 0.0;
}

// The dominant root of z^2 - u z - v and its derivatives by u and v,
// computed without cancellation.
struct DominantRoot {
  ArchWeightStatus status = ArchWeightStatus::kOk;
  double lambda = 0.0;
  double by_u = 0.0;
  double by_v = 0.0;
};

DominantRoot SolveDominantRoot(double u, double v) {
  DominantRoot root;
  const double delta = u * u + 4.0 * v;
  if (delta < 0.0) {
    root.status = ArchWeightStatus::kComplexRoots;
    return root;
  }
  if (delta == 0.0) {
    root.lambda = u / 2.0;
    root.by_u = 0.5;
    root.by_v = 0.0;
  } else {
    const double s = std::sqrt(delta);
    double plus = 0.0, minus = 0.0;
    if (u > 0.0) {
      plus = (u + s) / 2.0;
      minus = -2.0 * v / (u + s);
    } else if (u < 0.0) {
      minus = (u - s) / 2.0;
      plus = -2.0 * v / (u - s);
    } else {
      plus = s / 2.0;
      minus = -s / 2.0;
    }
    // Larger modulus; on a tie the positive root.
    const bool take_plus = std::fabs(plus) >= std::fabs(minus);
    root.lambda = take_plus ? plus : minus;
    // From lambda^2 - u lambda - v = 0: d lambda = (lambda du + dv) / (2 lambda - u),
    // and 2 lambda - u is +s for the plus root and -s for the minus root.
    const double slope = take_plus ? s : -s;
    root.by_u = root.lambda / slope;
    root.by_v = 1.0 / slope;
  }
  if (std::fabs(root.lambda) <= kSmallestUsableRoot) root.status = ArchWeightStatus::kRootTooSmall;
  return root;
}

}  // namespace

ArchWeightShape ShapeOfArchWeights(const ArchWeightModel& model) {
  ArchWeightShape shape;
  if (model.garch_lags.empty()) return shape;
  const int q = model.arch_lags.empty() ? 0 : model.arch_lags.back();
  const int p = model.garch_lags.back();
  const int h = model.arch_lags.empty() ? 0 : model.arch_lags.front();
  const int m = model.garch_lags.front();
  shape.largest_arch_lag = q;
  shape.largest_garch_lag = p;
  shape.first_weight = h + m - 1;
  int count = 0;
  if (p == 1) {
    shape.last_weight = q - 1;
    count = q - shape.first_weight;
  } else if (p == 2) {
    shape.last_weight = q;
    count = q - shape.first_weight + 3;
  } else {
    shape.last_weight = std::max(q - 1, p);
    count = shape.last_weight - shape.first_weight + 1;
  }
  // The highest weight index must be positive and reach the first
  // constrained weight.
  if (shape.last_weight < 1 || shape.last_weight < shape.first_weight || count < 1) {
    return ArchWeightShape{false, 0, shape.first_weight, shape.last_weight, q, p};
  }
  shape.exists = true;
  shape.count = count;
  return shape;
}

std::size_t ArchWeightWorkSize(const ArchWeightModel& model, const ArchWeightShape& shape) {
  const std::size_t columns = model.arch_lags.size() + model.garch_lags.size();
  return 2 * sizes::Index(shape.last_weight + 1) * (1 + columns);
}

namespace {

// psi_j of the weights 0 .. last and its gradient d psi_j / d(alpha, gamma),
// one row of `columns` per weight, by the recursion over the GARCH lags.
void FillWeightRecursion(const ArchWeightModel& model, std::span<const double> alpha,
                         std::span<const double> gamma, int last, std::span<double> psi,
                         std::span<double> dpsi) {
  const std::size_t qa = model.arch_lags.size();
  const std::size_t pg = model.garch_lags.size();
  const std::size_t columns = qa + pg;
  std::fill(psi.begin(), psi.end(), 0.0);
  std::fill(dpsi.begin(), dpsi.end(), 0.0);
  for (int j = 0; j <= last; ++j) {
    const std::size_t row = sizes::Index(j) * columns;
    double value = ArchWeightCoefficientOfLag(model.arch_lags, alpha, j + 1);
    for (std::size_t a = 0; a < qa; ++a) {
      if (model.arch_lags[a] == j + 1) dpsi[row + a] = 1.0;
    }
    for (std::size_t b = 0; b < pg; ++b) {
      const int k = model.garch_lags[b];
      if (k > j) break;
      const std::size_t earlier = sizes::Index(j - k);
      value += gamma[b] * psi[earlier];
      const std::size_t earlier_row = earlier * columns;
      for (std::size_t c = 0; c < columns; ++c) dpsi[row + c] += gamma[b] * dpsi[earlier_row + c];
      dpsi[row + qa + b] += psi[earlier];
    }
    psi[sizes::Index(j)] = value;
  }
}

// With two GARCH lags: the first two rows, lambda - eps and S - eps for the
// dominant root lambda of the GARCH polynomial and the ARCH sum S weighted
// by its powers, with their gradients when `derivatives`.
[[nodiscard]] ArchWeightStatus PutDominantRootRows(const ArchWeightModel& model,
                                                   std::span<const double> alpha,
                                                   std::span<const double> gamma, bool derivatives,
                                                   std::span<double> values, std::span<double> jacobian) {
  const std::size_t qa = model.arch_lags.size();
  const std::size_t pg = model.garch_lags.size();
  const std::size_t columns = qa + pg;
  const double u = ArchWeightCoefficientOfLag(model.garch_lags, gamma, 1);
  const double v = ArchWeightCoefficientOfLag(model.garch_lags, gamma, 2);
  const DominantRoot root = SolveDominantRoot(u, v);
  if (root.status != ArchWeightStatus::kOk) return root.status;
  const double lambda = root.lambda;
  double s = 0.0, s_by_lambda = 0.0;
  for (std::size_t a = 0; a < qa; ++a) {
    const int i = model.arch_lags[a];
    s += alpha[a] * std::pow(lambda, -(i - 1));
    s_by_lambda -= (i - 1) * alpha[a] * std::pow(lambda, -i);
  }
  // Row of lambda - eps, then of S - eps.
  values[0] = lambda - kPositiveMargin;
  values[1] = s - kPositiveMargin;
  if (derivatives) {
    std::span<double> lambda_row = jacobian.subspan(0, columns);
    std::span<double> s_row = jacobian.subspan(columns, columns);
    std::fill(lambda_row.begin(), lambda_row.end(), 0.0);
    std::fill(s_row.begin(), s_row.end(), 0.0);
    for (std::size_t b = 0; b < pg; ++b) {
      const int k = model.garch_lags[b];
      const double by = k == 1 ? root.by_u : root.by_v;
      lambda_row[qa + b] = by;
      s_row[qa + b] = s_by_lambda * by;
    }
    for (std::size_t a = 0; a < qa; ++a) s_row[a] = std::pow(lambda, -(model.arch_lags[a] - 1));
  }
  return ArchWeightStatus::kOk;
}

}  // namespace

ArchWeightStatus EvaluateArchWeights(const ArchWeightModel& model, const ArchWeightShape& shape,
                                     std::span<const double> alpha, std::span<const double> gamma,
                                     std::span<double> values, std::span<double> jacobian,
                                     std::span<double> work) {
  if (!shape.exists) return ArchWeightStatus::kNoConstraints;
  const std::size_t qa = model.arch_lags.size();
  const std::size_t pg = model.garch_lags.size();
  const std::size_t columns = qa + pg;
  const bool derivatives = !jacobian.empty();
  KESTREL_ASSERT(alpha.size() == qa && gamma.size() == pg);
  KESTREL_ASSERT(values.size() >= sizes::Index(shape.count));
  KESTREL_ASSERT(!derivatives || jacobian.size() >= sizes::Index(shape.count) * columns);
  KESTREL_ASSERT(work.size() >= ArchWeightWorkSize(model, shape));

  const int last = shape.last_weight;
  const std::size_t weights = sizes::Index(last + 1);
  std::span<double> psi = work.first(weights);
  std::span<double> dpsi = work.subspan(weights, weights * columns);
  FillWeightRecursion(model, alpha, gamma, last, psi, dpsi);

  std::size_t out = 0;
  if (shape.largest_garch_lag == 2) {
    const ArchWeightStatus status = PutDominantRootRows(model, alpha, gamma, derivatives, values, jacobian);
    if (status != ArchWeightStatus::kOk) return status;
    out = 2;
  }
  // The weights psi_j from the first constrained one on, each a row.
  for (int j = shape.first_weight; j <= last; ++j) {
    values[out] = psi[sizes::Index(j)];
    if (derivatives) {
      const std::size_t row = sizes::Index(j) * columns;
      std::copy_n(dpsi.begin() + static_cast<std::ptrdiff_t>(row), columns,
                  jacobian.begin() + static_cast<std::ptrdiff_t>(out * columns));
    }
    ++out;
  }
  KESTREL_ASSERT(out == sizes::Index(shape.count));
  return ArchWeightStatus::kOk;
}

bool ArchWeightsFeasible(std::span<const double> values, double tolerance) {
  return std::all_of(values.begin(), values.end(), [tolerance](double v) { return v >= -tolerance; });
}

}  // namespace kestrel::variance
