#include "host/extensions/nuvnlobr/bridge_projection.h"

#include <algorithm>
#include <cmath>

namespace nuvhost::nuvnlobr {

namespace {

// A direction whose norm falls below this fraction of its norm before the
// projection lies (numerically) in the span already found.
constexpr double kDependentFraction = 1e-10;

double ProjectionDot(std::span<const double> a, std::span<const double> b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

// Orthogonalises v against `basis` (twice, for accuracy) and appends it
// normalised when it is not dependent on it.
void AppendOrthonormal(std::vector<std::vector<double>>& basis, std::vector<double> v) {
  const double before = std::sqrt(ProjectionDot(v, v));
  if (before == 0) return;
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::vector<double>& q : basis) {
      const double d = ProjectionDot(q, v);
      for (std::size_t i = 0; i < v.size(); ++i) v[i] -= d * q[i];
    }
  }
  const double after = std::sqrt(ProjectionDot(v, v));
  if (after <= kDependentFraction * before) return;
  for (double& e : v) e /= after;
  basis.push_back(std::move(v));
}

}  // namespace

ProjectedGradient ProjectGradient(BridgeEvaluator& evaluator, std::span<const double> x,
                                  std::span<const double> gradient) {
  ProjectedGradient out;
  const ProblemShape& s = evaluator.shape();
  const auto n = static_cast<std::size_t>(s.parameters);
  const nuv::BridgeProblemRecord& problem = evaluator.problem();
  const double* result = problem.result->result_vector;
  const double* row_multipliers = result + n;
  const double* bound_multipliers = result + n + static_cast<std::size_t>(s.constraints());
  const std::int32_t* active_list = problem.evaluation->active_list;

  std::vector<double> jacobian;
  if (s.nonlinear > 0) {
    std::vector<double> values(static_cast<std::size_t>(s.nonlinear));
    jacobian.resize(values.size() * n);
    if (!evaluator.NonlinearValues(x, values) || !evaluator.NonlinearJacobian(x, values, jacobian))
      return out;
  }

  out.lagrangian_gradient.assign(gradient.begin(), gradient.end());
  std::vector<std::vector<double>> normals;  // gradients of the active constraints, as rows
  // Fixed parameters (equal bounds) by their place in `active`: their
  // multipliers are found once the other constraints are accounted for.
  std::vector<std::size_t> fixed;
  for (std::size_t i = 0; i < n; ++i) {
    const int index = static_cast<int>(i);
    const bool lower = std::isfinite(evaluator.Lower(index)) && x[i] == evaluator.Lower(index);
    const bool upper = std::isfinite(evaluator.Upper(index)) && x[i] == evaluator.Upper(index);
    if (!lower && !upper) continue;
    std::vector<double> normal(n, 0.0);
    normal[i] = lower ? 1.0 : -1.0;
    normals.push_back(std::move(normal));
    if (lower && upper) {
      fixed.push_back(out.active.size());
      out.active.push_back({ActiveKind::kFixed, index, 0.0});
      continue;
    }
    const double mu = bound_multipliers[i];
    out.lagrangian_gradient[i] -= mu * (lower ? 1.0 : -1.0);
    out.active.push_back({lower ? ActiveKind::kLowerBound : ActiveKind::kUpperBound, index, mu});
  }
  for (int c = 0; c < s.constraints(); ++c) {
    if (active_list[c] != nuv::kBridgeConstraintActive) continue;
    std::vector<double> normal(n);
    if (c < s.linear_rows) {
      // The row as written, with its multiplier in the result record.
      std::span<const double> row = evaluator.WrittenRow(c);
      std::copy(row.begin(), row.end(), normal.begin());
      out.active.push_back({ActiveKind::kLinear, c, row_multipliers[c]});
    } else {
      const auto k = static_cast<std::size_t>(c - s.linear_rows);
      std::copy(jacobian.begin() + static_cast<std::ptrdiff_t>(k * n),
                jacobian.begin() + static_cast<std::ptrdiff_t>((k + 1) * n), normal.begin());
      out.active.push_back({ActiveKind::kNonlinear, c - s.linear_rows, row_multipliers[c]});
    }
    for (std::size_t j = 0; j < n; ++j) out.lagrangian_gradient[j] -= row_multipliers[c] * normal[j];
    normals.push_back(std::move(normal));
  }
  // A fixed parameter is an equality on its own coordinate: its multiplier
  // takes up whatever gradient the other constraints leave there (an
  // engine that removes fixed parameters from its problem reports none).
  for (const std::size_t at : fixed) {
    const auto i = static_cast<std::size_t>(out.active[at].index);
    out.active[at].multiplier = out.lagrangian_gradient[i];
    out.lagrangian_gradient[i] = 0.0;
  }
  out.active_count = static_cast<int>(out.active.size());
  for (double v : out.lagrangian_gradient) {
    out.largest_lagrangian_gradient = std::max(out.largest_lagrangian_gradient, std::fabs(v));
  }

  out.projected = ProjectOntoFreeSpace(normals, gradient);
  out.normals = std::move(normals);
  out.ok = true;
  return out;
}

std::vector<double> ProjectOntoFreeSpace(const std::vector<std::vector<double>>& normals,
                                         std::span<const double> gradient) {
  const std::size_t n = gradient.size();
  // Range of the active normals, then its complement from the unit vectors.
  std::vector<std::vector<double>> range;
  for (const std::vector<double>& normal : normals) AppendOrthonormal(range, normal);
  const std::size_t rank = range.size();
  for (std::size_t j = 0; j < n && range.size() < n; ++j) {
    std::vector<double> unit(n, 0.0);
    unit[j] = 1.0;
    AppendOrthonormal(range, std::move(unit));
  }
  std::vector<double> projected;
  for (std::size_t k = rank; k < range.size(); ++k) projected.push_back(ProjectionDot(range[k], gradient));
  return projected;
}

}  // namespace nuvhost::nuvnlobr
