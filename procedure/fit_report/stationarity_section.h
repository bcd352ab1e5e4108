#pragma once
// The stationarity group of a model's first fit summary: the unit-root and
// stationarity tests that STATIONARITY=( ... ) asks for, run through the
// series test engine on the model's rows, once per deterministic case, in
// the order PHILLIPS, ADF, ERS, NP, KPSS, each with its table.
namespace kestrel {

struct RunState;

void WriteStationaritySection(RunState& run);

}  // namespace kestrel
