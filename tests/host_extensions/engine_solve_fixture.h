#pragma once
// The engine tests' problems and fixture: a problem as the procedure's run
// state would hold it, the callbacks that evaluate it through the bridge
// records, and a fixture that loads the bridge module and describes a
// problem to it as the procedure does. Published solutions: Hock and
// Schittkowski (1981), "Test Examples for Nonlinear Programming Codes",
// problems 35 and 71; Rosenbrock's function (minimum at (1, 1)).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "host/core/session.h"
#include "host/extensions/registry.h"
#include "interface/engine_bridge.h"
#include "tests/optimizer/classic_problems.h"

namespace engine_solve_test {

using Vector = std::vector<double>;

// A problem as the procedure's run state would hold it: the callbacks find
// it through the user record.
struct SolveTestProblem {
  std::string name;
  int n = 0;
  Vector start;
  Vector lower;  // empty: no bounds
  Vector upper;
  std::vector<Vector> rows;  // linear rows, equalities first: row . x (= or >=) rhs
  Vector rhs;
  int row_equalities = 0;
  int nonlinear = 0;  // nonlinear constraints c(x) (= or >=) 0, equalities first
  int nonlinear_equalities = 0;
  std::function<double(const double*)> objective;
  std::function<void(const double*, double*)> gradient;
  std::function<void(const double*, double*)> packed_hessian;  // lower triangle by rows
  std::function<void(const double*, double*)> constraints;
  std::function<void(const double*, double*)> constraint_jacobian;  // row-major, nonlinear rows
  Vector solution;                                                  // published
  double optimum = 0;
  int hessian_calls = 0;
  int gradient_calls = 0;
  // When set, the points of the objective calls (not the gradient's), in order.
  std::vector<Vector>* objective_points = nullptr;
  // When set, the points of the gradient calls, in order.
  std::vector<Vector>* gradient_points = nullptr;
};

inline SolveTestProblem& SolveProblemOf(nuv::EngineBridgeRecord* bridge) {
  auto* problem = static_cast<nuv::BridgeProblemRecord*>(bridge->problem);
  return *static_cast<SolveTestProblem*>(problem->user->run_state);
}

inline const double* SolvePoint(nuv::EngineBridgeRecord* bridge) { return bridge->options->parameters; }

inline int SolveObjectiveCallback(nuv::EngineBridgeRecord* bridge) {
  auto* problem = static_cast<nuv::BridgeProblemRecord*>(bridge->problem);
  problem->evaluation->objective_called = 1;
  problem->evaluation->call_count += 1;
  const SolveTestProblem& p = SolveProblemOf(bridge);
  if (p.objective_points != nullptr)
    p.objective_points->emplace_back(SolvePoint(bridge), SolvePoint(bridge) + p.n);
  problem->user->objective = p.objective(SolvePoint(bridge));
  return 0;
}

inline int SolveGradientCallback(nuv::EngineBridgeRecord* bridge) {
  auto* problem = static_cast<nuv::BridgeProblemRecord*>(bridge->problem);
  SolveTestProblem& p = SolveProblemOf(bridge);
  ++p.gradient_calls;
  if (p.gradient_points != nullptr)
    p.gradient_points->emplace_back(SolvePoint(bridge), SolvePoint(bridge) + p.n);
  problem->user->objective = p.objective(SolvePoint(bridge));
  p.gradient(SolvePoint(bridge), problem->user->gradient);
  return 0;
}

inline int SolveHessianCallback(nuv::EngineBridgeRecord* bridge) {
  auto* problem = static_cast<nuv::BridgeProblemRecord*>(bridge->problem);
  SolveTestProblem& p = SolveProblemOf(bridge);
  ++p.hessian_calls;
  p.packed_hessian(SolvePoint(bridge), problem->result_matrix->packed);
  return 0;
}

inline int SolveRowCallback(nuv::EngineBridgeRecord* bridge, std::int32_t row, double* coefficients,
                            double* rhs) {
  const SolveTestProblem& p = SolveProblemOf(bridge);
  for (int j = 0; j < p.n; ++j) coefficients[j] = 0;
  if (row < 0 || row >= static_cast<int>(p.rows.size())) return 0;
  for (int j = 0; j < p.n; ++j)
    coefficients[j] = p.rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(j)];
  *rhs = p.rhs[static_cast<std::size_t>(row)];
  return 0;
}

