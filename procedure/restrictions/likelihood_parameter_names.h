#pragma once
// The names RESTRICT and TEST give the parameters of a model with a GARCH
// part, in the order of its likelihood's parameter vector: the regression
// coefficients by their own names, then the autoregressive, variance-model
// and HETERO parameters by their long names ("AR1", "ARCH0", "TARCHB1",
// "LAMBDA", "HET2"), each also reached by its short name ("_A_1", "_AH_0",
// "_AHT_1", "_LAMBDA_", "_HET_2").
#include <span>
#include <string>
#include <vector>

#include "procedure/restrictions/restriction_equations.h"
#include "variance/parameter_layout.h"

namespace kestrel {

struct ParameterNameList {
  std::vector<std::string> names;  // one per parameter, in parameter order
  std::vector<ParameterAlias> aliases;
};

// `regression_names`: the regression coefficients (no intercept under
// NOINT), as many as the settings' regression count.
ParameterNameList LikelihoodParameterNames(std::span<const std::string> regression_names,
                                           const variance::VarianceModelSettings& settings);

}  // namespace kestrel
