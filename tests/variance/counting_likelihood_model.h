#pragma once
// A likelihood model that counts the passes reaching it, by kind, and hands
// each call on to the model it wraps: what a test of the objective's kept
// answers counts.
#include <span>

#include "variance/likelihood_objective.h"

namespace kestrel::variance_testing {

class CountingModel final : public variance::LikelihoodModel {
 public:
  explicit CountingModel(variance::LikelihoodModel& model) : model_(model) {}
  int value_passes = 0;
  int gradient_passes = 0;
  int ParameterCount() const override { return model_.ParameterCount(); }
  bool LogLikelihood(std::span<const double> x, double& value) override {
    ++value_passes;
    return model_.LogLikelihood(x, value);
  }
  bool LogLikelihoodGradient(std::span<const double> x, std::span<double> g) override {
    ++gradient_passes;
    return model_.LogLikelihoodGradient(x, g);
  }
  bool LogLikelihoodAndGradient(std::span<const double> x, double& value, std::span<double> g) override {
    ++gradient_passes;
    return model_.LogLikelihoodAndGradient(x, value, g);
  }
  bool CheapValuePass() const override { return model_.CheapValuePass(); }

 private:
  variance::LikelihoodModel& model_;
};

}  // namespace kestrel::variance_testing
