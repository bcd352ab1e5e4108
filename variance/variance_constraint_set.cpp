/*
 * Turns the shape of a variance model and its linear restrictions into one constraint set for the
 * optimiser: bounds per parameter, linear rows, the shape of the nonlinear ARCH weight
 * constraints, a kind number and counts. PositionsOf lays out the parameter vector, and every
 * writer and evaluator here relies on that one layout. BuildVarianceConstraintSet has the writers
 * fill a SetBuilder first with the model's own bounds and rows and then with the restrictions, and
 * Finish folds, orders and counts them. The remaining functions work at a given point: they move a
 * start onto its bounds, evaluate the weights with their gradients, gather the active rows and
 * test feasibility.
 */
#include "variance/variance_constraint_set.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "module/host/debug_assert.h"
#include "module/sizes.h"
#include "optimizer/framework/optimizer_context.h"
#include "variance/processes/process_registry.h"

namespace kestrel::variance {

namespace {

using optimizer::kNoLowerBound;
using optimizer::kNoUpperBound;

// MAXITER= below this keeps the smallest call limit, above the next the
// largest; in between 100 calls per iteration.
constexpr int kFewIterations = 25;
constexpr int kManyIterations = 70;
constexpr double kFewestCalls = 2500.0;
constexpr double kMostCalls = 7000.0;
constexpr double kCallsPerIteration = 100.0;
// Above this many iterations a convergence stop waits for the fifth.
constexpr int kIterationsBeforeEarlyStop = 15;
constexpr int kEarliestStop = 5;

// A linear row while the set is built: coefficients on positions, relation
// and right-hand side.
struct PendingRow {
  // One coefficient per model parameter, zeros included, so that Finish can scan the row by
  // position.
  std::vector<double> coefficients;
  RelationKind relation = RelationKind::kEqual;
  // Stays 0 for the rows of WriteProcessBounds, which set no right-hand side.
  double rhs = 0.0;
};

// Collects bounds and rows for one set. Lower and Upper write into the set at once, while rows
// wait in rows_ until Finish, because only there is it decided whether a row is a bound or a true
// linear row. Finish moves the set out, so a builder serves for one set.
class SetBuilder {
 public:
  // Every parameter starts unbounded on both sides; Finish recognises an untouched side by these
  // same two constants.
  explicit SetBuilder(int n) : n_(n) {
    set_.lower.assign(sizes::Index(n), kNoLowerBound);
    set_.upper.assign(sizes::Index(n), kNoUpperBound);
  }

  void Lower(int position, double value) {
    KESTREL_ASSERT(position >= 0 && position < n_);
    set_.lower[sizes::Index(position)] = value;
    bound_written_ = true;
  }
  void Upper(int position, double value) {
    KESTREL_ASSERT(position >= 0 && position < n_);
    set_.upper[sizes::Index(position)] = value;
    bound_written_ = true;
    upper_written_ = true;
  }
  // Both ends are included, and a range whose last lies before its first writes nothing, which is
  // how a model without ARCH or GARCH terms passes through.
  void LowerRange(int first, int last, double value) {
    for (int j = first; j <= last; ++j) Lower(j, value);
  }
  // A row with coefficient 1 on positions first..last.
  void UnitRow(int first, int last, RelationKind relation, double rhs) {
    PendingRow row;
    row.coefficients.assign(sizes::Index(n_), 0.0);
    for (int j = first; j <= last; ++j) row.coefficients[sizes::Index(j)] = 1.0;
    row.relation = relation;
    row.rhs = rhs;
    rows_.push_back(std::move(row));
  }
  void Row(PendingRow row) { rows_.push_back(std::move(row)); }

  // Tells whether a bound was written so far. Finish also sets this flag when it folds a row, so
  // the kind has to be worked out from it before Finish runs.
  bool any_bound() const { return bound_written_; }
  bool any_upper() const { return upper_written_; }
  int pending_rows() const { return static_cast<int>(rows_.size()); }

  // Folds single-coefficient rows into bounds, stores the others (equalities
  // first, every inequality as a'x >= b) and counts.
  VarianceConstraintSet Finish(int kind, const ArchWeightShape& weights, bool enforced);

 private:
  // Appends the row to the set, multiplied by sign: 1 keeps it, -1 turns a'x <= b into -a'x >= -b.
  void StoreRow(const PendingRow& row, double sign);

