#include "host/extensions/nuvnlobr/ipopt_engine.h"

#include <IpoptConfig.h>
#include <IpIpoptApplication.hpp>
#include <IpIpoptCalculatedQuantities.hpp>
#include <IpIpoptData.hpp>
#include <IpNLPScaling.hpp>
#include <IpOptionsList.hpp>
#include <IpOrigIpoptNLP.hpp>
#include <IpRegOptions.hpp>
#include <IpTNLP.hpp>
#include <IpTNLPAdapter.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <span>
#include <sstream>
#include <vector>

#include "host/extensions/nuvnlobr/bridge_solution.h"
#include "host/extensions/nuvnlobr/dense_quasi_newton.h"
#include "host/extensions/nuvnlobr/engine_module_entry.h"

namespace nuvhost::nuvnlobr {

namespace {

using Ipopt::Index;
using Ipopt::Number;

// Ipopt reads a bound at or beyond 1e19 in magnitude as no bound.
constexpr Number kIpoptInfinity = 1e20;

// Pairs of the quasi-Newton memory. Ipopt's default is 6; on GARCH
// likelihoods (100,000 rows, bench/results/garch_engines.txt) 20 halves the
// iterations, each a pass over the rows.
constexpr int kQuasiNewtonPairs = 20;

// Up to this many parameters a problem with bounds only is handed the
// quasi-Newton matrix densely (DenseQuasiNewton): Ipopt then factors one
// small dense system per iteration, where its low-rank form of the same
// matrix made 2 x kQuasiNewtonPairs solves, each with the sparse solver's
// fixed cost. Measured on GARCH(1,1) fits with many regressors (3,000 rows,
// six fits a step, bench/results/garch_engines_module.txt): CPU 0.55 -> 0.31 s
// at 29 parameters, 1.22-1.31 -> 0.83-0.92 s at 100. Beyond, the dense matrix (n^2
// entries, a dense factorisation of n^3 / 3) is not measured: those keep
// Ipopt's low-rank form.
constexpr int kDenseQuasiNewtonLargest = 100;

// The problem is solved with the dense quasi-Newton matrix: quasi-Newton,
// few parameters, no constraint rows (with rows the Lagrangian's gradient
// needs the constraints' multipliers, and Ipopt's restoration phase works
// with a quasi-Newton matrix of its own problem).
bool UsesDenseQuasiNewton(const ProblemShape& shape, const EngineSettings& settings) {
  return !settings.callback_hessian && shape.constraints() == 0 &&
         shape.parameters <= kDenseQuasiNewtonLargest;
}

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
    if (UsesDenseQuasiNewton(s, settings)) {
      std::vector<bool> fixed(n);
      for (std::size_t j = 0; j < n; ++j) {
        const auto i = static_cast<Index>(j);
        fixed[j] = evaluator.Lower(i) == evaluator.Upper(i);
      }
      quasi_newton_.emplace(n, static_cast<std::size_t>(kQuasiNewtonPairs), std::move(fixed));
      gradient_point_.assign(n, 0.0);
      observed_point_.assign(n, 0.0);
      engine_gradient_.assign(n, 0.0);
    }
  }

  bool get_nlp_info(Index& n, Index& m, Index& nnz_jac_g, Index& nnz_h_lag,
                    IndexStyleEnum& index_style) override {
    n = n_;
    m = m_;
    nnz_jac_g = n_ * m_;
    nnz_h_lag = settings_.callback_hessian || quasi_newton_ ? n_ * (n_ + 1) / 2 : 0;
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
      g_l[c] = c < linear ? evaluator_.EngineRowRhs(c) : 0.0;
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
    const auto un = static_cast<std::size_t>(n);
    if (!evaluator_.ObjectiveGradient({x, un}, value, {grad_f, un})) return false;
    if (quasi_newton_) {
      // The quasi-Newton update reads the gradient at the iterate again.
      std::copy(x, x + n, gradient_point_.begin());
      std::copy(grad_f, grad_f + n, gradient_.begin());
      have_gradient_point_ = true;
    }
    return true;
  }

