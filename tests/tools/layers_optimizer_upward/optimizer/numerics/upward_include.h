#pragma once
// A numerical routine that reaches up into the framework: the layer check
// must refuse it (SourceChecks.LayersRefuseOptimizerUpwardInclude).
#include "optimizer/framework/run_entry.h"