inline int SolveNonlinearCallback(nuv::EngineBridgeRecord* bridge) {
  auto* problem = static_cast<nuv::BridgeProblemRecord*>(bridge->problem);
  SolveProblemOf(bridge).constraints(SolvePoint(bridge), problem->nonlinear_values);
  return 0;
}

// HS71 as the optimiser's own classic-problem table states it (bounds, the
// equality of the sum of squares first, then the product inequality, and the
// KKT point refined in 40-digit arithmetic), seen through the bridge.
inline SolveTestProblem HockSchittkowski71() {
  const kestrel::optimizer::test::ClassicProblem classic = kestrel::optimizer::test::classic::Hs71();
  SolveTestProblem p;
  p.name = classic.name;
  p.n = classic.n;
  p.start = classic.start;
  p.lower = classic.lower;
  p.upper = classic.upper;
  p.nonlinear = classic.nonlinearCount;
  p.nonlinear_equalities = classic.nonlinearEqualities;
  p.objective = classic.f;
  p.gradient = classic.gradient;
  p.constraints = classic.constraints;
  p.constraint_jacobian = classic.jacobian;
  p.solution = classic.solution;
  p.optimum = classic.optimum;
  return p;
}

inline SolveTestProblem HockSchittkowski35() {
  SolveTestProblem p;
  p.name = "HS35";
  p.n = 3;
  p.start = {0.5, 0.5, 0.5};
  const double inf = std::numeric_limits<double>::infinity();
  p.lower = {0, 0, 0};
  p.upper = {inf, inf, inf};
  // x1 + x2 + 2 x3 <= 3, handed over as -x1 - x2 - 2 x3 >= -3.
  p.rows = {{-1, -1, -2}};
  p.rhs = {-3};
  p.objective = [](const double* x) {
    return 9 - 8 * x[0] - 6 * x[1] - 4 * x[2] + 2 * x[0] * x[0] + 2 * x[1] * x[1] + x[2] * x[2] +
           2 * x[0] * x[1] + 2 * x[0] * x[2];
  };
  p.gradient = [](const double* x, double* g) {
    g[0] = -8 + 4 * x[0] + 2 * x[1] + 2 * x[2];
    g[1] = -6 + 4 * x[1] + 2 * x[0];
    g[2] = -4 + 2 * x[2] + 2 * x[0];
  };
  p.packed_hessian = [](const double*, double* h) {
    const double lower[] = {4, 2, 4, 2, 0, 2};
    std::memcpy(h, lower, sizeof lower);
  };
  p.solution = {4.0 / 3, 7.0 / 9, 4.0 / 9};
  p.optimum = 1.0 / 9;
  return p;
}

inline SolveTestProblem Rosenbrock() {
  SolveTestProblem p;
  p.name = "Rosenbrock";
  p.n = 2;
  p.start = {-1.2, 1};
  p.objective = [](const double* x) {
    return 100 * (x[1] - x[0] * x[0]) * (x[1] - x[0] * x[0]) + (1 - x[0]) * (1 - x[0]);
  };
  p.gradient = [](const double* x, double* g) {
    g[0] = -400 * x[0] * (x[1] - x[0] * x[0]) - 2 * (1 - x[0]);
    g[1] = 200 * (x[1] - x[0] * x[0]);
  };
  p.packed_hessian = [](const double* x, double* h) {
    h[0] = 1200 * x[0] * x[0] - 400 * x[1] + 2;
    h[1] = -400 * x[0];
    h[2] = 200;
  };
  p.solution = {1, 1};
  p.optimum = 0;
  return p;
}

