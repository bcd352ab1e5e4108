#pragma once
// A model-slot file that reaches up to the statement pass: the layer check
// must refuse it (SourceChecks.LayersRefuseProcedureUpwardInclude).
#include "procedure/statement_pass/statement_pass.h"