  bool eval_g(Index n, const Number* x, bool, Index, Number* g) override {
    const auto un = static_cast<std::size_t>(n);
    const int linear = evaluator_.shape().linear_rows;
    for (int r = 0; r < linear; ++r) {
      std::span<const double> row = evaluator_.EngineRow(r);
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
      std::span<const double> row = evaluator_.EngineRow(r);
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
    if (quasi_newton_) return QuasiNewtonMatrix(n, x, obj_factor, values);
    // Only without nonlinear constraints: the Lagrangian's Hessian is the
    // objective's, the linear rows adding nothing.
    if (!evaluator_.CallbackMatrix({x, static_cast<std::size_t>(n)})) return false;
    const double* packed = evaluator_.problem().result_matrix->packed;
    const Index entries = n * (n + 1) / 2;
    for (Index k = 0; k < entries; ++k) values[k] = obj_factor * packed[k];
    return true;
  }

  bool intermediate_callback(Ipopt::AlgorithmMode mode, Index iter, Number obj_value, Number inf_pr,
                             Number inf_du, Number mu, Number, Number, Number, Number alpha_pr,
                             Index ls_trials, const Ipopt::IpoptData* ip_data,
                             Ipopt::IpoptCalculatedQuantities* ip_cq) override {
    iterations_ = iter;
    // The restoration phase works on a problem of its own: its iterates
    // are not the problem's, and no test of the problem applies to them.
    if (mode == Ipopt::RestorationPhaseMode) return WithinLimits();
    IterationRecord record;
    record.iteration = iter;
    record.calls = evaluator_.objective_calls();
    record.objective = obj_value;
    // Ipopt's own measure of its iterate, as the other columns: of the
    // problem it works on, the linear rows at unit size.
    record.infeasibility = inf_pr;
    record.optimality = inf_du;
    record.barrier = mu > 0 ? std::log10(mu) : 0.0;
    record.step = alpha_pr;
    record.line_search_trials = ls_trials;
    record.x = CurrentIterate(ip_data, ip_cq);
    const IterationRecord* previous = history_.empty() ? nullptr : &history_.back();
    if (previous != nullptr && previous->x.size() == record.x.size()) {
      for (std::size_t j = 0; j < record.x.size(); ++j) {
        record.largest_change = std::max(record.largest_change, std::fabs(record.x[j] - previous->x[j]));
      }
    }
    const bool feasible = iter > 0 && inf_pr <= settings_.feasibility;
    const bool stop = feasible && ((previous != nullptr && StatementTestMet(record, *previous)) ||
                                   RelativeGradientMet(record, ip_data, ip_cq));
    history_.push_back(std::move(record));
    if (stop) return false;
    return WithinLimits();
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
  bool time_limit_reached() const { return time_limit_reached_; }
  const std::string& met_test() const { return met_test_; }
  std::vector<IterationRecord>& history() { return history_; }
  int iterations() const { return iterations_; }
  std::vector<double>& solution() { return solution_; }
  SolverMultipliers multipliers() const { return {row_multipliers_, lower_multipliers_, upper_multipliers_}; }

 private:
  // The dense quasi-Newton matrix at iterate x, updated with the pair from
  // the iterate before. Ipopt asks for the Hessian once per iterate, after
  // the objective's gradient there (which the update reads again); Ipopt's
  // own update works on the problem as it scales it, the objective times
  // `obj_factor`, and so does this one: sigma's bounds and the skipping test
  // see the same numbers.
  bool QuasiNewtonMatrix(Index n, const Number* x, Number obj_factor, Number* values) {
    const auto un = static_cast<std::size_t>(n);
    const std::span<const double> point(x, un);
    const bool observed = have_observed_ && std::equal(point.begin(), point.end(), observed_point_.begin());
    if (!observed && obj_factor > 0) {
      if (!have_gradient_point_ || !std::equal(point.begin(), point.end(), gradient_point_.begin())) {
        double value = 0.0;
        if (!evaluator_.ObjectiveGradient(point, value, gradient_)) return false;
        std::copy(point.begin(), point.end(), gradient_point_.begin());
        have_gradient_point_ = true;
      }
      for (std::size_t j = 0; j < un; ++j) engine_gradient_[j] = obj_factor * gradient_[j];
      quasi_newton_->Observe(point, engine_gradient_);
      std::copy(point.begin(), point.end(), observed_point_.begin());
      have_observed_ = true;
    }
    const std::span<double> packed(values, un * (un + 1) / 2);
    // Without the objective (obj_factor 0) the Lagrangian of a problem with
    // bounds only has no curvature.
    if (!(obj_factor > 0)) {
      std::fill(packed.begin(), packed.end(), 0.0);
      return true;
    }
    quasi_newton_->Packed(packed);
    return true;
  }

  // The call and time limits, tested after every iteration.
  bool WithinLimits() {
    const EngineLimit limit = ReachedLimit(settings_, evaluator_.objective_calls(), started_);
    call_limit_reached_ = call_limit_reached_ || limit == EngineLimit::kCalls;
    time_limit_reached_ = time_limit_reached_ || limit == EngineLimit::kTime;
    return limit == EngineLimit::kNone;
  }

  // The iterate in the problem's own order; empty where Ipopt's internal
  // problem cannot be reached.
  std::vector<double> CurrentIterate(const Ipopt::IpoptData* ip_data,
                                     Ipopt::IpoptCalculatedQuantities* ip_cq) {
    std::vector<double> x;
    if (ip_data == nullptr || ip_cq == nullptr || !Ipopt::IsValid(ip_data->curr())) return x;
    auto* original = dynamic_cast<Ipopt::OrigIpoptNLP*>(Ipopt::GetRawPtr(ip_cq->GetIpoptNLP()));
    if (original == nullptr) return x;
    auto* adapter = dynamic_cast<Ipopt::TNLPAdapter*>(Ipopt::GetRawPtr(original->nlp()));
    if (adapter == nullptr) return x;
    x.resize(static_cast<std::size_t>(n_));
    adapter->ResortX(*ip_data->curr()->x(), x.data());
    return x;
  }

  // The objective limit and the statement's change criteria; the first met
  // names the reason.
  bool StatementTestMet(const IterationRecord& now, const IterationRecord& before) {
    const char* met = statement_tests_.Met(settings_, now, before);
    if (met != nullptr) met_test_ = met;
    return met != nullptr;
  }

  // The relative gradient test the procedure's own optimiser ends on for
  // the same criterion, on problems with bounds only: every component of
  // the Lagrangian's gradient, times max(|x_j|, 1), within the criterion
  // times max(|f|, 1). An interior point holds a parameter off its bound by
  // a multiplier, which is only an estimate while the barrier is large; as
  // the procedure's optimiser has each bound either held or free, each bound
  // multiplier must be within the same relative bound (the bound is free)
  // or its parameter within the active list's slack of it (held). Ipopt's
  // optimality error (a thousandth of the criterion) goes on long after
  // this holds: on large likelihoods most of its calls were line searches
  // at the optimum that changed the objective in its last digits only.
  // With constraint rows the run ends on Ipopt's own test, as before.
  bool RelativeGradientMet(const IterationRecord& now, const Ipopt::IpoptData* ip_data,
                           Ipopt::IpoptCalculatedQuantities* ip_cq) {
    if (!(settings_.relative_gradient > 0) || m_ != 0 || ip_data == nullptr || ip_cq == nullptr) return false;
    if (now.x.size() != static_cast<std::size_t>(n_) || !std::isfinite(now.objective)) return false;
    if (!Ipopt::IsValid(ip_data->curr())) return false;
    Ipopt::SmartPtr<Ipopt::IpoptNLP> nlp = ip_cq->GetIpoptNLP();
    Ipopt::SmartPtr<Ipopt::NLPScalingObject> scaling = nlp->NLP_scaling();
    // Scaled parameters would need their own unscaling; the bridge never
    // asks for them, and without it the test is not made.
    if (!Ipopt::IsValid(scaling) || scaling->have_x_scaling()) return false;
    auto* original = dynamic_cast<Ipopt::OrigIpoptNLP*>(Ipopt::GetRawPtr(nlp));
    auto* adapter = original != nullptr ? dynamic_cast<Ipopt::TNLPAdapter*>(Ipopt::GetRawPtr(original->nlp()))
                                        : nullptr;
    if (adapter == nullptr) return false;
    // The scaled Lagrangian and multipliers are the objective's scale
    // factor times the problem's own.
    const double objective_scale = scaling->apply_obj_scaling(1.0);
    if (!(objective_scale > 0) || !std::isfinite(objective_scale)) return false;
    const double bound = settings_.relative_gradient * std::max(std::fabs(now.objective), 1.0);
    const auto n = static_cast<std::size_t>(n_);
    const Ipopt::IteratesVector& current = *ip_data->curr();
    gradient_work_.resize(n);
    lower_work_.resize(n);
    upper_work_.resize(n);
    adapter->ResortX(*ip_cq->curr_grad_lag_x(), gradient_work_.data());
    Ipopt::SmartPtr<Ipopt::Vector> multiplier = current.x()->MakeNew();
    nlp->Px_L()->MultVector(1.0, *current.z_L(), 0.0, *multiplier);
    adapter->ResortX(*multiplier, lower_work_.data());
    nlp->Px_U()->MultVector(1.0, *current.z_U(), 0.0, *multiplier);
    adapter->ResortX(*multiplier, upper_work_.data());
    for (std::size_t j = 0; j < n; ++j) {
      const auto i = static_cast<Index>(j);
      const double lower = evaluator_.Lower(i);
      const double upper = evaluator_.Upper(i);
      // A parameter whose bounds meet is no unknown of the problem: the
      // resorting writes its value there, not a gradient.
      if (lower == upper) continue;
      const double size = std::max(std::fabs(now.x[j]), 1.0) / objective_scale;
      if (!(std::fabs(gradient_work_[j]) * size <= bound)) return false;
      const bool lower_free = !std::isfinite(lower) || std::fabs(lower_work_[j]) * size <= bound;
      const bool upper_free = !std::isfinite(upper) || std::fabs(upper_work_[j]) * size <= bound;
      const double slack = evaluator_.active_slack();
      if (!lower_free && !(now.x[j] - lower <= slack * (1.0 + std::fabs(lower)))) return false;
      if (!upper_free && !(upper - now.x[j] <= slack * (1.0 + std::fabs(upper)))) return false;
    }
    met_test_ = "GCONV";
    return true;
  }

  BridgeEvaluator& evaluator_;
  EngineSettings settings_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::vector<IterationRecord> history_;
  std::string met_test_;
  StatementTests statement_tests_;
  bool time_limit_reached_ = false;
  int n_ = 0;
  int m_ = 0;
  std::vector<double> start_;
  std::vector<double> gradient_;
  std::vector<double> nonlinear_;
  std::vector<double> nonlinear_jacobian_;
  std::vector<double> solution_;
  std::vector<double> gradient_work_;
  std::vector<double> lower_work_;
  std::vector<double> upper_work_;
  std::vector<double> row_multipliers_;
  std::vector<double> lower_multipliers_;
  std::vector<double> upper_multipliers_;
  std::optional<DenseQuasiNewton> quasi_newton_;
  std::vector<double> gradient_point_;  // where gradient_ was evaluated
  std::vector<double> observed_point_;  // the quasi-Newton update's newest iterate
  std::vector<double> engine_gradient_;
  bool have_gradient_point_ = false;
  bool have_observed_ = false;
  int iterations_ = 0;
  bool have_solution_ = false;
  bool call_limit_reached_ = false;
};

nuv::BridgeRunResult RunCode(Ipopt::ApplicationReturnStatus status, const BridgeNlp& nlp) {
  switch (status) {
    case Ipopt::Solve_Succeeded:
    case Ipopt::Solved_To_Acceptable_Level:
      return nuv::BridgeRunResult::kConverged;
    case Ipopt::Maximum_Iterations_Exceeded:
      return nuv::BridgeRunResult::kIterationLimit;
    case Ipopt::User_Requested_Stop:
      if (!nlp.met_test().empty()) return nuv::BridgeRunResult::kConverged;
      if (nlp.time_limit_reached()) return nuv::BridgeRunResult::kTimeLimit;
      return nlp.call_limit_reached() ? nuv::BridgeRunResult::kCallLimit : nuv::BridgeRunResult::kNotSolved;
    case Ipopt::Infeasible_Problem_Detected:
      return nuv::BridgeRunResult::kInfeasible;
    case Ipopt::Invalid_Number_Detected:
      return nuv::BridgeRunResult::kEvaluationFailed;
    default:
      return nuv::BridgeRunResult::kNotSolved;
  }
}

std::string EngineNumberText(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

std::string RunReason(Ipopt::ApplicationReturnStatus status, const BridgeNlp& nlp,
                      const EngineSettings& settings) {
  switch (status) {
    case Ipopt::Solve_Succeeded:
      return "GCONV convergence criterion satisfied.";
    case Ipopt::Solved_To_Acceptable_Level:
      return "Progress stopped at an acceptable point short of the GCONV criterion.";
    case Ipopt::Maximum_Iterations_Exceeded:
      return "The iteration limit (MAXITER=" + std::to_string(settings.iteration_limit) + ") was reached.";
    case Ipopt::User_Requested_Stop:
      if (!nlp.met_test().empty()) return nlp.met_test() + " convergence criterion satisfied.";
      if (nlp.time_limit_reached()) {
        return "The time limit (MAXTIME=" + EngineNumberText(settings.criteria->time_limit) +
               " seconds) was reached.";
      }
      if (nlp.call_limit_reached()) {
        return "The function-call limit (MAXFUNC=" + std::to_string(settings.call_limit) + ") was reached.";
      }
      return "The optimisation was stopped.";
    case Ipopt::Infeasible_Problem_Detected:
      return "The constraints could not be satisfied.";
    case Ipopt::Invalid_Number_Detected:
      return "The objective or a constraint could not be evaluated at an iterate.";
    case Ipopt::Search_Direction_Becomes_Too_Small:
      return "The search direction became too small to make progress.";
    case Ipopt::Restoration_Failed:
      return "The engine could not return to a point it could improve.";
    default:
      return "The optimisation engine stopped without a solution (status " + std::to_string(status) + ").";
  }
}

// What the engine's applications share for the life of the process: Ipopt's
// table of its options (some 300, each with its name, texts and range,
// which an application registers when it is made) and the journalist with
// its console journal (silenced by each problem's print level). Registered
// anew and destroyed for every problem they were about 2% of the CPU of
// small fits (BY groups of 500 rows, perf). Neither holds anything of a
// problem: the options a problem sets live in its own list. The bridge
// solves one problem at a time (Ipopt's reference counts are not atomic).
struct SharedEngineParts {
  Ipopt::SmartPtr<Ipopt::RegisteredOptions> registered_options;
  Ipopt::SmartPtr<Ipopt::Journalist> journalist;
};

const SharedEngineParts& SharedParts() {
  static const SharedEngineParts parts = [] {
    // Taken from an application the factory makes, so that one built on
    // them is set up as the factory's own.
    const Ipopt::SmartPtr<Ipopt::IpoptApplication> first = IpoptApplicationFactory();
    return SharedEngineParts{first->RegOptions(), first->Jnlst()};
  }();
  return parts;
}

// An application for one problem: the shared registered options and
// journalist, and an options list of its own, empty. Nothing a problem
// sets can reach the next, including the options set only for some
// problems (the barrier strategy, the second-order corrections), whose
// absence Ipopt reads as "choose by the problem".
Ipopt::SmartPtr<Ipopt::IpoptApplication> ApplicationForOneProblem() {
  const SharedEngineParts& shared = SharedParts();
  Ipopt::SmartPtr<Ipopt::OptionsList> options = new Ipopt::OptionsList(shared.registered_options,
                                                                       shared.journalist);
  return new Ipopt::IpoptApplication(shared.registered_options, options, shared.journalist);
}

EngineOutcome SolveInEngineModule(BridgeEvaluator& evaluator, const EngineSettings& settings) {
  EngineOutcome outcome;
  outcome.engine = std::string("Ipopt ") + IPOPT_VERSION;
  const auto started = std::chrono::steady_clock::now();
  Ipopt::SmartPtr<BridgeNlp> nlp = new BridgeNlp(evaluator, settings);
  Ipopt::SmartPtr<Ipopt::IpoptApplication> app = ApplicationForOneProblem();
  // Quiet: the bridge reports through the procedure, never on the console.
  app->Options()->SetIntegerValue("print_level", 0);
  app->Options()->SetStringValue("sb", "yes");
  app->Options()->SetNumericValue("tol", settings.tolerance);
  app->Options()->SetIntegerValue("max_iter", settings.iteration_limit);
  // Iterates stay inside the bounds as given: a likelihood is often not
  // defined beyond them.
  app->Options()->SetNumericValue("bound_relax_factor", 0.0);
  const bool dense_quasi_newton = UsesDenseQuasiNewton(evaluator.shape(), settings);
  app->Options()->SetStringValue(
      "hessian_approximation", settings.callback_hessian || dense_quasi_newton ? "exact" : "limited-memory");
  app->Options()->SetIntegerValue("limited_memory_max_history", kQuasiNewtonPairs);
  // Ipopt's barrier update with its limited-memory Hessian is the adaptive
  // one; the dense form of the same matrix keeps it, so only the linear
  // algebra differs, not the iterates.
  if (dense_quasi_newton) app->Options()->SetStringValue("mu_strategy", "adaptive");
  // A second-order correction mends the constraints' violation of a
  // rejected trial point. Without constraint rows (bounds only) there is
  // none: the corrected point is the rejected one again, to the last bit
  // from the second try on, and Ipopt evaluated it up to four more times
  // (each a pass over the rows of a likelihood) with a linear solve each,
  // before taking the shorter step it then takes at once.
  if (evaluator.shape().constraints() == 0) app->Options()->SetIntegerValue("max_soc", 0);
  // No options file: Ipopt would otherwise read ipopt.opt from the user's
  // working directory on every solve and let it override the settings
  // above (limits, tolerances, printing) unseen in the statements.
  if (app->Initialize(std::string()) != Ipopt::Solve_Succeeded) {
    // Nothing ran and there is no point: not an optimisation that ended
    // short (which would keep the zeros of the result as estimates).
    outcome.code = nuv::BridgeRunResult::kNotSetUp;
    outcome.reason = "The optimisation engine could not be started.";
    return outcome;
  }
  const Ipopt::ApplicationReturnStatus status = app->OptimizeTNLP(Ipopt::GetRawPtr(nlp));
  outcome.code = RunCode(status, *nlp);
  outcome.reason = RunReason(status, *nlp, settings);
  outcome.iterations = nlp->iterations();
  outcome.history = std::move(nlp->history());
  if (nlp->have_solution() && !StoreSolution(evaluator, nlp->solution(), nlp->multipliers()) &&
      nuv::BridgeRunCode(outcome.code) >= 0) {
    outcome.code = nuv::BridgeRunResult::kEvaluationFailed;
    outcome.reason = "The objective could not be evaluated at the solution.";
  }
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return outcome;
}

}  // namespace

EngineOutcome SolveWithInteriorPoint(BridgeEvaluator& evaluator, const EngineSettings& settings) {
  return SolveInEngineModule(evaluator, settings);
}

const char* IpoptVersionText() { return IPOPT_VERSION; }

}  // namespace nuvhost::nuvnlobr
