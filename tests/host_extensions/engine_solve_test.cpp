// The optimisation engine of the bridge module, driven as the procedure
// drives it: the options record and callbacks are written here, the engine
// solves through them, and each answer is checked against the problem's
// own optimality conditions (stationarity of the Lagrangian with the
// returned multipliers, their signs, feasibility) and against published
// solutions: Hock and Schittkowski (1981), "Test Examples for Nonlinear
// Programming Codes", problems 35 and 71; Rosenbrock's function (minimum
// at (1, 1)).
#include <gtest/gtest.h>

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

namespace {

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
};

SolveTestProblem& SolveProblemOf(nuv::EngineBridgeRecord* bridge) {
  auto* problem = static_cast<nuv::BridgeProblemRecord*>(bridge->problem);
  return *static_cast<SolveTestProblem*>(problem->user->run_state);
}

const double* SolvePoint(nuv::EngineBridgeRecord* bridge) {
  double* x = nullptr;
  std::memcpy(&x, bridge->options + nuv::bridge_options::kParameterVector, sizeof x);
  return x;
}

int SolveObjectiveCallback(nuv::EngineBridgeRecord* bridge) {
  auto* problem = static_cast<nuv::BridgeProblemRecord*>(bridge->problem);
  problem->evaluation->objective_called = 1;
  problem->evaluation->call_count += 1;
  problem->user->objective = SolveProblemOf(bridge).objective(SolvePoint(bridge));
  return 0;
}

int SolveGradientCallback(nuv::EngineBridgeRecord* bridge) {
  auto* problem = static_cast<nuv::BridgeProblemRecord*>(bridge->problem);
  const SolveTestProblem& p = SolveProblemOf(bridge);
  problem->user->objective = p.objective(SolvePoint(bridge));
  p.gradient(SolvePoint(bridge), problem->user->gradient);
  return 0;
}

int SolveHessianCallback(nuv::EngineBridgeRecord* bridge) {
  auto* problem = static_cast<nuv::BridgeProblemRecord*>(bridge->problem);
  SolveTestProblem& p = SolveProblemOf(bridge);
  ++p.hessian_calls;
  p.packed_hessian(SolvePoint(bridge), problem->result_matrix->packed);
  return 0;
}

int SolveRowCallback(nuv::EngineBridgeRecord* bridge, std::int32_t row, double* coefficients, double* rhs) {
  const SolveTestProblem& p = SolveProblemOf(bridge);
  for (int j = 0; j < p.n; ++j) coefficients[j] = 0;
  if (row < 0 || row >= static_cast<int>(p.rows.size())) return 0;
  for (int j = 0; j < p.n; ++j)
    coefficients[j] = p.rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(j)];
  *rhs = p.rhs[static_cast<std::size_t>(row)];
  return 0;
}

int SolveNonlinearCallback(nuv::EngineBridgeRecord* bridge) {
  auto* problem = static_cast<nuv::BridgeProblemRecord*>(bridge->problem);
  SolveProblemOf(bridge).constraints(SolvePoint(bridge), problem->nonlinear_values);
  return 0;
}

template <typename T>
void SolvePut(std::uint8_t* record, std::size_t at, T value) {
  std::memcpy(record + at, &value, sizeof value);
}