// (x1 + 1)^2 + (x2 - 2)^2 with x1 >= 0 and the row x1 + x2 >= 0: the bound
// holds at (0, 2) with multiplier df/dx1 = 2; the row is slack there.
inline SolveTestProblem BoundHeld() {
  SolveTestProblem p;
  p.name = "BoundHeld";
  p.n = 2;
  p.start = {1, 1};
  const double inf = std::numeric_limits<double>::infinity();
  p.lower = {0, -inf};
  p.upper = {inf, inf};
  p.rows = {{1, 1}};
  p.rhs = {0};
  p.objective = [](const double* x) { return (x[0] + 1) * (x[0] + 1) + (x[1] - 2) * (x[1] - 2); };
  p.gradient = [](const double* x, double* g) {
    g[0] = 2 * (x[0] + 1);
    g[1] = 2 * (x[1] - 2);
  };
  p.packed_hessian = [](const double*, double* h) {
    h[0] = 2;
    h[1] = 0;
    h[2] = 2;
  };
  p.solution = {0, 2};
  p.optimum = 1;
  return p;
}

// BoundHeld without its row: bounds only, the problems the engine's
// relative gradient stop applies to, with the bound held at (0, 2).
inline SolveTestProblem BoundOnlyHeld() {
  SolveTestProblem p = BoundHeld();
  p.name = "BoundOnlyHeld";
  p.rows.clear();
  p.rhs.clear();
  return p;
}

// A third parameter whose bounds meet (x3 = 0.5) beside BoundOnlyHeld:
// (x1 + 1)^2 + (x2 - 2)^2 + (x2 - x3)^2 with x1 >= 0, solved at
// (0, 1.25, 0.5) with value 1 + 0.5625 + 0.5625 = 2.125. The fixed
// parameter is no unknown of the engine's problem: it must take no part in
// the quasi-Newton pairs.
inline SolveTestProblem BoundOnlyHeldWithAFixedParameter() {
  SolveTestProblem p;
  p.name = "BoundOnlyHeldWithAFixedParameter";
  p.n = 3;
  p.start = {1, 1, 0.5};
  const double inf = std::numeric_limits<double>::infinity();
  p.lower = {0, -inf, 0.5};
  p.upper = {inf, inf, 0.5};
  p.objective = [](const double* x) {
    return (x[0] + 1) * (x[0] + 1) + (x[1] - 2) * (x[1] - 2) + (x[1] - x[2]) * (x[1] - x[2]);
  };
  p.gradient = [](const double* x, double* g) {
    g[0] = 2 * (x[0] + 1);
    g[1] = 2 * (x[1] - 2) + 2 * (x[1] - x[2]);
    g[2] = -2 * (x[1] - x[2]);
  };
  p.packed_hessian = [](const double*, double* h) {
    h[0] = 2;
    h[1] = 0;
    h[2] = 4;
    h[3] = 0;
    h[4] = -2;
    h[5] = 2;
  };
  p.solution = {0, 1.25, 0.5};
  p.optimum = 2.125;
  return p;
}

// min (x1 - 2)^2 + (x2 - 2)^2 + (x3 - 1)^2 with x3 fixed at 0.5 by its
// bounds and x1 + x2 + x3 <= 2.5 active. By hand: the solution is
// (1, 1, 0.5); grad f = (-2, -2, -1) = mu (-1, -1, -1) + nu e3 gives the
// row multiplier mu = 2 and the fixed parameter's multiplier nu = 1 (its
// gradient component alone would be -1). `nonlinear` states the row as
// the nonlinear constraint 2.25 - x1 - x2 - x3^2 >= 0 instead, whose
// gradient at the solution is the same (-1, -1, -1).
inline SolveTestProblem FixedParameterInAnActiveConstraint(bool nonlinear) {
  SolveTestProblem p;
  p.name = nonlinear ? "FixedParameterInAnActiveNonlinearConstraint" : "FixedParameterInAnActiveRow";
  p.n = 3;
  p.start = {0, 0, 0.5};
  const double inf = std::numeric_limits<double>::infinity();
  p.lower = {-inf, -inf, 0.5};
  p.upper = {inf, inf, 0.5};
  if (nonlinear) {
    p.nonlinear = 1;
    p.constraints = [](const double* x, double* c) { c[0] = 2.25 - x[0] - x[1] - x[2] * x[2]; };
    p.constraint_jacobian = [](const double* x, double* j) {
      j[0] = -1;
      j[1] = -1;
      j[2] = -2 * x[2];
    };
  } else {
    p.rows = {{-1, -1, -1}};
    p.rhs = {-2.5};
  }
  p.objective = [](const double* x) {
    return (x[0] - 2) * (x[0] - 2) + (x[1] - 2) * (x[1] - 2) + (x[2] - 1) * (x[2] - 1);
  };
  p.gradient = [](const double* x, double* g) {
    g[0] = 2 * (x[0] - 2);
    g[1] = 2 * (x[1] - 2);
    g[2] = 2 * (x[2] - 1);
  };
  p.packed_hessian = [](const double*, double* h) {
    const double lower[] = {2, 0, 2, 0, 0, 2};
    std::memcpy(h, lower, sizeof lower);
  };
  p.solution = {1, 1, 0.5};
  p.optimum = 2.25;
  return p;
}

