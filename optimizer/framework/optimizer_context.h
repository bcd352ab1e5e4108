#pragma once
// The optimiser's context for the callers outside the optimiser that name it
// by this path; the record itself is optimizer/context/optimizer_context.h.
#include "optimizer/context/optimizer_context.h"