// HS71 as the optimiser's own classic-problem table states it (bounds, the
// equality of the sum of squares first, then the product inequality, and the
// KKT point refined in 40-digit arithmetic), seen through the bridge.
SolveTestProblem HockSchittkowski71() {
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

SolveTestProblem HockSchittkowski35() {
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

SolveTestProblem Rosenbrock() {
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
SolveTestProblem BoundHeld() {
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
  // callbacks, set up. Returns the set-up result.
  int Describe(SolveTestProblem& p, std::int32_t technique) {
    namespace o = nuv::bridge_options;
    problem_ = &p;
    x_ = p.start;
    const nuv::EngineBridgeOperations& ops = *bridge_.operations;
    if (ops.reset(&bridge_) != 0) return -1;
    std::uint8_t* options = bridge_.options;
    callbacks_ = {};
    callbacks_.objective = &SolveObjectiveCallback;
    callbacks_.objective_gradient = &SolveGradientCallback;
    if (p.packed_hessian) callbacks_.hessian = &SolveHessianCallback;
    if (!p.lower.empty()) {
      options[o::kBoundsSwitch] = 1;
      SolvePut(options, o::kLowerBounds, p.lower.data());
      SolvePut(options, o::kUpperBounds, p.upper.data());
    }
    if (!p.rows.empty()) {
      callbacks_.linear_row = &SolveRowCallback;
      options[o::kLinearSwitch] = 1;
      SolvePut<std::int32_t>(options, o::kLinearRows, static_cast<std::int32_t>(p.rows.size()));
      SolvePut<std::int32_t>(options, o::kLinearEqualities, p.row_equalities);
    }
    if (p.nonlinear > 0) {
      callbacks_.nonlinear_constraints = &SolveNonlinearCallback;
      options[o::kNonlinearSwitch] = 1;
      SolvePut<std::int32_t>(options, o::kNonlinearCount, p.nonlinear);
      SolvePut<std::int32_t>(options, o::kNonlinearEqualities, p.nonlinear_equalities);
    }
    bridge_.callbacks = &callbacks_;
    SolvePut<std::int32_t>(options, o::kTechnique, technique);
    SolvePut(options, o::kParameterVector, x_.data());
    SolvePut<void*>(options, o::kRunState, &p);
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
      // A held lower bound adds +mu e_i, a held upper bound -mu e_i.
      if (!p.lower.empty() && x[static_cast<std::size_t>(i)] == p.lower[static_cast<std::size_t>(i)])
        r -= BoundMultiplier(i);
      if (!p.upper.empty() && x[static_cast<std::size_t>(i)] == p.upper[static_cast<std::size_t>(i)])
        r += BoundMultiplier(i);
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

struct SolveCase {
  std::string name;
  SolveTestProblem (*make)();
  std::int32_t technique;
};
void PrintTo(const SolveCase& c, std::ostream* os) { *os << c.name; }

std::string SolveCaseName(const ::testing::TestParamInfo<SolveCase>& case_info) {
  return case_info.param.name;
}

class EngineSolvesPublishedProblems : public EngineSolve, public ::testing::WithParamInterface<SolveCase> {};

TEST_P(EngineSolvesPublishedProblems, ReachesTheOptimumWithConsistentMultipliers) {
  ASSERT_TRUE(entered_);
  SolveTestProblem p = GetParam().make();
  ASSERT_EQ(Describe(p, GetParam().technique), 0);
  const int code = bridge_.operations->run(&bridge_);
  ASSERT_GE(code, 0) << p.name;
  const std::vector<double> x = Solution();
  for (int i = 0; i < p.n; ++i)
    EXPECT_NEAR(x[static_cast<std::size_t>(i)], p.solution[static_cast<std::size_t>(i)], 2e-6) << i;
  EXPECT_NEAR(*problem().evaluation->objective_cell, p.optimum, 1e-7);
  EXPECT_NEAR(p.objective(x.data()), p.optimum, 1e-7);
  // The solution is also what the procedure's parameter vector holds.
  for (int i = 0; i < p.n; ++i) EXPECT_EQ(x_[static_cast<std::size_t>(i)], x[static_cast<std::size_t>(i)]);
  EXPECT_LT(StationarityResidual(), 1e-5);
  // Feasibility and multiplier signs: every inequality holds with a
  // multiplier >= 0, and an inactive one carries none.
  for (std::size_t r = 0; r < p.rows.size(); ++r) {
    double activity = 0;
    for (int j = 0; j < p.n; ++j)
      activity += p.rows[r][static_cast<std::size_t>(j)] * x[static_cast<std::size_t>(j)];
    EXPECT_GE(activity - p.rhs[r], -1e-8);
    EXPECT_GE(RowMultiplier(static_cast<int>(r)), 0);
  }
  if (p.nonlinear > 0) {
    std::vector<double> c(static_cast<std::size_t>(p.nonlinear));
    p.constraints(x.data(), c.data());
    for (int k = 0; k < p.nonlinear; ++k) {
      if (k < p.nonlinear_equalities) {
        EXPECT_NEAR(c[static_cast<std::size_t>(k)], 0, 1e-7);
      } else {
        EXPECT_GE(c[static_cast<std::size_t>(k)], -1e-8);
        EXPECT_GE(RowMultiplier(static_cast<int>(p.rows.size()) + k), 0);
      }
    }
  }
  for (int i = 0; i < p.n; ++i) {
    EXPECT_GE(BoundMultiplier(i), 0) << i;
    if (!p.lower.empty()) {
      EXPECT_GE(x[static_cast<std::size_t>(i)], p.lower[static_cast<std::size_t>(i)]);
      EXPECT_LE(x[static_cast<std::size_t>(i)], p.upper[static_cast<std::size_t>(i)]);
    }
  }
  EXPECT_GT(problem().evaluation->iteration_count, 0);
  EXPECT_GT(problem().evaluation->call_count, 0);
  // The trust region solves with the callback's Hessian; quasi-Newton, and
  // any problem with nonlinear constraints, never asks for it.
  if (GetParam().technique == nuv::kBridgeTechniqueTrustRegion && p.nonlinear == 0) {
    EXPECT_GT(p.hessian_calls, 0);
  } else {
    EXPECT_EQ(p.hessian_calls, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Classic, EngineSolvesPublishedProblems,
    ::testing::Values(SolveCase{"HS71_QuasiNewton", &HockSchittkowski71, nuv::kBridgeTechniqueQuasiNewton},
                      SolveCase{"HS71_TrustRegionAsked_NonlinearSoQuasiNewton", &HockSchittkowski71,
                                nuv::kBridgeTechniqueTrustRegion},
                      SolveCase{"HS35_QuasiNewton", &HockSchittkowski35, nuv::kBridgeTechniqueQuasiNewton},
                      SolveCase{"HS35_TrustRegion", &HockSchittkowski35, nuv::kBridgeTechniqueTrustRegion},
                      SolveCase{"Rosenbrock_QuasiNewton", &Rosenbrock, nuv::kBridgeTechniqueQuasiNewton},
                      SolveCase{"Rosenbrock_TrustRegion", &Rosenbrock, nuv::kBridgeTechniqueTrustRegion},
                      SolveCase{"BoundHeld_QuasiNewton", &BoundHeld, nuv::kBridgeTechniqueQuasiNewton},
                      SolveCase{"BoundHeld_TrustRegion", &BoundHeld, nuv::kBridgeTechniqueTrustRegion}),
    SolveCaseName);

TEST_F(EngineSolve, HS71MarksBothNonlinearConstraintsActiveAndHoldsX1OnItsBound) {
  ASSERT_TRUE(entered_);
  SolveTestProblem p = HockSchittkowski71();
  ASSERT_EQ(Describe(p, nuv::kBridgeTechniqueQuasiNewton), 0);
  ASSERT_GE(bridge_.operations->run(&bridge_), 0);
  EXPECT_EQ(Active(0), nuv::kBridgeConstraintActive);
  EXPECT_EQ(Active(1), nuv::kBridgeConstraintActive);
  EXPECT_GT(RowMultiplier(1), 0.1);  // the product constraint binds
  EXPECT_EQ(Solution()[0], 1.0);     // exactly on the bound
  EXPECT_GT(BoundMultiplier(0), 0.1);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(BoundMultiplier(i), 0) << i;
}

TEST_F(EngineSolve, ASlackRowIsInactiveAndAHeldBoundCarriesTheGradient) {
  ASSERT_TRUE(entered_);
  SolveTestProblem p = BoundHeld();
  ASSERT_EQ(Describe(p, nuv::kBridgeTechniqueQuasiNewton), 0);
  ASSERT_GE(bridge_.operations->run(&bridge_), 0);
  EXPECT_EQ(Active(0), nuv::kBridgeConstraintInactive);
  EXPECT_EQ(RowMultiplier(0), 0);
  EXPECT_EQ(Solution()[0], 0.0);
  EXPECT_NEAR(BoundMultiplier(0), 2.0, 1e-6);  // df/dx1 at (0, 2)
  EXPECT_EQ(BoundMultiplier(1), 0);
}

TEST_F(EngineSolve, EvaluationModesWorkAtTheSolution) {
  ASSERT_TRUE(entered_);
  SolveTestProblem p = HockSchittkowski35();
  ASSERT_EQ(Describe(p, nuv::kBridgeTechniqueQuasiNewton), 0);
  ASSERT_GE(bridge_.operations->run(&bridge_), 0);
  problem().evaluation_mode = nuv::kBridgeEvaluateActiveSet;
  ASSERT_EQ(bridge_.operations->evaluate(&bridge_), 0);
  EXPECT_EQ(Active(0), nuv::kBridgeConstraintActive);
  EXPECT_NEAR(*problem().evaluation->objective_cell, 1.0 / 9, 1e-8);
  // Mode 1: second derivatives by differences of the gradient; HS35's
  // Hessian is constant: [[4 2 2] [2 4 0] [2 0 2]].
  const double expected[] = {4, 2, 4, 2, 0, 2};
  problem().evaluation_mode = nuv::kBridgeEvaluateHessian;
  problem().settings->tolerance = 1e-6;
  ASSERT_EQ(bridge_.operations->evaluate(&bridge_), 0);
  ASSERT_EQ(problem().result_matrix->entry_count, 6);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(problem().result_matrix->packed[k], expected[k], 1e-6) << k;
  // Mode 2: the callback's own matrix.
  std::memset(problem().result_matrix->packed, 0, 6 * sizeof(double));
  problem().evaluation_mode = nuv::kBridgeEvaluateCallbackMatrix;
  ASSERT_EQ(bridge_.operations->evaluate(&bridge_), 0);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(problem().result_matrix->packed[k], expected[k]) << k;
  problem().evaluation_mode = 5;
  EXPECT_NE(bridge_.operations->evaluate(&bridge_), 0);
}

TEST_F(EngineSolve, LimitsEndTheRunWithAFailureCode) {
  ASSERT_TRUE(entered_);
  SolveTestProblem p = Rosenbrock();
  SolvePut(bridge_.options, nuv::bridge_options::kIterationLimit, 3.0);
  ASSERT_EQ(Describe(p, nuv::kBridgeTechniqueQuasiNewton), 0);
  EXPECT_EQ(problem().limits->iteration_limit, 3.0);
  EXPECT_EQ(bridge_.operations->run(&bridge_), nuv::kBridgeRunIterationLimit);
  SolvePut(bridge_.options, nuv::bridge_options::kIterationLimit, 500.0);
  SolvePut(bridge_.options, nuv::bridge_options::kCallLimit, 5.0);
  ASSERT_EQ(Describe(p, nuv::kBridgeTechniqueQuasiNewton), 0);
  EXPECT_EQ(bridge_.operations->run(&bridge_), nuv::kBridgeRunCallLimit);
}

TEST_F(EngineSolve, RunAndEvaluationBeforeSetUpRefuse) {
  ASSERT_TRUE(entered_);
  EXPECT_LT(bridge_.operations->run(&bridge_), 0);
  EXPECT_NE(bridge_.operations->evaluate(&bridge_), 0);
}

// The procedure reads the records by byte position; the same bytes read
// through the problem record's raw positions give what the typed records
// hold.
TEST_F(EngineSolve, RecordsSitAtTheirBytePositions) {
  ASSERT_TRUE(entered_);
  SolveTestProblem p = HockSchittkowski35();
  ASSERT_EQ(Describe(p, nuv::kBridgeTechniqueQuasiNewton), 0);
  ASSERT_GE(bridge_.operations->run(&bridge_), 0);
  const auto* bytes = static_cast<const std::uint8_t*>(bridge_.problem);
  auto pointer_at = [](const std::uint8_t* record, std::size_t at) {
    const std::uint8_t* value = nullptr;
    std::memcpy(&value, record + at, sizeof value);
    return value;
  };
  const std::uint8_t* user = pointer_at(bytes, 104);
  std::int32_t n = 0;
  std::memcpy(&n, user, sizeof n);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(pointer_at(user, 80), reinterpret_cast<const std::uint8_t*>(&p));
  const std::uint8_t* evaluation = pointer_at(bytes, 144);
  std::int32_t iterations = 0;
  std::memcpy(&iterations, evaluation + 176, sizeof iterations);
  EXPECT_EQ(iterations, problem().evaluation->iteration_count);
  const std::uint8_t* cell = pointer_at(evaluation, 424);
  double objective = 0;
  std::memcpy(&objective, cell, sizeof objective);
  EXPECT_NEAR(objective, 1.0 / 9, 1e-8);
  const std::uint8_t* result = pointer_at(bytes, 112);
  const std::uint8_t* vector = pointer_at(result, 232);
  double first = 0;
  std::memcpy(&first, vector, sizeof first);
  EXPECT_NEAR(first, 4.0 / 3, 2e-6);
  std::int32_t first_multiplier = 0;
  std::memcpy(&first_multiplier, result + 344, sizeof first_multiplier);
  EXPECT_EQ(first_multiplier, 3);
  std::int32_t mode = 0;
  problem().evaluation_mode = 8;
  std::memcpy(&mode, bytes + 180, sizeof mode);
  EXPECT_EQ(mode, 8);
}

}  // namespace
