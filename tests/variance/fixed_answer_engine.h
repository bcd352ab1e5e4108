#pragma once
// An engine that ends every run where it is told to, with the objective it
// is told: what a driver does after a run can then be tested at a point
// the optimiser would never stop at (for example one where the final
// evaluation of the likelihood fails).
#include <vector>

#include "optimizer/entry/optimizer_engine.h"

namespace kestrel::variance_test {

class FixedAnswerEngine final : public optimizer::OptimizerEngine {
 public:
  FixedAnswerEngine(std::vector<double> solution, double objective,
                    optimizer::Termination termination = optimizer::Termination::kSuccess)
      : solution_(std::move(solution)), objective_(objective), termination_(termination) {}
  optimizer::OptimizerOutcome Solve(const optimizer::OptimizerRequest& request) override {
    optimizer::OptimizerOutcome outcome;
    outcome.solution = solution_;
    // The request is in the optimiser's units (x = s z): the answer is
    // handed back in those units, as an engine would.
    for (std::size_t i = 0; i < outcome.solution.size() && i < request.display_scales.size(); ++i) {
      outcome.solution[i] /= request.display_scales[i];
    }
    outcome.objective = objective_;
    outcome.termination = termination_;
    outcome.counts.iterations = 1;
    outcome.counts.function_calls = 2;
    return outcome;
  }

 private:
  std::vector<double> solution_;
  double objective_;
  optimizer::Termination termination_;
};

}  // namespace kestrel::variance_test
