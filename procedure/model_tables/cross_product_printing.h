#pragma once
// The model set-up's part in printing the cross-product matrices: the XPX
// and I options of a MERLIN MODEL statement, and where the OLS pass of the
// model publishes its X'X and inverse matrices.
#include "interface/statements.h"

namespace kestrel {

struct RunState;
struct StepRunState;
struct ModelRunState;
struct CrossProductPrinting;

// ModelFlags::print_xpx and print_inverse from the MODEL options XPX and I;
// only MERLIN's grammar offers them, KESTREL models leave both off.
void DecodeCrossProductOptions(StepRunState& step_run, ModelRunState& model_run,
                               const nuv::ParsedStatement& model);

// What the OLS pass prints for the current model: nothing without printing
// (ModelFlags::printing) or an output manager, else XPX, I and ALL with a
// publisher on the run's output manager.
CrossProductPrinting CrossProductPrintingFor(StepRunState& step_run, ModelRunState& model_run);

// Both of the above for the current model, handed to the OLS pass's work
// storage that the estimation driver passes to the fit.
void SetUpCrossProductPrinting(StepRunState& step_run, ModelRunState& model_run,
                               const nuv::ParsedStatement& model);

}  // namespace kestrel
