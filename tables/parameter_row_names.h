#pragma once
// Names of the parameter-estimates rows that follow the regressors: the
// autoregressive, GARCH-family, distribution, start-up and HETERO
// parameters, in the order the parameter vector holds them.
#include <cstdint>
#include <string>
#include <vector>

#include "design/parameter_names.h"
#include "tables/parameter_estimates_input.h"

namespace kestrel {

// Type codes of the variance-model parameters (design/parameter_names.h):
// the base code of a process (its description's name_code_base) plus 0 the
// constant and ARCH terms, 1 the GARCH terms, 2 THETA or LAMBDA, 3 the
// second ARCH set; and the codes of the parameters every process may have.
namespace variance_code {
inline constexpr int kDelta = kVarianceDelta;
inline constexpr int kTdfi = kVarianceTdfi;
inline constexpr int kStartup = kVarianceStartup;
inline constexpr int kPreE2 = kVariancePresampleE2;
inline constexpr int kPreHt = kVariancePresampleHt;
}  // namespace variance_code

// The long name of a variance-model parameter: its base name, then the
// index except for the unnumbered parameters.
std::string VarianceRowName(int code, int index);

struct FurtherRow {
  std::string name;
  bool takes_position = true;  // false: a HETERO variable without a parameter of its own
};

// The rows after the regressors, in position order.
std::vector<FurtherRow> FurtherRowNames(std::span<const std::int32_t> ar_lags,
                                        const VarianceModelInput& variance, bool dist_t,
                                        const HeteroInput& hetero);

}  // namespace kestrel
