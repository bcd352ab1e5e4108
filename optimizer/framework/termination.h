#pragma once
// Termination for the callers outside the optimiser that name it by this
// path; the enum itself is optimizer/context/termination.h.
#include "optimizer/context/termination.h"
