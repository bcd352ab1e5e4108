/*
 * Runs the procedure's callbacks at points chosen by an engine and hands back values, gradients,
 * Jacobians and Hessians. The constructor binds the option pointers and fetches the linear rows;
 * evaluation is meant to follow only when Ready() is true. Each evaluation writes the point into
 * the shared parameter vector, calls back, and reads the outcome from the storage's records, so a
 * later call overwrites what an earlier one left there. The difference routines are built on these
 * same evaluations and finish, when they succeed, with the parameter vector back at x.
 */
#include "host/extensions/nuvnlobr/bridge_evaluator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "interface/linear_row_unit.h"

namespace nuvhost::nuvnlobr {

namespace {

// Forward-difference step of the constraint Jacobian: the square root of
// the machine epsilon, relative to the parameter's size.
double BridgeJacobianStep(double x) {
  return std::sqrt(std::numeric_limits<double>::epsilon()) * std::max(1.0, std::fabs(x));
}

// Place of an entry in a lower triangle packed by rows, for column <= row: row 2, column 1 is at 2
// * 3 / 2 + 1 = 4.
std::size_t BridgePackedIndex(int row, int column) {
  return static_cast<std::size_t>(row) * static_cast<std::size_t>(row + 1) / 2 +
         static_cast<std::size_t>(column);
}

}  // namespace

// Each early return leaves ready_ false. The bound pointers stay null when the bounds switch is
// off, which Lower and Upper read as no bounds at all.
BridgeEvaluator::BridgeEvaluator(nuv::EngineBridgeRecord* bridge, ProblemStorage& storage)
    : bridge_(bridge), storage_(storage) {
  const nuv::BridgeOptionsRecord* options = bridge->options;
  if (options == nullptr) return;
  callbacks_ = static_cast<const nuv::EngineBridgeCallbacks*>(bridge->callbacks);
  parameters_ = options->parameters;
  if (options->bounds_switch != 0) {
    lower_ = options->lower_bounds;
    upper_ = options->upper_bounds;
  }
  const ProblemShape& s = storage.shape();
  const auto n = static_cast<std::size_t>(s.parameters);
  work_point_.resize(n);
  work_values_.resize(static_cast<std::size_t>(s.nonlinear));
  work_gradient_.resize(n);
  work_gradient2_.resize(n);
  if (callbacks_ == nullptr || parameters_ == nullptr || callbacks_->objective == nullptr ||
      callbacks_->objective_gradient == nullptr) {
    return;
  }
  if (s.linear_rows > 0) {
    if (callbacks_->linear_row == nullptr) return;
    const auto rows = static_cast<std::size_t>(s.linear_rows);
    written_rows_.assign(n * rows, 0.0);
    written_rhs_.assign(rows, 0.0);
    for (std::size_t r = 0; r < rows; ++r) {
      callbacks_->linear_row(bridge_, static_cast<std::int32_t>(r), written_rows_.data() + n * r,
                             &written_rhs_[r]);
    }
    // Needs the written rows and right-hand sides complete, since it copies both before scaling.
    BringRowsToUnitSize();
  }
  if (s.nonlinear > 0 && callbacks_->nonlinear_constraints == nullptr) return;
  ready_ = true;
}

// A bound of this size or more is no bound: the procedure marks an absent
// bound with the largest double, and Ipopt reads 1e19 and beyond the same way.
constexpr double kBridgeNoBound = 1e19;

double BridgeEvaluator::Lower(int i) const {
  // The negated comparison makes a NaN bound count as absent too, as does a null array.
  if (lower_ == nullptr || !(lower_[i] > -kBridgeNoBound)) return -std::numeric_limits<double>::infinity();
  return lower_[i];
}
double BridgeEvaluator::Upper(int i) const {
  if (upper_ == nullptr || !(upper_[i] < kBridgeNoBound)) return std::numeric_limits<double>::infinity();
  return upper_[i];
}

void BridgeEvaluator::BringRowsToUnitSize() {
  const auto n = static_cast<std::size_t>(shape().parameters);
  engine_rows_ = written_rows_;
  engine_rhs_ = written_rhs_;
  row_units_.assign(written_rhs_.size(), 1.0);
  for (std::size_t r = 0; r < written_rhs_.size(); ++r) {
    const std::span<double> row(engine_rows_.data() + n * r, n);
    // A row (6, 8) with right-hand side 12 has exponent 3: it becomes (0.75, 1) with 1.5, and its
    // unit is 8. Scaling by a power of 2 changes only the exponents, so ordinary values keep all
    // their digits. A row with exponent 0 keeps its copy and the unit 1.
    const int e = nuv::LinearRowUnitExponent(row);
    if (e == 0) continue;
    for (double& a : row) a = std::ldexp(a, -e);
    engine_rhs_[r] = std::ldexp(engine_rhs_[r], -e);
    row_units_[r] = std::ldexp(1.0, e);
  }
}

std::span<const double> BridgeEvaluator::EngineRow(int r) const {
  const auto n = static_cast<std::size_t>(shape().parameters);
  return {engine_rows_.data() + n * static_cast<std::size_t>(r), n};
}

std::span<const double> BridgeEvaluator::WrittenRow(int r) const {
  const auto n = static_cast<std::size_t>(shape().parameters);
  return {written_rows_.data() + n * static_cast<std::size_t>(r), n};
}

// Constraints are numbered with the linear rows first and the nonlinear ones after, and equalities
// lead each block. With 3 linear rows (1 equality) and 2 nonlinear constraints (1 equality), the
// equalities are 0 and 3.
bool BridgeEvaluator::IsEquality(int constraint) const {
  const ProblemShape& s = shape();
  if (constraint < s.linear_rows) return constraint < s.linear_equalities;
  return constraint - s.linear_rows < s.nonlinear_equalities;
}

void BridgeEvaluator::Place(std::span<const double> x) { std::copy(x.begin(), x.end(), parameters_); }

bool BridgeEvaluator::Objective(std::span<const double> x, double& value) {
  Place(x);
  ++objective_calls_;
  // A nonzero return or a non-finite objective means the point cannot be evaluated; the call is
  // counted either way.
  if (callbacks_->objective(bridge_) != 0) return false;
  value = storage_.record()->user->objective;
  return std::isfinite(value);
}

bool BridgeEvaluator::ObjectiveGradient(std::span<const double> x, double& value,
                                        std::span<double> gradient) {
  Place(x);
  // The gradient callback leaves the objective as well, so one call adds to both counters.
  ++objective_calls_;
  ++gradient_calls_;
  if (callbacks_->objective_gradient(bridge_) != 0) return false;
  const nuv::BridgeUserRecord& user = *storage_.record()->user;
  value = user.objective;
  std::copy(user.gradient, user.gradient + gradient.size(), gradient.begin());
  if (!std::isfinite(value)) return false;
  return std::all_of(gradient.begin(), gradient.end(), [](double g) { return std::isfinite(g); });
}

bool BridgeEvaluator::NonlinearValues(std::span<const double> x, std::span<double> values) {
  // Without nonlinear constraints nothing is called and the parameter vector is not moved to x.
  if (values.empty()) return true;
  Place(x);
  if (callbacks_->nonlinear_constraints(bridge_) != 0) return false;
  const double* from = storage_.record()->nonlinear_values;
  std::copy(from, from + values.size(), values.begin());
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// The caller supplies the constraint values at x, so each column costs one callback, or two when
// the forward point fails. Failure on both sides of a coordinate ends the whole Jacobian.
bool BridgeEvaluator::NonlinearJacobian(std::span<const double> x, std::span<const double> values,
                                        std::span<double> jacobian) {
  const std::size_t n = x.size();
  const std::size_t m = values.size();
  std::copy(x.begin(), x.end(), work_point_.begin());
  for (std::size_t j = 0; j < n; ++j) {
    const double h = BridgeJacobianStep(x[j]);
    work_point_[j] = x[j] + h;
    double step = h;
    if (!NonlinearValues(work_point_, work_values_)) {
      work_point_[j] = x[j] - h;
      // The negative step keeps the quotient's sign right: (c(x - h) - c(x)) / -h equals (c(x) -
      // c(x - h)) / h.
      step = -h;
      if (!NonlinearValues(work_point_, work_values_)) return false;
    }
    work_point_[j] = x[j];
    for (std::size_t i = 0; i < m; ++i) jacobian[i * n + j] = (work_values_[i] - values[i]) / step;
  }
  // The parameter vector holds x again, not the last difference point.
  Place(x);
  return true;
}

bool BridgeEvaluator::CallbackMatrix(std::span<const double> x) {
  if (callbacks_->hessian == nullptr) return false;
  Place(x);
  if (callbacks_->hessian(bridge_) != 0) return false;
  const nuv::BridgeMatrixHolder& holder = *storage_.record()->result_matrix;
  return std::all_of(holder.packed, holder.packed + holder.entry_count,
                     [](double v) { return std::isfinite(v); });
}

bool BridgeEvaluator::DifferenceHessian(std::span<const double> x, double tolerance) {
  const int n = shape().parameters;
  double* packed = storage_.record()->result_matrix->packed;
  // The floor keeps the step above zero when the tolerance is zero or negative. With tolerance
  // 1e-8, a parameter of 1000 moves by 1e-5 and one of 0.5 by 1e-8.
  const double relative = std::max(tolerance, std::numeric_limits<double>::epsilon());
  // Column j of the Hessian: (g(x + h e_j) - g(x - h e_j)) / 2h, or a
  // one-sided quotient when one side cannot be evaluated; the packed lower
  // triangle takes the mean of the two differenced entries.
  std::vector<double> full(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  double centre_value = 0.0;
  std::vector<double> centre(static_cast<std::size_t>(n));
  bool have_centre = false;
  std::copy(x.begin(), x.end(), work_point_.begin());
  for (int j = 0; j < n; ++j) {
    const auto uj = static_cast<std::size_t>(j);
    const double h = relative * std::max(1.0, std::fabs(x[uj]));
    double value = 0.0;
    work_point_[uj] = x[uj] + h;
    const bool forward = ObjectiveGradient(work_point_, value, work_gradient_);
    work_point_[uj] = x[uj] - h;
    const bool backward = ObjectiveGradient(work_point_, value, work_gradient2_);
    work_point_[uj] = x[uj];
    double divisor = 2.0 * h;
    if (!forward || !backward) {
      if (!forward && !backward) return false;
      // The gradient at x is needed only for one-sided columns, so it is computed at the first of
      // them and kept for the rest.
      if (!have_centre) {
        if (!ObjectiveGradient(x, centre_value, centre)) return false;
        have_centre = true;
      }
      // Forward (g(x + h) - g(x)) / h, or backward (g(x) - g(x - h)) / h.
      if (forward) {
        // The centre takes the place of the side that failed, so the subtraction below serves all
        // three quotients and only the divisor changes from 2h to h.
        std::copy(centre.begin(), centre.end(), work_gradient2_.begin());
      } else {
        std::copy(centre.begin(), centre.end(), work_gradient_.begin());
      }
      divisor = h;
    }
    for (int i = 0; i < n; ++i) {
      const auto ui = static_cast<std::size_t>(i);
      full[ui * static_cast<std::size_t>(n) + uj] = (work_gradient_[ui] - work_gradient2_[ui]) / divisor;
    }
  }
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      const auto ui = static_cast<std::size_t>(i);
      const auto uj = static_cast<std::size_t>(j);
      const auto un = static_cast<std::size_t>(n);
      // Differencing leaves entries (i, j) and (j, i) slightly unequal; if they come out as 2.0
      // and 2.2, the packed entry is 2.1. Packing waits until every column has succeeded.
      packed[BridgePackedIndex(i, j)] = 0.5 * (full[ui * un + uj] + full[uj * un + ui]);
    }
  }
  // The point the procedure reads afterwards is the solution itself.
  double value = 0.0;
  // This last evaluation also brings the objective and gradient in the user record back to x, and
  // its failure fails the whole Hessian.
  return ObjectiveGradient(x, value, work_gradient_);
}

}  // namespace nuvhost::nuvnlobr