// (x1 - 0.8)^2 + (x2 - 0.8)^2 with x >= 0 and the row x1 + x2 <= 1 (handed
// over as -x1 - x2 >= -1), the objective without a value beyond the row
// (as a GARCH likelihood beyond its stationarity row), started beyond it at
// (0.9, 0.9). By hand: the solution is (0.5, 0.5) on the row, value 0.18;
// grad f = (-0.6, -0.6) = mu (-1, -1) gives the row multiplier mu = 0.6.
inline SolveTestProblem UndefinedBeyondItsRow() {
  SolveTestProblem p;
  p.name = "UndefinedBeyondItsRow";
  p.n = 2;
  p.start = {0.9, 0.9};
  const double inf = std::numeric_limits<double>::infinity();
  p.lower = {0, 0};
  p.upper = {inf, inf};
  p.rows = {{-1, -1}};
  p.rhs = {-1};
  p.objective = [](const double* x) {
    if (x[0] + x[1] > 1) return std::numeric_limits<double>::quiet_NaN();
    return (x[0] - 0.8) * (x[0] - 0.8) + (x[1] - 0.8) * (x[1] - 0.8);
  };
  p.gradient = [](const double* x, double* g) {
    g[0] = 2 * (x[0] - 0.8);
    g[1] = 2 * (x[1] - 0.8);
  };
  p.packed_hessian = [](const double*, double* h) {
    h[0] = 2;
    h[1] = 0;
    h[2] = 2;
  };
  p.solution = {0.5, 0.5};
  p.optimum = 0.18;
  return p;
}

class EngineSolve : public ::testing::Test {
 protected:
  EngineSolve() {
    nuvhost::Session::SetCurrent(&session_);
    session_.BeginStep("KESTREL");
    bridge_.module = nuvhost::LoadHostModule("nuvnlobr");
    auto entry = reinterpret_cast<nuv::BridgeEntryFn>(nuvhost::HostModuleEntry(bridge_.module));
    std::int64_t word = 0;
    entered_ = entry != nullptr && entry(&bridge_, &word) == 0;
  }
  ~EngineSolve() override {
    if (bridge_.operations != nullptr) bridge_.operations->release(&bridge_);
    nuvhost::Session::SetCurrent(nullptr);
  }

