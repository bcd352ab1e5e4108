#pragma once
// The statement pass: turns a step's parsed statements into the run state.
#include <cstdint>

#include "interface/statements.h"
#include "procedure/settings/lag_lists.h"

namespace kestrel {

struct RunState;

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

// Memory limit of rows kept in memory: INMEMCUT$ value times its unit, or
// 64 MiB when absent or not positive.
std::int64_t InMemoryLimit(const nuv::ParsedStatement& proc);

// Completes a MODEL statement from the PROC statement's options and the
// documented defaults (PROC bits OR-ed in; slot values written, present
// bytes left alone).
void FillModelOptionDefaults(nuv::ParsedStatement& model, const nuv::ParsedStatement& proc,
                             double estimation_method);

// The normalisations of a MODEL's lag-type options in the main walk (ARCH,
// GARCH, CHOW, PCHOW, PHILLIPS, ADF, ERS, NP); returns true when the model
// has a GARCH part without an ARCH part (message 328/105 then).
bool NormalizeModelLagOptions(nuv::ParsedStatement& model, StatementPassState& state);

}  // namespace kestrel
