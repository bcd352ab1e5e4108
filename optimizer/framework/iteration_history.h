#pragma once
// The iteration history of a run: the start summary IterStart (label/value
// entries by layout) and the IterHist table created at the start call, one
// row per iteration (or stop) at print level above 1, and at print level
// above 4 the history so far published followed by the parameters (and,
// above 5, the gradient) as the "Grad" table. The monitor passes the layout
// and column set of the technique.
#include <cstddef>
#include <cstdint>
#include <span>

#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

// Column names of a column set, in order (for the tests and the docs).
inline constexpr std::size_t kHistoryColumnCount = 12;
int HistoryColumnNames(int columnSet, std::span<const char*, kHistoryColumnCount> names);

void PrintIterationHistory(const OutputParts& run, int code, int layout, int columnSet);

// Ends the rows of an open iteration history and publishes it (the result
// tables do this first; a run that prints no result tables calls it). Does
// nothing without an open history. False when the output refused a call.
bool CloseIterationHistory(TableOutputs& tables);

}  // namespace kestrel::optimizer