  int n_;
  VarianceConstraintSet set_;
  std::vector<PendingRow> rows_;
  bool bound_written_ = false;
  bool upper_written_ = false;
};

// The rows lie one after another in a single array of n values each, and nonzeros counts the
// entries that are not zero across all of them.
void SetBuilder::StoreRow(const PendingRow& row, double sign) {
  for (double c : row.coefficients) {
    set_.rows.push_back(sign * c);
    if (c != 0.0) ++set_.nonzeros;
  }
  set_.rhs.push_back(sign * row.rhs);
}

VarianceConstraintSet SetBuilder::Finish(int kind, const ArchWeightShape& weights, bool enforced) {
  // Holds pointers into rows_, which is not changed while Finish runs. Inequalities wait here so
  // that all equalities are stored before them, as readers tell the two apart only by
  // equality_rows.
  std::vector<const PendingRow*> inequalities;
  for (const PendingRow& row : rows_) {
    int terms = 0, at = -1;
    for (int j = 0; j < n_; ++j) {
      if (row.coefficients[sizes::Index(j)] != 0.0) {
        ++terms;
        at = j;
      }
    }
    // A row of zeros is not stored and adds nothing to the counts made here, though the kind has
    // already counted it.
    if (terms == 0) continue;
    if (terms == 1) {
      // A single term c x against r becomes a bound at r / c, which replaces the one written
      // before on that side. For example 2x = 1 sets both bounds to 0.5.
      const double c = row.coefficients[sizes::Index(at)];
      const double value = row.rhs / c;
      if (row.relation == RelationKind::kEqual) {
        set_.lower[sizes::Index(at)] = value;
        set_.upper[sizes::Index(at)] = value;
      } else {
        // c x >= r is a lower bound for c > 0 and an upper bound for c < 0.
        const bool at_least = (row.relation == RelationKind::kAtLeast) == (c > 0.0);
        (at_least ? set_.lower : set_.upper)[sizes::Index(at)] = value;
      }
      bound_written_ = true;
      continue;
    }
    if (row.relation == RelationKind::kEqual) {
      StoreRow(row, 1.0);
      ++set_.equality_rows;
    } else {
      inequalities.push_back(&row);
    }
  }
  for (const PendingRow* row : inequalities)
    StoreRow(*row, row->relation == RelationKind::kAtLeast ? 1.0 : -1.0);

  // The counts are taken after folding, so bounds that came from rows are included. A parameter
  // with equal finite bounds counts once as fixed; one with two different bounds counts twice in
  // one_sided, once for each side.
  for (int j = 0; j < n_; ++j) {
    double& lo = set_.lower[sizes::Index(j)];
    const double hi = set_.upper[sizes::Index(j)];
    if (lo > hi) lo = hi;  // fixed at the upper bound
    if (lo > kNoLowerBound && hi < kNoUpperBound && lo == hi) {
      ++set_.fixed;
    } else {
      set_.one_sided += (lo > kNoLowerBound ? 1 : 0) + (hi < kNoUpperBound ? 1 : 0);
    }
  }
  set_.kind = kind;
  set_.has_bounds = bound_written_;
  set_.has_linear = !set_.rhs.empty();
  set_.weights = weights;
  set_.weights_enforced = enforced;
  // Sums the nonlinear weights, the stored rows, the fixed parameters and the single bounds. The
  // weights count here even when they are not enforced.
  set_.constraint_total = (weights.exists ? weights.count : 0) + set_.row_count() + std::min(n_, set_.fixed) +
                          std::min(2 * n_, set_.one_sided);
  return std::move(set_);
}

// The kind grows as the Part of the problem that writes rows says: the
// first row makes it 3, every later one adds 1.
int KindAfterRows(int kind, int rows) {
  // For example kind 1 with two rows becomes 4, and kind 3 with two more rows becomes 5. Without
  // rows the kind stays as the bounds set it.
  if (rows <= 0) return kind;
  return kind < 3 ? 2 + rows : kind + rows;
}

}  // namespace

// The pieces meet at the limits: 25 iterations give 2500 calls, 40 give 4000 and 70 give 7000.
double FunctionCallLimit(int max_iterations) {
  if (max_iterations < kFewIterations) return kFewestCalls;
  if (max_iterations > kManyIterations) return kMostCalls;
  return kCallsPerIteration * max_iterations;
}

// Up to 15 iterations the result is -1, from 16 on it is 5.
int MinimumIterations(int max_iterations) {
  return max_iterations > kIterationsBeforeEarlyStop ? kEarliestStop : -1;
}

// Walks the parameter vector once, giving out positions in order. With first_variance 2, an ARCH0
// term, one ARCH and one GARCH lag and no second set, ARCH0 is at 2, ARCH at 3, GARCH at 4 and
// block_length is 3. Parameters the model lacks take no position and keep their default, which the
// writers test with >= 0. The order of the steps is the layout itself, so moving one shifts every
// later parameter.
VarianceParameterPositions PositionsOf(const VarianceModelShape& shape) {
  VarianceParameterPositions at;
  const int q = static_cast<int>(shape.lags.arch_lags.size());
  const int p = static_cast<int>(shape.lags.garch_lags.size());
  int next = shape.first_variance;
  if (shape.has_arch0) at.arch0 = next++;
  at.first_arch = next;
  next += q;
  const VarianceProcess& process = ProcessOfFamily(shape.family);
  if (process.HasSecondSet()) {
    at.first_second_set = next;
    next += q;
  }
  at.first_garch = next;
  next += p;
  // LAMBDA ends the block the constraints bound; THETA stands after it.
  if (process.shape_parameter == ShapeParameter::kLambda) at.lambda = next++;
  at.block_length = next - shape.first_variance;
  if (process.shape_parameter == ShapeParameter::kTheta) at.theta = next++;
  if (shape.arch_in_mean) at.delta = next++;
  if (shape.student_t) at.tdfi = next++;
  if (shape.startup_estimated) at.startup = next++;
  at.first_hetero = next;
  return at;
}

// Only the Nelson-Cao family with GARCH lags has weights to constrain; for other models the empty
// shape makes the callers skip them.
ArchWeightShape WeightSetOf(const VarianceModelShape& shape) {
  if (shape.family != VarianceFamily::kNelsonCao || shape.lags.garch_lags.empty()) return {};
  return ShapeOfArchWeights(shape.lags);
}

namespace {

// The bounds and rows of the variance block of plain GARCH by its TYPE=
// kind (the families of the other processes are theirs: see below).
void WriteGarchKindBounds(SetBuilder& b, const VarianceModelShape& shape,
                          const VarianceParameterPositions& at, const ArchWeightShape& weights) {
  const int q = static_cast<int>(shape.lags.arch_lags.size());
  const int p = static_cast<int>(shape.lags.garch_lags.size());
  const int block_end = shape.first_variance + at.block_length - 1;  // last of the block
  // Without GARCH terms this is the last ARCH coefficient, so the row on the sum still covers the
  // right range.
  const int coefficients_end = at.first_garch + p - 1;               // last GARCH coefficient
  switch (shape.family) {
    case VarianceFamily::kNonnegative:
    case VarianceFamily::kStationary:
    case VarianceFamily::kIntegrated: {
      const bool integrated = shape.family == VarianceFamily::kIntegrated;
      // The two margins change places by family: the integrated one lets ARCH0 be 0 but keeps the
      // coefficients above 0, the others keep ARCH0 above 0 and let the coefficients be 0.
      if (at.arch0 >= 0) b.Lower(at.arch0, integrated ? 0.0 : kPositiveMargin);
      b.LowerRange(at.first_arch, block_end, integrated ? kPositiveMargin : 0.0);
      if (shape.family != VarianceFamily::kNonnegative) {
        // Bounds the sum of the ARCH and GARCH coefficients, equal to 1 when integrated and at
        // most kBelowOne when stationary. With a single coefficient Finish turns this row into a
        // bound.
        b.UnitRow(at.first_arch, coefficients_end, integrated ? RelationKind::kEqual : RelationKind::kAtMost,
                  integrated ? 1.0 : kBelowOne);
      }
      break;
    }
    case VarianceFamily::kNelsonCao: {
      if (at.arch0 >= 0) b.Lower(at.arch0, kPositiveMargin);
      if (!weights.exists) {
        b.LowerRange(at.first_arch, block_end, 0.0);
        break;
      }
      // The weights below the first constrained one are ARCH coefficients.
      const int a1 = shape.lags.arch_lags.empty() ? 0 : shape.lags.arch_lags.front();
      // Taking the front relies on WeightSetOf, which shapes weights only when there are GARCH
      // lags.
      const int g1 = shape.lags.garch_lags.front();
      for (int a = 0; a < q; ++a) {
        const int lag = shape.lags.arch_lags[sizes::Index(a)];
        // With first ARCH lag 1 and first GARCH lag 2, the coefficients at lags 1 and 2 are
        // bounded at 0; one at lag 3 gets no bound, as it may be negative while the weights hold.
        if (lag >= a1 && lag < a1 + g1) b.Lower(at.first_arch + a, 0.0);
      }
      // With a largest GARCH lag of 1 there is just one coefficient, so plain bounds do. Otherwise
      // the sum needs a row, which raises the kind to at least 3.
      if (weights.largest_garch_lag == 1) {
        b.Lower(at.first_garch, 0.0);
        b.Upper(at.first_garch, kBelowOne);
      } else {
        b.UnitRow(at.first_garch, coefficients_end, RelationKind::kAtMost, kBelowOne);
      }
      break;
    }
    case VarianceFamily::kNoConstraint:  // and HETERO's set: none
    default:                             // the other processes' families go to WriteProcessBounds
      break;
  }
}

// The bounds and rows a process that takes no TYPE= kind gives its block,
// as its description's feasible set says.
void WriteProcessBounds(SetBuilder& b, const VarianceModelShape& shape, const VarianceParameterPositions& at,
                        const ProcessFeasibleSet& feasible) {
  const int n = shape.parameter_count;
  const int q = static_cast<int>(shape.lags.arch_lags.size());
  const int p = static_cast<int>(shape.lags.garch_lags.size());
  if (feasible.coefficients_at_least_zero) {
    if (at.arch0 >= 0) b.Lower(at.arch0, 0.0);
    b.LowerRange(at.first_arch, at.first_arch + q - 1, 0.0);
    b.LowerRange(at.first_garch, at.first_garch + p - 1, 0.0);
  }
  if (feasible.first_plus_second_at_least_zero) {
    KESTREL_ASSERT(at.first_second_set >= 0);
    // One row for each ARCH lag, pairing its coefficient with the one at the same place in the
    // second set: their sum is at least 0, though the second may be negative.
    for (int a = 0; a < q; ++a) {
      PendingRow row;
      row.coefficients.assign(sizes::Index(n), 0.0);
      row.coefficients[sizes::Index(at.first_arch + a)] = 1.0;
      row.coefficients[sizes::Index(at.first_second_set + a)] = 1.0;
      row.relation = RelationKind::kAtLeast;
      b.Row(std::move(row));
    }
  }
}

// The bounds and rows of the variance block (ARCH0, ARCH, second set,
// GARCH, LAMBDA, THETA) of the model's process.
void WriteVarianceBlockBounds(SetBuilder& b, const VarianceModelShape& shape,
                              const VarianceParameterPositions& at, const ArchWeightShape& weights) {
  const VarianceProcess& process = ProcessOfFamily(shape.family);
  if (process.takes_garch_kinds) {
    WriteGarchKindBounds(b, shape, at, weights);
  } else {
    WriteProcessBounds(b, shape, at, process.feasible);
  }
  // The shape parameter's own bound (LAMBDA above 0: lambda = 0 would
  // divide by zero in h = S^(1/lambda)).
  if (process.starts.shape_bound == ShapeBound::kPositive) {
    for (int shape_at : {at.theta, at.lambda}) {
      if (shape_at >= 0) b.Lower(shape_at, kPositiveMargin);
    }
  }
}

// TDFI, STARTUP and the HETERO coefficients; returns the kind they need.
int WriteExtraParameterBounds(SetBuilder& b, const VarianceModelShape& shape,
                              const VarianceParameterPositions& at) {
  // An upper bound, or a parameter fixed by two equal bounds, needs kind 2; lower bounds alone
  // need kind 1. The largest need wins.
  int kind = 0;
  if (shape.student_t) {
    b.Lower(at.tdfi, kPositiveMargin);
    b.Upper(at.tdfi, kLargestInverseDegrees);
    kind = 2;
  }
  if (shape.startup_estimated) {
    b.Lower(at.startup, kPositiveMargin);
    kind = std::max(kind, 1);
  }
  if (shape.hetero_count <= 0 || shape.hetero_coefficients == HeteroCoefficients::kUnrestricted) return kind;
  // A unit coefficient gets both bounds at 1 and a zero one both at 0, so Finish counts them as
  // fixed. The remaining restricted choice gets just the lower bound 0.
  const double fixed_at = shape.hetero_coefficients == HeteroCoefficients::kUnit ? 1.0 : 0.0;
  const bool fixed = shape.hetero_coefficients == HeteroCoefficients::kZero ||
                     shape.hetero_coefficients == HeteroCoefficients::kUnit;
  for (int k = 0; k < shape.hetero_count; ++k) {
    b.Lower(at.first_hetero + k, fixed_at);
    if (fixed) b.Upper(at.first_hetero + k, fixed_at);
  }
  return std::max(kind, fixed ? 2 : 1);
}

}  // namespace

VarianceConstraintSet BuildVarianceConstraintSet(const VarianceModelShape& shape,
                                                 std::span<const RestrictionRelation> restrictions) {
  const int n = shape.parameter_count;
  const VarianceParameterPositions at = PositionsOf(shape);
  KESTREL_ASSERT(at.first_hetero + shape.hetero_count <= n);
  const ArchWeightShape weights = WeightSetOf(shape);
  SetBuilder b(n);
  WriteVarianceBlockBounds(b, shape, at, weights);
  // The kind follows from the model's bounds, then its rows, then the restrictions, so it must be
  // read off the builder before the restrictions are added.
  int kind = b.any_bound() ? (b.any_upper() ? 2 : 1) : 0;
  kind = std::max(kind, WriteExtraParameterBounds(b, shape, at));
  kind = KindAfterRows(kind, b.pending_rows());
  for (const RestrictionRelation& r : restrictions) {
    KESTREL_ASSERT(r.coefficients.size() == sizes::Index(n));
    PendingRow row;
    row.coefficients.assign(r.coefficients.begin(), r.coefficients.end());
    row.relation = r.relation;
    row.rhs = r.rhs;
    b.Row(std::move(row));
  }
  // One row per relation, however many relations an equation holds.
  kind = KindAfterRows(kind, static_cast<int>(restrictions.size()));
  const bool enforced = weights.exists && !shape.trust_region && weights.largest_garch_lag == 1;
  return b.Finish(kind, weights, enforced);
}

// Moves only those start values that a restriction with a single term bounds, as Finish has folded
// such a restriction into set. If 2x = 1 fixed both bounds at 0.5, a start of 0.1 becomes 0.5.
// Restrictions on several parameters leave the start as it is.
void PlaceStartOnRestrictionBounds(const VarianceConstraintSet& set,
                                   std::span<const RestrictionRelation> restrictions,
                                   std::span<double> start) {
  for (const RestrictionRelation& r : restrictions) {
    int terms = 0;
    std::size_t at = 0;
    for (std::size_t j = 0; j < r.coefficients.size(); ++j) {
      if (r.coefficients[j] == 0.0) continue;
      ++terms;
      at = j;
    }
    if (terms != 1 || at >= start.size() || at >= set.lower.size() || at >= set.upper.size()) continue;
    // std::clamp needs a lower limit not above the upper one; the inner max guarantees that for
    // any set passed in.
    start[at] = std::clamp(start[at], set.lower[at], std::max(set.lower[at], set.upper[at]));
  }
}

// Without any bound the two vectors stay empty instead of carrying the unbounded constants. The
// rows go over unchanged, equalities first, as equalityRows requires.
optimizer::LinearConstraintSet VarianceConstraintSet::AsLinearConstraintSet() const {
  optimizer::LinearConstraintSet out;
  if (has_bounds) {
    out.lower = lower;
    out.upper = upper;
  }
  out.coefficients = rows;
  out.rhs = rhs;
  out.equalityRows = equality_rows;
  return out;
}

// The weights depend on the ARCH and GARCH coefficients alone, so they are evaluated on those two
// slices of x. An empty jacobian asks for values only; otherwise it receives count rows of n
// values.
ArchWeightStatus EvaluateWeightConstraints(const VarianceModelShape& shape, const ArchWeightShape& weights,
                                           std::span<const double> x, std::span<double> values,
                                           std::span<double> jacobian) {
  if (!weights.exists) return ArchWeightStatus::kNoConstraints;
  const std::size_t n = sizes::Index(shape.parameter_count);
  const std::size_t q = shape.lags.arch_lags.size();
  const std::size_t p = shape.lags.garch_lags.size();
  const std::size_t count = sizes::Index(weights.count);
  KESTREL_ASSERT(x.size() == n && values.size() >= count);
  KESTREL_ASSERT(jacobian.empty() || jacobian.size() >= count * n);
  const VarianceParameterPositions at = PositionsOf(shape);
  std::vector<double> work(ArchWeightWorkSize(shape.lags, weights));
  std::vector<double> compact(jacobian.empty() ? 0 : count * (q + p));
  const ArchWeightStatus status = EvaluateArchWeights(
      shape.lags, weights, x.subspan(sizes::Index(at.first_arch), q),
      x.subspan(sizes::Index(at.first_garch), p), values, compact, work);
  // On failure the jacobian is left unwritten, so the caller must look at the status first.
  if (status != ArchWeightStatus::kOk || jacobian.empty()) return status;
  // Spreads each compact row of q + p derivatives over the full parameter vector, with zeros
  // elsewhere. With q = p = 1, row 1 takes its ARCH value from compact[2] and its GARCH value from
  // compact[3].
  for (std::size_t r = 0; r < count; ++r) {
    std::span<double> row = jacobian.subspan(r * n, n);
    std::fill(row.begin(), row.end(), 0.0);
    for (std::size_t a = 0; a < q; ++a) row[sizes::Index(at.first_arch) + a] = compact[r * (q + p) + a];
    for (std::size_t b = 0; b < p; ++b) row[sizes::Index(at.first_garch) + b] = compact[r * (q + p) + q + b];
  }
  return status;
}

// Stacks the gradients of the active constraints as rows of n values: bounds, then linear rows,
// then weights. An active bound gives a unit row, so n = 3 with only the second state nonzero
// yields 0 1 0. The sign of the state, and so the side of the bound, does not matter. n must be
// above 0, as the sizes are checked modulo n.
std::vector<double> ActiveConstraintRows(int n, std::span<const std::int32_t> bound_state,
                                         std::span<const double> active_linear_rows,
                                         std::span<const double> active_weight_gradients) {
  const std::size_t un = sizes::Index(n);
  KESTREL_ASSERT(bound_state.empty() || bound_state.size() == un);
  KESTREL_ASSERT(active_linear_rows.size() % un == 0 && active_weight_gradients.size() % un == 0);
  std::vector<double> rows;
  for (std::size_t j = 0; j < bound_state.size(); ++j) {
    if (bound_state[j] == 0) continue;
    const std::size_t at = rows.size();
    rows.resize(at + un, 0.0);
    rows[at + j] = 1.0;
  }
  rows.insert(rows.end(), active_linear_rows.begin(), active_linear_rows.end());
  rows.insert(rows.end(), active_weight_gradients.begin(), active_weight_gradients.end());
  return rows;
}

// Each limit is widened by tolerance times one plus its size: a tolerance of 1e-6 allows 1e-4 at a
// bound of 99.
bool InsideVarianceConstraintSet(const VarianceModelShape& shape, const VarianceConstraintSet& set,
                                 std::span<const double> x, double tolerance) {
  const std::size_t n = sizes::Index(shape.parameter_count);
  KESTREL_ASSERT(x.size() == n);
  for (std::size_t j = 0; j < n; ++j) {
    // The second test keeps a parameter without a lower bound from failing against the constant
    // that stands for none.
    if (x[j] < set.lower[j] - tolerance * (1.0 + std::fabs(set.lower[j])) && set.lower[j] > kNoLowerBound)
      return false;
    if (x[j] > set.upper[j] + tolerance * (1.0 + std::fabs(set.upper[j])) && set.upper[j] < kNoUpperBound)
      return false;
  }
  for (int r = 0; r < set.row_count(); ++r) {
    double ax = 0.0;
    for (std::size_t j = 0; j < n; ++j) ax += set.rows[sizes::Index(r) * n + j] * x[j];
    const double b = set.rhs[sizes::Index(r)];
    const double slack = tolerance * (1.0 + std::fabs(b));
    // The first equality_rows rows must match their right-hand side from both sides; the rest were
    // stored as a'x >= b and can fail only from below.
    if (r < set.equality_rows ? std::fabs(ax - b) > slack : ax < b - slack) return false;
  }
  // The weights are tested whether or not weights_enforced is set, and a failed evaluation counts
  // as outside.
  if (!set.weights.exists) return true;
  std::vector<double> values(sizes::Index(set.weights.count));
  return EvaluateWeightConstraints(shape, set.weights, x, values, {}) == ArchWeightStatus::kOk &&
         ArchWeightsFeasible(values, tolerance);
}

}  // namespace kestrel::variance
