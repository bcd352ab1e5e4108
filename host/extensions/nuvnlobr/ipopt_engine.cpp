#include "host/extensions/nuvnlobr/ipopt_engine.h"

#include <IpIpoptApplication.hpp>
#include <IpTNLP.hpp>
#include <algorithm>
#include <cmath>
#include <vector>

#include "host/extensions/nuvnlobr/bridge_solution.h"

namespace nuvhost::nuvnlobr {

namespace {

using Ipopt::Index;
using Ipopt::Number;

// Ipopt reads a bound at or beyond 1e19 in magnitude as no bound.
constexpr Number kIpoptInfinity = 1e20;

Number IpoptBound(double value) {
  if (!std::isfinite(value)) return value < 0 ? -kIpoptInfinity : kIpoptInfinity;
  return value;
}

// The problem as Ipopt's TNLP sees it: dense constraint Jacobian (linear
// rows, then nonlinear constraints by differences), and with the callback
// Hessian the lower triangle of the objective's matrix.
class BridgeNlp : public Ipopt::TNLP {
 public:
  BridgeNlp(BridgeEvaluator& evaluator, const EngineSettings& settings)
      : evaluator_(evaluator), settings_(settings) {
    const ProblemShape& s = evaluator.shape();
    n_ = s.parameters;
    m_ = s.constraints();
    const auto n = static_cast<std::size_t>(n_);
    start_.assign(evaluator.problem().evaluation->solution, evaluator.problem().evaluation->solution + n);
    gradient_.resize(n);
    nonlinear_.resize(static_cast<std::size_t>(s.nonlinear));
    nonlinear_jacobian_.resize(static_cast<std::size_t>(s.nonlinear) * n);
    solution_.assign(start_.begin(), start_.end());
    row_multipliers_.assign(static_cast<std::size_t>(m_), 0.0);
    lower_multipliers_.assign(n, 0.0);
    upper_multipliers_.assign(n, 0.0);
  }

  bool get_nlp_info(Index& n, Index& m, Index& nnz_jac_g, Index& nnz_h_lag,
                    IndexStyleEnum& index_style) override {
    n = n_;
    m = m_;
    nnz_jac_g = n_ * m_;
    nnz_h_lag = settings_.callback_hessian ? n_ * (n_ + 1) / 2 : 0;
    index_style = C_STYLE;
    return true;
  }

  bool get_bounds_info(Index n, Number* x_l, Number* x_u, Index m, Number* g_l, Number* g_u) override {
    for (Index i = 0; i < n; ++i) {
      x_l[i] = IpoptBound(evaluator_.Lower(i));
      x_u[i] = IpoptBound(evaluator_.Upper(i));
    }
    const int linear = evaluator_.shape().linear_rows;
    for (Index c = 0; c < m; ++c) {
      g_l[c] = c < linear ? evaluator_.RowRhs(c) : 0.0;
      g_u[c] = evaluator_.IsEquality(c) ? g_l[c] : kIpoptInfinity;
    }
    return true;
  }

  bool get_starting_point(Index n, bool init_x, Number* x, bool init_z, Number*, Number*, Index,
                          bool init_lambda, Number*) override {
    if (!init_x || init_z || init_lambda) return false;
    std::copy(start_.begin(), start_.begin() + n, x);
    return true;
  }

  bool eval_f(Index n, const Number* x, bool, Number& obj_value) override {
    return evaluator_.Objective({x, static_cast<std::size_t>(n)}, obj_value);
  }

  bool eval_grad_f(Index n, const Number* x, bool, Number* grad_f) override {
    double value = 0.0;
    return evaluator_.ObjectiveGradient({x, static_cast<std::size_t>(n)}, value,
                                        {grad_f, static_cast<std::size_t>(n)});
  }

  bool eval_g(Index n, const Number* x, bool, Index, Number* g) override {
    const auto un = static_cast<std::size_t>(n);
    const int linear = evaluator_.shape().linear_rows;
    for (int r = 0; r < linear; ++r) {
      std::span<const double> row = evaluator_.Row(r);
      double activity = 0.0;
      for (std::size_t j = 0; j < un; ++j) activity += row[j] * x[j];
      g[r] = activity;
    }
    if (nonlinear_.empty()) return true;
    if (!evaluator_.NonlinearValues({x, un}, nonlinear_)) return false;
    std::copy(nonlinear_.begin(), nonlinear_.end(), g + linear);
    return true;
  }

  bool eval_jac_g(Index n, const Number* x, bool, Index m, Index, Index* iRow, Index* jCol,
                  Number* values) override {
    if (values == nullptr) {
      for (Index c = 0, k = 0; c < m; ++c) {
        for (Index j = 0; j < n; ++j, ++k) {
          iRow[k] = c;
          jCol[k] = j;
        }
      }
      return true;
    }
    const auto un = static_cast<std::size_t>(n);
    const int linear = evaluator_.shape().linear_rows;
    for (int r = 0; r < linear; ++r) {
      std::span<const double> row = evaluator_.Row(r);
      std::copy(row.begin(), row.end(), values + static_cast<std::size_t>(r) * un);
    }
    if (nonlinear_.empty()) return true;
    if (!evaluator_.NonlinearValues({x, un}, nonlinear_)) return false;
    if (!evaluator_.NonlinearJacobian({x, un}, nonlinear_, nonlinear_jacobian_)) return false;
    std::copy(nonlinear_jacobian_.begin(), nonlinear_jacobian_.end(),
              values + static_cast<std::size_t>(linear) * un);
    return true;
  }

