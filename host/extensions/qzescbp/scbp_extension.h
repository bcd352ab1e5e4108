#pragma once
// Host extension "qzescbp": multiple structural changes in the linear
// model (break_analysis.h) for the module's BP= option.
//
// The module loads the extension once per model, makes a problem object
// from its ScbpProblem (byte 208 of the extension object), runs it (byte 88
// of the problem object) and releases the per-thread objects (byte 16 of
// each), the problem (byte 80) and the extension (byte 16). The run reads
// the record's rows and BP= settings and fills every out array; it returns
// 0, or nonzero with a sentence in the log when it cannot serve the problem
// (inconsistent sizes, a missing or infinite value in the rows, too few
// rows for two regimes, more rows than the SSR triangle is built for).
//
// What the record's implementer-defined fields mean here: limit20 and tol1
// bound the partial-change iteration (iterations, relative SSR change);
// eta is the trimming of the sequential test's segments (eps when it is
// missing); threads is the number of worker threads of the SSR triangle,
// the dynamic programme and the HAC sums (results do not depend on it).
// tol2, block_size, flag1 and the thread names carry nothing this
// implementation needs.
#include "host/extensions/qzescbp/break_analysis.h"
#include "interface/scbp_problem.h"

namespace nuvhost::qzescbp {

enum class RunStatus { kOk = 0, kBadRecord = 1, kBadInput = 2, kTooLarge = 3, kTooFewRows = 4 };

// The typed inputs of a record; kBadRecord when its sizes or pointers are
// unusable.
[[nodiscard]] RunStatus ReadProblem(const nuv::ScbpProblem& record, BreakData& data, BreakOptions& options);

// Writes an analysis into the record's out arrays (missing values for what
// could not be computed).
void WriteResults(const BreakAnalysis& analysis, const BreakData& data, nuv::ScbpProblem& record);

// Reads, analyses and writes; the run routine's result.
[[nodiscard]] RunStatus RunProblem(nuv::ScbpProblem& record);

// A new extension object (the registry's factory).
nuv::ExtensionObject* MakeExtension();

}  // namespace nuvhost::qzescbp
