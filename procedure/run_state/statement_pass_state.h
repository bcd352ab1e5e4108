#pragma once
// What the statement pass leaves for the whole step: the run-wide unions of
// lags, the blocks of lag values it made for statements, and the widths the
// OUTEST and OUTPUT data sets need.
#include <cstdint>
#include <deque>
#include <vector>

namespace kestrel {

// Blocks of lag values made for statements; their addresses stay put for
// the step.
using LagListStorage = std::deque<std::vector<double>>;

// An int list that grows to the larger of twice its capacity and 10
// (procedure/settings/lag_lists.cpp).
struct LagUnion {
  std::vector<std::int32_t> values;
  bool Contains(double value) const;
  void Add(double value);
};

// Run-wide state the pass keeps for the step (lag unions, blocks of lag
// values it made, the variables the OUTEST data set describes).
struct StatementPassState {
  LagUnion ar_lags;
  LagUnion arch_lags;
  LagUnion garch_lags;
  LagUnion outest_variables;
  LagListStorage lag_storage;
  std::int32_t models_with_hetero = 0;
  std::int32_t xbeta_models = 0;
  std::int32_t largest_hetero_parameters = 0;
  std::int32_t garch_family_code = -1;
  std::int32_t largest_output_width = 0;
  std::int32_t outest_row_width = 0;
};

}  // namespace kestrel