  bool eval_h(Index n, const Number* x, bool, Number obj_factor, Index, const Number*, bool, Index,
              Index* iRow, Index* jCol, Number* values) override {
    if (values == nullptr) {
      for (Index i = 0, k = 0; i < n; ++i) {
        for (Index j = 0; j <= i; ++j, ++k) {
          iRow[k] = i;
          jCol[k] = j;
        }
      }
      return true;
    }
    // Only without nonlinear constraints: the Lagrangian's Hessian is the
    // objective's, the linear rows adding nothing.
    if (!evaluator_.CallbackMatrix({x, static_cast<std::size_t>(n)})) return false;
    const double* packed = evaluator_.problem().result_matrix->packed;
    const Index entries = n * (n + 1) / 2;
    for (Index k = 0; k < entries; ++k) values[k] = obj_factor * packed[k];
    return true;
  }

  bool intermediate_callback(Ipopt::AlgorithmMode, Index iter, Number, Number, Number, Number, Number, Number,
                             Number, Number, Index, const Ipopt::IpoptData*,
                             Ipopt::IpoptCalculatedQuantities*) override {
    iterations_ = iter;
    if (evaluator_.objective_calls() >= settings_.call_limit) {
      call_limit_reached_ = true;
      return false;
    }
    return true;
  }

  void finalize_solution(Ipopt::SolverReturn, Index n, const Number* x, const Number* z_L, const Number* z_U,
                         Index m, const Number*, const Number* lambda, Number, const Ipopt::IpoptData*,
                         Ipopt::IpoptCalculatedQuantities*) override {
    std::copy(x, x + n, solution_.begin());
    std::copy(z_L, z_L + n, lower_multipliers_.begin());
    std::copy(z_U, z_U + n, upper_multipliers_.begin());
    // Ipopt's Lagrangian adds lambda' g; the procedure's multipliers are
    // those of gradient = sum of multiplier x constraint gradient.
    for (Index c = 0; c < m; ++c) row_multipliers_[static_cast<std::size_t>(c)] = -lambda[c];
    have_solution_ = true;
  }

  bool have_solution() const { return have_solution_; }
  bool call_limit_reached() const { return call_limit_reached_; }
  int iterations() const { return iterations_; }
  std::vector<double>& solution() { return solution_; }
  SolverMultipliers multipliers() const { return {row_multipliers_, lower_multipliers_, upper_multipliers_}; }

 private:
  BridgeEvaluator& evaluator_;
  EngineSettings settings_;
  int n_ = 0;
  int m_ = 0;
  std::vector<double> start_;
  std::vector<double> gradient_;
  std::vector<double> nonlinear_;
  std::vector<double> nonlinear_jacobian_;
  std::vector<double> solution_;
  std::vector<double> row_multipliers_;
  std::vector<double> lower_multipliers_;
  std::vector<double> upper_multipliers_;
  int iterations_ = 0;
  bool have_solution_ = false;
  bool call_limit_reached_ = false;
};

int RunCode(Ipopt::ApplicationReturnStatus status, bool call_limit_reached) {
  switch (status) {
    case Ipopt::Solve_Succeeded:
    case Ipopt::Solved_To_Acceptable_Level:
      return nuv::kBridgeRunConverged;
    case Ipopt::Maximum_Iterations_Exceeded:
      return nuv::kBridgeRunIterationLimit;
    case Ipopt::User_Requested_Stop:
      return call_limit_reached ? nuv::kBridgeRunCallLimit : nuv::kBridgeRunNotSolved;
    case Ipopt::Infeasible_Problem_Detected:
      return nuv::kBridgeRunInfeasible;
    case Ipopt::Invalid_Number_Detected:
      return nuv::kBridgeRunEvaluationFailed;
    default:
      return nuv::kBridgeRunNotSolved;
  }
}

}  // namespace

EngineOutcome SolveWithIpopt(BridgeEvaluator& evaluator, const EngineSettings& settings) {
  EngineOutcome outcome;
  Ipopt::SmartPtr<BridgeNlp> nlp = new BridgeNlp(evaluator, settings);
  Ipopt::SmartPtr<Ipopt::IpoptApplication> app = IpoptApplicationFactory();
  // Quiet: the bridge reports through the procedure, never on the console.
  app->Options()->SetIntegerValue("print_level", 0);
  app->Options()->SetStringValue("sb", "yes");
  app->Options()->SetNumericValue("tol", settings.tolerance);
  app->Options()->SetIntegerValue("max_iter", settings.iteration_limit);
  // Iterates stay inside the bounds as given: a likelihood is often not
  // defined beyond them.
  app->Options()->SetNumericValue("bound_relax_factor", 0.0);
  app->Options()->SetStringValue("hessian_approximation",
                                 settings.callback_hessian ? "exact" : "limited-memory");
  if (app->Initialize() != Ipopt::Solve_Succeeded) {
    outcome.code = nuv::kBridgeRunNotSolved;
    return outcome;
  }
  const Ipopt::ApplicationReturnStatus status = app->OptimizeTNLP(Ipopt::GetRawPtr(nlp));
  outcome.code = RunCode(status, nlp->call_limit_reached());
  outcome.iterations = nlp->iterations();
  if (nlp->have_solution() && !StoreSolution(evaluator, nlp->solution(), nlp->multipliers()) &&
      outcome.code >= 0) {
    outcome.code = nuv::kBridgeRunEvaluationFailed;
  }
  return outcome;
}

}  // namespace nuvhost::nuvnlobr
