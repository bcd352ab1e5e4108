#pragma once
// The optimiser as the estimation drivers call it: a request (the problem
// and validated options) in, an outcome out. Behind it the entry owns the
// context and every array of it for this one problem (allocated once, before
// the first iteration), installs the problem's bounds and linear rows, the
// slots of its typed functions, the iteration monitor, the factor update and
// the line search, and makes the two calls of the run: the preparation
// (feasible start, evaluations and checks at the start) and the run (the
// technique, the evaluation at the solution, its active set).
//
// Termination (the numeric codes stay as the tables print them):
//  - kInconsistent when the request itself is malformed (sizes that do not
//    agree, no functions) or an option is out of its domain; the option's
//    name is in `invalid_option`;
//  - kTechniqueUnsuitable for the trust region on a problem with nonlinear
//    constraints (the drivers switch such a problem to quasi-Newton);
//  - otherwise what the preparation or the run returned (optimizer_run.h).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "module/host/findings.h"
#include "optimizer/constraints/linear_constraint_install.h"
#include "optimizer/context/context_records.h"
#include "optimizer/entry/active_constraint.h"
#include "optimizer/framework/objective_functions.h"
#include "optimizer/framework/optimizer_options.h"
#include "optimizer/framework/termination.h"

namespace kestrel::optimizer {
class OptimizerTableOutput;
}

namespace kestrel::optimizer {

struct OptimizerProblem {
  std::span<const double> start;          // n start values
  optimizer::LinearConstraintSet linear;  // bounds (n each, or empty) and linear rows
  int nonlinear_count = 0;                // nonlinear constraints c_j(x) (= 0 first, then >= 0)
  int nonlinear_equality_count = 0;
  optimizer::ObjectiveFunctions* functions = nullptr;
};

// What a run tells its observer of. The techniques call their iteration
// hooks with a code (context_records.h, hook::); the observer sees the
// event the code stands for.
enum class IterationEvent : std::int32_t {
  kStart,       // before the first iteration (hook::kBeforeFirstIteration)
  kIteration,   // after an iteration (hook::kAfterIteration)
  kCheckOnly,   // a check of errors and limits, or any other non-negative code
  kFailedStop,  // the technique stops with its own negative code: a failure
};

// The event a hook call code stands for.
constexpr IterationEvent IterationEventOf(int hook_code) {
  if (hook_code == hook::kBeforeFirstIteration) return IterationEvent::kStart;
  if (hook_code == hook::kAfterIteration) return IterationEvent::kIteration;
  return hook_code < 0 ? IterationEvent::kFailedStop : IterationEvent::kCheckOnly;
}

// Told of the run's progress, with the point and the user's objective
// there. It observes only: the run goes on as the iteration monitor
// decides.
class IterationObserver {
 public:
  virtual ~IterationObserver() = default;
  virtual void Iteration(IterationEvent event, std::span<const double> x, double objective) = 0;
};

struct OptimizerRequest {
  OptimizerProblem problem;
  optimizer::OptimizerOptions options;
  bool start_values_given = false;  // a start moved into the feasible region is then noted (549/10)
  double (*clock)() = nullptr;      // seconds; null: the host's clock
  optimizer::OptimizerTableOutput* tables = nullptr;  // null: nothing is printed
  // Told of what the preparation found (group 549, optimizer_run.h) when
  // it ends, before the run writes anything (the SQP technique's trace goes
  // to the log); empty: the findings are dropped.
  FindingsReceiver preparation_findings;
  IterationObserver* observer = nullptr;  // null: nobody is told
  // The caller has shown that the objective has no minimum (it falls
  // without bound): an engine that tries a second method after a first
  // that stalls need not, as no method can end at a minimum. The module's
  // own optimiser has no second method and reads nothing here.
  bool no_minimum_shown = false;
  // Factors s with which a user sees the problem's parameters (x = s z
  // for the z solved here); empty: 1. Only what is shown uses them.
  std::span<const double> display_scales;
  // One parameter whose factor follows another's value (position -1: none):
  // x[position] = exp(two_log_unit x[power]) z[position].
  struct DisplayLink {
    int position = -1;
    int power = -1;
    double two_log_unit = 0;
  } display_link;
};

struct RunCounts {
  int iterations = 0;
  int function_calls = 0;
  int gradient_calls = 0;
  int hessian_calls = 0;
  int updates = 0;  // quasi-Newton updates
  int restarts = 0;
};

struct OptimizerOutcome {
  optimizer::Termination termination = optimizer::Termination::kSuccess;
  // The numeric termination code, as the tables, messages and OUTEST print
  // it.
  int code() const { return optimizer::Code(termination); }
  // A termination criterion held (the run converged).
  bool converged() const { return optimizer::IsConvergence(termination); }
  // One line for logs and test listings: how the run ended (name and
  // code), the option at fault or a failed preparation when so, the
  // iterations and calls, and the objective.
  std::string Describe() const;
  std::string_view invalid_option;  // with kInconsistent from the validation
  std::vector<double> solution;     // x at the end (the start when the preparation failed)
  double objective = 0.0;           // the user's objective there (missing when it failed)
  std::vector<double> gradient;     // of the user's objective
  std::vector<ActiveConstraint> active_set;
  RunCounts counts;
  double max_violation = 0.0;
  int tolerance_exponent = 0;  // the solution is feasible at feasibility_tol x 10^k
  double elapsed_seconds = 0.0;
  optimizer::RedundancyReport removed_rows;  // linear rows removed before the run
  std::int32_t jacobian_read_status = 0;
  // False when the preparation (feasible start, evaluations at the start)
  // failed: `termination` is then the preparation's result.
  bool prepared = true;
  // After the quasi-Newton technique without nonlinear constraints: its
  // Hessian approximation as the packed L D L' factor (unit lower triangle,
  // D on the diagonal when the problem had neither bounds nor rows, else
  // L L' with D = 1 read off the diagonal as stored); empty otherwise.
  std::vector<double> quasi_newton_factor;
  bool factor_diagonal_holds_d = true;
  // The SQP technique wrote its trace to the log (options.technique_trace).
  bool technique_traced = false;
};

OptimizerOutcome RunOptimizer(const OptimizerRequest& request);

}  // namespace kestrel::optimizer
