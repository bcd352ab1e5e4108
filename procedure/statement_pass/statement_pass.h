#pragma once
// The statement pass: turns a step's parsed statements into the run state.
#include <cstdint>

#include "interface/statements.h"
#include "procedure/run_state/statement_pass_state.h"

namespace kestrel {

struct RunState;

// Memory limit of rows kept in memory: INMEMCUT$ value times its unit, or
// 64 MiB when absent or not positive.
std::int64_t InMemoryLimit(const nuv::ParsedStatement& proc);

// ORs the PROC statement's option bits into a MODEL statement: PROC options
// are the defaults of every MODEL statement.
void InheritProcOptionBits(nuv::ParsedStatement& model, const nuv::ParsedStatement& proc);

// Completes a MODEL statement from the PROC statement's options and the
// documented defaults (PROC bits OR-ed in; slot values written; a slot the
// MODEL statement leaves out and the PROC statement gives counts as given,
// the present bytes of the others left alone).
void FillModelOptionDefaults(nuv::ParsedStatement& model, const nuv::ParsedStatement& proc,
                             double estimation_method);

// The normalisations of a MODEL's lag-type options in the main walk (ARCH,
// GARCH, CHOW, PCHOW, PHILLIPS, ADF, ERS, NP); returns true when the model
// has a GARCH part without an ARCH part (message 328/105 then).
bool NormalizeModelLagOptions(nuv::ParsedStatement& model, StatementPassState& state);

}  // namespace kestrel
