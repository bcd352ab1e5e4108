#pragma once
// How the optimiser evaluates its problem: one typed interface
// (ProblemEvaluator) that receives an evaluation record (the point, what to
// compute, where to put it) and answers with a typed status. The evaluator
// holds whatever its problem needs as typed members; nothing passes through
// untyped words.
//
// Protocol (slot_calls.h keeps the caller's side in one place):
//  - the caller builds the record from the iterate's and the constraints'
//    storage, sets the run's evaluation purpose and, after the call, its
//    error flag from the status (set exactly when the status is kFailed);
//  - the evaluator writes only into the record's outputs for its target and
//    counts its own calls in `counters` (funcCallCount, gradCallCount,
//    hessCallCount, jacobianCalls), as its problem's counting rules say;
//  - the optimiser always minimises: an evaluator of a maximised problem
//    stores the objective and its derivatives with the sign turned.
#include <cstdint>
#include <span>

#include "optimizer/context/context_records.h"

namespace kestrel::optimizer {

struct RunCounters;

// The answer of an evaluation.
enum class EvalStatus : std::int32_t {
  kOk = 0,
  kFailed = 1,  // not defined at the point (the optimiser shortens the step or stops)
};

// What an evaluation computes.
enum class EvalTarget : std::int32_t {
  kObjective,             // f into `objective`, the objective cells into `functionValues`
  kGradient,              // n first derivatives into `gradient`
  kHessian,               // the second derivatives into `hessian` and the gradient beside them
  kConstraints,           // the nonlinear constraint values into `constraintValues`
  kConstraintJacobian,    // their Jacobian, one row of n per constraint, into `constraintJacobian`
  kLeastSquaresJacobian,  // the Jacobian of a least-squares problem's functions
};

// One evaluation. The outputs are the storage the optimiser reads after the
// call. The point, the objective cell and the outputs the target names are
// always there (the Hessian comes with the gradient); the outputs the
// target does not name are empty.
struct Evaluation {
  EvalTarget target = EvalTarget::kObjective;
  EvalMode mode = EvalMode::kNone;  // what the optimiser evaluates for
  std::span<const double> x;        // the point, n parameters
  double* objective = nullptr;      // one value
  std::span<double> functionValues;
  std::span<double> gradient;
  std::span<double> hessian;  // packed lower triangle by rows, or n diagonal entries
  std::span<double> constraintValues;
  std::span<double> constraintJacobian;
  RunCounters* counters = nullptr;  // where the evaluator counts its calls
};

class ProblemEvaluator {
 public:
  virtual ~ProblemEvaluator() = default;
  // True when Evaluate() computes `target`; the optimiser differences or
  // skips what is not provided.
  virtual bool Provides(EvalTarget target) const = 0;
  virtual EvalStatus Evaluate(const Evaluation& evaluation) = 0;
  // A direction u (n values) along which the problem's objective is known
  // to be nearly flat at x, a ridge of its model (stop_ridge_probe.h);
  // false when it knows none there. Not counted as a call.
  virtual bool RidgeDirection(std::span<const double> /*x*/, std::span<double> /*u*/) { return false; }
};

}  // namespace kestrel::optimizer