  // Describes `p` to the bridge as the procedure does: reset, options,
  // callbacks, set up. `set_options` writes what the NLOPTIONS statement
  // would (after the reset, which unsets it). Returns the set-up result.
  int Describe(SolveTestProblem& p, std::int32_t technique,
               const std::function<void(nuv::BridgeOptionsRecord*)>& set_options = {}) {
    problem_ = &p;
    x_ = p.start;
    const nuv::EngineBridgeOperations& ops = *bridge_.operations;
    if (ops.reset(&bridge_) != 0) return -1;
    nuv::BridgeOptionsRecord* options = bridge_.options;
    if (set_options) set_options(options);
    callbacks_ = {};
    callbacks_.objective = &SolveObjectiveCallback;
    callbacks_.objective_gradient = &SolveGradientCallback;
    if (p.packed_hessian) callbacks_.hessian = &SolveHessianCallback;
    // Every field of the problem's shape is written, present or not, as the
    // procedure writes them: a problem described after another in the same
    // step keeps nothing of its shape.
    const bool bounded = !p.lower.empty();
    options->bounds_switch = bounded ? 1 : 0;
    options->lower_bounds = bounded ? p.lower.data() : nullptr;
    options->upper_bounds = bounded ? p.upper.data() : nullptr;
    if (!p.rows.empty()) callbacks_.linear_row = &SolveRowCallback;
    options->linear_switch = p.rows.empty() ? 0 : 1;
    options->linear_rows = static_cast<std::int32_t>(p.rows.size());
    options->linear_equalities = p.row_equalities;
    if (p.nonlinear > 0) callbacks_.nonlinear_constraints = &SolveNonlinearCallback;
    options->nonlinear_switch = p.nonlinear > 0 ? 1 : 0;
    options->nonlinear_count = p.nonlinear;
    options->nonlinear_equalities = p.nonlinear_equalities;
    bridge_.callbacks = &callbacks_;
    options->technique = technique;
    options->parameters = x_.data();
    options->run_state = &p;
    return ops.set_up(&bridge_, p.n);
  }

  nuv::BridgeProblemRecord& problem() { return *static_cast<nuv::BridgeProblemRecord*>(bridge_.problem); }
  std::vector<double> Solution() {
    const double* s = problem().result->result_vector;
    return {s, s + problem_->n};
  }
  int Constraints() const { return static_cast<int>(problem_->rows.size()) + problem_->nonlinear; }
  double RowMultiplier(int c) { return problem().result->result_vector[problem_->n + c]; }
  double BoundMultiplier(int i) { return problem().result->result_vector[problem_->n + Constraints() + i]; }
  int Active(int c) { return problem().evaluation->active_list[c]; }

  // Largest component of grad f - sum mu_c grad c_c - bound terms at the
  // returned solution, computed here from the problem's own derivatives.
  double StationarityResidual() {
    const SolveTestProblem& p = *problem_;
    const std::vector<double> x = Solution();
    std::vector<double> residual(static_cast<std::size_t>(p.n));
    p.gradient(x.data(), residual.data());
    for (std::size_t r = 0; r < p.rows.size(); ++r) {
      for (int j = 0; j < p.n; ++j)
        residual[static_cast<std::size_t>(j)] -= RowMultiplier(static_cast<int>(r)) *
                                                 p.rows[r][static_cast<std::size_t>(j)];
    }
    if (p.nonlinear > 0) {
      std::vector<double> jac(static_cast<std::size_t>(p.nonlinear * p.n));
      p.constraint_jacobian(x.data(), jac.data());
      for (int c = 0; c < p.nonlinear; ++c) {
        const double mu = RowMultiplier(static_cast<int>(p.rows.size()) + c);
        for (int j = 0; j < p.n; ++j)
          residual[static_cast<std::size_t>(j)] -= mu * jac[static_cast<std::size_t>(c * p.n + j)];
      }
    }
    double largest = 0;
    for (int i = 0; i < p.n; ++i) {
      double r = residual[static_cast<std::size_t>(i)];
      // A held lower bound adds +mu e_i, a held upper bound -mu e_i, and a
      // parameter fixed by its bounds +mu e_i.
      const bool at_lower = !p.lower.empty() &&
                            x[static_cast<std::size_t>(i)] == p.lower[static_cast<std::size_t>(i)];
      const bool at_upper = !p.upper.empty() &&
                            x[static_cast<std::size_t>(i)] == p.upper[static_cast<std::size_t>(i)];
      if (at_lower) r -= BoundMultiplier(i);
      if (at_upper && !at_lower) r += BoundMultiplier(i);
      largest = std::max(largest, std::fabs(r));
    }
    return largest;
  }

  nuvhost::Session session_;
  nuv::EngineBridgeRecord bridge_{};
  nuv::EngineBridgeCallbacks callbacks_{};
  SolveTestProblem* problem_ = nullptr;
  std::vector<double> x_;
  bool entered_ = false;
};

}  // namespace engine_solve_test
